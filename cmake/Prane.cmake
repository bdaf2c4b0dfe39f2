# With Ninja, AUTOMOC reruns only when a file it already scanned changes: a source that a glob
# re-run adds or drops leaves its output stale ("X.moc: No such file", a missing vtable), and
# AUTOGEN_TARGET_DEPENDS only orders the step. So a changed file list removes the step's stamp.
function(prane_automoc_follows_sources target)
    set(list "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.sources")
    string(REPLACE ";" "\n" content "${ARGN}")
    set(previous "")
    if(EXISTS "${list}")
        file(READ "${list}" previous)
    endif()
    if(NOT previous STREQUAL content)
        file(WRITE "${list}" "${content}")
        file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
    endif()
endfunction()

# A library exposes only its own folder, under the folder's name ("wire/Date.h"): its include root
# in the build tree holds one link to the folder, so a header of a folder it does not link cannot be
# found, and a header name used in two folders cannot resolve to the wrong one.
function(prane_expose_folder target)
    get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    set(root "${CMAKE_BINARY_DIR}/include/${target}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
    target_include_directories(${target} PUBLIC "${root}")
endfunction()

# A library's sources compiled eight to a unit: each unit parses the Qt and Boost headers once for
# eight files, which cuts the build's processor time by about 30 %. Names at namespace scope in a
# library's .cpp files must therefore be unique across the library: a clash fails to compile, but a
# helper of the same name with other parameters would silently take part in overload resolution. GCC
# takes a type in an anonymous namespace of an included .cpp for one in a header (-Wsubobject-linkage).
function(prane_unity target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# One static library per folder: every .cpp below the folder except its tests/.
function(prane_library target)
    cmake_parse_arguments(ARG "" "" "DEPENDS;PCH" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    list(FILTER sources EXCLUDE REGEX "${CMAKE_CURRENT_SOURCE_DIR}/tests/")
    file(GLOB_RECURSE qrc CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc")
    list(FILTER qrc EXCLUDE REGEX "${CMAKE_CURRENT_SOURCE_DIR}/tests/")
    if(NOT sources)
        set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    endif()
    add_library(${target} STATIC ${sources} ${qrc})
    prane_automoc_follows_sources(${target} ${sources})
    prane_expose_folder(${target})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)
    if(ARG_PCH)
        target_precompile_headers(${target} PRIVATE ${ARG_PCH})
    endif()
    prane_unity(${target})
endfunction()

# The folder's tests/ as one GoogleTest binary, registered with CTest.
# FIXTURES names ctest fixtures every test of the binary needs (postgres: the run's shared PostgreSQL).
function(prane_tests target)
    cmake_parse_arguments(ARG "" "" "DEPENDS;FIXTURES" ${ARGN})
    if(NOT PRANE_BUILD_TESTS)
        return()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h")
    file(GLOB_RECURSE qrc CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.qrc")
    if(NOT sources)
        return()
    endif()
    add_executable(${target} ${sources} ${qrc})
    prane_automoc_follows_sources(${target} ${sources})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} prane_test_main GTest::gmock)
    # Test code needs no full optimisation and compiles markedly faster without it; the code under
    # test keeps the build's own flags.
    # The unity unit includes each test file, so GCC takes a fixture in an anonymous namespace for one
    # in a header (-Wsubobject-linkage).
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-subobject-linkage
        $<$<NOT:$<CONFIG:Debug>>:-O1>)
    target_compile_definitions(${target} PRIVATE PRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        PRANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # One unity unit per test binary: the test files share most of their headers, so parsing them once
    # is the larger part of the saving, and a precompiled header no longer pays for itself. Names at
    # namespace scope must therefore be unique across the folder's test files.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    set(fixture_properties)
    if(ARG_FIXTURES)
        set(fixture_properties FIXTURES_REQUIRED "${ARG_FIXTURES}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ${fixture_properties})
endfunction()

# Runs a test binary again (only the tests `filter` names) with the service behind the account
# service double on the tests' PostgreSQL instead of SQLite.
function(prane_tests_on_postgresql name target filter)
    if(NOT TARGET ${target})
        return()
    endif()
    add_test(NAME CloudDoubleOnPostgreSQL.${name} COMMAND ${target} "--gtest_filter=${filter}")
    set_tests_properties(CloudDoubleOnPostgreSQL.${name} PROPERTIES
        ENVIRONMENT PRANE_CLOUD_DOUBLE_ENGINE=postgresql FIXTURES_REQUIRED postgres TIMEOUT 300)
endfunction()

set(PRANE_CORE_PCH <QtCore/QString> <QtCore/QList> <QtCore/QHash> <QtCore/QMap> <QtCore/QVariant>
    <QtCore/QDateTime> <QtCore/QTimeZone> <QtCore/QUuid> <QtCore/QObject> <functional> <optional>
    <memory> <vector> <string>)
set(PRANE_WIDGETS_PCH ${PRANE_CORE_PCH} <QtGui/QPainter> <QtGui/QPainterPath> <QtGui/QColor> <QtGui/QFont>
    <QtWidgets/QWidget>)

# Writes Info.json, the manifest that platform/Bundle reads, into a resource folder; USER_SERVICE
# after the identifier marks the user's planner.
function(prane_write_manifest folder identifier)
    if(PRANE_STAGING)
        set(environment "staging")
    else()
        set(environment "legacy")
    endif()
    foreach(flag CLOUD_ENABLED BROWSER_LOGIN SIGN_IN_DOUBLE SERVICE_ADDRESS_SETTING)
        if(PRANE_${flag})
            set(${flag} true)
        else()
            set(${flag} false)
        endif()
    endforeach()
    # The user's planner syncs with a service whose address the user gives, through the browser
    # sign-in; the development, staging and QA builds keep their own settings.
    if(ARGV2 STREQUAL "USER_SERVICE" AND PRANE_SERVICE_ADDRESS_SETTING AND NOT PRANE_STAGING
        AND NOT PRANE_SIGN_IN_DOUBLE)
        set(CLOUD_ENABLED true)
        set(BROWSER_LOGIN true)
    else()
        set(SERVICE_ADDRESS_SETTING false)
    endif()
    set(public_beta "")
    if(PRANE_PUBLIC_BETA STREQUAL "true" OR PRANE_PUBLIC_BETA STREQUAL "false")
        set(public_beta "    \"DivavOzazPublicBeta\": ${PRANE_PUBLIC_BETA},\n")
    elseif(NOT PRANE_PUBLIC_BETA STREQUAL "")
        message(FATAL_ERROR "PRANE_PUBLIC_BETA must be empty, true or false")
    endif()
    set(manifest "{\n")
    string(APPEND manifest "    \"CFBundleIdentifier\": \"${identifier}\",\n")
    string(APPEND manifest "    \"CFBundleName\": \"普蘭\",\n")
    string(APPEND manifest "    \"CFBundleShortVersionString\": \"${PROJECT_VERSION}\",\n")
    string(APPEND manifest "    \"DivavOzazAppleAuthorizeHost\": \"${PRANE_APPLE_AUTHORIZE_HOST}\",\n")
    string(APPEND manifest "    \"DivavOzazBrowserLogin\": ${BROWSER_LOGIN},\n")
    string(APPEND manifest "    \"DivavOzazCloudEnabled\": ${CLOUD_ENABLED},\n")
    string(APPEND manifest "    \"DivavOzazDevelopmentBaseURL\": \"${PRANE_DEVELOPMENT_BASE_URL}\",\n")
    string(APPEND manifest "    \"DivavOzazEnvironment\": \"${environment}\",\n")
    string(APPEND manifest "${public_beta}")
    string(APPEND manifest "    \"DivavOzazServiceAddressSetting\": ${SERVICE_ADDRESS_SETTING},\n")
    string(APPEND manifest "    \"DivavOzazSignInDouble\": ${SIGN_IN_DOUBLE},\n")
    string(APPEND manifest "    \"DivavOzazStagingBaseURL\": \"${PRANE_STAGING_BASE_URL}\",\n")
    string(APPEND manifest "    \"DivavOzazWebClientID\": \"${PRANE_WEB_CLIENT_ID}\",\n")
    string(APPEND manifest "    \"NSLocationUsageDescription\": \"普蘭只在你點選定位時取得位置，用來顯示當地天氣。\",\n")
    string(APPEND manifest "    \"NSLocationWhenInUseUsageDescription\": \"普蘭只在你點選定位時取得位置，用來顯示當地天氣。\"\n")
    string(APPEND manifest "}\n")
    file(CONFIGURE OUTPUT "${folder}/Info.json" CONTENT "${manifest}" @ONLY)
endfunction()

# The service's own Debian package, from the same build and CPack: `cpack --config
# CPackServerConfig.cmake` in a build folder makes `divavozaz-server_<version>_<arch>.deb` of the
# `server` install component (the program, its systemd unit, manual page and documents) and Debian's
# files for it. It takes the planner's package settings and changes what differs.
set(server_docs "${CMAKE_BINARY_DIR}/server-debian-docs")
file(CONFIGURE OUTPUT "${server_docs}/changelog" CONTENT "\
divavozaz-server (${PROJECT_VERSION}) stable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${release_date}
")
file(COPY_FILE "${debian_docs}/copyright" "${server_docs}/copyright" ONLY_IF_DIFFERENT)
add_custom_command(OUTPUT "${server_docs}/changelog.gz"
    COMMAND gzip -9 -n -c "${server_docs}/changelog" > "${server_docs}/changelog.gz"
    DEPENDS "${server_docs}/changelog"
    VERBATIM)
add_custom_target(prane_server_debian_docs ALL DEPENDS "${server_docs}/changelog.gz")
install(FILES "${server_docs}/changelog.gz" "${server_docs}/copyright"
    DESTINATION share/doc/divavozaz-server COMPONENT server-debian EXCLUDE_FROM_ALL)

file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/CPackServerConfig.cmake" @ONLY CONTENT [=[
include("@CMAKE_BINARY_DIR@/CPackConfig.cmake")
set(CPACK_PACKAGE_NAME divavozaz-server)
set(CPACK_PACKAGE_FILE_NAME "divavozaz-server-@PROJECT_VERSION@-Linux")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DivavOzaz account service: sign-in and sync for 普蘭")
set(CPACK_PACKAGE_DESCRIPTION "普蘭（DivavOzaz）的帳號服務，由使用者自己架設：登入、同步與雲端功能。\n資料存在 SQLite 或 PostgreSQL；以 systemd 執行時使用動態使用者與受限的沙箱。")
set(CPACK_INSTALL_CMAKE_PROJECTS "@CMAKE_BINARY_DIR@;@PROJECT_NAME@;server;/;@CMAKE_BINARY_DIR@;@PROJECT_NAME@;server-debian;/")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql")
set(CPACK_OUTPUT_CONFIG_FILE "@CMAKE_BINARY_DIR@/CPackServerConfig.cmake")
]=])

if(PRANE_BUILD_TESTS)
    add_test(NAME Package.DebianPackageOfTheService
        COMMAND "${PROJECT_SOURCE_DIR}/server/tests/package.sh" "${CMAKE_BINARY_DIR}" "${PROJECT_VERSION}")
    set_tests_properties(Package.DebianPackageOfTheService PROPERTIES TIMEOUT 600 RESOURCE_LOCK prane_install)
endif()

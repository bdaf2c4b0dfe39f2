# `cpack -G DEB` in a build folder makes the user's package: everything installed in the user's
# component (the release planner, its manifest, desktop entry, software-centre entry and icons) under
# /usr, with Debian's own files. The QA build and the test programs stay out.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME divavozaz)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR DivavOzaz)
set(CPACK_PACKAGE_CONTACT "DivavOzaz <desk@divavozaz.app>")
# Lintian reads a synopsis as words between spaces and compares it with the description's first line
# by its ASCII letters only: the product's Latin name gives both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "普蘭 (DivavOzaz)：只規劃今天與明天的桌面行程")
set(CPACK_PACKAGE_DESCRIPTION "普蘭住在桌面的系統匣裡，只替你安排今天與明天；時間一到就響，直到你處理為止。\n每一次變更都留下前後兩份紀錄，本機的程式助理也能透過本機通道讀取和調整行程。")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};${PRANE_USER_COMPONENT};/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://divavozaz.app/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries it links come from dpkg-shlibdeps; these are what it loads or reads by name at run
# time: Qt's platform plugins and translations, the chime's sound theme, the time zones, the text face
# and the symbols' face. Recommended: Wayland, the sound server's backend, location, the logo's face,
# the text face's fallback and a Secret Service for the account's session.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-translations-l10n, sound-theme-freedesktop, tzdata, fonts-lxgw-wenkai, fonts-materialdesignicons-webfont")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-wayland, libcanberra-pulse, libqt6positioning6-plugins, fonts-dancingscript, fonts-noto-cjk, gnome-keyring")

# Debian's copyright and changelog files, for the package only (a plain install leaves them out).
set(debian_docs "${CMAKE_BINARY_DIR}/debian-docs")
execute_process(COMMAND date -u -R -d "${PRANE_RELEASE_DATE}" OUTPUT_VARIABLE release_date
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(SUBSTRING "${PRANE_RELEASE_DATE}" 0 4 release_year)
file(CONFIGURE OUTPUT "${debian_docs}/changelog" CONTENT "\
divavozaz (${PROJECT_VERSION}) stable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${release_date}
")
file(CONFIGURE OUTPUT "${debian_docs}/copyright" CONTENT "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: divavozaz
Source: https://divavozaz.app/

Files: *
Copyright: ${release_year} DivavOzaz
License: proprietary
 All rights reserved.
")
add_custom_command(OUTPUT "${debian_docs}/changelog.gz"
    COMMAND gzip -9 -n -c "${debian_docs}/changelog" > "${debian_docs}/changelog.gz"
    DEPENDS "${debian_docs}/changelog"
    VERBATIM)
add_custom_target(prane_debian_docs ALL DEPENDS "${debian_docs}/changelog.gz")
install(FILES "${debian_docs}/changelog.gz" "${debian_docs}/copyright"
    DESTINATION "share/doc/${CPACK_PACKAGE_NAME}" COMPONENT debian EXCLUDE_FROM_ALL)

include(CPack)

if(PRANE_BUILD_TESTS)
    add_test(NAME Package.DebianPackageOfTheReleasePlanner
        COMMAND "${PROJECT_SOURCE_DIR}/resources/tests/package.sh" "${CMAKE_BINARY_DIR}" "${PRANE_RELEASE_IDENTIFIER}"
            "${PROJECT_VERSION}")
    set_tests_properties(Package.DebianPackageOfTheReleasePlanner PROPERTIES TIMEOUT 600 RESOURCE_LOCK prane_install)
endif()

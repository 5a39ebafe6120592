# The Linux build as a package a player installs: the launcher and the
# command-line tool in bin, the desktop entry, the emblem as the icon, and the
# README. `cpack --config build/linux/CPackConfig.cmake` (or the `package`
# target) writes hollowmarch_<version>_amd64.deb, whose dependencies
# dpkg-shlibdeps reads from the libraries the programs link, and a .tar.gz.
install(TARGETS hollowmarch hollowmarch-cli RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/net.hollowmarch.launcher.desktop
        DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/frontend/art/emblem.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME net.hollowmarch.launcher.svg)
install(FILES ${CMAKE_SOURCE_DIR}/frontend/dist/img/mark-128.png
        DESTINATION share/icons/hicolor/128x128/apps RENAME net.hollowmarch.launcher.png)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/frontend/dist/fonts/Cinzel-OFL.txt
        DESTINATION share/doc/hollowmarch)

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME hollowmarch)
set(CPACK_PACKAGE_VENDOR "Hollowmarch")
set(CPACK_PACKAGE_CONTACT "Hollowmarch launcher <launcher@hollowmarch.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Launcher of the Hollowmarch multiplayer server for Skyrim Special Edition")
set(CPACK_PACKAGE_DESCRIPTION "Signs the player in, finds Skyrim Special Edition in every \
Steam library, keeps the multiplayer client and SKSE64 up to date, and starts the game \
through Steam's Proton.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://hollowmarch.net/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open opens folders and links; the window's page runs in WebKitGTK, whose
# library dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "steam-installer | steam")
# The .deb installs below /usr; the archive unpacks to bin/ and share/.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_per_generator.cmake)
include(CPack)

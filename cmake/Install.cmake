# Installation and the Debian package.
#
#   cmake --install build [--prefix DIR]    (DIR defaults to CMAKE_INSTALL_PREFIX, /usr/local)
#   cd build && cpack -G DEB                (quorvane_<version>_<arch>.deb, installing under /usr)
#
# The paths are fixed rather than taken from GNUInstallDirs: the program looks for its data in
# <prefix>/share/quorvane, both beside its bin/ and at the compiled-in QUORVANE_DATA_DIR, and the
# two have to agree with where the files go.

find_package(ZLIB REQUIRED)

# Directories the install creates are world-readable whatever the umask of whoever installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The icon: the middle of the tunnel picture, drawn at build time from the generated picture.
set(QUORVANE_ICON ${CMAKE_BINARY_DIR}/quorvane.png)
set(QUORVANE_ICON_SIZE 128)
add_executable(icongen tools/icongen.cpp)
target_compile_options(icongen PRIVATE ${QUORVANE_WARNINGS})
target_link_libraries(icongen PRIVATE ZLIB::ZLIB)
add_custom_command(
    OUTPUT ${QUORVANE_ICON}
    COMMAND icongen ${QUORVANE_PICTURE} ${QUORVANE_ICON} ${QUORVANE_ICON_SIZE}
    DEPENDS icongen ${QUORVANE_PICTURE}
    COMMENT "Drawing the icon from the tunnel picture")

# The manual page goes in compressed, as Debian keeps them; -n leaves out the name and time, so
# the same page gives the same bytes.
set(QUORVANE_MAN_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/docs/quorvane.6)
set(QUORVANE_MAN ${CMAKE_BINARY_DIR}/man/quorvane.6.gz)
find_program(QUORVANE_GZIP gzip)
if(QUORVANE_GZIP)
    add_custom_command(
        OUTPUT ${QUORVANE_MAN}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -E copy ${QUORVANE_MAN_SOURCE} ${CMAKE_BINARY_DIR}/man/quorvane.6
        COMMAND ${QUORVANE_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/quorvane.6
        DEPENDS ${QUORVANE_MAN_SOURCE}
        COMMENT "Compressing the manual page")
else()
    set(QUORVANE_MAN ${QUORVANE_MAN_SOURCE})
endif()

add_custom_target(installfiles ALL DEPENDS ${QUORVANE_ICON} ${QUORVANE_MAN})
add_dependencies(installfiles datafiles)
# `cmake --install build` right after `./run` (which builds the program alone) finds everything,
# and so do the install and package tests.
add_dependencies(quorvane installfiles)
if(TARGET quorvane_tests)
    add_dependencies(quorvane_tests installfiles)
endif()

install(TARGETS quorvane RUNTIME DESTINATION bin)
install(FILES ${QUORVANE_MODULE} ${QUORVANE_PICTURE} DESTINATION share/quorvane)
install(FILES ${QUORVANE_MAN} DESTINATION share/man/man6)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/quorvane.desktop DESTINATION share/applications)
install(FILES ${QUORVANE_ICON}
        DESTINATION share/icons/hicolor/${QUORVANE_ICON_SIZE}x${QUORVANE_ICON_SIZE}/apps)
# Older menus and window managers look only here.
install(FILES ${QUORVANE_ICON} DESTINATION share/pixmaps)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
        DESTINATION share/doc/quorvane)

# The Debian package.
#
# cpack first builds the preinstall target, which by default builds everything, tests and
# benchmarks included. The package holds only the program and its files, so it takes the build
# as it is: build first, then package.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "The Quorvane developers")
set(CPACK_PACKAGE_CONTACT "The Quorvane developers <quorvane@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-running VGA demo with tracker music")
# One string (a CMake list would join its parts with ';'); each line becomes a line of the
# package's long description.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Quorvane is a self-running PC demo from the VGA days, brought to Linux:\n"
    "tracker music through the sound card while a star field of 1250 stars\n"
    "flies over a colour-cycling worm-hole picture in VGA Mode X, with\n"
    "captions, tints and fades keyed to the music. It starts in text mode and\n"
    "can show full-screen sound card setup menus. It plays in a window, in a\n"
    "terminal or unattended, and can record itself to a video file.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The library packages come from what the program links, through dpkg-shlibdeps; a host without
# it gets them listed by hand.
find_program(QUORVANE_SHLIBDEPS dpkg-shlibdeps)
if(QUORVANE_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libsdl2-2.0-0, libxmp4, libchafa0, libglib2.0-0")
endif()
# The ffmpeg command records the show to a video file; everything else runs without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
include(CPack)

# Installation and the Debian package.
#
#   cmake --install build [--prefix DIR]    (DIR defaults to CMAKE_INSTALL_PREFIX, /usr/local;
#                                            --strip leaves out the debugging information)
#   cd build && cpack -G DEB                (quorvane_<version>_<arch>.deb, installing under /usr)
#
# The paths are fixed rather than taken from GNUInstallDirs: the program looks for its data in
# <prefix>/share/quorvane, both beside its bin/ (games/ in the Debian package) and at the
# compiled-in QUORVANE_DATA_DIR, and the two have to agree with where the files go.

find_package(ZLIB REQUIRED)

# Directories the install creates are world-readable whatever the umask of whoever installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The icon: the middle of the tunnel picture, drawn at build time from the generated picture.
set(QUORVANE_ICON ${CMAKE_BINARY_DIR}/quorvane.png)
set(QUORVANE_ICON_SIZE 128)
add_executable(icongen tools/icongen.cpp src/host/record/png.cpp)
target_compile_options(icongen PRIVATE ${QUORVANE_WARNINGS})
# Its colours are the screen's: the DAC levels as the machine shows them.
target_include_directories(icongen PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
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

# Debian's documentation files, also in every other install: the copyright in the
# machine-readable format, its licence text taken from LICENSE, and the changelog, compressed
# like the manual page.
set(QUORVANE_CONTACT "The Quorvane developers <quorvane@example.org>")
set(QUORVANE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORVANE_LICENSE})
file(READ ${QUORVANE_LICENSE} licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" found "${licence}")
if(NOT found)
    message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEAR HOLDER'")
endif()
set(QUORVANE_COPYRIGHT ${CMAKE_MATCH_1})
string(FIND "${licence}" "Permission is hereby granted" terms)
if(terms LESS 0)
    message(FATAL_ERROR "LICENSE does not hold the licence's terms")
endif()
string(SUBSTRING "${licence}" ${terms} -1 licence)
string(STRIP "${licence}" licence)
# Each line of the text indented by one blank, an empty line written as " .".
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(QUORVANE_LICENCE_TERMS " ${licence}")
set(QUORVANE_COPYRIGHT_FILE ${CMAKE_BINARY_DIR}/doc/copyright)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/data/copyright.in ${QUORVANE_COPYRIGHT_FILE} @ONLY)

set(QUORVANE_CHANGELOG_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/data/changelog)
set(QUORVANE_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.gz)
if(QUORVANE_GZIP)
    add_custom_command(
        OUTPUT ${QUORVANE_CHANGELOG}
        COMMAND ${CMAKE_COMMAND} -E copy ${QUORVANE_CHANGELOG_SOURCE} ${CMAKE_BINARY_DIR}/doc/changelog
        COMMAND ${QUORVANE_GZIP} -9nf ${CMAKE_BINARY_DIR}/doc/changelog
        DEPENDS ${QUORVANE_CHANGELOG_SOURCE}
        COMMENT "Compressing the changelog")
else()
    set(QUORVANE_CHANGELOG ${QUORVANE_CHANGELOG_SOURCE})
endif()

add_custom_target(installfiles ALL DEPENDS ${QUORVANE_ICON} ${QUORVANE_MAN} ${QUORVANE_CHANGELOG})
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
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${QUORVANE_COPYRIGHT_FILE} ${QUORVANE_CHANGELOG}
        DESTINATION share/doc/quorvane)
# The README's pictures, where its links look for them.
file(GLOB QUORVANE_README_PICTURES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.png)
install(FILES ${QUORVANE_README_PICTURES} DESTINATION share/doc/quorvane/docs)

# The Debian package.
#
# cpack first builds the preinstall target, which by default builds everything, tests and
# benchmarks included. The package holds only the program and its files, so it takes the build
# as it is: build first, then package.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "The Quorvane developers")
set(CPACK_PACKAGE_CONTACT ${QUORVANE_CONTACT})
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
# What the Debian package has of its own, put into its tree before it is packed: the program in
# /usr/games, where Debian keeps those of its games section (other installs keep bin/, and the
# program finds its data in share/quorvane beside either), and what Debian's package checker is
# told, each with its reason.
set(QUORVANE_DEB_LAYOUT ${CMAKE_BINARY_DIR}/cpack-debian-layout.cmake)
file(WRITE ${QUORVANE_DEB_LAYOUT}
     "set(overrides \"${CMAKE_CURRENT_SOURCE_DIR}/data/lintian-overrides\")\n")
file(APPEND ${QUORVANE_DEB_LAYOUT} [=[
if(CPACK_GENERATOR STREQUAL "DEB")
    set(usr "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
    file(MAKE_DIRECTORY "${usr}/games")
    file(RENAME "${usr}/bin/quorvane" "${usr}/games/quorvane")
    file(GLOB left "${usr}/bin/*")
    if(NOT left)
        file(REMOVE_RECURSE "${usr}/bin")
    endif()
    configure_file("${overrides}" "${usr}/share/lintian/overrides/quorvane" COPYONLY)
endif()
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${QUORVANE_DEB_LAYOUT})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The library packages come from what the program links, through dpkg-shlibdeps; a host without
# it gets them listed by hand.
find_program(QUORVANE_SHLIBDEPS dpkg-shlibdeps)
if(QUORVANE_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # libchafa is loaded only when the terminal first draws, where dpkg-shlibdeps cannot see it.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libchafa0")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libsdl2-2.0-0, libxmp4, libchafa0, libglib2.0-0, libtinfo6")
endif()
# The ffmpeg command records the show to a video file; everything else runs without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
include(CPack)

# The Windows build: the lower layers and the programs built on them, cross-compiled with
# mingw-w64 and run here under Wine.
#
#   cmake -S . -B build-win --toolchain cmake/mingw-w64.cmake && cmake --build build-win
#                                                                       (./run windows does both)
#
# SDL2 and libxmp are built from Debian's source packages of the installed libsdl2-dev and
# libxmp-dev (tools/winlibs.sh) into build-win/winlibs/ at the first configure, and reused after;
# zlib is Debian's libz-mingw-w64-dev. Every program links all of them and the MinGW run-time
# (libstdc++, libgcc, winpthreads) statically: one .exe that needs only Windows' own DLLs. The
# licences of what is linked in are gathered into build-win/licences/. The data files come from
# the generators built for this machine, in build-win/native/, beside the same digest program
# built for Linux that the Windows one is held against.

include(ExternalProject)
include(ProcessorCount)

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_CXX_COMPILER MATCHES "-posix$")
    message(FATAL_ERROR "The Windows build takes mingw-w64's g++ with POSIX threads: configure "
                        "with --toolchain cmake/mingw-w64.cmake")
endif()

# SDL2 and libxmp, once, with the same compilers.
set(QUORVANE_WINLIBS ${CMAKE_BINARY_DIR}/winlibs/install)
set(toolchain ${CMAKE_TOOLCHAIN_FILE})
if(NOT IS_ABSOLUTE ${toolchain})
    get_filename_component(toolchain ${toolchain} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
    if(NOT EXISTS ${toolchain})
        get_filename_component(toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE
                               BASE_DIR ${PROJECT_SOURCE_DIR})
    endif()
endif()
execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/tools/winlibs.sh ${CMAKE_BINARY_DIR}/winlibs ${toolchain}
    RESULT_VARIABLE winlibs_result)
if(NOT winlibs_result EQUAL 0)
    message(FATAL_ERROR "SDL2 and libxmp for Windows could not be built (tools/winlibs.sh)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/tools/winlibs.sh ${PROJECT_SOURCE_DIR}/tools/debsource.sh)
list(APPEND CMAKE_FIND_ROOT_PATH ${QUORVANE_WINLIBS})

# Everything static, the run-time included.
add_link_options(-static)
set(ZLIB_USE_STATIC_LIBS ON)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SDL2 REQUIRED CONFIG)
add_library(quorvane_xmp STATIC IMPORTED)
set_target_properties(quorvane_xmp PROPERTIES
    IMPORTED_LOCATION ${QUORVANE_WINLIBS}/lib/libxmp.a
    INTERFACE_INCLUDE_DIRECTORIES ${QUORVANE_WINLIBS}/include
    # Without it xmp.h declares every function as imported from a DLL.
    INTERFACE_COMPILE_DEFINITIONS BUILDING_STATIC)

# Every program carries the manifest that has Windows speak UTF-8 to it.
enable_language(RC)
set(QUORVANE_MANIFEST ${PROJECT_SOURCE_DIR}/src/host/windows/quorvane.rc)
set_source_files_properties(${QUORVANE_MANIFEST} PROPERTIES
    OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/src/host/windows/quorvane.manifest)

# The layers as in the native build, each against its own view of the tree (cmake/Layers.cmake).
quorvane_layer(pc LIBRARIES Threads::Threads)
quorvane_layer(kit CALLS pc LIBRARIES quorvane_xmp)
quorvane_layer(sound CALLS kit pc)
quorvane_layer(display CALLS pc)
quorvane_layer(stars CALLS display pc)
quorvane_layer(show CALLS sound stars display pc)
# The host layer: what every native host shares, the window (SDL), the recorder and the plain
# console, with the Windows forms of what is POSIX on Linux (src/host/windows/). Not the Linux
# pieces: the terminal (termios, libchafa; the console presenter stands in for it, with the
# terminal's key decoder), X11 and the PulseAudio server's clock.
quorvane_layer(host CALLS kit pc LIBRARIES SDL2::SDL2-static ZLIB::ZLIB winmm
    EXCLUDE "/src/host/(web|posix|pulse)/" "/src/host/terminal/" "/src/host/sdl/(x11|pulse)\\.cpp$")
target_sources(quorvane_host PRIVATE ${PROJECT_SOURCE_DIR}/src/host/terminal/input.cpp)
target_compile_definitions(quorvane_host PRIVATE QUORVANE_VERSION="${PROJECT_VERSION}")

# The data files and the native digest program, from a build for this machine.
ProcessorCount(processors)
if(processors GREATER 8)
    set(processors 8)
endif()
set(QUORVANE_NATIVE ${CMAKE_BINARY_DIR}/native)
# With the tests, the Linux program too and the checks that hold the Windows program against it.
set(native_targets datafiles quorvane_digest icongen)
set(native_checks OFF)
if(QUORVANE_TESTS)
    list(APPEND native_targets quorvane quorvane_windows_program_tests)
    set(native_checks ON)
endif()
ExternalProject_Add(native
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QUORVANE_NATIVE}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF
               -DQUORVANE_DIGEST=ON -DQUORVANE_WERROR=${QUORVANE_WERROR}
               -DQUORVANE_WINDOWS_CHECKS=${native_checks}
    BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS
        ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${native_targets} -j${processors}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${QUORVANE_NATIVE}/quorvane.dat ${QUORVANE_NATIVE}/Quorvane.tmc
                     ${QUORVANE_NATIVE}/quorvane_digest ${QUORVANE_NATIVE}/icongen)
set(datafiles)
foreach(name quorvane.dat Quorvane.tmc)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy ${QUORVANE_NATIVE}/${name} ${CMAKE_BINARY_DIR}/${name}
        DEPENDS native ${QUORVANE_NATIVE}/${name})
    list(APPEND datafiles ${CMAKE_BINARY_DIR}/${name})
endforeach()
add_custom_target(datafiles ALL DEPENDS ${datafiles})

# The licences of what every program links in, with the texts as the sources and Debian give them.
set(QUORVANE_LICENCES ${CMAKE_BINARY_DIR}/licences)
file(MAKE_DIRECTORY ${QUORVANE_LICENCES})
configure_file(${QUORVANE_WINLIBS}/share/licences/SDL2.txt ${QUORVANE_LICENCES}/SDL2.txt COPYONLY)
configure_file(${QUORVANE_WINLIBS}/share/licences/libxmp.txt ${QUORVANE_LICENCES}/libxmp.txt
               COPYONLY)
foreach(licence "zlib:libz-mingw-w64-dev" "mingw-w64:mingw-w64-x86-64-dev"
                "gcc-runtime:gcc-mingw-w64-x86-64-posix-runtime")
    string(REPLACE ":" ";" licence ${licence})
    list(GET licence 0 name)
    list(GET licence 1 package)
    configure_file(/usr/share/doc/${package}/copyright ${QUORVANE_LICENCES}/${name}.txt COPYONLY)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${QUORVANE_LICENCES}/quorvane.txt COPYONLY)
file(WRITE ${QUORVANE_LICENCES}/README.txt
"What the Windows programs of Quorvane hold, each linked in statically, and its licence:

quorvane.txt    Quorvane itself: the MIT licence (Expat).
SDL2.txt        SDL2: the zlib licence.
libxmp.txt      libxmp: the GNU LGPL 2.1 or later, some files under terms of their own, all
                listed there. Linked statically, the LGPL asks that a user can link the program
                again with a changed libxmp: Quorvane's whole source is published, and builds
                so. It is built without its depackers (packed modules load only in the Linux
                build): two of them ask that a program linking them statically be released
                under the LGPL as well.
zlib.txt        zlib: the zlib licence.
mingw-w64.txt   The MinGW-w64 run-time (its C run-time start-up, winpthreads): the ZPL 2.1, the
                MIT licence and public-domain parts, as listed there.
gcc-runtime.txt libstdc++ and libgcc: the GNU GPL 3 with the GCC Runtime Library Exception, which
                lets a program of any licence carry them.
")

# The program: the native host, handed the show; its data files are found beside it. Its icon
# (in Explorer, on the window and in the taskbar) is drawn from the tunnel picture, as the Linux
# desktop's is.
set(QUORVANE_ICO ${CMAKE_BINARY_DIR}/quorvane.ico)
add_custom_command(OUTPUT ${QUORVANE_ICO}
    COMMAND ${QUORVANE_NATIVE}/icongen ${QUORVANE_NATIVE}/Quorvane.tmc ${QUORVANE_ICO}
    DEPENDS native ${QUORVANE_NATIVE}/icongen ${QUORVANE_NATIVE}/Quorvane.tmc
    COMMENT "Drawing the program's icon from the tunnel picture")
set(QUORVANE_PROGRAM_RC ${CMAKE_BINARY_DIR}/quorvane-program.rc)
file(WRITE ${QUORVANE_PROGRAM_RC}
"// The program's manifest and its icon (resource 1, which the window asks SDL for).
1 24 \"${PROJECT_SOURCE_DIR}/src/host/windows/quorvane.manifest\"
1 ICON \"${QUORVANE_ICO}\"
")
set_source_files_properties(${QUORVANE_PROGRAM_RC} PROPERTIES
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/src/host/windows/quorvane.manifest;${QUORVANE_ICO}")
add_executable(quorvane src/main.cpp ${QUORVANE_PROGRAM_RC})
target_compile_options(quorvane PRIVATE ${QUORVANE_WARNINGS})
target_link_libraries(quorvane PRIVATE quorvane_host quorvane_show)
target_compile_definitions(quorvane PRIVATE QUORVANE_DATA_DIR="")
add_dependencies(quorvane datafiles)

# The release: one zip that is unpacked anywhere and run from there. The program stripped of its
# debugging information, its two data files beside it, the README, and the licences of what it
# holds.
set(QUORVANE_ZIP_NAME quorvane-${PROJECT_VERSION}-windows-x64)
set(QUORVANE_DIST ${CMAKE_BINARY_DIR}/dist)
set(QUORVANE_ZIP ${QUORVANE_DIST}/${QUORVANE_ZIP_NAME}.zip)
find_program(QUORVANE_STRIP NAMES ${QUORVANE_MINGW_TRIPLET}-strip REQUIRED)
set(stage ${QUORVANE_DIST}/${QUORVANE_ZIP_NAME})
add_custom_command(OUTPUT ${QUORVANE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${QUORVANE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/licences
    COMMAND ${QUORVANE_STRIP} -o ${stage}/quorvane.exe $<TARGET_FILE:quorvane>
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/quorvane.dat ${CMAKE_BINARY_DIR}/Quorvane.tmc
            ${stage}/
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${stage}/README.txt
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${QUORVANE_LICENCES} ${stage}/licences
    COMMAND ${CMAKE_COMMAND} -E chdir ${QUORVANE_DIST}
            ${CMAKE_COMMAND} -E tar cf ${QUORVANE_ZIP} --format=zip ${QUORVANE_ZIP_NAME}
    DEPENDS quorvane datafiles ${PROJECT_SOURCE_DIR}/README.md ${QUORVANE_LICENCES}/README.txt
    COMMENT "Packing ${QUORVANE_ZIP_NAME}.zip")
add_custom_target(dist ALL DEPENDS ${QUORVANE_ZIP})

# The digest program: the whole show on the virtual clock (tests/windows/digest.cpp).
add_executable(quorvane_digest tests/windows/digest.cpp ${QUORVANE_MANIFEST})
target_compile_options(quorvane_digest PRIVATE ${QUORVANE_TEST_WARNINGS})
target_link_libraries(quorvane_digest PRIVATE quorvane_show)
add_dependencies(quorvane_digest datafiles)

# The tests, run under Wine (tests/windows/check.sh): the digests of the Windows program against
# the Linux one's, the pieces of the Windows host, the libraries, the lower layers' own tests,
# and that every program needs only Windows' own DLLs. GoogleTest is built for Windows from the
# source Debian ships.
if(QUORVANE_TESTS)
    enable_testing()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    # Plain objects: its visibility attributes mean nothing on Windows, which GCC says of every
    # one, at link time too.
    set(ipo ${CMAKE_INTERPROCEDURAL_OPTIMIZATION})
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION OFF)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ${ipo})
    target_compile_options(gtest PRIVATE -Wno-attributes)

    # The versions of the libraries the Linux build runs with, from their Debian packages.
    function(quorvane_debian_version variable package)
        execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
                        OUTPUT_VARIABLE version RESULT_VARIABLE result)
        string(REGEX REPLACE "^([0-9]+:)?([0-9.]*[0-9]).*$" "\\2" version "${version}")
        if(NOT result EQUAL 0 OR version STREQUAL "")
            message(FATAL_ERROR "${package} is not installed")
        endif()
        set(${variable} ${version} PARENT_SCOPE)
    endfunction()
    quorvane_debian_version(sdl_version libsdl2-dev)
    quorvane_debian_version(xmp_version libxmp-dev)
    quorvane_debian_version(zlib_version zlib1g-dev)

    add_executable(quorvane_windows_tests tests/windows/host_windows_test.cpp
                                          tests/windows/libraries_test.cpp ${QUORVANE_MANIFEST})
    target_compile_options(quorvane_windows_tests PRIVATE ${QUORVANE_TEST_WARNINGS})
    target_compile_definitions(quorvane_windows_tests PRIVATE
        QUORVANE_SDL_VERSION="${sdl_version}" QUORVANE_XMP_VERSION="${xmp_version}"
        QUORVANE_ZLIB_VERSION="${zlib_version}")
    target_link_libraries(quorvane_windows_tests PRIVATE quorvane_host quorvane_xmp
        SDL2::SDL2-static ZLIB::ZLIB GTest::gtest_main)
    add_dependencies(quorvane_windows_tests datafiles quorvane_child)
    # The child the process tests start, with the wide argv its C run-time reads.
    add_executable(quorvane_child tests/windows/child.cpp ${QUORVANE_MANIFEST})
    target_compile_options(quorvane_child PRIVATE ${QUORVANE_TEST_WARNINGS} -municode)
    target_link_options(quorvane_child PRIVATE -municode)

    # The lower layers' own tests, those that build for Windows as they are: the same results as
    # on Linux. (The rest make FIFOs, change users or take a path's characters for bytes.)
    set(lower_tests)
    foreach(name bitmap_text flight font modex module palette pc_text pc_vga_status picture_file
                 show_run stars timeline timing tunnel_centre)
        list(APPEND lower_tests tests/${name}_test.cpp)
    endforeach()
    add_executable(quorvane_lower_tests ${lower_tests} ${QUORVANE_MANIFEST})
    target_compile_options(quorvane_lower_tests PRIVATE ${QUORVANE_TEST_WARNINGS})
    target_compile_definitions(quorvane_lower_tests PRIVATE
        QUORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}"
        QUORVANE_FIXTURES="${QUORVANE_NATIVE}/fixtures"
        QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_link_libraries(quorvane_lower_tests PRIVATE quorvane_show GTest::gtest_main)
    add_dependencies(quorvane_lower_tests datafiles)

    set(check ${PROJECT_SOURCE_DIR}/tests/windows/check.sh)
    add_test(NAME windows_imports COMMAND ${check} imports ${CMAKE_BINARY_DIR})
    add_test(NAME windows_units COMMAND ${check} units ${CMAKE_BINARY_DIR})
    add_test(NAME windows_digests COMMAND ${check} digests ${CMAKE_BINARY_DIR})
    add_test(NAME windows_program COMMAND ${check} program ${CMAKE_BINARY_DIR})
    set_tests_properties(windows_imports windows_units windows_digests windows_program PROPERTIES
                         SKIP_RETURN_CODE 77 LABELS windows)
endif()

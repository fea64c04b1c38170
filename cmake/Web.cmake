# The browser build: the lower layers compiled to WebAssembly, the page beside them.
#
#   emcmake cmake -S . -B build-web && cmake --build build-web     (./run web does both)
#
# build-web/dist/ is the whole site: index.html and the page's scripts and style, quorvane.js and
# quorvane.wasm, the two data files and the page's icons, all found by relative address, so that
# any static web server can host it under any path. libxmp is built from Debian's source package
# of the installed libxmp-dev (tools/webxmp.sh), once; the data files come from the native
# generators, and the icons from the native icon generator, drawn from the tunnel picture as the
# desktop icon is.

include(ExternalProject)
include(ProcessorCount)

set(QUORVANE_WEB_OPT -O2 CACHE STRING "Optimisation flag of the browser build (-O2, -Os, -Oz)")
option(QUORVANE_WEB_LTO "Link the browser build with link-time optimisation" OFF)
set(QUORVANE_DIST ${CMAKE_BINARY_DIR}/dist)

# The optimisation comes from QUORVANE_WEB_OPT alone: no debug information in what the page loads.
foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
    set(CMAKE_CXX_FLAGS_${config} -DNDEBUG)
    set(CMAKE_EXE_LINKER_FLAGS_${config} "")
endforeach()
set(web_flags ${QUORVANE_WEB_OPT})
if(QUORVANE_WEB_LTO)
    list(APPEND web_flags -flto)
endif()
# The program leaves through C++ exceptions (the run-time error exit, the kit's exit).
list(APPEND web_flags -fexceptions)

# emcc's JavaScript passes need acorn, which Debian installs where only its own node looks.
set(web_env)
if(EXISTS /usr/share/nodejs/acorn)
    set(web_env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
    list(JOIN web_env " " launcher)
    set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${launcher}")
endif()

# libxmp, from Debian's source package, fetched and checked by tools/webxmp.sh.
find_program(QUORVANE_EMCONFIGURE emconfigure HINTS ${EMSCRIPTEN_ROOT_PATH} REQUIRED)
find_program(QUORVANE_EMMAKE emmake HINTS ${EMSCRIPTEN_ROOT_PATH} REQUIRED)
list(JOIN web_flags " " xmp_cflags)
ProcessorCount(processors)
set(xmp_prefix ${CMAKE_BINARY_DIR}/xmp)
ExternalProject_Add(xmp_web
    PREFIX ${xmp_prefix}
    DOWNLOAD_COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/webxmp.sh fetch ${xmp_prefix}/fetch
    SOURCE_DIR ${xmp_prefix}/fetch/source
    BUILD_IN_SOURCE ON
    CONFIGURE_COMMAND ${web_env} ${QUORVANE_EMCONFIGURE} ./configure --host=wasm32-unknown-emscripten
        --prefix=${xmp_prefix}/install --enable-static --disable-shared "CFLAGS=${xmp_cflags}"
    # Its own jobs: the make of this build would hold it to one.
    BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS ${web_env}
        ${QUORVANE_EMMAKE} make -j${processors}
    INSTALL_COMMAND ${web_env} ${QUORVANE_EMMAKE} make install
    BUILD_BYPRODUCTS ${xmp_prefix}/install/lib/libxmp.a
    LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
file(MAKE_DIRECTORY ${xmp_prefix}/install/include)
add_library(quorvane_xmp STATIC IMPORTED)
set_target_properties(quorvane_xmp PROPERTIES
    IMPORTED_LOCATION ${xmp_prefix}/install/lib/libxmp.a
    INTERFACE_INCLUDE_DIRECTORIES ${xmp_prefix}/install/include
    # Without it xmp.h pulls emscripten.h in inside its extern "C" block, which C++ refuses, and
    # marks every libxmp function to be kept and exported.
    INTERFACE_COMPILE_DEFINITIONS XMP_SYM_VISIBILITY)
add_dependencies(quorvane_xmp xmp_web)

# The data files and the icon generator, built for this machine.
ExternalProject_Add(datafiles_native
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/native
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS
        ${CMAKE_COMMAND} --build <BINARY_DIR> --target datafiles icongen -j${processors}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/native/quorvane.dat ${CMAKE_BINARY_DIR}/native/Quorvane.tmc
                     ${CMAKE_BINARY_DIR}/native/icongen)

# The layers as in the native build, each against its own view of the tree (cmake/Layers.cmake),
# the browser's host in place of the native ones.
add_compile_options(${web_flags})
quorvane_layer(pc)
quorvane_layer(kit CALLS pc LIBRARIES quorvane_xmp)
quorvane_layer(sound CALLS kit pc)
quorvane_layer(display CALLS pc)
quorvane_layer(stars CALLS display pc)
quorvane_layer(show CALLS sound stars display pc)
quorvane_layer(host CALLS kit pc
    EXCLUDE "/src/host/(sdl|pulse|terminal|record|plain|windows)/" "/src/host/(run|usage|session)\\.cpp$"
            "/src/host/posix/(platform|session|child)\\.cpp$"
            "/src/host/web/main\\.cpp$")

# The program for the page: the browser's host, handed the show. Every wait of the program yields
# to the browser through Asyncify, which saves the call stack down to the wait (a few hundred
# bytes here) and unwinds it; the module is an ES module whose factory the page calls once a run,
# and whose main the page calls on the start gesture.
set(web_link_flags ${web_flags}
    -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=16384
    -sALLOW_MEMORY_GROWTH=1
    -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createQuorvane -sENVIRONMENT=web
    -sEXPORTED_RUNTIME_METHODS=FS,ENV,callMain)
add_executable(quorvane_web src/host/web/main.cpp)
target_compile_options(quorvane_web PRIVATE ${QUORVANE_WARNINGS})
target_link_libraries(quorvane_web PRIVATE quorvane_host quorvane_show)
target_link_options(quorvane_web PRIVATE ${web_link_flags})
set_target_properties(quorvane_web PROPERTIES OUTPUT_NAME quorvane SUFFIX .js
                      RUNTIME_OUTPUT_DIRECTORY ${QUORVANE_DIST})

# The page and the data files beside the module.
file(GLOB page_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/*)
set(dist_files)
foreach(file ${page_files})
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${QUORVANE_DIST}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy ${file} ${QUORVANE_DIST}/${name}
        DEPENDS ${file})
    list(APPEND dist_files ${QUORVANE_DIST}/${name})
endforeach()
foreach(name quorvane.dat Quorvane.tmc)
    add_custom_command(OUTPUT ${QUORVANE_DIST}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/native/${name} ${QUORVANE_DIST}/${name}
        DEPENDS datafiles_native ${CMAKE_BINARY_DIR}/native/${name})
    list(APPEND dist_files ${QUORVANE_DIST}/${name})
endforeach()
# The tab's icon, and the larger one a phone puts on its home screen.
foreach(icon favicon:64 touch-icon:180)
    string(REPLACE ":" ";" icon ${icon})
    list(GET icon 0 name)
    list(GET icon 1 size)
    add_custom_command(OUTPUT ${QUORVANE_DIST}/${name}.png
        COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVANE_DIST}
        COMMAND ${CMAKE_BINARY_DIR}/native/icongen ${CMAKE_BINARY_DIR}/native/Quorvane.tmc
                ${QUORVANE_DIST}/${name}.png ${size}
        DEPENDS datafiles_native ${CMAKE_BINARY_DIR}/native/icongen
                ${CMAKE_BINARY_DIR}/native/Quorvane.tmc
        COMMENT "Drawing ${name}.png from the tunnel picture")
    list(APPEND dist_files ${QUORVANE_DIST}/${name}.png)
endforeach()
add_custom_target(dist ALL DEPENDS ${dist_files} quorvane_web)

# The tests: the page's parts in node, the page in headless Chromium (./test installs
# puppeteer-core into build-web/webtest first), and the check of libxmp's source package.
if(QUORVANE_TESTS)
    enable_testing()
    find_program(QUORVANE_NODE NAMES node nodejs REQUIRED)
    set(web_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/web)
    add_test(NAME web_units COMMAND ${QUORVANE_NODE} --test ${web_tests}/units.test.mjs)
    add_test(NAME web_page COMMAND ${QUORVANE_NODE} ${web_tests}/run.mjs)
    # The page's frames and mix are compared with the native program's, which ./test has built.
    set(QUORVANE_NATIVE_PROGRAM ${PROJECT_SOURCE_DIR}/build/quorvane CACHE FILEPATH
        "The native program the browser tests compare with")
    set_tests_properties(web_page PROPERTIES SKIP_RETURN_CODE 77 ENVIRONMENT
        "QUORVANE_WEB_DIST=${QUORVANE_DIST};QUORVANE_WEB_PACKAGES=${CMAKE_BINARY_DIR}/webtest;QUORVANE_WEB_SHOTS=${CMAKE_BINARY_DIR}/webtest/shots;QUORVANE_NATIVE_PROGRAM=${QUORVANE_NATIVE_PROGRAM}")
    add_test(NAME web_xmp_source
             COMMAND ${web_tests}/xmp_source_test.sh ${xmp_prefix}/fetch/download)
    set_tests_properties(web_units web_page web_xmp_source PROPERTIES LABELS web)
endif()

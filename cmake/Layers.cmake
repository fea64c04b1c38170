# One static library a layer; calls go down the list, never up. A layer compiles against a view
# of the source tree that holds its own folder and the folders of the layers it may call, and
# nothing else: an include of a layer above it does not compile. The native build and the
# browser build make their layers the same way.
#
#   quorvane_layer(NAME [CALLS LAYER...] [LIBRARIES LIB...] [EXCLUDE REGEX...])
#
# The sources are the .cpp files under src/NAME/, less those whose path matches an EXCLUDE
# expression (the files of another build's host).
function(quorvane_layer name)
    cmake_parse_arguments(LAYER "" "" "CALLS;LIBRARIES;EXCLUDE" ${ARGN})
    set(view ${CMAKE_BINARY_DIR}/layers/${name})
    file(REMOVE_RECURSE ${view})
    file(MAKE_DIRECTORY ${view})
    foreach(folder ${name} ${LAYER_CALLS})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
    endforeach()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
    foreach(pattern ${LAYER_EXCLUDE})
        list(FILTER sources EXCLUDE REGEX "${pattern}")
    endforeach()
    add_library(quorvane_${name} STATIC ${sources})
    target_include_directories(quorvane_${name} PUBLIC ${view})
    target_compile_options(quorvane_${name} PRIVATE ${QUORVANE_WARNINGS})
    list(TRANSFORM LAYER_CALLS PREPEND quorvane_ OUTPUT_VARIABLE below)
    target_link_libraries(quorvane_${name} PUBLIC ${below} ${LAYER_LIBRARIES})
endfunction()

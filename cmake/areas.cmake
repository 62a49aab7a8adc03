# Each area is one library built from every source under its src/ folder, and one
# test program per file in its test/ folder. Globbing keeps new modules from having
# to touch the build files.
#
# Includes are written from the top of the tree ("qorlib/src/data/qorset.hpp"), but
# no target sees the whole tree: each library publishes a folder of the build tree
# that holds a link to its own sources only, and a target sees what the libraries
# it links publish. The links between the libraries are thus the layering, and an
# include of an area a target does not build on fails to compile. A test program
# sees its own area's test/ folder besides; library code never sees a test/ folder.

# area_view(<name> <dir> <out-var>)
# Makes ${CMAKE_BINARY_DIR}/include/<name>/<path of dir in the tree>, a link to
# <dir>, and returns the folder to put on the include path.
function(area_view name dir out)
  set(view "${CMAKE_BINARY_DIR}/include/${name}")
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${dir}")
  get_filename_component(parent "${view}/${rel}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${dir}" "${view}/${rel}" SYMBOLIC)
  set(${out} "${view}" PARENT_SCOPE)
endfunction()

# area_library(<target> <dir> [EXCLUDE <regex>] [LIBS <libs...>])
function(area_library target dir)
  cmake_parse_arguments(A "" "EXCLUDE" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  area_view(${target} "${dir}" view)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${view})
    target_link_libraries(${target} PUBLIC ${A_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${view})
    target_link_libraries(${target} INTERFACE ${A_LIBS})
  endif()
endfunction()

# area_tests(<prefix> <dir> LIBS <libs...>)
# Every <dir>/*.cpp is one test program; <dir>/support/*.cpp are shared helpers
# linked into all of them. Another area's tests that link the helpers see this
# test/ folder too.
function(area_tests prefix dir)
  cmake_parse_arguments(A "" "" "LIBS;DEFS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${dir}/*.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${dir}/support/*.cpp")
  area_view(${prefix}_test "${dir}" view)
  set(support_lib "")
  if(support)
    add_library(${prefix}_testsupport STATIC ${support})
    target_link_libraries(${prefix}_testsupport PUBLIC ${A_LIBS} GTest::gtest)
    target_include_directories(${prefix}_testsupport PUBLIC ${view})
    set(support_lib ${prefix}_testsupport)
  endif()
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    set(exe ${prefix}_${name})
    add_executable(${exe} ${t})
    target_include_directories(${exe} PRIVATE ${view})
    target_link_libraries(${exe} PRIVATE ${support_lib} ${A_LIBS} GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE ${A_DEFS})
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()

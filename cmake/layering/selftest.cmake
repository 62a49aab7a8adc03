# Runs check_layering.cmake on the fixture tree beside it, which holds one fault
# of each kind, and fails unless the check rejects the tree naming exactly them.
cmake_minimum_required(VERSION 3.20)

execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/fixture
          -P ${CMAKE_CURRENT_LIST_DIR}/check_layering.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
message("${out}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the check accepted a tree with faults")
endif()
set(expected
  "qorlib/src/low.hpp: includes \"quillon/src/top.hpp\": qorlib/src may not use quillon/src"
  "torvane/src/c.cpp: includes \"torvane/test/support/helper.hpp\": torvane/src may not use torvane/test"
  "quillon/src/rel.cpp: includes \"../x.hpp\", which is not a path from the top of the tree")
foreach(e ${expected})
  string(FIND "${out}" "${e}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not reported: ${e}")
  endif()
endforeach()
if(NOT out MATCHES "include circle: torvane/src/(a -> torvane/src/b -> torvane/src/a|b -> torvane/src/a -> torvane/src/b)")
  message(FATAL_ERROR "not reported: the circle of torvane/src/a and torvane/src/b")
endif()
if(NOT out MATCHES "layering: 4 fault")
  message(FATAL_ERROR "faults reported besides the fixture's four")
endif()

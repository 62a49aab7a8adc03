# Runs check_map.cmake on the fixture map beside it, which names one thing of
# each kind that the tree lacks, and fails unless exactly those are reported.
cmake_minimum_required(VERSION 3.20)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DMAP=cmake/doccheck/fixture/map.md
          -P ${CMAKE_CURRENT_LIST_DIR}/check_map.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
message("${out}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the check accepted a map with faults")
endif()
set(expected
  "no such path: torvane/src/paritygame/nosuchmodule.hpp"
  "no such path: nosuchdir/"
  "no such file: nosuchfile.cpp"
  "no such namespace or class: Nosuchspace (in Nosuchspace::thing)"
  "no such name: nosuchname (in Univsolve::nosuchname)"
  "no such path: bench/nosuchtool")
foreach(e ${expected})
  string(FIND "${out}" "${e}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not reported: ${e}")
  endif()
endforeach()
string(REGEX MATCHALL "no such [a-z ]+:" all "${out}")
list(LENGTH all n)
if(NOT n EQUAL 7)
  message(FATAL_ERROR "reported ${n} faults, the fixture has 7")
endif()

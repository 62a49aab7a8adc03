# Runs check_map.cmake on the fixture map beside it, which names one thing of
# each kind that the tree lacks, and fails unless exactly those are reported.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../checkfixture.cmake)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
expect_faults(${CMAKE_CURRENT_LIST_DIR}/check_map.cmake map
  DEFINES ROOT=${root} MAP=cmake/doccheck/fixture/map.md
  EXPECTED
    "no such path: torvane/src/paritygame/nosuchmodule.hpp"
    "no such path: nosuchdir/"
    "no such file: nosuchfile.cpp"
    "no such namespace or class: Nosuchspace (in Nosuchspace::thing)"
    "no such name: nosuchname (in Univsolve::nosuchname)"
    "no such path: bench/nosuchtool")
string(REGEX MATCHALL "no such [a-z ]+:" all "${out}")
list(LENGTH all n)
if(NOT n EQUAL 7)
  message(FATAL_ERROR "reported ${n} faults, the fixture has 7")
endif()

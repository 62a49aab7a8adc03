# Runs check_layering.cmake on the fixture tree beside it, which holds one fault
# of each kind, and fails unless the check rejects the tree naming exactly them.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../checkfixture.cmake)

expect_faults(${CMAKE_CURRENT_LIST_DIR}/check_layering.cmake tree
  DEFINES ROOT=${CMAKE_CURRENT_LIST_DIR}/fixture
  EXPECTED
    "qorlib/src/low.hpp: includes \"quillon/src/top.hpp\": qorlib/src may not use quillon/src"
    "torvane/src/c.cpp: includes \"torvane/test/support/helper.hpp\": torvane/src may not use torvane/test"
    "quillon/src/rel.cpp: includes \"../x.hpp\", which is not a path from the top of the tree")
if(NOT out MATCHES "include circle: torvane/src/(a -> torvane/src/b -> torvane/src/a|b -> torvane/src/a -> torvane/src/b)")
  message(FATAL_ERROR "not reported: the circle of torvane/src/a and torvane/src/b")
endif()
if(NOT out MATCHES "layering: 4 fault")
  message(FATAL_ERROR "faults reported besides the fixture's four")
endif()

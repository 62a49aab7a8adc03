# For the checks' own tests, which run a check on a fixture with one fault of
# each kind:
#
#   expect_faults(<check script> <what the fixture is>
#                 DEFINES <name>=<value>... EXPECTED <text>...)
#
# runs "cmake -D<name>=<value>... -P <check script>", echoes its output, and
# fails unless the check rejects the fixture naming every expected text. The
# output is left in `out` for the caller's count of the faults.
function(expect_faults script what)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEFINES;EXPECTED")
  list(TRANSFORM arg_DEFINES PREPEND "-D")
  execute_process(COMMAND ${CMAKE_COMMAND} ${arg_DEFINES} -P ${script}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  set(text "${text}${err}")
  message("${text}")
  if(rc EQUAL 0)
    message(FATAL_ERROR "the check accepted a ${what} with faults")
  endif()
  foreach(e ${arg_EXPECTED})
    string(FIND "${text}" "${e}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "not reported: ${e}")
    endif()
  endforeach()
  set(out "${text}" PARENT_SCOPE)
endfunction()

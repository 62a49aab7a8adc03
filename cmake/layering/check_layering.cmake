# Checks the layering of the sources: run as
#   cmake -DROOT=<top of the tree> -P check_layering.cmake
# It fails, naming each fault, where
# - a file includes a part of the tree its part may not use (a lower area
#   includes a higher one, library code includes test code, ...),
# - a quoted include is not written from the top of the tree ("qorlib/src/..."),
# - modules include each other in a circle. A module is a header with its
#   source (x.hpp, x.cpp) and the pieces beside them (x_part.hpp,
#   x_part.cpp): a.cpp including b.hpp while b.cpp includes a.hpp is a circle
#   too.
# The build enforces the first rule as well (each library sees only what it
# links); this check names the fault and catches circles, which compile.

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<top of the tree> -P check_layering.cmake")
endif()

# The parts of the tree and what each may include, lowest area first. garvel
# shares nothing with the others; bench holds the development tools.
set(parts
  qorlib/src sat/src torvane/src quillon/src garvel/src garvel/benchmarks bench
  qorlib/test sat/test torvane/test quillon/test garvel/test)
set(uses_qorlib/src        qorlib/src)
set(uses_sat/src           qorlib/src sat/src)
set(uses_torvane/src       qorlib/src sat/src torvane/src)
set(uses_quillon/src       qorlib/src sat/src torvane/src quillon/src)
set(uses_garvel/src        garvel/src)
set(uses_garvel/benchmarks garvel/src garvel/benchmarks)
set(uses_bench             qorlib/src sat/src torvane/src quillon/src)
# Tests may use the test support of their own area and of the areas below.
set(uses_qorlib/test       ${uses_qorlib/src} qorlib/test)
set(uses_sat/test          ${uses_sat/src} qorlib/test sat/test)
set(uses_torvane/test      ${uses_torvane/src} qorlib/test sat/test torvane/test)
set(uses_quillon/test      ${uses_quillon/src} qorlib/test sat/test torvane/test quillon/test)
set(uses_garvel/test       ${uses_garvel/benchmarks} garvel/test)

# The part a path of the tree lies in (the longest matching one), or "".
function(part_of path out)
  set(best "")
  foreach(p ${parts})
    string(FIND "${path}/" "${p}/" at)
    string(LENGTH "${p}" n)
    string(LENGTH "${best}" nb)
    if(at EQUAL 0 AND n GREATER nb)
      set(best "${p}")
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(module_of path out)
  string(REGEX REPLACE "\\.[^./]*$" "" m "${path}")
  # x_part.cpp and x_part.hpp beside x.hpp are pieces of module x.
  while(m MATCHES "^(.*[^/])_[^/_]+$")
    set(whole "${CMAKE_MATCH_1}")
    if(NOT EXISTS "${ROOT}/${whole}.hpp")
      break()
    endif()
    set(m "${whole}")
  endwhile()
  set(${out} "${m}" PARENT_SCOPE)
endfunction()

set(faults "")
set(modules "")
foreach(p ${parts})
  file(GLOB_RECURSE found RELATIVE "${ROOT}"
       "${ROOT}/${p}/*.hpp" "${ROOT}/${p}/*.cpp" "${ROOT}/${p}/*.h" "${ROOT}/${p}/*.c")
  foreach(f ${found})
    part_of("${f}" fpart)
    if(NOT fpart STREQUAL p)
      continue()  # scanned with its own, deeper part
    endif()
    module_of("${f}" fmod)
    list(APPEND modules "${fmod}")
    file(STRINGS "${ROOT}/${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
      part_of("${inc}" ipart)
      if(ipart STREQUAL "" OR inc MATCHES "(^|/)\\.\\.?/")
        list(APPEND faults "${f}: includes \"${inc}\", which is not a path from the top of the tree")
        continue()
      endif()
      if(NOT ipart IN_LIST uses_${p})
        list(APPEND faults "${f}: includes \"${inc}\": ${p} may not use ${ipart}")
      endif()
      module_of("${inc}" imod)
      if(NOT imod STREQUAL fmod)
        list(APPEND deps_${fmod} "${imod}")
      endif()
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES modules)

# Circles: depth-first search with an explicit stack; an edge back to a module
# on the stack closes a circle. One wrong include closes many circles: the
# shortest one found is reported (from a module round to itself), the others
# only counted.
set(circles 0)
set(shortest_length 1000000000)
foreach(m ${modules})
  set(state_${m} 0)
endforeach()
foreach(root ${modules})
  if(NOT state_${root} EQUAL 0)
    continue()
  endif()
  set(stack "${root}")
  set(state_${root} 1)
  set(next_${root} 0)
  while(stack)
    list(GET stack -1 m)
    list(LENGTH deps_${m} nd)
    if(next_${m} LESS nd)
      list(GET deps_${m} ${next_${m}} d)
      math(EXPR next_${m} "${next_${m}} + 1")
      if(NOT DEFINED state_${d})
        continue()  # a file outside the checked parts
      elseif(state_${d} EQUAL 0)
        set(state_${d} 1)
        set(next_${d} 0)
        list(APPEND stack "${d}")
      elseif(state_${d} EQUAL 1)
        list(FIND stack "${d}" at)
        list(SUBLIST stack ${at} -1 circle)
        list(LENGTH circle len)
        math(EXPR circles "${circles} + 1")
        if(len LESS shortest_length)
          set(shortest_length ${len})
          list(APPEND circle "${d}")
          list(JOIN circle " -> " shortest)
        endif()
      endif()
    else()
      set(state_${m} 2)
      list(POP_BACK stack)
    endif()
  endwhile()
endforeach()

if(circles GREATER 0)
  set(text "include circle: ${shortest}")
  if(circles GREATER 1)
    string(APPEND text " (the shortest of ${circles})")
  endif()
  list(APPEND faults "${text}")
endif()

if(faults)
  list(LENGTH faults n)
  foreach(f ${faults})
    message("${f}")
  endforeach()
  message(FATAL_ERROR "layering: ${n} fault(s)")
endif()
list(LENGTH modules n)
message(STATUS "layering: ${n} modules, no fault")

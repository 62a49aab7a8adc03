# Checks a map of the code against the tree: every path, file name and
# qualified name written in backquotes must exist.
#
#   cmake -DROOT=<top of the tree> -DMAP=<the map, relative to ROOT> -P check_map.cmake
#
# - a path (a word with "/", such as `torvane/src/paritygame/univsolve.hpp` or
#   `quillon/test/`) must name a file or folder below ROOT; words of commands
#   are checked the same way when they are paths; build folders, patterns
#   (with "<", "*" or "...") and absolute paths are passed over;
# - a file name (`univsolve_engine.cpp`) must name a file somewhere below ROOT;
# - a qualified name (`Univsolve::engine::solve`) must have each of its parts
#   in the sources, its first as a namespace.
cmake_minimum_required(VERSION 3.20)
if(NOT ROOT OR NOT MAP)
  message(FATAL_ERROR "usage: cmake -DROOT=<top of the tree> -DMAP=<map> -P check_map.cmake")
endif()
file(READ "${ROOT}/${MAP}" text)

set(areas qorlib torvane sat quillon garvel bench docs scripts cmake)
set(globs "")
foreach(a ${areas})
  list(APPEND globs "${ROOT}/${a}/*")
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}" ${globs})
set(names "")
set(sources "")
foreach(f ${files})
  get_filename_component(n "${f}" NAME)
  list(APPEND names "${n}")
  if(f MATCHES "\\.(hpp|cpp)$" AND NOT f MATCHES "/fixture/")
    file(READ "${ROOT}/${f}" body)
    string(APPEND sources "${body}\n")
  endif()
endforeach()

# Every folder of the tree too, for paths that name one.
set(dirs "")
foreach(f ${files})
  get_filename_component(d "${f}" DIRECTORY)
  while(d AND NOT d IN_LIST dirs)
    list(APPEND dirs "${d}")
    get_filename_component(d "${d}" DIRECTORY)
  endwhile()
endforeach()
string(REPLACE ";" "\n" all_paths "${files};${dirs}")
string(PREPEND all_paths "\n")
string(APPEND all_paths "\n")

set(faults "")
# A path from the top of the tree, or a folder or file named from inside an
# area (`data/` under qorlib/src/, `src/lib/`), or a module without its
# ending (`torvane/src/paritygame/paritygame`).
function(check_path word)
  if(word MATCHES "[<>*]" OR word MATCHES "\\.\\.\\." OR word MATCHES "^/" OR word MATCHES "^(build|include)/")
    return()
  endif()
  string(REGEX REPLACE "^\\./" "" p "${word}")
  string(REGEX REPLACE "[,.;:)]+$" "" p "${p}")
  string(REGEX REPLACE "/$" "" q "${p}")
  if(EXISTS "${ROOT}/${q}" OR EXISTS "${ROOT}/${q}.hpp" OR EXISTS "${ROOT}/${q}.cpp")
    return()
  endif()
  string(REGEX REPLACE "([][+.^$()|\\?])" "\\\\\\1" pattern "${q}")
  if(all_paths MATCHES "[\n/]${pattern}\n")
    return()
  endif()
  set(faults "${faults}  no such path: ${p}\n" PARENT_SCOPE)
endfunction()

string(REGEX MATCHALL "`[^`\n]+`" spans "${text}")
foreach(span ${spans})
  string(REGEX REPLACE "^`|`$" "" t "${span}")
  if(t MATCHES " ")
    # A command or a piece of code: its words that are paths of the tree.
    string(REPLACE " " ";" words "${t}")
    foreach(w ${words})
      string(REGEX REPLACE "^['\"(]+|['\")]+$" "" w "${w}")
      foreach(a ${areas})
        if(w MATCHES "^${a}/")
          check_path("${w}")
        endif()
      endforeach()
    endforeach()
  elseif(t MATCHES "^[A-Za-z0-9_.-]*/")
    check_path("${t}")
  elseif(t MATCHES "^[A-Za-z0-9_]+\\.(cpp|hpp|cmake|sh|md)$")
    # (a one-letter name is a placeholder: `x.hpp`)
    if(NOT t MATCHES "^[a-z]\\." AND NOT t IN_LIST names)
      set(faults "${faults}  no such file: ${t}\n")
    endif()
  elseif(t MATCHES "^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)+$")
    string(REPLACE "::" ";" parts "${t}")
    list(GET parts 0 ns)
    if(ns STREQUAL "std")
      continue()
    endif()
    if(NOT sources MATCHES "(namespace|class|struct) ${ns}[ \n{;]")
      set(faults "${faults}  no such namespace or class: ${ns} (in ${t})\n")
    endif()
    list(REMOVE_AT parts 0)
    foreach(part ${parts})
      if(NOT sources MATCHES "[^A-Za-z0-9_]${part}[^A-Za-z0-9_]")
        set(faults "${faults}  no such name: ${part} (in ${t})\n")
      endif()
    endforeach()
  endif()
endforeach()

if(faults)
  message(FATAL_ERROR "${MAP} names what the tree lacks:\n${faults}")
endif()
list(LENGTH spans n)
message(STATUS "${MAP}: ${n} spans checked")

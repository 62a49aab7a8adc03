# Finds the MiniSat library and its headers (Debian package minisat) and
# defines the imported target MiniSat::MiniSat.
#
# The static archive is preferred: the programs then need no MiniSat at run
# time (the archive calls nothing of zlib; the shared library names zlib
# itself). The headers include zlib.h, so zlib's header is required.

find_path(MiniSat_INCLUDE_DIR minisat/core/Solver.h)
find_path(MiniSat_ZLIB_INCLUDE_DIR zlib.h)
find_library(MiniSat_LIBRARY NAMES libminisat.a minisat)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MiniSat
  REQUIRED_VARS MiniSat_LIBRARY MiniSat_INCLUDE_DIR MiniSat_ZLIB_INCLUDE_DIR)
mark_as_advanced(MiniSat_INCLUDE_DIR MiniSat_ZLIB_INCLUDE_DIR MiniSat_LIBRARY)

if(MiniSat_FOUND AND NOT TARGET MiniSat::MiniSat)
  add_library(MiniSat::MiniSat UNKNOWN IMPORTED)
  # Imported include directories are system directories: the library's
  # headers take no part in our warnings.
  set_target_properties(MiniSat::MiniSat PROPERTIES
    IMPORTED_LOCATION "${MiniSat_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${MiniSat_INCLUDE_DIR};${MiniSat_ZLIB_INCLUDE_DIR}")
endif()

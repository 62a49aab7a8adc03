// Basic value operations: comparators with the default structural order,
// formatters, options, pairs, triples, domains, callback iterators, lazy
// lists, numbered reference cells and bit vectors.
//
// Names that are C++ keywords or alternative tokens get a trailing
// underscore: Comparators::default_, Iterators::explicit_, BitVector::not_.
#pragma once

#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorbasedata_values.hpp"
#include "qorlib/src/data/qorbasedata_iterators.hpp"
#include "qorlib/src/data/qorbasedata_lazylist.hpp"
#include "qorlib/src/data/qorbasedata_cells.hpp"

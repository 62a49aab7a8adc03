// Persistent ordered sets and maps on height-balanced trees.
//
// AvlTree: the bare tree (balance tolerance 2: sibling heights differ by at
// most 2) with its rebuilding and walking operations; it never compares.
// TreeSet / TreeMap: a comparator together with a tree. Every operation
// returns a new value and leaves its arguments unchanged; unchanged subtrees
// are shared. The shapes that the operations build are part of their
// behaviour (the default order compares sets and maps by shape).
// SetFamily: sets stored under int ids with data, indexed by element, with
// the subsuming insertions. IntervalSet: sets over a discrete order kept as
// trees of maximal intervals, with their set algebra.
//
// Naming: `union` is a C++ keyword, so the set union is `union_`; the
// tree-level operations that take the comparator explicitly carry `_p`
// (`add_p` is the primed `add`).
#pragma once

#include "qorlib/src/data/qorset_avltree.hpp"
#include "qorlib/src/data/qorset_treeset.hpp"
#include "qorlib/src/data/qorset_treemap.hpp"
#include "qorlib/src/data/qorset_setfamily.hpp"
#include "qorlib/src/data/qorset_intervalset.hpp"

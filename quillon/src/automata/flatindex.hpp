#pragma once

#include <cstdint>

#include "qorlib/src/data/qorarena.hpp"

// Flat open-addressing tables over 64-bit keys, shared by the game builders:
// the foundation library's key map and its finaliser. Callers number nodes in
// insertion order, so the table's layout is never observable.
namespace Flatindex {

using Qorarena::empty_key;
using Qorarena::mix;
using flat_index = Qorarena::key_map;

} // namespace Flatindex

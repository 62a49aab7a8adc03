// Access to the private parts of games and node sets, and the small helpers
// that the sources of the Paritygame module share. Only those sources include it.
#pragma once

#include <charconv>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/paritygame.hpp"

namespace Paritygame {

using Qorexceptions::index_out_of_bounds;

// ---------------------------------------------------------------------------
// Internal access

struct game_access {
  // Every way to change a slot passes here: the slots are made if they are
  // still to be, and the flat form is dropped.
  static node_slot& slot(paritygame& g, node v) {
    if (g.lazy_) g.make_slots();
    if (g.flat_) g.flat_.reset();
    return g.slots_[static_cast<std::size_t>(v)];
  }
  static auto& slots(paritygame& g) {
    if (g.lazy_) g.make_slots();
    if (g.flat_) g.flat_.reset();
    return g.slots_;
  }
  // A game of n nodes given by its flat form; its slots come later.
  static void set_flat(paritygame& g, std::unique_ptr<flat_edges> f, int n) {
    g.flat_ = std::move(f);
    g.n_ = n;
    g.lazy_ = true;
  }
  // One more block of n ints for the game's edge sets; it lives as long as
  // the game.
  static int* add_block(paritygame& g, std::size_t n) {
    if (n == 0) return nullptr;
    if (n > static_cast<std::size_t>(-1) / sizeof(int)) throw std::bad_alloc();
    g.blocks_.reserve(g.blocks_.size() + 1);
    g.blocks_.emplace_back(static_cast<int*>(detail::big_allocate(n * sizeof(int))), paritygame::block_free{n});
    return g.blocks_.back().get();
  }
  static void borrow(intvec& v, int* p, int n, int cap) { v.borrow(p, n, cap); }
};

struct nodeset_access {
  static intvec& raw(nodeset& s) { return s.v_; }
  static const intvec& raw(const nodeset& s) { return s.v_; }
};

namespace {

template <class T>
using big_vector = std::vector<T, detail::big_allocator<T>>;

inline node_slot& mslot(paritygame& g, node v) { return game_access::slot(g, v); }
inline intvec& raw(nodeset& s) { return nodeset_access::raw(s); }

inline void check_members(const paritygame& g, const nodeset& s) {
  if (s.empty()) return;
  if (s[0] < 0 || s[s.size() - 1] >= g.size()) index_out_of_bounds();
}

// Removes from s every element for which drop(x) holds, in one pass.
template <class Drop>
void filter_out(nodeset& s, Drop&& drop) {
  intvec& v = raw(s);
  int k = 0;
  for (int i = 0; i < v.size(); ++i)
    if (!drop(v[i])) v[k++] = v[i];
  v.set_size(k);
  if (k == 0) v.reset();
}

inline void append_int(std::string& out, long long x) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, res.ptr);
}

inline int compare_int(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

} // namespace

} // namespace Paritygame

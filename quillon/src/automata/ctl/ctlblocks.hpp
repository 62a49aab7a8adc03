// What the CTL and CTL* games and automata share: the decomposed formula
// checked once and flattened for the hot paths, the interning table of
// path-quantified blocks (so that blocks are compared and hashed as numbers),
// small flat hash indexes, and the check of a transition system's successor
// numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/ctlstar/qorctlstarformula.hpp"
#include "quillon/src/automata/validitycore.hpp"

namespace Ctlblocks {

using Qorctlstarformula::block;
using Qorctlstarformula::decomposed_formula;

// Letters carry node numbers in 29 bits.
inline constexpr int max_nodes = 1 << 29;

enum class kind : std::uint8_t { tt, ff, literal, next, quant, branch, temporal };

// One node of the formula. literal: flag = positive, a = proposition,
// b = the node of the complementary literal or -1. next: a = child. quant:
// flag = is_e, a = child. branch: flag = is_or, a = left, b = right.
// temporal: flag = is_until, a = left, b = right, link = its X-link node.
struct flat_node {
  kind k = kind::tt;
  bool flag = false;
  int a = -1;
  int b = -1;
  int link = -1;
};

// The decomposed formula with every reference checked (a malformed table
// fails at construction with one line), and the texts of its subformulas,
// each computed once.
class formula_view {
public:
  explicit formula_view(std::shared_ptr<const decomposed_formula> d);

  const decomposed_formula& source() const { return *d_; }
  const std::shared_ptr<const decomposed_formula>& shared() const { return d_; }
  int size() const { return static_cast<int>(nodes_.size()); }
  int root() const { return d_->root; }
  // i must be a node number (checked by the caller or known from a table).
  const flat_node& node(int i) const { return nodes_[static_cast<std::size_t>(i)]; }
  // The same with the bounds check.
  const flat_node& at(int i, const char* where) const;
  // format_decomposed_formula of node i.
  const std::string& text(int i) const;
  // What simplification reads of node i: the constants, literals and
  // branches; path formulas are opaque.
  Validitycore::simplification_node simplification(int i) const {
    using shape = Validitycore::simplification_node::shape;
    const flat_node& n = node(i);
    switch (n.k) {
      case kind::tt: return {shape::constant, true, 0, 0};
      case kind::ff: return {shape::constant, false, 0, 0};
      case kind::literal: return {shape::literal, n.flag, n.a, n.b};
      case kind::branch: return {shape::branch, n.flag, n.a, n.b};
      default: return {};
    }
  }
  // The name of proposition p.
  const std::string& proposition_name(int p) const;

private:
  std::shared_ptr<const decomposed_formula> d_;
  std::vector<flat_node> nodes_;
  mutable std::vector<std::optional<std::string>> texts_;
};

// ---------------------------------------------------------------------------
// Blocks

// A view of a sorted list of node numbers inside a table. Tables move their
// storage while they grow: copy a view before interning anything new.
using Validitycore::span;

using Validitycore::compare_spans; // lexicographic, a proper prefix first
using Validitycore::contains;

// Blocks (universal flag, now list, next list), both lists ascending without
// repetitions, each given one number; equal blocks get the same number.
class block_table {
public:
  block_table();

  // The number of the block; the lists must be ascending without repetitions.
  int intern(bool universal, span now, span next);
  // Any block: its lists are sorted and made free of repetitions first.
  int intern(const block& b);
  int size() const { return static_cast<int>(recs_.size()); }

  bool universal(int id) const { return rec(id).universal; }
  span now(int id) const;
  span next(int id) const;
  bool empty(int id) const { return rec(id).nnow == 0 && rec(id).nnext == 0; }
  block get(int id) const;

  // Structural order of blocks: the flag (false first), then the now lists,
  // then the next lists, lexicographically.
  int compare(int a, int b) const;
  // The order of the blocks of a sequent: blocks without formulas first,
  // blocks with an empty now list last, then by now list, flag and next list.
  int compare_tableau(int a, int b) const;

  // add_to_block: the block (universal, now without skip, next) with the
  // nodes added, the child of a Next node to next, any other node to now.
  // skip is -1 for none.
  int add(const formula_view& f, int base, int skip, const int* nodes, int count);
  int add(const formula_view& f, int base, int skip, std::initializer_list<int> nodes) {
    return add(f, base, skip, nodes.begin(), static_cast<int>(nodes.size()));
  }
  // add_to_block of the empty block with the given flag.
  int fresh(const formula_view& f, bool universal, std::initializer_list<int> nodes);
  // The block of the next state: add_to_block of (flag, [], []) and the next list.
  int next_block(const formula_view& f, int id);

  // format_block: "A([" or "E([", the now formulas, the next formulas each
  // after an "X", separated by ", ", then "])".
  std::string format(const formula_view& f, int id) const;

private:
  struct record {
    std::size_t off;
    int nnow;
    int nnext;
    bool universal;
    std::uint64_t hash;
  };
  const record& rec(int id) const;
  std::vector<int> pool_;
  std::vector<record> recs_;
  std::vector<int> slots_;
  std::vector<int> now_, next_, scratch_;
};

// ---------------------------------------------------------------------------
// Flat hash indexes

std::uint64_t mix(std::uint64_t x);

// (64-bit key, 64-bit key) -> int; values are what the caller stores.
class pair_index {
public:
  pair_index() { rehash(16); }
  // The value of (a, b), or -1.
  int find(std::uint64_t a, std::uint64_t b) const;
  // Stores v for a pair not present (the caller found none).
  void insert(std::uint64_t a, std::uint64_t b, int v);
  std::size_t size() const { return count_; }

private:
  struct slot {
    std::uint64_t a, b;
    int v;
  };
  static std::uint64_t hash(std::uint64_t a, std::uint64_t b) { return mix(a * 0x9e3779b97f4a7c15ULL ^ mix(b)); }
  void rehash(std::size_t cap);
  std::vector<slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// ---------------------------------------------------------------------------
// Transition systems

// Fails with one line when the initial state or a successor of a defined
// state is not a defined state of the system: the games index the system by
// these numbers.
void check_system(const Qortransitionsys::explicit_ts& ts);

// Whether the formula at node i is a Next node (the index must be valid).
inline bool is_next(const formula_view& f, int i) { return f.node(i).k == kind::next; }

} // namespace Ctlblocks

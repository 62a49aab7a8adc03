// What the validity games over sequents have in common: sorted node lists,
// interned sequents, filing literals, simplification under the literals of a
// sequent, the flat formulas of the fixpoint logics (the modal mu-calculus,
// its labelled and its linear-time variant) and their game up to the modal
// step, the staged thread automata of a run, and the walk of a counter-model
// to the next modal step. Each logic keeps its own modal step, its positions
// as its callers see them, its numbering and its counter-models.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorautohelper.hpp"
#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/data/qorarena.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"

namespace Validitycore {

// A failure that names what the game has too many of; it throws.
using too_large_function = void (*)(const char*);

// ---------------------------------------------------------------------------
// Node lists

// A view of a list of node numbers held elsewhere.
struct span {
  const int* p = nullptr;
  int n = 0;
  const int* begin() const { return p; }
  const int* end() const { return p + n; }
  int operator[](int i) const { return p[i]; }
  std::vector<int> vec() const { return std::vector<int>(p, p + n); }
};

inline span span_of(const std::vector<int>& v) { return {v.data(), static_cast<int>(v.size())}; }

// Lexicographic, a proper prefix first.
inline int compare_spans(span a, span b) {
  const int k = std::min(a.n, b.n);
  for (int i = 0; i < k; ++i)
    if (a.p[i] != b.p[i]) return a.p[i] < b.p[i] ? -1 : 1;
  if (a.n == b.n) return 0;
  return a.n < b.n ? -1 : 1;
}
// Of an ascending list.
inline bool contains(span s, int x) { return std::binary_search(s.begin(), s.end(), x); }

// out := the ascending union of the ascending base and the extras (sorted
// here), without repetitions. Inline: every filing merges twice.
inline void merge(span base, std::vector<int>& extra, std::vector<int>& out) {
  std::sort(extra.begin(), extra.end());
  out.clear();
  out.reserve(static_cast<std::size_t>(base.n) + extra.size());
  std::set_union(base.begin(), base.end(), extra.begin(), extra.end(), std::back_inserter(out));
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Files new literals, each a pair (node, node of the opposite literal or -1),
// into the ascending literals: true as soon as one meets its opposite among
// the literals so far (the sequent is an axiom), which then stay unfinished.
inline bool file_literals(std::vector<int>& literals, const std::vector<std::pair<int, int>>& fresh) {
  for (const auto& [i, c] : fresh) {
    if (c >= 0 && std::binary_search(literals.begin(), literals.end(), c)) return true;
    auto it = std::lower_bound(literals.begin(), literals.end(), i);
    if (it == literals.end() || *it != i) literals.insert(it, i);
  }
  return false;
}

// The slots of an open-addressing index of count ids grown to twice their
// number (-1 empty), each id placed again by hash_of(id), probing linearly.
template <class Hash>
void grow_slots(std::vector<int>& slots, std::size_t count, Hash&& hash_of) {
  std::vector<int> fresh(slots.size() * 2, -1);
  const std::size_t mask = fresh.size() - 1;
  for (std::size_t id = 0; id < count; ++id) {
    std::size_t s = static_cast<std::size_t>(hash_of(id)) & mask;
    while (fresh[s] >= 0) s = (s + 1) & mask;
    fresh[s] = static_cast<int>(id);
  }
  slots = std::move(fresh);
}

// The id of the entry of hash h in an open-addressing index of count entries
// (-1 for an empty slot; hash_of(id) the hash of each): the index first grown
// when it would be more than three quarters full; then the first entry met
// from h on (probing linearly) for which same(id) holds, or else add(), which
// enters the new entry and gives its id, in the first empty slot met.
template <class HashOf, class Same, class Add>
int find_or_add(std::vector<int>& slots, std::size_t count, std::uint64_t h, HashOf&& hash_of, Same&& same, Add&& add) {
  if ((count + 1) * 4 > slots.size() * 3) grow_slots(slots, count, hash_of);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t s = static_cast<std::size_t>(h) & mask;; s = (s + 1) & mask) {
    const int id = slots[s];
    if (id < 0) {
      const int fresh = add();
      slots[s] = fresh;
      return fresh;
    }
    if (same(id)) return id;
  }
}

// ---------------------------------------------------------------------------
// Interned sequents

// Sequents (pending, modal, literals): equal ones get one id, in the order
// they are first met, so positions compare and hash as integers. The lists
// are kept in blocks that never move: the spans handed out stay valid while
// further sequents are interned. Ids are not checked: see valid.
class sequent_table {
public:
  explicit sequent_table(too_large_function too_large);

  int intern(span pending, span modal, span literals);
  span pending(int id) const {
    const rec& r = recs_[static_cast<std::size_t>(id)];
    return {r.p, r.np};
  }
  span modal(int id) const {
    const rec& r = recs_[static_cast<std::size_t>(id)];
    return {r.p + r.np, r.nm};
  }
  span literals(int id) const {
    const rec& r = recs_[static_cast<std::size_t>(id)];
    return {r.p + r.np + r.nm, r.nl};
  }
  // Structural order of (pending, modal, literals).
  int compare(int a, int b) const;
  bool valid(int id) const { return id >= 0 && static_cast<std::size_t>(id) < recs_.size(); }

private:
  struct rec {
    const int* p;
    int np, nm, nl;
    std::uint64_t hash;
  };
  too_large_function too_large_;
  std::vector<rec> recs_;
  std::vector<int> slots_;
  Qorarena::run_pool<int> pool_;
};

// A yes or no of each sequent id, computed once.
class sequent_flags {
public:
  template <class Compute>
  bool get(int id, Compute&& compute) {
    const auto u = static_cast<std::size_t>(id);
    if (u >= flags_.size()) flags_.resize(u + 1, -1);
    if (flags_[u] < 0) flags_[u] = compute() ? 1 : 0;
    return flags_[u] == 1;
  }

private:
  std::vector<std::int8_t> flags_; // -1 not yet known
};

// ---------------------------------------------------------------------------
// Simplification under literals

enum class simplified { True, False, Undecided };

// One disjunct false and the other undecided (neither true).
inline bool one_false(simplified sl, simplified sr) {
  using S = simplified;
  return (sl == S::False) != (sr == S::False) && sl != S::True && sr != S::True;
}

// What simplification reads of a formula node. constant: flag is its value;
// literal: b is the node of the opposite literal or -1; branch: flag is_or,
// a and b the children; opaque (variables, modal formulas, whatever a logic
// does not decompose here): undecided.
struct simplification_node {
  enum class shape : std::uint8_t { constant, literal, branch, opaque };
  shape s = shape::opaque;
  bool flag = false;
  int a = -1;
  int b = -1;
};

// The value of a node with the literals of a sequent (a disjunction) assumed
// false elsewhere: a present literal is false, its complement true; a
// disjunction or conjunction by the three-valued connective. By an explicit
// stack (formulas nest without bound), each shared node evaluated once per
// call. Nodes: size() and simplification(i) of every node i below size();
// the simplifier reads it in place.
template <class Nodes>
class simplifier {
public:
  explicit simplifier(const Nodes& f)
      : f_(&f), stamp_(static_cast<std::size_t>(f.size()), 0), value_(static_cast<std::size_t>(f.size()), 0) {}

  simplified run(span literals, int root) {
    using S = simplified;
    using shape = simplification_node::shape;
    if (++gen_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      gen_ = 1;
    }
    stack_.assign(1, root);
    while (!stack_.empty()) {
      const int i = stack_.back();
      const auto ui = static_cast<std::size_t>(i);
      if (stamp_[ui] == gen_) { // decided
        stack_.pop_back();
        continue;
      }
      const simplification_node n = f_->simplification(i);
      S v = S::Undecided;
      switch (n.s) {
        case shape::constant: v = n.flag ? S::True : S::False; break;
        case shape::literal:
          if (contains(literals, i)) v = S::False;
          else if (n.b >= 0 && contains(literals, n.b)) v = S::True;
          break;
        case shape::branch: {
          const auto l = static_cast<std::size_t>(n.a), r = static_cast<std::size_t>(n.b);
          if (stamp_[l] != gen_ || stamp_[r] != gen_) {
            // Children are proper subformulas: the stack holds at most two
            // entries per level.
            if (stack_.size() > 4 * stamp_.size() + 16) throw Qorexceptions::Failure("impossible");
            if (stamp_[r] != gen_) stack_.push_back(n.b);
            if (stamp_[l] != gen_) stack_.push_back(n.a);
            continue;
          }
          v = combine(n.flag, static_cast<S>(value_[l]), static_cast<S>(value_[r]));
          break;
        }
        case shape::opaque: break;
      }
      stamp_[ui] = gen_;
      value_[ui] = static_cast<std::uint8_t>(v);
      stack_.pop_back();
    }
    return static_cast<S>(value_[static_cast<std::size_t>(root)]);
  }

private:
  static simplified combine(bool is_or, simplified l, simplified r) {
    using S = simplified;
    if (is_or) {
      if (l == S::True) return S::True;
      if (l == S::False) return r;
      return r == S::True ? S::True : S::Undecided;
    }
    if (l == S::False) return S::False;
    if (l == S::True) return r;
    return r == S::False ? S::False : S::Undecided;
  }
  const Nodes* f_;
  std::vector<std::uint32_t> stamp_;
  std::vector<std::uint8_t> value_;
  std::vector<int> stack_;
  std::uint32_t gen_ = 0;
};

// The letters a move feeds the thread automaton, each of a node: F (unfold,
// split, the box of a modal step), D (drop), and the choice of the left or
// the right conjunct.
enum class letter : std::uint8_t { branch_left, branch_right, f, d };
struct fed_letter {
  letter l;
  int node;
};

// The moves of a disjunction (is_or) or conjunction at node i with children
// l and r whose values under the sequent's literals are sl and sr (both
// Undecided without literal propagation), in the game's order: each a call
// move(children, letters), which files the children after feeding the
// letters in order, or axiom(), the move to TT.
template <class Move, class Axiom>
void branch_moves(bool is_or, int i, int l, int r, simplified sl, simplified sr, Move&& move, Axiom&& axiom) {
  using S = simplified;
  if (is_or) {
    if (sl == S::False && sr == S::False) return move({}, {{letter::d, i}}); // dropped
    if (sl == S::True || sr == S::True) return axiom();
    if (one_false(sl, sr)) {
      const int kept = sl == S::False ? r : l, dropped = sl == S::False ? l : r;
      return move({kept}, {{letter::f, i}, {letter::d, dropped}});
    }
    return move({l, r}, {{letter::f, i}});
  }
  if (sl == S::False || sr == S::False) return move({}, {{letter::d, i}}); // dropped
  if (sl == S::True && sr == S::True) return axiom();
  if (sr == S::True) return move({l}, {{letter::branch_left, i}});
  if (sl == S::True) return move({r}, {{letter::branch_right, i}});
  move({l}, {{letter::branch_left, i}});
  move({r}, {{letter::branch_right, i}});
}

// ---------------------------------------------------------------------------
// The fixpoint logics' formulas in flat form

enum class node_kind : std::uint8_t { Bool, Var, Branch, Modal, Next, Prop };

// Bool: flag = value. Var: a = variable. Branch: flag = is_or, a = left,
// b = right. Modal: flag = is_diamond, a = child, label (0 where the logic
// has no labels). Next: a = child. Prop: flag = positive, a = proposition,
// b = the node of the opposite literal or -1.
struct flat_node {
  node_kind kind = node_kind::Bool;
  bool flag = false;
  int a = 0;
  int b = 0;
  int label = 0;
};

struct flat_variable {
  bool is_nu = false;
  bool guarded = false;
  int body = 0;
};

// A decomposed formula checked once, so that the games index directly.
// linear: the logic's modal step is the step in time (Next nodes), else one
// over Modal nodes. failure: the prefix of the game's internal failure texts
// ("...: Failure 1!").
struct flat_formula {
  int root = 0;
  std::vector<flat_node> nodes;
  std::vector<flat_variable> variables;
  std::vector<std::string> proposition_names;
  std::vector<std::string> label_names;
  std::function<std::string(int)> node_text;
  bool linear = false;
  std::string failure;

  int size() const { return static_cast<int>(nodes.size()); }
  const flat_node& node(int i) const { return nodes[static_cast<std::size_t>(i)]; }
  const flat_variable& variable(int v) const { return variables[static_cast<std::size_t>(v)]; }
  simplification_node simplification(int i) const {
    using shape = simplification_node::shape;
    const flat_node& n = node(i);
    switch (n.kind) {
      case node_kind::Bool: return {shape::constant, n.flag, 0, 0};
      case node_kind::Branch: return {shape::branch, n.flag, n.a, n.b};
      case node_kind::Prop: return {shape::literal, n.flag, n.a, n.b};
      default: return {};
    }
  }
};

// The flat form of a sorted decomposed fixpoint formula of at most max_nodes
// nodes; a reference outside its tables fails with an InvalidArgument that
// starts with name. Bool, Var, Branch and Prop are the logic's node kinds of
// those names; every other kind is the logic's own: modal(node, bad, node_ok)
// gives its flat node (bad(what) fails, node_ok(i) checks a node number).
// Labels, node texts, linear and failure are left to the logic.
template <class Bool, class Var, class Branch, class Prop, class Decomposed, class Modal>
std::shared_ptr<flat_formula> flatten(const Decomposed& d, std::int64_t max_nodes, const std::string& name,
                                      Modal&& modal) {
  const std::size_t n = d.nodes.size();
  if (n == 0 || n > static_cast<std::size_t>(max_nodes))
    throw Qorexceptions::InvalidArgument(name + ": formula of " + std::to_string(n) + " nodes");
  auto node_ok = [n](int i) { return i >= 0 && static_cast<std::size_t>(i) < n; };
  auto bad = [&name](const std::string& what) {
    throw Qorexceptions::InvalidArgument(name + ": malformed decomposed formula (" + what + ")");
  };
  auto f = std::make_shared<flat_formula>();
  if (!node_ok(d.root)) bad("root");
  f->root = d.root;
  for (const auto& v : d.variables) {
    if (!node_ok(v.body)) bad("variable body");
    f->variables.push_back({v.is_nu, v.guarded, v.body});
  }
  for (const auto& p : d.propositions) f->proposition_names.push_back(p.name);
  f->nodes.reserve(n);
  for (const auto& node : d.nodes) {
    flat_node x;
    if (const auto* b = std::get_if<Bool>(&node)) {
      x = {node_kind::Bool, b->b, 0, 0, 0};
    } else if (const auto* v = std::get_if<Var>(&node)) {
      if (v->v < 0 || static_cast<std::size_t>(v->v) >= d.variables.size()) bad("variable");
      x = {node_kind::Var, false, v->v, 0, 0};
    } else if (const auto* br = std::get_if<Branch>(&node)) {
      if (!node_ok(br->left) || !node_ok(br->right)) bad("branch");
      x = {node_kind::Branch, br->is_or, br->left, br->right, 0};
    } else if (const auto* p = std::get_if<Prop>(&node)) {
      if (p->p < 0 || static_cast<std::size_t>(p->p) >= d.propositions.size()) bad("proposition");
      const auto& e = d.propositions[static_cast<std::size_t>(p->p)];
      const int opposite = p->positive ? e.negative : e.positive;
      if (opposite != -1 && !node_ok(opposite)) bad("proposition entry");
      x = {node_kind::Prop, p->positive, p->p, opposite, 0};
    } else {
      x = modal(node, bad, node_ok);
    }
    f->nodes.push_back(x);
  }
  return f;
}

// ---------------------------------------------------------------------------
// The game of the fixpoint logics

// A sequent as its callers see it: a disjunction of formulas as node
// numbers, pending (the formulas still to be processed, as the logic keeps
// them), modal (the modal nodes waiting for the next step) and literals
// (Prop nodes), each strictly ascending in the game's own sequents.
template <class Pending>
struct sequent_of {
  std::vector<Pending> pending;
  std::vector<int> modal;
  std::vector<int> literals;
  auto fields() const { return std::tie(pending, modal, literals); }
  bool operator==(const sequent_of&) const = default;
};
// Of the fixpoint logics: pending Var and Branch nodes.
using validity_sequent = sequent_of<int>;

// TT: the sequent holds. NT: nothing is left that could make it hold; its
// literals stay for the counter-model. Tuple: a sequent with an automaton
// state.
enum class position_kind : std::uint8_t { TT, NT, Tuple };

// A position as a handle into its game's table of sequents. TT has sequent 0
// and state 0, NT the sequent ([], [], literals) and state 0.
struct position {
  position_kind kind = position_kind::TT;
  int sequent = 0;
  int q = 0;
  auto fields() const { return std::tie(kind, sequent, q); }
  bool operator==(const position&) const = default;
};

// A position as one integer, and back; equal keys for equal positions.
inline std::uint64_t position_key(const position& x) {
  return static_cast<std::uint64_t>(x.kind) << 62 |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(x.sequent)) << 31 | static_cast<std::uint32_t>(x.q);
}
inline position position_of_key(std::uint64_t key) {
  return {static_cast<position_kind>(key >> 62), static_cast<int>((key >> 31) & 0x7fffffff),
          static_cast<int>(key & 0x7fffffff)};
}

// The label of a position: "TT"; "NT (" or "Tuple (", then the texts of the
// nodes of the lists as one list, and for a Tuple ", " and state() (the
// automaton state's text), then ")".
template <class Text, class State>
std::string position_text(position_kind kind, std::initializer_list<span> lists, Text&& text, State&& state) {
  if (kind == position_kind::TT) return "TT";
  std::string out = kind == position_kind::NT ? "NT ([" : "Tuple ([";
  bool first = true;
  for (const span s : lists)
    for (const int n : s) {
      if (!first) out += ", ";
      first = false;
      out += text(n);
    }
  out += ']';
  if (kind == position_kind::Tuple) {
    out += ", ";
    out += state();
  }
  out += ')';
  return out;
}

// The letter codes of the thread automata of the fixpoint logics.
constexpr std::int64_t code_branch_left = 0, code_branch_right = 1, code_f = 2, code_d = 3; // as letter
inline std::int64_t code(int node, std::int64_t kind) { return 4 * static_cast<std::int64_t>(node) + kind; }

// The game over sequents and states of a deterministic automaton: the
// positions, filing, the steps of pending formulas (unfolding a variable,
// splitting a disjunction, choosing a conjunct, each with literal propagation
// under litpro), owners, priorities, labels and the position order. The modal
// step is the logic's: Logic::modal_step(modal, literals, state, out) with
// the filing of this class. The automaton steps states by letter codes:
// initial(), step(q, code), priority(q), text(q), compare(a, b) of states.
// Positions are those of this game's table, unchecked.
template <class Logic, class Automaton>
class fixpoint_game {
public:
  fixpoint_game(std::shared_ptr<const flat_formula> formula, Automaton automaton, bool litpro, bool unguarded,
                too_large_function too_large)
      : f_(std::move(formula)),
        a_(std::move(automaton)),
        simp_(*f_),
        litpro_(litpro),
        unguarded_(unguarded),
        seqs_(too_large) {
    texts_.resize(f_->nodes.size());
  }
  fixpoint_game(const fixpoint_game&) = delete;
  fixpoint_game& operator=(const fixpoint_game&) = delete;

  position initial() {
    const int root = f_->root;
    return finish({}, {}, {}, {&root, 1}, a_.initial());
  }

  // True for player 0: TT, NT and the modal step belong to the prover; a
  // pending formula to the refuter, except that with unguarded the prover
  // owns a least fixpoint variable (and may drop it).
  bool player(const position& x) const {
    if (x.kind != position_kind::Tuple) return true;
    const span p = seqs_.pending(x.sequent);
    if (p.n == 0) return true;
    if (!unguarded_) return false;
    const flat_node& h = f_->node(p.p[0]);
    return h.kind == node_kind::Var && !f_->variable(h.a).is_nu;
  }

  // A position whose move drops one false disjunct feeds the automaton two
  // letters, F(i) and then D of that disjunct. The move is its only
  // successor, so it carries the larger priority of its own state and the
  // state between the two letters: on every play the highest priority seen
  // infinitely often is then that of the automaton's whole run.
  std::int64_t omega(const position& x) {
    if (x.kind == position_kind::TT) return 0;
    if (x.kind == position_kind::NT) return 1;
    const std::int64_t p = a_.priority(x.q);
    if (!litpro_ || !drops_one_disjunct(x.sequent)) return p;
    return std::max(p, a_.priority(a_.step(x.q, code(seqs_.pending(x.sequent).p[0], code_f))));
  }

  // The successors in the game's order.
  void successors(const position& x, std::vector<position>& out) {
    out.clear();
    if (x.kind != position_kind::Tuple) {
      out.push_back(x);
      return;
    }
    // The table's lists never move, so these stay valid while new sequents
    // are interned.
    const span P = seqs_.pending(x.sequent), M = seqs_.modal(x.sequent), L = seqs_.literals(x.sequent);
    const int q = x.q;
    if (P.n == 0) {
      if (M.n == 0) failure(2);
      static_cast<Logic*>(this)->modal_step(M, L, q, out);
      return;
    }
    const int i = P.p[0];
    const span rest{P.p + 1, P.n - 1};
    const flat_node& h = f_->node(i);
    auto file = [&](std::initializer_list<int> nodes, int q2) {
      out.push_back(finish(rest, M, L, {nodes.begin(), static_cast<int>(nodes.size())}, q2));
    };
    if (h.kind == node_kind::Var) {
      const flat_variable& v = f_->variable(h.a);
      file({v.body}, a_.step(q, code(i, code_f)));
      if (unguarded_ && !v.is_nu && !v.guarded) file({}, a_.step(q, code(i, code_d)));
      return;
    }
    if (h.kind != node_kind::Branch) failure(1);
    simplified sl = simplified::Undecided, sr = simplified::Undecided;
    if (litpro_) {
      sl = simp_.run(L, h.a);
      sr = simp_.run(L, h.b);
    }
    branch_moves(
        h.flag, i, h.a, h.b, sl, sr,
        [&](std::initializer_list<int> nodes, std::initializer_list<fed_letter> letters) {
          int q2 = q;
          for (const fed_letter& x : letters) q2 = a_.step(q2, code(x.node, static_cast<std::int64_t>(x.l)));
          out.push_back(finish(rest, M, L, {nodes.begin(), static_cast<int>(nodes.size())}, q2));
        },
        [&] { out.push_back({}); });
  }

  // Structural order: TT, then NT by literals, then Tuple by sequent (lists
  // lexicographically, a proper prefix first) and then automaton state.
  int compare(const position& a, const position& b) const {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.kind == position_kind::TT) return 0;
    if (int c = seqs_.compare(a.sequent, b.sequent)) return c;
    if (a.kind == position_kind::NT || a.q == b.q) return 0;
    return a_.compare(a.q, b.q);
  }

  // position_text of the pending, modal and literal nodes.
  std::string format(const position& x) {
    if (x.kind == position_kind::TT) return "TT";
    return position_text(
        x.kind, {seqs_.pending(x.sequent), seqs_.modal(x.sequent), seqs_.literals(x.sequent)},
        [this](int n) -> const std::string& { return text(n); }, [this, &x] { return a_.text(x.q); });
  }

  // The text of a node, made once.
  const std::string& text(int node) {
    auto& t = texts_[static_cast<std::size_t>(node)];
    if (!t) t = f_->node_text(node);
    return *t;
  }

  simplified simplify(span literals, int node) { return simp_.run(literals, node); }

  // Files the fresh nodes into (P, M, L) with automaton state q.
  position finish(span P, span M, span L, span fresh, int q) {
    newp_.clear();
    newm_.clear();
    pairs_.clear();
    lits_.assign(L.begin(), L.end());
    bool tt = false;
    for (const int n : fresh) {
      const flat_node& x = f_->node(n);
      switch (x.kind) {
        case node_kind::Bool: tt = tt || x.flag; break;
        case node_kind::Var:
        case node_kind::Branch: newp_.push_back(n); break;
        case node_kind::Modal:
        case node_kind::Next: newm_.push_back(n); break;
        case node_kind::Prop: pairs_.emplace_back(n, x.b); break;
      }
    }
    if (tt || file_literals(lits_, pairs_)) return {};
    merge(P, newp_, pend_);
    merge(M, newm_, mod_);
    const span ls = span_of(lits_);
    if (pend_.empty() && mod_.empty()) return nt(ls);
    return {position_kind::Tuple, seqs_.intern(span_of(pend_), span_of(mod_), ls), q};
  }
  position nt(span literals) { return {position_kind::NT, seqs_.intern({}, {}, literals), 0}; }

  [[noreturn]] void failure(int k) const {
    throw Qorexceptions::Failure(f_->failure + ": Failure " + std::to_string(k) + "!");
  }

  const flat_formula& formula() const { return *f_; }
  const std::shared_ptr<const flat_formula>& shared_formula() const { return f_; }
  sequent_table& sequents() { return seqs_; }
  const sequent_table& sequents() const { return seqs_; }
  Automaton& automaton() { return a_; }
  const Automaton& automaton() const { return a_; }

private:
  // Whether the sequent's move (under litpro) drops one false disjunct,
  // remembered by sequent.
  bool drops_one_disjunct(int seq) {
    return one_false_.get(seq, [&] {
      const span P = seqs_.pending(seq);
      if (P.n == 0) return false;
      const flat_node& h = f_->node(P.p[0]);
      if (h.kind != node_kind::Branch || !h.flag) return false;
      const span L = seqs_.literals(seq);
      return one_false(simp_.run(L, h.a), simp_.run(L, h.b));
    });
  }

  std::shared_ptr<const flat_formula> f_;
  Automaton a_;
  simplifier<flat_formula> simp_;
  bool litpro_;
  bool unguarded_;
  sequent_table seqs_;
  sequent_flags one_false_; // by sequent
  std::vector<std::optional<std::string>> texts_;
  // Scratch buffers of one step.
  std::vector<int> newp_, newm_, lits_, pend_, mod_;
  std::vector<std::pair<int, int>> pairs_;
};

// ---------------------------------------------------------------------------
// The automata of one run

using timer_list = Decisionharness::timer_list;

// A new stopped timer entered under the name at the front of the list.
std::shared_ptr<Qortiming::timer> new_timing(timer_list& timers, const std::string& name);

// The automata of one run and their statistics counters.
template <class Letter>
struct thread_automata {
  Qorautomata::DPA<Qorautohelper::number, Letter> dpa; // numbered, transitions and priorities memoised
  std::function<std::int64_t()> nba_states;
  std::function<std::int64_t()> nba_transitions;
  std::function<std::int64_t()> dpa_states;
  std::function<std::int64_t()> dpa_transitions;
  // The automaton behind dpa, which the game steps directly.
  std::shared_ptr<Qorautotransform::NBAToDPA::numbered<Letter>> determinised;
};

// The thread automaton with its states numbered, determinised by history
// trees with the state bound, the result numbered and its transitions,
// priorities and the thread automaton's transitions and acceptance memoised
// (NBAToDPA.numbered). Nothing is computed yet. With timers the four stages
// are timed under "nba_timing", "nba_cached_timing", "dpa_timing" and
// "dpa_cached_timing". letter_code: a letter as a code below 2^32.
template <class State, class Letter>
thread_automata<Letter> make_thread_automata(Qorautomata::NBA<State, Letter> nba, std::int64_t bound,
                                             timer_list* timers, std::int64_t (*letter_code)(const Letter&)) {
  namespace H = Qorautohelper;
  using determinisation = Qorautotransform::NBAToDPA::numbered<Letter>;
  if (timers) nba = H::NMATiming::full_timing(nba, new_timing(*timers, "nba_timing"));
  auto numbered = H::NMANumbering::make2(nba);
  Qorautomata::NBA<H::number, Letter> cached = H::NMANumbering::automaton2(numbered);
  // The determinisation asks the numbered thread automaton once per (state,
  // letter) and keeps the answers itself.
  if (timers) cached = H::NMATiming::full_timing(cached, new_timing(*timers, "nba_cached_timing"));
  std::shared_ptr<Qortiming::timer> raw, memo;
  if (timers) {
    raw = new_timing(*timers, "dpa_timing");
    memo = new_timing(*timers, "dpa_cached_timing");
  }
  auto dpa = std::make_shared<determinisation>(
      cached, bound,
      [letter_code](const Letter& l) {
        const std::int64_t c = letter_code(l);
        if (c < 0 || c > UINT32_MAX) throw Qorexceptions::InvalidArgument("Validity game: letter code out of range");
        return static_cast<std::uint64_t>(c);
      },
      raw, memo);
  return thread_automata<Letter>{determinisation::automaton(dpa),
                                 [numbered] { return H::NMANumbering::state_size2(numbered); },
                                 [dpa] { return dpa->source_transitions(); },
                                 [dpa] { return dpa->size(); },
                                 [dpa] { return dpa->transitions(); },
                                 dpa};
}

// The statistics action: with stats_on the counts nba_states,
// nba_transitions, dpa_states, dpa_transitions and game_states and the
// timers on the progress channel; then "Game has ..." on the main channel.
template <class Letter>
std::function<void()> show_stats(bool stats_on, const Decisionprocedures::channel_triple& channels,
                                 const thread_automata<Letter>& automata, std::shared_ptr<const std::int64_t> count,
                                 std::shared_ptr<const timer_list> timers) {
  return Decisionharness::show_stats(stats_on, channels, {"nba", "NBA", automata.nba_states, automata.nba_transitions},
                                     {"dpa", "DPA", automata.dpa_states, automata.dpa_transitions}, std::move(count),
                                     std::move(timers));
}

// The front of a fixpoint logic's validity procedure: the title on the main
// channel, the guarded transform phase (woguarded from the options), then
// between(formula) (a logic's own detail lines), the decomposition sorted by
// the options' order (by depth, else compare) with its cardinality. Gives the
// sorted decomposition and whether the formula stays unguarded.
template <class Formula, class Decomposed, class Node, class Between>
std::pair<std::shared_ptr<const Decomposed>, bool> fixpoint_front(
    const Decisionprocedures::channel_triple& ch, const char* title,
    const Decisionharness::fixpoint_logic<Formula, Decomposed>& logic, const Decisionprocedures::meta_formula& meta,
    const Decisionharness::options& o,
    Decomposed (*sort)(const Decomposed&, const Decisionharness::node_order_builder<Decomposed, Node>&),
    std::int64_t (*depth)(const Decomposed&, const Node&), int (*compare)(const Node&, const Node&),
    std::int64_t (*cardinality)(const Decomposed&), Between&& between) {
  namespace H = Decisionharness;
  Qormessage::send_message(ch.main, [title] { return std::string(title); });
  const auto [f, unguarded] = H::guarded_phase(ch, logic, meta, o.woguarded);
  between(f);
  auto sorted = H::sorted_decompose_phase(
      ch, f, logic, sort, H::node_order(o.sort_direction(), depth, H::fixed_order<Decomposed, Node>(compare)),
      cardinality);
  return {std::move(sorted), unguarded};
}

// ---------------------------------------------------------------------------
// Counter-models of the fixpoint logics

// Whether every formula of the sequent is false at a state without
// successors whose true propositions are those with a negative literal among
// the literals. At one such state a box holds, a diamond fails, a least
// fixpoint is its body with the variable false and a greatest one its body
// with the variable true. Unknown (none) beyond a step budget.
std::optional<bool> falsified_at_dead_end(const flat_formula& f, span pending, span modal, span literals);

// The propositions whose negative literal is among the literals (a literal
// that must be false is a negated proposition, so the proposition is made
// true), in the literals' order. A node outside the formula fails with an
// InvalidArgument that starts with name.
std::vector<int> true_propositions(const flat_formula& f, const std::vector<int>& literals, const std::string& name);

// What the walk to a counter-model's next state reads of the numbered game.
struct state_walk {
  Qorgames::initpg<int> game;
  Decisionprocedures::strategy_lookup strategy;
  // The node's position is final (TT, NT or a modal step).
  std::function<bool(int)> final;
  // Of a player 0 node (an unguarded least fixpoint variable) and its
  // successors: the one that unfolds the variable and the one that drops it
  // (-1 if none).
  std::function<std::pair<int, int>(int, const std::vector<int>&)> unfold_and_drop;
  // falsified_at_dead_end of the node's sequent.
  std::function<std::optional<bool>(int)> falsified;
};

// The node that becomes the counter-model's state for start. Player 1's
// positions follow the strategy; player 0's (unguarded least fixpoint
// variables) unfold the first time and drop the variable once the walk has
// come round to them. A walk that comes round again keeps following both,
// until a position recurs with no choice of player 0 made anew since its last
// visit: that node becomes a state without successors if such a state
// falsifies it, and otherwise the extraction fails with one line.
int walk_to_state(const state_walk& w, int start);

} // namespace Validitycore

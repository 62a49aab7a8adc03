#include "quillon/src/automata/mmc/mmcvaliditygame.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <optional>

#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/src/data/qorcache.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/flatindex.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"

namespace Mmcvaliditygame {

namespace {

namespace Dn = Qormmcformula::Decomposed;
namespace V = Validitycore;
using Qormessage::send_message;
using V::flat_formula;
using V::flat_node;
using V::node_kind;
using V::position_kind;
using V::span;

[[noreturn]] void too_large(const char* what) {
  throw Qorexceptions::Failure(std::string("Mmcvaliditygame: the game has too many ") + what + ".");
}

// Flat hash tables over 64-bit keys. No key built here has its two top bits
// set, so none is the empty key.
using Flatindex::flat_index;

// TT; NT with its literals as sequent ([], [], L); Tuple (sequent, state).
using upos = V::position;

// The formula's tables checked once, so that the hot paths index directly.
std::shared_ptr<const flat_formula> flatten(const std::shared_ptr<const decomposed_formula>& d) {
  if (!d) throw Qorexceptions::InvalidArgument("Mmcvaliditygame: no formula");
  auto f = V::flatten<Dn::Bool, Dn::Var, Dn::Branch, Dn::Prop>(
      *d, Mmcthreadnba::max_letter_node, "Mmcvaliditygame",
      [](const decomposed_node& node, const auto& bad, const auto& node_ok) {
        const auto& m = std::get<Dn::Modal>(node);
        if (!node_ok(m.child)) bad("modal");
        return flat_node{node_kind::Modal, m.is_diamond, m.child, 0, 0};
      });
  f->node_text = [d](int i) { return Qormmcformula::format_decomposed_formula(*d, i); };
  f->failure = "Mmcvaliditygame.delta";
  return f;
}

using determinised_dpa = Qorautotransform::NBAToDPA::numbered<thread_letter>;

// The deterministic automaton as the game steps it, with the priorities of
// state numbers of an automaton record kept in a flat table in front.
class dpa_front
    : public Decisionharness::stepped_automaton<thread_dpa, determinised_dpa, thread_letter, Mmcthreadnba::letter_of_code> {
public:
  using determinised = determinised_dpa;
  dpa_front(thread_dpa dpa, std::shared_ptr<determinised> direct)
      : stepped_automaton(std::move(dpa), std::move(direct), too_large) {}

  std::int64_t priority(int q) {
    if (direct()) return checked_priority(direct()->priority(q));
    const auto uq = static_cast<std::size_t>(q);
    if (uq >= priorities_.size()) priorities_.resize(uq + 1, -1);
    if (priorities_[uq] < 0) priorities_[uq] = checked_priority(automaton().accept(q));
    return priorities_[uq];
  }

private:
  static std::int64_t checked_priority(std::int64_t p) {
    if (p < 0) throw Qorexceptions::Failure("Mmcvaliditygame: negative automaton priority");
    return p;
  }
  std::vector<std::int64_t> priorities_;
};

// The validity game over interned positions: the fixpoint logics' game with
// the modal step of the modal mu-calculus.
class core : public V::fixpoint_game<core, dpa_front> {
public:
  core(std::shared_ptr<const decomposed_formula> formula, thread_dpa dpa, bool litpro, bool unguarded,
       std::shared_ptr<dpa_front::determinised> direct = nullptr)
      : fixpoint_game(flatten(formula), dpa_front(std::move(dpa), std::move(direct)), litpro, unguarded, too_large) {
    key_width_ = static_cast<int>(std::bit_width(formula_nodes()));
  }

  // The modal step: one successor per box, the largest node first, each a
  // fresh sequent of the box's body and the bodies of all diamonds
  // (descending); without a box the sequent is lost.
  void modal_step(span M, span L, int q, std::vector<upos>& out) {
    boxes_.clear();
    diamonds_.clear();
    for (int k = M.n - 1; k >= 0; --k) {  // descending node order
      const flat_node& m = formula().node(M.p[k]);
      if (m.kind != node_kind::Modal) failure(3);
      if (m.flag) diamonds_.push_back(m.a);
      else boxes_.push_back(M.p[k]);
    }
    if (boxes_.empty()) {
      out.push_back(nt(L));
      return;
    }
    for (const int j : boxes_) {
      filing_.clear();
      filing_.push_back(formula().node(j).a);
      filing_.insert(filing_.end(), diamonds_.begin(), diamonds_.end());
      const int q2 = automaton().step(q, V::code(j, V::code_f));
      out.push_back(finish({}, {}, {}, V::span_of(filing_), q2));
    }
  }

  // A key that follows compare: key(a) < key(b) implies a before b, so
  // only equal keys need compare. The kind, then the first symbols of
  // pending, modal and literals in one sequence, each list closed by a 0 and
  // each node n written as n + 1 (a list before any longer one it begins).
  std::uint64_t order_key(const upos& x) const {
    std::uint64_t key = static_cast<std::uint64_t>(x.kind) << 62;
    if (x.kind == position_kind::TT) return key;
    int shift = 62;
    const V::sequent_table& seqs = sequents();
    for (const span s : {seqs.pending(x.sequent), seqs.modal(x.sequent), seqs.literals(x.sequent)}) {
      for (int k = 0; k <= s.n; ++k) {
        if (shift < key_width_) return key;
        shift -= key_width_;
        if (k < s.n) key |= static_cast<std::uint64_t>(s.p[k] + 1) << shift;
      }
    }
    return key;
  }

  // Conversions to and from the public positions.
  validity_position to_position(const upos& x) const {
    const V::sequent_table& seqs = sequents();
    if (x.kind == position_kind::TT) return TT{};
    if (x.kind == position_kind::NT) return NT{seqs.literals(x.sequent).vec()};
    return Tuple{{seqs.pending(x.sequent).vec(), seqs.modal(x.sequent).vec(), seqs.literals(x.sequent).vec()}, x.q};
  }
  upos of_position(const validity_position& p) {
    if (std::holds_alternative<TT>(p)) return upos{};
    if (const auto* n = std::get_if<NT>(&p)) return nt(V::span_of(n->literals));
    const Tuple& t = std::get<Tuple>(p);
    if (t.q < 0 || t.q > INT_MAX) throw Qorexceptions::InvalidArgument("Mmcvaliditygame: automaton state out of range");
    return upos{
        position_kind::Tuple,
        sequents().intern(V::span_of(t.sequent.pending), V::span_of(t.sequent.modal), V::span_of(t.sequent.literals)),
        static_cast<int>(t.q)};
  }

private:
  std::size_t formula_nodes() const { return formula().nodes.size(); }

  int key_width_;  // bits of one symbol of order_key: nodes + 1 and the 0 fit
  // Scratch buffers of the modal step.
  std::vector<int> boxes_, diamonds_, filing_;
};

// ---------------------------------------------------------------------------
// The numbered game: the core's positions interned once, compacted by player
// 1 or escaped, numbered in first-visit order, with their priorities, owners
// and successors in a game table that the explorer reads in place. The same
// results as numbering the compacted (or escaped) game with the generic
// wrappers, without ordered maps over structured positions.

class numbered_game {
public:
  numbered_game(const numbered_game&) = delete;  // the compaction holds this game's address
  numbered_game(std::shared_ptr<core> c, bool comp, std::function<void(int)> on_new, Qortiming::timer* game_timer)
      : c_(std::move(c)), comp_(comp), on_new_(std::move(on_new)), game_timer_(game_timer) {
    if (comp_) number(uid(c_->initial()), 0);
    else number_plain(c_->initial());
  }

  int size() const { return table_->size(); }
  const std::shared_ptr<Qorgames::game_table>& table() const { return table_; }

  void expand(int i) {
    check(i);
    if (!table_->expanded(i)) expand_new(i);
  }
  std::span<const int> successors(int i) {
    expand(i);
    return table_->successors(i);
  }
  std::int64_t priority(int i) const {
    check(i);
    return table_->priority(i);
  }
  bool player(int i) const {
    check(i);
    return table_->owner(i) == 0;
  }
  std::string format(int i) {
    check(i);
    std::string s = c_->format(position_of(i));
    if (comp_) s += " " + std::to_string(table_->priority(i));
    return s;
  }
  compact_validity_position position(int i) const {
    check(i);
    return {c_->to_position(position_of(i)), comp_ ? table_->priority(i) : 0};
  }
  int number_of(const compact_validity_position& p) {
    if (p.second < 0) throw Qorexceptions::InvalidArgument("Mmcvaliditygame: negative priority");
    const upos x = c_->of_position(p.first);
    return comp_ ? number(uid(x), p.second) : number_plain(x);
  }

private:
  void check(int i) const {
    if (i < 0 || i >= size()) Qorgames::detail::unknown_number();
  }
  upos position_of(int i) const {
    const auto ui = static_cast<std::size_t>(i);
    return comp_ ? u_[static_cast<std::size_t>(node_uid_[ui])] : V::position_of_key(node_key_[ui]);
  }

  // Without compaction a node is a position of the core.
  int number_plain(const upos& x) {
    bool fresh;
    const int n = node_index_.insert(V::position_key(x), size(), fresh);
    if (fresh) {
      const bool pl = c_->player(x);
      const std::int64_t pr = c_->omega(x);
      table_->add_node(pr, pl ? 0 : 1);
      node_key_.push_back(V::position_key(x));
      if (on_new_) on_new_(n);
    }
    return n;
  }

  // With compaction: positions of the core (with their owner, priority and
  // successors in the core's order) and nodes as pairs of a position and a
  // priority.
  int uid(const upos& x) {
    bool fresh;
    const int id = u_index_.insert(V::position_key(x), static_cast<int>(u_.size()), fresh);
    if (fresh) {
      if (u_.size() >= static_cast<std::size_t>(INT_MAX)) too_large("positions");
      u_.push_back(x);
      u_key_.push_back(c_->order_key(x));
      u_owner_.push_back(c_->player(x));
      u_prio_.push_back(c_->omega(x));
      u_succ_.push_back(nullptr);
      u_succ_len_.push_back(-1);
    }
    return id;
  }

  // The core's successors of a position, computed once.
  std::span<const int> usucc(int u) {
    const auto uu = static_cast<std::size_t>(u);
    if (u_succ_len_[uu] < 0) {
      c_->successors(u_[uu], scratch_);
      ids_.clear();
      for (const upos& t : scratch_) ids_.push_back(uid(t));
      u_succ_[uu] = u_pool_.copy(ids_.data(), ids_.size());
      u_succ_len_[uu] = static_cast<int>(ids_.size());
    }
    return {u_succ_[uu], static_cast<std::size_t>(u_succ_len_[uu])};
  }

  // Priorities as small indices, so that a (position, priority) pair packs
  // into one key.
  std::uint64_t pair_key(int u, std::int64_t p) {
    int idx;
    if (p >= 0 && p < static_cast<std::int64_t>(small_prio_.size()) && small_prio_[static_cast<std::size_t>(p)] >= 0) {
      idx = small_prio_[static_cast<std::size_t>(p)];
    } else {
      bool fresh;
      idx = prio_index_.insert(static_cast<std::uint64_t>(p), static_cast<int>(prio_count_), fresh);
      if (fresh) ++prio_count_;
      if (p >= 0 && p < 1024) {
        if (small_prio_.size() <= static_cast<std::size_t>(p)) small_prio_.resize(static_cast<std::size_t>(p) + 1, -1);
        small_prio_[static_cast<std::size_t>(p)] = idx;
      }
    }
    return (static_cast<std::uint64_t>(u) << 32) | static_cast<std::uint32_t>(idx);
  }

  int number(int u, std::int64_t p) {
    bool fresh;
    const int n = node_index_.insert(pair_key(u, p), size(), fresh);
    if (fresh) {
      table_->add_node(p, u_owner_[static_cast<std::size_t>(u)] ? 0 : 1);
      node_uid_.push_back(u);
      if (on_new_) on_new_(n);
    }
    return n;
  }

  void expand_new(int i) {
    if (game_timer_) Qortiming::start(*game_timer_);
    const auto ui = static_cast<std::size_t>(i);
    nums_.clear();
    if (!comp_) {
      c_->successors(V::position_of_key(node_key_[ui]), scratch_);
      for (const upos& t : scratch_) node_index_.prefetch(V::position_key(t)); // loaded at once
      for (const upos& t : scratch_) nums_.push_back(number_plain(t));
    } else {
      const int u = node_uid_[ui];
      if (chains_.plain(u)) {
        // Player 0's positions, and player 1's on a cycle of player 1
        // positions, keep their plain successors.
        const std::span<const int> succ = usucc(u);
        for (const int t : succ) node_index_.prefetch(pair_key(t, u_prio_[static_cast<std::size_t>(t)]));
        for (const int t : succ) nums_.push_back(number(t, u_prio_[static_cast<std::size_t>(t)]));
      } else {
        number_ends(u, table_->priority(i));
      }
    }
    std::sort(nums_.begin(), nums_.end());
    nums_.erase(std::unique(nums_.begin(), nums_.end()), nums_.end());
    table_->set_successors(i, nums_.data(), nums_.size());
    if (game_timer_) Qortiming::stop(*game_timer_);
  }

  // The ends of the chains of player 1 position u entered with priority p,
  // numbered as the generic compaction numbers them: new nodes in the order
  // of their positions and then priorities. Most ends are nodes already, so
  // only the new ones are put in order.
  void number_ends(int u, std::int64_t p) {
    fresh_ends_.clear();
    fresh_groups_.clear();
    // The raised ends, duplicates merged, their keys loaded at once.
    raised_.clear();
    const auto ends = chains_.grouped_ends(u);
    for (const auto* e = ends.begin(); e != ends.end(); ++e) {
      const raised_end x{e->first, std::max(p, e->second), 0};
      if (!raised_.empty() && raised_.back().t == x.t && raised_.back().q == x.q) continue;
      raised_.push_back(x);
      raised_.back().key = pair_key(x.t, x.q);
      node_index_.prefetch(raised_.back().key);
    }
    for (auto e = raised_.begin(); e != raised_.end();) {
      const int t = e->t;
      const std::size_t at = fresh_ends_.size();
      for (; e != raised_.end() && e->t == t; ++e) {
        const int n = node_index_.find(e->key);
        if (n >= 0) nums_.push_back(n);
        else fresh_ends_.push_back(e->q);
      }
      if (fresh_ends_.size() > at) {
        const auto ut = static_cast<std::size_t>(t);
        if (ut >= group_of_.size()) group_of_.resize(u_.size(), -1);
        group_of_[ut] = static_cast<int>(fresh_groups_.size());
        fresh_groups_.push_back({at, fresh_ends_.size()});
        fresh_ids_.push_back(t);
      }
    }
    if (fresh_ids_.empty()) return;
    chains_.order(fresh_ids_);
    for (const int t : fresh_ids_) {
      int& g = group_of_[static_cast<std::size_t>(t)];
      const auto [first, last] = fresh_groups_[static_cast<std::size_t>(g)];
      for (std::size_t k = first; k < last; ++k) nums_.push_back(number(t, fresh_ends_[k]));
      g = -1;
    }
    fresh_ids_.clear();
  }

  // The compaction's view of the interned positions: player 0's are marked.
  struct chain_access {
    numbered_game* g;
    std::pair<const int*, int> successors(int u) {
      const std::span<const int> s = g->usucc(u);
      return {s.data(), static_cast<int>(s.size())};
    }
    bool player(int u) const { return g->u_owner_[static_cast<std::size_t>(u)]; }
    bool marked(int u) const { return g->u_owner_[static_cast<std::size_t>(u)]; }
    std::int64_t omega(int u) const { return g->u_prio_[static_cast<std::size_t>(u)]; }
    int compare(int a, int b) const {
      if (a == b) return 0;
      const auto ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
      if (g->u_key_[ua] != g->u_key_[ub]) return g->u_key_[ua] < g->u_key_[ub] ? -1 : 1;
      return g->c_->compare(g->u_[ua], g->u_[ub]);
    }
  };

  std::shared_ptr<core> c_;
  bool comp_;
  std::function<void(int)> on_new_;
  Qortiming::timer* game_timer_;

  // Nodes: priority, owner and successors; without compaction their
  // positions, with it their positions' ids.
  std::shared_ptr<Qorgames::game_table> table_ = std::make_shared<Qorgames::game_table>();
  flat_index node_index_;
  Qorarena::chunked_array<std::uint64_t> node_key_;
  Qorarena::chunked_array<int> node_uid_;

  // Positions of the core, with compaction only.
  flat_index u_index_;
  std::vector<upos> u_;
  std::vector<std::uint64_t> u_key_;  // core::order_key, so that most comparisons are one
  std::vector<bool> u_owner_;
  std::vector<std::int64_t> u_prio_;
  std::vector<const int*> u_succ_;
  std::vector<int> u_succ_len_;
  Qorarena::run_pool<int> u_pool_;

  flat_index prio_index_;
  std::size_t prio_count_ = 0;
  std::vector<int> small_prio_;  // the index of each priority below 1024 met, -1 for none

  std::vector<upos> scratch_;
  std::vector<int> ids_, nums_;
  // Scratch of number_ends: the priorities of the new ends, grouped by
  // position; each group's range, its position, and by position its group.
  struct raised_end {
    int t;
    std::int64_t q;
    std::uint64_t key;
  };
  std::vector<raised_end> raised_;
  std::vector<std::int64_t> fresh_ends_;
  std::vector<std::pair<std::size_t, std::size_t>> fresh_groups_;
  std::vector<int> fresh_ids_, group_of_;
  Qorgames::detail::chain_compactor<chain_access> chains_{chain_access{this}};
};

// ---------------------------------------------------------------------------
// Counter-models

// Of a player 0 position headed by a variable: the successor that unfolds it
// and the one that drops it (-1 if none). The numbered game lists successors
// by number, so the drop is told by its sequent: the pending tail with the
// same modal formulas and literals.
std::pair<int, int> unfold_and_drop(const validity_position& p, const std::vector<int>& succ,
                                    const std::function<compact_validity_position(int)>& number_to_position) {
  const auto* t = std::get_if<Tuple>(&p);
  if (!t || t->sequent.pending.empty() || succ.size() < 2) return {succ.front(), -1};
  const validity_sequent rest{{t->sequent.pending.begin() + 1, t->sequent.pending.end()}, t->sequent.modal,
                              t->sequent.literals};
  auto is_drop = [&](const validity_position& s) {
    if (rest.pending.empty() && rest.modal.empty()) {
      const auto* nt = std::get_if<NT>(&s);
      return nt && nt->literals == rest.literals;
    }
    const auto* st = std::get_if<Tuple>(&s);
    return st && st->sequent == rest;
  };
  int unfold = -1, drop = -1;
  for (const int s : succ) {
    if (is_drop(number_to_position(s).first)) {
      if (drop < 0) drop = s;
    } else if (unfold < 0) {
      unfold = s;
    }
  }
  if (unfold < 0) {  // the body vanished on filing: both look alike
    unfold = succ[0];
    drop = succ[1];
  }
  return {unfold, drop};
}

bool final_position(const validity_position& p) {
  if (const auto* t = std::get_if<Tuple>(&p)) return t->sequent.pending.empty();
  return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Public operations

simplified simplify(const decomposed_formula& formula, const std::vector<int>& literals, int node) {
  const auto f = flatten(std::make_shared<const decomposed_formula>(formula));
  if (node < 0 || node >= f->size())
    throw Qorexceptions::InvalidArgument("Mmcvaliditygame.simplify: node out of range");
  std::vector<int> sorted = literals;
  std::sort(sorted.begin(), sorted.end());
  V::simplifier<flat_formula> s(*f);
  return s.run(V::span_of(sorted), node);
}

validity_game get_validity_game(std::shared_ptr<const decomposed_formula> formula, const thread_dpa& dpa, bool litpro,
                                bool unguarded) {
  auto c = std::make_shared<core>(std::move(formula), dpa, litpro, unguarded, nullptr);
  validity_game g;
  g.initial = c->to_position(c->initial());
  g.delta = [c](const validity_position& p) {
    std::vector<upos> succ;
    c->successors(c->of_position(p), succ);
    std::vector<validity_position> out;
    out.reserve(succ.size());
    for (const upos& x : succ) out.push_back(c->to_position(x));
    return out;
  };
  g.omega = [c](const validity_position& p) { return c->omega(c->of_position(p)); };
  g.player = [c](const validity_position& p) { return c->player(c->of_position(p)); };
  g.format = [c](const validity_position& p) { return c->format(c->of_position(p)); };
  const auto qcmp = dpa.states.first;
  g.info.compare = Qorbasedata::comparator<validity_position>([qcmp](const validity_position& a,
                                                                    const validity_position& b) {
    const auto* ta = std::get_if<Tuple>(&a);
    const auto* tb = std::get_if<Tuple>(&b);
    if (ta && tb) {
      if (int r = Qorbasedata::structural_compare(ta->sequent, tb->sequent)) return r;
      return qcmp(ta->q, tb->q);
    }
    return Qorbasedata::structural_compare(a, b);
  });
  return g;
}

int compare_formula(const decomposed_node& a, const decomposed_node& b) {
  const auto* ba = std::get_if<Dn::Branch>(&a);
  const auto* bb = std::get_if<Dn::Branch>(&b);
  if (ba && bb && ba->is_or != bb->is_or) return ba->is_or ? -1 : 1;
  return Qorbasedata::structural_compare(a, b);
}

thread_automata make_thread_automata(std::shared_ptr<const decomposed_formula> formula, timer_list* timers) {
  const std::int64_t bound = Mmcthreadnba::mmc_thread_nba_state_size(*formula);
  return V::make_thread_automata(Mmcthreadnba::mmc_thread_nba(std::move(formula)), bound, timers,
                                 &Mmcthreadnba::letter_code);
}

Qortransitionsys::initts<int, int> extract_counter_model(
    std::shared_ptr<const decomposed_formula> formula, const Qorgames::initpg<int>& game,
    const strategy_lookup& strategy, const std::function<compact_validity_position(int)>& number_to_position,
    const std::function<int(const compact_validity_position&)>&) {
  const auto f = flatten(formula);
  auto sequent = [number_to_position](int n) -> validity_sequent {
    return std::get<Tuple>(number_to_position(n).first).sequent;
  };
  const V::state_walk walk{
      game, strategy, [number_to_position](int n) { return final_position(number_to_position(n).first); },
      [number_to_position](int n, const std::vector<int>& succ) {
        return unfold_and_drop(number_to_position(n).first, succ, number_to_position);
      },
      [f, sequent](int n) {
        const validity_sequent s = sequent(n);
        return V::falsified_at_dead_end(*f, V::span_of(s.pending), V::span_of(s.modal), V::span_of(s.literals));
      }};
  auto finalize = [walk](int start) { return V::walk_to_state(walk, start); };

  Qortransitionsys::initts<int, int> ts;
  ts.initial = finalize(0);
  ts.propositions = [f, number_to_position](const int& n) {
    const validity_position p = number_to_position(n).first;
    if (const auto* nt = std::get_if<NT>(&p)) return V::true_propositions(*f, nt->literals, "Mmcvaliditygame");
    if (const auto* t = std::get_if<Tuple>(&p)) return V::true_propositions(*f, t->sequent.literals, "Mmcvaliditygame");
    return std::vector<int>();
  };
  ts.delta = [f, game, number_to_position, finalize](const int& n) {
    std::vector<int> out;
    const validity_position p = number_to_position(n).first;
    const auto* t = std::get_if<Tuple>(&p);
    if (!t || !t->sequent.pending.empty()) return out;
    const bool has_box = std::any_of(t->sequent.modal.begin(), t->sequent.modal.end(), [&](int m) {
      if (m < 0 || m >= f->size()) throw Qorexceptions::InvalidArgument("Mmcvaliditygame: modal node out of range");
      return f->node(m).kind == node_kind::Modal && !f->node(m).flag;
    });
    // Without a box the state has no successor, which falsifies every
    // diamond of the sequent.
    if (!has_box) return out;
    for (const int s : game.delta(n)) out.push_back(finalize(s));
    return out;
  };
  ts.format = [game](const int& n) { return game.format(n); };
  ts.info.compare = Qorgames::detail::int_order();
  ts.info.format_proposition = [f](const int& p) {
    if (p < 0 || static_cast<std::size_t>(p) >= f->proposition_names.size())
      throw Qorexceptions::InvalidArgument("Mmcvaliditygame: proposition out of range");
    return f->proposition_names[static_cast<std::size_t>(p)];
  };
  return ts;
}

void counter_mod(const counter_model_context& context, const strategy_lookup& strategy, const text_writer& writer) {
  Decisionharness::write_counter_model(
      context.frame,
      [&] {
        return extract_counter_model(context.formula, context.frame.game, strategy, context.number_to_position,
                                     context.position_to_number);
      },
      writer);
}

// ---------------------------------------------------------------------------
// The procedure

Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& meta,
                                                  const std::vector<std::string>& options,
                                                  const Decisionprocedures::channel_triple& channels) {
  namespace Q = Qormmcformula;
  namespace H = Decisionharness;
  const H::options o = H::read_options(options);
  const bool ann = o.ann, comp = o.comp, litpro = o.litpro;

  const auto [sorted, unguarded] =
      Validitycore::fixpoint_front(channels, "Decision Procedure For Modal Mu Calculus\n", H::mmc_logic(), meta, o,
                                   Q::sort_decomposed_formula, Q::get_formula_depth, compare_formula,
                                   Q::decomposed_formula_subformula_cardinality, [](const Q::mmc_formula&) {});

  Qortiming::timer t3 = H::begin_phase(channels.progress, "Initializing automata...");
  const bool stats_on = Qormessage::channel_is_listening(channels.progress);
  auto timers = std::make_shared<timer_list>();
  thread_automata automata = make_thread_automata(sorted, stats_on ? timers.get() : nullptr);

  auto count = std::make_shared<std::int64_t>(0);
  std::shared_ptr<Qortiming::timer> game_timer, cached_timer;
  if (stats_on) {
    game_timer = V::new_timing(*timers, "game_timing");
    cached_timer = V::new_timing(*timers, "game_cached_timing");
  }
  auto c = std::make_shared<core>(sorted, automata.dpa, litpro, unguarded, automata.determinised);
  auto g = std::make_shared<numbered_game>(
      c, comp, [count](int n) { *count = static_cast<std::int64_t>(n) + 1; }, game_timer.get());

  // The numbered game with its labels, for the counter-models; the returned
  // game carries them only with "ann". Explorers read its table in place.
  Qorgames::initpg<int> labelled;
  labelled.initial = 0;
  labelled.delta = [g, cached_timer](const int& i) {
    if (cached_timer) Qortiming::start(*cached_timer);
    const auto s = g->successors(i);
    std::vector<int> out(s.begin(), s.end());
    if (cached_timer) Qortiming::stop(*cached_timer);
    return out;
  };
  labelled.omega = [g](const int& i) { return g->priority(i); };
  labelled.player = [g](const int& i) { return g->player(i); };
  labelled.format = [g](const int& i) { return g->format(i); };
  labelled.info.compare = Qorgames::detail::int_order();
  labelled.info.numbered = Qorgames::numbered_nodes{g->table(), [g, cached_timer](int i) {
                                                      if (cached_timer) Qortiming::start(*cached_timer);
                                                      g->expand(i);
                                                      if (cached_timer) Qortiming::stop(*cached_timer);
                                                    }};

  Qorgames::initpg<int> game = labelled;
  if (!ann) game.format = [](const int&) { return std::string(); };
  H::end_phase(channels.progress, t3);

  auto show_stats = V::show_stats(stats_on, channels, automata, count, timers);

  counter_model_context context;
  context.frame = {ann, channels.main, channels.progress, labelled};
  context.formula = sorted;
  context.number_to_position = [g](int i) { return g->position(i); };
  context.position_to_number = [g](const compact_validity_position& p) { return g->number_of(p); };

  auto verdict = H::validity_verdict(0, [context](const strategy_lookup& strategy, const text_writer& writer) {
    counter_mod(context, strategy, writer);
  });
  return Decisionprocedures::validity_result{std::move(game), std::move(show_stats), std::move(verdict)};
}

void register_() {
  Validitygamesregistry::register_validity_procedure(validity_proc, "mmc", "Decision Procedure For Modal Mu Calculus");
}

} // namespace Mmcvaliditygame

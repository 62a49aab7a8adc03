/*
 * Decides validity of CTL and CTL* formulas by a parity game on sequents, each a disjunction of
 * blocks and literals paired with the state of an automaton that reads the moves as trace rules.
 * The formula is brought into positive form and a node table, the pipeline supplies the automaton,
 * and the tableau built on both is numbered with integers for the solver. Expansion takes the
 * first block of a sequent apart until a step to the next state is due. The game's callbacks share
 * one tableau, which memoises its results. A strategy of player 1 is read back as a counter-model.
 */
#include "quillon/src/automata/ctl/ctltableaugame.hpp"

#include <algorithm>
#include <climits>
#include <optional>

#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "qorlib/src/utils/qortiming.hpp"

namespace Ctltableaugame {

namespace {

using Ctlblocks::block_table;
using Ctlblocks::formula_view;
using Ctlblocks::kind;
using Ctlblocks::span;
namespace R = Ctltracenba;
using Qormessage::send_message;

// The kind fills the top two bits of a key. Its numeric order is also the order of positions in
// compare: TT, then NT, then tuples.
enum : std::uint64_t { K_TT = 0, K_NT = 1, K_TUPLE = 2 };

[[noreturn]] void too_large(const char* what) {
  throw Qorexceptions::Failure(std::string("Ctltableaugame: the game has too many ") + what + ".");
}

// ---------------------------------------------------------------------------
// Interned sequents: (block numbers in the tableau order, literal nodes
// ascending), each given one number.

class sequent_table {
public:
  sequent_table() { slots_.assign(64, -1); }

  // Equal content gets the same number, so sequents can be compared by number from here on. The
  // stored hash is tested before the lists, which spares most element comparisons between
  // different sequents.
  int intern(span blocks, span literals) {
    const std::uint64_t h = hash(blocks, literals);
    return Validitycore::find_or_add(
        slots_, recs_.size(), h, [this](std::size_t id) { return recs_[id].hash; },
        [&](int id) {
          return recs_[static_cast<std::size_t>(id)].hash == h && equal(this->blocks(id), blocks) &&
                 equal(this->literals(id), literals);
        },
        [&] {
          // The bound keeps sequent numbers below 2^30, well inside the 31 bits that a position
          // key reserves for them; make relies on this and tests only the automaton state.
          if (recs_.size() >= static_cast<std::size_t>(INT32_MAX) / 2) too_large("sequents");
          // The arguments may be spans into pool_ itself, and the insertion below can reallocate
          // it, so both lists are copied out first. The record is pushed before the pool grows
          // because its offset is the pool's present size.
          std::vector<int> copy(blocks.begin(), blocks.end());
          copy.insert(copy.end(), literals.begin(), literals.end());
          recs_.push_back(rec{pool_.size(), blocks.n, literals.n, h});
          pool_.insert(pool_.end(), copy.begin(), copy.end());
          return static_cast<int>(recs_.size()) - 1;
        });
  }
  // The returned span points into pool_ and is good only until the next intern that adds a
  // sequent. Callers that go on interning take a copy first.
  span blocks(int id) const {
    const rec& r = recs_[static_cast<std::size_t>(id)];
    return {pool_.data() + r.off, r.nb};
  }
  span literals(int id) const {
    const rec& r = recs_[static_cast<std::size_t>(id)];
    return {pool_.data() + r.off + r.nb, r.nl};
  }
  // Structural order: the block lists (blocks structurally), then the literals.
  int compare(int a, int b, const block_table& bt) const {
    if (a == b) return 0;
    const span ba = blocks(a), bb = blocks(b);
    const int k = std::min(ba.n, bb.n);
    // The first differing block decides, and if one list is a prefix of the other the shorter
    // comes first: [a] sorts before [a, b]. Literals are looked at only when the block lists agree
    // entirely.
    for (int i = 0; i < k; ++i)
      if (int r = bt.compare(ba.p[i], bb.p[i])) return r;
    if (ba.n != bb.n) return ba.n < bb.n ? -1 : 1;
    return Ctlblocks::compare_spans(literals(a), literals(b));
  }

private:
  struct rec {
    std::size_t off;
    int nb, nl;
    std::uint64_t hash;
  };
  static bool equal(span a, span b) {
    if (a.n != b.n) return false;
    for (int i = 0; i < a.n; ++i)
      if (a.p[i] != b.p[i]) return false;
    return true;
  }
  static std::uint64_t hash(span b, span l) {
    // Both lengths enter the hash first and a further mix separates the lists, so one block 3
    // without literals and one literal 3 without blocks are hashed along different paths.
    // Collisions that remain are settled by equal.
    std::uint64_t h = Ctlblocks::mix((static_cast<std::uint64_t>(b.n) << 32) ^ static_cast<std::uint64_t>(l.n));
    for (const int x : b) h = Ctlblocks::mix(h + static_cast<std::uint32_t>(x));
    h = Ctlblocks::mix(h ^ 0x7f4a7c15);
    for (const int x : l) h = Ctlblocks::mix(h + static_cast<std::uint32_t>(x));
    return h;
  }
  // A record's block numbers and then its literals lie side by side in pool_. Records keep an
  // offset rather than a pointer, so they survive growth of the pool.
  std::vector<int> pool_;
  std::vector<rec> recs_;
  std::vector<int> slots_;
};

// A key holds the kind in bits 62 and 63, the sequent number in bits 31 to 61 and the automaton
// state in bits 0 to 30. Sequent 5 with state 3 thus gives 5 * 2^31 + 3 below the kind bits.
std::uint64_t kind_of(const block_position& p) { return p.key >> 62; }
int seq_of(const block_position& p) { return static_cast<int>((p.key >> 31) & 0x7fffffff); }
int q_of(const block_position& p) { return static_cast<int>(p.key & 0x7fffffff); }

block_position make(std::uint64_t k, int seq, std::int64_t q) {
  // A state outside 31 bits would spill into the sequent number and alias another position, hence
  // the failure instead of a truncation.
  if (q < 0 || q > INT32_MAX) too_large("automaton states");
  return {k << 62 | static_cast<std::uint64_t>(seq) << 31 | static_cast<std::uint64_t>(q)};
}

} // namespace

// ---------------------------------------------------------------------------
// The game on interned positions

class tableau {
public:
  // f_ and bt_ refer to objects owned through c_, and simp_ is built on f_. The members are
  // initialised in declaration order, so c_ has to stay declared before them.
  tableau(tableau_context c, tableau_automaton a, bool litpro, logic which)
      : c_(std::move(c)), f_(*c_.formula), bt_(*c_.blocks), a_(std::move(a)), litpro_(litpro), which_(which),
        simp_(f_) {}

  // Play starts with one E-block holding the root and no literals. For a root E phi the first move
  // offers an E-block with phi and the emptied E-block; the latter becomes TT one move later, so
  // only the first is a real choice for player 1.
  block_position initial() {
    const int b = bt_.fresh(f_, false, {f_.root()});
    return make(K_TUPLE, seqs_.intern({&b, 1}, {}), a_.initial);
  }

  // Player 0 chooses only at a step, where the successors differ in the A-block that is carried
  // on. The other tuples belong to player 1, including those with a single successor, such as a
  // sequent without blocks.
  bool owner(const block_position& p) const {
    if (kind_of(p) != K_TUPLE) return true;
    const span bs = seqs_.blocks(seq_of(p));
    if (bs.n == 0) return false;
    const int b = bs.p[0];
    return bt_.now(b).n == 0 && bt_.next(b).n > 0;
  }

  // A position whose move propagates literals into a branch and keeps one
  // side feeds the automaton two rules. The move is its only successor, so
  // it carries the larger priority of its own state and the state between
  // the two rules: on every play the highest priority seen infinitely often
  // is then that of the automaton's whole run.
  std::int64_t priority(const block_position& p) {
    const std::uint64_t k = kind_of(p);
    // TT and NT are their own only successor, so their priority alone is seen infinitely often: 0
    // is even and wins for player 0, 1 is odd and wins for player 1.
    if (k == K_TT) return 0;
    if (k == K_NT) return 1;
    const std::int64_t v = state_priority(q_of(p));
    if (!litpro_) return v;
    const std::optional<trace_rule> first = first_of_two(seq_of(p));
    if (!first) return v;
    // If the position's state has priority 1 and the state between the two rules has 2, the
    // position reports 2. Without this the 2 would vanish, since the intermediate state never
    // shows up in a position of its own.
    return std::max(v, state_priority(step(q_of(p), *first)));
  }

  // Successors in the game's order, computed afresh.
  void expand(const block_position& p, std::vector<block_position>& out) {
    // The output is emptied here because compute only appends.
    out.clear();
    compute(p, out);
  }

  // Successors in the game's order, each list computed once.
  std::vector<block_position> successors(const block_position& p) {
    // The cache maps a position key to an index in lists_, which gives offset and length in pool_;
    // a negative result means not computed yet. Here the lists are returned as copies, since a
    // later expansion may move pool_.
    const int known = cache_.find(p.key, 0);
    if (known >= 0) {
      const auto& [off, len] = lists_[static_cast<std::size_t>(known)];
      return std::vector<block_position>(pool_.begin() + static_cast<std::ptrdiff_t>(off),
                                         pool_.begin() + static_cast<std::ptrdiff_t>(off + len));
    }
    std::vector<block_position> out;
    compute(p, out);
    cache_.insert(p.key, 0, static_cast<int>(lists_.size()));
    lists_.emplace_back(pool_.size(), out.size());
    pool_.insert(pool_.end(), out.begin(), out.end());
    return out;
  }

  int compare(const block_position& a, const block_position& b) const {
    // Sequents are interned, so equal keys mean equal positions. The rest compares by structure
    // instead of by number, because numbers depend on the order in which sequents were first met.
    if (a.key == b.key) return 0;
    const std::uint64_t ka = kind_of(a), kb = kind_of(b);
    if (ka != kb) return ka < kb ? -1 : 1;
    if (int r = seqs_.compare(seq_of(a), seq_of(b), bt_)) return r;
    if (ka != K_TUPLE) return 0;
    return a_.compare(q_of(a), q_of(b));
  }

  std::string format(const block_position& p) const {
    const std::uint64_t k = kind_of(p);
    if (k == K_TT) return "TT";
    std::string out = k == K_NT ? "NT (" : "Tuple (";
    const int s = seq_of(p);
    if (k == K_TUPLE) {
      out += '[';
      bool first = true;
      for (const int b : seqs_.blocks(s)) {
        if (!first) out += ", ";
        first = false;
        out += bt_.format(f_, b);
      }
      out += "], ";
    }
    out += '[';
    bool first = true;
    for (const int l : seqs_.literals(s)) {
      if (!first) out += ", ";
      first = false;
      out += f_.text(l);
    }
    out += ']';
    // The automaton state is printed for CTL only, so two CTL* positions that differ in nothing
    // but that state have the same text.
    if (k == K_TUPLE && which_ == logic::ctl) {
      out += ", ";
      out += a_.text(q_of(p));
    }
    out += ')';
    return out;
  }

  position_value describe(const block_position& p) const {
    position_value v;
    const std::uint64_t k = kind_of(p);
    if (k == K_TT) return v;
    const int s = seq_of(p);
    v.kind = k == K_NT ? position_value::NT : position_value::Tuple;
    for (const int b : seqs_.blocks(s)) v.blocks.push_back(bt_.get(b));
    v.literals = seqs_.literals(s).vec();
    if (k == K_TUPLE) v.q = q_of(p);
    return v;
  }

  // A position of the tables (for the counter-models): the literals and
  // whether the sequent is a step.
  span literals(const block_position& p) const { return kind_of(p) == K_TT ? span{} : seqs_.literals(seq_of(p)); }
  bool tuple(const block_position& p) const { return kind_of(p) == K_TUPLE; }
  const formula_view& formula() const { return f_; }
  logic which() const { return which_; }

private:
  std::int64_t state_priority(std::int64_t state) {
    const auto q = static_cast<std::size_t>(state);
    // Priorities are kept in a vector indexed by state, with -1 for not asked yet. That is why a
    // negative priority from the automaton is refused: it could not be told from an unset entry.
    // The vector is as long as the largest state seen, so states should be numbered densely.
    if (q >= priorities_.size()) priorities_.resize(q + 1, -1);
    if (priorities_[q] < 0) {
      const std::int64_t v = a_.priority(state);
      if (v < 0) throw Qorexceptions::Failure("Ctltableaugame: negative automaton priority");
      priorities_[q] = v;
    }
    return priorities_[q];
  }

  // The lines of literal propagation that keep one side of a branch: a
  // disjunction with one side false, a conjunction with one side true, the
  // other side undecided. (kept, dropped) or none.
  static std::optional<std::pair<int, int>> keeps_one(bool is_or, simplified vl, simplified vr, int l, int r) {
    // In a disjunction with left side False and right side Undecided the result is (r, l): keep r,
    // drop l. Two decided sides and two undecided ones both give none; propagated handles the
    // former by its other lines and leaves the latter to the ordinary rule.
    const simplified decided = is_or ? simplified::False : simplified::True;
    if (vl == decided && vr == simplified::Undecided) return std::make_pair(r, l);
    if (vr == decided && vl == simplified::Undecided) return std::make_pair(l, r);
    return std::nullopt;
  }

  // The first of the two rules of the sequent's move when it keeps one side
  // of a branch, remembered by sequent.
  std::optional<trace_rule> first_of_two(int s) {
    // Only the shape of the first rule is stored per sequent; its block and node are read again
    // from the sequent below. The automaton state plays no part, so tuples sharing a sequent share
    // the entry.
    enum : std::int8_t { unknown = -1, none, flat, split_left, split_right };
    const auto us = static_cast<std::size_t>(s);
    if (us >= first_of_two_.size()) first_of_two_.resize(us + 1, unknown);
    const span bs = seqs_.blocks(s);
    if (first_of_two_[us] == unknown) {
      std::int8_t c = none;
      // A sequent without blocks, or one whose first block has no now formulas, has no branch at
      // its head and so no double move.
      if (bs.n > 0 && bt_.now(bs.p[0]).n > 0) {
        const int B = bs.p[0];
        const auto& n = f_.node(bt_.now(B).p[0]);
        if (n.k == kind::branch) {
          const span L = seqs_.literals(s);
          // This has to name the same first rule that propagated feeds to the automaton for the
          // same sequent. If the two drift apart, priority looks at a state the run never passes
          // through.
          if (const auto o = keeps_one(n.flag, simp_.run(L, n.a), simp_.run(L, n.b), n.a, n.b))
            c = n.flag || !bt_.universal(B) ? flat : (o->first == n.a ? split_left : split_right);
        }
      }
      first_of_two_[us] = c;
    }
    if (first_of_two_[us] == none) return std::nullopt;
    const int B = bs.p[0], i = bt_.now(B).p[0];
    if (first_of_two_[us] == flat) return trace_rule{R::Flat{B, i}};
    return trace_rule{R::Split{B, i, first_of_two_[us] == split_left}};
  }

  std::int64_t step(std::int64_t q, const trace_rule& r) {
    // An automaton that memoises its own steps is asked directly. For the others steps_ remembers
    // the result under the pair of state and rule code, so each such pair is computed once.
    if (a_.memoised) {
      const std::int64_t next = a_.step(q, r);
      if (next < 0 || next > INT32_MAX) too_large("automaton states");
      return next;
    }
    const std::uint64_t code = R::rule_code(r);
    const int known = steps_.find(static_cast<std::uint64_t>(q), code);
    if (known >= 0) return known;
    const std::int64_t next = a_.step(q, r);
    if (next < 0 || next > INT32_MAX) too_large("automaton states");
    steps_.insert(static_cast<std::uint64_t>(q), code, static_cast<int>(next));
    return next;
  }

  block_position tuple_of(const std::vector<int>& blocks, span literals, std::int64_t q) {
    return make(K_TUPLE, seqs_.intern({blocks.data(), static_cast<int>(blocks.size())}, literals), q);
  }
  // The automaton state is set to 0, as the play is decided by the literals alone. Tuples that end
  // with the same literals in different states thereby meet in one NT position.
  block_position nt(span literals) { return make(K_NT, seqs_.intern({}, literals), 0); }

  // add_blocks: the new blocks and the rest as one set in the tableau order.
  // The rest is in that order already (a sequent's tail), and the order is
  // total on blocks: the few new blocks are merged in, which keeps a sequent
  // of n blocks at O(n) instead of O(n log n) block comparisons.
  void join(std::initializer_list<int> fresh, std::vector<int>& out) const {
    // Sorting, merging and the removal of duplicates all use one order. Equal blocks have equal
    // numbers and end up adjacent, so unique leaves a set: merging a new block b into [a, b, c]
    // gives [a, b, c] again.
    auto less = [this](int a, int b) { return bt_.compare_tableau(a, b) < 0; };
    fresh_.assign(fresh.begin(), fresh.end());
    std::sort(fresh_.begin(), fresh_.end(), less);
    out.clear();
    out.reserve(fresh_.size() + rest_.size());
    std::merge(fresh_.begin(), fresh_.end(), rest_.begin(), rest_.end(), std::back_inserter(out), less);
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  // Reads rest_ and lits_, which compute has filled for the position being expanded, so it has no
  // meaning outside an expansion. The first block is not part of rest_; it survives only in the
  // form passed in as fresh.
  block_position succ(std::initializer_list<int> fresh, std::int64_t q) {
    join(fresh, joined_);
    return tuple_of(joined_, {lits_.data(), static_cast<int>(lits_.size())}, q);
  }
  // The first block disappears without a replacement, as when an E-block has been refuted. If it
  // was the last one, the result is a tuple without blocks, whose only move leads to NT.
  block_position drop(std::int64_t q) { return tuple_of(rest_, {lits_.data(), static_cast<int>(lits_.size())}, q); }

  // finish: the literal added to the position's literals; complementary
  // literals make TT, a sequent without blocks NT.
  block_position finish(int x, const block_position& p) {
    const std::uint64_t k = kind_of(p);
    // The position passed in is a successor already built, with the automaton step taken; only its
    // literals change here.
    if (k != K_TUPLE) return p;
    const auto& n = f_.node(x);
    if (n.k != kind::literal) throw Qorexceptions::Failure("impossible (game): 1");
    const int s = seq_of(p);
    const span l = seqs_.literals(s);
    // Node field b links a literal to its complement and is negative when there is none in the
    // table. A sequent holding both p and not p is a true disjunction, so the play ends in TT.
    if (n.b >= 0 && Ctlblocks::contains(l, n.b)) return block_position{K_TT << 62};
    fin_.assign(l.begin(), l.end());
    // The literals stay ascending and without repetition: 5 added to [2, 7] gives [2, 5, 7], and 7
    // changes nothing. Interning needs this, or one set of literals would get several numbers.
    auto it = std::lower_bound(fin_.begin(), fin_.end(), x);
    if (it == fin_.end() || *it != x) fin_.insert(it, x);
    const span fl{fin_.data(), static_cast<int>(fin_.size())};
    if (seqs_.blocks(s).n == 0) return nt(fl);
    fb_ = seqs_.blocks(s).vec();
    return tuple_of(fb_, fl, q_of(p));
  }

  void compute(const block_position& p, std::vector<block_position>& out) {
    const std::uint64_t k = kind_of(p);
    // TT and NT loop on themselves, which gives each position a successor and makes every play
    // infinite.
    if (k != K_TUPLE) {
      out.push_back(p);
      return;
    }
    const int s = seq_of(p);
    const std::int64_t q = q_of(p);
    // Copies: interning moves the tables' lists.
    const std::vector<int> blocks = seqs_.blocks(s).vec();
    lits_ = seqs_.literals(s).vec();
    const span L{lits_.data(), static_cast<int>(lits_.size())};
    if (blocks.empty()) {
      out.push_back(nt(L));
      return;
    }
    const int B = blocks[0];
    // The tail of a sequent is already in the tableau order, which join takes for granted when it
    // merges.
    rest_.assign(blocks.begin() + 1, blocks.end());
    const bool u = bt_.universal(B);
    if (bt_.now(B).n == 0) {
      next_state(B, blocks, q, out);
      return;
    }
    const int i = bt_.now(B).p[0];
    const auto& n = f_.node(i);
    // The block without its head formula i. The lambda below does the same and puts the formulas
    // xs in the place of i.
    const int Bp = bt_.add(f_, B, i, {});
    auto add = [&](std::initializer_list<int> xs) { return bt_.add(f_, B, i, xs); };
    auto st = [&](const trace_rule& r) { return step(q, r); };
    const block_position TT{K_TT << 62};
    // An E-block stands for a conjunction of its path formulas, an A-block for a disjunction, and
    // the sequent for a disjunction of its blocks and literals. A conjunction that has to be split
    // therefore yields several successors, from which player 1 picks, while a disjunction puts its
    // parts side by side in one successor. The trace rule tells the automaton which of the two
    // happened.
    switch (n.k) {
      case kind::tt:
        out.push_back(u ? TT : succ({Bp}, st(R::Drop{B, i})));
        return;
      case kind::ff:
        out.push_back(u ? succ({Bp}, st(R::Drop{B, i})) : drop(st(R::DropBlock{B})));
        return;
      case kind::literal:
        // In an A-block the literal is one more alternative of the whole sequent, so it moves to
        // the literals and the block goes on without it. In an E-block both the literal and the
        // remaining block are required, which gives two successors: one with the literal in place
        // of the block, one with the reduced block.
        if (u) {
          out.push_back(finish(i, succ({Bp}, st(R::Drop{B, i}))));
        } else {
          out.push_back(finish(i, drop(st(R::DropBlock{B}))));
          out.push_back(succ({Bp}, st(R::Drop{B, i})));
        }
        return;
      // Next formulas wait in a block's next list until the step, so one at the head of the now
      // list means the tables are inconsistent.
      case kind::next: throw Qorexceptions::Failure("impossible (game): 2");
      case kind::quant: {
        // A quantified formula does not depend on the path, so it leaves the block and gets a
        // block of its own. From an A-block both go into one successor; from an E-block each
        // becomes a successor, since both must hold.
        const int N = bt_.fresh(f_, !n.flag, {n.a});
        if (u) {
          out.push_back(succ({N, Bp}, st(R::Flat{B, i})));
        } else {
          out.push_back(succ({N}, st(R::Split{B, i, true})));
          out.push_back(succ({Bp}, st(R::Split{B, i, false})));
        }
        return;
      }
      case kind::branch: {
        const int l = n.a, r = n.b;
        // Propagation comes first and adds a successor only when one of its lines applies, so on
        // false the output is untouched and the ordinary rule below takes over.
        if (litpro_ && propagated(n.flag, u, B, i, l, r, L, q, out)) return;
        // Or in an A-block and And in an E-block match the block's own connective, so both sides
        // join the same block. The other two combinations divide the block in two: Or in an
        // E-block gives two blocks in one successor, And in an A-block gives two successors.
        if (n.flag) {  // Or
          if (u) {
            out.push_back(succ({add({l, r})}, st(R::Flat{B, i})));
          } else {
            const int bl = add({l});
            const int br = add({r});
            out.push_back(succ({bl, br}, st(R::Flat{B, i})));
          }
        } else if (u) {
          const int bl = add({l});
          out.push_back(succ({bl}, st(R::Split{B, i, true})));
          const int br = add({r});
          out.push_back(succ({br}, st(R::Split{B, i, false})));
        } else {
          out.push_back(succ({add({l, r})}, st(R::Flat{B, i})));
        }
        return;
      }
      case kind::temporal: {
        const int l = n.a, r = n.b, X = n.link;
        if (u) {
          const bool until = n.flag;
          // The unfolding is needed as a conjunction here. Until, r or (l and X), becomes (l or r)
          // and (r or X), giving blocks {l, r} and {r, X}; release, r and (l or X), gives {r} and
          // {l, X}. X is the linked next node that brings the formula back after the step.
          const int first = until ? add({l, r}) : add({r});
          out.push_back(succ({first}, st(R::Split{B, i, true})));
          const int second = until ? add({r, X}) : add({l, X});
          out.push_back(succ({second}, st(R::Split{B, i, false})));
        } else if (n.flag) {
          // For an E-block the unfolding is read as a disjunction, with both blocks in one
          // successor: until gives {r} and {l, X}, release gives {l, r} and {r, X}.
          const int b1 = add({r});
          const int b2 = add({l, X});
          out.push_back(succ({b1, b2}, st(R::Flat{B, i})));
        } else {
          const int b1 = add({l, r});
          const int b2 = add({r, X});
          out.push_back(succ({b1, b2}, st(R::Flat{B, i})));
        }
        return;
      }
    }
  }

  // Literal propagation at a Branch node: whether a line of its table applied.
  bool propagated(bool is_or, bool u, int B, int i, int l, int r, span L, std::int64_t q,
                  std::vector<block_position>& out) {
    using S = simplified;
    // Each side is evaluated under the literals gathered so far, which yields True, False or
    // Undecided. Only decided sides shorten the move.
    const S vl = simp_.run(L, l);
    const S vr = simp_.run(L, r);
    const int Bp = bt_.add(f_, B, i, {});
    auto add = [&](std::initializer_list<int> xs) { return bt_.add(f_, B, i, xs); };
    auto st = [&](const trace_rule& x) { return step(q, x); };
    const block_position TT{K_TT << 62};
    const auto one = keeps_one(is_or, vl, vr, l, r);
    if (is_or) {
      // With both sides false the disjunction acts like the constant false: an A-block loses that
      // formula, an E-block is lost as a whole.
      if (vl == S::False && vr == S::False) {
        out.push_back(u ? succ({Bp}, st(R::Drop{B, i})) : drop(st(R::DropBlock{B})));
        return true;
      }
      // One true side makes the disjunction true, whatever the other is: an A-block then makes the
      // sequent valid, and an E-block merely loses the formula.
      if (vl == S::True || vr == S::True) {
        out.push_back(u ? TT : succ({Bp}, st(R::Drop{B, i})));
        return true;
      }
      if (one) {
        const auto [kept, gone] = *one;
        if (u) {
          // The automaton is led through block C, which the ordinary rule would have built, and
          // then told that the false side leaves it. C appears in no position; it is interned only
          // to name it in the second rule.
          const int C = add({l, r});
          const std::int64_t q1 = st(R::Flat{B, i});
          const std::int64_t q2 = step(q1, R::Drop{C, gone});
          out.push_back(succ({add({kept})}, q2));
        } else {
          // The ordinary rule would put two blocks side by side. The automaton sees that rule and
          // then the removal of the block with the false side, so the successor contains only the
          // block with the kept one.
          const std::int64_t q1 = st(R::Flat{B, i});
          const std::int64_t q2 = step(q1, R::DropBlock{add({gone})});
          out.push_back(succ({add({kept})}, q2));
        }
        return true;
      }
      return false;
    }
    if (vl == S::False || vr == S::False) {
      out.push_back(u ? succ({Bp}, st(R::Drop{B, i})) : drop(st(R::DropBlock{B})));
      return true;
    }
    if (vl == S::True && vr == S::True) {
      out.push_back(u ? TT : succ({Bp}, st(R::Drop{B, i})));
      return true;
    }
    if (one) {
      const auto [kept, gone] = *one;
      if (u) {
        const std::int64_t q1 = st(R::Split{B, i, kept == l});
        const std::int64_t q2 = step(q1, R::DropBlock{add({gone})});
        out.push_back(succ({add({kept})}, q2));
      } else {
        // Both sides would enter block C; the true one adds nothing to a conjunction and is
        // dropped by the second rule.
        const int C = add({l, r});
        const std::int64_t q1 = st(R::Flat{B, i});
        const std::int64_t q2 = step(q1, R::Drop{C, gone});
        out.push_back(succ({add({kept})}, q2));
      }
      return true;
    }
    return false;
  }

  // The first block's now list is empty: drop an empty A-block, an empty
  // E-block wins, else every block moves on to the next state, one
  // successor per A-block.
  void next_state(int B, const std::vector<int>& blocks, std::int64_t q, std::vector<block_position>& out) {
    // Only the first block is inspected, although all blocks are moved on further down. This leans
    // on the tableau order placing blocks with now formulas, and then wholly empty blocks, ahead
    // of those that wait for the step.
    if (bt_.next(B).n == 0) {
      if (bt_.universal(B)) out.push_back(drop(step(q, R::DropBlock{bt_.intern(true, {}, {})})));
      else out.push_back(block_position{K_TT << 62});
      return;
    }
    // E-blocks are moved to the next state at once, while A-blocks keep their old numbers, because
    // the rule N1 names the block as it was before the step.
    std::vector<int> es, as;
    for (const int b : blocks) {
      if (bt_.universal(b)) as.push_back(b);
      else es.push_back(bt_.next_block(f_, b));
    }
    auto ordered = [this](std::vector<int>& v) {
      std::sort(v.begin(), v.end(), [this](int a, int b) { return bt_.compare_tableau(a, b) < 0; });
      v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    // Advancing can change the order of blocks and make two of them equal, so the list is sorted
    // and thinned out again before it is interned.
    ordered(es);
    if (as.empty()) {
      // Literals describe the present state only, so the step starts with none. Without A-blocks
      // there is nothing to choose and the single successor holds the advanced E-blocks.
      out.push_back(tuple_of(es, {}, step(q, R::N0{})));
      return;
    }
    // A sequent with E-block e and A-blocks a1 and a2 yields two successors, {e', a1'} and {e',
    // a2'}, in the order of the A-blocks. Player 0 picks the A-block to be proved, and the
    // automaton learns which one through N1.
    for (const int a : as) {
      std::vector<int> bs = es;
      bs.push_back(bt_.next_block(f_, a));
      ordered(bs);
      out.push_back(tuple_of(bs, {}, step(q, R::N1{a})));
    }
  }

  // Owns the formula view and the block table that f_ and bt_ refer to.
  tableau_context c_;
  const formula_view& f_;
  block_table& bt_;
  tableau_automaton a_;
  bool litpro_;
  logic which_;
  Validitycore::simplifier<formula_view> simp_;
  sequent_table seqs_;
  Ctlblocks::pair_index steps_;
  std::vector<std::int64_t> priorities_;
  std::vector<std::int8_t> first_of_two_; // by sequent
  Ctlblocks::pair_index cache_;
  std::vector<std::pair<std::size_t, std::size_t>> lists_;
  std::vector<block_position> pool_;
  // Scratch of one expansion.
  std::vector<int> rest_, lits_, joined_, fin_, fb_;
  mutable std::vector<int> fresh_;
};

// ---------------------------------------------------------------------------

validity_game get_validity_game(const tableau_context& context, const tableau_automaton& automaton, bool litpro,
                                logic which) {
  if (!context.formula || !context.blocks) throw Qorexceptions::InvalidArgument("Ctltableaugame: no formula");
  // Each callback holds a share of the tableau, so the game can outlive this function and its
  // copies keep working on the same tables.
  auto t = std::make_shared<tableau>(context, automaton, litpro, which);
  validity_game r;
  r.tables = t;
  auto& g = r.game;
  g.initial = t->initial();
  g.delta = [t](const block_position& p) { return t->successors(p); };
  g.omega = [t](const block_position& p) { return t->priority(p); };
  g.player = [t](const block_position& p) { return t->owner(p); };
  g.format = [t](const block_position& p) { return t->format(p); };
  if (which == logic::ctl) g.info.second_hint = 2;
  g.info.compare =
      Qorbasedata::comparator<block_position>([t](const block_position& a, const block_position& b) { return t->compare(a, b); });
  // The key alone identifies a position, which makes it enough for hashing; the comparator above
  // goes by structure, yet gives 0 for equal keys.
  g.info.hash = [](const block_position& p) { return static_cast<std::size_t>(Ctlblocks::mix(p.key)); };
  return r;
}

position_value describe(const validity_game& g, const block_position& p) { return g.tables->describe(p); }

simplified simplify(const Qorctlstarformula::decomposed_formula& formula, const std::vector<int>& literals, int node) {
  const formula_view f(std::make_shared<const Qorctlstarformula::decomposed_formula>(formula));
  // Rejects a node number outside the table before the simplifier uses it.
  f.at(node, "Ctltableaugame.simplify");
  std::vector<int> sorted = literals;
  // The caller may pass literals in any order, whereas the sequents used elsewhere supply them
  // ascending, so they are sorted here.
  std::sort(sorted.begin(), sorted.end());
  Validitycore::simplifier<formula_view> s(f);
  return s.run(Validitycore::span_of(sorted), node);
}

// ---------------------------------------------------------------------------
// Counter-models

Qortransitionsys::initts<int, int> extract_counter_model(const validity_game& g, const Qorgames::initpg<int>& numbered,
                                                         const Decisionprocedures::strategy_lookup& strategy,
                                                         const std::function<block_position(int)>& number_to_position) {
  auto t = g.tables;
  const auto node_text = Decisionharness::extraction_node_text;
  // The state that game node n stands for: n itself at TT, NT and player
  // 0's nodes, else the node player 1's strategy leads to.
  auto finalize = [t, numbered, strategy, number_to_position, node_text](int start) {
    std::vector<int> visited;
    int n = start;
    for (;;) {
      const block_position p = number_to_position(n);
      if (!t->tuple(p) || numbered.player(n)) return n;
      // A repeated node would make the loop run forever. The decomposition within one state is
      // expected to end, so a repetition is reported as a failure of the strategy.
      if (std::find(visited.begin(), visited.end(), n) != visited.end())
        throw Qorexceptions::Failure("Counter-model extraction: the strategy cycles through " + node_text(n) + ".");
      visited.push_back(n);
      n = Decisionharness::strategy_step(strategy, n, numbered.delta(n));
    }
  };
  Qortransitionsys::initts<int, int> ts;
  ts.initial = finalize(numbered.initial);
  ts.propositions = [t, number_to_position](const int& n) {
    std::vector<int> props;
    const formula_view& f = t->formula();
    // The counter-model has to falsify each literal of the sequent, so the propositions whose
    // literal has its flag clear are the ones that hold in the state. Those of the other literals
    // are left out and count as false.
    for (const int i : t->literals(number_to_position(n))) {
      const auto& x = f.at(i, "Ctltableaugame.extract_counter_model");
      if (x.k == kind::literal && !x.flag) props.push_back(x.a);
    }
    return props;
  };
  ts.delta = [t, numbered, number_to_position, finalize](const int& n) {
    std::vector<int> out;
    // TT and NT loop in the game, but in the counter-model they become states without successors.
    if (!t->tuple(number_to_position(n))) return out;
    // At a step the state needs a successor for each choice of player 0, that is one per A-block,
    // or a single one without A-blocks. Each is followed to the state it stands for.
    for (const int s : numbered.delta(n)) out.push_back(finalize(s));
    return out;
  };
  ts.format = [numbered](const int& n) { return numbered.format(n); };
  ts.info.compare = Qorgames::detail::int_order();
  ts.info.format_proposition = [t](const int& p) { return t->formula().proposition_name(p); };
  return ts;
}

// ---------------------------------------------------------------------------
// The procedure skeleton

namespace {

// What the verdict's model printer needs.
struct printer_context {
  bool ann = false;
  Decisionprocedures::channel_triple channels;
  validity_game game;
  Qorgames::initpg<int> numbered;  // with the numbering's labels
  std::function<block_position(int)> number_to_position;
};

// Builds the counter-model only when the verdict asks for it: the strategy is turned into a
// transition system on game numbers, renumbered, made explicit and then printed.
void counter_mod(const printer_context& c, const Decisionprocedures::strategy_lookup& strategy,
                 const Decisionprocedures::text_writer& writer) {
  send_message(c.channels.main, [] { return std::string("Extracting Transition System.\n"); });
  send_message(c.channels.progress, [] { return std::string("Building Transition System...\n"); });
  Qortiming::timer t = Qortiming::init(true);
  const auto ts = extract_counter_model(c.game, c.numbered, strategy, c.number_to_position);
  const auto numbered = Qortransitionsys::get_int_cached_initts<int, int>(ts, nullptr);
  std::function<std::optional<std::string>(const int&)> annotation;
  // Without the option the annotation stays an empty function, and the states are built without
  // labels.
  if (c.ann) {
    const auto label = ts.format;
    annotation = [label](const int& n) -> std::optional<std::string> { return label(n); };
  }
  const auto progress = c.channels.progress;
  const Qortransitionsys::explicit_ts system = Qortransitionsys::build_explicit_initts<int, int>(
      numbered.system, numbered.number_to_state, annotation, [progress](int i) {
        if (i % 1000 == 0) send_message(progress, [i] { return "\rBuilding..." + std::to_string(i); });
      });
  send_message(c.channels.progress, [&] { return "\rBuilding... finished in " + Qortiming::format(t) + "\n\n"; });
  send_message(c.channels.main,
               [&] { return "Transition System has " + std::to_string(system.system.nodes.size()) + " states.\n"; });
  Qortransitionsys::print_explicit_initts(system, writer);
}

// The tableau as a core whose positions are their keys (interned sequents
// and numbered automaton states are canonical), for the numbering of the
// escaped game.
struct keyed_tableau {
  std::shared_ptr<tableau> t;
  block_position start;
  block_position initial() const { return start; }
  // Goes to expand rather than successors, so the numbering does not also fill the tableau's own
  // cache of successor lists.
  void successors(const block_position& p, std::vector<block_position>& out) { t->expand(p, out); }
  bool player(const block_position& p) const { return t->owner(p); }
  std::int64_t omega(const block_position& p) { return t->priority(p); }
  std::string format(const block_position& p) const { return t->format(p); }
  static std::uint64_t key(const block_position& p) { return p.key; }
  static block_position position(std::uint64_t k) { return block_position{k}; }
};

// The escaped game numbered by keys: the numbered game (timed when timing)
// and the decoder down to the block position. The automaton must compare its
// states as integers.
std::pair<Qorgames::initpg<int>, std::function<block_position(int)>> number_keyed(
    const validity_game& vg, const std::shared_ptr<Ctlautomatonstages::records>& rec,
    const std::shared_ptr<std::int64_t>& count) {
  using numbering = Qorgames::keyed_numbering<keyed_tableau>;
  std::shared_ptr<Qortiming::timer> game_timer, cached_timer;
  if (rec->timing) game_timer = rec->new_timing("game_timing");
  rec->new_info("game_states", [count] { return *count; });
  if (rec->timing) cached_timer = rec->new_timing("game_cached_timing");
  // Position numbers start at 0, so the highest number plus one is the count of positions met so
  // far.
  auto n = std::make_shared<numbering>(std::make_shared<keyed_tableau>(keyed_tableau{vg.tables, vg.game.initial}),
                                       [count](int k) { *count = std::int64_t{k} + 1; }, game_timer);
  // The timers are used in place: the game keeps the records alive.
  Qorgames::initpg<int> g = numbering::game(n, cached_timer, vg.game.info.first_hint, vg.game.info.second_hint);
  auto delta = g.delta;
  // The wrapper does nothing but hold rec, whose timers the game uses by reference.
  g.delta = [delta, rec](const int& i) { return delta(i); };
  return {g, [n](int i) { return n->position(i); }};
}

// The wrapped game numbered: the numbered game (timed when timing) and the
// decoder down to the block position.
template <class P, class First>
std::pair<Qorgames::initpg<int>, std::function<block_position(int)>> number_game(
    Qorgames::initpg<P> g, const std::shared_ptr<Ctlautomatonstages::records>& rec,
    const std::shared_ptr<std::int64_t>& count, First first) {
  // The first timer is attached before the numbering and the second after it, so they measure the
  // game on positions and the game on integers separately.
  if (rec->timing) g = Qorgames::get_timed_initpg(g, *rec->new_timing("game_timing"));
  rec->new_info("game_states", [count] { return *count; });
  auto n = Qorgames::get_int_cached_initpg<P>(g, [count](const P&, int k) { *count = std::int64_t{k} + 1; });
  Qorgames::initpg<int> numbered = n.game;
  if (rec->timing) numbered = Qorgames::get_timed_initpg(numbered, *rec->new_timing("game_cached_timing"));
  // The timers are used in place: the game keeps the records alive.
  auto delta = numbered.delta;
  numbered.delta = [delta, rec](const int& i) { return delta(i); };
  auto decode = n.number_to_position;
  // The numbering yields wrapped positions; first takes off the wrapper, so both branches of the
  // caller receive plain block positions.
  return {numbered, [decode, first](int i) { return first(decode(i)); }};
}

} // namespace

Decisionprocedures::validity_result run(const Decisionprocedures::meta_formula& meta, const options& o,
                                        const Decisionprocedures::channel_triple& ch, logic which,
                                        const pipeline& automata, const statistics_action& statistics) {
  namespace Q = Qorctlstarformula;
  namespace H = Decisionharness;
  const int sign = o.sort_direction();
  send_message(ch.main, [which] {
    return std::string(which == logic::ctl ? "Decision Procedure For CTL\n" : "Decision Procedure For CTL*\n");
  });
  // The CTL test runs on the formula as it was read, before the conversion to positive form. The
  // outer E turns a path formula into a state formula, which gives the tableau one root for its
  // first block.
  const Q::ctlstar_formula psi = H::transform_phase(
      ch,
      [&] {
        const Q::ctlstar_formula phi = Q::eval_metaformula(meta);
        if (which == logic::ctl && !Q::helper(phi))
          throw Qorexceptions::Failure("Formula is not able to be interpreted as CTL");
        return Q::formula_to_positive(Q::E{phi});
      },
      Q::format_formula, Q::formula_length);

  Q::decomposed_formula d = H::timed_phase(ch.progress, "Decompose formula...", [&] {
    Q::decomposed_formula table = Q::normal_form_formula_to_decomposed_formula(psi, Q::ctlstar_formula_link_map);
    // A direction of 0 keeps the table as it was built; otherwise the nodes are reordered by
    // depth, before any block or literal number refers to them.
    if (sign == 0) return table;
    return Q::sort_decomposed_formula(table, H::depth_order(sign, Q::get_formula_depth));
  });

  Qortiming::timer t3 = H::begin_phase(ch.progress, "Initializing automata...");
  auto rec = std::make_shared<Ctlautomatonstages::records>();
  // This has to be set before the pipeline runs, because the pipeline receives the records and the
  // numbering reads the flag as well.
  rec->timing = Qormessage::channel_is_listening(ch.progress);
  const tableau_context ctx = R::make_context(std::make_shared<const Q::decomposed_formula>(std::move(d)));
  const tableau_automaton a = automata(ctx, *rec);
  const validity_game vg = get_validity_game(ctx, a, o.litpro, which);

  auto count = std::make_shared<std::int64_t>(0);
  std::pair<Qorgames::initpg<int>, std::function<block_position(int)>> numbered;
  // Compaction has its own positions. Otherwise keys can serve as identities only if the automaton
  // orders its states as plain integers; with another comparator the general numbering with the
  // game's own order is used.
  if (o.comp)
    numbered = number_game(Qorgames::get_compact_initpg_by_player(vg.game, false), rec, count,
                           [](const Qorgames::compact_position<block_position>& x) { return x.first; });
  else if (a.compare.same(Qorbasedata::Comparators::default_<std::int64_t>()))
    numbered = number_keyed(vg, rec, count);
  else
    numbered = number_game(Qorgames::get_escaped_initpg(vg.game, false), rec, count,
                           [](const std::pair<block_position, bool>& x) { return x.first; });
  H::end_phase(ch.progress, t3);

  Qorgames::initpg<int> game = numbered.first;
  // Only the returned game loses its labels; the printer context below takes the numbered game
  // with its formatter intact.
  if (!o.ann) game.format = [](const int&) { return std::string(); };
  // The count is read when the statistics are shown, not now, so it covers the positions numbered
  // up to that moment. The capture also keeps the records alive until then.
  auto show_stats = [statistics, rec, count, ch] { statistics(*rec, *count, ch); };

  printer_context pc{o.ann, ch, vg, numbered.first, numbered.second};
  auto verdict = H::validity_verdict(
      pc.numbered.initial,
      [pc](const Decisionprocedures::strategy_lookup& strategy, const Decisionprocedures::text_writer& writer) {
        counter_mod(pc, strategy, writer);
      });
  return {std::move(game), std::move(show_stats), std::move(verdict)};
}

} // namespace Ctltableaugame

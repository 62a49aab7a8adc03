// The thread automata of CTL* blocks and the trace automata of the CTL and
// CTL* block tableau: transitions rule by rule, acceptance, texts, state
// orders, state bounds and the failures for combinations the game never
// feeds.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quillon/src/automata/ctl/ctltracenba.hpp"
#include "quillon/src/automata/ctlstar/ctlplustracenba.hpp"
#include "quillon/src/automata/ctlstar/ctlstartracenba.hpp"
#include "quillon/src/automata/ctlstar/ctlstartracenba2.hpp"
#include "quillon/src/automata/ctlstar/ctlstarthreadnba.hpp"
#include "quillon/test/support/ctltesting.hpp"

namespace {

using Ctltesting::decompose;
using Ctltesting::failure_text;
using Ctltesting::node_of;

// Drains the successor iterator into a vector. The callback returns true so that the iterator goes
// on to the next successor, and the result keeps the order in which delta yields them, so the
// comparisons below pin that order and the number of successors too. A failure raised while
// iterating also surfaces from here.
template <class A, class S, class L>
std::vector<S> step(const A& a, const S& s, const L& l) {
  std::vector<S> out;
  a.delta(s, l)([&](const S& x) {
    out.push_back(x);
    return true;
  });
  return out;
}

// ---------------------------------------------------------------------------
// Thread automata

namespace T = Ctlstarthreadnba;

// Both automata are built from one decomposed formula, so a node number means the same formula in
// either. The members initialise in declaration order: d has to come first, and the node lookups
// need it as well.
struct ThreadAutomata : testing::Test {
  std::shared_ptr<const Qorctlstarformula::decomposed_formula> d =
      decompose("A (((p) R q) | ((q) U p) | X (p & q))", true);
  T::thread_nba a = T::ctlstar_thread_nba_a_block(d);
  T::thread_nba e = T::ctlstar_thread_nba_e_block(d);
  // node_of finds a node by its printed text, so these strings must match the formatter's spelling
  // exactly, with no spaces in "pRq" but spaces in "p & q".
  int release = node_of(*d, "pRq"), until = node_of(*d, "qUp"), conj = node_of(*d, "p & q"), p = node_of(*d, "p");
  // The first link of a temporal node leads to its next formula; for the release that node prints
  // as X(pRq). It has to be read after release and until have been set.
  int x_release = d->links[static_cast<std::size_t>(release)][0], x_until = d->links[static_cast<std::size_t>(until)][0];
  using V = std::vector<T::thread_state>;
};

// A waiting state keeps itself as first successor under each rule tried here, and a second
// successor appears when a watched formula is split. The A-block automaton watches releases, the
// E-block one untils.
TEST_F(ThreadAutomata, WaitingStartsATrackerOnTheWatchedKindOnly) {
  EXPECT_EQ(a.initial, T::thread_state(T::WAITING{}));
  // The right alternative postpones the release, so the new tracker already stands on X(pRq) and
  // not on pRq.
  EXPECT_EQ(step(a, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{release, false})),
            (V{T::WAITING{}, T::Tracker{x_release}}));
  // The same rule on the other kind of formula adds nothing; the two lines on the E-block
  // automaton mirror this with until and release exchanged.
  EXPECT_EQ(step(a, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{until, false})), (V{T::WAITING{}}));
  EXPECT_EQ(step(e, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{until, false})),
            (V{T::WAITING{}, T::Tracker{x_until}}));
  EXPECT_EQ(step(e, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{release, false})), (V{T::WAITING{}}));
  // The left alternative of a watched formula gives the thread up at once.
  EXPECT_EQ(step(a, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{release, true})),
            (V{T::WAITING{}, T::FAILED{}}));
  // A step, a drop and a flattening start no tracker, even when the dropped formula is the watched
  // release itself.
  for (const T::thread_rule r : {T::thread_rule(T::N{}), T::thread_rule(T::Drop{release}), T::thread_rule(T::Flat{conj})})
    EXPECT_EQ(step(a, T::thread_state(T::WAITING{}), r), (V{T::WAITING{}}));
}

// A surviving thread runs in a cycle: pRq split to the right gives X(pRq), and the step N strips
// the X and gives pRq again. Leaving this cycle leads to FAILED, which is never left.
TEST_F(ThreadAutomata, TrackersLiveWhileUnfoldedToTheRightAndCarriedOver) {
  const T::thread_state at_x{T::Tracker{x_release}}, at_release{T::Tracker{release}};
  // The tracker reaches the step on the X-node, and the step takes it to the formula under the X.
  EXPECT_EQ(step(a, at_x, T::thread_rule(T::N{})), (V{T::Tracker{release}}));
  EXPECT_EQ(step(a, at_release, T::thread_rule(T::N{})), (V{T::FAILED{}}));  // a release is no next formula
  EXPECT_EQ(step(a, at_release, T::thread_rule(T::Split{release, false})), (V{T::Tracker{x_release}}));
  EXPECT_EQ(step(a, at_release, T::thread_rule(T::Split{release, true})), (V{T::FAILED{}}));
  // Dropping the followed formula ends the thread, while dropping p below leaves it alone: the
  // node named by the rule decides.
  EXPECT_EQ(step(a, at_release, T::thread_rule(T::Drop{release})), (V{T::FAILED{}}));
  // Rules on other formulas leave the tracker.
  for (const T::thread_rule r : {T::thread_rule(T::Drop{p}), T::thread_rule(T::Split{until, true}),
                                 T::thread_rule(T::Flat{conj}), T::thread_rule(T::Split{conj, false})})
    EXPECT_EQ(step(a, at_release, r), (V{at_release}));
  // A followed formula of the other kind, or no temporal one, fails when split.
  EXPECT_EQ(step(a, T::thread_state(T::Tracker{until}), T::thread_rule(T::Split{until, false})), (V{T::FAILED{}}));
  // A proposition has no unfolding to follow, so a tracker standing on one ends in FAILED instead
  // of raising a failure. Compare the conjunction below, which does raise one.
  EXPECT_EQ(step(e, T::thread_state(T::Tracker{p}), T::thread_rule(T::Split{p, false})), (V{T::FAILED{}}));
  // FAILED absorbs every kind of rule, with no second successor that could restart the thread.
  for (const T::thread_rule r : {T::thread_rule(T::N{}), T::thread_rule(T::Split{release, true}),
                                 T::thread_rule(T::Flat{conj}), T::thread_rule(T::Drop{p})})
    EXPECT_EQ(step(e, T::thread_state(T::FAILED{}), r), (V{T::FAILED{}}));
}

// Each message carries its own number, so these checks tell which case refused the input and not
// merely that something failed. Cases 1 and 2 belong to the A-block automaton, 3 and 4 to the
// E-block one.
TEST_F(ThreadAutomata, CombinationsTheTraceAutomatonNeverFeedsFail) {
  // Flat on the very release that is followed is refused in an A-block, where releases are
  // unfolded by Split.
  EXPECT_EQ(failure_text([&] { step(a, T::thread_state(T::Tracker{release}), T::thread_rule(T::Flat{release})); }),
            "impossible (thread 1)");
  EXPECT_EQ(failure_text([&] { step(a, T::thread_state(T::Tracker{conj}), T::thread_rule(T::Split{conj, true})); }),
            "impossible (thread 2)");
  // The waiting E-block automaton refuses a flattened until, although the waiting A-block
  // automaton above accepts a flattened conjunction without change.
  EXPECT_EQ(failure_text([&] { step(e, T::thread_state(T::WAITING{}), T::thread_rule(T::Flat{until})); }),
            "impossible (thread 3)");
  EXPECT_EQ(failure_text([&] { step(e, T::thread_state(T::Tracker{conj}), T::thread_rule(T::Split{conj, false})); }),
            "impossible (thread 4)");
  // Node numbers outside the formula are refused, not read.
  EXPECT_NE(failure_text([&] { step(a, T::thread_state(T::Tracker{99}), T::thread_rule(T::N{})); }), "no failure");
  // The waiting state does not follow any node yet, so here the bad number comes from the rule
  // alone. Just the presence of a failure is checked, not its text.
  EXPECT_NE(failure_text([&] { step(a, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{-3, true})); }),
            "no failure");
}

// Acceptance of the two automata is exactly opposite on all three kinds of state: the A-block
// automaton accepts on a tracker and nowhere else, the E-block one everywhere but on a tracker.
TEST_F(ThreadAutomata, AcceptanceTextsSizeAndCodes) {
  EXPECT_TRUE(a.accept(T::Tracker{release}));
  EXPECT_FALSE(a.accept(T::WAITING{}) || a.accept(T::FAILED{}));
  EXPECT_FALSE(e.accept(T::Tracker{until}));
  EXPECT_TRUE(e.accept(T::WAITING{}) && e.accept(T::FAILED{}));
  // The states member pairs a comparison (first) with a printer (second); alphabet is built the
  // same way for rules.
  EXPECT_EQ(a.states.second(T::WAITING{}), "<WAITING>");
  EXPECT_EQ(a.states.second(T::FAILED{}), "<FAILED>");
  EXPECT_EQ(a.states.second(T::Tracker{x_release}), "X(pRq)");
  EXPECT_EQ(T::ctlstar_thread_nba_format_state(*d, T::Tracker{release}), "pRq");
  // One rule of each kind, with both alternatives of Split: L stands for the flag true and R for
  // false. The same texts are expected from the free function and from the alphabet's printer.
  const std::vector<std::pair<T::thread_rule, std::string>> texts = {
      {T::N{}, "N"}, {T::Split{release, true}, "L(pRq)"}, {T::Split{release, false}, "R(pRq)"},
      {T::Flat{conj}, "F(p & q)"}, {T::Drop{p}, "D(p)"}};
  // Rule codes must differ whenever the rules differ, so a set of them must not shrink.
  std::set<std::uint64_t> codes;
  for (const auto& [r, text] : texts) {
    EXPECT_EQ(T::ctlstar_thread_nba_format_rule(*d, r), text);
    EXPECT_EQ(a.alphabet.second(r), text);
    codes.insert(T::rule_code(r));
  }
  // These two name the release, as the Split rules in the table do, and differ from those in kind
  // alone. A code built from the node and not the kind would collide here and leave fewer than 5 +
  // 2 = 7 entries.
  codes.insert(T::rule_code(T::Drop{release}));
  codes.insert(T::rule_code(T::Flat{release}));
  EXPECT_EQ(codes.size(), texts.size() + 2);
  // The size is the number of nodes plus two, for WAITING and FAILED: 4 + 2 = 6.
  EXPECT_EQ(T::ctlstar_thread_nba_size(*decompose("(p) U q", false)), 6);  // p, q, pUq, XpUq
  // The shared p counts once: p, q, r, two conjunctions and the disjunction make 6 nodes, so the
  // size is 6 + 2 = 8.
  EXPECT_EQ(T::ctlstar_thread_nba_size(*decompose("(p & q) | (p & r)", false)), 8);  // p is shared
}

// ---------------------------------------------------------------------------
// Trace automata over the rules of the block tableau

namespace R = Ctltracenba;

// A formula with a quantified release, a quantified until, a disjunction and
// a conjunction, and the blocks the tests name.
struct TraceAutomata : testing::Test {
  std::shared_ptr<const Qorctlstarformula::decomposed_formula> d =
      decompose("(E ((a) R b)) | (A ((a) U b)) | (A ((a) R b)) | (E ((a | b) & X a))", false);
  // The context owns the formula view and the block table that f and bt refer to, so c has to be
  // declared before them. Tests and automata work on this one table, which is why a block built by
  // a test can be compared by number with one built inside delta.
  R::tableau_context c = R::make_context(d);
  const Ctlblocks::formula_view& f = *c.formula;
  Ctlblocks::block_table& bt = *c.blocks;
  int a = node_of(*d, "a"), b = node_of(*d, "b"), rel = node_of(*d, "aRb"), unt = node_of(*d, "aUb");
  // The X-links of the release and the until, which appear in a block once the formula has been
  // unfolded and postponed.
  int x_rel = d->links[static_cast<std::size_t>(rel)][0], x_unt = d->links[static_cast<std::size_t>(unt)][0];
  int e_rel = node_of(*d, "E(aRb)"), a_unt = node_of(*d, "A(aUb)"), a_rel = node_of(*d, "A(aRb)");
  int disj = node_of(*d, "a | b"), conj = node_of(*d, "(a | b) & Xa"), e_conj = node_of(*d, "E((a | b) & Xa)");
  int x_a = node_of(*d, "Xa");
  // The sequent's blocks: one holding the quantified formulas, and the
  // blocks of the release and the until.
  int top = bt.fresh(f, false, {e_rel, a_unt});
  // The flag of fresh chooses the kind of block: false gives an E-block, printed E([aRb]), true an
  // A-block, printed A([aRb]). Equal content must give an equal number, since the tests expect
  // these very blocks as the results of rules.
  int e_release = bt.fresh(f, false, {rel});
  int a_release = bt.fresh(f, true, {rel});
  int e_until = bt.fresh(f, false, {unt});
  int a_until = bt.fresh(f, true, {unt});
  // A block of two literals that serves as the block not being followed; in the CTL* test it is
  // followed itself.
  int other = bt.fresh(f, true, {a, b});
  // Names a block by its content, so that an expected successor can be written out as the set of
  // nodes left after the rule.
  int blk(bool universal, std::initializer_list<int> nodes) { return bt.fresh(f, universal, nodes); }
};

// ---------------------------------------------------------------------------
// CTL

TEST_F(TraceAutomata, CtlWaitingGuessesAQuantifiedRelease) {
  const R::trace_nba n = R::ctl_trace_nba(c);
  using V = std::vector<R::trace_state>;
  const R::trace_state w = R::WAITING{};
  EXPECT_EQ(n.initial, w);
  // Opening E(aRb) puts aRb in a block of its own, so the guess starts on that block with the
  // release as focus. The waiting state remains as first successor, which lets a later rule start
  // another guess.
  EXPECT_EQ(step(n, w, R::trace_rule(R::Flat{top, e_rel})), (V{R::WAITING{}, R::TRACKING{e_release, rel}}));
  // For a quantified formula the left alternative is the one that opens it. The block top does not
  // hold A(aRb), so the start depends on the formula named by the rule and not on the content of
  // the block.
  EXPECT_EQ(step(n, w, R::trace_rule(R::Split{top, a_rel, true})), (V{R::WAITING{}, R::TRACKING{a_release, rel}}));
  // The body is an until, and this automaton starts trackers on releases alone.
  EXPECT_EQ(step(n, w, R::trace_rule(R::Flat{top, a_unt})), (V{R::WAITING{}}));
  EXPECT_EQ(step(n, w, R::trace_rule(R::Split{top, e_rel, false})), (V{R::WAITING{}}));
  EXPECT_EQ(step(n, w, R::trace_rule(R::N0{})), (V{R::WAITING{}}));
  // TRACKING is the one kind of state that does not accept, the reverse of the tracker in the
  // A-block thread automaton above.
  EXPECT_TRUE(n.accept(R::WAITING{}) && n.accept(R::FAILED{}));
  EXPECT_FALSE(n.accept(R::TRACKING{e_release, rel}));
}

// A tracker holds a block and the release, or its X-link, in that block. Each rule on the block
// has to rewrite both together: a focus that is no longer in its block would follow nothing.
TEST_F(TraceAutomata, CtlTrackerFollowsItsBlockAndRelease) {
  const R::trace_nba n = R::ctl_trace_nba(c);
  using V = std::vector<R::trace_state>;
  const R::trace_state ta = R::TRACKING{a_release, rel}, te = R::TRACKING{e_release, rel};
  // The release unfolded to the right moves the focus to its X-link; the
  // step brings it back.
  const int unfolded = blk(true, {a, x_rel});
  // aRb is b and (a or X(aRb)). The right alternative replaces the release by a and X(aRb), so
  // A([aRb]) becomes A([a, X(aRb)]).
  EXPECT_EQ(step(n, ta, R::trace_rule(R::Split{a_release, rel, false})), (V{R::TRACKING{unfolded, x_rel}}));
  // The left alternative leaves just b, so there is no release left to follow.
  EXPECT_EQ(step(n, ta, R::trace_rule(R::Split{a_release, rel, true})), (V{R::FAILED{}}));
  // This has the content of a_release and should therefore get the same number: the step leads
  // back to the block where the cycle began.
  const int stepped = blk(true, {rel});
  EXPECT_EQ(step(n, R::trace_state(R::TRACKING{blk(true, {x_rel}), x_rel}), R::trace_rule(R::N1{blk(true, {x_rel})})),
            (V{R::TRACKING{stepped, rel}}));
  // N0 names no A-block, but an E-block follower still moves on: X(aRb) becomes aRb.
  EXPECT_EQ(step(n, R::trace_state(R::TRACKING{blk(false, {x_rel}), x_rel}), R::trace_rule(R::N0{})),
            (V{R::TRACKING{e_release, rel}}));
  // In an E-block the release is flattened: one follower, on its X-link.
  EXPECT_EQ(step(n, te, R::trace_rule(R::Flat{e_release, rel})), (V{R::TRACKING{blk(false, {b, x_rel}), x_rel}}));
  // N1 of another block: an A-block tracker fails, an E-block one moves on.
  EXPECT_EQ(step(n, R::trace_state(R::TRACKING{blk(true, {x_rel}), x_rel}), R::trace_rule(R::N1{other})),
            (V{R::FAILED{}}));
  // The rule names an A-block, yet the followed E-block takes the step just as under N0.
  EXPECT_EQ(step(n, R::trace_state(R::TRACKING{blk(false, {x_rel}), x_rel}), R::trace_rule(R::N1{other})),
            (V{R::TRACKING{e_release, rel}}));
  // Rules on other blocks leave it; dropping the release ends it, dropping
  // another formula keeps it.
  for (const R::trace_rule r : {R::trace_rule(R::Split{other, a, true}), R::trace_rule(R::Flat{other, a}),
                                R::trace_rule(R::Drop{other, a}), R::trace_rule(R::DropBlock{other})})
    EXPECT_EQ(step(n, ta, r), (V{ta}));
  // With a second formula in the block, dropping the focus and dropping its neighbour can be told
  // apart. Dropping a leaves {aRb}, which is a_release again.
  const int with_a = blk(true, {a, rel});
  EXPECT_EQ(step(n, R::trace_state(R::TRACKING{with_a, rel}), R::trace_rule(R::Drop{with_a, rel})), (V{R::FAILED{}}));
  EXPECT_EQ(step(n, R::trace_state(R::TRACKING{with_a, rel}), R::trace_rule(R::Drop{with_a, a})),
            (V{R::TRACKING{a_release, rel}}));
  // Dropping the whole followed block ends the trace, whereas dropping other above did not touch
  // it.
  EXPECT_EQ(step(n, ta, R::trace_rule(R::DropBlock{a_release})), (V{R::FAILED{}}));
  // Flat of an until and of a disjunction in the followed E-block: both parts followed.
  const int both = blk(false, {unt, rel});
  // aUb is b, or a and X(aUb), so the block splits into {b, aRb} and {a, X(aUb), aRb}. The release
  // is in both parts and stays the focus in both.
  EXPECT_EQ(step(n, R::trace_state(R::TRACKING{both, rel}), R::trace_rule(R::Flat{both, unt})),
            (V{R::TRACKING{blk(false, {b, rel}), rel}, R::TRACKING{blk(false, {a, x_unt, rel}), rel}}));
  // A disjunction in an E-block splits it in the same way, one part for each side, and the focus
  // is kept.
  const int with_or = blk(false, {disj, rel});
  EXPECT_EQ(step(n, R::trace_state(R::TRACKING{with_or, rel}), R::trace_rule(R::Flat{with_or, disj})),
            (V{R::TRACKING{blk(false, {a, rel}), rel}, R::TRACKING{blk(false, {b, rel}), rel}}));
  // A failed trace stays failed, whether the rule is a step or concerns a block.
  for (const R::trace_rule r : {R::trace_rule(R::N0{}), R::trace_rule(R::DropBlock{top})})
    EXPECT_EQ(step(n, R::trace_state(R::FAILED{}), r), (V{R::FAILED{}}));
}

TEST_F(TraceAutomata, CtlTextsAndImpossibleCombinations) {
  const R::trace_nba n = R::ctl_trace_nba(c);
  EXPECT_EQ(n.states.second(R::TRACKING{e_release, rel}), "TRACKING(E([aRb]), aRb)");
  EXPECT_EQ(n.states.second(R::WAITING{}), "<WAITING>");
  EXPECT_EQ(n.states.second(R::FAILED{}), "<FAILED>");
  // Both Drop and DropBlock print as D; the formula after the block tells them apart.
  const std::vector<std::pair<R::trace_rule, std::string>> texts = {
      {R::N0{}, "N0"},
      {R::N1{a_release}, "N1(A([aRb]))"},
      {R::Split{a_release, rel, true}, "L(A([aRb]),aRb)"},
      {R::Split{a_release, rel, false}, "R(A([aRb]),aRb)"},
      {R::Flat{e_release, rel}, "F(E([aRb]),aRb)"},
      {R::Drop{other, a}, "D(A([a, b]),a)"},
      {R::DropBlock{other}, "D(A([a, b]))"},
  };
  // Seven rules must give seven codes, including the two Splits that differ just in their flag and
  // the two drops of the same block.
  std::set<std::uint64_t> codes;
  for (const auto& [r, text] : texts) {
    EXPECT_EQ(n.alphabet.second(r), text);
    EXPECT_EQ(Ctlstartracenba::ctlstar_trace_nba_format_rule(c, r), text);
    codes.insert(R::rule_code(r));
  }
  EXPECT_EQ(codes.size(), texts.size());
  const R::trace_state ta = R::TRACKING{a_release, rel};
  // The step takes the focus out of an X, but here the focus is aRb itself, so neither N0 nor N1
  // of the followed block can be carried out. The two rules have separate messages.
  EXPECT_EQ(failure_text([&] { step(n, ta, R::trace_rule(R::N0{})); }), "impossible Next0");
  EXPECT_EQ(failure_text([&] { step(n, ta, R::trace_rule(R::N1{a_release})); }), "impossible Next1");
  // The followed block is an A-block, whose formulas are split and not flattened; the next check
  // then splits a literal, which has no alternatives.
  EXPECT_EQ(failure_text([&] { step(n, R::trace_state(R::TRACKING{other, rel}), R::trace_rule(R::Flat{other, a})); }),
            "impossible (trace) 1");
  EXPECT_EQ(failure_text([&] { step(n, R::trace_state(R::TRACKING{other, rel}), R::trace_rule(R::Split{other, a, true})); }),
            "impossible (trace) 2");
  // Rules naming blocks or nodes outside the tables are refused.
  EXPECT_NE(failure_text([&] { step(n, ta, R::trace_rule(R::DropBlock{9999})); }), "no failure");
  // The tracker is on another block, so a valid Drop here would leave it unchanged. The bad node
  // must still be refused, which means the rule is checked before it is dismissed as not
  // concerning the tracker.
  EXPECT_NE(failure_text([&] { step(n, ta, R::trace_rule(R::Drop{other, 9999})); }), "no failure");
}

// ---------------------------------------------------------------------------
// CTL*: followers with embedded automata

// Stand-ins that note the thread rules they are fed: the E-block automaton
// counts up, the A-block one offers two successors.
struct Embedded {
  // The log is held by shared pointer because the delta functions below capture copies of it. The
  // automata from e() and a() therefore write into the one list that the test reads and clears.
  std::shared_ptr<std::vector<std::string>> fed = std::make_shared<std::vector<std::string>>();
  // Must be set before e() or a() is called, as their lambdas copy it at that moment and use it to
  // print the rules.
  std::shared_ptr<const Qorctlstarformula::decomposed_formula> d;
  // Deterministic: each thread rule adds one to the state, so 7 becomes 8 and the count of fed
  // rules can be read off the state. Even states accept.
  Ctlstartracenba::e_automaton e() const {
    Ctlstartracenba::e_automaton x;
    x.states = {Qorbasedata::Comparators::default_<std::int64_t>(), [](const std::int64_t& s) { return "e" + std::to_string(s); }};
    x.alphabet = {Qorbasedata::Comparators::default_<T::thread_rule>(), [](const T::thread_rule&) { return "?"; }};
    x.initial = 100;
    // Logging happens when delta is called, once for each successor block, so the log also shows
    // the order in which the blocks are formed.
    x.delta = [fed = fed, d = d](const std::int64_t& s, const T::thread_rule& r) {
      fed->push_back(T::ctlstar_thread_nba_format_rule(*d, r));
      return s + 1;
    };
    x.accept = [](const std::int64_t& s) { return s % 2 == 0; };
    return x;
  }
  // Nondeterministic: each rule offers s + 1 and s + 2, so 5 leads to 6 and 7. Multiples of three
  // accept, a different test from the E-block one, so that mixing up the two automata would show.
  Ctlstartracenba::a_automaton a() const {
    Ctlstartracenba::a_automaton x;
    x.states = {Qorbasedata::Comparators::default_<std::int64_t>(), [](const std::int64_t& s) { return "a" + std::to_string(s); }};
    x.alphabet = {Qorbasedata::Comparators::default_<T::thread_rule>(), [](const T::thread_rule&) { return "?"; }};
    x.initial = 200;
    // The rule is logged once for each call and not once for each of the two successors.
    x.delta = [fed = fed, d = d](const std::int64_t& s, const T::thread_rule& r) -> Qorbasedata::cb_iterator<std::int64_t> {
      fed->push_back(T::ctlstar_thread_nba_format_rule(*d, r));
      return Qorbasedata::Iterators::of_list<std::int64_t>({s + 1, s + 2});
    };
    x.accept = [](const std::int64_t& s) { return s % 3 == 0; };
    return x;
  }
};

// A follower here is a block with a state of an embedded thread automaton. Each block rule is
// turned into a thread rule, fed to the embedded automaton, and its successors are combined with
// the rewritten block.
TEST_F(TraceAutomata, CtlstarFollowersRunTheirThreadAutomata) {
  namespace S = Ctlstartracenba;
  Embedded emb{std::make_shared<std::vector<std::string>>(), d};
  // The initial states 100 and 200 show which embedded automaton a new follower was given.
  const S::trace_nba n = S::ctlstar_trace_nba(c, emb.e(), emb.a());
  using V = std::vector<S::trace_state>;
  const S::trace_state w = S::WAITING{};
  // Every quantified formula starts a follower, whatever its body.
  EXPECT_EQ(step(n, w, R::trace_rule(R::Flat{top, a_unt})), (V{S::WAITING{}, S::TRACKING_A{a_until, 200}}));
  // The body is a conjunction, which the CTL automaton would not track. The right alternative in
  // the next line leaves the formula closed, so no follower starts.
  EXPECT_EQ(step(n, w, R::trace_rule(R::Split{top, e_conj, true})), (V{S::WAITING{}, S::TRACKING_E{blk(false, {conj}), 100}}));
  EXPECT_EQ(step(n, w, R::trace_rule(R::Split{top, e_conj, false})), (V{S::WAITING{}}));
  // Starting a follower takes the embedded initial state as it is; the rule that opened the
  // quantifier is not fed.
  EXPECT_TRUE(emb.fed->empty());
  // An E-block follower: an until splits the block, the thread rule tells which part.
  const S::trace_state te = S::TRACKING_E{e_until, 7};
  // One Flat rule gives two blocks, and each is fed its own thread rule from state 7: L(aUb) for
  // {b} and R(aUb) for {a, X(aUb)}. Both embedded runs thus arrive at 8.
  EXPECT_EQ(step(n, te, R::trace_rule(R::Flat{e_until, unt})),
            (V{S::TRACKING_E{blk(false, {b}), 8}, S::TRACKING_E{blk(false, {a, x_unt}), 8}}));
  EXPECT_EQ(*emb.fed, (std::vector<std::string>{"L(aUb)", "R(aUb)"}));
  emb.fed->clear();
  EXPECT_EQ(step(n, te, R::trace_rule(R::N1{other})), (V{S::TRACKING_E{blk(false, {}), 8}}));  // next of E([aUb])
  // The conjunction is replaced by its parts a | b and Xa. The disjunction is in the block
  // already, so the result is {a | b, Xa} with no duplicate, and the conjunction does not split
  // the block.
  EXPECT_EQ(step(n, S::trace_state(S::TRACKING_E{blk(false, {disj, conj}), 1}), R::trace_rule(R::Flat{blk(false, {disj, conj}), conj})),
            (V{S::TRACKING_E{blk(false, {disj, x_a}), 2}}));
  EXPECT_EQ(*emb.fed, (std::vector<std::string>{"N", "F((a | b) & Xa)"}));
  emb.fed->clear();
  // An A-block follower: N1 of another block ends it; a drop keeps it and is fed.
  const S::trace_state ta = S::TRACKING_A{other, 5};
  // The follower ends before its embedded automaton is consulted, so this step leaves no entry in
  // the log checked below.
  EXPECT_EQ(step(n, ta, R::trace_rule(R::N1{a_release})), (V{S::FAILED{}}));
  // Dropping a from {a, b} leaves {b}, paired with both embedded successors of 5.
  EXPECT_EQ(step(n, ta, R::trace_rule(R::Drop{other, a})), (V{S::TRACKING_A{blk(true, {b}), 6}, S::TRACKING_A{blk(true, {b}), 7}}));
  EXPECT_EQ(step(n, S::trace_state(S::TRACKING_A{a_release, 5}), R::trace_rule(R::Split{a_release, rel, false})),
            (V{S::TRACKING_A{blk(true, {a, x_rel}), 6}, S::TRACKING_A{blk(true, {a, x_rel}), 7}}));
  // Two entries for two fed rules, although they gave four successors.
  EXPECT_EQ(*emb.fed, (std::vector<std::string>{"D(a)", "R(aRb)"}));
  EXPECT_EQ(step(n, ta, R::trace_rule(R::Drop{e_until, unt})), (V{ta}));  // another block
  // An A-block follower cannot take N0. The numbers of this check and the next three tell the
  // refused combinations apart.
  EXPECT_EQ(failure_text([&] { step(n, ta, R::trace_rule(R::N0{})); }), "impossible (trace) 5");
  EXPECT_EQ(failure_text([&] { step(n, ta, R::trace_rule(R::Split{other, a, true})); }), "impossible (trace) 4");
  EXPECT_EQ(failure_text([&] { step(n, ta, R::trace_rule(R::Flat{other, a})); }), "impossible (trace) 3");
  // The reverse of the case above: Split belongs to A-blocks, so an E-block follower refuses it.
  EXPECT_EQ(failure_text([&] { step(n, te, R::trace_rule(R::Split{e_until, unt, true})); }), "impossible (trace) 2");
  // Acceptance, order and texts.
  EXPECT_TRUE(n.accept(S::TRACKING_E{e_until, 8}) && n.accept(S::TRACKING_A{other, 3}));
  // WAITING and FAILED do not accept here, unlike in the CTL automaton. For a follower the
  // embedded state decides: 8 is even and accepts, 7 is odd and does not.
  EXPECT_FALSE(n.accept(S::WAITING{}) || n.accept(S::FAILED{}) || n.accept(S::TRACKING_E{e_until, 7}));
  // The kind is compared first, then the block, then the embedded state: e_release with 9 comes
  // before a_release with 1, and a TRACKING_A on e_release comes after a TRACKING_E on a_release.
  const std::vector<S::trace_state> ascending = {S::FAILED{}, S::WAITING{}, S::TRACKING_E{e_release, 9},
                                                 S::TRACKING_E{a_release, 1}, S::TRACKING_A{e_release, 1}};
  // Compares each pair in both directions and each state with itself, and demands exactly -1, 0 or
  // 1 and not just the sign.
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(n.states.first(ascending[i], ascending[j]), i < j ? -1 : (i > j ? 1 : 0)) << i << " " << j;
  EXPECT_EQ(n.states.second(S::TRACKING_E{e_until, 7}), "TRACKING_E(E([aUb]), e7)");
  EXPECT_EQ(n.states.second(S::TRACKING_A{other, 7}), "TRACKING_A(A([a, b]), a7)");
}

// The sizes bound the number of states and must stop at 2^59 - 1 instead of overflowing, since
// they grow exponentially with the number of nodes.
TEST(TraceAutomataBounds, StateSizesAndTheirCap) {
  std::string big = "p1";
  for (int i = 2; i <= 27; ++i) big += " & p" + std::to_string(i);  // 53 nodes
  const auto one = decompose("p", false), three = decompose("p & q", false), many = decompose(big, false);
  // The cap is reached just for a large enough formula, so the node count (27 propositions and 26
  // conjunctions) is made sure of first.
  ASSERT_EQ(many->nodes.size(), 53u);
  // The last two arguments are the sizes of the embedded automata, here nodes plus two. The value
  // fits 2 + 2^(nodes + 1) * (3 + 3): 2 + 4 * 6 = 26.
  EXPECT_EQ(Ctlstartracenba::ctlstar_trace_nba_state_size(*one, 3, 3), 26);
  // Three nodes with embedded sizes of 5: 2 + 16 * 10 = 162.
  EXPECT_EQ(Ctlstartracenba::ctlstar_trace_nba_state_size(*three, 5, 5), 162);
  // By the same count 2^54 * 110 would exceed 2^59 - 1, so the cap is returned.
  EXPECT_EQ(Ctlstartracenba::ctlstar_trace_nba_state_size(*many, 55, 55), 576460752303423487);
  // Fits 2 for WAITING and FAILED, 16 for an E-block or A-block alone, and 16 * 3 for a block with
  // a node: 2 + 16 + 48 = 66.
  EXPECT_EQ(Ctlplustracenba::ctlplus_trace_nba_state_size(*three), 66);
  // Fits 2, then 8 * 8 for an E-block with its focus, then 8 * 3 for an A-block with a node: 2 +
  // 64 + 24 = 90.
  EXPECT_EQ(Ctlstartracenba2::ctlstar_trace_nba2_state_size(*three), 90);
  std::string thirty = "p1";
  for (int i = 2; i <= 14; ++i) thirty += " & p" + std::to_string(i);
  thirty += " & X p15";  // 15 propositions, a next, 14 conjunctions
  const auto d30 = decompose(thirty, false);
  ASSERT_EQ(d30->nodes.size(), 30u);
  // Block and focus together give 2^30 * 2^30 = 2^60, which is above the cap with only 30 nodes.
  EXPECT_EQ(Ctlstartracenba2::ctlstar_trace_nba2_state_size(*d30), 576460752303423487);
}

// ---------------------------------------------------------------------------
// CTL+ and the focused automaton

TEST_F(TraceAutomata, CtlplusFollowsReleasesOfABlocksAndUntilFreeEBlocks) {
  namespace P = Ctlplustracenba;
  const P::trace_nba n = P::ctlplus_trace_nba(c);
  using V = std::vector<P::trace_state>;
  const P::trace_state w = P::WAITING{};
  // This automaton starts on a rule inside the block and not where the quantifier is opened. The
  // first successor besides WAITING therefore has the split already applied, with the focus on
  // X(aRb).
  EXPECT_EQ(step(n, w, R::trace_rule(R::Split{a_release, rel, false})),
            (V{P::WAITING{}, P::TRACKING_A{blk(true, {a, x_rel}), x_rel}}));
  // The left alternative loses the release at once, so the guess goes straight to FAILED beside
  // the waiting state.
  EXPECT_EQ(step(n, w, R::trace_rule(R::Split{a_release, rel, true})), (V{P::WAITING{}, P::FAILED{}}));
  // An E-block with an until only waits; one of releases and literals is
  // followed, the rule applied at once.
  EXPECT_EQ(step(n, w, R::trace_rule(R::Flat{e_until, unt})), (V{P::WAITING{}}));
  const int x_until_block = blk(false, {rel, x_unt});
  EXPECT_EQ(step(n, w, R::trace_rule(R::Flat{x_until_block, rel})), (V{P::WAITING{}}));  // the until in next
  // aRb in an E-block gives {a, b} or {b, X(aRb)}. Both are followed here, since an E-block
  // follower has no focus to lose, whereas the CTL tracker keeps just the second.
  EXPECT_EQ(step(n, w, R::trace_rule(R::Flat{e_release, rel})),
            (V{P::WAITING{}, P::TRACKING_E{blk(false, {a, b})}, P::TRACKING_E{blk(false, {b, x_rel})}}));
  for (const R::trace_rule r : {R::trace_rule(R::N0{}), R::trace_rule(R::Drop{e_release, rel}), R::trace_rule(R::DropBlock{other})})
    EXPECT_EQ(step(n, w, r), (V{P::WAITING{}}));
  // An E-block follower moves on under every step, an A-block follower under
  // the step into its own block only.
  const int stepped_e = blk(false, {x_rel});
  EXPECT_EQ(step(n, P::trace_state(P::TRACKING_E{stepped_e}), R::trace_rule(R::N1{other})), (V{P::TRACKING_E{e_release}}));
  EXPECT_EQ(step(n, P::trace_state(P::TRACKING_E{stepped_e}), R::trace_rule(R::N0{})), (V{P::TRACKING_E{e_release}}));
  const int stepped_a = blk(true, {x_rel});
  // Stepping into another A-block ends this follower; the next check steps into its own block and
  // brings the focus back from X(aRb) to aRb.
  EXPECT_EQ(step(n, P::trace_state(P::TRACKING_A{stepped_a, x_rel}), R::trace_rule(R::N1{other})), (V{P::FAILED{}}));
  EXPECT_EQ(step(n, P::trace_state(P::TRACKING_A{stepped_a, x_rel}), R::trace_rule(R::N1{stepped_a})),
            (V{P::TRACKING_A{a_release, rel}}));
  EXPECT_EQ(failure_text([&] { step(n, P::trace_state(P::TRACKING_A{stepped_a, x_rel}), R::trace_rule(R::N0{})); }),
            "impossible (trace) 5");
  // The step is into the followed block, but the focus has no X to take off, so it is refused with
  // a message that has no number.
  EXPECT_EQ(failure_text([&] { step(n, P::trace_state(P::TRACKING_A{a_release, rel}), R::trace_rule(R::N1{a_release})); }),
            "impossible");
  EXPECT_TRUE(n.accept(P::WAITING{}) && n.accept(P::FAILED{}));
  // Neither kind of follower accepts, so acceptance does not depend on the block or the focus.
  EXPECT_FALSE(n.accept(P::TRACKING_E{e_release}) || n.accept(P::TRACKING_A{a_release, rel}));
  EXPECT_EQ(n.states.second(P::TRACKING_A{a_release, rel}), "TRACKING_A(A([aRb]), aRb)");
  EXPECT_EQ(n.states.second(P::TRACKING_E{e_release}), "TRACKING_E(E([aRb]))");
}

TEST_F(TraceAutomata, FocusedAutomatonKeepsTheOpenUntilsInItsFocus) {
  namespace F2 = Ctlstartracenba2;
  // An E-block follower here carries a second block, the focus, holding the formulas still to be
  // watched. An A-block follower carries a single node, as in the CTL+ automaton.
  const F2::trace_nba n = F2::ctlstar_trace_nba2(c);
  using V = std::vector<F2::trace_state>;
  const F2::trace_state w = F2::WAITING{};
  // A new follower starts with the whole block as its focus.
  EXPECT_EQ(step(n, w, R::trace_rule(R::Flat{top, e_rel})), (V{F2::WAITING{}, F2::TRACKING_E{e_release, e_release}}));
  EXPECT_EQ(step(n, w, R::trace_rule(R::Flat{top, a_unt})), (V{F2::WAITING{}}));
  EXPECT_EQ(step(n, w, R::trace_rule(R::Split{a_release, rel, false})),
            (V{F2::WAITING{}, F2::TRACKING_A{blk(true, {a, x_rel}), x_rel}}));
  const int empty = blk(false, {});
  // An empty focus accepts; the next rule starts from the whole block. A
  // release in the focus: the part keeping X n adds only r.
  EXPECT_TRUE(n.accept(F2::TRACKING_E{e_release, empty}));
  // With anything left in the focus the state does not accept.
  EXPECT_FALSE(n.accept(F2::TRACKING_E{e_release, e_release}));
  // The empty focus is first filled with the whole block {aRb}. The part {a, b} then keeps both
  // formulas in the focus, while {b, X(aRb)} keeps just b: a postponed release is not something
  // the focus waits for.
  EXPECT_EQ(step(n, F2::trace_state(F2::TRACKING_E{e_release, empty}), R::trace_rule(R::Flat{e_release, rel})),
            (V{F2::TRACKING_E{blk(false, {a, b}), blk(false, {a, b})}, F2::TRACKING_E{blk(false, {b, x_rel}), blk(false, {b})}}));
  // Outside the focus the focus stays.
  const int two = blk(false, {unt, rel});
  // The release is in the block but not in the focus {aUb}, so both parts get a new block while
  // the focus stays the same.
  EXPECT_EQ(step(n, F2::trace_state(F2::TRACKING_E{two, e_until}), R::trace_rule(R::Flat{two, rel})),
            (V{F2::TRACKING_E{blk(false, {unt, a, b}), e_until}, F2::TRACKING_E{blk(false, {unt, b, x_rel}), e_until}}));
  // The postponed until stays in the focus over the step.
  EXPECT_EQ(step(n, F2::trace_state(F2::TRACKING_E{two, e_until}), R::trace_rule(R::Flat{two, unt})),
            (V{F2::TRACKING_E{blk(false, {b, rel}), blk(false, {b})}, F2::TRACKING_E{blk(false, {a, x_unt, rel}), blk(false, {a, x_unt})}}));
  // Block and focus take the step together, each turning X(aUb) into aUb, so an until that is put
  // off again and again keeps the focus from running empty.
  const int pending = blk(false, {x_unt});
  EXPECT_EQ(step(n, F2::trace_state(F2::TRACKING_E{pending, pending}), R::trace_rule(R::N0{})),
            (V{F2::TRACKING_E{e_until, e_until}}));
  EXPECT_EQ(step(n, F2::trace_state(F2::TRACKING_E{pending, pending}), R::trace_rule(R::DropBlock{pending})), (V{F2::FAILED{}}));
  // An A-block follower accepts here, while the CTL+ automaton above does not accept on one.
  EXPECT_TRUE(n.accept(F2::TRACKING_A{a_release, rel}));
  // Both kinds print as TRACKING; the second part, a block or a formula, tells them apart.
  EXPECT_EQ(n.states.second(F2::TRACKING_E{e_release, empty}), "TRACKING(E([aRb]), E([]))");
  EXPECT_EQ(n.states.second(F2::TRACKING_A{a_release, rel}), "TRACKING(A([aRb]), aRb)");
}

} // namespace

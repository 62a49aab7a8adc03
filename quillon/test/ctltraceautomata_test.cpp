// The thread automata of CTL* blocks and the trace automata of the CTL and
// CTL* block tableau: transitions rule by rule, acceptance, texts, state
// orders, state bounds and the failures for combinations the game never
// feeds.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quillon/src/automata/ctlstar/ctlstarthreadnba.hpp"
#include "quillon/test/support/ctltesting.hpp"

namespace {

using Ctltesting::decompose;
using Ctltesting::failure_text;
using Ctltesting::node_of;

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

struct ThreadAutomata : testing::Test {
  std::shared_ptr<const Qorctlstarformula::decomposed_formula> d =
      decompose("A (((p) R q) | ((q) U p) | X (p & q))", true);
  T::thread_nba a = T::ctlstar_thread_nba_a_block(d);
  T::thread_nba e = T::ctlstar_thread_nba_e_block(d);
  int release = node_of(*d, "pRq"), until = node_of(*d, "qUp"), conj = node_of(*d, "p & q"), p = node_of(*d, "p");
  int x_release = d->links[static_cast<std::size_t>(release)][0], x_until = d->links[static_cast<std::size_t>(until)][0];
  using V = std::vector<T::thread_state>;
};

TEST_F(ThreadAutomata, WaitingStartsATrackerOnTheWatchedKindOnly) {
  EXPECT_EQ(a.initial, T::thread_state(T::WAITING{}));
  EXPECT_EQ(step(a, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{release, false})),
            (V{T::WAITING{}, T::Tracker{x_release}}));
  EXPECT_EQ(step(a, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{until, false})), (V{T::WAITING{}}));
  EXPECT_EQ(step(e, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{until, false})),
            (V{T::WAITING{}, T::Tracker{x_until}}));
  EXPECT_EQ(step(e, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{release, false})), (V{T::WAITING{}}));
  // The left alternative of a watched formula gives the thread up at once.
  EXPECT_EQ(step(a, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{release, true})),
            (V{T::WAITING{}, T::FAILED{}}));
  for (const T::thread_rule r : {T::thread_rule(T::N{}), T::thread_rule(T::Drop{release}), T::thread_rule(T::Flat{conj})})
    EXPECT_EQ(step(a, T::thread_state(T::WAITING{}), r), (V{T::WAITING{}}));
}

TEST_F(ThreadAutomata, TrackersLiveWhileUnfoldedToTheRightAndCarriedOver) {
  const T::thread_state at_x{T::Tracker{x_release}}, at_release{T::Tracker{release}};
  EXPECT_EQ(step(a, at_x, T::thread_rule(T::N{})), (V{T::Tracker{release}}));
  EXPECT_EQ(step(a, at_release, T::thread_rule(T::N{})), (V{T::FAILED{}}));  // a release is no next formula
  EXPECT_EQ(step(a, at_release, T::thread_rule(T::Split{release, false})), (V{T::Tracker{x_release}}));
  EXPECT_EQ(step(a, at_release, T::thread_rule(T::Split{release, true})), (V{T::FAILED{}}));
  EXPECT_EQ(step(a, at_release, T::thread_rule(T::Drop{release})), (V{T::FAILED{}}));
  // Rules on other formulas leave the tracker.
  for (const T::thread_rule r : {T::thread_rule(T::Drop{p}), T::thread_rule(T::Split{until, true}),
                                 T::thread_rule(T::Flat{conj}), T::thread_rule(T::Split{conj, false})})
    EXPECT_EQ(step(a, at_release, r), (V{at_release}));
  // A followed formula of the other kind, or no temporal one, fails when split.
  EXPECT_EQ(step(a, T::thread_state(T::Tracker{until}), T::thread_rule(T::Split{until, false})), (V{T::FAILED{}}));
  EXPECT_EQ(step(e, T::thread_state(T::Tracker{p}), T::thread_rule(T::Split{p, false})), (V{T::FAILED{}}));
  for (const T::thread_rule r : {T::thread_rule(T::N{}), T::thread_rule(T::Split{release, true}),
                                 T::thread_rule(T::Flat{conj}), T::thread_rule(T::Drop{p})})
    EXPECT_EQ(step(e, T::thread_state(T::FAILED{}), r), (V{T::FAILED{}}));
}

TEST_F(ThreadAutomata, CombinationsTheTraceAutomatonNeverFeedsFail) {
  EXPECT_EQ(failure_text([&] { step(a, T::thread_state(T::Tracker{release}), T::thread_rule(T::Flat{release})); }),
            "impossible (thread 1)");
  EXPECT_EQ(failure_text([&] { step(a, T::thread_state(T::Tracker{conj}), T::thread_rule(T::Split{conj, true})); }),
            "impossible (thread 2)");
  EXPECT_EQ(failure_text([&] { step(e, T::thread_state(T::WAITING{}), T::thread_rule(T::Flat{until})); }),
            "impossible (thread 3)");
  EXPECT_EQ(failure_text([&] { step(e, T::thread_state(T::Tracker{conj}), T::thread_rule(T::Split{conj, false})); }),
            "impossible (thread 4)");
  // Node numbers outside the formula are refused, not read.
  EXPECT_NE(failure_text([&] { step(a, T::thread_state(T::Tracker{99}), T::thread_rule(T::N{})); }), "no failure");
  EXPECT_NE(failure_text([&] { step(a, T::thread_state(T::WAITING{}), T::thread_rule(T::Split{-3, true})); }),
            "no failure");
}

TEST_F(ThreadAutomata, AcceptanceTextsSizeAndCodes) {
  EXPECT_TRUE(a.accept(T::Tracker{release}));
  EXPECT_FALSE(a.accept(T::WAITING{}) || a.accept(T::FAILED{}));
  EXPECT_FALSE(e.accept(T::Tracker{until}));
  EXPECT_TRUE(e.accept(T::WAITING{}) && e.accept(T::FAILED{}));
  EXPECT_EQ(a.states.second(T::WAITING{}), "<WAITING>");
  EXPECT_EQ(a.states.second(T::FAILED{}), "<FAILED>");
  EXPECT_EQ(a.states.second(T::Tracker{x_release}), "X(pRq)");
  EXPECT_EQ(T::ctlstar_thread_nba_format_state(*d, T::Tracker{release}), "pRq");
  const std::vector<std::pair<T::thread_rule, std::string>> texts = {
      {T::N{}, "N"}, {T::Split{release, true}, "L(pRq)"}, {T::Split{release, false}, "R(pRq)"},
      {T::Flat{conj}, "F(p & q)"}, {T::Drop{p}, "D(p)"}};
  std::set<std::uint64_t> codes;
  for (const auto& [r, text] : texts) {
    EXPECT_EQ(T::ctlstar_thread_nba_format_rule(*d, r), text);
    EXPECT_EQ(a.alphabet.second(r), text);
    codes.insert(T::rule_code(r));
  }
  codes.insert(T::rule_code(T::Drop{release}));
  codes.insert(T::rule_code(T::Flat{release}));
  EXPECT_EQ(codes.size(), texts.size() + 2);
  EXPECT_EQ(T::ctlstar_thread_nba_size(*decompose("(p) U q", false)), 6);  // p, q, pUq, XpUq
  EXPECT_EQ(T::ctlstar_thread_nba_size(*decompose("(p & q) | (p & r)", false)), 8);  // p is shared
}

} // namespace

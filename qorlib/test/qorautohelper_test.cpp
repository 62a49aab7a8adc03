/*
 * Exercises the wrappers that number, memoise, time and print automata by comparing their results
 * with small hand-traced examples. A test builds a source automaton, often from a Recorded table,
 * wraps it in a record, drives the automaton taken from that record, and then reads counts off the
 * record or calls off the source's log. Numbering and caching happen on demand, so the order of
 * statements inside a test matters: a query made early adds states, letters or edges that later
 * expectations count. The pipeline test stacks the wrappers around a determinisation, and the text
 * tests compare the written output character by character.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorautohelper.hpp"
#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/test/support/automaton_fixtures.hpp"

using namespace Qorautohelper;
using Qorautomata::NBA;
using Str = std::string;

namespace {

Qorautomata::value_descriptor<Str> str_desc() {
  return {comparator<Str>([](const Str& a, const Str& b) { return Qorbasedata::structural_compare(a, b); }),
          [](const Str& s) { return s; }};
}

// An automaton over named states that records every call of its functions.
struct Recorded {
  // Keyed by (state, letter). A pair that is absent stands for no successors, so a table lists
  // just the transitions that exist.
  std::map<std::pair<Str, Str>, std::vector<Str>> succ;
  std::set<Str> acc;
  // Held by shared pointer so that the const nba() can hand the log to an automaton and the test
  // can still read or clear it through the Recorded.
  std::shared_ptr<std::vector<Str>> calls = std::make_shared<std::vector<Str>>();

  // The automaton captures copies of the tables, so it stays usable after a temporary Recorded
  // such as example() is gone. The log alone is shared, and automata built from the same Recorded
  // write to the same one.
  NBA<Str, Str> nba(const Str& init) const {
    auto s = succ;
    auto a = acc;
    auto log = calls;
    return NBA<Str, Str>::build(
        str_desc(), str_desc(), init,
        [s, log](const Str& q, const Str& l) -> cb_iterator<Str> {
          // Logged when delta is called, not when the returned iterator is run. Running one
          // iterator twice therefore adds a single entry, which is what the memoisation tests
          // count.
          log->push_back("delta " + q + " " + l);
          auto it = s.find({q, l});
          std::vector<Str> out = it == s.end() ? std::vector<Str>{} : it->second;
          // The iterator owns its successor list, so it can be run after delta has returned, and
          // run again from the start.
          return [out](const std::function<bool(const Str&)>& f) {
            for (const auto& x : out)
              if (!f(x)) return;
          };
        },
        [a, log](const Str& q) {
          log->push_back("accept " + q);
          return a.count(q) > 0;
        });
  }
};

// s (initial, accepting) -a-> s, s -b-> t, t -b-> t.
Recorded example() { return Recorded{{{{"s", "a"}, {"s"}}, {{"s", "b"}, {"t"}}, {{"t", "b"}, {"t"}}}, {"s"}}; }

// Drains an iterator. The callback always returns true, which asks for the next element, so the
// result keeps the order of delivery and any duplicates.
template <class S>
std::vector<S> all_of(const cb_iterator<S>& it) {
  std::vector<S> out;
  it([&](const S& s) {
    out.push_back(s);
    return true;
  });
  return out;
}

cb_iterator<Str> letters(std::vector<Str> l) { return Qorbasedata::Iterators::of_list(std::move(l)); }

} // namespace

TEST(StateNumbering, NumbersInFirstUseOrder) {
  Recorded r{{{{"s0", "a"}, {"x", "y", "s0"}}, {{"x", "a"}, {"y", "z"}}}, {"z"}};
  const auto m = NMANumbering::make2(r.nba("s0"));
  // Just the initial state is numbered at this point; the other states get numbers when a
  // transition delivers them.
  EXPECT_EQ(NMANumbering::state_size2(m), 1);
  EXPECT_EQ(NMANumbering::decode2(m)(0), "s0");
  const auto& n = NMANumbering::automaton2(m);
  EXPECT_EQ(n.initial, 0);
  // The successors arrive as x, y, s0. The first two are new and get 1 and 2, while s0 keeps the 0
  // it has as initial state.
  EXPECT_EQ(all_of(n.delta(0, "a")), (std::vector<number>{1, 2, 0}));
  // Number 1 is decoded to x, whose successors are y, already 2, and z, which becomes 3. That
  // makes four states.
  EXPECT_EQ(all_of(n.delta(1, "a")), (std::vector<number>{2, 3}));
  EXPECT_EQ(NMANumbering::state_size(m), 4);
  EXPECT_EQ(n.states.second(3), "z");
  EXPECT_TRUE(n.accept(3));
  EXPECT_FALSE(n.accept(1));
  EXPECT_EQ(NMANumbering::encode(m)("y"), 2);
  // Encoding a state not met before numbers it as well, so the valid range is now 0 to 4. The
  // bounds check below relies on this.
  EXPECT_EQ(NMANumbering::encode2(m)("new"), 4);
  std::vector<Str> seen;
  NMANumbering::iterate(m)([&](const std::pair<number, Str>& p) {
    seen.push_back(std::to_string(p.first) + p.second);
    // True for number 0 and false for number 1. The entry is stored before the answer is given, so
    // exactly two entries are seen although five exist.
    return p.first < 1;
  });
  EXPECT_EQ(seen, (std::vector<Str>{"0s0", "1x"}));
  // make gives the same numbered record over numbers.
  EXPECT_EQ(all_of(NMANumbering::automaton(NMANumbering::make(r.nba("s0"))).delta(0, "a")),
            (std::vector<number>{1, 2, 0}));
  // The two values just outside 0 to 4, one on each side.
  for (number bad : {number{-1}, number{5}}) {
    try {
      NMANumbering::decode(m)(bad);
      FAIL() << bad;
    } catch (const Qorexceptions::InvalidArgument& e) {
      EXPECT_STREQ(e.what(), "DynArray.get: index out of bounds");
    }
    // The throw comes from the call itself; the test does not run the returned iterator.
    EXPECT_THROW(n.delta(bad, "a"), Qorexceptions::InvalidArgument);
  }
}

TEST(StateNumbering, ExplorationReachesEveryStateWhateverTheLetterOrder) {
  // From s, letter a leads back to s and letter b leads to t. Both states must be found whichever
  // letter is tried first.
  for (const auto& order : {std::vector<Str>{"a", "b"}, std::vector<Str>{"b", "a"}}) {
    const auto m = NMANumbering::make2(example().nba("s"));
    NMANumbering::build_by_alphabet(m, letters(order));
    EXPECT_EQ(NMANumbering::state_size(m), 2);
  }
  // A caller's expansion, breadth-first.
  Recorded chain{{{{"a", "x"}, {"b", "c"}}, {{"b", "x"}, {"c", "d"}}, {{"c", "x"}, {"a"}}}, {}};
  const auto m = NMANumbering::make2(chain.nba("a"));
  const auto src = chain.nba("a");
  // The expansion works on source states, not on numbers. Here a is 0 and yields b as 1 and c as
  // 2; b then adds d as 3, and c leads back to a, which is already known, so the exploration ends.
  NMANumbering::build2(m, [src](const Str& s) { return src.delta(s, "x"); });
  EXPECT_EQ(all_of(NMANumbering::iterate2(m)),
            (std::vector<std::pair<number, Str>>{{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}}));

  const auto det = Qorautomata::DBA<int, int>::build(
      Fixtures::int_desc(), Fixtures::int_desc(), 0, [](const int& q, const int& l) { return (q + l) % 5; },
      [](const int& q) { return q == 0; });
  const auto dm = DMANumbering::make2(det);
  // Adding 2 modulo 5 visits 0, 2, 4, 1, 3, so one letter is enough to reach all five states, and
  // state 2 gets number 1. Letters outside this list can still be used afterwards, as the step
  // with 3 shows.
  DMANumbering::build2_by_alphabet(dm, Qorbasedata::Iterators::of_list(std::vector<int>{2}));
  EXPECT_EQ(DMANumbering::state_size2(dm), 5);
  EXPECT_EQ(DMANumbering::decode2(dm)(1), 2);
  EXPECT_EQ(DMANumbering::automaton2(dm).delta(1, 3), 0); // 2 + 3 = 0 mod 5, number 0
  EXPECT_TRUE(DMANumbering::automaton(dm).accept(0));
}

TEST(Memoisation, TransitionsComputedOncePerPair) {
  const Recorded r{{{{"s", "a"}, {"s", "t", "u"}}}, {"s"}};
  const auto c = NMADeltaCache::make(r.nba("s"));
  const auto& a = NMADeltaCache::automaton(c);
  int calls = 0;
  // The counter becomes 1 and 1 < 1 is false, so the consumer stops at the first of three
  // successors.
  a.delta("s", "a")([&](const Str&) { return ++calls < 1; });
  EXPECT_EQ(calls, 1);
  // The full list comes back although the first reader stopped early, and the log shows no second
  // call to the source. An entry must not be cut to what one consumer read.
  EXPECT_EQ(all_of(a.delta("s", "a")), (std::vector<Str>{"s", "t", "u"}));
  EXPECT_EQ(*r.calls, std::vector<Str>{"delta s a"});
  EXPECT_EQ(NMADeltaCache::edge_size(c), 1);
  // Neither pair is in the table. Empty successor lists are stored too, so the edge count rises
  // from 1 to 3.
  all_of(a.delta("s", "b"));
  all_of(a.delta("t", "a"));
  EXPECT_EQ(NMADeltaCache::edge_size(c), 3);

  const auto acc = NMAAcceptCache::make(r.nba("s"));
  // The log is shared with the automaton used above, so it is emptied before acceptance calls are
  // counted.
  r.calls->clear();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(NMAAcceptCache::automaton(acc).accept("s"));
  EXPECT_EQ(*r.calls, std::vector<Str>{"accept s"});

  // Counts transition and acceptance calls together. Two queries of each kind follow, and the
  // final count of 2 means one source call per kind.
  int det_calls = 0;
  const auto det = Qorautomata::DPA<int, int>::build(
      Fixtures::int_desc(), Fixtures::int_desc(), 0,
      [&det_calls](const int& q, const int& l) {
        ++det_calls;
        return q + l;
      },
      [&det_calls](const int& q) -> int64_t {
        ++det_calls;
        return q;
      });
  const auto dc = DMADeltaCache::make(det);
  EXPECT_EQ(DMADeltaCache::automaton(dc).delta(1, 2), 3);
  EXPECT_EQ(DMADeltaCache::automaton(dc).delta(1, 2), 3);
  EXPECT_EQ(DMADeltaCache::edge_size(dc), 1);
  const auto da = DMAAcceptCache::make(det);
  EXPECT_EQ(DMAAcceptCache::automaton(da).accept(7), 7);
  EXPECT_EQ(DMAAcceptCache::automaton(da).accept(7), 7);
  EXPECT_EQ(det_calls, 2);
}

TEST(Timing, TransitionProductionIsTimedNotItsConsumption) {
  auto timer = std::make_shared<Qortiming::timer>(Qortiming::init(false));
  // Both flags start at the opposite of the expected value, so the test fails if either callback
  // is never run.
  bool running_inside = false, running_while_consuming = true;
  const auto a = NBA<int, int>::build(
      Fixtures::int_desc(), Fixtures::int_desc(), 0,
      [&](const int&, const int&) -> cb_iterator<int> {
        running_inside = Qortiming::state(*timer);
        return Qorbasedata::Iterators::of_list(std::vector<int>{1, 2});
      },
      [](const int& q) { return q > 0; });
  const auto t = NMATiming::full_timing(a, timer);
  t.delta(0, 0)([&](const int&) {
    // Read while the successors are being consumed. The timer has to be stopped by then, or the
    // consumer's work would be charged to the automaton.
    running_while_consuming = Qortiming::state(*timer);
    return true;
  });
  EXPECT_TRUE(running_inside);
  EXPECT_FALSE(running_while_consuming);
  EXPECT_TRUE(t.accept(1));
  // One run for the transition and one for the acceptance; consuming the two successors adds none.
  EXPECT_EQ(Qortiming::run_count(*timer), 2);

  // A failing call leaves the timer running.
  Qortiming::timer plain = Qortiming::init(false);
  const auto d = Qorautomata::DBA<int, int>::build(
      Fixtures::int_desc(), Fixtures::int_desc(), 0,
      [](const int& q, const int&) -> int {
        if (q < 0) throw Qorexceptions::Failure("boom");
        return q;
      },
      [](const int&) { return true; });
  const auto td = DMATiming::delta_timing(d, plain);
  EXPECT_EQ(td.delta(3, 0), 3);
  EXPECT_FALSE(Qortiming::state(plain));
  EXPECT_THROW(td.delta(-1, 0), Qorexceptions::Failure);
  EXPECT_TRUE(Qortiming::state(plain));
  // The call that threw counts as a run as well: one completed, one failed.
  EXPECT_EQ(Qortiming::run_count(plain), 2);
  // The other timer is still running after the failed call, so acceptance is measured on a timer
  // of its own.
  Qortiming::timer acc_timer = Qortiming::init(false);
  EXPECT_TRUE(DMATiming::accept_timing(d, acc_timer).accept(0));
  EXPECT_EQ(Qortiming::run_count(acc_timer), 1);
}

TEST(LetterNumbers, EncodeDecodeAndTransform) {
  // The letter given to make is not numbered by it: the size is 0 afterwards, and the first letter
  // met, b, gets number 0.
  const auto na = LetterNumbering::make(str_desc(), Str("a"));
  EXPECT_EQ(LetterNumbering::size(na), 0);
  EXPECT_EQ(all_of(LetterNumbering::iterate(na, letters({"b", "a", "b"}))), (std::vector<number>{0, 1, 0}));
  // As with states, encoding an unseen letter assigns the next number, here 2.
  EXPECT_EQ(LetterNumbering::encode(na)("c"), 2);
  EXPECT_EQ(LetterNumbering::decode(na)(1), "a");
  EXPECT_EQ(LetterNumbering::size(na), 3);
  EXPECT_EQ(LetterNumbering::alphabet(na).second(0), "b");
  const auto n = LetterNumbering::transform_nma(example().nba("s"), na);
  // Number 0 is decoded to b before the source is asked, and s goes to t on b. States keep their
  // names; just the letters become numbers.
  EXPECT_EQ(all_of(n.delta("s", 0)), std::vector<Str>{"t"});
  // Numbers 0 to 2 are in use, so 3 is the first one out of range.
  EXPECT_THROW(LetterNumbering::decode(na)(3), Qorexceptions::InvalidArgument);
}

TEST(PriorityOrders, RewardAndRelevance) {
  // Reward is the priority itself when even and its negation when odd, and relevance compares the
  // plain numbers. For 3 and 5 the rewards are -3 and -5, so 3 wins by reward and 5 by relevance.
  // For -3 and 1 they are 3 and -1, so -3 wins by reward.
  const struct {
    int64_t p, q, by_reward, by_relevance;
  } cases[] = {{3, 5, 3, 5}, {2, 4, 4, 4}, {1, 2, 2, 2}, {2, 1, 2, 2}, {-3, 1, -3, 1}, {0, 7, 0, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(PriorityOrder::max_by_reward(c.p, c.q), c.by_reward) << c.p << " " << c.q;
    EXPECT_EQ(PriorityOrder::max_by_relevance(c.p, c.q), c.by_relevance) << c.p << " " << c.q;
  }
  EXPECT_EQ(PriorityOrder::reward(-3), 3);
  EXPECT_EQ(PriorityOrder::reward(-4), -4);
  // The smallest value is even and comes back unchanged, which matters because its negation does
  // not fit in 64 bits. The largest is odd, and its negation does fit.
  EXPECT_EQ(PriorityOrder::reward(INT64_MIN), INT64_MIN);
  EXPECT_EQ(PriorityOrder::reward(INT64_MAX), -INT64_MAX);
  // Ties keep the first argument.
  const auto first_wins = PriorityOrder::max_by([](int64_t, int64_t) { return 0; }, 8, 9);
  EXPECT_EQ(first_wins, 8);
}

// The statistics a procedure reads off its pipeline: states numbered and
// transitions memoised so far, through timing, numbering, both caches and the
// determinisation.
TEST(Pipeline, CountsOfNumberedStatesAndMemoisedTransitions) {
  Qortiming::timer t1 = Qortiming::init(false), t2 = Qortiming::init(false);
  const Recorded r{{{{"q", "a"}, {"q"}}}, {"q"}};
  // The numbering and transition cache records are kept in variables because their counts are read
  // at the end, after the outermost automaton has driven all the layers.
  const auto nm = NMANumbering::make2(NMATiming::full_timing(r.nba("q"), t1));
  const auto nd = NMADeltaCache::make(NMANumbering::automaton2(nm));
  const auto nb = NMAAcceptCache::automaton(NMAAcceptCache::make(NMADeltaCache::automaton(nd)));
  const auto dpa = Qorautotransform::NBAToDPA::transform(nb, 1);
  const auto dm = DMANumbering::make2(dpa);
  const auto dd = DMADeltaCache::make(DMANumbering::automaton2(dm));
  const auto d = DMATiming::full_timing(
      DMAAcceptCache::automaton(DMAAcceptCache::make(DMADeltaCache::automaton(dd))), t2);
  EXPECT_EQ(d.accept(d.initial), 1);
  number s = d.initial;
  // The first step leaves the initial state for a second one, which then loops on itself. Four
  // steps thus use two distinct transitions, and the last two are answered from the cache.
  for (int i = 0; i < 4; ++i) s = d.delta(s, "a");
  EXPECT_EQ(d.accept(s), 2);
  EXPECT_EQ(d.states.second(s), "((1,{q},{}),0)");
  EXPECT_EQ(DMANumbering::state_size2(dm), 2);
  EXPECT_EQ(DMADeltaCache::edge_size(dd), 2);
  EXPECT_EQ(NMANumbering::state_size2(nm), 1);
  EXPECT_EQ(NMADeltaCache::edge_size(nd), 1);
  // This timer sits outside the caches, so cached answers count too: four transitions and two
  // acceptance queries.
  EXPECT_EQ(Qortiming::run_count(t2), 6);
  // The source was asked once for its transition and once for its acceptance.
  EXPECT_EQ(*r.calls, (std::vector<Str>{"delta q a", "accept q"}));
  // This timer sits beneath the caches and sees just the two calls that reached the source.
  EXPECT_EQ(Qortiming::run_count(t1), 2);
}

// ---------------------------------------------------------------------------
// Text output

TEST(AutomatonText, NondeterministicExample) {
  // An accepting state is written with priority 2, another with 1. Transition lines hold state,
  // letter and successors as numbers; t has no successor on a, so no line starts with 1 0.
  EXPECT_EQ(NMAText::nba_to_string(example().nba("s"), letters({"a", "b"})),
            "automaton \"nba\";\n"
            "alphabet;\n0 \"a\";\n1 \"b\";\n"
            "states;\n0 2 \"s\";\n1 1 \"t\";\n"
            "initial 0;\n"
            "transitions;\n0 0 0;\n0 1 1;\n1 1 1;\n");
  // A letter given twice keeps its number but is listed, and its entries written, twice.
  EXPECT_EQ(NMAText::npa_to_string(Qorautomata::asNPA(example().nba("s")), letters({"b", "a", "b"})),
            "automaton \"npa\";\n"
            "alphabet;\n0 \"b\";\n1 \"a\";\n0 \"b\";\n"
            "states;\n0 2 \"s\";\n1 1 \"t\";\n"
            "initial 0;\n"
            "transitions;\n0 0 1;\n0 1 0;\n0 0 1;\n1 0 1;\n1 0 1;\n");
  // An empty alphabet is an error here, whereas nba_to_string2 below, which takes the states as
  // well as the letters, writes an empty section.
  EXPECT_THROW(NMAText::nba_to_string(example().nba("s"), letters({})), Qorexceptions::NotFound);
  // Several successors, and nothing to list.
  const Recorded two{{{{"s", "a"}, {"s", "t"}}}, {}};
  EXPECT_EQ(NMAText::nba_to_string(two.nba("s"), letters({"a"})),
            "automaton \"nba\";\nalphabet;\n0 \"a\";\nstates;\n0 1 \"s\";\n1 1 \"t\";\ninitial 0;\n"
            "transitions;\n0 0 0,1;\n");
  EXPECT_EQ(NMAText::nba_to_string2(
                Qorautomata::NBA<int, int>::build(Fixtures::int_desc(), Fixtures::int_desc(), 0,
                                                  [](const int&, const int&) -> cb_iterator<int> {
                                                    return [](const std::function<bool(const int&)>&) {};
                                                  },
                                                  [](const int&) { return false; }),
                Qorbasedata::Iterators::of_list(std::vector<int>{0}), Qorbasedata::Iterators::of_list(std::vector<int>{})),
            "automaton \"nba\";\nalphabet;\nstates;\n0 1 \"0\";\ninitial 0;\ntransitions;\n");
}

TEST(AutomatonText, DeterministicHasEveryPair) {
  const auto det = Qorautomata::DBA<Str, Str>::build(
      str_desc(), str_desc(), "even", [](const Str& q, const Str& l) { return l == "x" ? (q == "even" ? Str("odd") : Str("even")) : q; },
      [](const Str& q) { return q == "even"; });
  // Two states and three letters give six lines, self-loops included.
  EXPECT_EQ(DMAText::dba_to_string(det, letters({"x", "y", "z"})),
            "automaton \"dba\";\n"
            "alphabet;\n0 \"x\";\n1 \"y\";\n2 \"z\";\n"
            "states;\n0 2 \"even\";\n1 1 \"odd\";\n"
            "initial 0;\n"
            "transitions;\n0 0 1;\n0 1 0;\n0 2 0;\n1 0 0;\n1 1 1;\n1 2 1;\n");
  // Accepting states get 7 and the others 4. With y as the sole letter, odd is never reached, so 4
  // does not appear in the text.
  const auto dpa = Qorautomata::asDPA2(det, 7, 4);
  const Str text = DMAText::dpa_to_string(dpa, letters({"y"}));
  EXPECT_EQ(text, "automaton \"dpa\";\nalphabet;\n0 \"y\";\nstates;\n0 7 \"even\";\ninitial 0;\ntransitions;\n0 0 0;\n");
}

TEST(AutomatonText, VisiblyPushdown) {
  using VPAText::Internal;
  using VPAText::Pop;
  using VPAText::Push;
  using VPAText::vpa_letter;
  using Aut = Qorautomata::NBVPA<int, vpa_letter, int>;
  const Aut a = Aut::build(
      Fixtures::int_desc("q"),
      {comparator<vpa_letter>([](const vpa_letter& x, const vpa_letter& y) { return Qorbasedata::structural_compare(x, y); }),
       [](const vpa_letter& l) {
         return Str(std::holds_alternative<Push>(l) ? "call" : std::holds_alternative<Pop>(l) ? "ret" : "int") +
                std::to_string(VPAText::letter_number(l));
       }},
      Fixtures::int_desc("g"), 0,
      [](const int& q, const vpa_letter&) { return Qorbasedata::Iterators::of_list(std::vector<int>{q, 1 - q}); },
      [](const int& q, const vpa_letter&) {
        // State 0 has two push successors, each a pair of target state and pushed symbol; state 1
        // has none and so gets no push line.
        return Qorbasedata::Iterators::of_list(q == 0 ? std::vector<std::pair<int, int>>{{1, 0}, {0, 1}}
                                                      : std::vector<std::pair<int, int>>{});
      },
      [](const int& q, const vpa_letter&, const std::optional<int>& g) {
        // Popping needs a symbol equal to the state. With an empty optional there is no successor.
        return Qorbasedata::Iterators::of_list(g && *g == q ? std::vector<int>{0} : std::vector<int>{});
      },
      [](const int& q) { return q == 1; });
  const auto it = [](std::vector<int> v) { return Qorbasedata::Iterators::of_list(std::move(v)); };
  const auto ls = Qorbasedata::Iterators::of_list(std::vector<vpa_letter>{Push{1}, Internal{0}, Pop{2}});
  // Letter numbers come from the letters themselves, not from their position in the list.
  // Transitions are grouped as internal, push, pop although the push letter is given first. A pop
  // line holds state, letter, stack symbol and successor, so 1 2 1 0 goes from state 1 to state 0
  // on letter 2 with symbol 1.
  EXPECT_EQ(VPAText::nbvpa_to_string2(a, it({0, 1}), ls, it({0, 1})),
            "automaton \"nbvpa\";\n"
            "alphabet;\n1 < \"call1\";\n0 \"int0\";\n2 > \"ret2\";\n"
            "states;\n0 1 \"q0\";\n1 2 \"q1\";\n"
            "stack;\n0 \"g0\";\n1 \"g1\";\n"
            "initial 0;\n"
            "transitions;\n"
            "0 0 0,1;\n1 0 1,0;\n"
            "0 1 (1,0),(0,1);\n"
            "0 2 0 0;\n1 2 1 0;\n");
  // The first 21 characters cover the name line and the start of the next, enough to tell which
  // kind of automaton was written.
  EXPECT_EQ(VPAText::npvpa_to_string2(Qorautomata::asNPVPA(a), it({1}), ls, it({})).substr(0, 21),
            "automaton \"npvpa\";\nal");
}

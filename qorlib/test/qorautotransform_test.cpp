/*
 * Checks the automaton transformations against hand-worked examples, random automata and slower
 * reference procedures. Small automata written as tables pin the exact printed states, so a change
 * in state layout, naming or successor order shows up as a text mismatch. Random tables are built
 * from seeds and run on lasso words, where acceptance by the transformed automaton must agree with
 * a direct decision on the source table. The numbered determinisations are compared step by step
 * with the record constructions; since numbers are handed out on first use, both sides must be
 * explored in the same order.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/test/support/automaton_fixtures.hpp"

using namespace Qorautotransform;
using Fixtures::DetRunner;
using Fixtures::Table;

namespace {

using Str = std::string;

// The order is structural comparison and the formatter returns the string itself, so expected
// texts show state names just as the tables spell them.
Qorautomata::value_descriptor<Str> str_desc() {
  return {comparator<Str>([](const Str& a, const Str& b) { return Qorbasedata::structural_compare(a, b); }),
          [](const Str& s) { return s; }};
}

// A string-state automaton from a table of (state, letter) -> successors.
NBA<Str, Str> named(std::map<std::pair<Str, Str>, std::vector<Str>> succ, std::set<Str> acc, Str init) {
  // Both tables are captured by value, so the automaton stays usable after the arguments of named
  // are gone.
  return NBA<Str, Str>::build(
      str_desc(), str_desc(), std::move(init),
      [succ](const Str& q, const Str& l) -> cb_iterator<Str> {
        // A pair missing from the table means no successor, not an error. This is how the tests
        // write partial automata, such as state a under letter u in GreenRedAndRenaming.
        auto it = succ.find({q, l});
        std::vector<Str> out = it == succ.end() ? std::vector<Str>{} : it->second;
        // The returned iterator runs after this lambda has ended, so it owns its copy of out. It
        // presents successors in table order and ends the run at the first false answer.
        return [out](const std::function<bool(const Str&)>& f) {
          for (const auto& s : out)
            if (!f(s)) return;
        };
      },
      [acc](const Str& q) { return acc.count(q) > 0; });
}

template <class A>
Str text(const A& a, const typename A::state_type& s) {
  return a.states.second(s);
}

// The callback answers true each time, so the iterator runs to its end. The order of production is
// kept, because several tests compare it exactly.
template <class S>
std::vector<S> all_of(const cb_iterator<S>& it) {
  std::vector<S> out;
  it([&](const S& s) {
    out.push_back(s);
    return true;
  });
  return out;
}

} // namespace

// ---------------------------------------------------------------------------
// History trees

TEST(HistoryTrees, OneStateLoop) {
  // The number printed after the tree is its index, and the priorities here follow 2 * bound -
  // index. With bound 1, index 1 gives 2 - 1 = 1 and index 0 gives 2 - 0 = 2.
  const auto yes = NBAToDPA::transform(named({{{"q", "a"}, {"q"}}}, {"q"}, "q"), 1);
  EXPECT_EQ(text(yes, yes.initial), "((1,{q},{}),1)");
  EXPECT_EQ(yes.accept(yes.initial), 1);
  const auto s1 = yes.delta(yes.initial, "a");
  EXPECT_EQ(text(yes, s1), "((1,{q},{}),0)");
  EXPECT_EQ(yes.accept(s1), 2);
  const auto s2 = yes.delta(s1, "a");
  // The step from s1 reproduces s1, so the even priority 2 recurs and the word is accepted. The
  // initial state has the same tree with index 1, and the next check shows that the order tells
  // such states apart.
  EXPECT_EQ(yes.states.first(s1, s2), 0);
  EXPECT_NE(yes.states.first(yes.initial, s1), 0);

  // Without an accepting state the index stays 1, so the loop on the initial state repeats the odd
  // priority 1 and rejects.
  const auto no = NBAToDPA::transform(named({{{"q", "a"}, {"q"}}}, {}, "q"), 1);
  const auto t1 = no.delta(no.initial, "a");
  EXPECT_EQ(text(no, t1), "((1,{q},{}),1)");
  EXPECT_EQ(no.accept(t1), 1);
  EXPECT_EQ(no.states.first(no.initial, t1), 0);
}

// s is the only non-accepting state. Worked by hand: spawning bottom-up,
// a green child, children emptied by older siblings (green because empty
// with empty children, then red), a red node older than the green one, renaming.
TEST(HistoryTrees, GreenRedAndRenaming) {
  const auto b = named({{{"s", "x"}, {"s", "a"}},
                        {{"a", "x"}, {"a"}},
                        {{"b", "x"}, {"b"}},
                        {{"s", "y"}, {"s", "b"}},
                        {{"a", "y"}, {"a"}},
                        {{"b", "y"}, {"b"}},
                        {{"s", "z"}, {"s"}},
                        {{"a", "z"}, {"a"}},
                        {{"b", "z"}, {"a"}},
                        {{"s", "u"}, {"s"}},
                        {{"b", "u"}, {"b"}}},
                       {"a", "b"}, "s");
  const auto d = NBAToDPA::transform(b, 3);
  EXPECT_EQ(text(d, d.initial), "((1,{s},{}),1)");
  EXPECT_EQ(d.accept(d.initial), 5);
  // s goes to {a, s}; a is accepting and is split off into a new child named 2. Index 5 under
  // bound 3 gives priority 6 - 5 = 1.
  const auto t1 = d.delta(d.initial, "x");
  EXPECT_EQ(text(d, t1), "((1,{a, s},{(2,{a},{})}),5)");
  EXPECT_EQ(d.accept(t1), 1);
  // Node 2 keeps {a} and turns green, while b, which is accepting and outside node 2, gets a new
  // child named 3. Index 2 gives the even priority 6 - 2 = 4.
  const auto t2 = d.delta(t1, "y");
  EXPECT_EQ(text(d, t2), "((1,{a, b, s},{(2,{a},{}), (3,{b},{})}),2)");
  EXPECT_EQ(d.accept(t2), 4);
  // Both a and b go to a. The older node 2 keeps it, so node 3 ends up empty and is dropped.
  const auto t3 = d.delta(t2, "z");
  EXPECT_EQ(text(d, t3), "((1,{a, s},{(2,{a},{})}),2)");
  EXPECT_EQ(d.accept(t3), 4);
  // Starts from t2 again, not from t3. State a has no successor under u, so node 2 disappears, and
  // node 3 with {b} takes over the name 2 to keep names free of gaps. Index 1 gives the odd
  // priority 6 - 1 = 5.
  const auto t4 = d.delta(t2, "u");
  EXPECT_EQ(text(d, t4), "((1,{b, s},{(2,{b},{})}),1)");
  EXPECT_EQ(d.accept(t4), 5);

  // The accessors see the same tree as the text.
  const auto& r = t2.root;
  // Accessors take positions in the flat tree, from 0 for the root, while names start at 1.
  // Position 2 holds the node named 3, so children(0) gives positions {1, 2} rather than names {2,
  // 3}. Position 3 equals the node count and is rejected.
  ASSERT_EQ(r.node_count(), 3);
  EXPECT_EQ(r.children(0), (std::vector<int>{1, 2}));
  EXPECT_EQ(r.name(2), 3);
  EXPECT_EQ(r.label(2), std::vector<Str>{"b"});
  EXPECT_THROW(r.name(3), Qorexceptions::InvalidArgument);
}

// A partial automaton passes transform; the failure comes only when a step leaves the root label
// without successors. Bounds are checked earlier, by transform itself, and max_bound is the last
// value accepted.
TEST(HistoryTrees, Failures) {
  const auto b = named({{{"q", "a"}, {"q"}}}, {"q"}, "q");
  const auto d = NBAToDPA::transform(b, 2);
  try {
    d.delta(d.initial, "dead");
    FAIL();
  } catch (const Qorexceptions::Failure& e) {
    EXPECT_STREQ(e.what(), "NBAToDPA.transform: no state of the root label has a successor under the letter");
  }
  for (int64_t n : {int64_t{0}, int64_t{-3}, max_bound + 1})
    EXPECT_THROW(NBAToDPA::transform(b, n), Qorexceptions::InvalidArgument) << n;
  EXPECT_NO_THROW(NBAToDPA::transform(b, max_bound));
}

// A green node named above n + 1 would give a negative priority: the step fails instead.
TEST(HistoryTrees, BoundTooSmallFailsClearly) {
  // succ is indexed by state, then by letter: state 0 goes to {1, 3} under letter 0 and to {1}
  // under letter 1.
  Table t;
  t.states = 4;
  t.letters = 2;
  t.accepting = {true, false, false, false};
  t.succ = {{{1, 3}, {1}}, {{2}, {3}}, {{0}, {2}}, {{3, 1}, {2, 1}}};
  const std::vector<int> word{0, 0, 0, 1, 0, 1, 0, 0};
  // The same word runs under both bounds. Its index 4 would give 2 * 1 - 4 = -2 under bound 1, but
  // gives 2 * 4 - 4 = 4 under bound 4.
  for (int64_t n : {int64_t{1}, int64_t{4}}) {
    const auto d = NBAToDPA::transform(Fixtures::as_nba(t), n);
    auto s = d.initial;
    try {
      for (int l : word) s = d.delta(s, l);
      // Reached only if no step threw, which is right for bound 4 alone. The handler checks the
      // opposite, so both a missing failure and an unexpected one are reported.
      EXPECT_EQ(n, 4);
      EXPECT_EQ(text(d, s), "((1,{q0, q1, q2, q3},{(2,{q1, q3},{}), (3,{q0},{})}),4)");
      EXPECT_EQ(d.accept(s), 4);
    } catch (const Qorexceptions::Failure& e) {
      EXPECT_EQ(n, 1);
      EXPECT_STREQ(e.what(), "NBAToDPA.transform: bound 1 too small: history tree step has index 4");
    }
  }
}

namespace {

// The node order by its recursive definition, as a reference for the flat walk.
template <class S>
int ref_compare(const comparator<S>& c, const NBAToDPA::history_tree<S>& a, int i,
                const NBAToDPA::history_tree<S>& b, int j) {
  // Names decide first, then labels, and only then the children from left to right. Another order
  // of these keys would still be a valid order but would disagree with the flat walk.
  if (a.name(i) != b.name(j)) return a.name(i) < b.name(j) ? -1 : 1;
  if (int r = detail::compare_sets(c, a.label(i), b.label(j))) return r;
  const auto ca = a.children(i), cb = b.children(j);
  for (std::size_t k = 0; k < ca.size() && k < cb.size(); ++k)
    if (int r = ref_compare(c, a, ca[k], b, cb[k])) return r;
  // When one child list is a prefix of the other, the shorter one comes first: [2] sorts before
  // [2, 3] if the nodes named 2 are equal.
  return ca.size() == cb.size() ? 0 : (ca.size() < cb.size() ? -1 : 1);
}

// Only the sign of a comparison result carries meaning, so results are reduced to -1, 0 or 1
// before two comparators are checked against each other.
int sign(int x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

// Checks the invariants of a reachable tree; returns a description of the first violation.
Str tree_violation(const NBAToDPA::history_tree<int>& t) {
  const int m = t.node_count();
  std::vector<int> names;
  std::vector<int> parent(static_cast<std::size_t>(m), -1);
  for (int i = 0; i < m; ++i) {
    names.push_back(t.name(i));
    for (int c : t.children(i)) parent[static_cast<std::size_t>(c)] = i;
  }
  if (t.name(0) != 1) return "root name";
  // After sorting, a duplicate or a gap puts some name off its place. Names 1, 2, 4 fail at i = 2,
  // where 3 is expected.
  std::sort(names.begin(), names.end());
  for (int i = 0; i < m; ++i)
    if (names[static_cast<std::size_t>(i)] != i + 1) return "names not 1..m";
  for (int i = 0; i < m; ++i) {
    const auto li = t.label(i);
    if (li.empty()) return "empty label";
    std::set<int> uni;
    // Names start at 1, so 0 lets the first child pass; each later sibling must have a greater
    // name than the one before.
    int prev = 0;
    for (int c : t.children(i)) {
      if (t.name(c) <= t.name(i)) return "child older than parent";
      if (t.name(c) <= prev) return "children out of order";
      prev = t.name(c);
      for (int s : t.label(c)) {
        if (std::find(li.begin(), li.end(), s) == li.end()) return "label not within parent";
        // uni gathers the states of the children read so far, so a failed insert means that s was
        // already claimed.
        if (!uni.insert(s).second) return "siblings overlap";
      }
    }
    // Children must leave at least one state of their parent uncovered. A label {1, 2} with
    // children {1} and {2} is reported here.
    if (!t.children(i).empty() && uni == std::set<int>(li.begin(), li.end())) return "label is union of children";
  }
  return "";
}

} // namespace

// Random complete automata: same language as the source on every short lasso,
// reachable trees keep their invariants, and the flat order is the recursive one.
TEST(HistoryTrees, LanguageInvariantsAndOrderOnRandomAutomata) {
  const auto words = Fixtures::all_lassos(2, 3, 4);
  for (uint64_t seed = 1; seed <= 150; ++seed) {
    // The seed alone determines the case, so the seed in a failure message is enough to rebuild
    // it. Seed 7 gives 1 + 7 % 4 = 4 states and bound 4 + 7 % 3 = 5.
    std::mt19937_64 g(seed);
    const int states = 1 + static_cast<int>(seed % 4);
    const Table t = Fixtures::random_table(g, states, 2, true, 3);
    const int64_t n = states + static_cast<int64_t>(seed % 3);
    DetRunner<NBAToDPA::state<int>, int64_t> run(NBAToDPA::transform(Fixtures::as_nba(t, seed % 2 == 1), n));
    for (const auto& w : words) {
      const auto rec = run.recurring(w);
      // A word is accepted when the greatest recurring priority is even. Starting at -1 makes an
      // empty set of recurring states reject, because -1 % 2 is -1 in C++.
      int64_t best = -1;
      for (int q : rec) {
        const int64_t p = run.accept(q);
        ASSERT_GE(p, 0);
        best = std::max(best, p);
      }
      ASSERT_EQ(best % 2 == 0, Fixtures::nba_accepts(t, w))
          << "seed " << seed << " n " << n << " word " << w.describe() << "\n" << t.describe();
    }
    // The choice hangs on the same parity of the seed as the flag given to as_nba above; the two
    // have to change together.
    const comparator<int> c = seed % 2 == 1 ? Qorbasedata::Comparators::default_<int>() : Fixtures::int_cmp();
    // Pairwise checks grow with the square of the state count, so at most 40 states, or 1600
    // pairs, enter them. The invariant check still covers the whole run.
    const int k = std::min(run.size(), 40);
    for (int i = 0; i < run.size(); ++i)
      ASSERT_EQ(tree_violation(run.value(i).root), "") << "seed " << seed << " " << text(run.automaton(), run.value(i));
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j) {
        const auto& a = run.value(i).root;
        const auto& b = run.value(j).root;
        const int r = compare_trees(c, a, b);
        ASSERT_EQ(sign(r), sign(ref_compare(c, a, 0, b, 0))) << "seed " << seed;
        // The order may give 0 only for trees that print alike, and must do so for those. Equal
        // trees also need equal hashes, or a hash lookup could miss a tree it already holds.
        ASSERT_EQ(r == 0, format_tree(Fixtures::int_desc().second, a) ==
                              format_tree(Fixtures::int_desc().second, b));
        if (r == 0) {
          ASSERT_EQ(a.hash(), b.hash());
        }
      }
  }
}

// ---------------------------------------------------------------------------
// Breakpoint construction

TEST(Breakpoint, WorkedExamples) {
  const auto b = named({{{"p", "a"}, {"p"}}, {{"q", "a"}, {"q"}}}, {"p"}, "q");
  const auto d = NCoBAToDBA::transform(b);
  // A state is a pair of sets: the states reached, and those that still owe a visit to an
  // accepting state. q is non-accepting, so it owes one and the pair rejects. Starting from p, as
  // below, leaves the second set empty and the pair accepts.
  EXPECT_EQ(text(d, d.initial), "({q},{q})");
  EXPECT_FALSE(d.accept(d.initial));
  const auto s1 = d.delta(d.initial, "a");
  EXPECT_EQ(d.states.first(s1, d.initial), 0);

  const auto bp = named({{{"p", "a"}, {"p"}}, {{"q", "a"}, {"q"}}}, {"p"}, "p");
  const auto dp = NCoBAToDBA::transform(bp);
  EXPECT_EQ(text(dp, dp.initial), "({p},{})");
  EXPECT_TRUE(dp.accept(dp.initial));
  EXPECT_EQ(text(dp, dp.delta(dp.initial, "a")), "({p},{})");

  // From a breakpoint into only accepting states: a breakpoint again.
  const auto mix = named({{{"q", "a"}, {"p", "r"}}, {{"p", "a"}, {"q", "p"}}, {{"r", "a"}, {"r"}}}, {"p", "r"}, "q");
  const auto dm = NCoBAToDBA::transform(mix);
  const auto m1 = dm.delta(dm.initial, "a");
  EXPECT_EQ(text(dm, m1), "({p, r},{})");
  EXPECT_TRUE(dm.accept(m1));
  // After the breakpoint O follows only the non-accepting successors.
  const auto m2 = dm.delta(m1, "a");
  // From ({p, r},{}) the reached set becomes {p, q, r}, and only q is put on the waiting side. On
  // the next letter q moves to p and r, both accepting, so the second set empties again.
  EXPECT_EQ(text(dm, m2), "({p, q, r},{q})");
  EXPECT_EQ(text(dm, dm.delta(m2, "a")), "({p, q, r},{})");

  // No successor at all: the empty pair, accepting and its own successor.
  const auto e1 = d.delta(d.initial, "b");
  // A missing successor is no failure here, unlike in NBAToDPA: with no run left, a demand on
  // every run holds trivially.
  EXPECT_EQ(text(d, e1), "({},{})");
  EXPECT_TRUE(d.accept(e1));
  EXPECT_EQ(text(d, d.delta(e1, "a")), "({},{})");
}

// Accepts exactly the words on which every run visits accepting states
// infinitely often, vacuously where there is no run.
TEST(Breakpoint, LanguageOnRandomAutomata) {
  const auto words = Fixtures::all_lassos(2, 3, 4);
  for (uint64_t seed = 1; seed <= 150; ++seed) {
    std::mt19937_64 g(seed * 7919);
    const Table t = Fixtures::random_table(g, 1 + static_cast<int>(seed % 5), 2, seed % 2 == 0, 2);
    DetRunner<NCoBAToDBA::state<int>, bool> run(NCoBAToDBA::transform(Fixtures::as_nba(t, seed % 3 == 0)));
    for (const auto& w : words) {
      bool acc = false;
      // One recurring accepting pair is enough, since the second set then empties again and again,
      // and each surviving run has passed an accepting state in between.
      for (int q : run.recurring(w)) acc |= run.accept(q);
      ASSERT_EQ(acc, Fixtures::all_runs_accept(t, w))
          << "seed " << seed << " word " << w.describe() << "\n" << t.describe();
    }
  }
}

// ---------------------------------------------------------------------------
// Threshold guessing and the compositions

namespace {

// One-letter parity automaton: 0 -> {1, 2}, 1 -> {1}, 2 -> {2}; priorities 4, 3, 2.
NPA<int, int> small_npa() {
  // Runs leave 0 once and then stay put: state 1 repeats the odd priority 3 and state 2 the even
  // priority 2. The letter is ignored.
  return NPA<int, int>::build(
      Fixtures::int_desc("q"), Fixtures::int_desc(), 0,
      [](const int& q, const int&) -> cb_iterator<int> {
        std::vector<int> out = q == 0 ? std::vector<int>{1, 2} : std::vector<int>{q};
        return [out](const std::function<bool(const int&)>& f) {
          for (int s : out)
            if (!f(s)) return;
        };
      },
      [](const int& q) -> int64_t { return 4 - q; });
}

} // namespace

// A state pairs a source state with a guessed threshold. The list arrives unordered and with 2
// twice, yet acts as the set {0, 2, 4}, and the start takes the greatest, 4.
TEST(Thresholds, GuessedThresholdsNeverRise) {
  const auto a = NPAToNBA::transform(small_npa(), std::vector<int64_t>{2, 0, 4, 2});
  EXPECT_EQ(text(a, a.initial), "((q0,4))");
  EXPECT_TRUE(a.accept(a.initial)); // priority 4 >= 4
  // Successor 1 has priority 3: only threshold 4 (3 < 4 <= 4); successor 2 (even) takes every threshold <= 4.
  std::vector<Str> succ;
  for (const auto& s : all_of(a.delta(a.initial, 0))) succ.push_back(text(a, s));
  EXPECT_EQ(succ, (std::vector<Str>{"((q1,4))", "((q2,0))", "((q2,2))", "((q2,4))"}));
  // From threshold 2, priority 3 dies.
  const NPAToNBA::state<int> q1t2 = std::make_pair(1, int64_t{2});
  // The self-loop meets priority 3 again, which needs a threshold above 3 but no higher than the
  // present 2. The pair does not accept either, although 3 exceeds 2.
  EXPECT_TRUE(all_of(a.delta(q1t2, 0)).empty());
  EXPECT_FALSE(a.accept(q1t2));
  const NPAToNBA::state<int> q2t2 = std::make_pair(2, int64_t{2});
  EXPECT_TRUE(a.accept(q2t2));
  EXPECT_FALSE(a.accept(std::make_pair(2, int64_t{4})));
  // A stop answer ends the production.
  int calls = 0;
  // The second call answers false, so the last two of the four successors are not presented.
  a.delta(a.initial, 0)([&](const NPAToNBA::state<int>&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  // A threshold outside the given list is printed as a question mark instead of making the
  // formatter fail.
  EXPECT_EQ(text(a, std::make_pair(3, int64_t{-1})), "((q3,?))");
  EXPECT_LT(a.states.first(NPAToNBA::state<int>{}, q1t2), 0);
}

// With no threshold to guess, the start is a non-accepting state without successors, so no word is
// accepted.
TEST(Thresholds, EmptyThresholdsGiveTheDummyState) {
  const auto a = NPAToNBA::transform(small_npa(), std::vector<int64_t>{});
  EXPECT_EQ(text(a, a.initial), "DUMMY");
  EXPECT_FALSE(a.accept(a.initial));
  EXPECT_TRUE(all_of(a.delta(a.initial, 0)).empty());
}

TEST(Thresholds, BoundsAndComposition) {
  // The bound is the product of the arguments plus one: 3 * 4 + 1 = 13 and 0 * 4 + 1 = 1. A
  // product of 2^80 does not fit int64_t and throws instead of wrapping.
  EXPECT_EQ(NPAToNBA::size_upper_bound(3, 4), 13);
  EXPECT_EQ(DPAToNBA::size_upper_bound(0, 4), 1);
  EXPECT_THROW(NPAToNBA::size_upper_bound(int64_t{1} << 40, int64_t{1} << 40), Qorexceptions::InvalidArgument);
  // Two thresholds and n = 5: the determinisation gets 2 * 5 + 1 = 11, so the initial priority is 21.
  const auto d = NPAToDPA::transform(small_npa(), std::vector<int64_t>{4, 2}, 5);
  EXPECT_EQ(d.accept(d.initial), 21);
  EXPECT_EQ(text(d, d.initial), "((1,{((q0,4))},{}),1)");
  // The derived bound 2 * max_bound + 1 lies above the limit, so an argument that NBAToDPA would
  // take directly is refused here.
  EXPECT_THROW(NPAToDPA::transform(small_npa(), std::vector<int64_t>{2, 4}, max_bound),
               Qorexceptions::InvalidArgument);
  const auto set = Qorset::TreeSet<int64_t>::of_list_def({4, 2});
  // The set overload must agree with the list overload. The state comes from the other automaton,
  // which works because states are plain values.
  EXPECT_EQ(NPAToDPA::transform(small_npa(), set, 5).accept(d.initial), 21);
  const auto viaSet = NPAToNBA::transform(small_npa(), set);
  EXPECT_EQ(text(viaSet, viaSet.initial), "((q0,4))");
  // State 1 with priority 3 takes threshold 4, and state 2 with priority 2 takes 2 and 4. That
  // makes three, one fewer than with 0 in the list.
  EXPECT_EQ(all_of(viaSet.delta(viaSet.initial, 0)).size(), 3u);

  const auto det = Qorautomata::DPA<int, int>::build(
      Fixtures::int_desc(), Fixtures::int_desc(), 0, [](const int& q, const int&) { return 1 - q; },
      [](const int& q) -> int64_t { return q; });
  const auto viaD = DPAToNBA::transform(det, std::vector<int64_t>{0, 1});
  EXPECT_EQ(text(viaD, viaD.initial), "((0,1))");
  EXPECT_EQ(all_of(viaD.delta(viaD.initial, 0)).size(), 0u); // priority 1, no threshold above it
}

TEST(Views, GroupsPassThrough) {
  const auto det = Qorautomata::DBA<int, int>::build(
      Fixtures::int_desc(), Fixtures::int_desc(), 0, [](const int& q, const int&) { return 1 - q; },
      [](const int& q) { return q == 1; });
  // State 1 is the accepting one and gets priority 2, the other gets 1. transform2 takes the
  // priorities from the caller, and the non-accepting state 0 receives the second of them.
  EXPECT_EQ(DBAAsNPA::transform(det).accept(1), 2);
  EXPECT_EQ(DBAAsNPA::transform(det).accept(0), 1);
  // The single deterministic successor is presented as an iterator with one element.
  EXPECT_EQ(all_of(DBAAsNPA::transform(det).delta(0, 0)), std::vector<int>{1});
  EXPECT_EQ(DBAAsDPA::transform2(det, 7, 8).accept(0), 8);
  EXPECT_EQ(all_of(DBAAsNBA::transform(det).delta(1, 0)), std::vector<int>{0});
}

// ---------------------------------------------------------------------------
// Lists of breakpoint pairs

TEST(PairLists, WorkedExamples) {
  const auto yes = NBAToNPA::transform(named({{{"q", "a"}, {"q"}}}, {"q"}, "q"), 1);
  EXPECT_EQ(text(yes, yes.initial), "([({q},{q})],0)");
  EXPECT_EQ(yes.accept(yes.initial), 2);
  std::vector<Str> succ;
  std::vector<int64_t> pr;
  for (const auto& s : all_of(yes.delta(yes.initial, "a"))) {
    succ.push_back(text(yes, s));
    pr.push_back(yes.accept(s));
  }
  // The accepting loop leaves a choice: keep {q} in the second set, for index 0 and priority 2, or
  // empty it, for index 1 and priority 1. Repeating the first choice accepts.
  EXPECT_EQ(succ, (std::vector<Str>{"([({q},{q})],0)", "([({q},{})],1)"}));
  EXPECT_EQ(pr, (std::vector<int64_t>{2, 1}));

  const auto no = NBAToNPA::transform(named({{{"q", "a"}, {"q"}}}, {}, "q"), 1);
  EXPECT_EQ(text(no, no.initial), "([({q},{})],1)");
  EXPECT_EQ(no.accept(no.initial), 1);
  const auto only = all_of(no.delta(no.initial, "a"));
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(no.states.first(only[0], no.initial), 0);
  // A missing successor gives an empty iterator, where the deterministic history tree step would
  // throw.
  EXPECT_TRUE(all_of(no.delta(no.initial, "b")).empty());

  using P = NBAToNPA::pair<Str>;
  // The second pair, at position 1 counted from 0, has equal sets and gives 2 * 1 = 2. The list
  // after it has one pair with an empty second set and gives 1.
  EXPECT_EQ(NBAToNPA::list_index(std::vector<P>{{{"p", "q"}, {"p"}}, {{"q"}, {"q"}}}), 2);
  EXPECT_EQ(NBAToNPA::list_index(std::vector<P>{{{"p"}, {}}}), 1);
  EXPECT_THROW(NBAToNPA::transform(named({}, {}, "q"), 0), Qorexceptions::InvalidArgument);
}

// Two successors: longer lists first, candidates in reverse subset order,
// later positions only within what the earlier pairs have seen or apart from them.
TEST(PairLists, OrderOfSuccessors) {
  const auto b = named({{{"q", "a"}, {"p", "q"}}, {{"p", "a"}, {"p"}}}, {"p"}, "q");
  const auto a = NBAToNPA::transform(b, 2);
  std::vector<Str> succ;
  for (const auto& s : all_of(a.delta(a.initial, "a"))) succ.push_back(text(a, s));
  // D = {p, q}, F(D) = {p}; X1 != S1, d(X1) = {}, so X ranges over {p}, {}.
  // Position 2 (beyond the list): T non-empty within D, X within T, and T within X of the first pair.
  EXPECT_EQ(succ, (std::vector<Str>{"([({p, q},{p}), ({p},{p})],2)", "([({p, q},{p}), ({p},{})],3)",
                                    "([({p, q},{p})],1)", "([({p, q},{})],1)"}));
  int calls = 0;
  // The first answer is already false, so the remaining three successors are not presented.
  a.delta(a.initial, "a")([&](const NBAToNPA::state<Str>&) { return ++calls < 1; });
  EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------
// The numbered determinisations against numbering the record constructions

namespace {

// The table over 64-bit state numbers, states written "s<number>".
NBA<int64_t, int> as_numbered_nba(const Table& t) {
  const Qorautomata::value_descriptor<int64_t> states{Qorbasedata::Comparators::default_<int64_t>(),
                                                      [](const int64_t& x) { return "s" + std::to_string(x); }};
  // The callbacks capture the table by value, so the automaton does not depend on the caller
  // keeping t alive.
  return NBA<int64_t, int>::build(
      states, Fixtures::int_desc(), static_cast<int64_t>(t.initial),
      [t](const int64_t& q, const int& l) -> cb_iterator<int64_t> {
        const std::vector<int> out = t.succ[static_cast<std::size_t>(q)][static_cast<std::size_t>(l)];
        return [out](const std::function<bool(const int64_t&)>& f) {
          for (const int s : out)
            if (!f(s)) return;
        };
      },
      [t](const int64_t& q) { return static_cast<bool>(t.accepting[static_cast<std::size_t>(q)]); });
}

// Explores the record automaton from its initial state, states numbered in
// first-use order by its comparator, letters in ascending order, and checks
// the numbered automaton's answers against it: the same numbers, acceptance
// and texts.
template <class S, class A, class Numbered>
void same_as_numbering(const Qorautomata::DMA<S, int, A>& record, const std::shared_ptr<Numbered>& numbered,
                       int letters, const std::string& where) {
  // A state's number is its position in this list, so the initial state is 0 and new states are
  // appended as they are found. Both automata must be stepped in the same order, or their numbers
  // would drift apart.
  std::vector<S> states{record.initial};
  auto number = [&](const S& s) {
    for (std::size_t i = 0; i < states.size(); ++i)
      if (record.states.first(states[i], s) == 0) return static_cast<int64_t>(i);
    states.push_back(s);
    return static_cast<int64_t>(states.size()) - 1;
  };
  // The list grows inside the loop, so its size is read afresh on each round. At most 300 states
  // are expanded; others may stay in the list without being checked.
  for (std::size_t i = 0; i < states.size() && i < 300; ++i) {
    const auto q = static_cast<int64_t>(i);
    // A failing ASSERT returns from this helper only, so the calling test goes on with its next
    // seed.
    ASSERT_EQ(numbered->format(q), record.states.second(states[i])) << where;
    ASSERT_EQ(numbered->acceptance(q), record.accept(states[i])) << where << " state " << i;
    for (int l = 0; l < letters; ++l) {
      const int64_t expected = number(record.delta(states[i], l));
      ASSERT_EQ(numbered->step(q, l), expected) << where << " state " << i << " letter " << l;
    }
  }
  // Through the min, this holds exactly when numbered->size() is at most states.size(): the
  // numbered side must not contain states that the record side did not meet.
  ASSERT_EQ(numbered->size(), static_cast<int64_t>(std::min<std::size_t>(states.size(), numbered->size())));
}

} // namespace

TEST(NumberedDeterminisations, HistoryTreesAsNumberedRecords) {
  for (uint64_t seed = 1; seed <= 120; ++seed) {
    std::mt19937_64 g(seed * 31);
    const int states = 1 + static_cast<int>(seed % 6);
    const Table t = Fixtures::random_table(g, states, 2, true, 3);
    const int64_t n = states + static_cast<int64_t>(seed % 3);
    const NBA<int64_t, int> b = as_numbered_nba(t);
    auto a = std::make_shared<NBAToDPA::numbered<int>>(b, n, [](const int& l) { return static_cast<uint64_t>(l); });
    same_as_numbering(NBAToDPA::transform(b, n), a, 2, "seed " + std::to_string(seed) + "\n" + t.describe());
    // Every transition was asked of b once per (state of b, letter).
    EXPECT_LE(a->source_transitions(), static_cast<int64_t>(states) * 2);
  }
  // Larger root labels: more than 64 states of b in one label.
  Table wide;
  wide.states = 150;
  wide.letters = 1;
  wide.initial = 0;
  wide.accepting.assign(150, false);
  // Each state gets one letter slot, which the loop fills at index 0. State 10, for example, goes
  // to 11 and to (70 + 3) % 150 = 73.
  wide.succ.assign(150, {{}});
  for (int s = 0; s < 150; ++s) {
    wide.succ[static_cast<std::size_t>(s)][0] = {(s + 1) % 150, (s * 7 + 3) % 150};
    wide.accepting[static_cast<std::size_t>(s)] = s % 5 == 0;
  }
  const NBA<int64_t, int> b = as_numbered_nba(wide);
  auto a = std::make_shared<NBAToDPA::numbered<int>>(b, 151, [](const int& l) { return static_cast<uint64_t>(l); });
  same_as_numbering(NBAToDPA::transform(b, 151), a, 1, "wide");
}

TEST(NumberedDeterminisations, BreakpointsAsNumberedRecords) {
  for (uint64_t seed = 1; seed <= 120; ++seed) {
    std::mt19937_64 g(seed * 7);
    const Table t = Fixtures::random_table(g, 1 + static_cast<int>(seed % 6), 2, seed % 2 == 0, 2);
    const NBA<int64_t, int> b = as_numbered_nba(t);
    auto a = std::make_shared<NCoBAToDBA::numbered<int>>(b, [](const int& l) { return static_cast<uint64_t>(l); });
    same_as_numbering(NCoBAToDBA::transform(b), a, 2, "seed " + std::to_string(seed) + "\n" + t.describe());
  }
}

TEST(NumberedDeterminisations, RecordsTimersAndFailures) {
  Table t;
  t.states = 2;
  t.letters = 2;
  t.initial = 0;
  t.accepting = {false, true};
  t.succ = {{{1}, {}}, {{0, 1}, {1}}};
  const NBA<int64_t, int> b = as_numbered_nba(t);
  auto raw = std::make_shared<Qortiming::timer>(Qortiming::init(false));
  auto cached = std::make_shared<Qortiming::timer>(Qortiming::init(false));
  auto a = std::make_shared<NBAToDPA::numbered<int>>(b, 3, [](const int& l) { return static_cast<uint64_t>(l); }, raw,
                                                     cached);
  // d works on a itself: steps taken through d show up in the transition count of a and in both
  // timers.
  const DPA<int64_t, int> d = NBAToDPA::numbered<int>::automaton(a);
  EXPECT_EQ(d.initial, 0);
  EXPECT_EQ(d.accept(0), 5);  // index 1, bound 3
  const int64_t q1 = d.delta(0, 0);
  EXPECT_EQ(q1, 1);
  EXPECT_EQ(d.delta(0, 0), 1);  // memoised
  EXPECT_EQ(a->transitions(), 1);
  EXPECT_EQ(Qortiming::run_count(*raw), 1);
  EXPECT_EQ(Qortiming::run_count(*cached), 3);  // the computed step, and the record's two calls
  EXPECT_EQ(d.states.second(0), "((1,{s0},{}),1)");
  // No successor of the root label under letter 1 from the initial state.
  EXPECT_THROW(d.delta(0, 1), Qorexceptions::Failure);
  // State number 7 has not been handed out, so it is a bad argument, whereas the missing successor
  // just above is a Failure.
  EXPECT_THROW(d.delta(7, 0), Qorexceptions::InvalidArgument);
}

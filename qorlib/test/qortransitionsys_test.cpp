/*
 * Checks the wrappers that cache, number or time the functions of a transition system, the
 * builders that turn a numbered system into explicit node arrays, and the writers for those
 * arrays. The input is either a table of states that counts how often its functions are called, or
 * a small system computed from integers. A numbered system gives states their numbers as they are
 * discovered, the initial state first, and a builder then explores from there until no new state
 * turns up. Call counts show what came from the cache, and collected text shows what a writer
 * produced.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qorlib/src/automata/qortransitionsys.hpp"

using namespace Qortransitionsys;
using State = std::string;
using Label = char;
using Prop = std::string;
using LTS = initlts<State, Label, Prop>;

namespace {

Qorbasedata::comparator<State> string_order() {
  return Qorbasedata::comparator<State>([](const State& a, const State& b) { return Qorbasedata::structural_compare(a, b); });
}

// The functions made by system copy the state table but share the counters through the pointer, so
// count sees calls made through any wrapper around them. Editing states afterwards does not affect
// a system already made.
struct lts_table {
  std::map<State, std::pair<std::vector<Prop>, std::vector<std::pair<Label, State>>>> states;
  std::shared_ptr<std::map<std::string, int>> calls = std::make_shared<std::map<std::string, int>>();

  LTS system(const State& init, bool with_comparator = true) const {
    auto s = states;
    auto c = calls;
    LTS l;
    l.initial = init;
    // The counter goes up before the lookup, and at throws for a state the table lacks.
    l.propositions = [s, c](const State& x) { ++(*c)["props " + x]; return s.at(x).first; };
    l.delta = [s, c](const State& x) { ++(*c)["delta " + x]; return s.at(x).second; };
    l.format = [](const State& x) { return "<" + x + ">"; };
    // Left out on request, to provoke the failure of wrappers that need an order on states.
    if (with_comparator) l.info.compare = string_order();
    l.info.format_label = [](const Label& a) { return std::string(1, a); };
    l.info.format_proposition = [](const Prop& p) { return p; };
    return l;
  }
  int count(const std::string& k) const { return calls->count(k) ? calls->at(k) : 0; }
};

template <class F>
std::string failure_text(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  // A call that does not throw yields this text, so the comparison in the caller fails instead of
  // passing unnoticed.
  return "no failure";
}

template <class F>
std::string collect(F write) {
  std::string s;
  write([&s](const std::string& piece) { s += piece; });
  return s;
}

} // namespace

TEST(IntCachedInitlts, KeepsOrderAndDuplicatesAndNumbersLabelsFirstSeen) {
  lts_table t;
  t.states = {{"s0", {{"p"}, {{'a', "s1"}, {'b', "s1"}, {'a', "s2"}}}},
              {"s1", {{}, {}}},
              {"s2", {{"q", "p"}, {{'b', "s0"}}}}};
  std::vector<int> heard;
  auto n = get_int_cached_initlts<State, Label, Prop>(t.system("s0"), [&](const State&, int i) { heard.push_back(i); });
  // The initial state is numbered, and reported, while the wrapper is being made.
  EXPECT_EQ(heard, (std::vector<int>{0}));
  using T = std::vector<std::pair<Label, int>>;
  // Expanding s0 numbers s1 as 1 and s2 as 2; the second edge to s1 reuses its number and is kept.
  EXPECT_EQ(n.system.delta(0), (T{{'a', 1}, {'b', 1}, {'a', 2}}));
  EXPECT_EQ(n.system.delta(0), (T{{'a', 1}, {'b', 1}, {'a', 2}}));
  // The repeated delta(0) above was answered from the cache.
  EXPECT_EQ(t.count("delta s0"), 1);
  EXPECT_EQ(heard, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(n.system.format(2), "<s2>");

  std::vector<int> built;
  auto e = build_explicit_initlts<State, Label, Prop>(
      n.system, n.number_to_state,
      [](const State& s) { return s == "s1" ? std::optional<std::string>("") : std::optional<std::string>(s); },
      [&](int i) { built.push_back(i); });
  EXPECT_EQ(built, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(e.initial, 0);
  EXPECT_EQ(e.system.labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(e.system.propositions, (std::vector<std::string>{"p", "q"}));
  // Names are numbered by first use: a is 0 and b is 1, p is 0 and q is 1. The propositions q, p
  // of s2 therefore become {1, 0}, and its edge b to s0 becomes {1, 0} as well.
  std::vector<lts_node> expected = {
      {{0}, {{0, 1}, {1, 1}, {0, 2}}, "s0", true},
      {{}, {}, "", true},  // the annotation is kept as given
      {{1, 0}, {{1, 0}}, "s2", true},
  };
  EXPECT_EQ(e.system.nodes, expected);
  // Labels are numbered before propositions within a node; an empty
  // annotation function gives none.
  auto e2 = build_explicit_initlts<State, Label, Prop>(n.system, n.number_to_state, nullptr, nullptr);
  EXPECT_FALSE(e2.system.nodes[0].annotation.has_value());
}

TEST(IntCachedInitts, PlainSystemsAndFailures) {
  using TS = initts<int, std::string>;
  TS ts;
  ts.initial = 10;
  ts.propositions = [](const int& s) { return s % 2 == 0 ? std::vector<std::string>{"even"} : std::vector<std::string>{}; };
  // From 10 this reaches 11 to 14 and then stops, as 13 and 14 have no successors; s + 1 appears
  // twice to show that duplicates survive.
  ts.delta = [](const int& s) { return s >= 13 ? std::vector<int>{} : std::vector<int>{s + 1, s + 2, s + 1}; };
  ts.format = [](const int& s) { return std::to_string(s); };
  ts.info.format_proposition = [](const std::string& p) { return "P" + p; };
  EXPECT_EQ(failure_text([&] { get_int_cached_initts<int, std::string>(ts, nullptr); }),
            "get_int_cached_initts: Compare function required.");
  EXPECT_EQ(failure_text([&] { get_cached_initts<int, std::string>(ts); }), "get_cached_initts: Compare function required.");
  lts_table t;
  t.states = {{"a", {{}, {}}}};
  EXPECT_EQ(failure_text([&] { get_int_cached_initlts<State, Label, Prop>(t.system("a", false), nullptr); }),
            "get_int_cached_initlts: Compare function required.");
  EXPECT_EQ(failure_text([&] { get_cached_initlts<State, Label, Prop>(t.system("a", false)); }),
            "get_cached_initlts: Compare function required.");

  ts.info.compare = Qorgames::detail::int_order();
  auto n = get_int_cached_initts<int, std::string>(ts, nullptr);
  EXPECT_EQ(n.system.delta(0), (std::vector<int>{1, 2, 1}));
  // Expanding 10 has numbered only 10, 11 and 12 as 0, 1 and 2. State 13 gets number 3 once 11 is
  // expanded, so 3 is still out of bounds here.
  EXPECT_EQ(failure_text([&] { n.system.propositions(3); }), "DynArray.get: index out of bounds");
  EXPECT_EQ(failure_text([&] { n.number_to_state(-1); }), "DynArray.get: index out of bounds");
  auto e = build_explicit_initts<int, std::string>(n.system, n.number_to_state, nullptr, nullptr);
  // States 10..14 are nodes 0..4; the proposition of 10, 12 and 14 gets one
  // number and one name.
  ASSERT_EQ(e.system.nodes.size(), 5u);
  EXPECT_EQ(e.system.propositions, (std::vector<std::string>{"Peven"}));
  EXPECT_EQ(e.system.nodes[0].propositions, (std::vector<int>{0}));
  EXPECT_EQ(e.system.nodes[4].propositions, (std::vector<int>{0}));
  EXPECT_EQ(e.system.nodes[0].successors, (std::vector<int>{1, 2, 1}));
  // A state without propositions and successors is a defined node with empty arrays.
  EXPECT_EQ(e.system.nodes[3], (ts_node{{}, {}, std::nullopt, true}));
}

TEST(CachedAndTimedInitlts, MemoiseAndTime) {
  lts_table t;
  t.states = {{"a", {{"p"}, {{'x', "b"}, {'y', "a"}}}}, {"b", {{"q"}, {}}}};
  auto c = get_cached_initlts<State, Label, Prop>(t.system("a"));
  EXPECT_EQ(c.delta("a").size(), 2u);
  EXPECT_EQ(t.count("props b"), 1);  // successors are touched at once
  EXPECT_EQ(c.propositions("b"), (std::vector<Prop>{"q"}));
  // Both repeated calls must leave the counters alone; state a is also its own successor, which
  // must not cost a second props call.
  c.delta("a");
  c.propositions("a");
  EXPECT_EQ(t.count("delta a"), 1);
  EXPECT_EQ(t.count("props a"), 1);
  EXPECT_EQ(t.count("props b"), 1);

  Qortiming::timer timer = Qortiming::init(false);
  auto timed = get_timed_initlts<State, Label, Prop>(t.system("a"), timer);
  timed.delta("a");
  timed.propositions("a");
  timed.format("a");
  // delta and propositions each count one run and format none. The runs show up in the caller's
  // timer, so it has to outlive the timed system.
  EXPECT_EQ(Qortiming::run_count(timer), 2);
}

TEST(TransitionSystemWriters, NodeLinesUnderHeadersAndUnknownNamesFailBeforeOutput) {
  // Node 2 is undefined and gets no line, though the header still names the largest index, 3. The
  // empty annotation of node 1 is written like a missing one.
  explicit_ts ts{0, {{"p"}, {{{}, {1, 2}, std::nullopt, true}, {{0}, {}, "", true}, {}, {{0}, {0}, "n", true}}}};
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_initts(ts, o); }),
            "ts 3;\nstart 0;\n0 1,2 ;\n1  p;\n3 0 p \"n\";\n");
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_ts_plain(ts.system, o); }),
            "0 1,2 ;\n1  p;\n3 0 p \"n\";\n");
  explicit_lts lts{1, {{"p", "q"}, {"a", "b"}, {{{}, {{0, 1}}, std::nullopt, true}, {{1, 0}, {{1, 0}, {0, 1}}, "x", true}}}};
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_initlts(lts, o); }),
            "lts 1;\nstart 1;\n0 a:1 ;\n1 b:0,a:1 q,p \"x\";\n");
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_lts(lts.system, o); }),
            "lts 1;\n0 a:1 ;\n1 b:0,a:1 q,p \"x\";\n");
  // The header holds the node count minus one, hence -1 for no nodes.
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_ts(ts_structure{}, o); }), "ts -1;\n");

  // Names the arrays do not hold fail before anything is written.
  std::string out;
  // With labels a and b the valid numbers are 0 and 1. Node 0 is still correct, so an empty out
  // shows that the check covers the nodes before the first line is written.
  lts.system.nodes[1].transitions[0].first = 2;
  EXPECT_THROW(print_explicit_lts_plain(lts.system, [&](const std::string& s) { out += s; }), Qorexceptions::InvalidArgument);
  ts.system.nodes[3].propositions = {-1};
  EXPECT_THROW(print_explicit_ts(ts.system, [&](const std::string& s) { out += s; }), Qorexceptions::InvalidArgument);
  EXPECT_EQ(out, "");
}

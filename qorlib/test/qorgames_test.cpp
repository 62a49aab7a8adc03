/*
 * Checks game wrappers, numberings, explicit games and their text writers on small hand-made games
 * and on seeded random ones. The hand-made games come from a table of named positions that counts
 * calls, so a test sees what was cached as well as what was returned. Random games go through two
 * routes, such as hashed and unhashed lookup, and the results must be equal. For the compaction, a
 * recursive solver and a walk over pairs written here give the expected outcome. Abstract games
 * are usually numbered and then built into an explicit game first, since explicit nodes compare
 * with plain equality.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"

using namespace Qorgames;
using Pos = std::string;
using CP = compact_position<Pos>;
using CP2 = compact_position<int>;

namespace {

// The player flag is true for player 0, so it turns around when a node becomes explicit: {3, true,
// ...} is expected as priority 3, owner 0. The fields are filled by position in the tests, so
// their order matters.
struct node_def {
  std::int64_t priority;
  bool player;
  std::vector<Pos> succ;
};

// A game over named positions that counts the calls of its functions.
struct table_game {
  std::map<Pos, node_def> nodes;
  // Shared between the table and the functions of the games made from it, so counts made deep
  // inside a wrapper show up in count(). A copy of the table shares them as well.
  std::shared_ptr<std::map<std::string, int>> calls = std::make_shared<std::map<std::string, int>>();

  // The nodes are copied at the time of the call. A node added to the table afterwards is unknown
  // to a game already made, and at() throws when that game is asked about it. Without the
  // comparator the game serves to test how the wrappers treat its absence.
  initpg<Pos> game(const Pos& init, bool with_comparator = true) const {
    auto n = nodes;
    auto c = calls;
    initpg<Pos> g;
    g.initial = init;
    // Calls are counted per function and position, under keys such as "delta r". Counting comes
    // before the lookup, so a call that fails in at() is counted too.
    g.delta = [n, c](const Pos& s) { ++(*c)["delta " + s]; return n.at(s).succ; };
    g.omega = [n, c](const Pos& s) { ++(*c)["omega " + s]; return n.at(s).priority; };
    g.player = [n, c](const Pos& s) { ++(*c)["player " + s]; return n.at(s).player; };
    g.format = [](const Pos& s) { return "<" + s + ">"; };
    if (with_comparator)
      g.info.compare = Qorbasedata::comparator<Pos>([](const Pos& a, const Pos& b) { return Qorbasedata::structural_compare(a, b); });
    return g;
  }
  // Looks up without inserting, so a function that was not called gives 0 and the map stays as it
  // was.
  int count(const std::string& what) const { return calls->count(what) ? calls->at(what) : 0; }
};

// Turns a failure into its text. The fallback text makes a missing failure show up as an ordinary
// mismatch in EXPECT_EQ; something thrown that is not a std::exception passes through.
template <class F>
std::string failure_text(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

} // namespace

// ---------------------------------------------------------------------------
// Numbering

TEST(IntCachedInitpg, NumbersInFirstVisitOrderAndSortsSuccessors) {
  table_game t;
  // r names b before a and repeats b, so numbers by first visit (b is 1, a is 2) differ from
  // alphabetical order, and the repeated b must vanish from the numbered successors {1, 2}.
  t.nodes = {{"r", {4, true, {"b", "a", "b"}}}, {"a", {1, false, {"r"}}}, {"b", {2, true, {}}}};
  std::vector<std::pair<Pos, int>> seen;
  auto n = get_int_cached_initpg<Pos>(t.game("r"), [&](const Pos& s, int i) { seen.emplace_back(s, i); });
  // The initial position is numbered before the wrapper returns.
  ASSERT_EQ(seen, (std::vector<std::pair<Pos, int>>{{"r", 0}}));
  EXPECT_EQ(n.game.initial, 0);
  EXPECT_EQ(n.game.delta(0), (std::vector<int>{1, 2}));
  EXPECT_EQ(seen, (std::vector<std::pair<Pos, int>>{{"r", 0}, {"b", 1}, {"a", 2}}));
  // Asked a second time, the answer must come from the stored entry, which the count of 1 for
  // "delta r" confirms.
  EXPECT_EQ(n.game.delta(0), (std::vector<int>{1, 2}));
  EXPECT_EQ(t.count("delta r"), 1);
  EXPECT_EQ(n.game.omega(1), 2);
  EXPECT_TRUE(n.game.player(1));
  EXPECT_FALSE(n.game.player(2));
  EXPECT_EQ(t.count("omega b"), 1);  // read from the entry, computed once when numbered
  EXPECT_EQ(n.game.format(2), "<a>");
  EXPECT_EQ(n.number_to_position(2), "a");
  EXPECT_EQ(n.position_to_number("a"), 2);
  // r already has the number 0, so going back to it adds no entry and the listener stays at three
  // calls.
  EXPECT_EQ(n.game.delta(2), (std::vector<int>{0}));
  EXPECT_EQ(seen.size(), 3u);
  ASSERT_TRUE(n.game.info.compare.has_value());
  EXPECT_LT((*n.game.info.compare)(1, 2), 0);
}

// Right after wrapping, the initial position's 0 is the sole number handed out, so 1, -1 and 5 all
// lie outside the table and must fail with the same bounds text, whichever function is asked.
TEST(IntCachedInitpg, UnknownNumbersAndMissingComparatorFail) {
  table_game t;
  t.nodes = {{"r", {0, true, {"r"}}}};
  auto n = get_int_cached_initpg<Pos>(t.game("r"), nullptr);
  const std::string oob = "DynArray.get: index out of bounds";
  EXPECT_EQ(failure_text([&] { n.game.omega(1); }), oob);
  EXPECT_EQ(failure_text([&] { n.game.player(-1); }), oob);
  EXPECT_EQ(failure_text([&] { n.game.format(5); }), oob);
  EXPECT_EQ(failure_text([&] { n.game.delta(1); }), oob);
  EXPECT_EQ(failure_text([&] { n.number_to_position(1); }), oob);
  // A position met through the conversion is numbered and heard like any other.
  t.nodes["q"] = {0, true, {}};
  // A new game is needed here because the first one holds a copy of the nodes taken before q was
  // added. No position leads to q, so the conversion alone can give it a number, the next free
  // one, 1.
  auto m = get_int_cached_initpg<Pos>(t.game("r"), nullptr);
  EXPECT_EQ(m.position_to_number("q"), 1);
  EXPECT_EQ(m.game.omega(1), 0);

  // The missing comparator is reported while wrapping, before any position is looked up, and the
  // text names the wrapper that needed it.
  EXPECT_EQ(failure_text([&] { get_int_cached_initpg<Pos>(t.game("r", false), nullptr); }),
            "get_int_cached_initpg: Compare function required.");
  EXPECT_EQ(failure_text([&] { get_cached_initpg<Pos>(t.game("r", false)); }),
            "get_cached_initpg: Compare function required.");
}

TEST(CachedInitpg, MemoisesAndTouchesSuccessorsAtOnce) {
  table_game t;
  t.nodes = {{"r", {3, false, {"a", "b", "a"}}}, {"a", {1, true, {}}}, {"b", {2, false, {"r"}}}};
  auto g = get_cached_initpg<Pos>(t.game("r"));
  EXPECT_EQ(g.delta("r"), (std::vector<Pos>{"a", "b", "a"}));  // order and duplicates kept
  // Neither a's priority nor b's player has been asked for yet. Asking for the successors of r
  // already read them, and the later questions about b must not raise its count.
  EXPECT_EQ(t.count("omega a"), 1);
  EXPECT_EQ(t.count("player b"), 1);
  EXPECT_EQ(g.delta("r").size(), 3u);
  EXPECT_EQ(g.omega("b"), 2);
  EXPECT_FALSE(g.player("b"));
  EXPECT_EQ(t.count("delta r"), 1);
  EXPECT_EQ(t.count("omega b"), 1);
  // The test does not ask for the priority of r, yet it was computed once when r itself was
  // entered.
  EXPECT_EQ(t.count("omega r"), 1);
}

// ---------------------------------------------------------------------------
// Compaction and escaping

TEST(CompactInitpg, FollowsChainsToTheOtherPlayerOrAMarkedPosition) {
  table_game t;
  // s, t unmarked positions of player 1; u belongs to player 0.
  t.nodes = {{"s", {1, false, {"t"}}}, {"t", {7, false, {"u"}}}, {"u", {2, true, {"s", "z"}}},
             {"z", {0, false, {}}}, {"m", {4, false, {}}}};
  // u is marked and belongs to the other player, so either reason would end the chain from s
  // there. m is marked without successors, while z is unmarked and a dead end.
  auto marked = [](const Pos& p) { return p == "u" || p == "m"; };
  auto c = get_compact_initpg<Pos>(t.game("s"), marked);
  EXPECT_EQ(c.initial, CP("s", 0));
  // The carried priority is the maximum along the way: starting at 3, passing t (7) and reaching u
  // (2) gives 7. Starting at 9 nothing on the way is larger, so 9 stays.
  EXPECT_EQ(c.delta(CP("s", 3)), (std::vector<CP>{{"u", 7}}));
  EXPECT_EQ(c.delta(CP("s", 9)), (std::vector<CP>{{"u", 9}}));
  // A marked position keeps its plain successors, each with its own priority.
  EXPECT_EQ(c.delta(CP("u", 5)), (std::vector<CP>{{"s", 1}, {"z", 0}}));
  // Marked without successors, and an unmarked chain that ends nowhere.
  EXPECT_TRUE(c.delta(CP("m", 0)).empty());
  EXPECT_TRUE(c.delta(CP("z", 0)).empty());
  // The priority of a pair is the one it carries, here 5, and not u's own 2. The player still
  // comes from the position.
  EXPECT_EQ(c.omega(CP("u", 5)), 5);
  EXPECT_TRUE(c.player(CP("u", 5)));
  EXPECT_EQ(c.format(CP("s", 5)), "<s> 5");
}

TEST(CompactInitpg, PositionsOnCyclesOfUnmarkedPositionsKeepTheirPlainSuccessors) {
  table_game t;
  // x -> y -> x is a cycle of player 1's unmarked positions; e is the exit
  // to player 0; loop is its own successor.
  t.nodes = {{"x", {1, false, {"y", "e"}}}, {"y", {6, false, {"x"}}}, {"e", {0, true, {"e"}}},
             {"loop", {3, false, {"loop"}}}, {"s", {0, false, {"x", "e"}}}};
  auto c = get_compact_initpg_by_player<Pos>(t.game("s"), false);
  // x lies on the cycle, so the carried 5 is dropped and both successors appear with their own
  // priorities, 6 for y and 0 for e, in the order the game lists them.
  EXPECT_EQ(c.delta(CP("x", 5)), (std::vector<CP>{{"y", 6}, {"e", 0}}));
  EXPECT_EQ(c.delta(CP("y", 6)), (std::vector<CP>{{"x", 1}}));
  EXPECT_EQ(c.delta(CP("loop", 0)), (std::vector<CP>{{"loop", 3}}));
  // A chain into the cycle ends at it.
  EXPECT_EQ(c.delta(CP("s", 2)), (std::vector<CP>{{"e", 2}, {"x", 2}}));
  // Player 0's positions are marked and keep their plain successors.
  EXPECT_EQ(c.delta(CP("e", 4)), (std::vector<CP>{{"e", 0}}));
}

// nu X.mu Z.(Z & tt) in the shape of a model checking game: z and a (player
// 1's conjunction) form a cycle without marked positions, entered with the
// priority 2 of x. The cycle keeps its own priorities (1 at z), so player 1
// wins it, as in the uncompacted game; closed with the 2 carried in it would
// go to player 0.
TEST(CompactInitpg, ACycleAcrossBothPlayersKeepsItsOwnPriorities) {
  table_game t;
  t.nodes = {{"x", {2, true, {"z"}}}, {"z", {1, true, {"a"}}}, {"a", {0, false, {"z", "tt"}}},
             {"tt", {0, true, {"tt"}}}};
  auto c = get_compact_initpg<Pos>(t.game("x"), [](const Pos& p) { return p == "tt"; });
  // x leads into the cycle without lying on it, so the chain stops at z with max(0, 1) = 1, and
  // with max(2, 1) = 2 when x carries 2.
  EXPECT_EQ(c.delta(CP("x", 0)), (std::vector<CP>{{"z", 1}}));
  EXPECT_EQ(c.delta(CP("x", 2)), (std::vector<CP>{{"z", 2}}));
  // From z on, the 2 brought along is gone: a follows with its own 0 and z comes back with its own
  // 1. The highest priority on the cycle is therefore 1, which is odd.
  EXPECT_EQ(c.delta(CP("z", 2)), (std::vector<CP>{{"a", 0}}));
  EXPECT_EQ(c.delta(CP("a", 0)), (std::vector<CP>{{"z", 1}, {"tt", 0}}));
}

TEST(CompactInitpg, AFailingGameLeavesTheCompactionUsable) {
  table_game t;
  t.nodes = {{"s", {0, false, {"t"}}}, {"t", {1, false, {"u"}}}, {"u", {2, true, {}}}};
  auto g = t.game("s");
  // The old function is saved before g.delta is replaced, because the new one calls it. The flag
  // is shared so that switching it off reaches the copy of the function held by the compaction.
  auto inner = g.delta;
  auto fail = std::make_shared<bool>(true);
  g.delta = [inner, fail](const Pos& x) {
    if (x == "t" && *fail) throw Qorexceptions::Failure("no successors today");
    return inner(x);
  };
  auto c = get_compact_initpg_by_player<Pos>(g, false);
  EXPECT_EQ(failure_text([&] { c.delta(CP("s", 0)); }), "no successors today");
  *fail = false;
  // The first attempt broke off in the middle of the chain, at t. Asking again must start afresh
  // and give max(0, 1, 2) = 2 at u, not an answer left half done.
  EXPECT_EQ(c.delta(CP("s", 0)), (std::vector<CP>{{"u", 2}}));
}

TEST(CompactInitpg, ComparatorAndHints) {
  table_game t;
  t.nodes = {{"a", {0, true, {}}}};
  auto g = t.game("a");
  g.info.first_hint = 1;
  g.info.second_hint = 2;
  auto c = get_compact_initpg_by_player<Pos>(g, false);
  // The first hint does not survive compaction while the second is passed on. The escaped game
  // below, in contrast, keeps the first.
  EXPECT_FALSE(c.info.first_hint.has_value());
  EXPECT_EQ(c.info.second_hint, 2);
  ASSERT_TRUE(c.info.compare.has_value());
  // Pairs are ordered by position first and by priority among equals: (a, 5) comes before (b, 0)
  // although 5 is larger than 0.
  EXPECT_LT((*c.info.compare)(CP("a", 5), CP("b", 0)), 0);
  EXPECT_GT((*c.info.compare)(CP("a", 5), CP("a", 2)), 0);
  EXPECT_EQ((*c.info.compare)(CP("a", 5), CP("a", 5)), 0);
  // Compaction itself works without a comparator and just hands on its absence. The caching
  // wrappers refuse such a game.
  EXPECT_FALSE(get_compact_initpg_by_player<Pos>(t.game("a", false), false).info.compare.has_value());
}

TEST(EscapedInitpg, PairsWithTheTagAndComparesPositionsOnly) {
  table_game t;
  t.nodes = {{"a", {5, false, {"b", "a"}}}, {"b", {2, true, {}}}};
  auto g = t.game("a");
  g.info.first_hint = 7;
  auto e = get_escaped_initpg<Pos, int>(g, 0);
  using EP = std::pair<Pos, int>;
  EXPECT_EQ(e.initial, EP("a", 0));
  EXPECT_EQ(e.delta(EP("a", 0)), (std::vector<EP>{{"b", 0}, {"a", 0}}));
  // The tag plays no part in the answer: (a, 3) has a's own priority 5, and its player and text
  // come from the position too.
  EXPECT_EQ(e.omega(EP("a", 3)), 5);
  EXPECT_FALSE(e.player(EP("a", 3)));
  EXPECT_EQ(e.format(EP("b", 3)), "<b>");
  EXPECT_EQ(e.info.first_hint, 7);
  // Two pairs that differ in the tag alone compare as equal, so an index under this comparator
  // takes them for one position. The positions decide the order even when the tags point the other
  // way.
  EXPECT_EQ((*e.info.compare)(EP("a", 1), EP("a", 2)), 0);
  EXPECT_LT((*e.info.compare)(EP("a", 9), EP("b", 0)), 0);
}

TEST(TimedInitpg, TimesDeltaOmegaAndPlayerOnly) {
  table_game t;
  t.nodes = {{"a", {5, false, {"a"}}}};
  Qortiming::timer timer = Qortiming::init(false);
  auto g = get_timed_initpg<Pos>(t.game("a"), timer);
  EXPECT_EQ(g.delta("a"), (std::vector<Pos>{"a"}));
  EXPECT_EQ(g.omega("a"), 5);
  EXPECT_FALSE(g.player("a"));
  EXPECT_EQ(g.format("a"), "<a>");
  // Four functions were called and three runs counted, since format is left untimed. The timer is
  // also back in the state it was created with, so a timed call stops what it started.
  EXPECT_EQ(Qortiming::run_count(timer), 3);
  EXPECT_FALSE(Qortiming::state(timer));
  EXPECT_TRUE(g.info.compare.has_value());
}

// ---------------------------------------------------------------------------
// Explicit games

TEST(BuildExplicitInitpg, ExploresBreadthFirst) {
  table_game t;
  t.nodes = {{"a", {3, true, {"c", "b"}}}, {"b", {1, false, {"a"}}}, {"c", {0, true, {}}}};
  auto n = get_int_cached_initpg<Pos>(t.game("a"), nullptr);
  // Labels in the explicit game come from format, asked with the position's number. Replacing it
  // after numbering gives node 1 a label and leaves the other nodes with an empty one.
  n.game.format = [](const int& i) { return i == 1 ? std::string("lab") : std::string(); };
  std::vector<int> visited;
  auto e = build_explicit_initpg(n.game, [&](int i) { visited.push_back(i); });
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(e.initial, 0);
  // The index in the vector is the position's number. a = {3, true} turns into {3, 0, ...},
  // because the flag true stands for owner 0, and b's false turns into owner 1.
  explicit_pg expected = {{3, 0, {1, 2}, ""}, {0, 0, {}, "lab"}, {1, 1, {0}, ""}};
  EXPECT_EQ(e.game, expected);  // c (first successor of a) is node 1, b node 2
  EXPECT_EQ(t.count("delta a"), 1);
}

TEST(BuildExplicitInitpg, SinglePositionAndBadNumbers) {
  table_game t;
  t.nodes = {{"a", {2, false, {}}}};
  auto n = get_int_cached_initpg<Pos>(t.game("a"), nullptr);
  int calls = 0;
  // The listener must hear the initial position even though it has no successors, and hear it
  // once.
  auto e = build_explicit_initpg(n.game, [&](int i) { EXPECT_EQ(i, 0); ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(e.game, (explicit_pg{{2, 1, {}, "<a>"}}));

  // A game that was not numbered densely fails cleanly on a negative number.
  initpg<int> g;
  // This game is put together by hand, so its numbers come straight from its own functions. A
  // successor of -3 cannot be an index into the node array and has to be refused before it is used
  // as one.
  g.initial = 0;
  g.delta = [](const int&) { return std::vector<int>{-3}; };
  g.omega = [](const int&) { return std::int64_t{0}; };
  g.player = [](const int&) { return true; };
  g.format = [](const int&) { return std::string(); };
  EXPECT_THROW(build_explicit_initpg(g, nullptr), Qorexceptions::InvalidArgument);
}

// ---------------------------------------------------------------------------
// Writers

namespace {
// Joins whatever pieces a writer hands out, so the expected texts do not depend on where the
// writer cuts its output.
template <class F>
std::string collect(F write) {
  std::string s;
  write([&s](const std::string& piece) { s += piece; });
  return s;
}
} // namespace

TEST(GameWriters, NodeLinesSkipEmptySlotsUnderParityAndStartHeaders) {
  // Slots 1 and 4 are left out because their owners, -1 and 3, are neither 0 nor 1. Slot 3 has no
  // successors but a valid owner, so its line "3 0 0 ;" is written.
  explicit_pg g = {{1, 0, {1}, ""}, {-1, -1, {}, ""}, {2, 1, {4, 5}, "q"}, {0, 0, {}, ""}, {7, 3, {0}, ""}};
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_pg_plain(g, o); }),
            "0 1 0 1;\n2 2 1 4,5 \"q\";\n3 0 0 ;\n");
  // The header gives the highest index, not a count of the lines written: five slots make "parity
  // 4" although three lines follow. By the same rule an empty game gets -1.
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_initpg(explicit_initpg{2, g}, o); }),
            "parity 4;\nstart 2;\n0 1 0 1;\n2 2 1 4,5 \"q\";\n3 0 0 ;\n");
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_pg(explicit_pg{}, o); }), "parity -1;\n");
  // Priorities are 64 bits wide, and 2 to the power 60 would be lost in an int. The successor is
  // the largest value an int can hold.
  explicit_pg big = {{std::int64_t{1} << 60, 1, {2147483647}, ""}};
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_pg_plain(big, o); }),
            "0 1152921504606846976 1 2147483647;\n");
}

TEST(GameWriters, SolutionLinesAndShortStrategy) {
  // A winner of -1 leaves the node's line out, as for node 1. A strategy of -1 leaves out the
  // third number, so node 2 gets "2 1;".
  EXPECT_EQ(collect([](const text_output& o) { print_explicit_pg_solution_strategy({0, -1, 1}, {1, -1, -1}, o); }),
            "paritysol 2;\n0 0 1;\n2 1;\n");
  EXPECT_EQ(collect([](const text_output& o) { print_explicit_pg_solution_strategy({}, {}, o); }), "paritysol -1;\n");
  std::string out;
  // The two vectors must cover the same nodes. The mismatch is found before anything is written,
  // so the receiver is not left with half a solution.
  EXPECT_THROW(print_explicit_pg_solution_strategy({0, 1}, {0}, [&](const std::string& s) { out += s; }),
               Qorexceptions::InvalidArgument);
  EXPECT_EQ(out, "");
}

TEST(GameWriters, LargeOutputArrivesInPiecesThatConcatenate) {
  explicit_pg g(200000, explicit_pg_node{3, 1, {1, 2, 3}, ""});
  std::string whole;
  int pieces = 0;
  print_explicit_pg(g, [&](const std::string& s) { whole += s; ++pieces; });
  // Large output must reach the receiver in more than one call. The cuts can fall anywhere, which
  // is why the checks look at the beginning and the end of the joined text.
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(whole.substr(0, 24), "parity 199999;\n0 3 1 1,2");
  EXPECT_EQ(whole.substr(whole.size() - 19), "\n199999 3 1 1,2,3;\n");
}

// A hash that agrees with the comparator changes how positions are found,
// never the numbers: the explored games are identical with and without it,
// plain, escaped, compacted and cached.
TEST(IntCachedInitpg, HashedIndexGivesTheSameNumbering) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 30; ++round) {
    const int n = 2 + static_cast<int>(rng() % 200);
    std::vector<std::vector<int>> succ(n);
    std::vector<std::int64_t> prio(n);
    std::vector<bool> pl(n);
    for (int v = 0; v < n; ++v) {
      const int d = static_cast<int>(rng() % 4);
      // Drawing from 2 * n values lets a position turn up under both of its names. With n = 5, the
      // numbers 3 and 8 mean the same position.
      for (int k = 0; k < d; ++k) succ[v].push_back(static_cast<int>(rng() % (2 * n)));  // may name v + n
      prio[v] = static_cast<std::int64_t>(rng() % 6);
      pl[v] = rng() % 2;
    }
    // Positions v and v + n are the same position for the comparator.
    auto make = [&](bool hashed) {
      initpg<int> g;
      g.initial = 0;
      // Reducing modulo n gives both names of a position the same successors, priority and player.
      // If they differed, the result would depend on which name was met first, and no comparison
      // of indexes would be fair.
      g.delta = [succ, n](const int& v) { return succ[v % n]; };
      g.omega = [prio, n](const int& v) { return prio[v % n]; };
      g.player = [pl, n](const int& v) { return static_cast<bool>(pl[v % n]); };
      // The text is deliberately not reduced, so 3 and 8 read differently in the labels. The
      // comparison thereby also notices if the two indexes keep different names for the same
      // position.
      g.format = [](const int& v) { return std::to_string(v); };
      g.info.compare = Qorbasedata::comparator<int>([n](const int& a, const int& b) {
        return a % n < b % n ? -1 : (a % n > b % n ? 1 : 0);
      });
      // Positions equal for the comparator must have equal hashes, otherwise a hashed index would
      // give one position two numbers. With n = 5, both 3 and 8 hash to 3.
      if (hashed) g.info.hash = [n](const int& v) { return static_cast<std::size_t>(v % n); };
      return g;
    };
    // Numbering sits on top of the memoising wrapper here, so the hash has to work in both layers.
    // The next two helpers send it through the escaping and the compaction, whose positions are
    // pairs.
    auto explore_plain = [&](bool hashed) {
      return build_explicit_initpg(get_int_cached_initpg<int>(get_cached_initpg(make(hashed)), nullptr).game, nullptr);
    };
    auto explore_escaped = [&](bool hashed) {
      return build_explicit_initpg(
          get_int_cached_initpg<std::pair<int, int>>(get_escaped_initpg(make(hashed), 0), nullptr).game, nullptr);
    };
    auto explore_compact = [&](bool hashed) {
      return build_explicit_initpg(
          get_int_cached_initpg<CP2>(get_compact_initpg_by_player(make(hashed), false), nullptr).game, nullptr);
    };
    EXPECT_EQ(explore_plain(true), explore_plain(false)) << "round " << round;
    EXPECT_EQ(explore_escaped(true), explore_escaped(false)) << "round " << round;
    EXPECT_EQ(explore_compact(true), explore_compact(false)) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// Explicit games in flat form, and numbering by keys

namespace {

// A random game over positions 0 .. n-1 (positions as strings of their
// number), successors possibly repeated.
table_game random_game(std::mt19937_64& rng, int n) {
  table_game t;
  for (int v = 0; v < n; ++v) {
    // Values in a braced initializer are evaluated from left to right, so the priority is drawn
    // before the player and a seed gives the same game each time.
    node_def d{static_cast<std::int64_t>(rng() % 7), rng() % 2 == 0, {}};
    const int k = static_cast<int>(rng() % 4);
    // With k = 0 the position becomes a dead end, which the total printout needs in order to be
    // tested. Targets are drawn independently and may repeat.
    for (int j = 0; j < k; ++j) d.succ.push_back(std::to_string(rng() % n));
    t.nodes[std::to_string(v)] = d;
  }
  return t;
}

// Works out the expected total printout from the records, on a copy, so the caller's game keeps
// its dead ends.
std::string printed_total(const explicit_initpg& e) {
  explicit_initpg total = e;
  for (std::size_t i = 0; i < total.game.size(); ++i) {
    auto& n = total.game[i];
    if (n.successors.empty()) {
      // A player stuck at a dead end loses, and the loop must say the same. Owner 0 gets priority
      // 1, which is good for player 1, and owner 1 gets priority 0. The formula needs owners 0 or
      // 1, which the built games have.
      n.priority = 1 - n.owner;
      n.successors = {static_cast<int>(i)};
    }
  }
  return collect([&](const text_output& o) { print_explicit_initpg(total, o); });
}

// The same game as t's, without a table behind it.
initpg<int> through_functions(const initpg<int>& g) {
  // Dropping the table from a copy forces the explicit builder to ask the game's functions, while
  // the game passed in keeps its table.
  initpg<int> r = g;
  r.info.numbered.reset();
  return r;
}

} // namespace

// The flat explicit game holds the nodes build_explicit_initpg builds, read
// in place from a numbered game's table or copied through its functions, and
// prints the same texts; the front end's printout adds the dead ends' loops.
TEST(ExplicitGame, SameNodesAndTextsAsTheRecords) {
  std::mt19937_64 rng(4242);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed 4242");
    table_game t = random_game(rng, 1 + static_cast<int>(rng() % 60));
    const auto records = build_explicit_initpg(get_int_cached_initpg<Pos>(t.game("0"), nullptr).game, nullptr);
    for (const bool in_place : {true, false}) {
      // Numbered anew for each way of building, since exploring hands out numbers. Sharing one
      // numbering would let the second build find the work of the first already done.
      auto numbered = get_int_cached_initpg<Pos>(t.game("0"), nullptr).game;
      ASSERT_TRUE(numbered.info.numbered.has_value());
      std::vector<int> heard;
      const explicit_initgame flat =
          build_explicit_game(in_place ? numbered : through_functions(numbered), [&](int i) { heard.push_back(i); });
      // These checks stop the test at the first difference, because the ones after them compare
      // node by node and would otherwise bury the cause.
      ASSERT_EQ(flat.initial, 0);
      ASSERT_EQ(flat.game.nodes(), records.game);
      ASSERT_EQ(heard.size(), records.game.size());
      // Numbers must be reported in ascending order without gaps, starting with 0 for the initial
      // position.
      for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], static_cast<int>(i));
      EXPECT_EQ(collect([&](const text_output& o) { print_explicit_game(flat.game, o); }),
                collect([&](const text_output& o) { print_explicit_pg(records.game, o); }));
      EXPECT_EQ(collect([&](const text_output& o) { print_explicit_initgame_total(flat, o); }), printed_total(records));
    }
  }
}

TEST(ExplicitGame, CopiesOfRecordsKeepUndefinedSlotsOrderAndLabels) {
  // The successors {2, 0, 2} are neither sorted nor free of repeats, the middle slot is undefined
  // and the last is a defined dead end. The copy must keep all of this, since it must give the
  // same records and the same text back.
  const explicit_pg nodes = {{1, 0, {2, 0, 2}, "x"}, {-1, -1, {}, ""}, {4, 1, {}, ""}};
  const explicit_game g = nodes;
  EXPECT_EQ(g.size(), 3);
  EXPECT_EQ(g.nodes(), nodes);
  EXPECT_EQ(g.label(0), "x");
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_game(g, o); }),
            collect([&](const text_output& o) { print_explicit_pg(nodes, o); }));
  EXPECT_EQ(explicit_game({}).size(), 0);
  EXPECT_THROW(explicit_game(std::make_shared<game_table>(), 1, nullptr), Qorexceptions::InvalidArgument);
}

namespace {

// A game over numbers 0 .. n-1 where v and v + n are one position (the keys
// are the numbers modulo n), as a core of keyed_numbering.
struct modular_core {
  int n;
  std::vector<std::vector<int>> succ;
  std::vector<std::int64_t> prio;
  std::vector<bool> pl;
  int initial() const { return 0; }
  // Replaces the content of out rather than adding to it, so a caller may pass the same vector
  // again and again.
  void successors(const int& v, std::vector<int>& out) const { out = succ[static_cast<std::size_t>(v % n)]; }
  bool player(const int& v) const { return pl[static_cast<std::size_t>(v % n)]; }
  std::int64_t omega(const int& v) const { return prio[static_cast<std::size_t>(v % n)]; }
  std::string format(const int& v) const { return "v" + std::to_string(v % n); }
  // Positions are the same exactly when their keys are equal. With n = 5, key(8) and key(3) are
  // both 3, and position(3) gives back 3, the name below n.
  std::uint64_t key(const int& v) const { return static_cast<std::uint64_t>(v % n); }
  int position(std::uint64_t k) const { return static_cast<int>(k); }
};

} // namespace

// Numbering by keys gives the game get_int_cached_initpg gives the escaped
// game under the comparator the keys stand for.
TEST(KeyedNumbering, SameAsNumberingTheEscapedGame) {
  std::mt19937_64 rng(99);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed 99");
    auto core = std::make_shared<modular_core>();
    core->n = 1 + static_cast<int>(rng() % 100);
    for (int v = 0; v < core->n; ++v) {
      std::vector<int> s;
      // The number of successors is drawn once, in the loop's start, and counted down. They may
      // name a position as v or as v + n.
      for (int j = static_cast<int>(rng() % 4); j > 0; --j) s.push_back(static_cast<int>(rng() % (2 * core->n)));
      core->succ.push_back(s);
      core->prio.push_back(static_cast<std::int64_t>(rng() % 5));
      core->pl.push_back(rng() % 2 == 0);
    }
    initpg<int> plain;
    plain.initial = 0;
    // The same core behind ordinary functions, so both numberings are fed identical data and any
    // difference comes from the numbering.
    plain.delta = [core](const int& v) {
      std::vector<int> out;
      core->successors(v, out);
      return out;
    };
    plain.omega = [core](const int& v) { return core->omega(v); };
    plain.player = [core](const int& v) { return core->player(v); };
    plain.format = [core](const int& v) { return core->format(v); };
    // Must agree with key(): two numbers compare equal exactly when their keys are equal. If they
    // disagreed, the two ways would merge different positions and the games could not match.
    plain.info.compare = Qorbasedata::comparator<int>([n = core->n](const int& a, const int& b) {
      return a % n < b % n ? -1 : (b % n < a % n ? 1 : 0);
    });
    std::vector<int> heard_generic, heard_keyed;
    const auto generic = build_explicit_initpg(
        get_int_cached_initpg<std::pair<int, int>>(get_escaped_initpg(plain, 0),
                                                   [&](const std::pair<int, int>&, int k) { heard_generic.push_back(k); })
            .game,
        nullptr);
    // The keyed numbering gets its own listener, so the order in which positions are numbered can
    // be compared as well as the finished games.
    auto numbering = std::make_shared<keyed_numbering<modular_core>>(core, [&](int k) { heard_keyed.push_back(k); });
    const initpg<int> keyed = keyed_numbering<modular_core>::game(numbering, nullptr, std::nullopt, 5);
    EXPECT_EQ(keyed.info.second_hint, std::optional<int>(5));
    const auto flat = build_explicit_game(keyed, nullptr);
    ASSERT_EQ(flat.game.nodes(), generic.game);
    // Comparable at this point because both games have been explored to the end by then. Equal
    // lists mean that the same numbers were reported in the same order.
    EXPECT_EQ(heard_keyed, heard_generic);
    // A third way: key functions given directly along with the plain game. Its successors of the
    // initial position must be numbered like those of the core.
    EXPECT_EQ(get_int_keyed_initpg<int>(
                  plain, [n = core->n](const int& v) { return static_cast<std::uint64_t>(v % n); },
                  [](std::uint64_t k) { return static_cast<int>(k); }, nullptr)
                  .delta(0),
              keyed.delta(0));
  }
}

// The timed wrapper also times the expansions an explorer makes in place, and
// labels can be dropped with the numbers still checked.
TEST(KeyedNumbering, TimedExpansionAndDroppedLabels) {
  table_game t;
  t.nodes = {{"a", {1, true, {"b"}}}, {"b", {2, false, {"a"}}}};
  Qortiming::timer timer = Qortiming::init(false);
  initpg<int> g = get_timed_initpg(get_int_cached_initpg<Pos>(t.game("a"), nullptr).game, timer);
  const auto e = build_explicit_game(g, nullptr);
  EXPECT_EQ(e.game.size(), 2);
  // Two positions were expanded, a and b, and each expansion counts as one run, even if the
  // builder works on the table instead of calling delta.
  EXPECT_EQ(Qortiming::run_count(timer), 2);
  EXPECT_EQ(e.game.label(1), "<b>");
  drop_labels(g);
  EXPECT_EQ(g.format(1), "");
  // The numbers in use are 0 and 1. Dropping the labels makes format(1) empty, but 2 must still
  // fail and not pass as an empty label.
  EXPECT_THROW(g.format(2), Qorexceptions::InvalidArgument);
}

// ---------------------------------------------------------------------------
// Compaction against the uncompacted game on random games

namespace {

// A game over nodes 0 to n-1 with 0 as the initial one. The three vectors run in parallel and have
// the same length, and successors must be below n.
struct small_game {
  std::vector<std::vector<int>> succ;
  std::vector<std::int64_t> prio;
  std::vector<bool> player0;

  initpg<int> game() const {
    initpg<int> g;
    g.initial = 0;
    // The functions hold copies of the vectors, so a game stays valid and unchanged whatever
    // happens to the struct it came from.
    auto s = succ;
    auto pr = prio;
    auto pl = player0;
    g.delta = [s](const int& v) { return s.at(static_cast<std::size_t>(v)); };
    g.omega = [pr](const int& v) { return pr.at(static_cast<std::size_t>(v)); };
    g.player = [pl](const int& v) { return static_cast<bool>(pl.at(static_cast<std::size_t>(v))); };
    g.format = [](const int& v) { return std::to_string(v); };
    g.info.compare = Qorbasedata::comparator<int>([](const int& a, const int& b) { return a < b ? -1 : (a > b ? 1 : 0); });
    return g;
  }
};

small_game random_small_game(std::mt19937_64& rng, int n) {
  small_game g;
  g.succ.resize(static_cast<std::size_t>(n));
  for (int v = 0; v < n; ++v) {
    const int d = static_cast<int>(rng() % 4);  // 0: a dead end
    for (int k = 0; k < d; ++k) g.succ[static_cast<std::size_t>(v)].push_back(static_cast<int>(rng() % static_cast<unsigned>(n)));
    g.prio.push_back(static_cast<std::int64_t>(rng() % 5));
    g.player0.push_back(rng() % 2 == 0);
  }
  return g;
}

// Winners (0 or 1) of an explicit game by the recursive algorithm; a node
// without successors is lost by its owner.
std::vector<int> winners(const explicit_pg& game) {
  const int n = static_cast<int>(game.size());
  std::vector<std::vector<int>> succ(static_cast<std::size_t>(n));
  std::vector<std::int64_t> prio(static_cast<std::size_t>(n));
  std::vector<int> owner(static_cast<std::size_t>(n));
  for (int v = 0; v < n; ++v) {
    const auto& x = game[static_cast<std::size_t>(v)];
    owner[static_cast<std::size_t>(v)] = x.owner;
    succ[static_cast<std::size_t>(v)] = x.successors;
    prio[static_cast<std::size_t>(v)] = x.priority;
    // A dead end becomes a loop with a priority that its owner loses: 1 for owner 0, and 0 for
    // owner 1. After this every node has a successor, which the attractor below counts on.
    if (x.successors.empty()) {
      succ[static_cast<std::size_t>(v)] = {v};
      prio[static_cast<std::size_t>(v)] = x.owner == 0 ? 1 : 0;
    }
  }
  // Grows target by the nodes inside in from which player p can force a visit to it, until a pass
  // changes nothing. It is taken by value, so the caller's set is left alone.
  auto attractor = [&](const std::vector<char>& in, std::vector<char> target, int p) {
    for (bool changed = true; changed;) {
      changed = false;
      for (int v = 0; v < n; ++v) {
        if (!in[static_cast<std::size_t>(v)] || target[static_cast<std::size_t>(v)]) continue;
        bool any = false, all = true;
        for (const int w : succ[static_cast<std::size_t>(v)]) {
          if (!in[static_cast<std::size_t>(w)]) continue;
          any = any || target[static_cast<std::size_t>(w)];
          all = all && target[static_cast<std::size_t>(w)];
        }
        // One successor in the set is enough for p's own nodes, while the opponent's need all of
        // theirs in it. For a node with no successor left, all would hold by default; this does
        // not arise, as removing an attractor leaves the remaining nodes a successor outside it.
        if (owner[static_cast<std::size_t>(v)] == p ? any : all) {
          target[static_cast<std::size_t>(v)] = 1;
          changed = true;
        }
      }
    }
    return target;
  };
  // Gives the winner of each node in the set and -1 outside it. The recursion ends because both
  // calls get strictly smaller sets: the first lacks the nodes of highest priority, the second at
  // least one node the opponent has won.
  std::function<std::vector<int>(const std::vector<char>&)> solve = [&](const std::vector<char>& in) {
    std::vector<int> win(static_cast<std::size_t>(n), -1);
    // Starting at -1 tells an empty set from one whose highest priority is 0, so priorities must
    // not be negative. The largest one decides by its parity: 3 favours player 1, and 4 favours
    // player 0.
    std::int64_t d = -1;
    for (int v = 0; v < n; ++v)
      if (in[static_cast<std::size_t>(v)]) d = std::max(d, prio[static_cast<std::size_t>(v)]);
    if (d < 0) return win;
    const int p = static_cast<int>(d % 2);
    std::vector<char> top(static_cast<std::size_t>(n), 0);
    for (int v = 0; v < n; ++v) top[static_cast<std::size_t>(v)] = in[static_cast<std::size_t>(v)] && prio[static_cast<std::size_t>(v)] == d;
    const std::vector<char> a = attractor(in, top, p);
    std::vector<char> rest(static_cast<std::size_t>(n), 0);
    for (int v = 0; v < n; ++v) rest[static_cast<std::size_t>(v)] = in[static_cast<std::size_t>(v)] && !a[static_cast<std::size_t>(v)];
    const std::vector<int> w1 = solve(rest);
    std::vector<char> opp(static_cast<std::size_t>(n), 0);
    bool any = false;
    for (int v = 0; v < n; ++v)
      if (w1[static_cast<std::size_t>(v)] == 1 - p) opp[static_cast<std::size_t>(v)] = 1, any = true;
    // If the opponent wins nothing in the rest, p wins the whole set: a play either stays in the
    // rest, where p wins, or keeps coming back to the highest priority.
    if (!any) {
      for (int v = 0; v < n; ++v)
        if (in[static_cast<std::size_t>(v)]) win[static_cast<std::size_t>(v)] = p;
      return win;
    }
    // What the opponent wins in the rest stays won in the larger set, and so does everything from
    // which it can be forced. The remainder is solved again, since p may have relied on the nodes
    // now removed.
    const std::vector<char> b = attractor(in, opp, 1 - p);
    std::vector<char> rest2(static_cast<std::size_t>(n), 0);
    for (int v = 0; v < n; ++v) rest2[static_cast<std::size_t>(v)] = in[static_cast<std::size_t>(v)] && !b[static_cast<std::size_t>(v)];
    const std::vector<int> w2 = solve(rest2);
    for (int v = 0; v < n; ++v) {
      if (b[static_cast<std::size_t>(v)]) win[static_cast<std::size_t>(v)] = 1 - p;
      else if (rest2[static_cast<std::size_t>(v)]) win[static_cast<std::size_t>(v)] = w2[static_cast<std::size_t>(v)];
    }
    return win;
  };
  return solve(std::vector<char>(static_cast<std::size_t>(n), 1));
}

// The compaction as a walk over (position, priority) pairs, least pair first,
// each pair expanded once; it ends on every game and is the compaction
// wherever no cycle of unmarked positions is reached.
std::vector<CP2> pair_walk(const initpg<int>& g, const std::function<bool(int)>& marked, const CP2& x) {
  std::vector<CP2> result;
  // A marked start is not followed further. Its successors are listed in the game's order, repeats
  // included, with their own priorities.
  if (marked(x.first)) {
    for (const int t : g.delta(x.first)) result.emplace_back(t, g.omega(t));
    return result;
  }
  const bool pl = g.player(x.first);
  // The set sorts by position and then priority, so taking its first element gives a fixed order
  // of visits. That order also decides when the game is asked for successors, which the random
  // test compares.
  std::set<CP2> work{x}, done, expanded;
  while (!work.empty()) {
    const CP2 y = *work.begin();
    work.erase(work.begin());
    if (done.count(y)) continue;
    // The other player's positions and marked ones end the walk with the priority gathered so far.
    // The start cannot end it, being unmarked and of player pl.
    if (g.player(y.first) != pl || marked(y.first)) {
      done.insert(y);
      continue;
    }
    // Without this check a cycle would put the same pairs back into the work for good. Priorities
    // are maxima of those in the game and the start's, so there are finitely many pairs and the
    // loop ends.
    if (!expanded.insert(y).second) continue;
    // The larger priority is carried on: from (s, 3) by way of t with 7 to u with 2, the result is
    // (u, 7). The same position may end up in the result with several priorities.
    for (const int t : g.delta(y.first)) work.emplace(t, std::max(y.second, g.omega(t)));
  }
  return {done.begin(), done.end()};
}

// Whether a cycle of unmarked positions is reachable from node 0.
bool unmarked_cycle_reachable(const small_game& sg, const std::function<bool(int)>& marked) {
  const int n = static_cast<int>(sg.succ.size());
  std::vector<char> reach(static_cast<std::size_t>(n), 0);
  std::vector<int> stack{0};
  reach[0] = 1;
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    for (const int w : sg.succ[static_cast<std::size_t>(v)])
      if (!reach[static_cast<std::size_t>(w)]) reach[static_cast<std::size_t>(w)] = 1, stack.push_back(w);
  }
  // Unmarked positions that lie on a cycle: repeatedly drop those without an
  // unmarked successor left or without an unmarked predecessor left.
  std::vector<char> alive(static_cast<std::size_t>(n), 0);
  for (int v = 0; v < n; ++v) alive[static_cast<std::size_t>(v)] = reach[static_cast<std::size_t>(v)] && !marked(v);
  for (bool changed = true; changed;) {
    changed = false;
    // The counts are taken afresh in each pass among the positions still alive, because dropping
    // one can leave a neighbour without its last successor or predecessor.
    std::vector<int> in(static_cast<std::size_t>(n), 0), out(static_cast<std::size_t>(n), 0);
    for (int v = 0; v < n; ++v)
      if (alive[static_cast<std::size_t>(v)])
        for (const int w : sg.succ[static_cast<std::size_t>(v)])
          if (alive[static_cast<std::size_t>(w)]) ++out[static_cast<std::size_t>(v)], ++in[static_cast<std::size_t>(w)];
    for (int v = 0; v < n; ++v)
      if (alive[static_cast<std::size_t>(v)] && (!in[static_cast<std::size_t>(v)] || !out[static_cast<std::size_t>(v)]))
        alive[static_cast<std::size_t>(v)] = 0, changed = true;
  }
  // A position between two cycles also survives the dropping, which does not spoil the answer: if
  // something is left, each remaining position has a remaining successor, so there must be a
  // cycle.
  for (int v = 0; v < n; ++v)
    if (alive[static_cast<std::size_t>(v)]) return true;
  return false;
}

} // namespace

// At every position the compacted game keeps, the winner is the winner of
// that position in the uncompacted game; where no cycle of unmarked
// positions is reachable the compaction is the pair walk, successor list for
// successor list, and (compacting by player) asks the game for successors in
// the walk's order.
TEST(CompactInitpg, WinnersAgreeWithTheUncompactedGameOnRandomGames) {
  const std::uint64_t seed = 20240721;
  std::mt19937_64 rng(seed);
  int cyclic = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    const int n = 1 + static_cast<int>(rng() % 8);
    const small_game sg = random_small_game(rng, n);
    const bool by_player = round % 2 == 0;
    // p and the marks are drawn in every round, also where the round does not use them, so both
    // kinds of round take their random numbers in the same pattern.
    const bool p = rng() % 2 == 0;
    std::vector<char> mark(static_cast<std::size_t>(n));
    for (auto& m : mark) m = rng() % 3 == 0;
    // Compacting by player p follows p's positions, so those of the other player count as marked.
    // The first function refers to sg, which outlives it within the round.
    const std::function<bool(int)> marked = by_player
        ? std::function<bool(int)>([&sg, p](int v) { return sg.player0[static_cast<std::size_t>(v)] != p; })
        : std::function<bool(int)>([mark](int v) { return mark[static_cast<std::size_t>(v)] != 0; });

    const initpg<int> plain = sg.game();
    auto calls = std::make_shared<std::vector<int>>();
    initpg<int> watched = plain;
    // Records which positions the compaction asks about, in order. It calls its own copy of the
    // plain function, so plain itself stays unwatched.
    watched.delta = [calls, d = plain.delta](const int& v) {
      calls->push_back(v);
      return d(v);
    };
    const initpg<CP2> c = by_player ? get_compact_initpg_by_player<int>(watched, p)
                                    : get_compact_initpg<int>(watched, [marked](const int& v) { return marked(v); });
    const auto numbered = get_int_cached_initpg<CP2>(c, nullptr);
    const explicit_initpg ce = build_explicit_initpg(numbered.game, nullptr);
    const auto plain_numbers = get_int_cached_initpg<int>(plain, nullptr);
    const explicit_initpg pe = build_explicit_initpg(plain_numbers.game, nullptr);
    const std::vector<int> cw = winners(ce.game), pw = winners(pe.game);
    for (int i = 0; i < static_cast<int>(ce.game.size()); ++i) {
      // The priority carried in the pair is dropped: a position kept under several priorities must
      // have the same winner under each of them.
      const int v = numbered.number_to_position(i).first;
      // The plain game is numbered too, in its own order of first visits, so v has to be
      // translated before its winner is looked up.
      EXPECT_EQ(cw[static_cast<std::size_t>(i)], pw[static_cast<std::size_t>(plain_numbers.position_to_number(v))])
          << "position " << v;
    }

    // With such a cycle the compaction stops at it while the pair walk goes round it, so their
    // successor lists may differ. The comparison of winners above has been made for these games
    // too.
    if (unmarked_cycle_reachable(sg, marked)) {
      ++cyclic;
      continue;
    }
    // The pair walk as a game, explored the same way.
    auto ref_calls = std::make_shared<std::vector<int>>();
    initpg<int> ref_watched = plain;
    ref_watched.delta = [ref_calls, d = plain.delta](const int& v) {
      ref_calls->push_back(v);
      return d(v);
    };
    // Copies everything from the compacted game except the successors, so a difference between the
    // two explored games must come from delta.
    initpg<CP2> ref = c;
    ref.delta = [ref_watched, marked](const CP2& x) { return pair_walk(ref_watched, marked, x); };
    // The exploration above has already filled the record. It is cleared and a new compaction
    // built, so the list holds the questions of one exploration and nothing kept by c can shorten
    // it.
    calls->clear();
    const explicit_initpg again = build_explicit_initpg(get_int_cached_initpg<CP2>(
        by_player ? get_compact_initpg_by_player<int>(watched, p)
                  : get_compact_initpg<int>(watched, [marked](const int& v) { return marked(v); }), nullptr).game, nullptr);
    const explicit_initpg expected = build_explicit_initpg(get_int_cached_initpg<CP2>(ref, nullptr).game, nullptr);
    EXPECT_EQ(again, expected);
    if (by_player) {
      // Keeps the first occurrence of each position. The two may ask about a position a different
      // number of times, so what is compared is the order in which positions first come up.
      auto firsts = [](const std::vector<int>& v) {
        std::vector<int> out;
        for (const int x : v)
          if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
        return out;
      };
      EXPECT_EQ(firsts(*calls), firsts(*ref_calls));
    }
  }
  // Both kinds of game must have come up often.
  EXPECT_GT(cyclic, 300);
  EXPECT_LT(cyclic, 2700);
}

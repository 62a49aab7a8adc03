/*
 * Tests the universal solver, which simplifies a parity game, splits it into strongly connected
 * components and hands a back end only what is left. The back ends here are lambdas that solve by
 * brute force, throw when called, count their calls, or give partial or malformed answers; results
 * are then held against known values or a brute-force solution. Verbosity, message output and the
 * random generator are global state, so log tests go through one scoped object and randomized
 * tests seed first. The closing tests limit stack and memory for long chains and deep nesting.
 */
#include <gtest/gtest.h>


#include <exception>
#include <regex>
#include <sstream>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/torvane/basics.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Univsolve;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;

namespace {

// Captures the solver's messages (written when verbosity >= offset 2), with
// the times replaced by T.
class Messages {
public:
  // The settings in Basics are global, so init() first drops what an earlier test left behind.
  // Keep only one instance alive at a time: a second one would redirect the output, and its
  // destructor would reset the settings for both.
  Messages() {
    Basics::init();
    Basics::set_verbosity(2);
    Basics::set_message_output(out_);
  }
  // The body runs before out_ is destroyed, so the global settings are reset while the stream
  // still exists.
  ~Messages() { Basics::init(); }
  // Only times with two decimals and the unit msec are replaced, such as 0.12 msec. Times in sec,
  // as the statistics table prints them, pass through unchanged.
  std::string text() const { return std::regex_replace(out_.str(), std::regex(R"(\d+\.\d\d msec)"), "T"); }

private:
  std::ostringstream out_;
};

const universal_options defaults = universal_solve_def_options(false, 2);

const solver brute = [](paritygame& g) { return Bruteforce::solve(g); };
// Stands in where the simplifications alone must settle the game: reaching the back end raises an
// exception instead of quietly yielding a right answer.
const solver never = [](paritygame&) -> solver_result { throw std::logic_error("back end called"); };

// Winners are unique, so they are compared directly. Several strategies can win the same game, so
// the strategy is checked against the game and not against the one brute force found. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void expect_correct(const paritygame& g, const solver_result& r, const std::string& what) {
  ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what << " " << format_game(g);
  ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what << " " << format_game(g);
}

// ---------------------------------------------------------------------------
// Options and statistics

TEST(UnivOptions, DefaultsAndVerbosity) {
  const universal_options o = universal_solve_def_options(false, 3);
  const std::vector<bool> flags = {o.print_statistics, o.decompose_into_sccs, o.global_preprocessing,
                                   o.special_scc_games, o.local_optimization, o.remove_useless_self_cycles,
                                   o.search_useful_self_cycles, o.single_parity_check, o.single_player_check,
                                   o.priority_propagation, o.priority_compression};
  // The values follow the order of the flags list above. Statistics are off because of the first
  // argument; priority propagation is the one simplification that is off by default.
  EXPECT_EQ(flags, (std::vector<bool>{false, true, true, true, true, true, true, true, true, false, true}));
  EXPECT_EQ(o.verbosity_offset, 3);
  Basics::init();
  universal_options v = universal_solve_init_options_verbose(universal_solve_global_options());
  EXPECT_FALSE(v.print_statistics);
  EXPECT_EQ(v.verbosity_offset, 2);
  // With the same global options, raising the verbosity from its initial value to 2 is enough to
  // turn the statistics on.
  Basics::set_verbosity(2);
  v = universal_solve_init_options_verbose(universal_solve_global_options());
  EXPECT_TRUE(v.print_statistics);
  EXPECT_EQ(universal_options_alter_verb(v, 5).verbosity_offset, 5);
  // Puts the global verbosity back, so that later tests do not run with it raised.
  Basics::init();
  EXPECT_EQ(format_universal_msg_tag(universal_msg_tag::Attractor), "ATTRACTOR");
  // The width is a minimum: text longer than its cell is kept whole, and shorter text is padded on
  // the left or on the right.
  EXPECT_EQ(fmtal(3, right_cell("abcdef")), "abcdef");
  EXPECT_EQ(fmtal(4, right_cell("ab")), "  ab");
  EXPECT_EQ(fmtal(4, left_cell("ab")), "ab  ");
}

TEST(UnivStatistics, TableLayout) {
  universal_statistics s = universal_solve_init_statistics();
  s.overall_solved = 10;
  s.backend_solved = 4;
  s.backend_investigated = 6;
  s.universal_solved = 6;
  s.attractor_solved = 3;
  s.attractor_investigated = 7;
  s.global_solved = 2;
  s.global_noattr_solved = 1;
  s.useful_cycles_solved = 1;
  s.special_solved = 2;
  s.single_parity_solved = 1;
  s.single_player_solved = 1;
  s.recursion_depth = 1;
  s.recursion_calls = 2;
  s.toplevel_sccs = 3;
  s.total_sccs = 4;
  s.largest_scc = 5;
  s.useless_cycles_removed = 1;
  const std::string dbl = "+=============================================================================+\n";
  const std::string sgl = "+-----------------------------------------------------------------------------+\n";
  // The counters mostly differ, so a value printed in the wrong cell tends to show. The mean size
  // 3 agrees with 10 solved nodes over 3 top-level components, cut to a whole number. The local
  // means are dashes because no local run has been counted yet.
  const std::string expect =
      dbl +
      "| Universal Solver Statistics                                                 |\n" + dbl +
      "| Solving modules                |       Solved | Investigated |     CPU-time |\n" + sgl +
      "| Overall                        |           10 |            - |     0.00 sec |\n"
      "| Backend                        |            4 |            6 |     0.00 sec |\n"
      "| Universal                      |            6 |            - |     0.00 sec |\n" + sgl +
      "| Attractor                      |            3 |            7 |     0.00 sec |\n"
      "| Global optimization            |            2 |            - |     0.00 sec |\n"
      "| Global optimization wo. attr.  |            1 |            - |     0.00 sec |\n"
      "| Useful self cycles             |            1 |            - |     0.00 sec |\n"
      "| Special games                  |            2 |            - |     0.00 sec |\n"
      "| Single parity games            |            1 |            - |     0.00 sec |\n"
      "| Single player games            |            1 |            - |     0.00 sec |\n" + dbl +
      "| Decomposition                  |   Rec. Depth |   Rec. Calls |     CPU-time |\n"
      "|                                |            1 |            2 |     0.00 sec |\n" + dbl +
      "| Strongly Connected Components  |     Toplevel |        Total |      Largest |\n"
      "|                                |            3 |            4 |            5 |\n"
      "|                                |              |              |    Mean Size |\n"
      "|                                |              |              |            3 |\n" + dbl +
      "| Useless Self Cycles            |      Removed |              |     CPU-time |\n"
      "|                                |            1 |              |     0.00 sec |\n" + dbl +
      "| Local Optimization             |   Index mean | Reduced mean |     CPU-time |\n"
      "|                                |            - |            - |     0.00 sec |\n" + dbl +
      "| Priority propagation timing    |              |              |     0.00 sec |\n"
      "| Priority compression timing    |              |              |     0.00 sec |\n" + dbl +
      "| Logistics timing               |              |              |     0.00 sec |\n" + dbl +
      "| Statistics timing              |              |              |     0.00 sec |\n" + dbl + "\n";
  EXPECT_EQ(universal_solve_format_stats(s), expect);
  // Without top-level components there is nothing to divide by, so the mean size rows must vanish.
  // With two local runs the means are 9 / 2 = 4 and 5 / 2 = 2 in whole numbers.
  s.toplevel_sccs = 0;
  s.local_count = 2;
  s.index_sum = 9;
  s.reduced_index_sum = 5;
  const std::string t = universal_solve_format_stats(s);
  EXPECT_EQ(t.find("Mean Size"), std::string::npos);
  EXPECT_NE(t.find("|                                |            4 |            2 |     0.00 sec |\n"), std::string::npos);
}

TEST(UnivStatistics, CountersOnlyWithStatisticsButRecursionAlways) {
  paritygame g = make_game({{1, 0, {1}}, {2, 1, {0}}});
  universal_statistics off = universal_solve_init_statistics();
  // With statistics off, the recursion counters are still kept, while the solved, component and
  // timing counters stay at zero.
  universal_solve_run(defaults, off, brute, g);
  EXPECT_EQ(off.recursion_calls, 1);
  EXPECT_EQ(off.recursion_depth, 0);
  EXPECT_EQ(off.overall_solved, 0);
  EXPECT_EQ(off.toplevel_sccs, 0);
  EXPECT_EQ(Qortiming::run_count(off.overall_time), 0);
  universal_statistics on = universal_solve_init_statistics();
  universal_solve_run(universal_solve_def_options(true, 2), on, brute, g);
  EXPECT_EQ(on.overall_solved, 2);
  EXPECT_EQ(on.toplevel_sccs, 1);
  // The sum leaves open which stage settles the component; what matters is that both nodes are
  // credited once.
  EXPECT_EQ(on.single_parity_solved + on.single_player_solved + on.backend_solved, 2);
  EXPECT_GT(Qortiming::run_count(on.overall_time), 0);
}

// ---------------------------------------------------------------------------
// The pipeline's paths

TEST(UnivSolve, GameWithoutDefinedNodes) {
  Messages m;
  auto [sol, str] = universal_solve(defaults, never, pg_create(2));
  EXPECT_EQ(sol, (solution{-1, -1}));
  EXPECT_EQ(str, (strategy{-1, -1}));
  // With no defined node the run ends after the summary: neither the global nor the decomposition
  // phase reports anything. The index of an empty game is given as 1.
  EXPECT_EQ(m.text(),
            "\n"
            "[MAIN: T]  Starting Universal Solving Process\n"
            "[MAIN: T]  Considering game...\n"
            "[MAIN: T]    Nodes = 0\n"
            "[MAIN: T]    Edges = 0\n"
            "[MAIN: T]    Index = 1\n"
            "[MAIN: T]  Finishing Universal Solving Process\n");
}

// Malformed games are refused before anything is solved; undefined slots
// without edges into them are fine.
TEST(UnivSolve, MalformedGamesAreRefused) {
  // Builds a cycle between nodes 0 and 1 in a game of four slots; 2 and 3 stay undefined. The
  // arguments choose the fault: an owner other than 0 or 1, or an edge from node 1 into slot 3.
  auto game = [](player owner_of_1, bool edge_into_hole) {
    paritygame g = pg_create(4);
    pg_set_priority(g, 0, 2);
    pg_set_owner(g, 0, 0);
    pg_set_priority(g, 1, 1);
    pg_set_owner(g, 1, owner_of_1);
    pg_add_edge(g, 0, 1);
    pg_add_edge(g, 1, 0);
    if (edge_into_hole) pg_add_edge(g, 1, 3);  // slot 3 stays undefined
    return g;
  };
  // Turns the outcome into a string, so one comparison covers both whether the game is refused and
  // the exact message.
  auto error = [](const paritygame& g) {
    try {
      universal_solve(defaults, brute, g);
    } catch (const Qorexceptions::InvalidArgument& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(error(game(1, false)), "accepted");
  EXPECT_EQ(error(game(2, false)), "universal_solve: node 1 has owner 2");
  EXPECT_EQ(error(game(1, true)), "universal_solve: edge from node 1 to undefined node 3");
  // Several such edges: the one of the least source, then the least target.
  paritygame h = game(1, true);
  // The edges are added in an order unlike the reporting order: 1 -> 3 is there first, then 1 ->
  // 2, then 0 -> 3. The report must still name 0 -> 3, and once that is deleted, 1 -> 2 before 1
  // -> 3.
  pg_add_edge(h, 1, 2);
  pg_add_edge(h, 0, 3);
  EXPECT_EQ(error(h), "universal_solve: edge from node 0 to undefined node 3");
  pg_del_edge(h, 0, 3);
  EXPECT_EQ(error(h), "universal_solve: edge from node 1 to undefined node 2");
  const paritygame g = game(1, false);
  expect_correct(g, universal_solve(defaults, brute, g), "holes");
}

TEST(UnivSolve, SelfLoopOfTheOpponentsParityNeedsNoBackend) {
  Messages m;
  auto [sol, str] = universal_solve(defaults, never, make_game({{1, 0, {0}}}));
  // Player 0 has only the loop, and its highest priority 1 is odd, so player 1 wins. The strategy
  // stays -1 because the owner of the node loses.
  EXPECT_EQ(sol, solution{1});
  EXPECT_EQ(str, strategy{-1});
  // The loop is the only move, so it is not removed, and its parity is wrong for the owner, so it
  // is not useful either. The node is therefore settled in the decomposition phase, as a component
  // of size 1.
  EXPECT_EQ(m.text(),
            "\n"
            "[MAIN: T]  Starting Universal Solving Process\n"
            "[MAIN: T]  Considering game...\n"
            "[MAIN: T]    Nodes = 1\n"
            "[MAIN: T]    Edges = 1\n"
            "[MAIN: T]    Index = 1\n"
            "[GLOBAL: T]  Entering global preprocessing phase...\n"
            "[GLOBAL: T]  Removing useless self cycles... 0 transition(s) removed!\n"
            "[GLOBAL: T]  Created sinks: 0!\n"
            "[GLOBAL: T]  Searching for useful self cycles... 0 node(s) found!\n"
            "  [DECOMP: T]  Entering decomposition phase at recursion level 0\n"
            "  [DECOMP: T]  Considering game of size 1\n"
            "  [DECOMP: T]  Decomposed game into 1 SCCs, size of largest SCC is 1\n"
            "  [ATTRACTOR: T]  Building attractor... investigated 1, adding 0!\n"
            "  [DECOMP: T]  Leaving decomposition phase at recursion level 0\n"
            "[MAIN: T]  Finishing Universal Solving Process\n");
  // With the global phase off, nothing looks for useful loops beforehand. The loop on priority 2
  // must still be decided for its owner, with the loop as the chosen move, and without a back end.
  universal_options no_global = defaults;
  no_global.global_preprocessing = false;
  auto [s2, t2] = universal_solve(no_global, never, make_game({{2, 0, {0}}}));
  EXPECT_EQ(s2, solution{0});
  EXPECT_EQ(t2, strategy{0});
}

TEST(UnivSolve, UselessLoopsAndSinks) {
  // 0 is a sink of player 1: its owner loses and it gets no choice. 1
  // (player 0, odd) loses its loop and is left with the cycle through 2.
  paritygame g = make_game({{2, 1, {}}, {1, 0, {1, 2}}, {3, 1, {1}}});
  auto [sol, str] = universal_solve(defaults, never, g);
  // The cycle between 1 and 2 has 3 as its highest priority, so player 1 wins both. Only node 2
  // gets a choice, as node 1 belongs to the loser.
  EXPECT_EQ(sol, (solution{0, 1, 1}));
  EXPECT_EQ(str, (strategy{-1, -1, 1}));
  expect_correct(g, {sol, str}, "sinks");
}

TEST(UnivSolve, OneComponentReachesTheBackendOnceAfterIndexReduction) {
  // Both players choose; no loops; priorities 4, 6, 9, 11 merge to 0, 0, 1, 1.
  paritygame g = make_game({{4, 0, {1, 2}}, {9, 1, {0, 3}}, {6, 1, {3, 0}}, {11, 0, {0, 1}}});
  int calls = 0;
  const solver backend = [&calls](paritygame& c) {
    ++calls;
    // The back end sees the compacted component, not the caller's priorities. The answer is still
    // checked against the original game below.
    EXPECT_EQ(pg_get_priorities(c), (std::vector<priority>{0, 1}));
    return Bruteforce::solve(c);
  };
  Messages m;
  const solver_result r = universal_solve(defaults, backend, g);
  EXPECT_EQ(calls, 1);
  expect_correct(g, r, "one component");
  const std::string t = m.text();
  // The index is the span of the priorities: 11 - 4 + 1 = 8 before compaction and 1 - 0 + 1 = 2
  // after it. The back end's lines are indented one level further than those of the component.
  EXPECT_NE(t.find("  [DECOMP: T]  Entering SCC #0 of size 4\n"
                   "  [LOCAL: T]  Reducing index 8 down to... 2!\n"
                   "    [BACKEND: T]  Calling backend for this SCC...\n"
                   "    [BACKEND: T]  Backend returned and solved 4 out of 4\n"),
            std::string::npos)
      << t;
}

// Two lobes in one component: player 0 wins {0, 1} by 0 -> 1 -> 0, player 1
// wins {2, 3} by 2 -> 3 -> 2; each side can enter the other only by choice.
paritygame two_lobes() { return make_game({{2, 0, {1, 2}}, {0, 1, {0}}, {3, 1, {3, 0}}, {1, 0, {2}}}); }

TEST(UnivSolve, PartialBackendAnswerGoesOneLevelDeeper) {
  paritygame g = two_lobes();
  const solution truth = Bruteforce::solve(g).first;
  int calls = 0;
  const solver half = [&calls](paritygame& c) {
    solver_result r = Bruteforce::solve(c);
    // Only the first call is cut down; later calls answer in full, so the run can finish after
    // going one level deeper.
    if (calls++ == 0) {
      // Keep only node 0's answer.
      for (std::size_t i = 1; i < r.first.size(); ++i) r.first[i] = r.second[i] = -1;
    }
    return r;
  };
  Messages m;
  const solver_result r = universal_solve(defaults, half, g);
  EXPECT_EQ(r.first, truth);
  EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "");
  const std::string t = m.text();
  const std::size_t b4 = t.find("  [BACKEND: T]  SCC was not completely solved.\n");
  const std::size_t d1 = t.find("    [DECOMP: T]  Entering decomposition phase at recursion level 1\n");
  ASSERT_NE(b4, std::string::npos) << t;
  ASSERT_NE(d1, std::string::npos) << t;
  // The order matters: the solver first notes that the component is still open and only then
  // descends. The count of 1 out of 4 is what the back end itself decided.
  EXPECT_LT(b4, d1);
  EXPECT_NE(t.find("Backend returned and solved 1 out of 4\n"), std::string::npos);

  // An answer without a single winner gives the next level nothing smaller to work on, so it has
  // to end in an error and not in endless recursion.
  const solver nothing = [](paritygame& c) { return solver_result{sol_create(c), str_create(c)}; };
  try {
    universal_solve(defaults, nothing, g);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "universal_solve fatal error: backend solved nothing at all!");
  }
  // The fallback answers the components the first back end leaves open.
  EXPECT_EQ(universal_solve_fallback(defaults, nothing, brute)(g).first, truth);
}

TEST(UnivSolve, MalformedBackendAnswersAreRefused) {
  paritygame g = make_game({{4, 0, {1, 2}}, {9, 1, {0, 3}}, {6, 1, {3, 0}}, {11, 0, {0, 1}}});
  // The component has four nodes and no loops. One entry is too short, 2 is no player, 3 cannot be
  // a move of node 3 itself, and 99 lies outside the game. The solver must check these before it
  // uses the answer as an index or a winner.
  const std::vector<std::pair<std::string, solver>> cases = {
      {"short", [](paritygame&) { return solver_result{solution{0}, strategy{-1}}; }},
      {"winner", [](paritygame& c) { return solver_result{solution(c.size(), 2), str_create(c)}; }},
      {"choice", [](paritygame& c) { return solver_result{solution(c.size(), 0), strategy(c.size(), 3)}; }},
      {"range", [](paritygame& c) { return solver_result{solution(c.size(), 0), strategy(c.size(), 99)}; }},
  };
  for (const auto& [name, backend] : cases) {
    try {
      universal_solve(defaults, backend, g);
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      // Searching backwards from position 0 can match only at the start, so this tests the prefix;
      // the rest of the message may differ from case to case.
      EXPECT_EQ(std::string(e.what()).rfind("universal_solve fatal error: backend ", 0), 0u) << name << e.what();
    }
  }
  // This game needs a back end, as the calls above show, so the trivial solver has to throw and
  // may not return a partial answer.
  EXPECT_THROW(universal_solve_trivial(3, g), std::runtime_error);
  paritygame bad_owner = make_game({{1, 2, {0}}});
  EXPECT_THROW(universal_solve(defaults, brute, bad_owner), std::invalid_argument);
  paritygame dangling = make_game({{1, 0, {1}}, {1, 0, {}}});
  // Setting the priority to -1 makes the slot undefined while the edge from node 0 into it
  // remains.
  pg_set_priority(dangling, 1, -1);
  EXPECT_THROW(universal_solve(defaults, brute, dangling), std::invalid_argument);
  // Errors thrown from within nested phases must unwind the global depth counter too, or later
  // runs would start at the wrong level.
  EXPECT_EQ(Basics::current_depth(), 0);
}

TEST(UnivSolve, AttractedComponentIsSkipped) {
  // {0, 1} is processed after {2}, whose attractor solves both nodes.
  paritygame g = make_game({{2, 0, {1}}, {3, 1, {0, 2}}, {1, 0, {2}}});
  Messages m;
  const solver_result r = universal_solve(defaults, never, g);
  EXPECT_EQ(r.first, (solution{1, 1, 1}));
  // Node 2 can only loop on priority 1, so player 1 wins it. Node 1 belongs to player 1 and moves
  // there, and node 0 has no move but to node 1, so it is lost without a choice.
  EXPECT_EQ(r.second, (strategy{-1, 2, -1}));
  EXPECT_EQ(m.text().find("Entering SCC"), std::string::npos);
}

TEST(UnivSolve, WithoutDecompositionTheSpecialCasesAreSkipped) {
  // All priorities are even, so a check for a single parity would settle the game. With
  // decomposition off that check is not made, and the whole game goes to the back end in one call.
  paritygame g = make_game({{2, 0, {1}}, {4, 1, {0}}, {0, 0, {0, 1}}});
  universal_options o = defaults;
  o.decompose_into_sccs = false;
  int calls = 0;
  const solver_result r = universal_solve(o, [&calls](paritygame& c) { ++calls; return Bruteforce::solve(c); }, g);
  EXPECT_EQ(calls, 1);
  expect_correct(g, r, "no decomposition");
}

TEST(UnivSolve, AgreesWithBruteForceOnRandomGames) {
  Qormaths::RandomUtils::seed(61);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(draw_below(9));
    const paritygame g = Gamegen::random_game(n, 6, 0, 3);
    universal_options o = defaults;
    // Varies the phases independently: preprocessing is off in about a third of the rounds,
    // decomposition in about a quarter, and propagation in about half.
    o.global_preprocessing = draw_below(3) != 0;
    o.decompose_into_sccs = draw_below(4) != 0;
    o.priority_propagation = draw_below(2) == 0;
    // A back end that decides a random part of what it is given: both
    // winning regions, or only one of them (a dominion, as partial back
    // ends answer).
    const solver partial = [](paritygame& c) {
      solver_result r = Bruteforce::solve(c);
      const int keep = static_cast<int>(draw_below(3));
      // A draw of 2 keeps the full answer. So does a draw of a player who wins nothing here, since
      // erasing the other side would leave an empty answer, which the solver refuses.
      if (keep < 2 && std::count(r.first.begin(), r.first.end(), keep) > 0)
        for (std::size_t i = 0; i < r.first.size(); ++i)
          if (r.first[i] != keep) r.first[i] = r.second[i] = -1;
      return r;
    };
    expect_correct(g, universal_solve(o, partial, g), "seed 61 round " + std::to_string(round));
  }
}

// Every slot as it stands, undefined ones included.
std::string all_slots(const paritygame& g) {
  // Predecessors are written as well as successors, so an edge changed on one side only also shows
  // up in the comparison.
  std::string out;
  for (node v = 0; v < g.size(); ++v) {
    const node_slot& s = g[v];
    out += std::to_string(v) + ":" + std::to_string(s.priority) + "," + std::to_string(s.owner) + ",{";
    for (node w : s.successors) out += std::to_string(w) + " ";
    out += "},{";
    for (node u : s.predecessors) out += std::to_string(u) + " ";
    out += "}," + (s.description ? *s.description : std::string("-")) + ";";
  }
  return out;
}

// A run reads the caller's game in place until it must change it, and a run
// on a game handed over works on that game; both must answer, report and
// draw exactly as a run on a fresh copy. Undefined slots that keep edges into
// the game, an owner and a description are where a game differs from its
// copy; self loops are what makes the global phase change the game.
TEST(UnivSolve, InPlaceAndHandedOverRunsMatchARunOnACopy) {
  Qormaths::RandomUtils::seed(71);
  for (int round = 0; round < 400; ++round) {
    const std::string what = "seed 71 round " + std::to_string(round);
    const int n = 2 + static_cast<int>(draw_below(30));
    paritygame g = Gamegen::random_game(n, 5, 1, 3);
    if (round % 2 == 0)
      for (node v = 0; v < n; ++v) pg_del_edge(g, v, v);
    // Turns about one slot in five into an undefined one that still carries an owner, a
    // description and up to two outgoing edges. The guard skips the slot itself and targets that
    // are undefined at that point.
    for (node u = 0; u < n; ++u) {
      if (draw_below(5) != 0) continue;
      pg_remove_nodes(g, nodeset{u});
      pg_set_owner(g, u, static_cast<player>(draw_below(2)));
      pg_set_desc(g, u, "junk");
      for (int k = 0; k < 2; ++k) {
        const node v = static_cast<node>(draw_below(n));
        if (v != u && g[v].priority >= 0) pg_add_edge(g, u, v);
      }
    }
    universal_options o = universal_solve_def_options(true, 2);
    o.global_preprocessing = round % 3 != 0;
    const solver partial = [](paritygame& c) {
      solver_result r = Bruteforce::solve(c);
      for (std::size_t i = 0; i < r.first.size(); ++i)
        if (draw_below(3) == 0) r.first[i] = r.second[i] = -1;
      // If chance has dropped every answer, the full solution is returned instead, because a back
      // end that decides nothing ends the run with an error.
      if (std::count(r.first.begin(), r.first.end(), -1) == static_cast<long>(r.first.size())) return Bruteforce::solve(c);
      return r;
    };
    const std::string before = all_slots(g);
    auto observe = [&](auto&& run) {
      Messages m;
      // The back end draws random numbers, so every run must start from the same seed; otherwise
      // the runs would get different partial answers and could not be compared.
      Qormaths::RandomUtils::seed(1000 + round);
      universal_statistics st = universal_solve_init_statistics();
      const solver_result r = run(st);
      const std::string text = std::regex_replace(m.text(), std::regex(R"(\d+\.\d\d sec)"), "T");
      // The last draw acts as a fingerprint of the generator: a run that drew more or fewer
      // numbers than the others would almost surely get another value here.
      return std::make_tuple(r, text, draw_below(1000000));
    };
    const auto on_copy = observe([&](universal_statistics& st) { return universal_solve_run(o, st, partial, pg_copy(g)); });
    const auto in_place = observe([&](universal_statistics& st) { return universal_solve_run(o, st, partial, g); });
    // The game was passed as an lvalue, so whatever the solver had to change must have been
    // changed elsewhere; even the undefined slots have to be as before.
    ASSERT_EQ(all_slots(g), before) << what;
    // A plain copy keeps the undefined slots with their leftovers, as the handed-over run is meant
    // to meet them. After the move dup is not read again.
    paritygame dup = g;
    const auto handed = observe([&](universal_statistics& st) { return universal_solve_run(o, st, partial, std::move(dup)); });
    // The three runs are compared with one another, not with brute force: this test is about equal
    // behaviour, and it covers the answer, the log text and the random draws.
    ASSERT_EQ(std::get<0>(in_place), std::get<0>(on_copy)) << what << " " << before;
    ASSERT_EQ(std::get<1>(in_place), std::get<1>(on_copy)) << what;
    ASSERT_EQ(std::get<2>(in_place), std::get<2>(on_copy)) << what;
    ASSERT_EQ(std::get<0>(handed), std::get<0>(on_copy)) << what << " " << before;
    ASSERT_EQ(std::get<1>(handed), std::get<1>(on_copy)) << what;
    ASSERT_EQ(std::get<2>(handed), std::get<2>(on_copy)) << what;
  }
}

TEST(UnivSolve, PlayerSolverAndWinningNodesOfAStrategy) {
  Qormaths::RandomUtils::seed(67);
  // Keeps only the answers for the player asked about, so the full solution has to be put together
  // from a run for each player.
  const player_solver one_side = [](paritygame& c, player p) {
    solver_result r = Bruteforce::solve(c);
    for (std::size_t i = 0; i < r.first.size(); ++i)
      if (r.first[i] != p) r.first[i] = r.second[i] = -1;
    return r;
  };
  for (int round = 0; round < 200; ++round) {
    const int n = 1 + static_cast<int>(draw_below(8));
    const paritygame g = Gamegen::random_game(n, 5, 1, 3);
    const player p = static_cast<player>(draw_below(2));
    const strategy s = Gamegen::random_strategy(g, p);
    const std::vector<bool> ref = Bruteforce::wins_with_strategy(g, s, p);
    std::vector<node> expect;
    // Runs downwards because the result is compared as a list, and compute_winning_nodes returns
    // the highest node first.
    for (node v = n - 1; v >= 0; --v)
      if (ref[v]) expect.push_back(v);
    ASSERT_EQ(compute_winning_nodes(3, g, s, p), expect) << "seed 67 round " << round << " " << format_game(g);
    // A component the asked player loses completely makes the back end
    // decide nothing there; otherwise the two runs give the solution.
    const solution truth = Bruteforce::solve(g).first;
    try {
      EXPECT_EQ(universal_solve_by_player_solver(defaults, one_side, g).first, truth) << "round " << round;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "universal_solve fatal error: backend solved nothing at all!");
    }
  }
  const solver_result r = universal_solve_by_player_solver(defaults, one_side, two_lobes());
  // Each player wins one lobe, so neither run comes back empty and no error can hide the result.
  // Nodes 0 and 2 belong to their winners and stay in their lobes; 1 and 3 belong to losers and
  // get -1.
  EXPECT_EQ(r.first, (solution{0, 0, 1, 1}));
  EXPECT_EQ(r.second, (strategy{1, -1, 3, -1}));
}

// ---------------------------------------------------------------------------
// Depth

TEST(UnivSolve, ChainOfAMillionComponents) {
  const int n = 1000000;
  paritygame g = pg_create(n);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, v, 2 + v % 2);
    pg_set_owner(g, v, v % 3 == 0 ? 1 : 0);
    pg_add_edge(g, v, v + 1 < n ? v + 1 : v);
  }
  // The last node loops on priority 3 as player 0: a loop of its only move.
  pg_set_priority(g, n - 1, 3);
  // The loop above gave this node to player 1, since 999999 is divisible by 3. As player 0's it is
  // lost, and player 1 then wins the whole chain by attraction.
  pg_set_owner(g, n - 1, 0);
  universal_statistics st = universal_solve_init_statistics();
  universal_options o = universal_solve_def_options(true, 2);
  solver_result r;
  // One stack frame per component would not fit a million times into 512 KiB, so neither the
  // decomposition nor the attractor may recurse along the chain.
  Solvercheck::on_small_stack(512 * 1024, [&] { r = universal_solve_run(o, st, never, g); });
  EXPECT_EQ(st.toplevel_sccs, n);
  EXPECT_EQ(std::count(r.first.begin(), r.first.end(), 1), n);
  EXPECT_EQ(r.second[999996], 999997);  // player 1's nodes move along the chain
  EXPECT_EQ(r.second[1], -1);
}

TEST(UnivSolve, BackendDecidingOneNodePerCall) {
  // A path of player 1's nodes with moves both ways: every call decides the
  // least node for player 0, which attracts nothing, and the rest stays one
  // component, one level deeper each time.
  const auto two_way_ring = [](int size) {
    paritygame ring = pg_create(size);
    for (node v = 0; v < size; ++v) {
      pg_set_priority(ring, v, v % 2);
      pg_set_owner(ring, v, 1);
      if (v > 0) pg_add_edge(ring, v, v - 1);
      if (v + 1 < size) pg_add_edge(ring, v, v + 1);
    }
    // Closes the path into a ring. Once the first node is decided, what remains is a path, which
    // stays connected when its end nodes are taken away one by one.
    pg_add_edge(ring, 0, size - 1);
    pg_add_edge(ring, size - 1, 0);
    return ring;
  };
  const int n = 1500;
  paritygame g = two_way_ring(n);
  int calls = 0;
  const solver one = [&calls](paritygame& c) {
    ++calls;
    solution s = sol_create(c);
    // The strategy stays empty because player 1 owns the node and is declared the loser. The
    // totals below are measured against this back end's own answers, not against brute force.
    s[0] = 0;
    return solver_result{s, str_create(c)};
  };
  universal_options o = defaults;
  // Player 1 owns all nodes, so the special case for a single player would settle the component at
  // once and no depth would build up.
  o.special_scc_games = false;
  universal_statistics st = universal_solve_init_statistics();
  solver_result r;
  Solvercheck::on_small_stack(512 * 1024, [&] { r = universal_solve_run(o, st, one, g); });
  EXPECT_EQ(std::count(r.first.begin(), r.first.end(), 0), n);
  // The bounds leave a small margin because the end of the path needs no call of its own: a node
  // whose moves all lead to decided nodes is attracted. For 1500 nodes this means at least 1498
  // calls and a depth of at least 1497.
  EXPECT_GE(calls, n - 2);
  EXPECT_GE(st.recursion_depth, n - 3);
  EXPECT_EQ(Basics::current_depth(), 0);
  // What each deeper level kept in proportion to its game would add up to
  // the square of the game; here the levels nest 3000 deep in 64 MiB.
  const int status = Solvercheck::in_child_with_address_limit(std::size_t{64} << 20, [&] {
    const int m = 3000;
    paritygame h = two_way_ring(m);
    universal_statistics deep = universal_solve_init_statistics();
    const solver_result answer = universal_solve_run(o, deep, one, h);
    return std::count(answer.first.begin(), answer.first.end(), 0) == m && deep.recursion_depth >= m - 3;
  });
  EXPECT_EQ(status, 0) << "2: wrong answer, 3: failure (out of memory), 4: no limit";
}

} // namespace

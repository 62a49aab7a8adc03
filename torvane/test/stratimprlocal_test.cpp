/*
 * Tests a local strategy improvement solver layer by layer. The lowest keeps for each player the
 * explored part of the game, the nodes queued for expansion, and sets of added, removed and border
 * nodes that are emptied on reading. Above it, valuations collect the nodes of a play and count
 * their priorities, and the main loop improves, expands or declares a stable player's graph lost.
 * It runs on an alternating form of the game, so its traces use other node numbers than the game.
 * Expansion order is random; tests that need a fixed course set the seed and go through
 * seeded_partial.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/src/solvers/stratimprlocal.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Stratimprlocal;
using Gamegen::make_game;
using Solvercheck::failure_text;
using Solvercheck::Messages;

namespace {

using answer = std::pair<player, std::optional<node>>;

// The local solver state of a game; the game must outlive it.
LocalSolver::state state_of(const paritygame& g, node start = 0) {
  return LocalSolver::init_state(induce_partialparitygame(g, start), LocalStratImpr::init_node);
}

// The default loop on the alternating game without re-seeding the
// generator, so that a seeded test sees the same expansion order each run.
partial_solution seeded_partial(const partial_paritygame& pg) {
  const partial_solution a = LocalStratImprMain::custom_solve(
      Transformations::partialpg_alternating_transformation(pg), LocalStratImprMain::default_switch_players,
      LocalStratImprMain::default_expansion_policy, LocalStratImprMain::default_improvement_policy);
  // The answers use the numbering of the alternating game, so the returned function maps them back
  // to the game's nodes. It captures the answer by value and can be kept after this call ends.
  return [a](node v) { return Transformations::partialpg_alternating_revertive_restriction(a, v); };
}

// A valuation built along a path of nodes of the state (the last node is the
// end of the play).
valuation path(LocalStratImpr::local_strategy_state& s, const std::vector<node>& nodes) {
  valuation v = empty_valuation();
  // A node's valuation extends that of its successor, so the walk goes from the end of the play to
  // its start: {1, 0} first adds node 0 to the empty valuation, then node 1.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) v = LocalStratImpr::compute_valuation(s, 0, *it, v);
  return v;
}

// ---------------------------------------------------------------------------
// The explored part of the game

TEST(StratimprlocalLocalSolver, OwnersQueueSuccessorsAndOpponentsExpandThem) {
  // 0 (player 0) -> 1, 2;  1 (player 1) -> 3;  2 -> 0;  3 (player 0) -> 3.
  const paritygame g = make_game({{0, 0, {1, 2}}, {1, 1, {3}}, {2, 0, {0}}, {3, 0, {3}}});
  LocalSolver::state s = state_of(g);
  EXPECT_EQ(LocalSolver::get_expansion_set(s, 0), (nset{0}));
  EXPECT_EQ(LocalSolver::get_expansion_set(s, 1), (nset{0}));
  // Player 0 owns node 0, so the successors 1 and 2 are queued and stay open edges; neither is
  // explored yet.
  LocalSolver::expand(s, 0, {0});
  EXPECT_EQ(LocalSolver::get_expansion_set(s, 0), (nset{1, 2}));
  EXPECT_EQ(std::get<LocalSolver::default_node>(LocalSolver::get_node_content_(s, 0)).open_edges, (nset{1, 2}));
  EXPECT_TRUE(LocalSolver::get_edges(s, 0, 0).empty());
  // Player 0 expanding player 1's node 1 expands its successor 3 in the same call.
  LocalSolver::expand(s, 0, {1});
  // Node 2 is still waiting. Node 3's loop leads to a node already explored, so it queues nothing.
  EXPECT_EQ(LocalSolver::get_expansion_set(s, 0), (nset{2}));
  EXPECT_EQ(LocalSolver::get_edges(s, 0, 0), (nset{1}));
  EXPECT_EQ(LocalSolver::get_edges(s, 0, 1), (nset{3}));
  EXPECT_EQ(LocalSolver::get_edges(s, 0, 3), (nset{3}));
  EXPECT_EQ(LocalSolver::get_back_edges(s, 0, 3), (nset{1, 3}));
  // The explored graph is kept for each player apart, and player 1 has explored nothing yet.
  EXPECT_TRUE(LocalSolver::get_back_edges(s, 1, 3).empty());
  EXPECT_EQ(LocalSolver::get_expansion_set(s, 1), (nset{0}));
  EXPECT_EQ(LocalSolver::pop_added_nodes(s, 0), (nset{0, 1, 3}));
  // Node 0 was explored by an earlier call and has now gained the edge to 1, which puts it on the
  // border; 1 and 3 came in together in one call.
  EXPECT_EQ(LocalSolver::pop_border_nodes(s, 0), (nset{0}));
  // Popping hands a set over once and empties it.
  EXPECT_TRUE(LocalSolver::pop_added_nodes(s, 0).empty());
  EXPECT_TRUE(LocalSolver::pop_removed_nodes(s, 0).empty());
  std::vector<node> visited;
  LocalSolver::iterate_nodes(s, 0, [&](node v) { visited.push_back(v); });
  EXPECT_EQ(visited, (std::vector<node>{0, 1, 3}));

  // Node 3 was explored along with 1, and expanding a node twice is an error.
  EXPECT_EQ(failure_text([&] { LocalSolver::expand(s, 0, {3}); }), "already expanded");
  // Node 7 was never touched: reading it throws, but asking whether it is solved is allowed and
  // answers no.
  EXPECT_THROW(LocalSolver::get_node_(s, 7), Qorexceptions::NotFound);
  EXPECT_FALSE(LocalSolver::is_solved(s, 7));
  EXPECT_THROW(LocalSolver::get_solved(s, 0), Qorexceptions::NotFound);
}

TEST(StratimprlocalLocalSolver, TouchAsksPlayerOneFirst) {
  const paritygame g = make_game({{2, 1, {0}}});
  std::vector<std::string> calls;
  // init_state touches the start node, and touching asks the callback for one node_data per
  // player. The strategies v + 10 * p, here 0 and 10, show whose data landed where.
  LocalSolver::state s = LocalSolver::init_state(induce_partialparitygame(g, 0), [&](player p, node v) {
    calls.push_back(std::to_string(p) + "@" + std::to_string(v));
    return node_data{v + 10 * p, empty_valuation()};
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"1@0", "0@0"}));
  EXPECT_EQ(LocalSolver::get_data(s, 0, 0).strategy, 0);
  EXPECT_EQ(LocalSolver::get_data(s, 1, 0).strategy, 10);
  const LocalSolver::node_info& i = LocalSolver::get_node_info(s, 0);
  EXPECT_EQ(i.prio, 2);
  EXPECT_EQ(i.owner, 1);
}

TEST(StratimprlocalLocalSolver, NodesDecidedBySolvedSuccessors) {
  // Nodes 1 and 2 are solved for player 0 first; node 0 then sees them when
  // it is expanded.
  struct Case {
    player owner0;
    player winner1, winner2;
    bool unsolved_successor;
    LocalSolver::solved_node expected;  // winner -1: not decided
  } cases[] = {
      {0, 0, 0, true, {0, 2}},      // the owner wins by the last successor it wins
      {0, 0, 1, true, {0, 1}},
      {1, 0, 0, false, {0, -1}},    // every successor is won by the other player
      {1, 0, 0, true, {-1, -1}},    // an unsolved successor keeps it open
      {0, 1, 1, false, {1, -1}},
  };
  for (const Case& c : cases) {
    // Nodes 1 to 3 are plain loops, so declaring them won affects no node but 0.
    std::vector<std::tuple<priority, player, std::vector<node>>> nodes = {
        {0, c.owner0, c.unsolved_successor ? std::vector<node>{1, 2, 3} : std::vector<node>{1, 2}},
        {0, 1, {1}},
        {0, 1, {2}},
        {0, 0, {3}}};
    const paritygame g = make_game(nodes);
    LocalSolver::state s = state_of(g);
    // Makes nodes 1 and 2 known without exploring them from node 0, so they can be declared won
    // before node 0 is expanded.
    LocalSolver::touch_(s, 1);
    LocalSolver::touch_(s, 2);
    // The map gives each won node the winner's choice; -1 means none.
    LocalSolver::winning(s, c.winner1, {{1, -1}});
    LocalSolver::winning(s, c.winner2, {{2, -1}});
    // The expanding player does not own node 0 in the first rows, so node 3
    // (if present) is expanded in the same call.
    LocalSolver::expand(s, 1, {0});
    const std::string what = "owner " + std::to_string(c.owner0) + " winners " + std::to_string(c.winner1) +
                             std::to_string(c.winner2) + " open " + std::to_string(c.unsolved_successor);
    if (c.expected.winner == -1) {
      EXPECT_FALSE(LocalSolver::is_solved(s, 0)) << what;
      continue;
    }
    // An owner needs one successor it wins and takes that as its choice: winners 0 and 1 give
    // player 0 the move to 1. If the other player wins all successors, node 0 goes to that player
    // with -1, since the winner does not move there.
    const LocalSolver::solved_node got = LocalSolver::get_solved(s, 0);
    EXPECT_EQ(got.winner, c.expected.winner) << what;
    EXPECT_EQ(got.strategy, c.expected.strategy) << what;
    // Solved before its addition was handed on: neither added nor removed.
    EXPECT_FALSE(LocalSolver::pop_added_nodes(s, 1).count(0)) << what;
    EXPECT_FALSE(LocalSolver::pop_removed_nodes(s, 1).count(0)) << what;
    EXPECT_FALSE(LocalSolver::get_expansion_set(s, 1).count(0)) << what;
    // get_def_node_ fails on a solved node, so is_solved has to be asked before it is used.
    EXPECT_EQ(failure_text([&] { LocalSolver::get_def_node_(s, 0); }), "not default node") << what;
  }
}

TEST(StratimprlocalLocalSolver, AttractorSparesTheNodesAboutToBeWonByTheOther) {
  // 0 (player 0) -> 1;  1 (player 0) -> 0, 2;  2 (player 1) -> 2.
  const paritygame g = make_game({{0, 0, {1}}, {0, 0, {0, 2}}, {1, 1, {2}}});
  // The same win is declared on two fresh states, so the outcomes differ only through m2.
  for (const bool spare : {false, true}) {
    LocalSolver::state s = state_of(g);
    // Player 0 owns 0 and 1, so the expansion stops at each of them and the next node needs its
    // own call.
    LocalSolver::expand(s, 0, {0});
    LocalSolver::expand(s, 0, {1});
    LocalSolver::expand(s, 0, {2});
    // Clears what the expansions left behind, so that the sets read below show the changes made by
    // winning_p.
    LocalSolver::pop_border_nodes(s, 0);
    LocalSolver::pop_added_nodes(s, 0);
    std::map<node, node> m2;
    // m2 names node 1 as about to be won by the other player, so the attractor has to stop there.
    // Node 0 reaches 2 only through 1 and stays open with it.
    if (spare) m2[1] = -1;
    LocalSolver::winning_p(s, 0, {{2, -1}}, m2);
    EXPECT_EQ(LocalSolver::get_solved(s, 2).winner, 0);
    if (spare) {
      EXPECT_FALSE(LocalSolver::is_solved(s, 1));
      EXPECT_FALSE(LocalSolver::is_solved(s, 0));
      // Node 1 is spared but loses its edge to the solved node 2, and the lost edge puts it on the
      // border.
      EXPECT_EQ(LocalSolver::get_edges(s, 0, 1), (nset{0}));
      EXPECT_EQ(LocalSolver::pop_border_nodes(s, 0), (nset{1}));
    } else {
      // Player 0 owns node 1 and can move to 2, so 1 is attracted, and then 0 through 1. The
      // additions of all three had been handed on before, so all three are reported as removed.
      EXPECT_EQ(LocalSolver::get_solved(s, 1).strategy, 2);
      EXPECT_EQ(LocalSolver::get_solved(s, 0).strategy, 1);
      EXPECT_EQ(LocalSolver::pop_removed_nodes(s, 0), (nset{0, 1, 2}));
    }
  }
}

TEST(StratimprlocalLocalSolver, MessagesAndStateText) {
  // 0 (player 0) -> 1;  1 (player 0) -> 0, 2;  2 (player 1) -> 2.
  const paritygame g = make_game({{0, 0, {1}}, {0, 0, {0, 2}}, {1, 1, {2}}});
  LocalSolver::state s = state_of(g);
  const auto fmt = [](const node_data&) { return std::string("d"); };
  {
    Messages m(3);
    // An empty win prints nothing. The inner scope ends this capture before the next one starts.
    LocalSolver::winning(s, 0, {});
    EXPECT_EQ(m.text(), "");
  }
  Messages m(3);
  // Player 0 owns node 0, so its expansion stops there. For player 1 the nodes 0 and 1 are the
  // opponent's, so the next call runs through to node 2.
  LocalSolver::expand(s, 0, {0});
  LocalSolver::expand(s, 1, {0});
  // Node 1 keeps its edge to 0 for player 1, so it only loses the one into 2.
  LocalSolver::winning(s, 1, {{2, -1}});
  EXPECT_EQ(m.text(),
            "[LOCALSOLVER: T]  Expand {0} for player 0\n"
            "[LOCALSOLVER: T]  Subexpand 0 for player 0\n"
            "[LOCALSOLVER: T]  Expand {0} for player 1\n"
            "[LOCALSOLVER: T]  Subexpand 0 for player 1\n"
            "[LOCALSOLVER: T]  Subexpand 1 for player 1\n"
            "[LOCALSOLVER: T]  Subexpand 2 for player 1\n"
            "[LOCALSOLVER: T]  Winning {2} for player 1\n"
            "[LOCALSOLVER: T]  Check predecessors of 2...\n"
            "[LOCALSOLVER: T]  Attractor finished. Converting to winning nodes.\n");
  // Node 2 is in neither graph and missing from player 1's added set, as it was solved before that
  // set was read. Node 1 lost its edge to 2 and so stands on player 1's border.
  EXPECT_EQ(LocalSolver::format_state(s, fmt),
            "Expansion   0 : {1}\n"
            "Expansion   1 : {}\n"
            "Added       0 : {0}\n"
            "Added       1 : {0, 1}\n"
            "Removed     0 : {}\n"
            "Removed     1 : {}\n"
            "Border      0 : {}\n"
            "Border      1 : {1}\n"
            "Winning     0 : []\n"
            "Winning     1 : [2]\n"
            "Graph       0 : [0 with d]\n"
            "Graph       1 : [1 with d, 0 with d]\n");
  // Winning node 0 for player 1 pulls in node 1, whose last edge led there.
  LocalSolver::winning(s, 1, {{0, -1}});
  // Node 1 could move to 0 or 2. With both won by player 1 its owner has nothing left, so it
  // follows into the attractor.
  EXPECT_NE(m.text().find("[LOCALSOLVER: T]  Check predecessors of 0...\n"
                          "[LOCALSOLVER: T]  Node 1 owned by player 0 lies in the attractor.\n"
                          "[LOCALSOLVER: T]  Check predecessors of 1...\n"),
            std::string::npos)
      << m.text();
  // Player 1 wins the node but does not own it, so there is no choice to record.
  EXPECT_EQ(LocalSolver::get_solved(s, 1).strategy, -1);
  EXPECT_EQ(LocalSolver::format_state(s, fmt),
            "Expansion   0 : {}\nExpansion   1 : {}\nAdded       0 : {}\nAdded       1 : {}\n"
            "Removed     0 : {}\nRemoved     1 : {}\nBorder      0 : {}\nBorder      1 : {}\n"
            "Winning     0 : []\nWinning     1 : [2, 1, 0]\nGraph       0 : []\nGraph       1 : []\n");
}

// ---------------------------------------------------------------------------
// Valuations

TEST(StratimprlocalValuation, PlaysAndCycles) {
  const paritygame g = make_game({{3, 0, {1}}, {2, 1, {2}}, {2, 0, {0}}});
  LocalStratImpr::state_ptr s = LocalStratImpr::init_state(induce_partialparitygame(g, 0));
  // init_state has touched the start node 0 only; the others must be known to the state before a
  // valuation can use their priorities.
  for (node v : {1, 2}) LocalSolver::touch_(s->solver, v);
  const valuation end = LocalStratImpr::compute_valuation(*s, 0, 2, empty_valuation());
  EXPECT_EQ(LocalStratImpr::format_valuation(end), "{2}");
  EXPECT_EQ(end.counts.bindings(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 1}}));
  // Nodes 1 and 2 both have priority 2, so the count for 2 rises to 2 while the node set tells
  // them apart.
  const valuation two = LocalStratImpr::compute_valuation(*s, 0, 1, end);
  EXPECT_EQ(LocalStratImpr::format_valuation(two), "{1, 2}");
  EXPECT_EQ(two.counts.bindings(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 2}}));
  // Node 2 is already in the valuation, so putting it in front closes a cycle through 1 and 2. Its
  // highest priority is even, the best outcome for player 0.
  EXPECT_TRUE(LocalStratImpr::compute_valuation(*s, 0, 2, two).top);
  // TOP stays TOP whatever comes in front of it, here a node of the odd priority 3.
  EXPECT_TRUE(LocalStratImpr::compute_valuation(*s, 0, 0, top_valuation()).top);
  EXPECT_EQ(LocalStratImpr::format_valuation(top_valuation()), "TOP");
  // -1, the missing choice, has the empty valuation.
  EXPECT_EQ(LocalStratImpr::format_valuation(LocalStratImpr::get_valuation(*s, 1, -1)), "{}");
}

TEST(StratimprlocalValuation, ComparisonByTheHighestDifferingPriority) {
  // Priorities: node 0: 3, 1: 2, 2: 2, 3: 1, 4: 4, 5: 3.
  const paritygame g = make_game({{3, 0, {0}}, {2, 0, {0}}, {2, 0, {0}}, {1, 0, {0}}, {4, 0, {0}}, {3, 0, {0}}});
  LocalStratImpr::state_ptr s = LocalStratImpr::init_state(induce_partialparitygame(g, 0));
  for (node v = 1; v < 6; ++v) LocalSolver::touch_(s->solver, v);
  struct Case {
    std::vector<node> a, b;
    player p;
    int expected;
  } cases[] = {
      {{1}, {}, 0, 1},          // an even priority more is better for player 0
      {{1}, {}, 1, -1},
      {{0}, {}, 0, -1},         // an odd one worse
      {{1, 2}, {1}, 0, 1},      // two nodes of priority 2 beat one
      {{0, 1}, {0}, 0, 1},
      {{0, 3}, {5, 1}, 0, -1},  // priority 3 equal in count; 2 decides
      {{0, 3}, {5, 1}, 1, 1},
      {{4, 0}, {0, 1, 2}, 0, 1},
      {{1}, {2}, 0, 0},         // equal counts of different nodes
  };
  // Traced for {0, 3} against {5, 1}: both count one node of priority 3, so priority 2 decides.
  // Only the second play has such a node, which makes the first worse for player 0 (-1) and better
  // for player 1 (1).
  for (const Case& c : cases) {
    const valuation a = path(*s, c.a), b = path(*s, c.b);
    EXPECT_EQ(LocalStratImpr::compare_valuation(*s, c.p, a, b), c.expected) << c.a.size() << " " << c.b.size();
    EXPECT_EQ(LocalStratImpr::compare_valuation(*s, c.p, b, a), -c.expected);
  }
  const valuation x = path(*s, {1});
  EXPECT_EQ(LocalStratImpr::compare_valuation(*s, 0, top_valuation(), top_valuation()), 0);
  // TOP also wins for player 1: it is the best value for the player who compares, not a win for
  // player 0.
  EXPECT_EQ(LocalStratImpr::compare_valuation(*s, 1, top_valuation(), x), 1);
  EXPECT_EQ(LocalStratImpr::compare_valuation(*s, 1, x, top_valuation()), -1);
  EXPECT_TRUE(LocalStratImpr::equal_valuation_(path(*s, {1, 0}), path(*s, {1, 0})));
  // Equality is stricter than a comparison of 0: nodes 1 and 2 share priority 2 and compare as 0
  // above, but the node sets differ.
  EXPECT_FALSE(LocalStratImpr::equal_valuation_(path(*s, {1}), path(*s, {2})));
  EXPECT_FALSE(LocalStratImpr::equal_valuation_(top_valuation(), x));
}

// ---------------------------------------------------------------------------
// The loop

// One node with a loop, in each of its four forms. Player 0 keeping no
// strategy must not read a cycle of even priority as bad, and the stable
// player's opponent needs its choice at its own node.
TEST(Stratimprlocal, OneNodeWithALoop) {
  struct Case {
    priority prio;
    player owner;
    answer expected;
  } cases[] = {
      {0, 0, {0, 0}}, {2, 0, {0, 0}}, {1, 1, {1, 0}}, {0, 1, {0, std::nullopt}}, {1, 0, {1, std::nullopt}},
  };
  for (const Case& c : cases) {
    const paritygame g = make_game({{c.prio, c.owner, {0}}});
    EXPECT_EQ(partially_solve(induce_partialparitygame(g, 0))(0), c.expected) << c.prio << " " << c.owner;
    paritygame h = g;
    const solver_result r = solve_p(h);
    EXPECT_EQ(r.first, solution{c.expected.first});
  }
}

// Player 0 holds node 0's loop of the odd 1 off and must keep away from it.
TEST(Stratimprlocal, OpponentTrapInsideAWonRegion) {
  const paritygame g = make_game({{1, 1, {1, 2}}, {0, 0, {0}}, {2, 0, {3}}, {0, 1, {2}}});
  // Player 1 wins by the cycle of 0 and 1, whose highest priority is 1, while the move to 2 ends
  // in the even cycle of 2 and 3. Twenty seeds vary the order of expansion, on which the answer
  // must not depend.
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    Qormaths::RandomUtils::seed(seed);
    const partial_solution a = seeded_partial(induce_partialparitygame(g, 0));
    EXPECT_EQ(a(0), (answer{1, 1})) << "seed " << seed;
  }
}

TEST(Stratimprlocal, DeadEndsAndUnexploredNodes) {
  // 0 (player 0) -> 1, 2;  1 (player 1) has no successor;  2 -> 2 odd;
  // 3 is unreachable.
  const paritygame g = make_game({{0, 0, {1, 2}}, {0, 1, {}}, {1, 0, {2}}, {1, 1, {3}}});
  Qormaths::RandomUtils::seed(7);
  const partial_solution a = seeded_partial(induce_partialparitygame(g, 0));
  // Moving to node 1 wins, since player 1 is stuck there; the loop at 2 is odd and would lose.
  EXPECT_EQ(a(0), (answer{0, 1}));
  EXPECT_EQ(a(1), (answer{0, std::nullopt}));
  EXPECT_EQ(a(3), (answer{0, std::nullopt}));  // never explored; the real winner is 1
  // An index past the end of the game gets the same default as an unexplored node.
  EXPECT_EQ(a(99), (answer{0, std::nullopt}));
}

TEST(Stratimprlocal, TraceOfOneOddLoop) {
  // In the alternating game node 0 belongs to player 1, and node 1, on the way back to it, to
  // player 0. Player 0's expansion therefore explores both in one call, as 0 is not its own.
  const paritygame g = make_game({{1, 1, {0}}});
  Messages m(3);
  const partial_solution a = partially_solve(induce_partialparitygame(g, 0));
  EXPECT_EQ(a(0), (answer{1, 0}));
  // Puts the main loop's prefix before each row of a state, in the printed order; end - at + 1
  // keeps the line break.
  auto state_text = [](const std::string& rows) {
    std::string t;
    for (const char* line : {"Expansion   0 : ", "Expansion   1 : ", "Added       0 : ", "Added       1 : ",
                             "Removed     0 : ", "Removed     1 : ", "Border      0 : ", "Border      1 : ",
                             "Winning     0 : ", "Winning     1 : ", "Graph       0 : ", "Graph       1 : ",
                             "Improveable 0 : ", "Improveable 1 : ", "Evaluatable 0 : ", "Evaluatable 1 : "}) {
      const std::size_t at = rows.find(line);
      const std::size_t end = rows.find('\n', at);
      t += "[LOCALSTRATIMPRMAIN: T]  " + rows.substr(at, end - at + 1);
    }
    return t;
  };
  const std::string empty_rows =
      "Expansion   0 : {}\nExpansion   1 : {}\nAdded       0 : {}\nAdded       1 : {}\nRemoved     0 : {}\n"
      "Removed     1 : {}\nBorder      0 : {}\nBorder      1 : {}\nWinning     0 : []\nWinning     1 : []\n"
      "Graph       0 : []\nGraph       1 : []\nImproveable 0 : {}\nImproveable 1 : {}\nEvaluatable 0 : {}\n"
      "Evaluatable 1 : {}\n";
  // Works on a copy and replaces the text from the label to the line's end, so an expected state
  // names only the rows that differ from the empty one.
  auto with = [&](std::string rows, const std::string& line, const std::string& value) {
    const std::size_t at = rows.find(line) + line.size();
    rows.replace(at, rows.find('\n', at) - at, value);
    return rows;
  };
  // Both players start with node 0 queued and nothing explored.
  const std::string first = with(with(empty_rows, "Expansion   0 : ", "{0}"), "Expansion   1 : ", "{0}");
  // Player 0 has no choice at its node 1, so the valuation there is {1}; node 0 follows 1 and gets
  // {0, 1}. Node 0 was checked first, while 1 was still empty, and so had to be checked again.
  const std::string second =
      with(with(empty_rows, "Expansion   1 : ", "{0}"), "Graph       0 : ", "[1 with (-1, {1}), 0 with (1, {0, 1})]");
  // Both nodes go to player 1, and node 0, the one it owns, prints a choice. They are reported as
  // removed to player 0 alone, since player 1 had explored neither.
  const std::string last = with(with(empty_rows, "Removed     0 : ", "{0, 1}"), "Winning     1 : ", "[1, 0->1]");
  EXPECT_EQ(m.text(),
            "[LOCALSTRATIMPRMAIN: T]  Iteration 1 with current player 0\n" + state_text(first) +
                "[LOCALSTRATIMPRMAIN: T]  Improvement set is empty, expand.\n"
                "[LOCALSOLVER: T]  Expand {0} for player 0\n"
                "[LOCALSOLVER: T]  Subexpand 0 for player 0\n"
                "[LOCALSOLVER: T]  Subexpand 1 for player 0\n"
                "[LOCALSTRATIMPR: T]  Processing Change Sets for player 0.\n"
                "[LOCALSTRATIMPR: T]  Processing Change Sets for player 1.\n"
                "[LOCALSTRATIMPRMAIN: T]  Updating.\n"
                "[LOCALSTRATIMPR: T]  Evalute nodes {0, 1} for player 0\n"
                "[LOCALSTRATIMPR: T]  Checking node 0... updating valuation {} to {0} following node 1\n"
                "[LOCALSTRATIMPR: T]  Checking node 1... updating valuation {} to {1} following node -1\n"
                "[LOCALSTRATIMPR: T]  Checking node 0... updating valuation {0} to {0, 1} following node 1\n"
                "[LOCALSTRATIMPR: T]  Checking node 1... keeping valuation {1} following node -1\n"
                "[LOCALSTRATIMPR: T]  Extract winning nodes and update improvable set.\n"
                "[LOCALSTRATIMPRMAIN: T]  Iteration 2 with current player 0\n" +
                state_text(second) +
                "[LOCALSTRATIMPRMAIN: T]  Strategy is stable, other player wins the known graph.\n"
                "[LOCALSOLVER: T]  Winning {0, 1} for player 1\n"
                "[LOCALSOLVER: T]  Check predecessors of 0...\n"
                "[LOCALSOLVER: T]  Check predecessors of 1...\n"
                "[LOCALSOLVER: T]  Attractor finished. Converting to winning nodes.\n" +
                state_text(last));
}

TEST(Stratimprlocal, ImprovementMessages) {
  // Player 0 moves from node 0 into the even loop at 1.
  const paritygame g = make_game({{1, 0, {0, 1}}, {2, 0, {1}}});
  Messages m(3);
  // The messages below carry an iteration number, which the order of expansion can shift, so the
  // seed is fixed.
  Qormaths::RandomUtils::seed(3);
  // The answer is in the game's own nodes: the edge (0,3) of the trace turns back into the move
  // from 0 to 1.
  EXPECT_EQ(seeded_partial(induce_partialparitygame(g, 0))(0), (answer{0, 1}));
  const std::string t = m.text();
  EXPECT_NE(t.find("[LOCALSTRATIMPR: T]  Node 0 is improvable.\n"
                   "[LOCALSTRATIMPR: T]  Node 2 is improvable.\n"
                   "[LOCALSTRATIMPRMAIN: T]  Iteration 3 with current player 0\n"),
            std::string::npos)
      << t;
  // The loop of game node 1 runs through nodes 2 and 3 here. Choosing (2,3) closes it with an even
  // highest priority, so node 2 turns to TOP, and node 0, which now leads there too, is won.
  EXPECT_NE(t.find("[LOCALSTRATIMPRMAIN: T]  Improving.\n"
                   "[LOCALSTRATIMPR: T]  Improve edges {(0,3), (2,3)} for player 0.\n"
                   "[LOCALSTRATIMPRMAIN: T]  Updating.\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("[LOCALSTRATIMPR: T]  Checking node 2... updating valuation {2} to TOP following node 3\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("[LOCALSTRATIMPR: T]  Node 0 is won.\n"), std::string::npos) << t;
}

// The current player changes after every improvement and only then.
TEST(Stratimprlocal, OnlyImprovementsSwitchThePlayer) {
  int improvements = 0, others = 0;
  for (int round = 0; round < 40; ++round) {
    Qormaths::RandomUtils::seed(500 + static_cast<std::uint64_t>(round));
    const paritygame g = Gamegen::random_game(12, 6, 1, 3);
    Messages m(3);
    seeded_partial(induce_partialparitygame(g, 0))(0);
    std::istringstream in(m.text());
    std::string line, step;
    // Zero means that no iteration line was seen yet, so the first one is not compared.
    char current = 0;
    while (std::getline(in, line)) {
      const std::string iter = "Iteration ";
      if (line.find("]  " + iter) != std::string::npos) {
        // The line ends in the player's digit. step still holds the action printed since the
        // previous iteration line, and that action decides whether the digit has to change.
        const char now = line.back();
        if (current != 0) {
          EXPECT_EQ(now != current, step == "Improving.") << "round " << round << ": " << line;
          (step == "Improving." ? improvements : others)++;
        }
        current = now;
      }
      // Matches line endings, since the messages stand behind a prefix; the size test keeps the
      // subtraction from wrapping on shorter lines.
      for (const char* s : {"Improving.", "Improvement set is empty, expand.",
                            "Strategy is stable, other player wins the known graph."})
        if (line.size() > std::strlen(s) && line.compare(line.size() - std::strlen(s), std::string::npos, s) == 0)
          step = s;
    }
  }
  // Both kinds of step have to occur, or one side of the equality would go untested.
  EXPECT_GT(improvements, 0);
  EXPECT_GT(others, 0);
}

// ---------------------------------------------------------------------------
// Against the reference

// The nodes that an answer expanded from node 0 settles: the reference's
// winner, and the winner's choices win there.
std::string check_dominion(const paritygame& g, const solver_result& r) {
  const solver_result ref = Bruteforce::solve(g);
  // The start node is what the partial solver was asked for, so leaving it at -1 counts as a
  // failure too.
  if (r.first[0] != ref.first[0]) return "wrong winner at the start";
  for (player w = 0; w < 2; ++w) {
    strategy s(static_cast<std::size_t>(g.size()), -1);
    for (node v = 0; v < g.size(); ++v)
      if (r.first[v] == w && g[v].owner == w) s[v] = r.second[v];
    // Each player's choices are tested by themselves, with the other player's nodes left at -1.
    const std::vector<bool> won = Bruteforce::wins_with_strategy(g, s, w);
    for (node v = 0; v < g.size(); ++v) {
      // A partial answer need not cover the whole game, so its undecided nodes are passed over.
      if (r.first[v] == -1) continue;
      if (r.first[v] != ref.first[v]) return "wrong winner at node " + std::to_string(v);
      if (r.first[v] == w && !won[v]) return "the strategy does not win node " + std::to_string(v);
    }
  }
  return "";
}

paritygame mixed_small_game(int round) {
  // Even rounds draw an odd number of nodes from 1 to 9, with dead ends possible: round 6 gives 7
  // nodes and priorities up to 7.
  return round % 2 ? Solvercheck::small_game() : Gamegen::random_game(1 + round % 10, 1 + round % 7, 0, 3);
}

TEST(Stratimprlocal, PartialFormAgreesWithTheReference) {
  for (int round = 0; round < 4000; ++round) {
    const std::uint64_t seed = 3100 + static_cast<std::uint64_t>(round);
    // seeded_partial leaves the seed alone, so this one fixes both the game and the order of
    // expansion.
    Qormaths::RandomUtils::seed(seed);
    const paritygame g = mixed_small_game(round);
    const solver_result r = partially_solve_dominion(g, 0, seeded_partial);
    ASSERT_EQ(check_dominion(g, r), "") << "seed " << seed << " " << format_game(g);
  }
}

TEST(Stratimprlocal, SolverAgreesWithTheReference) {
  const solver& s = Solvercheck::registered("stratimprlocal");
  for (int round = 0; round < 3000; ++round) {
    // The solver re-seeds the generator, so every game has a seed of its own.
    const std::uint64_t seed = 7100 + static_cast<std::uint64_t>(round);
    Qormaths::RandomUtils::seed(seed);
    paritygame g = mixed_small_game(round);
    const std::string what = "seed " + std::to_string(seed) + " " + format_game(g);
    const solver_result r = s(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
    // The registered partial solver is the same one.
    ASSERT_EQ(check_dominion(g, partially_solve_dominion(g, 0, Solverregistry::find_partial_solver("stratimprlocal").factory({}))), "")
        << what;
  }
}

TEST(Stratimprlocal, AgreesWithRecursiveOnLargerGames) {
  const solver& s = Solvercheck::registered("stratimprlocal");
  const solver& rec = Solvercheck::registered("recursive");
  struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {{40, 12, 0, 3, false}, {200, 20, 1, 3, true}, {1000, 100, 0, 4, false}, {3000, 300, 1, 3, false},
               {3000, 10, 1, 2, true}};
  for (const Case& c : cases) {
    // The sum of size and highest priority, 52 in the first case, gives each case a seed of its
    // own.
    Qormaths::RandomUtils::seed(static_cast<std::uint64_t>(c.n + c.max_prio));
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const std::string what = std::to_string(c.n) + " nodes, priorities up to " + std::to_string(c.max_prio);
    // The reference runs on a copy, so g reaches the tested solver as it was drawn.
    paritygame h = g;
    const solver_result expected = rec(h);
    const solver_result r = s(g);
    EXPECT_EQ(r.first, expected.first) << what;
    EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
    // Asks the partial solver from node 0 alone; it may stop before the whole game is explored, so
    // just the nodes it settled are compared.
    const solver_result part = partially_solve_dominion(g, 0, partially_solve);
    for (node v = 0; v < g.size(); ++v) {
      if (part.first[v] != -1) {
        ASSERT_EQ(part.first[v], expected.first[v]) << what << " node " << v;
      }
    }
  }
}

TEST(Stratimprlocal, RegistersBothFormsOnce) {
  Solvercheck::registered("stratimprlocal");
  const auto& e = Solverregistry::find_partial_solver("stratimprlocal");
  EXPECT_EQ(e.abbreviation, "sl");
  EXPECT_EQ(e.description, "use the local strategy improvement method [experimental]");
  // The complete solver is entered under the same name and abbreviation as the partial one.
  EXPECT_EQ(Solverregistry::find_solver("stratimprlocal").abbreviation, "sl");
  // The entry exists by now, so a second registration must fail with a message and not replace it.
  EXPECT_EQ(failure_text(register_), "Partial Solver `stratimprlocal' already registered!\n");
}

} // namespace

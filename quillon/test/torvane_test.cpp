// The parity game library back ends, over solvers registered in the library
// by this test program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "quillon/src/torvanes/torvanesregistry.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"

namespace {

using Qorgames::explicit_pg;

// Returns the message of the exception f throws. "no failure" makes a comparison with an expected
// message fail when nothing was thrown; exceptions not derived from std::exception pass through.
template <class F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// What the "fixed" solver was given. The arguments start as "unset" so that an empty list from the
// factory can be told from a factory that was not called.
struct Seen {
  int factory_calls = 0;
  std::vector<std::string> factory_arguments{"unset"};
  std::vector<std::string> slots;  // "priority/owner/successors/description" per slot
};
// Global because the registered lambdas capture nothing; SetUp resets it for each test.
Seen seen;

// Writes each slot as one word followed by a space. Every successor has a comma after it and "-"
// marks a missing description, so an undefined slot without successors reads "-1/-1//-".
std::string describe(const Paritygame::paritygame& g) {
  std::string out;
  for (Paritygame::node i = 0; i < g.size(); ++i) {
    const auto& s = g[i];
    out += std::to_string(s.priority) + "/" + std::to_string(s.owner) + "/";
    for (Paritygame::node w : s.successors) out += std::to_string(w) + ",";
    out += s.description ? "/" + *s.description : "/-";
    out += " ";
  }
  return out;
}

// The solver registry is global state. Each test therefore starts from a cleared registry with two
// solvers, "fixed" and "short", and TearDown clears it again so that nothing leaks into other
// tests.
class TorvaneBackEnds : public testing::Test {
protected:
  void SetUp() override {
    seen = Seen{};
    Solverregistry::init();
    // Answers 1 for node 0, 0 for node 1 and leaves the rest unsolved (-1),
    // with node 7 as an out-of-range answer where the game has a node 2.
    Solverregistry::register_solver_factory(
        [](const std::vector<std::string>& args) -> Solverregistry::solver {
          // Counts factory calls, not solver runs; the runs show up as entries in seen.slots.
          ++seen.factory_calls;
          seen.factory_arguments = args;
          return [](Paritygame::paritygame& g) {
            seen.slots.push_back(describe(g));
            Paritygame::solution sol(static_cast<std::size_t>(g.size()), -1);
            Paritygame::strategy str(static_cast<std::size_t>(g.size()), -1);
            if (g.size() > 0) sol[0] = 1, str[0] = 1;
            if (g.size() > 1) sol[1] = 0;
            if (g.size() > 2) sol[2] = 7;
            return Paritygame::solver_result{sol, str};
          };
        },
        "fixed", "fx", "answers fixed winners");
    // Gives one answer whatever the size of the game, which provokes the size mismatch failure for
    // a game of two nodes.
    Solverregistry::register_solver(
        [](Paritygame::paritygame&) { return Paritygame::solver_result{{0}, {-1}}; }, "short", "sh",
        "answers for one node");
  }
  void TearDown() override { Solverregistry::init(); }
};

} // namespace

// The two names differ first at '2' and 'a', and '2' is the smaller byte, so stratimprloc2 comes
// first although it is registered last. The partial help stays empty because ordinary solvers are
// not listed there.
TEST_F(TorvaneBackEnds, HelpListsTheLibrarySolversInAscendingByteOrder) {
  Solverregistry::register_solver([](Paritygame::paritygame&) { return Paritygame::solver_result{}; },
                                  "stratimprlocal", "sl", "d");
  Solverregistry::register_solver([](Paritygame::paritygame&) { return Paritygame::solver_result{}; },
                                  "stratimprloc2", "sl2", "d");
  EXPECT_EQ(Torvane::torvane_help(), "<algorithm>\n     use torvane with fixed short stratimprloc2 stratimprlocal");
  EXPECT_EQ(Torvane::partial_torvane_help(), "<algorithm>\n     use partial torvane with");
  Solverregistry::init();
  EXPECT_EQ(Torvane::torvane_help(), "<algorithm>\n     use torvane with");
}

TEST_F(TorvaneBackEnds, ConversionKeepsNumbersPrioritiesAndSuccessorsAndDropsLabels) {
  // Each slot covers a rule: the successors {3, 1} are expected as 1,3, the undefined slot 2 keeps
  // its place so that later numbers do not shift, and owner 7 comes out as 1. Both labels turn
  // into a missing description.
  const explicit_pg game{{3, 0, {3, 1}, "label"}, {0, 1, {0}, ""}, {-1, -1, {}, ""}, {5, 7, {3}, "x"}};
  EXPECT_EQ(describe(Torvane::paritygame_of_explicit(game)), "3/0/1,3,/- 0/1/0,/- -1/-1//- 5/1/3,/- ");

  // The successors are in turn too large, negative and a slot that exists but is undefined, which
  // counts as no node either. The last case gives an undefined slot a successor of its own.
  struct Case {
    explicit_pg game;
    std::string failure;
  } cases[] = {
      {{{1, 0, {1}, ""}}, "Node 0 of the decision game has the successor 1, which is not a node of the game."},
      {{{1, 0, {0, -1}, ""}}, "Node 0 of the decision game has the successor -1, which is not a node of the game."},
      {{{1, 0, {1}, ""}, {-1, -1, {}, ""}},
       "Node 0 of the decision game has the successor 1, which is not a node of the game."},
      {{{1, 0, {0}, ""}, {-1, -1, {0}, ""}}, "Node 1 of the decision game is undefined but has successors."},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text([&] { Torvane::paritygame_of_explicit(c.game); }), c.failure);
}

// Four nodes go through all answers of "fixed": node 0 goes to 1 with the move to node 1, node 1
// goes to 0, the out-of-range 7 for node 2 turns into -1, and node 3 keeps its -1.
TEST_F(TorvaneBackEnds, SolverRunsWithoutArgumentsAndUnsolvedNodesStayUnsolved) {
  const explicit_pg game{{3, 0, {1}, "a"}, {2, 1, {0, 2}, ""}, {1, 1, {2}, ""}, {0, 0, {3}, ""}};
  const auto [winners, strategy] = Torvane::use_torvane({"fixed"}, game);
  EXPECT_EQ(winners, (std::vector<int>{1, 0, -1, -1}));
  EXPECT_EQ(strategy, (std::vector<int>{1, -1, -1, -1}));
  EXPECT_EQ(seen.factory_calls, 1);
  // Fails for the initial "unset" too, so it also shows that the factory was reached.
  EXPECT_TRUE(seen.factory_arguments.empty());
  EXPECT_EQ(seen.slots, std::vector<std::string>{"3/0/1,/- 2/1/0,2,/- 1/1/2,/- 0/0/3,/- "});
}

TEST_F(TorvaneBackEnds, FailuresNameTheirCause) {
  // Successor 4 does not exist in this game of one node. The same game is used with an unknown and
  // a known algorithm, so the message tells which check came first.
  const explicit_pg malformed{{1, 0, {4}, ""}};
  // The algorithm is looked up before the game is converted.
  EXPECT_EQ(failure_text([&] { Torvane::use_torvane({"nosuch"}, malformed); }),
            "Unknown algorithm 'nosuch': the parity game library has no such solver.");
  EXPECT_EQ(failure_text([&] { Torvane::use_torvane({"fixed"}, malformed); }),
            "Node 0 of the decision game has the successor 4, which is not a node of the game.");
  // An empty argument list names no algorithm, and this case is checked by exception type, not by
  // text.
  EXPECT_THROW(Torvane::use_torvane({}, malformed), Qorexceptions::InvalidArgument);
  EXPECT_EQ(failure_text([] { Torvane::use_torvane({"short"}, {{1, 0, {1}, ""}, {1, 0, {0}, ""}}); }),
            "The solver short answered for 1 nodes of a game of 2.");
  // The functions of this game are not assigned; the expected message requires the name to be
  // looked up before the game is explored.
  EXPECT_EQ(failure_text([] { Torvane::use_partial_torvane({"nosuch"}, Qorgames::initpg<int>{}); }),
            "Unknown algorithm 'nosuch': the parity game library has no such partial solver.");
}

TEST_F(TorvaneBackEnds, PartialSolverExploresTheOnTheFlyGameItself) {
  // Positions 0 -> 1 -> 2 -> 0 ...; the partial solver explores from the
  // start until it meets a node again and answers from what it saw.
  Qorgames::initpg<int> game;
  game.initial = 0;
  // Counts the calls of delta to show that the walk over three positions asks for successors once
  // per position and that nothing explores the game beforehand.
  int delta_calls = 0;
  game.delta = [&](const int& v) {
    ++delta_calls;
    return std::vector<int>{(v + 1) % 3};
  };
  game.omega = [](const int& v) { return static_cast<std::int64_t>(v + 4); };
  // True stands for player 0 in the library: positions 0 and 2 are logged with owner 0 and
  // position 1 with owner 1.
  game.player = [](const int& v) { return v != 1; };
  // An empty text is expected to arrive as a missing description, logged as "-"; only position 2
  // has one.
  game.format = [](const int& v) { return v == 2 ? std::string("two") : std::string(); };
  std::vector<std::string> explored;
  // The lambda holds a reference to the local log, so it may run only within this test; TearDown
  // clears the registry afterwards.
  Solverregistry::register_partial_solver(
      [&explored](const Paritygame::partial_paritygame& pg) -> Paritygame::partial_solution {
        Paritygame::node v = pg.start;
        // Three steps visit 0, 1 and 2 once each and end back at 0. Priorities are the position
        // plus 4, hence 4, 5 and 6 in the log.
        for (int k = 0; k < 3; ++k) {
          const auto [pr, pl] = pg.data(v);
          const auto d = pg.description(v);
          explored.push_back(std::to_string(v) + ":" + std::to_string(pr) + "/" + std::to_string(pl) + "/" +
                             d.value_or("-"));
          v = Qorbasedata::LazyList::to_list(pg.successors(v)).at(0);
        }
        // The answer is itself a function of the node: node 0 goes to player 0 with a move to 1,
        // node 1 to player 1 without a move, and other nodes get -1 for unsolved.
        return [](Paritygame::node w) {
          return std::pair<Paritygame::player, std::optional<Paritygame::node>>{
              w == 0 ? 0 : (w == 1 ? 1 : -1), w == 0 ? std::optional<Paritygame::node>(1) : std::nullopt};
        };
      },
      "walker", "wk", "walks the game");
  const auto [winner, strategy] = Torvane::use_partial_torvane({"walker"}, game);
  EXPECT_EQ(explored, (std::vector<std::string>{"0:4/0/-", "1:5/1/-", "2:6/0/two"}));
  EXPECT_EQ(delta_calls, 3);
  // Player 0 is translated back to true, player 1 to false and -1 to no answer, the reverse of the
  // mapping of game.player.
  EXPECT_EQ(winner(0), std::optional<bool>(true));
  EXPECT_EQ(winner(1), std::optional<bool>(false));
  EXPECT_EQ(winner(2), std::nullopt);
  EXPECT_EQ(strategy(0), std::optional<int>(1));
  EXPECT_EQ(strategy(1), std::nullopt);
}

// Uses no fixture, so it clears both global registries itself. With no library solvers registered,
// both help texts end after "with".
TEST(TorvaneRegistration, RegistersBothBackEndsWithTheirKeysAndHelp) {
  Solverregistry::init();
  Torvanesregistry::init();
  Torvane::register_();
  EXPECT_EQ(Torvanesregistry::find_solver("torvane").abbreviation, "tvn");
  EXPECT_EQ(Torvanesregistry::find_solver("torvane").help, "<algorithm>\n     use torvane with");
  EXPECT_EQ(Torvanesregistry::find_partial_solver("partialtorvane").abbreviation, "ptvn");
  EXPECT_EQ(Torvanesregistry::find_partial_solver("partialtorvane").help, "<algorithm>\n     use partial torvane with");
  // Removes the two back ends again so that later tests do not find them registered.
  Torvanesregistry::init();
}

#include <gtest/gtest.h>

#include "torvane/src/paritygame/solvers.hpp"

using namespace Paritygame;

namespace {

class Registry : public ::testing::Test {
protected:
  // Without this reset, solvers registered elsewhere in the process would show up in the exact
  // lists below, and registering "recursive" again would fail as a duplicate.
  void SetUp() override { Solverregistry::init(); }
  // The reset afterwards also drops solvers that refer to a test's local variables, such as the
  // counting one below, before another test could call them.
  void TearDown() override { Solverregistry::init(); }
};

// Good enough for registration tests, which store it and never run it on a game.
const solver dummy = [](paritygame& g) { return solver_result{sol_create(g), str_create(g)}; };

TEST_F(Registry, StartUpRegistersOnlyExistingSolvers) {
  Solvers::init();
  std::vector<std::string> ids;
  for (const auto& [id, e] : Solverregistry::solvers()) ids.push_back(id + " " + e.abbreviation + " " + e.description);
  // The whole list is compared, so adding, removing or rewording a solver means changing it here
  // as well. Entries come sorted by identifier, whatever the order of registration, and a name
  // that is a prefix of others, such as "prioprom", comes before them.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "bigstep bs use the big step procedure due to Schewe",
                     "dominiondec dd use the dominion decomposition alg. due to Jurdzinski / Paterson / Zwick",
                     "fpiter fi use the (optimised) iterative fixpoint iteration algorithm",
                     "genetic gn use a genetic algorithm (aka heuristic)",
                     "guessstrategy gs use the strategy guessing heuristic",
                     "policyiter pi use policy iteration (see additional args)",
                     "prioprom pp use the original Priority Promotion procedure",
                     "priopromdel dp use the Delayed Promotion procedure",
                     "priopromdeluniv dpuniv use the Delayed Promotion procedure integrated with the universal solver",
                     "priopromplus pp+ use the modified Priority Promotion procedure",
                     "priopromplusuniv pp+univ use the modified Priority Promotion procedure integrated with the "
                     "universal solver",
                     "priopromrec rr use the Region Recovery procedure",
                     "priopromrecuniv rruniv use the Region Recovery procedure integrated with the universal solver",
                     "priopromuniv ppuniv use the original Priority Promotion procedure integrated with the universal "
                     "solver",
                     "recursive re use the recursive algorithm due to McNaughton / Zielonka",
                     "rurive vs use the small progress measure enc. for prop. logic and a reduction to SAT",
                     "satsolve ss directly solve the game by an NP predicate",
                     "smallprog sp use the small progress measure algorithm due to Jurdzinski",
                     "stratimprsat is solve the game by a strategy improvement reduction to SAT",
                 }));
  EXPECT_TRUE(Solverregistry::partial_solvers().empty());
}

TEST_F(Registry, IdentifiersInByteOrder) {
  // The names are registered out of order on purpose. The pair "stratimprloc2" and
  // "stratimprlocal" first differs at '2' against 'a', and the digit has the smaller byte value,
  // so it must come first.
  for (const char* id : {"satsolve", "rurive", "stratimprlocal", "recursive", "stratimprloc2", "bigstep"})
    Solvers::register_solver(dummy, id, "x", std::string("d ") + id);
  std::vector<std::string> order;
  Solvers::enum_solvers([&](const Solverregistry::solver_factory&, const std::string& id, const std::string&,
                            const std::string&) { order.push_back(id); });
  EXPECT_EQ(order, (std::vector<std::string>{"bigstep", "recursive", "rurive", "satsolve", "stratimprloc2",
                                             "stratimprlocal"}));
  // The fold visits entries in the same order and passes the accumulator from one to the next: the
  // first letters of the six sorted names join to "brrsss".
  const std::string folded = Solvers::fold_solvers(
      [](const Solverregistry::solver_factory&, const std::string& id, const std::string&, const std::string&,
         std::string acc) { return acc + id[0]; },
      std::string());
  EXPECT_EQ(folded, "brrsss");
}

TEST_F(Registry, DuplicatesFailAndKeepTheFirstEntry) {
  Solvers::register_solver(dummy, "recursive", "re", "first");
  try {
    Solvers::register_solver(dummy, "recursive", "re", "second");
    // Reached only if the second registration did not throw. FAIL then ends the test, so the
    // checks on the surviving entry do not run.
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Solver `recursive' already registered!\n");
  }
  // The refused call must leave the registry as it was, so the description is still that of the
  // first call.
  EXPECT_EQ(Solvers::find_solver("recursive").description, "first");
  const partial_solver none = [](const partial_paritygame&) -> partial_solution { return nullptr; };
  // The same identifier is accepted here although the other registry already holds it, since
  // duplicates count only within one registry.
  Solvers::register_partial_solver(none, "recursive", "re", "partial");
  try {
    Solvers::register_partial_solver(none, "recursive", "re", "again");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Partial Solver `recursive' already registered!\n");
  }
  // The registries are independent.
  EXPECT_EQ(Solvers::find_partial_solver("recursive").description, "partial");
  EXPECT_EQ(Solvers::find_solver("recursive").description, "first");
}

TEST_F(Registry, LookupsAndFactories) {
  // An unknown name is an ordinary false for mem_solver but an exception for the two find
  // functions, so callers that are unsure ask first or catch NotFound.
  EXPECT_FALSE(Solvers::mem_solver("nosuch"));
  EXPECT_THROW(Solvers::find_solver("nosuch"), Qorexceptions::NotFound);
  EXPECT_THROW(Solvers::find_partial_solver("nosuch"), Qorexceptions::NotFound);
  int calls = 0;
  // The solver counts its runs in a local variable by reference, which is sound only while this
  // test is running.
  Solvers::register_solver([&calls](paritygame& g) { ++calls; return solver_result{sol_create(g), str_create(g)}; },
                           "counting", "c", "counts");
  ASSERT_TRUE(Solvers::mem_solver("counting"));
  const auto& e = Solvers::find_solver("counting");
  paritygame g = pg_create(2);
  // A factory made by register_solver ignores its arguments.
  e.factory({})(g);
  // Each call of the factory yields a solver that is run at once on g, so the two lines bring the
  // count to 2.
  e.factory({"-x", "7"})(g);
  EXPECT_EQ(calls, 2);
  Solvers::register_solver_factory(
      [](const std::vector<std::string>& args) -> solver {
        // The number is copied into the solver, which therefore does not need the argument list
        // once the factory has returned.
        const int n = static_cast<int>(args.size());
        return [n](paritygame& h) { return solver_result{solution(h.size(), n % 2), str_create(h)}; };
      },
      "args", "a", "reads its arguments");
  // One argument gives n = 1 and 1 % 2 = 1, so both slots of g are reported as won by player 1;
  // with no arguments they would be 0.
  EXPECT_EQ(Solvers::find_solver("args").factory({"one"})(g).first, (solution{1, 1}));
}

} // namespace

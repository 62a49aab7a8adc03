/*
 * Checks the table of SAT back ends and the facade in front of it: what start-up registers, how
 * identifiers are looked up and which entry is the default. The fixture fills the table before a
 * test and empties it afterwards, because the table outlives a single test and a leftover entry
 * would turn a later registration into a duplicate. Calls go through both Satsolvers and
 * Satsolverregistry, and the tests expect the two to see the same entries.
 */
#include "sat/src/satsolverregistry.hpp"

#include <gtest/gtest.h>

#include "sat/src/satsolvers.hpp"
#include "sat/test/support/sattestsupport.hpp"

using Sattest::failure_text;

namespace {

class Registry : public ::testing::Test {
protected:
  void SetUp() override { Satsolvers::init(); }
  void TearDown() override { Satsolverregistry::init(); }
};

std::vector<std::string> identifiers(const std::vector<Satsolverregistry::factory_ref>& l) {
  std::vector<std::string> out;
  for (const auto& f : l) out.push_back(f->identifier());
  return out;
}

TEST_F(Registry, StartUpMakesMinisatTheOnlyBackEndAndTheDefault) {
  const auto& d = Satsolvers::get_default();
  EXPECT_EQ(d->identifier(), "minisat");
  EXPECT_EQ(d->short_identifier(), "ms");
  EXPECT_EQ(d->description(), "MiniSAT");
  EXPECT_EQ(d->url(), "http://minisat.se/");
  EXPECT_FALSE(d->copyright().empty());
  EXPECT_EQ(identifiers(Satsolvers::get_list()), std::vector<std::string>{"minisat"});
  EXPECT_TRUE(Satsolvers::mem_solver("minisat"));
  EXPECT_FALSE(Satsolvers::mem_solver("ms"));  // keyed by identifier only
  EXPECT_EQ(Satsolvers::find_solver("minisat"), d);

  // The default back end solves through the wrapper.
  Satwrapper::satWrapper<int> w(*Satsolverregistry::get_default());
  w.add_clause_array({Satwrapper::positive(1), Satwrapper::positive(2)});
  // With 1 false, the clause (1 or 2) can only hold through 2, so the value read below is forced
  // and does not depend on the solver's choices.
  w.add_unit_clause(Satwrapper::negative(1));
  w.solve();
  EXPECT_EQ(w.get_solve_result(), Satwrapper::solve_result(Satwrapper::Satisfiable{}));
  EXPECT_TRUE(w.get_variable(2));
}

TEST_F(Registry, RegistrationOrderDefaultAndDuplicates) {
  // A refused duplicate must leave the existing entry, the default and the size of the list as
  // they were.
  EXPECT_EQ(failure_text([] { Satsolvers::register_solver(std::make_shared<Sattest::recording_factory>("minisat")); }),
            "Solver `minisat' already registered!\n");
  EXPECT_EQ(Satsolvers::get_default()->description(), "MiniSAT");
  EXPECT_EQ(Satsolvers::get_list().size(), 1u);

  Satsolvers::register_solver(std::make_shared<Sattest::recording_factory>("zeta"));
  // A successful registration also takes over as default, so the last one registered wins until
  // set_default is called.
  EXPECT_EQ(Satsolvers::get_default()->identifier(), "zeta");
  Satsolvers::register_solver(std::make_shared<Sattest::recording_factory>("alpha"));
  EXPECT_EQ(Satsolvers::get_default()->identifier(), "alpha");
  // This order is neither that of registration (minisat, zeta, alpha) nor sorted, whereas
  // enum_solvers and fold_solvers below go by ascending identifier.
  EXPECT_EQ(identifiers(Satsolvers::get_list()), (std::vector<std::string>{"zeta", "minisat", "alpha"}));

  std::vector<std::string> seen;
  Satsolvers::enum_solvers([&](const Satsolverregistry::factory_ref& f) { seen.push_back(f->identifier()); });
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "minisat", "zeta"}));
  EXPECT_EQ(Satsolvers::fold_solvers(
                [](const Satsolverregistry::factory_ref& f, std::string acc) { return acc + f->identifier()[0]; },
                std::string(">")),
            ">amz");

  Satsolvers::set_default("minisat");
  EXPECT_EQ(Satsolvers::get_default()->identifier(), "minisat");
  // The lookup fails before the default is replaced, so minisat stays selected.
  EXPECT_THROW(Satsolvers::set_default("ms"), Qorexceptions::NotFound);
  EXPECT_EQ(Satsolvers::get_default()->identifier(), "minisat");
  EXPECT_THROW(Satsolvers::find_solver("beta"), Qorexceptions::NotFound);
}

TEST_F(Registry, EmptyRegistry) {
  Satsolverregistry::init();
  EXPECT_EQ(failure_text([] { Satsolverregistry::get_default(); }), "no sat solvers registered!");
  EXPECT_TRUE(Satsolverregistry::get_list().empty());
  EXPECT_FALSE(Satsolverregistry::mem_solver("minisat"));
  EXPECT_THROW(Satsolverregistry::set_default("minisat"), Qorexceptions::NotFound);
  EXPECT_EQ(failure_text([] { Satsolverregistry::register_solver(nullptr); }),
            "Satsolverregistry.register_solver: no factory");
}

} // namespace

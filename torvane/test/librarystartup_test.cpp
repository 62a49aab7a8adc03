#include <gtest/gtest.h>

#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/torvane/basics.hpp"

// The library's start-up is called by the main program, the benchmark
// driver and the test support alike: a later call must neither fail on a
// second registration nor undo what a caller set since.
TEST(LibraryStartUp, RegistersEverythingOnceWhateverTheCalls) {
  Solvers::startup();
  const std::size_t rules = Stratimpralgs::sub_solvers().size();
  Basics::set_verbosity(3);
  EXPECT_NO_THROW(Solvers::startup());
  EXPECT_EQ(Basics::verbosity(), 3);
  Basics::init();
  EXPECT_EQ(Solverregistry::solvers().size(), 25u);
  EXPECT_EQ(Solverregistry::partial_solvers().size(), 3u);
  EXPECT_EQ(Stratimpralgs::sub_solvers().size(), rules);
  // The rules of the internal module's own start-up, before the solvers'.
  for (const char* rule : {"smartstratimpr", "learnstratimpr", "switchint", "switchall", "switchfair"})
    EXPECT_TRUE(Stratimpralgs::mem_sub_solver(rule)) << rule;
}

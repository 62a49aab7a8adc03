// The built program with the strategy improvement solvers as algorithms of
// the "torvane" back end: verdicts, and counter-models (built along player
// 1's strategy) checked against the reference semantics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

namespace {

struct verdict_case {
  std::string mode;
  std::string formula;
};

const std::vector<verdict_case> cases = {
    {"--validity", "nu X.(p | X)"},
    {"--validity", "(mu X.(p | <>X)) | (nu Y.(!p & []Y))"},
    {"--validity", "(nu X.(p & []X)) ==> p"},
    {"--validity", "[](p ==> q) ==> ([]p ==> []q)"},
    {"--validity", "(mu X.(p | <>X)) <==> (p | <>(mu X.(p | <>X)))"},
    {"--validity", "[](p ==> q) ==> ([]p ==> []r)"},
    {"--validity", "mu X.(p | X)"},
    {"--validity", "nu X.<>X"},
    {"--validity", "(nu X.(mu Y.((p & <>X) | <>Y))) ==> (nu Z.((mu W.(p | <>W)) & <>Z))"},
    {"--validity", "(nu Z.((mu W.(p | <>W)) & <>Z)) ==> (nu X.(mu Y.((p & <>X) | <>Y)))"},
    {"--validity", "(nu X.(mu Y.((p & <>X) | <>Y))) ==> (mu X.(nu Y.((p & <>Y) | <>X)))"},
    {"--validity", "(mu X.(nu Y.((p & <>Y) | <>X))) ==> (nu X.(mu Y.((p & <>X) | <>Y)))"},
    {"--satisfiability", "mu X.<>X"},
    {"--satisfiability", "nu X.(<>X & (mu Y.(p | <>Y)))"},
    {"--satisfiability", "(nu X.(mu Y.((p & []X) | []Y))) & (mu X.(nu Y.((!p & <>Y) | <>X)))"},
};

using Testsupport::last_line;

// The verdicts are those of the recursive solver; every (counter-)model must
// hold up under the reference semantics.
TEST(StrategyImprovementSolversProgram, VerdictsAndModels) {
  int falsified = 0;
  for (const verdict_case& c : cases) {
    const Testsupport::program_result reference =
        Testsupport::run_program(QUILLON_BIN, {c.mode, "mmc", "--torvane", "recursive", c.formula});
    const std::string verdict = last_line(reference.err);
    const bool has_model = verdict == "Formula is falsifiable!" || verdict == "Formula is satisfiable!";
    ASSERT_TRUE(has_model || verdict == "Formula is valid!" || verdict == "Formula is unsatisfiable!") << reference.err;
    falsified += has_model;
    for (const char* solver : {"stratimprove", "optstratimprov", "stratimprdisc"}) {
      SCOPED_TRACE(std::string(solver) + " " + c.mode + " " + c.formula);
      const Testsupport::program_result r =
          Testsupport::run_program(QUILLON_BIN, {c.mode, "mmc", "-gm", "--torvane", solver, c.formula});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("\n" + verdict + "\n"), std::string::npos) << r.err;
      ASSERT_EQ(!r.out.empty(), has_model) << r.out;
      if (has_model) {
        EXPECT_EQ(Mmcreference::holds(c.formula, r.out), c.mode == "--satisfiability") << r.out;
      }
    }
  }
  // Both kinds of verdict occur.
  EXPECT_GT(falsified, 2);
  EXPECT_LT(falsified, static_cast<int>(cases.size()) - 2);
}

} // namespace

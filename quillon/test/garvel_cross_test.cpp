// The generator's output in the main program's syntax is read by quillon's
// formula parser, and the families whose truth is certain get their verdicts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon/test/support/run_program.hpp"

#ifndef GARVEL_BIN
#error "GARVEL_BIN must name the built garvel program"
#endif

using Testsupport::run_program;

namespace {

std::string member(const std::string& family, int n) {
  const auto r = run_program(GARVEL_BIN, {"quillon", family, std::to_string(n)});
  EXPECT_EQ(r.status, 0) << family << " " << n << ": " << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  return r.out.substr(0, r.out.size() - 1);
}

std::string verdict(const std::string& mode, const std::string& formula) {
  const auto r = run_program(QUILLON_BIN, {mode, "mmc", "-tvn", "recursive", formula});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* v : {"Formula is valid!", "Formula is falsifiable!", "Formula is unsatisfiable!",
                        "Formula is satisfiable!"})
    if (r.err.find(v) != std::string::npos) return v;
  return "no verdict: " + r.err;
}

} // namespace

// Valid families: valid, and satisfiable; their negations falsifiable and unsatisfiable.
TEST(GarvelCross, ValidFamiliesAndTheirNegations) {
  for (const char* family : {"pg_even_odd", "pg_domgame", "enpa_is_enba", "enpa_to_enba", "unpa_is_unba_dual"}) {
    for (int n = 1; n <= 2; ++n) {
      const std::string f = member(family, n);
      EXPECT_EQ(verdict("--validity", f), "Formula is valid!") << family << " " << n;
      const std::string g = member(std::string(family) + "_neg", n);
      EXPECT_EQ(verdict("--satisfiability", g), "Formula is unsatisfiable!") << family << "_neg " << n;
    }
  }
}

// Models may have states without successors, so the universal automaton
// families fail on a dead end: a state where the proposition holds and no
// path goes on.
TEST(GarvelCross, UniversalFamiliesFailOnDeadEnds) {
  for (const char* family : {"unpa_is_unba", "unpa_to_unba"}) {
    const std::string f = member(family, 1);
    EXPECT_EQ(verdict("--validity", f), "Formula is falsifiable!") << family;
  }
}

#include "sat/src/minisat/minisatwrapper.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

#include "sat/test/support/sattestsupport.hpp"

using Minisatwrapper::minisatSolver;
using Satwrapper::Satisfiable;
using Satwrapper::Unsatisfiable;
using Sattest::failure_text;

namespace {

using cnf = std::vector<std::vector<int>>;

// A solver with variables 1..n and the clauses added.
std::unique_ptr<minisatSolver> make(int n, const cnf& clauses) {
  auto s = std::make_unique<minisatSolver>();
  for (int i = 0; i < n; ++i) s->add_variable();
  for (const auto& c : clauses) s->add_clause(c);
  return s;
}

// Whether the solver's current model satisfies every clause.
bool model_satisfies(minisatSolver& s, const cnf& clauses) {
  for (const auto& c : clauses) {
    bool sat = false;
    for (int l : c) sat = sat || (s.get_assignment(std::abs(l)) == (l > 0));
    if (!sat) return false;
  }
  return true;
}

// Brute force over all assignments of variables 1..n.
bool satisfiable(int n, const cnf& clauses) {
  for (uint32_t a = 0; a < (1u << n); ++a) {
    bool all = true;
    for (const auto& c : clauses) {
      bool sat = false;
      for (int l : c) sat = sat || (((a >> (std::abs(l) - 1)) & 1) == (l > 0 ? 1u : 0u));
      all = all && sat;
    }
    if (all) return true;
  }
  return false;
}

TEST(Litmap, CodesAndRejectedLiterals) {
  EXPECT_EQ(Minisatwrapper::litmap(1), 2);
  EXPECT_EQ(Minisatwrapper::litmap(-1), 3);
  EXPECT_EQ(Minisatwrapper::litmap(-2), 5);
  EXPECT_EQ(Minisatwrapper::litmap(7), 14);
  EXPECT_EQ(failure_text([] { Minisatwrapper::litmap(0); }), "minisat.litmap: 0 is not a literal");
  for (int bad : {INT_MIN, INT_MAX, -INT_MAX})
    EXPECT_NE(failure_text([bad] { Minisatwrapper::litmap(bad); }), "(no exception)") << bad;
}

struct known_case {
  const char* name;
  int vars;
  cnf clauses;
  bool sat;
};

TEST(Minisat, KnownAnswersWithModels) {
  const std::vector<known_case> cases = {
      {"no clauses", 0, {}, true},
      {"implication chain", 3, {{1}, {-1, 2}, {-2, 3}}, true},
      {"all four 2-clauses over two variables", 2, {{1, 2}, {-1, 2}, {1, -2}, {-1, -2}}, false},
      {"xor cycle of odd parity", 3, {{1, 2}, {-1, -2}, {2, 3}, {-2, -3}, {1, 3}, {-1, -3}}, false},
      // Three pigeons, two holes: variable 2p+h-2 puts pigeon p in hole h.
      {"pigeons", 6, {{1, 2}, {3, 4}, {5, 6}, {-1, -3}, {-1, -5}, {-3, -5}, {-2, -4}, {-2, -6}, {-4, -6}}, false},
      {"duplicates and tautologies", 3, {{1, 1, -2}, {2, -2}, {-1, 3, -1}, {2}}, true},
      {"needs search", 4, {{1, 2, 3}, {-1, -2}, {-2, -3}, {-1, -3}, {-1, 4}, {-4, 2}, {3, 4}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make(c.vars, c.clauses);
    const Satwrapper::solve_result r = s->solve();
    EXPECT_EQ(r, c.sat ? Satwrapper::solve_result(Satisfiable{}) : Satwrapper::solve_result(Unsatisfiable{}));
    if (c.sat) {
      EXPECT_TRUE(model_satisfies(*s, c.clauses));
    }
    // Repeated reads give the same cached values.
    for (int v = 1; v <= c.vars; ++v) EXPECT_EQ(s->get_assignment(v), s->get_assignment(v));
  }
}

TEST(Minisat, VariablesAreHandedOutInOrderAndChecked) {
  minisatSolver s;
  EXPECT_EQ(s.add_variable(), 1);
  EXPECT_EQ(s.add_variable(), 2);
  s.add_clause(std::vector<int>{1, -2});
  EXPECT_EQ(failure_text([&] { s.add_clause(std::vector<int>{1, 3}); }),
            "minisat.add_clause: variable 3 was not created by add_variable");
  EXPECT_EQ(failure_text([&] { s.add_clause(std::vector<int>{-3}); }),
            "minisat.add_clause: variable 3 was not created by add_variable");
  EXPECT_EQ(failure_text([&] { s.add_clause(std::vector<int>{0}); }), "minisat.litmap: 0 is not a literal");
  // Rejected clauses left nothing behind.
  EXPECT_EQ(s.solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_EQ(failure_text([&] { s.get_assignment(0); }), "minisat.get_assignment: variable 0 is not positive");
  EXPECT_EQ(failure_text([&] { s.get_assignment(-1); }), "minisat.get_assignment: variable -1 is not positive");
  EXPECT_EQ(failure_text([&] { s.print_dimacs(std::cout); }), "unsupported method: minisat.print_dimacs");
}

TEST(Minisat, UnnamedVariablesReadFalse) {
  minisatSolver s;
  for (int i = 0; i < 3; ++i) s.add_variable();
  EXPECT_EQ(s.solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_FALSE(s.get_assignment(1));
  s.add_clause(std::vector<int>{2});
  EXPECT_EQ(s.solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_TRUE(s.get_assignment(2));
  EXPECT_FALSE(s.get_assignment(3));  // beyond the variables that clauses named
  EXPECT_FALSE(s.get_assignment(1000));
}

TEST(Minisat, AssumptionsHoldForOneSolveOnly) {
  auto s = make(2, {{1, 2}});
  EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{-1, -2}), Satwrapper::solve_result(Unsatisfiable{}));
  // Nothing of the unsatisfiable solve remains readable.
  EXPECT_FALSE(s->get_assignment(1));
  EXPECT_FALSE(s->get_assignment(2));
  EXPECT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{-1}), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_FALSE(s->get_assignment(1));
  EXPECT_TRUE(s->get_assignment(2));
  EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{1, -2}), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_TRUE(s->get_assignment(1));
  EXPECT_FALSE(s->get_assignment(2));
  // Contradictory assumptions.
  EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{1, -1}), Satwrapper::solve_result(Unsatisfiable{}));
}

TEST(Minisat, AssumedVariablesMustOccurInAClause) {
  auto s = make(3, {{1, 2}});
  EXPECT_EQ(failure_text([&] { s->solve_with_assumptions(std::vector<int>{3}); }),
            "minisat.solve: assumed variable 3 occurs in no clause");
  EXPECT_EQ(failure_text([&] { s->solve_with_assumptions(std::vector<int>{4}); }),
            "minisat.solve_with_assumptions: variable 4 was not created by add_variable");
  EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{-2}), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_TRUE(s->get_assignment(1));
}

TEST(Minisat, ClausesAddedAfterASolve) {
  auto s = make(3, {{1, 2, 3}});
  ASSERT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  s->incremental_reset();
  s->add_clause(std::vector<int>{-1});
  s->add_clause(std::vector<int>{-2});
  ASSERT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_EQ(std::vector<bool>({s->get_assignment(1), s->get_assignment(2), s->get_assignment(3)}),
            std::vector<bool>({false, false, true}));
  // Unsatisfiable only through search, which no unit propagation shows:
  // (4 or 5), (4 or not 5), (not 4 or 5), (not 4 or not 5).
  const int v4 = s->add_variable();
  const int v5 = s->add_variable();
  s->add_clause(std::vector<int>{v4, v5});
  s->add_clause(std::vector<int>{v4, -v5});
  s->add_clause(std::vector<int>{-v4, v5});
  ASSERT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_TRUE(s->get_assignment(v4));
  EXPECT_TRUE(s->get_assignment(v5));
  s->add_clause(std::vector<int>{-v4, -v5});
  EXPECT_EQ(s->solve(), Satwrapper::solve_result(Unsatisfiable{}));
}

TEST(Minisat, TopLevelContradictionsAreRefusedWhenAdded) {
  struct refusal {
    const char* name;
    int vars;
    cnf accepted;
    std::vector<int> refused;
  };
  const std::vector<refusal> cases = {
      {"empty clause", 1, {}, {}},
      {"opposite units", 1, {{1}}, {-1}},
      {"units through propagation", 3, {{1, 2}, {-2, 3}, {-1}}, {-3}},
      {"a longer clause whose literals all became false", 3, {{-1}, {-2}, {-3, 1}}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make(c.vars, c.accepted);
    EXPECT_EQ(failure_text([&] { s->add_clause(c.refused); }), "minisat.add_clause: the clauses are unsatisfiable");
    // Once refused, always refused; solving answers unsatisfiable.
    EXPECT_EQ(failure_text([&] { s->add_clause(std::vector<int>{1}); }),
              "minisat.add_clause: the clauses are unsatisfiable");
    EXPECT_EQ(s->solve(), Satwrapper::solve_result(Unsatisfiable{}));
    EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{1}), Satwrapper::solve_result(Unsatisfiable{}));
    EXPECT_FALSE(s->get_assignment(1));
  }
  // A clause already satisfied at the top level is fine.
  auto s = make(2, {{1}, {1, 2}, {-2, 1}});
  EXPECT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_TRUE(s->get_assignment(1));
}

TEST(Minisat, RandomProblemsAgreeWithEnumeration) {
  const uint64_t seed = 20240611;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int n = 2 + static_cast<int>(rng() % 6);
    const int m = static_cast<int>(rng() % (4 * n + 2));
    cnf clauses;
    for (int i = 0; i < m; ++i) {
      std::vector<int> c;
      const int len = 1 + static_cast<int>(rng() % 3);
      for (int j = 0; j < len; ++j) {
        const int v = 1 + static_cast<int>(rng() % n);
        c.push_back(rng() % 2 ? v : -v);
      }
      clauses.push_back(c);
    }
    minisatSolver s;
    for (int i = 0; i < n; ++i) s.add_variable();
    bool refused = false;
    for (const auto& c : clauses)
      if (!refused) refused = failure_text([&] { s.add_clause(c); }) != "(no exception)";
    const bool expected = satisfiable(n, clauses);
    if (refused) {
      EXPECT_FALSE(expected);
      continue;
    }
    const bool got = std::holds_alternative<Satisfiable>(s.solve());
    EXPECT_EQ(got, expected);
    if (got) {
      EXPECT_TRUE(model_satisfies(s, clauses));
    }
    // The same problem under one assumption on a variable that a clause names.
    if (!clauses.empty()) {
      const int a = clauses[0][0];
      cnf with = clauses;
      with.push_back({a});
      const bool got_a = std::holds_alternative<Satisfiable>(s.solve_with_assumptions(std::vector<int>{a}));
      EXPECT_EQ(got_a, satisfiable(n, with));
      if (got_a) {
        EXPECT_TRUE(model_satisfies(s, with));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The program and its files

class Program : public ::testing::Test {
protected:
  Sattest::temp_dir tmp;   // where the solver's files go
  Sattest::temp_dir bin;   // a PATH holding only what a test puts there
  Sattest::scoped_env tmpdir{"TMPDIR", tmp.path()};

  // Runs one solve of a small satisfiable problem with the given PATH.
  std::string solve_with_path(const std::string& path) {
    Sattest::scoped_env p("PATH", path);
    auto s = make(2, {{1, 2}, {-1}});
    return failure_text([&] { s->solve(); });
  }
};

TEST_F(Program, FilesAreExclusiveAndRemoved) {
  // A stand-in records the input file and its mode, then answers UNSAT.
  bin.write_script("minisat",
                   "PATH=/usr/bin:/bin\n"
                   "cp \"$2\" \"" + bin.path() + "/seen.cnf\"\n"
                   "stat -c %a \"$2\" > \"" + bin.path() + "/mode\"\n"
                   "echo \"$1\" > \"" + bin.path() + "/flag\"\n"
                   "echo UNSAT > \"$3\"\nexit 20");
  Sattest::scoped_env p("PATH", bin.path());
  auto s = make(4, {{1, 2}, {-3}, {2, -4, 3}});
  EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{-1, 4}), Satwrapper::solve_result(Unsatisfiable{}));
  // Top-level units first (with what they imply), the stored clauses without
  // their false literals, then the assumptions as unit clauses.
  EXPECT_EQ(bin.read("seen.cnf"), "p cnf 4 5\n-3 0\n1 2 0\n2 -4 0\n-1 0\n4 0\n");
  EXPECT_EQ(bin.read("mode"), "600\n");
  EXPECT_EQ(bin.read("flag"), "-verb=0\n");
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(Program, RealProgramLeavesNoFiles) {
  auto s = make(2, {{1, 2}, {-1}});
  EXPECT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{-2}), Satwrapper::solve_result(Unsatisfiable{}));
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(Program, MissingProgram) {
  EXPECT_EQ(solve_with_path(bin.path()), "minisat.solve: the program `minisat' was not found on PATH.");
  // A directory or a file without execute permission is no program.
  ::mkdir((bin.path() + "/minisat").c_str(), 0755);
  EXPECT_EQ(solve_with_path(bin.path()), "minisat.solve: the program `minisat' was not found on PATH.");
  ::rmdir((bin.path() + "/minisat").c_str());
  bin.write_script("minisat", "exit 0");
  ::chmod((bin.path() + "/minisat").c_str(), 0644);
  EXPECT_EQ(solve_with_path(bin.path()), "minisat.solve: the program `minisat' was not found on PATH.");
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(Program, LaterPathEntriesAreSearched) {
  EXPECT_EQ(solve_with_path(bin.path() + "::/usr/bin"), "(no exception)");
}

TEST_F(Program, UnusableTemporaryDirectory) {
  Sattest::scoped_env t("TMPDIR", tmp.path() + "/missing");
  auto s = make(1, {{1}});
  const std::string text = failure_text([&] { s->solve(); });
  EXPECT_EQ(text.rfind("minisat.solve: cannot create a temporary file '" + tmp.path() + "/missing/quillon-minisat-", 0),
            0u)
      << text;
}

TEST_F(Program, BadAnswersAreFailures) {
  struct bad {
    const char* script;
    const char* text;
  };
  const char* prefix = "minisat.solve: unreadable result (exit status ";
  const std::vector<bad> cases = {
      {"exit 1", "1): no answer."},
      {"echo garbage > \"$3\"; exit 10", "10): no SAT or UNSAT line."},
      {"printf 'SAT\\n1 x 0\\n' > \"$3\"; exit 10", "10): not a literal in the model."},
      {"printf 'SAT\\n1 -2\\n' > \"$3\"; exit 10", "10): the model does not end with 0."},
      {"printf 'SAT\\n1 -2 7 0\\n' > \"$3\"; exit 10", "10): the model names variable 7."},
      {"printf 'SAT\\n-1 2 0\\n' > \"$3\"; exit 0", "0): SAT with an unexpected exit status."},
      {"echo UNSAT > \"$3\"; exit 10", "10): UNSAT with an unexpected exit status."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    bin.write_script("minisat", c.script);
    EXPECT_EQ(solve_with_path(bin.path()), std::string(prefix) + c.text);
    EXPECT_TRUE(tmp.entries().empty());
  }
  const std::vector<std::pair<const char*, const char*>> others = {
      {"echo INDET > \"$3\"; exit 0", "minisat.solve: the program gave no answer (INDET)."},
      // The problem forces 1 false and 2 true.
      {"printf 'SAT\\n1 2 0\\n' > \"$3\"; exit 10", "minisat.solve: the program's model does not satisfy the clauses."},
      {"kill -9 $$", "minisat.solve: the program was ended by signal 9."},
  };
  for (const auto& [script, text] : others) {
    SCOPED_TRACE(script);
    bin.write_script("minisat", script);
    EXPECT_EQ(solve_with_path(bin.path()), text);
    EXPECT_TRUE(tmp.entries().empty());
  }
}

TEST_F(Program, FailedSolveKeepsTheInstanceUsable) {
  auto s = make(2, {{1, 2}, {-1}});
  {
    Sattest::scoped_env p("PATH", bin.path());
    EXPECT_NE(failure_text([&] { s->solve(); }), "(no exception)");
  }
  EXPECT_FALSE(s->get_assignment(2));
  EXPECT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_TRUE(s->get_assignment(2));
}

} // namespace

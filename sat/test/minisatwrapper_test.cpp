#include "sat/src/minisat/minisatwrapper.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <random>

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
            "minisat.solve_with_assumptions: assumed variable 3 occurs in no clause");
  EXPECT_EQ(failure_text([&] { s->solve_with_assumptions(std::vector<int>{4}); }),
            "minisat.solve_with_assumptions: variable 4 was not created by add_variable");
  EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{-2}), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_TRUE(s->get_assignment(1));
}

TEST(Minisat, ClausesAddedAfterASolve) {
  auto s = make(3, {{1, 2, 3}});
  ASSERT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  const std::vector<bool> first = {s->get_assignment(1), s->get_assignment(2), s->get_assignment(3)};
  s->incremental_reset();
  s->add_clause(std::vector<int>{-1});
  // Until the next solve the model of the last one stays readable.
  EXPECT_EQ(std::vector<bool>({s->get_assignment(1), s->get_assignment(2), s->get_assignment(3)}), first);
  s->add_clause(std::vector<int>{-2});
  ASSERT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_EQ(std::vector<bool>({s->get_assignment(1), s->get_assignment(2), s->get_assignment(3)}),
            std::vector<bool>({false, false, true}));
  // Unsatisfiable only through search, which no unit propagation of the
  // clauses as given shows: (4 or 5), (4 or not 5), (not 4 or 5), (not 4 or
  // not 5).
  const int v4 = s->add_variable();
  const int v5 = s->add_variable();
  s->add_clause(std::vector<int>{v4, v5});
  s->add_clause(std::vector<int>{v4, -v5});
  s->add_clause(std::vector<int>{-v4, v5});
  ASSERT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_TRUE(s->get_assignment(v4));
  EXPECT_TRUE(s->get_assignment(v5));
  // What an earlier solve learned may already refuse the last clause;
  // either way the problem is unsatisfiable from then on.
  const std::string added = failure_text([&] { s->add_clause(std::vector<int>{-v4, -v5}); });
  EXPECT_TRUE(added == "(no exception)" || added == "minisat.add_clause: the clauses are unsatisfiable") << added;
  EXPECT_EQ(s->solve(), Satwrapper::solve_result(Unsatisfiable{}));
}

// The first solve may simplify a variable away; clauses and assumptions that
// name it later still count in full.
TEST(Minisat, VariablesNamedAgainAfterTheFirstSolve) {
  // (1 or 2) and (not 1 or 3) resolve to (2 or 3) without variable 1; with
  // 1 and not 3 the problem is unsatisfiable, though (2 or 3) is not.
  auto s = make(3, {{1, 2}, {-1, 3}});
  ASSERT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{1, -3}), Satwrapper::solve_result(Unsatisfiable{}));
  EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{1}), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_TRUE(s->get_assignment(1));
  EXPECT_TRUE(s->get_assignment(3));
  s->add_clause(std::vector<int>{1});
  const std::string added = failure_text([&] { s->add_clause(std::vector<int>{-3}); });
  EXPECT_TRUE(added == "(no exception)" || added == "minisat.add_clause: the clauses are unsatisfiable") << added;
  EXPECT_EQ(s->solve(), Satwrapper::solve_result(Unsatisfiable{}));

  // The same with the clauses added after the first solve.
  auto t = make(3, {{1, 2}, {-1, 3}});
  ASSERT_EQ(t->solve(), Satwrapper::solve_result(Satisfiable{}));
  t->add_clause(std::vector<int>{-3});
  ASSERT_EQ(t->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_EQ(std::vector<bool>({t->get_assignment(1), t->get_assignment(2), t->get_assignment(3)}),
            std::vector<bool>({false, true, false}));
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
// Inside the process

TEST(Minisat, NeedsNoProgramAndNoFiles) {
  // With no program to find and no directory for files, solving still works.
  Sattest::scoped_env path("PATH", "/nonexistent");
  Sattest::scoped_env tmpdir("TMPDIR", "/nonexistent");
  auto s = make(2, {{1, 2}, {-1}});
  EXPECT_EQ(s->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_TRUE(s->get_assignment(2));
  EXPECT_EQ(s->solve_with_assumptions(std::vector<int>{-2}), Satwrapper::solve_result(Unsatisfiable{}));
}

TEST(Minisat, InstancesAreIndependent) {
  auto a = make(2, {{1}, {-2}});
  auto b = make(3, {{-1}, {2}});
  // Interleaved: clauses and solves of one never reach the other.
  ASSERT_EQ(a->solve(), Satwrapper::solve_result(Satisfiable{}));
  b->add_clause(std::vector<int>{3});
  ASSERT_EQ(b->solve(), Satwrapper::solve_result(Satisfiable{}));
  EXPECT_EQ(std::vector<bool>({a->get_assignment(1), a->get_assignment(2), a->get_assignment(3)}),
            std::vector<bool>({true, false, false}));
  EXPECT_EQ(std::vector<bool>({b->get_assignment(1), b->get_assignment(2), b->get_assignment(3)}),
            std::vector<bool>({false, true, true}));
  EXPECT_EQ(failure_text([&] { a->add_clause(std::vector<int>{-1}); }),
            "minisat.add_clause: the clauses are unsatisfiable");
  EXPECT_EQ(b->solve(), Satwrapper::solve_result(Satisfiable{}));
  b.reset();  // releasing one leaves the other usable
  EXPECT_EQ(a->solve(), Satwrapper::solve_result(Unsatisfiable{}));
  EXPECT_FALSE(a->get_assignment(1));  // the model of the first solve is gone
}

// Many solves of one instance under changing assumptions, with clauses
// added between them, as the solvers that reuse an instance do: each answer
// agrees with enumeration.
TEST(Minisat, RepeatedAssumptionsAgreeWithEnumeration) {
  const uint64_t seed = 20240612;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const int n = 10;
  auto literal = [&] {
    const int v = 1 + static_cast<int>(rng() % n);
    return rng() % 2 ? v : -v;
  };
  cnf clauses;
  minisatSolver s;
  for (int i = 0; i < n; ++i) s.add_variable();
  for (int v = 1; v <= n; ++v) {  // every variable named, so any may be assumed
    clauses.push_back({v, -v});
    s.add_clause(clauses.back());
  }
  // Kept satisfiable: a refusal would end the instance.
  auto add_random_clause = [&] {
    cnf with = clauses;
    with.push_back({literal(), literal(), literal()});
    if (!satisfiable(n, with)) return;
    clauses = with;
    s.add_clause(clauses.back());
  };
  for (int i = 0; i < 3 * n; ++i) add_random_clause();
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round % 10 == 9) add_random_clause();
    std::vector<int> assumed;
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) assumed.push_back(literal());
    cnf with = clauses;
    for (int a : assumed) with.push_back({a});
    const bool got = std::holds_alternative<Satisfiable>(s.solve_with_assumptions(assumed));
    ASSERT_EQ(got, satisfiable(n, with));
    if (got) {
      EXPECT_TRUE(model_satisfies(s, with));
    }
  }
}

} // namespace

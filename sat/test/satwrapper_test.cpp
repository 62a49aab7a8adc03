/*
 * Checks a wrapper that maps named literals to numbered solver variables, counts what passes
 * through it and allows each operation only in certain states. Most tests run it over a recording
 * solver: clauses and assumptions go down through the wrapper into a shared log, while the test
 * presets in that log the answer, the true variables or an exception. The last two tests use
 * MiniSat, so their answers come from a real search. The normal cycle is to add clauses, solve,
 * read values, then call incremental_reset before adding more; dispose ends it.
 */
#include "sat/src/satwrapper.hpp"

#include <gtest/gtest.h>

#include "sat/src/minisat/minisatwrapper.hpp"
#include "sat/test/support/sattestsupport.hpp"

using namespace Satwrapper;
using Sattest::failure_text;

namespace {

using wrapper = satWrapper<std::string>;
using lit = wrapper::literal;
using clauses = std::vector<std::vector<int>>;

lit pos(const char* v) { return positive(std::string(v)); }
lit neg(const char* v) { return negative(std::string(v)); }

// Variables, clauses and literals, each followed by its helper count, so {3, 0, 3, 0, 6, 0} means
// three variables, three clauses, six literals and no helpers.
std::vector<int64_t> counts(const wrapper& w) {
  return {w.variable_count(),       w.helper_variable_count(), w.clause_count(),
          w.helper_clause_count(),  w.literal_count(),         w.helper_literal_count()};
}

TEST(SolveResult, Texts) {
  EXPECT_EQ(format_solve_result(Unsatisfiable{}), "Unsatisfiable");
  EXPECT_EQ(format_solve_result(Satisfiable{}), "Satisfiable");
  EXPECT_EQ(format_solve_result(SolveFailure{"x"}), "SolveFailure: x");
  // The separator stays even when the failure text is empty.
  EXPECT_EQ(format_solve_result(SolveFailure{""}), "SolveFailure: ");
}

class Wrapper : public ::testing::Test {
protected:
  // Declaration order matters: log binds to the object owned by factory, and w is built from
  // factory, so both need it constructed first. Since log is a reference, what a test presets
  // there reaches the solver inside w.
  Sattest::recording_factory factory;
  Sattest::solver_log& log = *factory.log;
  wrapper w{factory};
};

TEST_F(Wrapper, FreshWrapper) {
  EXPECT_EQ(w.get_state(), ready);
  EXPECT_EQ(counts(w), std::vector<int64_t>(6, 0));
  EXPECT_EQ(failure_text([&] { w.get_solve_result(); }), "satWrapper.get_solve_result: Either not solved or disposed.");
  EXPECT_EQ(failure_text([&] { w.get_variable("a"); }), "satWrapper.get_variable: Wrong state.");
  // The array forms ask nothing of an empty array, so they answer in any state.
  EXPECT_EQ(w.get_variable_first({}), -1);
  EXPECT_EQ(w.get_variable_count({}), 0);
  EXPECT_FALSE(w.mem_variable("a"));
  // Asking about an unknown name must not create a solver variable for it.
  EXPECT_EQ(log.variables, 0);
}

TEST_F(Wrapper, UserVariablesGetSolverVariablesInFirstUseOrder) {
  // First use numbers a as 1 and b as 2. The second a reuses 1, and the repeated literal is passed
  // on rather than merged.
  w.add_clause_list({pos("a"), neg("b"), pos("a")});
  EXPECT_EQ(log.clauses, (clauses{{1, -2, 1}}));
  w.add_unit_clause(neg("c"));
  w.add_clause_array({neg("b"), pos("c")});
  EXPECT_EQ(log.clauses, (clauses{{1, -2, 1}, {-3}, {-2, 3}}));
  // The literal count is 3 + 1 + 2 = 6, so the duplicate a counts twice.
  EXPECT_EQ(counts(w), (std::vector<int64_t>{3, 0, 3, 0, 6, 0}));
  EXPECT_TRUE(w.mem_variable("b"));
  EXPECT_FALSE(w.mem_variable("d"));
  // Assumptions name new user variables too, and count them.
  w.solve_with_assumptions({pos("d"), neg("a")});
  // d is the fourth name and becomes 4, while a keeps 1 and is negated by its sign.
  EXPECT_EQ(log.assumptions, (clauses{{4, -1}}));
  EXPECT_EQ(w.variable_count(), 4);
  EXPECT_TRUE(w.mem_variable("d"));
}

TEST_F(Wrapper, ValuesAfterASolve) {
  w.add_clause_list({pos("a"), pos("b"), pos("c")});
  // These are solver numbers, not names: by first use 2 is b and 3 is c, which leaves a false.
  log.true_variables = {2, 3};
  w.solve();
  EXPECT_EQ(w.get_solve_result(), solve_result(Satisfiable{}));
  EXPECT_FALSE(w.get_variable("a"));
  EXPECT_TRUE(w.get_variable_bool("b"));
  // A name that no clause used reads as false instead of failing.
  EXPECT_FALSE(w.get_variable("never named"));
  // The result is an index into the array asked about: a and the unknown name are false, so c at
  // index 2 comes first, although b is true as well.
  EXPECT_EQ(w.get_variable_first({"a", "never named", "c", "b"}), 2);
  EXPECT_EQ(w.get_variable_first({"a", "never named"}), -1);
  // Repeated names count each time: b, c and b again make 3.
  EXPECT_EQ(w.get_variable_count({"a", "b", "c", "b"}), 3);
}

TEST_F(Wrapper, NoValuesWithoutAModel) {
  for (const solve_result& r : {solve_result(Unsatisfiable{}), solve_result(SolveFailure{"gave up"})}) {
    Sattest::recording_factory f;
    f.log->answer = r;
    wrapper u(f);
    u.add_unit_clause(pos("a"));
    u.solve();
    EXPECT_EQ(u.get_solve_result(), r);
    EXPECT_EQ(failure_text([&] { u.get_variable("a"); }), "satWrapper.get_variable: not in satisfiable state");
    EXPECT_EQ(failure_text([&] { u.get_variable_count({"a"}); }), "satWrapper.get_variable: not in satisfiable state");
    // With no name to look up, the missing model does not matter.
    EXPECT_EQ(u.get_variable_first({}), -1);
  }
}

TEST_F(Wrapper, Lifecycle) {
  w.add_unit_clause(pos("a"));
  w.solve();
  EXPECT_EQ(w.get_state(), solved);
  // A second solve needs an incremental_reset in between, even if no clause was added.
  EXPECT_EQ(failure_text([&] { w.solve(); }), "satWrapper.solve: Already solved or disposed.");
  w.incremental_reset();
  EXPECT_EQ(log.resets, 1);
  EXPECT_EQ(w.get_state(), ready);
  // The stored result and the counts stay; more clauses and a solve follow.
  EXPECT_EQ(failure_text([&] { w.get_solve_result(); }), "satWrapper.get_solve_result: Either not solved or disposed.");
  w.add_unit_clause(pos("b"));
  // The recording solver reads the answer when it is asked to solve, so this changes the second
  // solve only.
  log.answer = Unsatisfiable{};
  w.solve();
  EXPECT_EQ(w.get_solve_result(), solve_result(Unsatisfiable{}));
  // Counts run on across the reset: one clause before it and one after.
  EXPECT_EQ(w.clause_count(), 2);
  w.dispose();
  EXPECT_EQ(log.disposed, 1);
  EXPECT_EQ(w.get_state(), disposed);
  EXPECT_EQ(failure_text([&] { w.dispose(); }), "satWrapper.dispose: Already disposed.");
  // The refused second call must not reach the solver again.
  EXPECT_EQ(log.disposed, 1);
  // Counts and membership remain readable.
  EXPECT_EQ(w.variable_count(), 2);
  EXPECT_TRUE(w.mem_variable("b"));
}

TEST_F(Wrapper, DisposeFromReady) {
  w.dispose();
  EXPECT_EQ(w.get_state(), disposed);
  EXPECT_EQ(failure_text([&] { w.solve(); }), "satWrapper.solve: Already solved or disposed.");
  EXPECT_EQ(failure_text([&] { w.solve_with_assumptions({}); }),
            "satWrapper.solve_with_assumptions: Already solved or disposed.");
}

TEST_F(Wrapper, FailingSolverLeavesStateSolvedAndTheOldResult) {
  // The first solve stores a result that the failing one could overwrite, and the reset is needed
  // to make another solve legal.
  log.answer = Unsatisfiable{};
  w.solve();
  w.incremental_reset();
  log.throw_on_solve = "back end broke";
  // The back end's exception passes through the wrapper unchanged. Afterwards the state is solved,
  // so get_solve_result answers, but with the result of the earlier solve.
  EXPECT_EQ(failure_text([&] { w.solve(); }), "back end broke");
  EXPECT_EQ(w.get_state(), solved);
  EXPECT_EQ(w.get_solve_result(), solve_result(Unsatisfiable{}));
}

// Every operation that needs a state, run in the states where it must fail.
TEST_F(Wrapper, WrongStateFailuresChangeNothing) {
  using op = std::function<void(wrapper&)>;
  auto f = [](int) { return pos("x"); };
  const std::string helper = "satWrapper.add_helper_clause: Wrong state.";
  // Operations that must fail outside ready, each with its expected text. The text shows which
  // check fires: add_helper_atleastone reports as add_clause, the other add_helper operations with
  // their common text.
  const std::vector<std::pair<op, std::string>> need_ready = {
      {[](wrapper& u) { u.add_clause_array({pos("x")}); }, "satWrapper.add_clause: Wrong state."},
      {[](wrapper& u) { u.add_clause_list({pos("x")}); }, "satWrapper.add_clause: Wrong state."},
      {[](wrapper& u) { u.add_unit_clause(pos("x")); }, "satWrapper.add_clause: Wrong state."},
      {[f](wrapper& u) { u.add_helper_atleastone(0, 1, {}, f); }, "satWrapper.add_clause: Wrong state."},
      {[f](wrapper& u) { u.add_helper_atmostone(0, 1, {}, f); }, helper},
      {[f](wrapper& u) { u.add_helper_exactlyone(0, 1, {}, f); }, helper},
      // The state is tested before the empty range.
      {[f](wrapper& u) { u.add_helper_exactlyone(1, 0, {}, f); }, helper},
      {[](wrapper& u) { u.add_helper_conjunction(pos("x"), {pos("y")}); }, helper},
      {[](wrapper& u) { u.add_helper_disjunction(pos("x"), {pos("y")}); }, helper},
      {[](wrapper& u) { u.add_helper_equivalent(pos("x"), pos("y")); }, helper},
      {[](wrapper& u) { u.add_helper_equivalent_to_counterequivalent(pos("x"), pos("y"), pos("z")); }, helper},
      {[f](wrapper& u) { u.add_helper_atleastcount(1, 0, 1, {}, f); }, helper},
      {[f](wrapper& u) { u.add_helper_atmostcount(1, 0, 1, {}, f); }, helper},
      {[](wrapper& u) { u.add_helper_addition({pos("x")}, {pos("y")}, {pos("z")}); }, helper},
      {[](wrapper& u) { u.add_helper_multiplication({pos("x")}, {pos("y")}, {pos("z")}); }, helper},
      {[](wrapper& u) { u.add_helper_not_equal_pairs({{pos("x"), pos("y")}}); }, helper},
      {[](wrapper& u) { u.add_formula(sf_atom(std::string("x"))); }, "satWrapper.add_formula: Wrong state."},
      {[](wrapper& u) { u.solve(); }, "satWrapper.solve: Already solved or disposed."},
      {[](wrapper& u) { u.solve_with_assumptions({pos("x")}); },
       "satWrapper.solve_with_assumptions: Already solved or disposed."},
  };
  // Operations that must fail outside solved. The arrays hold a name because empty ones would
  // answer in any state.
  const std::vector<std::pair<op, std::string>> need_solved = {
      {[](wrapper& u) { u.get_variable("a"); }, "satWrapper.get_variable: Wrong state."},
      {[](wrapper& u) { u.get_variable_bool("a"); }, "satWrapper.get_variable: Wrong state."},
      {[](wrapper& u) { u.get_variable_first({"a"}); }, "satWrapper.get_variable: Wrong state."},
      {[](wrapper& u) { u.get_variable_count({"a"}); }, "satWrapper.get_variable: Wrong state."},
      {[](wrapper& u) { u.get_solve_result(); }, "satWrapper.get_solve_result: Either not solved or disposed."},
      {[](wrapper& u) { u.incremental_reset(); }, "satWrapper.incremental_reset: Wrong state"},
  };
  // Ways to bring a new wrapper into a state; disposed is reached by two routes, as both must
  // refuse the same operations.
  const std::vector<std::pair<const char*, op>> states = {
      {"ready", [](wrapper&) {}},
      {"solved", [](wrapper& u) { u.solve(); }},
      {"disposed from ready", [](wrapper& u) { u.dispose(); }},
      {"disposed from solved", [](wrapper& u) { u.solve(); u.dispose(); }},
  };
  for (const auto& [state, reach] : states) {
    const bool is_ready = std::string(state) == "ready";
    const bool is_solved = std::string(state) == "solved";
    for (const auto* table : {&need_ready, &need_solved}) {
      // Skips the legal pairings. Ready thus runs the 6 entries of need_solved, solved the 19 of
      // need_ready, and each disposed state all 25, which makes 75 runs.
      if ((table == &need_ready && is_ready) || (table == &need_solved && is_solved)) continue;
      for (const auto& [run, text] : *table) {
        SCOPED_TRACE(std::string(state) + ": " + text);
        // A new factory and wrapper for each run keep one operation's effects out of the next
        // comparison.
        Sattest::recording_factory fresh;
        wrapper u(fresh);
        // Gives a baseline that is not all zero. Most operations in need_ready name x, which is
        // new here, so a variable created before the state test would raise the count from 1 to 2.
        u.add_unit_clause(pos("a"));
        reach(u);
        const int state_before = u.get_state();
        const auto counts_before = counts(u);
        const auto log_before = fresh.log->clauses;
        const int vars_before = fresh.log->variables;
        EXPECT_EQ(failure_text([&] { run(u); }), text);
        EXPECT_EQ(u.get_state(), state_before);
        EXPECT_EQ(counts(u), counts_before);
        // The counts above are the wrapper's own; the log shows whether anything reached the
        // solver before the failure.
        EXPECT_EQ(fresh.log->clauses, log_before);
        EXPECT_EQ(fresh.log->variables, vars_before);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Over the MiniSat back end

TEST(WrapperOverMinisat, IncrementalProblem) {
  Minisatwrapper::minisatSolverFactory factory;
  satWrapper<int> w(factory);
  w.add_clause_array({positive(1), positive(2)});
  // With 1 assumed false, the clause (1 or 2) forces 2 to be true.
  w.solve_with_assumptions({negative(1)});
  EXPECT_EQ(w.get_solve_result(), solve_result(Satisfiable{}));
  EXPECT_FALSE(w.get_variable(1));
  EXPECT_TRUE(w.get_variable(2));
  w.incremental_reset();
  // The two clauses say that 2 implies 3 and 3 implies not 1. Assuming 1 therefore makes 3 and
  // then 2 false, so one variable is true and it stands at index 2 of {3, 2, 1}.
  w.add_clause_array({negative(2), positive(3)});
  w.add_clause_array({negative(3), negative(1)});
  w.solve_with_assumptions({positive(1)});
  EXPECT_EQ(w.get_solve_result(), solve_result(Satisfiable{}));
  EXPECT_EQ(w.get_variable_count({1, 2, 3}), 1);
  EXPECT_EQ(w.get_variable_first({3, 2, 1}), 2);
  w.incremental_reset();
  // Now 2 is fixed, hence 3 is true and 1 false, which contradicts the assumption of 1.
  w.add_unit_clause(positive(2));
  w.solve_with_assumptions({positive(1)});
  EXPECT_EQ(w.get_solve_result(), solve_result(Unsatisfiable{}));
  w.incremental_reset();
  // An assumption holds for its own solve only. Without it the clauses are satisfiable again, with
  // 2 and 3 true and 1 false.
  w.solve();
  EXPECT_EQ(w.get_solve_result(), solve_result(Satisfiable{}));
  EXPECT_EQ(w.get_variable_count({1, 2, 3}), 2);
  w.dispose();
}

TEST(WrapperOverMinisat, EmptyClauseIsCountedThenRefused) {
  Minisatwrapper::minisatSolverFactory factory;
  satWrapper<int> w(factory);
  // The exception comes from the back end after the wrapper has counted the clause, so the count
  // is 1 with no literals. The wrapper stays ready, and the solve that follows reports the
  // contradiction as a normal result.
  EXPECT_EQ(failure_text([&] { w.add_clause_array({}); }), "minisat.add_clause: the clauses are unsatisfiable");
  EXPECT_EQ(w.clause_count(), 1);
  EXPECT_EQ(w.literal_count(), 0);
  w.solve();
  EXPECT_EQ(w.get_solve_result(), solve_result(Unsatisfiable{}));
}

} // namespace

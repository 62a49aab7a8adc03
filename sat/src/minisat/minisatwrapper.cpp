#include "sat/src/minisat/minisatwrapper.hpp"

#include <minisat/simp/SimpSolver.h>

#include <climits>
#include <new>
#include <vector>

namespace Minisatwrapper {

using Qorexceptions::Failure;
using Qorexceptions::InvalidArgument;
// The macros l_True, l_False and l_Undef name lbool unqualified.
using Minisat::lbool;

namespace {

// Literal codes must fit an int: variables up to (INT_MAX - 1) / 2.
constexpr int max_variable = (INT_MAX - 1) / 2;

// MiniSat reports exhausted memory with an exception of its own, which is no
// std::exception; callers see the standard one.
template <class F>
auto out_of_memory_as_bad_alloc(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Minisat::OutOfMemoryException&) {
    throw std::bad_alloc();
  }
}

// Variable 0 has no interface literal; it stays out of the search. Without
// elimination the solver is a plain incremental one.
std::unique_ptr<Minisat::SimpSolver> new_solver(bool elimination) {
  auto s = std::make_unique<Minisat::SimpSolver>();
  s->newVar(l_Undef, false);
  if (!elimination) s->eliminate(true);
  return s;
}

} // namespace

// The problems of the SAT-based solvers shrink a lot by variable elimination
// (several times faster solves), so the first solve runs it and turns it off
// for good. An eliminated variable must not occur again: should a later
// clause or assumption name one, the solver is rebuilt without elimination
// from the clauses recorded until then (learnt clauses are lost, once).
struct minisatSolver::state {
  std::unique_ptr<Minisat::SimpSolver> solver = new_solver(true);
  Minisat::vec<Minisat::Lit> lits;  // the mapped clause or assumptions of the call
  bool solved = false;              // the first solve (and its elimination) has run
  std::vector<char> named;          // per variable, until the first solve: a clause named it
  std::vector<char> eliminated;     // per variable, after the first solve; empty when none was
  std::vector<int> recorded;        // literal codes of the clauses added, each ended by 0, while a rebuild may come

  bool names_eliminated() const {
    if (eliminated.empty()) return false;
    for (int i = 0; i < lits.size(); ++i) {
      const int v = Minisat::var(lits[i]);
      if (v < static_cast<int>(eliminated.size()) && eliminated[static_cast<std::size_t>(v)]) return true;
    }
    return false;
  }

  void record() {
    for (int i = 0; i < lits.size(); ++i) recorded.push_back(Minisat::toInt(lits[i]));
    recorded.push_back(0);
    if (solved) return;
    named.resize(static_cast<std::size_t>(solver->nVars()), 0);
    for (int i = 0; i < lits.size(); ++i) named[static_cast<std::size_t>(Minisat::var(lits[i]))] = 1;
  }

  // A variable that no clause names yet would be eliminated for nothing, and
  // the first clause naming it later would force a rebuild.
  void before_first_solve() {
    for (int v = 0; v < solver->nVars(); ++v)
      if (static_cast<std::size_t>(v) >= named.size() || !named[static_cast<std::size_t>(v)]) solver->setFrozen(v, true);
    named = {};
  }

  void after_first_solve() {
    solved = true;
    if (solver->eliminated_vars > 0) {
      eliminated.assign(static_cast<std::size_t>(solver->nVars()), 0);
      for (int v = 0; v < solver->nVars(); ++v) eliminated[static_cast<std::size_t>(v)] = solver->isEliminated(v);
    } else {
      recorded = {};  // nothing to rebuild, ever
    }
  }

  // Replaces the solver by one without elimination that holds the recorded
  // clauses; the buffer is kept.
  void rebuild() {
    std::unique_ptr<Minisat::SimpSolver> fresh = new_solver(false);
    const int vars = solver->nVars();
    while (fresh->nVars() < vars) fresh->newVar();
    // The clauses were accepted once, so they are again (a refusal would
    // leave the new solver unsatisfiable, as it must).
    Minisat::vec<Minisat::Lit> clause;
    for (int code : recorded) {
      if (code != 0) {
        clause.push(Minisat::toLit(code));
        continue;
      }
      fresh->addClause_(clause);
      clause.clear();
    }
    solver->model.copyTo(fresh->model);  // the last model stays readable
    solver = std::move(fresh);
    eliminated = {};
    recorded = {};
  }

  // Every variable of the buffer exists in the solver.
  void make_variables() {
    for (int i = 0; i < lits.size(); ++i)
      while (Minisat::var(lits[i]) >= solver->nVars()) solver->newVar();
  }
};

int litmap(int lit) {
  if (lit == 0) throw InvalidArgument("minisat.litmap: 0 is not a literal");
  if (lit < -max_variable || lit > max_variable)
    throw InvalidArgument("minisat.litmap: literal " + std::to_string(lit) + " out of range");
  return lit > 0 ? 2 * lit : 2 * -lit + 1;
}

minisatSolver::minisatSolver() : s_(out_of_memory_as_bad_alloc([] { return std::make_unique<state>(); })) {}

minisatSolver::~minisatSolver() = default;

int minisatSolver::add_variable() {
  if (counter_ >= max_variable) throw Failure("minisat.add_variable: too many variables");
  return ++counter_;
}

void minisatSolver::map_literals(std::span<const int> lits, const char* where) {
  Minisat::vec<Minisat::Lit>& out = s_->lits;
  out.clear();
  for (int l : lits) {
    if (l != 0 && (l > counter_ || l < -counter_))
      throw InvalidArgument(std::string(where) + ": variable " + std::to_string(l < 0 ? -static_cast<int64_t>(l) : l) +
                            " was not created by add_variable");
    out.push(Minisat::toLit(litmap(l)));
  }
}

void minisatSolver::add_clause(std::span<const int> lits) {
  out_of_memory_as_bad_alloc([&] {
    map_literals(lits, "minisat.add_clause");
    state& s = *s_;
    // A clause brings its variables into being, even one that is refused.
    s.make_variables();
    // Refused once, refused ever after; the clause could name an eliminated variable.
    if (!s.solver->okay()) throw UnsatisfiableException();
    if (s.names_eliminated()) s.rebuild();
    if (!s.solved || !s.eliminated.empty()) s.record();
    // addClause_ may reorder and shrink the buffer; it is rebuilt every call.
    if (!s.solver->addClause_(s.lits)) throw UnsatisfiableException();
  });
}

Satwrapper::solve_result minisatSolver::run(bool assumptions) {
  state& s = *s_;
  const bool sat = out_of_memory_as_bad_alloc([&] {
    Minisat::SimpSolver& solver = *s.solver;
    if (!solver.simplify()) {
      // No solve follows, so the model of an earlier one would stay readable.
      solver.model.clear();
      return false;
    }
    const bool first = !s.solved;
    if (first) s.before_first_solve();
    const bool r = assumptions ? solver.solve(s.lits, first, first) : solver.solve(first, first);
    if (first) s.after_first_solve();
    return r;
  });
  if (sat) return Satwrapper::Satisfiable{};
  return Satwrapper::Unsatisfiable{};
}

Satwrapper::solve_result minisatSolver::solve() { return run(false); }

Satwrapper::solve_result minisatSolver::solve_with_assumptions(std::span<const int> lits) {
  out_of_memory_as_bad_alloc([&] { map_literals(lits, "minisat.solve_with_assumptions"); });
  // MiniSat indexes its tables by variable: one that no clause named is unknown to it.
  for (int i = 0; i < s_->lits.size(); ++i)
    if (Minisat::var(s_->lits[i]) >= s_->solver->nVars())
      throw InvalidArgument("minisat.solve_with_assumptions: assumed variable " +
                            std::to_string(Minisat::var(s_->lits[i])) + " occurs in no clause");
  if (s_->solver->okay() && s_->names_eliminated()) out_of_memory_as_bad_alloc([&] { s_->rebuild(); });
  return run(true);
}

bool minisatSolver::get_assignment(int v) {
  if (v <= 0) throw InvalidArgument("minisat.get_assignment: variable " + std::to_string(v) + " is not positive");
  const Minisat::vec<lbool>& model = s_->solver->model;
  return v < model.size() && model[v] == l_True;
}

void minisatSolver::print_dimacs(std::ostream&) { throw Failure("unsupported method: minisat.print_dimacs"); }

} // namespace Minisatwrapper

// The MiniSat back end: each minisatSolver owns one incremental MiniSat
// solver of the linked library, which simplifies the problem by variable
// elimination at the first solve. The library's headers stay in the source
// file (they define l_True, l_False and l_Undef as macros).
#pragma once

#include <memory>
#include <span>
#include <string>

#include "qorlib/src/data/qorexceptions.hpp"
#include "sat/src/satwrapper.hpp"

namespace Minisatwrapper {

// add_clause found the problem unsatisfiable already.
class UnsatisfiableException : public Qorexceptions::Failure {
public:
  UnsatisfiableException() : Qorexceptions::Failure("minisat.add_clause: the clauses are unsatisfiable") {}
};

// Interface literal to MiniSat literal code: v > 0 gives 2v, v < 0 gives
// 2|v| + 1. MiniSat variable 0 is never used.
int litmap(int lit);

class minisatSolver final : public Satwrapper::satSolver {
public:
  minisatSolver();
  ~minisatSolver() override;
  minisatSolver(const minisatSolver&) = delete;
  minisatSolver& operator=(const minisatSolver&) = delete;

  void dispose() override {}
  int add_variable() override;
  // Every literal must name a variable that add_variable handed out. Once
  // MiniSat finds the clauses unsatisfiable, this and every later add_clause
  // fail.
  void add_clause(std::span<const int> lits) override;
  Satwrapper::solve_result solve() override;
  // Every assumed variable must occur in a clause added before.
  Satwrapper::solve_result solve_with_assumptions(std::span<const int> lits) override;
  // False for a value MiniSat left undefined and beyond the model.
  bool get_assignment(int v) override;
  void print_dimacs(std::ostream& out) override;

private:
  struct state;  // the MiniSat solver and what its elimination needs

  void map_literals(std::span<const int> lits, const char* where);
  Satwrapper::solve_result run(bool assumptions);

  std::unique_ptr<state> s_;
  int counter_ = 0;
};

class minisatSolverFactory final : public Satwrapper::satSolverFactory {
public:
  std::string description() const override { return "MiniSAT"; }
  std::string identifier() const override { return "minisat"; }
  std::string short_identifier() const override { return "ms"; }
  std::string copyright() const override { return "Copyright (c) 2003-2006, Niklas Een, Niklas Sorensson"; }
  std::string url() const override { return "http://minisat.se/"; }
  std::unique_ptr<Satwrapper::satSolver> new_instance() const override { return std::make_unique<minisatSolver>(); }
};

} // namespace Minisatwrapper

// The MiniSat back end. The dependency is the `minisat` program: cnf_solver
// keeps the clauses (propagating unit clauses as they arrive, so that a
// contradiction shows when the clause is added) and runs the program on a
// DIMACS file for each solve. minisatSolver adapts it to the solver interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "sat/src/satwrapper.hpp"

namespace Minisatwrapper {

// add_clause found the problem unsatisfiable already.
class UnsatisfiableException : public Qorexceptions::Failure {
public:
  UnsatisfiableException() : Qorexceptions::Failure("minisat.add_clause: the clauses are unsatisfiable") {}
};

enum class lbool : int8_t { False = -1, Undef = 0, True = 1 };

// Clauses over literal codes: 2v is variable v (v >= 1), 2v+1 its negation.
// A variable comes into being with the first clause that names it.
class cnf_solver {
public:
  // False when the clauses have become unsatisfiable (and ever after).
  bool add_clause(std::span<const int> codes);
  // False when unsatisfiable; units are propagated as clauses arrive.
  bool simplify() const { return ok_; }
  // simplify, then the program on the clauses and the assumptions (which
  // hold for this solve only); every assumed variable must be known already.
  bool solve(std::span<const int> assumptions);
  // The value in the model of the last solve; Undef beyond it, and after an
  // unsatisfiable solve.
  lbool model_value(int code) const;
  // The largest variable that a clause named, 0 for none.
  int nvars() const { return nvars_; }

private:
  void grow(int var);
  void enqueue(int code);
  bool propagate();
  // Writes the problem with the assumptions as unit clauses in DIMACS form;
  // answers its largest variable.
  int write_dimacs(int fd, const std::string& path, std::span<const int> assumptions) const;
  bool satisfied_by_model(std::span<const int> assumptions) const;

  bool ok_ = true;
  int nvars_ = 0;
  std::vector<int8_t> value_;               // per literal code: 1 true, -1 false, 0 open (top level)
  std::vector<int> trail_;                  // literal codes fixed at the top level
  std::size_t qhead_ = 0;
  std::vector<int> lits_;                   // the stored clauses, one after another
  std::vector<std::size_t> begin_;          // clause i is lits_[begin_[i] .. begin_[i+1])
  std::vector<std::vector<uint32_t>> watch_;  // per literal code: clauses watching it
  std::vector<int8_t> model_;               // per variable: 1, -1, or 0 for none
  std::vector<int> scratch_;
};

// Interface literal to literal code: v > 0 gives 2v, v < 0 gives 2|v| + 1.
int litmap(int lit);

class minisatSolver final : public Satwrapper::satSolver {
public:
  void dispose() override {}
  int add_variable() override;
  // Every literal must name a variable that add_variable handed out.
  void add_clause(std::span<const int> lits) override;
  Satwrapper::solve_result solve() override;
  Satwrapper::solve_result solve_with_assumptions(std::span<const int> lits) override;
  bool get_assignment(int v) override;
  void print_dimacs(std::ostream& out) override;

private:
  void map_literals(std::span<const int> lits, const char* where);

  cnf_solver solver_;
  int counter_ = 0;
  std::vector<int> codes_;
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

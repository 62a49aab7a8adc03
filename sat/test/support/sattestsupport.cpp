/*
 * Gives the tests a solver that does no search: it notes variables, clauses, assumptions, resets
 * and disposals in a log shared with its factory, and a solve returns the preset answer or throws
 * the preset text. Separate helpers turn an exception into its text and restore an environment
 * variable at scope end.
 */
#include "sat/test/support/sattestsupport.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace Sattest {

std::string failure_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

namespace {

class recording_solver : public Satwrapper::satSolver {
public:
  explicit recording_solver(std::shared_ptr<solver_log> log) : log_(std::move(log)) {}
  void dispose() override { ++log_->disposed; }
  // Numbers start at 1, since 0 could not carry a sign for negation.
  int add_variable() override { return ++log_->variables; }
  void add_clause(std::span<const int> lits) override { log_->clauses.emplace_back(lits.begin(), lits.end()); }
  Satwrapper::solve_result solve() override { return answer({}); }
  Satwrapper::solve_result solve_with_assumptions(std::span<const int> lits) override { return answer(lits); }
  bool get_assignment(int v) override {
    return std::find(log_->true_variables.begin(), log_->true_variables.end(), v) != log_->true_variables.end();
  }
  void print_dimacs(std::ostream&) override {}
  void incremental_reset() override { ++log_->resets; }

private:
  Satwrapper::solve_result answer(std::span<const int> lits) {
    // Recorded before the throw, so a failing solve leaves an entry too.
    log_->assumptions.emplace_back(lits.begin(), lits.end());
    if (log_->throw_on_solve) throw std::runtime_error(*log_->throw_on_solve);
    return log_->answer;
  }
  std::shared_ptr<solver_log> log_;
};

} // namespace

std::unique_ptr<Satwrapper::satSolver> recording_factory::new_instance() const {
  return std::make_unique<recording_solver>(log);
}

scoped_env::scoped_env(const char* name, const std::optional<std::string>& value) : name_(name) {
  // Copied at once, because setenv and unsetenv may invalidate the pointer from getenv.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

scoped_env::~scoped_env() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

} // namespace Sattest

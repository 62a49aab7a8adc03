// Shared fixtures of the SAT interface tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sat/src/satwrapper.hpp"

namespace Sattest {

// The text of the exception that f throws, or "(no exception)".
std::string failure_text(const std::function<void()>& f);

// What a recording solver saw, shared with the test after the wrapper took
// the instance over.
struct solver_log {
  int variables = 0;
  std::vector<std::vector<int>> clauses;
  std::vector<std::vector<int>> assumptions;  // one entry per solve, empty for plain solves
  int disposed = 0;
  int resets = 0;
  // What the next solves answer; a set text makes them throw it.
  Satwrapper::solve_result answer = Satwrapper::Satisfiable{};
  std::optional<std::string> throw_on_solve;
  std::vector<int> true_variables;
};

// A solver that only records; no search.
class recording_factory : public Satwrapper::satSolverFactory {
public:
  explicit recording_factory(std::string id = "recording") : id_(std::move(id)) {}
  std::string description() const override { return "records calls"; }
  std::string identifier() const override { return id_; }
  std::string short_identifier() const override { return "rec"; }
  std::string copyright() const override { return "none"; }
  std::string url() const override { return "none"; }
  std::unique_ptr<Satwrapper::satSolver> new_instance() const override;

  std::shared_ptr<solver_log> log = std::make_shared<solver_log>();

private:
  std::string id_;
};

// Sets (or with nullopt, unsets) an environment variable until the end of
// the scope.
class scoped_env {
public:
  scoped_env(const char* name, const std::optional<std::string>& value);
  ~scoped_env();
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

} // namespace Sattest

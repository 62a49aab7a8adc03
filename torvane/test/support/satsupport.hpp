// Shared fixtures of the SAT-based solver tests: start-up of the registries,
// a stand-in SAT back end, captured messages and failure texts.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sat/src/satwrapper.hpp"
#include "torvane/src/paritygame/paritygame.hpp"

namespace Satsupport {

// The SAT back ends ("minisat", the default) and the library's solvers, as at
// start-up; the solver registered under the identifier.
Paritygame::solver registered(const std::string& identifier);

// The text of the exception that f throws, or "no failure".
std::string failure_text(const std::function<void()>& f);

// Captures the library's messages at a verbosity; times ("0.12 msec",
// "0.00 sec") read as T.
class Messages {
public:
  explicit Messages(int verbosity);
  ~Messages();
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;
  std::string text() const;

private:
  std::ostringstream out_;
};

// What the stand-in back end's instances saw.
struct fake_log {
  int instances = 0;
  std::vector<std::vector<int>> clauses;
  int disposed = 0;
};

// A SAT back end whose instances record their clauses and answer every solve
// with the given result and every value with false.
class fake_factory : public Satwrapper::satSolverFactory {
public:
  explicit fake_factory(Satwrapper::solve_result answer) : answer_(std::move(answer)) {}
  std::string description() const override { return "answers without search"; }
  std::string identifier() const override { return "fake"; }
  std::string short_identifier() const override { return "fk"; }
  std::string copyright() const override { return "none"; }
  std::string url() const override { return "none"; }
  std::unique_ptr<Satwrapper::satSolver> new_instance() const override;

  std::shared_ptr<fake_log> log = std::make_shared<fake_log>();

private:
  Satwrapper::solve_result answer_;
};

// Makes the registry's default SAT back end the given one until the end of
// the scope, when the start-up registry is restored.
class default_backend {
public:
  explicit default_backend(std::shared_ptr<const Satwrapper::satSolverFactory> factory);
  ~default_backend();
  default_backend(const default_backend&) = delete;
  default_backend& operator=(const default_backend&) = delete;
};

// Empties the SAT back-end registry until the end of the scope.
class no_backend {
public:
  no_backend();
  ~no_backend();
  no_backend(const no_backend&) = delete;
  no_backend& operator=(const no_backend&) = delete;
};

} // namespace Satsupport

namespace Satsupport {

// How many pieces of the game the universal solver hands to the back end.
int backend_calls(const Paritygame::paritygame& g, const Paritygame::solver& backend);

// Small random games that often reach a back end: a cycle through the live
// nodes keeps them one component, random edges add choices and self loops,
// and up to two nodes at the end are dead ends that others may enter (none
// without dead ends).
Paritygame::paritygame small_game(int max_nodes, bool dead_ends);

// n nodes in strongly connected clusters of the given size (the last may be
// smaller), each a cycle with random inner edges and self loops, plus a few
// edges from each cluster into earlier ones: the universal solver hands the
// back end pieces of at most one cluster.
Paritygame::paritygame clustered_game(int n, int cluster, Paritygame::priority max_prio);

} // namespace Satsupport

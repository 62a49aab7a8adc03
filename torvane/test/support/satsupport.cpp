/*
 * Gives the solver tests their start-up, scripted SAT back ends, captured messages and random
 * games. A fake_factory shares one log with its solvers, so a test can read the recorded clauses
 * after a solver is gone. The guard classes change process-wide state in their constructors and
 * run the normal initialisation again in their destructors. That does not bring back the setting
 * of an enclosing guard, so nesting them loses the outer one.
 */
#include "torvane/test/support/satsupport.hpp"

#include <algorithm>
#include <exception>
#include <regex>

#include "sat/src/satsolverregistry.hpp"
#include "sat/src/satsolvers.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/torvane/basics.hpp"
#include "torvane/test/support/librarystartup.hpp"

namespace Satsupport {

namespace {

class fake_solver : public Satwrapper::satSolver {
public:
  fake_solver(std::shared_ptr<fake_log> log, Satwrapper::solve_result answer)
      : log_(std::move(log)), answer_(std::move(answer)) {}
  void dispose() override { ++log_->disposed; }
  // Numbers start at 1, since a literal carries its negation in the sign and 0 has none.
  int add_variable() override { return ++variables_; }
  void add_clause(std::span<const int> lits) override { log_->clauses.emplace_back(lits.begin(), lits.end()); }
  Satwrapper::solve_result solve() override { return answer_; }
  Satwrapper::solve_result solve_with_assumptions(std::span<const int>) override { return answer_; }
  bool get_assignment(int) override { return false; }
  void print_dimacs(std::ostream&) override {}

private:
  std::shared_ptr<fake_log> log_;
  Satwrapper::solve_result answer_;
  int variables_ = 0;
};

} // namespace

Paritygame::solver registered(const std::string& identifier) {
  Librarystartup::start_up();
  return Solverregistry::find_solver(identifier).factory({});
}

std::string failure_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

Messages::Messages(int verbosity) {
  // The reset comes first, so that it cannot undo the verbosity and output set after it.
  Basics::init();
  Basics::set_verbosity(verbosity);
  Basics::set_message_output(out_);
}

// The body runs before out_ is destroyed, so the stream still exists during the reset.
Messages::~Messages() { Basics::init(); }

std::string Messages::text() const {
  return std::regex_replace(out_.str(), std::regex(R"(\d+\.\d\d (msec|sec))"), "T");
}

std::unique_ptr<Satwrapper::satSolver> fake_factory::new_instance() const {
  // Possible in a const method because only the pointer is const here, not the log it shares.
  ++log->instances;
  return std::make_unique<fake_solver>(log, answer_);
}

default_backend::default_backend(std::shared_ptr<const Satwrapper::satSolverFactory> factory) {
  // Start-up must be over first: run later, it would initialise the registry again and drop this
  // back end.
  Librarystartup::start_up();
  Satsolverregistry::register_solver(std::move(factory));
}

default_backend::~default_backend() { Satsolvers::init(); }

no_backend::no_backend() {
  Librarystartup::start_up();
  Satsolverregistry::init();
}

no_backend::~no_backend() { Satsolvers::init(); }

} // namespace Satsupport

#include <numeric>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Satsupport {

int backend_calls(const Paritygame::paritygame& g, const Paritygame::solver& backend) {
  int calls = 0;
  const Paritygame::solver counting = [&](Paritygame::paritygame& piece) {
    ++calls;
    return backend(piece);
  };
  Univsolve::universal_solve(Univsolve::universal_solve_def_options(false, 2), counting, g);
  return calls;
}

Paritygame::paritygame small_game(int max_nodes, bool dead_ends) {
  using Qormaths::RandomUtils::draw_below;
  using namespace Paritygame;
  // max_nodes 5 gives 2 to 5 nodes, so max_nodes must be at least 2. With two nodes and a draw of
  // 2, live is 0: the loops over live nodes do nothing and both nodes are dead ends.
  const int n = 2 + static_cast<int>(draw_below(max_nodes - 1));
  const int live = dead_ends ? n - static_cast<int>(draw_below(3)) : n;
  const priority max_prio = 1 + draw_below(6);
  paritygame g = pg_create(n);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, v, draw_below(max_prio + 1));
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
  }
  std::vector<node> perm(static_cast<std::size_t>(live));
  std::iota(perm.begin(), perm.end(), 0);
  for (int i = live - 1; i > 0; --i)
    std::swap(perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(draw_below(i + 1))]);
  for (int i = 0; i < live; ++i)
    pg_add_edge(g, perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>((i + 1) % live)]);
  for (node v = 0; v < live; ++v)
    for (int k = static_cast<int>(draw_below(4)); k > 0; --k) pg_add_edge(g, v, static_cast<node>(draw_below(n)));
  return g;
}

Paritygame::paritygame clustered_game(int n, int cluster, Paritygame::priority max_prio) {
  using Qormaths::RandomUtils::draw_below;
  using namespace Paritygame;
  paritygame g = pg_create(n);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, v, draw_below(max_prio + 1));
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
  }
  // For n 10 and cluster 4 the ranges are 0 to 3, 4 to 7 and 8 to 9.
  for (node first = 0; first < n; first += cluster) {
    const node last = std::min(n, first + cluster) - 1;
    const int size = last - first + 1;
    for (node v = first; v <= last; ++v) {
      pg_add_edge(g, v, v == last ? first : v + 1);
      for (int k = static_cast<int>(draw_below(3)); k > 0; --k)
        pg_add_edge(g, v, first + static_cast<node>(draw_below(size)));
      // Cross edges lead only to nodes below first, so no cycle can span two clusters and each
      // stays its own component. The first cluster has no earlier nodes and makes no draw here.
      if (first > 0 && draw_below(8) == 0) pg_add_edge(g, v, static_cast<node>(draw_below(first)));
    }
  }
  return g;
}

} // namespace Satsupport

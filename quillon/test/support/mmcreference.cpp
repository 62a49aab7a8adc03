/*
 * Computes, subformula by subformula, one truth value per state and reads the answer off at the
 * initial state. The text overload of holds parses both arguments and passes them to the other
 * overload, which checks the initial state, brings the formula into positive form and starts an
 * evaluator. There eval and fixpoint call each other for nested binders and share env, the current
 * sets of the bound variables. Games take a separate path: they are converted, solved exhaustively
 * and, for a printed game, written out again as text.
 */
#include "quillon/test/support/mmcreference.hpp"

#include <map>
#include <stdexcept>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "torvane/test/support/bruteforce.hpp"

namespace Mmcreference {

namespace {

using namespace Qormmcformula;
using states = std::vector<bool>;

// Keeps a reference to the system, which must outlive the evaluator. Each states vector is indexed
// by node number.
struct evaluator {
  const Qortransitionsys::explicit_ts& ts;
  std::map<std::string, states> env;

  std::size_t size() const { return ts.system.nodes.size(); }

  // Nodes store propositions as indices into the system's name list, so the comparison goes
  // through that list. A name the system lacks is false at every state, and its negation true.
  bool prop_at(const std::string& name, std::size_t s) const {
    for (int p : ts.system.nodes[s].propositions)
      if (ts.system.propositions[static_cast<std::size_t>(p)] == name) return true;
    return false;
  }

  // Iterates from all false (mu) or all true (nu) until a round changes nothing. This ends because
  // the positive form makes the body monotone in x, so the set only grows or only shrinks. For mu
  // X.(p | <>X) on 0 -> 1 -> 2 with p at 2 the rounds give {2}, {1,2}, {0,1,2} and {0,1,2} again.
  states fixpoint(const std::string& x, const mmc_formula& body, bool nu) {
    states cur(size(), nu);
    // An inner binder may reuse the name of an outer one. Without putting the outer set back,
    // later occurrences of the outer variable would read the inner result.
    const auto saved = env.find(x) == env.end() ? std::optional<states>() : std::optional<states>(env[x]);
    for (;;) {
      // A fixpoint nested in the body starts afresh in every round, as it may depend on the set
      // just stored here.
      env[x] = cur;
      states next = eval(body);
      if (next == cur) break;
      cur = std::move(next);
    }
    if (saved) env[x] = *saved;
    else env.erase(x);
    return cur;
  }

  states eval(const mmc_formula& f) {
    const std::size_t n = size();
    states r(n, false);
    if (f.is<TT>()) return states(n, true);
    if (f.is<FF>()) return r;
    if (const auto* p = f.get_if<Prop>()) {
      for (std::size_t s = 0; s < n; ++s) r[s] = prop_at(p->name, s);
      return r;
    }
    // A variable that no enclosing binder has set makes at() throw std::out_of_range, hence the
    // demand for closed formulas.
    if (const auto* v = f.get_if<Var>()) return env.at(v->name);
    if (const auto* g = f.get_if<Neg>()) {
      states a = eval(g->f);
      for (std::size_t s = 0; s < n; ++s) r[s] = !a[s];
      return r;
    }
    if (const auto* g = f.get_if<And>()) {
      states a = eval(g->a), b = eval(g->b);
      for (std::size_t s = 0; s < n; ++s) r[s] = a[s] && b[s];
      return r;
    }
    if (const auto* g = f.get_if<Or>()) {
      states a = eval(g->a), b = eval(g->b);
      for (std::size_t s = 0; s < n; ++s) r[s] = a[s] || b[s];
      return r;
    }
    if (const auto* g = f.get_if<Diamond>()) {
      states a = eval(g->f);
      for (std::size_t s = 0; s < n; ++s)
        for (int t : ts.system.nodes[s].successors) r[s] = r[s] || a[static_cast<std::size_t>(t)];
      return r;
    }
    // Starts from true, so a state without successors satisfies every box, the dual of the diamond
    // above.
    if (const auto* g = f.get_if<Box>()) {
      states a = eval(g->f);
      for (std::size_t s = 0; s < n; ++s) {
        r[s] = true;
        for (int t : ts.system.nodes[s].successors) r[s] = r[s] && a[static_cast<std::size_t>(t)];
      }
      return r;
    }
    if (const auto* g = f.get_if<Mu>()) return fixpoint(g->name, g->f, false);
    // Whatever gets here is read as Nu; a new kind of formula needs its own branch above.
    const auto& g = f.get<Nu>();
    return fixpoint(g.name, g.f, true);
  }
};

} // namespace

mmc_formula parse(const std::string& formula) {
  return eval_metaformula(Qormetaformula::eval_formula(Qorformulaparse::parse_expression(formula), {}));
}

bool holds(const mmc_formula& f, const Qortransitionsys::explicit_ts& ts) {
  // Also rejects an empty system, where no index is in range; the subscript below is unchecked.
  if (ts.initial < 0 || static_cast<std::size_t>(ts.initial) >= ts.system.nodes.size())
    throw std::invalid_argument("Mmcreference.holds: no initial state");
  evaluator e{ts, {}};
  // Negations under binders are resolved by the positive form first.
  return e.eval(formula_to_positive(f))[static_cast<std::size_t>(ts.initial)];
}

bool holds(const std::string& formula, const std::string& system) {
  return holds(parse(formula), Qortransitionsysparser::parse_explicit_ts_p(system, true));
}

std::pair<std::vector<int>, std::vector<int>> solve(const Qorgames::explicit_pg& game) {
  return Bruteforce::solve(Torvane::paritygame_of_explicit(game));
}

std::string solution_of_printed_game(const std::string& game_text) {
  const Qorgames::explicit_initpg g = Qorgameparser::parse_explicit_initpg(std::string_view(game_text));
  const auto [winners, strategy] = solve(g.game);
  std::string out;
  Qorgames::print_explicit_pg_solution_strategy(winners, strategy, [&out](const std::string& s) { out += s; });
  return out;
}

// The verdicts depend on states without successors being allowed. Such a state falsifies nu X.<>X
// while a self-loop satisfies it, so that formula appears under both modes. A self-loop also
// falsifies mu X.[]X. The table is built on the first call and the reference stays valid
// afterwards.
const std::vector<verdict_case>& certain_verdicts() {
  static const std::vector<verdict_case> cases = {
      {"--validity", "tt", "Formula is valid!"},
      {"--validity", "p | !p", "Formula is valid!"},
      {"--validity", "[]p | <>!p", "Formula is valid!"},
      {"--validity", "nu X.[]X", "Formula is valid!"},
      {"--validity", "nu X.X", "Formula is valid!"},
      {"--validity", "nu X.(p | X)", "Formula is valid!"},
      {"--validity", "(mu X.(p | <>X)) | (nu Y.(!p & []Y))", "Formula is valid!"},
      {"--validity", "(nu X.(p & []X)) ==> p", "Formula is valid!"},
      {"--validity", "[](p ==> q) ==> ([]p ==> []q)", "Formula is valid!"},
      {"--validity", "(mu X.(p | <>X)) <==> (p | <>(mu X.(p | <>X)))", "Formula is valid!"},
      {"--validity", "ff", "Formula is falsifiable!"},
      {"--validity", "p", "Formula is falsifiable!"},
      {"--validity", "[]p", "Formula is falsifiable!"},
      {"--validity", "<>tt", "Formula is falsifiable!"},
      {"--validity", "mu X.[]X", "Formula is falsifiable!"},
      {"--validity", "mu X.X", "Formula is falsifiable!"},
      {"--validity", "mu X.(p | X)", "Formula is falsifiable!"},
      {"--validity", "nu X.<>X", "Formula is falsifiable!"},
      {"--validity", "p ==> []p", "Formula is falsifiable!"},
      {"--satisfiability", "p & !p", "Formula is unsatisfiable!"},
      {"--satisfiability", "mu X.<>X", "Formula is unsatisfiable!"},
      {"--satisfiability", "<>tt & []ff", "Formula is unsatisfiable!"},
      {"--satisfiability", "nu X.<>X", "Formula is satisfiable!"},
      {"--satisfiability", "[]ff", "Formula is satisfiable!"},
  };
  return cases;
}

} // namespace Mmcreference

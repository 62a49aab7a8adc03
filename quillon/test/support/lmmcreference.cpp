#include "quillon/test/support/lmmcreference.hpp"

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"

namespace Lmmcreference {

namespace {

using states = std::vector<bool>;

// The evaluation shared by both logics; Sys tells propositions and steps.
template <class Sys>
struct evaluator {
  const Sys& sys;
  std::map<std::string, states> env;

  std::size_t size() const { return sys.size(); }

  template <class Body, class Eval>
  states fixpoint(const std::string& x, const Body& body, bool nu, Eval&& eval) {
    states cur(size(), nu);
    const auto it = env.find(x);
    const std::optional<states> saved = it == env.end() ? std::nullopt : std::optional<states>(it->second);
    for (;;) {
      env[x] = cur;
      states next = eval(body);
      if (next == cur) break;
      cur = std::move(next);
    }
    if (saved) env[x] = *saved;
    else env.erase(x);
    return cur;
  }
};

struct labelled_system {
  const Qortransitionsys::explicit_lts& lts;
  std::size_t size() const { return lts.system.nodes.size(); }
  bool prop(const std::string& name, std::size_t s) const {
    for (int p : lts.system.nodes[s].propositions)
      if (lts.system.propositions[static_cast<std::size_t>(p)] == name) return true;
    return false;
  }
  // Successors of s along edges with the label.
  std::vector<std::size_t> step(const std::string& label, std::size_t s) const {
    std::vector<std::size_t> out;
    for (const auto& [l, t] : lts.system.nodes[s].transitions)
      if (lts.system.labels[static_cast<std::size_t>(l)] == label) out.push_back(static_cast<std::size_t>(t));
    return out;
  }
};

struct plain_system {
  const Qortransitionsys::explicit_ts& ts;
  std::size_t size() const { return ts.system.nodes.size(); }
  bool prop(const std::string& name, std::size_t s) const {
    for (int p : ts.system.nodes[s].propositions)
      if (ts.system.propositions[static_cast<std::size_t>(p)] == name) return true;
    return false;
  }
};

states eval_lmmc(evaluator<labelled_system>& e, const Qorlmmcformula::lmmc_formula& f) {
  using namespace Qorlmmcformula;
  const std::size_t n = e.size();
  states r(n, false);
  if (f.is<TT>()) return states(n, true);
  if (f.is<FF>()) return r;
  if (const auto* p = f.get_if<Prop>()) {
    for (std::size_t s = 0; s < n; ++s) r[s] = e.sys.prop(p->name, s);
    return r;
  }
  if (const auto* v = f.get_if<Var>()) return e.env.at(v->name);
  if (const auto* g = f.get_if<Neg>()) {
    const states a = eval_lmmc(e, g->f);
    for (std::size_t s = 0; s < n; ++s) r[s] = !a[s];
    return r;
  }
  if (const auto* g = f.get_if<And>()) {
    const states a = eval_lmmc(e, g->a), b = eval_lmmc(e, g->b);
    for (std::size_t s = 0; s < n; ++s) r[s] = a[s] && b[s];
    return r;
  }
  if (const auto* g = f.get_if<Or>()) {
    const states a = eval_lmmc(e, g->a), b = eval_lmmc(e, g->b);
    for (std::size_t s = 0; s < n; ++s) r[s] = a[s] || b[s];
    return r;
  }
  if (const auto* g = f.get_if<Diamond>()) {
    const states a = eval_lmmc(e, g->f);
    for (std::size_t s = 0; s < n; ++s)
      for (std::size_t t : e.sys.step(g->label, s)) r[s] = r[s] || a[t];
    return r;
  }
  if (const auto* g = f.get_if<Box>()) {
    const states a = eval_lmmc(e, g->f);
    for (std::size_t s = 0; s < n; ++s) {
      r[s] = true;
      for (std::size_t t : e.sys.step(g->label, s)) r[s] = r[s] && a[t];
    }
    return r;
  }
  auto body = [&e](const lmmc_formula& b) { return eval_lmmc(e, b); };
  if (const auto* g = f.get_if<Mu>()) return e.fixpoint(g->name, g->f, false, body);
  const auto& g = f.get<Nu>();
  return e.fixpoint(g.name, g.f, true, body);
}

states eval_ltmc(evaluator<plain_system>& e, const Qorltmcformula::ltmc_formula& f) {
  using namespace Qorltmcformula;
  const std::size_t n = e.size();
  states r(n, false);
  if (f.is<TT>()) return states(n, true);
  if (f.is<FF>()) return r;
  if (const auto* p = f.get_if<Prop>()) {
    for (std::size_t s = 0; s < n; ++s) r[s] = e.sys.prop(p->name, s);
    return r;
  }
  if (const auto* v = f.get_if<Var>()) return e.env.at(v->name);
  if (const auto* g = f.get_if<Neg>()) {
    const states a = eval_ltmc(e, g->f);
    for (std::size_t s = 0; s < n; ++s) r[s] = !a[s];
    return r;
  }
  if (const auto* g = f.get_if<And>()) {
    const states a = eval_ltmc(e, g->a), b = eval_ltmc(e, g->b);
    for (std::size_t s = 0; s < n; ++s) r[s] = a[s] && b[s];
    return r;
  }
  if (const auto* g = f.get_if<Or>()) {
    const states a = eval_ltmc(e, g->a), b = eval_ltmc(e, g->b);
    for (std::size_t s = 0; s < n; ++s) r[s] = a[s] || b[s];
    return r;
  }
  if (const auto* g = f.get_if<Next>()) {
    const states a = eval_ltmc(e, g->f);
    for (std::size_t s = 0; s < n; ++s)
      for (int t : e.sys.ts.system.nodes[s].successors) r[s] = r[s] || a[static_cast<std::size_t>(t)];
    return r;
  }
  auto body = [&e](const ltmc_formula& b) { return eval_ltmc(e, b); };
  if (const auto* g = f.get_if<Mu>()) return e.fixpoint(g->name, g->f, false, body);
  const auto& g = f.get<Nu>();
  return e.fixpoint(g.name, g.f, true, body);
}

Qormetaformula::meta_ptr meta(const std::string& formula) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(formula), {});
}

void check_initial(int initial, std::size_t size) {
  if (initial < 0 || static_cast<std::size_t>(initial) >= size)
    throw std::invalid_argument("Lmmcreference.holds: no initial state");
}

} // namespace

Qorlmmcformula::lmmc_formula parse(const std::string& formula) {
  return Qorlmmcformula::eval_metaformula(meta(formula));
}

Qorltmcformula::ltmc_formula parse_ltmc(const std::string& formula) {
  return Qorltmcformula::eval_metaformula(meta(formula));
}

bool holds(const Qorlmmcformula::lmmc_formula& f, const Qortransitionsys::explicit_lts& lts) {
  check_initial(lts.initial, lts.system.nodes.size());
  const labelled_system sys{lts};
  evaluator<labelled_system> e{sys, {}};
  // Negations under binders are resolved by the positive form first.
  return eval_lmmc(e, Qorlmmcformula::formula_to_positive(f))[static_cast<std::size_t>(lts.initial)];
}

bool holds(const std::string& formula, const std::string& lts) {
  return holds(parse(formula), Qortransitionsysparser::parse_explicit_lts_p(lts, true));
}

bool ltmc_holds(const Qorltmcformula::ltmc_formula& f, const Qortransitionsys::explicit_ts& ts) {
  check_initial(ts.initial, ts.system.nodes.size());
  const plain_system sys{ts};
  evaluator<plain_system> e{sys, {}};
  return eval_ltmc(e, Qorltmcformula::formula_to_positive(f))[static_cast<std::size_t>(ts.initial)];
}

bool ltmc_holds(const std::string& formula, const std::string& ts) {
  return ltmc_holds(parse_ltmc(formula), Qortransitionsysparser::parse_explicit_ts_p(ts, true));
}

} // namespace Lmmcreference

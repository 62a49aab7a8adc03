#include "quillon/test/support/ctlreference.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"

namespace Ctlreference {

namespace {

namespace Q = Qorctlstarformula;
using F = ctlstar_formula;
using states = std::vector<bool>;

// The negation in negation normal form, E and A exchanged.
F negate(const F& f) {
  if (f.is<Q::TT>()) return Q::FF{};
  if (f.is<Q::FF>()) return Q::TT{};
  if (f.is<Q::Prop>()) return Q::Neg{f};
  if (const auto* n = f.get_if<Q::Neg>()) return n->f;
  if (const auto* g = f.get_if<Q::And>()) return Q::Or{negate(g->a), negate(g->b)};
  if (const auto* g = f.get_if<Q::Or>()) return Q::And{negate(g->a), negate(g->b)};
  if (const auto* g = f.get_if<Q::X>()) return Q::X{negate(g->f)};
  if (const auto* g = f.get_if<Q::E>()) return Q::A{negate(g->f)};
  if (const auto* g = f.get_if<Q::A>()) return Q::E{negate(g->f)};
  if (const auto* g = f.get_if<Q::U>()) return Q::R{negate(g->a), negate(g->b)};
  const auto& g = f.get<Q::R>();
  return Q::U{negate(g.a), negate(g.b)};
}

F nnf(const F& f) {
  if (const auto* n = f.get_if<Q::Neg>()) return n->f.is<Q::Prop>() ? f : negate(nnf(n->f));
  if (const auto* g = f.get_if<Q::And>()) return Q::And{nnf(g->a), nnf(g->b)};
  if (const auto* g = f.get_if<Q::Or>()) return Q::Or{nnf(g->a), nnf(g->b)};
  if (const auto* g = f.get_if<Q::X>()) return Q::X{nnf(g->f)};
  if (const auto* g = f.get_if<Q::E>()) return Q::E{nnf(g->f)};
  if (const auto* g = f.get_if<Q::A>()) return Q::A{nnf(g->f)};
  if (const auto* g = f.get_if<Q::U>()) return Q::U{nnf(g->a), nnf(g->b)};
  if (const auto* g = f.get_if<Q::R>()) return Q::R{nnf(g->a), nnf(g->b)};
  return f;
}

struct checker {
  const Qortransitionsys::explicit_ts& ts;

  std::size_t size() const { return ts.system.nodes.size(); }

  bool prop_at(const std::string& name, std::size_t s) const {
    for (int p : ts.system.nodes[s].propositions)
      if (ts.system.propositions[static_cast<std::size_t>(p)] == name) return true;
    return false;
  }

  // A formula in negation normal form, evaluated as a state formula where it
  // is one.
  states state(const F& f) {
    const std::size_t n = size();
    states r(n, false);
    if (f.is<Q::TT>()) return states(n, true);
    if (f.is<Q::FF>()) return r;
    if (const auto* p = f.get_if<Q::Prop>()) {
      for (std::size_t s = 0; s < n; ++s) r[s] = prop_at(p->name, s);
      return r;
    }
    if (const auto* g = f.get_if<Q::Neg>()) {
      states a = state(g->f);
      for (std::size_t s = 0; s < n; ++s) r[s] = !a[s];
      return r;
    }
    if (const auto* g = f.get_if<Q::And>()) {
      states a = state(g->a), b = state(g->b);
      for (std::size_t s = 0; s < n; ++s) r[s] = a[s] && b[s];
      return r;
    }
    if (const auto* g = f.get_if<Q::Or>()) {
      states a = state(g->a), b = state(g->b);
      for (std::size_t s = 0; s < n; ++s) r[s] = a[s] || b[s];
      return r;
    }
    if (const auto* g = f.get_if<Q::E>()) return exists(g->f);
    if (const auto* g = f.get_if<Q::A>()) {
      states a = exists(negate(g->f));
      for (std::size_t s = 0; s < n; ++s) r[s] = !a[s];
      return r;
    }
    throw std::logic_error("Ctlreference: a path formula outside a path quantifier");
  }

  // ---------------------------------------------------------------------
  // E path: the tableau.

  // The path formula's nodes: kinds as the formula's, quantified parts as
  // atoms with their state sets.
  enum kind { k_atom, k_and, k_or, k_next, k_until, k_release };
  struct pnode {
    kind k;
    int a = -1, b = -1;
    int unfold = -1;  // X of an until or release
    states atom;
  };
  std::vector<pnode> nodes;

  int build(const F& f) {
    if (f.is<Q::TT>() || f.is<Q::FF>() || f.is<Q::Prop>() || f.is<Q::Neg>() || f.is<Q::E>() || f.is<Q::A>()) {
      states a = state(f);
      nodes.push_back({k_atom, -1, -1, -1, std::move(a)});
      return static_cast<int>(nodes.size()) - 1;
    }
    if (const auto* g = f.get_if<Q::X>()) {
      const int c = build(g->f);
      nodes.push_back({k_next, c, -1, -1, {}});
      return static_cast<int>(nodes.size()) - 1;
    }
    if (const auto* g = f.get_if<Q::And>()) {
      const int a = build(g->a), b = build(g->b);
      nodes.push_back({k_and, a, b, -1, {}});
      return static_cast<int>(nodes.size()) - 1;
    }
    if (const auto* g = f.get_if<Q::Or>()) {
      const int a = build(g->a), b = build(g->b);
      nodes.push_back({k_or, a, b, -1, {}});
      return static_cast<int>(nodes.size()) - 1;
    }
    const bool until = f.is<Q::U>();
    const F& l = until ? f.get<Q::U>().a : f.get<Q::R>().a;
    const F& r = until ? f.get<Q::U>().b : f.get<Q::R>().b;
    const int a = build(l), b = build(r);
    nodes.push_back({until ? k_until : k_release, a, b, -1, {}});
    const int self = static_cast<int>(nodes.size()) - 1;
    nodes.push_back({k_next, self, -1, -1, {}});
    nodes[static_cast<std::size_t>(self)].unfold = self + 1;
    return self;
  }

  // One way of settling the obligations at a state: what the next state owes
  // and which untils were put off.
  struct outcome {
    std::set<int> next;
    std::set<int> postponed;
    bool operator<(const outcome& o) const { return std::tie(next, postponed) < std::tie(o.next, o.postponed); }
  };

  void settle(std::size_t s, std::vector<int> todo, std::set<int> done, outcome o, std::set<outcome>& out) {
    while (!todo.empty()) {
      const int i = todo.back();
      todo.pop_back();
      if (!done.insert(i).second) continue;
      const pnode& n = nodes[static_cast<std::size_t>(i)];
      switch (n.k) {
        case k_atom:
          if (!n.atom[s]) return;
          break;
        case k_next: o.next.insert(n.a); break;
        case k_and:
          todo.push_back(n.a);
          todo.push_back(n.b);
          break;
        case k_or: {
          auto t = todo;
          t.push_back(n.b);
          settle(s, t, done, o, out);
          todo.push_back(n.a);
          break;
        }
        case k_until: {
          auto t = todo;
          t.push_back(n.a);
          t.push_back(n.unfold);
          auto o2 = o;
          o2.postponed.insert(i);
          settle(s, t, done, o2, out);
          todo.push_back(n.b);
          break;
        }
        case k_release: {
          auto t = todo;
          t.push_back(n.b);
          t.push_back(n.unfold);
          settle(s, t, done, o, out);
          todo.push_back(n.a);
          todo.push_back(n.b);
          break;
        }
      }
    }
    out.insert(o);
  }

  // Quantified parts are evaluated while the table is built, each with a
  // table of its own: the enclosing one is put aside meanwhile.
  states exists(const F& path) {
    std::vector<pnode> enclosing = std::move(nodes);
    nodes.clear();
    const int root = build(path);
    std::vector<int> untils;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].k == k_until) untils.push_back(static_cast<int>(i));
    states r(size(), false);
    for (std::size_t s0 = 0; s0 < size(); ++s0) r[s0] = exists_from(s0, root, untils);
    nodes = std::move(enclosing);
    return r;
  }

  bool exists_from(std::size_t s0, int root, const std::vector<int>& untils) {
    using vertex = std::pair<std::size_t, std::set<int>>;
    std::map<vertex, int> index;
    std::vector<vertex> vertices;
    struct edge {
      int to;
      std::set<int> postponed;
    };
    std::vector<std::vector<edge>> edges;
    auto number = [&](const vertex& v) {
      auto [it, fresh] = index.emplace(v, static_cast<int>(vertices.size()));
      if (fresh) {
        vertices.push_back(v);
        edges.emplace_back();
      }
      return it->second;
    };
    number({s0, {root}});
    for (std::size_t k = 0; k < vertices.size(); ++k) {
      const vertex v = vertices[k];
      std::set<outcome> outs;
      settle(v.first, std::vector<int>(v.second.begin(), v.second.end()), {}, {}, outs);
      for (const outcome& o : outs) {
        if (o.next.empty()) return true;  // settled without a next step
        for (int t : ts.system.nodes[v.first].successors) {
          const int w = number({static_cast<std::size_t>(t), o.next});
          edges[k].push_back({w, o.postponed});
        }
      }
    }
    // Strongly connected components; one with an inner edge not putting off
    // u, for every until u, carries a fair infinite path.
    const int n = static_cast<int>(vertices.size());
    std::vector<int> low(static_cast<std::size_t>(n), -1), order(static_cast<std::size_t>(n), -1), comp(static_cast<std::size_t>(n), -1);
    std::vector<int> stack;
    std::vector<char> on(static_cast<std::size_t>(n), 0);
    int counter = 0, comps = 0;
    std::function<void(int)> visit = [&](int v) {
      order[static_cast<std::size_t>(v)] = low[static_cast<std::size_t>(v)] = counter++;
      stack.push_back(v);
      on[static_cast<std::size_t>(v)] = 1;
      for (const edge& e : edges[static_cast<std::size_t>(v)]) {
        if (order[static_cast<std::size_t>(e.to)] < 0) {
          visit(e.to);
          low[static_cast<std::size_t>(v)] = std::min(low[static_cast<std::size_t>(v)], low[static_cast<std::size_t>(e.to)]);
        } else if (on[static_cast<std::size_t>(e.to)]) {
          low[static_cast<std::size_t>(v)] = std::min(low[static_cast<std::size_t>(v)], order[static_cast<std::size_t>(e.to)]);
        }
      }
      if (low[static_cast<std::size_t>(v)] == order[static_cast<std::size_t>(v)]) {
        int w;
        do {
          w = stack.back();
          stack.pop_back();
          on[static_cast<std::size_t>(w)] = 0;
          comp[static_cast<std::size_t>(w)] = comps;
        } while (w != v);
        ++comps;
      }
    };
    for (int v = 0; v < n; ++v)
      if (order[static_cast<std::size_t>(v)] < 0) visit(v);
    for (int c = 0; c < comps; ++c) {
      bool inner = false;
      std::set<int> kept;  // untils not put off on some inner edge
      for (int v = 0; v < n; ++v) {
        if (comp[static_cast<std::size_t>(v)] != c) continue;
        for (const edge& e : edges[static_cast<std::size_t>(v)]) {
          if (comp[static_cast<std::size_t>(e.to)] != c) continue;
          inner = true;
          for (int u : untils)
            if (!e.postponed.count(u)) kept.insert(u);
        }
      }
      if (inner && kept.size() == untils.size()) return true;
    }
    return false;
  }
};

} // namespace

ctlstar_formula parse(const std::string& formula) {
  return Q::eval_metaformula(Qormetaformula::eval_formula(Qorformulaparse::parse_expression(formula), {}));
}

std::vector<bool> states_of(const ctlstar_formula& f, const Qortransitionsys::explicit_ts& ts) {
  checker c{ts, {}};
  return c.state(Q::E{nnf(f)});
}

bool holds(const ctlstar_formula& f, const Qortransitionsys::explicit_ts& ts) {
  if (ts.initial < 0 || static_cast<std::size_t>(ts.initial) >= ts.system.nodes.size())
    throw std::invalid_argument("Ctlreference.holds: no initial state");
  return states_of(f, ts)[static_cast<std::size_t>(ts.initial)];
}

bool holds(const std::string& formula, const std::string& system) {
  return holds(parse(formula), Qortransitionsysparser::parse_explicit_ts_p(system, true));
}

} // namespace Ctlreference

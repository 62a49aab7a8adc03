/*
 * Evaluates PDL over explicit labelled systems, with formulas as sets of states and programs as
 * matrices of state pairs. In the evaluator eval calls rel for the program of a modality, and rel
 * calls eval for a test inside a program. satisfying_states checks the transitions and then runs
 * the evaluator; holds picks the initial state from its result. small_counter_model builds systems
 * from bit patterns, puts each through satisfying_states and prints the first that has a failing
 * state with system_text.
 */
#include "quillon/test/support/pdlreference.hpp"

#include <random>
#include <stdexcept>

#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"

namespace Pdlreference {

namespace {

using namespace Qorpdlformula;
using states = std::vector<bool>;
using relation = std::vector<std::vector<bool>>;  // relation[s][t]

// Indexes labels and targets without checking them, so it relies on satisfying_states having
// rejected bad transitions first. The system is held by reference and must outlive it.
struct evaluator {
  const Qortransitionsys::explicit_lts& lts;

  std::size_t size() const { return lts.system.nodes.size(); }

  bool prop_at(const std::string& name, std::size_t s) const {
    for (int p : lts.system.nodes[s].propositions)
      if (lts.system.propositions[static_cast<std::size_t>(p)] == name) return true;
    return false;
  }

  // r[s][t] is true when some run of the program leads from s to t. Each call builds a new n by n
  // matrix, and compound programs combine those of their parts.
  relation rel(const pdl_program& p) {
    const std::size_t n = size();
    relation r(n, std::vector<bool>(n, false));
    if (const auto* a = p.get_if<Atom>()) {
      for (std::size_t s = 0; s < n; ++s)
        for (const auto& [label, t] : lts.system.nodes[s].transitions)
          if (lts.system.labels[static_cast<std::size_t>(label)] == a->name) r[s][static_cast<std::size_t>(t)] = true;
      return r;
    }
    // A test does not move: it relates a state to itself exactly where its formula holds, so only
    // the diagonal can be set.
    if (const auto* t = p.get_if<Test>()) {
      const states v = eval(t->f);
      for (std::size_t s = 0; s < n; ++s) r[s][s] = v[s];
      return r;
    }
    // Joins the two relations over a middle state m: with 0 to 1 in a and 1 to 2 in b, m = 1 sets
    // r[0][2].
    if (const auto* q = p.get_if<Seq>()) {
      const relation a = rel(q->a), b = rel(q->b);
      for (std::size_t s = 0; s < n; ++s)
        for (std::size_t m = 0; m < n; ++m)
          if (a[s][m])
            for (std::size_t t = 0; t < n; ++t) r[s][t] = r[s][t] || b[m][t];
      return r;
    }
    if (const auto* q = p.get_if<Choice>()) {
      const relation a = rel(q->a), b = rel(q->b);
      for (std::size_t s = 0; s < n; ++s)
        for (std::size_t t = 0; t < n; ++t) r[s][t] = a[s][t] || b[s][t];
      return r;
    }
    // What is left is iteration. The diagonal stands for zero rounds and has to be added, since
    // the relation of the body need not contain it.
    r = rel(p.get<Star>().a);
    for (std::size_t s = 0; s < n; ++s) r[s][s] = true;
    // The middle state m must stay the outermost loop: after its round, r covers all paths whose
    // inner states are at most m. With steps 0 to 1 and 1 to 2, the round m = 1 adds 0 to 2. With
    // m further in, longer paths could be missed.
    for (std::size_t m = 0; m < n; ++m)  // Warshall
      for (std::size_t s = 0; s < n; ++s)
        if (r[s][m])
          for (std::size_t t = 0; t < n; ++t) r[s][t] = r[s][t] || r[m][t];
    return r;
  }

  states eval(const pdl_formula& f) {
    const std::size_t n = size();
    states r(n, false);
    if (f.is<TT>()) return states(n, true);
    if (f.is<FF>()) return r;
    if (const auto* p = f.get_if<Prop>()) {
      for (std::size_t s = 0; s < n; ++s) r[s] = prop_at(p->name, s);
      return r;
    }
    if (const auto* g = f.get_if<Neg>()) {
      const states a = eval(g->f);
      for (std::size_t s = 0; s < n; ++s) r[s] = !a[s];
      return r;
    }
    if (const auto* g = f.get_if<And>()) {
      const states a = eval(g->a), b = eval(g->b);
      for (std::size_t s = 0; s < n; ++s) r[s] = a[s] && b[s];
      return r;
    }
    if (const auto* g = f.get_if<Or>()) {
      const states a = eval(g->a), b = eval(g->b);
      for (std::size_t s = 0; s < n; ++s) r[s] = a[s] || b[s];
      return r;
    }
    // The two modalities share one loop, and anything that is not a diamond is read as a box.
    const bool diamond = f.is<Diamond>();
    const relation R = rel(diamond ? f.get<Diamond>().program : f.get<Box>().program);
    const states a = eval(diamond ? f.get<Diamond>().f : f.get<Box>().f);
    for (std::size_t s = 0; s < n; ++s) {
      // The neutral start decides the case of no reachable state: the diamond is false there and
      // the box true.
      r[s] = !diamond;
      for (std::size_t t = 0; t < n; ++t)
        if (R[s][t]) r[s] = diamond ? (r[s] || a[t]) : (r[s] && a[t]);
    }
    return r;
  }
};

// Writes a system in the format the parser reads; the first line carries the highest state number,
// not the count. props and edges need n entries each. Two states with start 0, an a-edge from 0 to
// 1 and p at 1 give the lines "lts 1;", "start 0;", "0 a:1 ;" and "1  p;". An empty list leaves
// just the spaces around it.
std::string system_text(int n, int start, const std::vector<std::vector<std::string>>& props,
                        const std::vector<std::vector<std::pair<std::string, int>>>& edges) {
  std::string out = "lts " + std::to_string(n - 1) + ";\nstart " + std::to_string(start) + ";\n";
  for (int s = 0; s < n; ++s) {
    out += std::to_string(s) + " ";
    for (std::size_t k = 0; k < edges[static_cast<std::size_t>(s)].size(); ++k)
      out += (k ? "," : "") + edges[static_cast<std::size_t>(s)][k].first + ":" +
             std::to_string(edges[static_cast<std::size_t>(s)][k].second);
    out += " ";
    for (std::size_t k = 0; k < props[static_cast<std::size_t>(s)].size(); ++k)
      out += (k ? "," : "") + props[static_cast<std::size_t>(s)][k];
    out += ";\n";
  }
  return out;
}

} // namespace

pdl_formula parse(const std::string& formula) {
  return eval_metaformula(Qormetaformula::eval_formula(Qorformulaparse::parse_expression(formula), {}));
}

std::vector<bool> satisfying_states(const pdl_formula& f, const Qortransitionsys::explicit_lts& lts) {
  // Runs before any evaluation because rel uses label and target as unchecked indices.
  for (const auto& node : lts.system.nodes)
    for (const auto& [label, t] : node.transitions)
      if (label < 0 || static_cast<std::size_t>(label) >= lts.system.labels.size() || t < 0 ||
          static_cast<std::size_t>(t) >= lts.system.nodes.size())
        throw std::invalid_argument("Pdlreference: transition outside the system");
  evaluator e{lts};
  return e.eval(f);
}

bool holds(const pdl_formula& f, const Qortransitionsys::explicit_lts& lts) {
  if (lts.initial < 0 || static_cast<std::size_t>(lts.initial) >= lts.system.nodes.size())
    throw std::invalid_argument("Pdlreference.holds: no initial state");
  return satisfying_states(f, lts)[static_cast<std::size_t>(lts.initial)];
}

bool holds(const std::string& formula, const std::string& system) {
  return holds(parse(formula), Qortransitionsysparser::parse_explicit_lts_p(system, true));
}

// Tries sizes in ascending order, so a counter model of one state is found before any of two. With
// the default of 0 samples nothing beyond two states is tried. The generator is seeded once, so
// equal arguments repeat the same search.
std::optional<std::string> small_counter_model(const std::string& formula, const std::vector<std::string>& props,
                                               const std::vector<std::string>& labels, int states, int samples,
                                               std::uint64_t seed) {
  const pdl_formula f = parse(formula);
  std::mt19937_64 rng(seed);
  // Decodes one system from two bit patterns and returns its text if some state fails the formula.
  // Proposition p of state s is bit s * props.size() + p, and the edge from s to t under label l
  // is bit (s * labels.size() + l) * n + t. With n = 2 and one label, edge_bits 6 sets bits 1 and
  // 2, which are the edges 0 to 1 and 1 to 0.
  auto try_system = [&](int n, std::uint64_t prop_bits, std::uint64_t edge_bits) -> std::optional<std::string> {
    Qortransitionsys::explicit_lts lts;
    lts.initial = 0;
    lts.system.propositions = props;
    lts.system.labels = labels;
    lts.system.nodes.resize(static_cast<std::size_t>(n));
    std::size_t bit = 0;
    for (int s = 0; s < n; ++s) {
      auto& node = lts.system.nodes[static_cast<std::size_t>(s)];
      node.defined = true;
      for (std::size_t p = 0; p < props.size(); ++p)
        if (prop_bits >> bit++ & 1) node.propositions.push_back(static_cast<int>(p));
    }
    // Counting starts again because the edges have a pattern of their own.
    bit = 0;
    for (int s = 0; s < n; ++s)
      for (std::size_t l = 0; l < labels.size(); ++l)
        for (int t = 0; t < n; ++t)
          if (edge_bits >> bit++ & 1) lts.system.nodes[static_cast<std::size_t>(s)].transitions.emplace_back(static_cast<int>(l), t);
    const std::vector<bool> sat = satisfying_states(f, lts);
    // The first failing state becomes the start in the text. The initial state 0 set above plays
    // no part, as satisfying_states looks at every state.
    for (int s = 0; s < n; ++s) {
      if (sat[static_cast<std::size_t>(s)]) continue;
      // Turns the indices back into names, since the text format names propositions and labels.
      std::vector<std::vector<std::string>> ps(static_cast<std::size_t>(n));
      std::vector<std::vector<std::pair<std::string, int>>> es(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) {
        const auto& node = lts.system.nodes[static_cast<std::size_t>(k)];
        for (int p : node.propositions) ps[static_cast<std::size_t>(k)].push_back(props[static_cast<std::size_t>(p)]);
        for (const auto& [l, t] : node.transitions) es[static_cast<std::size_t>(k)].emplace_back(labels[static_cast<std::size_t>(l)], t);
      }
      return system_text(n, s, ps, es);
    }
    return std::nullopt;
  };
  for (int n = 1; n <= std::min(states, 2); ++n) {
    const std::size_t pbits = props.size() * static_cast<std::size_t>(n);
    const std::size_t ebits = labels.size() * static_cast<std::size_t>(n * n);
    // Caps one size at 2^20 systems. One proposition and one label need 2 + 4 bits for two states,
    // so 64 systems; three propositions and four labels need 6 + 16 and are refused. The check is
    // made per size, so size 1 may have been searched in full before size 2 throws.
    if (pbits + ebits > 20) throw std::invalid_argument("Pdlreference.small_counter_model: too many systems");
    for (std::uint64_t pb = 0; pb < (std::uint64_t{1} << pbits); ++pb)
      for (std::uint64_t eb = 0; eb < (std::uint64_t{1} << ebits); ++eb)
        if (auto m = try_system(n, pb, eb)) return m;
  }
  for (int n = 3; n <= states; ++n) {
    const std::size_t pbits = props.size() * static_cast<std::size_t>(n);
    const std::size_t ebits = labels.size() * static_cast<std::size_t>(n * n);
    // Keeps the shifts below within a 64-bit word. With one label, seven states need 49 edge bits
    // and pass, eight need 64 and throw.
    if (pbits > 63 || ebits > 63) throw std::invalid_argument("Pdlreference.small_counter_model: systems too large");
    for (int k = 0; k < samples; ++k) {
      // The mask keeps the low pbits bits, one for each pair of state and proposition.
      const std::uint64_t pb = rng() & ((std::uint64_t{1} << pbits) - 1);
      // Sparse edges: each present with probability 1/4.
      const std::uint64_t eb = rng() & rng() & ((std::uint64_t{1} << ebits) - 1);
      if (auto m = try_system(n, pb, eb)) return m;
    }
  }
  // This does not prove validity: a larger system, or one the samples missed, may still falsify
  // the formula.
  return std::nullopt;
}

} // namespace Pdlreference

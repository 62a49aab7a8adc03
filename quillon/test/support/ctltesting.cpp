#include "quillon/test/support/ctltesting.hpp"

#include <stdexcept>

#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "quillon/test/support/run_program.hpp"
#include "torvane/src/solvers/recursive.hpp"

namespace Ctltesting {

namespace Q = Qorctlstarformula;

// Joined pieces (appending keeps the compiler's overlap warnings quiet).
std::string cat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

Decisionprocedures::meta_formula meta(const std::string& text) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}

std::shared_ptr<const Q::decomposed_formula> decompose(const std::string& text, bool under_e) {
  Q::ctlstar_formula f = Q::eval_metaformula(meta(text));
  if (under_e) f = Q::E{f};
  return std::make_shared<const Q::decomposed_formula>(
      Q::normal_form_formula_to_decomposed_formula(Q::formula_to_positive(f), Q::ctlstar_formula_link_map));
}

int node_of(const Q::decomposed_formula& d, const std::string& text) {
  for (std::size_t i = 0; i < d.nodes.size(); ++i)
    if (Q::format_decomposed_formula(d, static_cast<int>(i)) == text) return static_cast<int>(i);
  throw std::invalid_argument("no node prints as " + text);
}

Channels::Channels(bool progress) : heard(std::make_shared<std::vector<std::pair<char, std::string>>>()) {
  triple = {Qormessage::add_anonymous_root_channel(), Qormessage::add_anonymous_root_channel(),
            Qormessage::add_anonymous_root_channel()};
  auto h = heard;
  const auto* main = triple.main.get();
  const auto* detail = triple.detail.get();
  auto listener = Qormessage::new_listener([h, main, detail](const Qormessage::channel_ref& c, const std::string& s,
                                                             std::int64_t) {
    h->emplace_back(c.get() == main ? 'm' : c.get() == detail ? 'd' : 'p', s);
  });
  Qormessage::add_listener(listener, triple.main);
  if (progress) {
    Qormessage::add_listener(listener, triple.detail);
    Qormessage::add_listener(listener, triple.progress);
  }
}

std::vector<std::pair<char, std::string>> Channels::masked() const {
  auto out = *heard;
  for (auto& [c, s] : out) s = Testsupport::mask_times(s);
  return out;
}

std::pair<std::vector<int>, std::vector<int>> solve(const Qorgames::explicit_pg& game) {
  Qorgames::explicit_pg g = game;
  for (std::size_t i = 0; i < g.size(); ++i)
    if (g[i].successors.empty()) {
      g[i].successors = {static_cast<int>(i)};
      g[i].priority = g[i].owner == 0 ? 1 : 0;
    }
  Paritygame::paritygame pg = Torvane::paritygame_of_explicit(g);
  const auto [sol, str] = Recursive::solve(pg);
  std::vector<int> winners(sol.begin(), sol.end()), strategy(str.begin(), str.end());
  // The added loops are no choices.
  for (std::size_t i = 0; i < game.size(); ++i)
    if (game[i].successors.empty()) strategy[i] = -1;
  return {winners, strategy};
}

Decisionprocedures::winner_lookup winners_of(const std::vector<int>& winners) {
  return [winners](int v) -> std::optional<bool> {
    const int w = winners.at(static_cast<std::size_t>(v));
    if (w < 0) return std::nullopt;
    return w == 0;
  };
}

Decisionprocedures::strategy_lookup strategy_of(const std::vector<int>& strategy) {
  return [strategy](int v) -> std::optional<int> {
    const int s = strategy.at(static_cast<std::size_t>(v));
    if (s < 0) return std::nullopt;
    return s;
  };
}

std::string Generator::literal() {
  switch (pick(6)) {
    case 0: return pick(2) ? "tt" : "ff";
    case 1: return std::string("!") + (pick(2) ? "p" : "q");
    case 2: return "r";
    default: return pick(2) ? "p" : "q";
  }
}

std::string Generator::ctl(int depth) {
  if (depth == 0 || pick(5) == 0) return literal();
  const std::string a = cat({"(", ctl(depth - 1), ")"});
  switch (pick(12)) {
    case 0: return cat({a, " & (", ctl(depth - 1), ")"});
    case 1: return cat({a, " | (", ctl(depth - 1), ")"});
    case 2: return cat({"!", a});
    case 3: return cat({"E X ", a});
    case 4: return cat({"A X ", a});
    case 5: return cat({"E (", a, " U (", ctl(depth - 1), "))"});
    case 6: return cat({"A (", a, " U (", ctl(depth - 1), "))"});
    case 7: return cat({"E (", a, " R (", ctl(depth - 1), "))"});
    case 8: return cat({"A (", a, " R (", ctl(depth - 1), "))"});
    case 9: return cat({"E F ", a});
    case 10: return cat({"A G ", a});
    default: return cat({pick(2) ? "E G " : "A F ", a});
  }
}

std::string Generator::ctlstar(int depth) {
  if (depth == 0 || pick(5) == 0) return literal();
  switch (pick(5)) {
    case 0: return cat({"(", ctlstar(depth - 1), ") & (", ctlstar(depth - 1), ")"});
    case 1: return cat({"(", ctlstar(depth - 1), ") | (", ctlstar(depth - 1), ")"});
    case 2: return cat({"!(", ctlstar(depth - 1), ")"});
    case 3: return cat({"E (", path(depth - 1), ")"});
    default: return cat({"A (", path(depth - 1), ")"});
  }
}

std::string Generator::path(int depth) {
  if (depth == 0 || pick(6) == 0) return pick(3) ? literal() : ctlstar(depth);
  const std::string a = cat({"(", path(depth - 1), ")"});
  switch (pick(9)) {
    case 0: return cat({a, " & (", path(depth - 1), ")"});
    case 1: return cat({a, " | (", path(depth - 1), ")"});
    case 2: return cat({"X ", a});
    case 3: return cat({a, " U (", path(depth - 1), ")"});
    case 4: return cat({a, " R (", path(depth - 1), ")"});
    case 5: return cat({"F ", a});
    case 6: return cat({"G ", a});
    case 7: return cat({"!", a});
    default: return ctlstar(depth - 1);
  }
}

std::string Generator::system(int states, bool dead_ends) {
  std::string out = "ts " + std::to_string(states - 1) + ";\nstart 0;\n";
  for (int s = 0; s < states; ++s) {
    out += std::to_string(s) + " ";
    std::string succ;
    for (int t = 0; t < states; ++t)
      if (pick(3) == 0) {
        if (!succ.empty()) succ += ',';
        succ += std::to_string(t);
      }
    if (succ.empty() && !dead_ends) succ = std::to_string(pick(states));
    out += succ + " ";
    std::string props;
    if (pick(2)) props += "p";
    if (pick(2)) props += std::string(props.empty() ? "" : ",") + "q";
    out += props + ";\n";
  }
  return out;
}

} // namespace Ctltesting

// Helpers shared by the CTL and CTL* procedure tests: formulas as the
// procedures see them, channels that record what they hear, games solved in
// process, random formulas and systems.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/formula/ctlstar/qorctlstarformula.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"

namespace Ctltesting {

Decisionprocedures::meta_formula meta(const std::string& text);

// The formula in positive normal form decomposed with its X-links; with
// under_e, E is put in front first (as the procedures do).
std::shared_ptr<const Qorctlstarformula::decomposed_formula> decompose(const std::string& text, bool under_e);

// The node whose subformula prints as text.
int node_of(const Qorctlstarformula::decomposed_formula& d, const std::string& text);

template <class F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// A channel triple whose every channel is heard: (channel 'm', 'd' or 'p', text).
struct Channels {
  Decisionprocedures::channel_triple triple;
  std::shared_ptr<std::vector<std::pair<char, std::string>>> heard;
  explicit Channels(bool progress = true);
  // What was heard, processor times masked.
  std::vector<std::pair<char, std::string>> masked() const;
};

// Winner (0 or 1) and strategy of every node of the explored game, by the
// library's recursive solver; a dead end is lost by its owner.
std::pair<std::vector<int>, std::vector<int>> solve(const Qorgames::explicit_pg& game);

// Lookups over solved arrays.
Decisionprocedures::winner_lookup winners_of(const std::vector<int>& winners);
Decisionprocedures::strategy_lookup strategy_of(const std::vector<int>& strategy);

// Random formulas and systems, from a seeded generator.
struct Generator {
  std::mt19937_64 rng;
  int pick(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }
  // A CTL formula: every temporal operator right under a path quantifier.
  std::string ctl(int depth);
  // A CTL* formula, path formulas nested freely.
  std::string ctlstar(int depth);
  // A path formula (for ctlstar).
  std::string path(int depth);
  // Up to the given number of states; p and q are the propositions (r never
  // occurs); dead ends only when dead_ends.
  std::string system(int states, bool dead_ends);
  std::string literal();
};

} // namespace Ctltesting

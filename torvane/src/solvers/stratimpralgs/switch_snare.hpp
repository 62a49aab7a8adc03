// The switching rule "snarememo": it remembers every snare it has seen (the
// nodes reached from an improving player 0 edge that leads back to its
// source, with player 0's edges inside and player 1's ways out) and, while a
// remembered snare gives player 1 no profitable way out, switches player 0
// back into the snare's edges one at a time; otherwise it takes the
// "switchall" step.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "torvane/src/solvers/stratimpralgs.hpp"

namespace Switch_snare {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::solver_result;
using Paritygame::strategy;
using Stratimpralgs::game_valuation;
using Stratimpralgs::node_total_ordering;

using edge = std::pair<node, node>;

// All three ascending.
struct snare {
  std::vector<node> nodes;         // R
  std::vector<edge> snare_edges;   // B: player 0's edges inside
  std::vector<edge> escape_edges;  // A: player 1's edges leaving R
  friend bool operator==(const snare&, const snare&) = default;
};
using snare_ref = std::shared_ptr<const snare>;

// The rule state (held in a Stratimpralgs::rule_state): the snares seen so
// far, oldest first (the most recent one is the list's head), and the snare
// being followed.
struct snare_state {
  std::vector<snare_ref> known;
  snare_ref current;  // null: none
};

using fallback_policy = Stratimpralgs::improvement_step;
// (game, ordering, strategy, valuation, applicable snares, most recent first).
using snare_selector = std::function<snare_ref(const paritygame&, const node_total_ordering&, const strategy&,
                                               const game_valuation&, const std::vector<snare_ref>&)>;

// The most recently found applicable snare, null for none.
snare_ref default_snare_sel(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                            const game_valuation& v, const std::vector<snare_ref>& snares);

// One step. A snare just selected that offers no improving edge hands the
// step to the fallback instead of being selected again.
std::pair<strategy, Stratimpralgs::rule_state> improvement_policy_snare_based(
    const fallback_policy& fallback, const snare_selector& sel, const paritygame& game, const node_total_ordering& ord,
    Stratimpralgs::rule_state state, const strategy& s, const game_valuation& v);

solver_result strategy_improvement_snare_policy(const paritygame& game);

// Enters "snarememo" in the rule registry.
void register_();

} // namespace Switch_snare

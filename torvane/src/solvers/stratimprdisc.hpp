// Strategy iteration on a discounted payoff game. The parity game becomes a
// discounted payoff game whose payoffs grow with the priority ((-n) to the
// power of the priority, n the number of slots); the discount factor is close
// enough to 1 that the sign of every node's value decides the parity game.
// Player 0 improves its strategy against player 1's best answer, itself found
// by strategy iteration. All arithmetic is exact, on rationals of big
// integers.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Stratimprdisc {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::solver_result;
using Paritygame::strategy;

// Normalised exact rationals (denominator positive, no common divisor).
using rational = mpq_class;

struct payoffnode {
  rational payoff;
  player owner;
  std::vector<node> successors;  // ascending
  std::optional<std::string> description;
};
using payoffgame = std::vector<payoffnode>;
using valuation = std::vector<rational>;

// Node i pays (-n) to the power of its priority, n the number of slots.
// Every slot must be defined.
payoffgame paritygame_to_payoffgame(const paritygame& game);
// 1 - 1 / (4 * n^3 * n^p), p the highest priority; 3/4 for a game of one
// slot. The game needs a slot.
rational get_paritygame_discount_factor(const paritygame& game);

// The discounted sum of the payoffs along the play that the strategy fixes
// from every node (a choice at every node, first payoff undiscounted).
valuation dpg_compute_valuation_for_strategy(const payoffgame& dpg, const rational& lambda, const strategy& str);
// The values under player 1's best answer to player 0's choices in str (its
// own entries are ignored).
valuation dpg_compute_valuation(const payoffgame& dpg, const rational& lambda, const strategy& str);
// Strategy iteration for player 0; winners by the sign of the values (zero
// counts for player 0), a choice only where the owner wins.
solver_result solve_discountedpayoffgame(const payoffgame& dpg, const rational& lambda);

// The back end: every slot defined, owners 0 or 1, every node with a
// successor (else InvalidArgument); games whose values would exceed a few
// hundred million bits are refused as well.
solver_result solve_p(paritygame& game);
// The universal solver with solve_p as back end and the library's options.
solver_result solve(paritygame& game);
// Registers solve as "stratimprdisc".
void register_();

// The first element that no later element exceeds strictly under less; an
// empty array is an invalid argument.
template <class T, class Less>
const T& array_max(const std::vector<T>& a, Less&& less) {
  if (a.empty()) throw Qorexceptions::InvalidArgument("Stratimprdisc.array_max: empty array");
  std::size_t best = 0;
  for (std::size_t i = 1; i < a.size(); ++i)
    if (less(a[best], a[i])) best = i;
  return a[best];
}

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("STRATIMPRDISC"); }, std::forward<Text>(text));
}

} // namespace Stratimprdisc

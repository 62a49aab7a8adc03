// The delayed promotion solver: the search of the original procedure with a
// delay policy. A promotion that would pass a label the other player's
// regions were already promoted to, or whose label falls inside an earlier
// delayed promotion, is only recorded (in a second labelling): the search
// goes on below as after an open region, and all recorded promotions are
// applied together when the search reaches the bottom with a delayed one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/fMap.hpp"
#include "qorlib/src/data/fSet.hpp"
#include "torvane/src/solvers/prioprom.hpp"

namespace Priopromdelay {

using Paritygame::priority;
using Prioprom::query;
using Prioprom::search_result;
using Prioprom::search_state;

// The delay records of one search run; they live for one phase.
struct delay_state {
  // The labels of the search's start.
  explicit delay_state(const search_state& s);

  // Each node's label once the recorded promotions are applied; -1 for
  // undefined slots and solved nodes. Changed only through set, set_ranked
  // and follow.
  std::vector<std::int64_t> delayed_prio;
  Prioprom::label_index delayed;  // counts by delayed label
  priority max_delayed = 0;  // the largest recorded target, 0 for none
  // For a region of even (odd) label p whose promotion to q was recorded
  // while lower regions existed: p -> q.
  FMap::fmap<std::int64_t, std::int64_t> delays_even, delays_odd;
  // The labels the regions of player 0 (player 1) were promoted to.
  FSet::fset<std::int64_t> promotion_targets_0, promotion_targets_1;
  // Every node whose delayed label may differ from its label (each once),
  // so that applying the records visits only those.
  std::vector<Paritygame::node> marked;
  std::vector<char> is_marked;

  // Empties the maps and sets and drops max_delayed.
  void clear_records();
  // Gives v the delayed label (a priority of the game, or -1);
  // InvalidArgument for any other value.
  void set(Paritygame::node v, std::int64_t label);
  // The same with the label's rank known.
  void set_ranked(Paritygame::node v, std::int64_t label, int rank) {
    follow(v, label, rank);
    const std::size_t i = static_cast<std::size_t>(v);
    if (!is_marked[i]) {
      is_marked[i] = 1;
      marked.push_back(v);
    }
  }
  // The same for a label v has, or takes in the same step, in the search.
  void follow(Paritygame::node v, std::int64_t label, int rank) {
    delayed_prio[static_cast<std::size_t>(v)] = label;
    delayed.move(v, rank);
  }
  // The delayed labels become the search's labels.
  void copy_labels(const search_state& s);
};

// 1 (open, or a promotion recorded with lower regions left), 0 (dominion),
// -1 (apply the recorded promotions) or the label q of a promotion to carry
// out.
std::int64_t dispatcher(search_state& s, delay_state& d);

void successor(search_state& s, delay_state& d, std::int64_t result);

Prioprom::search_result search(const Paritygame::paritygame& game);

// search with its statistics messages.
Paritygame::solver_result ppdelaysolve(const Paritygame::paritygame& game);
Paritygame::solver_result solve(Paritygame::paritygame& game);
Paritygame::solver_result solveuniv(Paritygame::paritygame& game);

// Registers "priopromdel", then "priopromdeluniv".
void register_();

template <class T>
bool not_none(const std::optional<T>& x) {
  return x.has_value();
}

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("DP"); }, std::forward<Text>(text));
}

} // namespace Priopromdelay

/*
 * Solves by strategy improvement that switches one player 0 edge per step, taken from the strictly
 * improving edges with the smallest switch count. An entry point picks a start strategy and a
 * tie-break, and fair_back_end wraps the tie-break into a policy and starts the improvement loop
 * with a new occurrence state. Each step takes that state in, gathers candidates in node and
 * successor order, raises one count and hands the state back. The lower-bound tie-break ranks
 * candidates by node descriptions and, before it answers, calls the analysis hook, which keeps
 * state of its own.
 */
#include "torvane/src/solvers/stratimpralgs/switch_zadeh.hpp"

#include <unordered_map>

#include "torvane/src/solvers/stratimpralgs/switch_zadeh_detail.hpp"

namespace Switch_zadeh {

using namespace detail;

// ---------------------------------------------------------------------------
// Lower-bound tie-break and initial strategy

namespace {

// Lookups that need every slot described: a slot without description met
// before the match is NotFound.
class strict_descs {
public:
  // Indexing stops at the first slot without a description, so texts that occur only after it are
  // not in the map. When a text occurs twice, emplace keeps the node with the lower number.
  explicit strict_descs(const paritygame& game) {
    for (node i = 0; i < game.size(); ++i) {
      const Paritygame::shared_text& d = game[i].description;
      if (!d) {
        undescribed_ = i;
        break;
      }
      first_.emplace(*d, i);
    }
  }
  // -1 when every slot is described and none carries the text.
  node find(const std::string& t) const {
    const auto it = first_.find(t);
    if (it != first_.end()) return it->second;
    // The text may sit behind the undescribed slot, so its absence cannot be reported. With slots
    // "m0", none, "E0" a search for "m0" gives 0, while "E0" and "q7" both end here.
    if (undescribed_ >= 0) throw NotFound();
    return -1;
  }
  node get(const std::string& t) const {
    const node v = find(t);
    if (v < 0) throw NotFound();
    return v;
  }

private:
  std::unordered_map<std::string, node> first_;  // slots before the first undescribed one
  node undescribed_ = -1;
};

struct parsed {
  char letter;
  int level;
};

// Splits a description into its first letter and the number behind it: "a12" gives letter a and
// level 12, while "Y" and a text with "(" in second place get level 0. A node without description
// gets '!', which matches no letter tested in the tie-break.
parsed parse_description(const paritygame& game, node v) {
  const Paritygame::shared_text& d = game.at(v).description;
  if (!d) return {'!', 0};
  const std::string& t = *d;
  if (t.empty()) Qorexceptions::index_out_of_bounds("empty description");
  if (t.size() == 1 || t[1] == '(') return {t[0], 0};
  return {t[0], int_of_string(t.substr(1))};
}

} // namespace

candidate improvement_policy_optimize_fair_sub_exp_tie_break(const paritygame& game, const node_total_ordering&,
                                                             const occurrence_record& occ, const strategy& s,
                                                             const game_valuation& v,
                                                             const std::vector<candidate>& list) {
  const strict_descs d(game);
  int n = 0;
  while (d.find(lv("E", n)) >= 0) ++n;
  const auto reaches = [&](const std::string& a, const std::string& b) { return in_path(v, d.get(a), d.get(b)); };
  ivec x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    // A digit is 1 when both paths of the level arrive at its "E" or "X" node. The test i < n - 1
    // comes first so that no "v", "w" or "X" node is looked up at the top level.
    x[k] = reaches(lv("a", i), lv("E", i)) && reaches(lv("b", i), lv("E", i)) ? 1 : 0;
    y[k] = i < n - 1 && reaches(lv("v", i), lv("X", i)) && reaches(lv("w", i), lv("X", i)) ? 1 : 0;
  }
  // The extra entry above the top level stays 0, so the top digit is read from x. Each digit then
  // selects the side for the level below: x = (1,0,1) and y = (0,1,0) give bits[2] = 1, bits[1] =
  // y[1] = 1 and bits[0] = y[0] = 0.
  ivec bits(static_cast<std::size_t>(n) + 1, 0);
  for (int i = n - 1; i >= 0; --i) {
    const std::size_t k = static_cast<std::size_t>(i);
    bits[k] = bits[k + 1] == 1 ? y[k] : x[k];
  }
  // Levels with digit 0 are ranked first, then those with digit 1, both from the lowest level up.
  // Digits (1,0,1,0) give the ranks (2,0,3,1), and no two levels share a rank.
  ivec ranks(static_cast<std::size_t>(n));
  int next_rank = 0;
  for (int want : {0, 1})
    for (int i = 0; i < n; ++i)
      if (bits[static_cast<std::size_t>(i)] == want) ranks[static_cast<std::size_t>(i)] = next_rank++;

  Stratimpralgs::msg_tagged_nl("ANALYZE", 2, [&] { return show_info(game, occ, s, v, n); });

  // Twice the slot count is larger than any value of f or g, which stay below 2n, so multiplying
  // by N keeps the terms of a key from running into each other.
  const std::int64_t N = 2 * static_cast<std::int64_t>(game.size());
  const auto succ_letter = [&](const char* letter, int l) {
    return parse_description(game, choice(s, d.get(lv(letter, l)))).letter;
  };
  // The rank decides between levels, and the digit above decides between the two sides of one
  // level. With rank 3 and a 1 above, f is 7 and g is 6, so the "X" side goes first; with a 0
  // above it is the reverse.
  const auto f = [&](int l) { return at(bits, l + 1) + 2 * at(ranks, l); };
  const auto g = [&](int l) { return 2 * at(ranks, l) + 1 - at(bits, l + 1); };
  const auto key = [&](const candidate& cand) -> std::int64_t {
    const parsed me = parse_description(game, cand.i);
    const char T = parse_description(game, cand.k).letter;
    const char C = parse_description(game, choice(s, cand.i)).letter;
    const int l = me.level;
    switch (me.letter) {
      case 'a':
      case 'b': {
        // Leaving "E" has the very low key -3N, so it comes before closing an edge. When closing,
        // h is 1 if the partner node already chooses "E": the edge that would complete the pair
        // waits behind those that would only close a first half.
        if (C == 'E') return -3 * N;
        if (T == 'E') {
          const std::int64_t h = succ_letter(me.letter == 'a' ? "b" : "a", l) == 'E' ? 1 : 0;
          return (h * N + f(l) + 2) * N;
        }
        if (C == 'Y') return -3 * N;
        return N;
      }
      case 'v':
      case 'w': {
        if (C == 'X') return -3 * N;
        if (T == 'X') {
          const std::int64_t h = succ_letter(me.letter == 'v' ? "w" : "v", l) == 'X' ? 1 : 0;
          return (h * N + g(l) + 2) * N;
        }
        if (C == 'Y') return -3 * N;
        return N;
      }
      case 'o':
      case 'p':
        // The key looks at the node one step before, "a" for "o" and "b" for "p": if that one
        // chooses "E", the switch is made early. Subtracting the level puts higher levels first,
        // and 2N - l still does not exceed the smallest closing key, 2N.
        return succ_letter(me.letter == 'o' ? "a" : "b", l) == 'E' ? -3 * N - l : 2 * N - l;
      case 'q':
      case 'r':
        return succ_letter(me.letter == 'q' ? "w" : "v", l) == 'X' ? -3 * N - l : 2 * N - l;
      case 'm':
        return -2 * N;
      case 'f':
        // The fixed keys from here on exceed every closing key, which is at most (2N + 1) * N, so
        // these letters are taken last.
        return (2 * N + 3) * N;
      case 'c':
      case 'g':
      case 'l':
      case 's':
      case 'u':
        return (2 * N + 4) * N;
      case 'd':
        return (2 * N + 5) * N;
      default:
        throw Failure("imp:" + char_escaped(me.letter));
    }
  };
  if (list.empty()) throw Failure("tl");
  // The first candidate of smallest key; keys are made as the scan needs
  // them.
  std::vector<std::optional<std::int64_t>> keys(list.size());
  // With a single candidate the scan asks for no key at all, so its letter is not checked either.
  // The strict comparison below lets the earlier candidate win a tie.
  const auto key_of = [&](std::size_t at_) {
    if (!keys[at_]) keys[at_] = key(list[at_]);
    return *keys[at_];
  };
  std::size_t best = 0;
  for (std::size_t k = 1; k < list.size(); ++k)
    if (key_of(k) < key_of(best)) best = k;
  const candidate chosen = list[best];
  // The hook runs after the choice is fixed, so it cannot alter the answer; if one of its
  // invariants fails, the exception ends the step.
  switch_zadeh_exp_tie_break_callback(n, game, s, v);
  return chosen;
}

strategy initial_strategy_for_exp_game(const paritygame& game) {
  const descs d(game);  // slots without description are passed over
  int m = 0;
  while (d.find(lv("m", m)) >= 0) ++m;
  strategy s = Stratimpralgs::initial_strategy_by_best_reward(game);
  for (node i = 0; i < game.size(); ++i) {
    if (!game.defined(i) || game[i].owner != 0 || game[i].successors.size() < 2) continue;
    const Paritygame::shared_text& desc = game[i].description;
    if (!desc) throw NotFound();
    const std::string& t = *desc;
    if (t.empty()) throw Qorexceptions::InvalidArgument("String.sub / Bytes.sub");
    const char letter = t[0];
    // The level is parsed before the letter is looked at, so the tail of a node without a fixed
    // target is parsed too.
    const int l = int_of_string(t.substr(1));
    std::string target;
    switch (letter) {
      case 'a': target = lv("o", l); break;
      case 'b': target = lv("p", l); break;
      case 'd': target = lv("E", l); break;
      case 'g': target = lv("c", l); break;
      case 'm': target = l < m - 1 ? lv("m", l + 1) : "Y"; break;
      case 'o':
      case 'p':
      case 'q':
      case 'r': target = "m1"; break;
      case 's': target = "m0"; break;
      case 'v': target = lv("r", l); break;
      case 'w': target = lv("q", l); break;
      default: continue;
    }
    const node c = d.find(target);
    // Evaluating a choice that is no edge would value a game the node cannot
    // play.
    if (c < 0 || !game[i].successors.contains(c))
      throw Failure("Switch_zadeh.initial_strategy_for_exp_game: node " + t + " cannot choose " + target +
                    ", which is no successor of it");
    s[static_cast<std::size_t>(i)] = c;
  }
  return s;
}

// ---------------------------------------------------------------------------
// The fair rules

candidate improvement_policy_optimize_fair_default_tie_break(const paritygame& game, const node_total_ordering& ord,
                                                             const occurrence_record& occ, const strategy& s,
                                                             const game_valuation& v,
                                                             const std::vector<candidate>& list) {
  return Switch_history::improvement_policy_optimize_fair_default_tie_break(game, ord, occ, s, v, list);
}

std::pair<strategy, rule_state> improvement_policy_optimize_fair(const tie_break& tb, const paritygame& game,
                                                                 const node_total_ordering& ord, rule_state state,
                                                                 const strategy& s, const game_valuation& v) {
  // occ refers into state, so raising a count below changes the state that is returned; state must
  // not be moved from before the last use of occ.
  occurrence_record& occ = Switch_history::occurrence_of(state);
  Switch_history::fit_occurrence_record(occ, game);
  const std::string tag = "STRIMPR_FAIR";
  Stratimpralgs::msg_tagged_nl(tag, 4, [&] {
    std::vector<std::string> items;
    for (node i = 0; i < game.size(); ++i) {
      const std::vector<int>& row = counts(occ, i);
      std::vector<std::string> cs;
      for (std::size_t j = 0; j < row.size(); ++j) {
        if (static_cast<int>(j) >= game[i].successors.size()) Qorexceptions::index_out_of_bounds("occurrence record");
        cs.push_back(name(game, game[i].successors[static_cast<int>(j)]) + ":" + str(row[j]));
      }
      items.push_back(name(game, i) + ":" + list_format(cs));
    }
    return "Occ: " + list_format(items) + "\n";
  });
  strategy next = s;
  std::vector<candidate> list;  // in order of discovery
  int best = -1;
  for (node i = 0; i < game.size(); ++i) {
    if (!game.defined(i) || game[i].owner != 0) continue;
    const int c = choice(s, i);
    if (c < 0) continue;  // no entry: player 1 chooses there
    const node_valuation& cur = valuation_at(v, c);
    const nodeset& succ = game[i].successors;
    const std::vector<int>& row = counts(occ, i);
    for (int j = 0; j < succ.size(); ++j) {
      const node k = succ[j];
      if (node_valuation_ordering(game, ord, cur, valuation_at(v, k)) >= 0) continue;
      const int cnt = at(row, j);
      if (best == -1) best = cnt;
      if (cnt == best) {
        list.push_back({i, j, k});
      } else if (cnt < best) {
        // A smaller count empties the list and starts it again. Counts met in the order 2, 1, 1, 3
        // leave the second and third edge.
        list.assign(1, {i, j, k});
        best = cnt;
      }
    }
  }
  Stratimpralgs::msg_tagged_nl(tag, 4, [&] {
    std::vector<std::string> items;
    for (auto it = list.rbegin(); it != list.rend(); ++it) items.push_back(name(game, it->i) + "->" + name(game, it->k));
    return "Occurrence-Arena: " + list_format(items) + "\n";
  });
  if (!list.empty()) {
    const candidate c = tb(game, ord, occ, s, v, list);
    if (c.i < 0 || static_cast<std::size_t>(c.i) >= next.size()) Qorexceptions::index_out_of_bounds("strategy");
    next[static_cast<std::size_t>(c.i)] = c.k;
    std::vector<int>& row = occ[static_cast<std::size_t>(c.i)];
    if (c.j < 0 || static_cast<std::size_t>(c.j) >= row.size()) Qorexceptions::index_out_of_bounds("occurrence record");
    ++row[static_cast<std::size_t>(c.j)];
  }
  return {std::move(next), std::move(state)};
}

namespace {

Stratimpralgs::improvement_policy fair_policy(tie_break tb) {
  return [tb = std::move(tb)](const paritygame& game, const node_total_ordering& ord, rule_state state,
                              const strategy& s, const game_valuation& v) {
    return improvement_policy_optimize_fair(tb, game, ord, std::move(state), s, v);
  };
}

solver_result fair_back_end(const paritygame& game, const Stratimpralgs::initial_strategy_function& init,
                            const tie_break& tb, const std::string& tag) {
  // Every run gets a new occurrence state, so counts do not carry over from an earlier solve.
  return Stratimpralgs::strategy_improvement(game, init, by_position, fair_policy(tb),
                                             Switch_history::occurrence_state(game), false, tag);
}

} // namespace

solver_result strategy_improvement_optimize_fair_policy(const paritygame& game) {
  return fair_back_end(game, Stratimpralgs::initial_strategy_by_best_reward,
                       improvement_policy_optimize_fair_default_tie_break, "STRIMPR_FAIR");
}

solver_result strategy_improvement_optimize_fair_sub_exp_policy(const paritygame& game) {
  return fair_back_end(game, Stratimpralgs::initial_strategy_by_best_reward,
                       improvement_policy_optimize_fair_sub_exp_tie_break, "STRIMPR_FAIRSE");
}

solver_result strategy_improvement_optimize_fair_exp_policy(const paritygame& game) {
  return fair_back_end(game, initial_strategy_for_exp_game, improvement_policy_optimize_fair_sub_exp_tie_break,
                       "STRIMPR_FAIRSE");
}

solver_result strategy_improvement_optimize_fair_worstcase_policy(const paritygame& game) {
  for (node i = 0; i < game.size(); ++i) {
    const Paritygame::shared_text& d = game[i].description;
    // "p0" is taken as the sign that the fixed start strategy fits, since that strategy sends "b0"
    // to it.
    if (d && *d == "p0") return strategy_improvement_optimize_fair_exp_policy(game);
  }
  return strategy_improvement_optimize_fair_sub_exp_policy(game);
}

solver_result switchfair_solve(paritygame& game) {
  return universal_solve_global(strategy_improvement_optimize_fair_policy, game);
}

solver_result switchfairse_solve(paritygame& game) {
  return universal_solve_global(strategy_improvement_optimize_fair_worstcase_policy, game);
}

void register_() {
  Stratimpralgs::register_sub_solver(switchfair_solve, "switchfair", "sf", "Zadeh's fair policy iteration");
  Stratimpralgs::register_sub_solver(switchfairse_solve, "switchfairse", "sfse",
                                     "Zadeh's fair policy iteration with lower bound breaking ties");
}

} // namespace Switch_zadeh

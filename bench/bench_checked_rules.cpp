// How often the checked switching rules "smartstratimpr" and "learnstratimpr"
// give up with "valuation improvement failure" on random small games, run
// through the library's "policyiter" factory as a user selects them (inside
// the universal solver), and what the refused steps do: run by the rules' own
// loop on the whole game, every refused step is classed as leaving every
// valuation unchanged or making some node worse.
//
// Usage: bench_checked_rules [games per size class (default 2000)] [seed]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "quillon/src/quillon/quillon.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_internal.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::strategy;
namespace S = Stratimpralgs;

// n nodes, priorities 0 .. n, random owners, one to three successors each
// (dead ends: with probability one in eight a node gets none).
paritygame random_game(std::mt19937_64& rng, int n, bool dead_ends) {
  paritygame g = Paritygame::pg_create(n);
  for (node i = 0; i < n; ++i) {
    Paritygame::pg_set_priority(g, i, static_cast<Paritygame::priority>(rng() % static_cast<unsigned>(n + 1)));
    Paritygame::pg_set_owner(g, i, static_cast<Paritygame::player>(rng() % 2));
  }
  for (node i = 0; i < n; ++i) {
    if (dead_ends && rng() % 8 == 0) continue;
    const int d = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < d; ++k) Paritygame::pg_add_edge(g, i, static_cast<node>(rng() % static_cast<unsigned>(n)));
  }
  return g;
}

bool refused(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    if (std::string(e.what()) == "valuation improvement failure") return true;
    throw;
  }
  return false;
}

struct tally {
  int games = 0, refused = 0, unchanged = 0, worse = 0;
};

} // namespace

int main(int argc, char** argv) {
  const int games = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20240726;
  Quillon::startup();
  Basics::set_verbosity(0);
  const S::node_total_ordering ord = S::node_total_ordering_by_position;
  struct rule {
    const char* id;
    S::improvement_policy policy;
    S::rule_state state;
  };
  const std::vector<rule> rules = {
      {"smartstratimpr", Switch_internal::improvement_policy_level, S::rule_state(false)},
      {"learnstratimpr", Switch_internal::improvement_policy_learn_strategies,
       S::rule_state(Switch_internal::strategy_set{})},
  };
  std::printf("seed %llu, %d games per class; nodes 2..10, priorities 0..n, 1..3 successors\n",
              static_cast<unsigned long long>(seed), games);
  for (const rule& r : rules) {
    for (const bool dead_ends : {false, true}) {
      std::mt19937_64 rng(seed);
      tally factory, loop;
      const Paritygame::solver solve = S::parse({"--" + std::string(r.id)});
      for (int k = 0; k < games; ++k) {
        const paritygame g = random_game(rng, 2 + static_cast<int>(rng() % 9), dead_ends);
        ++factory.games;
        paritygame copy = g;
        if (refused([&] { solve(copy); })) ++factory.refused;
        // The rule's own loop, remembering the step it was last asked for.
        strategy before, after;
        paritygame seen;
        const S::improvement_policy watched = [&](const paritygame& game, const S::node_total_ordering& o,
                                                  S::rule_state st, const strategy& s, const S::game_valuation& v) {
          auto next = r.policy(game, o, std::move(st), s, v);
          seen = game;
          before = s;
          after = next.first;
          return next;
        };
        ++loop.games;
        if (!refused([&] { S::strategy_improvement(g, S::initial_strategy_by_best_reward, ord, watched, r.state, true, "B"); }))
          continue;
        ++loop.refused;
        const S::game_valuation v = S::evaluate_strategy(seen, ord, before), w = S::evaluate_strategy(seen, ord, after);
        bool worse = false;
        for (std::size_t i = 0; i < v.size(); ++i)
          if (v[i].cycle >= 0 && w[i].cycle >= 0 && S::node_valuation_ordering(seen, ord, v[i], w[i]) > 0) worse = true;
          else if ((v[i].cycle >= 0) != (w[i].cycle >= 0)) worse = true;
        ++(worse ? loop.worse : loop.unchanged);
      }
      std::printf("%s, %s: factory refused %d of %d (%.1f%%); own loop refused %d of %d (%.1f%%): %d steps left every "
                  "valuation unchanged, %d made some node worse\n",
                  r.id, dead_ends ? "with dead ends" : "no dead ends", factory.refused, factory.games,
                  100.0 * factory.refused / factory.games, loop.refused, loop.games, 100.0 * loop.refused / loop.games,
                  loop.unchanged, loop.worse);
    }
  }
  S::parse({"--switchall"});
  return 0;
}

// A genetic heuristic: a pool of candidate strategies (one successor per
// slot, each choice weighted by the plays it helped to win) is scored by
// letting candidates play against each other, bred, mutated and refreshed,
// and from time to time a well-scored candidate is checked exactly. The first
// candidate that provably wins a node for one player ends the run with that
// partial answer; the universal solver around it does the rest.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/utils/qorargs.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Genetic {

// The module's settings, one value for the whole process.
struct settings {
  std::int64_t max_pool_size = 100;
  std::int64_t init_pop = 2;
  double mutation_prob = 0.02;
  double procreation_prob = 0.1;
  double creation_prob = 0.2;  // kept for the option list; no step reads it
  std::int64_t test_iterations = 20;
};
settings& current_settings();

// A chosen successor (-1 for none) and the number of won plays it was part of.
struct choice {
  Paritygame::node successor = 0;
  std::int64_t weight = 0;
  friend bool operator==(const choice&, const choice&) = default;
};

struct genetic_entry {
  std::vector<choice> choices;  // one per slot
  std::int64_t wins0 = 0;
  std::int64_t wins1 = 0;
};

// wins0^2 + wins1^2, wrapping.
std::int64_t evaluate(const genetic_entry& e);
std::string show(const genetic_entry& e);

// The pool, best evaluation first, equal evaluations in insertion order.
std::vector<genetic_entry>& pool();
void init();
// Inserts after every entry that evaluates at least as well, then drops the
// last entry while the pool exceeds the maximal size.
void insert(genetic_entry e);

// Index choosers over a pool of k >= 1 entries.
std::int64_t uniform(std::int64_t k);
std::int64_t biased_low(std::int64_t k);
std::int64_t very_biased_low(std::int64_t k);
std::int64_t biased_high(std::int64_t k);

bool mutate_now();
bool procreate_now();
bool create_now(std::int64_t round);
bool test_now(std::int64_t round);

genetic_entry give_birth(const Paritygame::paritygame& game);
genetic_entry mutate(const Paritygame::paritygame& game, const genetic_entry& e);
genetic_entry procreate(const genetic_entry& parent1, const genetic_entry& parent2);
// e0 plays player 0, e1 player 1; both choice arrays are updated in place and
// the winners' counts raised. Answers the two entries.
std::pair<genetic_entry, genetic_entry> compete(const Paritygame::paritygame& game, genetic_entry e0,
                                                genetic_entry e1);

// The option list in its stored order.
const Qorargs::spec_list& options();
// Applies the solver argument words to the settings. A help request or a bad
// option is printed and ends in Qorargs::Exit.
void parse(const std::vector<std::string>& words);
Paritygame::solver make_solver(const std::vector<std::string>& words);

// The heuristic inside the universal solver with the library's global options.
Paritygame::solver_result solve(Paritygame::paritygame& game);
// The evolution on a game whose slots are all nodes with successors (others
// are refused with a failure); answers the nodes of the first successful test.
Paritygame::solver_result solve_p(Paritygame::paritygame& game);

// Seeds the process-wide generator from the system; the program's start-up
// calls it before the solvers are registered.
void startup();
// Registers the factory as "genetic".
void register_();

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("GENETIC"); }, std::forward<Text>(text));
}

} // namespace Genetic

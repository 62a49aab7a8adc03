// The shapes that every decision procedure shares: what the front end hands
// a procedure, what the procedure returns, and the verdicts.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/formula/parser/qorformulaparser.hpp"
#include "qorlib/src/utils/qormessage.hpp"

namespace Decisionprocedures {

// A closed formula of the definition language, shared.
using meta_formula = Qorformulaparser::meta_ptr;

// Per-node answers handed to the verdict functions: some true when player 0
// wins the node, some false when player 1 does, none when unsolved; the chosen
// successor, none when there is none.
using winner_lookup = std::function<std::optional<bool>(int)>;
using strategy_lookup = std::function<std::optional<int>(int)>;

// The front end's three channels, handed to every procedure: principal
// messages and statistics, finer messages, step announcements.
struct channel_triple {
  Qormessage::channel_ref main;
  Qormessage::channel_ref detail;
  Qormessage::channel_ref progress;
};

using text_writer = std::function<void(const std::string&)>;
// Builds a (counter-)model when called and writes it through the writer in
// the transition system text format.
using model_printer = std::function<void(const text_writer&)>;

// Player 0 wins the initial node.
struct Valid {};
// Not valid, and no model can be printed.
struct Falsifiable {};
struct FalsifiableWithModel {
  model_printer printer;
};
using validity_verdict = std::variant<Valid, Falsifiable, FalsifiableWithModel>;

using validity_verdict_function = std::function<validity_verdict(const winner_lookup&, const strategy_lookup&)>;
// True when the transition system is not a model of the formula.
using modelchecking_verdict_function = std::function<bool(const winner_lookup&)>;

// game: positions 0, 1, 2, ... in first-visit order, initial position 0 (a
// game numbered by Qorgames::get_int_cached_initpg). show_stats: sends the
// procedure's statistics; the front end calls it once, after exploring.
template <class Verdict>
struct procedure_result {
  Qorgames::initpg<int> game;
  std::function<void()> show_stats;
  Verdict verdict;
};
using validity_result = procedure_result<validity_verdict_function>;
using modelchecking_result = procedure_result<modelchecking_verdict_function>;

// (formula, option strings with the last given first, channels); the formula
// is already negated in satisfiability mode.
using validity_procedure =
    std::function<validity_result(const meta_formula&, const std::vector<std::string>&, const channel_triple&)>;
// (formula, transition system input, option strings, channels); the procedure
// reads the transition system from the input during the call.
using modelchecking_procedure = std::function<modelchecking_result(
    const meta_formula&, std::istream&, const std::vector<std::string>&, const channel_triple&)>;

template <class Procedure>
struct procedure_registry_entry {
  Procedure procedure;
  std::string description;
};

} // namespace Decisionprocedures

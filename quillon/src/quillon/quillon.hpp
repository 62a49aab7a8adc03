// The main routine of the program: reads one request from the command line,
// reads the definitions and the formula, calls the decision procedure, and
// builds, prints or solves its game and reports the verdict.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/utils/qorargs.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/torvanes/torvanesregistry.hpp"

namespace Quillon {

using Decisionprocedures::channel_triple;

// The question asked.
struct NoMode {};
struct Validity {
  bool is_validity;  // false for satisfiability
  std::string procedure;
};
struct Modelchecking {
  std::string procedure;
};
using decision_mode = std::variant<NoMode, Validity, Modelchecking>;

// What is done with the game. The argument array holds the one string given
// with the option.
struct NoChoice {};
struct PrintGame {};
struct Solver {
  std::string identifier;
  std::vector<std::string> arguments;
  Torvanesregistry::solver_backend backend;
};
struct PartialSolver {
  std::string identifier;
  std::vector<std::string> arguments;
  Torvanesregistry::partial_solver_backend backend;
};
using solver_choice = std::variant<NoChoice, PrintGame, Solver, PartialSolver>;

struct NoSource {};
struct StandardInput {};
struct File {
  std::string name;
};
using input_source = std::variant<NoSource, StandardInput, File>;

// The settings of one run, written only by the option handlers.
struct settings {
  decision_mode mode = NoMode{};
  solver_choice choice = NoChoice{};
  std::vector<std::string> options;  // procedure options, the last given first
  input_source environment = NoSource{};
  input_source transition_system = NoSource{};
  int verbosity = 1;
  bool generate_model = false;
  std::string formula;
};

// The registered identifiers in descending byte order, joined by ", ".
std::string validity_list();
std::string modelchecking_list();
// Title line, authors line, empty line.
std::string header();
// The header, the usage line and "\nOptions are".
std::string usage_text();
// The command-line options in help order; the handlers record into s, which
// must outlive the table's use. The procedure options are recorded in
// command-line order: the caller reverses them once parsing is done.
Qorargs::spec_list option_table(settings& s);

// Explores the numbered game from node 0 into an explicit game, announcing it
// on the main channel and counting every 1000th position on the progress
// channel.
Qorgames::explicit_initgame build_game(const Qorgames::initpg<int>& game, const channel_triple& channels);
// A copy in which every node without successors loops to itself with the
// priority that makes its owner lose.
Qorgames::explicit_pg total_transform(const Qorgames::explicit_pg& nodes);

// The program's start-up registrations, in their fixed order; once per
// process, before entry.
void startup();
// One run over the recorded process arguments (Qorargs::init). Ends by
// returning (status 0) or by throwing: Qorargs::Exit with the status after a
// text was written, any other exception for a failure.
void entry();
// Runs body and turns its end into the exit status: 0 when it returns, the
// status of a Qorargs::Exit, and 2 with one line on standard error for any
// other exception (exhausted memory included). Flushes standard output.
int run(const std::function<void()>& body);

} // namespace Quillon

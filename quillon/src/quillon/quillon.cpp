#include "quillon/src/quillon/quillon.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "qorlib/src/automata/parser/qortextreader.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qormaths.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/parser/qorformulalexer.hpp"
#include "qorlib/src/formula/parser/qorformulaparser.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "quillon/src/automata/modelcheckinggames.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"
#include "quillon/src/automata/validitygames.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"
#include "quillon/src/torvanes/torvanes.hpp"
#include "sat/src/satsolvers.hpp"
#include "torvane/src/paritygame/solvers.hpp"

namespace Quillon {

namespace {

using Decisionprocedures::strategy_lookup;
using Decisionprocedures::winner_lookup;
using Qormessage::send_message;

// ---------------------------------------------------------------------------
// Output. Standard output carries only the help, option errors, parser
// reports, the printed game and the printed model; everything else reaches
// standard error through the channels or as the front end's own failures.

void write_stdout(const std::string& text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout))
    throw Qorexceptions::Failure("Cannot write to standard output.");
}

// Whether the last text on standard error left its line open (a phase
// announcement waiting for its time, a progress counter).
bool& stderr_line_open() {
  static bool open = false;
  return open;
}

// False when the text could not be written whole. The stream's error flag
// is not consulted: it would keep an earlier failure for ever.
bool try_write_stderr(const std::string& text) {
  if (text.empty()) return true;
  const bool written = std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
  const bool flushed = std::fflush(stderr) == 0;
  stderr_line_open() = text.back() != '\n';
  return written && flushed;
}

// Standard error could not be written: the run ends with status 2 and writes
// nothing more there. Not a std::exception, so that nothing on the way out
// takes it for a failure of its own.
struct StderrLost {};

// A text on standard error that the run's meaning depends on (a check's
// failure): one that is lost ends the run, so that no caller takes a run
// without its report for a success.
void write_stderr(const std::string& text) {
  if (!try_write_stderr(text)) throw StderrLost{};
}

// Whether the channels' latest text to standard error was lost. Progress may
// be lost without harm; a lost verdict ends the run (send_verdict).
bool& channel_text_lost() {
  static bool lost = false;
  return lost;
}

template <class Text>
void send_verdict(const Qormessage::channel_ref& main, Text&& text) {
  channel_text_lost() = false;
  send_message(main, std::forward<Text>(text));
  if (channel_text_lost()) throw StderrLost{};
}

// A failure's own line on standard error: an open line is closed first.
std::string as_line(const std::string& line) { return stderr_line_open() ? "\n" + line : line; }
void write_stderr_line(const std::string& line) { write_stderr(as_line(line)); }

// The front end's own checks: the text on standard error (not through a
// channel, so also when quiet), then exit status 1.
[[noreturn]] void fail(const std::string& text) {
  write_stderr_line(text);
  throw Qorargs::Exit(1);
}

// ---------------------------------------------------------------------------
// Inputs

std::string source_name(const input_source& s) {
  if (const auto* f = std::get_if<File>(&s)) return "'" + f->name + "'";
  return "standard input";
}

// The environment read to its end. A syntax error has been reported on
// standard output by the parser; a lexer failure is an ordinary failure here.
Qorformulaparser::formula_environment parse_environment(std::istream& in, const input_source& source) {
  try {
    Qorformulalexer::lexbuf buffer(in);
    return Qorformulaparser::program(Qorformulalexer::lexer, buffer);
  } catch (const Qorformulaparser::SyntaxError&) {
    throw Qorexceptions::Failure("Syntax error in the environment from " + source_name(source) + ".");
  } catch (const Qorformulalexer::LexerFailure& e) {
    throw Qorexceptions::Failure("Cannot read the environment from " + source_name(source) + ": " + e.what());
  }
}

Qorformulaparser::meta_ptr parse_formula(const std::string& text) {
  try {
    return Qorformulaparse::parse_expression(text);
  } catch (const Qorformulaparse::ParserFailure& e) {
    // Reported on standard output like the parser's own reports; a formula
    // that cannot be read is a failure, not a result.
    write_stdout(std::string("Parser failure :: ") + e.what() + "\n");
    if (std::fflush(stdout) != 0) throw Qorexceptions::Failure("Cannot write to standard output.");
    throw Qorargs::Exit(2);
  } catch (const Qorformulaparser::SyntaxError&) {
    throw Qorexceptions::Failure("Syntax error in the formula.");
  }
}

// ---------------------------------------------------------------------------
// Solving

// total_transform on a game that is not needed afterwards: no copy of a large
// game. Slots without an owner (none in a built game) stay as they are.
void total_transform_inplace(Qorgames::explicit_pg& nodes) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto& node = nodes[i];
    if (!node.successors.empty() || (node.owner != 0 && node.owner != 1)) continue;
    node.priority = 1 - node.owner;
    node.successors = {static_cast<int>(i)};
  }
}

// Lookups over a back end's arrays. An entry 0 means player 0 wins, 1 player
// 1, anything else unsolved; a negative strategy entry means no choice.
winner_lookup array_winner_lookup(std::shared_ptr<const std::vector<int>> winners) {
  return [winners](int node) -> std::optional<bool> {
    if (node < 0 || static_cast<std::size_t>(node) >= winners->size())
      Qorexceptions::index_out_of_bounds("winner lookup");
    const int w = (*winners)[static_cast<std::size_t>(node)];
    if (w == 0) return true;
    if (w == 1) return false;
    return std::nullopt;
  };
}

strategy_lookup array_strategy_lookup(std::shared_ptr<const std::vector<int>> strategy) {
  return [strategy](int node) -> std::optional<int> {
    if (node < 0 || static_cast<std::size_t>(node) >= strategy->size())
      Qorexceptions::index_out_of_bounds("strategy lookup");
    const int s = (*strategy)[static_cast<std::size_t>(node)];
    if (s < 0) return std::nullopt;
    return s;
  };
}

struct answer {
  winner_lookup winner;
  strategy_lookup strategy;
  bool initial_solved;  // whether the winner of node 0 is known
};

// Carries out the choice on the procedure's game. An answer only when a back
// end solved it.
std::optional<answer> carry_out(const settings& s, const channel_triple& ch, const Qorgames::initpg<int>& game,
                                const std::function<void()>& show_stats) {
  if (std::holds_alternative<NoChoice>(s.choice)) return std::nullopt;

  if (std::holds_alternative<PrintGame>(s.choice)) {
    const Qorgames::explicit_initgame g = build_game(game, ch);
    if (show_stats) show_stats();
    Qorgames::print_explicit_initgame_total(g, write_stdout);
    return std::nullopt;
  }

  if (const auto* solver = std::get_if<Solver>(&s.choice)) {
    const Qorgames::explicit_initgame g = build_game(game, ch);
    if (show_stats) show_stats();
    send_message(ch.main, [&] { return "Calling solver " + solver->identifier + "...\n\n"; });
    Qortiming::timer t = Qortiming::init(true);
    auto [winners, strategy] = solver->backend(solver->arguments, g.game);
    Qortiming::stop(t);
    send_message(ch.main, [&] { return "\nFinished solving: " + Qortiming::format(t) + "\n\n"; });
    const bool solved = !winners.empty() && (winners[0] == 0 || winners[0] == 1);
    return answer{array_winner_lookup(std::make_shared<const std::vector<int>>(std::move(winners))),
                  array_strategy_lookup(std::make_shared<const std::vector<int>>(std::move(strategy))), solved};
  }

  const auto& partial = std::get<PartialSolver>(s.choice);
  send_message(ch.main, [&] { return "Calling partial solver " + partial.identifier + "...\n\n"; });
  Qortiming::timer t = Qortiming::init(true);
  auto [winner, strategy] = partial.backend(partial.arguments, game);
  if (show_stats) show_stats();
  Qortiming::stop(t);
  send_message(ch.main, [&] { return "\nFinished solving: " + Qortiming::format(t) + "\n\n"; });
  const bool solved = winner && winner(0).has_value();
  return answer{std::move(winner), std::move(strategy), solved};
}

// What a run built (the procedure's game and tables, the explicit game, the
// answer) is kept when the run is over instead of being taken apart: the
// process ends right afterwards and the system takes the memory back at once,
// where freeing it piece by piece would cost a large part of the run. It stays
// reachable from a static, so leak checkers do not report it; a later run in
// the same process releases the one before.
void keep_until_exit(std::shared_ptr<void> what) {
  static auto* const kept = new std::shared_ptr<void>();  // never destroyed
  *kept = std::move(what);
}

// The verdicts read node 0 only: without an answer for it there is none.
void require_initial_solved(const answer& a) {
  if (!a.initial_solved)
    throw Qorexceptions::Failure("The solver left the initial node of the decision game unsolved.");
}

void validity_run(const settings& s, const Validity& mode, const Decisionprocedures::meta_formula& formula,
                  const channel_triple& ch) {
  const auto& entry = Validitygamesregistry::find_validity_procedure(mode.procedure);
  send_message(ch.main, [&] { return "\nUsing " + entry.description + "\n"; });
  send_message(ch.main, [] { return std::string("Starting procedure...\n\n"); });
  struct run_state {
    Decisionprocedures::validity_result result;
    std::optional<answer> a;
    Decisionprocedures::validity_verdict v;
  };
  auto kept = std::make_shared<run_state>();
  Decisionprocedures::validity_result& result = kept->result;
  result = entry.procedure(formula, s.options, ch);

  kept->a = carry_out(s, ch, result.game, result.show_stats);
  const std::optional<answer>& a = kept->a;
  if (!a) return keep_until_exit(kept);
  require_initial_solved(*a);
  kept->v = result.verdict(a->winner, a->strategy);
  const Decisionprocedures::validity_verdict& v = kept->v;
  const bool valid = std::holds_alternative<Decisionprocedures::Valid>(v);
  send_verdict(ch.main, [&] {
    if (mode.is_validity) return std::string(valid ? "Formula is valid!\n" : "Formula is falsifiable!\n");
    return std::string(valid ? "Formula is unsatisfiable!\n" : "Formula is satisfiable!\n");
  });
  if (const auto* m = std::get_if<Decisionprocedures::FalsifiableWithModel>(&v); m && s.generate_model && m->printer)
    m->printer(write_stdout);
  send_message(ch.main, [] { return std::string("\n"); });
  keep_until_exit(kept);
}

void modelchecking_run(const settings& s, const Modelchecking& mode, const Decisionprocedures::meta_formula& formula,
                       const channel_triple& ch) {
  const auto& entry = Modelcheckinggamesregistry::find_modelchecking_procedure(mode.procedure);
  std::unique_ptr<std::ifstream> file;
  std::istream* input = nullptr;
  if (const auto* f = std::get_if<File>(&s.transition_system)) {
    file = Qortextreader::open_input_file("transition system file", f->name);
    input = file.get();
  } else if (std::holds_alternative<StandardInput>(s.transition_system)) {
    Qortextreader::check_standard_input("the transition system");
    input = &std::cin;
  } else {
    fail("Failure: You need to specify a transition system.\n");
  }
  send_message(ch.main, [&] { return "\nUsing " + entry.description + "\n"; });
  send_message(ch.main, [] { return std::string("Starting procedure...\n\n"); });
  struct run_state {
    Decisionprocedures::modelchecking_result result;
    std::optional<answer> a;
  };
  auto kept = std::make_shared<run_state>();
  Decisionprocedures::modelchecking_result& result = kept->result;
  result = entry.procedure(formula, *input, s.options, ch);

  kept->a = carry_out(s, ch, result.game, result.show_stats);
  const std::optional<answer>& a = kept->a;
  if (a) {
    require_initial_solved(*a);
    const bool no_model = result.verdict(a->winner);
    send_verdict(ch.main, [&] {
      return std::string(no_model ? "Transition system is no model of the formula!\n"
                                  : "Transition system is a model of the formula!\n");
    });
  }
  send_message(ch.main, [] { return std::string("\n"); });
  keep_until_exit(kept);
}

// One line for a failure's text: no trailing line feeds, inner ones as blanks.
std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (text.empty()) text = "Unknown failure.";
  return text + "\n";
}

} // namespace

// ---------------------------------------------------------------------------
// Texts and the option table

namespace {

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += ids[i];
  }
  return out;
}

// Each identifier put in front of the list: descending order.
std::vector<std::string> cons_identifier(const std::string& id, std::vector<std::string> acc) {
  acc.insert(acc.begin(), id);
  return acc;
}

} // namespace

std::string validity_list() {
  return joined(Validitygamesregistry::fold_validity_procedures(
      [](const auto&, const std::string& id, const std::string&, std::vector<std::string> acc) {
        return cons_identifier(id, std::move(acc));
      },
      std::vector<std::string>{}));
}

std::string modelchecking_list() {
  return joined(Modelcheckinggamesregistry::fold_modelchecking_procedures(
      [](const auto&, const std::string& id, const std::string&, std::vector<std::string> acc) {
        return cons_identifier(id, std::move(acc));
      },
      std::vector<std::string>{}));
}

std::string header() { return "Quillon Prover 1.4\nWritten by the Quillon authors\n\n"; }

std::string usage_text() { return header() + "Usage: quillon [options] [formula]\n" + "\nOptions are"; }

Qorargs::spec_list option_table(settings& s) {
  using Qorargs::String;
  using Qorargs::Unit;
  const std::string validity = validity_list();
  const std::string modelchecking = modelchecking_list();

  std::string option_help = "\n     Adds options to decision procedure; available:";
  const std::pair<const char*, const char*> procedure_options[] = {
      {"ann", "add decision game annotations"},
      {"comp", "compact games"},
      {"ctlplus", "use ctl plus optimization (experimental)"},
      {"prefersmall", "prefer small subformulas"},
      {"preferlarge", "prefer large subformulas"},
      {"woguarded", "without guarded transformation"},
  };
  for (const auto& [name, description] : procedure_options)
    option_help += "\n        " + Qorstrings::fillup(name, 12, ' ') + ": " + description;

  Qorargs::spec_list t;
  t.push_back({{"--validity", "-val"},
               String{[&s](const std::string& a) { s.mode = Validity{true, a}; }},
               "<logic>\n     Decides validity, valid arguments are " + validity});
  t.push_back({{"--satisfiability", "-sat"},
               String{[&s](const std::string& a) { s.mode = Validity{false, a}; }},
               "<logic>\n     Decides satisfiability, valid arguments are " + validity});
  t.push_back({{"--modelchecking", "-mc"},
               String{[&s](const std::string& a) { s.mode = Modelchecking{a}; }},
               "<logic>\n     Decides modelchecking, valid arguments are " + modelchecking});
  t.push_back({{"--transitionsystem", "-ts"},
               String{[&s](const std::string& a) { s.transition_system = File{a}; }},
               "<file>\n     Parses transition system"});
  t.push_back({{"--stdints", "-stts"},
               Unit{[&s] { s.transition_system = StandardInput{}; }},
               "\n     Parses transition system from stdin"});
  t.push_back({{"--environment", "-env"},
               String{[&s](const std::string& a) { s.environment = File{a}; }},
               "<file>\n     Parses formula environment"});
  t.push_back({{"--stdinenv", "-stenv"},
               Unit{[&s] { s.environment = StandardInput{}; }},
               "\n     Parses formula environment from stdin"});
  t.push_back({{"--option", "-opt"},
               // In command-line order while parsing; entry turns them round once.
               String{[&s](const std::string& a) { s.options.push_back(a); }},
               option_help});
  t.push_back({{"--printgame", "-pg"}, Unit{[&s] { s.choice = PrintGame{}; }},
               "\n     Generates and prints the decision game"});
  t.push_back({{"--generatemodel", "-gm"}, Unit{[&s] { s.generate_model = true; }},
               "\n     Generates a (counter)model if applicable"});
  t.push_back({{"--verbose", "-ve"}, Unit{[&s] { s.verbosity = 2; }}, "\n     causes the program to be verbose"});
  t.push_back({{"--quiet", "-qu"}, Unit{[&s] { s.verbosity = 0; }}, "\n     causes the program to be quiet"});

  // One row per back end, then per partial back end, each family collected
  // by its registry's fold and so in descending identifier order.
  auto solvers = Torvanesregistry::fold_solvers(
      [&s](const Torvanesregistry::solver_backend& backend, const std::string& id, const std::string& abbreviation,
           const std::string& help, Qorargs::spec_list acc) {
        acc.insert(acc.begin(), Qorargs::option_spec{{"--" + id, "-" + abbreviation},
                                                     String{[&s, backend, id](const std::string& a) {
                                                       s.choice = Solver{id, {a}, backend};
                                                     }},
                                                     help});
        return acc;
      },
      Qorargs::spec_list{});
  auto partials = Torvanesregistry::fold_partial_solvers(
      [&s](const Torvanesregistry::partial_solver_backend& backend, const std::string& id,
           const std::string& abbreviation, const std::string& help, Qorargs::spec_list acc) {
        acc.insert(acc.begin(), Qorargs::option_spec{{"--" + id, "-" + abbreviation},
                                                     String{[&s, backend, id](const std::string& a) {
                                                       s.choice = PartialSolver{id, {a}, backend};
                                                     }},
                                                     help});
        return acc;
      },
      Qorargs::spec_list{});
  for (auto& row : solvers) t.push_back(std::move(row));
  for (auto& row : partials) t.push_back(std::move(row));
  return t;
}

// ---------------------------------------------------------------------------
// The game

Qorgames::explicit_initgame build_game(const Qorgames::initpg<int>& game, const channel_triple& ch) {
  send_message(ch.main, [] { return std::string("Building...\n"); });
  Qortiming::timer t = Qortiming::init(true);
  Qorgames::explicit_initgame g = Qorgames::build_explicit_game(game, [&ch](int n) {
    if (n % 1000 == 0) send_message(ch.progress, [n] { return "\rBuilding..." + std::to_string(n); });
  });
  Qortiming::stop(t);
  send_message(ch.main, [&] { return "\rBuilding... finished in " + Qortiming::format(t) + "\n\n"; });
  return g;
}

Qorgames::explicit_pg total_transform(const Qorgames::explicit_pg& nodes) {
  Qorgames::explicit_pg out = nodes;
  total_transform_inplace(out);
  return out;
}

// ---------------------------------------------------------------------------
// Start-up and the run

void startup() {
  // The order is fixed; a later subsystem adds its one step at its place.
  Qormessage::init();  // the global root channel
  Satsolvers::init();  // the SAT back ends: "minisat", the default
  Solvers::startup();  // the parity game library: diagnostics, generator, rules, every solver
  Validitygamesregistry::init();
  Modelcheckinggamesregistry::init();
  Torvanesregistry::init();
  Torvanes::init();  // the back ends; "torvane" lists the solvers registered above
  Modelcheckinggames::init();
  Validitygames::init();
}

void entry() {
  settings s;
  const Qorargs::spec_list table = option_table(s);
  Qorargs::parse(table, [&s](const std::string& word) { s.formula = word; }, usage_text(), Qorargs::argprint_help,
                 Qorargs::argprint_bad);
  // The last option given comes first; putting each in front as it came
  // would cost the square of their number.
  std::reverse(s.options.begin(), s.options.end());

  channel_triple ch;
  ch.main = Qormessage::add_anonymous_root_channel();
  ch.detail = Qormessage::add_anonymous_root_channel();
  ch.progress = Qormessage::add_anonymous_root_channel();
  const Qormessage::listener_ref console =
      Qormessage::new_listener([](const Qormessage::channel_ref&, const std::string& text, std::int64_t) {
        if (!try_write_stderr(text)) channel_text_lost() = true;
      });
  if (s.verbosity >= 1) Qormessage::add_listener(console, ch.main);
  if (s.verbosity >= 2) {
    Qormessage::add_listener(console, ch.detail);
    Qormessage::add_listener(console, ch.progress);
  }

  send_message(ch.main, [] { return header() + "\n"; });

  if (std::holds_alternative<NoMode>(s.mode))
    fail("Failure: You need to specify either --validity, --satisfiability or --modelchecking.\n");
  const std::string& procedure = std::visit(
      [](const auto& m) -> const std::string& {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, NoMode>) {
          static const std::string none;
          return none;
        } else {
          return m.procedure;
        }
      },
      s.mode);
  const bool registered = std::holds_alternative<Modelchecking>(s.mode)
                              ? Modelcheckinggamesregistry::mem_modelchecking_procedure(procedure)
                              : Validitygamesregistry::mem_validity_procedure(procedure);
  if (!registered) fail("Failure: Unknown decision procedure '" + procedure + "'.\n");
  if (s.formula.empty()) fail("Failure: You need to specify a formula.\n");
  // Standard input is read to its end for the environment; nothing would be
  // left for the transition system.
  if (std::holds_alternative<Modelchecking>(s.mode) && std::holds_alternative<StandardInput>(s.environment) &&
      std::holds_alternative<StandardInput>(s.transition_system))
    fail("Failure: The environment and the transition system cannot both be read from standard input.\n");

  Qorformulaparser::formula_environment environment;
  if (!std::holds_alternative<NoSource>(s.environment)) {
    send_message(ch.main, [] { return std::string("Parsing environment... "); });
    Qortiming::timer t = Qortiming::init(true);
    if (const auto* f = std::get_if<File>(&s.environment)) {
      auto in = Qortextreader::open_input_file("environment file", f->name);
      environment = parse_environment(*in, s.environment);
    } else {
      Qortextreader::check_standard_input("the environment");
      environment = parse_environment(std::cin, s.environment);
    }
    Qortiming::stop(t);
    send_message(ch.main, [&] { return Qortiming::format(t) + "\n"; });
  }

  send_message(ch.main, [] { return std::string("Evaluating formula... "); });
  Qortiming::timer t = Qortiming::init(true);
  Qorformulaparser::meta_ptr formula = Qormetaformula::eval_formula(parse_formula(s.formula), environment);
  Qortiming::stop(t);
  send_message(ch.main, [&] { return Qortiming::format(t) + "\n"; });

  if (const auto* v = std::get_if<Validity>(&s.mode)) {
    if (!v->is_validity) formula = Qorformulaparser::make_meta(Qorformulaparser::Neg{formula});
    validity_run(s, *v, formula, ch);
  } else {
    modelchecking_run(s, std::get<Modelchecking>(s.mode), formula, ch);
  }
}

int run(const std::function<void()>& body) {
  int status = 0;
  // Once standard error has failed, nothing more is tried there.
  bool stderr_lost = false;
  const auto report = [&stderr_lost](const std::string& line) {
    if (!stderr_lost && !try_write_stderr(as_line(line))) stderr_lost = true;
  };
  try {
    body();
  } catch (const Qorargs::Exit& e) {
    status = e.status;
  } catch (const StderrLost&) {
    stderr_lost = true;
    status = 2;
  } catch (const std::bad_alloc&) {
    // Static text: nothing may need memory here.
    static const char text[] = "\nOut of memory.\n";
    const bool open = stderr_line_open();
    std::fwrite(text + (open ? 0 : 1), 1, sizeof text - (open ? 1 : 2), stderr);
    std::fflush(stderr);
    status = 2;
  } catch (const std::length_error&) {
    report("Out of memory.\n");
    status = 2;
  } catch (const std::exception& e) {
    report(one_line(e.what()));
    status = 2;
  } catch (...) {
    report("Unknown failure.\n");
    status = 2;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (status != 2) report("Cannot write to standard output.\n");
    status = 2;
  }
  // Close a line left open, e.g. by an announcement whose phase failed.
  if (!stderr_lost && stderr_line_open() && !try_write_stderr("\n")) stderr_lost = true;
  return stderr_lost ? 2 : status;
}

} // namespace Quillon

// Solves a game file with one of the library's solvers, along the path the
// main program's library back end takes (conversion of the explicit game,
// the registry's solver, most of which run inside the universal solver), and
// reports processor times. A development tool; other tests run it as an external
// solver.
//
// Usage: solvegame [--verbosity N] [--arg WORD]... ALGORITHM GAMEFILE [SOLUTIONFILE]
//
// --verbosity sets the library's own verbosity (1 at start-up; its messages
// go to standard output). Each --arg hands one more word to the solver's
// factory, in order (for example --arg -sb selects a switching rule of
// "policyiter").
// Standard error gets "read: T sec", "solve: T sec" and the winner of node 0;
// the solution goes to SOLUTIONFILE in the solution text format ("-" for
// standard output). Bad input ends the run with status 2 and one line, and so
// does an output that cannot be written (with nothing more written when it is
// standard error).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/automata/parser/qortextreader.hpp"
#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qorargs.hpp"
#include "qorlib/src/utils/qorstdio.hpp"
#include "sat/src/satsolvers.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace {

using Paritygame::node;

// Failures of this program, already worded.
struct run_error {
  std::string text;
};

// Standard error could not be written: the run ends with status 2 and
// nothing more is tried there.
struct stderr_lost {};

// The report on standard error; a text that is lost ends the run, so that a
// caller never takes a run without its report for a success.
void report(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0) throw stderr_lost{};
}

// One line: internal line breaks become blanks, trailing ones go.
std::string one_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// The conversion of the library back end: node i keeps its number, owner 0
// stays player 0 and any other owner is player 1, labels are dropped. A
// successor outside the game or naming a slot that no node defines is
// refused.
Paritygame::paritygame convert(const Qorgameparser::flat_pg& fg) {
  const int n = static_cast<int>(fg.nodes.size());
  // The defined slots as bits: the checks of the successors jump at random,
  // and the bits stay in cache where the nodes do not.
  std::vector<bool> defined(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) defined[static_cast<std::size_t>(i)] = fg.nodes[static_cast<std::size_t>(i)].priority >= 0;
  for (int i = 0; i < n; ++i) {
    const Qorgameparser::flat_pg_node& x = fg.nodes[static_cast<std::size_t>(i)];
    if (!defined[static_cast<std::size_t>(i)]) continue;
    for (const int* p = fg.successors_begin(x); p != fg.successors_end(x); ++p) {
      const int w = *p;
      if (w < 0 || w >= n)
        throw run_error{"node " + std::to_string(i) + " has the successor " + std::to_string(w) +
                        ", which is outside the game"};
      if (!defined[static_cast<std::size_t>(w)])
        throw run_error{"node " + std::to_string(i) + " has the successor " + std::to_string(w) +
                        ", which no node line defines"};
    }
  }
  return Paritygame::pg_init_slots(n, [&fg](node i) {
    const Qorgameparser::flat_pg_node& x = fg.nodes[static_cast<std::size_t>(i)];
    if (x.priority < 0) return Paritygame::slot_source{-1, -1, nullptr, nullptr};
    return Paritygame::slot_source{x.priority, x.owner == 0 ? 0 : 1, fg.successors_begin(x), fg.successors_end(x)};
  });
}

// Read without labels, which solving does not need.
Qorgameparser::flat_pg read_game(const std::string& path) {
  Qortextreader::refuse_directory("the game file", path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw run_error{"cannot open the game file " + path};
  try {
    return Qorgameparser::parse_flat_pg(in, false);
  } catch (const Qorgameparser::GameParserException& e) {
    throw run_error{path + ": line " + std::to_string(e.line()) + ", column " + std::to_string(e.column()) + ": " +
                    e.message()};
  } catch (const std::exception& e) {
    throw run_error{path + ": " + e.what()};
  }
}

void write_solution(const Paritygame::solver_result& r, const std::string& path) {
  const bool to_stdout = path == "-";
  std::FILE* out = to_stdout ? stdout : std::fopen(path.c_str(), "wb");
  if (!out) throw run_error{"cannot open the solution file " + path};
  int error = 0;  // the first write failure's errno
  const auto failed = [&error] {
    if (error == 0) error = errno != 0 ? errno : EIO;
  };
  errno = 0;
  const auto put = [&](const std::string& piece) {
    if (error == 0 && std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) failed();
  };
  // The writer heads an empty solution "paritysol -1;", which no reader
  // takes (numbers have no sign); a header of 0 without lines reads back as
  // the empty solution.
  if (r.first.empty()) put("paritysol 0;\n");
  else Qorgames::print_explicit_pg_solution_strategy(r.first, r.second, put);
  if (std::fflush(out) != 0) failed();
  if (!to_stdout && std::fclose(out) != 0) failed();
  if (error != 0)
    throw run_error{(to_stdout ? std::string("cannot write the solution to standard output")
                               : "cannot write the solution file " + path) +
                    ": " + std::strerror(error)};
}

int run(int argc, char** argv) {
  const char* const usage = "usage: solvegame [--verbosity N] [--arg WORD]... ALGORITHM GAMEFILE [SOLUTIONFILE]";
  std::vector<std::string> solver_args;
  int first = 1;
  int verbosity = -1;
  if (first < argc && std::string(argv[first]) == "--verbosity") {
    if (first + 1 >= argc) throw run_error{usage};
    const std::string v = argv[first + 1];
    if (v.empty() || v.size() > 2 || v.find_first_not_of("0123456789") != std::string::npos)
      throw run_error{"the verbosity must be a number from 0 to 99: " + v};
    verbosity = std::stoi(v);
    first += 2;
  }
  while (first < argc && std::string(argv[first]) == "--arg") {
    if (first + 1 >= argc) throw run_error{usage};
    solver_args.emplace_back(argv[first + 1]);
    first += 2;
  }
  argv += first - 1;
  argc -= first - 1;
  if (argc < 3 || argc > 4) throw run_error{usage};
  const std::string algorithm = argv[1];

  // Start-up as the main program does it: SAT back ends, then the library.
  Satsolvers::init();
  Solvers::startup();
  if (verbosity >= 0) Basics::set_verbosity(verbosity);
  if (!Solverregistry::mem_solver(algorithm)) throw run_error{"unknown algorithm `" + algorithm + "'"};
  const Solverregistry::solver_registry_entry& entry = Solverregistry::find_solver(algorithm);

  const double t0 = Basics::processor_time();
  Qorgameparser::flat_pg fg = read_game(argv[2]);
  const double t1 = Basics::processor_time();
  Paritygame::paritygame game = convert(fg);
  // The game read is not needed once converted: its memory is given back
  // before solving, as a program done with its input would.
  const std::size_t slots = fg.nodes.size();
  fg = Qorgameparser::flat_pg();
  Paritygame::solver solve;
  try {
    solve = entry.factory(solver_args);
  } catch (const Qorargs::Exit& e) {
    return e.status;  // the factory has printed its help or its complaint
  }
  const Paritygame::solver_result r = solve(game);
  const double t2 = Basics::processor_time();

  if (r.first.size() < slots || r.second.size() < slots)
    throw run_error{"the solver answered fewer entries than the game has nodes"};
  char times[96];
  std::snprintf(times, sizeof times, "read: %.2f sec\nsolve: %.2f sec\n", t1 - t0, t2 - t1);
  report(times);
  report(!r.first.empty() && r.first[0] >= 0 ? "winner of node 0: player " + std::to_string(r.first[0]) + "\n"
                                             : std::string("winner of node 0: none\n"));
  if (argc == 4) write_solution(r, argv[3]);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // A closed standard descriptor must not be taken by the game or the
  // solution file, as in the main program.
  if (!Qorstdio::reserve_standard_descriptors()) {
    std::fputs("solvegame: cannot open /dev/null in place of a closed standard descriptor\n", stderr);
    return 2;
  }
  // A closed output pipe becomes a write failure with its own line, as in
  // the main program, instead of ending the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::string error;
  try {
    const int status = run(argc, argv);
    // A solver factory's help or complaint went to standard output.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    error = "cannot write to standard output";
  } catch (const run_error& e) {
    error = e.text;
  } catch (const stderr_lost&) {
    return 2;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::fprintf(stderr, "solvegame: %s\n", one_line(error).c_str());
  return 2;
}

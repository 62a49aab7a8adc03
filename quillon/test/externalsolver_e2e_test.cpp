// The built program with its decision game solved outside it: "--callexternal"
// running a script that hands the game file to solvegame, and
// "--parsesolution" reading what solvegame wrote for the game that
// "--printgame" printed. The verdicts must be those of the library's
// "recursive" solver, and the temporary directory must be left empty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "quillon/src/torvanes/externalsolver.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

#ifndef SOLVEGAME_BIN
#error "SOLVEGAME_BIN must name the built solvegame program"
#endif

namespace fs = std::filesystem;
using Externalsolver::shell_quote;
using Testsupport::program_result;

namespace {

const std::string bin = QUILLON_BIN;
const std::string solvegame = SOLVEGAME_BIN;
const std::string unsolved = "The solver left the initial node of the decision game unsolved.\n";

// The address-space sanitizer reserves far more than any limit worth
// setting; elsewhere the runs get a limit that a per-node array for 10^9
// nodes would break.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool limit_memory = false;
#else
constexpr bool limit_memory = true;
#endif

using Testsupport::operator+;

using Testsupport::read_file;
using Testsupport::write_file;

using Testsupport::entries;

bool says(const program_result& r, const std::string& text) { return r.err.find(text) != std::string::npos; }

// A fresh directory holding tmp/ (the runs' TMPDIR) and work/ (scripts,
// printed games, solutions).
class ExternalProgram : public testing::Test {
protected:
  void SetUp() override {
    std::string base = testing::TempDir() + "exte2eXXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    root_ = base;
    tmp_ = root_ / "tmp";
    work_ = root_ / "work";
    fs::create_directories(tmp_);
    fs::create_directories(work_);
    solve_ = script("exec " + shell_quote(solvegame) + " recursive \"$1\" -", "solve.sh");
    solve_script_ = (work_ / "solve.sh").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The command line running a script with the given body.
  std::string script(const std::string& body, const std::string& name) {
    write_file(work_ / name, body + "\n");
    return "sh " + shell_quote((work_ / name).string());
  }

  // The built program with TMPDIR set to tmpdir (tmp/ by default) and the
  // extra environment entries; times masked.
  program_result quillon(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                         const std::string& tmpdir = "") const {
    const std::string dir = tmpdir.empty() ? tmp_.string() : tmpdir;
    std::vector<std::string> words{"TMPDIR=" + dir};
    words = words + env;
    words.push_back(bin);
    words = words + args;
    std::string line = limit_memory ? "ulimit -v 1048576 && exec env" : "exec env";
    for (const std::string& w : words) {
      line += ' ';
      line += shell_quote(w);
    }
    program_result r = Testsupport::run_program("/bin/sh", {"-c", line});
    r.err = Testsupport::mask_times(r.err);
    return r;
  }

  // Solves the printed game with solvegame into a file and answers with it.
  program_result with_printed_solution(const std::vector<std::string>& args) const {
    const program_result printed = quillon(args + std::vector<std::string>{"-qu", "--printgame"});
    if (printed.status != 0) return printed;
    write_file(work_ / "printed.gm", printed.out);
    const program_result solved =
        Testsupport::run_program(solvegame, {"recursive", (work_ / "printed.gm").string(), (work_ / "printed.sol").string()});
    if (solved.status != 0) return solved;
    return quillon(args + std::vector<std::string>{"--parsesolution", (work_ / "printed.sol").string()});
  }

  // Whether the system is a model of the formula, by the library's solver.
  bool is_model(const std::string& system, const std::string& formula) const {
    write_file(work_ / "model.ts", system);
    const program_result r = quillon({"-mc", "mmc", "-ts", (work_ / "model.ts").string(), "--torvane", "recursive", formula});
    if (says(r, "\nTransition system is a model of the formula!\n")) return true;
    if (says(r, "\nTransition system is no model of the formula!\n")) return false;
    ADD_FAILURE() << "model checking gave no verdict: " << r.err;
    return false;
  }

  fs::path root_, tmp_, work_;
  std::string solve_;         // the command line solving its game file with solvegame
  std::string solve_script_;  // the script it runs
};

// The standard error of a run as the library back end would have written it:
// the back end's name and solvegame's report go, and the size of a
// (counter-)model, which depends on the strategy the solver picked, is masked.
std::string as_library_run(const std::string& err) {
  static const std::regex solver_name("Calling solver (callexternal|parsesolution|torvane)\\.\\.\\.");
  static const std::regex report("read: T sec\nsolve: T sec\nwinner of node 0: (player [01]|none)\n");
  static const std::regex model_size("Transition System has [0-9]+ states\\.");
  std::string s = std::regex_replace(err, solver_name, "Calling solver S...");
  s = std::regex_replace(s, report, "");
  return std::regex_replace(s, model_size, "Transition System has N states.");
}

using Mmcreference::verdict_case;

const std::vector<verdict_case>& verdicts = Mmcreference::certain_verdicts();

class SolvedOutside : public ExternalProgram, public testing::WithParamInterface<std::string> {};

} // namespace

// Every case of the table under one procedure option, three ways: the library
// solver, the external command and the solution file of the printed game.
// Runs print their (counter-)model, which must be one when solved outside.
TEST_P(SolvedOutside, VerdictsAndModelsAgreeWithTheLibrarySolver) {
  for (const auto& c : verdicts) {
    SCOPED_TRACE(c.mode + " " + c.formula + " / " + GetParam());
    std::vector<std::string> args{c.mode, "mmc", "-gm"};
    if (!GetParam().empty()) args = args + std::vector<std::string>{"-opt", GetParam()};
    args.push_back(c.formula);

    const program_result library = quillon(args + std::vector<std::string>{"--torvane", "recursive"});
    ASSERT_EQ(library.status, 0) << library.err;
    ASSERT_TRUE(says(library, "\n" + c.verdict + "\n")) << library.err;
    const bool has_model = c.verdict == "Formula is falsifiable!" || c.verdict == "Formula is satisfiable!";

    const program_result external = quillon(args + std::vector<std::string>{"--callexternal", solve_});
    EXPECT_EQ(external.status, 0) << external.err;
    EXPECT_TRUE(says(external, "Calling solver callexternal...\n\nread: T sec\nsolve: T sec\n")) << external.err;
    EXPECT_EQ(as_library_run(external.err), as_library_run(library.err));
    EXPECT_EQ(entries(tmp_), std::vector<std::string>{});

    const program_result from_file = with_printed_solution(args);
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(as_library_run(from_file.err), as_library_run(library.err));

    EXPECT_EQ(!external.out.empty(), has_model) << external.out;
    EXPECT_EQ(!from_file.out.empty(), has_model) << from_file.out;
    if (!has_model) continue;
    const bool model_wanted = c.mode == "--satisfiability";
    EXPECT_EQ(is_model(external.out, c.formula), model_wanted) << external.out;
    EXPECT_EQ(is_model(from_file.out, c.formula), model_wanted) << from_file.out;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProcedureOption, SolvedOutside,
                         testing::Values("", "ann", "comp", "litpro", "prefersmall", "preferlarge", "woguarded"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("none") : info.param;
                         });

TEST_F(ExternalProgram, ModelCheckingGamesWithDeadEndsAreRefusedBySolvegame) {
  // 0 (p) -> 1; 1 is a dead end.
  write_file(work_ / "system.ts", "ts 1;\nstart 0;\n0 1 p;\n1  ;\n");
  struct Case {
    std::string formula;
    bool dead_end;  // whether the game has a node without successors
    std::string verdict;
  } cases[] = {
      {"<>p", false, "Transition system is no model of the formula!"},
      {"p & <>tt", false, "Transition system is a model of the formula!"},
      // Position (1, <>p): a diamond at a state without successors.
      {"<><>p", true, "Transition system is no model of the formula!"},
      {"[][]p", true, "Transition system is a model of the formula!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    const std::vector<std::string> args{"-mc", "mmc", "-ts", (work_ / "system.ts").string(), c.formula};
    const program_result library = quillon(args + std::vector<std::string>{"--torvane", "recursive"});
    ASSERT_TRUE(says(library, "\n" + c.verdict + "\n")) << library.err;

    // The game file has the dead end as it is; solvegame refuses it and
    // prints no solution.
    const program_result external = quillon(args + std::vector<std::string>{"--callexternal", solve_});
    if (c.dead_end) {
      EXPECT_EQ(external.status, 2);
      EXPECT_TRUE(std::regex_search(external.err, std::regex("Calling solver callexternal\\.\\.\\.\n\nsolvegame: "
                                                             "[^\n]*quillon_temp_game_[0-9a-f]{6}\\.gm: [^\n]*\n"
                                                             "\nFinished solving: T sec\n\n" +
                                                             unsolved + "$")))
          << external.err;
      EXPECT_FALSE(says(external, "Transition system is"));
    } else {
      EXPECT_EQ(external.status, 0) << external.err;
      EXPECT_EQ(as_library_run(external.err), as_library_run(library.err));
    }
    EXPECT_EQ(entries(tmp_), std::vector<std::string>{});

    // The printed game gives the dead end a self-loop, which solvegame takes.
    const program_result from_file = with_printed_solution(args);
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(as_library_run(from_file.err), as_library_run(library.err));
  }
}

// A directory given as the solution file is refused as every other input
// given as a directory is: one line in one wording, status 2.
TEST_F(ExternalProgram, ADirectoryAsSolutionFileIsRefusedAsTheOtherInputsAre) {
  const std::string dir = work_.string();
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-val", "mmc", "--parsesolution", dir, "p"}, "Cannot read solution file '" + dir + "': it is a directory.\n"},
      {{"-val", "mmc", "-env", dir, "--torvane", "recursive", "p"},
       "Cannot read environment file '" + dir + "': it is a directory.\n"},
      {{"-mc", "mmc", "-ts", dir, "--torvane", "recursive", "p"},
       "Cannot read transition system file '" + dir + "': it is a directory.\n"},
  };
  for (const auto& c : cases) {
    const program_result r = quillon(c.args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_TRUE(r.err.ends_with("\n" + c.line)) << r.err;
  }
}

TEST_F(ExternalProgram, WhatTheCommandPrintsDecidesAndItsStatusDoesNot) {
  const std::vector<std::string> args{"--validity", "mmc", "p | !p"};
  const program_result library = quillon(args + std::vector<std::string>{"--torvane", "recursive"});
  ASSERT_EQ(library.status, 0) << library.err;
  const std::string calling = "Calling solver torvane...\n\n";
  const std::size_t cut = library.err.find(calling);
  ASSERT_NE(cut, std::string::npos) << library.err;
  const std::string before = library.err.substr(0, cut) + "Calling solver callexternal...\n\n";
  const std::string finished = "\nFinished solving: T sec\n\n";
  const std::string report = "read: T sec\nsolve: T sec\nwinner of node 0: player 0\n";

  struct Case {
    std::string body, tail;
    int status;
  } cases[] = {
      {"sh " + shell_quote(solve_script_) + " \"$1\"\nexit 1", report + finished + "Formula is valid!\n\n", 0},
      {"exit 0", finished + unsolved, 2},
      {"echo 'no solver here' >&2\nexit 127", "no solver here\n" + finished + unsolved, 2},
      // Answers for other nodes only.
      {"printf 'paritysol 1;\\n1 0 1;\\n'", finished + unsolved, 2},
      // Node numbers far beyond the game: refused before anything is
      // allocated for them; a header within the readers' limit is capped at
      // the game, one beyond it refused as every reader refuses it.
      {"printf '0 0;\\n1000000000 0;\\n'", "Node out of range: 1000000000 (the game has 2 nodes)\n", 2},
      {"printf 'paritysol 134217728;\\n134217728 0;\\n'", "Node out of range: 134217728 (the game has 2 nodes)\n",
       2},
      {"printf 'paritysol 134217728;\\n0 0 1;\\n1 0 1;\\n'", finished + "Formula is valid!\n\n", 0},
      {"printf 'paritysol 1000000000;\\n0 0 1;\\n1 0 1;\\n'",
       "Invalid Argument: header count 1000000000 exceeds the limit of 134217728\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const program_result r = quillon(args + std::vector<std::string>{"--callexternal", script(c.body, "command.sh")});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, before + c.tail);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(entries(tmp_), std::vector<std::string>{});
  }
}

TEST_F(ExternalProgram, TemporaryDirectoriesWithShellCharactersRunNothing) {
  const fs::path marker = work_ / "marker";
  const std::vector<std::string> env{"QUILLON_TEST_MARKER=" + marker.string()};
  for (const std::string name : {"a blank", "it's", "$(touch \"$QUILLON_TEST_MARKER\")",
                                 "it's $(touch \"$QUILLON_TEST_MARKER\") `touch \"$QUILLON_TEST_MARKER\"`"}) {
    SCOPED_TRACE(name);
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    const program_result r = quillon({"--validity", "mmc", "--callexternal", solve_, "[]p"}, env, dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(says(r, "winner of node 0: player 1\n\nFinished solving: T sec\n\nFormula is falsifiable!\n")) << r.err;
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(entries(dir), std::vector<std::string>{});
  }
}

namespace {

// Starts the built program with TMPDIR set and its streams on /dev/null;
// the caller waits for it.
pid_t start_quillon(const std::vector<std::string>& args, const fs::path& tmpdir) {
  std::vector<std::string> words{bin};
  words = words + args;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string dir = tmpdir.string();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", dir.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    usleep(10000);
  }
  return true;
}

// Gone, or a zombie that nobody has reaped yet.
bool process_ended(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

} // namespace

TEST_F(ExternalProgram, TerminationSignalsEndTheCommandRemoveTheFilesAndEndTheRunBySignal) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path pid_file = work_ / "command.pid";
    fs::remove(pid_file);
    // The command records its process id, written whole before it is seen,
    // and then sleeps in that process.
    const std::string command =
        script("echo $$ > " + shell_quote(pid_file.string() + ".new") + " && mv " +
                   shell_quote(pid_file.string() + ".new") + " " + shell_quote(pid_file.string()) + "\nexec sleep 60",
               "sleeper.sh");
    const pid_t run = start_quillon({"--validity", "mmc", "--callexternal", command, "p"}, tmp_);
    ASSERT_GT(run, 0);
    const bool started = eventually([&] { return fs::exists(pid_file); });
    if (!started) kill(run, SIGKILL);
    ASSERT_TRUE(started);
    EXPECT_EQ(entries(tmp_).size(), 2u);  // the game and the solution file
    std::ifstream in(pid_file);
    pid_t command_pid = 0;
    in >> command_pid;
    ASSERT_GT(command_pid, 0);

    ASSERT_EQ(kill(run, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    // A shell sees 128 + the signal's number.
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_EQ(entries(tmp_), std::vector<std::string>{});
    EXPECT_TRUE(eventually([&] { return process_ended(command_pid); }));
    if (!process_ended(command_pid)) kill(command_pid, SIGKILL);
  }
}

// In a terminal the command runs outside the foreground group: reading from
// the terminal stops it (SIGTTIN, sent to its whole group), and so does
// writing to it under "stty tostop" (SIGTTOU). A stopped command is ended
// with its whole group, the files are removed and the run fails with one
// line; the run never waits for it. Run under a pseudo-terminal, with a time
// limit in case it does wait.
TEST_F(ExternalProgram, ACommandStoppedAtTheTerminalIsEndedAndTheRunFails) {
  ASSERT_EQ(access("/usr/bin/script", X_OK), 0) << "script (bsdutils) is needed: scripts/deps.sh installs it";
  const fs::path pid_file = work_ / "reader.pid";
  const std::string read_stop = "The external solver tried to read from the terminal and was ended.\n";
  // Command lines, the game file's path appended. The process that reads is
  // a grandchild of the run, in the command's group.
  struct Case {
    std::string setup, command, err;
    int status;
  } cases[] = {
      {"", "sh -c 'echo $$ > \"$1\"; exec cat' sh " + shell_quote(pid_file.string()), read_stop, 2},
      {"", "read answer; :", read_stop, 2},
      {"stty tostop && ", "echo hello >/dev/tty; :", "The external solver was stopped by SIGTTOU and was ended.\n", 2},
      {"", "kill -STOP $$; :", "The external solver was stopped by SIGSTOP and was ended.\n", 2},
      // Not reading the terminal, the command solves as anywhere else.
      {"", solve_, "read: T sec\nsolve: T sec\nwinner of node 0: player 0\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(pid_file);
    const fs::path err = work_ / "err";
    const std::string run = c.setup + "TMPDIR=" + shell_quote(tmp_.string()) +
                            " exec timeout --foreground -s KILL 60 " + shell_quote(bin) +
                            " --quiet --validity mmc --callexternal " + shell_quote(c.command) +
                            " 'p | ~p' >/dev/null 2>" + shell_quote(err.string());
    const program_result r = Testsupport::run_program("/usr/bin/script", {"-qec", run, "/dev/null"});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(Testsupport::mask_times(read_file(err)), c.err);
    EXPECT_EQ(entries(tmp_), std::vector<std::string>{});
    for (const std::string& name : entries(tmp_)) fs::remove(tmp_ / name);
    if (fs::exists(pid_file)) {
      pid_t reader = 0;
      std::ifstream(pid_file) >> reader;
      ASSERT_GT(reader, 0);
      EXPECT_TRUE(eventually([&] { return process_ended(reader); }));
      if (!process_ended(reader)) kill(reader, SIGKILL);
    }
  }
}

// solvegame, the external solver of these tests, ends like the main program
// on a closed output and on odd inputs: status 2 and one line.
TEST_F(ExternalProgram, SolvegameEndsWithOneLineOnAClosedOutputAndOddInputs) {
  write_file(work_ / "ring.gm", "parity 1;\n0 1 0 1;\n1 2 1 0;\n");
  program_result r = Testsupport::run_program(solvegame, {"recursive", (work_ / "ring.gm").string(), "-"},
                                              std::nullopt, true);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.ends_with("\nsolvegame: cannot write the solution to standard output: Broken pipe\n")) << r.err;

  // Its report on standard error lost: the status alone says it, and no
  // solution follows.
  const std::vector<std::string> ring{"recursive", (work_ / "ring.gm").string(), "-"};
  for (const std::string redirections : {"2>/dev/full", "2>&-"}) {
    r = Testsupport::run_redirected(solvegame, ring, redirections);
    EXPECT_EQ(r.out, "") << redirections;
    EXPECT_EQ(r.status, 2) << redirections;
  }
  for (const std::string redirections : {">/dev/full", ">&-"}) {
    r = Testsupport::run_redirected(solvegame, ring, redirections);
    EXPECT_EQ(r.status, 2) << redirections;
    EXPECT_TRUE(r.err.ends_with("\nsolvegame: cannot write the solution to standard output: " +
                                std::string(redirections == ">&-" ? "Bad file descriptor" : "No space left on device") +
                                "\n"))
        << r.err;
  }
  // To a file with standard output closed: the file is not taken for it.
  r = Testsupport::run_redirected(solvegame, {"recursive", (work_ / "ring.gm").string(), (work_ / "ring.sol").string()},
                                  ">&-");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work_ / "ring.sol"), "paritysol 1;\n0 0 1;\n1 0;\n");
  // A solver factory's help on a full standard output.
  r = Testsupport::run_redirected(solvegame, {"--arg", "-help", "policyiter", (work_ / "ring.gm").string()},
                                  ">/dev/full");
  EXPECT_EQ(r.err, "solvegame: cannot write to standard output\n");
  EXPECT_EQ(r.status, 2);

  r = Testsupport::run_program(solvegame, {"recursive", work_.string(), "-"});
  EXPECT_EQ(r.err, "solvegame: Cannot read the game file '" + work_.string() + "': it is a directory.\n");
  EXPECT_EQ(r.status, 2);

  // A header as large as the readers allow over two nodes costs what the two
  // nodes cost: within 1 GB of address space, or under the sanitizer with no
  // single allocation above 512 MB.
  write_file(work_ / "header.gm", "parity 134217728;\n0 1 0 1;\n1 2 1 0;\n");
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string limits = limit_memory ? "ulimit -v 1048576 && exec env "
                                          : "exec env " + shell_quote(std::string("ASAN_OPTIONS=") +
                                                                      (asan ? std::string(asan) + ":" : "") +
                                                                      "max_allocation_size_mb=512:"
                                                                      "allocator_may_return_null=1") +
                                                " ";
  r = Testsupport::run_program(
      "/bin/sh", {"-c", limits + shell_quote(solvegame) + " recursive " + shell_quote((work_ / "header.gm").string()) + " -"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("paritysol 1;\n0 0 ")) << r.out;
}

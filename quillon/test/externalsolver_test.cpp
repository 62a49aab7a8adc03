// The external-solver and solution-file back ends: solutions read against
// their game, temporary files, the command line the shell gets, and runs of
// the front end (in process, with a test procedure) that solve through small
// shell scripts acting as solvers.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/utils/qorargs.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"
#include "quillon/src/quillon/quillon.hpp"
#include "quillon/src/torvanes/externalsolver.hpp"
#include "quillon/src/torvanes/torvanesregistry.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

namespace fs = std::filesystem;
using Externalsolver::shell_quote;

namespace {

// Node 0 chooses between 1 and 2; node 2 is a dead end, written as it is.
const Qorgames::explicit_pg game{{2, 0, {1, 2}, "a"}, {1, 1, {0}, ""}, {0, 1, {}, ""}};
// The header holds the highest node number, so 2 stands for three nodes. A line is number,
// priority, owner, successors and label: node 0 has priority 2, belongs to player 0 and leads to 1
// and 2. The dead end is written with an empty successor list.
const std::string game_text = "parity 2;\n0 2 0 1,2 \"a\";\n1 1 1 0;\n2 0 1 ;\n";
// A line is node, winner and, where there is one, the chosen successor. The winners need not fit
// together: node 0 is won by player 0 though its choice leads to node 1, won by player 1, and the
// tests expect this to be read as it stands.
const std::string full_solution = "paritysol 2;\n0 0 1;\n1 1 0;\n2 1;\n";
using arrays = std::pair<std::vector<int>, std::vector<int>>;
// Winners come first and choices second, both indexed by node. The entry -1 means that the text
// gave nothing for that node, as for the choice at node 2.
const arrays full_arrays{{0, 1, 1}, {1, 0, -1}};
const arrays no_answers{{-1, -1, -1}, {-1, -1, -1}};

// Turns a failure into text that can be compared. A call that does not throw yields "(no
// failure)", so a missing refusal shows up as a mismatch. An exception not derived from
// std::exception passes through to the test framework.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

using Testsupport::read_file;

using Testsupport::write_file;

using Testsupport::entries;

// A fresh directory for the temporary files (TMPDIR points to it while the
// fixture lives) and one beside it for the scripts and what they record.
class External : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs a writable string of our own; afterwards
    // base holds the name of the directory made.
    std::string base = testing::TempDir() + "externalXXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    root_ = base;
    tmp_ = root_ / "tmp";
    log_ = root_ / "log";
    fs::create_directories(tmp_);
    fs::create_directories(log_);
    // The old value is copied before use_tmpdir runs, because setenv may invalidate the pointer
    // that getenv returned.
    if (const char* old = getenv("TMPDIR")) old_tmpdir_ = old;
    use_tmpdir(tmp_);
  }
  // A TMPDIR that was unset before must be unset again rather than left empty, hence the two
  // branches.
  void TearDown() override {
    if (old_tmpdir_) setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else unsetenv("TMPDIR");
    // The overload with an error code does not throw for file system errors, so a failed removal
    // does not fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void use_tmpdir(const fs::path& dir) { setenv("TMPDIR", dir.c_str(), 1); }

  // A command line running a script with the given body; LOG names the
  // directory for its records.
  std::string script(const std::string& body, const std::string& name = "solver.sh") {
    // The name is fixed by default, so a second script in the same test replaces the first unless
    // it is given another name.
    const fs::path p = log_ / name;
    write_file(p, "LOG=" + shell_quote(log_.string()) + "\n" + body + "\n");
    return "sh " + shell_quote(p.string());
  }

  fs::path root_, tmp_, log_;
  std::optional<std::string> old_tmpdir_;
};

} // namespace

TEST(SolutionForGame, AnswersOneEntryPerNodeOfTheGame) {
  struct Case {
    std::string text;
    arrays expected;
  } cases[] = {
      {full_solution, full_arrays},
      {"", no_answers},
      // A short header is padded, a long one capped: the size is the game's.
      {"paritysol 0;\n0 0 2;\n", {{0, -1, -1}, {2, -1, -1}}},
      {"paritysol 134217728;\n1 1;\n", {{-1, 1, -1}, {-1, -1, -1}}},
      {"2 1;\n0 1 1;\n", {{1, -1, 1}, {1, -1, -1}}},
      // The self-loop that a printed game gives a dead end is no choice here.
      {"2 1 2;\n", {{-1, -1, 1}, {-1, -1, -1}}},
      // Winners are kept as read; the front end takes them for no answer.
      {"0 7;\n", {{7, -1, -1}, {-1, -1, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The result has three entries whatever the text says. With "2 1;\n0 1 1;\n" node 2 comes
    // before node 0 and node 1 is missing, which gives winners {1, -1, 1} and choices {1, -1, -1}:
    // order is free and gaps stay at -1.
    const Qorgames::explicit_pg_solution s = Externalsolver::solution_for_game(c.text, game);
    EXPECT_EQ(s.winners, c.expected.first);
    EXPECT_EQ(s.strategy, c.expected.second);
  }
}

TEST(SolutionForGame, RefusesAnswersTheGameCannotHave) {
  struct Case {
    std::string text, failure;
  } cases[] = {
      {"0 0;\n1000000000 1;\n", "Node out of range: 1000000000 (the game has 3 nodes)"},
      {"paritysol 5;\n3 0;\n", "Node out of range: 3 (the game has 3 nodes)"},
      {"paritysol 0;\n1 0;\n", "Node out of range: 1"},
      {"0 0;\n0 1;\n", "Node already defined: 0"},
      {"2 1;\n2 1;\n", "Node already defined: 2"},
      {"0 0 0;\n", "Node 0 has no successor 0"},
      {"2 1 0;\n", "Node 2 has no successor 0"},
      {"1 1 5000000000;\n", "Invalid Argument: number too large: 5000000000"},
      // Headers are capped as in every reader.
      {"paritysol 134217729;\n1 1;\n", "Invalid Argument: header count 134217729 exceeds the limit of 134217728"},
      {"paritysol 2147483647;\n", "Invalid Argument: header count 2147483647 exceeds the limit of 134217728"},
      {"0 0\n", "Parse error."},
      {"paritysol 2;\nparitysol 2;\n", "Parse error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Two bounds apply to a node number. Under "paritysol 5;" node 3 is within the header but not
    // in the game, and the message gives the game's size; under "paritysol 0;" node 1 already
    // exceeds the header, and the message is shorter. For the dead end, choosing 0 is refused
    // while its self-loop is accepted and dropped.
    EXPECT_EQ(failure_of([&] { Externalsolver::solution_for_game(c.text, game); }), c.failure);
  }
}

TEST_F(External, ParseSolutionReadsTheFileAgainstTheGame) {
  write_file(log_ / "sol", full_solution);
  EXPECT_EQ(Externalsolver::parse_solution_only_solver({(log_ / "sol").string()}, game), full_arrays);
  // The same text against a game with fewer nodes is refused.
  EXPECT_EQ(failure_of([&] {
              // This game keeps nodes 0 and 1, so the line for node 2 in the file is what fails.
              Externalsolver::parse_solution_only_solver({(log_ / "sol").string()}, {game[0], game[1]});
            }),
            "Node out of range: 2 (the game has 2 nodes)");
  EXPECT_EQ(failure_of([&] { Externalsolver::parse_solution_only_solver({(log_ / "none").string()}, game); }),
            "Cannot open solution file '" + (log_ / "none").string() + "': No such file or directory.");
  EXPECT_EQ(failure_of([&] { Externalsolver::parse_solution_only_solver({log_.string()}, game); }),
            "Cannot read solution file '" + log_.string() + "': it is a directory.");
  // The file name is the first argument, so an empty list fails on reading the arguments, before
  // there is a file to open.
  EXPECT_EQ(failure_of([&] { Externalsolver::parse_solution_only_solver({}, game); }),
            "parsesolution arguments: index out of bounds");
}

TEST_F(External, TemporaryFilesAreCreatedNewWithBoundedRetries) {
  // Names are the prefix, six lower-case hex digits of the draw and the suffix.
  auto f = Externalsolver::create_temp_file(tmp_.string(), "p_", ".s", false, [] { return 0x1abcdefULL; });
  // The draw 0x1abcdef has seven hex digits; only the low six, abcdef, go into the name.
  EXPECT_EQ(f.path, (tmp_ / "p_abcdef.s").string());
  struct stat st {};
  ASSERT_EQ(fstat(f.fd, &st), 0);
  // The mask leaves the permission bits: the owner may read and write, and group and others get
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Numbers 0 to 2 are the standard streams, which a temporary file must not take over.
  EXPECT_GT(f.fd, 2);
  // The descriptor belongs to the caller, who has to close it.
  close(f.fd);

  // A name taken, even by a dangling link, is drawn anew; the link's target is
  // never created.
  fs::create_symlink(log_ / "target", tmp_ / "p_000abc.s");
  // Draws one and two give 0xabc, whose padded name p_000abc.s is taken by the link; the third
  // gives 1 and so p_000001.s. Three draws therefore mean one draw per name tried.
  int draws = 0;
  f = Externalsolver::create_temp_file(tmp_.string(), "p_", ".s", true, [&] { return ++draws < 3 ? 0xabc : 1; });
  EXPECT_EQ(f.path, (tmp_ / "p_000001.s").string());
  EXPECT_EQ(draws, 3);
  close(f.fd);
  draws = 0;
  EXPECT_EQ(failure_of([&] {
              // The comma expression counts the draw and then returns the same taken value, so the
              // loop can end only through its limit.
              Externalsolver::create_temp_file(tmp_.string(), "p_", ".s", true, [&] { return ++draws, 0xabc; });
            }),
            "Cannot create a temporary file in '" + tmp_.string() + "': 64 names tried, all taken.");
  EXPECT_EQ(draws, Externalsolver::max_name_tries);
  // Opening for creation through a dangling link would make the target, so its absence shows that
  // the link was not followed.
  EXPECT_FALSE(fs::exists(log_ / "target"));

  EXPECT_EQ(failure_of([&] {
              Externalsolver::create_temp_file((tmp_ / "none").string(), "p_", ".s", true, [] { return 0; });
            }),
            "Cannot create a temporary file in '" + (tmp_ / "none").string() + "': No such file or directory.");
}

TEST(ShellQuote, EveryByteReachesTheShellUnchanged) {
  EXPECT_EQ(shell_quote("a b"), "'a b'");
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it', \' and 's'.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  for (const std::string s : {"", "a b", "it's", "''", "$(echo x)`echo y`", "tab\tnew\nline", "\\\"*?"}) {
    SCOPED_TRACE(s);
    // The format %s adds no newline and interprets nothing in its argument, so the output can be
    // compared byte for byte. The empty string has to come out as a quoted empty word.
    const auto r = Testsupport::run_program("/bin/sh", {"-c", "printf %s " + shell_quote(s)});
    EXPECT_EQ(r.out, s);
  }
}

TEST_F(External, WritesTheGameRunsTheCommandAndReadsWhatItPrinted) {
  // The user's words come first, the game file's path last; the solution
  // file is the command's standard output.
  const std::string cmd = script(
      "printf '%s\\n' \"$#\" \"$1\" > \"$LOG/args\"\n"
      "cp \"$2\" \"$LOG/game\"\n"
      "basename \"$2\" > \"$LOG/names\"\n"
      "basename \"$(readlink /proc/$$/fd/1)\" >> \"$LOG/names\"\n"
      "modes=$(stat -L -c %a \"$2\" /proc/$$/fd/1)\n"
      "echo \"$modes\" > \"$LOG/modes\"\n"
      "printf '" + full_solution + "'");
  // The extra word becomes $1 and the game file's path $2, which is why the script counts two
  // arguments and copies the second.
  EXPECT_EQ(Externalsolver::call_external_solver({cmd + " -x"}, game), full_arrays);
  EXPECT_EQ(read_file(log_ / "args"), "2\n-x\n");
  EXPECT_EQ(read_file(log_ / "game"), game_text);
  // The second name is read from the link behind the script's descriptor 1, so it shows that the
  // output goes straight into the solution file and not through a pipe.
  EXPECT_TRUE(std::regex_match(read_file(log_ / "names"),
                               std::regex("quillon_temp_game_[0-9a-f]{6}\\.gm\nquillon_temp_sol_[0-9a-f]{6}\\.sol\n")))
      << read_file(log_ / "names");
  EXPECT_EQ(read_file(log_ / "modes"), "600\n600\n");
  EXPECT_EQ(entries(tmp_), std::vector<std::string>{});
}

TEST_F(External, TheExitStatusIsIgnoredAndWhatWasPrintedIsUsed) {
  struct Case {
    std::string body;
    arrays expected;
  } cases[] = {
      {"printf '" + full_solution + "'; exit 1", full_arrays},
      {"printf '0 0 1;\\n'; kill -KILL $$", {{0, -1, -1}, {1, -1, -1}}},  // the shell execs it: no report
      {"exit 3", no_answers},
      {"no_such_solver_command 2>/dev/null", no_answers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // With exec in front, the script takes the place of the shell that got the command line. The
    // kill case then ends that process itself and not a child whose death the shell would report.
    // The one line already printed still counts.
    EXPECT_EQ(Externalsolver::call_external_solver({"exec " + script(c.body)}, game), c.expected);
    EXPECT_EQ(entries(tmp_), std::vector<std::string>{});
  }
}

TEST_F(External, RefusedSolutionsFailAndLeaveNothingBehind) {
  struct Case {
    std::string body, failure;
  } cases[] = {
      {"printf '0 0;\\n1000000000 1;\\n'", "Node out of range: 1000000000 (the game has 3 nodes)"},
      {"printf '0 0 0;\\n'", "Node 0 has no successor 0"},
      {"printf '0 0;\\n0 0;\\n'", "Node already defined: 0"},
      {"printf 'paritysol 2;\\n0 0 1'", "Parse error."},
      {"printf 'garbage'", "Lexer failure: unexpected character 'g' at line 0, column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The command has succeeded here and the refusal comes while its output is read, so the
    // temporary files have to be removed on the way out of an exception too.
    EXPECT_EQ(failure_of([&] { Externalsolver::call_external_solver({script(c.body)}, game); }), c.failure);
    EXPECT_EQ(entries(tmp_), std::vector<std::string>{});
  }
}

TEST_F(External, TemporaryDirectoryNamesReachTheCommandAsOneWordAndRunNothing) {
  const fs::path marker = log_ / "marker";
  // A directory name cannot contain a slash, so the names below cannot spell out the marker's
  // path. They reach it through this variable, which the command's shell inherits.
  setenv("QUILLON_TEST_MARKER", marker.c_str(), 1);
  // The steps are chained: the solution is printed only if there is exactly one argument, it names
  // a file and the copy worked. A path split at a blank would give an empty answer and fail the
  // comparison.
  const std::string cmd = script("[ $# -eq 1 ] && [ -f \"$1\" ] && cp \"$1\" \"$LOG/game\" && printf '" +
                                 full_solution + "'");
  for (const std::string name : {"with blank", "it's", "$(touch \"$QUILLON_TEST_MARKER\")",
                                 "`touch \"$QUILLON_TEST_MARKER\"`;touch \"$QUILLON_TEST_MARKER\"", "-dash",
                                 "line\nbreak"}) {
    SCOPED_TRACE(name);
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    use_tmpdir(dir);
    // The copy from the previous name is removed, so the one read below must come from this round.
    fs::remove(log_ / "game");
    EXPECT_EQ(Externalsolver::call_external_solver({cmd}, game), full_arrays);
    EXPECT_EQ(read_file(log_ / "game"), game_text);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(entries(dir), std::vector<std::string>{});
  }
  unsetenv("QUILLON_TEST_MARKER");
}

TEST_F(External, FailuresBeforeTheCommandRunsCreateNothing) {
  const std::string cmd = script("touch \"$LOG/ran\"");
  EXPECT_EQ(failure_of([&] { Externalsolver::call_external_solver({}, game); }),
            "callexternal arguments: index out of bounds");
  use_tmpdir(root_ / "none");
  EXPECT_EQ(failure_of([&] { Externalsolver::call_external_solver({cmd}, game); }),
            "Cannot create a temporary file in '" + (root_ / "none").string() + "': No such file or directory.");
  EXPECT_FALSE(fs::exists(log_ / "ran"));
  // The second failure used another directory, so this checks the call with no arguments.
  EXPECT_EQ(entries(tmp_), std::vector<std::string>{});
}

TEST_F(External, TwoCallsUseDifferentNames) {
  const std::string cmd = script("basename \"$1\" >> \"$LOG/names\"");
  Externalsolver::call_external_solver({cmd}, game);
  // The script prints nothing, which is accepted as a solution without answers. The first call's
  // file is gone by now, so a different name must come from the draw and not from a collision.
  Externalsolver::call_external_solver({cmd}, game);
  const std::string names = read_file(log_ / "names");
  const auto cut = names.find('\n');
  ASSERT_NE(cut, std::string::npos);
  // Both halves keep their newline, so they are equal exactly when the two names are.
  EXPECT_NE(names.substr(0, cut + 1), names.substr(cut + 1)) << names;
}

TEST_F(External, TheCommandGetsDefaultSignalsAndAnInterruptEndsOnlyIt) {
  // The program ignores SIGPIPE; a pipeline in the command must not inherit
  // that (the writer would fail with an error instead of ending quietly).
  struct sigaction ignore {}, old_pipe {}, now {};
  // An ignored signal stays ignored across exec, so the command would inherit this setting unless
  // it is reset for the child.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  // An interrupt of the program reaches the command's process group (here a
  // trap records it and the command goes on) and does not end the program.
  const std::string cmd = script("yes 2> \"$LOG/yes\" | head -n 1 > /dev/null\n"
                                 "trap 'echo $$ > \"$LOG/interrupted\"' INT\n"
                                 "kill -INT " + std::to_string(getpid()) + "\n"
                                 "while [ ! -e \"$LOG/interrupted\" ]; do sleep 0.01; done\n"
                                 "set -- $(cat /proc/$$/stat)\n"
                                 "echo $5 > \"$LOG/group\"\n"
                                 "printf '" + full_solution + "'");
  // The script signals the test program, not itself, and waits until its own trap has run. The
  // call can return only if the interrupt is passed on; otherwise the loop would not end.
  EXPECT_EQ(Externalsolver::call_external_solver({cmd}, game), full_arrays);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  // After head has taken one line, yes is ended by SIGPIPE without a word. Were the signal
  // ignored, its write would fail and leave an error message in this file.
  EXPECT_EQ(read_file(log_ / "yes"), "");
  // The command runs in a process group of its own.
  EXPECT_NE(read_file(log_ / "group"), "");
  // The fifth field of /proc/<pid>/stat is the process group; the script's name there, (sh), has
  // no blank that would shift the fields.
  EXPECT_NE(read_file(log_ / "group"), std::to_string(getpgrp()) + "\n");
  // With a null new action sigaction only reports the current one. The handling of SIGINT and
  // SIGTERM must be back to the default once the call has returned.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  EXPECT_EQ(entries(tmp_), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Through the front end, with a test procedure whose game is the one above:
// valid exactly when player 0 wins node 0; for model checking, no model
// exactly when player 1 wins it.

namespace {

Qorgames::initpg<int> numbered_game() {
  Qorgames::initpg<int> g;
  g.initial = 0;
  g.delta = [](const int& i) { return game.at(static_cast<std::size_t>(i)).successors; };
  g.omega = [](const int& i) { return game.at(static_cast<std::size_t>(i)).priority; };
  // The result is true for nodes of player 0, while the table stores the player's number, hence
  // the comparison.
  g.player = [](const int& i) { return game.at(static_cast<std::size_t>(i)).owner == 0; };
  g.format = [](const int& i) { return game.at(static_cast<std::size_t>(i)).label; };
  // A three-way comparison: for 1 and 2 it gives -1, for 2 and 1 the bool b < a becomes 1, and for
  // equal numbers 0.
  g.info.compare = Qorbasedata::comparator<int>([](const int& a, const int& b) { return a < b ? -1 : (b < a); });
  return Qorgames::get_int_cached_initpg<int>(g, nullptr).game;
}

void register_test_procedures() {
  // The static initialiser runs once per process, so the procedures are registered a single time
  // however many tests call this.
  static const bool done = [] {
    Quillon::startup();
    Validitygamesregistry::register_validity_procedure(
        [](const auto&, const auto&, const auto&) -> Decisionprocedures::validity_result {
          return {numbered_game(), nullptr,
                  [](const Decisionprocedures::winner_lookup& w,
                     const Decisionprocedures::strategy_lookup&) -> Decisionprocedures::validity_verdict {
                    // The lookup is dereferenced without a check, so it relies on node 0 having an
                    // answer. Runs without one are expected to end with the "unsolved" message
                    // instead of a verdict.
                    if (*w(0)) return Decisionprocedures::Valid{};
                    return Decisionprocedures::Falsifiable{};
                  }};
        },
        "testlogic", "Decision Procedure For Tests");
    Modelcheckinggamesregistry::register_modelchecking_procedure(
        [](const auto&, std::istream&, const auto&, const auto&) -> Decisionprocedures::modelchecking_result {
          // The transition system's stream is not read, which is why the tests can pass /dev/null
          // for it.
          return {numbered_game(), nullptr, [](const Decisionprocedures::winner_lookup& w) { return !*w(0); }};
        },
        "testlogic", "Modelchecking Procedure For Tests");
    return true;
  }();
  (void)done;
}

struct Outcome {
  std::string out, err;
  int status;
};

Outcome quillon(const std::vector<std::string>& args) {
  register_test_procedures();
  std::vector<const char*> argv{"quillon"};
  // The pointers refer to the strings in args, so args must outlive the run.
  for (const auto& a : args) argv.push_back(a.c_str());
  Qorargs::init(static_cast<int>(argv.size()), argv.data());
  testing::internal::CaptureStdout();
  // The capture works on the descriptor, so what a solver script writes to its standard error is
  // caught as well; the "dead end" case depends on this.
  testing::internal::CaptureStderr();
  const int status = Quillon::run(Quillon::entry);
  Outcome r{testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr(), status};
  // Elapsed times differ from run to run; they are masked as T to match the expected texts.
  r.err = Testsupport::mask_times(r.err);
  return r;
}

using Testsupport::banner;
using Testsupport::evaluated;
const std::string built = "Building...\n\rBuilding... finished in T sec\n\n";

// Up to the back end's call; the closing line follows when it returned.
std::string run_texts(const std::string& kind, const std::string& backend) {
  return banner + evaluated + "\nUsing " + kind + " Procedure For Tests\nStarting procedure...\n\n" + built +
         "Calling solver " + backend + "...\n\n";
}
// Printed only when the back end returned. In the cases where the solution is refused, the error
// message follows the "Calling solver" line directly.
const std::string finished = "\nFinished solving: T sec\n\n";

} // namespace

TEST_F(External, FrontEndVerdictsFromTheCommandsAnswer) {
  const std::string unsolved = "The solver left the initial node of the decision game unsolved.\n";
  // Player 1 wins node 0 by this answer. The same validity procedure serves -sat, where a win for
  // player 1 means satisfiable; for -mc it means no model.
  const std::string player1 = "paritysol 2;\n0 1 2;\n1 1 0;\n2 1;\n";
  struct Case {
    std::vector<std::string> mode;
    std::string body, tail;
    int status;
  } cases[] = {
      {{"-val", "testlogic"}, "printf '" + full_solution + "'", finished + "Formula is valid!\n\n", 0},
      {{"-sat", "testlogic"}, "printf '" + player1 + "'", finished + "Formula is satisfiable!\n\n", 0},
      {{"-val", "testlogic"}, "printf '" + full_solution + "'; exit 1", finished + "Formula is valid!\n\n", 0},
      {{"-val", "testlogic"}, "exit 0", finished + unsolved, 2},
      {{"-val", "testlogic"}, "printf '0 0;\\n1000000000 1;\\n'",
       "Node out of range: 1000000000 (the game has 3 nodes)\n", 2},
      {{"-mc", "testlogic", "-ts", "/dev/null"}, "printf '" + player1 + "'",
       finished + "Transition system is no model of the formula!\n\n", 0},
      // A solver that refuses the dead end of node 2 and prints nothing.
      {{"-mc", "testlogic", "-ts", "/dev/null"}, "echo 'dead end' >&2; exit 1", "dead end\n" + finished + unsolved, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> args = c.mode;
    // The formula "p" comes last and has no effect on the game, since the test procedures ignore
    // their inputs.
    args.insert(args.end(), {"-ce", script(c.body), "p"});
    const Outcome r = quillon(args);
    const std::string kind = c.mode[0] == "-mc" ? "Modelchecking" : "Decision";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, run_texts(kind, "callexternal") + c.tail);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(entries(tmp_), std::vector<std::string>{});
  }
}

TEST_F(External, FrontEndVerdictFromASolutionFileOfThePrintedGame) {
  // The printed game gives the dead end a self-loop, which its solution may
  // choose; read against the game itself that is no choice.
  Outcome r = quillon({"-val", "testlogic", "-pg", "p"});
  ASSERT_EQ(r.status, 0);
  // Compared with game_text there is a start line, and node 2 lists itself as successor.
  EXPECT_EQ(r.out, "parity 2;\nstart 0;\n0 2 0 1,2 \"a\";\n1 1 1 0;\n2 0 1 2;\n");
  // The second text picks that self-loop with "2 0 2;". The choice is dropped and the verdict
  // rests on the winner of node 0, so both texts give the same output.
  for (const std::string& solution : {full_solution, std::string("paritysol 2;\n0 0 1;\n1 1 0;\n2 0 2;\n")}) {
    SCOPED_TRACE(solution);
    write_file(log_ / "sol", solution);
    r = quillon({"-val", "testlogic", "-ps", (log_ / "sol").string(), "p"});
    EXPECT_EQ(r.err, run_texts("Decision", "parsesolution") + finished + "Formula is valid!\n\n");
    EXPECT_EQ(r.status, 0);
  }
  // Node 0 leads to 1 and 2 only, so choosing itself is refused; the exception for a self-loop
  // holds for the dead end alone.
  write_file(log_ / "sol", "paritysol 2;\n0 0 0;\n");
  r = quillon({"-val", "testlogic", "-ps", (log_ / "sol").string(), "p"});
  EXPECT_EQ(r.err, run_texts("Decision", "parsesolution") + "Node 0 has no successor 0\n");
  EXPECT_EQ(r.status, 2);
}

TEST(ExternalRegistration, BothBackEndsWithTheirKeysAndHelp) {
  // The lookups below need the registry filled, and the start-up done here must come first when
  // this test runs alone.
  register_test_procedures();
  const auto& ps = Torvanesregistry::find_solver("parsesolution");
  // The abbreviation is what the command line uses after a dash, as in the -ps and -ce runs above;
  // the full name appears in the "Calling solver" line.
  EXPECT_EQ(ps.abbreviation, "ps");
  EXPECT_EQ(ps.help, "<file>\n     Parses the solution to the decision game and draws conclusions");
  const auto& ce = Torvanesregistry::find_solver("callexternal");
  EXPECT_EQ(ce.abbreviation, "ce");
  EXPECT_EQ(ce.help, "<commandline>\n     Calls external parity game solver,\n     e.g. -ce \"torvanebin -re -v 0 "
                     "--solonly\"");
}

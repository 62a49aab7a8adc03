// The built program, run as a user runs it: standard output, standard error
// and exit status compared exactly, for what needs no decision procedure, and
// for runs whose outputs cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillon/src/automata/modelcheckinggamesregistry.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"
#include "quillon/src/quillon/quillon.hpp"
#include "quillon/src/torvanes/torvanesregistry.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

using Testsupport::program_result;

namespace {

const std::string bin = QUILLON_BIN;
using Testsupport::banner;
const std::string no_mode = "Failure: You need to specify either --validity, --satisfiability or --modelchecking.\n";

program_result quillon(const std::vector<std::string>& args) { return Testsupport::run_program(bin, args); }

std::string joined_descending(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) out += (it == ids.rbegin() ? "" : ", ") + *it;
  return out;
}

// The help as the program must print it; the registered identifiers come from
// the registries as the program's start-up fills them.
std::string expected_help() {
  static const bool started = (Quillon::startup(), true);
  (void)started;
  std::vector<std::string> validity, modelchecking;
  Validitygamesregistry::enum_validity_procedures(
      [&](const auto&, const std::string& id, const std::string&) { validity.push_back(id); });
  Modelcheckinggamesregistry::enum_modelchecking_procedures(
      [&](const auto&, const std::string& id, const std::string&) { modelchecking.push_back(id); });
  std::vector<std::string> backend_rows, partial_rows;
  Torvanesregistry::enum_solvers([&](const auto&, const std::string& id, const std::string& abbr,
                                     const std::string& help) {
    backend_rows.insert(backend_rows.begin(), "  --" + id + ", -" + abbr + " " + help + "\n");
  });
  Torvanesregistry::enum_partial_solvers([&](const auto&, const std::string& id, const std::string& abbr,
                                             const std::string& help) {
    partial_rows.insert(partial_rows.begin(), "  --" + id + ", -" + abbr + " " + help + "\n");
  });

  std::string h = "Quillon Prover 1.4\nWritten by the Quillon authors\n\nUsage: quillon [options] [formula]\n"
                  "\nOptions are\n";
  h += "  --validity, -val <logic>\n     Decides validity, valid arguments are " + joined_descending(validity) + "\n";
  h += "  --satisfiability, -sat <logic>\n     Decides satisfiability, valid arguments are " +
       joined_descending(validity) + "\n";
  h += "  --modelchecking, -mc <logic>\n     Decides modelchecking, valid arguments are " +
       joined_descending(modelchecking) + "\n";
  h += "  --transitionsystem, -ts <file>\n     Parses transition system\n"
       "  --stdints, -stts \n     Parses transition system from stdin\n"
       "  --environment, -env <file>\n     Parses formula environment\n"
       "  --stdinenv, -stenv \n     Parses formula environment from stdin\n"
       "  --option, -opt \n     Adds options to decision procedure; available:\n"
       "        ann         : add decision game annotations\n"
       "        comp        : compact games\n"
       "        ctlplus     : use ctl plus optimization (experimental)\n"
       "        prefersmall : prefer small subformulas\n"
       "        preferlarge : prefer large subformulas\n"
       "        woguarded   : without guarded transformation\n"
       "  --printgame, -pg \n     Generates and prints the decision game\n"
       "  --generatemodel, -gm \n     Generates a (counter)model if applicable\n"
       "  --verbose, -ve \n     causes the program to be verbose\n"
       "  --quiet, -qu \n     causes the program to be quiet\n";
  for (const auto& row : backend_rows) h += row;
  for (const auto& row : partial_rows) h += row;
  return h + "\n";
}

void expect_run(const program_result& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.signal, 0);
}

} // namespace

TEST(Cli, WithoutArgumentsTheBannerIsFollowedByTheMissingModeFailure) {
  expect_run(quillon({}), "", banner + no_mode, 1);
}

TEST(Cli, UnknownProcedureIsRefusedBeforeTheFormulaIsLookedAt) {
  for (const char* key : {"--validity", "-sat", "-mc"}) {
    SCOPED_TRACE(key);
    expect_run(quillon({key, "foo"}), "", banner + "Failure: Unknown decision procedure 'foo'.\n", 1);
  }
  // The last mode given counts, and identifiers compare byte for byte.
  expect_run(quillon({"-val", "foo", "--satisfiability", "MMC", "p"}), "",
             banner + "Failure: Unknown decision procedure 'MMC'.\n", 1);
}

TEST(Cli, HelpListsTheRowsInTableOrderWithTheRegisteredBackEnds) {
  for (const char* key : {"--help", "-help"}) {
    SCOPED_TRACE(key);
    expect_run(quillon({key}), expected_help(), "", 1);
  }
  // Help wins over everything before it, and nothing runs.
  expect_run(quillon({"-val", "foo", "p", "--help"}), expected_help(), "", 1);
}

TEST(Cli, OptionErrorsPrintTheComplaintAnEmptyLineAndTheHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{"--bogus"}, ": unknown option '--bogus'."},
      {{"-val"}, ": option '-val' needs an argument."},
      {{"p", "--environment"}, ": option '--environment' needs an argument."},
      // A formula text that begins with "-" is taken as an option.
      {{"-val", "x", "-p"}, ": unknown option '-p'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.complaint);
    expect_run(quillon(c.args), bin + c.complaint + "\n\n" + expected_help(), "", 1);
  }
}

TEST(Cli, AnOptionArgumentIsTheNextWordWhateverItIs) {
  // "--quiet" is taken as the procedure identifier, so nothing is quiet.
  expect_run(quillon({"--validity", "--quiet"}), "", banner + "Failure: Unknown decision procedure '--quiet'.\n",
             1);
}

TEST(Cli, TheLastOfVerboseAndQuietWins) {
  expect_run(quillon({"--verbose", "--quiet"}), "", no_mode, 1);
  expect_run(quillon({"-qu", "-ve"}), "", banner + no_mode, 1);
  // Quiet hides the channels, not the front end's own failures.
  expect_run(quillon({"-qu", "-val", "foo"}), "", "Failure: Unknown decision procedure 'foo'.\n", 1);
}

TEST(Cli, AClosedStandardOutputIsAFailureNotASignal) {
  const program_result r = Testsupport::run_program(bin, {"--help"}, std::nullopt, true);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Cannot write to standard output.\n");
}

// A text that cannot be written (a full device, a closed descriptor) is a
// failed run: status 2, with one line on standard error when standard output
// failed, and the status alone when standard error did.
TEST(Cli, AnOutputThatCannotBeWrittenEndsTheRunWithStatusTwo) {
  const std::string lost_stdout = "Cannot write to standard output.\n";
  const std::vector<std::string> valid{"--validity", "mmc", "--torvane", "recursive", "nu X.mu Y.((p & <>X) | <>Y)"};
  const std::vector<std::string> unreadable{"--quiet", "--validity", "mmc", "--torvane", "recursive", "p @"};
  const std::vector<std::string> model{"--quiet", "--validity", "mmc", "-gm", "--torvane", "recursive", "[]p"};
  struct Case {
    std::vector<std::string> args;
    std::string redirections, out, err;
    int status;
  } cases[] = {
      // The verdict is lost: the status says the run failed.
      {valid, "2>/dev/full", "", "", 2},
      {valid, "2>&-", "", "", 2},
      {valid, "2>&- >&-", "", "", 2},
      // A front end's check, its text lost.
      {{"-qu", "-val", "foo"}, "2>&-", "", "", 2},
      // Only progress is lost: the printed game is the run's result.
      {{"--validity", "mmc", "--printgame", "[]p"}, ">/dev/null 2>&-", "", "", 0},
      {{"--validity", "mmc", "--printgame", "[]p"}, ">/dev/null 2>/dev/full", "", "", 0},
      // Quiet writes nothing there: nothing is lost.
      {{"--quiet", "--validity", "mmc", "--torvane", "recursive", "p | ~p"}, "2>&-", "", "", 0},
      // The lexer's report to standard output is lost: one line says so.
      {unreadable, ">/dev/full", "", lost_stdout, 2},
      {unreadable, ">&-", "", lost_stdout, 2},
      {unreadable, ">&- 2>&-", "", "", 2},
      {unreadable, "", "Parser failure :: lexing: empty token\n", "", 2},
      // The model, the printed game and the help.
      {model, ">/dev/full", "", lost_stdout, 2},
      {model, ">&-", "", lost_stdout, 2},
      {{"--quiet", "--validity", "mmc", "--printgame", "[]p"}, ">&-", "", lost_stdout, 2},
      {{"--help"}, ">/dev/full", "", lost_stdout, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.redirections);
    expect_run(Testsupport::run_redirected(bin, c.args, c.redirections), c.out, c.err, c.status);
  }
  // Standard error as such is fine: the verdict is there.
  const program_result fine = Testsupport::run_redirected(bin, valid, "2>&1");
  EXPECT_EQ(fine.status, 0);
  EXPECT_TRUE(fine.out.ends_with("\nFormula is falsifiable!\n\n")) << fine.out;
}

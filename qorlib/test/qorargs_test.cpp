/*
 * Checks the command-line parser by recording what it calls. A list of specs pairs option keys
 * with typed actions; the parser walks the words, runs the matching action or the handler for
 * plain words, and on an error or a help request calls a printer and throws Exit. The tests
 * replace handlers and printers with lambdas that append to local variables, then compare the
 * recorded order. The last ones use the standard printers and captured output to fix the exact
 * layout.
 */
#include <gtest/gtest.h>

#include "qorlib/src/utils/qorargs.hpp"

using namespace Qorargs;
using Words = std::vector<std::string>;

namespace {

// What a parse did: the handler calls, the printer calls and the exit status.
struct Outcome {
  std::vector<std::string> events;
  std::string help_usage;
  std::string error_line;
  int status = -1;  // -1: no exit
};

// The actions hold a reference to run, so the returned list must not outlive it. -v appears in two
// entries to show that the earlier one wins, and the first entry also has an empty key, which an
// empty word on the command line does not select.
spec_list sample_specs(Outcome& run) {
  return {
      {{"--verbose", "-v", ""}, Unit{[&run] { run.events.push_back("verbose"); }}, "be verbose"},
      {{"--name", "-n"}, String{[&run](const std::string& s) { run.events.push_back("name=" + s); }}, "<text> a name"},
      {{"--count", "-c"}, Int{[&run](std::int64_t i) { run.events.push_back("count=" + std::to_string(i)); }}, "<n>"},
      {{"--ratio"}, Float{[&run](double d) { run.events.push_back("ratio=" + std::to_string(d)); }}, "<x>"},
      {{"--flag"}, Bool{[&run](bool b) { run.events.push_back(b ? "flag=1" : "flag=0"); }}, "<bool>"},
      {{"--on"}, Set{[&run](bool b) { run.events.push_back(b ? "on" : "off"); }}, ""},
      {{"--off"}, Clear{[&run](bool b) { run.events.push_back(b ? "on" : "off"); }}, ""},
      {{"--rest"}, Rest{[&run](const std::string& s) { run.events.push_back("rest:" + s); }}, ""},
      {{"-v"}, Unit{[&run] { run.events.push_back("shadowed"); }}, "never runs"},
      {{"--fail"}, Unit{[] { throw ActionError("refused here"); }}, ""},
  };
}

Outcome parse_words(const Words& words) {
  Outcome run;
  const spec_list specs = sample_specs(run);
  try {
    // Both printers only store their text; the parser itself throws Exit after calling one of
    // them, which is where the status comes from.
    parsearr(
        words, specs, [&run](const std::string& w) { run.events.push_back("anon:" + w); }, "Usage\n",
        [&run](const std::string& usage, const spec_list&) { run.help_usage = usage; },
        [&run](const std::string& line, const std::string&, const spec_list&) { run.error_line = line; });
  } catch (const Exit& e) {
    run.status = e.status;
  }
  return run;
}

} // namespace

TEST(Options, WordsRunTheirActionsInCommandLineOrder) {
  // An option's argument is taken as it stands, so -dash is a name and not an option. An inline
  // argument starts after the first equals sign: --name=a=b gives a=b, and --name= gives an empty
  // string. After --rest the remaining words go to its action, even -v.
  const struct {
    Words words;
    std::vector<std::string> events;
  } cases[] = {
      {{"-v", "x", "--name", "-dash", "y"}, {"verbose", "anon:x", "name=-dash", "anon:y"}},
      {{"--count=-12", "-c", "+7", "--ratio", "2.5"}, {"count=-12", "count=7", "ratio=2.500000"}},
      {{"--name=a=b", "--name="}, {"name=a=b", "name="}},
      {{"--flag", "true", "--flag=false", "--on", "--off"}, {"flag=1", "flag=0", "on", "off"}},
      {{"", "--rest", "-v", "z"}, {"anon:", "rest:-v", "rest:z"}},
      {{"--rest=first"}, {"rest:first"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const Outcome r = parse_words(c.words);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.events, c.events) << testing::PrintToString(c.words);
  }
}

TEST(Options, ErrorsGiveTheirFirstLineWithTheProgramNameSlotAndExitOne) {
  // The lines start with a colon because parsearr gets no program name to put before it. An
  // unknown option is quoted with its inline value. Integers must use up the whole word, so 12x
  // fails, and must fit 64 bits, so the twenty-digit number fails as well.
  const struct {
    Words words;
    std::string line;
  } cases[] = {
      {{"--nope"}, ": unknown option '--nope'."},
      {{"--nope=3"}, ": unknown option '--nope=3'."},
      {{"-"}, ": unknown option '-'."},
      {{"--"}, ": unknown option '--'."},
      {{"--name"}, ": option '--name' needs an argument."},
      {{"--count", "many"}, ": wrong argument 'many'; option '--count' expects an integer."},
      {{"--count=12x"}, ": wrong argument '12x'; option '--count' expects an integer."},
      {{"--count=99999999999999999999"},
       ": wrong argument '99999999999999999999'; option '--count' expects an integer."},
      {{"--count=+-1"}, ": wrong argument '+-1'; option '--count' expects an integer."},
      {{"--ratio=abc"}, ": wrong argument 'abc'; option '--ratio' expects a float."},
      {{"--flag", "yes"}, ": wrong argument 'yes'; option '--flag' expects a boolean."},
      {{"-v=1"}, ": wrong argument '1'; option '-v' expects no argument."},
      {{"--fail"}, ": refused here."},
  };
  for (const auto& c : cases) {
    const Outcome r = parse_words(c.words);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.error_line, c.line);
    EXPECT_EQ(r.help_usage, "");
  }
}

TEST(Options, HelpRequestsUnlessAnEntryHasTheKey) {
  for (const std::string word : {"-help", "--help"}) {
    // --count lacks its argument and would be an error, but the help request ends the parse before
    // it. -v stands earlier, so its action has already run.
    const Outcome r = parse_words({"-v", word, "--count"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.help_usage, "Usage\n");
    EXPECT_EQ(r.events, (std::vector<std::string>{"verbose"}));
  }
  Outcome run;
  // An entry that lists the key itself takes precedence over the built-in help and the parse ends
  // normally.
  const spec_list own{{{"--help"}, Unit{[&run] { run.events.push_back("own help"); }}, ""}};
  parsearr({"--help"}, own, nullptr, "U", nullptr, nullptr);
  EXPECT_EQ(run.events, (std::vector<std::string>{"own help"}));
  // With an inline value the word no longer counts as a help request.
  EXPECT_EQ(parse_words({"-help=x"}).error_line, ": unknown option '-help=x'.");
}

TEST(Options, ParseargvAdvancesThePositionCellAndNamesTheProgram) {
  // The cell holds the index of the last word already handled, so parsing starts at index 2 and
  // skips two words. It ends at 4, the index of w.
  std::int64_t cell = 1;
  std::vector<std::string> seen, errors;
  const spec_list specs{{{"-n"}, String{[&](const std::string& s) { seen.push_back(s); }}, ""}};
  parseargv(cell, {"prog", "skipped", "-n", "v", "w"}, specs, [&](const std::string& s) { seen.push_back(s); }, "U",
            nullptr, nullptr);
  EXPECT_EQ(cell, 4);
  EXPECT_EQ(seen, (std::vector<std::string>{"v", "w"}));

  // Starting at 0 skips just the program name, which then opens the error line.
  cell = 0;
  EXPECT_THROW(parseargv(cell, {"prog", "-x"}, specs, nullptr, "U", nullptr,
                         [&](const std::string& line, const std::string&, const spec_list&) { errors.push_back(line); }),
               Exit);
  EXPECT_EQ(errors, (std::vector<std::string>{"prog: unknown option '-x'."}));
  // A position outside the word list is a misuse by the caller and raises invalid_argument, not
  // Exit.
  cell = -1;
  EXPECT_THROW(parseargv(cell, {"prog"}, specs, nullptr, "U", nullptr, nullptr), std::invalid_argument);
}

TEST(Options, ActionErrorsAreCutAtTheirFirstNewlineAndOtherFailuresPassThrough) {
  std::string line;
  // Only ActionError counts as a complaint about the command line. Exceptions of other types, from
  // an option's action or the plain-word handler, reach the caller unchanged.
  const spec_list specs{
      {{"-m"}, Unit{[] { throw ActionError("first\nsecond"); }}, ""},
      {{"-o"}, Unit{[] { throw std::logic_error("other"); }}, ""},
  };
  const error_printer keep = [&](const std::string& l, const std::string&, const spec_list&) { line = l; };
  EXPECT_THROW(parsearr({"-m"}, specs, nullptr, "U", nullptr, keep), Exit);
  EXPECT_EQ(line, ": first");
  EXPECT_THROW(parsearr({"-o"}, specs, nullptr, "U", nullptr, keep), std::logic_error);
  EXPECT_THROW(parsearr({"w"}, specs, [](const std::string&) { throw std::logic_error("anon"); }, "U", nullptr, keep),
               std::logic_error);
}

TEST(Options, ParsestrSplitsAtEveryBlank) {
  std::vector<std::string> seen;
  const spec_list specs{{{"-o"}, String{[&](const std::string& s) { seen.push_back("o:" + s); }}, ""}};
  // The two blanks enclose an empty word, which becomes the argument of -o and leaves v as a plain
  // word. Empty text likewise yields one empty word, not none.
  parsestr("-o  v", specs, [&](const std::string& s) { seen.push_back("a:" + s); }, "U", nullptr, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"o:", "a:v"}));
  seen.clear();
  parsestr("", specs, [&](const std::string& s) { seen.push_back("a:" + s); }, "U", nullptr, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:"}));
}

TEST(Options, HelpAndErrorLayoutOnStandardOutput) {
  const spec_list specs{
      {{"--rule", "-r", ""}, Unit{}, "\n     pick the rule"},
      {{}, Unit{}, "no keys"},
  };
  // The empty key is joined like the others, which leaves the trailing comma and blank.
  EXPECT_EQ(keys_format({"--rule", "-r", ""}), "--rule, -r, ");
  EXPECT_EQ(keys_format({}), "");
  testing::internal::CaptureStdout();
  argprint_help("Policy Iteration Algorithm\n", specs);
  // Each entry is printed as two blanks, the joined keys, one blank and the description. With no
  // keys this makes three blanks before the text.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Policy Iteration Algorithm\n\n  --rule, -r,  \n     pick the rule\n   no keys\n\n");

  testing::internal::CaptureStdout();
  EXPECT_THROW(parsearr({"--x"}, specs, nullptr, "Genetic Algorithm\n", argprint_help, argprint_bad), Exit);
  // The error printer writes the line, a blank line and then the same text as the help printer.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ": unknown option '--x'.\n\nGenetic Algorithm\n\n  --rule, -r,  \n     pick the rule\n   no keys\n\n");
}

TEST(Options, ParsedefReadsTheRecordedProgramArguments) {
  const char* argv[] = {"quillon", "-q", "formula"};
  // Stores the arguments for parsedef, which takes none itself. The position starts at the program
  // name and ends at the last word, index 2 here.
  init(3, argv);
  EXPECT_EQ(current_position(), 0);
  std::vector<std::string> seen;
  const spec_list specs{{{"-q"}, Unit{[&] { seen.push_back("quiet"); }}, ""}};
  parsedef(specs, [&](const std::string& s) { seen.push_back(s); }, "U");
  EXPECT_EQ(seen, (std::vector<std::string>{"quiet", "formula"}));
  EXPECT_EQ(current_position(), 2);

  const char* bad[] = {"quillon", "--bad"};
  // A second call has to replace the words and also reset the position, which the first parse left
  // at 2; otherwise --bad at index 1 would not be read.
  init(2, bad);
  testing::internal::CaptureStdout();
  EXPECT_THROW(parsedef(specs, nullptr, "Usage: quillon\n"), Exit);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "quillon: unknown option '--bad'.\n\nUsage: quillon\n\n  -q \n\n");
}

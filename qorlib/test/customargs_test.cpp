/*
 * Drives the command-line argument parser through small argument objects and checks which
 * callbacks ran and with what values, the exact text of failures, and the state left in the object
 * afterwards. Two fixtures build an object, register arguments, some of whose callbacks append to
 * a log, and keep handles the tests need later. Callbacks run while words are being read, so a log
 * also shows how far a parse got before it failed. An argument has to be registered before the
 * word that uses it is reached, and a callback may register more during the parse.
 */
#include <gtest/gtest.h>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qorargs.hpp"

using namespace Qorargs::CustomArgs;
using Words = std::vector<std::string>;

namespace {

// Turns a parse failure into its message so that tests can compare strings. Only ArgsException is
// caught, so a std::logic_error thrown by a callback passes through.
std::string text_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ArgsException& e) {
    return e.what();
  }
  return "(no failure)";
}

// An object with an int, a string and a bool argument that log their values.
struct Fixture {
  std::vector<std::string> log;
  object_ref obj;
  argument_ref size;

  // The callbacks capture this, so a fixture has to stay where it was built: a copy's object would
  // still log into the original.
  explicit Fixture(std::vector<std::string> prefixes = {"--", "-"}, bool ignore_case = false)
      : obj(new_object("Tool", "Does things.", ignore_case, std::move(prefixes))) {
    // The two flags after the parent say whether the argument may be missing and whether it may be
    // repeated: size is optional but given at most once, while name below may also recur.
    size = register_argument(obj, nullptr, true, false, nullptr, {"Size", "s"}, "set the size", nullptr,
                             IntArg{[this](std::int64_t v) { log.push_back("size=" + std::to_string(v)); }});
    register_argument(obj, nullptr, true, true, nullptr, {"name"}, "a name", nullptr,
                      StringArg{[this](const std::string& v) { log.push_back("name=" + v); }});
    register_argument(obj, nullptr, true, false, nullptr, {"flag"}, "a flag", nullptr,
                      BoolArg{[this](bool v) { log.push_back(v ? "flag=true" : "flag=false"); }});
  }
  // The empty key receives words that match no other argument, and the word itself is then read as
  // the first parameter.
  void add_plain_words() {
    register_argument(obj, nullptr, true, true, nullptr, {""}, "plain words", nullptr,
                      StringArg{[this](const std::string& v) { log.push_back("plain=" + v); }});
  }
  std::string parse(const Words& w) { return text_of([&] { parse_arguments(obj, w, 0); }); }
};

} // namespace

TEST(CustomArgs, PrefixesAreTriedInOrderAndOnlyTheFirstMatchingOneCounts) {
  Fixture f;
  // Both words reach the same argument. The message names it --Size, by first prefix and first
  // key, although the second occurrence was written -s.
  EXPECT_EQ(f.parse({"--Size", "3", "-s", "4"}), "Multiple occurrences of argument --Size.");
  Fixture g;
  // Here -name fails the first prefix and matches the second, then takes -s as its value, which
  // leaves --s 1 to set the size.
  EXPECT_EQ(g.parse({"--name", "x", "-name", "-s", "--s", "1"}), "(no failure)");
  EXPECT_EQ(g.log, (std::vector<std::string>{"name=x", "name=-s", "size=1"}));  // a parameter is taken whatever it is

  Fixture h({"-", "--"});
  // With "-" listed first, --name is cut to -name, which is no key, and the longer prefix is not
  // tried afterwards.
  EXPECT_EQ(h.parse({"--name", "x"}), "Unkown argument '--name'.");
  h.add_plain_words();
  EXPECT_EQ(h.parse({"--name", "-", "-name", "y"}), "(no failure)");
  EXPECT_EQ(h.log, (std::vector<std::string>{"plain=--name", "plain=-", "name=y"}));
}

TEST(CustomArgs, IgnoreCaseLowersKeysAndWordsButReportsWordsAsWritten) {
  Fixture f({"--"}, true);
  // Keys are lowered at registration, so Size is stored as size. Parameter values such as
  // MixedCase below keep their spelling.
  EXPECT_EQ(f.size->keys, (std::vector<std::string>{"size", "s"}));
  EXPECT_EQ(f.parse({"--SIZE", "7", "--Name", "MixedCase"}), "(no failure)");
  EXPECT_EQ(f.log, (std::vector<std::string>{"size=7", "name=MixedCase"}));
  EXPECT_EQ(f.parse({"--NoPe"}), "Unkown argument '--NoPe'.");
}

TEST(CustomArgs, ParameterErrors) {
  Fixture f;
  const auto obj = f.obj;
  // Null callbacks are accepted: these arguments still check and consume their parameters but log
  // nothing. Parameter numbers count through the tuple, so a missing second part is reported as
  // #2.
  register_argument(obj, nullptr, true, false, nullptr, {"pair"}, "", nullptr,
                    TupleArg{{IntArg{nullptr}, StringArg{nullptr}}});
  register_argument(obj, nullptr, true, false, nullptr, {"mode"}, "", nullptr,
                    OneOfArg{{{"fast", nullptr}, {"slow", nullptr}}});
  register_argument(obj, nullptr, true, false, nullptr, {"ratio"}, "", nullptr, FloatArg{nullptr});
  const struct {
    Words words;
    std::string text;
  } cases[] = {
      {{"--Size", "ten"}, "Argument --Size requires parameter #1 to be int, but read 'ten'."},
      {{"--Size"}, "Argument --Size requires parameter #1."},
      {{"--flag", "yes"}, "Argument --flag requires parameter #1 to be bool, but read 'yes'."},
      {{"--pair", "1"}, "Argument --pair requires parameter #2."},
      {{"--pair", "x", "y"}, "Argument --pair requires parameter #1 to be int, but read 'x'."},
      {{"--mode", "medium"}, "Argument --mode requires parameter #1 to be one out of [fast, slow], but read 'medium'."},
      {{"--ratio", "1.5.2"}, "Argument --ratio requires parameter #1 to be float, but read '1.5.2'."},
      {{"--flag", "true", "--flag", "false"}, "Multiple occurrences of argument --flag."},
      {{"stray"}, "Unkown argument 'stray'."},
      {{"--"}, "Unkown argument '--'."},
  };
  // The rows share one object, so each also checks that the failed parse before it left no
  // occurrence mark; a stale one on --Size could turn the second row into a repetition error.
  for (const auto& c : cases) EXPECT_EQ(f.parse(c.words), c.text) << testing::PrintToString(c.words);
  EXPECT_EQ(f.log, (std::vector<std::string>{"flag=true"}));  // callbacks before the failure ran
  f.log.clear();
  // A parameter may look like an option: -3 is read as the int of the pair although "-" is a
  // prefix.
  EXPECT_EQ(f.parse({"--pair", "-3", "z", "--mode", "slow", "--ratio", "2e3", "--name", "a", "--name", "b"}),
            "(no failure)");
  EXPECT_EQ(f.log, (std::vector<std::string>{"name=a", "name=b"}));  // the repeatable one twice
}

TEST(CustomArgs, RequiredArgumentsAreCheckedAfterAllWords) {
  Fixture f;
  register_argument(f.obj, nullptr, false, false, nullptr, {"must"}, "", nullptr, UnitArg{nullptr});
  // The logged name shows that its callback ran before the missing argument was noticed.
  EXPECT_EQ(f.parse({"--name", "x"}), "Argument --must required but not given.");
  EXPECT_EQ(f.log, (std::vector<std::string>{"name=x"}));
  EXPECT_EQ(f.parse({"--must"}), "(no failure)");
  // A required argument under an optional parent counts even when the parent is absent.
  const auto opt = register_argument(f.obj, nullptr, true, false, nullptr, {"outer"}, "", nullptr, UnitArg{nullptr});
  // A nested argument is written as one word, the parent's key followed by its own: outer and in
  // give outerin.
  register_argument(f.obj, opt, false, false, nullptr, {"in"}, "", nullptr, UnitArg{nullptr});
  EXPECT_EQ(f.parse({"--must"}), "Argument --outerin required but not given.");
  // Giving --outerin is enough; the parent --outer need not appear itself.
  EXPECT_EQ(f.parse({"--must", "--outerin"}), "(no failure)");
}

TEST(CustomArgs, NestedIdentifiersAndRegistrationClashes) {
  const auto obj = new_object("T", "", false, {"-"});
  const auto parent = register_argument(obj, nullptr, true, false, nullptr, {"a", "b"}, "", nullptr, UnitArg{});
  const auto child = register_argument(obj, parent, true, false, nullptr, {"x", "y"}, "", nullptr, UnitArg{});
  const auto grandchild = register_argument(obj, child, true, false, nullptr, {"!"}, "", nullptr, UnitArg{});
  // The displayed name is not simply made of first keys: the child shows its last combination, by,
  // while the grandchild shows the first, ax!.
  EXPECT_EQ(argument_ident(child), "-by");
  EXPECT_EQ(argument_ident(grandchild), "-ax!");
  // Names multiply with nesting: two parent keys times two child keys make four entries, and the
  // single key ! adds four more. The table holds them without prefix.
  for (const char* id : {"by", "bx", "ay", "ax", "by!", "bx!", "ay!", "ax!"}) EXPECT_EQ(obj->table.count(id), 1u) << id;

  try {
    // The free key new comes before the clashing by, so a registration that stored keys before
    // checking them all would leave new in the table.
    register_argument(obj, nullptr, true, false, nullptr, {"new", "by"}, "", nullptr, UnitArg{});
    FAIL();
  } catch (const Qorexceptions::Failure& e) {
    EXPECT_STREQ(e.what(), "CustomArgs.register_argument: 'by' already registered!");
  }
  // The failed registration left nothing behind.
  EXPECT_EQ(obj->table.count("new"), 0u);
  EXPECT_EQ(obj->root->nested_arguments.size(), 1u);

  const auto other = new_object("U", "", false, {"-"});
  // The parent belongs to the first object, so the second one refuses it.
  EXPECT_THROW(register_argument(other, parent, true, false, nullptr, {"z"}, "", nullptr, UnitArg{}),
               Qorexceptions::InvalidArgument);
}

TEST(CustomArgs, TemporaryArgumentsVanishWhenTheParseEnds) {
  Fixture f;
  const auto obj = f.obj;
  argument_ref temp;
  const auto mode = register_argument(obj, nullptr, true, false, nullptr, {"mode"}, "", nullptr, UnitArg{});
  // The callback is set after registration because it needs the handle of mode to register beneath
  // it. It captures locals by reference, so they must outlive every parse that runs it.
  std::get<UnitArg>(static_cast<arg_type_choice&>(mode->arg_spec)).callback = [&] {
    temp = register_argument(obj, mode, true, false, nullptr, {"detail"}, "", nullptr,
                             StringArg{[&](const std::string& v) { f.log.push_back("detail=" + v); }});
  };
  // The argument registered by the callback is already usable by the next word of the same parse.
  EXPECT_EQ(f.parse({"--mode", "--modedetail", "d"}), "(no failure)");
  EXPECT_EQ(f.log, (std::vector<std::string>{"detail=d"}));
  EXPECT_TRUE(mode->temporary_nested_arguments.empty());
  EXPECT_EQ(f.parse({"--modedetail", "d"}), "Unkown argument '--modedetail'.");
  // Stale temporaries take no new arguments.
  EXPECT_THROW(register_argument(obj, temp, true, false, nullptr, {"k"}, "", nullptr, UnitArg{}),
               Qorexceptions::InvalidArgument);
  // Flags are cleared for the next parse.
  EXPECT_EQ(f.parse({"--mode"}), "(no failure)");
  // Each run registers modedetail again, so a name left over from the parse before would clash
  // here.
  EXPECT_EQ(f.parse({"--mode"}), "(no failure)");
}

TEST(CustomArgs, FailuresOfCallbacksLeaveTheObjectReusable) {
  Fixture f;
  register_argument(f.obj, nullptr, true, false, nullptr, {"boom"}, "", nullptr,
                    UnitArg{[] { throw std::logic_error("boom"); }});
  EXPECT_THROW(parse_arguments(f.obj, {"--flag", "true", "--boom"}, 0), std::logic_error);
  EXPECT_FALSE(f.obj->parsing);
  // The failed parse had already seen --flag, which may occur only once, so this succeeds only if
  // its mark was cleared.
  EXPECT_EQ(f.parse({"--flag", "true"}), "(no failure)");
  // A callback may not start a second parse of the same object.
  register_argument(f.obj, nullptr, true, false, nullptr, {"again"}, "", nullptr,
                    UnitArg{[&f] { parse_arguments(f.obj, {}, 0); }});
  EXPECT_THROW(parse_arguments(f.obj, {"--again"}, 0), Qorexceptions::Failure);
}

TEST(CustomArgs, PlainWordsAndMultipleArgumentsCannotLoopOrOverrun) {
  const auto obj = new_object("T", "", false, {"-"});
  int calls = 0;
  register_argument(obj, nullptr, true, true, nullptr, {""}, "", nullptr, UnitArg{[&calls] { ++calls; }});
  // A unit argument reads no parameter, so the word w is still there after its callback. Matching
  // it again would go on for ever; instead the callback runs once and the word is reported as
  // unknown.
  EXPECT_EQ(text_of([&] { parse_arguments(obj, {"w"}, 0); }), "Unkown argument 'w'.");
  EXPECT_EQ(calls, 1);

  const auto m = new_object("T", "", false, {"-"});
  std::int64_t answer = 0;
  std::vector<std::string> seen;
  // The callback is told how many words are on offer, looks at them through peek, and returns how
  // many it takes. The test sets that answer between parses.
  register_argument(m, nullptr, true, true, nullptr, {"m"}, "", nullptr,
                    MultipleArg{[&](std::int64_t n, const peek_function& peek) {
                      for (std::int64_t i = 0; i < n && i < 2; ++i) seen.push_back(peek(i));
                      return answer;
                    }});
  answer = 2;
  parse_arguments(m, {"-m", "a", "b"}, 0);
  EXPECT_EQ(seen, (Words{"a", "b"}));
  answer = 3;
  // Only one word follows -m, so claiming three is refused instead of reading past the end; the
  // negative answer below is refused too.
  EXPECT_THROW(parse_arguments(m, {"-m", "a"}, 0), Qorexceptions::InvalidArgument);
  answer = -1;
  EXPECT_THROW(parse_arguments(m, {"-m"}, 0), Qorexceptions::InvalidArgument);
  EXPECT_THROW(parse_arguments(m, {}, -1), Qorexceptions::InvalidArgument);
  parse_arguments(m, {"ignored", "also"}, 2);  // a start at the end parses nothing
}

TEST(CustomArgs, ErrorHandlerAndErrorFunction) {
  Fixture f;
  std::string out;
  // Starts at a value that error_function does not use, so the check for 1 fails if no Exit is
  // thrown.
  int status = -1;
  try {
    parse_arguments_with_error(f.obj, {"--Size", "x"}, 0, [&](const args_error& e) {
      error_function(f.obj, [&](const std::string& s) { out += s; }, e);
    });
  } catch (const Qorargs::Exit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "Tool\n\nCommand Line Error. Argument --Size requires parameter #1 to be int, but read 'x'.\n");
  EXPECT_EQ(format_exception(Message{"free text"}), "free text");
  EXPECT_EQ(format_arg_type(MultipleArg{}), "multiple");
  EXPECT_EQ(format_arg_type(TupleArg{}), "tuple");
  EXPECT_EQ(format_arg_type(UnitArg{}), "unit");
  EXPECT_EQ(format_arg_type(StringArg{}), "string");
}

TEST(CustomArgs, WithoutPrefixesIdentsFail) {
  // Displaying an argument's name needs the first prefix, and this object has none.
  const auto obj = new_object("T", "", false, {});
  const auto a = register_argument(obj, nullptr, false, false, nullptr, {"x"}, "", nullptr, UnitArg{});
  try {
    argument_ident(a);
    FAIL();
  } catch (const Qorexceptions::Failure& e) {
    EXPECT_STREQ(e.what(), "hd");
  }
  // The missing required x is found even with no words, but building its message needs the name,
  // so the text of that inner failure comes out instead.
  EXPECT_EQ(text_of([&] { parse_arguments(obj, {}, 0); }), "hd");
}

namespace {

// The help fixture: two categories, a long key list that must wrap and a doc
// that must wrap.
struct HelpFixture {
  std::string out;
  std::vector<std::string> log;
  object_ref obj = new_object("Tool", "Does things.", false, {"--", "-"});
  argument_ref size, mode;

  HelpFixture() {
    register_help_function(obj, {"help", "h"}, "show help", nullptr, [this](const std::string& s) { out += s; });
    const auto advanced = new_category("Advanced", "Advanced options:");
    register_argument(obj, nullptr, true, false, advanced, {"verylongoptionname", "v"}, "a long one", nullptr,
                      UnitArg{});
    register_argument(obj, nullptr, true, false, nullptr, {"zeta"}, std::string(10, 'a') + " " + std::string(60, 'b'),
                      nullptr, UnitArg{});
    size = register_argument(obj, nullptr, true, false, nullptr, {"size", "s"}, "set the size",
                             [] { return std::string("The size, in cells."); },
                             IntArg{[this](std::int64_t v) { log.push_back("size=" + std::to_string(v)); }});
    mode = register_argument(obj, nullptr, true, false, nullptr, {"mode"}, "pick a mode", nullptr, StringArg{});
    // The value given to --mode becomes the key of a temporary argument: fast makes --modefast
    // available until the parse ends.
    std::get<StringArg>(static_cast<arg_type_choice&>(mode->arg_spec)).callback = [this](const std::string& m) {
      register_argument(obj, mode, true, false, nullptr, {m}, "only in this mode", nullptr, UnitArg{});
    };
  }

  // Reduces the outcome to a number: the exit status when Exit is thrown, -2 for an argument
  // error, -1 when the parse simply ends. The negative values stay apart from the 0 of a shown
  // help.
  int run(const Words& words) {
    try {
      parse_arguments(obj, words, 0);
    } catch (const Qorargs::Exit& e) {
      return e.status;
    } catch (const ArgsException&) {
      return -2;
    }
    return -1;
  }
};

} // namespace

TEST(CustomArgsHelp, RootHelpListsCategoriesSortedAndWrapped) {
  HelpFixture h;
  EXPECT_EQ(h.run({"-h"}), 0);
  // Names are padded to 20 characters after the indent. --verylongoptionname fills all 20, so its
  // second key moves to a new line, as does the run of 60 letters. Aliases appear with the first
  // prefix, --h, even though -h was typed.
  EXPECT_EQ(h.out,
            "Tool\n\n"
            "Does things.\n\n"
            "Options are\n"
            "  --help, --h         show help\n"
            "  --mode              pick a mode\n"
            "  --size, --s         set the size\n"
            "  --zeta              aaaaaaaaaa \n"
            "  " + std::string(60, 'b') + "\n"
            "\n  Advanced options:\n"
            "    --verylongoptionname\n"
            "    , --v               a long one\n");
}

TEST(CustomArgsHelp, HelpOnOneArgumentReadsItsParametersFirst) {
  HelpFixture h;
  EXPECT_EQ(h.run({"--help", "--size", "5"}), 0);
  EXPECT_EQ(h.log, (std::vector<std::string>{"size=5"}));
  // The longer text from the doc function replaces the short one. The mode argument has no such
  // function, so its help below falls back to the short text.
  EXPECT_EQ(h.out, "Tool\n\nHelp on --size\n\nThe size, in cells.\n\n");

  // A callback run by the help registers a temporary argument, which is listed.
  HelpFixture m;
  EXPECT_EQ(m.run({"--help", "--mode", "fast"}), 0);
  EXPECT_EQ(m.out, "Tool\n\nHelp on --mode\n\npick a mode\n\nOptions are\n  --modefast          only in this mode\n");
  // Temporary arguments are removed even when the parse is left through Exit.
  EXPECT_EQ(m.obj->table.count("modefast"), 0u);

  HelpFixture e;
  EXPECT_EQ(e.run({"--help", "--size", "many"}), -2);  // the parameter error wins, nothing printed
  EXPECT_EQ(e.out, "");
}

TEST(CustomArgsHelp, SecondHelpInOneParseIsSilent) {
  HelpFixture h;
  register_argument(h.obj, nullptr, true, false, nullptr, {"twice"}, "", nullptr, UnitArg{[&h] {
                      // A peek that yields an empty word names no argument, so the general help is
                      // printed.
                      const peek_function none = [](std::int64_t) -> std::string { return ""; };
                      const auto write = [&h](const std::string& s) { h.out += s; };
                      help_function(h.obj, write, 0, none);
                      const std::size_t first = h.out.size();
                      help_function(h.obj, write, 0, none);
                      EXPECT_EQ(h.out.size(), first);
                    }});
  // The direct calls to help_function return, so the parse runs to its normal end instead of
  // exiting.
  EXPECT_EQ(h.run({"--twice"}), -1);
  // Without this check, two silent calls would also satisfy the size comparison in the callback.
  EXPECT_NE(h.out.find("Options are\n"), std::string::npos);
  EXPECT_FALSE(h.obj->help_shown);
}

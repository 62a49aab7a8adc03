/*
 * Checks the readers for the plain and the labelled transition system texts: which texts they
 * accept, which explicit arrays result, and how each kind of failure is reported. Failures during
 * the parse come as TransitionSysParserException with a message, line and column. Checks made
 * after the parse throw TransitionSysParserCustomException without a place, and unreadable
 * characters raise a Failure with the place in its text. Accepted texts are written out again
 * where possible and compared with the input. The last test drives the callback interface, in
 * which the caller receives header, start and nodes as they are read.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"

using namespace Qortransitionsysparser;
using namespace Qortransitionsys;

namespace {

// Line and column count from 0. The column lies just past the token at which the parser stopped,
// so for "0 1 2;" it is 5, the end of the 2 at index 4.
struct positioned_case {
  const char* text;
  const char* message;
  std::int64_t line;
  std::int64_t column;
};

template <class F>
void expect_reader_exception(F f, const positioned_case& c) {
  // Adds the input text to a failure report, since many cases run through the same expectations.
  SCOPED_TRACE(c.text);
  try {
    f(c.text);
    ADD_FAILURE() << "no failure";
  } catch (const TransitionSysParserException& e) {
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.line(), c.line);
    EXPECT_EQ(e.column(), c.column);
  }
}

template <class F>
std::string custom_failure(F f) {
  try {
    // Only the custom kind is caught; another exception escapes and fails the test, so the kind is
    // checked along with the text.
    f();
  } catch (const TransitionSysParserCustomException& e) {
    return e.message();
  }
  return "no custom failure";
}

template <class F>
std::string collect(F write) {
  std::string s;
  write([&s](const std::string& piece) { s += piece; });
  return s;
}

} // namespace

TEST(LtsReader, ThreeLineExampleReadsAndRoundTrips) {
  const std::string text = "lts 1;\n0 a:1 p;\n1 b:0,a:1 q,p \"x\";\n";
  // The false makes the start statement optional, and a missing one gives initial -1.
  explicit_lts l = parse_explicit_lts_p(text, false);
  EXPECT_EQ(l.initial, -1);
  EXPECT_EQ(l.system.propositions, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(l.system.labels, (std::vector<std::string>{"a", "b"}));
  // p is met first and gets 0, q gets 1; node 1 lists q,p and so holds {1, 0}, in the order of the
  // text.
  EXPECT_EQ(l.system.nodes, (std::vector<lts_node>{{{0}, {{0, 1}}, std::nullopt, true},
                                                   {{1, 0}, {{1, 0}, {0, 1}}, "x", true}}));
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_lts(l.system, o); }), text);
  EXPECT_EQ(custom_failure([&] { parse_explicit_initlts(text); }), "Initial node statement missing.");
  // Dropping 7 characters removes "lts 1;" and its line break, so that the start statement can go
  // between header and nodes.
  std::istringstream in("lts 1;\nstart 1;\n" + text.substr(7));
  explicit_lts s = parse_explicit_initlts(in);
  EXPECT_EQ(s.initial, 1);
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_initlts(s, o); }), "lts 1;\nstart 1;\n" + text.substr(7));
}

TEST(LtsReader, AcceptsTheLanguage) {
  // "ts" and keywords followed by letters or digits are names here; numbers
  // and names need no blank between them; the empty annotation is kept.
  auto l = parse_explicit_lts("0 ts:0,start1:1 lts2,ts \"\";1;2 p;3 \"only\";");
  EXPECT_EQ(l.labels, (std::vector<std::string>{"ts", "start1"}));
  // Labels and propositions are numbered apart: ts is label 0 but proposition 1.
  EXPECT_EQ(l.propositions, (std::vector<std::string>{"lts2", "ts", "p"}));
  EXPECT_EQ(l.nodes[0], (lts_node{{0, 1}, {{0, 0}, {1, 1}}, "", true}));
  EXPECT_EQ(l.nodes[1], (lts_node{{}, {}, std::nullopt, true}));
  EXPECT_EQ(l.nodes[2].propositions, (std::vector<int>{2}));
  EXPECT_EQ(l.nodes[3].annotation, "only");
  // Without a header: the largest id + 1 slots, holes undefined.
  auto h = parse_explicit_lts("2 a:7;");
  ASSERT_EQ(h.nodes.size(), 3u);
  EXPECT_FALSE(h.nodes[0].defined);
  // Target 7 has no slot among the three nodes; without a header it is accepted as it stands.
  EXPECT_EQ(h.nodes[2].transitions, (std::vector<std::pair<int, int>>{{0, 7}}));
}

TEST(TsReader, ReadsAndRoundTrips) {
  const std::string text = "ts 3;\nstart 0;\n0 1,2 ;\n1  p;\n3 0 q,p \"n\";\n";
  explicit_ts t = parse_explicit_initts(text);
  EXPECT_EQ(t.initial, 0);
  EXPECT_EQ(t.system.propositions, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(t.system.nodes, (std::vector<ts_node>{{{}, {1, 2}, std::nullopt, true},
                                                  {{0}, {}, std::nullopt, true},
                                                  {},
                                                  {{1, 0}, {0}, "n", true}}));
  EXPECT_EQ(collect([&](const text_output& o) { print_explicit_initts(t, o); }), text);
  // "lts" is a name in the plain format; "1p" is a successor and a proposition.
  auto p = parse_explicit_ts("0 1p,lts;1;");
  EXPECT_EQ(p.propositions, (std::vector<std::string>{"p", "lts"}));
  EXPECT_EQ(p.nodes[0].successors, (std::vector<int>{1}));
  // Blank text is a valid system without nodes.
  EXPECT_TRUE(parse_explicit_ts("\n \t").nodes.empty());
  // A header bounds the nodes and allocates nothing for those not defined.
  EXPECT_TRUE(parse_explicit_ts("ts 1;").nodes.empty());
  // The header equals the limit named in the failure messages, so the limit itself is still
  // allowed.
  const explicit_ts big = parse_explicit_initts("ts 134217728;\nstart 1;\n1 1 p;");
  EXPECT_EQ(big.system.nodes, (std::vector<ts_node>{{}, {{0}, {1}, std::nullopt, true}}));
  EXPECT_LE(big.system.nodes.capacity(), 2u);
}

TEST(TransitionSystemReaders, FailuresDuringTheParseCarryLineAndColumn) {
  // With a header, duplicate and out-of-range nodes are found while parsing and so have a place.
  // At the end of input the column is one further: "0 1,2" has 5 characters and reports 6. The
  // header and node number limits are reported at the closing semicolon, not at the number.
  const positioned_case ts_cases[] = {
      {"0 1 2;", "Parse error.", 0, 5},
      {"0 start;", "Parse error.", 0, 7},
      {"0 p,1;", "Parse error.", 0, 5},
      {"0 p 1;", "Parse error.", 0, 5},
      {"ts 1;\n0 ;\n0 ;", "Node already defined: 0", 2, 3},
      {"ts 1;\n\n2 ;", "Node out of range: 2", 2, 3},
      {"start 0; 0 ;", "Parse error.", 0, 5},
      {"ts 1; 0 ; start 0;", "Parse error.", 0, 15},
      {"ts 1 ; start ;", "Parse error.", 0, 14},
      {"0 1,2", "Parse error.", 0, 6},
      {"0 1,99999999999;", "Invalid Argument: number too large: 99999999999", 0, 15},
      {"ts 999999999;", "Invalid Argument: header count 999999999 exceeds the limit of 134217728", 0, 13},
      {"200000000 ;", "Invalid Argument: node number 200000000 exceeds the limit of 134217728", 0, 11},
  };
  for (const auto& c : ts_cases) expect_reader_exception([](const char* t) { parse_explicit_ts(t); }, c);

  // After a comma another label with its target must follow, so "0 a:1, p;" fails at the semicolon
  // where a colon was due. In "0 a:1 b:2;" the blank ends the transitions, b is read as a
  // proposition, and the colon after it fails.
  const positioned_case lts_cases[] = {
      {"0 a:1, p;", "Parse error.", 0, 9},
      {"0 a:1 b:2;", "Parse error.", 0, 8},
      {"0 a:b;", "Parse error.", 0, 5},
      {"0 1;", "Parse error.", 0, 3},
      {"0 p q;", "Parse error.", 0, 5},
      {"0 p:1 q,lts;", "Parse error.", 0, 11},
      {"lts 0;\n0 ;\n1 a:0;", "Node out of range: 1", 2, 6},
  };
  for (const auto& c : lts_cases) expect_reader_exception([](const char* t) { parse_explicit_lts(t); }, c);
}

TEST(TransitionSystemReaders, ChecksAfterTheParseAndLexerFailures) {
  // Without a header the duplicate shows up only after the parse, hence the custom kind and no
  // place.
  EXPECT_EQ(custom_failure([] { parse_explicit_ts("0 ;\n1 ;\n0 p;"); }), "Node already defined: 0");
  // Node 1 lies within the header's range 0 to 2 but has no line; start 3 in the next case lies
  // beyond the range.
  EXPECT_EQ(custom_failure([] { parse_explicit_initts("ts 2;\nstart 1;\n0 ;"); }), "Init node is not existing.");
  EXPECT_EQ(custom_failure([] { parse_explicit_initts("ts 2;\nstart 3;\n0 ;"); }), "Init node out of range.");
  EXPECT_EQ(custom_failure([] { parse_explicit_initlts("lts 2;\nstart 2;\n0 ;"); }), "Init node is not existing.");
  EXPECT_EQ(custom_failure([] { parse_explicit_initts("0 ;"); }), "Initial node statement missing.");
  EXPECT_EQ(parse_explicit_ts_p("0 ;", false).initial, -1);

  // Lexer columns point at the start of the offending character, or at the opening quote of an
  // unterminated annotation, unlike the parser's columns.
  const std::pair<const char*, const char*> lexer_cases[] = {
      {"0 a:1;", "Lexer failure: unexpected character ':' at line 0, column 3"},
      {"0 p_1;", "Lexer failure: unexpected character '_' at line 0, column 3"},
      {"0 \"x;", "Lexer failure: unterminated annotation at line 0, column 2"},
      {"0 -1;", "Lexer failure: unexpected character '-' at line 0, column 2"},
  };
  for (const auto& [text, message] : lexer_cases) {
    SCOPED_TRACE(text);
    // The lambda turns the exception into text, so a missing failure also ends up in the
    // comparison.
    EXPECT_EQ([&] {
      try {
        parse_explicit_ts(text);
      } catch (const Qorexceptions::Failure& e) {
        return std::string(e.what());
      }
      return std::string("no failure");
    }(), message);
  }
}

TEST(TransitionSystemReaders, ReadingProceduresReportEventsAndDefaults) {
  std::vector<std::string> events;
  auto n = parse_ts([&](int h) { events.push_back("header " + std::to_string(h)); },
                    [&](int s) { events.push_back("start " + std::to_string(s)); },
                    [&](int id, std::vector<int> succ, std::vector<std::string> props, std::optional<std::string> ann) {
                      events.push_back("node " + std::to_string(id) + " " + std::to_string(succ.size()) + " " +
                                       std::to_string(props.size()) + " " + ann.value_or("-"));
                    },
                    [&] { return events.size(); }, std::string_view("ts 4; start 2; 2 3,3 p \"a\"; 1 ;"));
  // The last callback supplies the return value and runs after the others, so it sees all four
  // events.
  EXPECT_EQ(n, 4u);
  // Nodes arrive in the order of the text, 2 before 1, with the repeated successor 3 kept.
  EXPECT_EQ(events, (std::vector<std::string>{"header 4", "start 2", "node 2 2 1 a", "node 1 0 0 -"}));

  std::vector<std::string> trans;
  // Null callbacks do no harm as long as the text has no header or start statement.
  parse_lts(nullptr, nullptr,
            [&](int, std::vector<std::pair<std::string, int>> t, std::vector<std::string>, std::optional<std::string>) {
              for (auto& [l, s] : t) trans.push_back(l + ":" + std::to_string(s));
            },
            [] { return 0; }, std::string_view("0 b:1,a:0;"));
  EXPECT_EQ(trans, (std::vector<std::string>{"b:1", "a:0"}));

  // A null callback fails only when its statement is read, with the place just past that
  // statement.
  expect_reader_exception(
      [](const char* t) { parse_ts(nullptr, nullptr, nullptr, [] { return 0; }, std::string_view(t)); },
      {"ts 1;", "Calling __def_ts_has_header.", 0, 5});
  expect_reader_exception(
      [](const char* t) { parse_lts([](int) {}, nullptr, nullptr, [] { return 0; }, std::string_view(t)); },
      {"lts 1;\nstart 0;", "Calling __def_lts_has_start.", 1, 8});
  expect_reader_exception(
      [](const char* t) {
        parse_ts(nullptr, nullptr,
                 [](int, std::vector<int>, std::vector<std::string>, std::optional<std::string>) {
                   // An exception of the custom kind thrown by a callback during the parse keeps
                   // its message but reaches the caller as the kind with a place.
                   throw TransitionSysParserCustomException("custom");
                 },
                 [] { return 0; }, std::string_view(t));
      },
      {"\n0 ;", "custom", 1, 3});
}

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorlib/src/automata/parser/qorgameparser.hpp"

using namespace Qorgameparser;
using Qorgames::explicit_initpg;
using Qorgames::explicit_pg;
using Qorgames::explicit_pg_node;

namespace {

std::string write_initpg(const explicit_initpg& g) {
  std::string s;
  Qorgames::print_explicit_initpg(g, [&s](const std::string& p) { s += p; });
  return s;
}

struct positioned_case {
  const char* text;
  const char* message;
  std::int64_t line;
  std::int64_t column;
};

// Runs f and checks that it fails with the reader exception at the position.
template <class F>
void expect_reader_exception(F f, const positioned_case& c) {
  SCOPED_TRACE(c.text);
  try {
    f(c.text);
    ADD_FAILURE() << "no failure";
  } catch (const GameParserException& e) {
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.line(), c.line);
    EXPECT_EQ(e.column(), c.column);
  }
}

template <class F>
std::string custom_failure(F f) {
  try {
    f();
  } catch (const GameParserCustomException& e) {
    return e.message();
  }
  return "no custom failure";
}

} // namespace

TEST(GameReader, FiveLineGameRoundTrips) {
  const std::string text = "parity 2;\nstart 0;\n0 1 0 1;\n1 2 1 0 \"x\";\n2 0 0 2;\n";
  explicit_initpg g = parse_explicit_initpg(text);
  EXPECT_EQ(g.initial, 0);
  EXPECT_EQ(g.game, (explicit_pg{{1, 0, {1}, ""}, {2, 1, {0}, "x"}, {0, 0, {2}, ""}}));
  EXPECT_EQ(write_initpg(g), text);
  std::istringstream in(text);
  EXPECT_EQ(parse_explicit_initpg(in), g);
}

TEST(GameReader, AcceptsTheLanguage) {
  // Tokens need no separator where the lexer can tell them apart; successors
  // may lie beyond the header; annotations are taken verbatim.
  explicit_initpg g = parse_explicit_pg_p("parity1;start0;0 9223372036854775807 1 7,99\"a b;\";\t", true);
  EXPECT_EQ(g.initial, 0);
  EXPECT_EQ(g.game, (explicit_pg{{INT64_MAX, 1, {7, 99}, "a b;"}}));
  // Leading zeros do not make a number large.
  EXPECT_EQ(parse_explicit_pg("000000000000000000000000001 0 0 0;").size(), 2u);
  // Empty and blank texts are empty games, and so is a header alone.
  EXPECT_TRUE(parse_explicit_pg(" \n\t\n").empty());
  EXPECT_TRUE(parse_explicit_pg("parity 2;").empty());
  // Without a header: the largest id + 1 slots, holes undefined, no node 0 needed.
  EXPECT_EQ(parse_explicit_pg("2 4 1 0;\n0 3 0 2;"), (explicit_pg{{3, 0, {2}, ""}, {}, {4, 1, {0}, ""}}));
  EXPECT_EQ(parse_explicit_pg_p("1 0 0 1;", false).initial, -1);
}

TEST(GameReader, AHeaderBoundsTheNodesAndTheArrayEndsAtTheLastOneDefined) {
  // The header's count allocates nothing: the largest one allowed over a
  // three-line text gives the nodes the text defines, holes undefined, with
  // no room kept for the rest.
  for (const char* text : {"parity 134217728;\n0 1 0 2;\n2 2 1 0;\n", "parity 134217728;\n2 2 1 0;\n0 1 0 2;\n"}) {
    SCOPED_TRACE(text);
    const explicit_pg g = parse_explicit_pg(text);
    EXPECT_EQ(g, (explicit_pg{{1, 0, {2}, ""}, {}, {2, 1, {0}, ""}}));
    EXPECT_LE(g.capacity(), 4u);
  }
  // A start within the header's count that no node line defines is not
  // existing, not out of range.
  EXPECT_EQ(parse_explicit_pg_p("parity 134217728;\nstart 0;\n0 1 0 1;", true).initial, 0);
  EXPECT_EQ(custom_failure([] { parse_explicit_pg("parity 134217728;\nstart 134217728;\n0 1 0 1;"); }),
            "Init node is not existing.");
  // Nodes filling the header in any order, over several growth steps.
  std::string text = "parity 99999;\n";
  for (int i = 99999; i >= 0; i -= 2) text += std::to_string(i) + " 1 0 " + std::to_string(i) + ";\n";
  for (int i = 0; i < 100000; i += 2) text += std::to_string(i) + " 2 1 0;\n";
  const explicit_pg g = parse_explicit_pg(text);
  ASSERT_EQ(g.size(), 100000u);
  EXPECT_EQ(g.capacity(), g.size());
  EXPECT_EQ(g[99999], (explicit_pg_node{1, 0, {99999}, ""}));
  EXPECT_EQ(g[0], (explicit_pg_node{2, 1, {0}, ""}));
  EXPECT_EQ(std::count_if(g.begin(), g.end(), [](const explicit_pg_node& n) { return n.priority == 2; }), 50000);
}

TEST(GameReader, ReadsNumbersOfEveryLengthWithEveryDelimiter) {
  // Numbers are read a word at a time when enough bytes follow and byte by
  // byte near the end of the text; both must agree on every length.
  const std::string digits = "1902837465019283746";
  for (std::size_t len = 1; len <= digits.size(); ++len) {
    const std::string num = digits.substr(0, len);
    const std::int64_t value = std::stoll(num);
    for (const char* after : {" 0 1;", "\t0 1;", "\n0 1;", ";"}) {
      const std::string text = "0 " + num + after;
      SCOPED_TRACE(text);
      if (std::string(after) == ";") {
        // The priority is the last number before ";" only in a malformed line.
        EXPECT_THROW(parse_explicit_pg(text), GameParserException);
        continue;
      }
      EXPECT_EQ(parse_explicit_pg(text).at(0).priority, value);
    }
    if (len <= 9) {
      // As the last successor, right before the end of the text.
      const std::string tail = "0 0 0 5," + num + ";";
      EXPECT_EQ(parse_explicit_pg(tail).at(0).successors, (std::vector<int>{5, static_cast<int>(value)}));
      EXPECT_EQ(parse_explicit_pg(tail + "            ").at(0).successors.back(), static_cast<int>(value));
    }
  }
  // Zeros, and a colon (0x3a) and a slash (0x2f) next to the digits.
  EXPECT_EQ(parse_explicit_pg("0 0 0 0000000,00000000000000000000000000000007;           ").at(0).successors,
            (std::vector<int>{0, 7}));
  EXPECT_THROW(parse_explicit_pg("0 1234:0 0 1;     "), Qorexceptions::Failure);
  EXPECT_THROW(parse_explicit_pg("0 1234/0 0 1;     "), Qorexceptions::Failure);
}

TEST(GameReader, FailuresDuringTheParseCarryLineAndColumn) {
  const positioned_case cases[] = {
      {"parity 1;\n2 0 0 1;", "Node out of range: 2", 1, 8},
      {"parity 1;\n0 1 0 1;\n0 2 1 1;", "Node already defined: 0", 2, 8},
      {"0 1 2 1;", "Unknown Player: 2", 0, 8},
      {"0 1 0 ;", "Parse error.", 0, 7},
      {"start 0;\n0 1 0 1;", "Parse error.", 0, 5},
      {"0 1 0 1;\nparity 1;", "Parse error.", 1, 6},
      {"0 1 0 1;\n1 1 0 1;\n2 1 0 1 2;", "Parse error.", 2, 9},
      {"0 1 0 1", "Parse error.", 0, 8},
      {"0 1 0 1;\n1 1 0 0\n", "Parse error.", 2, 1},
      {"0 1 0 1,;", "Parse error.", 0, 9},
      {"0 1 0 1 \"a\" \"b\";", "Parse error.", 0, 15},
      {"0 9223372036854775808 0 1;", "Invalid Argument: number too large: 9223372036854775808", 0, 21},
      {"2147483648 0 0 1;", "Invalid Argument: number too large: 2147483648", 0, 10},
      {"0 0 4294967296 1;", "Invalid Argument: number too large: 4294967296", 0, 14},
      {"0 0 0 1,99999999999999999999999;", "Invalid Argument: number too large: 99999999999999999999999", 0, 31},
      {"parity 134217729;", "Invalid Argument: header count 134217729 exceeds the limit of 134217728", 0, 17},
      {"134217729 0 0 1;", "Invalid Argument: node number 134217729 exceeds the limit of 134217728", 0, 16},
  };
  for (const auto& c : cases) expect_reader_exception([](const char* t) { parse_explicit_pg(t); }, c);
}

TEST(GameReader, ChecksAfterTheParseRaiseTheCustomException) {
  // Without a header a duplicate is found at the end, the most recent line first.
  EXPECT_EQ(custom_failure([] { parse_explicit_pg("1 0 0 1;\n2 0 0 1;\n1 0 0 1;\n2 0 0 1;"); }),
            "Node already defined: 2");
  EXPECT_EQ(custom_failure([] { parse_explicit_pg("parity 2;\nstart 3;\n0 1 0 1;"); }), "Init node out of range.");
  EXPECT_EQ(custom_failure([] { parse_explicit_pg("parity 2;\nstart 1;\n0 1 0 1;"); }), "Init node is not existing.");
  EXPECT_EQ(custom_failure([] { parse_explicit_initpg("1 0 0 1;"); }), "Initial node statement missing.");
  EXPECT_EQ(custom_failure([] { parse_explicit_initpg("parity 0;"); }), "Initial node statement missing.");
}

TEST(GameReader, LexerFailuresNameTheirPlace) {
  const std::pair<std::string, const char*> cases[] = {
      {"0 1 0 1;\r\n", "Lexer failure: unexpected byte 0x0d at line 0, column 8"},
      {"0 1 0 -1;", "Lexer failure: unexpected character '-' at line 0, column 6"},
      {"parity 1;\n0 1 0 1:", "Lexer failure: unexpected character ':' at line 1, column 7"},
      {"pariti 1;", "Lexer failure: unexpected character 'p' at line 0, column 0"},
      {"paritysol 1;", "Lexer failure: unexpected character 's' at line 0, column 6"},
      {"0 1 0 1 \"open\n\";", "Lexer failure: unterminated annotation at line 0, column 8"},
      {"0 1 0 1 \"open", "Lexer failure: unterminated annotation at line 0, column 8"},
      {std::string("0 1\0 0 1;", 9), "Lexer failure: unexpected byte 0x00 at line 0, column 3"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_explicit_pg(text);
      ADD_FAILURE() << "no failure";
    } catch (const Qorexceptions::Failure& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(GameReader, ReadingProcedureReportsEventsAndDefaults) {
  std::vector<std::string> events;
  auto result = parse_parity_game(
      [&](int n) { events.push_back("header " + std::to_string(n)); },
      [&](int s) { events.push_back("start " + std::to_string(s)); },
      [&](int id, std::int64_t p, int o, std::vector<int> succ, std::string label) {
        events.push_back("node " + std::to_string(id) + " " + std::to_string(p) + " " + std::to_string(o) + " " +
                         std::to_string(succ.size()) + " " + label);
      },
      [&] { return events.size(); }, std::string_view("parity 3; start 1; 1 5 1 3,3,0 \"l\"; 0 2 0 1;"));
  EXPECT_EQ(result, 4u);
  EXPECT_EQ(events, (std::vector<std::string>{"header 3", "start 1", "node 1 5 1 3 l", "node 0 2 0 1 "}));

  // An empty slot fails like its default, with the position of the event.
  expect_reader_exception(
      [](const char* t) { parse_parity_game(nullptr, nullptr, nullptr, [] { return 0; }, std::string_view(t)); },
      {"\nparity 1;", "Calling __def_pg_has_header.", 1, 9});
  expect_reader_exception(
      [](const char* t) { parse_parity_solution([](int) {}, nullptr, [] { return 0; }, std::string_view(t)); },
      {"paritysol 1; 0 1;", "Calling __def_paritysol_add_node.", 0, 17});

  // A callback's invalid-argument and custom failures become reader exceptions.
  expect_reader_exception(
      [](const char* t) {
        parse_parity_game([](int) { throw Qorexceptions::InvalidArgument("too big"); }, nullptr, nullptr,
                          [] { return 0; }, std::string_view(t));
      },
      {"parity 4 ;", "Invalid Argument: too big", 0, 10});
  expect_reader_exception(
      [](const char* t) {
        parse_parity_game(nullptr, nullptr, [](int, std::int64_t, int, std::vector<int>, std::string) {
          throw GameParserCustomException("no");
        }, [] { return 0; }, std::string_view(t));
      },
      {"0 1 0 1;", "no", 0, 8});
  // A failed read leaves nothing behind for the next one.
  expect_reader_exception([](const char* t) { parse_explicit_pg(t); }, {"\n\n0 1 0;", "Parse error.", 2, 6});
}

TEST(SolutionReader, ReadsAndRoundTrips) {
  const std::string text = "paritysol 2;\n0 0 1;\n2 1;\n";
  auto sol = parse_explicit_parity_solution(text);
  EXPECT_EQ(sol.winners, (std::vector<int>{0, -1, 1}));
  EXPECT_EQ(sol.strategy, (std::vector<int>{1, -1, -1}));
  std::string out;
  Qorgames::print_explicit_pg_solution_strategy(sol.winners, sol.strategy, [&](const std::string& s) { out += s; });
  EXPECT_EQ(out, text);
  // Winners are stored as read; without a header the largest node decides.
  sol = parse_explicit_parity_solution("3 7 12;\n0 1;");
  EXPECT_EQ(sol.winners, (std::vector<int>{1, -1, -1, 7}));
  EXPECT_EQ(sol.strategy, (std::vector<int>{-1, -1, -1, 12}));
  EXPECT_TRUE(parse_explicit_parity_solution("").winners.empty());
  // A header bounds the nodes; the arrays end at the last node answered.
  std::istringstream in("paritysol 134217728;\n1 0;");
  EXPECT_EQ(parse_explicit_parity_solution(in), (Qorgames::explicit_pg_solution{{-1, 0}, {-1, -1}}));
  EXPECT_TRUE(parse_explicit_parity_solution("paritysol 0;").winners.empty());
}

TEST(SolutionReader, Failures) {
  const positioned_case cases[] = {
      {"paritysol 1;\n2 0;", "Node out of range: 2", 1, 4},
      {"paritysol 1;\n1 0;\n1 1 0;", "Node already defined: 1", 2, 6},
      {"0 1 2 3;", "Parse error.", 0, 7},
      {"0;", "Parse error.", 0, 2},
      {"0 1", "Parse error.", 0, 4},
      {"paritysol;", "Parse error.", 0, 10},
      {"0 3000000000;", "Invalid Argument: number too large: 3000000000", 0, 12},
      {"paritysol 134217729;", "Invalid Argument: header count 134217729 exceeds the limit of 134217728", 0, 20},
      {"paritysol 2147483647;", "Invalid Argument: header count 2147483647 exceeds the limit of 134217728", 0, 21},
  };
  for (const auto& c : cases) expect_reader_exception([](const char* t) { parse_explicit_parity_solution(t); }, c);
  EXPECT_EQ(custom_failure([] { parse_explicit_parity_solution("0 1;\n0 1;"); }), "Node already defined: 0");
  EXPECT_THROW(parse_explicit_parity_solution("0 1 2,3;"), Qorexceptions::Failure);
  EXPECT_THROW(parse_explicit_parity_solution("0 1 \"a\";"), Qorexceptions::Failure);
  EXPECT_THROW(parse_explicit_parity_solution("parity 1;"), Qorexceptions::Failure);
}

namespace {
// A stream that cannot seek and hands out its text in small pieces, as a pipe does.
class pipe_buffer : public std::streambuf {
public:
  explicit pipe_buffer(std::string text) : text_(std::move(text)) {}

protected:
  int_type underflow() override {
    if (pos_ >= text_.size()) return traits_type::eof();
    const std::size_t n = std::min<std::size_t>(777, text_.size() - pos_);
    piece_.assign(text_, pos_, n);
    pos_ += n;
    setg(piece_.data(), piece_.data(), piece_.data() + n);
    return traits_type::to_int_type(piece_[0]);
  }

private:
  std::string text_, piece_;
  std::size_t pos_ = 0;
};
} // namespace

TEST(GameReader, ReadsStreamsThatCannotSeek) {
  explicit_pg g(150000, explicit_pg_node{2, 1, {0, 149999}, ""});
  g[7].label = "seven";
  std::string text;
  Qorgames::print_explicit_pg(g, [&text](const std::string& s) { text += s; });
  ASSERT_GT(text.size(), 2u << 20);  // several growth steps
  pipe_buffer buf(text);
  std::istream in(&buf);
  EXPECT_EQ(parse_explicit_pg(in), g);
  pipe_buffer empty("");
  std::istream none(&empty);
  EXPECT_TRUE(parse_explicit_pg(none).empty());
}

TEST(TextInput, DirectoriesAndUnopenableFilesAreRefusedWithOneLine) {
  const std::string dir = testing::TempDir();
  // Opened as a file, a directory fails at its first read; its size, as
  // seeking reports it, is never asked for memory.
  std::ifstream in(dir, std::ios::binary);
  ASSERT_TRUE(in.is_open());
  try {
    parse_explicit_pg(in);
    ADD_FAILURE() << "no failure";
  } catch (const Qorexceptions::Failure& e) {
    EXPECT_STREQ(e.what(), "Cannot read the input: Is a directory.");
  }
  const auto failure = [](const std::string& name) {
    try {
      Qortextreader::open_input_file("game file", name);
    } catch (const Qorexceptions::Failure& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(failure(dir), "Cannot read game file '" + dir + "': it is a directory.");
  EXPECT_EQ(failure(dir + "missing/g.gm"), "Cannot open game file '" + dir + "missing/g.gm': No such file or directory.");
}

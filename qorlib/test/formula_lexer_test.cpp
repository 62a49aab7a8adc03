/*
 * Tests the formula lexer by turning whole texts into a printed token list or into the message of
 * the failure that stopped it. Two helpers drive the lexer over a buffer until it reports the end
 * or throws, and the tables compare their results with fixed expectations. Separate tests cover
 * the token kinds that printing cannot tell apart, the behaviour at the end of input, and
 * failures. Comments are also checked on random texts against a small second lexer built on a
 * regular expression.
 */
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qorlib/src/formula/parser/qorformulalexer.hpp"

using namespace Qorformulalexer;

namespace {

// The token texts of a whole input, separated by blanks, ending in "<EOL>".
// Names, numbers and operators are told apart by their own spelling.
std::string lex_all(const std::string& text) {
  lexbuf buf(text);
  std::string out;
  // The bound turns a lexer that never reaches the end into a failed comparison instead of an
  // endless loop. It must stay above the number of tokens in the longest input.
  for (int guard = 0; guard < 10000; ++guard) {
    formula_token t = lexer(buf);
    if (std::holds_alternative<TEOL>(t)) return out + "<EOL>";
    out += token_text(t) + " ";
  }
  return "no end";
}

std::string lex_failure(const std::string& text) {
  lexbuf buf(text);
  try {
    for (int guard = 0; guard < 10000; ++guard)
      if (std::holds_alternative<TEOL>(lexer(buf))) return "no failure";
  } catch (const LexerFailure& e) {
    return e.what();
  }
  return "no end";
}

} // namespace

TEST(FormulaLexer, LongestMatchWithRuleOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "<EOL>"},
      {" \t\r\n // note\n /* block\n */ ", "<EOL>"},
      {"p_1", "p _ 1 <EOL>"},
      {"X_$n", "X _ $n <EOL>"},
      {"tt ttx TT ff mu nu mux nu2 muX MU", "tt ttx TT ff mu nu mux nu2 muX MU <EOL>"},
      {"==", "= = <EOL>"},
      {"<==>", "<==> <EOL>"},
      {"<== <= ==> -> != !! = =>", "<== <= ==> -> != !! = = > <EOL>"},
      {"<=>", "<= > <EOL>"},
      {"<~", "< ! <EOL>"},
      {"<~~", "< ! ! <EOL>"},
      {"<~~>", "<~~> <EOL>"},
      {"()<>[] ( ) < > [ ]", "() <> [] ( ) < > [ ] <EOL>"},
      {"^*?.,;:=\\&&||&|+-*/%", "^* ? . , ; := \\ && || & | + - * / % <EOL>"},
      {"#f1 $x2 #A", "#f1 $x2 #A <EOL>"},
      {"1p 007 9223372036854775807", "1 p 7 9223372036854775807 <EOL>"},
      {"a // note", "a <EOL>"},
      {"a //", "a <EOL>"},
      {"/* a **/ p", "/ * a * * / p <EOL>"},
      {"/* a ***/ p", "p <EOL>"},
      {"/** a */ p", "p <EOL>"},
      {"/* a */ b */", "b * / <EOL>"},
      {"/* /**/ p", "/ * p <EOL>"},
      {"/* x /***/ y", "y <EOL>"},
      {"/* **/ /**/ y", "/ * * * / y <EOL>"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lex_all(text), expected) << "input: " << text;
}

TEST(FormulaLexer, TokenKinds) {
  // Returns the first token only. The std::get calls below throw if the token is of another kind,
  // so they check the kind as well as the content.
  auto first = [](const std::string& text) {
    lexbuf buf(text);
    return lexer(buf);
  };
  EXPECT_EQ(std::get<TProp>(first("ttx")).text, "ttx");
  EXPECT_EQ(std::get<TVar>(first("TT")).text, "TT");
  EXPECT_EQ(std::get<TProp>(first("muX")).text, "muX");
  EXPECT_TRUE(std::holds_alternative<Ttt>(first("tt")));
  EXPECT_TRUE(std::holds_alternative<TNeg>(first("~")));
  // A comment that is never closed is no comment, so its slash is read as a division sign.
  EXPECT_TRUE(std::holds_alternative<TArithmDiv>(first("/* open")));
  EXPECT_EQ(std::get<TFormulaIdent>(first("#def")).text, "#def");
  EXPECT_EQ(std::get<TArithmVar>(first("$n1")).text, "$n1");
  EXPECT_EQ(std::get<TArithmConst>(first("42x")).value, 42);
  EXPECT_EQ(first("tt").index(), 0u);
  EXPECT_EQ(first("").index(), token_index<TEOL>);
  // Pins positions within the token variant. Inserting or reordering alternatives before these two
  // makes the test fail.
  EXPECT_EQ(token_index<TEOL>, 41u);
  EXPECT_EQ(token_index<TArithmConst>, 46u);
}

TEST(FormulaLexer, EndOfInputRepeatsAndStreamsReadToTheEnd) {
  lexbuf buf("p");
  EXPECT_TRUE(std::holds_alternative<TProp>(lexer(buf)));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<TEOL>(lexer(buf)));

  std::istringstream in("#a := p;\n#b := q;\n");
  lexbuf sbuf(in);
  // The buffer holds the whole stream, line ends included, and not just its first line.
  EXPECT_EQ(sbuf.text(), "#a := p;\n#b := q;\n");
}

TEST(FormulaLexer, Failures) {
  // "^", ":" and "#" only start longer tokens and fail alone. The text with a zero byte needs its
  // explicit length, or it would end after "p" and lex cleanly. The first number is one above the
  // largest 64-bit signed value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#", "lexing: empty token"},
      {"$", "lexing: empty token"},
      {":", "lexing: empty token"},
      {"^", "lexing: empty token"},
      {"# a", "lexing: empty token"},
      {"{", "lexing: empty token"},
      {"\"", "lexing: empty token"},
      {"'", "lexing: empty token"},
      {"\f", "lexing: empty token"},
      {"\v", "lexing: empty token"},
      {std::string("p\0q", 3), "lexing: empty token"},
      {"\x80", "lexing: empty token"},
      {"p \xff", "lexing: empty token"},
      {"9223372036854775808", "int_of_string"},
      {"99999999999999999999999", "int_of_string"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lex_failure(text), expected) << "input: " << text;

  // Tokens before the bad character are delivered first.
  lexbuf buf("p {");
  EXPECT_TRUE(std::holds_alternative<TProp>(lexer(buf)));
  EXPECT_THROW(lexer(buf), LexerFailure);
}

// Comments against an independent longest-match oracle (POSIX regular
// expressions match leftmost-longest), on random texts over the characters
// that matter. Shows that the shortcut for unclosed comments changes nothing.
TEST(FormulaLexer, CommentsAgreeWithLongestMatchOracle) {
  // The body is a run of characters other than a star, or of a star with a following character
  // other than a slash.
  const std::regex block("/\\*([^*]|\\*[^/])*\\*/", std::regex::extended);
  auto oracle = [&block](const std::string& s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == ' ' || c == '\n') {
        ++i;
      } else if (s.compare(i, 2, "//") == 0) {
        while (i < s.size() && s[i] != '\n') ++i;
      } else {
        std::smatch m;
        // The match object keeps iterators into this string, so it has to be a named variable that
        // outlives the search.
        const std::string rest = s.substr(i);
        // The flag ties the match to the current position. Without it a comment further on would
        // be found and its length skipped from here.
        if (c == '/' && std::regex_search(rest, m, block, std::regex_constants::match_continuous)) {
          i += static_cast<std::size_t>(m.length(0));
        } else {
          // A run of letters is one name, while a slash or star left over is a token of its own.
          if (c == 'a') {
            std::size_t j = i;
            while (j < s.size() && s[j] == 'a') ++j;
            out += s.substr(i, j - i) + " ";
            i = j;
          } else {
            out += std::string(1, c) + " ";
            ++i;
          }
        }
      }
    }
    return out + "<EOL>";
  };
  const std::uint64_t seed = 20240611;
  std::mt19937_64 gen(seed);
  const char alphabet[] = {'/', '*', 'a', ' ', '\n'};
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const std::size_t len = gen() % 24;
    // Two draws in three use only the first three characters, so blanks are rare and comment
    // openings and endings are frequent.
    for (std::size_t i = 0; i < len; ++i) s += alphabet[gen() % (gen() % 3 == 0 ? 5 : 3)];
    ASSERT_EQ(lex_all(s), oracle(s)) << "seed " << seed << " round " << round << " input: " << s;
  }
}

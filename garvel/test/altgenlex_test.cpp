// The keyword-trie lexer and the error printer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "garvel/src/lib/altgenlex.hpp"

using namespace AltGenlex;

namespace {

// Takes the stream by value and pulls until peek finds no token, so a text of blanks alone gives
// an empty vector.
std::vector<token> all(token_stream ts) {
  std::vector<token> out;
  while (ts.peek()) out.push_back(ts.next());
  return out;
}

TEST(AltGenlex, LongestMatchBetweenKeywordsAndIdentifiers) {
  const lexer lex = make_lexer({"<", "<=>", "=", "True", "-"});
  // The walk passes "<=" on the way to "<=>" and fails at "x", so the lexer goes back to "<", the
  // last complete keyword, and reads "=" afresh.
  EXPECT_EQ(all(lex("<=x")), (std::vector<token>{Kwd{"<"}, Kwd{"="}, Ident{"x"}}));
  EXPECT_EQ(all(lex("<=> True Truex x'_1 _y")),
            (std::vector<token>{Kwd{"<=>"}, Kwd{"True"}, Ident{"Truex"}, Ident{"x'_1"}, Ident{"_y"}}));
  // A minus directly before a digit belongs to the number: "x-1" is an identifier and Int{-1},
  // while "- 4" is a keyword and Int{4}.
  EXPECT_EQ(all(lex("-3 12 - 4 x-1")),
            (std::vector<token>{Int{-3}, Int{12}, Kwd{"-"}, Int{4}, Ident{"x"}, Int{-1}}));
  EXPECT_EQ(all(lex(" \t\n\r\f\x1a ")), std::vector<token>{});
  EXPECT_EQ(all(lex("Tru")), std::vector<token>{Ident{"Tru"}});
}

TEST(AltGenlex, IllegalTokensNameTheTextUpToTheStoppingByte) {
  // Neither "<" nor "{" is a keyword here, so a broken match has no shorter keyword to fall back
  // on.
  const lexer lex = make_lexer({"<=>", "{<"});
  auto error = [&](const std::string& text) -> std::string {
    try {
      all(lex(text));
    } catch (const Error& e) {
      return e.what();
    }
    return "(no error)";
  };
  EXPECT_EQ(error("- 1"), "Illegal token -");
  EXPECT_EQ(error("a <=x"), "Illegal token <=x");
  EXPECT_EQ(error("<="), "Illegal token <=");
  EXPECT_EQ(error("{x"), "Illegal token {x");
  EXPECT_EQ(error("99999999999"), "Integer out of range 99999999999");
  token_stream ts = lex("x");
  EXPECT_EQ(ts.next(), token{Ident{"x"}});
  EXPECT_THROW(ts.next(), Failure);
}

TEST(AltGenlex, TrieKeepsChildrenInDecreasingByteOrder) {
  const kwSTree t = make_kwSTree({"ab", "a", "ac", "b"});
  ASSERT_EQ(t.nodes[0].children.size(), 2u);
  EXPECT_EQ(t.nodes[0].children[0].first, 'b');
  const int a = t.child(0, 'a');
  // "a" is a keyword and also a prefix of "ab" and "ac", so its node is marked as an end and still
  // has children.
  EXPECT_TRUE(t.nodes[static_cast<std::size_t>(a)].ends);
  EXPECT_EQ(t.nodes[static_cast<std::size_t>(a)].children[0].first, 'c');
  EXPECT_EQ(t.child(0, 'c'), -1);
}

TEST(AltGenlex, FileLexerDropsCommentsToTheEndOfTheLine) {
  std::istringstream in("a % b\nc\n\n%% d\ne");
  const file_lexer lex = make_lexer_file(std::string("%"), {"&"});
  EXPECT_EQ(all(lex(in)), (std::vector<token>{Ident{"a"}, Ident{"c"}, Ident{"e"}}));
  std::istringstream plain("a & \n b");
  EXPECT_EQ(all(make_lexer_file(std::nullopt, {"&"})(plain)), (std::vector<token>{Ident{"a"}, Kwd{"&"}, Ident{"b"}}));
}

TEST(AltGenlex, PrintErrorWritesMessageTokenAndRestThenRaises) {
  const lexer lex = make_lexer({"&"});
  // Builds the exception that the printers raise once their line is written.
  auto mk = [](const std::string& text) { return std::make_exception_ptr(std::runtime_error(text)); };
  token_stream ts = lex("b & 7");
  testing::internal::CaptureStdout();
  try {
    printError(mk, token{Ident{"a"}}, &ts, "bad: ");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Parsing error");
  }
  // The token passed in is printed ahead of what is left in the stream, which gets used up.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad: a b & 7 \n");
  token_stream kw = lex("& b");
  testing::internal::CaptureStdout();
  // The first "&" is matched and consumed; the second one wanted meets "b".
  EXPECT_THROW(getKws(mk, kw, {"&", "&"}), std::runtime_error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "key word \"&\" expected: b \n");
  testing::internal::CaptureStdout();
  printToken(Int{-5});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-5");
}

} // namespace

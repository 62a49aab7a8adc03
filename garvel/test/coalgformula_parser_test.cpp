// The parser of the other reasoner's syntax: grammar, binders, sorted
// formulas and queries, and the texts of its errors.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "garvel/src/lib/altgenlex.hpp"
#include "garvel/src/lib/coalgformula.hpp"

using namespace CoAlgFormula;

namespace {

// Printed text with fresh names shown as G0, G1, ... in order of appearance.
std::string shown(const formula& f) {
  // Fresh names differ from one binder to the next, so expected texts can't contain them.
  // Numbering them by first appearance keeps the binding visible: two nested binders of X print as
  // G0 and G1, and the variable shows which one it belongs to.
  const std::string text = exportFormula(f);
  static const std::regex fresh("#gensym[0-9a-f]+#");
  std::vector<std::string> seen;
  std::string out;
  std::size_t last = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), fresh), end; it != end; ++it) {
    out += text.substr(last, static_cast<std::size_t>(it->position()) - last);
    // The position in seen is the number printed, so a name met again gets its earlier number and
    // a new one gets the next.
    auto at = std::find(seen.begin(), seen.end(), it->str());
    if (at == seen.end()) at = seen.insert(seen.end(), it->str());
    out += 'G';
    out += std::to_string(at - seen.begin());
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  // Adds what follows the last fresh name, or the whole text when there is none.
  return out + text.substr(last);
}

struct read {
  std::string input;
  std::string formula;
};

TEST(CoAlgParser, ReadsTheGrammar) {
  const std::string mu = "\xCE\xBC", nu = "\xCE\xBD";
  // A binder without parentheses covers only the operand next to it: in the row "X.p | X" the
  // second X stays free and keeps its name. The CTL rows show that import already replaces these
  // connectives, so "AF p" comes back as a fixpoint.
  const read rows[] = {
      {"p & q | r", "p & q | r"},
      {"p | q & r", "p | q & r"},
      {"p => q => r", "p => (q => r)"},
      {"p | q => r <=> s", "p | q => r <=> s"},
      {"a =o b =o c", "(a =o (b =o c))"},
      {"(p => q) & ~r", "(p => q) & ~r"},
      {"True | False", "True | False"},
      {mu + "X.(p | <>X)", mu + "G0.(p | <>G0)"},
      {mu + "X.p | X", mu + "G0.p | X"},
      {"\xC2\xB5X.X", mu + "G0.G0"},
      {mu + "X." + nu + "X.X", mu + "G0." + nu + "G1.G1"},
      {mu + "X.(" + nu + "Y.(X & Y) | X)", mu + "G0.(" + nu + "G1.(G0 & G1) | G0)"},
      {nu + ".p", nu + "G0.p"},
      {"AF p", mu + "G0.(p | []G0)"},
      {"A (p U q)", mu + "G0.(q | p & []G0)"},
      {"E (p B q)", "~" + mu + "G0.(q | ~p & []G0)"},
      {"AX EX p", "[]<>p"},
      {"<r>p & [s]q & <>[]r", "<r>p & [s]q & <>[]r"},
      {"@ a' p", "@ a' p"},
      {"<{1 2}>p & [{}]q", "<{1 2}>p & [{ }]q"},
      {"{>= 1/2}p", "{>=1/2}p"},
      {"{>= 2 r}p", "{>=2 r}p"},
      {"{>= 0}p", "{>=0 }p"},
      {"{<= 3 r}p", "{<=3 r}p"},
      {"{< 1/3}p", "{<1/3} ~ ~p"},
      {"=c & = True", "=c & =True"},
      {"~=c", "~=c"},
      {"O O p", "O O p"},
      {"[pi1]p | [pi2]q", "[pi1]p | [pi2]q"},
      {"(p + q & r)", "(p + q & r)"},
      {"((p))", "p"},
  };
  for (const auto& r : rows) EXPECT_EQ(shown(importFormula(r.input)), r.formula) << r.input;
}

TEST(CoAlgParser, LowerCaseConstantsArePropositionsWithAWarning) {
  // The warning goes to standard output, so it has to be captured here to be compared.
  testing::internal::CaptureStdout();
  const formula f = importFormula("true & True");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Warning: \"true\" used as propositional variable.\n");
  // The warning changes nothing in the result: "true" is an ordinary proposition, and just the
  // capitalised word is the constant.
  EXPECT_EQ(dest_ap(dest_and(f).first), "true");
  EXPECT_TRUE(is_true(dest_and(f).second));
}

TEST(CoAlgParser, EveryBinderGetsItsOwnFreshName) {
  // Both binders use the name X side by side; sharing one fresh name would make their variables
  // indistinguishable later on.
  const formula f = importFormula("\xCE\xBCX.X & \xCE\xBCX.X");
  auto [a, b] = dest_and(f);
  const std::string x = std::get<MU>(*a).variable, y = std::get<MU>(*b).variable;
  EXPECT_NE(x, y);
  EXPECT_EQ(x.rfind("#gensym", 0), 0u);
  // The occurrence must be renamed together with its binder, or it would become a free variable.
  EXPECT_EQ(std::get<VAR>(*std::get<MU>(*b).f).name, y);
}

TEST(CoAlgParser, SortedFormulasAndQueries) {
  EXPECT_EQ(importSortedFormula("3: p").first, 3);
  // Without a "number:" prefix the sort is 0.
  EXPECT_EQ(importSortedFormula("p & q").first, 0);
  auto [tbox, query] = importQuery("1: p; q |- 2: r");
  ASSERT_EQ(tbox.size(), 2u);
  EXPECT_EQ(exportQuery(tbox, query), "1: p; 0: q  |-  2: r");
  // Nothing before "|-" means an empty list of assumptions, not an error.
  std::tie(tbox, query) = importQuery("|- p");
  EXPECT_TRUE(tbox.empty());
  EXPECT_EQ(exportSortedFormula(query), "0: p");
  // A single formula without "|-" is taken as the query itself. Two formulas separated by ";" do
  // need the "|-", as the last check of SortAndQueryErrors shows.
  std::tie(tbox, query) = importQuery("4: p");
  EXPECT_TRUE(tbox.empty());
  EXPECT_EQ(exportSortedFormula(query), "4: p");
}

TEST(CoAlgParser, DeepInputsParseWithoutRecursion) {
  // Deep enough that one call frame per level would be likely to exhaust the stack.
  const int depth = 200000;
  const formula negs = importFormula(std::string(depth, '~') + "p");
  // Each negation counts one and so does the proposition, which gives 200001.
  EXPECT_EQ(sizeFormula(negs), depth + 1);
  const formula parens = importFormula(std::string(depth, '(') + "p" + std::string(depth, ')'));
  // Parentheses only group; they leave no node behind.
  EXPECT_EQ(exportFormula(parens), "p");
  std::string chain;
  for (int i = 0; i < depth; ++i) chain += "p & ";
  // 200000 conjunctions join 200001 propositions, hence 400001.
  EXPECT_EQ(sizeFormula(importFormula(chain + "q")), 2 * depth + 1);
}

struct refused {
  std::string input;
  std::string printed;  // the error line on standard output
};

TEST(CoAlgParser, ErrorsPrintTheirLineAndRaiseParsingError) {
  // A message is followed by the tokens not yet consumed, each with a blank after it. For "(p q)"
  // that is "q ) ", starting at the token that did not fit; at the end of the input nothing is
  // left to list.
  const refused rows[] = {
      {"p q", "EOS expected: q \n"},
      {"p &", "unexpected EOS\n"},
      {"p & q )", "EOS expected: ) \n"},
      {"@ p q", "nominal expected: p q \n"},
      {"{<= 1/2}p", "Can not express {<= probability}p \n"},
      {"{< 1}p", "The \"Less than\" < is not implemented yetp \n"},
      {"= 3", "constant = expects an identifier afterwards\n"},
      {"(p q)", "\")\" or \"+\" expected: q ) \n"},
      {"(p + q]", "\")\" expected: ] \n"},
      {"A (p X q)", "one of \"U\" \"R\" \"B\" expected: X q ) \n"},
      {") p",
       "\"<\", \"[\", \"{>=\", \"{<=\", \"@\", \"~\", \"(\",\n      \"True\", \"False\", \"=\", \"=o\", \"O\" or <ident> "
       "expected: ) p \n"},
      {"{>= x}p", "<non-negative number> expected: x } p \n"},
      {"{>= -2}p", "<non-negative number> expected: -2 } p \n"},
      {"{>= 1/0}p", "<positive number> (the denominator) expected: 0 } p \n"},
      {"<1>p", "role name or \">\" expected: 1 > p \n"},
      {"{>= 3/2}p", "Nominator must not be larger than the denominator (nominator=3 but denominator=2) at: } p \n"},
      {"<r p", "\">\" expected: p \n"},
      {"<{7}>p", "agent name \"7\" unknonwn, see --agents: }> p \n"},
      {"<{1 p}>q", "agent name or }>\" expected: }> q \n"},
      {"A p", "\"(\" expected: p \n"},
      {"E (p U q", "unexpected EOS\n"},
      {"E (p U q r", "\")\" expected: r \n"},
  };
  // The details are printed while the exception says just "Parsing error", so both are checked.
  for (const auto& r : rows) {
    testing::internal::CaptureStdout();
    try {
      importFormula(r.input);
      ADD_FAILURE() << r.input;
    } catch (const CoAlgException& e) {
      EXPECT_STREQ(e.what(), "Parsing error") << r.input;
    }
    // Fetched after the try block however it ends, because GoogleTest allows one capture of
    // standard output at a time and the next row starts another.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.printed) << r.input;
  }
}

TEST(CoAlgParser, SortAndQueryErrors) {
  const refused rows[] = {
      {"-1: p", "<non-negative number> expected: -1 : p \n"},
      {"1 p", "\":\" expected: p \n"},
  };
  for (const auto& r : rows) {
    testing::internal::CaptureStdout();
    EXPECT_THROW(importSortedFormula(r.input), CoAlgException);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.printed);
  }
  testing::internal::CaptureStdout();
  EXPECT_THROW(importQuery("p; q"), CoAlgException);
  // The input is used up when "|-" is missed, so no token follows the message.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\"|-\" expected: \n");
}

TEST(CoAlgParser, LexerErrorsPassThrough) {
  // The parser does not turn lexer errors into its own exception; a caller has to handle both
  // types.
  try {
    importFormula("p & #");
    ADD_FAILURE();
  } catch (const AltGenlex::Error& e) {
    EXPECT_STREQ(e.what(), "Illegal token #");
  }
  // The number does not fit an int, so the lexer refuses it before the parser can look at its
  // value.
  EXPECT_THROW(importFormula("{>= 99999999999}p"), AltGenlex::Error);
}

} // namespace

namespace {

// Nested groups each convert their own CTL connectives once; the outer
// levels see none left and do not walk the tree again.
TEST(CoAlgParser, NestedGroupsAroundCtlStayLinear) {
  // If each group walked its whole content again, the steps would grow with the square of the
  // depth, here into the billions, and the test would seem to hang.
  const int depth = 100000;
  std::string text = "AF p";
  std::string open, close;
  for (int i = 0; i < depth; ++i) open += "(q & ", close += ")";
  const formula f = importFormula(open + text + close);
  int ctl = 0, binders = 0;
  // One traversal feeds both counters; each test adds 0 or 1.
  iter([&](const formula& g) { ctl += is_ctl(*g), binders += std::holds_alternative<MU>(*g); }, f);
  EXPECT_EQ(ctl, 0);
  // The single AF becomes a single MU, however many groups stand around it.
  EXPECT_EQ(binders, 1);
}

} // namespace

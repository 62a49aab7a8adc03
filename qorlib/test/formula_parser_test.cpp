/*
 * Tests the formula grammar by parsing texts and comparing the printed trees, which makes grouping
 * and rewriting visible. Small helpers print a whole formula, a condition or an index expression,
 * and another one runs a call and joins what it printed with how it ended. Fixed tables cover
 * grouping, whole programs, syntax errors and the order in which failures are found. Later tests
 * nest constructs very deeply, check the structural order of trees, and feed random and mutated
 * texts to the parser, accepting just three kinds of outcome.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/parser/qorformulaparser.hpp"

using namespace Qorformulaparser;
using Qorformulaparse::parse;
using Qorformulaparse::parse_expression;
using Qorformulaparse::ParserFailure;

namespace {

std::string F(const std::string& text) { return to_string(*parse_expression(text)); }

// The condition and the index expression a definition body holds.
std::string condition_of(const std::string& cond) {
  // Conditions occur only inside definitions, so the text is wrapped in one and the condition is
  // taken from its first option.
  return to_string(*parse("#d := \\ " + cond + " -> p;").front().options.front().first);
}
std::string index_of(const std::string& expr) {
  // The index is reached through a proposition with an indexed name, and std::get throws if the
  // parser built anything else. The local pointer keeps the tree alive while its index is printed.
  const meta_ptr f = parse_expression("p_(" + expr + ")");
  return to_string(*std::get<IndexedIdent>(std::get<Prop>(*f).id).index);
}

// Runs f and reports what it printed and how it ended.
template <class Fn>
std::string outcome(Fn f) {
  testing::internal::CaptureStdout();
  std::string how = "ok";
  try {
    f();
  } catch (const SyntaxError&) {
    how = "SyntaxError";
  } catch (const ParserFailure& e) {
    how = std::string("ParserFailure: ") + e.what();
  } catch (const Qorformulalexer::LexerFailure& e) {
    how = std::string("LexerFailure: ") + e.what();
  } catch (const Qorexceptions::Failure& e) {
    how = std::string("Failure: ") + e.what();
  }
  return testing::internal::GetCapturedStdout() + how;
}

// The two printed lines followed by the exception name, as the outcome helper joins them.
// Comparing with the whole string also proves that the message was printed once.
const std::string kSyntax = "Parse error\nsyntax error\nSyntaxError";

} // namespace

TEST(FormulaGrammar, Groupings) {
  // Each result names the node and then its parts. Lower-case names become Prop and upper-case
  // ones Var, and parentheses leave no node. Implications and equivalences have none either: "p
  // ==> q" is stored as Or(Neg(p), q), and "<~~>" as one side holding without the other. A bare
  // name before a formula acts as a prefix operator, which is why "p U q" nests two Unary nodes
  // while "(p) U q" is a Binary one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // names before the start of a formula are prefix operators
      {"p U q", "Unary(p, Unary(U, Prop(q)))"},
      {"E p U q", "Unary(E, Unary(p, Unary(U, Prop(q))))"},
      {"(p) U q", "Binary(U, Prop(p), Prop(q))"},
      {"tt U q", "Binary(U, TT, Prop(q))"},
      {"p_1 U q", "Binary(U, Prop(p_1), Prop(q))"},
      {"#b U q", "Binary(U, Ref(#b, []), Prop(q))"},
      {"(p) U (q) U r", "Binary(U, Prop(p), Binary(U, Prop(q), Prop(r)))"},
      {"p U", "Unary(p, Var(U))"},
      {"p ? U q", "Binary(U, Unary(?, Prop(p)), Prop(q))"},
      {"p q ?", "Unary(p, Unary(?, Prop(q)))"},
      // prefix operators take infix names and postfix operators, not connectives
      {"!p & q", "And(Neg(Prop(p)), Prop(q))"},
      {"~p | q", "Or(Neg(Prop(p)), Prop(q))"},
      {"! (a) U (b)", "Neg(Binary(U, Prop(a), Prop(b)))"},
      {"! a ?", "Neg(Unary(?, Prop(a)))"},
      {"(p) U ! (q) V (r)", "Binary(U, Prop(p), Neg(Binary(V, Prop(q), Prop(r))))"},
      {"<a> (b) U (c) & d", "And(Modal(<>, Prop(a), Binary(U, Prop(b), Prop(c))), Prop(d))"},
      // binders reach as far right as possible
      {"mu X . p & q", "Binder(mu, X, And(Prop(p), Prop(q)))"},
      {"p & mu X . q | r", "And(Prop(p), Binder(mu, X, Or(Prop(q), Prop(r))))"},
      {"! mu X . p & q", "Neg(Binder(mu, X, And(Prop(p), Prop(q))))"},
      {"nu Y . p . q", "Binder(nu, Y, Binary(., Prop(p), Prop(q)))"},
      {"mu X_1 . X_1", "Binder(mu, X_1, Var(X_1))"},
      {"(mu X . p) & q", "And(Binder(mu, X, Prop(p)), Prop(q))"},
      // the eight levels, each grouping to the right
      {"p | q & r", "Or(Prop(p), And(Prop(q), Prop(r)))"},
      {"p & q . r", "Binary(., And(Prop(p), Prop(q)), Prop(r))"},
      {"a . b . c", "Binary(., Prop(a), Binary(., Prop(b), Prop(c)))"},
      {"a & b & c", "And(Prop(a), And(Prop(b), Prop(c)))"},
      {"p <~~> q | r", "Or(And(Prop(p), Neg(Or(Prop(q), Prop(r)))), And(Neg(Prop(p)), Or(Prop(q), Prop(r))))"},
      {"p ==> q <==> r",
       "Or(And(Or(Neg(Prop(p)), Prop(q)), Prop(r)), And(Neg(Or(Neg(Prop(p)), Prop(q))), Neg(Prop(r))))"},
      {"a ==> b <== c", "Or(Neg(Prop(a)), Or(Prop(b), Neg(Prop(c))))"},
      {"p ? ^*", "Unary(*, Unary(?, Prop(p)))"},
      // modalities and the bracket tokens
      {"()p", "Unary((), Prop(p))"},
      {"<>p", "Unary(<>, Prop(p))"},
      {"[]p", "Unary([], Prop(p))"},
      {"<a>p", "Modal(<>, Prop(a), Prop(p))"},
      {"[a]p", "Modal([], Prop(a), Prop(p))"},
      {"<mu X . a | b> c & d", "And(Modal(<>, Binder(mu, X, Or(Prop(a), Prop(b))), Prop(c)), Prop(d))"},
      {"<<a> b> c", "Modal(<>, Modal(<>, Prop(a), Prop(b)), Prop(c))"},
      // references, arguments and indices
      {"#f(1, (p), ((2)), q U r, -$n)",
       "Ref(#f, [1, Prop(p), 2, Unary(q, Unary(U, Prop(r))), (-$n)])"},
      {"#f((1) + 2, (p) & q)", "Ref(#f, [(1 + 2), And(Prop(p), Prop(q))])"},
      {"#f(#g(p_$n))", "Ref(#f, [Ref(#g, [Prop(p_$n)])])"},
      {"p_1 + 2 & X_(3)", "And(Prop(p_(1 + 2)), Var(X_3))"},
      {"(p_1)", "Prop(p_1)"},
      {"\\ tt -> p", "Prop(p)"},
      {"\\ (tt) -> p", "Prop(p)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(F(text), expected) << "formula: " << text;
}

TEST(FormulaGrammar, ArithmeticAndConditionGroupings) {
  // Subtraction is stored as adding a negation, and the minus takes in everything additive to its
  // right. So "1 - 2 - 3" means 1 - (2 - 3), which is 2 and not -4. An addition before the minus
  // is grouped first, as in "1 + 2 - 3". Division also groups to the right: "8 / 4 / 2" is 8 / (4
  // / 2), which is 4.
  const std::vector<std::pair<std::string, std::string>> arith = {
      {"1 - 2 - 3", "(1 + (-(2 + (-3))))"}, {"1 + 2 - 3", "((1 + 2) + (-3))"},
      {"1 - 2 + 3", "(1 + (-(2 + 3)))"},    {"- 1 - 2", "(-(1 + (-2)))"},
      {"1 * - 2 + 3", "(1 * (-(2 + 3)))"},  {"8 / 4 / 2", "(8 / (4 / 2))"},
      {"7 % 4 * 2", "((7 % 4) * 2)"},       {"2 * 3 % 2", "(2 * (3 % 2))"},
      {"((1))", "1"},
  };
  for (const auto& [text, expected] : arith) EXPECT_EQ(index_of(text), expected) << "expression: " << text;

  // Only equality and greater-than have nodes of their own. The others are rewritten: "1 < 2"
  // swaps its sides to (2 > 1), and "1 <= 2" becomes ((2 > 1) || (2 = 1)). A negation covers a
  // whole comparison but stops before "&&". An opening parenthesis may start a number or a
  // condition, and the cases with (1) cover both readings.
  const std::vector<std::pair<std::string, std::string>> conds = {
      {"!! tt && ff", "(!!tt && ff)"},
      {"tt && ff || tt", "((tt && ff) || tt)"},
      {"tt || ff && tt", "(tt || (ff && tt))"},
      {"(1) = 1", "(1 = 1)"},
      {"(1 = 1)", "(1 = 1)"},
      {"((1) + 2 = 3)", "((1 + 2) = 3)"},
      {"((1)) = 1 && !! !! ff", "((1 = 1) && !!!!ff)"},
      {"1 != 2", "!!(1 = 2)"},
      {"1 < 2", "(2 > 1)"},
      {"1 > 2", "(1 > 2)"},
      {"1 >= 2", "((1 > 2) || (1 = 2))"},
      {"1 <= 2", "((2 > 1) || (2 = 1))"},
      {"!! 1 + 2 = $n && tt", "(!!((1 + 2) = $n) && tt)"},
  };
  for (const auto& [text, expected] : conds) EXPECT_EQ(condition_of(text), expected) << "condition: " << text;
}

TEST(FormulaGrammar, Programs) {
  const formula_environment env = parse("#a := p; #b($n, #x) := \\ $n > 0 -> #x \\ tt -> q; #a := r;");
  // A repeated name is neither merged nor rejected: both definitions of #a stay, in the order
  // written. A body without a condition is stored as a single option under tt.
  ASSERT_EQ(env.size(), 3u);
  EXPECT_EQ(to_string(env), "#a := \\ tt -> Prop(p);\n"
                            "#b($n, #x) := \\ ($n > 0) -> Ref(#x, []) \\ tt -> Prop(q);\n"
                            "#a := \\ tt -> Prop(r);\n");
  // The sign in front of a parameter decides its kind, "$" for a number and "#" for a formula.
  EXPECT_TRUE(std::holds_alternative<ArithmParam>(env[1].parameters[0]));
  EXPECT_TRUE(std::holds_alternative<FormulaParam>(env[1].parameters[1]));
  // An option whose condition is ff is still kept; the parser does not evaluate conditions.
  EXPECT_EQ(parse("#a := \\ ff -> p;").front().options.size(), 1u);
}

TEST(FormulaGrammar, SyntaxErrors) {
  // Some of these differ from valid text in one detail. "< >" with a blank is two tokens and not
  // the modality "<>", "mu x" binds a lower-case name where a variable is needed, and "#f()" has
  // the empty brackets that read as a single token. Empty text fails too, since a program needs at
  // least one definition.
  const std::vector<std::string> texts = {
      "",
      "// only a comment",
      "#f() := p;",
      "#a := p",
      "#a := p;;",
      "#a := < >p;",
      "#a := p -> q;",
      "#a := \\ 1 -> p;",
      "#a := \\ tt && 1 -> p;",
      "#a := \\ 1 = 2 = 3 -> p;",
      "#a := \\ (p) -> q;",
      "#a := \\ (1 = 1) + 2 = 3 -> q;",
      "#a := \\ tt -> p \\;",
      "#a := \\ tt -> p q -> r;",
      "#a := p_1 q;",
      "#a := (p) (q);",
      "#a := tt tt;",
      "#a := 1;",
      "#a := p_q;",
      "#a := p_(p);",
      "#a := mu x . p;",
      "#a := mu X p;",
      "#a := #f((1) & p);",
      "#a := #f(1 = 1);",
      "#a := #f();",
      "#a := <p) q;",
      "#a := [p> q;",
      "#a := p . ;",
      "#a($n, ) := p;",
      "#a($n := p;",
      "#a(p) := p;",
      "#a := p; q",
      "p := q;",
  };
  for (const auto& text : texts) EXPECT_EQ(outcome([&] { parse(text); }), kSyntax) << "text: " << text;
}

// A syntax error is found at the first token that cannot continue a program,
// before the lexer reads further; a bad character met earlier is the lexer's.
TEST(FormulaGrammar, FailureKindsAndOrder) {
  // Where the expected result is a syntax error, the character "{" that the lexer rejects comes
  // after the offending token and must not have been read. In "#a := (p) q {" the text is still a
  // valid beginning, as q may be an infix name, so the parser asks for another token and the lexer
  // fails.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#a := ) {", kSyntax},
      {"#a := p; ; {", kSyntax},
      {"#f() {", kSyntax},
      {"#a := \\ 1 -> {", kSyntax},
      {"#a := p {", "ParserFailure: lexing: empty token"},
      {"#a := (p) q {", "ParserFailure: lexing: empty token"},
      {"#a := p_99999999999999999999;", "ParserFailure: int_of_string"},
      {"#a := p; #b := \x80;", "ParserFailure: lexing: empty token"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome([&] { parse(text); }), expected) << "text: " << text;

  // The grammar entry itself passes the lexer's failure on as an ordinary failure.
  EXPECT_EQ(outcome([] {
              Qorformulalexer::lexbuf buf("#a := p & {;");
              program(Qorformulalexer::lexer, buf);
            }),
            "LexerFailure: lexing: empty token");
  try {
    Qorformulalexer::lexbuf buf("#a := $;");
    program(Qorformulalexer::lexer, buf);
    FAIL();
  } catch (const Qorexceptions::Failure& e) {
    EXPECT_STREQ(e.what(), "lexing: empty token");
  }

  // The reporting function just prints and returns. It does not throw, hence the "ok" at the end.
  EXPECT_EQ(outcome([] { parse_error("any message"); }), "Parse error\nany message\nok");
}

TEST(FormulaGrammar, ParseExpression) {
  EXPECT_EQ(outcome([] { parse_expression("p;"); }), kSyntax);
  EXPECT_EQ(outcome([] { parse_expression("p; #x := q"); }), "Failure: String 'p; #x := q' is not an expression!");
  EXPECT_EQ(outcome([] { parse_expression("\\ ff -> p"); }), "Failure: String '\\ ff -> p' is not an expression!");
  EXPECT_EQ(outcome([] { parse_expression("\\ tt -> p \\ tt -> q"); }),
            "Failure: String '\\ tt -> p \\ tt -> q' is not an expression!");
  EXPECT_EQ(outcome([] { parse_expression("q; #dummydef := p"); }),
            "Failure: String 'q; #dummydef := p' is not an expression!");
  EXPECT_EQ(outcome([] { parse_expression("p & {"); }), "ParserFailure: lexing: empty token");
  EXPECT_EQ(outcome([] { parse_expression(""); }), kSyntax);
}

// Deep nesting costs memory, not call depth: parse, compare, print and release.
TEST(FormulaGrammar, DeepNesting) {
  const int n = 100000;
  auto rep = [](const std::string& s, int k) {
    std::string out;
    // Reserves the exact final size, so the long texts are built without repeated copying.
    out.reserve(s.size() * static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) out += s;
    return out;
  };
  // Each text nests one kind of construct 100000 levels deep: prefix, postfix and infix operators,
  // binders, modalities, references and index arithmetic. A recursive walk over any of these trees
  // would need that many stack frames.
  const std::vector<std::string> texts = {
      rep("(", n) + "p" + rep(")", n),
      rep("~", n) + "p",
      rep("<>", n) + "p",
      rep("<a>", n) + "p",
      rep("mu X . ", n) + "X",
      rep("p & ", n) + "p",
      rep("p U ", n) + "p",
      rep("(p) U ", n) + "p",
      "p" + rep(" ?", n),
      rep("#f(", n) + "p" + rep(")", n),
      "p_(" + rep("- ", n) + "1)",
      "p_(" + rep("(1 + ", n) + "1" + rep(")", n) + ")",
  };
  for (const auto& text : texts) {
    // Two separate parses are compared, not one tree with itself. Both trees are released at the
    // end of each round, which tests deep destruction as well.
    meta_ptr a = parse_expression(text);
    meta_ptr b = parse_expression(text);
    EXPECT_TRUE(*a == *b) << text.substr(0, 20);
    // Parentheses leave no node, so the first text prints as just Prop(p) and would miss the size
    // check. The test on the first character also leaves out the text made of "(p) U".
    if (text[0] != '(') {
      EXPECT_GT(to_string(*a).size(), static_cast<std::size_t>(n));
    }
  }
  const formula_environment env = parse("#d := \\ " + rep("!! ", n) + "tt -> p;");
  // Each negation prints as two characters and the final tt adds two more, giving 200002.
  EXPECT_EQ(to_string(*env.front().options.front().first).size(), static_cast<std::size_t>(2 * n + 2));
  // The trees differ only in the innermost name, so the comparison has to go down all the levels
  // to find it.
  EXPECT_NE(Qorbasedata::structural_compare(*parse_expression(rep("~", n) + "p"),
                                            *parse_expression(rep("~", n) + "q")),
            0);
}

TEST(FormulaGrammar, StructuralOrder) {
  // Alternatives in declared order, then fields in order.
  EXPECT_LT(Qorbasedata::structural_compare(*parse_expression("tt"), *parse_expression("ff")), 0);
  EXPECT_LT(Qorbasedata::structural_compare(*parse_expression("ff"), *parse_expression("p")), 0);
  // The kind decides before the text: Prop comes ahead of Var, although an upper-case P sorts
  // before a lower-case p as a character.
  EXPECT_LT(Qorbasedata::structural_compare(*parse_expression("p"), *parse_expression("P")), 0);
  EXPECT_LT(Qorbasedata::structural_compare(*parse_expression("p & q"), *parse_expression("p & r")), 0);
  // The left operands settle the order, q after p, even though the right operands would give the
  // opposite result.
  EXPECT_GT(Qorbasedata::structural_compare(*parse_expression("q & p"), *parse_expression("p & r")), 0);
  // When one argument list is the beginning of the other, the shorter comes first.
  EXPECT_LT(Qorbasedata::structural_compare(*parse_expression("#f(p)"), *parse_expression("#f(p, q)")), 0);
  EXPECT_LT(Qorbasedata::structural_compare(*parse_expression("#f(p, 2)"), *parse_expression("#f(p, 3)")), 0);
  // A formula argument sorts before a numeric one, whatever they contain.
  EXPECT_LT(Qorbasedata::structural_compare(*parse_expression("#f(p)"), *parse_expression("#f(1)")), 0);
  // Shared parts (the expansion of "<==>") compare in linear time.
  std::string chain = "p0";
  // Joins 60 names with 59 equivalences. Each expansion mentions both operands twice, so a
  // comparison that ignored sharing would double its work at every level, towards 2 to the power
  // 59 steps.
  for (int i = 1; i < 60; ++i) chain += " <==> p" + std::to_string(i);
  EXPECT_EQ(Qorbasedata::structural_compare(*parse_expression(chain), *parse_expression(chain)), 0);
  EXPECT_NE(Qorbasedata::structural_compare(*parse_expression(chain), *parse_expression(chain + " <==> q")), 0);
}

// Random texts never crash or hang the parser: each parses, or fails as a
// syntax error (reported once) or a lexer failure (reported by nobody).
TEST(FormulaGrammar, FuzzedInputsParseOrFailCleanly) {
  const std::uint64_t seed = 977;
  // Seeds a generator that is shared state, so the texts depend on the order of all the draws that
  // follow. Adding or moving a draw changes every later input.
  Qormaths::RandomUtils::seed(seed);
  auto draw = [](std::size_t bound) { return static_cast<std::size_t>(Qormaths::RandomUtils::draw_below(static_cast<std::int64_t>(bound))); };
  const std::vector<std::string> tokens = {
      "tt", "ff", "==>", "<==", "<==>", "<~~>", "_", ":=", ";", ",", "->", "\\", "?", "&&", "||", "!!",
      "=",  "!=", ">=",  "<=",  "mu",   "nu",   "()", "<>", "[]", "(", ")", "!", "~", "&", "|", "<",
      "^*", ">",  "[",   "]",   ".",    "+",    "-",  "*",  "/",  "%", "#f", "#g", "$n", "p", "q", "X", "U", "1", "0"};
  // Valid programs that together use parameters, conditions, binders, modalities and arithmetic,
  // so that small edits reach deep into the grammar.
  const std::vector<std::string> seeds = {
      "#a := p U q;", "#c($n) := \\ $n > 2 -> p \\ $n > 0 -> #c($n - 1);", "#a := mu X_(1 + $n) . <a>X & [b]p_1;",
      "#f(#x, $m) := #x ==> (q) U #g((1), p ?, -2 % 3);", "#a := \\ (1) = 1 && !! (2 >= 3) -> ! p . q;"};
  // Draws no random numbers itself, so checking a text does not change the ones after it.
  auto check = [&](const std::string& text, const char* mode, int round) {
    std::string printed, how = "ok";
    testing::internal::CaptureStdout();
    try {
      parse(text);
    } catch (const SyntaxError&) {
      how = "syntax";
    } catch (const ParserFailure& e) {
      how = e.what();
    } catch (const std::exception& e) {
      how = std::string("unexpected: ") + e.what();
    }
    printed = testing::internal::GetCapturedStdout();
    // Success and lexer failures must print nothing, and a syntax error must print its two lines
    // exactly once.
    const bool fine = (how == "ok" && printed.empty()) || (how == "syntax" && printed == "Parse error\nsyntax error\n") ||
                      ((how == "lexing: empty token" || how == "int_of_string") && printed.empty());
    // A failed assertion leaves just this lambda, so the remaining rounds still run. The message
    // carries the full input, which is enough to repeat the case.
    ASSERT_TRUE(fine) << "seed " << seed << " " << mode << " round " << round << " outcome " << how << " input: " << text;
  };
  const std::string alphabet = "#:=;pqX_$1()<>[]!~&|.?*^-+/%\\,tfmu \n";
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const std::size_t len = draw(40);
    for (std::size_t i = 0; i < len; ++i) {
      const std::size_t r = draw(4);
      // About one character in four is an arbitrary byte, zero and non-ASCII values included. The
      // rest come from characters the grammar uses, so that some texts get past the lexer.
      bytes += r == 0 ? static_cast<char>(draw(256)) : alphabet[draw(alphabet.size())];
    }
    check(bytes, "bytes", round);

    // Half of the sequences start with the head of a definition, as otherwise most would fail at
    // the first token.
    std::string seq = draw(2) ? "#a := " : "";
    const std::size_t count = draw(30);
    for (std::size_t i = 0; i < count; ++i) seq += tokens[draw(tokens.size())] + " ";
    check(seq, "tokens", round);

    // A valid program with a few tokens inserted, deleted or replaced.
    std::string m = seeds[draw(seeds.size())];
    for (int edits = 1 + static_cast<int>(draw(3)); edits > 0; --edits) {
      // The position may equal the length, which appends. The added one also keeps the bound
      // positive when earlier edits have emptied the text.
      const std::size_t at = draw(m.size() + 1);
      const std::string& t = tokens[draw(tokens.size())];
      // Edits work on characters and not on tokens, so they can also cut a name or an operator in
      // two. Erasing near the end simply stops there.
      switch (draw(3)) {
      case 0: m.insert(at, " " + t + " "); break;
      case 1: m.erase(at, 1 + draw(3)); break;
      default: m.replace(at, std::min<std::size_t>(2, m.size() - at), t); break;
      }
    }
    check(m, "mutated", round);
  }
}

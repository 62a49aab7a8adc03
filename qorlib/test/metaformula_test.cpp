/*
 * Checks how formulas with parameterised definitions are evaluated, using the textual syntax for
 * both input and expectation. An environment and a formula are parsed, evaluated and printed with
 * to_string, so a change in parser or printer shows here as well as one in the evaluator. Failures
 * become text too, which lets one table hold results and errors side by side. Further tests call
 * the arithmetic, condition, substitution and lookup functions directly. The last ones pin down
 * recursion: endless self-reference must be reported, while long finite chains and heavily shared
 * operands must finish.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"

using namespace Qormetaformula;
using Qorformulaparse::parse;
using Qorformulaparse::parse_expression;

namespace {

// The closed form of a formula against an environment (empty text: none),
// or the text of the failure that ended the evaluation.
std::string eval(const std::string& env_text, const std::string& formula) {
  // Parsing the environment stays outside the try block, so a malformed environment ends the test
  // instead of passing for an evaluation result.
  const formula_environment env = env_text.empty() ? formula_environment{} : parse(env_text);
  try {
    return to_string(*eval_formula(parse_expression(formula), env));
  } catch (const Qorexceptions::Failure& e) {
    // The prefix records which exception type arrived, so a table entry checks the type as well as
    // the message.
    return std::string("failure: ") + e.what();
  } catch (const Qorexceptions::DivisionByZero& e) {
    return std::string("division: ") + e.what();
  }
}

// There is no direct entry for arithmetic here, so the expression is wrapped as the index of a
// proposition and taken out of the parsed node. The parentheses keep the whole text inside the
// index. Text that does not parse to an indexed Prop makes std::get throw.
arithm_ptr A(const std::string& expr) {
  const meta_ptr f = parse_expression("p_(" + expr + ")");
  return std::get<IndexedIdent>(std::get<Prop>(*f).id).index;
}

// A condition is obtained in the same way: it becomes the guard of the first option of a throwaway
// definition.
condition_ptr C(const std::string& cond) { return parse("#d := \\ " + cond + " -> p;").front().options.front().first; }

std::string rep(const std::string& s, int k) {
  std::string out;
  for (int i = 0; i < k; ++i) out += s;
  return out;
}

} // namespace

// Covers lookup and choice of options. A later definition with the same name and parameter kinds
// wins, and a body sees only its own and earlier definitions, which is why #b is undefined inside
// #a when it comes second. The count and kind of arguments take part in the match: with both
// #f($n) and #f(#x) present, #f(3) picks the first and #f(q) the second.
TEST(MetaFormulaEval, Definitions) {
  struct Case {
    std::string env, formula, expected;
  };
  // Guards are tried from left to right and the first true one decides: for #c, 3 gives p through
  // $n > 2, 1 falls to $n > 0 and gives q, and 0 matches neither, which is a failure. In the last
  // entry #s(2) unfolds to q_2 & #s(1), then q_1 & #s(0), and #s(0) ends at tt.
  const std::vector<Case> cases = {
      {"#a := p; #a := q;", "#a", "Prop(q)"},
      {"#a := #b; #b := p;", "#a", "failure: Identifier '#b' is undefined."},
      {"#a := p; #a($n) := \\ $n = 0 -> #a \\ tt -> q;", "#a(0)", "Prop(p)"},
      {"#a := p; #a($n) := \\ $n = 0 -> #a \\ tt -> q;", "#a(5)", "Prop(q)"},
      {"#f(#x) := #x & r;", "#f(1)", "failure: Identifier '#f' is undefined."},
      {"#f(#x) := #x & r;", "#f(p, q)", "failure: Identifier '#f' is undefined."},
      {"#f($n) := p; #f(#x) := #x;", "#f(3) & #f(q)", "And(Prop(p), Prop(q))"},
      {"#c($n) := \\ $n > 2 -> p \\ $n > 0 -> q;", "#c(3)", "Prop(p)"},
      {"#c($n) := \\ $n > 2 -> p \\ $n > 0 -> q;", "#c(1)", "Prop(q)"},
      {"#c($n) := \\ $n > 2 -> p \\ $n > 0 -> q;", "#c(0)", "failure: No condition applies."},
      {"#f($n) := p_($n+1) & p_(0-1);", "#f(2)", "And(Prop(p_3), Prop(p_-1))"},
      {"#f($n) := p_$m;", "#f(2)", "failure: Unbound arithmetic variable: $m"},
      {"#f($n) := \\ $m > 0 -> p;", "#f(2)", "failure: Unbound arithmetic variable: $m"},
      {"#f($n) := p;", "#f($n)", "failure: Unbound arithmetic variable: $n"},
      {"#f(#x) := #x; #g := q;", "#f(#g)", "Prop(q)"},
      // a parameter used with arguments is looked up as a definition
      {"#x($n) := r_$n; #f(#x) := #x(2) & #x;", "#f(p)", "And(Prop(r_2), Prop(p))"},
      // indices everywhere, the body before the binder's variable
      {"#f($n) := mu X_$n . <a_($n * 2)>X_$n & Y_($n - 1) ? ;", "#f(4)",
       "Binder(mu, X_4, And(Modal(<>, Prop(a_8), Var(X_4)), Unary(?, Var(Y_3))))"},
      {"", "p . #x", "failure: Identifier '#x' is undefined."},
      {"#s($n) := \\ $n > 0 -> q_$n & #s($n - 1) \\ tt -> tt;", "#s(2)", "And(Prop(q_2), And(Prop(q_1), TT))"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.env, c.formula), c.expected) << c.env << " |- " << c.formula;
}

// Each input holds two possible errors, and the one reported shows which part was evaluated first.
// These expectations fix the order as observable behaviour, so swapping two evaluation steps
// breaks them even if successful results stay the same.
TEST(MetaFormulaEval, RightOperandFirstAndShortCircuits) {
  EXPECT_EQ(eval("", "p_$a & q_$b"), "failure: Unbound arithmetic variable: $b");
  EXPECT_EQ(eval("", "<a_$a> q_$b"), "failure: Unbound arithmetic variable: $b");
  EXPECT_EQ(eval("", "mu X_$a . q_$b"), "failure: Unbound arithmetic variable: $b");
  // Arguments go from left to right, unlike operands, and before the lookup: #f is undefined here
  // as well, yet $a is what gets reported.
  EXPECT_EQ(eval("", "#f(p_$a, q_$b)"), "failure: Unbound arithmetic variable: $a");
  // The zero divisor is not reported until both operands have values, so the unbound $a comes
  // first.
  EXPECT_EQ(eval("", "p_($a / 0)"), "failure: Unbound arithmetic variable: $a");
  EXPECT_EQ(eval("", "p_($a + $b)"), "failure: Unbound arithmetic variable: $b");
  EXPECT_EQ(eval("#d := \\ $a = $b -> p;", "#d"), "failure: Unbound arithmetic variable: $b");
  EXPECT_EQ(eval("#d := \\ $a > $b -> p;", "#d"), "failure: Unbound arithmetic variable: $b");
  // $x and $y are unbound, so evaluating them would fail. ff settles the &&, tt settles the ||,
  // and the third guard is not reached once the second holds.
  EXPECT_EQ(eval("#d := \\ ff && $x = 1 -> p \\ tt || $x = 1 -> q \\ $y = 1 -> r;", "#d"), "Prop(q)");
}

TEST(MetaFormulaEval, Arithmetic) {
  // The inner parentheses matter because subtraction groups to the right: 0 - max - 1 would mean 0
  // - (max - 1). The outer ones let the tests put an operator before or after the text. The value
  // is built by subtraction since its magnitude, 9223372036854775808, does not fit a signed 64-bit
  // integer.
  const std::string min = "((0 - 9223372036854775807) - 1)";
  // Division and remainder truncate toward zero, as -7 / 2 = -3 and -7 % 2 = -1 show. Grouping
  // differs from C++: 1 - 2 - 3 is 1 - (2 - 3) = 2, 1 - 2 + 3 is 1 - (2 + 3) = -4, a leading minus
  // covers the sum after it, so - 1 - 2 is -(1 - 2) = 1, and 8 / 4 / 2 is 8 / (4 / 2) = 4.
  // Overflow wraps around, and the smallest value divided by -1 gives itself, a case plain C++
  // division leaves undefined.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"7 / -2", -3},
      {"-7 / 2", -3},
      {"-7 % 2", -1},
      {"7 % -2", 1},
      {"1 - 2 - 3", 2},
      {"1 - 2 + 3", -4},
      {"1 + 2 - 3", 0},
      {"- 1 - 2", 1},
      {"1 * - 2 + 3", -5},
      {"8 / 4 / 2", 4},
      {"7 % 4 * 2", 6},
      {"9223372036854775807 + 1", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807 * 2", -2},
      {min, std::numeric_limits<std::int64_t>::min()},
      {"-" + min, std::numeric_limits<std::int64_t>::min()},
      {min + " / -1", std::numeric_limits<std::int64_t>::min()},
      {min + " % -1", 0},
      {min + " / 2", std::numeric_limits<std::int64_t>::min() / 2},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(eval_arithm_expr(*A(text)), value) << text;
  // The second divisor only becomes zero once it is computed, so a check on literal zeros would
  // not be enough.
  for (const std::string text : {"1 / 0", "1 % (2 - 2)"}) {
    try {
      eval_arithm_expr(*A(text));
      ADD_FAILURE() << text;
    } catch (const Qorexceptions::DivisionByZero& e) {
      EXPECT_STREQ(e.what(), "Division by zero");
    }
  }
  EXPECT_EQ(eval("", "p_" + min), "Prop(p_-9223372036854775808)");
  // A division error leaves eval_formula under its own type and is not turned into a Failure.
  EXPECT_EQ(eval("", "p_(1 / 0)"), "division: Division by zero");
}

TEST(MetaFormulaEval, ConditionsAndOptions) {
  EXPECT_TRUE(eval_condition(*C("1 != 2 && 3 >= 3 && 2 <= 3 && 1 < 2 && !! 2 < 1")));
  EXPECT_FALSE(eval_condition(*C("3 <= 2 || 2 >= 3 || ff")));
  // The third guard has an unbound $x, so selection fails if it looks beyond the first true guard.
  const cond_expression options = parse("#d := \\ 1 > 2 -> p \\ 2 > 1 -> q \\ $x = 0 -> r;").front().options;
  EXPECT_EQ(to_string(*select_cond_expression(options)), "Prop(q)");
  try {
    // Keeping just the first option, whose guard 1 > 2 is false, leaves nothing to select.
    select_cond_expression(cond_expression(options.begin(), options.begin() + 1));
    FAIL();
  } catch (const Qorexceptions::Failure& e) {
    EXPECT_STREQ(e.what(), "No condition applies.");
  }
}

TEST(MetaFormulaEval, Substitution) {
  // The list is irregular on purpose. $n occurs twice to show which pair counts, $n maps to $m
  // while $m has its own pair to expose repeated substitution, and #n and $f are paired with
  // arguments of the wrong kind.
  const substitution s = {{ArithmParam{"$n"}, ArithmArg{A("$m")}},
                          {ArithmParam{"$m"}, ArithmArg{A("5")}},
                          {FormulaParam{"#x"}, FormulaArg{parse_expression("q & #y")}},
                          {FormulaParam{"#n"}, ArithmArg{A("1")}},
                          {ArithmParam{"$f"}, FormulaArg{parse_expression("p")}},
                          {ArithmParam{"$n"}, ArithmArg{A("7")}}};
  auto subst = [&s](const std::string& f) {
    try {
      return to_string(*apply_formula_subst(parse_expression(f), s));
    } catch (const Qorexceptions::Failure& e) {
      return std::string("failure: ") + e.what();
    }
  };
  // a substituted argument is not substituted again; the first pair counts
  EXPECT_EQ(subst("p_$n"), "Prop(p_$m)");
  EXPECT_EQ(subst("#x | #z"), "Or(And(Prop(q), Ref(#y, [])), Ref(#z, []))");
  // A reference with arguments keeps its name even though #x has a pair; only its arguments are
  // replaced. Indices are rewritten but not computed, so $m + 1 becomes 5 + 1 and not 6.
  EXPECT_EQ(subst("#x(#x, $n) . mu X_($m + 1) . X"), "Binary(., Ref(#x, [And(Prop(q), Ref(#y, [])), $m]), Binder(mu, X_(5 + 1), Var(X)))");
  // A pair of the wrong kind is an error only when its parameter is used; the calls above pass
  // with the same list.
  EXPECT_EQ(subst("#n"), "failure: Corrupt substitution list");
  EXPECT_EQ(subst("p_$f"), "failure: Corrupt substitution list");
  // $n becomes $m and the original $m becomes 5 in one pass, while $k has no pair and stays.
  EXPECT_EQ(to_string(*apply_condition_subst(C("$n > $m && !! $k = 1"), s)), "(($m > 5) && !!($k = 1))");
  EXPECT_EQ(to_string(apply_arithm_identifier_subst(IndexedIdent{"r", A("$n * 2")}, s)), "r_($m * 2)");
  const cond_expression opts = apply_cond_expression_subst(parse("#d := \\ $m = 5 -> #x;").front().options, s);
  EXPECT_EQ(to_string(*opts.front().first), "(5 = 5)");
  EXPECT_EQ(to_string(*opts.front().second), "And(Prop(q), Ref(#y, []))");
  // parts untouched by the substitution stay shared
  const meta_ptr f = parse_expression("(p & q) | #x");
  // This compares pointers, not contents: p & q holds no parameter, so the result must refer to
  // the very same node.
  EXPECT_EQ(std::get<Or>(*apply_formula_subst(f, s)).a, std::get<Or>(*f).a);
}

TEST(MetaFormulaEval, ResolveAndNames) {
  const formula_environment env = parse("#a := p; #b($n) := q; #a($n) := r; #a($k) := s; #c := t;");
  // Two definitions of #a take one number, and the later one, fourth in the list, is chosen. The
  // returned environment is the list up to and including that definition, hence size 4, and its
  // body is to be evaluated against just that part.
  const resolution r = resolve_formula("#a", {ArithmArg{A("1")}}, env);
  EXPECT_EQ(r.environment.size(), 4u);
  EXPECT_EQ(to_string(*r.options.front().second), "Prop(s)");
  ASSERT_EQ(r.subst.size(), 1u);
  EXPECT_EQ(std::get<ArithmParam>(r.subst.front().first).name, "$k");
  // Without arguments the first definition matches, so only one entry remains visible.
  EXPECT_EQ(resolve_formula("#a", {}, env).environment.size(), 1u);
  try {
    // The name #c exists, but it takes no parameters, and a mismatch is reported just like an
    // unknown name.
    resolve_formula("#c", {ArithmArg{A("1")}}, env);
    FAIL();
  } catch (const Qorexceptions::Failure& e) {
    EXPECT_STREQ(e.what(), "Identifier '#c' is undefined.");
  }

  EXPECT_EQ(identifier_to_str(eval_identifier(IndexedIdent{"p", A("2 - 3")})), "p_-1");
  EXPECT_EQ(as_identifier_to_str(*parse_expression("X")), "X");
  // A plain name is required: an index is refused even when it is a constant, and so are constants
  // and connectives.
  const std::vector<std::pair<std::string, std::string>> failing = {
      {"p_1", "identifier is still indexed"},
      {"tt", "expression is a formula not an identifier"},
      {"!p", "expression is a formula not an identifier"}};
  for (const auto& [text, msg] : failing) {
    try {
      as_identifier_to_str(*parse_expression(text));
      ADD_FAILURE() << text;
    } catch (const Qorexceptions::Failure& e) {
      EXPECT_EQ(e.what(), msg) << text;
    }
  }
}

TEST(MetaFormulaEval, SelfReferenceWithoutEndFails) {
  const std::string endless = "failure: Definition '#a' refers to itself without end.";
  // The cycles differ in shape: direct, behind a finished operand, alternating between two
  // arguments, and entered only after some steps. #a(3) runs down to 0, jumps to 7 and comes back
  // to 0, so the repeat shows up late. In the last entry the argument is new at each step, so
  // looking for a repeated call cannot detect it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#a := p & #a;", "#a"},
      {"#a := #a;", "#a"},
      {"#b := q; #a := #b | #a;", "#a"},
      {"#a($n) := \\ $n = 0 -> #a(1) \\ tt -> #a(0);", "#a(0)"},
      {"#a($n) := \\ $n = 0 -> <>#a(1) \\ tt -> []#a(0);", "#a(5)"},
      {"#a($n) := \\ $n > 0 -> #a($n - 1) \\ tt -> #a(7);", "#a(3)"},
      {"#a(#x) := #a(#x);", "#a(p & q)"},
      {"#a($n) := #a($n + 1);", "#a(0)"}, // grows without end: the bound
  };
  for (const auto& [env, f] : cases) EXPECT_EQ(eval(env, f), endless) << env;
}

TEST(MetaFormulaEval, DeepLegitimateRecursion) {
  // A chain of a million uses runs as a loop.
  EXPECT_EQ(eval("#g($n) := \\ $n > 0 -> #g($n - 1) \\ tt -> p;", "#g(1000000)"), "Prop(p)");
  // A nesting of 10^5 uses below a connective.
  const int n = 100000;
  const meta_ptr r = eval_formula(parse_expression("#f(100000)"),
                                  parse("#f($n) := \\ $n > 0 -> <>#f($n - 1) \\ tt -> p;"));
  // Compares the structures directly, which also puts the equality operator to work at this depth.
  EXPECT_TRUE(*r == *parse_expression(rep("<>", n) + "p"));
  // Deep formulas evaluate and substitute without recursion.
  const meta_ptr deep = parse_expression(rep("p_$n & ", n) + "#x");
  const substitution s = {{ArithmParam{"$n"}, ArithmArg{A("3")}}, {FormulaParam{"#x"}, FormulaArg{parse_expression("q")}}};
  // The empty environment suffices because the substitution has replaced both $n and #x, leaving
  // nothing to look up.
  const meta_ptr closed = eval_formula(apply_formula_subst(deep, s), {});
  EXPECT_TRUE(*closed == *eval_formula(parse_expression(rep("p_3 & ", n) + "q"), {}));
  // The left operand is a single proposition, so the chain nests to the right and really is about
  // 100000 levels deep.
  EXPECT_EQ(to_string(*std::get<And>(*closed).a), "Prop(p_3)");
}

TEST(MetaFormulaEval, SharedPartsAreWorkedOnce) {
  // "<==>" shares its operands: a chain of 60 is a tree of 2^60 paths.
  std::string chain = "#p(0)";
  for (int i = 1; i < 60; ++i) chain += " <==> #p(" + std::to_string(i) + ")";
  const formula_environment env = parse("#p($n) := p_$n;");
  const meta_ptr a = eval_formula(parse_expression(chain), env);
  // An empty substitution must change nothing and must also keep the sharing, or the evaluation
  // after it would face the full tree.
  const meta_ptr b = eval_formula(apply_formula_subst(parse_expression(chain), {}), env);
  // The comparison has to profit from sharing too, since visiting each path separately would not
  // finish in practice.
  EXPECT_TRUE(*a == *b);
  // Nested formula arguments double at each level.
  const meta_ptr d = eval_formula(parse_expression("#d(50, p)"),
                                  parse("#d($n, #x) := \\ $n > 0 -> #d($n - 1, #x & #x) \\ tt -> #x;"));
  // Looks at the outermost node only: the result has 2^50 leaves when written out, so printing it
  // is not an option.
  EXPECT_TRUE(std::holds_alternative<And>(*d));
}

// The grammar of the formula language and the values a parse builds: arithmetic
// expressions, conditions, identifiers, meta formulas (not yet tied to a logic)
// and environments of definitions.
//
// Values are immutable trees; sub-trees are shared through std::shared_ptr<const
// ...>. Build nodes with make_arithm / make_condition / make_meta. Comparison,
// release, printing and the operations of Qormetaformula never recurse along
// the depth of a value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/formula/parser/qorformulalexer.hpp"

namespace Qorformulaparser {

struct arithm_expr;
struct condition;
struct meta_formula;
using arithm_ptr = std::shared_ptr<const arithm_expr>;
using condition_ptr = std::shared_ptr<const condition>;
using meta_ptr = std::shared_ptr<const meta_formula>;

// ---------------------------------------------------------------------------
// Arithmetic expressions. a - b is ArithmSum(a, ArithmNeg(b)).

struct ArithmConst {
  std::int64_t n;
  auto fields() const { return std::tie(n); }
};
struct ArithmSum {
  arithm_ptr a, b;
  auto fields() const { return std::tie(a, b); }
};
struct ArithmNeg {
  arithm_ptr a;
  auto fields() const { return std::tie(a); }
};
struct ArithmProd {
  arithm_ptr a, b;
  auto fields() const { return std::tie(a, b); }
};
struct ArithmDiv {
  arithm_ptr a, b;
  auto fields() const { return std::tie(a, b); }
};
struct ArithmMod {
  arithm_ptr a, b;
  auto fields() const { return std::tie(a, b); }
};
struct ArithmVar {
  std::string name; // with its leading "$"
  auto fields() const { return std::tie(name); }
};

struct arithm_expr : std::variant<ArithmConst, ArithmSum, ArithmNeg, ArithmProd, ArithmDiv, ArithmMod, ArithmVar> {
  using variant::variant;
  arithm_expr(const arithm_expr&) = default;
  arithm_expr(arithm_expr&&) = default;
  arithm_expr& operator=(const arithm_expr&) = default;
  arithm_expr& operator=(arithm_expr&&) = default;
  ~arithm_expr(); // releases long chains iteratively
};

// ---------------------------------------------------------------------------
// Conditions. "!=", "<", ">=" and "<=" are built from these.

struct CondTrue {};
struct CondFalse {};
struct CondNot {
  condition_ptr c;
  auto fields() const { return std::tie(c); }
};
struct CondAnd {
  condition_ptr c1, c2;
  auto fields() const { return std::tie(c1, c2); }
};
struct CondOr {
  condition_ptr c1, c2;
  auto fields() const { return std::tie(c1, c2); }
};
struct CondEq {
  arithm_ptr a, b;
  auto fields() const { return std::tie(a, b); }
};
struct CondGreater {
  arithm_ptr a, b;
  auto fields() const { return std::tie(a, b); }
};

struct condition : std::variant<CondTrue, CondFalse, CondNot, CondAnd, CondOr, CondEq, CondGreater> {
  using variant::variant;
  condition(const condition&) = default;
  condition(condition&&) = default;
  condition& operator=(const condition&) = default;
  condition& operator=(condition&&) = default;
  ~condition();
};

// ---------------------------------------------------------------------------
// Identifiers: name "_" expression is indexed until evaluated.

struct Ident {
  std::string name;
  auto fields() const { return std::tie(name); }
};
struct IndexedIdent {
  std::string name;
  arithm_ptr index;
  auto fields() const { return std::tie(name, index); }
};
using identifier = std::variant<Ident, IndexedIdent>;

// ---------------------------------------------------------------------------
// Meta formulas.

struct TT {};
struct FF {};
struct Prop {
  identifier id;
  auto fields() const { return std::tie(id); }
};
struct Var {
  identifier id;
  auto fields() const { return std::tie(id); }
};
struct Neg {
  meta_ptr f;
  auto fields() const { return std::tie(f); }
};
struct Or {
  meta_ptr a, b;
  auto fields() const { return std::tie(a, b); }
};
struct And {
  meta_ptr a, b;
  auto fields() const { return std::tie(a, b); }
};
struct Binder {
  std::string kind; // "mu" or "nu"
  identifier variable;
  meta_ptr body;
  auto fields() const { return std::tie(kind, variable, body); }
};
// A one-place operator: "()", "<>", "[]", "?", "*" or a name used as prefix.
struct Unary {
  std::string op;
  meta_ptr f;
  auto fields() const { return std::tie(op, f); }
};
// A two-place operator: "." or a name used as infix.
struct Binary {
  std::string op;
  meta_ptr a, b;
  auto fields() const { return std::tie(op, a, b); }
};
// A modality with an argument between its brackets; kind "<>" or "[]".
struct Modal {
  std::string kind;
  meta_ptr argument;
  meta_ptr body;
  auto fields() const { return std::tie(kind, argument, body); }
};

struct FormulaArg {
  meta_ptr f;
  auto fields() const { return std::tie(f); }
};
struct ArithmArg {
  arithm_ptr e;
  auto fields() const { return std::tie(e); }
};
using formula_argument = std::variant<FormulaArg, ArithmArg>;

// A use of a definition; the name includes its "#".
struct Ref {
  std::string name;
  std::vector<formula_argument> arguments;
  auto fields() const { return std::tie(name, arguments); }
};

struct meta_formula
    : std::variant<TT, FF, Prop, Var, Neg, Or, And, Binder, Unary, Binary, Modal, Ref> {
  using variant::variant;
  meta_formula(const meta_formula&) = default;
  meta_formula(meta_formula&&) = default;
  meta_formula& operator=(const meta_formula&) = default;
  meta_formula& operator=(meta_formula&&) = default;
  ~meta_formula();
};

// ---------------------------------------------------------------------------
// Definitions and environments.

struct FormulaParam {
  std::string name; // with "#"
  auto fields() const { return std::tie(name); }
};
struct ArithmParam {
  std::string name; // with "$"
  auto fields() const { return std::tie(name); }
};
using formula_parameter = std::variant<FormulaParam, ArithmParam>;

// The options of a definition, in text order.
using cond_expression = std::vector<std::pair<condition_ptr, meta_ptr>>;

struct formula_definition {
  std::string name; // with "#"
  std::vector<formula_parameter> parameters;
  cond_expression options;
  auto fields() const { return std::tie(name, parameters, options); }
};

using formula_environment = std::vector<formula_definition>;

// ---------------------------------------------------------------------------
// Building values.

template <class Alt>
arithm_ptr make_arithm(Alt alt) {
  return std::make_shared<arithm_expr>(std::move(alt));
}
template <class Alt>
condition_ptr make_condition(Alt alt) {
  return std::make_shared<condition>(std::move(alt));
}
template <class Alt>
meta_ptr make_meta(Alt alt) {
  return std::make_shared<meta_formula>(std::move(alt));
}

// ---------------------------------------------------------------------------
// Structural equality (the default structural order, see Qorbasedata).

bool operator==(const arithm_expr& a, const arithm_expr& b);
bool operator==(const condition& a, const condition& b);
bool operator==(const meta_formula& a, const meta_formula& b);

// Debug texts in constructor form, e.g. "And(Prop(p), Unary(<>, Var(X)))";
// arithmetic and conditions print fully bracketed ("(1 + $n)", "($n > 0)").
std::string to_string(const arithm_expr& e);
std::string to_string(const condition& c);
std::string to_string(const identifier& id);
std::string to_string(const meta_formula& f);
std::string to_string(const formula_environment& env);

void PrintTo(const arithm_expr& e, std::ostream* os);
void PrintTo(const condition& c, std::ostream* os);
void PrintTo(const meta_formula& f, std::ostream* os);

// ---------------------------------------------------------------------------
// The grammar.

// A syntax error; it carries no text (parse_error has already reported it).
class SyntaxError : public std::exception {
public:
  const char* what() const noexcept override { return "syntax error"; }
};

using lexer_function = std::function<Qorformulalexer::formula_token(Qorformulalexer::lexbuf&)>;

// Parses a whole program: one or more definitions, then the end of the input.
// On the first token that cannot continue a program it calls
// parse_error("syntax error") and throws SyntaxError; a LexerFailure of the
// lexer passes through unchanged.
formula_environment program(const lexer_function& lexer, Qorformulalexer::lexbuf& buffer);

// Writes "Parse error" and message to standard output, each on a line, and flushes.
void parse_error(const std::string& message);

} // namespace Qorformulaparser

namespace Qorbasedata {

// The default structural order on these values, computed without recursion.
template <>
struct Structural<Qorformulaparser::arithm_expr> {
  static int compare(const Qorformulaparser::arithm_expr& a, const Qorformulaparser::arithm_expr& b);
};
template <>
struct Structural<Qorformulaparser::condition> {
  static int compare(const Qorformulaparser::condition& a, const Qorformulaparser::condition& b);
};
template <>
struct Structural<Qorformulaparser::meta_formula> {
  static int compare(const Qorformulaparser::meta_formula& a, const Qorformulaparser::meta_formula& b);
};

} // namespace Qorbasedata

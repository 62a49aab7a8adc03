// Evaluation of meta formulas against an environment of definitions: uses of
// definitions are replaced by their bodies with the arguments put in, the
// first applicable option is chosen, arithmetic is computed and indexed names
// become plain names. The result is closed: no Ref, no ArithmVar, only Ident.
//
// The value types are those of the grammar (Qorformulaparser); they are
// available here under the same names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/formula/parser/qorformulaparser.hpp"

namespace Qormetaformula {

using Qorformulaparser::arithm_expr;
using Qorformulaparser::arithm_ptr;
using Qorformulaparser::ArithmConst;
using Qorformulaparser::ArithmDiv;
using Qorformulaparser::ArithmMod;
using Qorformulaparser::ArithmNeg;
using Qorformulaparser::ArithmProd;
using Qorformulaparser::ArithmSum;
using Qorformulaparser::ArithmVar;

using Qorformulaparser::CondAnd;
using Qorformulaparser::CondEq;
using Qorformulaparser::CondFalse;
using Qorformulaparser::CondGreater;
using Qorformulaparser::condition;
using Qorformulaparser::condition_ptr;
using Qorformulaparser::CondNot;
using Qorformulaparser::CondOr;
using Qorformulaparser::CondTrue;

using Qorformulaparser::identifier;
using Qorformulaparser::Ident;
using Qorformulaparser::IndexedIdent;

using Qorformulaparser::And;
using Qorformulaparser::Binary;
using Qorformulaparser::Binder;
using Qorformulaparser::FF;
using Qorformulaparser::meta_formula;
using Qorformulaparser::meta_ptr;
using Qorformulaparser::Modal;
using Qorformulaparser::Neg;
using Qorformulaparser::Or;
using Qorformulaparser::Prop;
using Qorformulaparser::Ref;
using Qorformulaparser::TT;
using Qorformulaparser::Unary;
using Qorformulaparser::Var;

using Qorformulaparser::ArithmArg;
using Qorformulaparser::ArithmParam;
using Qorformulaparser::cond_expression;
using Qorformulaparser::formula_argument;
using Qorformulaparser::formula_definition;
using Qorformulaparser::formula_environment;
using Qorformulaparser::formula_parameter;
using Qorformulaparser::FormulaArg;
using Qorformulaparser::FormulaParam;

using Qorformulaparser::make_arithm;
using Qorformulaparser::make_condition;
using Qorformulaparser::make_meta;
using Qorformulaparser::to_string;

// One pair per parameter, in parameter order; lookup takes the first pair
// whose parameter is structurally equal.
using substitution = std::vector<std::pair<formula_parameter, formula_argument>>;

// What resolve_formula finds: the definitions the body sees (those up to and
// including the one found), the substitution and the definition's options.
struct resolution {
  formula_environment environment;
  substitution subst;
  cond_expression options;
  auto fields() const { return std::tie(environment, subst, options); }
};

// A definition met again with the same arguments on the current chain or
// nesting of uses makes no progress; so does one that stands more than this
// many times more on the current path (arguments that grow without end).
// Either fails with "Definition '" + name + "' refers to itself without end.".
inline constexpr std::int64_t max_definition_reentries = 1000000;

// The closed form of f. Failures: "Identifier '#n' is undefined.", "No
// condition applies.", "Unbound arithmetic variable: $n", division by zero
// (Qorexceptions::DivisionByZero), and the self-reference failure above.
meta_ptr eval_formula(const meta_ptr& f, const formula_environment& environment);

// The name of an Ident; "identifier is still indexed" for an IndexedIdent.
std::string identifier_to_str(const identifier& id);
// The name of a Prop or Var; otherwise "expression is a formula not an identifier".
std::string as_identifier_to_str(const meta_formula& f);

// Right operand first; wraps on overflow; division truncates toward zero and
// the remainder takes the sign of the dividend.
std::int64_t eval_arithm_expr(const arithm_expr& e);
// And/Or evaluate their left condition first and the right one only when needed.
bool eval_condition(const condition& c);
// The formula of the first option whose condition holds ("No condition applies.").
meta_ptr select_cond_expression(const cond_expression& options);

// Substitution rebuilds its argument (sharing unchanged parts). A parameter
// bound to an argument of the other kind fails with "Corrupt substitution list".
arithm_ptr apply_arithm_subst(const arithm_ptr& e, const substitution& subst);
identifier apply_arithm_identifier_subst(const identifier& id, const substitution& subst);
condition_ptr apply_condition_subst(const condition_ptr& c, const substitution& subst);
meta_ptr apply_formula_subst(const meta_ptr& f, const substitution& subst);
cond_expression apply_cond_expression_subst(const cond_expression& options, const substitution& subst);

// The last definition of the name whose parameters match the arguments in
// number and kind ("Identifier '" + name + "' is undefined." otherwise).
resolution resolve_formula(const std::string& name, const std::vector<formula_argument>& arguments,
                           const formula_environment& environment);

// Ident stays; IndexedIdent(name, e) becomes Ident(name + "_" + value of e).
identifier eval_identifier(const identifier& id);

} // namespace Qormetaformula

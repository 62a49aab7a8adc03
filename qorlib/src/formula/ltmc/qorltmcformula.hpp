// Formulas of the linear-time mu-calculus, whose one modality is the next
// operator: conversion from evaluated meta formulas, binding and guardedness
// tests, renaming, length, printer, positive normal form, the guarded
// transformation, and the decomposed subformula table of the linear-time
// games.
//
// Formulas are immutable values (shared nodes, structural ==); build them
// from their alternatives: ltmc_formula f = Nu{"X", And{Prop{"p"}, Next{Var{"X"}}}}
// (a one-operand alternative nests in itself through the handle:
// Next{ltmc_formula(Next{f})}, since Next{Next{f}} is one copy).
// Every operation handles any depth of nesting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/formula/qorformulatree.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"

namespace Qorltmcformula {

struct ltmc_tag;
using ltmc_formula = Qorformulatree::tree<ltmc_tag>;

struct TT {};
struct FF {};
struct Prop {
  std::string name;
  auto fields() const { return std::tie(name); }
};
struct Var {
  std::string name;
  auto fields() const { return std::tie(name); }
};
struct Neg {
  ltmc_formula f;
  auto fields() const { return std::tie(f); }
};
struct And {
  ltmc_formula a, b;
  auto fields() const { return std::tie(a, b); }
};
struct Or {
  ltmc_formula a, b;
  auto fields() const { return std::tie(a, b); }
};
// f holds at the next position.
struct Next {
  ltmc_formula f;
  auto fields() const { return std::tie(f); }
};
struct Mu {
  std::string name;
  ltmc_formula f;
  auto fields() const { return std::tie(name, f); }
};
struct Nu {
  std::string name;
  ltmc_formula f;
  auto fields() const { return std::tie(name, f); }
};

struct ltmc_tag {
  using variant = std::variant<TT, FF, Prop, Var, Neg, And, Or, Next, Mu, Nu>;
};

// ---------------------------------------------------------------------------
// Binding and guardedness

bool is_closed(const ltmc_formula& f);
// No occurrence has a binder of its name above it without a Next between.
bool is_guarded(const ltmc_formula& f);
// f a binder of x: every occurrence of x below f is separated by a Next from
// every binder of the name x above it within f (an inner binder of the same
// name starts the scope again).
bool is_guarded_wrt(const ltmc_formula& f, const std::string& x);
// No binder re-binds a name bound above it with no Next in between.
bool is_uniquely_bound(const ltmc_formula& f);
// No two binders share a name afterwards: the first binder of a name keeps
// it, later ones get the name followed by the least counter 0, 1, ... that
// is neither a binder name given out before nor free in f. Applied after
// guarded_transform, it makes the result decomposable again.
ltmc_formula make_uniquely_bound(const ltmc_formula& f);

// ---------------------------------------------------------------------------
// Conversion, length, printing

// Of a closed meta formula: tt, ff, propositions, variables, !, &, |, the
// binders, and "()" for Next. Anything else ('<>p', '[]p', '<a>p', 'p U q')
// fails with "Formula is not able to be interpreted as LTMC"; the right
// operand is converted first.
ltmc_formula eval_metaformula(const Qormetaformula::meta_ptr& f);
// Leaves 1, Neg and Next 1 + operand, And/Or 1 + operands, binders 2 + body.
std::int64_t formula_length(const ltmc_formula& f);
std::string format_formula(const ltmc_formula& f);
std::string format_with_brackets(const ltmc_formula& f);
std::vector<ltmc_formula> and_collect(const ltmc_formula& f);
std::vector<ltmc_formula> or_collect(const ltmc_formula& f);

// ---------------------------------------------------------------------------
// Substitution, normal form, guarded transformation

ltmc_formula subst_formula(const ltmc_formula& f, const ltmc_formula& pattern, const ltmc_formula& replacement);
// Fails with "Variable X is under an odd number of negations!" when needed.
ltmc_formula formula_to_positive(const ltmc_formula& f);
ltmc_formula neg_formula_to_positive(const ltmc_formula& f);
bool is_positive(const ltmc_formula& f);
ltmc_formula guarded_flatten(const ltmc_formula& f, const std::string& x, const ltmc_formula& r);
// A guarded equivalent of a positive formula. Its unfoldings may nest a
// binder inside another of the same name: pass it through
// make_uniquely_bound before decomposing.
ltmc_formula guarded_transform(const ltmc_formula& f);

// ---------------------------------------------------------------------------
// Decomposed formulas

namespace Decomposed {
struct Bool {
  bool b;
  auto fields() const { return std::tie(b); }
  bool operator==(const Bool&) const = default;
};
// A binder and every occurrence of its variable v.
struct Var {
  int v;
  auto fields() const { return std::tie(v); }
  bool operator==(const Var&) const = default;
};
struct Branch {
  bool is_or;
  int left;
  int right;
  auto fields() const { return std::tie(is_or, left, right); }
  bool operator==(const Branch&) const = default;
};
struct Next {
  int child;
  auto fields() const { return std::tie(child); }
  bool operator==(const Next&) const = default;
};
struct Prop {
  bool positive;
  int p;
  auto fields() const { return std::tie(positive, p); }
  bool operator==(const Prop&) const = default;
};
} // namespace Decomposed

using decomposed_node =
    std::variant<Decomposed::Bool, Decomposed::Var, Decomposed::Branch, Decomposed::Next, Decomposed::Prop>;

// Node numbers of the positive and negative literal, -1 where it does not occur.
struct decomposed_proposition {
  std::string name;
  int positive;
  int negative;
  auto fields() const { return std::tie(name, positive, negative); }
  bool operator==(const decomposed_proposition&) const = default;
};

struct decomposed_variable {
  std::string name;
  bool is_nu;
  std::int64_t priority;
  bool guarded;
  int body; // node of the binder's body
  auto fields() const { return std::tie(name, is_nu, priority, guarded, body); }
  bool operator==(const decomposed_variable&) const = default;
};

struct decomposed_formula {
  int root = 0;
  std::vector<decomposed_node> nodes;
  std::vector<decomposed_proposition> propositions;
  std::vector<decomposed_variable> variables;
  // Node depths, filled on the first depth query (tables are not changed in place).
  mutable std::shared_ptr<const Qorformulatree::depth_cache> depth_cache_;

  auto fields() const { return std::tie(root, nodes, propositions, variables); }
  friend bool operator==(const decomposed_formula& a, const decomposed_formula& b) {
    return a.root == b.root && a.nodes == b.nodes && a.propositions == b.propositions && a.variables == b.variables;
  }
};

using comparator_builder = std::function<Qorbasedata::comparator<decomposed_node>(const decomposed_formula&)>;

// Of a closed, positive formula in which no two binders share a name. Fails
// with "formula not in normal form", "formula not uniquely bound", or the
// not-found error for a free variable.
decomposed_formula normal_form_formula_to_decomposed_formula(const ltmc_formula& f);
// Nodes reordered by the built comparator; every link follows its node.
decomposed_formula sort_decomposed_formula(const decomposed_formula& d, const comparator_builder& builder);
std::int64_t decomposed_formula_subformula_cardinality(const decomposed_formula& d);
// Leaves 1, a node 1 plus its deepest child; a variable's node is a leaf.
std::int64_t get_formula_depth(const decomposed_formula& d, const decomposed_node& n);
// The returned converter keeps one visited mark per variable across its
// calls: the first node reached of a variable gives its binder, later ones
// the bare variable.
std::function<ltmc_formula(int)> decomposed_formula_to_formula(const decomposed_formula& d);
std::string format_decomposed_formula(const decomposed_formula& d, int i);

// The printed form, for test failure messages.
void PrintTo(const ltmc_formula& f, std::ostream* os);

} // namespace Qorltmcformula

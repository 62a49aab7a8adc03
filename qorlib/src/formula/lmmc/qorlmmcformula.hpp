// Formulas of the labelled modal mu-calculus, whose modalities carry an
// action label: conversion from evaluated meta formulas, binding and
// guardedness tests, renaming, measures, printers, positive normal form, the
// guarded transformation, and the decomposed subformula table with its label
// table that the labelled games are built on.
//
// Formulas are immutable values (shared nodes, structural ==); build them
// from their alternatives: lmmc_formula f = Mu{"X", Or{Prop{"p"}, Diamond{"a", Var{"X"}}}}
// (a one-operand alternative nests in itself through the handle:
// Neg{lmmc_formula(Neg{f})}, since Neg{Neg{f}} is one copy).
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

namespace Qorlmmcformula {

struct lmmc_tag;
using lmmc_formula = Qorformulatree::tree<lmmc_tag>;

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
  lmmc_formula f;
  auto fields() const { return std::tie(f); }
};
struct And {
  lmmc_formula a, b;
  auto fields() const { return std::tie(a, b); }
};
struct Or {
  lmmc_formula a, b;
  auto fields() const { return std::tie(a, b); }
};
// Some successor along an edge with this label satisfies f.
struct Diamond {
  std::string label;
  lmmc_formula f;
  auto fields() const { return std::tie(label, f); }
};
// Every successor along an edge with this label satisfies f.
struct Box {
  std::string label;
  lmmc_formula f;
  auto fields() const { return std::tie(label, f); }
};
struct Mu {
  std::string name;
  lmmc_formula f;
  auto fields() const { return std::tie(name, f); }
};
struct Nu {
  std::string name;
  lmmc_formula f;
  auto fields() const { return std::tie(name, f); }
};

struct lmmc_tag {
  using variant = std::variant<TT, FF, Prop, Var, Neg, And, Or, Diamond, Box, Mu, Nu>;
};

// ---------------------------------------------------------------------------
// Binding and guardedness

bool is_closed(const lmmc_formula& f);
// No occurrence has a binder of its name above it without a modality between.
bool is_guarded(const lmmc_formula& f);
// f a binder of x: every occurrence of x below f reaches f through a modality
// (inner binders of the same name neither end nor restart the scope).
bool is_guarded_wrt(const lmmc_formula& f, const std::string& x);
// No binder re-binds a name bound above it with no modality in between.
bool is_uniquely_bound(const lmmc_formula& f);
// No two binders share a name afterwards: the first binder of a name keeps
// it, later ones get the name followed by the least counter 0, 1, ... that
// is neither a binder name given out before nor free in f.
lmmc_formula make_uniquely_bound(const lmmc_formula& f);

// ---------------------------------------------------------------------------
// Conversion

// Of a closed meta formula: tt, ff, propositions, variables, !, &, |, the
// binders, and modalities with a label argument ('<a>p', '[Go]p'; the label
// must be a plain name: "expression is a formula not an identifier").
// Anything else, the unlabelled '<>p', '[]p' and '()p' too, fails with
// "Formula is not able to be interpreted as LMMC"; the right operand is
// converted first.
lmmc_formula eval_metaformula(const Qormetaformula::meta_ptr& f);

// ---------------------------------------------------------------------------
// Measures and printers

// Leaves 1, Neg 1 + operand, And/Or 1 + operands, modalities and binders 2 + operand.
std::int64_t formula_length(const lmmc_formula& f);
std::int64_t formula_height(const lmmc_formula& f);
// (all, guarded or free, unguarded) variable occurrences.
std::tuple<std::int64_t, std::int64_t, std::int64_t> formula_variable_occs(const lmmc_formula& f);
std::string format_formula(const lmmc_formula& f);
std::string format_with_brackets(const lmmc_formula& f);
std::string format_formula_as_tree(const lmmc_formula& f);
std::vector<lmmc_formula> and_collect(const lmmc_formula& f);
std::vector<lmmc_formula> or_collect(const lmmc_formula& f);

// ---------------------------------------------------------------------------
// Substitution, normal form, guarded transformation

lmmc_formula subst_formula(const lmmc_formula& f, const lmmc_formula& pattern, const lmmc_formula& replacement);
// Fails with "Variable X is under an odd number of negations!" when needed.
lmmc_formula formula_to_positive(const lmmc_formula& f);
lmmc_formula neg_formula_to_positive(const lmmc_formula& f);
bool is_positive(const lmmc_formula& f);
lmmc_formula guarded_flatten(const lmmc_formula& f, const std::string& x, const lmmc_formula& r);
// A guarded equivalent of a positive formula; may bind a name more than once
// (rename afterwards).
lmmc_formula guarded_transform(const lmmc_formula& f);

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
struct Modal {
  bool is_diamond;
  int label; // label number
  int child;
  auto fields() const { return std::tie(is_diamond, label, child); }
  bool operator==(const Modal&) const = default;
};
struct Prop {
  bool positive;
  int p;
  auto fields() const { return std::tie(positive, p); }
  bool operator==(const Prop&) const = default;
};
} // namespace Decomposed

using decomposed_node =
    std::variant<Decomposed::Bool, Decomposed::Var, Decomposed::Branch, Decomposed::Modal, Decomposed::Prop>;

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
  std::vector<std::string> labels; // by label number
  // Node depths, filled on the first depth query (tables are not changed in place).
  mutable std::shared_ptr<const Qorformulatree::depth_cache> depth_cache_;

  auto fields() const { return std::tie(root, nodes, propositions, variables, labels); }
  friend bool operator==(const decomposed_formula& a, const decomposed_formula& b) {
    return a.root == b.root && a.nodes == b.nodes && a.propositions == b.propositions &&
           a.variables == b.variables && a.labels == b.labels;
  }
};

using comparator_builder = std::function<Qorbasedata::comparator<decomposed_node>(const decomposed_formula&)>;

// Of a closed, positive formula in which no two binders share a name. Fails
// with "formula not in normal form", "formula not uniquely bound", or the
// not-found error for a free variable. Labels are numbered as their modal
// nodes are completed.
decomposed_formula normal_form_formula_to_decomposed_formula(const lmmc_formula& f);
// Leaves 1, a node 1 plus its deepest child; a variable's node is a leaf.
std::int64_t get_formula_depth(const decomposed_formula& d, const decomposed_node& n);
// Nodes reordered by the built comparator; every link follows its node,
// proposition, variable and label numbers stay.
decomposed_formula sort_decomposed_formula(const decomposed_formula& d, const comparator_builder& builder);
std::int64_t decomposed_formula_subformula_cardinality(const decomposed_formula& d);
// The returned converter keeps one visited mark per variable across its
// calls: the first node reached of a variable gives its binder, later ones
// the bare variable.
std::function<lmmc_formula(int)> decomposed_formula_to_formula(const decomposed_formula& d);
std::string format_decomposed_formula(const decomposed_formula& d, int i);

// The printed form, for test failure messages.
void PrintTo(const lmmc_formula& f, std::ostream* os);

} // namespace Qorlmmcformula

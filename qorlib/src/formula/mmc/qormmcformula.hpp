// Formulas of the modal mu-calculus: conversion from evaluated meta formulas,
// measures, printers, substitution, positive normal form, binding and
// guardedness tests and transformations, and the decomposed subformula table
// that the games are built on.
//
// Formulas are immutable values (shared nodes, structural ==); build them
// from their alternatives: mmc_formula f = Mu{"X", Or{Prop{"p"}, Diamond{Var{"X"}}}}
// (a one-operand alternative nests in itself through the handle:
// Diamond{mmc_formula(Diamond{f})}, since Diamond{Diamond{f}} is one copy).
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

namespace Qormmcformula {

struct mmc_tag;
using mmc_formula = Qorformulatree::tree<mmc_tag>;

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
  mmc_formula f;
  auto fields() const { return std::tie(f); }
};
struct And {
  mmc_formula a, b;
  auto fields() const { return std::tie(a, b); }
};
struct Or {
  mmc_formula a, b;
  auto fields() const { return std::tie(a, b); }
};
// Some successor satisfies f.
struct Diamond {
  mmc_formula f;
  auto fields() const { return std::tie(f); }
};
// Every successor satisfies f.
struct Box {
  mmc_formula f;
  auto fields() const { return std::tie(f); }
};
struct Mu {
  std::string name;
  mmc_formula f;
  auto fields() const { return std::tie(name, f); }
};
struct Nu {
  std::string name;
  mmc_formula f;
  auto fields() const { return std::tie(name, f); }
};

struct mmc_tag {
  using variant = std::variant<TT, FF, Prop, Var, Neg, And, Or, Diamond, Box, Mu, Nu>;
};

// ---------------------------------------------------------------------------
// Conversion

// Of a closed meta formula: tt, ff, propositions, variables, !, &, |, the
// unlabelled "<>" and "[]", and the binders. Anything else fails with
// "Formula is not able to be interpreted as MMC"; the right operand is
// converted first, so of two failing operands the right one is reported.
mmc_formula eval_metaformula(const Qormetaformula::meta_ptr& f);

// ---------------------------------------------------------------------------
// Measures and printers

// Leaves 1, Neg and modalities 1 + operand, And/Or 1 + operands, binders 2 + body.
std::int64_t formula_length(const mmc_formula& f);
std::int64_t formula_height(const mmc_formula& f);
// (all, guarded or free, unguarded) variable occurrences; an occurrence is
// unguarded when a binder of its name lies above it with no modality between.
std::tuple<std::int64_t, std::int64_t, std::int64_t> formula_variable_occs(const mmc_formula& f);

std::string format_formula(const mmc_formula& f);
// f's text, in brackets when f is an And or an Or.
std::string format_with_brackets(const mmc_formula& f);
// One line per node, two blanks of indentation per level, no final line feed.
std::string format_formula_as_tree(const mmc_formula& f);
// The leaves of the maximal nest of And (Or) at the top of f, left to right.
std::vector<mmc_formula> and_collect(const mmc_formula& f);
std::vector<mmc_formula> or_collect(const mmc_formula& f);

// ---------------------------------------------------------------------------
// Substitution and positive normal form

// f with every subformula equal to g replaced by h, top-down; renames nothing.
mmc_formula subst_formula(const mmc_formula& f, const mmc_formula& g, const mmc_formula& h);
// Negations only in front of propositions. Fails with "Variable X is under an
// odd number of negations!" when that is impossible.
mmc_formula formula_to_positive(const mmc_formula& f);
// The positive form of the negation of f.
mmc_formula neg_formula_to_positive(const mmc_formula& f);
bool is_positive(const mmc_formula& f);

// ---------------------------------------------------------------------------
// Binding and guardedness

bool is_closed(const mmc_formula& f);
// No occurrence has a binder of its name above it without a modality between.
bool is_guarded(const mmc_formula& f);
// f a binder of x: every occurrence of x below f reaches f through a modality.
bool is_guarded_wrt(const mmc_formula& f, const std::string& x);
// No binder re-binds a name bound above it with no modality in between.
bool is_uniquely_bound(const mmc_formula& f);
// No two binders share a name afterwards: the first binder of a name keeps
// it, later ones get the name followed by the least counter 0, 1, ... that
// is neither a binder name given out before nor free in f.
mmc_formula make_uniquely_bound(const mmc_formula& f);
// Replaces by r the occurrences of x reached through Neg, And and Or only.
mmc_formula guarded_flatten(const mmc_formula& f, const std::string& x, const mmc_formula& r);
// A guarded equivalent; may bind a name more than once (rename afterwards).
mmc_formula guarded_transform(const mmc_formula& f);
mmc_formula guarded_kupferman_vardi_wolper_transform(const mmc_formula& f);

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
  int child;
  auto fields() const { return std::tie(is_diamond, child); }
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
  // Node depths, filled on the first depth query (tables are not changed in place).
  mutable std::shared_ptr<const Qorformulatree::depth_cache> depth_cache_;

  auto fields() const { return std::tie(root, nodes, propositions, variables); }
  friend bool operator==(const decomposed_formula& a, const decomposed_formula& b) {
    return a.root == b.root && a.nodes == b.nodes && a.propositions == b.propositions && a.variables == b.variables;
  }
};

using comparator_builder = std::function<Qorbasedata::comparator<decomposed_node>(const decomposed_formula&)>;

// Of a positive, uniquely bound, closed formula. Fails with "formula not in
// normal form", "formula not uniquely bound" (two binders of one name), or
// the not-found error for a free variable.
decomposed_formula normal_form_formula_to_decomposed_formula(const mmc_formula& f);
std::int64_t decomposed_formula_subformula_cardinality(const decomposed_formula& d);
// Nodes reordered by the built comparator; every link follows its node.
decomposed_formula sort_decomposed_formula(const decomposed_formula& d, const comparator_builder& builder);
// Leaves 1, a node 1 plus its deepest child; a variable's node is a leaf.
std::int64_t get_formula_depth(const decomposed_formula& d, const decomposed_node& n);
// The returned converter keeps one visited mark per variable across its
// calls: the first node reached of a variable gives its binder, later ones
// the bare variable.
std::function<mmc_formula(int)> decomposed_formula_to_formula(const decomposed_formula& d);
std::string format_decomposed_formula(const decomposed_formula& d, int i);

// The printed form, for test failure messages.
void PrintTo(const mmc_formula& f, std::ostream* os);

} // namespace Qormmcformula

// Formulas of CTL* (CTL formulas are those that pass the fragment test
// `helper`): conversion from evaluated meta formulas, length, printer with
// the F, G and connective abbreviations, positive normal form, the
// decomposed subformula table with links from each node to its one-step
// unfoldings, and the path-quantified blocks of the block tableau.
//
// F f is U(tt, f) and G f is R(ff, f); only the printer shows F and G.
// Formulas are immutable values (shared nodes, structural ==); build them
// from their alternatives: ctlstar_formula f = E{U{TT{}, Prop{"p"}}}
// (a one-operand alternative nests in itself through the handle:
// X{ctlstar_formula(X{f})}, since X{X{f}} is one copy).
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

namespace Qorctlstarformula {

struct ctlstar_tag;
using ctlstar_formula = Qorformulatree::tree<ctlstar_tag>;

struct TT {};
struct FF {};
struct Prop {
  std::string name;
  auto fields() const { return std::tie(name); }
};
struct Neg {
  ctlstar_formula f;
  auto fields() const { return std::tie(f); }
};
struct And {
  ctlstar_formula a, b;
  auto fields() const { return std::tie(a, b); }
};
struct Or {
  ctlstar_formula a, b;
  auto fields() const { return std::tie(a, b); }
};
// Next.
struct X {
  ctlstar_formula f;
  auto fields() const { return std::tie(f); }
};
// Some path.
struct E {
  ctlstar_formula f;
  auto fields() const { return std::tie(f); }
};
// All paths.
struct A {
  ctlstar_formula f;
  auto fields() const { return std::tie(f); }
};
// a release b.
struct R {
  ctlstar_formula a, b;
  auto fields() const { return std::tie(a, b); }
};
// a until b.
struct U {
  ctlstar_formula a, b;
  auto fields() const { return std::tie(a, b); }
};

struct ctlstar_tag {
  using variant = std::variant<TT, FF, Prop, Neg, And, Or, X, E, A, R, U>;
};

// ---------------------------------------------------------------------------
// Conversion, fragment test, length, printing, normal form

// Of an evaluated meta formula: tt, ff, propositions, !, &, |, the prefix
// operators A, E, X, F (as U(tt, f)) and G (as R(ff, f)), and the infix U
// and R (first operand converted first). Anything else fails with "Formula
// cannot be interpreted in CTL*".
ctlstar_formula eval_metaformula(const Qormetaformula::meta_ptr& f);
// Whether f lies in the CTL fragment: every path quantifier stands directly
// on one X, U or R whose operands are again CTL formulas.
bool helper(const ctlstar_formula& f);
// One for every alternative in the tree.
std::int64_t formula_length(const ctlstar_formula& f);
std::string format_formula(const ctlstar_formula& f);
// f's text, in brackets when f is an And, an Or, an R with a first operand
// other than ff, or a U with a first operand other than tt.
std::string format_with_brackets(const ctlstar_formula& f);
std::vector<ctlstar_formula> and_collect(const ctlstar_formula& f);
std::vector<ctlstar_formula> or_collect(const ctlstar_formula& f);
ctlstar_formula formula_to_positive(const ctlstar_formula& f);
ctlstar_formula neg_formula_to_positive(const ctlstar_formula& f);
bool is_positive(const ctlstar_formula& f);

// ---------------------------------------------------------------------------
// Decomposed formulas

namespace Decomposed {
struct Bool {
  bool b;
  auto fields() const { return std::tie(b); }
  bool operator==(const Bool&) const = default;
};
struct Prop {
  bool positive;
  int p;
  auto fields() const { return std::tie(positive, p); }
  bool operator==(const Prop&) const = default;
};
struct Next {
  int child;
  auto fields() const { return std::tie(child); }
  bool operator==(const Next&) const = default;
};
struct Quant {
  bool is_e;
  int child;
  auto fields() const { return std::tie(is_e, child); }
  bool operator==(const Quant&) const = default;
};
struct Branch {
  bool is_or;
  int left;
  int right;
  auto fields() const { return std::tie(is_or, left, right); }
  bool operator==(const Branch&) const = default;
};
struct Temporal {
  bool is_until;
  int left;
  int right;
  auto fields() const { return std::tie(is_until, left, right); }
  bool operator==(const Temporal&) const = default;
};
} // namespace Decomposed

using decomposed_node = std::variant<Decomposed::Bool, Decomposed::Prop, Decomposed::Next, Decomposed::Quant,
                                     Decomposed::Branch, Decomposed::Temporal>;

// Node numbers of the positive and negative literal, -1 where it does not occur.
struct decomposed_proposition {
  std::string name;
  int positive;
  int negative;
  auto fields() const { return std::tie(name, positive, negative); }
  bool operator==(const decomposed_proposition&) const = default;
};

struct decomposed_formula {
  int root = 0;
  std::vector<decomposed_node> nodes;
  std::vector<std::vector<int>> links; // by node number
  std::vector<decomposed_proposition> propositions;
  // Node depths, filled on the first depth query (tables are not changed in place).
  mutable std::shared_ptr<const Qorformulatree::depth_cache> depth_cache_;

  auto fields() const { return std::tie(root, nodes, links, propositions); }
  friend bool operator==(const decomposed_formula& a, const decomposed_formula& b) {
    return a.root == b.root && a.nodes == b.nodes && a.links == b.links && a.propositions == b.propositions;
  }
};

using link_function = std::function<std::vector<ctlstar_formula>(const ctlstar_formula&)>;
using comparator_builder = std::function<Qorbasedata::comparator<decomposed_node>(const decomposed_formula&)>;

// U(a, b) links to [X(U(a, b))], R(a, b) to [X(R(a, b))], others to [].
std::vector<ctlstar_formula> ctlstar_formula_link_map(const ctlstar_formula& f);

// Of a positive formula. Nodes are numbered as they are completed: operands
// first (the second operand before the first), then the node, then the
// targets of its links; equal subformulas share one node. Fails with
// "formula not in normal form".
decomposed_formula normal_form_formula_to_decomposed_formula(const ctlstar_formula& f, const link_function& links);
// Nodes reordered by the built comparator; children, links and literal nodes
// follow their nodes.
decomposed_formula sort_decomposed_formula(const decomposed_formula& d, const comparator_builder& builder);
// Leaves 1, a node 1 plus its deepest child; links are not followed.
std::int64_t get_formula_depth(const decomposed_formula& d, const decomposed_node& n);
std::function<ctlstar_formula(int)> decomposed_formula_to_formula(const decomposed_formula& d);
std::string format_decomposed_formula(const decomposed_formula& d, int i);

// ---------------------------------------------------------------------------
// Blocks

// A path-quantified conjunction: an A-block (universal) or an E-block; now
// holds what must hold at the current state, next what must hold at the
// next one (the operands of Next nodes). Both ascending, without repetitions.
struct block {
  bool universal = false;
  std::vector<int> now;
  std::vector<int> next;
  auto fields() const { return std::tie(universal, now, next); }
  bool operator==(const block&) const = default;
};

// The block with the nodes added: the operand of a Next node to next, any
// other node to now.
block add_to_block(const decomposed_formula& d, const block& b, const std::vector<int>& nodes);
// "A([p, Xq])": the quantifier, then the now entries and the next entries
// (each after an "X") as a list.
std::string format_block(const decomposed_formula& d, const block& b);

// The printed form, for test failure messages.
void PrintTo(const ctlstar_formula& f, std::ostream* os);

} // namespace Qorctlstarformula

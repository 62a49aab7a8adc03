// Formulas and programs of propositional dynamic logic (a test program holds
// a formula, a modality holds a program): conversion from evaluated meta
// formulas, lengths, printers, positive normal form, and the decomposed
// table of all subformulas and subprograms with links from each modality
// over a composite program to its one-step unfoldings.
//
// Formulas and programs are immutable values (shared nodes, structural ==);
// build them from their alternatives:
//   pdl_formula f = Diamond{Star{Atom{"a"}}, Prop{"p"}}
// (a one-operand alternative nests in itself through the handle:
// Star{pdl_program(Star{a})}, since Star{Star{a}} is one copy).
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

namespace Qorpdlformula {

struct pdl_formula_tag;
struct pdl_program_tag;
using pdl_formula = Qorformulatree::tree<pdl_formula_tag>;
using pdl_program = Qorformulatree::tree<pdl_program_tag>;

struct TT {};
struct FF {};
struct Prop {
  std::string name;
  auto fields() const { return std::tie(name); }
};
struct Neg {
  pdl_formula f;
  auto fields() const { return std::tie(f); }
};
struct And {
  pdl_formula a, b;
  auto fields() const { return std::tie(a, b); }
};
struct Or {
  pdl_formula a, b;
  auto fields() const { return std::tie(a, b); }
};
// Some run of the program ends where f holds.
struct Diamond {
  pdl_program program;
  pdl_formula f;
  auto fields() const { return std::tie(program, f); }
};
// Every run of the program ends where f holds.
struct Box {
  pdl_program program;
  pdl_formula f;
  auto fields() const { return std::tie(program, f); }
};

// An atomic program (a).
struct Atom {
  std::string name;
  auto fields() const { return std::tie(name); }
};
// a then b (a.b).
struct Seq {
  pdl_program a, b;
  auto fields() const { return std::tie(a, b); }
};
// a or b (a|b).
struct Choice {
  pdl_program a, b;
  auto fields() const { return std::tie(a, b); }
};
// a repeated zero or more times (a^*).
struct Star {
  pdl_program a;
  auto fields() const { return std::tie(a); }
};
// Continue only where f holds (f?).
struct Test {
  pdl_formula f;
  auto fields() const { return std::tie(f); }
};

struct pdl_formula_tag {
  using variant = std::variant<TT, FF, Prop, Neg, And, Or, Diamond, Box>;
};
struct pdl_program_tag {
  using variant = std::variant<Atom, Seq, Choice, Star, Test>;
};

// ---------------------------------------------------------------------------
// Conversion, lengths, printing, normal form

// Of an evaluated meta formula: tt, ff, propositions, !, &, |, and the
// modalities '<prog>f' and '[prog]f'. Anything else fails with "Formula is
// not able to be interpreted as PDL".
pdl_formula eval_metaformula(const Qormetaformula::meta_ptr& f);
// Of a meta formula standing for a program: a proposition is an atomic
// program, | a choice, "." a sequence, ^* a star and ? a test (of a formula).
// Anything else fails with "Program is not able to be interpreted as PDL".
pdl_program eval_program(const Qormetaformula::meta_ptr& f);
// Modalities count 1 plus their program and formula.
std::int64_t formula_length(const pdl_formula& f);
std::int64_t program_length(const pdl_program& p);
std::string format_formula(const pdl_formula& f);
std::string format_program(const pdl_program& p);
// In brackets when an And or an Or (formulas), a Seq or a Choice (programs).
std::string format_formula_with_brackets(const pdl_formula& f);
std::string format_program_with_brackets(const pdl_program& p);
std::vector<pdl_formula> and_collect(const pdl_formula& f);
std::vector<pdl_formula> or_collect(const pdl_formula& f);
// Negations only in front of propositions, tests included; programs are
// never negated.
pdl_formula formula_to_positive(const pdl_formula& f);
pdl_program program_to_positive(const pdl_program& p);
pdl_formula neg_formula_to_positive(const pdl_formula& f);
bool is_positive(const pdl_formula& f);
bool is_positive_program(const pdl_program& p);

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
struct Branch {
  bool is_or;
  int left;
  int right;
  auto fields() const { return std::tie(is_or, left, right); }
  bool operator==(const Branch&) const = default;
};
struct Modal {
  bool is_diamond;
  int program; // program node
  int child;   // formula node
  auto fields() const { return std::tie(is_diamond, program, child); }
  bool operator==(const Modal&) const = default;
};
struct ProgAtom {
  int atom;
  auto fields() const { return std::tie(atom); }
  bool operator==(const ProgAtom&) const = default;
};
struct ProgTest {
  int formula; // formula node
  auto fields() const { return std::tie(formula); }
  bool operator==(const ProgTest&) const = default;
};
struct ProgSeq {
  int a, b;
  auto fields() const { return std::tie(a, b); }
  bool operator==(const ProgSeq&) const = default;
};
struct ProgChoice {
  int a, b;
  auto fields() const { return std::tie(a, b); }
  bool operator==(const ProgChoice&) const = default;
};
struct ProgStar {
  int a;
  auto fields() const { return std::tie(a); }
  bool operator==(const ProgStar&) const = default;
};
} // namespace Decomposed

using decomposed_node = std::variant<Decomposed::Bool, Decomposed::Prop, Decomposed::Branch, Decomposed::Modal>;
using decomposed_program = std::variant<Decomposed::ProgAtom, Decomposed::ProgTest, Decomposed::ProgSeq,
                                        Decomposed::ProgChoice, Decomposed::ProgStar>;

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
  std::vector<std::vector<int>> links; // by formula node
  std::vector<decomposed_program> programs;
  std::vector<decomposed_proposition> propositions;
  std::vector<std::string> atoms; // atomic program names by atom number
  // Depths of formula and program nodes, filled on the first depth query
  // (tables are not changed in place).
  mutable std::shared_ptr<const Qorformulatree::depth_cache> depth_cache_;

  auto fields() const { return std::tie(root, nodes, links, programs, propositions, atoms); }
  friend bool operator==(const decomposed_formula& a, const decomposed_formula& b) {
    return a.root == b.root && a.nodes == b.nodes && a.links == b.links && a.programs == b.programs &&
           a.propositions == b.propositions && a.atoms == b.atoms;
  }
};

using link_function = std::function<std::vector<pdl_formula>(const pdl_formula&)>;
using comparator_builder = std::function<Qorbasedata::comparator<decomposed_node>(const decomposed_formula&)>;

// One-step unfolding of a modality over a composite program: over a.b the
// modality over a of the modality over b; over a|b the modalities over a and
// over b; over a^* the modality over a of the formula itself; a box over g?
// the positive form of !g. Everything else has none.
std::vector<pdl_formula> pdl_formula_link_map(const pdl_formula& f);

// Of a positive formula. Formula nodes are numbered as they are completed
// (the second operand before the first, a modality's formula before its
// program, the node before the targets of its links); program nodes,
// propositions and atoms likewise in first-met order; equal values share a
// number. Fails with "formula not in normal form".
decomposed_formula normal_form_formula_to_decomposed_formula(const pdl_formula& f, const link_function& links);
// Formula nodes reordered by the built comparator; children, links, tests
// and literal nodes follow them; programs and atoms keep their order.
decomposed_formula sort_decomposed_formula(const decomposed_formula& d, const comparator_builder& builder);
// Leaves 1, a node 1 plus its deepest child, a modality's program counted as
// a child; links are not followed.
std::int64_t get_formula_depth(const decomposed_formula& d, const decomposed_node& n);
std::function<pdl_formula(int)> decomposed_formula_to_formula(const decomposed_formula& d);
std::function<pdl_program(int)> decomposed_program_to_program(const decomposed_formula& d);
std::string format_decomposed_formula(const decomposed_formula& d, int i);
std::string format_decomposed_program(const decomposed_formula& d, int i);

// The printed form, for test failure messages.
void PrintTo(const pdl_formula& f, std::ostream* os);
void PrintTo(const pdl_program& p, std::ostream* os);

} // namespace Qorpdlformula

// Formulas of a coalgebraic modal logic with fixpoints and CTL connectives:
// the formula tree, its constructors, printers, conversions, normal forms,
// checks, hash-consed form and the parser of the other reasoner's syntax.
//
// Formulas are immutable trees shared through shared_ptr. Every operation that
// walks a formula uses an explicit stack, and dropping the last reference to a
// deep tree releases it without recursion, so formulas nested millions of
// levels deep are safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "garvel/src/lib/hashconsing.hpp"

namespace CoAlgFormula {

// ---------------------------------------------------------------------------
// Types

struct rational {
  int nominator = 0;
  int denominator = 1;
  bool operator==(const rational&) const = default;
};

rational rational_of_int(int n, int d);
std::string string_of_rational(const rational& r);

struct formula_node;
using formula = std::shared_ptr<const formula_node>;

// The alternatives, in the fixed order every dispatch follows.
struct TRUE {};
struct FALSE {};
struct AP { std::string name; };  // a name with an apostrophe is a nominal
struct NOT { formula f; };
struct AT { std::string nominal; formula f; };
struct OR { formula left, right; };
struct AND { formula left, right; };
struct EQU { formula left, right; };
struct IMP { formula left, right; };
struct EX { std::string role; formula f; };
struct AX { std::string role; formula f; };
struct ENFORCES { std::vector<int> agents; formula f; };
struct ALLOWS { std::vector<int> agents; formula f; };
struct MIN { int count; std::string role; formula f; };
struct MAX { int count; std::string role; formula f; };
struct GREATER { int count; std::string role; formula f; };
struct MAXFAIL { int count; std::string role; formula f; };
struct PROBMIN { rational p; formula f; };
struct PROBFAILBELOW { rational p; formula f; };
struct CONST { std::string name; };
struct CONSTNEG { std::string name; };
struct O { formula f; };
struct NORM { formula left, right; };
struct NORMNEG { formula left, right; };
struct CHOICE { formula left, right; };
struct FUSION { bool first; formula f; };
struct MU { std::string variable; formula f; };
struct NU { std::string variable; formula f; };
struct VAR { std::string name; };
struct AF { formula f; };
struct EF { formula f; };
struct AG { formula f; };
struct EG { formula f; };
struct AU { formula left, right; };
struct EU { formula left, right; };
struct AR { formula left, right; };
struct ER { formula left, right; };
struct AB { formula left, right; };
struct EB { formula left, right; };

using formula_variant =
    std::variant<TRUE, FALSE, AP, NOT, AT, OR, AND, EQU, IMP, EX, AX, ENFORCES, ALLOWS, MIN, MAX, GREATER, MAXFAIL,
                 PROBMIN, PROBFAILBELOW, CONST, CONSTNEG, O, NORM, NORMNEG, CHOICE, FUSION, MU, NU, VAR, AF, EF, AG,
                 EG, AU, EU, AR, ER, AB, EB>;

struct formula_node : formula_variant {
  using formula_variant::formula_variant;
  formula_node(const formula_node&) = default;
  formula_node(formula_node&&) = default;
  ~formula_node();  // releases uniquely owned operands without recursion
};

// Refuses a missing (null) formula with std::invalid_argument.
void require_formula(const formula_node* f, const char* where);

// A new node of the given alternative: make(AND{a, b}). Refuses missing
// operands, so that every formula is a complete tree.
template <class Alt>
formula make(Alt alt) {
  if constexpr (requires { alt.f; }) require_formula(alt.f.get(), "CoAlgFormula.make");
  if constexpr (requires { alt.left; }) require_formula(alt.left.get(), "CoAlgFormula.make");
  if constexpr (requires { alt.right; }) require_formula(alt.right.get(), "CoAlgFormula.make");
  return std::make_shared<formula_node>(std::move(alt));
}

// The formula operands of a node in field order (left before right); absent
// ones are null. CTL alternatives included.
std::pair<const formula*, const formula*> operands(const formula_node& f);

// A copy of the node with its formula operands replaced (in field order); the
// second operand is ignored for unary nodes.
formula with_operands(const formula_node& f, formula a, formula b = nullptr);

// Structural equality (names, counts and operands), without recursion.
bool equal(const formula& a, const formula& b);

bool is_ctl(const formula_node& f);  // AF .. EB

using sortedFormula = std::pair<int, formula>;

// ---------------------------------------------------------------------------
// Exceptions. what() is the message text.

class CoAlgException : public std::runtime_error {
public:
  explicit CoAlgException(const std::string& message) : std::runtime_error(message) {}
};

// A conversion to another logic refused this node (after its operands were
// converted).
class ConversionException : public std::runtime_error {
public:
  explicit ConversionException(formula f);
  formula refused;
};

// Internal to the aconjunctivity check.
class NotAconjunctive : public std::exception {
public:
  const char* what() const noexcept override { return "CoAlgFormula.NotAconjunctive"; }
};

// ---------------------------------------------------------------------------
// Constructors, destructors and tests

formula const_true();
formula const_false();
formula const_ap(const std::string& name);   // refuses a nominal name
formula const_nom(const std::string& name);  // refuses a name without apostrophe
formula const_not(formula f);
formula const_at(const std::string& nominal, formula f);
formula const_or(formula a, formula b);
formula const_and(formula a, formula b);
formula const_equ(formula a, formula b);
formula const_imp(formula a, formula b);
formula const_ex(const std::string& role, formula f);
formula const_ax(const std::string& role, formula f);
formula const_min(int count, const std::string& role, formula f);  // count >= 0
formula const_max(int count, const std::string& role, formula f);  // count >= 0
formula const_enforces(std::vector<int> agents, formula f);
formula const_allows(std::vector<int> agents, formula f);
formula const_choice(formula a, formula b);
formula const_fusion(bool first, formula f);

std::string dest_ap(const formula& f);
std::string dest_nom(const formula& f);
formula dest_not(const formula& f);
std::pair<std::string, formula> dest_at(const formula& f);
std::pair<formula, formula> dest_or(const formula& f);
std::pair<formula, formula> dest_and(const formula& f);
std::pair<formula, formula> dest_equ(const formula& f);
std::pair<formula, formula> dest_imp(const formula& f);
std::pair<std::string, formula> dest_ex(const formula& f);
std::pair<std::string, formula> dest_ax(const formula& f);
std::tuple<int, std::string, formula> dest_min(const formula& f);
std::tuple<int, std::string, formula> dest_max(const formula& f);
std::pair<formula, formula> dest_choice(const formula& f);
std::pair<bool, formula> dest_fusion(const formula& f);

bool is_true(const formula& f);
bool is_false(const formula& f);
bool is_ap(const formula& f);
bool is_nom(const formula& f);
bool is_not(const formula& f);
bool is_at(const formula& f);
bool is_or(const formula& f);
bool is_and(const formula& f);
bool is_equ(const formula& f);
bool is_imp(const formula& f);
bool is_ex(const formula& f);
bool is_ax(const formula& f);
bool is_min(const formula& f);
bool is_max(const formula& f);
bool is_choice(const formula& f);
bool is_fusion(const formula& f);

bool isNominal(const std::string& name);

// Node count (fixpoint binders weigh 2); refuses CTL connectives. Wraps
// around on trees with more than 2^63 nodes (only reachable through sharing).
std::int64_t sizeFormula(const formula& f);
std::int64_t sizeSortedFormula(const sortedFormula& f);

// Applies g to f and then to every subformula, pre-order, left before right.
void iter(const std::function<void(const formula&)>& g, const formula& f);

// ---------------------------------------------------------------------------
// Printers of the other reasoner's syntax

std::string exportFormula(const formula& f);
void exportFormula_buffer(std::string& buffer, const formula& f);

// Coalition-logic fragment in TATL notation; refuses everything else with
// "export to tatl: Not connectives of CL" (what was appended stays).
std::string exportTatlFormula(const formula& f);
void exportTatlFormula_buffer(std::string& buffer, const formula& f);

std::string exportSortedFormula(const sortedFormula& f);
void exportSortedFormula_buffer(std::string& buffer, const sortedFormula& f);
std::string exportQuery(const std::vector<sortedFormula>& tbox, const sortedFormula& query);
std::string exportQueryParsable(const std::vector<sortedFormula>& tbox, const sortedFormula& query);

// ---------------------------------------------------------------------------
// Conversions, negation normal form and simplification

// Rewrites bottom-up (right operand before left); conv sees every rebuilt node.
formula convert_post(const std::function<formula(const formula&)>& conv, const formula& f);
formula convertToMu(const formula& f);  // uses up one fresh name per call
formula convertToK(const formula& f);
formula convertToGML(const formula& f);
formula nnf(const formula& f);
formula nnfNeg(const formula& f);
formula simplify(const formula& f);  // f in negation normal form

// The next name of the process-wide fresh-name counter: "#gensym%x#".
std::string fresh_name();

// ---------------------------------------------------------------------------
// Checks of fixpoint formulas

struct altfree_result {
  std::string kind;                // "μ", "ν" or "none"
  std::vector<std::string> free;   // free variable names
};

altfree_result verifyMuAltFree(const formula& f);
bool isMuAconjunctive(const formula& f);
std::vector<std::string> verifyMuAconjunctiveInternal(const formula& f, const std::vector<std::string>& active);
void verifyMuMonotone(const std::vector<std::pair<std::string, int>>& bindings, const formula& f);
void verifyMuGuarded(const std::vector<std::string>& unguarded, const formula& f);
void verifyFormula(const formula& f);

// ---------------------------------------------------------------------------
// Hash-consed formulas in negation normal form

struct hcFormula_node;
using hcFormula_t = HashConsing::hashconsed<hcFormula_node, formula>;
using hcFormula = const hcFormula_t*;  // owned by its table

struct HCTRUE {};
struct HCFALSE {};
struct HCAP { std::string name; };
struct HCNOT { std::string name; };
struct HCAT { std::string nominal; hcFormula f; };
struct HCOR { hcFormula left, right; };
struct HCAND { hcFormula left, right; };
struct HCEX { std::string role; hcFormula f; };
struct HCAX { std::string role; hcFormula f; };
struct HCENFORCES { std::vector<int> agents; hcFormula f; };
struct HCALLOWS { std::vector<int> agents; hcFormula f; };
struct HCGREATER { int count; std::string role; hcFormula f; };
struct HCMAXFAIL { int count; std::string role; hcFormula f; };
struct HCPROBMIN { rational p; hcFormula f; };
struct HCPROBFAILBELOW { rational p; hcFormula f; };
struct HCCONST { std::string name; };
struct HCCONSTNEG { std::string name; };
struct HCO { hcFormula f; };
struct HCNORM { hcFormula left, right; };
struct HCNORMNEG { hcFormula left, right; };
struct HCCHOICE { hcFormula left, right; };
struct HCFUSION { bool first; hcFormula f; };
struct HCMU { std::string variable; hcFormula f; };
struct HCNU { std::string variable; hcFormula f; };
struct HCVAR { std::string name; };

using hcFormula_variant =
    std::variant<HCTRUE, HCFALSE, HCAP, HCNOT, HCAT, HCOR, HCAND, HCEX, HCAX, HCENFORCES, HCALLOWS, HCGREATER,
                 HCMAXFAIL, HCPROBMIN, HCPROBFAILBELOW, HCCONST, HCCONSTNEG, HCO, HCNORM, HCNORMNEG, HCCHOICE,
                 HCFUSION, HCMU, HCNU, HCVAR>;

struct hcFormula_node : hcFormula_variant {
  using hcFormula_variant::hcFormula_variant;
};

bool equal_hcFormula_node(const hcFormula_node& a, const hcFormula_node& b);
std::int64_t hash_hcFormula_node(const hcFormula_node& n);
formula toFml_hcFormula_node(const hcFormula_node& n);
hcFormula_node negNde_hcFormula_node(const hcFormula_node& n);

struct hcFormula_ops {
  using node_type = hcFormula_node;
  using fml_type = formula;
  static bool equal(const hcFormula_node& a, const hcFormula_node& b) { return equal_hcFormula_node(a, b); }
  static std::int64_t hash(const hcFormula_node& n) { return hash_hcFormula_node(n); }
  static formula toFml(const hcFormula_node& n) { return toFml_hcFormula_node(n); }
  static hcFormula_node negNde(const hcFormula_node& n) { return negNde_hcFormula_node(n); }
};

using HcFormula = HashConsing::Make<hcFormula_ops>;

hcFormula hc_formula(HcFormula& table, const formula& f);
hcFormula hc_replace(HcFormula& table, const std::string& x, hcFormula f, hcFormula g);
bool hc_freeIn(const std::string& x, hcFormula g);
bool hc_freeIn2(const std::string& x, hcFormula g);

// Hash and equality of hash-consed formulas by tag, for unordered containers.
struct HcFormula_hash {
  std::size_t operator()(hcFormula f) const { return static_cast<std::size_t>(f->tag); }
};
struct HcFormula_equal {
  bool operator()(hcFormula a, hcFormula b) const { return a->tag == b->tag; }
};

// ---------------------------------------------------------------------------
// Parser of the other reasoner's syntax (prints its errors on standard output)

formula importFormula(const std::string& text);
sortedFormula importSortedFormula(const std::string& text);
std::pair<std::vector<sortedFormula>, sortedFormula> importQuery(const std::string& text);

// The library's keywords and its lexer, built once.
const std::vector<std::string>& keywords();

// Sets up the library's process-wide parts (the lexer).
void startup();

} // namespace CoAlgFormula

/*
 * Gives formulas in negation normal form a shared representation in which structurally equal
 * subformulas become one table node. hc_formula walks a formula bottom-up and hands each node to
 * the table once its operands are entries. Hashing and equality look at a node's own data and its
 * direct operands, while the conversion back and the negation read the fml and neg links of those
 * operands. This relies on operands being entered before their parents and coming from the same
 * table. Substitution and variable search then run over finished nodes, using helpers that reduce
 * the many alternatives to at most two operands.
 */
#include "garvel/src/lib/coalgformula.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <type_traits>

#include "garvel/src/lib/coalgformula_detail.hpp"

namespace CoAlgFormula {

using namespace detail;

// ---------------------------------------------------------------------------
// Hash-consed formulas

namespace {

// Sorts the alternatives by shape: a member f means one operand, left and right mean two, and
// anything else is a leaf. A new alternative that uses these member names is picked up by
// equality, hc_operands and hc_replace without further code there.
template <class T>
concept hc_unary = requires(T t) { t.f; };
template <class T>
concept hc_binary = requires(T t) {
  t.left;
  t.right;
};

// Equal strings hash alike within one run, but std::hash promises no fixed value across library
// implementations, so the resulting keys are not fit for storage.
std::uint64_t h(const std::string& s) { return std::hash<std::string>{}(s); }
std::uint64_t h(bool b) { return b ? 1 : 0; }
// Folds the agents in one by one, multiplying after each xor, so the order of the list counts: {1,
// 2} and {2, 1} go through different intermediate values. An empty list yields the start value.
std::uint64_t h(const std::vector<int>& agents) {
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  // Going through 32 bits keeps a negative agent from being sign-extended over the upper half of
  // x.
  for (int a : agents) x = (x ^ static_cast<std::uint32_t>(a)) * 0x100000001b3ULL;
  return x;
}
// Takes the operand's stored key instead of descending into it, so the cost of hashing a node does
// not grow with the depth of the formula. A null operand throws before its key could be read.
std::uint64_t k(hcFormula f) {
  if (!f) throw std::invalid_argument("CoAlgFormula.hashcons: missing operand");
  return static_cast<std::uint64_t>(f->hkey);
}

} // namespace

// Compares one level only. Operands are matched by handle, which amounts to structural equality as
// long as both nodes took their operands from the same table, where equal formulas share one
// entry.
bool equal_hcFormula_node(const hcFormula_node& a, const hcFormula_node& b) {
  // std::get on b throws for a different alternative, so the indices have to agree first.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(static_cast<const hcFormula_variant&>(b));
        if (!same_data(x, y)) return false;
        if constexpr (hc_unary<T>) return x.f == y.f;
        else if constexpr (hc_binary<T>) return x.left == y.left && x.right == y.right;
        else return true;
      },
      static_cast<const hcFormula_variant&>(a));
}

// Mixes with the factor 23 and an added tag, in unsigned arithmetic that wraps on overflow.
// Operand order matters: an HCOR whose operands have keys 2 and 3 gives 23 * (23 * 2 + 3) + 5 =
// 1132, the swapped one 1638. HCAP, HCNOT and HCVAR of one name share a hash, which is allowed
// because equal_hcFormula_node separates them by variant index. Nothing may be hashed that
// equality ignores, or equal nodes could land under different keys.
std::int64_t hash_hcFormula_node(const hcFormula_node& n) {
  const std::uint64_t m = 23;
  const std::uint64_t v = std::visit(
      overloaded{
          [](const HCTRUE&) -> std::uint64_t { return 0; },
          [](const HCFALSE&) -> std::uint64_t { return 1; },
          [&](const HCAP& x) { return m * h(x.name) + 1; },
          [&](const HCNOT& x) { return m * h(x.name) + 1; },
          [&](const HCVAR& x) { return m * h(x.name) + 1; },
          [&](const HCAT& x) { return m * (m * h(x.nominal) + k(x.f)) + 2; },
          [&](const HCEX& x) { return m * (m * h(x.role) + k(x.f)) + 3; },
          [&](const HCAX& x) { return m * (m * h(x.role) + k(x.f)) + 4; },
          [&](const HCOR& x) { return m * (m * k(x.left) + k(x.right)) + 5; },
          [&](const HCAND& x) { return m * (m * k(x.left) + k(x.right)) + 6; },
          [&](const HCGREATER& x) {
            // The count is multiplied by 23 twice, so raising it by one moves the result by 529.
            return m * (m * (m * h(x.role) + static_cast<std::uint64_t>(x.count)) + k(x.f)) + 7;
          },
          [&](const HCMAXFAIL& x) {
            return m * (m * (m * h(x.role) + static_cast<std::uint64_t>(x.count)) + k(x.f)) + 8;
          },
          [&](const HCPROBMIN& x) {
            // Both parts of the probability go in as stored, so 1/2 and 2/4 hash differently
            // unless the value was reduced beforehand.
            return m * (m * (m * static_cast<std::uint64_t>(x.p.nominator) +
                             static_cast<std::uint64_t>(x.p.denominator)) +
                        k(x.f)) +
                   9;
          },
          [&](const HCPROBFAILBELOW& x) {
            return m * (m * (m * static_cast<std::uint64_t>(x.p.nominator) +
                             static_cast<std::uint64_t>(x.p.denominator)) +
                        k(x.f)) +
                   10;
          },
          [&](const HCCHOICE& x) { return m * (m * k(x.left) + k(x.right)) + 11; },
          [&](const HCFUSION& x) { return m * (m * h(x.first) + k(x.f)) + 13; },
          [&](const HCENFORCES& x) { return m * (m * h(x.agents) + k(x.f)) + 14; },
          [&](const HCALLOWS& x) { return m * (m * h(x.agents) + k(x.f)) + 15; },
          [&](const HCCONST& x) { return h(x.name) + 16; },
          [&](const HCCONSTNEG& x) { return h(x.name) + 17; },
          [&](const HCNORM& x) { return m * (m * k(x.left) + k(x.right)) + 18; },
          [&](const HCNORMNEG& x) { return m * (m * k(x.left) + k(x.right)) + 19; },
          [&](const HCO& x) { return m * k(x.f) + 20; },
          [&](const HCMU& x) { return m * (m * h(x.variable) + k(x.f)) + 21; },
          [&](const HCNU& x) { return m * (m * h(x.variable) + k(x.f)) + 22; },
      },
      static_cast<const hcFormula_variant&>(n));
  // Values from 2^63 upward come out negative; casting back to unsigned, as k does, restores the
  // same bits.
  return static_cast<std::int64_t>(v);
}

// Rebuilds the plain formula for one node from the fml stored in its operands, so there is no
// recursion and the operand formulas are reused as they are. The operands must have their fml set
// before the parent is converted. HCNOT holds just a name and therefore expands to two nodes, a
// NOT around an AP.
formula toFml_hcFormula_node(const hcFormula_node& n) {
  return std::visit(
      overloaded{
          [](const HCTRUE&) { return const_true(); },
          [](const HCFALSE&) { return const_false(); },
          [](const HCAP& x) { return make(AP{x.name}); },
          [](const HCNOT& x) { return const_not(make(AP{x.name})); },
          [](const HCAT& x) { return make(AT{x.nominal, x.f->fml}); },
          [](const HCOR& x) { return make(OR{x.left->fml, x.right->fml}); },
          [](const HCAND& x) { return make(AND{x.left->fml, x.right->fml}); },
          [](const HCEX& x) { return make(EX{x.role, x.f->fml}); },
          [](const HCAX& x) { return make(AX{x.role, x.f->fml}); },
          [](const HCENFORCES& x) { return make(ENFORCES{x.agents, x.f->fml}); },
          [](const HCALLOWS& x) { return make(ALLOWS{x.agents, x.f->fml}); },
          [](const HCGREATER& x) { return make(GREATER{x.count, x.role, x.f->fml}); },
          [](const HCMAXFAIL& x) { return make(MAXFAIL{x.count, x.role, x.f->fml}); },
          [](const HCPROBMIN& x) { return make(PROBMIN{x.p, x.f->fml}); },
          [](const HCPROBFAILBELOW& x) { return make(PROBFAILBELOW{x.p, x.f->fml}); },
          [](const HCCONST& x) { return make(CONST{x.name}); },
          [](const HCCONSTNEG& x) { return make(CONSTNEG{x.name}); },
          [](const HCO& x) { return make(O{x.f->fml}); },
          [](const HCNORM& x) { return make(NORM{x.left->fml, x.right->fml}); },
          [](const HCNORMNEG& x) { return make(NORMNEG{x.left->fml, x.right->fml}); },
          [](const HCCHOICE& x) { return make(CHOICE{x.left->fml, x.right->fml}); },
          [](const HCFUSION& x) { return make(FUSION{x.first, x.f->fml}); },
          [](const HCMU& x) { return make(MU{x.variable, x.f->fml}); },
          [](const HCNU& x) { return make(NU{x.variable, x.f->fml}); },
          [](const HCVAR& x) { return make(VAR{x.name}); },
      },
      static_cast<const hcFormula_variant&>(n));
}

// Negates one node by switching to the dual alternative and taking neg from its operands, so those
// links must be in place first. Counts, roles, agents and probabilities stay unchanged: not
// HCGREATER 2 over f, that is, not more than two successors with f, is HCMAXFAIL 2 over not f, at
// most two successors where not f fails. HCAT, HCO, HCCHOICE and HCFUSION are their own duals.
// HCVAR stays too, because HCMU and HCNU swap around it and the variable then stands for the
// negated fixpoint.
hcFormula_node negNde_hcFormula_node(const hcFormula_node& n) {
  return std::visit(
      overloaded{
          [](const HCTRUE&) -> hcFormula_node { return HCFALSE{}; },
          [](const HCFALSE&) -> hcFormula_node { return HCTRUE{}; },
          [](const HCAP& x) -> hcFormula_node { return HCNOT{x.name}; },
          [](const HCNOT& x) -> hcFormula_node { return HCAP{x.name}; },
          [](const HCAT& x) -> hcFormula_node { return HCAT{x.nominal, x.f->neg}; },
          [](const HCOR& x) -> hcFormula_node { return HCAND{x.left->neg, x.right->neg}; },
          [](const HCAND& x) -> hcFormula_node { return HCOR{x.left->neg, x.right->neg}; },
          [](const HCEX& x) -> hcFormula_node { return HCAX{x.role, x.f->neg}; },
          [](const HCAX& x) -> hcFormula_node { return HCEX{x.role, x.f->neg}; },
          [](const HCENFORCES& x) -> hcFormula_node { return HCALLOWS{x.agents, x.f->neg}; },
          [](const HCALLOWS& x) -> hcFormula_node { return HCENFORCES{x.agents, x.f->neg}; },
          [](const HCGREATER& x) -> hcFormula_node { return HCMAXFAIL{x.count, x.role, x.f->neg}; },
          [](const HCMAXFAIL& x) -> hcFormula_node { return HCGREATER{x.count, x.role, x.f->neg}; },
          [](const HCPROBMIN& x) -> hcFormula_node { return HCPROBFAILBELOW{x.p, x.f->neg}; },
          [](const HCPROBFAILBELOW& x) -> hcFormula_node { return HCPROBMIN{x.p, x.f->neg}; },
          [](const HCCONST& x) -> hcFormula_node { return HCCONSTNEG{x.name}; },
          [](const HCCONSTNEG& x) -> hcFormula_node { return HCCONST{x.name}; },
          [](const HCO& x) -> hcFormula_node { return HCO{x.f->neg}; },
          [](const HCNORM& x) -> hcFormula_node { return HCNORMNEG{x.left->neg, x.right->neg}; },
          [](const HCNORMNEG& x) -> hcFormula_node { return HCNORM{x.left->neg, x.right->neg}; },
          [](const HCCHOICE& x) -> hcFormula_node { return HCCHOICE{x.left->neg, x.right->neg}; },
          [](const HCFUSION& x) -> hcFormula_node { return HCFUSION{x.first, x.f->neg}; },
          [](const HCMU& x) -> hcFormula_node { return HCNU{x.variable, x.f->neg}; },
          [](const HCNU& x) -> hcFormula_node { return HCMU{x.variable, x.f->neg}; },
          [](const HCVAR& x) -> hcFormula_node { return HCVAR{x.name}; },
      },
      static_cast<const hcFormula_variant&>(n));
}

// The first callback settles leaves and names the operands to visit; the second gets their
// finished nodes in r, in the order requested, so r[0] is the left and r[1] the right operand. The
// input must be in negation normal form and free of CTL, which is what nnf delivers after
// convertToMu.
hcFormula hc_formula(HcFormula& table, const formula& root) {
  using E = expansion<formula, none, hcFormula>;
  return walk<hcFormula>(
      root, none{},
      [&](const formula& f, none, E& e) {
        std::visit(
            [&](const auto& x) {
              using T = std::decay_t<decltype(x)>;
              // Leaves have no operands to wait for, so they are entered here and never reach the
              // second callback.
              if constexpr (std::is_same_v<T, TRUE>) e.done(table.hashcons(HCTRUE{}));
              else if constexpr (std::is_same_v<T, FALSE>) e.done(table.hashcons(HCFALSE{}));
              else if constexpr (std::is_same_v<T, AP>) e.done(table.hashcons(HCAP{x.name}));
              else if constexpr (std::is_same_v<T, VAR>) e.done(table.hashcons(HCVAR{x.name}));
              else if constexpr (std::is_same_v<T, CONST>) e.done(table.hashcons(HCCONST{x.name}));
              else if constexpr (std::is_same_v<T, CONSTNEG>) e.done(table.hashcons(HCCONSTNEG{x.name}));
              else if constexpr (std::is_same_v<T, NOT>) {
                // The hash-consed form has no general negation, just HCNOT with a name, so the AP
                // below is folded in and ~p becomes a single node.
                const AP* p = as<AP>(x.f);
                // p is dereferenced right after this, so refuse must not return.
                if (!p) refuse("Formula is not in negation normal form.");
                e.done(table.hashcons(HCNOT{p->name}));
              } else if constexpr (is_one_of<T, EQU, IMP, MIN, MAX>) {
                // nnf removes all four: EQU and IMP turn into OR and AND, MIN and MAX into GREATER
                // and MAXFAIL.
                refuse("Formula is not in negation normal form.");
              } else if constexpr (is_ctl_alt<T>) {
                refuse("nnf: CTL should have been removed at this point");
              } else if constexpr (binary_alt<T>) {
                // EQU, IMP and the two-place CTL operators also carry left and right, so their
                // refusals have to be tested before this branch.
                e.kid(x.left, none{}), e.kid(x.right, none{});
              } else {
                e.kid(x.f, none{});
              }
            },
            static_cast<const formula_variant&>(*f));
      },
      [&](const formula& f, none, std::span<hcFormula> r) -> hcFormula {
        return std::visit(
            [&](const auto& x) -> hcFormula {
              using T = std::decay_t<decltype(x)>;
              // The operands in r are table entries by now, so the new node can be hashed from
              // their keys. The last branch of this chain stands for alternatives that the first
              // callback finishes or refuses itself.
              if constexpr (std::is_same_v<T, AT>) return table.hashcons(HCAT{x.nominal, r[0]});
              else if constexpr (std::is_same_v<T, OR>) return table.hashcons(HCOR{r[0], r[1]});
              else if constexpr (std::is_same_v<T, AND>) return table.hashcons(HCAND{r[0], r[1]});
              else if constexpr (std::is_same_v<T, EX>) return table.hashcons(HCEX{x.role, r[0]});
              else if constexpr (std::is_same_v<T, AX>) return table.hashcons(HCAX{x.role, r[0]});
              else if constexpr (std::is_same_v<T, ENFORCES>) return table.hashcons(HCENFORCES{x.agents, r[0]});
              else if constexpr (std::is_same_v<T, ALLOWS>) return table.hashcons(HCALLOWS{x.agents, r[0]});
              else if constexpr (std::is_same_v<T, GREATER>) return table.hashcons(HCGREATER{x.count, x.role, r[0]});
              else if constexpr (std::is_same_v<T, MAXFAIL>) return table.hashcons(HCMAXFAIL{x.count, x.role, r[0]});
              else if constexpr (std::is_same_v<T, PROBMIN>) return table.hashcons(HCPROBMIN{x.p, r[0]});
              else if constexpr (std::is_same_v<T, PROBFAILBELOW>) return table.hashcons(HCPROBFAILBELOW{x.p, r[0]});
              else if constexpr (std::is_same_v<T, O>) return table.hashcons(HCO{r[0]});
              else if constexpr (std::is_same_v<T, NORM>) return table.hashcons(HCNORM{r[0], r[1]});
              else if constexpr (std::is_same_v<T, NORMNEG>) return table.hashcons(HCNORMNEG{r[0], r[1]});
              else if constexpr (std::is_same_v<T, CHOICE>) return table.hashcons(HCCHOICE{r[0], r[1]});
              else if constexpr (std::is_same_v<T, FUSION>) return table.hashcons(HCFUSION{x.first, r[0]});
              else if constexpr (std::is_same_v<T, MU>) return table.hashcons(HCMU{x.variable, r[0]});
              else if constexpr (std::is_same_v<T, NU>) return table.hashcons(HCNU{x.variable, r[0]});
              else throw CoAlgException("impossible");
            },
            static_cast<const formula_variant&>(*f));
      });
}

namespace {

// Gives a uniform view of a node: {f, null} for one operand, {left, right} for two, {null, null}
// for a leaf. Callers rely on the second being null whenever the first is.
std::pair<hcFormula, hcFormula> hc_operands(hcFormula g) {
  return std::visit(
      [](const auto& x) -> std::pair<hcFormula, hcFormula> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (hc_unary<T>) return {x.f, nullptr};
        else if constexpr (hc_binary<T>) return {x.left, x.right};
        else return {nullptr, nullptr};
      },
      static_cast<const hcFormula_variant&>(g->node));
}

// Returns the variable bound by a fixpoint, or null for other nodes. The pointer refers into the
// table node and is good only while that node lives.
const std::string* hc_binder(hcFormula g) {
  if (const auto* m = std::get_if<HCMU>(&g->node)) return &m->variable;
  if (const auto* n = std::get_if<HCNU>(&g->node)) return &n->variable;
  return nullptr;
}

bool hc_is_var(hcFormula g, const std::string& x) {
  const auto* v = std::get_if<HCVAR>(&g->node);
  return v && v->name == x;
}

} // namespace

// Substitutes f for the free occurrences of x in root and rebuilds only the nodes above a replaced
// variable. With x = X and root = X | MU X. X, the left operand becomes f and the right one is
// kept. Other binders are not renamed, so f should have no free variable that a binder above the
// insertion point would bind.
hcFormula hc_replace(HcFormula& table, const std::string& x, hcFormula f, hcFormula root) {
  using E = expansion<hcFormula, none, hcFormula>;
  return walk<hcFormula>(
      root, none{},
      [&](hcFormula g, none, E& e) {
        // Ending the descent here means that an x occurring inside f itself is not replaced again.
        if (hc_is_var(g, x)) {
          e.done(f);
          return;
        }
        // Below a binder of the same name, x refers to that binder and no longer to the variable
        // being replaced.
        if (const std::string* b = hc_binder(g); b && *b == x) {
          e.done(g);
          return;
        }
        auto [a, b] = hc_operands(g);
        // A null first operand marks a leaf, and x itself was handled above, so the node stays as
        // it is.
        if (!a) {
          e.done(g);
          return;
        }
        e.kid(a, none{});
        if (b) e.kid(b, none{});
      },
      [&](hcFormula g, none, std::span<hcFormula> r) -> hcFormula {
        auto [a, b] = hc_operands(g);
        // Comparing handles is enough, since an unchanged operand comes back as the same entry.
        // Returning g saves the copy and the table lookup.
        if (r[0] == a && (!b || r[1] == b)) return g;
        // Table nodes are found by their contents and may be shared by many formulas, so the
        // operands are exchanged in a copy.
        hcFormula_node copy = g->node;
        std::visit(
            [&](auto& y) {
              using T = std::decay_t<decltype(y)>;
              if constexpr (hc_unary<T>) y.f = r[0];
              if constexpr (hc_binary<T>) {
                y.left = r[0];
                y.right = r[1];
              }
            },
            static_cast<hcFormula_variant&>(copy));
        // The result may be an entry that already existed, which keeps equal formulas on one node.
        return table.hashcons(copy);
      });
}

bool hc_freeIn(const std::string& x, hcFormula g) {
  // A work list takes the place of recursion, so a deep formula does not use up the call stack.
  std::vector<hcFormula> todo{g};
  while (!todo.empty()) {
    hcFormula y = todo.back();
    todo.pop_back();
    if (hc_is_var(y, x)) return true;
    auto [a, b] = hc_operands(y);
    // Pushing the right operand first makes the left one come off first. Null operands are kept
    // out because hc_is_var dereferences its argument.
    if (b) todo.push_back(b);
    if (a) todo.push_back(a);
  }
  return false;
}

bool hc_freeIn2(const std::string& x, hcFormula g) {
  if (const std::string* b = hc_binder(g); b && *b == x) return false;
  if (hc_is_var(g, x)) return true;
  auto [a, b] = hc_operands(g);
  return (a && hc_freeIn(x, a)) || (b && hc_freeIn(x, b));
}

} // namespace CoAlgFormula

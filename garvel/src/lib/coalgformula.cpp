/*
 * Builds, takes apart, compares, measures and checks formula trees whose nodes are shared through
 * reference-counted handles. The const functions create nodes, the dest functions return their
 * parts, and operands gives the other code one view of any node's subformulas. Release, comparison
 * and size use explicit stacks or queues instead of recursion, so that deep trees do not exhaust
 * the call stack. The verify functions hand walk two steps, one that runs on entering a node and
 * one that combines the results of its operands; both refuse or pass judgement through exceptions.
 * CTL operators must be gone before sizes are taken or checks are run.
 */
#include "garvel/src/lib/coalgformula.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <string_view>
#include <type_traits>

#include "garvel/src/lib/coalgformula_detail.hpp"

namespace CoAlgFormula {

using namespace detail;

namespace {

// The process-wide queue of nodes waiting to be released; see ~formula_node.
std::vector<formula>& release_queue() {
  static auto* queue = new std::vector<formula>();  // never destroyed: formulas may die at exit
  return *queue;
}
// True while some destructor is draining the queue; destructors that run meanwhile only add to it.
// Neither the flag nor the queue is synchronised, so nodes must be released on one thread at a
// time.
bool releasing = false;

} // namespace

// ---------------------------------------------------------------------------
// Nodes

void require_formula(const formula_node* f, const char* where) {
  // Functions that dereference the root call this first, so that a null handle ends in an
  // exception naming the caller.
  if (!f) throw std::invalid_argument(std::string(where) + ": missing formula");
}

// For a chain of three NOT nodes, the outermost queues the second and starts draining; destroying
// the second queues the third and returns at once, and the same loop then releases the third. The
// nesting stays constant however deep the tree is.
formula_node::~formula_node() {
  // Operands held only here are queued instead of dropped, so that releasing
  // a deep tree never nests destructor calls.
  auto take = [](formula& op) {
    // An operand with other owners is merely dropped, since its node lives on.
    if (op && op.use_count() == 1) {
      // An exception must not leave a destructor. When push_back fails to allocate, op has not
      // been moved from, so the reset below still releases it.
      try {
        release_queue().push_back(std::move(op));
      } catch (...) {
        // Out of memory: release it directly.
      }
    }
    op.reset();
  };
  std::visit(
      [&](auto& alt) {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (unary_alt<T>) take(alt.f);
        if constexpr (binary_alt<T>) {
          take(alt.left);
          take(alt.right);
        }
      },
      static_cast<formula_variant&>(*this));
  // Only the outermost destructor drains the queue.
  if (releasing) return;
  releasing = true;
  auto& queue = release_queue();
  while (!queue.empty()) {
    // The handle is moved out and popped before it is released, because the release may push onto
    // the same vector and reallocate it.
    formula next = std::move(queue.back());
    queue.pop_back();
    next.reset();
  }
  releasing = false;
}

// Gives pointers to the handles inside the node, valid only as long as the node lives. A unary
// node has a null second pointer and a leaf has two; callers use this to tell the shapes apart.
std::pair<const formula*, const formula*> operands(const formula_node& f) {
  return std::visit(
      [](const auto& alt) -> std::pair<const formula*, const formula*> {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (unary_alt<T>) return {&alt.f, nullptr};
        else if constexpr (binary_alt<T>) return {&alt.left, &alt.right};
        else return {nullptr, nullptr};
      },
      static_cast<const formula_variant&>(f));
}

// Rebuilds the node with new operands and keeps its other data: a MIN with count 3 and role R,
// given a, becomes a MIN with count 3 and role R over a. A unary node ignores b, and a leaf
// ignores both.
formula with_operands(const formula_node& f, formula a, formula b) {
  return std::visit(
      [&](const auto& alt) -> formula {
        using T = std::decay_t<decltype(alt)>;
        T copy = alt;
        if constexpr (unary_alt<T>) copy.f = std::move(a);
        if constexpr (binary_alt<T>) {
          copy.left = std::move(a);
          copy.right = std::move(b);
        }
        return make(std::move(copy));
      },
      static_cast<const formula_variant&>(f));
}

// Compares structure with an explicit stack of node pairs and stops at the first difference.
bool equal(const formula& a, const formula& b) {
  std::vector<std::pair<const formula_node*, const formula_node*>> todo{{a.get(), b.get()}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    // Identical pointers need no descent, which makes shared subtrees cheap; it also makes two
    // null handles equal, while one null against a node differs.
    if (x == y) continue;
    if (!x || !y || x->index() != y->index()) return false;
    // The indices agree at this point, so std::get on y cannot throw.
    const bool same = std::visit(
        [&](const auto& alt) {
          using T = std::decay_t<decltype(alt)>;
          return same_data(alt, std::get<T>(static_cast<const formula_variant&>(*y)));
        },
        static_cast<const formula_variant&>(*x));
    if (!same) return false;
    // Both nodes hold the same alternative and so have the same number of operands; testing the
    // pointers of x is enough for y too. The right pair is pushed first so that the left one is
    // compared first.
    auto [xa, xb] = operands(*x);
    auto [ya, yb] = operands(*y);
    if (xb) todo.push_back({xb->get(), yb->get()});
    if (xa) todo.push_back({xa->get(), ya->get()});
  }
  return true;
}

bool is_ctl(const formula_node& f) {
  return std::visit([](const auto& alt) { return is_ctl_alt<std::decay_t<decltype(alt)>>; },
                    static_cast<const formula_variant&>(f));
}

rational rational_of_int(int n, int d) { return rational{n, d}; }

// Prints both parts as stored, without reducing them: 2 and 4 give "2/4".
std::string string_of_rational(const rational& r) {
  return std::to_string(r.nominator) + "/" + std::to_string(r.denominator);
}

// The base class is initialised before the member, so the message is built from f before f is
// moved into refused.
ConversionException::ConversionException(formula f)
    : std::runtime_error("CoAlgFormula.ConversionException: " + exportFormula(f)), refused(std::move(f)) {}

// ---------------------------------------------------------------------------
// Constructors, destructors and tests

bool isNominal(const std::string& name) { return name.find('\'') != std::string::npos; }

formula const_true() { return make(TRUE{}); }
formula const_false() { return make(FALSE{}); }
// Propositions and nominals share the AP node, and an apostrophe anywhere in the name tells them
// apart: "p" is accepted here and "p'" is refused. const_nom accepts exactly the opposite names.
formula const_ap(const std::string& name) {
  if (isNominal(name)) refuse("The name indicates a nominal.");
  return make(AP{name});
}
formula const_nom(const std::string& name) {
  if (!isNominal(name)) refuse("The name does not indicate a nominal.");
  return make(AP{name});
}
formula const_not(formula f) { return make(NOT{std::move(f)}); }
formula const_at(const std::string& nominal, formula f) { return make(AT{nominal, std::move(f)}); }
formula const_or(formula a, formula b) { return make(OR{std::move(a), std::move(b)}); }
formula const_and(formula a, formula b) { return make(AND{std::move(a), std::move(b)}); }
formula const_equ(formula a, formula b) { return make(EQU{std::move(a), std::move(b)}); }
formula const_imp(formula a, formula b) { return make(IMP{std::move(a), std::move(b)}); }
formula const_ex(const std::string& role, formula f) { return make(EX{role, std::move(f)}); }
formula const_ax(const std::string& role, formula f) { return make(AX{role, std::move(f)}); }
// A count of zero is accepted; only negative ones are refused. The same holds for const_max.
formula const_min(int count, const std::string& role, formula f) {
  if (count < 0) refuse("Negative cardinality constraint.");
  return make(MIN{count, role, std::move(f)});
}
formula const_max(int count, const std::string& role, formula f) {
  if (count < 0) refuse("Negative cardinality constraint.");
  return make(MAX{count, role, std::move(f)});
}
formula const_enforces(std::vector<int> agents, formula f) { return make(ENFORCES{std::move(agents), std::move(f)}); }
formula const_allows(std::vector<int> agents, formula f) { return make(ALLOWS{std::move(agents), std::move(f)}); }
formula const_choice(formula a, formula b) { return make(CHOICE{std::move(a), std::move(b)}); }
formula const_fusion(bool first, formula f) { return make(FUSION{first, std::move(f)}); }

// A nominal is refused too, although it is also an AP node. The code relies on refuse not
// returning, since x may be null.
std::string dest_ap(const formula& f) {
  const AP* x = as<AP>(f);
  if (!x || isNominal(x->name)) refuse("Formula is not an atomic proposition.");
  return x->name;
}
std::string dest_nom(const formula& f) {
  const AP* x = as<AP>(f);
  if (!x || !isNominal(x->name)) refuse("Formula is not a nominal.");
  return x->name;
}
// From here on, each dest function undoes the const function of the same name: it refuses any
// other kind of node with its message and returns the parts in the order in which the constructor
// takes them.
formula dest_not(const formula& f) { return dest<NOT>(f, "Formula is not a negation.").f; }
std::pair<std::string, formula> dest_at(const formula& f) {
  const auto& x = dest<AT>(f, "Formula is not an @-formula.");
  return {x.nominal, x.f};
}
std::pair<formula, formula> dest_or(const formula& f) {
  const auto& x = dest<OR>(f, "Formula is not an or-formula.");
  return {x.left, x.right};
}
std::pair<formula, formula> dest_and(const formula& f) {
  const auto& x = dest<AND>(f, "Formula is not an and-formula.");
  return {x.left, x.right};
}
std::pair<formula, formula> dest_equ(const formula& f) {
  const auto& x = dest<EQU>(f, "Formula is not an equivalence.");
  return {x.left, x.right};
}
std::pair<formula, formula> dest_imp(const formula& f) {
  const auto& x = dest<IMP>(f, "Formula is not an implication.");
  return {x.left, x.right};
}
std::pair<std::string, formula> dest_ex(const formula& f) {
  const auto& x = dest<EX>(f, "Formula is not an EX-formula.");
  return {x.role, x.f};
}
std::pair<std::string, formula> dest_ax(const formula& f) {
  const auto& x = dest<AX>(f, "Formula is not an AX-formula.");
  return {x.role, x.f};
}
std::tuple<int, std::string, formula> dest_min(const formula& f) {
  const auto& x = dest<MIN>(f, "Formula is not a MIN-formula.");
  return {x.count, x.role, x.f};
}
std::tuple<int, std::string, formula> dest_max(const formula& f) {
  const auto& x = dest<MAX>(f, "Formula is not a MAX-formula.");
  return {x.count, x.role, x.f};
}
std::pair<formula, formula> dest_choice(const formula& f) {
  const auto& x = dest<CHOICE>(f, "Formula is not a choice formula.");
  return {x.left, x.right};
}
std::pair<bool, formula> dest_fusion(const formula& f) {
  const auto& x = dest<FUSION>(f, "Formula is not a fusion formula.");
  return {x.first, x.f};
}

// These tests look at the top node only and do not evaluate: a NOT node over FALSE does not count
// as true.
bool is_true(const formula& f) { return as<TRUE>(f) != nullptr; }
bool is_false(const formula& f) { return as<FALSE>(f) != nullptr; }
// The node kind alone does not decide, as nominals are AP nodes as well; no formula passes both
// this test and is_nom.
bool is_ap(const formula& f) {
  const AP* x = as<AP>(f);
  return x && !isNominal(x->name);
}
bool is_nom(const formula& f) {
  const AP* x = as<AP>(f);
  return x && isNominal(x->name);
}
bool is_not(const formula& f) { return as<NOT>(f) != nullptr; }
bool is_at(const formula& f) { return as<AT>(f) != nullptr; }
bool is_or(const formula& f) { return as<OR>(f) != nullptr; }
bool is_and(const formula& f) { return as<AND>(f) != nullptr; }
bool is_equ(const formula& f) { return as<EQU>(f) != nullptr; }
bool is_imp(const formula& f) { return as<IMP>(f) != nullptr; }
bool is_ex(const formula& f) { return as<EX>(f) != nullptr; }
bool is_ax(const formula& f) { return as<AX>(f) != nullptr; }
bool is_min(const formula& f) { return as<MIN>(f) != nullptr; }
bool is_max(const formula& f) { return as<MAX>(f) != nullptr; }
bool is_choice(const formula& f) { return as<CHOICE>(f) != nullptr; }
bool is_fusion(const formula& f) { return as<FUSION>(f) != nullptr; }

// Counts one for each node and two for each MU or NU. A MU over an OR of a proposition and a
// variable gives 2 + 1 + 1 + 1 = 5. A shared subtree is counted once for every place it occurs,
// and a CTL node at any depth is refused.
std::int64_t sizeFormula(const formula& f) {
  require_formula(f.get(), "CoAlgFormula.sizeFormula");
  // Unsigned, so that an enormous total wraps instead of running into signed overflow.
  std::uint64_t total = 0;
  std::vector<const formula_node*> todo{f.get()};
  while (!todo.empty()) {
    const formula_node* x = todo.back();
    todo.pop_back();
    if (is_ctl(*x)) refuse("sizeFormula: CTL should have been removed at this point");
    total += (std::holds_alternative<MU>(*x) || std::holds_alternative<NU>(*x)) ? 2 : 1;
    auto [a, b] = operands(*x);
    if (b) todo.push_back(b->get());
    if (a) todo.push_back(a->get());
  }
  return static_cast<std::int64_t>(total);
}

std::int64_t sizeSortedFormula(const sortedFormula& f) { return sizeFormula(f.second); }

// Calls g on a node before its operands and on the left operand before the right: for an AND of p
// and NOT q the order is AND, p, NOT, q. Shared subtrees are visited once per occurrence, and CTL
// nodes are accepted here.
void iter(const std::function<void(const formula&)>& g, const formula& f) {
  require_formula(f.get(), "CoAlgFormula.iter");
  std::vector<formula> todo{f};
  while (!todo.empty()) {
    // Holding the handle by value keeps the node alive while g runs, even if g drops the caller's
    // handles.
    formula x = std::move(todo.back());
    todo.pop_back();
    g(x);
    auto [a, b] = operands(*x);
    // The stack returns the last entry first, so the right operand goes in before the left.
    if (b) todo.push_back(*b);
    if (a) todo.push_back(*a);
  }
}

// ---------------------------------------------------------------------------
// Checks

namespace {

// The kind in an altfree_result names the sort of fixpoint, if any, found below that still has
// free variables; kind_none means that there is no such open fixpoint.
const std::string kind_mu = "\xCE\xBC";
const std::string kind_nu = "\xCE\xBD";
const std::string kind_none = "none";

// Visits the operands of every node except the fixpoint leaves; refuses CTL.
template <class E>
void check_operands(const formula_node& x, const char* ctl_message, E& e) {
  if (is_ctl(x)) refuse(ctl_message);
  auto [a, b] = operands(x);
  if (a) e.kid(*a, none{});
  if (b) e.kid(*b, none{});
}

} // namespace

// Refuses a formula in which a least and a greatest fixpoint depend on each other. In NU Y over MU
// X over (X or Y), the MU leaves Y free and reports kind_mu, so the NU refuses. With X alone in
// the body the MU is closed, reports kind_none, and the NU accepts it.
altfree_result verifyMuAltFree(const formula& f) {
  using E = expansion<formula, none, altfree_result>;
  return walk<altfree_result>(
      f, none{},
      [](const formula& x, none, E& e) {
        if (const VAR* v = as<VAR>(x)) {
          e.done(altfree_result{kind_none, {v->name}});
          return;
        }
        // A CTL node without operands must not pass as a plain leaf; it falls through to
        // check_operands, which refuses it.
        if (!operands(*x).first && !is_ctl(*x)) {
          e.done(altfree_result{kind_none, {}});
          return;
        }
        check_operands(*x, "verifyMuAltFree: CTL should have been removed at this point", e);
      },
      [](const formula& x, none, std::span<altfree_result> r) -> altfree_result {
        auto fix = [&](const std::string& var, const std::string& own, const std::string& other) {
          // An open fixpoint of the opposite sort directly in the scope of this one is an
          // alternation, whether or not it uses this variable.
          if (r[0].kind == other) refuse("formula not alternation-free");
          std::vector<std::string> rest;
          for (auto& n : r[0].free)
            if (n != var) rest.push_back(std::move(n));
          // A closed fixpoint depends on nothing outside, so its kind is forgotten and either sort
          // of binder may enclose it.
          if (rest.empty()) return altfree_result{kind_none, {}};
          return altfree_result{own, std::move(rest)};
        };
        if (const MU* m = as<MU>(x)) return fix(m->variable, kind_mu, kind_nu);
        if (const NU* n = as<NU>(x)) return fix(n->variable, kind_nu, kind_mu);
        if (r.size() == 1) return std::move(r[0]);
        const std::string& kl = r[0].kind;
        const std::string& kr = r[1].kind;
        // Two open fixpoints of opposite sorts are refused where they meet, before any enclosing
        // binder is reached.
        if ((kl == kind_mu && kr == kind_nu) || (kl == kind_nu && kr == kind_mu))
          refuse("formula not alternation-free");
        // An operand without an open fixpoint takes on the kind of the other. The joined list may
        // repeat a name, which is harmless because fix removes every copy of its variable.
        altfree_result out{kl == kind_none ? kr : kl, std::move(r[0].free)};
        out.free.insert(out.free.end(), r[1].free.begin(), r[1].free.end());
        return out;
      });
}

// Returns the active least-fixpoint variables that occur free in f, and throws NotAconjunctive
// when both sides of an AND have some. MU X over (X and X) is therefore rejected, while MU X over
// NU Y over (X and Y) passes, since Y is not active.
std::vector<std::string> verifyMuAconjunctiveInternal(const formula& f, const std::vector<std::string>& active) {
  using set = std::vector<std::string>;  // sorted, no duplicates
  using E = expansion<formula, none, set>;
  // Per variable name, whether its innermost binder is an active least fixpoint.
  std::map<std::string, std::vector<bool>> scope;
  for (const auto& a : active) scope[a].push_back(true);
  auto is_active = [&](const std::string& x) {
    auto it = scope.find(x);
    return it != scope.end() && !it->second.empty() && it->second.back();
  };
  // Both inputs must be sorted. They are: single names, earlier unions, and sets from which one
  // name was removed in order.
  auto unite = [](set a, const set& b) {
    set out;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
  };
  return walk<set>(
      f, none{},
      [&](const formula& x, none, E& e) {
        if (const VAR* v = as<VAR>(x)) {
          e.done(is_active(v->name) ? set{v->name} : set{});
          return;
        }
        if (!operands(*x).first && !is_ctl(*x)) {
          e.done(set{});
          return;
        }
        // Binders are pushed before their body is walked and popped in the combining step. Pushing
        // false for a NU matters as well, since it hides an outer MU of the same name.
        if (const MU* m = as<MU>(x)) scope[m->variable].push_back(true);
        if (const NU* n = as<NU>(x)) scope[n->variable].push_back(false);
        check_operands(*x, "verifyMuAconjunctiveInternal: CTL should have been removed at this point", e);
      },
      [&](const formula& x, none, std::span<set> r) -> set {
        if (const MU* m = as<MU>(x)) {
          scope[m->variable].pop_back();
          set out;
          // The variable is bound here and must not count as active in an AND further out.
          for (auto& n : r[0])
            if (n != m->variable) out.push_back(std::move(n));
          return out;
        }
        // The NU's own name was inactive throughout the body, so the set cannot contain it and
        // passes up unchanged.
        if (const NU* n = as<NU>(x)) {
          scope[n->variable].pop_back();
          return std::move(r[0]);
        }
        if (r.size() == 1) return std::move(r[0]);
        // The sets need not overlap; one active variable on each side is enough to fail. Other
        // binary nodes simply unite them.
        if (as<AND>(x) && !r[0].empty() && !r[1].empty()) throw NotAconjunctive();
        return unite(std::move(r[0]), r[1]);
      });
}

// Turns only NotAconjunctive into false; other exceptions, such as the refusal of CTL, reach the
// caller.
bool isMuAconjunctive(const formula& f) {
  try {
    verifyMuAconjunctiveInternal(f, {});
    return true;
  } catch (const NotAconjunctive&) {
    return false;
  }
}

// Each binding gives a free variable and the number of negations already passed since it was
// bound. A variable found neither there nor under a binder is refused.
void verifyMuMonotone(const std::vector<std::pair<std::string, int>>& bindings, const formula& f) {
  using E = expansion<formula, none, none>;
  // Per variable name, the negation depth its binding starts from; a
  // variable is monotone when the negations between it and its binder are
  // even in number.
  std::map<std::string, std::vector<std::int64_t>> scope;
  std::int64_t depth = 0;
  // A binding with count 1 starts at depth -1, so at depth 0 the distance is 1 and the variable is
  // refused, while under one NOT it is 2 and passes. Going backwards leaves the first entry for a
  // repeated name on top. Widening before negating keeps the smallest int from overflowing.
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) scope[it->first].push_back(-std::int64_t{it->second});
  walk<none>(
      f, none{},
      [&](const formula& x, none, E& e) {
        if (const VAR* v = as<VAR>(x)) {
          auto s = scope.find(v->name);
          if (s == scope.end() || s->second.empty())
            refuse("verifyMuMonotone: variable " + v->name + " is not bound");
          // Subtracting as unsigned cannot overflow in the signed sense and keeps the parity. In
          // MU X over NOT X the distance is 1 and is refused; with two NOT nodes it is 2 and
          // passes.
          if ((static_cast<std::uint64_t>(depth) - static_cast<std::uint64_t>(s->second.back())) % 2 != 0)
            refuse("formula not monotone");
          e.done(none{});
          return;
        }
        if (!operands(*x).first && !is_ctl(*x)) {
          e.done(none{});
          return;
        }
        // The depth is shared by the whole walk, so the combining step has to undo this before a
        // sibling is entered.
        if (as<NOT>(x)) ++depth;
        if (const MU* m = as<MU>(x)) scope[m->variable].push_back(depth);
        if (const NU* n = as<NU>(x)) scope[n->variable].push_back(depth);
        check_operands(*x, "verifyMuMonotone: CTL should have been removed at this point", e);
      },
      [&](const formula& x, none, std::span<none>) {
        if (as<NOT>(x)) --depth;
        if (const MU* m = as<MU>(x)) scope[m->variable].pop_back();
        if (const NU* n = as<NU>(x)) scope[n->variable].pop_back();
        return none{};
      });
}

// Refuses a variable that can be reached from its binder without crossing a modality. In MU X over
// X, binder and variable are both in epoch 0, which is refused; in MU X over EX R X, the variable
// is in epoch 1 and passes.
void verifyMuGuarded(const std::vector<std::string>& unguarded, const formula& f) {
  // The context is the current guard epoch: a modality starts a new one, and
  // a variable is unguarded when its innermost binder lies in the current one.
  using E = expansion<formula, std::int64_t, none>;
  std::map<std::string, std::vector<std::int64_t>> scope;
  // Epoch 0 is also where the walk starts, so the names passed in are refused until a modality has
  // been crossed.
  for (auto it = unguarded.rbegin(); it != unguarded.rend(); ++it) scope[*it].push_back(0);
  std::int64_t epochs = 0;
  walk<none>(
      f, std::int64_t{0},
      [&](const formula& x, std::int64_t epoch, E& e) {
        std::visit(
            [&](const auto& alt) {
              using T = std::decay_t<decltype(alt)>;
              if constexpr (std::is_same_v<T, VAR>) {
                auto s = scope.find(alt.name);
                // A variable with no binder and no entry in unguarded is accepted here.
                if (s != scope.end() && !s->second.empty() && s->second.back() == epoch)
                  refuse("formula not guarded");
                e.done(none{});
              } else if constexpr (is_ctl_alt<T>) {
                refuse("verifyMuGuarded: CTL should have been removed at this point");
              } else if constexpr (is_one_of<T, MU, NU>) {
                // The binder records the epoch it stands in, and its body stays in that epoch.
                scope[alt.variable].push_back(epoch);
                e.kid(alt.f, epoch);
              } else if constexpr (is_one_of<T, NOT, AT, FUSION>) {
                // These nodes also hold a single operand f, so they must be handled before the
                // general unary case, which would treat them as modalities and start a new epoch.
                e.kid(alt.f, epoch);
              } else if constexpr (binary_alt<T>) {
                e.kid(alt.left, epoch), e.kid(alt.right, epoch);
              } else if constexpr (unary_alt<T>) {
                e.kid(alt.f, ++epochs);  // a modality guards everything below it
              } else {
                e.done(none{});
              }
            },
            static_cast<const formula_variant&>(*x));
      },
      [&](const formula& x, std::int64_t, std::span<none>) {
        if (const MU* m = as<MU>(x)) scope[m->variable].pop_back();
        if (const NU* n = as<NU>(x)) scope[n->variable].pop_back();
        return none{};
      });
}

// Runs the three checks in a fixed order, which decides the error reported when several would
// fail. No bindings are passed, so the monotonicity check refuses any free variable. Alternation
// is not checked here.
void verifyFormula(const formula& f) {
  if (!isMuAconjunctive(f)) refuse("Formula not aconjunctive");
  verifyMuMonotone({}, f);
  verifyMuGuarded({}, f);
}

} // namespace CoAlgFormula

/*
 * Evaluates meta formulas against a list of definitions, giving a formula with no definition uses
 * and no indexed identifiers left, and offers the substitution and arithmetic steps this needs.
 * Evaluator drives the work: it walks a formula with its own stacks of frames and results,
 * evaluates the arguments of a use, picks the definition, substitutes into its options and carries
 * on with the chosen body. The tree walks use explicit stacks, so nesting depth costs heap memory
 * rather than call stack. Rebuilding steps hand back the original pointer when nothing changed,
 * and later steps rely on that pointer comparison to keep shared nodes shared. Operand order is
 * part of the behaviour, since it decides which of several failures is thrown.
 */
#include "qorlib/src/formula/qormetaformula.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Qormetaformula {

namespace {

using Qorexceptions::Failure;

// Turns a null operand into an InvalidArgument exception at the point of use. The reference stays
// valid only while some owner keeps the node alive.
template <class T>
const T& deref(const std::shared_ptr<const T>& p) {
  if (!p) throw Qorexceptions::InvalidArgument("Qormetaformula: missing sub-expression");
  return *p;
}

// ---------------------------------------------------------------------------
// Integer arithmetic wraps through unsigned operations.

std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  // Signed overflow is undefined in C++, unsigned arithmetic is modulo 2^64, so INT64_MAX + 1
  // comes out as INT64_MIN.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_neg(std::int64_t a) { return static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(a)); }
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
// Quotients truncate toward zero, as built-in division does: -7 / 2 gives -3.
std::int64_t wrap_div(std::int64_t a, std::int64_t b) {
  if (b == 0) throw Qorexceptions::DivisionByZero();
  if (b == -1) return wrap_neg(a); // INT64_MIN / -1 wraps to INT64_MIN
  return a / b;
}
std::int64_t wrap_mod(std::int64_t a, std::int64_t b) {
  if (b == 0) throw Qorexceptions::DivisionByZero();
  // The remainder by -1 is 0 for every a, but computing INT64_MIN % -1 directly is undefined and
  // can trap. Otherwise the result takes the sign of a, so -7 mod 2 is -1.
  if (b == -1) return 0;
  return a % b;
}

// The two operands of the four two-place arithmetic alternatives.
std::pair<const arithm_ptr*, const arithm_ptr*> arithm_operands(const arithm_expr& e) {
  // Gives a pair of null pointers for constants, variables and negations, so callers must have
  // handled those three before using the result.
  return std::visit(
      [](const auto& z) -> std::pair<const arithm_ptr*, const arithm_ptr*> {
        using Z = std::decay_t<decltype(z)>;
        if constexpr (std::is_same_v<Z, ArithmSum> || std::is_same_v<Z, ArithmProd> || std::is_same_v<Z, ArithmDiv> ||
                      std::is_same_v<Z, ArithmMod>)
          return {&z.a, &z.b};
        else
          return {nullptr, nullptr};
      },
      e);
}

// The case numbers are positions in the arithm_expr variant, and whatever is not 1, 3 or 4 becomes
// ArithmMod. Reordering the alternatives means changing this switch and the one in
// eval_arithm_expr together. Only two-place nodes may be passed in.
arithm_ptr rebuild_arithm(const arithm_expr& e, arithm_ptr a, arithm_ptr b) {
  switch (e.index()) {
  case 1: return make_arithm(ArithmSum{std::move(a), std::move(b)});
  case 3: return make_arithm(ArithmProd{std::move(a), std::move(b)});
  case 4: return make_arithm(ArithmDiv{std::move(a), std::move(b)});
  default: return make_arithm(ArithmMod{std::move(a), std::move(b)});
  }
}

// Linear search in which the first matching entry wins if a parameter occurs twice. The result
// points into subst, so it must not outlive or survive changes to that list; null means the
// parameter is not bound.
const formula_argument* lookup(const substitution& subst, const formula_parameter& p) {
  for (const auto& [param, arg] : subst)
    if (Qorbasedata::structural_compare(param, p) == 0) return &arg;
  return nullptr;
}

// Raised when a parameter is bound to an argument of the other kind. Lists from pair_up cannot
// cause it once parameters_match has accepted the arguments.
[[noreturn]] void corrupt() { throw Failure("Corrupt substitution list"); }

// ---------------------------------------------------------------------------
// Structural hashes of formulas, consistent with structural equality.

std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// Leaves the index expression of an IndexedIdent out, so identifiers with the same name and
// different indices collide. That is allowed: equal identifiers still hash alike, and equality
// settles the rest.
std::size_t hash_identifier(const identifier& id) {
  return std::visit([](const auto& x) { return std::hash<std::string>()(x.name); }, id) + id.index();
}

// Hashes formulas with a memo by node, so shared parts are hashed once. The
// memo keeps every hashed root alive, so addresses in it stay valid.
class FormulaHasher {
public:
  // Post-order walk: a node is first popped unexpanded, which pushes it again below its operands,
  // and is hashed on the second visit, when memo_ already holds the operands' hashes.
  std::size_t hash(const meta_ptr& root) {
    if (auto it = memo_.find(root.get()); it != memo_.end()) return it->second;
    // Without this owner a hashed formula could be freed and a new node placed at its address,
    // which would then inherit the wrong hash and be reported by known().
    keep_.push_back(root);
    std::vector<std::pair<const meta_formula*, bool>> work{{root.get(), false}};
    while (!work.empty()) {
      auto [n, expanded] = work.back();
      work.pop_back();
      // A node reachable from several parents can be on the stack more than once; the later copies
      // stop here.
      if (memo_.count(n)) continue;
      std::vector<const meta_formula*> kids;
      children(*n, kids);
      if (!expanded) {
        work.push_back({n, true});
        for (const meta_formula* c : kids)
          if (!memo_.count(c)) work.push_back({c, false});
        continue;
      }
      std::size_t h = mix(0x51ed27, n->index());
      std::visit(
          [&h](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            // Alternatives not named here, such as Neg and Or, are told apart by their index and
            // operands alone. For a Ref only the number of arguments and the formula arguments
            // count, so uses differing just in arithmetic arguments share a hash and are separated
            // by comparison.
            if constexpr (std::is_same_v<X, Prop> || std::is_same_v<X, Var>) h = mix(h, hash_identifier(x.id));
            else if constexpr (std::is_same_v<X, Binder>) h = mix(mix(h, std::hash<std::string>()(x.kind)), hash_identifier(x.variable));
            else if constexpr (std::is_same_v<X, Unary> || std::is_same_v<X, Binary>) h = mix(h, std::hash<std::string>()(x.op));
            else if constexpr (std::is_same_v<X, Modal>) h = mix(h, std::hash<std::string>()(x.kind));
            else if constexpr (std::is_same_v<X, Ref>) h = mix(mix(h, std::hash<std::string>()(x.name)), x.arguments.size());
          },
          static_cast<const meta_formula::variant&>(*n));
      // The mixing depends on order, so a and b swapped under one connective normally give
      // different hashes.
      for (const meta_formula* c : kids) h = mix(h, memo_.at(c));
      memo_.emplace(n, h);
    }
    return memo_.at(root.get());
  }

  // Every node hashed here belongs to a closed formula (see Evaluator).
  bool known(const meta_formula* n) const { return memo_.count(n) != 0; }

private:
  // Doubles as the set behind known(): having an entry here means being part of an evaluated
  // argument, so nothing else may be hashed with this object.
  std::unordered_map<const meta_formula*, std::size_t> memo_;
  std::vector<meta_ptr> keep_;

  static void children(const meta_formula& f, std::vector<const meta_formula*>& out) {
    std::visit(
        [&out](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, Neg> || std::is_same_v<X, Unary>) out.push_back(x.f.get());
          else if constexpr (std::is_same_v<X, Or> || std::is_same_v<X, And> || std::is_same_v<X, Binary>) {
            out.push_back(x.a.get());
            out.push_back(x.b.get());
          } else if constexpr (std::is_same_v<X, Binder>) out.push_back(x.body.get());
          else if constexpr (std::is_same_v<X, Modal>) {
            out.push_back(x.argument.get());
            out.push_back(x.body.get());
          } else if constexpr (std::is_same_v<X, Ref>) {
            for (const auto& arg : x.arguments)
              if (const auto* fa = std::get_if<FormulaArg>(&arg)) out.push_back(fa->f.get());
          }
        },
        static_cast<const meta_formula::variant&>(f));
    // Missing operands are dropped so that hashing never dereferences null; the operand count seen
    // here can therefore be smaller than the node's arity.
    out.erase(std::remove(out.begin(), out.end(), nullptr), out.end());
  }
};

} // namespace

// ---------------------------------------------------------------------------
// Arithmetic and conditions.

std::int64_t eval_arithm_expr(const arithm_expr& e) {
  // Each operator is pushed twice, first to schedule its operands and then, marked expanded, to
  // combine their values from vals. For 7 / 2 the right operand leaves 2, the left one puts 7 on
  // top, and the second visit replaces both with 3.
  std::vector<std::pair<const arithm_expr*, bool>> work{{&e, false}};
  std::vector<std::int64_t> vals;
  while (!work.empty()) {
    auto [n, expanded] = work.back();
    work.pop_back();
    if (const auto* c = std::get_if<ArithmConst>(n)) {
      vals.push_back(c->n);
    } else if (const auto* v = std::get_if<ArithmVar>(n)) {
      // Variables must have been replaced by apply_arithm_subst beforehand; one that is left over
      // ends the evaluation.
      throw Failure("Unbound arithmetic variable: " + v->name);
    } else if (const auto* g = std::get_if<ArithmNeg>(n)) {
      if (!expanded) {
        work.push_back({n, true});
        work.push_back({&deref(g->a), false});
      } else {
        vals.back() = wrap_neg(vals.back());
      }
    } else if (!expanded) {
      auto [a, b] = arithm_operands(*n);
      work.push_back({n, true});
      work.push_back({&deref(*a), false});
      work.push_back({&deref(*b), false}); // the right operand first
    } else {
      // The left value lies on top because the left operand was evaluated last. Swapping these two
      // reads would turn a / b into b / a.
      const std::int64_t va = vals.back();
      vals.pop_back();
      const std::int64_t vb = vals.back();
      std::int64_t r;
      switch (n->index()) {
      case 1: r = wrap_add(va, vb); break;
      case 3: r = wrap_mul(va, vb); break;
      case 4: r = wrap_div(va, vb); break;
      default: r = wrap_mod(va, vb); break;
      }
      // Overwrites the slot of the right value, so two operands shrink to one result and exactly
      // one value remains at the end.
      vals.back() = r;
    }
  }
  return vals.back();
}

bool eval_condition(const condition& c) {
  // One flag is enough instead of a value stack: it holds the result of the condition finished
  // last, and each connective needs only that when it is resumed.
  std::vector<std::pair<const condition*, bool>> work{{&c, false}};
  bool value = false;
  while (!work.empty()) {
    auto [n, resumed] = work.back();
    work.pop_back();
    if (std::holds_alternative<CondTrue>(*n)) {
      value = true;
    } else if (std::holds_alternative<CondFalse>(*n)) {
      value = false;
    } else if (const auto* x = std::get_if<CondNot>(n)) {
      if (!resumed) {
        work.push_back({n, true});
        work.push_back({&deref(x->c), false});
      } else {
        value = !value;
      }
    } else if (const auto* y = std::get_if<CondAnd>(n)) {
      if (!resumed) {
        work.push_back({n, true});
        work.push_back({&deref(y->c1), false});
      } else if (value) {
        // The second operand is not pushed back with a marker: its value simply becomes the value
        // of the whole conjunction. If the first was false, value already is the answer and the
        // second is never evaluated, so with n = 0 the test n > 0 and 10 / n > 1 yields false
        // instead of a division by zero.
        work.push_back({&deref(y->c2), false});
      }
    } else if (const auto* z = std::get_if<CondOr>(n)) {
      if (!resumed) {
        work.push_back({n, true});
        work.push_back({&deref(z->c1), false});
      } else if (!value) {
        // Mirror image of the conjunction: a true first operand stands as the result and the
        // second one is skipped.
        work.push_back({&deref(z->c2), false});
      }
    } else if (const auto* q = std::get_if<CondEq>(n)) {
      // The right side is evaluated first, as in eval_arithm_expr, so its failure is the one
      // reported if both sides fail.
      const std::int64_t vb = eval_arithm_expr(deref(q->b));
      value = eval_arithm_expr(deref(q->a)) == vb;
    } else {
      const auto& g = std::get<CondGreater>(*n);
      const std::int64_t vb = eval_arithm_expr(deref(g.b));
      value = eval_arithm_expr(deref(g.a)) > vb;
    }
  }
  return value;
}

// Options are tried in list order and evaluation stops at the first that holds, so failures hidden
// in later conditions do not surface. An empty list ends in the same failure as one where no
// condition holds.
meta_ptr select_cond_expression(const cond_expression& options) {
  for (const auto& [c, f] : options)
    if (eval_condition(deref(c))) return f;
  throw Failure("No condition applies.");
}

// ---------------------------------------------------------------------------
// Substitution.

arithm_ptr apply_arithm_subst(const arithm_ptr& e, const substitution& subst) {
  // Items point at the handles inside the tree instead of copying them. This avoids reference
  // count traffic and lets an untouched node be returned as the very same pointer; the input
  // expression has to stay alive during the walk.
  struct Item {
    const arithm_ptr* node;
    bool expanded;
  };
  std::vector<Item> work{{&e, false}};
  std::vector<arithm_ptr> out;
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    const arithm_expr& n = deref(*it.node);
    if (const auto* v = std::get_if<ArithmVar>(&n)) {
      // The replacement is put in as it stands and is not walked again, so the substitution is
      // simultaneous: with x bound to y + 1 and y bound to 2, x becomes y + 1 and not 2 + 1.
      const formula_argument* arg = lookup(subst, ArithmParam{v->name});
      if (arg == nullptr) out.push_back(*it.node);
      else if (const auto* a = std::get_if<ArithmArg>(arg)) out.push_back(a->e);
      else corrupt();
    } else if (std::holds_alternative<ArithmConst>(n)) {
      out.push_back(*it.node);
    } else if (const auto* g = std::get_if<ArithmNeg>(&n)) {
      if (!it.expanded) {
        work.push_back({it.node, true});
        work.push_back({&g->a, false});
      } else if (out.back() != g->a) {
        // A new node is made only if the operand pointer differs; otherwise the original is
        // reused, which is what the callers' pointer comparisons build on.
        out.back() = make_arithm(ArithmNeg{std::move(out.back())});
      } else {
        out.back() = *it.node;
      }
    } else {
      auto [a, b] = arithm_operands(n);
      if (!it.expanded) {
        work.push_back({it.node, true});
        // The left operand is pushed last and so finished first, which leaves the right result on
        // top of out when the node is revisited. Nothing is computed here: n + 1 with n bound to 3
        // becomes 3 + 1.
        work.push_back({b, false});
        work.push_back({a, false});
      } else {
        arithm_ptr rb = std::move(out.back());
        out.pop_back();
        arithm_ptr ra = std::move(out.back());
        if (ra == *a && rb == *b) out.back() = *it.node;
        else out.back() = rebuild_arithm(n, std::move(ra), std::move(rb));
      }
    }
  }
  return out.back();
}

// Only the index is substituted, never the name; a plain identifier comes back unchanged.
identifier apply_arithm_identifier_subst(const identifier& id, const substitution& subst) {
  if (const auto* x = std::get_if<IndexedIdent>(&id)) return IndexedIdent{x->name, apply_arithm_subst(x->index, subst)};
  return id;
}

namespace {

// Compares neither names nor index values, only the kind and the index pointer. This suffices
// solely for an identifier derived from the other by apply_arithm_identifier_subst or
// eval_identifier, which keep the name unless they turn an indexed identifier into a plain one. It
// is no general equality test.
bool same_identifier(const identifier& a, const identifier& b) {
  const auto* x = std::get_if<IndexedIdent>(&a);
  const auto* y = std::get_if<IndexedIdent>(&b);
  return x == nullptr ? y == nullptr : (y != nullptr && x->index == y->index);
}

} // namespace

// Works like apply_arithm_subst: simplifies nothing, shares unchanged nodes and returns the
// original pointer if no bound variable occurs.
condition_ptr apply_condition_subst(const condition_ptr& c, const substitution& subst) {
  struct Item {
    const condition_ptr* node;
    bool expanded;
  };
  std::vector<Item> work{{&c, false}};
  std::vector<condition_ptr> out;
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    const condition& n = deref(*it.node);
    if (std::holds_alternative<CondTrue>(n) || std::holds_alternative<CondFalse>(n)) {
      out.push_back(*it.node);
    } else if (const auto* q = std::get_if<CondEq>(&n)) {
      arithm_ptr a = apply_arithm_subst(q->a, subst), b = apply_arithm_subst(q->b, subst);
      // Pointer equality on both sides shows that no variable was replaced, so the existing node
      // can serve again.
      out.push_back(a == q->a && b == q->b ? *it.node : make_condition(CondEq{std::move(a), std::move(b)}));
    } else if (const auto* g = std::get_if<CondGreater>(&n)) {
      arithm_ptr a = apply_arithm_subst(g->a, subst), b = apply_arithm_subst(g->b, subst);
      out.push_back(a == g->a && b == g->b ? *it.node : make_condition(CondGreater{std::move(a), std::move(b)}));
    } else if (const auto* x = std::get_if<CondNot>(&n)) {
      if (!it.expanded) {
        work.push_back({it.node, true});
        work.push_back({&x->c, false});
      } else if (out.back() == x->c) {
        out.back() = *it.node;
      } else {
        out.back() = make_condition(CondNot{std::move(out.back())});
      }
    } else {
      // Only CondAnd and CondOr are left at this point. A further alternative added to condition
      // would need its own branch above, or std::get would throw here.
      const bool is_and = std::holds_alternative<CondAnd>(n);
      const condition_ptr& c1 = is_and ? std::get<CondAnd>(n).c1 : std::get<CondOr>(n).c1;
      const condition_ptr& c2 = is_and ? std::get<CondAnd>(n).c2 : std::get<CondOr>(n).c2;
      if (!it.expanded) {
        work.push_back({it.node, true});
        work.push_back({&c2, false});
        work.push_back({&c1, false});
      } else {
        // The second operand was finished last, so it is popped first.
        condition_ptr r2 = std::move(out.back());
        out.pop_back();
        condition_ptr r1 = std::move(out.back());
        if (r1 == c1 && r2 == c2) out.back() = *it.node;
        else if (is_and) out.back() = make_condition(CondAnd{std::move(r1), std::move(r2)});
        else out.back() = make_condition(CondOr{std::move(r1), std::move(r2)});
      }
    }
  }
  return out.back();
}

namespace {

// The formula operands of a node, in field order.
void formula_children(const meta_formula& f, std::vector<const meta_ptr*>& out) {
  // Null operands are kept in the list, unlike in FormulaHasher::children, because rebuild counts
  // on one entry per formula operand. Arithmetic arguments of a Ref are skipped.
  std::visit(
      [&out](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Neg> || std::is_same_v<X, Unary>) out.push_back(&x.f);
        else if constexpr (std::is_same_v<X, Or> || std::is_same_v<X, And> || std::is_same_v<X, Binary>) {
          out.push_back(&x.a);
          out.push_back(&x.b);
        } else if constexpr (std::is_same_v<X, Binder>) out.push_back(&x.body);
        else if constexpr (std::is_same_v<X, Modal>) {
          out.push_back(&x.argument);
          out.push_back(&x.body);
        } else if constexpr (std::is_same_v<X, Ref>) {
          for (const auto& arg : x.arguments)
            if (const auto* fa = std::get_if<FormulaArg>(&arg)) out.push_back(&fa->f);
        }
      },
      static_cast<const meta_formula::variant&>(f));
}

// The operands of Or, And, Binary and Modal, in field order.
std::pair<const meta_ptr*, const meta_ptr*> two_operands(const meta_formula& f) {
  // Any other alternative ends in std::bad_variant_access from the std::get below, so callers must
  // check the kind first.
  if (const auto* o = std::get_if<Or>(&f)) return {&o->a, &o->b};
  if (const auto* a = std::get_if<And>(&f)) return {&a->a, &a->b};
  if (const auto* b = std::get_if<Binary>(&f)) return {&b->a, &b->b};
  const auto& m = std::get<Modal>(f);
  return {&m.argument, &m.body};
}

// Rebuilds node f with new formula operands (in field order) and, for Prop,
// Var and Binder, a new identifier; arith maps the arithmetic arguments of a
// Ref. Returns f itself when nothing changed.
template <class ArithFn>
meta_ptr rebuild(const meta_ptr& f, const meta_ptr* kids, const identifier* id, ArithFn arith) {
  // kids must hold as many entries as formula_children lists for f. A null id means the identifier
  // stays as it is.
  const meta_formula& n = *f;
  return std::visit(
      [&](const auto& x) -> meta_ptr {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, TT> || std::is_same_v<X, FF>) {
          return f;
        } else if constexpr (std::is_same_v<X, Prop> || std::is_same_v<X, Var>) {
          if (id == nullptr || same_identifier(*id, x.id)) return f;
          return make_meta(X{*id});
        } else if constexpr (std::is_same_v<X, Neg>) {
          return kids[0] == x.f ? f : make_meta(Neg{kids[0]});
        } else if constexpr (std::is_same_v<X, Unary>) {
          return kids[0] == x.f ? f : make_meta(Unary{x.op, kids[0]});
        } else if constexpr (std::is_same_v<X, Or> || std::is_same_v<X, And>) {
          return kids[0] == x.a && kids[1] == x.b ? f : make_meta(X{kids[0], kids[1]});
        } else if constexpr (std::is_same_v<X, Binary>) {
          return kids[0] == x.a && kids[1] == x.b ? f : make_meta(Binary{x.op, kids[0], kids[1]});
        } else if constexpr (std::is_same_v<X, Modal>) {
          return kids[0] == x.argument && kids[1] == x.body ? f : make_meta(Modal{x.kind, kids[0], kids[1]});
        } else if constexpr (std::is_same_v<X, Binder>) {
          const bool same_id = id == nullptr || same_identifier(*id, x.variable);
          if (kids[0] == x.body && same_id) return f;
          // If only the body changed, the old identifier is kept, together with its index
          // expression.
          return make_meta(Binder{x.kind, same_id ? x.variable : *id, kids[0]});
        } else {
          std::vector<formula_argument> args;
          args.reserve(x.arguments.size());
          bool changed = false;
          // Counts formula arguments only, not positions: for the arguments (f, 3, g) the
          // replacements are kids[0] for f and kids[1] for g.
          std::size_t j = 0;
          for (const auto& arg : x.arguments) {
            if (const auto* fa = std::get_if<FormulaArg>(&arg)) {
              changed |= kids[j] != fa->f;
              args.push_back(FormulaArg{kids[j++]});
            } else {
              const arithm_ptr& e = std::get<ArithmArg>(arg).e;
              arithm_ptr r = arith(e);
              changed |= r != e;
              args.push_back(ArithmArg{std::move(r)});
            }
          }
          if (!changed) return f;
          return make_meta(Ref{x.name, std::move(args)});
        }
      },
      static_cast<const meta_formula::variant&>(n));
}

} // namespace

// Post-order walk with finished operands collected in out. An inserted argument is not searched
// again, so parameter names occurring inside it are left alone, and parts without a bound
// parameter keep their nodes.
meta_ptr apply_formula_subst(const meta_ptr& f, const substitution& subst) {
  struct Item {
    const meta_ptr* node;
    bool expanded;
  };
  std::vector<Item> work{{&f, false}};
  std::vector<meta_ptr> out;
  std::vector<const meta_ptr*> kids;
  std::vector<meta_ptr> results;
  // Shared nodes are substituted once.
  std::unordered_map<const meta_formula*, meta_ptr> memo;
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    const meta_formula& n = deref(*it.node);
    // Only a node with several owners can be reached along more than one path, so the others skip
    // the memo and its cost.
    const bool shared = it.node->use_count() > 1;
    if (!it.expanded) {
      if (shared) {
        if (auto m = memo.find(&n); m != memo.end()) {
          out.push_back(m->second);
          continue;
        }
      }
      // A parameter is used as a Ref without arguments. If its name is not bound, it stands for a
      // definition and stays; a Ref that has arguments is never looked up, even if its name equals
      // a parameter.
      if (const auto* r = std::get_if<Ref>(&n); r != nullptr && r->arguments.empty()) {
        const formula_argument* arg = lookup(subst, FormulaParam{r->name});
        if (arg == nullptr) out.push_back(*it.node);
        else if (const auto* fa = std::get_if<FormulaArg>(arg)) out.push_back(fa->f);
        else corrupt();
        continue;
      }
      kids.clear();
      formula_children(n, kids);
      work.push_back({it.node, true});
      // Pushing in reverse makes the leftmost operand finish first, so the results lie in out in
      // field order.
      for (std::size_t i = kids.size(); i-- > 0;) work.push_back({kids[i], false});
      continue;
    }
    kids.clear();
    formula_children(n, kids);
    // Takes the newest kids.size() entries, which are exactly this node's operands. With two
    // operands and out = [p, a, b], results becomes [a, b] and the resize leaves [p].
    results.assign(std::make_move_iterator(out.end() - static_cast<std::ptrdiff_t>(kids.size())),
                   std::make_move_iterator(out.end()));
    out.resize(out.size() - kids.size());
    identifier id;
    const identifier* idp = nullptr;
    // Only these three alternatives carry an identifier; for the others idp stays null and rebuild
    // ignores it.
    if (const auto* p = std::get_if<Prop>(&n)) id = apply_arithm_identifier_subst(p->id, subst), idp = &id;
    else if (const auto* v = std::get_if<Var>(&n)) id = apply_arithm_identifier_subst(v->id, subst), idp = &id;
    else if (const auto* b = std::get_if<Binder>(&n)) id = apply_arithm_identifier_subst(b->variable, subst), idp = &id;
    meta_ptr r = rebuild(*it.node, results.data(), idp, [&subst](const arithm_ptr& e) { return apply_arithm_subst(e, subst); });
    if (shared) memo.emplace(&n, r);
    out.push_back(std::move(r));
  }
  return out.back();
}

// Substitutes into every option at once, including those that will not be chosen.
// Evaluator::expand avoids this by taking the options one by one.
cond_expression apply_cond_expression_subst(const cond_expression& options, const substitution& subst) {
  cond_expression out;
  out.reserve(options.size());
  for (const auto& [c, f] : options) out.emplace_back(apply_condition_subst(c, subst), apply_formula_subst(f, subst));
  return out;
}

// ---------------------------------------------------------------------------
// Definitions and identifiers.

namespace {

// Definitions may share a name and differ in the number or kinds of their parameters; names of
// parameters and values of arguments play no part.
bool parameters_match(const formula_definition& d, const std::vector<formula_argument>& args) {
  if (d.parameters.size() != args.size()) return false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool formula_param = std::holds_alternative<FormulaParam>(d.parameters[i]);
    if (formula_param != std::holds_alternative<FormulaArg>(args[i])) return false;
  }
  return true;
}

// Expects arguments that parameters_match has accepted, since it indexes the parameters without a
// check of its own.
substitution pair_up(const formula_definition& d, const std::vector<formula_argument>& args) {
  substitution s;
  s.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) s.emplace_back(d.parameters[i], args[i]);
  return s;
}

[[noreturn]] void undefined(const std::string& name) { throw Failure("Identifier '" + name + "' is undefined."); }

} // namespace

resolution resolve_formula(const std::string& name, const std::vector<formula_argument>& arguments,
                           const formula_environment& environment) {
  // The search runs backwards, so among matching definitions the latest one wins.
  for (std::size_t i = environment.size(); i-- > 0;) {
    const formula_definition& d = environment[i];
    if (d.name == name && parameters_match(d, arguments)) {
      // The returned environment ends with the definition itself, which lets its body refer to
      // itself and to earlier definitions but not to later ones. A match at position 2 of 5 yields
      // the first three.
      return resolution{formula_environment(environment.begin(), environment.begin() + static_cast<std::ptrdiff_t>(i + 1)),
                        pair_up(d, arguments), d.options};
    }
  }
  undefined(name);
}

// Joins name and index value with an underscore: x with index 2 + 1 becomes the plain identifier
// x_3. A plain identifier is returned as it is.
identifier eval_identifier(const identifier& id) {
  if (const auto* x = std::get_if<IndexedIdent>(&id))
    return Ident{x->name + "_" + std::to_string(eval_arithm_expr(deref(x->index)))};
  return id;
}

// Expects the identifier to have gone through eval_identifier; an indexed one has no single name
// yet.
std::string identifier_to_str(const identifier& id) {
  if (const auto* x = std::get_if<Ident>(&id)) return x->name;
  throw Failure("identifier is still indexed");
}

std::string as_identifier_to_str(const meta_formula& f) {
  if (const auto* p = std::get_if<Prop>(&f)) return identifier_to_str(p->id);
  if (const auto* v = std::get_if<Var>(&f)) return identifier_to_str(v->id);
  throw Failure("expression is a formula not an identifier");
}

// ---------------------------------------------------------------------------
// Evaluation: a post-order walk over an explicit stack of frames. A use of a
// definition turns its frame into the evaluation of the chosen body, so a
// chain of uses runs as a loop; a use below a connective gets a frame of its
// own. Deterministic evaluation lets a repeated (definition, arguments) key on
// the current path count as a cycle: keys of the open frames are kept in a
// set, and each frame's chain is watched with Brent's cycle detection.

namespace {

// Identifies one use of a definition: its position in the environment plus its evaluated
// arguments. Arithmetic arguments have to be ArithmConst nodes, because hashing and comparison
// read their numbers directly.
struct Key {
  std::size_t def;
  std::vector<formula_argument> args;
  std::size_t hash;
};
using KeyPtr = std::shared_ptr<const Key>;

bool same_arguments(const std::vector<formula_argument>& a, const std::vector<formula_argument>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].index() != b[i].index()) return false;
    if (const auto* x = std::get_if<ArithmArg>(&a[i])) {
      if (std::get<ArithmConst>(*x->e).n != std::get<ArithmConst>(*std::get<ArithmArg>(b[i]).e).n) return false;
    } else if (!(*std::get<FormulaArg>(a[i]).f == *std::get<FormulaArg>(b[i]).f)) {
      return false;
    }
  }
  return true;
}

// The cheap comparisons come first, so the arguments are walked only when position and stored hash
// agree.
bool same_key(const Key& a, const Key& b) { return a.def == b.def && a.hash == b.hash && same_arguments(a.args, b.args); }

struct KeyHash {
  std::size_t operator()(const KeyPtr& k) const { return k->hash; }
};
// Compares the keys pointed to. The default for shared pointers would compare addresses and never
// recognise a repeated use.
struct KeyEq {
  bool operator()(const KeyPtr& a, const KeyPtr& b) const { return same_key(*a, *b); }
};

struct MemoHash {
  std::size_t operator()(const std::pair<const meta_formula*, std::size_t>& p) const {
    return std::hash<const void*>()(p.first) * 31 + p.second;
  }
};

// Bookkeeping of a frame that expanded uses of definitions.
struct Expansion {
  KeyPtr key;        // current key, in the set of open keys
  KeyPtr checkpoint; // Brent: the saved key of this chain
  // lam counts the expansions since the checkpoint was set and power is the count at which it
  // moves on.
  std::uint64_t power = 1, lam = 0;
  // Consecutive expansions of one definition share an entry, so a long self-recursive chain needs
  // a single pair here; finish subtracts these counts again.
  std::vector<std::pair<std::size_t, std::int64_t>> runs; // path counts added
};

// One formula under evaluation. For connectives, stage counts the operands already requested; for
// a Ref it is the position of the next argument. memo_node and memo_env remember where the frame
// started, since expand replaces node and env.
struct Frame {
  meta_ptr node;
  std::size_t env; // the definitions visible: env[0 .. env)
  std::uint32_t stage = 0;
  bool waiting = false; // a formula argument is being evaluated
  meta_ptr memo_node;   // shared start node whose result is memoised
  std::size_t memo_env = 0;
  std::vector<formula_argument> args;
  std::unique_ptr<Expansion> exp;
};

// Good for one evaluation with one environment, to which it keeps a reference, so the environment
// must outlive it. The top frame is advanced step by step, and each finished frame leaves exactly
// one entry in results_ for the frame below.
class Evaluator {
public:
  explicit Evaluator(const formula_environment& env) : env_(env), path_count_(env.size(), 0) {
    // Positions are appended in ascending order, which the binary search in resolve requires.
    for (std::size_t i = 0; i < env.size(); ++i) by_name_[env[i].name].push_back(i);
  }

  meta_ptr run(const meta_ptr& root) {
    deref(root);
    push(root, env_.size(), false);
    while (!frames_.empty()) step();
    return results_.back();
  }

private:
  const formula_environment& env_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
  // For each definition, how many expansions belong to frames still open; expand compares it with
  // max_definition_reentries.
  std::vector<std::int64_t> path_count_;
  std::unordered_set<KeyPtr, KeyHash, KeyEq> open_keys_;
  // The key includes the number of visible definitions, as the same node can resolve its names
  // differently elsewhere. The value holds the start node, to keep its address from being reused,
  // and then the result.
  std::unordered_map<std::pair<const meta_formula*, std::size_t>, std::pair<meta_ptr, meta_ptr>, MemoHash> memo_;
  FormulaHasher hasher_;
  std::vector<Frame> frames_;
  std::vector<meta_ptr> results_;

  // Either places a result at once, for closed or memoised formulas, or opens a frame. The caller
  // picks up the result in the same way in both cases, on its next step.
  void push(const meta_ptr& f, std::size_t env, bool shared) {
    const meta_formula* n = &deref(f);
    if (hasher_.known(n)) { // part of an evaluated argument: closed already
      results_.push_back(f);
      return;
    }
    if (shared) {
      if (auto m = memo_.find({n, env}); m != memo_.end()) {
        results_.push_back(m->second.second);
        return;
      }
    }
    Frame fr;
    fr.node = f;
    fr.env = env;
    if (shared) {
      fr.memo_node = f;
      fr.memo_env = env;
    }
    // May relocate the frames, so references to a Frame are dead afterwards. That is why step and
    // ref_step update the stage before calling push_child and return right after it.
    frames_.push_back(std::move(fr));
  }

  void push_child(const meta_ptr& child, std::size_t env) { push(child, env, child.use_count() > 1); }

  meta_ptr pop_result() {
    meta_ptr r = std::move(results_.back());
    results_.pop_back();
    return r;
  }

  // Takes the result by value, because callers pass the node of the very frame that is popped
  // here.
  void finish(meta_ptr r) {
    Frame& fr = frames_.back();
    // Stored under the formula the frame started with, not the body it ended in, so a shared use
    // of a definition is expanded only once.
    if (fr.memo_node) memo_.emplace(std::make_pair(fr.memo_node.get(), fr.memo_env), std::make_pair(fr.memo_node, r));
    if (fr.exp) {
      open_keys_.erase(fr.exp->key);
      // Undoes this frame's share of the path counts, so that uses standing side by side do not
      // add up, only nested or chained ones.
      for (const auto& [d, n] : fr.exp->runs) path_count_[d] -= n;
    }
    frames_.pop_back();
    results_.push_back(std::move(r));
  }

  void step() {
    const std::size_t top = frames_.size() - 1;
    Frame& fr = frames_[top];
    const meta_formula& n = *fr.node;
    const std::size_t env = fr.env;
    // The labels are positions in meta_formula::variant and must follow its declaration order.
    switch (n.index()) {
    case 0: // TT
    case 1: // FF
      finish(fr.node);
      return;
    case 2: // Prop
    case 3: { // Var
      const identifier& id = n.index() == 2 ? std::get<Prop>(n).id : std::get<Var>(n).id;
      if (std::holds_alternative<Ident>(id)) {
        finish(fr.node);
      } else {
        identifier e = eval_identifier(id);
        finish(n.index() == 2 ? make_meta(Prop{std::move(e)}) : make_meta(Var{std::move(e)}));
      }
      return;
    }
    case 4: // Neg
    case 8: { // Unary
      const meta_ptr& c = n.index() == 4 ? std::get<Neg>(n).f : std::get<Unary>(n).f;
      if (fr.stage == 0) {
        fr.stage = 1;
        push_child(c, env);
        return;
      }
      meta_ptr r = pop_result();
      // An unchanged operand pointer means the whole node is already evaluated and can be passed
      // on.
      if (r == c) finish(fr.node);
      else if (n.index() == 4) finish(make_meta(Neg{std::move(r)}));
      else finish(make_meta(Unary{std::get<Unary>(n).op, std::move(r)}));
      return;
    }
    case 5:    // Or
    case 6:    // And
    case 9:    // Binary
    case 10: { // Modal: the right operand is evaluated first
      const auto [left, right] = two_operands(n);
      if (fr.stage == 0) {
        fr.stage = 1;
        push_child(*right, env);
        return;
      }
      if (fr.stage == 1) {
        fr.stage = 2;
        push_child(*left, env);
        return;
      }
      meta_ptr both[2];
      // The left operand was evaluated last, so its result is popped first and lands in field
      // order at index 0.
      both[0] = pop_result();
      both[1] = pop_result();
      finish(rebuild(fr.node, both, nullptr, [](const arithm_ptr& e) { return e; }));
      return;
    }
    case 7: { // Binder: the body, then the identifier
      const Binder& b = std::get<Binder>(n);
      if (fr.stage == 0) {
        fr.stage = 1;
        push_child(b.body, env);
        return;
      }
      meta_ptr body = pop_result();
      identifier id = eval_identifier(b.variable);
      finish(rebuild(fr.node, &body, &id, [](const arithm_ptr& e) { return e; }));
      return;
    }
    default:
      ref_step(top);
      return;
    }
  }

  // A use of a definition: its arguments in list order, then the expansion.
  void ref_step(std::size_t top) {
    Frame* fr = &frames_[top];
    const Ref& r = std::get<Ref>(*fr->node);
    // Resumes after a formula argument. Its result may have come from a frame or directly from
    // push; either way it is on top of results_.
    if (fr->waiting) {
      fr->args.push_back(FormulaArg{pop_result()});
      fr->waiting = false;
      ++fr->stage;
    }
    while (fr->stage < r.arguments.size()) {
      const formula_argument& arg = r.arguments[fr->stage];
      if (const auto* fa = std::get_if<FormulaArg>(&arg)) {
        fr->waiting = true;
        push_child(fa->f, fr->env);
        return;
      }
      const arithm_ptr& e = std::get<ArithmArg>(arg).e;
      const std::int64_t v = eval_arithm_expr(deref(e));
      // An argument that is already a constant keeps its node; other expressions are replaced by
      // their value, so keys can be compared by number.
      fr->args.push_back(ArithmArg{std::holds_alternative<ArithmConst>(*e) ? e : make_arithm(ArithmConst{v})});
      ++fr->stage;
    }
    expand(*fr, r.name);
  }

  std::size_t resolve(const std::string& name, const std::vector<formula_argument>& args, std::size_t env) const {
    auto it = by_name_.find(name);
    if (it != by_name_.end()) {
      const auto& idx = it->second;
      // lower_bound finds the first position not visible, and the loop walks back from there. With
      // positions {1, 4, 6} and env = 5 it stops at 6, then tries 4 and after that 1.
      for (auto p = std::lower_bound(idx.begin(), idx.end(), env); p != idx.begin();) {
        --p;
        if (parameters_match(env_[*p], args)) return *p;
      }
    }
    undefined(name);
  }

  [[noreturn]] void endless(std::size_t def) const {
    throw Failure("Definition '" + env_[def].name + "' refers to itself without end.");
  }

  void expand(Frame& fr, const std::string& name) {
    // name refers into fr.node, which is replaced further down, so it must not be used after that
    // assignment.
    const std::size_t def = resolve(name, fr.args, fr.env);
    auto key = std::make_shared<Key>();
    key->def = def;
    std::size_t h = mix(0x2545f491, def);
    for (const auto& a : fr.args) {
      if (const auto* x = std::get_if<ArithmArg>(&a)) h = mix(h, std::hash<std::int64_t>()(std::get<ArithmConst>(*x->e).n));
      else h = mix(h, hasher_.hash(std::get<FormulaArg>(a).f));
    }
    key->hash = h;
    key->args = std::move(fr.args);
    fr.args.clear();
    KeyPtr k = std::move(key);

    if (!fr.exp) fr.exp = std::make_unique<Expansion>();
    Expansion& x = *fr.exp;
    // The same definition with the same arguments is still being evaluated, here or in a frame
    // below, so its result would depend on itself.
    if (open_keys_.count(k)) endless(def);
    // Catches repetition along this frame's own chain, whose earlier keys are no longer in
    // open_keys_.
    if (x.checkpoint && same_key(*x.checkpoint, *k)) endless(def);
    // Stops recursion whose arguments keep changing, such as a definition of f(n) as f(n + 1),
    // where no key ever repeats.
    if (path_count_[def] > max_definition_reentries) endless(def);

    // Only the current key of the chain stays in the set, so a long chain of uses does not pile up
    // keys.
    if (x.key) open_keys_.erase(x.key);
    open_keys_.insert(k);
    x.key = k;
    // The checkpoint moves to the 1st, 2nd, 4th, 8th key of the chain and so on. With three keys
    // repeating in turn, the 4th is saved and the 7th equals it, so the cycle is found then. The
    // interval doubles so that it eventually exceeds any cycle length.
    if (!x.checkpoint || ++x.lam == x.power) {
      x.checkpoint = k;
      if (x.lam == x.power) x.power *= 2;
      x.lam = 0;
    }
    ++path_count_[def];
    if (!x.runs.empty() && x.runs.back().first == def) ++x.runs.back().second;
    else x.runs.emplace_back(def, 1);

    // The options, substituted one at a time: the first whose condition holds.
    const formula_definition& d = env_[def];
    const substitution subst = pair_up(d, k->args);
    meta_ptr chosen;
    for (const auto& [c, f] : d.options) {
      // Later options are not even substituted, so a division by zero in one of them does no harm
      // once an earlier condition holds.
      if (eval_condition(deref(apply_condition_subst(c, subst)))) {
        chosen = apply_formula_subst(f, subst);
        break;
      }
    }
    if (!chosen) throw Failure("No condition applies.");

    // Continue in this frame with the body, seen from the definition's place.
    fr.node = std::move(chosen);
    // The body sees the definitions up to and including its own: for def = 2 these are positions 0
    // to 2. Its arguments were evaluated earlier, in the environment of the use.
    fr.env = def + 1;
    fr.stage = 0;
    fr.waiting = false;
    // Happens when the body is just a parameter: the node is then an evaluated argument and is the
    // result already.
    if (hasher_.known(fr.node.get())) {
      finish(fr.node);
    } else if (fr.node.use_count() > 1) {
      // A body without parameters to replace keeps the definition's own node, which may have been
      // evaluated before. finish pops the frame, so fr must not be touched after it.
      if (auto m = memo_.find({fr.node.get(), fr.env}); m != memo_.end()) finish(m->second.second);
    }
  }
};

} // namespace

// Each call starts with empty memos. A formula with neither uses nor indexed identifiers comes
// back as the same pointer.
meta_ptr eval_formula(const meta_ptr& f, const formula_environment& environment) {
  Evaluator ev(environment);
  return ev.run(f);
}

} // namespace Qormetaformula

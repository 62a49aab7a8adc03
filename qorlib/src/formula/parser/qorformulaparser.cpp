/*
 * Turns a token stream into formula environments, and also compares, prints and releases the
 * resulting trees, using explicit stacks in place of recursion. A Machine reads one definition
 * after another, switching between waiting for an operand and holding one in x_, while unfinished
 * operators and open brackets wait as frames on stack_. Folding a frame combines it with x_ and
 * puts the result back into x_. Shorthand operators are rewritten into a smaller set of nodes
 * while folding, and some rewrites use an operand twice, so a result can be a graph with shared
 * nodes. Release and comparison both take that sharing into account.
 */
#include "qorlib/src/formula/parser/qorformulaparser.hpp"

#include <iostream>
#include <string_view>
#include <unordered_set>

namespace Qorformulaparser {

namespace Lx = Qorformulalexer;
using Lx::token_index;

// ---------------------------------------------------------------------------
// Release without recursion. A node under destruction moves its children into
// a local stack; a child that this stack owns alone hands copies of its own
// children to the stack before it goes, so its destructor finds them shared
// and stops at once. Depth of destructor calls stays at two.

namespace {

// Callers may put null pointers on the stack: their use_count is 0, so they are dropped without a
// look at any children.
template <class Node, class Children>
void release_iteratively(std::vector<std::shared_ptr<const Node>>& stack, Children children) {
  while (!stack.empty()) {
    // The entry must leave the stack before children are pushed, or pop_back would drop a child
    // instead. p then dies at the end of each pass, which destroys the node if p was its last
    // owner.
    std::shared_ptr<const Node> p = std::move(stack.back());
    stack.pop_back();
    // A count above 1 means that someone else still needs the node, so its children must stay
    // untouched. For a chain Neg(Neg(TT)) owned by nobody else, each pass pushes one child and
    // frees one node.
    if (p.use_count() == 1) children(*p, stack);
  }
}

// Pushes copies, because the node is const and still holds its own pointers. Constants and
// variables have no children and add nothing.
void arithm_children(const arithm_expr& e, std::vector<arithm_ptr>& out) {
  std::visit(
      [&out](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, ArithmNeg>) {
          if (x.a) out.push_back(x.a);
        } else if constexpr (std::is_same_v<X, ArithmSum> || std::is_same_v<X, ArithmProd> ||
                             std::is_same_v<X, ArithmDiv> || std::is_same_v<X, ArithmMod>) {
          if (x.a) out.push_back(x.a);
          if (x.b) out.push_back(x.b);
        }
      },
      e);
}

// Only nested conditions are collected. The arithmetic operands of CondEq and CondGreater go with
// the node itself, and their own destructor unwinds them.
void condition_children(const condition& c, std::vector<condition_ptr>& out) {
  if (const auto* n = std::get_if<CondNot>(&c)) {
    if (n->c) out.push_back(n->c);
  } else if (const auto* x = std::get_if<CondAnd>(&c)) {
    if (x->c1) out.push_back(x->c1);
    if (x->c2) out.push_back(x->c2);
  } else if (const auto* y = std::get_if<CondOr>(&c)) {
    if (y->c1) out.push_back(y->c1);
    if (y->c2) out.push_back(y->c2);
  }
}

// Only child formulas count here. Index expressions inside identifiers and arithmetic arguments of
// a Ref are left to the destructor of arithm_expr.
void meta_children(const meta_formula& f, std::vector<meta_ptr>& out) {
  auto add = [&out](const meta_ptr& p) {
    if (p) out.push_back(p);
  };
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Neg> || std::is_same_v<X, Unary>) {
          add(x.f);
        } else if constexpr (std::is_same_v<X, Or> || std::is_same_v<X, And> || std::is_same_v<X, Binary>) {
          add(x.a);
          add(x.b);
        } else if constexpr (std::is_same_v<X, Binder>) {
          add(x.body);
        } else if constexpr (std::is_same_v<X, Modal>) {
          add(x.argument);
          add(x.body);
        } else if constexpr (std::is_same_v<X, Ref>) {
          for (const auto& arg : x.arguments)
            if (const auto* fa = std::get_if<FormulaArg>(&arg)) add(fa->f);
        }
      },
      f);
}

} // namespace

// Moving the operands out leaves null pointers in the node, so the member destructors that run
// after this body have nothing left to descend into. A new operand-carrying alternative must be
// added here and in arithm_children, or deep chains of it would be released recursively.
arithm_expr::~arithm_expr() {
  std::vector<arithm_ptr> stack;
  std::visit(
      [&stack](auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, ArithmNeg>) {
          stack.push_back(std::move(x.a));
        } else if constexpr (std::is_same_v<X, ArithmSum> || std::is_same_v<X, ArithmProd> ||
                             std::is_same_v<X, ArithmDiv> || std::is_same_v<X, ArithmMod>) {
          stack.push_back(std::move(x.a));
          stack.push_back(std::move(x.b));
        }
      },
      static_cast<variant&>(*this));
  release_iteratively(stack, arithm_children);
}

// Works as the destructor of arithm_expr does: the nested conditions are moved out first, then
// released in a loop. Both this list and condition_children have to name each alternative that
// holds a condition.
condition::~condition() {
  std::vector<condition_ptr> stack;
  variant& self = *this;
  if (auto* n = std::get_if<CondNot>(&self)) {
    stack.push_back(std::move(n->c));
  } else if (auto* x = std::get_if<CondAnd>(&self)) {
    stack.push_back(std::move(x->c1));
    stack.push_back(std::move(x->c2));
  } else if (auto* y = std::get_if<CondOr>(&self)) {
    stack.push_back(std::move(y->c1));
    stack.push_back(std::move(y->c2));
  }
  release_iteratively(stack, condition_children);
}

// Empties the node of its child formulas before its members are destroyed. The alternatives
// handled here must match those in meta_children, since a child missed in either place is released
// by nested destructor calls.
meta_formula::~meta_formula() {
  std::vector<meta_ptr> stack;
  std::visit(
      [&stack](auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Neg> || std::is_same_v<X, Unary>) {
          stack.push_back(std::move(x.f));
        } else if constexpr (std::is_same_v<X, Or> || std::is_same_v<X, And> || std::is_same_v<X, Binary>) {
          stack.push_back(std::move(x.a));
          stack.push_back(std::move(x.b));
        } else if constexpr (std::is_same_v<X, Binder>) {
          stack.push_back(std::move(x.body));
        } else if constexpr (std::is_same_v<X, Modal>) {
          stack.push_back(std::move(x.argument));
          stack.push_back(std::move(x.body));
        } else if constexpr (std::is_same_v<X, Ref>) {
          // Arithmetic arguments stay in place and are destroyed with the vector; only formula
          // arguments can continue a chain of meta_formula nodes.
          for (auto& arg : x.arguments)
            if (auto* fa = std::get_if<FormulaArg>(&arg)) stack.push_back(std::move(fa->f));
        }
      },
      static_cast<variant&>(*this));
  release_iteratively(stack, meta_children);
}

// ---------------------------------------------------------------------------
// Comparison without recursion.

namespace {

// Gives -1, 0 or 1. Subtracting the two values would wrap around, since std::size_t is unsigned.
int three_way(std::size_t a, std::size_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Meant for the case where at least one side is null, so a non-null a implies a null b. Null sorts
// before non-null, and two nulls are equal.
template <class T>
int null_order(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  return a ? 1 : (b ? -1 : 0);
}

// Walks both trees in step and returns at the first difference; the sign gives the order. Nodes of
// different kinds are ordered by their position in the variant, so the order of the alternatives
// in the type is part of the result.
int compare_arithm(const arithm_expr& x, const arithm_expr& y) {
  std::vector<std::pair<const arithm_expr*, const arithm_expr*>> stack{{&x, &y}};
  auto push = [&stack](const arithm_ptr& a, const arithm_ptr& b) -> int {
    if (!a || !b) return null_order(a, b);
    // The same pointer on both sides means equal subtrees, so nothing needs to be queued for them.
    if (a != b) stack.emplace_back(a.get(), b.get());
    return 0;
  };
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    if (a->index() != b->index()) return three_way(a->index(), b->index());
    int r = 0;
    if (const auto* c = std::get_if<ArithmConst>(a)) {
      r = Qorbasedata::structural_compare(c->n, std::get<ArithmConst>(*b).n);
    } else if (const auto* v = std::get_if<ArithmVar>(a)) {
      r = Qorbasedata::structural_compare(v->name, std::get<ArithmVar>(*b).name);
    } else if (const auto* n = std::get_if<ArithmNeg>(a)) {
      r = push(n->a, std::get<ArithmNeg>(*b).a);
    } else {
      // The four two-operand alternatives share their layout.
      auto ops = [](const arithm_expr& e) -> std::pair<const arithm_ptr*, const arithm_ptr*> {
        return std::visit(
            [](const auto& z) -> std::pair<const arithm_ptr*, const arithm_ptr*> {
              using Z = std::decay_t<decltype(z)>;
              if constexpr (std::is_same_v<Z, ArithmSum> || std::is_same_v<Z, ArithmProd> ||
                            std::is_same_v<Z, ArithmDiv> || std::is_same_v<Z, ArithmMod>)
                return {&z.a, &z.b};
              else
                return {nullptr, nullptr};
            },
            e);
      };
      // Both nodes have the same alternative by now, so ops returns real operand addresses for
      // both and the null pair is not met. For (1 + 2) against (1 + 3), the pair 1 and 1 is popped
      // first and passes, then 2 against 3 decides.
      auto [aa, ab] = ops(*a);
      auto [ba, bb] = ops(*b);
      // a is compared before b: push b first.
      r = push(*ab, *bb);
      if (r == 0) r = push(*aa, *ba);
    }
    if (r != 0) return r;
  }
  return 0;
}

// The same walk as compare_arithm, with second operands pushed first so that first operands are
// compared first. CondTrue and CondFalse carry no data, so equal indices already make them equal.
int compare_condition(const condition& x, const condition& y) {
  std::vector<std::pair<const condition*, const condition*>> stack{{&x, &y}};
  auto push = [&stack](const condition_ptr& a, const condition_ptr& b) -> int {
    if (!a || !b) return null_order(a, b);
    if (a != b) stack.emplace_back(a.get(), b.get());
    return 0;
  };
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    if (a->index() != b->index()) return three_way(a->index(), b->index());
    int r = 0;
    if (const auto* n = std::get_if<CondNot>(a)) {
      r = push(n->c, std::get<CondNot>(*b).c);
    } else if (const auto* c = std::get_if<CondAnd>(a)) {
      const auto& d = std::get<CondAnd>(*b);
      r = push(c->c2, d.c2);
      if (r == 0) r = push(c->c1, d.c1);
    } else if (const auto* o = std::get_if<CondOr>(a)) {
      const auto& d = std::get<CondOr>(*b);
      r = push(o->c2, d.c2);
      if (r == 0) r = push(o->c1, d.c1);
    } else if (const auto* e = std::get_if<CondEq>(a)) {
      const auto& d = std::get<CondEq>(*b);
      // Arithmetic operands are compared at once instead of being queued, because the stack holds
      // only pairs of conditions.
      r = Qorbasedata::structural_compare(e->a, d.a);
      if (r == 0) r = Qorbasedata::structural_compare(e->b, d.b);
    } else if (const auto* g = std::get_if<CondGreater>(a)) {
      const auto& d = std::get<CondGreater>(*b);
      r = Qorbasedata::structural_compare(g->a, d.a);
      if (r == 0) r = Qorbasedata::structural_compare(g->b, d.b);
    }
    if (r != 0) return r;
  }
  return 0;
}

// Hashes a pair of node addresses by identity, not by content. Only the first address is
// multiplied, as a plain XOR would give (p, q) and (q, p) the same hash.
struct PtrPairHash {
  std::size_t operator()(const std::pair<const void*, const void*>& p) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p.first);
    const auto b = reinterpret_cast<std::uintptr_t>(p.second);
    return std::hash<std::uintptr_t>()(a * 0x9e3779b97f4a7c15ULL ^ b);
  }
};

int compare_meta(const meta_formula& x, const meta_formula& y) {
  // Work items in the order of the lexicographic comparison: a pair of
  // formulas, a pair of arguments, a result already known for later, or a
  // note that a pair of shared nodes turned out equal (so a DAG with much
  // sharing is compared in time linear in its nodes).
  enum class K : std::uint8_t { Meta, Arg, Result, MarkEqual };
  // a and b point to formulas for Meta and MarkEqual and to arguments for Arg; result counts only
  // for Result. The pointers are borrowed, which holds because both roots outlive the call.
  struct Item {
    K k;
    bool shared;
    int result;
    const void* a;
    const void* b;
  };
  std::vector<Item> stack{{K::Meta, false, 0, &x, &y}};
  std::unordered_set<std::pair<const void*, const void*>, PtrPairHash> equal_pairs;

  auto push_meta = [&stack](const meta_ptr& a, const meta_ptr& b) {
    // A null mismatch is queued as a Result instead of being returned, so that operands which come
    // earlier in the order still get to decide first.
    if (!a || !b) {
      stack.push_back({K::Result, false, null_order(a, b), nullptr, nullptr});
    } else if (a != b) {
      // Only pairs in which both nodes have more than one owner are remembered in equal_pairs;
      // others skip the cost of the set.
      stack.push_back({K::Meta, a.use_count() > 1 && b.use_count() > 1, 0, a.get(), b.get()});
    }
  };

  while (!stack.empty()) {
    // Copied, not referenced, because the pushes below may reallocate the stack.
    const Item it = stack.back();
    stack.pop_back();
    if (it.k == K::Result) {
      if (it.result != 0) return it.result;
      continue;
    }
    if (it.k == K::MarkEqual) {
      // Reaching this item means that everything pushed above it has been compared without a
      // difference, as any difference would have left the function. The pair is therefore equal as
      // a whole.
      equal_pairs.insert({it.a, it.b});
      continue;
    }
    if (it.k == K::Arg) {
      const auto& fa = *static_cast<const formula_argument*>(it.a);
      const auto& fb = *static_cast<const formula_argument*>(it.b);
      // A formula argument and an arithmetic argument are never equal; their order in the variant
      // decides.
      if (fa.index() != fb.index()) return three_way(fa.index(), fb.index());
      if (const auto* m = std::get_if<FormulaArg>(&fa)) {
        push_meta(m->f, std::get<FormulaArg>(fb).f);
      } else {
        const int r = Qorbasedata::structural_compare(std::get<ArithmArg>(fa).e, std::get<ArithmArg>(fb).e);
        if (r != 0) return r;
      }
      continue;
    }
    const auto& a = *static_cast<const meta_formula*>(it.a);
    const auto& b = *static_cast<const meta_formula*>(it.b);
    if (a.index() != b.index()) return three_way(a.index(), b.index());
    if (it.shared) {
      if (equal_pairs.count({it.a, it.b})) continue;
      // Pushed before the children so that it is popped after all of them. Marking the pair on
      // arrival instead would claim equality before it is known.
      stack.push_back({K::MarkEqual, false, 0, it.a, it.b});
    }
    int r = 0;
    std::visit(
        [&](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          // Cannot throw, since the indices were found equal above. TT and FF match none of the
          // branches below and leave r at 0, which means equal.
          const P& q = std::get<P>(b);
          if constexpr (std::is_same_v<P, Prop> || std::is_same_v<P, Var>) {
            r = Qorbasedata::structural_compare(p.id, q.id);
          } else if constexpr (std::is_same_v<P, Neg>) {
            push_meta(p.f, q.f);
          } else if constexpr (std::is_same_v<P, Or> || std::is_same_v<P, And>) {
            push_meta(p.b, q.b);
            push_meta(p.a, q.a);
          } else if constexpr (std::is_same_v<P, Binder>) {
            // Plain fields are compared at once and the body is queued only when they agree, which
            // gives the order kind, variable, body.
            r = Qorbasedata::structural_compare(p.kind, q.kind);
            if (r == 0) r = Qorbasedata::structural_compare(p.variable, q.variable);
            if (r == 0) push_meta(p.body, q.body);
          } else if constexpr (std::is_same_v<P, Unary>) {
            r = Qorbasedata::structural_compare(p.op, q.op);
            if (r == 0) push_meta(p.f, q.f);
          } else if constexpr (std::is_same_v<P, Binary>) {
            r = Qorbasedata::structural_compare(p.op, q.op);
            if (r == 0) {
              push_meta(p.b, q.b);
              push_meta(p.a, q.a);
            }
          } else if constexpr (std::is_same_v<P, Modal>) {
            r = Qorbasedata::structural_compare(p.kind, q.kind);
            if (r == 0) {
              push_meta(p.body, q.body);
              push_meta(p.argument, q.argument);
            }
          } else if constexpr (std::is_same_v<P, Ref>) {
            r = Qorbasedata::structural_compare(p.name, q.name);
            if (r == 0) {
              const std::size_t n = std::min(p.arguments.size(), q.arguments.size());
              // The length comparison goes to the bottom, so it counts only when all common
              // arguments are equal. For arguments (a, b) against (a, c, d), b against c decides
              // before the lengths 2 and 3 are looked at.
              stack.push_back({K::Result, false, three_way(p.arguments.size(), q.arguments.size()), nullptr, nullptr});
              // Counts down so that argument 0 ends on top and is compared first; testing i-- > 0
              // keeps the unsigned index from wrapping and covers n = 0.
              for (std::size_t i = n; i-- > 0;)
                stack.push_back({K::Arg, false, 0, &p.arguments[i], &q.arguments[i]});
            }
          }
        },
        static_cast<const meta_formula::variant&>(a));
    if (r != 0) return r;
  }
  return 0;
}

} // namespace

// Equality follows from the ordering, so == and structural comparison cannot disagree. Two trees
// built separately are equal if their contents are.
bool operator==(const arithm_expr& a, const arithm_expr& b) { return compare_arithm(a, b) == 0; }
bool operator==(const condition& a, const condition& b) { return compare_condition(a, b) == 0; }
bool operator==(const meta_formula& a, const meta_formula& b) { return compare_meta(a, b) == 0; }

// ---------------------------------------------------------------------------
// Debug texts, built with an explicit stack of chunks.

namespace {

// One pending piece of output: literal text in s for Lit, otherwise the address of a node,
// identifier or argument in p. Both are views, so whatever they refer to must stay alive until
// render returns.
struct Chunk {
  enum K : std::uint8_t { Lit, A, C, I, M, Arg } k;
  std::string_view s;
  const void* p;
};

// Appends to out without clearing it, which lets the environment text collect many pieces in one
// string. Shared nodes are written out again at each place where they occur.
void render(std::string& out, Chunk root) {
  std::vector<Chunk> stack{root};
  auto lit = [](std::string_view s) { return Chunk{Chunk::Lit, s, nullptr}; };
  // Chunks are pushed in reverse so that they come out in reading order.
  auto emit = [&stack](std::initializer_list<Chunk> ps) {
    for (auto it = ps.end(); it != ps.begin();) stack.push_back(*--it);
  };
  auto A = [](const arithm_ptr& e) { return Chunk{Chunk::A, {}, e.get()}; };
  auto C = [](const condition_ptr& c) { return Chunk{Chunk::C, {}, c.get()}; };
  auto M = [](const meta_ptr& f) { return Chunk{Chunk::M, {}, f.get()}; };
  // Takes the address of the identifier where it lies inside its node; passing a temporary would
  // leave a dangling pointer on the stack.
  auto I = [](const identifier& id) { return Chunk{Chunk::I, {}, &id}; };

  while (!stack.empty()) {
    const Chunk pc = stack.back();
    stack.pop_back();
    if (pc.k == Chunk::Lit) {
      out.append(pc.s);
      continue;
    }
    // A missing child becomes visible text, so an incomplete tree can still be printed.
    if (pc.p == nullptr) {
      out.append("<null>");
      continue;
    }
    switch (pc.k) {
    // Each two-operand node gets its own brackets, so the text shows the grouping without any
    // precedence rules. An input x - 1 appears as (x + (-1)), because the parser stores a
    // subtraction as a sum with a negated operand.
    case Chunk::A: {
      const auto& e = *static_cast<const arithm_expr*>(pc.p);
      if (const auto* c = std::get_if<ArithmConst>(&e)) out.append(std::to_string(c->n));
      else if (const auto* v = std::get_if<ArithmVar>(&e)) out.append(v->name);
      else if (const auto* n = std::get_if<ArithmNeg>(&e)) emit({lit("(-"), A(n->a), lit(")")});
      else if (const auto* s = std::get_if<ArithmSum>(&e)) emit({lit("("), A(s->a), lit(" + "), A(s->b), lit(")")});
      else if (const auto* p = std::get_if<ArithmProd>(&e)) emit({lit("("), A(p->a), lit(" * "), A(p->b), lit(")")});
      else if (const auto* d = std::get_if<ArithmDiv>(&e)) emit({lit("("), A(d->a), lit(" / "), A(d->b), lit(")")});
      else if (const auto* m = std::get_if<ArithmMod>(&e)) emit({lit("("), A(m->a), lit(" % "), A(m->b), lit(")")});
      break;
    }
    case Chunk::C: {
      const auto& c = *static_cast<const condition*>(pc.p);
      if (std::holds_alternative<CondTrue>(c)) out.append("tt");
      else if (std::holds_alternative<CondFalse>(c)) out.append("ff");
      else if (const auto* n = std::get_if<CondNot>(&c)) emit({lit("!!"), C(n->c)});
      else if (const auto* x = std::get_if<CondAnd>(&c)) emit({lit("("), C(x->c1), lit(" && "), C(x->c2), lit(")")});
      else if (const auto* y = std::get_if<CondOr>(&c)) emit({lit("("), C(y->c1), lit(" || "), C(y->c2), lit(")")});
      else if (const auto* q = std::get_if<CondEq>(&c)) emit({lit("("), A(q->a), lit(" = "), A(q->b), lit(")")});
      else if (const auto* g = std::get_if<CondGreater>(&c)) emit({lit("("), A(g->a), lit(" > "), A(g->b), lit(")")});
      break;
    }
    case Chunk::I: {
      const auto& id = *static_cast<const identifier*>(pc.p);
      if (const auto* s = std::get_if<Ident>(&id)) out.append(s->name);
      else {
        const auto& x = std::get<IndexedIdent>(id);
        // The name is emitted as a view into the node, and the index follows with its own
        // brackets: index i + 1 on name p gives p_(i + 1).
        emit({lit(x.name), lit("_"), A(x.index)});
      }
      break;
    }
    case Chunk::Arg: {
      const auto& arg = *static_cast<const formula_argument*>(pc.p);
      if (const auto* f = std::get_if<FormulaArg>(&arg)) stack.push_back(M(f->f));
      else stack.push_back(A(std::get<ArithmArg>(arg).e));
      break;
    }
    case Chunk::M: {
      const auto& f = *static_cast<const meta_formula*>(pc.p);
      std::visit(
          [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, TT>) out.append("TT");
            else if constexpr (std::is_same_v<X, FF>) out.append("FF");
            else if constexpr (std::is_same_v<X, Prop>) emit({lit("Prop("), I(x.id), lit(")")});
            else if constexpr (std::is_same_v<X, Var>) emit({lit("Var("), I(x.id), lit(")")});
            else if constexpr (std::is_same_v<X, Neg>) emit({lit("Neg("), M(x.f), lit(")")});
            else if constexpr (std::is_same_v<X, Or>) emit({lit("Or("), M(x.a), lit(", "), M(x.b), lit(")")});
            else if constexpr (std::is_same_v<X, And>) emit({lit("And("), M(x.a), lit(", "), M(x.b), lit(")")});
            else if constexpr (std::is_same_v<X, Binder>)
              emit({lit("Binder("), lit(x.kind), lit(", "), I(x.variable), lit(", "), M(x.body), lit(")")});
            else if constexpr (std::is_same_v<X, Unary>)
              emit({lit("Unary("), lit(x.op), lit(", "), M(x.f), lit(")")});
            else if constexpr (std::is_same_v<X, Binary>)
              emit({lit("Binary("), lit(x.op), lit(", "), M(x.a), lit(", "), M(x.b), lit(")")});
            else if constexpr (std::is_same_v<X, Modal>)
              emit({lit("Modal("), lit(x.kind), lit(", "), M(x.argument), lit(", "), M(x.body), lit(")")});
            else if constexpr (std::is_same_v<X, Ref>) {
              // Pushed in reverse by hand because the number of arguments varies. With two
              // arguments the stack receives "])", argument 1, ", ", argument 0 and then the head,
              // which reads back as Ref(name, [argument 0, argument 1]).
              stack.push_back(lit("])"));
              for (std::size_t i = x.arguments.size(); i-- > 0;) {
                stack.push_back(Chunk{Chunk::Arg, {}, &x.arguments[i]});
                if (i > 0) stack.push_back(lit(", "));
              }
              emit({lit("Ref("), lit(x.name), lit(", [")});
            }
          },
          static_cast<const meta_formula::variant&>(f));
      break;
    }
    // Literals are appended before the switch; the case is here only so that each kind is listed.
    case Chunk::Lit:
      break;
    }
  }
}

} // namespace

std::string to_string(const arithm_expr& e) {
  std::string out;
  render(out, {Chunk::A, {}, &e});
  return out;
}
std::string to_string(const condition& c) {
  std::string out;
  render(out, {Chunk::C, {}, &c});
  return out;
}
std::string to_string(const identifier& id) {
  std::string out;
  render(out, {Chunk::I, {}, &id});
  return out;
}
std::string to_string(const meta_formula& f) {
  std::string out;
  render(out, {Chunk::M, {}, &f});
  return out;
}
std::string to_string(const formula_environment& env) {
  std::string out;
  for (const auto& d : env) {
    out += d.name;
    if (!d.parameters.empty()) {
      out += "(";
      for (std::size_t i = 0; i < d.parameters.size(); ++i) {
        if (i > 0) out += ", ";
        std::visit([&out](const auto& p) { out += p.name; }, d.parameters[i]);
      }
      out += ")";
    }
    out += " :=";
    for (const auto& [c, f] : d.options) {
      out += " \\ ";
      // A null condition or formula leaves its place empty here, unlike a null child inside a
      // tree, which prints as <null>.
      if (c) render(out, {Chunk::C, {}, c.get()});
      out += " -> ";
      if (f) render(out, {Chunk::M, {}, f.get()});
    }
    out += ";\n";
  }
  return out;
}

// GoogleTest finds these by argument-dependent lookup and uses them to show values in failed
// assertions.
void PrintTo(const arithm_expr& e, std::ostream* os) { *os << to_string(e); }
void PrintTo(const condition& c, std::ostream* os) { *os << to_string(c); }
void PrintTo(const meta_formula& f, std::ostream* os) { *os << to_string(f); }

// ---------------------------------------------------------------------------
// The grammar: a shift-reduce machine over an explicit stack of pending
// operators, so nesting depth costs memory, never call depth.
//
// Operands carry one of three types: formula (F), arithmetic (A) or condition
// (C). Where the text admits more than one (an argument of a reference is a
// formula or arithmetic; a condition mixes conditions and arithmetic), an
// opening bracket stays undecided until its content closes. Every token is
// checked against what may follow before the next one is read, so a syntax
// error is reported at the first token that cannot continue a program, as
// an LR parser would.

namespace {

// Separate bits, so that one byte can hold the set of types a place admits. An Operand has exactly
// one bit set, or 0 when nothing is held.
enum TypeBits : std::uint8_t { TF = 1, TA = 2, TC = 4 };

enum class FK : std::uint8_t {
  // Operators waiting for their (right) operand.
  Neg,       // "!" / "~"                          F -> F, level 6
  UnaryOp,   // "()", "<>", "[]", prefix name      F -> F, level 6
  ModalBody, // "<" a ">" / "[" a "]"              F -> F, level 6
  Binder,    // "mu" V "." / "nu" V "."            F -> F, takes all to its right
  FBin,      // a binary formula operator           F -> F
  Index,     // name "_"                            A -> F
  ANeg,      // unary "-"                           A -> A, takes all to its right
  ABin,      // a binary arithmetic operator        A -> A
  CNot,      // "!!"                                C -> C, level 3
  CBin,      // "&&" / "||"                         C -> C
  CCmp,      // a comparison                        A -> C
  // Delimiters.
  Bracket,     // "("
  RefArgs,     // "#name("
  ModalOpen,   // "<" or "["
  BinderIndex, // "mu" V "_": waits for "."
  Base         // the body of a definition
};

// Where the parser stands in a definition body: a plain formula, the condition of an option before
// its "->", or the formula of an option after it. close() moves between the last two.
enum class BaseMode : std::uint8_t { Formula, OptCond, OptFormula };

// Only the pointer that belongs to type is set. The set_ methods replace the whole struct, so no
// pointer of an earlier operand stays behind.
struct Operand {
  std::uint8_t type = 0;
  meta_ptr f;
  arithm_ptr a;
  condition_ptr c;
};

// One layout serves all kinds, and each kind uses only some of the fields. For Binder and
// BinderIndex, op tells mu from nu.
struct Frame {
  FK kind;
  std::size_t op = 0;     // token index of the operator
  std::uint8_t level = 0; // binding level of binary operators
  // Set for Bracket only: the types admitted where the bracket stands, checked against its content
  // at the ")".
  std::uint8_t allowed = 0;
  bool is_var = false;    // Index: a variable rather than a proposition
  std::string text;       // operator text, name, modality kind, binder variable
  meta_ptr left;          // left operand of FBin, argument of ModalBody
  arithm_ptr left_a;      // left operand of ABin and CCmp, index of a Binder variable
  condition_ptr left_c;   // left operand of CBin
  // Arguments of a RefArgs frame that are already complete.
  std::vector<formula_argument> args;
};

// Besides checking operands, this decides how a name is read: in "a b", the b can start a formula,
// so a becomes a prefix operator. To use b as an infix operator, the operand before it must not be
// a bare name, as in "(a) b c".
bool starts_formula(std::size_t k) {
  switch (k) {
  case token_index<Lx::Ttt>:
  case token_index<Lx::Tff>:
  case token_index<Lx::TNeg>:
  case token_index<Lx::TBracketOpen>:
  case token_index<Lx::TNext>:
  case token_index<Lx::TFinally>:
  case token_index<Lx::TGenerally>:
  case token_index<Lx::TDiamondOpen>:
  case token_index<Lx::TBoxOpen>:
  case token_index<Lx::TMu>:
  case token_index<Lx::TNu>:
  case token_index<Lx::TProp>:
  case token_index<Lx::TVar>:
  case token_index<Lx::TFormulaIdent>:
    return true;
  default:
    return false;
  }
}

// Accepts only the three name tokens; std::get throws std::bad_variant_access for others.
std::string name_of(const Lx::formula_token& t) {
  if (const auto* p = std::get_if<Lx::TProp>(&t)) return p->text;
  if (const auto* v = std::get_if<Lx::TVar>(&t)) return v->text;
  return std::get<Lx::TFormulaIdent>(t).text;
}

// What the main loop does next: read an operand, handle the token after a finished operand, or
// stop at the end of the definition.
enum class Step : std::uint8_t { Expect, Hold, Done };

// Keeps references to the lexer and the buffer, so both must outlive it. Between steps, cur_ is
// the first token not yet used.
class Machine {
public:
  Machine(const lexer_function& lexer, Lx::lexbuf& buffer) : lexer_(lexer), buffer_(buffer) {}

  formula_environment run() {
    formula_environment env;
    advance();
    for (;;) {
      // An input without definitions falls through to the next check and is a syntax error, since
      // TEOL is not a name.
      if (k() == token_index<Lx::TEOL> && !env.empty()) return env;
      if (k() != token_index<Lx::TFormulaIdent>) fail();
      env.push_back(definition());
      // definition() leaves cur_ at its ";", so the token after it is read only once the
      // definition has been stored.
      advance();
    }
  }

private:
  const lexer_function& lexer_;
  Lx::lexbuf& buffer_;
  Lx::formula_token cur_;
  std::vector<Frame> stack_;
  Operand x_;
  BaseMode mode_ = BaseMode::Formula;
  cond_expression options_;
  condition_ptr pending_cond_;

  void advance() { cur_ = lexer_(buffer_); }
  std::size_t k() const { return cur_.index(); }

  // Can be called at any depth: the exception abandons the half-built stack, and the shared
  // pointers release what was built so far.
  [[noreturn]] void fail() {
    parse_error("syntax error");
    throw SyntaxError();
  }

  // One definition; cur_ is its name. Returns with cur_ at its ";".
  formula_definition definition() {
    formula_definition def;
    def.name = std::get<Lx::TFormulaIdent>(cur_).text;
    advance();
    if (k() == token_index<Lx::TBracketOpen>) {
      // Each "(" or "," must be followed by a parameter name, so an empty list and a trailing
      // comma are both errors.
      for (;;) {
        advance();
        if (const auto* f = std::get_if<Lx::TFormulaIdent>(&cur_)) def.parameters.push_back(FormulaParam{f->text});
        else if (const auto* a = std::get_if<Lx::TArithmVar>(&cur_)) def.parameters.push_back(ArithmParam{a->text});
        else fail();
        advance();
        if (k() == token_index<Lx::TDelim>) continue;
        if (k() == token_index<Lx::TBracketClose>) break;
        fail();
      }
      advance();
    }
    if (k() != token_index<Lx::TBeginDef>) fail();
    advance();
    // The same machine serves all definitions, so whatever the previous one left behind is cleared
    // first.
    stack_.clear();
    options_.clear();
    pending_cond_.reset();
    x_ = Operand{};
    // Base is a delimiter that folding does not remove, so stack_.back() stays valid throughout
    // the body.
    push(FK::Base);
    // A body that starts with a backslash is a list of options; any other body is a single
    // formula, and close() then refuses a later backslash.
    if (k() == token_index<Lx::TMatchOption>) {
      mode_ = BaseMode::OptCond;
      advance();
    } else {
      mode_ = BaseMode::Formula;
    }
    Step s = Step::Expect;
    while (s != Step::Done) s = s == Step::Expect ? expect_operand() : have_operand();
    def.options = std::move(options_);
    // A moved-from vector has an unspecified value, hence the explicit clear.
    options_.clear();
    stack_.clear();
    return def;
  }

  // The types with which an operand may begin under the top frame. The result can be wider than
  // what is finally needed: "!!" wants a condition, but its operand may begin with arithmetic, as
  // in "!! x = 1".
  std::uint8_t allowed() const {
    const Frame& t = stack_.back();
    switch (t.kind) {
    case FK::Index:
    case FK::BinderIndex:
    case FK::ANeg:
    case FK::ABin:
    case FK::CCmp:
      return TA;
    case FK::CNot:
    case FK::CBin:
      return TC | TA;
    case FK::Bracket:
      return t.allowed;
    case FK::RefArgs:
      return TF | TA;
    case FK::Base:
      return mode_ == BaseMode::OptCond ? (TC | TA) : TF;
    default:
      return TF;
    }
  }

  // The returned reference is good only until the next push, since the vector may move its frames.
  Frame& push(FK kind, std::string text = {}) {
    Frame f;
    f.kind = kind;
    f.text = std::move(text);
    stack_.push_back(std::move(f));
    return stack_.back();
  }

  void set_f(meta_ptr f) { x_ = Operand{TF, std::move(f), nullptr, nullptr}; }
  void set_a(arithm_ptr a) { x_ = Operand{TA, nullptr, std::move(a), nullptr}; }
  void set_c(condition_ptr c) { x_ = Operand{TC, nullptr, nullptr, std::move(c)}; }

  // Handles cur_ where an operand must begin. A complete atom gives Hold, while a prefix operator
  // or opening delimiter is pushed and gives Expect.
  Step expect_operand() {
    // Taken before any push, because a new top frame would change the answer.
    const std::uint8_t s = allowed();
    switch (k()) {
    case token_index<Lx::TArithmConst>:
      if (!(s & TA)) fail();
      set_a(make_arithm(ArithmConst{std::get<Lx::TArithmConst>(cur_).value}));
      advance();
      return Step::Hold;
    case token_index<Lx::TArithmVar>:
      if (!(s & TA)) fail();
      set_a(make_arithm(ArithmVar{std::get<Lx::TArithmVar>(cur_).text}));
      advance();
      return Step::Hold;
    case token_index<Lx::TArithmNeg>:
      if (!(s & TA)) fail();
      // The frame has no level and is not folded by a following operator, so "- x + 1" reads as
      // -(x + 1).
      push(FK::ANeg);
      advance();
      return Step::Expect;
    case token_index<Lx::TBracketOpen>:
      // The bracket admits what its place admits; its content decides.
      push(FK::Bracket).allowed = s;
      advance();
      return Step::Expect;
    case token_index<Lx::Ttt>:
    case token_index<Lx::Tff>: {
      const bool t = k() == token_index<Lx::Ttt>;
      // No place admits both a formula and a condition, so at most one of these two tests can
      // succeed.
      if (s & TF) set_f(t ? make_meta(TT{}) : make_meta(FF{}));
      else if (s & TC) set_c(t ? make_condition(CondTrue{}) : make_condition(CondFalse{}));
      else fail();
      advance();
      return Step::Hold;
    }
    case token_index<Lx::TCondNot>:
      if (!(s & TC)) fail();
      push(FK::CNot);
      advance();
      return Step::Expect;
    default:
      break;
    }
    if (!starts_formula(k()) || !(s & TF)) fail();
    switch (k()) {
    case token_index<Lx::TNeg>:
      push(FK::Neg);
      break;
    case token_index<Lx::TNext>:
      push(FK::UnaryOp, "()");
      break;
    case token_index<Lx::TFinally>:
      push(FK::UnaryOp, "<>");
      break;
    case token_index<Lx::TGenerally>:
      push(FK::UnaryOp, "[]");
      break;
    case token_index<Lx::TDiamondOpen>:
      // The text names the kind of modality and is also what close() uses to match the closing
      // token.
      push(FK::ModalOpen, "<>");
      break;
    case token_index<Lx::TBoxOpen>:
      push(FK::ModalOpen, "[]");
      break;
    case token_index<Lx::TMu>:
    case token_index<Lx::TNu>: {
      const std::size_t kind = k();
      advance();
      const auto* v = std::get_if<Lx::TVar>(&cur_);
      if (v == nullptr) fail();
      // v points into cur_, which the next advance overwrites, so the name is copied first.
      std::string name = v->text;
      advance();
      // After "_" an index expression follows, and the frame becomes a Binder only when its "."
      // arrives in have_operand. After "." the binder is complete and the body follows.
      if (k() == token_index<Lx::TArithmIndex>) push(FK::BinderIndex, std::move(name)).op = kind;
      else if (k() == token_index<Lx::TPoint>) push(FK::Binder, std::move(name)).op = kind;
      else fail();
      break;
    }
    case token_index<Lx::TProp>:
    case token_index<Lx::TVar>: {
      const bool is_var = k() == token_index<Lx::TVar>;
      std::string name = name_of(cur_);
      advance();
      if (k() == token_index<Lx::TArithmIndex>) {
        push(FK::Index, std::move(name)).is_var = is_var;
        break;
      }
      if (starts_formula(k())) {
        // A name before the start of a formula is a prefix operator.
        push(FK::UnaryOp, std::move(name));
        // Returns without the advance below, because cur_ is already the first token of the
        // operand.
        return Step::Expect;
      }
      if (is_var) set_f(make_meta(Var{Ident{std::move(name)}}));
      else set_f(make_meta(Prop{Ident{std::move(name)}}));
      return Step::Hold;
    }
    case token_index<Lx::TFormulaIdent>: {
      std::string name = name_of(cur_);
      advance();
      if (k() == token_index<Lx::TBracketOpen>) {
        push(FK::RefArgs, std::move(name));
        break;
      }
      // A name without a bracket is a reference without arguments; cur_ has already moved past it.
      set_f(make_meta(Ref{std::move(name), {}}));
      return Step::Hold;
    }
    default:
      fail();
    }
    advance();
    return Step::Expect;
  }

  // A higher level binds tighter, and 0 means not a binary formula operator. Level 6 is left free
  // for the prefix operators, so a name used as infix binds tighter than they do: "! (a) b c"
  // negates the whole infix expression.
  static std::uint8_t formula_level(std::size_t k) {
    switch (k) {
    case token_index<Lx::TPoint>: return 1;
    case token_index<Lx::TIff>: return 2;
    case token_index<Lx::TImplies>:
    case token_index<Lx::TInvImplies>: return 3;
    case token_index<Lx::TOr>:
    case token_index<Lx::TXor>: return 4;
    case token_index<Lx::TAnd>: return 5;
    case token_index<Lx::TProp>:
    case token_index<Lx::TVar>: return 7; // a name used as infix operator
    default: return 0;
    }
  }
  // Each operator has its own level, with "-" the weakest, so x - y + z reads as x - (y + z) and 2
  // * 3 + 4 as (2 * 3) + 4.
  static std::uint8_t arithm_level(std::size_t k) {
    switch (k) {
    case token_index<Lx::TArithmNeg>: return 1;
    case token_index<Lx::TArithmSum>: return 2;
    case token_index<Lx::TArithmProd>: return 3;
    case token_index<Lx::TArithmDiv>: return 4;
    case token_index<Lx::TArithmMod>: return 5;
    default: return 0;
    }
  }
  // "<" and ">" also delimit modalities; have_operand uses the held type and the frame below to
  // tell the two uses apart.
  static bool is_comparison(std::size_t k) {
    switch (k) {
    case token_index<Lx::TCondEq>:
    case token_index<Lx::TCondUneq>:
    case token_index<Lx::TCondGreaterEq>:
    case token_index<Lx::TCondLessEq>:
    case token_index<Lx::TDiamondOpen>:
    case token_index<Lx::TDiamondClose>:
      return true;
    default:
      return false;
    }
  }

  // Whether a pending formula operator takes the operand before an incoming
  // binary operator of the given level (equal levels group to the right).
  static bool binds_tighter(const Frame& f, std::uint8_t level) {
    switch (f.kind) {
    case FK::Neg:
    case FK::UnaryOp:
    case FK::ModalBody:
      return 6 > level;
    case FK::FBin:
      return f.level > level;
    default:
      return false;
    }
  }

  // Whether a comparison may start above this frame. CCmp is not among them, so a chain such as "x
  // = y = z" is refused.
  bool c_context(const Frame& f) const {
    switch (f.kind) {
    case FK::CNot:
    case FK::CBin:
      return true;
    case FK::Bracket:
      return (f.allowed & TC) != 0;
    case FK::Base:
      return mode_ == BaseMode::OptCond;
    default:
      return false;
    }
  }

  // Folds the top frame into the operand; false when the top is a delimiter.
  bool reduce_one() {
    Frame& t = stack_.back();
    switch (t.kind) {
    case FK::Neg:
    case FK::UnaryOp:
    case FK::ModalBody:
    case FK::Binder:
    case FK::FBin: {
      if (x_.type != TF) fail();
      meta_ptr r;
      if (t.kind == FK::Neg) r = make_meta(Neg{std::move(x_.f)});
      else if (t.kind == FK::UnaryOp) r = make_meta(Unary{std::move(t.text), std::move(x_.f)});
      else if (t.kind == FK::ModalBody) r = make_meta(Modal{std::move(t.text), std::move(t.left), std::move(x_.f)});
      else if (t.kind == FK::Binder) {
        // A non-null left_a tells "mu V_i ." from "mu V .", as both reach this point as a Binder.
        identifier id = t.left_a ? identifier(IndexedIdent{std::move(t.text), std::move(t.left_a)})
                                 : identifier(Ident{std::move(t.text)});
        r = make_meta(Binder{t.op == token_index<Lx::TMu> ? "mu" : "nu", std::move(id), std::move(x_.f)});
      }
      else r = build_formula_binary(t, std::move(x_.f));
      stack_.pop_back();
      set_f(std::move(r));
      return true;
    }
    // The index ends here and the operand changes from arithmetic to a formula, a Var or a Prop
    // depending on the name before "_".
    case FK::Index: {
      if (x_.type != TA) fail();
      identifier id = IndexedIdent{std::move(t.text), std::move(x_.a)};
      meta_ptr r = t.is_var ? make_meta(Var{std::move(id)}) : make_meta(Prop{std::move(id)});
      stack_.pop_back();
      set_f(std::move(r));
      return true;
    }
    case FK::ANeg:
    case FK::ABin: {
      if (x_.type != TA) fail();
      arithm_ptr r = t.kind == FK::ANeg ? make_arithm(ArithmNeg{std::move(x_.a)}) : build_arithm_binary(t, std::move(x_.a));
      stack_.pop_back();
      set_a(std::move(r));
      return true;
    }
    case FK::CCmp: {
      if (x_.type != TA) fail();
      condition_ptr r = build_comparison(t, std::move(x_.a));
      stack_.pop_back();
      set_c(std::move(r));
      return true;
    }
    case FK::CNot:
    case FK::CBin: {
      // Plain arithmetic is no condition: the right side of "&&" must have become one through a
      // comparison.
      if (x_.type != TC) fail();
      condition_ptr r;
      if (t.kind == FK::CNot) r = make_condition(CondNot{std::move(x_.c)});
      else if (t.op == token_index<Lx::TCondAnd>) r = make_condition(CondAnd{std::move(t.left_c), std::move(x_.c)});
      else r = make_condition(CondOr{std::move(t.left_c), std::move(x_.c)});
      stack_.pop_back();
      set_c(std::move(r));
      return true;
    }
    default:
      return false;
    }
  }

  // Stops at any frame that is not arithmetic, which leaves Index, BinderIndex, CCmp or a
  // delimiter on top for the caller to judge.
  void reduce_arithmetic() {
    while (stack_.back().kind == FK::ANeg || stack_.back().kind == FK::ABin) reduce_one();
  }

  // An arithmetic operand that a formula token ends must complete an index.
  void finish_index() {
    // Formula operands pass through unchanged. For "p_i + 1 & q" the sum is folded first and then
    // the index, so "&" finds the proposition p with index i + 1.
    if (x_.type != TA) return;
    reduce_arithmetic();
    if (stack_.back().kind != FK::Index) fail();
    reduce_one();
  }

  // Rewrites implications, equivalence and exclusive or into And, Or and Neg, so that later code
  // meets only those. Other operators become Binary nodes with their text.
  static meta_ptr build_formula_binary(Frame& t, meta_ptr b) {
    meta_ptr a = std::move(t.left);
    switch (t.op) {
    case token_index<Lx::TAnd>: return make_meta(And{std::move(a), std::move(b)});
    case token_index<Lx::TOr>: return make_meta(Or{std::move(a), std::move(b)});
    case token_index<Lx::TImplies>: return make_meta(Or{make_meta(Neg{std::move(a)}), std::move(b)});
    case token_index<Lx::TInvImplies>: return make_meta(Or{std::move(a), make_meta(Neg{std::move(b)})});
    case token_index<Lx::TIff>:
      // a and b are copied as pointers, not moved, since each is used twice. The nodes are shared,
      // so nested equivalences grow the graph by a few nodes per level while the written-out tree
      // doubles.
      return make_meta(Or{make_meta(And{a, b}), make_meta(And{make_meta(Neg{a}), make_meta(Neg{b})})});
    case token_index<Lx::TXor>:
      return make_meta(Or{make_meta(And{a, make_meta(Neg{b})}), make_meta(And{make_meta(Neg{a}), b})});
    case token_index<Lx::TPoint>: return make_meta(Binary{".", std::move(a), std::move(b)});
    default: return make_meta(Binary{std::move(t.text), std::move(a), std::move(b)});
    }
  }

  static arithm_ptr build_arithm_binary(Frame& t, arithm_ptr b) {
    arithm_ptr a = std::move(t.left_a);
    switch (t.op) {
    case token_index<Lx::TArithmSum>: return make_arithm(ArithmSum{std::move(a), std::move(b)});
    // There is no node for subtraction: x - y is stored as x + (-y).
    case token_index<Lx::TArithmNeg>: return make_arithm(ArithmSum{std::move(a), make_arithm(ArithmNeg{std::move(b)})});
    case token_index<Lx::TArithmProd>: return make_arithm(ArithmProd{std::move(a), std::move(b)});
    case token_index<Lx::TArithmDiv>: return make_arithm(ArithmDiv{std::move(a), std::move(b)});
    default: return make_arithm(ArithmMod{std::move(a), std::move(b)});
    }
  }

  // Conditions know only equality and "greater", so the other comparisons are composed from these.
  // Operands used twice are shared, not cloned.
  static condition_ptr build_comparison(Frame& t, arithm_ptr b) {
    arithm_ptr a = std::move(t.left_a);
    switch (t.op) {
    case token_index<Lx::TCondEq>: return make_condition(CondEq{std::move(a), std::move(b)});
    case token_index<Lx::TCondUneq>: return make_condition(CondNot{make_condition(CondEq{std::move(a), std::move(b)})});
    case token_index<Lx::TDiamondClose>: return make_condition(CondGreater{std::move(a), std::move(b)});
    // "x < y" becomes y > x by swapping the operands.
    case token_index<Lx::TDiamondOpen>: return make_condition(CondGreater{std::move(b), std::move(a)});
    case token_index<Lx::TCondGreaterEq>:
      return make_condition(CondOr{make_condition(CondGreater{a, b}), make_condition(CondEq{a, b})});
    default: // "<="
      // "3 <= 5" becomes (5 > 3) || (5 = 3), with the operands swapped in both parts.
      return make_condition(CondOr{make_condition(CondGreater{b, a}), make_condition(CondEq{b, a})});
    }
  }

  // Moves the held operand to the left side of a new frame. The operator's index and, for an infix
  // name, its text must be taken from cur_ before the advance replaces it.
  Step push_binary(FK kind, std::uint8_t level) {
    Frame& f = push(kind);
    f.op = k();
    f.level = level;
    if (kind == FK::ABin || kind == FK::CCmp) f.left_a = std::move(x_.a);
    else if (kind == FK::CBin) f.left_c = std::move(x_.c);
    else {
      f.left = std::move(x_.f);
      if (f.op == token_index<Lx::TProp> || f.op == token_index<Lx::TVar>) f.text = name_of(cur_);
    }
    x_ = Operand{};
    advance();
    return Step::Expect;
  }

  // Handles cur_ while an operand is held.
  Step have_operand() {
    const std::size_t t = k();
    if (const std::uint8_t level = arithm_level(t)) {
      if (x_.type != TA) fail();
      while (stack_.back().kind == FK::ABin && stack_.back().level > level) reduce_one();
      return push_binary(FK::ABin, level);
    }
    if (is_comparison(t) && x_.type == TA) {
      // Both sides of a comparison are whole arithmetic expressions, so the left one is completed
      // before the frame below is examined.
      reduce_arithmetic();
      if (c_context(stack_.back())) return push_binary(FK::CCmp, 0);
      if (t != token_index<Lx::TDiamondClose>) fail();
      // In "<p_i> q" the held i belongs to an index inside the modality; close() folds it into the
      // proposition before it matches the "<".
      return close(); // ">" ends a modality's argument
    }
    if (t == token_index<Lx::TCondAnd> || t == token_index<Lx::TCondOr>) {
      const std::uint8_t level = t == token_index<Lx::TCondAnd> ? 2 : 1;
      // Held arithmetic can only be the right side of a comparison here, and the fold turns it
      // into a condition. "x && y = 1" therefore fails at "&&".
      if (x_.type == TA) {
        reduce_arithmetic();
        if (stack_.back().kind != FK::CCmp) fail();
        reduce_one();
      }
      if (x_.type != TC) fail();
      // "!!" is folded before either operator, so "!! x = 1 && y = 2" negates only the first
      // comparison.
      while (stack_.back().kind == FK::CNot || (stack_.back().kind == FK::CBin && stack_.back().level > level))
        reduce_one();
      return push_binary(FK::CBin, level);
    }
    if (const std::uint8_t level = formula_level(t)) {
      if (x_.type == TA) {
        reduce_arithmetic();
        if (t == token_index<Lx::TPoint> && stack_.back().kind == FK::BinderIndex) {
          Frame& b = stack_.back();
          // The frame is changed in place and keeps its name and its mu or nu; the finished index
          // moves into left_a. The same "." after a formula would be an ordinary binary operator.
          b.kind = FK::Binder;
          b.left_a = std::move(x_.a);
          x_ = Operand{};
          advance();
          return Step::Expect;
        }
        finish_index();
      }
      if (x_.type != TF) fail();
      while (binds_tighter(stack_.back(), level)) reduce_one();
      return push_binary(FK::FBin, level);
    }
    if (t == token_index<Lx::TQuestionMark> || t == token_index<Lx::TStar>) {
      finish_index();
      if (x_.type != TF) fail();
      // Applied to the held operand at once without a frame, so it binds tighter than any waiting
      // operator: "! a ?" negates the result of "?". The token "^*" is stored as "*".
      set_f(make_meta(Unary{t == token_index<Lx::TQuestionMark> ? "?" : "*", std::move(x_.f)}));
      advance();
      return Step::Hold;
    }
    return close();
  }

  // A closing token: folds everything down to the nearest delimiter and
  // closes it. Any other token cannot follow an operand.
  Step close() {
    const std::size_t t = k();
    switch (t) {
    case token_index<Lx::TBracketClose>:
    case token_index<Lx::TDiamondClose>:
    case token_index<Lx::TBoxClose>:
    case token_index<Lx::TDelim>:
    case token_index<Lx::TEndDef>:
    case token_index<Lx::TMatchOption>:
    case token_index<Lx::TMatchWith>:
      break;
    default:
      fail();
    }
    // Each call removes one operator frame and checks its operand type. The loop ends at the
    // nearest delimiter, at the latest at Base.
    while (reduce_one()) {
    }
    Frame& d = stack_.back();
    switch (t) {
    case token_index<Lx::TBracketClose>:
      if (d.kind == FK::Bracket) {
        // This settles what an undecided bracket contained. After "(x + 1)" in a condition,
        // arithmetic is held, and a comparison such as "(x + 1) = y" can still follow.
        if (!(d.allowed & x_.type)) fail();
        stack_.pop_back();
        advance();
        return Step::Hold;
      }
      if (d.kind != FK::RefArgs) fail();
      // d refers to the frame on the stack, so its name and arguments are moved out before the
      // frame is popped.
      add_argument(d);
      {
        meta_ptr r = make_meta(Ref{std::move(d.text), std::move(d.args)});
        stack_.pop_back();
        set_f(std::move(r));
      }
      advance();
      return Step::Hold;
    case token_index<Lx::TDelim>:
      if (d.kind != FK::RefArgs) fail();
      // The frame stays open after a "," and gathers the next argument.
      add_argument(d);
      break;
    case token_index<Lx::TDiamondClose>:
    case token_index<Lx::TBoxClose>:
      // The kind must match the closing token, so "<" cannot be closed by "]". The frame then
      // turns into the operator ModalBody, with the argument in left, and waits for its body.
      if (d.kind != FK::ModalOpen || d.text != (t == token_index<Lx::TDiamondClose> ? "<>" : "[]") || x_.type != TF)
        fail();
      d.kind = FK::ModalBody;
      d.left = std::move(x_.f);
      break;
    case token_index<Lx::TEndDef>:
      // Refuses a ";" while a condition is still waiting for its "->".
      if (d.kind != FK::Base || mode_ == BaseMode::OptCond || x_.type != TF) fail();
      // A plain body gets the condition CondTrue, while the last option uses the condition kept at
      // its "->".
      options_.emplace_back(mode_ == BaseMode::Formula ? make_condition(CondTrue{}) : std::move(pending_cond_),
                            std::move(x_.f));
      x_ = Operand{};
      return Step::Done; // cur_ stays at ";"
    case token_index<Lx::TMatchOption>:
      // A further option may start only after the formula of the previous one, so the pending
      // condition is present and is used up here.
      if (d.kind != FK::Base || mode_ != BaseMode::OptFormula || x_.type != TF) fail();
      options_.emplace_back(std::move(pending_cond_), std::move(x_.f));
      mode_ = BaseMode::OptCond;
      break;
    default: // "->"
      if (d.kind != FK::Base || mode_ != BaseMode::OptCond || x_.type != TC) fail();
      // Kept aside while the formula is parsed, because x_ is needed for the formula's own
      // operands.
      pending_cond_ = std::move(x_.c);
      mode_ = BaseMode::OptFormula;
      break;
    }
    // Reached after ",", a closed modality, a backslash and "->"; all of them are followed by a
    // new operand.
    x_ = Operand{};
    advance();
    return Step::Expect;
  }

  // Takes the held operand as the next argument, its type choosing the alternative; a condition
  // cannot be an argument.
  void add_argument(Frame& d) {
    if (x_.type == TF) d.args.push_back(FormulaArg{std::move(x_.f)});
    else if (x_.type == TA) d.args.push_back(ArithmArg{std::move(x_.a)});
    else fail();
  }
};

} // namespace

// Uses a fresh Machine for each call, so a syntax error leaves no parser state behind; only the
// buffer keeps its position.
formula_environment program(const lexer_function& lexer, Lx::lexbuf& buffer) {
  Machine m(lexer, buffer);
  return m.run();
}

void parse_error(const std::string& message) {
  // Flushed so that the message is out before fail() throws.
  std::cout << "Parse error\n" << message << "\n" << std::flush;
}

} // namespace Qorformulaparser

namespace Qorbasedata {

// These specialisations connect the comparison code to Qorbasedata. They have to be defined in
// this file, since the compare functions lie in an unnamed namespace and cannot be reached from
// elsewhere.
int Structural<Qorformulaparser::arithm_expr>::compare(const Qorformulaparser::arithm_expr& a,
                                                        const Qorformulaparser::arithm_expr& b) {
  return Qorformulaparser::compare_arithm(a, b);
}
int Structural<Qorformulaparser::condition>::compare(const Qorformulaparser::condition& a,
                                                      const Qorformulaparser::condition& b) {
  return Qorformulaparser::compare_condition(a, b);
}
int Structural<Qorformulaparser::meta_formula>::compare(const Qorformulaparser::meta_formula& a,
                                                         const Qorformulaparser::meta_formula& b) {
  return Qorformulaparser::compare_meta(a, b);
}

} // namespace Qorbasedata

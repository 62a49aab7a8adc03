/*
 * Builds, normalises, prints and numbers CTL* formulas. A metaformula becomes a formula tree, the
 * tree can be brought into positive form, and a positive formula can be flattened into a table
 * whose nodes name each other by number. Such a table can be sorted, measured and turned back into
 * formulas, which is also how blocks of node numbers are printed. Numbering accepts negation only
 * directly on propositions, so the positive form has to come first. The walks over formulas keep
 * their own stacks instead of recursing, so nesting depth does not use up the call stack.
 */
#include "qorlib/src/formula/ctlstar/qorctlstarformula.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "qorlib/src/data/qorarray.hpp"

namespace Qorctlstarformula {

namespace {

using F = ctlstar_formula;
namespace Dn = Decomposed;

// These values are compared with index(), so their order must match the order of the formula's
// alternatives. A mismatch would make child() ask for the wrong alternative.
enum Index { iTT, iFF, iProp, iNeg, iAnd, iOr, iX, iE, iA, iR, iU };

// One shared constant, built on first use. The reference stays valid for the callers that copy it
// into larger formulas.
const F& tt() {
  static const F f = TT{};
  return f;
}
const F& ff() {
  static const F f = FF{};
  return f;
}

int arity(const F& f) {
  switch (f.index()) {
  case iTT:
  case iFF:
  case iProp: return 0;
  case iNeg:
  case iX:
  case iE:
  case iA: return 1;
  // And, Or, R and U end up here, so a new alternative with fewer operands needs its own case.
  default: return 2;
  }
}

// Operand i of f, as a reference into f that must not outlive it. Unary operators ignore i.
// Constants and propositions have no operand and must not be passed, since the default case takes
// f for a U; callers keep to this by bounding i with arity().
const F& child(const F& f, int i) {
  switch (f.index()) {
  case iNeg: return f.get<Neg>().f;
  case iX: return f.get<X>().f;
  case iE: return f.get<E>().f;
  case iA: return f.get<A>().f;
  case iAnd: return i == 0 ? f.get<And>().a : f.get<And>().b;
  case iOr: return i == 0 ? f.get<Or>().a : f.get<Or>().b;
  case iR: return i == 0 ? f.get<R>().a : f.get<R>().b;
  default: return i == 0 ? f.get<U>().a : f.get<U>().b;
  }
}

// The alternative of index idx with the given operands; f itself when they
// are f's own.
F remake(const F& f, std::size_t idx, const F* a, const F* b) {
  // The arity tests come before the dereferences, so a and b may be null where f has no such
  // operand. Returning f itself keeps unchanged subformulas shared instead of copying them.
  if (idx == f.index() && (arity(f) < 1 || a->same(child(f, 0))) && (arity(f) < 2 || b->same(child(f, 1)))) return f;
  switch (idx) {
  case iTT: return tt();
  case iFF: return ff();
  case iNeg: return Neg{*a};
  case iX: return X{*a};
  case iE: return E{*a};
  case iA: return A{*a};
  case iAnd: return And{*a, *b};
  case iOr: return Or{*a, *b};
  case iR: return R{*a, *b};
  default: return U{*a, *b};
  }
}

// The operator that takes over when a negation moves inwards: !(a U b) is !a R !b, and !E a is A
// !a. X is its own dual and stays, as do propositions and negations, whose sign the caller
// handles.
std::size_t dual(std::size_t idx) {
  switch (idx) {
  case iTT: return iFF;
  case iFF: return iTT;
  case iAnd: return iOr;
  case iOr: return iAnd;
  case iE: return iA;
  case iA: return iE;
  case iR: return iU;
  case iU: return iR;
  default: return idx;
  }
}

// Whether f needs brackets as an operand. R with left side ff and U with left side tt print as the
// prefix forms G and F, so like the other prefix operators they go without.
bool needs_brackets(const F& f) {
  switch (f.index()) {
  case iAnd:
  case iOr: return true;
  case iR: return !f.get<R>().a.is<FF>();
  case iU: return !f.get<U>().a.is<TT>();
  default: return false;
  }
}

// Appends the child numbers of n, left before right, an order the converter relies on when it
// reads kids[0] and kids[1]. The case numbers are positions in the node variant; 0 and 1 are the
// constants and literals, which have no children.
void node_children(const decomposed_node& n, std::vector<int>& kids) {
  switch (n.index()) {
  case 2: kids.push_back(std::get<Dn::Next>(n).child); break;
  case 3: kids.push_back(std::get<Dn::Quant>(n).child); break;
  case 4:
    kids.push_back(std::get<Dn::Branch>(n).left);
    kids.push_back(std::get<Dn::Branch>(n).right);
    break;
  case 5:
    kids.push_back(std::get<Dn::Temporal>(n).left);
    kids.push_back(std::get<Dn::Temporal>(n).right);
    break;
  default: break;
  }
}

// One depth for each node number. get_formula_depth reads the values, while the converter calls
// this only for its check of the table; where names the caller in failure texts.
const std::vector<std::int64_t>& depths(const decomposed_formula& d, const char* where) {
  return Qorformulatree::cached_depths(
      d, [&d](int i, std::vector<int>& kids) { node_children(d.nodes[static_cast<std::size_t>(i)], kids); }, where);
}

// The formulas of the nodes, converted once each (shared between parents);
// only the nodes reached are visited.
class converter {
public:
  converter(const decomposed_formula& d, const char* where) : d_(d), where_(where) {}

  F operator()(int i) {
    depths(d_, where_); // rejects tables that would never end
    // Each entry is a node and whether its children were already scheduled. The first visit puts
    // the node back as ready below its children; the second finds them converted and builds the
    // formula.
    std::vector<std::pair<int, bool>> stack{{i, false}};
    while (!stack.empty()) {
      const auto [k, ready] = stack.back();
      stack.pop_back();
      const decomposed_node& n = Qorformulatree::checked_at(d_.nodes, k, where_);
      // A node with two parents can be on the stack twice before it is converted; the later entry
      // is dropped here.
      if (done_.count(k)) continue;
      std::vector<int> kids;
      node_children(n, kids);
      if (!ready) {
        stack.emplace_back(k, true);
        for (int c : kids) {
          Qorformulatree::checked_at(d_.nodes, c, where_);
          if (!done_.count(c)) stack.emplace_back(c, false);
        }
        continue;
      }
      const auto at = [this](int c) -> const F& { return done_.at(c); };
      F slot;
      switch (n.index()) {
      case 0: slot = std::get<Dn::Bool>(n).b ? tt() : ff(); break;
      case 1: {
        const auto& p = std::get<Dn::Prop>(n);
        F prop = Prop{Qorformulatree::checked_at(d_.propositions, p.p, where_).name};
        // A literal is a single node with a sign, so a negative one becomes two formula nodes, a
        // negation above the proposition.
        slot = p.positive ? prop : F(Neg{prop});
        break;
      }
      case 2: slot = F(X{at(kids[0])}); break;
      case 3: slot = std::get<Dn::Quant>(n).is_e ? F(E{at(kids[0])}) : F(A{at(kids[0])}); break;
      case 4: slot = std::get<Dn::Branch>(n).is_or ? F(Or{at(kids[0]), at(kids[1])}) : F(And{at(kids[0]), at(kids[1])}); break;
      default:
        slot = std::get<Dn::Temporal>(n).is_until ? F(U{at(kids[0]), at(kids[1])}) : F(R{at(kids[0]), at(kids[1])});
        break;
      }
      done_.emplace(k, std::move(slot));
    }
    // done_ stays filled after the call, so converting another node of the same table reuses the
    // subformulas they share.
    return done_.at(i);
  }

private:
  // Held by reference: the table must outlive the converter and stay unchanged, because done_ is
  // never recomputed.
  const decomposed_formula& d_;
  const char* where_;
  std::unordered_map<int, F> done_; // the nodes converted so far

};

} // namespace

// ---------------------------------------------------------------------------

ctlstar_formula eval_metaformula(const Qormetaformula::meta_ptr& f) {
  namespace M = Qormetaformula;
  using operand_list = std::vector<std::pair<const M::meta_ptr*, int>>;
  const auto not_ctlstar = [] { throw Qorexceptions::Failure("Formula cannot be interpreted in CTL*"); };
  // The first callback lists the operands of a metaformula and rejects what CTL* does not have;
  // the second builds the formula from the converted operands, which arrive in r in the order
  // listed. Since the first has already filtered the operators, the second can treat its last
  // branches as G and R without testing for them.
  return Qorformulatree::convert_meta<F>(
      f, 0,
      [&](const M::meta_formula& m, int, operand_list& ops) {
        if (const auto* n = std::get_if<M::Neg>(&m)) ops.push_back({&n->f, 0});
        else if (const auto* a = std::get_if<M::And>(&m)) ops.insert(ops.end(), {{&a->a, 0}, {&a->b, 0}});
        else if (const auto* o = std::get_if<M::Or>(&m)) ops.insert(ops.end(), {{&o->a, 0}, {&o->b, 0}});
        else if (const auto* u = std::get_if<M::Unary>(&m)) {
          if (u->op != "A" && u->op != "E" && u->op != "X" && u->op != "F" && u->op != "G") not_ctlstar();
          ops.push_back({&u->f, 0});
        } else if (const auto* b = std::get_if<M::Binary>(&m)) {
          if (b->op != "U" && b->op != "R") not_ctlstar();
          ops.insert(ops.end(), {{&b->b, 0}, {&b->a, 0}}); // the first operand is converted first
        } else if (!std::holds_alternative<M::TT>(m) && !std::holds_alternative<M::FF>(m) &&
                   !std::holds_alternative<M::Prop>(m)) {
          not_ctlstar();
        }
      },
      [](const M::meta_formula& m, int, std::vector<F>& r) -> F {
        switch (m.index()) {
        case 0: return tt();
        case 1: return ff();
        case 2: return Prop{M::identifier_to_str(std::get<M::Prop>(m).id)};
        case 4: return Neg{std::move(r[0])};
        case 5: return Or{std::move(r[0]), std::move(r[1])};
        case 6: return And{std::move(r[0]), std::move(r[1])};
        case 8: {
          const std::string& op = std::get<M::Unary>(m).op;
          if (op == "A") return A{std::move(r[0])};
          if (op == "E") return E{std::move(r[0])};
          if (op == "X") return X{std::move(r[0])};
          // F and G have no alternative of their own: F a is stored as tt U a and G a as ff R a.
          // format_formula recognises these shapes and prints them as F and G again.
          if (op == "F") return U{tt(), std::move(r[0])};
          return R{ff(), std::move(r[0])};
        }
        default: {
          // Binary operands were listed right before left, so r[1] is the left one; swapping them
          // back keeps a U b from becoming b U a.
          if (std::get<M::Binary>(m).op == "U") return U{std::move(r[1]), std::move(r[0])};
          return R{std::move(r[1]), std::move(r[0])};
        }
        }
      },
      "Qorctlstarformula.eval_metaformula");
}

// Tests whether f lies in CTL: a path quantifier must stand directly above X, U or R, and those
// may stand nowhere else. E X p passes; E p fails because a proposition follows the quantifier,
// and A X X p fails because the second X has no quantifier of its own.
bool helper(const ctlstar_formula& f) {
  // (formula, whether it stands directly below a path quantifier)
  std::vector<std::pair<const F*, bool>> stack{{&f, false}};
  while (!stack.empty()) {
    const auto [g, path] = stack.back();
    stack.pop_back();
    const std::size_t idx = g->index();
    if (path) {
      if (idx == iX) stack.emplace_back(&child(*g, 0), false);
      else if (idx == iU || idx == iR) {
        stack.emplace_back(&child(*g, 1), false);
        stack.emplace_back(&child(*g, 0), false);
      } else return false;
      continue;
    }
    switch (idx) {
    case iTT:
    case iFF:
    case iProp: break;
    case iNeg: stack.emplace_back(&child(*g, 0), false); break;
    case iAnd:
    case iOr:
      stack.emplace_back(&child(*g, 1), false);
      stack.emplace_back(&child(*g, 0), false);
      break;
    case iE:
    case iA: stack.emplace_back(&child(*g, 0), true); break;
    default: return false;
    }
  }
  return true;
}

// Counts the nodes of the formula written out as a tree, so a shared subformula counts once per
// occurrence. Abbreviations count in their stored form: F p is tt U p and has length 3.
std::int64_t formula_length(const ctlstar_formula& f) {
  std::uint64_t n = 0;
  std::vector<const F*> stack{&f};
  while (!stack.empty()) {
    const F* g = stack.back();
    stack.pop_back();
    ++n;
    for (int i = arity(*g); i-- > 0;) stack.push_back(&child(*g, i));
  }
  return static_cast<std::int64_t>(n);
}

// Prints f without outer brackets. The callback emits texts and operands in reading order, and
// operands come back to it as items of their own. The special shapes are tested from the narrowest
// to the general, so G, F and the abbreviations win over plain R, U, & and |.
std::string format_formula(const ctlstar_formula& f) {
  using Qorformulatree::print_emitter;
  using Qorformulatree::print_item;
  std::vector<const F*> leaves;
  return Qorformulatree::run_printer(print_item{1, &f, {}, false}, [&leaves](const print_item& it, print_emitter& em) {
    const F& g = *static_cast<const F*>(it.value);
    // The same formula is emitted again with the flag off, so the second round prints its body
    // instead of adding brackets forever.
    if (it.brackets && needs_brackets(g)) {
      em.text("(");
      em.value(1, g, false);
      em.text(")");
      return;
    }
    const std::size_t idx = g.index();
    if (idx == iR && g.get<R>().a.is<FF>()) {
      em.text("G");
      em.value(1, g.get<R>().b, true);
      return;
    }
    if (idx == iU && g.get<U>().a.is<TT>()) {
      em.text("F");
      em.value(1, g.get<U>().b, true);
      return;
    }
    const auto ab = Qorformulatree::find_abbreviation<Neg, And, Or>(g);
    if (ab.kind != Qorformulatree::abbreviation_kind::none) {
      em.value(1, *ab.left, true);
      em.text(Qorformulatree::abbreviation_text(ab.kind));
      em.value(1, *ab.right, true);
      return;
    }
    switch (idx) {
    case iTT: em.text("tt"); return;
    case iFF: em.text("ff"); return;
    case iProp: em.text(g.get<Prop>().name); return;
    case iAnd:
    case iOr: {
      // A chain of one operator prints flat, as in "p & q & r". The vector is shared by all rounds
      // of the callback, so it has to be cleared before each use.
      leaves.clear();
      if (idx == iAnd) Qorformulatree::collect_refs<And>(g, leaves);
      else Qorformulatree::collect_refs<Or>(g, leaves);
      for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (i > 0) em.text(idx == iAnd ? " & " : " | ");
        em.value(1, *leaves[i], true);
      }
      return;
    }
    case iR:
    case iU:
      em.value(1, child(g, 0), true);
      em.text(idx == iR ? "R" : "U");
      em.value(1, child(g, 1), true);
      return;
    default:
      em.text(idx == iNeg ? "!" : idx == iX ? "X" : idx == iE ? "E" : "A");
      em.value(1, child(g, 0), true);
      return;
    }
  });
}

std::string format_with_brackets(const ctlstar_formula& f) {
  std::string text = format_formula(f);
  // format_formula leaves only the outermost level bare, so the test for operands decides here
  // too: p & q becomes "(p & q)", while a G formula stays as it is.
  if (needs_brackets(f)) {
    text.insert(text.begin(), '(');
    text.push_back(')');
  }
  return text;
}

std::vector<ctlstar_formula> and_collect(const ctlstar_formula& f) { return Qorformulatree::collect<And>(f); }
std::vector<ctlstar_formula> or_collect(const ctlstar_formula& f) { return Qorformulatree::collect<Or>(f); }

namespace {
// Pushes negations down to the propositions in one walk. Each frame carries the sign in force at
// its formula, and out collects finished operands until their parent takes them. For !(p U q) the
// negation flips the sign, p and q come out as !p and !q, and the U is rebuilt as its dual, giving
// !p R !q.
F to_positive(const F& f, bool negated) {
  struct frame {
    const F* f;
    bool neg;
    bool done;
  };
  std::vector<frame> stack{{&f, negated, false}};
  std::vector<F> out;
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const F& g = *fr.f;
    const std::size_t idx = g.index();
    const int n = arity(g);
    if (!fr.done) {
      // A negated proposition under a positive sign is already in final form and is kept as the
      // same node.
      if (idx == iNeg && !fr.neg && child(g, 0).is<Prop>()) out.push_back(g);
      else if (idx == iNeg) stack.push_back({&child(g, 0), !fr.neg, false});
      else if (idx == iProp) out.push_back(fr.neg ? F(Neg{g}) : g);
      else if (n == 0) out.push_back(fr.neg ? remake(g, dual(idx), nullptr, nullptr) : g);
      else {
        stack.push_back({fr.f, fr.neg, true});
        // Pushed last to first, so the first operand is finished first and lies below the second
        // in out. The code that rebuilds the parent therefore pops b before a.
        for (int i = n; i-- > 0;) stack.push_back({&child(g, i), fr.neg, false});
      }
      continue;
    }
    const std::size_t to = fr.neg ? dual(idx) : idx;
    if (n == 1) {
      F a = std::move(out.back());
      out.pop_back();
      out.push_back(remake(g, to, &a, nullptr));
    } else {
      F b = std::move(out.back());
      out.pop_back();
      F a = std::move(out.back());
      out.pop_back();
      out.push_back(remake(g, to, &a, &b));
    }
  }
  return out.back();
}
} // namespace

ctlstar_formula formula_to_positive(const ctlstar_formula& f) { return to_positive(f, false); }
ctlstar_formula neg_formula_to_positive(const ctlstar_formula& f) { return to_positive(f, true); }

bool is_positive(const ctlstar_formula& f) {
  std::vector<const F*> stack{&f};
  while (!stack.empty()) {
    const F* g = stack.back();
    stack.pop_back();
    if (g->is<Neg>()) {
      // Only a negation directly on a proposition is allowed; its operand is a leaf and needs no
      // visit.
      if (!g->get<Neg>().f.is<Prop>()) return false;
      continue;
    }
    for (int i = arity(*g); i-- > 0;) stack.push_back(&child(*g, i));
  }
  return true;
}

// ---------------------------------------------------------------------------

std::vector<ctlstar_formula> ctlstar_formula_link_map(const ctlstar_formula& f) {
  // Unfolding p U q gives q | (p & X(p U q)), and R unfolds in a similar way, so the table also
  // needs a node for X f. Other formulas call for no extra nodes.
  if (f.is<U>() || f.is<R>()) return {X{f}};
  return {};
}

// Numbers the distinct subformulas of f and the formulas that link adds, children before parents.
// Finished numbers wait in results until the parent or the link step takes them. For p U q under
// ctlstar_formula_link_map, q gets 0, p gets 1, the U gets 2 and the linked X gets 3; links[2] is
// then {3} and the root is 2. A link function that keeps producing new formulas would keep this
// from ending.
decomposed_formula normal_form_formula_to_decomposed_formula(const ctlstar_formula& f, const link_function& link) {
  Qorformulatree::numbering<decomposed_node, Qorformulatree::flat_variant_hash<decomposed_node>> nodes;
  Qorformulatree::numbering<std::string> props;
  // For each proposition, the numbers of its positive and negative literal nodes, with -1 for a
  // sign that does not occur.
  std::vector<std::pair<int, int>> literal_nodes;
  // Formulas met so far, by node identity; equal formulas met apart are
  // found through their equal node values. Every node met is part of f or of
  // a link formula, and those are kept until the end.
  Qorformulatree::identity_index memo;
  std::vector<std::vector<int>> links;
  std::vector<char> linked;
  // pending works as a stack beside the stage 2 frames, its last entry belonging to the innermost
  // one. Frames point at the formulas inside; growing the outer vector moves the inner ones
  // without moving their elements, so those pointers hold. Moving entries to finished keeps the
  // formulas alive, so that a freed node's identity cannot turn up again in memo.
  std::vector<std::vector<F>> pending, finished; // link formulas being numbered, and done

  struct frame {
    const F* g;
    int stage; // 0 enter, 1 operands done, 2 numbering links
    int number;
    std::size_t next_link;
  };
  std::vector<frame> stack;
  stack.push_back({&f, 0, -1, 0});
  std::vector<int> results;

  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const F& g = *fr.g;
    if (fr.stage == 2) {
      std::vector<F>& ls = pending.back();
      if (fr.next_link < ls.size()) {
        // The frame goes back below the link formula with its counter raised, so it resumes once
        // that formula has its number.
        stack.push_back({&g, 2, fr.number, fr.next_link + 1});
        stack.push_back({&ls[fr.next_link], 0, -1, 0});
        continue;
      }
      const std::size_t k = ls.size();
      // The top k results are the numbers of the link formulas, in the order link returned them.
      std::vector<int> numbers(results.end() - static_cast<std::ptrdiff_t>(k), results.end());
      results.resize(results.size() - k);
      finished.push_back(std::move(pending.back()));
      pending.pop_back();
      const std::size_t n = static_cast<std::size_t>(fr.number);
      if (!linked[n]) {
        links[n] = std::move(numbers);
        linked[n] = 1;
      }
      results.push_back(fr.number);
      continue;
    }
    const std::size_t idx = g.index();
    if (fr.stage == 0) {
      if (const int hit = memo.find(g.id()); hit >= 0) {
        results.push_back(hit);
        continue;
      }
      // A table literal is a proposition with a sign, so no other negation can be stored. The
      // accepted form counts as a leaf below, and its proposition gets no node of its own.
      if (idx == iNeg && !g.get<Neg>().f.is<Prop>()) throw Qorexceptions::Failure("formula not in normal form");
      const int n = idx == iNeg ? 0 : arity(g);
      if (n > 0) {
        stack.push_back({&g, 1, -1, 0});
        for (int i = 0; i < n; ++i) stack.push_back({&child(g, i), 0, -1, 0}); // the second operand first
        continue;
      }
    }
    // Operands done (or none): the node value.
    decomposed_node node;
    int literal = -1;
    bool positive = true;
    switch (idx) {
    case iTT: node = Dn::Bool{true}; break;
    case iFF: node = Dn::Bool{false}; break;
    case iProp:
    case iNeg: {
      positive = idx == iProp;
      const std::string& name = positive ? g.get<Prop>().name : g.get<Neg>().f.get<Prop>().name;
      const int before = props.size();
      literal = props.process(name);
      // process returned the old size, so the name is new and needs its own slot; this keeps
      // literal_nodes in step with props.
      if (literal == before) literal_nodes.emplace_back(-1, -1);
      node = Dn::Prop{positive, literal};
      break;
    }
    case iX:
    case iE:
    case iA: {
      const int c = results.back();
      results.pop_back();
      if (idx == iX) node = Dn::Next{c};
      else node = Dn::Quant{idx == iE, c};
      break;
    }
    default: {
      // The second operand was finished first, so the first one lies on top.
      const int a = results.back();
      results.pop_back();
      const int b = results.back();
      results.pop_back();
      if (idx == iAnd || idx == iOr) node = Dn::Branch{idx == iOr, a, b};
      else node = Dn::Temporal{idx == iU, a, b};
      break;
    }
    }
    const int before = nodes.size();
    const int number = nodes.process(node);
    // Recorded before the links are followed. The X f linked from f leads straight back to f, and
    // finding its number here is what ends that cycle.
    memo.insert(g.id(), number);
    if (number < before) { // an equal formula was numbered before, links and all
      results.push_back(number);
      continue;
    }
    if (literal >= 0) {
      auto& slot = literal_nodes[static_cast<std::size_t>(literal)];
      (positive ? slot.first : slot.second) = number;
    }
    // Grows by one entry for each new node, so a node's number is also its index in links and
    // linked.
    links.emplace_back();
    linked.push_back(0);
    std::vector<F> targets = link(g);
    if (targets.empty()) {
      results.push_back(number);
      continue;
    }
    pending.push_back(std::move(targets));
    stack.push_back({&g, 2, number, 0});
  }

  decomposed_formula d;
  d.root = results.back();
  d.nodes = std::move(nodes.keys());
  d.links = std::move(links);
  for (std::size_t i = 0; i < literal_nodes.size(); ++i)
    d.propositions.push_back({props.keys()[i], literal_nodes[i].first, literal_nodes[i].second});
  return d;
}

// Reorders the nodes by the comparator built from d and rewrites the node numbers to match. If old
// node 2 moves to position 0, then each reference to 2, whether from a child, a link, a
// proposition or the root, must become 0. The comparator works on nodes that still carry old
// numbers, so the rewriting waits until the sort is done.
decomposed_formula sort_decomposed_formula(const decomposed_formula& d, const comparator_builder& builder) {
  const auto cmp = builder(d);
  auto [sorted, new_to_old, old_to_new] = Qorarray::sort_with_permutations(d.nodes, cmp);
  // The init-capture gives the structured binding a name the lambda can capture portably.
  const auto o2n = [&m = old_to_new](int i) { return static_cast<int>(m(i)); };
  decomposed_formula s;
  s.root = o2n(d.root);
  s.links.resize(sorted.size());
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    decomposed_node& n = sorted[k];
    switch (n.index()) {
    case 2: std::get<Dn::Next>(n).child = o2n(std::get<Dn::Next>(n).child); break;
    case 3: std::get<Dn::Quant>(n).child = o2n(std::get<Dn::Quant>(n).child); break;
    case 4: {
      auto& b = std::get<Dn::Branch>(n);
      b.left = o2n(b.left);
      b.right = o2n(b.right);
      break;
    }
    case 5: {
      auto& t = std::get<Dn::Temporal>(n);
      t.left = o2n(t.left);
      t.right = o2n(t.right);
      break;
    }
    // Constants hold no numbers, and literals refer to propositions, whose order does not change.
    default: break;
    }
    const std::int64_t old = new_to_old(static_cast<std::int64_t>(k));
    // A links table shorter than the node list is accepted; nodes beyond its end get an empty
    // list.
    if (old >= 0 && static_cast<std::size_t>(old) < d.links.size())
      for (int target : d.links[static_cast<std::size_t>(old)]) s.links[k].push_back(o2n(target));
  }
  s.nodes = std::move(sorted);
  s.propositions = d.propositions;
  for (auto& p : s.propositions) {
    p.positive = o2n(p.positive);
    p.negative = o2n(p.negative);
  }
  return s;
}

// One more than the deepest child, and 1 for constants and literals, which return before the table
// is consulted. n need not be in d itself, only its children: a Next above a node of depth 1 gives
// 2.
std::int64_t get_formula_depth(const decomposed_formula& d, const decomposed_node& n) {
  static const char* where = "Qorctlstarformula.get_formula_depth";
  int kids[2];
  int count = 0;
  switch (n.index()) {
  case 2: kids[count++] = std::get<Dn::Next>(n).child; break;
  case 3: kids[count++] = std::get<Dn::Quant>(n).child; break;
  case 4:
    kids[count++] = std::get<Dn::Branch>(n).left;
    kids[count++] = std::get<Dn::Branch>(n).right;
    break;
  case 5:
    kids[count++] = std::get<Dn::Temporal>(n).left;
    kids[count++] = std::get<Dn::Temporal>(n).right;
    break;
  default: return 1;
  }
  const std::vector<std::int64_t>& depth = depths(d, where);
  std::int64_t m = 0;
  for (int i = 0; i < count; ++i) m = std::max(m, Qorformulatree::checked_at(depth, kids[i], where));
  return m + 1;
}

std::function<ctlstar_formula(int)> decomposed_formula_to_formula(const decomposed_formula& d) {
  // The converter keeps only a reference, so the returned function owns a copy of the table along
  // with it and stays usable after d is gone. Copies of the function share both, including the
  // formulas converted so far.
  auto table = std::make_shared<const decomposed_formula>(d);
  auto convert = std::make_shared<converter>(*table, "Qorctlstarformula.decomposed_formula_to_formula");
  return [table, convert](int i) { return (*convert)(i); };
}

std::string format_decomposed_formula(const decomposed_formula& d, int i) {
  // The converter lives for this one call, so repeated calls convert shared subformulas again.
  return format_formula(converter(d, "Qorctlstarformula.format_decomposed_formula")(i));
}

// Returns b extended by the given nodes. A Next node goes into next as the number of its child,
// without the X, which format_block puts back when printing; anything else goes into now under its
// own number.
block add_to_block(const decomposed_formula& d, const block& b, const std::vector<int>& numbers) {
  block r{b.universal, b.now, b.next};
  for (int i : numbers) {
    const decomposed_node& n = Qorformulatree::checked_at(d.nodes, i, "Qorctlstarformula.add_to_block");
    if (const auto* x = std::get_if<Dn::Next>(&n)) r.next.push_back(x->child);
    else r.now.push_back(i);
  }
  for (auto* list : {&r.now, &r.next}) {
    // unique removes only neighbouring duplicates, so the sort has to come first. Together they
    // give equal sets of numbers the same list, whatever order they were added in.
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return r;
}

std::string format_block(const decomposed_formula& d, const block& b) {
  std::string s = b.universal ? "A([" : "E([";
  // Shared by both loops, so the comma between the two lists appears only when now printed
  // something. A universal block with p now and q next gives "A([p, Xq])".
  bool first = true;
  for (int i : b.now) {
    if (!first) s += ", ";
    first = false;
    s += format_decomposed_formula(d, i);
  }
  for (int i : b.next) {
    if (!first) s += ", ";
    first = false;
    s += "X";
    s += format_decomposed_formula(d, i);
  }
  s += "])";
  return s;
}

void PrintTo(const ctlstar_formula& f, std::ostream* os) { *os << format_formula(f); }

} // namespace Qorctlstarformula

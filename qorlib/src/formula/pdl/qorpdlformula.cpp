/*
 * Reads PDL formulas and programs from meta formulas, prints and measures them, pushes negations
 * down to the propositions, and turns a formula into numbered tables and back. Formulas contain
 * programs through modalities and programs contain formulas through tests, so the routines that go
 * through whole trees handle both kinds in one loop with an explicit stack, and deep input does
 * not use up the call stack. A formula from eval_metaformula must pass through formula_to_positive
 * before normal_form_formula_to_decomposed_formula, which throws on a negation of anything but a
 * proposition. The tables it fills can then be reordered by sort_decomposed_formula or read back
 * through converter, which treats formula nodes and program nodes as one number range.
 */
#include "qorlib/src/formula/pdl/qorpdlformula.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "qorlib/src/data/qorarray.hpp"

namespace Qorpdlformula {

namespace {

using F = pdl_formula;
using P = pdl_program;
namespace Dn = Decomposed;

// These are compared with index() and then followed by get of the matching type, so their order
// must stay that of the alternatives of pdl_formula; PIndex below is tied to pdl_program in the
// same way.
enum FIndex { iTT, iFF, iProp, iNeg, iAnd, iOr, iDiamond, iBox };
enum PIndex { iAtom, iSeq, iChoice, iStar, iTest };

// One static value per constant lets every caller share it rather than build its own; ff below
// does the same.
const F& tt() {
  static const F f = TT{};
  return f;
}
const F& ff() {
  static const F f = FF{};
  return f;
}

// The accessors down to pright test for one alternative only and take the other for granted, so
// the caller must have checked the index first: program_of on a conjunction would ask for a Box.
const P& program_of(const F& f) { return f.index() == iDiamond ? f.get<Diamond>().program : f.get<Box>().program; }
const F& body_of(const F& f) { return f.index() == iDiamond ? f.get<Diamond>().f : f.get<Box>().f; }
const F& left_of(const F& f) { return f.index() == iAnd ? f.get<And>().a : f.get<Or>().a; }
const F& right_of(const F& f) { return f.index() == iAnd ? f.get<And>().b : f.get<Or>().b; }
const P& pleft(const P& p) { return p.index() == iSeq ? p.get<Seq>().a : p.get<Choice>().a; }
const P& pright(const P& p) { return p.index() == iSeq ? p.get<Seq>().b : p.get<Choice>().b; }

// A walk over formulas and programs together.
struct item {
  // Borrowed pointer to a P when program is set and to an F otherwise; the casts in the loops
  // below rely on the flag being right.
  const void* p;
  bool program;
};
template <class Fn>
void walk(item start, Fn&& visit) {
  // Visits a node before its parts. The right part is pushed first so that the left one is popped,
  // and so visited, first. A visitor that returns false ends the whole walk, not just the current
  // branch. A subtree used in two places is visited twice.
  std::vector<item> stack{start};
  while (!stack.empty()) {
    const item it = stack.back();
    stack.pop_back();
    if (!visit(it)) return;
    if (it.program) {
      const P& q = *static_cast<const P*>(it.p);
      switch (q.index()) {
      case iSeq:
      case iChoice:
        stack.push_back({&pright(q), true});
        stack.push_back({&pleft(q), true});
        break;
      case iStar: stack.push_back({&q.get<Star>().a, true}); break;
      case iTest: stack.push_back({&q.get<Test>().f, false}); break;
      default: break;
      }
    } else {
      const F& g = *static_cast<const F*>(it.p);
      switch (g.index()) {
      case iNeg: stack.push_back({&g.get<Neg>().f, false}); break;
      case iAnd:
      case iOr:
        stack.push_back({&right_of(g), false});
        stack.push_back({&left_of(g), false});
        break;
      case iDiamond:
      case iBox:
        stack.push_back({&body_of(g), false});
        stack.push_back({&program_of(g), true});
        break;
      default: break;
      }
    }
  }
}

// Counts each occurrence of a node, programs and test formulas included: <a.b>p gives 5, for the
// modality, the sequence, a, b and p.
std::int64_t length(item start) {
  std::uint64_t n = 0;
  walk(start, [&n](const item&) {
    ++n;
    return true;
  });
  return static_cast<std::int64_t>(n);
}

bool positive(item start) {
  bool ok = true;
  walk(start, [&ok](const item& it) {
    if (it.program) return true;
    const F& g = *static_cast<const F*>(it.p);
    if (g.is<Neg>() && !g.get<Neg>().f.is<Prop>()) ok = false;
    return ok && !g.is<Neg>();
  });
  return ok;
}

std::string print(const Qorformulatree::print_item& start) {
  using Qorformulatree::print_emitter;
  using Qorformulatree::print_item;
  // Shared by all calls of the callback to save allocations, which is why it is cleared before
  // each use. The emitted values point into the printed formula, not into this vector, so clearing
  // it does them no harm.
  std::vector<const F*> leaves;
  return Qorformulatree::run_printer(start, [&leaves](const print_item& it, print_emitter& em) {
    // Kind 2 marks a program and any other kind a formula; the calls of em.value and the format
    // functions further down use the same numbers.
    if (it.kind == 2) {
      const P& q = *static_cast<const P*>(it.value);
      const std::size_t idx = q.index();
      // Only sequences and choices need brackets. The same node is emitted again without the
      // request, so its text is produced in one place: the star of a.b becomes (a.b)^*, while the
      // star of a stays a^*.
      if (it.brackets && (idx == iSeq || idx == iChoice)) {
        em.text("(");
        em.value(2, q, false);
        em.text(")");
        return;
      }
      switch (idx) {
      case iAtom: em.text(q.get<Atom>().name); return;
      case iSeq:
      case iChoice:
        em.value(2, pleft(q), true);
        em.text(idx == iSeq ? "." : "|");
        em.value(2, pright(q), true);
        return;
      case iStar:
        em.value(2, q.get<Star>().a, true);
        em.text("^*");
        return;
      default:
        em.value(1, q.get<Test>().f, true);
        em.text("?");
        return;
      }
    }
    const F& g = *static_cast<const F*>(it.value);
    const std::size_t idx = g.index();
    // Brackets are settled before abbreviations are looked for, so an abbreviated conjunction or
    // disjunction inside a larger formula is bracketed as well.
    if (it.brackets && (idx == iAnd || idx == iOr)) {
      em.text("(");
      em.value(1, g, false);
      em.text(")");
      return;
    }
    // This must come before the switch: an abbreviation is itself built from Neg, And and Or, and
    // would otherwise be printed in its long form.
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
    case iNeg:
      em.text("!");
      em.value(1, g.get<Neg>().f, true);
      return;
    case iAnd:
    case iOr:
      leaves.clear();
      if (idx == iAnd) Qorformulatree::collect_refs<And>(g, leaves);
      else Qorformulatree::collect_refs<Or>(g, leaves);
      for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (i > 0) em.text(idx == iAnd ? " & " : " | ");
        em.value(1, *leaves[i], true);
      }
      return;
    default:
      em.text(idx == iDiamond ? "<" : "[");
      // The program stands between the signs of the modality and needs no brackets of its own, as
      // in <a|b>p; the body after them does, as in <a>(p & q).
      em.value(2, program_of(g), false);
      em.text(idx == iDiamond ? ">" : "]");
      em.value(1, body_of(g), true);
      return;
    }
  });
}

// Positive forms of formulas (optionally negated) and programs together.
struct positive_result {
  F f;
  P p;
};
// Each inner node is met twice: first it pushes itself again with done set and then its parts, and
// once the parts have left their results on fout and pout it is rebuilt from them. The neg flag
// carries a negation downwards instead of building it. For !(p & <a>q) the conjunction is entered
// with neg set, p becomes !p, <a>q becomes [a]!q, and the result is !p | [a]!q.
positive_result to_positive(item start, bool negated) {
  struct frame {
    item it;
    bool neg;
    bool done;
  };
  std::vector<frame> stack{{start, negated, false}};
  std::vector<F> fout;
  std::vector<P> pout;
  const auto pop_f = [&fout] {
    F x = std::move(fout.back());
    fout.pop_back();
    return x;
  };
  const auto pop_p = [&pout] {
    P x = std::move(pout.back());
    pout.pop_back();
    return x;
  };
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    if (fr.it.program) {
      const P& q = *static_cast<const P*>(fr.it.p);
      const std::size_t idx = q.index();
      if (!fr.done) {
        if (idx == iAtom) {
          pout.push_back(q);
          continue;
        }
        // A negation never enters a program, so neg is false for the program and for its parts; a
        // test formula inside is brought to positive form as it stands.
        stack.push_back({fr.it, false, true});
        if (idx == iSeq || idx == iChoice) {
          stack.push_back({{&pright(q), true}, false, false});
          stack.push_back({{&pleft(q), true}, false, false});
        } else if (idx == iStar) stack.push_back({{&q.get<Star>().a, true}, false, false});
        else stack.push_back({{&q.get<Test>().f, false}, false, false});
        continue;
      }
      switch (idx) {
      case iSeq:
      case iChoice: {
        // The left part was finished first and lies below the right one, so b has to be popped
        // before a.
        P b = pop_p(), a = pop_p();
        // When both parts came back as the very same nodes, q itself is handed on. Parts that are
        // already positive thus stay shared with the input and are not copied.
        if (a.same(pleft(q)) && b.same(pright(q))) pout.push_back(q);
        else pout.push_back(idx == iSeq ? P(Seq{a, b}) : P(Choice{a, b}));
        break;
      }
      case iStar: {
        P a = pop_p();
        pout.push_back(a.same(q.get<Star>().a) ? q : P(Star{a}));
        break;
      }
      default: {
        F h = pop_f();
        pout.push_back(h.same(q.get<Test>().f) ? q : P(Test{h}));
        break;
      }
      }
      continue;
    }
    const F& g = *static_cast<const F*>(fr.it.p);
    const std::size_t idx = g.index();
    if (!fr.done) {
      switch (idx) {
      case iTT:
      // Under a negation the two constants change places.
      case iFF: fout.push_back(fr.neg ? (idx == iTT ? ff() : tt()) : g); break;
      case iProp: fout.push_back(fr.neg ? F(Neg{g}) : g); break;
      case iNeg:
        // A plain !p is already positive and is kept. Otherwise the negation node disappears and
        // only flips the flag, so !!p flips it twice and ends as p.
        if (!fr.neg && g.get<Neg>().f.is<Prop>()) fout.push_back(g);
        else stack.push_back({{&g.get<Neg>().f, false}, !fr.neg, false});
        break;
      case iAnd:
      case iOr:
        stack.push_back({fr.it, fr.neg, true});
        stack.push_back({{&right_of(g), false}, fr.neg, false});
        stack.push_back({{&left_of(g), false}, fr.neg, false});
        break;
      default:
        stack.push_back({fr.it, fr.neg, true});
        stack.push_back({{&body_of(g), false}, fr.neg, false});
        // The modality passes the negation to its body but not to its program: the negation of
        // <a>p is [a]!p, with a unchanged.
        stack.push_back({{&program_of(g), true}, false, false});
        break;
      }
      continue;
    }
    if (idx == iAnd || idx == iOr) {
      F b = pop_f(), a = pop_f();
      // A negation swaps the two operators: for a conjunction under neg this is true != true,
      // hence false, and an Or is built. The modalities below are swapped by the same comparison.
      const bool is_and = (idx == iAnd) != fr.neg;
      // The input node can be reused only without a negation, since with one the operator changes
      // even if the operands do not.
      if (!fr.neg && a.same(left_of(g)) && b.same(right_of(g))) fout.push_back(g);
      else fout.push_back(is_and ? F(And{a, b}) : F(Or{a, b}));
    } else {
      F h = pop_f();
      P q = pop_p();
      const bool is_diamond = (idx == iDiamond) != fr.neg;
      if (!fr.neg && h.same(body_of(g)) && q.same(program_of(g))) fout.push_back(g);
      else fout.push_back(is_diamond ? F(Diamond{q, h}) : F(Box{q, h}));
    }
  }
  // Only the member of the kind the walk began with carries a result. The other stack is empty at
  // this point, and its member is just a filler.
  return {fout.empty() ? F() : fout.back(), pout.empty() ? P(Atom{}) : pout.back()};
}

// Children of formula node i and program node n + j in one numbering.
void table_children(const decomposed_formula& d, int k, std::vector<int>& kids) {
  const int n = static_cast<int>(d.nodes.size());
  // Numbers below n are formula nodes, and n + j is program node j. Constants, literals and atoms
  // add no children.
  if (k < n) {
    const decomposed_node& x = d.nodes[static_cast<std::size_t>(k)];
    if (const auto* b = std::get_if<Dn::Branch>(&x)) {
      kids.push_back(b->left);
      kids.push_back(b->right);
    } else if (const auto* m = std::get_if<Dn::Modal>(&x)) {
      // The child comes first and the program second; converter::run reads kids by these
      // positions.
      kids.push_back(m->child);
      // A negative program number has to stay negative. With 5 formula nodes, adding n to -1 would
      // give 4, a valid formula node, and the range check would not notice it.
      kids.push_back(m->program < 0 ? -1 : n + m->program);
    }
    return;
  }
  const decomposed_program& x = d.programs[static_cast<std::size_t>(k - n)];
  // The case numbers are the positions in decomposed_program: 1 is a test, 2 a sequence, 3 a
  // choice and 4 a star. The formula number in a test is already a joint number and needs no
  // offset.
  switch (x.index()) {
  case 1: kids.push_back(std::get<Dn::ProgTest>(x).formula); break;
  case 2:
    kids.push_back(std::get<Dn::ProgSeq>(x).a < 0 ? -1 : n + std::get<Dn::ProgSeq>(x).a);
    kids.push_back(std::get<Dn::ProgSeq>(x).b < 0 ? -1 : n + std::get<Dn::ProgSeq>(x).b);
    break;
  case 3:
    kids.push_back(std::get<Dn::ProgChoice>(x).a < 0 ? -1 : n + std::get<Dn::ProgChoice>(x).a);
    kids.push_back(std::get<Dn::ProgChoice>(x).b < 0 ? -1 : n + std::get<Dn::ProgChoice>(x).b);
    break;
  case 4: kids.push_back(std::get<Dn::ProgStar>(x).a < 0 ? -1 : n + std::get<Dn::ProgStar>(x).a); break;
  default: break;
  }
}

// Depths of all formula nodes, then all program nodes. Holds the node array
// for the cache check; the programs are checked by their count too.
const std::vector<std::int64_t>& depths(const decomposed_formula& d, const char* where) {
  const auto& c = d.depth_cache_;
  const std::size_t total = d.nodes.size() + d.programs.size();
  // The cached depths count as valid while the node array has the same address and the total is
  // the same. A copy of the table has its own array, so it computes its own depths even if it took
  // over the cache pointer.
  if (!c || c->data != static_cast<const void*>(d.nodes.data()) || c->size != total) {
    auto fresh = std::make_shared<Qorformulatree::depth_cache>();
    fresh->data = d.nodes.data();
    fresh->size = total;
    fresh->depth = Qorformulatree::node_depths(total, [&d](int k, std::vector<int>& kids) { table_children(d, k, kids); }, where);
    // Stored only after node_depths has returned, so a table it rejects with an exception leaves
    // the earlier cache in place.
    d.depth_cache_ = std::move(fresh);
  }
  return d.depth_cache_->depth;
}

// The formulas and programs of the nodes, each converted once; only the
// nodes reached are visited.
class converter {
public:
  // Keeps a reference to d and the bare pointer where, so both must outlive the converter.
  converter(const decomposed_formula& d, const char* where)
      : d_(d), where_(where), n_(static_cast<int>(d.nodes.size())) {}

  F formula(int i) {
    // The index is checked against the formula nodes alone, because in the joint numbering a
    // larger one would name a program node. In program below, a negative index would likewise fall
    // among the formulas.
    Qorformulatree::checked_at(d_.nodes, i, where_);
    run(i);
    return f_.at(i);
  }
  P program(int i) {
    Qorformulatree::checked_at(d_.programs, i, where_);
    run(n_ + i);
    return p_.at(i);
  }

private:
  bool done(int k) const {
    return k < n_ ? f_.count(k) > 0 : p_.count(k - n_) > 0;
  }

  void run(int start) {
    depths(d_, where_); // rejects tables that would never end, and children outside
    // The flag tells whether the children were already scheduled. A node goes back on the stack
    // with the flag set, below its children, and is built when it comes up again. The results stay
    // in f_ and p_, so later calls on the same converter continue from them.
    std::vector<std::pair<int, bool>> stack{{start, false}};
    std::vector<int> kids;
    while (!stack.empty()) {
      const auto [k, ready] = stack.back();
      stack.pop_back();
      // Two parents can push the same node before it is converted; the later entry is dropped
      // here.
      if (done(k)) continue;
      kids.clear();
      table_children(d_, k, kids);
      if (!ready) {
        stack.emplace_back(k, true);
        for (int c : kids)
          if (!done(c)) stack.emplace_back(c, false);
        continue;
      }
      // The children were converted before this point, so at finds them. Children carry joint
      // numbers while p_ is keyed by plain program numbers, hence the subtraction in pat.
      const auto fat = [this](int c) -> const F& { return f_.at(c); };
      const auto pat = [this](int c) -> const P& { return p_.at(c - n_); };
      if (k < n_) {
        const decomposed_node& x = d_.nodes[static_cast<std::size_t>(k)];
        F slot;
        switch (x.index()) {
        case 0: slot = std::get<Dn::Bool>(x).b ? tt() : ff(); break;
        case 1: {
          const auto& pr = std::get<Dn::Prop>(x);
          // A literal holds only the number of its proposition; the name comes from the table, and
          // a negative literal is wrapped in Neg.
          F prop = Prop{Qorformulatree::checked_at(d_.propositions, pr.p, where_).name};
          slot = pr.positive ? prop : F(Neg{prop});
          break;
        }
        case 2: slot = std::get<Dn::Branch>(x).is_or ? F(Or{fat(kids[0]), fat(kids[1])}) : F(And{fat(kids[0]), fat(kids[1])}); break;
        default:
          slot = std::get<Dn::Modal>(x).is_diamond ? F(Diamond{pat(kids[1]), fat(kids[0])})
                                                   : F(Box{pat(kids[1]), fat(kids[0])});
          break;
        }
        f_.emplace(k, std::move(slot));
      } else {
        const decomposed_program& x = d_.programs[static_cast<std::size_t>(k - n_)];
        P slot;
        switch (x.index()) {
        case 0: slot = P(Atom{Qorformulatree::checked_at(d_.atoms, std::get<Dn::ProgAtom>(x).atom, where_)}); break;
        case 1: slot = P(Test{fat(kids[0])}); break;
        case 2: slot = P(Seq{pat(kids[0]), pat(kids[1])}); break;
        case 3: slot = P(Choice{pat(kids[0]), pat(kids[1])}); break;
        default: slot = P(Star{pat(kids[0])}); break;
        }
        p_.emplace(k - n_, std::move(slot));
      }
    }
  }

  const decomposed_formula& d_;
  const char* where_;
  int n_;
  std::unordered_map<int, F> f_; // the nodes converted so far
  std::unordered_map<int, P> p_;
};

} // namespace

// ---------------------------------------------------------------------------

namespace {
using converted = std::variant<F, P>;
// Mode 0 reads the root as a formula and mode 1 as a program. The first callback names the
// operands of a node with the mode each is to be read in and rejects what PDL lacks; the second
// builds the value from the converted operands, in the order they were named. For example <a.b>p
// becomes Diamond{Seq{a, b}, p}.
converted convert(const Qormetaformula::meta_ptr& root, int mode) {
  namespace M = Qormetaformula;
  using operand_list = std::vector<std::pair<const M::meta_ptr*, int>>;
  const auto not_formula = [] { throw Qorexceptions::Failure("Formula is not able to be interpreted as PDL"); };
  const auto not_program = [] { throw Qorexceptions::Failure("Program is not able to be interpreted as PDL"); };
  return Qorformulatree::convert_meta<converted>(
      root, mode,
      [&](const M::meta_formula& m, int md, operand_list& ops) {
        if (md == 0) {
          if (const auto* n = std::get_if<M::Neg>(&m)) ops.push_back({&n->f, 0});
          else if (const auto* a = std::get_if<M::And>(&m)) ops.insert(ops.end(), {{&a->a, 0}, {&a->b, 0}});
          else if (const auto* o = std::get_if<M::Or>(&m)) ops.insert(ops.end(), {{&o->a, 0}, {&o->b, 0}});
          else if (const auto* x = std::get_if<M::Modal>(&m)) {
            // Only a modality with an argument arrives here. One with empty brackets is a Unary
            // and is rejected below, since there is no program to read.
            if (x->kind != "<>" && x->kind != "[]") not_formula();
            ops.insert(ops.end(), {{&x->argument, 1}, {&x->body, 0}});
          } else if (!std::holds_alternative<M::TT>(m) && !std::holds_alternative<M::FF>(m) &&
                     !std::holds_alternative<M::Prop>(m)) {
            not_formula();
          }
          return;
        }
        // In a program, a disjunction means choice and "." means sequence, so the same meta
        // formula a | b becomes an Or in mode 0 and a Choice in mode 1.
        if (const auto* o = std::get_if<M::Or>(&m)) ops.insert(ops.end(), {{&o->a, 1}, {&o->b, 1}});
        else if (const auto* b = std::get_if<M::Binary>(&m)) {
          if (b->op != ".") not_program();
          ops.insert(ops.end(), {{&b->a, 1}, {&b->b, 1}});
        } else if (const auto* u = std::get_if<M::Unary>(&m)) {
          if (u->op == "*") ops.push_back({&u->f, 1});
          else if (u->op == "?") ops.push_back({&u->f, 0});
          else not_program();
        } else if (!std::holds_alternative<M::Prop>(m)) {
          not_program();
        }
      },
      [](const M::meta_formula& m, int md, std::vector<converted>& r) -> converted {
        // These move the operand out of r, so each position may be read only once.
        const auto f = [&r](std::size_t i) { return std::get<F>(std::move(r[i])); };
        const auto p = [&r](std::size_t i) { return std::get<P>(std::move(r[i])); };
        if (md == 1) {
          // The case numbers are positions in the variant of meta formulas: 2 is Prop, 4 Neg, 5
          // Or, 6 And, 8 Unary, 9 Binary and 10 Modal. A new alternative in front of any of these
          // would shift them. The default branches can rely on the type they expect because the
          // first callback has thrown for the others.
          switch (m.index()) {
          case 2: return P(Atom{M::identifier_to_str(std::get<M::Prop>(m).id)});
          case 5: return P(Choice{p(0), p(1)});
          case 9: return P(Seq{p(0), p(1)});
          default:
            if (std::get<M::Unary>(m).op == "*") return P(Star{p(0)});
            return P(Test{f(0)});
          }
        }
        switch (m.index()) {
        case 0: return tt();
        case 1: return ff();
        case 2: return F(Prop{M::identifier_to_str(std::get<M::Prop>(m).id)});
        case 4: return F(Neg{f(0)});
        case 5: return F(Or{f(0), f(1)});
        case 6: return F(And{f(0), f(1)});
        default:
          if (std::get<M::Modal>(m).kind == "<>") return F(Diamond{p(0), f(1)});
          return F(Box{p(0), f(1)});
        }
      },
      mode == 0 ? "Qorpdlformula.eval_metaformula" : "Qorpdlformula.eval_program");
}
} // namespace

pdl_formula eval_metaformula(const Qormetaformula::meta_ptr& f) { return std::get<F>(convert(f, 0)); }
pdl_program eval_program(const Qormetaformula::meta_ptr& f) { return std::get<P>(convert(f, 1)); }

std::int64_t formula_length(const pdl_formula& f) { return length({&f, false}); }
std::int64_t program_length(const pdl_program& p) { return length({&p, true}); }
std::string format_formula(const pdl_formula& f) { return print({1, &f, {}, false}); }
std::string format_program(const pdl_program& p) { return print({2, &p, {}, false}); }
std::string format_formula_with_brackets(const pdl_formula& f) { return print({1, &f, {}, true}); }
// The request affects only a sequence or choice at the top: a.b gives (a.b), while a gives a. For
// formulas it affects a conjunction or disjunction in the same way.
std::string format_program_with_brackets(const pdl_program& p) { return print({2, &p, {}, true}); }
std::vector<pdl_formula> and_collect(const pdl_formula& f) { return Qorformulatree::collect<And>(f); }
std::vector<pdl_formula> or_collect(const pdl_formula& f) { return Qorformulatree::collect<Or>(f); }
pdl_formula formula_to_positive(const pdl_formula& f) { return to_positive({&f, false}, false).f; }
pdl_program program_to_positive(const pdl_program& p) { return to_positive({&p, true}, false).p; }
// Starts the walk with the negation pending instead of wrapping f in Neg first: p & q gives !p |
// !q.
pdl_formula neg_formula_to_positive(const pdl_formula& f) { return to_positive({&f, false}, true).f; }
bool is_positive(const pdl_formula& f) { return positive({&f, false}); }
bool is_positive_program(const pdl_program& p) { return positive({&p, true}); }

// ---------------------------------------------------------------------------

std::vector<pdl_formula> pdl_formula_link_map(const pdl_formula& f) {
  const std::size_t idx = f.index();
  // Only modalities have links: the formulas that arise when the outermost program is taken apart
  // by one step. An atomic program yields none.
  if (idx != iDiamond && idx != iBox) return {};
  const bool dia = idx == iDiamond;
  const auto modal = [dia](P q, F g) { return dia ? F(Diamond{std::move(q), std::move(g)}) : F(Box{std::move(q), std::move(g)}); };
  const P& q = program_of(f);
  const F& g = body_of(f);
  switch (q.index()) {
  // <a.b>p leads to <a><b>p; a choice leads to one formula for each part, so <a|b>p gives <a>p and
  // <b>p.
  case iSeq: return {modal(q.get<Seq>().a, modal(q.get<Seq>().b, g))};
  case iChoice: return {modal(q.get<Choice>().a, g), modal(q.get<Choice>().b, g)};
  // Here f itself is the body, so <a^*>p leads to <a><a^*>p. Following the links comes back to f,
  // and code that does so must recognise formulas it has already met.
  case iStar: return {modal(q.get<Star>().a, f)};
  case iTest:
    // [p?]q amounts to !p | q, and !p is not a part of it, so it has to be supplied as a link, in
    // positive form. <p?>q needs only p and q, which are both parts already.
    if (!dia) return {neg_formula_to_positive(q.get<Test>().f)};
    return {};
  default: return {};
  }
}

// Numbers the formula, its parts and everything reached through link, giving equal ones the same
// number. Operands are numbered before the node that uses them, links after it. For <a^*>p with
// pdl_formula_link_map, p becomes node 0, the formula node 1 with program 1 (the star over program
// 0), and its link <a><a^*>p node 2, whose child is node 1; links[1] is then {2}.
decomposed_formula normal_form_formula_to_decomposed_formula(const pdl_formula& f, const link_function& link) {
  Qorformulatree::numbering<decomposed_node, Qorformulatree::flat_variant_hash<decomposed_node>> nodes;
  Qorformulatree::numbering<decomposed_program, Qorformulatree::flat_variant_hash<decomposed_program>> programs;
  Qorformulatree::numbering<std::string> props;
  Qorformulatree::numbering<std::string> atoms;
  // For each proposition, the nodes of its positive and its negative literal; -1 stands for a
  // literal that does not occur.
  std::vector<std::pair<int, int>> literal_nodes;
  // Formulas and programs met so far, by node identity; equal ones met apart
  // are found through their equal node values. Every node met is part of f
  // or of a link formula, and those are kept until the end.
  Qorformulatree::identity_index formula_memo, program_memo;
  std::vector<std::vector<int>> links;
  std::vector<char> linked;
  // The link formulas of nodes in work, innermost last, and those already dealt with. Frames point
  // at elements of these lists; moving an inner vector leaves its elements where they are, so the
  // pointers survive growth of pending and the move to finished.
  std::vector<std::vector<F>> pending, finished;

  struct frame {
    bool program;
    const F* f;
    const P* p;
    int stage; // 0 enter, 1 operands done, 2 numbering links
    int number;
    std::size_t next_link;
  };
  std::vector<frame> stack;
  stack.push_back({false, &f, nullptr, 0, -1, 0});
  // Every frame that is finished leaves exactly one number here, and the node waiting below it
  // takes its operands off again.
  std::vector<int> results;
  const auto pop = [&results] {
    const int x = results.back();
    results.pop_back();
    return x;
  };

  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    if (fr.program) {
      const P& q = *fr.p;
      const std::size_t idx = q.index();
      if (fr.stage == 0) {
        if (const int hit = program_memo.find(q.id()); hit >= 0) {
          results.push_back(hit);
          continue;
        }
        // An atom has no operands to wait for and goes straight on to being numbered.
        if (idx != iAtom) {
          stack.push_back({true, nullptr, &q, 1, -1, 0});
          switch (idx) {
          case iSeq:
          case iChoice: // the second part first
            stack.push_back({true, nullptr, &pleft(q), 0, -1, 0});
            stack.push_back({true, nullptr, &pright(q), 0, -1, 0});
            break;
          case iStar: stack.push_back({true, nullptr, &q.get<Star>().a, 0, -1, 0}); break;
          default: stack.push_back({false, &q.get<Test>().f, nullptr, 0, -1, 0}); break;
          }
          continue;
        }
      }
      decomposed_program node;
      switch (idx) {
      case iAtom: node = Dn::ProgAtom{atoms.process(q.get<Atom>().name)}; break;
      case iSeq:
      case iChoice: {
        // The left part was numbered last, so its number is on top.
        const int a = pop();
        const int b = pop();
        if (idx == iSeq) node = Dn::ProgSeq{a, b};
        else node = Dn::ProgChoice{a, b};
        break;
      }
      case iStar: node = Dn::ProgStar{pop()}; break;
      default: node = Dn::ProgTest{pop()}; break;
      }
      // An equal program met under another identity gets its old number here, and the memo then
      // finds it directly the next time.
      const int number = programs.process(node);
      program_memo.insert(q.id(), number);
      results.push_back(number);
      continue;
    }

    const F& g = *fr.f;
    if (fr.stage == 2) {
      // Links are numbered one after another, with this frame put back in between. Nodes met on
      // the way append their own lists and remove them before this frame returns, so the last list
      // is again the one of this node.
      std::vector<F>& ls = pending.back();
      if (fr.next_link < ls.size()) {
        stack.push_back({false, &g, nullptr, 2, fr.number, fr.next_link + 1});
        stack.push_back({false, &ls[fr.next_link], nullptr, 0, -1, 0});
        continue;
      }
      const std::size_t k = ls.size();
      // The last k results are the numbers of the links, in the order in which link returned them.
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
      if (const int hit = formula_memo.find(g.id()); hit >= 0) {
        results.push_back(hit);
        continue;
      }
      // This holds for link formulas and test formulas too, so the link function must return
      // positive forms.
      if (idx == iNeg && !g.get<Neg>().f.is<Prop>()) throw Qorexceptions::Failure("formula not in normal form");
      if (idx == iAnd || idx == iOr) {
        stack.push_back({false, &g, nullptr, 1, -1, 0});
        stack.push_back({false, &left_of(g), nullptr, 0, -1, 0});
        stack.push_back({false, &right_of(g), nullptr, 0, -1, 0});
        continue;
      }
      if (idx == iDiamond || idx == iBox) { // the formula, then the program
        stack.push_back({false, &g, nullptr, 1, -1, 0});
        stack.push_back({true, nullptr, &program_of(g), 0, -1, 0});
        stack.push_back({false, &body_of(g), nullptr, 0, -1, 0});
        continue;
      }
    }
    decomposed_node node;
    int literal = -1;
    bool pos = true;
    switch (idx) {
    case iTT: node = Dn::Bool{true}; break;
    case iFF: node = Dn::Bool{false}; break;
    case iProp:
    case iNeg: {
      pos = idx == iProp;
      const std::string& name = pos ? g.get<Prop>().name : g.get<Neg>().f.get<Prop>().name;
      const int before = props.size();
      literal = props.process(name);
      // A number equal to the previous size means the proposition is new, so literal_nodes grows
      // in step with props.
      if (literal == before) literal_nodes.emplace_back(-1, -1);
      node = Dn::Prop{pos, literal};
      break;
    }
    case iAnd:
    case iOr: {
      const int a = pop();
      const int b = pop();
      node = Dn::Branch{idx == iOr, a, b};
      break;
    }
    default: {
      // The body was numbered first and the program second, so the program comes off first.
      const int program = pop();
      const int child = pop();
      node = Dn::Modal{idx == iDiamond, program, child};
      break;
    }
    }
    const int before = nodes.size();
    const int number = nodes.process(node);
    // The number is recorded before the links are followed. This is what ends the loop of a star:
    // its link contains the formula itself, which is then found in the memo instead of being
    // entered again.
    formula_memo.insert(g.id(), number);
    if (number < before) { // an equal formula was numbered before, links and all
      results.push_back(number);
      continue;
    }
    if (literal >= 0) {
      auto& slot = literal_nodes[static_cast<std::size_t>(literal)];
      (pos ? slot.first : slot.second) = number;
    }
    // One entry for each new node, even one without links, keeps links and linked aligned with the
    // node numbers.
    links.emplace_back();
    linked.push_back(0);
    std::vector<F> targets = link(g);
    if (targets.empty()) {
      results.push_back(number);
      continue;
    }
    pending.push_back(std::move(targets));
    stack.push_back({false, &g, nullptr, 2, number, 0});
  }

  decomposed_formula d;
  // One number is left at the end, that of f. It need not be the last node, as link formulas are
  // numbered after the node they belong to.
  d.root = results.back();
  d.nodes = std::move(nodes.keys());
  d.links = std::move(links);
  d.programs = std::move(programs.keys());
  for (std::size_t i = 0; i < literal_nodes.size(); ++i)
    d.propositions.push_back({props.keys()[i], literal_nodes[i].first, literal_nodes[i].second});
  d.atoms = std::move(atoms.keys());
  return d;
}

decomposed_formula sort_decomposed_formula(const decomposed_formula& d, const comparator_builder& builder) {
  // The comparator is built for d and sees nodes that still hold their old child numbers, so the
  // sort has to be complete before the loop below rewrites them.
  const auto cmp = builder(d);
  auto [sorted, new_to_old, old_to_new] = Qorarray::sort_with_permutations(d.nodes, cmp);
  // The init capture gives the lambda a proper name for old_to_new, since a structured binding
  // cannot be captured directly in C++17.
  const auto o2n = [&m = old_to_new](int i) { return static_cast<int>(m(i)); };
  decomposed_formula s;
  s.root = o2n(d.root);
  s.links.resize(sorted.size());
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    decomposed_node& n = sorted[k];
    if (auto* b = std::get_if<Dn::Branch>(&n)) {
      b->left = o2n(b->left);
      b->right = o2n(b->right);
    } else if (auto* m = std::get_if<Dn::Modal>(&n)) {
      m->child = o2n(m->child);
    }
    // The links move with their node and are renumbered as well: if old node 2 ends up first,
    // links[0] is made from d.links[2].
    const std::int64_t old = new_to_old(static_cast<std::int64_t>(k));
    if (old >= 0 && static_cast<std::size_t>(old) < d.links.size())
      for (int target : d.links[static_cast<std::size_t>(old)]) s.links[k].push_back(o2n(target));
  }
  s.nodes = std::move(sorted);
  // Programs and atoms keep their numbers, so Modal::program above stays as it is. Only tests
  // refer to formula nodes and need the new numbers.
  s.programs = d.programs;
  for (auto& q : s.programs)
    if (auto* t = std::get_if<Dn::ProgTest>(&q)) t->formula = o2n(t->formula);
  s.propositions = d.propositions;
  for (auto& p : s.propositions) {
    p.positive = o2n(p.positive);
    p.negative = o2n(p.negative);
  }
  s.atoms = d.atoms;
  return s;
}

// The node n need not be in d, but its child and program numbers refer to d. The result is one
// more than the larger of the two depths, and 1 for a constant or literal.
std::int64_t get_formula_depth(const decomposed_formula& d, const decomposed_node& n) {
  static const char* where = "Qorpdlformula.get_formula_depth";
  const int total = static_cast<int>(d.nodes.size() + d.programs.size());
  int kids[2];
  if (const auto* b = std::get_if<Dn::Branch>(&n)) {
    kids[0] = b->left;
    kids[1] = b->right;
  } else if (const auto* m = std::get_if<Dn::Modal>(&n)) {
    // Checked before the offset is added: with 3 formula nodes, program -1 would turn into 2 and
    // pass the range check below as a formula.
    if (m->program < 0 || static_cast<std::size_t>(m->program) >= d.programs.size())
      Qorexceptions::index_out_of_bounds(where);
    kids[0] = m->child;
    kids[1] = static_cast<int>(d.nodes.size()) + m->program;
  } else {
    return 1;
  }
  const std::vector<std::int64_t>& depth = depths(d, where);
  std::int64_t best = 0;
  for (int c : kids) {
    if (c < 0 || c >= total) Qorexceptions::index_out_of_bounds(where);
    best = std::max(best, depth[static_cast<std::size_t>(c)]);
  }
  return best + 1;
}

std::function<pdl_formula(int)> decomposed_formula_to_formula(const decomposed_formula& d) {
  // The converter only refers to its table, so the returned function holds a copy of d together
  // with the converter and can outlive the argument. Copies of the function share one converter,
  // so each node is converted once for all of them.
  auto table = std::make_shared<const decomposed_formula>(d);
  auto convert = std::make_shared<converter>(*table, "Qorpdlformula.decomposed_formula_to_formula");
  return [table, convert](int i) { return convert->formula(i); };
}

std::function<pdl_program(int)> decomposed_program_to_program(const decomposed_formula& d) {
  // Copied for the same reason as above; the converter made here is separate, so nothing is shared
  // with a function obtained for formulas.
  auto table = std::make_shared<const decomposed_formula>(d);
  auto convert = std::make_shared<converter>(*table, "Qorpdlformula.decomposed_program_to_program");
  return [table, convert](int i) { return convert->program(i); };
}

std::string format_decomposed_formula(const decomposed_formula& d, int i) {
  // The converter lives for this one call, so its converted nodes are not kept; only the depths
  // cached in d carry over to the next call.
  return format_formula(converter(d, "Qorpdlformula.format_decomposed_formula").formula(i));
}

std::string format_decomposed_program(const decomposed_formula& d, int i) {
  return format_program(converter(d, "Qorpdlformula.format_decomposed_program").program(i));
}

void PrintTo(const pdl_formula& f, std::ostream* os) { *os << format_formula(f); }
void PrintTo(const pdl_program& p, std::ostream* os) { *os << format_program(p); }

} // namespace Qorpdlformula

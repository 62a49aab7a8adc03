/*
 * Decides validity of PDL formulas by playing a parity game whose positions are sequents paired
 * with a state of the determinised thread automaton. Class core interns sequents and histories as
 * integers, expands the first pending formula or makes a modal step, feeds the matching letters to
 * the automaton, and files the resulting formulas into a new position. Structural positions are
 * converted to and from the interned ones for the public game and for counter-models.
 * validity_proc runs the phases in order: normal form, sorted decomposition, automata, game, then
 * statistics and verdict. The automaton and the core must be built from the same sorted formula,
 * because letters name its nodes by number.
 */
#include "quillon/src/automata/pdl/pdlvaliditygame.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/flatindex.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"

namespace Pdlvaliditygame {

namespace {

namespace Dn = Qorpdlformula::Decomposed;
using Qormessage::send_message;

// Called before an id would outgrow an int; dba_front also hands it to the stepped automaton.
[[noreturn]] void too_large(const char* what) {
  throw Qorexceptions::Failure(std::string("Pdlvaliditygame: the game has too many ") + what + ".");
}

// Flat hash tables over 64-bit keys; the empty key is never built here.
using Flatindex::flat_index;
using Flatindex::mix;

// ---------------------------------------------------------------------------
// Interned integer sequences: equal sequences get one id, so sequents and
// histories are compared for equality and hashed as integers.

using Validitycore::span;

// All sequences lie end to end in pool_, recs_ holds offset, length and hash by id, and slots_ is
// the hash table of ids. Ids count up from 0 in the order of first interning and are never given
// back.
class int_pool {
public:
  // No id is -1, so that value can stand for a free slot.
  int_pool() { slots_.assign(64, -1); }

  // Returns the id of an equal sequence already stored, or appends s. The span must not point into
  // pool_, since a vector cannot insert a range of itself; callers assemble their sequence in a
  // buffer of their own.
  int intern(span s) {
    // One multiply per element, mixed once at the end.
    std::uint64_t h = 0xcbf29ce484222325ULL ^ static_cast<std::uint64_t>(s.n);
    for (int i = 0; i < s.n; ++i) h = (h ^ static_cast<std::uint32_t>(s.p[i])) * 0x100000001b3ULL;
    h = mix(h);
    return Validitycore::find_or_add(
        slots_, recs_.size(), h, [this](std::size_t id) { return recs_[id].hash; },
        [&](int id) {
          const rec& r = recs_[static_cast<std::size_t>(id)];
          // The stored hash and length rule out most candidates, and the bytes decide. The test
          // for length 0 keeps memcmp away from a null pointer, because the empty history is
          // interned as {nullptr, 0}.
          return r.hash == h && r.n == s.n &&
                 (s.n == 0 || std::memcmp(pool_.data() + r.off, s.p, sizeof(int) * s.n) == 0);
        },
        [&] {
          // Ids therefore end at INT_MAX - 1 and fit the 31 bits that upos_key reserves for a
          // sequent.
          if (recs_.size() >= static_cast<std::size_t>(INT_MAX)) too_large("sequents");
          // The offset is the pool size before the elements are appended, so this record has to be
          // made first.
          recs_.push_back({pool_.size(), s.n, h});
          pool_.insert(pool_.end(), s.p, s.p + s.n);
          return static_cast<int>(recs_.size()) - 1;
        });
  }
  // Valid until the next intern.
  span get(int id) const {
    // The span points straight into pool_, which may be reallocated when another sequence is
    // added.
    const rec& r = recs_[static_cast<std::size_t>(id)];
    return {pool_.data() + r.off, r.n};
  }

private:
  struct rec {
    std::size_t off;
    int n;
    std::uint64_t hash;
  };
  std::vector<int> pool_;
  std::vector<rec> recs_;
  std::vector<int> slots_;
};

using Validitycore::compare_spans;
using Validitycore::contains;

// ---------------------------------------------------------------------------
// The formula in flat form, its tables checked once so that the hot paths
// index directly.

enum : std::uint8_t { N_BOOL, N_PROP, N_OR, N_AND, N_MODAL };
enum : std::uint8_t { P_ATOM, P_TEST, P_SEQ, P_CHOICE, P_STAR };

// Bool: flag = value. Prop: flag = positive, a = proposition, b = the node
// of the opposite literal or -1. Branch: a = left, b = right. Modal: flag =
// is_diamond, a = child, prog = program node, pkind its kind, arg = the atom
// of an atomic program or the formula of a test, l0 and l1 the links used.
struct flat_node {
  std::uint8_t kind = N_BOOL;
  std::uint8_t pkind = P_ATOM;
  bool flag = false;
  int a = -1, b = -1, prog = -1, arg = -1, l0 = -1, l1 = -1;
};

// Node numbers are the same as in the source formula, which is held here so that formatting and
// the name tables can still use it.
struct flat_formula {
  std::shared_ptr<const decomposed_formula> source;
  std::vector<flat_node> nodes;

  // Refuses a null, empty, oversized or inconsistent formula with InvalidArgument. Later code such
  // as node() indexes without checks and relies on this.
  explicit flat_formula(std::shared_ptr<const decomposed_formula> d) : source(std::move(d)) {
    if (!source) throw Qorexceptions::InvalidArgument("Pdlvaliditygame: no formula");
    const auto& f = *source;
    const std::size_t n = f.nodes.size();
    // The bound keeps letter codes within 31 bits: the largest node, 268435455, times 8 plus kind
    // 4 gives 2147483644.
    if (n == 0 || n > static_cast<std::size_t>(Pdlthreadnba::max_letter_node))
      throw Qorexceptions::InvalidArgument("Pdlvaliditygame: formula of " + std::to_string(n) + " nodes");
    auto node_ok = [n](int i) { return i >= 0 && static_cast<std::size_t>(i) < n; };
    auto bad = [](const std::string& what) {
      throw Qorexceptions::InvalidArgument("Pdlvaliditygame: malformed decomposed formula (" + what + ")");
    };
    if (!node_ok(f.root)) bad("root");
    nodes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& node = f.nodes[i];
      flat_node x;
      if (const auto* b = std::get_if<Dn::Bool>(&node)) {
        x.kind = N_BOOL;
        x.flag = b->b;
      } else if (const auto* p = std::get_if<Dn::Prop>(&node)) {
        if (p->p < 0 || static_cast<std::size_t>(p->p) >= f.propositions.size()) bad("proposition");
        const auto& e = f.propositions[static_cast<std::size_t>(p->p)];
        // A positive literal looks up the entry's negative node and the reverse; -1 means that the
        // opposite literal has no node in the formula.
        const int opposite = p->positive ? e.negative : e.positive;
        if (opposite != -1 && !node_ok(opposite)) bad("proposition entry");
        x.kind = N_PROP;
        x.flag = p->positive;
        x.a = p->p;
        x.b = opposite;
      } else if (const auto* br = std::get_if<Dn::Branch>(&node)) {
        if (!node_ok(br->left) || !node_ok(br->right)) bad("branch");
        x.kind = br->is_or ? N_OR : N_AND;
        x.a = br->left;
        x.b = br->right;
      } else {
        const auto& m = std::get<Dn::Modal>(node);
        if (!node_ok(m.child)) bad("modal child");
        if (m.program < 0 || static_cast<std::size_t>(m.program) >= f.programs.size()) bad("program");
        x.kind = N_MODAL;
        x.flag = m.is_diamond;
        x.a = m.child;
        x.prog = m.program;
        const auto& prog = f.programs[static_cast<std::size_t>(m.program)];
        // The link table may be shorter than the node table; a node beyond its end counts as
        // having no links.
        const std::vector<int>* links = i < f.links.size() ? &f.links[i] : nullptr;
        // Checks that the first k links exist and name nodes of the formula. k is the number of
        // links that successors follows for this kind of program.
        auto need = [&](std::size_t k) {
          if (!links || links->size() < k) bad("links of node " + std::to_string(i));
          for (std::size_t j = 0; j < k; ++j)
            if (!node_ok((*links)[j])) bad("links of node " + std::to_string(i));
        };
        if (const auto* at = std::get_if<Dn::ProgAtom>(&prog)) {
          if (at->atom < 0 || static_cast<std::size_t>(at->atom) >= f.atoms.size()) bad("atomic program");
          x.pkind = P_ATOM;
          x.arg = at->atom;
        } else if (const auto* t = std::get_if<Dn::ProgTest>(&prog)) {
          if (!node_ok(t->formula)) bad("test");
          x.pkind = P_TEST;
          x.arg = t->formula;
          // A diamond over a test is split into the test formula and the child, both already
          // checked, so only the box needs a link.
          if (!m.is_diamond) need(1);
        } else if (std::holds_alternative<Dn::ProgSeq>(prog)) {
          x.pkind = P_SEQ;
          need(1);
        } else if (std::holds_alternative<Dn::ProgChoice>(prog)) {
          x.pkind = P_CHOICE;
          need(2);
        } else {
          x.pkind = P_STAR;
          need(1);
        }
        // Only links covered by need() may be used as node numbers: l0 of a diamond over a test,
        // and l1 outside a choice, are copied as found.
        if (links && !links->empty() && x.pkind != P_ATOM) {
          x.l0 = (*links)[0];
          if (links->size() > 1) x.l1 = (*links)[1];
        }
      }
      nodes.push_back(x);
    }
  }
  const flat_node& node(int i) const { return nodes[static_cast<std::size_t>(i)]; }
  bool in_range(int i) const { return i >= 0 && static_cast<std::size_t>(i) < nodes.size(); }
  int size() const { return static_cast<int>(nodes.size()); }
  // Modal formulas are not decomposed by simplification.
  Validitycore::simplification_node simplification(int i) const {
    using shape = Validitycore::simplification_node::shape;
    const flat_node& n = node(i);
    switch (n.kind) {
      case N_BOOL: return {shape::constant, n.flag, 0, 0};
      case N_PROP: return {shape::literal, n.flag, n.a, n.b};
      case N_OR:
      case N_AND: return {shape::branch, n.kind == N_OR, n.a, n.b};
      default: return {};
    }
  }
};

using determinised_dba = Qorautotransform::NCoBAToDBA::numbered<thread_letter>;

// The deterministic automaton as the game steps it, with the acceptance of
// state numbers of an automaton record kept in a flat table in front.
class dba_front
    : public Decisionharness::stepped_automaton<thread_dba, determinised_dba, thread_letter, Pdlthreadnba::letter_of_code> {
public:
  using determinised = determinised_dba;
  // direct may be null; accepting then asks the automaton record instead of the determinised
  // automaton.
  dba_front(thread_dba dba, std::shared_ptr<determinised> direct)
      : stepped_automaton(std::move(dba), std::move(direct), too_large) {}

  // With a direct automaton its own table answers. Otherwise the record is asked once per state
  // and the answer kept: -1 not asked yet, 0 rejecting, 1 accepting.
  bool accepting(int q) {
    if (direct()) return direct()->acceptance(q);
    const auto uq = static_cast<std::size_t>(q);
    // States get their numbers as the game is explored, so the table grows with the highest state
    // asked for.
    if (uq >= accepting_.size()) accepting_.resize(uq + 1, -1);
    if (accepting_[uq] < 0) accepting_[uq] = automaton().accept(q) ? 1 : 0;
    return accepting_[uq] == 1;
  }

private:
  std::vector<std::int8_t> accepting_;
};

// Same encoding as letter_code, built without making a letter: the modal step of box 5 is 5 * 8 +
// 3 = 43.
std::int64_t code(int kind, int node) { return static_cast<std::int64_t>(node) * 8 + kind; }
// These values must agree with the kinds of letter_code, because dba_front decodes with
// letter_of_code.
enum : int { L_LEFT = 0, L_RIGHT = 1, L_F = 2, L_N = 3, L_D = 4 };
// Whatever is not a left, right or f letter becomes D. The modal letter is not made here;
// modal_step writes L_N itself.
int kind_of(Validitycore::letter l) {
  using V = Validitycore::letter;
  return l == V::branch_left ? L_LEFT : (l == V::branch_right ? L_RIGHT : (l == V::f ? L_F : L_D));
}

// ---------------------------------------------------------------------------
// The game on interned positions

enum : std::uint8_t { K_TT = 0, K_NT = 1, K_TUPLE = 2 };

// TT; NT with its literals as the sequent ([], [], L); Tuple (sequent, state).
struct upos {
  // seq and q stay 0 where the kind has no use for them, so that equal positions also have equal
  // keys. The default value is TT.
  std::uint8_t kind = K_TT;
  int seq = 0;
  int q = 0;
};

// Packs kind into bits 62 and 63, the sequent into bits 31 to 61 and the state into bits 0 to 30.
// Both numbers must be non-negative and below 2^31. Tuple with sequent 3 and state 5 becomes 2^63
// + 3 * 2^31 + 5, which keyed_core::position takes apart again.
std::uint64_t upos_key(const upos& x) {
  return (static_cast<std::uint64_t>(x.kind) << 62) | (static_cast<std::uint64_t>(x.seq) << 31) |
         static_cast<std::uint64_t>(x.q);
}

// A pending formula: node and history id.
struct pend {
  // hist is an id in hists_. That history lists the iteration nodes unfolded on the way to this
  // formula since the last modal step.
  int node;
  int hist;
  bool operator==(const pend&) const = default;
};

// A view that owns nothing; the pending list behind it must stay unchanged while finish reads it.
struct pspan {
  const pend* p;
  int n;
};

// Even reading operations such as omega and format fill caches, intern sequences or use the
// scratch buffers below. One core therefore serves one caller at a time, and all games built on it
// share its ids.
class core {
public:
  // simp_ is constructed from f_, so f_ has to stay declared before it. With litpro, literals
  // already in the sequent simplify a disjunction or conjunction when it is expanded.
  core(std::shared_ptr<const decomposed_formula> formula, thread_dba dba, bool litpro,
       std::shared_ptr<dba_front::determinised> direct = nullptr)
      : f_(std::move(formula)), dba_(std::move(dba), std::move(direct)), simp_(f_), litpro_(litpro) {
    // One slot per node, never resized afterwards, so the references returned by text() stay
    // valid.
    texts_.resize(f_.nodes.size());
    empty_hist_ = hists_.intern({nullptr, 0});
  }

  const flat_formula& formula() const { return f_; }

  // The root is filed like any other new formula: a root that is the constant true gives TT at
  // once, and a single literal gives NT.
  upos initial() {
    fresh_.assign(1, pend{f_.source->root, empty_hist_});
    return finish({nullptr, 0}, {nullptr, 0}, {nullptr, 0}, dba_.initial());
  }

  // True owns TT, NT and the modal step, where a box is chosen. False owns every position with a
  // pending formula, where the parts of a conjunctive formula are separate moves.
  bool player(const upos& x) const { return x.kind != K_TUPLE || header(x.seq)[0] == 0; }
  // A position whose move drops one false disjunct feeds the automaton two
  // letters, F(i) and then D of that disjunct. The move is its only
  // successor, so it counts as accepting when the state between the two
  // letters is: every accepting state of the automaton's run is then seen.
  std::int64_t omega(const upos& x) {
    // TT and NT loop on themselves, so a play stuck there sees only 0 or only 1. An accepting
    // automaton state counts like NT.
    if (x.kind == K_TT) return 0;
    if (x.kind == K_NT) return 1;
    if (dba_.accepting(x.q)) return 1;
    if (!litpro_ || !drops_one_disjunct(x.seq)) return 0;
    // Entry 3 of an interned sequent, right after the three lengths, is the node of its first
    // pending formula. For a disjunction at node 4 the letter tried is 4 * 8 + 2 = 34.
    return dba_.accepting(dba_.step(x.q, code(L_F, header(x.seq)[3]))) ? 1 : 0;
  }

  // The successors in the game's order.
  void successors(const upos& x, std::vector<upos>& out) {
    // out is emptied first, and modal_step relies on that when it reverses the whole list.
    out.clear();
    // The finished positions are their own successors, so every play can go on forever.
    if (x.kind != K_TUPLE) {
      out.push_back(x);
      return;
    }
    // Copies: filing interns new sequents, which may move the pool.
    unpack(x.seq, cur_p_, cur_m_, cur_l_);
    const span M{cur_m_.data(), static_cast<int>(cur_m_.size())};
    const span L{cur_l_.data(), static_cast<int>(cur_l_.size())};
    const int q = x.q;
    // finish keeps pending formulas sorted by node and then history, so the lowest node number is
    // expanded first. The node order chosen in validity_proc thereby fixes the order of expansion.
    if (!cur_p_.empty()) {
      const pend head = cur_p_[0];
      const int i = head.node, H = head.hist;
      const pend* tail = cur_p_.data() + 1;
      const int tail_n = static_cast<int>(cur_p_.size()) - 1;
      const flat_node& h = f_.node(i);
      // Replaces the head by the given formulas and adds one successor. The tail, M and L point
      // into the cur_ buffers, which finish does not write, so several calls in a row can use
      // them.
      auto file = [&](std::initializer_list<pend> list, int q2) {
        fresh_.assign(list.begin(), list.end());
        out.push_back(finish({tail, tail_n}, M, L, q2));
      };
      if (h.kind == N_MODAL) {
        const int c = h.a;
        switch (h.pkind) {
          // finish files modalities over atomic programs in the modal part, so only a position
          // supplied from outside can have one pending.
          case P_ATOM: throw Qorexceptions::Failure("Pdlvaliditygame.delta: Failure 0!");
          case P_TEST:
            // A sequent is read as a disjunction. A diamond over a test needs both the test and
            // the child, which makes two successors; the box needs only one of l0 and the child,
            // so both go into the same sequent.
            if (h.flag) {
              file({{h.arg, H}}, dba_.step(q, code(L_LEFT, i)));
              file({{c, H}}, dba_.step(q, code(L_RIGHT, i)));
            } else {
              file({{h.l0, H}, {c, H}}, dba_.step(q, code(L_F, i)));
            }
            return;
          case P_SEQ: return file({{h.l0, H}}, dba_.step(q, code(L_F, i)));
          case P_CHOICE:
            // The diamond over a choice is a disjunction and keeps both links in one sequent. The
            // box is a conjunction, and the letters left and right tell the automaton which link
            // was taken.
            if (h.flag) return file({{h.l0, H}, {h.l1, H}}, dba_.step(q, code(L_F, i)));
            file({{h.l0, H}}, dba_.step(q, code(L_LEFT, i)));
            file({{h.l1, H}}, dba_.step(q, code(L_RIGHT, i)));
            return;
          default: {
            // Unfolding an iteration records its node, so that finish notices when it comes back
            // without a modal step. With head 7 and history {3}, both parts carry {3, 7}.
            const int H2 = with_node(H, i);
            if (h.flag) return file({{c, H2}, {h.l0, H2}}, dba_.step(q, code(L_F, i)));
            // For the box, left leaves the loop with the child and right goes round once more
            // through l0; the letters must keep this assignment.
            file({{c, H2}}, dba_.step(q, code(L_LEFT, i)));
            file({{h.l0, H2}}, dba_.step(q, code(L_RIGHT, i)));
            return;
          }
        }
      }
      // finish settles constants and literals on the spot, so a pending formula that is not modal
      // is a disjunction or a conjunction.
      if (h.kind != N_OR && h.kind != N_AND) throw Qorexceptions::Failure("Pdlvaliditygame.delta: Failure 1!");
      // Without litpro both sides stay Undecided, and no part is dropped on account of the
      // literals.
      simplified sl = simplified::Undecided, sr = simplified::Undecided;
      if (litpro_) {
        sl = simp_.run(L, h.a);
        sr = simp_.run(L, h.b);
      }
      Validitycore::branch_moves(
          h.kind == N_OR, i, h.a, h.b, sl, sr,
          [&](std::initializer_list<int> nodes, std::initializer_list<Validitycore::fed_letter> letters) {
            int q2 = q;
            // One move may feed several letters, for example F and then D. They are stepped in
            // sequence, each from the state that the previous one reached.
            for (const auto& x : letters) q2 = dba_.step(q2, code(kind_of(x.l), x.node));
            fresh_.clear();
            // The parts inherit the history of the whole formula, because a Boolean step does not
            // end an iteration.
            for (const int c : nodes) fresh_.push_back({c, H});
            out.push_back(finish({tail, tail_n}, M, L, q2));
          },
          [&] { out.push_back(upos{}); });
      return;
    }
    // With nothing pending, the only possible move is through the modal formulas.
    modal_step(M, L, q, out);
  }

  // Structural position order: TT, then NT by literals, then Tuple by
  // sequent and automaton state.
  int compare(const upos& a, const upos& b) const {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.kind == K_TT) return 0;
    // Equal sequents share an id, so this returns 0 exactly when the ids agree, and the hash over
    // ids stays consistent with the order.
    if (int c = compare_sequents(a.seq, b.seq)) return c;
    if (a.kind == K_NT) return 0;
    return dba_.compare(a.q, b.q);
  }

  std::string format(const upos& x) {
    if (x.kind == K_TT) return "TT";
    // Uses its own fmt_ buffers so as not to disturb the sequent that successors has unpacked.
    // Histories are left out of the text, so positions that differ only in them print alike.
    unpack(x.seq, fmt_p_, fmt_m_, fmt_l_);
    fmt_nodes_.clear();
    for (const pend& p : fmt_p_) fmt_nodes_.push_back(p.node);
    // The cast needs the K_ constants to have the same values as position_kind.
    return Validitycore::position_text(
        static_cast<Validitycore::position_kind>(x.kind),
        {Validitycore::span_of(fmt_nodes_), Validitycore::span_of(fmt_m_), Validitycore::span_of(fmt_l_)},
        [this](int n) -> const std::string& { return text(n); }, [this, &x] { return dba_.text(x.q); });
  }

  const std::string& text(int node) {
    auto& t = texts_[static_cast<std::size_t>(node)];
    if (!t) t = Qorpdlformula::format_decomposed_formula(*f_.source, node);
    return *t;
  }

  // Conversions to and from the public positions.
  validity_position to_position(const upos& x) {
    // Writes histories out as node lists, so the public position has no ids of this core in it
    // apart from the automaton state.
    if (x.kind == K_TT) return TT{};
    std::vector<pend> p;
    std::vector<int> m, l;
    unpack(x.seq, p, m, l);
    if (x.kind == K_NT) return NT{std::move(l)};
    validity_sequent s;
    for (const pend& e : p) {
      const span h = hists_.get(e.hist);
      s.pending.push_back({e.node, std::vector<int>(h.p, h.p + h.n)});
    }
    s.modal = std::move(m);
    s.literals = std::move(l);
    return Tuple{std::move(s), x.q};
  }
  // Range-checks every node and then interns the lists exactly as given, without sorting them. A
  // position made by to_position therefore gets its old ids back, while the same formulas in
  // another order count as a different position.
  upos of_position(const validity_position& p) {
    auto nodes_ok = [this](const std::vector<int>& v) {
      for (const int i : v)
        if (!f_.in_range(i)) throw Qorexceptions::InvalidArgument("Pdlvaliditygame: position names node " + std::to_string(i) + " outside the formula");
    };
    if (std::holds_alternative<TT>(p)) return upos{};
    std::vector<pend> pending;
    const std::vector<int>* modal = nullptr;
    const std::vector<int>* literals = nullptr;
    static const std::vector<int> none;
    int q = 0;
    if (const auto* n = std::get_if<NT>(&p)) {
      modal = &none;
      literals = &n->literals;
    } else {
      const Tuple& t = std::get<Tuple>(p);
      // The state number is checked only for fitting an int; whether the automaton has such a
      // state is not tested here.
      if (t.q < 0 || t.q > INT_MAX) throw Qorexceptions::InvalidArgument("Pdlvaliditygame: automaton state out of range");
      q = static_cast<int>(t.q);
      for (const auto& e : t.sequent.pending) {
        nodes_ok({e.node});
        nodes_ok(e.history);
        pending.push_back({e.node, hists_.intern({e.history.data(), static_cast<int>(e.history.size())})});
      }
      modal = &t.sequent.modal;
      literals = &t.sequent.literals;
    }
    nodes_ok(*modal);
    nodes_ok(*literals);
    const int seq = intern(pending, {modal->data(), static_cast<int>(modal->size())},
                           {literals->data(), static_cast<int>(literals->size())});
    return upos{std::holds_alternative<NT>(p) ? K_NT : K_TUPLE, seq, q};
  }

private:
  // A sequent is interned as [np, nm, nl, (node, history) * np, modal, literals].
  span header(int seq) const { return seqs_.get(seq); }

  // Whether the sequent's move (under litpro) drops one false disjunct,
  // remembered by sequent.
  bool drops_one_disjunct(int seq) {
    // The answer depends on the literals and the first pending formula, not on the automaton
    // state, so one entry serves all positions with this sequent.
    return one_false_.get(seq, [&] {
      const span s = seqs_.get(seq);
      if (s[0] == 0) return false;
      const flat_node& h = f_.node(s[3]);
      if (h.kind != N_OR) return false;
      // Literals come after the three lengths, two integers per pending formula and the modal
      // nodes. With 2 pending formulas and 1 modal node they start at 3 + 4 + 1 = 8.
      const span L{s.p + 3 + 2 * s[0] + s[1], s[2]};
      return Validitycore::one_false(simp_.run(L, h.a), simp_.run(L, h.b));
    });
  }

  // Copies the three parts out of the pool, so that the caller may intern new sequents while still
  // using them.
  void unpack(int seq, std::vector<pend>& p, std::vector<int>& m, std::vector<int>& l) const {
    const span s = seqs_.get(seq);
    const int np = s[0], nm = s[1], nl = s[2];
    p.resize(static_cast<std::size_t>(np));
    for (int k = 0; k < np; ++k) p[static_cast<std::size_t>(k)] = pend{s[3 + 2 * k], s[4 + 2 * k]};
    const int* mp = s.p + 3 + 2 * np;
    m.assign(mp, mp + nm);
    l.assign(mp + nm, mp + nm + nl);
  }

  // The leading lengths keep differently divided lists apart. Pending (4, history 0), modal [6]
  // and literals [1, 2] become [1, 1, 2, 4, 0, 6, 1, 2].
  int intern(const std::vector<pend>& p, span m, span l) {
    buf_.clear();
    buf_.push_back(static_cast<int>(p.size()));
    buf_.push_back(m.n);
    buf_.push_back(l.n);
    for (const pend& e : p) {
      buf_.push_back(e.node);
      buf_.push_back(e.hist);
    }
    buf_.insert(buf_.end(), m.p, m.p + m.n);
    buf_.insert(buf_.end(), l.p, l.p + l.n);
    return seqs_.intern({buf_.data(), static_cast<int>(buf_.size())});
  }

  // Ids follow the order of discovery, so the contents are compared; the order of positions then
  // does not depend on how the game was explored.
  int compare_hist(int a, int b) const { return a == b ? 0 : compare_spans(hists_.get(a), hists_.get(b)); }
  int compare_pend(const pend& a, const pend& b) const {
    if (a.node != b.node) return a.node < b.node ? -1 : 1;
    return compare_hist(a.hist, b.hist);
  }

  // Pending formulas are compared pairwise first, and a list that is a prefix of the other comes
  // first; then the modal nodes, then the literals. Nothing is interned meanwhile, so both spans
  // stay valid.
  int compare_sequents(int a, int b) const {
    if (a == b) return 0;
    const span x = seqs_.get(a), y = seqs_.get(b);
    const int xp = x[0], yp = y[0];
    for (int k = 0; k < std::min(xp, yp); ++k)
      if (int c = compare_pend({x[3 + 2 * k], x[4 + 2 * k]}, {y[3 + 2 * k], y[4 + 2 * k]})) return c;
    if (xp != yp) return xp < yp ? -1 : 1;
    const span xm{x.p + 3 + 2 * xp, x[1]}, ym{y.p + 3 + 2 * yp, y[1]};
    if (int c = compare_spans(xm, ym)) return c;
    return compare_spans({xm.p + xm.n, x[2]}, {ym.p + ym.n, y[2]});
  }

  // The history h with node i added.
  int with_node(int h, int i) {
    // The history id fills the upper 32 bits and the node the lower 32, so each pair has its own
    // key.
    const std::uint64_t key = (static_cast<std::uint64_t>(h) << 32) | static_cast<std::uint32_t>(i);
    const int known = hist_add_.find(key);
    if (known >= 0) return known;
    const span s = hists_.get(h);
    // The history is copied because interning the longer one may move the pool it lies in.
    hbuf_.assign(s.p, s.p + s.n);
    // Histories stay sorted and free of duplicates, so equal sets share an id: {3, 9} with 7
    // becomes {3, 7, 9}, and adding 3 to {3, 9} gives the same id again.
    auto it = std::lower_bound(hbuf_.begin(), hbuf_.end(), i);
    if (it == hbuf_.end() || *it != i) hbuf_.insert(it, i);
    const int r = hists_.intern({hbuf_.data(), static_cast<int>(hbuf_.size())});
    hist_add_.insert_absent(key, r);
    return r;
  }

  // Files fresh_ into (P, M, L) with automaton state q.
  upos finish(pspan P, span M, span L, int q) {
    // Sorts the formulas of fresh_ into literals, modal nodes and pending formulas, then merges
    // each group with what the sequent already had. The incoming spans must not point into the
    // buffers rewritten here.
    newp_.clear();
    newm_.clear();
    pairs_.clear();
    lits_.assign(L.p, L.p + L.n);
    bool tt = false;
    for (const pend& e : fresh_) {
      const flat_node& x = f_.node(e.node);
      switch (x.kind) {
        // A true disjunct makes the whole sequent true, while a false one adds nothing and
        // disappears.
        case N_BOOL: tt = tt || x.flag; break;
        // The literal travels with the node of its opposite, or -1, for file_literals below, whose
        // true result turns the sequent into TT.
        case N_PROP: pairs_.emplace_back(e.node, x.b); break;
        case N_OR:
        case N_AND: newp_.push_back(e); break;
        default:
          if (x.pkind == P_ATOM) {
            // The history is dropped here, since the formulas reached by the next modal step start
            // with an empty one.
            newm_.push_back(e.node);
          } else if (contains(hists_.get(e.hist), e.node)) {
            // The same iteration came back without a modal step: a box
            // holds, a diamond is dropped.
            tt = tt || !x.flag;
          } else {
            // A node enters its history only when successors unfolds it, so the first visit always
            // ends up here.
            newp_.push_back(e);
          }
      }
    }
    // TT keeps neither the sequent nor the automaton state, so all ways of reaching it meet in one
    // position.
    if (tt || Validitycore::file_literals(lits_, pairs_)) return upos{};
    auto less = [this](const pend& a, const pend& b) { return compare_pend(a, b) < 0; };
    std::sort(newp_.begin(), newp_.end(), less);
    pend_out_.clear();
    // The merge needs P sorted by the same comparison, which holds for the tail of a sequent filed
    // here.
    std::merge(P.p, P.p + P.n, newp_.begin(), newp_.end(), std::back_inserter(pend_out_), less);
    // Only entries with the same node and the same history collapse; one formula with two
    // different histories stays pending twice.
    pend_out_.erase(std::unique(pend_out_.begin(), pend_out_.end()), pend_out_.end());
    Validitycore::merge(M, newm_, mod_out_);
    const span lp{lits_.data(), static_cast<int>(lits_.size())};
    // With only literals left no move can change the sequent. The automaton state no longer
    // matters and is set to 0, so that equal NT positions coincide.
    if (pend_out_.empty() && mod_out_.empty()) return upos{K_NT, intern(pend_out_, {nullptr, 0}, lp), 0};
    return upos{K_TUPLE, intern(pend_out_, {mod_out_.data(), static_cast<int>(mod_out_.size())}, lp), q};
  }

  // The modal step: one successor per box, grouped by program. Programs are
  // numbered by their first box in M; the steps are made program by program
  // (boxes descending) and listed in the reverse order.
  void modal_step(span M, span L, int q, std::vector<upos>& out) {
    // finish turns a sequent without pending and modal formulas into NT, so an empty modal part
    // can only come from a position supplied from outside.
    if (M.n == 0) throw Qorexceptions::Failure("Pdlvaliditygame.delta: Failure 2!");
    step_progs_.clear();
    for (int k = 0; k < M.n; ++k) {
      const flat_node& m = f_.node(M[k]);
      if (m.kind != N_MODAL) throw Qorexceptions::Failure("Pdlvaliditygame.delta: Failure 3!");
      if (!m.flag && std::find(step_progs_.begin(), step_progs_.end(), m.prog) == step_progs_.end())
        step_progs_.push_back(m.prog);
    }
    // Diamonds alone allow no step, as the step needs a box to provide the successor world. The
    // literals decide, so the position becomes NT.
    if (step_progs_.empty()) {
      out.push_back(upos{K_NT, intern({}, {nullptr, 0}, L), 0});
      return;
    }
    for (const int prog : step_progs_) {
      // Only diamonds over the same program number go along with a box; they are collected once
      // and used for all boxes of that program.
      step_diamonds_.clear();
      for (int k = M.n - 1; k >= 0; --k) {
        const flat_node& m = f_.node(M[k]);
        if (m.flag && m.prog == prog) step_diamonds_.push_back(m.a);
      }
      for (int k = M.n - 1; k >= 0; --k) {
        const int j = M[k];
        const flat_node& m = f_.node(j);
        if (m.flag || m.prog != prog) continue;
        fresh_.clear();
        // Histories start empty again: after a modal step, unfolding the same iteration is real
        // progress and not a repetition. Literals and the other modal formulas are left behind.
        fresh_.push_back({m.a, empty_hist_});
        for (const int d : step_diamonds_) fresh_.push_back({d, empty_hist_});
        // The letter names the chosen box, because threads through any other box end with this
        // step.
        const int q2 = dba_.step(q, code(L_N, j));
        out.push_back(finish({nullptr, 0}, {nullptr, 0}, {nullptr, 0}, q2));
      }
    }
    // With boxes 2 and 8 over program a and 5 over program b, the steps are made as 8, 2, 5 and
    // listed as 5, 2, 8.
    std::reverse(out.begin(), out.end());
  }

  // Declared first, since simp_ is built from it.
  flat_formula f_;
  dba_front dba_;
  Validitycore::simplifier<flat_formula> simp_;
  bool litpro_;
  int_pool seqs_;
  Validitycore::sequent_flags one_false_; // by sequent
  int_pool hists_;
  // Maps a history id and a node to the id of the extended history, which saves with_node from
  // rebuilding it.
  flat_index hist_add_;
  int empty_hist_ = 0;
  std::vector<std::optional<std::string>> texts_;
  // Scratch buffers.
  std::vector<pend> cur_p_, fmt_p_, fresh_, newp_, pend_out_;
  // Reused between calls to avoid allocation. The cur_ vectors stay in use across all finish calls
  // of one expansion, so finish has to keep to the others.
  std::vector<int> cur_m_, cur_l_, fmt_nodes_, fmt_m_, fmt_l_, newm_, lits_, mod_out_, buf_, hbuf_;
  std::vector<std::pair<int, int>> pairs_;
  std::vector<int> step_progs_, step_diamonds_;
};

// The core as an on-the-fly game, with its comparator and a hash that agrees
// with it (interned sequents: equal ones share an id).
Qorgames::initpg<upos> core_game(const std::shared_ptr<core>& c) {
  // Every function of the game shares ownership of the core, so it lives as long as any copy of
  // the game.
  Qorgames::initpg<upos> g;
  g.initial = c->initial();
  g.delta = [c](const upos& x) {
    std::vector<upos> out;
    c->successors(x, out);
    return out;
  };
  g.omega = [c](const upos& x) { return c->omega(x); };
  g.player = [c](const upos& x) { return c->player(x); };
  g.format = [c](const upos& x) { return c->format(x); };
  g.info.compare = Qorbasedata::comparator<upos>([c](const upos& a, const upos& b) { return c->compare(a, b); });
  g.info.hash = [](const upos& x) { return static_cast<std::size_t>(mix(upos_key(x))); };
  return g;
}

// The core for keyed_numbering.
struct keyed_core {
  // Lets the numbering store a position as its 64-bit key alone, with key and position as exact
  // inverses.
  std::shared_ptr<core> c;
  upos initial() { return c->initial(); }
  void successors(const upos& x, std::vector<upos>& out) { c->successors(x, out); }
  bool player(const upos& x) const { return c->player(x); }
  std::int64_t omega(const upos& x) { return c->omega(x); }
  std::string format(const upos& x) { return c->format(x); }
  static std::uint64_t key(const upos& x) { return upos_key(x); }
  static upos position(std::uint64_t k) {
    return upos{static_cast<std::uint8_t>(k >> 62), static_cast<int>((k >> 31) & 0x7fffffff),
                static_cast<int>(k & 0x7fffffff)};
  }
};

// True where no formula is left to expand. These are the positions that become states of a
// counter-model.
bool final_position(const validity_position& p) {
  if (const auto* t = std::get_if<Tuple>(&p)) return t->sequent.pending.empty();
  return true;
}

const auto node_text = Decisionharness::extraction_node_text;

} // namespace

// ---------------------------------------------------------------------------
// Public operations

simplified simplify(const decomposed_formula& formula, const std::vector<int>& literals, int node) {
  // Builds and checks a flat copy of the formula on each call, unlike core, which keeps one for
  // the whole game.
  const flat_formula f(std::make_shared<const decomposed_formula>(formula));
  if (!f.in_range(node)) throw Qorexceptions::InvalidArgument("Pdlvaliditygame.simplify: node out of range");
  // The literals are sorted in a copy, so the caller may pass them in any order.
  std::vector<int> sorted = literals;
  std::sort(sorted.begin(), sorted.end());
  Validitycore::simplifier<flat_formula> s(f);
  return s.run({sorted.data(), static_cast<int>(sorted.size())}, node);
}

validity_game get_validity_game(std::shared_ptr<const decomposed_formula> formula, const thread_dba& dba, bool litpro) {
  // One core stands behind all the functions. Each call interns its structural positions first, so
  // repeated positions add nothing to the tables.
  auto c = std::make_shared<core>(std::move(formula), dba, litpro);
  validity_game g;
  g.initial = c->to_position(c->initial());
  g.delta = [c](const validity_position& p) {
    std::vector<upos> succ;
    c->successors(c->of_position(p), succ);
    std::vector<validity_position> out;
    out.reserve(succ.size());
    for (const upos& x : succ) out.push_back(c->to_position(x));
    return out;
  };
  g.omega = [c](const validity_position& p) { return c->omega(c->of_position(p)); };
  g.player = [c](const validity_position& p) { return c->player(c->of_position(p)); };
  g.format = [c](const validity_position& p) { return c->format(c->of_position(p)); };
  // Both arguments are interned before they are compared, so even a comparison can enlarge the
  // tables and can fail on a node out of range.
  g.info.compare = Qorbasedata::comparator<validity_position>(
      [c](const validity_position& a, const validity_position& b) { return c->compare(c->of_position(a), c->of_position(b)); });
  return g;
}

// The classes rank compound formulas, so a disjunction (1) comes before a conjunction (5) whatever
// their parts. Within a class, or when a literal or constant takes part, the structural order
// decides.
int compare_formula(const decomposed_formula& formula, const decomposed_node& a, const decomposed_node& b) {
  // 0 literals and constants, 1 disjunctions, 2 diamonds over tests, 3 boxes,
  // 4 other diamonds, 5 conjunctions.
  auto cls = [&formula](const decomposed_node& n) {
    if (const auto* br = std::get_if<Dn::Branch>(&n)) return br->is_or ? 1 : 5;
    const auto* m = std::get_if<Dn::Modal>(&n);
    if (!m) return 0;
    if (!m->is_diamond) return 3;
    // The nodes have not passed through flat_formula at this point, so the program number is
    // checked before use.
    if (m->program < 0 || static_cast<std::size_t>(m->program) >= formula.programs.size())
      Qorexceptions::index_out_of_bounds("Pdlvaliditygame.compare_formula");
    return std::holds_alternative<Dn::ProgTest>(formula.programs[static_cast<std::size_t>(m->program)]) ? 2 : 4;
  };
  const int ca = cls(a), cb = cls(b);
  if (ca != cb && ca != 0 && cb != 0) return ca < cb ? -1 : 1;
  return Qorbasedata::structural_compare(a, b);
}

// Builds the automata in a chain: the thread automaton, its states numbered, then the breakpoint
// construction that makes it deterministic. A null timers pointer leaves out all measuring.
thread_automata make_thread_automata(std::shared_ptr<const decomposed_formula> formula, timer_list* timers) {
  namespace H = Qorautohelper;
  namespace T = Qorautotransform;
  using Pdlthreadnba::letter_code;
  // New timers go to the front, so the list runs from the latest to the earliest. Must not be
  // called when timers is null.
  auto add = [timers](const char* name) {
    auto t = std::make_shared<Qortiming::timer>(Qortiming::init(false));
    timers->insert(timers->begin(), {name, t});
    return t;
  };
  Pdlthreadnba::thread_nba nba = Pdlthreadnba::pdl_thread_nba(std::move(formula));
  if (timers) nba = H::NMATiming::full_timing(nba, add("ncoba_timing"));
  auto nba_numbered = H::NMANumbering::make2(nba);
  Qorautomata::NBA<number, thread_letter> numbered = H::NMANumbering::automaton2(nba_numbered);
  // The breakpoint construction asks the numbered thread automaton once per
  // (state, letter) and keeps the answers itself.
  if (timers) numbered = H::NMATiming::full_timing(numbered, add("ncoba_cached_timing"));
  std::shared_ptr<Qortiming::timer> raw, cached;
  if (timers) {
    raw = add("dba_timing");
    cached = add("dba_cached_timing");
  }
  using breakpoint = T::NCoBAToDBA::numbered<thread_letter>;
  // Letters are passed as their integer codes, so the construction can use them as keys in its
  // tables.
  auto dba = std::make_shared<breakpoint>(
      numbered,
      [](const thread_letter& l) {
        const std::int64_t c = letter_code(l);
        if (c < 0 || c > UINT32_MAX) throw Qorexceptions::InvalidArgument("Pdlvaliditygame: letter code out of range");
        return static_cast<std::uint64_t>(c);
      },
      raw, cached);
  // The empty members are filled in just below. The counts are computed when called and so reflect
  // how far the automata have been built by then.
  thread_automata r{breakpoint::automaton(dba), nullptr, nullptr, nullptr, nullptr, dba};
  r.ncoba_states = [nba_numbered] { return H::NMANumbering::state_size2(nba_numbered); };
  r.ncoba_transitions = [dba] { return dba->source_transitions(); };
  r.dba_states = [dba] { return dba->size(); };
  r.dba_transitions = [dba] { return dba->transitions(); };
  return r;
}

// ---------------------------------------------------------------------------
// Counter-models

Qortransitionsys::initlts<int, int, int> extract_counter_model(
    std::shared_ptr<const decomposed_formula> formula, const Qorgames::initpg<int>& game,
    const strategy_lookup& strategy, const std::function<compact_validity_position(int)>& number_to_position,
    const std::function<int(const compact_validity_position&)>& position_to_number) {
  // Model states are the numbers of final game positions: each is reached by following the
  // strategy from the start or from a modal step until nothing is pending.
  auto f = std::make_shared<const flat_formula>(std::move(formula));

  // The final node reached from start along the strategy. The game has no
  // cycle without a modal step; a strategy that finds one is refused.
  auto finalize = [game, strategy, number_to_position](int start) {
    std::unordered_set<int> seen;
    int n = start;
    for (;;) {
      if (final_position(number_to_position(n).first)) return n;
      if (!seen.insert(n).second)
        throw Qorexceptions::Failure("Counter-model extraction: the strategy cycles through " + node_text(n) +
                                     " without a modal step.");
      const std::vector<int> succ = game.delta(n);
      // The strategy is asked only at nodes of player false; elsewhere the first successor is
      // taken.
      if (game.player(n)) {
        if (succ.empty()) throw Qorexceptions::Failure("hd");
        n = succ.front();
        continue;
      }
      n = Decisionharness::strategy_step(strategy, n, succ);
    }
  };

  // The position comes in through a callback, so its nodes are checked here before the unchecked
  // table access.
  auto modal_node = [f](int m) -> const flat_node& {
    if (!f->in_range(m) || f->node(m).kind != N_MODAL) throw Qorexceptions::Failure("Impossible.");
    return f->node(m);
  };

  Qortransitionsys::initlts<int, int, int> ts;
  // The initial position of the numbered game has number 0.
  ts.initial = finalize(0);
  ts.propositions = [f, number_to_position](const int& n) {
    const validity_position p = number_to_position(n).first;
    const std::vector<int>* lits = nullptr;
    if (const auto* nt = std::get_if<NT>(&p)) lits = &nt->literals;
    if (const auto* t = std::get_if<Tuple>(&p)) lits = &t->sequent.literals;
    std::vector<int> props;
    if (lits)
      for (const int i : *lits) {
        if (!f->in_range(i)) throw Qorexceptions::InvalidArgument("Pdlvaliditygame: literal node out of range");
        const flat_node& x = f->node(i);
        // The state must make every literal of its sequent false, so a negative literal makes its
        // proposition true. For the literals p and not q, only q is listed.
        if (x.kind == N_PROP && !x.flag) props.push_back(x.a);
      }
    return props;
  };
  ts.delta = [game, number_to_position, position_to_number, finalize, modal_node](const int& n) {
    std::vector<std::pair<int, int>> out;
    const compact_validity_position cp = number_to_position(n);
    const auto* t = std::get_if<Tuple>(&cp.first);
    // NT and TT have no modal formulas to follow and become states without outgoing transitions.
    if (!t || !t->sequent.pending.empty()) return out;
    std::vector<int> boxes, diamonds;  // descending
    for (const int m : t->sequent.modal) {
      if (modal_node(m).flag) diamonds.insert(diamonds.begin(), m);
      else boxes.insert(boxes.begin(), m);
    }
    // Per box: the modal step of that box alone, then along the strategy.
    for (const int j : boxes) {
      const flat_node& box = modal_node(j);
      if (box.pkind != P_ATOM) throw Qorexceptions::Failure("Impossible.");
      // A position with this one box and all diamonds has a single modal step, so succ.front() is
      // the answer to exactly this box. modal_step itself leaves out diamonds over other programs,
      // and literals are omitted because no modal step carries them on.
      Tuple single{{{}, {j}, {}}, t->q};
      single.sequent.modal.insert(single.sequent.modal.end(), diamonds.begin(), diamonds.end());
      const int k = position_to_number({validity_position(std::move(single)), cp.second});
      const std::vector<int> succ = game.delta(k);
      if (succ.empty()) throw Qorexceptions::Failure("hd");
      // The transition is labelled with the atomic program of the box and leads to the next
      // position with nothing pending.
      out.emplace_back(box.arg, finalize(succ.front()));
    }
    return out;
  };
  ts.format = [game](const int& n) { return game.format(n); };
  ts.info.compare = Qorgames::detail::int_order();
  ts.info.format_label = [f](const int& a) {
    if (a < 0 || static_cast<std::size_t>(a) >= f->source->atoms.size())
      throw Qorexceptions::InvalidArgument("Pdlvaliditygame: atomic program out of range");
    return f->source->atoms[static_cast<std::size_t>(a)];
  };
  ts.info.format_proposition = [f](const int& p) {
    if (p < 0 || static_cast<std::size_t>(p) >= f->source->propositions.size())
      throw Qorexceptions::InvalidArgument("Pdlvaliditygame: proposition out of range");
    return f->source->propositions[static_cast<std::size_t>(p)].name;
  };
  return ts;
}

void counter_mod(const counter_model_context& context, const strategy_lookup& strategy, const text_writer& writer) {
  // Extraction is passed as a function, leaving it to the shared writer to run it.
  Decisionharness::write_labelled_counter_model(
      context.frame,
      [&] {
        return extract_counter_model(context.formula, context.frame.game, strategy, context.number_to_position,
                                     context.position_to_number);
      },
      writer);
}

// ---------------------------------------------------------------------------
// The procedure

Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& meta,
                                                  const std::vector<std::string>& options,
                                                  const Decisionprocedures::channel_triple& channels) {
  namespace Q = Qorpdlformula;
  namespace H = Decisionharness;
  // ann keeps position labels in the returned game, comp selects the compact game, and litpro
  // turns on simplification by literals.
  const H::options o = H::read_options(options);
  const bool ann = o.ann, comp = o.comp, litpro = o.litpro;

  send_message(channels.main, [] { return std::string("Decision Procedure For PDL\n"); });

  const Q::pdl_formula f = H::transform_phase(
      channels, [&] { return Q::formula_to_positive(Q::eval_metaformula(meta)); }, Q::format_formula,
      Q::formula_length);

  const auto sorted = H::timed_phase(channels.progress, "Decompose formula...", [&] {
    const Q::comparator_builder order = H::node_order<decomposed_formula, decomposed_node>(
        o.sort_direction(), Q::get_formula_depth, [](const decomposed_formula& d) {
          // compare_formula looks up programs by number, so the comparator keeps its own copy of
          // the table these numbers refer to.
          auto table = std::make_shared<const decomposed_formula>(d);
          return Qorbasedata::comparator<decomposed_node>(
              [table](const decomposed_node& a, const decomposed_node& b) { return compare_formula(*table, a, b); });
        });
    return std::make_shared<const decomposed_formula>(
        Q::sort_decomposed_formula(Q::normal_form_formula_to_decomposed_formula(f, Q::pdl_formula_link_map), order));
  });

  Qortiming::timer t3 = H::begin_phase(channels.progress, "Initializing automata...");
  // Timers are created only when somebody listens to the progress channel, so a silent run pays
  // nothing for them.
  const bool stats_on = Qormessage::channel_is_listening(channels.progress);
  auto timers = std::make_shared<timer_list>();
  thread_automata automata = make_thread_automata(sorted, stats_on ? timers.get() : nullptr);

  // Shared with the numbering callbacks: handing out number 9 sets it to 10, the number of
  // positions known so far.
  auto count = std::make_shared<std::int64_t>(0);
  std::shared_ptr<Qortiming::timer> game_timer, cached_timer;
  if (stats_on) {
    game_timer = std::make_shared<Qortiming::timer>(Qortiming::init(false));
    timers->insert(timers->begin(), {"game_timing", game_timer});
    cached_timer = std::make_shared<Qortiming::timer>(Qortiming::init(false));
    timers->insert(timers->begin(), {"game_cached_timing", cached_timer});
  }
  // Uses the same sorted formula as the automata, since the letters it feeds name nodes by number.
  auto c = std::make_shared<core>(sorted, automata.dba, litpro, automata.determinised);
  using cpos = Qorgames::compact_position<upos>;
  Qorgames::int_cached_initpg<cpos> cached;
  // The compact game is built from the general game interface and numbered through its comparison
  // and hash; the other branch works directly on keys.
  if (comp) {
    Qorgames::initpg<cpos> g = Qorgames::get_compact_initpg_by_player(core_game(c), false);
    if (game_timer) g = Qorgames::get_timed_initpg(g, *game_timer);
    cached = Qorgames::get_int_cached_initpg<cpos>(
        g, [count](const cpos&, int n) { *count = static_cast<std::int64_t>(n) + 1; });
  } else {
    // Positions are their keys: sequents and histories are interned, and the
    // automaton's states are numbers.
    using numbering = Qorgames::keyed_numbering<keyed_core>;
    auto n = std::make_shared<numbering>(std::make_shared<keyed_core>(keyed_core{c}),
                                         [count](int k) { *count = static_cast<std::int64_t>(k) + 1; },
                                         game_timer ? std::shared_ptr<Qortiming::timer>(game_timer) : nullptr);
    cached.game = numbering::game(n, nullptr, std::nullopt, std::nullopt);
    // Positions of this game have no second component, so it is 0 here and ignored on the way
    // back.
    cached.number_to_position = [n](int i) { return cpos{n->position(i), 0}; };
    cached.position_to_number = [n](const cpos& p) { return n->number(p.first); };
  }

  // The numbered game with its labels, for the counter-models; the returned
  // game carries them only with "ann". Of the numbered game only the
  // successor lists are timed: priorities and owners are table reads, and
  // timing each would measure the processor clock rather than the game.
  Qorgames::initpg<int> labelled = cached.game;
  if (cached_timer) {
    // The old function is copied before it is replaced; otherwise the wrapper would call itself.
    // The same goes for expand below.
    auto delta = labelled.delta;
    labelled.delta = [delta, cached_timer](const int& i) { return Qortiming::timed_function(*cached_timer, delta, i); };
    if (labelled.info.numbered) {  // the explorer expands through the timer too
      auto expand = labelled.info.numbered->expand;
      labelled.info.numbered->expand = [expand, cached_timer](int i) { Qortiming::timed_function(*cached_timer, expand, i); };
    }
  }
  Qorgames::initpg<int> game = labelled;
  // Without ann the labels become empty, but an unknown number is still refused. labelled keeps
  // its real format for the counter-models.
  if (!ann) {
    game.format = [count](const int& i) -> std::string {
      if (i < 0 || i >= *count) Qorgames::detail::unknown_number();
      return {};
    };
  }
  H::end_phase(channels.progress, t3);

  auto show_stats =
      H::show_stats(stats_on, channels, {"ncoba", "NcoBA", automata.ncoba_states, automata.ncoba_transitions},
                    {"dba", "DBA", automata.dba_states, automata.dba_transitions}, count, timers);

  counter_model_context context;
  context.frame = {ann, channels.main, channels.progress, labelled};
  context.formula = sorted;
  const auto to_number = cached.position_to_number;
  const auto to_position = cached.number_to_position;
  // Model extraction works on structural positions, so numbers are translated through the core,
  // which the two functions keep alive.
  context.number_to_position = [c, to_position](int i) {
    const cpos p = to_position(i);
    return compact_validity_position{c->to_position(p.first), p.second};
  };
  context.position_to_number = [c, to_number](const compact_validity_position& p) {
    return to_number(cpos{c->of_position(p.first), p.second});
  };

  // The context is captured by value, because the verdict may ask for a counter-model after this
  // function has returned.
  auto verdict = H::validity_verdict(0, [context](const strategy_lookup& strategy, const text_writer& writer) {
    counter_mod(context, strategy, writer);
  });
  return Decisionprocedures::validity_result{std::move(game), std::move(show_stats), std::move(verdict)};
}

// Enters the procedure in the registry under the name pdl; it has to be called before that name
// can be looked up.
void register_() {
  Validitygamesregistry::register_validity_procedure(validity_proc, "pdl", "Decision Procedure For PDL");
}

} // namespace Pdlvaliditygame

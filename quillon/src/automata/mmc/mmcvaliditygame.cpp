#include "quillon/src/automata/mmc/mmcvaliditygame.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <optional>

#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/src/data/qorcache.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/flatindex.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"

namespace Mmcvaliditygame {

namespace {

namespace Dn = Qormmcformula::Decomposed;
using Qormessage::send_message;

[[noreturn]] void too_large(const char* what) {
  throw Qorexceptions::Failure(std::string("Mmcvaliditygame: the game has too many ") + what + ".");
}

// ---------------------------------------------------------------------------
// Flat hash tables over 64-bit keys. No key built here has its two top bits
// set, so none is the empty key.

using Flatindex::flat_index;
using Flatindex::mix;

// ---------------------------------------------------------------------------
// Interned sequents: equal sequents get one id, so positions are compared and
// hashed as integers; the lists stay available for the structural order.

struct span {
  const int* p;
  int n;
};

int compare_spans(span a, span b) {
  const int k = std::min(a.n, b.n);
  for (int i = 0; i < k; ++i)
    if (a.p[i] != b.p[i]) return a.p[i] < b.p[i] ? -1 : 1;
  if (a.n == b.n) return 0;
  return a.n < b.n ? -1 : 1;  // a proper prefix first
}

class sequent_table {
public:
  sequent_table() { slots_.assign(64, -1); }

  int intern(span p, span m, span l) {
    const std::uint64_t h = hash(p, m, l);
    if ((recs_.size() + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      const int id = slots_[s];
      if (id < 0) {
        if (recs_.size() >= static_cast<std::size_t>(INT_MAX)) too_large("sequents");
        rec r{pool_.size(), p.n, m.n, l.n, h};
        pool_.insert(pool_.end(), p.p, p.p + p.n);
        pool_.insert(pool_.end(), m.p, m.p + m.n);
        pool_.insert(pool_.end(), l.p, l.p + l.n);
        recs_.push_back(r);
        slots_[s] = static_cast<int>(recs_.size()) - 1;
        return slots_[s];
      }
      const rec& r = recs_[static_cast<std::size_t>(id)];
      if (r.hash == h && equal(pending(id), p) && equal(modal(id), m) && equal(literals(id), l)) return id;
    }
  }
  span pending(int id) const {
    const rec& r = recs_[static_cast<std::size_t>(id)];
    return {pool_.data() + r.off, r.np};
  }
  span modal(int id) const {
    const rec& r = recs_[static_cast<std::size_t>(id)];
    return {pool_.data() + r.off + r.np, r.nm};
  }
  span literals(int id) const {
    const rec& r = recs_[static_cast<std::size_t>(id)];
    return {pool_.data() + r.off + r.np + r.nm, r.nl};
  }
  // Structural order of (pending, modal, literals).
  int compare(int a, int b) const {
    if (a == b) return 0;
    if (int c = compare_spans(pending(a), pending(b))) return c;
    if (int c = compare_spans(modal(a), modal(b))) return c;
    return compare_spans(literals(a), literals(b));
  }

private:
  struct rec {
    std::size_t off;
    int np, nm, nl;
    std::uint64_t hash;
  };
  static bool equal(span a, span b) { return a.n == b.n && (a.n == 0 || std::memcmp(a.p, b.p, sizeof(int) * a.n) == 0); }
  static std::uint64_t hash(span p, span m, span l) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (static_cast<std::uint64_t>(p.n) << 40) ^
                      (static_cast<std::uint64_t>(m.n) << 20) ^ static_cast<std::uint64_t>(l.n);
    for (const span* s : {&p, &m, &l})
      for (int i = 0; i < s->n; ++i) h = mix(h + static_cast<std::uint32_t>(s->p[i]));
    return h;
  }
  void grow() {
    std::vector<int> fresh(slots_.size() * 2, -1);
    const std::size_t mask = fresh.size() - 1;
    for (std::size_t id = 0; id < recs_.size(); ++id) {
      std::size_t s = recs_[id].hash & mask;
      while (fresh[s] >= 0) s = (s + 1) & mask;
      fresh[s] = static_cast<int>(id);
    }
    slots_ = std::move(fresh);
  }
  std::vector<int> pool_;
  std::vector<rec> recs_;
  std::vector<int> slots_;
};

// ---------------------------------------------------------------------------
// The game on interned positions

enum : std::uint8_t { K_TT = 0, K_NT = 1, K_TUPLE = 2 };

// TT; NT with its literals as sequent ([], [], L); Tuple (sequent, state).
struct upos {
  std::uint8_t kind = K_TT;
  int seq = 0;
  int q = 0;
};

std::uint64_t upos_key(const upos& x) {
  return (static_cast<std::uint64_t>(x.kind) << 62) | (static_cast<std::uint64_t>(x.seq) << 31) |
         static_cast<std::uint64_t>(x.q);
}

enum : std::uint8_t { N_BOOL, N_VAR, N_BRANCH, N_MODAL, N_PROP };

// A node of the formula in flat form. Bool: flag = value. Var: a = variable.
// Branch: flag = is_or, a = left, b = right. Modal: flag = is_diamond,
// a = child. Prop: flag = positive, a = proposition, b = the node of the
// opposite literal or -1.
struct flat_node {
  std::uint8_t kind;
  bool flag;
  int a;
  int b;
};

struct flat_variable {
  bool is_nu;
  bool guarded;
  int body;
};

// The formula's tables checked once, so that the hot paths index directly.
struct flat_formula {
  std::shared_ptr<const decomposed_formula> source;
  std::vector<flat_node> nodes;
  std::vector<flat_variable> variables;

  explicit flat_formula(std::shared_ptr<const decomposed_formula> d) : source(std::move(d)) {
    if (!source) throw Qorexceptions::InvalidArgument("Mmcvaliditygame: no formula");
    const auto& f = *source;
    const std::size_t n = f.nodes.size();
    if (n == 0 || n > static_cast<std::size_t>(Mmcthreadnba::max_letter_node))
      throw Qorexceptions::InvalidArgument("Mmcvaliditygame: formula of " + std::to_string(n) + " nodes");
    auto node_ok = [n](int i) { return i >= 0 && static_cast<std::size_t>(i) < n; };
    auto bad = [](const std::string& what) {
      throw Qorexceptions::InvalidArgument("Mmcvaliditygame: malformed decomposed formula (" + what + ")");
    };
    if (!node_ok(f.root)) bad("root");
    for (const auto& v : f.variables) {
      if (!node_ok(v.body)) bad("variable body");
      variables.push_back({v.is_nu, v.guarded, v.body});
    }
    nodes.reserve(n);
    for (const auto& node : f.nodes) {
      flat_node x{};
      if (const auto* b = std::get_if<Dn::Bool>(&node)) {
        x = {N_BOOL, b->b, 0, 0};
      } else if (const auto* v = std::get_if<Dn::Var>(&node)) {
        if (v->v < 0 || static_cast<std::size_t>(v->v) >= f.variables.size()) bad("variable");
        x = {N_VAR, false, v->v, 0};
      } else if (const auto* br = std::get_if<Dn::Branch>(&node)) {
        if (!node_ok(br->left) || !node_ok(br->right)) bad("branch");
        x = {N_BRANCH, br->is_or, br->left, br->right};
      } else if (const auto* m = std::get_if<Dn::Modal>(&node)) {
        if (!node_ok(m->child)) bad("modal");
        x = {N_MODAL, m->is_diamond, m->child, 0};
      } else {
        const auto& p = std::get<Dn::Prop>(node);
        if (p.p < 0 || static_cast<std::size_t>(p.p) >= f.propositions.size()) bad("proposition");
        const auto& e = f.propositions[static_cast<std::size_t>(p.p)];
        const int opposite = p.positive ? e.negative : e.positive;
        if (opposite != -1 && !node_ok(opposite)) bad("proposition entry");
        x = {N_PROP, p.positive, p.p, opposite};
      }
      nodes.push_back(x);
    }
  }
  const flat_node& node(int i) const { return nodes[static_cast<std::size_t>(i)]; }
  const flat_variable& variable(int v) const { return variables[static_cast<std::size_t>(v)]; }
};

bool contains(span s, int x) { return std::binary_search(s.p, s.p + s.n, x); }

// simplify by an explicit stack (formulas nest without bound), each shared
// node evaluated once per call.
class simplifier {
public:
  explicit simplifier(const flat_formula& f) : f_(f), stamp_(f.nodes.size(), 0), value_(f.nodes.size(), 0) {}

  simplified run(span literals, int root) {
    if (++gen_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      gen_ = 1;
    }
    stack_.clear();
    stack_.push_back(root);
    while (!stack_.empty()) {
      const int i = stack_.back();
      const auto ui = static_cast<std::size_t>(i);
      if (stamp_[ui] == gen_) {  // decided
        stack_.pop_back();
        continue;
      }
      const flat_node& n = f_.node(i);
      simplified v = simplified::Undecided;
      switch (n.kind) {
        case N_BOOL: v = n.flag ? simplified::True : simplified::False; break;
        case N_VAR:
        case N_MODAL: break;
        case N_PROP:
          if (contains(literals, i)) v = simplified::False;
          else if (n.b >= 0 && contains(literals, n.b)) v = simplified::True;
          break;
        default: {
          const auto l = static_cast<std::size_t>(n.a), r = static_cast<std::size_t>(n.b);
          const bool ready = stamp_[l] == gen_ && stamp_[r] == gen_;
          if (!ready) {
            if (stack_.size() > 4 * f_.nodes.size() + 16) throw Qorexceptions::Failure("impossible");
            if (stamp_[r] != gen_) stack_.push_back(n.b);
            if (stamp_[l] != gen_) stack_.push_back(n.a);
            continue;
          }
          v = combine(n.flag, static_cast<simplified>(value_[l]), static_cast<simplified>(value_[r]));
        }
      }
      stamp_[ui] = gen_;
      value_[ui] = static_cast<std::uint8_t>(v);
      stack_.pop_back();
    }
    return static_cast<simplified>(value_[static_cast<std::size_t>(root)]);
  }

private:
  static simplified combine(bool is_or, simplified l, simplified r) {
    using S = simplified;
    if (is_or) {
      if (l == S::True) return S::True;
      if (l == S::False) return r;
      return r == S::True ? S::True : S::Undecided;
    }
    if (l == S::False) return S::False;
    if (l == S::True) return r;
    return r == S::False ? S::False : S::Undecided;
  }
  const flat_formula& f_;
  std::vector<std::uint32_t> stamp_;
  std::vector<std::uint8_t> value_;
  std::vector<int> stack_;
  std::uint32_t gen_ = 0;
};

using determinised_dpa = Qorautotransform::NBAToDPA::numbered<thread_letter>;

// The deterministic automaton as the game steps it, with the priorities of
// state numbers of an automaton record kept in a flat table in front.
class dpa_front
    : public Decisionharness::stepped_automaton<thread_dpa, determinised_dpa, thread_letter, Mmcthreadnba::letter_of_code> {
public:
  using determinised = determinised_dpa;
  dpa_front(thread_dpa dpa, std::shared_ptr<determinised> direct)
      : stepped_automaton(std::move(dpa), std::move(direct), too_large) {}

  std::int64_t priority(int q) {
    if (direct()) return checked_priority(direct()->priority(q));
    const auto uq = static_cast<std::size_t>(q);
    if (uq >= priorities_.size()) priorities_.resize(uq + 1, -1);
    if (priorities_[uq] < 0) priorities_[uq] = checked_priority(automaton().accept(q));
    return priorities_[uq];
  }

private:
  static std::int64_t checked_priority(std::int64_t p) {
    if (p < 0) throw Qorexceptions::Failure("Mmcvaliditygame: negative automaton priority");
    return p;
  }
  std::vector<std::int64_t> priorities_;
};

// The validity game over interned positions.
class core {
public:
  core(std::shared_ptr<const decomposed_formula> formula, thread_dpa dpa, bool litpro, bool unguarded,
       std::shared_ptr<dpa_front::determinised> direct = nullptr)
      : f_(std::move(formula)), dpa_(std::move(dpa), std::move(direct)), simp_(f_), litpro_(litpro),
        unguarded_(unguarded) {
    texts_.resize(f_.nodes.size());
    key_width_ = static_cast<int>(std::bit_width(f_.nodes.size()));
  }


  upos initial() {
    const int root = f_.source->root;
    return finish({nullptr, 0}, {nullptr, 0}, {nullptr, 0}, &root, 1, dpa_.initial());
  }

  bool player(const upos& x) const {
    if (x.kind != K_TUPLE) return true;
    const span p = seqs_.pending(x.seq);
    if (p.n == 0) return true;
    if (unguarded_) {
      const flat_node& h = f_.node(p.p[0]);
      if (h.kind == N_VAR && !f_.variable(h.a).is_nu) return true;
    }
    return false;
  }

  // A position whose move drops one false disjunct feeds the automaton two
  // letters, F(i) and then D of that disjunct. The move is its only
  // successor, so it carries the larger priority of its own state and the
  // state between the two letters: on every play the highest priority seen
  // infinitely often is then that of the automaton's whole run.
  std::int64_t omega(const upos& x) {
    if (x.kind == K_TT) return 0;
    if (x.kind == K_NT) return 1;
    const std::int64_t p = dpa_.priority(x.q);
    if (!litpro_ || !drops_one_disjunct(x.seq)) return p;
    const std::int64_t F = 4 * static_cast<std::int64_t>(seqs_.pending(x.seq).p[0]) + 2;
    return std::max(p, dpa_.priority(dpa_.step(x.q, F)));
  }

  // The successors in the game's order.
  void successors(const upos& x, std::vector<upos>& out) {
    out.clear();
    if (x.kind != K_TUPLE) {
      out.push_back(x);
      return;
    }
    // Copies: filing interns new sequents, which may move the table's lists.
    const span P = copy(seqs_.pending(x.seq), cur_p_);
    const span M = copy(seqs_.modal(x.seq), cur_m_);
    const span L = copy(seqs_.literals(x.seq), cur_l_);
    const int q = x.q;
    if (P.n > 0) {
      const int i = P.p[0];
      const span tail{P.p + 1, P.n - 1};
      const flat_node& h = f_.node(i);
      auto file = [&](std::initializer_list<int> nodes, int q2) {
        out.push_back(finish(tail, M, L, nodes.begin(), static_cast<int>(nodes.size()), q2));
      };
      if (h.kind == N_VAR) {
        const flat_variable& v = f_.variable(h.a);
        file({v.body}, dpa_.step(q, 4 * static_cast<std::int64_t>(i) + 2));
        if (unguarded_ && !v.is_nu && !v.guarded) file({}, dpa_.step(q, 4 * static_cast<std::int64_t>(i) + 3));
        return;
      }
      if (h.kind != N_BRANCH) throw Qorexceptions::Failure("Mmcvaliditygame.delta: Failure 1!");
      const int l = h.a, r = h.b;
      const std::int64_t F = 4 * static_cast<std::int64_t>(i) + 2, D = F + 1;
      simplified sl = simplified::Undecided, sr = simplified::Undecided;
      if (litpro_) {
        sl = simp_.run(L, l);
        sr = simp_.run(L, r);
      }
      using S = simplified;
      if (h.flag) {  // disjunction
        if (sl == S::False && sr == S::False) return file({}, dpa_.step(q, D));
        if (sl == S::True || sr == S::True) return out.push_back(upos{});
        if (one_false(sl, sr)) {
          const int kept = sl == S::False ? r : l, dropped = sl == S::False ? l : r;
          return file({kept}, dpa_.step(dpa_.step(q, F), 4 * static_cast<std::int64_t>(dropped) + 3));
        }
        return file({l, r}, dpa_.step(q, F));
      }
      // conjunction
      if (sl == S::False || sr == S::False) return file({}, dpa_.step(q, D));
      if (sl == S::True && sr == S::True) return out.push_back(upos{});
      if (sr == S::True) return file({l}, dpa_.step(q, 4 * static_cast<std::int64_t>(i)));
      if (sl == S::True) return file({r}, dpa_.step(q, 4 * static_cast<std::int64_t>(i) + 1));
      file({l}, dpa_.step(q, 4 * static_cast<std::int64_t>(i)));
      file({r}, dpa_.step(q, 4 * static_cast<std::int64_t>(i) + 1));
      return;
    }
    // The modal step.
    if (M.n == 0) throw Qorexceptions::Failure("Mmcvaliditygame.delta: Failure 2!");
    boxes_.clear();
    diamonds_.clear();
    for (int k = M.n - 1; k >= 0; --k) {  // descending node order
      const flat_node& m = f_.node(M.p[k]);
      if (m.kind != N_MODAL) throw Qorexceptions::Failure("Mmcvaliditygame.delta: Failure 3!");
      if (m.flag) diamonds_.push_back(m.a);
      else boxes_.push_back(M.p[k]);
    }
    if (boxes_.empty()) {
      out.push_back(nt(L));
      return;
    }
    for (const int j : boxes_) {
      filing_.clear();
      filing_.push_back(f_.node(j).a);
      filing_.insert(filing_.end(), diamonds_.begin(), diamonds_.end());
      const int q2 = dpa_.step(q, 4 * static_cast<std::int64_t>(j) + 2);
      out.push_back(finish({nullptr, 0}, {nullptr, 0}, {nullptr, 0}, filing_.data(), static_cast<int>(filing_.size()), q2));
    }
  }

  // Structural position order: TT, then NT by literals, then Tuple by
  // sequent and automaton state.
  int compare(const upos& a, const upos& b) const {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.kind == K_TT) return 0;
    if (int c = seqs_.compare(a.seq, b.seq)) return c;
    if (a.kind == K_NT) return 0;
    return a.q == b.q ? 0 : dpa_.compare(a.q, b.q);
  }

  // A key that follows compare: key(a) < key(b) implies a before b, so
  // only equal keys need compare. The kind, then the first symbols of
  // pending, modal and literals in one sequence, each list closed by a 0 and
  // each node n written as n + 1 (a list before any longer one it begins).
  std::uint64_t order_key(const upos& x) const {
    std::uint64_t key = static_cast<std::uint64_t>(x.kind) << 62;
    if (x.kind == K_TT) return key;
    int shift = 62;
    for (const span s : {seqs_.pending(x.seq), seqs_.modal(x.seq), seqs_.literals(x.seq)}) {
      for (int k = 0; k <= s.n; ++k) {
        if (shift < key_width_) return key;
        shift -= key_width_;
        if (k < s.n) key |= static_cast<std::uint64_t>(s.p[k] + 1) << shift;
      }
    }
    return key;
  }

  std::string format(const upos& x) {
    if (x.kind == K_TT) return "TT";
    std::string out = x.kind == K_NT ? "NT ([" : "Tuple ([";
    bool first = true;
    auto list = [&](span s) {
      for (int k = 0; k < s.n; ++k) {
        if (!first) out += ", ";
        first = false;
        out += text(s.p[k]);
      }
    };
    list(seqs_.pending(x.seq));
    list(seqs_.modal(x.seq));
    list(seqs_.literals(x.seq));
    out += ']';
    if (x.kind == K_TUPLE) {
      out += ", ";
      out += dpa_.text(x.q);
    }
    out += ')';
    return out;
  }

  const std::string& text(int node) {
    auto& t = texts_[static_cast<std::size_t>(node)];
    if (!t) t = Qormmcformula::format_decomposed_formula(*f_.source, node);
    return *t;
  }

  // Conversions to and from the public positions.
  validity_position to_position(const upos& x) const {
    auto vec = [](span s) { return std::vector<int>(s.p, s.p + s.n); };
    if (x.kind == K_TT) return TT{};
    if (x.kind == K_NT) return NT{vec(seqs_.literals(x.seq))};
    return Tuple{{vec(seqs_.pending(x.seq)), vec(seqs_.modal(x.seq)), vec(seqs_.literals(x.seq))}, x.q};
  }
  upos of_position(const validity_position& p) {
    auto sp = [](const std::vector<int>& v) { return span{v.data(), static_cast<int>(v.size())}; };
    if (std::holds_alternative<TT>(p)) return upos{};
    if (const auto* n = std::get_if<NT>(&p)) return upos{K_NT, seqs_.intern({nullptr, 0}, {nullptr, 0}, sp(n->literals)), 0};
    const Tuple& t = std::get<Tuple>(p);
    if (t.q < 0 || t.q > INT_MAX) throw Qorexceptions::InvalidArgument("Mmcvaliditygame: automaton state out of range");
    return upos{K_TUPLE, seqs_.intern(sp(t.sequent.pending), sp(t.sequent.modal), sp(t.sequent.literals)),
                static_cast<int>(t.q)};
  }

private:
  static span copy(span s, std::vector<int>& to) {
    to.assign(s.p, s.p + s.n);
    return {to.data(), s.n};
  }

  // One disjunct false and the other undecided (neither true).
  static bool one_false(simplified sl, simplified sr) {
    using S = simplified;
    return (sl == S::False) != (sr == S::False) && sl != S::True && sr != S::True;
  }

  // Whether the sequent's move (under litpro) drops one false disjunct,
  // remembered by sequent.
  bool drops_one_disjunct(int seq) {
    const auto us = static_cast<std::size_t>(seq);
    if (us >= one_false_.size()) one_false_.resize(us + 1, -1);
    if (one_false_[us] < 0) {
      const span P = seqs_.pending(seq);
      bool yes = false;
      if (P.n > 0) {
        const flat_node& h = f_.node(P.p[0]);
        if (h.kind == N_BRANCH && h.flag) {
          const span L = seqs_.literals(seq);
          yes = one_false(simp_.run(L, h.a), simp_.run(L, h.b));
        }
      }
      one_false_[us] = yes ? 1 : 0;
    }
    return one_false_[us] == 1;
  }

  upos nt(span literals) { return upos{K_NT, seqs_.intern({nullptr, 0}, {nullptr, 0}, literals), 0}; }

  // Files the new nodes into (P, M, L) with automaton state q.
  upos finish(span P, span M, span L, const int* fresh, int count, int q) {
    newp_.clear();
    newm_.clear();
    lits_.assign(L.p, L.p + L.n);
    bool tt = false;
    for (int k = 0; k < count; ++k) {
      const int n = fresh[k];
      const flat_node& x = f_.node(n);
      switch (x.kind) {
        case N_BOOL: tt = tt || x.flag; break;
        case N_VAR:
        case N_BRANCH: newp_.push_back(n); break;
        case N_MODAL: newm_.push_back(n); break;
        default: pairs_.emplace_back(n, x.b); break;
      }
    }
    if (!tt) {
      for (const auto& [i, c] : pairs_) {
        if (c >= 0 && std::binary_search(lits_.begin(), lits_.end(), c)) {
          tt = true;
          break;
        }
        auto it = std::lower_bound(lits_.begin(), lits_.end(), i);
        if (it == lits_.end() || *it != i) lits_.insert(it, i);
      }
    }
    pairs_.clear();
    if (tt) return upos{};
    merge(P, newp_, pend_);
    merge(M, newm_, mod_);
    const span lp{lits_.data(), static_cast<int>(lits_.size())};
    if (pend_.empty() && mod_.empty()) return nt(lp);
    return upos{K_TUPLE,
                seqs_.intern({pend_.data(), static_cast<int>(pend_.size())}, {mod_.data(), static_cast<int>(mod_.size())}, lp),
                q};
  }

  // out := ascending union of the sorted span and the unsorted extras.
  static void merge(span base, std::vector<int>& extra, std::vector<int>& out) {
    std::sort(extra.begin(), extra.end());
    out.clear();
    out.reserve(static_cast<std::size_t>(base.n) + extra.size());
    std::set_union(base.p, base.p + base.n, extra.begin(), extra.end(), std::back_inserter(out));
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  flat_formula f_;
  dpa_front dpa_;
  simplifier simp_;
  bool litpro_;
  bool unguarded_;
  int key_width_;  // bits of one symbol of order_key: nodes + 1 and the 0 fit
  sequent_table seqs_;
  std::vector<std::int8_t> one_false_; // by sequent: -1 not yet known
  std::vector<std::optional<std::string>> texts_;
  // Scratch buffers of one step.
  std::vector<int> cur_p_, cur_m_, cur_l_, newp_, newm_, lits_, pend_, mod_, boxes_, diamonds_, filing_;
  std::vector<std::pair<int, int>> pairs_;
};

// ---------------------------------------------------------------------------
// The numbered game: the core's positions interned once, compacted by player
// 1 or escaped, numbered in first-visit order, with their priorities, owners
// and successors in a game table that the explorer reads in place. The same
// results as numbering the compacted (or escaped) game with the generic
// wrappers, without ordered maps over structured positions.

upos upos_of_key(std::uint64_t k) {
  return upos{static_cast<std::uint8_t>(k >> 62), static_cast<int>((k >> 31) & 0x7fffffff),
              static_cast<int>(k & 0x7fffffff)};
}

class numbered_game {
public:
  numbered_game(const numbered_game&) = delete;  // the compaction holds this game's address
  numbered_game(std::shared_ptr<core> c, bool comp, std::function<void(int)> on_new, Qortiming::timer* game_timer)
      : c_(std::move(c)), comp_(comp), on_new_(std::move(on_new)), game_timer_(game_timer) {
    if (comp_) number(uid(c_->initial()), 0);
    else number_plain(c_->initial());
  }

  int size() const { return table_->size(); }
  const std::shared_ptr<Qorgames::game_table>& table() const { return table_; }

  void expand(int i) {
    check(i);
    if (!table_->expanded(i)) expand_new(i);
  }
  std::span<const int> successors(int i) {
    expand(i);
    return table_->successors(i);
  }
  std::int64_t priority(int i) const {
    check(i);
    return table_->priority(i);
  }
  bool player(int i) const {
    check(i);
    return table_->owner(i) == 0;
  }
  std::string format(int i) {
    check(i);
    std::string s = c_->format(position_of(i));
    if (comp_) s += " " + std::to_string(table_->priority(i));
    return s;
  }
  compact_validity_position position(int i) const {
    check(i);
    return {c_->to_position(position_of(i)), comp_ ? table_->priority(i) : 0};
  }
  int number_of(const compact_validity_position& p) {
    if (p.second < 0) throw Qorexceptions::InvalidArgument("Mmcvaliditygame: negative priority");
    const upos x = c_->of_position(p.first);
    return comp_ ? number(uid(x), p.second) : number_plain(x);
  }

private:
  void check(int i) const {
    if (i < 0 || i >= size()) Qorgames::detail::unknown_number();
  }
  upos position_of(int i) const {
    const auto ui = static_cast<std::size_t>(i);
    return comp_ ? u_[static_cast<std::size_t>(node_uid_[ui])] : upos_of_key(node_key_[ui]);
  }

  // Without compaction a node is a position of the core.
  int number_plain(const upos& x) {
    bool fresh;
    const int n = node_index_.insert(upos_key(x), size(), fresh);
    if (fresh) {
      const bool pl = c_->player(x);
      const std::int64_t pr = c_->omega(x);
      table_->add_node(pr, pl ? 0 : 1);
      node_key_.push_back(upos_key(x));
      if (on_new_) on_new_(n);
    }
    return n;
  }

  // With compaction: positions of the core (with their owner, priority and
  // successors in the core's order) and nodes as pairs of a position and a
  // priority.
  int uid(const upos& x) {
    bool fresh;
    const int id = u_index_.insert(upos_key(x), static_cast<int>(u_.size()), fresh);
    if (fresh) {
      if (u_.size() >= static_cast<std::size_t>(INT_MAX)) too_large("positions");
      u_.push_back(x);
      u_key_.push_back(c_->order_key(x));
      u_owner_.push_back(c_->player(x));
      u_prio_.push_back(c_->omega(x));
      u_succ_.push_back(nullptr);
      u_succ_len_.push_back(-1);
    }
    return id;
  }

  // The core's successors of a position, computed once.
  std::span<const int> usucc(int u) {
    const auto uu = static_cast<std::size_t>(u);
    if (u_succ_len_[uu] < 0) {
      c_->successors(u_[uu], scratch_);
      ids_.clear();
      for (const upos& t : scratch_) ids_.push_back(uid(t));
      u_succ_[uu] = u_pool_.copy(ids_.data(), ids_.size());
      u_succ_len_[uu] = static_cast<int>(ids_.size());
    }
    return {u_succ_[uu], static_cast<std::size_t>(u_succ_len_[uu])};
  }

  // Priorities as small indices, so that a (position, priority) pair packs
  // into one key.
  std::uint64_t pair_key(int u, std::int64_t p) {
    int idx;
    if (p >= 0 && p < static_cast<std::int64_t>(small_prio_.size()) && small_prio_[static_cast<std::size_t>(p)] >= 0) {
      idx = small_prio_[static_cast<std::size_t>(p)];
    } else {
      bool fresh;
      idx = prio_index_.insert(static_cast<std::uint64_t>(p), static_cast<int>(prio_count_), fresh);
      if (fresh) ++prio_count_;
      if (p >= 0 && p < 1024) {
        if (small_prio_.size() <= static_cast<std::size_t>(p)) small_prio_.resize(static_cast<std::size_t>(p) + 1, -1);
        small_prio_[static_cast<std::size_t>(p)] = idx;
      }
    }
    return (static_cast<std::uint64_t>(u) << 32) | static_cast<std::uint32_t>(idx);
  }

  int number(int u, std::int64_t p) {
    bool fresh;
    const int n = node_index_.insert(pair_key(u, p), size(), fresh);
    if (fresh) {
      table_->add_node(p, u_owner_[static_cast<std::size_t>(u)] ? 0 : 1);
      node_uid_.push_back(u);
      if (on_new_) on_new_(n);
    }
    return n;
  }

  void expand_new(int i) {
    if (game_timer_) Qortiming::start(*game_timer_);
    const auto ui = static_cast<std::size_t>(i);
    nums_.clear();
    if (!comp_) {
      c_->successors(upos_of_key(node_key_[ui]), scratch_);
      for (const upos& t : scratch_) node_index_.prefetch(upos_key(t));  // loaded at once
      for (const upos& t : scratch_) nums_.push_back(number_plain(t));
    } else {
      const int u = node_uid_[ui];
      if (chains_.plain(u)) {
        // Player 0's positions, and player 1's on a cycle of player 1
        // positions, keep their plain successors.
        const std::span<const int> succ = usucc(u);
        for (const int t : succ) node_index_.prefetch(pair_key(t, u_prio_[static_cast<std::size_t>(t)]));
        for (const int t : succ) nums_.push_back(number(t, u_prio_[static_cast<std::size_t>(t)]));
      } else {
        number_ends(u, table_->priority(i));
      }
    }
    std::sort(nums_.begin(), nums_.end());
    nums_.erase(std::unique(nums_.begin(), nums_.end()), nums_.end());
    table_->set_successors(i, nums_.data(), nums_.size());
    if (game_timer_) Qortiming::stop(*game_timer_);
  }

  // The ends of the chains of player 1 position u entered with priority p,
  // numbered as the generic compaction numbers them: new nodes in the order
  // of their positions and then priorities. Most ends are nodes already, so
  // only the new ones are put in order.
  void number_ends(int u, std::int64_t p) {
    fresh_ends_.clear();
    fresh_groups_.clear();
    // The raised ends, duplicates merged, their keys loaded at once.
    raised_.clear();
    const auto ends = chains_.grouped_ends(u);
    for (const auto* e = ends.begin(); e != ends.end(); ++e) {
      const raised_end x{e->first, std::max(p, e->second), 0};
      if (!raised_.empty() && raised_.back().t == x.t && raised_.back().q == x.q) continue;
      raised_.push_back(x);
      raised_.back().key = pair_key(x.t, x.q);
      node_index_.prefetch(raised_.back().key);
    }
    for (auto e = raised_.begin(); e != raised_.end();) {
      const int t = e->t;
      const std::size_t at = fresh_ends_.size();
      for (; e != raised_.end() && e->t == t; ++e) {
        const int n = node_index_.find(e->key);
        if (n >= 0) nums_.push_back(n);
        else fresh_ends_.push_back(e->q);
      }
      if (fresh_ends_.size() > at) {
        const auto ut = static_cast<std::size_t>(t);
        if (ut >= group_of_.size()) group_of_.resize(u_.size(), -1);
        group_of_[ut] = static_cast<int>(fresh_groups_.size());
        fresh_groups_.push_back({at, fresh_ends_.size()});
        fresh_ids_.push_back(t);
      }
    }
    if (fresh_ids_.empty()) return;
    chains_.order(fresh_ids_);
    for (const int t : fresh_ids_) {
      int& g = group_of_[static_cast<std::size_t>(t)];
      const auto [first, last] = fresh_groups_[static_cast<std::size_t>(g)];
      for (std::size_t k = first; k < last; ++k) nums_.push_back(number(t, fresh_ends_[k]));
      g = -1;
    }
    fresh_ids_.clear();
  }

  // The compaction's view of the interned positions: player 0's are marked.
  struct chain_access {
    numbered_game* g;
    std::pair<const int*, int> successors(int u) {
      const std::span<const int> s = g->usucc(u);
      return {s.data(), static_cast<int>(s.size())};
    }
    bool player(int u) const { return g->u_owner_[static_cast<std::size_t>(u)]; }
    bool marked(int u) const { return g->u_owner_[static_cast<std::size_t>(u)]; }
    std::int64_t omega(int u) const { return g->u_prio_[static_cast<std::size_t>(u)]; }
    int compare(int a, int b) const {
      if (a == b) return 0;
      const auto ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
      if (g->u_key_[ua] != g->u_key_[ub]) return g->u_key_[ua] < g->u_key_[ub] ? -1 : 1;
      return g->c_->compare(g->u_[ua], g->u_[ub]);
    }
  };

  std::shared_ptr<core> c_;
  bool comp_;
  std::function<void(int)> on_new_;
  Qortiming::timer* game_timer_;

  // Nodes: priority, owner and successors; without compaction their
  // positions, with it their positions' ids.
  std::shared_ptr<Qorgames::game_table> table_ = std::make_shared<Qorgames::game_table>();
  flat_index node_index_;
  Qorarena::chunked_array<std::uint64_t> node_key_;
  Qorarena::chunked_array<int> node_uid_;

  // Positions of the core, with compaction only.
  flat_index u_index_;
  std::vector<upos> u_;
  std::vector<std::uint64_t> u_key_;  // core::order_key, so that most comparisons are one
  std::vector<bool> u_owner_;
  std::vector<std::int64_t> u_prio_;
  std::vector<const int*> u_succ_;
  std::vector<int> u_succ_len_;
  Qorarena::run_pool<int> u_pool_;

  flat_index prio_index_;
  std::size_t prio_count_ = 0;
  std::vector<int> small_prio_;  // the index of each priority below 1024 met, -1 for none

  std::vector<upos> scratch_;
  std::vector<int> ids_, nums_;
  // Scratch of number_ends: the priorities of the new ends, grouped by
  // position; each group's range, its position, and by position its group.
  struct raised_end {
    int t;
    std::int64_t q;
    std::uint64_t key;
  };
  std::vector<raised_end> raised_;
  std::vector<std::int64_t> fresh_ends_;
  std::vector<std::pair<std::size_t, std::size_t>> fresh_groups_;
  std::vector<int> fresh_ids_, group_of_;
  Qorgames::detail::chain_compactor<chain_access> chains_{chain_access{this}};
};

// ---------------------------------------------------------------------------
// Counter-models

// Whether every formula of the sequent is false at a state without successors
// whose true propositions are those with a negative literal in L. At one
// state a least fixpoint is its body with the variable false, a greatest one
// its body with the variable true. Unknown (none) beyond a step budget.
std::optional<bool> falsified_at_dead_end(const flat_formula& f, span P, span M, span L) {
  for (int k = 0; k < M.n; ++k)
    if (!f.node(M.p[k]).flag) return false;  // a box holds at a dead end
  std::vector<char> active(f.variables.size(), 0);
  std::int64_t budget = 1'000'000;
  struct frame {
    int node;
    int stage;
  };
  std::vector<frame> stack;
  std::vector<char> values;
  auto prop_true = [&](int p) {
    const auto& e = f.source->propositions[static_cast<std::size_t>(p)];
    return e.negative >= 0 && contains(L, e.negative);
  };
  for (int k = 0; k < P.n; ++k) {
    stack.assign(1, frame{P.p[k], 0});
    values.clear();
    while (!stack.empty()) {
      if (--budget < 0) return std::nullopt;
      frame& fr = stack.back();
      const flat_node& n = f.node(fr.node);
      switch (n.kind) {
        case N_BOOL: values.push_back(n.flag); stack.pop_back(); break;
        case N_MODAL: values.push_back(!n.flag); stack.pop_back(); break;
        case N_PROP: values.push_back(prop_true(n.a) == n.flag); stack.pop_back(); break;
        case N_VAR: {
          const auto v = static_cast<std::size_t>(n.a);
          if (fr.stage == 0) {
            if (active[v]) {  // an occurrence inside the binder's own body
              values.push_back(f.variable(n.a).is_nu);
              stack.pop_back();
            } else {
              active[v] = 1;
              fr.stage = 1;
              stack.push_back(frame{f.variable(n.a).body, 0});
            }
          } else {
            active[v] = 0;  // the body's value stays as the binder's
            stack.pop_back();
          }
          break;
        }
        default:
          if (fr.stage < 2) {
            const int child = fr.stage == 0 ? n.a : n.b;
            ++fr.stage;
            stack.push_back(frame{child, 0});
          } else {
            const bool r = values.back();
            values.pop_back();
            const bool l = values.back();
            values.back() = n.flag ? (l || r) : (l && r);
            stack.pop_back();
          }
      }
    }
    if (values.back()) return false;
  }
  return true;
}

using Decisionharness::strategy_step;
const auto node_text = Decisionharness::extraction_node_text;

// Of a player 0 position headed by a variable: the successor that unfolds it
// and the one that drops it (-1 if none). The numbered game lists successors
// by number, so the drop is told by its sequent: the pending tail with the
// same modal formulas and literals.
std::pair<int, int> unfold_and_drop(const validity_position& p, const std::vector<int>& succ,
                                    const std::function<compact_validity_position(int)>& number_to_position) {
  const auto* t = std::get_if<Tuple>(&p);
  if (!t || t->sequent.pending.empty() || succ.size() < 2) return {succ.front(), -1};
  const validity_sequent rest{{t->sequent.pending.begin() + 1, t->sequent.pending.end()}, t->sequent.modal,
                              t->sequent.literals};
  auto is_drop = [&](const validity_position& s) {
    if (rest.pending.empty() && rest.modal.empty()) {
      const auto* nt = std::get_if<NT>(&s);
      return nt && nt->literals == rest.literals;
    }
    const auto* st = std::get_if<Tuple>(&s);
    return st && st->sequent == rest;
  };
  int unfold = -1, drop = -1;
  for (const int s : succ) {
    if (is_drop(number_to_position(s).first)) {
      if (drop < 0) drop = s;
    } else if (unfold < 0) {
      unfold = s;
    }
  }
  if (unfold < 0) {  // the body vanished on filing: both look alike
    unfold = succ[0];
    drop = succ[1];
  }
  return {unfold, drop};
}

bool final_position(const validity_position& p) {
  if (const auto* t = std::get_if<Tuple>(&p)) return t->sequent.pending.empty();
  return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Public operations

simplified simplify(const decomposed_formula& formula, const std::vector<int>& literals, int node) {
  const flat_formula f(std::make_shared<const decomposed_formula>(formula));
  if (node < 0 || static_cast<std::size_t>(node) >= f.nodes.size())
    throw Qorexceptions::InvalidArgument("Mmcvaliditygame.simplify: node out of range");
  std::vector<int> sorted = literals;
  std::sort(sorted.begin(), sorted.end());
  simplifier s(f);
  return s.run({sorted.data(), static_cast<int>(sorted.size())}, node);
}

validity_game get_validity_game(std::shared_ptr<const decomposed_formula> formula, const thread_dpa& dpa, bool litpro,
                                bool unguarded) {
  auto c = std::make_shared<core>(std::move(formula), dpa, litpro, unguarded, nullptr);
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
  const auto qcmp = dpa.states.first;
  g.info.compare = Qorbasedata::comparator<validity_position>([qcmp](const validity_position& a,
                                                                    const validity_position& b) {
    const auto* ta = std::get_if<Tuple>(&a);
    const auto* tb = std::get_if<Tuple>(&b);
    if (ta && tb) {
      if (int r = Qorbasedata::structural_compare(ta->sequent, tb->sequent)) return r;
      return qcmp(ta->q, tb->q);
    }
    return Qorbasedata::structural_compare(a, b);
  });
  return g;
}

int compare_formula(const decomposed_node& a, const decomposed_node& b) {
  const auto* ba = std::get_if<Dn::Branch>(&a);
  const auto* bb = std::get_if<Dn::Branch>(&b);
  if (ba && bb && ba->is_or != bb->is_or) return ba->is_or ? -1 : 1;
  return Qorbasedata::structural_compare(a, b);
}

thread_automata make_thread_automata(std::shared_ptr<const decomposed_formula> formula, timer_list* timers) {
  namespace H = Qorautohelper;
  namespace T = Qorautotransform;
  using Mmcthreadnba::letter_code;
  auto add = [timers](const char* name) {
    auto t = std::make_shared<Qortiming::timer>(Qortiming::init(false));
    timers->insert(timers->begin(), {name, t});
    return t;
  };
  const std::int64_t bound = Mmcthreadnba::mmc_thread_nba_state_size(*formula);
  Mmcthreadnba::thread_nba nba = Mmcthreadnba::mmc_thread_nba(std::move(formula));
  if (timers) nba = H::NMATiming::full_timing(nba, add("nba_timing"));
  auto nba_numbered = H::NMANumbering::make2(nba);
  Qorautomata::NBA<number, thread_letter> numbered = H::NMANumbering::automaton2(nba_numbered);
  // The determinisation asks the numbered thread automaton once per (state,
  // letter) and keeps the answers itself.
  if (timers) numbered = H::NMATiming::full_timing(numbered, add("nba_cached_timing"));
  std::shared_ptr<Qortiming::timer> raw, cached;
  if (timers) {
    raw = add("dpa_timing");
    cached = add("dpa_cached_timing");
  }
  auto dpa = std::make_shared<T::NBAToDPA::numbered<thread_letter>>(
      numbered, bound, [](const thread_letter& l) { return static_cast<std::uint64_t>(letter_code(l)); }, raw, cached);

  thread_automata r{T::NBAToDPA::numbered<thread_letter>::automaton(dpa), nullptr, nullptr, nullptr, nullptr, dpa};
  r.nba_states = [nba_numbered] { return H::NMANumbering::state_size2(nba_numbered); };
  r.nba_transitions = [dpa] { return dpa->source_transitions(); };
  r.dpa_states = [dpa] { return dpa->size(); };
  r.dpa_transitions = [dpa] { return dpa->transitions(); };
  return r;
}

Qortransitionsys::initts<int, int> extract_counter_model(
    std::shared_ptr<const decomposed_formula> formula, const Qorgames::initpg<int>& game,
    const strategy_lookup& strategy, const std::function<compact_validity_position(int)>& number_to_position,
    const std::function<int(const compact_validity_position&)>&) {
  auto f = std::make_shared<const flat_formula>(std::move(formula));

  // The node that becomes the state for n. Player 1's positions follow the
  // strategy; player 0's (unguarded least fixpoint variables) unfold the
  // first time and drop the variable once the walk has come round to them.
  // A walk that comes round again keeps following both, until a position
  // recurs with no choice of player 0 made anew since its last visit.
  auto finalize = [f, game, strategy, number_to_position](int start) {
    struct visit {
      int times = 0;
      std::int64_t choices = -1;  // the count of new choices at the last visit
    };
    std::vector<visit> visits;  // small
    flat_index seen;
    std::int64_t choices = 0;   // of player 0, made for the first or second time
    int n = start;
    for (;;) {
      const validity_position p = number_to_position(n).first;
      if (final_position(p)) return n;
      bool fresh;
      const int slot = seen.insert(static_cast<std::uint64_t>(n), static_cast<int>(visits.size()), fresh);
      if (fresh) visits.emplace_back();
      visit& v = visits[static_cast<std::size_t>(slot)];
      const int times = ++v.times;
      const bool stuck = v.choices == choices;
      v.choices = choices;
      const std::vector<int> succ = game.delta(n);
      int unfold = -1, drop = -1;
      if (game.player(n)) {
        if (succ.empty()) throw Qorexceptions::Failure("hd");
        std::tie(unfold, drop) = unfold_and_drop(p, succ, number_to_position);
        if (times == 1) {
          ++choices;
          n = unfold;
          continue;
        }
        if (times == 2 && drop >= 0) {
          ++choices;
          n = drop;
          continue;
        }
      } else if (times == 1) {
        n = strategy_step(strategy, n, succ);
        continue;
      }
      // Round a cycle without a modal step: the node becomes a state without
      // successors if that state falsifies it.
      const Tuple& t = std::get<Tuple>(p);
      const auto sp = [](const std::vector<int>& x) { return span{x.data(), static_cast<int>(x.size())}; };
      if (falsified_at_dead_end(*f, sp(t.sequent.pending), sp(t.sequent.modal), sp(t.sequent.literals)) ==
          std::optional<bool>(true))
        return n;
      if (stuck)
        throw Qorexceptions::Failure("Counter-model extraction: the strategy cycles through " + node_text(n) +
                                     " without a modal step.");
      n = game.player(n) ? (drop >= 0 ? drop : unfold) : strategy_step(strategy, n, succ);
    }
  };

  Qortransitionsys::initts<int, int> ts;
  ts.initial = finalize(0);
  ts.propositions = [f, number_to_position](const int& n) {
    const validity_position p = number_to_position(n).first;
    const std::vector<int>* lits = nullptr;
    if (const auto* nt = std::get_if<NT>(&p)) lits = &nt->literals;
    if (const auto* t = std::get_if<Tuple>(&p)) lits = &t->sequent.literals;
    std::vector<int> props;
    if (lits)
      for (const int i : *lits) {
        if (i < 0 || static_cast<std::size_t>(i) >= f->nodes.size())
          throw Qorexceptions::InvalidArgument("Mmcvaliditygame: literal node out of range");
        const flat_node& x = f->node(i);
        if (x.kind == N_PROP && !x.flag) props.push_back(x.a);
      }
    return props;
  };
  ts.delta = [f, game, number_to_position, finalize](const int& n) {
    std::vector<int> out;
    const validity_position p = number_to_position(n).first;
    const auto* t = std::get_if<Tuple>(&p);
    if (!t || !t->sequent.pending.empty()) return out;
    const bool has_box = std::any_of(t->sequent.modal.begin(), t->sequent.modal.end(), [&](int m) {
      if (m < 0 || static_cast<std::size_t>(m) >= f->nodes.size())
        throw Qorexceptions::InvalidArgument("Mmcvaliditygame: modal node out of range");
      return f->node(m).kind == N_MODAL && !f->node(m).flag;
    });
    // Without a box the state has no successor, which falsifies every
    // diamond of the sequent.
    if (!has_box) return out;
    for (const int s : game.delta(n)) out.push_back(finalize(s));
    return out;
  };
  ts.format = [game](const int& n) { return game.format(n); };
  ts.info.compare = Qorgames::detail::int_order();
  ts.info.format_proposition = [f](const int& p) {
    if (p < 0 || static_cast<std::size_t>(p) >= f->source->propositions.size())
      throw Qorexceptions::InvalidArgument("Mmcvaliditygame: proposition out of range");
    return f->source->propositions[static_cast<std::size_t>(p)].name;
  };
  return ts;
}

void counter_mod(const counter_model_context& context, const strategy_lookup& strategy, const text_writer& writer) {
  Decisionharness::write_counter_model(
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
  namespace Q = Qormmcformula;
  namespace H = Decisionharness;
  const H::options o = H::read_options(options);
  const bool ann = o.ann, comp = o.comp, litpro = o.litpro;

  send_message(channels.main, [] { return std::string("Decision Procedure For Modal Mu Calculus\n"); });

  const auto [f, unguarded] = H::guarded_phase(channels, H::mmc_logic(), meta, false, o.woguarded);

  const auto sorted = H::sorted_decompose_phase(
      channels, f, H::mmc_logic(), Q::sort_decomposed_formula,
      H::node_order(o.sort_direction(), Q::get_formula_depth,
                    H::fixed_order<decomposed_formula, decomposed_node>(compare_formula)),
      Q::decomposed_formula_subformula_cardinality);

  Qortiming::timer t3 = H::begin_phase(channels.progress, "Initializing automata...");
  const bool stats_on = Qormessage::channel_is_listening(channels.progress);
  auto timers = std::make_shared<timer_list>();
  thread_automata automata = make_thread_automata(sorted, stats_on ? timers.get() : nullptr);

  auto count = std::make_shared<std::int64_t>(0);
  std::shared_ptr<Qortiming::timer> game_timer, cached_timer;
  if (stats_on) {
    game_timer = std::make_shared<Qortiming::timer>(Qortiming::init(false));
    timers->insert(timers->begin(), {"game_timing", game_timer});
    cached_timer = std::make_shared<Qortiming::timer>(Qortiming::init(false));
    timers->insert(timers->begin(), {"game_cached_timing", cached_timer});
  }
  auto c = std::make_shared<core>(sorted, automata.dpa, litpro, unguarded, automata.determinised);
  auto g = std::make_shared<numbered_game>(
      c, comp, [count](int n) { *count = static_cast<std::int64_t>(n) + 1; }, game_timer.get());

  // The numbered game with its labels, for the counter-models; the returned
  // game carries them only with "ann". Explorers read its table in place.
  Qorgames::initpg<int> labelled;
  labelled.initial = 0;
  labelled.delta = [g, cached_timer](const int& i) {
    if (cached_timer) Qortiming::start(*cached_timer);
    const auto s = g->successors(i);
    std::vector<int> out(s.begin(), s.end());
    if (cached_timer) Qortiming::stop(*cached_timer);
    return out;
  };
  labelled.omega = [g](const int& i) { return g->priority(i); };
  labelled.player = [g](const int& i) { return g->player(i); };
  labelled.format = [g](const int& i) { return g->format(i); };
  labelled.info.compare = Qorgames::detail::int_order();
  labelled.info.numbered = Qorgames::numbered_nodes{g->table(), [g, cached_timer](int i) {
                                                      if (cached_timer) Qortiming::start(*cached_timer);
                                                      g->expand(i);
                                                      if (cached_timer) Qortiming::stop(*cached_timer);
                                                    }};

  Qorgames::initpg<int> game = labelled;
  if (!ann) game.format = [](const int&) { return std::string(); };
  H::end_phase(channels.progress, t3);

  auto show_stats = H::show_stats(stats_on, channels, {"nba", "NBA", automata.nba_states, automata.nba_transitions},
                                  {"dpa", "DPA", automata.dpa_states, automata.dpa_transitions}, count, timers);

  counter_model_context context;
  context.frame = {ann, channels.main, channels.progress, labelled};
  context.formula = sorted;
  context.number_to_position = [g](int i) { return g->position(i); };
  context.position_to_number = [g](const compact_validity_position& p) { return g->number_of(p); };

  auto verdict = H::validity_verdict(0, [context](const strategy_lookup& strategy, const text_writer& writer) {
    counter_mod(context, strategy, writer);
  });
  return Decisionprocedures::validity_result{std::move(game), std::move(show_stats), std::move(verdict)};
}

void register_() {
  Validitygamesregistry::register_validity_procedure(validity_proc, "mmc", "Decision Procedure For Modal Mu Calculus");
}

} // namespace Mmcvaliditygame

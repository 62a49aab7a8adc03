#include "quillon/src/automata/lmmc/lmmcvaliditygame.hpp"

#include <algorithm>
#include <climits>
#include <optional>
#include <unordered_map>

#include "qorlib/src/data/qorarena.hpp"
#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/flatindex.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"

namespace Lmmcvaliditygame {

namespace Engine {

namespace {

using Qormessage::send_message;

[[noreturn]] void too_large(const char* what) {
  throw Qorexceptions::Failure(std::string("Validity game: too many ") + what + ".");
}

using Flatindex::mix;

struct span {
  const int* p = nullptr;
  int n = 0;
  const int* begin() const { return p; }
  const int* end() const { return p + n; }
};

span span_of(const std::vector<int>& v) { return {v.data(), static_cast<int>(v.size())}; }

bool contains(span s, int x) { return std::binary_search(s.begin(), s.end(), x); }

int compare_spans(span a, span b) {
  const int k = std::min(a.n, b.n);
  for (int i = 0; i < k; ++i)
    if (a.p[i] != b.p[i]) return a.p[i] < b.p[i] ? -1 : 1;
  if (a.n == b.n) return 0;
  return a.n < b.n ? -1 : 1;  // a proper prefix first
}

// Interned sequents: id -> (pending, modal, literals), found through an
// open-addressing index on a hash of the three lists. The lists are stored in
// blocks that never move, so the spans handed out stay valid while further
// sequents are interned.
class sequent_table {
public:
  sequent_table() : slots_(64, -1) { intern({}, {}, {}); }

  int intern(span p, span m, span l) {
    const std::uint64_t h = hash(p, m, l);
    if ((recs_.size() + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      const int id = slots_[s];
      if (id < 0) {
        if (recs_.size() >= static_cast<std::size_t>(INT_MAX)) too_large("sequents");
        const std::size_t n = static_cast<std::size_t>(p.n) + static_cast<std::size_t>(m.n) + static_cast<std::size_t>(l.n);
        int* to = store(n);
        std::copy(l.begin(), l.end(), std::copy(m.begin(), m.end(), std::copy(p.begin(), p.end(), to)));
        recs_.push_back(rec{to, p.n, m.n, l.n, h});
        slots_[s] = static_cast<int>(recs_.size()) - 1;
        return slots_[s];
      }
      const rec& r = recs_[static_cast<std::size_t>(id)];
      if (r.hash == h && r.np == p.n && r.nm == m.n && r.nl == l.n && std::equal(p.begin(), p.end(), r.p) &&
          std::equal(m.begin(), m.end(), r.p + r.np) && std::equal(l.begin(), l.end(), r.p + r.np + r.nm))
        return id;
    }
  }
  span pending(int id) const {
    const rec& r = at(id);
    return {r.p, r.np};
  }
  span modal(int id) const {
    const rec& r = at(id);
    return {r.p + r.np, r.nm};
  }
  span literals(int id) const {
    const rec& r = at(id);
    return {r.p + r.np + r.nm, r.nl};
  }
  int compare(int a, int b) const {
    if (a == b) return 0;
    if (int c = compare_spans(pending(a), pending(b))) return c;
    if (int c = compare_spans(modal(a), modal(b))) return c;
    return compare_spans(literals(a), literals(b));
  }
  bool valid(int id) const { return id >= 0 && static_cast<std::size_t>(id) < recs_.size(); }

private:
  struct rec {
    const int* p;
    int np, nm, nl;
    std::uint64_t hash;
  };
  const rec& at(int id) const {
    if (!valid(id)) throw Qorexceptions::InvalidArgument("Validity game: unknown sequent " + std::to_string(id));
    return recs_[static_cast<std::size_t>(id)];
  }
  static std::uint64_t hash(span p, span m, span l) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (static_cast<std::uint64_t>(p.n) << 40) ^
                      (static_cast<std::uint64_t>(m.n) << 20) ^ static_cast<std::uint64_t>(l.n);
    for (const span* s : {&p, &m, &l})
      for (const int x : *s) h = mix(h + static_cast<std::uint32_t>(x));
    return h;
  }
  int* store(std::size_t n) { return pool_.allocate(n); }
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
  std::vector<rec> recs_;
  std::vector<int> slots_;
  Qorarena::run_pool<int> pool_;
};

constexpr std::int64_t code_branch_left = 0, code_branch_right = 1, code_f = 2, code_d = 3;
std::int64_t code(int node, std::int64_t kind) { return 4 * static_cast<std::int64_t>(node) + kind; }

} // namespace

// ---------------------------------------------------------------------------
// The core

struct game_core::impl {
  std::shared_ptr<const flat_formula> f;
  stepper a;
  bool litpro;
  bool unguarded;
  sequent_table seqs;
  std::vector<std::int8_t> one_false_of;         // by sequent: -1 not yet known
  std::unordered_map<std::uint64_t, int> steps;  // (state << 32 | code) -> state
  std::vector<std::int64_t> priorities;          // by state, -1 unknown
  std::vector<std::optional<std::string>> texts;  // node texts, on demand
  // Scratch buffers of one step.
  std::vector<int> newp, newm, lits, pend, mod, filing, labels;
  std::vector<std::pair<int, int>> pairs;
  struct frame {
    int node;
    int stage;
    simplified left;
  };
  std::vector<frame> frames;
  std::vector<std::uint32_t> stamp;
  std::vector<std::uint8_t> memo;
  std::uint32_t gen = 0;

  const flat_node& node(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= f->nodes.size())
      throw Qorexceptions::InvalidArgument("Validity game: node " + std::to_string(i) + " out of range");
    return f->nodes[static_cast<std::size_t>(i)];
  }
  const flat_variable& variable(int v) const { return f->variables[static_cast<std::size_t>(v)]; }

  [[noreturn]] void failure(int k) const {
    throw Qorexceptions::Failure(f->failure + ": Failure " + std::to_string(k) + "!");
  }

  static int checked_state(number q) {
    if (q < 0 || q > INT_MAX) too_large("automaton states");
    return static_cast<int>(q);
  }

  int step(int q, std::int64_t c) {
    if (c < 0 || c > UINT32_MAX) throw Qorexceptions::InvalidArgument("Validity game: letter code out of range");
    if (a.memoised) return checked_state(a.step(q, c));
    const std::uint64_t key = (static_cast<std::uint64_t>(q) << 32) | static_cast<std::uint64_t>(c);
    auto it = steps.find(key);
    if (it != steps.end()) return it->second;
    const int r = checked_state(a.step(q, c));
    steps.emplace(key, r);
    return r;
  }

  std::int64_t priority(int q) {
    if (a.memoised) {
      const std::int64_t p = a.priority(q);
      if (p < 0) throw Qorexceptions::Failure("Validity game: negative automaton priority");
      return p;
    }
    const auto uq = static_cast<std::size_t>(q);
    if (uq >= priorities.size()) priorities.resize(uq + 1, -1);
    if (priorities[uq] < 0) {
      const std::int64_t p = a.priority(q);
      if (p < 0) throw Qorexceptions::Failure("Validity game: negative automaton priority");
      priorities[uq] = p;
    }
    return priorities[uq];
  }

  const std::string& text(int i) {
    node(i);
    auto& t = texts[static_cast<std::size_t>(i)];
    if (!t) t = f->node_text(i);
    return *t;
  }

  validity_position nt(span literals) { return {position_kind::NT, seqs.intern({}, {}, literals), 0}; }

  // out := ascending union of the sorted base and the unsorted extras.
  static void merge(span base, std::vector<int>& extra, std::vector<int>& out) {
    std::sort(extra.begin(), extra.end());
    out.clear();
    out.reserve(static_cast<std::size_t>(base.n) + extra.size());
    std::set_union(base.begin(), base.end(), extra.begin(), extra.end(), std::back_inserter(out));
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  // Files the new nodes into (P, M, L) with automaton state q.
  validity_position finish(span P, span M, span L, span fresh, int q) {
    newp.clear();
    newm.clear();
    pairs.clear();
    lits.assign(L.begin(), L.end());
    bool tt = false;
    for (const int n : fresh) {
      const flat_node& x = node(n);
      switch (x.kind) {
        case node_kind::Bool: tt = tt || x.flag; break;
        case node_kind::Var:
        case node_kind::Branch: newp.push_back(n); break;
        case node_kind::Modal:
        case node_kind::Next: newm.push_back(n); break;
        case node_kind::Prop: pairs.emplace_back(n, x.b); break;
      }
    }
    if (!tt) {
      // A new literal whose complement is among the old or the other new
      // literals makes the sequent an axiom.
      for (const auto& [i, c] : pairs) {
        if (c >= 0 && std::binary_search(lits.begin(), lits.end(), c)) {
          tt = true;
          break;
        }
        auto it = std::lower_bound(lits.begin(), lits.end(), i);
        if (it == lits.end() || *it != i) lits.insert(it, i);
      }
    }
    if (tt) return {};
    merge(P, newp, pend);
    merge(M, newm, mod);
    const span ls = span_of(lits);
    if (pend.empty() && mod.empty()) return nt(ls);
    return {position_kind::Tuple, seqs.intern(span_of(pend), span_of(mod), ls), q};
  }

  // Short-circuit evaluation by an explicit stack; each shared node is
  // evaluated at most once per call.
  simplified simplify(span L, int root) {
    node(root);
    if (stamp.size() != f->nodes.size()) {
      stamp.assign(f->nodes.size(), 0);
      memo.assign(f->nodes.size(), 0);
    }
    if (++gen == 0) {
      std::fill(stamp.begin(), stamp.end(), 0);
      gen = 1;
    }
    using S = simplified;
    S value = S::Undecided;
    frames.clear();
    frames.push_back({root, 0, S::Undecided});
    while (!frames.empty()) {
      frame& fr = frames.back();
      const auto ui = static_cast<std::size_t>(fr.node);
      const flat_node& n = f->nodes[ui];
      if (fr.stage == 0 && stamp[ui] == gen) {
        value = static_cast<S>(memo[ui]);
        frames.pop_back();
        continue;
      }
      if (n.kind == node_kind::Branch) {
        if (fr.stage == 0) {
          fr.stage = 1;
          frames.push_back({n.a, 0, S::Undecided});
          continue;
        }
        if (fr.stage == 1) {
          // value is the left operand's; the right one only when needed.
          if ((n.flag && value == S::True) || (!n.flag && value == S::False)) {
            // decided by the left operand
          } else {
            fr.left = value;
            fr.stage = 2;
            frames.push_back({n.b, 0, S::Undecided});
            continue;
          }
        } else if (n.flag) {
          if (fr.left == S::False) {
            // value stays the right operand's
          } else {
            value = value == S::True ? S::True : S::Undecided;
          }
        } else {
          if (fr.left == S::True) {
            // value stays the right operand's
          } else {
            value = value == S::False ? S::False : S::Undecided;
          }
        }
      } else if (n.kind == node_kind::Bool) {
        value = n.flag ? S::True : S::False;
      } else if (n.kind == node_kind::Prop) {
        // The sequent is a disjunction: a literal it already holds may be
        // assumed false elsewhere, and its complement true. Counting a present
        // literal as true instead would make p | (p | q) valid.
        if (contains(L, fr.node)) value = S::False;
        else if (n.b >= 0 && contains(L, n.b)) value = S::True;
        else value = S::Undecided;
      } else {
        value = S::Undecided;  // variables and modal formulas
      }
      stamp[ui] = gen;
      memo[ui] = static_cast<std::uint8_t>(value);
      frames.pop_back();
    }
    return value;
  }

  void successors(const validity_position& x, std::vector<validity_position>& out) {
    out.clear();
    if (x.kind != position_kind::Tuple) {
      out.push_back(x);
      return;
    }
    // The table's keys never move, so these stay valid while new sequents
    // are interned.
    const span P = seqs.pending(x.sequent), M = seqs.modal(x.sequent), L = seqs.literals(x.sequent);
    const int q = x.q;
    if (P.n > 0) {
      const int i = P.p[0];
      const span rest{P.p + 1, P.n - 1};
      const flat_node& h = node(i);
      auto file = [&](std::initializer_list<int> nodes, int q2) {
        out.push_back(finish(rest, M, L, {nodes.begin(), static_cast<int>(nodes.size())}, q2));
      };
      if (h.kind == node_kind::Var) {
        const flat_variable& v = variable(h.a);
        file({v.body}, step(q, code(i, code_f)));
        if (unguarded && !v.is_nu && !v.guarded) file({}, step(q, code(i, code_d)));
        return;
      }
      if (h.kind != node_kind::Branch) failure(1);
      const int l = h.a, r = h.b;
      using S = simplified;
      S sl = S::Undecided, sr = S::Undecided;
      if (litpro) {
        sl = simplify(L, l);
        sr = simplify(L, r);
      }
      if (h.flag) {  // disjunction
        if (sl == S::False && sr == S::False) return file({}, step(q, code(i, code_d)));
        if (sl == S::True || sr == S::True) return out.push_back({});
        if (one_false(sl, sr)) {
          const int kept = sl == S::False ? r : l, dropped = sl == S::False ? l : r;
          return file({kept}, step(step(q, code(i, code_f)), code(dropped, code_d)));
        }
        return file({l, r}, step(q, code(i, code_f)));
      }
      // conjunction
      if (sl == S::False || sr == S::False) return file({}, step(q, code(i, code_d)));
      if (sl == S::True && sr == S::True) return out.push_back({});
      if (sr == S::True) return file({l}, step(q, code(i, code_branch_left)));
      if (sl == S::True) return file({r}, step(q, code(i, code_branch_right)));
      file({l}, step(q, code(i, code_branch_left)));
      file({r}, step(q, code(i, code_branch_right)));
      return;
    }
    if (M.n == 0) failure(2);
    if (f->linear) {
      // One step in time: all next formulas move together, literals stay behind.
      filing.clear();
      for (const int m : M) {
        const flat_node& n = node(m);
        if (n.kind != node_kind::Next) failure(3);
        filing.push_back(n.a);
      }
      const int q2 = step(q, a.next_code);
      out.push_back(finish({}, {}, {}, span_of(filing), q2));
      return;
    }
    // The labelled modal step: the prover picks a box; its body and the bodies
    // of the diamonds with its label start a fresh sequent. Labels are taken
    // in the order in which boxes first show them, the last one first.
    labels.clear();
    bool any_box = false;
    for (const int m : M) {
      const flat_node& n = node(m);
      if (n.kind != node_kind::Modal) failure(3);
      if (!n.flag) {
        any_box = true;
        if (std::find(labels.begin(), labels.end(), n.label) == labels.end()) labels.push_back(n.label);
      }
    }
    if (!any_box) {
      out.push_back(nt(L));
      return;
    }
    for (auto lab = labels.rbegin(); lab != labels.rend(); ++lab) {
      for (const int j : M) {
        const flat_node& box = f->nodes[static_cast<std::size_t>(j)];
        if (box.flag || box.label != *lab) continue;
        filing.assign(1, box.a);
        for (const int m : M) {
          const flat_node& d = f->nodes[static_cast<std::size_t>(m)];
          if (d.flag && d.label == *lab) filing.push_back(d.a);
        }
        const int q2 = step(q, code(j, code_f));
        out.push_back(finish({}, {}, {}, span_of(filing), q2));
      }
    }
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
    if (us >= one_false_of.size()) one_false_of.resize(us + 1, -1);
    if (one_false_of[us] < 0) {
      const span P = seqs.pending(seq);
      bool yes = false;
      if (P.n > 0) {
        const flat_node& h = node(P.p[0]);
        if (h.kind == node_kind::Branch && h.flag) {
          const span L = seqs.literals(seq);
          yes = one_false(simplify(L, h.a), simplify(L, h.b));
        }
      }
      one_false_of[us] = yes ? 1 : 0;
    }
    return one_false_of[us] == 1;
  }

  // A position whose move drops one false disjunct feeds the automaton two
  // letters, F(i) and then D of that disjunct. The move is its only
  // successor, so it carries the larger priority of its own state and the
  // state between the two letters: on every play the highest priority seen
  // infinitely often is then that of the automaton's whole run.
  std::int64_t omega(const validity_position& x) {
    if (x.kind == position_kind::TT) return 0;
    if (x.kind == position_kind::NT) return 1;
    const std::int64_t p = priority(x.q);
    if (!litpro || !drops_one_disjunct(x.sequent)) return p;
    return std::max(p, priority(step(x.q, code(seqs.pending(x.sequent).p[0], code_f))));
  }

  void check(const validity_position& x) const {
    if (!seqs.valid(x.sequent)) throw Qorexceptions::InvalidArgument("Validity game: unknown position");
  }
};

game_core::game_core(std::shared_ptr<const flat_formula> formula, stepper automaton, bool litpro, bool unguarded)
    : m_(std::make_unique<impl>()) {
  if (!formula) throw Qorexceptions::InvalidArgument("Validity game: no formula");
  if (!automaton.step || !automaton.priority || !automaton.compare || !automaton.text)
    throw Qorexceptions::InvalidArgument("Validity game: incomplete automaton");
  m_->f = std::move(formula);
  m_->a = std::move(automaton);
  m_->litpro = litpro;
  m_->unguarded = unguarded;
  m_->texts.resize(m_->f->nodes.size());
  impl::checked_state(m_->a.initial);
}

game_core::~game_core() = default;

validity_position game_core::initial() {
  const int root = m_->f->root;
  return m_->finish({}, {}, {}, {&root, 1}, impl::checked_state(m_->a.initial));
}

void game_core::successors(const validity_position& x, std::vector<validity_position>& out) {
  m_->check(x);
  m_->successors(x, out);
}

bool game_core::player(const validity_position& x) const {
  m_->check(x);
  if (x.kind != position_kind::Tuple) return true;
  const span p = m_->seqs.pending(x.sequent);
  if (p.n == 0) return true;  // the prover chooses a box
  if (!m_->unguarded) return false;
  const flat_node& h = m_->node(p.p[0]);
  return h.kind == node_kind::Var && !m_->variable(h.a).is_nu;
}

std::int64_t game_core::omega(const validity_position& x) {
  m_->check(x);
  return m_->omega(x);
}

std::string game_core::format(const validity_position& x) {
  m_->check(x);
  if (x.kind == position_kind::TT) return "TT";
  std::string out = x.kind == position_kind::NT ? "NT ([" : "Tuple ([";
  bool first = true;
  auto list = [&](span s) {
    for (const int n : s) {
      if (!first) out += ", ";
      first = false;
      out += m_->text(n);
    }
  };
  list(m_->seqs.pending(x.sequent));
  list(m_->seqs.modal(x.sequent));
  list(m_->seqs.literals(x.sequent));
  out += ']';
  if (x.kind == position_kind::Tuple) {
    out += ", ";
    out += m_->a.text(x.q);
  }
  out += ')';
  return out;
}

int game_core::compare(const validity_position& a, const validity_position& b) const {
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  if (a.kind == position_kind::TT) return 0;
  if (int c = m_->seqs.compare(a.sequent, b.sequent)) return c;
  if (a.kind == position_kind::NT || a.q == b.q) return 0;
  return m_->a.compare(a.q, b.q);
}

std::size_t game_core::hash(const validity_position& x) const {
  // Equal positions have one sequent id; states are numbers compared by value.
  if (x.kind == position_kind::TT) return 0;
  const std::uint64_t q = x.kind == position_kind::Tuple ? static_cast<std::uint32_t>(x.q) : 0;
  return static_cast<std::size_t>(
      mix((static_cast<std::uint64_t>(x.kind) << 62) ^ (static_cast<std::uint64_t>(x.sequent) << 31) ^ q));
}

validity_sequent game_core::sequent(const validity_position& x) const {
  m_->check(x);
  auto vec = [](span s) { return std::vector<int>(s.begin(), s.end()); };
  return {vec(m_->seqs.pending(x.sequent)), vec(m_->seqs.modal(x.sequent)), vec(m_->seqs.literals(x.sequent))};
}

validity_position game_core::tuple(const validity_sequent& s, number q) {
  for (const auto* list : {&s.pending, &s.modal, &s.literals})
    for (const int n : *list) m_->node(n);
  return {position_kind::Tuple, m_->seqs.intern(span_of(s.pending), span_of(s.modal), span_of(s.literals)),
          impl::checked_state(q)};
}

validity_position game_core::finish(const std::vector<int>& nodes, const validity_position& x) {
  m_->check(x);
  if (x.kind != position_kind::Tuple) return x;
  const span P = m_->seqs.pending(x.sequent), M = m_->seqs.modal(x.sequent), L = m_->seqs.literals(x.sequent);
  return m_->finish(P, M, L, span_of(nodes), x.q);
}

simplified game_core::simplify(const std::vector<int>& literals, int node) {
  std::vector<int> sorted = literals;
  std::sort(sorted.begin(), sorted.end());
  return m_->simplify(span_of(sorted), node);
}

number game_core::dpa_delta(number q, std::int64_t letter_code) {
  return m_->step(impl::checked_state(q), letter_code);
}

const flat_formula& game_core::formula() const { return *m_->f; }

Qorgames::initpg<validity_position> as_initpg(std::shared_ptr<game_core> core) {
  if (!core) throw Qorexceptions::InvalidArgument("Validity game: no core");
  Qorgames::initpg<validity_position> g;
  g.initial = core->initial();
  g.delta = [core](const validity_position& x) {
    std::vector<validity_position> out;
    core->successors(x, out);
    return out;
  };
  g.omega = [core](const validity_position& x) { return core->omega(x); };
  g.player = [core](const validity_position& x) { return core->player(x); };
  g.format = [core](const validity_position& x) { return core->format(x); };
  g.info.compare = Qorbasedata::comparator<validity_position>(
      [core](const validity_position& a, const validity_position& b) { return core->compare(a, b); });
  g.info.hash = [core](const validity_position& x) { return core->hash(x); };
  return g;
}

std::shared_ptr<const flat_formula> flatten(std::shared_ptr<const decomposed_formula> formula) {
  namespace Dn = Qorlmmcformula::Decomposed;
  if (!formula) throw Qorexceptions::InvalidArgument("Lmmcvaliditygame: no formula");
  const decomposed_formula& d = *formula;
  const std::size_t n = d.nodes.size();
  if (n == 0 || n > static_cast<std::size_t>(Lmmcthreadnba::max_letter_node))
    throw Qorexceptions::InvalidArgument("Lmmcvaliditygame: formula of " + std::to_string(n) + " nodes");
  auto node_ok = [n](int i) { return i >= 0 && static_cast<std::size_t>(i) < n; };
  auto bad = [](const std::string& what) {
    throw Qorexceptions::InvalidArgument("Lmmcvaliditygame: malformed decomposed formula (" + what + ")");
  };
  auto f = std::make_shared<flat_formula>();
  if (!node_ok(d.root)) bad("root");
  f->root = d.root;
  for (const auto& v : d.variables) {
    if (!node_ok(v.body)) bad("variable body");
    f->variables.push_back({v.is_nu, v.guarded, v.body});
  }
  for (const auto& p : d.propositions) f->proposition_names.push_back(p.name);
  f->label_names = d.labels;
  f->nodes.reserve(n);
  for (const auto& node : d.nodes) {
    flat_node x;
    if (const auto* b = std::get_if<Dn::Bool>(&node)) {
      x = {node_kind::Bool, b->b, 0, 0, 0};
    } else if (const auto* v = std::get_if<Dn::Var>(&node)) {
      if (v->v < 0 || static_cast<std::size_t>(v->v) >= d.variables.size()) bad("variable");
      x = {node_kind::Var, false, v->v, 0, 0};
    } else if (const auto* br = std::get_if<Dn::Branch>(&node)) {
      if (!node_ok(br->left) || !node_ok(br->right)) bad("branch");
      x = {node_kind::Branch, br->is_or, br->left, br->right, 0};
    } else if (const auto* m = std::get_if<Dn::Modal>(&node)) {
      if (!node_ok(m->child)) bad("modal");
      if (m->label < 0 || static_cast<std::size_t>(m->label) >= d.labels.size()) bad("label");
      x = {node_kind::Modal, m->is_diamond, m->child, 0, m->label};
    } else {
      const auto& p = std::get<Dn::Prop>(node);
      if (p.p < 0 || static_cast<std::size_t>(p.p) >= d.propositions.size()) bad("proposition");
      const auto& e = d.propositions[static_cast<std::size_t>(p.p)];
      const int opposite = p.positive ? e.negative : e.positive;
      if (opposite != -1 && !node_ok(opposite)) bad("proposition entry");
      x = {node_kind::Prop, p.positive, p.p, opposite, 0};
    }
    f->nodes.push_back(x);
  }
  f->node_text = [formula](int i) { return Qorlmmcformula::format_decomposed_formula(*formula, i); };
  f->linear = false;
  f->failure = "Labelledmmcvaliditygame.delta";
  return f;
}

std::shared_ptr<Qortiming::timer> new_timing(timer_list& timers, const std::string& name) {
  auto t = std::make_shared<Qortiming::timer>(Qortiming::init(false));
  timers.insert(timers.begin(), {name, t});
  return t;
}

numbered_game number_game(const Qorgames::initpg<validity_position>& game, bool comp,
                          std::shared_ptr<std::int64_t> count, const std::shared_ptr<timer_list>& timers) {
  using CP = compact_validity_position;
  Qorgames::initpg<CP> g = comp ? Qorgames::get_compact_initpg_by_player(game, false)
                                : Qorgames::get_escaped_initpg<validity_position, std::int64_t>(game, 0);
  std::shared_ptr<Qortiming::timer> game_timer, cached_timer;
  if (timers) {
    game_timer = new_timing(*timers, "game_timing");
    g = Qorgames::get_timed_initpg(g, *game_timer);
  }
  auto numbered = Qorgames::get_int_cached_initpg<CP>(
      g, [count](const CP&, int n) { *count = static_cast<std::int64_t>(n) + 1; });
  numbered_game r{std::move(numbered.game), std::move(numbered.number_to_position),
                  std::move(numbered.position_to_number)};
  if (timers) {
    cached_timer = new_timing(*timers, "game_cached_timing");
    r.game = Qorgames::get_timed_initpg(r.game, *cached_timer);
    // The timed wrappers hold their timers by reference.
    auto delta = r.game.delta;
    r.game.delta = [delta, game_timer, cached_timer](const int& i) { return delta(i); };
  }
  return r;
}

std::uint64_t game_core::key(const validity_position& x) {
  return static_cast<std::uint64_t>(x.kind) << 62 | static_cast<std::uint64_t>(static_cast<std::uint32_t>(x.sequent)) << 31 |
         static_cast<std::uint32_t>(x.q);
}

validity_position game_core::position(std::uint64_t key) {
  return {static_cast<position_kind>(key >> 62), static_cast<int>((key >> 31) & 0x7fffffff),
          static_cast<int>(key & 0x7fffffff)};
}

numbered_game number_game(const std::shared_ptr<game_core>& core, bool comp, std::shared_ptr<std::int64_t> count,
                          const std::shared_ptr<timer_list>& timers) {
  if (comp) return number_game(as_initpg(core), comp, std::move(count), timers);
  using numbering = Qorgames::keyed_numbering<game_core>;
  std::shared_ptr<Qortiming::timer> game_timer, cached_timer;
  if (timers) {
    game_timer = new_timing(*timers, "game_timing");
    cached_timer = new_timing(*timers, "game_cached_timing");
  }
  auto n = std::make_shared<numbering>(
      core, [count](int k) { *count = static_cast<std::int64_t>(k) + 1; }, game_timer);
  numbered_game r;
  r.game = numbering::game(n, cached_timer, std::nullopt, std::nullopt);
  r.number_to_position = [n](int i) { return compact_validity_position{n->position(i), 0}; };
  r.position_to_number = [n](const compact_validity_position& p) { return n->number(p.first); };
  return r;
}


} // namespace Engine

// ---------------------------------------------------------------------------
// The game

validity_game get_validity_game(std::shared_ptr<const decomposed_formula> formula, const thread_dpa& dpa, bool litpro,
                                bool unguarded) {
  auto core = std::make_shared<Engine::game_core>(
      Engine::flatten(std::move(formula)),
      Engine::make_stepper<thread_letter>(dpa, Lmmcthreadnba::letter_of_code, -1), litpro, unguarded);
  return {Engine::as_initpg(core), core};
}

simplified simplify(const decomposed_formula& formula, const std::vector<int>& literals, int node) {
  // The automaton is not consulted.
  Engine::stepper none{0, [](number q, std::int64_t) { return q; }, [](number) -> std::int64_t { return 0; },
                       Qorbasedata::Comparators::default_<number>(), [](const number&) { return std::string(); }, -1};
  Engine::game_core core(Engine::flatten(std::make_shared<const decomposed_formula>(formula)), std::move(none), true,
                         false);
  return core.simplify(literals, node);
}

int compare_formula(const decomposed_node& a, const decomposed_node& b) {
  namespace Dn = Qorlmmcformula::Decomposed;
  const auto* ba = std::get_if<Dn::Branch>(&a);
  const auto* bb = std::get_if<Dn::Branch>(&b);
  if (ba && bb && ba->is_or != bb->is_or) return ba->is_or ? -1 : 1;
  return Qorbasedata::structural_compare(a, b);
}

// ---------------------------------------------------------------------------
// Counter-models

namespace {

using Engine::flat_formula;
using Engine::flat_node;
using Engine::node_kind;

bool final_position(const Engine::game_core& core, const validity_position& x) {
  return x.kind != position_kind::Tuple || core.sequent(x).pending.empty();
}

using Decisionharness::strategy_step;
const auto node_text = Decisionharness::extraction_node_text;

// Whether every formula of the sequent is false at a state without
// successors whose true propositions are those with a negative literal in the
// sequent. At one such state a box holds, a diamond fails, a least fixpoint is
// its body with the variable false and a greatest one its body with the
// variable true. Unknown (none) beyond a step budget.
std::optional<bool> falsified_at_dead_end(const flat_formula& f, const validity_sequent& s) {
  auto kind = [&f](int i) -> const flat_node& { return f.nodes.at(static_cast<std::size_t>(i)); };
  for (const int m : s.modal)
    if (kind(m).kind != node_kind::Modal || !kind(m).flag) return false;
  std::vector<char> prop_true(f.proposition_names.size(), 0);
  for (const int l : s.literals) {
    const flat_node& n = kind(l);
    if (n.kind == node_kind::Prop && !n.flag) prop_true.at(static_cast<std::size_t>(n.a)) = 1;
  }
  std::vector<char> active(f.variables.size(), 0);
  std::int64_t budget = 1'000'000;
  struct frame {
    int node;
    int stage;
  };
  std::vector<frame> stack;
  std::vector<char> values;
  for (const int root : s.pending) {
    stack.assign(1, frame{root, 0});
    values.clear();
    while (!stack.empty()) {
      if (--budget < 0) return std::nullopt;
      frame& fr = stack.back();
      const flat_node& n = kind(fr.node);
      switch (n.kind) {
        case node_kind::Bool: values.push_back(n.flag); stack.pop_back(); break;
        case node_kind::Modal:
        case node_kind::Next: values.push_back(!n.flag && n.kind == node_kind::Modal); stack.pop_back(); break;
        case node_kind::Prop:
          values.push_back((prop_true.at(static_cast<std::size_t>(n.a)) != 0) == n.flag);
          stack.pop_back();
          break;
        case node_kind::Var: {
          const auto v = static_cast<std::size_t>(n.a);
          if (fr.stage == 0) {
            if (active[v]) {  // an occurrence inside the binder's own body
              values.push_back(f.variables[v].is_nu);
              stack.pop_back();
            } else {
              active[v] = 1;
              fr.stage = 1;
              stack.push_back(frame{f.variables[v].body, 0});
            }
          } else {
            active[v] = 0;  // the body's value stays as the binder's
            stack.pop_back();
          }
          break;
        }
        case node_kind::Branch:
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
          break;
      }
    }
    if (values.back()) return false;
  }
  return true;
}

} // namespace

Qortransitionsys::initlts<int, int, int> extract_counter_model(
    const std::shared_ptr<Engine::game_core>& core, const Qorgames::initpg<int>& game, const strategy_lookup& strategy,
    const std::function<compact_validity_position(int)>& number_to_position,
    const std::function<int(const compact_validity_position&)>& position_to_number) {
  if (!core) throw Qorexceptions::InvalidArgument("Lmmcvaliditygame.extract_counter_model: no game");
  const std::shared_ptr<const flat_formula> f(core, &core->formula());

  // The node that becomes the state for n. Player 1's positions follow the
  // strategy; player 0's (unguarded least fixpoint variables) unfold the
  // first time and drop the variable once the walk has come round to them.
  // A walk that comes round again keeps following both, until a position
  // recurs with no choice of player 0 made anew since its last visit.
  auto finalize = [core, game, strategy, number_to_position](int start) {
    struct visit {
      int times = 0;
      std::int64_t choices = -1;  // the count of new choices at the last visit
    };
    std::unordered_map<int, visit> met;
    std::int64_t choices = 0;  // of player 0, made for the first or second time
    std::vector<validity_position> moves;
    int n = start;
    for (;;) {
      const validity_position x = number_to_position(n).first;
      if (final_position(*core, x)) return n;
      visit& v = met[n];
      const int times = ++v.times;
      const bool stuck = v.choices == choices;
      v.choices = choices;
      const std::vector<int> succ = game.delta(n);
      int unfold = -1, drop = -1;
      if (game.player(n)) {
        if (succ.empty()) throw Qorexceptions::Failure("hd");
        core->successors(x, moves);
        for (const int s : succ) {
          const validity_position y = number_to_position(s).first;
          if (unfold < 0 && !moves.empty() && y == moves[0]) unfold = s;
          else if (drop < 0 && moves.size() > 1 && y == moves[1]) drop = s;
        }
        if (unfold < 0) unfold = succ.front();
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
      // successors if such a state falsifies it.
      if (falsified_at_dead_end(core->formula(), core->sequent(x)) == std::optional<bool>(true)) return n;
      if (stuck)
        throw Qorexceptions::Failure("Counter-model extraction: the strategy cycles through " + node_text(n) +
                                     " without a modal step.");
      n = game.player(n) ? (drop >= 0 ? drop : unfold) : strategy_step(strategy, n, succ);
    }
  };

  Qortransitionsys::initlts<int, int, int> ts;
  ts.initial = finalize(0);
  ts.propositions = [core, number_to_position](const int& n) {
    const validity_position x = number_to_position(n).first;
    std::vector<int> props;
    if (x.kind == position_kind::TT) return props;
    for (const int i : core->sequent(x).literals) {
      const flat_node& l = core->formula().nodes.at(static_cast<std::size_t>(i));
      if (l.kind == node_kind::Prop && !l.flag) props.push_back(l.a);
    }
    return props;
  };
  ts.delta = [core, game, number_to_position, position_to_number, finalize](const int& n) {
    std::vector<std::pair<int, int>> out;
    const compact_validity_position cp = number_to_position(n);
    if (cp.first.kind != position_kind::Tuple) return out;
    const validity_sequent s = core->sequent(cp.first);
    if (!s.pending.empty()) return out;
    std::vector<int> boxes, diamonds;
    for (const int m : s.modal) {
      const flat_node& x = core->formula().nodes.at(static_cast<std::size_t>(m));
      if (x.kind != node_kind::Modal) throw Qorexceptions::Failure("Impossible.");
      (x.flag ? diamonds : boxes).push_back(m);
    }
    // One transition per box, the largest node first: the game's own step
    // from the position holding that box alone gives the node the strategy
    // was computed on.
    for (auto j = boxes.rbegin(); j != boxes.rend(); ++j) {
      validity_sequent single{{}, {*j}, {}};
      single.modal.insert(single.modal.end(), diamonds.begin(), diamonds.end());
      const int m = position_to_number({core->tuple(single, cp.first.q), cp.second});
      const std::vector<int> succ = game.delta(m);
      if (succ.empty()) throw Qorexceptions::Failure("hd");
      out.emplace_back(core->formula().nodes[static_cast<std::size_t>(*j)].label, finalize(succ.front()));
    }
    return out;
  };
  ts.format = [game](const int& n) { return game.format(n); };
  ts.info.compare = Qorgames::detail::int_order();
  ts.info.format_label = [f](const int& a) {
    if (a < 0 || static_cast<std::size_t>(a) >= f->label_names.size())
      Qorexceptions::index_out_of_bounds("Lmmcvaliditygame: label");
    return f->label_names[static_cast<std::size_t>(a)];
  };
  ts.info.format_proposition = [f](const int& p) {
    if (p < 0 || static_cast<std::size_t>(p) >= f->proposition_names.size())
      Qorexceptions::index_out_of_bounds("Lmmcvaliditygame: proposition");
    return f->proposition_names[static_cast<std::size_t>(p)];
  };
  return ts;
}

void counter_mod(const counter_model_context& context, const strategy_lookup& strategy, const text_writer& writer) {
  Decisionharness::write_labelled_counter_model(
      context.frame,
      [&] {
        return extract_counter_model(context.core, context.game.game, strategy, context.game.number_to_position,
                                     context.game.position_to_number);
      },
      writer);
}

// ---------------------------------------------------------------------------
// The procedure

Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& meta,
                                                  const std::vector<std::string>& option_strings,
                                                  const Decisionprocedures::channel_triple& channels) {
  namespace Q = Qorlmmcformula;
  namespace H = Decisionharness;
  using Qormessage::send_message;
  const H::options o = H::read_options(option_strings);

  send_message(channels.main, [] { return std::string("Decision Procedure For Labelled Modal Mu Calculus\n"); });

  const auto [f, unguarded] = H::guarded_phase(channels, H::lmmc_logic(), meta, true, o.woguarded);
  send_message(channels.detail, [&] {
    return "Formula Variable Occurrences: " + std::to_string(std::get<0>(Q::formula_variable_occs(f))) + "\n";
  });

  const auto sorted = H::sorted_decompose_phase(
      channels, f, H::lmmc_logic(), Q::sort_decomposed_formula,
      H::node_order(o.sort_direction(), Q::get_formula_depth,
                    H::fixed_order<decomposed_formula, decomposed_node>(compare_formula)),
      Q::decomposed_formula_subformula_cardinality);

  Qortiming::timer t3 = H::begin_phase(channels.progress, "Initializing automata...");
  const bool stats_on = Qormessage::channel_is_listening(channels.progress);
  std::shared_ptr<timer_list> timers = stats_on ? std::make_shared<timer_list>() : nullptr;
  auto automata = Engine::make_thread_automata(Lmmcthreadnba::lmmc_thread_nba(sorted),
                                               Lmmcthreadnba::lmmc_thread_nba_state_size(*sorted), timers.get(),
                                               &Lmmcthreadnba::letter_code);
  auto core = std::make_shared<Engine::game_core>(
      Engine::flatten(sorted), Engine::direct_stepper(automata, Lmmcthreadnba::letter_of_code, -1), o.litpro, unguarded);
  const validity_game vg{Engine::as_initpg(core), core};
  auto count = std::make_shared<std::int64_t>(0);
  Engine::numbered_game numbered = Engine::number_game(core, o.comp, count, timers);
  H::end_phase(channels.progress, t3);

  Qorgames::initpg<int> game = numbered.game;
  if (!o.ann) game.format = [](const int&) { return std::string(); };

  auto stats = Engine::show_stats(stats_on, channels, automata, count, timers);

  const H::counter_model_frame frame{o.ann, channels.main, channels.progress, numbered.game};
  counter_model_context context{frame, vg.core, std::move(numbered)};
  auto verdict = H::validity_verdict(0, [context](const strategy_lookup& strategy, const text_writer& writer) {
    counter_mod(context, strategy, writer);
  });
  return Decisionprocedures::validity_result{std::move(game), std::move(stats), std::move(verdict)};
}

void register_() {
  Validitygamesregistry::register_validity_procedure(validity_proc, "lmmc",
                                                     "Decision Procedure For Labelled Modal Mu Calculus");
}

} // namespace Lmmcvaliditygame

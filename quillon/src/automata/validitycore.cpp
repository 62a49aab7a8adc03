/*
 * Stores sequents under integer ids, starts named timers, and decides which node becomes a
 * counter-model state. Interning hashes the three lists, probes the slot index, and copies them
 * into the pool only when no equal record exists. The counter-model walk follows the strategy from
 * node to node until one is final or, on a repeated visit, its falsification test says it can
 * stand as a state without successors. That test evaluates formulas on explicit stacks, so deep
 * nesting does not use up the call stack.
 */
#include "quillon/src/automata/validitycore.hpp"

#include "quillon/src/automata/flatindex.hpp"

namespace Validitycore {

// ---------------------------------------------------------------------------
// Interned sequents

namespace {

// The list lengths enter the seed at different bit positions, so ([3], [], []) and ([], [3], [])
// start from different values. Collisions cost only time, because intern compares the contents.
std::uint64_t sequent_hash(span p, span m, span l) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (static_cast<std::uint64_t>(p.n) << 40) ^
                    (static_cast<std::uint64_t>(m.n) << 20) ^ static_cast<std::uint64_t>(l.n);
  for (const span* s : {&p, &m, &l})
    for (const int x : *s) h = Flatindex::mix(h + static_cast<std::uint32_t>(x));
  return h;
}

} // namespace

// The slot count must be a power of two: probing masks with size - 1, and growth doubles it.
sequent_table::sequent_table(too_large_function too_large) : too_large_(too_large), slots_(64, -1) {}

int sequent_table::intern(span p, span m, span l) {
  const std::uint64_t h = sequent_hash(p, m, l);
  return find_or_add(
      slots_, recs_.size(), h, [this](std::size_t id) { return recs_[id].hash; },
      [&](int id) {
        const rec& r = recs_[static_cast<std::size_t>(id)];
        // The lengths are compared before the contents, since std::equal takes no end for the
        // stored list and could otherwise read past it.
        return r.hash == h && r.np == p.n && r.nm == m.n && r.nl == l.n && std::equal(p.begin(), p.end(), r.p) &&
               std::equal(m.begin(), m.end(), r.p + r.np) && std::equal(l.begin(), l.end(), r.p + r.np + r.nm);
      },
      [&] {
        // Ids are ints, so the limit is checked before anything is allocated or recorded.
        if (recs_.size() >= static_cast<std::size_t>(INT_MAX)) too_large_("sequents");
        const std::size_t n =
            static_cast<std::size_t>(p.n) + static_cast<std::size_t>(m.n) + static_cast<std::size_t>(l.n);
        int* to = pool_.allocate(n);
        // The innermost copy runs first, laying out pending, modal, literals back to back; the
        // accessors find each list by these offsets.
        std::copy(l.begin(), l.end(), std::copy(m.begin(), m.end(), std::copy(p.begin(), p.end(), to)));
        recs_.push_back(rec{to, p.n, m.n, l.n, h});
        return static_cast<int>(recs_.size()) - 1;
      });
}

int sequent_table::compare(int a, int b) const {
  if (a == b) return 0;
  if (int c = compare_spans(pending(a), pending(b))) return c;
  if (int c = compare_spans(modal(a), modal(b))) return c;
  return compare_spans(literals(a), literals(b));
}

// ---------------------------------------------------------------------------
// The automata of one run

std::shared_ptr<Qortiming::timer> new_timing(timer_list& timers, const std::string& name) {
  auto t = std::make_shared<Qortiming::timer>(Qortiming::init(false));
  timers.insert(timers.begin(), {name, t});
  return t;
}

// ---------------------------------------------------------------------------
// Counter-models

std::optional<bool> falsified_at_dead_end(const flat_formula& f, span pending, span modal, span literals) {
  auto node = [&f](int i) -> const flat_node& { return f.nodes.at(static_cast<std::size_t>(i)); };
  for (const int m : modal)
    if (node(m).kind != node_kind::Modal || !node(m).flag) return false; // a box holds at a dead end
  std::vector<char> prop_true(f.proposition_names.size(), 0);
  for (const int l : literals) {
    const flat_node& n = node(l);
    if (n.kind == node_kind::Prop && !n.flag) prop_true.at(static_cast<std::size_t>(n.a)) = 1;
  }
  std::vector<char> active(f.variables.size(), 0);
  // Shared by all roots. Shared subformulas are evaluated again at each occurrence, so the work
  // can far exceed the formula's size.
  std::int64_t budget = 1'000'000;
  struct frame {
    int node;
    int stage;
  };
  std::vector<frame> stack;
  std::vector<char> values;
  for (const int root : pending) {
    stack.assign(1, frame{root, 0});
    values.clear();
    while (!stack.empty()) {
      if (--budget < 0) return std::nullopt;
      // A push may reallocate the stack and invalidate fr, so the stage is always updated before a
      // child is pushed.
      frame& fr = stack.back();
      const flat_node& n = node(fr.node);
      switch (n.kind) {
        case node_kind::Bool:
          values.push_back(n.flag);
          stack.pop_back();
          break;
        case node_kind::Modal:
        case node_kind::Next:
          values.push_back(!n.flag && n.kind == node_kind::Modal);
          stack.pop_back();
          break;
        case node_kind::Prop:
          // With the proposition true, the positive literal gives true and the negative one false.
          values.push_back((prop_true.at(static_cast<std::size_t>(n.a)) != 0) == n.flag);
          stack.pop_back();
          break;
        case node_kind::Var: {
          const auto v = static_cast<std::size_t>(n.a);
          if (fr.stage == 0) {
            if (active[v]) { // an occurrence inside the binder's own body
              // One pass suffices on two truth values: with p false, the least fixpoint of "p or
              // X" gives false, the greatest true.
              values.push_back(f.variables[v].is_nu);
              stack.pop_back();
            } else {
              active[v] = 1;
              fr.stage = 1;
              stack.push_back(frame{f.variables[v].body, 0});
            }
          } else {
            active[v] = 0; // the body's value stays as the binder's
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
            // The right child was evaluated last, so its value is on top.
            const bool r = values.back();
            values.pop_back();
            const bool l = values.back();
            values.back() = n.flag ? (l || r) : (l && r);
            stack.pop_back();
          }
          break;
      }
    }
    // The sequent is a disjunction, so a single true root means it is not falsified.
    if (values.back()) return false;
  }
  return true;
}

std::vector<int> true_propositions(const flat_formula& f, const std::vector<int>& literals, const std::string& name) {
  std::vector<int> props;
  for (const int i : literals) {
    // node() indexes unchecked, so the range is tested first.
    if (i < 0 || i >= f.size()) throw Qorexceptions::InvalidArgument(name + ": literal node out of range");
    const flat_node& x = f.node(i);
    if (x.kind == node_kind::Prop && !x.flag) props.push_back(x.a);
  }
  return props;
}

int walk_to_state(const state_walk& w, int start) {
  struct visit {
    int times = 0;
    std::int64_t choices = -1; // the count of new choices at the last visit
  };
  std::vector<visit> visits; // small
  Flatindex::flat_index seen;
  std::int64_t choices = 0; // of player 0, made for the first or second time
  int n = start;
  for (;;) {
    if (w.final(n)) return n;
    bool fresh;
    const int slot = seen.insert(static_cast<std::uint64_t>(n), static_cast<int>(visits.size()), fresh);
    if (fresh) visits.emplace_back();
    visit& v = visits[static_cast<std::size_t>(slot)];
    const int times = ++v.times;
    // Never true on a first visit, where the stored count is -1. The count is stored before this
    // visit's own choice, so that choice still counts as new next time.
    const bool stuck = v.choices == choices;
    v.choices = choices;
    const std::vector<int> succ = w.game.delta(n);
    int unfold = -1, drop = -1;
    if (w.game.player(n)) {
      if (succ.empty()) throw Qorexceptions::Failure("hd");
      std::tie(unfold, drop) = w.unfold_and_drop(n, succ);
      // Each node adds at most two choices, so in a finite game the count stops growing and a
      // cycle is eventually recognised as stuck.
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
      n = Decisionharness::strategy_step(w.strategy, n, succ);
      continue;
    }
    // Round a cycle without a modal step: the node becomes a state without
    // successors if that state falsifies it.
    if (w.falsified(n) == std::optional<bool>(true)) return n;
    if (stuck)
      throw Qorexceptions::Failure("Counter-model extraction: the strategy cycles through " +
                                   Decisionharness::extraction_node_text(n) + " without a modal step.");
    n = w.game.player(n) ? (drop >= 0 ? drop : unfold) : Decisionharness::strategy_step(w.strategy, n, succ);
  }
}

} // namespace Validitycore

/*
 * Checks the fixpoint iteration solver from several sides: against a slow set-based model that
 * must produce the same messages, winners and moves, against brute force on small random games,
 * and against transcripts and results worked out by hand. The model walks the priorities from low
 * to high, restarts at the lowest whenever a set changes, and logs a move with a copy of the
 * counters; a second phase turns those logged moves into one fixed move per node. The random tests
 * seed the generator first and put the seed in their failure text. The last tests go through the
 * solver registry, whose entry is fetched once and shared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/fpiter.hpp"
#include "torvane/src/torvane/basics.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;

namespace {

using Solvercheck::Messages;

using Solvercheck::failure_text;

// ---------------------------------------------------------------------------
// A literal model of the iteration and the extraction: ordered sets per
// priority, the five set arrays recomputed from the changed priority down,
// moment copies in every decision and full timestamps. It sends the same
// messages, so its transcript must equal the solver's byte for byte.

class Model {
public:
  using set = std::set<node>;

  // Needs a game with at least one node and no undefined slot, because each priority minus the
  // smallest one is used directly as an index. Memory grows with the span of priorities, not with
  // the number of different ones in use.
  explicit Model(const paritygame& g) : g_(g), n_(g.size()) {
    m_ = g[pg_min(g, ord_prio)].priority;
    M_ = g[pg_max(g, ord_prio)].priority;
    d_ = static_cast<int>(M_ - m_ + 1);
    cls_.resize(d_);
    for (node v = 0; v < n_; ++v) {
      cls_[g[v].priority - m_].insert(v);
      all_.insert(v);
      (g[v].owner == 0 ? p0_ : p1_).insert(v);
    }
    x_.resize(d_);
    dd_.resize(d_);
    // One entry beyond the highest priority holds the neutral element, the empty set for the union
    // and all nodes for the intersection. update_modal_terms can then read entry k + 1 at the top
    // without a special case.
    uu_.assign(d_ + 1, set());
    bb_.assign(d_, all_);
    ii_.assign(d_ + 1, all_);
    // Splits the span into its even and odd priorities. For m = 0 and M = 2 the span is 3, so the
    // even half gets 2 counters and the odd half 1; with m = 1 and M = 4 both get 2.
    const int small = d_ / 2, large = d_ / 2 + 1;
    const bool both_small = (M_ - m_) % 2 == 1;
    halves_[0].assign(both_small ? small : (m_ % 2 == 0 ? large : small), 0);
    halves_[1].assign(both_small ? small : (m_ % 2 == 1 ? large : small), 0);
    dec_.resize(n_);
  }

  // Scans the priorities from the lowest up, testing whether each X equals its class cut with the
  // winning set. A change at one priority resets sets below it, so the scan starts over with a
  // fresh winning set; it ends after a scan in which nothing changed.
  solver_result run() {
    tag(2, "Starting fixpoint iteration algorithm.\n");
    initialise(M_);
    initialise(M_ - 1);
    update_modal_terms(M_);
    set w;
    priority cur = m_;
    while (cur <= M_) {
      // Player 0's nodes with some successor in the X sets come from the union, player 1's nodes
      // whose successors all lie there from the intersection.
      w = unite(uu_[0], ii_[0]);
      tag(3, show_moment() + " Computed current winning set " + show(w) + "\n");
      cur = m_;
      bool changed = false;
      while (cur <= M_ && !changed) {
        const set s = inter(cls(cur), w);
        // Raised before the test, so that the messages and recorded decisions of this pass already
        // carry the new count.
        half(cur)[encode(cur)]++;
        if (cur % 2 == 0) {
          // Even sets start as the whole class and shrink, so they are stable once no member drops
          // out.
          if (subset(x(cur), s)) {
            tag(3, show_moment() + " Fixpoint reached: X(" + std::to_string(cur) + ") = " + show(s) + "\n");
            for (node v : s)
              if (g_[v].owner == 0) record(0, v, witness(v));
            // A stable priority goes back to zero before the next one is counted, much like a
            // digit that carries. Read from the highest priority down, successive moments
            // therefore grow: [0,0,1], [0,1,0], [0,1,1], [0,2,0], [1,0,0] in the hand-traced game.
            half(cur)[encode(cur)] = 0;
            ++cur;
          } else {
            // Decisions have to be looked up before update, since cntexmpl and witness read the X
            // sets that update overwrites and resets.
            for (node v : diff(x(cur), s))
              if (g_[v].owner == 1) record(1, v, cntexmpl(v));
            update(cur, s);
            changed = true;
          }
        } else {
          // Odd sets start empty and grow, so they are stable once no new node enters.
          if (subset(s, x(cur))) {
            tag(3, show_moment() + " Fixpoint reached: X(" + std::to_string(cur) + ") = " + show(s) + "\n");
            for (node v : diff(cls(cur), s))
              if (g_[v].owner == 1) record(1, v, cntexmpl(v));
            half(cur)[encode(cur)] = 0;
            ++cur;
          } else {
            for (node v : diff(s, x(cur)))
              if (g_[v].owner == 0) record(0, v, witness(v));
            update(cur, s);
            changed = true;
          }
        }
      }
    }
    // The set w still belongs to the last scan, which changed no X, so it matches the final sets.
    solution winners(n_, 1);
    for (node v : w) winners[v] = 0;
    strategy str(n_, -1);
    extract(winners, str);
    tag(2, "Fixpoint iteration algorithm finished.\n");
    return {winners, str};
  }

private:
  static void tag(int level, const std::string& text) { Fpiter::msg_tagged(level, [&] { return text; }); }
  static void plain(int level, const std::string& text) { Basics::message(level, [&] { return text; }); }

  static set unite(const set& a, const set& b) {
    set r = a;
    r.insert(b.begin(), b.end());
    return r;
  }
  static set inter(const set& a, const set& b) {
    set r;
    for (node v : a)
      if (b.count(v)) r.insert(v);
    return r;
  }
  static set diff(const set& a, const set& b) {
    set r;
    for (node v : a)
      if (!b.count(v)) r.insert(v);
    return r;
  }
  static bool subset(const set& a, const set& b) { return diff(a, b).empty(); }
  static std::string show(const set& s) {
    std::string r = "{";
    for (node v : s) r += (r.size() > 1 ? "," : "") + std::to_string(v);
    return r + "}";
  }

  set diamond(const set& s) const {
    set r;
    for (node v = 0; v < n_; ++v)
      for (node u : g_[v].successors)
        if (s.count(u)) r.insert(v);
    return r;
  }
  set box(const set& s) const {
    set r;
    // Starting from diamond(s) leaves dead ends out, although all of their zero successors would
    // pass the test below. A dead end of player 1 thus falls outside the winning set, and looking
    // for its counterexample throws.
    for (node v : diamond(s)) {
      bool all = true;
      for (node u : g_[v].successors) all = all && s.count(u) > 0;
      if (all) r.insert(v);
    }
    return r;
  }

  set& cls(priority p) { return cls_[p - m_]; }
  set& x(priority p) { return x_[p - m_]; }
  // Position of a priority within the half of its own parity. With m = 1, priorities 1 and 2 both
  // map to 0 and priorities 3 and 4 to 1; half(p) tells the two apart.
  int encode(priority p) const { return static_cast<int>((p - m_) % 2 == 0 ? (p - m_) / 2 : (p - m_ - 1) / 2); }
  std::vector<int>& half(priority p) { return halves_[p % 2]; }
  int size(priority q) const { return static_cast<int>(cls_[q - m_].size()); }

  // Resets p, p - 2, and so on down to m, so one call touches a single parity and run needs two
  // calls to fill all sets. Nothing happens if p is below m, as when the game has one priority.
  void initialise(priority p) {
    for (priority q = p; q >= m_; q -= 2) {
      x(q) = q % 2 == 1 ? set() : cls(q);
      tag(3, "  Initialising X(" + std::to_string(q) + ") to " + show(x(q)) + "\n");
    }
  }

  void update_modal_terms(priority q) {
    for (priority p = q; p >= m_; --p) {
      const int k = static_cast<int>(p - m_);
      dd_[k] = inter(p0_, diamond(x(p)));
      uu_[k] = unite(dd_[k], uu_[k + 1]);
      // Successors of other priorities are let through here, so B(p) constrains just the
      // successors of priority p. Intersecting the B sets over all priorities then demands that
      // every successor lies in its own X.
      set rest_or_x = x(p);
      for (node v : all_)
        if (g_[v].priority != p) rest_or_x.insert(v);
      bb_[k] = inter(p1_, box(rest_or_x));
      ii_[k] = inter(bb_[k], ii_[k + 1]);
      const std::string ps = std::to_string(p);
      tag(4, "  Current value: X(" + ps + ") = " + show(x(p)) + "\n");
      tag(4, "  Current value: D(" + ps + ") = " + show(dd_[k]) + "\n");
      tag(4, "  Current value: U(" + ps + ") = " + show(uu_[k]) + "\n");
      tag(4, "  Current value: B(" + ps + ") = " + show(bb_[k]) + "\n");
      tag(4, "  Current value: I(" + ps + ") = " + show(ii_[k]) + "\n");
    }
  }

  // Resets the lower sets of the opposite parity, cur - 1, cur - 3 and so on. Lower sets of the
  // same parity keep their contents, and the scan in run goes on from those.
  void update(priority cur, const set& s) {
    x(cur) = s;
    tag(3, show_moment() + " Updating: X(" + std::to_string(cur) + ") = " + show(s) + "\n");
    initialise(cur - 1);
    update_modal_terms(cur);
  }

  // Tests a node against the X of its own priority, which amounts to membership in the union of
  // all X sets.
  bool in_y(node u) const { return x_[g_[u].priority - m_].count(u) > 0; }
  // Takes the first match in successor order. That order shows in the transcript and in the final
  // strategy, so choosing another valid successor would break the comparison with the solver.
  node witness(node v) const {
    for (node u : g_[v].successors)
      if (in_y(u)) return u;
    throw Qorexceptions::Failure("Solvers.Fpiter.find_witness: no witness found!");
  }
  node cntexmpl(node v) const {
    for (node u : g_[v].successors)
      if (!in_y(u)) return u;
    throw Qorexceptions::Failure("Solvers.Fpiter.find_cntexmpl: no counterexample found!");
  }

  // The result reads from the highest priority to the lowest. With priorities 0 to 2 the even half
  // [c0,c2] and the odd half [c1] give [c2,c1,c0]. The half of M's parity is never the shorter
  // one, so the alternation leaves no gap.
  std::string show_moment() const {
    // Both halves reversed, interleaved from the half of M's parity.
    std::vector<int> a(halves_[M_ % 2].rbegin(), halves_[M_ % 2].rend());
    std::vector<int> b(halves_[1 - M_ % 2].rbegin(), halves_[1 - M_ % 2].rend());
    std::vector<int> z;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      if (i < a.size()) z.push_back(a[i]);
      if (i < b.size()) z.push_back(b[i]);
    }
    std::string r = "[";
    for (std::size_t i = 0; i < z.size(); ++i) r += (i ? "," : "") + std::to_string(z[i]);
    return r + "]";
  }

  // Player 0's decisions are stamped with the odd counters and player 1's with the even ones. If
  // the newest entry has the same stamp, its move is replaced; otherwise a new entry goes on top,
  // so older moves stay available for extract to fall back on.
  void record(player pl, node v, node w) {
    const std::vector<int>& h = halves_[pl == 0 ? 1 : 0];
    auto& list = dec_[v];  // newest at the back
    if (list.empty() || list.back().second != h) {
      list.emplace_back(w, h);
      tag(3, "  Recording strategy decision " + std::to_string(v) + " -> " + std::to_string(w) + " for player " +
                 std::to_string(pl) + " at moment " + show_moment() + "\n");
    } else {
      list.back().first = w;
      tag(3, "  Changing strategy decision to " + std::to_string(v) + " -> " + std::to_string(w) + " for player " +
                 std::to_string(pl) + " at moment " + show_moment() + "\n");
    }
  }

  // --- extraction

  bool relevant(player pl, priority q) const { return pl == 0 ? q % 2 == 1 : q % 2 == 0; }
  // Prints the entries back to front, which puts the highest priority first as in show_moment.
  static std::string show_ts(const std::vector<int>& t) {
    std::string r = "[";
    for (std::size_t i = t.size(); i-- > 0;) r += std::to_string(t[i]) + (i ? "," : "");
    return r + "]";
  }
  // Compares lexicographically from the highest priority that counts for the player, ignoring
  // everything below lo. If no such priority is at or above lo, the timestamps count as equal.
  int compare(player pl, priority lo, const std::vector<int>& a, const std::vector<int>& b) const {
    for (priority q = relevant(pl, M_) ? M_ : M_ - 1; q >= lo; q -= 2) {
      if (a[encode(q)] != b[encode(q)]) return a[encode(q)] < b[encode(q)] ? -1 : 1;
    }
    return 0;
  }
  // Passing a priority that counts for the player costs one from its counter; lower counters are
  // refilled and higher ones stay. In the hand-traced game player 0 goes from [1] to [0] at
  // priority 1, then from [0] back to [3] at priority 2, since class 1 has one node and 1 + 2 = 3.
  std::vector<int> next_smallest(player pl, priority p, const std::vector<int>& t) const {
    tag(3, "  Computing next smallest timestamp of " + show_ts(t) + ": ");
    std::vector<int> r = t;
    priority q = p - 1;
    if (relevant(pl, p)) {
      r[encode(p)] -= 1;
      q = p - 2;
    }
    for (; q >= m_; q -= 2) r[encode(q)] = size(q) + 2;
    plain(3, show_ts(r) + "\n");
    return r;
  }
  // A start value above any recorded moment: a class of k nodes can change its X at most k times
  // and then needs one stable pass, so its counter reaches k + 1 at most and k + 2 exceeds it.
  std::vector<int> top(player pl) const {
    std::vector<int> t(halves_[pl == 0 ? 1 : 0].size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      const priority e = m_ % 2 == 0 ? m_ + 2 * i : m_ + 2 * i + 1;
      const priority o = m_ % 2 == 0 ? m_ + 2 * i + 1 : m_ + 2 * i;
      t[i] = size(pl == 0 ? o : e) + 2;
    }
    return t;
  }

  // Walks from a node through the chosen moves of the winner and all moves of the loser, carrying
  // a timestamp that limits which recorded decisions may still be used. A later visit with a
  // smaller timestamp can replace a move set earlier.
  void extract(const solution& winners, strategy& str) {
    tag(2, "Now turning eventually positional strategy into a positional one.\n");
    std::vector<std::optional<std::vector<int>>> visit(n_);
    node i = 0;
    while (i < n_) {
      std::vector<std::pair<node, std::vector<int>>> stack{{i, top(winners[i])}};
      while (!stack.empty()) {
        // Copies the entry, because pop_back destroys it and the pushes below may move the stack's
        // storage.
        const auto [v, t] = stack.back();
        stack.pop_back();
        const priority p = g_[v].priority;
        const player w = winners[v];
        tag(3, "  Processing node " + std::to_string(v) + " at time " + show_ts(t) + "\n");
        // A node is handled again only for a strictly smaller timestamp, which is what stops the
        // walk on cycles.
        if (visit[v] && compare(w, p, t, *visit[v]) >= 0) continue;
        if (g_[v].owner == w) {
          auto& list = dec_[v];
          for (;;) {
            if (list.empty()) throw Qorexceptions::Failure("hd");
            tag(3, "  Checking decision " + std::to_string(v) + " -> " + std::to_string(list.back().first) +
                       " of moment " + show_ts(list.back().second) + "... ");
            // A decision recorded later than t may not be used. Dropping it for good is fine, as
            // later visits that get this far have still smaller timestamps. If none is left, the
            // next round throws.
            if (compare(w, p, t, list.back().second) < 0) {
              list.pop_back();
              plain(3, "discarded\n");
            } else {
              plain(3, "preserved\n");
              break;
            }
          }
          str[v] = list.back().first;
          // Continues from the moment of the decision, not from t, which may be larger.
          stack.emplace_back(list.back().first, next_smallest(w, p, list.back().second));
        } else {
          const std::vector<int> t2 = next_smallest(w, p, t);
          for (node u : g_[v].successors) stack.emplace_back(u, t2);
        }
        visit[v] = t;
      }
      tag(3, "Searching for next node to visit after " + std::to_string(i) + " ");
      // Skips nodes that already have a move and nodes owned by the loser, which need none; each
      // skipped node prints a dot. Node 0 is processed first whoever owns it.
      while (i < n_ && (str[i] != -1 || winners[i] != g_[i].owner)) {
        ++i;
        plain(3, ".");
      }
      plain(3, "\n");
    }
  }

  // Held by reference, so the game must outlive the model.
  const paritygame& g_;
  int n_;
  priority m_, M_;
  int d_;
  std::vector<set> cls_, x_, dd_, uu_, bb_, ii_;
  set all_, p0_, p1_;
  std::vector<int> halves_[2];  // even, odd
  std::vector<std::vector<std::pair<node, std::vector<int>>>> dec_;
};

// Games for the model: every slot defined, priorities between base and
// base + span (some unused), player 1's nodes never dead ends.
paritygame model_game(int n, priority base, priority span) {
  paritygame g = pg_create(n);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, v, base + draw_below(span + 1));
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
  }
  for (node v = 0; v < n; ++v) {
    // The extra edge for player 1 is needed because a dead end of that player makes cntexmpl
    // throw.
    const int k = (g[v].owner == 1 ? 1 : 0) + static_cast<int>(draw_below(3));
    for (int j = 0; j < k; ++j) pg_add_edge(g, v, static_cast<node>(draw_below(n)));
  }
  return g;
}

// Runs solver and model one after the other, each in a scope of its own so that the two captures
// do not mix. The solver takes a mutable game and therefore gets a copy.
std::pair<std::string, std::string> transcripts(const paritygame& g, int verbosity, solver_result& mine,
                                                solver_result& model) {
  std::string a, b;
  {
    Messages m(verbosity);
    paritygame copy = pg_copy(g);
    mine = Fpiter::solve_p(copy);
    a = m.text();
  }
  {
    Messages m(verbosity);
    model = Model(g).run();
    b = m.text();
  }
  return {a, b};
}

const std::string line_w = "[FPITER: T]  ";

// ---------------------------------------------------------------------------
// The iteration and extraction themselves

TEST(FpiterRun, TranscriptsEqualTheLiteralModel) {
  Qormaths::RandomUtils::seed(601);
  for (int round = 0; round < 600; ++round) {
    const int n = 1 + static_cast<int>(draw_below(9));
    // Every third round starts above priority 0, so the smallest priority can be odd and the index
    // shift matters; every fifth round uses a single priority.
    const priority base = round % 3 == 0 ? 1 + draw_below(4) : 0;
    const priority span = round % 5 == 0 ? 0 : draw_below(7);
    const paritygame g = model_game(n, base, span);
    const std::string what = "seed 601 round " + std::to_string(round) + " " + format_game(g);
    solver_result mine, model;
    // Every fourth round runs at level 4, which brings the modal terms into the comparison.
    const auto [a, b] = transcripts(g, round % 4 == 0 ? 4 : 3, mine, model);
    ASSERT_EQ(a, b) << what;
    ASSERT_EQ(mine, model) << what;
  }
}

TEST(FpiterRun, LongerRunsAgreeWithTheModel) {
  // Enough nodes and priorities for many passes, repeated decisions,
  // discarded decisions and nodes processed more than once.
  Qormaths::RandomUtils::seed(607);
  int discarded = 0, again = 0;
  for (int round = 0; round < 40; ++round) {
    const paritygame g = model_game(20 + static_cast<int>(draw_below(30)), draw_below(2), 4 + draw_below(9));
    solver_result mine, model;
    const auto [a, b] = transcripts(g, 3, mine, model);
    ASSERT_EQ(a, b) << "seed 607 round " << round << " " << format_game(g);
    ASSERT_EQ(mine, model) << "seed 607 round " << round;
    if (a.find("discarded\n") != std::string::npos) ++discarded;
    for (node v = 0; v < g.size(); ++v) {
      // The words after the number keep node 1 from matching node 11.
      const std::string line = "  Processing node " + std::to_string(v) + " at time";
      const std::size_t first = a.find(line);
      if (first != std::string::npos && a.find(line, first + 1) != std::string::npos) {
        ++again;
        break;
      }
    }
  }
  // Guards against a vacuous test: the seed must produce at least one run with a discarded
  // decision and one with a node processed twice.
  EXPECT_GT(discarded, 0);
  EXPECT_GT(again, 0);
}

TEST(FpiterRun, AgreesWithBruteForceAndItsStrategiesHold) {
  Qormaths::RandomUtils::seed(611);
  for (int round = 0; round < 2000; ++round) {
    paritygame g = model_game(1 + static_cast<int>(draw_below(10)), draw_below(3), draw_below(6));
    const std::string what = "seed 611 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Fpiter::solve_p(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

TEST(FpiterRun, HandTracedGame) {
  // 0 (priority 1, player 0) -> 1, 2; 1 (priority 2, player 1) -> 0; 2
  // (priority 0, player 1) -> 2. Player 0 wins everything, moving 0 to 1.
  const paritygame g = make_game({{1, 0, {1, 2}}, {2, 1, {0}}, {0, 1, {2}}});
  Messages m(3);
  paritygame copy = pg_copy(g);
  const solver_result r = Fpiter::solve_p(copy);
  EXPECT_EQ(r.first, (solution{0, 0, 0}));
  EXPECT_EQ(r.second, (strategy{1, -1, -1}));
  const std::string t = line_w;
  // Node 1 is missing from the first winning set since its successor 0 is not yet in X(1), but it
  // stays in X(2) because the change at priority 1 restarts the scan before priority 2 is tested.
  // The second visit to node 0 ends without a decision check, as its time [3] is no smaller than
  // the first.
  EXPECT_EQ(m.text(), t + "Starting fixpoint iteration algorithm.\n" +
                          t + "  Initialising X(2) to {1}\n" +
                          t + "  Initialising X(0) to {2}\n" +
                          t + "  Initialising X(1) to {}\n" +
                          t + "[0,0,0] Computed current winning set {0,2}\n" +
                          t + "[0,0,1] Fixpoint reached: X(0) = {2}\n" +
                          t + "  Recording strategy decision 0 -> 1 for player 0 at moment [0,1,0]\n" +
                          t + "[0,1,0] Updating: X(1) = {0}\n" +
                          t + "  Initialising X(0) to {2}\n" +
                          t + "[0,1,0] Computed current winning set {0,1,2}\n" +
                          t + "[0,1,1] Fixpoint reached: X(0) = {2}\n" +
                          t + "[0,2,0] Fixpoint reached: X(1) = {0}\n" +
                          t + "[1,0,0] Fixpoint reached: X(2) = {1}\n" +
                          t + "Now turning eventually positional strategy into a positional one.\n" +
                          t + "  Processing node 0 at time [3]\n" +
                          t + "  Checking decision 0 -> 1 of moment [1]... preserved\n" +
                          t + "  Computing next smallest timestamp of [1]: [0]\n" +
                          t + "  Processing node 1 at time [0]\n" +
                          t + "  Computing next smallest timestamp of [0]: [3]\n" +
                          t + "  Processing node 0 at time [3]\n" +
                          t + "Searching for next node to visit after 0 ...\n" +
                          t + "Fixpoint iteration algorithm finished.\n");
}

TEST(FpiterRun, DecisionMessagesAndMoments) {
  struct Case {
    const char* name;
    paritygame game;
    std::vector<std::string> lines;  // each must occur in the transcript
  } cases[] = {
      // One priority: player 1's half of the moment is empty, so its
      // decisions carry empty copies.
      {"single odd priority",
       make_game({{1, 0, {1}}, {1, 1, {0, 1}}}),
       {"  Recording strategy decision 1 -> 0 for player 1 at moment [1]\n",
        "  Checking decision 1 -> 0 of moment []... preserved\n",
        "  Computing next smallest timestamp of []: []\n"}},
      // Priority 1 is unused: its X stays empty and stable, its counter is
      // raised and reset like any other.
      {"gap",
       make_game({{2, 0, {0, 1}}, {0, 1, {0, 1}}}),
       {"[0,0,1] Fixpoint reached: X(0) = {1}\n", "[0,1,0] Fixpoint reached: X(1) = {}\n",
        "[1,0,0] Fixpoint reached: X(2) = {0}\n"}},
      // The odd priority 1 loses for player 0 everywhere: X(1) is stable at
      // once, and player 1's node 1 records its counter-decision there.
      {"losing odd class",
       make_game({{1, 1, {1, 0}}, {1, 1, {1}}, {0, 0, {0}}}),
       {"[1,0] Fixpoint reached: X(1) = {}\n",
        "  Recording strategy decision 0 -> 0 for player 1 at moment [1,0]\n",
        "  Recording strategy decision 1 -> 1 for player 1 at moment [1,0]\n"}},
  };
  for (Case& c : cases) {
    Messages m(3);
    const solver_result r = Fpiter::solve_p(c.game);
    const std::string t = m.text();
    // Looks for each line anywhere in the transcript, so the order of the lines is not tested
    // here.
    for (const std::string& line : c.lines) EXPECT_NE(t.find(line), std::string::npos) << c.name << "\n" << t;
    EXPECT_EQ(r.first, Bruteforce::solve(c.game).first) << c.name;
    EXPECT_EQ(Strategycheck::check(c.game, r.first, r.second), "") << c.name;
  }
}

TEST(FpiterRun, ReplacedDecisionsAndLevels) {
  // Node 0 (priority 0, player 0) loops; node 1 (priority 2, player 0) can
  // only enter player 1's odd loop at node 2. The first pass drops 1 from
  // X(2), an even change that leaves the odd half of the moment at [0], so
  // node 0's second decision replaces its first; node 2's decisions carry
  // the even half, which did change, and stack.
  paritygame g = make_game({{0, 0, {0}}, {2, 0, {2}}, {1, 1, {2}}});
  {
    Messages m(3);
    const solver_result r = Fpiter::solve_p(g);
    EXPECT_EQ(r, (solver_result{{0, 1, 1}, {0, -1, 2}}));
    const std::string t = m.text();
    for (const char* line : {"  Recording strategy decision 0 -> 0 for player 0 at moment [0,0,1]\n",
                             "  Recording strategy decision 2 -> 2 for player 1 at moment [0,1,0]\n",
                             "[1,0,0] Updating: X(2) = {}\n",
                             "  Changing strategy decision to 0 -> 0 for player 0 at moment [1,0,1]\n",
                             "  Recording strategy decision 2 -> 2 for player 1 at moment [1,1,0]\n"})
      EXPECT_NE(t.find(line_w + line), std::string::npos) << line << t;
  }
  // Level 2 shows the three phases only; level 1 nothing.
  {
    Messages m(2);
    Fpiter::solve_p(g);
    EXPECT_EQ(m.text(), line_w + "Starting fixpoint iteration algorithm.\n" + line_w +
                            "Now turning eventually positional strategy into a positional one.\n" + line_w +
                            "Fixpoint iteration algorithm finished.\n");
  }
  {
    Messages m(1);
    Fpiter::solve_p(g);
    EXPECT_EQ(m.text(), "");
  }
  // Level 4 adds the modal terms, five lines per priority and update.
  {
    Messages m(4);
    Fpiter::solve_p(g);
    std::string block;
    for (const char* line : {"X(2) = {1}", "D(2) = {}", "U(2) = {}", "B(2) = {2}", "I(2) = {2}", "X(1) = {}",
                             "D(1) = {}", "U(1) = {}", "B(1) = {}", "I(1) = {}", "X(0) = {0}", "D(0) = {0}",
                             "U(0) = {0}", "B(0) = {2}", "I(0) = {}"})
      block += line_w + "  Current value: " + line + "\n";
    EXPECT_NE(m.text().find(line_w + "  Initialising X(1) to {}\n" + block), std::string::npos) << m.text();
  }
}

TEST(FpiterRun, WinnersMarkExactlyW) {
  // Player 0's node 1 and player 1's node 2 lie outside W: both get 1.
  paritygame g = make_game({{0, 0, {0}}, {1, 0, {1}}, {1, 1, {1, 2}}, {2, 1, {3, 0}}});
  const solver_result r = Fpiter::solve_p(g);
  EXPECT_EQ(r.first, (solution{0, 1, 1, 0}));
  EXPECT_EQ(r.second[0], 0);
  EXPECT_EQ(r.second[1], -1);
  EXPECT_EQ(r.second[3], -1);
  // Node 2's move is left to this check, because both of its successors are won by player 1 and
  // either would do.
  EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "");
}

TEST(FpiterRun, GamesOutsideTheUniversalSolversRange) {
  // Undefined slots are no nodes; the rest is solved as its own game.
  paritygame holes = make_game({{2, 0, {1}}, {1, 1, {3, 0}}, {0, 0, {3}}, {3, 1, {3}}});
  pg_remove_nodes(holes, nodeset{2});
  const solver_result r = Fpiter::solve_p(holes);
  EXPECT_EQ(r.first, (solution{1, 1, -1, 1}));
  EXPECT_EQ(r.second, (strategy{-1, 3, -1, 3}));
  paritygame none = pg_create(3);
  EXPECT_EQ(Fpiter::solve_p(none), (solver_result{solution(3, -1), strategy(3, -1)}));
  paritygame empty;
  EXPECT_EQ(Fpiter::solve_p(empty), (solver_result{}));

  // Player 0's dead end is lost by player 0; player 1's cannot be answered.
  paritygame dead0 = make_game({{0, 0, {}}, {2, 1, {0, 1}}});
  EXPECT_EQ(Fpiter::solve_p(dead0).first, (solution{1, 1}));
  paritygame dead1 = make_game({{0, 1, {}}, {2, 0, {0, 1}}});
  EXPECT_EQ(failure_text([&] { Fpiter::solve_p(dead1); }), "Solvers.Fpiter.find_cntexmpl: no counterexample found!");

  // Priorities spanning more values than the tables may hold.
  paritygame wide = make_game({{0, 0, {1}}, {priority{1} << 40, 1, {0}}});
  // Counting both ends, priorities 0 to 2^40 make 2^40 + 1 values, although the game has just two
  // nodes.
  EXPECT_EQ(failure_text([&] { Fpiter::solve_p(wide); }),
            "Fpiter.solve': the priorities span 1099511627777 values, more than 4194304");
  // From 0 to INT64_MAX there are 2^63 values, one more than a signed 64-bit integer can hold, so
  // this also checks that the count in the message does not overflow.
  paritygame huge = make_game({{0, 0, {1}}, {INT64_MAX, 1, {0}}});
  EXPECT_EQ(failure_text([&] { Fpiter::solve_p(huge); }),
            "Fpiter.solve': the priorities span 9223372036854775808 values, more than 4194304");
  // A narrow band of large priorities is fine.
  paritygame high = make_game({{INT64_MAX, 0, {1}}, {INT64_MAX - 1, 1, {0, 1}}});
  EXPECT_EQ(Fpiter::solve_p(high).first, Bruteforce::solve(high).first);
}

// ---------------------------------------------------------------------------
// The registered solver

const solver& registered() {
  // The initialiser runs on the first call, so startup happens once and a wrong abbreviation or
  // description is reported in whichever test calls this first.
  static const solver s = [] {
    Librarystartup::start_up();
    const Solverregistry::solver_registry_entry& e = Solvers::find_solver("fpiter");
    EXPECT_EQ(e.abbreviation, "fi");
    EXPECT_EQ(e.description, "use the (optimised) iterative fixpoint iteration algorithm");
    return e.factory({"ignored", "arguments"});
  }();
  return s;
}

TEST(Fpiter, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(613);
  for (int round = 0; round < 3000; ++round) {
    paritygame g = Gamegen::random_game(1 + static_cast<int>(draw_below(11)), 1 + draw_below(6), 0, 3);
    const std::string what = "seed 613 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = registered()(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

TEST(Fpiter, StrategiesHoldOnLargerGames) {
  Qormaths::RandomUtils::seed(617);
  struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {
      {200, 4, 0, 3, false}, {1000, 10, 1, 3, true}, {3000, 6, 1, 4, true},
      {10000, 4, 1, 3, true}, {10000, 6, 0, 4, false}, {5000, 6, 2, 5, true},
  };
  for (const Case& c : cases) {
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const std::string before = format_game(g);
    const std::string what = "seed 617, " + std::to_string(c.n) + " nodes, priorities up to " + std::to_string(c.max_prio);
    const solver_result r = registered()(g);
    EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
    // The solver receives a mutable game; the text taken beforehand shows that it is handed back
    // unchanged.
    EXPECT_EQ(format_game(g), before) << what;
    // The iteration on the whole component, without the universal solver.
    if (c.scc) {
      // The cases that reach this ask for at least one successor per node, which matters because
      // solve_p on its own throws at a dead end of player 1. Winners must agree with the
      // registered solver, while the strategies may differ and are checked separately.
      const solver_result direct = Fpiter::solve_p(g);
      EXPECT_EQ(direct.first, r.first) << what;
      EXPECT_EQ(Strategycheck::check(g, direct.first, direct.second), "") << what;
    }
  }
}

} // namespace

/*
 * Reads the shape of a strategy off the node descriptions and compares a run with closed formulas
 * for choices, path sets, improving edges and switch counts. strategy_info_ turns the choices into
 * digits per level, on which the invariant, valuation, switch and occurrence checks build. The
 * hook first moves its counter, then runs the invariants, which throw, and after them the
 * valuation and switch checks, which print. One process-wide object holds counter, phase and the
 * snapshots of the occurrence checks, which compare with an earlier call and so depend on call
 * order.
 */
#include "torvane/src/solvers/stratimpralgs/switch_zadeh.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <unordered_map>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorlist.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_zadeh_detail.hpp"
#include "torvane/src/torvane/basics.hpp"

// The diagnostic analysis of fair runs on the lower-bound family: lookups by
// description, bit patterns, invariant, valuation, switch and occurrence
// checks, and the hook that the lower-bound tie-break calls.
namespace Switch_zadeh {

using namespace detail;

namespace {

// Process-wide analysis state: the hook's counter and phase, and one
// snapshot per phase check.
struct snapshot {
  // An empty record marks a snapshot not yet taken; test_occrec sets record and info together.
  occurrence_record record;
  std::optional<strategy_info> info;
};

struct analysis_state {
  bit_vector counter;
  int phase = 1;
  snapshot delta;
  snapshot total;
};

analysis_state& as() {
  static analysis_state s;
  return s;
}

} // namespace

// Emptying the counter makes the next hook call choose its length anew, which a run on a family
// member of another size needs.
void init() { as() = analysis_state(); }

const bit_vector& analysis_counter() { return as().counter; }
int analysis_phase() { return as().phase; }

// ---------------------------------------------------------------------------
// Lookups

int length(const paritygame& game) {
  const descs d(game);
  int k = 0;
  while (d.find(lv("m", k)) >= 0) ++k;
  return k;
}

namespace {

bool is_(const descs& d, const strategy& s, const std::string& x, const std::string& y) {
  const node a = d.find(x), b = d.find(y);
  if (a < 0 || b < 0) return false;
  return choice(s, a) == b;
}

bool leads_to_(const descs& d, const game_valuation& v, const std::string& x, const std::string& y) {
  const node a = d.find(x), b = d.find(y);
  if (a < 0 || b < 0) return false;
  return in_path(v, a, b);
}

bool improvable_(const paritygame& game, const descs& d, const strategy& s, const game_valuation& v,
                 const std::string& x) {
  // get is used here, so a missing node does not simply answer false as in the two lookups above.
  // The result compares nodes: a best decision other than the present choice counts, whatever the
  // valuations are.
  const node a = d.get(x);
  return Stratimpralgs::best_decision_by_valuation_ordering(game, by_position, v, a) != choice(s, a);
}

int occrec_(const paritygame& game, const descs& d, const occurrence_record& occ, const std::string& x,
            const std::string& y) {
  const node a = d.get(x), b = d.get(y);
  const int j = Switch_history::successor_position(game, a, b);
  return j < 0 ? 0 : at(counts(occ, a), j);
}

// Scans from the last successor down and returns at the first that is not y. At a node of two
// successors this is the count of the other edge; at a node with more, the remaining counts are
// not added in.
int occrecnot_(const paritygame& game, const descs& d, const occurrence_record& occ, const std::string& x,
               const std::string& y) {
  const node a = d.get(x), b = d.get(y);
  const nodeset& succ = game.at(a).successors;
  for (int j = succ.size() - 1; j >= 0; --j)
    if (succ[j] != b) return at(counts(occ, a), j);
  return 0;
}

// Turns choices into digits: first one digit per edge of interest, then combined digits for both
// sides of a level, then the values of the side that the "d" node selects, and last the marks mu,
// mug, mus, nub and last_b. A missing node makes is1 answer 0, so incomplete games still get a
// record.
strategy_info strategy_info_(const descs& d, const strategy& st) {
  strategy_info r;
  int n = 0;
  while (d.find(lv("m", n)) >= 0) ++n;
  r.len = n;
  const std::size_t un = static_cast<std::size_t>(n);
  const auto is1 = [&](const std::string& x, const std::string& y) { return is_(d, st, x, y) ? 1 : 0; };
  ivec A(un), B(un), V(un), W(un), O(un), P(un), R(un), Q(un);
  r.b.resize(un);
  r.sij = {ivec(un), ivec(un)};
  r.g.resize(un);
  for (int i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const bool top = i == n - 1;
    r.b[k] = is1(lv("m", i), lv("d", i));
    // This digit is negated: it is 1 unless the node chooses "m0". At the top level the second
    // digit is set to 0 directly, because 1 - is1 would give 1 for a node that is not there.
    r.sij.first[k] = 1 - is1(lv("g", i), "m0");
    r.sij.second[k] = top ? 0 : 1 - is1(lv("s", i), "m0");
    r.g[k] = is1(lv("d", i), lv("X", i));
    A[k] = is1(lv("a", i), lv("E", i));
    B[k] = is1(lv("b", i), lv("E", i));
    V[k] = top ? 0 : is1(lv("v", i), lv("X", i));
    W[k] = top ? 0 : is1(lv("w", i), lv("X", i));
    O[k] = is1(lv("o", i), "m1");
    P[k] = is1(lv("p", i), "m1");
    R[k] = top ? 0 : is1(lv("r", i), "m1");
    Q[k] = top ? 0 : is1(lv("q", i), "m1");
  }
  r.dij = {ivec(un), ivec(un)};
  r.eg0.resize(un);
  r.eg1.resize(un);
  r.eb0.resize(un);
  r.eb1.resize(un);
  r.s.resize(un);
  r.d.resize(un);
  r.eg.resize(un);
  r.eb.resize(un);
  for (std::size_t k = 0; k < un; ++k) {
    const bool top = k + 1 == un;
    r.dij.first[k] = A[k] * B[k];
    r.dij.second[k] = V[k] * W[k];
    // An edge that is not in place is judged by its escape node. eg is 1 if some such edge has an
    // escape node that does not choose "m1", eb if some has one that does. A = B = 0, O = 1, P = 0
    // gives eg0 = 1 and eb0 = 1; A = B = 1 gives 0 for both.
    r.eg0[k] = std::max((1 - A[k]) * (1 - O[k]), (1 - B[k]) * (1 - P[k]));
    r.eg1[k] = top ? 0 : std::max((1 - V[k]) * (1 - R[k]), (1 - W[k]) * (1 - Q[k]));
    r.eb0[k] = std::max((1 - A[k]) * O[k], (1 - B[k]) * P[k]);
    r.eb1[k] = top ? 0 : std::max((1 - V[k]) * R[k], (1 - W[k]) * Q[k]);
    const bool side1 = r.g[k] != 0;
    r.s[k] = side1 ? r.sij.second[k] : r.sij.first[k];
    r.d[k] = side1 ? r.dij.second[k] : r.dij.first[k];
    r.eg[k] = side1 ? r.eg1[k] : r.eg0[k];
    r.eb[k] = side1 ? r.eb1[k] : r.eb0[k];
  }
  r.cycle_edges = {{A, B}, {V, W}};
  r.escape_edges = {{O, P}, {R, Q}};
  r.ebij = {r.eb0, r.eb1};
  r.egij = {r.eg0, r.eg1};

  // mu: the top of the chain of set bits whose "d" nodes follow the next
  // bit, read from the top level down.
  int mu = n;
  // Levels with digit 0 are passed over, and a mismatch ends the scan with mu at the last level
  // that matched, or n if none did. b = (1,1,1) and g = (0,1,0) match at levels 2 and 1 and fail
  // at 0, so mu is 1.
  bool scanning = true;
  for (int i = n - 1; i >= 0; --i) {
    if (!scanning || r.b[static_cast<std::size_t>(i)] != 1) continue;
    const int next = i == n - 1 ? 0 : r.b[static_cast<std::size_t>(i) + 1];
    if (r.g[static_cast<std::size_t>(i)] == next)
      mu = i;
    else
      scanning = false;
  }
  const auto least = [&](const ivec& a, int digit, int none) {
    for (int i = 0; i < n; ++i)
      if (a[static_cast<std::size_t>(i)] == digit) return i;
    return none;
  };
  // A scan without mismatch means that all set levels agree with the digit above them, and mu
  // becomes the lowest level with digit 0: b = (1,0,1) gives 1, all ones give n.
  if (scanning) mu = least(r.b, 0, n);
  r.mu = mu;
  r.mug = least(r.g, 0, n);
  r.mus = least(r.s, 0, n);
  // The marks for nothing found differ: nub is -1 without a set digit, while mug, mus and last_b
  // are n.
  r.nub = least(r.b, 1, -1);
  r.last_b = n;
  for (int i = n - 1; i >= 0; --i)
    if (r.b[static_cast<std::size_t>(i)] == 1) {
      r.last_b = i;
      break;
    }
  return r;
}

improvement_info improvement_info_(const paritygame& game, const descs& d, const strategy& s,
                                   const game_valuation& v) {
  int n = 0;
  while (d.find(lv("m", n)) >= 0) ++n;
  improvement_info r;
  const auto fill = [&](ivec& a, const char* letter, int count) {
    for (int i = 0; i < count; ++i) a.push_back(improvable_(game, d, s, v, lv(letter, i)) ? 1 : 0);
  };
  const int m1 = std::max(0, n - 1);
  fill(r.m, "m", n);
  fill(r.d, "d", n);
  fill(r.g, "g", n);
  fill(r.s, "s", m1);
  fill(r.a, "a", n);
  fill(r.b, "b", n);
  fill(r.w, "w", m1);
  fill(r.v, "v", m1);
  fill(r.o, "o", n);
  fill(r.p, "p", n);
  fill(r.q, "q", m1);
  fill(r.r, "r", m1);
  return r;
}

occ_info occ_info_(const paritygame& game, const descs& d, const occurrence_record& occ, int n) {
  occ_info r;
  const int m1 = std::max(0, n - 1);
  // level_y says whether the target carries the level itself, as "d3" for "m3", or is one fixed
  // node such as "m0" for every level.
  const auto yes = [&](ivec& a, const char* x, const std::string& y_letter, bool level_y, int count) {
    for (int i = 0; i < count; ++i)
      a.push_back(occrec_(game, d, occ, lv(x, i), level_y ? lv(y_letter, i) : y_letter));
  };
  const auto no = [&](ivec& a, const char* x, const std::string& y_letter, bool level_y, int count) {
    for (int i = 0; i < count; ++i)
      a.push_back(occrecnot_(game, d, occ, lv(x, i), level_y ? lv(y_letter, i) : y_letter));
  };
  no(r.m_d_other, "m", "d", true, n);
  yes(r.m_d, "m", "d", true, n);
  yes(r.d_E, "d", "E", true, n);
  no(r.d_E_other, "d", "E", true, n);
  yes(r.g_m0, "g", "m0", false, n);
  no(r.g_m0_other, "g", "m0", false, n);
  yes(r.s_m0, "s", "m0", false, m1);
  no(r.s_m0_other, "s", "m0", false, m1);
  no(r.a_E_other, "a", "E", true, n);
  yes(r.a_E, "a", "E", true, n);
  no(r.b_E_other, "b", "E", true, n);
  yes(r.b_E, "b", "E", true, n);
  no(r.v_X_other, "v", "X", true, m1);
  yes(r.v_X, "v", "X", true, m1);
  no(r.w_X_other, "w", "X", true, m1);
  yes(r.w_X, "w", "X", true, m1);
  no(r.o_m1_other, "o", "m1", false, n);
  yes(r.o_m1, "o", "m1", false, n);
  no(r.p_m1_other, "p", "m1", false, n);
  yes(r.p_m1, "p", "m1", false, n);
  no(r.q_m1_other, "q", "m1", false, m1);
  yes(r.q_m1, "q", "m1", false, m1);
  no(r.r_m1_other, "r", "m1", false, m1);
  yes(r.r_m1, "r", "m1", false, m1);
  return r;
}

// Tests the canonical shape between two counter steps; the hook moves its counter only if this
// holds.
bool initial_strategy_check_(const strategy_info& f, int n) {
  const ivec& b = f.b;
  const ivec& A = f.cycle_edges.first.first;
  const ivec& B = f.cycle_edges.first.second;
  const ivec& V = f.cycle_edges.second.first;
  const ivec& W = f.cycle_edges.second.second;
  const ivec& O = f.escape_edges.first.first;
  const ivec& P = f.escape_edges.first.second;
  const ivec& R = f.escape_edges.second.first;
  const ivec& Q = f.escape_edges.second.second;
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    const bool below_top = i < n - 1;
    const int next = below_top ? at(b, i + 1) : 0;
    // A set level must select the side named by the digit above it, have both edges of that side
    // in place, and have a selector on that side that does not choose "m0".
    if (at(b, i) == 1 && !(at(f.g, i) == next && at(f.d, i) == 1 && at(f.s, i) == 1)) ok = false;
    // The two selectors follow the next digit in opposite ways: with b(i+1) = 1 the "g" node
    // chooses "m0" and the "s" node does not, with 0 it is the reverse.
    if (below_top && !(at(f.sij.first, i) != at(b, i + 1) && at(f.sij.second, i) == at(b, i + 1))) ok = false;
    // Escape nodes choose "m1" exactly when the lowest digit is 0.
    if (!(at(O, i) != at(b, 0) && at(P, i) != at(b, 0))) ok = false;
    if (below_top && !(at(R, i) != at(b, 0) && at(Q, i) != at(b, 0))) ok = false;
    // A cycle that is not the closed one of a set level may be half open, but one of its two edges
    // must be in place.
    if ((at(b, i) == 0 || at(f.g, i) == 1) && !(at(A, i) == 1 || at(B, i) == 1)) ok = false;
    if ((at(b, i) == 0 || at(f.g, i) == 0) && below_top && !(at(V, i) == 1 || at(W, i) == 1)) ok = false;
  }
  return ok;
}

} // namespace

// The public lookups index the descriptions on each call; code that asks for many nodes builds one
// index and uses the forms with a trailing underscore.
bool is(const paritygame& game, const strategy& s, const std::string& x, const std::string& y) {
  return is_(descs(game), s, x, y);
}

bool leads_to(const paritygame& game, const game_valuation& v, const std::string& x, const std::string& y) {
  return leads_to_(descs(game), v, x, y);
}

bool improvable(const paritygame& game, const strategy& s, const game_valuation& v, const std::string& x) {
  return improvable_(game, descs(game), s, v, x);
}

int occrec(const paritygame& game, const occurrence_record& occ, const std::string& a, const std::string& b) {
  return occrec_(game, descs(game), occ, a, b);
}

int occrecnot(const paritygame& game, const occurrence_record& occ, const std::string& a, const std::string& b) {
  return occrecnot_(game, descs(game), occ, a, b);
}

strategy_info build_strategy_info(const paritygame& game, const strategy& s) { return strategy_info_(descs(game), s); }

improvement_info build_improvement_info(const paritygame& game, const strategy& s, const game_valuation& v) {
  return improvement_info_(game, descs(game), s, v);
}

occ_info build_occ_info(const paritygame& game, const occurrence_record& occ, int n) {
  return occ_info_(game, descs(game), occ, n);
}

std::string string_of_int2(int x) { return x < 10 ? "0" + str(x) : str(x); }

std::string show_info(const paritygame& game, const occurrence_record& occ, const strategy& s,
                      const game_valuation& v, int n) {
  const descs d(game);
  const strategy_info f = strategy_info_(d, s);
  const improvement_info m = improvement_info_(game, d, s, v);
  const occ_info o = occ_info_(game, d, occ, f.len);
  std::string out = "\n|" + str(f.mu) +
                    "|bgssddddeeee|bgssddddeeee|b0b1g0g1s0s1s0s1d0d1d0d1d0d1d0d1e0e1e0e1e0e1e0e1|\n"
                    "+-+------------+------------+------------------------------------------------+\n";
  for (int i = n - 1; i >= 0; --i) {
    const bool top = i == n - 1;
    // Side-1 values and the records of n-1 entries have nothing at the top.
    const auto side1 = [&](const ivec& a) { return top ? 0 : at(a, i); };
    const auto digit = [&](int x) { out += str(x); };
    // Arrays without a top entry would be read one past their end at the top level, so 0 is shown
    // there in their place.
    const auto count = [&](const ivec& a, bool short_array) { out += string_of_int2(short_array && top ? 0 : at(a, i)); };
    out += "|" + str(i + 1) + "|";
    digit(at(f.b, i));
    digit(at(f.g, i));
    digit(at(f.sij.first, i));
    digit(side1(f.sij.second));
    digit(at(f.cycle_edges.first.first, i));
    digit(at(f.cycle_edges.first.second, i));
    digit(side1(f.cycle_edges.second.first));
    digit(side1(f.cycle_edges.second.second));
    digit(at(f.escape_edges.first.first, i));
    digit(at(f.escape_edges.first.second, i));
    digit(side1(f.escape_edges.second.first));
    digit(side1(f.escape_edges.second.second));
    out += "|";
    digit(at(m.m, i));
    digit(at(m.d, i));
    digit(at(m.g, i));
    digit(side1(m.s));
    digit(at(m.a, i));
    digit(at(m.b, i));
    // The order differs from the first group: there "v" is printed before "w" and "r" before "q",
    // here "w" before "v" and "q" before "r".
    digit(side1(m.w));
    digit(side1(m.v));
    digit(at(m.o, i));
    digit(at(m.p, i));
    digit(side1(m.q));
    digit(side1(m.r));
    out += "|";
    // Each pair of counts shows the edge that gives digit 0 first and the edge that gives digit 1
    // second; for "m" that is the edge away from "d" and then the edge to "d".
    count(o.m_d_other, false);
    count(o.m_d, false);
    count(o.d_E, false);
    count(o.d_E_other, false);
    count(o.g_m0, false);
    count(o.g_m0_other, false);
    count(o.s_m0, true);
    count(o.s_m0_other, true);
    count(o.a_E_other, false);
    count(o.a_E, false);
    count(o.b_E_other, false);
    count(o.b_E, false);
    count(o.v_X_other, true);
    count(o.v_X, true);
    count(o.w_X_other, true);
    count(o.w_X, true);
    count(o.o_m1_other, false);
    count(o.o_m1, false);
    count(o.p_m1_other, false);
    count(o.p_m1, false);
    count(o.q_m1_other, true);
    count(o.q_m1, true);
    count(o.r_m1_other, true);
    count(o.r_m1, true);
    out += "|\n";
  }
  return out;
}

bool initial_strategy_check(const paritygame& game, const strategy& s, int n) {
  return initial_strategy_check_(build_strategy_info(game, s), n);
}

// ---------------------------------------------------------------------------
// Bit patterns

namespace {

// Patterns are checked on values, whose bits beyond 63 read 0, as those of
// a minimal vector do.
constexpr std::int64_t max_value = std::int64_t{1} << 26;

std::int64_t bounded_value(const bit_vector& v) {
  const std::int64_t x = Qorbasedata::BitVector::to_int(v);
  if (x > max_value)
    throw Failure("Switch_zadeh: the bit vector's value " + str(x) + " exceeds the enumeration limit " +
                  str(max_value));
  return x;
}

bool value_models(const scheme& sch, std::int64_t k) {
  for (const auto& [idx, x] : sch) {
    if (idx < 0) Qorexceptions::index_out_of_bounds("bit pattern");
    const int b = idx < 63 ? static_cast<int>((k >> idx) & 1) : 0;
    if (b != x) return false;
  }
  return true;
}

// Since a pattern is a set of pairs, a digit may be asked to be both 0 and 1; then nothing
// matches. For i = 2 and value 1 the added pairs are (2,1), (0,0) and (1,0), which the values 4,
// 12 and 20 satisfy.
scheme with_low_zeros(const scheme& sch, int i, int value_at_i) {
  scheme r = sch;
  r.insert({i, value_at_i});
  for (int k = 0; k < i; ++k) r.insert({k, 0});
  return r;
}

bit_vector_set values_matching(const bit_vector& v, const scheme& sch) {
  const std::int64_t top = bounded_value(v);
  bit_vector_set r;
  for (std::int64_t k = 0; k <= top; ++k)
    if (value_models(sch, k)) r.insert(Qorbasedata::BitVector::of_int(k));
  return r;
}

// (number of members, greatest member or 0) of the values up to v that
// satisfy the pattern.
std::pair<std::int64_t, std::int64_t> count_and_max(const bit_vector& v, const scheme& sch) {
  const std::int64_t top = bounded_value(v);
  std::int64_t count = 0, best = 0;
  for (std::int64_t k = 0; k <= top; ++k)
    if (value_models(sch, k)) {
      ++count;
      // k only rises, so the last match is also the greatest.
      best = k;
    }
  return {count, best};
}

} // namespace

bool models_scheme(const scheme& sch, const bit_vector& v) {
  for (const auto& [idx, x] : sch) {
    if (idx < 0) Qorexceptions::index_out_of_bounds("bit pattern");
    if (bit(v, idx) != x) return false;
  }
  return true;
}

bit_vector_set leq_bits(const bit_vector& v) { return values_matching(v, scheme()); }

bit_vector_set match_set(const bit_vector& v, const scheme& sch) { return values_matching(v, sch); }

// These are the values an upward counter meets when it turns digit i on, since adding one then
// clears all digits below. Up to 5 they are 1, 3 and 5 for i = 0 and only 2 for i = 1.
bit_vector_set flip_set(const bit_vector& v, int i, const scheme& sch) {
  return values_matching(v, with_low_zeros(sch, i, 1));
}

// The value 0 belongs to this set unless the pattern asks for a 1, although no upward step leads
// to it. Up to 5 the set for i = 0 is 0, 2 and 4.
bit_vector_set unflip_set(const bit_vector& v, int i, const scheme& sch) {
  return values_matching(v, with_low_zeros(sch, i, 0));
}

std::int64_t bit_flips(const bit_vector& v, int i, const scheme& sch) {
  return count_and_max(v, with_low_zeros(sch, i, 1)).first;
}

std::int64_t bit_unflips(const bit_vector& v, int i, const scheme& sch) {
  return count_and_max(v, with_low_zeros(sch, i, 0)).first;
}

// A result of 0 can only mean no match here, since a value with digit i set is above 0; for
// max_unflip_number 0 may also be a true member.
std::int64_t max_flip_number(const bit_vector& v, int i, const scheme& sch) {
  return count_and_max(v, with_low_zeros(sch, i, 1)).second;
}

std::int64_t max_unflip_number(const bit_vector& v, int i, const scheme& sch) {
  return count_and_max(v, with_low_zeros(sch, i, 0)).second;
}

// ---------------------------------------------------------------------------
// Invariant checks

void assert_iff(const std::string& name, const std::string& a, const std::string& b, bool x, bool y) {
  if (x != y) throw Failure(name + " : " + a + " <==> " + b);
}

void assert_ifthen(const std::string& name, const std::string& a, const std::string& b, bool x, bool y) {
  if (x && !y) throw Failure(name + " : " + a + " ==> " + b);
}

namespace {

std::pair<side_pair, side_pair> counter_strategy_lookup_(const paritygame& game, const descs& d, const strategy& s,
                                                          int n) {
  side_pair f, g;
  if (n <= 0) return {f, g};
  const strategy tau = Stratimpralgs::compute_counter_strategy(game, s);
  const node d0 = d.get("d0");
  // Following s from a node that has no entry ends the way: not at "d0".
  const auto follow = [&](node v) { return v < 0 ? -1 : choice(s, v); };
  for (int i = 0; i < n; ++i) {
    const node t = choice(tau, d.get("E", i));
    f.first.push_back(t == d.get("g", i) ? 1 : 0);
    // If t chooses "o2" and "o2" chooses "d0", two steps end at "d0" and the digit is 0; any other
    // end, also a way that stops early, gives 1.
    g.first.push_back(follow(follow(t)) == d0 ? 0 : 1);
  }
  for (int i = 0; i + 1 < n; ++i) {
    const node t = choice(tau, d.get("X", i));
    f.second.push_back(t == d.get("s", i) ? 1 : 0);
    g.second.push_back(follow(follow(t)) == d0 ? 0 : 1);
  }
  return {f, g};
}

} // namespace

std::pair<side_pair, side_pair> counter_strategy_lookup(const paritygame& game, const strategy& s, int n) {
  return counter_strategy_lookup_(game, descs(game), s, n);
}

// The checks are implications and one equivalence over the digits of a level. The labels are texts
// only, and in many places they count from one while the code counts from zero: in (As2)
// "sigma(b_2)" is b(1) and "i > 1" is i > 0.
void test_assumptions(const paritygame& game, const strategy& s, const game_valuation& v) {
  const descs dd(game);
  const strategy_info info = strategy_info_(dd, s);
  const auto [F, G] = counter_strategy_lookup_(game, dd, s, info.len);
  const int n = info.len;
  const int mu = info.mu;
  // Digits past the last level (b(mu) with mu = n, b(mug+1) at the top)
  // read 0.
  const auto b = [&](int k) { return bit(info.b, k); };
  const auto g = [&](int k) { return bit(info.g, k); };
  const auto s_ = [&](int k) { return bit(info.s, k); };
  const auto d = [&](int k) { return bit(info.d, k); };
  const auto side = [](const side_pair& p, int j) -> const ivec& { return j == 0 ? p.first : p.second; };
  const std::string eg_eb = "sigma(eg_i,j) && !sigma(eb_i,j) && info.mu = 1";

  for (int i = 0; i < n; ++i) {
    const auto EG = [&](int j) { return bit(side(info.egij, j), i); };
    const auto EB = [&](int j) { return bit(side(info.ebij, j), i); };
    const auto S = [&](int j) { return bit(side(info.sij, j), i); };
    const auto D = [&](int j) { return bit(side(info.dij, j), i); };
    const auto Fj = [&](int j) { return bit(side(F, j), i); };
    const auto Gj = [&](int j) { return bit(side(G, j), i); };
    // Side 0 always, side 1 under its guard.
    const auto sides = [&](bool side1, const std::function<void(int)>& check) {
      check(0);
      if (side1) check(1);
    };
    const bool below_top = i < n - 1;
    const bool below_top2 = i < n - 2;

    // After a scan without mismatch this follows from mu being the lowest level with digit 0; a
    // scan that stopped early leaves mu above 0 and can break it.
    assert_iff("mu assumption", "mu > 0", "info.b.(0)", mu > 0, b(0) == 1);
    assert_ifthen("(As1)", "i >= mu && sigma(b_i)", "sigma(s_i)", i >= mu && b(i) == 1, s_(i) == 1);
    assert_ifthen("(As2)", "i < mu && ((sigma(b_2) && i > 1) || sigma(d_i) || !sigma(b_1))", "sigma(s_i)",
                  i < mu && ((b(1) == 1 && i > 0) || d(i) == 1 || b(0) == 0), s_(i) == 1);
    if (below_top)
      assert_ifthen("(Ab)", "i < mu - 1 && !sigma(b_i)", "!sigma(b_i+1)", i < mu - 1 && b(i) == 0, b(i + 1) == 0);
    // The guard keeps the index mu - 1 from becoming negative.
    if (mu != 0)
      assert_ifthen("(Ab2)", "mu != 1 && !sigma(b_mu-1)", "sigma(b_mu)", b(mu - 1) == 0, b(mu) == 1);
    if (below_top2)
      assert_ifthen("(Ab3)", "sigma(s_i,1) && !sigma(b_i+1)", "sigma(b_i+2) != sigma(g_i+1)",
                    S(1) == 1 && b(i + 1) == 0, b(i + 2) != g(i + 1));
    // Below mu the "g" digits are fixed completely: for mu = 3 they must be 1, 1, 0. The premise
    // is passed as true because the if already tests it.
    if (i < mu) assert_ifthen("(Ag)", "i < mu", "sigma(g_i) <==> i != mu - 1", true, (g(i) == 1) == (i != mu - 1));
    assert_ifthen("(Ae)", "sigma(b_i) && (i > 1 || mu = 1 || (sigma(b_2) <==> mu > 2)", "sigma(d_i)",
                  b(i) == 1 && (i > 0 || mu == 0 || ((b(1) == 1) == (mu > 1))), d(i) == 1);
    assert_ifthen("(Ae')", "sigma(b_2) && (2 <= i < mu)", "sigma(d_i)", b(1) == 1 && 1 <= i && i < mu, d(i) == 1);
    // nub is -1 when no digit is set, so i < nub is false and the check then asks nothing.
    assert_ifthen("(Aeb1)", "mu = 1 && !sigma(b_1) && i < nub <= mus,mug", "!sigma(eb_i)",
                  mu == 0 && b(0) == 0 && i < info.nub && info.nub <= info.mus && info.nub <= info.mug,
                  bit(info.eb, i) == 0);
    assert_ifthen("(Aeb2)", "mu = 1 && !sigma(b_1) && i < mug <= mus,nub && (PG ==> !sigma(b_mug+1))",
                  "!sigma(eb_i)",
                  mu == 0 && b(0) == 0 && i < info.mug && info.mug <= info.nub && info.mug <= info.mus &&
                      b(info.mug + 1) == 0,
                  bit(info.eb, i) == 0);
    // The last conjunct is the flag of MDP runs, which this rule never makes.
    assert_ifthen("(Aeb3)", "mu = 1 && !sigma(b_1) && i < mus <= mus,nub && MDP", "!sigma(eb_i)", false,
                  bit(info.eb, i) == 0);
    // Side 1 is left out on the two highest levels for (Age1) to (Age4), while side 0 is checked
    // on every level.
    sides(below_top2, [&](int j) {
      assert_ifthen("(Age1)", eg_eb, "!sigma(s_i,j)", EG(j) == 1 && EB(j) == 0 && mu == 0, S(j) == 0);
    });
    sides(below_top2, [&](int j) {
      assert_ifthen("(Age2)", eg_eb, "sigma(d_1)", EG(j) == 1 && EB(j) == 0 && mu == 0, d(0) == 1);
    });
    sides(below_top2, [&](int j) {
      assert_ifthen("(Age3)",
                    j == 0 ? "sigma(eg_i,j) && !sigma(eb_i,j) &&" : "sigma(eg_i,j) && !sigma(eb_i,j) && PG",
                    "sigma(s_1)", EG(j) == 1 && EB(j) == 0, s_(0) == 1);
    });
    sides(below_top2, [&](int j) {
      assert_ifthen("(Age4)", eg_eb, "sigma(g_1) = sigma(b_2)", EG(j) == 1 && EB(j) == 0 && mu == 0, g(0) == b(1));
    });
    if (below_top) {
      for (int j = 0; j < 2; ++j)
        assert_ifthen("(Age5)", "sigma(eg_i,j) && !sigma(eb_i,j) && info.mu != 1 && sigma(s_i,j)",
                      "sigma(b_i+1) = j", EG(j) == 1 && EB(j) == 0 && mu != 0 && S(j) == 1, b(i + 1) == j);
      for (int j = 0; j < 2; ++j)
        assert_ifthen("(Aeg1)", "sigma(eb_i,j) && !sigma(eg_i,j) && sigma(b_1)", "sigma(b_i+1) != j",
                      EB(j) == 1 && EG(j) == 0 && b(0) == 1, b(i + 1) != j);
    }
    assert_ifthen("(Aeg2)", "sigma(eb_i,0) && !sigma(eg_i,0) && sigma(b_1) && sigma(s_i,0)", "mu = i+1",
                  EB(0) == 1 && EG(0) == 0 && b(0) == 1 && S(0) == 1, mu == i + 1);
    for (int j = 0; j < 2; ++j)
      assert_ifthen("(Aeg3)", "sigma(eb_i,j) && !sigma(eg_i,j) && sigma(b_1) && sigma(s_i,j) && i > 1", "!sigma(b_2)",
                    EB(j) == 1 && EG(j) == 0 && b(0) == 1 && S(j) == 1 && i > 0, b(1) == 0);
    assert_ifthen("(Aeg4)", "sigma(eb_i,1) && !sigma(eg_i,1) && sigma(b_1) && sigma(s_i,1)", "mu > i+1",
                  EB(1) == 1 && EG(1) == 0 && b(0) == 1 && S(1) == 1, mu > i + 1);
    // mu can be n, and b(mu) then reads 0, so with mu = n the premise alone makes this check fail.
    for (int j = 0; j < 2; ++j)
      assert_ifthen("(Aeg5)", "sigma(eb_i,j) && !sigma(eg_i,j) && sigma(b_1)", "sigma(b_mu)",
                    EB(j) == 1 && EG(j) == 0 && b(0) == 1, b(mu) == 1);
    for (int j = 0; j < 2; ++j)
      assert_ifthen("(Aeg6)", "sigma(eb_i,j) && !sigma(eg_i,j) && sigma(b_1) && mu > 2", "!sigma(b_2)",
                    EB(j) == 1 && EG(j) == 0 && b(0) == 1 && mu > 1, b(1) == 0);
    if (below_top)
      for (int j = 0; j < 2; ++j)
        assert_ifthen("(Abg1)", "sigma(eb_i,j) && sigma(eg_i,j) && sigma(s_i,j)", "sigma(b_i+1)=j",
                      EB(j) == 1 && EG(j) == 1 && S(j) == 1, b(i + 1) == j);
    for (int j = 0; j < 2; ++j)
      assert_ifthen("(Abg2)", "sigma(eb_i,j) && sigma(eg_i,j) && sigma(g_1) = sigma(b_2)", "sigma(s_1)",
                    EB(j) == 1 && EG(j) == 1 && g(0) == b(1), s_(0) == 1);
    for (int j = 0; j < 2; ++j)
      assert_ifthen("(Abg3)", "sigma(eb_i,j) && sigma(eg_i,j) && sigma(g_1) = sigma(b_2)", "sigma(d_1)",
                    EB(j) == 1 && EG(j) == 1 && g(0) == b(1), d(0) == 1);
    for (int j = 0; j < 2; ++j)
      assert_ifthen("(Abg4)", "sigma(eb_i,j) && sigma(eg_i,j) && !sigma(g_1) && sigma(b_2)", "mu <= 2",
                    EB(j) == 1 && EG(j) == 1 && g(0) == 0 && b(1) == 1, mu <= 1);
    for (int j = 0; j < 2; ++j)
      assert_ifthen("(Abg5)", "sigma(eb_i,j) && sigma(eg_i,j) && sigma(g_1) && !sigma(b_2)", "mu != 2",
                    EB(j) == 1 && EG(j) == 1 && g(0) == 1 && b(1) == 0, mu != 1);
    assert_ifthen("test", "test", "test", d(i) == 0 && i < mu && i > 0, b(1) == 0);
    // Checks 1 to 7 predict where player 1 leaves a cycle. F = 1 is the selector of the level, F =
    // 0 with G = 0 leads to "d0", and F = 0 with G = 1 leads elsewhere, which the labels call b_2.
    sides(below_top, [&](int j) { assert_ifthen("1", "sigma(d_i,j)", "F_i,j->s_i,j", D(j) == 1, Fj(j) == 1); });
    sides(below_top, [&](int j) {
      assert_ifthen("2", "sigma(eg_i,j) && !sigma(eb_i,j) && mu = 1", "F_i,j->s_i,j",
                    EG(j) == 1 && EB(j) == 0 && mu == 0, Fj(j) == 1);
    });
    sides(below_top, [&](int j) {
      assert_ifthen("3", "sigma(eg_i,j) && !sigma(eb_i,j) && mu != 1", "F_i,j->g_1",
                    EG(j) == 1 && EB(j) == 0 && mu != 0, Fj(j) == 0 && Gj(j) == 0);
    });
    // Checks 4 and 5 have opposite premises once "eb" holds and "eg" does not, so exactly one of
    // them applies to such a side. Checks 6 and 7 likewise split the case in which both hold, by
    // whether g(0) equals b(1).
    if (below_top) {
      for (int j = 0; j < 2; ++j)
        assert_ifthen("4", "sigma(eb_i,j) && !sigma(eg_i,j) && !sigma(b_1) && (!sigma(s_i,j) || sigma(b_i+1) = j)",
                      "F_i,j->b_2", EB(j) == 1 && EG(j) == 0 && b(0) == 0 && (S(j) == 0 || b(i + 1) == j),
                      Fj(j) == 0 && Gj(j) == 1);
      for (int j = 0; j < 2; ++j)
        assert_ifthen("5", "sigma(eb_i,j) && !sigma(eg_i,j) && (sigma(b_1) || (sigma(s_i,j) && sigma(b_i+1) != j))",
                      "F_i,j->s_i,j", EB(j) == 1 && EG(j) == 0 && (b(0) == 1 || (S(j) == 1 && b(i + 1) != j)),
                      Fj(j) == 1);
    }
    sides(below_top, [&](int j) {
      assert_ifthen("6", "sigma(eb_i,j) && sigma(eg_i,j) && sigma(g_1) != sigma(b_2)", "F_i,j->g_1",
                    EB(j) == 1 && EG(j) == 1 && g(0) != b(1), Fj(j) == 0 && Gj(j) == 0);
    });
    sides(below_top, [&](int j) {
      assert_ifthen("7", "sigma(eb_i,j) && sigma(eg_i,j) && sigma(g_1) = sigma(b_2)", "F_i,j->b_2",
                    EB(j) == 1 && EG(j) == 1 && g(0) == b(1), Fj(j) == 0 && Gj(j) == 1);
    });
    // For a level whose chosen side has its selector digit set but its cycle open, leaving through
    // the selector must happen exactly when the digit above names the other side; at the top level
    // it must not happen.
    if (s_(i) == 1 && d(i) == 0 && (Fj(g(i)) == 1) != (below_top && b(i + 1) != g(i))) throw Failure("yikes");
  }

  // These findings are printed and do not stop the run, unlike the checks above. In the texts b
  // stands for an "m" node and g for a "d" node, both counted from zero.
  for (int i = 1; i < n; ++i) {
    if (leads_to_(dd, v, lv("m", i), "d0")) std::cout << "\n\nb_" + str(i) + " to g_0\n\n";
    if (leads_to_(dd, v, lv("m", i), "m0")) std::cout << "\n\nb_" + str(i) + " to b_0\n\n";
  }
  for (int i = 2; i < n; ++i)
    if (leads_to_(dd, v, lv("m", i), "m1")) std::cout << "\n\nb_" + str(i) + " to b_1\n\n";
  for (int i = 0; i + 1 < n; ++i) {
    const bool s1 = bit(info.sij.second, i) == 1;
    if (s1 && leads_to_(dd, v, lv("s", i), "d0")) std::cout << "\n\ns1_" + str(i) + " to g_0\n\n";
    if (s1 && leads_to_(dd, v, lv("s", i), "m0")) std::cout << "\n\ns1_" + str(i) + " to b_0\n\n";
  }
  if (leads_to_(dd, v, "d0", "m0")) std::cout << "\n\ng_0 to b_0\n\n";
}

// ---------------------------------------------------------------------------
// Valuation checks

namespace {

// Expected path sets are kept in the order of the evaluation's path sets
// (descending relevance, ties by position).
struct path_sets {
  // Both members are references, so a path_sets must not outlive the game and the index it was
  // made with.
  const paritygame& game;
  const descs& d;
  path_set add(path_set p, node x) const { return Stratimpralgs::path_set_add(game, by_position, x, p); }
  path_set add(const path_set& p, const std::string& letter, int level) const { return add(p, d.get(letter, level)); }
  path_set unite(const path_set& a, const path_set& b) const {
    return Stratimpralgs::path_set_union(game, by_position, a, b);
  }
  // (a \ b) united with (b \ a).
  path_set sym_diff(const path_set& a, const path_set& b) const {
    // The result is empty exactly when both sets hold the same nodes, which is how the checks test
    // for equality.
    return unite(Stratimpralgs::path_set_diff(game, by_position, a, b),
                 Stratimpralgs::path_set_diff(game, by_position, b, a));
  }
};

const path_set& at_set(const std::vector<path_set>& a, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= a.size()) Qorexceptions::index_out_of_bounds("valuation record");
  return a[static_cast<std::size_t>(i)];
}

// Builds the expected sets in an order in which later groups can use earlier ones: the two
// suffixes, then the ladder, the "g" and "s" sets, the cycles and at last the "d" sets. All come
// from the digits; the actual valuation is not consulted.
valuation_info valuation_info_(const paritygame& game, const descs& d, const strategy_info& f) {
  const path_sets ps{game, d};
  const int n = f.len;
  const int mu = f.mu;
  const auto b = [&](int k) { return bit(f.b, k); };
  const auto g = [&](int k) { return bit(f.g, k); };
  const path_set top = ps.add(path_set(), d.get("Y"));
  const auto level_set = [&](int i) { return ps.add(ps.add(top, "d", i), g(i) == 0 ? "c" : "z", i); };
  const std::size_t un = static_cast<std::size_t>(n);

  valuation_info r;
  std::vector<path_set>& P = r.set_suffix;
  std::vector<path_set>& Q = r.mu_suffix;
  P.assign(un + 1, top);
  Q.assign(un + 1, top);
  for (int i = n - 1; i >= 0; --i) {
    const std::size_t k = static_cast<std::size_t>(i);
    P[k] = b(i) == 1 ? ps.unite(P[k + 1], level_set(i)) : P[k + 1];
  }
  for (int i = n - 1; i >= 0; --i) {
    const std::size_t k = static_cast<std::size_t>(i);
    // Below mu each level is added whatever its digit; from mu up Q[i] takes P[i+1] and so leaves
    // level i out. b = (1,0,1) with mu = 1 gives Q[1] = P[2], which holds level 2, and Q[0] adds
    // level 0 to it.
    Q[k] = i < mu ? ps.unite(Q[k + 1], level_set(i)) : P[k + 1];
  }
  std::vector<path_set>& V = r.ladder;
  // Two entries beyond the last level let the formulas below read i + 2 at the top level and i + 3
  // one level lower.
  V.resize(un + 2);
  for (int i = 0; i < n + 2; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    V[k] = i >= n ? top : (i < mu && b(i) == 1 ? Q[k] : P[k]);
  }
  // A "g" node that does not choose "m0" skips a level: its set is the ladder two levels up with
  // the level's "c" node added.
  for (int i = 0; i < n; ++i)
    r.left_up.push_back(bit(f.sij.first, i) == 0 ? V[0] : ps.add(V[static_cast<std::size_t>(i) + 2], "c", i));
  // The right-hand side of the top level is absent; where a formula reads
  // it, it counts as {Y}.
  std::vector<path_set> R(un, top);
  // Goes from the top down because R[k] may need R[k+1]. From the fourth case on, mu and the digit
  // above are both 0, so the path passes through the "d" node of level i + 1 and continues by that
  // level's side and selector.
  for (int i = n - 2; i >= 0; --i) {
    const std::size_t k = static_cast<std::size_t>(i);
    path_set x;
    if (bit(f.sij.second, i) == 0)
      x = V[0];
    else if (b(i + 1) == 1)
      x = ps.add(V[k + 1], "z", i);
    else if (mu > 0)
      x = ps.add(Q[k + 1], "z", i);
    else if (g(i + 1) == 1 && bit(f.s, i + 1) == 1)
      x = ps.add(ps.unite(level_set(i + 1), R[k + 1]), "z", i);
    else if (bit(f.s, i + 1) == 0)
      x = ps.add(ps.add(V[0], "d", i + 1), "z", i);
    else
      x = ps.add(ps.unite(level_set(i + 1), V[k + 3]), "z", i);
    R[k] = std::move(x);
  }
  // The placeholder for the top level is dropped here; the cycles below still read it from R.
  r.right_up.assign(R.begin(), R.begin() + static_cast<std::ptrdiff_t>(std::max(0, n - 1)));
  for (int j = 0; j < 2; ++j) {
    std::vector<path_set>& cyc = j == 0 ? r.cycles.first : r.cycles.second;
    const ivec& dij = j == 0 ? f.dij.first : f.dij.second;
    const ivec& egij = j == 0 ? f.egij.first : f.egij.second;
    const ivec& ebij = j == 0 ? f.ebij.first : f.ebij.second;
    const auto U = [&](int i) -> const path_set& { return j == 0 ? at_set(r.left_up, i) : at_set(R, i); };
    for (int i = 0; i < n; ++i) {
      path_set x;
      // The order of the cases matters, since the later ones rely on the cycle being open: a cycle
      // with both edges in place leads to its selector whatever the escape digits say.
      if (j == 1 && i == n - 1) {
        x = top;
      } else if (bit(dij, i) == 1) {
        x = U(i);
      } else if (g(i) == j && bit(f.s, i) == 1 && i < n - 1 && b(i + 1) != g(i)) {
        x = U(i);
      } else if (bit(egij, i) == 1 && b(0) == 0 && mu == 0 && bit(f.d, 0) == 0) {
        // The way goes through "d0", so the set is that of the selector on the side "d0" chooses,
        // with "d0" added.
        const path_set& w0 = g(0) == 0 ? at_set(r.left_up, 0) : at_set(R, 0);
        x = ps.add(w0, "d", 0);
      } else if ((bit(egij, i) == 0 || mu > 0) && b(0) == 0) {
        x = V[0];
      } else if ((bit(ebij, i) == 0 || mu == 0) && b(0) == 1) {
        x = V[0];
      } else {
        // k is the ladder entry the way ends in: b(1) itself for mu above 1, its opposite for mu =
        // 1, and 1 for mu = 0. With mu = 1 and b(1) = 1 the set is V[0].
        const int k = mu > 1 ? b(1) : (mu == 1 && b(1) == 1 ? 0 : 1);
        x = at_set(V, k);
      }
      cyc.push_back(std::move(x));
    }
  }
  for (int i = 0; i < n; ++i)
    r.bisel.push_back(ps.add(at_set(g(i) == 0 ? r.cycles.first : r.cycles.second, i), "d", i));
  return r;
}

// The least level below the lowest selector: the first that is not a
// closed level with bit 0, the top when there is none.
int lowest_selector_level(const strategy_info& f) {
  // With g = (1,1,0), s all 1 and b all 0, levels 0 and 1 are passed and the answer is 2.
  const int n = f.len;
  for (int i = 0; i < n; ++i)
    if (!(bit(f.g, i) == 1 && bit(f.s, i) == 1 && bit(f.b, i) == 0)) return i;
  return n - 1;
}

// "name i (mu=m)   [bits]"
std::string check_head(const std::string& name, int i, const strategy_info& f) {
  return "\n\n" + name + " " + str(i) + " (mu=" + str(f.mu) + ") " + " " + " " + format_digits(f.b);
}

std::string format_set(const paritygame& game, const path_set& p) {
  std::string out = "{";
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (k > 0) out += ", ";
    out += strict_desc(game, p[k]);
  }
  return out + "}";
}

// The float text of the system's number printer: "%.12g", with a point
// added when only digits and a sign are left.
std::string float_text(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.12g", x);
  std::string t = buf;
  // "%.12g" writes 1.0 as "1", which becomes "1."; 0.5, 1e+20 and inf contain other characters and
  // stay as they are.
  if (t.find_first_not_of("0123456789-") == std::string::npos) t += ".";
  return t;
}

std::string format_weights(const paritygame& game, const mdp_weights& w) {
  std::string out = "[";
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (k > 0) out += ", ";
    out += strict_desc(game, w[k].first) + ":" + float_text(w[k].second);
  }
  return out + "]";
}

mdp_weights as_weights(const path_set& p) {
  mdp_weights w;
  w.reserve(p.size());
  for (node x : p) w.emplace_back(x, 1.0);
  return w;
}

// w with x bound to 1.0 (in its place among the keys).
mdp_weights plus(const paritygame& game, mdp_weights w, node x) {
  // Keys descend by relevance, so the search compares with greater; w must already be in that
  // order or the binary search could miss an existing key.
  const auto more = [&game](node a, node c) {
    return Stratimpralgs::relevance_total_ordering(game, by_position, a, c) > 0;
  };
  const auto it = std::lower_bound(w.begin(), w.end(), x,
                                   [&](const std::pair<node, double>& e, node k) { return more(e.first, k); });
  // A key that is present is set to 1.0 and not raised, so adding a node twice gives the same
  // result as once.
  if (it != w.end() && it->first == x)
    it->second = 1.0;
  else
    w.insert(it, {x, 1.0});
  return w;
}

const mdp_weights& at_map(const std::vector<mdp_weights>& a, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= a.size()) Qorexceptions::index_out_of_bounds("valuation record");
  return a[static_cast<std::size_t>(i)];
}

mdpvaluation_info mdpvaluation_info_(const paritygame& game, const descs& d, const strategy_info& f) {
  const valuation_info vi = valuation_info_(game, d, f);
  const int n = f.len;
  const int mu = f.mu;
  const auto b = [&](int k) { return bit(f.b, k); };
  mdpvaluation_info r;
  for (const path_set& p : vi.ladder) r.ladder.push_back(as_weights(p));
  if (b(0) == 1 && mu > 0) {
    int k = -1;
    for (int i = 0; i < mu && i < n; ++i)
      if (bit(f.d, i) == 0) {
        k = i;
        break;
      }
    if (k >= 0) {
      // The way from "m0" climbs through the closed levels and leaves at level k, the lowest open
      // one, towards the ladder at 1: for k = 2 the nodes d2, z1, d1, z0 and d0 are added to
      // ladder[1].
      mdp_weights l0 = plus(game, at_map(r.ladder, 1), d.get("d", k));
      for (int i = k - 1; i >= 0; --i) l0 = plus(game, plus(game, l0, d.get("z", i)), d.get("d", i));
      r.ladder[0] = std::move(l0);
    }
  }
  for (const path_set& p : vi.mu_suffix) r.mu_suffix.push_back(as_weights(p));
  // This is the default for every level; the loop replaces entries from start down to 0. With mu =
  // 0 and b(1) = 0 start is -1 and nothing is replaced.
  r.bisel.assign(r.mu_suffix.begin(), r.mu_suffix.begin() + static_cast<std::ptrdiff_t>(std::max(0, n)));
  const int start = b(1) == 1 ? 0 : mu - 1;
  for (int i = std::min(start, n - 1); i >= 0; --i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (bit(f.d, i) == 0) {
      r.bisel[k] = plus(game, at_map(r.ladder, 1), d.get("d", i));
    } else {
      // Above the top level the suffix of the top stands in.
      const mdp_weights& above = i + 1 < n ? r.bisel[k + 1] : at_map(r.mu_suffix, n);
      // At mu - 1 the "c" node is passed and below it the "z" nodes, in line with invariant (Ag),
      // by which the level mu - 1 is the one below mu with g = 0.
      r.bisel[k] = plus(game, plus(game, above, d.get(i == mu - 1 ? "c" : "z", i)), d.get("d", i));
    }
  }
  for (const path_set& p : vi.set_suffix) r.set_suffix.push_back(as_weights(p));
  return r;
}

} // namespace

valuation_info build_valuation_info(const paritygame& game, const strategy& s) {
  const descs d(game);
  return valuation_info_(game, d, strategy_info_(d, s));
}

mdpvaluation_info build_mdpvaluation_info(const paritygame& game, const strategy& s) {
  const descs d(game);
  return mdpvaluation_info_(game, d, strategy_info_(d, s));
}

void test_valuation_assumptions(const paritygame& game, const strategy& s, const game_valuation& v, int n) {
  const descs d(game);
  const path_sets ps{game, d};
  const strategy_info f = strategy_info_(d, s);
  const valuation_info vi = valuation_info_(game, d, f);
  const int mu = f.mu;
  const auto b = [&](int k) { return bit(f.b, k); };
  // The expected sets name only "Y", "d", "c" and "z" nodes, and this filter brings the actual
  // path down to what they are compared with.
  const auto actual = [&](const std::string& x, int i) {
    path_set a;
    for (node y : valuation_at(v, d.get(x, i)).path)
      if (game.at(y).priority >= 11) a.push_back(y);
    return a;
  };
  const auto check_valu = [&](const std::string& name, const std::string& x, int i, const path_set& e) {
    const path_set a = actual(x, i);
    const path_set diff = ps.sym_diff(e, a);
    if (diff.empty()) return;
    std::cout << check_head(name, i, f) + " " + format_set(game, diff) + " | " + format_set(game, a) + " | " +
           format_set(game, e) + "\n\n";
  };
  const auto check_valu_range = [&](const std::string& name, const std::string& x, int i, const path_set& s1,
                                    const path_set& s2) {
    const path_set a = actual(x, i);
    // Either of the two sets is accepted, so nothing is printed if the path equals one of them.
    if (ps.sym_diff(a, s1).empty() || ps.sym_diff(a, s2).empty()) return;
    std::cout << check_head(name, i, f) + "\n\n";
  };

  if (f.len > 0 && mu == 0 && b(0) == 0) {
    // With mu = 0 and digit 0 at the bottom, the path from "d0" is predicted from the lowest
    // selector level k upwards, and then the closed levels under k are added. For k = 2 these are
    // z1, d1, z0 and d0.
    const int k = lowest_selector_level(f);
    path_set sel;
    if (b(k) == 1)
      sel = at_set(vi.ladder, k);
    else if (bit(f.g, k) == 0 && bit(f.s, k) == 1 && (bit(f.eb, k) == 0 || b(k + 1) == 1))
      sel = ps.add(ps.add(at_set(vi.ladder, k + 2), "c", k), "d", k);
    else
      sel = ps.add(at_set(vi.ladder, 0), "d", k);
    for (int i = k - 1; i >= 0; --i) sel = ps.add(ps.add(sel, "z", i), "d", i);
    check_valu("bisel", "d", 0, sel);
  }
  for (int i = 0; i < n; ++i) {
    check_valu("ladder", "m", i, at_set(vi.ladder, i));
    check_valu("left_up", "g", i, at_set(vi.left_up, i));
    if (i < n - 1) check_valu("right_up", "s", i, at_set(vi.right_up, i));
    check_valu("bisel", "d", i, at_set(vi.bisel, i));
    check_valu("leftcyc", "E", i, at_set(vi.cycles.first, i));
    if (i < n - 1) check_valu("ritecyc", "X", i, at_set(vi.cycles.second, i));
    // Below mu the "d" sets get further predictions: with b(1) = 1 the path must equal the suffix
    // itself, and in either case the next check accepts the suffix or ladder[1] with the node
    // added.
    if (i < mu && b(1) == 1) check_valu("bisel-l3", "d", i, at_set(vi.mu_suffix, i));
    if (i < mu) check_valu_range("bisel-l4", "d", i, at_set(vi.mu_suffix, i), ps.add(at_set(vi.ladder, 1), "d", i));
  }
}

void test_mdpvaluation_assumptions(const paritygame& game, const strategy& s, const game_valuation&,
                                   const mdp_valuation& mv, int n) {
  const descs d(game);
  const strategy_info f = strategy_info_(d, s);
  const mdpvaluation_info m = mdpvaluation_info_(game, d, f);
  const int mu = f.mu;
  const auto b = [&](int k) { return bit(f.b, k); };
  const auto check_valu = [&](const std::string& name, const std::string& x, int i, const mdp_weights& e) {
    const node v = d.get(x, i);
    if (v < 0 || static_cast<std::size_t>(v) >= mv.size()) Qorexceptions::index_out_of_bounds("MDP-like valuation");
    mdp_weights a;
    for (const auto& kv : mv[static_cast<std::size_t>(v)].weights)
      if (game.at(kv.first).priority >= 11) a.push_back(kv);
    bool equal = a.size() == e.size();
    // Keys must agree in order and weights exactly, with no tolerance, so a weight of 0.999 counts
    // as different from 1.
    for (std::size_t k = 0; equal && k < a.size(); ++k)
      equal = a[k].first == e[k].first && !(a[k].second < e[k].second) && !(e[k].second < a[k].second);
    if (equal) return;
    std::cout << check_head(name, i, f) + " " + " | " + format_weights(game, a) + " | " + format_weights(game, e) + "\n\n";
  };

  if (f.len > 0 && mu == 0 && b(0) == 0) {
    const int k = lowest_selector_level(f);
    mdp_weights sel;
    // Here the "c" case needs the digit eb to be 0; a set digit above does not open it, as it does
    // in the path-set check.
    if (b(k) == 1)
      sel = at_map(m.ladder, k);
    else if (bit(f.g, k) == 0 && bit(f.s, k) == 1 && bit(f.eb, k) == 0)
      sel = plus(game, plus(game, at_map(m.ladder, k + 2), d.get("c", k)), d.get("d", k));
    else
      sel = plus(game, at_map(m.ladder, 0), d.get("d", k));
    for (int i = k - 1; i >= 0; --i) sel = plus(game, plus(game, sel, d.get("z", i)), d.get("d", i));
    check_valu("bisel", "d", 0, sel);
  }
  for (int i = 0; i < n; ++i) {
    check_valu("ladder", "m", i, at_map(m.ladder, i));
    if (i < mu) check_valu("bisel", "d", i, at_map(m.bisel, i));
  }
}

// ---------------------------------------------------------------------------
// Improving-switch checks

void test_improving_switches(const paritygame& game, const strategy& s, const game_valuation& v, int n) {
  const descs d(game);
  const strategy_info f = strategy_info_(d, s);
  const int mu = f.mu;
  const auto b = [&](int k) { return bit(f.b, k); };
  const auto s0 = [&](int k) { return bit(f.sij.first, k); };
  // Ties between successors of equal valuation are left to the choice of
  // the best decision itself.
  const auto cmp = [&](node x, node y) { return node_valuation_ordering(game, by_position, valuation_at(v, x), valuation_at(v, y)); };
  const auto imp = [&](node x) {
    const Paritygame::node_slot& slot = game.at(x);
    if (slot.owner != 0 || slot.priority < 0 || slot.successors.empty()) return false;
    return choice(s, x) != Stratimpralgs::best_decision_by_ordering(game, cmp, x);
  };
  std::vector<char> X(static_cast<std::size_t>(std::max(0, n))), Y(X.size());
  for (int i = 0; i < n; ++i) {
    // The first case is a level about to be set: its digit is 0, its cycle is closed and its side
    // matches the digit above. For b = (0,0,0) mu is 0, so "m0" should improve once d(0) = 1 and
    // g(0) = 0.
    X[static_cast<std::size_t>(i)] =
        (i == mu && b(i) == 0 && bit(f.d, i) == 1 && bit(f.g, i) == (i == n - 1 ? 0 : b(i + 1))) ||
        (i == mu - 1 && b(i) == 1 && b(i + 1) == 1) || (i < mu - 1 && b(i) == 1 && b(i + 1) == 0);
    // For levels above mu - 2 a "g" node improves when its digit equals the digit above, because
    // the canonical shape wants them to differ. The change from 1 to 0 is expected only while b(0)
    // = 0, and the highest level is left out.
    Y[static_cast<std::size_t>(i)] = (i == mu - 2 && b(i + 2) == 1 && s0(i) == 0) ||
                                     (i < mu - 2 && b(i + 2) == 0 && s0(i) == 0) ||
                                     (i > mu - 2 && i < n - 1 && s0(i) == 0 && b(i + 1) == 0) ||
                                     (i > mu - 2 && i < n - 1 && s0(i) == 1 && b(i + 1) == 1 && b(0) == 0);
  }
  const auto check_impr = [&](const std::string& name, const std::string& x, int i, bool p) {
    // Plus signs mean an improvement that was predicted but not found, minus signs one that was
    // found but not predicted.
    if (imp(d.get(x, i)) == p) return;
    std::cout << "\n\n" + name + " " + str(i) + " (mu=" + str(mu) + ") " + " " + lv(x, i) + " (false " +
           (p ? "+ + + + + +" : "- - - - - -") + ") -- " + "\n\n";
  };
  for (int i = 0; i < n; ++i) {
    check_impr("b", "m", i, X[static_cast<std::size_t>(i)] != 0);
    check_impr("s0", "g", i, Y[static_cast<std::size_t>(i)] != 0);
  }
}

// ---------------------------------------------------------------------------
// Lower-bound analysis hook

void switch_zadeh_exp_tie_break_callback(int n, const paritygame& game, const strategy& s, const game_valuation& v) {
  analysis_state& st = as();
  // One digit more than there are levels leaves room for the carry when all n digits are 1.
  if (st.counter.empty()) st.counter = Qorbasedata::BitVector::zero(static_cast<std::int64_t>(n) + 1);
  std::optional<ivec> bits;
  // Whether the strategy shows the counter value v: its digits but the top
  // one are the strategy's b.
  const auto shows = [&](const bit_vector& c) {
    if (!bits) bits = build_strategy_info(game, s).b;
    return c.size() == bits->size() + 1 && std::equal(bits->begin(), bits->end(), c.begin());
  };
  if (!shows(st.counter)) {
    // The counter moves by one step at a time and only when the strategy shows the next value in
    // canonical shape. During the switches between two such strategies it keeps the old value, and
    // the checks below run all the same.
    bit_vector next = Qorbasedata::BitVector::inc(st.counter);
    if (shows(next) && initial_strategy_check(game, s, n)) {
      st.counter = std::move(next);
      ++st.phase;
      Stratimpralgs::msg_tagged_nl("ANALYZE", 3, [&] {
        // A shift by 64 or more is undefined, so 0 stands in for counts that do not fit.
        const std::uint64_t phases = n >= 0 && n < 64 ? std::uint64_t{1} << n : 0;
        return "\n-----" + std::string("------") + format_digits(st.counter) + "--------" + str(st.phase) + " of " +
               std::to_string(phases) + "\n";
      });
    }
  }
  // The expected sets rest on the invariants, so these come first, and a failure here ends the
  // step before the other checks print. The occurrence checks are not part of the hook, which gets
  // no occurrence record.
  test_assumptions(game, s, v);
  test_valuation_assumptions(game, s, v, n);
  test_improving_switches(game, s, v, n);
}

// ---------------------------------------------------------------------------
// Occurrence checks of fair runs

int sgn(int x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

bool check_fair_exp_occ(const paritygame& game, const strategy&, const bit_vector& v, const occurrence_record& occ) {
  const descs d(game);
  const int n = static_cast<int>(v.size()) - 1;
  if (n <= 0) return true;
  const std::int64_t V = Qorbasedata::BitVector::to_int(v);
  const auto flips = [&](int i) { return bit_flips(v, i, scheme()); };
  const auto count = [&](const std::string& x, int i, const std::string& y, int j) {
    const node a = d.get(x, i), b = d.get(y, j);
    const int pos = Switch_history::successor_position(game, a, b);
    // An edge that does not exist is a failure here, while occrec_ counts it as 0.
    if (pos < 0) throw NotFound();
    return static_cast<std::int64_t>(at(counts(occ, a), pos));
  };
  const auto assrt = [&](const std::string& x, int i, const std::string& y, int j, std::int64_t e,
                         const std::string& op, bool (*test)(std::int64_t, std::int64_t)) {
    const std::int64_t c = count(x, i, y, j);
    if (test(c, e)) return true;
    std::cout << "\n\n" + x + str(i) + " " + y + str(j) + " : " + str(c) + op + str(e) + "\n\n";
    return false;
  };
  bool ok = true;
  const auto eq = [&](const std::string& x, int i, const std::string& y, int j, std::int64_t e) {
    if (!assrt(x, i, y, j, e, "=", [](std::int64_t c, std::int64_t e_) { return c == e_; })) ok = false;
  };
  const auto in = [&](const std::string& x, int i, const std::string& y, int j, std::int64_t lo, std::int64_t hi) {
    if (!assrt(x, i, y, j, lo, ">=", [](std::int64_t c, std::int64_t e_) { return c >= e_; }) ||
        !assrt(x, i, y, j, hi, "<=", [](std::int64_t c, std::int64_t e_) { return c <= e_; }))
      ok = false;
  };
  const auto vb = [&](int k) { return at(v, k); };
  // B is the number of odd values up to v, 3 for v = 5: each of them sets the lowest digit once.
  const std::int64_t B = flips(0);
  for (int i = 0; i < n; ++i) {
    const bool below_top = i < n - 1;
    const std::int64_t A = flips(i);
    const std::int64_t C = below_top ? flips(i + 1) : 0;
    // M0 and M1 are the last values at which digit i was set with a 0 or a 1 above it; M2 and U2
    // are those at which the digit above was last set or cleared.
    const std::int64_t M0 = max_flip_number(v, i, {{i + 1, 0}});
    const std::int64_t M1 = max_flip_number(v, i, {{i + 1, 1}});
    const std::int64_t M2 = below_top ? max_flip_number(v, i + 1, {}) : 0;
    const std::int64_t U2 = below_top ? max_unflip_number(v, i + 1, {}) : 0;
    const std::int64_t h0 = M0 / 2, c0 = M0 % 2, h1 = M1 / 2, c1 = M1 % 2;
    eq("m", i, "d", i, A);
    if (vb(i) == 1 && vb(i + 1) == 0) {
      // The two edges share the switches to "E", and the first takes the odd one. For v = 5 and i
      // = 0, M0 is 5, so h0 = 2 and c0 = 1: "a0" must count 3 and "b0" 2 or 3.
      eq("a", i, "E", i, h0 + c0);
      in("a", i, "o", i, h0 - 1, h0);
      in("b", i, "E", i, h0, h0 + 1);
      in("b", i, "p", i, h0 - 1, h0);
      eq("o", i, "d", 0, B);
      eq("p", i, "d", 0, B);
      in("o", i, "m", 1, B - 1, B);
      in("p", i, "m", 1, B - 1, B);
    } else {
      // While the cycle is open, one more switch is expected for each value since the digit above
      // was last set, but no more than B in all. For v = 6 and i = 0, h0 = 2, V - M2 = 0 and B =
      // 3, so T = 2.
      const std::int64_t T = std::min(h0 + V - M2, B);
      in("a", i, "E", i, T - 1, T + 1);
      in("b", i, "E", i, T - 1, T + 1);
      in("a", i, "o", i, T - 1, T + 1);
      in("b", i, "p", i, T - 1, T + 1);
      in("o", i, "d", 0, B - 1, B);
      in("p", i, "d", 0, B - 1, B);
      in("o", i, "m", 1, B - 1, B);
      in("p", i, "m", 1, B - 1, B);
    }
    if (below_top) {
      // A digit that is set now has been cleared one time less than it was set: 3 - 1 = 2 for v =
      // 5 and i = 0.
      eq("m", i, "m", i + 1, A - vb(i));
      eq("g", i, "c", i, C - vb(i + 1));
      in("s", i, "u", i, C - 1, C);
      in("g", i, "m", 0, C - 1, C);
      in("s", i, "m", 0, C - vb(i + 1) - 1, C - vb(i + 1));
      if (vb(i) == 1 && vb(i + 1) == 1) {
        in("v", i, "X", i, h1 + c1, h1 + c1 + 1);
        in("w", i, "X", i, h1, h1 + 1);
        in("v", i, "r", i, h1 - 1, h1);
        in("w", i, "q", i, h1 - 1, h1);
        eq("q", i, "d", 0, B);
        eq("r", i, "d", 0, B);
        in("q", i, "m", 1, B - 1, B);
        in("r", i, "m", 1, B - 1, B);
      } else {
        const std::int64_t T = std::min(h1 + V - U2, B);
        in("v", i, "X", i, T - 1, T + 1);
        in("w", i, "X", i, T - 1, T + 1);
        in("v", i, "r", i, T - 1, T + 1);
        in("w", i, "q", i, T - 1, T + 1);
        in("q", i, "d", 0, B - 1, B);
        in("r", i, "d", 0, B - 1, B);
        in("q", i, "m", 1, B - 1, B);
        in("r", i, "m", 1, B - 1, B);
      }
      // The upper bound is a recorded count and not a formula, so this check ties two nodes of the
      // level to each other.
      in("d", i, "E", i, A / 2 - 1, count("a", i, "E", i));
      in("d", i, "X", i, A / 2 - 1, count("v", i, "X", i));
    }
  }
  return ok;
}

namespace {

// The expected switches per node between two canonical phases (delta) or
// since the start of the run (total).
struct occrec_expectations {
  // A reference, so the vector must outlive this object, as old_b and info do in test_occrec.
  const ivec& b;  // the snapshot's digits (delta) or the new ones (total)
  int mu;
  int n;
  int len() const { return static_cast<int>(b.size()); }
  int B(int x) const { return at(b, x); }
  bool has_one() const { return std::find(b.begin(), b.end(), 1) != b.end(); }
  int greatest1() const {
    for (int x = len() - 1; x >= 0; --x)
      if (b[static_cast<std::size_t>(x)] == 1) return x;
    // Without a 1 the answer is len(), so for a value of 0 "greatest1() < i" is false and
    // "greatest1() > i" is true at every level; has_one() tells that case apart.
    return len();
  }
  int least0() const {
    for (int x = 0; x < len(); ++x)
      if (b[static_cast<std::size_t>(x)] == 0) return x;
    return len();
  }
  // Every digit with from <= x < to equals want.
  bool all(int from, int to, int want) const {
    for (int x = from; x < to; ++x)
      if (B(x) != want) return false;
    return true;
  }
  // Some digit with from <= x < to is 0.
  bool some_zero(int from, int to) const {
    for (int x = from; x < to; ++x)
      if (B(x) == 0) return true;
    return false;
  }
  int nzb(int i) const {
    int c = 0;
    for (int x = 0; x < i; ++x)
      if (B(x) == 0) ++c;
    return c;
  }
  std::int64_t value() const { return Qorbasedata::BitVector::to_int(b); }
  std::int64_t flips(int i) const { return bit_flips(b, i, scheme()); }
  std::int64_t unflips(int i) const { return bit_unflips(b, i, scheme()); }

  // Delta at the cycle nodes of level i, side j, edge k.
  int E(int i, int j, int k) const {
    const bool top = i == n - 1;
    // The cases are tried from top to bottom and the first that fits decides, so moving one
    // changes results. k = 0 is the "a" or "w" node and k = 1 the "b" or "v" node. At the top
    // level next_is agrees to either side.
    const auto next_is = [&](int want) { return top || B(i + 1) == want; };
    if (i > mu) {
      if (B(i) == 1 && next_is(j)) return 0;
      if (B(i) == 1) return 1;
      // With b = (0,0,0) and mu = 0, "b1" is expected to switch twice by this line and "a1" once,
      // by the case below that asks for all(1, len(), 0).
      if (k == 1 && !has_one()) return 2;
      if (i < n - 1 && B(i + 1) == 1 - j && B(0) == 0 && all(1, i, 1)) return 1;
      if (B(0) >= k && i <= n - 1 - j && all(1, len(), 0) && i > B(0)) return 1;
      if (i > 0 && next_is(j) && some_zero(0, i)) return 1;
      if (j == 1 && all(i + 1, len(), 0)) return 1;
      if (k == 0) return 2;
      if (i < n - 1 && B(i + 1) == 1 - j && i > 2 && some_zero(2, i)) return 2;
      if (B(0) == 0 && B(1) == 0 && next_is(1 - j)) return 1;
      return 2;
    }
    if (i == mu) {
      if (j == 1 && greatest1() < i) return 1;
      if (k == 1 && !has_one()) return j + 1;
      if (i < n - 1 && B(i + 1) == 1 - j && i > 0) return 2;
      if (next_is(j) && i > 0) return k;
      if (i == 0 && B(1) == 1 - j) return 1;
      return 1 - k;
    }
    // j is tested first, which keeps B(i + 1) from being read at the top level, where test_occrec
    // asks only for side 0.
    if (j == 1 && k == 1 && B(i + 1) == 1 && i == 1) return 1;
    if (j == 1 && B(i + 1) == 1 && i > 0) return 2;
    if (i == 0 && B(0) == 1 && k == 1 && B(1) == j) return 2;
    if (B(0) == 1 && B(1) == 1 && i == 1 && mu == 2 && k == 1) return 1;
    if (j == 1 && B(0) == 1 && B(1) == 1 && B(i) == 1) return 1;
    // Reached only after the exceptions above: for b = (1,1,0) and mu = 2, level 1 on side 0 gets
    // 2 here for k = 0, while k = 1 was already answered with 1.
    if (i == mu - 1 && i > 0) return 2;
    return 1;
  }

  // Delta at "d" i.
  int Ed(int i) const {
    // The answers of 2 come first, then those of 1, and 0 is left for levels where no case fits: b
    // = (0,0,0) with mu = 0 and n = 3 gives 0 at every level.
    const int g1 = greatest1();
    if (i == 2 && mu > 3) return 2;
    if (i == 2 && mu == 1 && B(2) == 0 && B(3) == 0 && g1 > 2) return 2;
    if (i < n - 1 && B(0) == 1 && B(i + 1) == 0 && i == mu && g1 >= i) return 2;
    if (B(0) == 0 && g1 < i && i < n - 1) return 2;
    if (i < n - 1 && i > 0 && B(i + 1) == 0 && B(i) == 0 && all(2 * B(0) + 1, i, 1) && has_one() && g1 > i &&
        (B(0) == 0 || B(1) + B(2) == 1))
      return 2;
    if (i < 2 && i + 1 < mu) return 1;
    if (i == mu && (B(1) == 1 || i > 0) && g1 >= i) return 1;
    if (i < n - 1 && B(0) == 0 && B(1) == 0 && B(i + 1) == 0 && g1 > i && has_one() && i > 1 && all(2, i, 1) &&
        B(i) == 0)
      return 1;
    return 0;
  }

  // Total at the cycle nodes of level i, side j, edge k.
  std::int64_t T(int i, int j, int k) const {
    const bool top = i == n - 1;
    const auto next_is = [&](int want) { return top || B(i + 1) == want; };
    const std::int64_t V = value();
    // r is the last value at which this level was set with j above it, F the last at which the
    // digit above moved away from j. Both are lambdas, so the enumeration runs only in the cases
    // that use them.
    const auto r = [&] { return max_flip_number(b, i, {{i + 1, j}}); };
    const auto F = [&] { return j == 0 ? max_flip_number(b, i + 1, {}) : max_unflip_number(b, i + 1, {}); };
    // For b = (1,0,1), V = 5 and level 0 on side 0, r is 5 and sgn(0) drops the correction, so 5
    // switches are expected for both edges. At level 2 r is 4 and the edges get 3 and 5.
    if (B(i) == 1 && next_is(j)) return r() + sgn(i) * (2 * k - 1);
    if (B(i) == 0 && next_is(j)) return 2 * flips(0) + k - B(0) * sgn(i);
    if (B(i) == 1) return 2 * flips(0) - B(0) + k;
    if (i == 0) return r() + 2 * V + k - 2 * F() + 1;
    const int l0 = least0(), g1 = greatest1();
    const std::int64_t u = l0 == i ? 0 : 1 - j;
    const std::int64_t t = g1 < i ? 0 : V + (l0 != i ? 1 : 0);
    // extra corrects the formula for levels from 2 up. At level 1 it stays 0, and at level 2 it is
    // 1 only for k = 1 with both digits below it 0.
    std::int64_t extra = 0;
    if (i == 2) {
      extra = k * (1 - B(0)) * (1 - B(1));
    } else if (i >= 3) {
      const int nz = nzb(i);
      const int l = l0 < i && (B(0) + B(1) != 1 || some_zero(2, i)) ? 1 : 0;
      const int g = B(i + 1) == 0 && g1 > i &&
                            (B(i - 1) == 0 || nz > 1 || (i > 3 && (B(0) + B(1) != 1 || B(i + 2) == 1)))
                        ? 1
                        : 0;
      const int h = i > 3 && i < n - 2 && B(i + 1) == 0 && (nz > 0 ? B(i + 2) == 1 : g1 > i) && B(i - 1) == 1 &&
                            nz < 2 && nz == nzb(2)
                        ? -1
                        : 0;
      extra = (1 - j) * k * l + j * k * g + j * k * h;
    }
    return r() + (2 - j) * V + k + u - 2 * F() + j * t + extra;
  }

  // Total at "d" i.
  std::int64_t Td(int i) const {
    const std::int64_t V = value();
    const auto S = [&](int k) { return k < 63 ? V >> k : 0; };
    // The top "d" node is expected not to switch. Below it, a level above the highest set digit
    // depends on V alone: V = 3 at level 2 of four gives 3 + 1 - 2 = 2.
    if (i == n - 1) return 0;
    if (greatest1() < i) return V + (V % 2) - 2;
    // For V = 5, level 0 of three gets 2 * 1 + 1 * 0 = 2: its side follows the digit above, which
    // rose at 2 and fell at 4.
    if (i == 0) return 2 * S(2) + B(0) * B(1);
    if (i == 1) return 6 * S(3) + B(1) * B(2) + (1 - B(1)) * (1 - B(2)) * (2 * B(0) - 4);
    // c applies only if digits i and i + 1 are both 0. For V = 8 and i = 2 of four levels the last
    // line gives 0 + 0 + 4 + 0 - 2 = 2.
    const std::int64_t c = all(2, i, 1) && B(i + 1) == 0 ? 3 * B(1) + B(0) + B(0) * B(1) - 7 : -9;
    const std::int64_t p = i < 63 ? std::int64_t{1} << i : 0;
    return 10 * S(i + 2) + B(i) * B(i + 1) + p + (1 - B(i)) * (1 - B(i + 1)) * c - 2;
  }
};

void test_occrec(bool delta, snapshot& snap, const paritygame& game, const strategy& s, const occurrence_record& occ,
                 int n) {
  const strategy_info info = build_strategy_info(game, s);
  // The first call has nothing to compare with and only stores the snapshot, so checks begin with
  // the second call.
  if (snap.record.empty()) {
    snap.record = occ;
    snap.info = info;
    return;
  }
  // No new snapshot is stored on these exits, so the switches of all steps in between add up until
  // the next strategy in canonical shape with other digits.
  if ((snap.info && snap.info->b == info.b) || !initial_strategy_check(game, s, n)) return;
  const ivec old_b = snap.info ? snap.info->b : ivec();
  const int old_mu = snap.info ? snap.info->mu : 0;
  const descs d(game);
  std::cout << (delta ? "Check\n" : "CheckGlobal\n");
  // Delta formulas start from the digits before the change, totals from those after it. Both
  // vectors are named objects, so the reference in ex stays valid.
  const occrec_expectations ex{delta ? old_b : info.b, delta ? old_mu : info.mu, n};
  const auto check = [&](const std::string& label, const std::string& x, int i, std::int64_t e) {
    const node v = d.get(x, i);
    std::int64_t observed = sum(counts(occ, v));
    if (delta) observed -= sum(counts(snap.record, v));
    if (observed == e) return;
    const std::string shown = delta ? str(observed) + " vs " + str(e) : str(observed - e);
    std::cout << "\n\n" + label + " " + lv(x, i) + " : " + shown + " " + format_digits(old_b) + " --> " +
                     format_digits(info.b) + "\n\n";
  };
  const int mu = ex.mu;
  const std::int64_t V = ex.value();
  for (int i = 0; i < n; ++i) {
    const bool below_top = i < n - 1;
    // Counting up from b, the digits up to and including the lowest 0 change: (1,1,0) turns 0, 1
    // and 2. The total subtracts 1 because unflips includes the value 0: for V = 5 and i = 0 it is
    // 3 + 3 - 1 = 5.
    check("b", "m", i, delta ? (i <= mu ? 1 : 0) : ex.flips(i) + ex.unflips(i) - 1);
    if (below_top) {
      // Selectors follow the digit one level higher, hence i < mu and flips(i + 1).
      const std::int64_t e = delta ? (i < mu ? 1 : 0) : ex.flips(i + 1) + ex.unflips(i + 1) - 1;
      check("s0", "g", i, e);
      check("s1", "s", i, e);
    }
    check("d00", "a", i, delta ? ex.E(i, 0, 0) : ex.T(i, 0, 0));
    check("d01", "b", i, delta ? ex.E(i, 0, 1) : ex.T(i, 0, 1));
    if (below_top) {
      check("d10", "w", i, delta ? ex.E(i, 1, 0) : ex.T(i, 1, 0));
      check("d11", "v", i, delta ? ex.E(i, 1, 1) : ex.T(i, 1, 1));
    }
    check("g", "d", i, delta ? ex.Ed(i) : ex.Td(i));
    // The escape nodes follow the lowest digit, which changes at each step of the counter: one
    // switch per step, V in total.
    const std::int64_t escape = delta ? 1 : V;
    check("e*", "o", i, escape);
    check("e*", "p", i, escape);
    if (below_top) {
      check("e*", "q", i, escape);
      check("e*", "r", i, escape);
    }
  }
  // Stored last, since check reads the old snapshot. In total mode the stored record serves only
  // as the sign that a call has been made.
  snap.record = occ;
  snap.info = info;
}

} // namespace

void test_occrec_delta_assumptions(const paritygame& game, const strategy& s, const game_valuation&,
                                   const occurrence_record& occ, int n) {
  // Each mode has a snapshot of its own, so the two checks can be called in turn without
  // disturbing each other.
  test_occrec(true, as().delta, game, s, occ, n);
}

void test_occrec_assumptions(const paritygame& game, const strategy& s, const game_valuation&,
                             const occurrence_record& occ, int n) {
  test_occrec(false, as().total, game, s, occ, n);
}

} // namespace Switch_zadeh

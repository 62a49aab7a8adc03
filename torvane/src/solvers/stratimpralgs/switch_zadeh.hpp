// The fair switching rules: every step switches one improving player 0 edge
// among those switched in least often so far. "switchfair" breaks ties by
// the best successor valuation; "switchfairse" breaks them by a fixed table
// over the node descriptions of a known family of lower-bound games and,
// on each step, runs a diagnostic analysis of the run on that family.
//
// The analysis addresses nodes by descriptions made of a letter and a
// decimal level ("m0", "d3", "E2"; one node is "Y"). It never changes a run:
// observed mismatches are written to standard output framed by "\n\n", and
// a violated invariant is a failure with a composed text. On games whose
// descriptions do not follow the family's scheme the lookups fail with
// NotFound.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_cells.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_history.hpp"

namespace Switch_zadeh {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::solver_result;
using Paritygame::strategy;
using Stratimpralgs::game_valuation;
using Stratimpralgs::node_total_ordering;
using Stratimpralgs::path_set;
using Stratimpralgs::rule_state;
using Switch_history::candidate;
using Switch_history::occurrence_record;
using Switch_history::tie_break;

using ivec = std::vector<int>;
using side_pair = std::pair<ivec, ivec>;  // indexed by side: 0 the "E" side, 1 the "X" side

// ---------------------------------------------------------------------------
// The fair rules

// One step: the strictly improving edges with the fewest switches so far,
// in order of discovery, go to the tie-break; the chosen edge is switched
// and its count raised. Level 4 shows the record and the candidates.
std::pair<strategy, rule_state> improvement_policy_optimize_fair(const tie_break& tb, const paritygame& game,
                                                                 const node_total_ordering& ord, rule_state state,
                                                                 const strategy& s, const game_valuation& v);
// The best successor valuation, the first of equals.
candidate improvement_policy_optimize_fair_default_tie_break(const paritygame& game, const node_total_ordering& ord,
                                                             const occurrence_record& occ, const strategy& s,
                                                             const game_valuation& v,
                                                             const std::vector<candidate>& list);

solver_result strategy_improvement_optimize_fair_policy(const paritygame& game);
// The lower-bound tie-break from the best-reward strategy.
solver_result strategy_improvement_optimize_fair_sub_exp_policy(const paritygame& game);
// The lower-bound tie-break from the family's own initial strategy.
solver_result strategy_improvement_optimize_fair_exp_policy(const paritygame& game);
// The latter when some node is described "p0", else the former.
solver_result strategy_improvement_optimize_fair_worstcase_policy(const paritygame& game);

solver_result switchfair_solve(paritygame& game);
solver_result switchfairse_solve(paritygame& game);

// Enters "switchfair" and "switchfairse" in the rule registry.
void register_();

// Resets the analysis state kept across runs (the hook's counter and phase,
// the phase checks' snapshots) to its start-up values. Nothing in the
// program needs it: the state starts that way.
void init();

// ---------------------------------------------------------------------------
// Lower-bound tie-break and initial strategy

// The candidate with the smallest key of the family's table; among equal
// keys the first. Prints the level table at level 2 ("ANALYZE") and runs the
// analysis hook on the strategy before the switch. Fails on games outside
// the family (NotFound, index errors, "imp:" and the letter for a switching
// node whose letter has no key).
candidate improvement_policy_optimize_fair_sub_exp_tie_break(const paritygame& game, const node_total_ordering& ord,
                                                             const occurrence_record& occ, const strategy& s,
                                                             const game_valuation& v,
                                                             const std::vector<candidate>& list);

// The best-reward strategy with the family's fixed choices at player 0 nodes
// of two or more successors. A fixed choice that names no successor of its
// node is a failure.
strategy initial_strategy_for_exp_game(const paritygame& game);

// ---------------------------------------------------------------------------
// Lower-bound analysis hook

// Follows the run through the phases of the family's base-2 counter and
// runs the invariant, valuation and improving-switch checks.
void switch_zadeh_exp_tie_break_callback(int n, const paritygame& game, const strategy& s, const game_valuation& v);

// The hook's counter (empty before the first call) and phase number.
const Qorbasedata::bit_vector& analysis_counter();
int analysis_phase();

// ---------------------------------------------------------------------------
// Analysis records
//
// The record types keep their names; their builders carry a "build_" prefix
// because C++ cannot give a type and a function one name without making
// every use of the type spell it "struct".

struct strategy_info {
  int len = 0;
  ivec b;
  side_pair sij;
  ivec s;
  ivec g;
  ivec d;
  side_pair dij;
  std::pair<side_pair, side_pair> cycle_edges;  // ((A, B), (V, W))
  ivec eg;
  ivec eb;
  ivec eg0;
  ivec eg1;
  ivec eb0;
  ivec eb1;
  int mu = 0;
  int mug = 0;
  int mus = 0;
  int nub = -1;
  int last_b = 0;
  std::pair<side_pair, side_pair> escape_edges;  // ((O, P), (R, Q))
  side_pair ebij;
  side_pair egij;
};

struct improvement_info {
  ivec m, d, g, s, a, b, w, v, o, p, q, r;
};

struct occ_info {
  ivec m_d_other, m_d, d_E, d_E_other, g_m0, g_m0_other, s_m0, s_m0_other, a_E_other, a_E, b_E_other, b_E,
      v_X_other, v_X, w_X_other, w_X, o_m1_other, o_m1, p_m1_other, p_m1, q_m1_other, q_m1, r_m1_other, r_m1;
};

// The count of consecutive levels "m0", "m1", ...
int length(const paritygame& game);
// Whether the node described x chooses the node described y (false when
// either is missing).
bool is(const paritygame& game, const strategy& s, const std::string& x, const std::string& y);
// Whether the node described y lies in the path set of the node described x
// (false when either is missing).
bool leads_to(const paritygame& game, const game_valuation& v, const std::string& x, const std::string& y);
// Whether the node described x has a best decision other than its choice.
bool improvable(const paritygame& game, const strategy& s, const game_valuation& v, const std::string& x);
// The count of the edge a -> b (0 when b is no successor of a).
int occrec(const paritygame& game, const occurrence_record& occ, const std::string& a, const std::string& b);
// The count of a's last edge to a successor other than b (0 when none).
int occrecnot(const paritygame& game, const occurrence_record& occ, const std::string& a, const std::string& b);

strategy_info build_strategy_info(const paritygame& game, const strategy& s);
improvement_info build_improvement_info(const paritygame& game, const strategy& s, const game_valuation& v);
occ_info build_occ_info(const paritygame& game, const occurrence_record& occ, int n);
// The level table of the three records, levels n-1 down to 0.
std::string show_info(const paritygame& game, const occurrence_record& occ, const strategy& s,
                      const game_valuation& v, int n);
// Decimal with a leading "0" below 10.
std::string string_of_int2(int x);
// Whether the strategy has the family's canonical shape at levels 0 .. n-1.
bool initial_strategy_check(const paritygame& game, const strategy& s, int n);

// Bit patterns: (index, value) pairs a bit vector must show; bits beyond a
// vector's length read 0. Sets of bit vectors hold minimal-length vectors
// (the value 0 is the empty vector), ordered by length, then digits.
using bit_vector = Qorbasedata::bit_vector;
using scheme = std::set<std::pair<int, int>>;
struct bit_vector_less {
  bool operator()(const bit_vector& a, const bit_vector& b) const {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }
};
using bit_vector_set = std::set<bit_vector, bit_vector_less>;

bool models_scheme(const scheme& sch, const bit_vector& v);
// The vectors of 0 .. value(v). Exponential in the length of v: values above
// 2^26 are refused (as by every operation below).
bit_vector_set leq_bits(const bit_vector& v);
bit_vector_set match_set(const bit_vector& v, const scheme& sch);
// Values up to v at which bit i has just been switched on (bits below i are
// 0, bit i is 1) and that satisfy the pattern.
bit_vector_set flip_set(const bit_vector& v, int i, const scheme& sch);
// Values up to v at which bits 0 .. i have just been cleared.
bit_vector_set unflip_set(const bit_vector& v, int i, const scheme& sch);
std::int64_t bit_flips(const bit_vector& v, int i, const scheme& sch);
std::int64_t bit_unflips(const bit_vector& v, int i, const scheme& sch);
// The greatest value of flip_set / unflip_set, 0 when it is empty.
std::int64_t max_flip_number(const bit_vector& v, int i, const scheme& sch);
std::int64_t max_unflip_number(const bit_vector& v, int i, const scheme& sch);

// ---------------------------------------------------------------------------
// Invariant checks

// Unit when x = y; otherwise the failure "name : a <==> b".
void assert_iff(const std::string& name, const std::string& a, const std::string& b, bool x, bool y);
// Unit unless x holds and y does not; then the failure "name : a ==> b".
void assert_ifthen(const std::string& name, const std::string& a, const std::string& b, bool x, bool y);
// ((F0, F1), (G0, G1)) of player 1's best answer to s: whether "E" i / "X" i
// answers with "g" i / "s" i, and (0 or 1) whether following s twice from
// that answer reaches "d0" (0) or not (1). The side-1 arrays have n-1
// entries (none for n <= 0).
std::pair<side_pair, side_pair> counter_strategy_lookup(const paritygame& game, const strategy& s, int n);
// The invariants of the family's runs; the first violated one is a
// failure. Then prints the path observations.
void test_assumptions(const paritygame& game, const strategy& s, const game_valuation& v);

// ---------------------------------------------------------------------------
// Valuation checks

// Expected path sets, ordered as the path sets of an evaluation by position.
struct valuation_info {
  std::vector<path_set> ladder;    // n+2: the "m" nodes (n and n+1 are {Y})
  std::vector<path_set> left_up;   // n: the "g" nodes
  std::vector<path_set> right_up;  // n-1: the "s" nodes
  std::vector<path_set> bisel;     // n: the "d" nodes
  std::pair<std::vector<path_set>, std::vector<path_set>> cycles;  // n each: "E" and "X"
  std::vector<path_set> set_suffix;  // n+1
  std::vector<path_set> mu_suffix;   // n+1
};

using Stratimpralgs::mdp_valuation;
using Stratimpralgs::mdp_weights;

struct mdpvaluation_info {
  std::vector<mdp_weights> ladder;      // n+2
  std::vector<mdp_weights> set_suffix;  // n+1
  std::vector<mdp_weights> mu_suffix;   // n+1
  std::vector<mdp_weights> bisel;       // n
};

valuation_info build_valuation_info(const paritygame& game, const strategy& s);
// Prints every level whose path sets (nodes of priority 11 and more) differ
// from the expected ones.
void test_valuation_assumptions(const paritygame& game, const strategy& s, const game_valuation& v, int n);
mdpvaluation_info build_mdpvaluation_info(const paritygame& game, const strategy& s);
// The same kind of comparison against the weights of an MDP-like valuation.
void test_mdpvaluation_assumptions(const paritygame& game, const strategy& s, const game_valuation& v,
                                   const mdp_valuation& mv, int n);

// ---------------------------------------------------------------------------
// Improving-switch checks

// Prints every "m" and "g" node whose improvability differs from the one
// the strategy's shape predicts.
void test_improving_switches(const paritygame& game, const strategy& s, const game_valuation& v, int n);

// ---------------------------------------------------------------------------
// Occurrence checks of fair runs

// Compares the record with the switch counts expected once the counter has
// reached v; prints every violated check and answers whether all held.
bool check_fair_exp_occ(const paritygame& game, const strategy& unused, const bit_vector& v,
                        const occurrence_record& occ);

int sgn(int x);
// At every change of the strategy's bits in canonical shape: the switches
// per node since the last such change against the expected numbers
// (prints "Check\n" and the mismatches).
void test_occrec_delta_assumptions(const paritygame& game, const strategy& s, const game_valuation& unused,
                                   const occurrence_record& occ, int n);
// The same against the expected totals ("CheckGlobal\n").
void test_occrec_assumptions(const paritygame& game, const strategy& s, const game_valuation& unused,
                             const occurrence_record& occ, int n);

} // namespace Switch_zadeh

// The helper encodings and the formula encoding, checked by enumerating every
// model that the solver returns (projected on the user variables) against the
// assignments that the constraint allows.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <set>

#include "sat/src/minisat/minisatwrapper.hpp"
#include "sat/src/satwrapper.hpp"
#include "sat/test/support/sattestsupport.hpp"

using namespace Satwrapper;
using Sattest::failure_text;

namespace {

using wrapper = satWrapper<int>;
using lit = wrapper::literal;
using clauses = std::vector<std::vector<int>>;
using assignments = std::set<uint32_t>;

const Minisatwrapper::minisatSolverFactory minisat;

// Every assignment of the user variables 0..n-1 (bit i for variable i) that
// some model extends, found by solving and blocking each model found.
assignments models(wrapper& w, int n) {
  // The loop ends in one of two ways: a solve answers unsatisfiable, or the solver refuses the
  // blocking clause. The wrapper is used up afterwards, since the blocking clauses stay in it.
  assignments out;
  for (;;) {
    w.solve();
    if (!std::holds_alternative<Satisfiable>(w.get_solve_result())) break;
    uint32_t a = 0;
    for (int i = 0; i < n; ++i)
      if (w.get_variable(i)) a |= 1u << i;
    // The blocking clause of an earlier round excludes its whole projection, whatever the helper
    // variables do, so a repeated value means that blocking or reading the model went wrong.
    EXPECT_TRUE(out.insert(a).second) << "model found twice: " << a;
    w.incremental_reset();
    std::vector<lit> block;
    // The clause demands that at least one user variable changes. For n = 3 and a = 5 (variables 0
    // and 2 true) it is (not 0 or 1 or not 2).
    for (int i = 0; i < n; ++i) block.push_back((a >> i) & 1 ? negative(i) : positive(i));
    try {
      w.add_clause_array(block);
    } catch (const Minisatwrapper::UnsatisfiableException&) {
      // If the last remaining assignment is blocked, unit propagation may already show the
      // contradiction while the clause is added. That model is in the result by now, so the
      // enumeration is complete.
      break;
    }
  }
  return out;
}

// The reference side of the comparisons: it tries all 2^n assignments, so n must stay below 32 for
// the shift, and small for the run time.
assignments allowed(int n, const std::function<bool(uint32_t)>& pred) {
  assignments out;
  for (uint32_t a = 0; a < (1u << n); ++a)
    if (pred(a)) out.insert(a);
  return out;
}

bool bit(uint32_t a, int i) { return (a >> i) & 1; }

// ---------------------------------------------------------------------------
// Cardinality constraints

enum class card { atleastone, atmostone, exactlyone, atleast, atmost };

TEST(Cardinality, ModelsAreExactlyTheAllowedCounts) {
  const char* names[] = {"at least one", "at most one", "exactly one", "at least k", "at most k"};
  // k runs from -1 to n + 1, so that the counted kinds also meet thresholds that hold trivially
  // (at least -1) and ones that cannot be met (at least n + 1).
  for (int n = 1; n <= 4; ++n)
    for (card kind : {card::atleastone, card::atmostone, card::exactlyone, card::atleast, card::atmost})
      for (int k = -1; k <= n + 1; ++k) {
        const bool counted = kind == card::atleast || kind == card::atmost;
        // The three kinds without a threshold ignore k, so they run once, at k = 1, which lies in
        // the range for every n.
        if (!counted && k != 1) continue;
        for (bool guarded : {false, true}) {
          // A guard adds a user variable, so with this limit both the guarded and the unguarded
          // runs enumerate at most 16 assignments.
          if (guarded && n > 3) continue;
          SCOPED_TRACE(std::string(names[static_cast<int>(kind)]) + ", n " + std::to_string(n) + ", k " +
                       std::to_string(k) + (guarded ? ", guarded" : ""));
          // The range 5..5+n-1 names variables 0..n-1; the literal of variable 1 is negative.
          const int lo = 5, hi = 5 + n - 1;
          // The offset range and the one negative literal show that the encodings go through f and
          // do not take the index itself for a variable: index 6 gives the literal "not 1".
          auto f = [lo](int i) { return i - lo == 1 ? negative(i - lo) : positive(i - lo); };
          const int g = n;  // the guard variable
          const std::vector<lit> guard = guarded ? std::vector<lit>{positive(g)} : std::vector<lit>{};
          // Counts true literals, not true variables. The xor flips bit 1, whose literal is
          // negative, and the mask drops the guard bit and, for n = 1, the flipped bit itself. For
          // n = 3 and a = 5, 5 ^ 2 = 7, so three literals are true.
          auto count = [n](uint32_t a) { return std::popcount((a ^ 2u) & ((1u << n) - 1)); };
          std::function<bool(int)> holds;
          switch (kind) {
          case card::atleastone: holds = [](int c) { return c >= 1; }; break;
          case card::atmostone: holds = [](int c) { return c <= 1; }; break;
          case card::exactlyone: holds = [](int c) { return c == 1; }; break;
          case card::atleast: holds = [k](int c) { return c >= k; }; break;
          case card::atmost: holds = [k](int c) { return c <= k; }; break;
          }
          wrapper w(minisat);
          bool refused = false;
          try {
            switch (kind) {
            case card::atleastone: w.add_helper_atleastone(lo, hi, guard, f); break;
            case card::atmostone: w.add_helper_atmostone(lo, hi, guard, f); break;
            case card::exactlyone: w.add_helper_exactlyone(lo, hi, guard, f); break;
            case card::atleast: w.add_helper_atleastcount(k, lo, hi, guard, f); break;
            case card::atmost: w.add_helper_atmostcount(k, lo, hi, guard, f); break;
            }
          } catch (const Minisatwrapper::UnsatisfiableException&) {
            refused = true;  // a contradiction that unit clauses show at once
          }
          EXPECT_EQ(w.clause_count(), 0);  // helper clauses only
          const int vars = guarded ? n + 1 : n;
          // A true guard satisfies the guarded clauses and lifts the constraint, so those
          // assignments are allowed whatever the count. With the guard false the count decides.
          const assignments expected =
              allowed(vars, [&](uint32_t a) { return (guarded && bit(a, g)) || holds(count(a)); });
          if (refused) {
            // An early refusal is correct only if no assignment is allowed, as for at least 2 of 1
            // without a guard. With a guard the set is never empty, so a refusal would fail here.
            EXPECT_TRUE(expected.empty());
          } else {
            EXPECT_EQ(models(w, vars), expected);
          }
        }
      }
}

TEST(Cardinality, SizesOfTheEncodings) {
  struct sizes {
    const char* name;
    std::function<void(wrapper&)> add;
    int64_t helper_variables, helper_clauses;
  };
  auto f = [](int i) { return positive(i); };
  // The chain for "at most one" takes one helper per literal, two clauses for the first literal
  // and four for each further one: 2 + 4 * 3 = 14 for four literals. "Exactly one" adds a closing
  // unit clause, 1 + 2 + 4 * 2 = 11 for three. "At most k of n" has one clause per (k+1)-subset
  // and no helpers: C(5,3) = 10 for 2 of 5, and none for 3 of 3.
  const std::vector<sizes> cases = {
      {"exactly one of 3", [&](wrapper& w) { w.add_helper_exactlyone(0, 2, {}, f); }, 3, 11},
      {"at most one of 1", [&](wrapper& w) { w.add_helper_atmostone(0, 0, {}, f); }, 1, 2},
      {"at most one of 4", [&](wrapper& w) { w.add_helper_atmostone(0, 3, {}, f); }, 4, 14},
      {"at least one of 3", [&](wrapper& w) { w.add_helper_atleastone(0, 2, {}, f); }, 0, 1},
      {"at least 2 of 3", [&](wrapper& w) { w.add_helper_atleastcount(2, 0, 2, {}, f); }, 6, 14},
      {"at least 0 of 3", [&](wrapper& w) { w.add_helper_atleastcount(0, 0, 2, {}, f); }, 0, 0},
      {"at most 1 of 3", [&](wrapper& w) { w.add_helper_atmostcount(1, 0, 2, {}, f); }, 0, 3},
      {"at most 2 of 5", [&](wrapper& w) { w.add_helper_atmostcount(2, 0, 4, {}, f); }, 0, 10},
      {"at most 3 of 3", [&](wrapper& w) { w.add_helper_atmostcount(3, 0, 2, {}, f); }, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recording back end keeps the clauses instead of solving them, so the wrapper's counters
    // can be compared with what was really handed over.
    Sattest::recording_factory rec;
    wrapper w(rec);
    c.add(w);
    EXPECT_EQ(w.helper_variable_count(), c.helper_variables);
    EXPECT_EQ(w.helper_clause_count(), c.helper_clauses);
    EXPECT_EQ(static_cast<int64_t>(rec.log->clauses.size()), c.helper_clauses);
    EXPECT_EQ(w.clause_count(), 0);
    EXPECT_EQ(w.literal_count(), 0);
  }
}

TEST(Cardinality, ClauseShapesAndNumbering) {
  auto f = [](int i) { return positive(i); };
  {
    // Helpers first (1..3), then the range's literals (4..6).
    Sattest::recording_factory rec;
    wrapper w(rec);
    w.add_helper_exactlyone(0, 2, {}, f);
    // Helper i says that exactly one of the first i literals is true. Helper 1 equals literal 4.
    // Helper 2 must be true if one of 1 and 5 is, and false if neither is, while (-1, -5) forbids
    // both. The unit clause {3} then asks for one true literal in the whole range; without it the
    // chain means "at most one".
    EXPECT_EQ(rec.log->clauses, (clauses{{3}, {4, -1}, {-4, 1}, {1, 5, -2}, {-1, 5, 2}, {1, -5, 2}, {-1, -5},
                                         {2, 6, -3}, {-2, 6, 3}, {2, -6, 3}, {-2, -6}}));
    EXPECT_EQ(w.variable_count(), 3);
    // One literal for the unit clause, two binary clauses for the first literal, then three
    // ternary clauses and one binary clause for each of the other two: 1 + 4 + 22 = 27.
    EXPECT_EQ(w.helper_literal_count(), 1 + 2 * 2 + 2 * (3 * 3 + 2));
  }
  {
    // The guard comes first in every guarded clause; the unit clause has none.
    Sattest::recording_factory rec;
    wrapper w(rec);
    w.add_helper_exactlyone(0, 1, {negative(9)}, f);
    // Variable 9 is numbered 3, after the two helpers and before the range. The unguarded unit {2}
    // names only a helper: once -3 holds, the other clauses are satisfied and helper 2 can be true
    // without restricting the range.
    EXPECT_EQ(rec.log->clauses, (clauses{{2}, {-3, 4, -1}, {-3, -4, 1}, {-3, 1, 5, -2}, {-3, -1, 5, 2},
                                         {-3, 1, -5, 2}, {-3, -1, -5}}));
  }
  {
    // The (k+1)-subsets in lexicographic order.
    Sattest::recording_factory rec;
    wrapper w(rec);
    w.add_helper_atmostcount(1, 0, 2, {positive(7)}, f);
    EXPECT_EQ(rec.log->clauses, (clauses{{1, -2, -3}, {1, -2, -4}, {1, -3, -4}}));
    w.add_helper_atleastone(0, 2, {positive(7)}, f);
    // Unlike the clauses above, this one has the guard at the end. The variables keep the numbers
    // that the first call gave them.
    EXPECT_EQ(rec.log->clauses.back(), (std::vector<int>{2, 3, 4, 1}));
  }
}

TEST(Cardinality, EmptyRanges) {
  for (bool exactly : {false, true}) {
    SCOPED_TRACE(exactly ? "exactly one" : "at most one");
    Sattest::recording_factory rec;
    wrapper w(rec);
    int calls = 0;
    auto f = [&calls](int i) {
      ++calls;
      return positive(i);
    };
    const std::string text = failure_text([&] {
      // The range 3..2 has no index. The bounds check has to come before the guard is translated,
      // or variable 9 would exist after the failure.
      if (exactly) w.add_helper_exactlyone(3, 2, {positive(9)}, f);
      else w.add_helper_atmostone(3, 2, {positive(9)}, f);
    });
    EXPECT_EQ(text, exactly ? "satWrapper.add_helper_exactlyone: index out of bounds"
                            : "satWrapper.add_helper_atmostone: index out of bounds");
    // Nothing was asked of f and nothing was created.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(rec.log->variables, 0);
    EXPECT_FALSE(w.mem_variable(9));
  }
  auto f = [](int i) { return positive(i); };
  {
    // At least one of nothing: the guard alone, or the empty clause.
    wrapper w(minisat);
    w.add_helper_atleastone(1, 0, {positive(4)}, f);
    // With no literals left, the clause is just the guard, so variable 4 must be true while 0 to 3
    // are free, which makes 16 assignments.
    EXPECT_EQ(models(w, 5), allowed(5, [](uint32_t a) { return bit(a, 4); }));
    wrapper u(minisat);
    EXPECT_EQ(failure_text([&] { u.add_helper_atleastone(1, 0, {}, f); }),
              "minisat.add_clause: the clauses are unsatisfiable");
  }
  {
    // At least 1 of nothing: the empty row clause. At least 0 and at most 0 of nothing: nothing.
    Sattest::recording_factory rec;
    wrapper w(rec);
    w.add_helper_atleastcount(0, 1, 0, {}, f);
    w.add_helper_atmostcount(0, 1, 0, {}, f);
    EXPECT_TRUE(rec.log->clauses.empty());
    // The recorder accepts the empty clause and so makes it visible; the minisat back end above
    // throws on one.
    w.add_helper_atleastcount(1, 1, 0, {}, f);
    EXPECT_EQ(rec.log->clauses, (clauses{{}}));
  }
}

TEST(Cardinality, AbsurdSizesAreRefused) {
  Sattest::recording_factory rec;
  wrapper w(rec);
  auto f = [](int i) { return positive(i); };
  // At most 20 of 40 would need a clause for each 21-subset, and C(40,21) is about 131 billion.
  EXPECT_EQ(failure_text([&] { w.add_helper_atmostcount(20, 0, 39, {}, f); }),
            "satWrapper.add_helper_atmostcount: the encoding needs more than 2147483647 clauses");
  EXPECT_EQ(failure_text([&] { w.add_helper_atleastcount(50000, 0, 49999, {}, f); }),
            "satWrapper.add_helper_atleastcount: the encoding needs more than 2147483647 variables");
  EXPECT_EQ(failure_text([&] { w.add_helper_atleastcount(100, 0, 9999, {}, f); }),
            "satWrapper.add_helper_atleastcount: the encoding needs more than 2147483647 clauses");
  // The sizes are checked before the first helper or clause is created, so a refused call leaves
  // the counters at zero.
  EXPECT_EQ(w.helper_variable_count(), 0);
  EXPECT_EQ(w.helper_clause_count(), 0);
  // Subsets enumerated without recursion: at most 4999 of 5000.
  w.add_helper_atmostcount(4999, 0, 4999, {}, f);
  // There is exactly one 5000-subset of 5000 literals, hence a single clause that contains them
  // all.
  EXPECT_EQ(w.helper_clause_count(), 1);
  EXPECT_EQ(rec.log->clauses.back().size(), 5000u);
}

// ---------------------------------------------------------------------------
// Definitions of literals

TEST(Definitions, ModelsMatchTheDefinedOperation) {
  struct definition {
    const char* name;
    int vars;
    std::function<void(wrapper&)> add;
    std::function<bool(uint32_t)> holds;
  };
  // The table pairs a call with the predicate it must enforce over variables 0 to vars - 1. The
  // empty cases follow the neutral elements: an empty conjunction is true and makes x true, an
  // empty disjunction is false and makes x false. A negated operand flips the comparison, so the
  // pair (2, not 3) differs exactly when bits 2 and 3 are equal.
  const std::vector<definition> cases = {
      {"x = y1 and not y2 and y3", 4,
       [](wrapper& w) { w.add_helper_conjunction(positive(0), {positive(1), negative(2), positive(3)}); },
       [](uint32_t a) { return bit(a, 0) == (bit(a, 1) && !bit(a, 2) && bit(a, 3)); }},
      {"not x = y1 and y2", 3, [](wrapper& w) { w.add_helper_conjunction(negative(0), {positive(1), positive(2)}); },
       [](uint32_t a) { return !bit(a, 0) == (bit(a, 1) && bit(a, 2)); }},
      {"x = empty conjunction", 1, [](wrapper& w) { w.add_helper_conjunction(positive(0), {}); },
       [](uint32_t a) { return bit(a, 0); }},
      {"x = y1 or not y2 or y3", 4,
       [](wrapper& w) { w.add_helper_disjunction(positive(0), {positive(1), negative(2), positive(3)}); },
       [](uint32_t a) { return bit(a, 0) == (bit(a, 1) || !bit(a, 2) || bit(a, 3)); }},
      {"x = empty disjunction", 1, [](wrapper& w) { w.add_helper_disjunction(positive(0), {}); },
       [](uint32_t a) { return !bit(a, 0); }},
      {"a = b", 2, [](wrapper& w) { w.add_helper_equivalent(positive(0), positive(1)); },
       [](uint32_t a) { return bit(a, 0) == bit(a, 1); }},
      {"a = not b", 2, [](wrapper& w) { w.add_helper_equivalent(positive(0), negative(1)); },
       [](uint32_t a) { return bit(a, 0) != bit(a, 1); }},
      {"a = (b differs from c)", 3,
       [](wrapper& w) { w.add_helper_equivalent_to_counterequivalent(positive(0), positive(1), positive(2)); },
       [](uint32_t a) { return bit(a, 0) == (bit(a, 1) != bit(a, 2)); }},
      {"a = (b differs from not c)", 3,
       [](wrapper& w) { w.add_helper_equivalent_to_counterequivalent(positive(0), positive(1), negative(2)); },
       [](uint32_t a) { return bit(a, 0) == (bit(a, 1) == bit(a, 2)); }},
      {"some pair differs", 4,
       [](wrapper& w) { w.add_helper_not_equal_pairs({{positive(0), positive(1)}, {positive(2), negative(3)}}); },
       [](uint32_t a) { return bit(a, 0) != bit(a, 1) || bit(a, 2) == bit(a, 3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wrapper w(minisat);
    c.add(w);
    EXPECT_EQ(w.clause_count(), 0);
    EXPECT_EQ(models(w, c.vars), allowed(c.vars, c.holds));
  }
}

TEST(Definitions, PairsThatCannotDiffer) {
  // (a, a): the pair's helper is false, so the closing clause contradicts it.
  wrapper w(minisat);
  EXPECT_EQ(failure_text([&] { w.add_helper_not_equal_pairs({{positive(0), positive(0)}}); }),
            "minisat.add_clause: the clauses are unsatisfiable");
  wrapper u(minisat);
  // Without pairs there are no helpers to choose from, so the closing clause is empty and is
  // refused.
  EXPECT_EQ(failure_text([&] { u.add_helper_not_equal_pairs({}); }),
            "minisat.add_clause: the clauses are unsatisfiable");
  Sattest::recording_factory rec;
  wrapper r(rec);
  // The first two clauses make the helper true when the two literals differ, the next two make it
  // false when they agree, and the closing clause asks for at least one true helper.
  r.add_helper_not_equal_pairs({{positive(0), negative(1)}});
  // The helper (1) first, then the pair (2, -3).
  EXPECT_EQ(rec.log->clauses, (clauses{{-2, -3, 1}, {2, 3, 1}, {-2, 3, -1}, {2, -3, -1}, {1}}));
}

// ---------------------------------------------------------------------------
// Arithmetic on bit vectors

// Variables 0.. hold x, then y, then z, least significant bit first.
std::vector<lit> vec(int from, int n) {
  // vec(3, 2) gives the literals of variables 3 and 4, with 3 as the lowest bit; a width of 0
  // gives an empty vector, which stands for the number 0.
  std::vector<lit> out;
  for (int i = 0; i < n; ++i) out.push_back(positive(from + i));
  return out;
}

// Reads a number back from an assignment in the layout that vec uses. For a = 52 (binary 110100),
// from = 2 and n = 2 it yields 1. A width of 0 masks everything away and yields 0.
uint32_t field(uint32_t a, int from, int n) { return (a >> from) & ((1u << n) - 1); }

TEST(Arithmetic, AdditionModelsAreTheSums) {
  const std::vector<std::pair<int, int>> widths = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {1, 1},
                                                   {1, 2}, {2, 1}, {2, 2}, {3, 1}, {2, 3}};
  for (const auto& [lx, ly] : widths)
    for (int extra : {1, 2}) {
      // One bit more than the wider operand always holds the sum: 1 + 3 = 4 needs three bits for
      // widths 1 and 2. The second extra bit checks that unused high bits of the target are forced
      // to false.
      const int lz = std::max(lx, ly) + extra;
      SCOPED_TRACE(std::to_string(lx) + " + " + std::to_string(ly) + " bits into " + std::to_string(lz));
      wrapper w(minisat);
      w.add_helper_addition(vec(0, lx), vec(lx, ly), vec(lx + ly, lz));
      const int n = lx + ly + lz;
      EXPECT_EQ(models(w, n), allowed(n, [&](uint32_t a) {
                  // The comparison is on full integers, not modulo 2^lz, so a carry that got lost
                  // would show up as a wrong model.
                  return field(a, lx + ly, lz) == field(a, 0, lx) + field(a, lx, ly);
                }));
    }
}

TEST(Arithmetic, MultiplicationModelsAreTheProducts) {
  const std::vector<std::pair<int, int>> widths = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {2, 3}};
  for (const auto& [lx, ly] : widths)
    for (int extra : {0, 1}) {
      // A product fits in lx + ly bits, for example 3 * 7 = 21 in five bits for widths 2 and 3.
      // The additional bit must come out false.
      const int lz = lx + ly + extra;
      SCOPED_TRACE(std::to_string(lx) + " * " + std::to_string(ly) + " bits into " + std::to_string(lz));
      wrapper w(minisat);
      w.add_helper_multiplication(vec(0, lx), vec(lx, ly), vec(lx + ly, lz));
      const int n = lx + ly + lz;
      EXPECT_EQ(models(w, n), allowed(n, [&](uint32_t a) {
                  return field(a, lx + ly, lz) == field(a, 0, lx) * field(a, lx, ly);
                }));
    }
}

TEST(Arithmetic, TargetsTooShortAndEmptyFactors) {
  Sattest::recording_factory rec;
  wrapper w(rec);
  EXPECT_EQ(failure_text([&] { w.add_helper_addition(vec(0, 1), vec(1, 2), vec(3, 2)); }),
            "add_helper_addition: target length to small!");
  // Even two empty operands need one target bit, because the target must be longer than the wider
  // operand.
  EXPECT_EQ(failure_text([&] { w.add_helper_addition({}, {}, {}); }), "add_helper_addition: target length to small!");
  EXPECT_EQ(failure_text([&] { w.add_helper_multiplication(vec(0, 2), vec(2, 2), vec(4, 3)); }),
            "add_helper_multiplication: target length to small!");
  EXPECT_EQ(w.helper_variable_count(), 0);
  EXPECT_EQ(w.helper_clause_count(), 0);
  // The target is long enough here (3 bits for 0 + 2), so the call gets past the length check and
  // fails on the empty factor instead.
  EXPECT_EQ(failure_text([&] { w.add_helper_multiplication({}, vec(0, 2), vec(2, 3)); }),
            "add_helper_multiplication: a factor has no bits");
  EXPECT_EQ(failure_text([&] { w.add_helper_multiplication({}, {}, {}); }),
            "add_helper_multiplication: a factor has no bits");
  EXPECT_EQ(w.helper_variable_count(), 0);
}

TEST(Arithmetic, HelperCounts) {
  // ly carries, lx sums and two more per bit above the first of x.
  Sattest::recording_factory rec;
  wrapper w(rec);
  w.add_helper_addition(vec(0, 3), vec(3, 2), vec(5, 4));
  EXPECT_EQ(w.helper_variable_count(), 3 + 2 + 2 * (2 - 1));
  // The 3 + 2 + 4 operand and target bits are user variables and are counted apart from the
  // helpers.
  EXPECT_EQ(w.variable_count(), 9);
}

// ---------------------------------------------------------------------------
// Formulas

using formula = sat_formula_ref<int>;

// Evaluates directly by the meaning of the connectives, independently of the encoding. Empty
// conjunctions are true and empty disjunctions false, as all_of and any_of give on empty ranges.
// It recurses and does not expect null subformulas, so it suits only the shallow formulas
// generated below.
bool eval(const formula& f, uint32_t a) {
  using F = sat_formula<int>;
  const auto& n = f->node();
  if (const auto* c = std::get_if<F::Conjunction>(&n))
    return std::all_of(c->items.begin(), c->items.end(), [a](const formula& g) { return eval(g, a); });
  if (const auto* d = std::get_if<F::Disjunction>(&n))
    return std::any_of(d->items.begin(), d->items.end(), [a](const formula& g) { return eval(g, a); });
  if (const auto* e = std::get_if<F::Equivalence>(&n)) return eval(e->left, a) == eval(e->right, a);
  if (const auto* g = std::get_if<F::Negation>(&n)) return !eval(g->sub, a);
  return bit(a, std::get<F::Atom>(n).var);
}

// Tallies from which the expected helper and clause counts are computed; width is the total number
// of items over all junctions.
struct shape {
  int64_t junctions = 0, width = 0, equivalences = 0;
};

formula random_formula(std::mt19937_64& rng, int depth, int atoms, shape& s) {
  // Depth 0 forces an atom and so ends the recursion; otherwise the five kinds are drawn evenly,
  // with two of them being junctions.
  const int kind = depth == 0 ? 4 : static_cast<int>(rng() % 5);
  switch (kind) {
  case 0:
  case 1: {
    std::vector<formula> items;
    // The width is 0 to 3, so empty and single-item junctions occur too.
    const int width = static_cast<int>(rng() % 4);
    for (int i = 0; i < width; ++i) items.push_back(random_formula(rng, depth - 1, atoms, s));
    ++s.junctions;
    s.width += width;
    return kind == 0 ? sf_and(std::move(items)) : sf_or(std::move(items));
  }
  case 2: {
    ++s.equivalences;
    // The left side is drawn in a statement of its own, because the order in which C++ evaluates
    // function arguments is unspecified and the same seed could otherwise give different formulas.
    formula l = random_formula(rng, depth - 1, atoms, s);
    return sf_equiv(l, random_formula(rng, depth - 1, atoms, s));
  }
  case 3:
    return sf_not(random_formula(rng, depth - 1, atoms, s));
  default:
    return sf_atom(static_cast<int>(rng() % atoms));
  }
}

TEST(Formula, RandomFormulasHaveExactlyTheirModels) {
  const uint64_t seed = 77031;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const int atoms = 3;
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    shape s;
    const formula f = random_formula(rng, 1 + static_cast<int>(rng() % 3), atoms, s);
    wrapper w(minisat);
    bool refused = false;
    try {
      w.add_formula(f);
    } catch (const Minisatwrapper::UnsatisfiableException&) {
      refused = true;
    }
    // c + e helpers and w + c + 4e + 1 clauses.
    EXPECT_EQ(w.helper_variable_count(), s.junctions + s.equivalences);
    // These counts must hold after a refusal as well. The clauses that define helpers can be
    // satisfied for any values of the atoms, so only the final unit clause for the root can be
    // refused, and it has to be counted nonetheless. A conjunction of (a and b) with c has w = 4,
    // c = 2 and e = 0, which makes 7 clauses.
    EXPECT_EQ(w.helper_clause_count(), s.width + s.junctions + 4 * s.equivalences + 1);
    const assignments expected = allowed(atoms, [&](uint32_t a) { return eval(f, a); });
    if (refused) {
      EXPECT_TRUE(expected.empty());
      continue;
    }
    // Atoms that the formula does not name are free.
    EXPECT_EQ(models(w, atoms), expected);
  }
}

TEST(Formula, ClausesOfSmallFormulas) {
  struct small {
    const char* name;
    formula f;
    clauses expected;
  };
  const formula a = sf_atom(10), b = sf_atom(20), c = sf_atom(30);
  // Numbers are given out bottom-up: atoms at their first use, a helper after its operands, and
  // the last clause asserts the root. A negation creates nothing and only flips the sign, so in
  // the disjunction "not b" is -2. An empty junction still gets a helper, fixed by one unit clause
  // before the root clause names it.
  const std::vector<small> cases = {
      {"atom", a, {{1}}},
      {"negated atom", sf_not(a), {{-1}}},
      {"double negation", sf_not(sf_not(a)), {{1}}},
      {"empty conjunction", sf_and<int>({}), {{1}, {1}}},
      {"empty disjunction", sf_or<int>({}), {{-1}, {1}}},
      // The inner helper (3) is created before the outer one (5).
      {"nested conjunction", sf_and<int>({sf_and<int>({a, b}), c}),
       {{-3, 1}, {-3, 2}, {-1, -2, 3}, {-5, 3}, {-5, 4}, {-3, -4, 5}, {5}}},
      {"disjunction with a negation", sf_or<int>({a, sf_not(b)}), {{3, -1}, {3, 2}, {1, -2, -3}, {3}}},
      // The right side is numbered first.
      {"equivalence", sf_equiv(a, b), {{3, -2, -1}, {3, 2, 1}, {-3, 2, -1}, {-3, -2, 1}, {3}}},
  };
  for (const auto& s : cases) {
    SCOPED_TRACE(s.name);
    Sattest::recording_factory rec;
    wrapper w(rec);
    w.add_formula(s.f);
    EXPECT_EQ(rec.log->clauses, s.expected);
    EXPECT_EQ(w.clause_count(), 0);
  }
}

TEST(Formula, EdgeCasesOverMinisat) {
  const formula x = sf_atom(0);
  {
    wrapper w(minisat);
    w.add_formula(sf_and<int>({}));
    w.solve();
    EXPECT_EQ(w.get_solve_result(), solve_result(Satisfiable{}));
  }
  {
    wrapper w(minisat);
    // The helper's definition makes it false and the root clause then asks for it to be true, so
    // the contradiction already shows while adding.
    EXPECT_EQ(failure_text([&] { w.add_formula(sf_or<int>({})); }),
              "minisat.add_clause: the clauses are unsatisfiable");
  }
  {
    wrapper w(minisat);
    w.add_formula(sf_equiv(x, x));
    EXPECT_EQ(w.helper_variable_count(), 1);
    EXPECT_EQ(w.helper_clause_count(), 5);
    // Both operands share one solver variable. The helper is always true, so the formula leaves x
    // free.
    EXPECT_EQ(models(w, 1), (assignments{0, 1}));
  }
  {
    // Contradictions that only search finds show as the result.
    wrapper w(minisat);
    const formula y = sf_atom(1);
    // The four disjunctions exclude one assignment of x and y each. Asserting the root makes their
    // helpers true but leaves two open literals in each clause, so add_formula returns normally
    // and solve gives the answer.
    w.add_formula(sf_and<int>({sf_or<int>({x, y}), sf_or<int>({sf_not(x), y}), sf_or<int>({x, sf_not(y)}),
                               sf_or<int>({sf_not(x), sf_not(y)})}));
    w.solve();
    EXPECT_EQ(w.get_solve_result(), solve_result(Unsatisfiable{}));
  }
  {
    wrapper w(minisat);
    // A null reference is reported both inside a junction and at the root, with the same message.
    EXPECT_EQ(failure_text([&] { w.add_formula(sf_and<int>({x, nullptr})); }),
              "satWrapper.add_formula: missing subformula");
    EXPECT_EQ(failure_text([&] { w.add_formula(nullptr); }), "satWrapper.add_formula: missing subformula");
  }
}

TEST(Formula, DeepFormulasNeedNoCallStack) {
  // A million negations, and conjunctions nested a hundred thousand deep:
  // (x0 and (x1 and (... and x(n-1)))).
  formula f = sf_atom(0);
  for (int i = 0; i < 1000000; ++i) f = sf_not(std::move(f));
  const int n = 100000;
  formula g = sf_atom(n - 1);
  // Built from the innermost conjunction outwards, one per step, which gives n - 1 junctions over
  // the atoms 0 to n - 1. Moving g hands the growing chain to its new parent.
  for (int i = n - 2; i >= 0; --i) g = sf_and<int>({sf_atom(i), std::move(g)});
  {
    wrapper w(minisat);
    w.add_formula(f);
    w.add_formula(g);
    // All helpers come from g, as the negations in f collapse into a sign on atom 0.
    EXPECT_EQ(w.helper_variable_count(), n - 1);
    w.solve();
    ASSERT_EQ(w.get_solve_result(), solve_result(Satisfiable{}));
    // g also requires variable 0, so a wrong sign for f would contradict it and the problem would
    // have no model at all.
    EXPECT_TRUE(w.get_variable(0));  // an even number of negations
    EXPECT_TRUE(w.get_variable(n / 2));
    EXPECT_TRUE(w.get_variable(n - 1));
  }
  // Both chains are released here, iteratively.
  f.reset();
  g.reset();
}

} // namespace

/*
 * Guards the life cycle of one solver instance and turns constraints over solver literals into
 * clauses. The state goes from ready to solved and back through incremental_reset, while disposed
 * is final. Encodings draw helper variables from the solver's own numbering and send their clauses
 * through add_helper_clause_array, which keeps the helper counts. Where a guard is taken, its
 * literals join the clauses that tie helpers to the input, so one true guard literal satisfies
 * them. Larger encodings build on smaller ones: multiplication chains additions, and formula nodes
 * reuse the conjunction and disjunction clauses.
 */
#include "sat/src/satwrapper.hpp"

#include <algorithm>
#include <climits>

namespace Satwrapper {

using Qorexceptions::Failure;

std::string format_solve_result(const solve_result& r) {
  if (std::holds_alternative<Unsatisfiable>(r)) return "Unsatisfiable";
  if (std::holds_alternative<Satisfiable>(r)) return "Satisfiable";
  return "SolveFailure: " + std::get<SolveFailure>(r).message;
}

namespace {

// Encodings whose size grows faster than their input refuse sizes that no
// solver could take instead of running out of memory or time.
constexpr int64_t max_encoding_size = INT_MAX;

[[noreturn]] void too_large(const char* op, const char* what) {
  throw Failure(std::string("satWrapper.") + op + ": the encoding needs more than 2147483647 " + what);
}

// a * b, or max_encoding_size + 1 when that is exceeded (a, b >= 0).
int64_t capped_product(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  // Dividing first keeps a * b from overflowing 64 bits.
  if (a > (max_encoding_size + 1) / b) return max_encoding_size + 1;
  return std::min(a * b, max_encoding_size + 1);
}

int64_t capped_sum(int64_t a, int64_t b) { return std::min(a + b, max_encoding_size + 1); }

// The binomial coefficient n over r, capped like capped_product.
int64_t capped_binomial(int64_t n, int64_t r) {
  if (r < 0 || r > n) return 0;
  // By symmetry the smaller r will do, and then each round at least doubles c, so the loop passes
  // the cap within 31 rounds. For n = 5, r = 2, c runs 1, 4, 10.
  r = std::min(r, n - r);
  // c stays exact: c * (n - r + i) / i is C(n - r + i, i), and the cap is
  // tested before the product can leave 128 bits.
  unsigned __int128 c = 1;
  for (int64_t i = 1; i <= r; ++i) {
    c = c * static_cast<unsigned __int128>(n - r + i) / static_cast<unsigned __int128>(i);
    if (c > static_cast<unsigned __int128>(max_encoding_size)) return max_encoding_size + 1;
  }
  return static_cast<int64_t>(c);
}

} // namespace

// ---------------------------------------------------------------------------
// State, counts, solving

wrapper_base::wrapper_base(const satSolverFactory& factory) : solver_(factory.new_instance()) {
  // Later calls go through solver_ without a null check.
  if (!solver_) throw Failure("satWrapper: the SAT back end gave no solver instance");
}

void wrapper_base::assert_state(int expected, const char* label) const {
  if (state_ != expected) throw Failure(std::string("satWrapper.") + label + ": Wrong state.");
}

// lowereqone_raw reads h[0] and h[m - 1], so its callers must rule out an empty range here.
void wrapper_base::require_range(int lo, int hi, const char* where) {
  if (hi < lo) Qorexceptions::index_out_of_bounds(where);
}

void wrapper_base::dispose() {
  if (state_ == disposed) throw Failure("satWrapper.dispose: Already disposed.");
  solver_->dispose();
  state_ = disposed;
}

const solve_result& wrapper_base::get_solve_result() const {
  if (state_ != solved) throw Failure("satWrapper.get_solve_result: Either not solved or disposed.");
  return result_;
}

void wrapper_base::incremental_reset() {
  if (state_ != solved) throw Failure("satWrapper.incremental_reset: Wrong state");
  solver_->incremental_reset();
  state_ = ready;
}

// The state moves to solved before the back end runs, so even a solve that throws needs
// incremental_reset before clauses can be added again.
void wrapper_base::begin_solve(const char* failure) {
  if (state_ != ready) throw Failure(failure);
  state_ = solved;
}

// The flag picks the call, not the span: an empty list of assumptions still goes to
// solve_with_assumptions.
void wrapper_base::run_solve(std::span<const int> assumptions, bool with_assumptions) {
  // A failing solver leaves the previous result in place.
  result_ = with_assumptions ? solver_->solve_with_assumptions(assumptions) : solver_->solve();
}

void wrapper_base::solve() {
  begin_solve("satWrapper.solve: Already solved or disposed.");
  run_solve({}, false);
}

// Refuses SolveFailure as well as Unsatisfiable, since neither leaves a model to read; the caller
// checks the state first.
void wrapper_base::require_satisfiable() const {
  if (!std::holds_alternative<Satisfiable>(result_))
    throw Failure("satWrapper.get_variable: not in satisfiable state");
}

void wrapper_base::count_user_clause(std::size_t literals) {
  ++clause_count_;
  literal_count_ += static_cast<int64_t>(literals);
}

// Helpers share one number sequence with user variables, so only the counters tell the two kinds
// apart.
int wrapper_base::create_helper_variable() {
  const int v = solver_->add_variable();
  ++helper_variable_count_;
  return v;
}

std::vector<int> wrapper_base::create_helper_variables(int64_t n) {
  std::vector<int> out;
  if (n <= 0) return out;
  out.reserve(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) out.push_back(create_helper_variable());
  return out;
}

// raw may view scratch_, which the next clause overwrites, so a back end must not keep the span
// after add_clause returns.
void wrapper_base::add_helper_clause_array(std::span<const int> raw) {
  ++helper_clause_count_;
  helper_literal_count_ += static_cast<int64_t>(raw.size());
  solver_->add_clause(raw);
}

// ---------------------------------------------------------------------------
// Encodings over solver literals

void wrapper_base::atleastone_raw(std::vector<int> lits, std::span<const int> guard) {
  // With no literals and no guard this becomes the empty clause, which makes the whole problem
  // unsatisfiable.
  lits.insert(lits.end(), guard.begin(), guard.end());
  add_helper_clause_array(lits);
}

void wrapper_base::lowereqone_raw(std::span<const int> h, std::span<const int> guard, std::span<const int> t,
                               bool exactly) {
  const std::size_t m = h.size();
  // h[i]: one of the first i+1 literals holds.
  if (exactly) {
    // This clause needs no guard: once a guard literal holds, the clauses below are satisfied and
    // h[m - 1] is free to be true.
    const int unit[1] = {h[m - 1]};
    add_helper_clause_array(unit);
  }
  std::vector<int>& c = scratch_;
  auto clause = [&](std::initializer_list<int> lits) {
    c.assign(guard.begin(), guard.end());
    c.insert(c.end(), lits);
    add_helper_clause_array(c);
  };
  clause({t[0], -h[0]});
  clause({-t[0], h[0]});
  // The first three clauses define h[i] as h[i - 1] or t[i]; the fourth forbids a second true
  // literal. With t = 1, 0, 1, h[0] and h[1] become true, and then the fourth clause fails at i =
  // 2.
  for (std::size_t i = 1; i < m; ++i) {
    clause({h[i - 1], t[i], -h[i]});
    clause({-h[i - 1], t[i], h[i]});
    clause({h[i - 1], -t[i], h[i]});
    clause({-h[i - 1], -t[i]});
  }
}

// Both directions are stated, so x is fixed by ys. For empty ys only the unit clause x remains: an
// empty conjunction is true.
void wrapper_base::conjunction_raw(int x, std::span<const int> ys) {
  for (int y : ys) {
    const int c[2] = {-x, y};
    add_helper_clause_array(c);
  }
  std::vector<int> last;
  last.reserve(ys.size() + 1);
  for (int y : ys) last.push_back(-y);
  last.push_back(x);
  add_helper_clause_array(last);
}

// The dual of conjunction_raw; for empty ys the unit clause -x remains, as an empty disjunction is
// false.
void wrapper_base::disjunction_raw(int x, std::span<const int> ys) {
  for (int y : ys) {
    const int c[2] = {x, -y};
    add_helper_clause_array(c);
  }
  std::vector<int> last(ys.begin(), ys.end());
  last.push_back(-x);
  add_helper_clause_array(last);
}

void wrapper_base::equivalent_raw(int a, int b) {
  const int c1[2] = {-a, b};
  const int c2[2] = {a, -b};
  add_helper_clause_array(c1);
  add_helper_clause_array(c2);
}

// The first two clauses force a when b and c differ, the last two forbid it when they agree.
void wrapper_base::counterequivalent_raw(int a, int b, int c) {
  const int c1[3] = {-b, c, a};
  const int c2[3] = {-c, b, a};
  const int c3[3] = {-b, -c, -a};
  const int c4[3] = {b, c, -a};
  add_helper_clause_array(c1);
  add_helper_clause_array(c2);
  add_helper_clause_array(c3);
  add_helper_clause_array(c4);
}

// Row j marks the position of the j-th true literal. For k = 2 and n = 3 that takes 6 helper
// variables and 2 * 4 + 1 * 6 = 14 clauses.
void wrapper_base::atleastcount_raw(int64_t k, std::span<const int> l, std::span<const int> guard) {
  if (k <= 0) return;
  const int64_t n = static_cast<int64_t>(l.size());
  if (capped_product(k, n) > max_encoding_size) too_large("add_helper_atleastcount", "variables");
  // k rows, each with 1 + n clauses, and n(n+1)/2 ordering clauses per pair of rows.
  const int64_t pairs = capped_product(k, k - 1) / 2;
  const int64_t tri = capped_product(n, n + 1) / 2;
  if (capped_sum(capped_product(k, n + 1), capped_product(pairs, tri)) > max_encoding_size)
    too_large("add_helper_atleastcount", "clauses");

  std::vector<std::vector<int>> rows;
  rows.reserve(static_cast<std::size_t>(k));
  for (int64_t j = 0; j < k; ++j) rows.push_back(create_helper_variables(n));
  std::vector<int>& c = scratch_;
  for (const std::vector<int>& row : rows) {
    add_helper_clause_array(row);  // some position is chosen
    for (int64_t i = 0; i < n; ++i) {
      // A marked position implies its literal; the converse is not needed, as true literals may go
      // unmarked.
      c.assign(guard.begin(), guard.end());
      c.push_back(-row[i]);
      c.push_back(l[i]);
      add_helper_clause_array(c);
    }
  }
  // A later row chooses a strictly later position.
  for (int64_t j1 = 0; j1 < k; ++j1)
    for (int64_t j2 = j1 + 1; j2 < k; ++j2)
      for (int64_t p = 0; p < n; ++p)
        for (int64_t q = 0; q <= p; ++q) {
          // q = p is included, so two rows cannot count the same literal twice.
          c.assign(guard.begin(), guard.end());
          c.push_back(-rows[j1][p]);
          c.push_back(-rows[j2][q]);
          add_helper_clause_array(c);
        }
}

// Among any k + 1 literals one must be false. For k = 1 and n = 3 the choices are 01, 02 and 12.
// With k < 0 the single clause holds just the guard, so the guard must be true.
void wrapper_base::atmostcount_raw(int64_t k, std::span<const int> l, std::span<const int> guard) {
  const int64_t n = static_cast<int64_t>(l.size());
  if (k >= n) return;
  // Every choice of r = k + 1 positions (none when k < 0) becomes a clause.
  const int64_t r = std::max<int64_t>(k + 1, 0);
  if (capped_binomial(n, r) > max_encoding_size) too_large("add_helper_atmostcount", "clauses");
  std::vector<int64_t> idx(static_cast<std::size_t>(r));
  for (int64_t i = 0; i < r; ++i) idx[i] = i;
  std::vector<int>& c = scratch_;
  // The choices in lexicographic order, without recursion.
  for (;;) {
    c.assign(guard.begin(), guard.end());
    for (int64_t i : idx) c.push_back(-l[i]);
    add_helper_clause_array(c);
    // Position i can reach at most n - r + i. The rightmost one below its limit moves up and those
    // after it restart right behind it; when none is left, the last choice has been written.
    int64_t i = r - 1;
    while (i >= 0 && idx[i] == n - r + i) --i;
    if (i < 0) break;
    ++idx[i];
    for (int64_t j = i + 1; j < r; ++j) idx[j] = idx[j - 1] + 1;
  }
}

// A ripple-carry adder, lowest bit first. Adding 1 and 3 gives x = 1 and y = 1, 1 after the swap,
// carries 1, 1 and z = 0, 0, 1, which is 4.
void wrapper_base::add_helper_addition_p(std::span<const int> x, std::span<const int> y, std::span<const int> z) {
  if (x.size() > y.size()) std::swap(x, y);
  const std::size_t lx = x.size();
  const std::size_t ly = y.size();
  // The last carry needs a bit of its own, z[ly]; the test comes before any helper is created.
  if (z.size() <= ly) throw Failure("add_helper_addition: target length to small!");
  const std::vector<int> cr = create_helper_variables(static_cast<int64_t>(ly));  // carries
  const std::vector<int> s = create_helper_variables(static_cast<int64_t>(lx));   // sums without carry
  auto add = [this](std::initializer_list<int> lits) {
    add_helper_clause_array(std::span<const int>(lits.begin(), lits.size()));
  };
  if (lx >= 1) {
    add({-cr[0], y[0]});
    add({-cr[0], x[0]});
    add({cr[0], -x[0], -y[0]});
    add({x[0], -y[0], s[0]});
    add({-x[0], y[0], s[0]});
    add({-x[0], -y[0], -s[0]});
    add({x[0], y[0], -s[0]});
    add({-z[0], s[0]});
    add({-s[0], z[0]});
  }
  for (std::size_t i = 1; i < lx; ++i) {
    add({x[i], -y[i], s[i]});
    add({-x[i], y[i], s[i]});
    add({-x[i], -y[i], -s[i]});
    add({x[i], y[i], -s[i]});
    add({cr[i - 1], -s[i], z[i]});
    add({-cr[i - 1], s[i], z[i]});
    add({-cr[i - 1], -s[i], -z[i]});
    add({cr[i - 1], s[i], -z[i]});
    // a is a carry made by x[i] and y[i] themselves, b one passed on from below; cr[i] is their
    // disjunction.
    const int a = create_helper_variable();
    const int b = create_helper_variable();
    add({-a, cr[i]});
    add({-b, cr[i]});
    add({b, a, -cr[i]});
    add({-a, x[i]});
    add({-a, y[i]});
    add({a, -x[i], -y[i]});
    add({-b, s[i]});
    add({-b, cr[i - 1]});
    add({b, -s[i], -cr[i - 1]});
  }
  if (ly > lx) {
    std::size_t from = lx;
    // Without x there is no lowest stage above, so bit 0 is copied from y and its carry set to
    // false, which gives the loop a cr[0] to start from.
    if (lx == 0) {
      add({-z[0], y[0]});
      add({z[0], -y[0]});
      add({-cr[0]});
      from = 1;
    }
    for (std::size_t i = from; i < ly; ++i) {
      add({cr[i - 1], -y[i], z[i]});
      add({-cr[i - 1], y[i], z[i]});
      add({-cr[i - 1], -y[i], -z[i]});
      add({cr[i - 1], y[i], -z[i]});
      add({-cr[i], cr[i - 1]});
      add({-cr[i], y[i]});
      add({cr[i], -y[i], -cr[i - 1]});
    }
  }
  if (ly >= 1) {
    add({-z[ly], cr[ly - 1]});
    add({z[ly], -cr[ly - 1]});
  } else {
    add({-z[0]});
  }
  // Bits above the carry are forced to 0; left free, they would let z take other values than the
  // sum.
  for (std::size_t i = ly + 1; i < z.size(); ++i) add({-z[i]});
}

// Schoolbook multiplication by shifted rows. For x = 3 and y = 2, two bits each, p[0] is 0 and
// p[1] is 6, so z becomes 6.
void wrapper_base::add_helper_multiplication_p(std::span<const int> x, std::span<const int> y,
                                               std::span<const int> z) {
  if (x.size() > y.size()) std::swap(x, y);
  const std::size_t lx = x.size();
  const std::size_t ly = y.size();
  if (z.size() < lx + ly) throw Failure("add_helper_multiplication: target length to small!");
  // After the swap x is the shorter factor, so this catches an empty y too and ensures ly >= 1 for
  // p[ly - 1] below.
  if (lx == 0) throw Qorexceptions::InvalidArgument("add_helper_multiplication: a factor has no bits");
  auto add = [this](std::initializer_list<int> lits) {
    add_helper_clause_array(std::span<const int>(lits.begin(), lits.size()));
  };
  // Row i is x shifted by i bits, where bit i of y is set.
  std::vector<std::vector<int>> p(ly);
  for (std::size_t i = 0; i < ly; ++i) {
    p[i] = create_helper_variables(static_cast<int64_t>(lx + i));
    for (std::size_t j = 0; j < i; ++j) add({-p[i][j]});
    for (std::size_t j = i; j < i + lx; ++j) {
      add({y[i], -p[i][j]});
      add({-y[i], x[j - i], -p[i][j]});
      add({-y[i], -x[j - i], p[i][j]});
    }
  }
  // Running sums; q[0] is 0.
  std::vector<std::vector<int>> q(ly);
  // q[i] is as wide as p[i], and q[i + 1] one bit wider, just what add_helper_addition_p demands
  // of its target.
  for (std::size_t i = 0; i < ly; ++i) q[i] = create_helper_variables(static_cast<int64_t>(lx + i));
  for (std::size_t j = 0; j < lx; ++j) add({-q[0][j]});
  for (std::size_t i = 0; i + 1 < ly; ++i) add_helper_addition_p(p[i], q[i], q[i + 1]);
  add_helper_addition_p(p[ly - 1], q[ly - 1], z);
}

// h[i] is made true exactly when pair i differs, and the last clause asks for one such pair. h
// needs one entry per pair; without pairs that clause is empty and cannot be satisfied.
void wrapper_base::not_equal_pairs_raw(std::span<const int> h, std::span<const std::pair<int, int>> pairs) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto [a, b] = pairs[i];
    const int c1[3] = {-a, b, h[i]};
    const int c2[3] = {a, -b, h[i]};
    const int c3[3] = {-a, -b, -h[i]};
    const int c4[3] = {a, b, -h[i]};
    add_helper_clause_array(c1);
    add_helper_clause_array(c2);
    add_helper_clause_array(c3);
    add_helper_clause_array(c4);
  }
  add_helper_clause_array(h);
}

// The helper equals the conjunction in both directions, so a parent node may also use it negated.
int wrapper_base::formula_conjunction_raw(std::span<const int> lits) {
  const int h = create_helper_variable();
  conjunction_raw(h, lits);
  return h;
}

int wrapper_base::formula_disjunction_raw(std::span<const int> lits) {
  const int h = create_helper_variable();
  disjunction_raw(h, lits);
  return h;
}

// The first two clauses make h true when the sides agree, the last two make it false when they
// differ.
int wrapper_base::formula_equivalence_raw(int left, int right) {
  const int h = create_helper_variable();
  const int c1[3] = {h, -left, -right};
  const int c2[3] = {h, left, right};
  const int c3[3] = {-h, left, -right};
  const int c4[3] = {-h, -left, right};
  add_helper_clause_array(c1);
  add_helper_clause_array(c2);
  add_helper_clause_array(c3);
  add_helper_clause_array(c4);
  return h;
}

} // namespace Satwrapper

#include "qorlib/src/data/qormaths.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "qorlib/src/data/qorexceptions.hpp"

static_assert(sizeof(long) == sizeof(std::int64_t), "GMP's long conversions must cover int64_t");

namespace Qormaths {

namespace {

// Loops over a .. b inclusive without stepping past b, so b = INT64_MAX ends.
template <class F>
void for_range(std::int64_t a, std::int64_t b, F&& body) {
  if (a > b) return;
  for (std::int64_t i = a;; ++i) {
    body(i);
    if (i == b) break;
  }
}

[[noreturn]] void int_overflow(const char* op) {
  throw Qorexceptions::Failure(std::string("IntUtils.") + op + ": integer overflow");
}

int sign_of(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

} // namespace

// ---------------------------------------------------------------------------
namespace FloatUtils {

double factorial(std::int64_t n) {
  double r = 1.0;
  // Once the product is infinite it stays so; stopping there keeps huge n cheap.
  for (std::int64_t i = 2; i <= n && !std::isinf(r); ++i) r *= static_cast<double>(i);
  return r;
}

double choose(std::int64_t n, std::int64_t k) {
  if (k > n || k < 0) return 0.0;
  // C(n, k) = C(n, n - k): the shorter loop is exact for longer and never
  // overflows where the result itself is finite.
  const std::int64_t m = std::min(k, n - k);
  double r = 1.0;
  for (std::int64_t i = 1; i <= m && !std::isinf(r); ++i) {
    r = r * static_cast<double>(n - i + 1) / static_cast<double>(i);
  }
  return r;
}

double sum(std::int64_t a, std::int64_t b, const std::function<double(std::int64_t)>& f) {
  double r = 0.0;
  for_range(a, b, [&](std::int64_t i) { r += f(i); });
  return r;
}

double prod(std::int64_t a, std::int64_t b, const std::function<double(std::int64_t)>& f) {
  double r = 1.0;
  for_range(a, b, [&](std::int64_t i) { r *= f(i); });
  return r;
}

} // namespace FloatUtils

// ---------------------------------------------------------------------------
namespace IntUtils {

std::int64_t power(std::int64_t x, std::int64_t n) {
  if (n < 0) {
    if (x == 0) throw Qorexceptions::DivisionByZero();
    if (x == 1) return 1;
    if (x == -1) return (n % 2 == 0) ? 1 : -1;
    return 0; // |1 / x^|n|| < 1 truncates to 0
  }
  if (x == 0) return n == 0 ? 1 : 0;
  if (x == 1) return 1;
  if (x == -1) return (n % 2 == 0) ? 1 : -1;
  // |x| >= 2: at most 63 factors fit, so the plain loop is short.
  if (n > 63) int_overflow("power");
  std::int64_t r = 1;
  for (std::int64_t i = 0; i < n; ++i) {
    if (__builtin_mul_overflow(r, x, &r)) int_overflow("power");
  }
  return r;
}

std::int64_t factorial(std::int64_t n) {
  std::int64_t r = 1;
  for (std::int64_t i = 2; i <= n; ++i) {
    if (__builtin_mul_overflow(r, i, &r)) int_overflow("factorial");
  }
  return r;
}

std::int64_t choose(std::int64_t n, std::int64_t k) {
  if (k > n || k < 0) return 0;
  // With k <= n/2 every intermediate C(n, i) is at most the result, so an
  // intermediate beyond the range means the result is too; the 128-bit
  // product keeps r * (n - i + 1) exact before the exact division.
  const std::int64_t m = std::min(k, n - k);
  unsigned __int128 r = 1;
  for (std::int64_t i = 1; i <= m; ++i) {
    r = r * static_cast<unsigned __int128>(n - i + 1) / static_cast<unsigned __int128>(i);
    if (r > static_cast<unsigned __int128>(INT64_MAX)) int_overflow("choose");
  }
  return static_cast<std::int64_t>(r);
}

std::int64_t sum(std::int64_t a, std::int64_t b, const std::function<std::int64_t(std::int64_t)>& f) {
  // 128 bits cannot overflow within any feasible number of terms.
  __int128 r = 0;
  for_range(a, b, [&](std::int64_t i) { r += f(i); });
  if (r > INT64_MAX || r < INT64_MIN) int_overflow("sum");
  return static_cast<std::int64_t>(r);
}

std::int64_t prod(std::int64_t a, std::int64_t b, const std::function<std::int64_t(std::int64_t)>& f) {
  // Once the partial product leaves the range, only a later factor 0 can bring
  // the result back into it; every factor is still computed.
  std::int64_t r = 1;
  bool overflowed = false, zero = false;
  for_range(a, b, [&](std::int64_t i) {
    const std::int64_t v = f(i);
    if (v == 0) zero = true;
    if (!overflowed && __builtin_mul_overflow(r, v, &r)) overflowed = true;
  });
  if (zero) return 0;
  if (overflowed) int_overflow("prod");
  return r;
}

} // namespace IntUtils

// ---------------------------------------------------------------------------
namespace BigIntUtils {

namespace {

constexpr std::uint64_t max_power_bits = std::uint64_t{1} << 32;

[[noreturn]] void negative_exponent(const char* op) {
  throw Qorexceptions::InvalidArgument(std::string("BigIntUtils.") + op + ": negative exponent");
}

// base^exponent for a non-negative exponent, refusing results that could not
// reasonably be stored instead of letting the allocator abort the process.
big_int checked_power(const big_int& base, const big_int& exponent, const char* op) {
  if (sgn(exponent) < 0) negative_exponent(op);
  if (base == 0) return sgn(exponent) == 0 ? big_int(1) : big_int(0);
  if (base == 1) return 1;
  if (base == -1) return mpz_even_p(exponent.get_mpz_t()) ? big_int(1) : big_int(-1);
  const std::uint64_t bits = mpz_sizeinbase(base.get_mpz_t(), 2); // >= 2 here
  // The result has at least (bits - 1) * exponent + 1 bits.
  if (!mpz_fits_ulong_p(exponent.get_mpz_t()) || exponent.get_ui() > max_power_bits / (bits - 1)) {
    throw Qorexceptions::Failure(std::string("BigIntUtils.") + op + ": result too large");
  }
  big_int r;
  mpz_pow_ui(r.get_mpz_t(), base.get_mpz_t(), exponent.get_ui());
  return r;
}

void check_divisor(const big_int& y) {
  if (sgn(y) == 0) throw Qorexceptions::DivisionByZero();
}

} // namespace

big_int of_int(std::int64_t i) { return big_int(static_cast<long>(i)); }

std::int64_t to_int(const big_int& x) {
  if (!x.fits_slong_p()) throw Qorexceptions::Failure("BigIntUtils.to_int: integer overflow");
  return x.get_si();
}

double to_float(const big_int& x) { return x.get_d(); }
std::string to_string(const big_int& x) { return x.get_str(10); }
int compare(const big_int& x, const big_int& y) { return sign_of(cmp(x, y)); }
bool equal(const big_int& x, const big_int& y) { return x == y; }

#define QORMATHS_CONSTANT(name, value) \
  const big_int& name() {              \
    static const big_int c(value);     \
    return c;                          \
  }
QORMATHS_CONSTANT(zero, 0)
QORMATHS_CONSTANT(one, 1)
QORMATHS_CONSTANT(two, 2)
QORMATHS_CONSTANT(three, 3)
QORMATHS_CONSTANT(four, 4)
QORMATHS_CONSTANT(five, 5)
QORMATHS_CONSTANT(six, 6)
QORMATHS_CONSTANT(seven, 7)
QORMATHS_CONSTANT(eight, 8)
QORMATHS_CONSTANT(nine, 9)
#undef QORMATHS_CONSTANT

big_int mod_(const big_int& x, const big_int& y) {
  check_divisor(y);
  big_int r;
  mpz_mod(r.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t()); // sign of y ignored: 0 <= r < |y|
  return r;
}

std::int64_t mod_int(const big_int& x, std::int64_t i) { return mod_(x, of_int(i)).get_si(); }

big_int add(const big_int& x, const big_int& y) { return x + y; }
big_int add_int(const big_int& x, std::int64_t i) { return x + of_int(i); }
big_int sub(const big_int& x, const big_int& y) { return x - y; }
big_int sub_int(const big_int& x, std::int64_t i) { return x - of_int(i); }
big_int mult(const big_int& x, const big_int& y) { return x * y; }
big_int mult_int(const big_int& x, std::int64_t i) { return x * of_int(i); }

big_int div(const big_int& x, const big_int& y) {
  check_divisor(y);
  // Euclidean quotient: floor for a positive divisor, ceiling for a negative one.
  big_int q;
  if (sgn(y) > 0) {
    mpz_fdiv_q(q.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
  } else {
    mpz_cdiv_q(q.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
  }
  return q;
}

big_int div_int(const big_int& x, std::int64_t i) { return div(x, of_int(i)); }

big_int power_int_int(std::int64_t base, std::int64_t exponent) {
  return checked_power(of_int(base), of_int(exponent), "power_int_int");
}
big_int power_big_big(const big_int& base, const big_int& exponent) {
  return checked_power(base, exponent, "power_big_big");
}
big_int power_int_big(std::int64_t base, const big_int& exponent) {
  return checked_power(of_int(base), exponent, "power_int_big");
}
big_int power_big_int(const big_int& base, std::int64_t exponent) {
  return checked_power(base, of_int(exponent), "power_big_int");
}

bool even(const big_int& x) { return mpz_even_p(x.get_mpz_t()) != 0; }
bool odd(const big_int& x) { return mpz_odd_p(x.get_mpz_t()) != 0; }

big_int sum(std::int64_t a, std::int64_t b, const std::function<big_int(std::int64_t)>& f) {
  big_int r = 0;
  for_range(a, b, [&](std::int64_t i) { r += f(i); });
  return r;
}

big_int gcd(const big_int& x, const big_int& y) {
  big_int g;
  mpz_gcd(g.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
  return g;
}

} // namespace BigIntUtils

// ---------------------------------------------------------------------------
namespace {

enum class zero_denominator { division_by_zero_error, field_failure };

// The one normal form of both rational groups; they differ only in how a zero
// denominator is reported.
rational normalise(big_int n, big_int d, zero_denominator on_zero) {
  if (sgn(d) == 0) {
    if (on_zero == zero_denominator::division_by_zero_error) throw Qorexceptions::DivisionByZero();
    throw Qorexceptions::Failure("division by zero");
  }
  if (sgn(n) == 0) return rational{big_int(0), big_int(1)};
  big_int g;
  mpz_gcd(g.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
  if (g != 1) {
    mpz_divexact(n.get_mpz_t(), n.get_mpz_t(), g.get_mpz_t());
    mpz_divexact(d.get_mpz_t(), d.get_mpz_t(), g.get_mpz_t());
  }
  if (sgn(d) < 0) {
    mpz_neg(n.get_mpz_t(), n.get_mpz_t());
    mpz_neg(d.get_mpz_t(), d.get_mpz_t());
  }
  return rational{std::move(n), std::move(d)};
}

rational norm_r(big_int n, big_int d) {
  return normalise(std::move(n), std::move(d), zero_denominator::division_by_zero_error);
}
rational norm_f(big_int n, big_int d) { return normalise(std::move(n), std::move(d), zero_denominator::field_failure); }

} // namespace

namespace Rational {

rational of_big_int(const big_int& n) { return norm_r(n, big_int(1)); }
rational of_big_ints(const big_int& n, const big_int& d) { return norm_r(n, d); }
rational of_int(std::int64_t i) { return norm_r(BigIntUtils::of_int(i), big_int(1)); }
rational of_ints(std::int64_t n, std::int64_t d) { return norm_r(BigIntUtils::of_int(n), BigIntUtils::of_int(d)); }

double to_float(const rational& r) {
  // Both parts as doubles, divided; when either part exceeds the double range
  // that would give inf/inf or a NaN, so large values go through an exact
  // quotient instead.
  constexpr std::size_t safe_bits = 1000;
  if (mpz_sizeinbase(r.num.get_mpz_t(), 2) <= safe_bits && mpz_sizeinbase(r.den.get_mpz_t(), 2) <= safe_bits) {
    return r.num.get_d() / r.den.get_d();
  }
  mpq_class q(r.num, r.den);
  q.canonicalize();
  return q.get_d();
}

std::string format(const rational& r) {
  const double v = to_float(r);
  const int n = std::snprintf(nullptr, 0, "%.8f", v);
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.8f", v);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string format_fraction(const rational& r) {
  if (r.den == 1) return r.num.get_str(10);
  if (sgn(r.num) == 0) return "0";
  return r.num.get_str(10) + "/" + r.den.get_str(10);
}

big_int floor(const rational& r) { return BigIntUtils::div(r.num, r.den); }

int compare(const rational& r, const rational& s) {
  // The sign of the numerator of r - s, for positive denominators.
  return sign_of(cmp(r.num * s.den, s.num * r.den));
}

bool equal(const rational& r, const rational& s) { return r.num == s.num && r.den == s.den; }
rational min(const rational& r, const rational& s) { return compare(r, s) < 0 ? r : s; }
rational max(const rational& r, const rational& s) { return compare(r, s) < 0 ? s : r; }

const rational& zero() {
  static const rational z = norm_r(big_int(0), big_int(1));
  return z;
}
const rational& one() {
  static const rational o = norm_r(big_int(1), big_int(1));
  return o;
}

rational add(const rational& r, const rational& s) { return norm_r(r.num * s.den + s.num * r.den, r.den * s.den); }
rational sub(const rational& r, const rational& s) { return norm_r(r.num * s.den - s.num * r.den, r.den * s.den); }
rational mult(const rational& r, const rational& s) { return norm_r(r.num * s.num, r.den * s.den); }
rational div(const rational& r, const rational& s) { return norm_r(r.num * s.den, r.den * s.num); }

} // namespace Rational

// ---------------------------------------------------------------------------
namespace NumberFields {

const number_field<double>& float_field() {
  static const number_field<double> f{
      0.0,
      1.0,
      [](const double& a, const double& b) { return a + b; },
      [](const double& a) { return -a; },
      [](const double& a, const double& b) { return a - b; },
      [](const double& a, const double& b) { return a * b; },
      [](const double& a) { return 1.0 / a; },
      [](const double& a, const double& b) { return a / b; },
      [](const double& a, std::int64_t k) { return std::pow(a, static_cast<double>(k)); },
      [](const double& a, const double& b) { return Qorbasedata::structural_compare(a, b); },
      [](std::int64_t n, std::int64_t d) { return static_cast<double>(n) / static_cast<double>(d); },
  };
  return f;
}

namespace {

rational field_power(const rational& r, std::int64_t k) {
  // |k| computed unsigned so that INT64_MIN has a magnitude too.
  const std::uint64_t e = k < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
  big_int exponent;
  mpz_set_ui(exponent.get_mpz_t(), e);
  auto pw = [&](const big_int& b) {
    try {
      return BigIntUtils::power_big_big(b, exponent);
    } catch (const Qorexceptions::Failure&) {
      throw Qorexceptions::Failure("NumberFields.rational_field.power: result too large");
    }
  };
  big_int a = pw(r.num), b = pw(r.den);
  return k >= 0 ? norm_f(std::move(a), std::move(b)) : norm_f(std::move(b), std::move(a));
}

} // namespace

const number_field<rational>& rational_field() {
  static const number_field<rational> f{
      rational{big_int(0), big_int(1)},
      rational{big_int(1), big_int(1)},
      [](const rational& r, const rational& s) { return norm_f(r.num * s.den + s.num * r.den, r.den * s.den); },
      [](const rational& r) {
        return rational{-r.num, r.den};
      },
      [](const rational& r, const rational& s) { return norm_f(r.num * s.den - s.num * r.den, r.den * s.den); },
      [](const rational& r, const rational& s) { return norm_f(r.num * s.num, r.den * s.den); },
      [](const rational& r) { return norm_f(r.den, r.num); },
      [](const rational& r, const rational& s) { return norm_f(r.num * s.den, r.den * s.num); },
      field_power,
      [](const rational& r, const rational& s) { return sign_of(cmp(r.num * s.den, r.den * s.num)); },
      [](std::int64_t n, std::int64_t d) { return norm_f(BigIntUtils::of_int(n), BigIntUtils::of_int(d)); },
  };
  return f;
}

} // namespace NumberFields

// ---------------------------------------------------------------------------
namespace RandomUtils {

namespace {

// A uniform draw in 0 .. bound-1, where bound 0 stands for 2^64. Rejection
// sampling keeps the draw uniform and independent of the library's
// distribution implementation.
std::uint64_t draw_u64(std::uint64_t bound) {
  if (bound == 0) return generator()();
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound + 1) % bound;
  std::uint64_t x;
  do {
    x = generator()();
  } while (x > limit);
  return x % bound;
}

} // namespace

std::mt19937_64& generator() {
  static std::mt19937_64 gen(5489u);
  return gen;
}

void seed(std::uint64_t s) { generator().seed(s); }

void seed_from_system() {
  std::vector<std::int64_t> material = system_seed();
  std::seed_seq seq(material.begin(), material.end());
  generator().seed(seq);
}

std::int64_t draw_below(std::int64_t bound) {
  if (bound <= 0) throw Qorexceptions::InvalidArgument("RandomUtils: bound must be positive");
  return static_cast<std::int64_t>(draw_u64(static_cast<std::uint64_t>(bound)));
}

std::vector<std::int64_t> get_pairwise_different_from_range(std::int64_t n, std::int64_t lo, std::int64_t hi) {
  if (n < 0) throw Qorexceptions::InvalidArgument("RandomUtils.get_pairwise_different_from_range: negative count");
  // The size of the range in 128 bits: it reaches 2^64 for the full range and
  // is negative when hi < lo - 1.
  const __int128 m = static_cast<__int128>(hi) - lo + 1;
  if (n > m) throw Not_Enough_Choices();
  std::vector<std::int64_t> values(static_cast<std::size_t>(n));
  if (n == 0) return values;
  const std::uint64_t span = static_cast<std::uint64_t>(m - n + 1); // 2^64 wraps to 0, the full draw
  for (auto& v : values) v = static_cast<std::int64_t>(draw_u64(span));
  // Draws lie in 0 .. m - n, which may exceed INT64_MAX; sort them unsigned.
  std::sort(values.begin(), values.end(), [](std::int64_t a, std::int64_t b) {
    return static_cast<std::uint64_t>(a) < static_cast<std::uint64_t>(b);
  });
  for (std::int64_t i = 0; i < n; ++i) {
    auto& v = values[static_cast<std::size_t>(i)];
    v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) + static_cast<std::uint64_t>(lo) +
                                  static_cast<std::uint64_t>(i));
  }
  return values;
}

std::int64_t randrange(std::int64_t lo, std::int64_t hi) {
  if (hi < lo) throw Qorexceptions::InvalidArgument("RandomUtils: bound must be positive");
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1; // 0: 2^64
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + draw_u64(span));
}

std::vector<std::int64_t> system_seed() {
  std::random_device rd;
  std::vector<std::int64_t> out(8);
  for (auto& v : out) {
    v = static_cast<std::int64_t>((static_cast<std::uint64_t>(rd()) << 32) ^ static_cast<std::uint64_t>(rd()));
  }
  return out;
}

} // namespace RandomUtils

} // namespace Qormaths

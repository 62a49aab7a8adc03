// Numbers: integer and rational helpers, number fields and the process-wide
// random generator.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"

namespace Qormaths {

// Arbitrary-precision integers.
using big_int = mpz_class;

// An exact rational number. Every value made by the operations of Rational
// and of NumberFields::rational_field is normalised: den > 0,
// gcd(|num|, den) = 1, and zero is (0, 1). Equal rationals have equal fields.
struct rational {
  big_int num;
  big_int den;
  auto fields() const { return std::tie(num, den); }
};

// ---------------------------------------------------------------------------
// Combinatorics in double precision.
namespace FloatUtils {

// 1.0 * 2 * ... * n; 1.0 when n < 2; an infinity once the product leaves the
// double range.
double factorial(std::int64_t n);
// Binomial coefficient; 0.0 when k > n or k < 0.
double choose(std::int64_t n, std::int64_t k);
// f(a) + ... + f(b) from a upward, 0.0 when a > b (f is then not called).
double sum(std::int64_t a, std::int64_t b, const std::function<double(std::int64_t)>& f);
// f(a) * ... * f(b), 1.0 when a > b.
double prod(std::int64_t a, std::int64_t b, const std::function<double(std::int64_t)>& f);

} // namespace FloatUtils

// ---------------------------------------------------------------------------
// The same over machine integers. Results are exact; a result outside the
// 64-bit range fails with "IntUtils.<operation>: integer overflow".
namespace IntUtils {

// x to the power n. A negative n gives 1/x^|n| truncated toward zero
// (power(2, -1) = 0, power(-1, -3) = -1); 0 to a negative power is a
// division by zero.
std::int64_t power(std::int64_t x, std::int64_t n);
std::int64_t factorial(std::int64_t n);
// 0 when k > n or k < 0.
std::int64_t choose(std::int64_t n, std::int64_t k);
// Partial sums and products may leave the 64-bit range as long as the final
// result lies inside it.
std::int64_t sum(std::int64_t a, std::int64_t b, const std::function<std::int64_t(std::int64_t)>& f);
std::int64_t prod(std::int64_t a, std::int64_t b, const std::function<std::int64_t(std::int64_t)>& f);

// The number of set bits. Without the processor's instruction the builtin is
// a library call, too slow for the node-set ranks that count bits per lookup.
inline int popcount64(std::uint64_t x) {
#if defined(__POPCNT__)
  return __builtin_popcountll(x);
#else
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
}

} // namespace IntUtils

// ---------------------------------------------------------------------------
// Big integers. Division is Euclidean: 0 <= remainder < |divisor|; a zero
// divisor raises Qorexceptions::DivisionByZero.
namespace BigIntUtils {

big_int of_int(std::int64_t i);
// Fails with "BigIntUtils.to_int: integer overflow" outside the 64-bit range.
std::int64_t to_int(const big_int& x);
double to_float(const big_int& x);
std::string to_string(const big_int& x);
int compare(const big_int& x, const big_int& y); // -1, 0 or 1
bool equal(const big_int& x, const big_int& y);

const big_int& zero();
const big_int& one();
const big_int& two();
const big_int& three();
const big_int& four();
const big_int& five();
const big_int& six();
const big_int& seven();
const big_int& eight();
const big_int& nine();

big_int mod_(const big_int& x, const big_int& y);
std::int64_t mod_int(const big_int& x, std::int64_t i);
big_int add(const big_int& x, const big_int& y);
big_int add_int(const big_int& x, std::int64_t i);
big_int sub(const big_int& x, const big_int& y);
big_int sub_int(const big_int& x, std::int64_t i);
big_int mult(const big_int& x, const big_int& y);
big_int mult_int(const big_int& x, std::int64_t i);
big_int div(const big_int& x, const big_int& y);
big_int div_int(const big_int& x, std::int64_t i);

// base^exponent. A negative exponent is an invalid argument
// ("BigIntUtils.<operation>: negative exponent"); a result of more than
// 2^32 bits fails with "BigIntUtils.<operation>: result too large".
big_int power_int_int(std::int64_t base, std::int64_t exponent);
big_int power_big_big(const big_int& base, const big_int& exponent);
big_int power_int_big(std::int64_t base, const big_int& exponent);
big_int power_big_int(const big_int& base, std::int64_t exponent);

bool even(const big_int& x);
bool odd(const big_int& x);
big_int sum(std::int64_t a, std::int64_t b, const std::function<big_int(std::int64_t)>& f);
big_int gcd(const big_int& x, const big_int& y); // never negative

} // namespace BigIntUtils

// ---------------------------------------------------------------------------
// Exact rationals. A zero denominator raises Qorexceptions::DivisionByZero
// (of_big_ints, of_ints, and div by zero).
namespace Rational {

rational of_big_int(const big_int& n);
rational of_big_ints(const big_int& n, const big_int& d);
rational of_int(std::int64_t i);
rational of_ints(std::int64_t n, std::int64_t d);
double to_float(const rational& r);
std::string format(const rational& r);          // "%.8f" of to_float
std::string format_fraction(const rational& r); // "n" or "n/d"
big_int floor(const rational& r);
int compare(const rational& r, const rational& s); // -1, 0 or 1
bool equal(const rational& r, const rational& s);
rational min(const rational& r, const rational& s); // s on a tie
rational max(const rational& r, const rational& s); // r on a tie
const rational& zero();
const rational& one();
rational add(const rational& r, const rational& s);
rational sub(const rational& r, const rational& s);
rational mult(const rational& r, const rational& s);
rational div(const rational& r, const rational& s);

} // namespace Rational

// ---------------------------------------------------------------------------
// Records of field operations, so that an algorithm can be written once over
// an abstract number type.
namespace NumberFields {

template <class T>
struct number_field {
  T zero;
  T one;
  std::function<T(const T&, const T&)> add;
  std::function<T(const T&)> neg;
  std::function<T(const T&, const T&)> sub;
  std::function<T(const T&, const T&)> mult;
  std::function<T(const T&)> inv;
  std::function<T(const T&, const T&)> div;
  std::function<T(const T&, std::int64_t)> power;
  std::function<int(const T&, const T&)> compare;
  std::function<T(std::int64_t, std::int64_t)> of_ints;
};

// Doubles under IEEE rules (no failures); compare puts NaN below every other
// value and equal to itself.
const number_field<double>& float_field();
// Normalised rationals; a zero denominator anywhere fails with the
// Qorexceptions::Failure "division by zero".
const number_field<rational>& rational_field();

} // namespace NumberFields

// ---------------------------------------------------------------------------
namespace RandomUtils {

// Raised when more pairwise different values are asked than a range holds.
class Not_Enough_Choices : public std::exception {
public:
  const char* what() const noexcept override { return "Qormaths.RandomUtils.Not_Enough_Choices"; }
};

// The one generator of the process. Seeded from the system by seed_from_system()
// at start-up; tests reseed it with seed().
std::mt19937_64& generator();
void seed(std::uint64_t s);
void seed_from_system();

// A uniform draw in 0 .. bound-1; a bound that is not positive is an
// invalid-argument failure ("RandomUtils: bound must be positive").
std::int64_t draw_below(std::int64_t bound);

// n pairwise different integers from lo to hi inclusive, increasing. Fails
// with Not_Enough_Choices when n exceeds hi - lo + 1 (so asking 0 values of a
// range with hi < lo - 1 fails too); a negative n is an invalid argument.
std::vector<std::int64_t> get_pairwise_different_from_range(std::int64_t n, std::int64_t lo, std::int64_t hi);
// One integer from lo to hi inclusive; hi < lo is the invalid argument of a
// bound that is not positive.
std::int64_t randrange(std::int64_t lo, std::int64_t hi);
// Fresh seed material from the system's randomness source.
std::vector<std::int64_t> system_seed();

} // namespace RandomUtils

} // namespace Qormaths

namespace Qorbasedata {

// Big integers take part in the default order only by identity: the very same
// stored value is equal to itself, two different ones cannot be ordered.
template <>
struct Structural<mpz_class> {
  static int compare(const mpz_class& a, const mpz_class& b) {
    if (&a == &b) return 0;
    throw Qorexceptions::InvalidArgument("compare: abstract value");
  }
};

} // namespace Qorbasedata

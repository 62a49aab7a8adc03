/*
 * Tests arithmetic at its limits: 64-bit functions that return the exact result or fail, doubles
 * that run to infinity, big integers, rationals in lowest terms, number fields and random draws.
 * Expected values are mostly worked literals, while random rationals are checked against GMP's own
 * mpq_class. The random functions draw from generator state shared through RandomUtils::seed, so a
 * test whose outcome depends on the drawn values seeds first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"

using namespace Qormaths;

namespace {

// E is named by the caller and F is deduced. An exception of another type is not caught here and
// reaches the test framework as a failure. If f returns normally, ADD_FAILURE records that.
template <class E, class F>
void expect_text(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "expected a failure with \"" << text << "\"";
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

big_int big(const char* s) { return big_int(s); }

// Comparing the parts separately also checks the normal form: 2/-3 or -4/6 would be caught
// although the value is right.
void expect_rational(const rational& r, const char* num, const char* den) {
  EXPECT_EQ(r.num.get_str(), num);
  EXPECT_EQ(r.den.get_str(), den);
}

} // namespace

// ---------------------------------------------------------------------------
// Machine integers and doubles

TEST(IntUtils, ExactResults) {
  struct Case {
    const char* what;
    std::int64_t got, want;
  };
  // The calls run while this table is built, so an exception from one row ends the test before the
  // loop. With a negative exponent the integer result is 0 except for bases 1 and -1, and -2 to
  // the power 63 fits because the negative range reaches one further than the positive.
  const Case cases[] = {
      {"choose(5,2)", IntUtils::choose(5, 2), 10},
      {"choose(5,0)", IntUtils::choose(5, 0), 1},
      {"choose(5,6)", IntUtils::choose(5, 6), 0},
      {"choose(5,-1)", IntUtils::choose(5, -1), 0},
      // Intermediate C(70, 35) does not fit, the result does.
      {"choose(70,69)", IntUtils::choose(70, 69), 70},
      {"choose(66,33)", IntUtils::choose(66, 33), 7219428434016265740},
      {"power(2,10)", IntUtils::power(2, 10), 1024},
      {"power(2,-1)", IntUtils::power(2, -1), 0},
      {"power(-2,3)", IntUtils::power(-2, 3), -8},
      {"power(-1,-3)", IntUtils::power(-1, -3), -1},
      {"power(1,-7)", IntUtils::power(1, -7), 1},
      {"power(0,0)", IntUtils::power(0, 0), 1},
      // Beyond 2^53, where a double power loses digits.
      {"power(3,39)", IntUtils::power(3, 39), 4052555153018976267},
      {"power(-2,63)", IntUtils::power(-2, 63), INT64_MIN},
      {"factorial(0)", IntUtils::factorial(0), 1},
      {"factorial(1)", IntUtils::factorial(1), 1},
      {"factorial(20)", IntUtils::factorial(20), 2432902008176640000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(IntUtils, OverflowAndZeroPowerFail) {
  expect_text<Qorexceptions::Failure>([] { IntUtils::power(2, 63); }, "IntUtils.power: integer overflow");
  // An exponent this large has to be refused early, since multiplying once per unit of it would
  // not finish.
  expect_text<Qorexceptions::Failure>([] { IntUtils::power(3, INT64_MAX); }, "IntUtils.power: integer overflow");
  expect_text<Qorexceptions::Failure>([] { IntUtils::factorial(21); }, "IntUtils.factorial: integer overflow");
  expect_text<Qorexceptions::Failure>([] { IntUtils::factorial(INT64_MAX); }, "IntUtils.factorial: integer overflow");
  expect_text<Qorexceptions::Failure>([] { IntUtils::choose(68, 34); }, "IntUtils.choose: integer overflow");
  expect_text<Qorexceptions::Failure>([] { IntUtils::choose(INT64_MAX, INT64_MAX / 2); },
                                      "IntUtils.choose: integer overflow");
  // A negative power of zero is a division by zero, reported by a different exception from
  // overflow.
  EXPECT_THROW(IntUtils::power(0, -1), Qorexceptions::DivisionByZero);
}

TEST(IntUtils, SumAndProd) {
  int calls = 0;
  auto counted = [&](std::int64_t i) {
    ++calls;
    return i;
  };
  // The range 3..2 is empty, so a sum gives 0, a product gives 1, and the callback must not run,
  // as the counter confirms below.
  EXPECT_EQ(IntUtils::sum(3, 2, counted), 0);
  EXPECT_EQ(IntUtils::prod(3, 2, counted), 1);
  EXPECT_EQ(FloatUtils::sum(3, 2, [&](std::int64_t) { return ++calls, 1.0; }), 0.0);
  EXPECT_EQ(FloatUtils::prod(3, 2, [&](std::int64_t) { return ++calls, 2.0; }), 1.0);
  EXPECT_EQ(calls, 0);

  EXPECT_EQ(IntUtils::sum(1, 4, counted), 10);
  EXPECT_EQ(IntUtils::prod(1, 5, counted), 120);
  // A range that ends at the largest integer terminates.
  EXPECT_EQ(IntUtils::sum(INT64_MAX - 1, INT64_MAX, [](std::int64_t) { return 1; }), 2);

  // Partial results may leave the range when the result does not.
  const std::vector<std::int64_t> up_and_down{INT64_MAX, INT64_MAX, -INT64_MAX};
  // The first two terms reach twice INT64_MAX, which needs a wider accumulator, before the third
  // brings the sum back into range.
  EXPECT_EQ(IntUtils::sum(0, 2, [&](std::int64_t i) { return up_and_down[i]; }), INT64_MAX);
  const std::vector<std::int64_t> big_then_zero{INT64_MAX, 4, 0, 5};
  calls = 0;
  // INT64_MAX * 4 is already out of range when the zero arrives and settles the product. All four
  // calls are still expected, so the function may stop neither at the excess nor at the zero.
  EXPECT_EQ(IntUtils::prod(0, 3, [&](std::int64_t i) { return ++calls, big_then_zero[i]; }), 0);
  EXPECT_EQ(calls, 4);

  expect_text<Qorexceptions::Failure>([] { IntUtils::sum(0, 1, [](std::int64_t) { return INT64_MAX; }); },
                                      "IntUtils.sum: integer overflow");
  // Three factors of 2^32 make 2^96, with no zero to bring the product back.
  expect_text<Qorexceptions::Failure>([] { IntUtils::prod(0, 2, [](std::int64_t) { return INT64_C(1) << 32; }); },
                                      "IntUtils.prod: integer overflow");
}

TEST(FloatUtils, CombinatoricsStayBoundedAndExact) {
  EXPECT_EQ(FloatUtils::choose(5, 2), 10.0);
  EXPECT_EQ(FloatUtils::choose(5, 6), 0.0);
  EXPECT_EQ(FloatUtils::choose(5, -1), 0.0);
  EXPECT_EQ(FloatUtils::factorial(0), 1.0);
  EXPECT_EQ(FloatUtils::factorial(1), 1.0);
  // 170 is the last factorial a double can hold: 171! is about 1.2e309, beyond the limit of about
  // 1.8e308.
  EXPECT_TRUE(std::isfinite(FloatUtils::factorial(170)));
  EXPECT_TRUE(std::isinf(FloatUtils::factorial(171)));
  // Huge arguments end quickly instead of looping n times.
  EXPECT_TRUE(std::isinf(FloatUtils::factorial(INT64_MAX)));
  EXPECT_TRUE(std::isinf(FloatUtils::choose(INT64_MAX, INT64_MAX / 2)));
  // By symmetry this equals choosing 1 out of 10^18, so the result is 10^18, which a double holds
  // exactly.
  EXPECT_EQ(FloatUtils::choose(1000000000000000000, 999999999999999999), 1e18);
  EXPECT_EQ(FloatUtils::sum(1, 4, [](std::int64_t i) { return 0.5 * i; }), 5.0);
}

// ---------------------------------------------------------------------------
// Big integers

TEST(BigIntUtils, EuclideanDivision) {
  struct Case {
    std::int64_t x, y, q, r;
  };
  // The remainder is never negative and x = q * y + r holds. For -7 by 2 this gives -4 and 1,
  // where the built-in operators give -3 and -1. For -7 by -2 it gives 4 and 1, since 4 * -2 + 1 =
  // -7.
  const Case cases[] = {{7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -3, 1}, {-7, -2, 4, 1}, {6, -3, -2, 0}, {0, 5, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " by " + std::to_string(c.y));
    const big_int x = BigIntUtils::of_int(c.x);
    EXPECT_EQ(BigIntUtils::to_int(BigIntUtils::div(x, BigIntUtils::of_int(c.y))), c.q);
    EXPECT_EQ(BigIntUtils::to_int(BigIntUtils::div_int(x, c.y)), c.q);
    EXPECT_EQ(BigIntUtils::to_int(BigIntUtils::mod_(x, BigIntUtils::of_int(c.y))), c.r);
    EXPECT_EQ(BigIntUtils::mod_int(x, c.y), c.r);
  }
  const big_int x = BigIntUtils::of_int(5);
  EXPECT_THROW(BigIntUtils::div(x, BigIntUtils::zero()), Qorexceptions::DivisionByZero);
  EXPECT_THROW(BigIntUtils::div_int(x, 0), Qorexceptions::DivisionByZero);
  EXPECT_THROW(BigIntUtils::mod_(x, BigIntUtils::zero()), Qorexceptions::DivisionByZero);
  EXPECT_THROW(BigIntUtils::mod_int(x, 0), Qorexceptions::DivisionByZero);
}

TEST(BigIntUtils, ParityGcdConversions) {
  EXPECT_TRUE(BigIntUtils::even(BigIntUtils::of_int(-4)));
  // The built-in remainder of -3 by 2 is -1, so a parity test that looks for 1 would miss negative
  // odd numbers.
  EXPECT_TRUE(BigIntUtils::odd(BigIntUtils::of_int(-3)));
  EXPECT_FALSE(BigIntUtils::even(BigIntUtils::of_int(-3)));
  // The gcd is not negative whatever the signs, and a zero argument yields the absolute value of
  // the other.
  EXPECT_EQ(BigIntUtils::gcd(BigIntUtils::zero(), BigIntUtils::of_int(-6)), 6);
  EXPECT_EQ(BigIntUtils::gcd(BigIntUtils::of_int(-4), BigIntUtils::of_int(6)), 2);
  EXPECT_EQ(BigIntUtils::to_string(BigIntUtils::of_int(-42)), "-42");
  // The smallest integer has no positive counterpart in 64 bits, so the conversion may not go
  // through its absolute value.
  EXPECT_EQ(BigIntUtils::to_int(BigIntUtils::of_int(INT64_MIN)), INT64_MIN);
  // The result is the sign, 1, and not the difference 7.
  EXPECT_EQ(BigIntUtils::compare(BigIntUtils::nine(), BigIntUtils::two()), 1);
  EXPECT_EQ(BigIntUtils::compare(BigIntUtils::zero(), BigIntUtils::one()), -1);
  EXPECT_EQ(BigIntUtils::sub_int(BigIntUtils::seven(), 10), -3);
  // 10 + 100 + 1000 = 1110.
  EXPECT_EQ(BigIntUtils::sum(1, 3, [](std::int64_t i) { return BigIntUtils::power_int_int(10, i); }), 1110);
  expect_text<Qorexceptions::Failure>(
      [] { BigIntUtils::to_int(BigIntUtils::add_int(BigIntUtils::of_int(INT64_MAX), 1)); },
      "BigIntUtils.to_int: integer overflow");
}

TEST(BigIntUtils, Powers) {
  EXPECT_EQ(BigIntUtils::to_string(BigIntUtils::power_int_int(3, 50)), "717897987691852588770249");
  EXPECT_EQ(BigIntUtils::power_int_int(0, 0), 1);
  EXPECT_EQ(BigIntUtils::power_big_int(BigIntUtils::of_int(-2), 3), -8);
  // Bases 0 and +-1 need no digits whatever the exponent.
  const big_int huge = big("123456789012345678901234567890123");
  // The exponent ends in 3 and is odd, so -1 keeps its sign.
  EXPECT_EQ(BigIntUtils::power_int_big(-1, huge), -1);
  EXPECT_EQ(BigIntUtils::power_int_big(0, huge), 0);
  expect_text<Qorexceptions::InvalidArgument>([] { BigIntUtils::power_int_int(2, -1); },
                                              "BigIntUtils.power_int_int: negative exponent");
  expect_text<Qorexceptions::InvalidArgument>(
      [] { BigIntUtils::power_big_big(BigIntUtils::two(), BigIntUtils::of_int(-1)); },
      "BigIntUtils.power_big_big: negative exponent");
  expect_text<Qorexceptions::Failure>([&] { BigIntUtils::power_int_big(2, huge); },
                                      "BigIntUtils.power_int_big: result too large");
  // 2 to the power 2^40 would take about 128 GiB of digits, so the refusal must come before the
  // computation.
  expect_text<Qorexceptions::Failure>([] { BigIntUtils::power_big_int(BigIntUtils::two(), INT64_C(1) << 40); },
                                      "BigIntUtils.power_big_int: result too large");
}

TEST(BigIntUtils, DefaultOrderRefusesDifferentValues) {
  // Both hold 5, yet the default order refuses to compare them. It returns 0 just for an object
  // against itself, so numeric order has to come from BigIntUtils::compare.
  const big_int a(5), b(5);
  EXPECT_EQ(Qorbasedata::structural_compare(a, a), 0);
  expect_text<Qorexceptions::InvalidArgument>([&] { Qorbasedata::structural_compare(a, b); },
                                              "compare: abstract value");
  // Records of big integers inherit the refusal; the same record is equal to itself.
  const rational r = Rational::of_int(1), s = Rational::of_int(1);
  EXPECT_EQ(Qorbasedata::structural_compare(r, r), 0);
  expect_text<Qorexceptions::InvalidArgument>([&] { Qorbasedata::structural_compare(r, s); },
                                              "compare: abstract value");
}

// ---------------------------------------------------------------------------
// Rationals

TEST(Rational, NormalFormAndTexts) {
  // The common factor 2 is divided out and the sign moves to the numerator: 4/-6 becomes -2/3.
  const rational r = Rational::of_ints(4, -6);
  expect_rational(r, "-2", "3");
  EXPECT_EQ(Rational::format_fraction(r), "-2/3");
  // The decimal text has eight places and is rounded, which turns the last 6 into a 7.
  EXPECT_EQ(Rational::format(r), "-0.66666667");
  expect_rational(Rational::of_ints(0, -5), "0", "1");
  // A denominator of 1 is left out of the fraction text.
  EXPECT_EQ(Rational::format_fraction(Rational::of_ints(0, -5)), "0");
  EXPECT_EQ(Rational::format_fraction(Rational::of_int(7)), "7");
  EXPECT_EQ(Rational::format(Rational::of_int(7)), "7.00000000");
  expect_rational(Rational::of_big_ints(big("-100000000000000000000"), big("-300000000000000000000")), "1", "3");
  // Floor goes towards minus infinity: -3.5 gives -4, where truncation would give -3.
  EXPECT_EQ(Rational::floor(Rational::of_ints(-7, 2)), -4);
  EXPECT_EQ(Rational::floor(Rational::of_ints(7, 2)), 3);
  // The denominator is enough to show which of the two arguments was returned.
  EXPECT_EQ(Rational::max(Rational::of_ints(1, 3), Rational::of_ints(1, 2)).den, 2);
  EXPECT_EQ(Rational::min(Rational::of_ints(1, 3), Rational::of_ints(1, 2)).den, 3);
  EXPECT_TRUE(Rational::equal(Rational::zero(), Rational::of_ints(0, 9)));
  EXPECT_TRUE(Rational::equal(Rational::one(), Rational::of_ints(-9, -9)));
}

TEST(Rational, ZeroDenominatorIsDivisionByZero) {
  EXPECT_THROW(Rational::of_ints(3, 0), Qorexceptions::DivisionByZero);
  // The zero denominator decides, whatever the numerator, so 0/0 fails as well.
  EXPECT_THROW(Rational::of_ints(0, 0), Qorexceptions::DivisionByZero);
  EXPECT_THROW(Rational::of_big_ints(BigIntUtils::one(), BigIntUtils::zero()), Qorexceptions::DivisionByZero);
  EXPECT_THROW(Rational::div(Rational::one(), Rational::zero()), Qorexceptions::DivisionByZero);
}

TEST(Rational, HugePartsStillConvertToDouble) {
  // Both parts beyond the double range: a naive quotient would be inf/inf.
  const big_int p = BigIntUtils::power_int_int(10, 400);
  // p + 1 shares no factor with 3 * p, because 10^400 + 1 leaves 2 when divided by 3. Reduction
  // therefore cannot shrink the parts, and the conversion has to cope with their full size.
  const rational third = Rational::of_big_ints(p + 1, 3 * p);
  EXPECT_NEAR(Rational::to_float(third), 1.0 / 3.0, 1e-15);
  EXPECT_EQ(Rational::format(third), "0.33333333");
}

TEST(Rational, AgreesWithGmpRationals) {
  const std::uint64_t seed = 20240611;
  SCOPED_TRACE("seed " + std::to_string(seed));
  RandomUtils::seed(seed);
  auto part = [](bool allow_zero) {
    // Mix small values (many common factors and ties) with products of
    // 64-bit values (several limbs).
    big_int v = RandomUtils::randrange(allow_zero ? -12 : 1, 12);
    if (RandomUtils::draw_below(3) == 0)
      v *= big_int(static_cast<long>(RandomUtils::randrange(INT64_MIN / 2, INT64_MAX / 2)));
    // The large random factor can be zero too, and a denominator of zero would make both libraries
    // fail. The value may still be negative, which tests moving the sign.
    if (!allow_zero && v == 0) v = 1;
    return v;
  };
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const big_int a = part(true), b = part(false) * (RandomUtils::draw_below(2) ? 1 : -1);
    const big_int c = part(true), d = part(false);
    const rational r = Rational::of_big_ints(a, b), s = Rational::of_big_ints(c, d);
    mpq_class qr(a, b), qs(c, d);
    // mpq_class does not reduce the pair it is built from, and GMP expects canonical operands for
    // arithmetic and comparison.
    qr.canonicalize();
    qs.canonicalize();
    auto same = [](const rational& x, const mpq_class& q) { return x.num == q.get_num() && x.den == q.get_den(); };
    ASSERT_TRUE(same(r, qr));
    // GMP operators return unevaluated expressions, so the result is wrapped in mpq_class to give
    // the lambda a value with its own numerator and denominator.
    ASSERT_TRUE(same(Rational::add(r, s), mpq_class(qr + qs)));
    ASSERT_TRUE(same(Rational::sub(r, s), mpq_class(qr - qs)));
    ASSERT_TRUE(same(Rational::mult(r, s), mpq_class(qr * qs)));
    if (qs != 0) {
      ASSERT_TRUE(same(Rational::div(r, s), mpq_class(qr / qs)));
    }
    // The difference of the two tests is 1, 0 or -1, so the exact return value is checked and not
    // just its sign.
    ASSERT_EQ(Rational::compare(r, s), (qr > qs) - (qr < qs));
    ASSERT_EQ(Rational::equal(r, s), qr == qs);
    big_int fl;
    // mpz_fdiv_q rounds the quotient towards minus infinity, which is what floor needs for
    // negative fractions.
    mpz_fdiv_q(fl.get_mpz_t(), qr.get_num_mpz_t(), qr.get_den_mpz_t());
    ASSERT_EQ(Rational::floor(r), fl);
    ASSERT_EQ(Rational::format_fraction(r), qr.get_str());

    // The field object has operations of its own, so they are checked on the same operands as the
    // Rational functions.
    const auto& F = NumberFields::rational_field();
    ASSERT_TRUE(same(F.add(r, s), mpq_class(qr + qs)));
    ASSERT_TRUE(same(F.sub(r, s), mpq_class(qr - qs)));
    ASSERT_TRUE(same(F.mult(r, s), mpq_class(qr * qs)));
    ASSERT_TRUE(same(F.neg(r), mpq_class(-qr)));
    if (qs != 0) {
      ASSERT_TRUE(same(F.div(r, s), mpq_class(qr / qs)));
    }
    ASSERT_EQ(F.compare(r, s), (qr > qs) - (qr < qs));
  }
}

// ---------------------------------------------------------------------------
// Number fields

TEST(NumberFields, RationalField) {
  const auto& F = NumberFields::rational_field();
  expect_rational(F.of_ints(2, -4), "-1", "2");
  expect_rational(F.inv(F.of_ints(-1, 2)), "-2", "1");
  expect_rational(F.power(F.of_ints(2, 3), 2), "4", "9");
  expect_rational(F.power(F.of_ints(2, 3), -2), "9", "4");
  // A negative exponent inverts first: (-3/2)^3 = -27/8, with the sign back in the numerator.
  expect_rational(F.power(F.of_ints(-2, 3), -3), "-27", "8");
  expect_rational(F.power(F.of_ints(2, 3), 0), "1", "1");
  expect_rational(F.power(F.zero, 0), "1", "1");
  // Negating this exponent does not fit in 64 bits. It is even, so the result for base -1 is 1.
  expect_rational(F.power(F.of_ints(-1, 1), INT64_MIN), "1", "1");
  EXPECT_EQ(F.compare(F.of_ints(1, 3), F.of_ints(1, 2)), -1);
  EXPECT_EQ(F.compare(F.of_ints(2, 4), F.of_ints(1, 2)), 0);
  expect_rational(F.zero, "0", "1");
  expect_rational(F.one, "1", "1");

  const rational half = F.of_ints(1, 2);
  // The field reports a zero divisor as a Failure with this text, while the Rational functions
  // above are expected to throw DivisionByZero.
  expect_text<Qorexceptions::Failure>([&] { F.div(half, F.zero); }, "division by zero");
  expect_text<Qorexceptions::Failure>([&] { F.inv(F.zero); }, "division by zero");
  expect_text<Qorexceptions::Failure>([&] { F.of_ints(0, 0); }, "division by zero");
  expect_text<Qorexceptions::Failure>([&] { F.power(F.zero, -1); }, "division by zero");
  // The same exponent with base 1/2 would need 2 to the power 2^63, so it is refused.
  expect_text<Qorexceptions::Failure>([&] { F.power(half, INT64_MIN); },
                                      "NumberFields.rational_field.power: result too large");
}

TEST(NumberFields, FloatField) {
  const auto& F = NumberFields::float_field();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isinf(F.inv(0.0)));
  EXPECT_TRUE(std::isnan(F.div(0.0, 0.0)));
  // NaN ranks below the number 1.0 and equal to itself, which keeps the comparison consistent
  // where the built-in operators would answer false each time.
  EXPECT_EQ(F.compare(nan, 1.0), -1);
  EXPECT_EQ(F.compare(1.0, nan), 1);
  EXPECT_EQ(F.compare(nan, nan), 0);
  EXPECT_EQ(F.compare(2.0, 1.0), 1);
  EXPECT_EQ(F.of_ints(1, 4), 0.25);
  EXPECT_EQ(F.power(2.0, -1), 0.5);
  EXPECT_EQ(F.sub(F.one, F.neg(F.one)), 2.0);
}

// ---------------------------------------------------------------------------
// Random choices

TEST(RandomUtils, BoundsAndCounts) {
  // INT64_C gives the values the same type as INT64_MIN, which deduction from a braced list
  // requires.
  for (std::int64_t bound : {INT64_C(0), INT64_C(-1), INT64_MIN}) {
    expect_text<Qorexceptions::InvalidArgument>([&] { RandomUtils::draw_below(bound); },
                                                "RandomUtils: bound must be positive");
  }
  // The range 5..4 holds no value, so the failure is that of a bound of zero.
  expect_text<Qorexceptions::InvalidArgument>([] { RandomUtils::randrange(5, 4); },
                                              "RandomUtils: bound must be positive");
  expect_text<Qorexceptions::InvalidArgument>([] { RandomUtils::get_pairwise_different_from_range(-1, 0, 9); },
                                              "RandomUtils.get_pairwise_different_from_range: negative count");
  // 5..7 holds three values and four different ones are asked for. This has its own exception,
  // apart from the invalid negative count above.
  expect_text<RandomUtils::Not_Enough_Choices>([] { RandomUtils::get_pairwise_different_from_range(4, 5, 7); },
                                               "Qormaths.RandomUtils.Not_Enough_Choices");
  // Zero values fit a range of size 0 but not one of negative size.
  EXPECT_TRUE(RandomUtils::get_pairwise_different_from_range(0, 5, 4).empty());
  EXPECT_THROW(RandomUtils::get_pairwise_different_from_range(0, 5, 3), RandomUtils::Not_Enough_Choices);
  EXPECT_TRUE(RandomUtils::get_pairwise_different_from_range(0, 5, 7).empty());
  // Three different values out of three leave a single sorted answer, so no seed is needed; the
  // repeats cover different internal draws.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(RandomUtils::get_pairwise_different_from_range(3, 5, 7), (std::vector<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(RandomUtils::randrange(4, 4), 4);
  }
  // One past the upper end does not exist in 64 bits, so the range may not be handled by computing
  // hi + 1.
  EXPECT_EQ(RandomUtils::get_pairwise_different_from_range(2, INT64_MAX - 1, INT64_MAX),
            (std::vector<std::int64_t>{INT64_MAX - 1, INT64_MAX}));
}

TEST(RandomUtils, DrawsStayInRangeAndFollowTheSeed) {
  const std::uint64_t seed = 7;
  SCOPED_TRACE("seed " + std::to_string(seed));
  RandomUtils::seed(seed);
  struct Range {
    std::int64_t lo, hi;
  };
  const Range ranges[] = {{-3, 3}, {0, 0}, {INT64_MIN, INT64_MAX}, {INT64_MIN, INT64_MIN + 5}, {-1, INT64_MAX}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::to_string(r.lo) + " .. " + std::to_string(r.hi));
    // The full range holds 2^64 values, one more than an unsigned 64-bit integer can express, so
    // the size is computed in 128 bits.
    const unsigned __int128 m = static_cast<unsigned __int128>(static_cast<__int128>(r.hi) - r.lo + 1);
    for (std::int64_t n : {1, 2, 7}) {
      // Some ranges are smaller than the request: 0..0 holds one value and INT64_MIN..INT64_MIN +
      // 5 six. The range -3..3 holds exactly seven, so there the last count takes everything.
      if (static_cast<unsigned __int128>(n) > m) continue;
      for (int t = 0; t < 50; ++t) {
        const auto v = RandomUtils::get_pairwise_different_from_range(n, r.lo, r.hi);
        ASSERT_EQ(v.size(), static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < v.size(); ++i) {
          ASSERT_GE(v[i], r.lo);
          ASSERT_LE(v[i], r.hi);
          if (i > 0) {
            // Strict growth shows in one check that the values are sorted and pairwise different.
            ASSERT_LT(v[i - 1], v[i]);
          }
        }
        const std::int64_t x = RandomUtils::randrange(r.lo, r.hi);
        ASSERT_GE(x, r.lo);
        ASSERT_LE(x, r.hi);
      }
    }
  }
  // Every value of a small range turns up, both ends included.
  std::vector<int> seen(7, 0);
  // Adding 3 maps -3..3 to the indices 0..6. An even spread gives about 100 hits each, so the
  // limit of 50 leaves a wide margin.
  for (int t = 0; t < 700; ++t) ++seen[static_cast<std::size_t>(RandomUtils::randrange(-3, 3) + 3)];
  for (int c : seen) EXPECT_GT(c, 50);
  // The full 64-bit range reaches negative and positive values alike.
  bool neg = false, pos = false;
  // The conditional expression selects the flag itself, which is then set.
  for (int t = 0; t < 64; ++t) (RandomUtils::randrange(INT64_MIN, INT64_MAX) < 0 ? neg : pos) = true;
  EXPECT_TRUE(neg && pos);

  RandomUtils::seed(seed);
  const auto a = RandomUtils::get_pairwise_different_from_range(5, 0, 1000);
  // Seeding again restarts the sequence, so the second call must repeat the first exactly.
  RandomUtils::seed(seed);
  EXPECT_EQ(RandomUtils::get_pairwise_different_from_range(5, 0, 1000), a);
}

/*
 * Checks numbered cells with their id allocator, and bit vectors, mostly at their edges. Ids are
 * handed out, released and reused, and the cells build on this: they are ordered by id while
 * identity belongs to the cell, so a freed cell and its successor can compare as 0 without being
 * equal. Bit vectors hold the least significant bit first, and fixed-width operations drop what
 * does not fit. Wrong arguments must throw, though some out-of-range positions have a defined
 * answer instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qorbasedata.hpp"

using namespace Qorbasedata;

TEST(IdAllocator, ReusesReleasedIdsLastFirst) {
  id_allocator a = NumberedCells::new_assignment();
  EXPECT_EQ(NumberedCells::assign(a), 0);
  EXPECT_EQ(NumberedCells::assign(a), 1);
  EXPECT_EQ(NumberedCells::assign(a), 2);
  NumberedCells::release(a, 1);
  EXPECT_EQ(NumberedCells::assign(a), 1);
  // With the counter at 3, releasing 2 just lowers it to 2 and leaves the free list empty.
  // Releasing 0 and then 1 below goes through the free list, so they come back as 1, then 0, and
  // the next fresh id is 3.
  NumberedCells::release(a, 2); // the highest id lowers the counter
  EXPECT_EQ(a.counter, 2);
  EXPECT_TRUE(a.free.empty());
  EXPECT_EQ(NumberedCells::assign(a), 2);
  NumberedCells::release(a, 0);
  NumberedCells::release(a, 1);
  EXPECT_EQ(NumberedCells::assign(a), 1);
  EXPECT_EQ(NumberedCells::assign(a), 0);
  EXPECT_EQ(NumberedCells::assign(a), 3);
}

TEST(IdAllocator, RejectsIdsNotInUse) {
  id_allocator a = NumberedCells::new_assignment();
  for (int i = 0; i < 3; ++i) NumberedCells::assign(a);
  NumberedCells::release(a, 1);
  // Releasing 1 again, then the top id, would otherwise hand 1 out twice.
  EXPECT_THROW(NumberedCells::release(a, 1), Qorexceptions::InvalidArgument);
  // 2 is now the top id, so this lowers the counter to 2 while 1 stays on the free list. Both are
  // then out of use, and releasing either must throw.
  NumberedCells::release(a, 2);
  EXPECT_THROW(NumberedCells::release(a, 1), Qorexceptions::InvalidArgument);
  EXPECT_THROW(NumberedCells::release(a, 2), Qorexceptions::InvalidArgument);
  EXPECT_THROW(NumberedCells::release(a, -1), Qorexceptions::InvalidArgument);
  EXPECT_THROW(NumberedCells::release(a, 7), Qorexceptions::InvalidArgument);
  // The rejected calls changed nothing: 1 comes from the free list, then 2 and 3 from the counter.
  EXPECT_EQ(NumberedCells::assign(a), 1);
  EXPECT_EQ(NumberedCells::assign(a), 2);
  EXPECT_EQ(NumberedCells::assign(a), 3);
}

TEST(NumberedCells, OrderByIdIdentityByCell) {
  auto a = NumberedCells::newref(std::string("x"));
  auto b = NumberedCells::newref(std::string("x"));
  EXPECT_EQ(NumberedCells::compare(a, b), -1);
  EXPECT_EQ(NumberedCells::compare(b, a), 1);
  EXPECT_EQ(NumberedCells::compare(a, a), 0);
  auto alias = a;
  // alias and a share one cell, so a write through one is seen through the other.
  NumberedCells::setref(alias, std::string("y"));
  EXPECT_EQ(NumberedCells::getref(a), "y");
  EXPECT_TRUE(NumberedCells::equal(a, alias));

  NumberedCells::freeref(b);
  auto c = NumberedCells::newref(std::string("z"));
  // c takes over the id that b gave back. Ordering by id can no longer tell them apart, so code
  // that may hold freed cells needs equal.
  EXPECT_EQ(c.id(), b.id());
  EXPECT_EQ(NumberedCells::compare(b, c), 0);
  EXPECT_FALSE(NumberedCells::equal(b, c));
  EXPECT_EQ(NumberedCells::getref(b), "x"); // the freed cell keeps its value
  // The default order sees the record (id, value).
  EXPECT_EQ(structural_compare(a, c), -1);
  // The ids are equal here, so the values decide, and "x" comes before "z". For a and c the ids
  // already differ.
  EXPECT_EQ(structural_compare(b, c), -1);
  EXPECT_EQ(structural_compare(c, c), 0);
}

// ---------------------------------------------------------------------------
// Bit vectors

using bv = bit_vector;

TEST(BitVector, SearchesWithAsymmetricAnswers) {
  struct Case {
    bv v;
    std::int64_t lz, lo, gz, go;
  };
  // When nothing is found, the answer depends on the search: least_zero and greatest_one give the
  // length, least_one and greatest_zero give -1. For an empty vector this makes 0, -1, -1, 0.
  const Case cases[] = {
      {{1, 1, 1}, 3, 0, -1, 2},
      {{0, 0, 0}, 0, -1, 2, 3},
      {{}, 0, -1, -1, 0},
      {{0, 1, 1, 0}, 0, 1, 3, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BitVector::least_zero(c.v), c.lz);
    EXPECT_EQ(BitVector::least_one(c.v), c.lo);
    EXPECT_EQ(BitVector::greatest_zero(c.v), c.gz);
    EXPECT_EQ(BitVector::greatest_one(c.v), c.go);
  }
}

TEST(BitVector, CountingAndShifting) {
  // {1, 1, 0} is 3, and adding one gives 4, or {0, 0, 1}. The width is fixed, so 7 in three bits
  // wraps to 0.
  EXPECT_EQ(BitVector::inc({1, 1, 0}), (bv{0, 0, 1}));
  EXPECT_EQ(BitVector::inc({1, 1, 1}), (bv{0, 0, 0}));
  EXPECT_EQ(BitVector::inc({}), bv{});
  EXPECT_EQ(BitVector::shl({1, 0, 1}), (bv{0, 1, 0}));
  EXPECT_EQ(BitVector::shr({1, 0, 1}), (bv{0, 1, 0}));
  // {1, 0, 1, 1} is 13, and a shift by 2 leaves 3. A shift beyond the width gives zeros, and an
  // empty vector is returned even for a negative shift, which otherwise throws.
  EXPECT_EQ(BitVector::shri({1, 0, 1, 1}, 2), (bv{1, 1, 0, 0}));
  EXPECT_EQ(BitVector::shri({1, 0, 1}, 0), (bv{1, 0, 1}));
  EXPECT_EQ(BitVector::shri({1, 0, 1}, 9), (bv{0, 0, 0}));
  EXPECT_EQ(BitVector::shri({}, -1), bv{});
  EXPECT_THROW(BitVector::shri({1}, -1), Qorexceptions::InvalidArgument);
  EXPECT_EQ(BitVector::not_({1, 0}), (bv{0, 1}));
  // This is a bitwise product, not an arithmetic one: the shorter operand counts as padded with
  // zeros, and the result has the longer length.
  EXPECT_EQ(BitVector::mult({1, 1, 1}, {1, 0}), (bv{1, 0, 0}));
}

TEST(BitVector, NumbersAndConstructors) {
  for (std::int64_t m : {0LL, 1LL, 6LL, 255LL, 1234567LL, (1LL << 62) + 5})
    EXPECT_EQ(BitVector::to_int(BitVector::of_int(m)), m) << m;
  EXPECT_EQ(BitVector::of_int(6), (bv{0, 1, 1}));
  EXPECT_EQ(BitVector::of_int(1), (bv{1}));
  EXPECT_EQ(BitVector::len(BitVector::of_int(0)), 0);
  EXPECT_EQ(BitVector::to_int({}), 0);
  EXPECT_EQ(BitVector::one(3), (bv{1, 1, 1}));
  EXPECT_EQ(BitVector::to_int(BitVector::one(3)), 7);
  EXPECT_EQ(BitVector::onei(3, 0), (bv{1, 0, 0}));
  // A position outside the vector sets no bit and is not an error, unlike the limits of the
  // counting functions.
  EXPECT_EQ(BitVector::onei(3, 5), (bv{0, 0, 0}));
  EXPECT_EQ(BitVector::onei(3, -1), (bv{0, 0, 0}));
  EXPECT_EQ(BitVector::zero(2), (bv{0, 0}));
  EXPECT_EQ(BitVector::make(2, 1), (bv{1, 1}));
  // The limit is exclusive: positions 0 to 2 hold 0, 1, 0, which makes two zeros. The limit may
  // equal the length, as in the next line.
  EXPECT_EQ(BitVector::numb_zero_below({0, 1, 0, 0}, 3), 2);
  EXPECT_EQ(BitVector::numb_one_below({0, 1, 0, 0}, 4), 1);
  EXPECT_EQ(BitVector::numb_one_below({1, 1}, 0), 0);
}

TEST(BitVector, BadArgumentsFail) {
  EXPECT_THROW(BitVector::make(-1, 0), Qorexceptions::InvalidArgument);
  EXPECT_THROW(BitVector::zero(-1), Qorexceptions::InvalidArgument);
  EXPECT_THROW(BitVector::one(-3), Qorexceptions::InvalidArgument);
  EXPECT_THROW(BitVector::make(2, 2), Qorexceptions::InvalidArgument);
  EXPECT_THROW(BitVector::numb_zero_below({0, 1}, 3), Qorexceptions::InvalidArgument);
  EXPECT_THROW(BitVector::numb_one_below({0, 1}, -1), Qorexceptions::InvalidArgument);
  EXPECT_THROW(BitVector::of_int(-4), Qorexceptions::InvalidArgument);
  // Bit 63 would need 2^63, one more than the largest int64_t. The length of 64 is not the
  // problem, as bit 62 in the same width converts.
  EXPECT_THROW(BitVector::to_int(BitVector::onei(64, 63)), Qorexceptions::InvalidArgument);
  EXPECT_EQ(BitVector::to_int(BitVector::onei(64, 62)), std::int64_t{1} << 62);
  EXPECT_THROW(BitVector::inc({2}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(BitVector::to_int({0, 3}), Qorexceptions::InvalidArgument);
  try {
    BitVector::shri({1, 0}, -2);
    FAIL();
  } catch (const Qorexceptions::InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "BitVector.shri: index out of bounds");
  }
}

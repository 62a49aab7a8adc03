/*
 * Pins down the exact wording of two failures and checks that NotFound can be caught as a
 * std::exception.
 */
#include <gtest/gtest.h>

#include "qorlib/src/data/qorexceptions.hpp"

using namespace Qorexceptions;

TEST(Exceptions, TextsAreExact) {
  try {
    index_out_of_bounds("DynArray.get");
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "DynArray.get: index out of bounds");
  }
  EXPECT_STREQ(DivisionByZero().what(), "Division by zero");
  EXPECT_THROW(throw NotFound(), std::exception);
}

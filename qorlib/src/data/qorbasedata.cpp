/*
 * Backs three small services: default text for ints, strings and bools, an allocator of reusable
 * integer ids, and arithmetic on bit vectors stored as one int per digit. Digit 0 is the least
 * significant, so index i weighs 2^i. Ids cycle between assign and release, which share the
 * counter, the free stack and the is_free flags of the allocator passed in. The bit operations
 * return new vectors and leave their arguments unchanged; several are built on the searches least
 * and greatest, whose no-match results differ by digit.
 */
#include "qorlib/src/data/qorbasedata.hpp"

#include <string>

namespace Qorbasedata {

void fail_functional_value() { throw Qorexceptions::InvalidArgument("compare: functional value"); }
void fail_abstract_value() { throw Qorexceptions::InvalidArgument("compare: abstract value"); }

namespace Formatters {

std::string def_int(std::int64_t n) { return std::to_string(n); }
std::string def_string(const std::string& s) { return s; }
std::string def_bool(bool b) { return b ? "true" : "false"; }

} // namespace Formatters

namespace NumberedCells {

id_allocator& global_allocator() {
  static id_allocator a;
  return a;
}

id_allocator new_assignment() { return id_allocator{}; }

// Reuses the most recently listed free id before taking a new one from the counter. The flag must
// be cleared on reuse, or a later release of that id would be refused.
std::int64_t assign(id_allocator& a) {
  if (!a.free.empty()) {
    const std::int64_t id = a.free.back();
    a.free.pop_back();
    a.is_free[static_cast<std::size_t>(id)] = false;
    return id;
  }
  const std::int64_t id = a.counter++;
  if (a.is_free.size() <= static_cast<std::size_t>(id)) a.is_free.resize(static_cast<std::size_t>(id) + 1, false);
  return id;
}

void release(id_allocator& a, std::int64_t id) {
  if (id < 0 || id >= a.counter || a.is_free[static_cast<std::size_t>(id)])
    throw Qorexceptions::InvalidArgument("id_allocator.release: id " + std::to_string(id) + " is not in use");
  // The highest id is taken back by lowering the counter and is not listed, so listed ids stay
  // below the counter. With 0, 1, 2 in use, releasing 1 lists it and releasing 2 lowers the
  // counter to 2; the next assigns give 1, then 2.
  if (id == a.counter - 1) {
    --a.counter;
    return;
  }
  a.free.push_back(id);
  a.is_free[static_cast<std::size_t>(id)] = true;
}

} // namespace NumberedCells

namespace BitVector {

namespace {

void check_digit(int d, const char* where) {
  if (d != 0 && d != 1) throw Qorexceptions::InvalidArgument(std::string(where) + ": digit is not 0 or 1");
}
void check_digits(const bit_vector& v, const char* where) {
  for (int d : v) check_digit(d, where);
}
std::int64_t size_of(const bit_vector& v) { return static_cast<std::int64_t>(v.size()); }

std::int64_t count_below(const bit_vector& v, std::int64_t k, int digit, const char* where) {
  // k may equal the length, which counts the whole vector. Digits at k and beyond are not checked.
  if (k < 0 || k > size_of(v)) Qorexceptions::index_out_of_bounds(where);
  std::int64_t n = 0;
  for (std::int64_t i = 0; i < k; ++i) {
    const int d = v[static_cast<std::size_t>(i)];
    check_digit(d, where);
    if (d == digit) ++n;
  }
  return n;
}

} // namespace

std::int64_t len(const bit_vector& v) { return size_of(v); }

bit_vector make(std::int64_t m, int d) {
  if (m < 0) throw Qorexceptions::InvalidArgument("BitVector.make: negative length");
  check_digit(d, "BitVector.make");
  return bit_vector(static_cast<std::size_t>(m), d);
}
bit_vector zero(std::int64_t m) { return make(m, 0); }
bit_vector one(std::int64_t m) { return make(m, 1); }

// An i outside 0 .. m-1 gives the all-zero vector instead of an error.
bit_vector onei(std::int64_t m, std::int64_t i) {
  bit_vector v = make(m, 0);
  if (i >= 0 && i < m) v[static_cast<std::size_t>(i)] = 1;
  return v;
}

std::int64_t least(const bit_vector& v, int d) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] == d) return static_cast<std::int64_t>(i);
  // Without a match, a search for 0 gives the length and a search for 1 gives -1; greatest has
  // these the other way round. inc and to_int rely on these values.
  return d == 0 ? size_of(v) : -1;
}
std::int64_t least_zero(const bit_vector& v) { return least(v, 0); }
std::int64_t least_one(const bit_vector& v) { return least(v, 1); }

std::int64_t greatest(const bit_vector& v, int d) {
  for (std::size_t i = v.size(); i-- > 0;)
    if (v[i] == d) return static_cast<std::int64_t>(i);
  return d == 0 ? -1 : size_of(v);
}
std::int64_t greatest_zero(const bit_vector& v) { return greatest(v, 0); }
std::int64_t greatest_one(const bit_vector& v) { return greatest(v, 1); }

std::int64_t numb_zero_below(const bit_vector& v, std::int64_t k) {
  return count_below(v, k, 0, "BitVector.numb_zero_below");
}
std::int64_t numb_one_below(const bit_vector& v, std::int64_t k) {
  return count_below(v, k, 1, "BitVector.numb_one_below");
}

// Flips the trailing ones and the first zero: 1,1,0,1 (11) becomes 0,0,1,1 (12). The length is
// fixed, so all ones wrap to all zeros; least_zero is then the length, and the second loop bound
// stops in time.
bit_vector inc(const bit_vector& v) {
  check_digits(v, "BitVector.inc");
  const std::int64_t z = least_zero(v);
  bit_vector r = v;
  for (std::int64_t i = 0; i <= z && i < size_of(v); ++i) r[static_cast<std::size_t>(i)] = 1 - r[static_cast<std::size_t>(i)];
  return r;
}

// The top digit drops out, as the length does not grow.
bit_vector shl(const bit_vector& v) {
  bit_vector r(v.size(), 0);
  for (std::size_t i = 1; i < v.size(); ++i) r[i] = v[i - 1];
  return r;
}

bit_vector shr(const bit_vector& v) { return shri(v, v.empty() ? 0 : 1); }

bit_vector shri(const bit_vector& v, std::int64_t k) {
  if (k < 0) {
    if (v.empty()) return v;
    Qorexceptions::index_out_of_bounds("BitVector.shri");
  }
  const std::int64_t n = size_of(v);
  bit_vector r(v.size(), 0);
  // Comparing k with n - i avoids the overflow i + k could have for a huge k; a shift by the
  // length or more leaves only zeros.
  for (std::int64_t i = 0; i < n && k < n - i; ++i) r[static_cast<std::size_t>(i)] = v[static_cast<std::size_t>(i + k)];
  return r;
}

std::int64_t to_int(const bit_vector& v) {
  check_digits(v, "BitVector.to_int");
  // greatest_one equals the length when there is no one at all, so a long all-zero vector passes.
  // Otherwise the highest one may be at index 62 at most, to fit a signed 64-bit result.
  if (greatest_one(v) != size_of(v) && greatest_one(v) >= 63)
    throw Qorexceptions::InvalidArgument("BitVector.to_int: number does not fit");
  std::int64_t acc = 0;
  for (std::size_t i = v.size(); i-- > 0;) acc = v[i] + 2 * acc;
  return acc;
}

// Zero gives the empty vector; 6 gives 0,1,1, with no zeros above the highest one.
bit_vector of_int(std::int64_t m) {
  if (m < 0) throw Qorexceptions::InvalidArgument("BitVector.of_int: negative number");
  bit_vector r;
  for (; m != 0; m /= 2) r.push_back(static_cast<int>(m % 2));
  return r;
}

bit_vector not_(const bit_vector& v) {
  check_digits(v, "BitVector.not");
  bit_vector r(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) r[i] = 1 - v[i];
  return r;
}

// Digitwise product, a logical and; the shorter vector counts as padded with zeros up to the
// longer length.
bit_vector mult(const bit_vector& a, const bit_vector& b) {
  check_digits(a, "BitVector.mult");
  check_digits(b, "BitVector.mult");
  bit_vector r(a.size() > b.size() ? a.size() : b.size(), 0);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r[i] = a[i] * b[i];
  return r;
}

} // namespace BitVector

} // namespace Qorbasedata

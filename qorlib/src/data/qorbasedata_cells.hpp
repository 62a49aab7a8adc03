// Id allocators, numbered reference cells and bit vectors. Part of
// Qorbasedata (umbrella: qorbasedata.hpp).
//
// Names that are alternative tokens get a trailing underscore: BitVector::not_.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_order.hpp"

namespace Qorbasedata {

// ---------------------------------------------------------------------------
// Id allocator and numbered reference cells

// Hands out small non-negative ids and takes released ones back. `free`
// keeps the released ids with the most recently released last.
struct id_allocator {
  std::int64_t counter = 0;
  std::vector<std::int64_t> free;
  std::vector<bool> is_free; // per id below counter: waiting in `free`
};

// A mutable cell carrying an id; copies of a ref_cell are the same cell.
template <class T>
class ref_cell {
public:
  ref_cell(std::int64_t id, T value) : s_(std::make_shared<state>(state{id, std::move(value)})) {}

  std::int64_t id() const { return s_->id; }
  const T& value() const { return s_->value; }
  void set_value(T v) const { s_->value = std::move(v); }
  bool same(const ref_cell& other) const { return s_ == other.s_; }

private:
  struct state {
    std::int64_t id;
    T value;
  };
  std::shared_ptr<state> s_;
};

namespace NumberedCells {

// The process-wide allocator of cell ids.
id_allocator& global_allocator();

id_allocator new_assignment();
// The most recently released id, else the counter's value.
std::int64_t assign(id_allocator& a);
// Gives an id back; an id not in use fails (invalid argument) instead of
// being handed out twice later.
void release(id_allocator& a, std::int64_t id);

template <class T>
ref_cell<T> newref(T v) {
  return ref_cell<T>(assign(global_allocator()), std::move(v));
}
// Releases the cell's id; the cell keeps its id and value.
template <class T>
void freeref(const ref_cell<T>& c) {
  release(global_allocator(), c.id());
}
template <class T>
const T& getref(const ref_cell<T>& c) {
  return c.value();
}
template <class T>
void setref(const ref_cell<T>& c, T v) {
  c.set_value(std::move(v));
}
// Order of the ids.
template <class T>
int compare(const ref_cell<T>& a, const ref_cell<T>& b) {
  return Qorbasedata::detail::three_way(a.id(), b.id());
}
// The same cell (not merely the same id).
template <class T>
bool equal(const ref_cell<T>& a, const ref_cell<T>& b) {
  return a.same(b);
}

} // namespace NumberedCells

// A cell is the record (id, value).
template <class T>
struct Structural<ref_cell<T>> {
  static constexpr bool flat = false;
  static int compare(const ref_cell<T>& a, const ref_cell<T>& b) { return detail::walk(a, b); }
  static int step(const ref_cell<T>& a, const ref_cell<T>& b, std::size_t, detail::Walk& w) {
    if (a.same(b)) return 0;
    if (a.id() != b.id()) return detail::three_way(a.id(), b.id());
    return w.component(a.value(), b.value());
  }
};

// ---------------------------------------------------------------------------
// Bit vectors: digit 0 is the least significant; every operation returns a
// new vector. Digits other than 0 and 1 are rejected where digits are read
// arithmetically.

using bit_vector = std::vector<int>;

namespace BitVector {

std::int64_t len(const bit_vector& v);
bit_vector make(std::int64_t m, int d);
bit_vector zero(std::int64_t m);
bit_vector one(std::int64_t m);
bit_vector onei(std::int64_t m, std::int64_t i);
// Lowest index holding d; none: n for d = 0, -1 otherwise.
std::int64_t least(const bit_vector& v, int d);
std::int64_t least_zero(const bit_vector& v);
std::int64_t least_one(const bit_vector& v);
// Highest index holding d; none: -1 for d = 0, n otherwise.
std::int64_t greatest(const bit_vector& v, int d);
std::int64_t greatest_zero(const bit_vector& v);
std::int64_t greatest_one(const bit_vector& v);
std::int64_t numb_zero_below(const bit_vector& v, std::int64_t k);
std::int64_t numb_one_below(const bit_vector& v, std::int64_t k);
bit_vector inc(const bit_vector& v);
bit_vector shl(const bit_vector& v);
bit_vector shr(const bit_vector& v);
bit_vector shri(const bit_vector& v, std::int64_t k);
// Fails when the number does not fit into 63 bits.
std::int64_t to_int(const bit_vector& v);
// Fails on a negative number.
bit_vector of_int(std::int64_t m);
bit_vector not_(const bit_vector& v);
bit_vector mult(const bit_vector& a, const bit_vector& b);

} // namespace BitVector

} // namespace Qorbasedata

// Paritygame: small integer vectors and node sets.
#include "torvane/src/paritygame/paritygame.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "qorlib/src/data/qormaths.hpp"

#include "torvane/src/paritygame/paritygame_internal.hpp"

namespace Paritygame {

// ---------------------------------------------------------------------------
// intvec

intvec::intvec(std::initializer_list<int> values) : intvec() {
  reserve(static_cast<int>(values.size()));
  for (int v : values) push_back(v);
}

// The size is set only after the copy, so reserve has no elements to carry over. An empty range
// skips the memcpy and leaves an empty vector.
intvec::intvec(const int* first, const int* last) : intvec() {
  const int n = static_cast<int>(last - first);
  reserve(n);
  if (n > 0) std::memcpy(data(), first, sizeof(int) * static_cast<std::size_t>(n));
  size_ = n;
}

// The choice of storage follows the size of other, not where other keeps its elements: a short
// vector that sits on the heap is copied back into the inline buffer.
intvec::intvec(const intvec& other) : size_(other.size_), cap_(inline_capacity) {
  if (other.size_ <= inline_capacity) {
    // A fixed-size copy of the buffer (bytes beyond the size are unused).
    std::memcpy(buf_, other.data(), sizeof buf_);
    return;
  }
  // The new block holds exactly size_ ints, so the next append has to grow it.
  const std::size_t bytes = sizeof(int) * static_cast<std::size_t>(other.size_);
  int* p = static_cast<int*>(std::malloc(bytes));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, other.heap(), bytes);
  set_heap(p);
  cap_ = other.size_;
}

// Takes over the heap pointer together with cap_, so no element is copied. Resetting other's
// capacity and size leaves it an empty inline vector and the block with a single holder.
intvec::intvec(intvec&& other) noexcept : size_(other.size_), cap_(other.cap_) {
  if (other.on_heap()) {
    set_heap(other.heap());
    other.cap_ = inline_capacity;
  } else {
    std::memcpy(buf_, other.buf_, sizeof buf_);
  }
  other.size_ = 0;
}

intvec& intvec::operator=(const intvec& other) {
  if (this == &other) return *this;
  if (other.size_ <= inline_capacity && !on_heap()) {
    std::memcpy(buf_, other.data(), sizeof buf_);
    size_ = other.size_;
    return *this;
  }
  if (other.size_ <= cap_) {  // own storage only
    if (other.size_ > 0) std::memmove(data(), other.data(), sizeof(int) * static_cast<std::size_t>(other.size_));
    size_ = other.size_;
    return *this;
  }
  // The copy is made before the old storage is given up: if its allocation throws, this vector
  // still has its former contents.
  intvec copy(other);
  *this = std::move(copy);
  return *this;
}

intvec& intvec::operator=(intvec&& other) noexcept {
  // Without this test a self-move would free the very block it is about to take over.
  if (this == &other) return *this;
  release();
  size_ = other.size_;
  cap_ = other.cap_;
  if (other.on_heap()) {
    set_heap(other.heap());
    other.cap_ = inline_capacity;
  } else {
    std::memcpy(buf_, other.buf_, sizeof buf_);
  }
  other.size_ = 0;
  return *this;
}

// At least doubles the capacity (min_cap 0: just grow by the rule).
void intvec::grow(int min_cap) {
  const int cap = capacity();
  if (cap == INT_MAX) throw std::length_error("intvec: too many elements");
  // Doubling above INT_MAX / 2 would overflow, so the capacity jumps to INT_MAX there. If 1000 is
  // at least inline_capacity, it becomes 2000 for a min_cap of 1500, but 5000 for a min_cap of
  // 5000.
  int new_cap = cap > INT_MAX / 2 ? INT_MAX : (cap < inline_capacity ? inline_capacity : cap) * 2;
  if (new_cap < min_cap) new_cap = min_cap;
  const std::size_t bytes = sizeof(int) * static_cast<std::size_t>(new_cap);
  int* p;
  // Only an owned block may go to realloc. Inline or borrowed elements are copied into a fresh
  // block, and borrowed memory stays with its owner. A failed allocation throws before any member
  // changes, so the old contents remain valid.
  if (owns_heap()) {
    p = static_cast<int*>(std::realloc(heap(), bytes));
    if (p == nullptr) throw std::bad_alloc();
  } else {
    p = static_cast<int*>(std::malloc(bytes));
    if (p == nullptr) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(p, data(), sizeof(int) * static_cast<std::size_t>(size_));
  }
  set_heap(p);
  cap_ = new_cap;
}

// The members still describe the old storage afterwards, so the caller must set them anew at once,
// as move assignment does.
void intvec::release() noexcept {
  if (owns_heap()) std::free(heap());
}

// pos may run from 0 to size_, where size_ appends. Inserting 7 at position 2 of 2, 5, 9 shifts
// one int and gives 2, 5, 7, 9.
void intvec::insert_at(int pos, int v) {
  if (size_ == capacity()) grow(0);
  // Fetched after grow, which may have moved the elements.
  int* d = data();
  std::memmove(d + pos + 1, d + pos, sizeof(int) * static_cast<std::size_t>(size_ - pos));
  d[pos] = v;
  ++size_;
}

// pos must name an existing element, from 0 to size_ - 1. The capacity is kept.
void intvec::erase_at(int pos) {
  int* d = data();
  std::memmove(d + pos, d + pos + 1, sizeof(int) * static_cast<std::size_t>(size_ - pos - 1));
  --size_;
}

void intvec::reverse() { std::reverse(begin(), end()); }

// ---------------------------------------------------------------------------
// nodeset

nodeset::nodeset(std::initializer_list<node> nodes) : nodeset(of_unsorted(std::vector<node>(nodes))) {}

// Equal neighbours are refused as well, which keeps the elements of a set distinct.
nodeset nodeset::of_sorted(const node* first, const node* last) {
  for (const node* p = first; p + 1 < last; ++p)
    if (p[0] >= p[1]) throw Qorexceptions::InvalidArgument("nodeset: elements not ascending");
  nodeset s;
  s.v_ = intvec(first, last);
  return s;
}

nodeset nodeset::of_unsorted(std::vector<node> v) {
  std::sort(v.begin(), v.end());
  // unique drops only adjacent repeats, hence the sort before it: 5, 2, 5 becomes 2, 5, 5 and then
  // 2, 5.
  v.erase(std::unique(v.begin(), v.end()), v.end());
  nodeset s;
  s.v_ = intvec(v.data(), v.data() + v.size());
  return s;
}

bool nodeset::contains(node v) const { return sorted_contains(v_.begin(), v_.end(), v); }

bool nodeset::insert(node v) {
  // A node above the current maximum goes straight to the end, so filling a set in ascending order
  // needs no search or shifting.
  if (v_.empty() || v_.back() < v) {
    v_.push_back(v);
    return true;
  }
  const node* p = std::lower_bound(v_.begin(), v_.end(), v);
  // No end test is needed: v is at most the last element here, so lower_bound finds one.
  if (*p == v) return false;
  v_.insert_at(static_cast<int>(p - v_.begin()), v);
  return true;
}

bool nodeset::erase(node v) {
  const node* p = std::lower_bound(v_.begin(), v_.end(), v);
  if (p == v_.end() || *p != v) return false;
  v_.erase_at(static_cast<int>(p - v_.begin()));
  if (v_.empty()) v_.reset();
  return true;
}

void nodeset::append_greater(node v) {
  if (!v_.empty() && v_.back() >= v) throw Qorexceptions::InvalidArgument("nodeset: elements not ascending");
  v_.push_back(v);
}

const nodeset ns_empty{};

int ns_nodeCompare(node a, node b) { return compare_int(a, b); }

// Lexicographic order, with the size deciding only when one set is a prefix of the other: {1, 5}
// comes after {1, 3, 9}, and {1, 3} before it.
int ns_compare(const nodeset& a, const nodeset& b) {
  const int n = std::min(a.size(), b.size());
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return compare_int(a.size(), b.size());
}

nodeset ns_of_list(const std::vector<node>& nodes) { return nodeset::of_unsorted(nodes); }

node ns_min_elt(const nodeset& s) {
  if (s.empty()) throw Qorexceptions::NotFound();
  return s[0];
}

node ns_max_elt(const nodeset& s) {
  if (s.empty()) throw Qorexceptions::NotFound();
  return s[s.size() - 1];
}

nodeset ns_add(node v, const nodeset& s) {
  nodeset r = s;
  r.insert(v);
  return r;
}

nodeset ns_remove(node v, const nodeset& s) {
  nodeset r = s;
  r.erase(v);
  return r;
}

namespace {
// Runs a standard merge-style algorithm straight into the raw storage of the result. bound must be
// no less than the number of elements op writes, since nothing checks the output pointer. Both
// inputs are ascending, and so is the output.
template <class Op>
nodeset set_op(const nodeset& a, const nodeset& b, int bound, Op&& op) {
  nodeset r;
  intvec& v = raw(r);
  v.reserve(bound);
  int* out = v.data();
  int* end = op(a.begin(), a.end(), b.begin(), b.end(), out);
  // The size is known only from the returned end: the union of {1, 3} and {3, 4} reserves 4 places
  // and fills 3.
  v.set_size(static_cast<int>(end - out));
  return r;
}
} // namespace

nodeset ns_union(const nodeset& a, const nodeset& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  // Added as long long because the sum of two int sizes can overflow int.
  const long long bound = static_cast<long long>(a.size()) + b.size();
  return set_op(a, b, bound > INT_MAX ? INT_MAX : static_cast<int>(bound),
                [](auto... x) { return std::set_union(x...); });
}

nodeset ns_inter(const nodeset& a, const nodeset& b) {
  return set_op(a, b, std::min(a.size(), b.size()), [](auto... x) { return std::set_intersection(x...); });
}

nodeset ns_diff(const nodeset& a, const nodeset& b) {
  if (b.empty()) return a;
  return set_op(a, b, a.size(), [](auto... x) { return std::set_difference(x...); });
}

// std::includes takes the larger range first, hence b before a. An empty a is a subset of every b.
bool ns_subset(const nodeset& a, const nodeset& b) { return std::includes(b.begin(), b.end(), a.begin(), a.end()); }

std::vector<node> ns_elements(const nodeset& s) { return std::vector<node>(s.begin(), s.end()); }

node ns_some(const nodeset& s) {
  const std::int64_t k = Qormaths::RandomUtils::draw_below(s.size());
  return s[static_cast<int>(k)];
}

// Splits s into the elements below v and those above it; v itself lands in neither part. {2, 5, 9}
// split at 5 gives {2}, true, {9}, and split at 6 gives {2, 5}, false, {9}.
std::tuple<nodeset, bool, nodeset> NodeSet::split(node v, const nodeset& s) {
  const node* p = std::lower_bound(s.begin(), s.end(), v);
  const bool present = p != s.end() && *p == v;
  nodeset lo = nodeset::of_sorted(s.begin(), p);
  nodeset hi = nodeset::of_sorted(present ? p + 1 : p, s.end());
  return {std::move(lo), present, std::move(hi)};
}

} // namespace Paritygame

// Growable arrays (DynArray) and operations on fixed arrays (std::vector).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_iterators.hpp"
#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qormaths.hpp"

namespace Qorarray {

// ---------------------------------------------------------------------------
// Growable arrays

// A capacity rule: (needed, capacity) -> new capacity. It must return at
// least `needed`; a rule that returns less is an invalid-argument failure.
using capacity_updater = std::function<std::int64_t(std::int64_t, std::int64_t)>;

// Keeps the capacity while needed <= capacity <= 3 * needed, else 2 * needed.
std::int64_t default_capacity_updater(std::int64_t needed, std::int64_t capacity);

namespace detail {
// The rule cell that arrays made by `map` share with their source.
struct rule_cell {
  capacity_updater fn = &default_capacity_updater;
  bool is_default = true;
};
} // namespace detail

// A DynArray value is a handle on one mutable array: copies of the handle
// share it (as the numbering tables and work lists expect); `copy` makes an
// independent array. The backing array's size is the capacity; the slots past
// the length hold the filler or removed elements and are never read as
// elements.
template <class T>
class DynArray {
public:
  using element_type = T;

  // Applies `rule` to the backing array `cell` for `needed` elements.
  template <class Rule>
  static void update_capacity(const Rule& rule, std::vector<T>& cell, std::int64_t needed, const T& filler) {
    const std::int64_t next = rule(needed, static_cast<std::int64_t>(cell.size()));
    if (next < needed) throw Qorexceptions::InvalidArgument("DynArray.update_capacity: capacity below the length");
    // Compared with the size after the call: a rule may have touched the array.
    const std::int64_t cap = static_cast<std::int64_t>(cell.size());
    if (next == cap) return;
    std::vector<T> fresh(static_cast<std::size_t>(next), filler);
    const std::int64_t keep = needed < cap ? needed : cap;
    for (std::int64_t i = 0; i < keep; ++i) fresh[static_cast<std::size_t>(i)] = std::move(cell[static_cast<std::size_t>(i)]);
    cell.swap(fresh);
  }

  static DynArray create(T filler) {
    auto s = std::make_shared<state>(std::move(filler));
    return DynArray(std::move(s));
  }

  // Length and capacity n, element i = f(i), f called for i = 0 .. n-1.
  template <class F>
  static DynArray init(T filler, std::int64_t n, F&& f) {
    if (n < 0) throw Qorexceptions::InvalidArgument("DynArray.init: negative size");
    auto s = std::make_shared<state>(std::move(filler));
    s->array.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) s->array.push_back(f(i));
    s->length = n;
    return DynArray(std::move(s));
  }

  capacity_updater get_capacity_updater() const { return s_->rule->fn; }
  // Replaces the rule in its cell: arrays made by `map` share the cell.
  void set_capacity_updater(capacity_updater rule) {
    s_->rule->fn = std::move(rule);
    s_->rule->is_default = false;
  }

  // Same length, elements, filler and capacity; a fresh cell with the same rule.
  DynArray copy() const {
    auto s = std::make_shared<state>(s_->filler);
    s->length = s_->length;
    s->array = s_->array;
    s->rule = std::make_shared<rule_cell>(*s_->rule);
    return DynArray(std::move(s));
  }

  void clear() {
    s_->length = 0;
    std::vector<T>().swap(s_->array);
  }

  std::int64_t length() const { return s_->length; }
  // Size of the backing array.
  std::int64_t capacity() const { return static_cast<std::int64_t>(s_->array.size()); }

  void insert(std::int64_t i, T x) {
    state& s = *s_;
    if (i < 0 || i > s.length) throw Qorexceptions::InvalidArgument("DynArray.insert: index out of bounds");
    apply_rule(s.length + 1);
    for (std::int64_t k = s.length - 1; k >= i; --k) at(k + 1) = std::move(at(k));
    ++s.length;
    at(i) = std::move(x);
  }

  // Grows to length m with copies of x; a smaller m keeps the contents.
  void fill(std::int64_t m, T x) {
    state& s = *s_;
    apply_rule(m > s.length ? m : s.length);
    for (std::int64_t k = s.length; k < m; ++k) at(k) = x;
    if (m > s.length) s.length = m;
  }

  // Appends the source's elements to the destination; the same array twice
  // ends up holding its contents twice.
  static void append(const DynArray& source, DynArray& destination) {
    const std::int64_t n = source.s_->length;
    state& d = *destination.s_;
    const std::int64_t base = d.length;
    destination.apply_rule(base + n);
    for (std::int64_t j = 0; j < n; ++j) destination.at(base + j) = source.s_->array[static_cast<std::size_t>(j)];
    d.length = base + n;
  }

  // `delete` is a keyword.
  void delete_(std::int64_t i) {
    state& s = *s_;
    if (i < 0 || i >= s.length) throw Qorexceptions::InvalidArgument("DynArray.delete: index out of bounds");
    for (std::int64_t k = i + 1; k < s.length; ++k) at(k - 1) = std::move(at(k));
    apply_rule(s.length - 1);
    --s.length;
  }

  void delete_last() {
    state& s = *s_;
    if (s.length == 0) throw Qorexceptions::InvalidArgument("DynArray.delete_last: empty array");
    apply_rule(s.length - 1);
    --s.length;
  }

  const T& get(std::int64_t i) const {
    if (i < 0 || i >= s_->length) throw Qorexceptions::InvalidArgument("DynArray.get: index out of bounds");
    return s_->array[static_cast<std::size_t>(i)];
  }

  void set(std::int64_t i, T x) {
    if (i < 0 || i >= s_->length) throw Qorexceptions::InvalidArgument("DynArray.set: index out of bounds");
    at(i) = std::move(x);
  }

  void add(T x) { insert(s_->length, std::move(x)); }
  void push(T x) { add(std::move(x)); }

  T pop() {
    T x = get(s_->length - 1);
    delete_(s_->length - 1);
    return x;
  }

  // The last element moves into position i.
  void delete_disregarding_ordering(std::int64_t i) {
    T last = get(s_->length - 1);
    set(i, std::move(last));
    delete_(s_->length - 1);
  }

  // Removes and returns a uniformly drawn element (one draw per call).
  T take_random() {
    const std::int64_t r = Qormaths::RandomUtils::draw_below(s_->length);
    T x = get(r);
    delete_disregarding_ordering(r);
    return x;
  }

  // The walks read the length once and the backing array at every index, so
  // a callback may change the array; each element is handed over as a copy.
  template <class F>
  void iter(F&& f) const {
    const std::int64_t n = s_->length;
    for (std::int64_t i = 0; i < n; ++i) {
      T e = slot(i);
      f(e);
    }
  }

  template <class F>
  void iteri(F&& f) const {
    const std::int64_t n = s_->length;
    for (std::int64_t i = 0; i < n; ++i) {
      T e = slot(i);
      f(i, e);
    }
  }

  std::vector<T> to_array() const {
    return std::vector<T>(s_->array.begin(), s_->array.begin() + static_cast<std::ptrdiff_t>(s_->length));
  }
  std::vector<T> to_list() const { return to_array(); }

  // New array of the images with capacity = length; it shares this array's
  // rule cell.
  template <class U, class F>
  DynArray<U> map(U filler, F&& f) const {
    auto r = std::make_shared<typename DynArray<U>::state>(std::move(filler));
    r->rule = s_->rule;
    const std::int64_t n = s_->length;
    r->array.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
      T e = slot(i);
      r->array.push_back(f(e));
    }
    r->length = n;
    return DynArray<U>(std::move(r));
  }

  template <class F>
  void map_inplace(F&& f) {
    const std::int64_t n = s_->length;
    for (std::int64_t i = 0; i < n; ++i) {
      T e = slot(i);
      T v = f(e);
      slot_ref(i) = std::move(v);
    }
  }

  template <class A, class F>
  A fold_left(F&& f, A acc) const {
    const std::int64_t n = s_->length;
    for (std::int64_t i = 0; i < n; ++i) {
      T e = slot(i);
      acc = f(std::move(acc), e);
    }
    return acc;
  }

  // Iterators over the current contents; each run reads the length when it
  // starts and fetches elements with `get`.
  Qorbasedata::cb_iterator<T> to_iterator() const {
    return [a = *this](const std::function<bool(const T&)>& cb) {
      const std::int64_t n = a.length();
      for (std::int64_t i = 0; i < n; ++i) {
        T e = a.get(i);
        if (!cb(e)) return;
      }
    };
  }

  Qorbasedata::cb_iterator<std::pair<std::int64_t, T>> to_iteratori() const {
    return [a = *this](const std::function<bool(const std::pair<std::int64_t, T>&)>& cb) {
      const std::int64_t n = a.length();
      for (std::int64_t i = 0; i < n; ++i) {
        if (!cb(std::pair<std::int64_t, T>(i, a.get(i)))) return;
      }
    };
  }

  void append_iterator(const Qorbasedata::cb_iterator<T>& it) {
    it([this](const T& x) {
      add(x);
      return true;
    });
  }

  // Whether two handles name the same array.
  bool same(const DynArray& other) const { return s_ == other.s_; }

private:
  template <class>
  friend class DynArray;

  using rule_cell = detail::rule_cell;
  struct state {
    explicit state(T f) : filler(std::move(f)), rule(std::make_shared<rule_cell>()) {}
    std::int64_t length = 0;
    T filler;
    std::shared_ptr<rule_cell> rule;
    std::vector<T> array;
  };

  explicit DynArray(std::shared_ptr<state> s) : s_(std::move(s)) {}

  T& at(std::int64_t i) { return s_->array[static_cast<std::size_t>(i)]; }

  // Backing-array slot for the walks: the array may have shrunk meanwhile.
  const T& slot(std::int64_t i) const {
    if (i >= static_cast<std::int64_t>(s_->array.size())) Qorexceptions::index_out_of_bounds();
    return s_->array[static_cast<std::size_t>(i)];
  }
  T& slot_ref(std::int64_t i) {
    if (i >= static_cast<std::int64_t>(s_->array.size())) Qorexceptions::index_out_of_bounds();
    return s_->array[static_cast<std::size_t>(i)];
  }

  void apply_rule(std::int64_t needed) {
    state& s = *s_;
    if (s.rule->is_default) {
      update_capacity(&default_capacity_updater, s.array, needed, s.filler);
    } else {
      // A copy, so that a rule replacing itself cannot destroy the running call.
      const capacity_updater rule = s.rule->fn;
      update_capacity(rule, s.array, needed, s.filler);
    }
    if (static_cast<std::int64_t>(s.array.size()) < needed)
      throw Qorexceptions::Failure("DynArray: array changed by its capacity rule");
  }

  std::shared_ptr<state> s_;
};

// ---------------------------------------------------------------------------
// Operations on fixed arrays. None changes its argument.

// Renumbering from a sort: argument k in 0 .. n-1 maps to table[k], every
// other integer to itself.
class index_map {
public:
  explicit index_map(std::vector<std::int64_t> table)
      : t_(std::make_shared<const std::vector<std::int64_t>>(std::move(table))) {}
  std::int64_t operator()(std::int64_t k) const {
    if (k < 0 || k >= static_cast<std::int64_t>(t_->size())) return k;
    return (*t_)[static_cast<std::size_t>(k)];
  }
  const std::vector<std::int64_t>& table() const { return *t_; }

private:
  std::shared_ptr<const std::vector<std::int64_t>> t_;
};

template <class T>
std::vector<T> of_rev_list(const std::vector<T>& l) {
  return std::vector<T>(l.rbegin(), l.rend());
}

// (sorted, new-to-old, old-to-new), sorted[k] = a[new-to-old(k)].
// The order of elements that compare equal is the one this heap sort gives:
// a binary max-heap over the indices, built bottom-up, whose sift-down moves
// to the right child only when it is strictly greater than the left one (the
// left child wins ties) and swaps only with a strictly greater child; the
// maximum is then swapped to the end of the unsorted part, repeatedly. Node
// numberings downstream depend on this exact order.
template <class T, class Cmp>
std::tuple<std::vector<T>, index_map, index_map> sort_with_permutations(const std::vector<T>& a, const Cmp& cmp) {
  const std::size_t n = a.size();
  std::vector<std::int64_t> perm(n);
  for (std::size_t i = 0; i < n; ++i) perm[i] = static_cast<std::int64_t>(i);
  auto greater = [&](std::int64_t x, std::int64_t y) {
    return cmp(a[static_cast<std::size_t>(x)], a[static_cast<std::size_t>(y)]) > 0;
  };
  auto sift_down = [&](std::size_t root, std::size_t end) {
    while (true) {
      std::size_t child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && greater(perm[child + 1], perm[child])) ++child;
      if (!greater(perm[child], perm[root])) return;
      std::swap(perm[root], perm[child]);
      root = child;
    }
  };
  for (std::size_t i = n / 2; i-- > 0;) sift_down(i, n);
  for (std::size_t end = n; end > 1; --end) {
    std::swap(perm[0], perm[end - 1]);
    sift_down(0, end - 1);
  }
  std::vector<std::int64_t> inv(n);
  std::vector<T> sorted;
  sorted.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    inv[static_cast<std::size_t>(perm[k])] = static_cast<std::int64_t>(k);
    sorted.push_back(a[static_cast<std::size_t>(perm[k])]);
  }
  return {std::move(sorted), index_map(std::move(perm)), index_map(std::move(inv))};
}

// Structural equality: the default order gives 0.
template <class T>
bool mem(const T& x, const std::vector<T>& a) {
  for (const T& e : a)
    if (Qorbasedata::structural_compare(x, e) == 0) return true;
  return false;
}

// p(index, element)
template <class T, class P>
bool forall(const std::vector<T>& a, P&& p) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!p(static_cast<std::int64_t>(i), a[i])) return false;
  return true;
}

template <class T, class P>
bool exists(const std::vector<T>& a, P&& p) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (p(static_cast<std::int64_t>(i), a[i])) return true;
  return false;
}

template <class T, class P>
std::vector<T> filter(P&& p, const std::vector<T>& a) {
  std::vector<T> out;
  for (const T& e : a)
    if (p(e)) out.push_back(e);
  return out;
}

template <class T, class F>
std::string custom_formati(F&& f, const std::string& opening, const std::string& closing, const std::string& separator,
                           const std::vector<T>& a) {
  std::string out = opening;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i > 0) out += separator;
    out += f(static_cast<std::int64_t>(i), a[i]);
  }
  out += closing;
  return out;
}

template <class T, class F>
std::string custom_format(F&& f, const std::string& opening, const std::string& closing, const std::string& separator,
                          const std::vector<T>& a) {
  return Qorarray::custom_formati([&f](std::int64_t, const T& e) { return f(e); }, opening, closing, separator, a);
}

template <class T, class F>
std::string format(F&& f, const std::vector<T>& a) {
  return Qorarray::custom_format(f, "[", "]", ", ", a);
}

template <class T, class F>
std::string format_plain(F&& f, const std::vector<T>& a) {
  return Qorarray::custom_format(f, "", "", " ", a);
}

template <class T, class F>
std::string formati(F&& f, const std::vector<T>& a) {
  return Qorarray::custom_formati(f, "[", "]", ", ", a);
}

template <class T, class F>
std::string format_plaini(F&& f, const std::vector<T>& a) {
  return Qorarray::custom_formati(f, "", "", " ", a);
}

// Searches. No qualifying index: not-found error. A start below 0 (forwards)
// or at or past the length (backwards) is an index out of bounds; a start
// past the end (forwards) or below 0 (backwards) finds nothing.
template <class T, class P>
std::int64_t find2(P&& p, const std::vector<T>& a, std::int64_t start) {
  if (start < 0) Qorexceptions::index_out_of_bounds();
  const std::int64_t n = static_cast<std::int64_t>(a.size());
  for (std::int64_t i = start; i < n; ++i)
    if (p(a[static_cast<std::size_t>(i)])) return i;
  throw Qorexceptions::NotFound();
}

template <class T, class P>
std::int64_t find(P&& p, const std::vector<T>& a) {
  return Qorarray::find2(p, a, 0);
}

template <class T>
std::int64_t index_of2(const std::vector<T>& a, const T& x, std::int64_t start) {
  return Qorarray::find2([&x](const T& e) { return Qorbasedata::structural_compare(e, x) == 0; }, a, start);
}

template <class T>
std::int64_t index_of(const std::vector<T>& a, const T& x) {
  return Qorarray::index_of2(a, x, 0);
}

template <class T, class P>
std::int64_t find2_last(P&& p, const std::vector<T>& a, std::int64_t start) {
  if (start >= static_cast<std::int64_t>(a.size())) Qorexceptions::index_out_of_bounds();
  for (std::int64_t i = start; i >= 0; --i)
    if (p(a[static_cast<std::size_t>(i)])) return i;
  throw Qorexceptions::NotFound();
}

template <class T, class P>
std::int64_t find_last(P&& p, const std::vector<T>& a) {
  return Qorarray::find2_last(p, a, static_cast<std::int64_t>(a.size()) - 1);
}

template <class T>
std::int64_t index_of2_last(const std::vector<T>& a, const T& x, std::int64_t start) {
  return Qorarray::find2_last([&x](const T& e) { return Qorbasedata::structural_compare(e, x) == 0; }, a, start);
}

template <class T>
std::int64_t index_of_last(const std::vector<T>& a, const T& x) {
  return Qorarray::index_of2_last(a, x, static_cast<std::int64_t>(a.size()) - 1);
}

// Index of the first minimal (maximal) element; 0 for the empty array.
template <class T, class Cmp>
std::int64_t min_elt_idx(const Cmp& cmp, const std::vector<T>& a) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < a.size(); ++i)
    if (cmp(a[i], a[best]) < 0) best = i;
  return static_cast<std::int64_t>(best);
}

template <class T, class Cmp>
std::int64_t max_elt_idx(const Cmp& cmp, const std::vector<T>& a) {
  return Qorarray::min_elt_idx([&cmp](const T& x, const T& y) { return cmp(y, x); }, a);
}

template <class T, class Cmp>
const T& min_elt(const Cmp& cmp, const std::vector<T>& a) {
  if (a.empty()) Qorexceptions::index_out_of_bounds();
  return a[static_cast<std::size_t>(Qorarray::min_elt_idx(cmp, a))];
}

template <class T, class Cmp>
const T& max_elt(const Cmp& cmp, const std::vector<T>& a) {
  if (a.empty()) Qorexceptions::index_out_of_bounds();
  return a[static_cast<std::size_t>(Qorarray::max_elt_idx(cmp, a))];
}

// A new array holding a uniform random permutation of a: exactly n draws,
// with the bounds n, n-1, ..., 1 in this order.
template <class T>
std::vector<T> shuffle(const std::vector<T>& a) {
  const std::int64_t n = static_cast<std::int64_t>(a.size());
  std::vector<std::int64_t> pool(a.size());
  for (std::int64_t i = 0; i < n; ++i) pool[static_cast<std::size_t>(i)] = i;
  std::vector<T> result;
  result.reserve(a.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t r = Qormaths::RandomUtils::draw_below(n - i);
    result.push_back(a[static_cast<std::size_t>(pool[static_cast<std::size_t>(r)])]);
    pool[static_cast<std::size_t>(r)] = pool[static_cast<std::size_t>(n - i - 1)];
  }
  return result;
}

// Integer arrays, each number in decimal.
namespace IntArray {

template <std::integral I>
std::string custom_format(const std::string& opening, const std::string& closing, const std::string& separator,
                          const std::vector<I>& a) {
  return Qorarray::custom_format([](I v) { return std::to_string(v); }, opening, closing, separator, a);
}

template <std::integral I>
std::string format(const std::vector<I>& a) {
  return IntArray::custom_format("[", "]", ", ", a);
}

template <std::integral I>
std::string format_plain(const std::vector<I>& a) {
  return IntArray::custom_format("", "", " ", a);
}

} // namespace IntArray

} // namespace Qorarray

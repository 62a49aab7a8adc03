// Operations on immutable lists (std::vector) that the standard facilities
// lack: formatting, building, comparing, interspersing, extremes, indexed
// iteration and mapping with filtering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorbasedata_values.hpp"
#include "qorlib/src/data/qorexceptions.hpp"

namespace Qorlist {

// opening + f(x1) + sep + f(x2) ... + closing; f runs from first to last.
template <class T, class F>
std::string custom_format(F f, const std::string& opening, const std::string& closing, const std::string& sep,
                          const std::vector<T>& l) {
  std::string out = opening;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i > 0) out += sep;
    out += f(l[i]);
  }
  out += closing;
  return out;
}

// "[" a ", " b "]"
template <class T>
Qorbasedata::formatter<std::vector<T>> format(Qorbasedata::formatter<T> f) {
  return [f](const std::vector<T>& l) { return custom_format(f, "[", "]", ", ", l); };
}

// Elements separated by one blank, no brackets.
template <class T>
Qorbasedata::formatter<std::vector<T>> format_plain(Qorbasedata::formatter<T> f) {
  return [f](const std::vector<T>& l) { return custom_format(f, "", "", " ", l); };
}

std::string custom_format_int(const std::string& opening, const std::string& closing, const std::string& sep,
                              const std::vector<std::int64_t>& l);
std::string format_int(const std::vector<std::int64_t>& l);
std::string format_plain_int(const std::vector<std::int64_t>& l);

// f(0), ..., f(n-1); f is called for the indices from n-1 down to 0.
template <class F>
auto init(std::int64_t n, F f) -> std::vector<std::decay_t<decltype(f(std::int64_t{0}))>> {
  std::vector<std::decay_t<decltype(f(std::int64_t{0}))>> out;
  for (std::int64_t i = n - 1; i >= 0; --i) out.push_back(f(i));
  return std::vector<std::decay_t<decltype(f(std::int64_t{0}))>>(std::make_move_iterator(out.rbegin()),
                                                                  std::make_move_iterator(out.rend()));
}

template <class T>
std::vector<T> make(std::int64_t n, const T& v) {
  if (n <= 0) return {};
  return std::vector<T>(static_cast<std::size_t>(n), v);
}

// Length first: the shorter list is smaller; equal lengths lexicographic,
// the comparator's first non-zero result returned as it is.
template <class T, class C>
int compare_lists(C c, const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (int r = c(a[i], b[i])) return r;
  return 0;
}

template <class T>
std::vector<T> intersperse(const T& sep, const std::vector<T>& l) {
  if (l.size() < 2) return l;
  std::vector<T> out;
  out.reserve(2 * l.size() - 1);
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i > 0) out.push_back(sep);
    out.push_back(l[i]);
  }
  return out;
}

// The first minimal element; ties keep the earlier one. Fails ("tl") on the
// empty list.
template <class T, class C>
T min_elt(C c, const std::vector<T>& l) {
  if (l.empty()) throw Qorexceptions::Failure("tl");
  std::size_t best = 0;
  for (std::size_t i = 1; i < l.size(); ++i)
    if (c(l[i], l[best]) < 0) best = i;
  return l[best];
}

// A function from a list to its first maximal element.
template <class T>
std::function<T(const std::vector<T>&)> max_elt(Qorbasedata::comparator<T> c) {
  return [c](const std::vector<T>& l) {
    return min_elt([&c](const T& a, const T& b) { return c(b, a); }, l);
  };
}

template <class T, class F>
void iteri(F f, const std::vector<T>& l) {
  for (std::size_t i = 0; i < l.size(); ++i) f(static_cast<std::int64_t>(i), l[i]);
}

// The present results in list order; f runs from the last element to the first.
template <class T, class F>
auto filter_map(F f, const std::vector<T>& l) -> std::vector<typename std::decay_t<decltype(f(l[0]))>::value_type> {
  using R = typename std::decay_t<decltype(f(l[0]))>::value_type;
  std::vector<R> rev;
  for (std::size_t i = l.size(); i-- > 0;) {
    auto r = f(l[i]);
    if (r) rev.push_back(std::move(*r));
  }
  return std::vector<R>(std::make_move_iterator(rev.rbegin()), std::make_move_iterator(rev.rend()));
}

} // namespace Qorlist

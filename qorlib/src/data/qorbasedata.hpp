// Basic value operations: comparators with the default structural order,
// formatters, options, pairs, triples, domains and callback iterators.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Qorbasedata {

// ---------------------------------------------------------------------------
// Comparators

// A comparator is a function value with an identity: copies share the stored
// function, and two comparators are "the same value" exactly when they were
// copied from one construction. Containers compare by shape only when both
// carry the same comparator, so the identity is observable behaviour.
template <class T>
class comparator {
public:
  using function_type = std::function<int(const T&, const T&)>;

  comparator() = default;
  template <class F,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, comparator> &&
                                     std::is_invocable_r_v<int, F&, const T&, const T&>>>
  comparator(F f) : fn_(std::make_shared<const function_type>(std::move(f))) {}

  int operator()(const T& a, const T& b) const { return (*fn_)(a, b); }
  explicit operator bool() const { return static_cast<bool>(fn_); }
  bool same(const comparator& other) const { return fn_ == other.fn_; }

private:
  std::shared_ptr<const function_type> fn_;
};

// The default structural order, obtained per type through Structural<T>.
// Records take part by offering `auto fields() const` returning a tuple of
// their fields (std::tie); other types specialise Structural.
template <class T, class Enable = void>
struct Structural;

template <class T>
int structural_compare(const T& a, const T& b) {
  return Structural<T>::compare(a, b);
}

namespace detail {
inline int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
template <class Tuple, std::size_t... I>
int compare_tuple(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
  int r = 0;
  ((r == 0 ? (r = structural_compare(std::get<I>(a), std::get<I>(b))) : 0), ...);
  return r;
}
template <class T>
concept HasFields = requires(const T& t) { t.fields(); };
} // namespace detail

// Integers, characters and booleans: numeric order (false before true).
template <class T>
struct Structural<T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>> {
  static int compare(const T& a, const T& b) { return detail::three_way(a, b); }
};

// Floats: numeric order; NaN equals NaN and comes before every other number.
template <class T>
struct Structural<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static int compare(const T& a, const T& b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na && nb ? 0 : (na ? -1 : 1);
    return detail::three_way(a, b);
  }
};

// Texts: bytes as unsigned values, a proper prefix first.
template <>
struct Structural<std::string> {
  static int compare(const std::string& a, const std::string& b) { return detail::sign(a.compare(b)); }
};

// Lists (std::vector): lexicographic, a proper prefix first. Not length first.
template <class T>
struct Structural<std::vector<T>> {
  static int compare(const std::vector<T>& a, const std::vector<T>& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (int r = structural_compare(a[i], b[i])) return r;
    }
    return detail::three_way(a.size(), b.size());
  }
};

// Options: absent before present.
template <class T>
struct Structural<std::optional<T>> {
  static int compare(const std::optional<T>& a, const std::optional<T>& b) {
    if (!a || !b) return detail::three_way(a.has_value(), b.has_value());
    return structural_compare(*a, *b);
  }
};

template <class A, class B>
struct Structural<std::pair<A, B>> {
  static int compare(const std::pair<A, B>& a, const std::pair<A, B>& b) {
    if (int r = structural_compare(a.first, b.first)) return r;
    return structural_compare(a.second, b.second);
  }
};

template <class... Ts>
struct Structural<std::tuple<Ts...>> {
  static int compare(const std::tuple<Ts...>& a, const std::tuple<Ts...>& b) {
    return detail::compare_tuple(a, b, std::index_sequence_for<Ts...>{});
  }
};

// Choice types: alternative order is the declaration order, which by
// convention lists every data-less alternative first; equal alternatives
// compare their contents.
template <class... Ts>
struct Structural<std::variant<Ts...>> {
  static int compare(const std::variant<Ts...>& a, const std::variant<Ts...>& b) {
    if (a.index() != b.index()) return detail::three_way(a.index(), b.index());
    return std::visit(
        [&b](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          return structural_compare(x, std::get<X>(b));
        },
        a);
  }
};

// Data-less alternatives (empty structs) are all equal.
template <class T>
struct Structural<T, std::enable_if_t<std::is_class_v<T> && std::is_empty_v<T>>> {
  static int compare(const T&, const T&) { return 0; }
};

// Records with a fields() view compare field by field.
template <class T>
struct Structural<T, std::enable_if_t<detail::HasFields<T> && !std::is_empty_v<T>>> {
  static int compare(const T& a, const T& b) { return structural_compare(a.fields(), b.fields()); }
};

// Shared immutable values: the very same stored value is equal at once,
// otherwise the contents decide (no pointer before a present one).
template <class T>
struct Structural<std::shared_ptr<T>> {
  static int compare(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (a == b) return 0;
    if (!a || !b) return a ? 1 : -1;
    return structural_compare(*a, *b);
  }
};

// Function values: only a value compared with itself is ordered.
template <class T>
struct Structural<comparator<T>> {
  static int compare(const comparator<T>& a, const comparator<T>& b) {
    if (a.same(b)) return 0;
    throw Qorexceptions::InvalidArgument("compare: functional value");
  }
};

// ---------------------------------------------------------------------------
// Callback iterators

// A producer that feeds elements to a callback answering true to continue
// and false to stop.
template <class E>
using cb_iterator = std::function<void(const std::function<bool(const E&)>&)>;

// A producer that always presents all of its elements.
template <class E>
using full_iterator = std::function<void(const std::function<void(const E&)>&)>;

// Formatters: a value to its text.
template <class T>
using formatter = std::function<std::string(const T&)>;

} // namespace Qorbasedata

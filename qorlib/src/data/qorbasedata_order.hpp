// The default structural order on values and comparator values: the
// comparator type, the Structural<T> order per type and the comparator
// builders. Part of Qorbasedata (umbrella: qorbasedata.hpp).
//
// Names that are C++ keywords get a trailing underscore: Comparators::default_.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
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

// The failures of the default order on values it cannot order.
[[noreturn]] void fail_functional_value(); // "compare: functional value"
[[noreturn]] void fail_abstract_value();   // "compare: abstract value"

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

  int operator()(const T& a, const T& b) const {
    if (!fn_) throw Qorexceptions::InvalidArgument("comparator: no function");
    return (*fn_)(a, b);
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }
  bool same(const comparator& other) const { return fn_ == other.fn_; }

private:
  std::shared_ptr<const function_type> fn_;
};

// ---------------------------------------------------------------------------
// The default structural order
//
// Obtained per type through Structural<T>. A specialisation offers
//   static int compare(const T&, const T&)          -1, 0 or 1
// and, when values of T may nest deeply, also
//   static constexpr bool flat = false;
//   static int step(const T&, const T&, std::size_t index, detail::Walk&)
// A type with `step` is compared by an explicit work stack instead of
// recursion: `step` decides (non-zero result) or pushes the pending
// components with Walk::component / Walk::resume and answers 0. Types whose
// components are all flat compare by plain nested calls (flat = true).
//
// Records take part by offering `auto fields() const { return std::tie(...); }`
// (references into the record, so the walk can point at them).
// Arrays (length first) are Array<T> or std::array; std::vector is a list.
// Abstract values such as big integers specialise Structural with a compare
// that gives 0 for equal values and otherwise calls fail_abstract_value();
// that specialisation lives with the arithmetic module.
template <class T, class Enable = void>
struct Structural;

template <class T>
int structural_compare(const T& a, const T& b) {
  if constexpr (!std::is_scalar_v<T>)
    if (&a == &b) return 0; // the very same stored value
  return Structural<T>::compare(a, b);
}

namespace detail {

inline int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
template <class T>
concept HasFields = requires(const T& t) { t.fields(); };

// A type is flat when comparing it cannot recurse along the size of a value:
// leaves (no `flat` member) and composites that declare themselves flat.
template <class T>
constexpr bool is_flat() {
  if constexpr (requires { Structural<T>::flat; }) return Structural<T>::flat;
  else return true;
}

template <class Tuple>
struct all_flat;
template <class... Ts>
struct all_flat<std::tuple<Ts...>> : std::bool_constant<(is_flat<std::decay_t<Ts>>() && ...)> {};

template <class Tuple>
struct all_refs : std::false_type {};
template <class... Ts>
struct all_refs<std::tuple<Ts...>> : std::bool_constant<(std::is_lvalue_reference_v<Ts> && ...)> {};

class Walk;
using StepFn = int (*)(const void*, const void*, std::size_t, Walk&);
struct Task {
  StepFn step;
  const void* a;
  const void* b;
  std::size_t index;
};

template <class T>
int run_step(const void* a, const void* b, std::size_t index, Walk& w);

// The pending comparisons of one structural comparison, innermost last.
// Nested comparisons (a specialisation calling structural_compare) share the
// per-thread stack above their own base.
class Walk {
public:
  Walk() : stack_(shared_stack()), base_(stack_.size()) {}
  ~Walk() { stack_.resize(base_); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Compare a component now when it is flat (its result is returned), or
  // push it to be compared next (0 is returned).
  template <class C>
  int component(const C& a, const C& b) {
    if constexpr (is_flat<C>()) return structural_compare(a, b);
    else {
      if (&a != &b) stack_.push_back(Task{&run_step<C>, &a, &b, 0});
      return 0;
    }
  }
  // Continue with the components of (a, b) from index on, after whatever is
  // pushed after this call.
  template <class T>
  void resume(const T& a, const T& b, std::size_t index) {
    stack_.push_back(Task{&run_step<T>, &a, &b, index});
  }

  int run() {
    while (stack_.size() > base_) {
      const Task t = stack_.back();
      stack_.pop_back();
      if (t.a == t.b) continue; // the very same stored value
      if (int r = t.step(t.a, t.b, t.index, *this)) return r;
    }
    return 0;
  }

private:
  static std::vector<Task>& shared_stack() {
    thread_local std::vector<Task> s;
    return s;
  }
  std::vector<Task>& stack_;
  std::size_t base_;
};

template <class T>
int run_step(const void* a, const void* b, std::size_t index, Walk& w) {
  return Structural<T>::step(*static_cast<const T*>(a), *static_cast<const T*>(b), index, w);
}

template <class T>
int walk(const T& a, const T& b) {
  if (&a == &b) return 0;
  Walk w;
  if (int r = Structural<T>::step(a, b, 0, w)) return r;
  return w.run();
}

// Calls f(std::integral_constant<size_t, I>) for the I equal to i.
template <std::size_t N, class F>
int with_index(std::size_t i, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    int r = 0;
    (void)((i == I ? (r = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    return r;
  }(std::make_index_sequence<N>{});
}

// Field-by-field comparison of two tuples of references, direct.
template <class Tuple>
int compare_tuple_direct(const Tuple& a, const Tuple& b) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    int r = 0;
    (void)(((r = structural_compare(static_cast<const std::decay_t<std::tuple_element_t<I, Tuple>>&>(std::get<I>(a)),
                                    static_cast<const std::decay_t<std::tuple_element_t<I, Tuple>>&>(std::get<I>(b)))) != 0) ||
           ...);
    return r;
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Field-by-field step: flat fields are compared in place, the first deep
// field is pushed with a continuation for the fields after it.
template <class Owner, class Tuple>
int compare_tuple_step(const Owner& oa, const Owner& ob, const Tuple& a, const Tuple& b, std::size_t index,
                       Walk& w) {
  constexpr std::size_t N = std::tuple_size_v<Tuple>;
  for (std::size_t i = index; i < N; ++i) {
    bool deferred = false;
    const int r = with_index<N>(i, [&](auto I) -> int {
      constexpr std::size_t J = decltype(I)::value;
      using C = std::decay_t<std::tuple_element_t<J, Tuple>>;
      const C& x = std::get<J>(a);
      const C& y = std::get<J>(b);
      if constexpr (is_flat<C>()) return structural_compare(x, y);
      else {
        if (J + 1 < N) w.resume(oa, ob, J + 1);
        deferred = true;
        return w.component(x, y);
      }
    });
    if (deferred || r != 0) return r;
  }
  return 0;
}

// Rank of each alternative of a choice type: every data-less alternative
// (an empty struct) before every alternative with data, each group in
// declaration order. With the data-less alternatives declared first this is
// the plain index order.
template <class... Ts>
constexpr std::array<std::size_t, sizeof...(Ts)> alternative_ranks() {
  constexpr bool empty[] = {std::is_empty_v<Ts>...};
  std::array<std::size_t, sizeof...(Ts)> rank{};
  std::size_t n_empty = 0;
  for (bool e : empty) n_empty += e ? 1 : 0;
  std::size_t ie = 0, id = n_empty;
  for (std::size_t i = 0; i < sizeof...(Ts); ++i) rank[i] = empty[i] ? ie++ : id++;
  return rank;
}

} // namespace detail

// Integers, characters and booleans: numeric order (false before true);
// characters as unsigned codes, like the bytes of texts.
template <class T>
struct Structural<T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>> {
  static int compare(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, char>)
      return detail::three_way(static_cast<unsigned char>(a), static_cast<unsigned char>(b));
    else return detail::three_way(a, b);
  }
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
  static constexpr bool flat = false;
  static int compare(const std::vector<T>& a, const std::vector<T>& b) { return detail::walk(a, b); }
  static int step(const std::vector<T>& a, const std::vector<T>& b, std::size_t i, detail::Walk& w) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if constexpr (detail::is_flat<T>()) {
      for (; i < n; ++i)
        if (int r = structural_compare(a[i], b[i])) return r;
    } else if (i < n) {
      w.resume(a, b, i + 1);
      return w.component(a[i], b[i]);
    }
    return detail::three_way(a.size(), b.size());
  }
};

// Arrays: the shorter array first whatever the contents; equal lengths
// compare element by element. A std::vector wearing this type orders as an
// array instead of as a list.
template <class T>
struct Array : std::vector<T> {
  using std::vector<T>::vector;
  Array() = default;
  Array(std::vector<T> v) : std::vector<T>(std::move(v)) {}
};

template <class T>
struct Structural<Array<T>> {
  static constexpr bool flat = false;
  static int compare(const Array<T>& a, const Array<T>& b) { return detail::walk(a, b); }
  static int step(const Array<T>& a, const Array<T>& b, std::size_t i, detail::Walk& w) {
    if (i == 0 && a.size() != b.size()) return detail::three_way(a.size(), b.size());
    const std::vector<T>& va = a;
    const std::vector<T>& vb = b;
    return Structural<std::vector<T>>::step(va, vb, i, w);
  }
};

// Fixed-size arrays have equal lengths: element by element.
template <class T, std::size_t N>
struct Structural<std::array<T, N>> {
  static constexpr bool flat = detail::is_flat<T>();
  static int compare(const std::array<T, N>& a, const std::array<T, N>& b) {
    if constexpr (flat) {
      for (std::size_t i = 0; i < N; ++i)
        if (int r = structural_compare(a[i], b[i])) return r;
      return 0;
    } else return detail::walk(a, b);
  }
  static int step(const std::array<T, N>& a, const std::array<T, N>& b, std::size_t i, detail::Walk& w) {
    if (i >= N) return 0;
    if (i + 1 < N) w.resume(a, b, i + 1);
    return w.component(a[i], b[i]);
  }
};

// Options: absent before present.
template <class T>
struct Structural<std::optional<T>> {
  static constexpr bool flat = detail::is_flat<T>();
  static int compare(const std::optional<T>& a, const std::optional<T>& b) {
    if constexpr (flat) {
      if (!a || !b) return detail::three_way(a.has_value(), b.has_value());
      return structural_compare(*a, *b);
    } else return detail::walk(a, b);
  }
  static int step(const std::optional<T>& a, const std::optional<T>& b, std::size_t, detail::Walk& w) {
    if (!a || !b) return detail::three_way(a.has_value(), b.has_value());
    return w.component(*a, *b);
  }
};

template <class A, class B>
struct Structural<std::pair<A, B>> {
  static constexpr bool flat = detail::is_flat<A>() && detail::is_flat<B>();
  static int compare(const std::pair<A, B>& a, const std::pair<A, B>& b) {
    if constexpr (flat) {
      if (int r = structural_compare(a.first, b.first)) return r;
      return structural_compare(a.second, b.second);
    } else return detail::walk(a, b);
  }
  static int step(const std::pair<A, B>& a, const std::pair<A, B>& b, std::size_t i, detail::Walk& w) {
    return detail::compare_tuple_step(a, b, std::tie(a.first, a.second), std::tie(b.first, b.second), i, w);
  }
};

template <class... Ts>
struct Structural<std::tuple<Ts...>> {
  static constexpr bool flat = (detail::is_flat<Ts>() && ...);
  static int compare(const std::tuple<Ts...>& a, const std::tuple<Ts...>& b) {
    if constexpr (flat) return detail::compare_tuple_direct(a, b);
    else return detail::walk(a, b);
  }
  static int step(const std::tuple<Ts...>& a, const std::tuple<Ts...>& b, std::size_t i, detail::Walk& w) {
    return detail::compare_tuple_step(a, b, a, b, i, w);
  }
};

// Choice types: every data-less alternative first, then the alternatives
// with data, each group in declaration order; equal alternatives compare
// their contents.
template <class... Ts>
struct Structural<std::variant<Ts...>> {
  static constexpr bool flat = (detail::is_flat<Ts>() && ...);
  static constexpr std::array<std::size_t, sizeof...(Ts)> rank = detail::alternative_ranks<Ts...>();
  static int compare(const std::variant<Ts...>& a, const std::variant<Ts...>& b) {
    if constexpr (flat) {
      if (a.index() != b.index()) return order(a, b);
      return std::visit(
          [&b](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            return structural_compare(x, std::get<X>(b));
          },
          a);
    } else return detail::walk(a, b);
  }
  static int step(const std::variant<Ts...>& a, const std::variant<Ts...>& b, std::size_t, detail::Walk& w) {
    if (a.index() != b.index()) return order(a, b);
    return std::visit(
        [&b, &w](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          return w.component(x, std::get<X>(b));
        },
        a);
  }

private:
  static int order(const std::variant<Ts...>& a, const std::variant<Ts...>& b) {
    if (a.valueless_by_exception() || b.valueless_by_exception())
      return detail::three_way(!a.valueless_by_exception(), !b.valueless_by_exception());
    return detail::three_way(rank[a.index()], rank[b.index()]);
  }
};

// Data-less alternatives (empty structs) are all equal.
template <class T>
struct Structural<T, std::enable_if_t<std::is_class_v<T> && std::is_empty_v<T>>> {
  static int compare(const T&, const T&) { return 0; }
};

// Records with a fields() view compare field by field. A fields() that
// returns copies instead of references is compared by nested calls.
template <class T>
struct Structural<T, std::enable_if_t<detail::HasFields<T> && !std::is_empty_v<T>>> {
  using fields_type = decltype(std::declval<const T&>().fields());
  static constexpr bool by_reference = detail::all_refs<fields_type>::value;
  static constexpr bool flat = !by_reference || detail::all_flat<fields_type>::value;
  static int compare(const T& a, const T& b) {
    if constexpr (flat) return detail::compare_tuple_direct(a.fields(), b.fields());
    else return detail::walk(a, b);
  }
  static int step(const T& a, const T& b, std::size_t i, detail::Walk& w) {
    return detail::compare_tuple_step(a, b, a.fields(), b.fields(), i, w);
  }
};

// Shared immutable values: the very same stored value is equal at once,
// otherwise the contents decide (no pointer before a present one).
template <class T>
struct Structural<std::shared_ptr<T>> {
  static constexpr bool flat = false;
  static int compare(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) { return detail::walk(a, b); }
  static int step(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b, std::size_t, detail::Walk& w) {
    if (a == b) return 0;
    if (!a || !b) return a ? 1 : -1;
    using U = std::remove_cv_t<T>;
    return w.component(static_cast<const U&>(*a), static_cast<const U&>(*b));
  }
};

// Function values: only a value compared with itself is ordered.
template <class T>
struct Structural<comparator<T>> {
  static int compare(const comparator<T>& a, const comparator<T>& b) {
    if (a.same(b)) return 0;
    fail_functional_value();
  }
};

// A std::function has no identity besides its own storage.
template <class Sig>
struct Structural<std::function<Sig>> {
  static int compare(const std::function<Sig>& a, const std::function<Sig>& b) {
    if (&a == &b) return 0;
    fail_functional_value();
  }
};

// ---------------------------------------------------------------------------
// Comparator builders

namespace Comparators {

// The default structural order as one comparator value per type. Sets and
// maps built by their own `empty_def` carry distinct values of the same order.
template <class T>
const comparator<T>& default_() {
  static const comparator<T> c(&structural_compare<T>);
  return c;
}

// Every two values are equal.
template <class T>
const comparator<T>& nocompare() {
  static const comparator<T> c([](const T&, const T&) { return 0; });
  return c;
}

// Lexicographic over components; later comparators run only on ties, and the
// first non-zero result is returned unchanged.
template <class A, class B>
comparator<std::pair<A, B>> product(comparator<A> c1, comparator<B> c2) {
  return comparator<std::pair<A, B>>([c1, c2](const std::pair<A, B>& p, const std::pair<A, B>& q) {
    if (int r = c1(p.first, q.first)) return r;
    return c2(p.second, q.second);
  });
}

namespace detail {
template <class Tuple, class Cs, std::size_t... I>
int lexicographic(const Cs& cs, const Tuple& p, const Tuple& q, std::index_sequence<I...>) {
  int r = 0;
  (void)(((r = std::get<I>(cs)(std::get<I>(p), std::get<I>(q))) != 0) || ...);
  return r;
}
template <class... Ts>
comparator<std::tuple<Ts...>> tuple_product(std::tuple<comparator<Ts>...> cs) {
  return comparator<std::tuple<Ts...>>([cs](const std::tuple<Ts...>& p, const std::tuple<Ts...>& q) {
    return lexicographic(cs, p, q, std::index_sequence_for<Ts...>{});
  });
}
} // namespace detail

template <class A, class B, class C>
comparator<std::tuple<A, B, C>> product3(comparator<A> c1, comparator<B> c2, comparator<C> c3) {
  return detail::tuple_product<A, B, C>({c1, c2, c3});
}
template <class A, class B, class C, class D>
comparator<std::tuple<A, B, C, D>> product4(comparator<A> c1, comparator<B> c2, comparator<C> c3,
                                            comparator<D> c4) {
  return detail::tuple_product<A, B, C, D>({c1, c2, c3, c4});
}
template <class A, class B, class C, class D, class E>
comparator<std::tuple<A, B, C, D, E>> product5(comparator<A> c1, comparator<B> c2, comparator<C> c3,
                                               comparator<D> c4, comparator<E> c5) {
  return detail::tuple_product<A, B, C, D, E>({c1, c2, c3, c4, c5});
}

// c1, with ties broken by c2 on the same values.
template <class T>
comparator<T> inner_product(comparator<T> c1, comparator<T> c2) {
  return comparator<T>([c1, c2](const T& a, const T& b) {
    if (int r = c1(a, b)) return r;
    return c2(a, b);
  });
}

// Absent before present; two present values by c.
template <class T>
comparator<std::optional<T>> option_compare(comparator<T> c) {
  return comparator<std::optional<T>>([c](const std::optional<T>& a, const std::optional<T>& b) {
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    return c(*a, *b);
  });
}

// c on the images under f; f is called once on each value.
template <class T, class U, class F>
comparator<T> by_map(comparator<U> c, F f) {
  return comparator<T>([c, f](const T& a, const T& b) {
    const U fa = f(a);
    const U fb = f(b);
    return c(fa, fb);
  });
}
template <class T, class F>
comparator<T> by_default_map(F f) {
  return comparator<T>([f](const T& a, const T& b) {
    const auto fa = f(a);
    const auto fb = f(b);
    return structural_compare(fa, fb);
  });
}

} // namespace Comparators

} // namespace Qorbasedata

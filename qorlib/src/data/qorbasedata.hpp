// Basic value operations: comparators with the default structural order,
// formatters, options, pairs, triples, domains, callback iterators, lazy
// lists, numbered reference cells and bit vectors.
//
// Names that are C++ keywords or alternative tokens get a trailing
// underscore: Comparators::default_, Iterators::explicit_, BitVector::not_.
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
// Function value types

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

// ---------------------------------------------------------------------------
// Options

namespace Options {

template <class T>
bool is_none(const std::optional<T>& o) {
  return !o.has_value();
}
template <class T>
bool is_some(const std::optional<T>& o) {
  return o.has_value();
}
// The value of a present option; not found when absent.
template <class T>
T get_some(const std::optional<T>& o) {
  if (!o) throw Qorexceptions::NotFound();
  return *o;
}
template <class T, class F>
auto map_some(const std::optional<T>& o, F f) -> std::optional<std::decay_t<std::invoke_result_t<F&, const T&>>> {
  if (!o) return std::nullopt;
  return f(*o);
}
// F(x) for a present x, d for absent (F is not called then).
template <class T, class F, class D>
D resolve(const std::optional<T>& o, F f, D d) {
  if (!o) return d;
  return f(*o);
}

} // namespace Options

// ---------------------------------------------------------------------------
// Pairs and triples

namespace Pairs {

template <class A, class B>
std::pair<A, B> assemble(A a, B b) {
  return {std::move(a), std::move(b)};
}
template <class A, class B>
const A& fst(const std::pair<A, B>& p) {
  return p.first;
}
template <class A, class B>
const B& snd(const std::pair<A, B>& p) {
  return p.second;
}
// The first component for index 0, the second for any other index.
template <class A>
const A& get(const std::pair<A, A>& p, std::int64_t i) {
  return i == 0 ? p.first : p.second;
}

} // namespace Pairs

namespace Triples {

template <class A, class B, class C>
std::tuple<A, B, C> assemble(A a, B b, C c) {
  return {std::move(a), std::move(b), std::move(c)};
}
template <class A, class B, class C>
const A& fst(const std::tuple<A, B, C>& t) {
  return std::get<0>(t);
}
template <class A, class B, class C>
const B& snd(const std::tuple<A, B, C>& t) {
  return std::get<1>(t);
}
template <class A, class B, class C>
const C& trd(const std::tuple<A, B, C>& t) {
  return std::get<2>(t);
}
// First component for 0, second for 1, third for any other index.
template <class A>
const A& get(const std::tuple<A, A, A>& t, std::int64_t i) {
  return i == 0 ? std::get<0>(t) : (i == 1 ? std::get<1>(t) : std::get<2>(t));
}

} // namespace Triples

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

// ---------------------------------------------------------------------------
// Formatters

namespace Formatters {

std::string def_int(std::int64_t n);
std::string def_string(const std::string& s);
std::string def_bool(bool b);

// "(" a "," b ")" without a blank after the comma.
template <class A, class B>
formatter<std::pair<A, B>> product(formatter<A> f, formatter<B> g) {
  return [f, g](const std::pair<A, B>& p) { return "(" + f(p.first) + "," + g(p.second) + ")"; };
}
template <class A, class B, class C>
formatter<std::tuple<A, B, C>> product3(formatter<A> f, formatter<B> g, formatter<C> h) {
  return [f, g, h](const std::tuple<A, B, C>& t) {
    return "(" + f(std::get<0>(t)) + "," + g(std::get<1>(t)) + "," + h(std::get<2>(t)) + ")";
  };
}
// n for absent; p + "(" + f(x) + ")" for present x.
template <class T>
formatter<std::optional<T>> option_format(std::string n, std::string p, formatter<T> f) {
  return [n, p, f](const std::optional<T>& o) { return o ? p + "(" + f(*o) + ")" : n; };
}

} // namespace Formatters

// ---------------------------------------------------------------------------
// Domains: a comparator with a formatter

template <class T>
struct domain {
  comparator<T> cmp;
  formatter<T> fmt;
};

namespace Domains {

template <class T>
domain<T> make(comparator<T> c, formatter<T> f) {
  return {std::move(c), std::move(f)};
}
template <class T>
const comparator<T>& compare(const domain<T>& d) {
  return d.cmp;
}
template <class T>
const formatter<T>& format(const domain<T>& d) {
  return d.fmt;
}
template <class A, class B>
domain<std::pair<A, B>> product(const domain<A>& d1, const domain<B>& d2) {
  return {Comparators::product(d1.cmp, d2.cmp), Formatters::product(d1.fmt, d2.fmt)};
}
// Absent prints "None", present x prints "Some(" f(x) ")".
template <class T>
domain<std::optional<T>> option_domain(const domain<T>& d) {
  return {Comparators::option_compare(d.cmp), Formatters::option_format<T>("None", "Some", d.fmt)};
}

} // namespace Domains

// ---------------------------------------------------------------------------
// Callback iterators
//
// Every producer and combinator stops calling the consumer after it answered
// false; per-run state (flags, accumulators) is made fresh for each run.

namespace Iterators {

namespace detail {
template <class It>
struct element_of;
template <class X>
struct element_of<cb_iterator<X>> {
  using type = X;
};
template <class F, class E>
using result_t = std::decay_t<std::invoke_result_t<F&, const E&>>;
} // namespace detail

// Queries: each runs the iterator once.

template <class E>
bool is_empty(const cb_iterator<E>& it) {
  bool empty = true;
  it([&empty](const E&) {
    empty = false;
    return false;
  });
  return empty;
}

template <class E>
std::int64_t cardinal(const cb_iterator<E>& it) {
  std::int64_t n = 0;
  it([&n](const E&) {
    ++n;
    return true;
  });
  return n;
}

// The first element; not found when there is none.
template <class E>
E first(const cb_iterator<E>& it) {
  std::optional<E> r;
  it([&r](const E& e) {
    if (!r) r.emplace(e);
    return false;
  });
  if (!r) throw Qorexceptions::NotFound();
  return std::move(*r);
}

template <class E, class F>
void iter(const cb_iterator<E>& it, F f) {
  it([&f](const E& e) {
    f(e);
    return true;
  });
}

template <class E, class P>
bool exists(const cb_iterator<E>& it, P p) {
  bool found = false;
  it([&](const E& e) {
    if (p(e)) found = true;
    return !found;
  });
  return found;
}

template <class E, class P>
bool forall(const cb_iterator<E>& it, P p) {
  bool all = true;
  it([&](const E& e) {
    if (!p(e)) all = false;
    return all;
  });
  return all;
}

// acc := f(e, acc) for each element, element first.
template <class E, class F, class A>
A fold(const cb_iterator<E>& it, F f, A a) {
  it([&](const E& e) {
    a = f(e, std::move(a));
    return true;
  });
  return a;
}

template <class E>
std::vector<E> to_list(const cb_iterator<E>& it) {
  std::vector<E> out;
  it([&out](const E& e) {
    out.push_back(e);
    return true;
  });
  return out;
}

template <class E>
std::vector<E> to_array(const cb_iterator<E>& it) {
  return to_list(it);
}

// Producers.

template <class E>
cb_iterator<E> of_list(std::vector<E> l) {
  auto shared = std::make_shared<const std::vector<E>>(std::move(l));
  return [shared](const std::function<bool(const E&)>& cb) {
    for (const E& e : *shared)
      if (!cb(e)) return;
  };
}

// Over a shared array: the length is read when a run starts, the elements as
// they are presented. A run that finds the array shortened fails instead of
// reading past its end.
template <class E>
cb_iterator<E> of_array(std::shared_ptr<const std::vector<E>> a) {
  return [a](const std::function<bool(const E&)>& cb) {
    const std::size_t n = a->size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= a->size()) Qorexceptions::index_out_of_bounds("Iterators.of_array");
      if (!cb((*a)[i])) return;
    }
  };
}
template <class E>
cb_iterator<E> of_array(std::shared_ptr<std::vector<E>> a) {
  return of_array(std::shared_ptr<const std::vector<E>>(std::move(a)));
}
template <class E>
cb_iterator<E> of_array(std::vector<E> a) {
  return of_array(std::shared_ptr<const std::vector<E>>(std::make_shared<std::vector<E>>(std::move(a))));
}

// x once; the answer is not looked at.
template <class E>
cb_iterator<E> singleton(E x) {
  return [x](const std::function<bool(const E&)>& cb) { cb(x); };
}

// Runs it completely now and replays its elements afterwards.
template <class E>
cb_iterator<E> explicit_(const cb_iterator<E>& it) {
  return of_list(to_list(it));
}

// The source always walks to its end; after a false answer the remaining
// elements are no longer passed on.
template <class E>
cb_iterator<E> of_full_iterator(full_iterator<E> g) {
  return [g](const std::function<bool(const E&)>& cb) {
    bool active = true;
    g([&](const E& e) {
      if (active) active = cb(e);
    });
  };
}

// Combinators.

template <class F, class E>
cb_iterator<detail::result_t<F, E>> map(F f, cb_iterator<E> it) {
  using R = detail::result_t<F, E>;
  return [f, it](const std::function<bool(const R&)>& cb) { it([&](const E& e) { return cb(f(e)); }); };
}

template <class P, class E>
cb_iterator<E> filter(P p, cb_iterator<E> it) {
  return [p, it](const std::function<bool(const E&)>& cb) { it([&](const E& e) { return p(e) ? cb(e) : true; }); };
}

// it1, then it2 unless the consumer stopped during it1.
template <class E>
cb_iterator<E> attach(cb_iterator<E> it1, cb_iterator<E> it2) {
  return [it1, it2](const std::function<bool(const E&)>& cb) {
    bool go_on = true;
    it1([&](const E& e) {
      go_on = cb(e);
      return go_on;
    });
    if (go_on) it2(cb);
  };
}

// it1's elements if it has any, otherwise it2's.
template <class E>
cb_iterator<E> second_if_first_empty(cb_iterator<E> it1, cb_iterator<E> it2) {
  return [it1, it2](const std::function<bool(const E&)>& cb) {
    bool any = false;
    it1([&](const E& e) {
      any = true;
      return cb(e);
    });
    if (!any) it2(cb);
  };
}

template <class E>
cb_iterator<E> flatten(cb_iterator<cb_iterator<E>> its) {
  return [its](const std::function<bool(const E&)>& cb) {
    its([&](const cb_iterator<E>& inner) {
      bool go_on = true;
      inner([&](const E& e) {
        go_on = cb(e);
        return go_on;
      });
      return go_on;
    });
  };
}

namespace detail {
// The one stopping rule of the product forms: a shared flag per run; the
// outer callback answers false at once once the flag is down.
template <class E, class Inner, class Emit>
void product_run(const cb_iterator<E>& outer, Inner inner_of, Emit emit) {
  bool go_on = true;
  outer([&](const E& a) {
    if (!go_on) return false;
    const auto& inner = inner_of(a);
    using F = typename element_of<std::decay_t<decltype(inner)>>::type;
    inner([&](const F& b) {
      go_on = emit(a, b);
      return go_on;
    });
    return go_on;
  });
}
} // namespace detail

template <class E, class F>
cb_iterator<std::pair<E, F>> product(cb_iterator<E> it1, cb_iterator<F> it2) {
  return [it1, it2](const std::function<bool(const std::pair<E, F>&)>& cb) {
    detail::product_run(
        it1, [&](const E&) -> const cb_iterator<F>& { return it2; },
        [&](const E& a, const F& b) { return cb(std::pair<E, F>(a, b)); });
  };
}

// Pairs (a, b) for b from f(a); f(a) is computed when a arrives.
template <class E, class Fn>
auto depend_product(cb_iterator<E> it, Fn f) {
  using F = typename detail::element_of<detail::result_t<Fn, E>>::type;
  return cb_iterator<std::pair<E, F>>([it, f](const std::function<bool(const std::pair<E, F>&)>& cb) {
    detail::product_run(
        it, [&](const E& a) { return cb_iterator<F>(f(a)); },
        [&](const E& a, const F& b) { return cb(std::pair<E, F>(a, b)); });
  });
}

// The elements b of f(a) for each a of it.
template <class E, class Fn>
auto mapped_product(cb_iterator<E> it, Fn f) {
  using F = typename detail::element_of<detail::result_t<Fn, E>>::type;
  return cb_iterator<F>([it, f](const std::function<bool(const F&)>& cb) {
    detail::product_run(
        it, [&](const E& a) { return cb_iterator<F>(f(a)); }, [&](const E&, const F& b) { return cb(b); });
  });
}

// The absent option first, then each element as a present option.
template <class E>
cb_iterator<std::optional<E>> option_iterator(cb_iterator<E> it) {
  return [it](const std::function<bool(const std::optional<E>&)>& cb) {
    if (!cb(std::optional<E>())) return;
    it([&](const E& e) { return cb(std::optional<E>(e)); });
  };
}

} // namespace Iterators

// ---------------------------------------------------------------------------
// Lazy lists
//
// A lazy list is empty or a cell (rest, head): the head is computed when the
// cell is made, the rest each time it is asked for (nothing is memoised).
// Cells never hold further cells, so long lists are neither kept nor
// released recursively; every walk is a loop.

template <class E>
class lazy_list {
public:
  struct cell {
    std::function<lazy_list()> rest;
    E head;
  };

  lazy_list() = default; // the empty list
  lazy_list(std::function<lazy_list()> rest, E head)
      : cell_(std::make_shared<const cell>(cell{std::move(rest), std::move(head)})) {}

  bool is_empty() const { return !cell_; }
  const std::shared_ptr<const cell>& get_cell() const { return cell_; }

private:
  std::shared_ptr<const cell> cell_;
};

namespace LazyList {

namespace detail {
template <class Step, class Seed>
using step_result_t = std::decay_t<std::invoke_result_t<Step&, const Seed&>>;
template <class Step, class Seed>
using element_t = typename step_result_t<Step, Seed>::value_type::second_type;
} // namespace detail

// Calls step(seed) now: nothing gives the empty list, (next seed, x) a cell
// with head x whose rest makes the list of the next seed.
template <class Step, class Seed>
lazy_list<detail::element_t<Step, Seed>> make(Step step, Seed seed) {
  using E = detail::element_t<Step, Seed>;
  auto r = step(static_cast<const Seed&>(seed));
  if (!r) return lazy_list<E>();
  Seed next = std::move(r->first);
  return lazy_list<E>([step, next]() { return make(step, next); }, std::move(r->second));
}

template <class E>
bool empty(const lazy_list<E>& l) {
  return l.is_empty();
}

template <class E>
const E& head(const lazy_list<E>& l) {
  if (l.is_empty()) throw Qorexceptions::NotFound();
  return l.get_cell()->head;
}

template <class E>
lazy_list<E> tail(const lazy_list<E>& l) {
  if (l.is_empty()) throw Qorexceptions::NotFound();
  return l.get_cell()->rest();
}

// (tail, head) of a cell.
template <class E>
std::pair<lazy_list<E>, E> next(const lazy_list<E>& l) {
  if (l.is_empty()) throw Qorexceptions::NotFound();
  const auto& c = l.get_cell();
  return {c->rest(), c->head};
}

// The next cell is produced only after the callback accepted the head.
template <class E>
cb_iterator<E> to_iterator(lazy_list<E> l) {
  return [l](const std::function<bool(const E&)>& cb) {
    lazy_list<E> cur = l;
    while (!cur.is_empty()) {
      auto c = cur.get_cell();
      if (!cb(c->head)) return;
      cur = c->rest();
    }
  };
}

// Over a shared array: an element is read when its cell is made, so later
// changes to the array show. The std::vector overload shares one copy.
template <class E>
lazy_list<E> of_array(std::shared_ptr<const std::vector<E>> a) {
  return make(
      [a](const std::size_t& i) -> std::optional<std::pair<std::size_t, E>> {
        if (i >= a->size()) return std::nullopt;
        return std::pair<std::size_t, E>(i + 1, (*a)[i]);
      },
      std::size_t{0});
}
template <class E>
lazy_list<E> of_array(std::shared_ptr<std::vector<E>> a) {
  return of_array(std::shared_ptr<const std::vector<E>>(std::move(a)));
}
template <class E>
lazy_list<E> of_array(std::vector<E> a) {
  return of_array(std::shared_ptr<const std::vector<E>>(std::make_shared<std::vector<E>>(std::move(a))));
}

template <class E>
lazy_list<E> of_list(std::vector<E> l) {
  auto shared = std::make_shared<const std::vector<E>>(std::move(l));
  return make(
      [shared](const std::size_t& i) -> std::optional<std::pair<std::size_t, E>> {
        if (i >= shared->size()) return std::nullopt;
        return std::pair<std::size_t, E>(i + 1, (*shared)[i]);
      },
      std::size_t{0});
}

template <class E>
lazy_list<E> singleton(E x) {
  return make(
      [](const std::optional<E>& s) -> std::optional<std::pair<std::optional<E>, E>> {
        if (!s) return std::nullopt;
        return std::pair<std::optional<E>, E>(std::nullopt, *s);
      },
      std::optional<E>(std::move(x)));
}

// The head is mapped when the cell is made; the rest maps again each time.
template <class F, class E>
lazy_list<Iterators::detail::result_t<F, E>> map(F f, const lazy_list<E>& l) {
  using R = Iterators::detail::result_t<F, E>;
  if (l.is_empty()) return lazy_list<R>();
  auto c = l.get_cell();
  R h = f(c->head);
  return lazy_list<R>([f, c]() { return map(f, c->rest()); }, std::move(h));
}

template <class E>
std::vector<E> to_list(const lazy_list<E>& l) {
  return Iterators::to_list(to_iterator(l));
}

} // namespace LazyList

// Lazy lists hold function values: only the very same cell is ordered
// against itself; the empty list comes first.
template <class E>
struct Structural<lazy_list<E>> {
  static int compare(const lazy_list<E>& a, const lazy_list<E>& b) {
    if (a.get_cell() == b.get_cell()) return 0;
    if (a.is_empty() || b.is_empty()) return a.is_empty() ? -1 : 1;
    fail_functional_value();
  }
};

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

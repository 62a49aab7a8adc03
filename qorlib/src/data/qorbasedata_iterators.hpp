// Callback iterators: producers that feed their elements to a callback, and
// their queries and combinators. Part of Qorbasedata (umbrella:
// qorbasedata.hpp).
//
// Names that are C++ keywords get a trailing underscore: Iterators::explicit_.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Qorbasedata {

// ---------------------------------------------------------------------------
// Function value types

// A producer that feeds elements to a callback answering true to continue
// and false to stop.
template <class E>
using cb_iterator = std::function<void(const std::function<bool(const E&)>&)>;

// A producer that always presents all of its elements.
template <class E>
using full_iterator = std::function<void(const std::function<void(const E&)>&)>;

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

} // namespace Qorbasedata

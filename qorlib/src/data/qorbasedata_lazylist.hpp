// Lazy lists: a head computed on demand and a rest produced on demand.
// Part of Qorbasedata (umbrella: qorbasedata.hpp).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_iterators.hpp"
#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"

namespace Qorbasedata {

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

} // namespace Qorbasedata

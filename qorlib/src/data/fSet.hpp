// Immutable ordered sets on weight-balanced trees. Union, intersection and
// difference split the first set at the members of the second and join the
// halves again.
//
// Two forms with the same operations, told apart by the set's type:
// - the plain form fset<T>, ordered by the strict tests of the default
//   structural order (WbTree::strict_test): a member for which neither test
//   holds (a NaN) counts as equal; function values and big integers fail with
//   the order's error;
// - the generic form Make<Ord>::t, ordered by Ord::compare, where Ord is an
//   ordered type: `using t = ...; static int compare(const t&, const t&);`.
// A set carries no comparator; the form fixes the order. Every operation
// leaves its arguments unchanged and shares unchanged subtrees.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/wbTree.hpp"

namespace FSet {

namespace detail {

struct module_name {
  static constexpr const char* name = "FSet";
};

template <class T>
struct plain_order {
  // -1 or 1 when a strict test holds, 0 otherwise.
  static int compare(const T& a, const T& b) {
    switch (WbTree::strict_test(a, b)) {
      case WbTree::strict_order::less: return -1;
      case WbTree::strict_order::greater: return 1;
      default: return 0;
    }
  }
};

template <class Ord>
struct generic_order {
  static int compare(const typename Ord::t& a, const typename Ord::t& b) { return Ord::compare(a, b); }
};

} // namespace detail

template <class T, class Order>
class basic_fset {
public:
  using element_type = T;
  using tree_type = WbTree::wb_tree<T>;

  basic_fset() = default; // the empty set
  explicit basic_fset(tree_type t) : t_(std::move(t)) {}
  // The tree itself; two sets with the same root node are the very same set.
  const tree_type& tree() const noexcept { return t_; }

private:
  tree_type t_;
};

// The plain form.
template <class T>
using fset = basic_fset<T, detail::plain_order<T>>;

namespace detail {

// The operations on bare trees, for one element type and one order.
template <class T, class O>
struct ops {
  using tree = WbTree::wb_tree<T>;
  using C = WbTree::core<T, module_name>;

  static bool mem(const T& x, const tree& t) {
    for (const tree* s = &t; !s->is_empty();) {
      const int c = O::compare(x, s->element());
      if (c == 0) return true;
      s = c < 0 ? &s->left() : &s->right();
    }
    return false;
  }

  static tree add(const T& x, const tree& t) {
    if (t.is_empty()) return C::singleton(x);
    const int c = O::compare(x, t.element());
    if (c < 0) {
      tree l = add(x, t.left());
      return C::balance(t.element(), std::move(l), t.right());
    }
    if (c > 0) {
      tree r = add(x, t.right());
      return C::balance(t.element(), t.left(), std::move(r));
    }
    return t; // an equal member stays, and so does everything below it
  }

  static tree remove(const T& x, const tree& t) {
    if (t.is_empty()) return t;
    const int c = O::compare(x, t.element());
    if (c < 0) {
      tree l = remove(x, t.left());
      return C::balance(t.element(), std::move(l), t.right());
    }
    if (c > 0) {
      tree r = remove(x, t.right());
      return C::balance(t.element(), t.left(), std::move(r));
    }
    return C::glue_balanced(t.left(), t.right());
  }

  // l < x < r for trees of any sizes.
  static tree join(const T& x, const tree& l, const tree& r) {
    if (l.is_empty()) return add(x, r);
    if (r.is_empty()) return add(x, l);
    if (WbTree::weight * l.size() < r.size()) {
      tree nl = join(x, l, r.left());
      return C::balance(r.element(), std::move(nl), r.right());
    }
    if (WbTree::weight * r.size() < l.size()) {
      tree nr = join(x, l.right(), r);
      return C::balance(l.element(), l.left(), std::move(nr));
    }
    return C::make_tree(x, l, r);
  }

  static std::tuple<tree, bool, tree> split(const T& x, const tree& t) {
    if (t.is_empty()) return {tree(), false, tree()};
    const int c = O::compare(x, t.element());
    if (c < 0) {
      auto [ll, present, rl] = split(x, t.left());
      return {std::move(ll), present, join(t.element(), rl, t.right())};
    }
    if (c > 0) {
      auto [lr, present, rr] = split(x, t.right());
      return {join(t.element(), t.left(), lr), present, std::move(rr)};
    }
    return {t.left(), true, t.right()};
  }

  static tree union_(const tree& s1, const tree& s2) {
    if (s1.is_empty()) return s2;
    if (s2.is_empty()) return s1;
    auto [l1, present, r1] = split(s2.element(), s1);
    (void)present;
    return join(s2.element(), union_(l1, s2.left()), union_(r1, s2.right()));
  }

  static tree diff(const tree& s1, const tree& s2) {
    if (s1.is_empty()) return tree();
    if (s2.is_empty()) return s1;
    auto [l1, present, r1] = split(s2.element(), s1);
    (void)present;
    return C::glue(diff(l1, s2.left()), diff(r1, s2.right()));
  }

  static tree inter(const tree& s1, const tree& s2) {
    if (s1.is_empty() || s2.is_empty()) return tree();
    auto [l1, present, r1] = split(s2.element(), s1);
    tree l = inter(l1, s2.left()), r = inter(r1, s2.right());
    return present ? join(s2.element(), l, r) : C::glue(l, r);
  }

  static bool subset(const tree& s1, const tree& s2) {
    if (s1.is_empty()) return true;
    if (s2.is_empty()) return false;
    const T& x1 = s1.element();
    const int c = O::compare(x1, s2.element());
    if (c < 0) return subset(C::make_tree(x1, s1.left(), tree()), s2.left()) && subset(s1.right(), s2);
    if (c > 0) return subset(C::make_tree(x1, tree(), s1.right()), s2.right()) && subset(s1.left(), s2);
    return subset(s1.left(), s2.left()) && subset(s1.right(), s2.right());
  }

  static int compare(const tree& s1, const tree& s2) {
    WbTree::wb_enum<T> e1 = C::enum_(s1), e2 = C::enum_(s2);
    for (;;) {
      if (e1.is_empty()) return e2.is_empty() ? 0 : -1;
      if (e2.is_empty()) return 1;
      const int c = O::compare(e1.next(), e2.next());
      if (c != 0) return c;
      e1.advance();
      e2.advance();
    }
  }

  template <class F>
  static void iter(F& f, const tree& t) {
    if (t.is_empty()) return;
    iter(f, t.left());
    f(t.element());
    iter(f, t.right());
  }
  template <class F>
  static void rev_iter(F& f, const tree& t) {
    if (t.is_empty()) return;
    rev_iter(f, t.right());
    f(t.element());
    rev_iter(f, t.left());
  }
  template <class F, class A>
  static A fold(F& f, const tree& t, A acc) {
    if (t.is_empty()) return acc;
    acc = fold(f, t.left(), std::move(acc));
    acc = f(t.element(), std::move(acc));
    return fold(f, t.right(), std::move(acc));
  }
  template <class F, class A>
  static A rev_fold(F& f, const tree& t, A acc) {
    if (t.is_empty()) return acc;
    acc = rev_fold(f, t.right(), std::move(acc));
    acc = f(t.element(), std::move(acc));
    return rev_fold(f, t.left(), std::move(acc));
  }
  template <class P>
  static bool for_all(P& p, const tree& t) {
    if (t.is_empty()) return true;
    return p(t.element()) && for_all(p, t.left()) && for_all(p, t.right());
  }
  template <class P>
  static bool exists(P& p, const tree& t) {
    if (t.is_empty()) return false;
    return p(t.element()) || exists(p, t.left()) || exists(p, t.right());
  }

  static std::optional<T> min_elt(const tree& t) {
    if (t.is_empty()) return std::nullopt;
    const tree* s = &t;
    while (!s->left().is_empty()) s = &s->left();
    return s->element();
  }
  static std::optional<T> max_elt(const tree& t) {
    if (t.is_empty()) return std::nullopt;
    const tree* s = &t;
    while (!s->right().is_empty()) s = &s->right();
    return s->element();
  }
};

} // namespace detail

// ---------------------------------------------------------------------------
// Operations of both forms: basic_fset<T, O> is fset<T> or Make<Ord>::t.

template <class T, class O>
bool is_empty(const basic_fset<T, O>& s) {
  return s.tree().is_empty();
}
template <class T, class O>
std::int64_t size(const basic_fset<T, O>& s) {
  return s.tree().size();
}
template <class T, class O>
std::int64_t cardinal(const basic_fset<T, O>& s) {
  return s.tree().size();
}
template <class T, class O>
bool mem(const std::type_identity_t<T>& x, const basic_fset<T, O>& s) {
  return detail::ops<T, O>::mem(x, s.tree());
}
// When s has a member equal to x, that member stays (s itself when it is the root).
template <class T, class O>
basic_fset<T, O> add(const std::type_identity_t<T>& x, const basic_fset<T, O>& s) {
  return basic_fset<T, O>(detail::ops<T, O>::add(x, s.tree()));
}
template <class T, class O>
basic_fset<T, O> remove(const std::type_identity_t<T>& x, const basic_fset<T, O>& s) {
  return basic_fset<T, O>(detail::ops<T, O>::remove(x, s.tree()));
}
// Of two equal members, the one of s2.
template <class T, class O>
basic_fset<T, O> union_(const basic_fset<T, O>& s1, const basic_fset<T, O>& s2) {
  return basic_fset<T, O>(detail::ops<T, O>::union_(s1.tree(), s2.tree()));
}
// The common members as stored in s2.
template <class T, class O>
basic_fset<T, O> inter(const basic_fset<T, O>& s1, const basic_fset<T, O>& s2) {
  return basic_fset<T, O>(detail::ops<T, O>::inter(s1.tree(), s2.tree()));
}
template <class T, class O>
basic_fset<T, O> diff(const basic_fset<T, O>& s1, const basic_fset<T, O>& s2) {
  return basic_fset<T, O>(detail::ops<T, O>::diff(s1.tree(), s2.tree()));
}
// (members less than x, whether x has an equal member, members greater than x)
template <class T, class O>
std::tuple<basic_fset<T, O>, bool, basic_fset<T, O>> split(const std::type_identity_t<T>& x,
                                                           const basic_fset<T, O>& s) {
  auto [l, present, r] = detail::ops<T, O>::split(x, s.tree());
  return {basic_fset<T, O>(std::move(l)), present, basic_fset<T, O>(std::move(r))};
}
template <class T, class O>
bool subset(const basic_fset<T, O>& s1, const basic_fset<T, O>& s2) {
  return detail::ops<T, O>::subset(s1.tree(), s2.tree());
}
// Like the increasing sequences of members, a proper prefix first. Plain form:
// -1, 0 or 1; generic form: the first non-zero member comparison, unchanged.
template <class T, class O>
int compare(const basic_fset<T, O>& s1, const basic_fset<T, O>& s2) {
  return detail::ops<T, O>::compare(s1.tree(), s2.tree());
}
template <class T, class O>
bool equal(const basic_fset<T, O>& s1, const basic_fset<T, O>& s2) {
  return detail::ops<T, O>::compare(s1.tree(), s2.tree()) == 0;
}

template <class F, class T, class O>
void iter(F&& f, const basic_fset<T, O>& s) {
  detail::ops<T, O>::iter(f, s.tree());
}
template <class F, class T, class O>
void rev_iter(F&& f, const basic_fset<T, O>& s) {
  detail::ops<T, O>::rev_iter(f, s.tree());
}
// f(member, accumulator) -> accumulator, members in increasing order.
template <class F, class T, class O, class A>
A fold(F&& f, const basic_fset<T, O>& s, A acc) {
  return detail::ops<T, O>::fold(f, s.tree(), std::move(acc));
}
template <class F, class T, class O, class A>
A rev_fold(F&& f, const basic_fset<T, O>& s, A acc) {
  return detail::ops<T, O>::rev_fold(f, s.tree(), std::move(acc));
}

// The images, added in increasing order of the members: of members with
// equal images, the image of the least stays. The plain form may change the
// element type; the generic form keeps its ordered type.
template <class F, class T>
auto map(F&& f, const fset<T>& s) {
  using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
  using R = detail::ops<U, detail::plain_order<U>>;
  auto step = [&](const T& x, WbTree::wb_tree<U> acc) { return R::add(f(x), acc); };
  return fset<U>(detail::ops<T, detail::plain_order<T>>::fold(step, s.tree(), WbTree::wb_tree<U>()));
}
template <class F, class T, class Ord>
basic_fset<T, detail::generic_order<Ord>> map(F&& f, const basic_fset<T, detail::generic_order<Ord>>& s) {
  using R = detail::ops<T, detail::generic_order<Ord>>;
  auto step = [&](const T& x, WbTree::wb_tree<T> acc) { return R::add(f(x), acc); };
  return basic_fset<T, detail::generic_order<Ord>>(R::fold(step, s.tree(), WbTree::wb_tree<T>()));
}

template <class P, class T, class O>
basic_fset<T, O> filter(P&& p, const basic_fset<T, O>& s) {
  auto step = [&](const T& x, WbTree::wb_tree<T> acc) { return p(x) ? detail::ops<T, O>::add(x, acc) : acc; };
  return basic_fset<T, O>(detail::ops<T, O>::fold(step, s.tree(), WbTree::wb_tree<T>()));
}
// (members for which p holds, the others)
template <class P, class T, class O>
std::pair<basic_fset<T, O>, basic_fset<T, O>> partition(P&& p, const basic_fset<T, O>& s) {
  using tree = WbTree::wb_tree<T>;
  auto step = [&](const T& x, std::pair<tree, tree> acc) {
    if (p(x)) {
      acc.first = detail::ops<T, O>::add(x, acc.first);
    } else {
      acc.second = detail::ops<T, O>::add(x, acc.second);
    }
    return acc;
  };
  auto [yes, no] = detail::ops<T, O>::fold(step, s.tree(), std::pair<tree, tree>());
  return {basic_fset<T, O>(std::move(yes)), basic_fset<T, O>(std::move(no))};
}
// p runs on a node's member first, then on its left and right subtrees.
template <class P, class T, class O>
bool for_all(P&& p, const basic_fset<T, O>& s) {
  return detail::ops<T, O>::for_all(p, s.tree());
}
template <class P, class T, class O>
bool exists(P&& p, const basic_fset<T, O>& s) {
  return detail::ops<T, O>::exists(p, s.tree());
}

// The least member; Qorexceptions::NotFound for the empty set.
template <class T, class O>
T choose(const basic_fset<T, O>& s) {
  auto m = detail::ops<T, O>::min_elt(s.tree());
  if (!m) throw Qorexceptions::NotFound();
  return std::move(*m);
}
template <class T, class O>
std::optional<T> min_elt(const basic_fset<T, O>& s) {
  return detail::ops<T, O>::min_elt(s.tree());
}
template <class T, class O>
std::optional<T> max_elt(const basic_fset<T, O>& s) {
  return detail::ops<T, O>::max_elt(s.tree());
}
template <class T, class O>
std::vector<T> elements(const basic_fset<T, O>& s) {
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(s.tree().size()));
  auto push = [&out](const T& x) { out.push_back(x); };
  detail::ops<T, O>::iter(push, s.tree());
  return out;
}
template <class T, class O>
std::vector<T> to_list(const basic_fset<T, O>& s) {
  return elements(s);
}

// ---------------------------------------------------------------------------
// Constructors of the plain form.

template <class T>
fset<T> empty() {
  return fset<T>();
}
template <class T>
fset<T> singleton(T x) {
  return fset<T>(WbTree::core<T, detail::module_name>::singleton(std::move(x)));
}
// Added from the first element to the last: of equal elements the first stays.
template <class T>
fset<T> of_list(const std::vector<T>& l) {
  WbTree::wb_tree<T> t;
  for (const T& x : l) t = detail::ops<T, detail::plain_order<T>>::add(x, t);
  return fset<T>(std::move(t));
}

// The generic form over an ordered type; its sets take every operation above.
template <class Ord>
struct Make {
  using elt = typename Ord::t;
  using t = basic_fset<elt, detail::generic_order<Ord>>;

  static t empty() { return t(); }
  static t singleton(elt x) { return t(WbTree::core<elt, detail::module_name>::singleton(std::move(x))); }
  static t of_list(const std::vector<elt>& l) {
    WbTree::wb_tree<elt> tr;
    for (const elt& x : l) tr = detail::ops<elt, detail::generic_order<Ord>>::add(x, tr);
    return t(std::move(tr));
  }
};

extern template struct detail::ops<int, detail::plain_order<int>>;
extern template struct detail::ops<std::int64_t, detail::plain_order<std::int64_t>>;

} // namespace FSet

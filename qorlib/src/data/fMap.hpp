// Immutable ordered maps on weight-balanced trees whose elements are the
// bindings (key, value).
//
// Two forms with the same operations, told apart by the map's type:
// - the plain form fmap<K, V>, whose keys are ordered by the strict tests of
//   the default structural order (WbTree::strict_test): a key for which
//   neither test holds (a NaN) is treated as the node's key; function values
//   and big integers fail with the order's error;
// - the generic form Make<Ord>::t<V>, whose keys are ordered by
//   Ord::compare, where Ord is an ordered type:
//   `using t = ...; static int compare(const t&, const t&);`.
// A map carries no comparator; the form fixes the order. Every operation
// leaves its arguments unchanged and shares unchanged subtrees.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/wbTree.hpp"

namespace FMap {

namespace detail {

struct module_name {
  static constexpr const char* name = "FMap";
};

template <class K>
struct plain_order {
  static int compare(const K& a, const K& b) {
    switch (WbTree::strict_test(a, b)) {
      case WbTree::strict_order::less: return -1;
      case WbTree::strict_order::greater: return 1;
      default: return 0;
    }
  }
  // Structural equality: unordered keys (a NaN) are not equal.
  static bool same(const K& a, const K& b) { return WbTree::strict_test(a, b) == WbTree::strict_order::equal; }
};

template <class Ord>
struct generic_order {
  static int compare(const typename Ord::t& a, const typename Ord::t& b) { return Ord::compare(a, b); }
  static bool same(const typename Ord::t& a, const typename Ord::t& b) { return Ord::compare(a, b) == 0; }
};

} // namespace detail

template <class K, class V, class Order>
class basic_fmap {
public:
  using key_type = K;
  using value_type = V;
  using binding = std::pair<K, V>;
  using tree_type = WbTree::wb_tree<binding>;

  basic_fmap() = default; // the empty map
  explicit basic_fmap(tree_type t) : t_(std::move(t)) {}
  const tree_type& tree() const noexcept { return t_; }

private:
  tree_type t_;
};

// The plain form.
template <class K, class V>
using fmap = basic_fmap<K, V, detail::plain_order<K>>;

namespace detail {

template <class K, class V, class O>
struct ops {
  using binding = std::pair<K, V>;
  using tree = WbTree::wb_tree<binding>;
  using C = WbTree::core<binding, module_name>;

  // The node holding k, or null.
  static const tree* find_node(const K& k, const tree& t) {
    for (const tree* s = &t; !s->is_empty();) {
      const int c = O::compare(k, s->element().first);
      if (c == 0) return s;
      s = c < 0 ? &s->left() : &s->right();
    }
    return nullptr;
  }

  static tree add(const K& k, const V& v, const tree& t) {
    if (t.is_empty()) return C::singleton(binding(k, v));
    const int c = O::compare(k, t.element().first);
    if (c < 0) {
      tree l = add(k, v, t.left());
      return C::balance(t.element(), std::move(l), t.right());
    }
    if (c > 0) {
      tree r = add(k, v, t.right());
      return C::balance(t.element(), t.left(), std::move(r));
    }
    return C::make_tree(binding(k, v), t.left(), t.right()); // the key is replaced too
  }

  static tree remove(const K& k, const tree& t) {
    if (t.is_empty()) return t;
    const int c = O::compare(k, t.element().first);
    if (c < 0) {
      tree l = remove(k, t.left());
      return C::balance(t.element(), std::move(l), t.right());
    }
    if (c > 0) {
      tree r = remove(k, t.right());
      return C::balance(t.element(), t.left(), std::move(r));
    }
    return C::glue_balanced(t.left(), t.right());
  }

  template <class F>
  static void iter(F& f, const tree& t) {
    if (t.is_empty()) return;
    iter(f, t.left());
    f(t.element().first, t.element().second);
    iter(f, t.right());
  }
  template <class F>
  static void rev_iter(F& f, const tree& t) {
    if (t.is_empty()) return;
    rev_iter(f, t.right());
    f(t.element().first, t.element().second);
    rev_iter(f, t.left());
  }
  template <class F, class A>
  static A fold(F& f, const tree& t, A acc) {
    if (t.is_empty()) return acc;
    acc = fold(f, t.left(), std::move(acc));
    acc = f(t.element().first, t.element().second, std::move(acc));
    return fold(f, t.right(), std::move(acc));
  }
  template <class F, class A>
  static A rev_fold(F& f, const tree& t, A acc) {
    if (t.is_empty()) return acc;
    acc = rev_fold(f, t.right(), std::move(acc));
    acc = f(t.element().first, t.element().second, std::move(acc));
    return rev_fold(f, t.left(), std::move(acc));
  }

  // Same shape and sizes; per node the right subtree first, then the left,
  // then the node's own value.
  template <class W, class F>
  static WbTree::wb_tree<std::pair<K, W>> mapi(F& f, const tree& t) {
    using D = WbTree::core<std::pair<K, W>, module_name>;
    if (t.is_empty()) return {};
    auto r = mapi<W>(f, t.right());
    auto l = mapi<W>(f, t.left());
    W w = f(t.element().first, t.element().second);
    return D::make_tree(std::pair<K, W>(t.element().first, std::move(w)), std::move(l), std::move(r));
  }

  template <class P>
  static bool for_all(P& p, const tree& t) {
    if (t.is_empty()) return true;
    return p(t.element().first, t.element().second) && for_all(p, t.left()) && for_all(p, t.right());
  }
  template <class P>
  static bool exists(P& p, const tree& t) {
    if (t.is_empty()) return false;
    return p(t.element().first, t.element().second) || exists(p, t.left()) || exists(p, t.right());
  }

  template <class Cmp>
  static int compare(Cmp& cmp, const tree& m1, const tree& m2) {
    WbTree::wb_enum<binding> e1 = C::enum_(m1), e2 = C::enum_(m2);
    for (;;) {
      if (e1.is_empty()) return e2.is_empty() ? 0 : -1;
      if (e2.is_empty()) return 1;
      const binding& b1 = e1.next();
      const binding& b2 = e2.next();
      if (const int c = O::compare(b1.first, b2.first)) return c;
      if (const int c = cmp(b1.second, b2.second)) return c;
      e1.advance();
      e2.advance();
    }
  }

  template <class Eq>
  static bool equal(Eq& eq, const tree& m1, const tree& m2) {
    WbTree::wb_enum<binding> e1 = C::enum_(m1), e2 = C::enum_(m2);
    for (;;) {
      if (e1.is_empty() || e2.is_empty()) return e1.is_empty() && e2.is_empty();
      const binding& b1 = e1.next();
      const binding& b2 = e2.next();
      if (!O::same(b1.first, b2.first) || !eq(b1.second, b2.second)) return false;
      e1.advance();
      e2.advance();
    }
  }
};

} // namespace detail

// ---------------------------------------------------------------------------
// Operations of both forms: basic_fmap<K, V, O> is fmap<K, V> or Make<Ord>::t<V>.

template <class K, class V, class O>
bool is_empty(const basic_fmap<K, V, O>& m) {
  return m.tree().is_empty();
}
template <class K, class V, class O>
std::int64_t size(const basic_fmap<K, V, O>& m) {
  return m.tree().size();
}
// A binding of the same key is replaced, key included.
template <class K, class V, class O>
basic_fmap<K, V, O> add(const std::type_identity_t<K>& k, const std::type_identity_t<V>& v,
                        const basic_fmap<K, V, O>& m) {
  return basic_fmap<K, V, O>(detail::ops<K, V, O>::add(k, v, m.tree()));
}
template <class K, class V, class O>
basic_fmap<K, V, O> remove(const std::type_identity_t<K>& k, const basic_fmap<K, V, O>& m) {
  return basic_fmap<K, V, O>(detail::ops<K, V, O>::remove(k, m.tree()));
}
template <class K, class V, class O>
bool is_defined(const std::type_identity_t<K>& k, const basic_fmap<K, V, O>& m) {
  return detail::ops<K, V, O>::find_node(k, m.tree()) != nullptr;
}
template <class K, class V, class O>
bool mem(const std::type_identity_t<K>& k, const basic_fmap<K, V, O>& m) {
  return is_defined(k, m);
}
// The value bound to k; Qorexceptions::NotFound when k has none.
template <class K, class V, class O>
const V& find(const std::type_identity_t<K>& k, const basic_fmap<K, V, O>& m) {
  const auto* n = detail::ops<K, V, O>::find_node(k, m.tree());
  if (!n) throw Qorexceptions::NotFound();
  return n->element().second;
}
template <class K, class V, class O>
const V& apply(const basic_fmap<K, V, O>& m, const std::type_identity_t<K>& k) {
  return find(k, m);
}

// f(key, value), bindings in increasing key order.
template <class F, class K, class V, class O>
void iter(F&& f, const basic_fmap<K, V, O>& m) {
  detail::ops<K, V, O>::iter(f, m.tree());
}
// f(key, value, accumulator) -> accumulator.
template <class F, class K, class V, class O, class A>
A fold(F&& f, const basic_fmap<K, V, O>& m, A acc) {
  return detail::ops<K, V, O>::fold(f, m.tree(), std::move(acc));
}
template <class F, class K, class V, class O, class A>
A rev_fold(F&& f, const basic_fmap<K, V, O>& m, A acc) {
  return detail::ops<K, V, O>::rev_fold(f, m.tree(), std::move(acc));
}
// The same keys with f applied to every value, resp. every binding; f runs
// once per binding and no key is compared.
template <class F, class K, class V, class O>
auto map(F&& f, const basic_fmap<K, V, O>& m) {
  using W = std::decay_t<std::invoke_result_t<F&, const V&>>;
  auto g = [&f](const K&, const V& v) { return f(v); };
  return basic_fmap<K, W, O>(detail::ops<K, V, O>::template mapi<W>(g, m.tree()));
}
template <class F, class K, class V, class O>
auto mapi(F&& f, const basic_fmap<K, V, O>& m) {
  using W = std::decay_t<std::invoke_result_t<F&, const K&, const V&>>;
  return basic_fmap<K, W, O>(detail::ops<K, V, O>::template mapi<W>(f, m.tree()));
}
// p(key, value) runs on a node's binding first, then on its left and right
// subtrees.
template <class P, class K, class V, class O>
bool for_all(P&& p, const basic_fmap<K, V, O>& m) {
  return detail::ops<K, V, O>::for_all(p, m.tree());
}
template <class P, class K, class V, class O>
bool exists(P&& p, const basic_fmap<K, V, O>& m) {
  return detail::ops<K, V, O>::exists(p, m.tree());
}
// Like the increasing sequences of bindings, a proper prefix first; cmp
// compares values. Key differences: -1 or 1 in the plain form, the key
// comparison unchanged in the generic form.
template <class Cmp, class K, class V, class O>
int compare(Cmp&& cmp, const basic_fmap<K, V, O>& m1, const basic_fmap<K, V, O>& m2) {
  return detail::ops<K, V, O>::compare(cmp, m1.tree(), m2.tree());
}
// The same keys (structurally equal in the plain form) and eq on each value.
template <class Eq, class K, class V, class O>
bool equal(Eq&& eq, const basic_fmap<K, V, O>& m1, const basic_fmap<K, V, O>& m2) {
  return detail::ops<K, V, O>::equal(eq, m1.tree(), m2.tree());
}
template <class K, class V, class O>
std::vector<std::pair<K, V>> to_list(const basic_fmap<K, V, O>& m) {
  std::vector<std::pair<K, V>> out;
  out.reserve(static_cast<std::size_t>(m.tree().size()));
  auto push = [&out](const K& k, const V& v) { out.emplace_back(k, v); };
  detail::ops<K, V, O>::iter(push, m.tree());
  return out;
}

// ---------------------------------------------------------------------------
// Constructors of the plain form.

template <class K, class V>
fmap<K, V> empty() {
  return fmap<K, V>();
}
// Added from the first pair to the last: a later pair replaces an earlier one.
template <class K, class V>
fmap<K, V> of_list(const std::vector<std::pair<K, V>>& l) {
  WbTree::wb_tree<std::pair<K, V>> t;
  for (const auto& [k, v] : l) t = detail::ops<K, V, detail::plain_order<K>>::add(k, v, t);
  return fmap<K, V>(std::move(t));
}

// The generic form over an ordered key type; its maps take every operation above.
template <class Ord>
struct Make {
  using key = typename Ord::t;
  template <class V>
  using t = basic_fmap<key, V, detail::generic_order<Ord>>;

  template <class V>
  static t<V> empty() {
    return t<V>();
  }
  template <class V>
  static t<V> of_list(const std::vector<std::pair<key, V>>& l) {
    WbTree::wb_tree<std::pair<key, V>> tr;
    for (const auto& [k, v] : l) tr = detail::ops<key, V, detail::generic_order<Ord>>::add(k, v, tr);
    return t<V>(std::move(tr));
  }
};

extern template struct detail::ops<int, int, detail::plain_order<int>>;

} // namespace FMap

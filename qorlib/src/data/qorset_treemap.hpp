// Persistent ordered maps: a key comparator together with an AVL tree of
// (key, value) pairs; operations as for TreeSet. Part of Qorset (umbrella:
// qorset.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_iterators.hpp"
#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorbasedata_values.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorlist.hpp"
#include "qorlib/src/data/qorset_avltree.hpp"
#include "qorlib/src/data/qorset_treeset.hpp"

namespace Qorset {

using Qorbasedata::comparator;

// ---------------------------------------------------------------------------
// TreeMap

template <class K, class V>
class TreeMap {
public:
  using key_type = K;
  using value_type = V;
  using binding = std::pair<K, V>;
  using tree_type = AvlTree::tree<binding>;
  using compare_type = comparator<K>;

  // The empty map with the default order of empty_def().
  TreeMap() : TreeMap(empty_def()) {}
  // The pair (c, t); t must be ordered by c on the keys.
  TreeMap(compare_type c, tree_type t) : cmp_(std::move(c)), tree_(std::move(t)) {}

  const tree_type& tree() const { return tree_; }
  const compare_type& get_compare() const { return cmp_; }

  // --- construction

  static TreeMap empty(compare_type c) { return TreeMap(std::move(c), nullptr); }
  // Carries this module's own default key comparator value, distinct from
  // the two of the sets.
  static TreeMap empty_def() { return TreeMap(def_compare(), nullptr); }
  static TreeMap singleton(compare_type c, const K& k, const V& v) {
    return TreeMap(std::move(c), AvlTree::singleton(binding(k, v)));
  }
  static TreeMap singleton_def(const K& k, const V& v) { return singleton(def_compare(), k, v); }
  // Each element of a bound to its index with c; of equal elements the last
  // one (key and index) wins.
  static TreeMap array_to_reverse_map(const std::vector<K>& a, compare_type c) {
    static_assert(std::is_integral_v<V>, "array_to_reverse_map binds keys to integer indices");
    tree_type t;
    for (std::size_t i = 0; i < a.size(); ++i) t = add_p(c, a[i], static_cast<V>(i), t);
    return TreeMap(std::move(c), std::move(t));
  }
  // Every element x of s bound to f(x), with s's comparator.
  template <class F>
  static TreeMap by_set(const TreeSet<K>& s, F f) {
    tree_type t;
    const compare_type& c = s.get_compare();
    s.iter([&](const K& x) { t = add_p(c, x, f(x), t); });
    return TreeMap(c, std::move(t));
  }

  // --- queries

  bool is_empty() const { return !tree_; }
  std::int64_t cardinal() const { return AvlTree::cardinal(tree_); }
  // The value bound to k; not found when there is none.
  const V& find(const K& k) const& {
    const binding* b = find_p(cmp_, k, tree_);
    if (!b) throw Qorexceptions::NotFound();
    return b->second;
  }
  V find(const K& k) && { return static_cast<const TreeMap&>(*this).find(k); }
  std::optional<V> find_opt(const K& k) const {
    const binding* b = find_p(cmp_, k, tree_);
    if (!b) return std::nullopt;
    return b->second;
  }
  bool mem(const K& k) const { return find_p(cmp_, k, tree_) != nullptr; }

  // --- updates

  // A binding of an equal key is replaced (key and value) in place of the
  // old one: the shape stays.
  TreeMap add(const K& k, const V& v) const { return with(add_p(cmp_, k, v, tree_)); }
  TreeMap remove(const K& k) const { return with(remove_p(cmp_, k, tree_)); }
  // k bound to f(v) when bound to v, else to f(d); f is called once.
  template <class F>
  TreeMap update(const K& k, const V& d, F f) const {
    const binding* b = find_p(cmp_, k, tree_);
    V nv = f(b ? b->second : d);
    return with(add_p(cmp_, k, nv, tree_));
  }
  // Satisfying bindings added in increasing key order to an empty map.
  template <class P>
  TreeMap filter(P p) const {
    tree_type t;
    iter([&](const K& k, const V& v) {
      if (p(k, v)) t = add_p(cmp_, k, v, t);
    });
    return with(std::move(t));
  }

  // --- walks (increasing key order)

  template <class F>
  void iter(F f) const {
    iter_p(std::move(f), tree_);
  }
  // Stops at the first binding that fails p.
  template <class P>
  bool for_all(P p) const {
    bool all = true;
    AvlTree::detail::in_order(tree_, [&](const binding& b) { return all = static_cast<bool>(p(b.first, b.second)); });
    return all;
  }
  // acc := f(key, value, acc).
  template <class F, class A>
  A fold(F f, A a) const {
    return fold_p(std::move(f), tree_, std::move(a));
  }
  Qorbasedata::cb_iterator<K> to_key_iterator() const {
    tree_type t = tree_;
    return [t](const std::function<bool(const K&)>& cb) {
      AvlTree::detail::in_order(t, [&cb](const binding& b) { return cb(b.first); });
    };
  }
  Qorbasedata::cb_iterator<V> to_value_iterator() const {
    tree_type t = tree_;
    return [t](const std::function<bool(const V&)>& cb) {
      AvlTree::detail::in_order(t, [&cb](const binding& b) { return cb(b.second); });
    };
  }
  // The (key, value) pairs in decreasing key order.
  std::vector<binding> pairs() const {
    std::vector<binding> out;
    AvlTree::detail::reverse_order(tree_, [&out](const binding& b) {
      out.push_back(b);
      return true;
    });
    return out;
  }
  // The bindings as a list: "[" pf(b1) ", " pf(b2) "]".
  std::string format(const Qorbasedata::formatter<binding>& pf) const {
    return Qorlist::format(pf)(AvlTree::elements(tree_));
  }

  // --- mapping: same keys, shape and comparator

  template <class F>
  auto map(F f) const {
    using W = std::decay_t<std::invoke_result_t<F&, const V&>>;
    return TreeMap<K, W>(cmp_, map_p(f, tree_));
  }
  template <class F>
  auto mapi(F f) const {
    using W = std::decay_t<std::invoke_result_t<F&, const K&, const V&>>;
    return TreeMap<K, W>(cmp_, mapi_p(f, tree_));
  }

  // --- comparing (by contents): keys by this map's comparator, then values

  template <class VC>
  int compare(VC vc, const TreeMap& m2) const {
    Enumeration e1(tree_), e2(m2.tree_);
    for (;;) {
      if (e1.done()) return e2.done() ? 0 : -1;
      if (e2.done()) return 1;
      const binding& a = e1.current();
      const binding& b = e2.current();
      if (int j = cmp_(a.first, b.first)) return j;
      if (int j = vc(a.second, b.second)) return j;
      e1.advance();
      e2.advance();
    }
  }
  template <class VE>
  bool equal(VE ve, const TreeMap& m2) const {
    Enumeration e1(tree_), e2(m2.tree_);
    for (;;) {
      if (e1.done() || e2.done()) return e1.done() && e2.done();
      const binding& a = e1.current();
      const binding& b = e2.current();
      if (cmp_(a.first, b.first) != 0 || !ve(a.second, b.second)) return false;
      e1.advance();
      e2.advance();
    }
  }

  // --- tree-level operations (explicit comparator, bare trees)

  static bool is_empty_p(const tree_type& t) { return !t; }
  static tree_type add_p(const compare_type& c, const K& k, const V& v, const tree_type& t) {
    if (!t) return AvlTree::singleton(binding(k, v));
    const int j = c(k, t->element.first);
    if (j == 0) return std::make_shared<const AvlTree::Node<binding>>(binding(k, v), t->height, t->left, t->right);
    if (j < 0) return AvlTree::balance(t->element, add_p(c, k, v, t->left), t->right);
    return AvlTree::balance(t->element, t->left, add_p(c, k, v, t->right));
  }
  // The stored binding of k, or null.
  static const binding* find_p(const compare_type& c, const K& k, const tree_type& t) {
    const AvlTree::Node<binding>* n = t.get();
    while (n) {
      const int j = c(k, n->element.first);
      if (j == 0) return &n->element;
      n = j < 0 ? n->left.get() : n->right.get();
    }
    return nullptr;
  }
  static bool mem_p(const compare_type& c, const K& k, const tree_type& t) { return find_p(c, k, t) != nullptr; }
  template <class F>
  static void iter_p(F f, const tree_type& t) {
    AvlTree::detail::in_order(t, [&f](const binding& b) {
      f(b.first, b.second);
      return true;
    });
  }
  template <class F, class A>
  static A fold_p(F f, const tree_type& t, A a) {
    AvlTree::detail::in_order(t, [&](const binding& b) {
      a = f(b.first, b.second, std::move(a));
      return true;
    });
    return a;
  }
  static tree_type remove_p(const compare_type& c, const K& k, const tree_type& t) {
    if (!t) return t;
    const int j = c(k, t->element.first);
    if (j == 0) return AvlTree::reroot(t->left, t->right);
    if (j < 0) {
      tree_type l = remove_p(c, k, t->left);
      return l == t->left ? t : AvlTree::balance(t->element, l, t->right);
    }
    tree_type r = remove_p(c, k, t->right);
    return r == t->right ? t : AvlTree::balance(t->element, t->left, r);
  }
  // Same keys, heights and subtrees; per node: right subtree, left subtree,
  // then f on the node's own binding.
  template <class F>
  static auto map_p(F& f, const tree_type& t) {
    auto g = [&f](const K&, const V& v) { return f(v); };
    return mapi_p(g, t);
  }
  template <class F>
  static auto mapi_p(F& f, const tree_type& t) {
    using W = std::decay_t<std::invoke_result_t<F&, const K&, const V&>>;
    using T2 = AvlTree::tree<std::pair<K, W>>;
    if (!t) return T2();
    T2 r = mapi_p(f, t->right);
    T2 l = mapi_p(f, t->left);
    W w = f(t->element.first, t->element.second);
    return T2(std::make_shared<const AvlTree::Node<std::pair<K, W>>>(std::pair<K, W>(t->element.first, std::move(w)),
                                                                     t->height, std::move(l), std::move(r)));
  }
  static const binding& min_binding(const tree_type& t) { return TreeSet<binding>::min_elt_p(t); }
  static tree_type remove_min_binding(const tree_type& t) {
    if (!t) throw Qorexceptions::InvalidArgument("TreeMap.remove_min_elt");
    if (!t->left) return t->right;
    return AvlTree::balance(t->element, remove_min_binding(t->left), t->right);
  }

private:
  static const compare_type& def_compare() {
    static const compare_type c(&Qorbasedata::structural_compare<K>);
    return c;
  }
  TreeMap with(tree_type t) const { return TreeMap(cmp_, std::move(t)); }
  using Enumeration = typename TreeSet<binding>::Enumeration;

  compare_type cmp_;
  tree_type tree_;
};

} // namespace Qorset

namespace Qorbasedata {

// Maps under the default order: the pair (comparator, tree). The
// comparators must be the very same value, else "compare: functional value";
// then the trees compare node by node (shape, not contents).
template <class K, class V>
struct Structural<Qorset::TreeMap<K, V>> {
  static constexpr bool flat = false;
  static int compare(const Qorset::TreeMap<K, V>& a, const Qorset::TreeMap<K, V>& b) { return detail::walk(a, b); }
  static int step(const Qorset::TreeMap<K, V>& a, const Qorset::TreeMap<K, V>& b, std::size_t, detail::Walk& w) {
    if (!a.get_compare().same(b.get_compare())) fail_functional_value();
    return w.component(a.tree(), b.tree());
  }
};

} // namespace Qorbasedata

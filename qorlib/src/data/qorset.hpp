// Persistent ordered sets and maps on height-balanced trees.
//
// AvlTree: the bare tree (balance tolerance 2: sibling heights differ by at
// most 2) with its rebuilding and walking operations; it never compares.
// TreeSet / TreeMap: a comparator together with a tree. Every operation
// returns a new value and leaves its arguments unchanged; unchanged subtrees
// are shared. The shapes that the operations build are part of their
// behaviour (the default order compares sets and maps by shape).
// SetFamily: sets stored under int ids with data, indexed by element, with
// the subsuming insertions. IntervalSet: sets over a discrete order kept as
// trees of maximal intervals, with their set algebra.
//
// Naming: `union` is a C++ keyword, so the set union is `union_`; the
// tree-level operations that take the comparator explicitly carry `_p`
// (`add_p` is the primed `add`).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_iterators.hpp"
#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorbasedata_values.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorlist.hpp"

namespace Qorset {

using Qorbasedata::comparator;

// ---------------------------------------------------------------------------
// AvlTree

namespace AvlTree {

template <class E>
struct Node;

// Empty is the null pointer; nodes are immutable and shared.
template <class E>
using tree = std::shared_ptr<const Node<E>>;

template <class E>
struct Node {
  E element;
  int height;
  tree<E> left;
  tree<E> right;

  Node(E e, int h, tree<E> l, tree<E> r) : element(std::move(e)), height(h), left(std::move(l)), right(std::move(r)) {}
  // The default order sees a node as the record (element, height, left, right).
  auto fields() const { return std::tie(element, height, left, right); }
};

template <class E>
using elt = std::type_identity_t<E>;

template <class E>
tree<E> empty() {
  return nullptr;
}

template <class E>
bool is_empty(const tree<E>& t) {
  return !t;
}

template <class E>
int height(const tree<E>& t) {
  return t ? t->height : 0;
}

template <class E>
int height_join(const tree<E>& l, const tree<E>& r) {
  const int hl = height(l), hr = height(r);
  return 1 + (hl >= hr ? hl : hr);
}

// A node over l and r, without rebalancing.
template <class E>
tree<E> create(const elt<E>& x, const tree<E>& l, const tree<E>& r) {
  return std::make_shared<const Node<E>>(x, height_join(l, r), l, r);
}

template <class E>
tree<E> singleton(const E& x) {
  return std::make_shared<const Node<E>>(x, 1, nullptr, nullptr);
}

namespace detail {
template <class E>
const Node<E>& node(const tree<E>& t) {
  if (!t) throw Qorexceptions::NotFound();
  return *t;
}
} // namespace detail

template <class E>
tree<E> left(const tree<E>& t) {
  return detail::node(t).left;
}
template <class E>
tree<E> right(const tree<E>& t) {
  return detail::node(t).right;
}
template <class E>
E root(const tree<E>& t) {
  return detail::node(t).element;
}
// The element at the root (not the least element).
template <class E>
E choose(const tree<E>& t) {
  return detail::node(t).element;
}

template <class E>
E min_elt(const tree<E>& t) {
  const Node<E>* n = &detail::node(t);
  while (n->left) n = n->left.get();
  return n->element;
}
template <class E>
E max_elt(const tree<E>& t) {
  const Node<E>* n = &detail::node(t);
  while (n->right) n = n->right.get();
  return n->element;
}

// Rebalances one level: rotates only when the heights differ by 3 or more.
template <class E>
tree<E> balance(const elt<E>& x, const tree<E>& l, const tree<E>& r) {
  const int hl = height(l), hr = height(r);
  if (hl > hr + 2) {
    if (!l) throw Qorexceptions::InvalidArgument("AvlTree.balance");
    const tree<E>& ll = l->left;
    const tree<E>& lr = l->right;
    if (height(ll) >= height(lr)) return create(l->element, ll, create(x, lr, r));
    if (!lr) throw Qorexceptions::InvalidArgument("AvlTree.balance");
    return create(lr->element, create(l->element, ll, lr->left), create(x, lr->right, r));
  }
  if (hr > hl + 2) {
    if (!r) throw Qorexceptions::InvalidArgument("AvlTree.balance");
    const tree<E>& rl = r->left;
    const tree<E>& rr = r->right;
    if (height(rr) >= height(rl)) return create(r->element, create(x, l, rl), rr);
    if (!rl) throw Qorexceptions::InvalidArgument("AvlTree.balance");
    return create(rl->element, create(x, l, rl->left), create(r->element, rl->right, rr));
  }
  return create(x, l, r);
}

namespace detail {
template <class E>
tree<E> add_min(const E& x, const tree<E>& t) {
  if (!t) return singleton(x);
  return balance(t->element, add_min(x, t->left), t->right);
}
template <class E>
tree<E> add_max(const E& x, const tree<E>& t) {
  if (!t) return singleton(x);
  return balance(t->element, t->left, add_max(x, t->right));
}
} // namespace detail

// The elements of l, then x, then r, balanced, for subtrees of any heights.
template <class E>
tree<E> join(const elt<E>& x, const tree<E>& l, const tree<E>& r) {
  if (!l) return detail::add_min(x, r);
  if (!r) return detail::add_max(x, l);
  if (l->height > r->height + 2) return balance(l->element, l->left, join(x, l->right, r));
  if (r->height > l->height + 2) return balance(r->element, join(x, l, r->left), r->right);
  return create(x, l, r);
}

// (least element, balanced tree of the others).
template <class E>
std::pair<E, tree<E>> take_min(const tree<E>& t) {
  const Node<E>& n = detail::node(t);
  if (!n.left) return {n.element, n.right};
  auto [m, l2] = take_min(n.left);
  return {std::move(m), join(n.element, l2, n.right)};
}

template <class E>
std::pair<E, tree<E>> take_max(const tree<E>& t) {
  const Node<E>& n = detail::node(t);
  if (!n.right) return {n.element, n.left};
  auto [m, r2] = take_max(n.right);
  return {std::move(m), join(n.element, n.left, r2)};
}

// The elements of l followed by those of r. On equal heights the least
// element of r is the one moved between the trees.
template <class E>
tree<E> reroot(const tree<E>& l, const tree<E>& r) {
  if (height(l) > height(r)) {
    auto [m, l2] = take_max(l);
    return join(m, l2, r);
  }
  if (!r) return nullptr;
  auto [m, r2] = take_min(r);
  return join(m, l, r2);
}

// (least element, the others) by rotating right until the root has no left
// child; the remainder is not rebalanced and only serves to continue a walk.
template <class E>
std::pair<E, tree<E>> take_min_iter(const tree<E>& t) {
  tree<E> cur = t;
  detail::node(cur);
  while (cur->left) {
    const tree<E>& lv = cur->left;
    cur = create(lv->element, lv->left, create(cur->element, lv->right, cur->right));
  }
  return {cur->element, cur->right};
}
template <class E>
std::pair<std::optional<E>, tree<E>> take_min_iter2(const tree<E>& t) {
  if (!t) return {std::nullopt, nullptr};
  auto [m, rest] = take_min_iter(t);
  return {std::move(m), std::move(rest)};
}
template <class E>
std::pair<E, tree<E>> take_max_iter(const tree<E>& t) {
  tree<E> cur = t;
  detail::node(cur);
  while (cur->right) {
    const tree<E>& rv = cur->right;
    cur = create(rv->element, create(cur->element, cur->left, rv->left), rv->right);
  }
  return {cur->element, cur->left};
}
template <class E>
std::pair<std::optional<E>, tree<E>> take_max_iter2(const tree<E>& t) {
  if (!t) return {std::nullopt, nullptr};
  auto [m, rest] = take_max_iter(t);
  return {std::move(m), std::move(rest)};
}

// In-order walks with an explicit stack: the same order as repeated
// take_min_iter, without allocating.
namespace detail {
template <class E, class F>
void in_order(const tree<E>& t, F&& visit) {
  std::vector<const Node<E>*> stack;
  const Node<E>* n = t.get();
  while (n || !stack.empty()) {
    while (n) {
      stack.push_back(n);
      n = n->left.get();
    }
    n = stack.back();
    stack.pop_back();
    if (!visit(n->element)) return;
    n = n->right.get();
  }
}
template <class E, class F>
void reverse_order(const tree<E>& t, F&& visit) {
  std::vector<const Node<E>*> stack;
  const Node<E>* n = t.get();
  while (n || !stack.empty()) {
    while (n) {
      stack.push_back(n);
      n = n->right.get();
    }
    n = stack.back();
    stack.pop_back();
    if (!visit(n->element)) return;
    n = n->left.get();
  }
}
} // namespace detail

template <class E, class F>
void iter(F f, const tree<E>& t) {
  detail::in_order(t, [&f](const E& x) {
    f(x);
    return true;
  });
}
// acc := f(x, acc) in increasing order.
template <class E, class F, class A>
A fold(F f, const tree<E>& t, A a) {
  detail::in_order(t, [&](const E& x) {
    a = f(x, std::move(a));
    return true;
  });
  return a;
}
// acc := f(x, acc) in decreasing order.
template <class E, class F, class A>
A fold_right(F f, const tree<E>& t, A a) {
  detail::reverse_order(t, [&](const E& x) {
    a = f(x, std::move(a));
    return true;
  });
  return a;
}
template <class E>
std::vector<E> elements(const tree<E>& t) {
  std::vector<E> out;
  detail::in_order(t, [&out](const E& x) {
    out.push_back(x);
    return true;
  });
  return out;
}
// Calls p on every element in increasing order; never stops early.
template <class E, class P>
bool for_all(P p, const tree<E>& t) {
  bool all = true;
  detail::in_order(t, [&](const E& x) {
    if (!p(x)) all = false;
    return true;
  });
  return all;
}
template <class E, class P>
bool exists(P p, const tree<E>& t) {
  bool any = false;
  detail::in_order(t, [&](const E& x) {
    if (p(x)) any = true;
    return true;
  });
  return any;
}
template <class E>
std::int64_t cardinal(const tree<E>& t) {
  std::int64_t n = 0;
  detail::in_order(t, [&n](const E&) {
    ++n;
    return true;
  });
  return n;
}

} // namespace AvlTree

// ---------------------------------------------------------------------------
// TreeSet

template <class E>
class TreeSet {
public:
  using element_type = E;
  using tree_type = AvlTree::tree<E>;
  using compare_type = comparator<E>;

  // The empty set with the default order of empty_def().
  TreeSet() : TreeSet(empty_def()) {}
  // The pair (c, t); t must be ordered by c.
  TreeSet(compare_type c, tree_type t) : cmp_(std::move(c)), tree_(std::move(t)) {}

  const tree_type& tree() const { return tree_; }
  const compare_type& get_compare() const { return cmp_; }

  // --- construction

  static TreeSet empty(compare_type c) { return TreeSet(std::move(c), nullptr); }
  // Carries this module's own default comparator value.
  static TreeSet empty_def() { return TreeSet(def_compare(), nullptr); }
  static TreeSet singleton(compare_type c, const E& x) { return TreeSet(std::move(c), AvlTree::singleton(x)); }
  // These carry Comparators::default_, a value different from empty_def's.
  static TreeSet singleton_def(const E& x) { return singleton(Qorbasedata::Comparators::default_<E>(), x); }
  static TreeSet of_list(compare_type c, const std::vector<E>& l) {
    tree_type t;
    for (const E& x : l) t = add_p(c, x, t);
    return TreeSet(std::move(c), std::move(t));
  }
  static TreeSet of_list_def(const std::vector<E>& l) { return of_list(Qorbasedata::Comparators::default_<E>(), l); }
  static TreeSet of_array(compare_type c, const std::vector<E>& a) { return of_list(std::move(c), a); }
  static TreeSet of_array_def(const std::vector<E>& a) { return of_list_def(a); }

  // --- queries

  bool is_empty() const { return !tree_; }
  bool mem(const E& x) const {
    const AvlTree::Node<E>* n = tree_.get();
    while (n) {
      const int k = cmp_(x, n->element);
      if (k == 0) return true;
      n = k < 0 ? n->left.get() : n->right.get();
    }
    return false;
  }
  const E& min_elt() const& { return min_elt_p(tree_); }
  E min_elt() && { return min_elt_p(tree_); }
  const E& max_elt() const& { return max_elt_p(tree_); }
  E max_elt() && { return max_elt_p(tree_); }
  std::int64_t cardinal() const { return AvlTree::cardinal(tree_); }
  std::vector<E> elements() const { return AvlTree::elements(tree_); }

  // --- single elements

  // A stored element equal to x stays and x is dropped.
  TreeSet add(const E& x) const { return with(add_p(cmp_, x, tree_)); }
  TreeSet remove(const E& x) const { return with(remove_p(cmp_, x, tree_)); }
  // (elements below x, whether one equal to x is present, elements above x).
  std::tuple<TreeSet, bool, TreeSet> split(const E& x) const {
    auto [l, present, r] = split_p(cmp_, x, tree_);
    return {with(std::move(l)), present, with(std::move(r))};
  }

  // --- two sets: s2 is searched with this set's comparator

  TreeSet union_(const TreeSet& s2) const { return with(union_p(cmp_, tree_, s2.tree_)); }
  TreeSet inter(const TreeSet& s2) const { return with(inter_p(cmp_, tree_, s2.tree_)); }
  TreeSet diff(const TreeSet& s2) const { return with(diff_p(cmp_, tree_, s2.tree_)); }
  // The elements of s2 missing from this set are found with s2's comparator.
  TreeSet sym_diff(const TreeSet& s2) const { return diff(s2).union_(s2.diff(*this)); }
  // Lexicographic order of the increasing element sequences (by contents).
  int compare(const TreeSet& s2) const { return compare_p(cmp_, tree_, s2.tree_); }
  bool equal(const TreeSet& s2) const { return compare(s2) == 0; }
  bool subset(const TreeSet& s2) const { return subset_p(cmp_, tree_, s2.tree_); }

  // --- walks

  template <class F>
  void iter(F f) const {
    AvlTree::iter<E>(std::move(f), tree_);
  }
  // acc := f(x, acc) in increasing order.
  template <class F, class A>
  A fold(F f, A a) const {
    return AvlTree::fold<E>(std::move(f), tree_, std::move(a));
  }
  // Root first, then the left subtree, then the right one; stops at the
  // first element that decides.
  template <class P>
  bool for_all(P p) const {
    bool all = true;
    pre_order([&](const E& x) { return all = static_cast<bool>(p(x)); });
    return all;
  }
  template <class P>
  bool exists(P p) const {
    bool any = false;
    pre_order([&](const E& x) { return !(any = static_cast<bool>(p(x))); });
    return any;
  }
  // Kept elements are added in root-first order to an empty set.
  template <class P>
  TreeSet filter(P p) const {
    tree_type t;
    pre_order([&](const E& x) {
      if (p(x)) t = add_p(cmp_, x, t);
      return true;
    });
    return with(std::move(t));
  }
  template <class P>
  std::pair<TreeSet, TreeSet> partition(P p) const {
    tree_type yes, no;
    pre_order([&](const E& x) {
      if (p(x)) yes = add_p(cmp_, x, yes);
      else no = add_p(cmp_, x, no);
      return true;
    });
    return {with(std::move(yes)), with(std::move(no))};
  }

  // --- iterators

  // Every presented element added in presentation order.
  TreeSet append_iterator(const Qorbasedata::cb_iterator<E>& it) const {
    tree_type t = tree_;
    it([&](const E& x) {
      t = add_p(cmp_, x, t);
      return true;
    });
    return with(std::move(t));
  }
  // Increasing order; once the callback answers false it is not called again.
  Qorbasedata::cb_iterator<E> to_iterator() const {
    tree_type t = tree_;
    return [t](const std::function<bool(const E&)>& cb) { AvlTree::detail::in_order(t, cb); };
  }
  // All subsets of the set (with c) of the presented elements; the set is
  // collected once, now.
  static Qorbasedata::full_iterator<TreeSet> power_iterator(compare_type c, const Qorbasedata::cb_iterator<E>& it) {
    const TreeSet s = empty(std::move(c)).append_iterator(it);
    return [s](const std::function<void(const TreeSet&)>& f) { s.iterate_subsets(f); };
  }

  // --- subsets: all 2^n of them, in binary counting order with the least
  // element as the most significant digit; each built by adding its elements.

  template <class F>
  auto iterate_subsets(F f) const {
    using R = std::invoke_result_t<F&, const TreeSet&>;
    if constexpr (std::is_void_v<R>) {
      each_subset([&](const TreeSet& sub) { f(sub); });
    } else {
      std::optional<R> last;
      each_subset([&](const TreeSet& sub) { last.emplace(f(sub)); });
      return std::move(*last);
    }
  }
  template <class F, class A>
  A fold_subsets(F f, A a) const {
    each_subset([&](const TreeSet& sub) { a = f(sub, std::move(a)); });
    return a;
  }

  // --- printing and mapping

  // "{" + f(x1) + ", " + ... + "}"
  std::string format(const Qorbasedata::formatter<E>& f) const {
    return Qorlist::custom_format(f, "{", "}", ", ", elements());
  }
  // Images added in increasing source order: of equal images the one of the
  // least source element stays.
  template <class F>
  TreeSet map(F f) const {
    return map2_filter(cmp_, [&f](const E& x) { return std::optional<E>(f(x)); });
  }
  template <class F>
  TreeSet map_filter(F f) const {
    return map2_filter(cmp_, std::move(f));
  }
  template <class G, class F>
  TreeSet<G> map2(comparator<G> c, F f) const {
    return map2_filter(std::move(c), [&f](const E& x) { return std::optional<G>(f(x)); });
  }
  template <class F>
  auto map2_def(F f) const {
    using G = std::decay_t<std::invoke_result_t<F&, const E&>>;
    return map2(Qorbasedata::Comparators::default_<G>(), std::move(f));
  }
  template <class G, class F>
  TreeSet<G> map2_filter(comparator<G> c, F f) const {
    typename TreeSet<G>::tree_type t;
    iter([&](const E& x) {
      std::optional<G> y = f(x);
      if (y) t = TreeSet<G>::add_p(c, *y, t);
    });
    return TreeSet<G>(std::move(c), std::move(t));
  }

  // The list without repeated values (default order), keeping the last
  // occurrence of each.
  static std::vector<E> remove_list_dups(const std::vector<E>& l) {
    TreeSet seen = empty_def();
    std::vector<E> rev;
    for (std::size_t i = l.size(); i-- > 0;) {
      if (seen.mem(l[i])) continue;
      seen = seen.add(l[i]);
      rev.push_back(l[i]);
    }
    return std::vector<E>(rev.rbegin(), rev.rend());
  }

  // --- tree-level operations (explicit comparator, bare trees)

  static tree_type add_p(const compare_type& c, const E& x, const tree_type& t) {
    if (!t) return AvlTree::singleton(x);
    const int k = c(x, t->element);
    if (k == 0) return t; // rebuilding the path would give the same shape
    if (k < 0) {
      tree_type l = add_p(c, x, t->left);
      return l == t->left ? t : AvlTree::balance(t->element, l, t->right);
    }
    tree_type r = add_p(c, x, t->right);
    return r == t->right ? t : AvlTree::balance(t->element, t->left, r);
  }
  static const E& min_elt_p(const tree_type& t) {
    const AvlTree::Node<E>* n = &AvlTree::detail::node(t);
    while (n->left) n = n->left.get();
    return n->element;
  }
  static const E& max_elt_p(const tree_type& t) {
    const AvlTree::Node<E>* n = &AvlTree::detail::node(t);
    while (n->right) n = n->right.get();
    return n->element;
  }
  static std::tuple<tree_type, bool, tree_type> split_p(const compare_type& c, const E& x, const tree_type& t) {
    if (!t) return {nullptr, false, nullptr};
    const int k = c(x, t->element);
    if (k == 0) return {t->left, true, t->right};
    if (k < 0) {
      auto [ll, present, rl] = split_p(c, x, t->left);
      return {std::move(ll), present, AvlTree::join(t->element, rl, t->right)};
    }
    auto [lr, present, rr] = split_p(c, x, t->right);
    return {AvlTree::join(t->element, t->left, lr), present, std::move(rr)};
  }
  static tree_type remove_p(const compare_type& c, const E& x, const tree_type& t) {
    if (!t) return t;
    const int k = c(x, t->element);
    if (k == 0) return AvlTree::reroot(t->left, t->right);
    if (k < 0) {
      tree_type l = remove_p(c, x, t->left);
      return l == t->left ? t : AvlTree::balance(t->element, l, t->right);
    }
    tree_type r = remove_p(c, x, t->right);
    return r == t->right ? t : AvlTree::balance(t->element, t->left, r);
  }
  // The root of the taller tree (of t1 on equal heights) survives; a
  // one-node tree is inserted into the other tree, which keeps its copy.
  static tree_type union_p(const compare_type& c, const tree_type& t1, const tree_type& t2) {
    if (!t1) return t2;
    if (!t2) return t1;
    if (t1->height >= t2->height) {
      if (t2->height == 1) return add_p(c, t2->element, t1);
      auto [lb, present, rb] = split_p(c, t1->element, t2);
      (void)present;
      tree_type l = union_p(c, t1->left, lb);
      tree_type r = union_p(c, t1->right, rb);
      return AvlTree::join(t1->element, l, r);
    }
    if (t1->height == 1) return add_p(c, t1->element, t2);
    auto [la, present, ra] = split_p(c, t2->element, t1);
    (void)present;
    tree_type l = union_p(c, la, t2->left);
    tree_type r = union_p(c, ra, t2->right);
    return AvlTree::join(t2->element, l, r);
  }
  // t1's copies survive.
  static tree_type inter_p(const compare_type& c, const tree_type& t1, const tree_type& t2) {
    if (!t1 || !t2) return nullptr;
    auto [lb, present, rb] = split_p(c, t1->element, t2);
    tree_type l = inter_p(c, t1->left, lb);
    tree_type r = inter_p(c, t1->right, rb);
    return present ? AvlTree::join(t1->element, l, r) : AvlTree::reroot(l, r);
  }
  static tree_type diff_p(const compare_type& c, const tree_type& t1, const tree_type& t2) {
    if (!t1) return nullptr;
    if (!t2) return t1;
    auto [lb, present, rb] = split_p(c, t1->element, t2);
    tree_type l = diff_p(c, t1->left, lb);
    tree_type r = diff_p(c, t1->right, rb);
    return present ? AvlTree::reroot(l, r) : AvlTree::join(t1->element, l, r);
  }
  static tree_type sym_diff_p(const compare_type& c, const tree_type& t1, const tree_type& t2) {
    tree_type d1 = diff_p(c, t1, t2);
    tree_type d2 = diff_p(c, t2, t1);
    return union_p(c, d1, d2);
  }
  static bool subset_p(const compare_type& c, const tree_type& t1, const tree_type& t2) {
    if (!t1) return true;
    if (!t2) return false;
    const int k = c(t1->element, t2->element);
    if (k == 0) return subset_p(c, t1->left, t2->left) && subset_p(c, t1->right, t2->right);
    if (k < 0)
      return subset_p(c, std::make_shared<const AvlTree::Node<E>>(t1->element, 0, t1->left, nullptr), t2->left) &&
             subset_p(c, t1->right, t2);
    return subset_p(c, std::make_shared<const AvlTree::Node<E>>(t1->element, 0, nullptr, t1->right), t2->right) &&
           subset_p(c, t1->left, t2);
  }
  static int compare_p(const compare_type& c, const tree_type& t1, const tree_type& t2) {
    Enumeration e1(t1), e2(t2);
    for (;;) {
      if (e1.done()) return e2.done() ? 0 : -1;
      if (e2.done()) return 1;
      if (int k = c(e1.current(), e2.current())) return k;
      e1.advance();
      e2.advance();
    }
  }
  // Removes the least element, rebalancing on the way back.
  static tree_type remove_min_elt(const tree_type& t) {
    if (!t) throw Qorexceptions::InvalidArgument("TreeSet.remove_min_elt");
    if (!t->left) return t->right;
    return AvlTree::balance(t->element, remove_min_elt(t->left), t->right);
  }

private:
  static const compare_type& def_compare() {
    static const compare_type c(&Qorbasedata::structural_compare<E>);
    return c;
  }

  TreeSet with(tree_type t) const { return TreeSet(cmp_, std::move(t)); }

  // Node, then left subtree, then right subtree; visit answers false to stop.
  template <class F>
  void pre_order(F&& visit) const {
    std::vector<const AvlTree::Node<E>*> stack;
    if (tree_) stack.push_back(tree_.get());
    while (!stack.empty()) {
      const AvlTree::Node<E>* n = stack.back();
      stack.pop_back();
      if (!visit(n->element)) return;
      if (n->right) stack.push_back(n->right.get());
      if (n->left) stack.push_back(n->left.get());
    }
  }

  // Enumeration of a tree in increasing order: the pending leftmost path.
  class Enumeration {
  public:
    explicit Enumeration(const tree_type& t) { push_left(t.get()); }
    bool done() const { return stack_.empty(); }
    const E& current() const { return stack_.back()->element; }
    void advance() {
      const AvlTree::Node<E>* n = stack_.back();
      stack_.pop_back();
      push_left(n->right.get());
    }

  private:
    void push_left(const AvlTree::Node<E>* n) {
      for (; n; n = n->left.get()) stack_.push_back(n);
    }
    std::vector<const AvlTree::Node<E>*> stack_;
  };
  template <class K, class V>
  friend class TreeMap;

  // Every subset, iteratively (a set may have more elements than the stack
  // has frames): an explicit stack of (accumulated subset, next index).
  template <class F>
  void each_subset(F&& f) const {
    const std::vector<E> xs = elements();
    std::vector<std::pair<tree_type, std::size_t>> stack;
    stack.emplace_back(nullptr, 0);
    while (!stack.empty()) {
      auto [acc, i] = std::move(stack.back());
      stack.pop_back();
      if (i == xs.size()) {
        f(with(acc));
        continue;
      }
      stack.emplace_back(add_p(cmp_, xs[i], acc), i + 1); // with xs[i], second
      stack.emplace_back(std::move(acc), i + 1);          // without it, first
    }
  }

  compare_type cmp_;
  tree_type tree_;
};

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


// ---------------------------------------------------------------------------
// SetFamily

// A persistent family of finite sets, each stored with a data value under an
// int id, indexed by element: for every element, the ids of the stored sets
// holding it. Supersets, subsets and disjoint sets of a query set are found
// by set algebra on id sets. Ids count up from 0; a new set gets the greatest
// stored id plus 1 (0 when none is stored).
//
// A stored or queried set whose comparator is not the family's element
// comparator value is first rebuilt under the family's comparator, so the
// family's own order always governs (the stored copy carries it).
template <class E, class D>
class SetFamily {
public:
  using element_type = E;
  using data_type = D;
  using set_type = TreeSet<E>;
  using id_set = TreeSet<int>;
  using entry = std::pair<TreeSet<E>, D>;
  using compare_type = comparator<E>;

  // The family with no set.
  static SetFamily empty(compare_type c) {
    return SetFamily(TreeMap<E, id_set>::empty(c), set_type::empty(c), id_set::empty_def(),
                     TreeMap<int, entry>::empty_def());
  }
  // s stored with its data under id 0.
  static SetFamily singleton(compare_type c, const entry& e) { return empty(std::move(c)).internal_add_(e.first, e.second); }

  bool is_empty() const { return ids_.is_empty(); }
  // The ids of all stored sets, increasing.
  const id_set& get_sets() const { return ids_; }
  // (stored set, data) of id; not found when no set has that id.
  const entry& lookup(int id) const {
    const auto* b = TreeMap<int, entry>::find_p(table_.get_compare(), id, table_.tree());
    if (!b) throw Qorexceptions::NotFound();
    return b->second;
  }
  // The ids of the stored sets holding x (empty when none does).
  id_set support(const E& x) const {
    const auto* b = TreeMap<E, id_set>::find_p(index_.get_compare(), x, index_.tree());
    return b ? b->second : id_set::empty_def();
  }
  // Ids of the stored sets holding every element of s (all ids for empty s).
  id_set supersets(const set_type& s) const {
    id_set r = ids_;
    AvlTree::detail::in_order(s.tree(), [&](const E& x) {
      r = r.inter(support(x));
      return !r.is_empty(); // nothing can come back once empty
    });
    return r;
  }
  // Ids of the stored sets all of whose elements lie in s.
  id_set subsets(const set_type& s) const {
    id_set out = id_set::empty_def();
    elements_.diff(own(s)).iter([&](const E& x) { out = out.union_(support(x)); });
    return ids_.diff(out);
  }
  // Ids of the stored sets sharing no element with s.
  id_set disjointsets(const set_type& s) const {
    id_set r = ids_;
    elements_.inter(own(s)).iter([&](const E& x) { r = r.diff(support(x)); });
    return r;
  }

  // The family without set id; not found when no set has that id.
  SetFamily remove_set(int id) const {
    const set_type& s = lookup(id).first;
    TreeMap<E, id_set> index = index_;
    set_type elements = elements_;
    s.iter([&](const E& x) {
      id_set left = index.find(x).remove(id);
      if (left.is_empty()) {
        index = index.remove(x);
        elements = elements.remove(x);
      } else {
        index = index.add(x, left);
      }
    });
    return SetFamily(std::move(index), std::move(elements), ids_.remove(id), table_.remove(id));
  }
  // The family without every set of ids, removed in increasing id order;
  // not found (and no family) when one of them is not stored.
  SetFamily remove_sets(const id_set& ids) const {
    SetFamily f = *this;
    ids.iter([&f](int id) { f = f.remove_set(id); });
    return f;
  }
  // Drops every stored set containing s (an equal one included), then stores s.
  SetFamily add_subsume_supersets(const entry& e) const {
    return remove_sets(supersets(e.first)).internal_add_(e.first, e.second);
  }
  // Drops every stored set contained in s (an equal one included), then stores s.
  SetFamily add_subsume_subsets(const entry& e) const {
    return remove_sets(subsets(e.first)).internal_add_(e.first, e.second);
  }

  // The four parts of the family.
  const TreeMap<E, id_set>& element_index() const { return index_; }
  const set_type& elements() const { return elements_; }
  const id_set& ids() const { return ids_; }
  const TreeMap<int, entry>& table() const { return table_; }

private:
  SetFamily(TreeMap<E, id_set> index, set_type elements, id_set ids, TreeMap<int, entry> table)
      : index_(std::move(index)), elements_(std::move(elements)), ids_(std::move(ids)), table_(std::move(table)) {}

  // s under the family's comparator value.
  set_type own(const set_type& s) const {
    const compare_type& c = elements_.get_compare();
    if (s.get_compare().same(c)) return s;
    typename set_type::tree_type t;
    s.iter([&](const E& x) { t = set_type::add_p(c, x, t); });
    return set_type(c, std::move(t));
  }

  // Stores s under the next id; checks nothing about the stored sets.
  SetFamily internal_add_(const set_type& s0, const D& data) const {
    const set_type s = own(s0);
    int id = 0;
    if (!ids_.is_empty()) {
      const int top = ids_.max_elt();
      if (top == std::numeric_limits<int>::max()) throw Qorexceptions::Failure("SetFamily: no id left above the greatest stored id");
      id = top + 1;
    }
    TreeMap<E, id_set> index = index_;
    s.iter([&](const E& x) { index = index.add(x, support(x).add(id)); });
    return SetFamily(std::move(index), elements_.union_(s), ids_.add(id), table_.add(id, entry(s, data)));
  }

  TreeMap<E, id_set> index_;
  set_type elements_;
  id_set ids_;
  TreeMap<int, entry> table_;
};


// ---------------------------------------------------------------------------
// IntervalSet

// A discretely ordered element type: every value has a predecessor and a
// successor. distance(lo, hi), for lo <= hi, is the number of succ steps
// from lo to hi.
template <class E>
struct discrete_order {
  comparator<E> compare;
  std::function<E(const E&)> pred;
  std::function<E(const E&)> succ;
  std::function<std::int64_t(const E&, const E&)> distance;
};

// The order of an integer type (int unless named): the default comparator,
// x - 1, x + 1, hi - lo. pred of the least and succ of the greatest value of
// the type, and a distance beyond int64_t, fail with an invalid argument
// instead of wrapping.
template <class T = int>
const discrete_order<T>& int_order() {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "int_order is for integer types");
  static const discrete_order<T> o{
      Qorbasedata::Comparators::default_<T>(),
      [](const T& x) -> T {
        if (x == std::numeric_limits<T>::min())
          throw Qorexceptions::InvalidArgument("IntervalSet.int_order: the least value has no predecessor");
        return static_cast<T>(x - 1);
      },
      [](const T& x) -> T {
        if (x == std::numeric_limits<T>::max())
          throw Qorexceptions::InvalidArgument("IntervalSet.int_order: the greatest value has no successor");
        return static_cast<T>(x + 1);
      },
      [](const T& lo, const T& hi) -> std::int64_t {
        // Exact through unsigned arithmetic: the difference of two values of
        // a 64-bit type may not fit a signed one.
        auto bits = [](const T& v) {
          if constexpr (std::is_signed_v<T>) return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
          else return static_cast<std::uint64_t>(v);
        };
        const bool up = !(hi < lo);
        const std::uint64_t d = up ? bits(hi) - bits(lo) : bits(lo) - bits(hi);
        if (d > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          throw Qorexceptions::InvalidArgument("IntervalSet.int_order: the distance exceeds the integer range");
        return up ? static_cast<std::int64_t>(d) : -static_cast<std::int64_t>(d);
      }};
  return o;
}

// A persistent set over a discrete order, stored as an AVL tree of maximal
// closed intervals (lo, hi): lo <= hi, in order, and no two touch (the next
// interval starts above succ(hi)). A run of consecutive values is one node.
// Operations on two sets use the first set's order and return it.
//
// pred and succ are applied only to values that the plain comparison has
// shown to lie strictly inside the range on that side, so an order whose
// pred or succ fails at the bounds of its type (as int_order does) works on
// sets holding those bounds.
template <class E>
class IntervalSet {
public:
  using element_type = E;
  using interval = std::pair<E, E>;
  using tree_type = AvlTree::tree<interval>;
  using order_type = discrete_order<E>;

  // The empty set; the order must have all four functions.
  static IntervalSet empty(const order_type& o) {
    if (!o.compare || !o.pred || !o.succ || !o.distance)
      throw Qorexceptions::InvalidArgument("IntervalSet.empty: the order lacks one of its functions");
    return IntervalSet(std::make_shared<const order_type>(o), nullptr);
  }
  static IntervalSet singleton(const order_type& o, const E& x) { return empty(o).with(AvlTree::singleton(interval(x, x))); }

  const order_type& order() const { return *ord_; }
  const tree_type& tree() const { return tree_; }

  // --- queries

  int height() const { return AvlTree::height(tree_); }
  bool is_empty() const { return !tree_; }
  bool mem(const E& x) const {
    const order_type& o = *ord_;
    const AvlTree::Node<interval>* n = tree_.get();
    while (n) {
      if (o.compare(x, n->element.first) < 0) n = n->left.get();
      else if (o.compare(x, n->element.second) > 0) n = n->right.get();
      else return true;
    }
    return false;
  }
  E min_elt() const { return AvlTree::min_elt(tree_).first; }
  E max_elt() const { return AvlTree::max_elt(tree_).second; }
  // The lower end of the root's interval (not necessarily the least element).
  E choose() const { return AvlTree::choose(tree_).first; }
  // The sum of distance(lo, hi) + 1 over the intervals; a failure when the
  // count does not fit int64_t.
  std::int64_t cardinal() const {
    const order_type& o = *ord_;
    std::int64_t n = 0;
    std::vector<const AvlTree::Node<interval>*> work;
    if (tree_) work.push_back(tree_.get());
    while (!work.empty()) {
      const AvlTree::Node<interval>* t = work.back();
      work.pop_back();
      const std::int64_t d = o.distance(t->element.first, t->element.second);
      if (d < 0) throw Qorexceptions::InvalidArgument("IntervalSet.cardinal: the order gives a negative distance");
      if (d >= std::numeric_limits<std::int64_t>::max() - n)
        throw Qorexceptions::Failure("IntervalSet.cardinal: the count exceeds the integer range");
      n += d + 1;
      if (t->right) work.push_back(t->right.get());
      if (t->left) work.push_back(t->left.get());
    }
    return n;
  }

  // --- single elements and intervals

  IntervalSet add(const E& x) const { return with(add_t(*ord_, x, tree_)); }
  // Every value of [iv.first, iv.second] added; an invalid argument when the
  // lower end lies above the upper end.
  IntervalSet insert(const interval& iv) const {
    if (ord_->compare(iv.first, iv.second) > 0)
      throw Qorexceptions::InvalidArgument("IntervalSet.insert: the lower end lies above the upper end");
    return with(insert_t(*ord_, iv.first, iv.second, tree_));
  }
  IntervalSet remove(const E& x) const { return with(remove_t(*ord_, x, tree_)); }
  // (elements below x, whether x is present, elements above x).
  std::tuple<IntervalSet, bool, IntervalSet> split(const E& x) const {
    auto [l, present, r] = split_t(*ord_, x, tree_);
    return {with(std::move(l)), present, with(std::move(r))};
  }

  // --- walks: every element one by one

  template <class F>
  void iter(F f) const {
    const order_type& o = *ord_;
    AvlTree::detail::in_order(tree_, [&](const interval& iv) {
      E v = iv.first;
      while (o.compare(v, iv.second) < 0) {
        f(static_cast<const E&>(v));
        v = o.succ(v);
      }
      f(static_cast<const E&>(v));
      return true;
    });
  }
  // acc := f(x, acc) in increasing order.
  template <class F, class A>
  A fold(F f, A a) const {
    iter([&](const E& x) { a = f(x, std::move(a)); });
    return a;
  }
  // acc := f(x, acc) in decreasing order.
  template <class F, class A>
  A fold_right(F f, A a) const {
    const order_type& o = *ord_;
    AvlTree::detail::reverse_order(tree_, [&](const interval& iv) {
      E v = iv.second;
      while (o.compare(v, iv.first) > 0) {
        a = f(static_cast<const E&>(v), std::move(a));
        v = o.pred(v);
      }
      a = f(static_cast<const E&>(v), std::move(a));
      return true;
    });
    return a;
  }
  std::vector<E> elements() const {
    std::vector<E> out = fold_right(
        [](const E& x, std::vector<E> acc) {
          acc.push_back(x);
          return acc;
        },
        std::vector<E>());
    std::reverse(out.begin(), out.end());
    return out;
  }
  // p on every element in increasing order, with no early stop.
  template <class P>
  bool for_all(P p) const {
    return fold([&p](const E& x, bool acc) { return p(x) ? acc : false; }, true);
  }
  template <class P>
  bool exists(P p) const {
    return fold([&p](const E& x, bool acc) { return p(x) ? true : acc; }, false);
  }
  template <class P>
  std::int64_t count(P p) const {
    return fold([&p](const E& x, std::int64_t acc) { return p(x) ? acc + 1 : acc; }, std::int64_t{0});
  }
  // p once per element: per node its interval downward, then the right
  // subtree, then the left one.
  template <class P>
  IntervalSet filter(P p) const {
    return with(filter_t(*ord_, p, tree_));
  }
  // (elements satisfying p, the others); p once per element: per node its
  // interval downward, then the left subtree, then the right one.
  template <class P>
  std::pair<IntervalSet, IntervalSet> partition(P p) const {
    auto [yes, no] = partition_t(*ord_, p, tree_);
    return {with(std::move(yes)), with(std::move(no))};
  }

  // --- two sets

  IntervalSet union_(const IntervalSet& s2) const;
  IntervalSet inter(const IntervalSet& s2) const;
  IntervalSet diff(const IntervalSet& s2) const;
  // Of two different sets, the one holding the least element of their
  // symmetric difference is the greater: {1..5} > {2..5}.
  int compare(const IntervalSet& s2) const;
  bool equal(const IntervalSet& s2) const { return compare(s2) == 0; }
  bool subset(const IntervalSet& s2) const;

private:
  using node_type = AvlTree::Node<interval>;
  using order_ptr = std::shared_ptr<const order_type>;
  // A walk's state: (rebuilt subtree, left-over stream interval, rest of the stream).
  using walk = std::tuple<tree_type, std::optional<interval>, tree_type>;

  IntervalSet(order_ptr o, tree_type t) : ord_(std::move(o)), tree_(std::move(t)) {}
  IntervalSet with(tree_type t) const { return IntervalSet(ord_, std::move(t)); }

  static bool lt(const order_type& o, const E& a, const E& b) { return o.compare(a, b) < 0; }
  static bool gt(const order_type& o, const E& a, const E& b) { return o.compare(a, b) > 0; }
  static bool eq(const order_type& o, const E& a, const E& b) { return o.compare(a, b) == 0; }
  // pred(x) when b < x, otherwise x.
  static E safe_pred(const order_type& o, const E& b, const E& x) { return lt(o, b, x) ? o.pred(x) : x; }
  // succ(x) when b > x, otherwise x.
  static E safe_succ(const order_type& o, const E& b, const E& x) { return gt(o, b, x) ? o.succ(x) : x; }
  // Ties give y.
  static const E& max(const order_type& o, const E& x, const E& y) { return gt(o, x, y) ? x : y; }
  static const E& min(const order_type& o, const E& x, const E& y) { return lt(o, x, y) ? x : y; }

  // The node t again when neither its interval nor its subtrees changed
  // (join would rebuild a node with one empty side), otherwise their join.
  static tree_type rejoin(const tree_type& t, const interval& iv, const tree_type& l, const tree_type& r) {
    if (l == t->left && r == t->right && &iv == &t->element) return t;
    return AvlTree::join(iv, l, r);
  }
  static tree_type node(const E& lo, const E& hi, const tree_type& l, const tree_type& r) {
    return AvlTree::create(interval(lo, hi), l, r);
  }

  static tree_type add_t(const order_type& o, const E& x, const tree_type& t) {
    if (!t) return AvlTree::singleton(interval(x, x));
    const E& lo = t->element.first;
    const E& hi = t->element.second;
    if (lt(o, x, lo)) {
      if (lt(o, x, o.pred(lo))) return rejoin(t, t->element, add_t(o, x, t->left), t->right);
      // x = pred(lo): the node grows downward, and meets its left neighbour
      // when that ends just below x.
      if (t->left) {
        auto [m, l2] = AvlTree::take_max(t->left);
        if (eq(o, o.succ(m.second), x)) return AvlTree::join(interval(m.first, hi), l2, t->right);
      }
      return node(x, hi, t->left, t->right);
    }
    if (gt(o, x, hi)) {
      if (gt(o, x, o.succ(hi))) return rejoin(t, t->element, t->left, add_t(o, x, t->right));
      if (t->right) {
        auto [m, r2] = AvlTree::take_min(t->right);
        if (eq(o, o.pred(m.first), x)) return AvlTree::join(interval(lo, m.second), t->left, r2);
      }
      return node(lo, x, t->left, t->right);
    }
    return t;
  }

  // (new lower end, what is left of t) for an interval from x reaching up
  // past all of t: the intervals of t that it covers or touches are dropped.
  static std::pair<E, tree_type> find_del_left(const order_type& o, const E& x, const tree_type& t) {
    if (!t) return {x, nullptr};
    const E& a = t->element.first;
    const E& b = t->element.second;
    if (gt(o, x, b) && gt(o, x, o.succ(b))) {
      auto [e, q2] = find_del_left(o, x, t->right);
      return {std::move(e), rejoin(t, t->element, t->left, q2)};
    }
    if (lt(o, x, a)) return find_del_left(o, x, t->left);
    return {a, t->left};
  }
  static std::pair<E, tree_type> find_del_right(const order_type& o, const E& y, const tree_type& t) {
    if (!t) return {y, nullptr};
    const E& a = t->element.first;
    const E& b = t->element.second;
    if (lt(o, y, a) && lt(o, y, o.pred(a))) {
      auto [e, p2] = find_del_right(o, y, t->left);
      return {std::move(e), rejoin(t, t->element, p2, t->right)};
    }
    if (gt(o, y, b)) return find_del_right(o, y, t->right);
    return {b, t->right};
  }

  static tree_type insert_t(const order_type& o, const E& x, const E& y, const tree_type& t) {
    if (!t) return AvlTree::singleton(interval(x, y));
    const E& lo = t->element.first;
    const E& hi = t->element.second;
    if (lt(o, y, lo) && lt(o, y, o.pred(lo))) return rejoin(t, t->element, insert_t(o, x, y, t->left), t->right);
    if (gt(o, x, hi) && gt(o, x, o.succ(hi))) return rejoin(t, t->element, t->left, insert_t(o, x, y, t->right));
    if (!lt(o, x, lo) && !gt(o, y, hi)) return t; // already covered
    E nlo = lo, nhi = hi;
    tree_type nl = t->left, nr = t->right;
    if (lt(o, x, lo)) std::tie(nlo, nl) = find_del_left(o, x, t->left);
    if (gt(o, y, hi)) std::tie(nhi, nr) = find_del_right(o, y, t->right);
    return AvlTree::join(interval(std::move(nlo), std::move(nhi)), nl, nr);
  }

  static tree_type remove_t(const order_type& o, const E& x, const tree_type& t) {
    if (!t) return t;
    const E& lo = t->element.first;
    const E& hi = t->element.second;
    if (lt(o, x, lo)) return rejoin(t, t->element, remove_t(o, x, t->left), t->right);
    if (gt(o, x, hi)) return rejoin(t, t->element, t->left, remove_t(o, x, t->right));
    const bool at_lo = eq(o, x, lo), at_hi = eq(o, x, hi);
    if (at_lo && at_hi) return AvlTree::reroot(t->left, t->right);
    if (at_hi) return node(lo, o.pred(hi), t->left, t->right);
    if (at_lo) return node(o.succ(lo), hi, t->left, t->right);
    return insert_t(o, o.succ(x), hi, node(lo, o.pred(x), t->left, t->right));
  }

  static std::tuple<tree_type, bool, tree_type> split_t(const order_type& o, const E& x, const tree_type& t) {
    if (!t) return {nullptr, false, nullptr};
    const E& lo = t->element.first;
    const E& hi = t->element.second;
    if (lt(o, x, lo)) {
      auto [below, present, above] = split_t(o, x, t->left);
      return {std::move(below), present, AvlTree::join(t->element, above, t->right)};
    }
    if (gt(o, x, hi)) {
      auto [below, present, above] = split_t(o, x, t->right);
      return {AvlTree::join(t->element, t->left, below), present, std::move(above)};
    }
    tree_type above = eq(o, x, hi) ? t->right : insert_t(o, o.succ(x), hi, t->right);
    tree_type below = eq(o, x, lo) ? t->left : insert_t(o, lo, o.pred(x), t->left);
    return {std::move(below), true, std::move(above)};
  }

  // The maximal runs of iv's values that satisfy p (yes) and that do not
  // (no), lowest first; p is applied from the upper end downward.
  template <class P>
  static void runs(const order_type& o, P& p, const interval& iv, std::vector<interval>* yes, std::vector<interval>* no) {
    std::optional<bool> side;
    E top = iv.second, v = iv.second;
    for (;;) {
      const bool ok = static_cast<bool>(p(static_cast<const E&>(v)));
      if (side && *side != ok) {
        std::vector<interval>* out = *side ? yes : no;
        if (out) out->emplace_back(o.succ(v), top);
        top = v;
      }
      side = ok;
      if (!gt(o, v, iv.first)) break;
      v = o.pred(v);
    }
    std::vector<interval>* out = *side ? yes : no;
    if (out) out->emplace_back(v, top);
    if (yes) std::reverse(yes->begin(), yes->end());
    if (no) std::reverse(no->begin(), no->end());
  }
  // Joins the lowest run with l and r and inserts the others; reroots l and
  // r when there is no run.
  static tree_type assemble(const order_type& o, const std::vector<interval>& rs, const tree_type& l, const tree_type& r) {
    if (rs.empty()) return AvlTree::reroot(l, r);
    tree_type t = AvlTree::join(rs[0], l, r);
    for (std::size_t i = 1; i < rs.size(); ++i) t = insert_t(o, rs[i].first, rs[i].second, t);
    return t;
  }
  template <class P>
  static tree_type filter_t(const order_type& o, P& p, const tree_type& t) {
    if (!t) return nullptr;
    std::vector<interval> yes;
    runs(o, p, t->element, &yes, nullptr);
    tree_type r = filter_t(o, p, t->right);
    tree_type l = filter_t(o, p, t->left);
    return assemble(o, yes, l, r);
  }
  template <class P>
  static std::pair<tree_type, tree_type> partition_t(const order_type& o, P& p, const tree_type& t) {
    if (!t) return {nullptr, nullptr};
    std::vector<interval> yes, no;
    runs(o, p, t->element, &yes, &no);
    auto [ly, ln] = partition_t(o, p, t->left);
    auto [ry, rn] = partition_t(o, p, t->right);
    return {assemble(o, yes, ly, ry), assemble(o, no, ln, rn)};
  }

  // The next stream interval and the rest of the stream.
  static void next(std::optional<interval>& cur, tree_type& rest) { std::tie(cur, rest) = AvlTree::take_min_iter2(rest); }

  static walk union_aux(const order_type& o, const tree_type& t, const std::optional<E>& limit, std::optional<interval> cur,
                        tree_type rest);
  static walk union_left_done(const order_type& o, const tree_type& t, tree_type l2, const std::optional<E>& limit,
                              std::optional<interval> cur, tree_type rest);
  static walk inter_aux(const order_type& o, const tree_type& t, std::optional<interval> cur, tree_type rest);
  static walk inter_left_done(const order_type& o, const tree_type& t, tree_type l2, std::optional<interval> cur,
                              tree_type rest);
  static walk diff_aux(const order_type& o, const tree_type& t, std::optional<interval> cur, tree_type rest);
  static walk diff_left_done(const order_type& o, const tree_type& t, tree_type l2, std::optional<interval> cur,
                             tree_type rest);
  static tree_type rebalanced(const tree_type& t);

  // The intervals of a tree in increasing order, one at a time.
  class Cursor {
  public:
    explicit Cursor(const tree_type& t) { push_left(t.get()); }
    bool done() const { return stack_.empty(); }
    const interval& current() const { return stack_.back()->element; }
    void advance() {
      const node_type* n = stack_.back();
      stack_.pop_back();
      push_left(n->right.get());
    }

  private:
    void push_left(const node_type* n) {
      for (; n; n = n->left.get()) stack_.push_back(n);
    }
    std::vector<const node_type*> stack_;
  };

  order_ptr ord_;
  tree_type tree_;
};

// --- union: the higher tree is walked and rebuilt, the lower one streamed

template <class E>
IntervalSet<E> IntervalSet<E>::union_(const IntervalSet& s2) const {
  const order_type& o = *ord_;
  const bool swap = AvlTree::height(s2.tree_) > AvlTree::height(tree_);
  const tree_type& walked = swap ? s2.tree_ : tree_;
  auto [cur, rest] = AvlTree::take_min_iter2(swap ? tree_ : s2.tree_);
  auto [t2, cur2, rest2] = union_aux(o, walked, std::nullopt, std::move(cur), std::move(rest));
  if (!cur2) return with(std::move(t2));
  // What is left of the stream lies above everything walked; it is a walking
  // remainder, so it is rebalanced before it becomes part of the result.
  return with(AvlTree::join(*cur2, t2, rebalanced(rest2)));
}

// limit: pred of the lower end of the nearest ancestor whose left subtree
// holds t; an interval reaching it covers the rest of t and is handed up.
template <class E>
typename IntervalSet<E>::walk IntervalSet<E>::union_aux(const order_type& o, const tree_type& t,
                                                        const std::optional<E>& limit, std::optional<interval> cur,
                                                        tree_type rest) {
  if (!cur) return {t, std::nullopt, nullptr};
  if (!t) return {nullptr, std::move(cur), std::move(rest)};
  tree_type l2 = t->left;
  if (lt(o, cur->first, t->element.first))
    std::tie(l2, cur, rest) = union_aux(o, t->left, o.pred(t->element.first), std::move(cur), std::move(rest));
  return union_left_done(o, t, std::move(l2), limit, std::move(cur), std::move(rest));
}

template <class E>
typename IntervalSet<E>::walk IntervalSet<E>::union_left_done(const order_type& o, const tree_type& t, tree_type l2,
                                                              const std::optional<E>& limit,
                                                              std::optional<interval> cur, tree_type rest) {
  interval nd = t->element;
  bool changed = false;
  for (;;) {
    if (!cur) {
      tree_type r = changed ? AvlTree::join(nd, l2, t->right) : rejoin(t, t->element, l2, t->right);
      return {std::move(r), std::nullopt, nullptr};
    }
    const E& x = cur->first;
    const E& y = cur->second;
    if (lt(o, y, nd.first) && lt(o, y, o.pred(nd.first))) { // below, not touching
      l2 = insert_t(o, x, y, l2);
      next(cur, rest);
      continue;
    }
    if (gt(o, x, nd.second) && gt(o, x, o.succ(nd.second))) { // above, not touching
      auto [r2, c2, rest2] = union_aux(o, t->right, limit, std::move(cur), std::move(rest));
      tree_type r = changed ? AvlTree::join(nd, l2, r2) : rejoin(t, t->element, l2, r2);
      return {std::move(r), std::move(c2), std::move(rest2)};
    }
    if (!gt(o, y, nd.second)) { // overlaps or touches, ends inside the node
      nd.first = min(o, nd.first, x);
      changed = true;
      next(cur, rest);
      continue;
    }
    interval merged(min(o, nd.first, x), y);
    if (limit && !lt(o, y, *limit)) return {std::move(l2), std::move(merged), std::move(rest)};
    auto [r2, c2, rest2] = union_aux(o, t->right, limit, std::move(merged), std::move(rest));
    return {AvlTree::reroot(l2, r2), std::move(c2), std::move(rest2)};
  }
}

// The tree itself when every node meets the balance tolerance, otherwise a
// balanced tree of the same intervals.
template <class E>
typename IntervalSet<E>::tree_type IntervalSet<E>::rebalanced(const tree_type& t) {
  bool ok = true;
  std::vector<const node_type*> work;
  if (t) work.push_back(t.get());
  while (ok && !work.empty()) {
    const node_type* n = work.back();
    work.pop_back();
    const int hl = AvlTree::height(n->left), hr = AvlTree::height(n->right);
    if (hl > hr + 2 || hr > hl + 2) ok = false;
    if (n->left) work.push_back(n->left.get());
    if (n->right) work.push_back(n->right.get());
  }
  if (ok) return t;
  const std::vector<interval> ivs = AvlTree::elements(t);
  // Perfectly balanced, bottom-up by an explicit stack of index ranges.
  struct Range {
    std::size_t lo, hi;
    bool built;
  };
  std::vector<Range> todo{{0, ivs.size(), false}};
  std::vector<tree_type> done;
  while (!todo.empty()) {
    Range rg = todo.back();
    todo.pop_back();
    if (rg.lo == rg.hi) {
      done.push_back(nullptr);
      continue;
    }
    const std::size_t mid = rg.lo + (rg.hi - rg.lo) / 2;
    if (!rg.built) {
      todo.push_back({rg.lo, rg.hi, true});
      todo.push_back({mid + 1, rg.hi, false});
      todo.push_back({rg.lo, mid, false});
      continue;
    }
    tree_type r = std::move(done.back());
    done.pop_back();
    tree_type l = std::move(done.back());
    done.pop_back();
    done.push_back(AvlTree::create(ivs[mid], l, r));
  }
  return done.back();
}

// --- intersection

template <class E>
IntervalSet<E> IntervalSet<E>::inter(const IntervalSet& s2) const {
  const order_type& o = *ord_;
  const bool swap = AvlTree::height(s2.tree_) > AvlTree::height(tree_);
  const tree_type& walked = swap ? s2.tree_ : tree_;
  const tree_type& streamed = swap ? tree_ : s2.tree_;
  if (!streamed) return with(nullptr);
  auto [cur, rest] = AvlTree::take_min_iter(streamed);
  return with(std::get<0>(inter_aux(o, walked, std::move(cur), std::move(rest))));
}

template <class E>
typename IntervalSet<E>::walk IntervalSet<E>::inter_aux(const order_type& o, const tree_type& t,
                                                        std::optional<interval> cur, tree_type rest) {
  if (!cur) return {nullptr, std::nullopt, nullptr};
  if (!t) return {nullptr, std::move(cur), std::move(rest)};
  // A stream starting at or above the node's lower end meets nothing in l.
  tree_type l2;
  if (lt(o, cur->first, t->element.first)) std::tie(l2, cur, rest) = inter_aux(o, t->left, std::move(cur), std::move(rest));
  return inter_left_done(o, t, std::move(l2), std::move(cur), std::move(rest));
}

template <class E>
typename IntervalSet<E>::walk IntervalSet<E>::inter_left_done(const order_type& o, const tree_type& t, tree_type l2,
                                                              std::optional<interval> cur, tree_type rest) {
  E lo = t->element.first;
  const E& hi = t->element.second;
  for (;;) {
    if (!cur) return {std::move(l2), std::nullopt, nullptr};
    const E& x = cur->first;
    const E& y = cur->second;
    if (lt(o, y, lo)) {
      if (!rest) return {std::move(l2), std::nullopt, nullptr};
      next(cur, rest);
      continue;
    }
    if (lt(o, hi, x)) {
      auto [r2, c2, rest2] = inter_aux(o, t->right, std::move(cur), std::move(rest));
      return {AvlTree::reroot(l2, r2), std::move(c2), std::move(rest2)};
    }
    if (!lt(o, y, safe_pred(o, y, hi))) { // y >= pred(hi): no later interval meets the node
      interval common(max(o, x, lo), min(o, y, hi));
      auto [r2, c2, rest2] = inter_aux(o, t->right, std::move(cur), std::move(rest));
      return {AvlTree::join(common, l2, r2), std::move(c2), std::move(rest2)};
    }
    l2 = insert_t(o, max(o, x, lo), y, l2);
    lo = o.succ(y);
  }
}

// --- difference: s1's tree is walked, s2 streamed

template <class E>
IntervalSet<E> IntervalSet<E>::diff(const IntervalSet& s2) const {
  if (!s2.tree_) return *this;
  auto [cur, rest] = AvlTree::take_min_iter(s2.tree_);
  return with(std::get<0>(diff_aux(*ord_, tree_, std::move(cur), std::move(rest))));
}

template <class E>
typename IntervalSet<E>::walk IntervalSet<E>::diff_aux(const order_type& o, const tree_type& t,
                                                       std::optional<interval> cur, tree_type rest) {
  if (!cur) return {t, std::nullopt, nullptr};
  if (!t) return {nullptr, std::move(cur), std::move(rest)};
  tree_type l2 = t->left;
  if (lt(o, cur->first, t->element.first)) std::tie(l2, cur, rest) = diff_aux(o, t->left, std::move(cur), std::move(rest));
  return diff_left_done(o, t, std::move(l2), std::move(cur), std::move(rest));
}

template <class E>
typename IntervalSet<E>::walk IntervalSet<E>::diff_left_done(const order_type& o, const tree_type& t, tree_type l2,
                                                             std::optional<interval> cur, tree_type rest) {
  interval nd = t->element;
  bool changed = false;
  for (;;) {
    if (!cur) {
      tree_type r = changed ? AvlTree::join(nd, l2, t->right) : rejoin(t, t->element, l2, t->right);
      return {std::move(r), std::nullopt, nullptr};
    }
    const E& x = cur->first;
    const E& y = cur->second;
    if (lt(o, y, nd.first)) {
      next(cur, rest);
      continue;
    }
    if (lt(o, nd.second, x)) {
      auto [r2, c2, rest2] = diff_aux(o, t->right, std::move(cur), std::move(rest));
      tree_type r = changed ? AvlTree::join(nd, l2, r2) : rejoin(t, t->element, l2, r2);
      return {std::move(r), std::move(c2), std::move(rest2)};
    }
    if (lt(o, nd.first, x)) { // [lo, pred(x)] survives
      l2 = insert_t(o, nd.first, o.pred(x), l2);
      nd.first = x;
      changed = true;
      continue;
    }
    if (lt(o, y, nd.second)) { // the node's start is removed
      nd.first = o.succ(y);
      changed = true;
      next(cur, rest);
      continue;
    }
    auto [r2, c2, rest2] = diff_aux(o, t->right, std::move(cur), std::move(rest));
    return {AvlTree::reroot(l2, r2), std::move(c2), std::move(rest2)};
  }
}

// --- comparisons: both interval sequences side by side

template <class E>
int IntervalSet<E>::compare(const IntervalSet& s2) const {
  const order_type& o = *ord_;
  Cursor a(tree_), b(s2.tree_);
  for (;;) {
    if (a.done()) return b.done() ? 0 : -1;
    if (b.done()) return 1;
    const interval& i1 = a.current();
    const interval& i2 = b.current();
    // The set whose interval starts lower is the greater; negating the
    // comparator's result must not overflow.
    if (int c = o.compare(i1.first, i2.first)) return c == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -c;
    if (int c = o.compare(i1.second, i2.second)) return c;
    a.advance();
    b.advance();
  }
}

template <class E>
bool IntervalSet<E>::subset(const IntervalSet& s2) const {
  if (!tree_) return true;
  if (!s2.tree_) return false;
  const order_type& o = *ord_;
  Cursor a(tree_), b(s2.tree_);
  for (;;) {
    const interval& i1 = a.current();
    const interval& i2 = b.current();
    if (lt(o, i1.first, i2.first)) return false;
    if (gt(o, i1.first, i2.second)) {
      b.advance();
      if (b.done()) return false;
      continue;
    }
    const int c = o.compare(i1.second, i2.second);
    if (c > 0) return false; // succ(hi2) is in s1 but not in s2
    a.advance();
    if (c == 0) b.advance();
    if (a.done()) return true;
    if (b.done()) return false;
  }
}

} // namespace Qorset

namespace Qorbasedata {

// Sets and maps under the default order: the pair (comparator, tree). The
// comparators must be the very same value, else "compare: functional value";
// then the trees compare node by node (shape, not contents).
template <class E>
struct Structural<Qorset::TreeSet<E>> {
  static constexpr bool flat = false;
  static int compare(const Qorset::TreeSet<E>& a, const Qorset::TreeSet<E>& b) { return detail::walk(a, b); }
  static int step(const Qorset::TreeSet<E>& a, const Qorset::TreeSet<E>& b, std::size_t, detail::Walk& w) {
    if (!a.get_compare().same(b.get_compare())) fail_functional_value();
    return w.component(a.tree(), b.tree());
  }
};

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

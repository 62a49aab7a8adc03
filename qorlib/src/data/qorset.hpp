// Persistent ordered sets and maps on height-balanced trees.
//
// AvlTree: the bare tree (balance tolerance 2: sibling heights differ by at
// most 2) with its rebuilding and walking operations; it never compares.
// TreeSet / TreeMap: a comparator together with a tree. Every operation
// returns a new value and leaves its arguments unchanged; unchanged subtrees
// are shared. The shapes that the operations build are part of their
// behaviour (the default order compares sets and maps by shape).
//
// Naming: `union` is a C++ keyword, so the set union is `union_`; the
// tree-level operations that take the comparator explicitly carry `_p`
// (`add_p` is the primed `add`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata.hpp"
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

// Persistent ordered sets: a comparator together with an AVL tree. Every
// operation returns a new value and leaves its arguments unchanged; unchanged
// subtrees are shared. The shapes that the operations build are part of their
// behaviour (the default order compares sets by shape). Part of Qorset
// (umbrella: qorset.hpp).
//
// Naming: `union` is a C++ keyword, so the set union is `union_`; the
// tree-level operations that take the comparator explicitly carry `_p`
// (`add_p` is the primed `add`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
#include "qorlib/src/data/qorset_avltree.hpp"

namespace Qorset {

using Qorbasedata::comparator;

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

} // namespace Qorset

namespace Qorbasedata {

// Sets under the default order: the pair (comparator, tree). The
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

} // namespace Qorbasedata

// IntervalSet: sets over a discrete order kept as AVL trees of maximal
// intervals, with their set algebra. Part of Qorset (umbrella: qorset.hpp).
//
// Naming: `union` is a C++ keyword, so the set union is `union_`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorset_avltree.hpp"

namespace Qorset {

using Qorbasedata::comparator;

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

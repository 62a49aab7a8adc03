// The bare height-balanced tree of Qorset (balance tolerance 2: sibling
// heights differ by at most 2) with its rebuilding and walking operations; it
// never compares. Part of Qorset (umbrella: qorset.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_order.hpp"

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

} // namespace Qorset

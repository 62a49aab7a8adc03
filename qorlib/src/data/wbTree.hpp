// Weight-balanced tree core under FMap and FSet: immutable search trees whose
// nodes record their size, with the steps that build, rebalance, shrink,
// concatenate and enumerate them. Nothing here decides where an element goes;
// the containers do, and the trees keep the order they are given.
//
// Also here: the strict tests of the default structural order that the plain
// forms of both containers search with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qormaths.hpp"

namespace WbTree {

// A side may hold `weight` times as many elements as the other before
// `balance` rotates; `ratio` chooses between a single and a double rotation.
inline constexpr std::int64_t weight = 4;
inline constexpr std::int64_t ratio = 2;

// Throws Qorexceptions::Failure(module + "." + text).
[[noreturn]] void fail(const char* module, const char* text);

template <class T>
struct wb_node;

namespace detail {

// Nodes of one type come from a free list of fixed-size slots: persistent
// updates allocate and free a path of nodes each, which the general-purpose
// allocator serves several times slower. Slots are never returned to the
// system; the pool itself is never destroyed, so trees that outlive main's
// statics can still release their nodes. Sanitizer builds use the plain
// allocator to keep use-after-free detection.
template <std::size_t Size, std::size_t Align>
class node_pool {
public:
  static node_pool& instance() {
    static node_pool* p = new node_pool();
    return *p;
  }
  void* get() {
    if (!free_) refill();
    slot* s = free_;
    free_ = s->next;
    return s;
  }
  void put(void* p) noexcept {
    slot* s = static_cast<slot*>(p);
    s->next = free_;
    free_ = s;
  }

private:
  union slot {
    slot* next;
    alignas(Align) unsigned char bytes[Size];
  };
  void refill() {
    const std::size_t n = chunk_;
    chunk_ = chunk_ < (std::size_t{1} << 16) ? chunk_ * 2 : chunk_;
    slot* block = static_cast<slot*>(::operator new(n * sizeof(slot), std::align_val_t(alignof(slot))));
    for (std::size_t i = 0; i < n; ++i) {
      block[i].next = free_;
      free_ = &block[i];
    }
  }
  slot* free_ = nullptr;
  std::size_t chunk_ = 64;
};

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool pooled_nodes = false;
#else
inline constexpr bool pooled_nodes = true;
#endif

} // namespace detail

// Either empty or a shared, immutable node. Copies share the node; the count
// is not atomic because the process has one thread.
template <class T>
class wb_tree {
public:
  wb_tree() noexcept = default;
  wb_tree(const wb_tree& o) noexcept : p_(o.p_) {
    if (p_) ++p_->refs;
  }
  wb_tree(wb_tree&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  wb_tree& operator=(const wb_tree& o) noexcept {
    wb_tree(o).swap(*this);
    return *this;
  }
  wb_tree& operator=(wb_tree&& o) noexcept {
    wb_tree(std::move(o)).swap(*this);
    return *this;
  }
  ~wb_tree() { release(); }
  void swap(wb_tree& o) noexcept { std::swap(p_, o.p_); }

  bool is_empty() const noexcept { return p_ == nullptr; }
  std::int64_t size() const noexcept { return p_ ? p_->size : 0; }
  // The node's fields; the tree must not be empty.
  const T& element() const noexcept { return p_->element; }
  const wb_tree& left() const noexcept { return p_->left; }
  const wb_tree& right() const noexcept { return p_->right; }
  // The node itself, for identity checks and enumerations (null when empty).
  const wb_node<T>* node() const noexcept { return p_; }

  // A node (x, size l + size r + 1, l, r), without balancing.
  static wb_tree make(T x, wb_tree l, wb_tree r) {
    const std::int64_t n = l.size() + r.size() + 1;
    return wb_tree(new wb_node<T>{std::move(x), n, std::move(l), std::move(r), 1});
  }

private:
  explicit wb_tree(wb_node<T>* p) noexcept : p_(p) {}
  void release() noexcept {
    // Destruction recurses only along the height of the tree.
    if (p_ && --p_->refs == 0) delete p_;
    p_ = nullptr;
  }
  wb_node<T>* p_ = nullptr;
};

// Fields in the documented order; refs is the sharing count.
template <class T>
struct wb_node {
  T element;
  std::int64_t size;
  wb_tree<T> left;
  wb_tree<T> right;
  std::uint64_t refs;

  static auto& pool() { return detail::node_pool<sizeof(wb_node), alignof(wb_node)>::instance(); }
  static void* operator new(std::size_t n) {
    if constexpr (detail::pooled_nodes) return pool().get();
    return ::operator new(n);
  }
  static void operator delete(void* p) noexcept {
    if constexpr (detail::pooled_nodes) {
      pool().put(p);
    } else {
      ::operator delete(p);
    }
  }
};

// The stack of an in-order walk: each entry stands for a node's element,
// followed by all of that node's right subtree, followed by the entries below
// it. It refers to the nodes of the trees it was built from, which must
// outlive it.
template <class T>
class wb_enum {
public:
  bool is_empty() const noexcept { return stack_.empty(); }
  // The number of entries, at most the height of the tree walked.
  std::size_t entries() const noexcept { return stack_.size(); }
  // The next element; the enumeration must not be empty.
  const T& next() const noexcept { return stack_.back()->element; }
  // Pushes the left spine of t (cons_enum in place).
  void cons(const wb_tree<T>& t) {
    for (const wb_node<T>* n = t.node(); n; n = n->left.node()) stack_.push_back(n);
  }
  // Takes the top entry off and continues with its subtree.
  void advance() {
    const wb_node<T>* n = stack_.back();
    stack_.pop_back();
    cons(n->right);
  }
  // The number of elements still to come (enum_size).
  std::int64_t remaining() const noexcept {
    std::int64_t r = 0;
    for (const wb_node<T>* n : stack_) r += n->right.size() + 1;
    return r;
  }

private:
  std::vector<const wb_node<T>*> stack_;
};

// The tree steps. Module names the container in failure texts: a type with
// `static constexpr const char* name`.
template <class T, class Module>
struct core {
  using tree = wb_tree<T>;

  static bool is_empty(const tree& t) noexcept { return t.is_empty(); }
  static std::int64_t size(const tree& t) noexcept { return t.size(); }
  static tree singleton(T x) { return tree::make(std::move(x), tree(), tree()); }
  static tree make_tree(T x, tree l, tree r) { return tree::make(std::move(x), std::move(l), std::move(r)); }

  static tree balance(T x, tree l, tree r) {
    const std::int64_t ln = l.size(), rn = r.size();
    if (ln + rn <= 1) return make_tree(std::move(x), std::move(l), std::move(r));
    if (rn > weight * ln) return rotate_left(std::move(x), std::move(l), std::move(r));
    if (ln > weight * rn) return rotate_right(std::move(x), std::move(l), std::move(r));
    return make_tree(std::move(x), std::move(l), std::move(r));
  }

  static tree rotate_left(T x, tree l, tree r) {
    if (r.is_empty()) fail(Module::name, "rotate_left: invalid right tree");
    if (r.left().size() < ratio * r.right().size()) return single_rot_left(std::move(x), std::move(l), std::move(r));
    return double_rot_left(std::move(x), std::move(l), std::move(r));
  }

  static tree rotate_right(T x, tree l, tree r) {
    if (l.is_empty()) fail(Module::name, "rotate_right: invalid left tree");
    if (l.right().size() < ratio * l.left().size()) return single_rot_right(std::move(x), std::move(l), std::move(r));
    return double_rot_right(std::move(x), std::move(l), std::move(r));
  }

  static tree single_rot_left(T x, tree l, tree r) {
    if (r.is_empty()) fail(Module::name, "single_rot_left: empty tree");
    return make_tree(r.element(), make_tree(std::move(x), std::move(l), r.left()), r.right());
  }

  static tree single_rot_right(T x, tree l, tree r) {
    if (l.is_empty()) fail(Module::name, "single_rot_right: empty tree");
    return make_tree(l.element(), l.left(), make_tree(std::move(x), l.right(), std::move(r)));
  }

  static tree double_rot_left(T x, tree l, tree r) {
    if (r.is_empty() || r.left().is_empty()) fail(Module::name, "double_rot_left: invalid right tree");
    const tree& rl = r.left();
    return make_tree(rl.element(), make_tree(std::move(x), std::move(l), rl.left()),
                     make_tree(r.element(), rl.right(), r.right()));
  }

  static tree double_rot_right(T x, tree l, tree r) {
    if (l.is_empty() || l.right().is_empty()) fail(Module::name, "double_rot_right: invalid left tree");
    const tree& lr = l.right();
    return make_tree(lr.element(), make_tree(l.element(), l.left(), lr.left()),
                     make_tree(std::move(x), lr.right(), std::move(r)));
  }

  // The first element and the tree without it.
  static std::pair<T, tree> remove_min_elt(const tree& t) {
    if (t.is_empty()) fail(Module::name, "remove_min_elt: empty tree");
    if (t.left().is_empty()) return {t.element(), t.right()};
    auto [m, l] = remove_min_elt(t.left());
    return {std::move(m), balance(t.element(), std::move(l), t.right())};
  }

  // All of l, then all of r, for the two subtrees of one balanced node.
  static tree glue_balanced(const tree& l, const tree& r) {
    if (l.is_empty()) return r;
    if (r.is_empty()) return l;
    auto [m, r2] = remove_min_elt(r);
    return balance(std::move(m), l, std::move(r2));
  }

  // The same for trees of any sizes: descends one spine of the larger tree.
  static tree glue(const tree& l, const tree& r) {
    if (l.is_empty()) return r;
    if (r.is_empty()) return l;
    if (weight * l.size() < r.size()) return balance(r.element(), glue(l, r.left()), r.right());
    if (weight * r.size() < l.size()) return balance(l.element(), l.left(), glue(l.right(), r));
    auto [m, r2] = remove_min_elt(r);
    return balance(std::move(m), l, std::move(r2));
  }

  static wb_enum<T> cons_enum(const tree& t, wb_enum<T> e) {
    e.cons(t);
    return e;
  }
  static wb_enum<T> enum_(const tree& t) { return cons_enum(t, wb_enum<T>()); }
};

// ---------------------------------------------------------------------------
// Strict tests of the default structural order.
//
// They agree with Qorbasedata::structural_compare except that a NaN met
// before a difference makes the two values unordered (neither less, greater
// nor equal), and that the identity shortcut does not apply: function values
// and big integers fail with the order's error even against themselves.

enum class strict_order { less, equal, greater, unordered };

template <class T, class Enable = void>
struct Strict;

template <class T>
strict_order strict_test(const T& a, const T& b) {
  return Strict<T>::test(a, b);
}

namespace detail {
template <class T>
strict_order three_way(const T& a, const T& b) {
  return a < b ? strict_order::less : (b < a ? strict_order::greater : strict_order::equal);
}
template <class Tuple, std::size_t... I>
strict_order test_tuple(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
  strict_order r = strict_order::equal;
  ((r == strict_order::equal ? (r = strict_test(std::get<I>(a), std::get<I>(b))) : r), ...);
  return r;
}
// Records offering `fields()`, as the default order defines them.
template <class T>
concept HasFields = requires(const T& t) {
  t.fields();
};
template <class T>
concept HasStructural = requires(const T& a) {
  Qorbasedata::Structural<T>::compare(a, a);
};
} // namespace detail

// Other types with a default order of their own (containers of other
// modules): that order decides.
template <class T, class Enable>
struct Strict {
  static_assert(detail::HasStructural<T>, "no default structural order for this type");
  static strict_order test(const T& a, const T& b) {
    const int c = Qorbasedata::structural_compare(a, b);
    return c < 0 ? strict_order::less : (c > 0 ? strict_order::greater : strict_order::equal);
  }
};

template <class T>
struct Strict<T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>> {
  static strict_order test(const T& a, const T& b) { return detail::three_way(a, b); }
};

template <class T>
struct Strict<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static strict_order test(const T& a, const T& b) {
    if (a != a || b != b) return strict_order::unordered;
    return detail::three_way(a, b);
  }
};

template <>
struct Strict<std::string> {
  static strict_order test(const std::string& a, const std::string& b) {
    const int c = a.compare(b);
    return c < 0 ? strict_order::less : (c > 0 ? strict_order::greater : strict_order::equal);
  }
};

template <class T>
struct Strict<std::vector<T>> {
  static strict_order test(const std::vector<T>& a, const std::vector<T>& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      const strict_order r = strict_test(a[i], b[i]);
      if (r != strict_order::equal) return r;
    }
    return detail::three_way(a.size(), b.size());
  }
};

template <class T>
struct Strict<std::optional<T>> {
  static strict_order test(const std::optional<T>& a, const std::optional<T>& b) {
    if (!a || !b) return detail::three_way(a.has_value(), b.has_value());
    return strict_test(*a, *b);
  }
};

template <class A, class B>
struct Strict<std::pair<A, B>> {
  static strict_order test(const std::pair<A, B>& a, const std::pair<A, B>& b) {
    const strict_order r = strict_test(a.first, b.first);
    return r != strict_order::equal ? r : strict_test(a.second, b.second);
  }
};

template <class... Ts>
struct Strict<std::tuple<Ts...>> {
  static strict_order test(const std::tuple<Ts...>& a, const std::tuple<Ts...>& b) {
    return detail::test_tuple(a, b, std::index_sequence_for<Ts...>{});
  }
};

template <class... Ts>
struct Strict<std::variant<Ts...>> {
  static strict_order test(const std::variant<Ts...>& a, const std::variant<Ts...>& b) {
    if (a.index() != b.index()) return detail::three_way(a.index(), b.index());
    return std::visit(
        [&b](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          return strict_test(x, std::get<X>(b));
        },
        a);
  }
};

template <class T>
struct Strict<T, std::enable_if_t<std::is_class_v<T> && std::is_empty_v<T>>> {
  static strict_order test(const T&, const T&) { return strict_order::equal; }
};

template <class T>
struct Strict<T, std::enable_if_t<detail::HasFields<T> && !std::is_empty_v<T>>> {
  static strict_order test(const T& a, const T& b) {
    using F = std::decay_t<decltype(a.fields())>;
    return detail::test_tuple(a.fields(), b.fields(), std::make_index_sequence<std::tuple_size_v<F>>{});
  }
};

// Shared values: the contents decide, even for the very same stored value.
template <class T>
struct Strict<std::shared_ptr<T>> {
  static strict_order test(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (!a || !b) return detail::three_way(static_cast<bool>(a), static_cast<bool>(b));
    return strict_test<std::remove_const_t<T>>(*a, *b);
  }
};

template <class T>
struct Strict<Qorbasedata::comparator<T>> {
  static strict_order test(const Qorbasedata::comparator<T>&, const Qorbasedata::comparator<T>&) {
    throw Qorexceptions::InvalidArgument("compare: functional value");
  }
};

template <>
struct Strict<mpz_class> {
  static strict_order test(const mpz_class&, const mpz_class&) {
    throw Qorexceptions::InvalidArgument("compare: abstract value");
  }
};

} // namespace WbTree

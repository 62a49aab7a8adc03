// Immutable formula trees shared through reference-counted nodes, and the
// pieces that the formula modules of all logics have in common: structural
// order, equality and hashing by an explicit work stack, destruction that
// never recurses along a tree, conversion from meta formulas, the printers'
// task stack and abbreviation shapes, and the numbering tables and depths of
// subformula tables.
//
// A logic declares its formula type as tree<Tag>, where Tag is a struct that
// names the choice type (`using variant = std::variant<...>`) once its
// alternatives are declared. Every alternative with data offers
// `auto fields() const { return std::tie(...); }` listing its texts, flags and
// numbers before its subtrees.
//
// Building by aggregate syntax: C++ initialises an aggregate from a single
// element of its own type by copying it, so Neg{Neg{f}} is one Neg. Nest a
// one-operand alternative inside itself through the handle:
// Neg{formula(Neg{f})}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/parser/qorformulaparser.hpp"

namespace Qorformulatree {

template <class Tag>
struct node;
template <class Tag>
class tree;

template <class T>
struct is_tree : std::false_type {};
template <class Tag>
struct is_tree<tree<Tag>> : std::true_type {};
template <class T>
inline constexpr bool is_tree_v = is_tree<std::remove_cvref_t<T>>::value;

namespace detail {

template <class A, class V>
struct is_alternative : std::false_type {};
template <class A, class... Ts>
struct is_alternative<A, std::variant<Ts...>> : std::disjunction<std::is_same<A, Ts>...> {};

template <class A>
auto fields_of(const A& a) {
  if constexpr (std::is_empty_v<A>) return std::tuple<>();
  else return a.fields();
}

template <class Tuple, class Fn>
void for_each_field(const Tuple& t, Fn&& fn) {
  std::apply([&](const auto&... x) { (fn(x), ...); }, t);
}

// Scalars before subtrees, so that comparing the scalars of a node and then
// its subtrees left to right is the field-by-field order.
template <class Tuple>
struct scalars_first;
template <class... Ts>
struct scalars_first<std::tuple<Ts...>> {
  static constexpr bool value = [] {
    constexpr bool trees[] = {false, is_tree_v<Ts>...};
    bool seen = false;
    for (bool t : trees) {
      if (t) seen = true;
      else if (seen) return false;
    }
    return true;
  }();
};

inline std::size_t mix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Nodes whose last owner went away, waiting to be destroyed by the one
// destructor that runs the loop. Never destroyed itself, so formulas held in
// static storage can still be released at exit.
struct drain_state {
  std::vector<std::shared_ptr<const void>> pending;
  bool active = false;
};
inline drain_state& drain() {
  static drain_state* s = new drain_state;
  return *s;
}

// Pending comparisons of pairs of nodes, innermost last.
struct compare_task {
  int (*step)(const void*, const void*, std::vector<compare_task>&);
  const void* a;
  const void* b;
  bool shared; // both nodes have further owners, so the pair may come up again
};
struct pair_hash {
  std::size_t operator()(const std::pair<const void*, const void*>& p) const {
    return mix(std::hash<const void*>{}(p.first), std::hash<const void*>{}(p.second));
  }
};
inline std::vector<compare_task>& compare_stack() {
  static std::vector<compare_task>* s = new std::vector<compare_task>;
  return *s;
}

template <class Tag>
int compare_step(const void* a, const void* b, std::vector<compare_task>& stack);

} // namespace detail

template <class Tag>
struct node {
  typename Tag::variant v;
  std::size_t hash;

  explicit node(typename Tag::variant x) : v(std::move(x)), hash(0) {
    std::size_t h = detail::mix(0x51ed27ULL, v.index());
    std::visit(
        [&h](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          static_assert(detail::scalars_first<std::decay_t<decltype(detail::fields_of(alt))>>::value,
                        "alternatives list their scalars before their subtrees");
          detail::for_each_field(detail::fields_of(alt), [&h](const auto& f) {
            using T = std::remove_cvref_t<decltype(f)>;
            if constexpr (is_tree_v<T>) h = detail::mix(h, f.hash());
            else h = detail::mix(h, std::hash<T>{}(f));
          });
          (void)sizeof(A);
        },
        v);
    hash = h;
  }
  node(const node&) = delete;
  node& operator=(const node&) = delete;

  // Subtrees are handed to the drain loop instead of being released from
  // inside this destructor (also when this node holds one subtree twice).
  ~node() {
    detail::drain_state& d = detail::drain();
    std::visit(
        [&d](auto& alt) {
          detail::for_each_field(detail::fields_of(alt), [&d](const auto& f) {
            using T = std::remove_cvref_t<decltype(f)>;
            if constexpr (is_tree_v<T>) {
              d.pending.push_back(const_cast<T&>(f).release_());
            }
          });
        },
        v);
    if (d.active || d.pending.empty()) return;
    d.active = true;
    while (!d.pending.empty()) {
      std::shared_ptr<const void> p = std::move(d.pending.back());
      d.pending.pop_back();
      p.reset();
    }
    d.active = false;
  }
};

template <class Tag>
int compare(const tree<Tag>& a, const tree<Tag>& b);
template <class Tag>
bool equal(const tree<Tag>& a, const tree<Tag>& b);

// A formula handle: never empty; copies share the node. == is structural.
template <class Tag>
class tree {
public:
  using tag_type = Tag;

  // The first alternative with its default value (tt for formulas).
  tree() : p_(default_node()) {}
  template <class A>
    requires detail::is_alternative<std::decay_t<A>, typename Tag::variant>::value
  tree(A&& alt) : p_(std::make_shared<const node<Tag>>(typename Tag::variant(std::forward<A>(alt)))) {}

  const auto& v() const { return p_->v; }
  std::size_t index() const { return p_->v.index(); }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&p_->v);
  }
  template <class A>
  bool is() const {
    return std::holds_alternative<A>(p_->v);
  }
  template <class A>
  const A& get() const {
    return std::get<A>(p_->v);
  }
  std::size_t hash() const { return p_->hash; }
  // Identity of the shared node: the same for copies, different for equal
  // formulas built apart.
  const void* id() const { return p_.get(); }
  bool same(const tree& o) const { return p_ == o.p_; }
  long use_count() const { return p_.use_count(); }
  std::shared_ptr<const void> release_() { return std::move(p_); }

  friend bool operator==(const tree& a, const tree& b) { return equal(a, b); }

private:
  static const std::shared_ptr<const node<Tag>>& default_node() {
    static const auto* d = new std::shared_ptr<const node<Tag>>(std::make_shared<const node<Tag>>(typename Tag::variant()));
    return *d;
  }
  std::shared_ptr<const node<Tag>> p_;
};

namespace detail {

template <std::size_t I, class FX>
void compare_field(const FX& fx, const FX& fy, compare_task* kids, std::size_t& nk, int& r) {
  using T = std::remove_cvref_t<std::tuple_element_t<I, FX>>;
  const T& u = std::get<I>(fx);
  const T& w = std::get<I>(fy);
  if constexpr (is_tree_v<T>) {
    if (!u.same(w))
      kids[nk++] = compare_task{&compare_step<typename T::tag_type>, u.id(), w.id(), u.use_count() > 1 && w.use_count() > 1};
  } else {
    if (r == 0) r = Qorbasedata::structural_compare(u, w);
  }
}

template <class FX, std::size_t... I>
int compare_fields(const FX& fx, const FX& fy, compare_task* kids, std::size_t& nk, std::index_sequence<I...>) {
  int r = 0;
  (compare_field<I>(fx, fy, kids, nk, r), ...);
  return r;
}

template <class A>
int compare_alternative(const A& x, const A& y, std::vector<compare_task>& stack) {
  if constexpr (std::is_empty_v<A>) {
    return 0;
  } else {
    using FX = std::decay_t<decltype(x.fields())>;
    constexpr std::size_t N = std::tuple_size_v<FX>;
    const FX fx = x.fields();
    const FX fy = y.fields();
    compare_task kids[N > 0 ? N : 1];
    std::size_t nk = 0;
    if (int r = compare_fields(fx, fy, kids, nk, std::make_index_sequence<N>{})) return r;
    while (nk > 0) stack.push_back(kids[--nk]);
    return 0;
  }
}

template <class Tag>
int compare_step(const void* a, const void* b, std::vector<compare_task>& stack) {
  const node<Tag>& x = *static_cast<const node<Tag>*>(a);
  const node<Tag>& y = *static_cast<const node<Tag>*>(b);
  if (x.v.index() != y.v.index()) return x.v.index() < y.v.index() ? -1 : 1;
  return std::visit(
      [&](const auto& ax) -> int {
        using A = std::decay_t<decltype(ax)>;
        return compare_alternative(ax, std::get<A>(y.v), stack);
      },
      x.v);
}

} // namespace detail

// The default structural order: alternatives in declaration order, then the
// fields left to right. Iterative, so any depth of nesting is fine.
template <class Tag>
int compare(const tree<Tag>& a, const tree<Tag>& b) {
  if (a.same(b)) return 0;
  std::vector<detail::compare_task>& stack = detail::compare_stack();
  const std::size_t base = stack.size();
  struct restore {
    std::vector<detail::compare_task>& s;
    std::size_t n;
    ~restore() { s.resize(n); }
  } guard{stack, base};
  stack.push_back(detail::compare_task{&detail::compare_step<Tag>, a.id(), b.id(), false});
  // A pair of shared nodes met again has been compared completely before
  // (everything pushed after its first visit is done when it comes up again),
  // and found equal; skipping it keeps shared subtrees from being walked once
  // per path.
  std::unique_ptr<std::unordered_set<std::pair<const void*, const void*>, detail::pair_hash>> seen;
  while (stack.size() > base) {
    const detail::compare_task t = stack.back();
    stack.pop_back();
    if (t.a == t.b) continue;
    if (t.shared) {
      if (!seen) seen = std::make_unique<std::unordered_set<std::pair<const void*, const void*>, detail::pair_hash>>();
      if (!seen->emplace(t.a, t.b).second) continue;
    }
    if (int r = t.step(t.a, t.b, stack)) return r;
  }
  return 0;
}

template <class Tag>
bool equal(const tree<Tag>& a, const tree<Tag>& b) {
  if (a.same(b)) return true;
  if (a.hash() != b.hash()) return false;
  return compare(a, b) == 0;
}

// ---------------------------------------------------------------------------
// Printing

// One step of a printer: a text to append, or a formula of some kind to
// expand (kind chosen by the printer, so several tree types can mix).
struct print_item {
  int kind; // 0: text
  const void* value;
  std::string_view text;
  bool brackets;
};

class print_emitter {
public:
  explicit print_emitter(std::vector<print_item>& group) : group_(group) {}
  void text(std::string_view s) { group_.push_back(print_item{0, nullptr, s, false}); }
  template <class T>
  void value(int kind, const T& v, bool brackets) {
    group_.push_back(print_item{kind, &v, {}, brackets});
  }

private:
  std::vector<print_item>& group_;
};

// Runs a printer: expand(item, emitter) emits, in output order, what stands
// for the item. The values referred to must outlive the call.
template <class Expand>
std::string run_printer(print_item start, Expand&& expand) {
  std::string out;
  std::vector<print_item> stack{start};
  std::vector<print_item> group;
  while (!stack.empty()) {
    const print_item it = stack.back();
    stack.pop_back();
    if (it.kind == 0) {
      out.append(it.text);
      continue;
    }
    group.clear();
    print_emitter em(group);
    expand(it, em);
    for (std::size_t i = group.size(); i-- > 0;) stack.push_back(group[i]);
  }
  return out;
}

// The leaves of the maximal nest of alternative C (And or Or) below f, left
// operand's leaves before the right operand's.
template <class C, class F>
std::vector<F> collect(const F& f) {
  std::vector<F> leaves;
  std::vector<const F*> stack{&f};
  while (!stack.empty()) {
    const F* g = stack.back();
    stack.pop_back();
    if (const C* c = g->template get_if<C>()) {
      stack.push_back(&c->b);
      stack.push_back(&c->a);
    } else {
      leaves.push_back(*g);
    }
  }
  return leaves;
}

// Same, as pointers into f.
template <class C, class F>
void collect_refs(const F& f, std::vector<const F*>& leaves) {
  std::vector<const F*> stack{&f};
  while (!stack.empty()) {
    const F* g = stack.back();
    stack.pop_back();
    if (const C* c = g->template get_if<C>()) {
      stack.push_back(&c->b);
      stack.push_back(&c->a);
    } else {
      leaves.push_back(g);
    }
  }
}

// The abbreviations of the printers: Or(Neg a, b) as a ==> b, and the two
// shapes that the parser builds for <==> and <~~>.
enum class abbreviation_kind { none, implies, equivalent, antivalent };
template <class F>
struct abbreviation {
  abbreviation_kind kind = abbreviation_kind::none;
  const F* left = nullptr;
  const F* right = nullptr;
};

template <class NegT, class AndT, class OrT, class F>
abbreviation<F> find_abbreviation(const F& f) {
  using K = abbreviation_kind;
  const OrT* o = f.template get_if<OrT>();
  if (!o) return {};
  if (const NegT* n = o->a.template get_if<NegT>()) return {K::implies, &n->f, &o->b};
  const AndT* l = o->a.template get_if<AndT>();
  const AndT* r = o->b.template get_if<AndT>();
  if (!l || !r) return {};
  const NegT* b1 = r->a.template get_if<NegT>();
  const NegT* b2 = r->b.template get_if<NegT>();
  if (b1 && b2) {
    if (l->a == b1->f && l->b == b2->f) return {K::equivalent, &l->a, &l->b};
    return {};
  }
  if (const NegT* a1 = l->a.template get_if<NegT>()) {
    const NegT* a2 = l->b.template get_if<NegT>();
    if (a2 && a1->f == r->a && a2->f == r->b) return {K::equivalent, &a1->f, &a2->f};
    return {};
  }
  const NegT* a2 = l->b.template get_if<NegT>();
  if (a2 && b1 && l->a == b1->f && a2->f == r->b) return {K::antivalent, &l->a, &a2->f};
  return {};
}

inline std::string_view abbreviation_text(abbreviation_kind k) {
  switch (k) {
  case abbreviation_kind::implies: return " ==> ";
  case abbreviation_kind::equivalent: return " <==> ";
  case abbreviation_kind::antivalent: return " <~~> ";
  default: return "";
  }
}

// ---------------------------------------------------------------------------
// Subformula tables

// Hash of a choice type whose alternatives hold only scalars (node values).
template <class V>
struct flat_variant_hash {
  std::size_t operator()(const V& v) const {
    std::size_t h = detail::mix(0x2545f491ULL, v.index());
    std::visit(
        [&h](const auto& alt) {
          detail::for_each_field(detail::fields_of(alt), [&h](const auto& f) {
            h = detail::mix(h, std::hash<std::remove_cvref_t<decltype(f)>>{}(f));
          });
        },
        v);
    return h;
  }
};

namespace detail {
inline std::size_t spread(std::size_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}
} // namespace detail

// Numbering in first-request order: an existing key keeps its number, a new
// one gets the number of keys held so far. Open addressing over the key array.
template <class K, class Hash = std::hash<K>>
class numbering {
public:
  int process(const K& k) {
    if (2 * (keys_.size() + 1) > slots_.size()) grow();
    const std::size_t h = detail::spread(Hash{}(k));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const int s = slots_[i];
      if (s < 0) {
        slots_[i] = static_cast<int>(keys_.size());
        keys_.push_back(k);
        hashes_.push_back(h);
        return slots_[i];
      }
      if (hashes_[static_cast<std::size_t>(s)] == h && keys_[static_cast<std::size_t>(s)] == k) return s;
    }
  }
  const std::vector<K>& keys() const { return keys_; }
  std::vector<K>& keys() { return keys_; }
  int size() const { return static_cast<int>(keys_.size()); }

private:
  void grow() {
    const std::size_t n = slots_.empty() ? 32 : 2 * slots_.size();
    slots_.assign(n, -1);
    for (std::size_t k = 0; k < hashes_.size(); ++k) {
      std::size_t i = hashes_[k] & (n - 1);
      while (slots_[i] >= 0) i = (i + 1) & (n - 1);
      slots_[i] = static_cast<int>(k);
    }
  }
  std::vector<K> keys_;
  std::vector<std::size_t> hashes_;
  std::vector<int> slots_;
};

// Node identity -> number, open addressing.
class identity_index {
public:
  // The number stored for p, or -1.
  int find(const void* p) const {
    if (slots_.empty()) return -1;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = detail::spread(reinterpret_cast<std::uintptr_t>(p)) & mask;; i = (i + 1) & mask) {
      if (slots_[i].first == p) return slots_[i].second;
      if (slots_[i].first == nullptr) return -1;
    }
  }
  void insert(const void* p, int number) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = detail::spread(reinterpret_cast<std::uintptr_t>(p)) & mask;; i = (i + 1) & mask) {
      if (slots_[i].first == p) return;
      if (slots_[i].first == nullptr) {
        slots_[i] = {p, number};
        ++count_;
        return;
      }
    }
  }

private:
  void grow() {
    std::vector<std::pair<const void*, int>> old = std::move(slots_);
    slots_.assign(old.empty() ? 32 : 2 * old.size(), {nullptr, -1});
    count_ = 0;
    for (const auto& e : old)
      if (e.first) insert(e.first, e.second);
  }
  std::vector<std::pair<const void*, int>> slots_;
  std::size_t count_ = 0;
};

// Depths of all nodes of a table: leaves 1, a node 1 plus its deepest child.
// children(i, out) appends the child numbers of node i. Fails on a child
// outside the table or on a cycle (only hand-made tables have either).
template <class Children>
std::vector<std::int64_t> node_depths(std::size_t n, Children&& children, const char* where) {
  std::vector<std::int64_t> depth(n, 0); // 0: not yet; -1: on the current path
  std::vector<int> kids;
  std::vector<std::pair<int, bool>> stack;
  for (std::size_t s = 0; s < n; ++s) {
    if (depth[s] != 0) continue;
    stack.emplace_back(static_cast<int>(s), false);
    while (!stack.empty()) {
      auto [i, done] = stack.back();
      stack.pop_back();
      const std::size_t ui = static_cast<std::size_t>(i);
      kids.clear();
      children(i, kids);
      if (!done) {
        if (depth[ui] > 0) continue;
        depth[ui] = -1;
        stack.emplace_back(i, true);
        for (int c : kids) {
          if (c < 0 || static_cast<std::size_t>(c) >= n) Qorexceptions::index_out_of_bounds(where);
          if (depth[static_cast<std::size_t>(c)] == -1) throw Qorexceptions::Failure(std::string(where) + ": cyclic table");
          if (depth[static_cast<std::size_t>(c)] == 0) stack.emplace_back(c, false);
        }
      } else {
        std::int64_t d = 0;
        for (int c : kids) {
          const std::int64_t dc = depth[static_cast<std::size_t>(c)];
          if (dc <= 0) throw Qorexceptions::Failure(std::string(where) + ": cyclic table");
          if (dc > d) d = dc;
        }
        depth[ui] = d + 1;
      }
    }
  }
  return depth;
}

// Depths of the nodes of one table, computed once per table and kept with it;
// valid while the node array is not changed in place.
struct depth_cache {
  const void* data = nullptr;
  std::size_t size = 0;
  std::vector<std::int64_t> depth;
};

template <class Table, class Children>
const std::vector<std::int64_t>& cached_depths(const Table& d, Children&& children, const char* where) {
  const auto& c = d.depth_cache_;
  if (!c || c->data != static_cast<const void*>(d.nodes.data()) || c->size != d.nodes.size()) {
    auto fresh = std::make_shared<depth_cache>();
    fresh->data = d.nodes.data();
    fresh->size = d.nodes.size();
    fresh->depth = node_depths(d.nodes.size(), children, where);
    d.depth_cache_ = std::move(fresh);
  }
  return d.depth_cache_->depth;
}

template <class T>
const T& checked_at(const std::vector<T>& a, int i, const char* where) {
  if (i < 0 || static_cast<std::size_t>(i) >= a.size()) Qorexceptions::index_out_of_bounds(where);
  return a[static_cast<std::size_t>(i)];
}

// ---------------------------------------------------------------------------
// Conversion from evaluated meta formulas

// Converts a meta formula bottom-up, the right operand before the left one,
// so that of two failing operands the right one's failure is reported.
// expand(node, mode, operands) checks the node (throwing for what the logic
// does not know) and appends its operands with the mode to convert each in,
// left to right; build(node, mode, results) makes the value from the
// operands' values, left to right. A meta node shared by several parents is
// converted once.
template <class R, class Expand, class Build>
R convert_meta(const Qorformulaparser::meta_ptr& root, int mode, Expand&& expand, Build&& build, const char* where) {
  using Qorformulaparser::meta_ptr;
  struct frame {
    const meta_ptr* p;
    int mode;
    int operands; // -1 before the operands are converted
  };
  struct key_hash {
    std::size_t operator()(const std::pair<const void*, int>& k) const {
      return detail::mix(std::hash<const void*>{}(k.first), static_cast<std::size_t>(k.second));
    }
  };
  std::unordered_map<std::pair<const void*, int>, R, key_hash> memo;
  std::vector<frame> stack{{&root, mode, -1}};
  std::vector<R> results;
  std::vector<std::pair<const meta_ptr*, int>> operands;
  std::vector<R> args;
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const meta_ptr& p = *fr.p;
    if (!p) throw Qorexceptions::InvalidArgument(std::string(where) + ": missing sub-expression");
    const bool shared = p.use_count() > 1;
    if (fr.operands < 0) {
      if (shared) {
        auto it = memo.find({p.get(), fr.mode});
        if (it != memo.end()) {
          results.push_back(it->second);
          continue;
        }
      }
      operands.clear();
      expand(*p, fr.mode, operands);
      stack.push_back({fr.p, fr.mode, static_cast<int>(operands.size())});
      for (const auto& [q, m] : operands) stack.push_back({q, m, -1});
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(fr.operands);
    args.clear();
    for (std::size_t i = 0; i < n; ++i) args.push_back(std::move(results[results.size() - 1 - i]));
    results.resize(results.size() - n);
    R value = build(*p, fr.mode, args);
    if (shared) memo.emplace(std::make_pair(static_cast<const void*>(p.get()), fr.mode), value);
    results.push_back(std::move(value));
  }
  return std::move(results.back());
}

} // namespace Qorformulatree

template <class Tag>
struct Qorbasedata::Structural<Qorformulatree::tree<Tag>> {
  static int compare(const Qorformulatree::tree<Tag>& a, const Qorformulatree::tree<Tag>& b) {
    return Qorformulatree::compare(a, b);
  }
};

template <class Tag>
struct std::hash<Qorformulatree::tree<Tag>> {
  std::size_t operator()(const Qorformulatree::tree<Tag>& t) const { return t.hash(); }
};

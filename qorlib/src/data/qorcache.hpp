// Memo tables (a function memoised per argument under a comparator) and
// numbering tables (values <-> 0, 1, 2, ... in first-seen order).
//
// Every table is a handle: copies share one table, and the memoised function
// handed out keeps its table alive. The tables key an ordered map by the given
// comparator; the map's shape is not observable through any operation, so it
// is a std::map under that comparator rather than a persistent tree (same
// results, fewer allocations).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorbasedata_iterators.hpp"
#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"

namespace Qorcache {

namespace detail {

template <class T>
struct cmp_less {
  Qorbasedata::comparator<T> cmp;
  bool operator()(const T& a, const T& b) const { return cmp(a, b) < 0; }
};

// Lexicographic pair order: the second comparator only on equal first parts.
template <class A, class B>
struct pair_less {
  Qorbasedata::comparator<A> c1;
  Qorbasedata::comparator<B> c2;
  bool operator()(const std::pair<A, B>& p, const std::pair<A, B>& q) const {
    const int r = c1(p.first, q.first);
    if (r != 0) return r < 0;
    return c2(p.second, q.second) < 0;
  }
};

} // namespace detail

// ---------------------------------------------------------------------------
// Memo tables

template <class A, class R>
class memo_table {
public:
  using function_type = std::function<R(const A&)>;

  memo_table(function_type f, Qorbasedata::comparator<A> cmp)
      : s_(std::make_shared<state>(std::move(f), std::move(cmp))) {}

  // A result is computed once per argument; a failing computation stores
  // nothing and leaves the count unchanged.
  function_type get() const {
    return [s = s_](const A& x) -> R {
      auto it = s->results.find(x);
      if (it != s->results.end()) return it->second;
      R v = s->function(x);
      s->results.insert_or_assign(x, v);
      ++s->count;
      return v;
    };
  }
  std::int64_t size() const { return s_->count; }

private:
  struct state {
    state(function_type f, Qorbasedata::comparator<A> cmp) : function(std::move(f)), results(detail::cmp_less<A>{std::move(cmp)}) {}
    function_type function;
    std::map<A, R, detail::cmp_less<A>> results;
    std::int64_t count = 0;
  };
  std::shared_ptr<state> s_;
};

template <class A, class B, class R>
class memo_table2 {
public:
  using function_type = std::function<R(const A&, const B&)>;

  memo_table2(function_type f, Qorbasedata::comparator<A> c1, Qorbasedata::comparator<B> c2)
      : s_(std::make_shared<state>(std::move(f), std::move(c1), std::move(c2))) {}

  function_type get() const {
    return [s = s_](const A& x, const B& y) -> R {
      std::pair<A, B> key(x, y);
      auto it = s->results.find(key);
      if (it != s->results.end()) return it->second;
      R v = s->function(x, y);
      s->results.insert_or_assign(std::move(key), v);
      ++s->count;
      return v;
    };
  }
  std::int64_t size() const { return s_->count; }

private:
  struct state {
    state(function_type f, Qorbasedata::comparator<A> c1, Qorbasedata::comparator<B> c2)
        : function(std::move(f)), results(detail::pair_less<A, B>{std::move(c1), std::move(c2)}) {}
    function_type function;
    std::map<std::pair<A, B>, R, detail::pair_less<A, B>> results;
    std::int64_t count = 0;
  };
  std::shared_ptr<state> s_;
};

template <class A, class F>
auto cache_function_make(F f, Qorbasedata::comparator<A> cmp) {
  using R = std::decay_t<std::invoke_result_t<F&, const A&>>;
  return memo_table<A, R>(std::move(f), std::move(cmp));
}
template <class A, class R>
std::function<R(const A&)> cache_function_get(const memo_table<A, R>& t) {
  return t.get();
}
template <class A, class R>
std::int64_t cache_function_size(const memo_table<A, R>& t) {
  return t.size();
}
template <class A, class F>
auto cache_function(F f, Qorbasedata::comparator<A> cmp) {
  return cache_function_make<A>(std::move(f), std::move(cmp)).get();
}

template <class A, class B, class F>
auto cache_function2_make(F f, Qorbasedata::comparator<A> c1, Qorbasedata::comparator<B> c2) {
  using R = std::decay_t<std::invoke_result_t<F&, const A&, const B&>>;
  return memo_table2<A, B, R>(std::move(f), std::move(c1), std::move(c2));
}
template <class A, class B, class R>
std::function<R(const A&, const B&)> cache_function2_get(const memo_table2<A, B, R>& t) {
  return t.get();
}
template <class A, class B, class R>
std::int64_t cache_function2_size(const memo_table2<A, B, R>& t) {
  return t.size();
}
template <class A, class B, class F>
auto cache_function2(F f, Qorbasedata::comparator<A> c1, Qorbasedata::comparator<B> c2) {
  return cache_function2_make<A, B>(std::move(f), std::move(c1), std::move(c2)).get();
}

// A memo table whose function receives the memoised function itself, so its
// recursive calls go through the table. The class is also the group of its
// operations. A result is stored only once its computation has finished; an
// argument asked for again while its computation is in progress (a cycle of
// dependencies) fails with "Qorcache.recursive_memo_table: cyclic dependency"
// instead of recursing without end. The recursion depth is that of f's own
// dependency chains.
template <class A, class R>
class recursive_memo_table {
public:
  using memoised_type = std::function<R(const A&)>;
  using function_type = std::function<R(const memoised_type&, const A&)>;

  static recursive_memo_table cache_function_make(function_type f, Qorbasedata::comparator<A> cmp) {
    return recursive_memo_table(std::make_shared<state>(std::move(f), std::move(cmp)));
  }
  static memoised_type cache_function_get(const recursive_memo_table& t) {
    return [s = t.s_](const A& x) { return call(s, x); };
  }
  static std::int64_t cache_function_size(const recursive_memo_table& t) { return t.s_->count; }
  static memoised_type cache_function(function_type f, Qorbasedata::comparator<A> cmp) {
    return cache_function_get(cache_function_make(std::move(f), std::move(cmp)));
  }

private:
  struct state {
    state(function_type f, Qorbasedata::comparator<A> cmp)
        : function(std::move(f)), results(detail::cmp_less<A>{cmp}), in_progress(detail::cmp_less<A>{cmp}) {}
    function_type function;
    std::map<A, R, detail::cmp_less<A>> results;
    std::set<A, detail::cmp_less<A>> in_progress;
    std::int64_t count = 0;
  };

  explicit recursive_memo_table(std::shared_ptr<state> s) : s_(std::move(s)) {}

  static R call(const std::shared_ptr<state>& s, const A& x) {
    auto it = s->results.find(x);
    if (it != s->results.end()) return it->second;
    auto [pos, fresh] = s->in_progress.insert(x);
    if (!fresh) throw Qorexceptions::Failure("Qorcache.recursive_memo_table: cyclic dependency");
    struct release {
      std::set<A, detail::cmp_less<A>>& set;
      typename std::set<A, detail::cmp_less<A>>::iterator pos;
      ~release() { set.erase(pos); }
    } guard{s->in_progress, pos};
    const memoised_type self = [s](const A& y) { return call(s, y); };
    R v = s->function(self, x);
    s->results.insert_or_assign(x, v);
    ++s->count;
    return v;
  }

  std::shared_ptr<state> s_;
};

// ---------------------------------------------------------------------------
// Numbering tables

// A bijection between values and 0 .. size-1 in first-seen order. A value is
// held once: as the key of the index, whose nodes never move, with the array
// of values pointing at the keys. `make` keys the index by the comparator
// (ordered map); `make_hashed` uses a hash that the caller guarantees to agree
// with the comparator (values comparing 0 hash alike), for speed on large
// tables. Numbering, decoding and iteration are the same for both.
template <class T>
class numbering_table {
public:
  using callback = std::function<bool(const T&)>;

  static numbering_table make(Qorbasedata::comparator<T> cmp, T filler) {
    return numbering_table(std::make_shared<state>(std::move(cmp), std::move(filler), nullptr));
  }
  static numbering_table make_hashed(Qorbasedata::comparator<T> cmp, std::function<std::size_t(const T&)> hash,
                                     T filler) {
    return numbering_table(std::make_shared<state>(std::move(cmp), std::move(filler), std::move(hash)));
  }

  // Numbers x if it is new.
  void touch(const T& x) { encode(x); }

  // x's number, numbering it if it is new.
  std::int64_t encode(const T& x) {
    state& s = *s_;
    const std::int64_t n = s.values.length();
    if (s.hashed) {
      auto [it, fresh] = s.hashed->try_emplace(x, n);
      if (fresh) record(s, it, *s.hashed);
      return it->second;
    }
    auto it = s.ordered.lower_bound(x);
    if (it != s.ordered.end() && s.cmp(x, it->first) == 0) return it->second;
    it = s.ordered.emplace_hint(it, x, n);
    record(s, it, s.ordered);
    return n;
  }

  // The value numbered n: "DynArray.get: index out of bounds" outside 0 .. size-1.
  const T& decode(std::int64_t n) const { return *s_->values.get(n); }

  int compare(std::int64_t i, std::int64_t j) const {
    const T& vj = decode(j);
    const T& vi = decode(i);
    return s_->cmp(vi, vj);
  }

  // Pairs (number, value) in number order, over the numbers given out when a
  // run starts; a callback that answers false ends the run.
  Qorbasedata::cb_iterator<std::pair<std::int64_t, T>> iterate() const {
    return [t = *this](const std::function<bool(const std::pair<std::int64_t, T>&)>& cb) {
      const std::int64_t n = t.size();
      for (std::int64_t i = 0; i < n; ++i)
        if (!cb(std::pair<std::int64_t, T>(i, t.decode(i)))) return;
    };
  }

  std::int64_t size() const { return s_->values.length(); }

  // Expands every value once, in number order, numbering what the expansion
  // reports (breadth-first from the values numbered before). `expand` is
  // called as expand(value, callback), or expand(value)(callback) when it
  // returns a cb_iterator.
  template <class Expand>
  void build_recursively(Expand&& expand) {
    const callback cb = [this](const T& y) {
      touch(y);
      return true;
    };
    for (std::int64_t i = 0; i < size(); ++i) {
      const T& v = decode(i); // index keys never move
      if constexpr (std::is_invocable_v<Expand&, const T&, const callback&>) {
        expand(v, cb);
      } else {
        expand(v)(cb);
      }
    }
  }

private:
  struct hash_fn {
    const std::function<std::size_t(const T&)>* h;
    std::size_t operator()(const T& x) const { return (*h)(x); }
  };
  struct equal_fn {
    const Qorbasedata::comparator<T>* cmp;
    bool operator()(const T& a, const T& b) const { return (*cmp)(a, b) == 0; }
  };
  using ordered_index = std::map<T, std::int64_t, detail::cmp_less<T>>;
  using hashed_index = std::unordered_map<T, std::int64_t, hash_fn, equal_fn>;

  struct state {
    // The filler is not needed: the spare slots of `values` hold null.
    state(Qorbasedata::comparator<T> c, T, std::function<std::size_t(const T&)> h)
        : cmp(std::move(c)), hash(std::move(h)), ordered(detail::cmp_less<T>{cmp}),
          values(Qorarray::DynArray<const T*>::create(nullptr)) {
      if (hash) hashed = std::make_unique<hashed_index>(0, hash_fn{&hash}, equal_fn{&cmp});
    }
    state(const state&) = delete;
    state& operator=(const state&) = delete;

    Qorbasedata::comparator<T> cmp;
    std::function<std::size_t(const T&)> hash;
    ordered_index ordered;
    std::unique_ptr<hashed_index> hashed;
    Qorarray::DynArray<const T*> values;
  };

  // Appends the new key to the values, undoing the insertion if that fails.
  template <class It, class Index>
  static void record(state& s, It it, Index& index) {
    try {
      s.values.add(&it->first);
    } catch (...) {
      index.erase(it);
      throw;
    }
  }

  explicit numbering_table(std::shared_ptr<state> s) : s_(std::move(s)) {}

  std::shared_ptr<state> s_;
};

} // namespace Qorcache

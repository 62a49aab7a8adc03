// First-in-first-out queues: a plain queue with checked removal, builders that
// fill one from a list, an array or an ordered set, and `unique_queue`, a work list that holds
// an element at most once while it waits.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorset.hpp"

namespace Qorqueue {

// Taking from an empty queue.
class Empty : public std::exception {
public:
  const char* what() const noexcept override { return "Qorqueue.take: empty queue"; }
};

// Plain queue: O(1) append at the back and removal at the front.
template <class E>
class queue {
public:
  void add(E x) { q_.push_back(std::move(x)); }
  E take() {
    if (q_.empty()) throw Empty();
    E x = std::move(q_.front());
    q_.pop_front();
    return x;
  }
  const E& peek() const {
    if (q_.empty()) throw Empty();
    return q_.front();
  }
  bool is_empty() const { return q_.empty(); }
  std::int64_t length() const { return static_cast<std::int64_t>(q_.size()); }

private:
  std::deque<E> q_;
};

// The first list element at the front.
template <class E>
queue<E> of_list(const std::vector<E>& l) {
  queue<E> q;
  for (const E& x : l) q.add(x);
  return q;
}

// Index 0 at the front.
template <class E>
queue<E> of_array(const std::vector<E>& a) {
  return Qorqueue::of_list(a);
}

// The least element (under the set's comparator) at the front.
template <class E>
queue<E> of_plainset(const Qorset::TreeSet<E>& s) {
  queue<E> q;
  s.iter([&q](const E& x) { q.add(x); });
  return q;
}

namespace detail {

template <class E>
struct structural_less {
  bool operator()(const E& a, const E& b) const { return Qorbasedata::structural_compare(a, b) < 0; }
};

// The waiting set is never observed, only asked for membership. Integers and
// texts are equal under the default order exactly when they are equal, so
// they go into a hash set; other values into an ordered set under the
// default order.
template <class E>
constexpr bool hash_agrees_with_default_order =
    std::is_integral_v<E> || std::is_enum_v<E> || std::is_same_v<E, std::string>;

template <class E>
using member_set = std::conditional_t<hash_agrees_with_default_order<E>, std::unordered_set<E>,
                                      std::set<E, structural_less<E>>>;

} // namespace detail

// Work list without duplicates among the waiting elements: an element that is
// waiting is not queued again; once taken it can be. Elements compare by the
// default structural order. A value with its own state, used by one owner.
template <class E>
class unique_queue {
public:
  static unique_queue create() { return unique_queue(); }

  bool is_empty() const { return waiting_.is_empty(); }

  // The front element, removed from the queue and from the waiting set;
  // Empty when nothing waits.
  E take() {
    E x = waiting_.take();
    members_.erase(x);
    return x;
  }

  void add(const E& x) {
    if (!members_.insert(x).second) return;
    waiting_.add(x);
  }

  std::int64_t length() const { return waiting_.length(); }

private:
  queue<E> waiting_;
  detail::member_set<E> members_;
};

template <class E>
unique_queue<E> create() {
  return unique_queue<E>::create();
}
template <class E>
bool is_empty(const unique_queue<E>& q) {
  return q.is_empty();
}
template <class E>
E take(unique_queue<E>& q) {
  return q.take();
}
template <class E>
void add(const E& x, unique_queue<E>& q) {
  q.add(x);
}

} // namespace Qorqueue

// Hash-consing: every distinct node gets exactly one shared value with a
// unique tag, optionally paired with the value of its negation.
//
// The table owns its values; they stay valid (and keep their addresses) for
// the table's lifetime and are compared by identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace HashConsing {

// The value handed out for a node. neg is the value of the negation, or the
// value itself when the table does not track negations.
template <class Node, class Fml>
struct hashconsed {
  Node node;
  std::int64_t hkey;  // hash of the node, at least 0
  std::int64_t tag;   // unique within the table, consecutive from 0
  Fml fml;            // the plain formula it stands for
  const hashconsed* neg;
};

// The bucket array never grows beyond this many buckets (32 MiB of heads);
// past it buckets just get longer.
inline constexpr std::int64_t max_array_length = std::int64_t{1} << 22;

// Ops provides node_type, fml_type and static equal, hash, toFml, negNde.
template <class Ops>
class Make {
public:
  using node_type = typename Ops::node_type;
  using value = hashconsed<node_type, typename Ops::fml_type>;

  // initial_size is clamped to [1, max_array_length].
  explicit Make(std::int64_t initial_size = 1, bool withNeg = false)
      : withNeg_(withNeg),
        buckets_(static_cast<std::size_t>(initial_size < 1                  ? 1
                                          : initial_size > max_array_length ? max_array_length
                                                                            : initial_size),
                 nullptr) {}

  Make(const Make&) = delete;
  Make(Make&&) = default;
  Make& operator=(const Make&) = delete;

  static Make create(std::int64_t initial_size, bool withNeg) { return Make(initial_size, withNeg); }

  const value* hashcons(const node_type& d) {
    const std::int64_t k = key(d);
    const std::size_t i = bucket_of(k);
    if (const value* found = find(i, d)) return found;
    entry* first = add(d, k, i);
    if (!withNeg_) {
      count_ += 1;
    } else {
      node_type nd = Ops::negNde(d);
      const std::int64_t nk = key(nd);
      const std::size_t ni = bucket_of(nk);
      if (find(ni, nd)) {
        count_ += 1;
      } else {
        count_ += 1;  // the negation takes the next tag
        entry* second = add(nd, nk, ni);
        second->v.neg = &first->v;
        first->v.neg = &second->v;
        count_ += 1;
      }
    }
    if (count_ > 2 * static_cast<std::int64_t>(buckets_.size())) resize();
    return &first->v;
  }

  std::int64_t length() const { return count_; }
  std::size_t bucket_count() const { return buckets_.size(); }
  bool withNeg() const { return withNeg_; }

  // Bucket by bucket in array order, each bucket newest first.
  template <class F>
  void iter(F&& f) const {
    for (entry* e : buckets_)
      for (; e; e = e->next) f(static_cast<const value*>(&e->v));
  }

  template <class A, class F>
  A fold(F&& f, A acc) const {
    for (entry* e : buckets_)
      for (; e; e = e->next) acc = f(std::move(acc), static_cast<const value*>(&e->v));
    return acc;
  }

private:
  struct entry {
    value v;
    entry* next;
  };

  static std::int64_t key(const node_type& d) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(Ops::hash(d)) & ~(std::uint64_t{1} << 63));
  }
  std::size_t bucket_of(std::int64_t k) const { return static_cast<std::size_t>(k) % buckets_.size(); }

  const value* find(std::size_t i, const node_type& d) const {
    for (entry* e = buckets_[i]; e; e = e->next)
      if (Ops::equal(e->v.node, d)) return &e->v;
    return nullptr;
  }

  entry* add(const node_type& d, std::int64_t k, std::size_t i) {
    auto e = std::make_unique<entry>(entry{value{d, k, count_, Ops::toFml(d), nullptr}, buckets_[i]});
    e->v.neg = &e->v;
    entry* raw = e.get();
    entries_.push_back(std::move(e));
    buckets_[i] = raw;
    return raw;
  }

  void resize() {
    const std::int64_t old = static_cast<std::int64_t>(buckets_.size());
    std::int64_t fresh = 2 * old + 1;
    if (fresh > max_array_length) fresh = max_array_length;
    if (fresh <= old) return;
    std::vector<entry*> next(static_cast<std::size_t>(fresh), nullptr);
    for (entry* e : buckets_) {
      while (e) {
        entry* after = e->next;
        const std::size_t j = static_cast<std::size_t>(e->v.hkey) % next.size();
        e->next = next[j];
        next[j] = e;
        e = after;
      }
    }
    buckets_ = std::move(next);
  }

  bool withNeg_;
  std::int64_t count_ = 0;
  std::vector<entry*> buckets_;
  std::vector<std::unique_ptr<entry>> entries_;
};

} // namespace HashConsing

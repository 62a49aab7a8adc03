// SetFamily: sets stored under int ids with data, indexed by element, with
// the subsuming insertions. Part of Qorset (umbrella: qorset.hpp).
#pragma once

#include <limits>
#include <utility>

#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorset_treemap.hpp"
#include "qorlib/src/data/qorset_treeset.hpp"

namespace Qorset {

using Qorbasedata::comparator;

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

} // namespace Qorset

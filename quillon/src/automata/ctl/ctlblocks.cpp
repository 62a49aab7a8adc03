/*
 * Checks a decomposed formula once and flattens it, then numbers the blocks built from its nodes.
 * Once formula_view's constructor has tested the references, other code follows child and link
 * numbers without bound checks. block_table keeps the lists of its blocks end to end in pool_,
 * describes them in recs_ and finds them by hash through slots_; add, fresh and next_block finish
 * in intern, which may move pool_ and leave older spans dangling. pair_index is a separate
 * open-addressing map, and check_system does for successor numbers what the constructor does for
 * nodes.
 */
#include "quillon/src/automata/ctl/ctlblocks.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <variant>

#include "qorlib/src/data/qorexceptions.hpp"
#include "quillon/src/automata/flatindex.hpp"

namespace Ctlblocks {

namespace Dn = Qorctlstarformula::Decomposed;

formula_view::formula_view(std::shared_ptr<const decomposed_formula> d) : d_(std::move(d)) {
  if (!d_) throw Qorexceptions::InvalidArgument("Ctlblocks: no formula");
  const decomposed_formula& f = *d_;
  const std::size_t n = f.nodes.size();
  if (n == 0 || n >= static_cast<std::size_t>(max_nodes))
    throw Qorexceptions::InvalidArgument("Ctlblocks: a decomposed formula of " + std::to_string(n) + " nodes");
  auto bad = [](std::size_t i, const char* what) {
    throw Qorexceptions::InvalidArgument("Ctlblocks: malformed decomposed formula (" + std::string(what) + " of node " +
                                         std::to_string(i) + ")");
  };
  auto ok = [n](int i) { return i >= 0 && static_cast<std::size_t>(i) < n; };
  if (!ok(f.root)) throw Qorexceptions::InvalidArgument("Ctlblocks: malformed decomposed formula (root)");
  nodes_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    flat_node& x = nodes_[i];
    const auto& node = f.nodes[i];
    if (const auto* b = std::get_if<Dn::Bool>(&node)) {
      x.k = b->b ? kind::tt : kind::ff;
    } else if (const auto* p = std::get_if<Dn::Prop>(&node)) {
      if (p->p < 0 || static_cast<std::size_t>(p->p) >= f.propositions.size()) bad(i, "proposition");
      const auto& e = f.propositions[static_cast<std::size_t>(p->p)];
      // The complement is the node of the same proposition with the other sign, and -1 stands for
      // none: a positive literal whose entry is {positive 4, negative -1} gets b = -1, which
      // passes, while other numbers out of range are malformed.
      const int complement = p->positive ? e.negative : e.positive;
      if (complement != -1 && !ok(complement)) bad(i, "proposition entry");
      x = {kind::literal, p->positive, p->p, complement, -1};
    } else if (const auto* x1 = std::get_if<Dn::Next>(&node)) {
      if (!ok(x1->child)) bad(i, "child");
      x = {kind::next, false, x1->child, -1, -1};
    } else if (const auto* q = std::get_if<Dn::Quant>(&node)) {
      if (!ok(q->child)) bad(i, "child");
      x = {kind::quant, q->is_e, q->child, -1, -1};
    } else if (const auto* br = std::get_if<Dn::Branch>(&node)) {
      if (!ok(br->left) || !ok(br->right)) bad(i, "children");
      x = {kind::branch, br->is_or, br->left, br->right, -1};
    } else {
      const auto& t = std::get<Dn::Temporal>(node);
      if (!ok(t.left) || !ok(t.right)) bad(i, "children");
      // links is read for temporal nodes only, so it may be shorter than nodes as long as these
      // have an entry. Just the first link is kept.
      if (i >= f.links.size() || f.links[i].empty() || !ok(f.links[i][0])) bad(i, "link");
      x = {kind::temporal, t.is_until, t.left, t.right, f.links[i][0]};
    }
  }
  texts_.resize(n);
}

const flat_node& formula_view::at(int i, const char* where) const {
  if (i < 0 || i >= size()) Qorexceptions::index_out_of_bounds(where);
  return nodes_[static_cast<std::size_t>(i)];
}

const std::string& formula_view::text(int i) const {
  if (i < 0 || i >= size()) Qorexceptions::index_out_of_bounds("Ctlblocks.text");
  auto& t = texts_[static_cast<std::size_t>(i)];
  if (!t) t = Qorctlstarformula::format_decomposed_formula(*d_, i);
  return *t;
}

const std::string& formula_view::proposition_name(int p) const {
  if (p < 0 || static_cast<std::size_t>(p) >= d_->propositions.size())
    Qorexceptions::index_out_of_bounds("Ctlblocks.proposition_name");
  return d_->propositions[static_cast<std::size_t>(p)].name;
}

// ---------------------------------------------------------------------------

// Kept as a function of this module: the ctl builders reach it as Ctlblocks::mix.
std::uint64_t mix(std::uint64_t x) { return Flatindex::mix(x); }

namespace {

// Both lengths and the flag go into the seed, so now [1], next [2] and now [1, 2], next [] start
// from different values. The result depends on element order, which is one reason why intern
// insists on sorted lists.
std::uint64_t block_hash(bool universal, span now, span next) {
  std::uint64_t h = mix((static_cast<std::uint64_t>(now.n) << 33) ^ (static_cast<std::uint64_t>(next.n) << 1) ^
                        (universal ? 1u : 0u));
  for (const int x : now) h = mix(h + static_cast<std::uint32_t>(x));
  h = mix(h ^ 0x51ed27);
  for (const int x : next) h = mix(h + static_cast<std::uint32_t>(x));
  return h;
}

bool same(span a, span b) {
  if (a.n != b.n) return false;
  for (int i = 0; i < a.n; ++i)
    if (a.p[i] != b.p[i]) return false;
  return true;
}

bool sorted_unique(span s) {
  for (int i = 1; i < s.n; ++i)
    if (s.p[i - 1] >= s.p[i]) return false;
  return true;
}

int three_way(int a, int b) { return a < b ? -1 : (b < a ? 1 : 0); }

} // namespace

block_table::block_table() { slots_.assign(64, -1); }

const block_table::record& block_table::rec(int id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= recs_.size()) Qorexceptions::index_out_of_bounds("Ctlblocks.block_table");
  return recs_[static_cast<std::size_t>(id)];
}

span block_table::now(int id) const {
  const record& r = rec(id);
  return {pool_.data() + r.off, r.nnow};
}

span block_table::next(int id) const {
  const record& r = rec(id);
  // The next list starts where the now list ends: with off 10, nnow 2 and nnext 1, now lies at 10
  // and 11 and next at 12.
  return {pool_.data() + r.off + r.nnow, r.nnext};
}

block block_table::get(int id) const { return block{universal(id), now(id).vec(), next(id).vec()}; }

int block_table::intern(bool universal, span now, span next) {
  if (!sorted_unique(now) || !sorted_unique(next))
    throw Qorexceptions::InvalidArgument("Ctlblocks.block_table: lists not ascending");
  const std::uint64_t h = block_hash(universal, now, next);
  // The number of a block is its index in recs_. The stored hash gives find_or_add the hash of a
  // known block without reading the pool.
  return Validitycore::find_or_add(
      slots_, recs_.size(), h, [this](std::size_t id) { return recs_[id].hash; },
      [&](int id) {
        const record& r = recs_[static_cast<std::size_t>(id)];
        return r.hash == h && r.universal == universal && same({pool_.data() + r.off, r.nnow}, now) &&
               same({pool_.data() + r.off + r.nnow, r.nnext}, next);
      },
      [&] {
        // Numbers stay below half of INT_MAX, which also fits the 31 bits that the keyed numbering
        // of the CTL game leaves for a block.
        if (recs_.size() >= static_cast<std::size_t>(INT_MAX) / 2)
          throw Qorexceptions::Failure("Ctlblocks: too many blocks");
        // The views may point into the pool: reserve first, then copy.
        const std::size_t off = pool_.size();
        std::vector<int> copy;
        copy.reserve(static_cast<std::size_t>(now.n + next.n));
        copy.insert(copy.end(), now.begin(), now.end());
        copy.insert(copy.end(), next.begin(), next.end());
        // Going through copy matters when now or next is a view of pool_: growing pool_ would free
        // the elements still being read.
        pool_.insert(pool_.end(), copy.begin(), copy.end());
        recs_.push_back(record{off, now.n, next.n, universal, h});
        return static_cast<int>(recs_.size()) - 1;
      });
}

int block_table::intern(const block& b) {
  std::vector<int> now = b.now, next = b.next;
  for (auto* l : {&now, &next}) {
    std::sort(l->begin(), l->end());
    l->erase(std::unique(l->begin(), l->end()), l->end());
  }
  return intern(b.universal, {now.data(), static_cast<int>(now.size())}, {next.data(), static_cast<int>(next.size())});
}

int block_table::compare(int a, int b) const {
  // Equal blocks share one number. Otherwise the content decides, so the order does not depend on
  // which block was interned first.
  if (a == b) return 0;
  const bool ua = universal(a), ub = universal(b);
  if (ua != ub) return ua ? 1 : -1;
  if (int r = compare_spans(now(a), now(b))) return r;
  return compare_spans(next(a), next(b));
}

int block_table::compare_tableau(int a, int b) const {
  if (a == b) return 0;
  const record& ra = rec(a);
  const record& rb = rec(b);
  const int ta = ra.nnow + ra.nnext, tb = rb.nnow + rb.nnext;
  if (ta != tb && (ta == 0 || tb == 0)) return three_way(ta, tb);
  // The arguments are swapped to put an empty now list last: nnow 0 against 2 calls three_way(2,
  // 0), which is 1, so a follows b.
  if (ra.nnow != rb.nnow && (ra.nnow == 0 || rb.nnow == 0)) return three_way(rb.nnow, ra.nnow);
  if (int r = compare_spans(now(a), now(b))) return r;
  if (ra.universal != rb.universal) return ra.universal ? 1 : -1;
  return compare_spans(next(a), next(b));
}

// Works on copies in now_ and next_, so the views of base are no longer needed when intern runs.
// nodes must not point into these two buffers, which are cleared before it is read. skip is taken
// out of base's now list only; a skip that is also among nodes comes back.
int block_table::add(const formula_view& f, int base, int skip, const int* nodes, int count) {
  const bool u = universal(base);
  const span bn = now(base), bx = next(base);
  now_.clear();
  next_.clear();
  for (const int x : bn)
    if (x != skip) now_.push_back(x);
  next_.assign(bx.begin(), bx.end());
  const std::size_t keep_now = now_.size(), keep_next = next_.size();
  for (int k = 0; k < count; ++k) {
    const flat_node& x = f.at(nodes[k], "Qorctlstarformula.add_to_block");
    // Storing the child keeps added Next nodes out of the now list, where the moves of the CTL
    // game treat one as impossible.
    if (x.k == kind::next) next_.push_back(x.a);
    else now_.push_back(nodes[k]);
  }
  // Both lists: a sorted part followed by a few additions.
  auto settle = [](std::vector<int>& v, std::size_t sorted) {
    // Without additions the list is still sorted and unique. Otherwise only the tail is sorted and
    // then merged: [2, 5, 9] with 7, 5 added becomes [2, 5, 5, 7, 9] and then [2, 5, 7, 9].
    if (v.size() == sorted) return;
    std::sort(v.begin() + static_cast<std::ptrdiff_t>(sorted), v.end());
    std::inplace_merge(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(sorted), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  settle(now_, keep_now);
  settle(next_, keep_next);
  return intern(u, {now_.data(), static_cast<int>(now_.size())}, {next_.data(), static_cast<int>(next_.size())});
}

int block_table::fresh(const formula_view& f, bool universal, std::initializer_list<int> nodes) {
  const int empty = intern(universal, {}, {});
  return add(f, empty, -1, nodes.begin(), static_cast<int>(nodes.size()));
}

int block_table::next_block(const formula_view& f, int id) {
  // Copied out because the empty block is interned before add reads the list. A Next node in it is
  // opened again: next [3, 8], where 3 is a Next node with child 1, gives now [8] and next [1].
  scratch_ = next(id).vec();
  const int empty = intern(universal(id), {}, {});
  return add(f, empty, -1, scratch_.data(), static_cast<int>(scratch_.size()));
}

std::string block_table::format(const formula_view& f, int id) const {
  std::string s = universal(id) ? "A([" : "E([";
  bool first = true;
  for (const int i : now(id)) {
    if (!first) s += ", ";
    first = false;
    s += f.text(i);
  }
  for (const int i : next(id)) {
    if (!first) s += ", ";
    first = false;
    s += "X";
    s += f.text(i);
  }
  s += "])";
  return s;
}

// ---------------------------------------------------------------------------

void pair_index::rehash(std::size_t cap) {
  // cap must be a power of two, since masking with cap - 1 replaces the remainder; the 16 of the
  // constructor and the doubling in insert keep it so.
  std::vector<slot> old = std::move(slots_);
  slots_.assign(cap, slot{0, 0, -1});
  mask_ = cap - 1;
  for (const slot& s : old) {
    if (s.v < 0) continue;
    std::size_t i = hash(s.a, s.b) & mask_;
    while (slots_[i].v >= 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

int pair_index::find(std::uint64_t a, std::uint64_t b) const {
  // Probes slot by slot from the hash position. The first free slot proves the pair absent,
  // because entries are not removed, and insert leaves at least a quarter of the slots free, so
  // the loop ends.
  for (std::size_t i = hash(a, b) & mask_;; i = (i + 1) & mask_) {
    const slot& s = slots_[i];
    if (s.v < 0) return -1;
    if (s.a == a && s.b == b) return s.v;
  }
}

void pair_index::insert(std::uint64_t a, std::uint64_t b, int v) {
  // A negative v marks a free slot, so storing one would lose the entry.
  if (v < 0) throw Qorexceptions::InvalidArgument("Ctlblocks.pair_index: negative value");
  // Grows above three quarters full: with 16 slots the 12th entry still fits (48 is not above 48),
  // and the 13th doubles them.
  if ((count_ + 1) * 4 > slots_.size() * 3) rehash(slots_.size() * 2);
  std::size_t i = hash(a, b) & mask_;
  while (slots_[i].v >= 0) i = (i + 1) & mask_;
  slots_[i] = slot{a, b, v};
  ++count_;
}

// ---------------------------------------------------------------------------

void check_system(const Qortransitionsys::explicit_ts& ts) {
  const auto& nodes = ts.system.nodes;
  if (nodes.size() > static_cast<std::size_t>(INT32_MAX))
    throw Qorexceptions::InvalidArgument("The transition system has too many states.");
  auto defined = [&nodes](int s) {
    return s >= 0 && static_cast<std::size_t>(s) < nodes.size() && nodes[static_cast<std::size_t>(s)].defined;
  };
  if (!defined(ts.initial))
    throw Qorexceptions::InvalidArgument("The initial state " + std::to_string(ts.initial) +
                                         " is not a state of the transition system.");
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    // Numbers may have gaps: an undefined node is skipped as a source but refused as a successor.
    if (!nodes[s].defined) continue;
    for (const int t : nodes[s].successors)
      if (!defined(t))
        throw Qorexceptions::InvalidArgument("State " + std::to_string(s) + " of the transition system has the successor " +
                                             std::to_string(t) + ", which is not a state of the system.");
  }
}

} // namespace Ctlblocks

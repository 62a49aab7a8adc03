// The stages of the CTL and CTL* automata pipelines: an automaton numbered
// in first-use order, its transitions memoised per (state number, letter)
// and its acceptance per state number, optionally timed before and after,
// with two statistics per stage (states numbered, transitions memoised); and
// the two determinisations, numbered and memoised in one.
//
// The same as numbering with Qorautohelper's make2 and memoising with its
// make, with flat hash tables in place of ordered maps: states are hashed,
// letters coded as integers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/automata/qorautohelper.hpp"
#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/src/data/qorcache.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "quillon/src/automata/ctl/ctlblocks.hpp"

namespace Ctlautomatonstages {

using number = Qorautohelper::number;
using timer_ptr = std::shared_ptr<Qortiming::timer>;

// What the stages of one run register: timers (newest first) when timing,
// and statistics in registration order.
struct records {
  bool timing = false;
  std::vector<std::pair<std::string, timer_ptr>> timers;
  std::vector<std::pair<std::string, std::function<std::int64_t()>>> statistics;

  // A stopped timer put in front of the list.
  timer_ptr new_timing(const std::string& name);
  void new_info(const std::string& name, std::function<std::int64_t()> value);
};

template <class S>
using hash_fn = std::function<std::size_t(const S&)>;
template <class L>
using code_fn = std::function<std::uint64_t(const L&)>;

template <class S, class L, class A>
struct nondeterministic_stage {
  Qorautomata::NMA<number, L, A> automaton;
  Qorcache::numbering_table<S> table;
};

namespace detail {

template <class S>
Qorcache::numbering_table<S> make_table(const Qorbasedata::comparator<S>& cmp, const hash_fn<S>& hash, const S& initial) {
  auto t = hash ? Qorcache::numbering_table<S>::make_hashed(cmp, hash, initial)
                : Qorcache::numbering_table<S>::make(cmp, initial);
  t.encode(initial);
  return t;
}

template <class A>
struct accept_memo {
  std::vector<std::optional<A>> values;
};

inline void check_number(number x, number size) {
  if (x < 0 || x >= size) Qorexceptions::index_out_of_bounds("automaton state number");
}

} // namespace detail

template <class S, class L, class A>
nondeterministic_stage<S, L, A> nondeterministic(Qorautomata::NMA<S, L, A> b, const std::string& stem, hash_fn<S> hash,
                                                 code_fn<L> code, records& rec) {
  if (rec.timing) b = Qorautohelper::NMATiming::full_timing(b, rec.new_timing(stem + "_timing"));
  auto table = detail::make_table(b.states.first, hash, b.initial);
  struct memo {
    Ctlblocks::pair_index index;
    std::deque<std::vector<number>> lists;  // elements stay put while lists are added
    detail::accept_memo<A> accepting;
  };
  auto m = std::make_shared<memo>();
  auto delta = b.delta;
  auto accept = b.accept;
  auto text = b.states.second;
  Qorautomata::NMA<number, L, A> n;
  n.states = {Qorbasedata::Comparators::default_<number>(), [table, text](const number& x) { return text(table.decode(x)); }};
  n.alphabet = b.alphabet;
  n.initial = 0;
  n.delta = [table, m, delta, code](const number& x, const L& l) mutable -> Qorbasedata::cb_iterator<number> {
    detail::check_number(x, table.size());
    const std::uint64_t c = code(l);
    int slot = m->index.find(static_cast<std::uint64_t>(x), c);
    if (slot < 0) {
      std::vector<number> list;
      delta(table.decode(x), l)([&](const S& y) {
        list.push_back(table.encode(y));
        return true;
      });
      slot = static_cast<int>(m->lists.size());
      m->lists.push_back(std::move(list));
      m->index.insert(static_cast<std::uint64_t>(x), c, slot);
    }
    return [m, slot](const std::function<bool(const number&)>& cb) {
      for (const number y : m->lists[static_cast<std::size_t>(slot)])
        if (!cb(y)) return;
    };
  };
  n.accept = [table, m, accept](const number& x) -> A {
    detail::check_number(x, table.size());
    auto& v = m->accepting.values;
    const auto ux = static_cast<std::size_t>(x);
    if (ux >= v.size()) v.resize(ux + 1);
    if (!v[ux]) v[ux] = accept(table.decode(x));
    return *v[ux];
  };
  if (rec.timing) n = Qorautohelper::NMATiming::full_timing(n, rec.new_timing(stem + "_cached_timing"));
  rec.new_info(stem + "_states", [table] { return table.size(); });
  rec.new_info(stem + "_transitions", [m] { return static_cast<std::int64_t>(m->lists.size()); });
  return {std::move(n), table};
}

template <class L, class A>
struct numbered_stage {
  Qorautomata::DMA<number, L, A> automaton;
  std::function<std::int64_t()> states;  // numbered so far
};

namespace detail {

template <class Numbered, class L>
auto numbered_stage_of(Qorautomata::NMA<number, L, bool> b, const std::string& stem, code_fn<L> code, records& rec,
                       auto&&... bound) {
  timer_ptr raw, cached;
  if (rec.timing) {
    raw = rec.new_timing(stem + "_timing");
    cached = rec.new_timing(stem + "_cached_timing");
  }
  auto a = std::make_shared<Numbered>(std::move(b), bound..., std::move(code), raw, cached);
  rec.new_info(stem + "_states", [a] { return a->size(); });
  rec.new_info(stem + "_transitions", [a] { return a->transitions(); });
  return std::pair{Numbered::automaton(a), std::function<std::int64_t()>([a] { return a->size(); })};
}

} // namespace detail

// deterministic(NBAToDPA::transform(b, n), stem, ...) in one: the numbered
// determinisation of Qorautotransform with the same numbers, answers,
// statistics and timers, without a numbering table of trees.
template <class L>
numbered_stage<L, std::int64_t> history(Qorautomata::NMA<number, L, bool> b, std::int64_t n, const std::string& stem,
                                        code_fn<L> code, records& rec) {
  auto [automaton, states] = detail::numbered_stage_of<Qorautotransform::NBAToDPA::numbered<L>, L>(
      std::move(b), stem, std::move(code), rec, n);
  return {std::move(automaton), std::move(states)};
}

// deterministic(NCoBAToDBA::transform(b), stem, ...) in one, likewise.
template <class L>
numbered_stage<L, bool> breakpoint(Qorautomata::NMA<number, L, bool> b, const std::string& stem, code_fn<L> code,
                                   records& rec) {
  auto [automaton, states] =
      detail::numbered_stage_of<Qorautotransform::NCoBAToDBA::numbered<L>, L>(std::move(b), stem, std::move(code), rec);
  return {std::move(automaton), std::move(states)};
}


} // namespace Ctlautomatonstages

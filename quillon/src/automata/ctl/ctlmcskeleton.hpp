// The steps that the CTL and CTL* model checking procedures share: the
// formula put under E in positive normal form, the formula decomposed (each
// with its messages), and the game compacted or escaped and numbered with its
// position counter and labels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/ctlstar/qorctlstarformula.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"

namespace Ctlmcskeleton {

// eval_metaformula, the CTL fragment test when ctl_only ("Formula is not able
// to be interpreted as CTL"), E in front, positive normal form; the detail
// channel hears the time, the transformed formula and its length.
Qorctlstarformula::ctlstar_formula transform(const Decisionprocedures::meta_formula& meta, bool ctl_only,
                                             const Decisionprocedures::channel_triple& ch);

// The decomposition with the X-links of until and release nodes.
std::shared_ptr<const Qorctlstarformula::decomposed_formula> decompose(const Qorctlstarformula::ctlstar_formula& f,
                                                                       const Decisionprocedures::channel_triple& ch);

// Numbers a compacted or escaped game; count follows the number of positions
// numbered so far. Without annotate every label is "".
template <class P>
Qorgames::initpg<int> numbered(const Qorgames::initpg<P>& g, bool annotate, const std::shared_ptr<std::int64_t>& count) {
  auto cached = Qorgames::get_int_cached_initpg<P>(g, [count](const P&, int n) { *count = std::int64_t{n} + 1; });
  Qorgames::initpg<int> game = std::move(cached.game);
  if (!annotate) {
    game.format = [count](const int& i) -> std::string {
      if (i < 0 || i >= *count) Qorgames::detail::unknown_number();
      return {};
    };
  }
  return game;
}

// The game compacted with the marking (comp) or escaped, then numbered.
template <class P>
Qorgames::initpg<int> wrap_and_number(const Qorgames::initpg<P>& g, bool comp, bool annotate,
                                      std::function<bool(const P&)> marked, const std::shared_ptr<std::int64_t>& count) {
  if (comp) return numbered(Qorgames::get_compact_initpg<P>(g, std::move(marked)), annotate, count);
  return numbered(Qorgames::get_escaped_initpg<P, int>(g, 0), annotate, count);
}

} // namespace Ctlmcskeleton

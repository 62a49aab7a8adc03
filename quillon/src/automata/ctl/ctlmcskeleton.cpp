/*
 * Evaluates and normalises the formula for the CTL and CTL* procedures, then decomposes it; both
 * steps run as callbacks of the harness, which gets the channels for the messages.
 */
#include "quillon/src/automata/ctl/ctlmcskeleton.hpp"

#include "qorlib/src/data/qorexceptions.hpp"
#include "quillon/src/automata/decisionharness.hpp"

namespace Ctlmcskeleton {

namespace Q = Qorctlstarformula;

Q::ctlstar_formula transform(const Decisionprocedures::meta_formula& meta, bool ctl_only,
                             const Decisionprocedures::channel_triple& ch) {
  return Decisionharness::transform_phase(
      ch,
      [&] {
        const Q::ctlstar_formula phi = Q::eval_metaformula(meta);
        // The fragment test sees phi before E goes in front and before the positive form is built,
        // so it judges the formula as evaluated.
        if (ctl_only && !Q::helper(phi)) throw Qorexceptions::Failure("Formula is not able to be interpreted as CTL");
        return Q::formula_to_positive(Q::E{phi});
      },
      Q::format_formula, Q::formula_length);
}

std::shared_ptr<const Q::decomposed_formula> decompose(const Q::ctlstar_formula& f,
                                                       const Decisionprocedures::channel_triple& ch) {
  return Decisionharness::timed_phase(ch.progress, "Decompose formula...", [&] {
    return std::make_shared<const Q::decomposed_formula>(
        Q::normal_form_formula_to_decomposed_formula(f, Q::ctlstar_formula_link_map));
  });
}

} // namespace Ctlmcskeleton

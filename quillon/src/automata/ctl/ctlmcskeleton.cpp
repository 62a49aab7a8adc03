#include "quillon/src/automata/ctl/ctlmcskeleton.hpp"

#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "qorlib/src/utils/qortiming.hpp"

namespace Ctlmcskeleton {

using Qormessage::send_message;
namespace Q = Qorctlstarformula;

Q::ctlstar_formula transform(const Decisionprocedures::meta_formula& meta, bool ctl_only,
                             const Decisionprocedures::channel_triple& ch) {
  send_message(ch.detail, [] { return std::string("Transforming given formula..."); });
  Qortiming::timer t = Qortiming::init(true);
  const Q::ctlstar_formula phi = Q::eval_metaformula(meta);
  if (ctl_only && !Q::helper(phi)) throw Qorexceptions::Failure("Formula is not able to be interpreted as CTL");
  const Q::ctlstar_formula f = Q::formula_to_positive(Q::E{phi});
  Qortiming::stop(t);
  send_message(ch.detail, [&] { return Qortiming::format(t) + "\n"; });
  send_message(ch.detail, [&] { return "Transformed formula: " + Q::format_formula(f) + "\n"; });
  send_message(ch.detail, [&] { return "Formula Length: " + std::to_string(Q::formula_length(f)) + "\n"; });
  return f;
}

Qortransitionsys::explicit_ts read_system(std::istream& in, const Decisionprocedures::channel_triple& ch) {
  send_message(ch.progress, [] { return std::string("Parsing transition system..."); });
  Qortiming::timer t = Qortiming::init(true);
  Qortransitionsys::explicit_ts ts = Qortransitionsysparser::parse_explicit_ts_p(in, true);
  Qortiming::stop(t);
  send_message(ch.progress, [&] { return Qortiming::format(t) + "\n"; });
  return ts;
}

std::shared_ptr<const Q::decomposed_formula> decompose(const Q::ctlstar_formula& f,
                                                       const Decisionprocedures::channel_triple& ch) {
  send_message(ch.progress, [] { return std::string("Decompose formula..."); });
  Qortiming::timer t = Qortiming::init(true);
  auto d = std::make_shared<const Q::decomposed_formula>(
      Q::normal_form_formula_to_decomposed_formula(f, Q::ctlstar_formula_link_map));
  Qortiming::stop(t);
  send_message(ch.progress, [&] { return Qortiming::format(t) + "\n"; });
  return d;
}

void show_game_size(const Decisionprocedures::channel_triple& ch, std::int64_t positions, const std::string& tail) {
  send_message(ch.main, [&] { return "Game has " + std::to_string(positions) + " states" + tail + ".\n"; });
}

} // namespace Ctlmcskeleton

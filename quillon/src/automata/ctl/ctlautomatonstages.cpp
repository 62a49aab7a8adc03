/*
 * Registers a run's timers and statistics: each timer is shared between list and caller, each
 * statistic stored as a callback, uncalled here.
 */
#include "quillon/src/automata/ctl/ctlautomatonstages.hpp"

namespace Ctlautomatonstages {

timer_ptr records::new_timing(const std::string& name) {
  auto t = std::make_shared<Qortiming::timer>(Qortiming::init(false));
  timers.insert(timers.begin(), {name, t});
  return t;
}

void records::new_info(const std::string& name, std::function<std::int64_t()> value) {
  statistics.emplace_back(name, std::move(value));
}

} // namespace Ctlautomatonstages

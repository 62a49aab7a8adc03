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

std::size_t breakpoint_hash(const Qorautotransform::NCoBAToDBA::state<number>& s) {
  using Ctlblocks::mix;
  std::uint64_t h = mix(s.set().size() * 0x9e3779b97f4a7c15ULL + s.open().size());
  for (const number x : s.set()) h = mix(h + static_cast<std::uint64_t>(x));
  h = mix(h ^ 0x2545f491);
  for (const number x : s.open()) h = mix(h + static_cast<std::uint64_t>(x));
  return static_cast<std::size_t>(h);
}

std::size_t history_hash(const Qorautotransform::NBAToDPA::state<number>& s) {
  using Ctlblocks::mix;
  // The tree's own hash covers its shape and label bits; the states of the
  // root label, which the bits refer to, are added here.
  std::uint64_t h = mix(s.root.hash() ^ static_cast<std::uint64_t>(s.index));
  for (const number x : s.root.universe()) h = mix(h + static_cast<std::uint64_t>(x));
  return static_cast<std::size_t>(h);
}

} // namespace Ctlautomatonstages

#include "qorlib/src/automata/qorautohelper.hpp"

namespace Qorautohelper {

namespace PriorityOrder {

int relevance_compare(std::int64_t p, std::int64_t q) { return p < q ? -1 : (p > q ? 1 : 0); }

std::int64_t max_by_relevance(std::int64_t p, std::int64_t q) { return max_by(relevance_compare, p, q); }

// An odd p is never the least int64, so -p cannot overflow.
std::int64_t reward(std::int64_t p) { return p % 2 == 0 ? p : -p; }

int reward_compare(std::int64_t p, std::int64_t q) { return relevance_compare(reward(p), reward(q)); }

std::int64_t max_by_reward(std::int64_t p, std::int64_t q) { return max_by(reward_compare, p, q); }

} // namespace PriorityOrder

namespace VPAText {

number letter_number(const vpa_letter& l) {
  return std::visit([](const auto& x) { return x.letter; }, l);
}

} // namespace VPAText

// Instantiations of the common integer forms keep the templates checked.
template NMANumbering::numbered<int, int, bool> NMANumbering::make2(const NMA<int, int, bool>&);
template DMANumbering::numbered<int, int, std::int64_t> DMANumbering::make2(const DMA<int, int, std::int64_t>&);
template NMADeltaCache::cached<number, number, bool> NMADeltaCache::make(const NMA<number, number, bool>&);
template DMADeltaCache::cached<number, number, std::int64_t> DMADeltaCache::make(
    const DMA<number, number, std::int64_t>&);

} // namespace Qorautohelper

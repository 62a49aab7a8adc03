#include "qorlib/src/data/qormaths.hpp"

#include <algorithm>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Qormaths {

namespace RandomUtils {

std::mt19937_64& generator() {
  static std::mt19937_64 gen(5489u);
  return gen;
}

void seed(std::uint64_t s) { generator().seed(s); }

void seed_from_system() {
  std::vector<std::int64_t> material = system_seed();
  std::seed_seq seq(material.begin(), material.end());
  generator().seed(seq);
}

std::int64_t draw_below(std::int64_t bound) {
  if (bound <= 0) throw Qorexceptions::InvalidArgument("RandomUtils: bound must be positive");
  const std::uint64_t b = static_cast<std::uint64_t>(bound);
  // Rejection sampling keeps the draw uniform and independent of the library's
  // distribution implementation.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % b + 1) % b;
  std::uint64_t x;
  do {
    x = generator()();
  } while (x > limit);
  return static_cast<std::int64_t>(x % b);
}

std::vector<std::int64_t> get_pairwise_different_from_range(std::int64_t n, std::int64_t lo, std::int64_t hi) {
  if (n < 0) throw Qorexceptions::InvalidArgument("RandomUtils.get_pairwise_different_from_range: negative count");
  // Computed in unsigned arithmetic so that extreme bounds cannot overflow.
  const std::uint64_t m = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
  if (hi < lo || static_cast<std::uint64_t>(n) > m) {
    if (n == 0) return {};
    throw Not_Enough_Choices();
  }
  std::vector<std::int64_t> values(static_cast<std::size_t>(n));
  if (n == 0) return values;
  const std::int64_t span = static_cast<std::int64_t>(m - static_cast<std::uint64_t>(n) + 1);
  for (auto& v : values) v = draw_below(span);
  std::sort(values.begin(), values.end());
  for (std::int64_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] += lo + i;
  return values;
}

std::int64_t randrange(std::int64_t lo, std::int64_t hi) {
  if (hi < lo) throw Qorexceptions::InvalidArgument("RandomUtils: bound must be positive");
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
  if (span == 0 || span > static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + (generator()() % (span == 0 ? UINT64_MAX : span)));
  }
  return lo + draw_below(static_cast<std::int64_t>(span));
}

std::vector<std::int64_t> system_seed() {
  std::random_device rd;
  std::vector<std::int64_t> out(8);
  for (auto& v : out) v = (static_cast<std::int64_t>(rd()) << 32) ^ rd();
  return out;
}

} // namespace RandomUtils

} // namespace Qormaths

// Numbers: integer and rational helpers, number fields and the process-wide
// random generator.
#pragma once

#include <cstdint>
#include <exception>
#include <random>
#include <vector>

namespace Qormaths {

namespace RandomUtils {

// Raised when more pairwise different values are asked than a range holds.
class Not_Enough_Choices : public std::exception {
public:
  const char* what() const noexcept override { return "Qormaths.RandomUtils.Not_Enough_Choices"; }
};

// The one generator of the process. Seeded from the system by seed_from_system()
// at start-up; tests reseed it with seed().
std::mt19937_64& generator();
void seed(std::uint64_t s);
void seed_from_system();

// A uniform draw in 0 .. bound-1; a bound that is not positive is an
// invalid-argument failure ("RandomUtils: bound must be positive").
std::int64_t draw_below(std::int64_t bound);

// n pairwise different integers from lo to hi inclusive, increasing.
std::vector<std::int64_t> get_pairwise_different_from_range(std::int64_t n, std::int64_t lo, std::int64_t hi);
// One integer from lo to hi inclusive.
std::int64_t randrange(std::int64_t lo, std::int64_t hi);
// Fresh seed material from the system's randomness source.
std::vector<std::int64_t> system_seed();

} // namespace RandomUtils

} // namespace Qormaths

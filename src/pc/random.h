#pragma once
#include <cstdint>
#include <optional>

// The run-time library's one pseudo-random generator.
namespace pc {

// Seeds the generator from the time of day, or from the fixed seed when one was set.
void Randomize();
void SetFixedSeed(std::optional<uint32_t> seed);
// A uniformly distributed integer in 0..n - 1 (0 when n is 0).
uint32_t Random(uint32_t n);

}  // namespace pc

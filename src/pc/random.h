#pragma once
#include <cstdint>
#include <optional>

// The run-time library's one pseudo-random generator.
namespace pc {

// Seeds the generator from the time of day, or from the fixed seed when one was set.
void Randomize();
void SetFixedSeed(std::optional<uint32_t> seed);
// The seed the generator was last seeded with, if it was (a run repeated from its start takes it).
std::optional<uint32_t> LastSeed();
// A uniformly distributed integer in 0..n - 1 (0 when n is 0).
uint32_t Random(uint32_t n);

}  // namespace pc

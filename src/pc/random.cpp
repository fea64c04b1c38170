/*
 * Steps one shared 64-bit state for each draw; until Randomize reseeds it, each run yields the
 * same sequence.
 */
#include "pc/random.h"

#include "pc/bios.h"

namespace pc {

namespace {
// A permuted congruential generator: a 64-bit LCG state with a xorshift-rotate output.
uint64_t state = 0x853C49E6748FEA9Bull;
constexpr uint64_t Multiplier = 6364136223846793005ull;
constexpr uint64_t Increment = 1442695040888963407ull;
std::optional<uint32_t> fixedSeed;
std::optional<uint32_t> lastSeed;

uint32_t Next() {
    const uint64_t old = state;
    state = old * Multiplier + Increment;
    const auto xorshifted = uint32_t(((old >> 18u) ^ old) >> 27u);
    const auto rot = uint32_t(old >> 59u);
    // The mask makes the left shift 0 when rot is 0; a shift by 32 would be undefined.
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}
}  // namespace

void SetFixedSeed(std::optional<uint32_t> seed) { fixedSeed = seed; }

std::optional<uint32_t> LastSeed() { return lastSeed; }

void Randomize() {
    const uint32_t seed = fixedSeed ? *fixedSeed : TimeOfDayHundredths();
    lastSeed = seed;
    state = 0;
    // Leaves state equal to Increment, so equal seeds always restart the same sequence.
    Next();
    state += seed;
    Next();
}

uint32_t Random(uint32_t n) {
    if (n == 0) return 0;
    // Rejection keeps every value equally likely.
    const uint32_t limit = uint32_t(-n) % n;
    for (;;) {
        const uint64_t m = uint64_t(Next()) * n;
        // For n = 10, limit is 2^32 mod 10 = 6: low words 0 to 5 are redrawn.
        if (uint32_t(m) >= limit) return uint32_t(m >> 32);
    }
}

}  // namespace pc

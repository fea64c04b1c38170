// The far end of the tunnel picture, where the rings are smallest: it must read as rings running
// into the vanishing point, not as a checkerboard. Every pixel's colour cycles, so a pattern of
// neighbours half a ring apart shimmers at any scale; it is measured as the 2 x 2 checker
// contrast, |a - b - c + d| over each block of neighbours, which is largest for a checkerboard and
// small for smooth rings, in the brightness the tints keep (the largest channel), through every
// turn of the palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int Width = 320, Height = 200;
constexpr int FirstCycled = 31, CycleLength = 225;
// The vanishing point: 0.62 and -0.16 picture half-heights from the middle, a pixel being 5/3 as
// wide as it is tall.
constexpr int CentreX = 197, CentreY = 84;
constexpr int Reach = 12;  // the window: 24 x 24 pixels around it

struct Contrast {
    double checker = 0;     // mean |a - b - c + d| over 2 x 2 blocks, in 6-bit levels
    double neighbours = 0;  // mean |a - b| between horizontal and vertical neighbours
};

Contrast NearTheVanishingPoint(const std::vector<uint8_t>& file) {
    Contrast sum;
    int blocks = 0;
    for (int turn = 0; turn < CycleLength; ++turn) {
        // Brightness of each index with the cycled entries turned by `turn` places.
        std::array<int, 256> level{};
        for (int j = 0; j < CycleLength; ++j) {
            const uint8_t* rgb = &file[size_t(FirstCycled + (j + turn) % CycleLength) * 3];
            level[size_t(FirstCycled + j)] = std::max({rgb[0], rgb[1], rgb[2]});
        }
        const auto at = [&](int x, int y) { return level[file[768 + size_t(y * Width + x)]]; };
        for (int y = CentreY - Reach; y < CentreY + Reach; ++y)
            for (int x = CentreX - Reach; x < CentreX + Reach; ++x) {
                const int a = at(x, y), b = at(x + 1, y), c = at(x, y + 1), d = at(x + 1, y + 1);
                sum.checker += std::abs(a - b - c + d);
                sum.neighbours += (std::abs(a - b) + std::abs(a - c)) / 2.0;
                ++blocks;
            }
    }
    return {sum.checker / blocks, sum.neighbours / blocks};
}

TEST(TunnelCentre, RingsRunCleanIntoTheVanishingPoint) {
    std::ifstream in(QUORVANE_BUILD_DIR "/Quorvane.tmc", std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    ASSERT_EQ(file.size(), 768u + Width * Height);
    const Contrast c = NearTheVanishingPoint(file);
    // A dithered far end measured 34 here, the clean rings under 8 (of a 55-level swing).
    EXPECT_LT(c.checker, 12.0);
    // Still rings, not a flat patch: the far end keeps its depth.
    EXPECT_GT(c.neighbours, 8.0);
}

}  // namespace

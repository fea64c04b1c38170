// The tunnel picture as the build draws it. The show moves it only by turning palette entries
// 31..255 by 31, 32, 37 or 59 places a frame, so beyond the layout these tests guard the two things
// that make those turns read as flow into the tunnel: the colour along the cycle is one smooth
// period with nothing repeating inside it, and the picture's indices fall with depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t PaletteBytes = 768;
constexpr int Width = 320, Height = 200;
constexpr int FirstCycled = 31, CycleLength = 225;

std::vector<uint8_t> ReadPicture() {
    std::ifstream in(QUORVANE_BUILD_DIR "/Quorvane.tmc", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Brightness of cycle entry j (0..224) as the tints keep it: the largest channel.
int Brightness(const std::vector<uint8_t>& file, int j) {
    const uint8_t* rgb = &file[static_cast<size_t>(FirstCycled + j) * 3];
    return std::max({rgb[0], rgb[1], rgb[2]});
}

TEST(PictureFile, HoldsOnePaletteAndOneScreenOfCycledIndices) {
    std::vector<uint8_t> file = ReadPicture();
    ASSERT_EQ(file.size(), PaletteBytes + Width * Height);
    EXPECT_EQ(file[0] | file[1] | file[2], 0) << "entry 0 must be black";
    for (size_t i = 0; i < PaletteBytes; ++i) {
        ASSERT_LE(file[i], 63) << "palette byte " << i;
    }
    for (size_t i = PaletteBytes; i < file.size(); ++i) {
        ASSERT_GE(file[i], FirstCycled) << "pixel " << i - PaletteBytes;
    }
}

// A brightness pattern that repeats within the 225 entries, or carries strong harmonics, makes some
// of the turns alias: 59 places is more than half of any period below 118, so such a pattern
// strobes or runs backwards. One smooth period moves every turn forward by under half a ring.
TEST(PictureFile, CycleBrightnessIsOneSmoothPeriod) {
    std::vector<uint8_t> file = ReadPicture();
    ASSERT_EQ(file.size(), PaletteBytes + Width * Height);

    for (int j = 0; j < CycleLength; ++j) {
        int next = (j + 1) % CycleLength;  // 255 wraps to 31
        EXPECT_LE(std::abs(Brightness(file, next) - Brightness(file, j)), 2) << "entry " << 31 + j;
    }

    auto harmonic = [&](int n) {
        double re = 0.0, im = 0.0;
        for (int j = 0; j < CycleLength; ++j) {
            double a = 2.0 * 3.14159265358979323846 * n * j / CycleLength;
            re += Brightness(file, j) * std::cos(a);
            im += Brightness(file, j) * std::sin(a);
        }
        return std::hypot(re, im);
    };
    double fundamental = harmonic(1);
    EXPECT_GT(fundamental / CycleLength * 2.0, 20.0) << "the rings need contrast to be seen moving";
    for (int n = 2; n <= CycleLength / 2; ++n) {
        EXPECT_LT(harmonic(n), 0.1 * fundamental) << "harmonic " << n;
    }
}

// The index must fall with depth so that the turn j -> j - k carries the rings inward. The near
// wall fills the picture's left and right edges and the tunnel's far end lies between them, so
// walking along a row from either edge to the middle goes deeper: summing the small index steps
// (the large ones are tile edges, half a ring, with no direction) counts the rings crossed, and
// they must be crossed falling. A reversed, scrambled or flat mapping fails this.
TEST(PictureFile, IndicesFallFromTheEdgesInward) {
    std::vector<uint8_t> file = ReadPicture();
    ASSERT_EQ(file.size(), PaletteBytes + Width * Height);
    auto pixel = [&](int x, int y) {
        return file[PaletteBytes + static_cast<size_t>(y) * Width + x];
    };
    auto step = [](int from, int to) {  // signed, in -112..112
        int d = ((to - from) % CycleLength + CycleLength) % CycleLength;
        return d > CycleLength / 2 ? d - CycleLength : d;
    };

    long fromLeft = 0, fromRight = 0;
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width / 2; ++x) {
            int s = step(pixel(x, y), pixel(x + 1, y));
            if (std::abs(s) <= CycleLength / 8) fromLeft += s;
            s = step(pixel(Width - 1 - x, y), pixel(Width - 2 - x, y));
            if (std::abs(s) <= CycleLength / 8) fromRight += s;
        }
    }
    double ringsFromLeft = static_cast<double>(fromLeft) / CycleLength / Height;
    double ringsFromRight = static_cast<double>(fromRight) / CycleLength / Height;
    EXPECT_LT(ringsFromLeft, -1.0) << "rings crossed per row, left edge to middle";
    EXPECT_LT(ringsFromRight, -1.0) << "rings crossed per row, right edge to middle";
}

}  // namespace

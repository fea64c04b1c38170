#include "host/sdl/scale.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Every target pixel's tap, the runs spread out.
std::vector<host::ScaleTap> Spread(const host::ScaleAxis& axis) {
    std::vector<host::ScaleTap> each;
    // Each run becomes single taps, so that the index in the result is the target pixel.
    for (const host::ScaleTap& tap : axis.taps)
        for (int k = 0; k < tap.count; ++k) each.push_back({tap.first, tap.weight, 1});
    return each;
}

TEST(HostScale, AxesScaleByWholeNumbersThenBlendOnlyWhereTwoPixelsMeet) {
    struct Case {
        // The factor is the whole number when one fits, as 960 / 320 = 3, and 0 when the target is
        // no multiple, as with 400 to 720. Equal sizes give 1.
        int source, target, exactFactor;
    };
    const Case cases[] = {
        {320, 960, 3}, {320, 640, 2}, {320, 1280, 4}, {400, 800, 2}, {320, 1600, 5},
        {400, 720, 0}, {640, 960, 0}, {320, 1111, 0}, {400, 240, 0}, {400, 400, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.target));
        const host::ScaleAxis axis = host::SharpAxis(c.source, c.target, 4096);
        EXPECT_EQ(axis.target, c.target);
        EXPECT_EQ(axis.exactFactor, c.exactFactor);
        const std::vector<host::ScaleTap> each = Spread(axis);
        ASSERT_EQ(each.size(), size_t(c.target));
        ASSERT_EQ(axis.pick.size(), size_t(c.target));
        int32_t last = 0;
        for (size_t i = 0; i < each.size(); ++i) {
            EXPECT_GE(each[i].first, last) << i;  // in order
            last = each[i].first;
            EXPECT_EQ(axis.pick[i], each[i].first) << i;
            // A blend also reads the pixel after the first, so that one has to exist. Without a
            // weight the tap may stand on the last source pixel.
            if (each[i].weight != 0) {
                EXPECT_LT(each[i].first + 1, c.source) << i;
            }
            // Weights are in 256ths. A full 256 would mean the next pixel alone, which has to be
            // given as that pixel with weight 0.
            EXPECT_LT(each[i].weight, 256) << i;
        }
        EXPECT_EQ(each.front().first, 0);
        // The last target pixel reaches the last source pixel, alone or in a blend.
        EXPECT_EQ(each.back().first + (each.back().weight != 0 ? 1 : 0), c.source - 1);
        if (c.exactFactor != 0) {
            EXPECT_TRUE(axis.blends.empty());
            for (size_t i = 0; i < each.size(); ++i)
                EXPECT_EQ(each[i].first, int32_t(i) / c.exactFactor);
        }
    }
    // 400 lines in 720: doubled to 800, then 800 to 720 by linear sampling centre on centre.
    // Line 1 samples 1.167 of the doubled picture: 1/6 of the way from source line 0 to line 1.
    const std::vector<host::ScaleTap> lines = Spread(host::SharpAxis(400, 720, 4096));
    EXPECT_EQ(lines[0].first, 0);
    EXPECT_EQ(lines[0].weight, 0);
    EXPECT_EQ(lines[1].first, 0);
    EXPECT_EQ(lines[1].weight, 43);
    // Held to the largest prescaled size: 320 at most 12 times (3840), then linear up to 8000.
    const host::ScaleAxis wide = host::SharpAxis(320, 8000, 4096);
    // 8000 is 25 times 320, yet the factor is 0, because the size limit of 4096 stops the
    // whole-number step at 12.
    EXPECT_EQ(wide.exactFactor, 0);
    EXPECT_FALSE(wide.blends.empty());
    // A size of zero on either side gives an empty axis instead of a division by zero.
    EXPECT_TRUE(host::SharpAxis(0, 100, 4096).taps.empty());
    EXPECT_TRUE(host::SharpAxis(100, 0, 4096).taps.empty());
}

// The picture in a window of any shape: the largest 4:3 rectangle, centred, with bars on the
// two sides of a wide window and above and below in a tall one.
TEST(HostScale, PictureFillsTheLargestCentredFourByThree) {
    struct Case {
        int w, h;
        int x, y, width, height;
    };
    // clang-format off
    constexpr Case cases[] = {
        {960, 720, 0, 0, 960, 720},     // 4:3 itself
        {1000, 400, 233, 0, 533, 400},  // wider: 400 * 4 / 3 = 533, (1000 - 533) / 2 = 233
        {400, 1000, 0, 350, 400, 300},  // taller: 400 * 3 / 4 = 300, (1000 - 300) / 2 = 350
        {1920, 1080, 240, 0, 1440, 1080},
        {1023, 701, 44, 0, 934, 701},   // 701 * 4 / 3 = 934.67
        {641, 480, 0, 0, 640, 480},     // a column over: 640 wide, the odd one to the right
        {640, 483, 0, 1, 640, 480},
        {3, 2, 0, 0, 2, 2},
        {0, 0, 0, 0, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const SDL_Rect r = host::PictureRect(c.w, c.h);
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(r.w, c.width);
        EXPECT_EQ(r.h, c.height);
    }
}

// Blends the four bytes of a pixel one by one and rounds down. Going from 255 to 0 with weight 43
// gives 255 * 213 / 256 = 212. The scaler has to match this to the last bit.
uint32_t BlendByChannel(uint32_t a, uint32_t b, uint32_t weight) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t ca = a >> shift & 0xFF, cb = b >> shift & 0xFF;
        out |= ((ca * (256 - weight) + cb * weight) >> 8) << shift;
    }
    return out;
}

TEST(HostScale, EverySizeGivesWhatBlendingAcrossThenDownGives) {
    struct Case {
        int sourceWidth, sourceHeight, width, height;
    };
    const Case cases[] = {
        {320, 400, 960, 800},   {320, 400, 960, 720},  {320, 400, 640, 400},
        {320, 400, 1280, 1600}, {320, 400, 1111, 833}, {320, 400, 320, 240},
        {640, 400, 960, 720},   {640, 400, 643, 401},  {7, 5, 23, 17},
    };
    // The fixed seed gives the same pictures on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " from " +
                     std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight));
        // A source with a wider pitch than its rows, and a target with a margin to stay clear of.
        const size_t sourcePitch = size_t(c.sourceWidth) + 3, outPitch = size_t(c.width) + 5;
        std::vector<uint32_t> source(sourcePitch * size_t(c.sourceHeight));
        for (uint32_t& p : source) p = random();
        const host::ScaleAxis columns = host::SharpAxis(c.sourceWidth, c.width, 4096);
        const host::ScaleAxis rows = host::SharpAxis(c.sourceHeight, c.height, 4096);
        constexpr uint32_t Untouched = 0x12345678;
        std::vector<uint32_t> out(outPitch * size_t(c.height), Untouched), scratch;
        host::ScaleSharp(source.data(), size_t(c.sourceWidth), sourcePitch, columns, rows,
                         out.data(), outPitch, scratch);

        // The reference blends across first and then down. Each blend rounds down, so the other
        // order could differ in the lowest bit.
        const std::vector<host::ScaleTap> across = Spread(columns), down = Spread(rows);
        const auto scaledAcross = [&](int32_t row, int x) {
            const uint32_t* in = source.data() + size_t(row) * sourcePitch;
            const host::ScaleTap t = across[size_t(x)];
            // The pixel to the right is read only for a blend; after the last one in a row it
            // would be padding.
            return t.weight == 0 ? in[t.first]
                                 : BlendByChannel(in[t.first], in[t.first + 1], t.weight);
        };
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            const host::ScaleTap t = down[size_t(y)];
            for (int x = 0; x < c.width; ++x) {
                const uint32_t a = scaledAcross(t.first, x);
                const uint32_t expected =
                    t.weight == 0 ? a : BlendByChannel(a, scaledAcross(t.first + 1, x), t.weight);
                // Reports the first four wrong pixels and goes on counting, so a broken case does
                // not flood the log.
                if (out[size_t(y) * outPitch + size_t(x)] != expected && ++wrong < 5)
                    ADD_FAILURE() << "at " << x << "," << y;
            }
            for (size_t x = size_t(c.width); x < outPitch; ++x)
                ASSERT_EQ(out[size_t(y) * outPitch + x], Untouched) << "margin of row " << y;
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace

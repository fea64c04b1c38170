// The picture a video recording hands the encoder: each Mode X pixel a 2 x 2 block of its exact
// BT.601 limited-range luma with one chroma sample of its own, each text pixel 1 x 2 with a pair's
// chroma the mean of the two, blank frames black.
#include "host/record/yuv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "host/render.h"

namespace {

using host::record::ChromaBytes;
using host::record::ChromaWidth;
using host::record::LumaBytes;
using host::record::VideoWidth;

struct Colour {
    const char* name;
    uint8_t r, g, b;    // 6-bit DAC levels
    uint8_t y, cb, cr;  // the encoder's samples
};

// The 100 % colour bars and three greys, as BT.601 gives them in the limited range.
constexpr Colour Colours[] = {
    {"white", 63, 63, 63, 235, 128, 128},   {"yellow", 63, 63, 0, 210, 16, 146},
    {"cyan", 0, 63, 63, 170, 166, 16},      {"green", 0, 63, 0, 145, 54, 34},
    {"magenta", 63, 0, 63, 106, 202, 222},  {"red", 63, 0, 0, 81, 90, 240},
    {"blue", 0, 0, 63, 41, 240, 110},       {"black", 0, 0, 0, 16, 128, 128},
    {"grey 21", 21, 21, 21, 89, 128, 128},  {"grey 32", 32, 32, 32, 127, 128, 128},
    {"grey 42", 42, 42, 42, 162, 128, 128},
};
constexpr int ColourCount = int(std::size(Colours));

// A Mode X frame whose pixel (x, stored line) shows Colours[(x + 2 * line) % ColourCount].
std::unique_ptr<pc::VisibleFrame> BarsFrame(int lineRepeat) {
    auto frame = std::make_unique<pc::VisibleFrame>();
    frame->kind = pc::FrameKind::Graphics;
    frame->lineRepeat = lineRepeat;
    for (int i = 0; i < ColourCount; ++i) {
        frame->dac[size_t(i) * 3] = Colours[i].r;
        frame->dac[size_t(i) * 3 + 1] = Colours[i].g;
        frame->dac[size_t(i) * 3 + 2] = Colours[i].b;
    }
    for (int line = 0; line < pc::FrameHeight / lineRepeat; ++line)
        for (int x = 0; x < pc::FrameWidth; ++x)
            frame->planes[size_t(x & 3)][size_t(line * 80 + x / 4)] =
                uint8_t((x + 2 * line) % ColourCount);
    return frame;
}

// A frame's picture and its three planes.
struct Yuv {
    explicit Yuv(const pc::VisibleFrame& frame) {
        host::record::FrameToYuv(frame, picture);
        EXPECT_EQ(picture.size(), host::record::PictureBytes);
        picture.resize(host::record::PictureBytes);
        luma = picture.data();
        cb = luma + LumaBytes;
        cr = cb + ChromaBytes;
    }
    std::vector<uint8_t> picture;
    const uint8_t *luma, *cb, *cr;
};

TEST(HostYuv, EachModeXPixelIsTwoByTwoOfItsExactLumaWithAChromaSampleOfItsOwn) {
    for (const int repeat : {1, 2}) {
        SCOPED_TRACE(repeat);
        const auto frame = BarsFrame(repeat);
        const Yuv yuv(*frame);
        const uint8_t *luma = yuv.luma, *cb = yuv.cb, *cr = yuv.cr;
        for (int y = 0; y < pc::FrameHeight; ++y)
            for (int x = 0; x < pc::FrameWidth; ++x) {
                const Colour& c = Colours[(x + 2 * (y / repeat)) % ColourCount];
                SCOPED_TRACE(c.name);
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        ASSERT_EQ(luma[size_t(2 * y + dy) * VideoWidth + size_t(2 * x + dx)], c.y)
                            << x << "," << y;
                ASSERT_EQ(cb[size_t(y) * ChromaWidth + size_t(x)], c.cb) << x << "," << y;
                ASSERT_EQ(cr[size_t(y) * ChromaWidth + size_t(x)], c.cr) << x << "," << y;
            }
    }
}

// BT.601 in the limited range, unrounded.
struct Ycc {
    double y, cb, cr;
};
Ycc Bt601(uint32_t rgb) {
    const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    return {16 + 219 * luma / 255, 128 + 112 * (b - luma) / (0.886 * 255),
            128 + 112 * (r - luma) / (0.701 * 255)};
}

TEST(HostYuv, EachTextPixelIsOneByTwoAndEachPairSharesTheMeanOfItsChroma) {
    auto frame = std::make_unique<pc::VisibleFrame>();
    frame->kind = pc::FrameKind::Text;
    // Every character in every attribute somewhere: neighbours of all the colour pairs.
    for (size_t i = 0; i < frame->text.cells.size(); ++i)
        frame->text.cells[i] = pc::TextCell{uint8_t(i * 7), uint8_t(i % 256)};
    std::vector<uint32_t> argb;
    int width = 0, height = 0;
    host::RenderFrame(*frame, argb, width, height);
    ASSERT_EQ(width, VideoWidth);
    const Yuv yuv(*frame);
    const uint8_t *luma = yuv.luma, *cb = yuv.cb, *cr = yuv.cr;
    size_t pairsOfTwoColours = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < ChromaWidth; ++x) {
            const uint32_t left = argb[size_t(y * width + 2 * x)] & 0xFFFFFF;
            const uint32_t right = argb[size_t(y * width + 2 * x + 1)] & 0xFFFFFF;
            const Ycc a = Bt601(left), b = Bt601(right);
            for (int dy = 0; dy < 2; ++dy) {
                const uint8_t* row = luma + size_t(2 * y + dy) * VideoWidth;
                ASSERT_EQ(row[2 * x], std::lround(a.y)) << x << "," << y;
                ASSERT_EQ(row[2 * x + 1], std::lround(b.y)) << x << "," << y;
            }
            ASSERT_EQ(cb[size_t(y) * ChromaWidth + size_t(x)], std::lround((a.cb + b.cb) / 2))
                << x << "," << y;
            ASSERT_EQ(cr[size_t(y) * ChromaWidth + size_t(x)], std::lround((a.cr + b.cr) / 2))
                << x << "," << y;
            pairsOfTwoColours += left != right;
        }
    EXPECT_GT(pairsOfTwoColours, 10'000u);
}

TEST(HostYuv, ABlankFrameIsBlack) {
    auto frame = std::make_unique<pc::VisibleFrame>();
    frame->kind = pc::FrameKind::Blank;
    std::vector<uint8_t> picture(host::record::PictureBytes, 0x5A);  // a picture left from before
    host::record::FrameToYuv(*frame, picture);
    ASSERT_EQ(picture.size(), host::record::PictureBytes);
    for (size_t i = 0; i < picture.size(); ++i)
        ASSERT_EQ(picture[i], i < LumaBytes ? 16 : 128) << i;
}

}  // namespace

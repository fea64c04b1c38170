#include "host/record/yuv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "host/render.h"

namespace host::record {

namespace {

static_assert(ChromaWidth == pc::FrameWidth && ChromaHeight == pc::FrameHeight,
              "a chroma sample a Mode X pixel");
static_assert(TextPixelWidth == VideoWidth && 2 * TextPixelHeight == VideoHeight,
              "a text pixel as 1 x 2");

// An 8-bit RGB colour as the encoder's samples: BT.601 in the limited range, worked out in full
// precision and rounded once. The chroma is kept unrounded, for text pixels to share it.
struct Ycc {
    uint8_t y;
    double cb, cr;
};

Ycc ToYcc(uint32_t rgb) {
    const double r = double((rgb >> 16) & 0xFF), g = double((rgb >> 8) & 0xFF),
                 b = double(rgb & 0xFF);
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    return {uint8_t(std::lround(16 + 219 * luma / 255)), 128 + 224 * (b - luma) / (1.772 * 255),
            128 + 224 * (r - luma) / (1.402 * 255)};
}

uint8_t Sample(double v) { return uint8_t(std::clamp<long>(std::lround(v), 0, 255)); }

// Mode X: each pixel's luma twice across (a 16-bit pair) on two lines, its chroma once.
void GraphicsToYuv(const pc::VisibleFrame& frame, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    std::array<uint16_t, 256> lumaPair;
    std::array<uint8_t, 256> cbOf, crOf;
    for (size_t i = 0; i < 256; ++i) {
        const Ycc c = ToYcc(pc::DacEntryRgb(frame.dac, i));
        lumaPair[i] = uint16_t(c.y | c.y << 8);
        cbOf[i] = Sample(c.cb);
        crOf[i] = Sample(c.cr);
    }
    const int repeat = std::max(1, frame.lineRepeat);
    for (int y = 0; y < pc::FrameHeight; ++y) {
        uint8_t* top = luma + size_t(2 * y) * VideoWidth;
        uint8_t* cbRow = cb + size_t(y) * ChromaWidth;
        uint8_t* crRow = cr + size_t(y) * ChromaWidth;
        if (y % repeat != 0) {
            std::memcpy(top, top - 2 * VideoWidth, 2 * size_t(VideoWidth));
            std::memcpy(cbRow, cbRow - ChromaWidth, ChromaWidth);
            std::memcpy(crRow, crRow - ChromaWidth, ChromaWidth);
            continue;
        }
        pc::VisitLinePixels(frame, y / repeat, [&](int x, uint8_t index) {
            std::memcpy(top + 2 * x, &lumaPair[index], 2);
            cbRow[x] = cbOf[index];
            crRow[x] = crOf[index];
        });
        std::memcpy(top + VideoWidth, top, VideoWidth);
    }
}

// Text, 640 x 400 as drawn: each pixel's luma on two lines, each pair's chroma their mean.
void TextToYuv(const std::vector<uint32_t>& argb, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    uint32_t lastLeft = 0, lastRight = 0;
    uint8_t yLeft = 0, yRight = 0, cbPair = 0, crPair = 0;
    bool known = false;
    for (int y = 0; y < TextPixelHeight; ++y) {
        const uint32_t* in = argb.data() + size_t(y) * TextPixelWidth;
        uint8_t* top = luma + size_t(2 * y) * VideoWidth;
        for (int x = 0; x < ChromaWidth; ++x) {
            const uint32_t left = in[2 * x] & 0xFFFFFF, right = in[2 * x + 1] & 0xFFFFFF;
            // The screen is long runs of a few colours: work a pair out only when it changes.
            if (!known || left != lastLeft || right != lastRight) {
                const Ycc a = ToYcc(left), b = ToYcc(right);
                yLeft = a.y;
                yRight = b.y;
                cbPair = Sample((a.cb + b.cb) / 2);
                crPair = Sample((a.cr + b.cr) / 2);
                lastLeft = left;
                lastRight = right;
                known = true;
            }
            top[2 * x] = yLeft;
            top[2 * x + 1] = yRight;
            cb[size_t(y) * ChromaWidth + size_t(x)] = cbPair;
            cr[size_t(y) * ChromaWidth + size_t(x)] = crPair;
        }
        std::memcpy(top + VideoWidth, top, VideoWidth);
    }
}

}  // namespace

void FrameToYuv(const pc::VisibleFrame& frame, std::vector<uint8_t>& picture) {
    picture.resize(PictureBytes);
    uint8_t* luma = picture.data();
    uint8_t* cb = luma + LumaBytes;
    uint8_t* cr = cb + ChromaBytes;
    switch (frame.kind) {
        case pc::FrameKind::Graphics: GraphicsToYuv(frame, luma, cb, cr); break;
        case pc::FrameKind::Blank:
            std::memset(luma, 16, LumaBytes);
            std::memset(cb, 128, 2 * ChromaBytes);
            break;
        case pc::FrameKind::Text: {
            std::vector<uint32_t> argb;
            int width = 0, height = 0;
            RenderFrame(frame, argb, width, height);
            TextToYuv(argb, luma, cb, cr);
            break;
        }
    }
}

}  // namespace host::record

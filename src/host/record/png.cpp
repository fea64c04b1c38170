#include "host/record/png.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/render.h"

namespace host::png {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void Chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    Put32(out, uint32_t(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    Put32(out, uint32_t(crc32(0, out.data() + start, uInt(size + 4))));
}

uint8_t TextColourIndex(uint32_t argb) {
    for (uint8_t i = 0; i < 16; ++i)
        if ((argb & 0xFFFFFF) == TextColours[i]) return i;
    return 0;
}

}  // namespace

void IndexFrame(const pc::VisibleFrame& frame, IndexedFrame& out) {
    constexpr int W = pc::FrameWidth, H = pc::FrameHeight;
    out.pixels.resize(size_t(W * H));
    switch (frame.kind) {
        case pc::FrameKind::Graphics: {
            out.palette.resize(768);
            for (size_t i = 0; i < 768; ++i) out.palette[i] = pc::DacToByte(frame.dac[i]);
            // Mode X: pixel x lives in plane x & 3 at byte x / 4 of its line.
            const int repeat = std::max(1, frame.lineRepeat);
            for (int y = 0; y < H; ++y) {
                uint8_t* row = out.pixels.data() + size_t(y) * W;
                const size_t base = size_t(y / repeat) * (W / 4);
                for (size_t p = 0; p < 4; ++p) {
                    const uint8_t* plane = frame.planes[p].data() + base;
                    for (size_t i = 0; i < size_t(W / 4); ++i) row[4 * i + p] = plane[i];
                }
            }
            break;
        }
        case pc::FrameKind::Blank:
            out.palette.assign(3, 0);
            std::fill(out.pixels.begin(), out.pixels.end(), uint8_t{0});
            break;
        case pc::FrameKind::Text: {
            out.palette.resize(768);
            for (size_t i = 0; i < 256; ++i) {
                const uint32_t a = TextColours[i >> 4], b = TextColours[i & 15];
                for (size_t c = 0; c < 3; ++c) {
                    const uint32_t shift = uint32_t(16 - 8 * c);
                    out.palette[i * 3 + c] =
                        uint8_t((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + 1) / 2);
                }
            }
            std::vector<uint32_t> argb;
            int width = 0, height = 0;
            RenderFrame(frame, argb, width, height);
            for (int y = 0; y < H; ++y) {
                const uint32_t* row = argb.data() + size_t(y) * size_t(width);
                for (int x = 0; x < W; ++x)
                    out.pixels[size_t(y * W + x)] =
                        uint8_t(TextColourIndex(row[2 * x]) << 4 | TextColourIndex(row[2 * x + 1]));
            }
            break;
        }
    }
}

std::vector<uint8_t> Encode(int width, int height, const uint8_t* pixels,
                            const std::vector<uint8_t>& palette, uint32_t pixelsPerUnitX,
                            uint32_t pixelsPerUnitY) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    Put32(header, uint32_t(width));
    Put32(header, uint32_t(height));
    header.insert(header.end(),
                  {8, 3, 0, 0, 0});  // 8 bits, indexed, deflate, filter set 0, no interlace
    Chunk(out, "IHDR", header.data(), header.size());
    std::vector<uint8_t> physical;
    Put32(physical, pixelsPerUnitX);
    Put32(physical, pixelsPerUnitY);
    physical.push_back(0);  // unit unknown: the numbers give the aspect only
    Chunk(out, "pHYs", physical.data(), physical.size());
    Chunk(out, "PLTE", palette.data(), palette.size());

    // Every row with the Up filter: the tunnel's rings change little from one line to the next,
    // which leaves deflate runs of small differences (smaller files, and faster to make).
    std::vector<uint8_t> raw(size_t(height) * size_t(width + 1));
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = pixels + size_t(y) * size_t(width);
        uint8_t* row = raw.data() + size_t(y) * size_t(width + 1);
        row[0] = 2;
        if (y == 0) {
            std::memcpy(row + 1, line, size_t(width));
        } else {
            const uint8_t* above = line - width;
            for (int x = 0; x < width; ++x) row[1 + x] = uint8_t(line[x] - above[x]);
        }
    }
    std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
    uLongf packedSize = uLongf(packed.size());
    compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), Z_BEST_SPEED);
    Chunk(out, "IDAT", packed.data(), packedSize);
    Chunk(out, "IEND", nullptr, 0);
    return out;
}

std::vector<uint8_t> EncodeFrame(const IndexedFrame& frame) {
    return Encode(pc::FrameWidth, pc::FrameHeight, frame.pixels.data(), frame.palette,
                  PixelsPerUnitX, PixelsPerUnitY);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int savedErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        error = path + ": " + std::strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}

}  // namespace host::png

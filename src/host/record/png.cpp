/*
 * Builds a complete PNG in memory: the signature, then the chunks in the order the format demands,
 * each framed by the same helper. The rows are filtered into one buffer, deflated in a single zlib
 * call and stored as one IDAT. A failed compression gives an empty vector.
 */
#include "host/record/png.h"

#include <zlib.h>

#include <cstring>

namespace host::png {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The length counts the data alone. `start` is an index, not a pointer, because the inserts may
// move the buffer.
void Chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    Put32(out, uint32_t(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    // The CRC covers the chunk's type and its data.
    Put32(out, uint32_t(crc32(0, out.data() + start, uInt(size + 4))));
}

}  // namespace

std::vector<uint8_t> Encode(const Picture& picture) {
    const int width = picture.width, height = picture.height;
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    Put32(header, uint32_t(width));
    Put32(header, uint32_t(height));
    // 8 bits a sample, deflate, filter set 0, no interlace.
    header.insert(header.end(), {8, uint8_t(picture.type), 0, 0, 0});
    Chunk(out, "IHDR", header.data(), header.size());
    if (picture.pixelsPerUnitX != 0) {
        std::vector<uint8_t> physical;
        Put32(physical, picture.pixelsPerUnitX);
        Put32(physical, picture.pixelsPerUnitY);
        physical.push_back(0);  // unit unknown: the numbers give the aspect only
        Chunk(out, "pHYs", physical.data(), physical.size());
    }
    if (picture.type == ColourType::Indexed)
        Chunk(out, "PLTE", picture.palette.data(), picture.palette.size());

    // Input rows are packed without padding; each output row gains a filter byte, so 320 x 400
    // indexed takes 400 * 321 = 128400 bytes.
    const size_t line = size_t(width) * (picture.type == ColourType::Rgb ? 3 : 1);
    std::vector<uint8_t> raw(size_t(height) * (line + 1));
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = picture.pixels + size_t(y) * line;
        uint8_t* row = raw.data() + size_t(y) * (line + 1);
        row[0] = uint8_t(picture.filter);
        // The first row has nothing above it, which PNG counts as zeros, so a plain copy is
        // already its difference. Later differences wrap modulo 256: 3 below 5 gives 254.
        if (picture.filter == RowFilter::None || y == 0) {
            std::memcpy(row + 1, in, line);
        } else {
            const uint8_t* above = in - line;
            for (size_t x = 0; x < line; ++x) row[1 + x] = uint8_t(in[x] - above[x]);
        }
    }
    // `packedSize` goes in as the worst-case capacity and comes back as the length used.
    std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
    uLongf packedSize = uLongf(packed.size());
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), picture.level) != Z_OK)
        return {};
    Chunk(out, "IDAT", packed.data(), packedSize);
    Chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace host::png

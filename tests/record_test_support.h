/*
 * Turns PNG, WAV and log files into plain structs whose contents the tests can compare. ReadWav
 * loads its file through ReadBytes, while DecodePng takes bytes already in memory, so a caller can
 * compare two frames raw and decode them only when they differ. Both decoders set ok as their last
 * step and return early on input they reject, so fields may be partly filled while ok is false.
 * ReadFrameLog has no such flag: a file that cannot be opened gives an empty list.
 */
#pragma once
// Reading back what the recorder writes: its PNG frames, audio.wav and frames.txt.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace record_test {

// A file that cannot be opened yields an empty vector, which both decoders then reject by its
// size.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Png {
    bool ok = false;
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 0, colourType = 0;
    uint32_t unitsX = 0, unitsY = 0;  // pHYs
    // PNG defines units 0 and 1, so 0xFF shows that no pHYs chunk was read.
    uint8_t unit = 0xFF;
    bool hasPhys = false, hasTime = false;
    // Three bytes an entry, R, G, B: the colour of index v starts at v * 3.
    std::vector<uint8_t> palette;
    std::vector<uint8_t> pixels;  // one index a pixel, or R, G and B
    // For indexed pictures only, and without a bounds check.
    uint8_t At(int x, int y) const { return pixels[size_t(y) * width + size_t(x)]; }
    // An RGB picture's pixel as 0xRRGGBB.
    uint32_t Rgb(int x, int y) const {
        const uint8_t* p = &pixels[(size_t(y) * width + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

inline uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// An 8-bit indexed or RGB PNG with filters None, Sub and Up (what the program writes).
inline Png DecodePng(const std::vector<uint8_t>& b) {
    Png png;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 8 || std::memcmp(b.data(), signature, 8) != 0) return png;
    std::vector<uint8_t> packed;
    size_t at = 8;
    // 12 bytes is the smallest chunk: length, type and CRC, four bytes each, with no data.
    while (at + 12 <= b.size()) {
        const uint32_t size = Be32(&b[at]);
        const std::string type(reinterpret_cast<const char*>(&b[at + 4]), 4);
        const uint8_t* data = &b[at + 8];
        if (at + 12 + size > b.size()) return png;
        // The CRC covers the type and the data but not the length, hence size + 4.
        if (crc32(0, &b[at + 4], size + 4) != Be32(data + size)) return png;
        if (type == "IHDR") {
            png.width = Be32(data);
            png.height = Be32(data + 4);
            png.bitDepth = data[8];
            png.colourType = data[9];
        } else if (type == "pHYs") {
            png.hasPhys = true;
            png.unitsX = Be32(data);
            png.unitsY = Be32(data + 4);
            png.unit = data[8];
        } else if (type == "PLTE") {
            png.palette.assign(data, data + size);
        } else if (type == "IDAT") {
            // The IDAT chunks are pieces of one zlib stream, so they are joined before inflating.
            packed.insert(packed.end(), data, data + size);
        } else if (type == "tIME") {
            png.hasTime = true;
        }
        at += 12 + size;
    }
    // This also rejects a file without an IHDR, since bitDepth is then still 0.
    if (png.bitDepth != 8 || (png.colourType != 3 && png.colourType != 2)) return png;
    const size_t bytesPerPixel = png.colourType == 2 ? 3 : 1;
    // A filter byte precedes each row: 320 indexed pixels take 321 bytes, 320 RGB pixels 961.
    const size_t row = png.width * bytesPerPixel, stride = row + 1;
    std::vector<uint8_t> raw(stride * png.height);
    uLongf rawSize = uLongf(raw.size());
    if (uncompress(raw.data(), &rawSize, packed.data(), uLong(packed.size())) != Z_OK ||
        rawSize != raw.size())
        return png;
    png.pixels.resize(row * png.height);
    for (uint32_t y = 0; y < png.height; ++y) {
        const uint8_t filter = raw[y * stride];
        const uint8_t* in = &raw[y * stride + 1];
        uint8_t* out = &png.pixels[size_t(y) * row];
        for (size_t x = 0; x < row; ++x) {
            // Filters work on bytes already decoded, so both neighbours come from out, not in;
            // beyond the picture's edge they count as 0.
            const uint8_t left = x >= bytesPerPixel ? out[x - bytesPerPixel] : 0;
            const uint8_t up = y > 0 ? (out - row)[x] : 0;
            switch (filter) {
                case 0: out[x] = in[x]; break;
                // The sum wraps modulo 256, as PNG requires: 200 + 100 gives 44.
                case 1: out[x] = uint8_t(in[x] + left); break;
                case 2: out[x] = uint8_t(in[x] + up); break;
                default: return png;
            }
        }
    }
    png.ok = true;
    return png;
}

struct Wav {
    bool ok = false;
    int rate = 0, channels = 0, bits = 0;
    std::vector<int16_t> samples;  // interleaved
    // A default Wav has no channels, and the test avoids dividing by zero.
    size_t Frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};

inline Wav ReadWav(const std::filesystem::path& path) {
    Wav wav;
    const std::vector<uint8_t> b = ReadBytes(path);
    // Only the plain 44-byte header passes, with the data chunk directly after a 16-byte fmt
    // chunk.
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVEfmt ", 8) != 0 || std::memcmp(b.data() + 36, "data", 4) != 0)
        return wav;
    // Little-endian, read from the highest byte down: 44 AC 00 00 in hex gives 0xAC44, or 44100.
    const auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
        return v;
    };
    wav.channels = int(le(22, 2));
    wav.rate = int(le(24, 4));
    wav.bits = int(le(34, 2));
    const uint32_t size = le(40, 4);
    // The RIFF size leaves out its own first 8 bytes, so it is 36 plus the data, and nothing may
    // follow the samples.
    if (44 + size_t(size) != b.size() || le(4, 4) != 36 + size) return wav;
    wav.samples.resize(size / 2);
    if (size) std::memcpy(wav.samples.data(), b.data() + 44, size);
    wav.ok = true;
    return wav;
}

// frames.txt: one line a frame, after a comment line.
struct FrameLine {
    int64_t frame = 0, machineTime = 0;
    int position = -1, row = -1;  // -1: the music had not been asked yet
};

inline std::vector<FrameLine> ReadFrameLog(const std::filesystem::path& path) {
    std::vector<FrameLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        FrameLine f;
        std::string position, row;
        // Position and row are read as text because a dash stands in for the number before the
        // music is asked.
        fields >> f.frame >> f.machineTime >> position >> row;
        if (position != "-") {
            f.position = std::stoi(position);
            f.row = std::stoi(row);
        }
        lines.push_back(f);
    }
    return lines;
}

inline std::string FrameName(int64_t index) {
    char name[32];
    // Zero-padded to six digits, so index 7 gives frame000007.png.
    std::snprintf(name, sizeof name, "frame%06lld.png", static_cast<long long>(index));
    return name;
}

}  // namespace record_test

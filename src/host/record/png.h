#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// PNG files as this program writes them: 8 bits a sample, indexed or RGB, no time chunk, so that
// equal pictures give equal files. Nothing here but zlib, so the build's tools use it too.
namespace host::png {

enum class ColourType : uint8_t { Rgb = 2, Indexed = 3 };
enum class RowFilter : uint8_t { None = 0, Up = 2 };

struct Picture {
    int width = 0, height = 0;
    ColourType type = ColourType::Indexed;
    const uint8_t* pixels = nullptr;   // rows top to bottom: an index, or R, G and B, a pixel
    std::span<const uint8_t> palette;  // indexed: 3 bytes an entry
    // The pixel aspect as pixels per unit, the unit unknown (0: no pixel-size chunk).
    uint32_t pixelsPerUnitX = 0, pixelsPerUnitY = 0;
    RowFilter filter = RowFilter::Up;
    int level = 1;  // deflate's, 1 (fastest) to 9
};

// The file's bytes; empty if deflate failed.
std::vector<uint8_t> Encode(const Picture& picture);

}  // namespace host::png

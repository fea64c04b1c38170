#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The picture as a terminal image, encoded straight from the frame's colour indices: the frame
// has at most 256 colours, so a sixel image takes the DAC as its palette as it stands, and a
// kitty image needs no quantising either.
namespace host::terminal {

// An image of colour indices, `width` by `height`, row by row, and the colours they stand for
// (0xRRGGBB).
struct IndexedImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::array<uint32_t, 256> palette{};
};

// A sixel image (DCS q ... ST) of the colours the image uses, in its own colour registers,
// pixels of 1:1.
void EncodeSixel(const IndexedImage& image, std::string& out);

// The kitty graphics protocol's image number and placement the picture always uses: each new
// picture replaces the last one, data and placement, so the terminal keeps only one.
inline constexpr int KittyImageId = 7031, KittyPlacementId = 1;
// Removes the picture and frees its data.
inline constexpr char KittyDeleteImage[] = "\x1b_Ga=d,d=I,i=7031,q=2\x1b\\";
// Payloads of at most this many bytes a command.
inline constexpr size_t KittyChunk = 4096;

// A kitty image shown over `columns` by `rows` cells at the cursor, the cursor left where it is:
// 24-bit pixels compressed with zlib, in chunks; no answer is asked for.
void EncodeKitty(const IndexedImage& image, int columns, int rows, std::string& out);

}  // namespace host::terminal

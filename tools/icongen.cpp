// Draws the program's icon from the tunnel picture: a square cut from the middle of
// Quorvane.tmc, as it looks on the screen, through the picture's own palette, written as an RGB
// PNG through the program's own PNG writer.
//
//     icongen Quorvane.tmc quorvane.png [size]
//     icongen Quorvane.tmc quorvane.ico          the Windows program's icon: the same drawn at
//                                                16, 24, 32, 48 and 256 pixels, PNGs in an ICO
//
// The picture is 320 x 200 palette indices that Mode X shows on a 4:3 tube at 320 x 400, half
// the screen high, so each pixel is 5/3 as wide as it is tall: a square on the tube is 120 pixels
// across and the picture's full 200 rows high. Each icon pixel is the mean of a 4 x 4 grid of
// samples over its patch of the picture, which keeps the rings smooth instead of aliased. The
// output depends only on the picture and on zlib's level-9 deflate: the same input gives the same
// bytes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/record/png.h"
#include "pc/frame.h"

namespace icongen {

namespace {

inline constexpr int PictureWidth = 320;
inline constexpr int PictureHeight = 200;
inline constexpr size_t PaletteBytes = 768;
inline constexpr size_t RecordBytes = PaletteBytes + PictureWidth * PictureHeight;
inline constexpr int CropWidth = 120;  // 200 rows of 3/5 the pixel width: a square
inline constexpr int CropLeft = (PictureWidth - CropWidth) / 2;
inline constexpr int SamplesPerSide = 4;

std::vector<uint8_t> DrawIcon(const std::vector<uint8_t>& record, int size) {
    std::vector<uint8_t> rgb(size_t(size) * size * 3);
    constexpr int n = SamplesPerSide;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::array<uint32_t, 3> sum{};
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    // Sample centres in integer arithmetic, so no rounding differs between hosts.
                    const int px =
                        CropLeft + (CropWidth * (x * n + sx) * 2 + CropWidth) / (size * n * 2);
                    const int py =
                        (PictureHeight * (y * n + sy) * 2 + PictureHeight) / (size * n * 2);
                    const uint8_t index = record[PaletteBytes + size_t(py) * PictureWidth + px];
                    for (int c = 0; c < 3; ++c)
                        sum[c] += pc::DacToByte(record[size_t(index) * 3 + c]);
                }
            }
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * size + x) * 3 + c] = uint8_t((sum[c] + n * n / 2) / (n * n));
        }
    }
    return rgb;
}

// Every scan line with filter type 0: the picture's smooth rings deflate well enough as they are,
// and a fixed filter keeps the encoding trivially reproducible.
std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb, int size) {
    return host::png::Encode({.width = size,
                              .height = size,
                              .type = host::png::ColourType::Rgb,
                              .pixels = rgb.data(),
                              .palette = {},
                              .pixelsPerUnitX = 0,
                              .pixelsPerUnitY = 0,
                              .filter = host::png::RowFilter::None,
                              .level = 9});
}

// An icon file of PNG images (as Windows reads them from Vista on): the directory of 16-byte
// entries, little-endian, then the images. A size of 256 is written as 0.
std::vector<uint8_t> PackIco(const std::vector<std::vector<uint8_t>>& pngs,
                             const std::vector<int>& sizes) {
    std::vector<uint8_t> ico;
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) ico.push_back(uint8_t(v >> (8 * i)));
    };
    put(0, 2);
    put(1, 2);  // an icon
    put(uint32_t(pngs.size()), 2);
    uint32_t offset = uint32_t(6 + 16 * pngs.size());
    for (size_t i = 0; i < pngs.size(); ++i) {
        put(uint32_t(sizes[i] & 0xFF), 1);
        put(uint32_t(sizes[i] & 0xFF), 1);
        put(0, 1);   // no palette
        put(0, 1);
        put(1, 2);   // planes
        put(24, 2);  // bits a pixel
        put(uint32_t(pngs[i].size()), 4);
        put(offset, 4);
        offset += uint32_t(pngs[i].size());
    }
    for (const std::vector<uint8_t>& png : pngs) ico.insert(ico.end(), png.begin(), png.end());
    return ico;
}

}  // namespace

}  // namespace icongen

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: icongen PICTURE.tmc ICON.png [SIZE]\n");
        return 2;
    }
    const int size = argc == 4 ? std::atoi(argv[3]) : 128;
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "icongen: size %s is not from 16 to 1024\n", argv[3]);
        return 2;
    }

    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    // The first image record is the tunnel; anything after it is not used here.
    std::vector<uint8_t> record(icongen::RecordBytes);
    const size_t got = std::fread(record.data(), 1, record.size(), in);
    std::fclose(in);
    if (got != record.size()) {
        std::fprintf(stderr, "%s: %zu bytes, not a whole picture of %zu\n", argv[1], got,
                     icongen::RecordBytes);
        return 1;
    }

    const std::string target = argv[2];
    const bool ico = target.size() > 4 && target.compare(target.size() - 4, 4, ".ico") == 0;
    const std::vector<int> sizes = ico ? std::vector<int>{16, 24, 32, 48, 256} : std::vector<int>{size};
    std::vector<std::vector<uint8_t>> pngs;
    for (const int side : sizes) {
        pngs.push_back(icongen::EncodePng(icongen::DrawIcon(record, side), side));
        if (pngs.back().empty()) {
            std::fprintf(stderr, "icongen: deflate failed\n");
            return 1;
        }
    }
    const std::vector<uint8_t> png = ico ? icongen::PackIco(pngs, sizes) : pngs.front();
    const std::string partial = target + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) {
        std::perror(partial.c_str());
        return 1;
    }
    const size_t written = std::fwrite(png.data(), 1, png.size(), out);
    if (std::fclose(out) != 0 || written != png.size() ||
        std::rename(partial.c_str(), target.c_str()) != 0) {
        std::perror(target.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}

/*
 * Turns an indexed image into the escape sequences of two terminal graphics protocols, appending
 * to the caller's string. EncodeSixel keeps the indices as colour registers and writes the image
 * in bands six rows high, one pass per colour. EncodeKitty expands the indices to RGB, compresses
 * them, and sends the result as Base64 in chunks. Both read width times height entries of
 * `pixels`, so it must hold at least that many.
 */
#include "host/terminal/images.h"

#include <zlib.h>

#include <algorithm>

#include "host/terminal/writer.h"

namespace host::terminal {

namespace {

// A sixel character `count` times: from four on, as a repeat.
void AppendRun(std::string& out, char sixel, int count) {
    // A repeat such as "!4?" takes three bytes, so it saves nothing on runs of three or fewer.
    if (count > 3) {
        out += '!';
        AppendNumber(out, count);
        out += sixel;
    } else {
        out.append(size_t(count), sixel);
    }
}

// A colour channel in the percent sixel colours are given in.
int Percent(uint32_t channel) { return int((channel * 100 + 127) / 255); }

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendBase64(std::string& out, const uint8_t* data, size_t size) {
    out.reserve(out.size() + (size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        // `v` has only 24 bits, so the top digit needs no mask; the others do.
        out += Base64Digits[v >> 18];
        out += Base64Digits[v >> 12 & 63];
        out += Base64Digits[v >> 6 & 63];
        out += Base64Digits[v & 63];
    }
    // One byte left over gives two digits and "==", two give three digits and "=". A lone FFh
    // makes v FF0000h, whose digits 63 and 48 come out as "/w==".
    if (i < size) {
        const uint32_t v =
            uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0);
        out += Base64Digits[v >> 18];
        out += Base64Digits[v >> 12 & 63];
        out += i + 1 < size ? Base64Digits[v >> 6 & 63] : '=';
        out += '=';
    }
}

}  // namespace

void EncodeSixel(const IndexedImage& image, std::string& out) {
    const int width = image.width, height = image.height;
    const uint8_t* pixels = image.pixels.data();
    out += "\x1bP0;1;0q\"1;1;";
    AppendNumber(out, width);
    out += ';';
    AppendNumber(out, height);

    // Only the registers that occur are defined, which keeps small palettes from costing 256
    // definitions.
    std::array<bool, 256> used{};
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) used[pixels[i]] = true;
    for (int c = 0; c < 256; ++c) {
        if (!used[size_t(c)]) continue;
        const uint32_t rgb = image.palette[size_t(c)];
        out += '#';
        AppendNumber(out, c);
        out += ";2;";
        AppendNumber(out, Percent(rgb >> 16 & 0xFF));
        out += ';';
        AppendNumber(out, Percent(rgb >> 8 & 0xFF));
        out += ';';
        AppendNumber(out, Percent(rgb & 0xFF));
    }

    // Each band of six rows: for every colour in it, the columns where it has pixels and which of
    // the six they are, then that colour's line of sixels, the columns between skipped.
    std::vector<uint8_t> bits(size_t(256) * size_t(width), 0);
    std::vector<std::vector<int>> columns(256);
    std::vector<uint8_t> bandColours;
    for (int top = 0; top < height; top += 6) {
        const int rows = std::min(6, height - top);
        bandColours.clear();
        for (int x = 0; x < width; ++x) {
            for (int r = 0; r < rows; ++r) {
                const uint8_t c = pixels[size_t(top + r) * size_t(width) + size_t(x)];
                uint8_t& b = bits[size_t(c) * size_t(width) + size_t(x)];
                // Zero means this colour's first pixel in the column, so each column is listed
                // once. As x only grows, the list is in ascending order, which the run search
                // below relies on.
                if (b == 0) {
                    if (columns[c].empty()) bandColours.push_back(c);
                    columns[c].push_back(x);
                }
                // The top row is the lowest bit: pixels in rows 0 and 2 make 1 + 4 = 5, written as
                // character 63 + 5, 'D'.
                b = uint8_t(b | 1 << r);
            }
        }
        // '-' moves down to the next band, so the first band has none before it.
        if (top > 0) out += '-';
        for (size_t k = 0; k < bandColours.size(); ++k) {
            const uint8_t c = bandColours[k];
            uint8_t* line = &bits[size_t(c) * size_t(width)];
            std::vector<int>& at = columns[c];
            // '$' goes back to the left edge of the same band, letting the next colour fill in the
            // pixels the earlier ones left.
            if (k > 0) out += '$';
            out += '#';
            AppendNumber(out, c);
            int column = 0;
            for (size_t i = 0; i < at.size();) {
                const int x = at[i];
                // '?' is 63 + 0, a sixel with no pixels set, so it moves right without painting
                // over another colour.
                if (x > column) AppendRun(out, '?', x - column);
                const uint8_t b = line[x];
                // A run extends while the columns are adjacent and their bits equal: columns 3, 4,
                // 5 and 9 with equal bits give a run of three, then a gap of three, then one.
                size_t j = i + 1;
                while (j < at.size() && at[j] == at[j - 1] + 1 && line[at[j]] == b) ++j;
                AppendRun(out, char(63 + b), int(j - i));
                for (size_t m = i; m < j; ++m) line[at[m]] = 0;
                column = x + int(j - i);
                i = j;
            }
            at.clear();
        }
    }
    out += "\x1b\\";
}

void EncodeKitty(const IndexedImage& image, int columns, int rows, std::string& out) {
    const size_t count = size_t(image.width) * size_t(image.height);
    std::vector<uint8_t> rgb(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = image.palette[image.pixels[i]];
        rgb[i * 3] = uint8_t(c >> 16);
        rgb[i * 3 + 1] = uint8_t(c >> 8);
        rgb[i * 3 + 2] = uint8_t(c);
    }
    // The picture is the frame's pixels scaled up, rows and pixels repeated: the quickest level
    // of compression takes most of that away.
    uLongf packedSize = compressBound(uLong(rgb.size()));
    std::vector<uint8_t> packed(packedSize);
    // `packedSize` goes in as the buffer's capacity and comes back as the length used, so the
    // payload is measured by it and not by packed.size(). On failure nothing has been appended to
    // `out`.
    if (compress2(packed.data(), &packedSize, rgb.data(), uLong(rgb.size()), 1) != Z_OK) return;
    std::string payload;
    AppendBase64(payload, packed.data(), packedSize);

    // The test for 0 sends one command even for an empty payload. KittyChunk is a multiple of 4,
    // so no group of Base64 digits is split. A payload of 10000 goes out as 4096, 4096 and 1808
    // bytes, marked m=1, m=1 and m=0.
    for (size_t at = 0; at < payload.size() || at == 0; at += KittyChunk) {
        const bool last = at + KittyChunk >= payload.size();
        out += "\x1b_G";
        // Only the first command describes the picture; the later ones just continue its data.
        if (at == 0) {
            out += "a=T,f=24,o=z,s=";
            AppendNumber(out, image.width);
            out += ",v=";
            AppendNumber(out, image.height);
            out += ",c=";
            AppendNumber(out, columns);
            out += ",r=";
            AppendNumber(out, rows);
            out += ",i=";
            AppendNumber(out, KittyImageId);
            out += ",p=";
            AppendNumber(out, KittyPlacementId);
            out += ",C=1,";
        }
        out += last ? "q=2,m=0;" : "q=2,m=1;";
        // append stops at the payload's end, so the last chunk may be shorter.
        out.append(payload, at, KittyChunk);
        out += "\x1b\\";
    }
}

}  // namespace host::terminal

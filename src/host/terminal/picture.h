#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/terminal/captions.h"
#include "host/terminal/detect.h"
#include "host/terminal/images.h"
#include "pc/frame.h"

// The Mode X picture in the terminal: symbol mosaics in character cells through libchafa, or
// sixel and kitty images (images.h). The frame is prepared first so that what matters survives the
// shrink to a few thousand cells: each star pixel grows to light its cell, and the captions are
// read back out of the pixels (captions.h) and laid over the mosaic as text.
namespace host::terminal {

// A rectangle of character cells, 0-based.
struct Area {
    int left = 0, top = 0, columns = 0, rows = 0;
    bool operator==(const Area&) const = default;
};

// The largest 4:3 picture that fits `columns` by `rows` cells of `cellWidth` by `cellHeight`
// pixels (1:2 where the size is not known), centred.
Area FitPicture(int columns, int rows, int cellWidth, int cellHeight);
// The 80 x 25 text screen, centred in a bigger terminal; from the top left, cut, in a smaller.
Area TextScreenArea(int columns, int rows);

// A caption's colour as the terminal shows it over its bar (both 0xRRGGBB): as it is where it
// reads, or where the bar is black (a caption fading in over the sky); else moved towards white or
// black until it stands out from the bar by the contrast ratio below.
inline constexpr double ReadableContrast = 3.0;
uint32_t ReadableOn(uint32_t foreground, uint32_t background);

// A character cell of the mosaic: colours as 0xRRGGBB (Direct) or palette numbers.
struct Cell {
    char32_t character = ' ';
    uint32_t foreground = 0, background = 0;
    bool operator==(const Cell&) const = default;
};

// Renders frames for one terminal size and one kind of picture.
class Picture {
  public:
    Picture(const Abilities& abilities, const Area& area);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    const Area& Where() const { return area; }
    bool Symbols() const { return abilities.picture == TerminalPicture::Symbols; }

    // Symbols: the cells, row by row, `area.columns` a row.
    void RenderCells(const pc::VisibleFrame& frame, std::vector<Cell>& cells);
    // Sixel or kitty: the image's escape sequences, to be written at the area's top left.
    void RenderImage(const pc::VisibleFrame& frame, std::string& out);

    // The pixels handed to libchafa for the last frame (width by height, 0xAARRGGBB in memory as
    // R, G, B, A bytes) and their size, for tests.
    const std::vector<uint32_t>& Prepared(int& width, int& height) const;

  private:
    void Prepare(const pc::VisibleFrame& frame, bool overlayCaptions);

    Abilities abilities;
    Area area;
    int width = 0, height = 0;                 // of the prepared pixels
    std::vector<int> sourceColumn, sourceRow;  // for each prepared pixel column and row
    std::unique_ptr<IndexImage> indices;
    IndexedImage prepared;         // the frame at the picture's size, stars grown
    std::vector<uint32_t> pixels;  // the same as libchafa's RGBA (symbols)
    std::vector<CaptionLine> captions;
    // The mosaic's distinct blocks of pixels: which each cell has, their first hash, them packed
    // side by side, and libchafa's cell for each.
    std::vector<int> cellBlock;
    std::unordered_map<uint64_t, int> blockByHash;
    std::vector<uint32_t> packed;
    std::vector<Cell> blockCells;
    struct Chafa;
    std::unique_ptr<Chafa> chafa;
};

}  // namespace host::terminal

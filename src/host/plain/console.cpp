#include "host/plain/console.h"

#include <cstdio>
#include <cstring>

#include "host/cp437.h"
#include "host/platform.h"
#include "pc/vga.h"

namespace host {

namespace {

TextCells lastWritten{};
bool anyWritten = false;

// What looks blank on the screen: space, the null glyph and the no-break space.
bool Blank(uint8_t c) { return c == ' ' || c == 0 || c == 0xFF; }

// Through stdio, so that the lines keep their order with anything else written there. A closed
// pipe or a full disk loses the log; the show goes on.
void WriteAll(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::string PlainTextLines(const TextCells& cells, const Charset& charset) {
    std::string out;
    size_t keep = 0;  // length of out up to the last line that has something on it
    for (int row = 0; row < pc::TextRows; ++row) {
        const pc::TextCell* line = &cells[size_t(row * pc::TextColumns)];
        int length = pc::TextColumns;
        while (length > 0 && Blank(line[length - 1].character)) --length;
        for (int c = 0; c < length; ++c) charset.AppendCp437(out, line[c].character);
        out += '\n';
        if (length > 0) keep = out.size();
    }
    out.resize(keep);
    return out;
}

void WriteTextScreenOnce() {
    if (pc::vga.mode != pc::VideoMode::Text) return;
    const TextCells& cells = pc::textScreen.cells;
    if (anyWritten && std::memcmp(cells.data(), lastWritten.data(), sizeof cells) == 0) return;
    const std::string text =
        PlainTextLines(cells, platform::OutputIsTerminal() ? Charset::OfLocale() : Charset::Utf8());
    if (text.empty()) return;
    lastWritten = cells;
    anyWritten = true;
    WriteAll(text);
}

void ResetPlainConsole() {
    lastWritten = {};
    anyWritten = false;
}

}  // namespace host

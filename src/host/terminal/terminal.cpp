#include "host/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/cp437.h"
#include "host/render.h"
#include "host/session.h"
#include "pc/frame.h"
#include "pc/keyboard.h"

namespace host {

// ---- Keys ----

namespace {

constexpr char Esc = '\x1b';

// The final byte of CSI sequence `params` + `final`.
bool CsiKey(std::string_view params, char final, BiosKey& key) {
    switch (final) {
        case 'A': key = KeyUp; return true;
        case 'B': key = KeyDown; return true;
        case 'C': key = KeyRight; return true;
        case 'D': key = KeyLeft; return true;
        case 'H': key = KeyHome; return true;
        case 'F': key = KeyEnd; return true;
        case 'Z': key = BiosKey{0, KeyTab.scan}; return true;  // Shift-Tab
        case '~': break;
        default: return false;
    }
    const int n = std::atoi(std::string(params.substr(0, params.find(';'))).c_str());
    switch (n) {
        case 1:
        case 7: key = KeyHome; return true;
        case 2: key = KeyInsert; return true;
        case 3: key = KeyDelete; return true;
        case 4:
        case 8: key = KeyEnd; return true;
        case 5: key = KeyPageUp; return true;
        case 6: key = KeyPageDown; return true;
        // clang-format off
        case 11: case 12: case 13: case 14: case 15: key = BiosKey{0, uint8_t(ScanF1 + n - 11)}; return true;
        case 17: case 18: case 19: case 20: case 21: key = BiosKey{0, uint8_t(ScanF1 + n - 12)}; return true;
        // clang-format on
        case 23: key = BiosKey{0, ScanF11}; return true;
        case 24: key = BiosKey{0, ScanF12}; return true;
        default: return false;
    }
}

// SS3 sequences: ESC O and one letter (application cursor keys, F1..F4).
bool Ss3Key(char c, BiosKey& key) {
    switch (c) {
        case 'A': key = KeyUp; return true;
        case 'B': key = KeyDown; return true;
        case 'C': key = KeyRight; return true;
        case 'D': key = KeyLeft; return true;
        case 'H': key = KeyHome; return true;
        case 'F': key = KeyEnd; return true;
        case 'M': key = KeyEnter; return true;
        case 'P':
        case 'Q':
        case 'R':
        case 'S': key = BiosKey{0, uint8_t(ScanF1 + (c - 'P'))}; return true;
        default: return false;
    }
}

}  // namespace

void TerminalInput::Feed(std::string_view bytes, std::vector<BiosKey>& keys) {
    pending.append(bytes);
    Decode(keys, false);
}

void TerminalInput::Flush(std::vector<BiosKey>& keys) { Decode(keys, true); }

void TerminalInput::Decode(std::vector<BiosKey>& keys, bool final) {
    size_t pos = 0;
    const std::string_view in = pending;
    while (pos < in.size()) {
        const auto b = uint8_t(in[pos]);
        const size_t left = in.size() - pos;
        BiosKey key;
        if (b == uint8_t(Esc)) {
            if (left == 1) {
                if (!final) break;
                keys.push_back(KeyEsc);
                ++pos;
                continue;
            }
            const char kind = in[pos + 1];
            if (kind == '[') {
                // Parameters, then a final byte in 40h..7Eh; the Linux console's F1..F5 are
                // ESC [ [ A..E.
                size_t end = pos + 2;
                if (end < in.size() && in[end] == '[') {
                    if (end + 1 >= in.size()) {
                        if (!final) break;
                        keys.push_back(KeyEsc);
                        ++pos;
                        continue;
                    }
                    const char f = in[end + 1];
                    if (f >= 'A' && f <= 'E')
                        keys.push_back(BiosKey{0, uint8_t(ScanF1 + (f - 'A'))});
                    pos = end + 2;
                    continue;
                }
                while (end < in.size() && (uint8_t(in[end]) < 0x40 || uint8_t(in[end]) > 0x7E))
                    ++end;
                if (end >= in.size()) {
                    if (!final && left < 32) break;
                    keys.push_back(KeyEsc);  // not a sequence after all
                    ++pos;
                    continue;
                }
                if (CsiKey(in.substr(pos + 2, end - pos - 2), in[end], key)) keys.push_back(key);
                pos = end + 1;
                continue;
            }
            if (kind == 'O') {
                if (left == 2) {
                    if (!final) break;
                    keys.push_back(KeyEsc);
                    ++pos;
                    continue;
                }
                if (Ss3Key(in[pos + 2], key)) {
                    keys.push_back(key);
                    pos += 3;
                    continue;
                }
            }
            keys.push_back(KeyEsc);
            ++pos;
            continue;
        }
        if (b == '\r' || b == '\n') {
            keys.push_back(KeyEnter);
            // A CR LF pair (a file or a cooked terminal) is one Enter.
            pos += (b == '\r' && left > 1 && in[pos + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (b == 0x7F || b == 0x08) {
            keys.push_back(KeyBackspace);
            ++pos;
            continue;
        }
        if (b == '\t') {
            keys.push_back(KeyTab);
            ++pos;
            continue;
        }
        if (b >= 1 && b <= 26) {
            KeyForControlLetter(char('a' + b - 1), key);
            keys.push_back(key);
            ++pos;
            continue;
        }
        if (b < 0x20) {  // NUL and the rarer control codes: nothing a PC key would give
            ++pos;
            continue;
        }
        if (b < 0x80) {
            KeyForCharacter(char(b), key);
            keys.push_back(key);
            ++pos;
            continue;
        }
        if (!final && IncompleteUtf8(in.substr(pos))) break;
        char32_t c = 0;
        DecodeUtf8(in, pos, c);
        if (KeyForUnicode(c, key)) keys.push_back(key);
    }
    pending.erase(0, pos);
}

// ---- The screen ----

namespace terminal {

namespace {

using Clock = std::chrono::steady_clock;

// A lone ESC is told from the start of a sequence by the pause after it.
constexpr auto EscapeTimeout = std::chrono::milliseconds(40);
// The half-block picture is heavy output: at most this often.
constexpr auto PictureInterval = std::chrono::milliseconds(50);
constexpr int PictureRows = pc::TextRows;  // each row two samples high: 80 x 50 samples

struct State {
    bool inputIsTerminal = false;
    bool inputOpen = false;
    termios savedMode{};
    bool modeSaved = false;
    bool trueColour = false;
    int columns = pc::TextColumns, rows = pc::TextRows;
    TerminalInput input;
    Clock::time_point escapeDeadline{};

    std::unique_ptr<pc::VisibleFrame> latest = std::make_unique<pc::VisibleFrame>();
    uint64_t serial = 0;
    bool haveLatest = false;

    // What the terminal shows now.
    bool drawnAnything = false;
    pc::FrameKind drawnKind = pc::FrameKind::Text;
    std::array<pc::TextCell, pc::TextColumns * pc::TextRows> drawnCells{};
    std::array<uint32_t, pc::TextColumns * PictureRows * 2> drawnPicture{};
    bool cursorShown = false;
    int cursorColumn = 0, cursorRow = 0;
    Clock::time_point lastPicture{};
    std::vector<uint32_t> pixels;
};

State state;

void WriteOut(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

void ReadSize() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        state.columns = std::min<int>(ws.ws_col, pc::TextColumns);
        state.rows = std::min<int>(ws.ws_row, pc::TextRows);
    }
}

void AppendNumber(std::string& out, int n) {
    char buffer[12];
    const int length = std::snprintf(buffer, sizeof buffer, "%d", n);
    out.append(buffer, size_t(length));
}

void MoveTo(std::string& out, int row, int column) {  // 0-based
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, column + 1);
    out += 'H';
}

// The 16 text colours in the terminal's own palette: the VGA orders them blue, green, red,
// the terminal red, green, blue.
constexpr int AnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void TextColour(std::string& out, uint8_t attribute) {
    const int fg = attribute & 0x0F, bg = attribute >> 4;
    out += "\x1b[0;";
    AppendNumber(out, (fg & 8 ? 90 : 30) + AnsiOrder[fg & 7]);
    out += ';';
    AppendNumber(out, (bg & 8 ? 100 : 40) + AnsiOrder[bg & 7]);
    out += 'm';
}

// A 24-bit colour, or its nearest in the 6 x 6 x 6 cube of a 256-colour terminal.
void PictureColour(std::string& out, bool foreground, uint32_t rgb) {
    const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
    out += foreground ? "\x1b[38;" : "\x1b[48;";
    if (state.trueColour) {
        out += "2;";
        AppendNumber(out, r);
        out += ';';
        AppendNumber(out, g);
        out += ';';
        AppendNumber(out, b);
    } else {
        const auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
        out += "5;";
        AppendNumber(out, 16 + 36 * level(r) + 6 * level(g) + level(b));
    }
    out += 'm';
}

void DrawText(const pc::VisibleFrame& frame, std::string& out) {
    const bool full = !state.drawnAnything || state.drawnKind != pc::FrameKind::Text;
    if (full) out += "\x1b[0m\x1b[2J";
    for (int row = 0; row < state.rows; ++row) {
        const size_t first = size_t(row * pc::TextColumns);
        if (!full && std::memcmp(&frame.text.cells[first], &state.drawnCells[first],
                                 sizeof(pc::TextCell) * pc::TextColumns) == 0)
            continue;
        MoveTo(out, row, 0);
        int attribute = -1;
        for (int column = 0; column < state.columns; ++column) {
            const pc::TextCell cell = frame.text.cells[first + size_t(column)];
            if (cell.attribute != attribute) {
                attribute = cell.attribute;
                TextColour(out, cell.attribute);
            }
            AppendUtf8(out, Cp437ToUnicode(cell.character));
        }
    }
    out += "\x1b[0m";
    state.drawnCells = frame.text.cells;
}

// Each character cell shows two samples, the upper half block in the foreground colour over the
// lower in the background; a sample is the mean of its 4 x 8 pixels.
void DrawPicture(const pc::VisibleFrame& frame, std::string& out) {
    int width = 0, height = 0;
    RenderFrame(frame, state.pixels, width, height);
    const bool full = !state.drawnAnything || state.drawnKind == pc::FrameKind::Text;
    if (full) out += "\x1b[0m\x1b[2J";
    constexpr int SampleWidth = pc::FrameWidth / pc::TextColumns;      // 4
    constexpr int SampleHeight = pc::FrameHeight / (PictureRows * 2);  // 8
    uint32_t fgNow = 0xFFFFFFFF, bgNow = 0xFFFFFFFF;
    int nextRow = -1, nextColumn = -1;  // where the terminal's cursor stands after the last cell
    for (int row = 0; row < std::min(state.rows, PictureRows); ++row) {
        for (int column = 0; column < state.columns; ++column) {
            uint32_t sample[2];
            for (int half = 0; half < 2; ++half) {
                uint32_t r = 0, g = 0, b = 0;
                const int y0 = (row * 2 + half) * SampleHeight, x0 = column * SampleWidth;
                for (int y = y0; y < y0 + SampleHeight; ++y) {
                    const uint32_t* px = &state.pixels[size_t(y * width + x0)];
                    for (int x = 0; x < SampleWidth; ++x) {
                        r += px[x] >> 16 & 0xFF;
                        g += px[x] >> 8 & 0xFF;
                        b += px[x] & 0xFF;
                    }
                }
                constexpr uint32_t n = SampleWidth * SampleHeight;
                sample[half] = (r / n) << 16 | (g / n) << 8 | (b / n);
            }
            uint32_t* drawn = &state.drawnPicture[size_t((row * pc::TextColumns + column) * 2)];
            if (!full && drawn[0] == sample[0] && drawn[1] == sample[1]) continue;
            drawn[0] = sample[0];
            drawn[1] = sample[1];
            if (row != nextRow || column != nextColumn) MoveTo(out, row, column);
            if (sample[0] != fgNow) PictureColour(out, true, fgNow = sample[0]);
            if (sample[1] != bgNow) PictureColour(out, false, bgNow = sample[1]);
            out += "\u2580";
            nextRow = row;
            nextColumn = column + 1;
        }
    }
    out += "\x1b[0m";
}

void Present(bool forceFull) {
    if (!state.haveLatest) return;
    const pc::VisibleFrame& frame = *state.latest;
    if (forceFull) state.drawnAnything = false;
    const bool cursor = frame.kind == pc::FrameKind::Text && frame.text.cursorVisible &&
                        frame.text.cursorColumn >= 1 && frame.text.cursorColumn <= state.columns &&
                        frame.text.cursorRow >= 1 && frame.text.cursorRow <= state.rows;
    std::string out;
    if (frame.kind == pc::FrameKind::Text) {
        const bool unchanged = state.drawnAnything && state.drawnKind == pc::FrameKind::Text &&
                               cursor == state.cursorShown &&
                               (!cursor || (frame.text.cursorColumn == state.cursorColumn &&
                                            frame.text.cursorRow == state.cursorRow)) &&
                               std::memcmp(frame.text.cells.data(), state.drawnCells.data(),
                                           sizeof frame.text.cells) == 0;
        state.haveLatest = false;
        if (unchanged) return;
        DrawText(frame, out);
    } else {
        const auto now = Clock::now();
        if (state.drawnAnything && state.drawnKind != pc::FrameKind::Text &&
            now - state.lastPicture < PictureInterval)
            return;  // drawn when the interval is up
        state.lastPicture = now;
        state.haveLatest = false;
        DrawPicture(frame, out);
    }
    state.drawnAnything = true;
    state.drawnKind = frame.kind;
    // The terminal's own cursor stands where the text screen shows one.
    if (cursor) {
        MoveTo(out, frame.text.cursorRow - 1, frame.text.cursorColumn - 1);
        if (!state.cursorShown) out += "\x1b[?25h";
    } else if (state.cursorShown) {
        out += "\x1b[?25l";
    }
    state.cursorShown = cursor;
    state.cursorColumn = frame.text.cursorColumn;
    state.cursorRow = frame.text.cursorRow;
    WriteOut(out);
}

void PushKeys(const std::vector<BiosKey>& keys) {
    for (const BiosKey& key : keys) session::PressKey(key);
}

void CloseInput() {
    state.inputOpen = false;
    pc::SetKeySourceOpen(false);
}

void ReadInput() {
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        CloseInput();
        return;
    }
    std::vector<BiosKey> keys;
    state.input.Feed(std::string_view(buffer, size_t(n)), keys);
    state.escapeDeadline = Clock::now() + EscapeTimeout;
    PushKeys(keys);
}

}  // namespace

void Open() {
    std::fflush(stdout);
    state = State{};
    const char* colourTerm = std::getenv("COLORTERM");
    state.trueColour =
        colourTerm && (std::strstr(colourTerm, "truecolor") || std::strstr(colourTerm, "24bit"));
    state.inputOpen = fcntl(STDIN_FILENO, F_GETFL) != -1;
    state.inputIsTerminal = state.inputOpen && isatty(STDIN_FILENO) == 1;
    if (state.inputIsTerminal && tcgetattr(STDIN_FILENO, &state.savedMode) == 0) {
        state.modeSaved = true;
        session::ArmTerminalRestore(STDIN_FILENO, state.savedMode);
        // Raw input: every key at once, no echo, Ctrl-C and Ctrl-Z as bytes. Output processing
        // stays on.
        termios raw = state.savedMode;
        raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cflag = (raw.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    // Keys are waited for only from a terminal: a pipe may stay open and never write, and a menu
    // must not wait for a key that can never come. What a pipe does send is still read.
    pc::SetKeySourceOpen(state.inputIsTerminal);
    ReadSize();
    // The alternate screen keeps the shell's lines; no wrap at the right edge; a blinking
    // underline cursor as the text screen's.
    WriteOut("\x1b[?1049h\x1b[?7l\x1b[3 q\x1b[?25l\x1b[0m\x1b[2J");
}

void Loop() {
    while (!session::ProgramEnded()) {
        pollfd fds[2] = {{session::WakeDescriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = state.inputOpen ? 2 : 1;
        int timeout = 14;  // about one retrace
        if (state.input.Waiting()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                state.escapeDeadline - Clock::now());
            timeout = int(std::clamp<int64_t>(left.count() + 1, 0, timeout));
        }
        if (poll(fds, count, timeout) < 0 && errno != EINTR) break;
        session::ServiceRequests();
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadInput();
        if (count == 2 && (fds[1].revents & POLLNVAL)) CloseInput();
        if (state.input.Waiting() && Clock::now() >= state.escapeDeadline) {
            std::vector<BiosKey> keys;
            state.input.Flush(keys);
            PushKeys(keys);
        }
        bool resized = false;
        if (session::TakeResize()) {
            ReadSize();
            resized = true;
        }
        if (pc::TakePublishedFrame(*state.latest, state.serial)) state.haveLatest = true;
        if (resized && state.drawnAnything) state.haveLatest = true;  // draw again, whole
        Present(resized);
    }
}

void Close() {
    WriteOut(LeaveScreen);
    if (state.modeSaved) tcsetattr(STDIN_FILENO, TCSANOW, &state.savedMode);
    session::DisarmTerminalRestore();
    pc::SetKeySourceOpen(false);
}

}  // namespace terminal

}  // namespace host

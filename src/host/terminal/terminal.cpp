#include "host/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/contract.h"
#include "host/cp437.h"
#include "host/plain/console.h"
#include "host/platform.h"
#include "host/player.h"
#include "host/presenter.h"
#include "host/session.h"
#include "host/terminal/chafa.h"
#include "host/terminal/detect.h"
#include "host/terminal/picture.h"
#include "host/terminal/textview.h"
#include "host/terminal/writer.h"
#include "pc/frame.h"
#include "pc/keyboard.h"

extern char** environ;

namespace host::terminal {

namespace {

using Clock = std::chrono::steady_clock;

// A lone ESC is told from the start of a sequence by the pause after it.
constexpr auto EscapeTimeout = std::chrono::milliseconds(40);
// How long the terminal has to answer the start-up queries.
constexpr auto QueryTimeout = std::chrono::milliseconds(300);
// The last words to a terminal (the screen given back) wait for it as long as it reads some
// within a second, five seconds at most.
constexpr auto LeavePatience = std::chrono::seconds(1), LeaveLimit = std::chrono::seconds(5);
// Pictures at most this often (the main run draws a new frame every second retrace, 35 a
// second), and no more often than keeps the presenter's own work to its share of one core: a
// picture costs what libchafa or the image's encoding and the output take, more for bigger
// terminals and for images. A frame the same as the picture shown is not drawn again. The share
// is a quarter: a mosaic of 106 x 40 cells takes libchafa about 5 ms and its output 2 more, so
// that 25 pictures a second of a 120 x 40 terminal need about a fifth of a core.
constexpr auto FastestPicture = std::chrono::microseconds(27'000);
constexpr double SymbolsShare = 0.25, ImageShare = 0.25;

constexpr char EnterScreen[] = "\x1b[?1049h\x1b[?7l\x1b[3 q\x1b[?25l\x1b[0m\x1b[2J";
// A frame of cells is one synchronized update where the terminal knows the mode (others ignore
// it), so that it never shows half of one frame over the last. A terminal holds back only so much
// before it gives up on the update (and shows what it has, or drops the rest): larger updates go
// as they are. An image needs none: the terminal shows it once it has it whole.
constexpr char BeginUpdate[] = "\x1b[?2026h", EndUpdate[] = "\x1b[?2026l";
constexpr size_t LargestSynchronizedUpdate = 256 * 1024;

struct State {
    Output output = Output::Screen;
    bool inputIsTerminal = false;
    bool inputOpen = false;
    termios savedMode{}, rawMode{};
    bool modeSaved = false;
    TerminalInput input;
    Clock::time_point escapeDeadline{};

    Writer out;
    bool stalled = false;
    Answers answers;
    Abilities abilities;
    int columns = pc::TextColumns, rows = pc::TextRows;
    int pixelWidth = 0, pixelHeight = 0;

    std::unique_ptr<pc::VisibleFrame> latest = std::make_unique<pc::VisibleFrame>();
    std::unique_ptr<pc::VisibleFrame> incoming = std::make_unique<pc::VisibleFrame>();
    std::vector<std::string> overlay;  // the player's lines over the screen
    uint64_t serial = 0;
    bool haveLatest = false;

    // What the terminal shows now.
    bool drawnAnything = false;
    pc::FrameKind drawnKind = pc::FrameKind::Text;
    std::array<pc::TextCell, pc::TextColumns * pc::TextRows> drawnCells{};
    TextView drawnView;
    std::unique_ptr<Picture> picture;
    std::unique_ptr<pc::VisibleFrame> drawnFrame = std::make_unique<pc::VisibleFrame>();
    std::vector<Cell> cells, drawnPicture;
    bool cursorShown = false;
    int cursorColumn = 0, cursorRow = 0;
    Clock::time_point nextPicture{};
    double cpuAtLastPicture = 0;
};

State state;

// The terminal as it was, for a fault's handler to put back: written before it is armed.
int restoreOutput = -1;
termios restoreMode{};

// A fault's handler puts the screen and the mode back with nothing but system calls.
void RestoreOnFault() {
    if (restoreOutput >= 0) {
        [[maybe_unused]] const ssize_t n =
            write(restoreOutput, LeaveScreen, sizeof LeaveScreen - 1);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &restoreMode);
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

void ReadSize() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        state.columns = ws.ws_col;
        state.rows = ws.ws_row;
        state.pixelWidth = ws.ws_xpixel;
        state.pixelHeight = ws.ws_ypixel;
    }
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

// The notice of a terminal smaller than the text screen: black on grey.
constexpr uint8_t NoticeAttribute = 0x70;

void TextColour(std::string& out, uint8_t attribute) {
    const int fg = attribute & 0x0F, bg = attribute >> 4;
    if (state.abilities.colours == Colours::None) {
        // Without colours, what stands on a light background (green, cyan, brown, grey: a
        // menu's items, an entry box) in reverse video.
        constexpr uint16_t Light = 1 << 2 | 1 << 3 | 1 << 6 | 1 << 7;
        out += Light >> (bg & 7) & 1 ? "\x1b[0;7m" : "\x1b[0m";
        return;
    }
    out += "\x1b[0;";
    AppendNumber(out, (fg & 8 ? 90 : 30) + AnsiOrder[fg & 7]);
    out += ';';
    AppendNumber(out, (bg & 8 ? 100 : 40) + AnsiOrder[bg & 7]);
    out += 'm';
}

// A mosaic cell's colours: 24-bit, one of the 256, or one of the 16 (libchafa numbers these as
// the terminal does).
void CellColours(std::string& out, const Cell& cell) {
    const auto one = [&](bool foreground, uint32_t c) {
        switch (state.abilities.colours) {
            case Colours::Direct:
                out += foreground ? "38;2;" : "48;2;";
                AppendNumber(out, int(c >> 16 & 0xFF));
                out += ';';
                AppendNumber(out, int(c >> 8 & 0xFF));
                out += ';';
                AppendNumber(out, int(c & 0xFF));
                break;
            case Colours::Indexed240:
                out += foreground ? "38;5;" : "48;5;";
                AppendNumber(out, int(c & 0xFF));
                break;
            case Colours::Indexed16:
                AppendNumber(out, int(c & 8 ? (foreground ? 90 : 100) : (foreground ? 30 : 40)) +
                                      int(c & 7));
                break;
            case Colours::None: break;
        }
    };
    if (state.abilities.colours == Colours::None) return;
    out += "\x1b[";
    one(true, cell.foreground);
    out += ';';
    one(false, cell.background);
    out += 'm';
}

void ClearScreen(std::string& out) {
    if (state.drawnAnything && state.drawnKind != pc::FrameKind::Text &&
        state.abilities.picture == TerminalPicture::Kitty)
        out += KittyDeleteImage;
    // Black around the picture and the text screen, as a monitor shows it.
    out += state.abilities.colours == Colours::None ? "\x1b[0m\x1b[2J" : "\x1b[0;40m\x1b[2J\x1b[0m";
}

constexpr uint8_t FullBlock = 0xDB;  // code page 437
bool FullBlockShown() {
    return state.abilities.colours == Colours::None ||
           state.abilities.charset.Has(Cp437ToUnicode(FullBlock));
}

// Screen row `row` from column `first`, `width` cells, at the terminal's row and column.
void DrawScreenRow(const pc::VisibleText& text, int row, int first, int width, int terminalRow,
                   int terminalColumn, std::string& out) {
    MoveTo(out, terminalRow, terminalColumn);
    int attribute = -1;
    for (int column = first; column < first + width; ++column) {
        pc::TextCell cell = text.cells[size_t(row * pc::TextColumns + column)];
        // A full block the terminal cannot show: a blank in its colour.
        if (cell.character == FullBlock && !FullBlockShown()) {
            cell.character = ' ';
            cell.attribute = uint8_t((cell.attribute & 0x0F) << 4 | (cell.attribute & 0x0F));
        }
        if (cell.attribute != attribute) {
            attribute = cell.attribute;
            TextColour(out, cell.attribute);
        }
        state.abilities.charset.AppendCp437(out, cell.character);
    }
}

void DrawText(const pc::VisibleFrame& frame, const TextView& view, std::string& out) {
    const bool full =
        !state.drawnAnything || state.drawnKind != pc::FrameKind::Text || view != state.drawnView;
    if (full) ClearScreen(out);
    const auto changed = [&](int row) {
        const size_t first = size_t(row * pc::TextColumns);
        return full || std::memcmp(&frame.text.cells[first], &state.drawnCells[first],
                                   sizeof(pc::TextCell) * pc::TextColumns) != 0;
    };
    const Area& window = view.window;
    for (int row = 0; row < window.rows; ++row)
        if (changed(view.firstRow + row))
            DrawScreenRow(frame.text, view.firstRow + row, view.firstColumn, window.columns,
                          window.top + row, window.left, out);
    if (view.pinnedRow >= 0 && changed(view.pinnedRow))
        DrawScreenRow(frame.text, view.pinnedRow, view.pinnedColumn, window.columns,
                      window.top + window.rows, window.left, out);
    if (full && view.noticeRow >= 0) {
        MoveTo(out, view.noticeRow, window.left);
        TextColour(out, NoticeAttribute);
        out += SmallerNotice(window.columns);
    }
    out += "\x1b[0m";
    state.drawnCells = frame.text.cells;
    state.drawnView = view;
}

// The picture's place: pixel images end a row above the bottom, as a terminal scrolls once an
// image reaches its last row.
Area PictureArea() {
    const bool image = state.abilities.picture != TerminalPicture::Symbols;
    const int rows = image ? std::max(1, state.rows - 1) : state.rows;
    return FitPicture(state.columns, rows, state.abilities.cellWidth, state.abilities.cellHeight);
}

void DrawPicture(const pc::VisibleFrame& frame, std::string& out) {
    const bool full = !state.drawnAnything || state.drawnKind == pc::FrameKind::Text;
    if (!state.picture) state.picture = std::make_unique<Picture>(state.abilities, PictureArea());
    if (full) {
        ClearScreen(out);
        state.drawnPicture.clear();
    }
    const Area area = state.picture->Where();
    if (!state.picture->Symbols()) {
        MoveTo(out, area.top, area.left);
        state.picture->RenderImage(frame, out);
        return;
    }
    state.picture->RenderCells(frame, state.cells);
    const bool compare = state.drawnPicture.size() == state.cells.size();
    Cell colours{};
    bool coloursSet = false;
    int nextRow = -1, nextColumn = -1;  // where the terminal's cursor stands after the last cell
    for (int row = 0; row < area.rows; ++row) {
        for (int column = 0; column < area.columns; ++column) {
            const size_t i = size_t(row * area.columns + column);
            const Cell& cell = state.cells[i];
            if (compare && cell == state.drawnPicture[i]) continue;
            if (row != nextRow || column != nextColumn)
                MoveTo(out, area.top + row, area.left + column);
            if (!coloursSet || cell.foreground != colours.foreground ||
                cell.background != colours.background) {
                CellColours(out, cell);
                colours = cell;
                coloursSet = true;
            }
            state.abilities.charset.Append(out, cell.character);
            nextRow = row;
            nextColumn = column + 1;
        }
    }
    out += "\x1b[0m";
    state.drawnPicture = state.cells;
}

bool SamePicture(const pc::VisibleFrame& a, const pc::VisibleFrame& b) {
    return a.kind == b.kind && a.lineRepeat == b.lineRepeat && a.dac == b.dac &&
           a.planes == b.planes;
}

// The player's lines in the lower left corner, in bright white on black (reverse video where the
// terminal has no colours), on top of whatever was drawn there.
void DrawOverlay(std::string& out) {
    const int rows = std::min(int(state.overlay.size()), state.rows);
    for (int i = 0; i < rows; ++i) {
        const std::string& line = state.overlay[state.overlay.size() - size_t(rows) + size_t(i)];
        MoveTo(out, state.rows - rows + i, 0);
        out += state.abilities.colours == Colours::None ? "\x1b[0;7m " : "\x1b[0;97;40m ";
        out.append(line, 0, size_t(std::max(0, state.columns - 2)));
        out += " \x1b[0m";
    }
}

void Present(bool forceFull) {
    if (!state.haveLatest || state.out.Pending()) return;
    const pc::VisibleFrame& frame = *state.latest;
    if (forceFull) state.drawnAnything = false;
    const TextView view = ViewTextScreen(frame.text, state.columns, state.rows);
    // The cursor in the window's cells, 0-based.
    const int cursorColumn = frame.text.cursorColumn - 1 - view.firstColumn,
              cursorRow = frame.text.cursorRow - 1 - view.firstRow;
    const bool cursor = frame.kind == pc::FrameKind::Text && frame.text.cursorVisible &&
                        cursorColumn >= 0 && cursorColumn < view.window.columns && cursorRow >= 0 &&
                        cursorRow < view.window.rows;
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
        DrawText(frame, view, out);
    } else {
        const auto now = Clock::now();
        const bool fromText = !state.drawnAnything || state.drawnKind == pc::FrameKind::Text;
        if (!fromText && now < state.nextPicture) return;  // drawn when it is due
        state.haveLatest = false;
        if (!fromText && SamePicture(frame, *state.drawnFrame)) return;
        DrawPicture(frame, out);
        *state.drawnFrame = frame;
        // The next picture waits until the presenter's work since the last one is its share.
        const double cpu = ThreadCpuSeconds();
        const double spent = fromText ? 0 : cpu - state.cpuAtLastPicture;
        const double share = state.picture->Symbols() ? SymbolsShare : ImageShare;
        state.cpuAtLastPicture = cpu;
        const auto interval = std::max<Clock::duration>(
            FastestPicture, std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(spent / share)));
        // From when this picture was due, so that its share holds on average although pictures
        // are drawn only at the frames' pace; a long pause is not caught up on.
        state.nextPicture = std::max(state.nextPicture, now - interval) + interval;
    }
    state.drawnAnything = true;
    state.drawnKind = frame.kind;
    DrawOverlay(out);
    // The terminal's own cursor stands where the text screen shows one.
    if (cursor) {
        MoveTo(out, view.window.top + cursorRow, view.window.left + cursorColumn);
        if (!state.cursorShown) out += "\x1b[?25h";
    } else if (state.cursorShown) {
        out += "\x1b[?25l";
    }
    state.cursorShown = cursor;
    state.cursorColumn = frame.text.cursorColumn;
    state.cursorRow = frame.text.cursorRow;
    const bool image = frame.kind != pc::FrameKind::Text && !state.picture->Symbols();
    if (!image && out.size() <= LargestSynchronizedUpdate) {
        state.out.Append(BeginUpdate);
        state.out.Append(out);
        state.out.Append(EndUpdate);
    } else {
        state.out.Append(out);
    }
    state.out.Flush();
}

void PushKeys(const std::vector<BiosKey>& keys) {
    for (const BiosKey& key : keys) PressKey(key);
}

void FeedKeys(std::string_view bytes) {
    std::vector<BiosKey> keys;
    state.input.Feed(bytes, keys);
    state.escapeDeadline = Clock::now() + EscapeTimeout;
    PushKeys(keys);
}

void CloseInput() {
    state.inputOpen = false;
    SetKeysCanCome(false);
}

void ReadInput() {
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        CloseInput();
        return;
    }
    FeedKeys(std::string_view(buffer, size_t(n)));
}

// Asks the terminal what it can show and waits a moment for the answers. What else comes in
// meanwhile is keys.
void AskTheTerminal() {
    const auto deadline = Clock::now() + QueryTimeout;
    state.out.Append(Queries);
    if (!state.out.Drain(QueryTimeout, deadline)) return;
    std::string partial, keys;
    while (!state.answers.complete) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, int(left)) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        ReadAnswers(std::string_view(buffer, size_t(n)), partial, state.answers, keys);
    }
    keys += partial;
    if (!keys.empty()) FeedKeys(keys);
}

void TakeScreen() {
    state.out.Append(EnterScreen);
    state.out.Flush();
    state.drawnAnything = false;
    state.picture.reset();
}

// SIGTSTP: the terminal as the shell had it before the process stops; SIGCONT: taken back and
// drawn again whole.
void Suspend() {
    if (state.output == Output::Screen) {
        state.out.Append(LeaveScreen);
        state.out.Drain(LeavePatience, Clock::now() + LeaveLimit);
    }
    if (state.modeSaved) tcsetattr(STDIN_FILENO, TCSANOW, &state.savedMode);
}

void Resume() {
    if (state.modeSaved) tcsetattr(STDIN_FILENO, TCSANOW, &state.rawMode);
    if (state.output != Output::Screen) return;
    ReadSize();
    TakeScreen();
    state.haveLatest = state.haveLatest || state.serial > 0;
}

}  // namespace

void Open(Output output, TerminalPicture picture) {
    std::fflush(stdout);
    // The screens need libchafa for their mosaics and to know the terminal; without it, plain
    // lines.
    std::string chafaError;
    if (output == Output::Screen && !LoadChafa(chafaError)) {
        std::fprintf(stderr,
                     "quorvane: libchafa cannot be loaded (%s); the terminal gets plain lines\n",
                     chafaError.c_str());
        output = Output::PlainLines;
        pc::SetTextLeaveHook(WriteTextScreenOnce);
    }
    state = State{};
    state.output = output;
    state.inputOpen = fcntl(STDIN_FILENO, F_GETFL) != -1;
    state.inputIsTerminal = state.inputOpen && isatty(STDIN_FILENO) == 1;
    if (output == Output::Screen) state.out.Open(STDOUT_FILENO);
    if (state.inputIsTerminal && tcgetattr(STDIN_FILENO, &state.savedMode) == 0) {
        state.modeSaved = true;
        restoreMode = state.savedMode;
        restoreOutput = output == Output::Screen ? state.out.Descriptor() : -1;
        session::ArmRestore(RestoreOnFault);
        // Raw input: every key at once, no echo, Ctrl-C and Ctrl-Z as bytes. Output processing
        // stays on.
        termios raw = state.savedMode;
        raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cflag = (raw.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        state.rawMode = raw;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    session::SetStopHooks(Suspend, Resume);
    // Keys are waited for only from a terminal: a pipe may stay open and never write, and a menu
    // must not wait for a key that can never come. What a pipe does send is still read.
    SetKeysCanCome(state.inputIsTerminal);
    if (output != Output::Screen) return;

    ReadSize();
    if (picture == TerminalPicture::Auto && state.inputIsTerminal) AskTheTerminal();
    const char* term = std::getenv("TERM");
    state.abilities =
        DecideAbilities(Environment(), picture, state.answers, state.columns, state.rows,
                        state.pixelWidth, state.pixelHeight, TerminfoColours(term ? term : ""));
    state.abilities.charset = Charset::OfLocale();
    // The alternate screen keeps the shell's lines; no wrap at the right edge; a blinking
    // underline cursor as the text screen's.
    TakeScreen();
}

void Loop() {
    while (!session::ProgramEnded()) {
        pollfd fds[3] = {{int(session::WakeHandle()), POLLIN, 0},
                         {state.inputOpen ? STDIN_FILENO : -1, POLLIN, 0},
                         {state.out.Pending() ? state.out.Descriptor() : -1, POLLOUT, 0}};
        // About one retrace; keys alone (plain lines) need no such pace.
        auto wait = std::chrono::milliseconds(state.output == Output::Screen ? 14 : 1000);
        const auto now = Clock::now();
        if (state.input.Waiting())
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      state.escapeDeadline - now) +
                                      std::chrono::milliseconds(1));
        if (poll(fds, 3, int(std::max<int64_t>(wait.count(), 0))) < 0 && errno != EINTR) break;
        session::ServiceRequests();
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadInput();
        if (fds[1].revents & POLLNVAL) CloseInput();
        if (state.input.Waiting() && Clock::now() >= state.escapeDeadline) {
            std::vector<BiosKey> keys;
            state.input.Flush(keys);
            PushKeys(keys);
        }
        if (state.output != Output::Screen) continue;
        if (fds[2].revents) state.out.Flush();
        bool resized = false;
        if (session::TakeResize()) {
            const int columns = state.columns, rows = state.rows;
            const int cellWidth = state.abilities.cellWidth,
                      cellHeight = state.abilities.cellHeight;
            ReadSize();
            if (state.pixelWidth >= state.columns && state.pixelHeight >= state.rows) {
                state.abilities.cellWidth = state.pixelWidth / state.columns;
                state.abilities.cellHeight = state.pixelHeight / state.rows;
            }
            resized = columns != state.columns || rows != state.rows ||
                      cellWidth != state.abilities.cellWidth ||
                      cellHeight != state.abilities.cellHeight;
            if (resized) state.picture.reset();
        }
        if (player::TakeFrameToShow(state.incoming, state.serial)) {
            std::swap(state.incoming, state.latest);
            state.haveLatest = true;
        }
        // The player's lines: what they cover, or covered, is drawn again, whole.
        const bool overlayChanged = player::TakeOverlay(state.overlay);
        if ((resized || overlayChanged) && state.drawnAnything) state.haveLatest = true;
        Present(resized || overlayChanged);
    }
}

void Close() {
    if (state.output == Output::Screen) {
        if (state.drawnAnything && state.drawnKind != pc::FrameKind::Text &&
            state.abilities.picture == TerminalPicture::Kitty)
            state.out.Append(KittyDeleteImage);
        state.out.Append(LeaveScreen);
        state.out.Drain(LeavePatience, Clock::now() + LeaveLimit);
    }
    if (state.modeSaved) tcsetattr(STDIN_FILENO, TCSANOW, &state.savedMode);
    state.stalled = state.out.Stalled();
    state.out.Close();
    state.picture.reset();
    session::SetStopHooks(nullptr, nullptr);
    session::DisarmRestore();
    SetKeysCanCome(false);
}

bool Stalled() { return state.stalled; }

}  // namespace host::terminal

namespace host {

namespace {

// Standard output must be the terminal; a terminal that takes no escape sequences (TERM=dumb)
// still sends keys, and its text screens go to the console as plain lines.
bool OpenTerminal(const Settings& settings, std::string&) {
    if (!platform::OutputIsTerminal()) return false;
    const char* term = std::getenv("TERM");
    terminal::Open(terminal::DumbTerminal(term ? term : "") ? terminal::Output::PlainLines
                                                            : terminal::Output::Screen,
                   settings.terminalPicture);
    return true;
}

bool DrawsTheScreen() { return terminal::state.output == terminal::Output::Screen; }
bool Yes() { return true; }
const Presenter* InsteadOfTheTerminal() { return &PlainPresenter(); }

constexpr Presenter Terminal{
    .name = "terminal",
    .instead = "the terminal",
    .Open = OpenTerminal,
    .Present = terminal::Loop,
    .Close = terminal::Close,
    .TakesFrames = DrawsTheScreen,
    .ShowsTextScreens = DrawsTheScreen,
    .HoldsTheTerminal = Yes,
    .Stalled = terminal::Stalled,
    .fallback = InsteadOfTheTerminal,
};

}  // namespace

const Presenter& TerminalPresenter() { return Terminal; }

}  // namespace host

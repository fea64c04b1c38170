#include "host/settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/cp437.h"
#include "host/files.h"
#include "host/keys.h"
#include "host/platform.h"

namespace host {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(uint8_t(c)));
    return out;
}

namespace {

// A value as the error line shows it: in quotes and on one line, however long or strange it is.
// Control characters, quotes, backslashes and bytes that are not UTF-8 are escaped; past
// ShownValueLength characters it is cut off with an ellipsis.
constexpr size_t ShownValueLength = 60;

std::string Escape(const char* format, unsigned value) {
    char escape[16];
    std::snprintf(escape, sizeof escape, format, value);
    return escape;
}

// The next character of `value` as the error line shows it; moves `pos` past it.
std::string ShownCharacter(std::string_view value, size_t& pos) {
    const size_t from = pos;
    char32_t c = 0;
    DecodeUtf8(value, pos, c);
    std::string encoded;
    AppendUtf8(encoded, c);
    // A malformed sequence, an overlong form, a surrogate or a code point past U+10FFFF is not
    // UTF-8: it is shown a byte at a time.
    if (encoded != value.substr(from, pos - from) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        pos = from + 1;
        return Escape("\\x%02X", uint8_t(value[from]));
    }
    switch (c) {
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        case '"': return "\\\"";
        case '\\': return "\\\\";
        default: break;
    }
    if (c < 0x20 || c == 0x7F) return Escape("\\x%02X", unsigned(c));
    if (c >= 0x80 && c <= 0x9F) return Escape("\\u%04X", unsigned(c));
    return encoded;
}

}  // namespace

std::string ShownText(std::string_view text) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) out += ShownCharacter(text, pos);
    return out;
}

namespace {

std::string Quoted(std::string_view value) {
    std::string out = "\"";
    size_t shown = 0;
    for (size_t pos = 0; pos < value.size();) {
        const size_t from = pos;
        const std::string piece = ShownCharacter(value, pos);
        // A character shown as itself takes one place, an escape as many as it has.
        const size_t width = piece == value.substr(from, pos - from) ? 1 : piece.size();
        if (shown + width > ShownValueLength) {
            out += "\u2026";
            break;
        }
        out += piece;
        shown += width;
    }
    return out + "\"";
}

// An empty value counts as not set, so `QUORVANE_SEED= quorvane` runs as without it.
std::optional<std::string> Value(const EnvironmentLookup& lookup, const char* name) {
    auto value = lookup(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// One of the words of a setting that takes a word, in any case.
template <typename T>
struct Word {
    const char* word;
    T value;
};

template <typename T, size_t N>
bool ReadWord(const std::string& value, const Word<T> (&words)[N], T& out) {
    const std::string v = Lower(value);
    for (const Word<T>& w : words) {
        if (v == w.word) {
            out = w.value;
            return true;
        }
    }
    return false;
}

struct DisplayChoice {
    DisplayKind kind;
    bool fullscreen;
};
constexpr Word<DisplayChoice> DisplayWords[] = {{"window", {DisplayKind::Window, false}},
                                                {"fullscreen", {DisplayKind::Window, true}},
                                                {"terminal", {DisplayKind::Terminal, false}},
                                                {"none", {DisplayKind::None, false}}};
constexpr Word<TerminalPicture> TerminalWords[] = {{"auto", TerminalPicture::Auto},
                                                   {"symbols", TerminalPicture::Symbols},
                                                   {"sixel", TerminalPicture::Sixel},
                                                   {"kitty", TerminalPicture::Kitty}};
constexpr Word<pc::ClockKind> ClockWords[] = {{"real", pc::ClockKind::Real},
                                              {"virtual", pc::ClockKind::Virtual}};
constexpr Word<AudioOutputKind> AudioWords[] = {{"auto", AudioOutputKind::Auto},
                                                {"pulse", AudioOutputKind::Pulse},
                                                {"sdl", AudioOutputKind::Sdl},
                                                {"none", AudioOutputKind::None}};

// A decimal from 0 to 2^32 - 1.
bool ReadSeed(const std::string& value, uint32_t& seed) {
    uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint64_t(c - '0');
        if (n > UINT32_MAX) return false;
    }
    seed = uint32_t(n);
    return true;
}

// A video file by its extension; anything else names a directory, which must not be a file.
bool ReadRecord(const std::string& value, bool& video) {
    const std::string v = Lower(value);
    video = v.ends_with(".mp4") || v.ends_with(".mkv") || v.ends_with(".webm");
    if (video) return true;
    const files::Status st = files::StatusOf(value);
    return !st.exists || st.directory;
}

// The directory part of a path: "." for a bare name, "/" for a name at the root (and on
// Windows "C:\" for one at a drive's).
std::string DirectoryOf(std::string path) {
    while (path.size() > 1 && files::IsSeparator(path.back())) path.pop_back();
    size_t slash = path.size();
    while (slash > 0 && !files::IsSeparator(path[slash - 1])) --slash;
    if (slash == 0) return ".";
    size_t end = slash - 1;
    while (end > 0 && files::IsSeparator(path[end - 1])) --end;
    const bool drive = files::IsSeparator('\\') && end == 2 && path[1] == ':';
    return path.substr(0, end == 0 || drive ? end + 1 : end);
}

// The reason a call failed, after `what` it was about (empty: the value itself). The refusal
// names no path beyond the value it quotes, so that it stays one short line.
std::string Because(int error, const char* what = "") {
    return std::string(what) + std::strerror(error);
}

// Why this user could not make and replace files in `dir`, empty when it can.
std::string UnwritableDirectory(const std::string& dir, const char* what) {
    const files::Status st = files::StatusOf(dir);
    if (!st.exists) return Because(st.error, what);
    if (!st.directory) return Because(ENOTDIR, what);
    if (const int denied = files::AccessError(dir, false, true, true)) return Because(denied, what);
    return "";
}

// Why a recording to `value` could not start, empty when it can. A video file is written beside
// its name and then put in its place, so its directory must take new files, and a file already
// there must be a regular one (a symbolic link is followed to the file it names). A directory
// must be one to write in, or one that can be made.
std::string RecordTargetTrouble(const std::string& value, bool video) {
    if (video) {
        std::string target = value;
        if (const files::Status name = files::LinkStatusOf(value); name.exists) {
            const files::Status st = files::StatusOf(value);
            if (!st.exists) return Because(st.error);
            if (!st.regular) return "not a regular file to replace";
            int why = 0;
            if (!files::RealPath(value, target, why)) return Because(why);
        } else if (name.error != ENOENT) {
            return Because(name.error);
        }
        return UnwritableDirectory(DirectoryOf(target), "its directory: ");
    }
    if (const files::Status st = files::StatusOf(value); st.exists) {
        if (const int denied = files::AccessError(value, true, true, true)) return Because(denied);
        return "";
    } else if (st.error != ENOENT) {
        return Because(st.error);
    }
    // The nearest directory that is there makes the rest.
    std::string dir = value;
    for (;;) {
        dir = DirectoryOf(dir);
        const files::Status st = files::StatusOf(dir);
        if (st.exists || st.error != ENOENT || dir == "." || dir == "/") break;
        if (DirectoryOf(dir) == dir) break;  // a root ("C:\") that is not there
    }
    return UnwritableDirectory(dir, "the directory it would be made in: ");
}

// SECONDS: a non-negative decimal with an optional fraction, in nanoseconds. Fraction digits past
// the ninth are below the clock's grain and are dropped.
bool ReadSeconds(std::string_view text, size_t& pos, int64_t& nanos) {
    int64_t whole = 0;
    int wholeDigits = 0;
    while (pos < text.size() && std::isdigit(uint8_t(text[pos]))) {
        if (++wholeDigits > 9) return false;  // past 31 years: a slip, and it keeps int64 safe
        whole = whole * 10 + (text[pos++] - '0');
    }
    int64_t fraction = 0, scale = pc::NanosPerSecond;
    int fractionDigits = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && std::isdigit(uint8_t(text[pos]))) {
            if (scale > 1) {
                scale /= 10;
                fraction += (text[pos] - '0') * scale;
            }
            ++pos;
            ++fractionDigits;
        }
    }
    if (wholeDigits == 0 && fractionDigits == 0) return false;
    nanos = whole * pc::NanosPerSecond + fraction;
    return true;
}

// KEY: one of the names, or a single character (',' and ':' included: the key ends where the
// next press begins).
bool ReadKeyName(std::string_view text, size_t& pos, BiosKey& key) {
    size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    while (!word.empty() && word.back() == ' ' && word.size() > 1) word.remove_suffix(1);
    if (word.size() > 1 && KeyForName(word, key)) {
        pos = end;
        return true;
    }
    // A single character, which may be the separator itself ("2:,").
    size_t next = pos;
    char32_t c = 0;
    if (!DecodeUtf8(text, next, c) || !KeyForUnicode(c, key)) return false;
    while (next < text.size() && text[next] == ' ') ++next;
    if (next != text.size() && text[next] != ',') return false;
    pos = next;
    return true;
}

bool ReadKeys(std::string_view text, std::vector<KeyPress>& keys) {
    size_t pos = 0;
    for (;;) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        KeyPress press;
        BiosKey key;
        if (!ReadSeconds(text, pos, press.when)) return false;
        if (pos >= text.size() || text[pos] != ':') return false;
        ++pos;
        if (pos >= text.size() || !ReadKeyName(text, pos, key)) return false;
        press.ascii = key.ascii;
        press.scan = key.scan;
        keys.push_back(press);
        if (pos == text.size()) return true;
        ++pos;  // the comma
    }
}

}  // namespace

bool ReadAudioOutput(const std::string& value, AudioOutputKind& kind) {
    return ReadWord(value, AudioWords, kind);
}

std::optional<std::string> ProcessEnvironment(const std::string& name) {
    return platform::EnvironmentVariable(name);
}

bool ReadSettings(const EnvironmentLookup& lookup, const DisplayProbes& probes, Settings& settings,
                  std::string& error) {
    settings = Settings{};

    if (const auto v = Value(lookup, "QUORVANE_DISPLAY")) {
        DisplayChoice choice{};
        if (!ReadWord(*v, DisplayWords, choice)) {
            error =
                "QUORVANE_DISPLAY takes window, fullscreen, terminal or none, not " + Quoted(*v);
            return false;
        }
        settings.display = choice.kind;
        settings.fullscreen = choice.fullscreen;
        settings.displayGiven = true;
    }

    if (const auto v = Value(lookup, "QUORVANE_TERMINAL")) {
        if (!ReadWord(*v, TerminalWords, settings.terminalPicture)) {
            error = "QUORVANE_TERMINAL takes auto, symbols, sixel or kitty, not " + Quoted(*v);
            return false;
        }
    }

    if (const auto v = Value(lookup, "QUORVANE_RECORD")) {
        if (!ReadRecord(*v, settings.recordVideo)) {
            error =
                "QUORVANE_RECORD takes a file ending in .mp4, .mkv or .webm, or a directory, "
                "not " +
                Quoted(*v);
            return false;
        }
        const std::string trouble = RecordTargetTrouble(*v, settings.recordVideo);
        if (!trouble.empty()) {
            error = "QUORVANE_RECORD takes a file or a directory that can be written, not " +
                    Quoted(*v) + " (" + trouble + ")";
            return false;
        }
        settings.record = *v;
    }

    settings.clock = settings.record.empty() ? pc::ClockKind::Real : pc::ClockKind::Virtual;
    if (const auto v = Value(lookup, "QUORVANE_CLOCK")) {
        if (!ReadWord(*v, ClockWords, settings.clock)) {
            error = "QUORVANE_CLOCK takes real or virtual, not " + Quoted(*v);
            return false;
        }
    }

    if (const auto v = Value(lookup, "QUORVANE_SEED")) {
        uint32_t seed = 0;
        if (!ReadSeed(*v, seed)) {
            error =
                "QUORVANE_SEED takes an unsigned integer from 0 to 4294967295, not " + Quoted(*v);
            return false;
        }
        settings.seed = seed;
    }

    if (const auto v = Value(lookup, "QUORVANE_KEYS")) {
        if (!ReadKeys(*v, settings.keys)) {
            error =
                "QUORVANE_KEYS takes comma-separated SECONDS:KEY presses (KEY a character or "
                "enter, esc, space, up, down, backspace), not " +
                Quoted(*v);
            settings.keys.clear();
            return false;
        }
    }

    if (const auto v = Value(lookup, "QUORVANE_VOLUME")) {
        uint32_t volume = 0;
        if (!ReadSeed(*v, volume) || volume > 100) {
            error = "QUORVANE_VOLUME takes a whole number from 0 to 100, not " + Quoted(*v);
            return false;
        }
        settings.volume = int(volume);
    }

    if (const auto v = Value(lookup, "QUORVANE_START")) {
        size_t pos = 0;
        if (!ReadSeconds(*v, pos, settings.start) || pos != v->size()) {
            error = "QUORVANE_START takes SECONDS into the show (such as 20 or 31.5), not " +
                    Quoted(*v);
            settings.start = 0;
            return false;
        }
    }

    if (const auto v = Value(lookup, "QUORVANE_ROWLOG")) {
        const files::Status st = files::StatusOf(*v);
        if (st.directory) {
            error = "QUORVANE_ROWLOG takes the name of a file to write, not the directory " +
                    Quoted(*v);
            return false;
        }
        // A file that holds something is someone's, the show's own data files among them.
        if (st.regular && st.size > 0) {
            error = "QUORVANE_ROWLOG takes the name of a new or empty file, not " + Quoted(*v) +
                    ", which holds " + std::to_string(st.size) + " bytes";
            return false;
        }
        settings.rowLog = *v;
    }

    if (const auto v = Value(lookup, "QUORVANE_AUDIO")) {
        if (!ReadAudioOutput(*v, settings.audio)) {
            error = "QUORVANE_AUDIO takes auto, pulse, sdl or none, not " + Quoted(*v);
            return false;
        }
        settings.audioGiven = true;
    }

    if (!settings.displayGiven) {
        const bool displaySet = !probes.windowNeedsDisplayServer || Value(lookup, "DISPLAY") ||
                                Value(lookup, "WAYLAND_DISPLAY");
        if (displaySet && probes.windowOpens && probes.windowOpens())
            settings.display = DisplayKind::Window;
        else if (probes.outputIsTerminal && probes.outputIsTerminal())
            settings.display = DisplayKind::Terminal;
        else
            settings.display = DisplayKind::None;
    }
    return true;
}

}  // namespace host

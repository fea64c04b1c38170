/*
 * Works out what the terminal can draw by weighing its own replies against what its environment
 * suggests. ReadAnswers is fed raw input piece by piece, filling an Answers and passing everything
 * else on as keys. DecideAbilities then combines those answers with the variables, libchafa's
 * database, the terminfo colour count and the window size, each choice falling through from the
 * strongest evidence to a default.
 */
#include "host/terminal/detect.h"

#include <cstdlib>
#include <optional>

#include "host/terminal/chafa.h"

namespace host::terminal {

namespace {

constexpr char Esc = '\x1b';

// Requiring '=' right after the name keeps "TERM" from matching "TERMINFO=x". The first match
// wins, and "NAME=" gives an empty value, which still counts as set. The view points into the
// entry, so `environment` must outlive it.
std::optional<std::string_view> Variable(const std::vector<std::string>& environment,
                                         std::string_view name) {
    for (const std::string& entry : environment)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return std::string_view(entry).substr(name.size() + 1);
    return std::nullopt;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The numbers of a CSI parameter string such as "?62;4;6".
std::vector<int> Parameters(std::string_view text) {
    std::vector<int> numbers;
    if (!text.empty() && text[0] == '?') text.remove_prefix(1);
    int n = 0;
    bool any = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            // The cap keeps the next n * 10 + 9 within int however many digits arrive.
            n = std::min(n * 10 + (c - '0'), 1'000'000);
            any = true;
        } else {
            numbers.push_back(any ? n : 0);
            n = 0;
            any = false;
        }
    }
    // The last number has no separator after it, so it is added here: "?62;4;6" gives 62, 4, 6. A
    // missing number counts as 0, and an empty string gives a single 0.
    numbers.push_back(any ? n : 0);
    return numbers;
}

// What libchafa's terminal database makes of the environment.
struct Known {
    bool sixel = false, kitty = false, colours256 = false;
};

Known FromDatabase(const std::vector<std::string>& environment) {
    // A null-terminated array of pointers into the entries' own characters, valid only while
    // `environment` is unchanged.
    std::vector<gchar*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<gchar*>(entry.c_str()));
    envp.push_back(nullptr);
    Known known;
    std::string error;
    const ChafaLibrary* chafa = LoadChafa(error);
    // Without the library all three stay false, and the decision rests on the answers, the
    // variables and terminfo.
    if (!chafa) return known;
    ChafaTermInfo* info = chafa->term_db_detect(chafa->term_db_get_default(), envp.data());
    known.sixel = chafa->term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS);
    known.kitty = chafa->term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
    known.colours256 = chafa->term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FG_256);
    chafa->term_info_unref(info);
    return known;
}

}  // namespace

void ReadAnswers(std::string_view bytes, std::string& partial, Answers& answers,
                 std::string& keys) {
    // `in` views `partial`, so nothing may change `partial` until the erase at the end. A break
    // leaves `pos` on the ESC of an unfinished sequence, which is how it survives to the next
    // call.
    partial.append(bytes);
    const std::string_view in = partial;
    size_t pos = 0;
    while (pos < in.size()) {
        if (in[pos] != Esc) {
            keys += in[pos++];
            continue;
        }
        if (pos + 1 >= in.size()) break;  // the rest may still come
        const char kind = in[pos + 1];
        if (kind == '_') {  // an application program command: the graphics answer
            const size_t end = in.find("\x1b\\", pos + 2);
            if (end == std::string_view::npos) break;
            const std::string_view body = in.substr(pos + 2, end - pos - 2);
            // 31 is the image number sent in Queries, so a reply about another image is dropped
            // without setting anything.
            if (body.substr(0, 1) == "G" && Contains(body, "i=31") && Contains(body, ";OK"))
                answers.kitty = true;
            pos = end + 2;
            continue;
        }
        if (kind == '[') {
            size_t end = pos + 2;
            while (end < in.size() && (uint8_t(in[end]) < 0x40 || uint8_t(in[end]) > 0x7E)) ++end;
            if (end >= in.size()) break;
            const std::string_view params = in.substr(pos + 2, end - pos - 2);
            const char final = in[end];
            if (final == 'c' && params.substr(0, 1) == "?") {
                const std::vector<int> attributes = Parameters(params);
                // Starts at 1 because the first parameter is the terminal's class, not a feature.
                // For "?62;4;6" the 4 at index 1 sets sixel.
                for (size_t i = 1; i < attributes.size(); ++i)
                    if (attributes[i] == 4) answers.sixel = true;
                answers.complete = true;
            } else if (final == 't' && params.substr(0, 2) == "6;") {
                const std::vector<int> size = Parameters(params);
                // Height comes before width: "6;16;8" means cells 8 wide and 16 high. A zero or
                // missing size leaves the earlier values alone.
                if (size.size() == 3 && size[1] > 0 && size[2] > 0) {
                    answers.cellHeight = size[1];
                    answers.cellWidth = size[2];
                }
            } else {
                // Passed on whole, ESC included, so that an arrow key typed during the wait can
                // still be decoded as one.
                keys.append(in.substr(pos, end + 1 - pos));  // a key after all
            }
            pos = end + 1;
            continue;
        }
        // Only the ESC is passed on here; the byte after it is examined afresh on the next turn,
        // as it may itself be an ESC that starts an answer.
        keys += in[pos++];
    }
    partial.erase(0, pos);
}

Abilities DecideAbilities(const std::vector<std::string>& environment, TerminalPicture asked,
                          const Answers& answers, int columns, int rows, int pixelWidth,
                          int pixelHeight, int terminfoColours) {
    Abilities abilities;
    const Known known = FromDatabase(environment);
    const std::string_view term = Variable(environment, "TERM").value_or("");
    // Inside a multiplexer the variables may name the terminal outside it, whose graphics do
    // not come through: only what answered counts then.
    const bool multiplexed = Variable(environment, "TMUX") || Variable(environment, "STY") ||
                             term.substr(0, 6) == "screen" || term.substr(0, 4) == "tmux";
    // Evidence from names alone, so it is used below only outside a multiplexer, whereas an actual
    // answer counts anywhere.
    const bool kittyNamed = Variable(environment, "KITTY_WINDOW_ID") || known.kitty;
    if (asked != TerminalPicture::Auto)
        abilities.picture = asked;
    else if (answers.kitty || (kittyNamed && !multiplexed))
        abilities.picture = TerminalPicture::Kitty;
    else if (answers.sixel || (known.sixel && !multiplexed))
        abilities.picture = TerminalPicture::Sixel;
    else
        abilities.picture = TerminalPicture::Symbols;

    const std::string_view colourTerm = Variable(environment, "COLORTERM").value_or("");
    // The order matters: COLORTERM outranks terminfo, and a known count below 8 outranks the
    // database. A count of 8 gives Indexed240 if the database knows 256 colours, else Indexed16.
    if (Contains(colourTerm, "truecolor") || Contains(colourTerm, "24bit"))
        abilities.colours = Colours::Direct;
    else if (terminfoColours != TerminalUnknown && terminfoColours < 8)
        abilities.colours = Colours::None;
    else if (terminfoColours >= 256 || known.colours256)
        abilities.colours = Colours::Indexed240;
    else
        abilities.colours = Colours::Indexed16;

    // Requiring at least one pixel per column and row rules out an unreported size of 0 and keeps
    // both quotients at 1 or more. The division drops any remainder: 1285 pixels over 80 columns
    // give 16.
    if (columns > 0 && rows > 0 && pixelWidth >= columns && pixelHeight >= rows) {
        abilities.cellWidth = pixelWidth / columns;
        abilities.cellHeight = pixelHeight / rows;
    } else if (answers.cellWidth > 0 && answers.cellHeight > 0) {
        abilities.cellWidth = answers.cellWidth;
        abilities.cellHeight = answers.cellHeight;
    }
    return abilities;
}

bool DumbTerminal(std::string_view term) { return term == "dumb"; }

}  // namespace host::terminal

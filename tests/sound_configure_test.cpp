// The setup screens on the text screen: the frame, the two dialogs cell by cell, and the screen
// sequence with what each choice stores.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/text.h"
#include "sound/configure.h"
#include "sound_test_support.h"

namespace {

using sound_test::LastLine;
using sound_test::Outcome;

// Short names so that the key lists in the cases read as a sequence of presses.
constexpr int Up = sound::KeyUp, Down = sound::KeyDown, Enter = sound::KeyEnter,
              Esc = sound::KeyEsc, Backspace = sound::KeyBackspace;
// An extended key the list has no use for: Press splits it into character 0 and scan code 0x4D,
// and the list test expects it to leave the selection alone.
constexpr int Right = 256 + 0x4D;

// Key codes as the screens read them, one a millisecond from now; a character is its own code,
// an extended key 256 plus its scan code.
void Press(const std::vector<int>& codes) {
    // The keys are scheduled before the screen that reads them is called, because ListMenu,
    // EntryBox and KitConfigure return only once their keys have been taken. Counting starts at
    // the machine's present time, so Press has to come after any reset of the machine in the same
    // case.
    int64_t when = pc::MachineTime();
    for (int code : codes) {
        when += pc::NanosPerMilli;
        // The split is by value: 0xE1 is 225, below 256, and goes in as a character, while Right
        // goes in as character 0 with its scan code.
        if (code >= 256)
            pc::ScheduleKey(when, 0, uint8_t(code - 256));
        else
            pc::ScheduleKey(when, uint8_t(code), 0);
    }
}

// What the screen showed while the program waited: the list title of each screen in turn, and
// where the cursor stood.
struct Watch {
    // Consecutive repeats are dropped, so a list that stays up over many calls of the hook, or
    // returns after an entry box under the same title, counts once.
    std::vector<std::string> titles;
    // Each move of the visible cursor adds one entry; a position seen again without a move in
    // between adds nothing.
    std::vector<std::pair<int, int>> cursorsShown;  // column, row
    bool cursorShownOffRow13 = false;
    // Overwritten on every call of the hook, so what remains is the item that was highlighted when
    // the key that closed the list was awaited.
    std::map<std::string, std::string> selected;  // the item last shown selected, by list title
};
// WatchScreen is handed only a time, so its findings are kept here. A test that checks them clears
// this before each case, or titles from the case before would be counted too.
Watch watch;

// Reads columns first to last, both included and counted from 1, and strips blanks at either end.
// An all-blank stretch gives an empty string. Because the padding is lost, this proves what a row
// says but not where it stands; ExpectCell is for that.
std::string CellsText(int first, int last, int row) {
    std::string s;
    for (int c = first; c <= last; ++c) s += char(pc::PeekText(c, row).character);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

// The time hook, run as the machine's time passes, which is how a test sees screens that are
// overwritten before KitConfigure returns. It only reads the text screen and adds to watch.
void WatchScreen(int64_t) {
    // Row 5, columns 8 to 73, is the title line of the list window; it is blank while only the
    // frame is drawn, and then no title or selection is recorded.
    const std::string title = CellsText(8, 73, 5);
    if (!title.empty() && (watch.titles.empty() || watch.titles.back() != title))
        watch.titles.push_back(title);
    // The highlight bar starts at column 10, one cell before the item text, so the attribute there
    // tells the selected row even for an empty item. If the selection is scrolled out of view no
    // row matches and the earlier entry stays.
    for (int row = 7; row < 7 + sound::ListRows && !title.empty(); ++row)
        if (pc::PeekText(10, row).attribute == 0x07) watch.selected[title] = CellsText(11, 71, row);
    const pc::TextScreen& t = pc::textScreen;
    if (t.cursorVisible) {
        // The empty check must come first, since back() on an empty vector is undefined.
        if (watch.cursorsShown.empty() ||
            watch.cursorsShown.back() != std::make_pair(t.cursorColumn, t.cursorRow))
            watch.cursorsShown.emplace_back(t.cursorColumn, t.cursorRow);
        if (t.cursorRow != 13) watch.cursorShownOffRow13 = true;
    }
}

// Fixture for the screens: a sound machine with an empty environment, default kit settings and the
// screen watcher hooked in. The kit's device table is global and some tests put their own Detect
// functions into it, so the fixture keeps the real ones and puts them back after each test.
class SoundConfigure : public sound_test::SoundMachine {
  protected:
    void SetUp() override {
        SoundMachine::SetUp();
        pc::SetEnvironment({});  // no UltraSound: the Sound Blaster answers on the virtual clock
        kit::KitSetDefaults();
        watch = {};
        pc::SetTimeHook(WatchScreen);
        // Taken before the test body runs, while the table still holds the real functions.
        for (int i = 0; i < kit::NumSoundDevices; ++i)
            savedDetect[i] = kit::SoundDeviceTable[i].Detect;
    }
    void TearDown() override {
        // Without this a replaced Detect, such as one that fails on its second call, would stay in
        // the table for whichever test runs next.
        for (int i = 0; i < kit::NumSoundDevices; ++i)
            kit::SoundDeviceTable[i].Detect = savedDetect[i];
        SoundMachine::TearDown();
    }
    // Also read inside ScreensFollowTheChosenDevice, which needs the real Sound Blaster detection
    // again after a case that switched it off.
    int (*savedDetect[kit::NumSoundDevices])(int*) = {};
};

// Compares one cell; column and row count from 1. The casts to int make a failure print numbers,
// where a uint8_t would be printed as a character.
void ExpectCell(int column, int row, uint8_t character, uint8_t attribute) {
    const pc::TextCell cell = pc::PeekText(column, row);
    EXPECT_EQ(int(cell.character), int(character)) << "column " << column << " row " << row;
    EXPECT_EQ(int(cell.attribute), int(attribute)) << "column " << column << " row " << row;
}

// Both ends are included; if first is greater than last nothing is checked.
void ExpectSpan(int first, int last, int row, uint8_t character, uint8_t attribute) {
    for (int c = first; c <= last; ++c) ExpectCell(c, row, character, attribute);
}

// ---- The frame ----

TEST_F(SoundConfigure, FrameRowsAndWindowEdges) {
    sound::DrawConfigureFrame();
    EXPECT_FALSE(pc::textScreen.cursorVisible);
    const std::string title = "TYMPA Sound System v1.20b configuration";
    // The title has 39 characters and is centred: 40 - 39 / 2 = 21, so it fills columns 21 to 59,
    // and the rule on row 2 has the same extent.
    for (int i = 0; i < 39; ++i) ExpectCell(21 + i, 1, uint8_t(title[size_t(i)]), 0x13);
    ExpectCell(20, 1, ' ', 0x10);
    ExpectCell(60, 1, ' ', 0x10);
    ExpectSpan(21, 59, 2, 196, 0x13);
    ExpectCell(20, 2, ' ', 0x10);
    ExpectCell(60, 2, ' ', 0x10);
    EXPECT_EQ(CellsText(1, 80, 24), "Use arrows to select, Enter to confirm or Esc to cancel");
    // The hint has 55 characters and starts at 40 - 55 / 2 = 13, so its last letter falls on
    // column 67. CellsText above strips blanks and could not notice a shift; these two cells pin
    // both ends.
    ExpectCell(13, 24, 'U', 0x13);
    ExpectCell(67, 24, 'l', 0x13);
    ExpectCell(12, 24, ' ', 0x10);
    ExpectCell(1, 3, ' ', 0x10);
    ExpectCell(80, 25, ' ', 0x10);

    // One screen row across the window: c7 and a7 are the character and attribute at column 7, and
    // so on, with mid and amid for all of columns 10 to 71. The low digit of an attribute is the
    // text colour: F on the left and top edges against 8 on the right and bottom makes the window
    // look raised, and the inner rule swaps them to look sunken.
    struct Row {
        int row;
        uint8_t c7, a7, c8, a8, c9, a9, mid, amid, c72, a72, c73, a73, c74, a74;
    };
    // clang-format off
    constexpr Row rows[] = {
        {4, 220, 0x1F, 220, 0x1F, 220, 0x1F, 220, 0x1F, 220, 0x1F, 220, 0x1F, 220, 0x18},
        {5, 219, 0x7F, ' ', 0x7F, ' ', 0x7F, ' ', 0x7F, ' ', 0x7F, ' ', 0x7F, 219, 0x78},
        {6, 219, 0x7F, ' ', 0x7F, 218, 0x78, 196, 0x78, 191, 0x7F, ' ', 0x7F, 219, 0x78},
        {7, 219, 0x7F, ' ', 0x7F, 179, 0x78, ' ', 0x78, 179, 0x7F, ' ', 0x7F, 219, 0x78},
        {20, 219, 0x7F, ' ', 0x7F, 179, 0x78, ' ', 0x78, 179, 0x7F, ' ', 0x7F, 219, 0x78},
        {21, 219, 0x7F, ' ', 0x7F, 192, 0x78, 196, 0x7F, 217, 0x7F, ' ', 0x7F, 219, 0x78},
        {22, 223, 0x1F, 223, 0x18, 223, 0x18, 223, 0x18, 223, 0x18, 223, 0x18, 223, 0x18},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        // Columns 6 and 75 lie just outside the window and must keep the background, so a window
        // drawn one cell too wide fails here. Rows 3 and 23 are checked the same way after the
        // loop.
        ExpectCell(6, r.row, ' ', 0x10);
        ExpectCell(7, r.row, r.c7, r.a7);
        ExpectCell(8, r.row, r.c8, r.a8);
        ExpectCell(9, r.row, r.c9, r.a9);
        ExpectSpan(10, 71, r.row, r.mid, r.amid);
        ExpectCell(72, r.row, r.c72, r.a72);
        ExpectCell(73, r.row, r.c73, r.a73);
        ExpectCell(74, r.row, r.c74, r.a74);
        ExpectCell(75, r.row, ' ', 0x10);
    }
    ExpectSpan(6, 75, 3, ' ', 0x10);
    ExpectSpan(6, 75, 23, ' ', 0x10);
}

// ---- The list menu ----

TEST_F(SoundConfigure, ListTitleIsCentredAndTheDefaultSelected) {
    struct Case {
        const char* title;
        int firstColumn;  // 40 minus half the length, rounded down
    };
    constexpr Case cases[] = {{"Select Sound Card", 32}, {"Select mixing rate", 31}};
    constexpr const char* items[] = {"one", "two", "three"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        sound::DrawConfigureFrame();
        // The Enter is queued first, so ListMenu draws, takes it and returns the default index 1.
        // The list is still on the screen afterwards, which is what the cell checks read.
        Press({Enter});
        EXPECT_EQ(sound::ListMenu(c.title, items, 3, 1), 1);
        // The title line is filled from column 8 to 73 whatever the title's length, so a shorter
        // title leaves nothing of a longer one behind.
        ExpectSpan(8, c.firstColumn - 1, 5, ' ', 0x70);
        const std::string title = c.title;
        for (size_t i = 0; i < title.size(); ++i)
            ExpectCell(c.firstColumn + int(i), 5, uint8_t(title[i]), 0x70);
        ExpectSpan(c.firstColumn + int(title.size()), 73, 5, ' ', 0x70);
        // Unselected, selected, unselected, then empty rows.
        ExpectCell(10, 7, ' ', 0x70);
        ExpectCell(11, 7, 'o', 0x70);
        // "one" and "two" take columns 11 to 13, so blanks begin at 14. "three" is longer, and on
        // its row only the first letter is checked.
        ExpectSpan(14, 71, 7, ' ', 0x70);
        ExpectCell(10, 8, ' ', 0x07);
        ExpectCell(11, 8, 't', 0x07);
        ExpectSpan(14, 71, 8, ' ', 0x07);
        ExpectCell(11, 9, 't', 0x70);
        // With three items on rows 7 to 9, the eleven rows left in the window are blanked in the
        // unselected colour.
        for (int row = 10; row <= 20; ++row) ExpectSpan(10, 71, row, ' ', 0x70);
        ExpectCell(9, 8, 179, 0x78);  // the rule stays
        ExpectCell(72, 8, 179, 0x7F);
    }
}

TEST_F(SoundConfigure, ItemTextIsCutAtItsField) {
    // The item field runs from column 11 to 71, which is 61 cells, so nine of the seventy
    // characters are cut and the rule at column 72 survives.
    const std::string longText(70, 'x');
    const char* items[] = {longText.c_str()};
    sound::DrawConfigureFrame();
    Press({Enter});
    EXPECT_EQ(sound::ListMenu("T", items, 1, 0), 0);
    ExpectSpan(11, 71, 7, 'x', 0x07);
    ExpectCell(72, 7, 179, 0x7F);
}

// A list longer than the window: Up and Down move the selection and scroll only when it leaves
// the fourteen rows.
TEST_F(SoundConfigure, ListScrollsWithTheSelection) {
    // The items hold pointers into these strings, so the vector must be complete before the
    // pointers are taken and must outlive the menu.
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) texts.push_back("Item " + std::to_string(i));
    std::vector<const char*> items;
    for (const std::string& t : texts) items.push_back(t.c_str());

    struct Case {
        const char* name;
        int defaultIndex;
        std::vector<int> keys;  // before the Enter
        // The top is the item expected on row 7. With fourteen rows, 14 Downs from item 0 select
        // item 14 and move the top to 1; 19 Downs give 19 - 13 = 6.
        int chosen, top;
    };
    const std::vector<int> down13(13, Down), down14(14, Down), down19(19, Down);
    // Fifteen Downs select item 15 with the top at 2. The fourteen Ups that follow reach item 1,
    // which lies above the top, so the window moves up by one row only and ends with both the
    // selection and the top at 1.
    std::vector<int> down15up14(15, Down);
    down15up14.insert(down15up14.end(), 14, Up);
    std::vector<int> down19more = down19;
    down19more.push_back(Down);
    // clang-format off
    const Case cases[] = {
        {"Up on the first item", 0, {Up}, 0, 0},
        {"to the bottom row without scrolling", 0, down13, 13, 0},
        {"one past the bottom row", 0, down14, 14, 1},
        {"back up past the top row", 0, down15up14, 1, 1},
        {"Down on the last item", 0, down19more, 19, 6},
        {"other keys ignored", 2, {'x', Right, ' ', Backspace}, 2, 0},
        {"a default below the window stays unscrolled", 17, {}, 17, 0},
        {"and scrolls on its first Down", 17, {Down}, 18, 5},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sound::DrawConfigureFrame();
        std::vector<int> keys = c.keys;
        keys.push_back(Enter);
        Press(keys);
        EXPECT_EQ(sound::ListMenu("Long", items.data(), 20, c.defaultIndex), c.chosen);
        for (int k = 0; k < sound::ListRows; ++k) {
            // The largest top is 6, so the index reaches 6 + 13 = 19 at most, the last of the
            // twenty texts.
            const int item = c.top + k;
            EXPECT_EQ(CellsText(11, 71, 7 + k), texts[size_t(item)]) << "row " << 7 + k;
            // With default 17 and top 0 the window shows items 0 to 13, so no row equals the
            // chosen one and every row must be in the unselected colour.
            EXPECT_EQ(int(pc::PeekText(11, 7 + k).attribute), item == c.chosen ? 0x07 : 0x70)
                << "row " << 7 + k;
        }
    }
}

TEST_F(SoundConfigure, EscCancelsAList) {
    constexpr const char* items[] = {"a", "b"};
    sound::DrawConfigureFrame();
    // The Down moves the selection first, so the result shows that Esc gives ListCancelled and not
    // the index the highlight had reached.
    Press({Down, Esc});
    EXPECT_EQ(sound::ListMenu("T", items, 2, 0), sound::ListCancelled);
}

// ---- The entry box ----

// The box for a prompt of length L is L + 4 wide from x = 40 - (L + 3) / 2; rows 10..15.
TEST_F(SoundConfigure, EntryBoxRowsForEitherPromptParity) {
    struct Case {
        const char* prompt;
        int x;
    };
    // clang-format off
    constexpr Case cases[] = {
        {"Enter Mixing Rate (in DECIMAL)", 24},  // 30: w 32
        {"Enter a value", 32},                   // 13: w 15
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        // Here w is the width without the two outer edges, so the box runs from x to x + w + 1. A
        // prompt of 30 gives x = 40 - 33 / 2 = 24 and columns 24 to 57; one of 13 gives x = 40 -
        // 16 / 2 = 32 and columns 32 to 48.
        const int L = int(std::string(c.prompt).size()), w = L + 2, x = c.x;
        sound::DrawConfigureFrame();
        Press({Enter});
        // The buffer needs one byte more than the limit passed to EntryBox, for the closing zero.
        char text[6];
        EXPECT_TRUE(sound::EntryBox(c.prompt, 5, text));
        // Left of the box and right of it the window is untouched.
        ExpectCell(x - 1, 12, ' ', 0x78);
        ExpectCell(x + w + 2, 12, ' ', 0x78);
        // One row of the box, named by offset from x, as in the frame test. Row 11 is missing from
        // the table because it carries the prompt, whose characters differ from cell to cell; it
        // is checked after the loop.
        struct Row {
            int row;
            uint8_t c0, a0, c1, a1, c2, a2, cm, am, cr, ar, cw, aw, cE,
                aE;  // x, x+1, x+2, the middle, x+w-1, x+w, x+w+1
        };
        // clang-format off
        const Row rows[] = {
            {10, 219, 0x3B, 223, 0x3B, 223, 0x3B, 223, 0x3B, 223, 0x3B, 223, 0x3B, 219, 0x38},
            {12, 219, 0x3B, ' ', 0x3B, 218, 0x38, 196, 0x38, 191, 0x3B, ' ', 0x3B, 219, 0x38},
            {13, 219, 0x3B, ' ', 0x3B, 179, 0x38, ' ', 0x30, 179, 0x3B, ' ', 0x3B, 219, 0x38},
            {14, 219, 0x3B, ' ', 0x3B, 192, 0x38, 196, 0x3B, 217, 0x3B, ' ', 0x3B, 219, 0x38},
            {15, 219, 0x3B, 220, 0x38, 220, 0x38, 220, 0x38, 220, 0x38, 220, 0x38, 219, 0x38},
        };
        // clang-format on
        for (const Row& r : rows) {
            SCOPED_TRACE(r.row);
            ExpectCell(x, r.row, r.c0, r.a0);
            ExpectCell(x + 1, r.row, r.c1, r.a1);
            ExpectCell(x + 2, r.row, r.c2, r.a2);
            ExpectSpan(x + 3, x + w - 2, r.row, r.cm, r.am);
            ExpectCell(x + w - 1, r.row, r.cr, r.ar);
            ExpectCell(x + w, r.row, r.cw, r.aw);
            ExpectCell(x + w + 1, r.row, r.cE, r.aE);
        }
        ExpectCell(x, 11, 219, 0x3B);
        ExpectCell(x + 1, 11, ' ', 0x3B);
        const std::string prompt = c.prompt;
        // The prompt starts at x + 2 and its L characters end at x + w - 1, which leaves one blank
        // at x + w before the right edge.
        for (int i = 0; i < L; ++i) ExpectCell(x + 2 + i, 11, uint8_t(prompt[size_t(i)]), 0x30);
        ExpectCell(x + w, 11, ' ', 0x38);
        ExpectCell(x + w + 1, 11, 219, 0x38);
    }
}

TEST_F(SoundConfigure, EntryBoxEditsItsText) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        bool confirmed;
        // The buffer is compared after a cancel too: in the Esc case EntryBox returns false but
        // the typed "9" is still there, so a caller has to go by the return value.
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"typed", {'2', 'a', '0', Enter}, true, "2a0"},
        {"a fourth character is ignored", {'1', '2', '3', '4', Enter}, true, "123"},
        {"backspace removes the last", {'1', '2', Backspace, '3', Enter}, true, "13"},
        {"backspace on nothing", {Backspace, '7', Enter}, true, "7"},
        {"extended and control keys ignored", {Up, Down, 9, 1, '5', Enter}, true, "5"},
        {"code page characters taken", {0xE1, Enter}, true, "\xE1"},
        {"Esc cancels", {'9', Esc}, false, "9"},
        {"empty", {Enter}, true, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sound::DrawConfigureFrame();
        // Cleared for each case, since the checks below use the first and the last cursor position
        // of this box alone.
        watch = {};
        Press(c.keys);
        // Three characters, the limit given to EntryBox, and the closing zero.
        char text[4];
        EXPECT_EQ(sound::EntryBox("Enter a value", 3, text), c.confirmed);
        EXPECT_EQ(std::string(text), c.text);
        // The box of a 13-character prompt starts at column 32: the text from column 35.
        EXPECT_EQ(CellsText(35, 37, 13), c.text);
        EXPECT_EQ(int(pc::PeekText(35, 13).attribute), 0x30);
        // The cursor stood after the text while a key was awaited, and is hidden at the end.
        ASSERT_FALSE(watch.cursorsShown.empty());
        // The first position is the empty field, seen before the first key arrives.
        EXPECT_EQ(watch.cursorsShown.front(), std::make_pair(35, 13));
        // The last position is the one held while the closing key was awaited, one column past the
        // text: after "13" that is column 37. In the Esc case the "9" still counts, giving 36.
        EXPECT_EQ(watch.cursorsShown.back().first, 35 + int(std::string(c.text).size()));
        EXPECT_FALSE(watch.cursorShownOffRow13);
        EXPECT_FALSE(pc::textScreen.cursorVisible);
    }
}

// ---- The sequence ----

const char* const CardTitle = "Select Sound Card";
// This title begins with the whole of CardTitle, so titles have to be compared as full lines,
// which WatchScreen's reading of row 5 allows; a search for the shorter one would match both.
const char* const PortTitle = "Select Sound Card I/O Port Address";
const char* const IrqTitle = "Select Sound Card IRQ Number";
const char* const DmaTitle = "Select Sound Card DMA Channel Number";
const char* const RateTitle = "Select mixing rate";
const char* const ModeTitle = "Select output mode";

// Stands in for a device's Detect function: finding no card is reported through the flag, while
// the return value stays errOk because the search itself did not fail.
int NoCard(int* detected) {
    *detected = 0;
    return kit::errOk;
}
// Shared by the two counting Detect functions below, so it has to be set to zero before each run
// that uses it.
int detectCalls = 0;
int CountedNoCard(int* detected) {
    ++detectCalls;
    return NoCard(detected);
}

TEST_F(SoundConfigure, ScreensFollowTheChosenDevice) {
    // A setting that still has this value was not stored by any screen, which is how the cases
    // tell an unvisited or cancelled screen from a chosen value.
    constexpr uint16_t NotGiven = kit::NotGiven;
    struct Case {
        const char* name;
        bool ultraSound;  // ULTRASND set, else the Sound Blaster answers
        bool noCard;      // and no Sound Blaster either
        std::vector<int> keys;
        // The result is 1 when the sequence ran to its end and 0 when Esc closed a list. Esc in an
        // entry box does not end the sequence. Choices stored before a cancelling Esc remain.
        int result;
        std::vector<const char*> titles;
        int16_t device;
        uint16_t cardType, port, irq, dma, rate, mode;
    };
    // Enter takes the detected card, and the port list opens on 220h, its second item; five Downs
    // from there land on "Other", the seventh, which opens the entry box.
    std::vector<int> portOther = {Enter, Down, Down, Down, Down, Down, Enter};
    std::vector<int> port2a0 = portOther, portEsc = portOther;
    // "2G0" is not hexadecimal, so the box opens again. Of "2A05" the box takes three characters,
    // giving 2A0h, and the last Esc cancels the IRQ list.
    port2a0.insert(port2a0.end(), {'2', 'G', '0', Enter, '2', 'A', '0', '5', Enter, Esc});
    // The first Esc closes only the box and the IRQ list follows, where Down goes from 5 to 7 and
    // Enter stores it. The second Esc ends the run on the DMA list, so port and DMA stay NotGiven.
    portEsc.insert(portEsc.end(), {'1', Esc, Down, Enter, Esc});
    // Four Enters lead to the rate list, which opens on 44100Hz with "Other" just below. 70000 is
    // above 65535, the most the 16-bit setting can hold, and the box reopens; Enter on the empty
    // box then stores 0, and Esc leaves the mode at 0.
    const std::vector<int> rate70000 = {Enter, Enter, Enter, Enter, Down,  Enter, '7',
                                        '0',   '0',   '0',   '0',   Enter, Enter, Esc};
    // After the rejected "1x" the box takes 22050. The mode list opens on 16-bit mono, so one Up
    // selects 8-bit stereo.
    const std::vector<int> rateBad = {Enter, Enter, Enter, Enter, Down, Enter, '1', 'x',  Enter,
                                      '2',   '2',   '0',   '5',   '0',  Enter, Up,  Enter};
    // Three Downs go from 220h to 250h, one Up from IRQ 5 to 4 and one Up from DMA 1 to 0. The
    // rate list needs six Ups from 44100Hz to 8000Hz; the seventh stays on the first item. The
    // last Down selects 16-bit stereo.
    const std::vector<int> lastRate = {Enter, Down, Down, Down, Enter, Up, Enter, Up,   Enter, Up,
                                       Up,    Up,   Up,   Up,   Up,    Up, Enter, Down, Enter};
    // clang-format off
    const Case cases[] = {
        {"UltraSound: port and output mode only", true, false, {Enter, Enter, Enter}, 1,
         {CardTitle, PortTitle, ModeTitle}, kit::DeviceUltraSound, 1, 0x220, NotGiven, NotGiven,
         44100, kit::Output16Bit | kit::OutputMono},
        {"UltraSound in stereo at 240h", true, false, {Enter, Down, Down, Enter, Down, Enter}, 1,
         {CardTitle, PortTitle, ModeTitle}, kit::DeviceUltraSound, 1, 0x240, NotGiven, NotGiven,
         44100, kit::Output16Bit | kit::OutputStereo},
        {"Sound Blaster: all five", false, false, {Enter, Enter, Enter, Enter, Enter, Enter}, 1,
         {CardTitle, PortTitle, IrqTitle, DmaTitle, RateTitle, ModeTitle}, kit::DeviceSoundBlaster,
         5, 0x220, 5, 1, 44100, kit::Output16Bit | kit::OutputMono},
        {"Sound Blaster: other choices", false, false, lastRate, 1,
         {CardTitle, PortTitle, IrqTitle, DmaTitle, RateTitle, ModeTitle}, kit::DeviceSoundBlaster,
         5, 0x250, 4, 0, 8000, kit::Output16Bit | kit::OutputStereo},
        {"No Sound chosen: nothing more", false, false, {Down, Down, Enter}, 1, {CardTitle},
         kit::DeviceNoSound, 1, NotGiven, NotGiven, NotGiven, 44100, 0},
        {"no card: opens on No Sound", false, true, {Enter}, 1, {CardTitle}, kit::DeviceNoSound, 1,
         NotGiven, NotGiven, NotGiven, 44100, 0},
        {"Esc on the card screen keeps the detected device", false, false, {Esc}, 0, {CardTitle},
         kit::DeviceSoundBlaster, NotGiven, NotGiven, NotGiven, NotGiven, 44100, 0},
        {"Esc on the port screen keeps the card", true, false, {Enter, Esc}, 0,
         {CardTitle, PortTitle}, kit::DeviceUltraSound, 1, NotGiven, NotGiven, NotGiven, 44100, 0},
        {"port 2G0 reopens, 2A0 gives 2A0h, a fourth key ignored", false, false, port2a0, 0,
         {CardTitle, PortTitle, IrqTitle}, kit::DeviceSoundBlaster, 5, 0x2A0, NotGiven, NotGiven,
         44100, 0},
        {"Esc in the port box stores nothing and goes on", false, false, portEsc, 0,
         {CardTitle, PortTitle, IrqTitle, DmaTitle}, kit::DeviceSoundBlaster, 5, NotGiven, 7,
         NotGiven, 44100, 0},
        {"rate 70000 reopens, an empty box gives 0", false, false, rate70000, 0,
         {CardTitle, PortTitle, IrqTitle, DmaTitle, RateTitle, ModeTitle}, kit::DeviceSoundBlaster,
         5, 0x220, 5, 1, 0, 0},
        {"rate 1x reopens, 22050 taken", false, false, rateBad, 1,
         {CardTitle, PortTitle, IrqTitle, DmaTitle, RateTitle, ModeTitle}, kit::DeviceSoundBlaster,
         5, 0x220, 5, 1, 22050, kit::Output8Bit | kit::OutputStereo},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a reset machine with its own hook, environment, settings and
        // watch, so that keys a case left unread cannot reach the next one. Press comes last
        // because it counts from the machine's clock.
        pc::ResetMachine(pc::ClockKind::Virtual);
        pc::SetTimeHook(WatchScreen);
        pc::SetEnvironment(c.ultraSound ? std::vector<std::string>{"ULTRASND=220,1,1,5,5"}
                                        : std::vector<std::string>{});
        // Assigned in every case, not just those without a card, so the real detection is back for
        // the cases that follow one.
        kit::SoundDeviceTable[kit::DeviceSoundBlaster].Detect =
            c.noCard ? NoCard : savedDetect[kit::DeviceSoundBlaster];
        kit::KitSetDefaults();
        watch = {};
        Press(c.keys);
        EXPECT_EQ(sound::KitConfigure(), c.result);
        // The expected titles are turned into strings so that their text is compared and not their
        // addresses.
        EXPECT_EQ(std::vector<std::string>(c.titles.begin(), c.titles.end()), watch.titles);
        const kit::Settings& s = kit::KitSettings;
        EXPECT_EQ(s.deviceNumber, c.device);
        // The number in the settings and the pointer to the current device must change together;
        // checking one alone would miss a screen that updates only the other.
        EXPECT_EQ(kit::currentSoundDevice, &kit::SoundDeviceTable[c.device]);
        EXPECT_EQ(s.cardType, c.cardType);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.irq, c.irq);
        EXPECT_EQ(s.dma, c.dma);
        EXPECT_EQ(s.mixingRate, c.rate);
        EXPECT_EQ(s.outputMode, c.mode);
    }
}

// The card list holds every card type in table order and opens on the one detected; the mode
// list offers what the device can do and opens on its last mono mode.
TEST_F(SoundConfigure, CardAndModeListsAndTheirDefaults) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::vector<int> keys;
        // An empty list here means that only the highlighted row is checked for the case.
        std::vector<std::string> rows;  // rows 7.. of the last list
        // This is 7 plus the index of the item. IRQ 7 is the fifth in its list, index 4, so row
        // 11; the Sound Blaster 16 is the tenth card, index 9, so row 16.
        int selectedRow;
    };
    // Five Enters accept card, port, IRQ, DMA and rate, and the Esc closes the mode list, which
    // stays on the screen to be read.
    const std::vector<int> sb = {Enter, Enter, Enter, Enter, Enter, Esc};
    // clang-format off
    const Case cases[] = {
        {"card list on the Sound Blaster 16", {}, {Esc},
         {"Gravis UltraSound (GF1 hardware mixing)", "Pro Audio Spectrum",
          "Pro Audio Spectrum plus", "Pro Audio Spectrum 16",
          "Windows Sound System (Crystal/Analog CODEC)", "Sound Blaster 1.0 or clone (DSP v1.xx)",
          "Sound Blaster 1.5 (DSP v2.00)", "Sound Blaster 2.0 (DSP v2.01)",
          "Sound Blaster Pro (DSP v3.xx)", "Sound Blaster 16 (DSP v4.00+)", "No Sound"},
         16},
        {"card list on a Sound Blaster Pro from BLASTER", {"BLASTER=A240 I7 D3 T4"}, {Esc}, {}, 15},
        {"UltraSound ports on 240h", {"ULTRASND=240,1,1,5,5"}, {Enter, Esc},
         {"210h", "220h", "230h", "240h", "250h", "260h", "Other"}, 10},
        {"Sound Blaster modes", {}, sb,
         {"8-bit mono", "8-bit stereo", "16-bit mono", "16-bit stereo"}, 9},
        {"UltraSound modes", {"ULTRASND=220,1,1,5,5"}, {Enter, Enter, Esc},
         {"16-bit mono", "16-bit stereo"}, 7},
        {"Sound Blaster IRQs on 7", {"BLASTER=A240 I7 D3 T4"}, {Enter, Enter, Esc},
         {"2", "3", "4", "5", "7", "9", "10", "11", "12", "15"}, 11},
        {"Sound Blaster DMAs on 3", {"BLASTER=A240 I7 D3 T4"}, {Enter, Enter, Enter, Esc},
         {"0", "1", "3", "5", "6", "7"}, 9},
        {"rates on 44100Hz", {}, {Enter, Enter, Enter, Enter, Esc},
         {"8000Hz", "11025Hz", "16000Hz", "22050Hz", "32000Hz", "38000Hz", "44100Hz", "Other"},
         13},
        {"a Pro Audio Spectrum keeps its own values", {}, {Up, Up, Up, Up, Up, Up, Enter, Enter, Esc},
         {}, 16},  // IRQ 15, the last
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::ResetMachine(pc::ClockKind::Virtual);
        pc::SetEnvironment(c.environment);
        kit::KitSetDefaults();
        Press(c.keys);
        // The keys of each case end in an Esc on the list under test, hence 0, and hence that list
        // is the last one drawn.
        EXPECT_EQ(sound::KitConfigure(), 0);
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(CellsText(11, 71, 7 + int(i)), c.rows[i]) << "row " << 7 + i;
        // The row after the last expected item must be blank, so an extra item at the end of a
        // list is caught as well.
        if (!c.rows.empty()) {
            EXPECT_EQ(CellsText(11, 71, 7 + int(c.rows.size())), "");
        }
        // Goes over all fourteen rows, so a second highlighted row fails just as a missing one
        // does.
        for (int row = 7; row <= 20; ++row)
            EXPECT_EQ(int(pc::PeekText(10, row).attribute), row == c.selectedRow ? 0x07 : 0x70)
                << "row " << row;
    }
}

// Keys that select item `index` of a list from wherever it opened: to the top, then down.
std::vector<int> ToItem(int index) {
    // Twenty Ups reach the top of any list used here, the longest being the eleven cards, and the
    // surplus ones do nothing on the first item. This makes the keys independent of the default
    // selection.
    std::vector<int> keys(20, Up);
    keys.insert(keys.end(), size_t(index), Down);
    keys.push_back(Enter);
    return keys;
}

// Each card item chooses the device and card type its label names.
TEST_F(SoundConfigure, EachCardItemChoosesTheCardItNames) {
    // Card types count from 1 within each device: the Sound Blaster 16 is the tenth item of the
    // list but type 5 of its device.
    struct Item {
        const char* label;
        int16_t device;
        uint16_t cardType;
    };
    // clang-format off
    constexpr Item items[] = {
        {"Gravis UltraSound (GF1 hardware mixing)", kit::DeviceUltraSound, 1},
        {"Pro Audio Spectrum", kit::DeviceProAudioSpectrum, 1},
        {"Pro Audio Spectrum plus", kit::DeviceProAudioSpectrum, 2},
        {"Pro Audio Spectrum 16", kit::DeviceProAudioSpectrum, 3},
        {"Windows Sound System (Crystal/Analog CODEC)", kit::DeviceWindowsSound, 1},
        {"Sound Blaster 1.0 or clone (DSP v1.xx)", kit::DeviceSoundBlaster, 1},
        {"Sound Blaster 1.5 (DSP v2.00)", kit::DeviceSoundBlaster, 2},
        {"Sound Blaster 2.0 (DSP v2.01)", kit::DeviceSoundBlaster, 3},
        {"Sound Blaster Pro (DSP v3.xx)", kit::DeviceSoundBlaster, 4},
        {"Sound Blaster 16 (DSP v4.00+)", kit::DeviceSoundBlaster, 5},
        {"No Sound", kit::DeviceNoSound, 1},
    };
    // clang-format on
    for (int i = 0; i < int(std::size(items)); ++i) {
        SCOPED_TRACE(items[i].label);
        pc::ResetMachine(pc::ClockKind::Virtual);
        pc::SetTimeHook(WatchScreen);
        kit::KitSetDefaults();
        watch = {};
        std::vector<int> keys = ToItem(i);
        keys.push_back(Esc);  // on the next screen, if there is one
        Press(keys);
        // The result is not compared because it differs by item: "No Sound" has no further screen
        // and finishes, while the others are cancelled by the extra Esc on their port list.
        sound::KitConfigure();
        // The label read from the highlighted row is tied to the stored numbers below, so a list
        // whose texts and values are out of step fails. A title that was never shown yields an
        // empty string here and fails too.
        EXPECT_EQ(watch.selected[CardTitle], items[i].label);
        EXPECT_EQ(kit::KitSettings.deviceNumber, items[i].device);
        EXPECT_EQ(kit::KitSettings.cardType, items[i].cardType);
        EXPECT_EQ(kit::currentSoundDevice, &kit::SoundDeviceTable[items[i].device]);
    }
}

// Each item of the port, IRQ, DMA, rate and mode lists stores the value its label shows.
TEST_F(SoundConfigure, EachListItemStoresTheValueItsLabelShows) {
    struct Item {
        const char* label;
        uint16_t value;
    };
    struct List {
        const char* name;
        // These keys accept the default on each earlier screen. A plain Enter on the card list
        // takes the detected Sound Blaster 16; other cards are reached through ToItem.
        std::vector<int> before;  // the keys that lead to the list
        const char* title;
        // A pointer to the member of the settings that the list writes, so one loop can check
        // port, IRQ, DMA, rate and mode alike.
        uint16_t kit::Settings::*field;
        // "Other" is left out of the port and rate lists, as it opens an entry box and has no
        // value of its own.
        std::vector<Item> items;
    };
    const std::vector<int> gus = ToItem(0), pas = ToItem(1), wss = ToItem(4);
    // For the UltraSound the mode list comes straight after the port list, so one more Enter leads
    // to it.
    std::vector<int> gusModes = gus;
    gusModes.push_back(Enter);
    const std::vector<Item> tenToSixty = {{"210h", 0x210}, {"220h", 0x220}, {"230h", 0x230},
                                          {"240h", 0x240}, {"250h", 0x250}, {"260h", 0x260}};
    // clang-format off
    const List lists[] = {
        {"UltraSound ports", gus, PortTitle, &kit::Settings::port, tenToSixty},
        {"Pro Audio Spectrum ports", pas, PortTitle, &kit::Settings::port,
         {{"388h", 0x388}, {"384h", 0x384}, {"38Ch", 0x38C}, {"288h", 0x288}}},
        {"Windows Sound System ports", wss, PortTitle, &kit::Settings::port,
         {{"530h", 0x530}, {"604h", 0x604}, {"E80h", 0xE80}, {"F40h", 0xF40}}},
        {"Sound Blaster ports", {Enter}, PortTitle, &kit::Settings::port, tenToSixty},
        {"IRQs", {Enter, Enter}, IrqTitle, &kit::Settings::irq,
         {{"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"7", 7}, {"9", 9}, {"10", 10}, {"11", 11},
          {"12", 12}, {"15", 15}}},
        {"DMA channels", {Enter, Enter, Enter}, DmaTitle, &kit::Settings::dma,
         {{"0", 0}, {"1", 1}, {"3", 3}, {"5", 5}, {"6", 6}, {"7", 7}}},
        {"mixing rates", {Enter, Enter, Enter, Enter}, RateTitle, &kit::Settings::mixingRate,
         {{"8000Hz", 8000}, {"11025Hz", 11025}, {"16000Hz", 16000}, {"22050Hz", 22050},
          {"32000Hz", 32000}, {"38000Hz", 38000}, {"44100Hz", 44100}}},
        {"Sound Blaster modes", {Enter, Enter, Enter, Enter, Enter}, ModeTitle,
         &kit::Settings::outputMode,
         {{"8-bit mono", 5}, {"8-bit stereo", 6}, {"16-bit mono", 9}, {"16-bit stereo", 10}}},
        {"UltraSound modes", gusModes, ModeTitle, &kit::Settings::outputMode,
         {{"16-bit mono", 9}, {"16-bit stereo", 10}}},
    };
    // clang-format on
    for (const List& list : lists) {
        for (int i = 0; i < int(list.items.size()); ++i) {
            const Item& item = list.items[size_t(i)];
            SCOPED_TRACE(std::string(list.name) + ": " + item.label);
            pc::ResetMachine(pc::ClockKind::Virtual);
            pc::SetTimeHook(WatchScreen);
            kit::KitSetDefaults();
            watch = {};
            std::vector<int> keys = list.before;
            for (int key : ToItem(i)) keys.push_back(key);
            // Closes the list after the one under test; after the mode list, the last of the
            // sequence, it is not needed.
            keys.push_back(Esc);
            Press(keys);
            sound::KitConfigure();
            EXPECT_EQ(watch.selected[list.title], item.label);
            EXPECT_EQ(kit::KitSettings.*list.field, item.value);
        }
    }
}

// A device other than the detected one looks for its own card before the port screen; a failure
// there ends the program with the kit's message.
int FailingOnSecondAsk(int* detected) {
    *detected = 0;
    // The count goes up before the test, so the first call succeeds without a card and every later
    // one fails. That lets the card screen's own detection pass and puts the failure at the chosen
    // device's second look.
    return ++detectCalls >= 2 ? int(kit::errHardwareFailure) : int(kit::errOk);
}

TEST_F(SoundConfigure, ChosenDeviceDetectsBeforeItsPorts) {
    // From the Sound Blaster 16 up to the Windows Sound System.
    const std::vector<int> toWindowsSound = {Up, Up, Up, Up, Up, Enter, Esc};
    // The first run counts the calls with a Detect that finds nothing: the port screen still
    // opens, and its Esc gives the result 0 and leaves the port NotGiven.
    detectCalls = 0;
    kit::SoundDeviceTable[kit::DeviceWindowsSound].Detect = CountedNoCard;
    Press(toWindowsSound);
    EXPECT_EQ(sound::KitConfigure(), 0);
    EXPECT_EQ(detectCalls, 2);  // once in the card screen's detection, once for its ports
    EXPECT_EQ(kit::KitSettings.deviceNumber, kit::DeviceWindowsSound);
    EXPECT_EQ(kit::KitSettings.port, kit::NotGiven);

    // The second run needs a fresh machine, default settings and a zeroed count; with the count
    // left at 2, the failure would already come in the card screen's detection.
    pc::ResetMachine(pc::ClockKind::Virtual);
    kit::KitSetDefaults();
    detectCalls = 0;
    kit::SoundDeviceTable[kit::DeviceWindowsSound].Detect = FailingOnSecondAsk;
    Press(toWindowsSound);
    // KitConfigure is expected to end the program here, so it runs inside RunStep, whose outcome
    // records the exit and the lines printed.
    const Outcome o = sound_test::RunStep([] { sound::KitConfigure(); });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(LastLine(o), "TYMPA Error: Sound Device hardware failure");
}

// ---- Through the wrapper ----

TEST_F(SoundConfigure, WrapperRunsTheScreensAndOptionsOverrideThem) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        std::vector<int> keys;
        // Whether a setup screen is expected at all, judged by whether the watcher saw a title.
        bool screens;
        int16_t device;
        uint16_t port;
        uint8_t irq, dma;
    };
    // Two Downs move the port from 220h to 240h and one moves the IRQ from 5 to 7. The Esc falls
    // on the DMA list, so DMA is not chosen here and the device ends up with channel 1.
    const std::vector<int> sb240irq7 = {Enter, Down, Down, Enter, Down, Enter, Esc};
    // clang-format off
    const Case cases[] = {
        {"UltraSound set: no screens", {"ULTRASND=220,1,1,5,5"}, {}, {}, false,
         kit::DeviceUltraSound, 0x220, 5, 1},
        {"config in QXPLAYER runs them anyway", {"ULTRASND=220,1,1,5,5", "QXPLAYER=config"}, {},
         {Esc}, true, kit::DeviceUltraSound, 0x220, 5, 1},
        {"an empty ULTRASND runs them", {"ULTRASND="}, {}, {Esc}, true, kit::DeviceSoundBlaster,
         0x220, 5, 1},
        {"the menus' choices", {}, {}, sb240irq7, true, kit::DeviceSoundBlaster, 0x240, 7, 1},
        {"command-line options override them", {}, {"a", "b", "-p260", "/d3"}, sb240irq7, true,
         kit::DeviceSoundBlaster, 0x260, 7, 3},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case on a new machine by ending the previous one. Only the base class is set
        // up again, so the environment, the watch and the hook are set by hand below. The saved
        // Detect functions remain valid for the final TearDown, as this test replaces none.
        TearDown();
        SoundMachine::SetUp();
        pc::SetEnvironment(c.environment);
        // In the override case -p260 is read as 260h and /d3 as channel 3, one with each option
        // prefix. IRQ has no option there, so the 7 from the screens has to survive.
        pc::SetCommandLine(c.arguments);
        watch = {};
        pc::SetTimeHook(WatchScreen);
        Press(c.keys);
        const Outcome o = Start();
        // Stops the test if the program ended, since the device checks below would have nothing to
        // look at; the last printed line says why.
        ASSERT_FALSE(o.exited) << LastLine(o);
        EXPECT_EQ(!watch.titles.empty(), c.screens);
        ASSERT_NE(sound::currentDevice, nullptr);
        EXPECT_EQ(sound::currentDevice, &kit::SoundDeviceTable[c.device]);
        // These are the values on the device itself, not in the kit settings. After an Esc on the
        // card screen no port, IRQ or DMA was chosen, yet the device must still have usable ones,
        // such as 220h, 5 and 1.
        EXPECT_EQ(sound::currentDevice->port, c.port);
        EXPECT_EQ(sound::currentDevice->irq, c.irq);
        EXPECT_EQ(sound::currentDevice->dma, c.dma);
        // The screens are gone: the banner is on a cleared screen.
        ASSERT_GE(o.lines.size(), 2u);
        EXPECT_EQ(o.lines[0], "");
    }
}

}  // namespace

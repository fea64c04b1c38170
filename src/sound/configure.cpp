/*
 * Runs the text-mode screens that set up the sound system and stores the choices in
 * kit::KitSettings. KitConfigure draws the frame once, lets the user pick a card, then shows the
 * further screens that the card's device asks for in configBits. The Select functions build their
 * lists and leave drawing and keys to ListMenu, or to EntryBox for typed values, both of which
 * read keys through ReadConfigureKey. SelectCard has to come first, because it sets the current
 * device and the detectedDevice that SelectPort compares against. Choices are stored screen by
 * screen, so a later cancel does not undo earlier ones.
 */
#include "sound/configure.h"

#include <cstdio>
#include <cstring>

#include "kit/digits.h"
#include "kit/kit.h"
#include "pc/bios.h"
#include "pc/keyboard.h"
#include "pc/text.h"

namespace sound {

namespace {

// ---- Attributes: background in the high nibble, foreground in the low --------------------------

constexpr uint8_t BlackOnBlue = 0x10, CyanOnBlue = 0x13, WhiteOnBlue = 0x1F, GreyOnBlue = 0x18;
constexpr uint8_t WhiteOnLight = 0x7F, GreyOnLight = 0x78, BlackOnLight = 0x70;
constexpr uint8_t LightOnBlack = 0x07;
constexpr uint8_t LightCyanOnCyan = 0x3B, GreyOnCyan = 0x38, BlackOnCyan = 0x30;

// Code page 437.
constexpr uint8_t HorizontalLine = 196, VerticalLine = 179, TopLeft = 218, TopRight = 191,
                  BottomLeft = 192, BottomRight = 217, FullBlock = 219, LowerHalf = 220,
                  UpperHalf = 223;

// ---- The frame's rows in their encoded form ----------------------------------------------------

// 255 sets the attribute for what follows, 127 is followed by a count and a character written
// that many times, 0 ends the row; any other byte is a character. A row starts in 07h.
constexpr uint8_t SetAttribute = 255, Repeat = 127, EndOfRow = 0;

// The window, columns 7..74: a lit top and left edge, a shadowed right and bottom, and a sunken
// rule around the item rows.
constexpr uint8_t WindowTop[] = {SetAttribute, WhiteOnBlue, Repeat,    67,      LowerHalf,
                                 SetAttribute, GreyOnBlue,  LowerHalf, EndOfRow};
// Each encoded row must come to 68 cells to span columns 7..74; here 1 + 66 + 1.
constexpr uint8_t WindowTitleRow[] = {SetAttribute, WhiteOnLight, FullBlock,   Repeat,    66,
                                      ' ',          SetAttribute, GreyOnLight, FullBlock, EndOfRow};
// From column 7 the cells are edge, blank, corner at 9, 62 rule characters at 10..71, corner at
// 72, blank, edge at 74. The item rows use the same split, which is where ItemColumn and
// ItemRowWidth come from.
constexpr uint8_t WindowRuleTop[] = {SetAttribute, WhiteOnLight, FullBlock, ' ', SetAttribute,
                                     GreyOnLight,  TopLeft,      Repeat,    62,  HorizontalLine,
                                     SetAttribute, WhiteOnLight, TopRight,  ' ', SetAttribute,
                                     GreyOnLight,  FullBlock,    EndOfRow};
constexpr uint8_t WindowItemRow[] = {SetAttribute, WhiteOnLight, FullBlock,    ' ', SetAttribute,
                                     GreyOnLight,  VerticalLine, Repeat,       62,  ' ',
                                     SetAttribute, WhiteOnLight, VerticalLine, ' ', SetAttribute,
                                     GreyOnLight,  FullBlock,    EndOfRow};
// The attribute changes after the left corner, so the bottom rule is light where the top rule is
// grey; that contrast makes the item area look sunken.
constexpr uint8_t WindowRuleBottom[] = {
    SetAttribute, WhiteOnLight, FullBlock,    ' ',         SetAttribute, GreyOnLight,
    BottomLeft,   SetAttribute, WhiteOnLight, Repeat,      62,           HorizontalLine,
    BottomRight,  ' ',          SetAttribute, GreyOnLight, FullBlock,    EndOfRow};
constexpr uint8_t WindowBottom[] = {SetAttribute, WhiteOnBlue, UpperHalf, SetAttribute, GreyOnBlue,
                                    Repeat,       67,          UpperHalf, EndOfRow};

constexpr int WindowLeft = 7;
constexpr int TitleRow = 5, FirstItemRow = 7, ItemColumn = 10, ItemTextColumn = 11;
constexpr int ItemFieldWidth = 61;  // columns 11..71
// One more than ItemFieldWidth: the lead blank at column 10 is drawn on its own and takes the
// highlight too.
constexpr int ItemRowWidth = 62;    // columns 10..71, the blank lead included

// Decodes one row from left to right, the column moving on with each cell written. The array must
// end in EndOfRow, as nothing else stops the loop.
void DrawEncodedRow(int column, int row, const uint8_t* code) {
    uint8_t attribute = LightOnBlack;
    for (const uint8_t* c = code; *c != EndOfRow; ++c) {
        if (*c == SetAttribute) {
            // The operand is taken here and never tested as a code. This matters because
            // WhiteOnLight is 7Fh, the same value as Repeat (127).
            attribute = *++c;
        } else if (*c == Repeat) {
            // Count and character are both consumed here, so the loop's own step then lands on the
            // next code.
            const int count = *++c;
            const uint8_t character = *++c;
            for (int i = 0; i < count; ++i) pc::PokeText(column++, row, character, attribute);
        } else {
            pc::PokeText(column++, row, *c, attribute);
        }
    }
}

// `text` from `column` in a field of `width`: padded with blanks, cut at the width.
void WriteField(int column, int row, const char* text, int width, uint8_t attribute) {
    // The blanks past the text's end also erase whatever longer text stood in the field before.
    const int length = int(std::strlen(text));
    for (int i = 0; i < width; ++i)
        pc::PokeText(column + i, row, i < length ? uint8_t(text[i]) : uint8_t(' '), attribute);
}

// Both ends are included: 21 to 59 writes 39 cells. Nothing is written when last is below first.
void FillRow(int first, int last, int row, uint8_t character, uint8_t attribute) {
    for (int column = first; column <= last; ++column)
        pc::PokeText(column, row, character, attribute);
}

// ---- The lists of the screens ------------------------------------------------------------------

constexpr uint8_t IrqNumbers[] = {2, 3, 4, 5, 7, 9, 10, 11, 12, 15};
// Runs parallel to IrqNumbers: the index ListMenu returns for a text is used to look up the
// number, so both lists must keep the same order and length.
constexpr const char* IrqItems[] = {"2", "3", "4", "5", "7", "9", "10", "11", "12", "15"};
constexpr uint8_t DmaChannels[] = {0, 1, 3, 5, 6, 7};
constexpr const char* DmaItems[] = {"0", "1", "3", "5", "6", "7"};
constexpr uint16_t MixingRates[] = {8000, 11025, 16000, 22050, 32000, 38000, 44100};
constexpr const char* RateItems[] = {"8000Hz",  "11025Hz", "16000Hz", "22050Hz",
                                     "32000Hz", "38000Hz", "44100Hz", "Other"};
// RateOther is the index of "Other", one past the end of MixingRates, so it must be tested before
// that table is indexed. DefaultRate points at 44100.
constexpr int RateOther = 7, DefaultRate = 6;

struct OutputModeChoice {
    const char* text;
    uint16_t value;
};
// The order counts: SelectOutputMode highlights the last mono entry that the device supports, so
// the 16-bit one has to follow the 8-bit one.
constexpr OutputModeChoice OutputModes[] = {
    {"8-bit mono", kit::Output8Bit | kit::OutputMono},
    {"8-bit stereo", kit::Output8Bit | kit::OutputStereo},
    {"16-bit mono", kit::Output16Bit | kit::OutputMono},
    {"16-bit stereo", kit::Output16Bit | kit::OutputStereo},
};

constexpr int MaxCardItems = 16;
constexpr int MaxPortItems = 16;
// Lengths without the terminating zero. Three hexadecimal digits reach FFFh at most; five decimal
// digits can exceed 16 bits, which SelectMixingRate has to check.
constexpr int PortTextLength = 3, RateTextLength = 5;

// The index of `value` in `list`, else 0.
template <typename T, size_t N>
int IndexOf(const T (&list)[N], unsigned value) {
    for (size_t i = 0; i < N; ++i)
        if (list[i] == value) return int(i);
    // A value missing from the list highlights the first item, so an IRQ of 6 starts the menu on
    // "2", and Enter then stores 2.
    return 0;
}

// ---- The screens -------------------------------------------------------------------------------

// Every card type of every device, in table order.
struct CardItem {
    int16_t device;
    // Counted from 1, so its name is cardTypeNames[cardType - 1].
    uint16_t cardType;
};

// Index into SoundDeviceTable, written by SelectCard and read by SelectPort.
int16_t detectedDevice = -1;

// Flattens the device table into one list and maps the chosen line back to a device and card type.
// The detected device is stored before the menu opens, so after Esc it remains in the settings
// while cardType is left as it was.
bool SelectCard() {
    detectedDevice = kit::DetectDevice();
    kit::KitSettings.deviceNumber = detectedDevice;
    kit::currentSoundDevice = &kit::SoundDeviceTable[detectedDevice];

    CardItem cards[MaxCardItems];
    const char* items[MaxCardItems];
    int count = 0, initial = 0;
    for (int16_t d = 0; d < kit::NumSoundDevices; ++d) {
        const kit::SoundDevice& device = kit::SoundDeviceTable[d];
        for (uint16_t t = 1; t <= device.cardTypeNames.size() && count < MaxCardItems; ++t) {
            if (d == detectedDevice && t == device.cardType) initial = count;
            cards[count] = CardItem{d, t};
            items[count++] = device.cardTypeNames[t - 1];
        }
    }
    const int chosen = ListMenu("Select Sound Card", items, count, initial);
    if (chosen == ListCancelled) return false;
    kit::KitSettings.deviceNumber = cards[chosen].device;
    kit::KitSettings.cardType = cards[chosen].cardType;
    // KitConfigure takes its device from this pointer, so it must follow the user's choice rather
    // than the detection.
    kit::currentSoundDevice = &kit::SoundDeviceTable[cards[chosen].device];
    return true;
}

bool SelectPort(kit::SoundDevice& device) {
    // The device's current port is what it found itself; a device other than the detected one
    // has not looked yet.
    if (&device != &kit::SoundDeviceTable[detectedDevice]) {
        int detected = 0;
        // Only the returned error is acted on; the detected flag is not read, since the user has
        // chosen this device whether or not it was found.
        if (const int error = device.Detect(&detected)) kit::KitFatalError(error);
    }
    // The menu items point into these buffers, so they must live until ListMenu returns. A 16-bit
    // port takes at most "FFFFh", six bytes with the terminator.
    char texts[MaxPortItems][8];
    // One slot more than the ports, for the "Other" line added after them.
    const char* items[MaxPortItems + 1];
    int count = 0, initial = 0;
    for (size_t i = 0; i < device.portList.size() && count < MaxPortItems; ++i, ++count) {
        std::snprintf(texts[count], sizeof texts[count], "%03Xh", unsigned(device.portList[i]));
        items[count] = texts[count];
        if (device.portList[i] == device.port && initial == 0) initial = count;
    }
    const int other = count;
    items[count++] = "Other";
    const int chosen = ListMenu("Select Sound Card I/O Port Address", items, count, initial);
    if (chosen == ListCancelled) return false;
    if (chosen != other) {
        kit::KitSettings.port = device.portList[chosen];
        return true;
    }
    char text[PortTextLength + 1];
    uint32_t value = 0;
    for (;;) {
        // Esc here only leaves the port setting alone, whereas Esc in the list above cancels the
        // whole configuration.
        if (!EntryBox("Enter Sound Card I/O Port Address (in HEXADECIMAL)", PortTextLength, text))
            return true;  // nothing stored, the next screen follows
        // Text that does not convert opens the box again, empty. "220" is read in base 16 and
        // gives 220h, or 544.
        if (kit::ReadDigits(text, 16, value)) break;
    }
    kit::KitSettings.port = uint16_t(value);
    return true;
}

bool SelectIrq(const kit::SoundDevice& device) {
    const int chosen = ListMenu("Select Sound Card IRQ Number", IrqItems, int(std::size(IrqItems)),
                                IndexOf(IrqNumbers, device.irq));
    if (chosen == ListCancelled) return false;
    kit::KitSettings.irq = IrqNumbers[chosen];
    return true;
}

bool SelectDma(const kit::SoundDevice& device) {
    const int chosen = ListMenu("Select Sound Card DMA Channel Number", DmaItems,
                                int(std::size(DmaItems)), IndexOf(DmaChannels, device.dma));
    if (chosen == ListCancelled) return false;
    kit::KitSettings.dma = DmaChannels[chosen];
    return true;
}

bool SelectMixingRate() {
    const int chosen =
        ListMenu("Select mixing rate", RateItems, int(std::size(RateItems)), DefaultRate);
    if (chosen == ListCancelled) return false;
    if (chosen != RateOther) {
        kit::KitSettings.mixingRate = MixingRates[chosen];
        return true;
    }
    char text[RateTextLength + 1];
    uint32_t value = 0;
    for (;;) {
        if (!EntryBox("Enter Mixing Rate (in DECIMAL)", RateTextLength, text)) return true;
        // 70000 fits in five digits but would be cut to 4464 by the 16-bit setting, so values
        // above 65535 are asked for again.
        if (kit::ReadDigits(text, 10, value) && value <= 0xFFFF) break;
    }
    kit::KitSettings.mixingRate = uint16_t(value);
    return true;
}

bool SelectOutputMode(const kit::SoundDevice& device) {
    const char* items[std::size(OutputModes)];
    // Unsupported modes are left out of the list, so a line number no longer matches OutputModes;
    // the value of each line is kept beside its text.
    uint16_t values[std::size(OutputModes)];
    int count = 0, initial = -1;
    for (const OutputModeChoice& mode : OutputModes) {
        // Every bit of the mode must be present: sample size and channel layout together.
        if ((device.modeBits & mode.value) != mode.value) continue;
        if (mode.value & kit::OutputMono) initial = count;  // the last mono mode
        values[count] = mode.value;
        items[count++] = mode.text;
    }
    // An empty list would still let Enter return an index, and values[0] would be unset. The
    // screen is skipped and the setting stays as it is.
    if (count == 0) return true;
    const int chosen = ListMenu("Select output mode", items, count, initial < 0 ? 0 : initial);
    if (chosen == ListCancelled) return false;
    kit::KitSettings.outputMode = values[chosen];
    return true;
}

}  // namespace

// Folds both kinds of key into one number: ordinary characters stay below 256, and extended keys,
// which arrive as 0 and then a code, become 256 plus that code. The pair 0, 72 gives 328, distinct
// from the letter H, which is 72.
int ReadConfigureKey() {
    const uint8_t code = pc::DirectConsoleInput();
    if (code != 0) return code;
    return 256 + pc::DirectConsoleInput();
}

void DrawConfigureFrame() {
    pc::SetVideoMode(3);
    pc::SetCursorVisible(false);
    for (int row = 1; row <= pc::TextRows; ++row)
        FillRow(1, pc::TextColumns, row, ' ', BlackOnBlue);
    WriteField(21, 1, "TYMPA Sound System v1.20b configuration", 39, CyanOnBlue);
    FillRow(21, 59, 2, HorizontalLine, CyanOnBlue);
    WriteField(13, 24, "Use arrows to select, Enter to confirm or Esc to cancel", 55, CyanOnBlue);

    DrawEncodedRow(WindowLeft, 4, WindowTop);
    DrawEncodedRow(WindowLeft, 5, WindowTitleRow);
    DrawEncodedRow(WindowLeft, 6, WindowRuleTop);
    // The item rows start at 7 and the bottom rule is fixed at row 21, so ListRows has to be 14
    // for the two to meet.
    for (int row = FirstItemRow; row < FirstItemRow + ListRows; ++row)
        DrawEncodedRow(WindowLeft, row, WindowItemRow);
    DrawEncodedRow(WindowLeft, 21, WindowRuleBottom);
    DrawEncodedRow(WindowLeft, 22, WindowBottom);
}

// Shows the list in the standing frame and returns the chosen index or ListCancelled. Every key
// redraws all the item rows, so scrolling needs no separate drawing. The list needs at least one
// item, because Enter returns the selection unchecked.
int ListMenu(const char* title, const char* const* items, int count, int defaultIndex) {
    FillRow(8, 73, TitleRow, ' ', BlackOnLight);
    const int titleLength = int(std::strlen(title));
    // Centres on column 40: an 18-character title starts at column 31.
    WriteField(40 - titleLength / 2, TitleRow, title, titleLength, BlackOnLight);

    int top = 0, selected = defaultIndex;
    for (;;) {
        for (int k = 0; k < ListRows; ++k) {
            const int row = FirstItemRow + k, item = top + k;
            if (item >= count) {
                // Rows past the end are blanked to remove a longer earlier list or the remains of
                // an entry box.
                FillRow(ItemColumn, ItemColumn + ItemRowWidth - 1, row, ' ', BlackOnLight);
                continue;
            }
            const uint8_t attribute = item == selected ? LightOnBlack : BlackOnLight;
            pc::PokeText(ItemColumn, row, ' ', attribute);
            WriteField(ItemTextColumn, row, items[item], ItemFieldWidth, attribute);
        }
        switch (ReadConfigureKey()) {
            case KeyUp:
                // The selection moves inside the condition, and the window follows only when it
                // passes the top row. At the first item nothing changes; there is no wrap to the
                // end.
                if (selected > 0 && --selected < top) top = selected;
                break;
            case KeyDown:
                // Moving one below the last visible row scrolls by one: from top 0, reaching item
                // ListRows makes top 1.
                if (selected < count - 1 && ++selected > top + ListRows - 1)
                    top = selected - (ListRows - 1);
                break;
            case KeyEnter: return selected;
            case KeyEsc: return ListCancelled;
            default: break;
        }
    }
}

// Draws a box sized to its prompt and edits one line in it. The text buffer must hold maxLength +
// 1 characters. Returns true on Enter; on Esc it returns false, and text still holds what was
// typed.
bool EntryBox(const char* prompt, int maxLength, char* text) {
    const int w = int(std::strlen(prompt)) + 2;
    // The box covers columns x to x + w + 1. A 30-character prompt gives w = 32, x = 24 and a
    // right edge at 57, with the input line at 27..54; maxLength must fit in that line.
    const int x = 40 - (w + 1) / 2;
    const int inner = x + 3, innerLast = x + w - 2;  // between the box's own rule

    // Row 10: the lit top edge; row 15: the shadowed bottom edge.
    pc::PokeText(x, 10, FullBlock, LightCyanOnCyan);
    FillRow(x + 1, x + w, 10, UpperHalf, LightCyanOnCyan);
    pc::PokeText(x + w + 1, 10, FullBlock, GreyOnCyan);
    pc::PokeText(x, 15, FullBlock, LightCyanOnCyan);
    FillRow(x + 1, x + w, 15, LowerHalf, GreyOnCyan);
    pc::PokeText(x + w + 1, 15, FullBlock, GreyOnCyan);
    for (int row = 11; row <= 14; ++row) {
        pc::PokeText(x, row, FullBlock, LightCyanOnCyan);
        pc::PokeText(x + 1, row, ' ', LightCyanOnCyan);
        pc::PokeText(x + w, row, ' ', row == 11 ? GreyOnCyan : LightCyanOnCyan);
        pc::PokeText(x + w + 1, row, FullBlock, GreyOnCyan);
    }
    WriteField(x + 2, 11, prompt, w - 2, BlackOnCyan);
    // The sunken rule around the text: dark on the top and left, light on the bottom and right.
    pc::PokeText(x + 2, 12, TopLeft, GreyOnCyan);
    FillRow(inner, innerLast, 12, HorizontalLine, GreyOnCyan);
    pc::PokeText(x + w - 1, 12, TopRight, LightCyanOnCyan);
    pc::PokeText(x + 2, 13, VerticalLine, GreyOnCyan);
    FillRow(inner, innerLast, 13, ' ', BlackOnCyan);
    pc::PokeText(x + w - 1, 13, VerticalLine, LightCyanOnCyan);
    pc::PokeText(x + 2, 14, BottomLeft, GreyOnCyan);
    FillRow(inner, innerLast, 14, HorizontalLine, LightCyanOnCyan);
    pc::PokeText(x + w - 1, 14, BottomRight, LightCyanOnCyan);

    int length = 0;
    text[0] = 0;
    bool confirmed = false;
    for (;;) {
        // The full field is rewritten on each pass, so a character removed by Backspace is covered
        // by a blank.
        WriteField(inner, 13, text, maxLength, BlackOnCyan);
        pc::GotoXY(inner + length, 13);
        pc::SetCursorVisible(true);
        const int key = ReadConfigureKey();
        if (key == KeyEnter) {
            confirmed = true;
            break;
        }
        if (key == KeyEsc) break;
        if (key == KeyBackspace) {
            if (length > 0) text[--length] = 0;
        } else if (key >= 32 && key <= 255 && length < maxLength) {
            // The length test leaves room for the terminator, and the limit of 255 keeps extended
            // keys out of the text.
            text[length++] = char(key);
            text[length] = 0;
        }
    }
    pc::SetCursorVisible(false);
    return confirmed;
}

// Returns 1 when every screen was passed and 0 as soon as one is cancelled. A screen whose bit is
// not in configBits is not shown, and its setting is not touched here.
int KitConfigure() {
    DrawConfigureFrame();
    if (!SelectCard()) return 0;
    kit::SoundDevice& device = *kit::currentSoundDevice;
    const uint16_t screens = device.configBits;
    if ((screens & kit::ConfigPort) && !SelectPort(device)) return 0;
    if ((screens & kit::ConfigIrq) && !SelectIrq(device)) return 0;
    if ((screens & kit::ConfigDma) && !SelectDma(device)) return 0;
    if ((screens & kit::ConfigMixingRate) && !SelectMixingRate()) return 0;
    if ((screens & kit::ConfigOutputMode) && !SelectOutputMode(device)) return 0;
    return 1;
}

}  // namespace sound

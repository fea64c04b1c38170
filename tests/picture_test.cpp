/*
 * Writes picture files of its own making, has display::LoadPicture draw them into the simulated
 * VGA, and compares video memory, palette, page, blanking and exit line with what each file should
 * give. Record builds the bytes, the fixture's Write puts them in a temporary directory, and the
 * video planes are read back directly or through PictureByte. Machine and display state are
 * global, so each case starts with ResetMachine, and with InitModeX too where the loader is not
 * asked to set the mode.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "display/modex.h"
#include "display/palette.h"
#include "display/picture.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace {

using PixelValue = std::function<uint8_t(int row, int column)>;

// Palette byte b of record k: levels 0..63 that differ from record to record.
uint8_t PaletteByte(int k, int b) { return uint8_t((b * 5 + k * 11 + 1) % 64); }

// A record is 768 palette bytes and then 200 rows of 320 pixels, 64,768 bytes in all, with no
// header or padding; records laid end to end make a file of several pictures.
std::vector<uint8_t> Record(int k, const PixelValue& pixel) {
    std::vector<uint8_t> bytes;
    for (int b = 0; b < 768; ++b) bytes.push_back(PaletteByte(k, b));
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 320; ++c) bytes.push_back(pixel(r, c));
    return bytes;
}

// The byte of video memory that file row r, column c lands on in half `half`.
uint8_t& PictureByte(int half, int r, int c) {
    // Neighbouring pixels sit in neighbouring planes, four to an address, so a row takes 80
    // addresses. The r + 1 leaves the first 80 addresses of a half outside the picture: half 1,
    // row 10, column 5 is plane 1, address 16,000 + 880 + 1 = 16,881.
    return pc::vga.planes[size_t(c % 4)][size_t(half * 16'000 + 80 * (r + 1) + c / 4)];
}

void FillVideo(uint8_t value) {
    for (auto& plane : pc::vga.planes) plane.fill(value);
}

class PictureLoader : public testing::Test {
  protected:
    void SetUp() override {
        pc::ResetMachine(pc::ClockKind::Virtual);
        std::string pattern = std::filesystem::temp_directory_path() / "picture-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    std::string dir;
};

TEST_F(PictureLoader, PlacesRowsAboveTheThresholdOnEitherHalf) {
    // Every value 0..255 occurs, 30 and 31 among them; the corners are drawn.
    const PixelValue pixel = [](int r, int c) { return uint8_t((r * 3 + c * 7 + 100) % 256); };
    const std::string path = Write("q.tmc", Record(0, pixel));
    for (const uint8_t half : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(half));
        pc::ResetMachine(pc::ClockKind::Virtual);
        display::InitModeX();
        FillVideo(7);  // what lies under the skipped pixels must stay
        display::LoadPicture(pc::ShortString(path), 0, 0, 1, 0, half);

        // All four planes are compared byte for byte, so a pixel in the other half or outside the
        // picture fails as well as a misplaced one. The fill value 7 is below the threshold of 31
        // and cannot be mistaken for a drawn pixel.
        std::array<std::array<uint8_t, pc::PlaneBytes>, 4> expected;
        for (auto& plane : expected) plane.fill(7);
        for (int r = 0; r < 200; ++r)
            for (int c = 0; c < 320; ++c)
                if (pixel(r, c) >= 31)
                    expected[size_t(c % 4)][size_t(half * 16'000 + 80 * (r + 1) + c / 4)] =
                        pixel(r, c);
        for (size_t p = 0; p < 4; ++p)
            for (size_t b = 0; b < pc::PlaneBytes; ++b)
                ASSERT_EQ(pc::vga.planes[p][b], expected[p][b]) << "plane " << p << " byte " << b;
    }
    // Half 1 runs from byte 16,080 (row 0, column 0) to 32,079 (row 199, column 319).
    EXPECT_EQ(pc::vga.planes[0][16'080], pixel(0, 0));
    EXPECT_EQ(pc::vga.planes[3][32'079], pixel(199, 319));
}

TEST_F(PictureLoader, ReadsTheRecordAskedForWithOrWithoutItsPalette) {
    std::vector<uint8_t> file = Record(0, [](int, int) { return uint8_t(40); });
    const std::vector<uint8_t> second = Record(1, [](int, int) { return uint8_t(41); });
    file.insert(file.end(), second.begin(), second.end());
    const std::string path = Write("two.tmc", file);

    struct Case {
        int16_t index;
        uint8_t loadPal;
    };
    constexpr Case cases[] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " loadPal " << int(c.loadPal));
        pc::ResetMachine(pc::ClockKind::Virtual);
        display::InitModeX();
        for (int e = 0; e < 256; ++e) display::SetPaletteEntry(uint8_t(e), 1, 2, 3);
        display::LoadPicture(pc::ShortString(path), c.index, 0, 1, c.loadPal, 1);

        for (int e = 0; e < 256; ++e) {
            uint8_t rgb[3];
            display::GetPaletteEntry(uint8_t(e), rgb[0], rgb[1], rgb[2]);
            for (int i = 0; i < 3; ++i) {
                // With the palette loaded, the second component of entry 2 in record 1 is palette
                // byte 7: (7 * 5 + 1 * 11 + 1) % 64 = 47.
                const uint8_t want = c.loadPal ? PaletteByte(c.index, 3 * e + i) : uint8_t(1 + i);
                ASSERT_EQ(rgb[i], want) << "entry " << e;
            }
        }
        for (int r = 0; r < 200; ++r)
            for (int col = 0; col < 320; ++col)
                ASSERT_EQ(PictureByte(1, r, col), 40 + c.index) << "row " << r << " column " << col;
    }
}

TEST_F(PictureLoader, SelectsPagesAndBlanksAsAsked) {
    const std::string path = Write("q.tmc", Record(0, [](int, int) { return uint8_t(0); }));
    struct Case {
        uint8_t setMode, keepOn, page, drawPage;
        bool blanked;
    };
    // clang-format off
    constexpr Case cases[] = {
        {0, 1, 1, 1, false}, {1, 1, 1, 0, false}, {0, 0, 0, 0, true}, {1, 0, 1, 0, true},
        {0, 1, 0, 0, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "setMode " << int(c.setMode) << " keepOn "
                                        << int(c.keepOn) << " page " << int(c.page));
        pc::ResetMachine(pc::ClockKind::Virtual);
        // When the loader is not to set the mode, the test sets it first and plants one non-zero
        // byte, which must survive the load; with setMode 1 all of video memory must be zero
        // afterwards.
        if (c.setMode == 0) {
            display::InitModeX();
            pc::vga.planes[2][5] = 9;
        }
        display::LoadPicture(pc::ShortString(path), 0, c.setMode, c.keepOn, 0, c.page);
        // drawPage follows the page argument only when the mode is left alone: with setMode 1 and
        // page 1 the expected value is 0.
        EXPECT_EQ(display::drawPage, c.drawPage);
        EXPECT_EQ(pc::DisplayBlanked(), c.blanked);
        EXPECT_EQ(pc::vga.mode, pc::VideoMode::Graphics);
        // A record below the threshold everywhere leaves video memory as it was.
        size_t changed = 0;
        for (const auto& plane : pc::vga.planes)
            for (uint8_t b : plane) changed += b != 0;
        EXPECT_EQ(changed, c.setMode ? 0u : 1u);
    }
}

TEST_F(PictureLoader, EndsWithARunTimeErrorWhenTheFileFails) {
    // 50 is above the threshold, so each pixel of a drawn row leaves one non-zero byte, and
    // counting those gives 320 per row.
    const std::vector<uint8_t> record = Record(0, [](int, int) { return uint8_t(50); });
    const std::string whole = Write("whole.tmc", record);
    // Cut five bytes into row 10.
    const std::string cut =
        Write("cut.tmc", std::vector<uint8_t>(record.begin(), record.begin() + 768 + 320 * 10 + 5));
    const std::string missing = dir + "/none.tmc";
    const std::string noPath = dir + "/nowhere/Quorvane.tmc";

    struct Case {
        const char* what;
        const std::string& path;
        int16_t index;
        uint8_t loadPal;
        int code;
        int rowsDrawn;
    };
    // clang-format off
    const Case cases[] = {
        {"missing", missing, 0, 1, 2, 0},
        {"missing, no palette", missing, 0, 0, 2, 0},
        {"no such directory", noPath, 0, 1, 3, 0},
        {"a directory", dir, 0, 1, 5, 0},
        {"record 1 of one: palette read", whole, 1, 1, 100, 0},
        {"record 1 of one: row read", whole, 1, 0, 100, 0},
        {"cut in row 10", cut, 0, 1, 100, 10},
    };
    // clang-format on
    const std::regex form(R"(Runtime error (\d+) at [0-9A-F]{4}:[0-9A-F]{4}\.)");
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::ResetMachine(pc::ClockKind::Virtual);
        // Code -1 matches no case, so a load that returns without throwing fails the check of the
        // code.
        pc::ProgramExit exit{-1, {}};
        try {
            // Setting the mode and blanking come before the file is opened: the checks below
            // expect both even when the file is missing.
            display::LoadPicture(pc::ShortString(c.path), c.index, 1, 0, c.loadPal, 1);
        } catch (const pc::ProgramExit& e) {
            exit = e;
        }
        lines.push_back(exit.line);
        EXPECT_EQ(exit.code, c.code);
        std::smatch m;
        // Fatal, because m[1] below needs a match, and because the comparisons after the loop
        // index lines by case and need all seven.
        ASSERT_TRUE(std::regex_match(exit.line, m, form)) << exit.line;
        EXPECT_EQ(std::stoi(m[1]), c.code);
        // What was done before the failure stays: Mode X, the blanked display, the rows read.
        EXPECT_EQ(pc::vga.mode, pc::VideoMode::Graphics);
        EXPECT_TRUE(pc::DisplayBlanked());
        size_t drawn = 0;
        for (const auto& plane : pc::vga.planes)
            for (uint8_t b : plane) drawn += b != 0;
        // For the cut file this is 3,200: row 10 has only five of its bytes, and none of them is
        // drawn.
        EXPECT_EQ(drawn, size_t(320 * c.rowsDrawn));
        if (c.rowsDrawn > 0) {
            EXPECT_EQ(PictureByte(1, c.rowsDrawn - 1, 319), 50);
            EXPECT_EQ(PictureByte(1, c.rowsDrawn, 0), 0);
        }
    }
    // Each failing call names its own place in the code.
    EXPECT_NE(lines[0], lines[1]);
    // Cases 4, 5 and 6 all end with code 100, so it is the address that must tell the palette read
    // from the row read.
    EXPECT_NE(lines[4], lines[5]);
    EXPECT_NE(lines[4], lines[6]);
}

}  // namespace

// The BIOS key buffer and the console library's key reads: the 15 keys the buffer holds, an
// extended key read as 0 and then its scan code, and what a read does with nothing waiting.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/keys.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace {

class PcKeyboard : public ::testing::Test {
  protected:
    void SetUp() override { pc::ResetMachine(pc::ClockKind::Virtual); }
};

// Every byte the console reads while a key is waiting.
std::string ReadWaiting(uint8_t (*read)()) {
    std::string got;
    while (pc::KeyPressed() && got.size() < 100) got += char(read());
    return got;
}

TEST_F(PcKeyboard, TheBufferHoldsFifteenKeysAndDropsTheRest) {
    struct Case {
        const char* name;
        int pushed;           // letters a, b, c, ...
        int readBetween;      // keys read before `pushedAfter` more arrive
        int pushedAfter;      // digits 1, 2, 3, ...
        const char* waiting;  // what the console then reads
    };
    // clang-format off
    constexpr Case cases[] = {
        {"fourteen",                     14, 0, 0, "abcdefghijklmn"},
        {"fifteen",                      15, 0, 0, "abcdefghijklmno"},
        {"sixteen: the last is dropped", 16, 0, 0, "abcdefghijklmno"},
        {"thirty",                       30, 0, 0, "abcdefghijklmno"},
        {"a read makes room for one",    15, 1, 2, "bcdefghijklmno1"},
        {"three reads, room for three",  20, 3, 5, "defghijklmno123"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::ResetMachine(pc::ClockKind::Virtual);
        for (int i = 0; i < c.pushed; ++i) pc::PushKey(uint8_t('a' + i), 0x10);
        for (int i = 0; i < c.readBetween; ++i) pc::ReadKey();
        for (int i = 0; i < c.pushedAfter; ++i) pc::PushKey(uint8_t('1' + i), 0x02);
        EXPECT_EQ(ReadWaiting(pc::ReadKey), c.waiting);
    }
}

// An extended key (ascii 0) reads as two bytes, 0 and then its scan code, through the console
// library and through DOS alike; the second byte counts as a waiting key. An ordinary key reads
// as its code alone, whatever its scan code.
TEST_F(PcKeyboard, AnExtendedKeyReadsAsZeroThenItsScanCode) {
    struct Key {
        uint8_t ascii, scan;
    };
    struct Case {
        const char* name;
        std::vector<Key> keys;
        std::string bytes;
    };
    const Case cases[] = {
        {"up", {{0, host::KeyUp.scan}}, std::string{'\0', char(0x48)}},
        {"enter", {{13, host::KeyEnter.scan}}, "\r"},
        {"esc", {{27, host::KeyEsc.scan}}, "\x1b"},
        {"down, a, right",
         {{0, host::KeyDown.scan}, {'a', 0x1E}, {0, host::KeyRight.scan}},
         std::string{'\0', char(0x50), 'a', '\0', char(0x4D)}},
        {"two extended keys in a row",
         {{0, host::KeyLeft.scan}, {0, host::KeyLeft.scan}},
         std::string{'\0', char(0x4B), '\0', char(0x4B)}},
    };
    for (uint8_t (*read)() : {&pc::ReadKey, &pc::DirectConsoleInput}) {
        SCOPED_TRACE(read == &pc::ReadKey ? "ReadKey" : "DirectConsoleInput");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            pc::ResetMachine(pc::ClockKind::Virtual);
            for (const Key& k : c.keys) pc::PushKey(k.ascii, k.scan);
            EXPECT_EQ(ReadWaiting(read), c.bytes);
        }
    }
}

TEST_F(PcKeyboard, KeyPressedSeesThePendingScanCode) {
    pc::PushKey(0, host::KeyDown.scan);
    ASSERT_TRUE(pc::KeyPressed());
    EXPECT_EQ(pc::ReadKey(), 0);
    // The buffer is empty now; the scan code is still to be read.
    EXPECT_TRUE(pc::KeyPressed());
    EXPECT_EQ(pc::ReadKey(), host::KeyDown.scan);
    EXPECT_FALSE(pc::KeyPressed());
}

// A read with nothing waiting waits for a key that is on its way, and gets Esc when none can come.
TEST_F(PcKeyboard, AReadWithNothingWaiting) {
    EXPECT_EQ(pc::ReadKey(), 27);
    EXPECT_FALSE(pc::KeyPressed());

    const int64_t when = pc::MachineTime() + 250 * pc::NanosPerMilli;
    pc::ScheduleKey(when, 0, host::KeyUp.scan);
    EXPECT_FALSE(pc::KeyPressed());
    EXPECT_EQ(pc::ReadKey(), 0);
    EXPECT_GE(pc::MachineTime(), when);
    EXPECT_LT(pc::MachineTime(), when + pc::NanosPerMilli);
    EXPECT_EQ(pc::ReadKey(), host::KeyUp.scan);
}

}  // namespace

#include "host/terminal/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::BiosKey;

std::vector<std::pair<int, int>> Keys(const std::vector<BiosKey>& keys) {
    std::vector<std::pair<int, int>> out;
    for (const BiosKey& k : keys) out.emplace_back(k.ascii, k.scan);
    return out;
}

TEST(HostTerminalInput, DecodesWhatTerminalsSend) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<int, int>> keys;
    };
    const Case cases[] = {
        {"letters", "aZ", {{'a', 0x1E}, {'Z', 0x2C}}},
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {{0, 0x48}, {0, 0x50}, {0, 0x4D}, {0, 0x4B}}},
        {"application arrows", "\x1bOA\x1bOB", {{0, 0x48}, {0, 0x50}}},
        {"modified arrow", "\x1b[1;5B", {{0, 0x50}}},
        {"function keys",
         "\x1bOP\x1b[15~\x1b[21~\x1b[[B",
         {{0, 0x3B}, {0, 0x3F}, {0, 0x44}, {0, 0x3C}}},
        {"page keys", "\x1b[5~\x1b[6~\x1b[3~", {{0, 0x49}, {0, 0x51}, {0, 0x53}}},
        {"enter", "\r\n\r", {{13, 0x1C}, {13, 0x1C}}},
        {"backspace", "\x7f\x08", {{8, 0x0E}, {8, 0x0E}}},
        {"ctrl-c", "\x03", {{3, 0x2E}}},
        {"ctrl-a", "\x01", {{1, 0x1E}}},
        {"two escapes", "\x1b\x1b[A", {{27, 0x01}, {0, 0x48}}},
        {"utf-8", "\xC3\xA9\xE2\x96\x88", {{0x82, 0}, {0xDB, 0}}},
        {"unknown sequence", "\x1b[99~x", {{'x', 0x2D}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::TerminalInput input;
        std::vector<BiosKey> keys;
        input.Feed(c.bytes, keys);
        EXPECT_FALSE(input.Waiting());
        EXPECT_EQ(Keys(keys), c.keys);
    }
}

TEST(HostTerminalInput, LoneEscapeWaitsForThePause) {
    host::TerminalInput input;
    std::vector<BiosKey> keys;
    input.Feed("\x1b", keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(input.Waiting());
    input.Flush(keys);
    EXPECT_EQ(Keys(keys), (std::vector<std::pair<int, int>>{{27, 0x01}}));
    EXPECT_FALSE(input.Waiting());

    // A sequence split between two reads is still one key.
    keys.clear();
    input.Feed("\x1b[", keys);
    input.Feed("B", keys);
    EXPECT_EQ(Keys(keys), (std::vector<std::pair<int, int>>{{0, 0x50}}));

    // So is a character split inside its UTF-8 bytes.
    keys.clear();
    input.Feed("\xC3", keys);
    EXPECT_TRUE(keys.empty());
    input.Feed("\xA9", keys);
    EXPECT_EQ(Keys(keys), (std::vector<std::pair<int, int>>{{0x82, 0}}));
}

}  // namespace

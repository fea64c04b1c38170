// What the kit hands an audio device: the bytes of each buffer against the 16-bit mix it told its
// observer of, in the device's sample format and channel layout, across buffers that the kit
// mixes in several pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/output.h"
#include "pc/clock.h"
#include "sound_test_support.h"

namespace {

using sound_test::LastLine;

// A device the test drives: it asks for buffers when the test says, 4096 frames at a time.
bool DrivenOpen(const kit::OutputFormat& wanted, int, int, kit::OutputFormat& obtained,
                std::string&) {
    obtained = wanted;
    obtained.bufferFrames = 4096;
    return true;
}
const kit::AudioOutput DrivenOutput{
    .Available = [] { return true; },
    .Open = DrivenOpen,
    .Close = [] {},
};

std::vector<int16_t> mixed;  // every sample the observer was told of, interleaved
const kit::MixObserver Tap{
    .Mixed = [](int64_t, int64_t, const int16_t* frames, size_t count, int, int channels) {
        mixed.insert(mixed.end(), frames, frames + count * size_t(channels));
    }};

class KitOutput : public sound_test::SoundMachine {
  protected:
    void SetUp() override {
        SoundMachine::SetUp();
        pc::ResetMachine(pc::ClockKind::Real);
        pc::SetDataDirectories({dir.string()});
        kit::SetAudioOutput(&DrivenOutput);
        kit::SetMixObserver(&Tap);
        mixed.clear();
    }
    void TearDown() override {
        kit::SetMixObserver(nullptr);
        kit::SetAudioOutput(nullptr);
        SoundMachine::TearDown();
    }
};

// A 16-bit sample as the byte an 8-bit device plays: its high byte, signed, so that the level
// is divided by 256 rounding toward minus infinity (-1 and -256 both give 0xFF).
constexpr uint8_t HighByte(int16_t sample) {
    const int level = sample >= 0 ? sample / 256 : -((255 - sample) / 256);
    return uint8_t(level & 0xFF);
}
static_assert(HighByte(0) == 0x00 && HighByte(255) == 0x00 && HighByte(256) == 0x01 &&
              HighByte(1000) == 0x03 && HighByte(32767) == 0x7F);
static_assert(HighByte(-1) == 0xFF && HighByte(-256) == 0xFF && HighByte(-257) == 0xFE &&
              HighByte(-1000) == 0xFC && HighByte(-32768) == 0x80);

TEST_F(KitOutput, EachBufferHoldsTheMixInTheDevicesFormat) {
    struct Case {
        const char* options;
        int bits, channels;
    };
    constexpr Case cases[] = {
        {"-s4 -o8m", 8, 1},
        {"-s4 -o8s", 8, 2},
        {"-s4 -o1m", 16, 1},
        {"-s4 -o1s", 16, 2},
    };
    // A short buffer, then one the kit mixes in four pieces of its 4096 frames.
    constexpr int Requests[] = {300, 15'000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TearDown();
        SetUp();
        Environment({std::string("TYMPA=") + c.options});
        const auto o = Start();
        ASSERT_FALSE(o.exited) << LastLine(o);
        const kit::MixFormat format = kit::CurrentMixFormat();
        ASSERT_TRUE(format.audible);
        ASSERT_EQ(format.bits, c.bits);
        ASSERT_EQ(format.channels, c.channels);

        const size_t sampleBytes = size_t(c.bits / 8);
        std::vector<uint8_t> played;
        for (int frames : Requests) {
            // A guard byte past the buffer: the kit writes exactly the frames asked for.
            std::vector<uint8_t> buffer(size_t(frames * c.channels) * sampleBytes + 1, 0xA5);
            kit::FillOutput(buffer.data(), frames);
            EXPECT_EQ(buffer.back(), 0xA5) << "written past a buffer of " << frames;
            played.insert(played.end(), buffer.begin(), buffer.end() - 1);
        }
        ASSERT_EQ(mixed.size(), size_t((300 + 15'000) * c.channels));
        ASSERT_EQ(played.size(), mixed.size() * sampleBytes);
        // The music sounds on both sides of zero, and in levels with a low byte of their own.
        size_t negative = 0, positive = 0, fractional = 0;
        for (int16_t s : mixed) {
            negative += s < 0;
            positive += s > 0;
            fractional += (s & 0xFF) != 0;
        }
        EXPECT_GT(negative, mixed.size() / 10);
        EXPECT_GT(positive, mixed.size() / 10);
        EXPECT_GT(fractional, mixed.size() / 2);
        size_t wrong = 0;
        for (size_t i = 0; i < mixed.size(); ++i) {
            const int16_t s = mixed[i];
            int16_t sixteen = 0;
            if (c.bits == 16) std::memcpy(&sixteen, &played[2 * i], 2);  // the machine's order
            const bool same = c.bits == 8 ? played[i] == HighByte(s) : sixteen == s;
            if (!same && ++wrong <= 5)
                ADD_FAILURE() << "sample " << i << " (frame " << i / size_t(c.channels)
                              << ") mixed as " << s;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace

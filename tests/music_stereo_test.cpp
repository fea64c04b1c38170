// The composed music's stereo, measured on what the kit mixes by default: the parts spread to
// both sides, not each hard on one, so that the two sides share much of the sound (a left-right
// correlation of 0.4 or more, where hard sides gave 0.1) and neither side is much louder.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/output.h"
#include "pc/clock.h"
#include "sound_test_support.h"

namespace {

// Sums over every stereo frame of the mix.
struct StereoSums {
    double left = 0, right = 0, leftSquares = 0, rightSquares = 0, products = 0;
    double frames = 0;

    double Correlation() const {
        return Covariance() / std::sqrt(LeftVariance() * RightVariance());
    }
    // Left level over right level, in decibels.
    double Balance() const { return 10 * std::log10(LeftVariance() / RightVariance()); }

  private:
    double LeftVariance() const { return leftSquares / frames - Square(left / frames); }
    double RightVariance() const { return rightSquares / frames - Square(right / frames); }
    double Covariance() const { return products / frames - (left / frames) * (right / frames); }
    static double Square(double v) { return v * v; }
};
StereoSums sums;

class MusicStereo : public sound_test::SoundMachine {
  protected:
    void SetUp() override {
        SoundMachine::SetUp();
        static const kit::MixObserver sides{
            .Mixed = [](int64_t, int64_t, const int16_t* frames, size_t count, int, int channels) {
                if (channels != 2) return;
                for (size_t i = 0; i < count; ++i) {
                    const double l = frames[2 * i], r = frames[2 * i + 1];
                    sums.left += l;
                    sums.right += r;
                    sums.leftSquares += l * l;
                    sums.rightSquares += r * r;
                    sums.products += l * r;
                    sums.frames += 1;
                }
            }};
        kit::SetMixObserver(&sides);
    }
    void TearDown() override {
        kit::SetMixObserver(nullptr);
        SoundMachine::TearDown();
    }
    static std::vector<uint8_t> ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The whole song, seven patterns of 64 rows at 120 ms a row, up to its last row, as mixed.
    StereoSums PlaySong(const std::string& path, const std::string& player = "") {
        const std::vector<uint8_t> module = ReadFile(path);
        EXPECT_FALSE(module.empty()) << path;
        WriteModule(module);
        Environment({"QXPLAYER=" + player});
        sums = {};
        EXPECT_FALSE(Start().exited);
        if (!sound::currentPlayer) return sums;
        pc::WaitUntil(pc::MachineTime() + (7 * 64 - 1) * 120 * pc::NanosPerMilli);
        sound::currentPlayer->GetInformation(&sound::musicInfo);
        EXPECT_EQ(sound::musicInfo->songPosition, 6);
        sound::CloseSoundSystem();
        EXPECT_GT(sums.frames, 44100 * 50.0);
        return sums;
    }
};

const std::string ShowModule = std::string(QUORVANE_BUILD_DIR) + "/quorvane.dat";

TEST_F(MusicStereo, ThePartsSpreadToBothSides) {
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"the show's module (S3M)", ShowModule},
        {"the MTM rendering", std::string(QUORVANE_FIXTURES) + "/quorvane.mtm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StereoSums mix = PlaySong(c.path);
        EXPECT_GE(mix.Correlation(), 0.4);
        EXPECT_LE(mix.Correlation(), 0.9);  // still stereo
        EXPECT_LT(std::abs(mix.Balance()), 2.0);
    }
}

// The README offers QXPLAYER=HEADPHONES for a softer stereo than the music's own.
TEST_F(MusicStereo, HeadphonesPanningIsSofterStill) {
    const double own = PlaySong(ShowModule).Correlation();
    const double headphones = PlaySong(ShowModule, "HEADPHONES").Correlation();
    EXPECT_GT(headphones, own + 0.05);
}

}  // namespace

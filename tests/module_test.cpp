// The composed module in its three renderings: each must load as its own format and keep the
// song's shape, and all three must reach the show's cue points on the same player frame.
#include <gtest/gtest.h>
#include <xmp.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Rendering {
    const char* file;
    const char* tag;
    size_t tagAt;
    const char* loader;  // the format libxmp's probe reports
};

constexpr Rendering Renderings[] = {
    {"quorvane.s3m", "SCRM", 44, "Scream Tracker 3"},
    {"quorvane.mod", "M.K.", 1080, "Amiga Protracker/Compatible"},
    {"quorvane.mtm", "MTM", 0, "Multitracker"},
};

std::string FixturePath(const char* file) { return std::string(QUORVANE_FIXTURES) + "/" + file; }

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One loaded module with a player started at the show's output rate.
class Player {
  public:
    explicit Player(const std::string& path) : context_(xmp_create_context()) {
        loaded_ = xmp_load_module(context_, const_cast<char*>(path.c_str())) == 0;
        if (loaded_) started_ = xmp_start_player(context_, 44100, 0) == 0;
    }
    ~Player() {
        if (started_) xmp_end_player(context_);
        if (loaded_) xmp_release_module(context_);
        xmp_free_context(context_);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    bool Ready() const { return loaded_ && started_; }
    xmp_module* Module() {
        xmp_module_info info;
        xmp_get_module_info(context_, &info);
        return info.mod;
    }
    bool Step(xmp_frame_info& frame) {
        if (xmp_play_frame(context_) != 0) return false;
        xmp_get_frame_info(context_, &frame);
        return true;
    }

  private:
    xmp_context context_;
    bool loaded_ = false, started_ = false;
};

TEST(ComposedModule, EachRenderingLoadsAsItsFormatWithTheSongsShape) {
    for (const Rendering& r : Renderings) {
        SCOPED_TRACE(r.file);
        const std::string path = FixturePath(r.file);
        const std::vector<char> bytes = ReadAll(path);
        ASSERT_GE(bytes.size(), r.tagAt + std::strlen(r.tag));
        EXPECT_EQ(std::string(bytes.data() + r.tagAt, std::strlen(r.tag)), r.tag);

        xmp_test_info probe;
        ASSERT_EQ(xmp_test_module(const_cast<char*>(path.c_str()), &probe), 0);
        EXPECT_STREQ(probe.type, r.loader);

        Player player(path);
        ASSERT_TRUE(player.Ready());
        const xmp_module* mod = player.Module();
        EXPECT_EQ(mod->chn, 4);
        EXPECT_EQ(mod->spd, 6);
        EXPECT_EQ(mod->bpm, 125);
        int orders = 0;
        for (int i = 0; i < mod->len; ++i) {
            if (mod->xxo[i] >= mod->pat) continue;  // the S3M end-of-song mark
            ++orders;
            EXPECT_EQ(mod->xxp[mod->xxo[i]]->rows, 64) << "order " << i;
        }
        EXPECT_GE(orders, 7);
    }
    // A ProTracker reading of the file, not one of the look-alike trackers.
    Player mod(FixturePath("quorvane.mod"));
    ASSERT_TRUE(mod.Ready());
    EXPECT_NE(std::string(mod.Module()->type).find("Protracker M.K."), std::string::npos)
        << mod.Module()->type;
}

TEST(ComposedModule, ShippedModuleIsTheS3mRendering) {
    const std::vector<char> shipped = ReadAll(std::string(QUORVANE_BUILD_DIR) + "/quorvane.dat");
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(shipped, ReadAll(FixturePath("quorvane.s3m")));
}

// The show keys captions, tints and the finale to these (position, row) points; with six
// frames a row and no breaks each one falls on frame (position * 64 + row) * 6 in every format.
TEST(ComposedModule, RenderingsReachTheShowCuesOnTheSameFrame) {
    struct Cue {
        int pos, row;
    };
    constexpr std::array<Cue, 4> Cues = {{{1, 20}, {1, 63}, {4, 1}, {6, 0}}};
    for (const Rendering& r : Renderings) {
        SCOPED_TRACE(r.file);
        Player player(FixturePath(r.file));
        ASSERT_TRUE(player.Ready());
        std::array<int, Cues.size()> reached;
        reached.fill(-1);
        xmp_frame_info frame;
        for (int n = 0; n <= (6 * 64 + 1) * 6 && player.Step(frame); ++n) {
            ASSERT_EQ(frame.speed, 6) << "frame " << n;
            ASSERT_EQ(frame.bpm, 125) << "frame " << n;
            for (size_t i = 0; i < Cues.size(); ++i)
                if (reached[i] < 0 && frame.pos == Cues[i].pos && frame.row == Cues[i].row)
                    reached[i] = n;
        }
        for (size_t i = 0; i < Cues.size(); ++i)
            EXPECT_EQ(reached[i], (Cues[i].pos * 64 + Cues[i].row) * 6)
                << "cue " << Cues[i].pos << "," << Cues[i].row;
    }
}

}  // namespace

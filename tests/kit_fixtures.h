#pragma once
// Small hand-built modules for the kit's tests: one song written out as S3M, MOD (M.K.) and MTM,
// so that the three players can be compared on the same music. The writers are the module
// generator's own.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "../tools/modfile.h"

namespace kit_fixtures {

using modfile::At;
using modfile::Cell;
using modfile::Effect;
using modfile::Song;
using modfile::WriteMod;
using modfile::WriteMtm;
using modfile::WriteS3m;

// A short song: speed 6 / tempo 125 from the start; a note every 8 rows on a square wave;
// pattern 1 changes speed at row 16 and breaks at row 32; pattern 2 is played twice. The
// channels sit a little left and a little right by turns.
inline Song DemoSong() {
    Song s;
    s.title = "kit test";
    s.orders = {0, 1, 2, 2, 0};
    s.pans = {3, 12};
    s.patterns.assign(3, std::vector<Cell>(size_t(modfile::Rows * s.channels)));
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < modfile::Rows; r += 8) {
            Cell& c = At(s, size_t(p), r, r / 8 % 4);
            c.note = uint8_t(1 + p + r / 8);
            c.instrument = 1;
        }
    At(s, 1, 16, 1).effect = Effect::Speed;
    At(s, 1, 16, 1).param = 3;
    At(s, 1, 32, 2).effect = Effect::PatternBreak;
    At(s, 1, 32, 2).param = 0;
    At(s, 2, 0, 3).effect = Effect::Speed;
    At(s, 2, 0, 3).param = 6;
    modfile::Sample& square = s.samples.emplace_back();
    square.name = "square";
    square.data.resize(2000);
    for (size_t i = 0; i < square.data.size(); ++i)
        square.data[i] = int8_t((i / 16) % 2 ? 90 : -90);
    square.loopLength = uint32_t(square.data.size());
    return s;
}

// The demo song on eight channels: a note every four rows of its first pattern, on each
// channel in turn.
inline Song EightChannelSong() {
    Song s = DemoSong();
    s.channels = 8;
    for (auto& pattern : s.patterns) pattern.assign(size_t(modfile::Rows * s.channels), {});
    for (int r = 0; r < modfile::Rows; r += 4)
        At(s, 0, r, r / 4 % 8) = {.note = 13, .instrument = 1};
    return s;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace kit_fixtures

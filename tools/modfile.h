#pragma once
// A song written out as the three module formats the kit plays: Scream Tracker 3 (S3M),
// ProTracker (MOD) and MultiTracker (MTM). The module generator writes the show's music with it,
// and the tests their small hand-built modules.
//
// The song keeps to what the three formats share: 64-row patterns, notes within ProTracker's
// three octaves, 8-bit samples, and a few effects that each format has a command for. Each
// channel's pan is a level from 0 (left) to 15 (right), written where the format keeps one.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace modfile {

inline constexpr int Rows = 64;
inline constexpr int NoteCount = 36;  // C-1 .. B-3

enum class Effect : uint8_t { None, Arpeggio, VolumeSlide, Speed, PatternJump, PatternBreak };

struct Cell {
    uint8_t note = 0;        // 1..36 for C-1..B-3, 0 for none
    uint8_t instrument = 0;  // 1-based, 0 for none
    int8_t volume = -1;      // 0..64, -1 for none
    Effect effect = Effect::None;
    uint8_t param = 0;
};

struct Sample {
    std::string name;
    std::vector<int8_t> data;
    uint32_t loopStart = 0, loopLength = 0;  // in samples; length 0 for a one-shot
    uint8_t volume = 64;
};

struct Song {
    std::string title;
    int channels = 4;
    std::vector<Sample> samples;
    std::vector<std::vector<Cell>> patterns;  // Rows x channels each, row by row
    std::vector<uint8_t> orders;
    // Pan levels of the first channels; further channels repeat the list (the Amiga's left,
    // right, right, left runs on in the same way). Empty: every channel in the middle.
    std::vector<uint8_t> pans;
};

inline Cell& At(Song& song, size_t pattern, int row, int channel) {
    return song.patterns[pattern][size_t(row * song.channels + channel)];
}
inline const Cell& At(const Song& song, size_t pattern, int row, int channel) {
    return song.patterns[pattern][size_t(row * song.channels + channel)];
}

inline int PanOf(const Song& song, int channel) {
    if (song.pans.empty()) return 8;
    return song.pans[size_t(channel) % song.pans.size()];
}

// ProTracker periods at finetune 0, C-1 .. B-3.
inline constexpr std::array<uint16_t, NoteCount> Periods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

struct Bytes {
    std::vector<uint8_t> b;
    void U8(int v) { b.push_back(static_cast<uint8_t>(v)); }
    void U16(int v) {
        U8(v & 0xff);
        U8((v >> 8) & 0xff);
    }
    void U16BE(int v) {
        U8((v >> 8) & 0xff);
        U8(v & 0xff);
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) U8(static_cast<int>((v >> (8 * i)) & 0xff));
    }
    void Text(std::string_view s, size_t width) {
        for (size_t i = 0; i < width; ++i) U8(i < s.size() ? s[i] : 0);
    }
    void Align(size_t to) {
        while (b.size() % to) U8(0);
    }
    void Poke16(size_t at, int v) {
        b[at] = static_cast<uint8_t>(v & 0xff);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    size_t Size() const { return b.size(); }
};

inline void Unsigned(Bytes& out, const std::vector<int8_t>& data) {
    for (int8_t s : data) out.U8(s + 128);
}

// ProTracker's command and parameter for a cell; MultiTracker reads the same. ProTracker has no
// volume column: set volume is command C and takes the place of any other.
inline std::pair<int, int> ProTrackerEffect(const Cell& c) {
    if (c.volume >= 0) return {0xC, c.volume};
    switch (c.effect) {
        case Effect::Arpeggio: return {0x0, c.param};
        case Effect::VolumeSlide: return {0xA, c.param};
        case Effect::Speed: return {0xF, c.param};
        case Effect::PatternJump: return {0xB, c.param};
        case Effect::PatternBreak: return {0xD, c.param};
        default: return {0, 0};
    }
}

// Scream Tracker's command letter for a cell's effect.
inline int ScreamTrackerCommand(Effect effect) {
    switch (effect) {
        case Effect::Arpeggio: return 'J' - '@';
        case Effect::VolumeSlide: return 'D' - '@';
        case Effect::Speed: return 'A' - '@';
        case Effect::PatternJump: return 'B' - '@';
        case Effect::PatternBreak: return 'C' - '@';
        default: return 0;
    }
}

// ProTracker has no pans: its players give the channels fixed sides, and the tag at byte 1080
// names the tracker ("M.K." for four channels). A sample must stay within 64 KB.
inline std::vector<uint8_t> WriteMod(const Song& song, std::string_view tag = "M.K.") {
    Bytes out;
    out.Text(song.title, 20);
    for (size_t i = 0; i < 31; ++i) {
        if (i >= song.samples.size()) {
            out.Text("", 22);
            out.U16BE(0);
            out.U8(0);
            out.U8(0);
            out.U16BE(0);
            out.U16BE(1);
            continue;
        }
        const Sample& s = song.samples[i];
        out.Text(s.name, 22);
        out.U16BE(static_cast<int>(s.data.size() / 2));
        out.U8(0);
        out.U8(s.volume);
        out.U16BE(static_cast<int>(s.loopStart / 2));
        out.U16BE(s.loopLength ? static_cast<int>(s.loopLength / 2) : 1);
    }
    out.U8(static_cast<int>(song.orders.size()));
    out.U8(0x7f);
    for (size_t i = 0; i < 128; ++i) out.U8(i < song.orders.size() ? song.orders[i] : 0);
    out.Text(tag, 4);
    for (const auto& p : song.patterns)
        for (const Cell& c : p) {
            const int period = c.note ? Periods[c.note - 1] : 0;
            const auto [fx, param] = ProTrackerEffect(c);
            out.U8((c.instrument & 0xf0) | (period >> 8));
            out.U8(period & 0xff);
            out.U8(((c.instrument & 0x0f) << 4) | fx);
            out.U8(param);
        }
    for (const Sample& s : song.samples)
        for (int8_t v : s.data) out.U8(static_cast<uint8_t>(v));
    return out.b;
}

inline std::vector<uint8_t> WriteS3m(const Song& song) {
    const int orderCount =
        static_cast<int>((song.orders.size() + 2) & ~size_t{1});  // even, with an end mark
    const int sampleCount = static_cast<int>(song.samples.size());
    const int patternCount = static_cast<int>(song.patterns.size());
    Bytes out;
    out.Text(song.title, 28);
    out.U8(0x1a);
    out.U8(16);  // a Scream Tracker 3 module
    out.U16(0);
    out.U16(orderCount);
    out.U16(sampleCount);
    out.U16(patternCount);
    out.U16(0);       // no flags
    out.U16(0x1320);  // written as by tracker version 3.20
    out.U16(2);       // unsigned samples
    out.Text("SCRM", 4);
    out.U8(64);         // global volume
    out.U8(6);          // initial speed
    out.U8(125);        // initial tempo
    out.U8(0x80 | 48);  // stereo, master volume 48
    out.U8(16);         // ultra-click removal
    out.U8(252);        // a panning table follows
    out.Text("", 8);
    out.U16(0);
    // Channel settings: the card's left channels are numbered 0..7, its right ones 8..15, each
    // side in the order the song's channels take them.
    int lefts = 0, rights = 0;
    for (int i = 0; i < 32; ++i) {
        if (i >= song.channels)
            out.U8(255);
        else if (PanOf(song, i) < 8)
            out.U8(lefts++ % 8);
        else
            out.U8(8 + rights++ % 8);
    }
    for (int i = 0; i < orderCount; ++i)
        out.U8(i < static_cast<int>(song.orders.size()) ? song.orders[i] : 255);
    const size_t samplePointers = out.Size();
    for (int i = 0; i < sampleCount + patternCount; ++i) out.U16(0);
    for (int i = 0; i < 32; ++i) out.U8(i < song.channels ? 0x20 | PanOf(song, i) : 0);

    std::vector<size_t> headerAt;
    for (const Sample& s : song.samples) {
        out.Align(16);
        headerAt.push_back(out.Size());
        out.Poke16(samplePointers + 2 * (headerAt.size() - 1), static_cast<int>(out.Size() >> 4));
        out.U8(1);
        out.Text("", 12);
        out.U8(0);
        out.U16(0);  // sample data pointer, filled in below
        out.U32(static_cast<uint32_t>(s.data.size()));
        out.U32(s.loopStart);
        out.U32(s.loopStart + s.loopLength);
        out.U8(s.volume);
        out.U8(0);
        out.U8(0);
        out.U8(s.loopLength ? 1 : 0);
        out.U32(8287);  // C-4 at the Amiga's PAL rate, so it sounds as in the other two files
        out.Text("", 12);
        out.Text(s.name, 28);
        out.Text("SCRS", 4);
    }
    for (int i = 0; i < patternCount; ++i) {
        out.Align(16);
        out.Poke16(samplePointers + 2 * static_cast<size_t>(sampleCount + i),
                   static_cast<int>(out.Size() >> 4));
        const size_t start = out.Size();
        out.U16(0);
        for (int row = 0; row < Rows; ++row) {
            for (int ch = 0; ch < song.channels; ++ch) {
                const Cell& c = At(song, static_cast<size_t>(i), row, ch);
                int what = 0;
                if (c.note) what |= 0x20;
                if (c.volume >= 0) what |= 0x40;
                if (c.effect != Effect::None) what |= 0x80;
                if (!what) continue;
                out.U8(what | ch);
                if (c.note) {
                    const int n = c.note - 1;
                    out.U8(((n / 12 + 3) << 4) | (n % 12));  // ProTracker C-1 is octave 3 here
                    out.U8(c.instrument);
                }
                if (c.volume >= 0) out.U8(c.volume);
                if (c.effect != Effect::None) {
                    out.U8(ScreamTrackerCommand(c.effect));
                    out.U8(c.param);
                }
            }
            out.U8(0);
        }
        out.Poke16(start, static_cast<int>(out.Size() - start));
    }
    for (size_t i = 0; i < song.samples.size(); ++i) {
        out.Align(16);
        const size_t para = out.Size() >> 4;
        out.b[headerAt[i] + 13] = static_cast<uint8_t>(para >> 16);
        out.Poke16(headerAt[i] + 14, static_cast<int>(para & 0xffff));
        Unsigned(out, song.samples[i].data);
    }
    return out.b;
}

inline std::vector<uint8_t> WriteMtm(const Song& song) {
    // Each pattern is a track a channel of 64 rows; identical tracks are stored once, and track 0
    // is the empty one that is never stored.
    std::vector<std::vector<uint8_t>> tracks;
    std::vector<std::array<int, 32>> sequence;
    for (size_t p = 0; p < song.patterns.size(); ++p) {
        std::array<int, 32> use{};
        for (int ch = 0; ch < song.channels; ++ch) {
            std::vector<uint8_t> track;
            bool empty = true;
            for (int row = 0; row < Rows; ++row) {
                const Cell& c = At(song, p, row, ch);
                const auto [fx, param] = ProTrackerEffect(c);
                const int note = c.note ? c.note + 11 : 0;  // ProTracker C-1 is note 12 here
                track.push_back(static_cast<uint8_t>((note << 2) | ((c.instrument >> 4) & 3)));
                track.push_back(static_cast<uint8_t>(((c.instrument & 15) << 4) | fx));
                track.push_back(static_cast<uint8_t>(param));
                if (c.note || c.instrument || fx || param) empty = false;
            }
            if (empty) continue;
            const auto found = std::find(tracks.begin(), tracks.end(), track);
            use[static_cast<size_t>(ch)] = static_cast<int>(found - tracks.begin()) + 1;
            if (found == tracks.end()) tracks.push_back(track);
        }
        sequence.push_back(use);
    }
    Bytes out;
    out.Text("MTM", 3);
    out.U8(0x10);
    out.Text(song.title, 20);
    out.U16(static_cast<int>(tracks.size()));
    out.U8(static_cast<int>(song.patterns.size()) - 1);
    out.U8(static_cast<int>(song.orders.size()) - 1);
    out.U16(0);  // no comment
    out.U8(static_cast<int>(song.samples.size()));
    out.U8(0);
    out.U8(Rows);
    out.U8(song.channels);
    for (int i = 0; i < 32; ++i) out.U8(i < song.channels ? PanOf(song, i) : 8);
    for (const Sample& s : song.samples) {
        out.Text(s.name, 22);
        out.U32(static_cast<uint32_t>(s.data.size()));
        out.U32(s.loopLength ? s.loopStart : 0);
        out.U32(s.loopLength ? s.loopStart + s.loopLength : 0);
        out.U8(0);
        out.U8(s.volume);
        out.U8(0);  // 8-bit
    }
    for (size_t i = 0; i < 128; ++i) out.U8(i < song.orders.size() ? song.orders[i] : 0);
    for (const auto& t : tracks) out.b.insert(out.b.end(), t.begin(), t.end());
    for (const auto& use : sequence)
        for (int t : use) out.U16(t);
    for (const Sample& s : song.samples) Unsigned(out, s.data);
    return out.b;
}

}  // namespace modfile

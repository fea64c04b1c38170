#pragma once
// Small hand-built modules for the kit's tests: one song written out as S3M, MOD (M.K.) and MTM,
// so that the three players can be compared on the same music.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kit_fixtures {

// One cell of the song. note: 0 none, else 1 + semitones above C-1; effect letters as the
// trackers write them: 'A' speed (S3M) / 'F' (MOD, MTM) and 'B' jump, 'C' break (S3M) / 'D'.
struct Cell {
    uint8_t note = 0, instrument = 0;
    char effect = 0;  // 0, 'S'peed, 'T'empo, 'J'ump, 'B'reak, 'P'an (0..15 as S3M X / MOD 8xx)
    uint8_t parameter = 0;
};

struct Song {
    int channels = 4;
    std::vector<int> orders;                  // pattern numbers
    std::vector<std::vector<Cell>> patterns;  // 64 rows x channels each
    std::vector<int8_t> sample;               // one looped instrument
};

inline Cell& At(Song& s, int pattern, int row, int channel) {
    return s.patterns[size_t(pattern)][size_t(row * s.channels + channel)];
}

// A short song: speed 6 / tempo 125 from the start; a bass note every 8 rows; pattern 1 changes
// speed at row 16 and breaks at row 32; pattern 2 is played twice.
inline Song DemoSong() {
    Song s;
    s.orders = {0, 1, 2, 2, 0};
    s.patterns.assign(3, std::vector<Cell>(size_t(64 * s.channels)));
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 64; r += 8) At(s, p, r, r / 8 % 4) = {uint8_t(37 + p + r / 8), 1, 0, 0};
    At(s, 1, 16, 1).effect = 'S';
    At(s, 1, 16, 1).parameter = 3;
    At(s, 1, 32, 2).effect = 'B';
    At(s, 1, 32, 2).parameter = 0;
    At(s, 2, 0, 3).effect = 'S';
    At(s, 2, 0, 3).parameter = 6;
    s.sample.resize(2000);
    for (size_t i = 0; i < s.sample.size(); ++i) s.sample[i] = int8_t((i / 16) % 2 ? 90 : -90);
    return s;
}

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
inline void PutText(std::vector<uint8_t>& b, size_t at, const char* text) {
    for (size_t i = 0; text[i]; ++i) b[at + i] = uint8_t(text[i]);
}

// Amiga periods of octave 1..3 (C-1 is note 1 here, stored as MOD note 13 and up).
inline uint16_t ModPeriod(uint8_t note) {
    static const uint16_t octave1[12] = {856, 808, 762, 720, 678, 640,
                                         604, 570, 538, 508, 480, 453};
    const int n = note - 1;
    return uint16_t(octave1[n % 12] >> (n / 12));
}

inline void ModEffect(const Cell& c, uint8_t& fx, uint8_t& param) {
    fx = 0;
    param = 0;
    // clang-format off
    switch (c.effect) {
        case 'S': fx = 0xF; param = c.parameter; break;
        case 'T': fx = 0xF; param = c.parameter; break;
        case 'J': fx = 0xB; param = c.parameter; break;
        case 'B': fx = 0xD; param = c.parameter; break;
        case 'P': fx = 0x8; param = uint8_t(c.parameter * 17); break;
        default: break;
    }
    // clang-format on
}

inline std::vector<uint8_t> WriteMod(const Song& s, const char* tag = "M.K.") {
    std::vector<uint8_t> b(1084, 0);
    PutText(b, 0, "kit test");
    // Sample 1: length in words, big-endian; looped over its whole length.
    const size_t words = s.sample.size() / 2;
    b[20 + 22] = uint8_t(words >> 8);
    b[20 + 23] = uint8_t(words);
    b[20 + 25] = 64;
    b[20 + 28] = uint8_t(words >> 8);
    b[20 + 29] = uint8_t(words);
    for (int i = 1; i < 31; ++i) b[size_t(20 + i * 30 + 29)] = 1;  // empty samples loop 1 word
    b[950] = uint8_t(s.orders.size());
    b[951] = 127;
    for (size_t i = 0; i < s.orders.size(); ++i) b[952 + i] = uint8_t(s.orders[i]);
    PutText(b, 1080, tag);
    for (const auto& pattern : s.patterns)
        for (const Cell& c : pattern) {
            const uint16_t period = c.note ? ModPeriod(uint8_t(c.note - 36)) : 0;
            uint8_t fx, param;
            ModEffect(c, fx, param);
            b.push_back(uint8_t((c.instrument & 0xF0) | (period >> 8)));
            b.push_back(uint8_t(period));
            b.push_back(uint8_t(((c.instrument & 0x0F) << 4) | fx));
            b.push_back(param);
        }
    for (int8_t v : s.sample) b.push_back(uint8_t(v));
    return b;
}

inline std::vector<uint8_t> WriteS3m(const Song& s) {
    const size_t orderCount = s.orders.size() + (s.orders.size() % 2);
    std::vector<uint8_t> b(96, 0);
    PutText(b, 0, "kit test");
    b[28] = 0x1A;
    b[29] = 16;
    Put16(b, 32, uint32_t(orderCount));
    Put16(b, 34, 1);
    Put16(b, 36, uint32_t(s.patterns.size()));
    Put16(b, 40, 0x1320);
    Put16(b, 42, 2);
    PutText(b, 44, "SCRM");
    b[48] = 64;
    b[49] = 6;
    b[50] = 125;
    b[51] = 0xB0;
    for (int i = 0; i < 32; ++i)
        b[size_t(64 + i)] = i < s.channels ? uint8_t(i % 2 ? 8 + i : i) : 255;
    for (size_t i = 0; i < orderCount; ++i)
        b.push_back(i < s.orders.size() ? uint8_t(s.orders[i]) : 255);
    const size_t pointers = b.size();
    b.resize(pointers + 2 * (1 + s.patterns.size()));
    auto align = [&] { b.resize((b.size() + 15) / 16 * 16); };
    align();
    const size_t instrument = b.size();
    Put16(b, pointers, uint32_t(instrument / 16));
    b.resize(instrument + 80);
    b[instrument] = 1;
    Put32(b, instrument + 16, uint32_t(s.sample.size()));
    Put32(b, instrument + 20, 0);
    Put32(b, instrument + 24, uint32_t(s.sample.size()));
    b[instrument + 28] = 64;
    b[instrument + 31] = 1;
    Put32(b, instrument + 32, 8363);
    PutText(b, instrument + 76, "SCRS");
    for (size_t p = 0; p < s.patterns.size(); ++p) {
        align();
        const size_t start = b.size();
        Put16(b, pointers + 2 + 2 * p, uint32_t(start / 16));
        b.resize(start + 2);
        for (int r = 0; r < 64; ++r) {
            for (int ch = 0; ch < s.channels; ++ch) {
                const Cell& c = s.patterns[p][size_t(r * s.channels + ch)];
                uint8_t what = uint8_t(ch);
                if (c.note) what |= 0x20;
                if (c.effect) what |= 0x80;
                if (what == ch) continue;
                b.push_back(what);
                if (c.note) {
                    const int n = c.note - 1;
                    b.push_back(uint8_t(((n / 12) << 4) | (n % 12)));
                    b.push_back(c.instrument);
                }
                if (c.effect) {
                    uint8_t cmd = 0, param = c.parameter;
                    switch (c.effect) {
                        case 'S': cmd = 1; break;
                        case 'T': cmd = 20; break;
                        case 'J': cmd = 2; break;
                        case 'B': cmd = 3; break;
                        case 'P':
                            cmd = 24;
                            param = uint8_t(c.parameter * 8);
                            break;
                        default: break;
                    }
                    b.push_back(cmd);
                    b.push_back(param);
                }
            }
            b.push_back(0);
        }
        Put16(b, start, uint32_t(b.size() - start));
    }
    align();
    const size_t data = b.size();
    b[instrument + 13] = uint8_t((data / 16) >> 16);
    Put16(b, instrument + 14, uint32_t((data / 16) & 0xFFFF));
    for (int8_t v : s.sample) b.push_back(uint8_t(v + 128));  // S3M samples are unsigned
    return b;
}

inline std::vector<uint8_t> WriteMtm(const Song& s) {
    std::vector<uint8_t> b(66, 0);
    PutText(b, 0, "MTM");
    b[3] = 0x10;
    PutText(b, 4, "kit test");
    const size_t tracks = s.patterns.size() * size_t(s.channels);
    Put16(b, 24, uint32_t(tracks));
    b[26] = uint8_t(s.patterns.size() - 1);
    b[27] = uint8_t(s.orders.size() - 1);
    Put16(b, 28, 0);
    b[30] = 1;
    b[31] = 0;
    b[32] = 64;
    b[33] = uint8_t(s.channels);
    for (int i = 0; i < 32; ++i) b[size_t(34 + i)] = uint8_t(i % 2 ? 12 : 3);
    const size_t info = b.size();
    b.resize(info + 37);
    PutText(b, info, "square");
    Put32(b, info + 22, uint32_t(s.sample.size()));
    Put32(b, info + 26, 0);
    Put32(b, info + 30, uint32_t(s.sample.size()));
    b[info + 35] = 64;
    const size_t orders = b.size();
    b.resize(orders + 128);
    for (size_t i = 0; i < s.orders.size(); ++i) b[orders + i] = uint8_t(s.orders[i]);
    for (const auto& pattern : s.patterns)
        for (int ch = 0; ch < s.channels; ++ch)
            for (int r = 0; r < 64; ++r) {
                const Cell& c = pattern[size_t(r * s.channels + ch)];
                const uint8_t note = c.note ? uint8_t(c.note - 25) : 0;
                uint8_t fx, param;
                ModEffect(c, fx, param);
                b.push_back(uint8_t((note << 2) | (c.instrument >> 4)));
                b.push_back(uint8_t(((c.instrument & 0xF) << 4) | fx));
                b.push_back(param);
            }
    for (size_t p = 0; p < s.patterns.size(); ++p)
        for (int ch = 0; ch < 32; ++ch) {
            const size_t at = b.size();
            b.resize(at + 2);
            if (ch < s.channels) Put16(b, at, uint32_t(p * size_t(s.channels) + size_t(ch) + 1));
        }
    for (int8_t v : s.sample) b.push_back(uint8_t(v + 128));  // MTM samples are unsigned
    return b;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace kit_fixtures

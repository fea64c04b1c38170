// Composes the show's music and writes it three ways: the shipped module (Scream Tracker 3), and
// the same song as a 4-channel ProTracker module and as a MultiTracker module for the tests.
//
//   modgen <outdir> <fixturesdir>
//
// Every sample is synthesized here. The song keeps to what all three formats play alike: four
// channels, speed 6 / tempo 125 throughout, no breaks or jumps, notes inside ProTracker's three
// octaves, and only set volume, arpeggio and volume slide as effects, so a given (position, row)
// sounds at the same moment whichever file is played.

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modfile.h"

namespace modgen {

namespace {

using modfile::Cell;
using modfile::Effect;
using modfile::NoteCount;
using modfile::Rows;
using modfile::Sample;

inline constexpr int Channels = 4;
inline constexpr double BaseRate = 8363.0;  // nominal playback rate of C-2 at finetune 0
inline constexpr double Pi = std::numbers::pi;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "modgen: %s\n", message.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------------------------------------
// The score: four channels of 64 rows a pattern.

using Pattern = std::array<std::array<Cell, Channels>, Rows>;

// "A-2", "G#3" -> 0..35.
int ParseNote(std::string_view text) {
    static constexpr std::string_view Letters = "C.D.EF.G.A.B";
    if (text.size() != 3) Fail("bad note '" + std::string(text) + "'");
    const size_t letter = Letters.find(text[0]);
    if (letter == std::string_view::npos || text[0] == '.') Fail("bad note " + std::string(text));
    int semitone = static_cast<int>(letter);
    if (text[1] == '#')
        ++semitone;
    else if (text[1] != '-')
        Fail("bad note " + std::string(text));
    const int octave = text[2] - '0';
    const int note = (octave - 1) * 12 + semitone;
    if (octave < 1 || note >= NoteCount) Fail("note outside C-1..B-3: " + std::string(text));
    return note;
}

// ---------------------------------------------------------------------------------------------
// Synthesis. Each instrument is rendered at the rate it will be played at (drums) or as a
// waveform whose period in samples fixes the pitch of C-2 (tuned instruments).

double RateOf(int note) { return BaseRate * std::pow(2.0, (note - 12) / 12.0); }

// A fixed-seed generator so the noise, and so the file, is the same every run.
struct Noise {
    uint32_t state;
    double Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

struct OnePole {
    double a, y = 0.0;
    OnePole(double cutoff, double rate) : a(1.0 - std::exp(-2.0 * Pi * cutoff / rate)) {}
    double Low(double x) { return y += a * (x - y); }
    double High(double x) { return x - Low(x); }
};

std::vector<int8_t> Quantize(std::vector<double> wave, double peak = 0.97) {
    double top = 1e-9;
    for (double v : wave) top = std::max(top, std::abs(v));
    if (wave.size() % 2) wave.push_back(0.0);  // ProTracker counts samples in words
    std::vector<int8_t> out(wave.size());
    for (size_t i = 0; i < wave.size(); ++i) {
        const long v = std::lround(wave[i] / top * peak * 127.0);
        out[i] = static_cast<int8_t>(std::clamp(v, -127L, 127L));
    }
    return out;
}

// ProTracker replays the first word of a sample that does not loop once it has ended, so a
// one-shot starts with a silent word.
Sample OneShot(std::string name, std::vector<double> wave) {
    wave.insert(wave.begin(), 2, 0.0);
    return {std::move(name), Quantize(std::move(wave)), 0, 0, 64};
}

// Quiet the last part of a one-shot so it never ends on a click.
void FadeTail(std::vector<double>& wave, double fraction) {
    const size_t n = static_cast<size_t>(static_cast<double>(wave.size()) * fraction);
    for (size_t i = 0; i < n; ++i)
        wave[wave.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(n);
}

std::vector<double> KickWave(double rate, double seconds) {
    std::vector<double> w(static_cast<size_t>(seconds * rate));
    Noise noise{0x1234567u};
    double phase = 0.0;
    for (size_t i = 0; i < w.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += 2.0 * Pi * (46.0 + 125.0 * std::exp(-t / 0.028)) / rate;
        const double body = std::sin(phase) * std::exp(-t / 0.17);
        const double click = noise.Next() * std::exp(-t / 0.0025) * 0.3;
        w[i] = std::tanh(1.8 * (body + click));
    }
    FadeTail(w, 0.15);
    return w;
}

std::vector<double> SnareWave(double rate) {
    std::vector<double> w(static_cast<size_t>(0.30 * rate));
    Noise noise{0x2468aceu};
    OnePole high(1400.0, rate), low(7000.0, rate);
    for (size_t i = 0; i < w.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double drop = 1.0 + 0.15 * std::exp(-t / 0.02);
        const double tone = (0.7 * std::sin(2.0 * Pi * 182.0 * drop * t) +
                             0.35 * std::sin(2.0 * Pi * 331.0 * drop * t)) *
                            std::exp(-t / 0.055);
        const double rattle = low.Low(high.High(noise.Next())) * std::exp(-t / 0.10);
        w[i] = std::tanh(1.4 * (0.55 * tone + 1.1 * rattle));
    }
    FadeTail(w, 0.2);
    return w;
}

// Noise with a ring of detuned squares on top, kept bright by two high-pass stages.
std::vector<double> MetalWave(double rate, double seconds, double decay, uint32_t seed,
                              double cutoff) {
    static constexpr std::array<double, 6> Ring = {411.0, 609.0, 739.0, 1045.0, 1080.0, 1600.0};
    std::vector<double> w(static_cast<size_t>(seconds * rate));
    Noise noise{seed};
    OnePole first(cutoff, rate), second(cutoff, rate);
    for (size_t i = 0; i < w.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double metal = 0.0;
        for (double f : Ring) metal += std::sin(2.0 * Pi * f * 4.1 * t) >= 0.0 ? 1.0 : -1.0;
        const double x = 0.75 * noise.Next() + 0.08 * metal;
        const double attack = std::min(1.0, t / 0.0015);
        w[i] = second.High(first.High(x)) * attack * std::exp(-t / decay);
    }
    FadeTail(w, 0.25);
    return w;
}

std::vector<double> TomWave(double rate) {
    std::vector<double> w(static_cast<size_t>(0.45 * rate));
    Noise noise{0x55aa33u};
    double phase = 0.0;
    for (size_t i = 0; i < w.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += 2.0 * Pi * 150.0 * (1.0 + 0.5 * std::exp(-t / 0.045)) / rate;
        w[i] = std::tanh(1.3 * (std::sin(phase) * std::exp(-t / 0.2) +
                                0.25 * noise.Next() * std::exp(-t / 0.012)));
    }
    FadeTail(w, 0.2);
    return w;
}

// 0 at u = 0 rising to 1 at u = 1 along an exponential, so an envelope that uses it settles
// exactly where the loop starts.
double Settle(double u, double steepness) {
    u = std::clamp(u, 0.0, 1.0);
    return (1.0 - std::exp(-steepness * u)) / (1.0 - std::exp(-steepness));
}

// Two-pole low-pass response at harmonic h for a cutoff at harmonic fc.
double LowPass(double h, double fc, double q) {
    const double r = h / fc;
    return 1.0 / std::sqrt((1.0 - r * r) * (1.0 - r * r) + (r / q) * (r / q));
}

// Resonant saw bass: the filter closes over the attack and the last period loops.
Sample Bass() {
    constexpr int Period = 128;  // C-2 sounds C2 (65 Hz)
    constexpr int Attack = 40 * Period;
    std::vector<double> w(Attack + Period);
    for (size_t i = 0; i < w.size(); ++i) {
        const double u = static_cast<double>(i) / Attack;
        const double fall = 1.0 - Settle(u, 5.0);
        const double cutoff = 3.2 + 20.0 * fall;
        const double level = (0.55 + 0.45 * fall) * std::min(1.0, static_cast<double>(i) / 24.0);
        double x = 0.0;
        for (int h = 1; h < Period / 2; ++h) {
            const double shape = 1.0 / h + (h % 2 ? 0.35 / h : 0.0);
            x += shape * LowPass(h, cutoff, 1.9) *
                 std::sin(2.0 * Pi * h * static_cast<double>(i) / Period);
        }
        w[i] = level * x;
    }
    return {"bass", Quantize(w), Attack, Period, 64};
}

// Pulse lead: a bright attack, then a loop of 256 periods in which the pulse width swings once
// and a light vibrato runs three times; both return to their start, so the loop is seamless.
Sample Lead() {
    constexpr int Period = 32;  // C-2 sounds C4
    constexpr int Attack = 64 * Period;
    constexpr int Loop = 256 * Period;
    constexpr double VibratoDepth = 0.006, VibratoCycles = 3.0;
    std::vector<double> w(Attack + Loop);
    for (size_t i = 0; i < w.size(); ++i) {
        const double n = static_cast<double>(i);
        const double inLoop = std::max(0.0, n - Attack);
        const double cycles = n / Period + VibratoDepth / Period * Loop /
                                               (2.0 * Pi * VibratoCycles) *
                                               std::sin(2.0 * Pi * VibratoCycles * inLoop / Loop);
        const double duty = 0.32 + 0.12 * std::sin(2.0 * Pi * inLoop / Loop);
        const double fall = 1.0 - Settle(n / Attack, 4.0);
        const double cutoff = 6.0 + 8.0 * fall;
        const double level = (0.8 + 0.2 * fall) * std::min(1.0, n / 40.0);
        double x = 0.0;
        for (int h = 1; h < Period / 2; ++h) {
            const double amp = std::sin(Pi * h * duty) / h / (1.0 + (h / cutoff) * (h / cutoff));
            x += amp * std::cos(2.0 * Pi * h * (cycles - duty / 2.0));
        }
        w[i] = level * x;
    }
    return {"lead", Quantize(w), Attack, Loop, 64};
}

// Plucked square-saw for the arpeggios: bright at the strike, mellow and quieter in the loop.
Sample Pluck() {
    constexpr int Period = 64;  // C-2 sounds C3
    constexpr int Attack = 40 * Period;
    std::vector<double> w(Attack + Period);
    for (size_t i = 0; i < w.size(); ++i) {
        const double n = static_cast<double>(i);
        const double fall = 1.0 - Settle(n / Attack, 6.0);
        const double cutoff = 3.5 + 22.0 * fall;
        const double level = (0.3 + 0.7 * fall) * std::min(1.0, n / 16.0);
        double x = 0.0;
        for (int h = 1; h < Period / 2; ++h) {
            const double shape = (h % 2 ? 1.0 : 0.45) / h;
            x += shape / (1.0 + std::pow(h / cutoff, 3.0)) * std::sin(2.0 * Pi * h * n / Period);
        }
        w[i] = level * x;
    }
    return {"pluck", Quantize(w), Attack, Period, 38};
}

// A triad in just intonation with the root doubled an octave up, every voice a pair of soft saws
// one cycle apart over the loop: the pair beats slowly, and every partial completes a whole
// number of cycles in the loop, so it repeats without a seam.
Sample Pad(bool major) {
    constexpr int Period = 64;  // the root of C-2 sounds C3
    constexpr int Loop = 80 * Period;
    constexpr int Attack = Loop;
    const std::array<int, 4> voices = {80, major ? 100 : 96, 120, 160};  // cycles per loop
    const std::array<double, 4> weights = {1.0, 0.8, 0.75, 0.45};
    constexpr double Cutoff = 720.0;  // in cycles per loop, a little over 9 root harmonics
    std::vector<double> loop(Loop, 0.0);
    for (size_t v = 0; v < voices.size(); ++v) {
        for (int detune : {0, (v % 2) ? -1 : 1}) {
            const int c = voices[v] + detune;
            for (int h = 1; h * c < Loop / 2 - Loop / 16; ++h) {
                const double f = static_cast<double>(h * c);
                const double amp = weights[v] / h / std::sqrt(1.0 + std::pow(f / Cutoff, 4.0));
                const double offset =
                    0.37 * static_cast<double>(v) + 0.11 * detune;  // spread the starting phases
                for (int i = 0; i < Loop; ++i)
                    loop[i] += amp * std::sin(2.0 * Pi * (f * i / Loop + offset * h));
            }
        }
    }
    std::vector<double> w(Attack + Loop);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = loop[i % Loop] * Settle(static_cast<double>(i) / Attack, 2.5);
    return {major ? "pad major" : "pad minor", Quantize(w), Attack, Loop, 64};
}

// Two-operator FM bell, a one-shot whose brightness falls away faster than its body.
Sample Bell() {
    constexpr double Period = 32.0;  // C-2 sounds C4
    std::vector<double> w(26000);
    for (size_t i = 0; i < w.size(); ++i) {
        const double n = static_cast<double>(i);
        const double t = n / BaseRate;
        const double index = 0.35 + 1.9 * std::exp(-t / 0.25);
        const double carrier = 2.0 * Pi * n / Period;
        const double tine = std::sin(carrier + index * std::sin(3.5 * carrier));
        const double body = std::sin(carrier + 0.6 * std::exp(-t / 0.6) * std::sin(carrier));
        w[i] = (0.6 * tine + 0.5 * body) * std::exp(-t / 1.1) * std::min(1.0, n / 12.0);
    }
    FadeTail(w, 0.1);
    return OneShot("bell", std::move(w));
}

enum Instrument : uint8_t {
    Kick = 1,
    Snare,
    Hat,
    OpenHat,
    Crash,
    Tom,
    BassI,
    LeadI,
    PluckI,
    PadMinor,
    PadMajor,
    BellI
};

std::vector<Sample> Instruments() {
    const double low = RateOf(ParseNote("C-3")), high = RateOf(ParseNote("B-3"));
    std::vector<double> crash = MetalWave(high, 2.0, 0.5, 0xc0ffeeu, 3500.0);
    const std::vector<double> kick = KickWave(high, 0.42);
    for (size_t i = 0; i < kick.size(); ++i) crash[i] = 0.8 * crash[i] + 0.9 * kick[i];
    return {
        OneShot("kick", KickWave(low, 0.42)),
        OneShot("snare", SnareWave(low)),
        OneShot("hat", MetalWave(high, 0.09, 0.016, 0xbeefu, 6500.0)),
        OneShot("open hat", MetalWave(high, 0.45, 0.12, 0xfaceu, 6500.0)),
        OneShot("crash", std::move(crash)),
        OneShot("tom", TomWave(low)),
        Bass(),
        Lead(),
        Pluck(),
        Pad(false),
        Pad(true),
        Bell(),
    };
}

// ---------------------------------------------------------------------------------------------
// Writing the score.

// The Amiga's sides, softened (see Pans): drums and chords left of the middle, bass and tune
// right of it.
inline constexpr int DrumsCh = 0, BassCh = 1, LeadCh = 2, ChordCh = 3;

void Play(Pattern& p, int row, int ch, int note, uint8_t instrument, int volume) {
    Cell& c = p.at(static_cast<size_t>(row)).at(static_cast<size_t>(ch));
    c.note = static_cast<uint8_t>(note + 1);
    c.instrument = instrument;
    c.volume = static_cast<int8_t>(volume);
    c.effect = Effect::None;
}

// A cell may carry a volume or an effect, not both: ProTracker's set volume is an effect.
void SetVolume(Pattern& p, int row, int ch, int volume) {
    Cell& c = p.at(static_cast<size_t>(row)).at(static_cast<size_t>(ch));
    if (c.effect != Effect::None) Fail("volume and effect in one cell");
    c.volume = static_cast<int8_t>(volume);
}

void SetEffect(Pattern& p, int row, int ch, Effect effect, uint8_t param) {
    Cell& c = p.at(static_cast<size_t>(row)).at(static_cast<size_t>(ch));
    if (c.volume >= 0) Fail("volume and effect in one cell");
    if (param == 0 || (effect == Effect::VolumeSlide && (param & 0x0f) && (param & 0xf0)))
        Fail("effect parameter that the formats read differently");
    c.effect = effect;
    c.param = param;
}

// One drum channel, one hit at a time; each letter a row.
void Drums(Pattern& p, std::string_view rows) {
    struct Hit {
        uint8_t instrument;
        const char* note;
        int volume;
    };
    static const std::map<char, Hit> Kit = {
        {'K', {Kick, "C-3", 64}},  {'X', {Crash, "B-3", 58}}, {'S', {Snare, "C-3", 50}},
        {'A', {Snare, "C-3", 62}}, {'g', {Snare, "C-3", 36}}, {'r', {Snare, "C-3", 24}},
        {'H', {Hat, "B-3", 30}},   {'h', {Hat, "B-3", 17}},   {'O', {OpenHat, "B-3", 26}},
        {'T', {Tom, "C-3", 50}},   {'t', {Tom, "A-2", 50}},   {'l', {Tom, "F-2", 54}},
    };
    if (rows.size() != Rows) Fail("drum line is not 64 rows");
    for (int r = 0; r < Rows; ++r) {
        if (rows[r] == '.') continue;
        const auto hit = Kit.find(rows[r]);
        if (hit == Kit.end()) Fail(std::string("unknown drum ") + rows[r]);
        Play(p, r, DrumsCh, ParseNote(hit->second.note), hit->second.instrument,
             hit->second.volume);
    }
}

// A bar of bass from a rhythm over a root: R root, O octave, F fifth, lower case softer, '-' stop.
void BassBar(Pattern& p, int bar, std::string_view root, std::string_view rhythm) {
    const int base = ParseNote(root);
    for (int i = 0; i < 16; ++i) {
        const int row = bar * 16 + i;
        const char c = rhythm.at(static_cast<size_t>(i));
        const int volume = std::isupper(static_cast<unsigned char>(c)) ? 58 : 44;
        switch (std::toupper(static_cast<unsigned char>(c))) {
            case 'R': Play(p, row, BassCh, base, BassI, volume); break;
            case 'O': Play(p, row, BassCh, base + 12, BassI, volume); break;
            case 'F': Play(p, row, BassCh, base + 7, BassI, volume); break;
            case '-': SetVolume(p, row, BassCh, 0); break;
            default: break;
        }
        if (base + 12 >= NoteCount && std::toupper(static_cast<unsigned char>(c)) == 'O')
            Fail("bass octave above B-3");
    }
}

// A bar of arpeggiated chord: x strikes the root, every row keeps the arpeggio going, '-' stops it.
void ArpBar(Pattern& p, int bar, std::string_view root, uint8_t param, std::string_view rhythm) {
    const int base = ParseNote(root);
    if (base + std::max(param >> 4, param & 15) >= NoteCount) Fail("arpeggio above B-3");
    for (int i = 0; i < 16; ++i) {
        const int row = bar * 16 + i;
        const char c = rhythm.at(static_cast<size_t>(i));
        if (c == '-') {
            SetVolume(p, row, ChordCh, 0);
            return;
        }
        if (c == 'x') Play(p, row, ChordCh, base, PluckI, -1);
        SetEffect(p, row, ChordCh, Effect::Arpeggio, param);
    }
}

// A line of "row:what" words: what is a note (with "@volume" if not the default), "off",
// "v<volume>" or a volume slide "s+<n>" / "s-<n>".
void Line(Pattern& p, int ch, uint8_t instrument, int volume, std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word(text.substr(at, end - at));
        at = end;
        const size_t colon = word.find(':');
        if (colon == std::string::npos) Fail("bad word " + word);
        const int row = std::stoi(word.substr(0, colon));
        const std::string what = word.substr(colon + 1);
        if (what == "off") {
            SetVolume(p, row, ch, 0);
        } else if (what[0] == 'v') {
            SetVolume(p, row, ch, std::stoi(what.substr(1)));
        } else if (what[0] == 's') {
            const int amount = std::stoi(what.substr(2));
            SetEffect(p, row, ch, Effect::VolumeSlide,
                      static_cast<uint8_t>(what[1] == '+' ? amount << 4 : amount));
        } else {
            const size_t sign = what.find('@');
            const int v = sign == std::string::npos ? volume : std::stoi(what.substr(sign + 1));
            Play(p, row, ch, ParseNote(what.substr(0, 3)), instrument, v);
        }
    }
}

// Chords on the pad samples: "row:root" plus m (minor) or M (major).
void Chords(Pattern& p, int volume, std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word(text.substr(at, end - at));
        at = end;
        const size_t colon = word.find(':');
        const int row = std::stoi(word.substr(0, colon));
        const uint8_t pad = word.back() == 'M' ? PadMajor : PadMinor;
        Play(p, row, ChordCh, ParseNote(word.substr(colon + 1, 3)), pad, volume);
    }
}

inline constexpr std::string_view Groove = "K.HhS.HhK.KhS.Oh";

std::string Bars(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
    return std::string(a) + std::string(b) + std::string(c) + std::string(d);
}

// Position 0: the pad swells in alone; bell, crash and bass mark rows 10, 32 and 55 (the
// captions), the groove gathers from row 32, and a snare crescendo lifts into row 63.
Pattern Intro() {
    Pattern p{};
    Drums(p, Bars("..........X.....", "h...h...h...h.h.", "X.h.H.h.K.h.H.hh", "K.h.H.hX....rgSA"));
    Line(p, BassCh, BassI, 54, "10:A-1@58 14:off 48:G-1 50:G-2 52:G-1 55:G-2@62 58:off 63:G-1");
    BassBar(p, 2, "F-1", "R.O.R.O.R.O.R.O.");
    Chords(p, 10, "0:A-2m");
    for (int row = 1; row < 32; ++row) SetVolume(p, row, ChordCh, 10 + row);
    Chords(p, 42, "32:F-2M 48:G-2M");
    Line(p, LeadCh, BellI, 48,
         "10:E-3@50 13:E-3@22 16:E-3@10 32:A-3@54 35:A-3@24 38:A-3@11 55:G-3@54 58:G-3@24 "
         "61:G-3@11");
    return p;
}

void MainBass(Pattern& p, std::array<std::string_view, 4> roots, std::string_view lastBar) {
    for (int bar = 0; bar < 4; ++bar)
        BassBar(p, bar, roots[bar], bar == 3 ? lastBar : "R.O.R.O.R.O.R.O.");
}

void MainArp(Pattern& p, std::array<std::string_view, 4> roots, std::array<uint8_t, 4> params,
             std::string_view lastBar = "x..x..x.x..x..x.") {
    for (int bar = 0; bar < 4; ++bar)
        ArpBar(p, bar, roots[bar], params[bar], bar == 3 ? lastBar : "x..x..x.x..x..x.");
}

inline constexpr uint8_t Minor = 0x37, Major = 0x47;

// Positions 1 and 2: Am F C G. At position 1 the lead enters at row 20 and swells over the
// following rows while the caption fades in; position 2 carries the tune.
Pattern MainA(bool withTune) {
    Pattern p{};
    Drums(p, Bars("X.HhS.HhK.KhS.Oh", Groove, Groove,
                  withTune ? "K.HhS.HhrrggSSSA" : "K.HhS.HhK.TTttlA"));
    MainBass(p, {"A-1", "F-1", "C-2", "G-1"}, "R.O.R.O.R.O.R.OR");
    MainArp(p, {"A-2", "F-2", "C-3", "G-2"}, {Minor, Major, Major, Major});
    if (withTune) {
        Line(p, LeadCh, LeadI, 42,
             "0:A-2 3:C-3 6:E-3 8:D-3 10:C-3 12:E-3 "
             "16:F-3 20:E-3 22:C-3 24:A-2 28:C-3 "
             "32:E-3 35:G-3 38:E-3 40:D-3 42:C-3 44:D-3 "
             "48:B-2 54:D-3 56:G-3 60:D-3 62:B-2");
    } else {
        Line(p, LeadCh, LeadI, 42,
             "20:A-2@14 21:s+1 22:s+1 23:s+1 24:s+1 25:s+1 26:s+1 27:s+1 "
             "32:C-3 36:B-2 38:C-3 40:E-3 48:D-3 56:B-2 58:C-3 60:D-3");
    }
    return p;
}

// Position 3: F G Em Am, climbing to the top of the tune, then a break: everything stops at
// row 56 and a lone snare with the bass pickup lands on row 63.
Pattern MainB() {
    Pattern p{};
    Drums(p, Bars("X.HhS.HhK.KhS.Oh", Groove, Groove, "K.HhS.Hh.......A"));
    MainBass(p, {"F-1", "G-1", "E-1", "A-1"}, "R.O.R.O.-......R");
    MainArp(p, {"F-2", "G-2", "E-2", "A-2"}, {Major, Major, Minor, Minor}, "x..x..x.-.......");
    Line(p, LeadCh, LeadI, 42,
         "0:C-3 2:F-3 4:A-3 8:G-3 10:F-3 12:E-3 14:F-3 "
         "16:D-3 22:B-2 24:D-3 26:G-3 "
         "32:E-3 38:G-3 40:B-3 42:A-3 44:G-3 46:E-3 "
         "48:A-3 56:off");
    return p;
}

// Position 4: the new section. The downbeat is the crash and bass alone; the pads and the bell
// tune come in on row 1, with the drums in half time: Dm Am F E, toms into row 63.
Pattern Bridge() {
    Pattern p{};
    constexpr std::string_view Half = "K.h.h.h.S.h.K.h.";
    Drums(p, Bars("X.h.h.h.S.h.K.h.", Half, Half, "K.h.h.h.S.TtTllA"));
    BassBar(p, 0, "D-2", "R..R..R.O..R..R.");
    BassBar(p, 1, "A-1", "R..R..R.O..R..R.");
    BassBar(p, 2, "F-1", "R..R..R.O..R..R.");
    BassBar(p, 3, "E-1", "R..R..R.O..R.OR.");
    Chords(p, 40, "1:D-3m 16:A-2m 32:F-2M 48:E-2M");
    Line(p, LeadCh, BellI, 46,
         "1:A-3 4:F-3 7:D-3 10:F-3 12:A-3 "
         "17:E-3 20:C-3 23:A-2 26:C-3 28:E-3 "
         "33:F-3 36:A-3 39:C-3 42:F-3 44:A-3 "
         "49:G#3 52:E-3 55:B-2 58:G#2 60:B-2 62:E-3");
    return p;
}

// Position 5: the tune once more, turning to E for the cadence, toms into the ending.
Pattern MainC() {
    Pattern p{};
    Drums(p, Bars("X.HhS.HhK.KhS.Oh", Groove, Groove, "K.HhS.HhK.TTttlA"));
    MainBass(p, {"A-1", "F-1", "G-1", "E-1"}, "R.O.R.O.R.O.R.OR");
    MainArp(p, {"A-2", "F-2", "G-2", "E-2"}, {Minor, Major, Major, Major});
    Line(p, LeadCh, LeadI, 42,
         "0:A-2 3:C-3 6:E-3 8:D-3 10:C-3 12:E-3 "
         "16:F-3 20:E-3 22:C-3 24:A-2 28:C-3 "
         "32:D-3 35:G-3 38:D-3 40:B-2 42:D-3 44:G-3 "
         "48:G#3 56:E-3 58:B-2 60:G#2 62:B-2");
    return p;
}

// Position 6: one crash and a held A minor chord (bass, pad, lead on the tonic) that fades out
// over the show's last four seconds, then silence.
Pattern Outro() {
    Pattern p{};
    Drums(p, Bars("X...............", "................", "................", "................"));
    Line(p, BassCh, BassI, 58, "0:A-1");
    Chords(p, 48, "0:A-2m");
    Line(p, LeadCh, LeadI, 48, "0:A-2");
    constexpr int FadeFrom = 6, FadeTo = 33;
    const std::array<std::pair<int, int>, 3> start = {{{BassCh, 58}, {ChordCh, 48}, {LeadCh, 48}}};
    for (const auto& [ch, v0] : start) {
        int last = v0;
        for (int row = FadeFrom; row <= FadeTo; ++row) {
            const double left = static_cast<double>(FadeTo - row) / (FadeTo - FadeFrom + 1);
            const int v = static_cast<int>(std::lround(v0 * left * left));
            if (v != last) SetVolume(p, row, ch, v);
            last = v;
        }
    }
    return p;
}

// Pan levels, 0 left to 15 right. The Amiga's left, right, right, left, softened so that every
// part sounds on both sides, on the far one 10 to 13 dB down: the left-right correlation of the
// mix is about 0.55, where hard sides gave 0.1, tiring on headphones. QXPLAYER=HEADPHONES stays
// the softer choice. ProTracker keeps no pans: the MOD plays on the Amiga's hard sides.
inline constexpr std::array<uint8_t, Channels> Pans = {3, 12, 12, 3};

modfile::Song Compose() {
    modfile::Song song;
    song.title = "Quorvane";
    song.channels = Channels;
    song.samples = Instruments();
    for (const Pattern& p :
         {Intro(), MainA(false), MainA(true), MainB(), Bridge(), MainC(), Outro()}) {
        std::vector<Cell>& cells = song.patterns.emplace_back();
        for (const auto& row : p) cells.insert(cells.end(), row.begin(), row.end());
    }
    song.orders = {0, 1, 2, 3, 4, 5, 6};
    song.pans.assign(Pans.begin(), Pans.end());
    // ProTracker keeps a sample within 64 KB; beyond that players take it for another tracker.
    for (const Sample& s : song.samples)
        if (s.data.size() > 65534) Fail("sample '" + s.name + "' is too long for ProTracker");
    return song;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) Fail("cannot create " + path);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) Fail("cannot write " + path);
}

}  // namespace

}  // namespace modgen

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: modgen <outdir> <fixturesdir>\n");
        return 2;
    }
    const modfile::Song song = modgen::Compose();
    const std::string out = argv[1], fixtures = argv[2];
    const std::vector<uint8_t> s3m = modfile::WriteS3m(song);
    modgen::WriteFile(out + "/quorvane.dat", s3m);
    modgen::WriteFile(fixtures + "/quorvane.s3m", s3m);
    modgen::WriteFile(fixtures + "/quorvane.mod", modfile::WriteMod(song));
    modgen::WriteFile(fixtures + "/quorvane.mtm", modfile::WriteMtm(song));
    return 0;
}

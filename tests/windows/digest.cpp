// The whole show on the virtual clock, in-process on the stand-in PC, with a fixed seed: a digest
// of every frame as it is published and of everything the kit mixes, one line each, written to a
// file. Built for Linux and for Windows from the same source, the two programs must write the
// same file byte for byte (tests/windows/digest_test.sh).
//
//   quorvane_digest DATADIR OUT [SOUND-OPTION...]
//
// DATADIR holds the two data files. The card is the one detection finds (ULTRASND=none) unless
// the sound options choose one, as on the program's command line ("-s4 -m22050 -o8m").
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/output.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/frame.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "show/startup.h"

namespace {

constexpr uint32_t Seed = 4242;

// 64-bit FNV-1a over bytes.
struct Digest {
    uint64_t value = 0xcbf29ce484222325;
    void Add(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) value = (value ^ bytes[i]) * 0x100000001b3;
    }
    void Add(uint64_t v) {
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(v >> (8 * i));
        Add(bytes, sizeof bytes);
    }
};

std::FILE* out = nullptr;
Digest mix;  // every sample mixed so far, in order
uint64_t mixedFrames = 0;
Digest positions;  // every song position and row reported
uint64_t positionReports = 0;

const char* KindName(pc::FrameKind kind) {
    switch (kind) {
        case pc::FrameKind::Text: return "text";
        case pc::FrameKind::Graphics: return "graphics";
        case pc::FrameKind::Blank: return "blank";
    }
    return "?";
}

void Publish(const pc::VisibleFrame& frame) {
    Digest d;
    if (frame.kind == pc::FrameKind::Graphics) {
        // Only the lines the monitor shows: 400 scan lines, each stored line lineRepeat times.
        d.Add(uint64_t(frame.lineRepeat));
        const size_t shown = size_t(pc::FrameHeight / frame.lineRepeat) * (pc::FrameWidth / 4);
        for (const auto& plane : frame.planes) d.Add(plane.data(), shown);
        d.Add(frame.dac.data(), frame.dac.size());
    } else if (frame.kind == pc::FrameKind::Text) {
        for (const pc::TextCell& cell : frame.text.cells) {
            const uint8_t bytes[2] = {cell.character, cell.attribute};
            d.Add(bytes, 2);
        }
        d.Add(uint64_t(frame.text.cursorColumn));
        d.Add(uint64_t(frame.text.cursorRow));
        d.Add(uint64_t(frame.text.cursorVisible));
    }
    std::fprintf(out, "frame %" PRId64 " %" PRId64 " %s %016" PRIx64 "\n", frame.frameNumber,
                 frame.machineTime, KindName(frame.kind), d.value);
}

void MixLine(const char* event) {
    std::fprintf(out, "%s mixed %" PRIu64 " %016" PRIx64 " positions %" PRIu64 " %016" PRIx64 "\n",
                 event, mixedFrames, mix.value, positionReports, positions.value);
}

void OutputOpened(int rate, int channels) { std::fprintf(out, "output %d %d\n", rate, channels); }

void StreamStarted(int64_t streamStart) { std::fprintf(out, "stream %" PRId64 "\n", streamStart); }

void Mixed(int64_t, int64_t, const int16_t* frames, size_t count, int, int channels) {
    const size_t samples = count * size_t(channels);
    for (size_t i = 0; i < samples; ++i) {
        const auto s = uint16_t(frames[i]);
        const uint8_t bytes[2] = {uint8_t(s), uint8_t(s >> 8)};
        mix.Add(bytes, 2);
    }
    mixedFrames += count;
}

void StreamStopped() { MixLine("stopped"); }

void PositionReported(uint16_t songPosition, uint16_t row) {
    positions.Add(uint64_t(songPosition) << 16 | row);
    ++positionReports;
}

constexpr kit::MixObserver Observer{
    .OutputOpened = OutputOpened,
    .StreamStarted = StreamStarted,
    .Mixed = Mixed,
    .StreamStopped = StreamStopped,
    .PositionReported = PositionReported,
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quorvane_digest DATADIR OUT [SOUND-OPTION...]\n");
        return 64;
    }
    // Binary: the same bytes on Windows, where a text stream writes "\r\n".
    out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    // Parameters 1 and 2 are not the sound options'.
    std::vector<std::string> params{"x", "x"};
    for (int i = 3; i < argc; ++i) params.emplace_back(argv[i]);

    pc::ResetMachine(pc::ClockKind::Virtual);
    pc::SetDataDirectories({argv[1]});
    pc::SetEnvironment({"ULTRASND=none"});
    pc::SetCommandLine(params);
    pc::SetFixedSeed(Seed);
    pc::SetPublishHook(&Publish);
    kit::SetMixObserver(&Observer);
    const int status = show::Program();
    kit::SetMixObserver(nullptr);
    pc::SetPublishHook(nullptr);

    MixLine("end");
    std::fprintf(out, "status %d at %" PRId64 "\n", status, pc::MachineTime());
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}

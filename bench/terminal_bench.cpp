// The terminal's picture of one frame of the main run (stars, the tunnel, two captions) at
// 120 x 40 cells: the symbol mosaic and the sixel image, each as libchafa and the preparation of
// the frame make it. The show on the real clock in a terminal is in bench/run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "host/terminal/picture.h"
#include "pc/dos.h"
#include "pc/frame.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "show/startup.h"

namespace {

std::unique_ptr<pc::VisibleFrame> captured;

void Capture(const pc::VisibleFrame& frame) {
    if (!captured && frame.kind == pc::FrameKind::Graphics &&
        frame.machineTime >= 17 * pc::NanosPerSecond)
        captured = std::make_unique<pc::VisibleFrame>(frame);
}

// The frame 17 s into the show: the main run with "CHANGE :" and "WORM SPEED AND COLORS" up.
const pc::VisibleFrame& MainRunFrame() {
    if (!captured) {
        pc::ResetMachine(pc::ClockKind::Virtual);
        pc::SetDataDirectories({QUORVANE_BUILD_DIR});
        pc::SetEnvironment({"ULTRASND=220,1,1,5,5"});
        pc::SetCommandLine({});
        pc::SetFixedSeed(1);
        pc::SetPublishHook(&Capture);
        show::Program();
        pc::SetPublishHook(nullptr);
    }
    return *captured;
}

void BM_TerminalSymbols(benchmark::State& state) {
    const pc::VisibleFrame& frame = MainRunFrame();
    host::terminal::Abilities abilities;
    abilities.colours = host::terminal::Colours::Direct;
    host::terminal::Picture picture(abilities, host::terminal::FitPicture(120, 40, 0, 0));
    std::vector<host::terminal::Cell> cells;
    for (auto _ : state) {
        picture.RenderCells(frame, cells);
        benchmark::DoNotOptimize(cells.data());
    }
}
BENCHMARK(BM_TerminalSymbols)->Unit(benchmark::kMillisecond);

// Cells of 10 x 20 pixels: an image of 1040 x 780, in each image protocol.
void BM_TerminalImage(benchmark::State& state, host::TerminalPicture kind) {
    const pc::VisibleFrame& frame = MainRunFrame();
    host::terminal::Abilities abilities;
    abilities.picture = kind;
    abilities.cellWidth = 10;
    abilities.cellHeight = 20;
    host::terminal::Picture picture(abilities, host::terminal::FitPicture(120, 39, 10, 20));
    std::string out;
    for (auto _ : state) {
        out.clear();
        picture.RenderImage(frame, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}
BENCHMARK_CAPTURE(BM_TerminalImage, sixel, host::TerminalPicture::Sixel)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TerminalImage, kitty, host::TerminalPicture::Kitty)
    ->Unit(benchmark::kMillisecond);

}  // namespace

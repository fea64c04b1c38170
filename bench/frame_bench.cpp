// The per-frame hot paths of the main run besides the stars: the palette work, a caption, the
// machine publishing its frame, and the host turning a published frame into window pixels.
#include <benchmark/benchmark.h>

#include <vector>

#include "display/bitmap_text.h"
#include "display/modex.h"
#include "display/palette.h"
#include "host/render.h"
#include "host/sdl/scale.h"
#include "pc/frame.h"
#include "pc/machine.h"

namespace {

void SetUpModeX() {
    pc::ResetMachine(pc::ClockKind::Virtual);
    display::InitModeX();
    for (uint16_t y = 0; y < 400; ++y)
        for (uint16_t x = 0; x < 320; ++x) display::PutPixel(x, y, uint8_t(31 + (x + 3 * y) % 225));
    for (int i = 0; i < 256; ++i)
        display::SetPaletteEntry(uint8_t(i), uint8_t(i / 4), 20, uint8_t(63 - i / 4));
}

// CapturePalette and RotatePaletteRange, every frame, and a tint on the frames of its row.
void BM_MainRunPaletteWork(benchmark::State& state) {
    SetUpModeX();
    const bool tint = state.range(0) != 0;
    for (auto _ : state) {
        display::CapturePalette();
        display::RotatePaletteRange(display::PaletteBuffer, 31, 255, 6);
        if (tint) display::TintPaletteRange(display::TintCyan, 32, 255);
    }
}
BENCHMARK(BM_MainRunPaletteWork)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Caption34(benchmark::State& state) {
    SetUpModeX();
    for (auto _ : state) display::DrawText(10, 10, 5, 0, "THIS ONE IS FOR                   ");
}
BENCHMARK(BM_Caption34)->Unit(benchmark::kMicrosecond);

// With a presenter attached: without one a retrace copies nothing.
void BM_PublishFrame(benchmark::State& state) {
    SetUpModeX();
    pc::SetPresenterAttached(true);
    int64_t frame = 0;
    for (auto _ : state) pc::PublishFrame(++frame);
    pc::SetPresenterAttached(false);
}
BENCHMARK(BM_PublishFrame)->Unit(benchmark::kMicrosecond);

void BM_RenderModeXFrame(benchmark::State& state) {
    SetUpModeX();
    pc::VisibleFrame frame;
    pc::ReadOutFrame(frame);
    std::vector<uint32_t> argb;
    int width = 0, height = 0;
    for (auto _ : state) {
        host::RenderFrame(frame, argb, width, height);
        benchmark::DoNotOptimize(argb.data());
    }
}
BENCHMARK(BM_RenderModeXFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

// The window without a graphics card: the converted frame scaled sharp to the default 960 x 720
// and to an uneven size, as the window draws it itself.
void BM_ScaleSharpForWindow(benchmark::State& state) {
    SetUpModeX();
    pc::VisibleFrame frame;
    pc::ReadOutFrame(frame);
    std::vector<uint32_t> argb, scratch;
    int width = 0, height = 0;
    host::RenderFrame(frame, argb, width, height);
    const int targetWidth = int(state.range(0)), targetHeight = int(state.range(1));
    const auto columns = host::SharpAxis(width, targetWidth, 4096);
    const auto rows = host::SharpAxis(height, targetHeight, 4096);
    std::vector<uint32_t> window(size_t(targetWidth) * size_t(targetHeight));
    for (auto _ : state) {
        host::ScaleSharp(argb.data(), size_t(width), size_t(width), columns, rows, window.data(),
                         size_t(targetWidth), scratch);
        benchmark::DoNotOptimize(window.data());
    }
}
BENCHMARK(BM_ScaleSharpForWindow)
    ->Args({960, 720})
    ->Args({960, 800})
    ->Args({1111, 833})
    ->Unit(benchmark::kMicrosecond);

#pragma once
#include <cstddef>
#include <cstdint>

// What the stand-in's two files share.
namespace standin {

// The music as the kit mixes it, for the page's sound output.
void MixOpened(int rate, int channels);
void MixedSamples(const int16_t* frames, size_t count, int channels);

}  // namespace standin

// For the tests: what the machine itself shows and how the run went.
extern "C" {
double standin_frames();
int standin_frame_kind();
uint32_t standin_pixel(int x, int y);
double standin_run_ms();
double standin_yielded_ms();
double standin_yields();
}

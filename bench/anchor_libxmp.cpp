// An anchor for bench/run: libxmp alone rendering a module, as the kit asks it to (16-bit stereo,
// its default interpolation), into a buffer that nothing plays. The whole show on the virtual
// clock is held against the CPU time of this program for the same length of music.
//
//   quorvane_anchor_libxmp MODULE SECONDS [RATE]
#include <xmp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODULE SECONDS [RATE]\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const int rate = argc > 3 ? std::atoi(argv[3]) : 44'100;
    xmp_context context = xmp_create_context();
    if (xmp_load_module(context, argv[1]) != 0 || xmp_start_player(context, rate, 0) != 0) {
        std::fprintf(stderr, "%s: %s does not play\n", argv[0], argv[1]);
        return 1;
    }
    // The kit's own buffer size, a buffer at a time.
    constexpr int BufferFrames = 512;
    std::vector<int16_t> buffer(BufferFrames * 2);
    const auto frames = static_cast<long long>(seconds * rate);
    long long checksum = 0;
    for (long long done = 0; done < frames; done += BufferFrames) {
        xmp_play_buffer(context, buffer.data(), int(buffer.size() * sizeof(int16_t)), 0);
        checksum += buffer[0];
    }
    xmp_end_player(context);
    xmp_release_module(context);
    xmp_free_context(context);
    std::printf("%lld\n", checksum);
    return 0;
}

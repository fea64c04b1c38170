// The libraries every Windows program links in, static inside the .exe: the versions Debian's
// sources gave, and each one working under Windows.
#include <gtest/gtest.h>

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <xmp.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/windows/paths.h"

namespace {

// SDL_GetVersion answers for the library actually linked in, while the SDL_VERSION macro would
// only repeat the headers.
std::string SdlVersion() {
    SDL_version v;
    SDL_GetVersion(&v);
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

TEST(WindowsLibraries, AreTheVersionsOfTheLinuxBuild) {
    EXPECT_EQ(SdlVersion(), QUORVANE_SDL_VERSION);
    // xmp_version and zlibVersion() are C strings, so the text has to be compared and not the
    // pointers.
    EXPECT_STREQ(xmp_version, QUORVANE_XMP_VERSION);
    EXPECT_STREQ(zlibVersion(), QUORVANE_ZLIB_VERSION);
}

TEST(WindowsLibraries, SdlOpensAWindowAndTheAudioOfASoundBlaster) {
    // SDL reads these when it starts its subsystems, so they must be set before SDL_Init. The
    // dummy drivers need neither a display nor a sound card.
    _putenv("SDL_VIDEODRIVER=dummy");
    _putenv("SDL_AUDIODRIVER=dummy");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0) << SDL_GetError();
    SDL_Window* window =
        SDL_CreateWindow("quorvane", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 400, 0);
    EXPECT_NE(window, nullptr) << SDL_GetError();
    SDL_AudioSpec wanted{}, got{};
    wanted.freq = 22'050;
    wanted.format = AUDIO_U8;
    wanted.channels = 1;
    wanted.samples = 512;
    // 0x80 is the middle of the unsigned 8-bit range, so this is silence; zeros would be the
    // lowest level.
    wanted.callback = [](void*, Uint8* stream, int len) { SDL_memset(stream, 0x80, size_t(len)); };
    // The final 0 allows no changes to the format, so SDL must convert where needed and `got` must
    // match `wanted`.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
    EXPECT_NE(device, 0u) << SDL_GetError();
    EXPECT_EQ(got.freq, 22'050);
    EXPECT_EQ(got.format, AUDIO_U8);
    if (device) SDL_CloseAudioDevice(device);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
}

TEST(WindowsLibraries, LibxmpLoadsTheShowsModuleAndZlibPacksAndUnpacks) {
    xmp_context xmp = xmp_create_context();
    const std::string module = host::windows::ProgramDirectory() + "\\quorvane.dat";
    ASSERT_EQ(xmp_load_module(xmp, module.c_str()), 0) << module;
    xmp_module_info info;
    xmp_get_module_info(xmp, &info);
    EXPECT_GE(info.mod->len, 7);
    xmp_release_module(xmp);
    xmp_free_context(xmp);

    std::vector<Bytef> data(100'000);
    // The XOR binds loosest: for i = 1000 it is 247 ^ 1 = 246.
    for (size_t i = 0; i < data.size(); ++i) data[i] = Bytef(i % 251 ^ i / 997);
    // Goes in as the room available, the worst case for this size, and comes back from compress2
    // as the bytes used, which is what uncompress needs.
    uLongf packedSize = compressBound(uLong(data.size()));
    std::vector<Bytef> packed(packedSize);
    ASSERT_EQ(compress2(packed.data(), &packedSize, data.data(), uLong(data.size()), 9), Z_OK);
    std::vector<Bytef> unpacked(data.size());
    uLongf unpackedSize = uLongf(unpacked.size());
    ASSERT_EQ(uncompress(unpacked.data(), &unpackedSize, packed.data(), packedSize), Z_OK);
    EXPECT_EQ(unpacked, data);
}

}  // namespace

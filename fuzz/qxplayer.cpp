// The QXPLAYER variable on arbitrary text, through the whole of StartSoundSystem and
// CloseSoundSystem on the virtual clock (the kit opens no audio device there): the keywords,
// the panning and the amplification it asks for never break the start, the music or the close.
#include <string>

#include "../tests/kit_fixtures.h"
#include "fuzz_support.h"
#include "kit/kit.h"
#include "pc/clock.h"
#include "sound/sound.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kit_fixtures::WriteFile(fuzz::ScratchDirectory() / "quorvane.dat",
                            kit_fixtures::WriteS3m(kit_fixtures::DemoSong()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // An environment value ends at its first zero byte.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    fuzz::FreshMachine();
    pc::SetDataDirectories({fuzz::ScratchDirectory().string()});
    pc::SetEnvironment({"QXPLAYER=" + text, "ULTRASND=220,1,1,5,5"});
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    try {
        sound::StartSoundSystem("quorvane.dat");
        FUZZ_CHECK(sound::musicInfo != nullptr && sound::currentDevice != nullptr);
        for (uint16_t c = 0; c < sound::musicModule->numChannels; ++c) {
            const int16_t pan = kit::ChannelPanning(c);
            FUZZ_CHECK(pan == 128 || (pan >= -64 && pan <= 64));
        }
        // A little music with what was asked for.
        pc::WaitUntil(pc::MachineTime() + 30 * pc::NanosPerMilli);
        FUZZ_CHECK(sound::currentPlayer->GetInformation(&sound::musicInfo) == kit::errOk);
        FUZZ_CHECK(sound::musicInfo->row < 64);
        sound::CloseSoundSystem();
    } catch (const pc::ProgramExit& exit) {
        // Only the setup screens (asked for with CONFIG) may end the start: with no key source
        // they read Esc at once.
        FUZZ_CHECK(upper.find("CONFIG") != std::string::npos);
        (void)exit;
    }
    pc::RunExitProcs();
    kit::KitClose();
    sound::musicModule = nullptr;
    sound::musicInfo = nullptr;
    return 0;
}

// The UltraSound's and the Sound Blaster's detection on arbitrary ULTRASND and BLASTER values:
// the input is split at its first newline, ULTRASND before it and BLASTER after.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "kit/kit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::FreshMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\n');
    const std::string ultraSound(all.substr(0, cut));
    const std::string blaster(cut == std::string_view::npos ? std::string_view{}
                                                            : all.substr(cut + 1));
    pc::SetEnvironment({"ULTRASND=" + ultraSound, "BLASTER=" + blaster});
    kit::KitSetDefaults();
    for (const int16_t device : {kit::DeviceUltraSound, kit::DeviceSoundBlaster}) {
        kit::SoundDevice& d = kit::SoundDeviceTable[device];
        int detected = -1;
        FUZZ_CHECK(d.Detect(&detected) == kit::errOk);
        FUZZ_CHECK(detected == 0 || detected == 1);
        if (detected) FUZZ_CHECK(d.cardType >= 1 && d.cardType <= d.cardTypeNames.size());
    }
    return 0;
}

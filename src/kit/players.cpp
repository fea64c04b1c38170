#include <xmp.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "kit/engine.h"
#include "kit/kit.h"

// The three module players. Each is its header test and how it has libxmp load its format; the
// playing itself is the one engine's.
namespace kit {

namespace {

// libxmp's effect numbers that the settings touch.
constexpr uint8_t FxSetPan = 0x08, FxExtended = 0x0E, FxSpeed = 0x0F, FxPanSlide = 0x19;
constexpr uint8_t FxTicksPerRow = 0xA3;  // sets the speed whatever the value
constexpr uint8_t ExtendedSetPan = 0x8;

bool Tag(const uint8_t* header, size_t at, std::string_view tag) {
    return std::memcmp(header + at, tag.data(), tag.size()) == 0;
}

int IdentifyS3m(const uint8_t* header, int* recognised) {
    if (Tag(header, 44, "SCRM")) *recognised = 1;
    return errOk;
}

int IdentifyMod(const uint8_t* header, int* recognised) {
    const uint8_t* t = header + 1080;
    if (Tag(t, 0, "M.K.") || Tag(t, 0, "M!K!") || Tag(t, 0, "FLT4") || Tag(t, 0, "OCTA") ||
        Tag(t, 1, "CHN") || Tag(t, 2, "CH") || Tag(t, 0, "TDZ"))
        *recognised = 1;
    return errOk;
}

int IdentifyMtm(const uint8_t* header, int* recognised) {
    if (Tag(header, 0, "MTM")) *recognised = 1;
    return errOk;
}

enum class Format : uint8_t { S3m, Mod, Mtm };

// Whether libxmp read the file as the format its player was chosen for (its type names end in
// " S3M" and " MTM"; the MOD family has many tracker names, none of them those).
bool LoadedAs(const xmp_module* mod, Format format) {
    const std::string_view type = mod->type;
    const bool s3m = type.ends_with(" S3M"), mtm = type.ends_with(" MTM");
    switch (format) {
        case Format::S3m: return s3m;
        case Format::Mtm: return mtm;
        case Format::Mod: return !s3m && !mtm && !type.ends_with(" XM") && !type.ends_with(" IT");
    }
    return false;
}

// An S3M's instruments must be samples (1) or empty (0); AdLib instruments need an FM chip.
int CheckS3mInstruments(const uint8_t* data, size_t size) {
    if (size < 96) return errInvalidModule;
    if (data[29] != 16) return errInvalidModule;
    const size_t orders = size_t(data[32] | data[33] << 8);
    const size_t instruments = size_t(data[34] | data[35] << 8);
    const size_t table = 96 + orders;
    if (table + 2 * instruments > size) return errInvalidModule;
    for (size_t i = 0; i < instruments; ++i) {
        const size_t at = size_t(data[table + 2 * i] | data[table + 2 * i + 1] << 8) * 16;
        if (at == 0) continue;
        if (at + 80 > size) return errInvalidInstrument;
        const uint8_t type = data[at];
        if (type > 1) return errInvalidInstrument;
        if (type == 1 && std::memcmp(data + at + 76, "SCRS", 4) != 0) return errInvalidInstrument;
    }
    return errOk;
}

// A song needs at least one order position that names a pattern the module holds.
bool HasPlayableOrder(const xmp_module* mod) {
    for (int i = 0; i < mod->len && i < XMP_MAX_MOD_LENGTH; ++i)
        if (mod->xxo[i] < mod->pat) return true;
    return false;
}

// A sample whose data the file did not hold (it was cut short), or whose loop does not lie inside
// it, plays without its loop: libxmp's player would otherwise write past what the sample has for
// the inverted-loop command. A module whose samples are whole keeps its loops as they are.
void DropImpossibleLoops(xmp_module* mod) {
    constexpr int Loops =
        XMP_SAMPLE_LOOP | XMP_SAMPLE_LOOP_BIDIR | XMP_SAMPLE_LOOP_REVERSE | XMP_SAMPLE_LOOP_FULL;
    for (int i = 0; i < mod->smp; ++i) {
        xmp_sample& sample = mod->xxs[i];
        if (!(sample.flg & XMP_SAMPLE_LOOP)) continue;
        if (sample.data && sample.lps >= 0 && sample.lps < sample.lpe && sample.lpe <= sample.len)
            continue;
        sample.flg &= ~Loops;
    }
}

template <typename Edit>
void EditEvents(xmp_module* mod, Edit edit) {
    for (int t = 0; t < mod->trk; ++t) {
        xmp_track* track = mod->xxt[t];
        if (!track) continue;
        for (int r = 0; r < track->rows; ++r) {
            xmp_event& e = track->event[r];
            edit(e.fxt, e.fxp);
            edit(e.f2t, e.f2p);
        }
    }
}

// What the settings ask of a loaded module.
void ApplySettings(xmp_module* mod, Format format) {
    if (!KitSettings.panningCommands)
        EditEvents(mod, [](uint8_t& fx, uint8_t& param) {
            if (fx == FxSetPan || fx == FxPanSlide ||
                (fx == FxExtended && param >> 4 == ExtendedSetPan)) {
                fx = 0;
                param = 0;
            }
        });
    if (format == Format::Mod) {
        // A speed command sets beats per minute only above 32, and never without bpmTempos.
        const bool bpm = KitSettings.bpmTempos != 0;
        EditEvents(mod, [bpm](uint8_t& fx, uint8_t& param) {
            if (fx == FxSpeed && param != 0 && (!bpm || param == 32)) fx = FxTicksPerRow;
        });
    }
}

int Load(const uint8_t* data, size_t size, Module** module, Format format,
         const ModulePlayer* player) {
    *module = nullptr;
    if (format == Format::S3m) {
        if (const int error = CheckS3mInstruments(data, size)) return error;
    }
    std::vector<uint8_t> copy(data, data + size);
    if (format == Format::Mod) {
        // A MOD that happens to start with another format's tag is still read as a MOD.
        if (copy.size() >= 3 && std::memcmp(copy.data(), "MTM", 3) == 0) copy[0] = ' ';
        // OCTA is an eight-channel tag that libxmp does not know; it reads the same layout as 8CHN.
        if (copy.size() >= 1084 && std::memcmp(copy.data() + 1080, "OCTA", 4) == 0)
            std::memcpy(copy.data() + 1080, "8CHN", 4);
    }
    xmp_context context = xmp_create_context();
    if (!context) return errOutOfMemory;
    if (xmp_load_module_from_memory(context, copy.data(), long(copy.size())) != 0) {
        xmp_free_context(context);
        return errInvalidModule;
    }
    xmp_module_info mi;
    xmp_get_module_info(context, &mi);
    auto* mod = const_cast<xmp_module*>(mi.mod);
    if (!LoadedAs(mod, format) || mod->chn < 1 || mod->chn > XMP_MAX_CHANNELS ||
        !HasPlayableOrder(mod)) {
        xmp_release_module(context);
        xmp_free_context(context);
        return errInvalidModule;
    }
    DropImpossibleLoops(mod);
    ApplySettings(mod, format);
    auto* m = new Module{};
    m->player = player;
    m->numChannels = uint16_t(mod->chn);
    m->songLength = uint16_t(mod->len);
    std::memcpy(m->name, mod->name, std::min(sizeof m->name - 1, std::strlen(mod->name)));
    m->context = context;
    // The MOD player's period range: with extendedOctaves libxmp plays the module as a generic
    // MOD, without the tracker's own period limits; else it chooses by the module.
    if (format == Format::Mod && KitSettings.extendedOctaves)
        xmp_set_player(context, XMP_PLAYER_MODE, XMP_MODE_MOD);
    *module = m;
    return errOk;
}

int LoadS3m(const uint8_t* data, size_t size, Module** module);
int LoadMod(const uint8_t* data, size_t size, Module** module);
int LoadMtm(const uint8_t* data, size_t size, Module** module);

int FreeModule(Module* module) {
    if (!module) return errInvalidArguments;
    if (module->context) {
        xmp_context context = static_cast<xmp_context>(module->context);
        xmp_release_module(context);
        xmp_free_context(context);
    }
    delete module;
    return errOk;
}

int PlayModule(Module* module, uint16_t firstPosition) {
    if (!module || !module->context) return errInvalidArguments;
    if (firstPosition >= module->songLength) return errInvalidArguments;
    return engine::Play(module->context, module->numChannels, firstPosition);
}

int StopModule() {
    engine::Stop();
    return errOk;
}

int GetInformation(ModuleInfo** info) {
    static ModuleInfo record{};
    if (!engine::Playing()) return errNoChannels;
    engine::Query(record);
    *info = &record;
    return errOk;
}

constexpr ModulePlayer s3mPlayer{
    .name = "Scream Tracker 3",
    .Identify = IdentifyS3m,
    .LoadModule = LoadS3m,
    .FreeModule = FreeModule,
    .PlayModule = PlayModule,
    .StopModule = StopModule,
    .GetInformation = GetInformation,
};
constexpr ModulePlayer modPlayer{
    .name = "Protracker",
    .Identify = IdentifyMod,
    .LoadModule = LoadMod,
    .FreeModule = FreeModule,
    .PlayModule = PlayModule,
    .StopModule = StopModule,
    .GetInformation = GetInformation,
};
constexpr ModulePlayer mtmPlayer{
    .name = "MultiTracker",
    .Identify = IdentifyMtm,
    .LoadModule = LoadMtm,
    .FreeModule = FreeModule,
    .PlayModule = PlayModule,
    .StopModule = StopModule,
    .GetInformation = GetInformation,
};

int LoadS3m(const uint8_t* data, size_t size, Module** module) {
    return Load(data, size, module, Format::S3m, &s3mPlayer);
}
int LoadMod(const uint8_t* data, size_t size, Module** module) {
    return Load(data, size, module, Format::Mod, &modPlayer);
}
int LoadMtm(const uint8_t* data, size_t size, Module** module) {
    return Load(data, size, module, Format::Mtm, &mtmPlayer);
}

}  // namespace

const ModulePlayer* const ModulePlayerTable[] = {&s3mPlayer, &modPlayer, &mtmPlayer};

}  // namespace kit

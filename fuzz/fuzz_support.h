#pragma once
// What the fuzz targets share: the stand-in PC on the virtual clock, a scratch directory of this
// process for the files a target writes, and a check that stops the run on a broken promise.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/text.h"

namespace fuzz {

// A broken invariant is a finding like a crash: print it and abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// A fresh machine: virtual clock (no audio device, no threads), no key source (a blocking key
// read gets Esc at once), nothing in the environment or on the command line.
inline void FreshMachine() {
    pc::ResetMachine(pc::ClockKind::Virtual);
    pc::SetKeySourceOpen(false);
    pc::SetEnvironment({});
    pc::SetCommandLine({});
}

// This process's own directory for data files, made once and removed at exit.
inline const std::filesystem::path& ScratchDirectory() {
    static const std::filesystem::path dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::filesystem::path d = std::filesystem::path(base && *base ? base : "/tmp") /
                                  ("quorvane-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        static const std::string keep = d.string();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return d;
    }();
    return dir;
}

inline void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// The last non-empty line of the text screen: where a failing exit leaves its message.
inline std::string LastScreenLine() {
    std::array<char, pc::TextColumns + 1> buffer{};
    for (int row = pc::TextRows; row >= 1; --row) {
        const std::string_view text = pc::RowText(row, buffer);
        if (!text.empty()) return std::string(text);
    }
    return {};
}

inline bool StartsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

}  // namespace fuzz

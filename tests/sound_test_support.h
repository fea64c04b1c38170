#pragma once
// What the sound tests share: a fresh machine on the virtual clock with a module in a scratch
// data directory, and a way to run a piece of start-up that may end the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit_fixtures.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/text.h"
#include "sound/sound.h"

namespace sound_test {

inline std::vector<std::string> ScreenLines() {
    std::vector<std::string> lines;
    std::array<char, pc::TextColumns + 1> buffer;
    for (int row = 1; row <= pc::TextRows; ++row) lines.emplace_back(pc::RowText(row, buffer));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

struct Outcome {
    bool exited = false;
    int code = 0;
    std::vector<std::string> lines;
};

// Runs `step`; a ProgramExit runs the exit procedures, as the entry would.
inline Outcome RunStep(const std::function<void()>& step) {
    Outcome outcome;
    try {
        step();
    } catch (const pc::ProgramExit& e) {
        outcome.exited = true;
        outcome.code = e.code;
        pc::RunExitProcs();
    }
    outcome.lines = ScreenLines();
    return outcome;
}

// The line of a kit failure: the last one on the screen.
inline std::string LastLine(const Outcome& o) { return o.lines.empty() ? "" : o.lines.back(); }

class SoundMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::ResetMachine(pc::ClockKind::Virtual);
        dir = std::filesystem::temp_directory_path() /
              ("quorvane-sound-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        pc::SetDataDirectories({dir.string()});
        Environment({});
        pc::SetCommandLine({});
        WriteModule(kit_fixtures::WriteS3m(kit_fixtures::DemoSong()));
    }
    void TearDown() override {
        pc::RunExitProcs();
        kit::KitClose();
        sound::musicModule = nullptr;
        std::filesystem::remove_all(dir);
    }
    // The environment, always with an UltraSound so that no setup screens are asked for.
    void Environment(std::vector<std::string> extra) {
        extra.emplace_back("ULTRASND=220,1,1,5,5");
        pc::SetEnvironment(std::move(extra));
    }
    void WriteModule(const std::vector<uint8_t>& bytes, const char* name = "quorvane.dat") {
        kit_fixtures::WriteFile(dir / name, bytes);
    }
    Outcome Start() {
        return RunStep([] { sound::StartSoundSystem("quorvane.dat"); });
    }
    std::filesystem::path dir;
};

}  // namespace sound_test

// DOS file access on the stand-in PC: data files found in their directories by a name matched
// without regard to case, the DOS error code of every way an open fails, and the run-time
// library's error line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;

class PcDos : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::ResetMachine(pc::ClockKind::Virtual);
        scratch = fs::temp_directory_path() /
                  ("quorvane-dos-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override {
        pc::SetDataDirectories({});
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }

    // A file holding its own path, so that a test can tell which one was opened.
    fs::path Put(const fs::path& relative) const {
        const fs::path p = scratch / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << p.string();
        return p;
    }

    fs::path scratch;
};

// What DosOpenRead opened, by its contents; or the DOS error code.
std::string Opened(const std::string& name, uint16_t& error) {
    int handle = -1;
    error = pc::DosOpenRead(name, handle);
    if (error != 0) {
        EXPECT_EQ(handle, -1);
        return {};
    }
    std::string text(4096, '\0');
    uint32_t got = 0;
    EXPECT_EQ(pc::DosRead(handle, text.data(), uint32_t(text.size()), got), 0);
    EXPECT_EQ(pc::DosClose(handle), 0);
    text.resize(got);
    return text;
}

// The directories are searched in order (the current one, beside the program, the installed
// data), the exact name first in each, then any name that differs only in case.
TEST_F(PcDos, DataFilesAreFoundWithoutRegardToCase) {
    const fs::path here = scratch / "here", beside = scratch / "beside", data = scratch / "data";
    struct Case {
        const char* name;
        std::vector<fs::path> files;  // relative to the scratch directory
        std::string asked;
        std::optional<fs::path> found;
    };
    const Case cases[] = {
        {"exact", {"here/quorvane.dat"}, "quorvane.dat", "here/quorvane.dat"},
        {"upper case on disk", {"here/QUORVANE.DAT"}, "quorvane.dat", "here/QUORVANE.DAT"},
        {"mixed case asked", {"here/Quorvane.tmc"}, "QUORVANE.TMC", "here/Quorvane.tmc"},
        {"only in the last directory", {"data/quorvane.dat"}, "Quorvane.Dat", "data/quorvane.dat"},
        {"the earlier directory wins over an exact name later",
         {"beside/QUORVANE.DAT", "data/quorvane.dat"},
         "quorvane.dat",
         "beside/QUORVANE.DAT"},
        {"the exact name wins in its directory",
         {"here/QUORVANE.DAT", "here/quorvane.dat"},
         "quorvane.dat",
         "here/quorvane.dat"},
        {"a longer name is another file", {"here/quorvane.data"}, "quorvane.dat", std::nullopt},
        {"nowhere", {}, "quorvane.dat", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& d : {here, beside, data}) {
            fs::remove_all(d);
            fs::create_directories(d);
        }
        for (const fs::path& f : c.files) Put(f);
        pc::SetDataDirectories({here.string(), beside.string(), data.string()});
        const std::optional<std::string> found = pc::FindDataFile(c.asked);
        ASSERT_EQ(found.has_value(), c.found.has_value()) << found.value_or("nothing");
        uint16_t error = 0;
        const std::string contents = Opened(c.asked, error);
        if (!c.found) {
            EXPECT_EQ(error, pc::DosFileNotFound);
            continue;
        }
        EXPECT_EQ(fs::path(*found), scratch / *c.found);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(contents, (scratch / *c.found).string());
    }
}

// Runs `open` as an ordinary user when the test runs as root, who may read anything.
uint16_t AsOrdinaryUser(uint16_t (*open)(const std::string&), const std::string& name) {
    if (geteuid() != 0) return open(name);
    if (setegid(65534) != 0 || seteuid(65534) != 0) {
        ADD_FAILURE() << "cannot become an ordinary user";
        return 0;
    }
    const uint16_t error = open(name);
    EXPECT_EQ(seteuid(0), 0);
    EXPECT_EQ(setegid(0), 0);
    return error;
}

uint16_t OpenError(const std::string& name) {
    int handle = -1;
    const uint16_t error = pc::DosOpenRead(name, handle);
    if (error == 0) {
        // Opened without waiting, the file then reads as any other: its reads wait for data.
        EXPECT_EQ(fcntl(handle, F_GETFL) & O_NONBLOCK, 0);
        pc::DosClose(handle);
    }
    return error;
}

TEST_F(PcDos, EveryFailedOpenHasItsDosErrorCode) {
    const fs::path file = Put("picture.tmc");
    const fs::path locked = Put("locked.tmc");
    fs::permissions(locked, fs::perms::none);
    fs::create_directory_symlink(scratch / "loop", scratch / "loop");
    // Not regular files: a FIFO nobody writes to (an open that waited would wait for ever) and
    // a device.
    const fs::path fifo = scratch / "fifo.tmc";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", scratch / "zero.tmc");
    pc::SetDataDirectories({scratch.string()});
    struct Case {
        const char* name;
        std::string path;
        uint16_t error;
        bool asOrdinaryUser = false;
    };
    const std::string dir = scratch.string();
    const Case cases[] = {
        {"a file that is there", file.string(), 0},
        {"a bare name that is there", "PICTURE.TMC", 0},
        {"no name", "", pc::DosFileNotFound},
        {"a missing file", dir + "/none.tmc", pc::DosFileNotFound},
        {"a bare name nowhere", "none.tmc", pc::DosFileNotFound},
        {"a missing directory", dir + "/nowhere/picture.tmc", pc::DosPathNotFound},
        {"a file taken for a directory", file.string() + "/picture.tmc", pc::DosPathNotFound},
        {"a name too long", dir + "/" + std::string(300, 'n'), pc::DosPathNotFound},
        {"a loop of links", dir + "/loop/picture.tmc", pc::DosPathNotFound},
        {"a directory", dir, pc::DosAccessDenied},
        {"a FIFO", fifo.string(), pc::DosAccessDenied},
        {"a FIFO by its bare name", "FIFO.TMC", pc::DosAccessDenied},
        {"a device", dir + "/zero.tmc", pc::DosAccessDenied},
        {"a file it may not read", locked.string(), pc::DosAccessDenied, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.asOrdinaryUser ? AsOrdinaryUser(OpenError, c.path) : OpenError(c.path),
                  c.error);
    }
    fs::permissions(locked, fs::perms::owner_all);
}

// "Runtime error N at SSSS:OOOO." with the code location in four upper-case hexadecimal digits
// each, and exit code N.
TEST_F(PcDos, TheRunTimeErrorLine) {
    struct Case {
        uint16_t code, segment, offset;
        const char* line;
    };
    constexpr Case cases[] = {
        {2, 0x1B2E, 0x00A5, "Runtime error 2 at 1B2E:00A5."},
        {3, 0x0000, 0x0000, "Runtime error 3 at 0000:0000."},
        {5, 0xFFFF, 0xabcd, "Runtime error 5 at FFFF:ABCD."},
        {100, 0x0010, 0x0F00, "Runtime error 100 at 0010:0F00."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            pc::RunError(c.code, c.segment, c.offset);
            ADD_FAILURE() << "RunError returned";
        } catch (const pc::ProgramExit& exit) {
            EXPECT_EQ(exit.code, c.code);
            EXPECT_EQ(exit.line, c.line);
        }
    }
}

}  // namespace

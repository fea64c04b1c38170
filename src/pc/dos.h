#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The DOS services the show uses: program exit, exit procedures, the environment block, the
// command line, file access with DOS error codes, and the run-time library's error exit.
namespace pc {

// Thrown to end the program: every way out (normal end, kit failure, run-time error, a quit
// request from the window or a signal) unwinds to the entry, which runs the exit procedures.
struct ProgramExit {
    int code = 0;
    std::string line;  // written on the console after the exit procedures, when not empty
};

[[noreturn]] void Halt(int code, std::string line = {});

// Exit procedures run in reverse order of registration when the program ends (the run-time
// library's exit chain). A procedure runs once.
using ExitProc = void (*)();
void AddExitProc(ExitProc proc);
void RunExitProcs();

// A request from outside the program thread (window closed, SIGTERM) to end the program. The
// program thread sees it at its next wait or poll and leaves through ProgramExit.
void RequestQuit(int code);
bool QuitRequested();
void CheckQuit();  // throws ProgramExit when a quit was requested (once)

// The Ctrl-Break check of the console library.
void SetBreakCheck(bool on);
bool BreakCheck();

// The environment block and the command line.
void SetEnvironment(std::vector<std::string> entries);               // "NAME=value" strings
std::optional<std::string> GetEnvironment(const std::string& name);  // exact name
void SetCommandLine(std::vector<std::string> params);  // params[0] is the first parameter
int ParamCount();
std::string ParamStr(int i);  // 1-based, as DOS numbers them

// Data files are looked for in these directories in order, the name matched without regard to
// case. A name with a directory part is opened as it stands.
void SetDataDirectories(std::vector<std::string> dirs);
const std::vector<std::string>& DataDirectories();
std::optional<std::string> FindDataFile(const std::string& name);
// The last data file (a name without a directory) that an open looked for and found nowhere.
std::optional<std::string> MissedDataFile();

// DOS file access. The results are DOS error codes: 0 success, 2 file not found, 3 path not
// found, 5 access denied, 6 invalid handle.
inline constexpr uint16_t DosFileNotFound = 2;
inline constexpr uint16_t DosPathNotFound = 3;
inline constexpr uint16_t DosAccessDenied = 5;
inline constexpr uint16_t DosInvalidHandle = 6;
inline constexpr uint16_t DosShortRead = 100;  // the run-time library's "disk read error"

// Opens a regular file for reading; anything else (a directory, a FIFO, a device) is refused as
// access denied, without waiting.
uint16_t DosOpenRead(const std::string& name, int& handle);
uint16_t DosSeek(int handle, int32_t position);
uint16_t DosRead(int handle, void* buffer, uint32_t count, uint32_t& got);
uint16_t DosClose(int handle);

// The run-time library's input/output error exit: "Runtime error N at SSSS:OOOO." and exit code N.
[[noreturn]] void RunError(uint16_t code, uint16_t segment, uint16_t offset);

// Resets the DOS state between tests.
void ResetDos();

}  // namespace pc

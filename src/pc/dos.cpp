#include "pc/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pc {

namespace {
std::vector<ExitProc> exitProcs;
std::atomic<bool> quitRequested{false};
std::atomic<int> quitCode{0};
bool quitDelivered = false;
std::atomic<bool> breakCheck{true};  // read by the host when Ctrl-C arrives
std::vector<std::string> environment;
std::vector<std::string> commandLine;
std::vector<std::string> dataDirectories;
std::optional<std::string> missedDataFile;  // the last data file looked for and not found
int searchShortage = 0;  // EMFILE or ENFILE when the last search could not look in a directory

uint16_t DosErrorOf(int error) {
    switch (error) {
        case ENOENT: return DosFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return DosPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR: return DosAccessDenied;
        default: return DosAccessDenied;
    }
}

// DOS tells a missing file from a missing directory: ENOENT on a name whose directory part does
// not exist is "path not found".
uint16_t OpenError(const std::string& name, int error) {
    if (error != ENOENT) return DosErrorOf(error);
    const auto slash = name.rfind('/');
    if (slash == std::string::npos || slash == 0) return DosFileNotFound;
    struct stat st {};
    const std::string dir = name.substr(0, slash);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DosPathNotFound;
    return DosFileNotFound;
}
#ifdef _WIN32
// Windows opens a file in text mode unless told otherwise, which would take the carriage returns
// out of the data. Its file system holds no FIFOs that could keep open() waiting.
constexpr int OpenFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
bool ReadsWait(int) { return true; }
#else
// Opening never waits: a FIFO with no writer, or a device, would hold the program in open()
// where no quit request can reach it. Reads wait again once the file is open.
constexpr int OpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
bool ReadsWait(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}
#endif

bool DescriptorShortage(int error) { return error == EMFILE || error == ENFILE; }

// Out of descriptors is no fault of the file's, and no DOS code the program knows says it: it is
// said on a line of the host's own, beside the program's line for the failed open.
void NoteShortage(const std::string& name, int error) {
    std::fprintf(stderr, "quorvane: cannot open %s: %s\n", name.c_str(), std::strerror(error));
}
}  // namespace

void Halt(int code, std::string line) { throw ProgramExit{code, std::move(line)}; }

void AddExitProc(ExitProc proc) { exitProcs.push_back(proc); }

void RunExitProcs() {
    while (!exitProcs.empty()) {
        const ExitProc proc = exitProcs.back();
        // Removed before the call, so a procedure that throws is not run again, and one that
        // registers another has it run next.
        exitProcs.pop_back();
        proc();
    }
}

void RequestQuit(int code) {
    // The code is stored before the flag, so a thread that sees the flag set also sees the
    // matching code.
    quitCode = code;
    quitRequested = true;
}

bool QuitRequested() { return quitRequested; }

void CheckQuit() {
    if (quitRequested && !quitDelivered) {
        // Marked before throwing, so exit procedures that poll or wait afterwards are not cut
        // short by the same request.
        quitDelivered = true;
        throw ProgramExit{quitCode, {}};
    }
}

void SetBreakCheck(bool on) { breakCheck = on; }
bool BreakCheck() { return breakCheck; }

void SetEnvironment(std::vector<std::string> entries) { environment = std::move(entries); }

std::optional<std::string> GetEnvironment(const std::string& name) {
    for (const std::string& e : environment) {
        // The size test keeps e[name.size()] inside the entry, and the '=' test stops "PATH" from
        // matching "PATHS=x". "NAME=" yields an empty string, which differs from nullopt for an
        // absent name; the first match wins.
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    }
    return std::nullopt;
}

void SetCommandLine(std::vector<std::string> params) { commandLine = std::move(params); }
int ParamCount() { return int(commandLine.size()); }
std::string ParamStr(int i) {
    if (i < 1 || i > int(commandLine.size())) return {};
    return commandLine[size_t(i - 1)];
}

void SetDataDirectories(std::vector<std::string> dirs) { dataDirectories = std::move(dirs); }

const std::vector<std::string>& DataDirectories() { return dataDirectories; }

std::optional<std::string> MissedDataFile() { return missedDataFile; }

std::optional<std::string> FindDataFile(const std::string& name) {
    searchShortage = 0;
    if (name.find('/') != std::string::npos) return std::nullopt;
    for (const std::string& dir : dataDirectories) {
        const std::string exact = dir + "/" + name;
        if (access(exact.c_str(), F_OK) == 0) return exact;
        DIR* d = opendir(dir.c_str());
        if (!d && DescriptorShortage(errno)) searchShortage = errno;
        if (!d) continue;
        std::optional<std::string> found;
        while (const dirent* entry = readdir(d)) {
            if (strcasecmp(entry->d_name, name.c_str()) == 0) {
                found = dir + "/" + entry->d_name;
                break;
            }
        }
        closedir(d);
        if (found) return found;
    }
    return std::nullopt;
}

uint16_t DosOpenRead(const std::string& name, int& handle) {
    handle = -1;
    if (name.empty()) return DosFileNotFound;
    std::string path = name;
    if (name.find('/') == std::string::npos) {
        const auto found = FindDataFile(name);
        if (!found) {
            if (searchShortage)
                NoteShortage(name, searchShortage);
            else
                missedDataFile = name;
            return DosFileNotFound;
        }
        path = *found;
    }
    // Only a regular file is a file DOS could read.
    const int fd = open(path.c_str(), OpenFlags);
    if (fd < 0) {
        const int error = errno;
        if (DescriptorShortage(error)) NoteShortage(name, error);
        return OpenError(path, error);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ReadsWait(fd)) {
        close(fd);
        return DosAccessDenied;
    }
    handle = fd;
    return 0;
}

uint16_t DosSeek(int handle, int32_t position) {
    if (handle < 0) return DosInvalidHandle;
    // Positions count from the start of the file. A negative one makes lseek fail with EINVAL,
    // which DosErrorOf reports as access denied.
    if (lseek(handle, position, SEEK_SET) < 0) return DosErrorOf(errno);
    return 0;
}

uint16_t DosRead(int handle, void* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    if (handle < 0) return DosInvalidHandle;
    auto* out = static_cast<uint8_t*>(buffer);
    // Repeats partial reads until count bytes are in or the file ends. Reaching the end still
    // returns 0, so callers must compare got with count to notice a short read; after an error,
    // got holds the bytes already stored.
    while (got < count) {
        const ssize_t n = read(handle, out + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return DosErrorOf(errno);
        }
        if (n == 0) break;
        got += uint32_t(n);
    }
    return 0;
}

uint16_t DosClose(int handle) {
    if (handle < 0) return DosInvalidHandle;
    close(handle);
    return 0;
}

void RunError(uint16_t code, uint16_t segment, uint16_t offset) {
    // The longest line, with code 65535, takes 33 characters and fits. Code 100 at 0x12, 0x3F
    // gives "Runtime error 100 at 0012:003F."
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %u at %04X:%04X.", unsigned(code),
                  unsigned(segment), unsigned(offset));
    throw ProgramExit{code, line};
}

void ResetDos() {
    exitProcs.clear();
    quitRequested = false;
    quitCode = 0;
    quitDelivered = false;
    breakCheck = true;
    environment.clear();
    commandLine.clear();
    missedDataFile.reset();
}

}  // namespace pc

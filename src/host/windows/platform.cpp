#include "host/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/windows/environment.h"
#include "host/windows/paths.h"
#include "host/windows/sleep.h"
#include "host/windows/text.h"

namespace host::platform {

namespace {

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    const HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The console's output code page as the program found it, put back as it ends.
UINT startingOutputCodePage = 0;

void PutBackCodePage() {
    if (startingOutputCodePage != 0) SetConsoleOutputCP(startingOutputCodePage);
}

// Code pages by the names the C library gives character sets.
UINT CodePageNamed(std::string name) {
    for (char& c : name) c = char(std::toupper(uint8_t(c)));
    // The number that ends the name: "CP437" 437, "WINDOWS-1252" 1252, "ISO-8859-15" 15.
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    const UINT number =
        digits < name.size() ? UINT(std::strtoul(name.c_str() + digits, nullptr, 10)) : 0;
    const std::string stem = name.substr(0, digits);
    if (name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") return 20127;
    if (name == "KOI8-R") return 20866;
    if (name == "KOI8-U") return 21866;
    if (stem == "ISO-8859-" || stem == "ISO8859-" || stem == "ISO_8859-")
        return number >= 1 && number <= 15 ? 28590 + number : 0;
    if (stem == "CP" || stem == "IBM" || stem == "WINDOWS-") return number;
    return 0;
}

}  // namespace

void KeepStandardDescriptorsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != intptr_t(INVALID_HANDLE_VALUE)) continue;
        const int null = _wopen(L"NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY | _O_NOINHERIT);
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
    // Lines end in "\n" alone, as the Linux build writes them: logs hold the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Every string of the program's is UTF-8 (its manifest says so to Windows): a console that
    // shows them takes them as that, until the program ends.
    if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
        const UINT before = GetConsoleOutputCP();
        if (before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            startingOutputCodePage = before;
            std::atexit(PutBackCodePage);
        }
    }
    // Unbuffered, the C run-time hands a console its bytes one by one, and a console that cannot
    // join the pieces of a character shows each as a stand-in. Every line the program writes to
    // standard output is flushed as it is written, so nothing waits in the buffer.
    if (IsConsole(STD_OUTPUT_HANDLE)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

bool OutputIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
bool ErrorIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }
// A console is a screen, with or without escape sequences: the console presenter draws it either
// way, cell by cell.
bool OutputIsScreen() { return OutputIsTerminal(); }

int ErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

std::vector<std::string> EnvironmentEntries() { return windows::EnvironmentEntries(); }

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    return windows::EnvironmentVariable(name);
}

std::string LocaleCodeset() { return "UTF-8"; }

bool SingleByteCharacters(const std::string& codeset, std::array<char32_t, 128>& characters) {
    const UINT codePage = CodePageNamed(codeset);
    CPINFOEXW info;
    if (codePage == 0 || !GetCPInfoExW(codePage, 0, &info) || info.MaxCharSize != 1) return false;
    for (int b = 0x80; b < 0x100; ++b) {
        const char byte = char(b);
        wchar_t wide[2] = {};
        const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &byte, 1, wide, 2);
        // The code page's own stand-in for a byte it has no character for is no character.
        characters[size_t(b - 0x80)] = n == 1 && wide[0] != info.UnicodeDefaultChar ? wide[0] : 0;
    }
    return true;
}

bool WindowNeedsDisplayServer() { return false; }
bool GraphicsDevicePresent() { return true; }

void WindowOpened() {
    // A console of the program's own was made for it as it started (from Explorer, a shortcut):
    // with the show in the window, it would only stand empty beside it.
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

std::string ProgramDirectory() { return windows::ProgramDirectory(); }

void SleepPrecisely(std::chrono::steady_clock::time_point deadline) {
    windows::SleepUntil(deadline);
}

// Windows hands the console's control events to a thread of their own: no thread needs to keep
// them off.
std::thread StartProgramThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace host::platform

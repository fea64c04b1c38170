#include "host/windows/paths.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/windows/text.h"

namespace host::windows {

std::string ProgramDirectory() {
    // A path can be longer than MAX_PATH (up to 32767 characters): the buffer grows until the
    // whole name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (got == 0) return {};
        if (got < path.size()) {
            path.resize(got);
            break;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return {};
    // The root of a drive keeps its separator: "C:\" is the folder, "C:" would be the drive's
    // current directory.
    if (separator == 2 && path[1] == L':') return Narrow(path.substr(0, 3));
    return Narrow(path.substr(0, separator));
}

}  // namespace host::windows

#include "host/windows/environment.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwchar>

#include "host/windows/text.h"

namespace host::windows {

std::vector<std::string> EnvironmentEntries() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return entries;
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
        if (*entry != L'=') entries.push_back(Narrow(entry));
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const std::wstring wideName = Widen(name);
    // 0 is both "not set" and the length of an empty value: only the error code tells them apart.
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value;
    // The value may change between the two calls: a larger one asks again.
    for (;;) {
        value.resize(size);
        const DWORD got = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
        if (got == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (got < size) {
            value.resize(got);
            return Narrow(value);
        }
        size = got;
    }
}

}  // namespace host::windows

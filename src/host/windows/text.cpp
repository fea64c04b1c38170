/*
 * Converts strings between UTF-8 and UTF-16 by measuring first and then filling, and builds on
 * that to turn system error codes into UTF-8 text.
 */
#include "host/windows/text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

namespace host::windows {

std::wstring Widen(std::string_view utf8) {
    // A length of zero is an error to the conversion call, so empty text returns early.
    if (utf8.empty()) return {};
    const int size = int(utf8.size());
    // With an explicit length the count includes no terminating null.
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(size_t(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
    return wide;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = int(wide.size());
    const int count =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), count, nullptr, nullptr);
    return utf8;
}

std::string ErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence the pointer's address in the cast; inserts such as %1
    // stay as they are, since no arguments are given.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) text = Narrow(std::wstring_view(buffer, length));
    LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // A code with no message still gives text: 99999 would become "error 99999".
    if (text.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "error %lu", code);
        text = number;
    }
    return text;
}

}  // namespace host::windows

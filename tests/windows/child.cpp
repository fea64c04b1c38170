// A child for the tests of host/windows/process.h, in the ways a child can behave:
//
//   quorvane_child args ARG...   writes each argument as its C run-time read it, in UTF-8, one
//                                to a line, each byte as two hexadecimal digits
//   quorvane_child read N        reads descriptors 3 .. 3 + N - 1 to their ends, one after the
//                                other, and writes each one's byte count and digest
//   quorvane_child exit CODE     reads nothing and ends with CODE
//   quorvane_child hang          reads nothing and waits for a minute
#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* wide) {
    const int count = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(count > 0 ? count - 1 : 0), '\0');
    if (count > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), count, nullptr, nullptr);
    return utf8;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(1, _O_BINARY);
    if (argc < 2) return 64;
    const std::wstring mode = argv[1];
    if (mode == L"args") {
        for (int i = 2; i < argc; ++i) {
            for (const char c : Utf8(argv[i])) std::printf("%02x", unsigned(uint8_t(c)));
            std::printf("\n");
        }
        return 0;
    }
    if (mode == L"read" && argc == 3) {
        const int pipes = std::wcstol(argv[2], nullptr, 10);
        for (int fd = 3; fd < 3 + pipes; ++fd) {
            uint64_t count = 0, digest = 0xcbf29ce484222325;
            unsigned char buffer[65536];
            int n;
            while ((n = _read(fd, buffer, sizeof buffer)) > 0) {
                for (int i = 0; i < n; ++i) digest = (digest ^ buffer[i]) * 0x100000001b3;
                count += uint64_t(n);
            }
            if (n < 0) {
                std::printf("%d unreadable\n", fd);
                return 2;
            }
            std::printf("%d %llu %016llx\n", fd, static_cast<unsigned long long>(count),
                        static_cast<unsigned long long>(digest));
        }
        return 0;
    }
    if (mode == L"exit" && argc == 3) return std::wcstol(argv[2], nullptr, 10);
    if (mode == L"hang") {
        Sleep(60'000);
        return 0;
    }
    return 64;
}

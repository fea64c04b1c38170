#pragma once
#include <string>
#include <string_view>

// Windows speaks UTF-16 in its wide functions; the program keeps its strings in UTF-8, as on
// Linux. Text that does not convert (bytes that are not UTF-8, a lone surrogate) comes out with
// U+FFFD in its place, as Windows itself converts it.
namespace host::windows {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The system's message for an error code (GetLastError), in UTF-8, without its line end.
std::string ErrorText(unsigned long code);

}  // namespace host::windows

#pragma once
#include <optional>
#include <string>
#include <vector>

// The process environment in UTF-8, whatever the console's code page: the settings and the
// machine's environment read as on Linux.
namespace host::windows {

// Every variable as "NAME=value", in the order Windows keeps them, less the entries Windows hides
// there for itself (the current directory of each drive, "=C:=C:\...").
std::vector<std::string> EnvironmentEntries();

// One variable's value; an empty one is there and empty.
std::optional<std::string> EnvironmentVariable(const std::string& name);

}  // namespace host::windows

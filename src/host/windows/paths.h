#pragma once
#include <string>

// Where the program is: its data files come with it, in the same folder of the unpacked zip.
namespace host::windows {

// The folder that holds the running .exe, in UTF-8, with no separator at its end but at a drive's
// root ("C:\"); empty when Windows cannot say.
std::string ProgramDirectory();

}  // namespace host::windows

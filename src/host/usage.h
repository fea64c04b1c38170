#pragma once

// What a person asks of the program before it starts anything.
namespace host {

// `quorvane --help`, `-h` or `--version`, the one parameter: writes the usage or the versions on
// standard output and says true; the program then ends with status 0, with no machine, sound or
// window started. Any other command line belongs to the show (its first parameter is not read):
// false.
bool AnswerInformationRequest(int argc, const char* const* argv);

}  // namespace host

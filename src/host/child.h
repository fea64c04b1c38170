#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A child process fed through pipes, as the recorder feeds ffmpeg, said once for each system
// (src/host/posix/, src/host/windows/). Never through a shell: the child gets exactly the
// arguments given. One child at a time.
namespace host::child {

// Where the command `name` is found on PATH, as the system's shell finds it ("ffmpeg" is
// ffmpeg.exe on Windows, looked for only in PATH's folders); empty when it is not.
std::string Locate(const std::string& name);

// Starts `program` (what Locate found) with `arguments` (its argv, its own name first). Input
// pipe i, of about `pipeBytes[i]` bytes, is the child's descriptor 3 + i; its standard input is
// the null device, and what it writes to its standard output and error is kept for Output().
// Ctrl-C in the terminal or the console reaches the program alone, never the child, so that a
// key press for the show does not cut its file short. False with the reason.
bool Start(const std::string& program, const std::vector<std::string>& arguments,
           const std::vector<size_t>& pipeBytes, std::string& error);

enum class Sent : uint8_t {
    Some,     // the pipe took `taken` bytes, at least one
    Nothing,  // it took none within the patience given
    Closed,   // the child closed it or ended (`error`: why): nothing more goes in
};
// Writes what the pipe takes of `size` bytes, returning once it took some or `patience` has
// passed without it taking any.
Sent Send(int pipe, const void* data, size_t size, std::chrono::milliseconds patience,
          size_t& taken, int& error);
// Closes input pipe `pipe`: the child sees its end once it has read the rest. 0, else why not
// (bytes still on their way that did not go in within `patience` among them).
int CloseInput(int pipe, std::chrono::milliseconds patience);

struct Status {
    enum Kind : uint8_t {
        Running,
        Stopped,    // stopped by a signal (POSIX), until it is continued
        Continued,  // continued after a stop
        Exited,     // `code` its exit status
        Signalled,  // ended by signal `code` (POSIX)
    } kind = Running;
    int code = 0;
};
// How the child stands, without waiting. A child that can no longer be asked about counts as
// ended with status 0.
Status Poll();
// Ends the child at once and waits until it is gone: how it ended.
Status Kill();
// A signal's name, for a child a signal ended.
std::string SignalName(int signal);

// What the child wrote to its standard output and error (the last 64 KiB at least).
std::string Output();
// Gives up what the child left once it has ended: its output and its pipes.
void Release();

}  // namespace host::child

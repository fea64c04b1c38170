#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A child process fed through pipes, the way the recorder feeds ffmpeg: started with
// CreateProcess, never through a shell, its arguments quoted so that it reads back exactly the
// ones given, and its input pipes handed to it as C run-time file descriptors 3, 4, ... (what
// ffmpeg's "pipe:3" reads). It inherits those, NUL as its standard input and one pipe for its
// standard output and error, and no other handle of the program's.
namespace host::windows {

// The full path of `name` (for example "ffmpeg.exe") in the first folder of `path` (a PATH value,
// folders separated by ';', each possibly in quotes) that holds a file of that name; empty if
// none does. Only the folders named are searched: not the current one, nor the program's own.
std::string FindOnPath(std::string_view name, std::string_view path);

// The command line that gives a C program exactly `arguments` as its argv (the first one the
// program's name, which Windows reads by rules of its own and may not hold a quote).
std::wstring CommandLine(const std::vector<std::string>& arguments);

class ChildProcess {
  public:
    enum class WriteResult : uint8_t {
        Written,   // all of it
        Closed,    // the child closed the pipe or ended: nothing more will go in
        TimedOut,  // the child took nothing more within the patience given
    };

    ChildProcess();
    // A child still running is ended; every handle is closed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (a full path) with `arguments` (argv, its own name first) and `pipes`
    // input pipes of `pipeBytes` each. False with the reason in `error`.
    bool Start(const std::string& program, const std::vector<std::string>& arguments, int pipes,
               size_t pipeBytes, std::string& error);

    // Writes `size` bytes into input pipe `pipe`, waiting at most `patience` for the child to
    // take more. `written` says how many bytes the pipe has taken, whatever the result: after
    // TimedOut the last of them may still be on their way, and go in as the child reads on, before
    // anything written next.
    WriteResult Write(int pipe, const void* data, size_t size, std::chrono::milliseconds patience,
                      size_t& written);
    // Closes input pipe `pipe`: the child sees its end once it has read what was written. Bytes
    // still on their way are given at most `patience` to go in; false when they did not (and are
    // dropped), or when the pipe had failed.
    bool CloseInput(int pipe, std::chrono::milliseconds patience);

    // Waits at most `timeout` for the child to end: true with its exit status once it has.
    bool Wait(std::chrono::milliseconds timeout, unsigned long& status);
    // Ends the child at once (its exit status is then 1), and waits for it to be gone.
    void Kill();

    // What the child wrote to its standard output and error, the last 64 KiB of it.
    std::string Output();

  private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace host::windows

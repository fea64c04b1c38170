#pragma once
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>

// Output to the terminal that never holds up its caller: a terminal that stops reading (a frozen
// emulator, a stalled connection) must not keep the show from hearing that it is asked to end.
namespace host::terminal {

// A number in decimal, as escape sequences take it.
inline void AppendNumber(std::string& out, int n) {
    char buffer[12];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    out.append(buffer, size_t(end - buffer));
}

class Writer {
  public:
    using Clock = std::chrono::steady_clock;

    // Writes to the terminal `fd` is open on, through a non-blocking file description of its own
    // (so the shell's is left as it was); where the terminal cannot be opened again, through
    // `fd` itself, made non-blocking until Close.
    void Open(int fd);
    void Close();
    int Descriptor() const { return fd; }

    void Append(std::string_view text) { buffer.append(text); }
    bool Pending() const { return done < buffer.size(); }
    // Writes what the terminal takes now.
    void Flush();
    // Writes the rest, waiting for the terminal in poll() as long as it takes some within
    // `patience` of the last it took, up to `deadline`; false if it did not take it all, and the
    // rest is dropped.
    bool Drain(Clock::duration patience, Clock::time_point deadline);
    // A drain ran out of time: the terminal is not reading.
    bool Stalled() const { return stalled; }

  private:
    int fd = -1;
    bool reopened = false;
    int savedFlags = -1;  // of a shared description made non-blocking
    bool stalled = false;
    std::string buffer;
    size_t done = 0;
};

}  // namespace host::terminal

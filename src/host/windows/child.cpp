#include "host/child.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "host/windows/environment.h"
#include "host/windows/process.h"

namespace host::child {

namespace {

std::unique_ptr<windows::ChildProcess> child;

}  // namespace

std::string Locate(const std::string& name) {
    // Only PATH's folders, as the console finds a command there: never the current folder, where
    // a download may have left a program of the same name.
    const std::optional<std::string> path = windows::EnvironmentVariable("PATH");
    return path ? windows::FindOnPath(name + ".exe", *path) : std::string();
}

bool Start(const std::string& program, const std::vector<std::string>& arguments,
           const std::vector<size_t>& pipeBytes, std::string& error) {
    Release();
    const std::string name = arguments.empty() ? program : arguments[0];
    if (program.empty()) {
        error = "cannot start " + name + ": " + std::strerror(ENOENT);
        return false;
    }
    child = std::make_unique<windows::ChildProcess>();
    const size_t bytes =
        pipeBytes.empty() ? 0 : *std::max_element(pipeBytes.begin(), pipeBytes.end());
    std::string why;
    if (!child->Start(program, arguments, int(pipeBytes.size()), bytes, why)) {
        error = "cannot start " + name + " (" + why + ")";
        child.reset();
        return false;
    }
    return true;
}

Sent Send(int pipe, const void* data, size_t size, std::chrono::milliseconds patience,
          size_t& taken, int& error) {
    taken = 0;
    if (!child) {
        error = EBADF;
        return Sent::Closed;
    }
    switch (child->Write(pipe, data, size, patience, taken)) {
        case windows::ChildProcess::WriteResult::Written:
        case windows::ChildProcess::WriteResult::TimedOut: break;
        case windows::ChildProcess::WriteResult::Closed:
            // What went in before the pipe closed counts; the next write finds it closed.
            if (taken > 0) break;
            error = EPIPE;
            return Sent::Closed;
    }
    return taken > 0 ? Sent::Some : Sent::Nothing;
}

int CloseInput(int pipe, std::chrono::milliseconds patience) {
    if (!child) return 0;
    return child->CloseInput(pipe, patience) ? 0 : EPIPE;
}

Status Poll() {
    Status s;
    unsigned long code = 0;
    if (!child || child->Wait(std::chrono::milliseconds(0), code)) {
        s.kind = Status::Exited;
        s.code = int(code);
    }
    return s;
}

Status Kill() {
    if (child) child->Kill();
    // TerminateProcess gives the status it is told.
    return Status{Status::Exited, 1};
}

// Windows ends no process by a signal.
std::string SignalName(int) { return ""; }

std::string Output() { return child ? child->Output() : std::string(); }

void Release() { child.reset(); }

}  // namespace host::child

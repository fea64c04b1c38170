#include "host/windows/process.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/windows/text.h"

namespace host::windows {

namespace {

// How the C run-time of a child finds the file descriptors its parent hands it: a block in
// STARTUPINFO's cbReserved2 and lpReserved2, the count of descriptors, a flag byte for each and
// then a handle for each, packed. Every C run-time from MSVCRT to the UCRT reads it at start-up
// (it is how their own spawn functions pass descriptors on).
constexpr uint8_t DescriptorOpen = 0x01;
constexpr uint8_t DescriptorPipe = 0x08;
constexpr uint8_t DescriptorDevice = 0x40;

// Each write goes in pieces of this size, so that the child's reading is seen to move on.
constexpr size_t WritePiece = 64 * 1024;
// What is kept of the child's output.
constexpr size_t OutputKept = 64 * 1024;

std::atomic<unsigned> pipeSerial{0};

void CloseIfOpen(HANDLE& handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

DWORD Milliseconds(std::chrono::milliseconds ms) {
    return DWORD(std::clamp<int64_t>(ms.count(), 0, INFINITE - 1));
}

}  // namespace

std::string FindOnPath(std::string_view name, std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string_view::npos) end = path.size();
        std::string dir;
        for (const char c : path.substr(start, end - start))
            if (c != '"') dir.push_back(c);
        start = end + 1;
        if (dir.empty()) continue;
        if (dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
        const std::string candidate = dir + std::string(name);
        const DWORD attributes = GetFileAttributesW(Widen(candidate).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return candidate;
    }
    return {};
}

std::wstring CommandLine(const std::vector<std::string>& arguments) {
    std::wstring line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring arg = Widen(arguments[i]);
        if (i > 0) line.push_back(L' ');
        if (i == 0) {
            // The program's name: inside quotes a backslash is just a backslash.
            line += L'"' + arg + L'"';
            continue;
        }
        if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line += arg;
            continue;
        }
        // Backslashes count only before a quote, where each one is doubled: before one of the
        // argument's own quotes (which is escaped) and before the closing quote.
        line.push_back(L'"');
        size_t backslashes = 0;
        for (const wchar_t c : arg) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            if (c == L'"') {
                line.append(backslashes * 2 + 1, L'\\');
            } else {
                line.append(backslashes, L'\\');
            }
            backslashes = 0;
            line.push_back(c);
        }
        line.append(backslashes * 2, L'\\');
        line.push_back(L'"');
    }
    return line;
}

struct ChildProcess::State {
    struct Pipe {
        HANDLE handle = nullptr;  // the server end, written with overlapped writes
        HANDLE event = nullptr;
        OVERLAPPED pending{};
        bool busy = false;  // a piece is on its way
        bool failed = false;
        std::vector<uint8_t> piece;  // the bytes on their way
    };
    HANDLE process = nullptr;
    std::vector<Pipe> pipes;
    HANDLE outputRead = nullptr;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable outputEnded;
    bool readerDone = true;
    std::string output;

    // Waits up to `ms` for the piece on its way; true once it has gone in (or failed: see
    // `failed`).
    bool Settle(Pipe& pipe, DWORD ms) {
        if (!pipe.busy) return true;
        if (WaitForSingleObject(pipe.event, ms) != WAIT_OBJECT_0) return false;
        DWORD n = 0;
        if (!GetOverlappedResult(pipe.handle, &pipe.pending, &n, FALSE) || n != pipe.piece.size())
            pipe.failed = true;
        pipe.busy = false;
        return true;
    }

    void Read() {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(outputRead, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard lock(mutex);
            output.append(buffer, n);
            if (output.size() > OutputKept) output.erase(0, output.size() - OutputKept);
        }
        std::lock_guard lock(mutex);
        readerDone = true;
        outputEnded.notify_all();
    }

    void CloseAll() {
        for (Pipe& pipe : pipes) {
            if (pipe.busy) {
                CancelIoEx(pipe.handle, &pipe.pending);
                DWORD n = 0;
                GetOverlappedResult(pipe.handle, &pipe.pending, &n, TRUE);
                pipe.busy = false;
            }
            CloseIfOpen(pipe.handle);
            CloseIfOpen(pipe.event);
        }
        pipes.clear();
        // The reader ends when the last writer of the output pipe, the child, has gone.
        if (reader.joinable()) reader.join();
        CloseIfOpen(outputRead);
        CloseIfOpen(process);
    }
};

ChildProcess::ChildProcess() : state(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() {
    if (state->process && WaitForSingleObject(state->process, 0) == WAIT_TIMEOUT) Kill();
    state->CloseAll();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         int pipes, size_t pipeBytes, std::string& error) {
    if (state->process) {
        error = "a child is running already";
        return false;
    }
    state->CloseAll();
    // The child's ends, all of them inheritable; the list is also all that it inherits.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    std::vector<HANDLE> childEnds;
    HANDLE nul = nullptr, outputWrite = nullptr;
    const auto fail = [&](const std::string& what) {
        error = what + ": " + ErrorText(GetLastError());
        for (HANDLE h : childEnds) CloseHandle(h);
        state->CloseAll();
        return false;
    };

    // Each input pipe is a named pipe of one instance whose client end is opened here at once:
    // anyone else who tries to connect finds it busy, and were someone to get in first, opening
    // it here fails and nothing is written. Named, because only a named pipe's end can be
    // written with a time limit.
    for (int i = 0; i < pipes; ++i) {
        const std::wstring name =
            L"\\\\.\\pipe\\quorvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(pipeSerial.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
        State::Pipe pipe;
        pipe.handle = CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            DWORD(pipeBytes), 0, 0, nullptr);
        if (pipe.handle == INVALID_HANDLE_VALUE) {
            pipe.handle = nullptr;
            return fail("cannot make a pipe");
        }
        pipe.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        state->pipes.push_back(std::move(pipe));
        if (!state->pipes.back().event) return fail("cannot make a pipe");
        HANDLE client =
            CreateFileW(name.c_str(), GENERIC_READ, 0, &inheritable, OPEN_EXISTING, 0, nullptr);
        if (client == INVALID_HANDLE_VALUE) return fail("cannot open a pipe");
        childEnds.push_back(client);
        OVERLAPPED connect{};
        connect.hEvent = state->pipes.back().event;
        // Connected already, and to the end opened here: the pipe has room for no one else.
        if (!ConnectNamedPipe(state->pipes.back().handle, &connect) &&
            GetLastError() != ERROR_PIPE_CONNECTED)
            return fail("cannot connect a pipe");
    }
    if (!CreatePipe(&state->outputRead, &outputWrite, &inheritable, 64 * 1024))
        return fail("cannot make a pipe");
    childEnds.push_back(outputWrite);
    SetHandleInformation(state->outputRead, HANDLE_FLAG_INHERIT, 0);
    nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                      OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return fail("cannot open NUL");
    childEnds.push_back(nul);

    // Descriptors 0, 1 and 2, then the input pipes from 3 on.
    const int count = 3 + pipes;
    std::vector<uint8_t> descriptors(sizeof(int) + size_t(count) * (1 + sizeof(HANDLE)));
    std::memcpy(descriptors.data(), &count, sizeof count);
    uint8_t* flags = descriptors.data() + sizeof(int);
    uint8_t* handles = flags + count;
    const auto put = [&](int fd, uint8_t flag, HANDLE handle) {
        flags[fd] = flag;
        std::memcpy(handles + size_t(fd) * sizeof(HANDLE), &handle, sizeof handle);
    };
    put(0, DescriptorOpen | DescriptorDevice, nul);
    put(1, DescriptorOpen | DescriptorPipe, outputWrite);
    put(2, DescriptorOpen | DescriptorPipe, outputWrite);
    for (int i = 0; i < pipes; ++i)
        put(3 + i, DescriptorOpen | DescriptorPipe, childEnds[size_t(i)]);

    SIZE_T attributeBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
    std::vector<uint8_t> attributeStore(attributeBytes);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStore.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes))
        return fail("cannot start " + program);
    const bool listed = UpdateProcThreadAttribute(
        attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, childEnds.data(),
        childEnds.size() * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = outputWrite;
    startup.StartupInfo.hStdError = outputWrite;
    startup.StartupInfo.cbReserved2 = WORD(descriptors.size());
    startup.StartupInfo.lpReserved2 = descriptors.data();
    startup.lpAttributeList = listed ? attributes : nullptr;

    std::wstring commandLine = CommandLine(arguments);
    const std::wstring application = Widen(program);
    PROCESS_INFORMATION info{};
    // No console of its own, and none shared: a Ctrl-C or the console's closing is the program's
    // to answer, and the child ends when its pipes do.
    const BOOL started = CreateProcessW(
        application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
        nullptr, nullptr, &startup.StartupInfo, &info);
    const DWORD startError = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started) {
        SetLastError(startError);
        return fail("cannot start " + program);
    }
    for (HANDLE h : childEnds) CloseHandle(h);
    CloseHandle(info.hThread);
    state->process = info.hProcess;
    state->readerDone = false;
    state->output.clear();
    state->reader = std::thread([s = state.get()] { s->Read(); });
    return true;
}

ChildProcess::WriteResult ChildProcess::Write(int pipe, const void* data, size_t size,
                                              std::chrono::milliseconds patience, size_t& written) {
    written = 0;
    if (pipe < 0 || size_t(pipe) >= state->pipes.size()) return WriteResult::Closed;
    State::Pipe& p = state->pipes[size_t(pipe)];
    const DWORD wait = Milliseconds(patience);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (;;) {
        if (!state->Settle(p, wait)) return WriteResult::TimedOut;
        if (p.failed || !p.handle) return WriteResult::Closed;
        if (written == size) return WriteResult::Written;
        const size_t n = std::min(WritePiece, size - written);
        p.piece.assign(bytes + written, bytes + written + n);
        p.pending = OVERLAPPED{};
        p.pending.hEvent = p.event;
        ResetEvent(p.event);
        DWORD done = 0;
        if (WriteFile(p.handle, p.piece.data(), DWORD(n), &done, &p.pending)) {
            // Gone in at once; the event is set all the same.
            GetOverlappedResult(p.handle, &p.pending, &done, FALSE);
            if (done != n) p.failed = true;
            if (!p.failed) written += n;
            continue;
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            // ERROR_NO_DATA or ERROR_BROKEN_PIPE: the child closed its end or ended.
            p.failed = true;
            return WriteResult::Closed;
        }
        // The piece is the pipe's now: it goes in as the child reads.
        p.busy = true;
        written += n;
    }
}

bool ChildProcess::CloseInput(int pipe, std::chrono::milliseconds patience) {
    if (pipe < 0 || size_t(pipe) >= state->pipes.size()) return false;
    State::Pipe& p = state->pipes[size_t(pipe)];
    if (!p.handle) return false;
    bool delivered = state->Settle(p, Milliseconds(patience));
    if (!delivered) {
        CancelIoEx(p.handle, &p.pending);
        DWORD n = 0;
        GetOverlappedResult(p.handle, &p.pending, &n, TRUE);
        p.busy = false;
    }
    delivered = delivered && !p.failed;
    CloseIfOpen(p.handle);
    return delivered;
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout, unsigned long& status) {
    if (!state->process) return false;
    if (WaitForSingleObject(state->process, Milliseconds(timeout)) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(state->process, &code);
    status = code;
    return true;
}

void ChildProcess::Kill() {
    if (!state->process) return;
    TerminateProcess(state->process, 1);
    WaitForSingleObject(state->process, INFINITE);
}

std::string ChildProcess::Output() {
    std::unique_lock lock(state->mutex);
    // Once the child has ended, what it wrote last is still in the pipe for a moment.
    if (state->process && WaitForSingleObject(state->process, 0) == WAIT_OBJECT_0)
        state->outputEnded.wait_for(lock, std::chrono::seconds(1),
                                    [&] { return state->readerDone; });
    return state->output;
}

}  // namespace host::windows

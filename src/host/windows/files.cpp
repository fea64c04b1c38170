/*
 * Implements file and directory access on Windows behind an interface of C descriptors, errno
 * values and UTF-8 paths. Paths are widened on the way in, and Win32 failures are turned into
 * errno values on the way out. A directory is opened once, and its absolute path, handle and
 * identity are kept in the caller's record; later calls build file paths from that path, while
 * locking and the check that the name still leads there use the identity. Opening therefore comes
 * before locking, listing or creating files, and closing gives back both the lock and the handle.
 */
#include "host/files.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "host/windows/text.h"

namespace host::files {

using windows::Narrow;
using windows::Widen;

namespace {

// The errno value nearest to a system error, so that a refusal reads as the C run-time's would.
int ErrnoOf(DWORD error) {
    // Several system errors share one errno value, and one that is not listed becomes EIO, so a
    // failure never comes back as 0.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        default: return EIO;
    }
}

// Adds a separator only where one is lacking: "C:\out" and "C:\out\" both give "C:\out\a" for "a".
// With an empty path the name stays relative to the current folder.
std::wstring Join(const Directory& dir, const std::string& name) {
    std::wstring path = Widen(dir.path);
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path.push_back(L'\\');
    return path + Widen(name);
}

int Flags(Opening how) {
    // Binary mode keeps the run-time from turning each \n into \r\n, which would shift offsets and
    // sizes. No-inherit keeps child processes from holding the file open.
    constexpr int always = _O_BINARY | _O_NOINHERIT;
    switch (how) {
        case Opening::Replace: return _O_WRONLY | _O_CREAT | _O_TRUNC | always;
        case Opening::New: return _O_WRONLY | _O_CREAT | _O_EXCL | always;
        case Opening::Read: return _O_RDONLY | always;
        case Opening::ReadWrite: return _O_RDWR | always;
    }
    return _O_RDONLY | always;
}

int OpenPath(const std::wstring& path, Opening how) {
    return _wopen(path.c_str(), Flags(how), _S_IREAD | _S_IWRITE);
}

// With `follow` a link is described by its target, without it as a link. On failure only the error
// is filled in.
Status FromAttributes(const std::wstring& path, bool follow) {
    Status s;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        s.error = ErrnoOf(GetLastError());
        return s;
    }
    s.exists = true;
    const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // The attributes read so far are the link's own, so its target has to be opened for the real
    // size and kind.
    if (reparse && follow) {
        // What a link names: the file it leads to, opened.
        const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) {
            // The link itself was found, so `exists` is already set; a link that leads nowhere has
            // to start again from an empty status. The error is read before CloseHandle can change
            // it.
            s = Status{};
            s.error = ErrnoOf(GetLastError());
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            return s;
        }
        CloseHandle(h);
        data.dwFileAttributes = info.dwFileAttributes;
        data.nFileSizeHigh = info.nFileSizeHigh;
        data.nFileSizeLow = info.nFileSizeLow;
    }
    s.link = reparse && !follow;
    // A link to a folder carries the directory attribute too; unfollowed, it counts as a link
    // alone, so nobody walks through it by mistake.
    s.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !s.link;
    // Devices (NUL, COM1) have no attributes of a file.
    s.regular = !s.directory && !s.link && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    // The high half is widened before the shift: high 1 and low 5 give 4294967301 bytes.
    s.size = int64_t(uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    return s;
}

// The volume's serial number and the file's index on it together identify a file or folder,
// whatever path led to it. On failure both outputs stay as they were.
bool Identify(HANDLE h, uint64_t& device, uint64_t& node) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    device = info.dwVolumeSerialNumber;
    node = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

// A directory opened as itself. Without FILE_SHARE_DELETE in its sharing, nobody can move,
// rename or remove it while the run holds it: every file goes into the one it started with.
HANDLE OpenAsDirectory(const std::wstring& path) {
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

Status StatusOf(const std::string& path) { return FromAttributes(Widen(path), true); }
Status LinkStatusOf(const std::string& path) { return FromAttributes(Widen(path), false); }

Status StatusOfOpen(int fd) {
    Status s;
    const HANDLE h = HANDLE(_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE) {
        s.error = EBADF;
        return s;
    }
    s.exists = true;
    // A pipe or a console exists but is neither a regular file nor a directory, so it leaves here
    // with both marks unset.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return s;
    s.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    s.regular = !s.directory;
    s.size = int64_t(uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    return s;
}

int AccessError(const std::string& path, bool read, bool write, bool search) {
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOf(GetLastError());
    (void)read;
    (void)search;
    // A folder's read-only mark means nothing to what is made in it; a file's does. What the
    // folder's permissions allow shows when the first file is made there.
    if (write && !(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_READONLY))
        return EACCES;
    return 0;
}

// Opens the path and asks the system for the name of what was opened, so links are resolved and
// the path has to exist. A network name such as "\\?\UNC\server\share" loses its first 8
// characters and comes out as "\\server\share".
bool RealPath(const std::string& path, std::string& real, int& error) {
    const HANDLE h = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = ErrnoOf(GetLastError());
        return false;
    }
    std::wstring name(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED);
    // On success the call returns the length without the terminating null, so it is below the
    // buffer's size; a larger result is the space needed, and the call is repeated with that much.
    if (n >= name.size()) {
        name.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED);
    }
    // Taken before CloseHandle, which may replace the last error.
    const DWORD why = GetLastError();
    CloseHandle(h);
    if (n == 0 || n >= name.size()) {
        error = ErrnoOf(why);
        return false;
    }
    name.resize(n);
    // "\\?\C:\..." is the same path as "C:\...", which every program reads.
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0)
        name = L"\\\\" + name.substr(8);
    else if (name.rfind(L"\\\\?\\", 0) == 0)
        name = name.substr(4);
    real = Narrow(name);
    return true;
}

bool OpenDirectory(const std::string& path, Directory& dir, int& error) {
    // Emptied before anything can fail, so a failed call leaves no handle or identity from an
    // earlier directory.
    dir = Directory{};
    // Made absolute once, so that every file is made in the folder it named then.
    const std::wstring wide = Widen(path);
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr);
    // Same length rule as in RealPath: a result that does not fit is the size to ask for again.
    if (n >= full.size()) {
        full.resize(n + 1);
        n = GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size()) {
        error = ErrnoOf(GetLastError());
        return false;
    }
    full.resize(n);
    const HANDLE h = OpenAsDirectory(full);
    if (h == INVALID_HANDLE_VALUE) {
        error = ErrnoOf(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // The open also succeeds on a plain file, so the attribute decides whether this is a
    // directory.
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ENOTDIR;
        CloseHandle(h);
        return false;
    }
    Identify(h, dir.device, dir.node);
    dir.path = Narrow(full);
    dir.handle = reinterpret_cast<intptr_t>(h);
    return true;
}

// -1 marks a handle that is not held. Both are set back to it, so a second close does nothing.
void CloseDirectory(Directory& dir) {
    if (dir.lock != -1) CloseHandle(reinterpret_cast<HANDLE>(dir.lock));
    if (dir.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(dir.handle));
    dir.handle = dir.lock = -1;
}

// Opens the stored path afresh and compares identities, so another folder put under the same name
// is noticed. A path that cannot be opened counts as no longer named.
bool StillNamed(const Directory& dir) {
    const HANDLE h = CreateFileW(Widen(dir.path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    uint64_t device = 0, node = 0;
    const bool same = Identify(h, device, node) && device == dir.device && node == dir.node;
    CloseHandle(h);
    return same;
}

int LockDirectory(Directory& dir) {
    // A named mutex of the directory's own identity, seen by every run on the machine: the
    // second run to make it finds it there. It goes with the process, however that ends.
    wchar_t name[96];
    // The Local name is tried only when access to the Global one is denied; it is visible within
    // one logon session.
    for (const wchar_t* scope : {L"Global", L"Local"}) {
        _snwprintf(name, sizeof name / sizeof name[0], L"%ls\\quorvane-recording-%llx-%llx", scope,
                   static_cast<unsigned long long>(dir.device),
                   static_cast<unsigned long long>(dir.node));
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
        if (!mutex) {
            if (GetLastError() == ERROR_ACCESS_DENIED) continue;
            return ErrnoOf(GetLastError());
        }
        // CreateMutexW gives a valid handle even when the mutex was there before, and only the
        // last error tells. That handle is closed, since keeping it would hold the name after the
        // other run has ended.
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(mutex);
            return EWOULDBLOCK;
        }
        // The mutex is never waited on: its existence is the lock, which lasts until
        // CloseDirectory closes this handle.
        dir.lock = reinterpret_cast<intptr_t>(mutex);
        return 0;
    }
    return EACCES;
}

// Adds to `names` without clearing it, and lists subfolders as well as files.
bool ListNames(const Directory& dir, std::vector<std::string>& names, int& error) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(Join(dir, "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        error = ErrnoOf(GetLastError());
        return false;
    }
    do {
        const std::wstring_view n = entry.cFileName;
        if (n != L"." && n != L"..") names.push_back(Narrow(n));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return true;
}

int OpenIn(const Directory& dir, const std::string& name, Opening how) {
    return OpenPath(Join(dir, name), how);
}

bool RemoveIn(const Directory& dir, const std::string& name) {
    return _wunlink(Join(dir, name).c_str()) == 0;
}

// An existing target is replaced. Copying is not allowed as a substitute, so a move to another
// volume fails with EXDEV. Write-through makes the call return only once the move is on the disk.
int RenameIn(const Directory& dir, const std::string& from, const std::string& to) {
    if (MoveFileExW(Join(dir, from).c_str(), Join(dir, to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return ErrnoOf(GetLastError());
}

int Open(const std::string& path, Opening how) { return OpenPath(Widen(path), how); }

int OpenAppending(const std::string& path) {
    return _wopen(Widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

bool Remove(const std::string& path) { return _wunlink(Widen(path).c_str()) == 0; }

// Once this succeeds the stream owns the descriptor: fclose closes both, and Close must not be
// called on it as well.
std::FILE* StreamOf(int fd, const char* mode) { return _fdopen(fd, mode); }

int WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        // _write returns its count as an int, so a piece is held to 1 GiB: 2.5 GiB goes out in
        // three passes.
        const unsigned piece = unsigned(std::min<size_t>(size - done, 1u << 30));
        const int n = _write(fd, bytes + done, piece);
        // A write that takes nothing without an error is reported as a full disk; going on would
        // loop for ever.
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += size_t(n);
    }
    return 0;
}

// Moves the descriptor's own position and puts it back afterwards, so other reads and writes on
// the same descriptor must not run meanwhile. A descriptor that cannot seek, such as a pipe, fails
// before anything is written.
bool WriteAt(int fd, const void* data, size_t size, int64_t offset) {
    const int64_t at = _lseeki64(fd, 0, SEEK_CUR);
    if (at < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return false;
    const bool written = WriteAll(fd, data, size) == 0;
    // Kept across the seek back, which could overwrite the errno of the write.
    const int why = errno;
    _lseeki64(fd, at, SEEK_SET);
    errno = why;
    return written;
}

// One read of at most 1 GiB, which may give fewer bytes than asked: 0 at the end of the file, -1
// on failure with errno set. The position is put back as in WriteAt.
int64_t ReadAt(int fd, void* data, size_t size, int64_t offset) {
    const int64_t at = _lseeki64(fd, 0, SEEK_CUR);
    if (at < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    const int n = _read(fd, data, unsigned(std::min<size_t>(size, 1u << 30)));
    const int why = errno;
    _lseeki64(fd, at, SEEK_SET);
    errno = why;
    return n;
}

void Sync(int fd) { _commit(fd); }

int Close(int fd) { return _close(fd) == 0 ? 0 : errno; }

int ProcessId() { return int(GetCurrentProcessId()); }

}  // namespace host::files

/*
 * Wraps the POSIX file calls so that callers get plain values: a Status, an errno number, a bool
 * or a descriptor. Work inside a directory starts with OpenDirectory, whose descriptor then serves
 * the lock, the listing and the calls ending in In. These act on the directory that was opened,
 * even if its path has since come to mean another; StillNamed tells whether it has. Open and
 * OpenIn take their flags from the same table.
 */
#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace host::files {

namespace {

// Reads errno, so nothing that could change it may come between the stat call and this. On failure
// only the error is filled in.
Status FromStat(int result, const struct stat& st) {
    Status s;
    if (result != 0) {
        s.error = errno;
        return s;
    }
    s.exists = true;
    s.directory = S_ISDIR(st.st_mode);
    s.regular = S_ISREG(st.st_mode);
    s.link = S_ISLNK(st.st_mode);
    s.size = int64_t(st.st_size);
    return s;
}

int Flags(Opening how) {
    switch (how) {
        case Opening::Replace: return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
        // O_EXCL makes this fail with EEXIST if the name is taken, even by a dangling link, where
        // Replace would empty the file that is there.
        case Opening::New: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        case Opening::Read: return O_RDONLY | O_CLOEXEC;
        case Opening::ReadWrite: return O_RDWR | O_CLOEXEC;
    }
    return O_RDONLY | O_CLOEXEC;
}

}  // namespace

bool IsSeparator(char c) { return c == '/'; }

Status StatusOf(const std::string& path) {
    struct stat st {};
    const int result = stat(path.c_str(), &st);
    return FromStat(result, st);
}

Status LinkStatusOf(const std::string& path) {
    struct stat st {};
    const int result = lstat(path.c_str(), &st);
    return FromStat(result, st);
}

Status StatusOfOpen(int fd) {
    struct stat st {};
    const int result = fstat(fd, &st);
    return FromStat(result, st);
}

int AccessError(const std::string& path, bool read, bool write, bool search) {
    // With nothing asked for, the mode is 0, which is F_OK: only whether the path exists is
    // tested. access judges by the real user id, not the effective one.
    const int mode = (read ? R_OK : 0) | (write ? W_OK : 0) | (search ? X_OK : 0);
    return access(path.c_str(), mode) == 0 ? 0 : errno;
}

bool RealPath(const std::string& path, std::string& real, int& error) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) {
        error = errno;
        return false;
    }
    real = resolved;
    return true;
}

bool OpenDirectory(const std::string& path, Directory& dir, int& error) {
    dir = Directory{};
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        // Taken before close, which may set errno itself.
        error = errno;
        if (fd >= 0) close(fd);
        return false;
    }
    dir.path = path;
    dir.handle = fd;
    // Device and inode together identify the directory whatever its path; StillNamed compares them
    // with what the path leads to later.
    dir.device = uint64_t(st.st_dev);
    dir.node = uint64_t(st.st_ino);
    return true;
}

void CloseDirectory(Directory& dir) {
    // The lock is the descriptor's own (flock): it goes with it.
    if (dir.handle >= 0) close(int(dir.handle));
    dir.handle = dir.lock = -1;
}

bool StillNamed(const Directory& dir) {
    struct stat st {};
    return stat(dir.path.c_str(), &st) == 0 && uint64_t(st.st_dev) == dir.device &&
           uint64_t(st.st_ino) == dir.node;
}

int LockDirectory(Directory& dir) {
    // LOCK_NB: when the lock is held through another opening of the directory, this returns
    // EWOULDBLOCK at once instead of waiting.
    if (flock(int(dir.handle), LOCK_EX | LOCK_NB) != 0) return errno;
    dir.lock = dir.handle;
    return 0;
}

bool ListNames(const Directory& dir, std::vector<std::string>& names, int& error) {
    // closedir closes the descriptor it works on, so the listing gets a duplicate, and dir.handle
    // stays open with any lock on it.
    const int listing = fcntl(int(dir.handle), F_DUPFD_CLOEXEC, 0);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!entries) {
        error = errno;
        if (listing >= 0) close(listing);
        return false;
    }
    while (const dirent* e = readdir(entries)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(entries);
    return true;
}

int OpenIn(const Directory& dir, const std::string& name, Opening how) {
    return openat(int(dir.handle), name.c_str(), Flags(how), 0666);
}

bool RemoveIn(const Directory& dir, const std::string& name) {
    return unlinkat(int(dir.handle), name.c_str(), 0) == 0;
}

int RenameIn(const Directory& dir, const std::string& from, const std::string& to) {
    const int fd = int(dir.handle);
    // Both names are looked up in the one directory, and an existing file called `to` is replaced
    // in a single step.
    return renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? 0 : errno;
}

int Open(const std::string& path, Opening how) {
    // The umask takes its bits from either mode: under 022, 0666 becomes 0644. New never gives
    // group or others the right to write, even under a umask of 0.
    return open(path.c_str(), Flags(how), how == Opening::New ? 0644 : 0666);
}

int OpenAppending(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
}

bool Remove(const std::string& path) { return unlink(path.c_str()) == 0; }

std::FILE* StreamOf(int fd, const char* mode) { return fdopen(fd, mode); }

// A write may take only a part: if 4 of 10 bytes go out, the next one starts at byte 4 with 6
// left. An interrupted write is tried again, and one that takes nothing without an error is
// reported as a full disk.
int WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += size_t(n);
    }
    return 0;
}

bool WriteAt(int fd, const void* data, size_t size, int64_t offset) {
    // Unlike in WriteAll, a partial write counts as a failure. The descriptor's own file position
    // does not move.
    return pwrite(fd, data, size, off_t(offset)) == ssize_t(size);
}

int64_t ReadAt(int fd, void* data, size_t size, int64_t offset) {
    // Gives the bytes read, which may be fewer than asked: 0 at the end of the file, -1 on an
    // error.
    return int64_t(pread(fd, data, size, off_t(offset)));
}

void Sync(int fd) { fsync(fd); }

int Close(int fd) { return close(fd) == 0 ? 0 : errno; }

int ProcessId() { return int(getpid()); }

}  // namespace host::files

#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The file system as the settings, the recorder, the row log and the screenshots use it, said
// once for each system (src/host/posix/, src/host/windows/). Files are the C run-time's
// descriptors, always in binary, never inherited by a child; every failure is an errno value, so
// that a refusal reads the same way wherever it comes from. Paths are UTF-8.
namespace host::files {

// Whether `c` separates the parts of a path: '/', and on Windows '\' as well.
bool IsSeparator(char c);

struct Status {
    bool exists = false;
    bool directory = false;
    bool regular = false;
    bool link = false;  // LinkStatusOf only: the name is a symbolic link
    int64_t size = 0;
    int error = 0;  // why it does not exist, or could not be asked
};
// What `path` names, following symbolic links (stat).
Status StatusOf(const std::string& path);
// What the name `path` itself is, a symbolic link not followed (lstat).
Status LinkStatusOf(const std::string& path);
// What the open descriptor `fd` is (fstat).
Status StatusOfOpen(int fd);

// 0 when this user may read, write and search (enter) `path`, as asked; else why not.
int AccessError(const std::string& path, bool read, bool write, bool search);

// The path with every symbolic link resolved, absolute; false with errno in `error`.
bool RealPath(const std::string& path, std::string& real, int& error);

// A directory held open for a run: files are made in it by name, and it is seen at the end to be
// still the one its path names.
struct Directory {
    std::string path;       // as it was opened
    intptr_t handle = -1;   // the system's hold on it
    intptr_t lock = -1;     // the run's lock, once taken
    uint64_t device = 0, node = 0;  // which directory it is
};

// False with errno in `error`.
bool OpenDirectory(const std::string& path, Directory& dir, int& error);
// Lets it go, and its lock.
void CloseDirectory(Directory& dir);
// Whether its path still names the directory that was opened.
bool StillNamed(const Directory& dir);
// Locks it for this run: 0, EWOULDBLOCK when another run holds it, else why not. The lock goes
// with CloseDirectory, or with the process.
int LockDirectory(Directory& dir);
// The names of its entries (but . and ..); false with errno in `error`.
bool ListNames(const Directory& dir, std::vector<std::string>& names, int& error);

enum class Opening : uint8_t {
    Replace,    // written anew: made, or emptied
    New,        // made, never an entry that is there (EEXIST), nor through a symbolic link
    Read,       // an existing file, read
    ReadWrite,  // an existing file, read and written
};
// A descriptor for `name` in the directory; -1 with errno set.
int OpenIn(const Directory& dir, const std::string& name, Opening how);
// Removes `name` from it; false with errno set.
bool RemoveIn(const Directory& dir, const std::string& name);
// `from` takes the place of `to` in it (a file there is replaced): 0, else why not.
int RenameIn(const Directory& dir, const std::string& from, const std::string& to);

// A file by its path, as OpenIn opens one; for a new screenshot, Opening::New.
int Open(const std::string& path, Opening how);
// The row log: made if it is not there, never emptied, every write at its end.
int OpenAppending(const std::string& path);
// Removes the file; false with errno set.
bool Remove(const std::string& path);

// A stdio stream over an open descriptor (fdopen), in binary: the same bytes on every system.
// "wb" or "ab".
std::FILE* StreamOf(int fd, const char* mode);
// Writes all of it: 0, else why not (ENOSPC for a write that took nothing).
int WriteAll(int fd, const void* data, size_t size);
// At `offset`, leaving the descriptor's own position where it was (pwrite, pread). WriteAt is
// false with errno set; ReadAt gives the bytes read, -1 with errno set.
bool WriteAt(int fd, const void* data, size_t size, int64_t offset);
int64_t ReadAt(int fd, void* data, size_t size, int64_t offset);
// The file's data to the disk (fsync).
void Sync(int fd);
// 0, else why it did not close.
int Close(int fd);

// This process's number, as names made for it carry it.
int ProcessId();

}  // namespace host::files

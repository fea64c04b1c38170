#include "host/record/png_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "host/record/png.h"

namespace host::record {

bool PngPool::Begin(int dir, const std::string& shown, std::string& failure) {
    End();
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::lock_guard lock(mutex);
    stop = false;
    error.clear();
    directory = dir;
    shownName = shown;
    // Fewer workers only make the recording slower; none leaves it nothing to write with.
    for (unsigned i = 0; i < n; ++i) {
        try {
            workers.emplace_back([this] { Work(); });
        } catch (const std::system_error& e) {
            if (workers.empty()) failure = "cannot start a thread to write frames: " + e.code().message();
            break;
        } catch (const std::bad_alloc&) {
            if (workers.empty()) failure = "out of memory";
            break;
        }
    }
    return !workers.empty();
}

void PngPool::Submit(std::string name, const png::IndexedFrame& frame) {
    std::unique_lock lock(mutex);
    room.wait(lock, [&] { return jobs.size() < 2 * workers.size() || stop; });
    if (stop) return;
    jobs.push_back({std::move(name), frame});
    work.notify_one();
}

std::string PngPool::Error() {
    std::lock_guard lock(mutex);
    return error;
}

void PngPool::End() {
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    work.notify_all();
    room.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
}

void PngPool::NoteError(const std::string& why) {
    std::lock_guard lock(mutex);
    if (error.empty()) error = why;
}

void PngPool::Write(const Job& job) {
    const std::vector<uint8_t> bytes = png::EncodeFrame(job.frame);
    // Deflate fails for want of memory only.
    if (bytes.empty()) throw std::bad_alloc();
    const std::string shown = shownName + "/" + job.name;
    const int fd = openat(directory, job.name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        NoteError(shown + ": " + std::strerror(errno));
        return;
    }
    size_t done = 0;
    int failure = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC;
            break;
        }
        done += size_t(n);
    }
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) NoteError(shown + ": " + std::strerror(failure));
}

void PngPool::Work() {
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [&] { return stop || !jobs.empty(); });
        if (jobs.empty()) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        room.notify_one();
        lock.unlock();
        try {
            Write(job);
        } catch (const std::bad_alloc&) {
            NoteError("out of memory");
        }
        lock.lock();
    }
}

}  // namespace host::record

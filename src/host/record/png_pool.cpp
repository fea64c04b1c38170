/*
 * Frames copied into a bounded queue are encoded and written as PNG files by one to four threads.
 * Submit and Work meet at one mutex, which also guards the stop flag and the first error; encoding
 * and file writing run outside it. A failed file does not stop the workers, so a caller learns of
 * it by asking Error. After End, Begin must run again before frames are taken.
 */
#include "host/record/png_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "host/record/png.h"

namespace host::record {

bool PngPool::Begin(const files::Directory& dir, const std::string& shown,
                    std::string& failure) {
    // Joins earlier workers before the lock is taken, since they need the mutex to finish.
    End();
    // An unknown core count is reported as 0 and gives 1 worker; 16 cores give 4.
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
    // With 4 workers the ninth waiting job blocks. Testing stop as well lets End release a blocked
    // caller.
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
    // Reads directory and shownName without the lock: they change only in Begin, once the old
    // workers are joined.
    const std::vector<uint8_t> bytes = png::EncodeFrame(job.frame);
    // Deflate fails for want of memory only.
    if (bytes.empty()) throw std::bad_alloc();
    const std::string shown = shownName + "/" + job.name;
    const int fd = files::OpenIn(directory, job.name, files::Opening::Replace);
    if (fd < 0) {
        NoteError(shown + ": " + std::strerror(errno));
        return;
    }
    int failure = files::WriteAll(fd, bytes.data(), bytes.size());
    // A close error counts only if the write succeeded, so the earlier cause is kept.
    if (const int closed = files::Close(fd); closed != 0 && failure == 0) failure = closed;
    if (failure != 0) NoteError(shown + ": " + std::strerror(failure));
}

void PngPool::Work() {
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [&] { return stop || !jobs.empty(); });
        // An empty queue here means stop is set; jobs still queued at End are written first.
        if (jobs.empty()) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        room.notify_one();
        // NoteError locks the same mutex, so it must be free here.
        lock.unlock();
        try {
            // An exception leaving a thread's function would terminate the program.
            Write(job);
        } catch (const std::bad_alloc&) {
            NoteError("out of memory");
        }
        lock.lock();
    }
}

}  // namespace host::record

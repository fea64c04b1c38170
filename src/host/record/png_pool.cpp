/*
 * Runs PNG encoding and file writing on worker threads fed by one bounded queue. While they run,
 * the mutex guards the queue, the stop flag and the first error; `work` wakes workers and `room`
 * wakes a waiting Submit. Begin must come before Submit, which with no workers would wait forever.
 */
#include "host/record/png_pool.h"

#include <algorithm>

#include "host/record/png.h"

namespace host::record {

void PngPool::Begin() {
    // hardware_concurrency may return 0 when the count is unknown; the clamp still gives one
    // worker.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    stop = false;
    error.clear();
    for (unsigned i = 0; i < n; ++i) workers.emplace_back([this] { Work(); });
}

void PngPool::Submit(std::string path, const png::IndexedFrame& frame) {
    std::unique_lock lock(mutex);
    room.wait(lock, [&] { return jobs.size() < 2 * workers.size(); });
    jobs.push_back({std::move(path), frame});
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
    for (std::thread& t : workers) t.join();
    workers.clear();
}

void PngPool::Work() {
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [&] { return stop || !jobs.empty(); });
        // Tests the queue, not stop, so files queued before End are still written.
        if (jobs.empty()) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        room.notify_one();
        lock.unlock();
        std::string failure;
        const bool ok = png::WriteFile(job.path, png::EncodeFrame(job.frame), failure);
        lock.lock();
        if (!ok && error.empty()) error = failure;
    }
}

}  // namespace host::record

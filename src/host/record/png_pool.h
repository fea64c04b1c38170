#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/record/indexed.h"

namespace host::record {

// Deflating a frame takes longer than the show takes to make it, so PNG files are made on
// worker threads while the program thread goes on; what a file holds does not depend on which
// thread made it or when.
class PngPool {
  public:
    void Begin();
    // Queues a frame's file; waits while the queue is full, so memory stays bounded.
    void Submit(std::string path, const png::IndexedFrame& frame);
    // The first failure so far, empty if none.
    std::string Error();
    // Writes what is queued and ends the workers.
    void End();

  private:
    struct Job {
        std::string path;
        png::IndexedFrame frame;
    };
    void Work();
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable work, room;
    std::deque<Job> jobs;
    bool stop = false;
    std::string error;
};

}  // namespace host::record

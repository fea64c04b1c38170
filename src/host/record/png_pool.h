#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"
#include "host/record/indexed.h"

namespace host::record {

// Deflating a frame takes longer than the show takes to make it, so PNG files are made on
// worker threads while the program thread goes on; what a file holds does not depend on which
// thread made it or when.
class PngPool {
  public:
    // Workers that write into the directory open on `directory` (named `shownName` in errors).
    // False with the reason when not one worker could be started.
    bool Begin(const files::Directory& directory, const std::string& shownName,
               std::string& error);
    // Queues a frame's file by its name in the directory; waits while the queue is full, so
    // memory stays bounded. Nothing is queued once the pool has ended.
    void Submit(std::string name, const png::IndexedFrame& frame);
    // The first failure so far, empty if none.
    std::string Error();
    // Writes what is queued and ends the workers.
    void End();
    // No worker outlives the pool, on whatever path the process ends.
    ~PngPool() { End(); }

  private:
    struct Job {
        std::string name;
        png::IndexedFrame frame;
    };
    void Work();
    void Write(const Job& job);
    void NoteError(const std::string& why);
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable work, room;
    std::deque<Job> jobs;
    bool stop = false;
    std::string error;
    files::Directory directory;
    std::string shownName;
};

}  // namespace host::record

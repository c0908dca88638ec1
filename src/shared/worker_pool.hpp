// The threads a run spreads its days over: a small pool that runs one loop of
// independent tasks at a time, the calling thread taking its share.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace crop {

// The number of threads of a run: the CPUs the process may run on, capped by
// OMP_NUM_THREADS when that holds a positive integer (the setting users of
// shared nodes already give); any other value of it is ignored.
int DefaultThreadCount();

// The rule of DefaultThreadCount on given values: `allowedCpus` (at least 1)
// and the text of OMP_NUM_THREADS, when set.
int ThreadCount(int allowedCpus, std::optional<std::string_view> ompNumThreads);

class WorkerPool {
  public:
    // Starts threads - 1 workers; the thread that calls Run is the last one.
    // A worker that the system refuses to start is done without: fewer
    // threads only take longer.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Threads taking part in Run, the caller included.
    int Threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs task(index, thread) for every index in [0, count) and returns once
    // all have ended. `thread` (0 to Threads() - 1) tells whose scratch to
    // use: no two tasks with the same `thread` run at once. Tasks must not
    // depend on one another's order. An exception out of a task is thrown
    // here once every task has ended: that of the lowest index.
    void Run(int64_t count, const std::function<void(int64_t index, int thread)>& task);

  private:
    void Work(const std::stop_token& stop, int thread);
    void Take(int thread);

    std::mutex mutex_;
    std::condition_variable wake_;  // a new loop, or the end
    std::condition_variable done_;  // the last worker left the loop
    uint64_t generation_ = 0;       // loops started
    int busy_ = 0;                  // workers inside the current loop
    int64_t next_ = 0;              // next index to hand out
    int64_t count_ = 0;
    const std::function<void(int64_t, int)>* task_ = nullptr;
    int64_t failedIndex_ = -1;
    std::exception_ptr failure_;
    std::vector<std::jthread> workers_;
};

}  // namespace crop

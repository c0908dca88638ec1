// The threads of a run: how many it takes and what each does, a small pool
// that runs one loop of independent tasks at a time (the calling thread taking
// its share), and a thread of its own for one task at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace crop {

// How a run spends its threads. It takes as many as the CPUs the process may
// run on (its affinity mask), capped by OMP_NUM_THREADS when that holds a
// positive integer (the setting users of shared nodes already give; any other
// value of it is ignored). With two or more, a sink that writes in the
// background takes one of them; the day's reduction runs on the others, the
// walk's thread among them. A sink writer whose memory or start the system
// refuses leaves its thread to the reduction; a reduction thread so refused
// is done without: fewer threads take longer, and give the same bytes.
struct ThreadPlan {
    int Reduction = 1;        // threads reducing the day's blocks, the walk's included
    bool SinkWriter = false;  // the sink writes on a thread of its own
};

// The rule on given values: `allowedCpus` (at least 1) and the text of
// OMP_NUM_THREADS, when set.
ThreadPlan PlanThreads(int allowedCpus, std::optional<std::string_view> ompNumThreads,
                       bool sinkWritesInBackground);

// The rule on this process's affinity mask and environment.
ThreadPlan DefaultThreadPlan(bool sinkWritesInBackground);

class WorkerPool {
  public:
    // The calling thread alone.
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts workers until Threads() is `threads` or the system refuses one.
    // Before the first Run only.
    void Grow(int threads);

    // Threads taking part in Run, the caller included.
    int Threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs task(index, thread) for every index in [0, count) and returns once
    // all have ended. `thread` (0 to Threads() - 1) tells whose scratch to
    // use: no two tasks with the same `thread` run at once. Tasks must not
    // depend on one another's order, and report their own failures: one that
    // throws ends the program.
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
    std::vector<std::jthread> workers_;
};

// A thread of its own that runs the tasks handed to it one at a time; each
// task's end, and its failure, come back through the future of Post.
class TaskThread {
  public:
    TaskThread() = default;
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;
    ~TaskThread() = default;  // the thread is stopped and joined first

    // False when the system refuses the thread.
    bool Start();
    bool Started() const { return thread_.joinable(); }

    // Hands `task` to the thread. The task posted before must have ended.
    std::future<void> Post(std::packaged_task<void()> task);

  private:
    void Loop(const std::stop_token& stop);

    std::mutex mutex_;
    std::condition_variable_any posted_;
    std::packaged_task<void()> next_;
    // The task that ended last, kept until the next is posted, so that it goes
    // on the posting thread: the failure it holds may still be in use there.
    std::packaged_task<void()> ended_;
    std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace crop

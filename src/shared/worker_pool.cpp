/*
 * Works out a run's thread count from the affinity mask and OMP_NUM_THREADS, and runs those
 * threads. WorkerPool shares one mutex between the caller and its workers. Run publishes a loop
 * and bumps generation_ to wake workers; each worker then claims indices through Take, and busy_
 * counts the workers still inside the loop. Run returns once every index is handed out and busy_
 * is zero. Grow must precede the first Run. TaskThread runs one posted packaged_task at a time,
 * and the task's end or exception reaches the future that Post returns.
 */
#include "shared/worker_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>
#include <utility>

namespace crop {

namespace {

// The number of threads: the allowed CPUs, capped by OMP_NUM_THREADS.
int ThreadCount(int allowedCpus, std::optional<std::string_view> ompNumThreads) {
    const int allowed = std::max(allowedCpus, 1);
    if (!ompNumThreads) {
        return allowed;
    }
    std::string_view text = *ompNumThreads;
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    if (first == std::string_view::npos) {
        return allowed;
    }
    // Trims blanks and tabs at both ends, so " 4\t" becomes "4"; a value with inner blanks fails
    // the digit test and falls back to allowed.
    text = text.substr(first, last - first + 1);
    // cap stays at most allowed, so a long digit string cannot overflow. With allowed 8, "12" goes
    // 1, then min(12,8)=8; "0" gives 0 and falls back to allowed.
    int64_t cap = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return allowed;
        }
        // Past the CPUs allowed the exact value no longer matters.
        cap = std::min<int64_t>(cap * 10 + (c - '0'), allowed);
    }
    return cap >= 1 ? static_cast<int>(cap) : allowed;
}

}  // namespace

ThreadPlan PlanThreads(int allowedCpus, std::optional<std::string_view> ompNumThreads,
                       bool sinkWritesInBackground) {
    const int threads = ThreadCount(allowedCpus, ompNumThreads);
    // The writer needs a thread besides the reduction's: 1 thread gives {1,false}, while 4 with a
    // background sink give {3,true}.
    const bool writer = sinkWritesInBackground && threads >= 2;
    return {threads - (writer ? 1 : 0), writer};
}

ThreadPlan DefaultThreadPlan(bool sinkWritesInBackground) {
    int allowed = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed call leaves allowed at 0, so the hardware count, at least 1, is used instead.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        allowed = CPU_COUNT(&set);
    }
    if (allowed < 1) {
        allowed = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts.
    const char* omp = std::getenv("OMP_NUM_THREADS");
    return PlanThreads(allowed, omp ? std::optional<std::string_view>(omp) : std::nullopt,
                       sinkWritesInBackground);
}

void WorkerPool::Grow(int threads) {
    // A thread the system refuses, for its start or for the memory of its
    // stack or state, is done without.
    try {
        // The caller is thread 0, so only threads-1 workers are stored.
        workers_.reserve(static_cast<std::size_t>(std::max(threads, 1) - 1));
        // Numbering from Threads() gives each new worker a distinct scratch index after those
        // already running.
        for (int thread = Threads(); thread < threads; ++thread) {
            workers_.emplace_back(
                [this, thread](const std::stop_token& stop) { Work(stop, thread); });
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

WorkerPool::~WorkerPool() {
    for (std::jthread& worker : workers_) {
        worker.request_stop();
    }
    {
        // Under the lock, so that no worker misses the wake-up between its
        // test and its wait.
        const std::lock_guard lock(mutex_);
        // With stop already requested, the changed generation lets every waiting worker pass its
        // predicate and return.
        ++generation_;
    }
    wake_.notify_all();
    workers_.clear();  // joins
}

void WorkerPool::Work(const std::stop_token& stop, int thread) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // seen keeps a worker from re-entering a loop it already joined; the predicate also
            // absorbs spurious wake-ups.
            wake_.wait(lock, [&] { return generation_ != seen; });
            if (stop.stop_requested()) {
                return;
            }
            seen = generation_;
            // Counted under the lock before Take, so Run cannot see busy_ at zero while this
            // worker may still claim an index.
            ++busy_;
        }
        Take(thread);
        {
            const std::lock_guard lock(mutex_);
            if (--busy_ == 0) {
                done_.notify_all();
            }
        }
    }
}

void WorkerPool::Take(int thread) {
    for (;;) {
        int64_t index = 0;
        const std::function<void(int64_t, int)>* task = nullptr;
        {
            const std::lock_guard lock(mutex_);
            if (next_ >= count_) {
                return;
            }
            index = next_++;
            task = task_;
        }
        // The noexcept wrapper turns a throwing task into std::terminate.
        [&]() noexcept { (*task)(index, thread); }();
    }
}

void WorkerPool::Run(int64_t count, const std::function<void(int64_t index, int thread)>& task) {
    if (count <= 0) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        ++generation_;
    }
    wake_.notify_all();
    // The caller takes its share as thread 0 and returns only when every index is handed out.
    Take(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return next_ >= count_ && busy_ == 0; });
    // Cleared so a worker waking late finds next_ >= count_ and leaves at once.
    task_ = nullptr;
    count_ = 0;
    next_ = 0;
}

bool TaskThread::Start() {
    try {
        thread_ = std::jthread([this](const std::stop_token& stop) { Loop(stop); });
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::future<void> TaskThread::Post(std::packaged_task<void()> task) {
    std::future<void> ended = task.get_future();
    {
        const std::lock_guard lock(mutex_);
        // The previously ended task is destroyed here, on the posting thread.
        ended_ = {};
        next_ = std::move(task);
    }
    posted_.notify_one();
    return ended;
}

void TaskThread::Loop(const std::stop_token& stop) {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(mutex_);
            // Returns false when stop is requested with no task pending; the jthread's destructor
            // requests that stop and then joins.
            if (!posted_.wait(lock, stop, [&] { return next_.valid(); })) {
                return;
            }
            task = std::move(next_);
        }
        task();  // its failure goes to its future
        const std::lock_guard lock(mutex_);
        ended_ = std::move(task);
    }
}

}  // namespace crop

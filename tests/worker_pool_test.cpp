// The threads of a run: how many it takes and what each does, the pool of
// reducing threads and the thread that runs one task at a time.
#include "shared/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace crop {
namespace {

// The cases spell out the plan. A valid OMP_NUM_THREADS (a whole number, blanks around it allowed,
// from 1 up) caps the allowed count, and anything else leaves the allowed count. Zero allowed
// still gives one thread. With a sink that writes and two threads or more, one thread goes to the
// sink's writer: 4 unset gives 3 and a writer, while 8 and "2" gives 1 and a writer.
TEST(PlanThreads, AffinityCappedByAValidOmpNumThreadsThenOneForTheSinksWriter) {
    struct Case {
        int Allowed;
        std::optional<std::string_view> Omp;
        bool SinkWrites;
        ThreadPlan Expected;
    };
    // The two huge and negative strings check that an overflowing or signed value falls back to
    // the allowed count rather than wrapping.
    const Case cases[] = {
        {4, std::nullopt, false, {4, false}},
        {4, "2", false, {2, false}},
        {4, " 3 ", false, {3, false}},
        {4, "64", false, {4, false}},
        {4, "0", false, {4, false}},
        {4, "-2", false, {4, false}},
        {4, "2,1", false, {4, false}},
        {4, "two", false, {4, false}},
        {4, "", false, {4, false}},
        {1, "8", false, {1, false}},
        {0, std::nullopt, false, {1, false}},
        {4, "99999999999999999999", false, {4, false}},
        // A writer of the sink's own takes one of two threads or more.
        {4, std::nullopt, true, {3, true}},
        {8, "2", true, {1, true}},
        {4, "1", true, {1, false}},
        {1, std::nullopt, true, {1, false}},
    };
    // Each failure message names the input triple, so a failing row can be found among the cases.
    for (const Case& c : cases) {
        const ThreadPlan plan = PlanThreads(c.Allowed, c.Omp, c.SinkWrites);
        EXPECT_EQ(plan.Reduction, c.Expected.Reduction)
            << c.Allowed << " '" << c.Omp.value_or("(unset)") << "' " << c.SinkWrites;
        EXPECT_EQ(plan.SinkWriter, c.Expected.SinkWriter)
            << c.Allowed << " '" << c.Omp.value_or("(unset)") << "' " << c.SinkWrites;
    }
}

// Fifty rounds on one pool check that it can be reused: each round must see every index once and
// no thread index in use by two tasks at the same moment.
TEST(WorkerPool, RunsEveryTaskOnceEachOnAThreadOfItsOwnScratch) {
    WorkerPool pool;
    pool.Grow(4);
    ASSERT_EQ(pool.Threads(), 4);
    for (int round = 0; round < 50; ++round) {
        std::vector<int> runs(1000, 0);
        // One counter per thread index: a task that finds its counter above zero on entry ran
        // beside another task holding the same scratch.
        std::vector<std::atomic<int>> inside(4);
        std::atomic<bool> shared{false};
        // The thread index must lie from 0 to below Threads(), since scratch is indexed by it.
        pool.Run(1000, [&](int64_t index, int thread) {
            ASSERT_GE(thread, 0);
            ASSERT_LT(thread, pool.Threads());
            if (inside[static_cast<std::size_t>(thread)].fetch_add(1) != 0) {
                shared = true;
            }
            ++runs[static_cast<std::size_t>(index)];
            inside[static_cast<std::size_t>(thread)].fetch_sub(1);
        });
        EXPECT_FALSE(shared) << "two tasks ran on one thread's scratch at once";
        EXPECT_EQ(runs, std::vector<int>(1000, 1));
    }
}

TEST(TaskThread, RunsEachTaskAndHandsBackItsFailure) {
    TaskThread thread;
    ASSERT_TRUE(thread.Start());
    int done = 0;
    for (int day = 0; day < 20; ++day) {
        // Days 3, 10 and 17 throw. The day is copied into the task, so each task sees its own day
        // however late it runs.
        std::future<void> ended = thread.Post(std::packaged_task<void()>([&, day] {
            ++done;
            if (day % 7 == 3) {
                throw std::runtime_error(std::to_string(day));
            }
        }));
        // A failing task's exception must come back through its future with its own message, and
        // the thread must go on to run the next day's task.
        if (day % 7 == 3) {
            try {
                ended.get();
                FAIL() << "no failure on day " << day;
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), std::to_string(day));
            }
        } else {
            ended.get();
        }
        // The count rises for throwing tasks too, and it is already counted when get() returns, so
        // the future ends only after the task has run.
        EXPECT_EQ(done, day + 1);
    }
}

}  // namespace
}  // namespace crop

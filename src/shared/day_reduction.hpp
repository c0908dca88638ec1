// The day's values: every selected variable's records read and reduced block
// by block on the run's threads, and handed to the program's sink.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "shared/run_files.hpp"
#include "shared/selection.hpp"
#include "shared/statistics.hpp"
#include "shared/worker_pool.hpp"
#include "shared/working_arrays.hpp"

namespace crop {

// Where the day's values go. Grids are numbered as the selected variables are
// listed: the surface variables in SurfaceIndexList order, then for each
// level variable its LevelCount levels in LevelIndexList order; a grid's
// values are the full grid, X fastest.
class DayValuesSink {
  public:
    virtual ~DayValuesSink() = default;
    // Values of points firstPoint onwards of grid `grid`. Called from the
    // worker threads at once, with blocks that never overlap; every point of
    // every grid of the day is handed over exactly once, before the day ends.
    virtual void TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) = 0;
};

class DayReduction {
  public:
    // The most points a block holds; a step's block is then 96 KiB. A block's
    // steps (up to 8) and values stay in a core's cache while it is reduced,
    // and a read that large keeps the cost of the system calls small beside
    // the copy. A grid is cut into blocks of even size: the default grid of
    // 49,400 points gives 3 of 16,480, so a day with everything selected is
    // some three hundred blocks, enough to keep every thread busy.
    static constexpr int64_t DefaultBlockPoints = 24576;

    // Grids are cut into blocks of about `blockPoints` points. Makes the
    // scratch of the walk's own thread, which the run cannot do without: a
    // refused allocation throws FatalError.
    explicit DayReduction(const ArrayShape& shape, int64_t blockPoints = DefaultBlockPoints);

    // Reduces on up to `threads` threads, the walk's included: each further
    // thread whose scratch or start is refused is done without.
    void UseThreads(int threads);
    int Threads() const { return pool_.Threads(); }

    // The daily value of every selected surface variable from the steps that
    // GatherSurfaceSteps opened in `files`, soil-masked when `mask` is not
    // empty, handed to `sink`. Prints nothing: ReportReads follows.
    void ComputeSurfaceDaily(const Selection& selection, UndefinedMarkers markers,
                             std::span<const float> mask, const DayFiles& files,
                             DayValuesSink& sink);

    // The same for every selected level variable and level, from the steps
    // that GatherLevelSteps opened.
    void ComputeLevelDaily(const Selection& selection, UndefinedMarkers markers,
                           const DayFiles& files, DayValuesSink& sink);

    // Closes the files of the last Compute and prints what their gathering
    // reported. A failure stops the run as reading the files one after the
    // other would have: the first in that order, after the messages that came
    // before it.
    void ReportReads(DayFiles& files, std::ostream& out);

  private:
    // One block of one grid: its steps read, reduced, handed over.
    struct BlockTask {
        const DayFiles* Files;
        std::span<const int32_t> StepFiles;  // the opened file of each step
        int32_t Variable;                    // index among its kind, for the read order
        int32_t Record;
        int64_t RecordValues;
        int64_t FirstValue;  // of the grid within the record
        int32_t Position;    // in the catalogue
        int64_t Grid;
        std::span<const float> Mask;
    };

    void Reduce(const BlockTask& task, int64_t block, int thread, UndefinedMarkers markers,
                DayValuesSink& sink);
    // Keeps `failure` when it comes before every failure kept so far.
    void Offer(ReadPosition at, std::exception_ptr failure);

    ArrayShape shape_;
    int64_t blockPoints_ = 0;
    int64_t blocks_ = 0;
    std::vector<FloatArray> scratch_;  // per thread: the steps and the daily values of a block
    WorkerPool pool_;

    std::mutex mutex_;  // guards the first failure of the day's reads
    std::optional<ReadPosition> failedAt_;
    std::exception_ptr failure_;
};

}  // namespace crop

// The data path of a day, from the run files to the sink.
//
// What is held, and for how long:
// - The day's opened run files (DayFiles), from their gathering to the end of
//   their kind's reduction: at most 11 surface files, then at most 4 level
//   files. With one output being written beside them, that is what the run
//   counts its descriptors for before the walk (ReserveOpenFiles).
// - Per thread, one block of points (at most 24,576; the default grid of 49,400
//   points gives 3 blocks of 16,480) of each step of one variable and of its
//   daily values, allocated once for the run: the walk's thread's before any
//   other, the others' only where memory is left. A step value goes from the
//   page cache into this block and is folded into the daily value while it is
//   still in cache; no full-grid step buffer exists.
// - Nothing of the day beyond its values, which the sink takes block by block
//   (the daily program keeps one day of them to write its grids, two with its
//   writer; the monthly program adds them into its running sums).
//
// Which thread does what:
// - The walk's thread gathers: it opens the day's files of one kind in
//   visiting order, counts the missing ones, holds back their run-file errors
//   in DayFiles::Messages and checks each opened file's size against the
//   records to be read from it, at once, as a read of the first record that
//   does not fit would have stopped the run there. An open that fails for want
//   of descriptors or memory stops the gathering the same way, at that file.
//   Then the walk's thread runs the blocks on the pool.
// - Every thread of the pool, the walk's included, takes one block of one grid
//   at a time: it reads that block of each step with positioned reads (safe
//   from several threads on one descriptor), reduces it point by point in
//   time order in single precision, masks it and hands it to the sink. Each
//   point of each grid is computed by exactly one task, always in the same
//   order of operations, so the values never depend on the number of threads
//   or on their schedule.
// - Back on the walk's thread the sink settles: the daily program's grids of
//   the day before, written meanwhile on a thread of the sink's own, are
//   complete. Then the files are closed in visiting order and the held-back
//   messages are printed.
//
// Why the output is what one thread reading file after file would give:
// - Standard output has one writer at a time: the daily program's writer
//   while it writes a day's grids (and reports those it cannot create), the
//   walk's thread once the sink has settled. Every message is written out and
//   checked as it is printed, so a failed write stops the run there.
// - Messages of a day's kind are printed only once its reads are done, in the
//   order of the gathering.
// - Every read and close has a place (ReadPosition) in the order of a
//   sequential read: file by file, variable by variable, a file's close after
//   its reads. A failure, in a worker, in a close, or a stop found while
//   gathering, is kept only when it comes first in that order (Offer); no
//   read after a stop's place is made. The run then stops with it, after the
//   messages that precede its file and no others: exactly where the
//   sequential read would have stopped, with the same report.
// - The sink settles before any of this: the day before is finished, and its
//   failed write, which came first, is thrown first.
#include "shared/day_reduction.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "shared/catalogue.hpp"
#include "shared/file_io.hpp"
#include "shared/mask.hpp"
#include "shared/messages.hpp"

namespace crop {

namespace {

constexpr int64_t BlockAlignment = 16;  // one cache line of floats

// Slots in a block scratch: the steps of the longer window, then the values.
constexpr int64_t ScratchSlots = SurfaceSlotsPerWindow + 1;

constexpr ReadPosition NoStop{ClosePosition, ClosePosition};

}  // namespace

DayReduction::DayReduction(const ArrayShape& shape, int64_t blockPoints) : shape_(shape) {
    const int64_t points = std::max<int64_t>(shape.Points, 1);
    const int64_t target = std::max<int64_t>(blockPoints, 1);
    blocks_ = (points + target - 1) / target;
    blockPoints_ = (points + blocks_ - 1) / blocks_;
    blockPoints_ =
        std::min(points, (blockPoints_ + BlockAlignment - 1) / BlockAlignment * BlockAlignment);
    blocks_ = (points + blockPoints_ - 1) / blockPoints_;
    scratch_.push_back(FloatArray::Create("the step blocks", {blockPoints_, ScratchSlots}));
}

void DayReduction::UseThreads(int threads) {
    try {
        scratch_.reserve(static_cast<std::size_t>(std::max(threads, 1)));
        while (static_cast<int>(scratch_.size()) < threads) {
            scratch_.push_back(FloatArray::Create("the step blocks", {blockPoints_, ScratchSlots}));
        }
    } catch (const FatalError&) {
    } catch (const std::bad_alloc&) {
    }
    pool_.Grow(static_cast<int>(scratch_.size()));
    // A thread that did not start leaves its scratch unused.
    scratch_.resize(static_cast<std::size_t>(pool_.Threads()));
}

void DayReduction::Offer(ReadPosition at, std::exception_ptr failure) {
    const std::lock_guard lock(mutex_);
    if (!failedAt_ || at < *failedAt_) {
        failedAt_ = at;
        failure_ = std::move(failure);
    }
}

void DayReduction::Reduce(const BlockTask& task, int64_t block, int thread,
                          UndefinedMarkers markers, DayValuesSink& sink) {
    const int64_t first = block * blockPoints_;
    const int64_t count = std::min(blockPoints_, shape_.Points - first);
    const auto length = static_cast<std::size_t>(count);
    float* scratch = scratch_[static_cast<std::size_t>(thread)].Data();
    const ReadPosition stop = task.Files->Stop ? task.Files->Stop->At : NoStop;
    DaySteps steps;
    steps.Count = static_cast<int>(task.StepFiles.size());
    for (std::size_t k = 0; k < task.StepFiles.size(); ++k) {
        const ReadPosition at{task.StepFiles[k], task.Variable};
        if (!(at < stop)) {
            return;  // the run stops before this read
        }
        float* step = scratch + static_cast<int64_t>(k) * blockPoints_;
        try {
            task.Files->Opened[static_cast<std::size_t>(at.File)].File.ReadRecordPart(
                task.Record, task.RecordValues, task.FirstValue + first, {step, length});
        } catch (...) {
            Offer(at, std::current_exception());
            return;
        }
        steps.Step[k] = step;
    }
    if (task.Files->Stop) {
        return;  // the run stops today: nothing reaches the sink
    }
    const std::span<float> daily(scratch + SurfaceSlotsPerWindow * blockPoints_, length);
    ComputeDaily(Variable(task.Position), steps, markers, daily);
    if (!task.Mask.empty()) {
        ApplySoilMask(task.Position, task.Mask.subspan(static_cast<std::size_t>(first), length),
                      markers.OutputUndef, daily);
    }
    sink.TakeDayValues(task.Grid, first, daily);
}

void DayReduction::ReportReads(DayFiles& files, std::ostream& out) {
    // A file is closed after its reads; the short file, if any, never is.
    const std::size_t closed =
        files.Stop ? std::min(files.Opened.size(), static_cast<std::size_t>(files.Stop->At.File))
                   : files.Opened.size();
    for (std::size_t i = 0; i < closed; ++i) {
        try {
            files.Opened[i].File.Close();
        } catch (...) {
            Offer({static_cast<int32_t>(i), ClosePosition}, std::current_exception());
        }
    }
    if (files.Stop) {
        Offer(files.Stop->At, std::make_exception_ptr(files.Stop->Error));
    }
    std::exception_ptr failure;
    std::size_t printed = files.Messages.size();
    {
        const std::lock_guard lock(mutex_);
        if (failedAt_) {
            // A file that never opened comes after every message.
            const auto file = static_cast<std::size_t>(failedAt_->File);
            if (file < files.Opened.size()) {
                printed = files.Opened[file].MessagesBefore;
            }
            failure = std::exchange(failure_, nullptr);
            failedAt_.reset();
        }
    }
    out << std::string_view(files.Messages).substr(0, printed);
    FlushStandardOutput(out);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void DayReduction::ComputeSurfaceDaily(const Selection& selection, UndefinedMarkers markers,
                                       std::span<const float> mask, const DayFiles& files,
                                       DayValuesSink& sink) {
    const std::span<const int32_t> accumulationFiles = files.Steps(StepWindow::Accumulation);
    const std::span<const int32_t> instantFiles = files.Steps(StepWindow::Instant);
    const int64_t variables = selection.SurfaceVariableCount();
    pool_.Run(variables * blocks_, [&](int64_t index, int thread) {
        const auto v = static_cast<std::size_t>(index / blocks_);
        const int32_t position = selection.SurfaceIndexList[v];
        const BlockTask task{&files,
                             Variable(position).Window == StepWindow::Accumulation
                                 ? accumulationFiles
                                 : instantFiles,
                             static_cast<int32_t>(v),
                             RecordNumber(position),
                             shape_.Points,
                             0,
                             position,
                             static_cast<int64_t>(v),
                             mask};
        Reduce(task, index % blocks_, thread, markers, sink);
    });
}

void DayReduction::ComputeLevelDaily(const Selection& selection, UndefinedMarkers markers,
                                     const DayFiles& files, DayValuesSink& sink) {
    const std::span<const int32_t> stepFiles = files.Steps(StepWindow::Instant);
    const int64_t levels = selection.LevelCount();
    const int64_t grids = selection.LevelVariableCount() * levels;
    const int64_t firstGrid = selection.SurfaceVariableCount();
    pool_.Run(grids * blocks_, [&](int64_t index, int thread) {
        const int64_t grid = index / blocks_;
        const auto n = static_cast<std::size_t>(grid / levels);
        const int32_t level = selection.LevelIndexList[static_cast<std::size_t>(grid % levels)];
        const int32_t position = selection.LevelVariableIndexList[n];
        const BlockTask task{&files,
                             stepFiles,
                             static_cast<int32_t>(n),
                             RecordNumber(position),
                             shape_.Points * LevelTotal,
                             (level - 1) * shape_.Points,
                             position,
                             firstGrid + grid,
                             {}};
        Reduce(task, index % blocks_, thread, markers, sink);
    });
}

}  // namespace crop

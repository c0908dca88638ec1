// Helpers shared by the tests: scratch directories, files of reals, and
// running a built program the way a user does.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/configuration.hpp"
#include "shared/day_reduction.hpp"
#include "shared/selection.hpp"
#include "support/launcher.hpp"

namespace crop::test {

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The two built programs, for tests that run both the same way.
struct BuiltProgram {
    const char* Name;
    const char* Path;
    bool Monthly;
};
inline constexpr std::array<BuiltProgram, 2> BothPrograms{
    {{"Daycrop", DAYCROP_PATH, false}, {"Monthcrop", MONTHCROP_PATH, true}}};
void PrintTo(const BuiltProgram& program, std::ostream* out);

std::string ReadBytes(const std::filesystem::path& path);
// The bytes of tests/fixtures/`name`.
std::string Fixture(const std::string& name);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
// Little-endian 4-byte reals.
void WriteFloats(const std::filesystem::path& path, const std::vector<float>& values);
std::vector<float> ReadFloats(const std::filesystem::path& path);
// Bit patterns, for comparisons that must hold bit for bit (NaN, -0.0).
std::vector<uint32_t> Bits(const std::vector<float>& values);

// The settings of an InputFile.txt for a test. Dates are texts, as they stand
// in their columns; selections name codes and pressures, and "ALL2D", "ALL3D"
// and "ALL" set the select-all flags.
struct InputSettings {
    std::string RunDirectory = "run";
    std::string OutputDirectory = "out";
    int PointsX = 4;
    int PointsY = 3;
    float FirstLatitude = -27.0f;
    float FirstLongitude = -53.5f;
    bool Gregorian = true;
    std::string RunStart = "2005010100";  // YYYYMMDDHH
    std::string RunLabel = "lab_";
    float UndefValue = -9999.0f;
    std::string StartDate = "20050101";  // YYYYMMDD
    std::string EndDate = "20050101";
    int CropFirstX = 1, CropLastX = 4, CropFirstY = 1, CropLastY = 3;
    std::string OutputLabel = "exp";
    std::vector<std::string> Variables{"PREC"};
    std::vector<std::string> Levels;  // pressures as text, or "ALL"
    bool SplitByVariable = true;
};

// The daily template with the settings in their fields.
std::string InputFileText(const InputSettings& settings);

// Keeps every day value handed over, grid by grid; points never handed over
// hold `unset`.
class CapturedDay : public DayValuesSink {
  public:
    CapturedDay(int64_t grids, int64_t points, float unset);
    void TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) override;
    std::vector<float> Grid(int64_t grid) const;

  private:
    int64_t points_;
    std::vector<float> values_;
};

// Every entry below `root` but its directories, by its path relative to
// `root`: a regular file with its bytes, any other entry (a symbolic link, a
// FIFO, a socket, a device) with NotARegularFile, never opened. What a run
// left, to compare with another run or with before.
using FileTree = std::map<std::string, std::string>;
inline constexpr std::string_view NotARegularFile = "(not a regular file)";
FileTree ReadTree(const std::filesystem::path& root);
// The paths of a tree.
std::set<std::string> Paths(const FileTree& tree);

// For `DIR/.NAME.crop-XXXXXXXX`, a hidden name of the programs' pattern, the
// output `DIR/NAME` it belongs to; nothing for a path whose name is not of
// that form.
std::optional<std::string> OutputOfHiddenName(const std::string& path);

// A message that names a file, as the programs print it: an empty line, then
// the text and the name, padded with blanks to 200 columns (a longer name
// whole), each on its own line after three blanks.
std::string FileMessage(std::string_view text, const std::string& name);

// The settings as the reader leaves them for a plain run: text fields padded
// to their columns (directories "run" and "out", labels "lab_" and "exp"), a
// 4 x 3 grid cut whole from -27.0, -53.5, the Gregorian calendar, undefined
// value -9999.0, 1 January 2005 of a run that starts that day at 00 h, PREC
// alone, one grid per variable. Tests change what they look at.
RunConfig MakeRunConfig();

// The selection that the selection rules leave for these catalogue positions
// (surface variables 1-38, then level variables 39-45, each in catalogue
// order) and level positions (1-10, in table order).
Selection MakeSelection(const std::vector<int32_t>& surface,
                        const std::vector<int32_t>& levelVariables = {},
                        const std::vector<int32_t>& levels = {1});
// Every variable on every level.
Selection SelectEverything();

// A file system mounted on `where` while the object lives: a tmpfs of a few
// memory pages or inodes that is full after a few small files, or a
// directory bound over itself read-only. Each is null, with the reason in
// `why`, where this machine refuses the mount (no privilege, a container
// without it).
class ScopedMount {
  public:
    // A tmpfs with `options` ("size=BYTES", "nr_inodes=N").
    static std::unique_ptr<ScopedMount> Tmpfs(const std::filesystem::path& where,
                                              const std::string& options, std::string& why);
    // The directory `where` bound over itself, then remounted read-only.
    static std::unique_ptr<ScopedMount> ReadOnly(const std::filesystem::path& where,
                                                 std::string& why);
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    static int64_t PageBytes();

  private:
    explicit ScopedMount(std::filesystem::path where) : where_(std::move(where)) {}
    std::filesystem::path where_;
};

// Every name in `dir`, hidden ones too, sorted.
std::vector<std::string> EntryNames(const std::filesystem::path& dir);

// Files that are not regular files and cannot be read as one.
enum class SpecialFile {
    Fifo,    // a FIFO that no process writes to
    Socket,  // a bound Unix-domain socket
    Device,  // a symbolic link to /dev/null
};
void MakeSpecialFile(const std::filesystem::path& path, SpecialFile kind);
const char* SpecialFileName(SpecialFile kind);
void PrintTo(SpecialFile kind, std::ostream* out);

// While the object lives, the process can open `spare` more descriptors and
// no more: its soft limit of open files sits just above them.
class DescriptorsExhausted {
  public:
    explicit DescriptorsExhausted(int spare);
    ~DescriptorsExhausted();
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

  private:
    rlimit saved_{};
};

// The full path of the first executable `name` on PATH for which `fits`
// holds (any, without `fits`), or empty when there is none.
std::string FindOnPath(const std::string& name, bool (*fits)(const std::string& path) = nullptr);

// True when built with AddressSanitizer (address-space limits do not apply).
bool UnderAddressSanitizer();
// True when built with ThreadSanitizer (address-space limits do not apply).
bool UnderThreadSanitizer();

// The CPUs this process may run on (its affinity mask). A program run from
// here takes no more threads than that, whatever OMP_NUM_THREADS asks.
int AllowedCpus();

// The thread counts (OMP_NUM_THREADS) that a test compares: `counts`, or the
// first alone where fewer than two CPUs are granted, as every count runs on
// one thread there. The checks of each run are made either way; the test
// ends with CROP_SKIP_WITHOUT_TWO_CPUS(), so that a comparison not made shows
// as a skip.
std::vector<const char*> ComparedThreadCounts(std::initializer_list<const char*> counts);

// Writes a run file of `records` records, each of `slabs` grids of `points`
// reals (a surface file has one grid a record, a level file ten): record r
// (from 1), grid s (from 1), point p (from 0) holds value(r, s, p).
template <typename Value>
void WriteRunFile(const std::filesystem::path& path, int records, int slabs, int64_t points,
                  const Value& value) {
    std::vector<float> values;
    for (int record = 1; record <= records; ++record) {
        for (int slab = 1; slab <= slabs; ++slab) {
            for (int64_t point = 0; point < points; ++point) {
                values.push_back(value(record, slab, point));
            }
        }
    }
    WriteFloats(path, values);
}

// `text` with blanks after it up to `width` columns; a longer text whole.
std::string Padded(std::string text, std::size_t width);
// A number of 0 to 99 in two digits: "07" for 7.
std::string TwoDigits(int value);

// How a round of a test that sends a run a signal (a kill, a SIGTERM) ended.
struct RoundEnd {
    bool EndedBySignal;   // the run died of the signal sent
    bool OutputsMissing;  // with outputs still to write
};

// The rounds of such a test. A signal proves something only where it ended
// the run with outputs still to write, not after the run's end or its last
// output: only those rounds count as interrupted.
struct Interruptions {
    int Rounds = 0;
    int Ended = 0;        // ended by the signal
    int Interrupted = 0;  // ended by the signal with outputs still to write
};

// Runs `round` (given its number, from 1) until `wanted` rounds have
// interrupted a run, at most `most` rounds; the test then expects
// Interrupted to be `wanted`.
Interruptions InterruptUntil(int wanted, int most, const std::function<RoundEnd(int round)>& round);

// Sends `signal` to `pid` and waits for it: its exit status, or 128 + signal.
int SignalAndWait(pid_t pid, int signal);

// Sends `signal` to `pid` once the process has handed `bytes` to its write
// calls (the "wchar" count of /proc/PID/io: outputs and standard output),
// unless it ends first, and waits for it; its exit status, or 128 + signal.
// The count is read without a pause: a burst of writes is short.
int SignalAfterWriting(pid_t pid, int64_t bytes, int signal);

}  // namespace crop::test

// `strace`'s path in `name`, or a skip (a failure in CI) where it is not on
// the PATH.
#define FIND_STRACE_OR_SKIP(name)                                \
    const std::string name = ::crop::test::FindOnPath("strace"); \
    do {                                                         \
        if (name.empty()) {                                      \
            if (std::getenv("CI") != nullptr) {                  \
                FAIL() << "strace is not on the PATH";           \
            }                                                    \
            GTEST_SKIP() << "strace is not on the PATH";         \
        }                                                        \
    } while (false)

// Skips the test, with the reason, where fewer than two CPUs are granted:
// there every run of a program is single-threaded, and a test that runs it
// at several thread counts would compare single-threaded runs.
#define CROP_SKIP_WITHOUT_TWO_CPUS()                                                     \
    do {                                                                                 \
        if (const int allowedCpus = ::crop::test::AllowedCpus(); allowedCpus < 2) {      \
            GTEST_SKIP() << "only " << allowedCpus                                       \
                         << " CPU granted (sched_getaffinity): the programs run on one " \
                            "thread whatever OMP_NUM_THREADS asks";                      \
        }                                                                                \
    } while (false)

// A program killed with SIGKILL at random moments of its run: every output
// present is whole, nothing else is left beside them, and a rerun completes
// the set byte for byte as one uninterrupted run writes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace crop::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A kill proves something only where it ends the run with outputs still to
// write, not after the run's end or its last output. Kills go on until this
// many have done so, at most four times as many: at least a quarter must. On
// the test's two CPUs shared with four busy loops, about half of the kills
// aimed by the time did and three in four of those aimed by the bytes
// written; unloaded, nearly all do.
constexpr int Kills = 16;
constexpr int MostKills = 4 * Kills;
constexpr unsigned DefaultSeed = 20050101;

// True when `dir` can hold unnamed files: only there does a SIGKILL leave
// no temporary file behind.
bool HoldsUnnamedFiles(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// What a run left below `out`, against the outputs `expected` of a whole run.
struct Findings {
    std::vector<std::string> Partial;  // other bytes, or not a regular file
    std::vector<std::string> Stray;    // no output of that name
    std::vector<std::string> Missing;
};

// Every entry below `out` counts, a FIFO or a link left behind too. Where the
// file system has no unnamed files, a kill may leave a hidden temporary file:
// those are set aside when `unnamed` is false.
Findings Inspect(const fs::path& out, const FileTree& expected, bool unnamed) {
    Findings found;
    std::set<std::string> seen;
    for (const auto& [name, bytes] : ReadTree(out)) {
        if (!unnamed && OutputOfHiddenName(name)) {
            continue;
        }
        const auto reference = expected.find(name);
        if (reference == expected.end()) {
            found.Stray.push_back(name);
            continue;
        }
        seen.insert(name);
        if (bytes == NotARegularFile) {
            found.Partial.push_back(name + " (not a regular file)");
        } else if (bytes != reference->second) {
            found.Partial.push_back(name + " (" + std::to_string(bytes.size()) + " of " +
                                    std::to_string(reference->second.size()) + " bytes)");
        }
    }
    for (const auto& file : expected) {
        if (!seen.contains(file.first)) {
            found.Missing.push_back(file.first);
        }
    }
    return found;
}

// Removes every entry below `out` but its directories.
void ClearOutputs(const fs::path& out) {
    for (const auto& [name, bytes] : ReadTree(out)) {
        fs::remove(out / name);
    }
}

class KillLoop : public ::testing::TestWithParam<BuiltProgram> {};

TEST_P(KillLoop, LeavesEveryOutputWholeOrAbsentAndTheRerunCompletesIt) {
    const BuiltProgram& program = GetParam();
    const char* seedText = std::getenv("CROP_KILL_SEED");
    const unsigned seed = seedText != nullptr
                              ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                              : DefaultSeed;
    SCOPED_TRACE("kill moments drawn with seed " + std::to_string(seed) +
                 " (CROP_KILL_SEED replays another)");

    // Everything selected on a 32 x 24 grid for two days across a month end
    // (two days, two months): short runs, so that many kills fit in the time
    // of a test; the kills aimed by the bytes written find the writes all the
    // same.
    ScratchDir dir;
    fs::create_directory(dir / "reference");
    const ProgramResult made =
        RunProgram(SAMPLERUN_PATH,
                   {"--dir", (dir / "run").string(), "--from", "20050131", "--to", "20050201",
                    "--nx", "32", "--ny", "24", "--input-file", "InputFile.txt", "--output", "out",
                    "--select", "ALL2D,ALL3D", "--levels", "ALL", "--make-output-dirs"},
                   dir / "reference");
    ASSERT_EQ(made.Status, 0) << made.Out << made.Err;

    const ProgramLimits limits{.TimeoutSeconds = 120};
    const Clock::time_point start = Clock::now();
    const ProgramResult whole = RunProgram(program.Path, {}, dir / "reference", limits);
    const auto runTime = Clock::now() - start;
    ASSERT_EQ(whole.Status, 0) << whole.Err;
    const FileTree expected = ReadTree(dir / "reference/out");
    // Every variable's descriptor and its grids of two days, or of two months.
    ASSERT_EQ(expected.size(), 45u * 3u);

    // The same settings in a directory of their own, with empty sub-directories.
    const fs::path work = dir / "killed";
    fs::create_directories(work / "out");
    fs::copy_file(dir / "reference/InputFile.txt", work / "InputFile.txt");
    for (const auto& [path, bytes] : expected) {
        fs::create_directories((work / "out" / path).parent_path());
    }
    const bool unnamed = HoldsUnnamedFiles(work / "out");

    // Half the kills fall at a moment of the run's time, half after a number
    // of the bytes it writes: the moments right after a write are the ones
    // that a half-written output lives in.
    int64_t outputBytes = 0;
    for (const auto& file : expected) {
        outputBytes += static_cast<int64_t>(file.second.size());
    }
    std::mt19937 draw(seed);
    std::uniform_int_distribution<int64_t> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());
    std::uniform_int_distribution<int64_t> written(0, outputBytes);
    int partial = 0;
    int stray = 0;
    std::size_t mostPresent = 0;
    const Interruptions kills = InterruptUntil(Kills, MostKills, [&](int kill) {
        ClearOutputs(work / "out");
        const bool byTime = kill % 2 == 1;
        const int64_t at = byTime ? moment(draw) : written(draw);
        const std::string when = byTime ? "after " + std::to_string(at) + " us"
                                        : "after " + std::to_string(at) + " bytes written";
        SCOPED_TRACE("kill " + std::to_string(kill) + " " + when);
        const pid_t pid = StartProgram(program.Path, {}, work);
        if (byTime) {
            std::this_thread::sleep_for(std::chrono::microseconds(at));
        }
        const int status =
            byTime ? SignalAndWait(pid, SIGKILL) : SignalAfterWriting(pid, at, SIGKILL);
        // The kill, or a run that ended first: a crash is neither.
        const bool killed = status == 128 + SIGKILL;
        EXPECT_TRUE(killed || status == 0) << "ended with status " << status;

        EXPECT_EQ(EntryNames(work), (std::vector<std::string>{"InputFile.txt", "out"}));
        const Findings left = Inspect(work / "out", expected, unnamed);
        EXPECT_EQ(left.Partial, std::vector<std::string>{}) << "partial outputs";
        EXPECT_EQ(left.Stray, std::vector<std::string>{}) << "stray files";
        partial += static_cast<int>(left.Partial.size());
        stray += static_cast<int>(left.Stray.size());
        mostPresent = std::max(mostPresent, expected.size() - left.Missing.size());

        const ProgramResult rerun = RunProgram(program.Path, {}, work, limits);
        EXPECT_EQ(rerun.Status, 0) << rerun.Err;
        const Findings rerunLeft = Inspect(work / "out", expected, unnamed);
        EXPECT_EQ(rerunLeft.Partial, std::vector<std::string>{}) << "after the rerun";
        EXPECT_EQ(rerunLeft.Stray, std::vector<std::string>{}) << "after the rerun";
        EXPECT_EQ(rerunLeft.Missing, std::vector<std::string>{}) << "after the rerun";
        return RoundEnd{killed, !left.Missing.empty()};
    });

    EXPECT_EQ(kills.Interrupted, Kills)
        << "of " << kills.Rounds << " kills, " << kills.Ended << " ended the run, "
        << kills.Interrupted << " of them before its last output";

    std::cout << program.Name << ": " << kills.Rounds
              << " kills, half at random moments, half after "
              << "random amounts of output written (" << kills.Ended << " before the run ended, "
              << kills.Interrupted << " before its last output), on a " << expected.size()
              << "-file run of "
              << std::chrono::duration_cast<std::chrono::milliseconds>(runTime).count()
              << " ms; up to " << mostPresent << " outputs present at a kill; " << partial
              << " partial, " << stray << " stray"
              << (unnamed ? "" : " (hidden temporary names left aside)") << '\n';
}

INSTANTIATE_TEST_SUITE_P(Programs, KillLoop, ::testing::ValuesIn(BothPrograms),
                         [](const ::testing::TestParamInfo<BuiltProgram>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace crop::test

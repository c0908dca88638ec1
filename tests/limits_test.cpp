// Both programs as a batch job meets them: under tight limits of open files
// and of memory, with standard output into a closed pipe, a size-limited file
// or a slow non-blocking reader, ended by a signal where outputs wait under
// hidden names, and with an InputFile.txt of a gigabyte without a line feed.
// Each run either equals its unlimited twin byte for byte, or stops with one
// line on standard error keeping only outputs that the twin wrote too; and
// the thread count never changes which.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared/catalogue.hpp"
#include "support/scene.hpp"
#include "support/test_support.hpp"

namespace crop::test {
namespace {

namespace fs = std::filesystem;

// A sound outcome beside the unlimited run: the same in every byte, or a stop
// with one line on standard error, standard output cut short, and no output
// that the unlimited run did not write just so.
void ExpectSound(const Outcome& run, const Outcome& unlimited) {
    if (run.Status == 0) {
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(run.Out, unlimited.Out);
        EXPECT_EQ(run.Files.size(), unlimited.Files.size()) << "a complete run with outputs lost";
        EXPECT_TRUE(run.Files == unlimited.Files) << "a complete run with other outputs";
        return;
    }
    EXPECT_EQ(run.Status, 127) << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    EXPECT_TRUE(unlimited.Out.starts_with(run.Out)) << run.Out;
    for (const auto& [path, bytes] : run.Files) {
        EXPECT_TRUE(unlimited.Files.contains(path) && unlimited.Files.at(path) == bytes)
            << path << " is not the unlimited run's";
    }
}

// The period 30 January to 2 February 2005, over a month end, on an 8 x 6
// grid, every variable and level selected, a 2 x 2 window written; every day
// misses its 06 h surface file, so that every day prints a message.
const std::vector<std::string> SmallRun{
    "--label",
    "lab_",
    "--run-start",
    "2005013000",
    "--from",
    "20050130",
    "--to",
    "20050202",
    "--nx",
    "8",
    "--ny",
    "6",
    "--seed",
    "3",
    "--undef-fraction",
    "0.05",
    "--nan-fraction",
    "0.02",
    "--missing",
    "2005013006_2D,2005013106_2D,2005020106_2D,2005020206_2D,2005020112_3D",
    "--output",
    "out",
    "--output-label",
    "exp",
    "--select",
    "ALL2D,ALL3D",
    "--levels",
    "ALL",
    "--crop",
    "2,3,2,3"};

class Limits : public ::testing::TestWithParam<BuiltProgram> {
  protected:
    static Scene& SharedScene() {
        static Scene scene(SmallRun);
        return scene;
    }
    std::string Name() const { return GetParam().Monthly ? "monthcrop" : "daycrop"; }
    const BuiltProgram& Program() const { return GetParam(); }
};

// Under every limit of open files, whatever the thread count: the same
// outcome, complete or a clear stop before the walk, never a run file taken
// for missing nor an output lost.
TEST_P(Limits, TooFewOpenFilesStopBeforeTheWalkAtEveryThreadCount) {
    Scene& scene = SharedScene();
    const Outcome unlimited = scene.Run(Program());
    ASSERT_EQ(unlimited.Status, 0) << unlimited.Err;
    struct Case {
        const char* Name;
        rlim_t Soft;
        rlim_t Hard;
        int Inherited;
        bool Completes;
    };
    // The run holds at most its standard streams and what it inherited, the
    // 11 surface files of a day and one output.
    const Case cases[] = {
        {"hard 4", 4, 4, 0, false},
        {"hard 8", 8, 8, 0, false},
        {"hard 14", 14, 14, 0, false},
        {"hard 15", 15, 15, 0, true},
        {"hard 20", 20, 20, 0, true},
        {"hard 64, 50 inherited", 64, 64, 50, false},
        {"soft 64 of 20000, 50 inherited", 64, 20000, 50, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A sanitizer's runtime needs descriptors of its own (a pipe to test
        // memory, on each thread at once): with fewer to spare than the 16
        // the run leaves where the hard limit allows (15 of its own), it
        // reports false faults, as UBSan's type check did at hard 20.
        if ((UnderAddressSanitizer() || UnderThreadSanitizer()) && c.Hard < 15 + 16) {
            continue;
        }
        std::optional<Outcome> first;
        for (const char* threads : ComparedThreadCounts({"1", "2", "8"})) {
            Launch launch;
            launch.Threads = threads;
            launch.OpenFilesSoft = c.Soft;
            launch.OpenFilesHard = c.Hard;
            launch.Inherited = c.Inherited;
            const Outcome run = scene.Run(Program(), launch);
            ExpectSound(run, unlimited);
            EXPECT_EQ(run.Status == 0, c.Completes) << threads << " threads: " << run.Err;
            if (first) {
                ExpectSameOutcome(run, *first, std::string(threads) + " threads against 1");
            } else {
                first = run;
            }
        }
    }
    // The stop names what the run needs and what it was allowed.
    Launch launch;
    launch.OpenFilesHard = 14;
    const Outcome stopped = scene.Run(Program(), launch);
    EXPECT_EQ(stopped.Err, Name() +
                               ": raise of the open-file limit: the run needs 15 descriptors at "
                               "once, the hard limit allows 14\n");
    EXPECT_TRUE(stopped.Files.empty());
    CROP_SKIP_WITHOUT_TWO_CPUS();
}

// Standard output that breaks: the stop comes with the system's reason, at
// the message whose write failed, before another output is created.
TEST_P(Limits, AFailedStandardOutputStopsAtItsMessageWithItsReason) {
    Scene& scene = SharedScene();
    const Outcome unlimited = scene.Run(Program());
    ASSERT_EQ(unlimited.Status, 0) << unlimited.Err;
    const std::string name = Name();

    Launch closed;
    closed.Stdout = StandardOutput::ClosedPipe;
    const Outcome broken = scene.Run(Program(), closed);
    EXPECT_EQ(broken.Status, 127);
    EXPECT_EQ(broken.Err, name + ": write of 'standard output': Broken pipe\n");
    EXPECT_TRUE(broken.Files.empty());

    // A grid that exists already is reported; that report's write fails, and
    // the run stops there: the grids written before it stand, none after it.
    const std::string stamp = Program().Monthly ? "200501" : "20050131";
    const auto grid = [](std::string_view code, const std::string& date) {
        return std::string(code) + "/exp_" + std::string(code) + "_" + date + ".bin";
    };
    const std::string taken = grid("PREC", stamp);
    const fs::path probe = scene.NewRunDirectory();
    WriteBytes(probe / "out" / taken, "theirs");
    const Outcome reported = scene.RunIn(Program(), probe, {});
    ASSERT_EQ(reported.Status, 0) << reported.Err;
    const std::size_t before = reported.Out.find("\n   ERR # IMPOSSIVEL GERAR O ARQUIVO SEGUINTE");
    ASSERT_NE(before, std::string::npos);
    // PREC is the 11th variable: the ten before it on its date, and for the
    // daily program every grid of the day before.
    FileTree expected{{taken, "theirs"}};
    for (int position = 1; position <= VariableCount; ++position) {
        const std::string_view code = Variable(position).Code;
        if (!Program().Monthly) {
            expected.emplace(grid(code, "20050130"), reported.Files.at(grid(code, "20050130")));
        }
        if (position < 11) {
            expected.emplace(grid(code, stamp), reported.Files.at(grid(code, stamp)));
        }
    }
    for (const char* threads : ComparedThreadCounts({"1", "2", "8"})) {
        const fs::path cwd = scene.NewRunDirectory();
        WriteBytes(cwd / "out" / taken, "theirs");
        Launch full;
        full.Threads = threads;
        full.Stdout = StandardOutput::File;
        full.FileSize = before;
        const Outcome run = scene.RunIn(Program(), cwd, full);
        EXPECT_EQ(run.Status, 127) << threads;
        EXPECT_EQ(run.Err, name + ": write of 'standard output': File too large\n") << threads;
        EXPECT_EQ(run.Out, reported.Out.substr(0, before)) << threads;
        EXPECT_TRUE(run.Files == expected) << threads << " threads: other outputs";
    }

    // A non-blocking pipe with a slow reader only slows the run down.
    for (const char* threads : ComparedThreadCounts({"1", "8"})) {
        Launch slow;
        slow.Threads = threads;
        slow.Stdout = StandardOutput::SlowNonBlockingPipe;
        ExpectSameOutcome(scene.Run(Program(), slow), unlimited,
                          std::string(threads) + " threads, slow reader");
    }
    CROP_SKIP_WITHOUT_TWO_CPUS();
}

// Under a limit of memory, the threads beyond the first take only what is
// left: the outcome is that of one thread, complete or a clear stop.
TEST_P(Limits, UnderAMemoryLimitTheThreadCountChangesNothing) {
    if (UnderAddressSanitizer() || UnderThreadSanitizer()) {
        GTEST_SKIP() << "the sanitizers reserve more address space than the limits leave";
    }
    // 100 x 80 points: a day's values of everything selected take 3.5 MB.
    static Scene scene({"--label",  "lab_",     "--run-start", "2005013000", "--from",
                        "20050130", "--to",     "20050201",    "--nx",       "100",
                        "--ny",     "80",       "--output",    "out",        "--output-label",
                        "exp",      "--select", "ALL2D,ALL3D", "--levels",   "ALL"});
    const Outcome unlimited = scene.Run(Program());
    ASSERT_EQ(unlimited.Status, 0) << unlimited.Err;
    for (const rlim_t mebibytes : {8, 12, 16, 20, 32}) {
        SCOPED_TRACE(std::to_string(mebibytes) + " MiB");
        std::optional<Outcome> first;
        for (const char* threads : ComparedThreadCounts({"1", "2", "8"})) {
            Launch launch;
            launch.Threads = threads;
            launch.AddressSpace = mebibytes << 20;
            const Outcome run = scene.Run(Program(), launch);
            ExpectSound(run, unlimited);
            if (mebibytes >= 20) {
                EXPECT_EQ(run.Status, 0) << threads << " threads: " << run.Err;
            }
            if (first) {
                ExpectSameOutcome(run, *first, std::string(threads) + " threads against 1");
            } else {
                first = run;
            }
        }
    }
    CROP_SKIP_WITHOUT_TWO_CPUS();
}

// Waits until the child `pid` runs `program`, past the exec that ends its
// preparation, or has ended.
void WaitUntilRunning(pid_t pid, const std::string& program) {
    const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
    const fs::path target = fs::canonical(program);
    for (;;) {
        std::error_code gone;
        const fs::path running = fs::read_symlink(exe, gone);
        if (gone || running == target) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Where outputs wait under hidden names (no /proc to link unnamed files
// through), SIGTERM, SIGINT or SIGHUP at any moment ends the run as a kill
// does: every output whole under its name or absent, and at most the hidden
// files of outputs not yet named; the rerun removes them and completes the
// set as an uninterrupted run writes it. A stray hidden file of an output
// about to be created goes, and nothing else. The first rounds send two
// signals at once, as a double Ctrl-C or a HUP then TERM does, until that
// has ended a run. Signals go on until 12 have ended a run with
// outputs still to write, at most four times as many: at least a quarter must.
TEST_P(Limits, SignalsLeaveEveryOutputWholeOrAbsentWhereOutputsWaitUnderHiddenNames) {
    if (UnderAddressSanitizer()) {
        // Without /proc the sanitizers read no options, and LeakSanitizer
        // fails the run at its exit.
        GTEST_SKIP() << "AddressSanitizer's runtime needs /proc";
    }
    Scene& scene = SharedScene();
    Launch hidden;
    hidden.HideProc = true;
    const Outcome reference = scene.Run(Program(), hidden);
    if (reference.Status == NoNamespace) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    ASSERT_EQ(reference.Status, 0) << reference.Err;
    ASSERT_TRUE(reference.Files == scene.Run(Program()).Files);
    // The signals fall in the program's own time: from its start, once the
    // child has made its namespace, to its end.
    Launch timing = hidden;
    timing.Threads = "1";
    const pid_t timed = StartLaunched(Program().Path, scene.NewRunDirectory(), timing);
    WaitUntilRunning(timed, Program().Path);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(WaitForProgram(timed), 0);
    const auto took = std::chrono::steady_clock::now() - started;

    // Left by an ended run: of the PREC descriptor, which the run creates;
    // and two that are no output's hidden name.
    const std::string stray = "PREC/.exp_PREC_template.ctl.crop-k3j9x0qa";
    const FileTree foreign{{"PREC/.exp_PREC_template.ctl.k3j9x0qa", "not ours"},
                           {"PREC/.notes.crop-k3j9x0qa", "not ours"}};
    constexpr int Signals = 12;
    std::mt19937 random(20050130);
    std::uniform_int_distribution<int64_t> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    // Half the signals after a random share of the outputs' bytes is
    // written, so that many fall while outputs are being written and named.
    int64_t outputBytes = 0;
    for (const auto& [path, bytes] : reference.Files) {
        outputBytes += static_cast<int64_t>(bytes.size());
    }
    std::uniform_int_distribution<int64_t> written(0, outputBytes);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    int begun = 0;             // interrupted with some outputs already named
    int waiting = 0;           // hidden files left of outputs not yet named
    bool twiceLanded = false;  // two signals at once have ended a run
    const Interruptions made = InterruptUntil(Signals, 4 * Signals, [&](int round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path cwd = scene.NewRunDirectory();
        WriteBytes(cwd / "out" / stray, "half");
        for (const auto& [path, bytes] : foreign) {
            WriteBytes(cwd / "out" / path, bytes);
        }
        Launch launch = hidden;
        launch.Threads = round % 2 == 0 ? "1" : "8";
        const pid_t pid = StartLaunched(Program().Path, cwd, launch);
        WaitUntilRunning(pid, Program().Path);
        const int signal = signals[round % 3];
        // Until such a round has ended a run, SIGHUP and at once the round's
        // own signal.
        const int other = twiceLanded ? signal : SIGHUP;
        if (round % 4 < 2) {
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        }
        if (other != signal) {
            ::kill(pid, other);
        }
        const int status = round % 4 < 2 ? SignalAndWait(pid, signal)
                                         : SignalAfterWriting(pid, written(random), signal);
        const bool signalled = status == 128 + signal || status == 128 + other;
        EXPECT_TRUE(status == 0 || signalled) << status;

        FileTree left = ReadTree(cwd / "out");
        for (const auto& [path, bytes] : foreign) {
            EXPECT_EQ(left[path], bytes) << path;
            left.erase(path);
        }
        if (left.contains(stray)) {
            EXPECT_FALSE(left.contains("PREC/exp_PREC_template.ctl"))
                << "the stray outlived its output";
            left.erase(stray);
        }
        std::size_t whole = 0;
        for (const auto& [path, bytes] : left) {
            if (const std::optional<std::string> output = OutputOfHiddenName(path)) {
                EXPECT_TRUE(reference.Files.contains(*output) && !left.contains(*output))
                    << path << " is no hidden file of an output still to name";
                ++waiting;
                continue;
            }
            const bool output = reference.Files.contains(path) && reference.Files.at(path) == bytes;
            EXPECT_TRUE(output) << path << " is no whole output";
            whole += output ? 1 : 0;
        }
        const Outcome rerun = Scene::RunIn(Program(), cwd, hidden);
        EXPECT_EQ(rerun.Status, 0) << rerun.Err;
        FileTree expected = reference.Files;
        expected.insert(foreign.begin(), foreign.end());
        EXPECT_TRUE(rerun.Files == expected)
            << "the rerun did not complete the set, or left a hidden file";

        twiceLanded = twiceLanded || (signalled && other != signal);
        const RoundEnd end{signalled, whole < reference.Files.size()};
        begun += end.EndedBySignal && end.OutputsMissing && whole > 0 ? 1 : 0;
        return end;
    });
    EXPECT_EQ(made.Interrupted, Signals)
        << "of " << made.Rounds << " signals, " << made.Ended << " ended the run, "
        << made.Interrupted << " of them before its last output";
    EXPECT_TRUE(twiceLanded) << "no two signals at once ended a run";
    std::cout << Name() << ": " << made.Rounds
              << " signals, half at random moments, half after random amounts of output, of a "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms run ("
              << made.Ended << " before the run ended, " << made.Interrupted
              << " before its last output, " << begun << " of them after its first; " << waiting
              << " hidden files left for the rerun)\n";
}

// An InputFile.txt of a gigabyte without a line feed stops as a short one
// does, in the memory of a few lines.
TEST_P(Limits, AnInputFileWithoutLineFeedsIsReadInBoundedMemory) {
    ScratchDir cwd;
    {
        const int fd =
            ::open((cwd / "InputFile.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);  // sparse: zeros that take no disk
        ::close(fd);
    }
    Launch launch;
    if (!UnderAddressSanitizer() && !UnderThreadSanitizer()) {
        launch.AddressSpace = rlim_t{64} << 20;
    }
    const ProgramResult run = RunLaunched(Program().Path, cwd.Path(), launch);
    EXPECT_EQ(run.Status, 127);
    EXPECT_EQ(run.Err, Name() + ": read of 'InputFile.txt': the file ends before line 2\n");
    EXPECT_EQ(run.Out, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Limits, ::testing::ValuesIn(BothPrograms),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace crop::test

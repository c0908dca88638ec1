// How outputs take their names, on the two ways an output can wait for its
// name: unnamed (O_TMPFILE, linked through /proc) and, where /proc is hidden,
// under a hidden name beside the target. Whatever befalls a run (a file
// system out of inodes or read-only, a missing directory, descriptors at the
// exact limit, a kill at any naming, a second run into the same directory),
// both ways end alike: the same status, standard output, standard error and
// files, at one thread and at eight, and no hidden name outlives a rerun.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/catalogue.hpp"
#include "shared/texts.hpp"
#include "support/scene.hpp"
#include "support/test_support.hpp"

namespace crop::test {
namespace {

namespace fs = std::filesystem;

// How a run is launched: seeing /proc, its outputs wait unnamed; without it,
// under hidden names.
enum class Launched { WithProc, WithoutProc };

constexpr Launched BothLaunches[] = {Launched::WithProc, Launched::WithoutProc};

const char* LaunchName(Launched launched) {
    return launched == Launched::WithProc ? "unnamed" : "hidden name (no /proc)";
}

Launch On(Launched launched, const char* threads) {
    Launch launch;
    launch.HideProc = launched == Launched::WithoutProc;
    launch.Threads = threads;
    return launch;
}

// Skips where the hidden-name staging cannot be had, or not checked.
#define SKIP_WITHOUT_BOTH_STAGINGS()                                  \
    do {                                                              \
        if (UnderAddressSanitizer()) {                                \
            GTEST_SKIP() << "AddressSanitizer's runtime needs /proc"; \
        }                                                             \
        std::string why;                                              \
        if (!CanHideProc(why)) {                                      \
            GTEST_SKIP() << why;                                      \
        }                                                             \
    } while (false)

// A run under `strace` that injects `faults` ("-e", "inject=..." pairs) and
// logs the calls of `traced` in `log`; every call injected into is traced.
void UnderStrace(Launch& launch, const std::string& strace, const fs::path& log,
                 const std::string& traced, const std::vector<std::string>& faults) {
    launch.RunUnder = {strace, "-f", "-qq", "-o", log.string(), "-e", "trace=" + traced};
    launch.RunUnder.insert(launch.RunUnder.end(), faults.begin(), faults.end());
    // Without /proc the program tries every descriptor number below the hard
    // limit, each a stop under the tracer: a low limit keeps that short.
    launch.OpenFilesHard = 256;
}

// The lines of a strace log that hold `text`, and `also` where given.
std::size_t LinesWith(const fs::path& log, const std::string& text, const std::string& also = "") {
    std::size_t count = 0;
    std::istringstream lines(ReadBytes(log));
    for (std::string line; std::getline(lines, line);) {
        count += line.find(text) != std::string::npos && line.find(also) != std::string::npos;
    }
    return count;
}

bool CanHideProc(std::string& why) {
    const Launch probe = On(Launched::WithoutProc, "1");
    const ProgramResult result = RunLaunched("/bin/true", fs::temp_directory_path(), probe);
    if (result.Status == NoNamespace) {
        why = "no private mount namespace here";
        return false;
    }
    return true;
}

// The period 30 January to 2 February 2005, over a month end, on an 8 x 6
// grid, every variable and level selected, a 2 x 2 window written; the 06 h
// surface file of 31 January is missing, so that a day prints a message.
const std::vector<std::string> SmallRun{
    "--label",  "lab_",        "--run-start",    "2005013000",
    "--from",   "20050130",    "--to",           "20050202",
    "--nx",     "8",           "--ny",           "6",
    "--seed",   "5",           "--missing",      "2005013106_2D",
    "--output", "out",         "--output-label", "exp",
    "--select", "ALL2D,ALL3D", "--levels",       "ALL",
    "--crop",   "2,3,2,3"};

Scene& SharedScene() {
    static Scene scene(SmallRun);
    return scene;
}

// The paths of a tree that are hidden names of the programs' pattern.
std::vector<std::string> HiddenNames(const FileTree& tree) {
    std::vector<std::string> hidden;
    for (const auto& [path, bytes] : tree) {
        if (OutputOfHiddenName(path)) {
            hidden.push_back(path);
        }
    }
    return hidden;
}

// A run in a prepared working directory: the preparation, what the launch
// adds, and what the outcome must be on both stagings.
struct FaultCase {
    const char* Name;
    // Prepares `cwd`; may hold a mount in `mount`; false with `why` to skip.
    std::function<bool(const fs::path& cwd, std::unique_ptr<ScopedMount>& mount, std::string& why)>
        Prepare;
    std::function<void(Launch&)> Adjust;
    std::function<void(const Outcome& run, const Outcome& reference, const std::string& name)>
        Expect;
};

bool NoPreparation(const fs::path&, std::unique_ptr<ScopedMount>&, std::string&) {
    return true;
}

void NoAdjustment(Launch&) {}

const FaultCase FaultCases[] = {
    {"a file system out of inodes",
     [](const fs::path& cwd, std::unique_ptr<ScopedMount>& mount, std::string& why) {
         // 46 inodes for the root and the code directories, 14 for outputs.
         mount = ScopedMount::Tmpfs(cwd / "out", "nr_inodes=60", why);
         for (const VariableEntry& entry : VariableTable) {
             fs::create_directory(cwd / "out" / std::string(entry.Code));
         }
         return mount != nullptr;
     },
     NoAdjustment,
     [](const Outcome& run, const Outcome&, const std::string& name) {
         EXPECT_EQ(run.Status, 127);
         EXPECT_TRUE(run.Err.starts_with(name + ": creation of 'out/")) << run.Err;
         EXPECT_TRUE(run.Err.ends_with("': " + std::string(std::strerror(ENOSPC)) + "\n"))
             << run.Err;
         EXPECT_EQ(run.Files.size(), 14u);
     }},
    {"a read-only output directory",
     [](const fs::path& cwd, std::unique_ptr<ScopedMount>& mount, std::string& why) {
         mount = ScopedMount::ReadOnly(cwd / "out", why);
         return mount != nullptr;
     },
     NoAdjustment,
     [](const Outcome& run, const Outcome& reference, const std::string&) {
         EXPECT_EQ(run.Status, 0);
         EXPECT_EQ(run.Err, "");
         EXPECT_TRUE(run.Files.empty());
         EXPECT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n') -
                       std::count(reference.Out.begin(), reference.Out.end(), '\n'),
                   3 * static_cast<std::ptrdiff_t>(reference.Files.size()))
             << "one three-line report per output";
     }},
    {"a missing sub-directory",
     [](const fs::path& cwd, std::unique_ptr<ScopedMount>&, std::string&) {
         fs::remove(cwd / "out/PREC");
         return true;
     },
     NoAdjustment,
     [](const Outcome& run, const Outcome& reference, const std::string&) {
         EXPECT_EQ(run.Status, 0);
         EXPECT_EQ(run.Err, "");
         FileTree expected = reference.Files;
         std::erase_if(expected,
                       [](const auto& entry) { return entry.first.starts_with("PREC/"); });
         EXPECT_TRUE(run.Files == expected);
     }},
    {"descriptor 300 inherited under the exact hard limit", NoPreparation,
     [](Launch& launch) {
         // The standard streams, the 11 surface files of a day and one output.
         launch.InheritedAt = 300;
         launch.OpenFilesHard = 15;
     },
     [](const Outcome& run, const Outcome& reference, const std::string&) {
         ExpectSameOutcome(run, reference, "beside the unlimited run");
     }},
};

class Naming : public ::testing::TestWithParam<BuiltProgram> {
  protected:
    std::string Name() const { return GetParam().Monthly ? "monthcrop" : "daycrop"; }
};

TEST_P(Naming, EveryFaultEndsAlikeOnBothStagingsAtOneThreadAndAtEight) {
    SKIP_WITHOUT_BOTH_STAGINGS();
    Scene& scene = SharedScene();
    const Outcome reference = scene.Run(GetParam());
    ASSERT_EQ(reference.Status, 0) << reference.Err;
    for (const FaultCase& fault : FaultCases) {
        SCOPED_TRACE(fault.Name);
        if ((UnderThreadSanitizer()) && std::string_view(fault.Name).starts_with("descriptor")) {
            continue;  // the sanitizer's runtime needs descriptors of its own
        }
        std::optional<Outcome> first;
        for (const Launched launched : BothLaunches) {
            for (const char* threads : ComparedThreadCounts({"1", "8"})) {
                const std::string what =
                    std::string(LaunchName(launched)) + ", " + threads + " threads";
                SCOPED_TRACE(what);
                const fs::path cwd = scene.NewRunDirectory();
                std::unique_ptr<ScopedMount> mount;
                std::string why;
                if (!fault.Prepare(cwd, mount, why)) {
                    GTEST_SKIP() << why;
                }
                Launch launch = On(launched, threads);
                fault.Adjust(launch);
                const Outcome run = Scene::RunIn(GetParam(), cwd, launch);
                mount.reset();
                fault.Expect(run, reference, Name());
                if (first) {
                    ExpectSameOutcome(run, *first, what + " against the first");
                } else {
                    first = run;
                }
            }
        }
    }
    CROP_SKIP_WITHOUT_TWO_CPUS();
}

// A SIGKILL at the k-th system call that names an output (or removes its
// hidden name after a link), then a rerun on either staging: the rerun
// completes the set as one uninterrupted run writes it, no hidden name stays,
// and both reruns are the same.
TEST_P(Naming, AKillAtANamingThenARerunOnEitherStagingCompletesTheSet) {
    SKIP_WITHOUT_BOTH_STAGINGS();
    FIND_STRACE_OR_SKIP(strace);
    Scene& scene = SharedScene();
    const Outcome reference = scene.Run(GetParam());
    ASSERT_EQ(reference.Status, 0) << reference.Err;
    // What a kill at the 7th such call leaves beside the whole outputs named
    // before it: nothing, or the hidden file of the output being named (its
    // final name absent), or the hidden second name of an output just named.
    enum class Left { Nothing, HiddenOfTheNext, SecondNameOfTheLast };
    struct KillCase {
        const char* Name;
        Launched Killed;
        bool RenameRefused;  // as NFS refuses a rename that must not replace
        const char* Syscalls;
        Left Leftover;
    };
    const KillCase cases[] = {
        {"unnamed, at a link", Launched::WithProc, false, "linkat", Left::Nothing},
        {"hidden, at a rename", Launched::WithoutProc, false, "renameat2", Left::HiddenOfTheNext},
        {"hidden, rename refused, at a link", Launched::WithoutProc, true, "link,linkat",
         Left::HiddenOfTheNext},
        {"hidden, rename refused, at a removal", Launched::WithoutProc, true, "unlink,unlinkat",
         Left::SecondNameOfTheLast},
    };
    for (const KillCase& c : cases) {
        for (const char* threads : ComparedThreadCounts({"1", "8"})) {
            SCOPED_TRACE(std::string(c.Name) + ", " + threads + " threads");
            const fs::path cwd = scene.NewRunDirectory();
            Launch killing = On(c.Killed, threads);
            std::vector<std::string> faults{
                "-e", std::string("inject=") + c.Syscalls + ":signal=SIGKILL:when=7"};
            if (c.RenameRefused) {
                faults.insert(faults.end(), {"-e", "inject=renameat2:error=EINVAL"});
            }
            UnderStrace(killing, strace, "/dev/null", std::string(c.Syscalls) + ",renameat2",
                        faults);
            const Outcome killed = Scene::RunIn(GetParam(), cwd, killing);
            ASSERT_EQ(killed.Status, 128 + SIGKILL) << "no kill landed: " << killed.Err;
            // Mid-run: some outputs named, not all.
            const std::vector<std::string> hidden = HiddenNames(killed.Files);
            EXPECT_GT(killed.Files.size() - hidden.size(), 1u);
            EXPECT_LT(killed.Files.size() - hidden.size(), reference.Files.size());
            ASSERT_EQ(hidden.size(), c.Leftover == Left::Nothing ? 0u : 1u);
            if (!hidden.empty()) {
                const std::string output = *OutputOfHiddenName(hidden.front());
                ASSERT_TRUE(reference.Files.contains(output)) << hidden.front();
                if (c.Leftover == Left::SecondNameOfTheLast) {
                    EXPECT_TRUE(killed.Files.contains(output) &&
                                killed.Files.at(output) == reference.Files.at(output))
                        << output;
                } else {
                    EXPECT_FALSE(killed.Files.contains(output)) << output;
                }
            }
            for (const auto& [path, bytes] : killed.Files) {
                if (OutputOfHiddenName(path)) {
                    continue;
                }
                EXPECT_TRUE(reference.Files.contains(path) && reference.Files.at(path) == bytes)
                    << path << " is no whole output";
            }

            // The same leftovers for a rerun on each staging.
            const fs::path copy = scene.NewRunDirectory();
            fs::remove_all(copy / "out");
            fs::copy(cwd / "out", copy / "out", fs::copy_options::recursive);
            std::optional<Outcome> firstRerun;
            for (const Launched rerun : BothLaunches) {
                const Outcome again = Scene::RunIn(
                    GetParam(), rerun == Launched::WithProc ? cwd : copy, On(rerun, threads));
                EXPECT_EQ(again.Status, 0) << again.Err;
                EXPECT_TRUE(again.Files == reference.Files)
                    << LaunchName(rerun) << " rerun: not the set an uninterrupted run writes";
                if (firstRerun) {
                    ExpectSameOutcome(again, *firstRerun, "the two reruns");
                } else {
                    firstRerun = again;
                }
            }
        }
    }
    CROP_SKIP_WITHOUT_TWO_CPUS();
}

// What a file system or a security policy refuses, injected through strace,
// at one thread and at eight. A naming call refused as unsupported or denied:
// the link of an unnamed file, then each output is written again under a
// hidden name and renamed; the rename of a hidden name, then the file is
// linked to its name and the hidden name removed. Either way every output is
// written and the run ends as it does unhindered. The rename refused too (as
// NFS refuses it) and every removal of a hidden name (EIO): the outputs are
// linked to their names all the same, the run ends as it does unhindered, and
// each output's hidden second name stays, for the rerun's sweep to remove.
TEST_P(Naming, RefusedLinksAndRemovalsEndAsARunUnhindered) {
    SKIP_WITHOUT_BOTH_STAGINGS();
    FIND_STRACE_OR_SKIP(strace);
    Scene& scene = SharedScene();
    const Outcome reference = scene.Run(GetParam());
    ASSERT_EQ(reference.Status, 0) << reference.Err;
    const std::size_t outputs = reference.Files.size();
    struct Refusal {
        Launched On;
        const char* Refused;   // the naming call refused
        const char* Fallback;  // the call that names each output then
    };
    const Refusal refusals[] = {{Launched::WithProc, "linkat", "renameat2"},
                                {Launched::WithoutProc, "renameat2", "linkat"}};
    for (const char* threads : ComparedThreadCounts({"1", "8"})) {
        SCOPED_TRACE(std::string(threads) + " threads");
        for (const char* error : {"EINVAL", "ENOSYS", "EOPNOTSUPP", "EPERM"}) {
            for (const Refusal& refusal : refusals) {
                SCOPED_TRACE(std::string(refusal.Refused) + " refused with " + error + ", " +
                             LaunchName(refusal.On));
                const fs::path cwd = scene.NewRunDirectory();
                Launch launch = On(refusal.On, threads);
                UnderStrace(launch, strace, cwd / "strace.log", "linkat,renameat2",
                            {"-e", std::string("inject=") + refusal.Refused + ":error=" + error});
                ExpectSameOutcome(Scene::RunIn(GetParam(), cwd, launch), reference,
                                  "beside the run unhindered");
                EXPECT_EQ(LinesWith(cwd / "strace.log", std::string(refusal.Refused) + "(",
                                    std::string("= -1 ") + error),
                          outputs);
                EXPECT_EQ(LinesWith(cwd / "strace.log", std::string(refusal.Fallback) + "(", "= 0"),
                          outputs);
            }
        }
        SCOPED_TRACE("rename and removals refused");
        const fs::path cwd = scene.NewRunDirectory();
        Launch launch = On(Launched::WithoutProc, threads);
        UnderStrace(
            launch, strace, cwd / "strace.log", "renameat2,link,unlink,unlinkat",
            {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=unlink,unlinkat:error=EIO"});
        Outcome run = Scene::RunIn(GetParam(), cwd, launch);
        EXPECT_EQ(LinesWith(cwd / "strace.log", ".crop-", "EIO"), outputs);
        const std::vector<std::string> hidden = HiddenNames(run.Files);
        EXPECT_EQ(hidden.size(), outputs) << "one hidden second name per output";
        for (const std::string& path : hidden) {
            run.Files.erase(path);
        }
        ExpectSameOutcome(run, reference, "rename and removals refused, hidden names aside");
        const Outcome rerun = Scene::RunIn(GetParam(), cwd, On(Launched::WithoutProc, threads));
        EXPECT_EQ(rerun.Status, 0) << rerun.Err;
        EXPECT_TRUE(rerun.Files == reference.Files) << "the rerun left hidden names";
    }
    CROP_SKIP_WITHOUT_TWO_CPUS();
}

// The ordinal among the `write` calls of a strace log of the first write to
// an output, and the directory of that output, as the `openat` that created
// it names it (O_TMPFILE, or O_CREAT with O_EXCL); a sanitizer's runtime
// writes files of its own.
struct FirstOutputWrite {
    int Ordinal = 0;
    std::string Directory;
};

std::optional<FirstOutputWrite> FindFirstOutputWrite(const fs::path& log) {
    std::map<int, std::string> created;  // descriptor -> path
    std::istringstream lines(ReadBytes(log));
    int writes = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto call = [&](const std::string& name) {
            const std::size_t at = line.find(name + "(");
            return at == std::string::npos ? std::string::npos : at + name.size() + 1;
        };
        if (const std::size_t args = call("openat"); args != std::string::npos) {
            const std::size_t first = line.find('"', args);
            const std::size_t last = line.find('"', first + 1);
            const std::size_t result = line.rfind("= ");
            const int descriptor =
                result == std::string::npos ? -1 : std::atoi(line.c_str() + result + 2);
            const bool creates = line.find("O_TMPFILE") != std::string::npos ||
                                 line.find("O_CREAT|O_EXCL") != std::string::npos;
            if (creates && last != std::string::npos) {
                created[descriptor] = line.substr(first + 1, last - first - 1);
            } else {
                created.erase(descriptor);
            }
        } else if (const std::size_t fd = call("write"); fd != std::string::npos) {
            ++writes;
            const int descriptor = std::atoi(line.c_str() + fd);
            if (created.contains(descriptor)) {
                // "DIR/.NAME.crop-XXXXXXXX", or "DIR/" for an unnamed file.
                const std::string& path = created[descriptor];
                return FirstOutputWrite{writes, path.substr(0, path.rfind('/'))};
            }
        }
    }
    return std::nullopt;
}

// An output's directory replaced while the run writes the output, as one
// frees a disk during a long run: by a copy of itself, or moved to another
// file system with a symbolic link left in its place. The run, held in that
// write, then names no copy of the half-written file: the output is written
// again into the directory the path names, whole, and the run ends as it
// does undisturbed, the copy of the hidden file aside. The unnamed path,
// which links the open file itself, is the control.
TEST_P(Naming, AnOutputDirectoryReplacedMidWriteGetsTheWholeOutput) {
    SKIP_WITHOUT_BOTH_STAGINGS();
    FIND_STRACE_OR_SKIP(strace);
    Scene& scene = SharedScene();
    const Outcome reference = scene.Run(GetParam());
    ASSERT_EQ(reference.Status, 0) << reference.Err;
    enum class Replaced { ByACopy, MovedBehindALink };
    for (const Launched launched : BothLaunches) {
        // Where the first output is written, and at which write.
        const fs::path learning = scene.NewRunDirectory();
        // Standard output to a file, whose writes are never split.
        Launch traced = On(launched, "1");
        traced.Stdout = StandardOutput::File;
        UnderStrace(traced, strace, learning / "strace.log", "openat,write", {});
        ASSERT_EQ(Scene::RunIn(GetParam(), learning, traced).Status, 0);
        const std::optional<FirstOutputWrite> first = FindFirstOutputWrite(learning / "strace.log");
        ASSERT_TRUE(first) << "no write to an output in the log";
        for (const Replaced replaced : {Replaced::ByACopy, Replaced::MovedBehindALink}) {
            SCOPED_TRACE(std::string(LaunchName(launched)) + (replaced == Replaced::ByACopy
                                                                  ? ", replaced by a copy"
                                                                  : ", moved behind a link"));
            // The outputs on a file system of their own, whose free inodes
            // tell when an unnamed output's file is created; another one to
            // move to.
            const fs::path cwd = scene.NewRunDirectory();
            std::string why;
            fs::create_directory(cwd / "elsewhere");
            const std::unique_ptr<ScopedMount> out = ScopedMount::Tmpfs(cwd / "out", "", why);
            const std::unique_ptr<ScopedMount> elsewhere =
                out ? ScopedMount::Tmpfs(cwd / "elsewhere", "", why) : nullptr;
            if (!elsewhere) {
                GTEST_SKIP() << why;
            }
            for (const VariableEntry& entry : VariableTable) {
                fs::create_directory(cwd / "out" / std::string(entry.Code));
            }
            const auto freeInodes = [&] {
                struct statvfs info {};
                return ::statvfs((cwd / "out").c_str(), &info) == 0 ? info.f_ffree : 0;
            };
            const auto inodes = freeInodes();

            Launch held = On(launched, "1");
            held.Stdout = StandardOutput::File;
            UnderStrace(
                held, strace, "/dev/null", "write",
                {"-e", "inject=write:delay_enter=3000000:when=" + std::to_string(first->Ordinal)});
            std::atomic<bool> ended = false;
            Outcome run;
            // Joined on every way out of this scope.
            std::jthread program([&] {
                run = Scene::RunIn(GetParam(), cwd, held);
                ended = true;
            });
            // Held in the first output's write: its file is made (a hidden
            // name shows it; an unnamed one only takes an inode), its name
            // not yet given.
            const fs::path dir = cwd / first->Directory;
            const auto made = [&] {
                return launched == Launched::WithProc ? freeInodes() != inodes
                                                      : !EntryNames(dir).empty();
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!made() && !ended && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The few calls between the creation and the write, well within
            // the write's delay of 3 s.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::vector<std::string> before = EntryNames(dir);
            const fs::path moved = cwd / "elsewhere" / dir.filename();
            const fs::path copy =
                replaced == Replaced::ByACopy ? fs::path(dir.string() + ".copy") : moved;
            fs::copy(dir, copy, fs::copy_options::recursive);
            fs::remove_all(dir);
            if (replaced == Replaced::ByACopy) {
                fs::rename(copy, dir);
            } else {
                fs::create_directory_symlink(moved, dir);
            }
            const bool midWrite = !ended;
            const std::vector<std::string> after = EntryNames(dir);
            program.join();
            ASSERT_TRUE(midWrite) << "the run ended before the directory was replaced";
            ASSERT_EQ(before.size(), launched == Launched::WithProc ? 0u : 1u)
                << "no output waited in " << first->Directory;
            ASSERT_EQ(after, before) << "an output was named while the directory was replaced";

            if (replaced == Replaced::MovedBehindALink) {
                fs::remove(dir);
                fs::copy(moved, dir, fs::copy_options::recursive);
                run.Files = ReadTree(cwd / "out");
            }
            // What the replacement copied of the waiting hidden file, if any:
            // less than the output, its bytes not yet written.
            const std::vector<std::string> hidden = HiddenNames(run.Files);
            ASSERT_EQ(hidden.size(), before.size());
            for (const std::string& path : hidden) {
                const std::string output = *OutputOfHiddenName(path);
                EXPECT_LT(run.Files.at(path).size(), reference.Files.at(output).size()) << path;
                run.Files.erase(path);
            }
            ExpectSameOutcome(run, reference, "beside the run undisturbed");
        }
    }
}

// The template's hidden name where the rename is refused (NFS) and the run is
// killed at the removal after the link: InputFile.txt stands whole, its
// hidden second name beside it. The next run, which finds InputFile.txt,
// removes that stray.
TEST_P(Naming, ARunThatFindsInputFileTxtRemovesWhatWasLeftOfItsHiddenName) {
    SKIP_WITHOUT_BOTH_STAGINGS();
    FIND_STRACE_OR_SKIP(strace);
    Scene& scene = SharedScene();
    const fs::path cwd = scene.NewRunDirectory();
    fs::rename(cwd / "InputFile.txt", cwd / "settings.txt");
    Launch killing = On(Launched::WithoutProc, "1");
    // The program removes names by unlinkat alone; ThreadSanitizer's runtime
    // removes a file of its own at the start by unlink.
    UnderStrace(
        killing, strace, "/dev/null", "renameat2,unlinkat",
        {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=unlinkat:signal=SIGKILL:when=1"});
    ASSERT_EQ(Scene::RunIn(GetParam(), cwd, killing).Status, 128 + SIGKILL);
    std::vector<std::string> left = EntryNames(cwd);
    // .InputFile.txt.crop-XXXXXXXX InputFile.txt out settings.txt
    ASSERT_EQ(left.size(), 4u);
    EXPECT_TRUE(left[0].starts_with(".InputFile.txt.crop-")) << left[0];
    EXPECT_EQ(ReadBytes(cwd / left[0]), ReadBytes(cwd / "InputFile.txt"));

    // Edited, as a user does, and run again, unnamed there and under hidden
    // names in a second directory with the same stray; another name of that
    // form stays.
    fs::rename(cwd / "settings.txt", cwd / "InputFile.txt");
    const fs::path second = scene.NewRunDirectory();
    WriteBytes(second / left[0], "left");
    const std::pair<Launched, fs::path> runs[] = {{Launched::WithProc, cwd},
                                                  {Launched::WithoutProc, second}};
    for (const auto& [launched, dir] : runs) {
        SCOPED_TRACE(LaunchName(launched));
        WriteBytes(dir / ".InputFile.txt.k3j9x0qa", "not ours");
        const Outcome run = Scene::RunIn(GetParam(), dir, On(launched, "1"));
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(EntryNames(dir),
                  (std::vector<std::string>{".InputFile.txt.k3j9x0qa", "InputFile.txt", "out"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Naming, ::testing::ValuesIn(BothPrograms),
                         [](const auto& info) { return std::string(info.param.Name); });

// The report of an output that a run could not create, as the run prints it.
std::string CreateReport(const std::string& output) {
    return FileMessage(
        output.ends_with(".ctl") ? text::DescriptorCreateError : text::GridCreateError,
        "out/" + output);
}

// Two runs started together into one output directory, on one staging: each
// output is written once, by one of them, the other reports it as existing;
// nothing else differs from a run alone, and no hidden name stays. The two
// programs share the descriptors' names.
TEST(NamingPairs, TwoRunsIntoOneDirectoryEndAlikeOnBothStagings) {
    SKIP_WITHOUT_BOTH_STAGINGS();
    Scene& scene = SharedScene();
    const BuiltProgram& daily = BothPrograms[0];
    const BuiltProgram& monthly = BothPrograms[1];
    const Outcome dailyAlone = scene.Run(daily);
    const Outcome monthlyAlone = scene.Run(monthly);
    ASSERT_EQ(dailyAlone.Status, 0) << dailyAlone.Err;
    ASSERT_EQ(monthlyAlone.Status, 0) << monthlyAlone.Err;
    const std::pair<const BuiltProgram*, const BuiltProgram*> pairs[] = {
        {&daily, &daily}, {&monthly, &monthly}, {&daily, &monthly}};
    constexpr int Rounds = 4;
    for (const Launched launched : BothLaunches) {
        for (const auto& [first, second] : pairs) {
            for (int round = 0; round < Rounds; ++round) {
                const char* threads = round % 2 == 0 ? "1" : "8";
                SCOPED_TRACE(std::string(LaunchName(launched)) + ", " + first->Name + " and " +
                             second->Name + ", round " + std::to_string(round));
                const fs::path cwd = scene.NewRunDirectory();
                const BuiltProgram* programs[2] = {first, second};
                // Their outputs are read once both have ended.
                ProgramResult runs[2];
                const auto run = [&](int k) {
                    runs[k] = RunLaunched(programs[k]->Path, cwd, On(launched, threads));
                };
                std::thread other(run, 1);
                run(0);
                other.join();

                // What either would write alone; a shared descriptor's bytes
                // are those of whichever wrote it.
                FileTree expected = (first->Monthly ? monthlyAlone : dailyAlone).Files;
                const FileTree& secondAlone = (second->Monthly ? monthlyAlone : dailyAlone).Files;
                expected.insert(secondAlone.begin(), secondAlone.end());
                const FileTree left = ReadTree(cwd / "out");
                EXPECT_TRUE(HiddenNames(left).empty());
                EXPECT_EQ(Paths(left), Paths(expected));
                std::map<std::string, int> reports;
                for (int k = 0; k < 2; ++k) {
                    const Outcome& alone = programs[k]->Monthly ? monthlyAlone : dailyAlone;
                    EXPECT_EQ(runs[k].Status, 0) << runs[k].Err;
                    EXPECT_EQ(runs[k].Err, "");
                    std::string out = runs[k].Out;
                    for (const auto& [path, bytes] : alone.Files) {
                        const std::string report = CreateReport(path);
                        if (const std::size_t at = out.find(report); at != std::string::npos) {
                            out.erase(at, report.size());
                            ++reports[path];
                        } else {
                            EXPECT_EQ(left.at(path), bytes) << path << " is not the writer's";
                        }
                    }
                    EXPECT_EQ(out, alone.Out) << "more than reports of existing outputs";
                }
                // Every output both could write: written by one, reported by the other.
                for (const auto& [path, bytes] : expected) {
                    const bool shared =
                        (first->Monthly == second->Monthly) || path.ends_with(".ctl");
                    EXPECT_EQ(reports[path], shared ? 1 : 0) << path;
                }
            }
        }
    }
}

}  // namespace
}  // namespace crop::test

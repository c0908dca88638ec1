// The sweep before each output, end to end: a run removes what an ended run
// left under the programs' own hidden names, `.NAME.crop-XXXXXXXX` beside an
// output or beside InputFile.txt, whatever its mode or owner, and nothing
// else: no file of another maker's form, none that a live process holds
// under a lock, nothing that is not a regular file. Nothing it keeps is
// written to, and the run ends as a plain run does. Run as the test runs
// (root, as CI runs it) and as an ordinary user, who cannot open another
// user's file or a read-only one for writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/scene.hpp"
#include "support/test_support.hpp"

namespace crop::test {
namespace {

namespace fs = std::filesystem;

// Two days of every variable and level on an 8 x 6 grid, a 2 x 2 window
// written: a directory of outputs per code, a grid a day and a descriptor in
// each.
const std::vector<std::string> TwoDays{
    "--label",  "lab_",        "--run-start", "2005013000", "--from",         "20050130",
    "--to",     "20050131",    "--nx",        "8",          "--ny",           "6",
    "--seed",   "7",           "--output",    "out",        "--output-label", "exp",
    "--select", "ALL2D,ALL3D", "--levels",    "ALL",        "--crop",         "2,3,2,3"};

Scene& SharedScene() {
    static Scene scene(TwoDays);
    return scene;
}

// Who runs the program: as the test runs, or through a command that changes
// the user.
struct Runner {
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::vector<std::string> RunUnder;
};

// Whose name a planted file's name is made of, and the directory it lies in.
enum class Near {
    Grid,        // the first output of the reference run, a grid
    Descriptor,  // its last, a descriptor in another directory
    // The descriptor's name in the grid's directory, where no output has it.
    DescriptorNameBesideGrid,
    InputFile,  // InputFile.txt, in the working directory
};

enum class Kind { File, Fifo, Directory, Symlink };
enum class Owner { Runner, Root };
enum class Hold { None, OfdRead, PosixRead, PosixWrite, FlockShared, FlockExclusive };
enum class Fate { Removed, Kept };

// A file planted before the run, named `.NAME` and the suffix.
struct Planted {
    const char* What;
    Near Beside;
    const char* Suffix;
    Kind Type;
    mode_t Mode;  // of a regular file
    Owner Of;
    Hold Held;  // by the test process, on a descriptor open through the run
    Fate Expected;
};

// Where the program runs as root, the mode and owner rows are strays like
// any other: they bite only for the ordinary user, who cannot open them for
// writing.
const Planted Table[] = {
    {"an unheld stray", Near::Grid, ".crop-k3j9x0qa", Kind::File, 0644, Owner::Runner, Hold::None,
     Fate::Removed},
    {"our own stray, read-only", Near::Grid, ".crop-r3ad0n1y", Kind::File, 0444, Owner::Runner,
     Hold::None, Fate::Removed},
    {"another user's stray", Near::Grid, ".crop-r00t0644", Kind::File, 0644, Owner::Root,
     Hold::None, Fate::Removed},
    {"the descriptor's stray", Near::Descriptor, ".crop-k3j9x0qa", Kind::File, 0644, Owner::Runner,
     Hold::None, Fate::Removed},
    {"the template's stray", Near::InputFile, ".crop-k3j9x0qa", Kind::File, 0644, Owner::Runner,
     Hold::None, Fate::Removed},

    {"mkstemp's", Near::Grid, ".gxdkx9lp", Kind::File, 0644, Owner::Runner, Hold::None, Fate::Kept},
    {"mkstemp's, with an underscore", Near::Grid, ".k3_9x0qa", Kind::File, 0644, Owner::Runner,
     Hold::None, Fate::Kept},
    {"rsync's", Near::Grid, ".Ab3xYz", Kind::File, 0644, Owner::Runner, Hold::None, Fate::Kept},
    {"rsync's, write-locked as rsync writes", Near::Descriptor, ".Zy9wVu", Kind::File, 0644,
     Owner::Runner, Hold::PosixWrite, Fate::Kept},
    {"the mark, a suffix too short", Near::Grid, ".crop-k3j9x0q", Kind::File, 0644, Owner::Runner,
     Hold::None, Fate::Kept},
    {"the mark, a suffix too long", Near::Grid, ".crop-k3j9x0qa1", Kind::File, 0644, Owner::Runner,
     Hold::None, Fate::Kept},
    {"the mark, a suffix in capitals", Near::Grid, ".crop-K3J9X0QA", Kind::File, 0644,
     Owner::Runner, Hold::None, Fate::Kept},
    {"the form, no output's of its directory", Near::DescriptorNameBesideGrid, ".crop-k3j9x0qa",
     Kind::File, 0644, Owner::Runner, Hold::None, Fate::Kept},
    {"mkstemp's, of the template", Near::InputFile, ".gxdkx9lp", Kind::File, 0644, Owner::Runner,
     Hold::None, Fate::Kept},

    {"held under an OFD read lock", Near::Grid, ".crop-0fdread1", Kind::File, 0644, Owner::Runner,
     Hold::OfdRead, Fate::Kept},
    {"held under a POSIX read lock", Near::Grid, ".crop-p0sixrd1", Kind::File, 0644, Owner::Runner,
     Hold::PosixRead, Fate::Kept},
    {"held under a POSIX write lock", Near::Grid, ".crop-p0sixwr1", Kind::File, 0644, Owner::Runner,
     Hold::PosixWrite, Fate::Kept},
    {"held under a shared flock", Near::Grid, ".crop-f1ocksh1", Kind::File, 0644, Owner::Runner,
     Hold::FlockShared, Fate::Kept},
    {"held under an exclusive flock", Near::Grid, ".crop-f1ockex1", Kind::File, 0644, Owner::Runner,
     Hold::FlockExclusive, Fate::Kept},

    {"a FIFO", Near::Grid, ".crop-f1f00000", Kind::Fifo, 0, Owner::Runner, Hold::None, Fate::Kept},
    {"a directory", Near::Grid, ".crop-d1rect0r", Kind::Directory, 0, Owner::Runner, Hold::None,
     Fate::Kept},
    {"a link to InputFile.txt", Near::Grid, ".crop-l1nk0000", Kind::Symlink, 0, Owner::Runner,
     Hold::None, Fate::Kept},
};

// From an output's directory, InputFile.txt: a regular file that the run
// reads, which a sweep that followed the link would find unheld.
constexpr const char* LinkTarget = "../../InputFile.txt";

// The descriptors that hold the table's locks, closed when the object goes.
class Holder {
  public:
    Holder() = default;
    ~Holder() {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // False when the file cannot be opened or the lock is refused.
    bool Take(const fs::path& path, Hold kind) {
        if (kind == Hold::None) {
            return true;
        }
        const bool writes = kind == Hold::PosixWrite;
        const int fd = ::open(path.c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        fds_.push_back(fd);
        struct flock lock {};
        lock.l_type = writes ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        switch (kind) {
            case Hold::OfdRead:
                return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
            case Hold::PosixRead:
            case Hold::PosixWrite:
                return ::fcntl(fd, F_SETLK, &lock) == 0;
            case Hold::FlockShared:
                return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
            case Hold::FlockExclusive:
                return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            case Hold::None:
                break;
        }
        return false;
    }

  private:
    std::vector<int> fds_;
};

// A planted file where it lies: its path below the working directory, and
// what it was before the run.
struct Placed {
    const Planted* Row;
    std::string Relative;
    std::string Bytes;
    struct stat Before {};
};

class Sweep : public ::testing::TestWithParam<BuiltProgram> {
  protected:
    // Plants the table in a fresh working directory, owned by the runner,
    // runs `program` there as `runner` says, with the locks held, and checks
    // every row and the outcome against a plain run's.
    static void RunTheTable(const BuiltProgram& program, const Runner& runner) {
        Scene& scene = SharedScene();
        Launch launch;
        launch.TimeoutSeconds = 300;  // a sweep that opened the FIFO would wait for ever
        const Outcome reference = scene.Run(program, launch);
        ASSERT_EQ(reference.Status, 0) << reference.Err;
        ASSERT_GE(reference.Files.size(), 2u);
        const fs::path grid = reference.Files.begin()->first;
        const fs::path descriptor = reference.Files.rbegin()->first;
        ASSERT_EQ(grid.extension(), ".bin") << grid;
        ASSERT_EQ(descriptor.extension(), ".ctl") << descriptor;
        ASSERT_NE(grid.parent_path(), descriptor.parent_path());

        const fs::path cwd = scene.NewRunDirectory();
        ASSERT_EQ(::lchown(cwd.c_str(), runner.Uid, runner.Gid), 0);
        for (const auto& entry : fs::recursive_directory_iterator(cwd)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), runner.Uid, runner.Gid), 0) << entry.path();
        }
        std::vector<Placed> placed;
        for (const Planted& row : Table) {
            const auto [dir, name] = [&]() -> std::pair<fs::path, std::string> {
                switch (row.Beside) {
                    case Near::Grid:
                        return {fs::path("out") / grid.parent_path(), grid.filename()};
                    case Near::Descriptor:
                        return {fs::path("out") / descriptor.parent_path(), descriptor.filename()};
                    case Near::DescriptorNameBesideGrid:
                        return {fs::path("out") / grid.parent_path(), descriptor.filename()};
                    case Near::InputFile:
                        break;
                }
                return {fs::path(), "InputFile.txt"};
            }();
            Placed file{&row, (dir / ("." + name + row.Suffix)).string(),
                        std::string("planted: ") + row.What};
            const fs::path path = cwd / file.Relative;
            switch (row.Type) {
                case Kind::File:
                    WriteBytes(path, file.Bytes);
                    ASSERT_EQ(::chmod(path.c_str(), row.Mode), 0) << path;
                    break;
                case Kind::Fifo:
                    MakeSpecialFile(path, SpecialFile::Fifo);
                    break;
                case Kind::Directory:
                    fs::create_directory(path);
                    break;
                case Kind::Symlink:
                    fs::create_symlink(LinkTarget, path);
                    break;
            }
            // Only root gives a file away: run as another user, the test
            // plants root's rows as the runner's.
            const bool runners = row.Of == Owner::Runner || ::geteuid() != 0;
            ASSERT_EQ(::lchown(path.c_str(), runners ? runner.Uid : 0, runners ? runner.Gid : 0), 0)
                << path;
            ASSERT_EQ(::lstat(path.c_str(), &file.Before), 0) << path;
            placed.push_back(file);
        }
        // Taken last: a POSIX lock goes with any close of the file by this process.
        Holder holder;
        for (const Placed& file : placed) {
            ASSERT_TRUE(holder.Take(cwd / file.Relative, file.Row->Held))
                << file.Relative << ": " << std::strerror(errno);
        }

        launch.RunUnder = runner.RunUnder;
        Outcome run = Scene::RunIn(program, cwd, launch);

        for (const Placed& file : placed) {
            SCOPED_TRACE(std::string(file.Row->What) + ": " + file.Relative);
            const fs::path path = cwd / file.Relative;
            struct stat after {};
            const bool stays = ::lstat(path.c_str(), &after) == 0;
            if (file.Row->Expected == Fate::Removed) {
                EXPECT_FALSE(stays) << "kept";
                continue;
            }
            if (!stays) {
                ADD_FAILURE() << "removed";
                continue;
            }
            EXPECT_EQ(after.st_ino, file.Before.st_ino) << "another file";
            EXPECT_EQ(after.st_mode, file.Before.st_mode);
            EXPECT_EQ(after.st_uid, file.Before.st_uid);
            if (file.Row->Type == Kind::File) {
                EXPECT_EQ(ReadBytes(path), file.Bytes);
            } else if (file.Row->Type == Kind::Symlink) {
                EXPECT_EQ(fs::read_symlink(path), LinkTarget);
            }
            run.Files.erase(fs::path(file.Relative).lexically_relative("out").generic_string());
        }
        ExpectSameOutcome(run, reference, "beside a plain run, the planted files aside");
        // The run was the runner's: every output is the runner's.
        std::set<uid_t> owners;
        for (const auto& [output, bytes] : reference.Files) {
            struct stat info {};
            if (::lstat((cwd / "out" / output).c_str(), &info) == 0) {
                owners.insert(info.st_uid);
            }
        }
        EXPECT_EQ(owners, std::set<uid_t>{runner.Uid});
    }
};

TEST_P(Sweep, RemovesOnlyTheUnheldStraysOfItsOwnFormRunAsTheTestRuns) {
    RunTheTable(GetParam(), Runner{::geteuid(), ::getegid(), {}});
}

// The same table as nobody, in a working directory nobody owns, with a copy
// of the program that nobody can reach: the build tree may lie where nobody
// cannot (a clone under /root).
TEST_P(Sweep, RemovesOnlyTheUnheldStraysOfItsOwnFormRunAsAnOrdinaryUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run the program as another user";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user nobody here";
    }
    const std::string setpriv = FindOnPath("setpriv");
    if (setpriv.empty()) {
        GTEST_SKIP() << "setpriv is not on the PATH";
    }
    const Runner runner{nobody->pw_uid,
                        nobody->pw_gid,
                        {setpriv, "--reuid=" + std::to_string(nobody->pw_uid),
                         "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"}};

    // The scene's run files lie under the temporary directory, whose parents
    // may be closed to nobody.
    const fs::path runFiles = SharedScene().NewRunDirectory().parent_path() / "run";
    Launch reading;
    reading.RunUnder = runner.RunUnder;
    reading.Args = {"-c", "find \"$0\" -type f -exec cat -- {} + > /dev/null", runFiles.string()};
    const ProgramResult readable = RunLaunched("/bin/sh", fs::temp_directory_path(), reading);
    if (readable.Status != 0) {
        GTEST_SKIP() << "nobody cannot read the run files under " << runFiles << ": "
                     << readable.Err;
    }

    ScratchDir bin;
    const fs::path copy = bin / fs::path(GetParam().Path).filename();
    fs::copy_file(GetParam().Path, copy);
    fs::permissions(bin.Path(), fs::perms(0755));
    fs::permissions(copy, fs::perms(0755));
    const BuiltProgram program{GetParam().Name, copy.c_str(), GetParam().Monthly};
    RunTheTable(program, runner);
}

// The process id of the child of `parent` and the state letter of its
// /proc/PID/stat: nothing while it has none.
std::optional<std::pair<pid_t, char>> ChildState(pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream file(entry.path() / "stat");  // empty once the process is gone
        const std::string stat((std::istreambuf_iterator<char>(file)), {});
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos || end + 4 > stat.size()) {
            continue;
        }
        std::istringstream fields(stat.substr(end + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) {
            return std::make_pair(static_cast<pid_t>(std::stoi(name)), state);
        }
    }
    return std::nullopt;
}

// A stray swapped for a FIFO between the sweep's look at its name and its
// open stays: the opened file is checked too. The run is stopped just after
// that look (the stray's first lstat, through strace), the stray replaced by
// a FIFO, and the run let go on.
TEST_P(Sweep, AStraySwappedForAFifoAfterItsLookStays) {
    FIND_STRACE_OR_SKIP(strace);
    std::error_code noProc;
    if (!fs::exists("/proc/self/stat", noProc)) {
        GTEST_SKIP() << "no /proc to see the run stop";
    }
    Scene& scene = SharedScene();
    const Outcome reference = scene.Run(GetParam());
    ASSERT_EQ(reference.Status, 0) << reference.Err;
    const fs::path grid = reference.Files.begin()->first;
    const fs::path cwd = scene.NewRunDirectory();
    // As the program names it.
    const std::string stray =
        (fs::path("out") / grid.parent_path() / ("." + grid.filename().string() + ".crop-k3j9x0qa"))
            .string();
    WriteBytes(cwd / stray, "half");
    Launch launch;
    launch.Threads = "1";
    // LeakSanitizer cannot work under a tracer; the rest of a sanitizer's
    // settings stay.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    launch.Environment = {"ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                          ":detect_leaks=0"};
    launch.RunUnder = {strace, "-qq",
                       "-o",   "/dev/null",
                       "-P",   stray,
                       "-e",   "trace=newfstatat",
                       "-e",   "inject=newfstatat:signal=SIGSTOP:when=1"};
    const pid_t tracer = StartLaunched(GetParam().Path, cwd, launch);
    // Stopped, not only at one of the tracer's brief stops at each call:
    // still stopped after 200 ms.
    pid_t program = 0;
    int stoppedFor = 0;  // polls
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stoppedFor < 40 && std::chrono::steady_clock::now() < deadline) {
        const std::optional<std::pair<pid_t, char>> child = ChildState(tracer);
        program = child ? child->first : program;
        const bool stops = child && (child->second == 't' || child->second == 'T');
        stoppedFor = stops ? stoppedFor + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool stopped = stoppedFor == 40;
    if (stopped) {
        fs::remove(cwd / stray);
        MakeSpecialFile(cwd / stray, SpecialFile::Fifo);
        ::kill(program, SIGCONT);
    } else if (program != 0) {
        ::kill(program, SIGKILL);
    }
    EXPECT_EQ(WaitForProgram(tracer), stopped ? 0 : 128 + SIGKILL);
    ASSERT_TRUE(stopped) << "the run never stopped at the stray's look";
    struct stat after {};
    EXPECT_TRUE(::lstat((cwd / stray).c_str(), &after) == 0 && S_ISFIFO(after.st_mode))
        << "the FIFO went";
    FileTree outputs = ReadTree(cwd / "out");
    outputs.erase(fs::path(stray).lexically_relative("out").generic_string());
    EXPECT_TRUE(outputs == reference.Files) << "not the outputs of a plain run";
}

INSTANTIATE_TEST_SUITE_P(Programs, Sweep, ::testing::ValuesIn(BothPrograms),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace crop::test

#include "shared/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shared/messages.hpp"
#include "support/test_support.hpp"

namespace crop {
namespace {

namespace fs = std::filesystem;
using test::EntryNames;
using test::ReadBytes;
using test::ScratchDir;
using test::SpecialFile;
using test::WriteBytes;

// Where an output's bytes wait for its final name: unnamed where /proc can
// link them, under a hidden name beside the target where /proc is hidden (a
// chroot, a container without it) or the link is refused (a file system
// without it, a security policy). The tests here take the second from a
// hidden /proc; the naming tests refuse the link too.
const char* StagingName(Staging staging) {
    return staging == Staging::Unnamed ? "Unnamed" : "HiddenName";
}

// An empty /proc over the real one, in a mount namespace of this test
// process's own, while the object lives.
class ProcHidden {
  public:
    // Null, with the reason in `why`, where the machine refuses it.
    static std::unique_ptr<ProcHidden> Hide(std::string& why) {
        if (!test::HideProc(&why)) {
            return nullptr;
        }
        return std::unique_ptr<ProcHidden>(new ProcHidden);
    }
    ~ProcHidden() { ::umount2("/proc", MNT_DETACH); }
    ProcHidden(const ProcHidden&) = delete;
    ProcHidden& operator=(const ProcHidden&) = delete;

  private:
    ProcHidden() = default;
};

// Ends the test program if an open waits, so that a regression fails instead
// of hanging.
class AlarmGuard {
  public:
    explicit AlarmGuard(unsigned seconds) { ::alarm(seconds); }
    ~AlarmGuard() { ::alarm(0); }
    AlarmGuard(const AlarmGuard&) = delete;
    AlarmGuard& operator=(const AlarmGuard&) = delete;
};

// The umask of the process for the lifetime of the object.
class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

  private:
    mode_t previous_;
};

TEST(InputFile, OpensOnlyARegularFileAndNeverWaits) {
    ScratchDir dir;
    test::WriteFloats(dir / "grid.bin", {1.5f, -2.0f});
    fs::create_directory(dir / "directory");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const SpecialFile kind : {SpecialFile::Fifo, SpecialFile::Socket, SpecialFile::Device}) {
        test::MakeSpecialFile(dir / test::SpecialFileName(kind), kind);
    }
    const AlarmGuard guard(20);

    std::optional<InputFile> grid = InputFile::OpenExisting((dir / "grid.bin").string());
    ASSERT_TRUE(grid);
    std::vector<float> values(2);
    grid->ReadRecord(1, values);
    EXPECT_EQ(values, (std::vector<float>{1.5f, -2.0f}));
    grid->Close();

    for (const char* name :
         {"Fifo", "Socket", "Device", "directory", "dangling", "missing", "grid.bin/below"}) {
        EXPECT_FALSE(InputFile::OpenExisting((dir / name).string())) << name;
    }
}

TEST(EntryExists, LooksAtTheEntryItself) {
    ScratchDir dir;
    WriteBytes(dir / "file", "");
    std::filesystem::create_directory(dir / "directory");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    const std::pair<std::string, bool> cases[] = {
        {"file", true},     {"directory", true},           {"dangling", true},
        {"nowhere", false}, {"file/InputFile.txt", false},
    };
    for (const auto& [name, exists] : cases) {
        EXPECT_EQ(EntryExists((dir / name).string()), exists) << name;
    }
}

// An open or creation that fails for want of descriptors is a stop naming the
// file and the reason, never a file that is missing or cannot be created.
TEST(InputAndOutputFiles, RunningOutOfDescriptorsIsAStopNotAMissingFile) {
    if (test::UnderAddressSanitizer()) {
        // UBSan tests memory through a pipe, for which no descriptor is left.
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
    }
    ScratchDir dir;
    WriteBytes(dir / "present.bin", "bytes");
    const std::string reason = std::strerror(EMFILE);
    const test::DescriptorsExhausted exhausted(0);
    try {
        (void)InputFile::OpenExisting((dir / "present.bin").string());
        ADD_FAILURE() << "no FatalError";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.what(), "open of '" + (dir / "present.bin").string() + "': " + reason);
    }
    try {
        (void)OutputFile::CreateNew((dir / "grid.bin").string());
        ADD_FAILURE() << "no FatalError";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.what(), "creation of '" + (dir / "grid.bin").string() + "': " + reason);
    }
    // An existing output is refused by its name, which takes no descriptor.
    errno = 0;
    EXPECT_FALSE(OutputFile::CreateNew((dir / "present.bin").string()));
    EXPECT_EQ(errno, EEXIST);
}

class OutputFileStaging : public ::testing::TestWithParam<Staging> {
  protected:
    void SetUp() override {
        if (GetParam() == Staging::HiddenName) {
            std::string why;
            hidden_ = ProcHidden::Hide(why);
            if (!hidden_) {
                GTEST_SKIP() << why;
            }
        }
    }
    static std::optional<OutputFile> Create(const fs::path& path) {
        return OutputFile::CreateNew(path.string());
    }
    // What the directory shows while the file is open: nothing at all when
    // it is unnamed, one hidden name beside the target otherwise.
    void ExpectStagedOnly(const fs::path& path) {
        const std::vector<std::string> names = EntryNames(path.parent_path());
        if (GetParam() == Staging::Unnamed) {
            EXPECT_TRUE(names.empty()) << names.front();
            return;
        }
        ASSERT_EQ(names.size(), 1u);
        std::string hidden = path.filename().string();
        hidden.insert(hidden.begin(), '.');
        hidden += ".crop-";
        EXPECT_TRUE(names[0].starts_with(hidden)) << names[0];
    }
    ScratchDir dir_;
    std::unique_ptr<ProcHidden> hidden_;
};

TEST_P(OutputFileStaging, RefusesANameThatIsNotFreeBeforeWritingAnything) {
    fs::create_directory(dir_ / "out");
    WriteBytes(dir_ / "out/file.bin", "kept");
    fs::create_directory(dir_ / "out/directory.bin");
    fs::create_symlink(dir_ / "nowhere", dir_ / "out/dangling.bin");
    const std::vector<std::string> before = EntryNames(dir_ / "out");
    struct Case {
        const char* Name;
        bool Exists;  // errno EEXIST
    };
    const Case cases[] = {
        {"out/file.bin", true},      {"out/directory.bin", true},      {"out/dangling.bin", true},
        {"missing/grid.bin", false}, {"out/file.bin/grid.bin", false},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_FALSE(Create(dir_ / c.Name)) << c.Name;
        if (c.Exists) {
            EXPECT_EQ(errno, EEXIST) << c.Name;
        }
    }
    EXPECT_EQ(EntryNames(dir_ / "out"), before);
    EXPECT_EQ(ReadBytes(dir_ / "out/file.bin"), "kept");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_P(OutputFileStaging, TheFinalNameAppearsOnlyAtCloseWithTheWholeFile) {
    const UmaskGuard mask(022);
    const fs::path path = dir_ / "grid.bin";
    std::optional<OutputFile> file = Create(path);
    ASSERT_TRUE(file);
    file->Write("first ");
    ExpectStagedOnly(path);
    file->WriteFloats(std::vector<float>{1.0f});
    EXPECT_FALSE(EntryExists(path.string()));

    EXPECT_EQ(file->Close(), Naming::Named);
    EXPECT_EQ(ReadBytes(path), std::string("first \0\0\x80\x3f", 10));
    EXPECT_EQ(EntryNames(dir_.Path()), std::vector<std::string>{"grid.bin"});
    // The permissions of any file the user creates.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
}

TEST_P(OutputFileStaging, ANameTakenMeanwhileIsReportedAndLeftAsItIs) {
    using Take = void (*)(const fs::path&);
    const std::pair<const char*, Take> cases[] = {
        {"file", [](const fs::path& p) { WriteBytes(p, "theirs"); }},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
    };
    for (const auto& [what, take] : cases) {
        SCOPED_TRACE(what);
        ScratchDir dir;
        const fs::path path = dir / "grid.bin";
        std::optional<OutputFile> file = Create(path);
        ASSERT_TRUE(file);
        file->Write("ours");
        take(path);
        const auto status = fs::symlink_status(path).type();

        EXPECT_EQ(file->Close(), Naming::Refused);
        EXPECT_EQ(fs::symlink_status(path).type(), status);
        if (status == fs::file_type::regular) {
            EXPECT_EQ(ReadBytes(path), "theirs");
        }
        EXPECT_EQ(EntryNames(dir.Path()), std::vector<std::string>{"grid.bin"});
    }
}

// A file given up half-written leaves nothing, and a Close of what holds no
// open file (moved from, or closed already) is no success.
TEST_P(OutputFileStaging, AFileNeverClosedLeavesNothing) {
    {
        std::optional<OutputFile> file = Create(dir_ / "grid.bin");
        ASSERT_TRUE(file);
        file->Write("half");
        std::optional<OutputFile> other = Create(dir_ / "other.bin");
        ASSERT_TRUE(other);
        *other = std::move(*file);  // drops other.bin, takes grid.bin over
        EXPECT_EQ(other->Path(), (dir_ / "grid.bin").string());
        EXPECT_EQ(file->Close(), Naming::Refused);  // NOLINT(bugprone-use-after-move)
    }
    EXPECT_TRUE(EntryNames(dir_.Path()).empty());

    std::optional<OutputFile> file = Create(dir_ / "grid.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Close(), Naming::Named);
    EXPECT_EQ(file->Close(), Naming::Refused);
    EXPECT_EQ(EntryNames(dir_.Path()), std::vector<std::string>{"grid.bin"});
}

// Runs in a death-test child, so that the file-size limit reaches no other
// test: status 3 when the write stops with the fatal error it must.
[[noreturn]] void WriteBeyondFileSizeLimit(const fs::path& path, bool nameTaken) {
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    std::optional<OutputFile> file = OutputFile::CreateNew(path.string());
    if (!file) {
        ::_exit(5);
    }
    if (nameTaken) {
        WriteBytes(path, "theirs");
    }
    try {
        file->Write(std::string(2000, 'x'));
    } catch (const FatalError& error) {
        ::_exit(error.Operation() == "write of" && error.File() == path.string() ? 3 : 4);
    }
    ::_exit(0);
}

TEST_P(OutputFileStaging, AFailedWriteLeavesNoFileAndSparesWhatTookTheName) {
    for (const bool nameTaken : {false, true}) {
        SCOPED_TRACE(nameTaken ? "name taken meanwhile" : "name free");
        ScratchDir dir;
        const fs::path path = dir / "grid.bin";
        EXPECT_EXIT(WriteBeyondFileSizeLimit(path, nameTaken), ::testing::ExitedWithCode(3), "");
        if (nameTaken) {
            EXPECT_EQ(ReadBytes(path), "theirs");
            EXPECT_EQ(EntryNames(dir.Path()), std::vector<std::string>{"grid.bin"});
        } else {
            EXPECT_TRUE(EntryNames(dir.Path()).empty());
        }
    }
}

// A directory that goes while its output is written leaves nothing, and the
// output is written again from its name: reported then as any output whose
// directory is missing.
TEST_P(OutputFileStaging, ADirectoryThatGoesBeforeTheNamingLeavesNothing) {
    fs::create_directory(dir_ / "sub");
    const fs::path path = dir_ / "sub/grid.bin";
    std::optional<OutputFile> file = Create(path);
    ASSERT_TRUE(file);
    file->Write("bytes");
    // The directory goes, with the hidden name if there is one.
    fs::remove_all(dir_ / "sub");
    EXPECT_EQ(file->Close(), Naming::Vanished);
    EXPECT_TRUE(EntryNames(dir_.Path()).empty());

    fs::create_directory(dir_ / "sub");
    int attempts = 0;
    EXPECT_FALSE(WriteNewFile(path.string(), [&](OutputFile& output) {
        output.Write("bytes");
        if (++attempts == 1) {
            fs::remove_all(dir_ / "sub");
        }
    }));
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(EntryNames(dir_.Path()).empty());
}

TEST_P(OutputFileStaging, AFileWithoutADirectoryPartIsCreatedInTheWorkingDirectory) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir_.Path());
    std::optional<OutputFile> file = Create("a.txt");
    ASSERT_TRUE(file);
    file->Write("a.txt");
    EXPECT_EQ(file->Close(), Naming::Named);
    fs::current_path(previous);
    EXPECT_EQ(EntryNames(dir_.Path()), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(ReadBytes(dir_ / "a.txt"), "a.txt");
}

// Another process, forked to run `child(report, release)` with the writing
// end of the pipe `report` and the reading end of the pipe `release`; the
// child ends with the status it returns.
template <typename Child>
pid_t Elsewhere(const int (&report)[2], const int (&release)[2], Child child) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(report[1]);
        ::close(release[0]);
        return pid;
    }
    ::close(report[0]);
    ::close(release[1]);
    ::_exit(child(report[1], release[0]));
}

// Waits until the other end of the pipe `release` is closed.
void AwaitRelease(int release) {
    char byte = 0;
    (void)!::read(release, &byte, 1);
}

// Another process that writes `path` under a hidden name, its /proc hidden
// from it: it creates the file, reports the hidden name on the pipe `report`
// and holds the file until the pipe `release` is closed; then it names the
// file and ends, with status 0 when the name was taken meanwhile (by the
// test) and 1 otherwise.
pid_t WriteUnderAHiddenNameElsewhere(const fs::path& path, const int (&report)[2],
                                     const int (&release)[2]) {
    return Elsewhere(report, release, [&](int reportEnd, int releaseEnd) {
        std::string why;
        const std::unique_ptr<ProcHidden> hidden = ProcHidden::Hide(why);
        std::optional<OutputFile> file = OutputFile::CreateNew(path.string());
        if (!hidden || !file) {
            return 2;
        }
        file->Write("theirs");
        std::vector<std::string> names = EntryNames(path.parent_path());
        std::erase_if(
            names, [&](const std::string& name) { return !name.starts_with(".live.bin.crop-"); });
        const std::string name = names.size() == 1 ? names[0] : "";
        (void)!::write(reportEnd, name.data(), name.size());
        ::close(reportEnd);
        AwaitRelease(releaseEnd);
        return file->Close() == Naming::Refused ? 0 : 1;
    });
}

// The ways another process can hold a file: every one keeps a hidden file
// from the sweep.
enum class Hold { OfdRead, PosixRead, PosixWrite, FlockShared, FlockExclusive };

struct HeldFile {
    const char* Name;
    Hold Kind;
};

// Another process that opens each file of `held` in `dir` and holds it as
// its kind says; it writes one byte on the pipe `report` once every lock is
// taken (none when one is refused), and ends when the pipe `release` is
// closed.
pid_t HoldElsewhere(const fs::path& dir, const std::vector<HeldFile>& held, const int (&report)[2],
                    const int (&release)[2]) {
    return Elsewhere(report, release, [&](int reportEnd, int releaseEnd) {
        for (const HeldFile& file : held) {
            const bool writes = file.Kind == Hold::PosixWrite;
            const int fd = ::open((dir / file.Name).c_str(), writes ? O_RDWR : O_RDONLY);
            struct flock lock {};
            lock.l_type = writes ? F_WRLCK : F_RDLCK;
            lock.l_whence = SEEK_SET;
            const bool taken =
                fd >= 0 &&
                (file.Kind == Hold::OfdRead          ? ::fcntl(fd, F_OFD_SETLK, &lock) == 0
                 : file.Kind == Hold::FlockShared    ? ::flock(fd, LOCK_SH | LOCK_NB) == 0
                 : file.Kind == Hold::FlockExclusive ? ::flock(fd, LOCK_EX | LOCK_NB) == 0
                                                     : ::fcntl(fd, F_SETLK, &lock) == 0);
            if (!taken) {
                return 2;
            }
        }
        (void)!::write(reportEnd, "x", 1);
        AwaitRelease(releaseEnd);
        return 0;
    });
}

// A kill leaves a hidden file behind; the next creation of that output
// removes it, on either path and whether or not the output exists, and
// nothing else: not another output's, not a name of another pattern, not a
// directory, a link or its target, not a hidden file that another process is
// writing, nor one that another process holds under a lock of any kind.
TEST_P(OutputFileStaging, ACreationRemovesWhatAKillLeftOfItsOwnHiddenNameAlone) {
    const std::vector<std::string> strangers{
        ".grid.bin.k3j9x0qa",        // without the mark, as mkstemp names its files
        ".grid.bin.crop-K3J9X0QA",   // not a suffix of ours
        ".grid.bin.crop-k3j9x0q",    // too short
        ".other.bin.crop-k3j9x0qa",  // another output's
        "grid.bin.crop-k3j9x0qa",    // not hidden
        "target.txt",                // what the link below points to
    };
    WriteBytes(dir_ / ".grid.bin.crop-k3j9x0qa", "half");
    WriteBytes(dir_ / ".grid.bin.crop-000zzz11", "half");
    WriteBytes(dir_ / "kept.bin", "whole");
    // Linked, then killed before its removal.
    WriteBytes(dir_ / ".kept.bin.crop-9v96cb5z", "whole");
    for (const std::string& name : strangers) {
        WriteBytes(dir_ / name, "kept");
    }
    fs::create_directory(dir_ / ".grid.bin.crop-d1rect0r");
    fs::create_symlink("target.txt", dir_ / ".grid.bin.crop-l1nk0000");
    const std::vector<std::string> strays{".grid.bin.crop-000zzz11", ".grid.bin.crop-k3j9x0qa",
                                          ".kept.bin.crop-9v96cb5z"};
    std::vector<std::string> kept = EntryNames(dir_.Path());
    std::erase_if(kept, [&](const std::string& name) {
        return std::find(strays.begin(), strays.end(), name) != strays.end();
    });

    errno = 0;
    EXPECT_FALSE(Create(dir_ / "kept.bin"));
    EXPECT_EQ(errno, EEXIST);
    std::optional<OutputFile> file = Create(dir_ / "grid.bin");
    ASSERT_TRUE(file);
    file->Write("whole");
    EXPECT_EQ(file->Close(), Naming::Named);
    kept.push_back("grid.bin");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(EntryNames(dir_.Path()), kept);
    for (const std::string& name : strangers) {
        EXPECT_EQ(ReadBytes(dir_ / name), "kept") << name;
    }

    // A hidden file that another process is writing is no stray.
    ScratchDir other;
    int report[2];
    int release[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    const AlarmGuard guard(30);
    const pid_t writer = WriteUnderAHiddenNameElsewhere(other / "live.bin", report, release);
    std::string live(64, '\0');
    const ssize_t got = ::read(report[0], live.data(), live.size());
    live.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    ::close(report[0]);
    ASSERT_FALSE(live.empty()) << "the other process wrote no hidden file";
    std::optional<OutputFile> ours = Create(other / "live.bin");
    ASSERT_TRUE(ours);
    ours->Write("ours");
    EXPECT_EQ(ours->Close(), Naming::Named);
    EXPECT_EQ(EntryNames(other.Path()), (std::vector<std::string>{live, "live.bin"}));
    ::close(release[1]);
    int status = -1;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(EntryNames(other.Path()), std::vector<std::string>{"live.bin"});
    EXPECT_EQ(ReadBytes(other / "live.bin"), "ours");

    // Nor is one held by another process under a lock of its own.
    ScratchDir locked;
    const std::vector<HeldFile> held{{".held.bin.crop-ofdread1", Hold::OfdRead},
                                     {".held.bin.crop-posixrd1", Hold::PosixRead},
                                     {".held.bin.crop-posixwr1", Hold::PosixWrite},
                                     {".held.bin.crop-flocksh1", Hold::FlockShared},
                                     {".held.bin.crop-flockex1", Hold::FlockExclusive}};
    std::vector<std::string> stay;
    for (const HeldFile& file : held) {
        WriteBytes(locked / file.Name, "held");
        stay.emplace_back(file.Name);
    }
    WriteBytes(locked / ".held.bin.crop-unheld01", "half");
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = HoldElsewhere(locked.Path(), held, report, release);
    char taken = 0;
    const bool ready = ::read(report[0], &taken, 1) == 1;
    ::close(report[0]);
    ASSERT_TRUE(ready) << "the other process took no locks";
    std::optional<OutputFile> beside = Create(locked / "held.bin");
    ASSERT_TRUE(beside);
    beside->Write("ours");
    EXPECT_EQ(beside->Close(), Naming::Named);
    ::close(release[1]);
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    stay.emplace_back("held.bin");
    std::sort(stay.begin(), stay.end());
    EXPECT_EQ(EntryNames(locked.Path()), stay);
    for (const HeldFile& file : held) {
        EXPECT_EQ(ReadBytes(locked / file.Name), "held") << file.Name;
    }
}

INSTANTIATE_TEST_SUITE_P(Stagings, OutputFileStaging,
                         ::testing::Values(Staging::Unnamed, Staging::HiddenName),
                         [](const ::testing::TestParamInfo<Staging>& info) {
                             return std::string(StagingName(info.param));
                         });

}  // namespace
}  // namespace crop

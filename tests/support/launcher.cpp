/*
 * Starts built programs as child processes the way a shell or scheduler would, for tests that
 * check their behaviour. `RunLaunched` and `StartLaunched` build every argument and environment
 * text in `ExecArguments` before forking, because the child then runs `StartChild`, which makes
 * only system calls up to `execve`. In `RunLaunched` the parent closes its copies of the write
 * ends and reads both pipes to their ends with `DrainPipes`. Only then does it wait, so a child
 * that fills a pipe is never left blocked. `RunProgram` and `StartProgram` turn simpler arguments
 * into a `Launch`.
 */
#include "support/launcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace crop::test {

namespace {

// Texts and pointers for execve, made before the fork: the child of a
// process with threads may make only system calls.
class ExecArguments {
  public:
    // The argument list is `RunUnder`, then the program, then `Args`, so with a tracer `Path` is
    // the tracer's first word; execve does no PATH search, so that word must be a path.
    ExecArguments(const std::string& program, const Launch& launch) {
        args_ = launch.RunUnder;
        args_.push_back(program);
        args_.insert(args_.end(), launch.Args.begin(), launch.Args.end());
        std::vector<std::string> set = launch.Environment;
        if (launch.Threads) {
            set.push_back("OMP_NUM_THREADS=" + *launch.Threads);
        }
        // The inherited variables that `set` does not set, then those it sets.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view setting(*entry);
            // The name keeps its '=', so "PATH=/bin" gives "PATH=" and a set "PATHX=1" does not
            // replace it; an entry without '=' gives npos + 1, that is 0, an empty name, dropped
            // whenever `set` holds anything.
            const std::string_view name = setting.substr(0, setting.find('=') + 1);
            bool replaced = false;
            for (const std::string& own : set) {
                replaced = replaced || own.starts_with(name);
            }
            if (!replaced) {
                env_.emplace_back(setting);
            }
        }
        env_.insert(env_.end(), set.begin(), set.end());
        // The pointers point into `args_` and `env_`, which must not change afterwards or the
        // pointers would dangle.
        for (std::string& text : args_) {
            argv_.push_back(text.data());
        }
        argv_.push_back(nullptr);
        for (std::string& text : env_) {
            envp_.push_back(text.data());
        }
        envp_.push_back(nullptr);
    }
    const char* Path() const { return argv_.front(); }
    char** Argv() { return argv_.data(); }
    char** Envp() { return envp_.data(); }

  private:
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

void SetLimit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    ::setrlimit(resource, &limit);
}

// The child's side, between fork and exec: system calls only. `outFd` and
// `errFd` are -1 for /dev/null.
[[noreturn]] void StartChild(const std::filesystem::path& cwd, const Launch& launch,
                             ExecArguments& exec, int outFd, int errFd) {
    // A child that cannot hide /proc ends with `NoNamespace`, a status the parent can tell from
    // the program's own.
    if (launch.HideProc && !HideProc(nullptr)) {
        ::_exit(NoNamespace);
    }
    // As a job starts from an interactive shell: the signals that end it are
    // not ignored.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::signal(signal, SIG_DFL);
    }
    // One /dev/null descriptor serves as standard input and as any stream given as -1.
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    if (launch.Stdout == StandardOutput::File) {
        // Opened before the chdir below, so a relative `StdoutFile` is taken from the parent's
        // directory.
        outFd = ::open(launch.StdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    ::dup2(outFd < 0 ? devnull : outFd, 1);
    ::dup2(errFd < 0 ? devnull : errFd, 2);
    // Set after the dup2, on descriptor 1 itself: the program's writes can then fail with EAGAIN
    // once the one-page pipe is full.
    if (launch.Stdout == StandardOutput::SlowNonBlockingPipe) {
        ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
    }
    ::close_range(3, ~0u, 0);
    // close_range has freed everything from 3 up, so these land on the lowest free numbers: two of
    // them get 3 and 4.
    for (int k = 0; k < launch.Inherited; ++k) {
        ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC: handed down
    }
    // When the fresh open already has the wanted number no dup2 is needed; otherwise it is moved
    // there and the spare one closed.
    if (launch.InheritedAt) {
        const int fd = ::open("/dev/null", O_RDONLY);
        if (fd != *launch.InheritedAt) {
            ::dup2(fd, *launch.InheritedAt);
            ::close(fd);
        }
    }
    // Statuses 200 and 201 tell a failed chdir from a failed exec.
    if (::chdir(cwd.c_str()) != 0) {
        ::_exit(200);
    }
    if (launch.OpenFilesHard) {
        SetLimit(RLIMIT_NOFILE, launch.OpenFilesSoft.value_or(*launch.OpenFilesHard),
                 *launch.OpenFilesHard);
    }
    if (launch.AddressSpace) {
        SetLimit(RLIMIT_AS, *launch.AddressSpace, *launch.AddressSpace);
    }
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process;
    // an ignored signal stays ignored across exec.
    if (launch.FileSize) {
        ::signal(SIGXFSZ, SIG_IGN);
        SetLimit(RLIMIT_FSIZE, *launch.FileSize, *launch.FileSize);
    }
    if (launch.TimeoutSeconds) {
        ::alarm(*launch.TimeoutSeconds);  // a pending alarm survives the exec
    }
    ::execve(exec.Path(), exec.Argv(), exec.Envp());
    ::_exit(201);
}

pid_t Fork() {
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
    return pid;
}

// Reads the pipes `out` and `err` (-1: none) to their ends; `out` slowly, a
// few bytes at a time, when asked.
void DrainPipes(int out, int err, bool slowly, ProgramResult& result) {
    // poll skips negative descriptors, so an absent pipe costs nothing, and `open` counts only the
    // real ones.
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* sinks[2] = {&result.Out, &result.Err};
    int open = (out >= 0 ? 1 : 0) + (err >= 0 ? 1 : 0);
    char chunk[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is included so that a closed pipe is read once more, returns 0 and is
            // closed.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const bool slow = slowly && i == 0;
            // 512 bytes every 2 ms keeps the child's one-page pipe full, so its writes meet a full
            // pipe.
            if (slow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const ssize_t got = ::read(fds[i].fd, chunk, slow ? 512 : sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// Without /proc a sanitizer's runtime cannot read the program's own name and
// says so on standard error ("==PID==WARNING: reading executable name
// failed ..."): a note of the build, not of the run, left out.
void DropSanitizerNotesOnTheMissingProc(std::string& err) {
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        // A last line without a newline ends at the text's end: for "ab", min(npos, 1) + 1 gives
        // 2; each kept line keeps its newline.
        const std::size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
        const std::string_view line(err.data() + start, end - start);
        const bool note =
            line.starts_with("==") &&
            line.find("==WARNING: reading executable name failed") != std::string_view::npos;
        if (!note) {
            kept += line;
        }
        start = end;
    }
    err = std::move(kept);
}

}  // namespace

bool HideProc(std::string* why) {
    // Making / recursively private keeps the tmpfs over /proc from reaching the parent's
    // namespace; the first step to fail stops the chain, so errno is that step's.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, "size=4k") != 0) {
        if (why != nullptr) {
            *why = std::string("no private mount namespace: ") + std::strerror(errno);
        }
        return false;
    }
    return true;
}

int ProgramStatus(int waitStatus) {
    // A process ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

int WaitForProgram(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ProgramStatus(status);
}

ProgramResult RunLaunched(const std::string& program, const std::filesystem::path& cwd,
                          const Launch& launch) {
    ExecArguments exec(program, launch);
    int outPipe[2];
    int errPipe[2];
    // The parent's ends are close-on-exec; dup2 in the child gives descriptors 1 and 2 copies
    // without that flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create pipes");
    }
    if (launch.Stdout == StandardOutput::SlowNonBlockingPipe) {
        ::fcntl(outPipe[1], F_SETPIPE_SZ, 4096);
    }
    // The read end stays only when the parent reads; the write end also stays for `ClosedPipe`, so
    // the child writes into a pipe nobody reads.
    const bool piped = launch.Stdout == StandardOutput::Captured ||
                       launch.Stdout == StandardOutput::SlowNonBlockingPipe;
    if (!piped) {
        ::close(outPipe[0]);
        outPipe[0] = -1;
    }
    if (launch.Stdout != StandardOutput::ClosedPipe && !piped) {
        ::close(outPipe[1]);
        outPipe[1] = -1;
    }
    const pid_t pid = Fork();
    if (pid == 0) {
        StartChild(cwd, launch, exec, outPipe[1], errPipe[1]);
    }
    // The parent's write ends must be closed, or the pipes would never reach their ends while the
    // parent reads them.
    if (outPipe[1] >= 0) {
        ::close(outPipe[1]);
    }
    ::close(errPipe[1]);
    ProgramResult result;
    DrainPipes(outPipe[0], errPipe[0], launch.Stdout == StandardOutput::SlowNonBlockingPipe,
               result);
    // The wait comes after draining, when the child has closed its ends.
    result.Status = WaitForProgram(pid);
    if (launch.HideProc) {
        DropSanitizerNotesOnTheMissingProc(result.Err);
    }
    struct stat info {};
    // Read back only a regular file, never a device such as /dev/full.
    if (launch.Stdout == StandardOutput::File && ::stat(launch.StdoutFile.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
        std::ifstream in(launch.StdoutFile, std::ios::binary);
        result.Out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return result;
}

pid_t StartLaunched(const std::string& program, const std::filesystem::path& cwd,
                    const Launch& launch) {
    ExecArguments exec(program, launch);
    // No pipes are made, so both streams go to /dev/null and nothing is left to drain; the caller
    // reaps the child with `WaitForProgram`.
    Launch quiet = launch;
    quiet.Stdout = StandardOutput::DevNull;
    const pid_t pid = Fork();
    if (pid == 0) {
        StartChild(cwd, quiet, exec, -1, -1);
    }
    return pid;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const ProgramLimits& limits,
                         const std::vector<std::string>& environment) {
    // Standard output stays captured unless a file is given.
    Launch launch;
    launch.Args = args;
    launch.Environment = environment;
    launch.FileSize = limits.FileSizeBytes;
    launch.AddressSpace = limits.AddressSpaceBytes;
    if (limits.StandardOutputFile) {
        launch.Stdout = StandardOutput::File;
        launch.StdoutFile = *limits.StandardOutputFile;
    }
    launch.TimeoutSeconds = limits.TimeoutSeconds;
    return RunLaunched(program, cwd, launch);
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd) {
    Launch launch;
    launch.Args = args;
    return StartLaunched(program, cwd, launch);
}

}  // namespace crop::test

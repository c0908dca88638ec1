// Running a built program as a user, a shell, a batch scheduler or a parent
// process starts it: arguments, environment, limits, inherited descriptors,
// standard output of several kinds, /proc hidden, under a tracer.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace crop::test {

struct ProgramResult {
    int Status = -1;  // exit status, or 128 + signal
    std::string Out;
    std::string Err;
};

enum class StandardOutput {
    Captured,             // a pipe read at once
    ClosedPipe,           // a pipe whose reading end is closed
    File,                 // Launch::StdoutFile, opened by the child; read back when regular
    SlowNonBlockingPipe,  // a non-blocking pipe of one page, read slowly
    DevNull,
};

struct Launch {
    std::vector<std::string> Args;         // after the program's name
    std::vector<std::string> Environment;  // NAME=VALUE, on top of the inherited variables
    std::optional<std::string> Threads;    // OMP_NUM_THREADS
    std::optional<rlim_t> OpenFilesSoft;   // RLIMIT_NOFILE; the soft limit is the hard one
    std::optional<rlim_t> OpenFilesHard;   // unless given
    int Inherited = 0;                     // descriptors handed down beside the standard streams
    std::optional<int> InheritedAt;        // one more, handed down under this number
    std::optional<rlim_t> AddressSpace;    // RLIMIT_AS
    std::optional<rlim_t> FileSize;        // RLIMIT_FSIZE, SIGXFSZ ignored; binds StdoutFile too
    bool HideProc = false;                 // an empty /proc, in a mount namespace of its own
    StandardOutput Stdout = StandardOutput::Captured;
    std::filesystem::path StdoutFile;  // with StandardOutput::File
    // Past this the program is ended by SIGALRM (status 142): a program that
    // waits for ever fails its test instead of hanging it.
    std::optional<unsigned> TimeoutSeconds;
    // A command that runs the program, such as a tracer: PROGRAM is appended.
    std::vector<std::string> RunUnder;
};

// The status of a child that could not make a mount namespace of its own.
inline constexpr int NoNamespace = 99;

// Runs `program` in `cwd` as `launch` says, to its end, with no standard
// input; standard output as Launch::Stdout says, standard error captured.
ProgramResult RunLaunched(const std::string& program, const std::filesystem::path& cwd,
                          const Launch& launch);

// Starts it so, its output and errors thrown away, and returns at once.
pid_t StartLaunched(const std::string& program, const std::filesystem::path& cwd,
                    const Launch& launch);

// Waits for a started program: its exit status, or 128 + signal.
int WaitForProgram(pid_t pid);

// The exit status in a wait status, or 128 + the signal that ended the process.
int ProgramStatus(int waitStatus);

// An empty /proc over the real one, in a mount namespace of the calling
// process's own; the process and its children then see no /proc. False, with
// the reason in `why`, where the machine refuses it. System calls only, so
// that a child may call it between fork and exec.
bool HideProc(std::string* why);

struct ProgramLimits {
    std::optional<uint64_t> FileSizeBytes{};      // RLIMIT_FSIZE, SIGXFSZ ignored
    std::optional<uint64_t> AddressSpaceBytes{};  // RLIMIT_AS
    // Standard output to this file rather than captured (/dev/full: no write succeeds).
    std::optional<std::string> StandardOutputFile = std::nullopt;
    // Past this the program is ended by SIGALRM (status 142).
    std::optional<unsigned> TimeoutSeconds{};
};

// Runs `program` with `args` in directory `cwd`, no standard input, with the
// variables of `environment` ("NAME=VALUE") set on top of the inherited ones.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const ProgramLimits& limits = {},
                         const std::vector<std::string>& environment = {});

// Starts `program` with `args` in directory `cwd`, no standard input, its
// output thrown away, and returns at once with its process id.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd);

}  // namespace crop::test

// Helpers shared by the tests: scratch directories, files of reals, and
// running a built program the way a user does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
// Little-endian 4-byte reals.
void WriteFloats(const std::filesystem::path& path, const std::vector<float>& values);
std::vector<float> ReadFloats(const std::filesystem::path& path);
// Bit patterns, for comparisons that must hold bit for bit (NaN, -0.0).
std::vector<uint32_t> Bits(const std::vector<float>& values);

struct ProgramResult {
    int Status = -1;  // exit status, or 128 + signal
    std::string Out;
    std::string Err;
};

struct ProgramLimits {
    std::optional<uint64_t> FileSizeBytes;     // RLIMIT_FSIZE, SIGXFSZ ignored
    std::optional<uint64_t> AddressSpaceBytes;  // RLIMIT_AS
};

// Runs `program` with `args` in directory `cwd`, no standard input.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const ProgramLimits& limits = {});

// True when built with AddressSanitizer (address-space limits do not apply).
bool UnderAddressSanitizer();

}  // namespace crop::test

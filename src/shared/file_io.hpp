// Binary and text files of the run: opened only as the programs need them, read
// and written whole, little-endian 4-byte reals converted explicitly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace crop {

// A run file or mask file opened for reading.
class InputFile {
  public:
    // Nothing when the path cannot be opened for reading, names something other
    // than a regular file, or holds a NUL byte.
    static std::optional<InputFile> OpenExisting(std::string_view path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Reads record `record` (from 1) of `dest.size()` 4-byte reals, one
    // positioned read of the whole record, straight into `dest`. A file that
    // ends before the record's end throws FatalError.
    void ReadRecord(int64_t record, std::span<float> dest) const;

    // Closes the file; a failing close throws FatalError.
    void Close();

    const std::string& Path() const { return path_; }

  private:
    InputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// An output file created new: never an existing file, never truncated.
class OutputFile {
  public:
    // Nothing when the file exists, its directory is missing or not writable,
    // or the path holds a NUL byte.
    static std::optional<OutputFile> CreateNew(std::string_view path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A file neither closed nor failed is removed: it was left half-written.
    ~OutputFile();

    // Writes all bytes. A failing write removes the file and throws FatalError.
    void Write(std::string_view bytes);
    // Writes the reals as little-endian 4-byte IEEE values.
    void WriteFloats(std::span<const float> values);
    // Closes the file; a failing close removes it and throws FatalError.
    void Close();

    const std::string& Path() const { return path_; }

  private:
    OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    [[noreturn]] void Fail(const char* operation, int err);
    int fd_ = -1;
    std::string path_;
};

// Checked 64-bit product of sizes; an overflow throws FatalError naming `what`.
int64_t CheckedProduct(std::string_view what, std::initializer_list<int64_t> factors);

}  // namespace crop

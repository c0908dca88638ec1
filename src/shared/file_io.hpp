// Binary and text files of the run: opened only as the programs need them,
// little-endian 4-byte reals converted explicitly. InputFile and OutputFile
// are the only owners of a file descriptor.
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

// A run file, mask file or InputFile.txt opened for reading.
class InputFile {
  public:
    // Nothing when the path cannot be opened for reading, names something other
    // than a regular file, or holds a NUL byte; `refusal`, when given, then
    // holds the errno value of the failed open, or EISDIR for a directory and
    // EINVAL for another entry that is not a regular file. The open never
    // waits: a FIFO without a writer is refused at once like any other special
    // file. An open that fails for want of descriptors or memory is no missing
    // file: it throws FatalError "open of".
    static std::optional<InputFile> OpenExisting(std::string_view path, int* refusal = nullptr);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Reads record `record` (from 1) of `dest.size()` 4-byte reals, one
    // positioned read of the whole record, straight into `dest`. A file that
    // ends before the record's end throws FatalError.
    void ReadRecord(int64_t record, std::span<float> dest) const;

    // Reads `dest.size()` 4-byte reals of record `record` (from 1) of
    // `recordValues` reals, starting at its value `firstValue` (from 0). A
    // failure is reported as a failed read of the whole record would be.
    // Safe from several threads at once.
    void ReadRecordPart(int64_t record, int64_t recordValues, int64_t firstValue,
                        std::span<float> dest) const;

    // Reads on from where the last call ended, into `dest`: the bytes read,
    // 0 at the end of the file. A failing read throws FatalError.
    std::size_t ReadOn(std::span<char> dest);

    // The file's size in bytes now.
    int64_t Size() const;

    // Closes the file; a failing close throws FatalError.
    void Close();

    const std::string& Path() const { return path_; }

  private:
    InputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// An output file created new: never over an existing entry, never truncated.
// Its bytes are written to a file without a name in the target directory
// (O_TMPFILE) and take the final name only at Close, by a link that fails when
// the name exists: the final name holds either nothing or the whole file, even
// after a kill. Where the file system or a missing /proc rules that out, the
// bytes go to a hidden name beside the target, `.NAME.XXXXXXXX`, linked at
// Close and then removed; SIGTERM, SIGINT and SIGHUP remove it too (see
// RemoveHiddenFilesOnSignals), and the next run that is about to create NAME
// there removes what a kill left of that pattern.
class OutputFile {
  public:
    // Nothing, with errno set, when the name exists as an entry of any kind
    // (EEXIST; a dangling link counts), its directory is missing or not
    // writable, or the path holds a NUL byte. Nothing is written then. A
    // creation that fails for want of descriptors or memory throws
    // FatalError "creation of".
    static std::optional<OutputFile> CreateNew(std::string_view path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A file neither closed nor failed is dropped unnamed: it was left
    // half-written.
    ~OutputFile();

    // Writes all bytes. A failing write drops the file and throws FatalError.
    void Write(std::string_view bytes);
    // Writes the reals as little-endian 4-byte IEEE values.
    void WriteFloats(std::span<const float> values);
    // Gives the file its final name and closes it. False when the name was
    // taken since CreateNew: the bytes are dropped and the entry of that name is
    // left as it is, as for a file that cannot be created. Any other failure
    // drops the file and throws FatalError.
    [[nodiscard]] bool Close();

    const std::string& Path() const { return path_; }

  private:
    OutputFile(int fd, std::string path, std::string staged, int slot)
        : fd_(fd), path_(std::move(path)), staged_(std::move(staged)), slot_(slot) {}
    // Closes the descriptor and removes the hidden name, if any.
    void Discard() noexcept;
    // Removes the hidden name and forgets it.
    void Unstage() noexcept;
    // Gives the file its final name: 0, or the errno value of the failure.
    int Link();
    [[noreturn]] void Fail(const char* operation, int err);
    int fd_ = -1;
    std::string path_;
    // The hidden temporary name; empty while the file has no name.
    std::string staged_;
    int slot_ = -1;  // where the signal handler finds the hidden name
};

// From now on SIGTERM, SIGINT and SIGHUP, unless ignored when the program
// started, first remove the hidden names of the outputs being written, then
// end the program by the same signal, as the shell expects of a killed job.
void RemoveHiddenFilesOnSignals();

// True when `path` names an entry of any kind, not what it points to: a
// dangling link or an unreadable file exists too.
bool EntryExists(std::string_view path);

// Creates `path` new and writes it whole through `write(file)`. False when the
// name is not free, before the write or by the time it is named; a failing
// write or close drops the file and throws FatalError.
template <typename Write>
bool WriteNewFile(std::string_view path, Write write) {
    std::optional<OutputFile> file = OutputFile::CreateNew(path);
    if (!file) {
        return false;
    }
    write(*file);
    return file->Close();
}

// Checked 64-bit product of sizes; an overflow throws FatalError naming `what`.
int64_t CheckedProduct(std::string_view what, std::initializer_list<int64_t> factors);

}  // namespace crop

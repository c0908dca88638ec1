// Binary and text files of the run: opened only as the programs need them,
// little-endian 4-byte reals converted explicitly. InputFile and OutputFile
// own every descriptor of a file that the run reads or writes. Two holders of
// a raw descriptor keep it only for a few system calls: the listing of a
// directory (here and in run_files.cpp) and the sweep's look at a hidden file.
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

// How Close ended.
enum class Naming {
    Named,    // the final name holds the whole file
    Refused,  // the name was taken meanwhile, or cannot be given: the bytes are dropped
    // The file lost its hidden name, or its directory, before it could take
    // the final one (a concurrent run's sweep, or the directory went or was
    // replaced, so that the name holds another file): write it again.
    Vanished,
    // The file system, or a security policy, refused to link the unnamed
    // file (EINVAL, ENOSYS, EOPNOTSUPP, EPERM): write it again under a hidden
    // name.
    Unlinkable,
};

// How an output's bytes wait for its final name.
enum class Staging {
    Unnamed,     // unnamed (O_TMPFILE) where the file system and /proc allow it
    HiddenName,  // under a hidden name beside the target, whatever they allow
};

// An output file created new: never over an existing entry, never truncated.
// Its bytes are written to a file without a name in the target directory
// (O_TMPFILE) and take the final name only at Close, by a link that fails when
// the name exists: the final name holds either nothing or the whole file, even
// after a kill. Where the file system or a missing /proc rules that out, the
// bytes go to a hidden name beside the target, `.NAME.crop-XXXXXXXX`, locked
// while they are written and renamed at Close without replacing anything (or,
// where the file system refuses that, linked and then removed), and only
// while that name, in the directory the path names then, is still the file
// that was written. A run that ends there, killed or signalled, leaves that
// hidden file; the next run's sweep removes it.
//
// Before an output is created, on either path and whether or not it exists
// already, the hidden names of its own pattern that no process holds are
// removed: what an ended run left (see RemoveStrays).
//
// Whether a failed creation or naming stops the run is decided by the error
// alone, on both paths alike: for want of descriptors, memory or room on the
// file system it throws FatalError "creation of"; anything else (the name
// exists, the directory is missing, read-only or not ours) is reported by the
// caller and the run goes on. A hidden name of ours that cannot be removed
// stops nothing: it is a stray for the next sweep.
class OutputFile {
  public:
    // Nothing, with errno set, when the name exists as an entry of any kind
    // (EEXIST; a dangling link counts), its directory is missing or not
    // writable, or the path holds a NUL byte. Nothing is written then.
    static std::optional<OutputFile> CreateNew(std::string_view path,
                                               Staging staging = Staging::Unnamed);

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
    // Gives the file its final name and closes it; unless Named, the bytes are
    // dropped and whatever holds the name is left as it is. A failing close
    // drops the file and throws FatalError "close of"; a naming that fails for
    // want of descriptors, memory or room throws FatalError "creation of". A
    // file closed already, or dropped by a failure, is Refused.
    [[nodiscard]] Naming Close();

    const std::string& Path() const { return path_; }

  private:
    OutputFile(std::string path, std::string staged)
        : path_(std::move(path)), staged_(std::move(staged)) {}
    // Closes the descriptor and removes the hidden name, if any.
    void Discard() noexcept;
    // Gives the file its final name: 0, or the errno value of the failure.
    // The hidden name is the object's no more, whatever the outcome: removed,
    // or left as a stray where it cannot be.
    int Link();
    [[noreturn]] void Fail(std::string_view operation, int err);
    int fd_ = -1;
    std::string path_;
    // The hidden temporary name; empty while the file has no name.
    std::string staged_;
    // The written file's identity, which the hidden name must still have
    // when the file takes its final name.
    uint64_t stagedDevice_ = 0;
    uint64_t stagedInode_ = 0;
};

// Removes the hidden names of `path`'s pattern, `.NAME.crop-XXXXXXXX` beside
// it, that no process holds: regular files that no other open file
// description has locked, by fcntl or by flock, of any mode or owner that the
// user can read. A name of another form is never touched. Each directory is listed once per
// run, the first time it is asked for; OutputFile::CreateNew asks for its
// output, and a run asks for a file it would create but finds existing.
void RemoveStrays(std::string_view path);

// True when `path` names an entry of any kind, not what it points to: a
// dangling link or an unreadable file exists too.
bool EntryExists(std::string_view path);

// Creates `path` new and writes it whole through `write(file)`, again where
// the file vanished before it took its name, or could not be linked. False
// when the name is not free or cannot be given, before the write or by the
// time it is named; a failing write or close drops the file and throws
// FatalError.
template <typename Write>
bool WriteNewFile(std::string_view path, Write write) {
    // A retry starts anew from the name: a directory that went is then
    // reported as missing, and a name taken meanwhile as existing.
    constexpr int Attempts = 16;
    Staging staging = Staging::Unnamed;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        std::optional<OutputFile> file = OutputFile::CreateNew(path, staging);
        if (!file) {
            return false;
        }
        write(*file);
        const Naming naming = file->Close();
        if (naming == Naming::Unlinkable) {
            staging = Staging::HiddenName;
        } else if (naming != Naming::Vanished) {
            return naming == Naming::Named;
        }
    }
    return false;
}

// Checked 64-bit product of sizes; an overflow throws FatalError naming `what`.
int64_t CheckedProduct(std::string_view what, std::initializer_list<int64_t> factors);

}  // namespace crop

// How the programs print their messages and their fatal stops, and the one
// fatal-stop type; the texts themselves are in texts.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>

#include "shared/texts.hpp"

namespace crop {

// A stop that no message on standard output can report: an unreadable or
// malformed InputFile.txt, a short run or mask file, a failed write, memory.
// Thrown by any stage; the walk's caller reports it on standard error and ends
// with status 127. On the way, one met ahead of its turn is caught and handed
// on: a run file's found while gathering (run_files.cpp) and a read's or a
// close's (day_reduction.cpp) are thrown again on the walk's thread at their
// place in the order of a sequential read, and a write's on the daily sink's
// writer at Settle. Memory refused to a thread beyond the first stops
// nothing: that thread is done without (daily_sink.cpp, day_reduction.cpp).
class FatalError : public std::runtime_error {
  public:
    FatalError(std::string_view operation, std::string_view file, std::string_view reason);
    const std::string& Operation() const { return operation_; }
    const std::string& File() const { return file_; }
    const std::string& Reason() const { return reason_; }

  private:
    std::string operation_;
    std::string file_;
    std::string reason_;
};

// Throws FatalError with the text of errno value `err` as the reason.
[[noreturn]] void ThrowSystemError(std::string_view operation, std::string_view file, int err);

// The stop of a read of record `record` of `file`, which ends before the end
// of that record: met by the read, or foreseen from the file's size.
FatalError ShortRecordError(int64_t record, std::string_view file);

// The open or creation that failed with `err` failed for want of descriptors
// or memory: a stop, never a file that is missing or cannot be created.
bool IsResourceExhaustion(int err);

// The one line of a fatal report: "PROGRAM: OPERATION 'FILE': REASON", the
// quoted file left out when the stop names none.
std::string FatalReport(std::string_view program, const FatalError& error);

// The same line of a stop that is no FatalError: "PROGRAM: `stop`".
std::string FatalReport(std::string_view program, std::string_view stop);

// Standard output, written straight to its descriptor. Standard output is
// the run's only report of the files it could not read or create, so a write
// that fails is kept, with its reason, for FlushStandardOutput to stop on. A
// write that would block (a non-blocking descriptor and a slow reader) waits
// until it can go on: it is never a failure.
class StandardOutputBuffer final : public std::streambuf {
  public:
    explicit StandardOutputBuffer(int fd) : fd_(fd) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    StandardOutputBuffer(const StandardOutputBuffer&) = delete;
    StandardOutputBuffer& operator=(const StandardOutputBuffer&) = delete;

    // The errno value of the write that failed; 0 while none has.
    int Error() const { return error_; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    // Writes out what the buffer holds; false once a write has failed.
    bool Drain();

    int fd_;
    int error_ = 0;
    std::array<char, 65536> buffer_{};
};

// Writes out what `out` holds. Where that fails, throws FatalError "write of
// 'standard output'" with the reason the failed write gave.
void FlushStandardOutput(std::ostream& out);

// Width in which every composed file name is shown in messages.
inline constexpr std::size_t NameFieldWidth = 200;

// An empty line, the text indented by three blanks, an empty line; then
// FlushStandardOutput, so that a run whose report is lost stops at once.
void PrintMessage(std::ostream& out, std::string_view text);

// An empty line, the text indented by three blanks, then the name indented by
// three blanks and padded with blanks to NameFieldWidth (a longer name whole);
// then FlushStandardOutput.
void PrintFileMessage(std::ostream& out, std::string_view text, std::string_view name);

// The same, appended to `out`.
void AppendFileMessage(std::string& out, std::string_view text, std::string_view name);

// `text` without trailing blanks.
std::string_view TrimTrailingBlanks(std::string_view text);

// The path handed to the file system: the composed name without leading and
// trailing blanks.
std::string_view FileSystemPath(std::string_view name);

}  // namespace crop

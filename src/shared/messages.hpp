// How the programs print their messages, and the one fatal-stop type; the
// texts themselves are in texts.hpp.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shared/texts.hpp"

namespace crop {

// A stop that no message on standard output can report: an unreadable or
// malformed InputFile.txt, a short run or mask file, a failed write, memory.
// Thrown by any stage, caught once by the walk's caller, which reports it on
// standard error and ends with status 127.
class FatalError : public std::runtime_error {
  public:
    FatalError(std::string operation, std::string file, std::string reason);
    const std::string& Operation() const { return operation_; }
    const std::string& File() const { return file_; }
    const std::string& Reason() const { return reason_; }

  private:
    std::string operation_;
    std::string file_;
    std::string reason_;
};

// Throws FatalError with the text of errno value `err` as the reason.
[[noreturn]] void ThrowSystemError(std::string operation, std::string file, int err);

// The one line of a fatal report: "PROGRAM: OPERATION 'FILE': REASON".
std::string FatalReport(std::string_view program, const FatalError& error);

// Width in which every composed file name is shown in messages.
inline constexpr std::size_t NameFieldWidth = 200;

// An empty line, the text indented by three blanks, an empty line.
void PrintMessage(std::ostream& out, std::string_view text);

// An empty line, the text indented by three blanks, then the name indented by
// three blanks and padded with blanks to NameFieldWidth (a longer name whole).
void PrintFileMessage(std::ostream& out, std::string_view text, std::string_view name);

// The same, appended to `out`.
void AppendFileMessage(std::string& out, std::string_view text, std::string_view name);

// `text` without trailing blanks.
std::string_view TrimTrailingBlanks(std::string_view text);

// The path handed to the file system: the composed name without leading and
// trailing blanks.
std::string_view FileSystemPath(std::string_view name);

}  // namespace crop

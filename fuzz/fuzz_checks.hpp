// Checks shared by the fuzz targets: what must hold after InputFile.txt has
// been read, or after the read has stopped.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "shared/configuration.hpp"
#include "shared/messages.hpp"

namespace crop::fuzz {

// The name the reader gives the file in its reports.
inline const std::string InputName(InputFileName);

// A broken expectation is a finding: abort, so that the fuzzer keeps the input.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "expectation broken: %s\n", what);
        std::abort();
    }
}

inline bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Splits off the line number that opens `text`: 1 to 63, written without a
// leading zero. Returns 0, leaving `text` as it was, when none opens it.
inline int TakeLineNumber(std::string_view& text) {
    std::size_t digits = 0;
    int line = 0;
    while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9') {
        line = line * 10 + (text[digits] - '0');
        ++digits;
    }
    if (digits == 0 || text[0] == '0' || line > InputFileLines) {
        return 0;
    }
    text.remove_prefix(digits);
    return line;
}

// A stop of the read names the operation, the file and a line of it, and its
// reason is one line of printable characters: the report must stay one line
// on standard error whatever bytes the file holds.
inline void CheckReadStop(const FatalError& error) {
    Require(error.Operation() == "read of", "a read stop is a 'read of'");
    Require(error.File() == InputName, "a read stop names the file");
    const std::string_view reason = error.Reason();
    for (const char c : reason) {
        Require(c >= ' ' && c <= '~', "the reason is printable");
    }
    constexpr std::string_view Ends = "the file ends before line ";
    constexpr std::string_view Field = "line ";
    if (StartsWith(reason, Ends)) {
        std::string_view rest = reason.substr(Ends.size());
        Require(TakeLineNumber(rest) != 0 && rest.empty(), "the missing line is one of the 63");
    } else {
        std::string_view rest = reason.substr(Field.size());
        Require(
            StartsWith(reason, Field) && TakeLineNumber(rest) != 0 && StartsWith(rest, ", column"),
            "the reason names a line and its columns");
    }
}

// Text fields keep exactly their columns, short lines padded with blanks.
inline void CheckTextWidths(const RunConfig& config) {
    Require(config.RunDirectory.size() == 200, "RunDirectory has 200 columns");
    Require(config.OutputDirectory.size() == 200, "OutputDirectory has 200 columns");
    Require(config.RunLabel.size() == 50, "RunLabel has 50 columns");
    Require(config.OutputLabel.size() == 50, "OutputLabel has 50 columns");
}

// Where the bytes after the 63rd line feed begin, if any follow it.
inline std::optional<std::size_t> AfterLastLine(std::string_view bytes) {
    std::size_t position = 0;
    for (int line = 1; line <= InputFileLines; ++line) {
        const std::size_t end = bytes.find('\n', position);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        position = end + 1;
    }
    return position < bytes.size() ? std::optional(position) : std::nullopt;
}

}  // namespace crop::fuzz

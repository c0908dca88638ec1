/*
 * Composes the texts that carry values. These are the reports whose layout belongs to the text,
 * the day notice, summary lines and file-name patterns, and the operations, reasons and faults of
 * fatal stops. Each function builds and returns a new string by appending its pieces in order.
 * None of them prints, so where the text goes and what surrounds it is left to the caller.
 */
#include "shared/texts.hpp"

#include <array>
#include <cstdio>

#include "shared/calendar.hpp"

namespace crop::text {

namespace {

// An empty line, then `text` indented by three blanks on a line of its own.
std::string IndentedLine(std::string_view text) {
    // The leading newline gives the empty line, and the three blanks give the indent.
    std::string line = "\n   ";
    line += text;
    line += '\n';
    return line;
}

}  // namespace

std::string TemplateCreateErrorReport() {
    return IndentedLine(TemplateCreateError);
}

std::string MaskErrorReport(std::string_view path) {
    // The path follows IndentedLine's closing newline, so it starts at the first column and gets a
    // newline of its own.
    std::string report = IndentedLine(MaskError);
    report += path;
    report += '\n';
    return report;
}

std::string DayNotice(std::string_view kind, std::string_view dayStamp, int32_t missing,
                      char ending) {
    std::string notice = "MSG # O CALCULO DAS VARIAVEIS DE ";
    notice += kind;
    notice += " DO DIA ";
    notice += dayStamp;
    notice += " FOI FEITO COM ";
    notice += StampField(missing, 3);
    notice += " HORARIOS A MENOS";
    // The ending character closes the notice with no newline. The caller passes '!' or ':' for its
    // program.
    notice += ending;
    return notice;
}

std::string PeriodLine(std::string_view start, std::string_view end,
                       std::string_view calendarName) {
    std::string line = "* PERIODO: ";
    line += start;
    line += " a ";
    line += end;
    line += " - ";
    line += calendarName;
    return line;
}

std::string RunFilePattern(std::string_view directory, std::string_view label,
                           std::string_view runStart) {
    std::string pattern(directory);
    // Each "?D" stands for the 2D or 3D directory and file suffix, shown as a pattern rather than
    // a name.
    pattern += "/?D/";
    pattern += label;
    pattern += runStart;
    pattern += "+YYYYMMDDHH_?D.bin";
    return pattern;
}

std::string OutputFilePattern(std::string_view directory, std::string_view label) {
    std::string pattern(directory);
    pattern += '/';
    pattern += label;
    pattern += "_YYYYMMDD.bin";
    return pattern;
}

std::string RecordReadOperation(int64_t record) {
    return "read of record " + std::to_string(record) + " from";
}

std::string AllocationReason(int64_t count, std::size_t elementBytes) {
    // An element size of 1 names flags, and any other size names reals. For example, (100, 4)
    // gives "cannot allocate 100 4-byte reals".
    return "cannot allocate " + std::to_string(count) + " " + std::to_string(elementBytes) +
           "-byte " + (elementBytes == 1 ? "flags" : "reals");
}

std::string DescriptorShortfallReason(uint64_t needed, uint64_t allowed) {
    return "the run needs " + std::to_string(needed) +
           " descriptors at once, the hard limit allows " + std::to_string(allowed);
}

std::string EarlyEndReason(int line) {
    return "the file ends before line " + std::to_string(line);
}

std::string FieldReason(int line, std::size_t start, std::size_t width, std::string_view fault) {
    std::string reason = "line " + std::to_string(line) + ", ";
    // Columns are shown counting from 1. Start 4 with width 3 gives "columns 5-7", and start 0
    // with width 1 gives "column 1".
    if (width == 1) {
        reason += "column " + std::to_string(start + 1);
    } else {
        reason += "columns " + std::to_string(start + 1) + "-" + std::to_string(start + width);
    }
    reason += ": ";
    reason += fault;
    return reason;
}

std::string CannotStandFault(char c, std::string_view kind) {
    std::string fault;
    // A tab or a carriage return would print invisibly, so each is written as its escape.
    if (c == '\t') {
        fault = "'\\t'";
    } else if (c == '\r') {
        fault = "'\\r'";
    } else if (c > ' ' && c <= '~') {
        fault = std::string("'") + c + "'";
    } else {
        // Eight bytes hold the seven characters of the quoted hex form plus its terminator. The
        // cast to unsigned char keeps bytes above 127 at two hex digits.
        std::array<char, 8> hex{};
        std::snprintf(hex.data(), hex.size(), "'\\x%02X'", static_cast<unsigned char>(c));
        fault = hex.data();
    }
    fault += " cannot stand in ";
    fault += kind;
    fault += " field";
    return fault;
}

std::string ExceptionStop(std::string_view what) {
    // Gives "stopped: " followed by the exception's text.
    std::string stop(UnknownStop);
    stop += ": ";
    stop += what;
    return stop;
}

}  // namespace crop::text

#include "shared/texts.hpp"

#include "shared/calendar.hpp"

namespace crop::text {

namespace {

// An empty line, then `text` indented by three blanks on a line of its own.
std::string IndentedLine(std::string_view text) {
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

}  // namespace crop::text

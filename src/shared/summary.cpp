#include "shared/summary.hpp"

#include "shared/configuration.hpp"
#include "shared/messages.hpp"
#include "shared/selection.hpp"

namespace crop {

namespace {

constexpr std::size_t EntriesPerLine = 10;
constexpr std::string_view Indent = "   ";
constexpr std::string_view EntryIndent = "     ";

}  // namespace

void PrintNameBlock(std::ostream& out, const std::vector<std::string>& entries) {
    out << '\n';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i % EntriesPerLine == 0) {
            out << EntryIndent;
        }
        out << entries[i];
        if (i % EntriesPerLine == EntriesPerLine - 1 || i + 1 == entries.size()) {
            out << '\n';
        }
    }
    // A full last line is followed by an empty one.
    if (!entries.empty() && entries.size() % EntriesPerLine == 0) {
        out << '\n';
    }
}

void PrintSummaryTitle(std::ostream& out, const SummaryTexts& texts) {
    out << '\n' << Indent << texts.Title << "\n\n";
}

void PrintSummaryLine(std::ostream& out, std::string_view text) {
    out << Indent << text << '\n';
}

void PrintSummaryTail(std::ostream& out, const RunConfig& config, const CalendarState& calendar,
                      const Selection& selection, const SummaryTexts& texts) {
    PrintNameBlock(out, selection.SelectedLevelNames);
    out << '\n';
    out << Indent << "* PERIODO: " << calendar.StartStamp << " a " << calendar.EndStamp << " - "
        << calendar.CalendarName << '\n';
    out << '\n';
    // The name patterns are shown whole: they are never composed into a
    // file-name field, so nothing cuts them.
    out << Indent << "* DADOS DE ENTRADA: \n"
        << EntryIndent << TrimTrailingBlanks(config.RunDirectory) << "/?D/"
        << TrimTrailingBlanks(config.RunLabel) << calendar.RunStartStamp << "+YYYYMMDDHH_?D.bin\n";
    out << '\n'
        << Indent << "* DADOS DE SAIDA: \n"
        << EntryIndent << TrimTrailingBlanks(config.OutputDirectory) << '/'
        << TrimTrailingBlanks(config.OutputLabel) << "_YYYYMMDD.bin\n";
    if (config.MaskGiven) {
        out << '\n'
            << Indent << "* MASCARA:\n"
            << EntryIndent << TrimTrailingBlanks(config.MaskPath) << '\n';
    }
    out << '\n' << Indent << texts.Progress << "\n\n";
}

}  // namespace crop

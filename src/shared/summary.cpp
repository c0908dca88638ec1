/*
 * Prints the run summary on a stream, indented by three blanks. The title and summary lines are
 * printed one at a time as the selection decides, and the tail closes the summary. Name lists are
 * laid out in blocks of five-character columns, ten to a line.
 */
#include "shared/summary.hpp"

#include "shared/configuration.hpp"
#include "shared/messages.hpp"
#include "shared/selection.hpp"

namespace crop {

namespace {

constexpr std::size_t EntriesPerLine = 10;
constexpr std::size_t EntryWidth = 5;
constexpr std::string_view Indent = "   ";
constexpr std::string_view EntryIndent = "     ";

// The value of an item, on the line below its label.
void PrintEntryLine(std::ostream& out, std::string_view text) {
    out << EntryIndent << text << '\n';
}

}  // namespace

void PrintNameBlock(std::ostream& out, const std::vector<std::string>& entries) {
    out << '\n';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A new row opens behind five blanks at every tenth entry: index 0, 10, 20 and so on.
        if (i % EntriesPerLine == 0) {
            out << EntryIndent;
        }
        const std::string& entry = entries[i];
        out << entry;
        // An entry longer than five characters is printed whole and unpadded, so it shifts the
        // rest of its row to the right.
        if (entry.size() < EntryWidth) {
            out << std::string(EntryWidth - entry.size(), ' ');
        }
        // A row ends after its tenth entry or after the last entry. With 12 entries, it ends after
        // index 9 and after index 11.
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
    // The level names use the same block layout as the variable codes, followed by one more empty
    // line.
    PrintNameBlock(out, selection.SelectedLevelNames);
    out << '\n';
    PrintSummaryLine(
        out, text::PeriodLine(calendar.StartStamp, calendar.EndStamp, calendar.CalendarName));
    // The name patterns are shown whole: they are never composed into a
    // file-name field, so nothing cuts them.
    out << '\n';
    PrintSummaryLine(out, text::InputLabel);
    PrintEntryLine(
        out, text::RunFilePattern(TrimTrailingBlanks(config.RunDirectory),
                                  TrimTrailingBlanks(config.RunLabel), calendar.RunStartStamp));
    out << '\n';
    PrintSummaryLine(out, text::OutputLabel);
    PrintEntryLine(out, text::OutputFilePattern(TrimTrailingBlanks(config.OutputDirectory),
                                                TrimTrailingBlanks(config.OutputLabel)));
    // The mask item appears only when a mask was given, with its path trimmed of trailing blanks
    // like the other items.
    if (config.MaskGiven) {
        out << '\n';
        PrintSummaryLine(out, text::MaskLabel);
        PrintEntryLine(out, TrimTrailingBlanks(config.MaskPath));
    }
    out << '\n';
    PrintSummaryLine(out, texts.Progress);
    out << '\n';
}

}  // namespace crop

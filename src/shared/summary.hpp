// The run summary printed on standard output before the walk.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shared/texts.hpp"

namespace crop {

struct RunConfig;
struct CalendarState;
struct Selection;

// An empty line, then the entries, each padded with blanks to five
// characters, ten to a line behind five blanks; one more empty line when the
// count is a multiple of ten.
void PrintNameBlock(std::ostream& out, const std::vector<std::string>& entries);

// The title: an empty line, the title indented by three blanks, an empty line.
void PrintSummaryTitle(std::ostream& out, const SummaryTexts& texts);
// One item line: three blanks and the text.
void PrintSummaryLine(std::ostream& out, std::string_view text);
// The summary after the selection lines: the selected level names, the
// period, the name patterns of the run files and the output grids, the mask
// when one is given, and the progress line.
void PrintSummaryTail(std::ostream& out, const RunConfig& config, const CalendarState& calendar,
                      const Selection& selection, const SummaryTexts& texts);

}  // namespace crop

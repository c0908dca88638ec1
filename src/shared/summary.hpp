// The run summary printed on standard output before the walk.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace crop {

struct RunConfig;
struct CalendarState;
struct Selection;

// The two summary texts in which the daily and monthly programs differ.
struct SummaryTexts {
    std::string_view Title;
    std::string_view Progress;
};

inline constexpr SummaryTexts DailySummaryTexts{
    "// RESUMO DA EXTRACAO DE DADOS DIARIOS //",
    "GERANDO DADOS DIARIOS. VERIFIQUE A SAIDA ...",
};
inline constexpr SummaryTexts MonthlySummaryTexts{
    "// RESUMO DA EXTRACAO DE DADOS MENSAIS //",
    "GERANDO DADOS MENSAIS. VERIFIQUE A SAIDA ...",
};

// An empty line, then the five-character entries ten to a line behind five
// blanks; one more empty line when the count is a multiple of ten.
void PrintNameBlock(std::ostream& out, const std::vector<std::string>& entries);

// Item 1: the title.
void PrintSummaryTitle(std::ostream& out, const SummaryTexts& texts);
// One item line: three blanks and the text.
void PrintSummaryLine(std::ostream& out, std::string_view text);
// Items 7 to 14: the levels, the period, the name patterns, the mask, the
// progress line.
void PrintSummaryTail(std::ostream& out, const RunConfig& config, const CalendarState& calendar,
                      const Selection& selection, const SummaryTexts& texts);

}  // namespace crop

/*
 * Checks the text a run prints before it starts. `PrintNameBlock` is fed five-character entries
 * and must lay them out ten to a line. The full summary comes from `ValidateRunConfig` followed by
 * `SelectVariablesAndLevels`, which share one `CalendarState` and one stream, and is compared byte
 * for byte with expected lines. `ExampleConfig` builds the one configuration every summary test
 * starts from. `PeriodPatternsAndMask` changes that configuration through a callback per case and
 * replaces only the lines from the period on.
 */
#include "shared/summary.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "shared/configuration.hpp"
#include "shared/selection.hpp"
#include "support/test_support.hpp"

namespace crop {
namespace {

using test::Padded;

// Every line gets its own newline, the last one too, so an empty entry stands for a bare empty
// line: {"", "a"} gives "\na\n".
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Five-character fields cut from one text: the level names as they are kept,
// or, with `trimmed`, the codes without their blank.
std::vector<std::string> Entries(const std::string& joined, bool trimmed) {
    // A `joined` whose length is no multiple of five ends in one shorter entry, since substr stops
    // at the end of the text.
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < joined.size(); i += 5) {
        // With `trimmed` only four of the five characters are kept, so "TP2M PREC " gives "TP2M"
        // and "PREC"; level names such as "850  " keep their blanks.
        entries.push_back(joined.substr(i, trimmed ? 4 : 5));
    }
    return entries;
}

// Forty-five codes in five texts, each entry five characters with its trailing blank; the last
// text holds only five, so the 45-code case ends on a short line.
const std::string kCodes1 = "PSLM PSLC TP2M MXTP MNTP DP2M U10M V10M U100 V100 ";
const std::string kCodes2 = "PREC PRCV PRGE NEVE CLSF CSSF GHFL TSFC TGSC TGRZ ";
const std::string kCodes3 = "USSL UZRS SMAV RNOF RNSG EVPP LWNV MDNV HINV OCIS ";
const std::string kCodes4 = "OLIS OCES OLES ROCE ROLE ALBE CAPE AGPL ZGEO UVEL ";
const std::string kCodes5 = "VVEL TEMP UMRL OMEG UMES ";
const std::string kLevels = "1000 925  850  750  650  500  350  300  250  200  ";

// Expected shape: an empty line first, each line indented by five blanks, and one more empty line
// only when the last line holds exactly ten entries. Three codes give no extra line, twenty give
// two full lines and the extra one, and forty-five end on a line of five without it.
TEST(NameBlock, TenEntriesToALineAndAnEmptyLineAfterAFullLast) {
    const struct {
        const char* Name;
        std::string Joined;
        bool Codes;  // four-character codes, padded by the printer
        std::string Expected;
    } cases[] = {
        {"3 codes", "TP2M PREC TEMP ", true, "\n     TP2M PREC TEMP \n"},
        {"10 codes", kCodes1, true, "\n     " + kCodes1 + "\n\n"},
        {"20 codes", kCodes1 + kCodes2, true, "\n     " + kCodes1 + "\n     " + kCodes2 + "\n\n"},
        {"45 codes", kCodes1 + kCodes2 + kCodes3 + kCodes4 + kCodes5, true,
         Lines({"", "     " + kCodes1, "     " + kCodes2, "     " + kCodes3, "     " + kCodes4,
                "     " + kCodes5})},
        {"10 levels", kLevels, false, "\n     " + kLevels + "\n\n"},
        {"1 level", "1000 ", false, "\n     1000 \n"},
    };
    for (const auto& c : cases) {
        // A fresh stream per case, so one case's output cannot run into the next.
        std::ostringstream out;
        PrintNameBlock(out, Entries(c.Joined, c.Codes));
        EXPECT_EQ(out.str(), c.Expected) << c.Name;
    }
}

// The example run: Gregorian, 1 to 31 January 2005, a run from 00 h of the
// 1st, TP2M, PREC and TEMP one by one, 850 and 500 hPa, and a mask argument.
RunConfig ExampleConfig() {
    RunConfig config = test::MakeRunConfig();
    // The expected paths show only the text given here, such as "/dados/rodada/?D/...", so nothing
    // `Padded` adds past it may reach the summary.
    config.RunDirectory = Padded("/dados/rodada", 200);
    config.OutputDirectory = Padded("/dados/saida", 200);
    // The run label is used as it stands, with the start date right after it ("exp1_2005010100"),
    // while the output label gets an underscore before "YYYYMMDD".
    config.RunLabel = Padded("exp1_", 50);
    config.OutputLabel = Padded("exp1", 50);
    config.PointsX = 260;
    config.PointsY = 190;
    config.Crop = {1, 260, 1, 190};
    config.StartDate = {2005, 1, 1};
    config.EndDate = {2005, 1, 31};
    // Indexes count from zero in the order of kCodes1 to kCodes5 and kLevels: 2 is the third code,
    // TP2M, 10 is PREC, 41 is TEMP, the second of kCodes5; level 2 is 850 and level 5 is 500.
    config.VariableSelected[2] = true;   // TP2M
    config.VariableSelected[10] = true;  // PREC
    config.VariableSelected[41] = true;  // TEMP
    config.LevelSelected[2] = true;      // 850
    config.LevelSelected[5] = true;      // 500
    config.MaskGiven = true;
    config.MaskPath = "/dados/mascara.bin";
    return config;
}

// EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that returns
// a value; a failed validation still yields its text, and its output is put into the message.
std::string RunSummary(RunConfig config, const SummaryTexts& texts) {
    CalendarState calendar;
    std::ostringstream out;
    EXPECT_TRUE(ValidateRunConfig(config, calendar, out)) << out.str();
    Selection selection;
    EXPECT_TRUE(SelectVariablesAndLevels(config, calendar, texts, out, selection));
    return out.str();
}

// Lines 2 to 12 of the example, after its title.
const std::vector<std::string> kExampleSelection = {
    "",
    "   * EXTRAINDO VARIAVEIS ESPECIFICAS DE SUPERFICIE.",
    "   * EXTRAINDO VARIAVEIS ESPECIFICAS DE NIVEL.",
    "",
    "     TP2M PREC TEMP ",
    "",
    "   * SELECIONANDO NIVEIS ESPECIFICOS.",
    "",
    "     850  500  ",
    "",
};

TEST(RunSummary, ExampleRunByteForByteInBothPrograms) {
    const struct {
        const SummaryTexts* Texts;
        const char* Title;
        const char* Progress;
    } variants[] = {
        {&DailySummaryTexts, "// RESUMO DA EXTRACAO DE DADOS DIARIOS //",
         "GERANDO DADOS DIARIOS. VERIFIQUE A SAIDA ..."},
        {&MonthlySummaryTexts, "// RESUMO DA EXTRACAO DE DADOS MENSAIS //",
         "GERANDO DADOS MENSAIS. VERIFIQUE A SAIDA ..."},
    };
    for (const auto& v : variants) {
        std::vector<std::string> lines = {"", std::string("   ") + v.Title};
        lines.insert(lines.end(), kExampleSelection.begin(), kExampleSelection.end());
        for (const char* line : {
                 "   * PERIODO: 20050101 a 20050131 - CALENDARIO GREGORIANO",
                 "",
                 "   * DADOS DE ENTRADA: ",
                 "     /dados/rodada/?D/exp1_2005010100+YYYYMMDDHH_?D.bin",
                 "",
                 "   * DADOS DE SAIDA: ",
                 "     /dados/saida/exp1_YYYYMMDD.bin",
                 "",
                 "   * MASCARA:",
                 "     /dados/mascara.bin",
                 "",
             }) {
            lines.emplace_back(line);
        }
        lines.push_back(std::string("   ") + v.Progress);
        lines.emplace_back("");
        // The two header lines, ten selection lines, eleven fixed lines, the progress line and the
        // final empty line make 25; the count guards the expected list itself.
        ASSERT_EQ(lines.size(), 25u);
        EXPECT_EQ(RunSummary(ExampleConfig(), *v.Texts), Lines(lines)) << v.Title;
    }
}

// Each case changes only what it names, so the selection lines stay those of the example, and the
// expected tail alone differs.
TEST(RunSummary, PeriodPatternsAndMask) {
    const std::string longRun = "/" + std::string(199, 'r');
    const std::string longOut = "/" + std::string(199, 'o');
    const std::string longMask = "/" + std::string(250, 'm') + " x.bin";
    const struct {
        const char* Name;
        std::function<void(RunConfig&)> Change;
        std::vector<std::string> Tail;  // from the period line on
    } cases[] = {
        {"360-day calendar without a mask",
         [](RunConfig& c) {
             // The 360-day calendar prints its name with two trailing blanks, and without
             // `MaskGiven` the mask lines are left out entirely.
             c.GregorianCalendar = false;
             c.Calendar360 = true;
             c.EndDate.Day = 30;
             c.MaskGiven = false;
             c.MaskPath.clear();
         },
         {"   * PERIODO: 20050101 a 20050130 - CALENDARIO 360 DIAS  ", "",
          "   * DADOS DE ENTRADA: ", "     /dados/rodada/?D/exp1_2005010100+YYYYMMDDHH_?D.bin", "",
          "   * DADOS DE SAIDA: ", "     /dados/saida/exp1_YYYYMMDD.bin", "",
          "   GERANDO DADOS DIARIOS. VERIFIQUE A SAIDA ...", ""}},
        {"blank directories and a blank mask argument",
         [](RunConfig& c) {
             // All-blank directories leave only the separator: the input pattern starts "/?D/" and
             // the output "/exp1_".
             c.RunDirectory = std::string(200, ' ');
             c.OutputDirectory = std::string(200, ' ');
             // A blank mask argument prints an empty path line after the mask heading, just as an
             // empty one does.
             c.MaskPath = "   ";
         },
         {"   * PERIODO: 20050101 a 20050131 - CALENDARIO GREGORIANO", "",
          "   * DADOS DE ENTRADA: ", "     /?D/exp1_2005010100+YYYYMMDDHH_?D.bin", "",
          "   * DADOS DE SAIDA: ", "     /exp1_YYYYMMDD.bin", "", "   * MASCARA:", "     ", "",
          "   GERANDO DADOS DIARIOS. VERIFIQUE A SAIDA ...", ""}},
        {"empty mask argument",
         [](RunConfig& c) { c.MaskPath.clear(); },
         {"   * PERIODO: 20050101 a 20050131 - CALENDARIO GREGORIANO", "",
          "   * DADOS DE ENTRADA: ", "     /dados/rodada/?D/exp1_2005010100+YYYYMMDDHH_?D.bin", "",
          "   * DADOS DE SAIDA: ", "     /dados/saida/exp1_YYYYMMDD.bin", "",
          "   * MASCARA:", "     ", "", "   GERANDO DADOS DIARIOS. VERIFIQUE A SAIDA ...", ""}},
        {"full-width names are shown whole",
         [&](RunConfig& c) {
             // Directories of 200 characters and labels of 50 are shown whole; the mask path keeps
             // its inner blank ("m... x.bin") but not its two trailing ones.
             c.RunDirectory = longRun;
             c.OutputDirectory = longOut;
             c.RunLabel = std::string(50, 'L');
             c.OutputLabel = std::string(50, 'X');
             c.MaskPath = longMask + "  ";
         },
         {"   * PERIODO: 20050101 a 20050131 - CALENDARIO GREGORIANO", "",
          "   * DADOS DE ENTRADA: ",
          "     " + longRun + "/?D/" + std::string(50, 'L') + "2005010100+YYYYMMDDHH_?D.bin", "",
          "   * DADOS DE SAIDA: ", "     " + longOut + "/" + std::string(50, 'X') + "_YYYYMMDD.bin",
          "", "   * MASCARA:", "     " + longMask, "",
          "   GERANDO DADOS DIARIOS. VERIFIQUE A SAIDA ...", ""}},
    };
    for (const auto& c : cases) {
        // A fresh example configuration for every case, so no change carries over to the next.
        RunConfig config = ExampleConfig();
        c.Change(config);
        std::vector<std::string> lines = {"", "   // RESUMO DA EXTRACAO DE DADOS DIARIOS //"};
        lines.insert(lines.end(), kExampleSelection.begin(), kExampleSelection.end());
        lines.insert(lines.end(), c.Tail.begin(), c.Tail.end());
        EXPECT_EQ(RunSummary(config, DailySummaryTexts), Lines(lines)) << c.Name;
    }
}

}  // namespace
}  // namespace crop

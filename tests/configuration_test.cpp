/*
 * Tests the run-configuration reader and writer against fixtures of the input-file template in its
 * daily and monthly variants. Helpers split a fixture into lines, write digits or text into fixed
 * columns and join the lines again. ReadFromText then writes the result into a scratch directory
 * so that ReadRunConfig reads it from disk. Tables of cases cover the field converters for
 * integers, reals and flags, where each field sits in the 63 lines that are read, the fatal stops
 * for files that cannot be read or opened, and the template writer's refusal to replace an
 * existing path. FilledInputFile and ReadBackRealText are checked by writing a config and reading
 * it back bit for bit.
 */
#include "shared/configuration.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "shared/catalogue.hpp"
#include "shared/messages.hpp"
#include "support/test_support.hpp"

namespace crop {
namespace {

using test::Fixture;
using test::Padded;
using test::ReadBytes;
using test::ScratchDir;
using test::WriteBytes;

// The notice WriteInputTemplate prints before it tries to create the file; when creation fails,
// CreateError follows it on the same stream.
const std::string Notice =
    "\n   MSG # GERANDO ARQUIVO 'InputFile.txt'. EDITE-O E RODE NOVAMENTE O SCRIPT.\n\n";
const std::string CreateError =
    "\n   ERR # IMPOSSIVEL CRIAR ARQUIVO DE ENTRADA DE DADOS, 'InputFile.txt'. VERIFIQUE A "
    "PERMISSAO DO DIRETORIO.\n";

// Pairs each template variant with the fixture holding its expected text, so each template test
// runs once per variant.
struct VariantFixture {
    TemplateVariant Variant;
    const char* File;
};
constexpr VariantFixture Variants[] = {{TemplateVariant::Daily, "InputFile.daily.txt"},
                                       {TemplateVariant::Monthly, "InputFile.monthly.txt"}};

// Cuts the text at each line feed and drops the line feeds. A final line feed ends the last line
// and does not start an empty one, so for text ending in a line feed, JoinLines gives the same
// text back.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Ends every line, the last included, with one line feed.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Overwrites line `line` from column `column` on (both from 1).
void Put(std::vector<std::string>& lines, int line, std::size_t column, const std::string& text) {
    // at() throws for a line number outside the file instead of writing past the vector. A line
    // shorter than the edit is padded with blanks first, so a "T" put at column 58 of a 40-column
    // line leaves columns 41 to 57 blank.
    std::string& target = lines.at(static_cast<std::size_t>(line - 1));
    if (target.size() < column - 1 + text.size()) {
        target.resize(column - 1 + text.size(), ' ');
    }
    target.replace(column - 1, text.size(), text);
}

// Keeps columns 1 to 42 of line `line` and puts `rest` from column 43 on.
void Retail(std::vector<std::string>& lines, int line, const std::string& rest) {
    std::string& target = lines.at(static_cast<std::size_t>(line - 1));
    // In the edits below, column 43 holds the field's opening parenthesis, so `rest` begins with
    // "(" and the first value starts at column 44.
    target = target.substr(0, 42) + rest;
}

// The template with the run start and the two extraction dates given digits.
std::vector<std::string> FilledLines(const char* fixture) {
    std::vector<std::string> lines = SplitLines(Fixture(fixture));
    Put(lines, 22, 44, "2006010100");
    Put(lines, 27, 44, "20060102");
    Put(lines, 28, 44, "20060131");
    return lines;
}

// What an editor does when it turns TABs into blanks up to 8-column stops.
std::string ExpandTabs(const std::string& line) {
    std::string expanded;
    for (const char c : line) {
        if (c == '\t') {
            // The blanks reach the next multiple of 8 columns: after "ab", a TAB adds six blanks
            // and the next character lands in column 9.
            expanded.append(8 - expanded.size() % 8, ' ');
        } else {
            expanded += c;
        }
    }
    return expanded;
}

// Goes through a real file in a fresh scratch directory, so each case follows the same
// open-and-read path as a run.
RunConfig ReadFromText(const std::string& text) {
    ScratchDir dir;
    WriteBytes(dir / "InputFile.txt", text);
    RunConfig config;
    ReadRunConfig((dir / "InputFile.txt").string(), config);
    return config;
}

// The values the template holds once FilledLines has filled in the three dates. Text fields come
// back padded to their full widths, 200 columns for directories and 50 for labels, and no variable
// or level is selected.
void ExpectTemplateDefaults(const RunConfig& config) {
    EXPECT_EQ(config.RunDirectory,
              Padded("/stornext/online18/usuario/Rodadas/Kav_ModeloCI/??km/RCP?\?/timeslice/binctl",
                     200));
    EXPECT_EQ(config.OutputDirectory.size(), 200u);
    EXPECT_EQ(config.PointsX, 260);
    EXPECT_EQ(config.PointsY, 190);
    EXPECT_EQ(config.FirstLatitude, -27.0f);
    EXPECT_EQ(config.FirstLongitude, -53.5f);
    EXPECT_FALSE(config.GregorianCalendar);
    EXPECT_TRUE(config.Calendar360);
    EXPECT_EQ(config.RunStart.Year, 2006);
    EXPECT_EQ(config.RunStart.Month, 1);
    EXPECT_EQ(config.RunStart.Day, 1);
    EXPECT_EQ(config.RunStart.Hour, 0);
    EXPECT_EQ(config.RunLabel, Padded("Kav_ModeloCI_??km", 50));
    EXPECT_EQ(config.UndefValue, -9999.0f);
    EXPECT_EQ(config.StartDate.Year, 2006);
    EXPECT_EQ(config.StartDate.Month, 1);
    EXPECT_EQ(config.StartDate.Day, 2);
    EXPECT_EQ(config.EndDate.Year, 2006);
    EXPECT_EQ(config.EndDate.Month, 1);
    EXPECT_EQ(config.EndDate.Day, 31);
    EXPECT_EQ(config.Crop.CropFirstX, 1);
    EXPECT_EQ(config.Crop.CropLastX, 260);
    EXPECT_EQ(config.Crop.CropFirstY, 1);
    EXPECT_EQ(config.Crop.CropLastY, 190);
    EXPECT_EQ(config.OutputLabel, Padded("Kav_ModeloCI_??km", 50));
    EXPECT_FALSE(config.AllSurfaceVariables);
    EXPECT_FALSE(config.AllLevelVariables);
    EXPECT_FALSE(config.AllLevels);
    for (const bool selected : config.VariableSelected) {
        EXPECT_FALSE(selected);
    }
    for (const bool selected : config.LevelSelected) {
        EXPECT_FALSE(selected);
    }
    EXPECT_TRUE(config.SplitByVariable);
}

// Compares the whole generated text, so any changed blank, TAB or line ending in InputFileTemplate
// shows here.
TEST(InputFileTemplate, MatchesTheTranscribedTemplateByteForByte) {
    for (const VariantFixture& variant : Variants) {
        SCOPED_TRACE(variant.File);
        EXPECT_EQ(InputFileTemplate(variant.Variant), Fixture(variant.File));
    }
}

enum class FieldKind { Integer, Real, Flag };

// One row of the conversion table. A Columns of 0 expects the whole field to be consumed. An empty
// Error expects success, and then only the value field that matches Kind is compared.
struct ConversionCase {
    FieldKind Kind;
    std::string_view Field;
    int32_t Integer = 0;
    float Real = 0.0f;
    bool Flag = false;
    std::size_t Columns = 0;  // 0: the whole field
    std::string_view Error = {};
};

constexpr float Inf = std::numeric_limits<float>::infinity();

// A comma ends a field early and is counted in Columns: "1,9x " consumes two columns and gives 1.
// Traced for reals, "15D1" has no point, so 15 becomes 0.015, and D1 multiplies it by 10 to give
// 0.15; "125-1" gives 0.125 times 0.1.
const ConversionCase ConversionCases[] = {
    // Integers: blanks anywhere after the sign are ignored.
    {.Kind = FieldKind::Integer, .Field = "00260", .Integer = 260},
    {.Kind = FieldKind::Integer, .Field = "2 6 0", .Integer = 260},
    {.Kind = FieldKind::Integer, .Field = " 260 ", .Integer = 260},
    {.Kind = FieldKind::Integer, .Field = "-  27", .Integer = -27},
    {.Kind = FieldKind::Integer, .Field = "     ", .Integer = 0},
    {.Kind = FieldKind::Integer, .Field = "  -  ", .Integer = 0},
    {.Kind = FieldKind::Integer, .Field = "+    ", .Integer = 0},
    {.Kind = FieldKind::Integer, .Field = "1,9x ", .Integer = 1, .Columns = 2},
    {.Kind = FieldKind::Integer, .Field = ",    ", .Integer = 0, .Columns = 1},
    {.Kind = FieldKind::Integer, .Field = "2147483647", .Integer = 2147483647},
    {.Kind = FieldKind::Integer, .Field = "-2147483648", .Integer = -2147483647 - 1},
    {.Kind = FieldKind::Integer,
     .Field = "2147483648",
     .Error = "the value exceeds the 32-bit integer range"},
    {.Kind = FieldKind::Integer,
     .Field = "-99999999999",
     .Error = "the value exceeds the 32-bit integer range"},
    {.Kind = FieldKind::Integer, .Field = "YYYY", .Error = "'Y' cannot stand in an integer field"},
    {.Kind = FieldKind::Integer, .Field = "1.5  ", .Error = "'.' cannot stand in an integer field"},
    {.Kind = FieldKind::Integer,
     .Field = "\t260 ",
     .Error = "'\\t' cannot stand in an integer field"},
    {.Kind = FieldKind::Integer, .Field = "26-  ", .Error = "'-' cannot stand in an integer field"},
    {.Kind = FieldKind::Integer, .Field = "+-5  ", .Error = "'-' cannot stand in an integer field"},
    // Reals: without a point the last three digits are decimals.
    {.Kind = FieldKind::Real, .Field = " -27.000", .Real = -27.0f},
    {.Kind = FieldKind::Real, .Field = "-9999.0000000", .Real = -9999.0f},
    {.Kind = FieldKind::Real, .Field = "-00009999.000", .Real = -9999.0f},
    {.Kind = FieldKind::Real, .Field = "     125", .Real = 0.125f},
    {.Kind = FieldKind::Real, .Field = "-27     ", .Real = -0.027f},
    {.Kind = FieldKind::Real, .Field = " -2 7. 5", .Real = -27.5f},
    {.Kind = FieldKind::Real, .Field = "1.2.5   ", .Real = 12.5f},
    {.Kind = FieldKind::Real, .Field = "1.5E2   ", .Real = 150.0f},
    {.Kind = FieldKind::Real, .Field = "2.5d+1  ", .Real = 25.0f},
    {.Kind = FieldKind::Real, .Field = "15D1    ", .Real = 0.15f},
    {.Kind = FieldKind::Real, .Field = "1.5e-1  ", .Real = 0.15f},
    {.Kind = FieldKind::Real, .Field = "1.5+2   ", .Real = 150.0f},
    {.Kind = FieldKind::Real, .Field = "125-1   ", .Real = 0.0125f},
    {.Kind = FieldKind::Real, .Field = "        ", .Real = 0.0f},
    {.Kind = FieldKind::Real, .Field = "   -    ", .Real = -0.0f},
    {.Kind = FieldKind::Real, .Field = "   .    ", .Real = 0.0f},
    {.Kind = FieldKind::Real, .Field = "-27.5,xy", .Real = -27.5f, .Columns = 6},
    {.Kind = FieldKind::Real, .Field = " INF    ", .Real = Inf},
    {.Kind = FieldKind::Real, .Field = "-infinity", .Real = -Inf},
    {.Kind = FieldKind::Real, .Field = "  NaN   ", .Real = std::numeric_limits<float>::quiet_NaN()},
    // Just above the midpoint of 1 and the next float: one correct rounding
    // gives the upper float, a detour through double would give 1.
    {.Kind = FieldKind::Real,
     .Field = "1.0000000596046447753906251",
     .Real = 1.00000011920928955078125f},
    {.Kind = FieldKind::Real, .Field = "1.5x    ", .Error = "'x' cannot stand in a real field"},
    {.Kind = FieldKind::Real, .Field = "1.5E2.0 ", .Error = "'.' cannot stand in a real field"},
    {.Kind = FieldKind::Real, .Field = "E5      ", .Error = "'E' cannot stand in a real field"},
    {.Kind = FieldKind::Real, .Field = "--1     ", .Error = "'-' cannot stand in a real field"},
    {.Kind = FieldKind::Real, .Field = "-27\t    ", .Error = "'\\t' cannot stand in a real field"},
    {.Kind = FieldKind::Real, .Field = "1.5E    ", .Error = "the exponent has no digits"},
    {.Kind = FieldKind::Real, .Field = "1.5d-   ", .Error = "the exponent has no digits"},
    {.Kind = FieldKind::Real, .Field = "1.5+    ", .Error = "the exponent has no digits"},
    // Flags: one column, whatever follows.
    {.Kind = FieldKind::Flag, .Field = "T", .Flag = true},
    {.Kind = FieldKind::Flag, .Field = "t", .Flag = true},
    {.Kind = FieldKind::Flag, .Field = "TRUE", .Flag = true, .Columns = 1},
    {.Kind = FieldKind::Flag, .Field = "F", .Flag = false},
    {.Kind = FieldKind::Flag, .Field = "f", .Flag = false},
    {.Kind = FieldKind::Flag, .Field = " ", .Flag = false},
    {.Kind = FieldKind::Flag, .Field = ",", .Flag = false},
    {.Kind = FieldKind::Flag, .Field = ".", .Error = "'.' cannot stand in a flag field"},
    {.Kind = FieldKind::Flag, .Field = "1", .Error = "'1' cannot stand in a flag field"},
    {.Kind = FieldKind::Flag, .Field = "\t", .Error = "'\\t' cannot stand in a flag field"},
    {.Kind = FieldKind::Flag, .Field = "\r", .Error = "'\\r' cannot stand in a flag field"},
};

// Checks what every kind shares: the error text and, on success, the number of columns consumed.
template <typename T>
void ExpectConversion(const FieldValue<T>& got, const ConversionCase& c) {
    EXPECT_EQ(got.Error, c.Error);
    if (c.Error.empty()) {
        EXPECT_EQ(got.Columns, c.Columns == 0 ? c.Field.size() : c.Columns);
    }
}

TEST(FieldConversion, FollowsTheRulesOfEachKind) {
    for (const ConversionCase& c : ConversionCases) {
        SCOPED_TRACE("field \"" + std::string(c.Field) + "\"");
        switch (c.Kind) {
            case FieldKind::Integer: {
                const FieldValue<int32_t> got = ConvertInteger(c.Field);
                ExpectConversion(got, c);
                if (c.Error.empty()) {
                    EXPECT_EQ(got.Value, c.Integer);
                }
                break;
            }
            case FieldKind::Real: {
                const FieldValue<float> got = ConvertReal(c.Field);
                ExpectConversion(got, c);
                // A NaN never compares equal, so a NaN case only needs a NaN result, whatever its
                // sign or payload.
                if (c.Error.empty() && std::isnan(c.Real)) {
                    EXPECT_TRUE(std::isnan(got.Value));
                } else if (c.Error.empty()) {
                    // Bits, so that -0.0 and the last bit of a rounding count.
                    EXPECT_EQ(std::bit_cast<uint32_t>(got.Value), std::bit_cast<uint32_t>(c.Real))
                        << got.Value << " instead of " << c.Real;
                }
                break;
            }
            case FieldKind::Flag: {
                const FieldValue<bool> got = ConvertFlag(c.Field);
                ExpectConversion(got, c);
                if (c.Error.empty()) {
                    EXPECT_EQ(got.Value, c.Flag);
                }
                break;
            }
        }
    }
}

// The filled template must read to the same defaults in both variants.
TEST(ReadRunConfig, TemplateWithDatesFilledReadsTheDefaultsInBothVariants) {
    for (const VariantFixture& variant : Variants) {
        SCOPED_TRACE(variant.File);
        ExpectTemplateDefaults(ReadFromText(JoinLines(FilledLines(variant.File))));
    }
}

// Changes to the file that leave every value as it was.
struct HarmlessChange {
    const char* Name;
    // Maps the filled text to a changed text that must still read to the same config.
    std::function<std::string(const std::string&)> Apply;
};

TEST(ReadRunConfig, LineEndingsAndLinesAfterTheLastReadTheSame) {
    const HarmlessChange changes[] = {
        {"carriage-return line-feed endings",
         [](const std::string& text) {
             std::string crlf;
             for (const char c : text) {
                 // Every line feed, the last one included, becomes a carriage return followed by a
                 // line feed, so every line also ends in a carriage return.
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             }
             return crlf;
         }},
        {"last line without a line feed",
         [](const std::string& text) { return text.substr(0, text.size() - 1); }},
        {"lines after line 63",
         [](const std::string& text) {
             return text + "xxxx (.) 1,2\n" + std::string(300, 'Z') + "\n\t\r\n";
         }},
    };
    const std::string filled = JoinLines(FilledLines("InputFile.daily.txt"));
    for (const HarmlessChange& change : changes) {
        SCOPED_TRACE(change.Name);
        ExpectTemplateDefaults(ReadFromText(change.Apply(filled)));
    }
}

struct LineEdit {
    const char* Name;
    std::function<void(std::vector<std::string>&)> Edit;
    // Edit changes a copy of the filled lines in place, and Check inspects the config read from
    // them.
    std::function<void(const RunConfig&)> Check;
};

TEST(ReadRunConfig, FieldsStandWhereTheLineEditsPutThem) {
    const LineEdit edits[] = {
        {"a comma ends an integer and moves the next field left",
         [](auto& lines) { Retail(lines, 29, "(1,) / (00260)"); },
         [](const RunConfig& config) {
             // The first field takes columns 44 and 45, up to and including its comma. The second
             // field's five columns therefore move three to the left, from 54-58 to 51-55, which
             // is exactly where "00260" stands.
             EXPECT_EQ(config.Crop.CropFirstX, 1);
             EXPECT_EQ(config.Crop.CropLastX, 260);
         }},
        {"a comma ends a real and moves the next field left",
         [](auto& lines) { Retail(lines, 19, "(-27.5,) / ( -53.500)"); },
         [](const RunConfig& config) {
             // The first real stops after six of its eight columns, so the second moves two
             // columns to the left, from 57-64 to 55-62, which still holds " -53.500".
             EXPECT_EQ(config.FirstLatitude, -27.5f);
             EXPECT_EQ(config.FirstLongitude, -53.5f);
         }},
        {"commas split the run start", [](auto& lines) { Retail(lines, 22, "(2006,7,1,6)"); },
         [](const RunConfig& config) {
             // Month ",7" ends at its comma; day "7," and hour "1," follow.
             EXPECT_EQ(config.RunStart.Year, 2006);
             // A comma as the first character of a field gives 0, just as a blank integer field
             // does.
             EXPECT_EQ(config.RunStart.Month, 0);
             EXPECT_EQ(config.RunStart.Day, 7);
             EXPECT_EQ(config.RunStart.Hour, 1);
         }},
        {"every level flag set, TABs kept",
         [](auto& lines) {
             for (const std::size_t column : {16, 30, 44, 58}) {
                 Put(lines, 59, column, "T");
             }
         },
         [](const RunConfig& config) {
             // Entries not listed in the std::array are false, so only the first four levels are
             // expected to be on.
             const std::array<bool, LevelTotal> expected{true, true, true, true};
             EXPECT_EQ(config.LevelSelected, expected);
         }},
        {"every level flag set, TABs turned into blanks",
         [](auto& lines) {
             for (const std::size_t column : {16, 30, 44, 58}) {
                 Put(lines, 59, column, "T");
             }
             lines[58] = ExpandTabs(lines[58]);
         },
         [](const RunConfig& config) {
             // Only the first flag is still in its column; blanks stand in the others.
             const std::array<bool, LevelTotal> expected{true};
             EXPECT_EQ(config.LevelSelected, expected);
         }},
        {"flags in lower case and the last of every row",
         [](auto& lines) {
             Put(lines, 20, 44, "t");
             Put(lines, 21, 44, "f");
             Put(lines, 49, 30, "t");
             Put(lines, 52, 44, "T");
             Put(lines, 61, 30, "T");
         },
         [](const RunConfig& config) {
             EXPECT_TRUE(config.GregorianCalendar);
             EXPECT_FALSE(config.Calendar360);
             for (int position = 1; position <= VariableCount; ++position) {
                 EXPECT_EQ(config.VariableSelected[static_cast<std::size_t>(position - 1)],
                           position == 38 || position == 45)
                     << "variable " << position;
             }
             const std::array<bool, LevelTotal> expected{false, false, false, false, false,
                                                         false, false, false, false, true};
             EXPECT_EQ(config.LevelSelected, expected);
         }},
        {"short lines read blanks",
         [](auto& lines) {
             Retail(lines, 17, "(");
             Retail(lines, 31, "(abc");
             lines[62].resize(42);
         },
         [](const RunConfig& config) {
             EXPECT_EQ(config.PointsX, 0);
             EXPECT_EQ(config.OutputLabel, Padded("abc", 50));
             EXPECT_FALSE(config.SplitByVariable);
         }},
        {"text keeps its blanks, TABs, parentheses and carriage returns",
         [](auto& lines) {
             // The carriage return here is placed by the edit itself inside the field, not by a
             // line ending, so it stays part of the directory.
             Retail(lines, 13, "( /run\tA)\r");
             Retail(lines, 23, "(lab) x");
         },
         [](const RunConfig& config) {
             EXPECT_EQ(config.RunDirectory, Padded(" /run\tA)\r", 200));
             EXPECT_EQ(config.RunLabel, Padded("lab) x", 50));
         }},
    };
    for (const LineEdit& edit : edits) {
        SCOPED_TRACE(edit.Name);
        // Each edit starts from a fresh copy of the filled daily template, so no edit sees
        // another's changes.
        std::vector<std::string> lines = FilledLines("InputFile.daily.txt");
        edit.Edit(lines);
        edit.Check(ReadFromText(JoinLines(lines)));
    }
}

// Text builds the file's bytes, and Reason is the exact reason the FatalError must carry.
struct BrokenFile {
    const char* Name;
    std::function<std::string()> Text;
    const char* Reason;
};

TEST(ReadRunConfig, StopsAtTheFirstFieldOrLineThatCannotBeRead) {
    const BrokenFile files[] = {
        {"unchanged template", [] { return Fixture("InputFile.daily.txt"); },
         "line 22, columns 44-47: 'Y' cannot stand in an integer field"},
        {"62 lines",
         [] {
             std::vector<std::string> lines = FilledLines("InputFile.daily.txt");
             lines.pop_back();
             return JoinLines(lines);
         },
         "the file ends before line 63"},
        {"empty file", [] { return std::string(); }, "the file ends before line 1"},
        {"TABs turned into blanks",
         [] {
             std::vector<std::string> lines = FilledLines("InputFile.daily.txt");
             for (std::string& line : lines) {
                 line = ExpandTabs(line);
             }
             return JoinLines(lines);
         },
         // The "PSLC" of line 40 moves under column 44.
         "line 40, column 44: 'C' cannot stand in a flag field"},
        {"digit in a flag column",
         [] {
             std::vector<std::string> lines = FilledLines("InputFile.monthly.txt");
             Put(lines, 63, 43, "1");
             return JoinLines(lines);
         },
         "line 63, column 43: '1' cannot stand in a flag field"},
        {"a comma moves the second real onto the text between the fields",
         [] {
             // The first real consumes columns 44-47 up to its comma, four of its eight. The
             // second real's columns therefore move four to the left, from 57-64 to 53-60, where
             // the '/' between the fields comes first.
             std::vector<std::string> lines = FilledLines("InputFile.daily.txt");
             Retail(lines, 19, "(-27,000) / ( -53.500)");
             return JoinLines(lines);
         },
         "line 19, columns 53-60: '/' cannot stand in a real field"},
    };
    for (const BrokenFile& file : files) {
        SCOPED_TRACE(file.Name);
        ScratchDir dir;
        const std::string path = (dir / "InputFile.txt").string();
        WriteBytes(path, file.Text());
        RunConfig config;
        try {
            // ReadRunConfig must throw; reaching ADD_FAILURE means the file was accepted.
            ReadRunConfig(path, config);
            ADD_FAILURE() << "no FatalError";
        } catch (const FatalError& error) {
            // A read failure carries the operation "read of" and the path as given, with the line
            // and columns inside the reason.
            EXPECT_EQ(error.Operation(), "read of");
            EXPECT_EQ(error.File(), path);
            EXPECT_EQ(error.Reason(), file.Reason);
        }
    }
}

TEST(ReadRunConfig, AFileThatCannotBeOpenedIsAFatalStop) {
    ScratchDir dir;
    // Besides a missing path, a directory bearing the input file's name and a regular file used as
    // a directory give two more open failures.
    std::filesystem::create_directory(dir / "InputFile.txt");
    WriteBytes(dir / "plain", "x");
    const std::pair<std::string, std::string> cases[] = {
        {(dir / "missing").string(), "No such file or directory"},
        {(dir / "InputFile.txt").string(), "Is a directory"},
        {(dir / "plain" / "InputFile.txt").string(), "Not a directory"},
    };
    // The expected reasons are the system's error texts for a missing path, a directory and a
    // non-directory.
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        RunConfig config;
        try {
            ReadRunConfig(path, config);
            ADD_FAILURE() << "no FatalError";
        } catch (const FatalError& error) {
            EXPECT_EQ(error.Operation(), "open of");
            EXPECT_EQ(error.File(), path);
            EXPECT_EQ(error.Reason(), reason);
        }
    }
}

TEST(WriteInputTemplate, PrintsTheNoticeAndCreatesTheTemplate) {
    for (const VariantFixture& variant : Variants) {
        SCOPED_TRACE(variant.File);
        ScratchDir dir;
        std::ostringstream out;
        // Success means a true result, the notice alone on the stream and a file equal to the
        // fixture.
        EXPECT_TRUE(WriteInputTemplate(variant.Variant, out, (dir / "InputFile.txt").string()));
        EXPECT_EQ(out.str(), Notice);
        EXPECT_EQ(ReadBytes(dir / "InputFile.txt"), Fixture(variant.File));
    }
}

TEST(WriteInputTemplate, ReportsAFileItCannotCreateAndReplacesNothing) {
    ScratchDir dir;
    WriteBytes(dir / "InputFile.txt", "kept\n");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory(dir / "sub" / "InputFile.txt");
    // Each path either exists already or cannot be created. The writer must return false and print
    // the creation error after the notice.
    const std::string cases[] = {
        "InputFile.txt",                // an existing file
        "sub/InputFile.txt",            // an existing directory
        "missing/InputFile.txt",        // a missing directory
        "InputFile.txt/InputFile.txt",  // below a regular file
    };
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        std::ostringstream out;
        EXPECT_FALSE(WriteInputTemplate(TemplateVariant::Daily, out, (dir / name).string()));
        EXPECT_EQ(out.str(), Notice + CreateError);
    }
    // The existing file keeps its bytes, the directory stays empty and no missing directory was
    // created along the path.
    EXPECT_EQ(ReadBytes(dir / "InputFile.txt"), "kept\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub" / "InputFile.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Every setting that the reader fills, reals by their bits.
auto Settings(const RunConfig& c) {
    // Comparing reals by their bits makes -0.0 differ from 0.0 and lets a NaN equal itself, which
    // == on floats would not; the tuple lets one EXPECT_EQ compare every setting.
    const auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };
    return std::make_tuple(
        c.RunDirectory, c.OutputDirectory, c.PointsX, c.PointsY, bits(c.FirstLatitude),
        bits(c.FirstLongitude), c.GregorianCalendar, c.Calendar360, c.RunStart.Year,
        c.RunStart.Month, c.RunStart.Day, c.RunStart.Hour, c.RunLabel, bits(c.UndefValue),
        c.StartDate.Year, c.StartDate.Month, c.StartDate.Day, c.EndDate.Year, c.EndDate.Month,
        c.EndDate.Day, c.Crop.CropFirstX, c.Crop.CropLastX, c.Crop.CropFirstY, c.Crop.CropLastY,
        c.OutputLabel, c.AllSurfaceVariables, c.AllLevelVariables, c.VariableSelected, c.AllLevels,
        c.LevelSelected, c.SplitByVariable);
}

// A config whose settings differ from the template's and from each other's
// neighbours, texts at their full widths as the reader gives them.
RunConfig DistinctConfig() {
    RunConfig config;
    config.RunDirectory = Padded("/data/\trun (2D)", 200);
    config.OutputDirectory = std::string(200, 'o');
    // The numbers sit at the edges of their fields: 99999 is five digits, a crop bound of -9999
    // needs five columns with its sign, and the output label fills all 50 columns.
    config.PointsX = 99999;
    config.PointsY = 1;
    config.FirstLatitude = -33.25f;
    config.FirstLongitude = 0.1f;
    config.GregorianCalendar = true;
    config.RunStart = {1999, 12, 31, 18};
    config.RunLabel = Padded("run_", 50);
    config.UndefValue = 1e20f;
    config.StartDate = {2000, 2, 29};
    config.EndDate = {2001, 1, 2};
    // The crop bounds include negative values and zero, which the writer must fit and the reader
    // must read back.
    config.Crop = {-1, 99999, -9999, 0};
    config.OutputLabel = std::string(50, 'x');
    config.AllSurfaceVariables = true;
    for (std::size_t k = 0; k < config.VariableSelected.size(); ++k) {
        config.VariableSelected[k] = k % 3 == 0;
    }
    config.AllLevels = true;
    for (std::size_t k = 0; k < config.LevelSelected.size(); ++k) {
        config.LevelSelected[k] = k % 2 == 1;
    }
    config.SplitByVariable = false;
    return config;
}

TEST(FilledInputFile, ReadsBackAsTheConfigWrittenAndTouchesOnlyTheParentheses) {
    const RunConfig config = DistinctConfig();
    for (const VariantFixture& variant : Variants) {
        SCOPED_TRACE(variant.File);
        const std::string text = FilledInputFile(variant.Variant, config);
        RunConfig read;
        ParseRunConfig(text, "InputFile.txt", read);
        EXPECT_EQ(Settings(read), Settings(config));

        // The written text must keep the fixture's line count and each line's length, so values
        // are written into the existing columns and never widen a line.
        const std::vector<std::string> lines = SplitLines(text);
        const std::vector<std::string> blank = SplitLines(Fixture(variant.File));
        ASSERT_EQ(lines.size(), blank.size());
        for (std::size_t n = 0; n < lines.size(); ++n) {
            ASSERT_EQ(lines[n].size(), blank[n].size()) << "line " << n + 1;
            bool inside = false;  // the last parenthesis before column c opens
            for (std::size_t c = 0; c < lines[n].size(); ++c) {
                if (lines[n][c] != blank[n][c]) {
                    EXPECT_TRUE(inside && blank[n][c] != ')')
                        << "line " << n + 1 << ", column " << c + 1;
                }
                // Set after the check, so the '(' column counts as outside, while the ')' column
                // is excluded by the condition above; both parentheses must match the fixture.
                inside = blank[n][c] == '(' || (inside && blank[n][c] != ')');
            }
        }
    }
}

// The text just before the one column that setting `flag`, one of `config`'s,
// changes.
std::string LabelOfFlag(RunConfig& config, bool& flag) {
    // Renders the daily file once with the flag off and once with it on; the flag's column is the
    // first byte where the two texts differ.
    const std::string off = FilledInputFile(TemplateVariant::Daily, config);
    flag = true;
    const std::string on = FilledInputFile(TemplateVariant::Daily, config);
    const std::size_t column = static_cast<std::size_t>(
        std::mismatch(off.begin(), off.end(), on.begin()).first - off.begin());
    // Nothing after that column may change, so setting the flag moves no other byte.
    EXPECT_EQ(on.substr(column + 1), off.substr(column + 1));
    // rfind finds the line feed that ends the line before; on the first line it finds none, and
    // npos plus 1 wraps to 0.
    const std::size_t lineStart = off.rfind('\n', column) + 1;
    return off.substr(lineStart, column - lineStart);
}

TEST(FilledInputFile, EachFlagStandsBesideItsCodeOrPressure) {
    for (int position = 1; position <= VariableCount; ++position) {
        RunConfig config;
        const std::string label =
            LabelOfFlag(config, config.VariableSelected[static_cast<std::size_t>(position - 1)]);
        // The text before a variable's flag column ends with that variable's code and " - (", so
        // each flag is written beside the code printed just before it.
        EXPECT_TRUE(label.ends_with(std::string(Variable(position).Code) + " - ("))
            << "position " << position << ": " << label;
    }
    for (int level = 1; level <= LevelTotal; ++level) {
        RunConfig config;
        const std::string label =
            LabelOfFlag(config, config.LevelSelected[static_cast<std::size_t>(level - 1)]);
        // Levels are labelled by their pressure from LevelTable instead of a code.
        const int pressure = LevelTable[static_cast<std::size_t>(level - 1)].Pressure;
        EXPECT_TRUE(label.ends_with(std::to_string(pressure) + " - ("))
            << "level " << level << ": " << label;
    }
}

struct UnfitValue {
    const char* Name;
    std::function<void(RunConfig&)> Edit;
    // Form is passed to FilledInputFile as its third argument. Most cases pass an empty one; the
    // last case passes a form that returns one character more than the width.
    RealForm Form;
    const char* Message;
};

TEST(FilledInputFile, RefusesAValueThatDoesNotFitItsField) {
    // The directory field, columns 44-243, is 200 columns wide, so 201 characters fail. -10000
    // needs six columns where five stand, and -1.00000012e-30 has no 13-column text that converts
    // back to the same float.
    const UnfitValue cases[] = {
        {"a directory one column too long",
         [](RunConfig& c) { c.RunDirectory = std::string(201, 'd'); },
         {},
         "line 13, columns 44-243: the value does not fit its field"},
        {"a label with a line feed",
         [](RunConfig& c) { c.OutputLabel = "a\nb"; },
         {},
         "line 31, columns 44-93: a line feed cannot stand in a field"},
        {"six digits in five columns",
         [](RunConfig& c) { c.PointsY = 100000; },
         {},
         "line 18, columns 44-48: the value does not fit its field"},
        {"a minus sign and five digits",
         [](RunConfig& c) { c.Crop.CropLastX = -10000; },
         {},
         "line 29, columns 54-58: the value does not fit its field"},
        {"a real with no form that reads back",
         [](RunConfig& c) { c.UndefValue = -1.00000012e-30f; },
         {},
         "line 24, columns 44-56: the value does not fit its field"},
        {"a real's own form too long", [](RunConfig&) {},
         [](const float&, std::size_t width) { return std::string(width + 1, '1'); },
         "line 19, columns 44-51: the value does not fit its field"},
    };
    for (const UnfitValue& c : cases) {
        SCOPED_TRACE(c.Name);
        RunConfig config;
        c.Edit(config);
        try {
            // Each unfit value must make FilledInputFile throw std::invalid_argument naming the
            // field's line and columns, numbered as in the reader's errors.
            FilledInputFile(TemplateVariant::Daily, config, c.Form);
            ADD_FAILURE() << "no std::invalid_argument";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.Message);
        }
    }
}

TEST(ReadBackRealText, GivesTheMostDigitsThatFitAndReadBackTheSame) {
    // At width 13, a value that fits keeps as many decimals as fit, a large one switches to
    // exponent form, -0.0 keeps its sign, and infinities and NaN are right-aligned.
    const std::pair<float, std::string> forms[] = {
        {-9999.0f, "-9999.0000000"}, {0.1f, "0.10000000149"},
        {1e20f, "1.0000000E+20"},    {-Inf, "         -INF"},
        {-0.0f, "-0.0000000000"},    {std::numeric_limits<float>::quiet_NaN(), "          NAN"},
    };
    for (const auto& [value, form] : forms) {
        EXPECT_EQ(ReadBackRealText(value, 13), form);
    }
    // Any float that gets a text reads back from it, bit for bit; most get one.
    std::mt19937 bits(13);
    // The fixed seed of 13 gives the same 20000 bit patterns on every run, and random patterns can
    // include NaNs, infinities and subnormals.
    int written = 0;
    for (int k = 0; k < 20000; ++k) {
        const float value = std::bit_cast<float>(static_cast<uint32_t>(bits()));
        for (const std::size_t width : {std::size_t{8}, std::size_t{13}}) {
            const std::optional<std::string> text = ReadBackRealText(value, width);
            if (!text) {
                continue;
            }
            ++written;
            // A text must fill its width exactly and convert back through ConvertReal to the same
            // bits.
            ASSERT_EQ(text->size(), width);
            const FieldValue<float> read = ConvertReal(*text);
            ASSERT_TRUE(read.Ok()) << *text;
            EXPECT_TRUE(std::isnan(value)
                            ? std::isnan(read.Value)
                            : std::bit_cast<uint32_t>(read.Value) == std::bit_cast<uint32_t>(value))
                << value << " as '" << *text << "'";
        }
    }
    // Of the 40000 tries, two widths per value, more than 10000 must yield a text.
    EXPECT_GT(written, 10000);
}

// Runs in a death-test child, so that the file-size limit reaches no other
// test: status 3 when the write stops with the fatal error it must.
[[noreturn]] void WriteTemplateBeyondFileSizeLimit(const std::string& path) {
    // A file-size limit of 1000 bytes makes writes past that size fail. Ignoring SIGXFSZ makes the
    // write return an error instead of the signal ending the process.
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    std::ostringstream out;
    // _exit ends the child without running test teardown. Exit code 3 means the expected
    // FatalError on this path, 4 means a different one, and 0 means no error at all.
    try {
        WriteInputTemplate(TemplateVariant::Daily, out, path);
    } catch (const FatalError& error) {
        ::_exit(error.Operation() == "write of" && error.File() == path ? 3 : 4);
    }
    ::_exit(0);
}

TEST(WriteInputTemplate, AFailingWriteLeavesNoHalfWrittenTemplate) {
    ScratchDir dir;
    const std::string path = (dir / "InputFile.txt").string();
    // The child must exit with 3, so this test relies on the daily template being longer than 1000
    // bytes.
    EXPECT_EXIT(WriteTemplateBeyondFileSizeLimit(path), ::testing::ExitedWithCode(3), "");
    // After the failed write, nothing remains at the path, not even a partial file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace crop

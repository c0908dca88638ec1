// samplerun: writes a synthetic model run (surface and level run files, and
// on request an InputFile.txt for it) that daycrop and monthcrop read. Values
// are deterministic: the same options always give the same bytes.

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shared/calendar.hpp"
#include "shared/catalogue.hpp"
#include "shared/configuration.hpp"
#include "shared/file_io.hpp"
#include "shared/messages.hpp"
#include "shared/texts.hpp"

namespace {

constexpr std::string_view ProgramName = "samplerun";
// The catalogue's variables past the surface ones are the level variables: each level run file
// holds one record of them per variable, of every level.
constexpr int LevelVariableTotal = crop::VariableCount - crop::SurfaceVariableTotal;

// Printed as it stands by --help. The defaults in brackets are the initial values of Options, and
// the option names are those of OptionRules.
constexpr std::string_view UsageText =
    R"(Usage: samplerun --dir DIR --from YYYYMMDD --to YYYYMMDD [options]

Writes a synthetic model run: surface run files every 3 hours,
  DIR/2D/<label><run start>+<YYYYMMDDHH>_2D.bin (38 records of nx*ny reals),
and level run files every 6 hours,
  DIR/3D/<label><run start>+<YYYYMMDDHH>_3D.bin (7 records of 10 level grids,
  1000 hPa first), all little-endian 4-byte reals. Existing files of the same
names are replaced.

Run:
  --dir DIR               run directory; DIR/2D and DIR/3D are created
  --label TEXT            run label, the prefix of every run-file name (run_)
  --run-start YYYYMMDDHH  start of the run (the --from day at 00 h)
  --from YYYYMMDD         first day written
  --to YYYYMMDD           last day written, inclusive
  --no-previous-day       leave out the 15, 18 and 21 h surface files of the
                          day before --from (written by default)
  --nx N, --ny N          grid points in X and in Y, 1 to 99999 (260, 190)
  --calendar KIND         gregorian or 360 (gregorian)
  --seed N                seed of the values (1)

Values (each point of each record draws once; the fractions add up to 1 at most):
  --undef VALUE           the undefined value (-9999.0)
  --undef-fraction F      fraction of points that hold the undefined value (0)
  --nan-fraction F        fraction of points that hold NaN (0)
  --negative-fraction F   fraction of points that hold a small negative value (0)
  --smooth                let the other points vary smoothly over the grid (a
                          fixed pattern, a wave that moves in a few days and a
                          little noise) rather than draw independently, so that
                          a drawn field looks like a map

Files (LIST: comma-separated YYYYMMDDHH_2D or YYYYMMDDHH_3D times of the run):
  --missing LIST          leave these files out
  --truncate LIST         write these files one record short
  --hardlink              write one surface and one level file and hard-link
                          every other time step to them (all steps then hold
                          the values of the first); truncated files stay apart

InputFile.txt:
  --input-file PATH       also write an InputFile.txt for this run at PATH
  --output DIR            its output directory (DIR/../out)
  --lat0 DEG, --lon0 DEG  latitude and longitude of the first point (-27.0, -53.5)
  --crop X1,X2,Y1,Y2      crop window (the whole grid); not checked against the
                          grid, so that a refused window can be made on purpose
  --output-label TEXT     output label (the run label)
  --select CODES          comma-separated variable codes, ALL2D and/or ALL3D
  --levels LIST           comma-separated pressures in hPa, or ALL
  --make-output-dirs      create the output directory and one sub-directory
                          per selected code

  --help                  show this text

Exit status: 0 on success, 1 when a file or directory cannot be written,
2 on bad options.
)";

// A bad command line: reported with a hint and exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Surface files go under 2D, every 3 hours. Level files go under 3D, every 6 hours.
enum class Kind { Surface, Level };

// Filled option by option in command-line order. A later option of the same name overwrites an
// earlier one, and a list option replaces the list rather than adding to it.
struct Options {
    std::string RunDirectory;
    std::string Label = "run_";
    std::optional<std::string> RunStart;
    std::string From;
    std::string To;
    bool PreviousDay = true;
    int32_t PointsX = 260;
    int32_t PointsY = 190;
    bool Gregorian = true;
    uint64_t Seed = 1;
    float Undef = -9999.0f;
    float UndefFraction = 0.0f;
    float NanFraction = 0.0f;
    float NegativeFraction = 0.0f;
    bool Smooth = false;
    std::vector<std::string> Missing;
    std::vector<std::string> Truncate;
    bool Hardlink = false;
    std::optional<std::string> InputFilePath;
    std::optional<std::string> OutputDirectory;
    float FirstLatitude = -27.0f;
    float FirstLongitude = -53.5f;
    std::optional<std::string> Crop;
    std::optional<std::string> OutputLabel;
    std::vector<std::string> Select;
    std::vector<std::string> Levels;
    bool MakeOutputDirs = false;
    bool Help = false;
};

// Splits at commas and drops empty items, so "a,,b," gives {"a","b"} and "" gives nothing. A check
// of an item count therefore counts only the non-empty items.
std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // With no comma left, comma is npos and npos - start still reaches the end of the text, so
        // the last item is taken whole.
        const std::string_view item = text.substr(start, comma - start);
        if (!item.empty()) {
            items.emplace_back(item);
        }
        if (comma == std::string_view::npos) {
            return items;
        }
        start = comma + 1;
    }
}

// std::from_chars takes no leading blanks or '+', and it fails on overflow. Requiring end at the
// text's end rejects trailing characters, so "12x" and " 12" are both refused, as are values out
// of [low, high].
template <typename Integer>
Integer ParseInteger(std::string_view option, std::string_view text, Integer low, Integer high) {
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        throw UsageError("--" + std::string(option) + " takes an integer from " +
                         std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                         std::string(text) + "'");
    }
    return value;
}

// strtof skips leading blanks and accepts forms such as "nan", "inf" and hex floats. The whole
// text must be consumed, and an out-of-range value that sets ERANGE is refused.
float ParseReal(std::string_view option, const std::string& text) {
    char* end = nullptr;
    // errno is cleared first because strtof only sets it on a range error. A stale ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    const float value = std::strtof(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE) {
        throw UsageError("--" + std::string(option) + " takes a real number, not '" + text + "'");
    }
    return value;
}

float ParseFraction(std::string_view option, const std::string& text) {
    const float value = ParseReal(option, text);
    // Written as a negation so that NaN, which fails every comparison, is refused along with
    // values outside 0 to 1.
    if (!(value >= 0.0f && value <= 1.0f)) {
        throw UsageError("--" + std::string(option) + " takes a fraction from 0 to 1, not '" +
                         text + "'");
    }
    return value;
}

// One option of the command line: its name, whether it takes a value, and
// what it sets.
struct OptionRule {
    std::string_view Name;
    bool TakesValue;
    void (*Apply)(Options& options, const std::string& value);
};

using Value = const std::string&;

// Looked up by exact name in NextOption. The lambdas capture nothing, so they convert to the plain
// function pointer of OptionRule and the table can be constexpr.
constexpr OptionRule OptionRules[] = {
    {"dir", true, [](Options& o, Value v) { o.RunDirectory = v; }},
    {"label", true, [](Options& o, Value v) { o.Label = v; }},
    {"run-start", true, [](Options& o, Value v) { o.RunStart = v; }},
    {"from", true, [](Options& o, Value v) { o.From = v; }},
    {"to", true, [](Options& o, Value v) { o.To = v; }},
    {"no-previous-day", false, [](Options& o, Value) { o.PreviousDay = false; }},
    {"nx", true, [](Options& o, Value v) { o.PointsX = ParseInteger<int32_t>("nx", v, 1, 99999); }},
    {"ny", true, [](Options& o, Value v) { o.PointsY = ParseInteger<int32_t>("ny", v, 1, 99999); }},
    {"calendar", true,
     [](Options& o, Value v) {
         // The check is exact and case-sensitive: "Gregorian" or "360day" is refused.
         if (v != "gregorian" && v != "360") {
             throw UsageError("--calendar takes gregorian or 360, not '" + v + "'");
         }
         o.Gregorian = v == "gregorian";
     }},
    {"seed", true,
     [](Options& o, Value v) {
         // The whole unsigned range is accepted. A negative seed fails in from_chars, since the
         // type is unsigned.
         o.Seed = ParseInteger<uint64_t>("seed", v, 0, std::numeric_limits<uint64_t>::max());
     }},
    {"undef", true, [](Options& o, Value v) { o.Undef = ParseReal("undef", v); }},
    {"undef-fraction", true,
     [](Options& o, Value v) { o.UndefFraction = ParseFraction("undef-fraction", v); }},
    {"nan-fraction", true,
     [](Options& o, Value v) { o.NanFraction = ParseFraction("nan-fraction", v); }},
    {"negative-fraction", true,
     [](Options& o, Value v) { o.NegativeFraction = ParseFraction("negative-fraction", v); }},
    {"smooth", false, [](Options& o, Value) { o.Smooth = true; }},
    {"missing", true, [](Options& o, Value v) { o.Missing = SplitList(v); }},
    {"truncate", true, [](Options& o, Value v) { o.Truncate = SplitList(v); }},
    {"hardlink", false, [](Options& o, Value) { o.Hardlink = true; }},
    {"input-file", true, [](Options& o, Value v) { o.InputFilePath = v; }},
    {"output", true, [](Options& o, Value v) { o.OutputDirectory = v; }},
    {"lat0", true, [](Options& o, Value v) { o.FirstLatitude = ParseReal("lat0", v); }},
    {"lon0", true, [](Options& o, Value v) { o.FirstLongitude = ParseReal("lon0", v); }},
    {"crop", true, [](Options& o, Value v) { o.Crop = v; }},
    {"output-label", true, [](Options& o, Value v) { o.OutputLabel = v; }},
    {"select", true, [](Options& o, Value v) { o.Select = SplitList(v); }},
    {"levels", true, [](Options& o, Value v) { o.Levels = SplitList(v); }},
    {"make-output-dirs", false, [](Options& o, Value) { o.MakeOutputDirs = true; }},
    {"help", false, [](Options& o, Value) { o.Help = true; }},
};

// An option as given, with its value: after "=" in the same argument, else,
// for an option that takes one, the next argument.
struct GivenOption {
    // A reference into OptionRules, whose static storage outlives any GivenOption.
    const OptionRule& Rule;
    std::string Value;
};

// The option of argv[i]; `i` moves on to the value when that is the next argument.
GivenOption NextOption(int argc, char** argv, int& i) {
    const std::string_view arg = argv[i];
    // A bare "--" and single-dash arguments are refused: a name of one character or more must
    // follow the two dashes.
    if (arg.size() < 3 || arg.substr(0, 2) != "--") {
        throw UsageError("unexpected argument '" + std::string(arg) + "'");
    }
    std::string_view name = arg.substr(2);
    std::optional<std::string> value;
    // Only the first '=' splits, so "--label=a=b" sets the label to "a=b", and "--label=" gives an
    // empty value.
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
        value = std::string(name.substr(equals + 1));
        name = name.substr(0, equals);
    }
    const auto* rule = std::find_if(std::begin(OptionRules), std::end(OptionRules),
                                    [name](const OptionRule& r) { return r.Name == name; });
    if (rule == std::end(OptionRules)) {
        throw UsageError("unknown option '--" + std::string(name) + "'");
    }
    if (!rule->TakesValue && value) {
        throw UsageError("--" + std::string(name) + " takes no value");
    }
    if (rule->TakesValue && !value) {
        if (i + 1 >= argc) {
            throw UsageError("--" + std::string(name) + " needs a value");
        }
        // The next argument is taken as the value even when it begins with "--", so "--label
        // --from" sets the label to "--from".
        value = argv[++i];
    }
    // For an option without a value this passes an empty string, which those Apply functions
    // ignore.
    return {*rule, value.value_or(std::string())};
}

// Options are applied as read. Dates are parsed only later, in Run, so --calendar may come before
// or after --from and --to. A bad option anywhere stops parsing, even after --help.
Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const GivenOption given = NextOption(argc, argv, i);
        given.Rule.Apply(options, given.Value);
    }
    return options;
}

// ---- Calendar --------------------------------------------------------------

struct Calendar {
    bool Gregorian = true;

    crop::CalendarKind Kind() const {
        return Gregorian ? crop::CalendarKind::Gregorian : crop::CalendarKind::Days360;
    }
    // For the 360-day kind every month is expected to have 30 days, so a date of 30 February
    // passes ParseDate and Next steps from it to 1 March.
    int32_t MonthLength(int32_t year, int32_t month) {
        return crop::lastdaycheck(year, month, Kind());
    }
    // Steps one day: past the month's length the day wraps to 1 of the next month, and past
    // December to January of the next year. For example, Gregorian 20050131 gives 20050201.
    crop::Date Next(crop::Date date) {
        ++date.Day;
        if (date.Day > MonthLength(date.Year, date.Month)) {
            date.Day = 1;
            if (++date.Month > 12) {
                date.Month = 1;
                ++date.Year;
            }
        }
        return date;
    }
    crop::Date Previous(crop::Date date) { return crop::PreviousDay(date, Kind()); }
};

bool AllDigits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Errors are ignored here because every caller first checks that the text is all digits of a fixed
// length.
int32_t Digits(std::string_view text) {
    int32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// A date of the calendar from YYYYMMDD (and the hour from YYYYMMDDHH).
crop::Date ParseDate(std::string_view option, std::string_view text, Calendar& calendar,
                     int32_t* hour = nullptr) {
    // A non-null hour asks for the ten-character form and receives the hour. The default asks for
    // YYYYMMDD.
    const std::size_t length = hour ? 10 : 8;
    const std::string form = hour ? "YYYYMMDDHH" : "YYYYMMDD";
    if (text.size() != length || !AllDigits(text)) {
        throw UsageError("--" + std::string(option) + " takes " + form + ", not '" +
                         std::string(text) + "'");
    }
    const crop::Date date{Digits(text.substr(0, 4)), Digits(text.substr(4, 2)),
                          Digits(text.substr(6, 2))};
    const std::string calendarName = calendar.Gregorian ? "Gregorian" : "360-day";
    // Checked against the chosen calendar, so 20050229 is refused in the Gregorian calendar. Month
    // is tested first, so MonthLength is never asked about month 0 or 13.
    if (date.Month < 1 || date.Month > 12 || date.Day < 1 ||
        date.Day > calendar.MonthLength(date.Year, date.Month)) {
        throw UsageError("--" + std::string(option) + " " + std::string(text) +
                         " is no day of the " + calendarName + " calendar");
    }
    if (hour) {
        *hour = Digits(text.substr(8, 2));
        // Two digits cannot be negative, so only the upper bound needs a test.
        if (*hour > 23) {
            throw UsageError("--" + std::string(option) + " " + std::string(text) +
                             " has no hour from 00 to 23");
        }
    }
    return date;
}

// ---- Files of the run ------------------------------------------------------

struct RunFile {
    Kind FileKind;
    std::string Stamp;  // YYYYMMDDHH
    std::string Path;
    int64_t Time;  // the stamp as a number: the time's share of the values
    // For example, the previous day's 21 h file has hour -24 + 21 = -3.
    int64_t Hour;  // hours since --from at 00 h: where a smooth pattern has moved to
};

// Gives keys such as "2005013000_2D", the 13-character form that CheckFileList demands of
// --missing and --truncate items.
std::string FileKey(Kind kind, std::string_view stamp) {
    return std::string(stamp) + (kind == Kind::Surface ? "_2D" : "_3D");
}

// The run file's name composed as the programs compose it: trailing blanks of
// the directory and the label dropped, leading blanks of the whole name too.
std::string RunFilePath(const Options& options, const std::string& runStartStamp, Kind kind,
                        const std::string& stamp) {
    // The part names both the sub-directory and the name's ending, e.g.
    // DIR/3D/run_2005013000+2005013006_3D.bin.
    const std::string_view part = kind == Kind::Surface ? "2D" : "3D";
    const std::string name = std::string(crop::TrimTrailingBlanks(options.RunDirectory)) + "/" +
                             std::string(part) + "/" +
                             std::string(crop::TrimTrailingBlanks(options.Label)) + runStartStamp +
                             "+" + stamp + "_" + std::string(part) + ".bin";
    return std::string(crop::FileSystemPath(name));
}

// Every file of the run in time order: the previous day's late surface files,
// then per day the 3-hourly surface and the 6-hourly level files.
std::vector<RunFile> RunFiles(const Options& options, const std::string& runStartStamp,
                              crop::Date from, crop::Date to, Calendar& calendar) {
    std::vector<RunFile> files;
    // Each file keeps its stamp both as text for its name and key and as a number for the value
    // hash, plus hours from --from's 00 h for the moving wave.
    auto add = [&](Kind kind, crop::Date date, int32_t hour, int64_t days) {
        const std::string stamp = crop::HourStamp(date, hour);
        files.push_back({kind, stamp, RunFilePath(options, runStartStamp, kind, stamp),
                         std::stoll(stamp), days * 24 + hour});
    };
    if (options.PreviousDay) {
        // The previous day's surface files at 15, 18 and 21 h get day offset -1, so their hours
        // are -9, -6 and -3.
        const crop::Date previous = calendar.Previous(from);
        for (const int32_t hour : {15, 18, 21}) {
            add(Kind::Surface, previous, hour, -1);
        }
    }
    const std::string last = crop::DateStamp(to);
    int64_t days = 0;
    // The loop stops when the day's stamp equals --to's. Run has already refused a --to before
    // --from, so the loop reaches --to and ends. A day yields 8 surface files (0 to 21 h) and 4
    // level files (0, 6, 12, 18 h).
    for (crop::Date day = from;; day = calendar.Next(day), ++days) {
        for (int32_t hour = 0; hour < 24; hour += 3) {
            add(Kind::Surface, day, hour, days);
            if (hour % 6 == 0) {
                add(Kind::Level, day, hour, days);
            }
        }
        if (crop::DateStamp(day) == last) {
            break;
        }
    }
    return files;
}

// ---- Values ----------------------------------------------------------------

// splitmix64's finaliser: cheap and well mixed.
uint64_t Mix(uint64_t x) {
    // Each call spreads every input bit over the result, so chaining Mix over seed, position,
    // level, time and point gives a different stream for any change in any one of them.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A value range: `Dry` is the share of points that hold exactly 0.0 (no rain).
struct Range {
    float Low;
    float High;
    float Dry = 0.0f;
};

// Surface variables by catalogue position, in the units of the run files:
// hPa, K, m/s, metres of water per step, W/m2, fractions, J/kg.
constexpr Range SurfaceRanges[crop::SurfaceVariableTotal] = {
    {990.0f, 1030.0f},      // PSLM
    {850.0f, 1020.0f},      // PSLC
    {265.0f, 310.0f},       // TP2M
    {270.0f, 315.0f},       // MXTP
    {260.0f, 300.0f},       // MNTP
    {250.0f, 300.0f},       // DP2M
    {-20.0f, 20.0f},        // U10M
    {-20.0f, 20.0f},        // V10M
    {-20.0f, 20.0f},        // U100
    {-20.0f, 20.0f},        // V100
    {0.0f, 0.005f, 0.6f},   // PREC
    {0.0f, 0.003f, 0.7f},   // PRCV
    {0.0f, 0.002f, 0.7f},   // PRGE
    {0.0f, 0.001f, 0.95f},  // NEVE
    {-50.0f, 400.0f},       // CLSF
    {-50.0f, 200.0f},       // CSSF
    {-50.0f, 50.0f},        // GHFL
    {260.0f, 320.0f},       // TSFC
    {270.0f, 310.0f},       // TGSC
    {275.0f, 305.0f},       // TGRZ
    {0.0f, 1.0f},           // USSL
    {0.0f, 1.0f},           // UZRS
    {0.0f, 1.0f},           // SMAV
    {0.0f, 0.002f, 0.5f},   // RNOF
    {0.0f, 0.001f, 0.5f},   // RNSG
    {0.0f, 0.001f},         // EVPP
    {0.0f, 1.0f},           // LWNV
    {0.0f, 1.0f},           // MDNV
    {0.0f, 1.0f},           // HINV
    {0.0f, 1000.0f},        // OCIS
    {250.0f, 450.0f},       // OLIS
    {0.0f, 300.0f},         // OCES
    {300.0f, 500.0f},       // OLES
    {0.0f, 600.0f},         // ROCE
    {150.0f, 300.0f},       // ROLE
    {5.0f, 40.0f},          // ALBE
    {0.0f, 3000.0f},        // CAPE
    {0.0f, 0.01f},          // AGPL
};

// Level variables at level k (0 = 1000 hPa ... 9 = 200 hPa).
Range LevelRange(int position, int k) {
    // Indexed by k from 0 to LevelTotal - 1. Each table holds the centre or upper bound of its
    // variable at that level.
    static constexpr float Height[crop::LevelTotal] = {
        110.0f, 760.0f, 1460.0f, 2480.0f, 3560.0f, 5580.0f, 8100.0f, 9160.0f, 10360.0f, 11780.0f};
    static constexpr float Temperature[crop::LevelTotal] = {290.0f, 286.0f, 282.0f, 275.0f, 268.0f,
                                                            254.0f, 236.0f, 229.0f, 222.0f, 217.0f};
    static constexpr float Humidity[crop::LevelTotal] = {0.018f, 0.015f, 0.012f,  0.008f,  0.006f,
                                                         0.003f, 0.001f, 0.0005f, 0.0002f, 0.0001f};
    const auto level = static_cast<std::size_t>(k);
    // Offset 1 is the first level variable. The default branch takes offset 7, the last of the
    // level records of a file.
    switch (position - crop::SurfaceVariableTotal) {
        case 1:  // ZGEO, m
            return {Height[level] - 60.0f, Height[level] + 60.0f};
        case 2:  // UVEL, m/s
        case 3:  // VVEL
            return {-20.0f, 20.0f};
        case 4:  // TEMP, K
            return {Temperature[level] - 8.0f, Temperature[level] + 8.0f};
        case 5:  // UMRL, %
            return {0.0f, 100.0f};
        case 6:  // OMEG, hPa/s
            return {-0.01f, 0.01f};
        default:  // UMES, kg/kg
            return {0.0f, Humidity[level]};
    }
}

// The per-point draws: which of the special values a point takes, if any.
struct SpecialValues {
    float Undef;
    float UndefBelow;     // draw < this: undefined
    float NanBelow;       // else draw < this: NaN
    float NegativeBelow;  // else draw < this: a small negative value
};

// Where a grid's points lie, for a smooth pattern.
struct GridShape {
    int64_t Points;
    int32_t PointsX;
    int32_t PointsY;
    bool Smooth;
};

// The draw of point (x, y) moved into a smooth field over the grid: a fixed
// pattern, a wave that crosses the grid in a few days and a little of the
// point's own draw `u`, from 0 to below 1. `phase` sets the variable and level
// apart.
float SmoothDraw(const GridShape& shape, int64_t point, float u, float phase, int64_t hour) {
    // A full turn in radians: fx and fy run from 0 to just below 1 across the grid, so the terms
    // make about one wave across it.
    constexpr float Turn = 6.2831853f;
    // Points run row by row: with nx 8, point 13 is column 5 of row 1.
    const int64_t column = point % shape.PointsX;
    const int64_t row = point / shape.PointsX;
    const float fx = static_cast<float>(column) / static_cast<float>(shape.PointsX);
    const float fy = static_cast<float>(row) / static_cast<float>(shape.PointsY);
    const float fixed = std::sin(Turn * (1.1f * fx + 0.3f * fy) + phase) *
                        std::cos(Turn * (0.8f * fy - 0.2f * fx) + 0.7f * phase);
    const float days = static_cast<float>(hour) / 24.0f;
    // The wave moves by one turn in 6 days of hours, so files of one day differ smoothly.
    const float moving = std::sin(Turn * (1.7f * fx + 1.2f * fy - days / 6.0f) + phase);
    // Weights 0.3, 0.15 and 0.1 keep the sum near 0.5 ± 0.55 at most. The clamp below then keeps
    // it from 0 to the largest float below 1, as an independent draw would be.
    const float draw = 0.5f + 0.3f * fixed + 0.15f * moving + 0.1f * (u - 0.5f);
    return std::clamp(draw, 0.0f, 0.99999994f);
}

// Fills `bytes` from `offset` with one grid of little-endian 4-byte reals of
// variable `position` at level `k` and time `time` (`hour` hours after the
// first day's 00 h).
void FillGrid(std::string& bytes, std::size_t offset, const GridShape& shape, uint64_t seed,
              int position, int k, int64_t time, int64_t hour, const SpecialValues& special) {
    // Positions are 1-based. A surface position indexes the table at position - 1 and ignores k,
    // for which the writer passes 0.
    const Range range = position <= crop::SurfaceVariableTotal
                            ? SurfaceRanges[static_cast<std::size_t>(position - 1)]
                            : LevelRange(position, k);
    // The share of wet points is positive for every range, since no Dry reaches 1.
    const float wet = 1.0f - range.Dry;
    const float span = range.High - range.Low;
    // A 24-bit integer times 2^-24 is exact in a float and at most 1 - 2^-24, so every draw lies
    // in [0, 1).
    constexpr float Unit = 1.0f / 16777216.0f;  // 2^-24: 24-bit draws are exact floats
    uint64_t key = Mix(seed);
    key = Mix(key ^ static_cast<uint64_t>(position));
    key = Mix(key ^ static_cast<uint64_t>(k));
    // Taken before time is mixed in, so a variable and level keep one phase through the whole run,
    // and their smooth pattern stays in place apart from the wave.
    const float phase = static_cast<float>(key >> 40) * Unit * 6.2831853f;
    key = Mix(key ^ static_cast<uint64_t>(time));
    char* out = bytes.data() + offset;
    for (int64_t point = 0; point < shape.Points; ++point) {
        // One hash per point gives two independent draws: its top 24 bits place the value, and its
        // low 24 bits choose the special cases.
        const uint64_t h = Mix(key ^ static_cast<uint64_t>(point));
        const float own = static_cast<float>(h >> 40) * Unit;
        const float u = shape.Smooth ? SmoothDraw(shape, point, own, phase, hour) : own;
        const float draw = static_cast<float>(h & 0xFFFFFFu) * Unit;
        float value;
        // The thresholds are cumulative. With undef 0.1, NaN 0.05 and negative 0.2, draws below
        // 0.1 are undefined, 0.1 to 0.15 NaN, 0.15 to 0.35 negative, and the rest ordinary.
        if (draw < special.UndefBelow) {
            value = special.Undef;
        } else if (draw < special.NanBelow) {
            value = std::numeric_limits<float>::quiet_NaN();
        } else if (draw < special.NegativeBelow) {
            // A small negative value from -0.0001 down to -0.001, scaled by the value draw.
            value = -(0.0001f + 0.0009f * u);
        } else if (u < range.Dry) {
            value = 0.0f;
        } else {
            // The wet points are stretched over the whole range. For PREC, with Dry 0.6 and u 0.8,
            // (0.8 - 0.6) / 0.4 = 0.5 gives 0.0025.
            value = range.Low + span * ((u - range.Dry) / wet);
        }
        // Bytes go out lowest first by shifting, so the files are little-endian on any host.
        const uint32_t bits = std::bit_cast<uint32_t>(value);
        out[0] = static_cast<char>(bits & 0xFFu);
        out[1] = static_cast<char>((bits >> 8) & 0xFFu);
        out[2] = static_cast<char>((bits >> 16) & 0xFFu);
        out[3] = static_cast<char>((bits >> 24) & 0xFFu);
        out += 4;
    }
}

// ---- Writing ---------------------------------------------------------------

// Removes what stands at `path`, so that a rerun replaces its files and never
// writes through a hard link into another time step.
void RemoveExisting(const std::string& path) {
    // A missing file is no error. Anything unlink cannot remove, a directory for one, stops the
    // run.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        crop::ThrowSystemError(crop::text::RemovalOperation, path, errno);
    }
}

// Removing first means a path that was a hard link gets a new file, and the other names of the old
// one keep their bytes.
crop::OutputFile Create(const std::string& path) {
    RemoveExisting(path);
    // The errno of a failed CreateNew is reported with the path.
    std::optional<crop::OutputFile> file = crop::OutputFile::CreateNew(path);
    if (!file) {
        crop::ThrowSystemError(crop::text::CreationOperation, path, errno);
    }
    return std::move(*file);
}

// Names and closes a file made by Create; a name taken meanwhile is an error.
void Finish(crop::OutputFile& file) {
    if (file.Close() != crop::Naming::Named) {
        crop::ThrowSystemError(crop::text::CreationOperation, file.Path(), EEXIST);
    }
}

class RunWriter {
  public:
    // options_ is kept by reference, so the writer must not outlive the Options it was made from.
    RunWriter(const Options& options, int64_t points)
        : options_(options), shape_{points, options.PointsX, options.PointsY, options.Smooth} {
        special_.Undef = options.Undef;
        special_.UndefBelow = options.UndefFraction;
        // Each threshold adds its fraction to the one before. Run refuses fractions that add up to
        // more than 1, so NegativeBelow stays at most 1.
        special_.NanBelow = special_.UndefBelow + options.NanFraction;
        special_.NegativeBelow = special_.NanBelow + options.NegativeFraction;
        // One level record is the largest record: ten grids.
        const int64_t bytes = crop::CheckedProduct("a level record", {points, crop::LevelTotal, 4});
        buffer_.resize(static_cast<std::size_t>(bytes));
    }

    void Write(const RunFile& file, bool truncated) {
        crop::OutputFile out = Create(file.Path);
        // Surface records use only the first grid of the buffer. With 8 × 6 points a grid is 192
        // bytes, a surface file 38 × 192 = 7296 bytes, and a level file 7 × 10 × 192 = 13440.
        const std::size_t gridBytes = static_cast<std::size_t>(shape_.Points) * 4;
        if (file.FileKind == Kind::Surface) {
            // A truncated file leaves out its last record, so it is one whole record short.
            const int records = crop::SurfaceVariableTotal - (truncated ? 1 : 0);
            for (int r = 1; r <= records; ++r) {
                FillGrid(buffer_, 0, shape_, options_.Seed, r, 0, file.Time, file.Hour, special_);
                out.Write(std::string_view(buffer_.data(), gridBytes));
            }
        } else {
            const int records = LevelVariableTotal - (truncated ? 1 : 0);
            for (int r = 1; r <= records; ++r) {
                for (int k = 0; k < crop::LevelTotal; ++k) {
                    // The levels of one record are filled side by side in the buffer and written
                    // in one piece, 1000 hPa first.
                    FillGrid(buffer_, static_cast<std::size_t>(k) * gridBytes, shape_,
                             options_.Seed, crop::SurfaceVariableTotal + r, k, file.Time, file.Hour,
                             special_);
                }
                out.Write(std::string_view(buffer_.data(), gridBytes * crop::LevelTotal));
            }
        }
        Finish(out);
    }

  private:
    const Options& options_;
    GridShape shape_;
    SpecialValues special_{};
    std::string buffer_;  // one record, reused for every record of the run
};

// ---- InputFile.txt ---------------------------------------------------------

void CheckFixedText(std::string_view option, std::string_view text, std::size_t width) {
    // The width is counted in bytes of the text, not in characters.
    if (text.size() > width) {
        throw UsageError(std::string(option) + " '" + std::string(text) + "' is longer than the " +
                         std::to_string(width) + " columns of its InputFile.txt field");
    }
    if (text.find('\n') != std::string_view::npos) {
        throw UsageError(std::string(option) + " holds a line feed");
    }
}

// The degrees with three decimals, like the template's " -27.000".
std::string DegreesText(std::string_view option, float value) {
    constexpr int Width = static_cast<int>(crop::DegreesColumns);
    char text[64];
    // snprintf returns the full length even when the text would not fit the buffer, so a value too
    // wide for Width columns gives a length above Width. A narrower one is padded with leading
    // blanks to exactly Width.
    const int length = std::snprintf(text, sizeof text, "%*.3f", Width, static_cast<double>(value));
    if (length != Width) {
        throw UsageError(std::string(option) + " " + text + " does not fit " +
                         std::to_string(Width) + " columns");
    }
    return text;
}

// The undefined value in a form that reads back to the same float.
std::string UndefText(float value) {
    if (const std::optional<std::string> text = crop::ReadBackRealText(value, crop::UndefColumns)) {
        return *text;
    }
    throw UsageError("--undef cannot be written in the " + std::to_string(crop::UndefColumns) +
                     " columns of its InputFile.txt field");
}

// Catalogue positions named by --select (ALL2D and ALL3D name their kinds).
struct Selection {
    bool AllSurface = false;
    bool AllLevel = false;
    // Codes named one by one, apart from the ALL2D and ALL3D flags: ALL2D adds only to
    // DirectoryCodes.
    std::set<int> Positions;       // as named one by one
    std::set<int> DirectoryCodes;  // every position whose sub-directory is made
    bool AllLevels = false;
    std::set<int> Levels;  // level positions 1-10
};

Selection ParseSelection(const Options& options) {
    Selection selection;
    for (const std::string& item : options.Select) {
        if (item == "ALL2D") {
            selection.AllSurface = true;
            for (int p = 1; p <= crop::SurfaceVariableTotal; ++p) {
                selection.DirectoryCodes.insert(p);
            }
            continue;
        }
        if (item == "ALL3D") {
            selection.AllLevel = true;
            for (int p = crop::SurfaceVariableTotal + 1; p <= crop::VariableCount; ++p) {
                selection.DirectoryCodes.insert(p);
            }
            continue;
        }
        int found = 0;
        // Codes are compared exactly, so a code in other case is refused. A repeated code
        // collapses in the sets.
        for (int p = 1; p <= crop::VariableCount; ++p) {
            if (crop::Variable(p).Code == item) {
                found = p;
            }
        }
        if (found == 0) {
            throw UsageError("--select: '" + item + "' is no variable code, ALL2D or ALL3D");
        }
        selection.Positions.insert(found);
        selection.DirectoryCodes.insert(found);
    }
    for (const std::string& item : options.Levels) {
        if (item == "ALL") {
            selection.AllLevels = true;
            continue;
        }
        int found = 0;
        for (int k = 1; k <= crop::LevelTotal; ++k) {
            // Matched against the pressure's decimal text, so "1000" matches and "01000" does not.
            if (std::to_string(crop::LevelTable[static_cast<std::size_t>(k - 1)].Pressure) ==
                item) {
                found = k;
            }
        }
        if (found == 0) {
            throw UsageError("--levels: '" + item + "' is no pressure level of the run, nor ALL");
        }
        selection.Levels.insert(found);
    }
    return selection;
}

std::string DefaultOutputDirectory(const Options& options) {
    // For example, --dir "run  " gives "run/../out".
    return std::string(crop::TrimTrailingBlanks(options.RunDirectory)) + "/../out";
}

// The crop window of --crop, else the whole grid.
crop::CropWindow CropOption(const Options& options) {
    // Without --crop the window is the whole grid: 1 to nx and 1 to ny.
    if (!options.Crop) {
        return {1, options.PointsX, 1, options.PointsY};
    }
    // SplitList drops empty items, so "2,,3,3" counts three bounds and is refused.
    const std::vector<std::string> bounds = SplitList(*options.Crop);
    if (bounds.size() != 4) {
        throw UsageError("--crop takes X1,X2,Y1,Y2, not '" + *options.Crop + "'");
    }
    // Braces keep the order: the first bad bound is the one reported.
    return {ParseInteger<int32_t>("crop", bounds[0], -9999, 99999),
            ParseInteger<int32_t>("crop", bounds[1], -9999, 99999),
            ParseInteger<int32_t>("crop", bounds[2], -9999, 99999),
            ParseInteger<int32_t>("crop", bounds[3], -9999, 99999)};
}

// The run's settings as its InputFile.txt holds them.
crop::RunConfig SampleConfig(const Options& options, crop::RunStartTime runStart, crop::Date from,
                             crop::Date to, const Selection& selection) {
    crop::RunConfig config;
    config.Crop = CropOption(options);
    config.RunDirectory = options.RunDirectory;
    config.OutputDirectory = options.OutputDirectory.value_or(DefaultOutputDirectory(options));
    config.PointsX = options.PointsX;
    config.PointsY = options.PointsY;
    config.FirstLatitude = options.FirstLatitude;
    config.FirstLongitude = options.FirstLongitude;
    config.GregorianCalendar = options.Gregorian;
    // Both flags are set, as opposites, from the one --calendar choice.
    config.Calendar360 = !options.Gregorian;
    config.RunStart = runStart;
    config.RunLabel = options.Label;
    config.UndefValue = options.Undef;
    config.StartDate = from;
    config.EndDate = to;
    // Without --output-label the output label is the run label as given, blanks included.
    config.OutputLabel = options.OutputLabel.value_or(options.Label);
    config.AllSurfaceVariables = selection.AllSurface;
    config.AllLevelVariables = selection.AllLevel;
    for (int p = 1; p <= crop::VariableCount; ++p) {
        // Only codes named one by one are marked. The ALL2D and ALL3D choices travel in the two
        // flags above.
        config.VariableSelected[static_cast<std::size_t>(p - 1)] = selection.Positions.contains(p);
    }
    config.AllLevels = selection.AllLevels;
    for (int k = 1; k <= crop::LevelTotal; ++k) {
        config.LevelSelected[static_cast<std::size_t>(k - 1)] = selection.Levels.contains(k);
    }
    config.SplitByVariable = true;  // as the template has it
    return config;
}

// The daily template with the settings in their fields. They are checked in
// the order of their lines, so that of two bad options the earlier line's is
// reported.
std::string InputFileText(const crop::RunConfig& config) {
    CheckFixedText("--dir", config.RunDirectory, crop::DirectoryColumns);
    CheckFixedText("--output", config.OutputDirectory, crop::DirectoryColumns);
    const std::string latitude = DegreesText("--lat0", config.FirstLatitude);
    const std::string longitude = DegreesText("--lon0", config.FirstLongitude);
    CheckFixedText("--label", config.RunLabel, crop::LabelColumns);
    const std::string undef = UndefText(config.UndefValue);
    CheckFixedText("--output-label", config.OutputLabel, crop::LabelColumns);
    // FilledInputFile asks for each real field's text. The field is told apart by its address
    // within config, so realForm works only for that same config object: the undefined value, the
    // latitude, and longitude for any other.
    const auto realForm = [&](const float& field, std::size_t) {
        if (&field == &config.UndefValue) {
            return undef;
        }
        return &field == &config.FirstLatitude ? latitude : longitude;
    };
    // The texts computed above are reused rather than formatted again, so the checks have already
    // thrown before any template is filled.
    return crop::FilledInputFile(crop::TemplateVariant::Daily, config, realForm);
}

void MakeOutputDirectories(const Options& options, const Selection& selection) {
    // The same default and trimming as the InputFile.txt field, so the directories made are the
    // ones the file names.
    const std::string output = std::string(crop::FileSystemPath(crop::TrimTrailingBlanks(
        options.OutputDirectory.value_or(DefaultOutputDirectory(options)))));
    // Existing directories are no error. A failure throws filesystem_error, which main reports
    // with exit status 1.
    std::filesystem::create_directories(output);
    for (const int p : selection.DirectoryCodes) {
        std::filesystem::create_directories(std::filesystem::path(output) /
                                            std::string(crop::Variable(p).Code));
    }
}

// ---- The run ---------------------------------------------------------------

std::set<std::string> CheckFileList(std::string_view option, const std::vector<std::string>& list,
                                    const std::set<std::string>& known) {
    std::set<std::string> keys;
    for (const std::string& item : list) {
        // Form comes first, then membership: "2005013003_3D" is well formed, but level files come
        // only every 6 hours, so it is no file of the run.
        const bool wellFormed = item.size() == 13 &&
                                AllDigits(std::string_view(item).substr(0, 10)) &&
                                (item.ends_with("_2D") || item.ends_with("_3D"));
        if (!wellFormed) {
            throw UsageError("--" + std::string(option) +
                             " takes YYYYMMDDHH_2D or YYYYMMDDHH_3D, not '" + item + "'");
        }
        if (!known.contains(item)) {
            throw UsageError("--" + std::string(option) + ": " + item + " is no file of the run");
        }
        // A repeated item collapses into one key.
        keys.insert(item);
    }
    return keys;
}

// Every option is checked before anything is written, so a usage error leaves the disk untouched.
int Run(const Options& options) {
    if (options.RunDirectory.empty()) {
        throw UsageError("--dir is required");
    }
    if (options.From.empty() || options.To.empty()) {
        throw UsageError("--from and --to are required");
    }
    // Summed as floats, so three fractions that just reach 1 pass.
    if (options.UndefFraction + options.NanFraction + options.NegativeFraction > 1.0f) {
        throw UsageError(
            "--undef-fraction, --nan-fraction and --negative-fraction add up to more than 1");
    }
    Calendar calendar{options.Gregorian};
    const crop::Date from = ParseDate("from", options.From, calendar);
    const crop::Date to = ParseDate("to", options.To, calendar);
    // Stamps of equal length and all digits compare as text in date order, so a string comparison
    // is enough.
    if (crop::DateStamp(to) < crop::DateStamp(from)) {
        throw UsageError("--to " + options.To + " lies before --from " + options.From);
    }
    int32_t runHour = 0;
    const crop::Date runDate =
        ParseDate("run-start", options.RunStart.value_or(options.From + "00"), calendar, &runHour);
    const std::string runStartStamp = crop::HourStamp(runDate, runHour);
    const crop::RunStartTime runStart{runDate.Year, runDate.Month, runDate.Day, runHour};
    // Refuses a grid whose point count would overflow, before any buffer is sized.
    const int64_t points = crop::CheckedProduct("the grid", {options.PointsX, options.PointsY});

    const std::vector<RunFile> files = RunFiles(options, runStartStamp, from, to, calendar);
    std::set<std::string> known;
    for (const RunFile& file : files) {
        known.insert(FileKey(file.FileKind, file.Stamp));
    }
    const std::set<std::string> missing = CheckFileList("missing", options.Missing, known);
    const std::set<std::string> truncated = CheckFileList("truncate", options.Truncate, known);
    for (const std::string& key : missing) {
        if (truncated.contains(key)) {
            throw UsageError(key + " stands in both --missing and --truncate");
        }
    }
    const Selection selection = ParseSelection(options);
    std::optional<std::string> inputText;
    if (options.InputFilePath) {
        // Built now, before the first write, so a field too long for the template is refused
        // before run files are touched.
        inputText = InputFileText(SampleConfig(options, runStart, from, to, selection));
    }

    // Everything is checked: from here on only memory and writing can fail.
    RunWriter writer(options, points);
    const std::string runDirectory =
        std::string(crop::FileSystemPath(crop::TrimTrailingBlanks(options.RunDirectory)));
    std::filesystem::create_directories(std::filesystem::path(runDirectory) / "2D");
    std::filesystem::create_directories(std::filesystem::path(runDirectory) / "3D");
    std::map<Kind, std::string> linkTargets;
    for (const RunFile& file : files) {
        const std::string key = FileKey(file.FileKind, file.Stamp);
        if (missing.contains(key)) {
            // A missing file is removed, so one left by an earlier run of the same names does not
            // stand in for it.
            RemoveExisting(file.Path);
            continue;
        }
        // Truncated files come before the hard-link branch, so they are always written apart and
        // never become a link target.
        if (truncated.contains(key)) {
            writer.Write(file, true);
            continue;
        }
        if (options.Hardlink) {
            // The first untruncated file of each kind is written and becomes the target. With the
            // previous day on, the surface target is its 15 h file.
            if (const auto target = linkTargets.find(file.FileKind); target != linkTargets.end()) {
                // The name is removed first because link() fails on an existing name.
                RemoveExisting(file.Path);
                if (::link(target->second.c_str(), file.Path.c_str()) != 0) {
                    crop::ThrowSystemError("hard link to " + target->second + " as", file.Path,
                                           errno);
                }
                continue;
            }
            linkTargets[file.FileKind] = file.Path;
        }
        writer.Write(file, false);
    }
    // InputFile.txt is written after the run files, and the output directories are made last.
    if (inputText) {
        crop::OutputFile input = Create(*options.InputFilePath);
        input.Write(*inputText);
        Finish(input);
    }
    if (options.MakeOutputDirs) {
        MakeOutputDirectories(options, selection);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = ParseOptions(argc, argv);
        // Help is honoured only once the whole command line has parsed. The text goes to standard
        // output with status 0.
        if (options.Help) {
            std::cout << UsageText;
            return 0;
        }
        return Run(options);
    } catch (const UsageError& error) {
        std::cerr << ProgramName << ": " << error.what() << "\nTry '" << ProgramName
                  << " --help'.\n";
        return 2;
    } catch (const crop::FatalError& error) {
        std::cerr << crop::FatalReport(ProgramName, error) << '\n';
        return 1;
    } catch (const std::filesystem::filesystem_error& error) {
        std::cerr << ProgramName << ": " << error.what() << '\n';
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << ProgramName << ": not enough memory for one record of the grid\n";
        return 1;
    }
}

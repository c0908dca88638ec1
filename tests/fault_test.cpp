// Faults injected into both built programs: writes that fail (a file-size
// limit, a full file system), run files and masks that end too soon, grids too
// large for memory or for an address-space limit, names longer than 200
// characters, and entries of the wrong type where a run file or an output
// sub-directory belongs. Each case runs beside the same run without its fault.
// A fatal stop keeps every file written before it as the faultless run wrote
// it, removes the one it was writing, leaves nothing else, and prints the
// faultless run's standard output cut where the fault struck. A fault that is
// reported behaves exactly as the reported condition it amounts to.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_support.hpp"

namespace crop::test {
namespace {

namespace fs = std::filesystem;

// The run: 30 January to 2 February 2005, over a month end, on a 4 x 3 grid.
const std::vector<std::string> Days{"20050130", "20050131", "20050201", "20050202"};
const std::vector<std::string> Months{"200501", "200502"};
// An instant-window variable, two of the accumulation window (AGPL is the last
// record of a surface file), then two level variables (UMES is the last record
// of a level file) on two levels.
const std::vector<std::string> SurfaceCodes{"PSLC", "PREC", "AGPL"};
const std::vector<std::string> AllCodes{"PSLC", "PREC", "AGPL", "TEMP", "UMES"};
constexpr int64_t SurfaceRecordBytes = 4 * 3 * 4;
constexpr int64_t LevelRecordBytes = SurfaceRecordBytes * 10;

// The run and output directories as InputFile.txt names them.
struct Dirs {
    std::string Run;
    std::string Out;
};
const Dirs ShortDirs{"run", "out"};
// Names composed from these pass 200 characters; they are never cut.
const Dirs LongDirs{std::string(190, 'r'), std::string(190, 'o')};

std::string RunFile(const Dirs& dirs, const std::string& time, char dimension) {
    return dirs.Run + "/" + dimension + "D/lab_2005010100+" + time + "_" + dimension + "D.bin";
}

std::string Grid(const Dirs& dirs, const std::string& code, const std::string& stamp) {
    return dirs.Out + "/" + code + "/exp_" + code + "_" + stamp + ".bin";
}

std::string Descriptor(const Dirs& dirs, const std::string& code) {
    return dirs.Out + "/" + code + "/exp_" + code + "_template.ctl";
}

std::vector<std::string> Grids(const Dirs& dirs, const std::vector<std::string>& codes,
                               const std::vector<std::string>& stamps) {
    std::vector<std::string> grids;
    for (const auto& stamp : stamps) {
        for (const auto& code : codes) {
            grids.push_back(Grid(dirs, code, stamp));
        }
    }
    return grids;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string RunFileError(const std::string& name) {
    return FileMessage("ERR # IMPOSSIVEL ENCONTRAR/LER O SEGUINTE ARQUIVO DA RODADA:", name);
}

// What a day prints first: the error for its missing 06 h surface file.
std::string DayStart(const Dirs& dirs, const std::string& day) {
    return RunFileError(RunFile(dirs, day + "06", '2'));
}

// The start of a day's surface notice (its last character tells the programs apart).
std::string NoticeStart(const std::string& day) {
    return "\n   MSG # O CALCULO DAS VARIAVEIS DE SUPERFICIE DO DIA " + day + " FOI FEITO COM";
}

// Every run file of the period, from the previous evening on: 38 records of
// a surface file every 3 hours, 7 of ten level grids every 6 hours, each
// value telling its time, record and point apart. Every day's 06 h surface
// file is missing, so that each day prints a run-file error and a notice:
// they place a fatal stop in the output.
void WriteRun(const fs::path& root, const Dirs& dirs) {
    fs::create_directories(root / dirs.Run / "2D");
    fs::create_directories(root / dirs.Run / "3D");
    const auto write = [&](const std::string& time, char dimension) {
        const bool surface = dimension == '2';
        const int slabs = surface ? 1 : 10;
        constexpr int64_t points = SurfaceRecordBytes / 4;
        WriteRunFile(root / RunFile(dirs, time, dimension), surface ? 38 : 7, slabs, points,
                     [&](int r, int s, int64_t p) {
                         const int64_t i = ((r - 1) * slabs + s - 1) * points + p;
                         return static_cast<float>(std::stoll(time) % 1000000) +
                                static_cast<float>(i) / 8;
                     });
    };
    for (const char* hour : {"15", "18", "21"}) {
        write(std::string("20050129") + hour, '2');
    }
    for (const auto& day : Days) {
        for (int hour = 0; hour < 24; hour += 3) {
            const std::string time = day + TwoDigits(hour);
            if (hour != 6) {
                write(time, '2');
            }
            if (hour % 6 == 0) {
                write(time, '3');
            }
        }
    }
}

// A scratch directory holding the run, InputFile.txt and the output
// sub-directories, ready for a program to run in.
class Scene {
  public:
    explicit Scene(const Dirs& dirs) : Names(dirs) {
        WriteRun(Dir.Path(), dirs);
        Settings.RunDirectory = dirs.Run;
        Settings.OutputDirectory = dirs.Out;
        Settings.StartDate = Days.front();
        Settings.EndDate = Days.back();
        Settings.Variables = AllCodes;
        Settings.Levels = {"850", "500"};
        for (const auto& code : AllCodes) {
            fs::create_directories(*this / (dirs.Out + "/" + code));
        }
        WriteInput();
    }

    fs::path operator/(const std::string& relative) const { return Dir / relative; }
    void WriteInput() const { WriteBytes(Dir / "InputFile.txt", InputFileText(Settings)); }
    ProgramResult Run(const BuiltProgram& program) const {
        return RunProgram(program.Path, Args, Dir.Path(), Limits);
    }

    // A tmpfs of `pages` pages on `relative` (the whole directory when empty);
    // the test is skipped where the machine refuses the mount.
    void MountTmpfs(const std::string& relative, int64_t pages) {
        std::string why;
        Mount = ScopedMount::Tmpfs(relative.empty() ? Dir.Path() : Dir / relative,
                                   "size=" + std::to_string(pages * ScopedMount::PageBytes()), why);
        if (!Mount) {
            GTEST_SKIP() << why << "; the full-file-system case is not run here";
        }
    }

    const Dirs Names;
    ScratchDir Dir;
    InputSettings Settings;
    std::vector<std::string> Args;
    ProgramLimits Limits;
    std::unique_ptr<ScopedMount> Mount;  // after Dir: unmounted before Dir goes
};

// Prepares a scene; a fault may look at the faultless scene after its run.
using Arrangement = std::function<void(Scene& scene, const Scene& reference)>;

Arrangement Both(Arrangement first, Arrangement second) {
    return [=](Scene& scene, const Scene& reference) {
        first(scene, reference);
        second(scene, reference);
    };
}

Arrangement LimitFileSize(int64_t bytes) {
    return [=](Scene& scene, const Scene&) { scene.Limits.FileSizeBytes = bytes; };
}

// The limit is the size of a file of the faultless run: that file still fits.
Arrangement LimitToSizeOf(const std::string& relative) {
    return [=](Scene& scene, const Scene& reference) {
        scene.Limits.FileSizeBytes = fs::file_size(reference / relative);
    };
}

// The output directory on a tmpfs that holds `pages(reference)` outputs.
Arrangement FullOutputDirectory(std::function<int64_t(const Scene&)> pages) {
    return [=](Scene& scene, const Scene& reference) {
        scene.MountTmpfs(scene.Names.Out, pages(reference));
        for (const auto& code :
             ::testing::Test::IsSkipped() ? std::vector<std::string>{} : AllCodes) {
            fs::create_directory(scene / (scene.Names.Out + "/" + code));
        }
    };
}

int64_t GridsOf(const Scene& reference) {
    int64_t grids = 0;
    for (const auto& [path, bytes] : ReadTree(reference / reference.Names.Out)) {
        grids += path.ends_with(".bin") ? 1 : 0;
    }
    return grids;
}

const Arrangement RemoveInputFile = [](Scene& scene, const Scene&) {
    fs::remove(scene / "InputFile.txt");
};

Arrangement Resize(const std::string& relative, int64_t bytes) {
    return [=](Scene& scene, const Scene&) { fs::resize_file(scene / relative, bytes); };
}

Arrangement GridSize(int pointsX, int pointsY) {
    return [=](Scene& scene, const Scene&) {
        scene.Settings.PointsX = pointsX;
        scene.Settings.PointsY = pointsY;
        scene.WriteInput();
    };
}

// Every variable on every level (the scene's output sub-directories stay).
const Arrangement SelectEverything = [](Scene& scene, const Scene&) {
    scene.Settings.Variables = {"ALL2D", "ALL3D"};
    scene.Settings.Levels = {"ALL"};
    scene.WriteInput();
};

// The test is skipped under a sanitizer, which reserves more address space
// than such a limit.
Arrangement LimitAddressSpace(uint64_t bytes) {
    return [=](Scene& scene, const Scene&) {
        if (UnderAddressSanitizer() || UnderThreadSanitizer()) {
            GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
        }
        scene.Limits.AddressSpaceBytes = bytes;
    };
}

Arrangement Mask(int64_t bytes) {
    return [=](Scene& scene, const Scene&) {
        WriteBytes(scene / "mask.bin", std::string(static_cast<std::size_t>(bytes), '\0'));
        scene.Args = {"mask.bin"};
    };
}

Arrangement Remove(const std::string& relative) {
    return [=](Scene& scene, const Scene&) { fs::remove_all(scene / relative); };
}

Arrangement DirectoryInPlaceOf(const std::string& relative) {
    return [=](Scene& scene, const Scene&) {
        fs::remove_all(scene / relative);
        fs::create_directory(scene / relative);
    };
}

Arrangement RegularFileInPlaceOf(const std::string& relative) {
    return [=](Scene& scene, const Scene&) {
        fs::remove_all(scene / relative);
        WriteBytes(scene / relative, "a regular file\n");
    };
}

// Files in `after` that `before` lacks.
FileTree Added(const FileTree& before, const FileTree& after) {
    FileTree added;
    for (const auto& [path, bytes] : after) {
        if (!before.contains(path)) {
            added.emplace(path, bytes);
        }
    }
    return added;
}

// What was there before the run is still there, byte for byte.
void ExpectUntouched(const FileTree& before, const FileTree& after) {
    for (const auto& [path, bytes] : before) {
        const auto found = after.find(path);
        EXPECT_TRUE(found != after.end() && found->second == bytes) << path << " changed or went";
    }
}

// A run of both scenes: the faultless one first, then the faulty one.
struct Runs {
    ProgramResult Faultless;
    FileTree Written;  // what the faultless run added
    ProgramResult Result;
    FileTree Before;
    FileTree After;
};

Runs RunBeside(const BuiltProgram& program, const Dirs& dirs, const Arrangement& fault,
               const Arrangement& faultless) {
    Runs runs;
    Scene reference(dirs);
    if (faultless) {
        faultless(reference, reference);
    }
    const FileTree referenceInputs = ReadTree(reference.Dir.Path());
    runs.Faultless = reference.Run(program);
    runs.Written = Added(referenceInputs, ReadTree(reference.Dir.Path()));

    Scene scene(dirs);
    fault(scene, reference);
    if (::testing::Test::IsSkipped()) {
        return runs;
    }
    runs.Before = ReadTree(scene.Dir.Path());
    runs.Result = scene.Run(program);
    runs.After = ReadTree(scene.Dir.Path());
    return runs;
}

// "Program_Case", for a case of either table run by one program.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Case, BuiltProgram>>& info) {
    return std::string(std::get<1>(info.param).Name) + "_" + std::get<0>(info.param).Name;
}

// What one program leaves after a fatal stop.
struct Outcome {
    std::string Upto;               // its output is the faultless one up to this; empty: all
    std::vector<std::string> Kept;  // outputs written before the stop
    std::string Failed;             // the output being written when the fault struck
    std::string Report{};           // the line on standard error after "program: "; empty: unknown
};

struct FatalCase {
    const char* Name;
    Dirs Names;
    Arrangement Fault;
    Arrangement Faultless;            // what the faultless run needs beside the common scene
    std::string ErrHas;               // in the one line on standard error
    std::array<Outcome, 2> Outcomes;  // daycrop, monthcrop
};

void PrintTo(const FatalCase& c, std::ostream* out) {
    *out << c.Name;
}

// The same outcome for both programs, which differ only in their outputs.
std::array<Outcome, 2> ForBoth(const std::string& upto, const std::vector<std::string>& daily,
                               const std::vector<std::string>& monthly) {
    return {Outcome{upto, daily, ""}, Outcome{upto, monthly, ""}};
}

// Nothing written: the first day stops before its first message, because the
// day's array of each program (daycrop's, monthcrop's) cannot hold `reals`.
std::array<Outcome, 2> Unallocatable(const std::string& daily, const std::string& monthly,
                                     int64_t reals) {
    const auto report = [&](const std::string& array) {
        return "allocation of '" + array + "': cannot allocate " + std::to_string(reals) +
               " 4-byte reals";
    };
    const std::string upto = DayStart(ShortDirs, Days[0]);
    return {Outcome{upto, {}, "", report(daily)}, Outcome{upto, {}, "", report(monthly)}};
}

std::vector<FatalCase> FatalCases() {
    const Dirs& d = ShortDirs;
    const Dirs& l = LongDirs;
    const auto allDescriptorsBut = [&](const std::vector<std::string>& stamps) {
        return Grids(d, AllCodes, stamps) + std::vector<std::string>{Descriptor(d, "PSLC")};
    };
    const auto afterThreeDays = [](const Dirs& dirs) {
        return ForBoth(DayStart(dirs, "20050201"), Grids(dirs, AllCodes, {Days[0], Days[1]}),
                       Grids(dirs, AllCodes, {"200501"}));
    };
    const auto nothingWritten = ForBoth(DayStart(d, Days[0]), {}, {});
    // A level grid (96 bytes) passes the limit, the surface grids (48) do not.
    const auto levelGridBeyondTheLimit = [](const Dirs& dirs) {
        return std::array<Outcome, 2>{
            Outcome{DayStart(dirs, Days[1]), Grids(dirs, SurfaceCodes, {Days[0]}),
                    Grid(dirs, "TEMP", Days[0])},
            Outcome{DayStart(dirs, Days[2]), Grids(dirs, SurfaceCodes, {"200501"}),
                    Grid(dirs, "TEMP", "200501")}};
    };
    return {
        {"GridBeyondTheFileSizeLimit", d, LimitFileSize(64), nullptr, "File too large",
         levelGridBeyondTheLimit(d)},
        // Room for eight grids: all of the first date's, three of the second's.
        {"GridOnAFullFileSystem",
         d,
         FullOutputDirectory([](const Scene&) { return 8; }),
         nullptr,
         "No space left on device",
         {Outcome{DayStart(d, Days[2]),
                  Grids(d, AllCodes, {Days[0]}) + Grids(d, SurfaceCodes, {Days[1]}),
                  Grid(d, "TEMP", Days[1])},
          Outcome{"", Grids(d, AllCodes, {"200501"}) + Grids(d, SurfaceCodes, {"200502"}),
                  Grid(d, "TEMP", "200502")}}},
        // The first descriptor fits the limit; the second, of a longer
        // description, does not.
        {"DescriptorBeyondTheFileSizeLimit",
         d,
         LimitToSizeOf(Descriptor(d, "PSLC")),
         nullptr,
         "File too large",
         {Outcome{"", allDescriptorsBut(Days), Descriptor(d, "PREC")},
          Outcome{"", allDescriptorsBut(Months), Descriptor(d, "PREC")}}},
        {"DescriptorOnAFullFileSystem",
         d,
         FullOutputDirectory([](const Scene& reference) { return GridsOf(reference) + 1; }),
         nullptr,
         "No space left on device",
         {Outcome{"", allDescriptorsBut(Days), Descriptor(d, "PREC")},
          Outcome{"", allDescriptorsBut(Months), Descriptor(d, "PREC")}}},
        // The template (3237 bytes) stops a quarter in.
        {"TemplateBeyondTheFileSizeLimit",
         d,
         Both(RemoveInputFile, LimitFileSize(1024)),
         RemoveInputFile,
         "File too large",
         {Outcome{"", {}, "InputFile.txt"}, Outcome{"", {}, "InputFile.txt"}}},
        // The working directory is a tmpfs of one page, taken by another file.
        {"TemplateOnAFullFileSystem",
         d,
         [](Scene& scene, const Scene&) {
             scene.MountTmpfs("", 1);
             if (!::testing::Test::IsSkipped()) {
                 WriteBytes(scene / "filler",
                            std::string(static_cast<std::size_t>(ScopedMount::PageBytes()), 'f'));
             }
         },
         RemoveInputFile,
         "No space left on device",
         {Outcome{"", {}, "InputFile.txt"}, Outcome{"", {}, "InputFile.txt"}}},

        // Standard output on a device that takes no byte: the run stops as the
        // summary's write fails, before any output, and nothing of it reaches
        // the captured output.
        {"StandardOutputOnAFullDevice", d,
         [](Scene& scene, const Scene&) {
             if (!fs::exists("/dev/full")) {
                 GTEST_SKIP() << "no /dev/full here";
             }
             scene.Limits.StandardOutputFile = "/dev/full";
         },
         nullptr, "write of 'standard output': No space left on device",
         ForBoth("\n   // RESUMO DA EXTRACAO", {}, {})},

        // Run files that end before a record asked for.
        // Ten whole records: PREC, record 11, is beyond the end. The first day
        // stops before its missing 06 h file is reported.
        {"SurfaceFileEndingBeforeARecordOnTheFirstDay", d,
         Resize(RunFile(d, "2005013003", '2'), SurfaceRecordBytes * 10), nullptr,
         RunFile(d, "2005013003", '2'), nothingWritten},
        {"SurfaceFileEmpty", d, Resize(RunFile(d, "2005020100", '2'), 0), nullptr,
         RunFile(d, "2005020100", '2'), afterThreeDays(d)},
        // After the day's 06 h error, inside PREC's record.
        {"SurfaceFileEndingInsideARecord", d,
         Resize(RunFile(d, "2005020109", '2'), SurfaceRecordBytes * 21 / 2), nullptr,
         RunFile(d, "2005020109", '2'),
         ForBoth(NoticeStart(Days[2]), Grids(d, AllCodes, {Days[0], Days[1]}),
                 Grids(d, AllCodes, {"200501"}))},
        // The 21 h file of the 31st gives PSLC to that day; AGPL, read from it
        // as the previous evening of the 1st, is its missing last record.
        {"SurfaceFileOneRecordShortReadOnTheNextDay", d,
         Resize(RunFile(d, "2005013121", '2'), SurfaceRecordBytes * 37), nullptr,
         RunFile(d, "2005013121", '2'), afterThreeDays(d)},
        {"LevelFileEmptyOnTheFirstDay", d, Resize(RunFile(d, "2005013000", '3'), 0), nullptr,
         RunFile(d, "2005013000", '3'), ForBoth(DayStart(d, Days[1]), {}, {})},
        // Inside TEMP's record, in the second month: monthcrop keeps January only.
        {"LevelFileEndingInsideARecordInTheSecondMonth", d,
         Resize(RunFile(d, "2005020112", '3'), LevelRecordBytes * 7 / 2), nullptr,
         RunFile(d, "2005020112", '3'),
         ForBoth(DayStart(d, Days[3]), Grids(d, AllCodes, {Days[0], Days[1]}),
                 Grids(d, AllCodes, {"200501"}))},
        // UMES is the missing last record; on the last day, after all its messages.
        {"LevelFileOneRecordShortOnTheLastDay", d,
         Resize(RunFile(d, "2005020218", '3'), LevelRecordBytes * 6), nullptr,
         RunFile(d, "2005020218", '3'),
         ForBoth("", Grids(d, AllCodes, {Days[0], Days[1], Days[2]}),
                 Grids(d, AllCodes, {"200501"}))},

        {"MaskOneByteShorterThanAGrid", d, Mask(SurfaceRecordBytes - 1), Mask(SurfaceRecordBytes),
         "mask.bin", nothingWritten},

        // Grids whose arrays cannot be allocated: the three surface variables'
        // day values come first. Their point counts overflow 32 bits, to
        // 1409865409, to 0, to a negative count and to 65536.
        {"GridOf99999By99999", d, GridSize(99999, 99999), nullptr, "cannot allocate",
         Unallocatable("SurfaceDayStack", "SurfaceMonthMean", 99999LL * 99999 * 3)},
        {"GridOf65536By65536", d, GridSize(65536, 65536), nullptr, "cannot allocate",
         Unallocatable("SurfaceDayStack", "SurfaceMonthMean", 65536LL * 65536 * 3)},
        {"GridOf65536By32768", d, GridSize(65536, 32768), nullptr, "cannot allocate",
         Unallocatable("SurfaceDayStack", "SurfaceMonthMean", 65536LL * 32768 * 3)},
        {"GridOf65537By65536", d, GridSize(65537, 65536), nullptr, "cannot allocate",
         Unallocatable("SurfaceDayStack", "SurfaceMonthMean", 65537LL * 65536 * 3)},
        {"EverythingOnAGridOf99999By99999", d, Both(SelectEverything, GridSize(99999, 99999)),
         SelectEverything, "cannot allocate",
         Unallocatable("SurfaceDayStack", "SurfaceMonthMean", 99999LL * 99999 * 38)},
        // The 38 surface grids of 400 x 400 points (24 MB) fit under a limit
        // of 64 MiB; the 70 level grids beside them (45 MB) do not, whatever
        // the number of threads.
        {"EverythingOnAGridOf400By400UnderAnAddressSpaceLimit", d,
         Both(SelectEverything, Both(GridSize(400, 400), LimitAddressSpace(64ull << 20))),
         SelectEverything, "cannot allocate",
         Unallocatable("LevelDayStack", "LevelMonthMean", 400LL * 400 * 70)},

        // Names over 200 characters, shown whole in every message and report.
        {"LongNamesGridBeyondTheFileSizeLimit", l, LimitFileSize(64), nullptr, "File too large",
         levelGridBeyondTheLimit(l)},
        {"LongNamesSurfaceFileEmpty", l, Resize(RunFile(l, "2005020100", '2'), 0), nullptr,
         RunFile(l, "2005020100", '2'), afterThreeDays(l)},
    };
}

// Standard error without the warning that AddressSanitizer prints of its own
// where an allocation is larger than it can ever serve.
std::string ProgramsOwn(const std::string& err) {
    if (!UnderAddressSanitizer()) {
        return err;
    }
    std::istringstream lines(err);
    std::string own;
    for (std::string line; std::getline(lines, line);) {
        if (!(line.starts_with("==") &&
              line.find("WARNING: AddressSanitizer failed to allocate") != std::string::npos)) {
            own += line + "\n";
        }
    }
    return err.ends_with('\n') || own.empty() ? own : own.substr(0, own.size() - 1);
}

class FatalFault : public ::testing::TestWithParam<std::tuple<FatalCase, BuiltProgram>> {};

TEST_P(FatalFault, KeepsEveryEarlierFileAndCutsTheOutputWhereItStruck) {
    const auto& [c, program] = GetParam();
    const Outcome& expected = c.Outcomes[program.Monthly ? 1 : 0];
    const Runs runs = RunBeside(program, c.Names, c.Fault, c.Faultless);
    if (IsSkipped()) {
        return;
    }
    ASSERT_EQ(runs.Faultless.Status, 0) << runs.Faultless.Err;
    ASSERT_EQ(runs.Faultless.Err, "");

    EXPECT_EQ(runs.Result.Status, 127);
    const std::string err = ProgramsOwn(runs.Result.Err);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.ends_with('\n')) << err;
    EXPECT_NE(err.find(c.ErrHas), std::string::npos) << err;
    EXPECT_NE(err.find(expected.Failed), std::string::npos) << err;
    if (!expected.Report.empty()) {
        EXPECT_EQ(err, fs::path(program.Path).filename().string() + ": " + expected.Report + "\n");
    }

    std::size_t cut = runs.Faultless.Out.size();
    if (!expected.Upto.empty()) {
        cut = runs.Faultless.Out.find(expected.Upto);
        ASSERT_NE(cut, std::string::npos) << "never printed:" << expected.Upto;
    }
    EXPECT_EQ(runs.Result.Out, runs.Faultless.Out.substr(0, cut));
    EXPECT_TRUE(runs.Result.Out.empty() || runs.Result.Out.ends_with('\n'));

    ExpectUntouched(runs.Before, runs.After);
    const FileTree added = Added(runs.Before, runs.After);
    EXPECT_EQ(Paths(added), std::set<std::string>(expected.Kept.begin(), expected.Kept.end()));
    for (const auto& [path, bytes] : added) {
        EXPECT_TRUE(runs.Written.contains(path) && runs.Written.at(path) == bytes)
            << path << " differs from the faultless run's";
    }
    if (!expected.Failed.empty()) {
        EXPECT_TRUE(runs.Written.contains(expected.Failed)) << expected.Failed;
        EXPECT_FALSE(runs.After.contains(expected.Failed)) << expected.Failed << " was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FatalFault,
                         ::testing::Combine(::testing::ValuesIn(FatalCases()),
                                            ::testing::ValuesIn(BothPrograms)),
                         CaseName<FatalCase>);

// Entries of the wrong type where the programs report what they cannot open
// or create: the run goes on as if the entry were missing.
struct ReportedCase {
    const char* Name;
    Arrangement Fault;
    Arrangement Missing;                // the same entry missing
    std::array<std::string, 2> Report;  // a message each program prints for it
};

void PrintTo(const ReportedCase& c, std::ostream* out) {
    *out << c.Name;
}

std::string GridCreateError(const std::string& name) {
    return FileMessage(
        "ERR # IMPOSSIVEL GERAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS PERMISSOES "
        "DO DIRETORIO:",
        name);
}

std::vector<ReportedCase> ReportedCases() {
    const Dirs& d = ShortDirs;
    const std::string surface = RunFile(d, "2005020103", '2');
    const std::string level = RunFile(d, "2005013106", '3');
    return {
        {"DirectoryInPlaceOfASurfaceFile",
         DirectoryInPlaceOf(surface),
         Remove(surface),
         {RunFileError(surface), RunFileError(surface)}},
        {"DirectoryInPlaceOfALevelFile",
         DirectoryInPlaceOf(level),
         Remove(level),
         {RunFileError(level), RunFileError(level)}},
        {"RegularFileInPlaceOfAnOutputSubDirectory",
         RegularFileInPlaceOf("out/TEMP"),
         Remove("out/TEMP"),
         {GridCreateError(Grid(d, "TEMP", Days[0])), GridCreateError(Grid(d, "TEMP", "200501"))}},
    };
}

class ReportedFault : public ::testing::TestWithParam<std::tuple<ReportedCase, BuiltProgram>> {};

TEST_P(ReportedFault, RunsOnAsIfTheEntryWereMissing) {
    const auto& [c, program] = GetParam();
    const Runs runs = RunBeside(program, ShortDirs, c.Fault, c.Missing);
    EXPECT_EQ(runs.Faultless.Status, 0) << runs.Faultless.Err;
    EXPECT_EQ(runs.Result.Status, runs.Faultless.Status);
    EXPECT_EQ(runs.Result.Err, "");
    EXPECT_EQ(runs.Result.Out, runs.Faultless.Out);
    EXPECT_NE(runs.Result.Out.find(c.Report[program.Monthly ? 1 : 0]), std::string::npos)
        << runs.Result.Out;
    ExpectUntouched(runs.Before, runs.After);
    const FileTree added = Added(runs.Before, runs.After);
    EXPECT_EQ(Paths(added), Paths(runs.Written));
    EXPECT_TRUE(added == runs.Written) << "the outputs differ from those of the missing entry";
}

INSTANTIATE_TEST_SUITE_P(Faults, ReportedFault,
                         ::testing::Combine(::testing::ValuesIn(ReportedCases()),
                                            ::testing::ValuesIn(BothPrograms)),
                         CaseName<ReportedCase>);

}  // namespace
}  // namespace crop::test

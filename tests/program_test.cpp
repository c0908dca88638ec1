// daycrop end to end: the built program run in a scratch directory, as a user
// runs it, with its whole standard output and its exit status compared; and
// the template that both programs write where InputFile.txt is missing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "shared/catalogue.hpp"
#include "support/test_support.hpp"

namespace crop::test {
namespace {

namespace fs = std::filesystem;

// Path of the built daycrop program, fixed when the tests are built; every DaycropRun test and the
// calendar and thread tests start this file.
const std::string Daycrop = DAYCROP_PATH;

// A 4 x 3 run with values that tell points, levels and records apart.
class DaycropRun : public ::testing::Test {
  protected:
    // The grid is 4 points across by 3 down, and every record of every run file holds Points = 12
    // floats. The crop window of DaySettings keeps a 2 x 2 corner of it.
    static constexpr int Nx = 4;
    static constexpr int Ny = 3;
    static constexpr int Points = Nx * Ny;

    // Makes the run directories and one output directory per selected code ahead of the run. The
    // program writes into existing output directories and does not create them, which the thread
    // test relies on when it removes out/PRCV to make one grid fail every day.
    void SetUp() override {
        fs::create_directories(dir_ / "run/2D");
        fs::create_directories(dir_ / "run/3D");
        for (const char* code : {"TP2M", "PREC", "TEMP"}) {
            fs::create_directories(dir_ / "out" / code);
        }
    }

    // Record r of every surface file: PREC (11) 0.5 everywhere, TP2M (3)
    // 280 + point, every other record the record number.
    void WriteSurface(const std::string& stamp) {
        // Writes 38 records of one level each. The point index p runs from 0 in full-grid order,
        // so record 3 at point 5 holds 285.0. The level argument is ignored because surface
        // records have a single level.
        WriteRunFile(dir_ / ("run/2D/lab_2005010100+" + stamp + "_2D.bin"), 38, 1, Points,
                     [](int r, int, int64_t p) {
                         return r == 11  ? 0.5f
                                : r == 3 ? 280.0f + static_cast<float>(p)
                                         : static_cast<float>(r);
                     });
    }

    // Slab k of TEMP (record 4): 200 + 10 k + point; other records 1.0.
    void WriteLevel(const std::string& stamp) {
        // Writes 7 records of 10 levels each. TEMP at slab 3, point 5 holds 200 + 30 + 5 = 235.0,
        // so a wrong slab or a wrong point shows up as a different value.
        WriteRunFile(dir_ / ("run/3D/lab_2005010100+" + stamp + "_3D.bin"), 7, 10, Points,
                     [](int r, int k, int64_t p) {
                         return r == 4
                                    ? 200.0f + 10.0f * static_cast<float>(k) + static_cast<float>(p)
                                    : 1.0f;
                     });
    }

    // The whole run of 2 January 2005, its 06 h surface file missing.
    void WriteDay() {
        // These are the evening files of 1 January, before the day being cropped. Only the
        // accumulation window of 2 January reads them.
        for (const char* hour : {"15", "18", "21"}) {
            WriteSurface(std::string("20050101") + hour);
        }
        // The 06 h file of 2 January is left out on purpose. This gives the MissingSixHours
        // message, and PREC gets one step fewer than it would with all the files.
        for (const char* hour : {"00", "03", "09", "12", "15", "18", "21"}) {
            WriteSurface(std::string("20050102") + hour);
        }
        // All four level files of the day are present, so no level notice is expected in the
        // output.
        for (const char* hour : {"00", "06", "12", "18"}) {
            WriteLevel(std::string("20050102") + hour);
        }
    }

    // The file goes into the scratch directory, which Run uses as the working directory, so the
    // program finds InputFile.txt there.
    void WriteInput(const InputSettings& settings) {
        WriteBytes(dir_ / "InputFile.txt", InputFileText(settings));
    }

    // The crop limits are 1-based. X 2-3 and Y 2-3 on the 4-wide grid give the points (x-1) +
    // 4(y-1) = 5, 6, 9 and 10. TEMP is asked for at two levels, so its grid holds two 2 x 2 slabs.
    static InputSettings DaySettings() {
        InputSettings settings;
        settings.StartDate = "20050102";
        settings.EndDate = "20050102";
        settings.CropFirstX = 2;
        settings.CropLastX = 3;
        settings.CropFirstY = 2;
        settings.CropLastY = 3;
        settings.Variables = {"TP2M", "PREC", "TEMP"};
        settings.Levels = {"850", "500"};
        return settings;
    }

    // The program runs in the fixture's scratch directory. By default it gets no arguments, so no
    // mask is used.
    ProgramResult Run(const std::vector<std::string>& args = {}, const ProgramLimits& limits = {}) {
        return RunProgram(Daycrop, args, dir_.Path(), limits);
    }

    // gtest builds a new fixture for each test, so each test starts from an empty scratch tree.
    ScratchDir dir_;
};

// The summary of DaySettings(), down to the period and the name patterns.
const std::string DaySummary = Fixture("summary.daycrop-one-day.txt");

// Printed after the summary and before any file is read. Later messages follow it in the order the
// files are met.
const std::string Progress =
    "\n"
    "   GERANDO DADOS DIARIOS. VERIFIQUE A SAIDA ...\n"
    "\n";

// This is the only complaint of a full day. The missing 06 h surface file is named, and then the
// day's surface results are reported as one hour short.
const std::string MissingSixHours =
    FileMessage("ERR # IMPOSSIVEL ENCONTRAR/LER O SEGUINTE ARQUIVO DA RODADA:",
                "run/2D/lab_2005010100+2005010206_2D.bin") +
    "\n   MSG # O CALCULO DAS VARIAVEIS DE SUPERFICIE DO DIA 20050102 FOI FEITO COM 001 "
    "HORARIOS A MENOS!\n\n";

// Parameterised over both built programs. They share the template behaviour but each has its own
// template fixture.
class Template : public ::testing::TestWithParam<BuiltProgram> {};

// The program's own template is written, and read on the next run it stops on
// the letters that stand where the run start goes.
TEST_P(Template, WrittenWhereInputFileIsMissingAndStopsOnItsPlaceholders) {
    const BuiltProgram& program = GetParam();
    const std::string fixture = program.Monthly ? "InputFile.monthly.txt" : "InputFile.daily.txt";
    ScratchDir dir;
    // With no InputFile.txt, the program writes the template and stops with status 0, even though
    // a mask argument is given.
    const ProgramResult first = RunProgram(program.Path, {"mask.bin"}, dir.Path());
    EXPECT_EQ(first.Status, 0);
    EXPECT_EQ(first.Out,
              "\n   MSG # GERANDO ARQUIVO 'InputFile.txt'. EDITE-O E RODE NOVAMENTE O SCRIPT.\n\n");
    EXPECT_EQ(first.Err, "");
    // The template is compared byte for byte with the fixture of the program's kind, daily or
    // monthly.
    EXPECT_EQ(ReadBytes(dir / "InputFile.txt"), Fixture(fixture));

    const ProgramResult second = RunProgram(program.Path, {}, dir.Path());
    EXPECT_EQ(second.Status, 127);
    EXPECT_EQ(second.Out, "");
    EXPECT_EQ(second.Err, fs::path(program.Path).filename().string() +
                              ": read of 'InputFile.txt': line 22, columns 44-47: 'Y' cannot "
                              "stand in an integer field\n");
    // The failed read leaves the template exactly as it was written.
    EXPECT_EQ(ReadBytes(dir / "InputFile.txt"), Fixture(fixture));
}

// Each instance is named after the program, which keeps the test names readable.
INSTANTIATE_TEST_SUITE_P(BothPrograms, Template, ::testing::ValuesIn(BothPrograms),
                         [](const ::testing::TestParamInfo<BuiltProgram>& info) {
                             return std::string(info.param.Name);
                         });

// CropLastX 5 goes past Nx = 4. The check prints its message on standard output, not standard
// error, and ends with status 1.
TEST_F(DaycropRun, ValidationErrorEndsWithStatusOne) {
    InputSettings settings = DaySettings();
    settings.CropLastX = 5;
    WriteInput(settings);
    const ProgramResult result = Run();
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Out,
              "\n   ERR #  O PONTO FINAL DO RECORTE NAO PODE SER MAIOR QUE O NUMERO TOTAL DE "
              "PONTOS DECLARADO.\n\n");
}

// The level check runs after the summary items before "   * SELECIONANDO" are printed. The
// expected output is therefore the summary cut at that heading, followed by the error.
TEST_F(DaycropRun, NoLevelEndsAfterTheFirstSummaryItems) {
    InputSettings settings = DaySettings();
    settings.Levels = {};
    WriteInput(settings);
    const ProgramResult result = Run();
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Out, DaySummary.substr(0, DaySummary.find("   * SELECIONANDO")) +
                              "\n   ERR #  NENHUM NIVEL SELECIONADO. SELECIONE AO MENOS UM.\n\n");
}

TEST_F(DaycropRun, OneDayGivesItsGridsAndDescriptors) {
    WriteDay();
    WriteInput(DaySettings());
    const ProgramResult result = Run();
    // On a failed status, stderr is printed, because none of the checks after this point would
    // mean anything.
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, DaySummary + Progress + MissingSixHours);
    EXPECT_EQ(result.Err, "");

    // Crop window X 2-3, Y 2-3: full-grid points 5, 6, 9, 10 (from 0).
    const std::vector<int> window{5, 6, 9, 10};
    // Every hour holds the same field, so the daily value equals that field converted from kelvin
    // by subtracting 273.16. For point 5 this is 285 - 273.16.
    std::vector<float> tp2m;
    std::vector<float> temp;
    for (const int p : window) {
        tp2m.push_back(280.0f + static_cast<float>(p) - 273.16f);
    }
    for (const int k : {3, 6}) {  // 850 and 500 hPa, in table order
        for (const int p : window) {
            temp.push_back(200.0f + 10.0f * static_cast<float>(k) + static_cast<float>(p) -
                           273.16f);
        }
    }
    // Seven of the eight accumulation steps opened: 7 x 0.5 x 1000.
    const std::vector<float> prec(4, 3500.0f);
    // The floats are compared as bit patterns, so the values must match exactly, with no
    // tolerance.
    EXPECT_EQ(Bits(ReadFloats(dir_ / "out/TP2M/exp_TP2M_20050102.bin")), Bits(tp2m));
    EXPECT_EQ(Bits(ReadFloats(dir_ / "out/PREC/exp_PREC_20050102.bin")), Bits(prec));
    EXPECT_EQ(Bits(ReadFloats(dir_ / "out/TEMP/exp_TEMP_20050102.bin")), Bits(temp));

    // The descriptor describes only the 2 x 2 window. It lists the levels in the order TEMP is
    // written, 850 then 500, and counts one day in TDEF.
    EXPECT_EQ(ReadBytes(dir_ / "out/TEMP/exp_TEMP_template.ctl"),
              "DSET ^exp_TEMP_%y4%m2%d2.bin\n"
              "UNDEF     -9999.000\n"
              "OPTIONS TEMPLATE\n"
              "YDEF    2 LINEAR    -26.95  0.05\n"
              "XDEF    2 LINEAR    -53.45  0.05\n"
              "ZDEF  2 LEVELS 850  500  \n"
              "TDEF     1 LINEAR 02Jan2005 1dy\n"
              "VARS 1\n"
              "TEMP   2  99  Temperatura Absoluta [C] (Media Diaria)\n"
              "ENDVARS\n");
    // For the surface codes, only the presence of the descriptor is checked.
    EXPECT_TRUE(fs::exists(dir_ / "out/TP2M/exp_TP2M_template.ctl"));
    EXPECT_TRUE(fs::exists(dir_ / "out/PREC/exp_PREC_template.ctl"));
}

// The program does not overwrite existing output. Each grid and each descriptor that already
// exists gets its own message, all the grids first and then all the descriptors. The exit status
// stays 0 and the files keep their bytes.
TEST_F(DaycropRun, SecondRunReportsEveryExistingFileAndChangesNone) {
    WriteDay();
    WriteInput(DaySettings());
    ASSERT_EQ(Run().Status, 0);
    const std::string grid = ReadBytes(dir_ / "out/PREC/exp_PREC_20050102.bin");
    const std::string descriptor = ReadBytes(dir_ / "out/PREC/exp_PREC_template.ctl");

    const ProgramResult again = Run();
    EXPECT_EQ(again.Status, 0);
    std::string expected = DaySummary + Progress + MissingSixHours;
    for (const char* code : {"TP2M", "PREC", "TEMP"}) {
        expected += FileMessage(
            "ERR # IMPOSSIVEL GERAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS "
            "PERMISSOES DO DIRETORIO:",
            std::string("out/") + code + "/exp_" + code + "_20050102.bin");
    }
    for (const char* code : {"TP2M", "PREC", "TEMP"}) {
        expected += FileMessage(
            "ERR #  IMPOSSIVEL CRIAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS "
            "PERMISSOES DO DIRETORIO:",
            std::string("out/") + code + "/exp_" + code + "_template.ctl");
    }
    EXPECT_EQ(again.Out, expected);
    EXPECT_EQ(ReadBytes(dir_ / "out/PREC/exp_PREC_20050102.bin"), grid);
    EXPECT_EQ(ReadBytes(dir_ / "out/PREC/exp_PREC_template.ctl"), descriptor);
}

// The long mask path does not exist, and the extra argument is not used. The whole summary,
// including the mask line, is printed before the mask is opened. The failure then ends the run
// with status 1 before any grid or descriptor is written.
TEST_F(DaycropRun, MaskThatCannotBeOpenedEndsAfterTheWholeSummary) {
    WriteDay();
    WriteInput(DaySettings());
    const std::string longPath = std::string(230, 'm') + "/mask.bin";  // never cut
    const ProgramResult result = Run({longPath, "ignored"});
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Out, DaySummary + "\n   * MASCARA:\n     " + longPath + "\n" + Progress +
                              "\n   ERR # HOUVE ERRO NA ABERTURA DA MASCARA. VERIFIQUE O ARQUIVO "
                              "SEGUINTE, OU EXECUTE O SCRIPT SEM ARGUMENTOS.\n" +
                              longPath + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "out/PREC/exp_PREC_20050102.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "out/PREC/exp_PREC_template.ctl"));
}

// Users run the program without privilege, and as root a link that needs one
// would never fail: so the run is made as nobody, in a directory nobody owns,
// with a copy of the program that nobody can reach.
TEST_F(DaycropRun, RunsAsAnOrdinaryUser) {
    // Switching to another user needs root, so without root the test is skipped rather than
    // failed.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a program as nobody";
    }
    const passwd* nobody = ::getpwnam("nobody");
    const std::string setpriv = FindOnPath("setpriv");
    const std::string runuser = FindOnPath("runuser");
    if (nobody == nullptr || (setpriv.empty() && runuser.empty())) {
        GTEST_SKIP() << "needs the user nobody and setpriv or runuser";
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // setpriv is preferred when both tools exist. It sets the real and effective uid and gid to
    // nobody's and drops the supplementary groups. runuser is given the user name instead.
    std::vector<std::string> args =
        setpriv.empty()
            ? std::vector<std::string>{"-u", "nobody", "--"}
            : std::vector<std::string>{"--reuid=" + std::to_string(uid),
                                       "--regid=" + std::to_string(gid), "--clear-groups", "--"};
    // The program runs from a copy inside the scratch tree, which is handed to nobody below.
    args.push_back((dir_ / "daycrop").string());
    const std::string wrapper = setpriv.empty() ? runuser : setpriv;

    WriteDay();
    fs::copy_file(Daycrop, dir_ / "daycrop");
    // An empty working directory for the first run, where the template will be written.
    fs::create_directory(dir_ / "template");
    // The scratch root and everything under it, run files and output directories included, become
    // nobody's. Without this the unprivileged run could not create its outputs. lchown changes
    // links themselves and does not follow them.
    ASSERT_EQ(::lchown(dir_.Path().c_str(), uid, gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
    }
    // A run that hangs under the other user is cut off after 60 seconds.
    const ProgramLimits limits{.TimeoutSeconds = 60};

    // The first run finds no InputFile.txt in the template directory and writes it there as
    // nobody.
    const ProgramResult first = RunProgram(wrapper, args, dir_ / "template", limits);
    EXPECT_EQ(first.Status, 0) << first.Err;
    EXPECT_EQ(first.Out,
              "\n   MSG # GERANDO ARQUIVO 'InputFile.txt'. EDITE-O E RODE NOVAMENTE O SCRIPT.\n\n");
    EXPECT_EQ(ReadBytes(dir_ / "template/InputFile.txt"),
              ReadBytes(fs::path(FIXTURE_DIR) / "InputFile.daily.txt"));

    // The input file is written after the chown loop, so it belongs to the user running the tests.
    WriteInput(DaySettings());
    const ProgramResult run = RunProgram(wrapper, args, dir_.Path(), limits);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, DaySummary + Progress + MissingSixHours);
    EXPECT_EQ(run.Err, "");
    // The expected sizes are 16 bytes, four floats for the 2 x 2 window, or 32 bytes for TEMP's
    // two levels.
    for (const auto& [code, bytes] :
         {std::pair{"TP2M", 16u}, std::pair{"PREC", 16u}, std::pair{"TEMP", 32u}}) {
        const std::string grid = std::string("exp_") + code + "_20050102.bin";
        const std::string descriptor = std::string("exp_") + code + "_template.ctl";
        const fs::path sub = dir_ / "out" / code;
        // Each output directory holds exactly the day's grid and its descriptor, with nothing left
        // over.
        EXPECT_EQ(EntryNames(sub), (std::vector<std::string>{grid, descriptor})) << code;
        EXPECT_EQ(fs::file_size(sub / grid), bytes) << code;
        struct stat info {};
        ASSERT_EQ(::lstat((sub / grid).c_str(), &info), 0);
        // A grid owned by nobody shows that the program really ran as that user.
        EXPECT_EQ(info.st_uid, uid) << code;
    }
}

// An input that is not a regular file: which input, and what stands there.
enum class Input { SurfaceFile, LevelFile, Mask };
using SpecialInputCase = std::tuple<Input, SpecialFile>;

// Gives the name used both in test names and in gtest's printout of a parameter.
const char* InputName(Input input) {
    return input == Input::SurfaceFile ? "SurfaceFile"
           : input == Input::LevelFile ? "LevelFile"
                                       : "Mask";
}

// gtest uses this overload to print an Input in failure messages, in place of its raw bytes.
void PrintTo(Input input, std::ostream* out) {
    *out << InputName(input);
}

// Keeps DaycropRun's setup and helpers, and adds the pair of which input to replace and what to
// put there.
class SpecialInput : public DaycropRun, public ::testing::WithParamInterface<SpecialInputCase> {};

// A FIFO without a writer, a socket or a device in place of a run file or the
// mask is an input that cannot be opened: the run ends promptly, exactly as
// when the input is missing, with the same output, status and files.
TEST_P(SpecialInput, IsTakenForAMissingInput) {
    const auto [input, kind] = GetParam();
    WriteDay();
    WriteInput(DaySettings());
    // The 03 h surface file and the 12 h level file of 2 January exist in WriteDay. The mask is
    // reached only through the argument below.
    const std::string name = input == Input::SurfaceFile ? "run/2D/lab_2005010100+2005010203_2D.bin"
                             : input == Input::LevelFile ? "run/3D/lab_2005010100+2005010212_3D.bin"
                                                         : "mask.bin";
    const std::vector<std::string> args =
        input == Input::Mask ? std::vector<std::string>{name} : std::vector<std::string>{};
    // The copy is taken after the day and the input file are written. The chosen input is then
    // removed from the copy and replaced in dir_, so the two trees differ only in that path.
    ScratchDir missing;
    fs::copy(dir_.Path(), missing.Path(), fs::copy_options::recursive);
    fs::remove(missing / name);
    fs::remove(dir_ / name);
    MakeSpecialFile(dir_ / name, kind);

    // Opening a FIFO for reading blocks until a writer appears. The limit ends such a run instead
    // of letting it hang the suite.
    const ProgramLimits limits{.TimeoutSeconds = 20};
    // The baseline run in the copy has the input truly missing. The special-file run must
    // reproduce this output exactly.
    const ProgramResult expected = RunProgram(Daycrop, args, missing.Path(), limits);
    const ProgramResult result = Run(args, limits);
    // These checks confirm the baseline first. A missing mask ends the run with status 1, a
    // missing run file does not, and in both cases the output names the file.
    ASSERT_EQ(expected.Status, input == Input::Mask ? 1 : 0) << expected.Err;
    ASSERT_NE(expected.Out.find(name), std::string::npos) << expected.Out;
    EXPECT_EQ(result.Status, expected.Status) << result.Err;
    EXPECT_EQ(result.Out, expected.Out);
    EXPECT_EQ(result.Err, expected.Err);
    // The whole output trees are compared, so any extra or altered file counts as a difference.
    EXPECT_TRUE(ReadTree(dir_ / "out") == ReadTree(missing / "out"))
        << "the outputs differ from those of the run without the input";
}

// There are nine cases, each input with each kind of file, named for example by the input's name,
// "As" and the kind's name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialInput,
    ::testing::Combine(::testing::Values(Input::SurfaceFile, Input::LevelFile, Input::Mask),
                       ::testing::Values(SpecialFile::Fifo, SpecialFile::Socket,
                                         SpecialFile::Device)),
    [](const ::testing::TestParamInfo<SpecialInputCase>& info) {
        return std::string(InputName(std::get<0>(info.param))) + "As" +
               SpecialFileName(std::get<1>(info.param));
    });

// With SplitByVariable off, the program prints the same summary and messages as a normal run. No
// output directory gets a grid or a descriptor.
TEST_F(DaycropRun, WithoutSplitByVariableNothingIsWritten) {
    WriteDay();
    InputSettings settings = DaySettings();
    settings.SplitByVariable = false;
    WriteInput(settings);
    const ProgramResult result = Run();
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, DaySummary + Progress + MissingSixHours);
    for (const char* code : {"TP2M", "PREC", "TEMP"}) {
        EXPECT_TRUE(fs::is_empty(dir_ / "out" / code)) << code;
    }
}

// A run over a month's end, with undefined, NaN and negative values, missing
// run files and a missing output directory, run on one thread (grids written
// at once) and on several (grids written while the next day is read; 7 takes
// every CPU granted where fewer are): standard output, standard error, exit
// status and every output file agree byte for byte, in both programs.
TEST(Threads, ResultsDoNotDependOnTheNumberOfThreads) {
    // With a single CPU the thread counts could not differ in practice, so the test is skipped.
    CROP_SKIP_WITHOUT_TWO_CPUS();
    ScratchDir dir;
    // samplerun writes the run files and InputFile.txt for a 97 x 101 grid from 30 January to 2
    // February. It leaves out one 06 h surface file and one 12 h level file, and mixes undefined,
    // NaN and negative values into the data.
    const ProgramResult made = RunProgram(SAMPLERUN_PATH,
                                          {"--dir",
                                           "run",
                                           "--label",
                                           "lab_",
                                           "--run-start",
                                           "2005010100",
                                           "--from",
                                           "20050130",
                                           "--to",
                                           "20050202",
                                           "--nx",
                                           "97",
                                           "--ny",
                                           "101",
                                           "--undef-fraction",
                                           "0.02",
                                           "--nan-fraction",
                                           "0.01",
                                           "--negative-fraction",
                                           "0.1",
                                           "--missing",
                                           "2005013106_2D,2005020112_3D",
                                           "--input-file",
                                           "InputFile.txt",
                                           "--output",
                                           "out",
                                           "--output-label",
                                           "exp",
                                           "--select",
                                           "ALL2D,ALL3D",
                                           "--levels",
                                           "ALL",
                                           "--crop",
                                           "5,90,3,101"},
                                          dir.Path());
    ASSERT_EQ(made.Status, 0) << made.Err;
    for (const std::string& program : {Daycrop, std::string(MONTHCROP_PATH)}) {
        std::vector<std::pair<ProgramResult, FileTree>> runs;
        for (const char* threads : {"1", "2", "7"}) {
            // Each thread count starts from a fresh output tree: one directory for each code in
            // VariableTable, then PRCV removed.
            fs::remove_all(dir / "out");
            for (const VariableEntry& entry : VariableTable) {
                fs::create_directories(dir / "out" / std::string(entry.Code));
            }
            // A grid that cannot be created every day: its message comes
            // between the day's notices and the next day's run-file errors.
            fs::remove(dir / "out/PRCV");
            // The thread count is passed only through OMP_NUM_THREADS. The arguments and the input
            // file are the same for every run.
            const ProgramResult result = RunProgram(program, {}, dir.Path(), {},
                                                    {std::string("OMP_NUM_THREADS=") + threads});
            runs.emplace_back(result, ReadTree(dir / "out"));
        }
        const auto& [first, firstFiles] = runs.front();
        EXPECT_EQ(first.Status, 0) << program << ": " << first.Err;
        // These checks show that the first run met the missing run files and the missing PRCV
        // directory, so the comparison covers those paths.
        EXPECT_NE(first.Out.find("HORARIOS A MENOS"), std::string::npos) << program;
        EXPECT_NE(first.Out.find("out/PRCV/exp_PRCV_"), std::string::npos) << program;
        // A grid of every date and a descriptor for each of the 44 codes left:
        // four days, or two months.
        EXPECT_EQ(firstFiles.size(), 44u * ((program == Daycrop ? 4 : 2) + 1)) << program;
        // Every later run must match the first one in status, stdout, stderr, the set of paths and
        // the bytes of each file.
        for (std::size_t i = 1; i < runs.size(); ++i) {
            const auto& [result, files] = runs[i];
            EXPECT_EQ(result.Status, first.Status) << program << " run " << i;
            EXPECT_EQ(result.Out, first.Out) << program << " run " << i;
            EXPECT_EQ(result.Err, first.Err) << program << " run " << i;
            EXPECT_EQ(Paths(files), Paths(firstFiles)) << program << " run " << i;
            for (const auto& [path, bytes] : files) {
                EXPECT_TRUE(firstFiles.contains(path) && firstFiles.at(path) == bytes)
                    << program << " run " << i << ": " << path;
            }
        }
    }
}

// One calendar period, with the days expected to get a grid and the TDEF line expected in the
// descriptor.
struct WalkCase {
    const char* Name;
    bool Gregorian;
    const char* Start;
    const char* End;
    std::vector<std::string> Days;  // every day walked, in order
    // The TDEF line must appear as a whole line in the descriptor.
    const char* TdefLine;
};

// Printed in failures so that a case shows its calendar and its period.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.Name << " (" << (c.Gregorian ? "Gregorian" : "360-day") << ", " << c.Start << " to "
        << c.End << ")";
}

// The days of `month` from `first` to `last`, as YYYYMMDD.
std::vector<std::string> Days(const std::string& month, int first, int last) {
    // For example, ("200402", 1, 29) gives 20040201 to 20040229. TwoDigits pads the day, and a
    // first day after the last gives an empty list.
    std::vector<std::string> days;
    for (int d = first; d <= last; ++d) {
        days.push_back(month + TwoDigits(d));
    }
    return days;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    // The parts are appended in the order they are listed, so the result keeps calendar order
    // across month and year ends.
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class CalendarWalk : public ::testing::TestWithParam<WalkCase> {};

// No run file exists: every day is walked all the same, its grid holds the
// undefined value everywhere, and the descriptor counts the days.
TEST_P(CalendarWalk, WritesOneGridPerDayWalked) {
    // Only ZGEO at 500 is asked for, and no run file is written. Every day is therefore walked
    // with all its inputs missing.
    const WalkCase& c = GetParam();
    ScratchDir dir;
    fs::create_directories(dir / "out/ZGEO");
    InputSettings settings;
    settings.Gregorian = c.Gregorian;
    settings.RunStart = "2004010100";
    settings.StartDate = c.Start;
    settings.EndDate = c.End;
    settings.Variables = {"ZGEO"};
    settings.Levels = {"500"};
    WriteBytes(dir / "InputFile.txt", InputFileText(settings));

    const ProgramResult result = RunProgram(Daycrop, {}, dir.Path());
    ASSERT_EQ(result.Status, 0) << result.Err;

    std::vector<std::string> written;  // in the tree's order, which is the days' order
    for (const auto& [name, bytes] : ReadTree(dir / "out/ZGEO")) {
        if (name.ends_with(".bin")) {
            written.push_back(name.substr(9, 8));  // exp_ZGEO_YYYYMMDD.bin
            // Each grid holds 12 floats of -9999, the undefined value written where no level file
            // was read.
            EXPECT_EQ(Bits(ReadFloats(dir / "out/ZGEO" / name)),
                      Bits(std::vector<float>(12, -9999.0f)))
                << name;
        }
    }
    EXPECT_EQ(written, c.Days);

    const std::string descriptor = ReadBytes(dir / "out/ZGEO/exp_ZGEO_template.ctl");
    EXPECT_NE(descriptor.find(std::string("\n") + c.TdefLine + "\n"), std::string::npos)
        << descriptor;
    // The 360-day calendar is marked on the OPTIONS line. A Gregorian run has TEMPLATE alone.
    EXPECT_NE(descriptor.find(c.Gregorian ? "\nOPTIONS TEMPLATE\n"
                                          : "\nOPTIONS TEMPLATE 360_day_calendar\n"),
              std::string::npos)
        << descriptor;
    // Each day reports its four level files and their count.
    const std::string notice = "FOI FEITO COM 004 HORARIOS A MENOS!";
    std::size_t notices = 0;
    // Each search starts one character past the last match, so every notice is counted once.
    for (auto at = result.Out.find(notice); at != std::string::npos;
         at = result.Out.find(notice, at + 1)) {
        ++notices;
    }
    EXPECT_EQ(notices, c.Days.size());
}

// Gregorian: 2 + 29 + 2 = 33 days, including 29 February. 360-day: January ends on the 30th and
// February has 30 days, so 1 + 30 + 2 = 33. Year end: 12 + 10 = 22 days.
INSTANTIATE_TEST_SUITE_P(
    Periods, CalendarWalk,
    ::testing::Values(
        WalkCase{"OneDay",
                 true,
                 "20040615",
                 "20040615",
                 {"20040615"},
                 "TDEF     1 LINEAR 15Jun2004 1dy"},
        WalkCase{"LeapFebruary", true, "20040130", "20040302",
                 Join({Days("200401", 30, 31), Days("200402", 1, 29), Days("200403", 1, 2)}),
                 "TDEF    33 LINEAR 30Jan2004 1dy"},
        WalkCase{"ThirtyDayMonths", false, "20040130", "20040302",
                 Join({Days("200401", 30, 30), Days("200402", 1, 30), Days("200403", 1, 2)}),
                 "TDEF    33 LINEAR 30Jan2004 1dy"},
        WalkCase{"YearEnd", true, "20041220", "20050110",
                 Join({Days("200412", 20, 31), Days("200501", 1, 10)}),
                 "TDEF    22 LINEAR 20Dec2004 1dy"}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace crop::test

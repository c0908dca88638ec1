/*
 * Checks the mask reader and the soil mask on a 3 x 2 grid. ReadMaskFile takes its path from a
 * RunConfig built by MaskConfig, fills a FloatArray with the first kPoints floats of the file and
 * writes any report to the stream it is given. A path that cannot be opened returns false and
 * prints kMaskError with the path. A file shorter than one grid throws FatalError and prints
 * nothing. ApplySoilMask is checked at every variable position against one fixed mask.
 */
#include "shared/mask.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/catalogue.hpp"
#include "shared/messages.hpp"
#include "support/test_support.hpp"

namespace crop {
namespace {

using test::Bits;
using test::ScratchDir;
using test::WriteBytes;
using test::WriteFloats;

constexpr float kUndef = -9999.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The report's header; each case appends the path, with its trailing blanks dropped, and a
// newline.
constexpr const char* kMaskError =
    "\n   ERR # HOUVE ERRO NA ABERTURA DA MASCARA. VERIFIQUE O ARQUIVO SEGUINTE, OU EXECUTE O "
    "SCRIPT SEM ARGUMENTOS.\n";

// -1.0 excludes a point; its float neighbours, NaN and other values do not.
const std::vector<float> kMask{-1.0f, -0.9999999f, -1.0000001f, kNaN, 0.0f, 1.0f};
// The variable positions whose values ApplySoilMask replaces; every other position must come
// through unchanged.
const std::set<int> kSoilMasked{17, 19, 20, 21, 22, 23, 24, 25};

// The grid of the masks below: 3 x 2 points.
constexpr int64_t kPoints = 6;

// A default test configuration with the mask switched on and pointed at `path`.
RunConfig MaskConfig(std::string path) {
    RunConfig config = test::MakeRunConfig();
    config.MaskGiven = true;
    config.MaskPath = std::move(path);
    return config;
}

TEST(ReadMaskFile, ReadsTheFirstGridAndDropsTheFieldsBlanks) {
    ScratchDir dir;
    const std::string path = (dir / "mask.bin").string();
    // Longer than one grid: only the first six values count.
    WriteFloats(path, {-1.0f, 0.0f, 1.0f, -1.0f, 2.0f, 3.0f, -1.0f, -1.0f});
    FloatArray grid;
    std::ostringstream out;
    // Blanks on both sides of the path do not stop the file from opening.
    ASSERT_TRUE(ReadMaskFile(MaskConfig(" " + path + "    "), kPoints, grid, out));
    EXPECT_EQ(out.str(), "");
    ASSERT_TRUE(grid.Exists());
    EXPECT_EQ(Bits({grid.Data(), grid.Data() + grid.Size()}),
              Bits({-1.0f, 0.0f, 1.0f, -1.0f, 2.0f, 3.0f}));
}

TEST(ReadMaskFile, ReportsAMaskThatCannotBeOpenedWithThePathInColumnOne) {
    ScratchDir dir;
    const std::string file = (dir / "file").string();
    WriteFloats(file, std::vector<float>(6, 0.0f));
    const std::string missing = (dir / "missing.bin").string();
    struct Case {
        std::string MaskPath;
        std::string Shown;
    };
    // Trailing blanks leave the shown path but a leading one stays, and a path of blanks alone
    // shows as empty.
    const Case cases[] = {
        {missing + "   ", missing},
        {" " + missing, " " + missing},
        {dir.Path().string(), dir.Path().string()},  // a directory
        {file + "/below", file + "/below"},          // below a regular file
        {"", ""},
        {"    ", ""},
    };
    for (const Case& c : cases) {
        FloatArray grid;
        std::ostringstream out;
        EXPECT_FALSE(ReadMaskFile(MaskConfig(c.MaskPath), kPoints, grid, out)) << c.MaskPath;
        EXPECT_EQ(out.str(), kMaskError + c.Shown + "\n");
    }
}

TEST(ReadMaskFile, MaskShorterThanOneGridIsFatal) {
    ScratchDir dir;
    const std::string path = (dir / "mask.bin").string();
    // An empty file, and one byte short of six floats (23 bytes), both fall short of one grid.
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{6 * 4 - 1}}) {
        WriteBytes(path, std::string(bytes, '\0'));
        FloatArray grid;
        std::ostringstream out;
        EXPECT_THROW(ReadMaskFile(MaskConfig(path), kPoints, grid, out), FatalError) << bytes;
        EXPECT_EQ(out.str(), "");
    }
}

TEST(ApplySoilMask, ExcludesExactlyMinusOneForTheSoilVariablesOnly) {
    for (int position = 1; position <= VariableCount; ++position) {
        std::vector<float> daily(kMask.size(), 5.0f);
        ApplySoilMask(position, kMask, kUndef, daily);
        std::vector<float> expected(kMask.size(), 5.0f);
        // Only the first mask entry, exactly -1.0, masks; the NaN and the float neighbours of -1.0
        // leave 5.0 as it was.
        if (kSoilMasked.count(position) != 0) {
            expected[0] = kUndef;
        }
        EXPECT_EQ(Bits(daily), Bits(expected)) << "position " << position;
    }
}

}  // namespace
}  // namespace crop

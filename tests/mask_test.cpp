#include "shared/mask.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/catalogue.hpp"
#include "shared/messages.hpp"
#include "shared/statistics.hpp"
#include "support/test_support.hpp"

namespace crop {
namespace {

using test::Bits;
using test::ScratchDir;
using test::WriteBytes;
using test::WriteFloats;

constexpr float kUndef = -9999.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr const char* kMaskError =
    "\n   ERR # HOUVE ERRO NA ABERTURA DA MASCARA. VERIFIQUE O ARQUIVO SEGUINTE, OU EXECUTE O "
    "SCRIPT SEM ARGUMENTOS.\n";

// -1.0 excludes a point; its float neighbours, NaN and other values do not.
const std::vector<float> kMask{-1.0f, -0.9999999f, -1.0000001f, kNaN, 0.0f, 1.0f};
const std::set<int> kSoilMasked{17, 19, 20, 21, 22, 23, 24, 25};

std::vector<float> Copy(std::span<const float> values) {
    return {values.begin(), values.end()};
}

RunConfig MaskConfig(std::string path) {
    RunConfig config;
    config.PointsX = 3;
    config.PointsY = 2;
    config.MaskGiven = true;
    config.MaskPath = std::move(path);
    return config;
}

TEST(ReadMaskFile, ReadsTheFirstGridAndDropsTheFieldsBlanks) {
    ScratchDir dir;
    const std::string path = (dir / "mask.bin").string();
    // Longer than one grid: only the first six values count.
    WriteFloats(path, {-1.0f, 0.0f, 1.0f, -1.0f, 2.0f, 3.0f, -1.0f, -1.0f});
    WorkingArrays arrays;
    std::ostringstream out;
    ASSERT_TRUE(ReadMaskFile(MaskConfig(" " + path + "    "), arrays, out));
    EXPECT_EQ(out.str(), "");
    ASSERT_TRUE(arrays.MaskGrid.Exists());
    EXPECT_EQ(Bits({arrays.MaskGrid.Data(), arrays.MaskGrid.Data() + arrays.MaskGrid.Size()}),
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
    const Case cases[] = {
        {missing + "   ", missing},
        {" " + missing, " " + missing},
        {dir.Path().string(), dir.Path().string()},  // a directory
        {file + "/below", file + "/below"},          // below a regular file
        {"", ""},
        {"    ", ""},
    };
    for (const Case& c : cases) {
        WorkingArrays arrays;
        std::ostringstream out;
        EXPECT_FALSE(ReadMaskFile(MaskConfig(c.MaskPath), arrays, out)) << c.MaskPath;
        EXPECT_EQ(out.str(), kMaskError + c.Shown + "\n");
    }
}

TEST(ReadMaskFile, MaskShorterThanOneGridIsFatal) {
    ScratchDir dir;
    const std::string path = (dir / "mask.bin").string();
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{6 * 4 - 1}}) {
        WriteBytes(path, std::string(bytes, '\0'));
        WorkingArrays arrays;
        std::ostringstream out;
        EXPECT_THROW(ReadMaskFile(MaskConfig(path), arrays, out), FatalError) << bytes;
        EXPECT_EQ(out.str(), "");
    }
}

TEST(ApplySoilMask, ExcludesExactlyMinusOneForTheSoilVariablesOnly) {
    for (int position = 1; position <= VariableCount; ++position) {
        std::vector<float> daily(kMask.size(), 5.0f);
        ApplySoilMask(position, kMask, kUndef, daily);
        std::vector<float> expected(kMask.size(), 5.0f);
        if (kSoilMasked.count(position) != 0) {
            expected[0] = kUndef;
        }
        EXPECT_EQ(Bits(daily), Bits(expected)) << "position " << position;
    }
}

// The statistics mask every variable after its statistic, and only when a
// mask was read.
TEST(ApplySoilMask, SurfaceStatisticsApplyTheMaskGrid) {
    Selection selection;
    for (int position = 1; position <= SurfaceVariableTotal; ++position) {
        selection.SurfaceIndexList.push_back(position);
    }
    selection.SurfaceVariableCount = SurfaceVariableTotal;
    const int64_t points = static_cast<int64_t>(kMask.size());
    for (const bool withMask : {true, false}) {
        WorkingArrays arrays;
        CreateRunBuffers(arrays, {points, SurfaceVariableTotal, 0, 1});
        CreateDayStacks(arrays, 1);
        arrays.SurfaceStepBuffer.Fill(300.0f);
        if (withMask) {
            arrays.MaskGrid = FloatArray::Create("MaskGrid", {points});
            std::copy(kMask.begin(), kMask.end(), arrays.MaskGrid.Data());
        }
        DayState day;
        day.AccumulationSteps = 2;
        day.InstantSteps = 2;
        ComputeSurfaceDaily(1, selection, day, kUndef, kUndef, arrays);
        for (int v = 1; v <= SurfaceVariableTotal; ++v) {
            const std::vector<float> daily = Copy(arrays.SurfaceDay(1, v));
            std::vector<float> expected(daily.size(), daily[1]);
            if (withMask && kSoilMasked.count(v) != 0) {
                expected[0] = kUndef;
            }
            EXPECT_NE(daily[1], kUndef) << "position " << v;
            EXPECT_EQ(Bits(daily), Bits(expected)) << "position " << v << " mask " << withMask;
        }
    }
}

}  // namespace
}  // namespace crop

// Feeds arbitrary bytes to the reader of InputFile.txt as the file's content.
// Every input must end in a filled RunConfig or a clean stop of the read;
// any other exception, a crash, a sanitizer report or a leak is a finding.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "fuzz_checks.hpp"
#include "shared/configuration.hpp"
#include "shared/messages.hpp"

namespace crop::fuzz {
namespace {

// Every field that the reader fills, in one string, reals by their bits.
std::string Fingerprint(const RunConfig& config) {
    std::string text;
    const auto add = [&text](auto value) {
        if constexpr (std::is_same_v<decltype(value), float>) {
            text += std::to_string(std::bit_cast<uint32_t>(value));
        } else if constexpr (std::is_same_v<decltype(value), std::string>) {
            text += value;
        } else {
            text += std::to_string(value);
        }
        text += '|';
    };
    add(config.RunDirectory);
    add(config.OutputDirectory);
    add(config.PointsX);
    add(config.PointsY);
    add(config.FirstLatitude);
    add(config.FirstLongitude);
    add(config.GregorianCalendar);
    add(config.Calendar360);
    for (const int32_t part :
         {config.RunStart.Year, config.RunStart.Month, config.RunStart.Day, config.RunStart.Hour,
          config.StartDate.Year, config.StartDate.Month, config.StartDate.Day, config.EndDate.Year,
          config.EndDate.Month, config.EndDate.Day, config.Crop.CropFirstX, config.Crop.CropLastX,
          config.Crop.CropFirstY, config.Crop.CropLastY}) {
        add(part);
    }
    add(config.RunLabel);
    add(config.UndefValue);
    add(config.OutputLabel);
    add(config.AllSurfaceVariables);
    add(config.AllLevelVariables);
    for (const bool selected : config.VariableSelected) {
        add(selected);
    }
    add(config.AllLevels);
    for (const bool selected : config.LevelSelected) {
        add(selected);
    }
    add(config.SplitByVariable);
    return text;
}

// The fingerprint of what was read, or the reason of the stop.
std::string Outcome(std::string_view bytes) {
    RunConfig config;
    config.MaskPath = "mask";
    config.MaskGiven = true;
    try {
        ParseRunConfig(bytes, InputName, config);
    } catch (const FatalError& error) {
        CheckReadStop(error);
        return "stop: " + error.Reason();
    }
    CheckTextWidths(config);
    Require(config.MaskPath == "mask" && config.MaskGiven, "the mask settings are left alone");
    return Fingerprint(config);
}

}  // namespace
}  // namespace crop::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace crop::fuzz;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string outcome = Outcome(bytes);
    // What follows line 63 is never read: cut off, it changes nothing.
    if (const std::optional<std::size_t> rest = AfterLastLine(bytes)) {
        Require(Outcome(bytes.substr(0, *rest)) == outcome, "lines after line 63 play no part");
    }
    return 0;
}

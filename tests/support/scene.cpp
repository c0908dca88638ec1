/*
 * Builds one sample run with samplerun in a scratch directory, then gives each run of a program
 * its own working directory there and collects what the run leaves into an Outcome, so
 * ExpectSameOutcome can compare two runs. Each working directory copies the InputFile.txt that was
 * named to samplerun, so the constructor must succeed before any Run.
 */
#include "support/scene.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "shared/catalogue.hpp"

namespace crop::test {

namespace fs = std::filesystem;

Scene::Scene(const std::vector<std::string>& options) {
    std::vector<std::string> args{"--dir", (inputs_ / "run").string(), "--input-file",
                                  (inputs_ / "InputFile.txt").string()};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramResult made = RunProgram(SAMPLERUN_PATH, args, inputs_.Path());
    if (made.Status != 0) {
        // A failed sample run throws, with samplerun's standard error in the message.
        throw std::runtime_error("samplerun failed: " + made.Err);
    }
}

fs::path Scene::NewRunDirectory() {
    // runs_ numbers the directories cwd0, cwd1 and so on, so runs of one scene never share
    // outputs.
    const fs::path cwd = inputs_ / ("cwd" + std::to_string(runs_++));
    fs::create_directories(cwd);
    fs::copy_file(inputs_ / "InputFile.txt", cwd / "InputFile.txt");
    // Every catalogue code gets its out/CODE directory before the program starts.
    for (const VariableEntry& entry : VariableTable) {
        fs::create_directories(cwd / "out" / std::string(entry.Code));
    }
    return cwd;
}

Outcome Scene::Run(const BuiltProgram& program, const Launch& launch) {
    const fs::path cwd = NewRunDirectory();
    return RunIn(program, cwd, launch);
}

Outcome Scene::RunIn(const BuiltProgram& program, const fs::path& cwd, const Launch& launch) {
    Launch run = launch;
    // An unset thread count becomes "1"; a launch that names one keeps it.
    if (!run.Threads) {
        run.Threads = "1";
    }
    if (run.Stdout == StandardOutput::File && run.StdoutFile.empty()) {
        run.StdoutFile = cwd / "stdout.txt";
    }
    const ProgramResult result = RunLaunched(program.Path, cwd, run);
    // Only out/ is read back, so the copied InputFile.txt and a stdout.txt beside it are not part
    // of Files.
    return {result.Status, result.Out, result.Err, ReadTree(cwd / "out")};
}

void ExpectSameOutcome(const Outcome& a, const Outcome& b, const std::string& what) {
    EXPECT_EQ(a.Status, b.Status) << what;
    EXPECT_EQ(a.Out, b.Out) << what;
    EXPECT_EQ(a.Err, b.Err) << what;
    EXPECT_TRUE(a.Files == b.Files) << what << ": other outputs";
}

}  // namespace crop::test

// A sample run made once, and a fresh working directory for each run of a
// program on it: what the end-to-end tests of limits, faults and output
// naming compare, run beside run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/launcher.hpp"
#include "support/test_support.hpp"

namespace crop::test {

// Everything a run leaves: what it printed, its status and its outputs.
struct Outcome {
    int Status = -1;  // exit status, or 128 + signal
    std::string Out;
    std::string Err;
    FileTree Files;  // below the working directory's out/
};

class Scene {
  public:
    // samplerun's options beyond the run directory and InputFile.txt.
    explicit Scene(const std::vector<std::string>& options);

    // A fresh working directory for one run: InputFile.txt and the output
    // sub-directory of every code, below out/.
    std::filesystem::path NewRunDirectory();

    // Runs the program in a fresh working directory.
    Outcome Run(const BuiltProgram& program, const Launch& launch = {});

    // Runs it in `cwd`, on one thread unless the launch says otherwise;
    // StandardOutput::File without a file is cwd/stdout.txt.
    static Outcome RunIn(const BuiltProgram& program, const std::filesystem::path& cwd,
                         const Launch& launch);

  private:
    ScratchDir inputs_;
    int runs_ = 0;
};

// Expects `a` and `b` to be the same in status, standard output, standard
// error and outputs; `what` says which runs they are.
void ExpectSameOutcome(const Outcome& a, const Outcome& b, const std::string& what);

}  // namespace crop::test

// daycrop: one grid per selected variable and day of a model run's period.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "daily/daily_sink.hpp"

int main(int argc, char** argv) {
    // A write past the file-size limit must fail with EFBIG rather than kill
    // the program, so that the half-written grid is removed.
    std::signal(SIGXFSZ, SIG_IGN);
    std::ios_base::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    crop::DailySink sink;
    return crop::RunProgram(crop::DailyProgram, sink, args, std::cout, std::cerr);
}

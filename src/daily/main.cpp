// daycrop: one grid per selected variable and day of a model run's period.
#include "daily/daily_sink.hpp"

int main(int argc, char** argv) {
    crop::DailySink sink;
    return crop::RunMain(crop::DailyProgram, sink, argc, argv);
}

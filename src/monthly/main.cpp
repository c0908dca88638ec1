// monthcrop: one grid of monthly means per selected variable and month of a
// model run's period.
#include "monthly/monthly_sink.hpp"

int main(int argc, char** argv) {
    crop::MonthlySink sink;
    return crop::RunMain(crop::MonthlyProgram, sink, argc, argv);
}

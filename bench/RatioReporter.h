// Console reporter that also keeps each benchmark's real time per iteration, so
// a benchmark program can print the ratios its goals are stated in.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanos;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                nanos[run.benchmark_name()] = run.GetAdjustedRealTime() *
                                              benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                              benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    // Prints a / b against its goal (at most `goal`); nothing when either did not run.
    void printRatio(const char* what, const std::string& a, const std::string& b, double goal) const
    {
        auto ia = nanos.find(a);
        auto ib = nanos.find(b);
        if (ia == nanos.end() || ib == nanos.end()) return;
        const double ratio = ia->second / ib->second;
        std::printf("%-44s %6.3f (goal <= %.2f) %s\n", what, ratio, goal, ratio <= goal ? "met" : "NOT MET");
    }
};

}  // namespace bench

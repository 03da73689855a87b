#pragma once
// A console reporter that also keeps each benchmark's time per iteration,
// so that a benchmark program can print its ratios to the anchor measured
// in the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns_per_iteration;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                ns_per_iteration[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Time of `name` divided by the time of `anchor`; 0 when either is missing.
    double ratio(const std::string& name, const std::string& anchor) {
        const double a = ns_per_iteration[anchor], b = ns_per_iteration[name];
        return a > 0 && b > 0 ? b / a : 0;
    }
};

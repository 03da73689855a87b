#pragma once
// A console reporter that also keeps each benchmark's time per iteration,
// so that a benchmark program can print its ratios to the anchor measured
// in the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    // Processor time leaves out what the machine's other users take, where
    // everything measured runs on the one thread.
    enum class measure { wall_time, processor_time };
    explicit ratio_reporter(measure what = measure::wall_time) : what_(what) {}

    // Keyed by the benchmark's own name (e.g. "receive_path/64"), also when
    // it ran with --benchmark_repetitions: then the median of the
    // repetitions stands for it, which a busy machine disturbs least.
    std::map<std::string, double> ns_per_iteration;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                ns_per_iteration[name] = nanoseconds(run);
                from_median_.insert(name);
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !from_median_.count(name)) {
                ns_per_iteration[name] = nanoseconds(run);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time of `name` divided by the time of `anchor`; 0 when either is missing.
    double ratio(const std::string& name, const std::string& anchor) {
        const double a = ns_per_iteration[anchor], b = ns_per_iteration[name];
        return a > 0 && b > 0 ? b / a : 0;
    }

private:
    // Runs report their times in the benchmark's own unit.
    double nanoseconds(const Run& run) const {
        double time = what_ == measure::processor_time ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        return time * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    measure what_;
    std::set<std::string> from_median_;
};

#pragma once
// A console reporter that also keeps each benchmark's time per iteration
// and its counters, so that a benchmark program can print its ratios to the
// anchor measured in the same run.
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
    std::map<std::string, benchmark::UserCounters> counters;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                keep(name, run);
                from_median_.insert(name);
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !from_median_.count(name)) {
                keep(name, run);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time of `name` divided by the time of `anchor`; 0 when either is missing.
    double ratio(const std::string& name, const std::string& anchor) {
        const double a = ns_per_iteration[anchor], b = ns_per_iteration[name];
        return a > 0 && b > 0 ? b / a : 0;
    }

    // Time per iteration of the benchmark `name`, whose full name may go on
    // with "/" and its arguments or options; 0 when it did not run.
    double time_of(const std::string& name) const {
        const auto found = find(ns_per_iteration, name);
        return found == ns_per_iteration.end() ? 0 : found->second;
    }

    // A counter of the benchmark `name` (named as for time_of); 0 when absent.
    double counter_of(const std::string& name, const std::string& counter) const {
        const auto found = find(counters, name);
        if (found == counters.end() || !found->second.count(counter)) return 0;
        return found->second.at(counter).value;
    }

private:
    // Runs report their times in the benchmark's own unit.
    double nanoseconds(const Run& run) const {
        double time = what_ == measure::processor_time ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        return time * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    void keep(const std::string& name, const Run& run) {
        ns_per_iteration[name] = nanoseconds(run);
        counters[name] = run.counters;
    }

    template <typename Map>
    static typename Map::const_iterator find(const Map& map, const std::string& name) {
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it->first == name || it->first.rfind(name + "/", 0) == 0) return it;
        return map.end();
    }

    measure what_;
    std::set<std::string> from_median_;
};

#pragma once

// What the benchmarks share: a secure store that keeps nothing, and a reporter
// that keeps each benchmark's time for the summary printed after the run.

#include "data/secure_store.h"

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zendrel::bench {

// Nothing is stored: the state is filled by hand.
class NoStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
};

// Keeps each benchmark's time per iteration for the summary.
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> microseconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            microseconds[run.benchmark_name()] =
                run.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Microseconds per iteration; 0 for a benchmark that did not run.
    double figure(const char* name) const {
        const auto it = microseconds.find(name);
        return it == microseconds.end() ? 0.0 : it->second;
    }
};

}  // namespace zendrel::bench

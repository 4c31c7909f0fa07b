// How a bench runs and reports: its settings from the environment, the
// benchmarks it registered run with the command line's flags, and a
// figure's spread over runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace BenchRun {

// The positive number the environment variable `name` holds, `fallback`
// without one.
inline double setting(const char* name, double fallback) {
    const char* text = std::getenv(name);
    const double v = text ? std::atof(text) : fallback;
    return v > 0.0 ? v : fallback;
}

// Runs the benchmarks registered so far; false (having said which) where
// the command line holds a flag that is not Google Benchmark's.
inline bool runRegistered(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

// The value that a share `p` (0..1) of `values` does not exceed: the
// nearest rank, one of the values itself.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p * double(values.size())));
    return values[std::min(values.size() - 1, rank - 1)];
}

// The figure's minimum, median and maximum over the runs, as the counters
// <name>_min, <name>_med and <name>_max.
inline void setSpread(benchmark::State& state, const std::string& name, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    state.counters[name + "_min"] = values.front();
    state.counters[name + "_med"] = values[values.size() / 2];
    state.counters[name + "_max"] = values.back();
}

}  // namespace BenchRun

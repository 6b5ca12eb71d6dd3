// A console reporter that, after the usual table, prints the time of each named benchmark
// as a ratio against its reference measured in the same run (the best per-iteration real
// time of each over its repetitions, or its median when only aggregates are reported).
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

struct BenchRatio {
  std::string ours;
  std::string reference;
  std::string label;  // what the ratio says, e.g. "ours / FFTW (time)"
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a saved report holds plain text.
  explicit RatioReporter(std::vector<BenchRatio> ratios)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
        ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // Iteration runs, or the medians when only aggregates are reported.
      const bool usable =
          r.run_type == Run::RT_Iteration ? r.iterations > 0 : r.aggregate_name == "median";
      if (!usable) continue;
      const double t = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      const std::string name = r.run_name.str();
      auto it = best_.find(name);
      if (it == best_.end() || t < it->second) best_[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const BenchRatio& r : ratios_) {
      const auto a = best_.find(r.ours);
      const auto b = best_.find(r.reference);
      if (a == best_.end() || b == best_.end()) continue;  // filtered out of this run
      char line[256];
      std::snprintf(line, sizeof line, "ratio %-40s %7.3f  (%s %.3f us, %s %.3f us)\n",
                    r.label.c_str(), a->second / b->second, r.ours.c_str(), a->second * 1e6,
                    r.reference.c_str(), b->second * 1e6);
      GetOutputStream() << line;
    }
    GetOutputStream().flush();
  }

 private:
  std::vector<BenchRatio> ratios_;
  std::map<std::string, double> best_;
};

// The main of a benchmark program that reports the given ratios.
inline int run_benchmarks_with_ratios(int argc, char** argv, std::vector<BenchRatio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

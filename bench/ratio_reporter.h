// Prints a benchmark run as usual and keeps each benchmark's time per iteration, for the ratios a
// benchmark program prints after its run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quorvane::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = r.benchmark_name();
      ms_[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime() * unitMs(r.time_unit);
    }
  }
  // The time per iteration in milliseconds of a benchmark by its name without the arguments
  // ("BM_Extract" for "BM_Extract/iterations:5/real_time"); 0 when it did not run or failed.
  double Ms(const std::string& name) const {
    auto it = ms_.find(name);
    return it == ms_.end() ? 0.0 : it->second;
  }

 private:
  static double unitMs(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond: return 1e-6;
      case benchmark::kMicrosecond: return 1e-3;
      case benchmark::kMillisecond: return 1;
      default: return 1e3;
    }
  }
  std::map<std::string, double> ms_;
};

}  // namespace quorvane::bench

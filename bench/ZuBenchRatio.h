// Runs the registered benchmarks and prints, for every pair named "Zu/<case>" and "Ref/<case>",
// how many times the reference's time one operation of ours takes (above 1: ours is faster).
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "ZuBenchPairs.h"

class ZuRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& in_runs) override {
    ConsoleReporter::ReportRuns(in_runs);
    for (const Run& run : in_runs) {
      if (!StandsForCase(run)) continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) m_rates[run.run_name.str()] = it->second.value;
    }
  }
  // Items per second by run name (the median with repetitions).
  const std::map<std::string, double>& Rates() const { return m_rates; }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nratio of throughput, ours / reference:\n");
    for (const auto& ours : m_rates) {
      if (ours.first.compare(0, 3, "Zu/") != 0) continue;
      const std::string rest = ours.first.substr(3);
      auto ref = m_rates.find("Ref/" + rest);
      if (ref == m_rates.end() || ref->second <= 0) continue;
      printf("  %-40s %6.2f  (%.1f ns vs %.1f ns per operation and thread)\n", rest.c_str(),
             ours.second / ref->second, 1e9 / ours.second * Threads(rest), 1e9 / ref->second * Threads(rest));
    }
  }

 protected:
  // With repetitions, the median stands for the case.
  static bool StandsForCase(const Run& in_run) {
    return !in_run.error_occurred && (in_run.run_type != Run::RT_Aggregate || in_run.aggregate_name == "median");
  }

 private:
  static double Threads(const std::string& in_name) {
    const size_t pos = in_name.find("threads:");
    return pos == std::string::npos ? 1.0 : atof(in_name.c_str() + pos + 8);
  }
  std::map<std::string, double> m_rates;
};

inline int ZuRunBenchmarksWithRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// As ZuRunBenchmarksWithRatios, then each case of ours as its time and its fraction of a buffer
// period of in_fPeriodNs.
inline int ZuRunBenchmarksWithBufferFractions(int argc, char** argv, double in_fPeriodNs) {
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\nfraction of the buffer period (%.0f ns):\n", in_fPeriodNs);
  for (const auto& r : reporter.Rates())
    if (r.first.compare(0, 3, "Zu/") == 0 && r.second > 0)
      printf("  %-40s %8.1f ns  %.4f %%\n", r.first.c_str(), 1e9 / r.second, 100.0 * 1e9 / r.second / in_fPeriodNs);
  benchmark::Shutdown();
  return 0;
}

// Keeps every counter of each case (the median with repetitions), for benchmarks whose figures are
// counters of paired runs rather than throughputs.
class ZuCounterReporter : public ZuRatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& in_runs) override {
    ZuRatioReporter::ReportRuns(in_runs);
    for (const Run& run : in_runs) {
      if (!StandsForCase(run)) continue;
      for (const auto& c : run.counters) m_counters[run.run_name.str()][c.first] = c.second.value;
    }
  }
  // Counters by case name, then by counter name.
  const std::map<std::string, std::map<std::string, double>>& Counters() const { return m_counters; }

 private:
  std::map<std::string, std::map<std::string, double>> m_counters;
};

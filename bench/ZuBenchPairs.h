// Helpers for benchmarks that time two cases in turns within one iteration and compare medians.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <chrono>
#include <vector>

inline double ZuBenchNowNs() {
  return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reorders the values; 0 for none.
inline double ZuBenchMedian(std::vector<double>& io_values) {
  if (io_values.empty()) return 0.0;
  const size_t mid = io_values.size() / 2;
  std::nth_element(io_values.begin(), io_values.begin() + (ptrdiff_t)mid, io_values.end());
  return io_values[mid];
}

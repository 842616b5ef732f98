// Helpers for benchmarks that time our case and a reference in turns within each iteration and
// report medians over the iterations.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

inline double NowNs() {
  return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The median of the values (their order is changed); 0 for none.
inline double Median(std::vector<double>& io_values) {
  if (io_values.empty()) return 0.0;
  const size_t mid = io_values.size() / 2;
  std::nth_element(io_values.begin(), io_values.begin() + (ptrdiff_t)mid, io_values.end());
  return io_values[mid];
}

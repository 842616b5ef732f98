// Two sides of one comparison timed in turns within each benchmark iteration, the order swapped
// every iteration: the load of a shared machine then weighs on both alike, where two benchmarks run
// one after the other saw it differently. The medians over the pairs leave out the turns another
// process preempted.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "ZuBenchPairs.h"

namespace ZuBenchTurns {

struct Medians {
  double ns[2] = {0.0, 0.0};  // each side's median turn
  double addedPct = 0.0;      // the median of what side 1 takes over side 0, in percent of side 0
};

// in_prepare(side) runs untimed before each turn, in_run(side) is the timed turn.
template <class Prepare, class Run>
Medians InTurns(benchmark::State& state, Prepare&& in_prepare, Run&& in_run) {
  std::vector<double> aNs[2], added;
  for (auto& v : aNs) v.reserve((size_t)state.max_iterations);
  added.reserve((size_t)state.max_iterations);
  bool bOneFirst = false;
  for (auto _ : state) {
    double t[2];
    for (int k = 0; k < 2; ++k) {
      const int side = (k == 0) == bOneFirst ? 1 : 0;
      in_prepare(side);
      const double t0 = ZuBenchNowNs();
      in_run(side);
      t[side] = ZuBenchNowNs() - t0;
    }
    aNs[0].push_back(t[0]);
    aNs[1].push_back(t[1]);
    added.push_back(100.0 * (t[1] - t[0]) / t[0]);
    bOneFirst = !bOneFirst;
  }
  Medians m;
  m.ns[0] = ZuBenchMedian(aNs[0]);
  m.ns[1] = ZuBenchMedian(aNs[1]);
  m.addedPct = ZuBenchMedian(added);
  return m;
}

}  // namespace ZuBenchTurns

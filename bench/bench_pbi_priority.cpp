// A distance-driven priority change of 512 voices, each in the global limiter and one of 32 node
// limiters: every voice's distance moves, so every voice moves in both of its limiters. The
// reference is the plain form: a std::vector per limiter kept sorted, each change an erase and an
// insertion at std::upper_bound.
#include <benchmark/benchmark.h>

#include "bench/ZuBenchUpperEngine.h"
#include "bench/ZuBenchRatio.h"

namespace {

using namespace ZuBenchUpperEngine;

// Both sides alternate between the two distance frames.
template <class TVoices>
void FollowDistance(benchmark::State& state, TVoices& io_voices) {
  ZuUInt32 frame = 0;
  for (auto _ : state) {
    io_voices.FollowDistance(frame);
    frame ^= 1;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void ZuDistancePriority512(benchmark::State& state) {
  StartMemoryMgr();
  {
    Voices voices(false);
    FollowDistance(state, voices);
  }
  ZU::MemoryMgr::Term();
}

void RefDistancePriority512(benchmark::State& state) {
  RefVoices voices;
  FollowDistance(state, voices);
}

}  // namespace

BENCHMARK(ZuDistancePriority512)->Name("Zu/DistancePriority512");
BENCHMARK(RefDistancePriority512)->Name("Ref/DistancePriority512");

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kBufferPeriodNs); }

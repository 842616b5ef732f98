// The lower engine's own cost per frame: 0, 64 and 512 looping voices of a PCM sound through a
// three-level bus graph (leaf, middle, top bus, then the device's mix), without host workers and with
// four, against the same calls made one after the other in a plain loop (no jobs). Then 1000 plays
// queued at once, a tenth of them failing (media that cannot be read), through the play pass.
// Printed as ratios and as shares of one 1024-sample buffer at 48 kHz.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "bench/ZuBenchEngineIO.h"
#include "bench/ZuBenchLowerEngine.h"
#include "bench/ZuBenchRatio.h"

namespace {

using namespace ZuBenchLowerEngine;

const double kPeriodNs = 1024.0 * 1e9 / 48000.0;

template <bool bJobs>
void Frame(benchmark::State& state) {
  const int workers = (int)state.range(0);
  const ZuUInt32 uVoices = (ZuUInt32)state.range(1);
  if (!Start(workers)) {
    state.SkipWithError("start-up");
    return;
  }
  for (ZuUInt32 i = 0; i < uVoices; ++i)
    CZuLEngineCmds::EnqueueAction(ZuLECmd::Type_Play, &NewInstance(i % 3, false).pbi);
  JobFrame();
  if (CZuLEngine::m_Sources.Length() != uVoices) state.SkipWithError("voices did not start");
  for (auto _ : state) {
    if (bJobs)
      JobFrame();
    else
      PlainFrame();
  }
  state.SetItemsProcessed(state.iterations());
  Stop();
}

void ZuFrame(benchmark::State& state) { Frame<true>(state); }
void RefFrame(benchmark::State& state) { Frame<false>(state); }

void FrameArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"workers", "voices"});
  for (int workers : {0, 4})
    for (int voices : {0, 64, 512}) b->Args({workers, voices});
  b->UseRealTime();
}
BENCHMARK(ZuFrame)->Name("Zu/Frame")->Apply(FrameArgs);
BENCHMARK(RefFrame)->Name("Ref/Frame")->Apply(FrameArgs);

// 1000 plays queued at once through the play pass; every tenth cannot read its media.
void ZuQueuedPlays(benchmark::State& state) {
  if (!Start(0)) {
    state.SkipWithError("start-up");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (ZuUInt32 i = 0; i < 1000; ++i)
      CZuLEngineCmds::EnqueueAction(ZuLECmd::Type_Play, &NewInstance(i % 3, i % 10 == 9).pbi);
    state.ResumeTiming();
    ZU::JobMgr::AcquireGlobalLock();
    PlayPass();
    ZU::JobMgr::ReleaseGlobalLock();
    state.PauseTiming();
    if (CZuLEngine::m_Sources.Length() != 900) state.SkipWithError("not 900 voices");
    CZuLEngine::Stop();
    CZuLEngineCmds::m_listCmd.RemoveAll();
    g_instances.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  Stop();
}
BENCHMARK(ZuQueuedPlays)->Name("Zu/QueuedPlays1000")->UseRealTime()->Unit(benchmark::kMicrosecond);

class PeriodReporter : public ZuRatioReporter {
 public:
  void Finalize() override {
    ZuRatioReporter::Finalize();
    printf("\nshare of one 1024-sample buffer at 48 kHz (%.1f us):\n", kPeriodNs / 1000.0);
    for (const auto& rate : Rates()) {
      if (rate.second <= 0 || rate.first.find("Frame") == std::string::npos) continue;
      const double ns = 1e9 / rate.second;
      const size_t at = rate.first.find("voices:");
      const long voices = at == std::string::npos ? 0 : atol(rate.first.c_str() + at + 7);
      printf("  %-40s %9.2f us  %7.3f%%", rate.first.c_str(), ns / 1000.0, ns / kPeriodNs * 100.0);
      if (voices > 0) printf("  %7.3f us a voice", ns / 1000.0 / (double)voices);
      printf("\n");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Sounds in memory are read through memory streams of the stream manager.
  if (!ZuBenchInitEngineIO()) return 1;
  benchmark::Initialize(&argc, argv);
  PeriodReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ZuBenchTermEngineIO();
  return 0;
}

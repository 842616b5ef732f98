// The lower engine's own cost per frame: 0, 64 and 512 looping voices of a PCM sound through a
// three-level bus graph (leaf, middle, top bus instances of the voices' game objects, then the
// device's mix), without host workers and with four, against the same calls made one after the
// other in a plain loop (no jobs). Then 1000 plays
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

// Voices share game objects eight at a time (64 objects at 512 voices), a third of each object's
// voices in each bus; every object then has its leaf, middle and top instance, and the top ones
// feed the device's mix.
const ZuUInt32 kVoicesPerObject = 8;
const ZuGameObjectID kFirstObject = 1000;

// Every voice feeds its bus's instance on its game object, and every object's instances form the
// chain leaf, middle, top, device mix; nothing else is in the graph.
bool GraphAsExpected(ZuUInt32 in_uVoices) {
  const ZuUInt32 uObjects = (in_uVoices + kVoicesPerObject - 1) / kVoicesPerObject;
  if (CZuLEngine::m_Sources.Length() != in_uVoices) return false;
  if (CZuLEngine::m_arrayVPLs.Length() != (uObjects ? 3 * uObjects + 1 : 0)) return false;
  for (const CZuVPLSrcCbxNode* pVoice : CZuLEngine::m_Sources)
    if (!pVoice->m_pContext ||
        !OnlyFeeds(*pVoice, FindInstance(pVoice->m_pContext->GetOutputBusPtr(), pVoice->m_gameObjectID)))
      return false;
  const ZuVPL* pMix = FindInstance(nullptr, 0);
  for (ZuUInt32 o = 0; o < uObjects; ++o) {
    const ZuVPL* pLevels[3];
    for (ZuUInt32 b = 0; b < 3; ++b) pLevels[b] = FindInstance(g_pBuses[b], kFirstObject + o);
    if (!pLevels[2] || !pLevels[1] || !pLevels[0] || !OnlyFeeds(*pLevels[2], pLevels[1]) ||
        !OnlyFeeds(*pLevels[1], pLevels[0]) || !OnlyFeeds(*pLevels[0], pMix) || !pMix->m_connections.IsEmpty())
      return false;
  }
  return true;
}

template <bool bJobs>
void Frame(benchmark::State& state) {
  const int workers = (int)state.range(0);
  const ZuUInt32 uVoices = (ZuUInt32)state.range(1);
  Scene scene;
  if (!scene.Start(workers)) {
    state.SkipWithError("start-up");
    return;
  }
  for (ZuUInt32 i = 0; i < uVoices; ++i)
    if (!scene.Play(kFirstObject + i / kVoicesPerObject, i % 3)) {
      state.SkipWithError("play");
      return;
    }
  JobFrame();
  if (!GraphAsExpected(uVoices)) {
    state.SkipWithError("voices or bus instances missing");
    return;
  }
  for (auto _ : state) {
    if (bJobs)
      JobFrame();
    else
      PlainFrame();
  }
  state.SetItemsProcessed(state.iterations());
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
  if (!ZuBenchInitEngineIO() || !Start(0)) {
    state.SkipWithError("start-up");
    ZuBenchTermEngineIO();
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
  ZuBenchTermEngineIO();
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
  benchmark::Initialize(&argc, argv);
  PeriodReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The lower engine's own cost per frame: 0, 64 and 512 looping voices of a PCM sound through a
// three-level bus graph (leaf, middle, top bus instances of the voices' game objects, then the
// device's mix), without host workers and with four, against the same calls made one after the
// other in a plain loop (no jobs); each side as its own benchmark, and both in turns on one engine. Then 1000 plays
// queued at once, a tenth of them failing (media that cannot be read), through the play pass.
// Printed as ratios and as shares of one 1024-sample buffer at 48 kHz.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ZuBenchEngineIO.h"
#include "bench/ZuBenchLowerEngine.h"
#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchTurns.h"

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

// The scene with its voices playing and the graph checked; false (the case skipped) otherwise.
bool SetUp(benchmark::State& state, Scene& io_scene) {
  const int workers = (int)state.range(0);
  const ZuUInt32 uVoices = (ZuUInt32)state.range(1);
  if (!io_scene.Start(workers)) {
    state.SkipWithError("start-up");
    return false;
  }
  for (ZuUInt32 i = 0; i < uVoices; ++i)
    if (!io_scene.Play(kFirstObject + i / kVoicesPerObject, i % 3)) {
      state.SkipWithError("play");
      return false;
    }
  JobFrame();
  if (!GraphAsExpected(uVoices)) {
    state.SkipWithError("voices or bus instances missing");
    return false;
  }
  return true;
}

template <bool bJobs>
void Frame(benchmark::State& state) {
  Scene scene;
  if (!SetUp(state, scene)) return;
  for (auto _ : state) {
    if (bJobs)
      JobFrame();
    else
      PlainFrame();
  }
  state.SetItemsProcessed(state.iterations());
}

// Both on one engine, in turns within each iteration (side 0 the plain loop, side 1 the jobs).
void FrameInTurns(benchmark::State& state) {
  Scene scene;
  if (!SetUp(state, scene)) return;
  const ZuBenchTurns::Medians m = ZuBenchTurns::InTurns(
      state, [](int) {},
      [](int in_bJobs) {
        if (in_bJobs)
          JobFrame();
        else
          PlainFrame();
      });
  state.counters["jobs_ns"] = m.ns[1];
  state.counters["loop_ns"] = m.ns[0];
  state.counters["added_pct"] = m.addedPct;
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
BENCHMARK(FrameInTurns)->Name("Turns/Frame")->Apply(FrameArgs);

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
  void ReportRuns(const std::vector<Run>& in_runs) override {
    ZuRatioReporter::ReportRuns(in_runs);
    for (const Run& run : in_runs) {
      if (!StandsForCase(run) || run.run_name.str().compare(0, 6, "Turns/") != 0) continue;
      auto jobs = run.counters.find("jobs_ns"), loop = run.counters.find("loop_ns"),
           added = run.counters.find("added_pct");
      if (jobs != run.counters.end() && loop != run.counters.end() && added != run.counters.end())
        m_turns[run.run_name.str()] = {jobs->second.value, loop->second.value, added->second.value};
    }
  }
  void Finalize() override {
    ZuRatioReporter::Finalize();
    printf("\nshare of one 1024-sample buffer at 48 kHz (%.1f us):\n", kPeriodNs / 1000.0);
    for (const auto& rate : Rates()) {
      if (rate.second <= 0 || rate.first.find("Frame") == std::string::npos ||
          rate.first.compare(0, 6, "Turns/") == 0)
        continue;
      const double ns = 1e9 / rate.second;
      const size_t at = rate.first.find("voices:");
      const long voices = at == std::string::npos ? 0 : atol(rate.first.c_str() + at + 7);
      printf("  %-40s %9.2f us  %7.3f%%", rate.first.c_str(), ns / 1000.0, ns / kPeriodNs * 100.0);
      if (voices > 0) printf("  %7.3f us a voice", ns / 1000.0 / (double)voices);
      printf("\n");
    }
    printf("\nin turns on one engine (medians over the pairs): jobs, plain loop, ours / loop in throughput, share:\n");
    for (const auto& t : m_turns)
      printf("  %-40s %9.2f us %9.2f us  %6.2f  %7.3f%%\n", t.first.c_str(), t.second[0] / 1000.0,
             t.second[1] / 1000.0, 100.0 / (100.0 + t.second[2]), t.second[0] / kPeriodNs * 100.0);
  }

 private:
  std::map<std::string, std::array<double, 3>> m_turns;  // jobs ns, loop ns, added percent
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  PeriodReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// One audio frame with one buffer due and nothing to do in it (the stand-ins of the layers below are
// empty): the cost of the frame's own chain of jobs, global lock and queue passes, without host
// workers and with four; against the same calls made in a row under a mutex. Printed as ratios and
// as shares of one 512-sample buffer at 48 kHz, against a budget of 0.5% of that period.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchWorkers.h"

namespace {

const double kPeriodNs = 512.0 * 1e9 / 48000.0;
const double kBudget = 0.005;
ZuUInt32 OneBufferDue(void*) { return 1; }

ZuBenchWorkers g_host;
CZuAudioMgr* g_pMgr = nullptr;

// The job manager with the run's number of host workers, and an audio manager over empty stand-ins
// with one buffer due at every count.
void StartFrameBench(benchmark::State& state) {
  const int workers = (int)state.range(0);
  ZuJobMgrSettings jobSettings;
  ZU::JobMgr::GetDefaultSettings(jobSettings);
  if (workers > 0) {
    g_host.Start(workers);
    jobSettings.fnRequestJobWorker = ZuBenchWorkers::Request;
    jobSettings.pClientData = &g_host;
    for (ZuUInt32 t = 0; t < ZU_NUM_JOB_TYPES; ++t) jobSettings.uMaxActiveWorkers[t] = (ZuUInt32)workers;
  }
  if (ZU::JobMgr::Init(jobSettings) != ZU_Success) state.SkipWithError("job manager");
  g_settings.uCommandQueueSize = 262144;
  g_settings.uMaxHardwareTimeoutMs = 1000;
  g_settings.bUseLEngineThread = false;
  g_PDSettings.uNumRefillsInVoice = 4;
  ZuAudioLibSettings::SetAudioBufferSettings(48000, 512);
  CZuOutputMgr::ResetStandIn();
  CZuOutputMgr::s_pfnDataNeeded = OneBufferDue;
  g_host.m_uRequestCalls = 0;
  g_pMgr = new CZuAudioMgr;
  if (g_pMgr->Init() != ZU_Success) state.SkipWithError("audio manager");
}

void StopFrameBench(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  if (state.iterations()) state.counters["host_requests"] = (double)g_host.m_uRequestCalls.load() / state.iterations();
  g_pMgr->Term();
  delete g_pMgr;
  g_pMgr = nullptr;
  CZuOutputMgr::ResetStandIn();
  ZU::JobMgr::Term();
  g_host.Stop();
}

void ZuEmptyFrame(benchmark::State& state) {
  StartFrameBench(state);
  for (auto _ : state) {
    g_pMgr->Perform(false);
  }
  StopFrameBench(state);
}
BENCHMARK(ZuEmptyFrame)->Name("Zu/EmptyFrame")->Arg(0)->Arg(4)->ArgName("workers")->UseRealTime();

// The same frame's calls made one after the other under a mutex, without jobs: what the chain of
// jobs costs on top.
std::mutex g_frameLock;

void RefEmptyFrame(benchmark::State& state) {
  StartFrameBench(state);
  bool bSwitch = false;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(g_frameLock);
    const ZuUInt32 uBuffers = g_pMgr->ComputeFramesToRender();
    for (ZuUInt32 i = 0; i <= uBuffers; ++i) {
      g_pMgr->ProcessMsgQueue(false, bSwitch);
      CZuLEngine::DoGraphReeval();
      if (i == uBuffers) break;
      ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
      CZuLEngineCmds::ProcessAllCommands();
      ZU::JobMgr::Job render;
      CZuLEngine::PerformAsync(render);
      ZU::JobMgr::WorkUntilDone(static_cast<ZU::JobMgr::Job&&>(render));
      ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
      CZuURenderer::GarbageCollectActiveNodes();
      CZuURenderer::PerformContextNotif();
      ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
    }
  }
  StopFrameBench(state);
}
BENCHMARK(RefEmptyFrame)->Name("Ref/EmptyFrame")->Arg(0)->Arg(4)->ArgName("workers")->UseRealTime();

// The ratios, then each frame's share of the buffer period.
class PeriodReporter : public ZuRatioReporter {
 public:
  void Finalize() override {
    ZuRatioReporter::Finalize();
    printf("\nshare of one 512-sample buffer at 48 kHz (%.1f us), budget %.1f%%:\n", kPeriodNs / 1000.0,
           kBudget * 100.0);
    for (const auto& rate : Rates()) {
      if (rate.second <= 0) continue;
      const double ns = 1e9 / rate.second;
      printf("  %-40s %8.2f us  %6.3f%%  budget / ours %6.2f\n", rate.first.c_str(), ns / 1000.0,
             ns / kPeriodNs * 100.0, kBudget * kPeriodNs / ns);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ZuMemSettings memSettings;
  ZU::MemoryMgr::GetDefaultSettings(memSettings);
  if (ZU::MemoryMgr::Init(&memSettings) != ZU_Success) return 1;
  benchmark::Initialize(&argc, argv);
  PeriodReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ZU::MemoryMgr::Term();
  return 0;
}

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

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAdjacencyMatrix.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "bench/ZuBenchEngineIO.h"
#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchWorkers.h"
#include "tests/support/ZuTestInstance.h"
#include "tests/support/ZuTestMediaWriter.h"

namespace {

const ZuUInt32 kFrames = 1024;
const double kPeriodNs = 1024.0 * 1e9 / 48000.0;

typedef ZuTest::TestInstance<CZuPBI> Instance;

ZuBenchWorkers g_host;
CZuBus* g_pBuses[3] = {};  // top, middle, leaf
std::vector<std::unique_ptr<Instance>> g_instances;
std::vector<uint8_t> g_media;

std::vector<uint8_t> LoopingMedia() {
  ZuTest::Media::PcmSpec spec;
  spec.nChannels = 1;
  spec.uFrames = 48000;
  spec.bLoop = true;
  spec.loop = {0, 47999};
  return ZuTest::Media::PcmFile(spec);
}

// The job manager with the run's host workers, the voice pipeline, the command queue, the output
// manager on its provisional device and three buses in a chain.
bool StartLowerEngine(int in_workers) {
  ZuJobMgrSettings jobs;
  ZU::JobMgr::GetDefaultSettings(jobs);
  jobs.uNumMemorySlabs = 8;
  if (in_workers > 0) {
    g_host.Start(in_workers);
    jobs.fnRequestJobWorker = ZuBenchWorkers::Request;
    jobs.pClientData = &g_host;
    for (ZuUInt32 t = 0; t < ZU_NUM_JOB_TYPES; ++t) jobs.uMaxActiveWorkers[t] = (ZuUInt32)in_workers;
  }
  if (ZU::JobMgr::Init(jobs) != ZU_Success) return false;
  ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrames);
  CZuResampler::InitDSPFunctTable();
  ZuMixer::InitMixerFunctTable();
  ZuPipelineBufferBase::InitFreeListBuckets();
  if (CZuEffectsMgr::Init(nullptr) != ZU_Success || CZuLEngineCmds::Init() != ZU_Success) return false;
  CZuSpeakerPan::Init();
  g_PDSettings = ZuPlatformInitSettings();
  g_PDSettings.uNumRefillsInVoice = 4;
  g_PDSettings.threadOutputMgr = {0, 131072, 0, 0};
  CZuOutputMgr::ResetStandIn();
  if (CZuOutputMgr::Init() != ZU_Success || CZuLEngine::m_vplAdjacencyMatrix.Init(64, 64) != ZU_Success) return false;
  for (ZuUInt32 i = 0; i < 3; ++i) g_pBuses[i] = CZuBus::Create(i + 1);
  g_pBuses[0]->ChannelConfig(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  g_pBuses[0]->AddChildInternal(g_pBuses[1]);
  g_pBuses[1]->AddChildInternal(g_pBuses[2]);
  CZuLEngine::m_eGraphState = CZuLEngine::eGraphClean;
  g_media = LoopingMedia();
  return true;
}

void StopLowerEngine() {
  CZuLEngine::Stop();
  CZuLEngineCmds::m_listCmd.RemoveAll();
  g_instances.clear();
  g_pBuses[1]->RemoveChild(g_pBuses[2]);
  g_pBuses[0]->RemoveChild(g_pBuses[1]);
  for (CZuBus*& p : g_pBuses) {
    p->Release();
    p = nullptr;
  }
  CZuLEngine::SoftwareTerm();
  CZuOutputMgr::Term();
  CZuEffectsMgr::Term();
  ZuPipelineBufferBase::TermFreeListBuckets();
  ZU::JobMgr::Term();
  g_host.Stop();
}

// An instance of the sound routed to a bus (by index), or with media that cannot be read.
Instance& NewInstance(ZuUInt32 in_uBus, bool in_bBroken) {
  g_instances.emplace_back(new Instance(1));
  Instance& inst = *g_instances.back();
  inst.pbi.m_pOutputBus = g_pBuses[in_uBus];
  inst.pbi.m_LoopCount = 0;
  if (!in_bBroken) {
    inst.pbi.m_mediaRef.pDataPtr = g_media.data();
    inst.pbi.m_mediaRef.uDataSize = (ZuUInt32)g_media.size();
  }
  return inst;
}

void PlayPass() {
  CZuLEngine::DoGraphReeval();
  if (CZuLEngineCmds::m_bProcessPlayCmdsNeeded) CZuLEngineCmds::ProcessPlayCommands();
  CZuLEngineCmds::ProcessAllCommands();
}

// One frame as jobs, under the global lock.
void JobFrame() {
  ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
  ZU::JobMgr::AcquireGlobalLock();
  PlayPass();
  ZU::JobMgr::Job frame(ZuJobType_AudioProcessing);
  CZuLEngine::PerformAsync(frame);
  ZU::JobMgr::WorkUntilDone(static_cast<ZU::JobMgr::Job&&>(frame));
  ZU::JobMgr::ReleaseGlobalLock();
  ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
}

// The same frame's calls one after the other on this thread.
void PlainFrame() {
  ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
  PlayPass();
  CZuLEngineCmds::ProcessDisconnectedSources(kFrames);
  CZuLEngine::AnalyzeMixingGraph();
  CZuURenderer::ProcessLimiters();
  CZuLEngine::PreprocessSources(true);
  const ZuUInt32 uVoices = CZuLEngine::m_Sources.Length();
  CZuLEngine::m_iVplTaskCounters[0] = (ZuInt32)uVoices;
  CZuLEngine::VoiceTask();
  std::vector<CZuSrcLpHpFilter*> filters(uVoices + 1);
  std::vector<ZuAudioBuffer*> buffers(uVoices + 1);
  CZuLEngine::PostRunVpls(filters.data(), buffers.data());
  for (ZuUInt32 i = CZuLEngine::m_arrayVPLs.Length(); i-- > 0;) CZuLEngine::BusTaskAsync(i);
  CZuLEngine::ReleaseBuffersAndFeedback();
  CZuLEngine::SoftwarePerformEpilogue();
  ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
}

template <bool bJobs>
void Frame(benchmark::State& state) {
  const int workers = (int)state.range(0);
  const ZuUInt32 uVoices = (ZuUInt32)state.range(1);
  if (!StartLowerEngine(workers)) {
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
  StopLowerEngine();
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
  if (!StartLowerEngine(0)) {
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
  StopLowerEngine();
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

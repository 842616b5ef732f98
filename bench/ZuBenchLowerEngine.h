// The real lower engine as the frame benchmarks run it: the job manager with the run's host workers,
// the voice pipeline, the command queue, the output manager on its provisional device, three buses
// in a chain (top, middle, leaf) and looping PCM voices routed to them; one frame as jobs under the
// global lock (as the audio manager renders it) or its calls one after the other on this thread.
#pragma once

#include <stdint.h>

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
#include "bench/ZuBenchWorkers.h"
#include "tests/support/ZuTestInstance.h"
#include "tests/support/ZuTestMediaWriter.h"

namespace ZuBenchLowerEngine {

constexpr ZuUInt32 kFrames = 1024;

typedef ZuTest::TestInstance<CZuPBI> Instance;

inline ZuBenchWorkers g_host;
inline CZuBus* g_pBuses[3] = {};  // top, middle, leaf
inline std::vector<std::unique_ptr<Instance>> g_instances;
inline std::vector<uint8_t> g_media;

inline std::vector<uint8_t> LoopingMedia() {
  ZuTest::Media::PcmSpec spec;
  spec.nChannels = 1;
  spec.uFrames = 48000;
  spec.bLoop = true;
  spec.loop = {0, 47999};
  return ZuTest::Media::PcmFile(spec);
}

inline bool Start(int in_workers) {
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

inline void Stop() {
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
inline Instance& NewInstance(ZuUInt32 in_uBus, bool in_bBroken) {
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

inline void PlayPass() {
  CZuLEngine::DoGraphReeval();
  if (CZuLEngineCmds::m_bProcessPlayCmdsNeeded) CZuLEngineCmds::ProcessPlayCommands();
  CZuLEngineCmds::ProcessAllCommands();
}

// One frame as jobs, under the global lock.
inline void JobFrame() {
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
inline void PlainFrame() {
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

}  // namespace ZuBenchLowerEngine

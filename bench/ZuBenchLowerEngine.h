// The real lower engine as the frame benchmarks run it: the job manager with the run's host workers,
// the voice pipeline, the command queue, the output manager on its provisional device, three buses
// in a chain (top, middle, leaf) and looping PCM voices routed to them; one frame as jobs under the
// global lock (as the audio manager renders it) or its calls one after the other on this thread.
// Scene adds what a game's frame routes by (the object index, the registry with the voices' game
// objects, the bus callback manager), so that the voices reach bus instances and the device's mix.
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
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuCustomPluginDataStore.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "bench/ZuBenchEngineIO.h"
#include "bench/ZuBenchWorkers.h"
#include "tests/support/ZuTestInstance.h"
#include "tests/support/ZuTestMediaWriter.h"

// A frame in a function of its own, not folded into its caller, so that a profile tells it apart.
#if defined(__clang__)
#define ZU_BENCH_OWN_FUNCTION __attribute__((noinline))
#else
#define ZU_BENCH_OWN_FUNCTION __attribute__((noipa))
#endif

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
  // Each bus mixes in its own right (its channel configuration is set): a bus without one would
  // fold into the next bus up that mixes, and the chain would have fewer levels.
  for (CZuBus* p : g_pBuses) p->ChannelConfig(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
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
ZU_BENCH_OWN_FUNCTION inline void JobFrame() {
  ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
  ZU::JobMgr::AcquireGlobalLock();
  PlayPass();
  ZU::JobMgr::Job frame(ZuJobType_AudioProcessing);
  CZuLEngine::PerformAsync(frame);
  ZU::JobMgr::WorkUntilDone(static_cast<ZU::JobMgr::Job&&>(frame));
  ZU::JobMgr::ReleaseGlobalLock();
  ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
}

// This frame's scratch, from the allocator the frame's own jobs take theirs from.
template <class T>
T* Scratch(ZuUInt32 in_uCount) {
  return static_cast<T*>(ZU::TempAlloc::Malign(ZU::TempAlloc::Type_AudioRender, ZU::TempAlloc::Lifetime_CurrentTick,
                                               sizeof(T) * (in_uCount ? in_uCount : 1), alignof(T)));
}

// The same frame's calls one after the other on this thread, each under the condition the jobs
// make it under; a bus task's job (none today) is waited for before the next instance runs.
ZU_BENCH_OWN_FUNCTION inline void PlainFrame() {
  ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
  PlayPass();
  CZuLEngineCmds::ProcessDisconnectedSources(kFrames);
  if (g_pBusCallbackMgr) g_pBusCallbackMgr->ApplyDeferredFlags();
  CZuLEngine::AnalyzeMixingGraph();
  CZuURenderer::ProcessLimiters();
  for (ZuDevice* p = CZuOutputMgr::m_listDevices.pFirst; p; p = p->pNextItem) p->RefreshSink3DAudioCapabilities();
  ZuCustomPluginDataStore::SetRenderJobsRunning(true);
  CZuLEngine::PreprocessSources(true);
  CZuLEngine::m_bParallelProcessing = true;
  const ZuUInt32 uVoices = CZuLEngine::m_Sources.Length();
  if (uVoices) {
    CZuSrcLpHpFilter** ppFilters = Scratch<CZuSrcLpHpFilter*>(uVoices);
    ZuAudioBuffer** ppBuffers = Scratch<ZuAudioBuffer*>(uVoices);
    CZuLEngine::m_iVplTaskCounters[0] = (ZuInt32)uVoices;
    CZuLEngine::VoiceTask();
    CZuLEngine::PostRunVpls(ppFilters, ppBuffers);
  }
  if (CZuLEngine::m_arrayVPLs.Length() && !CZuLEngine::m_bVPLsDirty) {
    for (ZuUInt32 i = CZuLEngine::m_arrayVPLs.Length(); i-- > 0;) {
      ZU::JobMgr::Job more = CZuLEngine::BusTaskAsync(i);
      if (more.IsValid()) ZU::JobMgr::Internal::HelpUntilDone(more.NDHandle.m_hnd);
    }
    CZuLEngine::ReleaseBuffersAndFeedback();
  }
  ZuCustomPluginDataStore::SetRenderJobsRunning(false);
  CZuLEngine::SoftwarePerformEpilogue();
  CZuLEngine::SinkReinitCheck();
  ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
}

// The lower engine with what a game's frame routes by: the object index (the buses are loaded),
// the registry with the voices' game objects, and the bus callback manager. Each game object gets
// its own instance of every bus its voices reach, as in a game.
class Scene {
 public:
  bool Start(int in_workers) {
    if (!ZuBenchInitEngineIO() || !m_index.Init()) return false;
    g_pIndex = &m_index;
    g_pGameSyncMgr = &m_gameSyncs;
    if (m_registry.Init() != ZU_Success) return false;
    g_pRegistryMgr = &m_registry;
    g_pBusCallbackMgr = &m_callbacks;
    m_bEngine = ZuBenchLowerEngine::Start(in_workers);
    if (!m_bEngine) return false;
    for (CZuBus* p : g_pBuses)
      if (m_index.SetIDToPtr(CZuIndexable::Busses, p) != ZU_Success) return false;
    return true;
  }
  ~Scene() {
    if (m_bEngine) ZuBenchLowerEngine::Stop();
    m_callbacks.Term();
    g_pBusCallbackMgr = nullptr;
    m_registry.Term();
    CZuListener::Term();
    g_pRegistryMgr = nullptr;
    m_gameSyncs.Term();
    g_pGameSyncMgr = nullptr;
    m_index.Term();
    g_pIndex = nullptr;
    ZuBenchTermEngineIO();
  }
  // Queues a play of the looping sound into the bus (by level) on the game object, registered
  // when it is new.
  bool Play(ZuGameObjectID in_object, ZuUInt32 in_uBus) {
    if (!m_registry.GetObj(in_object) && m_registry.RegisterObject(in_object) != ZU_Success) return false;
    Instance& inst = NewInstance(in_uBus, false);
    inst.pbi.m_rtpcKey.pGameObj = m_registry.GetObjAndAddref(in_object);  // the instance's
    return inst.pbi.m_rtpcKey.pGameObj && CZuLEngineCmds::EnqueueAction(ZuLECmd::Type_Play, &inst.pbi) == ZU_Success;
  }
  CZuBusCallbackMgr& Callbacks() { return m_callbacks; }

 private:
  CZuAudioLibIndex m_index;
  CZuGameSyncMgr m_gameSyncs;
  CZuRegistryMgr m_registry;
  CZuBusCallbackMgr m_callbacks;
  bool m_bEngine = false;
};

// The instance of the bus (null: a device's mix) on the game object, or null.
inline ZuVPL* FindInstance(const CZuBus* in_pBus, ZuGameObjectID in_object) {
  for (ZuVPL* p : CZuLEngine::m_arrayVPLs) {
    const ZU::CZuBusCtx& ctx = p->GetBusContext();
    if (in_pBus ? ctx.GetBus() == in_pBus && ctx.GameObjectID() == in_object : !ctx.HasBus()) return p;
  }
  return nullptr;
}

// True when the only output of the mixable is a direct connection into in_pTo.
inline bool OnlyFeeds(const CZuVPL3dMixable& in_from, const ZuVPL* in_pTo) {
  const ZuMixConnection* p = in_from.m_connections.First();
  return in_pTo && p && !p->pNextLightItem && p->GetOutputBus() == in_pTo && p->m_eType == ConnectionType_Direct;
}

}  // namespace ZuBenchLowerEngine

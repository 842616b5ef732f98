// What lower-engine frame tests stand on: the job manager with a chosen number of host workers, the
// voice pipeline, the software pipeline over a stand-in stream manager, a registry with one emitter
// and its listener, two buses (a child under a top bus), and a recording sink on the primary device.
// Frame() runs one buffer as the audio manager does: play commands, all commands, then the frame's
// jobs until done, under the global lock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "../ZuRegistryTestFixture.h"
#include "../ZuSrcMediaTestStreams.h"
#include "ZuLEngineTestVoices.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestRecordingSink.h"

namespace ZuTest {

class FrameEnv {
 public:
  static constexpr ZuGameObjectID kEmitter = 10;
  static constexpr ZuGameObjectID kListener = 100;

  // False (with a test failure) when a step fails.
  bool Start(ZuUInt32 in_uWorkers) {
    // Slabs made beyond the initial ones are kept: enough from the start for a frame's jobs, so that
    // allocation sweeps see no growth.
    ZuJobMgrSettings jobs;
    ZU::JobMgr::GetDefaultSettings(jobs);
    jobs.uNumMemorySlabs = 8;
    if (StartJobMgr(in_uWorkers, &jobs) != ZU_Success) return Fail("job manager");
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
    if (StartVoicePipeline() != ZU_Success || RegisterLateCodec() != ZU_Success) return Fail("voice pipeline");
    g_PDSettings = ZuPlatformInitSettings();
    g_PDSettings.uNumRefillsInVoice = 4;
    g_PDSettings.threadOutputMgr = {0, 131072, 0, 0};
    CZuOutputMgr::ResetStandIn();
    m_pStreams.reset(new FakeStreamMgr);
    if (CZuLEngine::SoftwareInit() != ZU_Success) return Fail("software pipeline");
    m_env.Start();
    for (ZuGameObjectID id : {kEmitter, kListener})
      if (m_env.registry.RegisterObject(id) != ZU_Success) return Fail("game objects");
    ZuListenerSet set;
    set.Set(kListener);
    m_env.registry.UpdateListeners(kEmitter, set, ZuListenerOp_Set);
    set.Term();
    m_pTop = CZuBus::Create(1);
    m_pChild = CZuBus::Create(2);
    if (!m_pTop || !m_pChild || m_pTop->AddChildInternal(m_pChild) != ZU_Success) return Fail("buses");
    m_pTop->ChannelConfig(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
    CZuLEngine::m_eGraphState = CZuLEngine::eGraphClean;
    m_sink.Attach(*CZuOutputMgr::GetPrimaryDevice());
    ZuTestSeamCalls::Reset();
    return true;
  }

  // Everything goes; false when blocks were left behind.
  // Workers finished and detached from their scratch blocks; a surplus block (one a worker made) is
  // emptied by one tick and handed back by the next.
  static void SettleScratch() {
    JobWorkers::WaitIdle();
    ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
    for (int i = 0; i < 2; ++i) ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
  }

  bool Stop() {
    CZuLEngine::Stop();
    CZuLEngineCmds::m_listCmd.RemoveAll();
    m_instances.clear();
    m_sink.Detach();
    CZuLEngine::SoftwareTerm();
    CZuOutputMgr::Term();
    CZuLEngine::m_bVPLsDirty = false;
    CZuLEngine::m_bVPLsHaveCycles = false;
    CZuLEngine::m_eGraphState = CZuLEngine::eGraphClean;
    if (m_pTop && m_pChild) m_pTop->RemoveChild(m_pChild);
    for (CZuBus* p : {m_pChild, m_pTop})
      if (p) p->Release();
    m_pTop = m_pChild = nullptr;
    m_env.Stop();
    m_pStreams.reset();
    StopVoicePipeline();
    SettleScratch();
    const bool bClean = MemHooks::LiveCount() <= m_baseline;
    StopJobMgr();
    return bClean;
  }

  // A new instance (a PCM sound, or a late stream) routed to in_pBus (null: the primary device).
  Instance& AddInstance(CZuBus* in_pBus, bool in_bStream = false) {
    m_instances.emplace_back(new Instance(in_bStream));
    Instance& inst = *m_instances.back();
    inst.pbi.m_pOutputBus = in_pBus;
    CZuRegisteredObj* pObj = g_pRegistryMgr->GetObj(kEmitter);
    pObj->AddRef();  // the instance's reference, let go with it
    inst.pbi.m_rtpcKey.pGameObj = pObj;
    return inst;
  }
  static void Play(Instance& io_inst, ZuLECmd::Type in_eType = ZuLECmd::Type_Play) {
    EXPECT_EQ(ZU_Success, CZuLEngineCmds::EnqueueAction(in_eType, &io_inst.pbi));
  }

  // One buffer, as the audio manager renders it.
  static void Frame() {
    ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
    ZU::JobMgr::AcquireGlobalLock();
    CZuLEngine::DoGraphReeval();
    if (CZuLEngineCmds::m_bProcessPlayCmdsNeeded) CZuLEngineCmds::ProcessPlayCommands();
    CZuLEngineCmds::ProcessAllCommands();
    ZU::JobMgr::Job frame(ZuJobType_AudioProcessing);
    CZuLEngine::PerformAsync(frame);
    ZU::JobMgr::WorkUntilDone(static_cast<ZU::JobMgr::Job&&>(frame));
    ZU::JobMgr::ReleaseGlobalLock();
    ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
  }

  // The device's mix gets one stereo input object of constant samples for the next frame, as its
  // mixing would leave it.
  static bool FeedDeviceMix(ZuReal32 in_fValue) {
    ZuVPL* pMix = CZuOutputMgr::GetPrimaryDevice()->m_pDeviceMix;
    if (!pMix) return false;
    if (pMix->m_arInObjects.IsEmpty() && !pMix->CreateInputObject(1, pMix->GetChannelConfig())) return false;
    CZuBusFX::Object& obj = *pMix->m_arInObjects[0];
    obj.ResetState();
    if (obj.AllocateTempAudioBuffer() != ZU_Success) return false;
    for (ZuUInt32 c = 0; c < obj.buffer.NumChannels(); ++c)
      for (ZuUInt32 n = 0; n < obj.buffer.uMaxFrames; ++n) obj.buffer.GetChannel(c)[n] = in_fValue;
    obj.buffer.uValidFrames = obj.buffer.uMaxFrames;
    obj.buffer.eState = ZU_DataReady;
    return true;
  }

  static std::vector<CZuVPLSrcCbxNode*> Voices() {
    return std::vector<CZuVPLSrcCbxNode*>(CZuLEngine::m_Sources.begin(), CZuLEngine::m_Sources.end());
  }
  static std::vector<ZuVPL*> Buses() {
    return std::vector<ZuVPL*>(CZuLEngine::m_arrayVPLs.begin(), CZuLEngine::m_arrayVPLs.end());
  }
  // Every connection of every voice and instance leads to a listed instance that lists it back.
  static bool GraphIsConsistent() {
    std::vector<CZuVPL3dMixable*> sources(CZuLEngine::m_Sources.begin(), CZuLEngine::m_Sources.end());
    for (ZuVPL* p : CZuLEngine::m_arrayVPLs) sources.push_back(p);
    for (CZuVPL3dMixable* s : sources)
      for (ZuMixConnection* c = s->m_connections.First(); c; c = c->pNextLightItem) {
        ZuVPL* out = c->GetOutputBus();
        if (!CZuLEngine::m_arrayVPLs.Exists(out)) return false;
        bool bListed = false;
        for (ZuMixConnection* i = out->m_inputs.First(); i; i = i->pNextInput) bListed = bListed || i == c;
        if (!bListed || c->m_pOwner != s) return false;
      }
    return true;
  }

  RecordingSink m_sink;
  CZuBus* m_pTop = nullptr;
  CZuBus* m_pChild = nullptr;  // under m_pTop
  RegistryEnv m_env;
  std::vector<std::unique_ptr<Instance>> m_instances;

 private:
  static bool Fail(const char* in_pszStep) {
    ADD_FAILURE() << "start-up failed at " << in_pszStep;
    return false;
  }
  std::unique_ptr<FakeStreamMgr> m_pStreams;
  long m_baseline = 0;
};

}  // namespace ZuTest

#include <math.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuVolumeRayComponent.h"
#include "ZuAudioMgrTestFixture.h"
#include "support/ZuTestSeamCalls.h"

using namespace ZuTest;

namespace {

// Global callbacks go into the same record as the stand-ins' calls, named by location.
void RecordingCallback(ZU::IZuGlobalPluginContext*, ZuGlobalCallbackLocation in_eLocation, void*) {
  ZuSeamCalls::Record("callback", in_eLocation);
}

// The graph's state each time a buffer begins, in its argument.
void RecordingGraphAtBeginRender(ZU::IZuGlobalPluginContext*, ZuGlobalCallbackLocation in_eLocation, void*) {
  if (in_eLocation == ZuGlobalCallbackLocation_BeginRender) ZuSeamCalls::Record("graph", CZuLEngine::m_eGraphState);
}

ZuUInt32 CountArg(const char* in_pszName, ZuUInt64 in_uArg) {
  ZuUInt32 uCount = 0;
  for (ZuUInt32 i = 0; i < ZuTestSeamCalls::Size(); ++i)
    if (strcmp(ZuTestSeamCalls::At(i).pszName, in_pszName) == 0 && ZuTestSeamCalls::At(i).uArg == in_uArg) ++uCount;
  return uCount;
}

std::vector<std::string> Names(ZuUInt32 in_uFrom, ZuUInt32 in_uTo) {
  std::vector<std::string> names;
  for (ZuUInt32 i = in_uFrom; i < in_uTo; ++i) names.push_back(ZuTestSeamCalls::At(i).pszName);
  return names;
}

}  // namespace

// ---- the number of buffers per frame

struct FrameCountCase {
  const char* name;
  std::function<void()> setup;
  ZuInt64 stepNs;                  // the clock moves this much before each frame
  std::vector<ZuUInt32> expected;  // buffers rendered by successive frames
};

TEST_F(AudioMgrTest, BuffersPerFrameFollowTheTimingInForce) {
  const FrameCountCase cases[] = {
      {"device: the output's count", [] { ScriptedOutput::Script({3, 0, 2}); }, kBufferNs, {3, 0, 2}},
      {"offline, half a buffer per frame",
       [] {
         OfflineRendering::g_bOfflineRenderingEnabled = true;
         OfflineRendering::g_fFrameTimeInSeconds = 256.0f / 48000.0f;
         ScriptedOutput::Always(7);
       },
       0, {0, 1, 0, 1}},
      {"offline, frame time 0: the output's count",
       [] {
         OfflineRendering::g_bOfflineRenderingEnabled = true;
         ScriptedOutput::Always(2);
       },
       0, {2, 2}},
      {"offline, infinite frame time counts as none",
       [] {
         OfflineRendering::g_bOfflineRenderingEnabled = true;
         OfflineRendering::g_fFrameTimeInSeconds = std::numeric_limits<float>::infinity();
         ScriptedOutput::Always(1);
       },
       0, {1}},
      {"offline, NaN frame time counts as none",
       [] {
         OfflineRendering::g_bOfflineRenderingEnabled = true;
         OfflineRendering::g_fFrameTimeInSeconds = std::numeric_limits<float>::quiet_NaN();
         ScriptedOutput::Always(1);
       },
       0, {1}},
      {"offline, a huge frame time renders the frame's cap",
       [] {
         OfflineRendering::g_bOfflineRenderingEnabled = true;
         OfflineRendering::g_fFrameTimeInSeconds = 1.0e30f;
       },
       0, {513}},
      {"all secondary: elapsed time, fraction carried",
       [] { ScriptedOutput::SetAllSecondary(true); }, kBufferNs * 14 / 10, {1, 1, 2, 1}},
      {"all secondary: time going backwards", [] { ScriptedOutput::SetAllSecondary(true); }, -kBufferNs, {0, 0}},
      {"all secondary: suspended without rendering",
       [] {
         ScriptedOutput::SetAllSecondary(true);
         ScriptedOutput::SetSuspended(true, false);
       },
       0, {1, 1}},
      {"all secondary: more than the refills due", [] { ScriptedOutput::SetAllSecondary(true); }, kBufferNs * 6,
       {1, 1}},
      {"all secondary: a day without frames", [] { ScriptedOutput::SetAllSecondary(true); },
       86400ll * 1000000000ll, {1}},
  };
  for (const FrameCountCase& c : cases) {
    SCOPED_TRACE(c.name);
    StopEngine();
    StartEngine(JobWorkers::CountFromEnvironment(), false);
    c.setup();
    for (size_t i = 0; i < c.expected.size(); ++i) {
      Clock::Advance(c.stepNs);
      const ZuUInt32 uBefore = Buffers();
      Mgr().Perform(false);
      EXPECT_EQ(c.expected[i], Buffers() - uBefore) << "frame " << i;
    }
  }
}

// ---- the frame

TEST_F(AudioMgrTest, FrameWithoutDueBufferStillReadsTheQueueOnce) {
  PostTrigger(1);
  PostTrigger(2);
  EXPECT_EQ(ZU_Success, Mgr().RenderAudio(true, false));
  EXPECT_EQ(1u, Passes());
  EXPECT_EQ(0u, Buffers());
  EXPECT_TRUE(Mgr().m_MsgDispatch.m_MsgQueue.IsEmpty());
  // Two records and their marker, each counted once.
  EXPECT_EQ(3u, CZuLEngineCmds::m_ulPlayEventID);
  EXPECT_EQ(0, Mgr().m_MsgDispatch.m_iEndOfListCount.load());
  EXPECT_EQ(0u, Mgr().GetBufferTick());
}

TEST_F(AudioMgrTest, KBuffersGiveKPlusOnePassesInOrder) {
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGlobalCallback(RecordingCallback, 0x7E));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGlobalCallback(RecordingGraphAtBeginRender,
                                                                ZuGlobalCallbackLocation_BeginRender));
  FrameSteps::SetAction(FrameSteps::RecordInSeamCalls);
  CZuLEngine::ReevaluateGraph(false);  // asked before the frame: done before its first buffer
  PostTrigger();
  ScriptedOutput::Script({3});
  Mgr().RenderAudio(true, false);

  EXPECT_EQ(4u, Passes());
  EXPECT_EQ(3u, Buffers());
  EXPECT_EQ(3u, Mgr().GetBufferTick());
  EXPECT_EQ(3u, CountArg("callback", ZuGlobalCallbackLocation_BeginRender));
  EXPECT_EQ(3u, CountArg("graph", CZuLEngine::eGraphClean)) << "every buffer began on a clean graph";
  EXPECT_EQ(3u, CountArg("callback", ZuGlobalCallbackLocation_EndRender));
  EXPECT_EQ(3u, CountArg("callback", ZuGlobalCallbackLocation_PreProcessMessageQueueForRender));
  EXPECT_EQ(1u, CountArg("callback", ZuGlobalCallbackLocation_Begin));
  EXPECT_EQ(1u, CountArg("callback", ZuGlobalCallbackLocation_End));
  // Messages were read in the first pass only: after it, the queue is empty and the flag was cleared.
  EXPECT_EQ(1u, CountArg("callback", ZuGlobalCallbackLocation_PostMessagesProcessed));
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuListener::OnBeginFrame"));
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuRegistryMgr::UpdateGameObjectPositions"));
  // Each buffer advances transitions and paths to its own tick.
  for (ZuUInt64 t = 1; t <= 3; ++t) {
    EXPECT_EQ(1u, CountArg("CZuTransitionManager::ProcessTransitionsList", t));
    EXPECT_EQ(1u, CountArg("CZuPathManager::ProcessPathsList", t));
  }

  const ZuUInt32 uFirst = ZuTestSeamCalls::Find("CZuLEngine::GetNumBufferNeededAndSubmit");
  const ZuUInt32 uSecondPass =
      ZuTestSeamCalls::Find("CZuLEngine::DoGraphReeval", ZuTestSeamCalls::Find("CZuLEngine::DoGraphReeval") + 1);
  const std::vector<std::string> expected = {
      "callback",  // Begin, before the count
      "CZuLEngine::GetNumBufferNeededAndSubmit",
      "callback",  // PreProcessMessageQueueForRender
      "callback",  // PostMessagesProcessed
      "CZuListener::OnBeginFrame",
      "CZuRegistryMgr::UpdateGameObjectPositions",
      "CZuLEngine::DoGraphReeval",
      "callback",  // BeginRender
      "graph",
      "CZuTransitionManager::ProcessTransitionsList",
      "CZuPathManager::ProcessPathsList",
      "CZuLEngineCmds::ProcessAllCommands",
      "CZuModulatorMgr::ProcessModulators",
      "CZuLEngine::PerformAsync",
      "ZuPipelineBufferBase::GarbageCollectFreeListBuckets",
      "CZuURenderer::GarbageCollectActiveNodes",
      "CZuURenderer::PerformContextNotif",
      "callback",  // EndRender
      "callback",  // PreProcessMessageQueueForRender of the second pass
  };
  ASSERT_GE(uFirst, 1u);
  EXPECT_EQ(expected, Names(uFirst - 1, uSecondPass));
  EXPECT_EQ(ZuGlobalCallbackLocation_End, ZuTestSeamCalls::At(ZuTestSeamCalls::Size() - 1).uArg);
  EXPECT_EQ(3u, FrameSteps::Of(ZuFrameProbe::Step_AllCommands));
  EXPECT_EQ(3u, FrameSteps::Of(ZuFrameProbe::Step_Render));
  EXPECT_EQ(0, Mgr().GetState().iNumBufferToFill);  // cleared by the epilogue
}

TEST_F(AudioMgrTest, FrameThatReadMessagesRebuildsMovedEmittersAndEmittersHeardByAMovedListener) {
  ASSERT_EQ(ZU_Success, m_registry.RegisterObject(1));
  ASSERT_EQ(ZU_Success, m_registry.RegisterObject(2));
  ZuListenerSet listeners;
  ASSERT_NE(nullptr, listeners.Set(2));
  m_registry.UpdateListeners(1, listeners, ZuListenerOp_Set);
  listeners.Term();
  CZuRegisteredObj* pObj = m_registry.GetObjAndAddref(1);  // a voice plays on it: active
  ASSERT_NE(nullptr, pObj);
  CZuEmitter* pEmitter = pObj->GetComponent<CZuEmitter>();
  ASSERT_TRUE(pEmitter->IsPositionDirty());
  PostTrigger();
  ScriptedOutput::Script({1});
  Mgr().RenderAudio(true, false);
  EXPECT_FALSE(pEmitter->IsPositionDirty());
  ASSERT_NE(nullptr, pObj->GetComponent<CZuVolumeRayComponent>());
  const ZuUInt32 uBuilds = pObj->GetComponent<CZuVolumeRayComponent>()->m_uNumBuilds;

  ZuChannelEmitter pos;
  memset(&pos, 0, sizeof(pos));
  pos.position.orientationFront = ZuVector{0.0f, 0.0f, 1.0f};
  pos.position.orientationTop = ZuVector{0.0f, 1.0f, 0.0f};
  pos.position.position = ZuVector64{5.0, 0.0, 0.0};
  ASSERT_EQ(ZU_Success, m_registry.SetPosition(2, &pos, 1, ZU::SoundEngine::MultiPositionType_SingleSource,
                                               ZuSetPositionFlags_Listener));
  EXPECT_NE(nullptr, CZuListener::m_dirty.Exists(2));
  ScriptedOutput::Script({1});
  Mgr().RenderAudio(true, false);  // no message read: positions wait
  EXPECT_NE(nullptr, CZuListener::m_dirty.Exists(2));
  EXPECT_EQ(uBuilds, pObj->GetComponent<CZuVolumeRayComponent>()->m_uNumBuilds);

  PostTrigger();
  ScriptedOutput::Script({1});
  Mgr().RenderAudio(true, false);
  EXPECT_TRUE(CZuListener::m_dirty.IsEmpty());
  EXPECT_EQ(uBuilds + 1, pObj->GetComponent<CZuVolumeRayComponent>()->m_uNumBuilds);
  EXPECT_FALSE(pEmitter->IsPositionDirty());
  pObj->Release();
}

TEST_F(AudioMgrTest, PlayCommandsStartOnlyWhenWaiting) {
  Mgr().Perform(false);
  EXPECT_EQ(0u, FrameSteps::Of(ZuFrameProbe::Step_PlayCommands));
  CZuLEngineCmds::m_bProcessPlayCmdsNeeded = true;
  Mgr().Perform(false);
  EXPECT_EQ(1u, FrameSteps::Of(ZuFrameProbe::Step_PlayCommands));
  EXPECT_FALSE(CZuLEngineCmds::m_bProcessPlayCmdsNeeded);
}

namespace {
void RaiseResetAtFirstRender(ZuFrameProbe::Step in_eStep, ZuUInt64) {
  if (in_eStep == ZuFrameProbe::Step_Render && FrameSteps::Of(ZuFrameProbe::Step_Render) == 1)
    ScriptedOutput::RaiseReset();
}
}  // namespace

TEST_F(AudioMgrTest, ResetRaisedDuringFrameChangesItsCountAtTheNextPass) {
  FrameSteps::SetAction(RaiseResetAtFirstRender);
  ScriptedOutput::Script({1, 3});
  Mgr().Perform(false);
  EXPECT_EQ(2u, ScriptedOutput::Queries());
  EXPECT_EQ(4u, Buffers());  // the first buffer, then the three of the new count
  EXPECT_EQ(5u, Passes());
  EXPECT_FALSE(ScriptedOutput::ResetPending());
}

TEST_F(AudioMgrTest, RenderCapBoundsOneFrame) {
  ScriptedOutput::Script({600});
  Mgr().Perform(false);
  EXPECT_EQ(513u, Buffers());  // g_uNumSamplesPerFrame + 1; the rest is dropped
  EXPECT_EQ(513u, Mgr().GetBufferTick());
  Mgr().Perform(false);
  EXPECT_EQ(513u, Buffers());
}

TEST_F(AudioMgrTest, LostOutputStartsSilentModeOnceThenTheCountRestarts) {
  g_settings.uMaxHardwareTimeoutMs = 100;  // 10 frames of 10 ms
  const ZuInt64 kStep = 20ll * 1000000ll;
  for (int i = 1; i <= 10; ++i) {
    Clock::Advance(kStep);
    Mgr().Perform(false);
  }
  EXPECT_EQ(10u, Mgr().GetCallsWithoutTicks());
  EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuOutputMgr::StartSilentMode"));
  Clock::Advance(kStep);
  Mgr().Perform(false);
  EXPECT_EQ(1u, CountArg("CZuOutputMgr::StartSilentMode", 3));  // render, notify
  EXPECT_EQ(0u, Mgr().GetCallsWithoutTicks());
  EXPECT_EQ(Clock::Now(), Mgr().GetTimeLastBuffer());

  // Still silent on the device timing: it takes the whole time-out again.
  ScriptedOutput::SetAllSecondary(false);
  for (int i = 0; i < 10; ++i) {
    Clock::Advance(kStep);
    Mgr().Perform(false);
  }
  EXPECT_EQ(10u, Mgr().GetCallsWithoutTicks());
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuOutputMgr::StartSilentMode"));
}

TEST_F(AudioMgrTest, LostOutputRuleWaitsForBothTheFramesAndTheTime) {
  g_settings.uMaxHardwareTimeoutMs = 100;
  // Many frames but little time: not lost.
  for (int i = 0; i < 50; ++i) {
    Clock::Advance(1000000);
    Mgr().Perform(false);
  }
  EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuOutputMgr::StartSilentMode"));
  // Suspended without rendering: never lost.
  ScriptedOutput::SetSuspended(true, false);
  Clock::AdvanceMs(500);
  Mgr().Perform(false);
  EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuOutputMgr::StartSilentMode"));
  // Rendering while suspended: lost.
  ScriptedOutput::SetSuspended(true, true);
  Mgr().Perform(false);
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuOutputMgr::StartSilentMode"));
}

TEST_F(AudioMgrTest, DueBufferMovesTheLastBufferTimeForwardOnly) {
  const ZuInt64 start = Mgr().GetTimeLastBuffer();
  Clock::Advance(kBufferNs);
  ScriptedOutput::Script({1});
  Mgr().Perform(false);
  EXPECT_EQ(start + kBufferNs, Mgr().GetTimeLastBuffer());
  // A device stamped a later time meanwhile: a frame that began earlier does not move it back.
  Clock::Advance(5 * kBufferNs);
  Mgr().StampTimeLastBuffer();
  Clock::Set(start + 2 * kBufferNs);
  ScriptedOutput::Script({1});
  Mgr().Perform(false);
  EXPECT_EQ(start + 6 * kBufferNs, Mgr().GetTimeLastBuffer());
}

TEST_F(AudioMgrTest, QueueOnlyFormRendersNothing) {
  ScriptedOutput::Always(2);
  PostTrigger();
  // A device change read in that frame does not make it render either.
  ZuOutputSettings settings = {};
  ASSERT_EQ(ZU_Success, Mgr().InitSinkPlugin(settings));
  Mgr().RenderAudio(true, true);
  EXPECT_EQ(1u, Passes());
  EXPECT_EQ(0u, Buffers());
  EXPECT_EQ(0u, ScriptedOutput::Queries());
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuOutputMgr::InitMainDevice"));
  EXPECT_TRUE(Mgr().m_MsgDispatch.m_MsgQueue.IsEmpty());
  EXPECT_EQ(1u, Mgr().GetCallsWithoutTicks());  // a frame without a due buffer

  // Without sync rendering and without an audio thread, nothing runs: the queue waits for a frame.
  PostTrigger();
  Mgr().RenderAudio(false, true);
  EXPECT_EQ(1u, Passes());
  EXPECT_EQ(1, Mgr().m_MsgDispatch.m_iEndOfListCount.load());
  Mgr().RenderAudio(true, false);
  EXPECT_EQ(2u, Buffers());
}

TEST_F(AudioMgrTest, StartAndStopWithoutAudioThread) {
  PostTrigger();
  ASSERT_EQ(ZU_Success, Mgr().Start());
  EXPECT_EQ(0u, ZuTestSeamCalls::Find("CZuOutputMgr::StartSilentMode"));
  EXPECT_EQ(1u, CountArg("CZuOutputMgr::StartSilentMode", 1));  // render, no notification
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuLEngine::OnThreadStart"));
  // What was queued before Start is handed over, and waits for a frame.
  EXPECT_EQ(1, Mgr().m_MsgDispatch.m_iEndOfListCount.load());
  EXPECT_EQ(0u, Passes());
  Mgr().Stop();
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuLEngine::OnThreadEnd"));
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuOutputMgr::Term"));
}

// ---- the records that change the output

TEST_F(AudioMgrTest, DeviceRecordsSetTheSwitchAndStampOnSuccess) {
  // Each record posted so that the output manager succeeds or fails for real.
  struct Case {
    const char* name;
    std::function<void(bool)> post;
    bool bSwitchOnFailure;
    bool bStamps;
    ZuUInt32 uBuffersOnSwitch;  // a suspension enters silent mode: 3 ms of time make no buffer
  };
  ZuOutputSettings settings = {};
  const Case cases[] = {
      {"replace output",
       [&](bool bSucceed) {
         // The primary device exists to be replaced; device 7 does not.
         ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(settings));
         Post(QueuedMsgType_ReplaceOutput, ZuQueuedMsg::Sizeof_ReplaceOutput(), [&](ZuQueuedMsg& m) {
           m.replaceOutput.pSettings = settings;
           m.replaceOutput.idOutput = bSucceed ? 0 : 7;
         });
       },
       true, true, 2},
      {"init sink plug-in", [&](bool) { Mgr().InitSinkPlugin(settings); }, true, true, 2},
      {"suspend",
       [&](bool bSucceed) {
         // A delay of a buffer or more leaves the suspension pending: a partial success.
         Post(QueuedMsgType_SuspendOrWakeup, ZuQueuedMsg::Sizeof_Suspend(), [&](ZuQueuedMsg& m) {
           m.suspend.uDelay = bSucceed ? 0 : 40;
           m.suspend.bSuspend = 1;
           m.suspend.bRender = 1;
         });
       },
       false, false, 0},
  };
  for (const Case& c : cases) {
    for (bool bSucceed : {true, false}) {
      if (!bSucceed && std::string(c.name) == "init sink plug-in") continue;  // succeeds on any settings
      SCOPED_TRACE(std::string(c.name) + (bSucceed ? " succeeding" : " failing"));
      StopEngine();
      StartEngine(JobWorkers::CountFromEnvironment(), false);
      ScriptedOutput::Script({0, 2});
      const ZuInt64 before = Mgr().GetTimeLastBuffer();
      Clock::AdvanceMs(3);
      c.post(bSucceed);
      Mgr().RenderAudio(true, false);
      const bool bSwitch = bSucceed || c.bSwitchOnFailure;
      // A device switch recounts the buffers in the same pass.
      EXPECT_EQ(bSwitch ? 2u : 1u, ScriptedOutput::Queries());
      EXPECT_EQ(bSwitch ? c.uBuffersOnSwitch : 0u, Buffers());
      if (c.bStamps && bSucceed) {
        EXPECT_EQ(Clock::Now(), Mgr().GetTimeLastBuffer());
      } else if (!bSwitch) {
        EXPECT_EQ(before, Mgr().GetTimeLastBuffer());
      }
    }
  }
}

TEST_F(AudioMgrTest, SuspendWakeupQueuesAndHandsOver) {
  ASSERT_EQ(ZU_Success, Mgr().SuspendWakeup(true, false, 40));
  EXPECT_EQ(1, Mgr().m_MsgDispatch.m_iEndOfListCount.load());
  Mgr().RenderAudio(true, false);
  EXPECT_EQ(1u, CountArg("CZuOutputMgr::SetDeviceSuspended", (40u << 2) | 1u));
  // A fade-out delay leaves the suspension pending until buffers have used it up.
  EXPECT_EQ((ZuUInt32)CZuOutputMgr::eSuspendPending, CZuOutputMgr::m_eEngineSuspendState.load());
  Mgr().SuspendWakeup(false, false, 0);
  Mgr().RenderAudio(true, false);
  EXPECT_EQ((ZuUInt32)CZuOutputMgr::EngineRunning, CZuOutputMgr::m_eEngineSuspendState);
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuOutputMgr::ExitSilentMode"));
}

TEST_F(AudioMgrTest, OfflineRecordsSwitchModeAndSetTheFrameTime) {
  auto postOffline = [&](bool bSet, bool bEnable, float fTime) {
    Post(QueuedMsgType_OfflineRendering, ZuQueuedMsg::Sizeof_OfflineRendering(), [&](ZuQueuedMsg& m) {
      m.offlineRendering.bSetOfflineRendering = bSet;
      m.offlineRendering.bIsOfflineRendering = bEnable;
      m.offlineRendering.fFrameTime = fTime;
    });
  };
  postOffline(true, true, 0.0f);
  postOffline(false, false, 0.25f);
  ScriptedOutput::Script({0, 0});
  Mgr().RenderAudio(true, false);
  EXPECT_TRUE(OfflineRendering::IsEnabled());
  EXPECT_EQ(0.25f, OfflineRendering::g_fFrameTimeInSeconds.load());
  EXPECT_EQ(1u, CountArg("CZuOutputMgr::StartSilentMode", 2));  // no render, notify
  EXPECT_EQ(2u, ScriptedOutput::Queries());                      // the mode change recounts
  // 0.25 s at 48 kHz is 23.4375 buffers of 512.
  EXPECT_EQ(23u, Buffers());

  // Offline, even the call without sync rendering runs the frame here.
  postOffline(true, false, 0.0f);
  Mgr().RenderAudio(false, false);
  EXPECT_FALSE(OfflineRendering::IsEnabled());
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuOutputMgr::ExitSilentMode"));
}

TEST_F(AudioMgrTest, SetRandomSeedSeedsTheEngineGenerator) {
  Post(QueuedMsgType_SetRandomSeed, ZuQueuedMsg::Sizeof_SetRandomSeed(),
       [](ZuQueuedMsg& m) { m.randomSeed.uSeed = 0xDEADBEEFu; });
  ZURANDOM::ZuRandomInit(0xFFFFFFFF00000000ull);
  Mgr().RenderAudio(true, false);
  EXPECT_EQ(0xDEADBEEFull, ZURANDOM::g_ZuRng.GetSeed());  // high word zero
}

// ---- bad input

TEST(AudioMgrInit, WithoutMemoryForTheQueueFailsAndLeaksNothing) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  g_settings.uCommandQueueSize = 65536;
  const long runs = SweepAllocationFailures([] {
    CZuAudioMgr mgr;
    const ZURESULT eResult = mgr.Init();
    if (eResult != ZU_Success) {
      EXPECT_EQ(ZU_Fail, eResult);
      return false;
    }
    mgr.Term();
    return true;
  });
  EXPECT_GE(runs, 1);
  MemHooks::TermMemoryMgr();
}

// Every entry of the job pool held by jobs that cannot run yet: no frame job can be created, and
// each step runs inline, in order, on the frame's thread.
TEST_F(AudioMgrTest, FrameRunsEveryStepWhenNoJobCanBeCreated) {
  std::vector<ZU::JobMgr::DispatchableJobHandle> held;
  for (;;) {
    ZU::JobMgr::DispatchableJobHandle hnd;
    if (ZU::JobMgr::JobCreateEmpty(hnd, ZuJobType_AudioProcessing) != ZU_Success) break;
    held.push_back(hnd);
  }
  ASSERT_GT(held.size(), 4000u);
  ASSERT_EQ(ZU_Success,
            ZU::SoundEngine::RegisterGlobalCallback(RecordingCallback, ZuGlobalCallbackLocation_BeginRender));
  PostTrigger();
  ScriptedOutput::Script({2});
  Mgr().RenderAudio(true, false);
  EXPECT_EQ(3u, Passes());
  EXPECT_EQ(2u, Buffers());
  EXPECT_EQ(2u, CountArg("callback", ZuGlobalCallbackLocation_BeginRender));
  EXPECT_EQ(2u, Mgr().GetBufferTick());
  EXPECT_EQ(2u, CountArg("CZuPathManager::ProcessPathsList", 2) + CountArg("CZuPathManager::ProcessPathsList", 1));
  EXPECT_TRUE(Mgr().m_MsgDispatch.m_MsgQueue.IsEmpty());
  for (ZU::JobMgr::DispatchableJobHandle& hnd : held) {
    const ZU::JobMgr::JobHandle id = hnd.m_hnd;
    ZU::JobMgr::JobDispatch(hnd);
    ZU::JobMgr::Internal::HelpUntilDone(id);
  }
}

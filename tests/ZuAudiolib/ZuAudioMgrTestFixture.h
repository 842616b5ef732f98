// An audio manager over the stand-ins and the game-object registry, a scripted output and a hand-set
// clock: 512-sample buffers at 48 kHz (10 ms a tick), 4 refills, a 1000 ms output time-out, frames on
// the caller.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "support/ZuTestClock.h"
#include "support/ZuTestFrameSteps.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestScriptedOutput.h"

namespace ZuTest {

// One buffer of 512 samples at 48 kHz, in nanoseconds.
constexpr ZuInt64 kBufferNs = 512ll * 1000000000ll / 48000ll;

// SetUp and TearDown wrap each test in StartEngine and StopEngine. Tests write records into the
// manager's queue through PostTrigger or Post, render frames, and read progress back from Passes
// and Buffers. The globals are shared by the whole process, so StopEngine must undo what
// StartEngine set.
class AudioMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(JobWorkers::CountFromEnvironment(), false); }
  void TearDown() override { StopEngine(); }

  // An ASSERT here only leaves this function. TearDown still runs after a failed start, so
  // StopEngine has to cope with an engine that is partly up.
  void StartEngine(ZuUInt32 in_uWorkers, bool in_bAudioThread) {
    ASSERT_EQ(ZU_Success, StartJobMgr(in_uWorkers));
    ZuTestSeamCalls::Reset();
    FrameSteps::Install();
    ScriptedOutput::Install();
    Clock::Install();
    // Both settings blocks are cleared first, so a field not set below is zero and not a leftover
    // from an earlier test.
    memset(&g_settings, 0, sizeof(g_settings));
    memset(&g_PDSettings, 0, sizeof(g_PDSettings));
    g_settings.uCommandQueueSize = 16384;
    g_settings.uMaxHardwareTimeoutMs = 1000;
    g_settings.bUseLEngineThread = in_bAudioThread;
    g_PDSettings.uNumRefillsInVoice = 4;
    g_PDSettings.threadLEngine = {0, 131072, 0, 0};
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 512));
    CZuLEngineCmds::m_ulPlayEventID = 0;
    CZuLEngineCmds::m_bProcessPlayCmdsNeeded = false;
    OfflineRendering::Term();
    g_pTransitionManager = &m_transitions;
    g_pPathManager = &m_paths;
    g_pModulatorMgr = &m_modulators;
    ASSERT_EQ(ZU_Success, m_registry.Init());
    g_pRegistryMgr = &m_registry;
    // Taken after the registry is up and before the manager exists. StopEngine compares at the
    // matching point, so what the registry holds in this pool is on both sides and cancels out.
    m_baseline = MemHooks::LiveCount(ZuMemID_SoundEngine);
    g_pAudioMgr = new CZuAudioMgr;
    ASSERT_EQ(ZU_Success, g_pAudioMgr->Init());
  }

  void StopEngine() {
    // Null when the start failed before the manager was made.
    if (g_pAudioMgr) {
      g_pAudioMgr->Term();
      delete g_pAudioMgr;
      g_pAudioMgr = nullptr;
    }
    // Must come before the leak check, which counts the callback records too.
    ZU::SoundEngine::_TermGlobalExtensions();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount(ZuMemID_SoundEngine)) << "the queue or callback records leaked";
    // The helpers go down only after the manager, which reaches them through the globals while it
    // lives.
    m_transitions.Term();
    g_pTransitionManager = nullptr;
    g_pPathManager = nullptr;
    g_pModulatorMgr = nullptr;
    m_registry.Term();
    CZuListener::Term();
    g_pRegistryMgr = nullptr;
    OfflineRendering::Term();
    Clock::Uninstall();
    ScriptedOutput::Uninstall();
    ZuTestSeamCalls::Reset();
    FrameSteps::Uninstall();
    // Started first, so stopped last.
    StopJobMgr();
  }

  // Valid only between StartEngine and StopEngine, as the pointer is not checked.
  CZuAudioMgr& Mgr() { return *g_pAudioMgr; }

  // A trigger record, tagged so that it can be told apart.
  void PostTrigger(ZuUInt32 in_tag = 1) {
    ZuQueuedMsg* pMsg = Mgr().ReserveQueue(QueuedMsgType_Trigger, ZuQueuedMsg::Sizeof_Trigger());
    ASSERT_NE(nullptr, pMsg);
    // Clears only the trigger part and leaves alone the rest of the record that ReserveQueue
    // returned.
    memset(&pMsg->trigger, 0, sizeof(pMsg->trigger));
    pMsg->trigger.TriggerID = in_tag;
    Mgr().FinishWrite(pMsg);
  }

  // Nothing is cleared here, unlike in PostTrigger: in_fill must set each field the message's
  // handler reads. It runs between ReserveQueue and FinishWrite, so the record is complete before
  // it is handed over.
  template <typename Fill>
  void Post(ZuUInt16 in_type, ZuUInt32 in_uSize, Fill in_fill) {
    ZuQueuedMsg* pMsg = Mgr().ReserveQueue(in_type, in_uSize);
    ASSERT_NE(nullptr, pMsg);
    in_fill(*pMsg);
    Mgr().FinishWrite(pMsg);
  }

  // Passes over the queue (each re-evaluates the graph) and buffers rendered.
  static ZuUInt32 Passes() { return FrameSteps::Of(ZuFrameProbe::Step_GraphReeval); }
  static ZuUInt32 Buffers() { return g_pAudioMgr->GetBufferTick(); }

  // These are members, not heap objects. The globals point at them, so those pointers must be
  // reset before the fixture is destroyed.
  CZuTransitionManager m_transitions;
  CZuPathManager m_paths;
  CZuModulatorMgr m_modulators;
  CZuRegistryMgr m_registry;
  long m_baseline = 0;
};

}  // namespace ZuTest

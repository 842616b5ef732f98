// Engine initialisation and termination: defaults, the values handed back, the manager table swept
// for failures at every entry, allocation failures, global callbacks at Init, the bounded wait for
// the main output, and what Term leaves to the host.
#include <gtest/gtest.h>
#include <math.h>

#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "SoundEngine/ZuAudiolib/Common/ZuManagerTable.h"
#include "SoundEngine/ZuAudiolib/Common/ZuManagerTableSeams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuMidiDeviceMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "ZuTestJavaHost.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestScriptedOutput.h"

#include <sched.h>
#include <unistd.h>

using namespace ZU::SoundEngine;
using ZuTest::MemHooks;

namespace {

// Every manager pointer, by name, for the checks that all of them are gone.
struct ManagerPointer {
  const char* pszName;
  bool (*pfnSet)();
};
const ManagerPointer kPointers[] = {
    {"g_pIndex", [] { return g_pIndex != nullptr; }},
    {"g_pAudioMgr", [] { return g_pAudioMgr != nullptr; }},
    {"g_pStateMgr", [] { return g_pStateMgr != nullptr; }},
    {"g_pRegistryMgr", [] { return g_pRegistryMgr != nullptr; }},
    {"g_pBankManager", [] { return g_pBankManager != nullptr; }},
    {"g_pTransitionManager", [] { return g_pTransitionManager != nullptr; }},
    {"g_pPathManager", [] { return g_pPathManager != nullptr; }},
    {"g_pGameSyncMgr", [] { return g_pGameSyncMgr != nullptr; }},
    {"g_pEnvironmentMgr", [] { return g_pEnvironmentMgr != nullptr; }},
    {"g_pPlayingMgr", [] { return g_pPlayingMgr != nullptr; }},
    {"g_pPositionRepository", [] { return g_pPositionRepository != nullptr; }},
    {"g_pModulatorMgr", [] { return g_pModulatorMgr != nullptr; }},
    {"CZuMidiDeviceMgr::m_pMidiMgr", [] { return CZuMidiDeviceMgr::m_pMidiMgr != nullptr; }},
};

class SoundEngineInit : public ::testing::Test {
 protected:
  void SetUp() override {
    ZuTestSeamCalls::Reset();
    ZuManagerTable::ClearFailure();
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
  }
  void TearDown() override {
    ZuManagerTable::ClearFailure();
    m_engine.Term();
    ExpectNothingBuilt();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
    ZuTestSeamCalls::Reset();
  }

  static void ExpectNothingBuilt() {
    EXPECT_FALSE(IsInitialized());
    for (const ManagerPointer& p : kPointers) EXPECT_FALSE(p.pfnSet()) << p.pszName;
    EXPECT_FALSE(OfflineRendering::IsEnabled());
  }

  ZuTest::Engine m_engine;
};

// The phone's host always passes its Java VM and activity: without either nothing starts, nothing
// stays, and the next start with both succeeds.
TEST_F(SoundEngineInit, NoJavaVMOrActivityNoEngine) {
  ZuTestJava::VM& vm = ZuTestJava::HostVM();
  struct Case {
    const char* pszWhat;
    void* pVM;
    void* pActivity;
  };
  const Case cases[] = {{"neither", nullptr, nullptr}, {"no VM", nullptr, vm.Activity()}, {"no activity", vm.Get(), nullptr}};
  ZuTest::ScriptedOutput::Install();
  const long baseline = MemHooks::LiveCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    ZuInitSettings settings;
    ZuPlatformInitSettings platform;
    ZuTest::Engine::Settings(settings, platform, 0, false);
    platform.pJavaVM = c.pVM;
    platform.jActivity = c.pActivity;
    EXPECT_EQ(ZU_NoJavaVM, Init(&settings, &platform));
    ExpectNothingBuilt();
    EXPECT_EQ(nullptr, CZuLEngine::m_androidSystem);
    EXPECT_EQ(baseline, MemHooks::LiveCount());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    EXPECT_NE(nullptr, CZuLEngine::m_androidSystem);
    Term();
    EXPECT_EQ(baseline, MemHooks::LiveCount());
  }
  EXPECT_EQ(ZU_NoJavaVM, Init(nullptr, nullptr));
  ExpectNothingBuilt();
  EXPECT_EQ(0, vm.LiveGlobalRefs());
  EXPECT_EQ(vm.Attaches(), vm.Detaches());
}

TEST_F(SoundEngineInit, DefaultRecordsWithAJavaVM) {
  ZuTest::ScriptedOutput::Install();
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  GetDefaultInitSettings(settings);
  GetDefaultPlatformInitSettings(platform);
  platform.pJavaVM = ZuTestJava::HostVM().Get();
  platform.jActivity = ZuTestJava::HostVM().Activity();
  ASSERT_EQ(ZU_Success, Init(&settings, &platform));
  EXPECT_TRUE(IsInitialized());
  EXPECT_EQ(255u, g_settings.uMaxNumPaths);
  EXPECT_EQ(262144u, g_settings.uCommandQueueSize);
  EXPECT_EQ(512u, g_settings.uNumSamplesPerFrame);
  EXPECT_EQ(1u, g_settings.uContinuousPlaybackLookAhead);
  EXPECT_EQ(1000u, g_settings.uMaxHardwareTimeoutMs);
  EXPECT_TRUE(g_settings.bUseSoundBankMgrThread);
  EXPECT_TRUE(g_settings.bUseLEngineThread);
  EXPECT_EQ(32768u, g_settings.uBankReadBufferSize);
  EXPECT_EQ(1.0f, g_settings.fGameUnitsToMeters);
  EXPECT_EQ(16.0f, g_settings.fDebugOutOfRangeLimit);
  EXPECT_EQ(ZuPanningRule_Headphones, g_settings.settingsMainOutput.ePanningRule);
  EXPECT_EQ(0u, g_settings.settingsMainOutput.audioDeviceShareset);
  EXPECT_EQ(1u, g_settings.settingsJobManager.uNumMemorySlabs);
  EXPECT_EQ(8192u, g_settings.settingsJobManager.uMemorySlabSize);
  EXPECT_EQ(nullptr, g_settings.settingsJobManager.fnRequestJobWorker);

  EXPECT_EQ(131072u, g_PDSettings.threadLEngine.uStackSize);
  EXPECT_EQ(1, g_PDSettings.threadLEngine.uSchedPolicy);
  EXPECT_EQ(0xFFFFu, g_PDSettings.threadLEngine.dwAffinityMask);
  EXPECT_EQ(sched_get_priority_max(1), g_PDSettings.threadLEngine.nPriority);
  const int iMid = sched_get_priority_min(1) + (sched_get_priority_max(1) - sched_get_priority_min(1)) / 2;
  EXPECT_EQ(iMid, g_PDSettings.threadBankManager.nPriority);
  // The test VM's device is at API level 33, and AAudio loads.
  EXPECT_EQ(ZuAudioAPI_AAudio, g_PDSettings.eAudioAPI);
  EXPECT_EQ(4u, g_PDSettings.uNumRefillsInVoice);
  EXPECT_TRUE(g_PDSettings.bRoundFrameSizeToHWSize);
  EXPECT_TRUE(g_PDSettings.bEnableLowLatency);

  // The output format is set as the renderer comes up.
  EXPECT_EQ(48000u, ZuAudioLibSettings::g_pipelineCoreFrequency);
  EXPECT_EQ(512u, ZuAudioLibSettings::g_uNumSamplesPerFrame);
  EXPECT_EQ(1000000.0f, ZU::g_fFreqRatio);
  for (const ManagerPointer& p : kPointers) EXPECT_TRUE(p.pfnSet()) << p.pszName;
  EXPECT_EQ(ZU_AlreadyInitialized, Init(nullptr, nullptr));
}

TEST_F(SoundEngineInit, GivenRecordsComeBackWithTheValuesUsed) {
  for (ZuUInt16 uRefills : {0, 1, 2, 7}) {
    ZuInitSettings settings;
    ZuPlatformInitSettings platform;
    ZuTest::Engine::Settings(settings, platform, 0, false);
    settings.uNumSamplesPerFrame = 256;
    settings.uMaxNumPaths = 0;
    platform.uNumRefillsInVoice = uRefills;
    ASSERT_EQ(ZU_Success, m_engine.Init(&settings, &platform));
    EXPECT_EQ(uRefills < 2 ? 4u : uRefills, platform.uNumRefillsInVoice);
    EXPECT_EQ(platform.uNumRefillsInVoice, g_PDSettings.uNumRefillsInVoice);
    EXPECT_EQ(256u, settings.uNumSamplesPerFrame);
    EXPECT_EQ(256u, ZuAudioLibSettings::g_uNumSamplesPerFrame);
    EXPECT_EQ(255u, g_pPathManager->m_uMaxNumPaths);  // 0 means the default
    Term();
    ExpectNothingBuilt();
  }
}

TEST_F(SoundEngineInit, WithoutMemoryOrStreamManagerNothingIsBuilt) {
  ZU::IZuStreamMgr* pStreamMgr = ZU::IZuStreamMgr::m_pStreamMgr;
  ZU::IZuStreamMgr::m_pStreamMgr = nullptr;
  const long live = MemHooks::LiveCount();
  EXPECT_EQ(ZU_StreamMgrNotInitialized, Init(nullptr, nullptr));
  ExpectNothingBuilt();
  EXPECT_EQ(live, MemHooks::LiveCount());
  ZU::IZuStreamMgr::m_pStreamMgr = pStreamMgr;
  ASSERT_EQ(ZU_Success, m_engine.Init());
  Term();
  // Without the memory manager, before anything else is looked at.
  ASSERT_TRUE(m_engine.StopHost());
  EXPECT_EQ(ZU_MemManagerNotInitialized, Init(nullptr, nullptr));
  ExpectNothingBuilt();
  ASSERT_EQ(ZU_Success, m_engine.StartHost());
  ASSERT_EQ(ZU_Success, m_engine.Init());
  Term();
}

TEST_F(SoundEngineInit, CallsBeforeInitAndAfterTerm) {
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(ZU_NotInitialized, RenderAudio(true));
    EXPECT_EQ(ZU_NotInitialized, WaitSoundEngineInit());
    EXPECT_EQ(ZU_NotInitialized, SetOfflineRendering(true));
    EXPECT_EQ(ZU_NotInitialized, SetOfflineRenderingFrameTime(0.01f));
    EXPECT_EQ(ZU_NotInitialized, RegisterGameObj(1));
    ProcessMessageQueue();  // nothing to do, no crash
    if (pass == 0) {
      ASSERT_EQ(ZU_Success, m_engine.Init());
      Term();
    }
  }
}

// Each entry in turn fails at creation, then at initialisation: Init returns that code, every
// manager is gone, nothing leaked, and the next Init builds everything anew.
TEST_F(SoundEngineInit, ManagerTableSwept) {
  for (ZuUInt32 i = 0; i < ZuManagerTable::Index_Num; ++i) {
    for (ZuManagerTable::Step eStep : {ZuManagerTable::Step_Create, ZuManagerTable::Step_Init}) {
      SCOPED_TRACE(std::string(ZuManagerTable::Get(i).pszName) + (eStep == ZuManagerTable::Step_Create ? " create" : " init"));
      const ZURESULT eArmed = eStep == ZuManagerTable::Step_Create ? ZU_InsufficientMemory : ZU_Fail;
      ZuManagerTable::FailAt(i, eStep, eArmed);
      ZuTestSeamCalls::Reset();
      const ZURESULT eResult = m_engine.Init();
      // Without its object index the engine reports the lack of memory.
      EXPECT_EQ(i == ZuManagerTable::Index_ObjectIndex ? ZU_InsufficientMemory : eArmed, eResult);
      ExpectNothingBuilt();
      EXPECT_EQ(0, m_engine.LiveBlocks());
      EXPECT_FALSE(ZU::JobMgr::IsInitialized());
      // Managers made after the failing one were never made.
      if (i <= ZuManagerTable::Index_Renderer) {
        EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuURenderer::Init"));
      }
      ZuManagerTable::ClearFailure();
      ASSERT_EQ(ZU_Success, m_engine.Init());
      Term();
      EXPECT_EQ(0, m_engine.LiveBlocks());
    }
  }
}

TEST_F(SoundEngineInit, AllocationFailureSweep) {
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  ZuTest::Engine::Settings(settings, platform, 0, false);
  ZuTest::ScriptedOutput::Install();
  const long baseline = MemHooks::LiveCount();
  long failures = 0;
  long absorbed = 0;
  for (long n = 1;; ++n) {
    MemHooks::FailAt(n);
    const ZURESULT eResult = Init(&settings, &platform);
    const bool bFailed = MemHooks::FailureHappened();
    MemHooks::FailAt(0);
    if (eResult == ZU_Success) {
      // The one failure the engine absorbs: the plug-in registry's built-in list skips an entry it
      // cannot store, and the engine starts without it.
      Term();
      EXPECT_EQ(baseline, MemHooks::LiveCount()) << "allocation " << n;
      if (bFailed) {
        ++absorbed;
        continue;
      }
      break;
    }
    ++failures;
    // The command queue's ring and the playing-ID manager's buckets report ZU_Fail.
    EXPECT_TRUE(eResult == ZU_InsufficientMemory || eResult == ZU_Fail) << "allocation " << n << ": " << eResult;
    EXPECT_TRUE(bFailed);
    ExpectNothingBuilt();
    EXPECT_EQ(baseline, MemHooks::LiveCount()) << "allocation " << n;
    EXPECT_EQ(0, ZuTestJava::HostVM().LiveGlobalRefs()) << "allocation " << n;
    ASSERT_LT(n, 10000);
  }
  EXPECT_GT(failures, 10);
  EXPECT_LT(absorbed, 16) << "only the built-in plug-ins' entries";
}

// A failed start of the audio thread is undone like any other failure, so a retry can succeed.
TEST_F(SoundEngineInit, FailedStartRollsBack) {
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  ZuTest::Engine::Settings(settings, platform, 0, true);
  // A stack no address space can give: the audio thread cannot be made.
  platform.threadLEngine.uStackSize = ~(size_t)0xFFFF;
  EXPECT_EQ(ZU_Fail, m_engine.Init(&settings, &platform));
  ExpectNothingBuilt();
  EXPECT_EQ(0, m_engine.LiveBlocks());
  ASSERT_EQ(ZU_Success, m_engine.Init(0, true));
  Term();
}

TEST_F(SoundEngineInit, TermLeavesAHostJobManagerAlone) {
  ZuJobMgrSettings jobSettings;
  ZU::JobMgr::GetDefaultSettings(jobSettings);
  ASSERT_EQ(ZU_Success, ZU::JobMgr::Init(jobSettings));
  ASSERT_EQ(ZU_Success, m_engine.Init());
  Term();
  EXPECT_TRUE(ZU::JobMgr::IsInitialized());
  ZU::JobMgr::Term();
  // Brought up by Init, it goes with Term.
  ASSERT_EQ(ZU_Success, m_engine.Init());
  Term();
  EXPECT_FALSE(ZU::JobMgr::IsInitialized());
}

struct InitCallbackProbe {
  int calls = 0;
  bool bManagersExisted = false;
  bool bAudioThreadRunning = true;
  bool bInitialized = false;
};

void OnInitLocation(ZU::IZuGlobalPluginContext*, ZuGlobalCallbackLocation in_eLocation, void* in_pCookie) {
  InitCallbackProbe& probe = *(InitCallbackProbe*)in_pCookie;
  if (in_eLocation != ZuGlobalCallbackLocation_Init) return;
  ++probe.calls;
  probe.bManagersExisted = g_pRegistryMgr && g_pAudioMgr && g_pPlayingMgr && g_pIndex;
  probe.bAudioThreadRunning = ZUPLATFORM::ZuIsValidThread(&CZuAudioThread::m_hEventMgrThread);
  probe.bInitialized = IsInitialized();
}

TEST_F(SoundEngineInit, InitCallbackRunsOnceBeforeTheAudioThread) {
  InitCallbackProbe probe;
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(OnInitLocation, ZuGlobalCallbackLocation_Init, &probe));
  ASSERT_EQ(ZU_Success, m_engine.Init(0, true));
  EXPECT_EQ(1, probe.calls);
  EXPECT_TRUE(probe.bManagersExisted);
  EXPECT_FALSE(probe.bAudioThreadRunning);
  EXPECT_TRUE(probe.bInitialized);
  EXPECT_TRUE(ZUPLATFORM::ZuIsValidThread(&CZuAudioThread::m_hEventMgrThread));
  Term();
  EXPECT_EQ(1, probe.calls);
}

TEST_F(SoundEngineInit, TermOrder) {
  ASSERT_EQ(ZU_Success, m_engine.Init());
  ZuTestSeamCalls::Reset();
  Term();
  const char* order[] = {"CZuOutputMgr::Term",    "CZuBankMgr::StopThread", "CZuURenderer::ProcessCommandAnyNode",
                         "CZuModulatorMgr::TermModulatorEngine", "CZuMidiDeviceMgr::Destroy", "CZuLEngine::Stop",
                         "CZuPathManager::Term",  "CZuTransitionManager::Term", "CZuURenderer::Term",
                         "CZuBankMgr::Term",      "CZuEnvironmentsMgr::Term", "CZuStateMgr::Term",
                         "CZuModulatorMgr::Term", "CZuGameSyncMgr::Term"};
  ZuUInt32 uAt = 0;
  for (const char* pszName : order) {
    const ZuUInt32 uFound = ZuTestSeamCalls::Find(pszName, uAt);
    EXPECT_LT(uFound, ZuTestSeamCalls::Size()) << pszName << " missing or out of order";
    uAt = uFound;
  }
}

TEST_F(SoundEngineInit, WaitSoundEngineInitIsBounded) {
  ASSERT_EQ(ZU_Success, m_engine.Init());
  // No Init bank: the main device never becomes ready; only the provisional one on the dummy exists.
  ASSERT_EQ(CZuOutputMgr::PreInitBank, CZuOutputMgr::m_mainDeviceState.load());
  ZuTest::ScriptedOutput::SetAllSecondary(false);
  const ZuUInt32 uBefore = g_pAudioMgr->GetBufferTick();
  const ZuInt64 start = ZUPLATFORM::PerformanceCounter();
  EXPECT_EQ(ZU_InitBankNotLoaded, WaitSoundEngineInit());
  const ZuInt64 elapsedMs = (ZUPLATFORM::PerformanceCounter() - start) / 1000000;
  EXPECT_GE(elapsedMs, 1000);
  EXPECT_LT(elapsedMs, 30000);
  // Each round ran a frame of the one buffer the output asks for.
  EXPECT_EQ(200u, g_pAudioMgr->GetBufferTick() - uBefore);
  // Once the main output is made, the wait is over at the next round.
  ASSERT_EQ(ZU_Success, g_pAudioMgr->InitSinkPlugin(g_settings.settingsMainOutput));
  EXPECT_EQ(ZU_Success, WaitSoundEngineInit());
  EXPECT_EQ(ZU_Success, WaitSoundEngineInit());
  Term();
}

TEST_F(SoundEngineInit, ResetGraphAsksForARebuild) {
  ASSERT_EQ(ZU_Success, m_engine.Init());
  ZuTestSeamCalls::Reset();
  ResetGraph();
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuLEngine::ReevaluateGraph"));
  EXPECT_EQ(1u, ZuTestSeamCalls::At(0).uArg);
  Term();
}

TEST_F(SoundEngineInit, OfflineRenderingRunsFramesOnTheCaller) {
  ASSERT_EQ(ZU_Success, m_engine.Init(0, true));
  ASSERT_EQ(ZU_Success, SetOfflineRendering(true));
  ASSERT_EQ(ZU_Success, SetOfflineRenderingFrameTime(512.0f / 48000.0f));
  // The records reach the audio thread; from then on frames run here.
  for (int i = 0; i < 2000 && OfflineRendering::g_fFrameTimeInSeconds.load() == 0.0f; ++i) {
    RenderAudio(false);
    usleep(1000);
  }
  ASSERT_TRUE(OfflineRendering::IsEnabled());
  // The audio thread may still be in the frame that took the switch (its buffer comes after the
  // frame time); a pass of the queue here waits for that frame under the global lock.
  g_pAudioMgr->RenderAudio(false, true);
  const ZuUInt32 uBefore = g_pAudioMgr->GetBufferTick();
  RenderAudio(false);
  EXPECT_EQ(1u, g_pAudioMgr->GetBufferTick() - uBefore);
  Term();
}

}  // namespace

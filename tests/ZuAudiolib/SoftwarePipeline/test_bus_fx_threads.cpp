// Bus objects made from four bus jobs at once: with several workers, object creation and chain
// updates hold the parallel-processing lock, so plug-in creation (registry, effect references, seam
// records) is serialised; the ThreadSanitizer build checks it.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestEffectPlugin.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestFxSettings.h"

namespace {

// Four jobs each fill their own bus instance with 16 objects and then rebuild its chain, so
// plug-in instances are created on several workers at once. Each creation runs a probe in Init
// that tries the engine's lock. The two counters are read after all the jobs are done: one shows
// that every expected Init ran, the other that no probe got the lock.
std::atomic<int> g_nInits{0};
std::atomic<int> g_nUnguardedInits{0};

// Checks from another thread, in its Init, that the creating thread holds the lock.
class LockProbe : public ZuTest::EffectPluginBase<IZuInPlaceEffectPlugin> {
 public:
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuEffectPluginContext*, IZuPluginParam*, ZuAudioFormat&) override {
    ++g_nInits;
    // The creating thread could take a re-entrant lock again, so its own attempt would prove
    // nothing. The join keeps Init from returning before the probe has finished.
    std::thread([] {
      if (CZuLEngine::m_ParallelProcessingLock.TryLock()) {
        ++g_nUnguardedInits;
        // A probe that does get the lock gives it back at once, or later creations would wait on
        // it for good.
        CZuLEngine::m_ParallelProcessingLock.Unlock();
      }
    }).join();
    return ZU_Success;
  }
  void Execute(ZuAudioBuffer*) override {}
  ZURESULT TimeSkip(ZuUInt32) override { return ZU_DataReady; }
};

TEST(BusFXThreads, ObjectsOfFourBusesAreMadeUnderTheParallelProcessingLock) {
  const ZuUInt32 uEnv = ZuTest::JobWorkers::CountFromEnvironment();
  // Counts of 0 and 1 are replaced, since one worker alone could not create objects in parallel.
  ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(uEnv > 1 ? uEnv : ZuTest::JobWorkers::kThreads));
  ASSERT_GT(ZU::JobMgr::GetMaximumWorkers(ZuJobType_AudioProcessing), 1u);
  CZuAudioLibIndex index;
  ASSERT_TRUE(index.Init());
  g_pIndex = &index;
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, 9, ZuTest::CreateEffectPlugin<LockProbe>, nullptr));
  CZuFxBase* pFx = ZuTest::MakeEffect(909, true, CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, 9));
  ASSERT_NE(nullptr, pFx);
  {
    CZuBus* pBus = CZuBus::Create(0);
    ASSERT_NE(nullptr, pBus);
    CZuBus& bus = *pBus;
    ASSERT_EQ(ZU_Success, bus.m_effectSlots.SetFX(0, 909, true, SharedSetOverride_SDK));
    // The same effect sits in two slots, so each object needs two plug-in instances.
    ASSERT_EQ(ZU_Success, bus.m_effectSlots.SetFX(3, 909, true, SharedSetOverride_SDK));
    const int kBuses = 4, kObjects = 16;
    std::vector<CZuBusFX> fx(kBuses);
    for (CZuBusFX& f : fx) {
      f.m_BusContext = ZU::CZuBusCtx(&bus, 1);
      f.m_cfg = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
      ASSERT_EQ(ZU_Success, f.SetupProcessors());
    }
    std::vector<ZU::JobMgr::Job> jobs;
    for (int b = 0; b < kBuses; ++b)
      jobs.push_back(ZuTest::SpawnJob([&, b] {
        // The factor 100 keeps the keys of the buses apart: 0 to 15, 100 to 115 and so on.
        for (int k = 0; k < kObjects; ++k) fx[b].CreateInputObject((ZuAudioObjectID)(b * 100 + k), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
        fx[b].SetAllInsertFx();
      }));
    for (ZU::JobMgr::Job& j : jobs) ZU::JobMgr::WorkUntilDone(std::move(j));
    for (CZuBusFX& f : fx) {
      // The mixing stage and the two slots.
      ASSERT_EQ(3u, f.m_aProcessors.Length());
      EXPECT_EQ((ZuUInt32)kObjects, f.m_aProcessors[1].m_pProcessor->m_aFX.Length());
      EXPECT_EQ((ZuUInt32)kObjects, f.m_aProcessors[2].m_pProcessor->m_aFX.Length());
    }
    // 4 buses * 16 objects * 2 slots * 2 rounds = 256 calls.
    EXPECT_EQ(kBuses * kObjects * 2 * 2, g_nInits.load()) << "created, then rebuilt";
    EXPECT_EQ(0, g_nUnguardedInits.load());
    bus.m_effectSlots.Term();
    pBus->Release();
  }
  pFx->Release();
  CZuEffectsMgr::Term();
  g_pIndex = nullptr;
  index.Term();
  ZuTest::StopJobMgr();
}

}  // namespace

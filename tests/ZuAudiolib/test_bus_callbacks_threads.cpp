// Bus callbacks across threads: a game thread registers and removes while the audio thread calls
// back under the global lock (one callback unregistering itself), and two game threads registering
// and removing on one bus always leave the instances' flag as the list is.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestWatchedBus.h"

namespace {

using ZuTest::MemHooks;

const ZuUniqueID kBus = 0x400;
const ZuUniqueID kSelfBus = 0x401;

std::atomic<int> g_uCalls{0};
CZuBusCallbackMgr* g_pMgr = nullptr;

void Count(ZuSpeakerVolumeMatrixCallbackInfo*) { g_uCalls.fetch_add(1, std::memory_order_relaxed); }
void CountAndLeave(ZuSpeakerVolumeMatrixCallbackInfo*) {
  g_uCalls.fetch_add(1, std::memory_order_relaxed);
  g_pMgr->SetVolumeCallback(kSelfBus, nullptr, nullptr);
}

class BusCallbackThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    m_pWatched.reset(new ZuTest::WatchedBus(kBus));
    ASSERT_NE(nullptr, m_pWatched->pBus);
    m_pSelf = CZuBus::Create(kSelfBus);
    ASSERT_NE(nullptr, m_pSelf);
    ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::Busses, m_pSelf));
    m_vpl.m_BusContext = ZU::CZuBusCtx(m_pWatched->pBus, 1);
    ASSERT_NE(nullptr, CZuLEngine::m_arrayVPLs.AddLast(&m_vpl));
    g_pMgr = &m_pWatched->callbacks;
    g_uCalls = 0;
  }
  void TearDown() override {
    CZuLEngine::m_arrayVPLs.Term();
    m_vpl.m_BusContext = ZU::CZuBusCtx();
    g_pMgr = nullptr;
    if (m_pSelf) m_pSelf->Release();
    m_pWatched.reset();
    MemHooks::TermMemoryMgr();
  }
  // The flag the audio thread reads, under the global lock as it does.
  bool FlagOnInstance() {
    CZuFunctionCritical lock;
    return m_vpl.m_bVolumeCallbackEnabled;
  }

  std::unique_ptr<ZuTest::WatchedBus> m_pWatched;
  CZuBus* m_pSelf = nullptr;
  ZuVPL m_vpl;
};

TEST_F(BusCallbackThreads, RegistrationRacesTheAudioThreadsCallbacks) {
  CZuBusCallbackMgr& mgr = m_pWatched->callbacks;
  std::atomic<bool> bStop{false};
  std::thread game([&] {
    while (!bStop.load()) {
      EXPECT_EQ(ZU_Success, mgr.SetVolumeCallback(kBus, &Count, nullptr));
      EXPECT_EQ(ZU_Success, mgr.SetVolumeCallback(kSelfBus, &CountAndLeave, nullptr));
      EXPECT_EQ(ZU_Success, mgr.SetVolumeCallback(kBus, nullptr, nullptr));
      std::this_thread::yield();
    }
  });
  // Frames of 100 callbacks each under the global lock.
  int calls = 0;
  for (int frame = 0; frame < 1000; ++frame) {
    g_globalLock.Acquire();
    for (int i = 0; i < 50; ++i) {
      ZuSpeakerVolumeMatrixCallbackInfo info{};
      if (m_vpl.m_bVolumeCallbackEnabled) calls += mgr.DoVolumeCallback(kBus, info) ? 1 : 0;
      calls += mgr.DoVolumeCallback(kSelfBus, info) ? 1 : 0;
    }
    g_globalLock.Release();
  }
  bStop = true;
  game.join();
  EXPECT_EQ(calls, g_uCalls.load());
  EXPECT_EQ(mgr.IsVolumeCallbackEnabled(kBus), FlagOnInstance());
}

TEST_F(BusCallbackThreads, TwoGameThreadsNeverLoseARegistration) {
  CZuBusCallbackMgr& mgr = m_pWatched->callbacks;
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> ready{0};
    std::thread add([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      EXPECT_EQ(ZU_Success, mgr.SetVolumeCallback(kBus, &Count, nullptr));
    });
    std::thread remove([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      EXPECT_EQ(ZU_Success, mgr.SetVolumeCallback(kBus, nullptr, nullptr));
    });
    add.join();
    remove.join();
    ASSERT_EQ(mgr.IsVolumeCallbackEnabled(kBus), FlagOnInstance()) << "round " << round;
  }
}

// Bus meters run on job workers while the frame's thread holds the global lock and waits for them:
// a callback registering there must not wait for that lock.
TEST_F(BusCallbackThreads, ACallbackOnAWorkerRegistersWithoutTheGlobalLock) {
  static CZuBusCallbackMgr* s_pMgr;
  s_pMgr = &m_pWatched->callbacks;
  CZuBusCallbackMgr& mgr = m_pWatched->callbacks;
  ASSERT_EQ(ZU_Success, mgr.SetMeteringCallback(
                            kBus,
                            [](ZuBusMeteringCallbackInfo*) {
                              EXPECT_EQ(ZU_Success, s_pMgr->SetVolumeCallback(kBus, &Count, nullptr));
                              EXPECT_EQ(ZU_Success, s_pMgr->SetMeteringCallback(kBus, nullptr, ZU_EnableBusMeter_Peak,
                                                                                nullptr));
                            },
                            ZU_EnableBusMeter_Peak, nullptr));
  g_globalLock.Acquire();
  bool bCalled = false;
  std::thread worker([&] { bCalled = mgr.DoMeteringCallback(kBus, 1, nullptr, ZuChannelConfig()); });
  worker.join();
  EXPECT_TRUE(bCalled);
  EXPECT_FALSE(m_vpl.m_bVolumeCallbackEnabled);
  EXPECT_EQ(ZU_EnableBusMeter_Peak, m_vpl.m_eMeteringCallbackFlags);
  mgr.ApplyDeferredFlags();
  g_globalLock.Release();
  EXPECT_TRUE(FlagOnInstance());
  CZuFunctionCritical lock;
  EXPECT_EQ(ZU_NoMetering, m_vpl.m_eMeteringCallbackFlags);
}

}  // namespace

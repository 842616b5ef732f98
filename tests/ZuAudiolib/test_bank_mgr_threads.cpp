// The bank manager across threads: synchronous loads from four game threads, unloads on the bank
// thread racing a voice giving its media back on the frame's thread, a synchronous unload offline.
#include <thread>

#include "ZuAudiolib/ZuBankMgrTestFixture.h"

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

namespace {

// Every thread runs through four calls with four different expected results, so an answer handed
// to the wrong thread, or a bank mixed up with another, shows at once.
TEST_P(BothBankMgrs, SyncLoadsFromFourThreadsEachGetTheirOwnResult) {
  std::vector<std::vector<ZuUInt8>> banks;
  // For t = 2 this gives bank 0x102 with medium 502 and object 602. Object 700 is in all four
  // banks, so the threads also compete over its references.
  for (ZuUInt32 t = 0; t < 4; ++t) banks.push_back(MakeBank(0x100 + t, {{500 + t, Medium(256, t)}}, {600 + t, 700}));
  const std::vector<ZuUInt8> shared = MakeBank(0x200, {{800, Medium(64, 9)}});
  std::atomic<int> loadedShared{0}, alreadyShared{0};
  std::vector<std::thread> threads;
  for (ZuUInt32 t = 0; t < 4; ++t) {
    threads.emplace_back([&, t]() {
      for (int round = 0; round < 20; ++round) {
        ZuBankID id = 0;
        EXPECT_EQ(ZU_Success, SE::LoadBankMemoryCopy(banks[t].data(), (ZuUInt32)banks[t].size(), id));
        EXPECT_EQ(0x100 + t, id);
        EXPECT_EQ(ZU_BankAlreadyLoaded, SE::LoadBankMemoryCopy(banks[t].data(), (ZuUInt32)banks[t].size(), id));
        EXPECT_EQ(ZU_Success, SE::UnloadBank(0x100 + t, nullptr));
        EXPECT_EQ(ZU_UnknownBankID, SE::UnloadBank(0x100 + t, nullptr));
      }
      ZuBankID id = 0;
      // All four threads load the same bank and nobody unloads it, so one succeeds and three find
      // it loaded, whatever the order.
      const ZURESULT r = SE::LoadBankMemoryCopy(shared.data(), (ZuUInt32)shared.size(), id);
      if (r == ZU_Success) loadedShared++;
      if (r == ZU_BankAlreadyLoaded) alreadyShared++;
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(1, loadedShared.load());
  EXPECT_EQ(3, alreadyShared.load());
  EXPECT_EQ(1u, m_pBankMgr->NumSlots());
  EXPECT_EQ(ZU_Success, SE::ClearBanks());
  EXPECT_EQ(0u, IndexedObjects());
}

// Offline, the synchronous unload keeps going until the voice releases the medium and then reports
// success.
TEST_P(BothBankMgrs, SyncUnloadOfflineReturnsOnceTheVoiceLetsGo) {
  const std::vector<ZuUInt8> bank = MakeBank(0x300, {{900, Medium(64, 1)}});
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  ZuMediaRef ref = TakeMedia(900);
  OfflineRendering::g_bOfflineRenderingEnabled = true;
  // The thread works on ref by reference, so it has to be joined before ref goes out of scope.
  std::thread voice([&]() {
    usleep(30000);
    ref.Release();
  });
  EXPECT_EQ(ZU_Success, SE::UnloadBank(0x300u, nullptr));
  voice.join();
  OfflineRendering::g_bOfflineRenderingEnabled = false;
  EXPECT_EQ(0u, m_pBankMgr->NumMediaEntries());
}

INSTANTIATE_TEST_SUITE_P(Managers, BothBankMgrs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& in_info) {
                           return in_info.param ? "Threaded" : "OnTheCaller";
                         });

class ThreadedBankMgrRace : public BankMgrTest {
 protected:
  bool GetThreaded() const override { return true; }
};

// Each round pits one unload against one release. The unload reports only after the last reference
// is gone, so once the callback has come ref is empty and the round can safely end.
TEST_F(ThreadedBankMgrRace, UnloadOnTheBankThreadRacesAMediaReleaseOnTheFrameThread) {
  const std::vector<ZuUInt8> bank = MakeBank(0x400, {{1000, Medium(128, 1)}, {1001, Medium(64, 2)}}, {1100, 1101});
  std::atomic<bool> stop{false};
  std::atomic<ZuMediaRef*> toRelease{nullptr};
  // The frame's thread: renders, and gives back the voice's media in the middle of it all.
  std::thread audio([&]() {
    while (!stop) {
      g_pAudioMgr->RenderAudio(true, false);
      // The exchange takes the pointer and clears it in one step, so a reference is released once
      // however many frames follow.
      if (ZuMediaRef* p = toRelease.exchange(nullptr)) p->Release();
    }
  });
  int cookie = 0;
  for (int round = 0; round < 200; ++round) {
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
    ZuMediaRef ref = TakeMedia(round % 2 ? 1000 : 1001);
    ASSERT_TRUE(ref.HasData());
    // Read before the unload is queued; read afterwards, it might already include the callback
    // being waited for.
    const int before = m_callbacks.count.load();
    // Odd rounds offer the release before the unload is queued, even rounds after it, so that both
    // orders are met.
    if (round % 2) toRelease = &ref;
    ASSERT_EQ(ZU_Success, SE::UnloadBank(0x400u, nullptr, BankCallbacks::Func, &cookie));
    if (!(round % 2)) toRelease = &ref;
    // Waits at most 20000 times 100 microseconds, about two seconds, so a lost callback fails the
    // test instead of hanging it.
    for (int i = 0; i < 20000 && m_callbacks.count.load() == before; ++i) usleep(100);
    ASSERT_EQ(before + 1, m_callbacks.count.load()) << round;
    EXPECT_EQ(ZU_Success, m_callbacks.Last().result);
    EXPECT_TRUE(ref.IsEmpty());
  }
  stop = true;
  audio.join();
  EXPECT_EQ(0u, m_pBankMgr->NumMediaEntries());
  EXPECT_EQ(0u, IndexedObjects());
}

}  // namespace

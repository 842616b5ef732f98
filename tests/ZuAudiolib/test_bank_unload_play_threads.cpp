// Banks unloaded and loaded again on two game threads, while their sounds play, and two others post
// their events, with the frame on the audio thread and four job workers. A sound shared by the banks
// gets its parent when the bank that holds the parent comes, maybe while it plays: its voices' counts
// follow it there, so that the master bus never counts fewer voices than play through it (its debug
// check) and ends with no play count left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

const ZuUInt32 kMasterBus = 800;
const ZuUInt32 kSharedSound = 810;  // in both banks

// The master bus's play count, 0 without an activity chunk.
int MasterPlayCount() {
  CZuFunctionCritical lock;
  CZuIndexable* p = g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, kMasterBus);
  if (!p) return -1000;
  const ZuActivityChunk* pChunk = static_cast<CZuParameterNodeBase*>(p)->m_pActivityChunk;
  const int n = pChunk ? pChunk->PlayCount() : 0;
  p->Release();
  return n;
}

const ZuUInt32 kMixer = 820;        // in bank 2 only

// Bank in_id: a one-shot and a loop of its own and the shared loop, in memory, 20 ms each. The
// shared loop's parent, a mixer, is in bank 2 only: loaded from bank 3 alone, the loop has no parent
// until bank 2 comes, maybe while it plays.
std::vector<ZuUInt8> Bank(ZuUInt32 in_id, std::vector<ZuUInt32>& out_events) {
  const std::vector<ZuUInt8> file = ConstantPcmFile(1, 960, 100);
  const ZuUInt32 base = in_id * 100;
  std::vector<ToneSound> sounds = {
      {base + 1, base + 11, base + 21, base + 31, file, false, false},
      {base + 2, base + 12, base + 22, base + 32, file, false, true},
      {kSharedSound, 830, base + 23, base + 33, file, false, true, kMixer},
  };
  for (const ToneSound& s : sounds) out_events.push_back(s.eventID);
  std::vector<ToneMixer> mixers;
  if (in_id == 2) mixers.push_back({kMixer, {kSharedSound}});
  return ToneSoundBank(in_id, kMasterBus, sounds, std::string(), mixers);
}

TEST(BankUnloadPlayThreads, BanksUnloadedWhileTheirSoundsPlayLeaveTheMasterBusUncounted) {
  Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ASSERT_EQ(ZU_Success, engine.Init(JobWorkers::kThreads, true));
  const std::vector<ZuUInt8> init = ToneInitBank(1, kMasterBus);
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(init.data(), (ZuUInt32)init.size(), id));
  for (int i = 0; i < 5000 && CZuOutputMgr::m_mainDeviceState != CZuOutputMgr::Initialized; ++i) {
    SE::RenderAudio(false);
    usleep(1000);
  }
  ASSERT_EQ(CZuOutputMgr::Initialized, CZuOutputMgr::m_mainDeviceState) << "the Init bank's device";
  std::vector<ZuUInt32> events;
  const std::vector<std::vector<ZuUInt8>> banks = {Bank(2, events), Bank(3, events), Bank(4, events)};
  auto load = [&](size_t in_k) {
    ZuBankID bankID = 0;
    const ZURESULT e = SE::LoadBankMemoryCopy(banks[in_k].data(), (ZuUInt32)banks[in_k].size(), bankID);
    // The slot of the last load may still be waiting for its voices to let go of it.
    EXPECT_TRUE(e == ZU_Success || e == ZU_ResourceInUse) << e;
  };
  auto unload = [&](size_t in_k) {
    const ZURESULT e = SE::UnloadBank((ZuBankID)(2 + in_k), nullptr);
    EXPECT_TRUE(e == ZU_Success || e == ZU_UnknownBankID) << e;
  };

  std::atomic<bool> bStop(false), bStopRenderer(false);
  // No sink drives the audio thread here: this one wakes it for a frame every half millisecond.
  std::thread renderer([&] {
    while (!bStopRenderer.load()) {
      g_pAudioMgr->m_audioThread.WakeupEventsConsumer();
      usleep(500);
    }
  });
  std::vector<std::thread> threads;
  // One loader brings bank 3 alone, then bank 2 while the shared loop may play, and unloads both;
  // the other loads and unloads bank 4 while its loops play.
  threads.emplace_back([&] {
    std::minstd_rand rng(1);
    while (!bStop.load()) {
      load(1);
      usleep(2000 + rng() % 3000);
      load(0);
      usleep(rng() % 3000);
      unload(0);
      usleep(rng() % 2000);
      unload(1);
    }
  });
  threads.emplace_back([&] {
    std::minstd_rand rng(2);
    while (!bStop.load()) {
      load(2);
      usleep(rng() % 5000);
      unload(2);
    }
  });
  // Two posters; an event of a bank not loaded at the time plays nothing.
  for (ZuGameObjectID t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const ZuGameObjectID obj = 50 + t;
      EXPECT_EQ(ZU_Success, SE::RegisterGameObj(obj));
      std::minstd_rand rng((unsigned)t + 7);
      while (!bStop.load()) {
        const ZuUInt32 ev = events[rng() % events.size()];
        const ZuPlayingID id = SE::PostEvent(ev, obj);
        switch (rng() % 10) {
          case 0: SE::StopAll(obj); break;
          case 1: SE::StopPlayingID(id); break;
          case 2: SE::ExecuteActionOnEvent(ev, SE::ZuActionOnEventType_Pause, obj); break;
          case 3: SE::ExecuteActionOnEvent(ev, SE::ZuActionOnEventType_Resume, obj); break;
          case 4: SE::ExecuteActionOnEvent(ev, SE::ZuActionOnEventType_Stop, obj, 20); break;
          case 5: SE::StopPlayingID(id, 30); break;
          default: break;
        }
        usleep(rng() % 500);
      }
    });
  }
  usleep(3000000);
  bStop = true;
  for (std::thread& th : threads) th.join();

  SE::StopAll();
  int iCount = -1;
  for (int i = 0; i < 5000 && iCount != 0; ++i) {
    usleep(1000);
    iCount = MasterPlayCount();
  }
  bStopRenderer = true;
  renderer.join();
  EXPECT_EQ(0, iCount) << "the master bus's play count once every voice has ended";
  EXPECT_EQ(ZU_Success, SE::ClearBanks());
  engine.Term();
  CZuEffectsMgr::Term();
  EXPECT_TRUE(engine.StopHost()) << "engine blocks left behind";
}

}  // namespace

// Queries from a game thread while the audio thread renders: each waits for the frame under the
// global lock, and the playing-ID queries run beside it (ThreadSanitizer sees the races, if any).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineQuery.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;
namespace Q = ZU::SoundEngine::Query;

// One engine, one emitter (7) and one listener (11) are shared by two threads. This thread sets a
// game parameter and a position and asks for frames, while the second thread repeats queries until
// told to stop. The assertions check little beyond progress; the value of the test is the overlap
// itself.
TEST(QueryThreads, AGameThreadQueriesWhileTheAudioThreadRenders) {
  Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ASSERT_EQ(ZU_Success, engine.Init(JobWorkers::CountFromEnvironment(), true));
  const std::vector<ZuUInt8> init = ToneInitBank(1, 600);
  const std::vector<ZuUInt8> bank =
      ToneSoundBank(2, 600, {{610, 620, 630, 631, ConstantPcmFile(1, 4800, 100), false, true}}, std::string());
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(init.data(), (ZuUInt32)init.size(), id));
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  ASSERT_EQ(ZU_Success, SE::RegisterGameObj(7));
  ASSERT_EQ(ZU_Success, SE::RegisterGameObj(11));
  const ZuGameObjectID listener = 11;
  ASSERT_EQ(ZU_Success, SE::SetListeners(7, &listener, 1));
  const ZuPlayingID playing = SE::PostEvent(631, 7);
  ASSERT_NE(0u, playing);

  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::thread game([&] {
    while (!stop.load()) {
      ZuReal32 f = 0;
      Q::RTPCValue_type scope = Q::RTPCValue_GameObject;
      // The main thread sets 1 to 200 and f starts at 0, so a result of 1 or more proves that a
      // frame applied a set value.
      if (Q::GetRTPCValue(0x77, 7, 0, f, scope) == ZU_Success && f >= 1.0f) seen++;
      ZuWorldTransform t;
      Q::GetPosition(7, t);
      ZuGameObjectID ids[2];
      ZuUInt32 n = 2;
      Q::GetListeners(7, ids, n);
      Q::GetMaxRadius(7);
      // n still holds the listener capacity or count from the call above. It must go back to 0
      // because the next call passes no array.
      n = 0;
      Q::GetPlayingIDsFromGameObject(7, n, nullptr);
      Q::GetGameObjectFromPlayingID(playing);
    }
  });
  for (int i = 1; i <= 200; ++i) {
    SE::SetRTPCValue(0x77, (ZuReal32)i, 7);
    ZuSoundPosition p{{0, 0, 1}, {0, 1, 0}, {(ZuReal64)i, 0, 0}};
    SE::SetPosition(7, p);
    SE::RenderAudio();
    std::this_thread::yield();
  }
  // The last value shows once a frame has applied it.
  for (int k = 0; k < 2000 && seen.load() == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The flag must be set before the join, or the loop never ends. No ASSERT stands between the
  // thread's start and here, since an early return would destroy a joinable std::thread and
  // terminate the process.
  stop = true;
  game.join();
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(ZU_Success, SE::ClearBanks());
  engine.Term();
  CZuEffectsMgr::Term();
  EXPECT_TRUE(engine.StopHost());
}

}  // namespace

// The engine under game threads and its audio thread, with four job workers: objects registered,
// moved and unregistered while frames render, and repeated starts and stops.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestJobWorkers.h"

using namespace ZU::SoundEngine;

namespace {

const ZuUInt32 kWorkers = ZuTest::JobWorkers::kThreads;

ZuSoundPosition At(double in_x) {
  ZuSoundPosition t;
  t.orientationFront = {0, 0, 1};
  t.orientationTop = {0, 1, 0};
  t.position = {in_x, 0, 0};
  return t;
}

// One game thread's life of its objects: register, move a few times, route, unregister.
void PlayObjects(ZuGameObjectID in_base, int in_rounds) {
  for (int r = 0; r < in_rounds; ++r) {
    for (ZuGameObjectID id = in_base; id < in_base + 8; ++id) {
      EXPECT_EQ(ZU_Success, RegisterGameObj(id));
      for (int m = 0; m < 4; ++m) EXPECT_EQ(ZU_Success, SetPosition(id, At(r + m)));
      EXPECT_EQ(ZU_Success, SetScalingFactor(id, 1.5f));
      EXPECT_EQ(ZU_Success, AddListener(id, in_base));
    }
    RenderAudio(false);
    for (ZuGameObjectID id = in_base; id < in_base + 8; ++id) EXPECT_EQ(ZU_Success, UnregisterGameObj(id));
  }
}

class SoundEngineThreads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZU_Success, m_engine.StartHost()); }
  void TearDown() override {
    m_engine.Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }
  ZuTest::Engine m_engine;
};

TEST_F(SoundEngineThreads, GameThreadsMoveObjectsWhileTheAudioThreadRenders) {
  ASSERT_EQ(ZU_Success, m_engine.Init(kWorkers, true));
  std::atomic<bool> bStop(false);
  std::thread renderer([&] {
    while (!bStop.load()) RenderAudio(false);
  });
  std::vector<std::thread> games;
  for (ZuGameObjectID t = 0; t < 3; ++t) games.emplace_back(PlayObjects, 1000 * (t + 1), 40);
  for (std::thread& g : games) g.join();
  bStop = true;
  renderer.join();
  // Everything queued is handled, then nothing of the games' objects is left.
  ZuUInt32 uLeft = 1;
  for (int i = 0; i < 5000 && uLeft; ++i) {
    RenderAudio(false);
    ProcessMessageQueue();
    {
      CZuFunctionCritical lock;
      uLeft = g_pRegistryMgr->NumRegistered();
    }
    if (uLeft) usleep(1000);
  }
  EXPECT_EQ(0u, uLeft);
}

TEST_F(SoundEngineThreads, TwentyStartsAndStops) {
  for (int cycle = 0; cycle < 20; ++cycle) {
    ASSERT_EQ(ZU_Success, m_engine.Init(kWorkers, true)) << cycle;
    std::thread game(PlayObjects, 10, 2);
    game.join();
    RenderAudio(false);
    Term();
    EXPECT_FALSE(IsInitialized());
    EXPECT_EQ(0, m_engine.LiveBlocks()) << cycle;
  }
}

}  // namespace

// A game thread feeds a dynamic sequence one short item at a time while frames run on another
// thread with four job workers: the sequence keeps running dry and waiting, and every item the game
// adds and unlocks is played, so no wake-up is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/ZuTestJobWorkers.h"
#include "ZuDynamicSequenceTestFixture.h"

namespace {

class DynamicSequenceThreads : public DynamicSequence {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ZuInitSettings settings;
    ZuPlatformInitSettings platform;
    ZuTest::Engine::Settings(settings, platform, ZuTest::JobWorkers::kThreads, false);
    ASSERT_EQ(ZU_Success, m_engine.Init(&settings, &platform));
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  }
  size_t EndedCount() const { return m_rec.Count(ZU_EndOfDynamicSequenceItem); }
};

TEST_F(DynamicSequenceThreads, AWaitingSequenceWakesForEveryItemAddedFromTheGameThread) {
  Sounds(1, 512);  // ends within the frame it starts in
  Object(5);
  const ZuPlayingID id = Open(DS::DynamicSequenceType_NormalTransition);
  ASSERT_EQ(ZU_Success, DS::Play(id));
  std::atomic<bool> bStop(false);
  std::thread frames([&] {
    while (!bStop.load()) m_engine.Step();
  });
  const ZuUInt32 kItems = 200;
  for (ZuUInt32 i = 0; i < kItems; ++i) {
    Add(id, {{1, 0}});
    // Now and then the game waits for the item to end, so that the next add finds it waiting.
    if (i % 4 == 0) {
      for (int n = 0; n < 2000 && EndedCount() <= i; ++n) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  for (int n = 0; n < 20000 && EndedCount() < kItems; ++n) std::this_thread::sleep_for(std::chrono::microseconds(100));
  bStop.store(true);
  frames.join();
  EXPECT_EQ(kItems, EndedCount()) << "an item was left in the playlist of a waiting sequence";
  EXPECT_EQ(ZU_Success, DS::Close(id));
  m_engine.Step(2);
  EXPECT_EQ(1u, m_rec.Count(ZU_EndOfEvent));
}

}  // namespace

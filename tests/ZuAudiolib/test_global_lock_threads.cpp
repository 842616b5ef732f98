// The engine's global lock: a frame holds it while its jobs run; jobs built with ThenWithGlobalLock run
// one at a time with the frame's ownership, so their guards do not lock again; a game thread's guard
// waits until the frame has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "support/ZuTestJobWorkers.h"

using namespace ZU::JobMgr;

namespace {

class GlobalLockThreads : public ::testing::TestWithParam<ZuUInt32> {
 protected:
  void SetUp() override { ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(GetParam())); }
  void TearDown() override { ZuTest::StopJobMgr(); }
};

TEST_P(GlobalLockThreads, GuardsInsideLockedJobsDoNotDeadlockAndRunOneAtATime) {
  int shared = 0;  // plain data: only the lock orders the jobs' writes
  std::atomic<int> inside{0};
  AcquireGlobalLock();
  Job root = ZuTest::SpawnJob([] {});
  std::vector<Job> fan;
  for (int i = 0; i < 200; ++i) {
    fan.push_back(root.ThenWithGlobalLock([&] {
      EXPECT_EQ(1, ++inside);
      {
        CZuFunctionCritical guard;  // the job owns the lock: no second lock, no deadlock
        CZuFunctionCritical nested;
        ++shared;
      }
      EXPECT_TRUE(g_globalLock.IsOwnedByCurrentThread());
      --inside;
    }));
  }
  WorkUntilDone(WhenAll(fan.data(), (ZuUInt32)fan.size(), "locked", ZuJobType_AudioProcessing));
  ReleaseGlobalLock();
  EXPECT_EQ(200, shared);
  EXPECT_FALSE(g_globalLock.IsOwnedByCurrentThread());
}

TEST_P(GlobalLockThreads, GameThreadGuardWaitsForTheFrame) {
  std::atomic<bool> bTrying{false}, bEntered{false}, bFrameOver{false};
  int state = 0;  // live engine state: the frame writes it, the game thread reads it under its guard
  AcquireGlobalLock();
  std::thread game([&] {
    bTrying = true;
    CZuFunctionCritical guard;
    EXPECT_TRUE(bFrameOver.load());
    EXPECT_EQ(3, state);
    bEntered = true;
  });
  Job frame = ZuTest::SpawnJob([&] {
    while (!bTrying.load()) std::this_thread::yield();
    state = 1;
  });
  frame = frame.ThenWithGlobalLock([&] {
    // Give the game thread every chance to get in if its guard did not wait.
    for (int i = 0; i < 2000; ++i) {
      EXPECT_FALSE(bEntered.load());
      std::this_thread::yield();
    }
    state = 2;
  });
  frame = frame.ThenWithGlobalLock([&] { state = 3; });
  WorkUntilDone(std::move(frame));
  EXPECT_FALSE(bEntered.load());
  bFrameOver = true;
  ReleaseGlobalLock();
  game.join();
  EXPECT_TRUE(bEntered.load());
}

TEST_P(GlobalLockThreads, OwnershipLastsUntilTheOutermostLockedJobEnds) {
  EXPECT_FALSE(g_globalLock.IsOwnedByCurrentThread());
  Internal::StartJobWithGlobalLock();
  Internal::StartJobWithGlobalLock();  // a locked job run while helping inside another
  Internal::EndJobWithGlobalLock();
  EXPECT_TRUE(g_globalLock.IsOwnedByCurrentThread());
  Internal::EndJobWithGlobalLock();
  EXPECT_FALSE(g_globalLock.IsOwnedByCurrentThread());
}

INSTANTIATE_TEST_SUITE_P(Workers, GlobalLockThreads, ::testing::Values(0u, ZuTest::JobWorkers::kThreads));

}  // namespace

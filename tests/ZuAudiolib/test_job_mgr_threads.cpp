// The job manager with four host workers: jobs hand plain (non-atomic) data to each other through
// their dependencies, so the ThreadSanitizer build checks every hand-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "support/ZuTestJobWorkers.h"

using namespace ZU::JobMgr;

namespace {

class JobMgrThreads : public ::testing::Test {
 protected:
  // Replaces a count of 0 by kThreads: without host workers there would be no hand-offs between
  // threads to check, and the test that expects jobs off the waiting thread would fail.
  void SetUp() override {
    const ZuUInt32 uEnv = ZuTest::JobWorkers::CountFromEnvironment();
    ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(uEnv ? uEnv : ZuTest::JobWorkers::kThreads));
  }
  void TearDown() override { ZuTest::StopJobMgr(); }
};

// Each link reads the plain int that the previous one wrote, perhaps on another thread, with only
// the dependency to order them. Element i ends as i + 1, so the last one is 1000.
TEST_F(JobMgrThreads, ThousandChainedJobs) {
  std::vector<int> values(1000, 0);
  Job job = ZuTest::SpawnJob([&] { values[0] = 1; });
  for (int i = 1; i < 1000; ++i) job = job.Then([&, i] { values[i] = values[i - 1] + 1; });
  WorkUntilDone(std::move(job));
  EXPECT_EQ(1000, values[999]);
}

TEST_F(JobMgrThreads, FanOutFanInFrames) {
  const int kFrames = 200, kJobs = 256;
  std::vector<int> slots(kJobs, 0);
  std::set<std::thread::id> threads;
  std::mutex threadsLock;
  for (int frame = 0; frame < kFrames; ++frame) {
    // The root overwrites the slots before any job of the fan may add to them, so a frame does not
    // depend on the last one's result: in frame 2 each slot goes from 2 to 3 and the sum is 256 *
    // 3 = 768.
    Job root = ZuTest::SpawnJob([&] { std::fill(slots.begin(), slots.end(), frame); });
    std::vector<Job> fan;
    for (int i = 0; i < kJobs; ++i) {
      fan.push_back(root.Then([&, i] {
        slots[i] += 1;
        if (i == 0) {
          // Only the set needs this lock. The slots go without one, because each job of the fan
          // touches its own element.
          std::lock_guard<std::mutex> lock(threadsLock);
          threads.insert(std::this_thread::get_id());
        }
      }));
    }
    int sum = 0;
    // The sum is written in a job and read after the wait, so the wait itself is also one of the
    // hand-offs under test.
    WorkUntilDone(WhenAll(fan.data(), kJobs, "fan-in", ZuJobType_AudioProcessing).Then([&] {
      for (int v : slots) sum += v;
    }));
    ASSERT_EQ(kJobs * (frame + 1), sum);
  }
  // Jobs of a public type run on the host's workers, never on the waiting thread.
  EXPECT_EQ(0u, threads.count(std::this_thread::get_id()));
  EXPECT_GT(ZuTest::JobWorkers::CallsServed(), 0u);
}

TEST_F(JobMgrThreads, ContinuationsWithWaitersOnBothSides) {
  for (int round = 0; round < 300; ++round) {
    int data = 0;  // written by the continuation, read by every waiter
    std::atomic<int> own{0}, outer{0};
    Job ownWaiter;
    Job first = ZuTest::SpawnJob([&]() -> Job {
      Job cont = ZuTest::SpawnJob([&] { data = 42; });
      ownWaiter = cont.Then([&] {
        EXPECT_EQ(42, data);
        ++own;
      });
      return cont;
    });
    Job outerWaiter = first.Then([&] {
      EXPECT_EQ(42, data);
      ++outer;
    });
    // The outer waiter comes first because ownWaiter is assigned in the first job's body, which is
    // certain to have run only once the outer waiter has finished.
    WorkUntilDone(std::move(outerWaiter));
    WorkUntilDone(std::move(ownWaiter));
    ASSERT_EQ(1, own.load());
    ASSERT_EQ(1, outer.load());
  }
}

TEST_F(JobMgrThreads, CreatorsOnSeveralThreads) {
  const int kThreads = 4, kChains = 50, kLength = 20;
  std::atomic<int> total{0};
  std::vector<std::thread> creators;
  for (int t = 0; t < kThreads; ++t) {
    creators.emplace_back([&] {
      for (int c = 0; c < kChains; ++c) {
        // Local to one chain, so the wait below must finish before the vector goes out of scope.
        // The threads share only the manager and the atomic total, which ends at 4 * 50 * 20 =
        // 4000.
        std::vector<int> chain(kLength, 0);
        Job job = ZuTest::SpawnJob([&] { chain[0] = 1; });
        for (int i = 1; i < kLength; ++i) job = job.Then([&, i] { chain[i] = chain[i - 1] + 1; });
        WorkUntilDone(std::move(job));
        EXPECT_EQ(kLength, chain[kLength - 1]);
        total += chain[kLength - 1];
      }
    });
  }
  for (std::thread& t : creators) t.join();
  EXPECT_EQ(kThreads * kChains * kLength, total.load());
}

TEST_F(JobMgrThreads, MoreJobsThanThePoolFromAFrameJob) {
  const int kJobs = 20000;
  std::vector<int> slots(kJobs, 0);
  // The creating job occupies a worker while it asks for almost five times the pool's entries. The
  // WhenAll it returns becomes its continuation, so the wait ends only after every slot is
  // written.
  WorkUntilDone(ZuTest::SpawnJob([&]() -> Job {
    std::vector<Job> jobs;
    jobs.reserve(kJobs);
    for (int i = 0; i < kJobs; ++i) jobs.push_back(ZuTest::SpawnJob([&, i] { slots[i] = i; }));
    return WhenAll(jobs.data(), kJobs, "voices", ZuJobType_AudioProcessing);
  }));
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(i, slots[i]);
}

TEST_F(JobMgrThreads, GraphWithCrossDependencies) {
  const ZuUInt32 kJobs = 64;
  for (int round = 0; round < 50; ++round) {
    std::vector<int> values(kJobs, 0);
    JobGraphBuilder builder(kJobs, "graph", ZuJobType_AudioProcessing);
    ASSERT_EQ(ZU_Success, builder.GetResult());
    // Job i sums its two antecedents i-1 and i-2.
    for (ZuUInt32 i = 0; i < kJobs; ++i) {
      // The first values are 1, 1, 2, 3, 5. The remainder keeps both terms below 1000003, so their
      // sum stays far within an int over the 64 steps.
      builder.AddJob([&, i] { values[i] = i < 2 ? 1 : (values[i - 1] + values[i - 2]) % 1000003; });
      if (i >= 1) builder.AddDependency(i, i - 1);
      if (i >= 2) builder.AddDependency(i, i - 2);
    }
    WorkUntilDone(builder.DispatchGraph());
    // The same recurrence is worked out serially; after the loop b holds the value for index 63.
    int a = 1, b = 1;
    for (ZuUInt32 i = 2; i < kJobs; ++i) {
      const int c = (a + b) % 1000003;
      a = b;
      b = c;
    }
    ASSERT_EQ(b, values[kJobs - 1]);
  }
}

}  // namespace

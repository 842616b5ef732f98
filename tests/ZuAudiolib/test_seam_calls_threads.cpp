// The record of seam calls that tests install as the probe: bounded, in order, and whole when calls
// come from several threads at once, while a reader reads and while a Reset forgets them.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/ZuTestSeamCalls.h"

namespace {

// A name's index is the thread number that Arg packs, which lets Whole look up the name an
// argument belongs with.
const char* const kNames[] = {"CZuTest::Thread0", "CZuTest::Thread1", "CZuTest::Thread2", "CZuTest::Thread3"};
const ZuUInt32 kThreads = sizeof(kNames) / sizeof(kNames[0]);

// The thread number goes in the upper 32 bits and the sequence in the lower, so Arg(2, 5) is
// 0x200000005. The cast must come before the shift, which would otherwise be done in 32 bits.
ZuUInt64 Arg(ZuUInt32 in_uThread, ZuUInt32 in_uSeq) { return (ZuUInt64)in_uThread << 32 | in_uSeq; }

// The entry's name is the one its thread records with: no entry mixes two calls.
bool Whole(const ZuTestSeamCalls::Entry& in_e) {
  const ZuUInt32 uThread = (ZuUInt32)(in_e.uArg >> 32);
  // The range check comes first because a mixed-up argument could hold a thread number past the
  // end of kNames.
  return uThread < kThreads && strcmp(in_e.pszName, kNames[uThread]) == 0;
}

std::atomic<ZuUInt32> g_uObserved{0};
void Observe(const char*, ZuUInt64, void* in_pCookie) {
  EXPECT_EQ(&g_uObserved, in_pCookie);
  g_uObserved.fetch_add(1);
}

class SeamCalls : public ::testing::Test {
 protected:
  void SetUp() override { ZuTestSeamCalls::Reset(); }
  void TearDown() override { ZuTestSeamCalls::Reset(); }
};

TEST_F(SeamCalls, TheRecordIsTheProbeAndKeepsTheFirstCalls) {
  EXPECT_EQ(&ZuTestSeamCalls::Record, ZuSeamCalls::GetProbe());
  g_uObserved = 0;
  ZuTestSeamCalls::SetObserver(Observe, &g_uObserved);
  const ZuUInt32 n = ZuTestSeamCalls::kCapacity + 5;
  // Arguments equal their index, and the five calls past capacity use another name, so the counts
  // below tell which calls were kept.
  for (ZuUInt32 i = 0; i < n; ++i) ZuSeamCalls::Record(i < ZuTestSeamCalls::kCapacity ? kNames[0] : kNames[1], i);
  EXPECT_EQ(n, ZuTestSeamCalls::Total());
  EXPECT_EQ(ZuTestSeamCalls::kCapacity, ZuTestSeamCalls::Size());
  EXPECT_EQ(n, g_uObserved.load()) << "the observer sees the calls that are not kept too";
  EXPECT_EQ(ZuTestSeamCalls::kCapacity - 1, ZuTestSeamCalls::At(ZuTestSeamCalls::kCapacity - 1).uArg);
  EXPECT_EQ(ZuTestSeamCalls::kCapacity, ZuTestSeamCalls::Count(kNames[0]));
  EXPECT_EQ(0u, ZuTestSeamCalls::Count(kNames[1]));
  // Find reports a name it has no entry for by returning Size().
  EXPECT_EQ(ZuTestSeamCalls::Size(), ZuTestSeamCalls::Find(kNames[1]));
  EXPECT_EQ(7u, ZuTestSeamCalls::Find(kNames[0], 7));

  // Reset forgets the calls and the observer, and the record is the probe again.
  ZuSeamCalls::SetProbe(nullptr);
  ZuTestSeamCalls::Reset();
  EXPECT_EQ(0u, ZuTestSeamCalls::Total());
  EXPECT_EQ(0u, ZuTestSeamCalls::Size());
  EXPECT_EQ(0u, ZuTestSeamCalls::Count(kNames[0]));
  ZuSeamCalls::Record(kNames[2], 3);
  ASSERT_EQ(1u, ZuTestSeamCalls::Size());
  EXPECT_STREQ(kNames[2], ZuTestSeamCalls::At(0).pszName);
  EXPECT_EQ(3u, ZuTestSeamCalls::At(0).uArg);
  // An unchanged count shows that the call after Reset did not reach the old observer.
  EXPECT_EQ(n, g_uObserved.load());
}

TEST_F(SeamCalls, CallsFromSeveralThreadsAreKeptWholeAndInEachThreadsOrder) {
  // Stopping 16 short per thread leaves at least 64 slots free with four threads, so no call is
  // dropped and Size must equal Total.
  const ZuUInt32 kPerThread = ZuTestSeamCalls::kCapacity / kThreads - 16;
  g_uObserved = 0;
  ZuTestSeamCalls::SetObserver(Observe, &g_uObserved);
  // Starts at the full count, before any writer exists, so the reader cannot see zero and leave
  // early.
  std::atomic<ZuUInt32> uRunning{kThreads};
  std::atomic<bool> bTorn{false};
  // A reader reads while the calls are made.
  std::thread reader([&] {
    while (uRunning.load() != 0) {
      const ZuUInt32 n = ZuTestSeamCalls::Size();
      for (ZuUInt32 i = 0; i < n; ++i)
        if (!Whole(ZuTestSeamCalls::At(i))) bTorn = true;
      // The results are ignored; these calls are here to scan the record while writers add to it.
      ZuTestSeamCalls::Count(kNames[0]);
      ZuTestSeamCalls::Find(kNames[1]);
    }
  });
  std::vector<std::thread> writers;
  // t is captured by value because the loop changes it while the threads run.
  for (ZuUInt32 t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (ZuUInt32 i = 0; i < kPerThread; ++i) ZuSeamCalls::Record(kNames[t], Arg(t, i));
      uRunning.fetch_sub(1);
    });
  for (std::thread& w : writers) w.join();
  reader.join();
  EXPECT_FALSE(bTorn.load());

  EXPECT_EQ(kThreads * kPerThread, ZuTestSeamCalls::Total());
  EXPECT_EQ(kThreads * kPerThread, ZuTestSeamCalls::Size());
  EXPECT_EQ(kThreads * kPerThread, g_uObserved.load());
  // Holds the sequence number expected next from each thread. Threads may interleave freely, but
  // each one's own calls must appear as 0, 1, 2 and so on.
  ZuUInt32 next[kThreads] = {};
  for (ZuUInt32 i = 0; i < ZuTestSeamCalls::Size(); ++i) {
    const ZuTestSeamCalls::Entry e = ZuTestSeamCalls::At(i);
    ASSERT_TRUE(Whole(e)) << i;
    const ZuUInt32 t = (ZuUInt32)(e.uArg >> 32);
    ASSERT_EQ(next[t], (ZuUInt32)e.uArg) << "thread " << t << " out of order at " << i;
    ++next[t];
  }
  for (ZuUInt32 t = 0; t < kThreads; ++t) EXPECT_EQ(kPerThread, ZuTestSeamCalls::Count(kNames[t]));
}

TEST_F(SeamCalls, AResetAmidCallsLeavesOnlyWholeCalls) {
  std::atomic<bool> bStop{false};
  std::vector<std::thread> writers;
  for (ZuUInt32 t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (ZuUInt32 i = 0; !bStop.load(); ++i) ZuSeamCalls::Record(kNames[t], Arg(t, i & 0xFFFFFF));
    });
  for (int round = 0; round < 200; ++round) {
    ZuTestSeamCalls::Reset();
    const ZuUInt32 n = ZuTestSeamCalls::Size();
    // Size is read before Total: writers may add calls in between, which can only raise Total.
    // Only this thread resets.
    EXPECT_LE(n, ZuTestSeamCalls::Total());
    for (ZuUInt32 i = 0; i < n; ++i) ASSERT_TRUE(Whole(ZuTestSeamCalls::At(i))) << "round " << round << " at " << i;
  }
  bStop = true;
  for (std::thread& w : writers) w.join();
  const ZuUInt32 n = ZuTestSeamCalls::Size();
  // With the writers joined the figures stand still, and the minimum covers both a full and a
  // partly filled record.
  EXPECT_EQ(std::min(ZuTestSeamCalls::Total(), ZuTestSeamCalls::kCapacity), n);
  ZuUInt32 uCounted = 0;
  for (ZuUInt32 t = 0; t < kThreads; ++t) uCounted += ZuTestSeamCalls::Count(kNames[t]);
  // The sum reaches n only if every kept entry bears one of the four names.
  EXPECT_EQ(n, uCounted);
}

}  // namespace

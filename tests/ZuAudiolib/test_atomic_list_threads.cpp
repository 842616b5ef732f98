#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAtomicList.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

const ZuMemPoolId kCat = ZuMemID_GameSim;

// Writers add and remove their own items while readers walk the list. Each writer's items must be
// found exactly as often as it added them: a node claimed by two writers at once would lose one
// writer's item or show it twice.
TEST(AtomicListThreads, ConcurrentAddRemoveAndIterate) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  ZuAtomicList list;
  ASSERT_EQ(ZU_Success, ZuAtomicListInit(&list, 2, kCat));

  const int kWriters = 4;
  const int kItemsPerWriter = 8;
  const int kRounds = 3000;
  static int s_items[kWriters][kItemsPerWriter];
  std::atomic<bool> done{false};
  std::atomic<long> errors{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        const int n = 1 + (r % kItemsPerWriter);
        for (int i = 0; i < n; ++i)
          if (ZuAtomicListAdd(&list, &s_items[w][i], kCat) != ZU_Success) ++errors;
        for (int i = 0; i < n; ++i) {
          int count = 0;
          for (ZuAtomicListNode* p = ZuAtomicListGetFirst(&list, &s_items[w][i]); p;
               p = ZuAtomicListGetNext(&list, &s_items[w][i], p))
            ++count;
          if (count != 1) ++errors;
        }
        if (r & 1) {
          for (int i = 0; i < n; ++i) ZuAtomicListRemove(&list, &s_items[w][i]);
        } else {
          for (int i = 0; i < n; ++i) ZuAtomicListRemoveAll(&list, &s_items[w][i]);
        }
        if (ZuAtomicListGetFirst(&list, &s_items[w][0])) ++errors;
      }
    });
  }
  std::atomic<long> seen{0};
  for (int rd = 0; rd < 2; ++rd) {
    threads.emplace_back([&] {
      while (!done.load()) {
        for (int w = 0; w < kWriters; ++w)
          for (ZuAtomicListNode* p = ZuAtomicListGetFirst(&list, &s_items[w][0]); p;
               p = ZuAtomicListGetNext(&list, &s_items[w][0], p))
            ++seen;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  done = true;
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(0, errors.load());
  ZuUInt32 nodes = 0;
  for (ZuAtomicListNode* p = list.pFirst.load(); p; p = p->Next()) {
    ++nodes;
    EXPECT_EQ(ZuAtomicListNode::kFree, p->uState.load() & ZuAtomicListNode::kFlagMask) << "every node is free again";
  }
  // Nodes are reused: far fewer than the additions made.
  EXPECT_LE(nodes, (ZuUInt32)(8 * kWriters * kItemsPerWriter));
  ZuAtomicListTerm(&list, kCat);
  EXPECT_EQ(0, MemHooks::LiveCount(kCat));
  MemHooks::TermMemoryMgr();
}

// A stale remover must not free a node that was freed and claimed again since it looked at it. Three
// threads remove X (one of them with RemoveAll) while one adds X back, so X's nodes are freed and
// reused all the time; two more threads add values of their own, find them and remove them. Each
// fresh value must be found after its addition and gone after its removal: a remover whose
// compare-and-swap took a node of X that had since been freed and claimed for a fresh value would
// free that value's registration. Bounded by time, so it stays short under TSan and qemu.
TEST(AtomicListThreads, StaleRemoverNeverFreesANodeReclaimedForAnotherValue) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  ZuAtomicList list;
  ASSERT_EQ(ZU_Success, ZuAtomicListInit(&list, 2, kCat));

  static int s_x;
  const int kFresh = 2;
  const int kValuesPerAdder = 64;
  static int s_values[kFresh][kValuesPerAdder];
  const long kMaxRounds = 400000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);

  std::atomic<int> freshRunning{kFresh};
  std::atomic<bool> go{false};
  std::atomic<long> lost{0}, stale{0}, failed{0}, rounds{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      while (!go.load()) {
      }
      while (freshRunning.load(std::memory_order_relaxed) > 0) {
        if (r == 2)
          ZuAtomicListRemoveAll(&list, &s_x);
        else
          ZuAtomicListRemove(&list, &s_x);
      }
    });
  }
  threads.emplace_back([&] {
    while (!go.load()) {
    }
    while (freshRunning.load(std::memory_order_relaxed) > 0)
      if (!ZuAtomicListGetFirst(&list, &s_x) && ZuAtomicListAdd(&list, &s_x, kCat) != ZU_Success) ++failed;
  });
  for (int a = 0; a < kFresh; ++a) {
    threads.emplace_back([&, a] {
      while (!go.load()) {
      }
      long n = 0;
      for (; n < kMaxRounds && ((n & 255) != 0 || std::chrono::steady_clock::now() < deadline); ++n) {
        int* pValue = &s_values[a][n % kValuesPerAdder];
        if (ZuAtomicListAdd(&list, pValue, kCat) != ZU_Success) {
          ++failed;
          continue;
        }
        ZuAtomicListNode* pNode = ZuAtomicListGetFirst(&list, pValue);
        if (!pNode)
          ++lost;
        else if (ZuAtomicListGetNext(&list, pValue, pNode))
          ++stale;
        ZuAtomicListRemove(&list, pValue);
        if (ZuAtomicListGetFirst(&list, pValue)) ++stale;
      }
      rounds += n;
      --freshRunning;
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(0, lost.load()) << "fresh registrations lost, of " << rounds.load();
  EXPECT_EQ(0, stale.load()) << "fresh values found twice or after their removal";
  EXPECT_EQ(0, failed.load());
  EXPECT_GT(rounds.load(), 0);
  ZuAtomicListRemoveAll(&list, &s_x);
  ZuUInt32 nodes = 0;
  for (ZuAtomicListNode* p = list.pFirst.load(); p; p = p->Next(), ++nodes)
    EXPECT_EQ(nullptr, ZuAtomicListGetFirst(&list, p->Data())) << "every node is free again";
  EXPECT_LE(nodes, 16u) << "nodes are reused";
  ZuAtomicListTerm(&list, kCat);
  EXPECT_EQ(0, MemHooks::LiveCount(kCat));
  MemHooks::TermMemoryMgr();
}

}  // namespace

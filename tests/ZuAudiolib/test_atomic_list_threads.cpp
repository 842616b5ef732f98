#include <gtest/gtest.h>

#include <atomic>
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
    EXPECT_EQ(ZuAtomicListNode::kFree, p->pNext.load() & ZuAtomicListNode::kFlagMask) << "every node is free again";
  }
  // Nodes are reused: far fewer than the additions made.
  EXPECT_LE(nodes, (ZuUInt32)(8 * kWriters * kItemsPerWriter));
  ZuAtomicListTerm(&list, kCat);
  EXPECT_EQ(0, MemHooks::LiveCount(kCat));
  MemHooks::TermMemoryMgr();
}

}  // namespace

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuSlabAllocator.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

struct Block {
  ZuUInt8* p;
  ZuUInt32 size;
  ZuUInt8 tag;
};

// Blocks handed from one thread to another, which checks and frees them.
struct Mailbox {
  std::mutex lock;
  std::vector<Block> blocks;
};

bool Intact(const Block& b) {
  for (ZuUInt32 i = 0; i < b.size; ++i)
    if (b.p[i] != b.tag) return false;
  return true;
}

// Four threads allocate from small slabs and free each other's blocks. Slabs fill, retire and come
// back many times; two threads ever allocating from one slab would overwrite each other's blocks.
TEST(SlabThreads, FourThreadsAllocateAndFreeAcrossThreads) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  {
    CZuSlabAllocator slabs;
    ASSERT_EQ(ZU_Success, slabs.Init(4, 4096));
    const int kThreads = 4;
    const int kRounds = 20000;
    Mailbox boxes[kThreads];
    std::atomic<long> corrupt{0}, failed{0};
    std::atomic<int> finished{0};

    auto drain = [&](int in_id) {
      std::vector<Block> mine;
      {
        std::lock_guard<std::mutex> g(boxes[in_id].lock);
        mine.swap(boxes[in_id].blocks);
      }
      for (const Block& b : mine) {
        if (!Intact(b)) ++corrupt;
        slabs.Free(b.p);
      }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ZuUInt32 seed = 0x9E3779B9u * (t + 1);
        std::vector<Block> local;
        for (int r = 0; r < kRounds; ++r) {
          seed = seed * 1664525u + 1013904223u;
          const ZuUInt32 size = 1 + (seed >> 8) % 700;
          const ZuUInt32 align = 1u << ((seed >> 4) % 6);
          ZuUInt8* p = static_cast<ZuUInt8*>(slabs.Alloc(size, align));
          if (!p || (ZuUIntPtr)p % align) {
            ++failed;
            continue;
          }
          const Block b = {p, size, (ZuUInt8)(t * 64 + (r & 63))};
          memset(p, b.tag, size);
          local.push_back(b);
          if (local.size() >= 8) {
            // Half go to another thread, half are freed here.
            const int to = (t + 1 + (int)(seed % (kThreads - 1))) % kThreads;
            {
              std::lock_guard<std::mutex> g(boxes[to].lock);
              for (size_t i = 0; i < local.size(); i += 2) boxes[to].blocks.push_back(local[i]);
            }
            for (size_t i = 1; i < local.size(); i += 2) {
              if (!Intact(local[i])) ++corrupt;
              slabs.Free(local[i].p);
            }
            local.clear();
          }
          if ((r & 15) == 0) drain(t);
          if ((r & 1023) == 0) slabs.ReleaseActiveSlabForThread();
        }
        for (const Block& b : local) {
          if (!Intact(b)) ++corrupt;
          slabs.Free(b.p);
        }
        ++finished;
        while (finished.load() < kThreads) drain(t);
        drain(t);
        slabs.ReleaseActiveSlabForThread();
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) drain(t);

    EXPECT_EQ(0, corrupt.load());
    EXPECT_EQ(0, failed.load());
    // Slabs are recycled: without reuse these requests would take about 7000 of them.
    EXPECT_LT(slabs.NumAdditionalSlabs(), 2000u);
    slabs.Term();
  }
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_JobMgr));
  MemHooks::TermMemoryMgr();
}

}  // namespace

// The allocator beneath the memory manager, with several threads: blocks freed by threads other than
// their heap's owner, a shared heap used under a lock next to thread heaps, reallocation between them,
// and heaps released and acquired again while other threads still free their blocks. Bounded by
// counts; every block carries a pattern that is checked before it is freed.
#include "rpmalloc/rpmalloc.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 4;

std::mutex g_pageMutex;
size_t g_maps = 0;
size_t g_unmaps = 0;
size_t g_bytes = 0;

void* CountingMap(size_t size, size_t* offset) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::lock_guard<std::mutex> lock(g_pageMutex);
  *offset = size;  // any value: it must come back unchanged
  ++g_maps;
  g_bytes += size;
  return p;
}

void CountingUnmap(void* address, size_t size, size_t offset, size_t release) {
  {
    std::lock_guard<std::mutex> lock(g_pageMutex);
    ++g_unmaps;
    g_bytes -= size;
    EXPECT_EQ(offset, size);
    EXPECT_EQ(release, size);
  }
  munmap(address, size);
}

uint32_t Next(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

struct Block {
  void* p;
  size_t size;
  uint32_t seed;
};

uint8_t PatternByte(uint32_t seed, size_t i) { return static_cast<uint8_t>(seed ^ (i * 29u) ^ (i >> 7)); }
void Fill(const Block& b) {
  uint8_t* d = static_cast<uint8_t*>(b.p);
  for (size_t i = 0; i < b.size; ++i) d[i] = PatternByte(b.seed, i);
}
bool Check(const Block& b, size_t n) {
  const uint8_t* d = static_cast<const uint8_t*>(b.p);
  for (size_t i = 0; i < n; ++i)
    if (d[i] != PatternByte(b.seed, i)) return false;
  return true;
}
bool Check(const Block& b) { return Check(b, b.size); }

size_t RandomSize(uint32_t& x) {
  uint32_t r = Next(x);
  if (r % 97 == 0) return 40000 + Next(x) % 200000;  // now and then a large block
  if (r % 7 == 0) return Next(x) % 8000;
  return Next(x) % 400;
}

struct Mailbox {
  std::mutex mutex;
  std::vector<Block> blocks;
};

class RpmallocThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_maps = g_unmaps = g_bytes = 0;
    rpmalloc_config_t c;
    memset(&c, 0, sizeof(c));
    c.memory_map = CountingMap;
    c.memory_unmap = CountingUnmap;
    ASSERT_EQ(zu_rpmalloc_initialize_config(0, &c), 0);
  }
  void TearDown() override {
    EXPECT_EQ(zu_rpmalloc_total_reserved_size(), g_bytes);
    zu_rpmalloc_finalize(0);
    EXPECT_EQ(zu_rpmalloc_total_reserved_size(), 0u);
    EXPECT_EQ(g_maps, g_unmaps);
    EXPECT_EQ(g_bytes, 0u);
  }
};

// Each thread allocates from its own heap and hands most blocks to another thread, which checks and
// frees them; the rest it frees itself.
TEST_F(RpmallocThreadsTest, CrossThreadFrees) {
  constexpr int kRounds = 150;
  constexpr int kPerRound = 48;
  Mailbox boxes[kThreads];
  std::atomic<int> failures{0};
  std::atomic<int> finished{0};

  auto drain = [&](int t) {
    std::vector<Block> got;
    {
      std::lock_guard<std::mutex> lock(boxes[t].mutex);
      got.swap(boxes[t].blocks);
    }
    for (const Block& b : got) {
      if (!Check(b)) failures.fetch_add(1);
      zu_rpmalloc_heap_free(0, zu_rpmalloc_get_heap_for_ptr(0, b.p), b.p);
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      rpmalloc_heap_t* heap = zu_rpmalloc_heap_acquire(0);
      if (!heap) {
        failures.fetch_add(1);
        return;
      }
      zu_rpmalloc_heap_thread_set_current(0, heap);
      uint32_t x = 0x9E3779B9u * (t + 1);
      std::vector<Block> mine;
      for (int r = 0; r < kRounds; ++r) {
        int to = (t + 1 + r % (kThreads - 1)) % kThreads;
        std::vector<Block> out;
        for (int i = 0; i < kPerRound; ++i) {
          size_t align = Next(x) % 16 == 0 ? (size_t(32) << (Next(x) % 8)) : 0;
          Block b{zu_rpmalloc_heap_aligned_alloc(0, heap, align, RandomSize(x)), 0, Next(x)};
          if (!b.p) {
            failures.fetch_add(1);
            continue;
          }
          if (zu_rpmalloc_get_heap_for_ptr(0, b.p) != heap) failures.fetch_add(1);
          if (align && (reinterpret_cast<uintptr_t>(b.p) & (align - 1))) failures.fetch_add(1);
          b.size = zu_rpmalloc_usable_size(0, b.p);
          Fill(b);
          if (i % 4 == 0) mine.push_back(b);
          else out.push_back(b);
        }
        {
          std::lock_guard<std::mutex> lock(boxes[to].mutex);
          boxes[to].blocks.insert(boxes[to].blocks.end(), out.begin(), out.end());
        }
        // Free some of our own, oldest first.
        while (mine.size() > 64) {
          if (!Check(mine.front())) failures.fetch_add(1);
          zu_rpmalloc_heap_free(0, heap, mine.front().p);
          mine.erase(mine.begin());
        }
        drain(t);
      }
      for (const Block& b : mine) {
        if (!Check(b)) failures.fetch_add(1);
        zu_rpmalloc_heap_free(0, heap, b.p);
      }
      finished.fetch_add(1);
      // Keep taking deliveries until every thread is done sending.
      while (finished.load() < kThreads) {
        drain(t);
        std::this_thread::yield();
      }
      drain(t);
      zu_rpmalloc_heap_release(0, heap);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) drain(t);
  EXPECT_EQ(failures.load(), 0);
}

// The owner's frees and allocations go through its heap's per-class list while another thread frees
// the owner's blocks of the same class: nothing is handed out twice, and what the other thread freed
// is used again (the heap maps nothing more for as many blocks as before).
TEST_F(RpmallocThreadsTest, RemoteFreesIntoAHeapWhoseOwnerKeepsAFreeList) {
  constexpr size_t kCount = 600;  // 4000-byte blocks: about 40 spans
  constexpr size_t kSize = 4000;
  rpmalloc_heap_t* heap = zu_rpmalloc_heap_acquire(0);
  ASSERT_NE(heap, nullptr);
  std::vector<Block> blocks;
  for (size_t i = 0; i < kCount; ++i) {
    Block b{zu_rpmalloc_heap_alloc(0, heap, kSize), kSize, static_cast<uint32_t>(i)};
    ASSERT_NE(b.p, nullptr);
    Fill(b);
    blocks.push_back(b);
  }
  const size_t reserved = zu_rpmalloc_total_reserved_size();
  std::atomic<int> failures{0};
  std::atomic<bool> remoteDone{false};
  std::thread remote([&] {
    for (size_t i = 0; i < kCount; i += 2) {
      if (!Check(blocks[i])) failures.fetch_add(1);
      zu_rpmalloc_heap_free(0, zu_rpmalloc_get_heap_for_ptr(0, blocks[i].p), blocks[i].p);
    }
    remoteDone.store(true);
  });
  for (size_t i = 1; i < kCount; i += 2) {
    if (!Check(blocks[i])) failures.fetch_add(1);
    zu_rpmalloc_heap_free(0, heap, blocks[i].p);
  }
  // Meanwhile the owner keeps taking and giving back a few blocks of the class.
  uint32_t seed = 1u << 20;
  for (int round = 0; round < 200 || !remoteDone.load(); ++round) {
    Block few[12];
    for (Block& b : few) {
      b = {zu_rpmalloc_heap_alloc(0, heap, kSize), kSize, seed++};
      if (!b.p) {
        failures.fetch_add(1);
        continue;
      }
      Fill(b);
    }
    for (Block& b : few) {
      if (!b.p) continue;
      if (!Check(b)) failures.fetch_add(1);
      zu_rpmalloc_heap_free(0, heap, b.p);
    }
  }
  remote.join();
  EXPECT_EQ(failures.load(), 0);

  std::vector<Block> again;
  for (size_t i = 0; i < kCount; ++i) {
    Block b{zu_rpmalloc_heap_alloc(0, heap, kSize), kSize, seed++};
    ASSERT_NE(b.p, nullptr);
    Fill(b);
    again.push_back(b);
  }
  for (const Block& b : again) EXPECT_TRUE(Check(b));
  EXPECT_LE(zu_rpmalloc_total_reserved_size(), reserved);
  for (const Block& b : again) zu_rpmalloc_heap_free(0, heap, b.p);
  zu_rpmalloc_heap_release(0, heap);
}

// As the memory manager does: one shared heap used under a lock, thread heaps used without one, and
// reallocation between them; blocks of a thread heap freed by other threads without the lock.
TEST_F(RpmallocThreadsTest, SharedHeapUnderLockAndThreadHeaps) {
  constexpr int kSteps = 3000;
  rpmalloc_heap_t* shared = zu_rpmalloc_heap_acquire(0);
  ASSERT_NE(shared, nullptr);
  std::mutex sharedLock;
  Mailbox pool;  // blocks any thread may take and free
  std::atomic<int> failures{0};

  auto release_block = [&](const Block& b) {
    if (!Check(b)) failures.fetch_add(1);
    rpmalloc_heap_t* owner = zu_rpmalloc_get_heap_for_ptr(0, b.p);
    if (owner == shared) {
      std::lock_guard<std::mutex> lock(sharedLock);
      zu_rpmalloc_heap_free(0, owner, b.p);
    } else {
      zu_rpmalloc_heap_free(0, owner, b.p);
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      rpmalloc_heap_t* own = zu_rpmalloc_heap_acquire(0);
      if (!own) {
        failures.fetch_add(1);
        return;
      }
      uint32_t x = 0x1234567u * (t + 3);
      std::vector<Block> mine;
      for (int step = 0; step < kSteps; ++step) {
        uint32_t r = Next(x);
        if (r % 4 != 0 || mine.empty()) {
          size_t size = RandomSize(x);
          bool useShared = (r >> 3) % 3 == 0;
          Block b{nullptr, size, Next(x)};
          if (useShared) {
            std::lock_guard<std::mutex> lock(sharedLock);
            b.p = zu_rpmalloc_heap_alloc(0, shared, size);
          } else {
            b.p = zu_rpmalloc_heap_alloc(0, own, size);
          }
          if (!b.p) {
            failures.fetch_add(1);
            continue;
          }
          Fill(b);
          if ((r >> 5) % 2) {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.blocks.push_back(b);
          } else {
            mine.push_back(b);
          }
        } else if ((r >> 4) % 2) {
          // Move one of ours to the other heap, growing or shrinking it.
          size_t i = Next(x) % mine.size();
          Block& b = mine[i];
          size_t size = RandomSize(x);
          rpmalloc_heap_t* src = zu_rpmalloc_get_heap_for_ptr(0, b.p);
          rpmalloc_heap_t* dest = src == shared ? own : shared;
          void* n;
          if (src == shared || dest == shared) {
            std::lock_guard<std::mutex> lock(sharedLock);
            n = zu_rpmalloc_heap_realloc(0, dest, b.p, size, 0);
          } else {
            n = zu_rpmalloc_heap_realloc(0, dest, b.p, size, 0);
          }
          if (!n) {
            failures.fetch_add(1);
            continue;
          }
          Block moved{n, size, b.seed};
          if (!Check(moved, b.size < size ? b.size : size)) failures.fetch_add(1);
          moved.seed = Next(x);
          Fill(moved);
          b = moved;
        } else {
          // Free one from the common pool (often another thread's), or one of ours.
          Block b{nullptr, 0, 0};
          {
            std::lock_guard<std::mutex> lock(pool.mutex);
            if (!pool.blocks.empty()) {
              b = pool.blocks.back();
              pool.blocks.pop_back();
            }
          }
          if (!b.p) {
            b = mine.back();
            mine.pop_back();
          }
          release_block(b);
        }
      }
      for (const Block& b : mine) release_block(b);
      zu_rpmalloc_heap_release(0, own);
    });
  }
  // Meanwhile the heap's owner (this thread) frees shared blocks from the pool too, under the lock.
  for (int i = 0; i < 2000; ++i) {
    Block b{nullptr, 0, 0};
    {
      std::lock_guard<std::mutex> lock(pool.mutex);
      if (!pool.blocks.empty()) {
        b = pool.blocks.back();
        pool.blocks.pop_back();
      }
    }
    if (b.p) release_block(b);
    else std::this_thread::yield();
  }
  for (std::thread& th : threads) th.join();
  for (const Block& b : pool.blocks) release_block(b);
  zu_rpmalloc_heap_release(0, shared);
  EXPECT_EQ(failures.load(), 0);
}

// Threads that release their heap and take one again (often one another thread released) while the
// blocks of released heaps are freed by the others.
TEST_F(RpmallocThreadsTest, ReleasedHeapsWhileOthersFree) {
  constexpr int kCycles = 60;
  constexpr int kPerCycle = 80;
  Mailbox pool;
  std::atomic<int> failures{0};
  std::atomic<int> done{0};

  auto free_some = [&](size_t most) {
    std::vector<Block> got;
    {
      std::lock_guard<std::mutex> lock(pool.mutex);
      size_t n = pool.blocks.size() < most ? pool.blocks.size() : most;
      got.assign(pool.blocks.end() - n, pool.blocks.end());
      pool.blocks.resize(pool.blocks.size() - n);
    }
    for (const Block& b : got) {
      if (!Check(b)) failures.fetch_add(1);
      zu_rpmalloc_heap_free(0, zu_rpmalloc_get_heap_for_ptr(0, b.p), b.p);
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint32_t x = 0xABCDEFu * (t + 7);
      for (int c = 0; c < kCycles; ++c) {
        rpmalloc_heap_t* heap = zu_rpmalloc_heap_acquire(0);
        if (!heap) {
          failures.fetch_add(1);
          return;
        }
        std::vector<Block> made;
        for (int i = 0; i < kPerCycle; ++i) {
          Block b{nullptr, RandomSize(x), Next(x)};
          b.p = zu_rpmalloc_heap_alloc(0, heap, b.size);
          if (!b.p) {
            failures.fetch_add(1);
            continue;
          }
          Fill(b);
          made.push_back(b);
        }
        // Free a few ourselves, hand the rest out, and give the heap back with blocks still out.
        for (size_t i = 0; i < made.size(); i += 5) {
          if (!Check(made[i])) failures.fetch_add(1);
          zu_rpmalloc_heap_free(0, heap, made[i].p);
        }
        {
          std::lock_guard<std::mutex> lock(pool.mutex);
          for (size_t i = 0; i < made.size(); ++i)
            if (i % 5) pool.blocks.push_back(made[i]);
        }
        zu_rpmalloc_heap_release(0, heap);
        free_some(kPerCycle / 2);
      }
      done.fetch_add(1);
      while (done.load() < kThreads) {
        free_some(kPerCycle);
        std::this_thread::yield();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  free_some(SIZE_MAX);
  EXPECT_EQ(failures.load(), 0);
  // Every block is back: what stays mapped is a little, not the sum of all that was allocated.
  EXPECT_LT(zu_rpmalloc_total_reserved_size(), size_t(16) << 20);
}

}  // namespace

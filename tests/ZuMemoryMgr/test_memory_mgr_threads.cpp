// The memory manager and its lock under several threads: each thread's heap choice, blocks freed and
// reallocated on threads other than their own, thread heaps working while the global heap is held,
// and stress of the spin lock and of Malloc/Free.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpinLock.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "rpmalloc/rpmalloc.h"

namespace {

using namespace ZU;

const ZuMemPoolId kObject = ZuMemID_Structure;
const ZuMemPoolId kMedia = ZuMemID_Media | ZuMemType_Media;

rpmalloc_heap_t* HeapOf(void* p) { return zu_rpmalloc_get_heap_for_ptr(0, p); }

// A block records its size and a seed at its start and a check byte at its end, so that whoever
// frees it can tell whether anyone else wrote into it.
void Stamp(void* p, size_t size, ZuUInt32 seed) {
  ZuUInt32 words[2] = {(ZuUInt32)size, seed};
  memcpy(p, words, sizeof(words));
  static_cast<unsigned char*>(p)[size - 1] = (unsigned char)(seed * 31 + size);
}

bool StampIntact(const void* p, size_t* out_size = nullptr) {
  ZuUInt32 words[2];
  memcpy(words, p, sizeof(words));
  if (out_size) *out_size = words[0];
  return static_cast<const unsigned char*>(p)[words[0] - 1] == (unsigned char)(words[1] * 31 + words[0]);
}

// Page functions that only count, so that a test can tell everything came back at Term.
std::atomic<long> g_mappedBytes{0};
void* CountMap(size_t size, size_t* extra) {
  void* p = ZUPLATFORM::AllocVM(size, extra);
  if (p) g_mappedBytes += (long)size;
  return p;
}
void CountUnmap(void* address, size_t size, size_t extra, size_t release) {
  g_mappedBytes -= (long)release;
  ZUPLATFORM::FreeVM(address, size, extra, release);
}

class MemoryMgrThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    g_mappedBytes = 0;
    ZuMemSettings s;
    MemoryMgr::GetDefaultSettings(s);
    s.uMaxThreadLocalHeapAllocSize = 4096;
    s.pfAllocVM = CountMap;
    s.pfFreeVM = CountUnmap;
    ASSERT_EQ(ZU_Success, MemoryMgr::Init(&s));
    void* media = MemoryMgr::Malloc(kMedia, 16);
    m_global = HeapOf(media);
    MemoryMgr::Free(kMedia, media);
  }
  void TearDown() override {
    MemoryMgr::TermForThread();
    MemoryMgr::Term();
    EXPECT_EQ(0, g_mappedBytes.load()) << "pages not given back at Term";
  }
  rpmalloc_heap_t* m_global = nullptr;
};

TEST_F(MemoryMgrThreads, EachThreadRoutesByItsOwnRegistration) {
  MemoryMgr::InitForThread();
  void* mine = MemoryMgr::Malloc(kObject, 64);
  rpmalloc_heap_t* mainHeap = HeapOf(mine);
  ASSERT_NE(m_global, mainHeap);

  rpmalloc_heap_t* unregistered = nullptr;
  rpmalloc_heap_t* registered = nullptr;
  rpmalloc_heap_t* registeredMedia = nullptr;
  std::thread([&] {
    void* p = MemoryMgr::Malloc(kObject, 64);
    unregistered = HeapOf(p);
    MemoryMgr::Free(kObject, p);
  }).join();
  std::thread([&] {
    MemoryMgr::InitForThread();
    void* p = MemoryMgr::Malloc(kObject, 64);
    void* m = MemoryMgr::Malloc(kMedia, 64);
    registered = HeapOf(p);
    registeredMedia = HeapOf(m);
    MemoryMgr::Free(kObject, p);
    MemoryMgr::Free(kMedia, m);
    MemoryMgr::TermForThread();
  }).join();
  EXPECT_EQ(m_global, unregistered);
  EXPECT_EQ(m_global, registeredMedia);
  ASSERT_NE(nullptr, registered);
  EXPECT_NE(m_global, registered);
  EXPECT_NE(mainHeap, registered);
  MemoryMgr::Free(kObject, mine);
}

// A thread keeps its heap while the main thread frees and reallocates that heap's blocks; the blocks it
// leaves out when it unregisters stay valid until freed.
TEST_F(MemoryMgrThreads, BlocksOfAThreadHeapMayBeFreedAndMovedByOtherThreads) {
  const int kCount = 2000;
  std::vector<void*> blocks(kCount);
  std::vector<void*> leftOver(100);
  rpmalloc_heap_t* workerHeap = nullptr;
  ZuEvent filled, freed;
  ASSERT_EQ(ZU_Success, ZUPLATFORM::ZuCreateEvent(filled));
  ASSERT_EQ(ZU_Success, ZUPLATFORM::ZuCreateEvent(freed));

  std::thread worker([&] {
    MemoryMgr::InitForThread();
    for (int i = 0; i < kCount; ++i) {
      const size_t size = 16 + (size_t)(i * 37) % 4081;
      blocks[i] = MemoryMgr::Malloc(kObject, size);
      Stamp(blocks[i], size, (ZuUInt32)i);
    }
    workerHeap = HeapOf(blocks[0]);
    ZUPLATFORM::ZuSignalEvent(filled);
    ZUPLATFORM::ZuWaitForEvent(freed);
    // Blocks freed remotely come back into use here.
    for (int i = 0; i < kCount; i += 4) {
      EXPECT_TRUE(StampIntact(blocks[i])) << i;
      MemoryMgr::Free(kObject, blocks[i]);
    }
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < kCount; i += 4) {
        blocks[i] = MemoryMgr::Malloc(kObject, 48);
        EXPECT_EQ(workerHeap, HeapOf(blocks[i]));
        Stamp(blocks[i], 48, (ZuUInt32)i);
      }
      for (int i = 0; i < kCount; i += 4) MemoryMgr::Free(kObject, blocks[i]);
    }
    for (size_t i = 0; i < leftOver.size(); ++i) {
      leftOver[i] = MemoryMgr::Malloc(kObject, 200);
      Stamp(leftOver[i], 200, (ZuUInt32)i);
    }
    MemoryMgr::TermForThread();
  });

  MemoryMgr::InitForThread();
  ZUPLATFORM::ZuWaitForEvent(filled);
  void* probe = MemoryMgr::Malloc(kObject, 16);
  rpmalloc_heap_t* mainHeap = HeapOf(probe);
  MemoryMgr::Free(kObject, probe);
  ASSERT_NE(workerHeap, mainHeap);
  for (int i = 0; i < kCount; ++i) {
    if (i % 4 == 0) continue;  // the worker's own
    size_t size = 0;
    ASSERT_TRUE(StampIntact(blocks[i], &size)) << i;
    if (i % 4 == 1) {
      MemoryMgr::Free(kObject, blocks[i]);
      blocks[i] = nullptr;
      continue;
    }
    // Into this thread's heap when small, into the global heap when past the limit.
    const size_t newSize = i % 4 == 2 ? 24 : 6000;
    void* moved = MemoryMgr::Realloc(kObject, blocks[i], newSize);
    ASSERT_NE(nullptr, moved);
    EXPECT_EQ(i % 4 == 2 ? mainHeap : m_global, HeapOf(moved)) << i;
    ZuUInt32 words[2];
    memcpy(words, moved, sizeof(words));
    EXPECT_EQ((ZuUInt32)size, words[0]);
    EXPECT_EQ((ZuUInt32)i, words[1]);
    blocks[i] = moved;
  }
  ZUPLATFORM::ZuSignalEvent(freed);
  worker.join();

  for (int i = 0; i < kCount; ++i)
    if (i % 4 >= 2) MemoryMgr::Free(kObject, blocks[i]);
  for (void* p : leftOver) {
    EXPECT_TRUE(StampIntact(p));
    MemoryMgr::Free(kObject, p);  // a block of a released heap
  }
  ZUPLATFORM::ZuDestroyEvent(filled);
  ZUPLATFORM::ZuDestroyEvent(freed);
}

// Thread heaps need no lock: a registered thread allocates, frees, and frees another thread's heap
// blocks while the global heap's lock is held elsewhere.
TEST_F(MemoryMgrThreads, ThreadHeapsWorkWhileTheGlobalHeapIsHeld) {
  MemoryMgr::InitForThread();
  std::vector<void*> mainBlocks;
  for (int i = 0; i < 64; ++i) mainBlocks.push_back(MemoryMgr::Malloc(kObject, 32 + i));
  ASSERT_NE(m_global, HeapOf(mainBlocks[0]));

  MemoryMgr::AcquireGlobalHeapLock();
  MemoryMgr::AcquireGlobalHeapLock();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    MemoryMgr::InitForThread();
    for (int round = 0; round < 100; ++round) {
      void* p = MemoryMgr::Malloc(kObject, 16 + round * 40);
      void* q = MemoryMgr::Realloc(kObject, p, 4096);
      MemoryMgr::Free(kObject, q);
    }
    for (void* p : mainBlocks) MemoryMgr::Free(kObject, p);
    MemoryMgr::TermForThread();
    done = true;
  });
  // Give up after a long while rather than hang, should the worker wait for the lock.
  const ZuInt64 giveUp = ZUPLATFORM::PerformanceCounter() + 60ll * 1000000000;
  while (!done && ZUPLATFORM::PerformanceCounter() < giveUp) ZUPLATFORM::SleepNanoseconds(1000000);
  EXPECT_TRUE(done.load()) << "a thread heap waited for the global heap's lock";
  MemoryMgr::ReleaseGlobalHeapLock();
  MemoryMgr::ReleaseGlobalHeapLock();
  worker.join();

  // Released twice: free again for everyone.
  std::thread([] {
    void* p = MemoryMgr::Malloc(kMedia, 100);
    EXPECT_NE(nullptr, p);
    MemoryMgr::Free(kMedia, p);
  }).join();
}

TEST(SpinLockThreads, TryLockFromAnotherThreadSeesTheOwner) {
  CZuSpinLock lock;
  lock.Lock();
  lock.Lock();
  bool got = true;
  std::thread([&] { got = lock.TryLock(); }).join();
  EXPECT_FALSE(got);
  lock.Unlock();
  std::thread([&] { got = lock.TryLock(); }).join();
  EXPECT_FALSE(got) << "still held once";
  lock.Unlock();
  std::thread([&] {
    got = lock.TryLock();
    if (got) lock.Unlock();
  }).join();
  EXPECT_TRUE(got);
  EXPECT_EQ(-1, lock.GetLockCount());
}

// Four threads count under the lock, some taking it recursively; with the spinning window empty (the
// engine's clock not started) and with 0.01 ms of spinning.
class SpinLockStress : public ::testing::TestWithParam<float> {
 protected:
  void SetUp() override { ZU::g_fFreqRatio = GetParam(); }
  void TearDown() override { ZU::g_fFreqRatio = 0.0f; }
};

TEST_P(SpinLockStress, FourThreadsCountUnderTheLock) {
  const int kThreads = 4;
  const int kRounds = 20000;
  CZuSpinLock lock;
  ZuUInt64 counter = 0;  // plain: only the lock protects it
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const bool tried = (i + t) % 5 == 0 && lock.TryLock();
        if (!tried) lock.Lock();
        if (inside.fetch_add(1) != 0) ++overlaps;
        const bool nested = i % 7 == 0;
        if (nested) lock.Lock();
        ++counter;
        if (nested) lock.Unlock();
        inside.fetch_sub(1);
        lock.Unlock();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ((ZuUInt64)kThreads * kRounds, counter);
  EXPECT_EQ(0, overlaps.load());
  EXPECT_EQ(-1, lock.GetLockCount());
  EXPECT_EQ(0, lock.GetLockDepth());
}

INSTANTIATE_TEST_SUITE_P(SpinWindow, SpinLockStress, ::testing::Values(0.0f, 1000000.0f));

// Four registered threads allocate, reallocate and free through the default hooks; blocks pass through
// shared slots so most are freed or moved by a thread other than the one that made them. A fifth
// thread registers and ends without unregistering.
TEST_F(MemoryMgrThreads, FourThreadStressWithThreadHeaps) {
  const int kThreads = 4;
  const int kRounds = 30000;
  const int kSlots = 512;
  std::vector<std::atomic<void*>> slots(kSlots);
  for (auto& s : slots) s = nullptr;
  std::atomic<int> damaged{0};
  std::atomic<int> failed{0};

  auto release = [&](void* p, ZuUInt32& rng) {
    size_t size = 0;
    if (!StampIntact(p, &size)) ++damaged;
    if (rng % 4 == 0) {
      ZuUInt32 words[2];
      memcpy(words, p, sizeof(words));
      const size_t newSize = 16 + rng % 6000;
      void* q = MemoryMgr::Realloc(kObject, p, newSize);
      if (!q) {
        ++failed;
        MemoryMgr::Free(kObject, p);
        return;
      }
      ZuUInt32 moved[2];
      memcpy(moved, q, sizeof(moved));
      if (moved[0] != words[0] || moved[1] != words[1]) ++damaged;
      p = q;
    }
    MemoryMgr::Free(kObject, p);
  };

  auto work = [&](int t) {
    MemoryMgr::InitForThread();
    ZuUInt32 rng = 0x9E3779B9u * (ZuUInt32)(t + 1);
    for (int i = 0; i < kRounds; ++i) {
      rng ^= rng << 13;
      rng ^= rng >> 17;
      rng ^= rng << 5;
      const ZuUInt32 kind = rng % 10;
      const size_t size = kind < 7 ? 16 + rng % 241 : kind < 9 ? 257 + rng % 3840 : 4097 + rng % 16000;
      const ZuMemPoolId pool = rng % 11 == 0 ? kMedia : kObject;
      void* p = rng % 13 == 0 ? MemoryMgr::Malign(pool, size, 64) : MemoryMgr::Malloc(pool, size);
      if (!p) {
        ++failed;
        continue;
      }
      Stamp(p, size, rng);
      void* old = slots[(rng >> 8) % kSlots].exchange(p);
      if (old) release(old, rng);
    }
    MemoryMgr::TermForThread();
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < kThreads; ++t) threads.emplace_back(work, t);
  std::thread([] {
    MemoryMgr::InitForThread();
    for (int i = 0; i < 100; ++i) MemoryMgr::Free(kObject, MemoryMgr::Malloc(kObject, 16 + i));
  }).join();
  work(0);  // the thread that started the memory manager, and so owns the global heap in the allocator
  for (std::thread& th : threads) th.join();
  ZuUInt32 rng = 1;
  for (auto& s : slots)
    if (void* p = s.exchange(nullptr)) release(p, rng);
  EXPECT_EQ(0, damaged.load());
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ((long)MemoryMgr::TotalReservedMemorySize(), g_mappedBytes.load());
}

}  // namespace

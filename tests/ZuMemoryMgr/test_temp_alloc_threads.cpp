#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;
using namespace ZU::TempAlloc;

namespace {

class Barrier {
 public:
  explicit Barrier(int in_n) : m_n(in_n) {}
  void Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    const long gen = m_gen;
    if (++m_count == m_n) {
      m_count = 0;
      ++m_gen;
      m_cv.notify_all();
    } else {
      m_cv.wait(lock, [&] { return m_gen != gen; });
    }
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_n;
  int m_count = 0;
  long m_gen = 0;
};

struct Chunk {
  ZuUInt8* p;
  size_t size;
  ZuUInt8 tag;
};

bool Intact(const Chunk& c) {
  for (size_t i = 0; i < c.size; ++i)
    if (c.p[i] != c.tag) return false;
  return true;
}

// Ticks as the audio manager runs them: workers fill scratch memory during a tick, the main thread
// calls BeginTick between ticks. Within a tick no two live allocations of any threads overlap;
// double-tick data is still intact during the following tick. Some workers keep their blocks
// attached across ticks, which BeginTick must leave alone.
TEST(TempAllocThreads, ThreadsGetDisjointMemoryAcrossTicks) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  const int kThreads = 4;
  const int kTicks = 40;
  const int kPerTick = 60;
  Barrier start(kThreads + 1), end(kThreads + 1);
  std::mutex liveLock;
  std::vector<Chunk> live;  // every allocation that must still be valid in this tick
  std::vector<long> errors(kThreads, 0);

  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w) {
    workers.emplace_back([&, w] {
      ZuUInt32 seed = 2654435761u * (w + 1);
      std::vector<Chunk> prevDouble;
      for (int t = 0; t < kTicks; ++t) {
        start.Wait();
        std::vector<Chunk> mine, dbl;
        for (int i = 0; i < kPerTick; ++i) {
          seed = seed * 1664525u + 1013904223u;
          size_t size = 1 + (seed >> 8) % 3000;
          if ((seed & 0x3F) == 0) size = 150000 + (seed >> 12) % 150000;  // forces new blocks
          const ZuUInt32 align = 1u << ((seed >> 3) % 7);
          const Lifetime life = (seed >> 20) & 1 ? Lifetime_DoubleTick : Lifetime_CurrentTick;
          ZuUInt8* p = static_cast<ZuUInt8*>(Malign(Type_AudioRender, life, size, align));
          if (!p || (ZuUIntPtr)p % align) {
            ++errors[w];
            continue;
          }
          const Chunk c = {p, size, (ZuUInt8)(1 + w * 50 + (i % 50))};
          memset(p, c.tag, size);
          (life == Lifetime_DoubleTick ? dbl : mine).push_back(c);
        }
        for (const Chunk& c : mine) errors[w] += !Intact(c);
        for (const Chunk& c : dbl) errors[w] += !Intact(c);
        for (const Chunk& c : prevDouble) errors[w] += !Intact(c);
        {
          std::lock_guard<std::mutex> g(liveLock);
          live.insert(live.end(), mine.begin(), mine.end());
          live.insert(live.end(), dbl.begin(), dbl.end());
          live.insert(live.end(), prevDouble.begin(), prevDouble.end());
        }
        prevDouble = dbl;
        // Workers 0 and 1 release every tick, the others only now and then.
        if (w < 2 || t % 5 == 4) ReleaseBlocksForThread(Type_AudioRender);
        end.Wait();
      }
      ReleaseBlocksForThread(Type_AudioRender);
    });
  }

  long overlaps = 0;
  for (int t = 0; t < kTicks; ++t) {
    BeginTick(Type_AudioRender);
    start.Wait();
    end.Wait();
    std::sort(live.begin(), live.end(), [](const Chunk& a, const Chunk& b) { return a.p < b.p; });
    for (size_t i = 1; i < live.size(); ++i)
      if (live[i - 1].p + live[i - 1].size > live[i].p) ++overlaps;
    live.clear();
  }
  for (std::thread& th : workers) th.join();

  EXPECT_EQ(0, overlaps);
  for (int w = 0; w < kThreads; ++w) EXPECT_EQ(0, errors[w]) << "worker " << w;
  BeginTick(Type_AudioRender);
  BeginTick(Type_AudioRender);
  MemHooks::TermMemoryMgr();
  EXPECT_EQ(0, MemHooks::LiveCount());
}

// BeginTick on the audio thread while workers fill their attached blocks: it looks only at detached
// blocks, so the workers' data stays intact.
TEST(TempAllocThreads, BeginTickRunsBesideThreadsFillingTheirBlocks) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  std::atomic<bool> stop{false};
  std::atomic<long> errors{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      std::vector<Chunk> mine;
      for (int i = 0; i < 4000; ++i) {
        ZuUInt8* p = static_cast<ZuUInt8*>(Malign(Type_AudioRender, Lifetime_CurrentTick, 64, 16));
        if (!p) {
          ++errors;
          continue;
        }
        memset(p, 0x30 + w, 64);
        mine.push_back({p, 64, (ZuUInt8)(0x30 + w)});
        // A block is attached only with 1 KiB to spare, so ten such requests never fill it (a block
        // that fills is detached, and the next tick may empty it).
        if (mine.size() == 10) {
          for (const Chunk& c : mine) errors += !Intact(c);
          mine.clear();
          ReleaseBlocksForThread(Type_AudioRender);
        }
      }
      ReleaseBlocksForThread(Type_AudioRender);
    });
  }
  std::thread ticker([&] {
    while (!stop.load()) BeginTick(Type_AudioRender);
  });
  for (std::thread& th : workers) th.join();
  stop = true;
  ticker.join();
  EXPECT_EQ(0, errors.load());
  MemHooks::TermMemoryMgr();
  EXPECT_EQ(0, MemHooks::LiveCount());
}

}  // namespace

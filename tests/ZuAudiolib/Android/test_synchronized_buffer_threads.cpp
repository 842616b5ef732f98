// One producer and one consumer stream a counting sequence through a ring with no lock: every frame
// arrives once, in order.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuSynchronizedBuffer.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

TEST(FrameRingThreads, ProducerAndConsumerPassEveryFrameOnceInOrder) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  {
    // 200000 is 3125 refills of 64, so the last push ends exactly at kTotal. 64 also divides the
    // 256-frame capacity, so no reservation is cut short at the ring's end.
    const ZuUInt32 kRefill = 64, kCapacity = 4 * kRefill, kTotal = 200000;
    // Lives in the inner scope so that it is destroyed before TermMemoryMgr.
    CZuAAudioBuffer ring;
    ASSERT_EQ(ZU_Success, ring.Allocate(kCapacity, 4, 0));
    ZuChannelConfig cfg{};
    cfg.uNumChannels = 1;

    std::atomic<bool> bDone{false};
    std::thread producer([&] {
      ZuUInt32 uNext = 1;
      while (uNext <= kTotal) {
        if (kCapacity - ring.FramesReady() < kRefill) {
          std::this_thread::yield();
          continue;
        }
        ZuAudioBuffer* pSpan = ring.ReserveFramesForWriting(kRefill, cfg);
        for (ZuUInt32 i = 0; i < pSpan->uMaxFrames; ++i, ++uNext)
          memcpy(static_cast<ZuUInt8*>(pSpan->pData) + i * 4, &uNext, 4);
        ring.PushReservedFrames();
      }
      bDone = true;
    });

    ZuUInt32 uExpected = 1;
    ZuUInt32 dest[97];
    bool bInOrder = true;
    while (uExpected <= kTotal && bInOrder) {
      // Takes of 1 to 97 frames, which dest just holds, drift against the 64-frame refills and so
      // also straddle the ring's end.
      ZuInt32 n = ring.PopFrames(dest, 1 + (uExpected % 97));
      if (n <= 0) {
        // A negative count means nothing has been published yet. FramesReady is read again after
        // bDone because the last push may land just after an empty take; lost frames then end the
        // loop instead of hanging it.
        if (n == 0 && bDone && ring.FramesReady() == 0) break;
        std::this_thread::yield();
        continue;
      }
      for (ZuInt32 i = 0; i < n; ++i)
        if (dest[i] != uExpected++) bInOrder = false;
    }
    producer.join();
    EXPECT_TRUE(bInOrder);
    EXPECT_EQ(kTotal + 1, uExpected);
  }
  MemHooks::TermMemoryMgr();
}

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

// Under ThreadSanitizer and under the Arm emulator every step is many times slower; the ring stays
// small so that wraps and full-ring drains stay frequent at any count.
#if defined(FENVO_TSAN) || defined(__arm__)
const ZuUInt32 kRecordsPerProducer = 200000;
#else
const ZuUInt32 kRecordsPerProducer = 1000000;
#endif
const int kProducers = 8;

struct Numbered {
  ZuUInt32 producer;
  ZuUInt32 seq;
};

// Touched by handlers only, which run one at a time under the global lock (on the reader or on a
// producer that drains a full ring).
struct Tally {
  ZuUInt32 next[kProducers];
  ZuUInt64 received;
  ZuUInt64 outOfOrder;
};
Tally g_tally;
std::atomic<ZuUInt64> g_received{0};

void CountNumbered(ZuQueuedMsg& in_msg, bool&, void*) {
  Numbered n;
  memcpy(&n, &in_msg.trigger, sizeof(n));
  if (n.producer >= kProducers || g_tally.next[n.producer] != n.seq) ++g_tally.outOfOrder;
  if (n.producer < kProducers) g_tally.next[n.producer] = n.seq + 1;
  ++g_tally.received;
  g_received.store(g_tally.received);
}

class MsgQueueThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    memset(&g_tally, 0, sizeof(g_tally));
    g_received = 0;
  }
  void TearDown() override {
    m_queue.Term();
    MemHooks::TermMemoryMgr();
  }

  bool Read() {
    bool bSwitch = false;
    return m_queue.ProcessMsgQueue(false, bSwitch);
  }

  CZuMsgDispatch m_queue;
};

TEST_F(MsgQueueThreads, EightProducersKeepTheirOrderAcrossWrapsAndLoseNothing) {
  ASSERT_EQ(ZU_Success, m_queue.Init(4096));
  ASSERT_EQ(ZU_Success, m_queue.SetMsgHandler(QueuedMsgType_Trigger, CountNumbered));
  const ZuUInt64 total = (ZuUInt64)kProducers * kRecordsPerProducer;

  std::atomic<bool> bProducing{true};
  // The frame: flush what was written and read it, as RenderAudio and the audio thread do.
  std::thread reader([&] {
    while (bProducing.load() || g_received.load() < total) {
      m_queue.FlushQueue();
      Read();
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([this, p] {
      for (ZuUInt32 seq = 0; seq < kRecordsPerProducer; ++seq) {
        // Sizes from 16 to 72 bytes, so records meet the ring's end at every offset.
        const ZuUInt32 uSize = ZuQueuedMsg::HeaderSize() + sizeof(Numbered) + 8 * ((seq + p) % 8);
        ZuQueuedMsg* pMsg = m_queue.ReserveQueue(QueuedMsgType_Trigger, uSize);
        ASSERT_NE(nullptr, pMsg);
        const Numbered n = {(ZuUInt32)p, seq};
        memcpy(&pMsg->trigger, &n, sizeof(n));
        m_queue.FinishWrite();
      }
    });
  }
  for (std::thread& t : producers) t.join();
  bProducing = false;
  reader.join();

  EXPECT_EQ(total, g_tally.received);
  EXPECT_EQ(0u, g_tally.outOfOrder);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(kRecordsPerProducer, g_tally.next[p]) << p;
  EXPECT_TRUE(m_queue.m_MsgQueue.IsEmpty());
}

TEST_F(MsgQueueThreads, FlushCountsItsMarkerOnlyAfterTheWriterInFrontOfItFinishes) {
  ASSERT_EQ(ZU_Success, m_queue.Init(4096));
  ASSERT_EQ(ZU_Success, m_queue.SetMsgHandler(QueuedMsgType_Trigger, CountNumbered));

  // A writer that has reserved its record and is still filling it.
  ZuQueuedMsg* pSlow = m_queue.ReserveQueue(QueuedMsgType_Trigger, 32);
  ASSERT_NE(nullptr, pSlow);
  const ZuUInt32 uUsedBefore = m_queue.m_MsgQueue.GetUsageSize();

  std::atomic<bool> bFlushed{false};
  std::thread flusher([&] {
    m_queue.FlushQueue();
    bFlushed = true;
  });
  // Wait until the flush has placed its marker behind the slow record.
  while (m_queue.m_MsgQueue.GetUsageSize() == uUsedBefore) std::this_thread::yield();

  // A sender that comes after the marker: its record is behind it.
  std::thread late([&] {
    ZuQueuedMsg* pLate = m_queue.ReserveQueue(QueuedMsgType_Trigger, 32);
    const Numbered n = {1, 0};
    memcpy(&pLate->trigger, &n, sizeof(n));
    m_queue.FinishWrite();
  });
  late.join();

  // Give a wrong flush every chance to count early.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(bFlushed.load());
  EXPECT_EQ(0, m_queue.m_iEndOfListCount.load());
  EXPECT_FALSE(Read()) << "nothing is readable while the marker is not counted";

  const Numbered n = {0, 0};
  memcpy(&pSlow->trigger, &n, sizeof(n));
  m_queue.FinishWrite();
  flusher.join();
  EXPECT_EQ(1, m_queue.m_iEndOfListCount.load());

  EXPECT_TRUE(Read());
  EXPECT_EQ(1u, g_tally.received) << "the slow record in front of the marker, not the late one";
  EXPECT_EQ(1u, g_tally.next[0]);
  m_queue.FlushQueue();
  EXPECT_TRUE(Read());
  EXPECT_EQ(2u, g_tally.received) << "the late record comes with the next flush";
  EXPECT_EQ(0u, g_tally.outOfOrder);
}

TEST_F(MsgQueueThreads, FullRingDrainsWhileAnotherWriterIsStillFilling) {
  // A drain on one writer's thread must not read the record another writer is still filling.
  ASSERT_EQ(ZU_Success, m_queue.Init(1024));
  ASSERT_EQ(ZU_Success, m_queue.SetMsgHandler(QueuedMsgType_Trigger, CountNumbered));
  ZuUInt32 seq = 0;
  for (; m_queue.m_MsgQueue.GetUsageSize() + 64 + 8 < 960; ++seq) {
    ZuQueuedMsg* p = m_queue.ReserveQueue(QueuedMsgType_Trigger, 64);
    const Numbered n = {0, seq};
    memcpy(&p->trigger, &n, sizeof(n));
    m_queue.FinishWrite();
  }
  ZuQueuedMsg* pOpen = m_queue.ReserveQueue(QueuedMsgType_Trigger, 64);  // not finished yet
  ASSERT_NE(nullptr, pOpen);
  const ZuUInt32 openSeq = seq++;
  std::atomic<bool> bReserved{false};
  std::thread second([&] {
    // The ring is full: this drains, waiting for the open writer first.
    ZuQueuedMsg* p = m_queue.ReserveQueue(QueuedMsgType_Trigger, 64);
    const Numbered n = {1, 0};
    memcpy(&p->trigger, &n, sizeof(n));
    m_queue.FinishWrite();
    bReserved = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(bReserved.load()) << "the drain waits for the writer in front of it";
  const Numbered n = {0, openSeq};
  memcpy(&pOpen->trigger, &n, sizeof(n));
  m_queue.FinishWrite();
  second.join();
  m_queue.FlushQueue();
  while (Read()) {
  }
  EXPECT_EQ(seq + 1, g_tally.received);
  EXPECT_EQ(0u, g_tally.outOfOrder);
}

}  // namespace

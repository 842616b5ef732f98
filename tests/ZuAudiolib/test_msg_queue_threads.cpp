#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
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
        m_queue.FinishWrite(pMsg);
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

TEST_F(MsgQueueThreads, RecordsBehindOneStillBeingFilledWaitForItEvenBehindACountedMarker) {
  ASSERT_EQ(ZU_Success, m_queue.Init(4096));
  ASSERT_EQ(ZU_Success, m_queue.SetMsgHandler(QueuedMsgType_Trigger, CountNumbered));

  // A writer that has reserved its record and is still filling it.
  ZuQueuedMsg* pSlow = m_queue.ReserveQueue(QueuedMsgType_Trigger, 32);
  ASSERT_NE(nullptr, pSlow);

  // A flush on another thread does not wait for it: its marker is counted at once.
  std::thread flusher([&] { EXPECT_TRUE(m_queue.FlushQueue()); });
  flusher.join();
  EXPECT_EQ(1, m_queue.m_iEndOfListCount.load());

  // A sender that comes after the marker: its record is behind it.
  std::thread late([&] {
    ZuQueuedMsg* pLate = m_queue.ReserveQueue(QueuedMsgType_Trigger, 32);
    const Numbered n = {1, 0};
    memcpy(&pLate->trigger, &n, sizeof(n));
    m_queue.FinishWrite(pLate);
  });
  late.join();

  EXPECT_FALSE(Read()) << "nothing is read past a record still being filled";
  EXPECT_EQ(0u, g_tally.received);
  EXPECT_EQ(1, m_queue.m_iEndOfListCount.load()) << "the marker waits behind it, still counted";

  const Numbered n = {0, 0};
  memcpy(&pSlow->trigger, &n, sizeof(n));
  m_queue.FinishWrite(pSlow);

  EXPECT_TRUE(Read());
  EXPECT_EQ(1u, g_tally.received) << "the slow record in front of the marker, not the late one";
  EXPECT_EQ(1u, g_tally.next[0]);
  EXPECT_EQ(0, m_queue.m_iEndOfListCount.load());
  m_queue.FlushQueue();
  EXPECT_TRUE(Read());
  EXPECT_EQ(2u, g_tally.received) << "the late record comes with the next flush";
  EXPECT_EQ(0u, g_tally.outOfOrder);
}

TEST_F(MsgQueueThreads, FullRingDrainWaitsForTheOldestRecordStillBeingFilled) {
  // A drain on one writer's thread must not read the record another writer is still filling, nor
  // anything behind it.
  ASSERT_EQ(ZU_Success, m_queue.Init(1024));
  ASSERT_EQ(ZU_Success, m_queue.SetMsgHandler(QueuedMsgType_Trigger, CountNumbered));
  ZuQueuedMsg* pOpen = m_queue.ReserveQueue(QueuedMsgType_Trigger, 64);  // not finished yet
  ASSERT_NE(nullptr, pOpen);
  ZuUInt32 seq = 1;
  for (; m_queue.m_MsgQueue.GetUsageSize() + 64 + 8 < 1024; ++seq) {
    ZuQueuedMsg* p = m_queue.ReserveQueue(QueuedMsgType_Trigger, 64);
    const Numbered n = {0, seq};
    memcpy(&p->trigger, &n, sizeof(n));
    m_queue.FinishWrite(p);
  }
  std::atomic<bool> bReserved{false};
  std::thread second([&] {
    // The ring is full and its oldest record is open: the drain can make no room until it is done.
    ZuQueuedMsg* p = m_queue.ReserveQueue(QueuedMsgType_Trigger, 64);
    const Numbered n = {1, 0};
    memcpy(&p->trigger, &n, sizeof(n));
    m_queue.FinishWrite(p);
    bReserved = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(bReserved.load()) << "the drain waits for the writer in front of it";
  {
    CZuFunctionCritical globalLock;  // the tally belongs to whoever reads
    EXPECT_EQ(0u, g_tally.received) << "nothing behind the open record was read";
  }
  const Numbered n = {0, 0};
  memcpy(&pOpen->trigger, &n, sizeof(n));
  m_queue.FinishWrite(pOpen);
  second.join();
  EXPECT_GT(g_received.load(), 0u) << "the drain went on once the record was complete";
  m_queue.FlushQueue();
  while (Read()) {
  }
  EXPECT_EQ(seq + 1, g_tally.received);
  EXPECT_EQ(seq, g_tally.next[0]);
  EXPECT_EQ(1u, g_tally.next[1]);
  EXPECT_EQ(0u, g_tally.outOfOrder);
}

// ---- no record is read before its writer is done with it

// A record's body: the stamp, then `length` bytes of a pattern that depends on the producer and the
// number, then nothing (the rest of the rounded size is padding that nobody writes).
struct Stamp {
  ZuUInt32 producer;
  ZuUInt32 seq;
  ZuUInt32 length;
  ZuUInt32 checksum;
};

ZuUInt8 PatternByte(ZuUInt32 in_producer, ZuUInt32 in_seq, ZuUInt32 in_i) {
  return (ZuUInt8)((in_producer * 131u + in_seq * 17u + in_i * 7u) ^ (in_i >> 3));
}
ZuUInt32 Checksum(ZuUInt32 in_producer, ZuUInt32 in_seq, const ZuUInt8* in_pBytes, ZuUInt32 in_uLength) {
  ZuUInt32 h = 2166136261u ^ in_producer;
  h = (h ^ in_seq) * 16777619u;
  for (ZuUInt32 i = 0; i < in_uLength; ++i) h = (h ^ in_pBytes[i]) * 16777619u;
  return h ^ in_uLength;
}

// Touched by the handler only, under the global lock.
struct Verified {
  ZuUInt32 next[kProducers];
  ZuUInt64 received;
  ZuUInt64 outOfOrder;
};
Verified g_verified;

// A record read before its writer was done leaves the ring in no state to go on (its writer goes on
// writing into bytes given back), so the first one ends the test rather than let it hang.
void HalfWritten(const char* in_szWhat, const Stamp& in_st) {
  fprintf(stderr, "record read before it was complete (%s): producer %u, number %u, length %u, after %llu records\n",
          in_szWhat, in_st.producer, in_st.seq, in_st.length, (unsigned long long)g_verified.received);
  abort();
}

void VerifyStamped(ZuQueuedMsg& in_msg, bool&, void*) {
  Stamp st;
  const ZuUInt8* pBody = (const ZuUInt8*)in_msg.BodyBytes(0);
  memcpy(&st, pBody, sizeof(st));
  const ZuUInt32 uUsed = ZuQueuedMsg::HeaderSize() + sizeof(Stamp) + st.length;
  if (st.producer >= kProducers || st.length > 512 || in_msg.size != ZuQueuedMsgRoundSize(uUsed))
    HalfWritten("size", st);
  const ZuUInt8* pPattern = pBody + sizeof(Stamp);
  for (ZuUInt32 i = 0; i < st.length; ++i)
    if (pPattern[i] != PatternByte(st.producer, st.seq, i)) HalfWritten("pattern", st);
  if (st.checksum != Checksum(st.producer, st.seq, pPattern, st.length)) HalfWritten("checksum", st);
  // Bytes that no writer wrote read as the reader left them: clear.
  const ZuUInt8* pRecord = (const ZuUInt8*)&in_msg;
  for (ZuUInt32 i = uUsed; i < in_msg.size; ++i)
    if (pRecord[i] != 0) HalfWritten("padding", st);
  if (g_verified.next[st.producer] != st.seq) ++g_verified.outOfOrder;
  g_verified.next[st.producer] = st.seq + 1;
  ++g_verified.received;
  g_received.store(g_verified.received);
}

TEST_F(MsgQueueThreads, ReaderNeverSeesAHalfWrittenRecord) {
  // A small ring, so that records wrap at every offset and writers often drain it themselves; the
  // writers fill byte by byte and now and then stop halfway, so that readers meet open records.
#if defined(FENVO_TSAN) || defined(__arm__)
  const ZuUInt32 kRecords = 30000;
#else
  const ZuUInt32 kRecords = 300000;
#endif
  const int kWriters = 6;
  memset(&g_verified, 0, sizeof(g_verified));
  ASSERT_EQ(ZU_Success, m_queue.Init(4096));
  ASSERT_EQ(ZU_Success, m_queue.SetMsgHandler(QueuedMsgType_Trigger, VerifyStamped));
  const ZuUInt64 total = (ZuUInt64)kWriters * kRecords;

  std::atomic<bool> bProducing{true};
  std::thread reader([&] {
    // Once the writers are done, a queue that stops yielding records has lost some: give up
    // after a while rather than hang.
    ZuUInt64 uLast = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (bProducing.load() || g_received.load() < total) {
      m_queue.FlushQueue();
      Read();
      if (bProducing.load()) continue;
      const auto now = std::chrono::steady_clock::now();
      if (g_received.load() != uLast) {
        uLast = g_received.load();
        lastProgress = now;
      } else if (now - lastProgress > std::chrono::seconds(5)) {
        break;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([this, w] {
      for (ZuUInt32 seq = 0; seq < kRecords; ++seq) {
        const ZuUInt32 uLength = (seq * 13u + (ZuUInt32)w * 5u) % 121u;
        ZuQueuedMsg* pMsg =
            m_queue.ReserveQueue(QueuedMsgType_Trigger, ZuQueuedMsg::HeaderSize() + sizeof(Stamp) + uLength);
        ASSERT_NE(nullptr, pMsg);
        ZuUInt8* pBody = (ZuUInt8*)pMsg->BodyBytes(0);
        ZuUInt8* pPattern = pBody + sizeof(Stamp);
        for (ZuUInt32 i = 0; i < uLength; ++i) {
          pPattern[i] = PatternByte((ZuUInt32)w, seq, i);
          if (i == uLength / 2 && seq % 61 == 0) std::this_thread::yield();
        }
        const Stamp st = {(ZuUInt32)w, seq, uLength, Checksum((ZuUInt32)w, seq, pPattern, uLength)};
        memcpy(pBody, &st, sizeof(st));
        m_queue.FinishWrite(pMsg);
        // Game threads flush too (a render call from any of them).
        if (w == 0 && seq % 97 == 0) m_queue.FlushQueue();
      }
    });
  }
  for (std::thread& t : writers) t.join();
  bProducing = false;
  reader.join();

  EXPECT_EQ(total, g_verified.received);
  EXPECT_EQ(0u, g_verified.outOfOrder);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(kRecords, g_verified.next[w]) << w;
  EXPECT_TRUE(m_queue.m_MsgQueue.IsEmpty());
}

}  // namespace

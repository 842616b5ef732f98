// The frame rings between the audio thread and the system's audio callback: the producer's
// reservations, the AAudio copy-out and the OpenSL ES enqueue of spans of the ring itself.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuSynchronizedBuffer.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

const ZuUInt32 kStereo16 = 4;  // bytes of one interleaved 16-bit stereo frame

ZuChannelConfig Stereo() {
  ZuChannelConfig cfg{};
  cfg.uNumChannels = 2;
  return cfg;
}

// Writes frame values base, base+1, ... into the reservation (one 32-bit word per frame) and publishes.
template <class Ring>
void Produce(Ring& io_ring, ZuUInt32 in_frames, ZuUInt32 in_base) {
  ZuAudioBuffer* pSpan = io_ring.ReserveFramesForWriting(in_frames, Stereo());
  ASSERT_EQ(in_frames, pSpan->uMaxFrames);
  for (ZuUInt32 i = 0; i < in_frames; ++i) {
    ZuUInt32 v = in_base + i;
    memcpy(static_cast<ZuUInt8*>(pSpan->pData) + i * kStereo16, &v, 4);
  }
  io_ring.PushReservedFrames();
}

std::vector<ZuUInt32> Words(const std::vector<ZuUInt8>& in_bytes) {
  std::vector<ZuUInt32> out(in_bytes.size() / 4);
  memcpy(out.data(), in_bytes.data(), out.size() * 4);
  return out;
}

// A simple buffer queue that keeps what it is handed and refuses from a given call on.
struct FakeQueue {
  const SLAndroidSimpleBufferQueueItf_* pItf;
  std::vector<std::pair<const void*, SLuint32>> enqueued;
  int iAcceptCalls = 1 << 30;

  static SLresult Enqueue(SLAndroidSimpleBufferQueueItf self, const void* pBuffer, SLuint32 size) {
    FakeQueue* q = reinterpret_cast<FakeQueue*>(const_cast<SLAndroidSimpleBufferQueueItf_**>(self));
    if (q->iAcceptCalls-- <= 0) return SL_RESULT_BUFFER_INSUFFICIENT;
    q->enqueued.emplace_back(pBuffer, size);
    return SL_RESULT_SUCCESS;
  }
  static SLresult Clear(SLAndroidSimpleBufferQueueItf) { return SL_RESULT_SUCCESS; }
  static SLresult GetState(SLAndroidSimpleBufferQueueItf, SLAndroidSimpleBufferQueueState*) {
    return SL_RESULT_SUCCESS;
  }
  static SLresult RegisterCallback(SLAndroidSimpleBufferQueueItf, slAndroidSimpleBufferQueueCallback, void*) {
    return SL_RESULT_SUCCESS;
  }
  static const SLAndroidSimpleBufferQueueItf_ s_itf;

  FakeQueue() : pItf(&s_itf) {}
  SLAndroidSimpleBufferQueueItf Itf() { return reinterpret_cast<SLAndroidSimpleBufferQueueItf>(&pItf); }
};
const SLAndroidSimpleBufferQueueItf_ FakeQueue::s_itf = {&FakeQueue::Enqueue, &FakeQueue::Clear, &FakeQueue::GetState,
                                                         &FakeQueue::RegisterCallback};

class FrameRing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
  }
  void TearDown() override {
    EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing));
    MemHooks::TermMemoryMgr();
  }
};

TEST_F(FrameRing, AllocateZeroFillsAlignsAndFailsToAnEmptyRing) {
  CZuAAudioBuffer ring;
  ASSERT_EQ(ZU_Success, ring.Allocate(96, kStereo16, 0));
  EXPECT_EQ(0u, (ZuUIntPtr)ring.Data() % 16);
  for (ZuUInt32 i = 0; i < 96 * kStereo16; ++i) ASSERT_EQ(0, ring.Data()[i]);
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Processing));
  // A second Allocate replaces the first ring instead of leaking it.
  ASSERT_EQ(ZU_Success, ring.Allocate(64, kStereo16, 64));
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Processing));
  EXPECT_EQ(64u, ring.FramesReady());

  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, ring.Allocate(64, kStereo16, 64));
  EXPECT_EQ(0u, ring.Capacity());
  EXPECT_EQ(0u, ring.FramesReady());
  EXPECT_EQ(0u, ring.FrameSizeInBytes());
  // Every side of an empty ring does nothing.
  ZuUInt8 dest[16] = {};
  EXPECT_EQ(-1, ring.PopFrames(dest, 4));
  EXPECT_EQ(0u, ring.ReserveFramesForWriting(4, Stereo())->uMaxFrames);
  ring.PushReservedFrames();
  EXPECT_FALSE(ring.IsWriteStarted());
  // A size that wraps a 32-bit size_t is refused, not allocated short.
  if (sizeof(size_t) == 4) {
    EXPECT_EQ(ZU_InsufficientMemory, ring.Allocate(0x80000000u, 0x10u, 0));
    EXPECT_EQ(0u, ring.Capacity());
  }
}

TEST_F(FrameRing, ATakeBeforeTheFirstPublicationNeverHandsOutTheReservationBeingFilled) {
  CZuAAudioBuffer ring;
  ASSERT_EQ(ZU_Success, ring.Allocate(8, kStereo16, 0));
  ZuAudioBuffer* pSpan = ring.ReserveFramesForWriting(4, Stereo());
  memset(pSpan->pData, 0x5A, 4 * kStereo16);
  std::vector<ZuUInt8> dest(4 * kStereo16, 0xAB);
  EXPECT_EQ(-1, ring.PopFrames(dest.data(), 4));
  for (ZuUInt8 b : dest) ASSERT_EQ(0, b);
}

TEST_F(FrameRing, AAudioTakesWrapAndStopAtTheReadyCount) {
  CZuAAudioBuffer ring;
  ASSERT_EQ(ZU_Success, ring.Allocate(8, kStereo16, 0));
  std::vector<ZuUInt8> dest(16 * kStereo16, 0xAB);

  // Before the first publication: silence handed out, nothing consumed.
  EXPECT_EQ(-1, ring.PopFrames(dest.data(), 12));
  for (ZuUInt32 i = 0; i < 12 * kStereo16; ++i) ASSERT_EQ(0, dest[i]);
  EXPECT_EQ(0u, ring.ReadHead());
  EXPECT_EQ(0u, ring.FramesReady());

  // A cleared reservation publishes nothing and does not start the ring.
  ring.PushReservedFrames();
  EXPECT_FALSE(ring.IsWriteStarted());

  Produce(ring, 4, 100);
  EXPECT_TRUE(ring.IsWriteStarted());
  EXPECT_EQ(3, ring.PopFrames(dest.data(), 3));
  std::vector<ZuUInt32> w = Words(dest);
  EXPECT_EQ((std::vector<ZuUInt32>{100, 101, 102}), std::vector<ZuUInt32>(w.begin(), w.begin() + 3));
  EXPECT_EQ(0u, ring.LastReadHead());
  EXPECT_EQ(3u, ring.ReadHead());
  Produce(ring, 4, 200);  // fills frames 4..7: ends at the ring's end
  EXPECT_EQ(0u, ring.WriteHead());
  Produce(ring, 2, 300);  // 0..1

  // More asked than ready: exactly the ready count, across the end of the ring.
  EXPECT_EQ(7, ring.PopFrames(dest.data(), 16));
  w = Words(dest);
  EXPECT_EQ((std::vector<ZuUInt32>{103, 200, 201, 202, 203, 300, 301}), std::vector<ZuUInt32>(w.begin(), w.begin() + 7));
  EXPECT_EQ(3u, ring.LastReadHead());
  EXPECT_EQ(2u, ring.ReadHead());
  EXPECT_EQ(0, ring.PopFrames(dest.data(), 4)) << "empty after the first publication";
  EXPECT_EQ(0u, ring.CopyFrames(dest.data(), 0, 0));
}

TEST_F(FrameRing, ReservationsStopAtTheRingEndAndRepeatUntilPushed) {
  CZuAAudioBuffer ring;
  ASSERT_EQ(ZU_Success, ring.Allocate(10, kStereo16, 0));
  Produce(ring, 7, 0);
  ZuAudioBuffer* a = ring.ReserveFramesForWriting(5, Stereo());
  ZuAudioBuffer* b = ring.ReserveFramesForWriting(5, Stereo());
  EXPECT_EQ(3, a->uMaxFrames) << "k frames left before the end";
  EXPECT_EQ(a->pData, b->pData);
  EXPECT_EQ(ring.Data() + 7 * kStereo16, a->pData);
  ring.PushReservedFrames();
  EXPECT_EQ(10u, ring.FramesReady()) << "the whole reservation is published";
  EXPECT_EQ(0u, ring.WriteHead());
  EXPECT_EQ(nullptr, a->pData) << "cleared after the push";
  EXPECT_EQ(ZU_DataNeeded, a->eState);
}

TEST_F(FrameRing, OpenSLESEnqueuesSpansOfTheRingAndReplaysTheLastTake) {
  CZuOpenSLESBuffer ring;
  const ZuUInt32 seg = 4;
  ASSERT_EQ(ZU_Success, ring.Allocate(16, kStereo16, 16));  // starts full of silence
  FakeQueue q;

  EXPECT_EQ(8u, ring.PopFrames(q.Itf(), 8, seg));
  ASSERT_EQ(2u, q.enqueued.size());
  EXPECT_EQ(ring.Data(), q.enqueued[0].first);
  EXPECT_EQ(ring.Data() + seg * kStereo16, q.enqueued[1].first);
  EXPECT_EQ(seg * kStereo16, q.enqueued[1].second);
  EXPECT_EQ(8u, ring.FramesReady());
  EXPECT_EQ(8u, ring.ReadHead());

  // The queue refuses the second segment: only what it took leaves the ring.
  q.enqueued.clear();
  q.iAcceptCalls = 1;
  EXPECT_EQ(4u, ring.PopFrames(q.Itf(), 8, seg));
  EXPECT_EQ(4u, ring.FramesReady());
  EXPECT_EQ(8u, ring.LastReadHead());
  EXPECT_EQ(12u, ring.ReadHead());

  // Replay hands the last take again, heads and count untouched.
  q.enqueued.clear();
  q.iAcceptCalls = 1 << 30;
  EXPECT_EQ(8u, ring.ReplayFrames(q.Itf(), 8, seg));
  ASSERT_EQ(2u, q.enqueued.size());
  EXPECT_EQ(ring.Data() + 8 * kStereo16, q.enqueued[0].first);
  EXPECT_EQ(ring.Data() + 12 * kStereo16, q.enqueued[1].first);
  EXPECT_EQ(12u, ring.ReadHead());
  EXPECT_EQ(4u, ring.FramesReady());

  // Replays that cannot be segmented enqueue nothing.
  q.enqueued.clear();
  EXPECT_EQ(0u, ring.ReplayFrames(q.Itf(), 8, 5)) << "5 does not divide 16";
  EXPECT_EQ(0u, ring.ReplayFrames(q.Itf(), 8, 0));
  EXPECT_EQ(0u, ring.ReplayFrames(q.Itf(), 0, seg));
  EXPECT_TRUE(q.enqueued.empty());

  // EnqueueFrames wraps its own head and leaves the ring's alone.
  EXPECT_EQ(8u, ring.EnqueueFrames(q.Itf(), 12, 8, seg));
  ASSERT_EQ(2u, q.enqueued.size());
  EXPECT_EQ(ring.Data(), q.enqueued[1].first);
  EXPECT_EQ(12u, ring.ReadHead());
  EXPECT_EQ(0u, ring.EnqueueFrames(q.Itf(), 0, 0, seg));
}

TEST_F(FrameRing, OpenSLESNeverHandsOutFramesThatAreNotReady) {
  CZuOpenSLESBuffer ring;
  ASSERT_EQ(ZU_Success, ring.Allocate(16, kStereo16, 0));
  Produce(ring, 6, 0);
  FakeQueue q;
  // 6 ready and segments of 4: one whole segment leaves, the count never goes below zero.
  EXPECT_EQ(4u, ring.PopFrames(q.Itf(), 16, 4));
  EXPECT_EQ(2u, ring.FramesReady());
  EXPECT_EQ(0u, ring.PopFrames(q.Itf(), 16, 0)) << "segment 0 enqueues nothing";
  EXPECT_EQ(1u, q.enqueued.size());
}

}  // namespace

#include <gtest/gtest.h>
#include <stddef.h>

#include "ZU/SoundEngine/Common/ZuMsgQueue.h"
#include "ZU/SoundEngine/Common/ZuQueuedMsg.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

class MsgRing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
  }
  void TearDown() override {
    m_ring.Term(ZuMemID_SoundEngine);
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  ZuQueuedMsg* Reserve(ZuUInt32 in_uSize, ZuUInt16 in_type = QueuedMsgType_Trigger) {
    ZuUInt32 uSize = in_uSize;
    ZuQueuedMsg* p = m_ring.ReserveForWrite(uSize);
    if (p) {
      p->size = (ZuUInt16)uSize;
      p->type = in_type;
    }
    return p;
  }
  // Reads one record as the reader does; returns it.
  ZuQueuedMsg* Consume() {
    ZuQueuedMsg* p = m_ring.ReadPosition();
    m_ring.AdvanceRead(p);
    return p;
  }
  ptrdiff_t Offset(const void* in_p) const { return (const ZuUInt8*)in_p - m_ring.Start(); }

  ZuLockLessMsgQueue m_ring;
  long m_baseline = 0;
};

TEST_F(MsgRing, EmptyRingAtItsStartTakesAtMostTheRingSizeMinusEight) {
  ASSERT_EQ(ZU_Success, m_ring.Init(ZuMemID_SoundEngine, 4096));
  EXPECT_EQ(4088u, m_ring.MaxRecordSize());
  EXPECT_EQ(nullptr, Reserve(4089)) << "rounds to 4096: nothing would stay free";
  ZuQueuedMsg* p = Reserve(4085);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(4088u, p->size);
  EXPECT_EQ(4088u, m_ring.GetUsageSize());
  EXPECT_EQ(nullptr, Reserve(8)) << "the last 8 bytes keep full and empty apart";
}

TEST_F(MsgRing, RecordThatWouldLeaveTooLittleBeforeTheEndGoesToTheStartBehindAFiller) {
  struct Case {
    ZuUInt32 size;
    bool wraps;
  } cases[] = {
      {24, false},  // leaves 8: more than the 4-byte gap
      {28, true},   // rounds to 32: would leave nothing
      {32, true},
  };
  for (const Case& c : cases) {
    // Both positions at 4096 - 32, as a consumed history leaves them.
    m_ring.Term(ZuMemID_SoundEngine);
    ASSERT_EQ(ZU_Success, m_ring.Init(ZuMemID_SoundEngine, 4096));
    ASSERT_NE(nullptr, Reserve(4064));
    Consume();
    ZuQueuedMsg* p = Reserve(c.size);
    ASSERT_NE(nullptr, p) << c.size;
    if (!c.wraps) {
      EXPECT_EQ(4064, Offset(p)) << c.size;
      continue;
    }
    EXPECT_EQ(0, Offset(p)) << c.size;
    EXPECT_EQ(32u + ZuQueuedMsgRoundSize(c.size), m_ring.GetUsageSize()) << "the filler counts as used";
    ZuQueuedMsg* pFiller = Consume();
    EXPECT_EQ(QueuedMsgType_QueueWrapAround, pFiller->type);
    EXPECT_EQ(32u, pFiller->size);
    EXPECT_EQ(p, Consume()) << "the reader follows the filler to the start";
    EXPECT_TRUE(m_ring.IsEmpty());
  }
}

TEST_F(MsgRing, FullRingRefusesAndConsumingMakesRoomAgain) {
  ASSERT_EQ(ZU_Success, m_ring.Init(ZuMemID_SoundEngine, 256));
  int n = 0;
  while (Reserve(40)) ++n;  // 40 bytes each: 6 fit in 256 (the 7th would leave 16 - 4 - 40 < 0)
  EXPECT_EQ(6, n);
  Consume();
  Consume();
  // The next record wraps over the two consumed records' space.
  ZuQueuedMsg* p = Reserve(40);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, Offset(p));
  EXPECT_EQ(nullptr, Reserve(40)) << "80 - 40 leaves less than a record and the gap";
}

TEST_F(MsgRing, LargestFillerStillFitsTheSizeField) {
  // The largest record (65528) wraps when at most its size plus the gap is left before the end; the
  // largest such span, 65528 bytes, is exactly what one filler's size field can hold.
  const ZuUInt32 uRing = 262144;
  ASSERT_EQ(ZU_Success, m_ring.Init(ZuMemID_SoundEngine, uRing));
  const ZuUInt32 uTarget = uRing - ZU_QUEUED_MSG_MAX_SIZE;
  while ((ZuUInt32)Offset(m_ring.WritePtr()) < uTarget) {
    const ZuUInt32 uLeft = uTarget - (ZuUInt32)Offset(m_ring.WritePtr());
    ASSERT_NE(nullptr, Reserve(uLeft > ZU_QUEUED_MSG_MAX_SIZE ? ZU_QUEUED_MSG_MAX_SIZE : uLeft));
    Consume();
  }
  ZuQueuedMsg* p = Reserve(ZU_QUEUED_MSG_MAX_SIZE);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, Offset(p));
  ZuQueuedMsg* pFiller = Consume();
  EXPECT_EQ(QueuedMsgType_QueueWrapAround, pFiller->type);
  EXPECT_EQ(ZU_QUEUED_MSG_MAX_SIZE, pFiller->size);
  EXPECT_EQ(m_ring.Start(), m_ring.ReadPtr()) << "the filler takes the reader to the start";
  EXPECT_EQ(p, Consume());
  EXPECT_TRUE(m_ring.IsEmpty());
}

TEST_F(MsgRing, SizesTheHeaderCannotHoldAreRefusedEvenInALargeRing) {
  ASSERT_EQ(ZU_Success, m_ring.Init(ZuMemID_SoundEngine, 262144));
  EXPECT_EQ(ZU_QUEUED_MSG_MAX_SIZE, m_ring.MaxRecordSize());
  for (ZuUInt32 uSize : {65529u, 65532u, 65533u, 65535u, 65536u, 70000u}) EXPECT_EQ(nullptr, Reserve(uSize)) << uSize;
  ZuQueuedMsg* p = Reserve(65528);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(65528u, p->size);
  EXPECT_EQ(p, Consume());
  EXPECT_EQ(65528, Offset(m_ring.ReadPtr())) << "the reader steps by the whole size";
}

TEST_F(MsgRing, RewindMovesAnEmptyRingBackToItsStart) {
  ASSERT_EQ(ZU_Success, m_ring.Init(ZuMemID_SoundEngine, 4096));
  EXPECT_FALSE(m_ring.RewindEmpty()) << "already at the start";
  ASSERT_NE(nullptr, Reserve(2048));
  EXPECT_FALSE(m_ring.RewindEmpty()) << "not empty";
  Consume();
  // Empty, resting at 2048: neither side has room for 3000 bytes.
  EXPECT_EQ(nullptr, Reserve(3000));
  EXPECT_TRUE(m_ring.RewindEmpty());
  EXPECT_EQ(m_ring.Start(), m_ring.ReadPtr());
  EXPECT_EQ(m_ring.Start(), m_ring.WritePtr());
  ZuQueuedMsg* p = Reserve(3000);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, Offset(p));
}

TEST_F(MsgRing, InitRefusesTinyRingsAndReportsAllocationFailure) {
  EXPECT_EQ(ZU_InvalidParameter, m_ring.Init(ZuMemID_SoundEngine, 15));
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_Fail, m_ring.Init(ZuMemID_SoundEngine, 4096));
  MemHooks::FailAt(0);
  ASSERT_EQ(ZU_Success, m_ring.Init(ZuMemID_SoundEngine, 4100));
  EXPECT_EQ(4096u, m_ring.GetQueueSize()) << "rounded down to the record alignment";
  EXPECT_EQ(0u, (ZuUIntPtr)m_ring.Start() % ZU_QUEUED_MSG_ALIGN);
}

TEST(QueuedMsgLayout, RecordsAreAlignedAndPointerFieldsTake64Bits) {
  EXPECT_EQ(8u, ZuQueuedMsg::HeaderSize());
  EXPECT_EQ(8u, ZuQueuedMsg::Sizeof_EndOfList());
  EXPECT_EQ(8u, sizeof(ZuQueueMsgPtr<void>));
  EXPECT_EQ(8u, sizeof(ZuQueueMsgObjRef<CZuEvent>));
  EXPECT_EQ(20u, sizeof(ZuMIDIPost));
  EXPECT_EQ(12u, sizeof(ZuMIDIEvent));
  EXPECT_EQ(12u, offsetof(ZuMIDIPost, uOffset));
  EXPECT_EQ(8u, alignof(ZuQueuedMsg));
  // Array records: the sender adds whole elements to the base.
  EXPECT_EQ(ZuQueuedMsg::HeaderSize() + offsetof(ZuQueuedMsg_EventPostMIDI, aPosts),
            ZuQueuedMsg::Sizeof_EventPostMIDIBase());
  EXPECT_EQ(ZuQueuedMsg::Sizeof_EventPostMIDIBase() + 3 * 20u, ZuQueuedMsg::Sizeof_EventPostMIDI(3));
  EXPECT_EQ(ZuQueuedMsg::Sizeof_GameObjMultiPositionBase() + 2 * sizeof(ZuChannelEmitter),
            ZuQueuedMsg::Sizeof_GameObjMultiPosition(2));
  // One listener record's fixed size holds one ID; n IDs add 8 bytes each.
  EXPECT_EQ(ZuQueuedMsg::Sizeof_DefaultActiveListeners() + 8u * 4,
            ZuQueuedMsg::SizeForCount(ZuQueuedMsg::Sizeof_DefaultActiveListeners(), 8, 5));
  EXPECT_EQ(ZuQueuedMsg::Sizeof_DefaultActiveListeners() - 8u,
            ZuQueuedMsg::SizeForCount(ZuQueuedMsg::Sizeof_DefaultActiveListeners(), 8, 0));
  // A count that would wrap 32 bits stays visible to the caller's size check.
  EXPECT_GT(ZuQueuedMsg::Sizeof_EventPostMIDI(0xFFFFFFFFu), 0xFFFFFFFFull);
  // Every fixed record fits the header's size field many times over.
  EXPECT_LE(ZuQueuedMsg::Sizeof_AddOutput(), 64u);
  EXPECT_LE(ZuQueuedMsg::Sizeof_Event(), 64u);
}

}  // namespace

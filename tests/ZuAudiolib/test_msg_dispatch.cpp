/*
 * Drives CZuMsgDispatch, a ring of queued records, through its public calls and checks which
 * records reach their handlers, in what order, and what becomes of the memory they hold. A test
 * calls Init, reserves records, fills them and finishes them; FlushQueue then adds and counts an
 * end marker, and ProcessMsgQueue reads up to the counted markers, or in drain mode eases a ring
 * more than half full. The handler and the holder hooks write to globals that SetUp resets and the
 * tests compare. Term releases what unread records still hold, so TearDown calls it before it
 * checks that objects and allocations are back at their starting counts.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

// Raised by the RefObj constructor and lowered by its destructor, so a reference that is not
// dropped shows as a count above zero and TearDown fails.
int g_liveObjects = 0;

// Stands in for the reference-counted events and sequences that records point to. It holds just a
// key, and goes through ZuNewIndexable so that its memory comes from the library as well.
template <CZuIndexable::ZuIndexableType T_KIND>
class RefObj : public CZuIndexableObj<T_KIND> {
 public:
  explicit RefObj(ZuUniqueID in_id) { this->m_key = in_id; ++g_liveObjects; }
  ~RefObj() override { --g_liveObjects; }
  static RefObj* Create(ZuUniqueID in_id) { return ZuNewIndexable<RefObj>(in_id); }
};
typedef RefObj<CZuIndexable::Events> EventObj;
typedef RefObj<CZuIndexable::DynamicSequences> SeqObj;

// What the other subsystems would release, counted.
std::vector<ZuPlayingID> g_activeItemsGiven;
// The hooks count calls here as well as freeing the block, so a test can tell a missing release
// from a repeated one.
int g_sourcesReleased = 0;
int g_slotsReleased = 0;
// Keeps the IDs, not just a count, so that a test can check which playing ID was given back.
void HookRemoveActive(ZuPlayingID in_id) { g_activeItemsGiven.push_back(in_id); }
void HookReleaseSources(ZuExternalSourceArray* in_p) {
  ++g_sourcesReleased;
  // The pool has to be the one the tests allocate from, which is ZuMemID_Object for external
  // sources and usage slots.
  ZU::MemoryMgr::Free(ZuMemID_Object, in_p);
}
void HookReleaseSlot(CZuUsageSlot* in_p) {
  ++g_slotsReleased;
  ZU::MemoryMgr::Free(ZuMemID_Object, in_p);
}

// Handled records, as (type, first body word).
struct Seen {
  ZuUInt32 type;
  ZuUInt32 tag;
};
std::vector<Seen> g_seen;
// Lets a test add its own step to RecordHandler. The dispatcher takes plain function pointers,
// which cannot capture, so lambdas that need the fixture or a local variable go through this
// object.
std::function<void(ZuQueuedMsg&, bool&)> g_onHandle;

void RecordHandler(ZuQueuedMsg& io_msg, bool& io_bDeviceSwitch, void*) {
  // TriggerID is read whatever the type of the record, which works because PostTagged writes its
  // tag to that same field for other types too.
  g_seen.push_back({io_msg.type, io_msg.trigger.TriggerID});
  if (g_onHandle) g_onHandle(io_msg, io_bDeviceSwitch);
}

// Gives a test a fresh dispatcher with the counting hooks set but no ring. The test calls Start
// itself, because the ring sizes differ and one test needs Init to fail.
class MsgDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken after the memory manager is up and before the dispatcher exists, so that whatever a
    // test leaves behind counts as a leak in TearDown.
    m_baseline = MemHooks::LiveCount();
    g_liveObjects = 0;
    g_activeItemsGiven.clear();
    g_sourcesReleased = g_slotsReleased = 0;
    g_seen.clear();
    g_onHandle = nullptr;
    m_pQueue = new CZuMsgDispatch;
    CZuMsgDispatch::HolderHooks hooks = {HookRemoveActive, HookReleaseSources, HookReleaseSlot};
    m_pQueue->SetHolderHooks(hooks);
  }
  void TearDown() override {
    // Some tests capture their locals by reference, and those are gone by now, so the function is
    // dropped before the queue is touched again.
    g_onHandle = nullptr;
    // Term may run here for a second time, or after an Init that failed, since some tests end
    // their queue themselves. It must accept both.
    m_pQueue->Term();
    delete m_pQueue;
    EXPECT_EQ(0, g_liveObjects);
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    // Comes after the leak checks, as the counts are compared while the memory manager is still
    // up.
    MemHooks::TermMemoryMgr();
  }

  // A failed ASSERT leaves only this helper, not the test that called it; the same holds for
  // HandleTriggers and the post lambdas below.
  void Start(ZuUInt32 in_uSize) { ASSERT_EQ(ZU_Success, m_pQueue->Init(in_uSize)); }

  // A trigger record tagged with its number; the other fields stay zero.
  ZuQueuedMsg* PostTagged(ZuUInt32 in_tag, ZuUInt32 in_uSize = ZuQueuedMsg::Sizeof_Trigger(),
                          ZuUInt16 in_type = QueuedMsgType_Trigger) {
    // Reserving and finishing are separate steps: the space is taken here, and the record counts
    // as complete only after FinishWrite. A null result means that no record was made.
    ZuQueuedMsg* p = m_pQueue->ReserveQueue(in_type, in_uSize);
    EXPECT_NE(nullptr, p);
    if (!p) return nullptr;
    // Until it is finished, the size reads with its open mark.
    EXPECT_EQ(ZuQueuedMsgRoundSize(in_uSize) | ZuLockLessMsgQueue::kOpenMark, p->size);
    // Clears up to the rounded size, not the size asked for, so the padding is zero too. Null
    // pointers in the body also mean that a record of another type holds nothing to release.
    memset(&p->trigger, 0, ZuQueuedMsgRoundSize(in_uSize) - ZuQueuedMsg::HeaderSize());
    p->trigger.TriggerID = in_tag;
    m_pQueue->FinishWrite(p);
    // The record stays in the ring until it is read, so a test may still change it through this
    // pointer as long as no read has run.
    return p;
  }
  bool Read(bool in_bDrain = false) {
    bool bSwitch = false;
    // Returns whether the call had something to read. The device switch flag is dropped here; the
    // test that needs it calls ProcessMsgQueue directly.
    return m_pQueue->ProcessMsgQueue(in_bDrain, bSwitch);
  }
  std::vector<ZuUInt32> SeenTags() const {
    std::vector<ZuUInt32> tags;
    for (const Seen& s : g_seen) tags.push_back(s.tag);
    return tags;
  }
  void HandleTriggers() { ASSERT_EQ(ZU_Success, m_pQueue->SetMsgHandler(QueuedMsgType_Trigger, RecordHandler)); }

  CZuMsgDispatch* m_pQueue = nullptr;
  long m_baseline = 0;
};

// ---- how far one call reads

TEST_F(MsgDispatch, NothingIsReadUntilAMarkerIsCounted) {
  Start(4096);
  HandleTriggers();
  PostTagged(1);
  PostTagged(2);
  // Both records are complete, but the marker count is still 0, so a normal read must not touch
  // them.
  EXPECT_FALSE(Read());
  EXPECT_TRUE(g_seen.empty());
  EXPECT_TRUE(m_pQueue->FlushQueue());
  EXPECT_EQ(1, m_pQueue->m_iEndOfListCount.load());
  EXPECT_TRUE(Read());
  EXPECT_EQ((std::vector<ZuUInt32>{1, 2}), SeenTags());
  EXPECT_EQ(0, m_pQueue->m_iEndOfListCount.load());
  EXPECT_TRUE(m_pQueue->m_MsgQueue.IsEmpty());
  EXPECT_FALSE(m_pQueue->FlushQueue()) << "an empty queue gets no marker";
  EXPECT_FALSE(Read());
}

// The number of batches is fixed when the call starts. Here the count is 2 at the start, rises to
// 3 inside the handler and ends at 1, so record 3 waits for the next call. Without that limit, a
// handler that keeps posting could hold the reader in one call.
TEST_F(MsgDispatch, CallReadsEveryBatchCountedWhenItBeganAndLeavesLaterOnes) {
  Start(4096);
  HandleTriggers();
  PostTagged(1);
  m_pQueue->FlushQueue();
  PostTagged(2);
  m_pQueue->FlushQueue();
  // While the call runs, record 1's handler posts 3 and counts a third marker.
  g_onHandle = [this](ZuQueuedMsg& in_msg, bool&) {
    if (in_msg.trigger.TriggerID == 1) {
      PostTagged(3);
      m_pQueue->FlushQueue();
    }
  };
  EXPECT_TRUE(Read());
  EXPECT_EQ((std::vector<ZuUInt32>{1, 2}), SeenTags());
  EXPECT_EQ(1, m_pQueue->m_iEndOfListCount.load());
  g_onHandle = nullptr;
  EXPECT_TRUE(Read());
  EXPECT_EQ((std::vector<ZuUInt32>{1, 2, 3}), SeenTags());
}

TEST_F(MsgDispatch, RecordsBehindAMarkerNotYetCountedWaitForItsCount) {
  Start(4096);
  HandleTriggers();
  PostTagged(1);
  m_pQueue->FlushQueue();
  PostTagged(2);
  // A flush between finishing its marker and counting it.
  ZuQueuedMsg* pMarker = m_pQueue->ReserveQueue(QueuedMsgType_EndOfList, ZuQueuedMsg::Sizeof_EndOfList());
  ASSERT_NE(nullptr, pMarker);
  m_pQueue->FinishWrite(pMarker);
  EXPECT_TRUE(Read());
  EXPECT_EQ((std::vector<ZuUInt32>{1}), SeenTags());
  // The second marker is in the ring, but the count is back at 0, so the reader must go by the
  // count and not by the marker it finds.
  EXPECT_FALSE(Read());
  // Does by hand what FlushQueue does after finishing its marker, which lets record 2 through.
  m_pQueue->m_iEndOfListCount.fetch_add(1);
  EXPECT_TRUE(Read());
  EXPECT_EQ((std::vector<ZuUInt32>{1, 2}), SeenTags());
  EXPECT_TRUE(m_pQueue->m_MsgQueue.IsEmpty());
}

TEST_F(MsgDispatch, DrainReadsOnlyAboveHalfAndStopsAtHalfOrAtAnUncountedMarker) {
  Start(1024);
  HandleTriggers();
  const ZuUInt32 uRec = 64;
  // A drain starts only above half of the ring, so 512 of 1024 bytes must still be refused.
  for (ZuUInt32 i = 0; i < 8; ++i) PostTagged(i, uRec);  // 512: exactly half
  EXPECT_FALSE(Read(true));
  PostTagged(8, uRec);
  PostTagged(9, uRec);  // 640 used
  EXPECT_TRUE(Read(true)) << "no marker needed: a drain reads what is complete";
  // The drain reads half of what was in use when it began: 640 / 2 = 320 bytes, or five records of
  // 64. Tags 5 to 9 stay behind.
  EXPECT_EQ(5u, g_seen.size()) << "stops once 320 bytes are read";
  EXPECT_EQ(320u, m_pQueue->m_MsgQueue.GetUsageSize());

  // An uncounted marker in the way stops the drain and stays.
  m_pQueue->FlushQueue();
  Read();
  ASSERT_TRUE(m_pQueue->m_MsgQueue.IsEmpty());
  g_seen.clear();
  PostTagged(20, uRec);
  PostTagged(21, uRec);
  // Reserved and finished by hand so that the marker lies in the ring while the count stays 0, as
  // between the two steps of a flush.
  ZuQueuedMsg* pMarker = m_pQueue->ReserveQueue(QueuedMsgType_EndOfList, ZuQueuedMsg::Sizeof_EndOfList());
  ASSERT_NE(nullptr, pMarker);
  m_pQueue->FinishWrite(pMarker);
  // These six records lift the use above 512, without which the drain would not start at all. They
  // also give it more to read than it may take, so that the marker is what stops it.
  for (ZuUInt32 i = 22; i < 28; ++i) PostTagged(i, uRec);  // 520 bytes used
  EXPECT_TRUE(Read(true));
  EXPECT_EQ((std::vector<ZuUInt32>{20, 21}), SeenTags());
  EXPECT_EQ(QueuedMsgType_EndOfList, m_pQueue->m_MsgQueue.ReadPosition()->type);
  m_pQueue->m_iEndOfListCount.fetch_add(1);  // its flush counts it at last
  // This read is allowed one batch, and the marker left at the read position already closes it.
  // Records 22 to 27 therefore stay unread although they are complete.
  EXPECT_TRUE(Read());
  EXPECT_EQ(2u, g_seen.size()) << "the marker ends that call";
}

TEST_F(MsgDispatch, InvalidRecordsFillersAndUnknownTypesAreSteppedOver) {
  Start(4096);
  HandleTriggers();
  PostTagged(1);
  ZuQueuedMsg* pVoided = PostTagged(2);
  // Only the type changes. The size stays, and the reader needs it to step to the record after
  // this one.
  pVoided->type = QueuedMsgType_Invalid;  // as a sender that gave up on it
  // No handler is set for type 200, so the reader has to pass over the record and still reach
  // number 4.
  PostTagged(3, 24, 200);
  PostTagged(4);
  m_pQueue->FlushQueue();
  EXPECT_TRUE(Read());
  EXPECT_EQ((std::vector<ZuUInt32>{1, 4}), SeenTags());
  EXPECT_TRUE(m_pQueue->m_MsgQueue.IsEmpty());
}

TEST_F(MsgDispatch, RecordsAreReadInReservationOrderAcrossManyWraps) {
  Start(512);
  HandleTriggers();
  ZuUInt32 next = 0;
  for (int round = 0; round < 50; ++round) {
    // Sizes run through 24, 32, 40 and 48 bytes, starting one further on in the next round, so the
    // end of the ring is met at varying offsets. A round takes at most 192 bytes plus its marker,
    // and 50 rounds pass the 512 bytes many times over.
    for (int i = 0; i < 5; ++i) PostTagged(next++, 24 + 8 * ((round + i) % 4));
    m_pQueue->FlushQueue();
    Read();
  }
  ASSERT_EQ(next, g_seen.size());
  for (ZuUInt32 i = 0; i < next; ++i) ASSERT_EQ(i, g_seen[i].tag);
}

TEST_F(MsgDispatch, SetMsgHandlerRefusesTheTypesTheReaderHandlesItself) {
  Start(256);
  for (ZuUInt32 t : {0u, 57u, 63u, 64u, 65u, 1000u})
    EXPECT_EQ(ZU_InvalidParameter, m_pQueue->SetMsgHandler(t, RecordHandler)) << t;
  EXPECT_EQ(ZU_Success, m_pQueue->SetMsgHandler(QueuedMsgType_Event, RecordHandler));
  // A null handler is accepted for a type that can have one, which is how a handler is taken away
  // again.
  EXPECT_EQ(ZU_Success, m_pQueue->SetMsgHandler(QueuedMsgType_Event, nullptr));
}

// ---- full ring and oversized records

TEST_F(MsgDispatch, RecordAboveTheLimitIsRefusedAtOnceAndLeavesTheRingAsItWas) {
  Start(4096);
  // One unit of 8 bytes stays free: 4096 - 8 = 4088.
  EXPECT_EQ(4088u, m_pQueue->MaxRecordSize());
  PostTagged(1, 4000);  // a full ring must not make the refusal wait
  const ZuUInt32 uUsed = m_pQueue->m_MsgQueue.GetUsageSize();
  EXPECT_EQ(nullptr, m_pQueue->ReserveQueue(QueuedMsgType_GameObjMultiPosition, 4089));
  // Unchanged use shows that the refusal came before any draining; had the call tried to make
  // room, record 1 would have been read and the number would be lower.
  EXPECT_EQ(uUsed, m_pQueue->m_MsgQueue.GetUsageSize());
}

// Sizes that depend on the caller's data get an error code instead of a bare null. Two limits
// apply: what the ring can take and what the record's size field can hold. The rows with a ring of
// 262144 bytes leave the size field as the limit: 65533 rounds up to 65536 and is refused, while
// 65528 is already a multiple of 8 and passes.
TEST_F(MsgDispatch, VariableSizeRecordsFollowTheSendersRule) {
  struct Case {
    ZuUInt32 ring;
    ZuUInt64 size;
    ZURESULT expected;
  } cases[] = {
      {4096, 4097, ZU_InvalidParameter},  // above the ring
      {4096, 4090, ZU_CommandTooLarge},   // fits the rule, not the ring after rounding
      {4096, 4088, ZU_Success},
      {262144, 65536, ZU_InvalidParameter},
      {262144, 0x100000000ull + 64, ZU_InvalidParameter},  // not cut to 32 bits
      {262144, 65533, ZU_CommandTooLarge},  // would round past the size field
      {262144, 65528, ZU_Success},
  };
  for (const Case& c : cases) {
    CZuMsgDispatch queue;
    ASSERT_EQ(ZU_Success, queue.Init(c.ring));
    // Starts as a non-null value so that the check below proves a refusal sets the pointer to
    // null.
    ZuQueuedMsg* p = reinterpret_cast<ZuQueuedMsg*>(1);
    EXPECT_EQ(c.expected, queue.ReserveVariableSize(QueuedMsgType_GameObjMultiPosition, c.size, p)) << c.size;
    EXPECT_EQ(c.expected == ZU_Success, p != nullptr);
    if (p) queue.FinishWrite(p);
    queue.Term();
  }
}

TEST_F(MsgDispatch, FullRingWithNoFrameDrainsOnTheWritersThreadAndCompletes) {
  Start(1024);
  HandleTriggers();
  ZuUInt32 n = 0;
  // Fill the ring without any reader.
  while (m_pQueue->m_MsgQueue.GetUsageSize() + 64 + 8 < 1024) PostTagged(n++, 64);
  // Fifteen records of 64 bytes fit, which makes 960 bytes, and none of them has been read yet.
  // The next 64 would fill the ring to its last byte, so it has to wait for room.
  ASSERT_TRUE(g_seen.empty());
  ZuQueuedMsg* p = m_pQueue->ReserveQueue(QueuedMsgType_Trigger, 64);
  ASSERT_NE(nullptr, p);
  p->trigger.TriggerID = n++;
  m_pQueue->FinishWrite(p);
  EXPECT_FALSE(g_seen.empty()) << "older records were run to make room";
  for (size_t i = 0; i < g_seen.size(); ++i) EXPECT_EQ(i, g_seen[i].tag);
  m_pQueue->FlushQueue();
  Read();
  ASSERT_EQ(n, g_seen.size()) << "nothing lost";
  for (ZuUInt32 i = 0; i < n; ++i) EXPECT_EQ(i, g_seen[i].tag);
}

// Room is needed in one piece. Record 1 ends at about 2120, which leaves about 1976 bytes after it
// and 2056 before it, so 3000 fits on neither side although the ring is almost empty. The writer
// must therefore read record 1 itself before the space can be found.
TEST_F(MsgDispatch, LargeRecordThatFindsNoSpanInAHalfEmptyRingStillGoesThrough) {
  Start(4096);
  HandleTriggers();
  // A consumed history leaves the empty ring resting near its middle: about 2048 on either side.
  PostTagged(0, 2048);
  m_pQueue->FlushQueue();
  Read();
  ASSERT_EQ(0u, m_pQueue->m_MsgQueue.GetUsageSize());
  // One small record is in the ring, far below half: a drain alone would refuse and spin for ever.
  PostTagged(1, 64);
  ZuQueuedMsg* p = m_pQueue->ReserveQueue(QueuedMsgType_Trigger, 3000);
  ASSERT_NE(nullptr, p);
  p->trigger.TriggerID = 2;
  m_pQueue->FinishWrite(p);
  m_pQueue->FlushQueue();
  Read();
  EXPECT_EQ((std::vector<ZuUInt32>{0, 1, 2}), SeenTags());
}

TEST_F(MsgDispatch, HandlerThatWritesIntoAFullRingGetsNullInsteadOfSpinning) {
  Start(512);
  HandleTriggers();
  ZuQueuedMsg* pRefused = reinterpret_cast<ZuQueuedMsg*>(1);
  g_onHandle = [&](ZuQueuedMsg& in_msg, bool&) {
    // Runs inside the reader. The two records and the marker take 136 of 512 bytes, so at most 376
    // are free behind them and 400 cannot fit. Waiting would never end, since the thread that
    // frees space is the one waiting.
    if (in_msg.trigger.TriggerID == 0) pRefused = m_pQueue->ReserveQueue(QueuedMsgType_Trigger, 400);
  };
  PostTagged(0, 64);
  PostTagged(1, 64);
  m_pQueue->FlushQueue();
  Read();
  EXPECT_EQ(nullptr, pRefused) << "the reader cannot make room for itself";
  EXPECT_EQ(2u, g_seen.size());
}

// A drain may run the handler that asks for a device switch, but its caller is a writer with no
// use for the answer. The dispatcher has to keep the flag until the next normal read and then
// clear it.
TEST_F(MsgDispatch, DeviceSwitchSeenByADrainIsReportedByTheNextRead) {
  Start(1024);
  ASSERT_EQ(ZU_Success, m_pQueue->SetMsgHandler(
                            QueuedMsgType_InitSinkPlugin,
                            [](ZuQueuedMsg&, bool& io_bSwitch, void*) { io_bSwitch = true; }));
  PostTagged(0, 64, QueuedMsgType_InitSinkPlugin);
  while (m_pQueue->m_MsgQueue.GetUsageSize() <= 512) PostTagged(1, 64);
  // Starts as true so that the check after the drain shows the call itself wrote false.
  bool bSwitch = true;
  EXPECT_TRUE(m_pQueue->ProcessMsgQueue(true, bSwitch));
  EXPECT_FALSE(bSwitch) << "a drain has no frame to tell";
  m_pQueue->FlushQueue();
  EXPECT_TRUE(m_pQueue->ProcessMsgQueue(false, bSwitch));
  EXPECT_TRUE(bSwitch);
  m_pQueue->ProcessMsgQueue(false, bSwitch);
  EXPECT_FALSE(bSwitch) << "reported once";
}

// ---- API extensions

std::vector<std::vector<ZuUInt8>> g_extExec;
std::vector<void*> g_extAt;
// SetUp does not reset this counter or g_extExec, so tests that compare them clear them first.
int g_extReleased = 0;
void ExtExec(void* in_p, ZuUInt32 in_uSize) {
  g_extExec.push_back(std::vector<ZuUInt8>((ZuUInt8*)in_p, (ZuUInt8*)in_p + in_uSize));
  g_extAt.push_back(in_p);
}
void ExtReleaseCount(void*, ZuUInt32) { ++g_extReleased; }
// Adds an empty entry, so if the first registration for ID 7 were still in force, the size check
// would find 0 bytes instead of 8.
void ExtExecOther(void*, ZuUInt32) { g_extExec.push_back({}); }
void ExtRelease(void* in_p, ZuUInt32 in_uSize) {
  EXPECT_EQ(8u, in_uSize);
  // The payload is itself a pointer to a block from this pool, so the release handler reads it out
  // and frees what it points to.
  ZU::MemoryMgr::Free(ZuMemID_SpatialAudio, *(void**)in_p);
  ++g_extReleased;
}

TEST_F(MsgDispatch, ApiExtensionRecordsGoToTheHandlersOfTheirId) {
  Start(4096);
  g_extExec.clear();
  g_extReleased = 0;
  EXPECT_EQ(ZU_Success, m_pQueue->RegisterMsgQueueHandler(ExtExecOther, 7));
  EXPECT_EQ(ZU_Success, m_pQueue->RegisterMsgQueueHandler(ExtExec, ExtRelease, nullptr, 7));  // replaces
  auto post = [this](ZuUInt32 in_id, void* in_pPayload) {
    ZuQueuedMsg* p = m_pQueue->ReserveQueue(QueuedMsgType_ApiExtension, ZuQueuedMsg::Sizeof_ApiExtension() + 8);
    ASSERT_NE(nullptr, p);
    p->apiExtension.uID = in_id;
    memcpy(p->ApiExtensionPayload(), &in_pPayload, sizeof(void*));
    m_pQueue->FinishWrite(p);
  };
  void* pHeld = ZU::MemoryMgr::Malloc(ZuMemID_SpatialAudio, 32);
  post(7, pHeld);
  post(99, nullptr);  // no entry: skipped
  m_pQueue->FlushQueue();
  Read();
  ASSERT_EQ(1u, g_extExec.size());
  ASSERT_EQ(8u, g_extExec[0].size()) << "the payload after the ID, not 4 bytes more";
  void* pGot = nullptr;
  memcpy(&pGot, g_extExec[0].data(), sizeof(void*));
  EXPECT_EQ(pHeld, pGot);
  EXPECT_EQ(0, g_extReleased) << "a read record's payload belongs to the handler";
  // Unread at termination: the release handler gets the payload.
  post(7, pHeld);
  m_pQueue->Term();
  EXPECT_EQ(1, g_extReleased);
}

// A sender written as the extensions write theirs: Sizeof_ApiExtension() plus the payload's size,
// the payload at ApiExtensionPayload(). The handler gets those bytes at that address, aligned, with
// the size rounded up to the record alignment.
TEST_F(MsgDispatch, ApiExtensionPayloadsOfEverySizeRoundTrip) {
  Start(4096);
  g_extExec.clear();
  g_extAt.clear();
  ASSERT_EQ(ZU_Success, m_pQueue->RegisterMsgQueueHandler(ExtExec, 3));
  const ZuUInt32 sizes[] = {0, 1, 4, 7, 8, 9, 24, 61};
  std::vector<void*> written;
  for (ZuUInt32 n : sizes) {
    ZuQueuedMsg* p = m_pQueue->ReserveQueue(QueuedMsgType_ApiExtension, ZuQueuedMsg::Sizeof_ApiExtension() + n);
    ASSERT_NE(nullptr, p);
    p->apiExtension.uID = 3;
    ZuUInt8* pPayload = static_cast<ZuUInt8*>(p->ApiExtensionPayload());
    // The start value depends on the size, so a payload mixed up with that of another record does
    // not match: size 8 begins at 56 and size 9 at 63.
    for (ZuUInt32 i = 0; i < n; ++i) pPayload[i] = (ZuUInt8)(n * 7 + i);
    written.push_back(pPayload);
    m_pQueue->FinishWrite(p);
  }
  m_pQueue->FlushQueue();
  Read();
  ASSERT_EQ(sizeof(sizes) / sizeof(sizes[0]), g_extExec.size());
  for (size_t k = 0; k < g_extExec.size(); ++k) {
    const ZuUInt32 n = sizes[k];
    EXPECT_EQ(written[k], g_extAt[k]) << n;
    EXPECT_EQ(0u, (ZuUIntPtr)g_extAt[k] % 8) << n;
    // The handler learns only the rounded size: 9 bytes arrive as 16 and 61 as 64, while 0 stays 0
    // and still gets its call. An extension that needs the exact length has to carry it in its
    // payload.
    EXPECT_EQ(ZuQueuedMsgRoundSize(n), g_extExec[k].size()) << n;
    for (ZuUInt32 i = 0; i < n && i < g_extExec[k].size(); ++i) ASSERT_EQ((ZuUInt8)(n * 7 + i), g_extExec[k][i]) << n;
  }
}

// Spatial audio registers IDs 0 to 24 (0-15, 23, 24, then 16-22) and removes them all when it
// terminates. Another extension's entry stays and keeps working; records of removed IDs are skipped
// when read and get no release at termination.
TEST_F(MsgDispatch, ExtensionHandlersAreRemovedByIdKeepingTheOthers) {
  Start(4096);
  g_extExec.clear();
  g_extReleased = 0;
  ASSERT_EQ(ZU_Success, m_pQueue->RegisterMsgQueueHandler(ExtExec, ExtReleaseCount, nullptr, 100));
  std::vector<ZuUInt32> ids;
  for (ZuUInt32 id = 0; id <= 15; ++id) ids.push_back(id);
  ids.push_back(23);
  ids.push_back(24);
  for (ZuUInt32 id = 16; id <= 22; ++id) ids.push_back(id);
  for (ZuUInt32 id : ids) ASSERT_EQ(ZU_Success, m_pQueue->RegisterMsgQueueHandler(ExtExec, ExtReleaseCount, nullptr, id));
  auto post = [this](ZuUInt32 in_id) {
    ZuQueuedMsg* p = m_pQueue->ReserveQueue(QueuedMsgType_ApiExtension, ZuQueuedMsg::Sizeof_ApiExtension() + 4);
    ASSERT_NE(nullptr, p);
    p->apiExtension.uID = in_id;
    memcpy(p->ApiExtensionPayload(), &in_id, 4);
    m_pQueue->FinishWrite(p);
  };
  // Handlers are looked up when the record is read, not when it is posted, so removing ID 16 also
  // affects this record.
  post(16);  // still unread when its handlers go
  for (ZuUInt32 id = 0; id <= 24; ++id) EXPECT_EQ(ZU_Success, m_pQueue->UnregisterMsgQueueHandler(id)) << id;
  EXPECT_EQ(ZU_IDNotFound, m_pQueue->UnregisterMsgQueueHandler(5));
  EXPECT_EQ(ZU_IDNotFound, m_pQueue->UnregisterMsgQueueHandler(25));
  post(5);
  post(100);
  post(24);
  m_pQueue->FlushQueue();
  Read();
  ASSERT_EQ(1u, g_extExec.size());
  ZuUInt32 got = 0;
  memcpy(&got, g_extExec[0].data(), 4);
  EXPECT_EQ(100u, got);
  post(22);
  post(100);
  m_pQueue->Term();
  EXPECT_EQ(1, g_extReleased) << "only the remaining extension's record is released";
}

// ---- what records hold: released after handling and at termination

struct Holdings {
  std::vector<CZuIndexable*> keptObjects;  // must survive the record; the test releases them
  int activeItems = 0;
  int sources = 0;
  int slots = 0;
};

typedef std::function<void(ZuQueuedMsg&, Holdings&)> FillFunc;

void* Block(ZuMemPoolId in_id) { return ZU::MemoryMgr::Malloc(in_id, 24); }
CZuIndexable* Event(ZuUniqueID in_id) { return EventObj::Create(in_id); }

struct ReleaseCase {
  const char* name;
  ZuQueuedMsgType type;
  FillFunc fill;
};

// One row for each kind of holding, with fill setting only the fields that own something. Event
// records drop a reference, sources and slots go through the hooks, and plain blocks are freed
// directly. A new record type that owns memory needs a row here.
std::vector<ReleaseCase> ReleaseCases() {
  return {
      {"Event", QueuedMsgType_Event,
       [](ZuQueuedMsg& m, Holdings& h) {
         m.event.pEvent.m_pObj = Event(1);
         m.event.PlayingID = 77;
         m.event.CustomParam.pExternalSrcs.m_pPtr = (ZuExternalSourceArray*)Block(ZuMemID_Object);
         h.activeItems = 1;
         h.sources = 1;
       }},
      {"ListenerSpatialization", QueuedMsgType_ListenerSpatialization,
       [](ZuQueuedMsg& m, Holdings&) {
         // Comes from Malign, unlike the blocks of the other rows, so the release of aligned
         // memory is covered too.
         m.listspat.pVolumes.m_pPtr = (ZuReal32*)ZU::MemoryMgr::Malign(ZuMemID_Object, 32, 16);
       }},
      {"OpenDynamicSequence", QueuedMsgType_OpenDynamicSequence,
       [](ZuQueuedMsg& m, Holdings& h) {
         SeqObj* pSeq = SeqObj::Create(5);
         m.opendynamicsequence.pDynamicSequence.m_pPtr = (CZuDynamicSequence*)(void*)pSeq;
         m.opendynamicsequence.CustomParam.pExternalSrcs.m_pPtr = (ZuExternalSourceArray*)Block(ZuMemID_Object);
         h.keptObjects.push_back(pSeq);  // keeps the reference it was opened with
         h.sources = 1;
       }},
      {"DynamicSequenceCmd Play", QueuedMsgType_DynamicSequenceCmd,
       [](ZuQueuedMsg& m, Holdings& h) {
         SeqObj* pSeq = SeqObj::Create(5);
         // Two references: the one from opening and the one the record holds. Only the second goes
         // with the record, so the count must be 1 afterwards.
         pSeq->AddRef();
         m.dynamicsequencecmd.pDynamicSequence.m_pObj = pSeq;
         m.dynamicsequencecmd.eCommand = ZuQueuedMsg_DynamicSequenceCmd::Play;
         h.keptObjects.push_back(pSeq);
       }},
      {"DynamicSequenceCmd Close", QueuedMsgType_DynamicSequenceCmd,
       [](ZuQueuedMsg& m, Holdings& h) {
         SeqObj* pSeq = SeqObj::Create(6);  // opened
         pSeq->AddRef();                    // the record's
         m.dynamicsequencecmd.pDynamicSequence.m_pObj = pSeq;
         m.dynamicsequencecmd.eCommand = ZuQueuedMsg_DynamicSequenceCmd::Close;
         // Close drops both references, the record's and the one from opening, so the object is
         // destroyed and is not listed in keptObjects. It also gives back the active item.
         h.activeItems = 1;
       }},
      {"DynamicSequenceSeek", QueuedMsgType_DynamicSequenceSeek,
       [](ZuQueuedMsg& m, Holdings&) { m.dynamicsequenceSeek.pDynamicSequence.m_pObj = SeqObj::Create(5); }},
      {"KillBank", QueuedMsgType_KillBank,
       [](ZuQueuedMsg& m, Holdings& h) {
         m.killbank.pUsageSlot.m_pPtr = (CZuUsageSlot*)Block(ZuMemID_Object);
         h.slots = 1;
       }},
      {"EventAction", QueuedMsgType_EventAction,
       [](ZuQueuedMsg& m, Holdings&) { m.eventAction.pEvent.m_pObj = Event(2); }},
      {"EventPostMIDI", QueuedMsgType_EventPostMIDI,
       [](ZuQueuedMsg& m, Holdings& h) {
         m.postMIDI.pEvent.m_pObj = Event(3);
         m.postMIDI.PlayingID = 78;
         h.activeItems = 1;
       }},
      {"EventStopMIDI", QueuedMsgType_EventStopMIDI,
       [](ZuQueuedMsg& m, Holdings&) { m.stopMIDI.pEvent.m_pObj = Event(4); }},
      {"EventStopMIDI without event", QueuedMsgType_EventStopMIDI, [](ZuQueuedMsg&, Holdings&) {}},
      {"LockUnlockStreamCache", QueuedMsgType_LockUnlockStreamCache,
       [](ZuQueuedMsg& m, Holdings&) { m.lockUnlockStreamCache.pEvent.m_pObj = Event(5); }},
      {"Seek", QueuedMsgType_Seek, [](ZuQueuedMsg& m, Holdings&) { m.seek.pEvent.m_pObj = Event(6); }},
      {"SourcePluginAction", QueuedMsgType_SourcePluginAction,
       [](ZuQueuedMsg& m, Holdings& h) {
         m.sourcePluginAction.CustomParam.pExternalSrcs.m_pPtr = (ZuExternalSourceArray*)Block(ZuMemID_Object);
         h.sources = 1;
       }},
      {"StartOutputCapture", QueuedMsgType_StartStopOutputCapture,
       [](ZuQueuedMsg& m, Holdings&) { m.outputCapture.szFileName.m_pPtr = (char*)Block(ZuMemID_Object); }},
      {"StopOutputCapture", QueuedMsgType_StartStopOutputCapture, [](ZuQueuedMsg&, Holdings&) {}},
      {"AddOutputCaptureMarker", QueuedMsgType_AddOutputCaptureMarker,
       [](ZuQueuedMsg& m, Holdings&) { m.captureMarker.szMarkerText.m_pPtr = (char*)Block(ZuMemID_Object); }},
      {"SetSpeakerAngles", QueuedMsgType_SetSpeakerAngles,
       [](ZuQueuedMsg& m, Holdings&) {
         m.setSpeakerAngles.pfSpeakerAngles.m_pPtr = (ZuReal32*)Block(ZuMemID_Object);
       }},
      {"PluginCustomGameData", QueuedMsgType_PluginCustomGameData,
       [](ZuQueuedMsg& m, Holdings&) { m.pluginCustomGameData.pData.m_pPtr = Block(ZuMemID_Processing); }},
      {"GameObjectPropValues", QueuedMsgType_GameObjectPropValues,
       [](ZuQueuedMsg& m, Holdings&) {
         m.gameObjectPropValues.pValues.m_pPtr = (unsigned char*)Block(ZuMemID_Object);
       }},
  };
}

class MsgRelease : public MsgDispatch, public ::testing::WithParamInterface<bool> {};

// Both paths: a record read without a handler (its subsystem does not exist yet) and a record
// never read before termination. Each releases everything exactly once.
TEST_P(MsgRelease, EveryHoldingIsReleasedOnceAndNothingLeaks) {
  const bool bRead = GetParam();
  for (const ReleaseCase& c : ReleaseCases()) {
    SCOPED_TRACE(c.name);
    const long liveBefore = MemHooks::LiveCount();
    Start(4096);
    ZuQueuedMsg* p = m_pQueue->ReserveQueue((ZuUInt16)c.type, 128);
    ASSERT_NE(nullptr, p);
    // Leaves null in the fields the row does not set, so that nothing but its own holdings can be
    // released.
    memset(&p->event, 0, 128 - ZuQueuedMsg::HeaderSize());
    Holdings h;
    c.fill(*p, h);
    m_pQueue->FinishWrite(p);
    g_activeItemsGiven.clear();
    g_sourcesReleased = g_slotsReleased = 0;
    // Without a flush the record is still in the ring when Term runs, so Term alone must release
    // it. With one, the reader has already released it and Term must not do so again.
    if (bRead) {
      m_pQueue->FlushQueue();
      Read();
      EXPECT_TRUE(m_pQueue->m_MsgQueue.IsEmpty());
    }
    // The loop calls Init again after this, and the hooks from SetUp must still be in place, as
    // they are set only once.
    m_pQueue->Term();
    EXPECT_EQ(h.activeItems, (int)g_activeItemsGiven.size());
    EXPECT_EQ(h.sources, g_sourcesReleased);
    EXPECT_EQ(h.slots, g_slotsReleased);
    EXPECT_EQ((int)h.keptObjects.size(), g_liveObjects);
    for (CZuIndexable* pKept : h.keptObjects) {
      // A count of 1 shows that the record dropped its own reference and left the opener's alone.
      EXPECT_EQ(1, pKept->GetRefCount());
      pKept->Release();
    }
    EXPECT_EQ(0, g_liveObjects);
    EXPECT_EQ(liveBefore, MemHooks::LiveCount());
  }
}

INSTANTIATE_TEST_SUITE_P(ReadOrUnread, MsgRelease, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& in_info) {
                           return in_info.param ? "ReadWithoutHandler" : "UnreadAtTerm";
                         });

TEST_F(MsgDispatch, ClosedSequenceGivesBackTheActiveItemOfItsPlayingId) {
  Start(1024);
  // The key of the sequence object is its playing ID, so closing it must hand 321 to the hook.
  SeqObj* pSeq = SeqObj::Create(321);
  pSeq->AddRef();
  ZuQueuedMsg* p = m_pQueue->ReserveQueue(QueuedMsgType_DynamicSequenceCmd, ZuQueuedMsg::Sizeof_DynamicSequenceCmd());
  ASSERT_NE(nullptr, p);
  p->dynamicsequencecmd.pDynamicSequence.m_pObj = pSeq;
  p->dynamicsequencecmd.eCommand = ZuQueuedMsg_DynamicSequenceCmd::Close;
  m_pQueue->FinishWrite(p);
  m_pQueue->FlushQueue();
  Read();
  EXPECT_EQ((std::vector<ZuPlayingID>{321}), g_activeItemsGiven);
}

TEST_F(MsgDispatch, HandlerThatTakesOverMemoryKeepsIt) {
  Start(1024);
  // Static because a lambda passed as a plain function pointer cannot capture a local variable.
  static void* s_pTaken;
  s_pTaken = nullptr;
  ASSERT_EQ(ZU_Success, m_pQueue->SetMsgHandler(QueuedMsgType_PluginCustomGameData, [](ZuQueuedMsg& io_msg, bool&, void*) {
    s_pTaken = io_msg.pluginCustomGameData.pData.m_pPtr;
    // Ownership passes through this null: whatever pointer is left in the record after the handler
    // returns is freed by the dispatcher.
    io_msg.pluginCustomGameData.pData.m_pPtr = nullptr;
  }));
  ZuQueuedMsg* p = m_pQueue->ReserveQueue(QueuedMsgType_PluginCustomGameData, ZuQueuedMsg::Sizeof_PluginCustomGameData());
  ASSERT_NE(nullptr, p);
  void* pData = Block(ZuMemID_Processing);
  p->pluginCustomGameData.pData.m_pPtr = pData;
  m_pQueue->FinishWrite(p);
  m_pQueue->FlushQueue();
  Read();
  ASSERT_EQ(pData, s_pTaken);
  // The one live block in this pool is the one the handler took, so it outlived its record and the
  // test has to free it.
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Processing));
  ZU::MemoryMgr::Free(ZuMemID_Processing, pData);
}

// With a zeroed body the object and memory pointers are null, so neither the release after reading
// nor the one at termination may assume that a pointer is set.
TEST_F(MsgDispatch, EveryTypeWithAZeroedBodyPassesBothPaths) {
  for (int bRead = 0; bRead < 2; ++bRead) {
    Start(16384);
    for (ZuUInt32 t = 1; t < QueuedMsgType_NUM; ++t) PostTagged(0, 128, (ZuUInt16)t);
    if (bRead) {
      m_pQueue->FlushQueue();
      Read();
      EXPECT_TRUE(m_pQueue->m_MsgQueue.IsEmpty());
    }
    m_pQueue->Term();
  }
}

TEST_F(MsgDispatch, InitReportsAFailedRingAllocation) {
  // Makes the first allocation from here fail, which is the ring. Later calls must then report
  // failure instead of using a ring that is not there.
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_Fail, m_pQueue->Init(4096));
  EXPECT_EQ(nullptr, m_pQueue->ReserveQueue(QueuedMsgType_Trigger, 16)) << "no ring, no record";
  EXPECT_FALSE(m_pQueue->FlushQueue());
}

}  // namespace

// The renderer's context notifications, its voice list, global commands, limiter upkeep and active
// nodes.
#include <gtest/gtest.h>

#include <vector>

#include "support/ZuTestSeamCalls.h"
#include "ZuRendererTestFixture.h"

namespace {

// One recorded delivery, unpacked. It does not say which voice received it, so tests with several
// voices tell them apart by giving each notification its own time value.
struct Delivered {
  ZuUInt32 state;
  ZuUInt32 reason;
  ZuUInt32 ms;
  bool operator==(const Delivered& o) const { return state == o.state && reason == o.reason && ms == o.ms; }
};

// The recorded argument packs three values: the state in the low 8 bits, the reason in the next 8
// and the time from bit 16 up. A state of 1, reason 0 and time 7 would be 0x70001. Calls recorded
// under other names are skipped, and the order of the rest is kept.
std::vector<Delivered> DeliveredNotifs() {
  std::vector<Delivered> v;
  for (ZuUInt32 i = 0; i < ZuTestSeamCalls::Size(); ++i) {
    const ZuTestSeamCalls::Entry e = ZuTestSeamCalls::At(i);
    if (strcmp(e.pszName, "CZuPBI::ProcessContextNotif") == 0)
      v.push_back({(ZuUInt32)(e.uArg & 0xFF), (ZuUInt32)((e.uArg >> 8) & 0xFF), (ZuUInt32)(e.uArg >> 16)});
  }
  return v;
}

class RendererNotifs : public ZuTest::RendererFixture {
 protected:
  void SetUp() override {
    RendererFixture::SetUp();
    // The reset comes after the base SetUp, so calls recorded during the setup do not count in a
    // test.
    ZuTestSeamCalls::Reset();
  }
};

// The three sources of an item are used up in turn: the pool, the heap, then none. The time values
// 0 to 64 number the notifications, so the final comparison proves both that none is missing and
// that the order held.
TEST_F(RendererNotifs, PooledItemsThenHeapThenDroppedAndCountedWhileADestructionStillArrives) {
  CZuPBI* pA = NewVoice();
  CZuURenderer::EnqueueContext(pA);
  // The count is taken after the voice is made and listed, so from here on only notification items
  // can change it.
  const long live = ZuTest::MemHooks::LiveCount();
  for (ZuUInt32 i = 0; i < CZuURenderer::kNumPooledNotifs; ++i)
    CZuURenderer::EnqueueContextNotif(pA, CtxStatePlay, CtxDestroyReasonFinished, (ZuReal32)i);
  EXPECT_EQ(live, ZuTest::MemHooks::LiveCount()) << "the first 64 are pooled";
  CZuURenderer::EnqueueContextNotif(pA, CtxStatePlay, CtxDestroyReasonFinished, 64.f);
  EXPECT_EQ(live + 1, ZuTest::MemHooks::LiveCount()) << "the 65th comes from the memory manager";
  // Allocations keep failing until FailAt(0) below, so the destruction is queued, and everything
  // pending is delivered, without any help from the heap.
  ZuTest::MemHooks::FailFrom(1);
  CZuURenderer::EnqueueContextNotif(pA, CtxStatePause, CtxDestroyReasonFinished, 0.f);
  EXPECT_EQ(1u, CZuURenderer::NumDroppedContextNotifs()) << "no item anywhere: dropped, counted";
  EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuPBI::ProcessContextNotif")) << "nothing is delivered while enqueueing";
  // The destruction needs no item: it arrives with the heap failing.
  CZuURenderer::EnqueueContextNotif(pA, CtxStateToDestroy, CtxDestroyReasonPlayFailed, 0.f);
  CZuURenderer::EnqueueContextNotif(pA, CtxStateToDestroy, CtxDestroyReasonPlayFailed, 0.f);  // once only
  // That is 64 pooled items, one from the heap and one destruction. The dropped pause and the
  // repeated destruction add nothing.
  EXPECT_EQ(66u, CZuURenderer::NumPendingContextNotifs());
  CZuURenderer::PerformContextNotif();
  ZuTest::MemHooks::FailAt(0);
  std::vector<Delivered> expected;
  for (ZuUInt32 i = 0; i <= 64; ++i) expected.push_back({CtxStatePlay, CtxDestroyReasonFinished, i});
  expected.push_back({CtxStateToDestroy, CtxDestroyReasonPlayFailed, 0});
  EXPECT_EQ(expected, DeliveredNotifs()) << "in the order queued";
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuPBI::Term"));
  EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty()) << "the destroyed voice left the list";
  EXPECT_EQ(0u, CZuURenderer::NumPendingContextNotifs());
  // The pool is whole again: another 64 need no allocation.
  CZuPBI* pB = NewVoice();
  // Measured anew, because the first voice and its heap item are gone and a second voice has been
  // made.
  const long live2 = ZuTest::MemHooks::LiveCount();
  for (ZuUInt32 i = 0; i < CZuURenderer::kNumPooledNotifs; ++i)
    CZuURenderer::EnqueueContextNotif(pB, CtxStatePlay, CtxDestroyReasonFinished, 1.f);
  EXPECT_EQ(live2, ZuTest::MemHooks::LiveCount());
  CZuURenderer::EnqueueContextNotif(pB, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
}

// Delivering a destruction frees the voice, so an item for it further back in the queue must be
// discarded undelivered. The time 7 belongs to A and must not appear, while B's 9 must.
TEST_F(RendererNotifs, ADestroyedVoiceTakesItsLaterNotificationsWithIt) {
  CZuPBI* pA = NewVoice();
  CZuPBI* pB = NewVoice();
  CZuURenderer::EnqueueContext(pA);
  CZuURenderer::EnqueueContext(pB);
  CZuURenderer::EnqueueContextNotif(pA, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
  CZuURenderer::EnqueueContextNotif(pA, CtxStatePlay, CtxDestroyReasonFinished, 7.f);  // would reach a freed voice
  CZuURenderer::EnqueueContextNotif(pB, CtxStatePlay, CtxDestroyReasonFinished, 9.f);
  CZuURenderer::PerformContextNotif();
  // The reason 0 is CtxDestroyReasonFinished, the one all three notifications were queued with.
  EXPECT_EQ((std::vector<Delivered>{{CtxStateToDestroy, 0, 0}, {CtxStatePlay, 0, 9}}), DeliveredNotifs());
  ASSERT_EQ(1u, CZuURenderer::GetVoices().Length());
  EXPECT_EQ(pB, CZuURenderer::GetVoices().First());
  CZuURenderer::EnqueueContextNotif(pB, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
}

// The destroyed voice's items are spread among another's: all of them go, none of the other's.
TEST_F(RendererNotifs, ADestroyedVoiceDropsItsInterleavedNotificationsAndLeavesTheOthers) {
  // Seven items are queued and five arrive. A's 7 and 8 follow its destruction and vanish from
  // between B's items, whose order 1, 2, 3, 4 must survive the unlinking around them. B's 1 comes
  // before the destruction and is delivered ahead of it.
  CZuPBI* pA = NewVoice();
  CZuPBI* pB = NewVoice();
  CZuURenderer::EnqueueContext(pA);
  CZuURenderer::EnqueueContext(pB);
  CZuURenderer::EnqueueContextNotif(pB, CtxStatePlay, CtxDestroyReasonFinished, 1.f);
  CZuURenderer::EnqueueContextNotif(pA, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
  CZuURenderer::EnqueueContextNotif(pB, CtxStatePlay, CtxDestroyReasonFinished, 2.f);
  CZuURenderer::EnqueueContextNotif(pA, CtxStatePlay, CtxDestroyReasonFinished, 7.f);
  CZuURenderer::EnqueueContextNotif(pB, CtxStatePlay, CtxDestroyReasonFinished, 3.f);
  CZuURenderer::EnqueueContextNotif(pA, CtxStatePause, CtxDestroyReasonFinished, 8.f);
  CZuURenderer::EnqueueContextNotif(pB, CtxStatePlay, CtxDestroyReasonFinished, 4.f);
  CZuURenderer::PerformContextNotif();
  EXPECT_EQ((std::vector<Delivered>{{CtxStatePlay, 0, 1},
                                    {CtxStateToDestroy, 0, 0},
                                    {CtxStatePlay, 0, 2},
                                    {CtxStatePlay, 0, 3},
                                    {CtxStatePlay, 0, 4}}),
            DeliveredNotifs());
  // The discarded items must leave the pending count as well, or it would stay at two here.
  EXPECT_EQ(0u, CZuURenderer::NumPendingContextNotifs());
  // B's count went back to zero with its deliveries: its own destruction is delivered once.
  CZuURenderer::EnqueueContextNotif(pB, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
  CZuURenderer::PerformContextNotif();
  EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
  EXPECT_EQ(0u, CZuURenderer::NumPendingContextNotifs());
}

// Voices leave the list from any place and in any order (a mass stop destroys the newest first); a
// voice not in the list, or gone already, leaves it as it is.
TEST_F(RendererNotifs, VoicesLeaveTheListFromAnyPlaceAndOneNotInItChangesNothing) {
  std::vector<CZuPBI*> v;
  for (int i = 0; i < 5; ++i) {
    v.push_back(NewVoice());
    CZuURenderer::EnqueueContext(v.back());
  }
  CZuPBI* pOutside = NewVoice();
  // The walk follows only the forward links, so a stale tail pointer would go unnoticed. That is
  // why the loop below also compares Last and Length.
  const auto listed = [] {
    std::vector<CZuPBI*> out;
    for (CZuPBI* p = CZuURenderer::GetVoices().First(); p; p = p->pNextItem) out.push_back(p);
    return out;
  };
  // The steps take a voice from the middle, the end and the front, then one that has already left
  // and one that was never listed, and finally the last two until the list is empty. Each step
  // builds on the list the previous one left behind.
  const struct {
    int iVoice;  // -1: the voice outside the list
    std::vector<int> left;
  } kSteps[] = {{2, {0, 1, 3, 4}}, {4, {0, 1, 3}}, {0, {1, 3}}, {2, {1, 3}}, {-1, {1, 3}}, {3, {1}}, {1, {}}};
  for (const auto& step : kSteps) {
    CZuURenderer::DequeueContext(step.iVoice < 0 ? pOutside : v[(size_t)step.iVoice]);
    std::vector<CZuPBI*> expected;
    for (int i : step.left) expected.push_back(v[(size_t)i]);
    EXPECT_EQ(expected, listed()) << "after voice " << step.iVoice;
    EXPECT_EQ(expected.size(), CZuURenderer::GetVoices().Length());
    // An emptied list must report null as its last voice, not the one that has just left.
    EXPECT_EQ(expected.empty() ? nullptr : expected.back(), CZuURenderer::GetVoices().Last());
  }
  // The list takes voices again after it emptied, and the last one still leaves from the end.
  CZuURenderer::EnqueueContext(v[3]);
  CZuURenderer::EnqueueContext(v[0]);
  // Removing the tail of a two-voice list must make the voice before it the new tail, which the
  // Last check below confirms.
  CZuURenderer::DequeueContext(v[0]);
  EXPECT_EQ(std::vector<CZuPBI*>{v[3]}, listed());
  EXPECT_EQ(v[3], CZuURenderer::GetVoices().Last());
  CZuURenderer::DequeueContext(v[3]);
  // Dequeuing only unlinks a voice and does not free it, so all six still need a destruction
  // although none is listed any more.
  for (CZuPBI* p : v) CZuURenderer::EnqueueContextNotif(p, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
  CZuURenderer::EnqueueContextNotif(pOutside, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
  CZuURenderer::PerformContextNotif();
}

// The voice is never enqueued, so its destruction cannot depend on finding it in the list, and it
// must still give back its place in the limiter.
TEST_F(RendererNotifs, AVoiceOutsideTheListIsStillDestroyedAndItsLimitersEmptied) {
  CZuPBI* pA = NewVoice();
  pA->m_bIsExemptedFromLimiter = false;
  ASSERT_NE(nullptr, pA->m_LimiterArray.AddLast(&CZuURenderer::GetGlobalLimiter()));
  pA->AddToLimiters();
  // Virtualizing a voice that is already counted moves it to the limiter's virtual count, so the
  // destruction has to clear that count and not just the ordinary one.
  pA->Virtualize();
  EXPECT_EQ(1u, CZuURenderer::GetGlobalLimiter().GetCurrentVirtualCount());
  CZuURenderer::EnqueueContextNotif(pA, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
  CZuURenderer::PerformContextNotif();
  EXPECT_EQ(0u, CZuURenderer::GetGlobalLimiter().GetCurrentCount());
  EXPECT_EQ(0u, CZuURenderer::GetGlobalLimiter().GetCurrentVirtualCount());
}

TEST_F(RendererNotifs, GlobalCommandsReachEveryVoiceButThoseTheExceptionsCover) {
  CZuPBI* pA = NewVoice();
  CZuPBI* pB = NewVoice();
  CZuURenderer::EnqueueContext(pA);
  CZuURenderer::EnqueueContext(pB);
  // Both times are 0, so the stop has no transition.
  ActionParams stop = ZuMakeActionParams(ActionParamType_Stop, nullptr, 0, 0, ZuCurveInterpolation_Linear);
  CZuURenderer::ProcessCommandAnyNode(stop);
  // Neither has started: the stop ends them at once.
  for (CZuPBI* p : {pA, pB}) {
    EXPECT_TRUE(p->m_bWasStopped);
    // The flag is cleared so that the second command has to set it again. Otherwise the later
    // check would pass on what the first one left.
    p->m_bWasStopped = false;
  }
  ActionParamsExcept except{};
  // Only the base part is assigned: the exception command carries the same stop, and its own
  // members keep the zeros of the initialiser until the list is set.
  static_cast<ActionParams&>(except) = stop;
  ExceptionList empty;
  // The command holds a pointer to this local list, which therefore has to live until the call has
  // returned.
  except.pExeceptionList = &empty;
  ZuTestSeamCalls::Reset();
  CZuURenderer::ProcessCommandAnyNodeExcept(except);
  for (CZuPBI* p : {pA, pB}) EXPECT_TRUE(p->m_bWasStopped) << "an empty list excepts nothing";
  for (CZuPBI* p : {pA, pB}) CZuURenderer::EnqueueContextNotif(p, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
}

// While the bus graph is invalid, ProcessLimiters must leave both the voice's limiter array and
// the dirty flag alone. The flag is what makes the next call, with the graph valid again, catch up
// on the postponed rebuild.
TEST_F(RendererNotifs, DirtyLimitersAreRebuiltOnlyWhileTheBusGraphIsValid) {
  CZuPBI* pA = NewVoice();
  pA->m_bIsExemptedFromLimiter = false;
  CZuURenderer::EnqueueContext(pA);
  CZuURenderer::SetLimitersDirty();
  CZuURenderer::SetBusInvalid(true);
  CZuURenderer::ProcessLimiters();
  EXPECT_TRUE(pA->m_LimiterArray.IsEmpty());
  EXPECT_TRUE(CZuURenderer::LimitersDirty());
  CZuURenderer::SetBusInvalid(false);
  CZuURenderer::ProcessLimiters();
  EXPECT_FALSE(CZuURenderer::LimitersDirty());
  // A rebuilt array alone is not enough: the voice must also be counted in the limiter, which the
  // check of the current count covers.
  ASSERT_EQ(1u, pA->m_LimiterArray.Length());
  EXPECT_EQ(&CZuURenderer::GetGlobalLimiter(), pA->m_LimiterArray[0]);
  EXPECT_EQ(1u, CZuURenderer::GetGlobalLimiter().GetCurrentCount());
  CZuURenderer::EnqueueContextNotif(pA, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
}

TEST_F(RendererNotifs, AnUnloadedSlotStopsTheVoicesReadingItAtOnce) {
  CZuPBI* pA = NewVoice();
  CZuPBI* pB = NewVoice();
  // There is no slot at this address. It can only be compared with the voices' own pointers and
  // must not be followed.
  CZuUsageSlot* pSlot = reinterpret_cast<CZuUsageSlot*>(0x5100);
  pA->m_mediaRef.pUsageSlot = pSlot;
  CZuURenderer::EnqueueContext(pA);
  CZuURenderer::EnqueueContext(pB);
  CZuURenderer::StopAllUsingThisSlot(pSlot);
  EXPECT_TRUE(pA->m_bWasStopped);
  EXPECT_FALSE(pB->m_bWasStopped);
  // The pointer is cleared before the destruction is queued, so that ending the voice does not
  // meet an address with no slot behind it.
  pA->m_mediaRef.pUsageSlot = nullptr;
  for (CZuPBI* p : {pA, pB}) CZuURenderer::EnqueueContextNotif(p, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
}

// Voices are matched by the address of their media, so the contents of the two arrays do not
// matter. Both calls set the stopped flag, and the stop offset tells them apart: a plain stop
// leaves it at 0xFFFFFFFF, while a drop sets it to 0.
TEST_F(RendererNotifs, UnloadedMediaStopsItsVoicesAndADropEndsThemAtOnce) {
  ZuUInt8 media[16] = {};
  ZuUInt8 other[16] = {};
  struct Case {
    const char* what;
    bool bDrop;
    ZuUInt32 stopOffset;
  } cases[] = {{"stopped", false, 0xFFFFFFFFu}, {"dropped", true, 0}};
  for (const Case& c : cases) {
    CZuPBI* pA = NewVoice();
    CZuPBI* pB = NewVoice();
    pA->m_mediaRef.pDataPtr = media;
    pB->m_mediaRef.pDataPtr = other;
    CZuURenderer::EnqueueContext(pA);
    CZuURenderer::EnqueueContext(pB);
    if (c.bDrop) CZuURenderer::DropAllUsingThisMedia(media);
    else CZuURenderer::StopAllUsingThisMedia(media);
    EXPECT_TRUE(pA->m_bWasStopped) << c.what;
    EXPECT_EQ(c.stopOffset, pA->m_ulStopOffset) << c.what;
    EXPECT_FALSE(pB->m_bWasStopped) << c.what << ": other media, no lower-engine voice to ask";
    for (CZuPBI* p : {pA, pB}) {
      // The arrays belong to this test and not to the voices, so the voices must let go of them
      // before they end.
      p->m_mediaRef.pDataPtr = nullptr;
      End(p);
    }
    // Delivering within the loop finishes with this case's voices before the next case makes its
    // own pair.
    CZuURenderer::PerformContextNotif();
  }
}

// B is destroyed by its own pending notification. A has only a play pending, so Term delivers that
// first and then adds the second destruction itself, because A is still listed. That makes three
// deliveries but just one CZuPBI::Term for each voice.
TEST_F(RendererNotifs, TermDeliversWhatIsPendingThenFreesEveryVoice) {
  CZuPBI* pA = NewVoice();
  CZuPBI* pB = NewVoice();
  CZuURenderer::EnqueueContext(pA);
  CZuURenderer::EnqueueContext(pB);
  CZuURenderer::EnqueueContextNotif(pA, CtxStatePlay, CtxDestroyReasonFinished, 3.f);
  CZuURenderer::EnqueueContextNotif(pB, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
  CZuURenderer::Term();
  // Then A, still listed, is terminated too.
  EXPECT_EQ((std::vector<Delivered>{{CtxStatePlay, 0, 3}, {CtxStateToDestroy, 0, 0}, {CtxStateToDestroy, 0, 0}}),
            DeliveredNotifs());
  EXPECT_EQ(2u, ZuTestSeamCalls::Count("CZuPBI::Term"));
  EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
  EXPECT_EQ(0u, CZuURenderer::NumPendingContextNotifs());
}

// Removing nodes 0 and 3 leaves a hole at each of those places. The first hole takes the last
// node, 4, and the second, now at the end, is simply cut off, so 4, 1, 2 remain. The order of the
// nodes is not kept.
TEST_F(RendererNotifs, GarbageCollectionFillsEachHoleWithTheLastNode) {
  CZuParameterNodeBase* n[5];
  // The addresses 0x100 to 0x500 stand for no real nodes: they only have to be distinct and
  // non-null, and nothing may follow them.
  for (int i = 0; i < 5; ++i) n[i] = reinterpret_cast<CZuParameterNodeBase*>((uintptr_t)(0x100 * (i + 1)));
  for (CZuParameterNodeBase* p : n) ASSERT_EQ(ZU_Success, CZuURenderer::AddToActiveNodes(p));
  CZuURenderer::RemoveFromActiveNodes(n[0]);
  CZuURenderer::RemoveFromActiveNodes(n[3]);
  CZuURenderer::RemoveFromActiveNodes(reinterpret_cast<CZuParameterNodeBase*>(0x9999));  // not there
  // The length still counts the holes, while NumActiveNodes leaves them out. Removing a node that
  // is not there changes neither.
  EXPECT_EQ(5u, CZuURenderer::GetActiveNodes().Length()) << "holes wait for the end of the frame";
  EXPECT_EQ(3u, CZuURenderer::NumActiveNodes());
  CZuURenderer::GarbageCollectActiveNodes();
  const CZuURenderer::ZuArrayNodes& a = CZuURenderer::GetActiveNodes();
  ASSERT_EQ(3u, a.Length());
  EXPECT_EQ(n[4], a[0]);
  EXPECT_EQ(n[1], a[1]);
  EXPECT_EQ(n[2], a[2]);
  // With every place a hole, the collection finds no node to move and must shrink the array to
  // nothing.
  for (int i : {1, 2, 4}) CZuURenderer::RemoveFromActiveNodes(n[i]);
  CZuURenderer::GarbageCollectActiveNodes();
  EXPECT_TRUE(CZuURenderer::GetActiveNodes().IsEmpty());
}

}  // namespace

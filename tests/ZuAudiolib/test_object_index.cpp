#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

int g_liveObjects = 0;
int g_destroyCalls = 0;

template <CZuIndexable::ZuIndexableType T_KIND>
class TestObj : public CZuIndexableObj<T_KIND> {
 public:
  explicit TestObj(ZuUniqueID in_id) { this->m_key = in_id; ++g_liveObjects; }
  ~TestObj() override {
    --g_liveObjects;
    if (m_onDestroy) m_onDestroy();
  }
  void Destroy() override {
    ++g_destroyCalls;
    CZuIndexableObj<T_KIND>::Destroy();
  }
  static TestObj* Create(ZuUniqueID in_id) { return ZuNewIndexable<TestObj>(in_id); }

  std::function<void()> m_onDestroy;
};

typedef TestObj<CZuIndexable::Events> EventObj;
typedef TestObj<CZuIndexable::AudioNode> NodeObj;

class ObjectIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    g_liveObjects = 0;
    g_destroyCalls = 0;
    m_baseline = MemHooks::LiveCount();
    ASSERT_TRUE(m_index.Init());
    g_pIndex = &m_index;
  }
  void TearDown() override {
    m_index.Term();
    g_pIndex = nullptr;
    EXPECT_EQ(0, g_liveObjects);
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  template <class T>
  T* Add(ZuUniqueID in_id) {
    T* p = T::Create(in_id);
    EXPECT_NE(nullptr, p);
    EXPECT_EQ(ZU_Success, m_index.SetIDToPtr(T::kKind, p));
    return p;
  }

  CZuAudioLibIndex m_index;
  long m_baseline = 0;
};

TEST_F(ObjectIndex, EveryTableStartsWithElevenBucketsAndGrowsOnTheEleventhInsertion) {
  for (int k = 0; k < CZuIndexable::LAST_INDEX; ++k) EXPECT_EQ(11u, m_index.m_AllIndex[k].HashSize()) << k;

  std::vector<EventObj*> objs;
  for (ZuUniqueID id = 1; id <= 10; ++id) objs.push_back(Add<EventObj>(id));
  EXPECT_EQ(11u, m_index.Table(CZuIndexable::Events).HashSize()) << "10 entries in 11 buckets do not grow";
  objs.push_back(Add<EventObj>(11));
  EXPECT_EQ(29u, m_index.Table(CZuIndexable::Events).HashSize());
  EXPECT_EQ(11u, m_index.Table(CZuIndexable::Events).Length());
  // Every entry is still found after the rehash.
  for (ZuUniqueID id = 1; id <= 11; ++id) {
    CZuIndexable* p = m_index.GetPtrAndAddRef(CZuIndexable::Events, id);
    ASSERT_EQ(objs[id - 1], p);
    p->Release();
  }
  EXPECT_EQ(11u, m_index.Table(CZuIndexable::AudioNode).HashSize()) << "tables grow on their own";
  for (EventObj* p : objs) p->Release();
  EXPECT_EQ(0u, m_index.Table(CZuIndexable::Events).Length());
}

TEST_F(ObjectIndex, LookUpTakesOneReferenceAndTheLastReleaseRemovesAndDestroys) {
  EventObj* p = Add<EventObj>(42);
  EXPECT_EQ(1, p->GetRefCount());
  EXPECT_EQ(p, m_index.GetPtrAndAddRef<EventObj>(42));
  EXPECT_EQ(2, p->GetRefCount());
  p->Release();
  EXPECT_EQ(1u, m_index.Table(CZuIndexable::Events).Length());
  p->Release();
  EXPECT_EQ(0u, m_index.Table(CZuIndexable::Events).Length());
  EXPECT_EQ(nullptr, m_index.GetPtrAndAddRef(CZuIndexable::Events, 42));
  EXPECT_EQ(1, g_destroyCalls);
}

TEST_F(ObjectIndex, UnknownIdFindsNothingAndChangesNoCount) {
  // 12 shares a bucket with 1 in 11 buckets, so the walk passes over the object.
  EventObj* p = Add<EventObj>(1);
  EXPECT_EQ(nullptr, m_index.GetPtrAndAddRef(CZuIndexable::Events, 12));
  EXPECT_EQ(nullptr, m_index.GetPtrAndAddRef(CZuIndexable::AudioNode, 1)) << "each kind has its own table";
  EXPECT_EQ(1, p->GetRefCount());
  EXPECT_EQ(1u, m_index.Table(CZuIndexable::Events).Length());
  p->Release();
}

TEST_F(ObjectIndex, ObjectsAreFreedInTheCategoryOfTheirKind) {
  struct Case {
    CZuIndexable* (*create)(ZuUniqueID);
    ZuMemPoolId category;
  } cases[] = {
      {[](ZuUniqueID id) -> CZuIndexable* { return TestObj<CZuIndexable::Events>::Create(id); }, ZuMemID_Event},
      {[](ZuUniqueID id) -> CZuIndexable* { return TestObj<CZuIndexable::Actions>::Create(id); }, ZuMemID_Event},
      {[](ZuUniqueID id) -> CZuIndexable* { return TestObj<CZuIndexable::AudioNode>::Create(id); },
       ZuMemID_Structure},
      {[](ZuUniqueID id) -> CZuIndexable* { return TestObj<CZuIndexable::FxShareSet>::Create(id); },
       ZuMemID_Structure},
  };
  for (const Case& c : cases) {
    const long before = MemHooks::LiveCount(c.category);
    CZuIndexable* p = c.create(7);
    EXPECT_EQ(before + 1, MemHooks::LiveCount(c.category));
    p->Release();
    EXPECT_EQ(before, MemHooks::LiveCount(c.category));
  }
}

TEST_F(ObjectIndex, KeyZeroObjectIsDestroyedWithoutTouchingTheTable) {
  EventObj* pIndexed = Add<EventObj>(11);  // bucket 0, like key 0
  EventObj* pLoose = EventObj::Create(0);
  pLoose->Release();
  EXPECT_EQ(1, g_liveObjects);
  EXPECT_EQ(1u, m_index.Table(CZuIndexable::Events).Length());
  EXPECT_EQ(pIndexed, m_index.GetPtrAndAddRef<EventObj>(11));
  pIndexed->Release();
  pIndexed->Release();
}

TEST_F(ObjectIndex, DuplicateKeyIsRefusedAndTheLoserDoesNotUnlinkTheWinner) {
  EventObj* pWinner = Add<EventObj>(5);
  EventObj* pLoser = EventObj::Create(5);
  EXPECT_EQ(ZU_DuplicateUniqueID, m_index.SetIDToPtr(CZuIndexable::Events, pLoser));
  EventObj* pNoKey = EventObj::Create(0);
  EXPECT_EQ(ZU_InvalidID, m_index.SetIDToPtr(CZuIndexable::Events, pNoKey));
  pNoKey->Release();
  // The loser keeps its key (a caller may forget to clear it): its release must leave the winner.
  pLoser->Release();
  EXPECT_EQ(pWinner, m_index.GetPtrAndAddRef<EventObj>(5));
  pWinner->Release();
  pWinner->Release();
}

TEST_F(ObjectIndex, WriterMayReadItsOwnTable) {
  EventObj* p = Add<EventObj>(3);
  {
    AutoIndexWriteLock lock(m_index.Table(CZuIndexable::Events));
    CZuIndexable* pFound = m_index.GetPtrAndAddRef(CZuIndexable::Events, 3);
    EXPECT_EQ(p, pFound);
    // The last release inside the write lock removes the object under the same thread's lock.
    pFound->Release();
    p->Release();
  }
  EXPECT_EQ(0u, m_index.Table(CZuIndexable::Events).Length());
}

// The window between a count reaching 0 and the table's write lock: a look-up there must not revive
// the object, else the reviver's release removes it a second time.
bool g_bFoundInWindow = false;
class RacyObj : public CZuIndexableObj<CZuIndexable::Events> {
 public:
  explicit RacyObj(ZuUniqueID in_id) { m_key = in_id; ++g_liveObjects; }
  ~RacyObj() override { --g_liveObjects; }
  bool RemoveFromIndex() override {
    // Another thread's look-up, run at the worst moment.
    CZuIndexable* pFound = g_pIndex->GetPtrAndAddRef(CZuIndexable::Events, m_key);
    g_bFoundInWindow = pFound != nullptr;
    if (pFound) pFound->Release();
    return InternalRemove(Events);
  }
};

TEST_F(ObjectIndex, LookUpOfAnObjectOnItsWayOutFindsNothing) {
  RacyObj* p = ZuNewIndexable<RacyObj>(9);
  ASSERT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::Events, p));
  p->Release();
  EXPECT_FALSE(g_bFoundInWindow);
  EXPECT_EQ(0, g_liveObjects);
  EXPECT_EQ(0u, m_index.Table(CZuIndexable::Events).Length());
}

TEST_F(ObjectIndex, ObjectHeldByAnotherHolderIsKeptWhenTheCountRisesBeforeRemoval) {
  // A holder that takes a reference from another holder while the count is 0 (not through the
  // index) keeps the object; its own release removes it.
  EventObj* p = Add<EventObj>(4);
  p->AddRef();
  p->Release();
  EXPECT_EQ(1, p->GetRefCount());
  EXPECT_EQ(1u, m_index.Table(CZuIndexable::Events).Length());
  p->Release();
  EXPECT_EQ(0, g_liveObjects);
}

// A class whose first base is not the indexable part, as hierarchy nodes and buses are, and which
// lives in the bus table although its class binds it to the node kind.
struct NodeState {
  virtual ~NodeState() {}
  ZuUInt64 m_data[3] = {1, 2, 3};
};
class BusObj : public NodeState, public CZuIndexableObj<CZuIndexable::AudioNode> {
 public:
  explicit BusObj(ZuUniqueID in_id) { m_key = in_id; ++g_liveObjects; }
  ~BusObj() override { --g_liveObjects; }
  bool RemoveFromIndex() override { return InternalRemove(Busses); }
};

TEST_F(ObjectIndex, BusIsRemovedFromTheBusTableAndFreedFromItsCompleteObject) {
  BusObj* pBus = ZuNewIndexable<BusObj>(8);
  ASSERT_NE(static_cast<void*>(pBus), static_cast<void*>(static_cast<CZuIndexable*>(pBus)));
  ASSERT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::Busses, pBus));
  NodeObj* pNode = Add<NodeObj>(8);  // the same ID among nodes
  static_cast<CZuIndexable*>(pBus)->Release();
  EXPECT_EQ(0u, m_index.Table(CZuIndexable::Busses).Length());
  EXPECT_EQ(1u, m_index.Table(CZuIndexable::AudioNode).Length());
  pNode->Release();
}

TEST_F(ObjectIndex, ReleaseTempObjectsDropsOneReferenceOfTempIdsOnly) {
  NodeObj* pTemp = Add<NodeObj>(0x80000001u);
  NodeObj* pHeld = Add<NodeObj>(0x80000002u);
  pHeld->AddRef();  // a playing instance still uses it
  NodeObj* pAuthored = Add<NodeObj>(0x7FFFFFFFu);
  TestObj<CZuIndexable::FxCustom>* pFx = Add<TestObj<CZuIndexable::FxCustom>>(0x80000001u);
  EventObj* pEvent = Add<EventObj>(0x80000003u);  // not a swept table

  m_index.ReleaseTempObjects();
  EXPECT_EQ(3, g_liveObjects) << "only the plain temp sound and effect are gone";
  (void)pTemp;
  (void)pFx;
  EXPECT_EQ(0u, m_index.Table(CZuIndexable::FxCustom).Length());
  EXPECT_EQ(1, pHeld->GetRefCount());
  EXPECT_EQ(pHeld, m_index.GetPtrAndAddRef<NodeObj>(0x80000002u)) << "a survivor stays findable";
  pHeld->Release();
  EXPECT_EQ(1, pAuthored->GetRefCount());
  pHeld->Release();
  pAuthored->Release();
  pEvent->Release();
}

TEST_F(ObjectIndex, SweepSurvivesADestructorThatReleasesTheNextObjectOfItsChain) {
  // The temp object owns the only reference of an authored object that follows it in its bucket's
  // chain: walking on from the temp object after its release would read freed memory.
  NodeObj* pChild = Add<NodeObj>(11);
  ZuUniqueID tempId = 0x80000000u;
  while (tempId % 11 != 0) ++tempId;
  NodeObj* pTemp = Add<NodeObj>(tempId);  // pushed at the bucket's head, in front of the child
  ASSERT_EQ(pChild, pTemp->pNextItem);
  pTemp->m_onDestroy = [pChild] { pChild->Release(); };
  m_index.ReleaseTempObjects();
  EXPECT_EQ(0, g_liveObjects);
  EXPECT_EQ(0u, m_index.Table(CZuIndexable::AudioNode).Length());
}

struct SeqObj : TestObj<CZuIndexable::DynamicSequences> {
  explicit SeqObj(ZuUniqueID in_id) : TestObj(in_id) {}
  static SeqObj* Create(ZuUniqueID in_id) { return ZuNewIndexable<SeqObj>(in_id); }
  bool m_bClosed = false;
};
int g_seqVisits = 0;
bool SeqStillOpen(CZuIndexable& in_obj) {
  ++g_seqVisits;
  return !static_cast<SeqObj&>(in_obj).m_bClosed;
}

TEST_F(ObjectIndex, ReleaseDynamicSequencesDropsTheOpeningReferenceOfOpenSequencesOnly) {
  SeqObj* pOpen = Add<SeqObj>(100);
  SeqObj* pClosed = Add<SeqObj>(101);
  pClosed->AddRef();          // a voice still plays it
  pClosed->m_bClosed = true;  // and its Close gave the opening reference back
  pClosed->Release();
  g_seqVisits = 0;
  m_index.ReleaseDynamicSequences(SeqStillOpen);
  EXPECT_EQ(2, g_seqVisits);
  EXPECT_EQ(1, g_liveObjects) << "the open one is gone";
  (void)pOpen;
  EXPECT_EQ(1, pClosed->GetRefCount());
  pClosed->Release();
}

TEST_F(ObjectIndex, TermReleasesAcousticTexturesOnceEachEvenWhenOneIsStillHeld) {
  typedef TestObj<CZuIndexable::VirtualAcoustics> TextureObj;
  Add<TextureObj>(1);
  TextureObj* pHeld = Add<TextureObj>(2);
  pHeld->AddRef();
  m_index.Term();  // must not loop on the one still held
  EXPECT_EQ(1, g_liveObjects);
  EXPECT_EQ(0u, m_index.Table(CZuIndexable::VirtualAcoustics).HashSize());
  pHeld->Release();  // no table any more: destroyed without one
  EXPECT_EQ(0, g_liveObjects);
}

TEST_F(ObjectIndex, InitFailsCleanlyOnEveryAllocation) {
  m_index.Term();
  const long failing = ZuTest::SweepAllocationFailures([] {
    CZuAudioLibIndex index;
    const bool ok = index.Init();
    index.Term();
    return ok;
  });
  EXPECT_EQ(CZuIndexable::LAST_INDEX, failing);
  ASSERT_TRUE(m_index.Init());
}

TEST_F(ObjectIndex, FailedGrowthKeepsTheOldBucketsAndStillInserts) {
  std::vector<EventObj*> objs;
  for (ZuUniqueID id = 1; id <= 10; ++id) objs.push_back(Add<EventObj>(id));
  EventObj* p = EventObj::Create(11);
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::Events, p));
  EXPECT_TRUE(MemHooks::FailureHappened());
  EXPECT_EQ(11u, m_index.Table(CZuIndexable::Events).HashSize());
  EXPECT_EQ(p, m_index.GetPtrAndAddRef<EventObj>(11));
  p->Release();
  p->Release();
  for (EventObj* o : objs) o->Release();
}

}  // namespace

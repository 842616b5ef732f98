/*
 * Exercises lists that link the caller's own nodes in one or both directions, a list that copies
 * values into nodes of its own, and a pool that hands out slots from fixed-size chunks. The
 * linking lists are judged by walking them and comparing the result with what First, Last and
 * Length report. For the value list and the pool, the fixture's count of outstanding allocations
 * shows when a node or chunk is taken, reused or given back, and the count of live items shows
 * that each one is destroyed.
 */
#include <vector>

#include "ZU/SoundEngine/Common/ZuDynaBlkPool.h"
#include "ZU/SoundEngine/Common/ZuList2.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuListBareTwoWay.h"
#include "ZuContainerTestItems.h"

using ZuTest::MemHooks;

namespace {

struct Node {
  Node* pNextItem = nullptr;
  Node* pNextLightItem = nullptr;
  int v = 0;
};

template <class L>
std::vector<int> Order(const L& l) {
  std::vector<int> v;
  for (Node* p : l) v.push_back(p->v);
  return v;
}

// Whatever the policies, First/Last/Length follow the links.
template <class L>
void ExpectConsistent(const L& l) {
  // The walk is the reference: a stored count or last pointer is separate state that a faulty
  // insertion or removal could leave out of step with the links.
  const std::vector<int> v = Order(l);
  EXPECT_EQ(v.size(), l.Length());
  EXPECT_EQ(v.empty(), l.IsEmpty());
  if (v.empty()) {
    EXPECT_EQ(nullptr, l.First());
    EXPECT_EQ(nullptr, l.Last());
  } else {
    EXPECT_EQ(v.front(), l.First()->v);
    EXPECT_EQ(v.back(), l.Last()->v);
  }
}

}  // namespace

template <class L>
class ListBareTest : public ::testing::Test {
 protected:
  Node nodes[8];
  void SetUp() override {
    for (int i = 0; i < 8; ++i) nodes[i].v = i;
  }
};

// The kinds differ in what they store besides the first item: the last pointer, the last pointer
// and a count, a count alone, or nothing more. What is not stored has to be found by walking, yet
// the same calls must give the same answers.
typedef ::testing::Types<ZuListBare<Node>, ZuListBare<Node, ZuListBareNextItem, ZuCountPolicyWithCount>,
                         ZuListBare<Node, ZuListBareNextItem, ZuCountPolicyWithCount, ZuLastPolicyNoLast>,
                         ZuListBareLight<Node>>
    ListKinds;
TYPED_TEST_SUITE(ListBareTest, ListKinds);

TYPED_TEST(ListBareTest, AddInsertAndRemove) {
  TypeParam l;
  Node* n = this->nodes;
  ExpectConsistent(l);
  l.AddLast(&n[1]);
  l.AddFirst(&n[0]);
  l.AddLast(&n[3]);
  auto it = l.BeginEx();
  ++it;
  ++it;
  // The iterator stands on 3 here, after two steps through 0, 1, 3. Insert links the new item in
  // front and leaves the iterator on it.
  l.Insert(it, &n[2]);  // before 3
  EXPECT_EQ(&n[2], it.pItem);
  auto end = l.FindEx(nullptr);
  // The search for null runs to the end, and an insertion there must also move a stored last
  // pointer.
  l.Insert(end, &n[4]);  // at the end
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), Order(l));
  ExpectConsistent(l);

  EXPECT_EQ(ZU_Success, l.Remove(&n[4]));  // the last: Last moves back
  ExpectConsistent(l);
  EXPECT_EQ(ZU_Fail, l.Remove(&n[4]));
  EXPECT_EQ(ZU_Success, l.RemoveFirst());
  // The second argument is the predecessor; after RemoveFirst the list is 1, 2, 3, so 1 stands
  // before 2.
  EXPECT_EQ(ZU_Success, l.RemoveItem(&n[2], &n[1]));
  EXPECT_EQ((std::vector<int>{1, 3}), Order(l));
  ExpectConsistent(l);
  l.AddLast(&n[5]);
  EXPECT_EQ(5, l.Last()->v);
  l.RemoveAll();
  ExpectConsistent(l);
  EXPECT_EQ(ZU_Fail, l.RemoveFirst());
}

TYPED_TEST(ListBareTest, RemoveWhileIterating) {
  TypeParam l;
  for (Node& n : this->nodes) l.AddLast(&n);
  for (auto it = l.BeginEx(); it != l.End();) {
    // 6 goes as well, so that 5, 6 and 7 are erased one after the other: the predecessor stays at
    // 4, which must end up as the last item.
    if (it.pItem->v % 2 || it.pItem->v == 6)
      it = l.Erase(it);
    else
      ++it;
  }
  EXPECT_EQ((std::vector<int>{0, 2, 4}), Order(l));
  ExpectConsistent(l);
  l.AddLast(&this->nodes[7]);  // the last pointer survived removal of the old last
  EXPECT_EQ((std::vector<int>{0, 2, 4, 7}), Order(l));

  TypeParam other;
  other.Transfer(l);
  EXPECT_TRUE(l.IsEmpty());
  EXPECT_EQ((std::vector<int>{0, 2, 4, 7}), Order(other));
  ExpectConsistent(other);
  EXPECT_EQ(other.FindEx(&this->nodes[4]).pPrevItem, &this->nodes[2]);
}

TEST(ListBareLayout, LightListIsOnePointer) {
  EXPECT_EQ(sizeof(void*), sizeof(ZuListBareLight<Node>));
  EXPECT_EQ(2 * sizeof(void*), sizeof(ZuListBare<Node>));
}

namespace {
struct TwoWayNode {
  TwoWayNode* pNextLightItem = nullptr;
  TwoWayNode* pPrevLightItem = nullptr;
  int v = 0;
};

// The order forwards, checked against the links backwards.
std::vector<int> TwoWayOrder(const ZuListBareTwoWay<TwoWayNode>& in_l) {
  std::vector<int> v;
  const TwoWayNode* pPrev = nullptr;
  for (TwoWayNode* p : in_l) {
    EXPECT_EQ(pPrev, p->pPrevLightItem) << "at " << p->v;
    v.push_back(p->v);
    pPrev = p;
  }
  EXPECT_EQ(v.empty(), in_l.IsEmpty());
  return v;
}
}  // namespace

// Removal of the first, a middle and the last item, of one not linked (also one linked in another
// list) and of the only one; removal while walking with the next item read first.
TEST(ListBareTwoWay, RemovesAnyItemAndRefusesOthers) {
  TwoWayNode n[6];
  for (int i = 0; i < 6; ++i) n[i].v = i;
  ZuListBareTwoWay<TwoWayNode> l, other;
  EXPECT_EQ(nullptr, l.First());
  for (int i = 0; i < 5; ++i) l.AddFirst(&n[i]);
  EXPECT_EQ((std::vector<int>{4, 3, 2, 1, 0}), TwoWayOrder(l));
  other.AddFirst(&n[5]);

  struct Case {
    int remove;
    ZURESULT want;
    std::vector<int> left;
  } cases[] = {
      {2, ZU_Success, {4, 3, 1, 0}},  // middle
      {2, ZU_Fail, {4, 3, 1, 0}},     // again
      {4, ZU_Success, {3, 1, 0}},     // first
      {0, ZU_Success, {3, 1}},        // last
      {5, ZU_Fail, {3, 1}},           // the first of another list
  };
  // Item 5 heads another list, so its back link is null like that of this list's first item;
  // Remove must still refuse it.
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, l.Remove(&n[c.remove])) << c.remove;
    EXPECT_EQ(c.left, TwoWayOrder(l)) << c.remove;
  }
  EXPECT_EQ((std::vector<int>{5}), std::vector<int>{other.First()->v});
  EXPECT_EQ(nullptr, n[2].pNextLightItem);
  EXPECT_EQ(nullptr, n[2].pPrevLightItem);

  l.AddFirst(&n[2]);  // a removed item may come back
  for (TwoWayNode* p = l.First(); p;) {
    // Remove clears the item's links, so the next item is read beforehand. The walk goes over 2,
    // 3, 1 and keeps 3.
    TwoWayNode* pNext = p->pNextLightItem;
    if (p->v != 3) {
      EXPECT_EQ(ZU_Success, l.Remove(p));
    }
    p = pNext;
  }
  EXPECT_EQ((std::vector<int>{3}), TwoWayOrder(l));
  // As the only item, 3 has null links on both sides, just like an item in no list, so null links
  // alone cannot decide whether Remove succeeds.
  EXPECT_EQ(ZU_Success, l.Remove(&n[3]));
  EXPECT_TRUE(l.IsEmpty());
  EXPECT_EQ(ZU_Fail, l.Remove(&n[3]));
}

// ---------------------------------------------------------------------------------------------------
// CZuList2

TEST_F(ContainerTest, List2UsesItsBlockThenSingleNodes) {
  CZuList2<Tracked> l;
  ASSERT_EQ(ZU_Success, l.Init(4));
  EXPECT_EQ(1, Live());
  for (int i = 0; i < 4; ++i) ASSERT_NE(nullptr, l.AddLast(Tracked(i)));
  EXPECT_EQ(1, Live());  // all from the block
  // The four block nodes are taken, so this item and the next cost one allocation each: 1 + 2 = 3.
  ASSERT_NE(nullptr, l.AddFirst(Tracked(-1)));
  ASSERT_NE(nullptr, l.AddLast(Tracked(4)));
  EXPECT_EQ(3, Live());
  EXPECT_EQ(6u, l.Length());
  EXPECT_EQ(-1, l.First()->value);
  EXPECT_EQ(4, l.Last()->value);
  EXPECT_EQ(6, Tracked::s_live);

  EXPECT_EQ(ZU_Success, l.Remove(Tracked(-1)));  // a single node: freed
  EXPECT_EQ(2, Live());
  EXPECT_EQ(ZU_Success, l.Remove(Tracked(2)));  // a block node: kept
  EXPECT_EQ(2, Live());
  EXPECT_EQ(ZU_Fail, l.Remove(Tracked(2)));
  ASSERT_NE(nullptr, l.AddLast(Tracked(5)));  // reuses the kept block node
  EXPECT_EQ(2, Live());
  std::vector<int> v;
  for (auto it = l.Begin(); it != l.End(); ++it) v.push_back(it->Check());
  EXPECT_EQ((std::vector<int>{0, 1, 3, 4, 5}), v);

  // 5 is the last item and is erased, so Last has to fall back to 4.
  for (auto it = l.BeginEx(); it != l.End();) it = (it->value % 2) ? l.Erase(it) : (++it, it);
  EXPECT_EQ(4, l.Last()->value);
  EXPECT_EQ(2u, l.Length());
  EXPECT_EQ(nullptr, l.Exists(Tracked(1)));
  EXPECT_NE(nullptr, l.Exists(Tracked(4)));

  l.Term();
  EXPECT_EQ(0, Live());
  EXPECT_EQ(0, Tracked::s_live);
  EXPECT_TRUE(l.IsEmpty());
  EXPECT_EQ(0u, l.Length());
}

TEST_F(ContainerTest, List2TermFreesMixedNodes) {
  CZuList2<int, int, ZuAllocAndKeep> l;
  ASSERT_EQ(ZU_Success, l.Init(2));
  for (int i = 0; i < 6; ++i) l.AddLast(i);
  EXPECT_EQ(5, Live());
  l.RemoveFirst();      // block node
  l.Remove(5);          // single node, kept with ZuAllocAndKeep
  EXPECT_EQ(5, Live());
  l.AddFirst(9);
  l.AddFirst(8);
  EXPECT_EQ(5, Live());  // both reused
  // The reused nodes were added at the front, so block nodes and single nodes are mixed in the
  // chain; Term has to free the single ones one by one and the block once.
  l.Term();
  EXPECT_EQ(0, Live());
  ASSERT_EQ(ZU_Success, l.Init(3));  // usable again after Term
  l.AddLast(1);
  EXPECT_EQ(1, Live());
}

TEST_F(ContainerTest, List2ReportsFailedAllocations) {
  CZuList2<int, int> l;
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, l.Init(8));
  // The failure set by FailAt(1) was used up by the first Init, so this one goes through without a
  // reset.
  ASSERT_EQ(ZU_Success, l.Init(1));
  l.AddLast(1);
  // The only block node holds 1, so both additions need memory. FailFrom fails each allocation
  // from the next one on, where FailAt would fail just one.
  MemHooks::FailFrom(1);
  EXPECT_EQ(nullptr, l.AddLast(2));
  EXPECT_EQ(nullptr, l.AddFirst(0));
  MemHooks::FailAt(0);
  EXPECT_EQ(1u, l.Length());
  EXPECT_EQ(1, *l.First());
  EXPECT_EQ(1, *l.Last());
}

// ---------------------------------------------------------------------------------------------------
// ZuDynaBlkPool

typedef ZuDynaBlkPool<Tracked, 4> TrackedPool;

TEST_F(ContainerTest, PoolChunkGoesWhenItsLastUsedSlotIsDeleted) {
  TrackedPool pool;
  std::vector<Tracked*> items;
  for (int i = 0; i < 5; ++i) items.push_back(pool.New(i));
  EXPECT_EQ(2u, pool.ChunkCount());
  EXPECT_EQ(2, Live());
  EXPECT_EQ(5, Tracked::s_live);

  pool.Delete(items[4]);  // the only used slot of the second chunk
  EXPECT_EQ(1u, pool.ChunkCount());
  EXPECT_EQ(1, Live());
  EXPECT_EQ(4, Tracked::s_live);

  Tracked* fresh = pool.New(9);  // the remaining chunk is full
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(2u, pool.ChunkCount());
  EXPECT_EQ(2, Live());

  // New takes the first chunk with room, from the newest; a freed slot of an older chunk is used
  // before any further chunk.
  pool.Delete(items[1]);
  std::vector<Tracked*> more;
  // The newest chunk holds only fresh, so these three fill it: 1 + 3 = 4. The New after them has
  // to fall back to the slot freed in the older chunk.
  for (int i = 0; i < 3; ++i) more.push_back(pool.New(20 + i));
  EXPECT_EQ(2u, pool.ChunkCount());
  Tracked* again = pool.New(10);
  EXPECT_EQ(items[1], again);
  EXPECT_EQ(2u, pool.ChunkCount());

  // These are the eight remaining items, two full chunks; items[4] is left out because it was
  // deleted above.
  more.insert(more.end(), {items[0], again, items[2], items[3], fresh});
  for (Tracked* p : more) {
    EXPECT_EQ(p, p->self);
    pool.Delete(p);
  }
  EXPECT_EQ(0u, pool.ChunkCount());
  EXPECT_EQ(0, Live());
  EXPECT_EQ(0, Tracked::s_live);
  pool.Delete(nullptr);
}

TEST_F(ContainerTest, PoolSlotsAreDistinctAndAligned) {
  // Five floats take 20 bytes, which the alignment rounds up to 32; slots packed 20 bytes apart
  // would fail the check below.
  struct alignas(16) Wide {
    float f[5];
  };
  ZuDynaBlkPool<Wide, 3> pool;
  std::vector<Wide*> v;
  for (int i = 0; i < 10; ++i) {
    Wide* p = pool.New();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, (ZuUIntPtr)p % 16);
    for (Wide* q : v) EXPECT_NE(p, q);
    v.push_back(p);
  }
  // Ten items in chunks of three: 3 + 3 + 3 + 1.
  EXPECT_EQ(4u, pool.ChunkCount());
  pool.Term();
  EXPECT_EQ(0, Live());
}

TEST_F(ContainerTest, PoolReportsFailureAndKeepsItsItems) {
  TrackedPool pool;
  std::vector<Tracked*> items;
  for (int i = 0; i < 4; ++i) items.push_back(pool.New(i));
  MemHooks::FailAt(1);
  // The one chunk is full, so New needs a second; when that fails, no item is constructed and the
  // first four stay as they are.
  EXPECT_EQ(nullptr, pool.New(4));
  MemHooks::FailAt(0);
  EXPECT_EQ(1u, pool.ChunkCount());
  EXPECT_EQ(4, Tracked::s_live);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(i, items[i]->Check());
  for (Tracked* p : items) pool.Delete(p);
}

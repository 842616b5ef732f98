/*
 * Puts the atomic list through its single-threaded rules: free nodes are reused before memory is
 * asked for, duplicates are separate entries, and a failed addition leaves earlier ones findable.
 * Fixture tests share one list and its counting memory hooks, and compare allocation counts and
 * node addresses before and after a call. The last test runs the list on an arena of its own at
 * high addresses. In both setups the list is terminated before the memory manager it allocates
 * from.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuAtomicList.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

const ZuMemPoolId kCat = ZuMemID_GameSim;

class AtomicListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
  }
  void TearDown() override {
    // The leak check needs this order: nodes are given back first, then counted, while the memory
    // manager is still up.
    ZuAtomicListTerm(&m_list, kCat);
    EXPECT_EQ(0, MemHooks::LiveCount(kCat));
    MemHooks::TermMemoryMgr();
  }

  // Follows the raw links, so free nodes count as well as those in use.
  ZuUInt32 CountNodes() const {
    ZuUInt32 n = 0;
    for (ZuAtomicListNode* p = m_list.pFirst.load(); p; p = p->Next()) ++n;
    return n;
  }

  // Passes each node found back in as the start of the next search, giving one entry per duplicate
  // and none for an absent pointer.
  std::vector<void*> Holding(void* in_pData) {
    std::vector<void*> nodes;
    for (ZuAtomicListNode* p = ZuAtomicListGetFirst(&m_list, in_pData); p;
         p = ZuAtomicListGetNext(&m_list, in_pData, p))
      nodes.push_back(p);
    return nodes;
  }

  ZuAtomicList m_list;
  // Only the addresses of these serve as list data; their values are never read.
  int m_items[8] = {};
};

TEST_F(AtomicListTest, InitMakesFreeNodesThatAddsUseBeforeAllocating) {
  ASSERT_EQ(ZU_Success, ZuAtomicListInit(&m_list, 3, kCat));
  EXPECT_EQ(3, MemHooks::LiveCount(kCat));
  EXPECT_EQ(nullptr, ZuAtomicListGetFirst(&m_list, nullptr)) << "free nodes are not in use, even with null data";

  // Read after Init, so the three nodes made there are not counted against the additions.
  const long before = MemHooks::AllocationCount();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ZU_Success, ZuAtomicListAdd(&m_list, &m_items[i], kCat));
  EXPECT_EQ(before, MemHooks::AllocationCount());
  ASSERT_EQ(ZU_Success, ZuAtomicListAdd(&m_list, &m_items[3], kCat));
  EXPECT_EQ(before + 1, MemHooks::AllocationCount());
  EXPECT_EQ(4u, CountNodes());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(1u, Holding(&m_items[i]).size()) << i;
}

TEST_F(AtomicListTest, RemoveThenAddOfAnotherPointerReusesTheNode) {
  ASSERT_EQ(ZU_Success, ZuAtomicListInit(&m_list, 0, kCat));
  ASSERT_EQ(ZU_Success, ZuAtomicListAdd(&m_list, &m_items[0], kCat));
  ASSERT_EQ(ZU_Success, ZuAtomicListAdd(&m_list, &m_items[1], kCat));
  // Kept to show by address that the later addition lands in this very node.
  ZuAtomicListNode* pNode = ZuAtomicListGetFirst(&m_list, &m_items[0]);
  ASSERT_NE(nullptr, pNode);

  ZuAtomicListRemove(&m_list, &m_items[0]);
  EXPECT_EQ(nullptr, ZuAtomicListGetFirst(&m_list, &m_items[0]));
  const long before = MemHooks::AllocationCount();
  ASSERT_EQ(ZU_Success, ZuAtomicListAdd(&m_list, &m_items[2], kCat));
  EXPECT_EQ(before, MemHooks::AllocationCount());
  EXPECT_EQ(pNode, ZuAtomicListGetFirst(&m_list, &m_items[2]));
  EXPECT_EQ(&m_items[2], pNode->Data());
  EXPECT_EQ(2u, CountNodes());
  EXPECT_NE(nullptr, ZuAtomicListGetFirst(&m_list, &m_items[1]));
}

TEST_F(AtomicListTest, DuplicatesAreFoundInTurnAndRemovedOneOrAll) {
  ASSERT_EQ(ZU_Success, ZuAtomicListInit(&m_list, 0, kCat));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ZU_Success, ZuAtomicListAdd(&m_list, &m_items[0], kCat));
  ASSERT_EQ(ZU_Success, ZuAtomicListAdd(&m_list, &m_items[1], kCat));
  // Another item was added in between, so the search has to step over a node that does not match.
  ASSERT_EQ(ZU_Success, ZuAtomicListAdd(&m_list, &m_items[0], kCat));
  EXPECT_EQ(4u, Holding(&m_items[0]).size());
  // A null previous node makes the search start from the front.
  EXPECT_EQ(Holding(&m_items[0]).front(), ZuAtomicListGetNext(&m_list, &m_items[0], nullptr));

  ZuAtomicListRemove(&m_list, &m_items[0]);
  EXPECT_EQ(3u, Holding(&m_items[0]).size());
  ZuAtomicListRemoveAll(&m_list, &m_items[0]);
  EXPECT_TRUE(Holding(&m_items[0]).empty());
  EXPECT_EQ(1u, Holding(&m_items[1]).size());
  ZuAtomicListRemove(&m_list, &m_items[5]);  // not there: nothing happens
  // Four copies and one other item made five nodes; removal frees them for reuse but leaves them
  // linked.
  EXPECT_EQ(5u, CountNodes());
}

TEST_F(AtomicListTest, AllocationFailuresInInitAndAddAreReportedAndKeepTheList) {
  ZuTest::SweepAllocationFailures([&] {
    ZuAtomicList list;
    const ZURESULT r = ZuAtomicListInit(&list, 4, kCat);
    const bool ok = r == ZU_Success;
    if (!ok) {
      EXPECT_EQ(ZU_InsufficientMemory, r);
    }
    // Terminated after a failed Init too, so nodes made before the failure are not leaked.
    ZuAtomicListTerm(&list, kCat);
    return ok;
  });

  ZuTest::SweepAllocationFailures([&] {
    ZuAtomicList list;
    EXPECT_EQ(ZU_Success, ZuAtomicListInit(&list, 0, kCat));
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
      const ZURESULT r = ZuAtomicListAdd(&list, &m_items[i], kCat);
      ok = r == ZU_Success;
      if (!ok) {
        EXPECT_EQ(ZU_InsufficientMemory, r);
        EXPECT_EQ(nullptr, ZuAtomicListGetFirst(&list, &m_items[i]));
      }
      // Runs after a failed addition as well: if the third fails (i = 2), items 0 and 1 must still
      // be found.
      for (int j = 0; j < i; ++j) EXPECT_NE(nullptr, ZuAtomicListGetFirst(&list, &m_items[j]));
    }
    ZuAtomicListTerm(&list, kCat);
    return ok;
  });
}

// Host hooks that hand out memory far above 4 GiB, to show that a node keeps the whole address of
// the next one (a 32-bit link would lose the upper half).
namespace high {
ZuUInt8* g_pArena = nullptr;
size_t g_uUsed = 0;
const size_t kArenaSize = 1 << 20;

// Bump allocator: rounds the used offset up to the alignment, a power of two of at least 16. With
// 24 bytes used and alignment 16, the block starts at (24 + 15) & ~15 = 32. A request that does
// not fit returns null and leaves the offset alone.
void* Malign(ZuMemPoolId, size_t in_uSize, ZuUInt32 in_uAlign) {
  if (in_uAlign < 16) in_uAlign = 16;
  size_t at = (g_uUsed + in_uAlign - 1) & ~(size_t)(in_uAlign - 1);
  if (at + in_uSize > kArenaSize) return nullptr;
  g_uUsed = at + in_uSize;
  return g_pArena + at;
}
void* Malloc(ZuMemPoolId id, size_t in_uSize) { return Malign(id, in_uSize, 16); }
void* ReallocAligned(ZuMemPoolId, void*, size_t, ZuUInt32) { return nullptr; }
void* Realloc(ZuMemPoolId, void*, size_t) { return nullptr; }
// Nothing is reused; the whole arena goes at once with munmap.
void Free(ZuMemPoolId, void*) {}
}  // namespace high

TEST(AtomicListHighAddresses, NodesAbove4GiBAreLinkedByTheirFullAddress) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "32-bit build: no address above 4 GiB";
  void* hint = reinterpret_cast<void*>((ZuUIntPtr)0x5A5A00000000ull);
  void* pArena = mmap(hint, high::kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, pArena);
  // The hint does not bind mmap, so the address actually given is checked.
  ASSERT_GT((ZuUInt64)(ZuUIntPtr)pArena, 0xFFFFFFFFull);
  high::g_pArena = static_cast<ZuUInt8*>(pArena);
  high::g_uUsed = 0;

  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  settings.pfMalloc = high::Malloc;
  settings.pfMalign = high::Malign;
  settings.pfRealloc = high::Realloc;
  settings.pfReallocAligned = high::ReallocAligned;
  settings.pfFree = high::Free;
  settings.tempAllocSettings[0].uMinimumBlockCount = 0;
  if (ZU::MemoryMgr::IsInitialized()) ZU::MemoryMgr::Term();
  ASSERT_EQ(ZU_Success, ZU::MemoryMgr::Init(&settings));

  ZuAtomicList list;
  int items[16];
  // Four nodes come from Init and twelve from the additions, so links made both ways are covered.
  ASSERT_EQ(ZU_Success, ZuAtomicListInit(&list, 4, kCat));
  for (int& item : items) ASSERT_EQ(ZU_Success, ZuAtomicListAdd(&list, &item, kCat));
  ZuUInt32 n = 0;
  for (ZuAtomicListNode* p = list.pFirst.load(); p; p = p->Next(), ++n) {
    // The bounds are checked before the loop reads the node's link, so a cut address fails here
    // instead of being dereferenced.
    ASSERT_GE((ZuUInt8*)p, high::g_pArena);
    ASSERT_LT((ZuUInt8*)p, high::g_pArena + high::g_uUsed);
  }
  EXPECT_EQ(16u, n);
  for (int& item : items) EXPECT_NE(nullptr, ZuAtomicListGetFirst(&list, &item));
  ZuAtomicListRemove(&list, &items[15]);  // the last one walks past every node
  EXPECT_EQ(nullptr, ZuAtomicListGetFirst(&list, &items[15]));
  ZuAtomicListTerm(&list, kCat);

  ZU::MemoryMgr::Term();
  munmap(pArena, high::kArenaSize);
}

}  // namespace

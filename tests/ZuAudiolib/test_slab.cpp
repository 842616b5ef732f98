/*
 * Pins down the placement and reuse rules of CZuSlabAllocator from a single thread. A slab is
 * aligned to its own power-of-two size and keeps its header at the top end, with allocations
 * handed out downwards from just below it. A slab that cannot fit a request is reset in place if
 * everything in it was freed; otherwise it is retired and becomes usable again once its last
 * allocation is freed. Init must come before Alloc, and Term gives back the memory and the
 * thread-local slot. Most tests use 1000-byte blocks in 4096-byte slabs, so that exactly four fit.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuSlabAllocator.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;
typedef CZuSlabAllocator::SlabEntry SlabEntry;

namespace {

// The header follows the pointer width: 20 bytes on 32-bit builds, 24 on 64-bit ones.
static_assert(sizeof(SlabEntry) == (sizeof(void*) == 4 ? 20 : 24), "slab header layout");
const ZuUInt32 kHeader = (ZuUInt32)sizeof(SlabEntry);

// TearDown terminates m_slabs even after a failed test, then checks that no block of the
// allocator's memory category is left before the memory manager goes.
class SlabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
  }
  void TearDown() override {
    m_slabs.Term();
    EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_JobMgr));
    MemHooks::TermMemoryMgr();
  }

  // Clears the low bits of the address to find the slab's start, which works because slabs are
  // aligned to their size. With size 4096, address 0x5F80 gives 0x5000. The size must be a power
  // of two.
  static ZuUIntPtr SlabOf(void* p, ZuUInt32 in_uSize) { return (ZuUIntPtr)p & ~(ZuUIntPtr)(in_uSize - 1); }

  CZuSlabAllocator m_slabs;
};

TEST_F(SlabTest, InitAcceptsOnlyPowersOfTwoWithinLimits) {
  struct Case {
    ZuUInt32 uSize;
    ZURESULT expected;
  } cases[] = {
      {8000, ZU_InvalidParameter}, {8192, ZU_Success},          {0, ZU_InvalidParameter},
      {32, ZU_InvalidParameter},   {64, ZU_Success},            {0x80000000u, ZU_InvalidParameter},
      {8193, ZU_InvalidParameter}, {0x40000000u, ZU_Success},
  };
  for (const Case& c : cases) {
    CZuSlabAllocator slabs;
    EXPECT_EQ(c.expected, slabs.Init(0, c.uSize)) << c.uSize;
    // A refused Init must leave the size at 0, as if it had never been called.
    EXPECT_EQ(c.expected == ZU_Success ? c.uSize : 0u, slabs.SlabSize());
    slabs.Term();
  }
  ASSERT_EQ(ZU_Success, m_slabs.Init(2, 8192));
  EXPECT_EQ(ZU_AlreadyInitialized, m_slabs.Init(2, 8192));
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_JobMgr)) << "the initial slabs are one block";
}

TEST_F(SlabTest, AllocationsGrowDownFromTheHeaderAndRespectAlignment) {
  const ZuUInt32 kSize = 4096;
  ASSERT_EQ(ZU_Success, m_slabs.Init(1, kSize));
  ZuUInt8* a = static_cast<ZuUInt8*>(m_slabs.Alloc(100, 1));
  ASSERT_NE(nullptr, a);
  const ZuUIntPtr slab = SlabOf(a, kSize);
  // With a 24-byte header the offset is 4096 - 24 - 100 = 3972.
  EXPECT_EQ(slab + kSize - kHeader - 100, (ZuUIntPtr)a);
  ZuUInt8* b = static_cast<ZuUInt8*>(m_slabs.Alloc(10, 64));
  EXPECT_EQ(0u, (ZuUIntPtr)b % 64);
  EXPECT_LE(b + 10, a);
  // Together with the line above, this says that b is the highest 64-byte boundary that fits.
  // Below offset 3972, ten bytes end at 3962, which rounds down to 3904; another 64 bytes up would
  // overlap a.
  EXPECT_GT(b + 64, a - 10);
  EXPECT_NE(m_slabs.Alloc(0, 0), m_slabs.Alloc(0, 0)) << "empty requests still get distinct addresses";
  EXPECT_EQ(nullptr, m_slabs.Alloc(10, 3));
  EXPECT_EQ(nullptr, m_slabs.Alloc(10, kSize * 2));
  EXPECT_EQ(slab, SlabOf(m_slabs.Alloc(8, kSize), kSize)) << "an alignment of the slab size gives its start";
}

TEST_F(SlabTest, RequestsLargerThanTheRoomUnderTheHeaderAreRefused) {
  const ZuUInt32 kSize = 8192;
  ASSERT_EQ(ZU_Success, m_slabs.Init(1, kSize));
  ZuUInt8* pSmall = static_cast<ZuUInt8*>(m_slabs.Alloc(16, 4));
  ASSERT_NE(nullptr, pSmall);
  // One byte more than an empty slab can hold, so a new slab would not help either. With a 24-byte
  // header the limit is 8192 - 24 = 8168 bytes.
  EXPECT_EQ(nullptr, m_slabs.Alloc(kSize - kHeader + 1, 1));
  // Sizes this large would wrap if a header size were added or the value cut to 32 bits, so they
  // must be refused before such arithmetic.
  EXPECT_EQ(nullptr, m_slabs.Alloc((size_t)-1, 1));
  EXPECT_EQ(nullptr, m_slabs.Alloc((size_t)0x80000000u, 1));
  EXPECT_EQ(0u, m_slabs.NumAdditionalSlabs()) << "a refused request neither retires the slab nor makes one";
  // The block lies directly below the first one, so the refused requests did not move the active
  // slab's position.
  EXPECT_EQ(pSmall - 16, static_cast<ZuUInt8*>(m_slabs.Alloc(16, 4)));

  // The largest request fills a fresh slab from its start, right up to the header.
  ZuUInt8* pWhole = static_cast<ZuUInt8*>(m_slabs.Alloc(kSize - kHeader, 1));
  ASSERT_NE(nullptr, pWhole);
  EXPECT_EQ(SlabOf(pWhole, kSize), (ZuUIntPtr)pWhole);
  EXPECT_EQ(1u, m_slabs.NumAdditionalSlabs());
  // Every usable byte is overwritten, so a block that reached into the header would spoil it
  // before Free reads it.
  memset(pWhole, 0xA5, kSize - kHeader);
  m_slabs.Free(pWhole);  // reads the header just above the block: it must be intact
}

TEST_F(SlabTest, FullSlabWithEverythingFreedIsResetInPlace) {
  const ZuUInt32 kSize = 4096;
  ASSERT_EQ(ZU_Success, m_slabs.Init(1, kSize));
  std::vector<void*> blocks;
  // With alignment 8 the blocks start at offsets 3072, 2072, 1072 and 72. The 72 bytes left cannot
  // hold a fifth.
  for (int i = 0; i < 4; ++i) blocks.push_back(m_slabs.Alloc(1000, 8));
  for (void* p : blocks) m_slabs.Free(p);
  void* pNext = m_slabs.Alloc(1000, 8);
  EXPECT_EQ(blocks[0], pNext) << "reused from its top again";
  EXPECT_EQ(0u, m_slabs.NumAdditionalSlabs());
}

TEST_F(SlabTest, RetiredSlabIsReusedFromItsTopOnceAllItsAllocationsAreFreed) {
  const ZuUInt32 kSize = 4096;
  ASSERT_EQ(ZU_Success, m_slabs.Init(1, kSize));
  std::vector<void*> first;
  for (int i = 0; i < 4; ++i) first.push_back(m_slabs.Alloc(1000, 8));
  void* pOther = m_slabs.Alloc(1000, 8);  // retires the first slab, allocations outstanding
  ASSERT_NE(nullptr, pOther);
  EXPECT_NE(SlabOf(first[0], kSize), SlabOf(pOther, kSize));
  EXPECT_EQ(1u, m_slabs.NumAdditionalSlabs());

  for (void* p : first) m_slabs.Free(p);  // the last free makes it available
  // pOther already took one of the second slab's four places, so three more blocks fill it.
  for (int i = 0; i < 3; ++i) ASSERT_NE(nullptr, m_slabs.Alloc(1000, 8));
  // The active slab fills; the retired and emptied one is found and reset.
  EXPECT_EQ(first[0], m_slabs.Alloc(1000, 8));
  EXPECT_EQ(1u, m_slabs.NumAdditionalSlabs());
}

TEST_F(SlabTest, RetiredSlabWithOutstandingAllocationsIsPassedOver) {
  const ZuUInt32 kSize = 4096;
  // Both slabs exist from the start, so moving to the second one does not count as an additional
  // slab.
  ASSERT_EQ(ZU_Success, m_slabs.Init(2, kSize));
  std::vector<void*> first;
  for (int i = 0; i < 4; ++i) first.push_back(m_slabs.Alloc(1000, 8));
  for (int i = 0; i < 3; ++i) m_slabs.Free(first[i]);  // one stays outstanding
  void* p = m_slabs.Alloc(1000, 8);
  EXPECT_NE(SlabOf(first[0], kSize), SlabOf(p, kSize));
  // The thread gives up its slab while p is still allocated in it. The slab keeps its fill
  // position, so q lands in the same slab as p.
  m_slabs.ReleaseActiveSlabForThread();
  // The second initial slab is free again and partly used; the first stays out of reach.
  void* q = m_slabs.Alloc(1000, 8);
  EXPECT_EQ(SlabOf(p, kSize), SlabOf(q, kSize));
  EXPECT_EQ(0u, m_slabs.NumAdditionalSlabs());
  m_slabs.Free(first[3]);
}

TEST_F(SlabTest, UseBeforeInitAndAfterTermIsHarmless) {
  EXPECT_EQ(nullptr, m_slabs.Alloc(16, 4));
  m_slabs.Free(nullptr);
  m_slabs.ReleaseActiveSlabForThread();
  m_slabs.Term();
  ASSERT_EQ(ZU_Success, m_slabs.Init(0, 4096));
  ASSERT_NE(nullptr, m_slabs.Alloc(16, 4));
  // The allocation is still outstanding: Term gives back the memory regardless, and a second Term
  // does nothing.
  m_slabs.Term();
  m_slabs.Term();
  EXPECT_EQ(nullptr, m_slabs.Alloc(16, 4));
  // A new run does not see the old run's active slab.
  ASSERT_EQ(ZU_Success, m_slabs.Init(0, 4096));
  EXPECT_NE(nullptr, m_slabs.Alloc(16, 4));
}

// Init takes a slot out of a fixed, process-wide set, so only a few allocators can be initialised
// at once.
TEST_F(SlabTest, EachAllocatorHoldsOneOfTheFourThreadLocalSlots) {
  CZuSlabAllocator slabs[5];
  int n = 0;
  while (n < 5 && slabs[n].Init(0, 4096) == ZU_Success) ++n;
  // This is an upper bound and not an exact count, as the test does not rely on every slot being
  // free when it starts.
  EXPECT_LE(n, ZU_TLS_SLOT_COUNT);
  // Guards the slabs[n] access below: without a refused Init, n would be 5 and past the end of the
  // array.
  ASSERT_LT(n, 5);
  EXPECT_EQ(ZU_MaxReached, slabs[n].Init(0, 4096));
  ASSERT_GT(n, 0);
  slabs[0].Term();
  EXPECT_EQ(ZU_Success, slabs[n].Init(0, 4096)) << "Term gives the slot back";
}

TEST_F(SlabTest, AllocationFailuresAreReportedWithoutLeaks) {
  long runs = ZuTest::SweepAllocationFailures([] {
    CZuSlabAllocator slabs;
    const ZURESULT r = slabs.Init(4, 8192);
    if (r != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, r);
      EXPECT_EQ(0u, slabs.SlabSize());
      return false;
    }
    slabs.Term();
    return true;
  });
  // The four initial slabs are one block, so there is a single allocation to fail and only one
  // failing run.
  EXPECT_EQ(1, runs);

  // A failed Init gives its thread-local slot back each time.
  MemHooks::FailFrom(1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ZU_InsufficientMemory, m_slabs.Init(1, 4096));
  MemHooks::FailAt(0);
  EXPECT_EQ(ZU_Success, m_slabs.Init(1, 4096));
  m_slabs.Term();

  ZuTest::SweepAllocationFailures([] {
    CZuSlabAllocator slabs;
    // Without initial slabs Init allocates nothing and succeeds in every run, so the failure hits
    // the slab that Alloc makes on demand.
    EXPECT_EQ(ZU_Success, slabs.Init(0, 4096));
    void* p = slabs.Alloc(1000, 8);
    if (!p) {
      EXPECT_NE(nullptr, slabs.Alloc(1000, 8)) << "the next request tries again";
    }
    slabs.Term();
    return p != nullptr;
  });
}

}  // namespace

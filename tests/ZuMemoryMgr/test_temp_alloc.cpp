/*
 * Exercises the temporary allocator for the audio render pool, mostly through Malign, BeginTick
 * and ReleaseBlocksForThread, and checks the result against the allocator's own block list. A
 * request attaches a block to the calling thread and carves memory from its top downward;
 * releasing detaches the block, and BeginTick then ages, rewinds or frees detached blocks. The
 * helpers copy that list under its lock, and the fixture starts the memory manager for each test
 * and checks at the end that no heap allocation is left. The allocator is global state, so a test
 * that needs other settings must stop and restart it, and must release its blocks before expecting
 * BeginTick to act on them.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "SoundEngine/ZuMemoryMgr/Common/ZuTempAllocInternal.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;
using namespace ZU::TempAlloc;
using ZU::TempAlloc::Internal::TempAllocBlock;

namespace {

// The size word test follows the header's size on this build: 16 bytes on 32-bit, 32 on 64-bit.
static_assert(Internal::kHeaderBytes == (sizeof(void*) == 4 ? 16 : 32), "block header layout");

const Type kAR = Type_AudioRender;
// Expected default block size in bytes, written out as a literal so that a changed default fails
// the tests. The offsets and block sizes worked out below depend on it.
const ZuUInt32 kStd = 523264;

// Copy of one block's header fields. The offset counts from the start of the block and falls as
// memory is handed out, so offset == size means the block is empty. p serves to identify the block
// and may dangle once BeginTick or Term has freed it.
struct BlockView {
  ZuInt32 size;
  ZuIntPtr offset;
  bool attached;
  ZuInt32 ticks;
  const TempAllocBlock* p;
};

// The copy is made while holding the array's lock, so callers can look through it without the
// lock. It does not follow later changes, so tests call this again after each step. The order is
// that of the block array, which some tests rely on.
std::vector<BlockView> Blocks() {
  Internal::TempAllocator& a = Internal::g_tempAllocators[kAR];
  ZuAutoLock<CZuLock> lock(a.blockArrayLock);
  std::vector<BlockView> v;
  for (TempAllocBlock* b : a.blockArray)
    v.push_back({b->iBlockSize, b->iCurrentOffset, !Internal::IsDetached(b), b->iActiveTicksRemaining, b});
  return v;
}

// Finds the block whose address range, header included, contains the pointer, and gives null when
// none does. Two allocations share a block exactly when this returns the same address for both.
const TempAllocBlock* BlockOf(const void* in_p) {
  for (const BlockView& b : Blocks())
    if ((const ZuUInt8*)in_p >= (const ZuUInt8*)b.p && (const ZuUInt8*)in_p < (const ZuUInt8*)b.p + b.size) return b.p;
  return nullptr;
}

// Reads the 4-byte size kept directly below each allocation. memcpy is needed because that word
// can be unaligned: with alignment 1, a 7-byte allocation below a 16-aligned one puts its size
// word at an odd address.
ZuUInt32 StoredSize(const void* in_p) {
  ZuUInt32 u;
  memcpy(&u, (const ZuUInt8*)in_p - 4, 4);
  return u;
}

void Fill(void* p, size_t n, ZuUInt8 v) { memset(p, v, n); }
bool Holds(const void* p, size_t n, ZuUInt8 v) {
  for (size_t i = 0; i < n; ++i)
    if (((const ZuUInt8*)p)[i] != v) return false;
  return true;
}

// Fixture around a running memory manager. InitMemoryMgr also leaves the temporary allocator
// started with its default settings, as DefaultsAndInitialBlock shows by finding one block without
// calling Init first.
class TempAllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
  }
  void TearDown() override {
    // The test's thread may still have a block attached, so it lets go of it before the allocator
    // is shut down.
    ReleaseBlocksForThread(kAR);
    MemHooks::TermMemoryMgr();
    EXPECT_EQ(0, MemHooks::LiveCount());
  }

  // Restarts the allocator with the defaults changed by the arguments.
  static void Restart(ZuUInt32 in_uMinCount, ZuUInt32 in_uMaxUnused, ZuUInt32 in_uBlockSize = kStd) {
    // Init on a running allocator changes nothing, so without this Term the new settings would be
    // ignored.
    Term();
    InitSettings s[Type_NUM];
    GetDefaultSettings(s);
    s[kAR].uMinimumBlockCount = in_uMinCount;
    s[kAR].uMaximumUnusedBlocks = in_uMaxUnused;
    s[kAR].uMinimumBlockSize = in_uBlockSize;
    // A failed ASSERT here returns from Restart only; the calling test goes on.
    ASSERT_EQ(ZU_Success, Init(s));
  }

  // n blocks attached at once by n threads, each with a small allocation, then all released.
  static void UseBlocksOnThreads(int n) {
    // The two atomics form a barrier. If a thread released its block before the others had
    // allocated, a later thread could take that same block and fewer than n blocks would be in
    // use.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&] {
        // EXPECT rather than ASSERT matters here: ASSERT would leave the lambda before ready is
        // raised, and the wait below would never end.
        EXPECT_NE(nullptr, Malign(kAR, Lifetime_CurrentTick, 64, 16));
        ++ready;
        while (!go.load()) std::this_thread::yield();
        ReleaseBlocksForThread(kAR);
      });
    while (ready.load() < n) std::this_thread::yield();
    go = true;
    for (std::thread& t : threads) t.join();
  }
};

TEST_F(TempAllocTest, DefaultsAndInitialBlock) {
  InitSettings s[Type_NUM];
  GetDefaultSettings(s);
  EXPECT_EQ(1u, s[kAR].uMinimumBlockCount);
  EXPECT_EQ(kStd, s[kAR].uMinimumBlockSize);
  EXPECT_EQ(1u, s[kAR].uMaximumUnusedBlocks);
  const std::vector<BlockView> v = Blocks();
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ((ZuInt32)kStd, v[0].size);
  // Nothing is allocated yet, so the offset still stands at the top of the block.
  EXPECT_EQ(v[0].size, v[0].offset);
  EXPECT_FALSE(v[0].attached);
  EXPECT_EQ(0u, (ZuUIntPtr)v[0].p % Internal::kBlockAlignment);
  EXPECT_EQ(ZU_Success, Init(s)) << "a second Init changes nothing";
  EXPECT_EQ(1u, Blocks().size());
  EXPECT_EQ(ZU_InvalidParameter, Init(nullptr));
}

TEST_F(TempAllocTest, AllocationsGoDownwardWithTheirSizeBelowThem) {
  ZuUInt8* a = static_cast<ZuUInt8*>(Malign(kAR, Lifetime_CurrentTick, 100, 16));
  ASSERT_NE(nullptr, a);
  const TempAllocBlock* b = BlockOf(a);
  ASSERT_NE(nullptr, b);
  // 523264 - 100 = 523164, and rounding down to a multiple of 16 gives 523152, which is 112 below
  // the top: 100 for the data and 12 lost to alignment.
  EXPECT_EQ((const ZuUInt8*)b + kStd - 100 - 12, a) << "top minus size, rounded down to 16";
  EXPECT_EQ(100u, StoredSize(a));
  ZuUInt8* c = static_cast<ZuUInt8*>(Malign(kAR, Lifetime_CurrentTick, 7, 1));
  // With alignment 1 nothing is rounded away: 4 bytes for the size word of a, then the 7 bytes of
  // c.
  EXPECT_EQ(a - 4 - 7, c);
  EXPECT_EQ(7u, StoredSize(c));
  EXPECT_TRUE(Blocks()[0].attached);
  // The offset includes the size word, so it ends 4 bytes below the latest allocation.
  EXPECT_EQ(c - 4 - (const ZuUInt8*)b, Blocks()[0].offset);
  for (ZuUInt32 align : {2u, 8u, 64u, 256u, 1024u, 4096u}) {
    void* p = Malign(kAR, Lifetime_CurrentTick, 3, align);
    EXPECT_EQ(0u, (ZuUIntPtr)p % align) << align;
  }
}

TEST_F(TempAllocTest, BadRequestsGiveNull) {
  // Covers a type or lifetime out of range, alignments that are not a power of two (3, 48) or
  // exceed 4096, and sizes above kMaxAllocSize, some so near the top of size_t that adding a few
  // bytes would wrap.
  struct Case {
    int type;
    int lifetime;
    size_t size;
    ZuUInt32 align;
  } cases[] = {
      {Type_NUM, 0, 16, 4}, {0, Lifetime_NUM, 16, 4}, {0, 3, 16, 4},
      {0, 0, 16, 3},    {0, 0, 16, 48},  {0, 0, 16, 8192},      {0, 0, (size_t)-1, 4},
      {0, 0, (size_t)-16, 1}, {0, 0, kMaxAllocSize + 1, 4}, {0, 0, (size_t)0x80000000u, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nullptr, Malign((Type)c.type, (Lifetime)c.lifetime, c.size, c.align))
        << c.type << " " << c.lifetime << " " << c.size << " " << c.align;
  // Rejected requests must not have created a block on the way.
  EXPECT_EQ(1u, Blocks().size());
  EXPECT_NE(nullptr, Malign(kAR, Lifetime_CurrentTick, 16, 0)) << "alignment 0 counts as 1";
  // An out-of-range type must be harmless in these calls too; they return nothing to check, so the
  // test only has to get past them.
  BeginTick(Type_NUM);
  ReleaseBlocksForThread(Type_NUM);
}

// The fast path's lowest offset is the header's own size on this build, so a request that fills the
// block to the byte leaves the header alone, and one byte more goes elsewhere.
TEST_F(TempAllocTest, ExactFitStopsAtTheHeader) {
  ZuUInt8* first = static_cast<ZuUInt8*>(Malign(kAR, Lifetime_CurrentTick, 16, 16));
  ASSERT_NE(nullptr, first);
  const TempAllocBlock* b = BlockOf(first);
  // What remains once both size words are taken off, the one below first and the one for the next
  // allocation. With a 32-byte header, first lies at 523248, so room is 523248 - 4 - 36 = 523208.
  const size_t room = (size_t)(first - 4 - ((const ZuUInt8*)b + Internal::kHeaderBytes + 4));
  ZuUInt8* all = static_cast<ZuUInt8*>(Malign(kAR, Lifetime_CurrentTick, room, 1));
  ASSERT_EQ((const ZuUInt8*)b + Internal::kHeaderBytes + 4, all);
  Fill(all, room, 0xEE);
  const std::vector<BlockView> v = Blocks();
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ((ZuInt32)kStd, v[0].size) << "the header is intact";
  EXPECT_EQ(Lifetime_CurrentTick, v[0].ticks);
  EXPECT_TRUE(v[0].attached);
  // The offset has come down to the end of the header, the lowest value it may take.
  EXPECT_EQ(Internal::kHeaderBytes, v[0].offset);

  void* more = Malign(kAR, Lifetime_CurrentTick, 1, 1);
  ASSERT_NE(nullptr, more);
  EXPECT_NE(b, BlockOf(more));
  EXPECT_EQ(2u, Blocks().size());
}

// A request above the room left must go below the header (signed offsets), not wrap and pass.
TEST_F(TempAllocTest, RequestLargerThanTheFreeSpaceDoesNotWrap) {
  // Leaves the offset at 523264 - 400000 - 4 = 123260, so neither of the later requests fits in
  // this block.
  void* a = Malign(kAR, Lifetime_CurrentTick, 400000, 16);
  ASSERT_NE(nullptr, a);
  const TempAllocBlock* b = BlockOf(a);
  // Much larger than what is left, but not above the largest request.
  MemHooks::SetLimit(MemHooks::LiveBytes() + 8 * kStd);
  EXPECT_EQ(nullptr, Malign(kAR, Lifetime_CurrentTick, 300000000, 16)) << "needs a block above the limit";
  MemHooks::SetLimit(0);
  void* c = Malign(kAR, Lifetime_CurrentTick, 200000, 16);
  ASSERT_NE(nullptr, c);
  EXPECT_NE(b, BlockOf(c));
  EXPECT_EQ(400000u, StoredSize(a));
}

// Four times 200000 is 800000, which rounds up to two standard blocks, 1046528 bytes.
TEST_F(TempAllocTest, LargeRequestMakesABlockOfFourTimesItInStandardBlocks) {
  ASSERT_NE(nullptr, Malign(kAR, Lifetime_CurrentTick, 500000, 16));  // leaves no room for the next
  void* p = Malign(kAR, Lifetime_CurrentTick, 200000, 16);
  ASSERT_NE(nullptr, p);
  const std::vector<BlockView> v = Blocks();
  ASSERT_EQ(2u, v.size());
  EXPECT_EQ(1046528, v[1].size);
  EXPECT_EQ(v[1].p, BlockOf(p));
  EXPECT_FALSE(v[0].attached) << "the block that did not fit was detached";
  EXPECT_TRUE(v[1].attached);

  // The next request of the same thread and lifetime comes from the new block.
  void* q = Malign(kAR, Lifetime_CurrentTick, 1000, 16);
  EXPECT_EQ(v[1].p, BlockOf(q));
}

TEST_F(TempAllocTest, BlockSizesForLargeRequests) {
  struct Case {
    size_t request;
    ZuInt32 blockSize;
  } cases[] = {
      {130816, (ZuInt32)kStd},      // 4 x request is exactly one standard block
      {130817, (ZuInt32)(2 * kStd)},
      {523264, (ZuInt32)(4 * kStd)},
      {1000000, (ZuInt32)(8 * kStd)},
  };
  for (const Case& c : cases) {
    // With a minimum count of 0 there is no block at the start, so the single block found
    // afterwards was sized by this request alone. For 1000000 bytes, 4000000 / 523264 is about
    // 7.6, hence 8 standard blocks.
    Restart(0, 1);
    ASSERT_NE(nullptr, Malign(kAR, Lifetime_CurrentTick, c.request, 4)) << c.request;
    ASSERT_EQ(1u, Blocks().size());
    EXPECT_EQ(c.blockSize, Blocks()[0].size) << c.request;
    ReleaseBlocksForThread(kAR);
  }
}

TEST_F(TempAllocTest, DoubleTickBlockSurvivesExactlyOneBeginTick) {
  // Up to four unused blocks are allowed, so both blocks stay in the array after they are emptied
  // and can still be inspected.
  Restart(0, 4);
  ZuUInt8* cur = static_cast<ZuUInt8*>(Malign(kAR, Lifetime_CurrentTick, 256, 16));
  ZuUInt8* dbl = static_cast<ZuUInt8*>(Malign(kAR, Lifetime_DoubleTick, 256, 16));
  ASSERT_NE(nullptr, cur);
  ASSERT_NE(nullptr, dbl);
  const TempAllocBlock* curBlock = BlockOf(cur);
  const TempAllocBlock* dblBlock = BlockOf(dbl);
  ASSERT_NE(curBlock, dblBlock);
  Fill(dbl, 256, 0xD2);
  // BeginTick passes over attached blocks, so without this neither block would age.
  ReleaseBlocksForThread(kAR);

  BeginTick(kAR);
  for (const BlockView& b : Blocks()) {
    if (b.p == curBlock) {
      EXPECT_EQ(b.size, b.offset) << "current-tick data is gone";
    }
    if (b.p == dblBlock) {
      EXPECT_LT(b.offset, b.size) << "double-tick data is kept";
    }
  }
  EXPECT_EQ(dblBlock, Blocks()[0].p) << "blocks with data come first";
  // This tick's current-tick data may share the aged block, below the kept data.
  for (int i = 0; i < 100; ++i) Fill(Malign(kAR, Lifetime_CurrentTick, 1000, 16), 1000, 0x11);
  EXPECT_TRUE(Holds(dbl, 256, 0xD2));
  ReleaseBlocksForThread(kAR);

  BeginTick(kAR);
  for (const BlockView& b : Blocks()) EXPECT_EQ(b.size, b.offset);
}

// A block in use by a thread keeps its data through any number of ticks; its age starts to count
// only once it is released, and the next BeginTick then empties it.
TEST_F(TempAllocTest, AttachedBlocksAreNotAgedByBeginTick) {
  ZuUInt8* p = static_cast<ZuUInt8*>(Malign(kAR, Lifetime_CurrentTick, 64, 16));
  Fill(p, 64, 0x42);
  BeginTick(kAR);
  BeginTick(kAR);
  EXPECT_TRUE(Blocks()[0].attached);
  EXPECT_LT(Blocks()[0].offset, Blocks()[0].size);
  EXPECT_TRUE(Holds(p, 64, 0x42));
  ReleaseBlocksForThread(kAR);
  BeginTick(kAR);
  EXPECT_EQ(Blocks()[0].size, Blocks()[0].offset);
}

TEST_F(TempAllocTest, BeginTickKeepsTheAllowedNumberOfEmptyBlocks) {
  // The expected count is the larger of minCount and maxUnused, but no more than the blocks that
  // exist: {1, 5} leaves 3 because only three were made, while {4, 0} leaves the four made by
  // Init.
  struct Case {
    ZuUInt32 minCount;
    ZuUInt32 maxUnused;
    size_t remaining;
  } cases[] = {{1, 1, 1}, {1, 0, 1}, {0, 0, 0}, {1, 2, 2}, {2, 0, 2}, {1, 5, 3}, {4, 0, 4}};
  for (const Case& c : cases) {
    Restart(c.minCount, c.maxUnused);
    UseBlocksOnThreads(3);
    ASSERT_EQ(std::max<size_t>(3, c.minCount), Blocks().size());
    BeginTick(kAR);  // ages: they hold data until now
    // Blocks emptied by the first tick are surplus by the second, which frees those above the
    // allowed number.
    BeginTick(kAR);
    EXPECT_EQ(c.remaining, Blocks().size()) << c.minCount << " " << c.maxUnused;
    // The heap must agree with the array: one live allocation in this pool for each remaining
    // block.
    EXPECT_EQ((long)c.remaining, MemHooks::LiveCount(ZuMemID_TempAudioRender));
  }
}

TEST_F(TempAllocTest, ReallocAlignCopiesTheSmallerSize) {
  ZuUInt8* p = static_cast<ZuUInt8*>(Malign(kAR, Lifetime_CurrentTick, 100, 4));
  for (int i = 0; i < 100; ++i) p[i] = (ZuUInt8)i;
  // The copy lands directly below p: shrunk + 40 is the address of p's size word.
  ZuUInt8* shrunk = static_cast<ZuUInt8*>(ReallocAlign(p, kAR, Lifetime_CurrentTick, 40, 4));
  ASSERT_NE(nullptr, shrunk);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(i, shrunk[i]);
  // Copying more than 40 bytes would have run over p's size word and p, just above.
  EXPECT_EQ(100u, StoredSize(p));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(i, p[i]) << "the previous allocation is not released";

  // Growing copies only the 100 bytes recorded in p's size word, not the 400 requested.
  ZuUInt8* grown = static_cast<ZuUInt8*>(ReallocAlign(p, kAR, Lifetime_CurrentTick, 400, 16));
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ(0u, (ZuUIntPtr)grown % 16);
  EXPECT_EQ(400u, StoredSize(grown));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(i, grown[i]);
  EXPECT_NE(nullptr, ReallocAlign(nullptr, kAR, Lifetime_CurrentTick, 10, 4));
}

TEST_F(TempAllocTest, PluginAllocatorFreesNothingUntilTheTickEnds) {
  MemAlloc& alloc = MemAlloc::m_instanceAudioRenderCurrent;
  IZuPluginMemAlloc* iface = &alloc;
  ZuUInt8* p = static_cast<ZuUInt8*>(iface->Malloc(48, __FILE__, __LINE__));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, (ZuUIntPtr)p % alignof(std::max_align_t)) << "any object can be placed";
  Fill(p, 48, 0x5C);
  // Free leaves the memory as it is, which is why p may still be read and reallocated below.
  iface->Free(p);
  void* q = iface->Malign(64, 32, __FILE__, __LINE__);
  EXPECT_EQ(0u, (ZuUIntPtr)q % 32);
  EXPECT_TRUE(Holds(p, 48, 0x5C));
  ZuUInt8* r = static_cast<ZuUInt8*>(iface->Realloc(p, 96, __FILE__, __LINE__));
  EXPECT_TRUE(Holds(r, 48, 0x5C));
  ZuUInt8* s = static_cast<ZuUInt8*>(iface->ReallocAligned(r, 24, 64, __FILE__, __LINE__));
  EXPECT_EQ(0u, (ZuUIntPtr)s % 64);
  EXPECT_TRUE(Holds(s, 24, 0x5C));

  // The double-tick instance fills a block of its own.
  void* d = MemAlloc::m_instanceAudioRenderDouble.Malloc(16, __FILE__, __LINE__);
  ASSERT_NE(nullptr, d);
  // The lifetimes differ, and a block ages as a whole, so the same thread fills a separate block
  // for each.
  EXPECT_NE(BlockOf(p), BlockOf(d));
}

TEST_F(TempAllocTest, NothingBeforeInitAndAfterTerm) {
  void* p = Malign(kAR, Lifetime_CurrentTick, 64, 16);
  ASSERT_NE(nullptr, p);
  // Stops the allocator while this thread still has a block attached, so the thread is left with a
  // reference to freed memory that later calls must not follow.
  Term();
  EXPECT_TRUE(Blocks().empty());
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_TempAudioRender));
  EXPECT_EQ(nullptr, Malign(kAR, Lifetime_CurrentTick, 64, 16));
  // With the allocator stopped, these calls and a second Term must do nothing.
  BeginTick(kAR);
  ReleaseBlocksForThread(kAR);
  Term();
  // This thread's block of the earlier run is forgotten, not reused.
  InitSettings s[Type_NUM];
  GetDefaultSettings(s);
  ASSERT_EQ(ZU_Success, Init(s));
  void* q = Malign(kAR, Lifetime_CurrentTick, 64, 16);
  ASSERT_NE(nullptr, q);
  // The new allocation must lie in a block of the present run; one carved from the forgotten block
  // would be found in none.
  EXPECT_NE(nullptr, BlockOf(q));
  const Stats st = GetStats(kAR);
  EXPECT_EQ(0u, st.uMemUsed + st.uBlocksUsed + st.uPeakMemAllocated);
}

TEST_F(TempAllocTest, BlockSizeSettingIsKeptWithinLimits) {
  // A block size of 0 is raised to kMinBlockSize instead of failing Init.
  Restart(1, 1, 0);
  ASSERT_EQ(1u, Blocks().size());
  EXPECT_EQ((ZuInt32)kMinBlockSize, Blocks()[0].size);
  EXPECT_NE(nullptr, Malign(kAR, Lifetime_CurrentTick, 10000, 16));
}

TEST_F(TempAllocTest, AllocationFailuresAreReportedWithoutLeaks) {
  Term();
  // The body reports whether it succeeded and must end in the state it began in, here with the
  // allocator stopped, since the sweep runs it repeatedly.
  ZuTest::SweepAllocationFailures([] {
    InitSettings s[Type_NUM];
    GetDefaultSettings(s);
    s[kAR].uMinimumBlockCount = 3;
    const ZURESULT r = Init(s);
    if (r != ZU_Success) {
      // A failed Init still leaves the allocator usable, so Term is called on both outcomes to
      // give back whatever was made.
      EXPECT_EQ(ZU_InsufficientMemory, r);
      // Blocks are then made on demand.
      EXPECT_NE(nullptr, Malign(kAR, Lifetime_CurrentTick, 64, 16));
      ReleaseBlocksForThread(kAR);
    }
    Term();
    return r == ZU_Success;
  });

  // The block array keeps its capacity, so it is grown before the sweep.
  Restart(0, 0);
  auto body = [] {
    void* p = Malign(kAR, Lifetime_DoubleTick, 300000, 16);
    if (!p) {
      EXPECT_TRUE(Blocks().empty());
    }
    // Needed before the ticks, which would otherwise skip the attached block. Double-tick data
    // lasts through the first tick, is dropped by the second, and the empty block is freed by the
    // third, as no unused block is allowed.
    ReleaseBlocksForThread(kAR);
    BeginTick(kAR);
    BeginTick(kAR);
    BeginTick(kAR);  // back to no block at all
    return p != nullptr;
  };
  // This first run lets the block array grow, so that in the sweep the block itself is the one
  // allocation left to fail.
  ASSERT_TRUE(body());
  EXPECT_EQ(1, ZuTest::SweepAllocationFailures(body));
  EXPECT_TRUE(Blocks().empty());
}

}  // namespace

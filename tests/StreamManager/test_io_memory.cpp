// A device's I/O memory: the buddy pool's geometry, splitting and merging, and the tags and cached
// list of the stream cache.
#include <algorithm>
#include <vector>

#include "StreamManager/Common/ZuIOMemMgr.h"
#include "StreamManager/Common/ZuIOThread.h"
#include "support/ZuTestMemHooks.h"

using namespace ZU::StreamMgr;
using ZuTest::MemHooks;

namespace {

// Only the memory notifications of a device are used here.
class MemoryOnlyDevice : public CZuIOThread {
 public:
  ZURESULT PerformIO() override { return ZU_Success; }
  bool ClearStreams() override { return true; }
  void OnThreadStart() override {}
};

class IOMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
    ZU::StreamMgr::GetDefaultDeviceSettings(m_settings);
    ASSERT_EQ(ZU_Success, m_device.Init(m_settings, false));
  }
  void TearDown() override {
    m_mem.Term();
    m_device.TermSync();
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // A pool of in_uBuffers granularity-sized buffers.
  void InitMem(ZuUInt32 in_uBuffers, bool in_bCache, ZuUInt32 in_uGranularity = 16384) {
    m_settings.uGranularity = in_uGranularity;
    m_settings.uIOMemorySize = in_uBuffers * in_uGranularity;
    m_settings.bUseStreamCache = in_bCache;
    ASSERT_EQ(ZU_Success, m_mem.Init(m_settings, &m_device));
  }

  std::vector<ZuUInt32> FreeOffsets(ZuUInt32 in_uLevel) {
    std::vector<ZuUInt32> offsets(512);
    offsets.resize(m_mem.Pool().GetFreeOffsets(in_uLevel, offsets.data(), 512));
    return offsets;
  }

  // A block as an automatic stream's transfer would leave it: tagged with its file range.
  ZuMemBlock* Filled(ZuFileID in_file, ZuUInt64 in_uPos, ZuUInt32 in_uSize) {
    ZuMemBlock* pBlock = nullptr;
    m_mem.GetOldestFreeBlock(in_uSize, 512, pBlock);
    if (pBlock) {
      m_mem.TagBlock(pBlock, nullptr, in_file, in_uPos, in_uSize);
      pBlock->pTransfer = nullptr;  // the transfer completed
    }
    return pBlock;
  }

  long m_live = 0;
  ZuDeviceSettings m_settings;
  MemoryOnlyDevice m_device;
  CZuIOMemMgr m_mem;
};

}  // namespace

TEST_F(IOMemoryTest, PoolGeometryFromTheDeviceSettings) {
  struct Case {
    ZuUInt32 granularity;
    ZuUInt32 alignment;
    ZuUInt32 minBlock, maxBlock, levels, topBlocks, poolSize;
  } cases[] = {
      {16384, 16, 512, 16384, 6, 128, 2097152},
      {20000, 16, 512, 32768, 7, 63, 63 * 32768},  // 104 buffers of 20000, rounded down to whole top blocks
      {16384, 4096, 4096, 16384, 3, 128, 2097152},
      {16384, 0, 512, 16384, 6, 128, 2097152},
  };
  for (const Case& c : cases) {
    m_settings.uIOMemorySize = 2097152;
    m_settings.uGranularity = c.granularity;
    m_settings.uIOMemoryAlignment = c.alignment;
    ASSERT_EQ(ZU_Success, m_mem.Init(m_settings, &m_device)) << c.granularity << "/" << c.alignment;
    const ZuBuddyBlockPool& pool = m_mem.Pool();
    EXPECT_EQ(c.minBlock, pool.MinBlockSize());
    EXPECT_EQ(c.maxBlock, pool.MaxBlockSize());
    EXPECT_EQ(c.levels, pool.NumLevels());
    EXPECT_EQ(c.topBlocks, pool.NumFreeBlocks(pool.NumLevels() - 1));
    EXPECT_EQ(c.poolSize, pool.PoolSize());
    EXPECT_EQ(0u, (ZuUIntPtr)pool.Memory() % c.minBlock);
    m_mem.Term();
  }
  // Smaller than one buffer: no pool at all, which is no error.
  m_settings.uGranularity = 16384;
  m_settings.uIOMemorySize = 1000;
  EXPECT_EQ(ZU_Success, m_mem.Init(m_settings, &m_device));
  EXPECT_FALSE(m_mem.Pool().IsInit());
}

TEST(BuddyPoolGeometry, InvalidSizesAreRefused) {
  struct Case {
    ZuUInt32 pool, maxBlock, minBlock;
    ZURESULT result;
  } cases[] = {
      {65536, 16384, 512, ZU_Success},    {65536, 0, 512, ZU_InvalidParameter},
      {65536, 16384, 0, ZU_InvalidParameter}, {65536, 12000, 512, ZU_InvalidParameter},
      {65536, 16384, 500, ZU_InvalidParameter}, {65536, 512, 16384, ZU_InvalidParameter},
      {8192, 16384, 512, ZU_InvalidParameter}, {0x80000000u, 0x80000000u, 1, ZU_InvalidParameter},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, ZuBuddyBlockPool::CheckGeometry(c.pool, c.maxBlock, c.minBlock))
        << c.pool << "/" << c.maxBlock << "/" << c.minBlock;
}

TEST_F(IOMemoryTest, SplittingLeavesThePiecesOfTheTailAndFreeingMergesThemBack) {
  InitMem(2, false);
  ZuBuddyBlockPool& pool = const_cast<ZuBuddyBlockPool&>(m_mem.Pool());
  ZuUInt8* base = static_cast<ZuUInt8*>(pool.Memory());

  ZuUInt8* p10k = static_cast<ZuUInt8*>(pool.SubdivideMem(10240));
  EXPECT_EQ(base, p10k);  // the lowest address of the smallest level that fits
  EXPECT_EQ((std::vector<ZuUInt32>{12288}), FreeOffsets(3));  // 4 KiB at 12 KiB
  EXPECT_EQ((std::vector<ZuUInt32>{10240}), FreeOffsets(2));  // 2 KiB at 10 KiB
  EXPECT_EQ((std::vector<ZuUInt32>{16384}), FreeOffsets(5));
  EXPECT_TRUE(FreeOffsets(0).empty() && FreeOffsets(1).empty() && FreeOffsets(4).empty());

  // Later allocations take the smallest free piece that fits.
  ZuUInt8* p2k = static_cast<ZuUInt8*>(pool.SubdivideMem(2048));
  ZuUInt8* p700 = static_cast<ZuUInt8*>(pool.SubdivideMem(700));  // occupies 1 KiB
  ZuUInt8* p4k = static_cast<ZuUInt8*>(pool.SubdivideMem(4096));
  EXPECT_EQ(base + 10240, p2k);
  EXPECT_EQ(base + 12288, p700);
  EXPECT_EQ(base + 16384, p4k);  // the 4 KiB piece was split for the 1 KiB request
  EXPECT_EQ((std::vector<ZuUInt32>{13312}), FreeOffsets(1));
  EXPECT_EQ((std::vector<ZuUInt32>{14336}), FreeOffsets(2));

  // Freed in any order, the pieces merge back into the two top blocks.
  pool.CoalesceMem(p700, 700);
  pool.CoalesceMem(p10k, 10240);
  pool.CoalesceMem(p4k, 4096);
  pool.CoalesceMem(p2k, 2048);
  EXPECT_EQ((std::vector<ZuUInt32>{0, 16384}), FreeOffsets(5));
  for (ZuUInt32 level = 0; level < 5; ++level) EXPECT_TRUE(FreeOffsets(level).empty()) << level;
}

TEST_F(IOMemoryTest, ManySmallBlocksFillThePoolAndMergeBack) {
  InitMem(4, false);
  ZuBuddyBlockPool& pool = const_cast<ZuBuddyBlockPool&>(m_mem.Pool());
  std::vector<void*> blocks;
  while (void* p = pool.SubdivideMem(512)) blocks.push_back(p);
  EXPECT_EQ(4u * 16384 / 512, blocks.size());
  EXPECT_FALSE(pool.CanAlloc(512));
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks.end(), std::adjacent_find(blocks.begin(), blocks.end()));
  // Free every other one first, then the rest: only then can the top blocks come back.
  for (size_t i = 0; i < blocks.size(); i += 2) pool.CoalesceMem(blocks[i], 512);
  EXPECT_EQ(0u, pool.NumFreeBlocks(5));
  for (size_t i = 1; i < blocks.size(); i += 2) pool.CoalesceMem(blocks[i], 512);
  EXPECT_EQ(4u, pool.NumFreeBlocks(5));
  EXPECT_TRUE(pool.CanAlloc(16384));
  EXPECT_FALSE(pool.CanAlloc(16385));
  EXPECT_EQ(nullptr, pool.SubdivideMem(0));
}

TEST_F(IOMemoryTest, HostMemoryIsUsedAsItIs) {
  alignas(512) static ZuUInt8 s_memory[4 * 16384];
  m_settings.pIOMemory = s_memory;
  const long ioBlocks = MemHooks::LiveCount(ZuMemID_StreamingIO);
  InitMem(4, false);
  EXPECT_EQ(s_memory, m_mem.Pool().Memory());
  EXPECT_EQ(ioBlocks, MemHooks::LiveCount(ZuMemID_StreamingIO));
}

TEST_F(IOMemoryTest, WithTheCacheOffNothingIsTaggedAndReleasesGoBackToThePool) {
  InitMem(4, false);
  ZuMemBlock* pBlock = Filled(7, 0, 16384);
  ASSERT_NE(nullptr, pBlock);
  EXPECT_EQ(ZU_INVALID_FILE_ID, pBlock->fileID);
  EXPECT_EQ(0u, m_mem.NumTaggedBlocks());
  EXPECT_EQ(16384u, m_mem.TotalAllocedMem());
  EXPECT_EQ(0u, m_mem.ReleaseBlock(pBlock));
  EXPECT_EQ(0u, m_mem.NumCachedBlocks());
  EXPECT_EQ(0u, m_mem.TotalAllocedMem());
  ZuUInt32 req = 16384;
  ZuMemBlock* pFound = nullptr;
  m_mem.GetCachedBlock(7, 0, 512, 512, false, req, pFound);
  EXPECT_EQ(nullptr, pFound);
  m_mem.FlushCache();
  EXPECT_EQ(4u, m_mem.Pool().NumFreeBlocks(5));
}

TEST_F(IOMemoryTest, ReleasedTaggedDataServesALaterStreamOfTheSameFile) {
  InitMem(4, true);
  ZuMemBlock* pBlock = Filled(7, 32768, 16384);
  ASSERT_NE(nullptr, pBlock);
  EXPECT_EQ(7u, pBlock->fileID);
  EXPECT_EQ(0u, m_mem.ReleaseBlock(pBlock));
  EXPECT_EQ(1u, m_mem.NumCachedBlocks());
  EXPECT_EQ(16384u, m_mem.TotalCachedMem());

  struct Case {
    ZuFileID file;
    ZuUInt64 position;
    ZuUInt32 minSize, requested;
    bool found;
    ZuUInt32 offset, validSize;
  } cases[] = {
      {7, 32768, 512, 16384, true, 0, 16384},
      {7, 36864, 512, 16384, true, 4096, 12288},
      {7, 36864, 512, 8192, false, 0, 0},   // more valid data than asked
      {7, 36864 + 100, 512, 16384, false, 0, 0},  // not a multiple of the alignment
      {7, 45056, 8192, 16384, false, 0, 0},  // less than the minimum from there
      {8, 32768, 512, 16384, false, 0, 0},   // another file
      {7, 16384, 512, 16384, false, 0, 0},   // before the block
  };
  for (const Case& c : cases) {
    ZuUInt32 req = c.requested;
    ZuMemBlock* pFound = nullptr;
    const ZuUInt32 offset = m_mem.GetCachedBlock(c.file, c.position, c.minSize, 512, false, req, pFound);
    EXPECT_EQ(c.found, pFound != nullptr) << c.file << "@" << c.position;
    if (!pFound) continue;
    EXPECT_EQ(pBlock, pFound);
    EXPECT_EQ(c.offset, offset);
    EXPECT_EQ(c.validSize, req);
    EXPECT_EQ(1u, pFound->uRefCount);
    EXPECT_EQ(0u, m_mem.NumCachedBlocks());  // in use again
    m_mem.ReleaseBlock(pFound);
  }
  // At the end of the file a short block is fine when it is all that was asked.
  ZuMemBlock* pTail = Filled(9, 0, 1000);
  m_mem.ReleaseBlock(pTail);
  ZuUInt32 req = 1000;
  ZuMemBlock* pFound = nullptr;
  m_mem.GetCachedBlock(9, 0, 512, 512, true, req, pFound);
  EXPECT_EQ(pTail, pFound);
  m_mem.ReleaseBlock(pFound);
}

TEST_F(IOMemoryTest, TagsAreSortedByFileThenPositionDescending) {
  InitMem(4, true);
  ZuMemBlock* a = Filled(2, 0, 4096);
  ZuMemBlock* b = Filled(1, 16384, 4096);
  ZuMemBlock* c = Filled(1, 0, 4096);
  ZuMemBlock* d = Filled(1, 8192, 4096);
  ASSERT_EQ(4u, m_mem.NumTaggedBlocks());
  EXPECT_EQ(b, m_mem.TaggedBlock(0));
  EXPECT_EQ(d, m_mem.TaggedBlock(1));
  EXPECT_EQ(c, m_mem.TaggedBlock(2));
  EXPECT_EQ(a, m_mem.TaggedBlock(3));
  // Re-tagging moves the entry; a failed transfer untags.
  m_mem.TagBlock(a, nullptr, 1, 4096, 4096);
  EXPECT_EQ(a, m_mem.TaggedBlock(2));
  m_mem.UntagBlock(d);
  EXPECT_EQ(ZU_INVALID_FILE_ID, d->fileID);
  EXPECT_EQ(3u, m_mem.NumTaggedBlocks());
  for (ZuMemBlock* p : {a, b, c, d}) m_mem.ReleaseBlock(p);
  EXPECT_EQ(3u, m_mem.NumCachedBlocks());  // the untagged one went back to the pool
}

TEST_F(IOMemoryTest, CachedBlockOfTheSameSizeIsReusedWithoutThePool) {
  InitMem(2, true);
  ZuMemBlock* pOld = Filled(1, 0, 16384);
  ZuMemBlock* pNew = Filled(1, 16384, 16384);
  void* const pNewData = pNew->pData;
  m_mem.ReleaseBlock(pOld);
  m_mem.ReleaseBlock(pNew);
  ASSERT_FALSE(m_mem.Pool().CanAlloc(512));  // everything sits in the cache

  ZuMemBlock* pBlock = nullptr;
  m_mem.GetOldestFreeBlock(16384, 512, pBlock);
  EXPECT_EQ(pOld, pBlock);  // the oldest release
  EXPECT_EQ(1u, pBlock->uRefCount);
  EXPECT_EQ(1u, m_mem.NumCachedBlocks());
  EXPECT_FALSE(m_device.IsWaitingForMemory());

  // Another size: the oldest cached block goes back to the pool to make room.
  ZuMemBlock* pSmall = nullptr;
  m_mem.GetOldestFreeBlock(4000, 512, pSmall);
  ASSERT_NE(nullptr, pSmall);
  EXPECT_EQ(4096u, pSmall->uAllocSize);
  EXPECT_EQ(pNewData, pSmall->pData);
  EXPECT_EQ(0u, m_mem.NumCachedBlocks());
  EXPECT_EQ(1u, m_mem.NumTaggedBlocks());  // the reused block keeps its tag until its caller re-tags it

  // Nothing left anywhere: no block, and the device waits for memory until a release.
  ZuMemBlock* pNone = reinterpret_cast<ZuMemBlock*>(1);
  m_mem.GetOldestFreeBlock(16384, 512, pNone);
  EXPECT_EQ(nullptr, pNone);
  EXPECT_TRUE(m_device.IsWaitingForMemory());
  m_mem.ReleaseBlock(pSmall);
  EXPECT_FALSE(m_device.IsWaitingForMemory());
  m_mem.ReleaseBlock(pBlock);
}

TEST_F(IOMemoryTest, TagArrayGrowthFailureLeavesTheBlockUntagged) {
  InitMem(1, true);  // the tag array holds one entry without growing
  ZuMemBlock* pFirst = Filled(3, 0, 512);
  ASSERT_EQ(3u, pFirst->fileID);
  ZuMemBlock* pSecond = nullptr;
  m_mem.GetOldestFreeBlock(512, 512, pSecond);
  ASSERT_NE(nullptr, pSecond);
  MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_Fail, m_mem.TagBlock(pSecond, nullptr, 3, 512, 512));
  MemHooks::FailAt(0);
  EXPECT_EQ(ZU_INVALID_FILE_ID, pSecond->fileID);
  EXPECT_EQ(1u, m_mem.NumTaggedBlocks());
  const ZuUInt32 alloced = m_mem.TotalAllocedMem();
  m_mem.ReleaseBlock(pSecond);  // untagged: straight back to the pool, no memory lost
  EXPECT_EQ(alloced - 512, m_mem.TotalAllocedMem());
  m_mem.ReleaseBlock(pFirst);
  EXPECT_EQ(1u, m_mem.NumCachedBlocks());
}

TEST_F(IOMemoryTest, FlushCacheFreesIdleBlocksAndUntagsUsedOnes) {
  InitMem(4, true);
  ZuMemBlock* pIdle = Filled(1, 0, 16384);
  ZuMemBlock* pUsed = Filled(1, 16384, 16384);
  m_mem.ReleaseBlock(pIdle);
  m_mem.FlushCache();
  EXPECT_EQ(0u, m_mem.NumCachedBlocks());
  EXPECT_EQ(0u, m_mem.NumTaggedBlocks());
  EXPECT_EQ(0u, m_mem.TotalCachedMem());
  EXPECT_EQ(ZU_INVALID_FILE_ID, pUsed->fileID);
  EXPECT_EQ(16384u, m_mem.TotalAllocedMem());
  m_mem.ReleaseBlock(pUsed);
  EXPECT_EQ(0u, m_mem.TotalAllocedMem());
  EXPECT_EQ(4u, m_mem.Pool().NumFreeBlocks(5));
}

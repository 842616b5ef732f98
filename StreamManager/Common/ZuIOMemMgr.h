// A device's I/O memory: the buddy pool that automatic streams read into, the tags that name the file
// range a block holds, and, with the stream cache on, the released tagged blocks kept for later
// streams of the same file (oldest release first). Every operation runs under the device's I/O lock.
#pragma once

#include "StreamManager/Common/ZuBuddyBlockPool.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"

namespace ZU {
namespace StreamMgr {

class CZuIOThread;
class CZuLowLevelTransferDeferred;

// One piece of I/O memory, or the caller's buffer of a standard stream.
struct ZuMemBlock {
  ZuMemBlock(void* in_pData, ZuUInt32 in_uAllocSize)
      : uPosition(0), pData(in_pData), pTransfer(nullptr), uAvailableSize(0), uAllocSize(in_uAllocSize),
        fileID(ZU_INVALID_FILE_ID), uRefCount(0) {}

  ZuUInt64 uPosition;  // file position of the first byte
  void* pData;
  union {
    CZuLowLevelTransferDeferred* pTransfer;  // while a transfer fills the block
    ZuMemBlock* pNextBlock;                  // while idle in the cached list
  };
  ZuUInt32 uAvailableSize;  // bytes of valid data
  ZuUInt32 uAllocSize;      // bytes taken from the pool (0 for a caller's buffer)
  ZuFileID fileID;          // ZU_INVALID_FILE_ID when untagged
  ZuUInt16 uRefCount;       // stream views using the block
};

struct ZuMemBlockNextBlock {
  static ZuMemBlock*& Get(ZuMemBlock* in_pItem) { return in_pItem->pNextBlock; }
};

// Geometry of a device's pool, from its settings.
struct ZuIOPoolGeometry {
  ZuUInt32 uNumBuffers;  // granularity-sized buffers the pool holds (0 = no pool)
  ZuUInt32 uPoolSize;
  ZuUInt32 uMinBlockSize;
  ZuUInt32 uMaxBlockSize;
};

class CZuIOMemMgr {
 public:
  CZuIOMemMgr();
  virtual ~CZuIOMemMgr();

  // ZU_InvalidParameter for settings that cannot make a pool; nothing is allocated.
  static ZURESULT ComputeGeometry(const ZuDeviceSettings& in_settings, ZuIOPoolGeometry& out_geometry);

  ZURESULT Init(const ZuDeviceSettings& in_settings, CZuIOThread* in_pIoThread);
  void Term();

  // A new untagged record over pool memory of in_uAllocSize bytes; null for 0, above the largest
  // block, no room, or no memory for the record.
  ZuMemBlock* AllocMemBlock(ZuUInt32 in_uAllocSize, ZuUInt32 in_uRequestedSize);
  // Memory for a new automatic-stream transfer: from the pool, else by reclaiming the oldest cached
  // blocks. Null (and the device told to wait for memory) when neither has room.
  void GetOldestFreeBlock(ZuUInt32 in_uRequestedSize, ZuUInt32 in_uAlignment, ZuMemBlock*& out_pBlock);
  // Drops one reference; the new count.
  ZuUInt16 ReleaseBlock(ZuMemBlock* in_pBlock);
  // Cached data of the file at in_uPosition (cache on only): the block and the offset of the position
  // in it, with io_uRequestedSize reduced to the valid bytes; null when none fits.
  ZuUInt32 GetCachedBlock(ZuFileID in_fileID, ZuUInt64 in_uPosition, ZuUInt32 in_uMinSize, ZuUInt32 in_uAlignment,
                          bool in_bEof, ZuUInt32& io_uRequestedSize, ZuMemBlock*& out_pBlock);
  ZURESULT TagBlock(ZuMemBlock* in_pBlock, CZuLowLevelTransferDeferred* in_pTransfer, ZuFileID in_fileID,
                    ZuUInt64 in_uPosition, ZuUInt32 in_uDataSize);
  void UntagBlock(ZuMemBlock* in_pBlock);
  // Temporary records are recycled, so that a standard stream's transfers normally allocate nothing.
  ZURESULT CloneTempBlock(ZuMemBlock* in_pBlock, ZuMemBlock*& out_pClone);
  void DestroyTempBlock(ZuMemBlock* in_pBase, ZuMemBlock* in_pBlock);
  void FreeSpareTempBlocks();
  void FlushCache();

  bool UseCache() const { return m_bUseCache; }
  const ZuBuddyBlockPool& Pool() const { return m_StreamPool; }
  ZuUInt32 TotalCachedMem() const { return m_totalCachedMem; }
  ZuUInt32 TotalAllocedMem() const { return m_totalAllocedMem; }
  ZuUInt32 NumCachedBlocks() const { return m_listCachedBuffers.Length(); }
  ZuUInt32 NumTaggedBlocks() const { return m_arTaggedBlocks.Length(); }
  ZuMemBlock* TaggedBlock(ZuUInt32 in_uIndex) const { return m_arTaggedBlocks[in_uIndex]; }

 private:
  // The tag array with its binary search made reachable.
  class TagArray : public ZuArray<ZuMemBlock*, ZuMemBlock*, ZuArrayAllocatorNoAlign<ZuMemID_Streaming>> {
   public:
    using ZuArray::SearchPosition;
  };

  // Index of exactly this block's entry, or Length() when absent.
  ZuUInt32 FindTag(const ZuMemBlock* in_pBlock) const;
  void FreeBlock(ZuMemBlock* in_pBlock);

  static constexpr ZuUInt32 kMaxSpareTempBlocks = 64;

  ZuListBare<ZuMemBlock, ZuMemBlockNextBlock, ZuCountPolicyWithCount, ZuLastPolicyWithLast> m_listCachedBuffers;
  ZuListBare<ZuMemBlock, ZuMemBlockNextBlock, ZuCountPolicyWithCount, ZuLastPolicyNoLast> m_listSpareTempBlocks;
  ZuUInt32 m_totalCachedMem;
  ZuUInt32 m_totalAllocedMem;
  TagArray m_arTaggedBlocks;
  ZuBuddyBlockPool m_StreamPool;
  bool m_bUseCache;
  CZuIOThread* m_pIoThread;
};

}  // namespace StreamMgr
}  // namespace ZU

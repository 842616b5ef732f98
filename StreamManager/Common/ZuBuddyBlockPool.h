// Buddy allocator over one fixed pool of I/O memory: power-of-two blocks between a smallest and a
// largest size, one address-ordered free list per level. A free block keeps the link to the next
// free block of its level in its first word.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace StreamMgr {

class ZuBuddyBlockPool {
 public:
  static constexpr ZuUInt32 kMaxNumLevels = 32;
  static constexpr ZuUInt32 kUserPool = 0xFFFFFFFFu;

  ZuBuddyBlockPool();
  ~ZuBuddyBlockPool();

  // ZU_InvalidParameter (before any allocation) when a block size is 0 or not a power of two, when the
  // smallest exceeds the largest, when there would be more than 32 levels, or when the pool is
  // smaller than one largest block.
  static ZURESULT CheckGeometry(ZuUInt32 in_uPoolSize, ZuUInt32 in_uMaxBlockSize, ZuUInt32 in_uMinBlockSize);

  // With in_pUserMemory the pool uses it as it is; otherwise it allocates the pool in
  // ZuMemID_StreamingIO with the attribute bits, aligned to the smallest block.
  ZURESULT Init(ZuUInt32 in_uPoolSize, ZuUInt32 in_uMaxBlockSize, ZuUInt32 in_uMinBlockSize,
                ZuUInt32 in_eAttributes, void* in_pUserMemory);
  void Term();

  // in_uSize rounded up to the smallest block, at the start of the smallest fitting free block; the
  // unused tail goes back to the lower levels. Null for 0, above the largest block, or no room.
  void* SubdivideMem(ZuUInt32 in_uSize);
  // Gives back what SubdivideMem(in_uSize) returned, merging buddies upward.
  void CoalesceMem(void* in_pMem, ZuUInt32 in_uSize);
  bool CanAlloc(ZuUInt32 in_uSize) const;

  bool IsInit() const { return m_pMem != nullptr; }
  void* Memory() const { return m_pMem; }
  ZuUInt32 PoolSize() const { return m_uPoolSize; }
  ZuUInt32 MaxBlockSize() const { return m_uMaxBlockSize; }
  ZuUInt32 MinBlockSize() const { return m_uMinBlockSize; }
  ZuUInt32 NumLevels() const { return m_uNumLevels; }
  ZuUInt32 NumFreeBlocks(ZuUInt32 in_uLevel) const { return m_FreeLists[in_uLevel].uCount; }
  // Offsets from the pool start of the free blocks of a level, in list order; returns their number.
  ZuUInt32 GetFreeOffsets(ZuUInt32 in_uLevel, ZuUInt32* out_pOffsets, ZuUInt32 in_uMax) const;

 private:
  struct FreeList {
    ZuUInt32 uCount;
    ZuUInt8* pFirst;
    ZuUInt8* pLast;
  };

  ZuUInt32 BlockSize(ZuUInt32 in_uLevel) const { return 1u << (in_uLevel + m_uShiftForMinBlockSize); }
  // The first free block of the level at or above in_pBlock, and the one before it.
  ZuUInt8* FindSortedPlace(ZuUInt32 in_uLevel, const ZuUInt8* in_pBlock, ZuUInt8*& out_pPrev) const;
  void InsertFree(ZuUInt32 in_uLevel, ZuUInt8* in_pBlock);
  bool RemoveFree(ZuUInt32 in_uLevel, ZuUInt8* in_pBlock);
  // Inserts a free piece and merges it with its free buddy as far up as it goes.
  void InsertAndMerge(ZuUInt32 in_uLevel, ZuUInt8* in_pBlock);
  static ZuUInt8* NextOf(const ZuUInt8* in_pBlock);
  static void SetNext(ZuUInt8* in_pBlock, ZuUInt8* in_pNext);

  FreeList m_FreeLists[kMaxNumLevels];
  void* m_pMem;
  ZuUInt32 m_uPoolSize;
  ZuUInt32 m_uMaxBlockSize;
  ZuUInt32 m_uMinBlockSize;
  ZuUInt32 m_uShiftForMinBlockSize;
  ZuUInt32 m_uNumLevels;
  ZuUInt32 m_uPoolAlloc;
};

// Smallest power of two at least in_uValue (1 for 0); 0 when it does not fit in 32 bits.
ZuUInt32 ZuNextPowerOfTwo(ZuUInt32 in_uValue);
ZuUInt32 ZuLog2(ZuUInt32 in_uPowerOfTwo);
inline bool ZuIsPowerOfTwo(ZuUInt32 in_uValue) { return in_uValue && !(in_uValue & (in_uValue - 1)); }

}  // namespace StreamMgr
}  // namespace ZU

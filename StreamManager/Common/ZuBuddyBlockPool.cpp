/*
 * Hands out pieces of one pool and joins them again when they return. Init fills the top level
 * with largest blocks, SubdivideMem takes a block and puts its unused tail on lower levels, and
 * CoalesceMem works out the same pieces from the size alone and merges them upward. No size is
 * stored with an allocation, so the caller must give back the size it asked for. Nothing here
 * locks, so callers must serialize their calls.
 */
#include "StreamManager/Common/ZuBuddyBlockPool.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZU {
namespace StreamMgr {

ZuUInt32 ZuNextPowerOfTwo(ZuUInt32 in_uValue) {
  if (in_uValue <= 1) return 1;
  if (in_uValue > 0x80000000u) return 0;
  // Subtracting 1 first keeps an exact power unchanged. The shifts then copy the highest set bit
  // into every lower one: 5000 becomes 4999, then 8191, and the result is 8192.
  ZuUInt32 v = in_uValue - 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

// Counts the halvings down to 1, so 4096 gives 12. A value that is not a power of two is rounded
// down, and 0 gives 0.
ZuUInt32 ZuLog2(ZuUInt32 in_uPowerOfTwo) {
  ZuUInt32 n = 0;
  while (in_uPowerOfTwo > 1) {
    in_uPowerOfTwo >>= 1;
    ++n;
  }
  return n;
}

ZuBuddyBlockPool::ZuBuddyBlockPool()
    : m_pMem(nullptr),
      m_uPoolSize(0),
      m_uMaxBlockSize(0),
      m_uMinBlockSize(0),
      m_uShiftForMinBlockSize(0),
      m_uNumLevels(0),
      m_uPoolAlloc(kUserPool) {
  memset(m_FreeLists, 0, sizeof(m_FreeLists));
}

ZuBuddyBlockPool::~ZuBuddyBlockPool() { Term(); }

ZURESULT ZuBuddyBlockPool::CheckGeometry(ZuUInt32 in_uPoolSize, ZuUInt32 in_uMaxBlockSize,
                                         ZuUInt32 in_uMinBlockSize) {
  if (!ZuIsPowerOfTwo(in_uMaxBlockSize) || !ZuIsPowerOfTwo(in_uMinBlockSize)) return ZU_InvalidParameter;
  if (in_uMinBlockSize > in_uMaxBlockSize) return ZU_InvalidParameter;
  // The link of a free block lives in its first word.
  if (in_uMinBlockSize < sizeof(void*)) return ZU_InvalidParameter;
  if (ZuLog2(in_uMaxBlockSize) - ZuLog2(in_uMinBlockSize) + 1 > kMaxNumLevels) return ZU_InvalidParameter;
  if (in_uPoolSize < in_uMaxBlockSize) return ZU_InvalidParameter;
  return ZU_Success;
}

ZURESULT ZuBuddyBlockPool::Init(ZuUInt32 in_uPoolSize, ZuUInt32 in_uMaxBlockSize, ZuUInt32 in_uMinBlockSize,
                                ZuUInt32 in_eAttributes, void* in_pUserMemory) {
  // An earlier pool is given up first, even when the new geometry is then refused.
  Term();
  const ZURESULT check = CheckGeometry(in_uPoolSize, in_uMaxBlockSize, in_uMinBlockSize);
  if (check != ZU_Success) return check;

  m_uMaxBlockSize = in_uMaxBlockSize;
  m_uMinBlockSize = in_uMinBlockSize;
  m_uShiftForMinBlockSize = ZuLog2(in_uMinBlockSize);
  m_uNumLevels = ZuLog2(in_uMaxBlockSize) - m_uShiftForMinBlockSize + 1;
  // Only whole largest blocks are used: 1000000 bytes with 65536-byte blocks give 983040, and the
  // remainder stays unused. This also keeps every buddy offset inside the pool.
  m_uPoolSize = in_uPoolSize - in_uPoolSize % in_uMaxBlockSize;

  if (in_pUserMemory) {
    m_pMem = in_pUserMemory;
    m_uPoolAlloc = kUserPool;
  } else {
    const ZuMemPoolId pool = (ZuMemPoolId)(ZuMemID_StreamingIO | in_eAttributes);
    // Alignment to the smallest block is enough, because buddies are found from offsets in the
    // pool and not from addresses.
    m_pMem = ZU::MemoryMgr::Malign(pool, m_uPoolSize, m_uMinBlockSize);
    if (!m_pMem) {
      m_uPoolSize = 0;
      return ZU_InsufficientMemory;
    }
    m_uPoolAlloc = (ZuUInt32)pool;
  }

  const ZuUInt32 top = m_uNumLevels - 1;
  ZuUInt8* p = static_cast<ZuUInt8*>(m_pMem);
  for (ZuUInt32 off = 0; off < m_uPoolSize; off += m_uMaxBlockSize) {
    // Ascending addresses: each block goes to the end of the top list.
    ZuUInt8* pBlock = p + off;
    SetNext(pBlock, nullptr);
    FreeList& list = m_FreeLists[top];
    if (list.pLast)
      SetNext(list.pLast, pBlock);
    else
      list.pFirst = pBlock;
    list.pLast = pBlock;
    ++list.uCount;
  }
  return ZU_Success;
}

void ZuBuddyBlockPool::Term() {
  // Memory supplied by the user is left to the user. The pointer is cleared below, so a second
  // call frees nothing.
  if (m_pMem && m_uPoolAlloc != kUserPool) ZU::MemoryMgr::Free((ZuMemPoolId)m_uPoolAlloc, m_pMem);
  m_pMem = nullptr;
  m_uPoolAlloc = kUserPool;
  m_uPoolSize = 0;
  m_uNumLevels = 0;
  memset(m_FreeLists, 0, sizeof(m_FreeLists));
}

ZuUInt8* ZuBuddyBlockPool::NextOf(const ZuUInt8* in_pBlock) {
  ZuUInt8* pNext;
  // Copying bytes lets the link be read whatever the alignment or the former content of the block.
  memcpy(&pNext, in_pBlock, sizeof(pNext));
  return pNext;
}

void ZuBuddyBlockPool::SetNext(ZuUInt8* in_pBlock, ZuUInt8* in_pNext) { memcpy(in_pBlock, &in_pNext, sizeof(in_pNext)); }

ZuUInt8* ZuBuddyBlockPool::FindSortedPlace(ZuUInt32 in_uLevel, const ZuUInt8* in_pBlock, ZuUInt8*& out_pPrev) const {
  out_pPrev = nullptr;
  ZuUInt8* pCur = m_FreeLists[in_uLevel].pFirst;
  // A linear walk, so inserting and removing cost more as the free list of a level grows.
  while (pCur && pCur < in_pBlock) {
    out_pPrev = pCur;
    pCur = NextOf(pCur);
  }
  return pCur;
}

void ZuBuddyBlockPool::InsertFree(ZuUInt32 in_uLevel, ZuUInt8* in_pBlock) {
  FreeList& list = m_FreeLists[in_uLevel];
  ZuUInt8* pPrev;
  ZuUInt8* pCur = FindSortedPlace(in_uLevel, in_pBlock, pPrev);
  SetNext(in_pBlock, pCur);
  if (pPrev)
    SetNext(pPrev, in_pBlock);
  else
    list.pFirst = in_pBlock;
  // With no block after it the new block is the tail; with none before it, it became the head
  // above.
  if (!pCur) list.pLast = in_pBlock;
  ++list.uCount;
}

bool ZuBuddyBlockPool::RemoveFree(ZuUInt32 in_uLevel, ZuUInt8* in_pBlock) {
  FreeList& list = m_FreeLists[in_uLevel];
  ZuUInt8* pPrev;
  ZuUInt8* pCur = FindSortedPlace(in_uLevel, in_pBlock, pPrev);
  // The block is not free at this level: it is in use, or split into smaller pieces.
  // InsertAndMerge relies on this answer to know when to stop.
  if (pCur != in_pBlock) return false;
  ZuUInt8* pNext = NextOf(pCur);
  if (pPrev)
    SetNext(pPrev, pNext);
  else
    list.pFirst = pNext;
  if (!pNext) list.pLast = pPrev;
  --list.uCount;
  return true;
}

void ZuBuddyBlockPool::InsertAndMerge(ZuUInt32 in_uLevel, ZuUInt8* in_pBlock) {
  ZuUInt8* const pBase = static_cast<ZuUInt8*>(m_pMem);
  ZuUInt32 level = in_uLevel;
  ZuUInt8* pBlock = in_pBlock;
  // Blocks of the top level are never merged, so the loop ends one level below it.
  while (level + 1 < m_uNumLevels) {
    const ZuUInt32 size = BlockSize(level);
    const ZuUInt32 off = (ZuUInt32)(pBlock - pBase);
    // Flipping the size bit of the offset gives the other half of the parent block. With size
    // 4096, offset 12288 has its buddy at 8192, and 8192 has its buddy at 12288; the merged block
    // starts at the lower one.
    ZuUInt8* pBuddy = pBase + (off ^ size);
    if (!RemoveFree(level, pBuddy)) break;
    if (pBuddy < pBlock) pBlock = pBuddy;
    ++level;
  }
  InsertFree(level, pBlock);
}

// Makes the same test as the search in SubdivideMem, so a true answer holds for as long as the
// pool is not changed in between.
bool ZuBuddyBlockPool::CanAlloc(ZuUInt32 in_uSize) const {
  if (!m_pMem || in_uSize == 0 || in_uSize > m_uMaxBlockSize) return false;
  for (ZuUInt32 level = 0; level < m_uNumLevels; ++level)
    if (BlockSize(level) >= in_uSize && m_FreeLists[level].uCount) return true;
  return false;
}

void* ZuBuddyBlockPool::SubdivideMem(ZuUInt32 in_uSize) {
  if (!m_pMem || in_uSize == 0 || in_uSize > m_uMaxBlockSize) return nullptr;
  // The size in smallest blocks, rounded up. With 1024-byte smallest blocks, 5000 bytes make 5
  // units, so 5120 bytes are taken.
  const ZuUInt32 units = (in_uSize + m_uMinBlockSize - 1) >> m_uShiftForMinBlockSize;
  ZuUInt32 level = 0;
  while (level < m_uNumLevels && (BlockSize(level) < in_uSize || !m_FreeLists[level].uCount)) ++level;
  if (level == m_uNumLevels) return nullptr;

  ZuUInt8* pBlock = m_FreeLists[level].pFirst;
  RemoveFree(level, pBlock);

  // The tail beyond the allocation goes back as power-of-two pieces, the largest at the block's end.
  const ZuUInt32 spareUnits = (BlockSize(level) >> m_uShiftForMinBlockSize) - units;
  ZuUInt8* pEnd = pBlock + BlockSize(level);
  for (ZuUInt32 l = level; l-- > 0;) {
    // Each set bit of the spare count is one piece. Those 5 units out of an 8192-byte block leave
    // 3: 2048 bytes at offset 6144, then 1024 at 5120.
    if (spareUnits & (1u << l)) {
      pEnd -= BlockSize(l);
      // No merge is tried, because the buddy of each tail piece holds part of the allocation.
      InsertFree(l, pEnd);
    }
  }
  return pBlock;
}

void ZuBuddyBlockPool::CoalesceMem(void* in_pMem, ZuUInt32 in_uSize) {
  if (!in_pMem || in_uSize == 0) return;
  const ZuUInt32 units = (in_uSize + m_uMinBlockSize - 1) >> m_uShiftForMinBlockSize;
  ZuUInt8* const pStart = static_cast<ZuUInt8*>(in_pMem);
  // The allocation is laid out as its pieces from the largest at its start; give them back from the
  // smallest (the one at its end) to the largest.
  for (ZuUInt32 l = 0; l < m_uNumLevels; ++l) {
    if (!(units & (1u << l))) continue;
    // Clears bit l and those below it, leaving the units laid out before this piece. For 5 units,
    // level 0 lies at unit 4 and level 2 at unit 0.
    const ZuUInt32 higherUnits = units & ~((2u << l) - 1);
    // In that example the 1024 bytes at 4096 merge with the free tail into 4096 bytes, and the
    // 4096 bytes at 0 then restore the whole 8192-byte block.
    InsertAndMerge(l, pStart + ((ZuUInt64)higherUnits << m_uShiftForMinBlockSize));
  }
}

// The result is capped at in_uMax, so a full array may not show every free block. A level that
// does not exist gives 0.
ZuUInt32 ZuBuddyBlockPool::GetFreeOffsets(ZuUInt32 in_uLevel, ZuUInt32* out_pOffsets, ZuUInt32 in_uMax) const {
  ZuUInt32 n = 0;
  if (in_uLevel >= m_uNumLevels) return 0;
  for (ZuUInt8* p = m_FreeLists[in_uLevel].pFirst; p && n < in_uMax; p = NextOf(p))
    out_pOffsets[n++] = (ZuUInt32)(p - static_cast<ZuUInt8*>(m_pMem));
  return n;
}

}  // namespace StreamMgr
}  // namespace ZU

/*
 * Serves stream transfers with pool memory and, with the cache on, keeps released blocks so that
 * later requests for the same file range can share their data. A block from GetOldestFreeBlock is
 * named by TagBlock, which makes it findable by GetCachedBlock until it is untagged. ReleaseBlock
 * then decides by the tag: a tagged block whose last reference goes joins the idle list, an
 * untagged one returns to the pool. The tag array, the idle list and the byte totals must change
 * together. Memory changes are passed to the I/O thread object, which holds back automatic streams
 * while no memory can be had.
 */
#include "StreamManager/Common/ZuIOMemMgr.h"

#include "StreamManager/Common/ZuIOThread.h"
#include "StreamManager/Common/ZuStmAlloc.h"

namespace ZU {
namespace StreamMgr {

namespace {

// Tag order: file ID ascending, then position descending, then address ascending.
bool TagLessByFilePos(const ZuMemBlock* in_pItem, ZuFileID in_fileID, ZuUInt64 in_uPosition) {
  if (in_pItem->fileID != in_fileID) return in_pItem->fileID < in_fileID;
  // With positions descending, the first entry not less than a key starts at or before it: among
  // starts 8192, 4096 and 0, position 5000 lands on 4096.
  return in_pItem->uPosition > in_uPosition;
}

// The address breaks ties, as several blocks may hold the same file position and each needs its
// own place in the array.
bool TagLess(const ZuMemBlock* in_pItem, const ZuMemBlock* in_pKey) {
  if (in_pItem->fileID != in_pKey->fileID || in_pItem->uPosition != in_pKey->uPosition)
    return TagLessByFilePos(in_pItem, in_pKey->fileID, in_pKey->uPosition);
  return in_pItem->pData < in_pKey->pData;
}

bool TagEqual(const ZuMemBlock* in_pItem, const ZuMemBlock* in_pKey) {
  return in_pItem->fileID == in_pKey->fileID && in_pItem->uPosition == in_pKey->uPosition &&
         in_pItem->pData == in_pKey->pData;
}

// A lookup key without an address, so it matches whichever block the search meets among those with
// the same file and position.
struct FilePosKey {
  ZuFileID fileID;
  ZuUInt64 uPosition;
};

}  // namespace

CZuIOMemMgr::CZuIOMemMgr() : m_totalCachedMem(0), m_totalAllocedMem(0), m_bUseCache(false), m_pIoThread(nullptr) {}

CZuIOMemMgr::~CZuIOMemMgr() { Term(); }

ZURESULT CZuIOMemMgr::ComputeGeometry(const ZuDeviceSettings& in_settings, ZuIOPoolGeometry& out_geometry) {
  // Cleared first, so a refusal or a configuration without a pool leaves zero buffers.
  out_geometry.uNumBuffers = 0;
  out_geometry.uPoolSize = 0;
  out_geometry.uMinBlockSize = 0;
  out_geometry.uMaxBlockSize = 0;
  if (in_settings.uGranularity == 0) return ZU_InvalidParameter;
  const ZuUInt32 n = in_settings.uIOMemorySize / in_settings.uGranularity;
  if (n == 0) return ZU_Success;  // no pool

  const ZuUInt32 align = in_settings.uIOMemoryAlignment > 512 ? in_settings.uIOMemoryAlignment : 512;
  const ZuUInt32 minBlock = ZuNextPowerOfTwo(align);
  const ZuUInt32 maxBlock = ZuNextPowerOfTwo(in_settings.uGranularity > minBlock ? in_settings.uGranularity : minBlock);
  if (minBlock == 0 || maxBlock == 0) return ZU_InvalidParameter;
  // Whole buffers only: 1000000 bytes at a granularity of 65536 give 15 buffers and a pool of
  // 983040. The product cannot overflow, being at most uIOMemorySize.
  const ZuUInt32 poolSize = n * in_settings.uGranularity;
  const ZURESULT r = ZuBuddyBlockPool::CheckGeometry(poolSize, maxBlock, minBlock);
  if (r != ZU_Success) return r;
  out_geometry.uNumBuffers = n;
  out_geometry.uPoolSize = poolSize;
  out_geometry.uMinBlockSize = minBlock;
  out_geometry.uMaxBlockSize = maxBlock;
  return ZU_Success;
}

ZURESULT CZuIOMemMgr::Init(const ZuDeviceSettings& in_settings, CZuIOThread* in_pIoThread) {
  m_pIoThread = in_pIoThread;
  m_bUseCache = in_settings.bUseStreamCache;
  ZuIOPoolGeometry geometry;
  ZURESULT r = ComputeGeometry(in_settings, geometry);
  // Zero buffers is a success: the device simply has no pool.
  if (r != ZU_Success || geometry.uNumBuffers == 0) return r;
  r = m_StreamPool.Init(geometry.uPoolSize, geometry.uMaxBlockSize, geometry.uMinBlockSize,
                        in_settings.ePoolAttributes, in_settings.pIOMemory);
  if (r != ZU_Success) return r;
  // Only a starting capacity: blocks can be smaller than the granularity, so tags may outnumber
  // the buffers. TagBlock copes with an insertion that fails.
  return m_arTaggedBlocks.Reserve(geometry.uNumBuffers);
}

void CZuIOMemMgr::Term() {
  // Idle blocks must go back while the pool still exists.
  FlushCache();
  FreeSpareTempBlocks();
  m_arTaggedBlocks.Term();
  m_StreamPool.Term();
  m_totalAllocedMem = 0;
}

// The block must already be out of the idle list and the tag array, since its record is deleted
// here.
void CZuIOMemMgr::FreeBlock(ZuMemBlock* in_pBlock) {
  m_StreamPool.CoalesceMem(in_pBlock->pData, in_pBlock->uAllocSize);
  m_totalAllocedMem -= in_pBlock->uAllocSize;
  ZuStmDelete(ZuMemID_Streaming, in_pBlock);
}

ZuMemBlock* CZuIOMemMgr::AllocMemBlock(ZuUInt32 in_uAllocSize, ZuUInt32 in_uRequestedSize) {
  // Room is checked before the record is made, and the pool is touched only after it, so a failed
  // record leaves nothing to undo. The reference count stays 0 for the caller to set.
  if (!m_StreamPool.CanAlloc(in_uAllocSize)) return nullptr;
  ZuMemBlock* pBlock = ZuStmNew<ZuMemBlock>(ZuMemID_Streaming, nullptr, in_uAllocSize);
  if (!pBlock) return nullptr;
  pBlock->pData = m_StreamPool.SubdivideMem(in_uAllocSize);
  pBlock->uAvailableSize = in_uRequestedSize;
  m_totalAllocedMem += in_uAllocSize;
  return pBlock;
}

void CZuIOMemMgr::GetOldestFreeBlock(ZuUInt32 in_uRequestedSize, ZuUInt32 in_uAlignment, ZuMemBlock*& out_pBlock) {
  out_pBlock = nullptr;
  const ZuUInt32 align = in_uAlignment ? in_uAlignment : 1;
  // Rounded up to the alignment in 64 bits, so a huge request cannot wrap to a small one: 5000
  // bytes at alignment 2048 become 6144.
  const ZuUInt64 allocSize64 = ((ZuUInt64)in_uRequestedSize + align - 1) / align * align;
  if (allocSize64 == 0 || allocSize64 > 0xFFFFFFFFull) return;
  const ZuUInt32 allocSize = (ZuUInt32)allocSize64;
  // Each turn either returns or takes one block off the idle list, so the loop ends. Several
  // evictions may be needed before freed neighbours make enough room.
  for (;;) {
    if (allocSize <= m_StreamPool.MaxBlockSize() && m_StreamPool.CanAlloc(allocSize)) {
      ZuMemBlock* pBlock = AllocMemBlock(allocSize, in_uRequestedSize);
      if (pBlock) {
        pBlock->uRefCount = 1;
        out_pBlock = pBlock;
      }
      return;
    }
    ZuMemBlock* pOldest = m_listCachedBuffers.First();
    if (!pOldest) {
      // Automatic streams alone no longer cause passes until NotifyMemChange.
      if (m_pIoThread) m_pIoThread->NotifyMemIdle();
      return;
    }
    m_listCachedBuffers.RemoveFirst();
    pOldest->pNextBlock = nullptr;
    // Subtracted now, while uAvailableSize is still the amount ReleaseBlock added; TagBlock
    // overwrites it.
    m_totalCachedMem -= pOldest->uAvailableSize;
    // The old tag stays in the array until TagBlock replaces it, so the caller must tag the block
    // under the same I/O lock.
    if (pOldest->uAllocSize == allocSize) {
      // Reused as it is; the caller tags it anew.
      pOldest->uRefCount++;
      out_pBlock = pOldest;
      return;
    }
    // Untagged first, or the array would keep a pointer to a deleted record.
    UntagBlock(pOldest);
    FreeBlock(pOldest);
    if (m_pIoThread) m_pIoThread->NotifyMemChange();
  }
}

ZuUInt16 CZuIOMemMgr::ReleaseBlock(ZuMemBlock* in_pBlock) {
  const ZuUInt16 count = --in_pBlock->uRefCount;
  if (count == 0) {
    // With the cache off, TagBlock never sets fileID, so every block is freed here.
    if (in_pBlock->fileID == ZU_INVALID_FILE_ID) {
      FreeBlock(in_pBlock);
    } else {
      // The link shares its storage with pTransfer, so any leftover transfer pointer is cleared
      // before the block is listed.
      in_pBlock->pNextBlock = nullptr;
      m_listCachedBuffers.AddLast(in_pBlock);
      m_totalCachedMem += in_pBlock->uAvailableSize;
    }
    if (m_pIoThread) m_pIoThread->NotifyMemChange();
  }
  return count;
}

ZuUInt32 CZuIOMemMgr::FindTag(const ZuMemBlock* in_pBlock) const {
  bool bFound = false;
  const ZuUInt32 pos = m_arTaggedBlocks.SearchPosition(in_pBlock, TagLess, TagEqual, bFound);
  return bFound ? pos : m_arTaggedBlocks.Length();
}

ZuUInt32 CZuIOMemMgr::GetCachedBlock(ZuFileID in_fileID, ZuUInt64 in_uPosition, ZuUInt32 in_uMinSize,
                                     ZuUInt32 in_uAlignment, bool in_bEof, ZuUInt32& io_uRequestedSize,
                                     ZuMemBlock*& out_pBlock) {
  out_pBlock = nullptr;
  if (!m_bUseCache || in_fileID == ZU_INVALID_FILE_ID) return 0;

  const FilePosKey key = {in_fileID, in_uPosition};
  bool bFound = false;
  const ZuUInt32 at = m_arTaggedBlocks.SearchPosition(
      key, [](ZuMemBlock* const& a, const FilePosKey& k) { return TagLessByFilePos(a, k.fileID, k.uPosition); },
      [](ZuMemBlock* const& a, const FilePosKey& k) { return a->fileID == k.fileID && a->uPosition == k.uPosition; },
      bFound);

  // The block found or where the search ended, else the next entry.
  ZuMemBlock* pBlock = nullptr;
  for (ZuUInt32 i = at; i < at + 2 && i < m_arTaggedBlocks.Length(); ++i) {
    ZuMemBlock* p = m_arTaggedBlocks[i];
    if (p->fileID == in_fileID && p->uPosition <= in_uPosition &&
        p->uPosition + p->uAvailableSize >= in_uPosition + in_uMinSize) {
      pBlock = p;
      break;
    }
  }
  if (!pBlock) return 0;

  // For a block at 65536 holding 65536 bytes, position 98304 gives offset 32768 and 32768 valid
  // bytes; a request for 65536 is then cut to 32768.
  const ZuUInt32 offset = (ZuUInt32)(in_uPosition - pBlock->uPosition);
  const ZuUInt32 valid = pBlock->uAvailableSize - offset;
  const ZuUInt32 align = in_uAlignment ? in_uAlignment : 1;
  if (valid > io_uRequestedSize) return 0;
  // An unaligned length is accepted only when it ends the file and covers the whole request;
  // otherwise the stream's next position would be unaligned.
  if (valid % align != 0 && !(in_bEof && valid == io_uRequestedSize)) return 0;
  if (((ZuUIntPtr)pBlock->pData + offset) % align != 0) return 0;
  if (valid < in_uMinSize) return 0;

  io_uRequestedSize = valid;
  // Only an unreferenced block is in the idle list. For one in use, the link's storage may hold
  // its pTransfer and must not be touched.
  if (pBlock->uRefCount == 0) {
    m_listCachedBuffers.Remove(pBlock);
    pBlock->pNextBlock = nullptr;
    m_totalCachedMem -= pBlock->uAvailableSize;
  }
  pBlock->uRefCount++;
  out_pBlock = pBlock;
  return offset;
}

ZURESULT CZuIOMemMgr::TagBlock(ZuMemBlock* in_pBlock, CZuLowLevelTransferDeferred* in_pTransfer, ZuFileID in_fileID,
                               ZuUInt64 in_uPosition, ZuUInt32 in_uDataSize) {
  in_pBlock->pTransfer = in_pTransfer;
  in_pBlock->uAvailableSize = in_uDataSize;
  if (!m_bUseCache) {
    in_pBlock->uPosition = in_uPosition;
    return ZU_Success;
  }
  // The old entry is erased before position and file change, because FindTag searches by those
  // values.
  if (in_pBlock->fileID != ZU_INVALID_FILE_ID) {
    const ZuUInt32 at = FindTag(in_pBlock);
    if (at < m_arTaggedBlocks.Length()) m_arTaggedBlocks.Erase(at);
  }
  in_pBlock->uPosition = in_uPosition;
  in_pBlock->fileID = in_fileID;
  if (in_fileID == ZU_INVALID_FILE_ID) return ZU_Fail;

  bool bFound = false;
  const ZuUInt32 at = m_arTaggedBlocks.SearchPosition(in_pBlock, TagLess, TagEqual, bFound);
  ZuMemBlock** pSlot = m_arTaggedBlocks.Insert(at);
  if (!pSlot) {
    // Not in the array means not tagged: no stream may find it, and its release frees it.
    in_pBlock->fileID = ZU_INVALID_FILE_ID;
    return ZU_Fail;
  }
  *pSlot = in_pBlock;
  return ZU_Success;
}

// Does not free: a block still in use keeps its data, and its last release returns it to the pool.
void CZuIOMemMgr::UntagBlock(ZuMemBlock* in_pBlock) {
  if (in_pBlock->fileID == ZU_INVALID_FILE_ID) return;
  const ZuUInt32 at = FindTag(in_pBlock);
  if (at < m_arTaggedBlocks.Length()) m_arTaggedBlocks.Erase(at);
  in_pBlock->fileID = ZU_INVALID_FILE_ID;
}

// The clone shares the data pointer without owning it: its uAllocSize is 0 and it stays untagged.
ZURESULT CZuIOMemMgr::CloneTempBlock(ZuMemBlock* in_pBlock, ZuMemBlock*& out_pClone) {
  if (ZuMemBlock* pSpare = m_listSpareTempBlocks.First()) {
    m_listSpareTempBlocks.RemoveFirst();
    out_pClone = ::new (pSpare) ZuMemBlock(in_pBlock->pData, 0u);
  } else {
    out_pClone = ZuStmNew<ZuMemBlock>(ZuMemID_Streaming, in_pBlock->pData, 0u);
    if (!out_pClone) return ZU_InsufficientMemory;
  }
  out_pClone->uPosition = in_pBlock->uPosition;
  out_pClone->uAvailableSize = in_pBlock->uAvailableSize;
  return ZU_Success;
}

void CZuIOMemMgr::DestroyTempBlock(ZuMemBlock* in_pBase, ZuMemBlock* in_pBlock) {
  // The base record is the caller's own and was never cloned.
  if (in_pBlock == in_pBase) return;
  if (m_listSpareTempBlocks.Length() < kMaxSpareTempBlocks)
    m_listSpareTempBlocks.AddFirst(in_pBlock);
  else
    ZuStmDelete(ZuMemID_Streaming, in_pBlock);
}

void CZuIOMemMgr::FreeSpareTempBlocks() {
  while (ZuMemBlock* pBlock = m_listSpareTempBlocks.First()) {
    // Unlinked before deletion, as the link lives inside the record.
    m_listSpareTempBlocks.RemoveFirst();
    ZuStmDelete(ZuMemID_Streaming, pBlock);
  }
}

void CZuIOMemMgr::FlushCache() {
  if (!m_bUseCache) return;
  const ZuUInt32 n = m_arTaggedBlocks.Length();
  for (ZuUInt32 i = 0; i < n; ++i) {
    ZuMemBlock* pBlock = m_arTaggedBlocks[i];
    // Clearing the tag also makes the last release of a block still in use free it instead of
    // caching it.
    pBlock->fileID = ZU_INVALID_FILE_ID;
    // Idle ones are in the cached list and go back to the pool; used ones stay with their streams.
    if (pBlock->uRefCount == 0) FreeBlock(pBlock);
  }
  m_arTaggedBlocks.RemoveAll();
  m_listCachedBuffers.RemoveAll();
  m_totalCachedMem = 0;
  if (n && m_pIoThread) m_pIoThread->NotifyMemChange();
}

}  // namespace StreamMgr
}  // namespace ZU

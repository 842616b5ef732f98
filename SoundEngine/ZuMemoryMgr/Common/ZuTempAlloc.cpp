/*
 * Hands out short-lived memory from blocks that a thread attaches for one type and lifetime and
 * fills from the end downwards. MalignSlow, under the type's lock, swaps the thread's block for a
 * detached one with room or a new one. ReleaseBlocksForThread detaches the thread's blocks, after
 * which BeginTick counts down their ticks, empties them and trims the surplus. Init must come
 * first; Term frees the blocks, and a change of g_uGeneration makes threads forget their pointers
 * to them.
 */
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

#include <string.h>

#include <cstddef>
#include <new>

#include "SoundEngine/ZuMemoryMgr/Common/ZuTempAllocInternal.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZU {
namespace TempAlloc {

namespace Internal {
TempAllocator g_tempAllocators[Type_NUM];
__thread ThreadBlocks tl_pActiveBlock;
std::atomic<ZuUInt32> g_uGeneration{1};
}  // namespace Internal

using namespace Internal;

namespace {

bool s_bInitialized = false;

ThreadBlocks& CurrentThreadBlocks() {
  ThreadBlocks& tl = tl_pActiveBlock;
  const ZuUInt32 gen = g_uGeneration.load(std::memory_order_relaxed);
  // Term cannot reach other threads' thread-local pointers. A changed generation tells a thread
  // that its blocks may be gone, so it clears the pointers instead of following them.
  if (tl.uGeneration != gen) {
    memset(tl.pActive, 0, sizeof(tl.pActive));
    tl.uGeneration = gen;
  }
  return tl;
}

// Makes an empty block and appends it; null when the array cannot grow or the block cannot be had.
// Under the type's lock.
TempAllocBlock* NewBlock(TempAllocator& io_alloc, ZuUInt32 in_uSize, ZuThreadID in_thread, Lifetime in_eLifetime) {
  // The slot is reserved before the memory is taken, so AddLast below cannot fail and leave a
  // block that no array holds.
  if (io_alloc.blockArray.Reserve(io_alloc.blockArray.Length() + 1) != ZU_Success) return nullptr;
  void* pMem = ZU::MemoryMgr::Malign(ZuMemID_TempAudioRender, in_uSize, kBlockAlignment);
  if (!pMem) return nullptr;
  TempAllocBlock* pBlock = ::new (pMem) TempAllocBlock();
  pBlock->iBlockSize = (ZuInt32)in_uSize;
  pBlock->iCurrentOffset = (ZuIntPtr)in_uSize;
  pBlock->hCurrentThread = in_thread;
  pBlock->iActiveTicksRemaining = in_eLifetime;
  io_alloc.blockArray.AddLast(pBlock);
  return pBlock;
}

void FreeBlock(TempAllocBlock* in_pBlock) {
  in_pBlock->~TempAllocBlock();
  ZU::MemoryMgr::Free(ZuMemID_TempAudioRender, in_pBlock);
}

ZuUInt64 RoundUp(ZuUInt64 in_u, ZuUInt64 in_step) { return (in_u + in_step - 1) / in_step * in_step; }

// Four times the request in standard blocks; a request too large for that gets a block just big
// enough. 0 when even that would pass the largest block.
ZuUInt32 NewBlockSize(const InitSettings& in_settings, size_t in_uSize, ZuUInt32 in_uAlignment) {
  // Worst case inside a block: header, size word and the most padding the alignment can cost.
  const ZuUInt64 need = (ZuUInt64)in_uSize + kHeaderBytes + kSizeWordBytes + in_uAlignment - 1;
  // With a minimum of 523264, a request of 200000 asks for 800000 and rounds up to 1046528.
  ZuUInt64 size = RoundUp(in_uSize * (ZuUInt64)4 > need ? in_uSize * (ZuUInt64)4 : need, in_settings.uMinimumBlockSize);
  if (size > kMaxBlockSize) size = RoundUp(need, kBlockAlignment);
  return size > kMaxBlockSize ? 0 : (ZuUInt32)size;
}

void Detach(ThreadBlocks& io_tl, Type in_eType, int in_iLifetime) {
  TempAllocBlock*& pActive = io_tl.pActive[in_eType][in_iLifetime];
  if (!pActive) return;
  pActive->hCurrentThread = 0;
  pActive = nullptr;
}

ZuUInt32 Clamp(ZuUInt32 in_u, ZuUInt32 in_min, ZuUInt32 in_max) {
  return in_u < in_min ? in_min : (in_u > in_max ? in_max : in_u);
}

}  // namespace

void* Internal::MalignSlow(Type in_eType, Lifetime in_eLifetime, size_t in_uSize, ZuUInt32 in_uAlignment) {
  TempAllocator& alloc = g_tempAllocators[in_eType];
  ZuAutoLock<CZuLock> lock(alloc.blockArrayLock);
  if (!s_bInitialized) return nullptr;
  ThreadBlocks& tl = CurrentThreadBlocks();
  // The thread's old block becomes detached but stays in the array, so the search below may pick
  // it again if it still has room.
  Detach(tl, in_eType, in_eLifetime);

  const ZuThreadID self = ZUPLATFORM::CurrentThread();
  for (TempAllocBlock* pBlock : alloc.blockArray) {
    if (!IsDetached(pBlock)) continue;
    const bool bEmpty = IsEmpty(pBlock);
    // An empty block can take on either lifetime. One with data must have exactly the requested
    // ticks left, or its new contents would be dropped too early or kept too long.
    if (!bEmpty && pBlock->iActiveTicksRemaining != in_eLifetime) continue;
    const ZuIntPtr offset = SizeWordOffset(pBlock, in_uSize, in_uAlignment);
    if (offset < kMinRoomToAttach) continue;
    pBlock->hCurrentThread = self;
    if (bEmpty) pBlock->iActiveTicksRemaining = in_eLifetime;
    tl.pActive[in_eType][in_eLifetime] = pBlock;
    return Place(pBlock, offset, in_uSize);
  }

  const ZuUInt32 uBlockSize = NewBlockSize(alloc.settings, in_uSize, in_uAlignment);
  if (!uBlockSize) return nullptr;
  TempAllocBlock* pBlock = NewBlock(alloc, uBlockSize, self, in_eLifetime);
  if (!pBlock) return nullptr;
  tl.pActive[in_eType][in_eLifetime] = pBlock;
  return Place(pBlock, SizeWordOffset(pBlock, in_uSize, in_uAlignment), in_uSize);
}

void GetDefaultSettings(InitSettings* out_pSettings) {
  for (int i = 0; i < Type_NUM; ++i) {
    memset(&out_pSettings[i], 0, sizeof(InitSettings));
    out_pSettings[i].uMinimumBlockCount = 1;
    out_pSettings[i].uMinimumBlockSize = 523264;
    out_pSettings[i].uMaximumUnusedBlocks = 1;
  }
}

ZURESULT Init(const InitSettings* in_pSettings) {
  if (!in_pSettings) return ZU_InvalidParameter;
  if (s_bInitialized) return ZU_Success;
  g_uGeneration.fetch_add(1, std::memory_order_relaxed);
  s_bInitialized = true;

  ZURESULT result = ZU_Success;
  for (int t = 0; t < Type_NUM; ++t) {
    TempAllocator& alloc = g_tempAllocators[t];
    ZuAutoLock<CZuLock> lock(alloc.blockArrayLock);
    alloc.settings = in_pSettings[t];
    // NewBlockSize uses this value as its rounding step, so it must not be 0.
    alloc.settings.uMinimumBlockSize = Clamp(alloc.settings.uMinimumBlockSize, kMinBlockSize, kMaxBlockSize);
    for (ZuUInt32 i = 0; i < alloc.settings.uMinimumBlockCount; ++i) {
      // Thread 0 marks the block as detached, free for the first thread that asks.
      if (!NewBlock(alloc, alloc.settings.uMinimumBlockSize, 0, Lifetime_CurrentTick)) {
        // Running short ends the loop for this type only. The allocator stays initialized, and
        // MalignSlow can still try for blocks later.
        result = ZU_InsufficientMemory;
        break;
      }
    }
  }
  return result;
}

// Frees attached blocks too, so no thread may still use temporary memory when this runs.
void Term() {
  for (int t = 0; t < Type_NUM; ++t) {
    TempAllocator& alloc = g_tempAllocators[t];
    ZuAutoLock<CZuLock> lock(alloc.blockArrayLock);
    for (ZuUInt32 i = alloc.blockArray.Length(); i-- > 0;) FreeBlock(alloc.blockArray[i]);
    alloc.blockArray.Term();
  }
  s_bInitialized = false;
  g_uGeneration.fetch_add(1, std::memory_order_relaxed);
}

void BeginTick(Type in_eType) {
  if ((unsigned)in_eType >= Type_NUM) return;
  TempAllocator& alloc = g_tempAllocators[in_eType];
  ZuAutoLock<CZuLock> lock(alloc.blockArrayLock);
  BlockArray& blocks = alloc.blockArray;

  // Trimming: keep uMaximumUnusedBlocks detached empty blocks, never fewer than the minimum count.
  ZuUInt32 uEmptySeen = 0;
  // Trimming comes before ageing, so a block emptied further down in this call survives until at
  // least the next one.
  for (ZuUInt32 i = 0; i < blocks.Length() && blocks.Length() > alloc.settings.uMinimumBlockCount;) {
    TempAllocBlock* pBlock = blocks[i];
    if (IsDetached(pBlock) && IsEmpty(pBlock)) {
      if (uEmptySeen >= alloc.settings.uMaximumUnusedBlocks) {
        FreeBlock(pBlock);
        blocks.EraseSwap(i);  // the last block moves here and is examined next
        continue;
      }
      ++uEmptySeen;
    }
    ++i;
  }

  // Ageing; attached blocks are being filled and are never touched.
  for (TempAllocBlock* pBlock : blocks) {
    if (!IsDetached(pBlock)) continue;
    // A block with 1 tick remaining drops to 0 in this call and is emptied by the next. Moving the
    // offset back to the block size discards the contents.
    if (pBlock->iActiveTicksRemaining < 1)
      pBlock->iCurrentOffset = pBlock->iBlockSize;
    else
      --pBlock->iActiveTicksRemaining;
  }

  // Blocks with data (or attached) first, so that partly used blocks are tried before empty ones.
  ZuUInt32 uFront = 0;
  for (ZuUInt32 i = 0; i < blocks.Length(); ++i) {
    TempAllocBlock* pBlock = blocks[i];
    if (IsDetached(pBlock) && IsEmpty(pBlock)) continue;
    // Swapping keeps the used blocks in order: empty A, used B, empty C, used D becomes B, D, C,
    // A.
    blocks[i] = blocks[uFront];
    blocks[uFront++] = pBlock;
  }
}

// Has to run on the thread that filled the blocks. Until they are detached, BeginTick neither ages
// nor empties them, and their memory stays taken.
void ReleaseBlocksForThread(Type in_eType) {
  if ((unsigned)in_eType >= Type_NUM) return;
  ThreadBlocks& tl = CurrentThreadBlocks();
  if (!tl.pActive[in_eType][Lifetime_CurrentTick] && !tl.pActive[in_eType][Lifetime_DoubleTick]) return;
  ZuAutoLock<CZuLock> lock(g_tempAllocators[in_eType].blockArrayLock);
  for (int l = 0; l < Lifetime_NUM; ++l) Detach(tl, in_eType, l);
}

// Takes new memory even when shrinking and copies the smaller of the two sizes. The old memory is
// left to expire with its block, and on failure it is untouched.
void* ReallocAlign(void* in_pPrev, Type in_eType, Lifetime in_eLifetime, size_t in_uSize, ZuUInt32 in_uAlignment,
                   const char* in_pszLabel) {
  void* p = Malign(in_eType, in_eLifetime, in_uSize, in_uAlignment, in_pszLabel);
  if (p && in_pPrev) {
    ZuUInt32 uPrevSize;
    // The size of the earlier allocation is stored just in front of it, so in_pPrev must come from
    // this allocator.
    memcpy(&uPrevSize, static_cast<ZuUInt8*>(in_pPrev) - kSizeWordBytes, sizeof(uPrevSize));
    memcpy(p, in_pPrev, uPrevSize < in_uSize ? uPrevSize : in_uSize);
  }
  return p;
}

Stats GetStats(Type) {
  Stats stats;
  memset(&stats, 0, sizeof(stats));
  return stats;
}

void VerifySentinels() {}
void DumpToFile(const ZuOSChar*) {}
void GetTempAllocStats(Type in_eType, Stats& out_stats) { out_stats = GetStats(in_eType); }
void DumpTempAllocsToFile(Type, const ZuOSChar*) {}

// ---------------------------------------------------------------------------------------------------

MemAlloc MemAlloc::m_instanceAudioRenderCurrent(Type_AudioRender, Lifetime_CurrentTick);
MemAlloc MemAlloc::m_instanceAudioRenderDouble(Type_AudioRender, Lifetime_DoubleTick);

namespace {
const ZuUInt32 kAnyObjectAlignment = alignof(std::max_align_t);
}

void* MemAlloc::Malloc(size_t in_uSize, const char* in_pszFile, ZuUInt32) {
  return TempAlloc::Malign(m_eType, m_eLifetime, in_uSize, kAnyObjectAlignment, in_pszFile);
}

// Does nothing: the memory goes when BeginTick empties its block.
void MemAlloc::Free(void*) {}

void* MemAlloc::Malign(size_t in_uSize, ZuUInt32 in_uAlignment, const char* in_pszFile, ZuUInt32) {
  return TempAlloc::Malign(m_eType, m_eLifetime, in_uSize, in_uAlignment, in_pszFile);
}

void* MemAlloc::Realloc(void* in_pMemAddress, size_t in_uSize, const char* in_pszFile, ZuUInt32) {
  return ReallocAlign(in_pMemAddress, m_eType, m_eLifetime, in_uSize, kAnyObjectAlignment, in_pszFile);
}

void* MemAlloc::ReallocAligned(void* in_pMemAddress, size_t in_uSize, ZuUInt32 in_uAlignment,
                               const char* in_pszFile, ZuUInt32) {
  return ReallocAlign(in_pMemAddress, m_eType, m_eLifetime, in_uSize, in_uAlignment, in_pszFile);
}

}  // namespace TempAlloc
}  // namespace ZU

// Allocation without locks for short-lived job bodies: each thread fills its own active slab from
// the top down, and any thread frees with one atomic add. A slab is recycled only once every
// allocation made from it has been freed.
#pragma once

#include <stddef.h>

#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTls.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuSlabAllocator {
 public:
  // The header in the last bytes of every slab (sizeof(SlabEntry) of them: 20 on 32-bit builds,
  // 24 on 64-bit ones). Allocations grow downward from it.
  struct SlabEntry {
    SlabEntry* pNextLightItem;
    ZuInt32 iAllocOffset;   // lowest offset given out
    ZuUInt32 uNumAllocs;    // read and written by the owning thread only
    // Frees so far. When the owner retires the slab as full, it adds kRetired minus its allocation
    // count in one atomic step, so the word then reads kRetired minus the allocations outstanding
    // and reaches kRetired exactly at the last free: every decision rests on the value one atomic
    // operation returned, never on a later read of another field.
    ZuAtomicU32 uNumFrees;
    ZuAtomic32 uReserved;  // 1 while a thread owns the slab
  };
  static constexpr ZuUInt32 kRetired = 0x80000000u;
  // Counts stay below this (at most one allocation per byte of a slab); retired words lie above it.
  static constexpr ZuUInt32 kRetiredThreshold = 0x40000000u;
  // Limits of the slab size (a power of two).
  static constexpr ZuUInt32 kMinSlabSize = 64;
  static constexpr ZuUInt32 kMaxSlabSize = 0x40000000u;

  CZuSlabAllocator();
  ~CZuSlabAllocator();

  // in_uNumSlabs slabs made at once (0: all on demand) of in_uSlabSize bytes. ZU_InvalidParameter
  // when the size is not a power of two within the limits, ZU_MaxReached when no thread-local slot
  // is left, ZU_InsufficientMemory when the slabs cannot be allocated, ZU_AlreadyInitialized when
  // Init ran already.
  ZURESULT Init(ZuUInt32 in_uNumSlabs, ZuUInt32 in_uSlabSize);
  // Only when no thread allocates any more; outstanding allocations become invalid.
  void Term();

  // Null when the request can never fit a slab (more than the slab size minus its header), when the
  // alignment is not a power of two no larger than the slab, before Init, or when no new slab can
  // be allocated.
  void* Alloc(size_t in_uSize, ZuUInt32 in_uAlignment);
  void Free(void* in_pMem);  // any thread; null is ignored
  // Gives the calling thread's active slab back so that another thread can take it.
  void ReleaseActiveSlabForThread();

  ZuUInt32 SlabSize() const { return m_uSlabSize; }
  ZuUInt32 NumInitialSlabs() const { return m_uNumInitialSlabs; }
  ZuUInt32 NumAdditionalSlabs() const { return m_uNumAdditionalSlabs; }

 private:
  CZuSlabAllocator(const CZuSlabAllocator&) = delete;
  CZuSlabAllocator& operator=(const CZuSlabAllocator&) = delete;

  SlabEntry* FindNextUnreservedSlab();
  SlabEntry* AllocateSlab();
  void InsertSlab(SlabEntry* in_pSlab);
  void ResetSlab(SlabEntry* in_pSlab);

  SlabEntry* EntryOf(const void* in_pMem) const {
    return reinterpret_cast<SlabEntry*>(((ZuUIntPtr)in_pMem & m_uSlabPointerMask) + m_uSlabEntryOffset);
  }
  ZuUInt8* SlabStart(SlabEntry* in_pSlab) const {
    return reinterpret_cast<ZuUInt8*>((ZuUIntPtr)in_pSlab & m_uSlabPointerMask);
  }

  ZuListBareLight<SlabEntry> m_pSlabList;
  CZuLock m_SlabListLock;
  ZuTlsSlot m_tld;
  ZuUInt32 m_uSlabSize;         // 0 until Init
  ZuUInt32 m_uSlabEntryOffset;  // m_uSlabSize - sizeof(SlabEntry)
  ZuUIntPtr m_uSlabPointerMask;
  ZuUInt32 m_uNumInitialSlabs;
  ZuUInt32 m_uNumAdditionalSlabs;
};

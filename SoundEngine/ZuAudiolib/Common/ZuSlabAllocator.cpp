#include "ZU/SoundEngine/Common/ZuSlabAllocator.h"

#include <new>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {
bool IsPowerOfTwo(ZuUIntPtr in_u) { return in_u && !(in_u & (in_u - 1)); }
}  // namespace

CZuSlabAllocator::CZuSlabAllocator()
    : m_tld(0),
      m_uSlabSize(0),
      m_uSlabEntryOffset(0),
      m_uSlabPointerMask(0),
      m_uNumInitialSlabs(0),
      m_uNumAdditionalSlabs(0) {}

CZuSlabAllocator::~CZuSlabAllocator() { Term(); }

ZURESULT CZuSlabAllocator::Init(ZuUInt32 in_uNumSlabs, ZuUInt32 in_uSlabSize) {
  if (m_uSlabSize) return ZU_AlreadyInitialized;
  if (!IsPowerOfTwo(in_uSlabSize) || in_uSlabSize < kMinSlabSize || in_uSlabSize > kMaxSlabSize)
    return ZU_InvalidParameter;
  static_assert(sizeof(SlabEntry) * 2 <= kMinSlabSize, "a slab must have room beside its header");
  if ((ZuUInt64)in_uNumSlabs * in_uSlabSize > (ZuUInt64)(size_t)-1 / 2) return ZU_InsufficientMemory;

  ZuTlsSlot slot;
  if (ZuTlsAllocateSlot(&slot) != 0) return ZU_MaxReached;
  ZuTlsSetValue(slot, 0);

  ZuUInt8* pBlock = nullptr;
  if (in_uNumSlabs) {
    pBlock = static_cast<ZuUInt8*>(
        ZU::MemoryMgr::Malign(ZuMemID_JobMgr, (size_t)in_uNumSlabs * in_uSlabSize, in_uSlabSize));
    if (!pBlock) {
      ZuTlsFreeSlot(slot);
      return ZU_InsufficientMemory;
    }
  }

  m_tld = slot;
  m_uSlabSize = in_uSlabSize;
  m_uSlabEntryOffset = in_uSlabSize - (ZuUInt32)sizeof(SlabEntry);
  m_uSlabPointerMask = ~((ZuUIntPtr)in_uSlabSize - 1);
  m_uNumInitialSlabs = in_uNumSlabs;
  m_uNumAdditionalSlabs = 0;

  // Linked from the last to the first, so the list runs in address order.
  for (ZuUInt32 i = in_uNumSlabs; i-- > 0;) {
    SlabEntry* pSlab = ::new ((void*)(pBlock + (size_t)i * in_uSlabSize + m_uSlabEntryOffset)) SlabEntry();
    ResetSlab(pSlab);
    pSlab->uReserved.store(0, std::memory_order_relaxed);
    m_pSlabList.AddFirst(pSlab);
  }
  return ZU_Success;
}

void CZuSlabAllocator::Term() {
  if (!m_uSlabSize) return;
  {
    ZuAutoLock<CZuLock> lock(m_SlabListLock);
    // Additional slabs sit before the initial ones; the first initial slab starts their block.
    SlabEntry* p = m_pSlabList.First();
    for (ZuUInt32 i = 0; i < m_uNumAdditionalSlabs && p; ++i) {
      SlabEntry* pNext = p->pNextLightItem;
      ZU::MemoryMgr::Free(ZuMemID_JobMgr, SlabStart(p));
      p = pNext;
    }
    if (m_uNumInitialSlabs && p) ZU::MemoryMgr::Free(ZuMemID_JobMgr, SlabStart(p));
    m_pSlabList.RemoveAll();
  }
  ZuTlsFreeSlot(m_tld);
  m_tld = 0;
  m_uSlabSize = 0;
  m_uSlabEntryOffset = 0;
  m_uSlabPointerMask = 0;
  m_uNumInitialSlabs = 0;
  m_uNumAdditionalSlabs = 0;
}

void* CZuSlabAllocator::Alloc(size_t in_uSize, ZuUInt32 in_uAlignment) {
  // A request above the room under the header could never fit, not even in a fresh slab.
  if (!m_uSlabSize || in_uSize > m_uSlabEntryOffset) return nullptr;
  if (in_uSize == 0) in_uSize = 1;  // distinct addresses, and at most one allocation per byte
  if (in_uAlignment == 0) in_uAlignment = 1;
  if (!IsPowerOfTwo(in_uAlignment) || in_uAlignment > m_uSlabSize) return nullptr;

  SlabEntry* pSlab = reinterpret_cast<SlabEntry*>(ZuTlsGetValue(m_tld));
  for (;;) {
    if (!pSlab) {
      pSlab = FindNextUnreservedSlab();
      if (!pSlab) return nullptr;
      ZuTlsSetValue(m_tld, (ZuUIntPtr)pSlab);
    }
    // Signed: a request larger than what is left must go below 0, not wrap.
    const ZuInt32 offset = (ZuInt32)((pSlab->iAllocOffset - (ZuInt32)in_uSize) & ~(ZuInt32)(in_uAlignment - 1));
    if (offset >= 0) {
      pSlab->iAllocOffset = offset;
      ++pSlab->uNumAllocs;
      return SlabStart(pSlab) + offset;
    }
    // Full: retire it. The free count returned by the same atomic step decides. Nothing of the slab
    // is read after that step unless it says all was freed: the last free may already have handed
    // the slab to another thread.
    const ZuUInt32 uAllocs = pSlab->uNumAllocs;
    const ZuUInt32 prev = pSlab->uNumFrees.fetch_add(kRetired - uAllocs, std::memory_order_acq_rel);
    if (prev == uAllocs) {
      ResetSlab(pSlab);  // nothing outstanding: reuse it in place
      continue;
    }
    // The last free of its allocations makes it available again.
    ZuTlsSetValue(m_tld, 0);
    pSlab = nullptr;
  }
}

void CZuSlabAllocator::Free(void* in_pMem) {
  if (!in_pMem) return;
  SlabEntry* pSlab = EntryOf(in_pMem);
  // Only this free's own result is looked at: once it lands, the slab may be recycled at once.
  if (pSlab->uNumFrees.fetch_add(1, std::memory_order_acq_rel) + 1 == kRetired)
    pSlab->uReserved.store(0, std::memory_order_release);
}

void CZuSlabAllocator::ReleaseActiveSlabForThread() {
  if (!m_uSlabSize) return;
  SlabEntry* pSlab = reinterpret_cast<SlabEntry*>(ZuTlsGetValue(m_tld));
  if (!pSlab) return;
  ZuTlsSetValue(m_tld, 0);
  pSlab->uReserved.store(0, std::memory_order_release);
}

CZuSlabAllocator::SlabEntry* CZuSlabAllocator::FindNextUnreservedSlab() {
  SlabEntry* pFirst;
  {
    ZuAutoLock<CZuLock> lock(m_SlabListLock);
    pFirst = m_pSlabList.First();
  }
  // Slabs are only ever added at the head, so the links behind the head read above never change.
  for (SlabEntry* p = pFirst; p; p = p->pNextLightItem) {
    ZuInt32 expected = 0;
    if (p->uReserved.load(std::memory_order_relaxed) != 0 ||
        !p->uReserved.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      continue;
    const ZuUInt32 frees = p->uNumFrees.load(std::memory_order_acquire);
    if (frees < kRetiredThreshold) return p;
    if (frees == kRetired) {
      ResetSlab(p);
      return p;
    }
    // Retired with allocations outstanding: it stays reserved until their last free.
  }
  return AllocateSlab();
}

CZuSlabAllocator::SlabEntry* CZuSlabAllocator::AllocateSlab() {
  void* pMem = ZU::MemoryMgr::Malign(ZuMemID_JobMgr, m_uSlabSize, m_uSlabSize);
  if (!pMem) return nullptr;
  SlabEntry* pSlab = ::new ((void*)((ZuUInt8*)pMem + m_uSlabEntryOffset)) SlabEntry();
  ResetSlab(pSlab);
  pSlab->uReserved.store(1, std::memory_order_relaxed);
  InsertSlab(pSlab);
  return pSlab;
}

void CZuSlabAllocator::InsertSlab(SlabEntry* in_pSlab) {
  ZuAutoLock<CZuLock> lock(m_SlabListLock);
  m_pSlabList.AddFirst(in_pSlab);
  ++m_uNumAdditionalSlabs;
}

void CZuSlabAllocator::ResetSlab(SlabEntry* in_pSlab) {
  in_pSlab->iAllocOffset = (ZuInt32)m_uSlabEntryOffset;
  in_pSlab->uNumAllocs = 0;
  in_pSlab->uNumFrees.store(0, std::memory_order_relaxed);
}

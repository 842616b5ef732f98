#include "ZU/SoundEngine/Common/ZuMsgQueue.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuBackoff.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

// Asks for the line in a writable state, so that the write that follows does not wait for the other
// cores to give up their copies. The plain hint fetches it shared unless the whole build targets a
// processor with the write form; every x86-64 processor runs that instruction (as a no-op at worst).
inline void PrefetchForWrite(const ZuUInt8* in_p) {
#if defined(__x86_64__)
  __asm__ volatile("prefetchw %0" : : "m"(*in_p));
#else
  __builtin_prefetch(in_p, 1);
#endif
}

// Only brings the line near: with other writers filling the same lines, taking it for ourselves
// ahead of time would only make them take it back.
inline void PrefetchShared(const ZuUInt8* in_p) { __builtin_prefetch(in_p, 0); }

}  // namespace

ZURESULT ZuLockLessMsgQueue::Init(ZuMemPoolId in_memId, ZuUInt32 in_uSize) {
  const ZuUInt32 uSize = in_uSize & ~(ZU_QUEUED_MSG_ALIGN - 1);
  if (uSize < 2 * ZU_QUEUED_MSG_ALIGN) return ZU_InvalidParameter;
  ZuUInt8* p = (ZuUInt8*)ZU::MemoryMgr::Malign(in_memId, uSize, 16);
  if (!p) return ZU_Fail;
  // Clear, so that no stale byte looks like a complete record.
  memset(p, 0, uSize);
  m_pStart = p;
  m_pEnd = p + uSize;
  m_uQueueSize = uSize;
  m_pRead.store(p);
  m_write.store(0);
  return ZU_Success;
}

void ZuLockLessMsgQueue::Term(ZuMemPoolId in_memId) {
  if (m_pStart) ZU::MemoryMgr::Free(in_memId, m_pStart);
  m_pStart = m_pEnd = nullptr;
  m_uQueueSize = 0;
  m_pRead.store(nullptr);
  m_write.store(0);
}

void ZuLockLessMsgQueue::WriteFillers(ZuUInt8* in_pFrom) {
  // A filler larger than its 16-bit size field would make the reader step by 0 for ever. The size
  // limit keeps the span below that (at most the largest record, 65528 bytes), but the span is the
  // ring's, so it is cut rather than trusted.
  while (in_pFrom < m_pEnd) {
    const size_t uLeft = (size_t)(m_pEnd - in_pFrom);
    const ZuUInt32 uSize = uLeft > ZU_QUEUED_MSG_MAX_SIZE ? ZU_QUEUED_MSG_MAX_SIZE : (ZuUInt32)uLeft;
    ZuQueuedMsg* pFiller = (ZuQueuedMsg*)in_pFrom;
    OpenRecord(pFiller, uSize, QueuedMsgType_QueueWrapAround);
    CommitRecord(pFiller);
    in_pFrom += uSize;
  }
}

ZuQueuedMsg* ZuLockLessMsgQueue::ReserveForWrite(ZuUInt32& io_uSize) {
  if (io_uSize > ZU_QUEUED_MSG_MAX_SIZE) return nullptr;
  const ZuUInt32 s = ZuQueuedMsgRoundSize(io_uSize < ZuQueuedMsg::HeaderSize() ? ZuQueuedMsg::HeaderSize() : io_uSize);
  io_uSize = s;
  const size_t need = (size_t)s + kMinGap;
  // A failed compare-and-swap hands back the current position, so the loop loads it only once.
  ZuUInt64 cur = m_write.load(std::memory_order_relaxed);
  ZuBackoff backoff;
  bool bContended = false;
  for (;;) {
    ZuUInt8* const w = m_pStart + (ZuUInt32)cur;
    // Acquire: the reader is done with every byte in front of its position (and has cleared it)
    // before we reuse it.
    ZuUInt8* const r = m_pRead.load(std::memory_order_acquire);
    ZuUInt8* pRecord = w;
    if (w < r) {
      if (need >= (size_t)(r - w)) return nullptr;
    } else if (need >= (size_t)(m_pEnd - w)) {
      if (need >= (size_t)(r - m_pStart)) return nullptr;
      pRecord = m_pStart;
    }
    ZuUInt8* const pNext = pRecord + s;
    const ZuUInt32 uWraps = (ZuUInt32)(cur >> 32) + (pRecord != w ? 1u : 0u);
    // Relaxed: nothing is published through the write position. The reader learns that a record
    // is complete from the record itself, and what we write into it is ordered after the read
    // position's acquire above.
    if (m_write.compare_exchange_weak(cur, PackWrite((ZuUInt32)(pNext - m_pStart), uWraps), std::memory_order_relaxed,
                                      std::memory_order_relaxed)) {
      if (pRecord != w) WriteFillers(w);
      // The lines ahead were last touched by the reader: fetch them while the caller fills this
      // record. Taking them for ourselves only pays when no other writer fills them meanwhile;
      // a lost race says that others are there.
      if ((size_t)(m_pEnd - pNext) > kPrefetchAhead) {
        if (bContended)
          PrefetchShared(pNext + kPrefetchAhead);
        else
          PrefetchForWrite(pNext + kPrefetchAhead);
      }
      return (ZuQueuedMsg*)pRecord;
    }
    // Lost to another writer: let the winners finish with the line instead of fighting for it.
    bContended = true;
    backoff.Pause();
  }
}

bool ZuLockLessMsgQueue::RewindEmpty() {
  ZuUInt8* r = m_pRead.load(std::memory_order_relaxed);
  if (r == m_pStart) return false;
  ZuUInt64 cur = m_write.load();
  if (m_pStart + (ZuUInt32)cur != r) return false;
  // Fails when a writer has reserved meanwhile: the ring is then not empty.
  if (!m_write.compare_exchange_strong(cur, PackWrite(0, (ZuUInt32)(cur >> 32) + 1))) return false;
  // Writers may already fill [start, r); nothing lies in [r, end), which is clear, so reading
  // starts over here.
  m_pRead.store(m_pStart);
  return true;
}

bool ZuLockLessMsgQueue::NeedWraparound(ZuUInt32 in_uRoundedSize) const {
  ZuUInt8* w = WritePtr();
  ZuUInt8* r = m_pRead.load();
  return w >= r && (size_t)in_uRoundedSize + kMinGap >= (size_t)(m_pEnd - w);
}

ZuUInt32 ZuLockLessMsgQueue::GetUsageSize(ZuUInt8*& out_pWrite) const {
  ZuUInt8* w = WritePtr();
  ZuUInt8* r = m_pRead.load();
  out_pWrite = w;
  return w >= r ? (ZuUInt32)(w - r) : (ZuUInt32)(m_uQueueSize - (r - w));
}

ZuUInt32 ZuLockLessMsgQueue::MaxRecordSize() const {
  // A size that is a multiple of the alignment and leaves more than the gap: queue size - 8.
  const ZuUInt32 uRingLimit = m_uQueueSize - ZU_QUEUED_MSG_ALIGN;
  return uRingLimit < ZU_QUEUED_MSG_MAX_SIZE ? uRingLimit : ZU_QUEUED_MSG_MAX_SIZE;
}

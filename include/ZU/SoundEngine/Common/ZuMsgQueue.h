// The ring of the command queue: any number of writers reserve records by compare-and-swap on the
// write position; one reader at a time consumes them in place.
#pragma once

#include <string.h>

#include "ZU/SoundEngine/Common/ZuQueuedMsg.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

#define ZU_CACHE_LINE 64

static_assert(std::atomic<ZuUInt64>::is_always_lock_free, "the write position is claimed by one compare-and-swap");

class ZuLockLessMsgQueue {
 public:
  ZuLockLessMsgQueue() : m_pRead(nullptr), m_write(0), m_pStart(nullptr), m_pEnd(nullptr), m_uQueueSize(0) {}

  // The ring of in_uSize bytes, rounded down to the record alignment. ZU_InvalidParameter for a ring
  // too small for one record, ZU_Fail when it cannot be allocated.
  ZURESULT Init(ZuMemPoolId in_memId, ZuUInt32 in_uSize);
  void Term(ZuMemPoolId in_memId);

  // Rounds io_uSize up to the record alignment and reserves that many bytes, putting fillers in
  // front of the ring's end when the record goes to the start. Null when it does not fit now, or
  // when the size is above ZU_QUEUED_MSG_MAX_SIZE. The header is not written.
  ZuQueuedMsg* ReserveForWrite(ZuUInt32& io_uSize);

  // For the reader: when the ring is empty and its positions rest away from the start, moves them
  // to the start, so that the largest record fits again. False when the ring is not empty or
  // already rests at the start.
  bool RewindEmpty();

  // Each record says itself whether it is complete, so that no count of writers is shared: a
  // record's size reads 0 until its writer writes the header (the reader clears what it consumes,
  // and a new ring is cleared), has its low bit set while the body is being filled (rounded sizes
  // are even), and takes its real value, stored last with release order, when the record is
  // complete. The reader acquires it before it reads anything else of the record.
  static const ZuUInt16 kOpenMark = 1;
  // The header of a reserved record, not yet complete. The writer may then read size & ~kOpenMark.
  static void OpenRecord(ZuQueuedMsg* io_pMsg, ZuUInt32 in_uRoundedSize, ZuUInt16 in_type) {
    io_pMsg->type = in_type;
    __atomic_store_n(&io_pMsg->size, (ZuUInt16)(in_uRoundedSize | kOpenMark), __ATOMIC_RELAXED);
  }
  // Hands a complete record over to the reader: everything written into it before is seen by a
  // reader that sees its size.
  static void CommitRecord(ZuQueuedMsg* io_pMsg) {
    const ZuUInt16 uSize = __atomic_load_n(&io_pMsg->size, __ATOMIC_RELAXED);
    __atomic_store_n(&io_pMsg->size, (ZuUInt16)(uSize & ~kOpenMark), __ATOMIC_RELEASE);
  }
  // The size of the record at in_pMsg once it is complete; 0 while it is not.
  static ZuUInt32 CompleteSize(const ZuQueuedMsg* in_pMsg) {
    const ZuUInt16 uSize = __atomic_load_n(&in_pMsg->size, __ATOMIC_ACQUIRE);
    return (uSize & kOpenMark) ? 0 : uSize;
  }
  // Clears a consumed record of in_uSize bytes before its bytes are given back, so that a record
  // placed there later, at any offset, reads as not yet complete until its writer says so.
  static void ClearRecord(ZuQueuedMsg* io_pMsg, ZuUInt32 in_uSize) { memset((void*)io_pMsg, 0, in_uSize); }

  // Whether a record of that rounded size cannot go at the write position and must wrap.
  bool NeedWraparound(ZuUInt32 in_uRoundedSize) const;

  // Bytes in use, fillers included; the second form also gives the write position it counted to.
  ZuUInt32 GetUsageSize() const {
    ZuUInt8* pWrite;
    return GetUsageSize(pWrite);
  }
  ZuUInt32 GetUsageSize(ZuUInt8*& out_pWrite) const;
  bool IsEmpty() const { return m_pRead.load(std::memory_order_acquire) == WritePtr(); }
  ZuUInt32 GetQueueSize() const { return m_uQueueSize; }

  // The largest record the ring can ever take (an empty ring resting at its start).
  ZuUInt32 MaxRecordSize() const;

  // Reader side. A reader may walk on a cursor of its own and publish it now and then: writers only
  // see less room meanwhile.
  // The position of the record at in_pRead: the start when too few bytes remain before the end.
  ZuUInt8* RecordPos(ZuUInt8* in_pRead) const {
    return in_pRead + kMinGap > m_pEnd ? m_pStart : in_pRead;
  }
  // The position after the record; a filler leads to the start.
  ZuUInt8* NextPos(const ZuQueuedMsg* in_pMsg) const { return NextPos(in_pMsg, in_pMsg->size); }
  ZuUInt8* NextPos(const ZuQueuedMsg* in_pMsg, ZuUInt32 in_uSize) const {
    ZuUInt8* p = (ZuUInt8*)in_pMsg + ZuQueuedMsgRoundSize(in_uSize);
    return p >= m_pEnd ? m_pStart : p;
  }
  // Release: the records in front of the position are read and their bytes may be reused.
  void PublishRead(ZuUInt8* in_pRead) { m_pRead.store(in_pRead, std::memory_order_release); }

  // The record at the read position; the caller knows that the ring is not empty.
  ZuQueuedMsg* ReadPosition() {
    ZuUInt8* p = RecordPos(m_pRead.load());
    PublishRead(p);
    return (ZuQueuedMsg*)p;
  }
  // Steps the read position past the record returned by ReadPosition.
  void AdvanceRead(ZuQueuedMsg* in_pMsg) { PublishRead(NextPos(in_pMsg)); }

  // A record goes where its size plus this many bytes is strictly less than the free span, so that
  // the write position never catches up with the read position from behind.
  static const ZuUInt32 kMinGap = 4;
  // How far ahead of a new record writers fetch the ring's memory.
  static const ZuUInt32 kPrefetchAhead = 4 * ZU_CACHE_LINE;

  ZuUInt8* Start() const { return m_pStart; }
  ZuUInt8* End() const { return m_pEnd; }
  ZuUInt8* ReadPtr() const { return m_pRead.load(); }
  ZuUInt8* WritePtr() const { return m_pStart + (ZuUInt32)m_write.load(std::memory_order_acquire); }

  // The reader's and the writers' positions live on cache lines of their own, so that reading does
  // not slow every reservation down; so do the bounds, which the reader reads at every record and
  // which must not pull the writers' line away from them.
  alignas(ZU_CACHE_LINE) std::atomic<ZuUInt8*> m_pRead;
  // The write position: its offset from the start in the low 32 bits, and in the high 32 bits how
  // many times it went back to the start. A writer decides where its record goes from the two
  // positions and then claims the space by compare-and-swap; without the count, a writer held up
  // between the two while the ring went once round would find the position as it left it and claim
  // space that is no longer free.
  alignas(ZU_CACHE_LINE) std::atomic<ZuUInt64> m_write;
  alignas(ZU_CACHE_LINE) ZuUInt8* m_pStart;
  ZuUInt8* m_pEnd;
  ZuUInt32 m_uQueueSize;

 private:
  ZuLockLessMsgQueue(const ZuLockLessMsgQueue&) = delete;
  ZuLockLessMsgQueue& operator=(const ZuLockLessMsgQueue&) = delete;

  static ZuUInt64 PackWrite(ZuUInt32 in_uOffset, ZuUInt32 in_uWraps) {
    return ((ZuUInt64)in_uWraps << 32) | in_uOffset;
  }

  // Covers [in_pFrom, m_pEnd) with fillers, none larger than the header's size field can hold.
  void WriteFillers(ZuUInt8* in_pFrom);
};

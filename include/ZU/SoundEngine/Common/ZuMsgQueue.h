// The ring of the command queue: any number of writers reserve records by compare-and-swap on the
// write position; one reader at a time consumes them in place.
#pragma once

#include "ZU/SoundEngine/Common/ZuQueuedMsg.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

#define ZU_CACHE_LINE 64

class ZuLockLessMsgQueue {
 public:
  ZuLockLessMsgQueue() : m_pRead(nullptr), m_pWrite(nullptr), m_pStart(nullptr), m_pEnd(nullptr), m_uQueueSize(0) {}

  // The ring of in_uSize bytes, rounded down to the record alignment. ZU_InvalidParameter for a ring
  // too small for one record, ZU_Fail when it cannot be allocated.
  ZURESULT Init(ZuMemPoolId in_memId, ZuUInt32 in_uSize);
  void Term(ZuMemPoolId in_memId);

  // Rounds io_uSize up to the record alignment and reserves that many bytes, putting fillers in
  // front of the ring's end when the record goes to the start. Null when it does not fit now, or
  // when the size is above ZU_QUEUED_MSG_MAX_SIZE. The header is not written. in_bSoleWriter (no
  // other writer active, as far as the caller knows) only chooses how the memory ahead is fetched.
  ZuQueuedMsg* ReserveForWrite(ZuUInt32& io_uSize, bool in_bSoleWriter = false);

  // For a reader that owns the queue (no writer active): when the ring is empty and its positions
  // rest away from the start, moves them to the start through a filler, so that the largest record
  // fits again. False when the ring is not empty or already rests at the start.
  bool RewindEmpty();

  // Whether a record of that rounded size cannot go at the write position and must wrap.
  bool NeedWraparound(ZuUInt32 in_uRoundedSize) const;

  // Bytes in use, fillers included.
  ZuUInt32 GetUsageSize() const;
  bool IsEmpty() const {
    return m_pRead.load(std::memory_order_acquire) == m_pWrite.load(std::memory_order_acquire);
  }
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
  ZuUInt8* NextPos(const ZuQueuedMsg* in_pMsg) const {
    ZuUInt8* p = (ZuUInt8*)in_pMsg + ZuQueuedMsgRoundSize(in_pMsg->size);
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
  ZuUInt8* WritePtr() const { return m_pWrite.load(); }

  // The reader's and the writers' positions live on cache lines of their own, so that reading does
  // not slow every reservation down; so do the bounds, which the reader reads at every record and
  // which must not pull the writers' line away from them.
  alignas(ZU_CACHE_LINE) std::atomic<ZuUInt8*> m_pRead;
  alignas(ZU_CACHE_LINE) std::atomic<ZuUInt8*> m_pWrite;
  alignas(ZU_CACHE_LINE) ZuUInt8* m_pStart;
  ZuUInt8* m_pEnd;
  ZuUInt32 m_uQueueSize;

 private:
  ZuLockLessMsgQueue(const ZuLockLessMsgQueue&) = delete;
  ZuLockLessMsgQueue& operator=(const ZuLockLessMsgQueue&) = delete;

  // Covers [in_pFrom, m_pEnd) with fillers, none larger than the header's size field can hold.
  void WriteFillers(ZuUInt8* in_pFrom);
};

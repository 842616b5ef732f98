// The writers' side of the command queue: reservation, the full-ring fall-back and the flush.
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"

ZuQueuedMsg* CZuMsgDispatch::TryReserve(ZuUInt16 in_type, ZuUInt32 in_uSize) {
  ZuUInt32 uSize = in_uSize;
  ZuQueuedMsg* pMsg = m_MsgQueue.ReserveForWrite(uSize);
  if (pMsg) ZuLockLessMsgQueue::OpenRecord(pMsg, uSize, in_type);
  return pMsg;
}

ZuQueuedMsg* CZuMsgDispatch::ReserveQueue(ZuUInt16 in_type, ZuUInt32 in_uSize) {
  if (!m_MsgQueue.m_pStart || in_uSize > MaxRecordSize()) return nullptr;
  ZuQueuedMsg* pMsg = TryReserve(in_type, in_uSize);
  if (pMsg) return pMsg;
  // Only the reader can make room, and it is busy calling us.
  if (pthread_equal(m_readerThread.load(), ZUPLATFORM::CurrentThread())) return nullptr;
  return ReserveFullRing(in_type, in_uSize);
}

ZuUInt32 CZuMsgDispatch::VariableSizeLimit() const {
  const ZuUInt32 uQueueSize = m_MsgQueue.GetQueueSize();
  return uQueueSize < 65535u ? uQueueSize : 65535u;
}

ZURESULT CZuMsgDispatch::ReserveVariableSize(ZuUInt16 in_type, ZuUInt64 in_uSize, ZuQueuedMsg*& out_pMsg) {
  out_pMsg = nullptr;
  if (in_uSize > VariableSizeLimit()) return ZU_InvalidParameter;
  out_pMsg = ReserveQueue(in_type, (ZuUInt32)in_uSize);
  return out_pMsg ? ZU_Success : ZU_CommandTooLarge;
}

ZuQueuedMsg* CZuMsgDispatch::ReserveFullRing(ZuUInt16 in_type, ZuUInt32 in_uSize) {
  for (;;) {
    {
      // No frame runs while we hold the lock, so this thread may read the queue.
      CZuFunctionCritical globalLock;
      ZuQueuedMsg* pMsg = TryReserve(in_type, in_uSize);
      if (pMsg) return pMsg;
      bool bDeviceSwitch = false;
      ReadRecords(Read_Drain, bDeviceSwitch);
      // A drain has no frame to tell of a device change; the next normal read reports it.
      m_bDeviceSwitchPending = m_bDeviceSwitchPending || bDeviceSwitch;
      pMsg = TryReserve(in_type, in_uSize);
      if (pMsg) return pMsg;
      // A large record may find no contiguous span in a ring that is less than half full: read all
      // that is complete, and when that empties the ring, start it over at its beginning.
      ReadRecords(Read_DrainAll, bDeviceSwitch);
      m_bDeviceSwitchPending = m_bDeviceSwitchPending || bDeviceSwitch;
      m_MsgQueue.RewindEmpty();
      pMsg = TryReserve(in_type, in_uSize);
      if (pMsg) return pMsg;
    }
    // What is left waits for a flush or for writers still filling; let them and the frame go on.
    ZUPLATFORM::SleepNanoseconds(1);
  }
}

bool CZuMsgDispatch::FlushQueue() {
  if (m_MsgQueue.IsEmpty()) return false;
  ZuQueuedMsg* pMarker = ReserveQueue(QueuedMsgType_EndOfList, ZuQueuedMsg::Sizeof_EndOfList());
  if (!pMarker) return false;
  FinishWrite(pMarker);
  // Counted at once: a record in front of the marker that is still being filled stops the reader
  // by itself, and what lies behind it waits with it.
  m_iEndOfListCount.fetch_add(1);
  return true;
}

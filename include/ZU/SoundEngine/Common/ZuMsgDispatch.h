// The command queue as the audio manager runs it: writers reserve, fill and finish records; a flush
// hands everything written so far to the reader behind a counted end-of-list marker; the reader
// (the frame, or a writer that finds the ring full) hands each complete record to the handler of its
// type and then releases what the record holds, and stops at the first record still being filled.
// The audio manager owns one of these.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuMsgQueue.h"
#include "ZU/SoundEngine/Common/ZuQueuedMsg.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"

// An API extension's handler: the record's payload and its size, as ZuQueuedMsg::ApiExtensionPayload
// and ApiExtensionPayloadSize give them.
typedef void (*ZuMsgQueueHandler)(void* in_pData, ZuUInt32 in_uSize);

class CZuMsgDispatch {
 public:
  struct ZuMsgQueueHandlers {
    ZuMsgQueueHandler fcnExec;
    ZuMsgQueueHandler fcnRelease;  // for records never read
    ZuMsgQueueHandler fcnMonitor;
  };

  // Does the work of one record type. It may take over what the record holds by clearing the
  // field; whatever is left is released after it returns. Device-changing records set
  // io_bDeviceSwitch.
  typedef void (*ZuQueuedMsgExecFunc)(ZuQueuedMsg& io_msg, bool& io_bDeviceSwitch, void* in_pCookie);

  // What records hold in other subsystems, released through these when set (a record can only
  // hold such a thing once its subsystem exists and sets them).
  struct HolderHooks {
    void (*pfnRemoveItemActiveCount)(ZuPlayingID in_playingID);
    void (*pfnReleaseExternalSources)(ZuExternalSourceArray* in_pSources);
    void (*pfnReleaseUsageSlot)(CZuUsageSlot* in_pSlot);
  };

  CZuMsgDispatch();
  ~CZuMsgDispatch();  // frees the extension handler table

  // The ring of in_uQueueSize bytes (ZU_Fail when it cannot be allocated).
  ZURESULT Init(ZuUInt32 in_uQueueSize, ZuMemPoolId in_memId = ZuMemID_SoundEngine);
  // Releases what every unread record holds, without running it, and frees the ring. No writer may
  // be active.
  void Term();

  // ---- writers

  // Reserves a record of the type and size (header included) and writes its header. The caller
  // then fills the body (it may change the type, as to void the record) and calls FinishWrite with
  // the record; until then its size reads with ZuLockLessMsgQueue::kOpenMark set, and no reader
  // reads it or anything behind it. Null when the record can never fit (above MaxRecordSize), or
  // when the ring is full and the caller is the reader itself; a full ring otherwise blocks until
  // room is made (by the frame, or by draining on this thread).
  ZuQueuedMsg* ReserveQueue(ZuUInt16 in_type, ZuUInt32 in_uSize);
  void FinishWrite(ZuQueuedMsg* io_pMsg) { ZuLockLessMsgQueue::CommitRecord(io_pMsg); }

  // The senders' rule for records of variable size: ZU_InvalidParameter above the smaller of the
  // ring size and 65535 bytes, ZU_CommandTooLarge when the reservation fails (a size the ring or
  // the 16-bit size field cannot take after rounding). On ZU_Success the caller finishes the record
  // as above.
  ZURESULT ReserveVariableSize(ZuUInt16 in_type, ZuUInt64 in_uSize, ZuQueuedMsg*& out_pMsg);
  // The size above which ReserveVariableSize refuses a record with ZU_InvalidParameter, for senders
  // that must refuse before they touch the caller's data.
  ZuUInt32 VariableSizeLimit() const;

  // When the ring holds records, appends an end-of-list marker and counts it. The records in front
  // of it are read once they are complete. True when a marker was posted.
  bool FlushQueue();

  // The largest record the ring can take: the smaller of the ring's own limit and the header's.
  ZuUInt32 MaxRecordSize() const { return m_MsgQueue.MaxRecordSize(); }

  // ---- reader

  // A normal call reads up to the last end-of-list marker counted when it began. A drain call reads
  // only when more than half of the ring is used, until the records read cover half of it. Either
  // stops in front of a record still being filled, which the next call reads. True when it
  // examined a complete record. Runs under the global lock.
  bool ProcessMsgQueue(bool in_bDrainMsgQueue, bool& out_bDeviceSwitch);

  // The handlers of one record type (null: the record is only released). ZU_InvalidParameter for
  // the types the reader handles itself (markers, fillers, invalid records, API extensions).
  ZURESULT SetMsgHandler(ZuUInt32 in_type, ZuQueuedMsgExecFunc in_pfnExec, void* in_pCookie = nullptr);
  void SetHolderHooks(const HolderHooks& in_hooks) { m_hooks = in_hooks; }
  const HolderHooks& GetHolderHooks() const { return m_hooks; }

  // An API extension's handlers by extension ID; an ID already there has its handlers replaced.
  // ZU_Fail when the table cannot grow.
  ZURESULT RegisterMsgQueueHandler(ZuMsgQueueHandler in_fcnExec, ZuMsgQueueHandler in_fcnRelease,
                                   ZuMsgQueueHandler in_fcnMonitor, ZuUInt32 in_uID);
  ZURESULT RegisterMsgQueueHandler(ZuMsgQueueHandler in_fcnExec, ZuUInt32 in_uID) {
    return RegisterMsgQueueHandler(in_fcnExec, nullptr, nullptr, in_uID);
  }
  // Removes the ID's handlers, keeping the other entries in order; ZU_IDNotFound when it has none.
  // Records of the ID still in the ring are then skipped, and released without a handler.
  // Registration and removal run under the global lock, or while no reader runs.
  ZURESULT UnregisterMsgQueueHandler(ZuUInt32 in_uID);

  ZuLockLessMsgQueue m_MsgQueue;
  // On a cache line of its own, apart from the ring's positions.
  alignas(ZU_CACHE_LINE) ZuAtomic32 m_iEndOfListCount;  // markers counted and not consumed

 private:
  CZuMsgDispatch(const CZuMsgDispatch&) = delete;
  CZuMsgDispatch& operator=(const CZuMsgDispatch&) = delete;

  enum ReadMode { Read_Normal, Read_Drain, Read_DrainAll };

  struct TypeHandler {
    ZuQueuedMsgExecFunc pfnExec;
    void* pCookie;
  };
  struct ExtensionEntry {
    ZuUInt32 uID;
    ZuMsgQueueHandlers handlers;
  };

  // One reservation attempt, the header written; null when it does not fit now.
  ZuQueuedMsg* TryReserve(ZuUInt16 in_type, ZuUInt32 in_uSize);
  ZuQueuedMsg* ReserveFullRing(ZuUInt16 in_type, ZuUInt32 in_uSize);

  bool ReadRecords(ReadMode in_eMode, bool& io_bDeviceSwitch);
  void HandleRecord(ZuQueuedMsg& io_msg, bool& io_bDeviceSwitch);
  bool HasHandler(const ZuQueuedMsg& in_msg) const;
  void ReleaseHoldings(ZuQueuedMsg& io_msg);
  void ReleaseExternalSources(ZuCustomParamType& io_param);
  void RemoveActiveItem(ZuPlayingID in_playingID);
  const ZuMsgQueueHandlers* FindExtension(ZuUInt32 in_uID) const;

  ZuMemPoolId m_memId;
  TypeHandler m_aHandlers[QueuedMsgType_NUM];
  ZuArray<ExtensionEntry> m_MsgQueueHandlers;
  HolderHooks m_hooks;
  // Set by the thread that reads, so that a handler that writes into a full ring does not drain the
  // queue from inside its own read.
  std::atomic<ZuThreadID> m_readerThread;
  // A drain on a writer's thread has no frame to tell; the next normal read reports it.
  bool m_bDeviceSwitchPending;
};

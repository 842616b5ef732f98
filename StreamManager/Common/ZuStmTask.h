// A task of a stream device: the part every stream (standard or automatic) shares with the
// scheduler: its open, its file, its scheduling flags and its lock.
#pragma once

#include "StreamManager/Common/ZuIOThread.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"

namespace ZU {
namespace StreamMgr {

class CZuDeviceBase;
class CZuLowLevelTransferDeferred;
struct CZuStmMemViewDeferred;

enum ZuStmType {
  ZU_StmTypeStandard = 0,
  ZU_StmTypeAutomatic = 1,
  ZU_StmTypeCaching = 2,
};

enum ZuStmOpenStatus {
  ZU_StmOpenStatus_Idle = 0,
  ZU_StmOpenStatus_InFlight = 1,
  ZU_StmOpenStatus_Complete = 2,
};

// A pending open: the hook's record, with the caller's flags copied, the device it is queued on and
// the file name copied behind the record (one block of ZuMemID_Streaming).
struct ZuDeferredOpenData : public ZuAsyncFileOpenData {
  static ZuDeferredOpenData* Create(const ZuFileOpenData& in_open, bool in_bAutomatic);
  static void Destroy(ZuDeferredOpenData* in_pData);

  ZuFileSystemFlags flagsStorage;
  ZuDeviceID uDeviceID;
  ZuUInt32 uLLBlockSize;  // an automatic stream's block size, asked of the hook when its open succeeded
  ZuUInt32 bByString : 1;
  ZuUInt32 bOriginalLanguageFlag : 1;
  ZuUInt32 bIsAutomatic : 1;
};

// What PrepareTransfer gives the I/O pass besides the view.
struct ZuTransferRequest {
  ZuFileDesc* pFileDesc;
  CZuLowLevelTransferDeferred* pTransfer;  // null when cached data needs no transfer
  bool bExistingTransfer;                  // the view waits on a transfer already in flight
  bool bCacheOnly;
  ZURESULT eRefusal;                       // without a view: ZU_Success when there was nothing to
                                           // issue, else the failure (memory) that the stream takes
  ZuPriority priority;
};

// The position a move gives: in_iOffset from the start, from in_uCurrent or from in_uEnd.
// ZU_InvalidParameter for another method, or for a result before the start or beyond 63 bits.
ZURESULT ZuStmComputeMove(ZuUInt64 in_uCurrent, ZuUInt64 in_uEnd, ZuInt64 in_iOffset, ZuMoveMethod in_eMethod,
                          ZuUInt64& out_uPosition);

class CZuStmTask : public CZuClientThreadAware {
 public:
  enum OpType { OpRead = 0, OpWrite = 1, OpOpen = 2 };

  CZuStmTask();
  virtual ~CZuStmTask();

  virtual ZURESULT Open(const ZuFileOpenData& in_open, bool in_bSyncOpen) = 0;
  // No open in flight (the deferred streams add: no cancelled transfer still in the hook's hands).
  virtual bool CanBeDestroyed();
  virtual void Kill() = 0;
  // Runs under the stream's lock and counts one operation in flight first; null with the refusal's
  // code when the stream has nothing to transfer.
  virtual CZuStmMemViewDeferred* PrepareTransfer(ZuTransferRequest& io_request) = 0;
  // Completion of the open (after the shared part), under the stream's lock.
  virtual void OnFileDeferredOpen(ZuDeferredOpenData* in_pOpenData, ZURESULT in_eResult) = 0;
  // Completion of a view (null: a refused PrepareTransfer); whether data was given to the stream.
  virtual bool Update(CZuStmMemViewDeferred* in_pView, ZURESULT in_eResult, bool in_bIssuedTransfer) = 0;
  // Milliseconds before the stream's data is needed (0 = late). Under the stream's lock.
  virtual ZuReal32 EffectiveDeadline() = 0;
  virtual void SetCachingBufferSize(ZuUInt32) {}
  virtual ZuUInt32 GetNominalBuffering() { return 0; }
  virtual ZuUInt32 GetVirtualBufferingSize() { return 0; }
  virtual void StartCaching() {}
  virtual ZuUInt32 StopCaching(ZuUInt32) { return 0; }
  virtual ZuUInt32 ReleaseCachingBuffers(ZuUInt32) { return 0; }
  // Views of the stream that the hook has not completed yet.
  virtual bool HasTransfersInFlight() = 0;
  // The device is about to forget the stream (DetachFromDevice): whatever I/O memory the stream
  // holds goes back first. Under the stream's lock, nothing in flight.
  virtual void OnDeviceDetach() {}

  // The hook's open callback.
  static void DeferredOpenCallback(ZuAsyncFileOpenData* in_pOpenData, ZURESULT in_eResult);

  // Under the stream's lock: follows the flag with the device's counter of tasks to schedule.
  void SetRequiresScheduling(bool in_bRequires);
  // A stream marked to be destroyed requires scheduling once it can be destroyed, so that the
  // scheduler frees it.
  void UpdateDestroyScheduling();
  // Called by the owner with the stream's lock held once: blocks, lock released, while in_pred()
  // holds. A stream that needs I/O memory (in_bNeedsMemory) and has no transfer in flight also
  // returns once the device waits for memory; in_pred() then says so. Defined in ZuDeviceBase.h.
  template <class Pred>
  void BlockWhile(Pred in_pred, bool in_bNeedsMemory = false);
  // Cut off from a device that was destroyed while the stream was still alive: the file is closed,
  // and the owner's later Destroy frees the stream at once. The device unlinked it already.
  void DetachFromDevice();
  ZURESULT SetName(const ZuOSChar* in_pszName);
  // A transfer that fails with a code other than ZU_Fail only loses its data, and the range is read
  // again; so that a file that keeps failing is not re-read forever, kMaxTransferRetries such
  // failures in a row count as an I/O error. Under the stream's lock; true when the stream must fail.
  bool CountTransferFailure(ZURESULT in_eResult);
  static constexpr ZuUInt8 kMaxTransferRetries = 3;

  CZuStmTask* pNextLightItem;  // link in the device's task list

  // Guarded by m_lockStatus.
  ZuDeferredOpenData* m_pOpenData;
  ZuFileDesc* m_pFileDesc;
  CZuLock m_lockStatus;
  ZuInt64 m_iIOStartTime;
  CZuDeviceBase* m_pDevice;
  ZuOSChar* m_pszStreamName;
  ZuUInt32 m_uLLBlockSize;
  ZuPriority m_priority;
  ZuStmType m_eStmType;
  OpType m_eOp;
  ZuStmOpenStatus m_eOpenStatus;
  bool m_bHasReachedEof;
  bool m_bIsToBeDestroyed;
  bool m_bRequiresScheduling;
  bool m_bLanguageSpecific;
  bool m_bIsReadyForIO;
  ZuUInt8 m_uConsecutiveTransferFailures;

 protected:
  // Makes the open record and queues it on the first device; the failure leaves no record.
  ZURESULT QueueOpen(const ZuFileOpenData& in_open, bool in_bAutomatic);
  // Frees the stream at once; for a stream that never reached a device.
  void FreeSelf();

 private:
  void OnOpenCompleted(ZuDeferredOpenData* in_pData, ZURESULT in_eResult);
  // Asks the resolver for the next device and queues the open there. Called without the stream's
  // lock, while the open is not in flight for any device.
  ZURESULT MoveToNextDevice(ZURESULT in_eLastResult);
  // The open ends: the record goes and the stream is told the result. Under the stream's lock.
  void EndOpen(ZURESULT in_eResult);
};

}  // namespace StreamMgr
}  // namespace ZU

// The device kind of this system: transfers are handed to the hook asynchronously, several may be in
// flight per stream, and each stream still accounts its data in the order it asked for it. A stream
// sees each piece of data through a view; one transfer may serve the views of several streams.
#pragma once

#include "StreamManager/Common/ZuDeviceBase.h"

namespace ZU {
namespace StreamMgr {

class CZuDeviceDeferredLinedUp;

enum ZuTransferStatus {
  TransferStatus_Pending = 0,
  TransferStatus_Completed = 1,
  TransferStatus_Cancelled = 2,
  TransferStatus_Ready = 3,
};

struct CZuStmMemView {
  CZuStmMemView()
      : m_uFilePosition(0), m_pBlock(nullptr), m_uOffsetInBlock(0), m_uSize(0), m_uCountedSize(0),
        m_eStatus(TransferStatus_Ready), m_bCachedAlloc(1), m_bEof(0) {}

  ZuUInt64 m_uFilePosition;   // file position of the view's first byte (automatic streams)
  ZuMemBlock* m_pBlock;
  ZuUInt32 m_uOffsetInBlock;  // where the view's data starts in the block
  ZuUInt32 m_uSize;           // bytes the view stands for
  ZuUInt32 m_uCountedSize;    // bytes it adds to an automatic stream's virtual buffering (to the loop end)
  ZuUInt32 m_eStatus : 3;     // ZuTransferStatus
  ZuUInt32 m_bCachedAlloc : 1;
  ZuUInt32 m_bEof : 1;        // its data reaches the end of the file
};

struct CZuStmMemViewDeferred : public CZuStmMemView {
  CZuStmMemViewDeferred() : pNextView(nullptr), pNextObserver(nullptr), m_pOwner(nullptr) {}

  CZuStmMemViewDeferred* pNextView;      // link in a stream's lists
  CZuStmMemViewDeferred* pNextObserver;  // link in a transfer's observers
  CZuStmTask* m_pOwner;
};

struct ZuViewNextView {
  static CZuStmMemViewDeferred*& Get(CZuStmMemViewDeferred* in_p) { return in_p->pNextView; }
};
struct ZuViewNextObserver {
  static CZuStmMemViewDeferred*& Get(CZuStmMemViewDeferred* in_p) { return in_p->pNextObserver; }
};
typedef ZuListBare<CZuStmMemViewDeferred, ZuViewNextView, ZuCountPolicyNoCount, ZuLastPolicyWithLast> ZuStmViewList;
typedef ZuListBare<CZuStmMemViewDeferred, ZuViewNextObserver, ZuCountPolicyNoCount, ZuLastPolicyWithLast>
    ZuStmObserverList;

class CZuLowLevelTransferDeferred {
 public:
  CZuLowLevelTransferDeferred();

  // The hook's completion of the transfer found in pCookie.
  static void LLIOCallback(ZuAsyncIOTransferInfo* in_pTransferInfo, ZURESULT in_eResult);
  void Update(ZURESULT in_eResult);

  CZuLowLevelTransferDeferred* pNextTransfer;  // link in the device's free pool
  ZuAsyncIOTransferInfo info;
  ZuStmObserverList m_observers;  // the issuing view first
  CZuStmTask* m_pOwner;           // null while in the free pool
  ZuMemBlock* m_pBlock;           // the block it fills
  CZuDeviceDeferredLinedUp* m_pDevice;
  ZuUInt32 m_bWasLLIOCancelCalled : 1;
  ZuUInt32 m_bWasSentToLLIO : 1;
  ZuUInt32 m_bIsWrite : 1;
};

struct ZuTransferNext {
  static CZuLowLevelTransferDeferred*& Get(CZuLowLevelTransferDeferred* in_p) { return in_p->pNextTransfer; }
};

class CZuDeviceDeferredLinedUp : public CZuDeviceBase {
 public:
  explicit CZuDeviceDeferredLinedUp(IZuLowLevelIOHook* in_pLowLevelHook);
  ~CZuDeviceDeferredLinedUp() override;

  ZURESULT Init(const ZuDeviceSettings& in_settings, ZuDeviceID in_deviceID, bool in_bUseIOThread) override;
  ZURESULT Destroy() override;
  ZURESULT PerformIO() override;
  // Under the I/O lock. Views are recycled: a transfer normally allocates nothing.
  CZuStmMemViewDeferred* MemViewFactory() override;
  // The caller holds the task's lock.
  bool ExecuteCachedTransfer(CZuStmTask* in_pTask) override;

  // Under the I/O lock, as MemViewFactory.
  void DestroyMemView(CZuStmMemViewDeferred* in_pView);
  // Gives back a view that left its stream's lists: its memory through in_release(view), the
  // stream's own release, then the view itself; both under the I/O lock, taken here.
  template <class Release>
  void DropView(CZuStmMemViewDeferred* in_pView, Release in_release) {
    LockIO();
    in_release(in_pView);
    DestroyMemView(in_pView);
    UnlockIO();
  }

  // The view and transfer of one standard-stream transfer into in_pBlock's data at in_uDataOffset,
  // appended to io_pending. Null (out_eRefusal set) when memory is short.
  CZuStmMemViewDeferred* CreateMemViewStd(CZuStmTask* in_pStream, ZuStmViewList& io_pending, ZuMemBlock* in_pBlock,
                                          ZuUInt32 in_uDataOffset, ZuUInt64 in_uPosition, ZuUInt32 in_uBufferSize,
                                          ZuUInt32 in_uRequestedSize, bool in_bEof, bool in_bWrite,
                                          CZuLowLevelTransferDeferred*& out_pTransfer, ZURESULT& out_eRefusal);

  // The view (and transfer, unless cached data serves it) of one automatic-stream transfer.
  CZuStmMemViewDeferred* CreateMemViewAuto(CZuStmTask* in_pStream, ZuStmViewList& io_pending, ZuFileID in_fileID,
                                           ZuUInt64 in_uPosition, ZuUInt32 in_uMinSize, ZuUInt32 in_uAlignment,
                                           bool in_bEof, bool in_bCacheOnly, ZuUInt32& io_uRequestedSize,
                                           CZuLowLevelTransferDeferred*& out_pTransfer, bool& out_bExistingTransfer);

  // Asks the hook to cancel the transfers of the stream's cancelled views that serve only them.
  // The hook may complete transfers (and so change the list) inside BatchCancel: each transfer is
  // picked afresh from the list as it stands, and asked at most once.
  void CancelLowLevelTransfers(CZuStmTask* in_pStream, ZuStmViewList& in_cancelled, bool in_bNotifyAll);

  // Under the I/O lock.
  void ReturnTransfer(CZuLowLevelTransferDeferred* in_pTransfer);
  ZuUInt32 NumFreeTransfers() const { return m_poolLowLevelTransfers.Length(); }

 private:
  // Kills a stream that a pass chose but that issued nothing and would be chosen again. Under the
  // stream's lock, held since its refusal.
  void FailIfStillScheduled(CZuStmTask* in_pTask);
  void FreeTransferMemory();
  void FreeSpareRecords() override;

  ZuListBare<CZuLowLevelTransferDeferred, ZuTransferNext, ZuCountPolicyWithCount, ZuLastPolicyWithLast>
      m_poolLowLevelTransfers;
  CZuLowLevelTransferDeferred* m_pLowLevelTransfersMem;
  ZuStmViewList m_listSpareViews;
  ZuUInt32 m_uNumSpareViews;
  // Batch items of one pass, uMaxConcurrentIO each (passes are serialised).
  ZuAsyncFileOpenData** m_ppBatchOpens;
  IZuLowLevelIOHook::BatchIoTransferItem* m_pBatchReads;
  IZuLowLevelIOHook::BatchIoTransferItem* m_pBatchWrites;
};

}  // namespace StreamMgr
}  // namespace ZU

// The transfer bookkeeping that standard and automatic streams share on a deferred lined-up device:
// the views of transfers not yet accounted, in request order, and the cancelled views whose transfer
// the hook still holds. Data is accounted strictly in request order, whatever order the transfers
// complete in.
//
// TBase provides, called under the stream's lock: CanStoreData(), StoreView(view),
// ReleaseViewBlock(view) (with the I/O lock held), OnViewCancelled(view) and UpdateTaskStatus(result).
#pragma once

#include "StreamManager/Common/ZuDeviceDeferredLinedUp.h"

namespace ZU {
namespace StreamMgr {

template <class TBase>
class CZuStmDeferredLinedUpBase : public TBase {
 public:
  bool Update(CZuStmMemViewDeferred* in_pView, ZURESULT in_eResult, bool in_bIssuedTransfer) override;
  bool CanBeDestroyed() override { return TBase::CanBeDestroyed() && m_listCancelledXfers.IsEmpty(); }
  bool HasTransfersInFlight() override { return !m_listPendingXfers.IsEmpty() || !m_listCancelledXfers.IsEmpty(); }

 protected:
  CZuDeviceDeferredLinedUp* Device() const { return static_cast<CZuDeviceDeferredLinedUp*>(this->m_pDevice); }

  // The start of every PrepareTransfer, under the stream's lock and the I/O lock: one operation is
  // counted in flight, and the request says that nothing is issued (no failure) until a view is made.
  void BeginPrepare(ZuTransferRequest& io_request) {
    Device()->IncrementIOCount();
    io_request.pFileDesc = this->m_pFileDesc;
    io_request.pTransfer = nullptr;
    io_request.bExistingTransfer = false;
    io_request.priority = this->m_priority;
    io_request.eRefusal = ZU_Success;
  }
  // Stores or releases a view that left the lists. Under the stream's lock.
  bool AccountView(CZuStmMemViewDeferred* in_pView, bool in_bStore);
  // Accounts the views now at the head of the pending list that are no longer pending.
  bool AccountPendingHeads();
  // Drops the views of io_list (taken out of the pending list): arrived data is released, pending
  // views are cancelled and wait in m_listCancelledXfers for their transfer, which the hook is asked
  // to cancel.
  void CancelTransfers(ZuStmViewList& io_list, bool in_bNotifyAll);

  ZuStmViewList m_listPendingXfers;
  ZuStmViewList m_listCancelledXfers;
};

template <class TBase>
bool CZuStmDeferredLinedUpBase<TBase>::AccountView(CZuStmMemViewDeferred* in_pView, bool in_bStore) {
  if (in_bStore) {
    this->StoreView(in_pView);
    return true;
  }
  Device()->DropView(in_pView, [this](CZuStmMemViewDeferred* in_pDone) { this->ReleaseViewBlock(in_pDone); });
  return false;
}

template <class TBase>
bool CZuStmDeferredLinedUpBase<TBase>::AccountPendingHeads() {
  bool bGiven = false;
  while (CZuStmMemViewDeferred* pHead = m_listPendingXfers.First()) {
    if (pHead->m_eStatus == TransferStatus_Pending) break;
    m_listPendingXfers.RemoveFirst();
    bGiven = AccountView(pHead, this->CanStoreData()) || bGiven;
    Device()->DecrementIOCount();
  }
  return bGiven;
}

template <class TBase>
bool CZuStmDeferredLinedUpBase<TBase>::Update(CZuStmMemViewDeferred* in_pView, ZURESULT in_eResult,
                                              bool in_bIssuedTransfer) {
  CZuDeviceDeferredLinedUp* pDevice = Device();
  ZuAutoLock<CZuLock> lock(this->m_lockStatus);
  // The releases and counts below each take the I/O lock: hold it once for all of them.
  ZuAutoLock<CZuStmMutex> ioLock(pDevice->IOLock());
  bool bGiven = false;
  ZURESULT eStatusResult = in_eResult;
  if (in_pView) {
    // The file was read, wanted or not: a run of failures ends here too, or a stream that is often
    // stopped or moved would add up failures whose successes between them it never kept.
    if (in_eResult == ZU_Success) this->CountTransferFailure(ZU_Success);
    if (in_eResult == ZU_Success && in_pView->m_eStatus == TransferStatus_Pending &&
        in_pView != m_listPendingXfers.First()) {
      // Arrived early: it waits for the views before it, and is counted down when accounted.
      in_pView->m_eStatus = in_bIssuedTransfer ? TransferStatus_Completed : TransferStatus_Ready;
      return false;
    }
    const bool bCancelled = in_pView->m_eStatus == TransferStatus_Cancelled;
    if (bCancelled) {
      m_listCancelledXfers.Remove(in_pView);
      // The data was not wanted any more: its result says nothing about the stream.
      eStatusResult = ZU_Success;
    } else {
      m_listPendingXfers.Remove(in_pView);
    }
    if (!in_bIssuedTransfer) in_pView->m_eStatus = TransferStatus_Ready;
    bGiven = AccountView(in_pView, in_eResult == ZU_Success && !bCancelled && this->CanStoreData());
  }
  bGiven = AccountPendingHeads() || bGiven;
  this->UpdateTaskStatus(eStatusResult);
  pDevice->DecrementIOCount();
  return bGiven;
}

template <class TBase>
void CZuStmDeferredLinedUpBase<TBase>::CancelTransfers(ZuStmViewList& io_list, bool in_bNotifyAll) {
  CZuDeviceDeferredLinedUp* pDevice = Device();
  while (CZuStmMemViewDeferred* pView = io_list.First()) {
    io_list.RemoveFirst();
    if (pView->m_eStatus != TransferStatus_Pending) {
      AccountView(pView, false);
      pDevice->DecrementIOCount();
    } else {
      pView->m_eStatus = TransferStatus_Cancelled;
      this->OnViewCancelled(pView);
      m_listCancelledXfers.AddLast(pView);
    }
  }
  AccountPendingHeads();
  if (!m_listCancelledXfers.IsEmpty()) pDevice->CancelLowLevelTransfers(this, m_listCancelledXfers, in_bNotifyAll);
}

}  // namespace StreamMgr
}  // namespace ZU

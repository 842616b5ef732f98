#include "StreamManager/Common/ZuStdStmDeferredLinedUp.h"

namespace ZU {
namespace StreamMgr {

typedef ZuAutoLock<CZuLock> ZuStmLockGuard;

CZuStmMemViewDeferred* CZuStdStmDeferredLinedUp::PrepareTransfer(ZuTransferRequest& io_request) {
  ZuStmLockGuard lock(m_lockStatus);
  CZuDeviceDeferredLinedUp* pDevice = Device();
  // Held across the count and the view's creation, which locks it again (cheaply, recursively).
  ZuAutoLock<CZuStmMutex> ioLock(pDevice->IOLock());
  // Nothing to issue is no failure: the stream's state already says why (cancelled, destroyed, done).
  BeginPrepare(io_request);
  if (io_request.bCacheOnly || m_bIsToBeDestroyed || !m_bIsReadyForIO || !m_bRequiresScheduling ||
      m_eStmStatus != ZU_StmStatusPending || !m_pFileDesc)
    return nullptr;
  const ZuUInt32 uLeft = m_memBlock.uAvailableSize - m_uTotalScheduledSize;
  if (uLeft == 0) return nullptr;

  const ZuUInt64 uPosition = m_memBlock.uPosition + m_uTotalScheduledSize;
  const ZuUInt32 uGranularity = pDevice->GetGranularity();
  const ZuUInt32 uBufferSize = uLeft < uGranularity ? uLeft : uGranularity;
  ZuUInt32 uRequested = uBufferSize;
  bool bEof = false;
  if (m_eOp == OpRead) {
    const ZuUInt64 fileSize = m_pFileDesc->iFileSize > 0 ? (ZuUInt64)m_pFileDesc->iFileSize : 0;
    if (uPosition + uBufferSize >= fileSize) {
      bEof = true;
      const ZuUInt64 fileLeft = uPosition < fileSize ? fileSize - uPosition : 0;
      if (fileLeft < uRequested) uRequested = (ZuUInt32)fileLeft;
    }
  }
  CZuStmMemViewDeferred* pView =
      pDevice->CreateMemViewStd(this, m_listPendingXfers, &m_memBlock, m_uTotalScheduledSize, uPosition, uBufferSize,
                                uRequested, bEof, m_eOp == OpWrite, io_request.pTransfer, io_request.eRefusal);
  if (!pView) return nullptr;
  m_uTotalScheduledSize += uBufferSize;
  if (m_uTotalScheduledSize == m_memBlock.uAvailableSize || bEof) {
    // Everything is scheduled; the pending views keep the status pending until they arrive.
    m_eStmStatus = ZU_StmStatusIdle;
    SetRequiresScheduling(false);
  }
  return pView;
}

void CZuStdStmDeferredLinedUp::Cancel() {
  ZuStmLockGuard lock(m_lockStatus);
  if (!m_pFileDesc) return;
  m_eStmStatus = ZU_StmStatusCancelled;
  m_eResult = ZU_Success;
  if (!m_bIsToBeDestroyed) SetRequiresScheduling(false);
  if (!m_listPendingXfers.IsEmpty()) {
    ZuStmViewList cancelled;
    cancelled.Transfer(m_listPendingXfers);
    CancelTransfers(cancelled, true);
  }
  // The hook may still write into the caller's buffer until its transfers complete.
  BlockWhile([this] { return !m_listCancelledXfers.IsEmpty(); });
  if (m_pDevice) m_pDevice->SignalIOCompleted(this);
}

void CZuStdStmDeferredLinedUp::Destroy() {
  m_lockStatus.Lock();
  if (!m_pDevice) {
    m_lockStatus.Unlock();
    FreeSelf();
    return;
  }
  m_bIsReadyForIO = false;
  SetRequiresScheduling(false);
  m_eStmStatus = ZU_StmStatusCancelled;
  if (!m_listPendingXfers.IsEmpty()) {
    ZuStmViewList cancelled;
    cancelled.Transfer(m_listPendingXfers);
    CancelTransfers(cancelled, true);
  }
  // Marked only once nothing writes into the caller's buffer any more: from then on the scheduler
  // may free the stream at any moment.
  BlockWhile([this] { return HasTransfersInFlight(); });
  if (!m_pDevice) {
    // Cut off from a destroyed device while waiting.
    m_lockStatus.Unlock();
    FreeSelf();
    return;
  }
  m_bIsToBeDestroyed = true;
  UpdateDestroyScheduling();
  m_lockStatus.Unlock();
}

}  // namespace StreamMgr
}  // namespace ZU

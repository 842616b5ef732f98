/*
 * Runs one read or write at a time for a stream, as a state machine guarded by m_lockStatus.
 * Starting an operation records its buffer, size and deadline, turns the status to pending and
 * asks the device for scheduling. The derived stream's PrepareTransfer then cuts the operation
 * into views, and the lined-up accounting hands these back through StoreView and UpdateTaskStatus,
 * which advance the position and publish the result. Callers that chose to wait are released by a
 * signal through the device. No operation starts before the open has delivered a file.
 */
#include "StreamManager/Common/ZuStdStmBase.h"

#include <math.h>
#include <stdint.h>

#include "StreamManager/Common/ZuStmAlloc.h"
#include "ZU/SoundEngine/Common/ZuClock.h"

namespace ZU {
namespace StreamMgr {

typedef ZuAutoLock<CZuLock> ZuStmLockGuard;

namespace {

// Invalid buffers and heuristics are reported to the engine's monitor, which discards them here.
void MonitorPostMessage(const char* /*in_pszFormat*/, const char* /*in_pszWhere*/) {}

}  // namespace

// An idle status alone is ambiguous: either no operation has run yet, or one has all its transfers
// scheduled but not all accounted. m_bIsOpComplete tells the two apart, so it starts out true.
CZuStdStmBase::CZuStdStmBase()
    : m_memBlock(nullptr, 0),
      m_uTotalScheduledSize(0),
      m_uTransferredSize(0),
      m_fDeadline(0),
      m_eStmStatus(ZU_StmStatusIdle),
      m_eResult(ZU_Success),
      m_uNextExpectedUserPosition(0),
      m_uNextExpectedFilePosition(0),
      m_bIsOpComplete(true) {
  m_eStmType = ZU_StmTypeStandard;
}

CZuStdStmBase::~CZuStdStmBase() {}

ZURESULT CZuStdStmBase::Open(const ZuFileOpenData& in_open, bool /*in_bSyncOpen*/) {
  {
    // Pending is set before the open is queued, because the open may finish before QueueOpen
    // returns and its outcome must not be overwritten. The lock is dropped first, since the move
    // to a device must happen without it.
    ZuStmLockGuard lock(m_lockStatus);
    m_eStmStatus = ZU_StmStatusPending;
  }
  const ZURESULT r = QueueOpen(in_open, false);
  if (r != ZU_Success) {
    ZuStmLockGuard lock(m_lockStatus);
    m_eStmStatus = ZU_StmStatusError;
    m_eResult = r;
  }
  return r;
}

ZURESULT CZuStdStmBase::WaitForOpen() {
  ZuStmLockGuard lock(m_lockStatus);
  // EndOpen clears m_pOpenData and sets the new status under one hold of the lock, so a waiter
  // sees both. A failed QueueOpen leaves it null too, and the error comes back at once.
  BlockWhile([this] { return m_pOpenData != nullptr; });
  return m_eStmStatus == ZU_StmStatusError ? m_eResult : ZU_Success;
}

void CZuStdStmBase::OnFileDeferredOpen(ZuDeferredOpenData* /*in_pOpenData*/, ZURESULT in_eResult) {
  if (in_eResult == ZU_Success) {
    m_eStmStatus = ZU_StmStatusIdle;
    m_eResult = ZU_Success;
    m_memBlock.uPosition = 0;
    // The position asked for while the file was not open.
    ApplyPosition((ZuInt64)m_uNextExpectedUserPosition, ZU_MoveBegin);
  } else {
    m_eStmStatus = ZU_StmStatusError;
    m_eResult = in_eResult;
  }
  m_bIsReadyForIO = false;
}

void CZuStdStmBase::Kill() {
  m_eStmStatus = ZU_StmStatusError;
  m_eResult = ZU_Fail;
  m_bIsReadyForIO = false;
  // A stream marked for destruction must stay schedulable for the scheduler to free it; one that
  // still has an owner just leaves the schedule.
  if (m_bIsToBeDestroyed)
    UpdateDestroyScheduling();
  else
    SetRequiresScheduling(false);
  if (m_pDevice) m_pDevice->SignalIOCompleted(this);
}

// Spreads the deadline over the transfers still to be scheduled and subtracts the time since the
// operation began, with zero as the floor. With 100000 bytes left, a granularity of 32768 and a 40
// ms deadline, four transfers remain at 10 ms each; after 3 ms the answer is 7. Nothing left gives
// 0, which also avoids a division by zero.
ZuReal32 CZuStdStmBase::EffectiveDeadline() {
  const ZuUInt32 uLeft = m_memBlock.uAvailableSize - m_uTotalScheduledSize;
  const ZuUInt32 uGranularity = m_pDevice->GetGranularity();
  const ZuUInt32 uTransfers = (ZuUInt32)(((ZuUInt64)uLeft + uGranularity - 1) / uGranularity);
  if (uTransfers == 0) return 0;
  const ZuReal32 fRatio = ZU::g_fFreqRatio > 0 ? ZU::g_fFreqRatio : 1000000.f;
  const ZuReal32 fElapsedMs = (ZuReal32)(m_pDevice->GetTime() - m_iIOStartTime) / fRatio;
  const ZuReal32 fDeadline = m_fDeadline / (ZuReal32)uTransfers - fElapsedMs;
  return fDeadline > 0 ? fDeadline : 0;
}

void CZuStdStmBase::GetInfo(ZuStreamInfo& out_info) {
  ZuStmLockGuard lock(m_lockStatus);
  out_info.deviceID = m_pDevice ? m_pDevice->GetDeviceID() : ZU_INVALID_DEVICE_ID;
  out_info.pszName = m_pszStreamName;
  out_info.uSize = FileSize();
  out_info.bIsOpen = m_pFileDesc != nullptr;
  out_info.bIsLanguageSpecific = m_bLanguageSpecific;
}

ZuFileDesc* CZuStdStmBase::GetFileDescriptor() {
  ZuStmLockGuard lock(m_lockStatus);
  return m_pFileDesc;
}

ZURESULT CZuStdStmBase::SetStreamName(const ZuOSChar* in_pszStreamName) { return SetName(in_pszStreamName); }

ZuUInt32 CZuStdStmBase::GetBlockSize() {
  ZuStmLockGuard lock(m_lockStatus);
  return m_uLLBlockSize;
}

ZURESULT CZuStdStmBase::Read(void* in_pBuffer, ZuUInt32 in_uReqSize, bool in_bWait, ZuPriority in_priority,
                             ZuReal32 in_fDeadline, ZuUInt32& out_uSize) {
  return ExecuteOp(OpRead, in_pBuffer, in_uReqSize, in_bWait, in_priority, in_fDeadline, out_uSize);
}

ZURESULT CZuStdStmBase::Write(void* in_pBuffer, ZuUInt32 in_uReqSize, bool in_bWait, ZuPriority in_priority,
                              ZuReal32 in_fDeadline, ZuUInt32& out_uSize) {
  return ExecuteOp(OpWrite, in_pBuffer, in_uReqSize, in_bWait, in_priority, in_fDeadline, out_uSize);
}

ZURESULT CZuStdStmBase::ExecuteOp(OpType in_eOp, void* in_pBuffer, ZuUInt32 in_uReqSize, bool in_bWait,
                                  ZuPriority in_priority, ZuReal32 in_fDeadline, ZuUInt32& out_uSize) {
  out_uSize = 0;
  if (!in_pBuffer) {
    MonitorPostMessage("%s, invalid buffer", "ExecuteOp");
    return ZU_InvalidParameter;
  }
  if ((ZuUInt8)in_priority > ZU_MAX_PRIORITY || isnan(in_fDeadline) || in_fDeadline < 0) {
    MonitorPostMessage("%s, Invalid heuristics", "ExecuteOp");
    return ZU_InvalidParameter;
  }

  ZuStmLockGuard lock(m_lockStatus);
  if (IsOperationInProgress()) {
    if (!in_bWait) return ZU_TooManyConcurrentOperations;
    BlockWhile([this] { return IsOperationInProgress(); });
  }
  // An error left by the open or an earlier operation refuses this one with the same result, while
  // a cancelled status does not stop a new operation.
  if (m_eStmStatus == ZU_StmStatusError) return m_eResult;
  if (!m_pFileDesc) return ZU_Fail;
  if (in_uReqSize % m_uLLBlockSize != 0) return ZU_InvalidParameter;

  ZuUInt32 uSize = in_uReqSize;
  if (in_eOp == OpRead) {
    // To the end of the file from the current position; nothing at or past the end.
    const ZuUInt64 fileSize = FileSize();
    // With a file of 1000 bytes and the position at 900, a request for 400 bytes is cut to 100.
    const ZuUInt64 left = m_memBlock.uPosition < fileSize ? fileSize - m_memBlock.uPosition : 0;
    if (uSize > left) uSize = (ZuUInt32)left;
  }

  m_eOp = in_eOp;
  m_fDeadline = in_fDeadline;
  m_priority = in_priority;
  m_memBlock.pData = in_pBuffer;
  m_memBlock.uAvailableSize = uSize;
  m_uTotalScheduledSize = 0;
  m_uTransferredSize = 0;
  m_bIsOpComplete = false;

  // An empty operation must end here: PrepareTransfer makes no view when nothing is left, so a
  // scheduled one would stay pending for good.
  if (uSize == 0) {
    m_bIsOpComplete = true;
    m_eStmStatus = ZU_StmStatusCompleted;
    m_eResult = ZU_Success;
    return ZU_Success;
  }

  m_iIOStartTime = ZUPLATFORM::PerformanceCounter();
  m_eStmStatus = ZU_StmStatusPending;
  m_eResult = ZU_Success;
  m_bIsReadyForIO = true;
  SetRequiresScheduling(true);
  if (!in_bWait) {
    // This is the size accepted, not the size moved; GetData reports the bytes that really arrived
    // once the operation completes.
    out_uSize = uSize;
    return ZU_Success;
  }

  BlockWhile([this] { return IsOperationInProgress(); });
  if (m_eStmStatus == ZU_StmStatusCompleted) {
    out_uSize = m_memBlock.uAvailableSize;
    return ZU_Success;
  }
  // The caller's buffer holds no usable data.
  if (m_eStmStatus == ZU_StmStatusCancelled) return ZU_Cancelled;
  // Cancellation is answered separately above because Cancel stores ZU_Success as the result,
  // which must not reach the caller as a success.
  return m_eResult != ZU_Success ? m_eResult : ZU_Fail;
}

ZuUInt64 CZuStdStmBase::GetPosition(bool* out_pbEndOfStream) {
  ZuStmLockGuard lock(m_lockStatus);
  if (!m_pFileDesc) {
    if (out_pbEndOfStream) *out_pbEndOfStream = false;
    return 0;
  }
  if (out_pbEndOfStream) *out_pbEndOfStream = m_bHasReachedEof;
  return m_memBlock.uPosition;
}

ZURESULT CZuStdStmBase::ApplyPosition(ZuInt64 in_iMoveOffset, ZuMoveMethod in_eMoveMethod) {
  // Until the file is open, moves build on the position asked for so far: 1000 from the beginning,
  // then 500 from the current position, gives 1500, which the open applies.
  const ZuUInt64 uCurrent = m_pFileDesc ? m_memBlock.uPosition : m_uNextExpectedUserPosition;
  ZuUInt64 uNewPos = 0;
  const ZURESULT r = ZuStmComputeMove(uCurrent, FileSize(), in_iMoveOffset, in_eMoveMethod, uNewPos);
  if (r != ZU_Success) return r;
  m_uNextExpectedUserPosition = uNewPos;
  if (!m_pFileDesc) return ZU_Success;
  // Rounds down to a block boundary: with a block size of 2048, position 5000 becomes 4096.
  m_uNextExpectedFilePosition = uNewPos - uNewPos % m_uLLBlockSize;
  m_memBlock.uPosition = m_uNextExpectedFilePosition;
  m_bHasReachedEof = m_memBlock.uPosition >= FileSize();
  return ZU_Success;
}

ZURESULT CZuStdStmBase::SetPosition(ZuInt64 in_iMoveOffset, ZuMoveMethod in_eMoveMethod) {
  ZuStmLockGuard lock(m_lockStatus);
  if (in_eMoveMethod != ZU_MoveBegin && in_eMoveMethod != ZU_MoveCurrent && in_eMoveMethod != ZU_MoveEnd)
    return ZU_InvalidParameter;
  // A move during an operation would shift the base from which its later transfers and its final
  // position are computed. Before the file is open, the move is only remembered.
  if (m_pFileDesc && IsOperationInProgress()) return ZU_Fail;
  return ApplyPosition(in_iMoveOffset, in_eMoveMethod);
}

void* CZuStdStmBase::GetData(ZuUInt32& out_uSize) {
  ZuStmLockGuard lock(m_lockStatus);
  out_uSize = m_memBlock.uAvailableSize;
  return m_memBlock.pData;
}

ZuStmStatus CZuStdStmBase::GetStatus() {
  ZuStmLockGuard lock(m_lockStatus);
  // The stored status can already be idle or cancelled while transfers are in flight, so those are
  // checked first.
  return IsOperationInProgress() ? ZU_StmStatusPending : m_eStmStatus;
}

ZuStmStatus CZuStdStmBase::WaitForPendingOperation() {
  ZuStmLockGuard lock(m_lockStatus);
  BlockWhile([this] { return IsOperationInProgress(); });
  return IsOperationInProgress() ? ZU_StmStatusPending : m_eStmStatus;
}

// The position still marks the operation's start here and moves only on completion. A write view
// of 512 bytes at offset 512, in an operation started at 1000, therefore ends at 2024.
void CZuStdStmBase::StoreView(CZuStmMemViewDeferred* in_pView) {
  m_uTransferredSize += in_pView->m_uSize;
  if (in_pView->m_bEof) m_bHasReachedEof = true;
  if (m_eOp == OpWrite && m_pFileDesc) {
    // A write beyond the end grows the file.
    const ZuUInt64 end = m_memBlock.uPosition + in_pView->m_uOffsetInBlock + in_pView->m_uSize;
    if (end > FileSize()) m_pFileDesc->iFileSize = (ZuInt64)end;
  }
  static_cast<CZuDeviceDeferredLinedUp*>(m_pDevice)->DropView(
      in_pView, [this](CZuStmMemViewDeferred* in_pDone) { ReleaseViewBlock(in_pDone); });
}

void CZuStdStmBase::ReleaseViewBlock(CZuStmMemViewDeferred* in_pView) {
  m_pDevice->GetIOMemMgr().DestroyTempBlock(&m_memBlock, in_pView->m_pBlock);
}

void CZuStdStmBase::UpdateTaskStatus(ZURESULT in_eResult) {
  // Only the first failure is recorded, because CanStoreData is false after it. A stream being
  // destroyed keeps its scheduling flag, which then serves to get it freed.
  if (in_eResult != ZU_Success && CanStoreData()) {
    m_eStmStatus = in_eResult == ZU_Cancelled ? ZU_StmStatusCancelled : ZU_StmStatusError;
    m_eResult = in_eResult;
    if (!m_bIsToBeDestroyed) SetRequiresScheduling(false);
  }
  // PrepareTransfer sets the status to idle once everything is scheduled, so idle with no
  // transfers in flight means the operation is over.
  if (!m_bIsOpComplete && m_eStmStatus == ZU_StmStatusIdle && !HasTransfersInFlight()) {
    // Everything was scheduled and has arrived.
    m_memBlock.uPosition += m_uTransferredSize;
    // A short transfer shows up here: if 2500 of 3000 bytes arrived, the position advances by 2500
    // and GetData reports 2500.
    m_memBlock.uAvailableSize = m_uTransferredSize;
    m_bIsOpComplete = true;
    m_eStmStatus = ZU_StmStatusCompleted;
    m_eResult = ZU_Success;
  }
  UpdateDestroyScheduling();
  if (!IsOperationInProgress() && m_pDevice) m_pDevice->SignalIOCompleted(this);
}

}  // namespace StreamMgr
}  // namespace ZU

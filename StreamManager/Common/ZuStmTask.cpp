/*
 * Carries a stream from its open request to its release, whatever its kind. QueueOpen copies the
 * request into a record and MoveToNextDevice puts the task on a device, where the open waits to be
 * scheduled. The hook's answer returns through DeferredOpenCallback to OnOpenCompleted, which
 * keeps the file, tries again or moves on to another device, until EndOpen destroys the record and
 * wakes waiters. The scheduling flag, mirrored in the device's counters, drives both I/O and the
 * final freeing. Stream state is guarded by m_lockStatus, which must not be held while device
 * lists change or the hook is called.
 */
#include "StreamManager/Common/ZuStmTask.h"

#include <stdint.h>
#include <string.h>

#include "StreamManager/Common/ZuDeviceBase.h"
#include "StreamManager/Common/ZuStmAlloc.h"
#include "StreamManager/Common/ZuStreamMgr.h"

namespace ZU {
namespace StreamMgr {

typedef ZuAutoLock<CZuLock> ZuStmLockGuard;

// ---------------------------------------------------------------------------------------------------
// Open records

ZuDeferredOpenData* ZuDeferredOpenData::Create(const ZuFileOpenData& in_open, bool in_bAutomatic) {
  const size_t nameBytes = in_open.pszFileName ? strlen(in_open.pszFileName) + 1 : 0;
  // Record and file name share one block, with the name right behind the record, so the single
  // Free in Destroy releases both.
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Streaming, sizeof(ZuDeferredOpenData) + nameBytes);
  if (!pMem) return nullptr;
  ZuDeferredOpenData* pData = ::new (pMem) ZuDeferredOpenData();
  if (nameBytes) {
    // The caller's string need not outlive the call.
    ZuOSChar* pName = reinterpret_cast<ZuOSChar*>(pData + 1);
    memcpy(pName, in_open.pszFileName, nameBytes);
    pData->pszFileName = pName;
  }
  pData->fileID = in_open.fileID;
  pData->eOpenMode = in_open.eOpenMode;
  if (in_open.pFlags) {
    // The flags are copied because OnOpenCompleted changes the language flag between attempts,
    // which must not show in the caller's structure.
    pData->flagsStorage = *in_open.pFlags;
    pData->pFlags = &pData->flagsStorage;
  }
  pData->flagsStorage.bIsAutomaticStream = in_bAutomatic;
  // An invalid ID means that no device has been tried yet; MoveToNextDevice relies on this to
  // start its search.
  pData->uDeviceID = ZU_INVALID_DEVICE_ID;
  pData->uLLBlockSize = 1;
  pData->bByString = in_open.pszFileName ? 1 : 0;
  pData->bOriginalLanguageFlag = (in_open.pFlags && in_open.pFlags->bIsLanguageSpecific) ? 1 : 0;
  pData->bIsAutomatic = in_bAutomatic ? 1 : 0;
  pData->pCallback = CZuStmTask::DeferredOpenCallback;
  return pData;
}

void ZuDeferredOpenData::Destroy(ZuDeferredOpenData* in_pData) { ZuStmDelete(ZuMemID_Streaming, in_pData); }

// Adds the offset to the chosen base and leaves out_uPosition untouched on failure. From 100, an
// offset of -40 gives 60, while -150 is refused because it would land before the start. Positions
// beyond the end are accepted.
ZURESULT ZuStmComputeMove(ZuUInt64 in_uCurrent, ZuUInt64 in_uEnd, ZuInt64 in_iOffset, ZuMoveMethod in_eMethod,
                          ZuUInt64& out_uPosition) {
  ZuUInt64 base;
  switch (in_eMethod) {
    case ZU_MoveBegin:
      base = 0;
      break;
    case ZU_MoveCurrent:
      base = in_uCurrent;
      break;
    case ZU_MoveEnd:
      base = in_uEnd;
      break;
    default:
      return ZU_InvalidParameter;
  }
  if (base > (ZuUInt64)INT64_MAX) return ZU_InvalidParameter;
  const ZuInt64 iBase = (ZuInt64)base;
  // Compare before adding, so that nothing overflows.
  if (in_iOffset < 0) {
    // INT64_MIN is ruled out first, since negating it would overflow.
    if (in_iOffset == INT64_MIN || iBase < -in_iOffset) return ZU_InvalidParameter;
  } else if (iBase > INT64_MAX - in_iOffset) {
    return ZU_InvalidParameter;
  }
  out_uPosition = (ZuUInt64)(iBase + in_iOffset);
  return ZU_Success;
}

// ---------------------------------------------------------------------------------------------------
// Tasks

CZuStmTask::CZuStmTask()
    : pNextLightItem(nullptr),
      m_pOpenData(nullptr),
      m_pFileDesc(nullptr),
      m_iIOStartTime(0),
      m_pDevice(nullptr),
      m_pszStreamName(nullptr),
      m_uLLBlockSize(1),
      m_priority(ZU_DEFAULT_PRIORITY),
      m_eStmType(ZU_StmTypeStandard),
      m_eOp(OpOpen),
      m_eOpenStatus(ZU_StmOpenStatus_Idle),
      m_bHasReachedEof(false),
      m_bIsToBeDestroyed(false),
      m_bRequiresScheduling(false),
      m_bLanguageSpecific(false),
      m_bIsReadyForIO(false),
      m_uConsecutiveTransferFailures(0) {}

CZuStmTask::~CZuStmTask() {
  // Done while m_pDevice is still set, so that the device's counter gives back what this task
  // added to it.
  SetRequiresScheduling(false);
  if (m_pFileDesc && m_pDevice) m_pDevice->GetLowLevelHook()->Close(m_pFileDesc);
  m_pFileDesc = nullptr;
  ZuStmReplaceString(m_pszStreamName, nullptr);
  if (m_pOpenData) ZuDeferredOpenData::Destroy(m_pOpenData);
}

bool CZuStmTask::CanBeDestroyed() { return m_eOpenStatus != ZU_StmOpenStatus_InFlight; }

// Only a real change of the flag touches a counter, so each task adds at most one to its device.
// The flag has to be cleared before m_pDevice is reset, or the device would go on counting a task
// it no longer has.
void CZuStmTask::SetRequiresScheduling(bool in_bRequires) {
  if (m_bRequiresScheduling == in_bRequires) return;
  m_bRequiresScheduling = in_bRequires;
  if (!m_pDevice) return;
  if (m_eStmType == ZU_StmTypeStandard) {
    if (in_bRequires)
      m_pDevice->StdSemIncr();
    else
      m_pDevice->StdSemDecr();
  } else {
    if (in_bRequires)
      m_pDevice->AutoSemIncr();
    else
      m_pDevice->AutoSemDecr();
  }
}

void CZuStmTask::UpdateDestroyScheduling() {
  // Once the stream is marked for destruction, the flag means that it can be freed. Call this
  // after every change that may alter CanBeDestroyed, such as the end of an open or of a transfer.
  if (m_bIsToBeDestroyed) SetRequiresScheduling(CanBeDestroyed());
}

// Tells whether a failure is final. ZU_Fail is final at once; other errors are tolerated until
// kMaxTransferRetries of them come in a row, and a success starts the count again. The counter
// stops at that limit and so cannot wrap.
bool CZuStmTask::CountTransferFailure(ZURESULT in_eResult) {
  if (in_eResult == ZU_Success) {
    m_uConsecutiveTransferFailures = 0;
    return false;
  }
  if (in_eResult == ZU_Fail) return true;
  if (m_uConsecutiveTransferFailures < kMaxTransferRetries) ++m_uConsecutiveTransferFailures;
  return m_uConsecutiveTransferFailures >= kMaxTransferRetries;
}

ZURESULT CZuStmTask::SetName(const ZuOSChar* in_pszName) {
  ZuStmLockGuard lock(m_lockStatus);
  return ZuStmReplaceString(m_pszStreamName, in_pszName);
}

void CZuStmTask::FreeSelf() { ZuStmDelete(ZuMemID_Streaming, this); }

void CZuStmTask::DetachFromDevice() {
  ZuFileDesc* pDesc;
  IZuLowLevelIOHook* pHook;
  {
    ZuStmLockGuard lock(m_lockStatus);
    SetRequiresScheduling(false);
    m_bIsReadyForIO = false;
    OnDeviceDetach();
    // The descriptor and hook are taken into locals so that Close can run after the lock is
    // released, when m_pDevice is already null.
    pDesc = m_pFileDesc;
    m_pFileDesc = nullptr;
    pHook = m_pDevice->GetLowLevelHook();
    m_pDevice = nullptr;
  }
  if (pDesc) pHook->Close(pDesc);
}

ZURESULT CZuStmTask::QueueOpen(const ZuFileOpenData& in_open, bool in_bAutomatic) {
  ZuDeferredOpenData* pData = ZuDeferredOpenData::Create(in_open, in_bAutomatic);
  if (!pData) return ZU_InsufficientMemory;
  // Stored as a CZuStmTask pointer, the exact type DeferredOpenCallback casts back to; with
  // several base classes, another pointer type could hold a different address.
  pData->pCookie = this;
  {
    ZuStmLockGuard lock(m_lockStatus);
    m_pOpenData = pData;
    // Not destroyable while it moves to its device.
    m_eOpenStatus = ZU_StmOpenStatus_InFlight;
  }
  const ZURESULT r = MoveToNextDevice(ZU_DeviceNotFound);
  // MoveToNextDevice fails only before it touches a device list, so dropping the record is enough
  // to undo the attempt.
  if (r != ZU_Success) {
    ZuStmLockGuard lock(m_lockStatus);
    m_pOpenData = nullptr;
    m_eOpenStatus = ZU_StmOpenStatus_Idle;
    ZuDeferredOpenData::Destroy(pData);
  }
  return r;
}

ZURESULT CZuStmTask::MoveToNextDevice(ZURESULT in_eLastResult) {
  ZuDeferredOpenData* pData = m_pOpenData;
  const ZuDeviceID lastDevice = pData->uDeviceID;
  ZuDeviceID nextDevice = lastDevice;
  IZuFileLocationResolver* pResolver = CZuStreamMgr::m_pFileLocationResolver;
  ZURESULT r = pResolver ? pResolver->GetNextPreferredDevice(*pData, nextDevice) : ZU_NotImplemented;
  // With no resolver, or one that declines, the first call goes from the invalid ID to device 0. A
  // second call finds device 0 already tried, gets the invalid ID and returns the last error.
  if (r == ZU_NotImplemented) {
    // The stream manager's own choice: device 0, once.
    nextDevice = lastDevice == ZU_INVALID_DEVICE_ID ? 0 : ZU_INVALID_DEVICE_ID;
    r = ZU_Success;
  }
  if (r != ZU_Success) return r;
  if (nextDevice == ZU_INVALID_DEVICE_ID) return in_eLastResult;
  CZuDeviceBase* pNewDevice = CZuStreamMgr::GetDevice(nextDevice);
  if (!pNewDevice) return ZU_InvalidID;

  CZuDeviceBase* pOldDevice;
  {
    ZuStmLockGuard lock(m_lockStatus);
    pOldDevice = m_pDevice;
  }
  // The list locks come before the stream's lock: move without holding it.
  if (pOldDevice != pNewDevice) {
    if (pOldDevice) pOldDevice->RemoveTask(this);
    pNewDevice->AddTask(this);
  }
  ZuStmLockGuard lock(m_lockStatus);
  // The task joined the new device's list before this point, and its in-flight open status kept it
  // from being freed. The status becomes idle only together with the new device pointer.
  m_pDevice = pNewDevice;
  pData->uDeviceID = nextDevice;
  m_eOp = OpOpen;
  m_eOpenStatus = ZU_StmOpenStatus_Idle;
  if (m_bIsToBeDestroyed) {
    m_bIsReadyForIO = false;
    UpdateDestroyScheduling();
  } else {
    m_bIsReadyForIO = true;
    SetRequiresScheduling(true);
  }
  return ZU_Success;
}

void CZuStmTask::DeferredOpenCallback(ZuAsyncFileOpenData* in_pOpenData, ZURESULT in_eResult) {
  ZuDeferredOpenData* pData = static_cast<ZuDeferredOpenData*>(in_pOpenData);
  static_cast<CZuStmTask*>(pData->pCookie)->OnOpenCompleted(pData, in_eResult);
}

// Ends the open for good, with the stream's lock held. The status changes first because
// CanBeDestroyed refuses an open in flight, and the record is destroyed only after
// OnFileDeferredOpen has received it. A stream marked for destruction skips that call.
void CZuStmTask::EndOpen(ZURESULT in_eResult) {
  ZuDeferredOpenData* pData = m_pOpenData;
  m_pOpenData = nullptr;
  m_eOpenStatus = ZU_StmOpenStatus_Complete;
  if (!m_bIsToBeDestroyed) OnFileDeferredOpen(pData, in_eResult);
  ZuDeferredOpenData::Destroy(pData);
  UpdateDestroyScheduling();
  if (m_pDevice) m_pDevice->SignalIOCompleted(this);
}

void CZuStmTask::OnOpenCompleted(ZuDeferredOpenData* in_pData, ZURESULT in_eResult) {
  if (in_eResult == ZU_Success && !in_pData->pFileDesc) in_eResult = ZU_Fail;  // a success without a file
  if (in_eResult == ZU_Success && in_pData->bIsAutomatic) {
    // Asked here, without the stream's lock: the hook is never called under it. The device does not
    // change while the open is in flight.
    CZuDeviceBase* pDevice;
    {
      ZuStmLockGuard lock(m_lockStatus);
      pDevice = m_pDevice;
    }
    in_pData->uLLBlockSize = pDevice->GetLowLevelHook()->GetBlockSize(*in_pData->pFileDesc);
  }
  // Locked by hand because the paths below release it at different points: before closing a file,
  // and before a move to another device.
  m_lockStatus.Lock();
  CZuDeviceBase* pDevice = m_pDevice;
  pDevice->DecrementIOCount();

  if (m_bIsToBeDestroyed) {
    // The owner is gone: close what the hook opened; the scheduler frees the stream after this.
    ZuFileDesc* pClose = in_eResult == ZU_Success ? in_pData->pFileDesc : nullptr;
    in_pData->pFileDesc = nullptr;
    // The hook and descriptor are fetched beforehand, since EndOpen destroys the record and the
    // stream may be freed once the lock is released.
    IZuLowLevelIOHook* pHook = pDevice->GetLowLevelHook();
    EndOpen(ZU_Cancelled);
    m_lockStatus.Unlock();
    if (pClose) pHook->Close(pClose);
    return;
  }

  if (in_eResult == ZU_Success) {
    m_pFileDesc = in_pData->pFileDesc;
    in_pData->pFileDesc = nullptr;
    m_bLanguageSpecific = in_pData->pFlags ? in_pData->pFlags->bIsLanguageSpecific : false;
    if (in_pData->pszStreamName) {
      ZuStmReplaceString(m_pszStreamName, nullptr);
      // The name is taken over, not copied, and is later freed through ZuStmReplaceString, so it
      // must come from the streaming pool.
      m_pszStreamName = in_pData->pszStreamName;
      in_pData->pszStreamName = nullptr;
    }
    EndOpen(ZU_Success);
    m_lockStatus.Unlock();
    return;
  }

  ZuFileSystemFlags* pFlags = in_pData->pFlags;
  if (pFlags && pFlags->bIsLanguageSpecific && pFlags->uCompanyID == ZU_COMPANYID_FENVO &&
      (pFlags->uCodecID == ZU_CODECID_BANK || pFlags->uCodecID == ZU_CODECID_BANK_EVENT ||
       pFlags->uCodecID == ZU_CODECID_BANK_BUS)) {
    // A bank not found in the language folder is looked for outside it, on the same device.
    pFlags->bIsLanguageSpecific = false;
    m_eOp = OpOpen;
    m_eOpenStatus = ZU_StmOpenStatus_Idle;
    m_bIsReadyForIO = true;
    SetRequiresScheduling(true);
    m_lockStatus.Unlock();
    return;
  }
  // The next device starts from the caller's own language choice, even if the retry on this one
  // cleared it.
  if (pFlags) pFlags->bIsLanguageSpecific = in_pData->bOriginalLanguageFlag;
  m_lockStatus.Unlock();

  // Still in flight for no device: nobody frees the stream meanwhile.
  const ZURESULT r = MoveToNextDevice(in_eResult);
  // After a successful move the new device may already be working on the stream or freeing it, so
  // nothing of it is touched here.
  if (r == ZU_Success) return;
  ZuStmLockGuard lock(m_lockStatus);
  EndOpen(r);
}

}  // namespace StreamMgr
}  // namespace ZU

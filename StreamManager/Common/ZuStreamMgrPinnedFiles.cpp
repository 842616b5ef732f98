// Files pinned in the stream cache: each pinned file keeps one automatic stream open for as long as it
// has pins, so that its first buffers stay in memory and serve later streams of the same file. The
// callers serialise these operations under one lock of their own.
#include <stdio.h>

#include "StreamManager/Common/ZuAutoStmBase.h"
#include "StreamManager/Common/ZuDeviceBase.h"
#include "StreamManager/Common/ZuStmAlloc.h"
#include "StreamManager/Common/ZuStreamMgr.h"

namespace ZU {
namespace StreamMgr {

ZuPriority CachedFileStreamData::HighestPriority() const {
  ZuPriority highest = ZU_MIN_PRIORITY;
  for (ZuPriority priority : m_Priorities)
    if (priority > highest) highest = priority;
  return highest;
}

CachedFileStreamData* CZuStreamMgr::FindPinnedFile(ZuFileID in_fileID, ZuUInt32* out_pIndex) const {
  for (ZuUInt32 i = 0; i < m_cachedFileStreams.Length(); ++i) {
    if (m_cachedFileStreams[i].fileID == in_fileID) {
      if (out_pIndex) *out_pIndex = i;
      return m_cachedFileStreams[i].pData;
    }
  }
  return nullptr;
}

namespace {

void DestroyRecord(CachedFileStreamData* in_pData) {
  if (in_pData->pStream) in_pData->pStream->Destroy();
  ZuStmDelete(ZuMemID_Object, in_pData);
}

}  // namespace

void CZuStreamMgr::UnpinAllFiles() {
  for (CachedFileEntry& entry : m_cachedFileStreams) DestroyRecord(entry.pData);
  m_cachedFileStreams.Term();
}

ZURESULT CZuStreamMgr::PinFileInCache(ZuFileID in_fileID, ZuFileSystemFlags* in_pFSFlags, ZuPriority in_uPriority) {
  if (in_fileID == ZU_INVALID_FILE_ID || !CZuAutoStmBase::IsValidPriority(in_uPriority)) return ZU_InvalidParameter;

  if (CachedFileStreamData* pData = FindPinnedFile(in_fileID)) {
    if (!pData->m_Priorities.AddLast(in_uPriority)) return ZU_Fail;
    ++pData->m_refCount;
    // The most demanding pin decides, whatever order the pins came in.
    pData->pStream->SetPinPriority(pData->HighestPriority());
    return ZU_Success;
  }

  CachedFileStreamData* pData = ZuStmNew<CachedFileStreamData>(ZuMemID_Object);
  if (!pData) return ZU_Fail;
  const CachedFileEntry entry = {in_fileID, pData};
  if (!m_cachedFileStreams.AddLast(entry)) {
    ZuStmDelete(ZuMemID_Object, pData);
    return ZU_Fail;
  }
  // The first priority goes to the record's inline storage.
  if (!pData->m_Priorities.AddLast(in_uPriority)) {
    m_cachedFileStreams.RemoveLast();
    ZuStmDelete(ZuMemID_Object, pData);
    return ZU_Fail;
  }

  ZuFileOpenData open;
  open.pszFileName = nullptr;
  open.fileID = in_fileID;
  open.pFlags = in_pFSFlags;
  open.eOpenMode = ZU_OpenModeRead;
  const ZuAutoStmHeuristics heuristics = {0.f, 0, 0, 0, in_uPriority};
  IZuAutoStream* pStream = nullptr;
  // Pins come from the audio thread: the open goes on without it, and a file that cannot be opened
  // shows in the pinned stream's status.
  if (CreateAuto(open, heuristics, nullptr, pStream, false, false) != ZU_Success) {
    m_cachedFileStreams.RemoveLast();
    ZuStmDelete(ZuMemID_Object, pData);
    return ZU_Fail;
  }
  pData->pStream = static_cast<CZuAutoStmBase*>(pStream);
  pData->m_refCount = 1;
  char szName[11];
  snprintf(szName, sizeof(szName), "%u", (unsigned)in_fileID);
  // The name only helps diagnostics: a stream without one serves as well.
  pStream->SetStreamName(szName);
  pStream->Start();
  return ZU_Success;
}

ZURESULT CZuStreamMgr::UnpinFileInCache(ZuFileID in_fileID, ZuPriority in_uPriority) {
  ZuUInt32 index = 0;
  CachedFileStreamData* pData = FindPinnedFile(in_fileID, &index);
  if (!pData) return ZU_Fail;
  ZuPriority* pPin = pData->m_Priorities.Exists(in_uPriority);
  // No pin was made with that priority: the caller's pins and ours disagree; nothing changes.
  if (!pPin) return ZU_Fail;
  pData->m_Priorities.EraseSwap((ZuUInt32)(pPin - pData->m_Priorities.Data()));
  if (--pData->m_refCount > 0) {
    // The pins that remain keep the file cached at the highest of their priorities.
    pData->pStream->SetPinPriority(pData->HighestPriority());
    return ZU_Success;
  }
  m_cachedFileStreams.Erase(index);
  DestroyRecord(pData);
  return ZU_Success;
}

ZURESULT CZuStreamMgr::UpdateCachingPriority(ZuFileID in_fileID, ZuPriority in_uPriority, ZuPriority in_uOldPriority) {
  if (!CZuAutoStmBase::IsValidPriority(in_uPriority)) return ZU_InvalidParameter;
  CachedFileStreamData* pData = FindPinnedFile(in_fileID);
  if (!pData) return ZU_Fail;
  ZuPriority* pPin = pData->m_Priorities.Exists(in_uOldPriority);
  if (!pPin) return ZU_Fail;
  *pPin = in_uPriority;
  pData->pStream->SetPinPriority(pData->HighestPriority());
  return ZU_Success;
}

ZURESULT CZuStreamMgr::GetBufferStatusForPinnedFile(ZuFileID in_fileID, ZuReal32& out_fPercentBuffered,
                                                    bool& out_bCacheFull) {
  out_fPercentBuffered = 0;
  out_bCacheFull = false;
  CachedFileStreamData* pData = FindPinnedFile(in_fileID);
  if (!pData) return ZU_Fail;
  CZuAutoStmBase* pStream = pData->pStream;
  ZuUInt32 uAvailable = 0;
  const ZURESULT eStatus = pStream->QueryBufferingStatus(uAvailable);
  if (eStatus == ZU_Fail) return ZU_Fail;
  const ZuUInt32 uNominal = pStream->GetNominalBuffering();
  if (uNominal == 0) return eStatus;
  // Before its open completes the stream holds nothing yet: 0 percent, and not a failure.
  ZuStreamInfo info;
  pStream->GetInfo(info);
  if (!info.bIsOpen) return eStatus;
  ZuUInt64 uTarget = uNominal;
  if (info.uSize != 0 && info.uSize < uTarget) uTarget = info.uSize;
  const ZuReal64 fPercent = (ZuReal64)uAvailable * 100.0 / (ZuReal64)uTarget;
  // A file holds at most all of what it is asked to hold.
  out_fPercentBuffered = fPercent > 100.0 ? 100.f : (ZuReal32)fPercent;
  if (uAvailable < uTarget) {
    const CZuDeviceBase* pDevice = CZuStreamMgr::GetDevice(info.deviceID);
    if (!pDevice) return ZU_Fail;
    const ZuUInt32 uMax = pDevice->GetMaxCachePinnedBytes();
    const ZuUInt32 uHeld = pDevice->GetCurrentCachePinnedData();
    const ZuUInt64 uRoom = uMax > uHeld ? uMax - uHeld : 0;
    out_bCacheFull = uTarget - uAvailable > uRoom;
  }
  return eStatus;
}

}  // namespace StreamMgr
}  // namespace ZU

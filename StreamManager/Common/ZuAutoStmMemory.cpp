/*
 * Serves data already in memory through the automatic stream interface. GetBuffer points straight
 * into the creator's memory at the current position, and neither it nor ReleaseBuffer moves that
 * position: the reader advances with SetPosition. Heuristics, minimum size and name are kept but
 * do not affect what is handed out.
 */
#include "StreamManager/Common/ZuAutoStmMemory.h"

#include "StreamManager/Common/ZuAutoStmBase.h"
#include "StreamManager/Common/ZuStmAlloc.h"

namespace ZU {
namespace StreamMgr {

CZuAutoStmMemory::CZuAutoStmMemory(ZuUInt8* in_pBuffer, ZuUInt64 in_uSize, const ZuAutoStmHeuristics& in_heuristics)
    : m_Heuristics(in_heuristics),
      m_uMinBufferSize(1),
      m_pBuffer(in_pBuffer),
      m_uSize(in_uSize),
      m_uPosition(0),
      m_uNumBuffers(0),
      m_pszStreamName(nullptr) {}

CZuAutoStmMemory::~CZuAutoStmMemory() { ZuStmReplaceString(m_pszStreamName, nullptr); }

// The object deletes itself, so it must have been allocated from ZuMemID_Streaming and must not be
// used afterwards.
void CZuAutoStmMemory::Destroy() { ZuStmDelete(ZuMemID_Streaming, this); }

void CZuAutoStmMemory::GetInfo(ZuStreamInfo& out_info) {
  out_info.deviceID = ZU_INVALID_DEVICE_ID;
  out_info.pszName = m_pszStreamName;
  out_info.uSize = m_uSize;
  out_info.bIsOpen = true;
  out_info.bIsLanguageSpecific = false;
}

ZURESULT CZuAutoStmMemory::SetHeuristics(const ZuAutoStmHeuristics& in_heuristics) {
  // Refused as a file stream refuses it, so that a reader sees the same answers from both kinds.
  if (!CZuAutoStmBase::IsValidPriority(in_heuristics.priority) || !CZuAutoStmBase::IsValidLoop(in_heuristics))
    return ZU_InvalidParameter;
  m_Heuristics = in_heuristics;
  return ZU_Success;
}

ZURESULT CZuAutoStmMemory::SetMinimalBufferSize(ZuUInt32 in_uMinBufferSize) {
  m_uMinBufferSize = in_uMinBufferSize;
  return ZU_Success;
}

ZURESULT CZuAutoStmMemory::SetStreamName(const ZuOSChar* in_pszStreamName) {
  return ZuStmReplaceString(m_pszStreamName, in_pszStreamName);
}

ZuUInt32 CZuAutoStmMemory::BytesLeft() const {
  // The position never exceeds the size, so this cannot wrap. More than 4 GB left is reported as
  // 0xFFFFFFFF, and the rest becomes reachable once the position moves.
  const ZuUInt64 uLeft = m_uSize - m_uPosition;
  return uLeft > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uLeft;
}

ZURESULT CZuAutoStmMemory::QueryBufferingStatus(ZuUInt32& out_uNumBytesAvailable) {
  out_uNumBytesAvailable = BytesLeft();
  // Nothing further will ever be loaded, so this is the answer even while bytes are available.
  return ZU_NoMoreData;
}

ZuUInt64 CZuAutoStmMemory::GetPosition(bool* out_pbEndOfStream) {
  if (out_pbEndOfStream) *out_pbEndOfStream = m_uPosition >= m_uSize;
  return m_uPosition;
}

ZURESULT CZuAutoStmMemory::SetPosition(ZuInt64 in_iMoveOffset, ZuMoveMethod in_eMoveMethod) {
  // The target is computed apart, so a refused move leaves the position as it was. In 1000 bytes
  // of data, a move to 1200 ends at 1000.
  ZuUInt64 uPosition = 0;
  const ZURESULT r = ZuStmComputeMove(m_uPosition, m_uSize, in_iMoveOffset, in_eMoveMethod, uPosition);
  if (r != ZU_Success) return r;
  // Past the end there is nothing to hand out: the reader is at the end.
  m_uPosition = uPosition < m_uSize ? uPosition : m_uSize;
  return ZU_Success;
}

// Two calls without a move between them give the same bytes. ZU_NoMoreData comes back with a
// buffer as well as without one, so the caller has to look at the pointer or the size.
ZURESULT CZuAutoStmMemory::GetBuffer(void*& out_pBuffer, ZuUInt32& out_uSize, bool /*in_bWait*/) {
  out_pBuffer = nullptr;
  out_uSize = BytesLeft();
  // At the end no buffer is handed out (and none is to be released).
  if (out_uSize == 0) return ZU_NoMoreData;
  out_pBuffer = m_pBuffer + m_uPosition;
  ++m_uNumBuffers;
  return ZU_NoMoreData;
}

ZURESULT CZuAutoStmMemory::ReleaseBuffer() {
  // The count only pairs releases with grants; no memory is freed here.
  if (m_uNumBuffers == 0) return ZU_Fail;
  --m_uNumBuffers;
  return ZU_Success;
}

}  // namespace StreamMgr
}  // namespace ZU

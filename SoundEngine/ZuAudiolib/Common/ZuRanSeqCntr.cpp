#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuRanSeqCntr* CZuRanSeqCntr::Create(ZuUniqueID in_id, ZuUInt16 in_uPlaylistLength) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuRanSeqCntr));
  return p ? ::new (p) CZuRanSeqCntr(in_id, in_uPlaylistLength) : nullptr;
}

CZuParameterNodeBase* CZuRanSeqCntr::GetNextToPlayContinuous(CZuRegisteredObj*, ZuUInt16& out_uPosition) {
  ZuSeamCalls::Record("CZuRanSeqCntr::GetNextToPlayContinuous", ID());
  out_uPosition = 0;
  return nullptr;
}

void CZuRanSeqCntr::SafeResetSpecificInfo(CZuRegisteredObj* in_pGameObj) {
  ZuSeamCalls::Record("CZuRanSeqCntr::SafeResetSpecificInfo", (ZuUInt64)(ZuUIntPtr)in_pGameObj);
}

ZuReal32 CZuRanSeqCntr::TransitionTime(const ZuRTPCKey&) {
  ZuSeamCalls::Record("CZuRanSeqCntr::TransitionTime", ID());
  return m_fTransitionTime > 0 ? m_fTransitionTime : 0;
}

namespace {
bool Write(ZU::IWriteBytes* in_pBytes, const void* in_pData, ZuInt32 in_cBytes) {
  ZuInt32 cWritten = 0;
  return in_pBytes->WriteBytes(in_pData, in_cBytes, cWritten) && cWritten == in_cBytes;
}
bool Read(ZU::IReadBytes* in_pBytes, void* out_pData, ZuInt32 in_cBytes) {
  ZuInt32 cRead = 0;
  return in_pBytes->ReadBytes(out_pData, in_cBytes, cRead) && cRead == in_cBytes;
}
}  // namespace

ZURESULT CZuRanSeqCntr::SerializeHistory(ZU::IWriteBytes* in_pBytes) {
  ZuSeamCalls::Record("CZuRanSeqCntr::SerializeHistory", ID());
  const ZuUInt8 aSize[4] = {(ZuUInt8)m_uHistorySize, (ZuUInt8)(m_uHistorySize >> 8), (ZuUInt8)(m_uHistorySize >> 16),
                            (ZuUInt8)(m_uHistorySize >> 24)};
  const bool bOk = Write(in_pBytes, &m_uHistoryMode, 1) && Write(in_pBytes, aSize, 4) &&
                   (m_uHistorySize == 0 || Write(in_pBytes, m_aHistory, (ZuInt32)m_uHistorySize));
  return bOk ? ZU_Success : ZU_InsufficientMemory;
}

ZURESULT CZuRanSeqCntr::DeserializeHistory(ZU::IReadBytes* in_pBytes) {
  ZuSeamCalls::Record("CZuRanSeqCntr::DeserializeHistory", ID());
  ZuUInt8 uMode = 0;
  ZuUInt8 aSize[4];
  if (!Read(in_pBytes, &uMode, 1) || uMode != m_uHistoryMode || !Read(in_pBytes, aSize, 4)) return ZU_Fail;
  const ZuUInt32 uSize = aSize[0] | ((ZuUInt32)aSize[1] << 8) | ((ZuUInt32)aSize[2] << 16) | ((ZuUInt32)aSize[3] << 24);
  if (uSize > kMaxHistory || (uSize > 0 && !Read(in_pBytes, m_aHistory, (ZuInt32)uSize))) return ZU_Fail;
  m_uHistorySize = uSize;
  return ZU_Success;
}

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

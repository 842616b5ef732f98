#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuGatherSoundsParams.h"

CZuParameterNodeBase* CZuParameterNodeBase::Create(ZuUniqueID in_id, bool in_bIsBus) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuParameterNodeBase));
  return p ? ::new (p) CZuParameterNodeBase(in_id, in_bIsBus) : nullptr;
}

void CZuParameterNodeBase::Unregister(CZuRegisteredObj* in_pGameObj) {
  ++m_uNumUnregisterCalls;
  m_pLastUnregistered = in_pGameObj;
}

void CZuParameterNodeBase::GetChildren(ZuUInt32&, ZuObjectInfo*, ZuUInt32&, ZuInt32 in_iDepth) {
  ZuSeamCalls::Record("CZuParameterNodeBase::GetChildren", (ZuUInt64)in_iDepth);
}

void CZuParameterNodeBase::GatherSounds(ZuGatherSoundsParams& io_params) {
  ZuSeamCalls::Record("CZuParameterNodeBase::GatherSounds", io_params.bIsActive ? 1 : 0);
}

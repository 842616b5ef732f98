#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"

CZuFxBase* CZuFxBase::Create(ZuUniqueID in_id, bool in_bShareSet, ZuPluginID in_fxID) {
  if (!g_pIndex) return nullptr;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuFxBase));
  if (!p) return nullptr;
  CZuFxBase* pFx = ::new (p) CZuFxBase(in_bShareSet, in_fxID);
  pFx->m_key = in_id;
  if (g_pIndex->SetIDToPtr(in_bShareSet ? FxShareSet : FxCustom, pFx) != ZU_Success) {
    pFx->m_key = 0;
    pFx->Release();
    return nullptr;
  }
  return pFx;
}

void CZuFxBase::FetchDataArray(ZuDataReferenceArray& io_array, bool /*in_bFromBus*/) {
  for (ZuUInt32 i = 0; i < m_uNumMedia; ++i) io_array.AcquireData(i, m_aMediaIDs[i]);
}

#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"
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

CZuFxBase::~CZuFxBase() {
  if (m_pParam) m_pParam->Term(&ZuFXMemAlloc::m_instanceUpper);
  m_rtpcCurves.Term();
}

void CZuFxBase::AddInstance(PluginRTPCSub* in_pInstance) {
  AddRef();
  ZuAutoLock<CZuLock> lock(m_instancesLock);
  in_pInstance->pNextLightItem = m_pInstances;
  m_pInstances = in_pInstance;
}

void CZuFxBase::RemoveInstance(PluginRTPCSub* in_pInstance) {
  ZuAutoLock<CZuLock> lock(m_instancesLock);
  for (PluginRTPCSub** pp = &m_pInstances; *pp; pp = &(*pp)->pNextLightItem)
    if (*pp == in_pInstance) {
      *pp = in_pInstance->pNextLightItem;
      in_pInstance->pNextLightItem = nullptr;
      return;
    }
}

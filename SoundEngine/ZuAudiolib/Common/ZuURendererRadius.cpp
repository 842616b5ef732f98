// How far the game objects can be heard: the largest attenuation distance of their voices.
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"

#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

using ZU::SoundEngine::Query::GameObjDst;
using ZU::SoundEngine::Query::ZuRadiusList;

ZuReal32 CZuURenderer::GetMaxRadius(ZuGameObjectID in_gameObjID) {
  // Returns -1 for an unregistered object, the same value a registered object with no voices gets,
  // so a caller can't tell the two apart.
  if (!g_pRegistryMgr || !g_pRegistryMgr->GetObj(in_gameObjID)) return -1.f;
  ZuReal32 fMax = -1.f;
  bool bAny = false;
  for (CZuPBI* p = m_listCtxs.First(); p; p = p->pNextItem) {
    const CZuRegisteredObj* pObj = p->GetGameObjectPtr();
    if (!pObj || pObj->ID() != in_gameObjID) continue;
    // bAny makes the first matching voice set the result whatever its distance, so -1 is a marker
    // and not a lower bound: a lone voice at 0 gives 0.
    if (!bAny || p->m_fMaxDistance > fMax) fMax = p->m_fMaxDistance;
    bAny = true;
  }
  return fMax;
}

ZURESULT CZuURenderer::GetMaxRadius(ZuRadiusList& io_list) {
  ZuHashList<ZuGameObjectID, ZuReal32, ZuArrayAllocatorNoAlign<ZuMemID_Object>> radii;
  if (radii.Init(29) != ZU_Success) return ZU_InsufficientMemory;
  for (CZuPBI* p = m_listCtxs.First(); p; p = p->pNextItem) {
    const CZuRegisteredObj* pObj = p->GetGameObjectPtr();
    if (!pObj) continue;
    bool bExists = false;
    ZuReal32* pMax = radii.Set(pObj->ID(), bExists);
    if (!pMax) return ZU_InsufficientMemory;
    // Set hands back the existing entry or a new one; a new entry holds no distance yet, so it is
    // written without comparing.
    if (!bExists || p->m_fMaxDistance > *pMax) *pMax = p->m_fMaxDistance;
  }
  // The caller's list is emptied only once the scan has succeeded, and before the early return, so
  // no old entries survive when there are no voices.
  io_list.Term();
  if (radii.IsEmpty()) return ZU_Success;
  if (io_list.Reserve(radii.Length()) != ZU_Success) return ZU_InsufficientMemory;
  for (auto it = radii.Begin(); it != radii.End(); ++it) {
    GameObjDst e;
    e.m_gameObjID = it->key;
    e.m_dst = it->item;
    io_list.AddLast(e);  // reserved: cannot fail
  }
  return ZU_Success;
}

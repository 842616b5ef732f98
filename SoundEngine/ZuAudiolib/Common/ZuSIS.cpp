/*
 * Holds a node's property overrides for one game object, or for the node as a whole when there is
 * no object. Values are created on first request, and a running transition writes its steps back
 * through TransUpdateValue, which tells the node before storing the result. The destructor
 * detaches from transitions still running, so the object must be released through Destroy.
 */
#include "ZU/SoundEngine/Common/ZuSIS.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuParamTarget.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

CZuSIS* CZuSIS::Create(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_GameObject, sizeof(CZuSIS));
  return p ? ::new (p) CZuSIS(in_pNode, in_pGameObj) : nullptr;
}

void CZuSIS::Destroy(CZuSIS* in_pSIS) {
  if (!in_pSIS) return;
  in_pSIS->~CZuSIS();
  ZU::MemoryMgr::Free(ZuMemID_GameObject, in_pSIS);
}

CZuSIS::~CZuSIS() {
  const ZuUInt32 n = m_values.Count();
  ZuSISValue* pValues = n ? m_values.Values() : nullptr;
  for (ZuUInt32 i = 0; i < n; ++i) {
    // The transition refers back to this object as its user, so it must be detached before the
    // memory goes.
    if (pValues[i].pTransition && g_pTransitionManager)
      g_pTransitionManager->RemoveTransitionUser(pValues[i].pTransition, this);
    pValues[i].pTransition = nullptr;
  }
  m_values.RemoveAll();
}

ZuSISValue* CZuSIS::GetSISValue(ZuPropID in_eProp, ZuReal32 in_fDefault) {
  if (!m_pParamNode || !m_pParamNode->m_dynamicParams.GetDynamicParams()) return nullptr;
  if (ZuSISValue* p = m_values.FindProp(in_eProp)) return p;
  // Reached only for a property not held yet; the node is told before the value is added.
  m_pParamNode->EnableGeneralParam(in_eProp, true);
  ZuSISValue* p = m_values.AddZuProp(in_eProp);
  if (p) {
    p->fValue = in_fDefault;
    p->pTransition = nullptr;
  }
  return p;
}

void CZuSIS::TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) {
  if (!m_pParamNode) return;
  const ZuPropID prop = (ZuPropID)in_eTarget;
  ZuSISValue* pValue = m_values.FindProp(prop);
  // With no stored value, the change is measured from the property's default.
  const ZuReal32 fOld = pValue ? pValue->fValue : ZuPropDefault(prop).fValue;
  // Muting takes the ratio itself, not a difference, under a key made of the node, the scope and
  // the reason.
  if (prop == ZuPropID_MuteRatio) {
    ZuMutedMapItem item;
    item.m_Identifier = m_pParamNode;
    item.m_bIsGlobal = m_pGameObj == nullptr;
    item.m_bIsPersistent = 0;
    item.m_eReason = ZuDelta_Mute;
    if (m_pGameObj)
      m_pParamNode->MuteNotification(in_fValue, m_pGameObj, item, false);
    else
      m_pParamNode->MuteNotification(in_fValue, item, false);
  } else {
    ZuParamSourceInfo src;  // the node fills in its ID and kind
    // The node gets both the new value and the change: going from -3 to -6 passes -6 and -3.
    if (m_pGameObj)
      m_pParamNode->PushParamUpdate(prop, src, m_pGameObj, in_fValue, in_fValue - fOld);
    else
      m_pParamNode->PushParamUpdate(prop, src, in_fValue, in_fValue - fOld);
  }
  if (pValue) {
    pValue->fValue = in_fValue;
    // Once the transition has ended, the pointer must be dropped so that the destructor does not
    // use it.
    if (in_bIsTerminated) pValue->pTransition = nullptr;
  }
}

// Values that actions set on a node through its override sets: started as fades of the transition
// manager, or applied at once, and unmuting.
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

namespace {

// A fade of the set's value from in_fStart to in_fTarget; false when none could be had (no manager,
// out of memory), the caller then applies the value at once.
bool StartFade(CZuSIS& io_sis, ZuPropID in_eProp, ZuReal32 in_fStart, ZuReal32 in_fTarget, ZuTimeMs in_time,
               ZuCurveInterpolation in_eCurve, ZuDeltaType in_eReason, bool in_bdBs) {
  if (!g_pTransitionManager) return false;
  TransitionParameters params{};
  params.pUser = &io_sis;
  params.eTarget = in_eProp;
  params.fStartValue = in_fStart;
  params.fTargetValue = in_fTarget;
  params.lDuration = in_time;
  params.eFadeCurve = in_eCurve;
  params.eChangeReason = in_eReason;
  params.bdBs = in_bdBs;
  params.bUseReciprocalCurve = true;
  params.bUseFiltering = false;
  CZuTransition* pTransition = g_pTransitionManager->AddTransitionToList(params, CZuTransitionManager::TC_Fade);
  if (!pTransition) return false;
  // Looked up again: the value's place may have moved while the manager was called.
  if (ZuSISValue* pValue = io_sis.m_values.FindProp(in_eProp)) pValue->pTransition = pTransition;
  return true;
}

}  // namespace

void CZuParameterNodeBase::StartSISTransition(CZuSIS* in_pSIS, ZuPropID in_eProp, ZuReal32 in_fTarget,
                                              ZuValueMeaning in_eMeaning, ZuCurveInterpolation in_eCurve,
                                              ZuTimeMs in_time) {
  ZuSISValue* pValue = in_pSIS ? in_pSIS->GetSISValue(in_eProp, 0.f) : nullptr;
  if (!pValue) return;
  const ZuPropValue* pOwn = m_props.FindProp(in_eProp);
  const ZuReal32 fOwn = pOwn ? pOwn->fValue : ZuPropDefault(in_eProp).fValue;
  if (pValue->pTransition && g_pTransitionManager) {
    if (in_eMeaning == ZuValueMeaning_Independent) in_fTarget -= fOwn;
    g_pTransitionManager->ChangeParameter(pValue->pTransition, in_eProp, in_fTarget, in_time, in_eCurve, in_eMeaning);
    return;
  }
  const ZuReal32 fStart = pValue->fValue;
  ZuReal32 fTarget = 0.f;
  if (in_eMeaning == ZuValueMeaning_Offset)
    fTarget = fStart + in_fTarget;
  else if (in_eMeaning == ZuValueMeaning_Independent)
    fTarget = in_fTarget - fOwn;
  const bool bdBs = in_eProp < ZuPropID_NUM && g_ZuPropDecibel[in_eProp];
  if (in_time != 0 && fStart != fTarget &&
      StartFade(*in_pSIS, in_eProp, fStart, fTarget, in_time, in_eCurve, ZuDelta_Event, bdBs))
    return;
  in_pSIS->TransUpdateValue(in_eProp, fTarget, true);
}

void CZuParameterNodeBase::StartSisMuteTransitions(CZuSIS* in_pSIS, ZuReal32 in_fRatio, ZuCurveInterpolation in_eCurve,
                                                   ZuTimeMs in_time) {
  ZuSISValue* pValue = in_pSIS ? in_pSIS->GetSISValue(ZuPropID_MuteRatio, 1.f) : nullptr;
  if (!pValue) return;
  if (pValue->pTransition && g_pTransitionManager) {
    g_pTransitionManager->ChangeParameter(pValue->pTransition, ZuPropID_MuteRatio, in_fRatio, in_time, in_eCurve,
                                          ZuValueMeaning_Default);
    return;
  }
  if (in_time != 0 &&
      StartFade(*in_pSIS, ZuPropID_MuteRatio, pValue->fValue, in_fRatio, in_time, in_eCurve, ZuDelta_Mute, false))
    return;
  in_pSIS->TransUpdateValue(ZuPropID_MuteRatio, in_fRatio, true);
}

void CZuParameterNodeBase::Unmute(CZuRegisteredObj* in_pGameObj, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) {
  if (in_pGameObj) {
    if (CZuSIS* pSIS = m_sisOwner.GetSIS(in_pGameObj)) StartSisMuteTransitions(pSIS, 1.f, in_eCurve, in_time);
    return;
  }
  CZuSIS* pGlobal = m_sisOwner.GetGlobalSIS();
  const ZuSISValue* pRatio = pGlobal ? pGlobal->FindSISValue(ZuPropID_MuteRatio) : nullptr;
  if (!pRatio || (pRatio->fValue == 1.f && !pRatio->pTransition)) return;
  if (g_pRegistryMgr) g_pRegistryMgr->SetNodeIDAsModified(this);
  StartSisMuteTransitions(pGlobal, 1.f, in_eCurve, in_time);
}

void CZuParameterNodeBase::UnmuteAll(ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) {
  Unmute(nullptr, in_eCurve, in_time);
  // By index: telling the voices may reach code that changes the map.
  for (ZuUInt32 i = 0; m_sisOwner.m_pMapSIS && i < m_sisOwner.m_pMapSIS->Length(); ++i) {
    const ZuMapSISItem item = (*m_sisOwner.m_pMapSIS)[i];
    const ZuSISValue* pRatio = item.pSIS->FindSISValue(ZuPropID_MuteRatio);
    // A mute that has only just started is still at 1.
    if (pRatio && (pRatio->fValue != 1.f || pRatio->pTransition)) Unmute(item.pGameObj, in_eCurve, in_time);
  }
}

void CZuParameterNodeBase::SetZuProp(ZuPropID in_eProp, CZuRegisteredObj* in_pGameObj, ZuValueMeaning in_eMeaning,
                                     ZuReal32 in_fValue, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) {
  if (CZuSIS* pSIS = m_sisOwner.GetOrCreateSIS(in_pGameObj, this))
    StartSISTransition(pSIS, in_eProp, in_fValue, in_eMeaning, in_eCurve, in_time);
}

void CZuParameterNodeBase::Mute(CZuRegisteredObj* in_pGameObj, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) {
  if (CZuSIS* pSIS = m_sisOwner.GetOrCreateSIS(in_pGameObj, this)) StartSisMuteTransitions(pSIS, 0.f, in_eCurve, in_time);
}

namespace {
// A value to reset: set away from the default, or on its way somewhere.
bool HoldsValue(const CZuSIS& in_sis, ZuPropID in_eProp) {
  const ZuSISValue* p = in_sis.FindSISValue(in_eProp);
  return p && (p->fValue != 0.f || p->pTransition);
}
}  // namespace

void CZuParameterNodeBase::ResetZuProp(ZuPropID in_eProp, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) {
  // The objects are collected first: a reset may change the map, and each one is reset once, its
  // override looked up again.
  const ZuUInt32 n = m_sisOwner.NumSIS();
  if (n > 0) {
    ZuArray<CZuRegisteredObj*, CZuRegisteredObj*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> objects;
    if (objects.Reserve(n) == ZU_Success) {
      for (ZuUInt32 i = 0; i < n; ++i) {
        const ZuMapSISItem& item = (*m_sisOwner.m_pMapSIS)[i];
        if (HoldsValue(*item.pSIS, in_eProp)) objects.AddLast(item.pGameObj);
      }
      for (CZuRegisteredObj* pObj : objects) {
        const CZuSIS* pSIS = m_sisOwner.GetSIS(pObj);
        if (pSIS && HoldsValue(*pSIS, in_eProp))
          SetZuProp(in_eProp, pObj, ZuValueMeaning_Default, 0.f, ZuCurveInterpolation_Linear, 0);
      }
    }
  }
  const CZuSIS* pGlobal = m_sisOwner.GetGlobalSIS();
  if (pGlobal && HoldsValue(*pGlobal, in_eProp))
    SetZuProp(in_eProp, nullptr, ZuValueMeaning_Default, 0.f, in_eCurve, in_time);
}

#include "ZU/SoundEngine/Common/ZuParamTarget.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

ZURESULT CZuParamTarget::AddRtpcCurveRef(const ZuRtpcCurve* in_pCurve) {
  ZuSeamCalls::Record("CZuParamTarget::AddRtpcCurveRef", in_pCurve->curveID);
  const ZURESULT res = m_rtpcCurves.AddCurveRef(in_pCurve);
  if (res == ZU_Success) RegisterGameSyncTarget(in_pCurve->GameSyncID());
  return res;
}

void CZuParamTarget::RemoveRtpcCurveRef(const ZuRtpcCurve* in_pCurve) {
  ZuSeamCalls::Record("CZuParamTarget::RemoveRtpcCurveRef", in_pCurve->curveID);
  ZuRtpcCurveRefArray::Iterator it = m_rtpcCurves.FindByCurveID(in_pCurve->curveID);
  if (it == m_rtpcCurves.End()) return;
  const ZuGameSyncID id = it->gameSyncID;
  bool bRemaining = false;
  m_rtpcCurves.RemoveCurveRef(it, bRemaining);
  if (!bRemaining) UnregisterGameSyncTarget(id);
}

void CZuParamTarget::RemoveAllRtpcCurveRefs() {
  UnregisterAllGameSyncTargets();
  m_rtpcCurves.Term();
}

#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

ZURESULT ZuRtpcCurveArray::Reserve(ZuUInt32 in_uCount) {
  ZuSeamCalls::Record("ZuRtpcCurveArray::Reserve", in_uCount);
  return m_curves.Reserve(in_uCount);
}

ZURESULT ZuRtpcCurveArray::Add(ZuRtpcCurve::OwnerType in_eOwner, ZuUniqueID in_ownerID,
                               const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints,
                               ZuRtpcCurve** out_ppCurve) {
  ZuSeamCalls::Record("ZuRtpcCurveArray::Add", ((ZuUInt64)in_ownerID << 32) | in_params.curveID);
  ZuUInt32 pos = 0;
  while (pos < m_curves.Length() &&
         (m_curves[pos]->paramID < in_params.paramID ||
          (m_curves[pos]->paramID == in_params.paramID && m_curves[pos]->curveID < in_params.curveID)))
    ++pos;
  if (pos < m_curves.Length() && m_curves[pos]->paramID == in_params.paramID &&
      m_curves[pos]->curveID == in_params.curveID) {
    ZuRtpcCurve* pCurve = m_curves[pos];
    const bool sameSync = pCurve->rtpcID == in_params.rtpcID && pCurve->rtpcAccum == in_params.rtpcAccum &&
                          pCurve->rtpcType == in_params.rtpcType;
    pCurve->rtpcID = in_params.rtpcID;
    pCurve->rtpcAccum = in_params.rtpcAccum;
    pCurve->rtpcType = in_params.rtpcType;
    if (out_ppCurve) *out_ppCurve = pCurve;
    const ZURESULT res = pCurve->conversionTable.Set(in_pPoints, in_params.numPoints, in_params.scaling);
    return (res == ZU_PartialSuccess && !sameSync) ? ZU_Success : res;
  }
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(ZuRtpcCurve));
  if (!p) return ZU_InsufficientMemory;
  ZuRtpcCurve* pCurve = ::new (p) ZuRtpcCurve();
  pCurve->rtpcID = in_params.rtpcID;
  pCurve->curveID = in_params.curveID;
  pCurve->paramID = in_params.paramID;
  pCurve->rtpcAccum = in_params.rtpcAccum;
  pCurve->rtpcType = in_params.rtpcType;
  pCurve->ownerType = in_eOwner;
  ZURESULT res = pCurve->conversionTable.Set(in_pPoints, in_params.numPoints, in_params.scaling);
  if (res == ZU_Success && !m_curves.Insert(pos)) res = ZU_InsufficientMemory;
  if (res != ZU_Success) {
    pCurve->~ZuRtpcCurve();
    ZU::MemoryMgr::Free(ZuMemID_Structure, pCurve);
    return res;
  }
  m_curves[pos] = pCurve;
  if (out_ppCurve) *out_ppCurve = pCurve;
  return ZU_Success;
}

bool ZuRtpcCurveArray::Remove(ZuUInt32 in_curveID) {
  for (ZuUInt32 i = 0; i < m_curves.Length(); ++i) {
    if (m_curves[i]->curveID != in_curveID) continue;
    ZuRtpcCurve* pCurve = m_curves[i];
    m_curves.Erase(i);
    pCurve->~ZuRtpcCurve();
    ZU::MemoryMgr::Free(ZuMemID_Structure, pCurve);
    return true;
  }
  return false;
}

void ZuRtpcCurveArray::Term() {
  for (ZuUInt32 i = 0; i < m_curves.Length(); ++i) {
    m_curves[i]->~ZuRtpcCurve();
    ZU::MemoryMgr::Free(ZuMemID_Structure, m_curves[i]);
  }
  m_curves.Term();
}

ZuRtpcCurve* ZuRtpcCurveArray::FindByParamID(ZuUInt32 in_paramID) const {
  for (ZuUInt32 i = 0; i < m_curves.Length(); ++i)
    if (m_curves[i]->paramID == in_paramID) return m_curves[i];
  return nullptr;
}

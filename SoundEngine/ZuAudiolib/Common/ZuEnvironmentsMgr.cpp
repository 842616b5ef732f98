/*
 * Keeps the project's obstruction and occlusion curves and picks the curve an attenuation uses for
 * a given purpose. SetObsOccCurve fills the tables; SelectCurve then returns either one of the
 * attenuation's own curves or, through ProjectCurve and the global manager, a project one. A null
 * result means that there is no curve to apply.
 */
#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"

CZuEnvironmentsMgr* g_pEnvironmentMgr = nullptr;

ZURESULT CZuEnvironmentsMgr::Init() {
  for (int x = 0; x < MAX_CURVE_X_TYPES; ++x)
    for (int y = 0; y < MAX_CURVE_Y_TYPES; ++y) m_bCurveEnabled[x][y] = false;
  return ZU_Success;
}

ZURESULT CZuEnvironmentsMgr::Term() {
  for (int x = 0; x < MAX_CURVE_X_TYPES; ++x)
    for (int y = 0; y < MAX_CURVE_Y_TYPES; ++y) ConversionTable[x][y].Unset();
  return ZU_Success;
}

ZURESULT CZuEnvironmentsMgr::SetObsOccCurve(eCurveXType in_x, eCurveYType in_y, ZuUInt32 in_uNumPoints,
                                            const ZuRTPCGraphPoint* in_paPoints, ZuCurveScaling in_eScaling) {
  CZuConversionTable& curve = ConversionTable[in_x][in_y];
  const ZURESULT r = curve.Set(in_paPoints, in_uNumPoints, in_eScaling);
  if (r == ZU_PartialSuccess) return ZU_Success;
  if (r == ZU_Success && in_y == CurveVol) curve.Linearize();
  return r;
}

CZuConversionTable* CZuEnvironmentsMgr::ProjectCurve(ZuAttenuationCurveType in_eUse) {
  if (!g_pEnvironmentMgr || in_eUse < AttenuationCurveID_ObstructionVolume || in_eUse >= AttenuationCurveID_MaxCount)
    return nullptr;
  // Uses 7-18 come in threes (volume, LPF, HPF): obstruction, occlusion, diffraction, transmission.
  const int group = (in_eUse - AttenuationCurveID_ObstructionVolume) / 3;
  // Diffraction borrows the obstruction curves and transmission the occlusion ones: use 14 is
  // offset 7, so group 2 and remainder 1, giving CurveObs and Y type 1.
  const eCurveXType x = (group == 0 || group == 2) ? CurveObs : CurveOcc;
  const eCurveYType y = (eCurveYType)((in_eUse - AttenuationCurveID_ObstructionVolume) % 3);
  return g_pEnvironmentMgr->GetUsableCurve(x, y);
}

CZuConversionTable* CZuEnvironmentsMgr::SelectCurve(CZuAttenuation& in_att, ZuAttenuationCurveType in_eUse) {
  const ZuUInt8 idx = in_att.m_curveToUse[in_eUse];
  // The stored index, not in_eUse, picks the curve, so several uses can share one.
  if (idx < AttenuationCurveID_MaxCount) return in_att.m_curves[idx].IsEmpty() ? nullptr : &in_att.m_curves[idx];
  if (idx == AttenuationCurveID_Project) return ProjectCurve(in_eUse);
  return nullptr;
}

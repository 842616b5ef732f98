#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"

CZuEnvironmentsMgr* g_pEnvironmentMgr = nullptr;

ZURESULT CZuEnvironmentsMgr::SetObsOccCurve(eCurveXType in_x, eCurveYType in_y, ZuUInt32 in_uNumPoints,
                                            const ZuRTPCGraphPoint* in_paPoints, ZuCurveScaling in_eScaling) {
  const ZURESULT r = m_refusal.Next();
  if (r != ZU_Success) return r;
  Curve& c = m_curves[in_x][in_y];
  c.bSet = true;
  c.eScaling = in_eScaling;
  c.uNumPoints = in_uNumPoints;
  if (in_uNumPoints && in_paPoints) {
    c.first = in_paPoints[0];
    c.last = in_paPoints[in_uNumPoints - 1];
  }
  return ZU_Success;
}

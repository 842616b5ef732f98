// The project-wide obstruction and occlusion curves: for each, one curve for volume, LPF and HPF.
// They come from the Init bank and serve voices without an attenuation and attenuation uses that
// name the project curve (254).
#pragma once

#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuEnvironmentsMgr {
 public:
  enum eCurveXType { CurveObs = 0, CurveOcc = 1, MAX_CURVE_X_TYPES = 2 };
  enum eCurveYType { CurveVol = 0, CurveLPF = 1, CurveHPF = 2, MAX_CURVE_Y_TYPES = 3 };

  // Every curve disabled.
  ZURESULT Init();
  // Every curve empty.
  ZURESULT Term();

  void SetCurveEnabled(eCurveXType in_x, eCurveYType in_y, bool in_bEnabled) { m_bCurveEnabled[in_x][in_y] = in_bEnabled; }
  bool IsCurveEnabled(eCurveXType in_x, eCurveYType in_y) const { return m_bCurveEnabled[in_x][in_y]; }
  // Stores the points; a volume curve is linearized. The same curve again is ZU_Success, unchanged;
  // no points: ZU_InvalidParameter, the curve empty.
  ZURESULT SetObsOccCurve(eCurveXType in_x, eCurveYType in_y, ZuUInt32 in_uNumPoints, const ZuRTPCGraphPoint* in_paPoints,
                          ZuCurveScaling in_eScaling);
  CZuConversionTable* GetCurve(eCurveXType in_x, eCurveYType in_y) { return &ConversionTable[in_x][in_y]; }
  ZuReal32 GetCurveValue(eCurveXType in_x, eCurveYType in_y, ZuReal32 in_fValue) {
    return ConversionTable[in_x][in_y].Convert(in_fValue);
  }
  // The curve when it counts (enabled and with points), else null.
  CZuConversionTable* GetUsableCurve(eCurveXType in_x, eCurveYType in_y) {
    return m_bCurveEnabled[in_x][in_y] && !ConversionTable[in_x][in_y].IsEmpty() ? &ConversionTable[in_x][in_y]
                                                                                  : nullptr;
  }

  // The project curve that stands for an attenuation use (obstruction and diffraction: obstruction's;
  // occlusion and transmission: occlusion's), when it counts; null for the other uses.
  static CZuConversionTable* ProjectCurve(ZuAttenuationCurveType in_eUse);
  // The curve an attenuation names for a use: its own curve when it has points, the project curve
  // for 254, else null.
  static CZuConversionTable* SelectCurve(CZuAttenuation& in_att, ZuAttenuationCurveType in_eUse);

  bool m_bCurveEnabled[MAX_CURVE_X_TYPES][MAX_CURVE_Y_TYPES] = {};
  CZuConversionTable ConversionTable[MAX_CURVE_X_TYPES][MAX_CURVE_Y_TYPES];
};

extern CZuEnvironmentsMgr* g_pEnvironmentMgr;

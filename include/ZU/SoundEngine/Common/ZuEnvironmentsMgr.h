// Seam: the obstruction and occlusion curves of the environments manager; records what the Init
// bank sets until the environments are built. A test can make SetObsOccCurve refuse.
#pragma once

#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSeamRefusal.h"

class CZuEnvironmentsMgr {
 public:
  enum eCurveXType { CurveObs = 0, CurveOcc = 1, MAX_CURVE_X_TYPES = 2 };
  enum eCurveYType { CurveVol = 0, CurveLPF = 1, CurveHPF = 2, MAX_CURVE_Y_TYPES = 3 };

  struct Curve {
    bool bEnabled = false;
    bool bSet = false;  // SetObsOccCurve was called
    ZuCurveScaling eScaling = ZuCurveScaling_None;
    ZuUInt32 uNumPoints = 0;
    ZuRTPCGraphPoint first = {};  // the first and last point given, when any
    ZuRTPCGraphPoint last = {};
  };

  void SetCurveEnabled(eCurveXType in_x, eCurveYType in_y, bool in_bEnabled) { m_curves[in_x][in_y].bEnabled = in_bEnabled; }
  bool IsCurveEnabled(eCurveXType in_x, eCurveYType in_y) const { return m_curves[in_x][in_y].bEnabled; }
  // A curve of no points stores nothing but the call.
  ZURESULT SetObsOccCurve(eCurveXType in_x, eCurveYType in_y, ZuUInt32 in_uNumPoints, const ZuRTPCGraphPoint* in_paPoints,
                          ZuCurveScaling in_eScaling);

  ZuSeamRefusal m_refusal;
  Curve m_curves[MAX_CURVE_X_TYPES][MAX_CURVE_Y_TYPES];
};

extern CZuEnvironmentsMgr* g_pEnvironmentMgr;

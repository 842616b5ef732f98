// Seam: a run-time object whose parameters follow a node hierarchy (a voice's behavioural context, a
// node limiter). Here only as far as a node's curves need it: the references it keeps to the curves
// that drive it, which a node drops when a curve goes. It records its calls until targets are built.
#pragma once

#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

class CZuParamTarget : public CZuGameSyncTarget {
 public:
  explicit CZuParamTarget(const ZuRTPCKey& in_key) : CZuGameSyncTarget(in_key) {}
  ~CZuParamTarget() override { RemoveAllRtpcCurveRefs(); }

  // Stores the reference and follows the curve's game sync; ZU_InsufficientMemory.
  ZURESULT AddRtpcCurveRef(const ZuRtpcCurve* in_pCurve);
  // Drops the reference; the game sync is left when no other reference uses it.
  void RemoveRtpcCurveRef(const ZuRtpcCurve* in_pCurve);
  void RemoveAllRtpcCurveRefs();

  void OnGameSyncValueChanged(ZuGameSyncID, const ZuRTPCKey&, ZuReal32, ZuReal32) override {}

  ZuRtpcCurveRefArray m_rtpcCurves;
};

// Seam: the parameter, priority and virtual-voice side of the playback instance until it is built.
// Each call is recorded in ZuSeamCalls under "CZuPBI::<name>"; answers come from the instance's
// stand-in controls.
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"

// Gathers nothing: it records the call and marks the parameters valid, so that callers testing
// that flag see a completed refresh.
void CZuPBI::RefreshParameters(ZuInitialSoundParams*) {
  ZuSeamCalls::Record("CZuPBI::RefreshParameters");
  m_bAreParametersValid = true;
}

void CZuPBI::RefreshNonAdditive() { ZuSeamCalls::Record("CZuPBI::RefreshNonAdditive"); }

void CZuPBI::CalculateMutedEffectiveVolume() {
  ZuSeamCalls::Record("CZuPBI::CalculateMutedEffectiveVolume");
  // Cleared as the real calculation would, though the fade ratio itself is not touched.
  m_bFadeRatioDirty = false;
}

void CZuPBI::VirtualizeForInterruption() { ZuSeamCalls::Record("CZuPBI::VirtualizeForInterruption"); }
void CZuPBI::DevirtualizeForInterruption() { ZuSeamCalls::Record("CZuPBI::DevirtualizeForInterruption"); }
void CZuPBI::Virtualize() { ZuSeamCalls::Record("CZuPBI::Virtualize"); }
void CZuPBI::Devirtualize(bool in_bAllowKick) { ZuSeamCalls::Record("CZuPBI::Devirtualize", in_bAllowKick); }
void CZuPBI::VirtualPositionUpdate() { ZuSeamCalls::Record("CZuPBI::VirtualPositionUpdate"); }

bool CZuPBI::ShouldChangeVirtualBehaviourForInterruption() const { return m_bChangeVirtualBehaviourForInterruption; }

ZURESULT CZuPBI::NotifyVirtualOff(ZuUInt32 in_eBehavior) {
  ZuSeamCalls::Record("CZuPBI::NotifyVirtualOff", in_eBehavior);
  // The result is preset on the instance, so the caller's handling of both success and failure can
  // be driven.
  return m_eNotifyVirtualOffResult;
}

ZuBelowThresholdBehavior CZuPBI::GetVirtualBehavior(ZuUInt32& out_eVirtual) const {
  // Both answers are read straight from the members; no node is consulted and nothing is cached.
  out_eVirtual = m_eVirtualBehavior;
  return m_eBelowThresholdBehavior;
}

ZuReal32 CZuPBI::ComputePriorityWithDistance(ZuReal32 in_fDistance) const {
  // A simple linear fall of 1 per 10 units of distance, with no attenuation curve: priority 50 at
  // distance 100 gives 40, and at 600 gives 0 rather than -10.
  const ZuReal32 f = m_PriorityInfoCurrent.GetCurrent() - in_fDistance / 10.f;
  return f > 0.f ? f : 0.f;
}

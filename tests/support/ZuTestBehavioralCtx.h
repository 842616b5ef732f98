// A behaviour context outside the hierarchy for lower-engine tests: its refreshes record themselves
// in ZuSeamCalls under "CZuBehavioralCtx::<name>", and its aux sends are the ones the test lists.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

namespace ZuTest {

class BehavioralCtx : public CZuBehavioralCtx {
 public:
  // 2D unless a test asks for 3D.
  BehavioralCtx() { m_posParams.positioningTypeBlend = 0.f; }
  BehavioralCtx(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase* in_pNode, bool in_bPlayDirectly)
      : CZuBehavioralCtx(in_pGameObj, in_pNode, in_bPlayDirectly) {}
  ~BehavioralCtx() override { m_standInSends.Term(); }

  void RefreshParameters(ZuInitialSoundParams*) override {
    ZuSeamCalls::Record("CZuBehavioralCtx::RefreshParameters");
    m_bAreParametersValid = true;
  }
  void RefreshNonAdditive() override { ZuSeamCalls::Record("CZuBehavioralCtx::RefreshNonAdditive"); }
  void CalculateMutedEffectiveVolume() override {
    ZuSeamCalls::Record("CZuBehavioralCtx::CalculateMutedEffectiveVolume");
  }
  void UpdatePriorityWithDistance(CZuAttenuation*, ZuReal32 in_fDistance) override {
    ++m_iPriorityUpdates;
    m_fPriorityDistance = in_fDistance;
  }
  bool IsAuxRoutable() const override { return m_bAuxRoutable; }
  void GetAuxSendsValues(ZuAuxSendsArray& io_sends) const override {
    for (ZuUInt32 i = 0; i < m_standInSends.Length(); ++i) io_sends.AddLast(m_standInSends[i]);
  }

  ZuAuxSendsArray m_standInSends;
  bool m_bAuxRoutable = false;
  int m_iPriorityUpdates = 0;
  ZuReal32 m_fPriorityDistance = -1.f;
};

}  // namespace ZuTest

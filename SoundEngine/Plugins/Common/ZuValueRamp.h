// A level that moves toward its target at a fixed rate: one step per sample until the target is
// reached, exactly, after truncation(|target - current| / step) steps.
#pragma once

#include <math.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {

class CZuValueRamp {
 public:
  CZuValueRamp() : m_fStepIncrement(0.0f), m_fInc(0.0f), m_fTarget(0.0f), m_fCurrent(0.0f), m_uRampCount(0), m_uRampLength(0) {}

  // No ramp running: current and target at in_fValue.
  void Setup(ZuReal32 in_fStep, ZuReal32 in_fValue) {
    m_fStepIncrement = in_fStep;
    m_fInc = 0.0f;
    m_fTarget = in_fValue;
    m_fCurrent = in_fValue;
    m_uRampCount = 0;
    m_uRampLength = 0;
  }
  void SetTarget(ZuReal32 in_fTarget) {
    m_fTarget = in_fTarget;
    const ZuReal32 d = in_fTarget - m_fCurrent;
    m_fInc = d > 0.0f ? m_fStepIncrement : -m_fStepIncrement;
    const double dSteps = m_fStepIncrement > 0.0f ? fabs((double)d) / (double)m_fStepIncrement : 0.0;
    // A NaN or endless ramp jumps to the target at the first step.
    m_uRampLength = dSteps < 4294967295.0 ? (ZuUInt32)dSteps : 0;
    m_uRampCount = 0;
  }
  // The level of the next sample.
  ZuReal32 Tick() {
    if (m_uRampCount < m_uRampLength) {
      ++m_uRampCount;
      m_fCurrent += m_fInc;
    } else {
      m_fCurrent = m_fTarget;
    }
    return m_fCurrent;
  }
  bool IsRamping() const { return m_uRampCount < m_uRampLength; }
  ZuReal32 Current() const { return m_fCurrent; }
  ZuReal32 Target() const { return m_fTarget; }

  ZuReal32 m_fStepIncrement;
  ZuReal32 m_fInc;
  ZuReal32 m_fTarget;
  ZuReal32 m_fCurrent;
  ZuUInt32 m_uRampCount;
  ZuUInt32 m_uRampLength;
};

}  // namespace ZU

// A second-order Butterworth low-pass in direct form I, one sample a step.
#pragma once

#include <math.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuLpFilter {
 public:
  CZuLpFilter() : m_fB0(1.0f), m_fB1(0.0f), m_fB2(0.0f), m_fA1(0.0f), m_fA2(0.0f) { Reset(); }

  void SetCoefs(ZuReal32 in_fCutoff, ZuReal32 in_fSampleRate) {
    const ZuReal32 kSqrt2 = 1.4142135f;
    const ZuReal32 q = 1.0f / tanf(3.14159265f * in_fCutoff / in_fSampleRate);
    m_fB0 = 1.0f / (1.0f + kSqrt2 * q + q * q);
    m_fB1 = 2.0f * m_fB0;
    m_fB2 = m_fB0;
    m_fA1 = m_fB0 * (2.0f - 2.0f * q * q);
    m_fA2 = m_fB0 * (1.0f - kSqrt2 * q + q * q);
  }
  void Reset() {
    m_fIn1 = 0.0f;
    m_fIn2 = 0.0f;
    m_fOut1 = 0.0f;
    m_fOut2 = 0.0f;
  }
  ZuReal32 Step(ZuReal32 x) {
    // The previous output enters last: the recursion's chain is one multiply and one subtraction.
    const ZuReal32 y = (m_fB0 * x + m_fB1 * m_fIn1 + m_fB2 * m_fIn2 - m_fA2 * m_fOut2) - m_fA1 * m_fOut1;
    m_fIn2 = m_fIn1;
    m_fIn1 = x;
    m_fOut2 = m_fOut1;
    m_fOut1 = y;
    return y;
  }

  ZuReal32 m_fB0, m_fB1, m_fB2, m_fA1, m_fA2;
  ZuReal32 m_fIn1, m_fIn2, m_fOut1, m_fOut2;
};

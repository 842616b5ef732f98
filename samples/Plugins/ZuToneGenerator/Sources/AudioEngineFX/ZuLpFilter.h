// A second-order Butterworth low-pass in direct form I. The oversampled readers run it over blocks
// of four samples with the engine's mono biquad block, whose recursion carries across the block
// instead of sample by sample.
#pragma once

#include <math.h>

#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuLpFilter {
 public:
  CZuLpFilter() : m_fB0(1.0f), m_fB1(0.0f), m_fB2(0.0f), m_fA1(0.0f), m_fA2(0.0f) {
    Reset();
    DSP::SIMD::SetMonoBlock(m_fBlock, m_fB0, m_fB1, m_fB2, m_fA1, m_fA2);
  }

  void SetCoefs(ZuReal32 in_fCutoff, ZuReal32 in_fSampleRate) {
    const ZuReal32 kSqrt2 = 1.4142135f;
    const ZuReal32 q = 1.0f / tanf(3.14159265f * in_fCutoff / in_fSampleRate);
    m_fB0 = 1.0f / (1.0f + kSqrt2 * q + q * q);
    m_fB1 = 2.0f * m_fB0;
    m_fB2 = m_fB0;
    m_fA1 = m_fB0 * (2.0f - 2.0f * q * q);
    m_fA2 = m_fB0 * (1.0f - kSqrt2 * q + q * q);
    DSP::SIMD::SetMonoBlock(m_fBlock, m_fB0, m_fB1, m_fB2, m_fA1, m_fA2);
  }
  void Reset() {
    for (ZuReal32& f : m_fState) f = 0.0f;
  }
  // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, then x2 = x1, x1 = x, y2 = y1, y1 = y.
  ZuReal32 Step(ZuReal32 x) {
    ZuReal32* s = m_fState;
    const ZuReal32 y = m_fB0 * x + m_fB1 * s[0] + m_fB2 * s[1] - m_fA1 * s[2] - m_fA2 * s[3];
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
  }
  // The filters in turn, in place over a multiple of four samples, in one pass (the same bits as one
  // filter after the other).
  template <ZuUInt32 N>
  static void ProcessCascade(CZuLpFilter (&io_filters)[N], ZuReal32* io_pSamples, ZuUInt32 in_uFrames) {
    const ZuReal32* blocks[N];
    ZuReal32* states[N];
    for (ZuUInt32 j = 0; j < N; ++j) {
      blocks[j] = io_filters[j].m_fBlock;
      states[j] = io_filters[j].m_fState;
    }
    DSP::SIMD::ProcessMonoCascade(blocks, states, N, io_pSamples, io_pSamples, in_uFrames);
  }

  ZuReal32 m_fB0, m_fB1, m_fB2, m_fA1, m_fA2;
  ZuReal32 m_fState[4];  // x[n-1], x[n-2], y[n-1], y[n-2]
  alignas(16) ZuReal32 m_fBlock[DSP::SIMD::kMonoBlockFloats];
};

// A second-order Butterworth low-pass in direct form I, held as the engine's mono biquad block: the
// oversampled readers feed it groups of four samples through the shared cascade, whose recursion
// carries across the group instead of sample by sample.
#pragma once

#include <math.h>

#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuLpFilter {
 public:
  CZuLpFilter() {
    Reset();
    DSP::SIMD::SetMonoBlock(m_fBlock, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  }

  // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
  void SetCoefs(ZuReal32 in_fCutoff, ZuReal32 in_fSampleRate) {
    const ZuReal32 kSqrt2 = 1.4142135f;
    const ZuReal32 q = 1.0f / tanf(3.14159265f * in_fCutoff / in_fSampleRate);
    const ZuReal32 b0 = 1.0f / (1.0f + kSqrt2 * q + q * q);
    const ZuReal32 a1 = b0 * (2.0f - 2.0f * q * q);
    const ZuReal32 a2 = b0 * (1.0f - kSqrt2 * q + q * q);
    DSP::SIMD::SetMonoBlock(m_fBlock, b0, 2.0f * b0, b0, a1, a2);
  }
  void Reset() {
    for (ZuReal32& f : m_fState) f = 0.0f;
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

  ZuReal32 m_fState[4];  // x[n-1], x[n-2], y[n-1], y[n-2]
  alignas(16) ZuReal32 m_fBlock[DSP::SIMD::kMonoBlockFloats];
};

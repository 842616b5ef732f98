// A second-order Butterworth low-pass in direct form I, held as the engine's mono biquad block: the
// oversampled readers decimate through the three of them in series a group of four samples at a
// time, whose recursion carries across the group instead of sample by sample.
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
  // The three filters in series over groups of four samples, keeping each group's last output (the
  // oversampled readers' decimation); io_map from MakeDecimator of the same filters.
  static void MakeDecimator(const CZuLpFilter (&in_filters)[DSP::SIMD::MonoDecimator4::kStages],
                            DSP::SIMD::MonoDecimator4& out_map) {
    const ZuReal32* blocks[DSP::SIMD::MonoDecimator4::kStages];
    for (ZuUInt32 j = 0; j < DSP::SIMD::MonoDecimator4::kStages; ++j) blocks[j] = in_filters[j].m_fBlock;
    out_map.SetStages(blocks);
  }
  static void Decimate(const DSP::SIMD::MonoDecimator4& in_map,
                       CZuLpFilter (&io_filters)[DSP::SIMD::MonoDecimator4::kStages], const ZuReal32* in_pSamples,
                       ZuReal32* out_pSamples, ZuUInt32 in_uGroups) {
    ZuReal32* states[DSP::SIMD::MonoDecimator4::kStages];
    for (ZuUInt32 j = 0; j < DSP::SIMD::MonoDecimator4::kStages; ++j) states[j] = io_filters[j].m_fState;
    in_map.Process(states, in_pSamples, out_pSamples, in_uGroups);
  }

  ZuReal32 m_fState[4];  // x[n-1], x[n-2], y[n-1], y[n-2]
  alignas(16) ZuReal32 m_fBlock[DSP::SIMD::kMonoBlockFloats];
};

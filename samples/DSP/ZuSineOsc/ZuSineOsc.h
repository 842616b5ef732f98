// A sine oscillator from a 7th-order polynomial on [-pi, pi), four samples at a time.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace DSP {

class ZuSineOsc {
 public:
  ZuSineOsc() : m_fPhaseOffset(0.0f), m_fPhaseIncrement(0.0f), m_fSampleRate(0.0f) {}

  void Setup(ZuReal32 in_fSampleRate, ZuReal32 in_fFrequency) {
    m_fPhaseOffset = 0.0f;
    m_fSampleRate = in_fSampleRate;
    SetFrequency(in_fFrequency);
  }
  // Limited to 0 .. half the sample rate (NaN: 0), so one wrap per step keeps the phase in range.
  void SetFrequency(ZuReal32 in_fFrequency);
  // Writes in_uFrames samples of the unit sine and keeps the phase after the last one.
  void Process(ZuReal32* out_pSamples, ZuUInt32 in_uFrames);

  // The polynomial on [-pi, pi).
  static ZuReal32 Poly(ZuReal32 x) {
    const ZuReal32 x2 = x * x;
    return x + x * x2 * (-0.16652186f + x2 * (0.0081999134f - 0.00016147594f * x2));
  }

  ZuReal32 m_fPhaseOffset;
  ZuReal32 m_fPhaseIncrement;
  ZuReal32 m_fSampleRate;
};

}  // namespace DSP
}  // namespace ZU

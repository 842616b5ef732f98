// Noise of four colours over the white generator: white; pink by a running sum of 16 rows updated
// by the trailing zeros of a counter, then a 40 Hz DC blocker; red through a one-pole low-pass;
// purple through a fixed rising biquad (about -30 dB at 0 Hz, -1 dB at half the rate).
#pragma once

#include "SoundEngine/Plugins/Common/ZuCountTrailingZeros.h"
#include "SoundEngine/Plugins/Common/ZuWhiteNoise.h"
#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Effects/Common/LFO.h"
#include "SoundEngine/Plugins/Effects/Common/OnePoleZeroHPFilter.h"

namespace DSP {

class CZuColoredNoise : public CZuWhiteNoise {
 public:
  enum ZuNoiseColor : ZuUInt32 {
    NOISECOLOR_WHITE = 0,
    NOISECOLOR_PINK = 1,
    NOISECOLOR_RED = 2,
    NOISECOLOR_PURPLE = 3,
  };

  CZuColoredNoise();

  // A colour outside 0..3 is white. The sample rate sets the pink DC blocker's corner.
  void Init(ZuNoiseColor in_eColor, ZuReal32 in_fSampleRate, ZuUInt32 in_uSeed);
  void GenerateBuffer(ZuReal32* out_pSamples, ZuUInt32 in_uFrames);

  ZuNoiseColor Color() const { return m_NoiseColor; }

 private:
  void GeneratePink(ZuReal32* out_pSamples, ZuUInt32 in_uFrames);
  void GeneratePurple(ZuReal32* out_pSamples, ZuUInt32 in_uFrames);

  OnePoleZeroHPFilter m_DCFilter;
  ZuUInt32 m_uIndex;
  ZuReal32 m_fRunningSum;
  ZuReal32 m_RandGenTable[16];
  OnePoleFilter RedFilter;
  BiquadFilterMonoSIMD PurpleFilter;
  ZuNoiseColor m_NoiseColor;
  // The purple filter runs four samples a step: filtered samples past a call's end wait here.
  ZuReal32 m_fPurpleCarry[4];
  ZuUInt32 m_uPurpleCarry;
};

}  // namespace DSP

// The yardstick of bench_voice_filter: a low-pass then a high-pass biquad in direct form, one voice
// at a time, in plain scalar code built without the compiler's vectoriser.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuBenchRef {

struct BiquadPairVoice {
  float lp[5], hp[5];           // b0 b1 b2 a1 a2
  float lpMem[4], hpMem[4];     // x1 x2 y1 y2
  float fLpValue, fHpValue;     // 0 to 100, as the engine's values
};

// Butterworth designs of a value, with the value-to-cutoff curve computed by powf.
void DesignPair(BiquadPairVoice& io_v, float in_fLpValue, float in_fHpValue, float in_fSampleRate);
// Each voice's plane through its pair, in_n frames, with the coefficients it holds.
void RunSteady(BiquadPairVoice* io_pVoices, const float* const* in_ppIn, float* const* io_ppOut, ZuUInt32 in_uVoices,
               ZuUInt32 in_n);
// The low-pass section alone (the high-pass value 0).
void RunSteadyLowPass(BiquadPairVoice* io_pVoices, const float* const* in_ppIn, float* const* io_ppOut,
                      ZuUInt32 in_uVoices, ZuUInt32 in_n);
// The same, moving each voice from its values to the targets over in_uStages stages of in_uStageFrames
// frames, with a fresh design per stage.
void RunSweep(BiquadPairVoice* io_pVoices, const float* const* in_ppIn, float* const* io_ppOut, ZuUInt32 in_uVoices,
              ZuUInt32 in_uStages, ZuUInt32 in_uStageFrames, float in_fLpTarget, float in_fHpTarget,
              float in_fSampleRate);

}  // namespace ZuBenchRef

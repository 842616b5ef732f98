/*
 * Filters each voice through a low-pass and then a high-pass second-order section. Control values
 * become cutoffs, cutoffs become coefficients, and the sections carry their last two inputs and
 * outputs in the voice from one call to the next. DesignPair has to set the coefficients before a
 * steady run; a sweep needs only the starting values and redesigns at every stage.
 */
#include "ZuBiquadPairRef.h"

#include <math.h>

namespace ZuBenchRef {

namespace {

// Linear below 30, exponential above, the two meeting near 7000 Hz: 0 gives 20000 Hz, 100 about
// 16.8 Hz. The cap at 0.45 of the rate keeps tanf in Design below its pole at half the rate; at
// 24000 Hz it limits the cutoff to 10800 Hz.
float Cutoff(float in_fValue, float in_fSampleRate) {
  const float fc = in_fValue < 30.f ? 20000.f - 433.33334f * in_fValue : 16.797443f * powf(1.09f, 100.f - in_fValue);
  const float fMax = 0.45f * in_fSampleRate;
  return fc < fMax ? fc : fMax;
}

void Design(float* out_c, float in_fCutoff, float in_fSampleRate, bool in_bHigh) {
  const float k = tanf(3.1415927f * in_fCutoff / in_fSampleRate);
  const float k2 = k * k, r = 1.4142135f * k;
  const float norm = 1.f / (1.f + r + k2);
  out_c[0] = (in_bHigh ? 1.f : k2) * norm;
  out_c[1] = (in_bHigh ? -2.f : 2.f * k2) * norm;
  out_c[2] = out_c[0];
  out_c[3] = 2.f * (k2 - 1.f) * norm;
  out_c[4] = (1.f - r + k2) * norm;
}

// Each input is read before its output is written, so in and out may be the same buffer.
inline void Section(const float* c, float* m, const float* in, float* out, ZuUInt32 n) {
  float x1 = m[0], x2 = m[1], y1 = m[2], y2 = m[3];
  for (ZuUInt32 k = 0; k < n; ++k) {
    const float x = in[k];
    const float y = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    out[k] = y;
  }
  m[0] = x1;
  m[1] = x2;
  m[2] = y1;
  m[3] = y2;
}

}  // namespace

void DesignPair(BiquadPairVoice& io_v, float in_fLpValue, float in_fHpValue, float in_fSampleRate) {
  io_v.fLpValue = in_fLpValue;
  io_v.fHpValue = in_fHpValue;
  Design(io_v.lp, Cutoff(in_fLpValue, in_fSampleRate), in_fSampleRate, false);
  // The high-pass value runs the other way along the curve: 0 gives about 16.8 Hz, and higher
  // values raise the cutoff. The filter memories are left alone, so a redesign does not restart
  // the sound.
  Design(io_v.hp, Cutoff(100.f - in_fHpValue, in_fSampleRate), in_fSampleRate, true);
}

void RunSteady(BiquadPairVoice* io_pVoices, const float* const* in_ppIn, float* const* io_ppOut, ZuUInt32 in_uVoices,
               ZuUInt32 in_n) {
  for (ZuUInt32 v = 0; v < in_uVoices; ++v) {
    Section(io_pVoices[v].lp, io_pVoices[v].lpMem, in_ppIn[v], io_ppOut[v], in_n);
    Section(io_pVoices[v].hp, io_pVoices[v].hpMem, io_ppOut[v], io_ppOut[v], in_n);
  }
}

void RunSteadyLowPass(BiquadPairVoice* io_pVoices, const float* const* in_ppIn, float* const* io_ppOut,
                      ZuUInt32 in_uVoices, ZuUInt32 in_n) {
  for (ZuUInt32 v = 0; v < in_uVoices; ++v) Section(io_pVoices[v].lp, io_pVoices[v].lpMem, in_ppIn[v], io_ppOut[v], in_n);
}

void RunSweep(BiquadPairVoice* io_pVoices, const float* const* in_ppIn, float* const* io_ppOut, ZuUInt32 in_uVoices,
              ZuUInt32 in_uStages, ZuUInt32 in_uStageFrames, float in_fLpTarget, float in_fHpTarget,
              float in_fSampleRate) {
  for (ZuUInt32 v = 0; v < in_uVoices; ++v) {
    BiquadPairVoice& voice = io_pVoices[v];
    // Saved first because DesignPair overwrites the voice's values, and every stage interpolates
    // from the original start.
    const float lp0 = voice.fLpValue, hp0 = voice.fHpValue;
    for (ZuUInt32 s = 0; s < in_uStages; ++s) {
      // Counts from s + 1 so the last stage uses the target: from 0 to 40 in four stages, the
      // values are 10, 20, 30 and 40.
      const float t = (float)(s + 1) / (float)in_uStages;
      DesignPair(voice, lp0 + (in_fLpTarget - lp0) * t, hp0 + (in_fHpTarget - hp0) * t, in_fSampleRate);
      const ZuUInt32 off = s * in_uStageFrames;
      Section(voice.lp, voice.lpMem, in_ppIn[v] + off, io_ppOut[v] + off, in_uStageFrames);
      Section(voice.hp, voice.hpMem, io_ppOut[v] + off, io_ppOut[v] + off, in_uStageFrames);
    }
  }
}

}  // namespace ZuBenchRef

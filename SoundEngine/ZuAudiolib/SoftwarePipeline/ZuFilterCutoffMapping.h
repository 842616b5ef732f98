// The voice filter's value (0 to 100) to cutoff frequency curve, in single precision throughout:
// linear from 20000 Hz down to 7000 Hz below 30, then 16.797443 x 1.09^(100 - v) by a fast power.
#pragma once

#include <string.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuFilterCutoffMapping {

inline ZuReal32 FloatFromBits(ZuUInt32 in_u) {
  ZuReal32 f;
  memcpy(&f, &in_u, sizeof(f));
  return f;
}

// 1.09^(100 - v) x 16.797443 for v in [30, 100].
inline ZuReal32 FastPowOfBeta(ZuReal32 in_fValue) {
  const ZuReal32 t = in_fValue * FloatFromBits(0xC97E9FBF) + FloatFromBits(0x4E8B6ECD);
  const ZuUInt32 u = t > 0.f ? static_cast<ZuUInt32>(t) : 0;
  const ZuReal32 m = FloatFromBits((u & 0x007FFFFF) | 0x3F800000);
  const ZuReal32 p = FloatFromBits(u & 0xFF800000);
  return (p * FloatFromBits(0x4186612A)) *
         ((m * FloatFromBits(0x3EA67F46) + FloatFromBits(0x3CAA70DE)) * m + FloatFromBits(0x3F272DDB));
}

// Cutoff in Hz of a value in [0, 100], at most 0.45 x the sample rate.
inline ZuReal32 _EvalCutoff(ZuReal32 in_fValue, ZuReal32 in_fSampleRate) {
  const ZuReal32 fCutoff =
      in_fValue < 30.f ? in_fValue * FloatFromBits(0xC3D8AAAB) + 20000.f : FastPowOfBeta(in_fValue);
  const ZuReal32 fMax = FloatFromBits(0x3EE66666) * in_fSampleRate;
  return fCutoff < fMax ? fCutoff : fMax;
}

}  // namespace ZuFilterCutoffMapping

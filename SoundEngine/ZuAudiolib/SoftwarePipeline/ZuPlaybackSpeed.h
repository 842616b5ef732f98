// Whole sample counts from times and ratios, and the playback speed they are scaled by.
#pragma once

#include <math.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

// Half away from zero on the f32 value, saturated to the signed 32-bit range; NaN gives 0.
inline ZuInt32 ZuRoundToInt32(ZuReal32 in_f) {
  if (!(in_f == in_f)) return 0;
  const ZuReal32 r = in_f > 0.f ? in_f + 0.5f : in_f - 0.5f;
  if (r >= 2147483648.f) return 0x7FFFFFFF;
  if (r <= -2147483648.f) return (ZuInt32)0x80000000u;
  return (ZuInt32)r;
}

// A speed that is NaN, infinite, 0 or negative has no meaning as a rate: it plays as 1.
inline ZuReal32 ZuEffectivePlaybackSpeed(ZuReal32 in_fSpeed) {
  return in_fSpeed > 0.f && isfinite(in_fSpeed) ? in_fSpeed : 1.f;
}

// A gain ramp over one buffer: sample i of in_uFrames is scaled by P + i x (T - P) / F, four samples a
// step. Each lane computes its own P + i x d, so the vector and the per-sample forms agree exactly.
#pragma once

#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace ZU {

inline void ZuFXApplyGainRamp(ZuReal32* io_pSamples, ZuUInt32 in_uFrames, ZuReal32 in_fFrom, ZuReal32 in_fTo) {
  if (in_uFrames == 0) return;
  const ZuReal32 d = (in_fTo - in_fFrom) / (ZuReal32)in_uFrames;
  ZuUInt32 i = 0;
  if (in_fFrom == in_fTo) {
    if (in_fTo == 1.0f) return;
    const ZuV4F32 g = ZuSimd::Set(in_fTo);
    // Sixteen samples a step through a pointer: the loop is bound by its overhead, not the multiplies.
    ZuReal32* p = io_pSamples;
    ZuReal32* const pEnd16 = io_pSamples + (in_uFrames & ~15u);
    for (; p != pEnd16; p += 16) {
      const ZuV4F32 a = ZuSimd::Load(p), b = ZuSimd::Load(p + 4), c = ZuSimd::Load(p + 8), e = ZuSimd::Load(p + 12);
      ZuSimd::Store(p, ZuSimd::Mul(a, g));
      ZuSimd::Store(p + 4, ZuSimd::Mul(b, g));
      ZuSimd::Store(p + 8, ZuSimd::Mul(c, g));
      ZuSimd::Store(p + 12, ZuSimd::Mul(e, g));
    }
    ZuReal32* const pEnd = io_pSamples + in_uFrames;
    for (; pEnd - p >= 4; p += 4) ZuSimd::Store(p, ZuSimd::Mul(ZuSimd::Load(p), g));
    for (; p != pEnd; ++p) *p *= in_fTo;
    return;
  }
  const ZuV4F32 vFrom = ZuSimd::Set(in_fFrom), vD = ZuSimd::Set(d), vFour = ZuSimd::Set(4.0f);
  ZuV4F32 vIdx = ZuSimd::Set4(0.0f, 1.0f, 2.0f, 3.0f);
  for (; i + 4 <= in_uFrames; i += 4) {
    const ZuV4F32 g = ZuSimd::Add(vFrom, ZuSimd::Mul(vIdx, vD));
    ZuSimd::Store(io_pSamples + i, ZuSimd::Mul(ZuSimd::Load(io_pSamples + i), g));
    vIdx = ZuSimd::Add(vIdx, vFour);
  }
  for (; i < in_uFrames; ++i) io_pSamples[i] *= in_fFrom + (ZuReal32)i * d;
}

}  // namespace ZU

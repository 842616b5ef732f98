// Runs a per-sample shape over a plane with two parameters ramped linearly from p0 to p0 + F x step:
// four samples at a time with the shape's 4-lane form, the 1 to 3 left over with its scalar form. Both
// compute sample i's parameters as p0 + i x step, so the two forms see the same values.
#pragma once

#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

// in_shape has ZuReal32 operator()(ZuReal32 x, ZuReal32 p, ZuReal32 q) const and
// ZuSimd::V4F32 operator()(ZuSimd::V4F32 x, ZuSimd::V4F32 p, ZuSimd::V4F32 q) const.
// Frames in_uFirst.. of kChannels interleaved channels (1 or 2) from io_p: every sample of frame i
// takes p0 + i x step.
template <ZuUInt32 kChannels, typename Shape>
void RunRampedFrames4(ZuReal32* io_p, ZuUInt32 in_uFirst, ZuUInt32 in_uFrames, ZuReal32 in_fP0, ZuReal32 in_fPStep,
                      ZuReal32 in_fQ0, ZuReal32 in_fQStep, const Shape& in_shape) {
  namespace S = ZuSimd;
  static_assert(kChannels == 1 || kChannels == 2, "one plane or an interleaved pair");
  const ZuUInt32 uSamples = in_uFrames * kChannels;
  ZuUInt32 i = 0;
  if (in_fPStep == 0.0f && in_fQStep == 0.0f) {
    // Unchanged parameters: p0 + i x step is p0 + 0 x step for every i >= 0, so once is enough.
    const ZuReal32 p = in_fP0 + 0.0f * in_fPStep, q = in_fQ0 + 0.0f * in_fQStep;
    const S::V4F32 vp = S::Set(p), vq = S::Set(q);
    for (; i + 4 <= uSamples; i += 4) S::Store(io_p + i, in_shape(S::Load(io_p + i), vp, vq));
    for (; i < uSamples; ++i) io_p[i] = in_shape(io_p[i], p, q);
    return;
  }
  const S::V4F32 p0 = S::Set(in_fP0), pStep = S::Set(in_fPStep), q0 = S::Set(in_fQ0), qStep = S::Set(in_fQStep);
  // Indices stay below 2^24, so adding 4 / kChannels gives every lane's index exactly.
  const S::V4F32 vAdvance = S::Set(4.0f / kChannels);
  const ZuReal32 f0 = (ZuReal32)in_uFirst;
  S::V4F32 idx = kChannels == 1 ? S::Set4(f0, f0 + 1.0f, f0 + 2.0f, f0 + 3.0f) : S::Set4(f0, f0, f0 + 1.0f, f0 + 1.0f);
  for (; i + 4 <= uSamples; i += 4, idx = S::Add(idx, vAdvance)) {
    const S::V4F32 p = S::Add(p0, S::Mul(idx, pStep));
    const S::V4F32 q = S::Add(q0, S::Mul(idx, qStep));
    S::Store(io_p + i, in_shape(S::Load(io_p + i), p, q));
  }
  for (; i < uSamples; ++i) {
    const ZuReal32 f = (ZuReal32)(in_uFirst + i / kChannels);
    io_p[i] = in_shape(io_p[i], in_fP0 + f * in_fPStep, in_fQ0 + f * in_fQStep);
  }
}

template <typename Shape>
void RunRamped4(ZuReal32* io_pPlane, ZuUInt32 in_uFrames, ZuReal32 in_fP0, ZuReal32 in_fPStep, ZuReal32 in_fQ0,
                ZuReal32 in_fQStep, const Shape& in_shape) {
  RunRampedFrames4<1>(io_pPlane, 0, in_uFrames, in_fP0, in_fPStep, in_fQ0, in_fQStep, in_shape);
}

}  // namespace DSP

// Vector, interpolation and range helpers, and the fast trigonometry of the spectral effects (the
// fast powers are in ZuDecibel.h).
#pragma once

#include <cmath>

#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"
#include "ZU/SoundEngine/Common/ZuVector.h"

namespace ZuMath {

namespace Detail {
template <class V>
inline void Normalise(V& io_v) {
  const auto len = std::sqrt(io_v.X * io_v.X + io_v.Y * io_v.Y + io_v.Z * io_v.Z);
  if (len == 0) return;
  io_v.X /= len;
  io_v.Y /= len;
  io_v.Z /= len;
}

template <class V>
inline auto Distance(const V& in_a, const V& in_b) -> decltype(in_a.X) {
  const auto dx = in_a.X - in_b.X;
  const auto dy = in_a.Y - in_b.Y;
  const auto dz = in_a.Z - in_b.Z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
}  // namespace Detail

// Unit length; a zero vector is left as it is.
inline void Normalise(ZuVector& io_v) { Detail::Normalise(io_v); }
inline void Normalise(ZuVector64& io_v) { Detail::Normalise(io_v); }

inline ZuReal32 Distance(const ZuVector& in_a, const ZuVector& in_b) { return Detail::Distance(in_a, in_b); }
inline ZuReal64 Distance(const ZuVector64& in_a, const ZuVector64& in_b) { return Detail::Distance(in_a, in_b); }

// Linear between (lowerX, lowerY) and (upperX, upperY), held at the end values outside them.
inline ZuReal32 Interpolate(ZuReal32 in_lowerX, ZuReal32 in_lowerY, ZuReal32 in_upperX, ZuReal32 in_upperY,
                            ZuReal32 in_x) {
  if (in_x <= in_lowerX) return in_lowerY;
  if (in_x >= in_upperX) return in_upperY;
  return (in_x - in_lowerX) * (in_upperY - in_lowerY) / (in_upperX - in_lowerX) + in_lowerY;
}

// The same over x in [0, 1].
inline ZuReal32 NormalisedInterpolate(ZuReal32 in_lowerY, ZuReal32 in_upperY, ZuReal32 in_x) {
  if (in_x <= 0.0f) return in_lowerY;
  if (in_x >= 1.0f) return in_upperY;
  return (in_upperY - in_lowerY) * in_x + in_lowerY;
}

// A value in [min, max) from the engine's random generator; a max below min is taken as min.
ZuReal32 RandRange(ZuReal32 in_fMin, ZuReal32 in_fMax);

// True when every value is finite and within plus or minus the limit (an empty array is valid).
// Whole blocks of 16 are tested four lanes at a time with |value| < limit (strict); the values after
// the last whole block with -limit <= value <= limit.
bool IsValidFloatArrayLimit(const ZuReal32* in_pValues, ZuUInt32 in_uCount, ZuReal32 in_fLimit);

namespace TrigDetail {
const ZuReal32 kPi = 3.14159265f;
const ZuReal32 kHalfPi = 1.57079633f;
const ZuReal32 kThreeHalfPi = 4.71238898f;
}  // namespace TrigDetail

// Arctangent of in_y / in_x in [-pi, pi], from z / (1 + 0.28 z^2) (error below 0.005 rad). On the
// axis x = 0: +-pi/2 by the sign of y, and for y = 0 pi when x is -0, else 0.
inline ZuReal32 FastAtan2f(ZuReal32 in_y, ZuReal32 in_x) {
  using namespace TrigDetail;
  if (in_x == 0.0f) {
    if (in_y > 0.0f) return kHalfPi;
    if (in_y < 0.0f) return -kHalfPi;
    return std::signbit(in_x) ? kPi : 0.0f;
  }
  const ZuReal32 z = in_y / in_x;
  if (std::fabs(z) < 1.0f) {
    ZuReal32 a = z / (1.0f + 0.28f * (z * z));
    if (in_x < 0.0f) {
      if (in_y >= 0.0f)
        a += kPi;
      else if (in_y < 0.0f)
        a -= kPi;
    }
    return a;
  }
  return (in_y < 0.0f ? -kHalfPi : kHalfPi) - z / (z * z + 0.28f);
}

// Sine for in_x in [-pi, pi]: a parabola, refined once (error below 0.001).
inline ZuReal32 FastSin(ZuReal32 in_x) {
  const ZuReal32 s = 1.2732395f * in_x - 0.4052847f * in_x * std::fabs(in_x);
  return s + 0.225f * (s * std::fabs(s) - s);
}

// Cosine for in_x in [-pi, pi], through the sine shifted back into its range.
inline ZuReal32 FastCos(ZuReal32 in_x) {
  using namespace TrigDetail;
  return FastSin(in_x <= kHalfPi ? in_x + kHalfPi : in_x - kThreeHalfPi);
}

// ---- The same in four lanes, with the 4-lane layer's estimates in place of division ----

// 1 / x from the reciprocal estimate refined by one Newton step (about 16 bits).
inline ZuSimd::V4F32 RecipRefined_V4F32(ZuSimd::V4F32 in_x) {
#if defined(ZU_SIMD_SSE2) && !defined(ZU_SIMD_FORCE_SCALAR)
  return ZuSimd::Sse::RecipRefined(in_x);  // the same values, fused
#else
  const ZuSimd::V4F32 e = ZuSimd::RecipEstimate(in_x);
  return ZuSimd::Mul(e, ZuSimd::RecipStep(in_x, e));
#endif
}

// sqrt(x) as the reciprocal estimate of the reciprocal-square-root estimate (about 8 bits); 0 and
// denormals give 0.
inline ZuSimd::V4F32 SqrtEstimate_V4F32(ZuSimd::V4F32 in_x) {
#if defined(ZU_SIMD_SSE2) && !defined(ZU_SIMD_FORCE_SCALAR)
  return ZuSimd::Sse::SqrtEstimate(in_x);  // the same values, fused
#else
  return ZuSimd::RecipEstimate(ZuSimd::RSqrtEstimate(in_x));
#endif
}

inline ZuSimd::V4F32 Abs_V4F32(ZuSimd::V4F32 in_x) {
  return ZuSimd::CastI32ToF32(ZuSimd::AndI(ZuSimd::CastF32ToI32(in_x), ZuSimd::SetI(0x7FFFFFFF)));
}

namespace TrigDetail {
// The arctangent's two branches per lane, dividing by refined reciprocals: an x of magnitude at most
// 1e-18 is taken as 1e-18 (so the axis x = 0 gives +-pi/2 through the outer branch, and y = x = 0
// gives 0); the branch point is |z| <= 1. The divisor of q is at least 1 or at most -0.28 (or NaN),
// so it needs no such guard. The result is offset + z / den, in three steps (the first division, the
// rest up to the second, the end) so that a caller can run many of the long division chains side by
// side.
struct AtanParts {
  ZuSimd::V4F32 z, den, offset;
};
// The clamped x and its refined reciprocal.
struct AtanDivisor {
  ZuSimd::V4F32 x, recipX;
};
template <class Recip>
__attribute__((always_inline)) inline AtanDivisor FastAtan2fDivisor(ZuSimd::V4F32 in_x, Recip& in_recip) {
  namespace S = ZuSimd;
  const S::V4F32 tiny = S::Set(1e-18f);
  AtanDivisor d;
  d.x = S::Select(S::CmpLe(Abs_V4F32(in_x), tiny), tiny, in_x);
  d.recipX = in_recip(d.x);
  return d;
}
__attribute__((always_inline)) inline AtanParts FastAtan2fParts(ZuSimd::V4F32 in_y, const AtanDivisor& in_d) {
  namespace S = ZuSimd;
  AtanParts p;
  p.z = S::Mul(in_y, in_d.recipX);
  const S::V4F32 z2 = S::Mul(p.z, p.z);
  const S::V4I32 inner = S::CmpLe(Abs_V4F32(p.z), S::Set(1.0f));
  // 1 + 0.28 z^2 as (z^2 + 1 / 0.28) x 0.28, and -(z^2 + 0.28) for the outer branch (rounding to
  // nearest is symmetric, so -0.28 - z^2 is the same value).
  p.den = S::Select(inner, S::Mul(S::Add(z2, S::Set(3.5714285f)), S::Set(0.28f)), S::Sub(S::Set(-0.28f), z2));
  // pi for x < 0 inside, pi/2 outside; a NaN lane's q is NaN whatever the offset.
  p.offset = S::Select(inner, S::CastI32ToF32(S::AndI(S::CmpLt(in_d.x, S::Set(0.0f)), S::CastF32ToI32(S::Set(kPi)))),
                       S::Set(kHalfPi));
  p.offset = S::XorSign(p.offset, S::AndI(S::CmpLt(in_y, S::Set(0.0f)), S::SetI((ZuInt32)0x80000000u)));
  return p;
}
// offset + z / den, with the refined reciprocal of den given.
__attribute__((always_inline)) inline ZuSimd::V4F32 FastAtan2fFinish(const AtanParts& in_p, ZuSimd::V4F32 in_recipDen) {
  return ZuSimd::Add(in_p.offset, ZuSimd::Mul(in_p.z, in_recipDen));
}
struct RecipRefinedOp {
  ZuSimd::V4F32 operator()(ZuSimd::V4F32 in_x) const { return RecipRefined_V4F32(in_x); }
};
}  // namespace TrigDetail

inline ZuSimd::V4F32 FastAtan2f_V4F32(ZuSimd::V4F32 in_y, ZuSimd::V4F32 in_x) {
  TrigDetail::RecipRefinedOp recip;
  const TrigDetail::AtanParts p = TrigDetail::FastAtan2fParts(in_y, TrigDetail::FastAtan2fDivisor(in_x, recip));
  return TrigDetail::FastAtan2fFinish(p, RecipRefined_V4F32(p.den));
}

// FastSin per lane, the same operations in the same order (the same values).
inline ZuSimd::V4F32 FastSin_V4F32(ZuSimd::V4F32 in_x) {
  namespace S = ZuSimd;
  const S::V4F32 s = S::Sub(S::Mul(S::Set(1.2732395f), in_x), S::Mul(S::Mul(S::Set(0.4052847f), in_x), Abs_V4F32(in_x)));
  return S::Add(s, S::Mul(S::Set(0.225f), S::Sub(S::Mul(s, Abs_V4F32(s)), s)));
}

// FastCos per lane (the same values).
inline ZuSimd::V4F32 FastCos_V4F32(ZuSimd::V4F32 in_x) {
  namespace S = ZuSimd;
  using namespace TrigDetail;
  const S::V4I32 low = S::CmpLe(in_x, S::Set(kHalfPi));
  return FastSin_V4F32(S::Select(low, S::Add(in_x, S::Set(kHalfPi)), S::Sub(in_x, S::Set(kThreeHalfPi))));
}

}  // namespace ZuMath

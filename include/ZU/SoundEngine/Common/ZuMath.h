// Vector, interpolation and range helpers.
#pragma once

#include <cmath>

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

}  // namespace ZuMath

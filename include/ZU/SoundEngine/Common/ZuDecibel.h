// Fast decibel and gain conversions, used wherever volumes are combined, and the powers of 2 and e
// built the same way.
//
// 10^x is built from the bits of a float: x scaled to the exponent's fixed point, plus the bits of 1.0,
// gives an integer whose exponent field is the power of two and whose mantissa, turned back into a
// value in [1, 2), feeds a quadratic for the remaining fraction. Relative error below 2.5e-3.
//
// Inputs are clamped before the integer conversion so that every build gives the same bits:
//   x below -37 (dB below -740), -infinity and NaN give 0 (NaN is taken as silence);
//   x of exactly 0 gives exactly 1;
//   x above 38.5 (dB above 770), and +infinity, give the value at 38.5, the largest finite result.
#pragma once

#include <string.h>

#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuMath {

namespace DecibelDetail {

const ZuReal32 kMinExponent = -37.0f;  // 10^-37: below it the result is 0
const ZuReal32 kMaxExponent = 38.5f;   // keeps the exponent field below 255
const ZuReal32 kMaxdB = 770.0f;
const ZuReal32 kdBScale = 1393317.625f;    // 2^23 x log2(10) / 20
const ZuReal32 kPow10Scale = 27866352.0f;  // 2^23 x log2(10)
const ZuReal32 kPow2Scale = 8388608.0f;    // 2^23
const ZuReal32 kExpScale = 12102203.0f;    // 2^23 x log2(e)
const ZuReal32 kMinPow2 = -126.0f;         // below it the exponent field is 0: the result is 0
const ZuReal32 kMaxPow2 = 127.9f;          // keeps the exponent field below 255
const ZuReal32 kMaxExp = 88.0f;            // the same for base e
const ZuReal32 kOneBits = 1065353216.0f;   // the bits of 1.0
const ZuReal32 kC2 = 0.32518977f;
const ZuReal32 kC1 = 0.020805772f;
const ZuReal32 kC0 = 0.65304345f;

inline ZuReal32 FloatOfBits(ZuUInt32 in_bits) {
  ZuReal32 f;
  memcpy(&f, &in_bits, sizeof(f));
  return f;
}

inline ZuUInt32 BitsOfFloat(ZuReal32 in_f) {
  ZuUInt32 u;
  memcpy(&u, &in_f, sizeof(u));
  return u;
}

// in_fScaled (the exponent in the bits' fixed point plus kOneBits) is within [0, 2^31).
inline ZuReal32 Pow2FromBits(ZuReal32 in_fScaled) {
  const ZuUInt32 i = (ZuUInt32)in_fScaled;
  const ZuReal32 m = FloatOfBits((i & 0x007FFFFFu) | 0x3F800000u);
  const ZuReal32 e = FloatOfBits(i & 0xFF800000u);
  return ((m * kC2 + kC1) * m + kC0) * e;
}

// Calls are qualified: names of ZuMath (such as a Min or Max) must not be picked instead.
inline ZuSimd::V4F32 Pow2FromBits_V4F32(ZuSimd::V4F32 in_fScaled) {
  namespace S = ZuSimd;
  const S::V4I32 i = S::TruncToI32(in_fScaled);
  const S::V4F32 m = S::CastI32ToF32(S::OrI(S::AndI(i, S::SetI(0x007FFFFF)), S::SetI(0x3F800000)));
  const S::V4F32 e = S::CastI32ToF32(S::AndI(i, S::SetI((ZuInt32)0xFF800000u)));
  return S::Mul(S::Add(S::Mul(S::Add(S::Mul(m, S::Set(kC2)), S::Set(kC1)), m), S::Set(kC0)), e);
}

// The cuts on x, then the power from the clamped input.
inline ZuSimd::V4F32 Pow10Lanes_V4F32(ZuSimd::V4F32 in_x, ZuSimd::V4F32 in_input, ZuReal32 in_fMaxInput,
                                      ZuReal32 in_fScale) {
  namespace S = ZuSimd;
  const S::V4I32 keep = S::CmpGe(in_x, S::Set(kMinExponent));  // false for NaN
  const S::V4I32 one = S::CmpEq(in_x, S::Set(0.0f));
  // Lanes that are cut may hold anything here: they are replaced below.
  const S::V4F32 clamped = S::Max(S::Min(in_input, S::Set(in_fMaxInput)), S::Set(-in_fMaxInput));
  S::V4F32 r = Pow2FromBits_V4F32(S::Add(S::Mul(clamped, S::Set(in_fScale)), S::Set(kOneBits)));
  r = S::Select(one, S::Set(1.0f), r);
  return S::Select(keep, r, S::Set(0.0f));
}

}  // namespace DecibelDetail

namespace DecibelDetail {

// The cuts on x, then the power from the clamped input.
inline ZuReal32 Pow10Scalar(ZuReal32 in_x, ZuReal32 in_input, ZuReal32 in_fMaxInput, ZuReal32 in_fScale) {
  if (!(in_x >= kMinExponent)) return 0.0f;  // also NaN
  if (in_x == 0.0f) return 1.0f;
  if (in_input > in_fMaxInput) in_input = in_fMaxInput;
  return Pow2FromBits(in_input * in_fScale + kOneBits);
}

}  // namespace DecibelDetail

// 10 to the power in_x.
inline ZuReal32 FastPow10(ZuReal32 in_x) {
  using namespace DecibelDetail;
  return Pow10Scalar(in_x, in_x, kMaxExponent, kPow10Scale);
}

// 2 to the power in_y. Below -126 and for NaN 0; above 127.9 the value at 127.9. Unlike FastPow10,
// 0 gives the quadratic's value at 1 (0.999039), not exactly 1.
inline ZuReal32 FastPow2(ZuReal32 in_y) {
  using namespace DecibelDetail;
  if (!(in_y >= kMinPow2)) return 0.0f;
  if (in_y > kMaxPow2) in_y = kMaxPow2;
  return Pow2FromBits(in_y * kPow2Scale + kOneBits);
}

// e to the power in_x: 0 below -37 and for NaN; above 88 the value at 88; 0 gives 0.999039.
inline ZuReal32 FastExp(ZuReal32 in_x) {
  using namespace DecibelDetail;
  if (!(in_x >= kMinExponent)) return 0.0f;
  if (in_x > kMaxExp) in_x = kMaxExp;
  return Pow2FromBits(in_x * kExpScale + kOneBits);
}

// 2^(in_x x in_fMultiplier / 2^23) by the same recipe, with no cuts: the caller keeps
// in_x x in_fMultiplier within [-1065353216, 1082130432) so that the integer lies in [0, 2^31).
// The distortion curves' exponentials are of this form, each with its own multiplier below.
inline ZuReal32 FastPow2Scaled(ZuReal32 in_x, ZuReal32 in_fMultiplier) {
  using namespace DecibelDetail;
  return Pow2FromBits(in_x * in_fMultiplier + kOneBits);
}

inline ZuSimd::V4F32 FastPow2Scaled_V4F32(ZuSimd::V4F32 in_vx, ZuReal32 in_fMultiplier) {
  using namespace DecibelDetail;
  return Pow2FromBits_V4F32(ZuSimd::Add(ZuSimd::Mul(in_vx, ZuSimd::Set(in_fMultiplier)), ZuSimd::Set(kOneBits)));
}

// Multipliers of FastPow2Scaled: 10^(-x / 100), e^(-x), e^(-x / 5) and e^x.
const ZuReal32 kPow10NegHundredthMul = -278663.5f;
const ZuReal32 kExpNegMul = -12102203.0f;
const ZuReal32 kExpNegFifthMul = -2420440.8f;
const ZuReal32 kExpMul = 12102203.0f;

// The linear gain of a level in decibels.
inline ZuReal32 dBToLin(ZuReal32 in_fdB) {
  using namespace DecibelDetail;
  return Pow10Scalar(in_fdB * 0.05f, in_fdB, kMaxdB, kdBScale);
}

// log10 of a magnitude from its exponent field and a rational fit of the mantissa in [1, 2).
inline ZuReal32 Log10Approx(ZuReal32 in_f) {
  using namespace DecibelDetail;
  const ZuUInt32 bits = BitsOfFloat(in_f);
  const ZuReal32 E = (ZuReal32)((bits >> 23) & 0xFFu);
  const ZuReal32 m = FloatOfBits((bits & 0x007FFFFFu) | 0x3F800000u);
  const ZuReal32 m1 = m + 1.0f;
  return E * 0.30103f - 38.230812f + (1.1581186f * m * m * m - 1.1581186f) / (m1 * m1 * m1);
}

// Decibels of a linear gain (its magnitude; 0 gives about -764.6).
inline ZuReal32 FastLinTodB(ZuReal32 in_fLinear) { return 20.0f * Log10Approx(in_fLinear); }

// Log10Approx on four lanes, with the scalar form's bits in each: the same operations in the same
// order, and a correctly rounded division. Every intermediate is a normal float whatever the input
// (the exponent and mantissa are rebuilt from its bits), so NEON's flushing of subnormals cannot
// change a lane either.
inline ZuSimd::V4F32 Log10Approx_V4F32(ZuSimd::V4F32 in_v) {
  namespace S = ZuSimd;
  const S::V4I32 bits = S::CastF32ToI32(in_v);
  const S::V4F32 E = S::I32ToF32(S::AndI(S::ShrI<23>(bits), S::SetI(0xFF)));
  const S::V4F32 m = S::CastI32ToF32(S::OrI(S::AndI(bits, S::SetI(0x007FFFFF)), S::SetI(0x3F800000)));
  const S::V4F32 m1 = S::Add(m, S::Set(1.0f));
  const S::V4F32 c = S::Set(1.1581186f);
  const S::V4F32 num = S::Sub(S::Mul(S::Mul(S::Mul(c, m), m), m), c);
  const S::V4F32 den = S::Mul(S::Mul(m1, m1), m1);
  return S::Add(S::Sub(S::Mul(E, S::Set(0.30103f)), S::Set(38.230812f)), S::Div(num, den));
}

// The same on four lanes; each lane gives the bits of the scalar form.
inline ZuSimd::V4F32 dbToLin_V4F32(ZuSimd::V4F32 in_vdB) {
  using namespace DecibelDetail;
  return Pow10Lanes_V4F32(ZuSimd::Mul(in_vdB, ZuSimd::Set(0.05f)), in_vdB, kMaxdB, kdBScale);
}

inline ZuSimd::V4F32 FastPow10_V4F32(ZuSimd::V4F32 in_vx) {
  using namespace DecibelDetail;
  return Pow10Lanes_V4F32(in_vx, in_vx, kMaxExponent, kPow10Scale);
}

}  // namespace ZuMath

namespace ZU {

inline ZuReal32 dBToLin(ZuReal32 in_fdB) { return ZuMath::dBToLin(in_fdB); }

namespace SpeakerVolumes {
namespace Vector {

// Converts in_uCount levels in decibels to linear gains, in place.
void dBToLin(ZuReal32* io_pVolumes, ZuUInt32 in_uCount);

}  // namespace Vector
}  // namespace SpeakerVolumes

}  // namespace ZU

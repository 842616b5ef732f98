// The one small 4-lane float vector layer: NEON on Arm, SSE2 on x86_64, and a scalar form that every
// build has (ZuSimd::Scalar), so the native form can be checked against it. ZuSimd:: names the native
// form unless ZU_SIMD_FORCE_SCALAR is defined for the whole build.
//
// Masks are integer vectors with all bits set in true lanes. Comparisons with NaN are false. Min and
// Max with a NaN lane, and TruncToI32 of a lane outside the int32 range, give unspecified lane values
// that differ between forms: callers clamp or mask such lanes.
#pragma once

#include <string.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

#if !defined(ZU_SIMD_FORCE_SCALAR)
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define ZU_SIMD_NEON 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#define ZU_SIMD_SSE2 1
#endif
#endif

namespace ZuSimd {

namespace Scalar {

struct V4F32 {
  ZuReal32 f[4];
};
struct V4I32 {
  ZuInt32 i[4];
};

#define ZU_SIMD_SCALAR_F(name, expr)                 \
  inline V4F32 name(const V4F32& a, const V4F32& b) { \
    V4F32 r;                                          \
    for (int l = 0; l < 4; ++l) {                     \
      const ZuReal32 x = a.f[l], y = b.f[l];          \
      r.f[l] = (expr);                                \
    }                                                 \
    return r;                                         \
  }
#define ZU_SIMD_SCALAR_CMP(name, expr)               \
  inline V4I32 name(const V4F32& a, const V4F32& b) { \
    V4I32 r;                                          \
    for (int l = 0; l < 4; ++l) {                     \
      const ZuReal32 x = a.f[l], y = b.f[l];          \
      r.i[l] = (expr) ? -1 : 0;                       \
    }                                                 \
    return r;                                         \
  }
#define ZU_SIMD_SCALAR_I(name, expr)                 \
  inline V4I32 name(const V4I32& a, const V4I32& b) { \
    V4I32 r;                                          \
    for (int l = 0; l < 4; ++l) {                     \
      const ZuUInt32 x = (ZuUInt32)a.i[l];            \
      const ZuUInt32 y = (ZuUInt32)b.i[l];            \
      r.i[l] = (ZuInt32)(expr);                       \
    }                                                 \
    return r;                                         \
  }

inline V4F32 Load(const ZuReal32* in_p) {
  V4F32 r;
  memcpy(r.f, in_p, sizeof(r.f));
  return r;
}
inline void Store(ZuReal32* out_p, const V4F32& a) { memcpy(out_p, a.f, sizeof(a.f)); }
inline V4F32 Set(ZuReal32 in_f) { return V4F32{{in_f, in_f, in_f, in_f}}; }
inline V4I32 SetI(ZuInt32 in_i) { return V4I32{{in_i, in_i, in_i, in_i}}; }
// Lanes 0..3 from four values held in registers (no round trip through memory).
inline V4F32 Set4(ZuReal32 a, ZuReal32 b, ZuReal32 c, ZuReal32 d) { return V4F32{{a, b, c, d}}; }

ZU_SIMD_SCALAR_F(Add, x + y)
ZU_SIMD_SCALAR_F(Sub, x - y)
ZU_SIMD_SCALAR_F(Mul, x* y)
ZU_SIMD_SCALAR_F(Div, x / y)
ZU_SIMD_SCALAR_F(Min, x < y ? x : y)
ZU_SIMD_SCALAR_F(Max, x > y ? x : y)
ZU_SIMD_SCALAR_CMP(CmpLt, x < y)
ZU_SIMD_SCALAR_CMP(CmpLe, x <= y)
ZU_SIMD_SCALAR_CMP(CmpGt, x > y)
ZU_SIMD_SCALAR_CMP(CmpGe, x >= y)
ZU_SIMD_SCALAR_CMP(CmpEq, x == y)
ZU_SIMD_SCALAR_I(AndI, x& y)
ZU_SIMD_SCALAR_I(OrI, x | y)
ZU_SIMD_SCALAR_I(AndNotI, ~x & y)  // (not a) and b

#undef ZU_SIMD_SCALAR_F
#undef ZU_SIMD_SCALAR_CMP

// ---- 32-bit integer lanes, wrapping ----
ZU_SIMD_SCALAR_I(AddI, x + y)
ZU_SIMD_SCALAR_I(SubI, x - y)
#undef ZU_SIMD_SCALAR_I
inline V4I32 SetI4(ZuInt32 a, ZuInt32 b, ZuInt32 c, ZuInt32 d) { return V4I32{{a, b, c, d}}; }
// The high 32 bits of four 64-bit integers.
inline V4I32 HighWords4(ZuUInt64 a, ZuUInt64 b, ZuUInt64 c, ZuUInt64 d) {
  return V4I32{{(ZuInt32)(ZuUInt32)(a >> 32), (ZuInt32)(ZuUInt32)(b >> 32), (ZuInt32)(ZuUInt32)(c >> 32),
                (ZuInt32)(ZuUInt32)(d >> 32)}};
}
// Shifts by a constant: left, right logical, right arithmetic.
template <int N>
inline V4I32 ShlI(const V4I32& a) {
  V4I32 r;
  for (int l = 0; l < 4; ++l) r.i[l] = (ZuInt32)((ZuUInt32)a.i[l] << N);
  return r;
}
template <int N>
inline V4I32 ShrI(const V4I32& a) {
  V4I32 r;
  for (int l = 0; l < 4; ++l) r.i[l] = (ZuInt32)((ZuUInt32)a.i[l] >> N);
  return r;
}
template <int N>
inline V4I32 SarI(const V4I32& a) {
  V4I32 r;
  for (int l = 0; l < 4; ++l) r.i[l] = a.i[l] < 0 ? (ZuInt32)~(~(ZuUInt32)a.i[l] >> N) : (ZuInt32)((ZuUInt32)a.i[l] >> N);
  return r;
}
// The two 16-bit halves of each lane added separately, each wrapping.
inline V4I32 AddI16(const V4I32& a, const V4I32& b) {
  V4I32 r;
  for (int l = 0; l < 4; ++l) {
    const ZuUInt32 x = (ZuUInt32)a.i[l], y = (ZuUInt32)b.i[l];
    r.i[l] = (ZuInt32)((((x >> 16) + (y >> 16)) << 16) | ((x + y) & 0xFFFFu));
  }
  return r;
}
// The low 32 bits of a x u, for b holding the unsigned 16-bit u in both halves of a lane.
inline V4I32 MulLoU16(const V4I32& a, const V4I32& b) {
  V4I32 r;
  for (int l = 0; l < 4; ++l) r.i[l] = (ZuInt32)((ZuUInt32)a.i[l] * ((ZuUInt32)b.i[l] & 0xFFFFu));
  return r;
}
// Lane l from the 4 bytes at in_p[l], which need no alignment.
inline V4I32 LoadI32At(const void* p0, const void* p1, const void* p2, const void* p3) {
  V4I32 r;
  memcpy(&r.i[0], p0, 4);
  memcpy(&r.i[1], p1, 4);
  memcpy(&r.i[2], p2, 4);
  memcpy(&r.i[3], p3, 4);
  return r;
}
// Lane l of out_first from the 4 bytes at in_p[l], of out_second from the 4 bytes after them.
inline void LoadI32PairsAt(const void* p0, const void* p1, const void* p2, const void* p3, V4I32& out_first,
                           V4I32& out_second) {
  const void* p[4] = {p0, p1, p2, p3};
  for (int l = 0; l < 4; ++l) {
    memcpy(&out_first.i[l], p[l], 4);
    memcpy(&out_second.i[l], static_cast<const unsigned char*>(p[l]) + 4, 4);
  }
}

// Lanes of a where the mask is set, of b elsewhere.
inline V4F32 Select(const V4I32& in_mask, const V4F32& a, const V4F32& b) {
  V4F32 r;
  for (int l = 0; l < 4; ++l) r.f[l] = in_mask.i[l] ? a.f[l] : b.f[l];
  return r;
}

// Toward zero; lanes outside the int32 range (and NaN) give INT32_MIN, without undefined behaviour.
inline V4I32 TruncToI32(const V4F32& a) {
  V4I32 r;
  for (int l = 0; l < 4; ++l) {
    const ZuReal32 x = a.f[l];
    r.i[l] = (x >= -2147483648.0f && x < 2147483648.0f) ? (ZuInt32)x : (ZuInt32)0x80000000u;
  }
  return r;
}
inline V4F32 I32ToF32(const V4I32& a) {
  V4F32 r;
  for (int l = 0; l < 4; ++l) r.f[l] = (ZuReal32)a.i[l];
  return r;
}
inline V4I32 CastF32ToI32(const V4F32& a) {
  V4I32 r;
  memcpy(r.i, a.f, sizeof(r.i));
  return r;
}
inline V4F32 CastI32ToF32(const V4I32& a) {
  V4F32 r;
  memcpy(r.f, a.i, sizeof(r.f));
  return r;
}
inline ZuReal32 Lane(const V4F32& a, int in_lane) { return a.f[in_lane]; }
inline ZuInt32 LaneI(const V4I32& a, int in_lane) { return a.i[in_lane]; }
// Whether any lane of a mask is set.
inline bool AnyI(const V4I32& a) { return (a.i[0] | a.i[1] | a.i[2] | a.i[3]) != 0; }

// Rows a, b, c, d become columns: afterwards a holds lane 0 of each, b lane 1, and so on.
inline void Transpose4(V4F32& a, V4F32& b, V4F32& c, V4F32& d) {
  V4F32 m[4] = {a, b, c, d};
  for (int r = 0; r < 4; ++r) {
    a.f[r] = m[r].f[0];
    b.f[r] = m[r].f[1];
    c.f[r] = m[r].f[2];
    d.f[r] = m[r].f[3];
  }
}
// a0 b0 a1 b1 and a2 b2 a3 b3.
inline V4F32 ZipLo(const V4F32& a, const V4F32& b) { return V4F32{{a.f[0], b.f[0], a.f[1], b.f[1]}}; }
inline V4F32 ZipHi(const V4F32& a, const V4F32& b) { return V4F32{{a.f[2], b.f[2], a.f[3], b.f[3]}}; }
// Lanes swapped within each pair: (a1, a0, a3, a2), the real and imaginary parts of two complex values.
inline V4F32 SwapPairs(const V4F32& a) { return V4F32{{a.f[1], a.f[0], a.f[3], a.f[2]}}; }
// The same swap into a register of its own, for code bound by throughput rather than latency (x86: the
// integer shuffle, which leaves its source alone where shufps overwrites it: a register copy less; its
// pass between the integer and float units may add a cycle of latency).
inline V4F32 SwapPairsApart(const V4F32& a) { return SwapPairs(a); }
// The two pairs exchanged: (a2, a3, a0, a1), two complex values in reverse order.
inline V4F32 SwapHalves(const V4F32& a) { return V4F32{{a.f[2], a.f[3], a.f[0], a.f[1]}}; }
// The first pairs of a and b, (a0, a1, b0, b1), and the second pairs, (a2, a3, b2, b3).
inline V4F32 LowHalves(const V4F32& a, const V4F32& b) { return V4F32{{a.f[0], a.f[1], b.f[0], b.f[1]}}; }
inline V4F32 HighHalves(const V4F32& a, const V4F32& b) { return V4F32{{a.f[2], a.f[3], b.f[2], b.f[3]}}; }
// (a2, a3, b0, b1).
inline V4F32 HighLow(const V4F32& a, const V4F32& b) { return V4F32{{a.f[2], a.f[3], b.f[0], b.f[1]}}; }
// Each pair's first lane, or its second, in both lanes: (a0, a0, a2, a2) and (a1, a1, a3, a3).
inline V4F32 DupEven(const V4F32& a) { return V4F32{{a.f[0], a.f[0], a.f[2], a.f[2]}}; }
inline V4F32 DupOdd(const V4F32& a) { return V4F32{{a.f[1], a.f[1], a.f[3], a.f[3]}}; }
// The lanes moved up by one, (0, a0, a1, a2), and the last lane in all four.
inline V4F32 ShiftUp1(const V4F32& a) { return V4F32{{0.0f, a.f[0], a.f[1], a.f[2]}}; }
inline V4F32 DupLast(const V4F32& a) { return V4F32{{a.f[3], a.f[3], a.f[3], a.f[3]}}; }
// The sign bits of a flipped where the mask has them set (a mask of sign bits negates those lanes).
inline V4F32 XorSign(const V4F32& a, const V4I32& in_mask) {
  V4F32 r;
  for (int l = 0; l < 4; ++l) {
    ZuUInt32 u;
    memcpy(&u, &a.f[l], 4);
    u ^= (ZuUInt32)in_mask.i[l];
    memcpy(&r.f[l], &u, 4);
  }
  return r;
}
// Two floats: lanes 0 and 1, or lanes 2 and 3.
inline void StoreLo2(ZuReal32* out_p, const V4F32& a) { memcpy(out_p, a.f, 2 * sizeof(ZuReal32)); }
inline void StoreHi2(ZuReal32* out_p, const V4F32& a) { memcpy(out_p, a.f + 2, 2 * sizeof(ZuReal32)); }
// Two floats from each of two places: (lo0, lo1, hi0, hi1).
inline V4F32 LoadHalves(const ZuReal32* in_pLo, const ZuReal32* in_pHi) {
  return V4F32{{in_pLo[0], in_pLo[1], in_pHi[0], in_pHi[1]}};
}
// Four 16-bit integers, each lane saturated to [-32768, 32767].
inline void StoreSatI16(ZuInt16* out_p, const V4I32& a) {
  ZuInt16 s[4];
  for (int l = 0; l < 4; ++l) s[l] = (ZuInt16)(a.i[l] < -32768 ? -32768 : (a.i[l] > 32767 ? 32767 : a.i[l]));
  memcpy(out_p, s, sizeof(s));
}
// Four 16-bit integers, sign-extended.
inline V4I32 LoadI16(const ZuInt16* in_p) {
  ZuInt16 s[4];
  memcpy(s, in_p, sizeof(s));
  return V4I32{{s[0], s[1], s[2], s[3]}};
}
// Eight 16-bit integers, sign-extended: the first four into out_lo, the last four into out_hi.
inline void LoadI16x8(const ZuInt16* in_p, V4I32& out_lo, V4I32& out_hi) {
  out_lo = LoadI16(in_p);
  out_hi = LoadI16(in_p + 4);
}
// Four interleaved pairs of 16-bit integers, sign-extended: the first of each pair into out_a, the
// second into out_b.
inline void LoadI16Pairs(const ZuInt16* in_p, V4I32& out_a, V4I32& out_b) {
  ZuInt16 s[8];
  memcpy(s, in_p, sizeof(s));
  out_a = V4I32{{s[0], s[2], s[4], s[6]}};
  out_b = V4I32{{s[1], s[3], s[5], s[7]}};
}
// Four interleaved pairs of floats: the first of each pair into out_a, the second into out_b.
inline void LoadF32Pairs(const ZuReal32* in_p, V4F32& out_a, V4F32& out_b) {
  ZuReal32 s[8];
  memcpy(s, in_p, sizeof(s));
  out_a = V4F32{{s[0], s[2], s[4], s[6]}};
  out_b = V4F32{{s[1], s[3], s[5], s[7]}};
}
// The even lanes of a then b, and the odd ones: (a0, a2, b0, b2), (a1, a3, b1, b3).
inline void Unzip(const V4F32& a, const V4F32& b, V4F32& out_even, V4F32& out_odd) {
  const V4F32 e = V4F32{{a.f[0], a.f[2], b.f[0], b.f[2]}}, o = V4F32{{a.f[1], a.f[3], b.f[1], b.f[3]}};
  out_even = e;
  out_odd = o;
}
// 16-bit samples as floats of full scale 1, x / 32768 exactly: four, eight in order, or four
// interleaved pairs as LoadI16Pairs splits them.
inline V4F32 I16ToUnitF32(const V4I32& a) { return Mul(I32ToF32(a), Set(1.0f / 32768.0f)); }
inline V4F32 LoadI16AsF32(const ZuInt16* in_p) { return I16ToUnitF32(LoadI16(in_p)); }
inline void LoadI16x8AsF32(const ZuInt16* in_p, V4F32& out_lo, V4F32& out_hi) {
  V4I32 lo, hi;
  LoadI16x8(in_p, lo, hi);
  out_lo = I16ToUnitF32(lo);
  out_hi = I16ToUnitF32(hi);
}
inline void LoadI16PairsAsF32(const ZuInt16* in_p, V4F32& out_a, V4F32& out_b) {
  V4I32 a, b;
  LoadI16Pairs(in_p, a, b);
  out_a = I16ToUnitF32(a);
  out_b = I16ToUnitF32(b);
}

// ---- Reciprocal and reciprocal square-root estimates and their refinement steps ----
// The values of the 32-bit Arm Advanced SIMD instructions (vrecpe, vrsqrte: 8 bits from a table of the
// mantissa's top bits; vrecps, vrsqrts: 2 - a b and (3 - a b) / 2), with that unit's fixed modes:
// denormal inputs and results are flushed to zero and every NaN result is the default NaN. The other
// forms emulate them bit for bit, so every build gives the same values.
namespace EstimateDetail {
// Fraction bits 22..15 of the estimate, by the input's mantissa bits 22..15.
extern const ZuUInt8 kRecipTable[256];
// By the scaled input 128..511 less 128: 128 + mantissa bits 22..16 for an odd exponent, 256 + bits
// 22..15 for an even one.
extern const ZuUInt8 kRSqrtTable[384];

const ZuUInt32 kDefaultNaN = 0x7FC00000u;

inline ZuUInt32 RecipEstimateBits(ZuUInt32 in_u) {
  const ZuUInt32 sign = in_u & 0x80000000u, e = (in_u >> 23) & 0xFFu, m = in_u & 0x7FFFFFu;
  if (e == 0xFFu) return m ? kDefaultNaN : sign;  // 1 / inf = 0
  if (e == 0) return sign | 0x7F800000u;         // zero and denormals: inf
  if (e >= 253u) return sign;                     // the result would be denormal
  return sign | ((253u - e) << 23) | ((ZuUInt32)kRecipTable[m >> 15] << 15);
}
inline ZuUInt32 RSqrtEstimateBits(ZuUInt32 in_u) {
  const ZuUInt32 sign = in_u & 0x80000000u, e = (in_u >> 23) & 0xFFu, m = in_u & 0x7FFFFFu;
  if (e == 0xFFu && m) return kDefaultNaN;
  if (e == 0) return sign | 0x7F800000u;
  if (sign) return kDefaultNaN;
  if (e == 0xFFu) return 0;
  const ZuUInt32 idx = (e & 1u) ? (m >> 16) : 128u + (m >> 15);
  return (((380u - e) / 2u) << 23) | ((ZuUInt32)kRSqrtTable[idx] << 15);
}
inline ZuUInt32 FloatBits(ZuReal32 in_f) {
  ZuUInt32 u;
  memcpy(&u, &in_f, 4);
  return u;
}
inline ZuReal32 BitsFloat(ZuUInt32 in_u) {
  ZuReal32 f;
  memcpy(&f, &in_u, 4);
  return f;
}
// in_fConst - a b, then times in_fScale (exact: 1 or 1/2), with the flushing of the step instructions
// and their one special case: inf times 0 counts as a product of 0.
inline ZuReal32 StepLane(ZuReal32 a, ZuReal32 b, ZuReal32 in_fConst, ZuReal32 in_fScale) {
  ZuUInt32 ua = FloatBits(a), ub = FloatBits(b);
  if ((ua & 0x7F800000u) == 0) ua &= 0x80000000u;
  if ((ub & 0x7F800000u) == 0) ub &= 0x80000000u;
  const ZuUInt32 ea = ua & 0x7FFFFFFFu, eb = ub & 0x7FFFFFFFu;
  if (ea > 0x7F800000u || eb > 0x7F800000u) return BitsFloat(kDefaultNaN);
  const bool infA = ea == 0x7F800000u, infB = eb == 0x7F800000u;
  if ((infA && eb == 0) || (infB && ea == 0)) return in_fConst * in_fScale;
  return (in_fConst - BitsFloat(ua) * BitsFloat(ub)) * in_fScale;
}
}  // namespace EstimateDetail

inline V4F32 RecipEstimate(const V4F32& a) {
  V4F32 r;
  for (int l = 0; l < 4; ++l)
    r.f[l] = EstimateDetail::BitsFloat(EstimateDetail::RecipEstimateBits(EstimateDetail::FloatBits(a.f[l])));
  return r;
}
inline V4F32 RSqrtEstimate(const V4F32& a) {
  V4F32 r;
  for (int l = 0; l < 4; ++l)
    r.f[l] = EstimateDetail::BitsFloat(EstimateDetail::RSqrtEstimateBits(EstimateDetail::FloatBits(a.f[l])));
  return r;
}
// 2 - a b: with e an estimate of 1 / a, e x RecipStep(a, e) is the refined one.
inline V4F32 RecipStep(const V4F32& a, const V4F32& b) {
  V4F32 r;
  for (int l = 0; l < 4; ++l) r.f[l] = EstimateDetail::StepLane(a.f[l], b.f[l], 2.0f, 1.0f);
  return r;
}
// (3 - a b) / 2: with e an estimate of 1 / sqrt(x), e x RSqrtStep(x e, e) is the refined one.
inline V4F32 RSqrtStep(const V4F32& a, const V4F32& b) {
  V4F32 r;
  for (int l = 0; l < 4; ++l) r.f[l] = EstimateDetail::StepLane(a.f[l], b.f[l], 3.0f, 0.5f);
  return r;
}

}  // namespace Scalar

#if defined(ZU_SIMD_NEON)
namespace Neon {

typedef float32x4_t V4F32;
typedef int32x4_t V4I32;

inline V4F32 Load(const ZuReal32* in_p) { return vld1q_f32(in_p); }
inline void Store(ZuReal32* out_p, V4F32 a) { vst1q_f32(out_p, a); }
inline V4F32 Set(ZuReal32 in_f) { return vdupq_n_f32(in_f); }
inline V4I32 SetI(ZuInt32 in_i) { return vdupq_n_s32(in_i); }
inline V4F32 Set4(ZuReal32 a, ZuReal32 b, ZuReal32 c, ZuReal32 d) {
  const V4F32 v = {a, b, c, d};
  return v;
}
inline V4F32 Add(V4F32 a, V4F32 b) { return vaddq_f32(a, b); }
inline V4F32 Sub(V4F32 a, V4F32 b) { return vsubq_f32(a, b); }
inline V4F32 Mul(V4F32 a, V4F32 b) { return vmulq_f32(a, b); }
// NEON has no division: four VFP divisions, correctly rounded like the scalar one (no reciprocal
// estimate, whose refinement would change the bits).
inline V4F32 Div(V4F32 a, V4F32 b) {
  V4F32 r = vdupq_n_f32(vgetq_lane_f32(a, 0) / vgetq_lane_f32(b, 0));
  r = vsetq_lane_f32(vgetq_lane_f32(a, 1) / vgetq_lane_f32(b, 1), r, 1);
  r = vsetq_lane_f32(vgetq_lane_f32(a, 2) / vgetq_lane_f32(b, 2), r, 2);
  return vsetq_lane_f32(vgetq_lane_f32(a, 3) / vgetq_lane_f32(b, 3), r, 3);
}
inline V4F32 Min(V4F32 a, V4F32 b) { return vminq_f32(a, b); }
inline V4F32 Max(V4F32 a, V4F32 b) { return vmaxq_f32(a, b); }
inline V4I32 CmpLt(V4F32 a, V4F32 b) { return vreinterpretq_s32_u32(vcltq_f32(a, b)); }
inline V4I32 CmpLe(V4F32 a, V4F32 b) { return vreinterpretq_s32_u32(vcleq_f32(a, b)); }
inline V4I32 CmpGt(V4F32 a, V4F32 b) { return vreinterpretq_s32_u32(vcgtq_f32(a, b)); }
inline V4I32 CmpGe(V4F32 a, V4F32 b) { return vreinterpretq_s32_u32(vcgeq_f32(a, b)); }
inline V4I32 CmpEq(V4F32 a, V4F32 b) { return vreinterpretq_s32_u32(vceqq_f32(a, b)); }
inline V4I32 AndI(V4I32 a, V4I32 b) { return vandq_s32(a, b); }
inline V4I32 OrI(V4I32 a, V4I32 b) { return vorrq_s32(a, b); }
inline V4I32 AndNotI(V4I32 a, V4I32 b) { return vbicq_s32(b, a); }

inline V4I32 AddI(V4I32 a, V4I32 b) { return vaddq_s32(a, b); }
inline V4I32 SubI(V4I32 a, V4I32 b) { return vsubq_s32(a, b); }
inline V4I32 SetI4(ZuInt32 a, ZuInt32 b, ZuInt32 c, ZuInt32 d) {
  const V4I32 v = {a, b, c, d};
  return v;
}
// A 64-bit integer's high half is a register of its own here: no shift.
inline V4I32 HighWords4(ZuUInt64 a, ZuUInt64 b, ZuUInt64 c, ZuUInt64 d) {
  return SetI4((ZuInt32)(ZuUInt32)(a >> 32), (ZuInt32)(ZuUInt32)(b >> 32), (ZuInt32)(ZuUInt32)(c >> 32),
               (ZuInt32)(ZuUInt32)(d >> 32));
}
template <int N>
inline V4I32 ShlI(V4I32 a) { return vshlq_n_s32(a, N); }
template <int N>
inline V4I32 ShrI(V4I32 a) { return vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(a), N)); }
template <int N>
inline V4I32 SarI(V4I32 a) { return vshrq_n_s32(a, N); }
inline V4I32 AddI16(V4I32 a, V4I32 b) {
  return vreinterpretq_s32_s16(vaddq_s16(vreinterpretq_s16_s32(a), vreinterpretq_s16_s32(b)));
}
inline V4I32 MulLoU16(V4I32 a, V4I32 b) { return vmulq_s32(a, vandq_s32(b, vdupq_n_s32(0xFFFF))); }
inline ZuInt32 ReadI32(const void* in_p) {
  ZuInt32 i;
  memcpy(&i, in_p, 4);
  return i;
}
inline V4I32 LoadI32At(const void* p0, const void* p1, const void* p2, const void* p3) {
  return SetI4(ReadI32(p0), ReadI32(p1), ReadI32(p2), ReadI32(p3));
}
// Byte loads: the element loads of the wider types may assume alignment.
inline void LoadI32PairsAt(const void* p0, const void* p1, const void* p2, const void* p3, V4I32& out_first,
                           V4I32& out_second) {
  const int32x4_t a = vreinterpretq_s32_u8(vcombine_u8(vld1_u8(static_cast<const uint8_t*>(p0)),
                                                       vld1_u8(static_cast<const uint8_t*>(p1))));
  const int32x4_t b = vreinterpretq_s32_u8(vcombine_u8(vld1_u8(static_cast<const uint8_t*>(p2)),
                                                       vld1_u8(static_cast<const uint8_t*>(p3))));
  const int32x4x2_t u = vuzpq_s32(a, b);
  out_first = u.val[0];
  out_second = u.val[1];
}
inline V4F32 Select(V4I32 in_mask, V4F32 a, V4F32 b) { return vbslq_f32(vreinterpretq_u32_s32(in_mask), a, b); }
inline V4I32 TruncToI32(V4F32 a) { return vcvtq_s32_f32(a); }
inline V4F32 I32ToF32(V4I32 a) { return vcvtq_f32_s32(a); }
inline V4I32 CastF32ToI32(V4F32 a) { return vreinterpretq_s32_f32(a); }
inline V4F32 CastI32ToF32(V4I32 a) { return vreinterpretq_f32_s32(a); }
inline ZuReal32 Lane(V4F32 a, int in_lane) {
  ZuReal32 f[4];
  vst1q_f32(f, a);
  return f[in_lane];
}
inline ZuInt32 LaneI(V4I32 a, int in_lane) {
  ZuInt32 i[4];
  vst1q_s32(i, a);
  return i[in_lane];
}
inline bool AnyI(V4I32 a) {
  const int32x2_t h = vorr_s32(vget_low_s32(a), vget_high_s32(a));
  return (vget_lane_s32(h, 0) | vget_lane_s32(h, 1)) != 0;
}
inline void Transpose4(V4F32& a, V4F32& b, V4F32& c, V4F32& d) {
  const float32x4x2_t ab = vtrnq_f32(a, b);  // a0 b0 a2 b2, a1 b1 a3 b3
  const float32x4x2_t cd = vtrnq_f32(c, d);
  a = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
  b = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
  c = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
  d = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
}
inline V4F32 ZipLo(V4F32 a, V4F32 b) { return vzipq_f32(a, b).val[0]; }
inline V4F32 ZipHi(V4F32 a, V4F32 b) { return vzipq_f32(a, b).val[1]; }
inline V4F32 SwapPairs(V4F32 a) { return vrev64q_f32(a); }
inline V4F32 SwapPairsApart(V4F32 a) { return SwapPairs(a); }
inline V4F32 SwapHalves(V4F32 a) { return vcombine_f32(vget_high_f32(a), vget_low_f32(a)); }
inline V4F32 LowHalves(V4F32 a, V4F32 b) { return vcombine_f32(vget_low_f32(a), vget_low_f32(b)); }
inline V4F32 HighHalves(V4F32 a, V4F32 b) { return vcombine_f32(vget_high_f32(a), vget_high_f32(b)); }
inline V4F32 HighLow(V4F32 a, V4F32 b) { return vcombine_f32(vget_high_f32(a), vget_low_f32(b)); }
inline V4F32 DupEven(V4F32 a) { return vtrnq_f32(a, a).val[0]; }
inline V4F32 DupOdd(V4F32 a) { return vtrnq_f32(a, a).val[1]; }
inline V4F32 ShiftUp1(V4F32 a) { return vextq_f32(vdupq_n_f32(0.0f), a, 3); }
inline V4F32 DupLast(V4F32 a) { return vdupq_lane_f32(vget_high_f32(a), 1); }
inline V4F32 XorSign(V4F32 a, V4I32 in_mask) {
  return vreinterpretq_f32_s32(veorq_s32(vreinterpretq_s32_f32(a), in_mask));
}
inline void StoreLo2(ZuReal32* out_p, V4F32 a) { vst1_f32(out_p, vget_low_f32(a)); }
inline void StoreHi2(ZuReal32* out_p, V4F32 a) { vst1_f32(out_p, vget_high_f32(a)); }
inline V4F32 LoadHalves(const ZuReal32* in_pLo, const ZuReal32* in_pHi) {
  return vcombine_f32(vld1_f32(in_pLo), vld1_f32(in_pHi));
}
inline void StoreSatI16(ZuInt16* out_p, V4I32 a) { vst1_s16(out_p, vqmovn_s32(a)); }
inline V4I32 LoadI16(const ZuInt16* in_p) { return vmovl_s16(vld1_s16(in_p)); }
inline void LoadI16x8(const ZuInt16* in_p, V4I32& out_lo, V4I32& out_hi) {
  const int16x8_t x = vld1q_s16(in_p);
  out_lo = vmovl_s16(vget_low_s16(x));
  out_hi = vmovl_s16(vget_high_s16(x));
}
inline void LoadI16Pairs(const ZuInt16* in_p, V4I32& out_a, V4I32& out_b) {
  const int16x4x2_t x = vld2_s16(in_p);
  out_a = vmovl_s16(x.val[0]);
  out_b = vmovl_s16(x.val[1]);
}
inline void LoadF32Pairs(const ZuReal32* in_p, V4F32& out_a, V4F32& out_b) {
  const float32x4x2_t x = vld2q_f32(in_p);
  out_a = x.val[0];
  out_b = x.val[1];
}
inline void Unzip(V4F32 a, V4F32 b, V4F32& out_even, V4F32& out_odd) {
  const float32x4x2_t x = vuzpq_f32(a, b);
  out_even = x.val[0];
  out_odd = x.val[1];
}
// The samples are widened into the high half of each lane (x * 65536), which the conversion with 31
// fraction bits turns into x / 32768 exactly, in one step with the scaling.
inline V4F32 Q31ToF32(V4I32 a) { return vcvtq_n_f32_s32(a, 31); }
inline V4F32 LoadI16AsF32(const ZuInt16* in_p) { return Q31ToF32(vshll_n_s16(vld1_s16(in_p), 16)); }
inline void LoadI16x8AsF32(const ZuInt16* in_p, V4F32& out_lo, V4F32& out_hi) {
  const int16x8_t x = vld1q_s16(in_p);
  out_lo = Q31ToF32(vshll_n_s16(vget_low_s16(x), 16));
  out_hi = Q31ToF32(vshll_n_s16(vget_high_s16(x), 16));
}
inline void LoadI16PairsAsF32(const ZuInt16* in_p, V4F32& out_a, V4F32& out_b) {
  const int16x4x2_t x = vld2_s16(in_p);
  out_a = Q31ToF32(vshll_n_s16(x.val[0], 16));
  out_b = Q31ToF32(vshll_n_s16(x.val[1], 16));
}

inline V4F32 RecipEstimate(V4F32 a) { return vrecpeq_f32(a); }
inline V4F32 RSqrtEstimate(V4F32 a) { return vrsqrteq_f32(a); }
inline V4F32 RecipStep(V4F32 a, V4F32 b) { return vrecpsq_f32(a, b); }
inline V4F32 RSqrtStep(V4F32 a, V4F32 b) { return vrsqrtsq_f32(a, b); }

}  // namespace Neon
namespace Native = Neon;
#elif defined(ZU_SIMD_SSE2)
namespace Sse {

typedef __m128 V4F32;
typedef __m128i V4I32;

inline V4F32 Load(const ZuReal32* in_p) { return _mm_loadu_ps(in_p); }
inline void Store(ZuReal32* out_p, V4F32 a) { _mm_storeu_ps(out_p, a); }
inline V4F32 Set(ZuReal32 in_f) { return _mm_set1_ps(in_f); }
inline V4I32 SetI(ZuInt32 in_i) { return _mm_set1_epi32(in_i); }
inline V4F32 Set4(ZuReal32 a, ZuReal32 b, ZuReal32 c, ZuReal32 d) { return _mm_setr_ps(a, b, c, d); }
inline V4F32 Add(V4F32 a, V4F32 b) { return _mm_add_ps(a, b); }
inline V4F32 Sub(V4F32 a, V4F32 b) { return _mm_sub_ps(a, b); }
inline V4F32 Mul(V4F32 a, V4F32 b) { return _mm_mul_ps(a, b); }
inline V4F32 Div(V4F32 a, V4F32 b) { return _mm_div_ps(a, b); }
inline V4F32 Min(V4F32 a, V4F32 b) { return _mm_min_ps(a, b); }
inline V4F32 Max(V4F32 a, V4F32 b) { return _mm_max_ps(a, b); }
inline V4I32 CmpLt(V4F32 a, V4F32 b) { return _mm_castps_si128(_mm_cmplt_ps(a, b)); }
inline V4I32 CmpLe(V4F32 a, V4F32 b) { return _mm_castps_si128(_mm_cmple_ps(a, b)); }
inline V4I32 CmpGt(V4F32 a, V4F32 b) { return _mm_castps_si128(_mm_cmpgt_ps(a, b)); }
inline V4I32 CmpGe(V4F32 a, V4F32 b) { return _mm_castps_si128(_mm_cmpge_ps(a, b)); }
inline V4I32 CmpEq(V4F32 a, V4F32 b) { return _mm_castps_si128(_mm_cmpeq_ps(a, b)); }
inline V4I32 AndI(V4I32 a, V4I32 b) { return _mm_and_si128(a, b); }
inline V4I32 OrI(V4I32 a, V4I32 b) { return _mm_or_si128(a, b); }
inline V4I32 AndNotI(V4I32 a, V4I32 b) { return _mm_andnot_si128(a, b); }

inline V4I32 AddI(V4I32 a, V4I32 b) { return _mm_add_epi32(a, b); }
inline V4I32 SubI(V4I32 a, V4I32 b) { return _mm_sub_epi32(a, b); }
inline V4I32 SetI4(ZuInt32 a, ZuInt32 b, ZuInt32 c, ZuInt32 d) { return _mm_setr_epi32(a, b, c, d); }
// The odd halves of two pairs of 64-bit lanes, one shuffle instead of four shifts and inserts.
inline V4I32 HighWords4(ZuUInt64 a, ZuUInt64 b, ZuUInt64 c, ZuUInt64 d) {
  const __m128 lo = _mm_castsi128_ps(_mm_set_epi64x((long long)b, (long long)a));
  const __m128 hi = _mm_castsi128_ps(_mm_set_epi64x((long long)d, (long long)c));
  return _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
}
template <int N>
inline V4I32 ShlI(V4I32 a) { return _mm_slli_epi32(a, N); }
template <int N>
inline V4I32 ShrI(V4I32 a) { return _mm_srli_epi32(a, N); }
template <int N>
inline V4I32 SarI(V4I32 a) { return _mm_srai_epi32(a, N); }
inline V4I32 AddI16(V4I32 a, V4I32 b) { return _mm_add_epi16(a, b); }
// SSE2 has no 32-bit multiply of four lanes; with u in both halves, the low half's 16 x 16 product
// (low and high parts) and the high half's low part add up to the low 32 bits.
inline V4I32 MulLoU16(V4I32 a, V4I32 b) {
  return _mm_add_epi32(_mm_mullo_epi16(a, b), _mm_slli_epi32(_mm_mulhi_epu16(a, b), 16));
}
inline __m128i LoadI32Lane(const void* in_p) {
  ZuInt32 i;
  memcpy(&i, in_p, 4);
  return _mm_cvtsi32_si128(i);
}
inline __m128i LoadI64Lane(const void* in_p) {
  return _mm_loadl_epi64(static_cast<const __m128i*>(in_p));
}
inline V4I32 LoadI32At(const void* p0, const void* p1, const void* p2, const void* p3) {
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(LoadI32Lane(p0), LoadI32Lane(p1)),
                            _mm_unpacklo_epi32(LoadI32Lane(p2), LoadI32Lane(p3)));
}
inline void LoadI32PairsAt(const void* p0, const void* p1, const void* p2, const void* p3, V4I32& out_first,
                           V4I32& out_second) {
  const __m128 a = _mm_castsi128_ps(_mm_unpacklo_epi64(LoadI64Lane(p0), LoadI64Lane(p1)));
  const __m128 b = _mm_castsi128_ps(_mm_unpacklo_epi64(LoadI64Lane(p2), LoadI64Lane(p3)));
  out_first = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  out_second = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}
inline V4F32 Select(V4I32 in_mask, V4F32 a, V4F32 b) {
  const __m128 m = _mm_castsi128_ps(in_mask);
  return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
}
inline V4I32 TruncToI32(V4F32 a) { return _mm_cvttps_epi32(a); }
inline V4F32 I32ToF32(V4I32 a) { return _mm_cvtepi32_ps(a); }
inline V4I32 CastF32ToI32(V4F32 a) { return _mm_castps_si128(a); }
inline V4F32 CastI32ToF32(V4I32 a) { return _mm_castsi128_ps(a); }
inline ZuReal32 Lane(V4F32 a, int in_lane) {
  ZuReal32 f[4];
  _mm_storeu_ps(f, a);
  return f[in_lane];
}
inline ZuInt32 LaneI(V4I32 a, int in_lane) {
  ZuInt32 i[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(i), a);
  return i[in_lane];
}
inline bool AnyI(V4I32 a) { return _mm_movemask_epi8(a) != 0; }
inline void Transpose4(V4F32& a, V4F32& b, V4F32& c, V4F32& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }
inline V4F32 ZipLo(V4F32 a, V4F32 b) { return _mm_unpacklo_ps(a, b); }
inline V4F32 ZipHi(V4F32 a, V4F32 b) { return _mm_unpackhi_ps(a, b); }
inline V4F32 SwapPairs(V4F32 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
inline V4F32 SwapPairsApart(V4F32 a) {
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(a), _MM_SHUFFLE(2, 3, 0, 1)));
}
inline V4F32 SwapHalves(V4F32 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }
inline V4F32 LowHalves(V4F32 a, V4F32 b) { return _mm_movelh_ps(a, b); }
inline V4F32 HighHalves(V4F32 a, V4F32 b) { return _mm_movehl_ps(b, a); }
inline V4F32 HighLow(V4F32 a, V4F32 b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 3, 2)); }
inline V4F32 DupEven(V4F32 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 0, 0)); }
inline V4F32 DupOdd(V4F32 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 1, 1)); }
inline V4F32 ShiftUp1(V4F32 a) { return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(a), 4)); }
inline V4F32 DupLast(V4F32 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3)); }
inline V4F32 XorSign(V4F32 a, V4I32 in_mask) { return _mm_xor_ps(a, _mm_castsi128_ps(in_mask)); }
inline void StoreLo2(ZuReal32* out_p, V4F32 a) { _mm_storel_pi(reinterpret_cast<__m64*>(out_p), a); }
inline void StoreHi2(ZuReal32* out_p, V4F32 a) { _mm_storeh_pi(reinterpret_cast<__m64*>(out_p), a); }
inline V4F32 LoadHalves(const ZuReal32* in_pLo, const ZuReal32* in_pHi) {
  const V4F32 lo = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(in_pLo)));
  return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(in_pHi));
}
inline void StoreSatI16(ZuInt16* out_p, V4I32 a) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out_p), _mm_packs_epi32(a, a));
}
inline V4I32 LoadI16(const ZuInt16* in_p) {
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in_p));
  return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
}
inline void LoadI16x8(const ZuInt16* in_p, V4I32& out_lo, V4I32& out_hi) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_p));
  out_lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
  out_hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
}
inline void LoadI16Pairs(const ZuInt16* in_p, V4I32& out_a, V4I32& out_b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_p));
  out_a = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
  out_b = _mm_srai_epi32(x, 16);
}
inline void LoadF32Pairs(const ZuReal32* in_p, V4F32& out_a, V4F32& out_b) {
  const __m128 lo = _mm_loadu_ps(in_p), hi = _mm_loadu_ps(in_p + 4);
  out_a = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  out_b = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}
inline void Unzip(V4F32 a, V4F32 b, V4F32& out_even, V4F32& out_odd) {
  out_even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  out_odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
// The samples go into the high half of each lane (x * 65536, an unpack with zero below), which
// converts exactly and scales by 2^-31 exactly to x / 32768: no arithmetic shift to sign-extend.
inline V4F32 Q31ToF32(V4I32 a) { return _mm_mul_ps(_mm_cvtepi32_ps(a), _mm_set1_ps(1.0f / 2147483648.0f)); }
// Samples in order need no conversion instruction: x + 32768 in the low mantissa bits of 256.0f
// (an unpack with its upper half) is the float 256 + (x + 32768) / 32768, and less 257 that is
// x / 32768, exactly (both operands of the subtraction lie within a factor of two).
inline V4F32 I16OffsetLanesToF32(__m128i in_offset, bool in_bHigh) {
  const __m128i e = _mm_set1_epi16(0x4380);
  const __m128i bits = in_bHigh ? _mm_unpackhi_epi16(in_offset, e) : _mm_unpacklo_epi16(in_offset, e);
  return _mm_sub_ps(_mm_castsi128_ps(bits), _mm_set1_ps(257.0f));
}
inline __m128i I16Offset(__m128i in_x) { return _mm_xor_si128(in_x, _mm_set1_epi16(static_cast<short>(0x8000))); }
inline V4F32 LoadI16AsF32(const ZuInt16* in_p) {
  return I16OffsetLanesToF32(I16Offset(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in_p))), false);
}
inline void LoadI16x8AsF32(const ZuInt16* in_p, V4F32& out_lo, V4F32& out_hi) {
  const __m128i u = I16Offset(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in_p)));
  out_lo = I16OffsetLanesToF32(u, false);
  out_hi = I16OffsetLanesToF32(u, true);
}
inline void LoadI16PairsAsF32(const ZuInt16* in_p, V4F32& out_a, V4F32& out_b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_p));
  out_a = Q31ToF32(_mm_slli_epi32(x, 16));
  out_b = Q31ToF32(_mm_and_si128(x, _mm_set1_epi32(static_cast<int>(0xFFFF0000u))));
}

// The estimates compute the table entries in the lanes: the reciprocal one is floor(512 / d + 1/2)
// with d = (513 + 2 idx) / 512, the square-root one floor(512 / sqrt(d') + 1/2) with d' the
// instruction's odd-rounded 9-bit input over 256 (both are the instruction's halving, rounded up, of
// the truncated quotient or of the ceiling of the root). Both lie in [256, 512), so their float's
// mantissa bits 22..15 are the entry. The reciprocal's comes from one correctly rounded division; the
// square root's from the fast estimate instruction refined by one Newton step, which leaves it within
// 2.5e-4 of its value for any estimate the instruction may give (it is only specified to 1.5 x
// 2^-12). None of the values lies closer than 2.5e-3 to an integer, so the bits are exact (checked
// against the tables over all inputs by the tests, and the square root's with the extreme estimates).
// Lanes with special inputs are rare in signal work, so they are patched only when a vector has one.
inline __m128i SelectI(__m128i in_mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(in_mask, a), _mm_andnot_si128(in_mask, b));
}
// Every NaN lane of a becomes the default NaN.
inline __m128i DefaultNaNs(V4F32 a, __m128i r) {
  return SelectI(_mm_castps_si128(_mm_cmpunord_ps(a, a)), _mm_set1_epi32((int)Scalar::EstimateDetail::kDefaultNaN), r);
}
// 512 / sqrt(d) + 1/2 from d / 65536 (d in [1, 4)) and an estimate of its reciprocal square root.
__attribute__((always_inline)) inline __m128 RSqrtEntryFromSeed(__m128 in_dd, __m128 in_y0) {
  const __m128 p = _mm_mul_ps(_mm_mul_ps(in_dd, in_y0), in_y0);
  return _mm_add_ps(_mm_mul_ps(in_y0, _mm_sub_ps(_mm_set1_ps(3.0f), p)), _mm_set1_ps(0.5f));
}
// The reciprocal table entry in bits 22..15 for the mantissa bits 22..15 of u (the rest cleared).
__attribute__((always_inline)) inline __m128i RecipEntryBits(__m128i u) {
  // d / 512 = (1 + idx / 256 + 1 / 512) / 512.
  const __m128 dd = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(u, _mm_set1_epi32(0x7F8000)), _mm_set1_epi32(0x3B004000)));
  const __m128 num = _mm_castsi128_ps(
      _mm_or_si128(_mm_and_si128(_mm_srli_epi32(u, 10), _mm_set1_epi32(0x1FE0)), _mm_set1_epi32(0x3F802010)));
  return _mm_and_si128(_mm_castps_si128(_mm_div_ps(num, dd)), _mm_set1_epi32(0x7F8000));
}
// The reciprocal estimate of every lane taken as ordinary (exponent 1..252).
__attribute__((always_inline)) inline __m128i RecipEstimateOrdinaryBits(__m128i u) {
  // Sign and (253 - e) in the exponent field at once: a set sign bit of u comes back set.
  const __m128i top = _mm_sub_epi32(_mm_set1_epi32(253 << 23), _mm_and_si128(u, _mm_set1_epi32((int)0xFF800000u)));
  return _mm_or_si128(top, RecipEntryBits(u));
}
// The same, and whether a lane is not ordinary.
__attribute__((always_inline)) inline V4F32 RecipEstimateOrdinary(V4F32 a, bool& out_bSpecial) {
  const __m128i u = _mm_castps_si128(a);
  const __m128i ue = _mm_and_si128(u, _mm_set1_epi32(0x7F800000));
  const __m128i special = _mm_or_si128(_mm_cmpgt_epi32(ue, _mm_set1_epi32(252 << 23)), _mm_cmpeq_epi32(ue, _mm_setzero_si128()));
  out_bSpecial = _mm_movemask_epi8(special) != 0;
  return _mm_castsi128_ps(RecipEstimateOrdinaryBits(u));
}
inline V4F32 RecipEstimate(V4F32 a) {
  bool bSpecial;
  __m128i r = _mm_castps_si128(RecipEstimateOrdinary(a, bSpecial));
  if (!bSpecial) return _mm_castsi128_ps(r);
  const __m128i u = _mm_castps_si128(a), kExp = _mm_set1_epi32(0x7F800000);
  const __m128i sign = _mm_and_si128(u, _mm_set1_epi32((int)0x80000000u)), ue = _mm_and_si128(u, kExp);
  r = SelectI(_mm_cmpgt_epi32(ue, _mm_set1_epi32(252 << 23)), sign, r);  // inf and denormal results
  r = SelectI(_mm_cmpeq_epi32(ue, _mm_setzero_si128()), _mm_or_si128(sign, kExp), r);
  return _mm_castsi128_ps(DefaultNaNs(a, r));
}
// Sign bits set in the lanes the square-root estimate does not take as ordinary (zero, denormal,
// infinite, NaN or negative).
__attribute__((always_inline)) inline __m128i RSqrtSpecialLanes(__m128i u) {
  const __m128i kExp = _mm_set1_epi32(0x7F800000);
  const __m128i ue = _mm_and_si128(u, kExp);
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(ue, _mm_setzero_si128()), _mm_cmpeq_epi32(ue, kExp)), u);
}
// The square-root table entry, as a float in [256, 512) whose bits 22..15 are the entry.
__attribute__((always_inline)) inline __m128 RSqrtEntry(__m128i u) {
  // d' = 1 + bits 22..16 / 128 + 1 / 256 for an odd exponent, twice that for an even one (one more in
  // the exponent when its low bit is clear), over 65536.
  const __m128i d1 = _mm_xor_si128(_mm_and_si128(u, _mm_set1_epi32(0xFF0000)), _mm_set1_epi32(0x800000));
  const __m128 dd = _mm_castsi128_ps(_mm_add_epi32(d1, _mm_set1_epi32(0x37808000)));
  return RSqrtEntryFromSeed(dd, _mm_rsqrt_ps(dd));
}
// The square-root estimate of every lane taken as ordinary (positive, exponent 1..254), and whether a
// lane is not.
__attribute__((always_inline)) inline __m128i RSqrtEstimateOrdinaryBits(__m128i u, bool& out_bSpecial) {
  const __m128i frac = _mm_and_si128(_mm_castps_si128(RSqrtEntry(u)), _mm_set1_epi32(0x7F8000));
  // (380 - e) / 2 in the exponent field from e in place; the halving's remainder falls below it.
  const __m128i ex = _mm_sub_epi32(_mm_set1_epi32((int)(380u << 23)), _mm_and_si128(u, _mm_set1_epi32(0x7F800000)));
  out_bSpecial = _mm_movemask_ps(_mm_castsi128_ps(RSqrtSpecialLanes(u))) != 0;
  return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(ex, 1), _mm_set1_epi32(0x7F800000)), frac);
}
inline V4F32 RSqrtEstimate(V4F32 a) {
  const __m128i u = _mm_castps_si128(a), kExp = _mm_set1_epi32(0x7F800000);
  bool bSpecial;
  __m128i r = RSqrtEstimateOrdinaryBits(u, bSpecial);
  if (!bSpecial) return _mm_castsi128_ps(r);
  const __m128i zero = _mm_cmpeq_epi32(_mm_and_si128(u, kExp), _mm_setzero_si128());
  const __m128i sign = _mm_and_si128(u, _mm_set1_epi32((int)0x80000000u));
  r = _mm_andnot_si128(_mm_cmpeq_epi32(u, kExp), r);                                                    // +inf: 0
  r = SelectI(_mm_cmpeq_epi32(sign, _mm_setzero_si128()), r, _mm_set1_epi32((int)Scalar::EstimateDetail::kDefaultNaN));  // negative: NaN
  r = SelectI(zero, _mm_or_si128(sign, kExp), r);
  return _mm_castsi128_ps(DefaultNaNs(a, r));
}
// Unless an input is zero or denormal or the product gives NaN, the plain formula is the
// instruction's; otherwise the inputs are flushed and a NaN result comes only from a NaN input (the
// default NaN) or from inf times 0 (the constant).
inline V4F32 StepLanes(V4F32 a, V4F32 b, float in_fConst, float in_fScale) {
  const __m128i kExp = _mm_set1_epi32(0x7F800000), kSign = _mm_set1_epi32((int)0x80000000u);
  const __m128i zero = _mm_setzero_si128();
  __m128i ua = _mm_castps_si128(a), ub = _mm_castps_si128(b);
  const __m128i flushA = _mm_cmpeq_epi32(_mm_and_si128(ua, kExp), zero), flushB = _mm_cmpeq_epi32(_mm_and_si128(ub, kExp), zero);
  __m128 r = _mm_sub_ps(_mm_set1_ps(in_fConst), _mm_mul_ps(a, b));
  if (in_fScale != 1.0f) r = _mm_mul_ps(r, _mm_set1_ps(in_fScale));
  const __m128i bad = _mm_castps_si128(_mm_cmpunord_ps(r, r));
  if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(flushA, flushB), bad)) == 0) return r;
  // Denormals become zeros of their sign.
  ua = _mm_andnot_si128(_mm_andnot_si128(kSign, flushA), ua);
  ub = _mm_andnot_si128(_mm_andnot_si128(kSign, flushB), ub);
  r = _mm_sub_ps(_mm_set1_ps(in_fConst), _mm_mul_ps(_mm_castsi128_ps(ua), _mm_castsi128_ps(ub)));
  if (in_fScale != 1.0f) r = _mm_mul_ps(r, _mm_set1_ps(in_fScale));
  const __m128i special = SelectI(_mm_castps_si128(_mm_cmpunord_ps(a, b)),
                                  _mm_set1_epi32((int)Scalar::EstimateDetail::kDefaultNaN),
                                  _mm_castps_si128(_mm_set1_ps(in_fConst * in_fScale)));
  return _mm_castsi128_ps(SelectI(_mm_castps_si128(_mm_cmpunord_ps(r, r)), special, _mm_castps_si128(r)));
}
inline V4F32 RecipStep(V4F32 a, V4F32 b) { return StepLanes(a, b, 2.0f, 1.0f); }
inline V4F32 RSqrtStep(V4F32 a, V4F32 b) { return StepLanes(a, b, 3.0f, 0.5f); }
// The estimate times RecipStep(a, estimate): for ordinary lanes the step needs no flushing or patching.
__attribute__((noinline)) inline V4F32 RecipRefinedSpecial(V4F32 a) {
  const V4F32 e = RecipEstimate(a);
  return _mm_mul_ps(e, RecipStep(a, e));
}
__attribute__((always_inline)) inline V4F32 RecipRefined(V4F32 a) {
  bool bSpecial;
  const V4F32 e = RecipEstimateOrdinary(a, bSpecial);
  if (__builtin_expect(bSpecial, 0)) return RecipRefinedSpecial(a);
  return _mm_mul_ps(e, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(a, e)));
}
// RecipEstimate(RSqrtEstimate(a)): an ordinary input's square-root estimate (exponent 63..189) is
// ordinary for the reciprocal one, so one check covers both.
__attribute__((noinline)) inline V4F32 SqrtEstimateSpecial(V4F32 a) { return RecipEstimate(RSqrtEstimate(a)); }
// The same for ordinary lanes only, and whether a lane is not.
// The exponent goes straight from e to 253 - (380 - e) / 2 = (e + 127) / 2, and the square-root
// entry straight into the reciprocal's.
// In two halves: the result's exponent with the square-root entry below it, then the reciprocal entry
// of that in its place.
__attribute__((always_inline)) inline __m128i SqrtEstimateOrdinaryFirst(V4F32 a) {
  const __m128i u = _mm_castps_si128(a);
  const __m128i ex = _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(u, _mm_set1_epi32(127 << 23)), 1), _mm_set1_epi32(0x7F800000));
  return _mm_or_si128(ex, _mm_and_si128(_mm_castps_si128(RSqrtEntry(u)), _mm_set1_epi32(0x7F8000)));
}
__attribute__((always_inline)) inline V4F32 SqrtEstimateOrdinarySecond(__m128i in_first) {
  return _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(in_first, _mm_set1_epi32(0x7F800000)), RecipEntryBits(in_first)));
}
__attribute__((always_inline)) inline V4F32 SqrtEstimateOrdinaryUnchecked(V4F32 a) {
  return SqrtEstimateOrdinarySecond(SqrtEstimateOrdinaryFirst(a));
}
__attribute__((always_inline)) inline V4F32 SqrtEstimate(V4F32 a) {
  const V4F32 r = SqrtEstimateOrdinaryUnchecked(a);
  if (__builtin_expect(_mm_movemask_ps(_mm_castsi128_ps(RSqrtSpecialLanes(_mm_castps_si128(a)))) != 0, 0))
    return SqrtEstimateSpecial(a);
  return r;
}
}  // namespace Sse
namespace Native = Sse;
#else
namespace Native = Scalar;
#endif

#if defined(ZU_SIMD_FORCE_SCALAR)
using namespace Scalar;
#else
using namespace Native;
#endif

}  // namespace ZuSimd

typedef ZuSimd::V4F32 ZuV4F32;
typedef ZuSimd::V4I32 ZuV4I32;

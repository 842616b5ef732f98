#include "SoundEngine/Plugins/Common/FreqWindow.h"

#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuMath.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

namespace {
const float kPi = 3.1415927f;
const float kTwoPi = 6.2831855f;

// Four interleaved pairs from two vectors (a0 b0 a1 b1, a2 b2 a3 b3) into the a and b lanes, and back.
inline void Deinterleave(const float* in_p, ZuSimd::V4F32& out_a, ZuSimd::V4F32& out_b) {
  ZuSimd::LoadF32Pairs(in_p, out_a, out_b);
}
inline void Interleave(float* out_p, ZuSimd::V4F32 in_a, ZuSimd::V4F32 in_b) {
  ZuSimd::Store(out_p, ZuSimd::ZipLo(in_a, in_b));
  ZuSimd::Store(out_p + 4, ZuSimd::ZipHi(in_a, in_b));
}

inline void CartToPolQuad(float* io_p) {
  ZuSimd::V4F32 re, im;
  Deinterleave(io_p, re, im);
  const ZuSimd::V4F32 mag = ZuMath::SqrtEstimate_V4F32(ZuSimd::Add(ZuSimd::Mul(re, re), ZuSimd::Mul(im, im)));
  const ZuSimd::V4F32 phase = ZuSimd::Sub(ZuSimd::Set(0.0f), ZuMath::FastAtan2f_V4F32(im, re));
  Interleave(io_p, mag, phase);
}
#if defined(ZU_SIMD_SSE2) && !defined(ZU_SIMD_FORCE_SCALAR)
// The refined reciprocal of a lane taken as ordinary (exponent 1..252).
__attribute__((always_inline)) inline __m128 RecipRefinedOrdinary(__m128 a) {
  const __m128 e = _mm_castsi128_ps(ZuSimd::Sse::RecipEstimateOrdinaryBits(_mm_castps_si128(a)));
  return _mm_mul_ps(e, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(a, e)));
}
struct RecipRefinedOrdinaryOp {
  __attribute__((always_inline)) __m128 operator()(__m128 a) const { return RecipRefinedOrdinary(a); }
};
// Up to kBlockGroups groups of four pairs through the estimates' ordinary forms, in three passes: the
// power, the first half of its square-root estimate and the arctangent's first division; the
// arctangent up to its second division; that division, the magnitude's second half and the stores.
// Each pass is a short dependency chain per group, so the processor overlaps many groups (the whole
// conversion is one chain too long for that). One check for special lanes over the block, before
// anything is written: then every group goes through the general forms. The values are those of the
// 4-lane forms. The power is ordinary when the upper half of its bits, taken as a signed 16-bit
// value, lies in 0x0080..0x7F7F (positive, normal, finite): a 16-bit minimum and maximum over the
// block tell. With the power ordinary, |x| is at most 2^64 and at least 1e-18 after the clamp, and
// the second divisor at least 0.28 in magnitude: only that one can reach 2^126, where the general
// form is needed, and the upper halves of its magnitude go into a 16-bit maximum.
const ZuUInt32 kBlockGroups = 32;
inline void CartToPolBlock(float* io_p, ZuUInt32 in_uGroups) {
  namespace S = ZuSimd;
  __m128i mag[kBlockGroups];
  ZuMath::TrigDetail::AtanDivisor div[kBlockGroups];
  ZuMath::TrigDetail::AtanParts atan[kBlockGroups];
  __m128i minPower = _mm_set1_epi16(0x7FFF), maxPower = _mm_set1_epi16(-0x8000);
  __m128i maxDivisor = _mm_setzero_si128();
  RecipRefinedOrdinaryOp recip;
  for (ZuUInt32 g = 0; g < in_uGroups; ++g) {
    S::V4F32 re, im;
    Deinterleave(io_p + 8 * g, re, im);
    const S::V4F32 power = S::Add(S::Mul(re, re), S::Mul(im, im));
    mag[g] = S::Sse::SqrtEstimateOrdinaryFirst(power);
    minPower = _mm_min_epi16(minPower, _mm_castps_si128(power));
    maxPower = _mm_max_epi16(maxPower, _mm_castps_si128(power));
    div[g] = ZuMath::TrigDetail::FastAtan2fDivisor(re, recip);
  }
  for (ZuUInt32 g = 0; g < in_uGroups; ++g) {
    S::V4F32 re, im;
    Deinterleave(io_p + 8 * g, re, im);
    atan[g] = ZuMath::TrigDetail::FastAtan2fParts(im, div[g]);
    maxDivisor = _mm_max_epi16(maxDivisor, _mm_and_si128(_mm_castps_si128(atan[g].den), _mm_set1_epi32(0x7FFFFFFF)));
  }
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmplt_epi16(minPower, _mm_set1_epi16(0x0080)), _mm_cmpgt_epi16(maxPower, _mm_set1_epi16(0x7F7F))),
      _mm_cmpgt_epi16(maxDivisor, _mm_set1_epi16(0x7E7F)));
  if (__builtin_expect((_mm_movemask_epi8(special) & 0xCCCC) != 0, 0)) {
    for (ZuUInt32 g = 0; g < in_uGroups; ++g) CartToPolQuad(io_p + 8 * g);
    return;
  }
  for (ZuUInt32 g = 0; g < in_uGroups; ++g) {
    const S::V4F32 phase = ZuMath::TrigDetail::FastAtan2fFinish(atan[g], RecipRefinedOrdinary(atan[g].den));
    Interleave(io_p + 8 * g, S::Sse::SqrtEstimateOrdinarySecond(mag[g]), S::Sub(S::Set(0.0f), phase));
  }
}
#endif
inline void PolToCartQuad(float* io_p) {
  ZuSimd::V4F32 mag, phase;
  Deinterleave(io_p, mag, phase);
  const ZuSimd::V4F32 arg = ZuSimd::Sub(ZuSimd::Set(0.0f), phase);
  Interleave(io_p, ZuSimd::Mul(mag, ZuMath::FastCos_V4F32(arg)), ZuSimd::Mul(mag, ZuMath::FastSin_V4F32(arg)));
}
// Whole groups of four pairs, then the rest through a padded group.
template <void (*Quad)(float*)>
void OverPairs(float* io_pfData, ZuUInt32 in_uNumPairs) {
  ZuUInt32 k = 0;
  for (; k + 4 <= in_uNumPairs; k += 4) Quad(io_pfData + 2 * k);
  if (k < in_uNumPairs) {
    float pad[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(pad, io_pfData + 2 * k, (in_uNumPairs - k) * 2 * sizeof(float));
    Quad(pad);
    memcpy(io_pfData + 2 * k, pad, (in_uNumPairs - k) * 2 * sizeof(float));
  }
}
}  // namespace

ZURESULT CZuFreqWindow::Alloc(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uFFTSize) {
  Free(in_pAllocator);
  if (in_uFFTSize == 0 || in_uFFTSize > 0x1000000u) return ZU_InsufficientMemory;
  m_pfFreqData = static_cast<ZuFft::cpx_bin*>(
      in_pAllocator->Malign(in_uFFTSize * sizeof(ZuFft::cpx_bin), 16, __FILE__, __LINE__));
  if (!m_pfFreqData) return ZU_InsufficientMemory;
  memset(m_pfFreqData, 0, in_uFFTSize * sizeof(ZuFft::cpx_bin));
  m_uFFTSize = in_uFFTSize;
  m_bReady = m_bPolar = false;
  return ZU_Success;
}

void CZuFreqWindow::Free(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pfFreqData) in_pAllocator->Free(m_pfFreqData);
  m_pfFreqData = nullptr;
  m_uFFTSize = 0;
  m_bReady = m_bPolar = false;
}

void CZuFreqWindow::Compute(const float* in_pfTimeBlock, ZuUInt32, const ZuFft::FftConfig* in_pConfig,
                            void* io_pScratch) {
  Compute(in_pfTimeBlock, in_pConfig, io_pScratch, m_pfFreqData);
  m_bReady = true;
  m_bPolar = false;
}

void CZuFreqWindow::Compute(const float* in_pfTimeBlock, const ZuFft::FftConfig* in_pConfig, void* io_pScratch,
                            ZuFft::cpx_bin* out_pBins) {
  ZuFft::FftReal(in_pfTimeBlock, out_pBins, io_pScratch, *in_pConfig);
}

void CZuFreqWindow::CartToPol() {
  CartToPol(m_pfFreqData, m_uFFTSize);
  m_bPolar = true;
}

void CZuFreqWindow::CartToPol(ZuFft::cpx_bin* io_pBins, ZuUInt32 in_uFFTSize) {
  const ZuUInt32 M = in_uFFTSize / 2;
  const ZuFft::cpx_bin first = io_pBins[0], last = io_pBins[M];
  PairedCartToPol(reinterpret_cast<float*>(io_pBins), M);
  // The two real bins in full precision, with their argument itself (0 or pi).
  const ZuFft::cpx_bin ends[2] = {first, last};
  for (int e = 0; e < 2; ++e) {
    const float x = ends[e].r, y = ends[e].i;
    ZuPolar& p = reinterpret_cast<ZuPolar*>(io_pBins)[e ? M : 0];
    p.fMag = sqrtf(x * x + y * y);
    p.fPhase = ZuMath::FastAtan2f(y, x);
  }
}

void CZuFreqWindow::PolToCart() {
  PolToCart(Polar(), m_uFFTSize);
  m_bPolar = false;
}

void CZuFreqWindow::PolToCart(ZuPolar* io_pBins, ZuUInt32 in_uFFTSize) {
  const ZuUInt32 M = in_uFFTSize / 2;
  const ZuPolar first = io_pBins[0], last = io_pBins[M];
  PolarToCart(reinterpret_cast<float*>(io_pBins), M);
  const ZuPolar ends[2] = {first, last};
  for (int e = 0; e < 2; ++e) {
    ZuFft::cpx_bin& c = reinterpret_cast<ZuFft::cpx_bin*>(io_pBins)[e ? M : 0];
    const float mag = ends[e].fMag, p = ends[e].fPhase;
    c.r = mag * ZuMath::FastCos(p);
    c.i = mag * ZuMath::FastSin(p);
  }
}

void CZuFreqWindow::ConvertToTimeDomain(float* out_pfTimeBlock, ZuUInt32, const ZuFft::FftConfig* in_pConfig,
                                        void* io_pScratch) {
  if (m_bPolar) PolToCart();
  ConvertToTimeDomain(m_pfFreqData, out_pfTimeBlock, in_pConfig, io_pScratch);
}

void CZuFreqWindow::ConvertToTimeDomain(const ZuFft::cpx_bin* in_pBins, float* out_pfTimeBlock,
                                        const ZuFft::FftConfig* in_pConfig, void* io_pScratch) {
  ZuFft::IfftReal(in_pBins, out_pfTimeBlock, io_pScratch, *in_pConfig);
}

void CZuFreqWindow::ComputeVocoderSpectrum(const ZuPolar* in_pPreviousFrame, const ZuPolar* in_pNextFrame,
                                           float* io_pPreviousSynthPhases, ZuUInt32, float in_fInterpLoc,
                                           bool in_bInitPhases) {
  ComputeVocoderSpectrum(in_pPreviousFrame, in_pNextFrame, io_pPreviousSynthPhases, m_uFFTSize / 2 + 1, in_fInterpLoc,
                         in_bInitPhases, Polar());
  m_bReady = m_bPolar = true;
}

void CZuFreqWindow::ComputeVocoderSpectrum(const ZuPolar* in_pPreviousFrame, const ZuPolar* in_pNextFrame,
                                           float* io_pPreviousSynthPhases, ZuUInt32 in_uNumBins, float in_fInterpLoc,
                                           bool in_bInitPhases, ZuPolar* out_pFrame) {
  // Four bins a step without branches (a wrap is taken at random, so a branch would be mispredicted),
  // then the rest with the same operations one by one.
  namespace S = ZuSimd;
  const S::V4F32 vLoc = S::Set(in_fInterpLoc), vPi = S::Set(kPi), vMinusPi = S::Set(-kPi), vTwoPi = S::Set(kTwoPi);
  ZuUInt32 k = 0;
  for (; k + 4 <= in_uNumBins; k += 4) {
    S::V4F32 uMag, uPhase, vMag, vPhase;
    Deinterleave(reinterpret_cast<const float*>(in_pPreviousFrame + k), uMag, uPhase);
    Deinterleave(reinterpret_cast<const float*>(in_pNextFrame + k), vMag, vPhase);
    const S::V4F32 mag = S::Add(uMag, S::Mul(vLoc, S::Sub(vMag, uMag)));
    const S::V4F32 synth = in_bInitPhases ? uPhase : S::Load(io_pPreviousSynthPhases + k);
    S::V4F32 next = S::Sub(S::Add(synth, vPhase), uPhase);
    next = S::Select(S::CmpGe(next, vPi), S::Sub(next, vTwoPi), next);
    next = S::Select(S::CmpLt(next, vMinusPi), S::Add(next, vTwoPi), next);
    S::Store(io_pPreviousSynthPhases + k, next);
    Interleave(reinterpret_cast<float*>(out_pFrame + k), mag, synth);
  }
  for (; k < in_uNumBins; ++k) {
    const ZuPolar u = in_pPreviousFrame[k], v = in_pNextFrame[k];
    out_pFrame[k].fMag = u.fMag + in_fInterpLoc * (v.fMag - u.fMag);
    if (in_bInitPhases) io_pPreviousSynthPhases[k] = u.fPhase;
    float s = io_pPreviousSynthPhases[k];
    out_pFrame[k].fPhase = s;
    s = s + v.fPhase - u.fPhase;
    if (s >= kPi) s -= kTwoPi;
    if (s < -kPi) s += kTwoPi;
    io_pPreviousSynthPhases[k] = s;
  }
}

void CZuFreqWindow::PolarToCart(float* io_pfData, ZuUInt32 in_uNumPairs) { OverPairs<PolToCartQuad>(io_pfData, in_uNumPairs); }

void CZuFreqWindow::PairedCartToPol(float* io_pfData, ZuUInt32 in_uNumPairs) {
#if defined(ZU_SIMD_SSE2) && !defined(ZU_SIMD_FORCE_SCALAR)
  for (; in_uNumPairs >= 4; ) {
    const ZuUInt32 uGroups = in_uNumPairs / 4 < kBlockGroups ? in_uNumPairs / 4 : kBlockGroups;
    CartToPolBlock(io_pfData, uGroups);
    io_pfData += 8 * uGroups;
    in_uNumPairs -= 4 * uGroups;
  }
#endif
  OverPairs<CartToPolQuad>(io_pfData, in_uNumPairs);
}

}  // namespace DSP

// The stage kinds that the plan gives to sizes a 4-lane form suits. They compute the values of the
// scalar formulas: data stay interleaved, two complex values a vector; a complex product is a swap of
// the pair lanes, a sign mask and two lane-wise products. Kinds without a vector body yet run the
// shared butterflies.
#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftButterflies.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftStages.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace ZuFft {

using namespace Detail;

namespace {

const ZuInt32 kSign = (ZuInt32)0x80000000u;

// a times the broadcast complex (in_re, in_im): (ar wr - ai wi, ai wr + ar wi) per pair.
inline ZuV4F32 CpxMul(ZuV4F32 a, ZuV4F32 in_re, ZuV4F32 in_im, ZuV4I32 in_even) {
  return ZuSimd::Add(ZuSimd::Mul(a, in_re), ZuSimd::XorSign(ZuSimd::Mul(ZuSimd::SwapPairs(a), in_im), in_even));
}

// Times -i (forward) or +i (inverse): swap, then negate the new imaginary or real lanes.
template <FftProcessMode Mode>
inline ZuV4F32 RotQuarterV(ZuV4F32 a, ZuV4I32 in_even, ZuV4I32 in_odd) {
  return ZuSimd::XorSign(ZuSimd::SwapPairs(a), Mode == FftProcessMode_Forward ? in_odd : in_even);
}

inline ZuV4F32 LoadCpx(const cpx_bin* in_p) { return ZuSimd::Load(reinterpret_cast<const float*>(in_p)); }
inline void StoreCpx(cpx_bin* out_p, ZuV4F32 in_v) { ZuSimd::Store(reinterpret_cast<float*>(out_p), in_v); }

}  // namespace

template <FftProcessMode Mode>
void Radix8_Stage0_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin*, cpx_bin* y) {
  RadixStage<8, Mode>(N, L, M, x, nullptr, y);
}
template <FftProcessMode Mode>
void Radix3_Stage_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  RadixStage<3, Mode>(N, L, M, x, tw, y);
}
// L is a multiple of 4 (the plan's width rule), so L > 1 and the stage never scales.
template <FftProcessMode Mode>
void Radix4_Stage_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  if (L % 2 != 0) {
    RadixStage<4, Mode>(N, L, M, x, tw, y);
    return;
  }
  const ZuV4I32 even = ZuSimd::SetI4(kSign, 0, kSign, 0), odd = ZuSimd::SetI4(0, kSign, 0, kSign);
  const ZuUInt32 uStride = N / 4;
  for (ZuUInt32 j = 0; j < M; ++j) {
    ZuV4F32 re[3], im[3];
    for (int q = 0; q < 3; ++q) {
      const cpx_bin w = Twiddle<Mode>(tw[j * 3 + q]);
      re[q] = ZuSimd::Set(w.r);
      im[q] = ZuSimd::Set(w.i);
    }
    const cpx_bin* pIn = x + j * 4 * L;
    cpx_bin* pOut = y + j * L;
    for (ZuUInt32 i = 0; i < L; i += 2) {
      const ZuV4F32 a0 = LoadCpx(pIn + i);
      const ZuV4F32 a1 = CpxMul(LoadCpx(pIn + L + i), re[0], im[0], even);
      const ZuV4F32 a2 = CpxMul(LoadCpx(pIn + 2 * L + i), re[1], im[1], even);
      const ZuV4F32 a3 = CpxMul(LoadCpx(pIn + 3 * L + i), re[2], im[2], even);
      const ZuV4F32 s02 = ZuSimd::Add(a0, a2), d02 = ZuSimd::Sub(a0, a2), s13 = ZuSimd::Add(a1, a3);
      const ZuV4F32 d13 = RotQuarterV<Mode>(ZuSimd::Sub(a1, a3), even, odd);
      StoreCpx(pOut + i, ZuSimd::Add(s02, s13));
      StoreCpx(pOut + uStride + i, ZuSimd::Add(d02, d13));
      StoreCpx(pOut + 2 * uStride + i, ZuSimd::Sub(s02, s13));
      StoreCpx(pOut + 3 * uStride + i, ZuSimd::Sub(d02, d13));
    }
  }
}
template <FftProcessMode Mode>
void Radix5_Stage_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  RadixStage<5, Mode>(N, L, M, x, tw, y);
}
template <FftProcessMode Mode>
void Radix4_StageFinal_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  Radix4Final<Mode>(N, L, M, x, tw, y);
}
template <FftProcessMode Mode>
void CpxToReal_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* in, const cpx_bin* T, cpx_bin* out) {
  RealSpectrum<Mode>(N, L, M, in, T, out);
}

ZU_FFT_INSTANTIATE(Radix8_Stage0_V4F32)
ZU_FFT_INSTANTIATE(Radix3_Stage_V4F32)
ZU_FFT_INSTANTIATE(Radix4_Stage_V4F32)
ZU_FFT_INSTANTIATE(Radix5_Stage_V4F32)
ZU_FFT_INSTANTIATE(Radix4_StageFinal_V4F32)
ZU_FFT_INSTANTIATE(CpxToReal_V4F32)

}  // namespace ZuFft

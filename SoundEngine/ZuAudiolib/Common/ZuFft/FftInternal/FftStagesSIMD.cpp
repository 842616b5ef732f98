// The stage kinds that the plan gives to sizes a 4-lane form suits. Data stay interleaved, two complex
// values a vector, and run through the same kernels as the scalar stages (FftButterflies.h), so both
// compute the same operations; a complex product is a swap of the pair lanes, a sign mask and two
// lane-wise products.
#include <stddef.h>

#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftButterflies.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftStages.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace ZuFft {

using namespace Detail;

template <FftProcessMode Mode>
void Radix8_Stage0_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin*, cpx_bin* y) {
  RadixStageVector<8, Mode>(N, L, M, x, nullptr, y);
}
template <FftProcessMode Mode>
void Radix3_Stage_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  RadixStageVector<3, Mode>(N, L, M, x, tw, y);
}
template <FftProcessMode Mode>
void Radix4_Stage_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  RadixStageVector<4, Mode>(N, L, M, x, tw, y);
}
template <FftProcessMode Mode>
void Radix5_Stage_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  RadixStageVector<5, Mode>(N, L, M, x, tw, y);
}

// L = 1, two butterflies (blocks j and j + 1) a pass: their eight inputs regrouped so that vector q holds
// input q of both, times the pair of twiddles from the table's split copy; the two outputs of each
// q land next to each other at y[j + q N/4]. Always the last complex stage: the inverse scales.
template <FftProcessMode Mode>
void Radix4_StageFinal_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  if (M % 2 != 0) {
    Radix4Final<Mode>(N, L, M, x, tw, y);
    return;
  }
  const size_t uStride = N / 4;
  const float fScale = (float)(1.0 / N);
  const cpx_bin* pIn = x;
  const cpx_bin* pSplit = tw + SplitTwiddleOffset(3, M);
  cpx_bin* pOut = y;
  for (ZuUInt32 j = 0; j < M; j += 2, pIn += 8, pSplit += 12, pOut += 2) {
    const ZuV4F32 v0 = LoadCpx(pIn), v1 = LoadCpx(pIn + 2), v2 = LoadCpx(pIn + 4), v3 = LoadCpx(pIn + 6);
    ZuV4F32 a[4] = {ZuSimd::LowHalves(v0, v2), ZuSimd::HighHalves(v0, v2), ZuSimd::LowHalves(v1, v3),
                    ZuSimd::HighHalves(v1, v3)};
    ZuV4F32 b[4];
ZU_FFT_UNROLL
    for (int q = 1; q < 4; ++q) a[q] = MulSplitPair<Mode>(a[q], pSplit + 4 * (q - 1));
    Dft4<Mode>(a, b);
ZU_FFT_UNROLL
    for (int k = 0; k < 4; ++k)
      StoreCpx(pOut + k * uStride, Mode == FftProcessMode_Inverse ? Scale(b[k], fScale) : b[k]);
  }
}

// Two bins a vector, the mirrored pair read from below and reversed in the lanes; the bins left over
// (and bins 0 and N) by the scalar formula.
template <FftProcessMode Mode>
void CpxToReal_V4F32(ZuUInt32 N, ZuUInt32, ZuUInt32, const cpx_bin* in, const cpx_bin* T, cpx_bin* out) {
  ZuUInt32 k = RealSpectrumFirstBin<Mode>();
  for (; k + 2 <= N; k += 2) {
    const ZuV4F32 mirror = Conj(ZuSimd::SwapHalves(LoadCpx(in + N - k - 1)));
    StoreCpx(out + k, RealSpectrumBin<Mode>(LoadCpx(in + k), mirror, LoadCpx(T + k)));
  }
  RealSpectrumFrom<Mode>(N, k, in, T, out);
}

// The radix-8 stage is the first with one block: it never pairs blocks with the final stage.
template <FftProcessMode Mode>
void Radix3ThenFinal(ZuUInt32 N, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, const cpx_bin* twFinal, cpx_bin* y) {
  RadixWidth4ThenFinal<3, Mode>(N, M, x, tw, twFinal, y);
}
template <FftProcessMode Mode>
void Radix4ThenFinal(ZuUInt32 N, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, const cpx_bin* twFinal, cpx_bin* y) {
  RadixWidth4ThenFinal<4, Mode>(N, M, x, tw, twFinal, y);
}
template <FftProcessMode Mode>
void Radix5ThenFinal(ZuUInt32 N, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, const cpx_bin* twFinal, cpx_bin* y) {
  RadixWidth4ThenFinal<5, Mode>(N, M, x, tw, twFinal, y);
}

template <FftProcessMode Mode>
pfunc_fft_pass_to_final PassToFinal(pfunc_fft_stage in_pfStage, pfunc_fft_stage in_pfFinal) {
  if (in_pfFinal != &Radix4_StageFinal_V4F32<Mode>) return nullptr;
  if (in_pfStage == &Radix3_Stage_V4F32<Mode>) return &Radix3ThenFinal<Mode>;
  if (in_pfStage == &Radix4_Stage_V4F32<Mode>) return &Radix4ThenFinal<Mode>;
  if (in_pfStage == &Radix5_Stage_V4F32<Mode>) return &Radix5ThenFinal<Mode>;
  return nullptr;
}
template pfunc_fft_pass_to_final PassToFinal<FftProcessMode_Forward>(pfunc_fft_stage, pfunc_fft_stage);
template pfunc_fft_pass_to_final PassToFinal<FftProcessMode_Inverse>(pfunc_fft_stage, pfunc_fft_stage);

template <int R0, int R1, FftProcessMode Mode>
void FirstTwoStagesPass(ZuUInt32 N, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  RadixFirstTwoStages<R0, R1, Mode>(N, x, tw, y);
}

// The pairs the stage order gives (radix 4, then 3, then 5). Two radix-5 stages are left apart: their 25
// values do not fit the registers.
template <FftProcessMode Mode>
pfunc_fft_first_pass FirstTwoStages(pfunc_fft_stage in_pfFirst, pfunc_fft_stage in_pfSecond) {
  const pfunc_fft_stage r3 = &Radix3_Stage_V4F32<Mode>, r4 = &Radix4_Stage_V4F32<Mode>, r5 = &Radix5_Stage_V4F32<Mode>;
  if (in_pfFirst == r4) {
    if (in_pfSecond == r4) return &FirstTwoStagesPass<4, 4, Mode>;
    if (in_pfSecond == r3) return &FirstTwoStagesPass<4, 3, Mode>;
    if (in_pfSecond == r5) return &FirstTwoStagesPass<4, 5, Mode>;
  } else if (in_pfFirst == r3) {
    if (in_pfSecond == r3) return &FirstTwoStagesPass<3, 3, Mode>;
    if (in_pfSecond == r5) return &FirstTwoStagesPass<3, 5, Mode>;
  }
  return nullptr;
}
template pfunc_fft_first_pass FirstTwoStages<FftProcessMode_Forward>(pfunc_fft_stage, pfunc_fft_stage);
template pfunc_fft_first_pass FirstTwoStages<FftProcessMode_Inverse>(pfunc_fft_stage, pfunc_fft_stage);

ZU_FFT_INSTANTIATE(Radix8_Stage0_V4F32)
ZU_FFT_INSTANTIATE(Radix3_Stage_V4F32)
ZU_FFT_INSTANTIATE(Radix4_Stage_V4F32)
ZU_FFT_INSTANTIATE(Radix5_Stage_V4F32)
ZU_FFT_INSTANTIATE(Radix4_StageFinal_V4F32)
ZU_FFT_INSTANTIATE(CpxToReal_V4F32)

}  // namespace ZuFft

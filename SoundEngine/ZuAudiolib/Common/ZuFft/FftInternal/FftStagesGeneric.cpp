#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftButterflies.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftStages.h"

namespace ZuFft {

using namespace Detail;

// The direct DFT of the remaining factor p = L, always the last complex stage, with the inter-stage
// twiddle folded into the table index (q (j + M k)) mod N.
template <FftProcessMode Mode>
void RadixGeneric_StageFin_Scalar(ZuUInt32 N, ZuUInt32 p, ZuUInt32 M, const cpx_bin* x, const cpx_bin* table,
                                  cpx_bin* y) {
  if (p > kMaxGenericFactor) return;
  cpx_bin buffer[kMaxGenericFactor];
  const float fScale = (float)(1.0 / N);
  for (ZuUInt32 j = 0; j < M; ++j) {
    for (ZuUInt32 q = 0; q < p; ++q) buffer[q] = x[j * p + q];
    for (ZuUInt32 k = 0; k < p; ++k) {
      const ZuUInt32 uStep = j + M * k;
      ZuUInt32 uIndex = 0;
      cpx_bin sum = {0.0f, 0.0f};
      for (ZuUInt32 q = 0; q < p; ++q) {
        sum = Add(sum, Mul(buffer[q], Twiddle<Mode>(table[uIndex])));
        uIndex += uStep;
        if (uIndex >= N) uIndex %= N;
      }
      y[j + M * k] = Mode == FftProcessMode_Inverse ? Scale(sum, fScale) : sum;
    }
  }
}

template <FftProcessMode Mode>
void CpxToReal_Scalar(ZuUInt32 N, ZuUInt32, ZuUInt32, const cpx_bin* in, const cpx_bin* T, cpx_bin* out) {
  RealSpectrumFrom<Mode>(N, RealSpectrumFirstBin<Mode>(), in, T, out);
}

ZU_FFT_INSTANTIATE(RadixGeneric_StageFin_Scalar)
ZU_FFT_INSTANTIATE(CpxToReal_Scalar)

}  // namespace ZuFft

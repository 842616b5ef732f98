// The stage kinds that the plan gives to sizes a 4-lane form suits. They compute the values of the
// scalar formulas; for now they run the shared butterflies lane by lane.
#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftButterflies.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftStages.h"

namespace ZuFft {

using namespace Detail;

template <FftProcessMode Mode>
void Radix8_Stage0_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin*, cpx_bin* y) {
  RadixStage<8, Mode>(N, L, M, x, nullptr, y);
}
template <FftProcessMode Mode>
void Radix3_Stage_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  RadixStage<3, Mode>(N, L, M, x, tw, y);
}
template <FftProcessMode Mode>
void Radix4_Stage_V4F32(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  RadixStage<4, Mode>(N, L, M, x, tw, y);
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

// The stage functions of every kind, by direction.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftProcess.h"

namespace ZuFft {

template <FftProcessMode Mode>
void RadixGeneric_StageFin_Scalar(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);
template <FftProcessMode Mode>
void Radix8_Stage0_Scalar(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);
template <FftProcessMode Mode>
void Radix3_Stage_Scalar(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);
template <FftProcessMode Mode>
void Radix4_Stage_Scalar(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);
template <FftProcessMode Mode>
void Radix5_Stage_Scalar(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);
template <FftProcessMode Mode>
void CpxToReal_Scalar(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);

template <FftProcessMode Mode>
void Radix8_Stage0_V4F32(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);
template <FftProcessMode Mode>
void Radix3_Stage_V4F32(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);
template <FftProcessMode Mode>
void Radix4_Stage_V4F32(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);
template <FftProcessMode Mode>
void Radix5_Stage_V4F32(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);
template <FftProcessMode Mode>
void Radix4_StageFinal_V4F32(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);
template <FftProcessMode Mode>
void CpxToReal_V4F32(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);

// Both directions of a stage, instantiated in the unit that defines it.
#define ZU_FFT_INSTANTIATE(name)                                                                         \
  template void name<FftProcessMode_Forward>(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, \
                                             cpx_bin*);                                                     \
  template void name<FftProcessMode_Inverse>(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);

}  // namespace ZuFft

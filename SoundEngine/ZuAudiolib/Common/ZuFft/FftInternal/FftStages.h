// The stage functions of every kind, by direction.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftProcess.h"

namespace ZuFft {

template <FftProcessMode Mode>
void RadixGeneric_StageFin_Scalar(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);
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

// A radix stage of width 4 and the final radix-4 stage as one pass: M blocks of the former (even), both
// stages' twiddle tables.
typedef void (*pfunc_fft_pass_to_final)(ZuUInt32 numCpxBins, ZuUInt32 numBlocks, const cpx_bin* input,
                                        const cpx_bin* twiddles, const cpx_bin* finalTwiddles, cpx_bin* output);
// The fused pass for a stage followed by the final radix-4 stage; null when in_pfStage has none.
template <FftProcessMode Mode>
pfunc_fft_pass_to_final PassToFinal(pfunc_fft_stage in_pfStage, pfunc_fft_stage in_pfFinal);

// The first stage (one block, radix 3, 4 or 5) and the radix stage after it (of an even width) as one
// pass: the second stage's twiddle table.
typedef void (*pfunc_fft_first_pass)(ZuUInt32 numCpxBins, const cpx_bin* input, const cpx_bin* twiddles,
                                     cpx_bin* output);
// The fused pass for these two stage functions; null when they have none.
template <FftProcessMode Mode>
pfunc_fft_first_pass FirstTwoStages(pfunc_fft_stage in_pfFirst, pfunc_fft_stage in_pfSecond);

// Both directions of a stage, instantiated in the unit that defines it.
#define ZU_FFT_INSTANTIATE(name)                                                                         \
  template void name<FftProcessMode_Forward>(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, \
                                             cpx_bin*);                                                     \
  template void name<FftProcessMode_Inverse>(ZuUInt32, ZuUInt32, ZuUInt32, const cpx_bin*, const cpx_bin*, cpx_bin*);

}  // namespace ZuFft

// Plain scalar loops that do the work of the mixing kernels, the yardstick of bench_mix_kernels.
// Built in a file of their own without the compiler's vectoriser.
#pragma once

#include "ZU/SoundEngine/Common/ZuBiquad.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuBenchRef {

// Planes of in_uCh x in_n floats times a ramp into the same planes.
void Gain(const float* in_p, float* out_p, ZuUInt32 in_uCh, ZuUInt32 in_n, float in_fPrev, float in_fNext);
// Planes to frames in the given slot order, float or 16-bit.
void Interleave(const float* in_p, float* out_p, const ZuUInt32* in_pOrder, ZuUInt32 in_uCh, ZuUInt32 in_n,
                float in_fPrev, float in_fNext);
void InterleaveInt16(const float* in_p, ZuInt16* out_p, const ZuUInt32* in_pOrder, ZuUInt32 in_uCh, ZuUInt32 in_n,
                     float in_fPrev, float in_fNext);
void MixChannel(const float* in_pSrc, float* io_pDst, float in_fVolume, float in_fStep, ZuUInt32 in_n);
// Every input into every output with ramps from prev x att.prev to next x att.next.
void Mix(const float* const* in_ppIn, float* const* io_ppOut, const float* in_pAtt, const float* const* in_ppPrev,
         const float* const* in_ppNext, ZuUInt32 in_n, ZuUInt32 in_uIn, ZuUInt32 in_uOut);
// Two sections in cascade per channel, stages of frames with their own coefficients (stage-major).
void PairedBiquad(const float* const* in_ppIn, float* const* out_ppOut, const ZU::ZuBiquadCoefficients* in_pC1,
                  ZU::ZuBiquadMemories* io_pM1, const ZU::ZuBiquadCoefficients* in_pC2, ZU::ZuBiquadMemories* io_pM2,
                  const ZuUInt32* in_pStages, ZuUInt32 in_uStages, ZuUInt32 in_uCh);

}  // namespace ZuBenchRef

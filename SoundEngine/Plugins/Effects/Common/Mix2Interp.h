// Weighted sums of two buffers; a gain that changes ramps linearly over the buffer: frame i uses
// prev + i (curr - prev) / n, and curr is reached at the next buffer's first frame.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace DSP {

// The per-frame step of a ramped gain: none for an unchanged one, so that every frame gets prev.
inline float MixRampStep(float in_fPrev, float in_fCurr, ZuUInt32 in_uFrames) {
  return in_fCurr == in_fPrev ? 0.0f : (in_fCurr - in_fPrev) / (float)in_uFrames;
}

// The sum of up to kMaxMixTerms buffers, each with its own ramped gain, in term order; out may be in[0].
const ZuUInt32 kMaxMixTerms = 9;
void MixRampedTerms(const float* const* in_ppIn, float* out_p, const float* in_pPrev, const float* in_pCurr,
                    ZuUInt32 in_uTerms, ZuUInt32 in_uFrames);

void Mix2(const float* in_p1, const float* in_p2, float* out_p, float in_g1, float in_g2, ZuUInt32 in_uFrames);
void Mix2(float* io_p, const float* in_p2, float in_g1, float in_g2, ZuUInt32 in_uFrames);
void Mix2Interp(const float* in_p1, const float* in_p2, float* out_p, float in_fPrev1, float in_fCurr1, float in_fPrev2,
                float in_fCurr2, ZuUInt32 in_uFrames);
void Mix2Interp(float* io_p, const float* in_p2, float in_fPrev1, float in_fCurr1, float in_fPrev2, float in_fCurr2,
                ZuUInt32 in_uFrames);
// Constant gains, any frame count.
void Mix2Interp(float* io_p, const float* in_p2, float in_g1, float in_g2, ZuUInt32 in_uFrames);

}  // namespace DSP

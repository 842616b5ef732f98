// The weighted sum of three buffers, each gain ramped as in Mix2Interp.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace DSP {

void Mix3Interp(const float* in_p1, const float* in_p2, const float* in_p3, float* out_p, float in_fPrev1,
                float in_fCurr1, float in_fPrev2, float in_fCurr2, float in_fPrev3, float in_fCurr3, ZuUInt32 in_uFrames);
void Mix3Interp(float* io_p, const float* in_p2, const float* in_p3, float in_fPrev1, float in_fCurr1, float in_fPrev2,
                float in_fCurr2, float in_fPrev3, float in_fCurr3, ZuUInt32 in_uFrames);

}  // namespace DSP

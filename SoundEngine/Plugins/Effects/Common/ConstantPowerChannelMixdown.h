// The mono mixdown of a multi-channel buffer with constant power: the reverb's input.
#pragma once

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"

namespace DSP {

// Writes in_uNumFrames frames from frame in_uFrameOffset of every channel into out_pfBufferOut. The
// centre and LFE weights are limited to at most 1 (NaN counts as 0); a layout whose weighted power
// is 0 gives silence.
void ConstantPowerChannelMixdown(ZuAudioBuffer* in_pAudioBufferIn, ZuUInt32 in_uNumFrames, ZuUInt32 in_uFrameOffset,
                                 float* out_pfBufferOut, float in_fInCenterGain, float in_fInLFEGain);

}  // namespace DSP

// The recorder's conversion of a buffer to interleaved 16-bit frames: channels in file order (the
// LFE at its speaker-mask position), or a stereo downmix with a level per speaker group.
#pragma once

#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFXParams.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"

namespace ZuRecorderConvert {

bool SupportsDownMix(ZuChannelConfig in_cfg);

// in_uFrames frames of every channel, scaled by the ramp g(n) = in_fGain0 + n x in_fGainStep, clamped
// to full scale and truncated toward zero. NaN samples give 0.
void Interleave(const ZuAudioBuffer& in_buffer, ZuUInt32 in_uFrames, ZuReal32 in_fGain0, ZuReal32 in_fGainStep,
                ZuInt16* out_pFrames);

// Stereo frames of a buffer whose configuration SupportsDownMix accepts; sums saturate at 16 bits.
void DownMix(const ZuAudioBuffer& in_buffer, ZuUInt32 in_uFrames, const ZuRecorderRTPCParams& in_levels,
             ZuReal32 in_fGain0, ZuReal32 in_fGainStep, ZuInt16* out_pFrames);

// 32767 x 10^(level / 20) through the engine's fast exponential; 0 below -740 dB, exact at 0 dB.
ZuReal32 LevelToScale(ZuReal32 in_fLevelDb);

}  // namespace ZuRecorderConvert

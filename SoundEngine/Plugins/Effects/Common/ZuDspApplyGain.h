// A gain ramp over every channel of a buffer, the LFE (last channel) left alone unless asked for.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuFXGainRamp.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZU {
namespace DSP {

inline void ApplyGain(ZuAudioBuffer* io_pBuffer, ZuReal32 in_fStart, ZuReal32 in_fEnd, bool in_bProcessLFE) {
  ZuUInt32 uChannels = io_pBuffer->NumChannels();
  if (!in_bProcessLFE && uChannels > 0 && ChannelConfig::HasLFE(io_pBuffer->channelConfig)) --uChannels;
  for (ZuUInt32 c = 0; c < uChannels; ++c)
    ZuFXApplyGainRamp(io_pBuffer->GetChannel(c), io_pBuffer->uValidFrames, in_fStart, in_fEnd);
}

}  // namespace DSP
}  // namespace ZU

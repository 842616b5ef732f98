// Which channels of a buffer an effect with "process centre" and "process LFE" switches works on.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZU {

// The centre is only left out of a configuration that also has front left and right.
inline bool ZuFXHasFrontTriple(ZuChannelConfig in_config) {
  const ZuUInt32 m = ZU_SPEAKER_FRONT_LEFT | ZU_SPEAKER_FRONT_RIGHT | ZU_SPEAKER_FRONT_CENTER;
  return (in_config.uChannelMask & m) == m;
}

inline ZuChannelConfig ZuFXProcessedConfig(ZuChannelConfig in_config, bool in_bProcessCenter, bool in_bProcessLFE) {
  if (!in_bProcessLFE && (in_config.uChannelMask & ZU_SPEAKER_LOW_FREQUENCY) && in_config.uNumChannels > 0) {
    in_config.uChannelMask &= ~(ZuUInt32)ZU_SPEAKER_LOW_FREQUENCY;
    in_config.uNumChannels -= 1;
  }
  if (!in_bProcessCenter && ZuFXHasFrontTriple(in_config) && in_config.uNumChannels > 0) {
    in_config.uChannelMask &= ~(ZuUInt32)ZU_SPEAKER_FRONT_CENTER;
    in_config.uNumChannels -= 1;
  }
  return in_config;
}

// The buffer's channels an effect walks: all but a trailing LFE that is not processed.
inline ZuUInt32 ZuFXWalkedChannels(ZuChannelConfig in_config, ZuUInt32 in_uNumChannels, bool in_bProcessLFE) {
  if (!in_bProcessLFE && in_uNumChannels > 0 && (in_config.uChannelMask & ZU_SPEAKER_LOW_FREQUENCY)) --in_uNumChannels;
  return in_uNumChannels;
}

// The speaker of the next buffer channel, taken out of io_uRemaining (start with the mask of a
// standard configuration, 0 for others): the mask's bits in order, the LFE last. 0 without a mask.
inline ZuUInt32 ZuFXNextSpeaker(ZuUInt32& io_uRemaining) {
  const ZuUInt32 uNoLFE = io_uRemaining & ~(ZuUInt32)ZU_SPEAKER_LOW_FREQUENCY;
  const ZuUInt32 uBit = uNoLFE ? (uNoLFE & (0u - uNoLFE)) : (io_uRemaining & ZU_SPEAKER_LOW_FREQUENCY);
  io_uRemaining &= ~uBit;
  return uBit;
}

}  // namespace ZU

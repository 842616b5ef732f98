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

// The channels an input type selects (pitch shifter, harmonizer): 0 the configuration itself (its LFE
// only with in_bProcessLFE); 1 to 6 centre, stereo, 3.0, 4.0, 5.0 and left only, intersected with the
// configuration's speakers (and the LFE with in_bProcessLFE). Types from in_uNumTypes up leave
// io_processed as it was.
inline void ZuFXInputTypeConfig(ZuUInt32 in_eType, ZuUInt32 in_uNumTypes, bool in_bProcessLFE, ZuChannelConfig in_config,
                                ZuChannelConfig& io_processed) {
  static const ZuUInt32 kMasks[] = {0, 0x4, 0x3, 0x7, 0x603, 0x607, 0x1};
  if (in_eType >= in_uNumTypes || in_eType >= sizeof(kMasks) / sizeof(kMasks[0])) return;
  if (in_eType == 0) {
    io_processed = in_bProcessLFE ? in_config : ChannelConfig::RemoveLFE(in_config);
    return;
  }
  const ZuUInt32 uSelect = kMasks[in_eType] | (in_bProcessLFE ? (ZuUInt32)ZU_SPEAKER_LOW_FREQUENCY : 0u);
  const ZuUInt32 uMask =
      in_config.eConfigType == ZU_ChannelConfigType_Standard ? (ZuUInt32)in_config.uChannelMask & uSelect : 0u;
  io_processed = ChannelConfig::Standard(uMask);
}

}  // namespace ZU

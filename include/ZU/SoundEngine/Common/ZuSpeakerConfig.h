// Speaker bits of a channel configuration (the WAVE extensible mask positions) and the helpers that
// build and read configurations. Channels of a standard configuration sit in ascending bit order.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"

// Packs a channel count, a configuration type and a speaker mask into one 32-bit word and back,
// and answers questions about the result. Standard and Anonymous both build through Make, which
// trims each field to its packed width. The LFE and center helpers read the mask only when the
// type is standard. Configurations are passed and returned by value, so an edit never reaches the
// caller's copy.
enum ZuChannelConfigType : ZuUInt32 {
  ZU_ChannelConfigType_Anonymous = 0,
  ZU_ChannelConfigType_Standard = 1,
  ZU_ChannelConfigType_Ambisonic = 2,
  ZU_ChannelConfigType_Objects = 3,
  ZU_ChannelConfigType_DeviceMain = 14,
  ZU_ChannelConfigType_DevicePassthrough = 15,
};

// The highest bit defined here, 0x20000, fits the 20 bits that Make keeps of a mask.
#define ZU_SPEAKER_FRONT_LEFT 0x1
#define ZU_SPEAKER_FRONT_RIGHT 0x2
#define ZU_SPEAKER_FRONT_CENTER 0x4
#define ZU_SPEAKER_LOW_FREQUENCY 0x8
#define ZU_SPEAKER_BACK_LEFT 0x10
#define ZU_SPEAKER_BACK_RIGHT 0x20
#define ZU_SPEAKER_FRONT_LEFT_OF_CENTER 0x40
#define ZU_SPEAKER_FRONT_RIGHT_OF_CENTER 0x80
#define ZU_SPEAKER_BACK_CENTER 0x100
#define ZU_SPEAKER_SIDE_LEFT 0x200
#define ZU_SPEAKER_SIDE_RIGHT 0x400
#define ZU_SPEAKER_TOP 0x800
#define ZU_SPEAKER_HEIGHT_FRONT_LEFT 0x1000
#define ZU_SPEAKER_HEIGHT_FRONT_CENTER 0x2000
#define ZU_SPEAKER_HEIGHT_FRONT_RIGHT 0x4000
#define ZU_SPEAKER_HEIGHT_BACK_LEFT 0x8000
#define ZU_SPEAKER_HEIGHT_BACK_CENTER 0x10000
#define ZU_SPEAKER_HEIGHT_BACK_RIGHT 0x20000

#define ZU_SPEAKER_SETUP_MONO ZU_SPEAKER_FRONT_CENTER
#define ZU_SPEAKER_SETUP_STEREO (ZU_SPEAKER_FRONT_LEFT | ZU_SPEAKER_FRONT_RIGHT)
#define ZU_SPEAKER_SETUP_3STEREO (ZU_SPEAKER_SETUP_STEREO | ZU_SPEAKER_FRONT_CENTER)
// The surround pair is the side one, giving 0x603; the back pair joins only from the 7 setup on.
#define ZU_SPEAKER_SETUP_4 (ZU_SPEAKER_SETUP_STEREO | ZU_SPEAKER_SIDE_LEFT | ZU_SPEAKER_SIDE_RIGHT)
#define ZU_SPEAKER_SETUP_5 (ZU_SPEAKER_SETUP_4 | ZU_SPEAKER_FRONT_CENTER)
#define ZU_SPEAKER_SETUP_5POINT1 (ZU_SPEAKER_SETUP_5 | ZU_SPEAKER_LOW_FREQUENCY)
#define ZU_SPEAKER_SETUP_7 (ZU_SPEAKER_SETUP_5 | ZU_SPEAKER_BACK_LEFT | ZU_SPEAKER_BACK_RIGHT)
#define ZU_SPEAKER_SETUP_7POINT1 (ZU_SPEAKER_SETUP_7 | ZU_SPEAKER_LOW_FREQUENCY)

namespace ZU {
namespace ChannelConfig {

// Count in bits 0 to 7, type in bits 8 to 11, mask from bit 12: standard stereo (2, 1, 0x3) gives
// 0x3102.
inline ZuUInt32 Serialize(ZuChannelConfig in_cfg) {
  return static_cast<ZuUInt32>(in_cfg.uNumChannels) | (static_cast<ZuUInt32>(in_cfg.eConfigType) << 8) |
         (static_cast<ZuUInt32>(in_cfg.uChannelMask) << 12);
}

inline ZuChannelConfig Deserialize(ZuUInt32 in_uValue) {
  ZuChannelConfig cfg;
  cfg.uNumChannels = in_uValue & 0xFF;
  cfg.eConfigType = (in_uValue >> 8) & 0xF;
  // The shift leaves just the 20 mask bits, so no AND is needed.
  cfg.uChannelMask = in_uValue >> 12;
  return cfg;
}

inline ZuChannelConfig Make(ZuUInt32 in_uNumChannels, ZuUInt32 in_eType, ZuUInt32 in_uMask) {
  ZuChannelConfig cfg;
  // Excess bits are dropped, not clamped: 256 channels become 0.
  cfg.uNumChannels = in_uNumChannels & 0xFF;
  cfg.eConfigType = in_eType & 0xF;
  cfg.uChannelMask = in_uMask & 0xFFFFF;
  return cfg;
}

inline ZuUInt32 CountSpeakers(ZuUInt32 in_uMask) {
  ZuUInt32 n = 0;
  // Each pass clears the lowest set bit, so 0x60F (5.1) takes six passes and a zero mask none.
  for (; in_uMask != 0; in_uMask &= in_uMask - 1) ++n;
  return n;
}

// A standard configuration counts one channel per speaker bit.
inline ZuChannelConfig Standard(ZuUInt32 in_uMask) {
  // Trimmed before counting, so that the count matches the mask Make stores.
  return Make(CountSpeakers(in_uMask & 0xFFFFF), ZU_ChannelConfigType_Standard, in_uMask);
}

inline ZuChannelConfig Anonymous(ZuUInt32 in_uNumChannels) {
  return Make(in_uNumChannels, ZU_ChannelConfigType_Anonymous, 0);
}

// Compares all three fields: two anonymous channels (0x2) differ from standard stereo (0x3102).
inline bool IsEqual(ZuChannelConfig in_a, ZuChannelConfig in_b) { return Serialize(in_a) == Serialize(in_b); }

inline bool HasLFE(ZuChannelConfig in_cfg) {
  return in_cfg.eConfigType == ZU_ChannelConfigType_Standard && (in_cfg.uChannelMask & ZU_SPEAKER_LOW_FREQUENCY);
}

inline bool HasCenter(ZuChannelConfig in_cfg) {
  return in_cfg.eConfigType == ZU_ChannelConfigType_Standard && (in_cfg.uChannelMask & ZU_SPEAKER_FRONT_CENTER);
}

// The same standard configuration without its LFE speaker (unchanged when it has none).
inline ZuChannelConfig RemoveLFE(ZuChannelConfig in_cfg) {
  if (HasLFE(in_cfg)) {
    in_cfg.uChannelMask &= ~static_cast<ZuUInt32>(ZU_SPEAKER_LOW_FREQUENCY);
    // Mask and count must drop together to keep one channel per speaker bit: 5.1 goes from 0x60F
    // with 6 to 0x607 with 5.
    in_cfg.uNumChannels -= 1;
  }
  return in_cfg;
}

// Mono ends with an empty mask and no channels, which IsValid rejects.
inline ZuChannelConfig RemoveCenter(ZuChannelConfig in_cfg) {
  if (HasCenter(in_cfg)) {
    in_cfg.uChannelMask &= ~static_cast<ZuUInt32>(ZU_SPEAKER_FRONT_CENTER);
    in_cfg.uNumChannels -= 1;
  }
  return in_cfg;
}

// A configuration that a mix can take: a known type (0 to 3) with channels, or an objects one.
inline bool IsValid(ZuChannelConfig in_cfg) {
  // The device types, 14 and 15, fail this test whatever their count; the mask is not checked.
  return in_cfg.eConfigType <= ZU_ChannelConfigType_Objects &&
         (in_cfg.uNumChannels != 0 || in_cfg.eConfigType == ZU_ChannelConfigType_Objects);
}

}  // namespace ChannelConfig
}  // namespace ZU

// What the built-in source plug-ins share: their information, the bounds of their durations and
// channel masks, and the fill of a buffer's other channels from the first.
#pragma once

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuAudioFormat.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZU {

inline ZURESULT ZuPluginInfoSource(ZuPluginInfo& out_rPluginInfo) {
  out_rPluginInfo.eType = ZuPluginTypeSource;
  out_rPluginInfo.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
  out_rPluginInfo.bIsInPlace = true;
  return ZU_Success;
}

// Seconds, 0 to one hour (NaN: 0), before any conversion to frames.
const ZuReal32 kZuSourceMaxDuration = 3600.0f;
inline ZuReal32 ZuSourceDuration(ZuReal32 in_fSeconds) {
  if (!(in_fSeconds >= 0.0f)) return 0.0f;
  return in_fSeconds > kZuSourceMaxDuration ? kZuSourceMaxDuration : in_fSeconds;
}

// A mask without a speaker would give a format with no channel: front centre (mono) instead.
const ZuUInt32 kZuSourceDefaultChannelMask = 0x4;
inline ZuUInt32 ZuSourceChannelMask(ZuUInt32 in_uMask) {
  return (in_uMask & 0xFFFFFu) ? in_uMask : kZuSourceDefaultChannelMask;
}
// The format's channels become the mask's speakers; its block align follows, since the host sizes
// the source's buffer from it.
inline void ZuSourceSetChannelMask(ZuAudioFormat& io_rFormat, ZuUInt32 in_uMask) {
  io_rFormat.channelConfig = ChannelConfig::Standard(ZuSourceChannelMask(in_uMask));
  const ZuUInt32 uBytes = io_rFormat.uBitsPerSample >= 8 ? io_rFormat.uBitsPerSample / 8 : 4;
  io_rFormat.uBlockAlign = uBytes * io_rFormat.channelConfig.uNumChannels;
}

// The host's buffer is not cleared: every channel after the first gets a copy of its frames.
inline void ZuSourceCopyFirstChannel(ZuAudioBuffer* io_pBuffer, ZuUInt32 in_uFrames) {
  const ZuReal32* pFirst = io_pBuffer->GetChannel(0);
  for (ZuUInt32 c = 1; c < io_pBuffer->NumChannels(); ++c)
    memcpy(io_pBuffer->GetChannel(c), pFirst, in_uFrames * sizeof(ZuReal32));
}

}  // namespace ZU

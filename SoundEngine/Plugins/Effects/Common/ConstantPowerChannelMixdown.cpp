#include "SoundEngine/Plugins/Effects/Common/ConstantPowerChannelMixdown.h"

#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace DSP {

namespace {

float Weight(float in_f) {
  if (!(in_f == in_f)) return 0.0f;
  return in_f > 1.0f ? 1.0f : in_f;
}

void Accumulate(float* io_pOut, const float* in_pIn, float in_fGain, ZuUInt32 in_uFrames) {
  for (ZuUInt32 i = 0; i < in_uFrames; ++i) io_pOut[i] += in_fGain * in_pIn[i];
}

}  // namespace

void ConstantPowerChannelMixdown(ZuAudioBuffer* in_pAudioBufferIn, ZuUInt32 in_uNumFrames, ZuUInt32 in_uFrameOffset,
                                 float* out_pfBufferOut, float in_fInCenterGain, float in_fInLFEGain) {
  const ZuChannelConfig config = in_pAudioBufferIn->channelConfig;
  const ZuUInt32 uChannels = in_pAudioBufferIn->NumChannels();
  if (config.eConfigType == ZU_ChannelConfigType_Ambisonic && uChannels > 0) {
    memcpy(out_pfBufferOut, in_pAudioBufferIn->GetChannel(0) + in_uFrameOffset, in_uNumFrames * sizeof(float));
    return;
  }
  memset(out_pfBufferOut, 0, in_uNumFrames * sizeof(float));
  if (uChannels == 0) return;
  if (config.eConfigType != ZU_ChannelConfigType_Standard) {
    const float g = 1.0f / sqrtf((float)uChannels);
    for (ZuUInt32 c = 0; c < uChannels; ++c)
      Accumulate(out_pfBufferOut, in_pAudioBufferIn->GetChannel(c) + in_uFrameOffset, g, in_uNumFrames);
    return;
  }
  const ZuUInt32 uMask = config.uChannelMask;
  const ZuUInt32 kCounted = ZU_SPEAKER_FRONT_LEFT | ZU_SPEAKER_FRONT_RIGHT | ZU_SPEAKER_BACK_LEFT |
                            ZU_SPEAKER_BACK_RIGHT | ZU_SPEAKER_SIDE_LEFT | ZU_SPEAKER_SIDE_RIGHT;
  const bool bCenter = (uMask & ZU_SPEAKER_FRONT_CENTER) != 0, bLFE = (uMask & ZU_SPEAKER_LOW_FREQUENCY) != 0;
  const float wc = Weight(in_fInCenterGain), wl = Weight(in_fInLFEGain);
  float fPower = (float)ZU::ChannelConfig::CountSpeakers(uMask & kCounted);
  if (bCenter) fPower += wc * wc;
  if (bLFE) fPower += wl * wl;
  // An empty mask, or only a centre and an LFE weighted 0: nothing to normalise by.
  if (!(fPower > 0.0f)) return;
  const float B = sqrtf(1.0f / fPower);
  // Buffer order: ascending speaker bits, the LFE last; the centre follows the front pair.
  const ZuUInt32 uCenter = bCenter ? ZU::ChannelConfig::CountSpeakers(uMask & 3u) : 0xFFFFFFFFu;
  const ZuUInt32 uLFE = bLFE ? uChannels - 1 : 0xFFFFFFFFu;
  for (ZuUInt32 c = 0; c < uChannels; ++c) {
    const float g = c == uLFE ? B * wl : (c == uCenter ? B * wc : B);
    Accumulate(out_pfBufferOut, in_pAudioBufferIn->GetChannel(c) + in_uFrameOffset, g, in_uNumFrames);
  }
}

}  // namespace DSP

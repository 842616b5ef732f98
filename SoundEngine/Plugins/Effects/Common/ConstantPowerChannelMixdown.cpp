#include "SoundEngine/Plugins/Effects/Common/ConstantPowerChannelMixdown.h"

#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace DSP {

namespace {

float Weight(float in_f) {
  if (!(in_f == in_f)) return 0.0f;
  return in_f > 1.0f ? 1.0f : in_f;
}

// o = (base + ga a) + gb b, four frames at a time; base is 0 on the first pass and o after it.
template <bool kFirst, bool kTwo>
void SumPass(float* o, const float* a, float ga, const float* b, float gb, ZuUInt32 in_uFrames) {
  using namespace ZuSimd;
  ZuUInt32 i = 0;
  for (; i + 4 <= in_uFrames; i += 4) {
    V4F32 v = Add(kFirst ? Set(0.0f) : Load(o + i), Mul(Set(ga), Load(a + i)));
    if (kTwo) v = Add(v, Mul(Set(gb), Load(b + i)));
    Store(o + i, v);
  }
  for (; i < in_uFrames; ++i) {
    float v = (kFirst ? 0.0f : o[i]) + ga * a[i];
    if (kTwo) v += gb * b[i];
    o[i] = v;
  }
}

// The weighted channels summed in channel order onto zero, two channels a pass: the same sums as
// adding them one by one to a cleared output.
template <typename GainOf>
void WeightedSum(ZuAudioBuffer* in_pBuffer, ZuUInt32 in_uChannels, ZuUInt32 in_uFrameOffset, ZuUInt32 in_uFrames,
                 float* out_pfOut, GainOf in_gainOf) {
  for (ZuUInt32 c = 0; c < in_uChannels; c += 2) {
    const float* a = in_pBuffer->GetChannel(c) + in_uFrameOffset;
    const float ga = in_gainOf(c);
    if (c + 1 < in_uChannels) {
      const float* b = in_pBuffer->GetChannel(c + 1) + in_uFrameOffset;
      const float gb = in_gainOf(c + 1);
      if (c == 0)
        SumPass<true, true>(out_pfOut, a, ga, b, gb, in_uFrames);
      else
        SumPass<false, true>(out_pfOut, a, ga, b, gb, in_uFrames);
    } else if (c == 0) {
      SumPass<true, false>(out_pfOut, a, ga, nullptr, 0.0f, in_uFrames);
    } else {
      SumPass<false, false>(out_pfOut, a, ga, nullptr, 0.0f, in_uFrames);
    }
  }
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
  if (uChannels == 0) {
    memset(out_pfBufferOut, 0, in_uNumFrames * sizeof(float));
    return;
  }
  if (config.eConfigType != ZU_ChannelConfigType_Standard) {
    const float g = 1.0f / sqrtf((float)uChannels);
    WeightedSum(in_pAudioBufferIn, uChannels, in_uFrameOffset, in_uNumFrames, out_pfBufferOut,
                [g](ZuUInt32) { return g; });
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
  if (!(fPower > 0.0f)) {
    memset(out_pfBufferOut, 0, in_uNumFrames * sizeof(float));
    return;
  }
  const float B = sqrtf(1.0f / fPower);
  // Buffer order: ascending speaker bits, the LFE last; the centre follows the front pair.
  const ZuUInt32 uCenter = bCenter ? ZU::ChannelConfig::CountSpeakers(uMask & 3u) : 0xFFFFFFFFu;
  const ZuUInt32 uLFE = bLFE ? uChannels - 1 : 0xFFFFFFFFu;
  WeightedSum(in_pAudioBufferIn, uChannels, in_uFrameOffset, in_uNumFrames, out_pfBufferOut,
              [=](ZuUInt32 c) { return c == uLFE ? B * wl : (c == uCenter ? B * wc : B); });
}

}  // namespace DSP

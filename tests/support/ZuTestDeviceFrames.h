// A frame of output as the lower engine pushes it: a stereo mix of one value to every output device,
// then the output manager's end of frame.
#pragma once

#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZuTest {

inline void PushStereoFrame(float in_f, ZuUInt16 in_uFrames = 512) {
  ZuPipelineBuffer mix;
  mix.channelConfig = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  mix.uMaxFrames = in_uFrames;
  ASSERT_EQ(ZU_Success, mix.GetCachedBuffer());
  for (ZuUInt32 c = 0; c < 2; ++c)
    for (ZuUInt32 k = 0; k < in_uFrames; ++k) mix.GetChannel(c)[k] = in_f;
  mix.uValidFrames = in_uFrames;
  const ZuAudioObjects none = {0, nullptr, nullptr};
  for (ZuDevice* p = CZuOutputMgr::m_listDevices.pFirst; p; p = p->pNextItem)
    p->PushData(&mix, nullptr, none, ZuRamp(1.f, 1.f));
  CZuOutputMgr::EndOfFrame();
  mix.ReleaseCachedBuffer();
}

}  // namespace ZuTest

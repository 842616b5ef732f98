// The AAudio sink with its stream's own callback thread running at the device rate against the
// audio thread that refills it: frames carry sequence numbers, none is lost or played twice.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuSinkAAudio.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestAndroidHost.h"
#include "support/ZuTestPluginAlloc.h"

namespace {

TEST(SinkAAudioThreads, ClockedCallbackAgainstTheRefillingAudioThread) {
  const ZuUInt32 F = 256;
  const ZuUInt32 kBuffers = 40;
  ZuTest::AndroidHost host;
  ZuVirtualAudio::DeviceConfig dev;
  dev.stepped = false;
  dev.framesPerBurst = 96;
  ASSERT_EQ(host.Start(F, dev), ZU_Success);
  ZuTest::PluginAlloc alloc;
  ZuDevice::SinkPluginContext context;
  context.m_pluginID = ZuDevice::kDefaultSinkID;
  CZuSinkAAudio* pSink = ZuPluginNew<CZuSinkAAudio>(&alloc);
  ZuAudioFormat format{};
  format.uSampleRate = 48000;
  format.channelConfig = ZU::ChannelConfig::Deserialize(0x3102);
  ASSERT_EQ(pSink->Init(&alloc, &context, nullptr, format), ZU_Success);

  std::vector<float> planes(2 * F);
  ZuAudioBuffer buffer;
  buffer.pData = planes.data();
  buffer.channelConfig = format.channelConfig;
  buffer.uMaxFrames = (ZuUInt16)F;
  ZuUInt32 uNext = 1, uPublished = 0;
  while (uPublished < kBuffers) {
    ZuUInt32 n = 0;
    ASSERT_EQ(pSink->IsDataNeeded(n), ZU_Success);
    for (; n > 0 && uPublished < kBuffers; --n, ++uPublished) {
      for (ZuUInt32 f = 0; f < F; ++f, ++uNext) planes[f] = planes[F + f] = (float)uNext;
      buffer.uValidFrames = (ZuUInt16)F;
      pSink->Consume(&buffer, nullptr, ZuAudioObjects(), ZuRamp{1.f, 1.f});
      pSink->OnFrameEnd();
    }
    if (pSink->IsStarved()) pSink->ResetStarved();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Let the callback drain what is left, then close the stream.
  while (pSink->MainStream()->Ring().FramesReady() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  pSink->Term(&alloc);
  const std::vector<float> played = host.m_pDevice->Played(0);
  ZuUInt32 uExpect = 1;
  for (size_t i = 0; i + 1 < played.size(); i += 2) {
    if (played[i] == 0.f) continue;  // an underrun's zeros
    ASSERT_EQ(played[i], (float)uExpect) << "frame " << i / 2;
    ASSERT_EQ(played[i + 1], (float)uExpect);
    ++uExpect;
  }
  EXPECT_EQ(uExpect, kBuffers * F + 1);
  EXPECT_EQ(alloc.m_live, 0);
  EXPECT_TRUE(host.Stop());
}

}  // namespace

// Levels through the whole frame: a voice of known samples at a known volume, mixed into a 0 dB bus
// and pushed to a unity device, arrives at exactly its gain from the first buffer on; a mono voice is
// spread over both channels at -3 dB; a play that fades in ramps its first buffer up to the target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ZuLEngineFrameFixture.h"

using namespace ZuTest;

namespace {

const ZuUInt32 kFrames = 1024;   // the pipeline's buffer
const ZuReal32 kMinus6dB = 0.5006684f;
const ZuReal32 kMinus3dB = 0.7071068f;

// A 1 kHz sine at half scale, 16-bit, the same on every channel but for a sign per channel, so that
// a swapped channel shows.
int16_t SineSample(uint32_t in_uFrame, uint32_t in_uChannel) {
  const double s = 0.5 * std::sin(2.0 * 3.14159265358979323846 * 1000.0 * in_uFrame / 48000.0);
  const long v = std::lround(s * 32767.0);
  return (int16_t)(in_uChannel % 2 ? -v : v);
}
ZuReal32 SineInput(uint32_t in_uFrame, uint32_t in_uChannel) {
  return (ZuReal32)SineSample(in_uFrame, in_uChannel) / 32768.f;
}

std::vector<uint8_t> SineFile(uint16_t in_nChannels, uint32_t in_uFrames) {
  Media::PcmSpec spec;
  spec.nChannels = in_nChannels;
  spec.uFrames = in_uFrames;
  std::vector<Media::Chunk> chunks = Media::PcmChunks(spec);
  for (Media::Chunk& c : chunks) {
    if (c.tag != "data") continue;
    c.body.clear();
    for (uint32_t f = 0; f < in_uFrames; ++f)
      for (uint32_t ch = 0; ch < in_nChannels; ++ch) {
        const uint16_t u = (uint16_t)SineSample(f, ch);
        c.body.push_back((uint8_t)(u & 0xff));
        c.body.push_back((uint8_t)(u >> 8));
      }
  }
  return Media::File(chunks);
}

class LEngineFrameLevels : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_env.Start(JobWorkers::CountFromEnvironment())); }
  void TearDown() override {
    CZuLEngine::Stop();
    m_env.m_instances.clear();
    EXPECT_TRUE(m_env.Stop()) << "blocks left behind";
  }

  // A sine voice at -6 dB into the 0 dB top bus.
  Instance& SineVoice(uint16_t in_nChannels, bool in_bFadeIn) {
    Instance& inst = m_env.AddInstance(m_env.m_pTop);
    inst.SetMedia(SineFile(in_nChannels, 48000));
    inst.pbi.m_EffectiveParams.fVolume = -6.f;
    inst.pbi.m_bNeedsFadeIn = in_bFadeIn;
    FrameEnv::Play(inst);
    return inst;
  }

  // Pushes, each checked against what frame k of channel c should be (in_fnExpected(push, c, k)).
  template <class F>
  void ExpectPushes(size_t in_uPushes, F in_fnExpected) {
    const std::vector<RecordingSink::Push> pushes = m_env.m_sink.Pushes();
    ASSERT_EQ(in_uPushes, pushes.size());
    for (size_t p = 0; p < pushes.size(); ++p) {
      const RecordingSink::Push& push = pushes[p];
      ASSERT_EQ(kFrames, push.uFrames) << "push " << p;
      ASSERT_EQ(2u, push.uChannels) << "push " << p;
      ASSERT_EQ(2u * kFrames, push.samples.size()) << "push " << p;
      EXPECT_EQ(1.f, push.gain.fPrev) << "unity device";
      EXPECT_EQ(1.f, push.gain.fNext) << "unity device";
      int nOff = 0;
      for (ZuUInt32 c = 0; c < 2; ++c)
        for (ZuUInt32 k = 0; k < kFrames; ++k) {
          const ZuReal32 fGot = push.samples[c * kFrames + k];
          const ZuReal32 fWant = in_fnExpected(p, c, k);
          if (std::fabs(fGot - fWant) > 1e-6f && nOff++ < 4)
            ADD_FAILURE() << "push " << p << " channel " << c << " frame " << k << ": " << fGot << " want " << fWant;
        }
      EXPECT_EQ(0, nOff) << "push " << p << ": samples off";
    }
  }

  FrameEnv m_env;
};

TEST_F(LEngineFrameLevels, AStereoVoiceAtMinus6dBIsPushedAtItsGainFromTheFirstBuffer) {
  SineVoice(2, false);
  for (int i = 0; i < 3; ++i) FrameEnv::Frame();
  ExpectPushes(3, [](size_t p, ZuUInt32 c, ZuUInt32 k) { return kMinus6dB * SineInput((ZuUInt32)p * kFrames + k, c); });
}

TEST_F(LEngineFrameLevels, AMonoVoiceIsSpreadOverBothChannelsAtMinus3dB) {
  SineVoice(1, false);
  for (int i = 0; i < 2; ++i) FrameEnv::Frame();
  ExpectPushes(2, [](size_t p, ZuUInt32, ZuUInt32 k) {
    return kMinus3dB * kMinus6dB * SineInput((ZuUInt32)p * kFrames + k, 0);
  });
}

// Mixer ramps put frame k of n at (k+1)/n of the way; the next buffer is at the target throughout.
TEST_F(LEngineFrameLevels, APlayThatFadesInRampsItsFirstBufferUpToTheTarget) {
  SineVoice(2, true);
  for (int i = 0; i < 2; ++i) FrameEnv::Frame();
  ExpectPushes(2, [](size_t p, ZuUInt32 c, ZuUInt32 k) {
    const ZuReal32 fRamp = p == 0 ? (ZuReal32)(k + 1) / (ZuReal32)kFrames : 1.f;
    return fRamp * kMinus6dB * SineInput((ZuUInt32)p * kFrames + k, c);
  });
}

}  // namespace

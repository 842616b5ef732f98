// The Gain effect: its ramps, its channel split between full band and LFE, and its clamps.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Effects/ZuGain/ZuGainFXParams.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

// Googletest builds a new fixture for each TEST_F, so gains set in one test don't carry into the
// next.
class GainFX : public ::testing::Test {
 protected:
  // Both levels are in decibels and default to 0 dB, which is unity gain. ASSERT_EQ needs a void
  // function, and when it fails it leaves only this helper, not the calling test.
  void Create(ZuChannelConfig in_config, float in_fFullDb = 0.0f, float in_fLFEDb = 0.0f) {
    ZuTest::GainBlock block;
    block.fFullbandDb = in_fFullDb;
    block.fLFEDb = in_fLFEDb;
    ASSERT_EQ(ZU_Success, m_fx.Create(block.Bytes(), ZuTest::EffectFormat(48000, in_config)));
  }
  CZuGainFXParams* Params() { return static_cast<CZuGainFXParams*>(m_fx.Params()); }

  // Must stay declared before m_fx, which is constructed from it and has to be destroyed first.
  ZuTest::CountingPluginAlloc m_alloc;
  ZuTest::EffectUnderTest m_fx{m_alloc, 139};
};

TEST_F(GainFX, UnityLeavesSamplesUntouchedAndRampsToNewGain) {
  Create(ZU::ChannelConfig::Anonymous(1));
  ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(1), 4);
  // Bits that a multiplication by 1 would change: a signalling NaN's payload.
  const ZuUInt32 kSNaN = 0x7F800001u;
  // Copied as raw bits, and compared as bits below, because NaN compares unequal even to itself.
  for (int i = 0; i < 4; ++i) memcpy(&buffer.Channel(0)[i], &kSNaN, 4);
  m_fx.FX()->Execute(buffer.Get());
  for (int i = 0; i < 4; ++i) {
    ZuUInt32 bits;
    memcpy(&bits, &buffer.Channel(0)[i], 4);
    EXPECT_EQ(kSNaN, bits);
  }
  ASSERT_EQ(ZU_Success, m_fx.SetFloat(0, -6.0206f));
  for (int i = 0; i < 4; ++i) buffer.Channel(0)[i] = 1.0f;
  m_fx.FX()->Execute(buffer.Get());
  // -6.0206 dB is a gain of 0.5, so over 4 frames the step is (0.5 - 1) / 4 = -0.125. Sample i
  // gets 1 - 0.125 * i, so the ramp stops one step short at 0.625 and the next buffer is the first
  // to hold 0.5 throughout.
  const float kRamp[4] = {1.0f, 0.875f, 0.75f, 0.625f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(kRamp[i], buffer.Channel(0)[i], 2e-6f) << i;
  for (int i = 0; i < 4; ++i) buffer.Channel(0)[i] = 1.0f;
  m_fx.FX()->Execute(buffer.Get());
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(0.5f, buffer.Channel(0)[i], 1e-6f);
}

TEST_F(GainFX, RampMatchesPerSampleFormulaForOddLengths) {
  Create(ZU::ChannelConfig::Anonymous(2), -20.0f);
  // Set before the first Execute, so the ramp has to start from the -20 dB that the effect was
  // created with.
  ASSERT_EQ(ZU_Success, m_fx.SetFloat(0, 6.0f));
  // 1021 = 63 * 16 + 3 * 4 + 1, so neither 16- nor 4-sample steps cover the buffer evenly.
  ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(2), 1021);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 1021; ++i) buffer.Channel(c)[i] = 1.0f;
  m_fx.FX()->Execute(buffer.Get());
  // Decibels to linear gain: -20 dB gives 0.1 and 6 dB about 1.995.
  const float P = exp2f(-20.0f * 0.1660964f), T = exp2f(6.0f * 0.1660964f);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 1021; ++i) ASSERT_FLOAT_EQ(P + (float)i * ((T - P) / 1021.0f), buffer.Channel(c)[i]) << i;
}

// A steady gain over lengths around the 16- and 4-sample steps: every valid sample scaled exactly,
// nothing past the valid frames touched.
TEST_F(GainFX, SteadyGainCoversEveryLengthExactly) {
  Create(ZU::ChannelConfig::Anonymous(2), -6.0206f);
  // The comparison below is exact, so this has to round to the same float as the effect's own
  // gain.
  const float g = exp2f(-6.0206f * 0.1660964f);
  ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(2), 600);
  for (ZuUInt16 frames : {1, 3, 4, 15, 16, 17, 35, 512, 599}) {
    SCOPED_TRACE(frames);
    // Refilled for each length because Execute works in place. Channel 0 holds 1 to 600 and
    // channel 1 holds 1001 to 1600, so a sample that is skipped, scaled twice or taken from the
    // other channel shows up.
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 600; ++i) buffer.Channel(c)[i] = (float)(i + 1 + 1000 * c);
    buffer->uValidFrames = frames;
    m_fx.FX()->Execute(buffer.Get());
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 600; ++i)
        ASSERT_EQ(i < frames ? (float)(i + 1 + 1000 * c) * g : (float)(i + 1 + 1000 * c), buffer.Channel(c)[i])
            << c << " " << i;
  }
}

struct SplitCase {
  const char* name;
  ZuChannelConfig config;
  int lfe;  // index of the LFE plane, -1 for none
};

TEST_F(GainFX, FullBandAndLFEChannels) {
  const SplitCase cases[] = {
      {"5.1", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1), 5},
      {"stereo", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), -1},
      {"LFE only", ZU::ChannelConfig::Standard(ZU_SPEAKER_LOW_FREQUENCY), 0},
      {"anonymous 3", ZU::ChannelConfig::Anonymous(3), -1},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own effect, since the channel configuration is given at Create. The
    // fixture's m_fx stays unused here.
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::EffectUnderTest fx(alloc, 139);
    ZuTest::GainBlock block;
    block.fFullbandDb = -6.0206f;
    block.fLFEDb = 6.0206f;
    ASSERT_EQ(ZU_Success, fx.Create(block.Bytes(), ZuTest::EffectFormat(48000, c.config)));
    ZuTest::PlanarBuffer buffer(c.config, 8);
    for (ZuUInt32 ch = 0; ch < c.config.uNumChannels; ++ch)
      for (int i = 0; i < 8; ++i) buffer.Channel(ch)[i] = 1.0f;
    fx.FX()->Execute(buffer.Get());
    // The two levels are 0.5 and 2.0 in linear gain, so a channel given the wrong one is off by a
    // factor of four. In 5.1 only channel 5 doubles; with lfe at -1 no index matches and every
    // channel is halved.
    for (ZuUInt32 ch = 0; ch < c.config.uNumChannels; ++ch)
      for (int i = 0; i < 8; ++i) EXPECT_NEAR((int)ch == c.lfe ? 2.0f : 0.5f, buffer.Channel(ch)[i], 1e-5f) << ch;
  }
}

TEST_F(GainFX, ClampsLiveValuesNotBankValuesAndKeepsGainsOverEmptyBuffers) {
  Create(ZU::ChannelConfig::Anonymous(1));
  // An out-of-range live value is still reported as a success; only the stored value shows the
  // clamp.
  EXPECT_EQ(ZU_Success, m_fx.SetFloat(0, 40.0f));
  EXPECT_EQ(24.0f, Params()->m_Params.fFullbandGain);
  EXPECT_EQ(ZU_Success, m_fx.SetFloat(1, -120.0f));
  EXPECT_EQ(-96.3f, Params()->m_Params.fLFEGain);
  EXPECT_EQ(ZU_Success, m_fx.SetFloat(1, NAN));
  EXPECT_EQ(-96.3f, Params()->m_Params.fLFEGain);
  ZuTest::GainBlock block;
  block.fFullbandDb = 40.0f;
  const std::vector<uint8_t> b = block.Bytes();
  EXPECT_EQ(ZU_Success, Params()->SetParamsBlock(b.data(), (ZuUInt32)b.size()));
  EXPECT_EQ(40.0f, Params()->m_Params.fFullbandGain);

  // A buffer with no frames keeps the old gain: the next buffer ramps from 0 dB.
  EXPECT_EQ(ZU_Success, m_fx.SetFloat(0, -6.0206f));
  // No Execute has run yet, so the 40 dB from the block never became a ramp's starting point. If
  // the empty buffer took over the new gain, sample 0 below would be 0.5 instead of 1.0; sample 3
  // is 1 - 3 * 0.125 = 0.625.
  ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(1), 4);
  buffer->uValidFrames = 0;
  m_fx.FX()->Execute(buffer.Get());
  buffer->uValidFrames = 4;
  for (int i = 0; i < 4; ++i) buffer.Channel(0)[i] = 1.0f;
  m_fx.FX()->Execute(buffer.Get());
  EXPECT_FLOAT_EQ(1.0f, buffer.Channel(0)[0]);
  EXPECT_NEAR(0.625f, buffer.Channel(0)[3], 2e-6f);

  ZuTest::CountingPluginAlloc alloc;
  IZuPluginParam* p = m_fx.Record()->m_pCreateParamFunc(&alloc);
  // Stores a non-default value first, so that the 0 dB read after Init with no block must come
  // from Init setting the defaults and not from what the object already held.
  p->SetParam(0, &block.fFullbandDb, 4);
  ASSERT_EQ(ZU_Success, p->Init(&alloc, nullptr, 0));
  EXPECT_EQ(0.0f, static_cast<CZuGainFXParams*>(p)->m_Params.fFullbandGain);
  EXPECT_EQ(0.0f, static_cast<CZuGainFXParams*>(p)->m_Params.fLFEGain);
  p->Term(&alloc);
}

}  // namespace

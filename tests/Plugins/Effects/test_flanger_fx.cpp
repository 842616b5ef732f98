// The Flanger and its universal comb: the line's geometry, the comb against a per-sample model of the
// rules (fixed and swept), the notches of the feed-forward comb, the channel choices, short buffers,
// the tail, and bank blocks beyond the live ranges.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/Plugins/Effects/Common/LFOMultiChannel.h"
#include "SoundEngine/Plugins/Effects/Common/UniComb.h"
#include "SoundEngine/Plugins/Effects/ZuFlanger/ZuFlangerFXParams.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

TEST(UniComb, LineGeometry) {
  struct Case {
    ZuUInt32 uDelay;
    float fDepth;
    ZuUInt32 uL, uA, uW;
  };
  const Case cases[] = {
      {144, 0.5f, 144, 1312, 72}, {144, 1.0f, 144, 1312, 140}, {0, 0.5f, 8, 1040, 4},  {5, 0.0f, 8, 1040, 0},
      {145, 0.5f, 148, 1320, 72}, {144, 7.0f, 144, 1312, 140}, {144, NAN, 144, 1312, 0}, {40000, 1.0f, 40000, 81024, 12288},
  };
  for (const Case& c : cases) {
    ZuTest::CountingPluginAlloc alloc;
    DSP::UniComb comb;
    ASSERT_EQ(ZU_Success, comb.Init(&alloc, c.uDelay, 512, 0.f, 0.f, 1.f, c.fDepth));
    EXPECT_EQ(c.uL, comb.m_uDelayLength) << c.uDelay;
    EXPECT_EQ(c.uA, comb.m_uAllocatedDelayLength) << c.uDelay;
    EXPECT_EQ(c.uW, comb.m_uMaxModWidth) << c.uDelay << " " << c.fDepth;
    comb.Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive);
  }
}

// The rules of the comb, one sample at a time in double, with the comb's fractional read position.
struct CombModel {
  ZuUInt32 L, A, W, w = 0;
  std::vector<double> line;
  double fb, ff, dry;
  CombModel(ZuUInt32 in_L, ZuUInt32 in_A, ZuUInt32 in_W, double in_fb, double in_ff, double in_dry)
      : L(in_L), A(in_A), W(in_W), line(in_A, 0.0), fb(in_fb), ff(in_ff), dry(in_dry) {}
  double Step(double x, const float* lfo) {
    double d;
    if (!lfo) {
      d = line[(w + A - L) % A];
    } else {
      const double p = (double)(w + A - L) + (double)*lfo * W;
      const ZuUInt32 i = (ZuUInt32)floor(p);
      const double f = p - i;
      d = line[i % A] + f * (line[(i + 1) % A] - line[i % A]);
    }
    const double v = x + fb * d;
    line[w] = v;
    w = (w + 1) % A;
    return dry * v + ff * d;
  }
};

TEST(UniComb, FixedAndSweptCombsEqualThePerSampleRules) {
  for (bool bSwept : {false, true}) {
    ZuTest::CountingPluginAlloc alloc;
    DSP::UniComb comb;
    ASSERT_EQ(ZU_Success, comb.Init(&alloc, 20, 512, 0.6f, 0.5f, 0.8f, 0.9f));
    comb.Reset();
    CombModel model(comb.m_uDelayLength, comb.m_uAllocatedDelayLength, comb.m_uMaxModWidth, 0.6, 0.5, 0.8);
    uint32_t noise = 99;
    // Buffer lengths that put the write index at every offset of the line, across its wrap.
    for (ZuUInt32 block : {1u, 3u, 7u, 33u, 64u, 101u, 257u, 1021u}) {
      std::vector<float> io(block), lfo(block);
      std::vector<double> want(block);
      for (ZuUInt32 i = 0; i < block; ++i) {
        noise = noise * 1664525u + 1013904223u;
        io[i] = (float)(int32_t)noise / 2147483648.0f;
        lfo[i] = sinf(0.01f * (float)(i + block));
        want[i] = model.Step(io[i], bSwept ? &lfo[i] : nullptr);
      }
      comb.ProcessBuffer(io.data(), block, bSwept ? lfo.data() : nullptr);
      for (ZuUInt32 i = 0; i < block; ++i) ASSERT_NEAR(want[i], io[i], 2e-5) << bSwept << " block " << block << " " << i;
    }
    comb.Term(&alloc);
  }
}

TEST(UniComb, GainsRampLinearlyToTheirTargets) {
  ZuTest::CountingPluginAlloc alloc;
  DSP::UniComb comb;
  ASSERT_EQ(ZU_Success, comb.Init(&alloc, 8, 512, 0.f, 0.f, 1.f, 0.f));
  comb.Reset();
  comb.SetParams(0.f, 0.f, 0.5f, 0.f);
  std::vector<float> io(4, 1.0f);
  comb.ProcessBuffer(io.data(), 4, nullptr);
  const float want[] = {0.875f, 0.75f, 0.625f, 0.5f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(want[i], io[i]);
  comb.Term(&alloc);
}

// Modulation values outside -1..1 (an oscillator near the sample rate overshoots) and NaN stay
// within the line.
TEST(UniComb, ModulationBeyondItsRangeStaysInTheLine) {
  ZuTest::CountingPluginAlloc alloc;
  DSP::UniComb comb;
  ASSERT_EQ(ZU_Success, comb.Init(&alloc, 4000, 512, 0.5f, 0.5f, 0.5f, 1.0f));
  comb.Reset();
  std::vector<float> io(256, 1.0f), lfo(256);
  for (int i = 0; i < 256; ++i) lfo[i] = i % 3 == 0 ? 3.0f : i % 3 == 1 ? -3.0f : NAN;
  comb.ProcessBuffer(io.data(), 256, lfo.data());
  for (float v : io) ASSERT_TRUE(isfinite(v));
  comb.Term(&alloc);
}

class FlangerFX : public ::testing::Test {
 protected:
  void Create(const ZuTest::FlangerBlock& in_block, ZuChannelConfig in_config) {
    ASSERT_EQ(ZU_Success, m_fx.Create(in_block.Bytes(), ZuTest::EffectFormat(48000, in_config)));
  }
  ZuTest::CountingPluginAlloc m_alloc;
  ZuTest::EffectUnderTest m_fx{m_alloc, 125};
};

// Feed-forward 1, dry 1, no feedback, no LFO: x + x delayed by L, whose response has its notches at
// odd multiples of fs / 2L.
TEST_F(FlangerFX, FeedForwardCombNotchesAtOddMultiplesOfHalfTheDelaysRate) {
  ZuTest::FlangerBlock b;
  b.bEnableLFO = false;
  b.fDryLevel = 1.0f;
  b.fFfwdLevel = 1.0f;
  Create(b, ZU::ChannelConfig::Anonymous(1));
  const int kN = 1152;  // a whole number of fs / 2L = 166.67 Hz steps: bin k at k x 41.67 Hz
  ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(1), kN);
  buffer.Channel(0)[0] = 1.0f;
  m_fx.FX()->Execute(buffer.Get());
  const float* h = buffer.Channel(0);
  EXPECT_FLOAT_EQ(1.0f, h[0]);
  EXPECT_FLOAT_EQ(1.0f, h[144]);
  for (int i = 1; i < kN; ++i) {
    if (i != 144) {
      ASSERT_EQ(0.0f, h[i]) << i;
    }
  }
  auto mag = [&](double f) {
    double re = 0, im = 0;
    for (int n = 0; n < kN; ++n) {
      re += h[n] * cos(2 * M_PI * f * n / 48000.0);
      im -= h[n] * sin(2 * M_PI * f * n / 48000.0);
    }
    return sqrt(re * re + im * im);
  };
  const double notch = 48000.0 / (2 * 144);
  for (int k : {1, 3, 5, 11}) EXPECT_NEAR(0.0, mag(k * notch), 1e-4) << k;
  for (int k : {0, 2, 4}) EXPECT_NEAR(2.0, mag(k * notch), 1e-4) << k;
}

TEST_F(FlangerFX, ShortBuffersPassUntouchedAndTheTailRunsForTheDelay) {
  ZuTest::FlangerBlock b;
  b.bEnableLFO = false;
  b.fFfwdLevel = 1.0f;  // output = x delayed: the tail carries the line out
  Create(b, ZU::ChannelConfig::Anonymous(1));
  {
    ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(1), 20);
    for (int i = 0; i < 20; ++i) buffer.Channel(0)[i] = 0.25f;
    m_fx.FX()->Execute(buffer.Get());
    for (int i = 0; i < 20; ++i) ASSERT_EQ(0.25f, buffer.Channel(0)[i]);
  }
  // 64 frames of ones, the input ending with that buffer; L = 144.
  ZuTest::PlanarBuffer last(ZU::ChannelConfig::Anonymous(1), 64);
  for (int i = 0; i < 64; ++i) last.Channel(0)[i] = 1.0f;
  last->eState = ZU_NoMoreData;
  m_fx.FX()->Execute(last.Get());
  EXPECT_EQ(ZU_DataReady, last->eState);
  std::vector<float> out;
  for (int b2 = 0; b2 < 8; ++b2) {
    ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(1), 64);
    buffer->uValidFrames = 0;
    buffer->eState = ZU_NoMoreData;
    m_fx.FX()->Execute(buffer.Get());
    if (buffer->uValidFrames == 0) break;
    out.insert(out.end(), buffer.Channel(0), buffer.Channel(0) + 64);
    if (buffer->eState == ZU_NoMoreData) break;
  }
  // The ones come out 144 frames after they went in: frames 80 to 143 of the tail.
  ASSERT_GE(out.size(), 144u);
  EXPECT_LE(out.size(), 192u);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(0.0f, out[i]) << i;
  for (int i = 80; i < 144; ++i) ASSERT_FLOAT_EQ(1.0f, out[i]) << i;
}

TEST_F(FlangerFX, FiveOneWithoutCentreAndLFEBuildsFourCombs) {
  const ZuChannelConfig c51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
  ZuTest::FlangerBlock b;
  b.fFfwdLevel = 1.0f;
  Create(b, c51);
  ZuTest::PlanarBuffer buffer(c51, 256);
  for (int ch = 0; ch < 6; ++ch)
    for (int i = 0; i < 256; ++i) buffer.Channel(ch)[i] = i == 0 ? 1.0f : 0.0f;
  m_fx.FX()->Execute(buffer.Get());
  for (int ch : {2, 5}) {
    EXPECT_EQ(1.0f, buffer.Channel(ch)[0]) << ch;
    for (int i = 1; i < 256; ++i) ASSERT_EQ(0.0f, buffer.Channel(ch)[i]) << ch;
  }
  for (int ch : {0, 1, 3, 4}) EXPECT_EQ(0.0f, buffer.Channel(ch)[0]) << ch;
}

// A block's depth of 500 % and a waveform past the last: the depth is held at 1 (W < L), the
// modulation reads zeros, and the output stays finite.
TEST_F(FlangerFX, BlockValuesBeyondTheLiveRangesAreBounded) {
  ZuTest::FlangerBlock b;
  b.fDepthPercent = 500.0f;
  b.fFbackLevel = 4.0f;
  b.fDelayMs = 1e9f;
  b.fOutputLevelDb = 200.0f;
  b.fWetDryPercent = NAN;
  b.fFrequency = -3.0f;
  b.fSmoothPercent = NAN;
  Create(ZuTest::FlangerBlock(), ZU::ChannelConfig::Anonymous(1));
  const std::vector<uint8_t> bytes = b.Bytes();
  ASSERT_EQ(ZU_Success, m_fx.Params()->SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size()));
  const ZuFlangerFXParams& p = static_cast<CZuFlangerFXParams*>(m_fx.Params())->m_Params;
  EXPECT_EQ(1.0f, p.RTPC.fModDepth);
  EXPECT_EQ(1.0f, p.RTPC.fFbackLevel);
  EXPECT_EQ(60000.0f, p.NonRTPC.fDelayTime);
  EXPECT_NEAR(15.85f, p.RTPC.fOutputLevel, 0.01f);
  EXPECT_EQ(0.0f, p.RTPC.fWetDryMix);
  EXPECT_EQ(0.0f, p.RTPC.modParams.lfoParams.fFrequency);
  EXPECT_EQ(0.0f, p.RTPC.modParams.lfoParams.fSmooth);
  ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(1), 512);
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 512; ++i) buffer.Channel(0)[i] = sinf(0.05f * (float)i);
    m_fx.FX()->Execute(buffer.Get());
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(isfinite(buffer.Channel(0)[i]));
  }
}

TEST_F(FlangerFX, WaveformPastTheLastMeansNoModulation) {
  ZuTest::FlangerBlock swept, fixed;
  swept.uWaveform = 6;
  swept.fDepthPercent = 100.0f;
  swept.fFfwdLevel = fixed.fFfwdLevel = 1.0f;
  fixed.bEnableLFO = false;
  std::vector<float> out[2];
  int k = 0;
  for (const ZuTest::FlangerBlock* pb : {&swept, &fixed}) {
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::EffectUnderTest fx(alloc, 125);
    ASSERT_EQ(ZU_Success, fx.Create(pb->Bytes(), ZuTest::EffectFormat(48000, ZU::ChannelConfig::Anonymous(1))));
    for (int r = 0; r < 3; ++r) {
      ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(1), 128);
      for (int i = 0; i < 128; ++i) buffer.Channel(0)[i] = sinf(0.1f * (float)(i + 128 * r));
      fx.FX()->Execute(buffer.Get());
      out[k].insert(out[k].end(), buffer.Channel(0), buffer.Channel(0) + 128);
    }
    ++k;
  }
  EXPECT_EQ(out[0], out[1]);
}

TEST_F(FlangerFX, RandomWaveformOnlyShortensTheDelay) {
  DSP::FlangerLFO lfo;
  ZuTest::CountingPluginAlloc alloc;
  DSP::LFO::MultiChannel::AllParams p{{DSP::LFO::WAVEFORM_RND, 300.f, 0.f, 0.5f},
                                      {0.f, 0.f, DSP::LFO::MultiChannel::PHASE_MODE_LEFT_RIGHT}};
  ASSERT_EQ(ZU_Success, lfo.Setup(&alloc, nullptr, ZU::ChannelConfig::Anonymous(1), 48000, p));
  std::vector<float> v(4800);
  DSP::FlangerOutputPolicy policy;
  lfo.m_arLfo[0].ProduceBuffer(v.data(), 4800, 1.0f, 1.0f, 0.5f, policy);
  for (float x : v) ASSERT_TRUE(x >= 0.0f && x < 1.0f) << x;
  EXPECT_GT(*std::max_element(v.begin(), v.end()), 0.5f);
  lfo.Term(&alloc);
}

// Switching the LFO on and off and changing the delay rebuild what they must, and no buffer between
// them allocates except for the rebuilds.
TEST_F(FlangerFX, LiveChangesRebuildWithoutLeaks) {
  ZuTest::FlangerBlock b;
  b.fFfwdLevel = 0.5f;
  b.fDryLevel = 0.5f;
  Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), 256);
  const unsigned before = m_alloc.m_uCalls;
  for (int r = 0; r < 4; ++r) m_fx.FX()->Execute(buffer.Get());
  EXPECT_EQ(before, m_alloc.m_uCalls);
  ASSERT_EQ(ZU_Success, m_fx.SetFloat(14, 0.0f));
  m_fx.FX()->Execute(buffer.Get());
  ASSERT_EQ(ZU_Success, m_fx.SetFloat(0, 5.0f));
  ASSERT_EQ(ZU_Success, m_fx.SetFloat(14, 1.0f));
  m_fx.FX()->Execute(buffer.Get());
  // A failed rebuild leaves buffers untouched until a later change succeeds.
  m_alloc.m_uFailAt = m_alloc.m_uCalls + 1;
  ASSERT_EQ(ZU_Success, m_fx.SetFloat(0, 7.0f));
  for (int i = 0; i < 256; ++i) buffer.Channel(0)[i] = buffer.Channel(1)[i] = 0.5f;
  m_fx.FX()->Execute(buffer.Get());
  m_fx.FX()->Execute(buffer.Get());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(0.5f, buffer.Channel(0)[i]);
  m_alloc.m_uFailAt = 0;
  ASSERT_EQ(ZU_Success, m_fx.SetFloat(0, 4.0f));
  m_fx.FX()->Execute(buffer.Get());
  // 4 ms: the first 192 frames read a silent line, 0.5 x 0.5 + 0.5 x 0.
  EXPECT_FLOAT_EQ(0.25f, buffer.Channel(0)[100]);
  m_fx.Term();
  EXPECT_EQ(0, m_alloc.m_iLive);
}

}  // namespace

// The Tremolo and the multi-channel LFO: the gain law per waveform, the side bands of a modulated
// carrier, the phase modes, the channel choices and the ramps.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/Plugins/Effects/Common/LFOMultiChannel.h"
#include "SoundEngine/Plugins/Effects/ZuTremolo/ZuTremoloFXParams.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

using DSP::LFO::MultiChannel::PhaseMode;

// Holds one effect whose oscillator state lives on between calls to RunOnes, so a test can follow
// the gain from buffer to buffer. Tests that loop over settings create their own effect in each
// round.
class TremoloFX : public ::testing::Test {
 protected:
  void Create(const ZuTest::TremoloBlock& in_block, ZuChannelConfig in_config) {
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(ZU_Success, m_fx.Create(in_block.Bytes(), ZuTest::EffectFormat(48000, in_config)));
  }
  // Runs a buffer of ones (or the given level) and returns channel c.
  std::vector<float> RunOnes(ZuChannelConfig in_config, ZuUInt16 in_uFrames, std::vector<std::vector<float>>* out_all = nullptr) {
    // With ones as input, the output is the gain curve itself. Channel 0 is returned, and out_all,
    // if given, receives all channels.
    ZuTest::PlanarBuffer buffer(in_config, in_uFrames);
    for (ZuUInt32 c = 0; c < in_config.uNumChannels; ++c)
      for (ZuUInt32 i = 0; i < in_uFrames; ++i) buffer.Channel(c)[i] = 1.0f;
    m_fx.FX()->Execute(buffer.Get());
    if (out_all) {
      out_all->clear();
      for (ZuUInt32 c = 0; c < in_config.uNumChannels; ++c)
        out_all->emplace_back(buffer.Channel(c), buffer.Channel(c) + in_uFrames);
    }
    return std::vector<float>(buffer.Channel(0), buffer.Channel(0) + in_uFrames);
  }

  // Declared before the effect, which takes it by reference, so it is built first and destroyed
  // last.
  ZuTest::CountingPluginAlloc m_alloc;
  ZuTest::EffectUnderTest m_fx{m_alloc, 131};
};

TEST_F(TremoloFX, DepthZeroLeavesOnlyTheOutputGainForEveryWaveform) {
  for (uint32_t wave = 0; wave < 6; ++wave) {
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::EffectUnderTest fx(alloc, 131);
    ZuTest::TremoloBlock b;
    b.fDepthPercent = 0.0f;
    b.uWaveform = wave;
    b.fFrequency = 37.0f;
    b.fSmoothPercent = 30.0f;
    // A gain given at creation applies from the first sample, 10^(-6/20) = 0.501187. Only a live
    // change is ramped.
    b.fOutputGainDb = -6.0f;
    ASSERT_EQ(ZU_Success, fx.Create(b.Bytes(), ZuTest::EffectFormat(48000, ZU::ChannelConfig::Anonymous(1))));
    ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(1), 256);
    for (int i = 0; i < 256; ++i) buffer.Channel(0)[i] = 0.5f;
    fx.FX()->Execute(buffer.Get());
    for (int i = 0; i < 256; ++i) ASSERT_NEAR(0.5f * 0.501187f, buffer.Channel(0)[i], 1e-6) << wave << " " << i;
  }
}

// A 1 kHz carrier under a sine LFO of depth d: gain 1 - d/2 + (d/2) sin, so the carrier keeps 1 - d/2
// and each side band at 1 kHz +- f carries d/4.
TEST_F(TremoloFX, SineSideBandsOfACarrierSitAtTheDepthsLevel) {
  for (float depth : {0.3f, 1.0f}) {
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::EffectUnderTest fx(alloc, 131);
    ZuTest::TremoloBlock b;
    b.fDepthPercent = depth * 100.0f;
    b.fFrequency = 93.75f;  // whole cycles in the window
    ASSERT_EQ(ZU_Success, fx.Create(b.Bytes(), ZuTest::EffectFormat(48000, ZU::ChannelConfig::Anonymous(1))));
    // The window holds 96 whole cycles of the 1125 Hz carrier and 8 of the LFO, so the side bands
    // fall on exact bins and do not leak into each other.
    const int kN = 4096, kBlock = 512;
    std::vector<float> out;
    for (int start = 0; start < kN; start += kBlock) {
      ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(1), kBlock);
      // The carrier's phase runs on across the blocks. The LFO has to do the same, or the jumps
      // would spread energy beyond the side bands.
      for (int i = 0; i < kBlock; ++i) buffer.Channel(0)[i] = (float)sin(2 * M_PI * 1125.0 * (start + i) / 48000.0);
      fx.FX()->Execute(buffer.Get());
      out.insert(out.end(), buffer.Channel(0), buffer.Channel(0) + kBlock);
    }
    // A single DFT bin scaled by 2 / N, so that a sine of amplitude 1 reads as 1.
    auto amplitude = [&](double f) {
      double re = 0, im = 0;
      for (int n = 0; n < kN; ++n) {
        re += out[n] * cos(2 * M_PI * f * n / 48000.0);
        im -= out[n] * sin(2 * M_PI * f * n / 48000.0);
      }
      return 2.0 * sqrt(re * re + im * im) / kN;
    };
    // For depth 0.3 this means a carrier of 0.85 and side bands of 0.075; for depth 1, 0.5 and
    // 0.25. The empty bin at twice the LFO's distance shows that the modulation is a pure sine.
    EXPECT_NEAR(1.0 - depth / 2, amplitude(1125.0), 2e-3) << depth;
    EXPECT_NEAR(depth / 4, amplitude(1125.0 - 93.75), 2e-3) << depth;
    EXPECT_NEAR(depth / 4, amplitude(1125.0 + 93.75), 2e-3) << depth;
    EXPECT_NEAR(0.0, amplitude(1125.0 + 2 * 93.75), 2e-3) << depth;
  }
}

TEST_F(TremoloFX, SineOfFullDepthStartsAtHalfRisingAndSpansZeroToOne) {
  ZuTest::TremoloBlock b;
  b.fFrequency = 100.0f;
  Create(b, ZU::ChannelConfig::Anonymous(1));
  // 480 frames at 100 Hz are exactly one cycle, so both extremes occur. The first sample is one
  // step into the cycle, about 0.0065 above one half, which the tolerance covers.
  const std::vector<float> g = RunOnes(ZU::ChannelConfig::Anonymous(1), 480);
  EXPECT_NEAR(0.5f, g[0], 0.01f);
  EXPECT_GT(g[1], g[0]);
  EXPECT_NEAR(1.0f, *std::max_element(g.begin(), g.end()), 1e-4);
  EXPECT_NEAR(0.0f, *std::min_element(g.begin(), g.end()), 1e-4);
}

TEST_F(TremoloFX, SquareWithQuarterPulseWidthHoldsFullGainForAQuarterCycle) {
  ZuTest::TremoloBlock b;
  b.uWaveform = 2;
  b.fPWMPercent = 25.0f;
  b.fDepthPercent = 60.0f;
  b.fFrequency = 100.0f;  // 480 frames a cycle
  Create(b, ZU::ChannelConfig::Anonymous(1));
  const std::vector<float> g = RunOnes(ZU::ChannelConfig::Anonymous(1), 960);
  int high = 0;
  for (float v : g) {
    // Depth 60 % puts the low level at 1 - 0.6 = 0.4. No value in between is allowed, so the edges
    // are unsmoothed.
    ASSERT_TRUE(fabsf(v - 1.0f) < 1e-6f || fabsf(v - 0.4f) < 1e-6f) << v;
    high += v > 0.7f;
  }
  // A quarter of 480 frames is 120, which makes 240 over two cycles, with two frames to spare for
  // rounding at the edges.
  EXPECT_NEAR(240, high, 2);
}

TEST_F(TremoloFX, FrequencyZeroKeepsTheStateAndANegativeOneIsHeldAtZero) {
  for (float freq : {0.0f, -5.0f, NAN}) {
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::EffectUnderTest fx(alloc, 131);
    ZuTest::TremoloBlock b;
    b.fFrequency = 3.0f;
    b.fSmoothPercent = 50.0f;
    b.uWaveform = 1;
    ASSERT_EQ(ZU_Success, fx.Create(b.Bytes(), ZuTest::EffectFormat(48000, ZU::ChannelConfig::Anonymous(1))));
    // Parameter 2 is the frequency. It changes before the first buffer, so the 3 Hz from creation
    // must not move the phase.
    EXPECT_EQ(ZU_Success, fx.SetFloat(2, freq));
    std::vector<std::vector<float>> runs;
    for (int r = 0; r < 2; ++r) {
      ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(1), 128);
      for (int i = 0; i < 128; ++i) buffer.Channel(0)[i] = 1.0f;
      fx.FX()->Execute(buffer.Get());
      runs.emplace_back(buffer.Channel(0), buffer.Channel(0) + 128);
      // Checked before the runs are compared, because NaNs would never compare equal.
      for (float v : runs.back()) ASSERT_TRUE(isfinite(v)) << freq;
    }
    // Exact equality means that neither the phase nor the smoothing drifts while the frequency is
    // zero, and that a negative or NaN frequency acts like zero.
    EXPECT_EQ(runs[0], runs[1]) << freq;
  }
}

TEST_F(TremoloFX, OutputGainRampsWithinOneBuffer) {
  ZuTest::TremoloBlock b;
  b.fDepthPercent = 0.0f;
  Create(b, ZU::ChannelConfig::Anonymous(1));
  ASSERT_EQ(ZU_Success, m_fx.SetFloat(9, -6.0f));
  const std::vector<float> g = RunOnes(ZU::ChannelConfig::Anonymous(1), 4);
  const float target = 0.501187f, step = (target - 1.0f) / 4;
  // The ramp reaches its target on the buffer's last sample: about 0.875, 0.751, 0.626 and 0.501.
  // The next buffer then holds that value.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(1.0f + step * (i + 1), g[i], 1e-5) << i;
  const std::vector<float> next = RunOnes(ZU::ChannelConfig::Anonymous(1), 4);
  for (float v : next) EXPECT_NEAR(target, v, 1e-5);
}

TEST_F(TremoloFX, FiveOneWithoutCentreAndLFEModulatesFourChannels) {
  const ZuChannelConfig c51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
  ZuTest::TremoloBlock b;
  b.bProcessCenter = false;
  b.bProcessLFE = false;
  // One cycle is 240 frames, so a buffer of 256 takes every modulated channel through its minimum.
  b.fFrequency = 200.0f;
  Create(b, c51);
  std::vector<std::vector<float>> all;
  RunOnes(c51, 256, &all);
  // Pipeline order: L, R, C, SL, SR, LFE.
  for (int ch : {2, 5})
    for (float v : all[ch]) ASSERT_EQ(1.0f, v) << ch;
  for (int ch : {0, 1, 3, 4}) EXPECT_LT(*std::min_element(all[ch].begin(), all[ch].end()), 0.1f) << ch;
  // Switching the centre on sets the oscillators up again; it is then modulated too.
  ASSERT_EQ(ZU_Success, m_fx.SetFloat(10, 1.0f));
  RunOnes(c51, 256, &all);
  EXPECT_LT(*std::min_element(all[2].begin(), all[2].end()), 0.1f);
  for (float v : all[5]) ASSERT_EQ(1.0f, v);
}

// Oscillators set up for one channel, a buffer of eight: the extra channels pass untouched.
TEST_F(TremoloFX, ChannelsBeyondTheOscillatorsPassUntouched) {
  ZuTest::TremoloBlock b;
  b.fFrequency = 300.0f;
  Create(b, ZU::ChannelConfig::Anonymous(1));
  std::vector<std::vector<float>> all;
  RunOnes(ZU::ChannelConfig::Anonymous(8), 64, &all);
  // Channel 0 is left out because it has the only oscillator. The others are compared exactly, so
  // even a tiny gain error would show.
  for (int ch = 1; ch < 8; ++ch)
    for (float v : all[ch]) ASSERT_EQ(1.0f, v);
}

// The expected phases follow the pipeline's channel order, with the LFE last where there is one.
struct PhaseCase {
  const char* name;
  ZuUInt32 uMask;
  PhaseMode eMode;
  std::vector<float> want;  // degrees, spread 90 and offset 10
};

TEST(MultiChannelLFO, InitialPhasesFollowTheModeOnEveryLayout) {
  const PhaseMode LR = DSP::LFO::MultiChannel::PHASE_MODE_LEFT_RIGHT, FR = DSP::LFO::MultiChannel::PHASE_MODE_FRONT_REAR,
                  CI = DSP::LFO::MultiChannel::PHASE_MODE_CIRCULAR;
  const ZuUInt32 k51 = ZU_SPEAKER_SETUP_5POINT1, k71 = ZU_SPEAKER_SETUP_7POINT1, kSt = ZU_SPEAKER_SETUP_STEREO;
  // Left-right gives the right side 10 + 90 = 100 and the centre the middle, 55. Front-rear gives
  // the rear pair 100 and the 7.1 side pair 55. Circular on 7.1 runs from 10 at the left to 100 at
  // the back right, and each side channel lies midway between front and back: (10 + 55) / 2 = 32.5
  // and (55 + 100) / 2 = 77.5. The LFE and an unknown mode get the offset alone.
  const std::vector<PhaseCase> cases = {
      {"stereo LR", kSt, LR, {10, 100}},
      {"stereo FR", kSt, FR, {10, 10}},
      {"stereo circular", kSt, CI, {10, 100}},
      // 5.1: L R C SL SR LFE
      {"5.1 LR", k51, LR, {10, 100, 55, 10, 100, 10}},
      {"5.1 FR", k51, FR, {10, 10, 10, 100, 100, 10}},
      {"5.1 circular", k51, CI, {10, 55, 32.5f, 55, 100, 10}},
      // 7.1: L R C BL BR SL SR LFE (two surround pairs)
      {"7.1 LR", k71, LR, {10, 100, 55, 10, 100, 10, 100, 10}},
      {"7.1 FR", k71, FR, {10, 10, 10, 100, 100, 55, 55, 10}},
      {"7.1 circular", k71, CI, {10, 55, 32.5f, 55, 100, 32.5f, 77.5f, 10}},
      {"7.1 unknown mode", k71, (PhaseMode)9, {10, 10, 10, 10, 10, 10, 10, 10}},
  };
  for (const PhaseCase& c : cases) {
    const ZuChannelConfig config = ZU::ChannelConfig::Standard(c.uMask);
    // Stops before the loop below could compare channels that were never computed.
    ASSERT_EQ(c.want.size(), config.uNumChannels) << c.name;
    float got[DSP::LFO::MultiChannel::kMaxChannels];
    DSP::LFO::MultiChannel::ComputeInitialPhase(nullptr, config, {10.0f, 90.0f, c.eMode}, got);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(c.want[i], got[i]) << c.name << " channel " << i;
  }
}

// Stereo, left-right, spread 90, offset 10: the right channel's sine leads by 90 degrees.
TEST_F(TremoloFX, LeftRightSpreadOffsetsTheRightChannel) {
  ZuTest::TremoloBlock b;
  b.fFrequency = 100.0f;  // 480 frames a cycle, 90 degrees = 120 frames
  b.fPhaseSpread = 90.0f;
  b.fPhaseOffset = 10.0f;
  const ZuChannelConfig st = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  Create(b, st);
  std::vector<std::vector<float>> all;
  RunOnes(st, 480, &all);
  // What the right channel does now, the left one does 120 frames later.
  for (int i = 0; i + 120 < 480; ++i) ASSERT_NEAR(all[0][i + 120], all[1][i], 2e-3) << i;
  // The first sample comes one step after the starting phase: 10 degrees plus 360 / 480 = 0.75.
  EXPECT_NEAR(0.5f + 0.5f * sinf((10.0f * (float)M_PI / 180.0f) + 2.0f * (float)M_PI / 480.0f), all[0][0], 1e-4);
}

TEST(MultiChannelLFO, SetupFailureLeavesItEmpty) {
  ZuTest::CountingPluginAlloc alloc;
  alloc.m_uFailAt = 1;
  DSP::TremoloLFO lfo;
  DSP::LFO::MultiChannel::AllParams p{{DSP::LFO::WAVEFORM_SINE, 1.f, 0.f, 0.5f}, {0.f, 0.f, DSP::LFO::MultiChannel::PHASE_MODE_LEFT_RIGHT}};
  EXPECT_EQ(ZU_InsufficientMemory, lfo.Setup(&alloc, nullptr, ZU::ChannelConfig::Anonymous(2), 48000, p));
  // After the failure the channel count must be zero, so that no one walks an array that was never
  // allocated.
  EXPECT_EQ(0u, lfo.m_uNumChannels);
  // Zero channels are a valid setup that succeeds without creating an array.
  EXPECT_EQ(ZU_Success, lfo.Setup(&alloc, nullptr, ZU::ChannelConfig::Anonymous(0), 48000, p));
  EXPECT_EQ(nullptr, lfo.m_arLfo);
  EXPECT_EQ(0, alloc.m_iLive);
}

}  // namespace

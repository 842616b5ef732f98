// Meters: peak, RMS, true peak, K-weighted power and the 3-D snapshot of one buffer, and the factory
// that keeps an object's meter.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMeterCtx.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemHooks.h"

namespace {

// Feeds hand-made planar signals to MeterBuffer and reads the results from the meter that a
// factory made. The factory owns the meter: Set records flags and configuration, and
// CreateMeterContext then returns the current meter, a new one, or null. Filter memories and
// true-peak history stay in the meter between buffers, so tests that compare levels start from a
// fresh factory. Factories are local to each test and are gone before TearDown counts the live
// blocks.
const ZuMeteringFlags kAll = (ZuMeteringFlags)(ZU_EnableBusMeter_Peak | ZU_EnableBusMeter_TruePeak |
                                               ZU_EnableBusMeter_RMS | ZU_EnableBusMeter_KPower |
                                               ZU_EnableBusMeter_3DMeter);

// Planar samples with the buffer that points at them.
struct Planes {
  std::vector<float> data;
  ZuAudioBuffer buffer;
  // The buffer points into the vector, so data must not be resized afterwards, and a copied Planes
  // would still point at the first one's samples.
  Planes(ZuChannelConfig in_cfg, ZuUInt16 in_frames) : data((size_t)in_cfg.uNumChannels * in_frames, 0.f) {
    buffer.AttachContiguousDeinterleavedData(data.data(), in_frames, in_frames, in_cfg);
  }
  float* Channel(ZuUInt32 c) { return buffer.GetChannel(c); }
};

class Meters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
    m_baseline = ZuTest::MemHooks::LiveCount();
  }
  void TearDown() override {
    EXPECT_EQ(m_baseline, ZuTest::MemHooks::LiveCount());
    ZuTest::MemHooks::TermMemoryMgr();
  }
  long m_baseline = 0;
};

TEST_F(Meters, FullScaleSquareReadsTheFixedScale) {
  ZuMeterCtxFactory factory;
  factory.Set(kAll, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO));
  ZuMeterCtx* pMeter = factory.CreateMeterContext();
  ASSERT_NE(nullptr, pMeter);
  Planes p(pMeter->m_channelConfig, 1024);
  // The sign flips every 16 samples, so 1024 frames hold 32 whole periods. Each sample has
  // magnitude 1, which makes peak and RMS equal.
  for (int i = 0; i < 1024; ++i) p.Channel(0)[i] = (i / 16) % 2 ? -1.f : 1.f;
  MeterBuffer(1.f, &p.buffer, pMeter);
  EXPECT_FLOAT_EQ(1.0009619f, pMeter->m_metering.peak[0]);
  EXPECT_FLOAT_EQ(1.0009619f, pMeter->m_metering.rms[0]);
  EXPECT_GT(pMeter->m_metering.truePeak[0], 1.0009619f) << "the square overshoots between samples";
  EXPECT_GT(pMeter->m_metering.fMeanPowerK, 0.f);

  // Halving the gain halves peak and RMS: the scale multiplies the gain, it is not a floor.
  MeterBuffer(0.5f, &p.buffer, pMeter);
  EXPECT_FLOAT_EQ(0.5f * 1.0009619f, pMeter->m_metering.peak[0]);
}

TEST_F(Meters, NoValidFramesOrNoGainClearEveryMeasure) {
  ZuMeterCtxFactory factory;
  // Four ambisonic channels, because the 3-D snapshot exists just for an ambisonic meter.
  factory.Set(kAll, ZU::ChannelConfig::Make(4, ZU_ChannelConfigType_Ambisonic, 0));
  ZuMeterCtx* pMeter = factory.CreateMeterContext();
  ASSERT_NE(nullptr, pMeter);
  ASSERT_NE(nullptr, pMeter->m_3DPeaks);
  Planes p(pMeter->m_channelConfig, 256);
  // Each channel has its own non-zero level, from 0.25 to 1, so a channel that was not cleared
  // would be noticed.
  for (ZuUInt32 c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) p.Channel(c)[i] = 0.25f * (float)(c + 1) * sinf(0.1f * (float)i);
  for (float gain : {1.f, 0.f, -1.f}) {
    for (ZuUInt16 valid : {(ZuUInt16)256, (ZuUInt16)0}) {
      MeterBuffer(1.f, &p.buffer, pMeter);  // something to clear
      p.buffer.uValidFrames = valid;
      MeterBuffer(gain, &p.buffer, pMeter);
      p.buffer.uValidFrames = 256;
      // Of the six combinations, full buffer with gain 1 is the one that measures something; the
      // other five must leave zeros.
      if (valid != 0 && gain > 0.f) continue;
      const ZU::ZuMetering& m = pMeter->m_metering;
      for (ZuUInt32 c = 0; c < 4; ++c) {
        EXPECT_EQ(0.f, m.peak[c]) << gain << " " << valid;
        EXPECT_EQ(0.f, m.rms[c]);
        EXPECT_EQ(0.f, m.truePeak[c]);
        EXPECT_EQ(0.f, pMeter->m_3DPeaks[c]);
      }
      EXPECT_EQ(0.f, m.fMeanPowerK);
    }
  }
}

TEST_F(Meters, AmbisonicSnapshotTakesEveryChannelAtTheLoudestFrameOfTheFirst) {
  ZuMeterCtxFactory factory;
  factory.Set(ZU_EnableBusMeter_3DMeter, ZU::ChannelConfig::Make(4, ZU_ChannelConfigType_Ambisonic, 0));
  ZuMeterCtx* pMeter = factory.CreateMeterContext();
  ASSERT_NE(nullptr, pMeter);
  Planes p(pMeter->m_channelConfig, 64);
  p.Channel(0)[10] = 0.5f;
  // The loudest frame is chosen by magnitude, 0.75 against 0.5 at frame 10, but the snapshot keeps
  // the sign.
  p.Channel(0)[37] = -0.75f;  // loudest, negative
  p.Channel(1)[37] = 0.25f;
  p.Channel(2)[37] = -0.125f;
  p.Channel(3)[10] = 0.9f;  // loud elsewhere: not taken
  MeterBuffer(2.f, &p.buffer, pMeter);
  // Gain and fixed scale multiply every captured value: channel 0 gives -0.75 * 2 = -1.5 times
  // kScale.
  const float g = 2.f * ZuMeterCtx::kScale;
  EXPECT_FLOAT_EQ(-0.75f * g, pMeter->m_3DPeaks[0]);
  EXPECT_FLOAT_EQ(0.25f * g, pMeter->m_3DPeaks[1]);
  EXPECT_FLOAT_EQ(-0.125f * g, pMeter->m_3DPeaks[2]);
  EXPECT_EQ(0.f, pMeter->m_3DPeaks[3]);

  // Only an ambisonic meter has the snapshot.
  factory.Set(ZU_EnableBusMeter_3DMeter, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  ASSERT_NE(nullptr, factory.CreateMeterContext());
  EXPECT_EQ(nullptr, factory.GetMeter()->m_3DPeaks);
}

TEST_F(Meters, KWeightingDesignAt48k) {
  const ZU::ZuBiquadCoefficients s1 = ZuMeterCtx::KWeightingStage1(48000);
  const ZU::ZuBiquadCoefficients s2 = ZuMeterCtx::KWeightingStage2(48000);
  const float got[10] = {s1.fB0, s1.fB1, s1.fB2, s1.fA1, s1.fA2, s2.fB0, s2.fB1, s2.fB2, s2.fA1, s2.fA2};
  // The second row's numerator sums to about zero (2 * 0.995044 - 1.990089), so that stage removes
  // a constant offset.
  const float want[10] = {1.535240f, -2.692382f, 1.199121f, -1.691033f, 0.733011f,
                          0.995044f, -1.990089f, 0.995044f, -1.990076f, 0.990101f};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(want[i], got[i], 1e-5) << i;
}

TEST_F(Meters, KPowerSelectsAndWeightsChannelsByConfiguration) {
  // The same noise in one plane of each configuration, against that noise alone in mono.
  struct Case {
    ZuChannelConfig cfg;
    ZuUInt32 plane;
    // Expected power relative to the mono reference: 0 for a plane left out, 1 for a plain one,
    // and 1.4125375, which is 1.5 dB of power, for a side channel.
    float factor;
  };
  // Plane 3 is weighted in 5.1 but not in 7.1, where it is a back channel, so the weight must
  // follow the speaker and not the plane number.
  const Case cases[] = {
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1), 0, 1.f},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1), 5, 0.f},         // LFE, last plane
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1), 3, 1.4125375f},  // side left
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1), 3, 1.f},         // back left
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1), 6, 1.4125375f},  // side right
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1), 7, 0.f},         // LFE
      {ZU::ChannelConfig::Make(4, ZU_ChannelConfigType_Ambisonic, 0), 0, 1.f},
      {ZU::ChannelConfig::Make(4, ZU_ChannelConfigType_Ambisonic, 1), 1, 0.f},
      {ZU::ChannelConfig::Anonymous(3), 2, 1.f},
  };
  std::vector<float> noise(512);
  ZuUInt32 seed = 7;
  for (float& s : noise) {
    // A fixed seed and unsigned wrap-around give the same noise on every run.
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2^23 lie in [0, 2), so the samples lie in [-1, 1).
    s = (float)(seed >> 8) / 8388608.f - 1.f;
  }
  ZuMeterCtxFactory mono;
  mono.Set(ZU_EnableBusMeter_KPower, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO));
  ASSERT_NE(nullptr, mono.CreateMeterContext());
  Planes m(mono.m_channelConfig, 512);
  std::copy(noise.begin(), noise.end(), m.Channel(0));
  MeterBuffer(1.f, &m.buffer, mono.GetMeter());
  const float ref = mono.GetMeter()->m_metering.fMeanPowerK;
  // A zero reference would make every comparison below pass without proving anything.
  ASSERT_GT(ref, 0.f);
  for (const Case& c : cases) {
    ZuMeterCtxFactory factory;
    factory.Set(ZU_EnableBusMeter_KPower, c.cfg);
    ZuMeterCtx* pMeter = factory.CreateMeterContext();
    ASSERT_NE(nullptr, pMeter);
    Planes p(c.cfg, 512);
    std::copy(noise.begin(), noise.end(), p.Channel(c.plane));
    MeterBuffer(1.f, &p.buffer, pMeter);
    // The tolerance scales with the reference and not with the expected value, which would be zero
    // for the excluded planes.
    EXPECT_NEAR(c.factor * ref, pMeter->m_metering.fMeanPowerK, 1e-5f * ref)
        << "config 0x" << std::hex << ZU::ChannelConfig::Serialize(c.cfg) << " plane " << c.plane;
  }
}

TEST_F(Meters, TruePeakTableIsTheQuarterSampleInterpolator) {
  const float (*t)[12] = ZuMeterCtx::kTruePeakTaps;
  EXPECT_EQ(0.0017089843750f, t[0][0]);
  EXPECT_EQ(0.0109863281250f, t[0][1]);
  EXPECT_EQ(-0.0196533203125f, t[0][2]);
  EXPECT_EQ(0.9721679687500f, t[0][6]);
  double sum = 0;
  for (int p = 0; p < 4; ++p) {
    double phase = 0;
    for (int k = 0; k < 12; ++k) {
      // Scaling a float by 2^16 in double is exact, so comparing with floor tests the grid without
      // rounding.
      const double scaled = (double)t[p][k] * 65536.0;
      EXPECT_EQ(floor(scaled), scaled) << p << " " << k << ": a multiple of 2^-16";
      EXPECT_EQ(t[3 - p][11 - k], t[p][k]) << "phases 2 and 3 are 1 and 0 reversed";
      phase += t[p][k];
    }
    EXPECT_NEAR(1.0, phase, 0.03) << "phase " << p << " passes DC";
    sum += phase;
  }
  EXPECT_NEAR(4.0, sum, 0.06);

  // A quarter-rate sine sampled 45 degrees off its crests: samples at 0.707, the true peak near 1.
  std::vector<float> x(400), history(12, 0.f);
  for (int n = 0; n < 400; ++n) x[n] = sinf(1.5707963f * (float)n + 0.78539816f);
  // The first half fills the history with real samples. Otherwise the measured half would begin
  // with a jump from the zero history and could overshoot.
  ZuMeterCtx::ComputeTruePeak(x.data(), history.data(), 200);
  const float tp = ZuMeterCtx::ComputeTruePeak(x.data() + 200, history.data(), 200);
  EXPECT_NEAR(1.0, tp, 0.01);
  // Two runs of 200 consume 400 samples, so the last twelve are x[388] to x[399].
  for (int k = 0; k < 12; ++k) EXPECT_EQ(x[388 + k], history[k]) << "the history is the last 12 samples";
}

TEST_F(Meters, FactoryKeepsItsMeterUntilFlagsOrConfigurationChange) {
  ZuMeterCtxFactory factory;
  EXPECT_EQ(nullptr, factory.CreateMeterContext()) << "no flags, no meter";
  const ZuChannelConfig stereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  factory.Set((ZuMeteringFlags)(ZU_EnableBusMeter_TruePeak | ZU_EnableBusMeter_KPower), stereo);
  ZuMeterCtx* pFirst = factory.CreateMeterContext();
  ASSERT_NE(nullptr, pFirst);
  EXPECT_EQ(pFirst, factory.CreateMeterContext());
  // Measures that were not asked for have no storage, so readers must test these pointers.
  EXPECT_EQ(nullptr, pFirst->m_metering.peak);
  EXPECT_EQ(nullptr, pFirst->m_metering.rms);

  Planes p(stereo, 128);
  for (int i = 0; i < 128; ++i) p.Channel(0)[i] = p.Channel(1)[i] = 0.5f;
  MeterBuffer(1.f, &p.buffer, pFirst);
  // Stereo keeps 24 values, twelve per channel; index 11 is the newest sample of channel 0. This
  // and the filter memory show that there is state to lose.
  ASSERT_NE(0.f, pFirst->m_fPrevOverlapSave[11]);
  ASSERT_NE(0.f, pFirst->m_arFilterKPre[0].Memories().fX1);

  factory.Set((ZuMeteringFlags)(ZU_EnableBusMeter_TruePeak | ZU_EnableBusMeter_KPower | ZU_EnableBusMeter_Peak),
              stereo);
  ZuMeterCtx* pSecond = factory.CreateMeterContext();
  ASSERT_NE(nullptr, pSecond);
  // State is checked and not the address, since the new meter could be given the memory of the old
  // one.
  for (int k = 0; k < 24; ++k) EXPECT_EQ(0.f, pSecond->m_fPrevOverlapSave[k]);
  EXPECT_EQ(0.f, pSecond->m_arFilterKPre[1].Memories().fY1);
  EXPECT_NE(nullptr, pSecond->m_metering.peak);

  // The flags stay as they were, so the changed channel count alone must bring a new meter.
  factory.Set(factory.m_flags, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1));
  ZuMeterCtx* pThird = factory.CreateMeterContext();
  ASSERT_NE(nullptr, pThird);
  EXPECT_EQ(6u, pThird->m_channelConfig.uNumChannels);

  factory.Set(ZU_NoMetering, stereo);
  EXPECT_EQ(nullptr, factory.CreateMeterContext());
  EXPECT_EQ(nullptr, factory.GetMeter()) << "the old meter went";
}

TEST_F(Meters, AllocationFailuresGiveNoMeterAndLeakNothing) {
  // The factory lives inside the lambda, so whatever a failed creation left behind is released
  // within that run, and TearDown's count would show a leak.
  const long failures = ZuTest::SweepAllocationFailures([] {
    ZuMeterCtxFactory factory;
    // All flags on an ambisonic configuration ask for every optional array, which exposes the most
    // allocations to failure.
    factory.Set(kAll, ZU::ChannelConfig::Make(9, ZU_ChannelConfigType_Ambisonic, 0));
    return factory.CreateMeterContext() != nullptr;
  });
  EXPECT_GE(failures, 7);
}

}  // namespace

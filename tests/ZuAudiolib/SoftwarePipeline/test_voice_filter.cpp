// The voice filter's values and designs: the cutoff curve, Butterworth coefficients against scipy,
// clamping of the values, and the records' life cycle.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuFilterCutoffMapping.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilter.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

class VoiceFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
  }
  void TearDown() override {
    EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_ProcessingPlugin));
    MemHooks::TermMemoryMgr();
  }
};

ZuChannelConfig Config(ZuUInt32 in_uChannels) {
  ZuChannelConfig c = ZuChannelConfig();
  c.uNumChannels = in_uChannels;
  return c;
}

TEST_F(VoiceFilter, CutoffTable) {
  struct Case {
    float fValue, fRate, fHz, fTol;
  } cases[] = {
      {0.f, 48000.f, 20000.f, 0.f},     {29.99f, 48000.f, 7004.33f, 0.01f}, {30.f, 48000.f, 7015.96f, 0.01f},
      {50.f, 48000.f, 1246.53f, 0.01f}, {100.f, 48000.f, 16.78f, 0.01f},    {0.f, 44100.f, 19845.f, 0.f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(c.fHz, ZuFilterCutoffMapping::_EvalCutoff(c.fValue, c.fRate), c.fTol) << c.fValue << " at " << c.fRate;
  // High-pass 100 maps to the value 0, capped at 0.45 x 44100 Hz; high-pass 50 equals low-pass 50.
  EXPECT_EQ(19845.f, ZuFilterCutoffMapping::_EvalCutoff(100.f - 100.f, 44100.f));
  EXPECT_EQ(ZuFilterCutoffMapping::_EvalCutoff(50.f, 48000.f), ZuFilterCutoffMapping::_EvalCutoff(100.f - 50.f, 48000.f));
}

// Lines of the reference script: kind, rate, value, cutoff, b0 b1 b2 a1 a2.
TEST_F(VoiceFilter, CoefficientsAgainstButter) {
  const char* path = getenv("FENVO_VOICE_FILTER_REFERENCE");
  if (!path) GTEST_SKIP() << "no reference designs (run through CTest)";
  FILE* f = fopen(path, "r");
  ASSERT_NE(nullptr, f);
  char kind[8];
  double fs, v, fc, b0, b1, b2, a1, a2;
  int n = 0;
  while (fscanf(f, "%7s %lf %lf %lf %lf %lf %lf %lf %lf", kind, &fs, &v, &fc, &b0, &b1, &b2, &a1, &a2) == 9) {
    ++n;
    const bool bLp = strcmp(kind, "lp") == 0;
    const float fValue = static_cast<float>(v);
    EXPECT_NEAR(fc, ZuFilterCutoffMapping::_EvalCutoff(bLp ? fValue : 100.f - fValue, static_cast<float>(fs)),
                fc * 1e-6);
    ZU::ZuBiquadCoefficients c;
    if (bLp)
      ZuLpfParamEval::ComputeCoefs(fValue, static_cast<float>(fs), c);
    else
      ZuHpfParamEval::ComputeCoefs(fValue, static_cast<float>(fs), c);
    const std::string where = std::string(kind) + " " + std::to_string(fs) + " " + std::to_string(v);
    EXPECT_NEAR(b0, c.fB0, 1e-5) << where;
    EXPECT_NEAR(b1, c.fB1, 1e-5) << where;
    EXPECT_NEAR(b2, c.fB2, 1e-5) << where;
    EXPECT_NEAR(a1, c.fA1, 1e-5) << where;
    EXPECT_NEAR(a2, c.fA2, 1e-5) << where;
  }
  fclose(f);
  EXPECT_EQ(56, n);
}

TEST_F(VoiceFilter, ValuesAreClamped) {
  struct Case {
    float fIn, fStored;
  } cases[] = {{100.5f, 100.f}, {-3.f, 0.f}, {NAN, 0.f}, {INFINITY, 100.f}, {-INFINITY, 0.f}, {42.f, 42.f}};
  for (const Case& c : cases) {
    CZuSrcLpHpFilter filter;
    filter.SetLPFPar(c.fIn);
    filter.SetHPFPar(c.fIn);
    EXPECT_EQ(c.fStored, filter.GetLPFPar()) << c.fIn;
    EXPECT_EQ(c.fStored, filter.GetHPFPar()) << c.fIn;
  }
  // The same value twice does not mark the target dirty again.
  CZuSrcLpHpFilter filter;
  ASSERT_EQ(ZU_Success, filter.Init(Config(1)));
  filter.SetLPFPar(30.f);
  EXPECT_TRUE(filter.GetLPFParams().bTargetDirty);
  filter.ChangeChannelConfig(Config(2));  // records reset: dirty, first set, bypassed, clean
  EXPECT_EQ(0.f, filter.GetLPFPar());
  filter.SetLPFPar(0.f);
  EXPECT_EQ(0.f, filter.GetLPFParams().fCurrentPar);
  filter.Term();
}

TEST_F(VoiceFilter, LifeCycle) {
  CZuSrcLpHpFilter a, b;
  ASSERT_EQ(ZU_Success, a.Init(Config(3)));
  a.GetState()->m_pHPFMems[2].fX1 = 0.5f;
  a.SetHPFPar(20.f);
  a.ResetRamp();
  EXPECT_EQ(0.f, a.GetState()->m_pHPFMems[2].fX1);
  EXPECT_TRUE(a.GetHPFParams().bFirstSet);
  EXPECT_TRUE(a.GetHPFParams().bTargetDirty);
  b.Transfer(a);
  EXPECT_EQ(nullptr, a.GetState());
  EXPECT_EQ(20.f, b.GetHPFPar());
  EXPECT_EQ(3u, b.GetChannelConfig().uNumChannels);
  ASSERT_EQ(ZU_Success, b.ChangeChannelConfig(Config(9)));
  EXPECT_EQ(0.f, b.GetHPFPar());
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_Fail, b.ChangeChannelConfig(Config(2)));
  EXPECT_EQ(nullptr, b.GetState());
  MemHooks::FailAt(0);
  b.Term();
  a.Term();
}

}  // namespace

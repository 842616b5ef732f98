// The Stereo delay effect through its record: the recirculating lines against a per-sample model with
// the filter in the loop, tail lengths, bounded delay times, a runaway loop, surround routing, mono,
// short buffers, bad values and allocation failures.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/StereoDelayLine.h"
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/ZuStereoDelayFX.h"
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/ZuStereoDelayFXFactory.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

const ZuUInt32 kID = 135;
const ZuUInt32 kRate = 48000;
// The effect is told that 512 frames is its largest buffer, and that is also the shortest delay it
// accepts. Tests that ask for a delay of 0 therefore hear the echo of one full buffer exactly in
// the next one.
const ZuUInt16 kFrames = 512;

// Hashes the frame and channel numbers, so the same arguments give the same sample on each run and
// a failure can be repeated. The low 16 bits are scaled to the range -1 to just under 1: 0 gives
// -1, 32768 gives 0 and 65535 gives about 0.99997. The unsigned multiplications are meant to wrap.
float Noise(ZuUInt32 i, ZuUInt32 ch) {
  ZuUInt32 s = (i + 1) * 2654435761u ^ (ch + 1) * 40503u;
  s ^= s >> 13;
  s *= 0x5bd1e995u;
  s ^= s >> 15;
  return (float)(s & 0xFFFF) / 32768.0f - 1.0f;
}

// The factor is log2(10)/20, so -6 dB gives about 0.501 and 0 dB gives exactly 1. The parameter
// tests compare levels with this result for exact equality, so another formula, even a more
// precise one, could break them in the last bit.
float DbToLin(float in_fDb) { return exp2f(in_fDb * 0.1660964f); }

class StereoDelayFX : public testing::Test {
 protected:
  // Builds a fresh effect and initialises it from a parameter block. The maximum buffer length
  // must be set before the inner Create, because the shortest delay line depends on it. The
  // channel configuration is kept so that Run can describe its buffers in the same layout. The
  // result is returned, not asserted, so that tests can expect failures.
  ZURESULT Create(const std::vector<uint8_t>& in_block, ZuChannelConfig in_cfg = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO)) {
    // Using the symbol makes the linker bring in the object file that defines it, even from a
    // static library.
    EXPECT_NE(nullptr, ZuStereoDelayFX_linkonceonly);
    fx.reset(new ZuTest::EffectUnderTest(alloc, kID));
    fx->Context().Global().m_uMaxBufferLength = kFrames;
    cfg = in_cfg;
    return fx->Create(in_block, ZuTest::EffectFormat(kRate, in_cfg));
  }
  // The effect must be destroyed before the count is read, since its memory goes back through the
  // allocator. This way each test also checks for leaks, those with a failed Create included.
  void TearDown() override {
    fx.reset();
    EXPECT_EQ(0, alloc.m_iLive);
  }
  // The cast is unchecked, so call this only after a Create that succeeded.
  CZuStereoDelayFX* FX() { return static_cast<CZuStereoDelayFX*>(fx->FX()); }
  // One buffer of in_uValid frames through Execute; planes of kFrames.
  void Run(std::vector<float>& io_planes, ZuUInt16 in_uValid = kFrames, ZURESULT in_eState = ZU_DataReady) {
    ZuAudioBuffer io;
    // The planes lie kFrames apart whatever in_uValid is, so io_planes must hold kFrames samples
    // for each channel of cfg, even for a short or empty buffer.
    io.AttachContiguousDeinterleavedData(io_planes.data(), kFrames, in_uValid, cfg);
    io.eState = in_eState;
    fx->FX()->Execute(&io);
    // Execute may change both values, as when it plays a tail after the input has ended, so they
    // are copied out before the local buffer goes away.
    state = io.eState;
    valid = io.uValidFrames;
  }

  // Declared before fx, so it is destroyed after it and is still there when the effect frees its
  // memory.
  ZuTest::CountingPluginAlloc alloc;
  std::unique_ptr<ZuTest::EffectUnderTest> fx;
  ZuChannelConfig cfg;
  ZURESULT state = ZU_DataReady;
  ZuUInt16 valid = 0;
};

// The two lines with feedback, crossfeed and a direct-form filter in the loop, one frame at a time.
struct LoopModel {
  LoopModel(ZuUInt32 in_uLenL, ZuUInt32 in_uLenR) : lines{std::vector<double>(in_uLenL), std::vector<double>(in_uLenR)} {}
  // Both lines are read before either is written, so crossfeed takes the other side's old sample
  // and the delay is exactly the line's length. cf[s] is what side s sends to the other side: the
  // left input gets cf[1] times the right echo. The output is the bare echo, and the caller
  // applies the dry and wet levels.
  void Frame(const double in[2], double out[2], double fb[2], double cf[2]) {
    const double dL = lines[0][pos[0]], dR = lines[1][pos[1]];
    out[0] = dL;
    out[1] = dR;
    double v[2] = {in[0] + fb[0] * dL + cf[1] * dR, in[1] + fb[1] * dR + cf[0] * dL};
    for (int s = 0; s < 2; ++s) {
      if (bFilter) {
        // Direct form I, with the two feedback coefficients subtracted. The history keeps the
        // filter's own output, before the limit below is applied.
        const double y = c.fB0 * v[s] + c.fB1 * x1[s] + c.fB2 * x2[s] - c.fA1 * y1[s] - c.fA2 * y2[s];
        x2[s] = x1[s];
        x1[s] = v[s];
        y2[s] = y1[s];
        y1[s] = y;
        v[s] = y;
      }
      // The limit acts on what is stored, after the filter, so a sample that recirculates cannot
      // grow past 16.
      lines[s][pos[s]] = v[s] > 16.0 ? 16.0 : (v[s] < -16.0 ? -16.0 : v[s]);
      pos[s] = (pos[s] + 1) % lines[s].size();
    }
  }
  std::vector<double> lines[2];
  size_t pos[2] = {0, 0};
  bool bFilter = false;
  ZU::ZuBiquadCoefficients c{};
  double x1[2] = {0, 0}, x2[2] = {0, 0}, y1[2] = {0, 0}, y2[2] = {0, 0};
};

// Runs the effect and LoopModel on the same input and compares each frame. The cases first switch
// feedback and crossfeed one by one, then keep both on and go through the filter types, so a
// failing case points to one part of the loop.
TEST_F(StereoDelayFX, MatchesAPerSampleModelOfTheLoopForUnequalDelaysAndEachFilterType) {
  struct Case {
    bool bFeedback, bCrossFeed;
    ZuUInt32 uFilter;
  };
  const Case cases[] = {{false, false, 0}, {true, false, 0}, {false, true, 0}, {true, true, 0}, {true, true, 1},
                        {true, true, 2},   {true, true, 3},  {true, true, 4},  {true, true, 5}, {true, true, 6},
                        {true, true, 7}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "fb " << k.bFeedback << " cf " << k.bCrossFeed << " filter " << k.uFilter);
    ZuTest::StereoDelayBlock b;
    b.side[0].fDelayTime = 0.0217f;
    b.side[1].fDelayTime = 0.3f;
    b.side[0].fFeedbackDb = -3.0f;
    b.side[1].fFeedbackDb = -6.0f;
    b.side[0].fCrossFeedDb = -9.0f;
    b.side[1].fCrossFeedDb = -4.0f;
    b.bFeedback = k.bFeedback;
    b.bCrossFeed = k.bCrossFeed;
    b.uFilterType = k.uFilter;
    b.fFilterGainDb = -6.0f;  // a loop gain below 1: the model and the effect stay together
    b.fFilterFrequency = 2500.0f;
    b.fFilterQ = 0.8f;
    b.fDryDb = -6.0f;
    b.fWetDb = -3.0f;
    ASSERT_EQ(ZU_Success, Create(b.Bytes()));
    // 0.0217 s is 1041.6 frames, 1044 after rounding: wraps that are not buffer multiples.
    const ZuUInt32 uLenL = FX()->Info().StereoDelay[0].LineLength(0), uLenR = FX()->Info().StereoDelay[0].LineLength(1);
    // 1041.6 is cut to 1041 and then rounded up to a multiple of four, 1044. The right side, 0.3
    // s, is 14400 frames and needs no rounding.
    ASSERT_EQ(1044u, uLenL);
    ASSERT_EQ(14400u, uLenR);
    LoopModel m(uLenL, uLenR);
    if (k.uFilter) {
      m.bFilter = true;
      // In the effect's numbering 0 means no filter, so the design function's types start one
      // lower: filter 1 here is design type 0.
      DSP::ComputeBiquadDesign((DSP::FilterType)(k.uFilter - 1), (float)kRate, 2500.0f, -6.0f, 0.8f, m.c);
    }
    // A switched-off path is modelled as a gain of zero. The block still holds its levels in dB,
    // so the test also shows that the flags override them.
    double fb[2] = {k.bFeedback ? DbToLin(-3.0f) : 0.0, k.bFeedback ? DbToLin(-6.0f) : 0.0};
    double cf[2] = {k.bCrossFeed ? DbToLin(-9.0f) : 0.0, k.bCrossFeed ? DbToLin(-4.0f) : 0.0};
    const double dry = DbToLin(-6.0f), wet = DbToLin(-3.0f);
    double worst = 0.0, peak = 0.0;
    std::vector<float> planes(2u * kFrames);
    // 70 buffers are 35840 frames, enough for the impulse to leave the 14400-frame right line
    // twice, at frames 14400 and 28800.
    for (ZuUInt32 n = 0; n < 70; ++n) {
      // An impulse, then noise for a few buffers, then silence to hear the recirculation.
      for (ZuUInt32 i = 0; i < kFrames; ++i)
        for (ZuUInt32 c = 0; c < 2; ++c) {
          const ZuUInt32 t = n * kFrames + i;
          planes[c * kFrames + i] = t == 0 ? 1.0f : (n >= 2 && n < 6 ? 0.5f * Noise(t, c) : 0.0f);
        }
      // Run works in place, so the input is kept for the model.
      const std::vector<float> in = planes;
      Run(planes);
      for (ZuUInt32 i = 0; i < kFrames; ++i) {
        const double x[2] = {in[i], in[kFrames + i]};
        double d[2];
        m.Frame(x, d, fb, cf);
        for (ZuUInt32 c = 0; c < 2; ++c) {
          const double want = x[c] * dry + d[c] * wet;
          worst = fmax(worst, fabs(planes[c * kFrames + i] - want));
          peak = fmax(peak, fabs(d[c]));
        }
      }
    }
    // The model computes in double and the effect in float, so the two agree only within a small
    // error.
    EXPECT_LT(worst, 2e-5) << peak;
    EXPECT_GT(peak, 0.1);  // echoes were heard
    fx.reset();
  }
}

// The five cases are the longer line alone, feedback, feedback near unity, the cap, and crossfeed
// alone. For 0 dB taken as -0.1 dB, 60 dB needs 600 passes: 30 s with a line of 0.05 s, but 600 s
// with a line of 1 s, which is cut to 60 s. With crossfeed alone a round trip crosses both lines,
// so it takes 1 s and loses 12 dB: 5 s, plus the first 0.5 s.
TEST_F(StereoDelayFX, TailLengthsFollowTheDecayOfTheLoop) {
  struct Case {
    float fTimeL, fTimeR, fFbDb, fCfDb;
    bool bFb, bCf;
    double fSeconds;
  };
  // -6.0206 dB per pass over 0.5 s: 60 dB in about 5 s; 0 dB counts as -0.1 dB and is capped at 60 s.
  const Case cases[] = {{0.5f, 0.25f, -6.0f, -6.0f, false, false, 0.5},
                        {0.5f, 0.5f, -6.0f, -6.0f, true, false, 0.5 * 60.0 / 6.0},
                        {0.05f, 0.05f, 0.0f, -48.0f, true, false, 30.0},
                        {1.0f, 1.0f, 0.0f, -48.0f, true, false, 60.0},
                        {0.5f, 0.5f, -48.0f, -6.0f, false, true, 0.5 + 1.0 * 60.0 / 12.0}};
  for (const Case& k : cases) {
    ZuTest::StereoDelayBlock b;
    for (auto& s : b.side) {
      s.fFeedbackDb = k.fFbDb;
      s.fCrossFeedDb = k.fCfDb;
    }
    b.side[0].fDelayTime = k.fTimeL;
    b.side[1].fDelayTime = k.fTimeR;
    b.bFeedback = k.bFb;
    b.bCrossFeed = k.bCf;
    ASSERT_EQ(ZU_Success, Create(b.Bytes()));
    // The tolerance is 0.2 percent of the expected length, for example 480 frames for a tail of 5
    // s, or 240000 frames.
    EXPECT_NEAR(k.fSeconds * kRate, (double)FX()->Info().uTailLength, 0.002 * k.fSeconds * kRate) << k.fSeconds;
    fx.reset();
  }
}

// The lower bound is the maximum buffer length, so a buffer never needs a frame that it has itself
// written. 0.001 s would be 48 frames and becomes 512. NaN goes to the lower bound and infinity to
// the upper one, 2880000 frames.
TEST_F(StereoDelayFX, DelayTimesAreBoundedToOneBufferAndOneMinute) {
  const float kNaN = nanf("");
  struct Case {
    float fTime;
    ZuUInt32 uLength;
  };
  const Case cases[] = {{0.0f, kFrames}, {-3.0f, kFrames}, {kNaN, kFrames}, {0.001f, kFrames},
                        {1e30f, 60u * kRate}, {INFINITY, 60u * kRate}, {0.25f, 12000u}};
  for (const Case& k : cases) {
    ZuTest::StereoDelayBlock b;
    b.side[0].fDelayTime = k.fTime;
    ASSERT_EQ(ZU_Success, Create(b.Bytes()));
    EXPECT_EQ(k.uLength, FX()->Info().StereoDelay[0].LineLength(0)) << k.fTime;
    // A live change rebuilds the lines at the next buffer, bounded the same way.
    ASSERT_EQ(ZU_Success, fx->SetFloat(ZUSTEREODELAYPARAMID_RIGHTDELAYTIME, k.fTime));
    // Setting the parameter alone does not resize anything; the new length is visible only after a
    // buffer has been executed.
    std::vector<float> planes(2u * kFrames, 0.25f);
    Run(planes);
    // All three stereo lines are checked, although this format is plain stereo.
    for (ZuUInt32 n = 0; n < 3; ++n) EXPECT_EQ(k.uLength, FX()->Info().StereoDelay[n].LineLength(1)) << k.fTime;
    fx.reset();
  }
}

// Feedback and crossfeed at full level with a 24 dB boost make the loop gain well above 1, so only
// the limit on stored samples keeps the output finite. The noise stops after four buffers; from
// then on the loop feeds itself.
TEST_F(StereoDelayFX, ARunawayLoopSaturatesInsteadOfGrowingToInfinity) {
  ZuTest::StereoDelayBlock b;
  for (auto& s : b.side) {
    s.fDelayTime = 0.0f;
    s.fFeedbackDb = 0.0f;
    s.fCrossFeedDb = 0.0f;
  }
  b.bFeedback = b.bCrossFeed = true;
  b.uFilterType = 2;  // peaking, +24 dB at the noise's centre
  b.fFilterGainDb = 24.0f;
  b.fFilterFrequency = 3000.0f;
  ASSERT_EQ(ZU_Success, Create(b.Bytes()));
  std::vector<float> planes(2u * kFrames);
  float peak = 0.0f;
  for (ZuUInt32 n = 0; n < 300; ++n) {
    // The index runs on through both planes and from buffer to buffer, so the two sides get
    // different noise although the channel argument is fixed.
    for (ZuUInt32 i = 0; i < planes.size(); ++i) planes[i] = n < 4 ? Noise(n * 2 * kFrames + i, 0) : 0.0f;
    Run(planes);
    for (float f : planes) {
      ASSERT_TRUE(isfinite(f));
      peak = fmaxf(peak, fabsf(f));
    }
  }
  // The line can give at most 16, and the dry noise adds at most 1, both at unity level.
  EXPECT_LE(peak, 16.0f + 1.0f);
  EXPECT_GT(peak, 8.0f);  // it did run away, up to the limit
}

// 5.1: FL FR FC BL BR LFE. Returns, per channel, the energy of the output minus the dry part.
std::vector<double> EchoEnergy(const std::vector<float>& in_out, const std::vector<float>& in_in, float in_fDry,
                               ZuUInt32 in_uChannels) {
  std::vector<double> e(in_uChannels);
  for (ZuUInt32 c = 0; c < in_uChannels; ++c)
    for (ZuUInt32 i = 0; i < kFrames; ++i) {
      // Taking away the dry part leaves the echo alone. With a silent input the output is all
      // echo, so the dry level passed in does not matter.
      const double d = in_out[c * kFrames + i] - in_fDry * in_in[c * kFrames + i];
      e[c] += d * d;
    }
  return e;
}

// Balance is checked as energy, not as gain: at 0 the front and surround echoes each carry half,
// which is a gain of about 0.707, and at either end one pair carries everything. The shares of
// front and surround add up to 1.
TEST_F(StereoDelayFX, FiveOneBalanceSendsFrontEchoesFrontAndSurroundEchoesBack) {
  const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
  for (float fBalance : {-100.0f, 0.0f, 100.0f}) {
    ZuTest::StereoDelayBlock b;
    for (auto& s : b.side) s.fDelayTime = 0.0f;  // one buffer
    b.fBalance = fBalance;
    b.fDryDb = -6.0f;
    ASSERT_EQ(ZU_Success, Create(b.Bytes(), k51));
    const ZuUInt32 uCh = 6;
    std::vector<float> first(uCh * kFrames), planes;
    // The index covers all six planes, so each channel gets its own signal and an echo sent to the
    // wrong channel would not match by chance.
    for (ZuUInt32 i = 0; i < first.size(); ++i) first[i] = Noise(i, 7);
    planes = first;
    // This run only fills the lines. With a delay of one buffer the echo comes out of the next
    // run, where silence goes in and nothing dry covers it.
    Run(planes);
    std::vector<float> silent(uCh * kFrames, 0.0f);
    planes = silent;
    Run(planes);  // the echo of the first buffer
    const std::vector<double> e = EchoEnergy(planes, silent, 0.0f, uCh);
    double eIn[6] = {};
    for (ZuUInt32 c = 0; c < uCh; ++c)
      for (ZuUInt32 i = 0; i < kFrames; ++i) eIn[c] += (double)first[c * kFrames + i] * first[c * kFrames + i];
    const double front = fBalance < 0 ? 1.0 : (fBalance > 0 ? 0.0 : 0.5);
    EXPECT_NEAR(front, e[0] / eIn[0], 1e-4) << fBalance;
    EXPECT_NEAR(front, e[1] / eIn[1], 1e-4) << fBalance;
    EXPECT_NEAR(1.0 - front, e[3] / eIn[3], 1e-4) << fBalance;
    EXPECT_NEAR(1.0 - front, e[4] / eIn[4], 1e-4) << fBalance;
    EXPECT_EQ(0.0, e[2]);  // centre and LFE: the dry level only
    EXPECT_EQ(0.0, e[5]);
    // The first buffer's centre and LFE were only scaled by the dry level.
    planes = first;
    fx->FX()->Reset();
    Run(planes);
    for (ZuUInt32 i = 0; i < kFrames; ++i) {
      EXPECT_FLOAT_EQ(first[2 * kFrames + i] * DbToLin(-6.0f), planes[2 * kFrames + i]);
      EXPECT_FLOAT_EQ(first[5 * kFrames + i] * DbToLin(-6.0f), planes[5 * kFrames + i]);
    }
    fx.reset();
  }
}

// Both sides have a delay of one buffer, and the right input is first closed and then opened. An
// echo depends on what was written when its sound came in, so opening the input does not change
// the echo already on its way.
TEST_F(StereoDelayFX, MonoAddsBothEchoesIntoTheCentre) {
  ZuTest::StereoDelayBlock b;
  b.side[0].fDelayTime = 0.0f;
  b.side[1].fDelayTime = 0.0f;
  b.side[1].uInputType = 3;  // the right side hears nothing
  ASSERT_EQ(ZU_Success, Create(b.Bytes(), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO)));
  std::vector<float> first(kFrames), planes;
  for (ZuUInt32 i = 0; i < kFrames; ++i) first[i] = Noise(i, 1);
  planes = first;
  Run(planes);
  for (ZuUInt32 i = 0; i < kFrames; ++i) EXPECT_FLOAT_EQ(first[i], planes[i]);
  // The buffer now in the lines was written while the right side was closed, so the next run still
  // plays a single echo.
  ASSERT_EQ(ZU_Success, fx->SetFloat(ZUSTEREODELAYPARAMID_RIGHTINPUTTYPE, 0.0f));
  std::vector<float> zeros(kFrames, 0.0f);
  planes = zeros;
  Run(planes);
  for (ZuUInt32 i = 0; i < kFrames; ++i) EXPECT_FLOAT_EQ(first[i], planes[i]);
  // Now both sides hear the centre: twice the echo.
  planes = first;
  // The output of this run is not checked; it only writes the same sound into both lines.
  Run(planes);
  planes = zeros;
  Run(planes);
  for (ZuUInt32 i = 0; i < kFrames; ++i) EXPECT_FLOAT_EQ(2.0f * first[i], planes[i]);
}

TEST_F(StereoDelayFX, ShortBuffersPassUntouchedAndTheLinesDoNotMove) {
  ZuTest::StereoDelayBlock b;
  b.side[0].fDelayTime = b.side[1].fDelayTime = 0.0f;
  // With a dry level other than unity, unchanged output proves that the whole effect was skipped,
  // not just the echo.
  b.fDryDb = -6.0f;
  ASSERT_EQ(ZU_Success, Create(b.Bytes()));
  std::vector<float> planes(2u * kFrames, 0.5f);
  const std::vector<float> in = planes;
  Run(planes, 16);
  // The comparison takes in the frames after the 16 valid ones too, so it also shows that no
  // padding was written.
  EXPECT_EQ(in, planes);
  std::vector<float> zeros(2u * kFrames, 0.0f);
  planes = zeros;
  Run(planes);
  EXPECT_EQ(zeros, planes);  // nothing entered the line
}

TEST_F(StereoDelayFX, TheTailRunsAfterTheInputEnds) {
  ZuTest::StereoDelayBlock b;
  b.side[0].fDelayTime = b.side[1].fDelayTime = 0.0f;
  ASSERT_EQ(ZU_Success, Create(b.Bytes()));
  // The checks below depend on this length: it must be used up within the second buffer.
  ASSERT_NEAR((double)kFrames, (double)FX()->Info().uTailLength, 1.0);
  std::vector<float> planes(2u * kFrames, 0.25f);
  // All 512 frames hold 0.25 but only 100 are declared valid. The effect must fill the buffer up
  // and report more data, since the tail is still to come.
  Run(planes, 100, ZU_NoMoreData);
  EXPECT_EQ(ZU_DataReady, state);
  EXPECT_EQ(kFrames, valid);
  // 412 of the 511 tail frames were the padding: the next buffer plays the echo of the 100 input frames
  // and ends the tail.
  std::vector<float> zeros(2u * kFrames, 0.0f);
  planes = zeros;
  Run(planes, 0, ZU_NoMoreData);
  EXPECT_FLOAT_EQ(0.25f, planes[0]);
  // Frame 100 held 0.25 in the caller's memory but lay past the valid input. Its echo is zero, so
  // the padding was cleared before it entered the line.
  EXPECT_FLOAT_EQ(0.0f, planes[100]);
  EXPECT_EQ(ZU_NoMoreData, state);
}

// A 4-byte enumeration value may hold an integer or the bits of a float. 5 and 2.0 are both taken
// at face value, 9.0 and 1000 stop at the last filter type, 7, and a negative number or NaN
// becomes 0. Input types stop at 3.
TEST_F(StereoDelayFX, EnumerationsAreReadAsIntegersOrFloatsAndSaturated) {
  ASSERT_EQ(ZU_Success, Create({}));
  CZuStereoDelayFXParams* p = static_cast<CZuStereoDelayFXParams*>(fx->Params());
  struct Case {
    ZuPluginParamID id;
    ZuUInt32 uBits;
    ZuUInt32 uWant;
  };
  const float f2 = 2.0f, f9 = 9.0f, fNeg = -1.0f, fNaN = nanf("");
  ZuUInt32 b2, b9, bNeg, bNaN;
  // memcpy takes the bit pattern without converting the value or breaking the aliasing rules.
  memcpy(&b2, &f2, 4);
  memcpy(&b9, &f9, 4);
  memcpy(&bNeg, &fNeg, 4);
  memcpy(&bNaN, &fNaN, 4);
  const Case cases[] = {{ZUSTEREODELAYPARAMID_FILTERTYPE, b2, 2},   {ZUSTEREODELAYPARAMID_FILTERTYPE, 5, 5},
                        {ZUSTEREODELAYPARAMID_FILTERTYPE, b9, 7},   {ZUSTEREODELAYPARAMID_FILTERTYPE, 1000, 7},
                        {ZUSTEREODELAYPARAMID_LEFTINPUTTYPE, b2, 2}, {ZUSTEREODELAYPARAMID_LEFTINPUTTYPE, bNeg, 0},
                        {ZUSTEREODELAYPARAMID_RIGHTINPUTTYPE, bNaN, 0}, {ZUSTEREODELAYPARAMID_RIGHTINPUTTYPE, 77, 3}};
  for (const Case& k : cases) {
    ASSERT_EQ(ZU_Success, p->SetParam(k.id, &k.uBits, 4));
    const ZuUInt32 got = k.id == ZUSTEREODELAYPARAMID_FILTERTYPE ? p->m_Params.FilterParams.eFilterType
                                                               : p->m_Params.eInputType[k.id == ZUSTEREODELAYPARAMID_LEFTINPUTTYPE ? 0 : 1];
    EXPECT_EQ(k.uWant, got) << k.id << " " << k.uBits;
  }
  const float f = 1.0f;
  // Fewer than four bytes cannot hold the value, so sizes 0 to 3 must be refused.
  for (ZuUInt32 size = 0; size < 4; ++size) EXPECT_EQ(ZU_InvalidParameter, p->SetParam(ZUSTEREODELAYPARAMID_DRYLEVEL, &f, size));
  EXPECT_EQ(ZU_InvalidParameter, p->SetParam(17, &f, 4));
  EXPECT_EQ(ZU_InvalidParameter, p->SetParam(-1, &f, 4));
  // Out-of-range levels and balance from a bank block are bounded like live changes.
  ZuTest::StereoDelayBlock b;
  b.fBalance = 1e30f;
  // NaN ends at the lower bound of the level, -96 dB, just as it does for delay times.
  b.fWetDb = nanf("");
  b.fDryDb = 500.0f;
  b.uFilterType = 0x7F7FFFFFu;  // the largest float
  ASSERT_EQ(ZU_Success, p->SetParamsBlock(b.Bytes().data(), 62));
  EXPECT_EQ(100.0f, p->m_Params.fFrontRearBalance);
  EXPECT_EQ(DbToLin(-96.0f), p->m_Params.fWetLevel);
  EXPECT_EQ(DbToLin(24.0f), p->m_Params.fDryLevel);
  EXPECT_EQ(7u, p->m_Params.FilterParams.eFilterType);
  // One byte less than the block accepted above is refused.
  EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(b.Bytes(1).data(), 61));
}

// An LFE-only layout and an anonymous one give the effect no speaker to work from. TearDown then
// also checks that the refused effects left no memory behind.
TEST_F(StereoDelayFX, FormatsWithoutFrontLeftOrCentreAreRefused) {
  EXPECT_EQ(ZU_UnsupportedChannelConfig, Create({}, ZU::ChannelConfig::Standard(ZU_SPEAKER_LOW_FREQUENCY)));
  fx.reset();
  EXPECT_EQ(ZU_UnsupportedChannelConfig, Create({}, ZU::ChannelConfig::Anonymous(2)));
  fx.reset();
  EXPECT_EQ(ZU_Success, Create({}, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO)));
}

// A run without failures counts the allocations first. Then the creation is repeated once for each
// of them with that one failing, so an allocation added to Init later is covered without a change
// here.
TEST_F(StereoDelayFX, AllocationFailureAtEachInitStepIsReportedAndTermFreesAll) {
  ASSERT_EQ(ZU_Success, Create({}, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1)));
  const unsigned uCalls = alloc.m_uCalls;
  fx.reset();
  for (unsigned n = 3; n <= uCalls; ++n) {  // past the parameter object and the effect
    // The count must start again at zero, because m_uFailAt is measured from there.
    alloc.m_uCalls = 0;
    alloc.m_uFailAt = n;
    const ZURESULT res = Create({}, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1));
    EXPECT_EQ(ZU_InsufficientMemory, res) << n;
    fx.reset();
    EXPECT_EQ(0, alloc.m_iLive) << n;
  }
}

// A changed delay time makes the next Execute allocate new lines. If that fails, the audio must
// still come through unchanged, and the effect must stay usable until memory is available.
TEST_F(StereoDelayFX, AFailedRebuildPassesTheBufferAndIsRetried) {
  ASSERT_EQ(ZU_Success, Create({}));
  ASSERT_EQ(ZU_Success, fx->SetFloat(ZUSTEREODELAYPARAMID_LEFTDELAYTIME, 0.1f));
  alloc.m_uCalls = 0;
  alloc.m_uFailAt = 2;  // the first line's samples
  std::vector<float> planes(2u * kFrames, 0.5f);
  const std::vector<float> in = planes;
  Run(planes);
  EXPECT_EQ(in, planes);
  fx->FX()->Reset();  // a line without memory is skipped
  Run(planes);
  EXPECT_EQ(in, planes);
  // Zero turns the failures off. The last entry then has the new length, 0.1 s or 4800 frames, so
  // the rebuild got through all three.
  alloc.m_uFailAt = 0;
  Run(planes);
  EXPECT_EQ(4800u, FX()->Info().StereoDelay[2].LineLength(0));
}

// The lines' recursion one frame at a time in float, as the grouped form must reproduce it bit for bit.
struct FloatLoop {
  FloatLoop(ZuUInt32 in_uLenL, ZuUInt32 in_uLenR) : lines{std::vector<float>(in_uLenL), std::vector<float>(in_uLenR)} {}
  void Buffer(std::vector<float>& io_in, std::vector<float>& out_wet, ZuUInt32 in_uFrames,
              const ZuStereoDelayChannelParams prev[2], const ZuStereoDelayChannelParams curr[2]) {
    const float fN = (float)in_uFrames;
    float g0[4], step[4];
    for (int s = 0; s < 2; ++s) {
      g0[2 * s] = prev[s].fFeedback;
      g0[2 * s + 1] = prev[s].fCrossFeed;
      step[2 * s] = (curr[s].fFeedback - prev[s].fFeedback) / fN;
      step[2 * s + 1] = (curr[s].fCrossFeed - prev[s].fCrossFeed) / fN;
    }
    for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
      const float fi = (float)i;
      float g[4];
      // The gain is worked out from the frame index, not added up step by step, so a group of four
      // frames can reach the same rounding. The ramp starts at the old gain and would meet the new
      // one at frame N, where the next buffer begins.
      for (int k = 0; k < 4; ++k) g[k] = g0[k] + fi * step[k];
      const float dL = lines[0][(pos[0] + i) % lines[0].size()], dR = lines[1][(pos[1] + i) % lines[1].size()];
      out_wet[i] = dL;
      out_wet[in_uFrames + i] = dR;
      // The order of the additions is part of the contract: input, own line, then the other line.
      // Another order rounds differently and would fail the exact comparison.
      io_in[i] = io_in[i] + g[0] * dL + g[3] * dR;
      io_in[in_uFrames + i] = io_in[in_uFrames + i] + g[2] * dR + g[1] * dL;
    }
    for (int s = 0; s < 2; ++s) {
      for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
        const float v = io_in[s * in_uFrames + i];
        // v != v is true only for NaN, which is stored as silence so that it cannot circulate. The
        // limit turns infinities into 16 or -16.
        lines[s][pos[s]] = v != v ? 0.0f : (v > 16.0f ? 16.0f : (v < -16.0f ? -16.0f : v));
        pos[s] = (pos[s] + 1) % lines[s].size();
      }
    }
  }
  std::vector<float> lines[2];
  size_t pos[2] = {0, 0};
};

// Buffers of uneven lengths against lines whose lengths are not multiples of them put the wrap points
// anywhere in a group of four; ramped gains, NaN and huge input must all give the frame-by-frame bits.
TEST(StereoDelayLine, GroupedRecursionGivesTheFrameByFrameBitsAcrossWrapPoints) {
  ZuTest::CountingPluginAlloc alloc;
  {
    ZU::DSP::CStereoDelayLine line;
    const ZuReal32 times[2] = {0.0217f, 0.0111f};
    ASSERT_EQ(ZU_Success, line.Init(&alloc, times, kRate));
    line.Reset();
    FloatLoop ref(line.LineLength(0), line.LineLength(1));
    ASSERT_EQ(1044u, line.LineLength(0));
    // 0.0111 s is 532.8 frames, cut to 532, which is already a multiple of four.
    ASSERT_EQ(532u, line.LineLength(1));
    const ZuStereoDelayFilterParams noFilter = {ZuStereoDelay::ZUFILTERTYPE_NONE, 0.0f, 1000.0f, 1.0f};
    // One round is 2036 frames, so the next starts 992 frames further in the left line and 440 in
    // the right, and the wraps fall in new places.
    const ZuUInt32 lengths[] = {37, 512, 101, 33, 255, 4, 1, 3, 500, 511, 2, 77};
    ZuStereoDelayChannelParams prev[2] = {{0.0217f, 0.9f, 0.3f}, {0.0111f, 0.2f, 0.7f}};
    ZuUInt32 n = 0;
    for (int round = 0; round < 6; ++round) {
      for (ZuUInt32 uFrames : lengths) {
        // The gains change places and drift a little from buffer to buffer, which gives the ramps
        // slopes to follow.
        const ZuStereoDelayChannelParams curr[2] = {{0.0217f, prev[1].fCrossFeed, prev[0].fFeedback * 0.97f},
                                                    {0.0111f, prev[0].fCrossFeed * 1.01f, prev[1].fFeedback}};
        std::vector<float> in(2 * ((uFrames + 3) & ~3u)), wet(in.size());
        for (ZuUInt32 i = 0; i < uFrames; ++i, ++n) {
          in[i] = Noise(n, 0);
          in[uFrames + i] = Noise(n, 1);
        }
        // The three bad samples enter the lines as 0, 16 and -16, and the later buffers must still
        // match with them in the loop.
        if (round == 2 && uFrames == 101) {
          in[5] = NAN;
          in[uFrames + 9] = 1e30f;
          in[uFrames + 10] = -INFINITY;
        }
        std::vector<float> refIn(in), refWet(in.size());
        ref.Buffer(refIn, refWet, uFrames, prev, curr);
        float* const planesIn[2] = {in.data(), in.data() + uFrames};
        float* const planesOut[2] = {wet.data(), wet.data() + uFrames};
        line.ProcessBuffer(planesIn, planesOut, uFrames, prev, curr, noFilter, false);
        for (ZuUInt32 i = 0; i < 2 * uFrames; ++i) {
          ASSERT_EQ(refWet[i], wet[i]) << "round " << round << " frames " << uFrames << " at " << i;
          // NaN never equals itself, so the one line input that is NaN is left out here. The
          // infinite one compares normally.
          if (refIn[i] == refIn[i]) {
            ASSERT_EQ(refIn[i], in[i]) << "round " << round << " frames " << uFrames << " at " << i;
          }
        }
        // The next ramp must begin where this one ended.
        prev[0] = curr[0];
        prev[1] = curr[1];
      }
    }
    line.Term(&alloc);
  }
  EXPECT_EQ(0, alloc.m_iLive);
}

// Lines of 1044 and 532 frames, so that the wrap points fall inside groups of four; freed when done.
struct TestLines {
  // A constructor cannot use the ASSERT macros, so the result is kept in ok and each test must
  // check it before using the line.
  explicit TestLines(ZuTest::CountingPluginAlloc& io_alloc) : alloc(io_alloc) {
    const ZuReal32 times[2] = {0.0217f, 0.0111f};
    ok = line.Init(&alloc, times, kRate) == ZU_Success;
    line.Reset();
  }
  ~TestLines() { line.Term(&alloc); }
  ZuTest::CountingPluginAlloc& alloc;
  ZU::DSP::CStereoDelayLine line;
  bool ok;
};

// Unchanged gains take a form without the ramp's arithmetic: it must still give the ramped formula's
// bits, a negative zero gain included.
TEST(StereoDelayLine, UnchangedGainsGiveTheRampedFormulasBits) {
  ZuTest::CountingPluginAlloc alloc;
  {
    // The inner block ends the life of the lines, and so frees them, before the allocator's count
    // is checked.
    TestLines t(alloc);
    ASSERT_TRUE(t.ok);
    ZU::DSP::CStereoDelayLine& line = t.line;
    FloatLoop ref(line.LineLength(0), line.LineLength(1));
    const ZuStereoDelayFilterParams noFilter = {ZuStereoDelay::ZUFILTERTYPE_NONE, 0.0f, 1000.0f, 1.0f};
    // The ramped formula computes -0 + i * 0, which is +0. A shortcut that used the -0 gain as it
    // stands would flip the sign of its products, and with a -0 input the sum could come out as -0
    // instead of +0.
    const ZuStereoDelayChannelParams gains[2] = {{0.0217f, 0.9f, -0.0f}, {0.0111f, 0.0f, 0.7f}};
    ZuUInt32 n = 0;
    for (ZuUInt32 uFrames : {37u, 512u, 101u, 33u, 255u, 3u, 500u, 511u, 77u, 512u, 512u, 512u}) {
      std::vector<float> in(2 * ((uFrames + 3) & ~3u)), wet(in.size());
      for (ZuUInt32 i = 0; i < uFrames; ++i, ++n) {
        in[i] = n % 7 == 0 ? -0.0f : Noise(n, 0);
        in[uFrames + i] = Noise(n, 1);
      }
      std::vector<float> refIn(in), refWet(in.size());
      ref.Buffer(refIn, refWet, uFrames, gains, gains);
      float* const planesIn[2] = {in.data(), in.data() + uFrames};
      float* const planesOut[2] = {wet.data(), wet.data() + uFrames};
      line.ProcessBuffer(planesIn, planesOut, uFrames, gains, gains, noFilter, false);
      for (ZuUInt32 i = 0; i < 2 * uFrames; ++i) {
        // The comparison is by bytes because == treats the two zeros as equal and would hide a
        // wrong sign.
        ASSERT_EQ(0, memcmp(&refWet[i], &wet[i], sizeof(float))) << "frames " << uFrames << " at " << i;
        ASSERT_EQ(0, memcmp(&refIn[i], &in[i], sizeof(float))) << "frames " << uFrames << " at " << i;
      }
    }
  }
  EXPECT_EQ(0, alloc.m_iLive);
}

// Mixing inside the loop must give the bits of the wet planes mixed afterwards, with the filter in the
// loop or not, ramped levels and feedback, and buffer lengths that put groups of four across the wraps.
TEST(StereoDelayLine, MixingInTheLoopGivesTheBitsOfMixingTheWetPlanes) {
  ZuTest::CountingPluginAlloc alloc;
  for (ZuUInt32 uFilter : {(ZuUInt32)ZuStereoDelay::ZUFILTERTYPE_NONE, (ZuUInt32)ZuStereoDelay::ZUFILTERTYPE_LOWPASS,
                           (ZuUInt32)ZuStereoDelay::ZUFILTERTYPE_PEAKINGEQ}) {
    SCOPED_TRACE(uFilter);
    // Two separate lines are needed because each call moves the recirculating state on. They get
    // the same input and gains, so their contents stay in step.
    TestLines a(alloc), b(alloc);
    ASSERT_TRUE(a.ok && b.ok);
    ZU::DSP::CStereoDelayLine& planes = a.line;
    ZU::DSP::CStereoDelayLine& mixed = b.line;
    const ZuStereoDelayFilterParams filter = {uFilter, 6.0f, 1800.0f, 0.9f};
    const ZuUInt32 lengths[] = {37, 512, 101, 33, 255, 4, 1, 3, 500, 511, 2, 77};
    ZuStereoDelayChannelParams prev[2] = {{0.0217f, 0.9f, 0.3f}, {0.0111f, 0.2f, 0.7f}};
    ZU::DSP::CStereoDelayLine::MixGains mix[2] = {{0.5f, 0.5f, 0.8f, 0.8f}, {1.0f, 0.25f, 0.3f, 0.9f}};
    ZuUInt32 n = 0;
    for (int round = 0; round < 4; ++round) {
      for (ZuUInt32 uFrames : lengths) {
        const ZuStereoDelayChannelParams curr[2] = {{0.0217f, prev[1].fCrossFeed, prev[0].fFeedback * 0.97f},
                                                    {0.0111f, prev[0].fCrossFeed * 1.01f, prev[1].fFeedback}};
        // Unlike the planes for the two-step path, this buffer has no spare samples at its end, so
        // the in-loop mix must keep within uFrames.
        std::vector<float> io(2 * uFrames);
        for (ZuUInt32 i = 0; i < uFrames; ++i, ++n) {
          io[i] = Noise(n, 0);
          io[uFrames + i] = Noise(n, 1);
        }
        std::vector<float> in(2 * ((uFrames + 3) & ~3u)), wet(in.size());
        std::copy(io.begin(), io.begin() + uFrames, in.begin());
        std::copy(io.begin() + uFrames, io.end(), in.begin() + uFrames);
        float* const planesIn[2] = {in.data(), in.data() + uFrames};
        float* const planesOut[2] = {wet.data(), wet.data() + uFrames};
        // Starts as the dry input; Mix2Interp then scales it and adds the wet plane, with both
        // levels ramped over the buffer.
        std::vector<float> want(io);
        // n has already been moved on, so the flag is true only for the very first buffer, where n
        // is 37. Both paths must get the same value.
        planes.ProcessBuffer(planesIn, planesOut, uFrames, prev, curr, filter, n == uFrames);
        for (ZuUInt32 s = 0; s < 2; ++s)
          DSP::Mix2Interp(want.data() + s * uFrames, planesOut[s], mix[s].fDry0, mix[s].fDry1, mix[s].fWet0,
                          mix[s].fWet1, uFrames);
        float* const ppIo[2] = {io.data(), io.data() + uFrames};
        mixed.ProcessBufferMixed(ppIo, uFrames, prev, curr, filter, n == uFrames, mix);
        for (ZuUInt32 i = 0; i < 2 * uFrames; ++i)
          ASSERT_EQ(want[i], io[i]) << "round " << round << " frames " << uFrames << " at " << i;
        prev[0] = curr[0];
        prev[1] = curr[1];
        for (auto& m : mix) {
          m.fDry0 = m.fDry1;
          m.fWet0 = m.fWet1;
          // Even rounds hold the wet target, so the levels become flat. Odd rounds lower it by a
          // tenth after each buffer, 0.8 to 0.72 for example, so both steady and ramped mixing are
          // covered.
          m.fWet1 = round & 1 ? m.fWet1 * 0.9f : m.fWet1;
        }
      }
    }
  }
  EXPECT_EQ(0, alloc.m_iLive);
}

}  // namespace

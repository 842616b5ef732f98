// The Delay effect against a per-sample model of its lines, ramps and tail, and its edge cases.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFX.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

// Both casts are unchecked, so these two helpers hold only for an EffectUnderTest made with ID
// 106.
const CZuDelayFXDSP& State(ZuTest::EffectUnderTest& in_fx) { return static_cast<CZuDelayFX*>(in_fx.FX())->State(); }
CZuDelayFXParams* Params(ZuTest::EffectUnderTest& in_fx) { return static_cast<CZuDelayFXParams*>(in_fx.Params()); }

TEST(DelayFX, MatchesPerSampleModel) {
  // An unset variable fails the test rather than skipping it, so a run without the reference data
  // can't pass unnoticed.
  const char* path = getenv("FENVO_DELAY_REFERENCE");
  ASSERT_NE(nullptr, path);
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(path, cases));
  ASSERT_EQ(4u, cases.size());
  for (auto& c : cases) {
    SCOPED_TRACE(c.first);
    ZuTest::ReferenceFields& f = c.second;
    const ZuUInt32 rate = (ZuUInt32)f["rate"][0], channels = (ZuUInt32)f["channels"][0];
    const ZuUInt16 frames = (ZuUInt16)f["frames"][0];
    const size_t tail = (size_t)f["tail_buffers"][0];
    const std::vector<double>& params = f["params"];
    // params holds four values per live buffer, in the order feedback percent, feedback switch,
    // mix percent, output level. Eight values therefore mean two live buffers.
    const size_t live = params.size() / 4;
    ZuTest::DelayBlock block;
    block.fDelayTime = (float)f["time"][0];
    block.fFeedbackPercent = (float)params[0];
    block.bFeedbackEnabled = params[1] != 0;
    block.fWetDryPercent = (float)params[2];
    block.fOutputLevelDb = (float)params[3];
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::EffectUnderTest fx(alloc, 106);
    const ZuChannelConfig config = ZU::ChannelConfig::Anonymous(channels);
    ASSERT_EQ(ZU_Success, fx.Create(block.Bytes(), ZuTest::EffectFormat(rate, config)));
    // Taken after Create, so the blocks that setup holds are part of the baseline.
    const int liveBefore = alloc.m_iLive;
    size_t at = 0;
    for (size_t b = 0; b < live + tail; ++b) {
      const size_t row = b < live ? b : live - 1;
      if (b < live) {
        // The parameter IDs don't follow the row order: the switch is the second value in the row
        // but has ID 4, which pushes mix and level to IDs 2 and 3.
        ASSERT_EQ(ZU_Success, fx.SetFloat(1, (float)params[row * 4]));
        ASSERT_EQ(ZU_Success, fx.SetFloat(4, (float)params[row * 4 + 1]));
        ASSERT_EQ(ZU_Success, fx.SetFloat(2, (float)params[row * 4 + 2]));
        ASSERT_EQ(ZU_Success, fx.SetFloat(3, (float)params[row * 4 + 3]));
      }
      ZuTest::PlanarBuffer buffer(config, frames);
      // The reference stores whole planes one after the other: with 512 frames, channel 1 starts
      // 512 values after channel 0. Tail buffers read it too, so input has to cover live + tail
      // buffers.
      for (ZuUInt32 ch = 0; ch < channels; ++ch)
        for (ZuUInt32 i = 0; i < frames; ++i) buffer.Channel(ch)[i] = (float)f["input"][at + ch * frames + i];
      // A tail buffer arrives with no valid frames, and the effect itself has to fill it from its
      // lines. The last live buffer is still full but already carries ZU_NoMoreData.
      if (b >= live) {
        buffer->uValidFrames = 0;
        buffer->eState = ZU_NoMoreData;
      } else if (b == live - 1) {
        buffer->eState = ZU_NoMoreData;
      }
      fx.FX()->Execute(buffer.Get());
      // This holds for tail buffers too: they come in with 0 valid frames and must leave with a
      // full buffer.
      ASSERT_EQ(frames, buffer->uValidFrames);
      for (ZuUInt32 ch = 0; ch < channels; ++ch)
        for (ZuUInt32 i = 0; i < frames; ++i)
          ASSERT_NEAR(f["output"][at + ch * frames + i], buffer.Channel(ch)[i], 2e-5) << b << " " << ch << " " << i;
      at += (size_t)channels * frames;
    }
    EXPECT_EQ(liveBefore, alloc.m_iLive);  // no Execute allocates
  }
}

// Lengths are rounded up to a multiple of 4 with a minimum of 4: 0.1 s at 44100 Hz is 4410 frames
// and becomes 4412. The upper bound is 60 s, which is 60000 frames at 1000 Hz, and NaN or a
// negative time gives the minimum.
TEST(DelayFX, LineAndTailLengths) {
  struct Case {
    float time;
    ZuUInt32 rate;
    ZuUInt32 length;
  } cases[] = {{0.5f, 48000, 24000}, {0.1f, 44100, 4412}, {0.0f, 48000, 4}, {1e-7f, 48000, 4},
               {NAN, 48000, 4},      {-1.0f, 48000, 4},   {1e9f, 48000, 2880000}, {INFINITY, 1000, 60000}};
  for (const Case& c : cases) EXPECT_EQ(c.length, CZuDelayFXDSP::LineLength(c.time, c.rate)) << c.time;

  // With feedback off the tail is one line, here 48000 frames. With it on, the tail lasts until
  // the repeats have dropped 60 dB: 0.5 to the power 9.965784 is 0.001. At 95 percent that would
  // take about 135 lines, and the expected value stops at 100.
  struct TailCase {
    float feedbackPercent;
    bool enabled;
    ZuUInt32 tail;
  } tails[] = {{0, false, 48000}, {50, false, 48000}, {50, true, (ZuUInt32)(9.965784f * 48000)}, {95, true, 4800000}};
  for (const TailCase& t : tails) {
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::EffectUnderTest fx(alloc, 106);
    ZuTest::DelayBlock block;
    block.fDelayTime = 1.0f;
    block.fFeedbackPercent = t.feedbackPercent;
    block.bFeedbackEnabled = t.enabled;
    ASSERT_EQ(ZU_Success, fx.Create(block.Bytes(), ZuTest::EffectFormat(48000, ZU::ChannelConfig::Anonymous(1))));
    // Two frames of slack absorb single-precision rounding in the tail length.
    EXPECT_NEAR((double)t.tail, (double)State(fx).TailLength(), 2.0) << t.feedbackPercent;
  }
}

// The steps share one effect and build on each other: the ramp check needs a line that is still
// silent at the read position, and the LFE switch comes last because it replaces the lines.
TEST(DelayFX, DefaultsAndEdgeCases) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::EffectUnderTest fx(alloc, 106);
  const ZuChannelConfig config = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
  ZuTest::DelayBlock block;
  block.bProcessLFE = false;
  ASSERT_EQ(ZU_Success, fx.Create(block.Bytes(), ZuTest::EffectFormat(48000, config)));
  EXPECT_EQ(24000u, State(fx).DelayLineLength());
  EXPECT_EQ(24000u, State(fx).TailLength());
  EXPECT_EQ(5u, State(fx).NumProcessedChannels());
  // The LFE passes untouched; the others give half the input (the line is still silent).
  ZuTest::PlanarBuffer buffer(config, 4);
  for (int ch = 0; ch < 6; ++ch)
    for (int i = 0; i < 4; ++i) buffer.Channel(ch)[i] = 1.0f;
  fx.FX()->Execute(buffer.Get());
  for (int ch = 0; ch < 6; ++ch)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ch == 5 ? 1.0f : 0.5f, buffer.Channel(ch)[i]);
  // A mix change from 0 to 1 weighs the wet line 0, 0.25, 0.5, 0.75 (the line holds 1s 24000 frames on).
  const float zero = 0.0f, hundred = 100.0f;
  // Running one buffer at mix 0 uses up the ramp from the default mix, so the next change starts
  // at exactly 0.
  ASSERT_EQ(ZU_Success, fx.Params()->SetParam(2, &zero, 4));
  fx.FX()->Execute(buffer.Get());
  ASSERT_EQ(ZU_Success, fx.Params()->SetParam(2, &hundred, 4));
  for (int i = 0; i < 4; ++i) buffer.Channel(0)[i] = 2.0f;
  fx.FX()->Execute(buffer.Get());
  // The line still reads silence, so only the dry part is heard: 2 x (1 - 0.25) = 1.5 for the
  // second sample.
  const float kMixed[4] = {2.0f, 1.5f, 1.0f, 0.5f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(kMixed[i], buffer.Channel(0)[i]);

  // Feedback switched off writes 0 into the parameters: on again, it stays 0 until it is written anew.
  const float fifty = 50.0f, one = 1.0f;
  ASSERT_EQ(ZU_Success, fx.Params()->SetParam(1, &fifty, 4));
  ASSERT_EQ(ZU_Success, fx.Params()->SetParam(4, &zero, 4));
  // The parameter block is changed by Execute, not by SetParam, so a buffer has to run before the
  // 0 can be seen.
  fx.FX()->Execute(buffer.Get());
  EXPECT_EQ(0.0f, Params(fx)->RTPC.fFeedback);
  ASSERT_EQ(ZU_Success, fx.Params()->SetParam(4, &one, 4));
  EXPECT_TRUE(Params(fx)->RTPC.bFeedbackEnabled);  // a float 1.0 switches it on
  fx.FX()->Execute(buffer.Get());
  EXPECT_EQ(0.0f, Params(fx)->RTPC.fFeedback);

  // Switching the LFE on rebuilds the lines for the buffer's configuration.
  ASSERT_EQ(ZU_Success, fx.Params()->SetParam(5, &one, 4));
  fx.FX()->Execute(buffer.Get());
  EXPECT_EQ(6u, State(fx).NumProcessedChannels());
}

TEST(DelayFX, RebuildFailuresLeaveTheBufferAndRetry) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::EffectUnderTest fx(alloc, 106);
  const ZuChannelConfig lfeOnly = ZU::ChannelConfig::Standard(ZU_SPEAKER_LOW_FREQUENCY);
  ZuTest::DelayBlock block;
  block.bProcessLFE = false;
  // With the LFE excluded, an LFE-only configuration has no channel left to process, and Create
  // reports that as a failure.
  EXPECT_EQ(ZU_Fail, fx.Create(block.Bytes(), ZuTest::EffectFormat(48000, lfeOnly)));
  // Ends the failed attempt so that the same object can be created again.
  fx.Term();
  block.bProcessLFE = true;
  ASSERT_EQ(ZU_Success, fx.Create(block.Bytes(), ZuTest::EffectFormat(48000, ZU::ChannelConfig::Anonymous(2))));
  const float time = 0.001f;
  ASSERT_EQ(ZU_Success, fx.Params()->SetParam(0, &time, 4));
  // The next allocation succeeds and the one after it fails, so the rebuild breaks off when it
  // already holds a block.
  alloc.m_uFailAt = alloc.m_uCalls + 2;
  ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Anonymous(2), 8);
  for (int i = 0; i < 8; ++i) buffer.Channel(0)[i] = 3.0f;
  fx.FX()->Execute(buffer.Get());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(3.0f, buffer.Channel(0)[i]);
  // The change flag stays set after a failed rebuild, which is what makes the next Execute try
  // again.
  EXPECT_TRUE(Params(fx)->NonRTPC.bHasChanged);
  alloc.m_uFailAt = 0;
  fx.FX()->Execute(buffer.Get());
  EXPECT_FALSE(Params(fx)->NonRTPC.bHasChanged);
  EXPECT_EQ(48u, State(fx).DelayLineLength());
  // 0.001 s at 48 kHz is 48 frames. The new line is silent, so the default mix leaves half of the
  // untouched 3.0.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(1.5f, buffer.Channel(0)[i]);
}

}  // namespace

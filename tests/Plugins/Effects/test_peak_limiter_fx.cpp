// The peak limiter: latency, limiting of steps and isolated peaks, the LFE, linking, the tail, and
// look-ahead and release values that have no sensible line.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/ZuPeakLimiter/ZuPeakLimiterFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuPeakLimiter/ZuPeakLimiterFXParams.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

// Rate for every effect created in these tests; with it the default look-ahead of 0.01 s is 480
// frames, the L that the sample offsets below rely on.
const ZuUInt32 kRate = 48000;
const ZuUInt32 kLimiterID = 110;

// Owns one limiter and its counting allocator for the length of a test. A constructor cannot hold
// a fatal assertion, so the creation result is kept in m_res and has to be checked before Run or
// Params is used.
class Limiter {
 public:
  Limiter(const ZuTest::PeakLimiterBlock& in_b, ZuChannelConfig in_cfg) : m_fx(m_alloc, kLimiterID), m_cfg(in_cfg) {
    m_res = m_fx.Create(in_b.Bytes(), ZuTest::EffectFormat(kRate, in_cfg));
  }
  // Term is called by hand because m_fx is destroyed after this body; the live count could not be
  // zero yet if it were left to the member's destructor.
  ~Limiter() {
    m_fx.Term();
    EXPECT_EQ(0, m_alloc.m_iLive);
  }
  // Runs planar signals (one vector per channel) in buffers of in_uFrames; returns the output.
  std::vector<std::vector<float>> Run(const std::vector<std::vector<float>>& in_x, ZuUInt16 in_uFrames = 512) {
    // Every channel must be as long as the first one, whose length alone drives the loop, and in_x
    // must hold at least one channel.
    std::vector<std::vector<float>> y(in_x.size());
    for (size_t start = 0; start < in_x[0].size(); start += in_uFrames) {
      // The last buffer may be short: 4800 frames in buffers of 512 give nine full ones and one of
      // 192.
      const ZuUInt16 n = (ZuUInt16)std::min<size_t>(in_uFrames, in_x[0].size() - start);
      ZuTest::PlanarBuffer b(m_cfg, in_uFrames);
      b->uValidFrames = n;
      for (size_t c = 0; c < in_x.size(); ++c)
        for (ZuUInt16 i = 0; i < n; ++i) b.Channel((ZuUInt32)c)[i] = in_x[c][start + i];
      m_fx.FX()->Execute(b.Get());
      // The count is read back after Execute, so the output's length follows what the effect
      // reports and not what was put in.
      for (size_t c = 0; c < in_x.size(); ++c)
        y[c].insert(y[c].end(), b.Channel((ZuUInt32)c), b.Channel((ZuUInt32)c) + b->uValidFrames);
    }
    return y;
  }
  CZuPeakLimiterFXParams* Params() { return static_cast<CZuPeakLimiterFXParams*>(m_fx.Params()); }

  // Must stay declared before m_fx, which is constructed with it and has to be destroyed first.
  ZuTest::CountingPluginAlloc m_alloc;
  ZuTest::EffectUnderTest m_fx;
  ZuChannelConfig m_cfg;
  ZURESULT m_res;
};

// Repeatable noise: the top 24 bits of a congruential generator, 0 to 16777215, divided by 2^23
// and shifted down by 1, lie in [-1, 1) before scaling. The same seed gives the same signal.
std::vector<float> Noise(size_t in_n, float in_fAmp, unsigned in_seed) {
  std::vector<float> v(in_n);
  unsigned s = in_seed;
  for (float& f : v) {
    s = s * 1664525u + 1013904223u;
    f = in_fAmp * ((float)(s >> 8) / 8388608.0f - 1.0f);
  }
  return v;
}

// A zero sample gives minus infinity, which passes any upper bound; the step test relies on this
// for the silence before the step arrives.
double Db(float in_f) { return 20 * log10(fabs((double)in_f)); }

TEST(PeakLimiter, RecordInformationAndParameters) {
  EXPECT_EQ(ZuPeakLimiterFX_linkonceonly, ZuTest::FindBuiltInPlugin(ZuPluginTypeEffect, kLimiterID));
  Limiter lim(ZuTest::PeakLimiterBlock(), ZU::ChannelConfig::Anonymous(2));
  ASSERT_EQ(ZU_Success, lim.m_res);
  ZuPluginInfo info;
  ASSERT_EQ(ZU_Success, lim.m_fx.FX()->GetPluginInfo(info));
  EXPECT_TRUE(info.bIsInPlace);
  EXPECT_FALSE(info.bCanRunOnObjectConfig);
  EXPECT_EQ(517889u, info.uBuildVersion);
  EXPECT_EQ(ZU_DataReady, lim.m_fx.FX()->TimeSkip(100));
  CZuPeakLimiterFXParams* p = lim.Params();
  struct Case {
    ZuPluginParamID id;
    float in, expected;
  };
  // NaN lands on the lower bound of the threshold, ratio and release. The look-ahead is stored as
  // given, even 1e9, and is bounded later when the line is sized. The output level is clamped to
  // 24 dB and then stored as a linear gain.
  const Case cases[] = {{0, NAN, -96.3f}, {0, 3.0f, 0.0f},    {1, 0.0f, 1.0f},   {1, NAN, 1.0f},  {1, INFINITY, 1000.0f},
                        {1, 20.0f, 20.0f}, {3, -1.0f, 0.0f},  {3, NAN, 0.0f},    {3, 0.5f, 0.5f}, {2, 1e9f, 1e9f},
                        {4, 99.0f, ZU::ZuPluginDbToLin(24.0f)}};
  for (const Case& c : cases) {
    // Cleared for each case so that the flags checked below come from this one change.
    p->RTPC.bDirty = p->NonRTPC.bDirty = false;
    ASSERT_EQ(ZU_Success, lim.m_fx.SetFloat(c.id, c.in));
    // Indexed by parameter ID, so the order here has to follow the IDs: 2 is the look-ahead.
    const float got[] = {p->RTPC.fThreshold, p->RTPC.fRatio, p->NonRTPC.fLookAhead, p->RTPC.fRelease,
                         p->RTPC.fOutputLevel};
    EXPECT_EQ(c.expected, got[c.id]) << c.id << " " << c.in;
    EXPECT_EQ(c.id == 2, p->NonRTPC.bDirty) << c.id;
    EXPECT_EQ(c.id != 2, p->RTPC.bDirty) << c.id;
  }
  EXPECT_EQ(ZU_InvalidParameter, lim.m_fx.SetFloat(7, 1.0f));
  EXPECT_EQ(ZU_InvalidParameter, lim.m_fx.SetFloat(-1, 1.0f));
  // Blocks: every cut refused with the values kept; ratio and release bounded as live values are.
  ZuTest::PeakLimiterBlock b;
  b.fRatio = 0.0f;
  b.fRelease = -1.0f;
  b.fThreshold = -3.0f;
  // The table above left the threshold at 0 (3 dB clamped), so a refused block that had been
  // partly written would show up as -3 below.
  for (size_t cut = 1; cut <= 22; ++cut) {
    const std::vector<uint8_t> bytes = b.Bytes(cut);
    EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size())) << cut;
  }
  EXPECT_NE(-3.0f, p->RTPC.fThreshold);
  const std::vector<uint8_t> bytes = b.Bytes();
  ASSERT_EQ(ZU_Success, p->SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size()));
  EXPECT_EQ(1.0f, p->RTPC.fRatio);
  EXPECT_EQ(0.0f, p->RTPC.fRelease);
  EXPECT_EQ(-3.0f, p->RTPC.fThreshold);
  EXPECT_TRUE(p->RTPC.bDirty && p->NonRTPC.bDirty);
}

TEST(PeakLimiter, LatencyIsTheLookAheadWithinOneFrameAndOneSecond) {
  struct Case {
    float fLookAhead;
    ZuUInt32 uLatency;
  };
  // Seconds times 48000: 0.01 gives 480 and 0.0005 gives 24. Zero, tiny, negative and NaN values
  // end at one frame, huge ones at one second, 48000 frames.
  const Case cases[] = {{0.01f, 480}, {0.0f, 1}, {1e-9f, 1}, {-1.0f, 1}, {NAN, 1}, {1e9f, kRate}, {INFINITY, kRate},
                        {0.0005f, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fLookAhead);
    ZuTest::PeakLimiterBlock b;
    b.fLookAhead = c.fLookAhead;
    Limiter lim(b, ZU::ChannelConfig::Anonymous(1));
    ASSERT_EQ(ZU_Success, lim.m_res);
    // Under the threshold the signal is only delayed: bit-exact.
    const std::vector<float> x = Noise(kRate + 3000, 0.2f, 5);
    // The 3000 frames beyond one second leave real signal to compare even at the longest latency.
    // Noise of 0.2 peaks near -14 dB, under the default threshold of -12 dB, so the gain stays at
    // exactly 1.
    const std::vector<float> y = lim.Run({x}, 500)[0];
    for (size_t n = 0; n < x.size(); ++n) ASSERT_EQ(n < c.uLatency ? 0.0f : x[n - c.uLatency], y[n]) << n;
  }
}

TEST(PeakLimiter, StepsAndIsolatedPeaksAreHeldUnderTheThreshold) {
  Limiter lim(ZuTest::PeakLimiterBlock(), ZU::ChannelConfig::Anonymous(1));
  ASSERT_EQ(ZU_Success, lim.m_res);
  // An isolated full-scale sample 12 dB over: the attack covers all but e^-4.4 of -10.8 dB in L frames.
  std::vector<float> x(4800, 0.0f);
  x[1000] = 1.0f;
  std::vector<float> y = lim.Run({x})[0];
  // A ratio of 10 removes nine tenths of the 12 dB excess, and the attack reaches 1 - e^-4.4 =
  // 0.9877 of that: -12 * 0.9877 * 0.9 is about -10.67 dB.
  const double expected = -12.0 * (1.0 - exp(-4.4)) * 0.9;
  EXPECT_NEAR(expected, Db(y[1480]), 0.1);
  // Index 1480 is compared with itself and so skipped; every other sample must be exactly zero.
  for (size_t n = 0; n < y.size(); ++n) ASSERT_EQ(n == 1480 ? y[n] : 0.0f, y[n]) << n;
  // A DC step to full scale: the output never passes the threshold by more than the attack's
  // shortfall at the step's arrival (plus the fast power's error), and settles at -12 + 12 / 10 dB.
  Limiter step(ZuTest::PeakLimiterBlock(), ZU::ChannelConfig::Anonymous(1));
  std::vector<float> s(9600, 0.0f);
  for (size_t n = 2000; n < s.size(); ++n) s[n] = 1.0f;
  y = step.Run({s})[0];
  for (size_t n = 0; n < y.size(); ++n) ASSERT_LE(Db(y[n]), expected + 0.03) << n;
  EXPECT_NEAR(expected, Db(y[2480]), 0.05);
  // Long after the step the attack's shortfall is gone: -10.8 dB here against about -10.67 dB at
  // frame 2480.
  EXPECT_NEAR(-10.8, Db(y.back()), 0.05);
}

TEST(PeakLimiter, LinkingAndTheLFE) {
  // Unlinked, a quiet channel beside a loud one is only delayed.
  ZuTest::PeakLimiterBlock b;
  b.bChannelLink = false;
  Limiter apart(b, ZU::ChannelConfig::Anonymous(2));
  ASSERT_EQ(ZU_Success, apart.m_res);
  // 0.9 is about -0.9 dB and well over the threshold; 0.1 is -20 dB and under it.
  const std::vector<float> loud(4800, 0.9f), quiet = Noise(4800, 0.1f, 9);
  std::vector<std::vector<float>> y = apart.Run({loud, quiet});
  // The first 480 outputs are the empty line, so the comparison starts after them.
  for (size_t n = 480; n < 4800; ++n) ASSERT_EQ(quiet[n - 480], y[1][n]);
  EXPECT_LT(y[0].back(), 0.5f);
  // Linked, both get the loud channel's gain.
  Limiter linked(ZuTest::PeakLimiterBlock(), ZU::ChannelConfig::Anonymous(2));
  y = linked.Run({loud, quiet});
  // Output divided by the input of 480 frames earlier is the gain; both channels must show the
  // same one.
  EXPECT_NEAR(y[0].back() / 0.9f, y[1].back() / quiet[4800 - 1 - 480], 1e-6f);
  // 5.1 without the LFE, linked or not: the LFE is delayed by L and nothing else.
  const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
  for (bool link : {true, false}) {
    ZuTest::PeakLimiterBlock c;
    c.bProcessLFE = false;
    c.bChannelLink = link;
    // A level other than 0 dB reveals an LFE that is sent through the output gain; the exact
    // comparison below would fail.
    c.fOutputLevelDb = -6.0f;
    Limiter lim(c, k51);
    ASSERT_EQ(ZU_Success, lim.m_res);
    // Full-scale noise is far over the threshold, so an LFE that was limited by mistake could not
    // match its input.
    const std::vector<float> lfe = Noise(4800, 1.0f, 3);
    y = lim.Run({loud, loud, loud, loud, loud, lfe});
    for (size_t n = 480; n < 4800; ++n) ASSERT_EQ(lfe[n - 480], y[5][n]) << link;
    EXPECT_LT(y[0].back(), 0.5f * 0.9f);
  }
}

TEST(PeakLimiter, TailPlaysOutTheLineThenEnds) {
  Limiter lim(ZuTest::PeakLimiterBlock(), ZU::ChannelConfig::Anonymous(1));
  ASSERT_EQ(ZU_Success, lim.m_res);
  // Reused for the tail too, so each later call begins with what the one before left in it.
  ZuTest::PlanarBuffer b(ZU::ChannelConfig::Anonymous(1), 256);
  for (int i = 0; i < 256; ++i) b.Channel(0)[i] = 0.1f;
  lim.m_fx.FX()->Execute(b.Get());
  // The input ends: 480 frames remain in the line, two buffers' worth.
  int ready = 0, sum = 0;
  for (int k = 0; k < 4; ++k) {
    // Execute rewrites the frame count and the state, so both are set again for each call.
    b->uValidFrames = 0;
    b->eState = ZU_NoMoreData;
    lim.m_fx.FX()->Execute(b.Get());
    if (b->eState == ZU_DataReady) ++ready;
    // Counts the input samples that come out. They occupy output frames 480 to 735: 32 in the
    // first tail buffer and 224 in the second, 256 together.
    for (int i = 0; i < b->uValidFrames; ++i) sum += b.Channel(0)[i] == 0.1f;
  }
  EXPECT_EQ(1, ready);
  EXPECT_EQ(256, sum);
}

TEST(PeakLimiter, ReleaseBelowZeroAndBadSamplesStayFinite) {
  ZuTest::PeakLimiterBlock b;
  b.fRelease = -1.0f;
  b.fThreshold = -INFINITY;
  Limiter lim(b, ZU::ChannelConfig::Anonymous(1));
  ASSERT_EQ(ZU_Success, lim.m_res);
  std::vector<float> x = Noise(9600, 2.0f, 4);
  // The square of 1e30 overflows a float, so a level measured as power would become infinite here.
  x[100] = 1e30f;
  const std::vector<float> y = lim.Run({x})[0];
  for (float v : y) ASSERT_TRUE(isfinite(v));
  // Input of up to 2.0 must still be held very low 9500 frames after the spike: the gain has
  // neither stuck at an extreme nor been lost.
  EXPECT_LT(fabsf(y.back()), 0.02f);
}

TEST(PeakLimiter, LookAheadChangeRebuildsAndRetriesAfterAFailedAllocation) {
  Limiter lim(ZuTest::PeakLimiterBlock(), ZU::ChannelConfig::Anonymous(1));
  ASSERT_EQ(ZU_Success, lim.m_res);
  // Fills the line with audio that must not reappear after the rebuild.
  lim.Run({Noise(1024, 0.2f, 1)});
  ASSERT_EQ(ZU_Success, lim.m_fx.SetFloat(2, 0.001f));
  // The next allocation fails and later ones succeed, so the first Execute after the change fails
  // to rebuild and the second can do it.
  lim.m_alloc.m_uFailAt = lim.m_alloc.m_uCalls + 1;
  // Exactly one buffer of 512: a longer signal would reach the retry inside the same Run.
  const std::vector<float> x = Noise(512, 0.2f, 2);
  EXPECT_EQ(x, lim.Run({x})[0]);  // the rebuild failed: the buffer passes unchanged
  EXPECT_TRUE(lim.Params()->NonRTPC.bDirty);
  const std::vector<float> y = lim.Run({x})[0];  // rebuilt: 48 frames of latency, the old audio gone
  for (size_t n = 0; n < x.size(); ++n) ASSERT_EQ(n < 48 ? 0.0f : x[n - 48], y[n]) << n;
}

TEST(PeakLimiter, AllocationFailuresAtInit) {
  // Fails the first allocation, then the second, and so on, until creation finishes in fewer calls
  // than failAt and must therefore have succeeded.
  for (unsigned failAt = 1; failAt < 8; ++failAt) {
    ZuTest::CountingPluginAlloc alloc;
    alloc.m_uFailAt = failAt;
    // Declared outside the inner block, whose end destroys the effect before the live allocations
    // are counted.
    ZURESULT res;
    {
      ZuTest::EffectUnderTest fx(alloc, kLimiterID);
      res = fx.Create({}, ZuTest::EffectFormat(kRate, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1)));
    }
    EXPECT_EQ(0, alloc.m_iLive);
    if (alloc.m_uCalls < failAt) {
      EXPECT_EQ(ZU_Success, res);
      break;
    }
    EXPECT_EQ(ZU_InsufficientMemory, res) << failAt;
  }
}

}  // namespace

namespace {

TEST(PeakLimiter, ExecuteAllocatesOnlyToRebuild) {
  Limiter lim(ZuTest::PeakLimiterBlock(), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1));
  ASSERT_EQ(ZU_Success, lim.m_res);
  // The baseline after creation; processing and the live threshold and release changes must not
  // raise it.
  const unsigned calls = lim.m_alloc.m_uCalls;
  const std::vector<float> x = Noise(4096, 1.0f, 8);
  lim.Run({x, x, x, x, x, x});
  ASSERT_EQ(ZU_Success, lim.m_fx.SetFloat(0, -20.0f));
  ASSERT_EQ(ZU_Success, lim.m_fx.SetFloat(3, 0.05f));
  lim.Run({x, x, x, x, x, x});
  EXPECT_EQ(calls, lim.m_alloc.m_uCalls);
  ASSERT_EQ(ZU_Success, lim.m_fx.SetFloat(6, 0.0f));
  lim.Run({x, x, x, x, x, x});
  // The 4096 frames are eight buffers, so a rebuild repeated on each would add 16 calls and not 2.
  EXPECT_EQ(calls + 2, lim.m_alloc.m_uCalls);  // the line and the side chains, once
}

}  // namespace

namespace {

TEST(PeakLimiter, OutputFollowsTheModelSampleBySample) {
  // The test fails, and is not skipped, when the variable is unset.
  const char* path = getenv("FENVO_PEAK_LIMITER_REFERENCE");
  ASSERT_NE(nullptr, path);
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(path, cases));
  ASSERT_EQ(3u, cases.size());
  for (auto& c : cases) {
    SCOPED_TRACE(c.first);
    ZuTest::ReferenceFields& f = c.second;
    ZuTest::PeakLimiterBlock b;
    b.fThreshold = (float)f["thr"][0];
    b.fRatio = (float)f["ratio"][0];
    b.fLookAhead = (float)f["lookahead"][0];
    b.fRelease = (float)f["release"][0];
    Limiter lim(b, ZU::ChannelConfig::Anonymous(1));
    ASSERT_EQ(ZU_Success, lim.m_res);
    const std::vector<float> x(f["input"].begin(), f["input"].end());
    const std::vector<float> y = lim.Run({x})[0];
    const std::vector<double>& expected = f["output"];
    ASSERT_EQ(expected.size(), y.size());
    // The tolerance has a fixed part for samples near zero and a relative part for float rounding:
    // at 0.5 it is 6e-6.
    for (size_t n = 0; n < y.size(); ++n) ASSERT_NEAR(expected[n], y[n], 1e-6 + 1e-5 * fabs(expected[n])) << n;
  }
}

}  // namespace

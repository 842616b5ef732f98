// The Tone generator against a per-sample model (tone_generator_reference.py): table readers with the
// fraction's carry, the oversampled readers and their filters, sweeps, envelopes and lengths, white
// noise bit for bit and pink noise; then the level ramp, loops, offsets, channels and bad input.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "SoundEngine/Plugins/Common/ZuWaveTables.h"
#include "samples/Plugins/ZuToneGenerator/Sources/AudioEngineFX/ZuToneGenParams.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestRandom.h"
#include "support/ZuTestReferenceVectors.h"
#include "support/ZuTestSourceHost.h"

namespace {

const ZuUInt32 kToneGen = 102;

// Each reference field is a list of numbers, so a single value is its element 0. Settings not
// filled in here, such as the random frequency bounds and the channel mask, keep the defaults of
// ToneGenBlock.
ZuTest::ToneGenBlock BlockOf(ZuTest::ReferenceFields& in_c) {
  ZuTest::ToneGenBlock b;
  b.fGainDb = (float)in_c["gain"][0];
  b.fStartFreq = (float)in_c["f1"][0];
  b.fStopFreq = (float)in_c["f2"][0];
  b.bSweep = in_c["sweep"][0] != 0;
  b.uSweepKind = (uint32_t)in_c["kind"][0];
  b.uType = (uint32_t)in_c["type"][0];
  b.uMode = (uint32_t)in_c["mode"][0];
  b.fFixDur = (float)in_c["fix"][0];
  b.fAttack = (float)in_c["a"][0];
  b.fDecay = (float)in_c["d"][0];
  b.fSustainDur = (float)in_c["s"][0];
  b.fSustainDb = (float)in_c["sdb"][0];
  b.fRelease = (float)in_c["r"][0];
  return b;
}

TEST(ToneGenerator, MatchesTheModel) {
  const char* szPath = getenv("FENVO_TONE_GENERATOR_REFERENCE");
  ASSERT_NE(nullptr, szPath);
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(szPath, cases));
  ASSERT_GE(cases.size(), 10u);
  for (auto& named : cases) {
    SCOPED_TRACE(named.first);
    ZuTest::ReferenceFields& c = named.second;
    if (named.first == "tables") {
      // The committed tables are their formulas rounded once to single precision.
      const float* kTables[] = {DSP::ZuWaveTables::fSineTable, DSP::ZuWaveTables::fTriangleTable,
                                DSP::ZuWaveTables::fSquareTable, DSP::ZuWaveTables::fSawtoothTable};
      const char* kNames[] = {"sine", "triangle", "square", "sawtooth"};
      for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(512u, c[kNames[t]].size());
        for (int n = 0; n < 512; ++n) ASSERT_EQ((float)c[kNames[t]][n], kTables[t][n]) << kNames[t] << " " << n;
        // The pairs beside each table are its entries and the readers' own differences, bit for bit.
        const float* pPairs = DSP::ZuWaveTables::PairsOf(kTables[t]);
        ASSERT_NE(nullptr, pPairs);
        for (int n = 0; n < 512; ++n) {
          // Entry n sits at 2n and its slope, the step to the next entry, at 2n + 1. The last
          // slope wraps: for n = 511 it is entry 0 minus entry 511. memcmp also tells 0.0 from
          // -0.0, which == would not.
          const float d = kTables[t][(n + 1) % 512] - kTables[t][n];
          ASSERT_EQ(0, memcmp(&kTables[t][n], &pPairs[2 * n], sizeof(float))) << kNames[t] << " entry " << n;
          ASSERT_EQ(0, memcmp(&d, &pPairs[2 * n + 1], sizeof(float))) << kNames[t] << " slope " << n;
        }
      }
      EXPECT_EQ(nullptr, DSP::ZuWaveTables::PairsOf(DSP::ZuWaveTables::fSinePairs));
      continue;
    }
    // The 64-bit state travels as two 32-bit halves because the fields are doubles, which hold
    // every whole number exactly only up to 2^53. It is put in place before the source is created,
    // so that draws made during creation already follow the model.
    const ZuUInt64 uState = (ZuUInt64)c["state_lo"][0] | ((ZuUInt64)c["state_hi"][0] << 32);
    ZuTest::ScopedRandomState state(uState);
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kToneGen);
    src.Context().m_iNumLoops = (ZuInt16)c["loops"][0];
    ASSERT_EQ(ZU_Success, src.Create(BlockOf(c).Bytes()));
    const std::vector<double>& x = c["x"];
    const ZuUInt64 uTotal = (ZuUInt64)c["total"][0];
    EXPECT_NEAR(uTotal * 1000.0 / 48000.0, src.Source()->GetDuration(), 1e-3);
    ZuUInt64 uPlayed = 0;
    // Odd buffer lengths: nothing depends on the buffer boundaries.
    for (unsigned b = 0; b < 100000; ++b) {
      ZuAudioBuffer& out = src.Run(b & 1 ? 1023 : 517);
      // The frames are added before the state is tested, because the buffer that reports the end
      // may still carry samples. The loop's bound only stops a source that never ends.
      uPlayed += out.uValidFrames;
      if (out.eState != ZU_DataReady) break;
    }
    EXPECT_EQ(uTotal, uPlayed);
    const std::vector<float>& y = src.Out()[0];
    ASSERT_GE(y.size(), x.size());
    const int iType = (int)c["type"][0];
    // White noise is exact; the filters run in double in the model.
    const double tol = iType == 4 ? 0.0 : (iType == 5 ? 1e-6 : 2e-4);
    double worst = 0;
    // fmax passes over a NaN, so a NaN in the output would leave the worst error as it was. The
    // finiteness check below catches that, and it covers the whole output, not just the compared
    // part.
    for (size_t i = 0; i < x.size(); ++i) worst = fmax(worst, fabs(x[i] - y[i]));
    EXPECT_LE(worst, tol);
    for (float f : y) ASSERT_TRUE(isfinite(f));
  }
}

// A sine of many loops (no fades) and a unit twin: the level is their ratio.
TEST(ToneGenerator, LevelChangesMoveAtTenUnitsPerSecond) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kToneGen), unit(alloc, kToneGen);
  src.Context().m_iNumLoops = 0;
  unit.Context().m_iNumLoops = 0;
  ZuTest::ToneGenBlock block;
  block.fStartFreq = 997.0f;
  ASSERT_EQ(ZU_Success, src.Create(block.Bytes()));
  ASSERT_EQ(ZU_Success, unit.Create(block.Bytes()));
  // The level changes after Create and before the first buffer, so sample 0 is already one step
  // down the ramp. Six buffers of 1024 make 6144 frames, which covers the 4799 steps and some of
  // the settled level.
  ASSERT_EQ(ZU_Success, src.SetFloat(0, -96.3f));
  for (int b = 0; b < 6; ++b) {
    src.Run(1024);
    unit.Run(1024);
  }
  const std::vector<float>& a = src.Out()[0];
  const std::vector<float>& u = unit.Out()[0];
  const float fTarget = 1.5310e-5f;
  // 1 - target in steps of 10 / 48000: 4799 steps, then the target.
  for (size_t i = 0; i < a.size(); ++i) {
    // Near its zero crossings the sine is too small to divide by, so samples under 0.2 are left
    // out. As an example of the ramp, sample 2399 has taken 2400 steps of 10 / 48000 and stands at
    // a gain of 0.5.
    if (fabsf(u[i]) < 0.2f) continue;
    const float g = i < 4799 ? 1.0f - (float)(i + 1) * (10.0f / 48000.0f) : fTarget;
    ASSERT_NEAR(g, a[i] / u[i], 2e-4f) << i;
  }
}

TEST(ToneGenerator, LoopsFadesStopLoopingAndEmptyEnvelopes) {
  struct Case {
    ZuUInt32 uMode;
    ZuInt16 iLoops;
    float fFix;
    ZuUInt64 uTotal;
  } kCases[] = {
      {0, 1, 1.0f, 48000 + 480},  // two 5 ms fades
      {0, 3, 1.0f, 3 * 48000},    // no fades
      {1, 1, 1.0f, 0},            // an envelope of four empty segments ends at once
  };
  for (const Case& c : kCases) {
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kToneGen);
    src.Context().m_iNumLoops = c.iLoops;
    ZuTest::ToneGenBlock block;
    block.uMode = c.uMode;
    block.fFixDur = c.fFix;
    ASSERT_EQ(ZU_Success, src.Create(block.Bytes()));
    ZuUInt64 uPlayed = 0;
    for (;;) {
      ZuAudioBuffer& b = src.Run(1024);
      uPlayed += b.uValidFrames;
      if (b.eState != ZU_DataReady) break;
    }
    EXPECT_EQ(c.uTotal, uPlayed);
    if (c.iLoops == 1 && c.uTotal) {
      // Peak after the fade-in: the table's 0.98855.
      float peak = 0;
      for (size_t i = 240; i < 48000; ++i) peak = fmaxf(peak, fabsf(src.Out()[0][i]));
      EXPECT_NEAR(0.98855309f, peak, 1e-4f);
      EXPECT_LT(fabsf(src.Out()[0][0]), 0.01f);
    }
  }
  // Stopped in the second of four loops: it ends with the second.
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kToneGen);
  src.Context().m_iNumLoops = 4;
  ZuTest::ToneGenBlock block;
  block.fFixDur = 0.5f;
  ASSERT_EQ(ZU_Success, src.Create(block.Bytes()));
  // A loop is 0.5 s, or 24000 frames, so after 30 buffers of 1000 the source is 6000 frames into
  // its second loop. Finishing that loop makes 48000 frames in all, and the duration then reported
  // is one loop's 500 ms.
  for (int b = 0; b < 30; ++b) src.Run(1000);
  src.Source()->StopLooping();
  ZuUInt64 uPlayed = 30000;
  for (;;) {
    ZuAudioBuffer& b = src.Run(1000);
    uPlayed += b.uValidFrames;
    if (b.eState != ZU_DataReady) break;
  }
  EXPECT_EQ(48000u, uPlayed);
  EXPECT_FLOAT_EQ(500.0f, src.Source()->GetDuration());
}

// Upward zero crossings over a second: the frequency within one crossing.
int Crossings(const std::vector<float>& in_x) {
  int n = 0;
  for (size_t i = 1; i < in_x.size(); ++i) n += in_x[i - 1] < 0 && in_x[i] >= 0;
  return n;
}

TEST(ToneGenerator, RandomOffsetsComeFromTheEnginesGeneratorWithinTheirBounds) {
  std::vector<int> counts;
  for (ZuUInt64 uState : {1ull, 2ull, 3ull, 4ull, 5ull, 6ull, 1ull}) {
    ZuTest::ScopedRandomState state(uState * 0x9E3779B97F4A7C15ull);
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kToneGen);
    src.Context().m_iNumLoops = 2;
    ZuTest::ToneGenBlock block;
    block.fStartFreq = 1000.0f;
    block.fStartRandMin = -10.0f;
    block.fStartRandMax = 10.0f;
    ASSERT_EQ(ZU_Success, src.Create(block.Bytes()));
    for (int b = 0; b < 47; ++b) src.Run(1024);
    // 47 buffers of 1024 give 48128 frames; cut to one second, the count of crossings is the
    // frequency in hertz. Offsets of up to 10 Hz allow 990 to 1010, and one more on each side
    // covers a crossing lost at the edges.
    src.Out()[0].resize(48000);
    const int n = Crossings(src.Out()[0]);
    EXPECT_GE(n, 989);
    EXPECT_LE(n, 1011);
    counts.push_back(n);
  }
  // The same state draws the same offset; others differ.
  EXPECT_EQ(counts.front(), counts.back());
  bool bDiffer = false;
  for (int n : counts) bDiffer |= n != counts.front();
  EXPECT_TRUE(bDiffer);
}

TEST(ToneGenerator, FrequencyLimitsNaNAndEveryChannel) {
  // Frequencies are held at 20 kHz or half the rate, whichever is lower: 30 kHz plays as 20 kHz at
  // a rate of 48 kHz and as 16 kHz at 32 kHz, with one crossing fewer counted. Infinity goes to
  // the upper limit too, while NaN and negative values give next to no crossings.
  struct Case {
    float fFreq;
    ZuUInt32 uRate;
    int iCrossings;  // in one second
  } kCases[] = {{30000.0f, 48000, 19999}, {30000.0f, 32000, 15999}, {NAN, 48000, 0}, {-5.0f, 48000, 0}, {INFINITY, 48000, 19999}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fFreq);
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kToneGen);
    src.Context().m_iNumLoops = 2;
    ZuTest::ToneGenBlock block;
    block.fStartFreq = c.fFreq;
    // 0x603 has four bits set, so the source must turn the one-channel format it is offered into
    // four channels; a block of 16 bytes is four 4-byte floats.
    block.uChannelMask = 0x603;
    ASSERT_EQ(ZU_Success, src.Create(block.Bytes(), ZuTest::SourceFormat(c.uRate, ZU::ChannelConfig::Anonymous(1))));
    ASSERT_EQ(4u, src.Format().channelConfig.uNumChannels);
    ASSERT_EQ(16u, src.Format().uBlockAlign);
    while (src.Out().empty() || src.Out()[0].size() < c.uRate) src.Run(1024);
    for (auto& ch : src.Out()) ch.resize(c.uRate);
    EXPECT_NEAR(c.iCrossings, Crossings(src.Out()[0]), 2);
    for (ZuUInt32 ch = 1; ch < 4; ++ch) EXPECT_EQ(src.Out()[0], src.Out()[ch]);
  }
}

TEST(ToneGenerator, ParametersSaturateEnumerationsAndMasksAndRefuseCutBlocks) {
  ZuTest::CountingPluginAlloc alloc;
  IZuPluginParam* p = ZuTest::FindBuiltInPlugin(ZuPluginTypeSource, kToneGen)->m_pCreateParamFunc(&alloc);
  ASSERT_NE(nullptr, p);
  // v refers to the live structure inside the object, so each check below sees the last set at
  // once. The setters hand over four raw bytes, from a float or from an integer, and the object
  // has to tell which it was given.
  ZuToneGenParams& v = static_cast<CZuToneGenParams*>(p)->m_Params;
  auto setF = [&](ZuPluginParamID id, float f) { return p->SetParam(id, &f, 4); };
  auto setU = [&](ZuPluginParamID id, ZuUInt32 u) { return p->SetParam(id, &u, 4); };
  EXPECT_EQ(ZU_Success, setF(9, 3.0f));
  EXPECT_EQ(ZUTONEGENTYPE_SAWTOOTH, v.staticParams.eGenType);
  EXPECT_EQ(ZU_Success, setF(9, 9.0f));
  EXPECT_EQ(ZUTONEGENTYPE_PINKNOISE, v.staticParams.eGenType);
  // Read as a float, the bits of integer 2 are a tiny value next to zero; the result must be type
  // 2 nonetheless, and not type 0.
  setU(9, 2);
  EXPECT_EQ(ZUTONEGENTYPE_SQUARE, v.staticParams.eGenType);
  setU(9, 7);
  EXPECT_EQ(ZUTONEGENTYPE_PINKNOISE, v.staticParams.eGenType);
  // All bits set is a NaN float, not a number: the first type.
  setU(9, 0xFFFFFFFFu);
  EXPECT_EQ(ZUTONEGENTYPE_SINE, v.staticParams.eGenType);
  setF(5, 7.0f);
  EXPECT_EQ(ZUTONEGENSWEEP_LOG, v.staticParams.eGenSweep);
  setF(10, NAN);
  EXPECT_EQ(ZUTONEGENMODE_FIX, v.staticParams.eGenMode);
  setF(17, 3.0f);
  EXPECT_EQ(0x3u, v.staticParams.uChannelMask);
  // An empty mask is replaced by the single bit 0x4, which leaves the source a channel to write
  // to.
  setF(17, 0.0f);
  EXPECT_EQ(0x4u, v.staticParams.uChannelMask);
  setF(0, NAN);
  EXPECT_EQ(-96.3f, v.fGain);
  setF(0, 10.0f);
  EXPECT_EQ(0.0f, v.fGain);
  setF(11, -1.0f);
  EXPECT_EQ(0.0f, v.staticParams.fFixDur);
  setF(16, 1e20f);
  EXPECT_EQ(3600.0f, v.staticParams.fReleaseDur);
  // Unknown IDs are accepted and ignored; a null value or a short one is refused.
  const float f = 1.0f;
  EXPECT_EQ(ZU_Success, p->SetParam(18, &f, 4));
  EXPECT_EQ(ZU_Success, p->SetParam(-3, &f, 4));
  EXPECT_EQ(ZU_InvalidParameter, p->SetParam(1, nullptr, 4));
  for (ZuUInt32 uSize = 0; uSize < 4; ++uSize) EXPECT_EQ(ZU_InvalidParameter, p->SetParam(1, &f, uSize));
  ZuTest::ToneGenBlock block;
  block.fStartFreq = 777.0f;
  std::vector<uint8_t> whole = block.Bytes();
  ASSERT_EQ(69u, whole.size());
  ASSERT_EQ(ZU_Success, p->SetParamsBlock(whole.data(), 69));
  for (size_t cut = 1; cut <= 69; ++cut) {
    const std::vector<uint8_t> b = block.Bytes(cut);
    EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(b.data(), (ZuUInt32)b.size()));
  }
  EXPECT_EQ(777.0f, v.fStartFreq);
  p->Term(&alloc);
  EXPECT_EQ(0, alloc.m_iLive);
}

TEST(ToneGenerator, PinkNoiseTableAllocationFailureIsReportedAndTermFreesAll) {
  ZuTest::ToneGenBlock block;
  block.uType = 5;
  // Allocations: parameters, source, pink table.
  for (unsigned uFail = 1; uFail <= 3; ++uFail) {
    ZuTest::CountingPluginAlloc alloc;
    alloc.m_uFailAt = uFail;
    {
      // The inner scope destroys the host before the live count is read. Whichever of the three
      // allocations fails, what was taken before it must have been given back by then.
      ZuTest::SourceUnderTest src(alloc, kToneGen);
      EXPECT_EQ(ZU_InsufficientMemory, src.Create(block.Bytes())) << uFail;
    }
    EXPECT_EQ(0, alloc.m_iLive);
  }
}

}  // namespace

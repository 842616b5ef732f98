// The Guitar distortion effect through its record: parameters, padding and short buffers, the wet/dry
// mix and output level ramps, the DC blocker at the end, and bad settings.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarDistortionFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarDistortionFXParams.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

const ZuUInt32 kID = 126;

class GuitarFX : public testing::Test {
 protected:
  void Create(const std::vector<uint8_t>& in_block, ZuChannelConfig in_cfg = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO)) {
    ASSERT_NE(nullptr, ZuGuitarDistortionFX_linkonceonly);
    fx.reset(new ZuTest::EffectUnderTest(alloc, kID));
    ASSERT_EQ(ZU_Success, fx->Create(in_block, ZuTest::EffectFormat(48000, in_cfg)));
  }
  void TearDown() override {
    fx.reset();
    EXPECT_EQ(0, alloc.m_iLive);
  }
  CZuGuitarDistortionFXParams* Params() { return static_cast<CZuGuitarDistortionFXParams*>(fx->Params()); }

  ZuTest::CountingPluginAlloc alloc;
  std::unique_ptr<ZuTest::EffectUnderTest> fx;
};

float Noise(ZuUInt32 i, ZuUInt32 ch) {
  ZuUInt32 s = (i + 1) * 2654435761u ^ (ch + 1) * 40503u;
  s ^= s >> 13;
  s *= 0x5bd1e995u;
  s ^= s >> 15;
  return (float)(s & 0xFFFF) / 32768.0f - 1.0f;
}

// The 40 Hz blocker of the input at a gain ramped from g0 to g1, run in double.
std::vector<float> Blocked(const std::vector<float>& in_x, double in_g0, double in_g1, double& io_x1, double& io_y1) {
  const float a1 = 1.0f - 251.32742f / 48000.0f;
  std::vector<float> y(in_x.size());
  for (size_t i = 0; i < in_x.size(); ++i) {
    const double g = in_g0 + (double)i * (in_g1 - in_g0) / (double)in_x.size();
    const double x = in_x[i] * g;
    const double v = x - io_x1 + a1 * io_y1;
    io_x1 = x;
    io_y1 = v;
    y[i] = (float)v;
  }
  return y;
}

TEST_F(GuitarFX, DefaultsAreTheDCBlockerAloneAndWetDryZeroScalesTheDryInput) {
  struct Case {
    const char* name;
    float fWet, fLevelDb;
  } cases[] = {{"defaults", 100, 0}, {"dry at +6 dB", 0, 6}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ZuTest::GuitarDistortionBlock block;
    block.fWetDryPercent = k.fWet;
    block.fOutputLevelDb = k.fLevelDb;
    // With the mix fully dry, a distortion that would change the signal must not be heard.
    if (k.fWet == 0) block.uDistortionType = 4, block.fDrive = 100;
    Create(block.Bytes());
    const double g = exp2(k.fLevelDb * 0.1660964);
    double x1[2] = {0, 0}, y1[2] = {0, 0};
    for (int call = 0; call < 3; ++call) {
      ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), 512);
      std::vector<float> in[2];
      for (ZuUInt32 ch = 0; ch < 2; ++ch)
        for (ZuUInt32 i = 0; i < 512; ++i) in[ch].push_back(buf.Channel(ch)[i] = 0.3f + 0.5f * Noise(i + 512 * call, ch));
      fx->FX()->Execute(buf.Get());
      for (ZuUInt32 ch = 0; ch < 2; ++ch) {
        const std::vector<float> ref = Blocked(in[ch], g, g, x1[ch], y1[ch]);
        for (ZuUInt32 i = 0; i < 512; ++i) ASSERT_NEAR(ref[i], buf.Channel(ch)[i], 2e-5) << call << " " << ch << " " << i;
      }
    }
    fx.reset();
  }
}

TEST_F(GuitarFX, ShortBuffersPassAndPartialOnesArePadded) {
  ZuTest::GuitarDistortionBlock block;
  block.uDistortionType = 4;
  block.fDrive = 100;
  Create(block.Bytes());
  ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), 1024);
  for (ZuUInt32 ch = 0; ch < 2; ++ch)
    for (ZuUInt32 i = 0; i < 1024; ++i) buf.Channel(ch)[i] = Noise(i, ch);
  const std::vector<float> first(buf.Channel(0), buf.Channel(0) + 1024);
  for (ZuUInt16 frames : {0, 20, 31}) {
    buf->uValidFrames = frames;
    fx->FX()->Execute(buf.Get());
    EXPECT_EQ(frames, buf->uValidFrames);
    for (ZuUInt32 i = 0; i < 1024; ++i) ASSERT_EQ(first[i], buf.Channel(0)[i]) << frames << " " << i;
  }
  buf->uValidFrames = 100;
  fx->FX()->Execute(buf.Get());
  EXPECT_EQ(1024, buf->uValidFrames);
  // Clip at drive 100 (gain 97, output 0.1) then the blocker: the padding is processed too, so after
  // the signal ends the output decays from the blocker's state instead of being zero.
  for (ZuUInt32 i = 0; i < 100; ++i) ASSERT_LE(fabsf(buf.Channel(0)[i]), 0.21f) << i;
  EXPECT_NE(0.0f, buf.Channel(0)[100]);
  EXPECT_LT(fabsf(buf.Channel(0)[1023]), fabsf(buf.Channel(0)[100]));
  EXPECT_EQ(ZU_DataReady, fx->FX()->TimeSkip(512));
}

TEST_F(GuitarFX, OutputLevelAndDriveRampOverOneBuffer) {
  ZuTest::GuitarDistortionBlock block;
  block.fWetDryPercent = 0;
  Create(block.Bytes());
  ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), 256);
  const float level = 12.0f;
  EXPECT_EQ(ZU_Success, fx->SetFloat(ZUGUITARDISTORTIONPARAMID_OUTPUTLEVEL, level));
  std::vector<float> in(256, 0.0f);
  for (ZuUInt32 i = 0; i < 256; ++i) in[i] = buf.Channel(0)[i] = buf.Channel(1)[i] = Noise(i, 0) * 0.5f;
  fx->FX()->Execute(buf.Get());
  double x1 = 0, y1 = 0;
  const double g1 = exp2(level * 0.1660964);
  const std::vector<float> ref = Blocked(in, 1.0, g1, x1, y1);
  for (ZuUInt32 i = 0; i < 256; ++i) ASSERT_NEAR(ref[i], buf.Channel(0)[i], 2e-5) << i;

  // A drive change on a fully wet clip ramps pre-gain and output gain: the first samples still see
  // drive 0 (pass within -1..1), the last ones nearly drive 100.
  fx.reset();
  ZuTest::GuitarDistortionBlock clip;
  clip.uDistortionType = 4;
  clip.fDrive = 0;
  Create(clip.Bytes());
  EXPECT_EQ(ZU_Success, fx->SetFloat(ZUGUITARDISTORTIONPARAMID_DRIVE, 100));
  ZuTest::PlanarBuffer dc(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), 1024);
  for (ZuUInt32 i = 0; i < 1024; ++i) dc.Channel(0)[i] = dc.Channel(1)[i] = 0.01f;
  fx->FX()->Execute(dc.Get());
  // Undo the blocker: the wet signal is 0.01 x pre-gain x output gain with both ramped, the pre-gain
  // from 1 to 97 and the output gain from 1 to about 0.1.
  const double a1 = 1.0f - 251.32742f / 48000.0f;
  double x = 0, yPrev = 0;
  for (ZuUInt32 i = 0; i < 1024; ++i) {
    const double y = dc.Channel(0)[i];
    x = y - a1 * yPrev + x;
    yPrev = y;
    const double t = i / 1024.0;
    ASSERT_NEAR(0.01 * (1 + 96 * t) * (1 - 0.9 * t), x, 3e-3 * x + 1e-5) << i;  // the fast power is within 2.5e-3
  }
}

TEST_F(GuitarFX, SetParamTable) {
  Create({});
  CZuGuitarDistortionFXParams* p = Params();
  const ZuGuitarDistortionFXParams& v = p->m_Params;
  struct Case {
    ZuPluginParamID id;
    float value;
    ZURESULT res;
  } cases[] = {{15, 1, ZU_InvalidParameter}, {29, 1, ZU_InvalidParameter}, {45, 1, ZU_InvalidParameter},
               {59, 1, ZU_InvalidParameter}, {66, 1, ZU_InvalidParameter}, {999, 1, ZU_InvalidParameter},
               {-1, 1, ZU_InvalidParameter}, {-20, 1, ZU_InvalidParameter}, {61, 150, ZU_Success},        {64, 30, ZU_Success},
               {11, -70, ZU_Success},        {40, 1, ZU_Success},          {44, 1, ZU_Success},
               {60, 3.7f, ZU_Success},       {62, NAN, ZU_Success},        {63, -5, ZU_Success},
               {65, 1e30f, ZU_Success},      {22, 12345, ZU_Success}};
  for (const Case& k : cases) EXPECT_EQ(k.res, fx->SetFloat(k.id, k.value)) << k.id;
  EXPECT_EQ(100.0f, v.Distortion.fDrive);
  EXPECT_FLOAT_EQ(exp2f(24.0f * 0.1660964f), v.fOutputLevel);
  EXPECT_EQ(-48.0f, v.PreEQ[1].fGain);
  EXPECT_EQ(1u, v.PostEQ[1].eFilterType);
  EXPECT_TRUE(v.PostEQ[1].bOnOff);
  EXPECT_EQ(3u, v.Distortion.eDistortionType);
  EXPECT_EQ(0.0f, v.Distortion.fTone);
  EXPECT_EQ(0.0f, v.Distortion.fRectification);
  EXPECT_EQ(100.0f, v.fWetDryMix);
  EXPECT_EQ(12345.0f, v.PreEQ[2].fFrequency);
  // Enumerations out of range saturate, as floats and as a bank's integers.
  const ZuUInt32 bigInt = 77;
  EXPECT_EQ(ZU_Success, p->SetParam(60, &bigInt, 4));
  EXPECT_EQ(4u, v.Distortion.eDistortionType);
  const float bigFloat = 1e9f;
  EXPECT_EQ(ZU_Success, p->SetParam(60, &bigFloat, 4));
  EXPECT_EQ(4u, v.Distortion.eDistortionType);
  EXPECT_EQ(ZU_Success, p->SetParam(0, &bigInt, 4));
  EXPECT_EQ(77u, v.PreEQ[0].eFilterType);  // the design gives it the identity
  for (ZuUInt32 size = 0; size < 4; ++size) EXPECT_EQ(ZU_InvalidParameter, p->SetParam(61, &bigFloat, size)) << size;
  EXPECT_EQ(ZU_Success, p->SetParam(4, &bigInt, 1));  // a boolean of one byte
  // Change flags: bands and the distortion group only; GetParams clears them.
  ZuGuitarDistortionFXParams copy;
  p->GetParams(&copy);
  EXPECT_TRUE(copy.PreEQ[1].bHasChanged && copy.Distortion.bHasChanged);
  EXPECT_FALSE(v.PreEQ[1].bHasChanged || v.Distortion.bHasChanged);
  EXPECT_EQ(ZU_Success, fx->SetFloat(64, 3));
  EXPECT_EQ(ZU_Success, fx->SetFloat(65, 30));
  EXPECT_FALSE(v.Distortion.bHasChanged || v.PreEQ[0].bHasChanged || v.PostEQ[2].bHasChanged);
  EXPECT_EQ(ZU_Success, fx->SetFloat(53, 2));
  EXPECT_TRUE(v.PostEQ[2].bHasChanged);
}

TEST_F(GuitarFX, BlocksAreReadWholeAndBounded) {
  ZuTest::GuitarDistortionBlock block;
  block.pre[1].uType = 1;
  block.pre[1].fGainDb = 9;
  block.pre[1].bOn = true;
  block.post[2].uType = 200;
  block.post[2].fFrequency = NAN;
  block.uDistortionType = 9;
  block.fDrive = 1e30f;
  block.fTone = NAN;
  block.fRectification = -INFINITY;
  block.fOutputLevelDb = INFINITY;
  block.fWetDryPercent = 250;
  const std::vector<uint8_t> bytes = block.Bytes();
  ASSERT_EQ((size_t)ZU_GUITARDISTORTION_PARAMS_BLOCK_SIZE, bytes.size());
  Create(bytes);
  CZuGuitarDistortionFXParams* p = Params();
  const ZuGuitarDistortionFXParams& v = p->m_Params;
  EXPECT_EQ(1u, v.PreEQ[1].eFilterType);
  EXPECT_EQ(9.0f, v.PreEQ[1].fGain);
  EXPECT_TRUE(v.PreEQ[1].bOnOff);
  EXPECT_EQ(200u, v.PostEQ[2].eFilterType);
  EXPECT_EQ(4u, v.Distortion.eDistortionType);
  EXPECT_EQ(100.0f, v.Distortion.fDrive);
  EXPECT_EQ(0.0f, v.Distortion.fTone);
  EXPECT_EQ(0.0f, v.Distortion.fRectification);
  EXPECT_FLOAT_EQ(exp2f(24.0f * 0.1660964f), v.fOutputLevel);
  EXPECT_EQ(100.0f, v.fWetDryMix);
  const ZuGuitarDistortionFXParams before = v;
  for (size_t cut : {1, 64, 125, 126}) {
    const std::vector<uint8_t> shorter = block.Bytes(cut);
    EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(shorter.data(), (ZuUInt32)shorter.size())) << cut;
    EXPECT_EQ(0, memcmp(&before, &v, sizeof(v))) << cut;
  }
  const ZuUInt8 cut62[62] = {};
  EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(cut62, 62));
  EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(nullptr, 126));
  // A run on these settings stays finite on every channel of a 5.1 buffer and on an LFE-only one.
  for (ZuChannelConfig cfg : {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1),
                              ZU::ChannelConfig::Standard(ZU_SPEAKER_LOW_FREQUENCY), ZU::ChannelConfig::Anonymous(0)}) {
    fx.reset();
    Create(bytes, cfg);
    ZuTest::PlanarBuffer buf(cfg, 256);
    for (int call = 0; call < 3; ++call) {
      for (ZuUInt32 ch = 0; ch < cfg.uNumChannels; ++ch)
        for (ZuUInt32 i = 0; i < 256; ++i) buf.Channel(ch)[i] = 4.0f * Noise(i + 256 * call, ch);
      buf->uValidFrames = 256;
      fx->FX()->Execute(buf.Get());
      for (ZuUInt32 ch = 0; ch < cfg.uNumChannels; ++ch)
        for (ZuUInt32 i = 0; i < 256; ++i) ASSERT_TRUE(isfinite(buf.Channel(ch)[i])) << ch << " " << i;
    }
    EXPECT_EQ(ZU_Success, fx->FX()->Reset());
  }
}

TEST_F(GuitarFX, CloneAndAllocationFailures) {
  Create({});
  IZuPluginParam* clone = fx->Params()->Clone(&alloc);
  ASSERT_NE(nullptr, clone);
  const ZuGuitarDistortionFXParams& c = static_cast<CZuGuitarDistortionFXParams*>(clone)->m_Params;
  EXPECT_TRUE(c.PreEQ[0].bHasChanged && c.PostEQ[2].bHasChanged && c.Distortion.bHasChanged);
  EXPECT_EQ(50.0f, c.Distortion.fDrive);
  EXPECT_EQ(1000.0f, c.PostEQ[0].fFrequency);
  clone->Term(&alloc);
  fx.reset();
  for (unsigned failAt = 1; failAt < 40; ++failAt) {
    ZuTest::CountingPluginAlloc a;
    a.m_uFailAt = failAt;
    ZURESULT res;
    {
      ZuTest::EffectUnderTest e(a, kID);
      res = e.Create({}, ZuTest::EffectFormat(48000, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1)));
      if (res == ZU_Success) {
        // No Execute allocates.
        const unsigned calls = a.m_uCalls;
        ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1), 512);
        e.FX()->Execute(buf.Get());
        EXPECT_EQ(calls, a.m_uCalls);
      }
    }
    EXPECT_TRUE(res == ZU_Success || res == ZU_InsufficientMemory) << failAt << " " << res;
    EXPECT_EQ(0, a.m_iLive) << failAt;
    if (a.m_uCalls < failAt) {
      EXPECT_EQ(ZU_Success, res);
      break;
    }
  }
}

TEST_F(GuitarFX, WholeChainMatchesTheModel) {
  const char* path = getenv("FENVO_GUITAR_DISTORTION_REFERENCE");
  ASSERT_NE(nullptr, path);
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(path, cases));
  ASSERT_EQ(4u, cases.size());
  const ZuUInt32 kFrames = 512;
  for (auto& c : cases) {
    SCOPED_TRACE(c.first);
    ZuTest::ReferenceFields& f = c.second;
    ZuTest::GuitarDistortionBlock block;
    for (int n = 0; n < 6; ++n) {
      ZuTest::GuitarDistortionBlock::Band& b = n < 3 ? block.pre[n] : block.post[n - 3];
      b.uType = (uint32_t)f["bands"][5 * n];
      b.fGainDb = (float)f["bands"][5 * n + 1];
      b.fFrequency = (float)f["bands"][5 * n + 2];
      b.fQ = (float)f["bands"][5 * n + 3];
      b.bOn = f["bands"][5 * n + 4] != 0;
    }
    block.uDistortionType = (uint32_t)f["dist"][0];
    block.fDrive = (float)f["dist"][1];
    block.fTone = (float)f["dist"][2];
    block.fRectification = (float)f["dist"][3];
    block.fOutputLevelDb = (float)f["level_db"][0];
    block.fWetDryPercent = (float)f["wet"][0];
    Create(block.Bytes());
    double worst = 0;
    for (ZuUInt32 call = 0; call < 2; ++call) {
      if (call == 1) {
        EXPECT_EQ(ZU_Success, fx->SetFloat(ZUGUITARDISTORTIONPARAMID_DRIVE, (float)f["drive2"][0]));
      }
      ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), (ZuUInt16)kFrames);
      for (ZuUInt32 ch = 0; ch < 2; ++ch)
        for (ZuUInt32 i = 0; i < kFrames; ++i) buf.Channel(ch)[i] = (float)f["input"][ch * 2 * kFrames + call * kFrames + i];
      fx->FX()->Execute(buf.Get());
      for (ZuUInt32 ch = 0; ch < 2; ++ch)
        for (ZuUInt32 i = 0; i < kFrames; ++i) {
          const double ref = f["output"][ch * 2 * kFrames + call * kFrames + i];
          const double d = fabs(ref - buf.Channel(ch)[i]);
          if (d > worst) worst = d;
        }
    }
    // The biquads run in single precision (within about 1e-6 of the double recursion); a pre-equaliser
    // ahead of a curve has that error multiplied by up to twice the pre-gain (46 at drive 80).
    bool bPreEQ = false;
    for (int n = 0; n < 3; ++n) bPreEQ = bPreEQ || f["bands"][5 * n + 4] != 0;
    EXPECT_LE(worst, bPreEQ && block.uDistortionType != 4 ? 1e-4 : 1e-5) << c.first;
    fx.reset();
  }
}

}  // namespace

namespace {

// The effect on stereo (every band on: the chain in one pass) against the same settings on three
// channels, whose first two run the stages one after the other with the landed block forms.
struct PairedRun {
  PairedRun(ZuTest::CountingPluginAlloc& io_alloc, const ZuTest::GuitarDistortionBlock& in_block)
      : stereo(io_alloc, kID), staged(io_alloc, kID) {
    EXPECT_EQ(ZU_Success, stereo.Create(in_block.Bytes(), ZuTest::EffectFormat(48000, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO))));
    EXPECT_EQ(ZU_Success, staged.Create(in_block.Bytes(), ZuTest::EffectFormat(48000, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_3STEREO))));
  }
  void Set(ZuPluginParamID in_id, float in_f) {
    EXPECT_EQ(ZU_Success, stereo.SetFloat(in_id, in_f));
    EXPECT_EQ(ZU_Success, staged.SetFloat(in_id, in_f));
  }
  // One buffer of in_uFrames frames of the signal from frame in_uAt through both; out_a and out_b get
  // the two channels of each, one after the other.
  void Buffer(ZuUInt16 in_uFrames, ZuUInt32 in_uAt, double in_amp, std::vector<float>& out_a, std::vector<float>& out_b) {
    ZuTest::PlanarBuffer a(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), in_uFrames);
    ZuTest::PlanarBuffer b(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_3STEREO), in_uFrames);
    for (ZuUInt32 ch = 0; ch < 2; ++ch)
      for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
        a.Channel(ch)[i] = b.Channel(ch)[i] = Input(in_uAt + i, ch, in_amp);
      }
    stereo.FX()->Execute(a.Get());
    staged.FX()->Execute(b.Get());
    out_a.assign(a.Channel(0), a.Channel(0) + 2 * (size_t)in_uFrames);
    out_b.assign(b.Channel(0), b.Channel(0) + 2 * (size_t)in_uFrames);
  }
  // Noise with a slow sine under it, so that the low bands have something to ring on.
  static float Input(ZuUInt32 n, ZuUInt32 ch, double in_amp) {
    return (float)(in_amp * (0.5 * Noise(n, ch) + 0.5 * sin(0.0041 * n + ch)));
  }
  ZuTest::EffectUnderTest stereo;
  ZuTest::EffectUnderTest staged;
};

void AllBandsOn(ZuTest::GuitarDistortionBlock& io_block, const float (*in_bands)[4]) {
  for (int n = 0; n < 6; ++n) {
    ZuTest::GuitarDistortionBlock::Band& b = n < 3 ? io_block.pre[n] : io_block.post[n - 3];
    b.uType = (uint32_t)in_bands[n][0];
    b.fGainDb = in_bands[n][1];
    b.fFrequency = in_bands[n][2];
    b.fQ = in_bands[n][3];
    b.bOn = true;
  }
}

double LargestDifference(const std::vector<float>& a, const std::vector<float>& b, double& io_peak) {
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(std::isfinite(a[i])) << i;
    worst = std::max(worst, fabs((double)a[i] - b[i]));
    io_peak = std::max(io_peak, fabs((double)b[i]));
  }
  return worst;
}

}  // namespace

// Per case: settings changed between buffers (drive and tone ramps, the wet/dry mix, the rectifier,
// the output level, a band off for a while: the stages run, on the same memories), buffer lengths of
// whole vectors down to the shortest the effect takes, and one that is not (the stages run). The
// bands lie where single-precision rounding stays small in either form (the low ones are below).
TEST_F(GuitarFX, StereoChainMatchesTheStagesOneByOne) {
  struct Case {
    const char* name;
    float bands[6][4];  // type, gain dB, frequency, Q
    float dist[4];      // type, drive, tone, rectification
    double tol;         // of the output's peak
  };
  const Case cases[] = {
      {"no curve", {{2, 6, 2000, 0.7f}, {1, -4, 1500, 2}, {2, 3, 6000, 1}, {3, 0, 9000, 0.7f}, {6, 0, 3000, 1.5f}, {2, -6, 5000, 1}},
       {0, 0, 50, 0}, 1e-5},
      {"overdrive", {{4, 3, 500, 1}, {1, 3, 900, 1}, {2, 3, 4000, 1}, {3, 3, 8000, 1}, {1, 3, 2500, 1}, {4, 3, 600, 1}},
       {1, 60, 40, 0}, 1e-4},
      {"heavy, half-wave", {{4, 0, 800, 0.7f}, {5, 2, 1700, 3}, {8, -3, 3000, 2}, {7, 4, 1500, 0.9f}, {1, 9, 1200, 4}, {3, 0, 7000, 0.7f}},
       {2, 35, 70, 30}, 1e-4},
      {"fuzz, full-wave", {{1, -12, 3000, 0.5f}, {1, 12, 2000, 8}, {6, 0, 5000, 2}, {2, -9, 3000, 0.7f}, {0, 9, 2500, 0.7f}, {5, 0, 1500, 0.8f}},
       {3, 70, 20, 80}, 5e-4},
      {"clip", {{3, 0, 2000, 0.7f}, {4, 0, 1000, 0.7f}, {1, 6, 1500, 1}, {1, -6, 800, 1}, {2, 6, 10000, 0.7f}, {0, -6, 1000, 0.7f}},
       {4, 90, 50, 0}, 1e-4},
  };
  const ZuUInt16 lengths[] = {512, 1024, 32, 36, 100, 512, 4 * 33 + 2, 512};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZuTest::GuitarDistortionBlock block;
    AllBandsOn(block, c.bands);
    block.uDistortionType = (uint32_t)c.dist[0];
    block.fDrive = c.dist[1];
    block.fTone = c.dist[2];
    block.fRectification = c.dist[3];
    block.fWetDryPercent = 80;
    PairedRun run(alloc, block);
    double worst = 0, peak = 0;
    ZuUInt32 at = 0;
    std::vector<float> a, b;
    for (ZuUInt32 n = 0; n < 24; ++n) {
      if (n == 4) run.Set(ZUGUITARDISTORTIONPARAMID_DRIVE, c.dist[1] * 0.5f);
      if (n == 6) run.Set(ZUGUITARDISTORTIONPARAMID_TONE, 90);
      if (n == 8) run.Set(ZUGUITARDISTORTIONPARAMID_WETDRYMIX, 40);
      if (n == 10) run.Set(ZUGUITARDISTORTIONPARAMID_RECTIFICATION, c.dist[3] > 50 ? 20.0f : 70.0f);
      if (n == 12) run.Set(ZUGUITARDISTORTIONPARAMID_POSTEQ + 10 + ZUGUITARDISTORTIONPARAMID_ONOFF, 0);
      if (n == 14) run.Set(ZUGUITARDISTORTIONPARAMID_POSTEQ + 10 + ZUGUITARDISTORTIONPARAMID_ONOFF, 1);
      if (n == 16) run.Set(ZUGUITARDISTORTIONPARAMID_OUTPUTLEVEL, -6);
      const ZuUInt16 len = lengths[n % (sizeof(lengths) / sizeof(lengths[0]))];
      run.Buffer(len, at, 0.7, a, b);
      const double d = LargestDifference(a, b, peak);
      worst = std::max(worst, d);
      at += len;
    }
    EXPECT_GT(peak, 0.05);
    // Single-precision rounding in either form (about 1e-6 of peak for the linear chain), which the
    // pre-gain carries through a curve's slope (the fuzz's reaches about 200 here).
    EXPECT_LE(worst, c.tol * peak);
  }
}

// Over a million frames through narrow, loud, low bands, both the stereo pass and the stages against
// the linear chain (no curve, all wet) in double precision: single precision is far from it there in
// any form (the stages' block forms come within about 5e-2 of peak here, the transposed recursion of
// the pass within about 6e-3), and the pass stays as close as the stages are, from the first buffers to
// the last (nothing in its rounding accumulates).
TEST_F(GuitarFX, StereoChainStaysAsCloseToTheExactChainAsTheStages) {
  const float bands[6][4] = {{1, 24, 30, 20}, {0, 18, 40, 0.7f}, {1, -24, 60, 12},
                             {7, 12, 25, 4},  {1, 20, 90, 30},   {2, -18, 20000, 0.7f}};
  ZuTest::GuitarDistortionBlock block;
  AllBandsOn(block, bands);
  PairedRun run(alloc, block);
  struct Exact {
    double k[6][5];
    double m[2][6][4];  // x1, x2, y1, y2 per band and channel
    double dcX1[2], dcY1[2];
  } e = {};
  for (int n = 0; n < 6; ++n) {
    ZU::ZuBiquadCoefficients c;
    DSP::ComputeBiquadDesign((DSP::FilterType)(ZuUInt32)bands[n][0], 48000.0f, bands[n][2], bands[n][1], bands[n][3], c);
    const double k[5] = {c.fB0, c.fB1, c.fB2, c.fA1, c.fA2};
    for (int j = 0; j < 5; ++j) e.k[n][j] = k[j];
  }
  const ZuUInt32 kBuffers = 2048, kSpan = 128, kLen = 512;
  double firstOurs = 0, lastOurs = 0, firstStaged = 0, lastStaged = 0, worstOurs = 0, worstStaged = 0, peak = 0;
  std::vector<float> a, b, exact(2 * kLen);
  for (ZuUInt32 n = 0; n < kBuffers; ++n) {
    run.Buffer(kLen, n * kLen, 0.05, a, b);
    for (ZuUInt32 ch = 0; ch < 2; ++ch) {
      std::vector<float> mixed(kLen);
      for (ZuUInt32 i = 0; i < kLen; ++i) {
        double v = PairedRun::Input(n * kLen + i, ch, 0.05);
        for (int s = 0; s < 6; ++s) {
          double* m = e.m[ch][s];
          const double* k = e.k[s];
          const double y = k[0] * v + k[1] * m[0] + k[2] * m[1] - k[3] * m[2] - k[4] * m[3];
          m[1] = m[0];
          m[0] = v;
          m[3] = m[2];
          m[2] = y;
          v = y;
        }
        mixed[i] = (float)v;
      }
      const std::vector<float> y = Blocked(mixed, 1.0, 1.0, e.dcX1[ch], e.dcY1[ch]);
      std::copy(y.begin(), y.end(), exact.begin() + ch * kLen);
    }
    double unused = 0;
    const double dOurs = LargestDifference(a, exact, peak), dStaged = LargestDifference(b, exact, unused);
    if (n < kSpan) {
      firstOurs = std::max(firstOurs, dOurs);
      firstStaged = std::max(firstStaged, dStaged);
    }
    if (n >= kBuffers - kSpan) {
      lastOurs = std::max(lastOurs, dOurs);
      lastStaged = std::max(lastStaged, dStaged);
    }
    worstOurs = std::max(worstOurs, dOurs);
    worstStaged = std::max(worstStaged, dStaged);
  }
  EXPECT_GT(peak, 0.1);
  EXPECT_LE(worstOurs, 2 * worstStaged);
  EXPECT_LE(lastOurs, 2 * firstOurs);
  EXPECT_LE(worstOurs, 1e-2 * peak);
}

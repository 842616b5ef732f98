// The RiriDeve reverb through its record: the default structure at two rates, diffusion gains, the
// early reflections of "Cathedral" in the output, decay times of the late tail by backward
// integration (broadband and the 4-8 kHz octave), the tail, the layouts of the routine tables, the
// level ramp, run-time rebuilds, bad values and allocation failures in Init and in rebuilds.
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <vector>

#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFX.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFXFactory.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

const ZuUInt32 kID = 118;
const ZuUInt16 kFrames = 1024;

float Noise(ZuUInt32 i, ZuUInt32 ch) {
  ZuUInt32 s = (i + 1) * 2654435761u ^ (ch + 1) * 40503u;
  s ^= s >> 13;
  s *= 0x5bd1e995u;
  s ^= s >> 15;
  return (float)(s & 0xFFFF) / 32768.0f - 1.0f;
}

class RiriDeveFX : public testing::Test {
 protected:
  ZURESULT Create(const ZuTest::RiriDeveBlock& in_block, ZuChannelConfig in_cfg, ZuUInt32 in_uRate = 48000) {
    EXPECT_NE(nullptr, ZuRiriDeveFX_linkonceonly);
    fx.reset(new ZuTest::EffectUnderTest(alloc, kID));
    fx->Context().Global().m_uMaxBufferLength = kFrames;
    cfg = in_cfg;
    return fx->Create(in_block.Bytes(), ZuTest::EffectFormat(in_uRate, in_cfg));
  }
  void TearDown() override {
    fx.reset();
    EXPECT_EQ(0, alloc.m_iLive);
  }
  CZuRiriDeveFX* FX() { return static_cast<CZuRiriDeveFX*>(fx->FX()); }
  CZuRiriDeveFXParams* P() { return static_cast<CZuRiriDeveFXParams*>(fx->Params()); }
  void Run(std::vector<float>& io_planes, ZuUInt16 in_uValid = kFrames, ZURESULT in_eState = ZU_DataReady) {
    ZuAudioBuffer io;
    io.AttachContiguousDeinterleavedData(io_planes.data(), kFrames, in_uValid, cfg);
    io.eState = in_eState;
    fx->FX()->Execute(&io);
    state = io.eState;
    valid = io.uValidFrames;
  }
  // The response of channel in_uOut to an impulse on every channel, over in_uTotal frames.
  std::vector<double> Impulse(ZuUInt32 in_uTotal, ZuUInt32 in_uOut = 0) {
    std::vector<double> h;
    std::vector<float> planes(kFrames * cfg.uNumChannels);
    for (ZuUInt32 at = 0; at < in_uTotal; at += kFrames) {
      std::fill(planes.begin(), planes.end(), 0.0f);
      if (at == 0)
        for (ZuUInt32 c = 0; c < cfg.uNumChannels; ++c) planes[c * kFrames] = 1.0f;
      Run(planes);
      for (ZuUInt32 i = 0; i < kFrames && h.size() < in_uTotal; ++i) h.push_back(planes[in_uOut * kFrames + i]);
    }
    return h;
  }

  ZuTest::CountingPluginAlloc alloc;
  std::unique_ptr<ZuTest::EffectUnderTest> fx;
  ZuChannelConfig cfg;
  ZURESULT state = ZU_DataReady;
  ZuUInt16 valid = 0;
};

const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);

TEST_F(RiriDeveFX, DefaultStructureAtTwoRates) {
  ASSERT_EQ(ZU_Success, Create(ZuTest::RiriDeveBlock(), kStereo));
  const ZuUInt32 lines[8][4] = {{1627, 1823, 2039, 2237}, {1657, 1847, 2081, 2281}, {1663, 1871, 2089, 2287},
                                {1693, 1901, 2099, 2333}, {1709, 1913, 2129, 2351}, {1759, 1973, 2153, 2371},
                                {1777, 1979, 2179, 2377}, {1801, 2017, 2221, 2437}};
  ASSERT_EQ(8u, FX()->State().uNumReverbUnits);
  for (int u = 0; u < 8; ++u) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[u][i], FX()->Units()[u].ReverbUnits.FDNDelayLine[i].uDelayLineLength);
    EXPECT_EQ(4u, FX()->Units()[u].RUInputDelay.uDelayLineLength);
  }
  const ZuUInt32 diff48[4] = {211, 313, 499, 733};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(diff48[k], FX()->State().DiffusionFilters[k].uDelayLineLength);
  EXPECT_FLOAT_EQ(1.0f / sqrtf(8.0f), FX()->State().fReverbUnitsMixGain);
  EXPECT_EQ((ZuUInt32)((25 * 0.001f + 1.2f) * 48000.0f), FX()->State().uTailLength);
  EXPECT_EQ(1200u, FX()->State().ReverbDelay.uDelayLineLength);
  EXPECT_EQ(0u, FX()->State().ERFrontBackDelay[0].uDelayLineLength);  // stereo: no rear lines
  ASSERT_EQ(ZU_Success, Create(ZuTest::RiriDeveBlock(), kStereo, 44100));
  const ZuUInt32 diff44[4] = {193, 293, 457, 673};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(diff44[k], FX()->State().DiffusionFilters[k].uDelayLineLength);
}

// Densities, shapes, unit counts and rates against the single-precision model of the structure.
TEST_F(RiriDeveFX, StructureMatchesTheModel) {
  const char* path = getenv("FENVO_RIRI_DEVE_STRUCTURE_REFERENCE");
  ASSERT_NE(nullptr, path);
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(path, cases));
  ASSERT_EQ(6u, cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    ZuTest::RiriDeveBlock b;
    b.fDensity = (float)c.second.at("density")[0];
    b.fRoomShape = (float)c.second.at("shape")[0];
    b.uNumReverbUnits = (uint32_t)c.second.at("units")[0];
    ASSERT_EQ(ZU_Success, Create(b, kStereo, (ZuUInt32)c.second.at("rate")[0]));
    const ZuUInt32 n = b.uNumReverbUnits;
    ASSERT_EQ(n, FX()->State().uNumReverbUnits);
    for (ZuUInt32 u = 0; u < n; ++u) {
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.second.at("lines")[u * 4 + i], FX()->Units()[u].ReverbUnits.FDNDelayLine[i].uDelayLineLength);
      EXPECT_EQ(c.second.at("input")[u], FX()->Units()[u].RUInputDelay.uDelayLineLength);
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.second.at("diffusers")[k], FX()->State().DiffusionFilters[k].uDelayLineLength);
  }
}

TEST_F(RiriDeveFX, DiffusionGainsAndWidth) {
  struct Case {
    float diffusion;
    float g[4];
  };
  const Case cases[] = {{25.0f, {0, 0, 0, 0.61803f}},
                        {50.0f, {0, 0, 0.61803f, 0.61803f}},
                        {100.0f, {0.61803f, 0.61803f, 0.61803f, 0.61803f}},
                        {0.0f, {0, 0, 0, 0}}};
  ASSERT_EQ(ZU_Success, Create(ZuTest::RiriDeveBlock(), kStereo));
  std::vector<float> planes(kFrames * 2);
  for (const Case& c : cases) {
    fx->SetFloat(15, c.diffusion);
    Run(planes);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.g[k], FX()->State().DiffusionFilters[k].fG, 1e-5) << c.diffusion;
  }
}

// Pattern 9 with no late reverb, full width and unit levels: the left output is the dry impulse and
// the taps of the left side at the pattern's delay plus each tap's delay rounded down to 4 frames.
TEST_F(RiriDeveFX, CathedralArrivalsAndGains) {
  const float kL[8][2] = {{65.89584f, 0.5937938f}, {67.39584f, 0.6760437f}, {68.89584f, -0.3875403f},
                          {70.39584f, 0.2214817f}, {71.89584f, -0.1256145f}, {150.7083f, 0.2292744f},
                          {152.2083f, 0.2636653f}, {153.7083f, -0.1503374f}};
  for (float room : {0.0f, 100.0f, -50.0f}) {
    SCOPED_TRACE(room);
    ZuTest::RiriDeveBlock b;
    b.uERPattern = 9;
    b.uNumReverbUnits = 0;
    b.fERDb = 0.0f;
    b.fRoomSize = room;
    ASSERT_EQ(ZU_Success, Create(b, kStereo));
    EXPECT_EQ(nullptr, FX()->Units());
    const std::vector<double> h = Impulse(16 * 1024);
    const float s = exp2f(room * 0.01f);
    const float tmin = 65.89584f * s;  // the left side starts first
    const ZuUInt32 pre = (ZuUInt32)(tmin * 0.001f * 48000.0f);
    std::vector<double> want(h.size());
    want[0] = 1.0;
    for (const auto& t : kL) {
      const ZuUInt32 d = (ZuUInt32)(48.0f * (t[0] * s - tmin)) & ~3u;
      want[pre + d] += sqrt(2.0) * t[1];
    }
    for (size_t i = 0; i < h.size(); ++i) ASSERT_NEAR(want[i], h[i], 1e-5) << i;
  }
}

// Energy decay by backward integration; the time of a 60 dB fall from the line through -5 and -35 dB.
double RT60(const std::vector<double>& in_h, ZuUInt32 in_uRate) {
  std::vector<double> edc(in_h.size());
  double sum = 0.0;
  for (size_t i = in_h.size(); i-- > 0;) edc[i] = sum += in_h[i] * in_h[i];
  const double e0 = edc[0];
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  for (size_t i = 0; i < edc.size(); ++i) {
    const double db = 10.0 * log10(edc[i] / e0);
    if (db > -5.0 || db < -35.0) continue;
    const double t = (double)i / in_uRate;
    sx += t, sy += db, sxx += t * t, sxy += t * db, ++n;
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return -60.0 / slope;
}

// One octave of a response: a band-pass biquad run twice.
std::vector<double> Octave(std::vector<double> in_h, float in_fCentre) {
  ZU::ZuBiquadCoefficients c;
  DSP::ComputeBiquadDesign(DSP::FilterType_BandPass, 48000.0f, in_fCentre, 0.0f, 1.41f, c);
  for (int pass = 0; pass < 2; ++pass) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : in_h) {
      const double y = c.fB0 * v + c.fB1 * x1 + c.fB2 * x2 - c.fA1 * y1 - c.fA2 * y2;
      x2 = x1, x1 = v, y2 = y1, y1 = y;
      v = y;
    }
  }
  return in_h;
}

// Without damping the whole tail falls 60 dB in the decay time. With damping the low octaves keep it,
// and an octave at w decays faster by the decay filter's loss there: for a line of L frames the
// filter's pole p = k x (x = -3 L / (F T)) adds -20 log10 |H(w)| dB to the 60 L / (F T) dB per pass
// (a factor that reaches about (1 + ratio^2) / 2 only near the Nyquist frequency).
TEST_F(RiriDeveFX, LateDecayTimes) {
  for (float T : {1.2f, 4.0f}) {
    for (float ratio : {1.0f, 2.25f}) {
      SCOPED_TRACE(testing::Message() << T << " s, ratio " << ratio);
      ZuTest::RiriDeveBlock b;
      b.fDecayTime = T;
      b.fHFDamping = ratio;
      b.bEnableEarlyReflections = false;
      b.fDryDb = -96.3f;
      b.fReverbDb = 0.0f;
      ASSERT_EQ(ZU_Success, Create(b, kStereo));
      std::vector<double> h = Impulse((ZuUInt32)(T * 1.6f * 48000));
      h[0] = 0.0;
      if (ratio == 1.0f) {
        EXPECT_NEAR(T, RT60(h, 48000), 0.1 * T);
        continue;
      }
      EXPECT_NEAR(T, RT60(Octave(h, 177.0f), 48000), 0.1 * T);
      const double L = 2000.0, x = -3.0 * L / (48000.0 * T);
      const double p = -0.5756462732485116 * (1.0 - (double)ratio * ratio) * -x;
      const double w = 2.0 * M_PI * 5657.0 / 48000.0;
      const double mag = (1.0 - p) / sqrt(1.0 - 2.0 * p * cos(w) + p * p);
      const double want = T / (1.0 + (-20.0 * log10(mag)) / (-20.0 * x));
      EXPECT_NEAR(want, RT60(Octave(h, 5657.0f), 48000), 0.2 * want);
      EXPECT_LT(RT60(Octave(h, 5657.0f), 48000), 0.85 * T);
    }
  }
}

TEST_F(RiriDeveFX, TailRunsForItsLengthThenEnds) {
  ASSERT_EQ(ZU_Success, Create(ZuTest::RiriDeveBlock(), kStereo));
  std::vector<float> planes(kFrames * 2);
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = Noise((ZuUInt32)i, 0);
  Run(planes, 100, ZU_NoMoreData);
  EXPECT_EQ(ZU_DataReady, state);
  EXPECT_EQ(kFrames, valid);
  const ZuUInt32 tail = FX()->State().uTailLength;
  ZuUInt32 played = kFrames - 100, buffers = 0;
  while (state == ZU_DataReady && buffers < 200) {
    std::fill(planes.begin(), planes.end(), 0.0f);
    Run(planes, 0, ZU_NoMoreData);
    for (float v : planes) ASSERT_TRUE(std::isfinite(v));
    played += kFrames;
    ++buffers;
  }
  EXPECT_EQ(ZU_NoMoreData, state);
  EXPECT_GE(played, tail);
  EXPECT_LT(played, tail + kFrames);
  EXPECT_EQ(ZU_DataReady, fx->FX()->TimeSkip(512));
}

// Every layout of the routine tables, with height channels beside them; those that receive nothing
// come back bit-identical; layouts outside the tables are not touched at all.
TEST_F(RiriDeveFX, LayoutsOfTheRoutineTables) {
  struct Case {
    ZuChannelConfig cfg;
    bool bProcessed;
    int untouched;  // index of a channel left as it was, -1 for none
  };
  using ZU::ChannelConfig::Make;
  using ZU::ChannelConfig::Standard;
  const ZuUInt32 H = ZU_SPEAKER_HEIGHT_FRONT_LEFT;
  const Case cases[] = {
      {Standard(0x4), true, -1},        {Standard(0x3), true, -1},      {Standard(0x8), true, -1},
      {Standard(0xB), true, -1},        {Standard(0xC), true, -1},      {Standard(0x3 | H), true, 2},
      {Standard(0x7), true, -1},        {Standard(0xF), true, -1},      {Standard(0x603), true, -1},
      {Standard(0x607 | H), true, 5},   {Standard(0x607), true, -1},    {Standard(0x60B), true, -1},
      {Standard(0x60F), true, -1},      {Standard(0x633), true, -1},    {Standard(0x637), true, -1},
      {Standard(0x63B), true, -1},      {Standard(0x63F), true, -1},    {Standard(0x63F | H), true, -1},
      {Make(1, ZU_ChannelConfigType_Ambisonic, 0), true, -1},           {Make(4, ZU_ChannelConfigType_Ambisonic, 0), true, -1},
      {Make(9, ZU_ChannelConfigType_Ambisonic, 0), true, -1},           {Make(16, ZU_ChannelConfigType_Ambisonic, 0), true, -1},
      {Standard(0x33), false, -1},      {Standard(0x3F), false, -1},    {Standard(0x1), false, -1},
      {ZU::ChannelConfig::Anonymous(2), false, -1},                     {Make(2, ZU_ChannelConfigType_Standard, 0), false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.cfg.uChannelMask << " type " << c.cfg.eConfigType << " n "
                                    << std::dec << c.cfg.uNumChannels);
    ZuTest::RiriDeveBlock b;
    b.fDryDb = -6.0f;
    ASSERT_EQ(ZU_Success, Create(b, c.cfg));
    std::vector<float> planes(kFrames * c.cfg.uNumChannels), in;
    for (int buffer = 0; buffer < 3; ++buffer) {
      for (size_t i = 0; i < planes.size(); ++i) planes[i] = Noise((ZuUInt32)i + buffer * 7777, buffer);
      in = planes;
      Run(planes, buffer == 1 ? 333 : kFrames);
      for (float v : planes) ASSERT_TRUE(std::isfinite(v));
      bool bChanged = false;
      for (ZuUInt32 ch = 0; ch < c.cfg.uNumChannels; ++ch) {
        bool bSame = true;
        for (ZuUInt32 i = 0; i < kFrames; ++i) bSame = bSame && planes[ch * kFrames + i] == in[ch * kFrames + i];
        if ((int)ch == c.untouched || !c.bProcessed) {
          EXPECT_TRUE(bSame) << "channel " << ch;
        } else {
          bChanged = bChanged || !bSame;
        }
        // Frames past the valid ones are not touched.
        if (c.bProcessed && (int)ch != c.untouched) {
          for (ZuUInt32 i = 333; buffer == 1 && i < kFrames; ++i) ASSERT_EQ(in[ch * kFrames + i], planes[ch * kFrames + i]);
        }
      }
      EXPECT_EQ(c.bProcessed, bChanged);
    }
    // 3.0 and 3.1 leave front and rear levels of 1 in the parameter object.
    const bool b3 = c.cfg.eConfigType == ZU_ChannelConfigType_Standard && (c.cfg.uChannelMask == 0x7 || c.cfg.uChannelMask == 0xF);
    if (b3) {
      EXPECT_EQ(1.0f, P()->sRTPCParams.fFrontLevel);
      EXPECT_EQ(1.0f, P()->sRTPCParams.fRearLevel);
    }
  }
}

TEST_F(RiriDeveFX, LevelRampsOnlyInTheFirstChunk) {
  ZuTest::RiriDeveBlock b;
  b.bEnableEarlyReflections = false;
  b.uNumReverbUnits = 0;
  ASSERT_EQ(ZU_Success, Create(b, kStereo));
  std::vector<float> planes(kFrames * 2, 1.0f);
  Run(planes);
  for (float v : planes) ASSERT_EQ(1.0f, v);
  fx->SetFloat(60, -6.0f);
  std::fill(planes.begin(), planes.end(), 1.0f);
  Run(planes);
  const float g = exp2f(-6.0f * 0.1660964f);
  EXPECT_EQ(1.0f, planes[0]);
  EXPECT_NEAR(1.0f + 128.0f * (g - 1.0f) / 256.0f, planes[128], 1e-6);
  for (ZuUInt32 i = 256; i < kFrames; ++i) ASSERT_FLOAT_EQ(g, planes[i]) << i;
}

TEST_F(RiriDeveFX, RebuildsAtRunTime) {
  ASSERT_EQ(ZU_Success, Create(ZuTest::RiriDeveBlock(), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1)));
  std::vector<float> planes(kFrames * 6);
  EXPECT_NE(nullptr, FX()->ERUnit());
  EXPECT_EQ(1920u, FX()->State().ERFrontBackDelay[1].uDelayLineLength);
  fx->SetFloat(4, 0.0f);
  Run(planes);
  EXPECT_EQ(nullptr, FX()->ERUnit());
  EXPECT_EQ(0u, FX()->State().ERFrontBackDelay[0].uDelayLineLength);
  // Back on: rebuilt silent.
  fx->SetFloat(4, 1.0f);
  std::fill(planes.begin(), planes.end(), 0.0f);
  Run(planes);
  ASSERT_NE(nullptr, FX()->ERUnit());
  for (float v : planes) EXPECT_EQ(0.0f, v);
  // Units from 8 to 3 to 0 and back; the pattern to 0 and the room size.
  const float counts[] = {3.0f, 0.0f, 16.0f};
  for (float n : counts) {
    fx->SetFloat(14, n);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = Noise((ZuUInt32)i, 1);
    Run(planes);
    EXPECT_EQ((ZuUInt32)n, FX()->State().uNumReverbUnits);
    EXPECT_EQ(n == 0.0f, FX()->Units() == nullptr);
  }
  fx->SetFloat(0, 0.0f);
  fx->SetFloat(2, -100.0f);
  Run(planes);
  EXPECT_FALSE(P()->sInvariantParams.bDirty);
  // Tone controls on with all positions off: no instance; then filters on each position.
  ZuUInt32 off = 0;
  P()->SetParam(21, &off, 4);
  P()->SetParam(26, &off, 4);
  P()->SetParam(31, &off, 4);
  fx->SetFloat(20, 1.0f);
  Run(planes);
  EXPECT_EQ(nullptr, FX()->ToneControls());
  for (ZuUInt32 pos : {1u, 2u, 3u}) {
    P()->SetParam(21, &pos, 4);
    P()->SetParam(26, &pos, 4);
    fx->SetFloat(28, 12.0f);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = Noise((ZuUInt32)i, pos);
    Run(planes);
    EXPECT_EQ(pos == 1 ? 4 : 2, FX()->State().uTCFilterIndex[0]);
    for (float v : planes) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST_F(RiriDeveFX, BadValuesGiveFiniteOutput) {
  struct Case {
    ZuPluginParamID id;
    float v;
  };
  const Case cases[] = {{10, 0.0f}, {10, -1.0f}, {10, NAN}, {10, 1e30f}, {11, 0.0f},  {11, NAN},   {2, 1e6f},
                        {1, 1e30f}, {3, -5.0f},  {12, NAN}, {13, 1e9f},  {14, 17.0f}, {0, 31.0f},  {0, 1000.0f},
                        {100, 1e30f}, {101, 1e30f}, {103, 5.0f}, {108, 1e9f}, {109, 1e30f}, {106, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.v);
    ASSERT_EQ(ZU_Success, Create(ZuTest::RiriDeveBlock(), kStereo));
    fx->SetFloat(c.id, c.v);
    // Tunings take effect at the next Init.
    IZuPluginParam* pClone = fx->Params()->Clone(&alloc);
    CZuRiriDeveFX* pFX = static_cast<CZuRiriDeveFX*>(CreateZuRiriDeveFX(&alloc));
    ZuAudioFormat f = ZuTest::EffectFormat(48000, kStereo);
    const ZURESULT res = pFX->Init(&alloc, nullptr, pClone, f);
    // A room so large that the pattern spans 65536 frames or more cannot build its unit.
    EXPECT_TRUE(res == ZU_Success || res == ZU_Fail) << res;
    if (res == ZU_Success) pFX->Reset();
    std::vector<float> planes(kFrames * 2);
    for (int buffer = 0; buffer < 3; ++buffer) {
      for (size_t i = 0; i < planes.size(); ++i) planes[i] = Noise((ZuUInt32)i, buffer);
      Run(planes);
      for (float v : planes) ASSERT_TRUE(std::isfinite(v));
      if (res != ZU_Success) continue;
      ZuAudioBuffer io;
      io.AttachContiguousDeinterleavedData(planes.data(), kFrames, kFrames, kStereo);
      pFX->Execute(&io);
      for (float v : planes) ASSERT_TRUE(std::isfinite(v));
    }
    pFX->Term(&alloc);
    pClone->Term(&alloc);
  }
}

TEST_F(RiriDeveFX, AllocationFailuresInInitAndRebuilds) {
  // Init: every allocation in turn fails; the documented result, and Term frees all.
  for (unsigned n = 1;; ++n) {
    ZuTest::CountingPluginAlloc a;
    a.m_uFailAt = n + 2;  // after the parameter object and the effect
    {
      ZuTest::EffectUnderTest e(a, kID);
      const ZURESULT res = e.Create(ZuTest::RiriDeveBlock().Bytes(),
                                    ZuTest::EffectFormat(48000, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1)));
      if (res == ZU_Success) {
        EXPECT_GT(n, 20u);
        break;
      }
      EXPECT_EQ(ZU_InsufficientMemory, res) << n;
    }
    EXPECT_EQ(0, a.m_iLive) << n;
  }
  // Rebuilds: a failure leaves the buffer as it was and the flag set; the next buffer builds.
  const ZuPluginParamID ids[] = {14, 4, 3, 1, 0, 20};
  for (ZuPluginParamID id : ids) {
    for (unsigned n = 1; n < 12; ++n) {
      SCOPED_TRACE(testing::Message() << id << " at " << n);
      ZuTest::RiriDeveBlock b;
      b.bEnableToneControls = id != 20;
      ASSERT_EQ(ZU_Success, Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1)));
      std::vector<float> planes(kFrames * 8);
      Run(planes);
      fx->SetFloat(id, id == 14 ? 5.0f : (id == 0 ? 4.0f : (id == 4 ? 0.0f : (id == 20 ? 1.0f : 10.0f))));
      if (id == 4) {
        Run(planes);
        fx->SetFloat(4, 1.0f);
      }
      alloc.m_uFailAt = alloc.m_uCalls + n;
      for (size_t i = 0; i < planes.size(); ++i) planes[i] = Noise((ZuUInt32)i, 2);
      const std::vector<float> in = planes;
      Run(planes);
      alloc.m_uFailAt = 0;
      if (P()->sInvariantParams.bDirty) {
        EXPECT_EQ(in, planes);
        Run(planes);
        EXPECT_FALSE(P()->sInvariantParams.bDirty);
      }
      for (float v : planes) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

}  // namespace

// The matrix reverb through its record: the network against a per-sample model, line lengths, filter
// coefficients and their limits, decay times measured on the impulse response, the routine of every
// layout and line count, the tail, level ramps, rebuilds, its parameter object and allocation failures.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuFDNReverb/ZuFDNReverbFX.h"
#include "SoundEngine/Plugins/Effects/ZuFDNReverb/ZuFDNReverbFXFactory.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

const ZuUInt32 kID = 115;

float DbToLin(float in_fDb) { return exp2f(in_fDb * 0.1660964f); }

class FDNReverb {
 public:
  FDNReverb(ZuTest::CountingPluginAlloc& io_alloc, const ZuTest::FDNReverbBlock& in_block, ZuChannelConfig in_cfg,
            ZuUInt32 in_uRate = 48000)
      : fx(io_alloc, kID), cfg(in_cfg) {
    result = fx.Create(in_block.Bytes(), ZuTest::EffectFormat(in_uRate, in_cfg));
  }
  CZuFDNReverbFX* FX() { return static_cast<CZuFDNReverbFX*>(fx.FX()); }
  CZuFDNReverbFXParams* Params() { return static_cast<CZuFDNReverbFXParams*>(fx.Params()); }
  // One buffer of planes of in_uMax frames, in_uValid of them valid; returns the state after it.
  ZURESULT Run(std::vector<float>& io_planes, ZuUInt16 in_uMax, ZuUInt16 in_uValid, ZURESULT in_eState = ZU_DataReady) {
    ZuAudioBuffer io;
    io.AttachContiguousDeinterleavedData(io_planes.data(), in_uMax, in_uValid, cfg);
    io.eState = in_eState;
    fx.FX()->Execute(&io);
    valid = io.uValidFrames;
    return io.eState;
  }

  ZuTest::EffectUnderTest fx;
  ZuChannelConfig cfg;
  ZURESULT result;
  ZuUInt16 valid = 0;
};

ZuTest::FDNReverbBlock WetOnly(ZuUInt32 in_uLines, float in_fTime, float in_fRatio) {
  ZuTest::FDNReverbBlock b;
  b.uNumberOfDelays = in_uLines;
  b.fReverbTime = in_fTime;
  b.fHFRatio = in_fRatio;
  b.fDryDb = -144.0f;
  b.fWetDb = 0.0f;
  return b;
}

TEST(FDNReverbFX, MatchesPerSampleModel) {
  const char* path = getenv("FENVO_FDN_REVERB_REFERENCE");
  ASSERT_NE(nullptr, path);
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(path, cases));
  ASSERT_EQ(5u, cases.size());
  for (auto& c : cases) {
    SCOPED_TRACE(c.first);
    ZuTest::ReferenceFields& f = c.second;
    const ZuUInt32 rate = (ZuUInt32)f["rate"][0], channels = (ZuUInt32)f["channels"][0];
    const ZuUInt16 frames = (ZuUInt16)f["frames"][0];
    const std::vector<double>& rtpc = f["rtpc"];
    const std::vector<double>& valid = f["valid"];
    const int nomore = (int)f["nomore"][0];
    const size_t buffers = valid.size() + (size_t)f["empty"][0];
    ZuTest::FDNReverbBlock block;
    block.fReverbTime = (float)rtpc[0];
    block.fHFRatio = (float)rtpc[1];
    block.fDryDb = (float)rtpc[2];
    block.fWetDb = (float)rtpc[3];
    block.uNumberOfDelays = (ZuUInt32)f["lines"][0];
    block.uMode = (ZuUInt32)f["custom"][0];
    block.fPreDelay = (float)f["predelay"][0];
    block.uProcessLFE = (uint8_t)f["lfe"][0];
    for (int k = 0; k < 16; ++k) block.fDelayTime[k] = (float)f["times"][k];
    ZuTest::CountingPluginAlloc alloc;
    const ZuChannelConfig cfg = ZU::ChannelConfig::Standard((ZuUInt32)f["mask"][0]);
    ASSERT_EQ(channels, cfg.uNumChannels);
    FDNReverb r(alloc, block, cfg, rate);
    ASSERT_EQ(ZU_Success, r.result);
    ASSERT_EQ(f["lengths"].size(), r.FX()->NumDelays());
    for (size_t k = 0; k < f["lengths"].size(); ++k) EXPECT_EQ((ZuUInt32)f["lengths"][k], r.FX()->DelayLengths()[k]);
    const ZuUInt32 processed = r.FX()->NumProcessedChannels();
    const unsigned callsAfterInit = alloc.m_uCalls;
    double peak = 0;
    for (double v : f["output"]) peak = std::max(peak, fabs(v));
    size_t at = 0;
    for (size_t b = 0; b < buffers; ++b) {
      const size_t row = std::min(b, rtpc.size() / 4 - 1);
      for (int p = 0; p < 4; ++p)
        ASSERT_EQ(ZU_Success, r.fx.SetFloat((ZuPluginParamID)(p < 2 ? p : p + 1), (float)rtpc[row * 4 + p]));
      std::vector<float> planes(channels * frames);
      for (size_t i = 0; i < planes.size(); ++i) planes[i] = (float)f["input"][at + i];
      const std::vector<float> in = planes;
      const ZuUInt16 v = b < valid.size() ? (ZuUInt16)valid[b] : 0;
      const bool tail = nomore >= 0 && (int)b >= nomore;
      const ZURESULT state = r.Run(planes, frames, v, tail ? ZU_NoMoreData : ZU_DataReady);
      EXPECT_EQ(tail ? frames : v, r.valid);
      EXPECT_EQ(ZU_DataReady, state) << b;
      double worst = 0;
      for (ZuUInt32 ch = 0; ch < channels; ++ch) {
        for (ZuUInt32 i = 0; i < frames; ++i) {
          const size_t k = ch * frames + i;
          worst = std::max(worst, fabs(planes[k] - f["output"][at + k]));
          // Channels the routine does not walk and frames past the valid ones stay as they were, but
          // for the tail's padding.
          const float untouched = tail && i >= v ? 0.0f : in[k];
          if (ch >= processed || (!tail && i >= v)) {
            ASSERT_EQ(untouched, planes[k]) << ch << " " << i;
          }
        }
      }
      EXPECT_LT(worst, 1e-5 * peak) << "buffer " << b;
      at += planes.size();
    }
    EXPECT_EQ(callsAfterInit, alloc.m_uCalls) << "no buffer allocates";
  }
}

// Lengths from times: truncated, raised to odd, then to the next prime; odd values below 9 stay.
TEST(FDNReverbFX, LineLengths) {
  const ZuUInt32 k48[16] = {653, 751, 853, 919, 1009, 1087, 1163, 1193, 1229, 1259, 1277, 1291, 1361, 1399, 1439, 1481};
  const ZuUInt32 k44[16] = {601, 691, 773, 839, 919, 997, 1061, 1093, 1129, 1151, 1171, 1187, 1237, 1283, 1319, 1361};
  struct Case {
    ZuUInt32 rate, lines;
    const ZuUInt32* want;
  } defaults[] = {{48000, 16, k48}, {44100, 16, k44}, {48000, 8, k48}, {44100, 4, k44}};
  for (const Case& c : defaults) {
    SCOPED_TRACE(c.rate);
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::FDNReverbBlock b;
    b.uNumberOfDelays = c.lines;
    FDNReverb r(alloc, b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), c.rate);
    ASSERT_EQ(ZU_Success, r.result);
    ASSERT_EQ(c.lines, r.FX()->NumDelays());
    for (ZuUInt32 k = 0; k < c.lines; ++k) EXPECT_EQ(c.want[k], r.FX()->DelayLengths()[k]) << k;
    EXPECT_EQ(c.rate * 4u, r.FX()->TailLength());
  }
  // Custom times, given out of order: 0 ms -> 1, 0.1 ms (4.8) -> 5, 0.15 ms (7.2) -> 7, 0.17 ms
  // (8.16) -> 9 -> 11, 2 ms (96) -> 97, 0.5 ms (24) -> 25 -> 29, huge and NaN held at 60 s and 0.
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::FDNReverbBlock b;
  b.uMode = 1;
  b.uNumberOfDelays = 8;
  const float times[8] = {2.0f, 0.0f, 0.17f, 0.1f, 0.5f, 0.15f, NAN, -5.0f};
  memcpy(b.fDelayTime, times, sizeof(times));
  FDNReverb r(alloc, b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO));
  ASSERT_EQ(ZU_Success, r.result);
  const ZuUInt32 want[8] = {1, 1, 1, 5, 7, 11, 29, 97};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(want[k], r.FX()->DelayLengths()[k]) << k;
  ASSERT_EQ(ZU_Success, r.fx.SetFloat(8, 1e30f));
  std::vector<float> planes(64, 0.0f);
  r.Run(planes, 64, 64);
  EXPECT_EQ(2880029u, r.FX()->DelayLengths()[7]) << "60 s at 48 kHz, raised to odd and prime";
}

// HF ratio 1: plain decay gains and a flat tone filter. The ratio limit puts the longest line's pole
// at 1; poles are held at 0.999 either way, so short times with small ratios stay stable too.
TEST(FDNReverbFX, CoefficientsAndPoleLimits) {
  struct Case {
    float time, ratio;
  } cases[] = {{4.0f, 1.0f}, {1.2f, 2.0f}, {0.5f, 50.0f}, {0.001f, 100.0f}, {0.05f, 0.01f}, {0.001f, 0.01f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.time << " " << c.ratio);
    ZuTest::CountingPluginAlloc alloc;
    FDNReverb r(alloc, WetOnly(16, c.time, c.ratio), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
    ASSERT_EQ(ZU_Success, r.result);
    std::vector<float> planes(2 * 256, 0.0f);
    planes[0] = 1.0f;
    planes[256 + 3] = -1.0f;
    for (int b = 0; b < 40; ++b) {
      r.Run(planes, 256, 256);
      for (float s : planes) ASSERT_TRUE(isfinite(s) && fabsf(s) < 100.0f) << b;
      std::fill(planes.begin(), planes.end(), 0.0f);
    }
    const CZuFDNReverbFX* fx = r.FX();
    for (ZuUInt32 k = 0; k < 16; ++k) {
      const double g = pow(10.0, -3.0 * fx->DelayLengths()[k] / (48000.0 * c.time));
      EXPECT_LE(fabsf(fx->FilterA1(k)), 0.999f);
      // The gain at DC is the decay gain whatever the pole (up to the pole's rounding).
      const double a1 = fx->FilterA1(k);
      EXPECT_NEAR(g, fx->FilterB0(k) / (1.0 - a1), 1e-6 + 1e-7 * g / (1.0 - fabs(a1))) << k;
      if (c.ratio == 1.0f) {
        EXPECT_EQ(0.0f, fx->FilterA1(k));
        EXPECT_NEAR(g, fx->FilterB0(k), 1e-7);
      }
    }
    if (c.ratio == 1.0f) {
      EXPECT_EQ(1.0f, fx->ToneB0());
      EXPECT_EQ(0.0f, fx->ToneB1());
    }
    if (c.ratio == 50.0f) {
      EXPECT_EQ(0.999f, fx->FilterA1(15)) << "the longest line meets the limit";
    }
  }
  // A minute-long line at the shortest time: its gain underflows to 0, and with ratio 1 its pole
  // stays 0 rather than 0 x -inf.
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::FDNReverbBlock b = WetOnly(4, 0.001f, 1.0f);
  b.uMode = 1;
  b.fDelayTime[3] = 60000.0f;
  b.fWetDb = 0.0f;
  FDNReverb r(alloc, b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1));
  ASSERT_EQ(ZU_Success, r.result);
  std::vector<float> planes(6 * 64, 0.5f);
  r.Run(planes, 64, 64);
  for (float s : planes) ASSERT_TRUE(isfinite(s));
  EXPECT_EQ(0.0f, r.FX()->FilterA1(3));
  EXPECT_EQ(0.0f, r.FX()->FilterB0(3));
}

// Energy decay of the impulse response by backward integration, and the time a 60 dB fall takes from
// the slope fitted between -5 and -25 dB.
double RT60(const std::vector<double>& in_h, double in_fRate) {
  std::vector<double> edc(in_h.size() + 1, 0.0);
  for (size_t i = in_h.size(); i-- > 0;) edc[i] = edc[i + 1] + in_h[i] * in_h[i];
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  for (size_t i = 0; i < in_h.size(); ++i) {
    const double db = 10.0 * log10(edc[i] / edc[0]);
    if (db > -5.0 || db < -25.0) continue;
    const double t = i / in_fRate;
    sx += t;
    sy += db;
    sxx += t * t;
    sxy += t * db;
    ++n;
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return -60.0 / slope;
}

// Two passes of a band-pass biquad (constant peak gain) at the octave's centre.
std::vector<double> Octave(const std::vector<double>& in_x, double in_fLow, double in_fRate) {
  const double fc = in_fLow * sqrt(2.0), w = 2 * M_PI * fc / in_fRate, q = fc / in_fLow;
  const double alpha = sin(w) / (2 * q), a0 = 1 + alpha;
  const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * cos(w) / a0, a2 = (1 - alpha) / a0;
  std::vector<double> y = in_x;
  for (int pass = 0; pass < 2; ++pass) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& s : y) {
      const double o = b0 * s + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = s;
      y2 = y1;
      y1 = o;
      s = o;
    }
  }
  return y;
}

// The left output's impulse response, 1.6 reverb times long (a 96 dB fall), through Execute.
std::vector<double> ImpulseResponse(FDNReverb& io_r, float in_fTime) {
  std::vector<double> h;
  const ZuUInt16 kFrames = 1024;
  std::vector<float> planes(2 * kFrames);
  const size_t total = (size_t)(1.6 * in_fTime * 48000);
  for (size_t at = 0; at < total; at += kFrames) {
    std::fill(planes.begin(), planes.end(), 0.0f);
    if (at == 0) planes[0] = 1.0f;
    io_r.Run(planes, kFrames, kFrames);
    h.insert(h.end(), planes.begin(), planes.begin() + kFrames);
  }
  return h;
}

TEST(FDNReverbFX, DecayTimesOfTheImpulseResponse) {
  for (float t : {1.2f, 4.0f}) {
    SCOPED_TRACE(t);
    ZuTest::CountingPluginAlloc alloc;
    FDNReverb r(alloc, WetOnly(8, t, 1.0f), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
    ASSERT_EQ(ZU_Success, r.result);
    const std::vector<double> h = ImpulseResponse(r, t);
    EXPECT_NEAR(t, RT60(h, 48000.0), 0.1 * t);
    EXPECT_NEAR(t, RT60(Octave(h, 125.0, 48000.0), 48000.0), 0.1 * t);
  }
  // Ratio 2: the low octaves keep the reverb time; in the 4-8 kHz octave each line loses what its
  // absorption filter gives at the octave's centre (the design reaches the full ratio only near the
  // top of the band), and the measured time follows that within 20 %.
  const float t = 2.0f;
  ZuTest::CountingPluginAlloc alloc;
  FDNReverb fdn(alloc, WetOnly(8, t, 2.0f), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  ASSERT_EQ(ZU_Success, fdn.result);
  FDNReverb* r = &fdn;
  const std::vector<double> h = ImpulseResponse(fdn, t);
  EXPECT_NEAR(t, RT60(Octave(h, 125.0, 48000.0), 48000.0), 0.1 * t);
  const double w = 2 * M_PI * 4000.0 * sqrt(2.0) / 48000.0;
  double dbPerSample = 0;
  for (ZuUInt32 k = 0; k < 8; ++k) {
    const double b0 = r->FX()->FilterB0(k), a1 = r->FX()->FilterA1(k);
    const double db = 20 * log10(b0) - 10 * log10(1 - 2 * a1 * cos(w) + a1 * a1);
    dbPerSample += db / r->FX()->DelayLengths()[k] / 8;
  }
  const double want = -60.0 / (dbPerSample * 48000.0);
  const double got = RT60(Octave(h, 4000.0, 48000.0), 48000.0);
  EXPECT_LT(want, 0.9 * t);
  EXPECT_NEAR(want, got, 0.2 * want);
}

// An impulse into four mono lines: silence until the shortest line returns it, with row 0's sign.
TEST(FDNReverbFX, FirstReflectionAndStereoInput) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::FDNReverbBlock b = WetOnly(4, 1.0f, 1.0f);
  FDNReverb mono(alloc, b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO));
  ASSERT_EQ(ZU_Success, mono.result);
  std::vector<float> planes(1024, 0.0f);
  planes[0] = 1.0f;
  mono.Run(planes, 1024, 1024);
  const ZuUInt32 first = mono.FX()->DelayLengths()[0];
  ASSERT_EQ(653u, first);
  EXPECT_EQ(DbToLin(-144.0f), planes[0]) << "the dry part";
  for (ZuUInt32 i = 1; i < first; ++i) ASSERT_EQ(0.0f, planes[i]) << i;
  EXPECT_GT(planes[first], 0.0f);
  EXPECT_FLOAT_EQ(mono.FX()->FilterB0(0), planes[first]);

  // Right channel only: the network hears left + right, and both outputs ring.
  FDNReverb stereo(alloc, WetOnly(8, 1.0f, 2.0f), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  ASSERT_EQ(ZU_Success, stereo.result);
  std::vector<float> st(2 * 1024, 0.0f);
  st[1024] = 1.0f;
  stereo.Run(st, 1024, 1024);
  double e[2] = {0, 0};
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 1024; ++i) e[ch] += st[ch * 1024 + i] * st[ch * 1024 + i];
  EXPECT_GT(e[0], 1e-3);
  EXPECT_GT(e[1], 1e-3);
}

// Every layout and line count: the routine it chooses, channels it leaves alone bit for bit, and a
// buffer that passes unchanged where there is none. Only standard configurations initialise.
TEST(FDNReverbFX, RoutinesPerLayout) {
  struct Case {
    ZuChannelConfig cfg;
    bool lfe;
    ZuUInt32 walked;  // channels the routine writes (0: no routine)
  } cases[] = {
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO), true, 1},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), true, 2},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5), true, 5},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1), true, 6},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1), false, 5},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO | ZU_SPEAKER_LOW_FREQUENCY), false, 1},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO | ZU_SPEAKER_LOW_FREQUENCY), true, 0},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO | ZU_SPEAKER_LOW_FREQUENCY), false, 2},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO | ZU_SPEAKER_LOW_FREQUENCY), true, 0},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_3STEREO), true, 0},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_4), true, 0},
      {ZU::ChannelConfig::Standard(0x33), true, 0},
      {ZU::ChannelConfig::Standard(0x3F), false, 0},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1), false, 0},
      {ZU::ChannelConfig::Standard(ZU_SPEAKER_LOW_FREQUENCY), false, 0},
      {ZU::ChannelConfig::Standard(0xFFFF), true, 0},
  };
  for (const Case& c : cases) {
    for (ZuUInt32 lines : {0u, 3u, 4u, 5u, 8u, 12u, 16u, 17u}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.cfg.uChannelMask << std::dec << " lfe " << c.lfe << " lines "
                                      << lines);
      ZuTest::CountingPluginAlloc alloc;
      ZuTest::FDNReverbBlock b = WetOnly(lines, 1.0f, 2.0f);
      b.uProcessLFE = c.lfe ? 1 : 0;
      FDNReverb r(alloc, b, c.cfg);
      ASSERT_EQ(ZU_Success, r.result);
      const ZuUInt32 n = std::min(lines, 16u);
      const bool routine = c.walked != 0 && n % 4 == 0 && n != 0;
      EXPECT_EQ(routine, r.FX()->HasRoutine());
      EXPECT_EQ(n, r.FX()->NumDelays());
      const ZuUInt32 channels = c.cfg.uNumChannels;
      std::vector<float> planes(channels * 128 + 1);
      for (size_t i = 0; i < planes.size(); ++i) planes[i] = (float)((i * 37) % 11) - 5.0f;
      const std::vector<float> in = planes;
      for (int buffer = 0; buffer < 3; ++buffer) {
        planes = in;
        const ZURESULT state = r.Run(planes, 128, buffer == 2 ? 0 : 128, buffer ? ZU_NoMoreData : ZU_DataReady);
        if (!routine) {
          EXPECT_EQ(buffer ? ZU_NoMoreData : ZU_DataReady, state);
          ASSERT_EQ(in, planes);
          EXPECT_EQ(buffer == 2 ? 0 : 128, r.valid);
          continue;
        }
        EXPECT_EQ(ZU_DataReady, state);
        for (ZuUInt32 ch = 0; ch < channels; ++ch)
          for (int i = 0; i < 128; ++i) {
            const size_t k = ch * 128 + i;
            ASSERT_TRUE(isfinite(planes[k]));
            // The tail's padding of an empty buffer zeroes every channel.
            if (ch >= c.walked) {
              ASSERT_EQ(buffer == 2 ? 0.0f : in[k], planes[k]) << ch;
            }
          }
        EXPECT_EQ(planes.back(), in.back()) << "nothing past the planes";
      }
    }
  }
  // Anything but a standard configuration is refused at Init.
  const ZuChannelConfig refused[] = {ZU::ChannelConfig::Anonymous(1), ZU::ChannelConfig::Anonymous(2),
                                     ZU::ChannelConfig::Anonymous(16), ZU::ChannelConfig::Make(4, 2, 0),
                                     ZU::ChannelConfig::Make(9, 2, 0), ZU::ChannelConfig::Make(1, 3, 0)};
  for (ZuChannelConfig cfg : refused) {
    ZuTest::CountingPluginAlloc alloc;
    FDNReverb r(alloc, ZuTest::FDNReverbBlock(), cfg);
    EXPECT_EQ(ZU_UnsupportedChannelConfig, r.result) << cfg.uNumChannels << " " << cfg.eConfigType;
  }
}

// A 5.0 routine on a 5.1 buffer leaves the LFE out of the input sum; with it processed, the LFE's
// input reaches the other outputs and it takes row 5.
TEST(FDNReverbFX, LFEInTheInputSumOnlyWhenProcessed) {
  for (bool lfe : {false, true}) {
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::FDNReverbBlock b = WetOnly(8, 1.0f, 2.0f);
    b.uProcessLFE = lfe;
    FDNReverb r(alloc, b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1));
    ASSERT_EQ(ZU_Success, r.result);
    std::vector<float> planes(6 * 1024, 0.0f);
    planes[5 * 1024] = 1.0f;
    r.Run(planes, 1024, 1024);
    double e = 0;
    for (int i = 0; i < 5 * 1024; ++i) e += planes[i] * planes[i];
    if (lfe) {
      EXPECT_GT(e, 1e-3);
    } else {
      EXPECT_EQ(0.0, e);
      EXPECT_EQ(1.0f, planes[5 * 1024]);
    }
  }
}

// A tail of the reverb time after the input ends; then "no more data" passes and the effect stops.
TEST(FDNReverbFX, TailLastsTheReverbTime) {
  ZuTest::CountingPluginAlloc alloc;
  FDNReverb r(alloc, WetOnly(4, 0.05f, 1.0f), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  ASSERT_EQ(ZU_Success, r.result);
  std::vector<float> planes(2 * 512, 0.25f);
  EXPECT_EQ(ZU_DataReady, r.Run(planes, 512, 512, ZU_NoMoreData));  // 2400 frames remain
  EXPECT_EQ(2400u, r.FX()->TailLength());
  int buffers = 0;
  ZURESULT state = ZU_DataReady;
  while (state == ZU_DataReady && buffers < 20) {
    std::fill(planes.begin(), planes.end(), 7.0f);
    state = r.Run(planes, 512, 0, ZU_NoMoreData);
    EXPECT_EQ(512, r.valid);
    ++buffers;
  }
  EXPECT_EQ(5, buffers);  // 1888, 1376, 864, 352, 0
  EXPECT_EQ(ZU_NoMoreData, state);
  std::fill(planes.begin(), planes.end(), 7.0f);
  EXPECT_EQ(ZU_NoMoreData, r.Run(planes, 512, 0, ZU_NoMoreData));
  EXPECT_EQ(0, r.valid);
  EXPECT_EQ(7.0f, planes[0]) << "an ended tail touches nothing";
  // A longer reverb time set during the tail lengthens it.
  EXPECT_EQ(ZU_DataReady, r.Run(planes, 512, 512, ZU_NoMoreData));
  ASSERT_EQ(ZU_Success, r.fx.SetFloat(0, 0.2f));
  EXPECT_EQ(ZU_DataReady, r.Run(planes, 512, 0, ZU_NoMoreData));
  EXPECT_EQ(9600u, r.FX()->TailLength());
}

// Levels ramp over the buffer from the previous buffer's values; a dry change alone neither
// reallocates nor clears, so the reverberated part goes on as it would have.
TEST(FDNReverbFX, LevelRampsAndLiveChanges) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::FDNReverbBlock b = WetOnly(8, 1.0f, 2.0f);
  b.fWetDb = -144.0f;
  FDNReverb r(alloc, b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  ASSERT_EQ(ZU_Success, r.result);
  ASSERT_EQ(ZU_Success, r.fx.SetFloat(3, 0.0f));
  std::vector<float> planes(8, 1.0f);
  r.Run(planes, 4, 4);
  const float d0 = DbToLin(-144.0f);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(d0 + (i + 1) * (1.0f - d0) / 4, planes[i], 1e-6f) << i;
  std::fill(planes.begin(), planes.end(), 1.0f);
  r.Run(planes, 4, 4);
  for (float s : planes) EXPECT_NEAR(1.0f, s, 1e-6f) << "no ramp once the level is reached";

  FDNReverb a(alloc, WetOnly(8, 1.0f, 2.0f), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  FDNReverb c(alloc, WetOnly(8, 1.0f, 2.0f), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  std::vector<float> pa(2 * 512, 0.0f), pc(2 * 512, 0.0f);
  pa[0] = pc[0] = 1.0f;
  a.Run(pa, 512, 512);
  c.Run(pc, 512, 512);
  const unsigned calls = alloc.m_uCalls;
  ASSERT_EQ(ZU_Success, c.fx.SetFloat(3, -6.0f));
  EXPECT_FALSE(c.Params()->m_Params.NonRTPC.bDirty);
  for (int buffer = 0; buffer < 4; ++buffer) {
    std::fill(pa.begin(), pa.end(), 0.0f);
    std::fill(pc.begin(), pc.end(), 0.0f);
    a.Run(pa, 512, 512);
    c.Run(pc, 512, 512);
    ASSERT_EQ(pa, pc) << buffer;
  }
  EXPECT_EQ(calls, alloc.m_uCalls);
  // A non-real-time change rebuilds the network and restarts it from silence.
  ASSERT_EQ(ZU_Success, c.fx.SetFloat(5, 0.01f));
  EXPECT_TRUE(c.Params()->m_Params.NonRTPC.bDirty);
  std::fill(pc.begin(), pc.end(), 0.0f);
  c.Run(pc, 512, 512);
  EXPECT_FALSE(c.Params()->m_Params.NonRTPC.bDirty);
  EXPECT_EQ(480u, c.FX()->PreDelayLength());
  for (float s : pc) ASSERT_EQ(0.0f, s);
  // Time skips leave everything as it was.
  EXPECT_EQ(ZU_DataReady, a.FX()->TimeSkip(4096));
}

// Reset clears the groups that were built, not those a changed count would build.
TEST(FDNReverbFX, ResetClearsTheBuiltNetwork) {
  ZuTest::CountingPluginAlloc alloc;
  FDNReverb r(alloc, WetOnly(4, 1.0f, 1.0f), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO));
  ASSERT_EQ(ZU_Success, r.result);
  std::vector<float> planes(512, 0.0f);
  planes[0] = 1.0f;
  r.Run(planes, 512, 512);
  const float n16 = 16.0f;
  ASSERT_EQ(ZU_Success, r.Params()->SetParam(2, &n16, 4));
  EXPECT_EQ(ZU_Success, r.FX()->Reset());
  EXPECT_EQ(4u, r.FX()->NumDelays());
  std::fill(planes.begin(), planes.end(), 0.0f);
  const float n4 = 4.0f;
  ASSERT_EQ(ZU_Success, r.Params()->SetParam(2, &n4, 4));
  r.Run(planes, 512, 512);
  for (float s : planes) ASSERT_EQ(0.0f, s) << "reset and rebuilt: silence";
}

// Allocation failures at every step of Init and of a rebuild: the documented result, the buffer
// passes, the rebuild is retried at the next buffer, and Term frees everything.
TEST(FDNReverbFX, AllocationFailures) {
  ZuTest::FDNReverbBlock b = WetOnly(16, 1.0f, 2.0f);
  b.fPreDelay = 0.002f;
  for (unsigned failAt = 1; failAt < 12; ++failAt) {
    ZuTest::CountingPluginAlloc alloc;
    alloc.m_uFailAt = failAt;
    ZURESULT res;
    {
      FDNReverb r(alloc, b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1));
      res = r.result;
    }
    EXPECT_TRUE(res == ZU_Success || res == ZU_InsufficientMemory) << failAt;
    EXPECT_EQ(0, alloc.m_iLive) << failAt;
    if (alloc.m_uCalls < failAt) {
      EXPECT_EQ(ZU_Success, res);
      EXPECT_EQ(8u, failAt) << "objects, pre-delay and four groups";
      break;
    }
  }
  for (unsigned step = 1; step <= 5; ++step) {
    SCOPED_TRACE(step);
    ZuTest::CountingPluginAlloc alloc;
    FDNReverb r(alloc, b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1));
    ASSERT_EQ(ZU_Success, r.result);
    const float pre = 0.003f;
    ASSERT_EQ(ZU_Success, r.Params()->SetParam(5, &pre, 4));
    alloc.m_uFailAt = alloc.m_uCalls + step;
    std::vector<float> planes(6 * 256, 0.5f);
    const std::vector<float> in = planes;
    EXPECT_EQ(ZU_NoMoreData, r.Run(planes, 256, 256, ZU_NoMoreData));
    EXPECT_EQ(in, planes);
    EXPECT_TRUE(r.Params()->m_Params.NonRTPC.bDirty);
    EXPECT_FALSE(r.FX()->HasRoutine());
    EXPECT_EQ(ZU_DataReady, r.Run(planes, 256, 256, ZU_NoMoreData));
    EXPECT_FALSE(r.Params()->m_Params.NonRTPC.bDirty);
    EXPECT_TRUE(r.FX()->HasRoutine());
    EXPECT_NE(in, planes);
  }
}

TEST(FDNReverbFX, RecordAndInformation) {
  ASSERT_NE(nullptr, ZuMatrixReverbFX_linkonceonly);
  const ZU::PluginRegistration* rec = ZuTest::FindBuiltInPlugin(ZuPluginTypeEffect, kID);
  EXPECT_EQ(ZuMatrixReverbFX_linkonceonly, rec);
  EXPECT_EQ(&ZuMatrixReverbFXRegistration, rec);
  EXPECT_EQ(0u, rec->m_ulCompanyID);
  EXPECT_EQ(CreateZuMatrixReverbFX, rec->m_pCreateFunc);
  EXPECT_EQ(CreateZuMatrixReverbFXParams, rec->m_pCreateParamFunc);
  ZuTest::CountingPluginAlloc alloc;
  FDNReverb r(alloc, ZuTest::FDNReverbBlock(), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  ASSERT_EQ(ZU_Success, r.result);
  ZuPluginInfo info;
  ASSERT_EQ(ZU_Success, r.FX()->GetPluginInfo(info));
  EXPECT_EQ(ZuPluginTypeEffect, info.eType);
  EXPECT_EQ(517889u, info.uBuildVersion);
  EXPECT_TRUE(info.bIsInPlace);
  EXPECT_FALSE(info.bCanRunOnObjectConfig);
  EXPECT_FALSE(info.bCanProcessObjects || info.bCanChangeRate || info.bUsesGainAttribute);
  // Rates the network cannot be built for.
  for (ZuUInt32 rate : {0u, 999u, 768001u}) {
    FDNReverb bad(alloc, ZuTest::FDNReverbBlock(), ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), rate);
    EXPECT_EQ(ZU_InvalidParameter, bad.result) << rate;
  }
}

const ZuFDNReverbFXParams& Values(IZuPluginParam* p) { return static_cast<CZuFDNReverbFXParams*>(p)->m_Params; }

TEST(FDNReverbFX, ParameterObject) {
  ZuTest::CountingPluginAlloc alloc;
  IZuPluginParam* p = CreateZuMatrixReverbFXParams(&alloc);
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(ZU_Success, p->Init(&alloc, nullptr, 0));
  const ZuFDNReverbFXParams& v = Values(p);
  EXPECT_EQ(4.0f, v.RTPC.fReverbTime);
  EXPECT_EQ(2.0f, v.RTPC.fHFRatio);
  EXPECT_EQ(0.70794576f, v.RTPC.fDryLevel);
  EXPECT_EQ(0.31622776f, v.RTPC.fWetLevel);
  EXPECT_EQ(8u, v.NonRTPC.uNumberOfDelays);
  EXPECT_EQ(1u, v.NonRTPC.uProcessLFE);
  EXPECT_EQ(ZUDELAYLENGTHSMODE_DEFAULT, v.NonRTPC.uDelayLengthsMode);
  EXPECT_EQ(30.86f, v.NonRTPC.fDelayTime[15]);
  EXPECT_TRUE(v.NonRTPC.bDirty);

  // Live values: stored bounded; only the non-real-time ones mark the network dirty.
  struct Live {
    ZuPluginParamID id;
    float in;
    float want;  // read back from the member
    bool dirty;
  } live[] = {
      {0, 0.0f, 0.001f, false},   {0, -1.0f, 0.001f, false},  {0, NAN, 0.001f, false},   {0, 1e30f, 100.0f, false},
      {0, 2.5f, 2.5f, false},     {1, 0.0f, 0.01f, false},    {1, NAN, 1.0f, false},     {1, 1e30f, 100.0f, false},
      {3, 6.0f, 1.0f, false},     {3, -200.0f, DbToLin(-96.3f), false}, {4, -6.0f, DbToLin(-6.0f), false},
      {4, NAN, DbToLin(-96.3f), false}, {2, 17.0f, 16.0f, true}, {2, 1e30f, 16.0f, true}, {2, NAN, 0.0f, true},
      {2, 12.0f, 12.0f, true},    {5, -1.0f, 0.0f, true},     {5, 1e6f, 60.0f, true},    {5, NAN, 0.0f, true},
      {6, 0.0f, 0.0f, true},      {6, 0.5f, 1.0f, true},      {7, 1.0f, 1.0f, true},     {7, 9.0f, 1.0f, true},
      {7, -3.0f, 0.0f, true},     {8, 1e30f, 60000.0f, true}, {23, -5.0f, 0.0f, true},   {23, 12.5f, 12.5f, true},
  };
  IZuPluginParam* q = p->Clone(&alloc);
  ASSERT_NE(nullptr, q);
  for (const Live& l : live) {
    SCOPED_TRACE(testing::Message() << l.id << " " << l.in);
    CZuFDNReverbFXParams* o = static_cast<CZuFDNReverbFXParams*>(q);
    o->m_Params.NonRTPC.bDirty = false;
    ASSERT_EQ(ZU_Success, q->SetParam(l.id, &l.in, 4));
    const ZuFDNReverbFXParams& w = o->m_Params;
    float got = 0;
    switch (l.id) {
      case 0: got = w.RTPC.fReverbTime; break;
      case 1: got = w.RTPC.fHFRatio; break;
      case 2: got = (float)w.NonRTPC.uNumberOfDelays; break;
      case 3: got = w.RTPC.fDryLevel; break;
      case 4: got = w.RTPC.fWetLevel; break;
      case 5: got = w.NonRTPC.fPreDelay; break;
      case 6: got = (float)w.NonRTPC.uProcessLFE; break;
      case 7: got = (float)w.NonRTPC.uDelayLengthsMode; break;
      default: got = w.NonRTPC.fDelayTime[l.id - 8]; break;
    }
    EXPECT_EQ(l.want, got);
    EXPECT_EQ(l.dirty, w.NonRTPC.bDirty);
  }
  // Counts and the mode as integers: 0xFFFFFFFF is read as a float (NaN), 17 as written.
  const ZuUInt32 seventeen = 17, custom = 1;
  ASSERT_EQ(ZU_Success, q->SetParam(2, &seventeen, 4));
  EXPECT_EQ(16u, Values(q).NonRTPC.uNumberOfDelays);
  ASSERT_EQ(ZU_Success, q->SetParam(7, &custom, 4));
  EXPECT_EQ(ZUDELAYLENGTHSMODE_CUSTOM, Values(q).NonRTPC.uDelayLengthsMode);
  const ZuUInt8 byte = 0;
  ASSERT_EQ(ZU_Success, q->SetParam(6, &byte, 1));
  EXPECT_EQ(0u, Values(q).NonRTPC.uProcessLFE);
  // Unknown IDs, null values and short values change nothing.
  const ZuFDNReverbFXParams before = Values(q);
  const float one = 1.0f;
  for (ZuPluginParamID id : {(ZuPluginParamID)24, (ZuPluginParamID)-1, (ZuPluginParamID)999})
    EXPECT_EQ(ZU_InvalidParameter, q->SetParam(id, &one, 4)) << id;
  for (ZuPluginParamID id = 0; id <= 23; ++id) {
    EXPECT_EQ(ZU_InvalidParameter, q->SetParam(id, nullptr, 4));
    EXPECT_EQ(ZU_InvalidParameter, q->SetParam(id, &one, 0));
  }
  EXPECT_EQ(0, memcmp(&before, &Values(q), sizeof(before)));
  q->Term(&alloc);

  // Blocks: the dB levels converted (bounded only to +-144 dB); times read in custom mode only, at
  // most 16; every cut refused with nothing changed.
  struct BlockCase {
    ZuUInt32 count, mode, wantCount;
  } blocks[] = {{0, 1, 0}, {3, 1, 3}, {3, 0, 3}, {17, 1, 16}, {0xFFFFFFFFu, 1, 16}, {8, 7, 8}};
  for (const BlockCase& c : blocks) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.mode);
    ZuTest::FDNReverbBlock b;
    b.uNumberOfDelays = c.count;
    b.uMode = c.mode;
    b.fDryDb = 6.0f;
    b.fWetDb = NAN;
    for (int k = 0; k < 16; ++k) b.fDelayTime[k] = 5.0f + k;
    b.fReverbTime = -1.0f;
    b.fHFRatio = NAN;
    b.fPreDelay = 1e30f;
    b.uProcessLFE = 2;
    std::vector<uint8_t> bytes = b.Bytes();
    // Mode 7 saturates to custom, so its times follow.
    if (c.mode == 7) {
      ZuTest::ByteWriter w;
      for (int k = 0; k < 8; ++k) w.F32(5.0f + k);
      bytes.insert(bytes.end(), w.Bytes().begin(), w.Bytes().end());
    }
    ASSERT_EQ(ZU_Success, p->Init(&alloc, nullptr, 0));
    const ZuFDNReverbFXParams defaults = Values(p);
    for (size_t cut = 1; cut <= bytes.size(); ++cut) {
      EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(bytes.data(), (ZuUInt32)(bytes.size() - cut))) << cut;
      ASSERT_EQ(0, memcmp(&defaults, &Values(p), sizeof(defaults))) << cut;
    }
    ASSERT_EQ(ZU_Success, p->Init(&alloc, bytes.data(), (ZuUInt32)bytes.size()));
    const ZuFDNReverbFXParams& w = Values(p);
    EXPECT_EQ(c.wantCount, w.NonRTPC.uNumberOfDelays);
    EXPECT_EQ(c.mode ? ZUDELAYLENGTHSMODE_CUSTOM : ZUDELAYLENGTHSMODE_DEFAULT, w.NonRTPC.uDelayLengthsMode);
    EXPECT_EQ(DbToLin(6.0f), w.RTPC.fDryLevel);
    EXPECT_EQ(DbToLin(-144.0f), w.RTPC.fWetLevel);
    EXPECT_EQ(0.001f, w.RTPC.fReverbTime);
    EXPECT_EQ(1.0f, w.RTPC.fHFRatio);
    EXPECT_EQ(60.0f, w.NonRTPC.fPreDelay);
    EXPECT_EQ(1u, w.NonRTPC.uProcessLFE);
    for (ZuUInt32 k = 0; k < 16; ++k)
      EXPECT_EQ(c.mode && k < c.wantCount ? 5.0f + k : g_fDefaultDelayLengths[k], w.NonRTPC.fDelayTime[k]) << k;
    IZuPluginParam* clone = p->Clone(&alloc);
    ASSERT_NE(nullptr, clone);
    static_cast<CZuFDNReverbFXParams*>(p)->m_Params.NonRTPC.bDirty = false;
    EXPECT_TRUE(Values(clone).NonRTPC.bDirty);
    EXPECT_EQ(0, memcmp(&w.RTPC, &Values(clone).RTPC, sizeof(w.RTPC)));
    EXPECT_EQ(0, memcmp(w.NonRTPC.fDelayTime, Values(clone).NonRTPC.fDelayTime, sizeof(w.NonRTPC.fDelayTime)));
    clone->Term(&alloc);
  }
  alloc.m_uFailAt = alloc.m_uCalls + 1;
  EXPECT_EQ(nullptr, p->Clone(&alloc));
  p->Term(&alloc);
  EXPECT_EQ(0, alloc.m_iLive);
}

// With FENVO_FUZZ_SEED_DIR set, writes seeds of fuzz_plugin_params there: the effect's index in the
// target's table (11) with stereo and 5.1 (high nibble 0 and 1), the block's length, a block from the
// writer, then live changes of a 2-byte ID and a 4-byte float.
TEST(FDNReverbFX, WritesFuzzSeedsWhenAsked) {
  const char* dir = getenv("FENVO_FUZZ_SEED_DIR");
  if (!dir) GTEST_SKIP() << "no seed folder asked for";
  ZuTest::FDNReverbBlock custom = WetOnly(4, 0.3f, 0.5f), large;
  custom.uMode = 1;
  for (int k = 0; k < 16; ++k) custom.fDelayTime[k] = 3.0f + 2.5f * k;
  large.uNumberOfDelays = 16;
  large.fPreDelay = 0.02f;
  const std::vector<std::vector<uint8_t>> blocks = {ZuTest::FDNReverbBlock().Bytes(), custom.Bytes(), large.Bytes()};
  const std::vector<std::pair<ZuInt16, float>> changes = {{0, 1.5f}, {1, 0.5f}, {2, 12.0f}, {5, 0.01f}, {4, -3.0f}};
  int n = 0;
  for (const std::vector<uint8_t>& block : blocks) {
    for (uint8_t layout = 0; layout < 2; ++layout) {
      ZuTest::ByteWriter w;
      w.U8(11 | (layout << 4)).U8((uint32_t)block.size());
      for (uint8_t b : block) w.U8(b);
      for (const auto& c : changes) w.U16((uint16_t)c.first).F32(c.second);
      const std::vector<uint8_t> bytes = w.Bytes();
      const std::string path = std::string(dir) + "/fdn_reverb_" + std::to_string(n++);
      FILE* f = fopen(path.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  }
}

}  // namespace

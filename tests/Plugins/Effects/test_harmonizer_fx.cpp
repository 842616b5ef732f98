// The Harmonizer effect through its record: the output frequency of a sine for each transposition,
// routing on 5.1 and left only, dry/wet alignment, tails, short buffers, a pitch that moves every buffer,
// window sizes, bad values and allocation failures.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/ZuHarmonizer/ZuHarmonizerFX.h"
#include "SoundEngine/Plugins/Effects/ZuHarmonizer/ZuHarmonizerFXFactory.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

using namespace ZuHarmonizer;

// EffectUnderTest is built with this ID, and FX() and Params() cast what it returns without a
// check, so the ID has to be the harmonizer's.
const ZuUInt32 kID = 138;
const ZuUInt32 kRate = 48000;
// Serves as the buffer length, the limit announced to the effect and the stride between channel
// planes: channel c starts at c * 512 even when fewer frames are valid.
const ZuUInt16 kFrames = 512;
const double kPi = 3.14159265358979323846;

// The factor is log2(10) / 20, so this is 10^(dB / 20) written as a power of two: -6 dB gives
// about 0.501 and -96 dB about 1.6e-5.
float DbToLin(float in_fDb) { return exp2f(in_fDb * 0.1660964f); }

// The peak is 0.5, so the RMS of a full sine is about 0.354; the level thresholds in the tests
// below are set against that value.
double Sine(ZuUInt32 i, double in_fFreq) { return 0.5 * sin(2.0 * kPi * in_fFreq * i / kRate); }

// in_n must not be zero, because the sum is divided by it.
double Rms(const float* in_p, size_t in_n) {
  double e = 0.0;
  for (size_t i = 0; i < in_n; ++i) e += (double)in_p[i] * in_p[i];
  return sqrt(e / (double)in_n);
}

// The strongest component between in_fLo and in_fHi Hz: a Hann-windowed DFT on a 0.5 Hz grid refined
// by a parabola through the three largest points.
double PeakFrequency(const std::vector<float>& in_x, double in_fLo, double in_fHi) {
  const size_t n = in_x.size();
  std::vector<double> w(n);
  // The Hann window fades both ends to zero, so a sine that doesn't fit a whole number of periods
  // leaks little into distant frequencies and can't pull the peak aside.
  for (size_t i = 0; i < n; ++i) w[i] = in_x[i] * (0.5 - 0.5 * cos(2.0 * kPi * (double)i / (double)n));
  const double step = 0.5;
  std::vector<double> mag;
  // Each grid point costs a full pass over the input, so callers keep the range narrow: 200 Hz is
  // already 401 passes.
  for (double f = in_fLo; f <= in_fHi; f += step) {
    double re = 0.0, im = 0.0;
    const double dw = 2.0 * kPi * f / kRate;
    for (size_t i = 0; i < n; ++i) {
      re += w[i] * cos(dw * (double)i);
      im -= w[i] * sin(dw * (double)i);
    }
    mag.push_back(sqrt(re * re + im * im));
  }
  // The search covers interior points only, so that k - 1 and k + 1 exist. The range must
  // therefore give at least three grid points, which means 1 Hz or more.
  size_t k = 1;
  for (size_t i = 1; i + 1 < mag.size(); ++i)
    if (mag[i] > mag[k]) k = i;
  const double a = mag[k - 1], b = mag[k], c = mag[k + 1];
  // The offset is the vertex of the parabola through the three points, in grid steps. With a = 1,
  // b = 3, c = 2 it is 0.5 * (1 - 2) / (1 - 6 + 2) = 0.17 steps towards c, the larger neighbour.
  // Three equal points would give a zero denominator, and then the grid point itself is used.
  const double den = a - 2.0 * b + c;
  return in_fLo + ((double)k + (den != 0.0 ? 0.5 * (a - c) / den : 0.0)) * step;
}

// One voice at in_fCents, the other off, the dry signal at -96 dB unless changed.
ZuTest::HarmonizerBlock OneVoice(float in_fCents, ZuUInt32 in_uWindow = 1024) {
  ZuTest::HarmonizerBlock b;
  b.voice[0].bEnable = true;
  b.voice[0].fPitchCents = in_fCents;
  // At this level the dry sine is about 1.6e-5 of its input, so what the tests measure is the
  // voice and not the source leaking through.
  b.fDryDb = -96.0f;
  b.uWindowSize = in_uWindow;
  return b;
}

// Runs one effect at a time on a counting allocator. Create() has to come first, since it sets the
// effect and the channel layout that Run() and Stream() rely on. Run() processes one buffer in
// place and keeps the state and frame count the effect left; Stream() chains such buffers into one
// continuous signal per channel.
class HarmonizerFX : public testing::Test {
 protected:
  ZURESULT Create(const ZuTest::HarmonizerBlock& in_block,
                  ZuChannelConfig in_cfg = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO)) {
    // Naming the symbol makes the link depend on the object that defines it; one in a static
    // library that nothing refers to could be left out.
    EXPECT_NE(nullptr, ZuHarmonizerFX_linkonceonly);
    fx.reset(new ZuTest::EffectUnderTest(alloc, kID));
    // The limit is set before Create(), so the effect already sees it while it initialises, and it
    // equals the capacity of the buffers Run() hands over.
    fx->Context().Global().m_uMaxBufferLength = kFrames;
    cfg = in_cfg;
    return fx->Create(in_block.Bytes(), ZuTest::EffectFormat(kRate, in_cfg));
  }
  void TearDown() override {
    // The effect has to be gone before the count is read, or its own live blocks would show up as
    // leaks.
    fx.reset();
    EXPECT_EQ(0, alloc.m_iLive);
  }
  CZuHarmonizerFX* FX() { return static_cast<CZuHarmonizerFX*>(fx->FX()); }
  CZuHarmonizerFXParams* Params() { return static_cast<CZuHarmonizerFXParams*>(fx->Params()); }
  // io_planes must hold kFrames floats for each channel of cfg, whatever in_uValid says. The
  // buffer only refers to that memory, so the output replaces the input.
  void Run(std::vector<float>& io_planes, ZuUInt16 in_uValid = kFrames, ZURESULT in_eState = ZU_DataReady) {
    ZuAudioBuffer io;
    io.AttachContiguousDeinterleavedData(io_planes.data(), kFrames, in_uValid, cfg);
    io.eState = in_eState;
    fx->FX()->Execute(&io);
    state = io.eState;
    valid = io.uValidFrames;
  }
  // in_uBuffers buffers of a signal per channel, from frame in_uStart; the planes of every buffer.
  template <typename Signal>
  std::vector<std::vector<float>> Stream(ZuUInt32 in_uBuffers, Signal in_signal, ZuUInt32 in_uStart = 0) {
    std::vector<std::vector<float>> out(cfg.uNumChannels);
    std::vector<float> planes((size_t)cfg.uNumChannels * kFrames);
    for (ZuUInt32 b = 0; b < in_uBuffers; ++b) {
      // The planes are refilled for each buffer because Run() has overwritten them with output.
      for (ZuUInt32 c = 0; c < cfg.uNumChannels; ++c)
        for (ZuUInt32 i = 0; i < kFrames; ++i) planes[c * kFrames + i] = in_signal(in_uStart + b * kFrames + i, c);
      Run(planes);
      for (ZuUInt32 c = 0; c < cfg.uNumChannels; ++c)
        out[c].insert(out[c].end(), planes.begin() + c * kFrames, planes.begin() + (c + 1) * kFrames);
    }
    return out;
  }

  // Declared before fx and so destroyed after it: the effect can still return its memory if a test
  // ends early.
  ZuTest::CountingPluginAlloc alloc;
  std::unique_ptr<ZuTest::EffectUnderTest> fx;
  ZuChannelConfig cfg;
  ZURESULT state = ZU_DataReady;
  ZuUInt16 valid = 0;
};

TEST_F(HarmonizerFX, ASineIsTransposedByTheCentsGiven) {
  // The expected outputs are about 1498.3, 667.4, 2000, 500 and 4000 Hz; the last needs a factor
  // of 4, the top of the pitch range.
  for (float cents : {700.0f, -700.0f, 1200.0f, -1200.0f, 2400.0f}) {
    SCOPED_TRACE(cents);
    ASSERT_EQ(ZU_Success, Create(OneVoice(cents, 2048)));
    const std::vector<float> out = Stream(48, [](ZuUInt32 i, ZuUInt32) { return (float)Sine(i, 1000.0); })[0];
    // 48 buffers are 24576 frames. Keeping the last 16384 drops the first 8192, four windows of
    // 2048, so the start of the voice doesn't blur the peak.
    const std::vector<float> tail(out.end() - 16384, out.end());
    const double expected = 1000.0 * pow(2.0, cents / 1200.0);
    EXPECT_NEAR(expected, PeakFrequency(tail, expected - 100.0, expected + 100.0), 2.0);
    fx->Term();
  }
}

TEST_F(HarmonizerFX, TwoVoicesAddTheirOwnPitchesAtTheirOwnGains) {
  // The level of a component of the last 16384 frames (Hann window).
  auto level = [](const std::vector<float>& in_tail, double f) {
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < in_tail.size(); ++i) {
      const double w = 0.5 - 0.5 * cos(2.0 * kPi * (double)i / (double)in_tail.size());
      re += w * in_tail[i] * cos(2.0 * kPi * f * i / kRate);
      im += w * in_tail[i] * sin(2.0 * kPi * f * i / kRate);
    }
    // The sum isn't divided by the length, so a level means something only as a ratio to another
    // one taken over the same number of frames.
    return sqrt(re * re + im * im);
  };
  double l500[2], l2000[2];
  // The first pass has both voices at 0 dB, the second lowers only the voice an octave down. The
  // 500 Hz ratio must then be about 0.501 while the 2000 Hz ratio stays at 1, which shows that the
  // gains don't affect each other.
  for (int g = 0; g < 2; ++g) {
    SCOPED_TRACE(g);
    ZuTest::HarmonizerBlock b = OneVoice(1200.0f, 2048);
    b.voice[1].bEnable = true;
    b.voice[1].fPitchCents = -1200.0f;
    b.voice[1].fGainDb = g ? -6.0f : 0.0f;
    ASSERT_EQ(ZU_Success, Create(b));
    const std::vector<float> out = Stream(48, [](ZuUInt32 i, ZuUInt32) { return (float)Sine(i, 1000.0); })[0];
    const std::vector<float> tail(out.end() - 16384, out.end());
    EXPECT_NEAR(2000.0, PeakFrequency(tail, 1900.0, 2100.0), 2.0);
    EXPECT_NEAR(500.0, PeakFrequency(tail, 400.0, 600.0), 2.0);
    l500[g] = level(tail, 500.0);
    l2000[g] = level(tail, 2000.0);
    // Nothing is left at the input's own frequency.
    EXPECT_LT(level(tail, 1000.0), 0.05 * l2000[g]);
    fx->Term();
  }
  EXPECT_NEAR(DbToLin(-6.0f), l500[1] / l500[0], 0.02);
  EXPECT_NEAR(1.0, l2000[1] / l2000[0], 0.02);
}

TEST_F(HarmonizerFX, EachInputTypeFeedsAndReceivesItsChannels) {
  // Buffer order of 5.1: front left, front right, centre, side left, side right, LFE.
  struct Case {
    ZuUInt32 uType;
    bool bLFE;
    ZuUInt32 uLayout;
    bool bWet[6];
  };
  const ZuUInt32 k51 = ZU_SPEAKER_SETUP_5POINT1, kSt = ZU_SPEAKER_SETUP_STEREO;
  // A row lists the channels that must carry the wet signal; the others must hold the dry one
  // alone. Stereo rows give two flags, and the loop reads no more than the layout has. The centre
  // type on stereo has no channel to feed, and type 9 selects none either.
  const Case cases[] = {{ZUINPUTTYPE_ASINPUT, false, k51, {1, 1, 1, 1, 1, 0}},
                        {ZUINPUTTYPE_ASINPUT, true, k51, {1, 1, 1, 1, 1, 1}},
                        {ZUINPUTTYPE_CENTER, false, k51, {0, 0, 1, 0, 0, 0}},
                        {ZUINPUTTYPE_STEREO, false, k51, {1, 1, 0, 0, 0, 0}},
                        {ZUINPUTTYPE_STEREO, true, k51, {1, 1, 0, 0, 0, 1}},
                        {ZUINPUTCHANNELTYPE_3POINT0, false, k51, {1, 1, 1, 0, 0, 0}},
                        {ZUINPUTTYPE_4POINT0, false, k51, {1, 1, 0, 1, 1, 0}},
                        {ZUINPUTTYPE_5POINT0, false, k51, {1, 1, 1, 1, 1, 0}},
                        // Left only: the right channel takes the wet signal of the left one.
                        {ZUINPUTTYPE_LEFTONLY, false, k51, {1, 1, 0, 0, 0, 0}},
                        {ZUINPUTTYPE_LEFTONLY, false, kSt, {1, 1}},
                        {ZUINPUTTYPE_CENTER, false, kSt, {0, 0}},
                        {9, false, kSt, {0, 0}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.uType << " lfe " << k.bLFE << " layout " << k.uLayout);
    ZuTest::HarmonizerBlock b = OneVoice(700.0f, 256);
    b.uInputType = k.uType;
    b.bProcessLFE = k.bLFE;
    ASSERT_EQ(ZU_Success, Create(b, ZU::ChannelConfig::Standard(k.uLayout)));
    // Under left only the right channel is silent: its wet signal can only be the left's voice.
    const bool bLeftOnly = k.uType == ZUINPUTTYPE_LEFTONLY;
    auto signal = [bLeftOnly](ZuUInt32 i, ZuUInt32 c) {
      // Every channel gets its own frequency, 300 Hz times its position, so a dry channel fed from
      // the wrong input would fail the sample comparison.
      return bLeftOnly && c == 1 ? 0.0f : (float)Sine(i, 300.0 * (c + 1));
    };
    const std::vector<std::vector<float>> out = Stream(8, signal);
    const float fDry = DbToLin(-96.0f);
    for (ZuUInt32 c = 0; c < cfg.uNumChannels; ++c) {
      SCOPED_TRACE(c);
      // The eighth buffer starts at frame 3584, fourteen windows of 256 in, when the voice has
      // long been sounding.
      const float* last = out[c].data() + 7 * kFrames;
      if (k.bWet[c]) {
        // The input RMS is about 0.354, and the dry part is only about 6e-6, so a level over 0.2
        // can come only from a voice.
        EXPECT_GT(Rms(last, kFrames), 0.2);
      } else {
        // An unprocessed channel has no delay and no voice: each frame is the input at the same
        // index times the dry gain.
        for (ZuUInt32 i = 0; i < kFrames; ++i) ASSERT_FLOAT_EQ(fDry * signal(7 * kFrames + i, c), last[i]) << i;
      }
    }
    fx->Term();
  }
}

TEST_F(HarmonizerFX, SyncDryDelaysTheDrySignalByTheWindowToMeetTheWetOne) {
  ZuTest::HarmonizerBlock b = OneVoice(0.0f, 512);
  b.fDryDb = 0.0f;
  b.fWetDb = -96.0f;
  b.bSyncDry = true;
  ASSERT_EQ(ZU_Success, Create(b));
  // Two sines with periods of about 203 and 37 frames. A single sine would correlate equally well
  // at every whole period and leave the lag ambiguous.
  auto noise = [](ZuUInt32 i, ZuUInt32) { return (float)(0.4 * sin(i * 0.031) + 0.3 * sin(i * 0.17 + 1.0)); };
  const std::vector<float> dry = Stream(6, noise)[0];
  // The dry part alone is the input 512 frames late (the wet part is 1e-5 of it).
  for (ZuUInt32 i = 0; i < dry.size(); ++i) ASSERT_NEAR(i >= 512 ? noise(i - 512, 0) : 0.0f, dry[i], 2e-5f) << i;
  // The wet voice at unit factor: its lag, found by correlation, is the window and the quarter window of
  // silence its input ring starts with; the dry delay is the window alone, as designed.
  fx->SetFloat(ZUHARMONIZERPARAMID_DRYLEVEL, -96.0f);
  fx->SetFloat(ZUHARMONIZERPARAMID_WETLEVEL, 0.0f);
  // Starting at frame 6 * kFrames carries on from the dry run, so the noise has no jump where the
  // levels change.
  const std::vector<float> wet = Stream(24, noise, 6 * kFrames)[0];
  size_t bestLag = 0;
  double bestC = -1e30;
  // Output frame i holds input frame 6 * 512 + i - lag. Starting at i = 4096 keeps that index
  // positive for every lag up to 2047 and skips the eight windows after the level change.
  for (size_t lag = 0; lag < 2048; ++lag) {
    double c = 0.0;
    for (size_t i = 4096; i < 8192; ++i) c += (double)noise(6 * kFrames + i - lag, 0) * wet[i];
    if (c > bestC) bestC = c, bestLag = lag;
  }
  EXPECT_EQ(512u + 128u, bestLag);
}

TEST_F(HarmonizerFX, TheTailRunsTwelveWindowsAfterTheInputEnds) {
  ASSERT_EQ(ZU_Success, Create(OneVoice(700.0f, 256)));
  std::vector<float> planes(kFrames);
  for (ZuUInt32 i = 0; i < kFrames; ++i) planes[i] = (float)Sine(i, 440.0);
  Run(planes);
  // 100 valid frames at the end: 12 x 256 = 3072 frames of tail, 412 of them in this buffer.
  Run(planes, 100, ZU_NoMoreData);
  EXPECT_EQ(ZU_DataReady, state);
  EXPECT_EQ(kFrames, valid);
  int buffers = 0;
  double energy = 0.0;
  // The limit of 20 ends the test with a failed count instead of a hang if the tail never
  // finishes.
  while (buffers < 20) {
    // Run() leaves its output in the planes; without clearing them the tail would be fed back as
    // input.
    std::fill(planes.begin(), planes.end(), 0.0f);
    Run(planes, 0, ZU_NoMoreData);
    ++buffers;
    energy += Rms(planes.data(), kFrames);
    for (float f : planes) ASSERT_TRUE(isfinite(f));
    if (state == ZU_NoMoreData) break;
  }
  EXPECT_EQ(6, buffers);  // 2660 frames left: five more of 512 ready, the sixth the end
  EXPECT_GT(energy, 0.0);
  // Once the tail has run out, a further empty buffer must not start it again.
  Run(planes, 0, ZU_NoMoreData);
  EXPECT_EQ(ZU_NoMoreData, state);
  EXPECT_EQ(0, valid);
}

TEST_F(HarmonizerFX, ShortBuffersPassUntouched) {
  ASSERT_EQ(ZU_Success, Create(OneVoice(700.0f)));
  std::vector<float> planes(kFrames, 0.5f);
  Run(planes, 31);
  // All 512 frames are compared, not just the 31 valid ones. Even the dry gain is skipped: at -96
  // dB it would have turned 0.5 into about 8e-6.
  for (float f : planes) ASSERT_EQ(0.5f, f);
}

TEST_F(HarmonizerFX, APitchMovingEveryBufferKeepsTheWetPathSoundingWithoutAllocating) {
  ASSERT_EQ(ZU_Success, Create(OneVoice(0.0f)));
  std::vector<float> planes(kFrames);
  // Counted after Create(), so the comparison at the end covers the pitch changes alone.
  const unsigned uCalls = alloc.m_uCalls;
  double sum = 0.0;
  for (ZuUInt32 buffer = 0; buffer < 40; ++buffer) {
    // The pitch climbs from -1200 to 1200 cents in steps of 300 and then falls back at once, so
    // every ninth change is a jump of two octaves.
    fx->SetFloat(ZUHARMONIZERPARAMID_VOICE1PITCH, (float)((buffer % 9) * 300) - 1200.0f);
    for (ZuUInt32 i = 0; i < kFrames; ++i) planes[i] = (float)Sine(buffer * kFrames + i, 440.0);
    Run(planes);
    for (float f : planes) ASSERT_TRUE(isfinite(f));
    const double rms = Rms(planes.data(), kFrames);
    // The first four buffers, 2048 frames or two windows, are left out while the voice builds up;
    // the other 36 make up the average.
    if (buffer >= 4) {
      EXPECT_GT(rms, 0.03) << buffer;
      sum += rms;
    }
  }
  EXPECT_GT(sum / 36.0, 0.2);
  EXPECT_EQ(uCalls, alloc.m_uCalls);
}

TEST_F(HarmonizerFX, WithBothVoicesOffEveryChannelOnlyTakesTheDryLevel) {
  ZuTest::HarmonizerBlock b;
  // The sync delay has no wet signal to wait for here, so output frame 0 must be input frame 0 and
  // not silence.
  b.bSyncDry = true;
  b.fDryDb = -6.0f;
  ASSERT_EQ(ZU_Success, Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO)));
  EXPECT_FALSE(FX()->Info().bWetPathEnabled);
  const std::vector<std::vector<float>> out = Stream(2, [](ZuUInt32 i, ZuUInt32 c) { return (float)Sine(i, 200.0 + c); });
  for (ZuUInt32 c = 0; c < 2; ++c)
    for (ZuUInt32 i = 0; i < out[c].size(); ++i)
      ASSERT_FLOAT_EQ(DbToLin(-6.0f) * (float)Sine(i, 200.0 + c), out[c][i]) << c << " " << i;
}

TEST_F(HarmonizerFX, WindowSizesBecomeThePowerOfTwoNearestWithin256To8192) {
  CZuHarmonizerFXParams p;
  EXPECT_EQ(1024u, p.m_Params.uWindowSize);
  struct Case {
    ZuUInt32 bits;
    ZuUInt32 expected;
  };
  // Returns the bit pattern of a float, which lets one table hold both integer and float inputs
  // for the same parameter.
  auto f = [](float x) {
    ZuUInt32 u;
    memcpy(&u, &x, 4);
    return u;
  };
  // Bank integers as they are; engine floats truncated; NaN bits the middle size.
  const Case cases[] = {{0, 256},           {3, 256},           {383, 256},         {384, 512},
                        {1000, 1024},       {1024, 1024},       {3071, 2048},       {3072, 4096},
                        {0x007FFFFF, 8192}, {f(1024.0f), 1024}, {f(700.7f), 512},   {f(1e9f), 8192},
                        {f(-5.0f), 256},    {0x7FC00000, 2048}, {0xFFC00000, 2048}, {0x80000000u, 256}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.bits);
    ASSERT_EQ(ZU_Success, p.SetParam(ZUHARMONIZERPARAMID_WINDOWSIZE, &k.bits, 4));
    EXPECT_EQ(k.expected, p.m_Params.uWindowSize);
  }
  // A bank block's window: the same rounding; 2^31 is the largest size.
  for (ZuUInt32 w : {0u, 3u, 1000u, 0x80000000u}) {
    ZuTest::HarmonizerBlock b;
    b.uWindowSize = w;
    const std::vector<uint8_t> bytes = b.Bytes();
    ASSERT_EQ(ZU_Success, p.SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size()));
    EXPECT_EQ(ZU::ZuPluginWindowSize(w), p.m_Params.uWindowSize);
  }
  EXPECT_EQ(8192u, ZU::ZuPluginWindowSize(0x80000000u));
  EXPECT_EQ(1024u, ZU::ZuPluginWindowSize(1000u));
  // Every size runs: the vocoders always get a plan.
  for (ZuUInt32 w : {0u, 3u, 1000u}) {
    SCOPED_TRACE(w);
    ASSERT_EQ(ZU_Success, Create(OneVoice(700.0f, w)));
    // The change arrives after Create() and is taken up while the stream runs, which is why the
    // size is read from the effect only after Stream().
    fx->SetFloat(ZUHARMONIZERPARAMID_WINDOWSIZE, NAN);
    const std::vector<float> out = Stream(3, [](ZuUInt32 i, ZuUInt32) { return (float)Sine(i, 440.0); })[0];
    EXPECT_EQ(2048u, FX()->Info().Params.uWindowSize);
    for (float x : out) ASSERT_TRUE(isfinite(x));
    fx->Term();
  }
}

TEST_F(HarmonizerFX, LiveValuesAreConvertedAndBounded) {
  CZuHarmonizerFXParams p;
  // A reference, not a copy: the output pointers in the table below see each value as soon as
  // SetParam() stores it.
  const ZuHarmonizerFXParams& v = p.m_Params;
  EXPECT_FALSE(p.m_ParamChangeHandler.HasAnyChanged());
  auto setF = [&](ZuPluginParamID id, float x) { return p.SetParam(id, &x, 4); };
  struct Case {
    ZuPluginParamID id;
    float in;
    const float* pOut;
    float expected;
  };
  const Case cases[] = {
      {ZUHARMONIZERPARAMID_DRYLEVEL, 40.0f, &v.fDryLevel, DbToLin(24.0f)},
      {ZUHARMONIZERPARAMID_DRYLEVEL, -120.0f, &v.fDryLevel, DbToLin(-96.0f)},
      {ZUHARMONIZERPARAMID_WETLEVEL, NAN, &v.fWetLevel, DbToLin(-96.0f)},
      {ZUHARMONIZERPARAMID_VOICE1PITCH, 1200.0f, &v.Voice[0].fPitchFactor, 2.0f},
      {ZUHARMONIZERPARAMID_VOICE1PITCH, -1200.0f, &v.Voice[0].fPitchFactor, 0.5f},
      {ZUHARMONIZERPARAMID_VOICE2PITCH, 1e6f, &v.Voice[1].fPitchFactor, 4.0f},
      {ZUHARMONIZERPARAMID_VOICE2PITCH, -1e6f, &v.Voice[1].fPitchFactor, 0.25f},
      {ZUHARMONIZERPARAMID_VOICE2PITCH, NAN, &v.Voice[1].fPitchFactor, 0.25f},
      {ZUHARMONIZERPARAMID_VOICE2GAIN, -6.0f, &v.Voice[1].fGain, DbToLin(-6.0f)},
      {ZUHARMONIZERPARAMID_VOICE1FILTERGAIN, 30.0f, &v.Voice[0].Filter.fFilterGain, 24.0f},
      {ZUHARMONIZERPARAMID_VOICE2FILTERFREQUENCY, 345.0f, &v.Voice[1].Filter.fFilterFrequency, 345.0f},
      {ZUHARMONIZERPARAMID_VOICE2FILTERQFACTOR, 3.0f, &v.Voice[1].Filter.fFilterQFactor, 3.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.id << " " << k.in);
    // Clearing the flags before each row proves that this very call marked its parameter.
    p.m_ParamChangeHandler.ResetAllParamChanged();
    EXPECT_EQ(ZU_Success, setF(k.id, k.in));
    EXPECT_FLOAT_EQ(k.expected, *k.pOut);
    EXPECT_TRUE(p.m_ParamChangeHandler.HasChanged((ZuUInt32)k.id));
  }
  // Enumerations and switches.
  const ZuUInt32 six = 6;
  EXPECT_EQ(ZU_Success, p.SetParam(ZUHARMONIZERPARAMID_INPUT, &six, 4));
  EXPECT_EQ(6u, v.eInputType);
  EXPECT_EQ(ZU_Success, setF(ZUHARMONIZERPARAMID_INPUT, 2.5f));
  EXPECT_EQ(2u, v.eInputType);
  EXPECT_EQ(ZU_Success, setF(ZUHARMONIZERPARAMID_VOICE2FILTERTYPE, 4.9f));
  EXPECT_EQ(4u, v.Voice[1].Filter.eFilterType);
  EXPECT_EQ(ZU_Success, setF(ZUHARMONIZERPARAMID_VOICE1FILTERTYPE, 100.0f));
  EXPECT_EQ(7u, v.Voice[0].Filter.eFilterType);
  EXPECT_EQ(ZU_Success, setF(ZUHARMONIZERPARAMID_VOICE2ENABLE, 1.0f));
  EXPECT_TRUE(v.Voice[1].bEnable);
  EXPECT_FALSE(v.Voice[0].bEnable);
  // Short sizes, null values and unknown IDs.
  const ZuHarmonizerFXParams before = v;
  const float x = 3.0f;
  // The value itself is valid, so the size alone causes the refusal.
  for (ZuUInt32 size = 0; size < 4; ++size) {
    EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZUHARMONIZERPARAMID_DRYLEVEL, &x, size));
    EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZUHARMONIZERPARAMID_WINDOWSIZE, &x, size));
  }
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZUHARMONIZERPARAMID_SYNCDRY, &x, 0));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZUHARMONIZERPARAMID_VOICE1GAIN, nullptr, 4));
  p.m_ParamChangeHandler.ResetAllParamChanged();
  // Unknown IDs count as success, but they must neither change a value nor raise a change flag.
  EXPECT_EQ(ZU_Success, p.SetParam(999, &x, 4));
  EXPECT_EQ(ZU_Success, p.SetParam(20, &x, 4));
  EXPECT_EQ(ZU_Success, p.SetParam(-3, &x, 4));
  EXPECT_FALSE(p.m_ParamChangeHandler.HasAnyChanged());
  EXPECT_EQ(0, memcmp(&before, &v, sizeof(v)));
}

TEST_F(HarmonizerFX, BlocksAreReadBoundedAndCutBlocksRefused) {
  ZuTest::HarmonizerBlock b;
  // The fields are enable, pitch, gain, filter type, filter gain, filter frequency and Q. The
  // second voice goes past the limits: -1e6 cents ends at a factor of 0.25, 1e9 dB at 24 dB, and
  // type 99 at 7.
  b.voice[0] = {true, 700.0f, -3.0f, 4, 30.0f, 2000.0f, 0.7f};
  b.voice[1] = {true, -1e6f, 1e9f, 99, -2.0f, 500.0f, 2.0f};
  b.uInputType = 6;
  b.fDryDb = -6.0f;
  b.fWetDb = -200.0f;
  b.uWindowSize = 1000;
  b.bProcessLFE = true;
  b.bSyncDry = true;
  const std::vector<uint8_t> bytes = b.Bytes();
  ASSERT_EQ(68u, bytes.size());
  CZuHarmonizerFXParams p;
  ASSERT_EQ(ZU_Success, p.SetParamsBlock(bytes.data(), 68));
  const ZuHarmonizerFXParams& v = p.m_Params;
  EXPECT_TRUE(v.Voice[0].bEnable);
  EXPECT_FLOAT_EQ(exp2f(700.0f * 0.00083333335f), v.Voice[0].fPitchFactor);
  EXPECT_FLOAT_EQ(DbToLin(-3.0f), v.Voice[0].fGain);
  EXPECT_EQ(4u, v.Voice[0].Filter.eFilterType);
  // The block path differs from the live one here: SetParam() limits a filter gain of 30 to 24.
  EXPECT_EQ(30.0f, v.Voice[0].Filter.fFilterGain);  // kept as written
  EXPECT_EQ(2000.0f, v.Voice[0].Filter.fFilterFrequency);
  EXPECT_FLOAT_EQ(0.7f, v.Voice[0].Filter.fFilterQFactor);
  EXPECT_FLOAT_EQ(0.25f, v.Voice[1].fPitchFactor);
  EXPECT_FLOAT_EQ(DbToLin(24.0f), v.Voice[1].fGain);
  EXPECT_EQ(7u, v.Voice[1].Filter.eFilterType);
  EXPECT_EQ(6u, v.eInputType);
  EXPECT_FLOAT_EQ(DbToLin(-6.0f), v.fDryLevel);
  EXPECT_FLOAT_EQ(DbToLin(-96.0f), v.fWetLevel);
  EXPECT_EQ(1024u, v.uWindowSize);
  EXPECT_TRUE(v.bProcessLFE);
  EXPECT_TRUE(v.bSyncDry);
  for (ZuUInt32 id = 0; id < ZUHARMONIZERPARAMID_NUM_PARAMS; ++id) EXPECT_TRUE(p.m_ParamChangeHandler.HasChanged(id));
  // The clone gets an allocator of its own, so its balance can be checked apart from the
  // fixture's.
  ZuTest::CountingPluginAlloc a;
  IZuPluginParam* pClone = p.Clone(&a);
  ASSERT_NE(nullptr, pClone);
  EXPECT_EQ(0, memcmp(&v, &static_cast<CZuHarmonizerFXParams*>(pClone)->m_Params, sizeof(v)));
  EXPECT_TRUE(static_cast<CZuHarmonizerFXParams*>(pClone)->m_ParamChangeHandler.HasChanged(19));
  pClone->Term(&a);
  EXPECT_EQ(0, a.m_iLive);
  const ZuHarmonizerFXParams before = v;
  // Removes 1 to 68 bytes from the end; the last round leaves nothing and passes null with size 0.
  // The values must survive every refusal, so no part of a cut block may be stored.
  for (size_t cut = 1; cut <= 68; ++cut) {
    const std::vector<uint8_t> shorter = b.Bytes(cut);
    EXPECT_EQ(ZU_InvalidParameter,
              p.SetParamsBlock(shorter.empty() ? nullptr : shorter.data(), (ZuUInt32)shorter.size()));
  }
  EXPECT_EQ(0, memcmp(&before, &v, sizeof(v)));
}

TEST_F(HarmonizerFX, AllocationFailureAtEachInitStepIsReportedAndTermFreesAll) {
  ZuTest::HarmonizerBlock b = OneVoice(700.0f, 256);
  b.voice[1] = {true, -500.0f, 0.0f, 2, 3.0f, 1000.0f, 1.0f};
  b.voice[0].uFilterType = 4;
  b.bSyncDry = true;
  bool bSucceeded = false;
  // Each round fails one allocation later. The first success means the failing number lies past
  // the last request, so every step of the setup has been tried; the bound of 200 only stops a
  // loop that never succeeds.
  for (unsigned n = 1; n < 200 && !bSucceeded; ++n) {
    SCOPED_TRACE(n);
    alloc.m_uCalls = 0;
    alloc.m_uFailAt = n + 2;  // after the parameter object and its clone
    const ZURESULT res = Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1));
    bSucceeded = res == ZU_Success;
    if (!bSucceeded) {
      EXPECT_TRUE(res == ZU_InsufficientMemory || res == ZU_Fail) << res;
    }
    // The effect is destroyed whether or not Create() worked, so a half-built one must free
    // exactly what it had obtained.
    fx.reset();
    EXPECT_EQ(0, alloc.m_iLive);
  }
  EXPECT_TRUE(bSucceeded);
  alloc.m_uFailAt = 0;
}

TEST_F(HarmonizerFX, AFailedRebuildPassesTheBufferAndIsRetried) {
  ZuTest::HarmonizerBlock b = OneVoice(700.0f, 256);
  b.voice[0].uFilterType = 4;
  b.bSyncDry = true;
  ASSERT_EQ(ZU_Success, Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO)));
  for (unsigned n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    // Growing windows: the block is taken again too.
    fx->SetFloat(ZUHARMONIZERPARAMID_WINDOWSIZE, n % 2 ? 2048.0f : 512.0f);
    // Restarting the count after setup makes n refer to the requests of the rebuild alone.
    alloc.m_uCalls = 0;
    alloc.m_uFailAt = n;
    std::vector<float> planes(2 * kFrames, 0.5f);
    Run(planes);
    // A rebuild that needs fewer than n allocations never reaches the failing one, and then this
    // first Run() has already succeeded.
    const bool bFailed = alloc.m_uCalls >= n;
    alloc.m_uFailAt = 0;
    if (bFailed) {
      for (float f : planes) ASSERT_EQ(0.5f, f);
      // The flag staying set is what makes the next Run() try the rebuild again; that one must
      // succeed and clear it.
      EXPECT_TRUE(Params()->m_ParamChangeHandler.HasChanged(ZUHARMONIZERPARAMID_WINDOWSIZE));
      Run(planes);
    }
    EXPECT_FALSE(Params()->m_ParamChangeHandler.HasAnyChanged());
    for (float f : planes) ASSERT_TRUE(isfinite(f));
  }
}

// With FENVO_FUZZ_SEED_DIR set, writes this effect's seeds of fuzz_plugin_params there (its index in
// the target's table is 19): blocks from the writer on each layout, then live changes.
TEST(HarmonizerFXSeeds, WritesFuzzSeedsWhenAsked) {
  const char* dir = getenv("FENVO_FUZZ_SEED_DIR");
  // The skip leaves the test body, so dir is never null below. An ordinary run writes no files.
  if (!dir) GTEST_SKIP() << "no seed folder asked for";
  ZuTest::HarmonizerBlock a = OneVoice(700.0f, 256), b = OneVoice(-1200.0f, 3);
  b.voice[1] = {true, 2400.0f, -3.0f, 5, 3.0f, 800.0f, 1.0f};
  b.bSyncDry = true;
  b.uInputType = ZUINPUTTYPE_LEFTONLY;
  const std::vector<uint8_t> blocks[2] = {a.Bytes(), b.Bytes()};
  // Pairs of parameter ID and value. Every value is a float, even for switches and enumerations,
  // as in the live changes above.
  const std::vector<std::pair<int16_t, float>> changes = {{7, 1200.0f}, {5, 300.0f}, {0, 2.0f}, {16, 9.0f}, {13, 0.0f}};
  EXPECT_TRUE(ZuTest::WriteFuzzSeeds(dir, "harmonizer", 19, {blocks[0], blocks[1]}, changes));
}

}  // namespace

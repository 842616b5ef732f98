// The Pitch shifter effect through its record: window and line lengths, the output frequency of a sine
// for each transposition, the delay of a factor of 1, routing on 5.1 for each input type, dry/wet
// alignment, tails, short buffers, the dry ramp, bad values and allocation failures.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuPitchShifter/ZuPitchShifterFX.h"
#include "SoundEngine/Plugins/Effects/ZuPitchShifter/ZuPitchShifterFXFactory.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

using namespace ZuPitchShifter;

const ZuUInt32 kID = 136;
const ZuUInt32 kRate = 48000;
const ZuUInt16 kFrames = 512;
const double kPi = 3.14159265358979323846;

// A hash of frame and channel with no state, so a test can work out what a delayed output must be,
// such as Noise(i - H, c), without storing the input. Sixteen bits scaled by 32768 give values in
// [-1, 1), and the channel number makes swapped channels show.
float Noise(ZuUInt32 i, ZuUInt32 ch) {
  ZuUInt32 s = (i + 1) * 2654435761u ^ (ch + 1) * 40503u;
  s ^= s >> 13;
  s *= 0x5bd1e995u;
  s ^= s >> 15;
  return (float)(s & 0xFFFF) / 32768.0f - 1.0f;
}

// The constant is log2(10) / 20, so -6.0206 dB gives 0.5 and -96 dB about 1.6e-5.
float DbToLin(float in_fDb) { return exp2f(in_fDb * 0.1660964f); }

// The frequency of the strongest component between in_fLo and in_fHi Hz: a Hann-windowed DFT on a
// 0.5 Hz grid, refined by a parabola through the three largest points.
double PeakFrequency(const std::vector<float>& in_x, double in_fRate, double in_fLo, double in_fHi) {
  const size_t n = in_x.size();
  std::vector<double> w(n);
  // The window fades both ends to zero, so a sine that does not fit a whole number of cycles leaks
  // less into other frequencies.
  for (size_t i = 0; i < n; ++i) w[i] = in_x[i] * (0.5 - 0.5 * cos(2.0 * kPi * (double)i / (double)n));
  const double step = 0.5;
  std::vector<double> mag;
  for (double f = in_fLo; f <= in_fHi; f += step) {
    double re = 0.0, im = 0.0;
    const double dw = 2.0 * kPi * f / in_fRate;
    for (size_t i = 0; i < n; ++i) {
      re += w[i] * cos(dw * (double)i);
      im -= w[i] * sin(dw * (double)i);
    }
    mag.push_back(sqrt(re * re + im * im));
  }
  // The search leaves out both end points so that k - 1 and k + 1 exist; the span must cover at
  // least three grid points.
  size_t k = 1;
  for (size_t i = 1; i + 1 < mag.size(); ++i)
    if (mag[i] > mag[k]) k = i;
  const double a = mag[k - 1], b = mag[k], c = mag[k + 1];
  const double den = a - 2.0 * b + c;
  // Offset of the parabola's top from k, in grid steps. Magnitudes 1, 3, 2 give 0.5 * (1 - 2) / (1
  // - 6 + 2) = 0.167, towards the larger neighbour. Three points on a line have no top and keep k.
  const double d = den != 0.0 ? 0.5 * (a - c) / den : 0.0;
  return in_fLo + ((double)k + d) * step;
}

// Create builds an effect on the fixture's allocator and stores the channel layout that Run and
// Stream use. Run handles one buffer and keeps the resulting state and frame count; Stream calls
// it repeatedly. A test that creates several effects ends each one before the next.
class PitchShifterFX : public testing::Test {
 protected:
  ZURESULT Create(const ZuTest::PitchShifterBlock& in_block,
                  ZuChannelConfig in_cfg = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO),
                  ZuUInt32 in_uRate = kRate) {
    EXPECT_NE(nullptr, ZuPitchShifterFX_linkonceonly);
    fx.reset(new ZuTest::EffectUnderTest(alloc, kID));
    // Set before Create so that the effect is initialised with the buffer length that Run's planes
    // have.
    fx->Context().Global().m_uMaxBufferLength = kFrames;
    cfg = in_cfg;
    return fx->Create(in_block.Bytes(), ZuTest::EffectFormat(in_uRate, in_cfg));
  }
  // The effect has to go first; what its destruction leaves allocated is then counted as a leak.
  void TearDown() override {
    fx.reset();
    EXPECT_EQ(0, alloc.m_iLive);
  }
  CZuPitchShifterFX* FX() { return static_cast<CZuPitchShifterFX*>(fx->FX()); }
  CZuPitchShifterFXParams* Params() { return static_cast<CZuPitchShifterFXParams*>(fx->Params()); }
  // One buffer of in_uValid frames (planes of kFrames) through Execute.
  void Run(std::vector<float>& io_planes, ZuUInt16 in_uValid = kFrames, ZURESULT in_eState = ZU_DataReady) {
    ZuAudioBuffer io;
    // The planes are processed in place: io_planes is input and output at once. They lie kFrames
    // apart even when fewer frames are valid.
    io.AttachContiguousDeinterleavedData(io_planes.data(), kFrames, in_uValid, cfg);
    io.eState = in_eState;
    fx->FX()->Execute(&io);
    // The buffer is local to this call, so its results are copied out for the test to check.
    state = io.eState;
    valid = io.uValidFrames;
  }
  // in_uBuffers buffers of a signal per channel; the output of channel in_uOut, concatenated.
  template <typename Signal>
  std::vector<float> Stream(ZuUInt32 in_uBuffers, Signal in_signal, ZuUInt32 in_uOut = 0) {
    std::vector<float> out, planes((size_t)cfg.uNumChannels * kFrames);
    for (ZuUInt32 b = 0; b < in_uBuffers; ++b) {
      // The signal gets a frame number that starts at 0 in each Stream call; a test that continues
      // a signal over several calls adds the offset itself.
      for (ZuUInt32 c = 0; c < cfg.uNumChannels; ++c)
        for (ZuUInt32 i = 0; i < kFrames; ++i) planes[c * kFrames + i] = in_signal(b * kFrames + i, c);
      Run(planes);
      out.insert(out.end(), planes.begin() + in_uOut * kFrames, planes.begin() + (in_uOut + 1) * kFrames);
    }
    return out;
  }

  // Declared before fx so that it outlives the effect that allocates from it.
  ZuTest::CountingPluginAlloc alloc;
  std::unique_ptr<ZuTest::EffectUnderTest> fx;
  ZuChannelConfig cfg;
  ZURESULT state = ZU_DataReady;
  ZuUInt16 valid = 0;
};

TEST_F(PitchShifterFX, WindowGivesLineTailAndDryDelayLengths) {
  struct Case {
    float fMs;
    // At 44100 Hz, 50 ms is 2205 frames: the tail keeps 2205, the line is rounded up to a multiple
    // of 8, 2208, and the dry delay is half the window rounded down to a multiple of 4, 1100. For
    // 0.1 ms the 4.8 frames give a tail of 4, and their half rounds down to 0.
    ZuUInt32 uRate, uLine, uTail, uDry;
  };
  // 0 ms and NaN give the shortest line of 8; 1e9 ms is a minute.
  const Case cases[] = {{50.0f, 48000, 2400, 2400, 1200}, {50.0f, 44100, 2208, 2205, 1100},
                        {0.0f, 48000, 8, 0, 0},           {-5.0f, 48000, 8, 0, 0},
                        {NAN, 48000, 8, 0, 0},            {1e9f, 8000, 480000, 480000, 240000},
                        {0.1f, 48000, 8, 4, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.fMs << " ms at " << k.uRate);
    ZuTest::PitchShifterBlock b;
    b.fDelayTimeMs = k.fMs;
    // Without it there would be no dry delay to measure; a mono layout gives exactly one.
    b.bSyncDry = true;
    ASSERT_EQ(ZU_Success, Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO), k.uRate));
    EXPECT_EQ(k.uLine, FX()->Info().PitchShifter.DelayLength());
    EXPECT_EQ(k.uTail, FX()->Info().uTailLength);
    ASSERT_EQ(1u, FX()->Info().DryDelay.Count());
    EXPECT_EQ(k.uDry, FX()->Info().DryDelay.Get(0)->Length());
    // A live change to the same bad window rebuilds to the same lengths and the effect runs finite.
    fx->SetFloat(ZUPITCHSHIFTERPARAMID_DELAYTIME, k.fMs);
    // Any factor other than 1 makes the taps move, which tests the reads in a line as short as 8
    // frames.
    fx->SetFloat(ZUPITCHSHIFTERPARAMID_PITCH, 700.0f);
    std::vector<float> out = Stream(3, [](ZuUInt32 i, ZuUInt32) { return Noise(i, 0); });
    EXPECT_EQ(k.uLine, FX()->Info().PitchShifter.DelayLength());
    for (float f : out) ASSERT_TRUE(isfinite(f));
    fx->Term();
  }
}

TEST_F(PitchShifterFX, AFactorOfOneDelaysTheWetSignalByHalfTheLine) {
  for (ZuUInt32 rate : {48000u, 44100u}) {
    SCOPED_TRACE(rate);
    ZuTest::PitchShifterBlock b;
    // The lowest dry level is not silence: about 1.6e-5 of the input remains, so the expected
    // values below include it.
    b.fDryDb = -96.0f;
    ASSERT_EQ(ZU_Success, Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO), rate));
    // Half of the rounded line: 1200 frames at 48000 Hz and 1104 at 44100 Hz.
    const ZuUInt32 H = FX()->Info().PitchShifter.DelayLength() / 2;
    std::vector<float> out = Stream(8, [](ZuUInt32 i, ZuUInt32) { return Noise(i, 0); });
    const float fDry = DbToLin(-96.0f);
    for (ZuUInt32 i = 0; i < out.size(); ++i) {
      // Until H frames have gone in, the tap reads the line's initial silence.
      const float wet = i >= H ? Noise(i - H, 0) : 0.0f;
      ASSERT_NEAR(wet + fDry * Noise(i, 0), out[i], 1e-6f) << i;
    }
    // A fifth up for a while moves the taps; going back to exactly 1 recentres them at once.
    fx->SetFloat(ZUPITCHSHIFTERPARAMID_PITCH, 700.0f);
    // Frame numbers carry on from the 8 buffers before, so the line holds one unbroken signal
    // across the pitch changes.
    out = Stream(3, [](ZuUInt32 i, ZuUInt32) { return Noise(i + 8 * kFrames, 0); });
    fx->SetFloat(ZUPITCHSHIFTERPARAMID_PITCH, 0.0f);
    // The first outputs are input from before the change, frame 11 * 512 - H onwards. They match
    // only if the line kept its audio and the taps are back at H from the first frame, with no
    // glide.
    out = Stream(1, [](ZuUInt32 i, ZuUInt32) { return Noise(i + 11 * kFrames, 0); });
    for (ZuUInt32 i = 0; i < out.size(); ++i)
      ASSERT_NEAR(Noise(11 * kFrames + i - H, 0) + fDry * Noise(11 * kFrames + i, 0), out[i], 1e-6f) << i;
    fx->Term();
  }
}

TEST_F(PitchShifterFX, ASineIsTransposedByTheCentsGiven) {
  const float kCents[] = {700.0f, -700.0f, 1200.0f, -1200.0f, 2400.0f};
  for (float cents : kCents) {
    SCOPED_TRACE(cents);
    ZuTest::PitchShifterBlock b;
    b.fDryDb = -96.0f;
    b.fPitchCents = cents;
    ASSERT_EQ(ZU_Success, Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO)));
    // 48 buffers are 24576 frames; the 8192 not analysed are well over the 2400 frames of the
    // line.
    std::vector<float> out =
        Stream(48, [](ZuUInt32 i, ZuUInt32) { return (float)(0.5 * sin(2.0 * kPi * 1000.0 * i / kRate)); });
    // After the line has filled: 16384 frames, about 3 Hz between DFT bins. The peak must lie inside
    // the scanned span (a wrong transposition puts it at an edge).
    const std::vector<float> tail(out.end() - 16384, out.end());
    // 1200 cents are an octave: -1200 gives 500 Hz, 2400 gives 4000 Hz and 700 about 1498 Hz.
    const double expected = 1000.0 * pow(2.0, cents / 1200.0);
    const double found = PeakFrequency(tail, kRate, expected - 100.0, expected + 100.0);
    EXPECT_NEAR(expected, found, 2.0);
    fx->Term();
  }
}

TEST_F(PitchShifterFX, EachInputTypeTransposesItsChannelsOfAFiveOneBuffer) {
  // Buffer order of 5.1: front left, front right, centre, side left, side right, LFE.
  struct Case {
    // The flag for the LFE works apart from the input type: with CENTER it adds the LFE to the
    // centre channel, and with ASINPUT its absence leaves the LFE out.
    ZuUInt32 uType;
    bool bLFE;
    bool bTransposed[6];
  };
  const Case cases[] = {{ZUINPUTTYPE_ASINPUT, false, {1, 1, 1, 1, 1, 0}},
                        {ZUINPUTTYPE_ASINPUT, true, {1, 1, 1, 1, 1, 1}},
                        {ZUINPUTTYPE_CENTER, false, {0, 0, 1, 0, 0, 0}},
                        {ZUINPUTTYPE_CENTER, true, {0, 0, 1, 0, 0, 1}},
                        {ZUINPUTTYPE_STEREO, false, {1, 1, 0, 0, 0, 0}},
                        {ZUINPUTCHANNELTYPE_3POINT0, false, {1, 1, 1, 0, 0, 0}},
                        {ZUINPUTTYPE_4POINT0, false, {1, 1, 0, 1, 1, 0}},
                        {ZUINPUTTYPE_5POINT0, true, {1, 1, 1, 1, 1, 1}},
                        // An unknown type before any valid one: nothing is transposed.
                        {6, false, {0, 0, 0, 0, 0, 0}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.uType << " lfe " << k.bLFE);
    ZuTest::PitchShifterBlock b;
    b.uInputType = k.uType;
    b.bProcessLFE = k.bLFE;
    // The dry gain applies to the six channels alike, so an untransposed one comes out at -6 dB
    // and not at its input level.
    b.fDryDb = -6.0f;
    b.fDelayTimeMs = 10.0f;  // 480 frames: H = 240
    ASSERT_EQ(ZU_Success, Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1)));
    std::vector<float> planes(6 * kFrames);
    for (ZuUInt32 c = 0; c < 6; ++c)
      for (ZuUInt32 i = 0; i < kFrames; ++i) planes[c * kFrames + i] = Noise(i, c);
    // One buffer is enough: of its 512 frames, the last 272 carry the wet signal.
    Run(planes);
    const float fDry = DbToLin(-6.0f);
    for (ZuUInt32 c = 0; c < 6; ++c) {
      SCOPED_TRACE(c);
      for (ZuUInt32 i = 0; i < kFrames; ++i) {
        // The pitch is left at a factor of 1, so transposed here means delayed by 240 frames and
        // added; that makes the routing checkable sample by sample.
        const float wet = k.bTransposed[c] && i >= 240 ? Noise(i - 240, c) : 0.0f;
        ASSERT_NEAR(fDry * Noise(i, c) + wet, planes[c * kFrames + i], 1e-5f) << i;
      }
    }
    fx->Term();
  }
}

TEST_F(PitchShifterFX, SyncDryAlignsTheDrySignalWithTheWetOne) {
  ZuTest::PitchShifterBlock b;
  b.bSyncDry = true;
  b.fWetDb = -6.0f;
  ASSERT_EQ(ZU_Success, Create(b));
  std::vector<float> out = Stream(6, [](ZuUInt32 i, ZuUInt32 c) { return Noise(i, c); }, 1);
  // With both paths 1200 frames late, dry at 1 and wet at about 0.501 add up to a single gain of
  // 1.501. Any misalignment would mix two different noise samples.
  const float g = 1.0f + DbToLin(-6.0f);
  for (ZuUInt32 i = 0; i < out.size(); ++i) ASSERT_NEAR(i >= 1200 ? g * Noise(i - 1200, 1) : 0.0f, out[i], 1e-5f) << i;
  // Switching sync dry off live drops the dry delay at once; the wet path keeps its line.
  fx->SetFloat(ZUPITCHSHIFTERPARAMID_SYNCDRY, 0.0f);
  // The signal starts again at frame 0. Dry is therefore the new Noise(i), while the wet path
  // still plays the end of the first run, from frame 3072 - 1200 = 1872.
  out = Stream(1, [](ZuUInt32 i, ZuUInt32 c) { return Noise(i, c); }, 1);
  EXPECT_EQ(0u, FX()->Info().DryDelay.Count());
  for (ZuUInt32 i = 0; i < out.size(); ++i)
    ASSERT_NEAR(Noise(i, 1) + DbToLin(-6.0f) * Noise(6 * kFrames - 1200 + i, 1), out[i], 1e-5f) << i;
}

TEST_F(PitchShifterFX, TheTailRingsForOneWindowAfterTheInputEnds) {
  ZuTest::PitchShifterBlock b;
  b.fDelayTimeMs = 20.0f;  // 960 frames
  ASSERT_EQ(ZU_Success, Create(b));
  std::vector<float> planes(2 * kFrames, 0.25f);
  // The input ends inside this buffer: 300 real frames, then 212 frames of tail that fill it up to
  // 512.
  Run(planes, 300, ZU_NoMoreData);
  EXPECT_EQ(ZU_DataReady, state);
  EXPECT_EQ(kFrames, valid);
  // 960 - 212 padded frames = 748 left: two more buffers, the second one the end.
  std::fill(planes.begin(), planes.end(), 0.0f);
  // This buffer takes 512 of the 748 tail frames and leaves 236, so more data is still announced.
  Run(planes, 0, ZU_NoMoreData);
  EXPECT_EQ(ZU_DataReady, state);
  // The input is now zero, so what sounds comes from the line: with a delay of 480, the first 300
  // frames play at 480 to 779, and this buffer starts at 512.
  float fEnergy = 0.0f;
  for (float f : planes) fEnergy += f * f;
  EXPECT_GT(fEnergy, 0.0f);
  // The remaining 236 frames fit in this buffer, so it reports the end; the call after it has
  // nothing left and returns no frames.
  Run(planes, 0, ZU_NoMoreData);
  EXPECT_EQ(ZU_NoMoreData, state);
  Run(planes, 0, ZU_NoMoreData);
  EXPECT_EQ(ZU_NoMoreData, state);
  EXPECT_EQ(0, valid);
}

TEST_F(PitchShifterFX, ShortBuffersPassUntouchedAndDryRampsStayWithinTheirTarget) {
  ZuTest::PitchShifterBlock b;
  b.uInputType = ZUINPUTTYPE_CENTER;  // stereo: nothing transposed, the dry level alone
  ASSERT_EQ(ZU_Success, Create(b));
  std::vector<float> planes(2 * kFrames, 1.0f);
  fx->SetFloat(ZUPITCHSHIFTERPARAMID_DRYLEVEL, -96.0f);
  // Fewer than 32 frames: the buffer is left as it was, and the new level is not taken up either.
  // The next ramp still starts at 1 and not at -96 dB.
  Run(planes, 28);
  for (float f : planes) ASSERT_EQ(1.0f, f);
  // 1 to 0.5 (-6.0206 dB) over 32 frames: the last frame at 0.515625.
  fx->SetFloat(ZUPITCHSHIFTERPARAMID_DRYLEVEL, 20.0f * log10f(0.5f));
  Run(planes, 32);
  // Computed from the same decibel value as the one set, so that rounding in the conversion does
  // not count as an error.
  const float fHalf = DbToLin(20.0f * log10f(0.5f));
  EXPECT_FLOAT_EQ(1.0f, planes[0]);
  // The ramp steps before reaching its target: frame i has 1 - i / 64, so frame 31 is 1 - 31 / 64
  // = 0.515625 and 0.5 itself would be frame 32.
  EXPECT_NEAR(1.0f + 31.0f * (fHalf - 1.0f) / 32.0f, planes[31], 1e-6f);
  EXPECT_NEAR(0.515625f, planes[31], 1e-4f);
  // Back to 1 over 35 frames: ramped over 32, the three past them at the target, never above it.
  std::fill(planes.begin(), planes.end(), 1.0f);
  fx->SetFloat(ZUPITCHSHIFTERPARAMID_DRYLEVEL, 0.0f);
  Run(planes, 35);
  // The way back starts where the last ramp was heading, at 0.5, and climbs by 1 / 64 a frame to
  // 0.984375 at frame 31.
  for (ZuUInt32 i = 0; i < 32; ++i) EXPECT_NEAR(fHalf + i * (1.0f - fHalf) / 32.0f, planes[i], 1e-6f) << i;
  for (ZuUInt32 i = 32; i < 35; ++i) EXPECT_EQ(1.0f, planes[i]) << i;
}

TEST_F(PitchShifterFX, APitchMovingEveryBufferKeepsTheWetPathSounding) {
  ZuTest::PitchShifterBlock b;
  b.fDryDb = -96.0f;
  ASSERT_EQ(ZU_Success, Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO)));
  std::vector<float> planes(kFrames);
  ZuUInt32 n = 0;
  for (ZuUInt32 buffer = 0; buffer < 40; ++buffer) {
    // Runs from -1200 to 1200 cents in steps of 300, then drops back by two octaves every ninth
    // buffer. The fifth value is 0, so the factor of exactly 1 is crossed as well.
    fx->SetFloat(ZUPITCHSHIFTERPARAMID_PITCH, (float)((buffer % 9) * 300) - 1200.0f);
    // n runs on across buffers, so the sine has no jumps of its own.
    for (ZuUInt32 i = 0; i < kFrames; ++i, ++n) planes[i] = (float)sin(2.0 * kPi * 440.0 * n / kRate);
    Run(planes);
    double e = 0.0;
    for (float f : planes) {
      ASSERT_TRUE(isfinite(f));
      e += (double)f * f;
    }
    // The first three buffers, 1536 frames, are left out while the line fills. A full sine has an
    // RMS of 0.707; the limit of 0.2 leaves room for dips where the taps are blended but not for a
    // silent path.
    if (buffer >= 3) {
      EXPECT_GT(sqrt(e / kFrames), 0.2) << buffer;
    }
  }
}

TEST_F(PitchShifterFX, TheFilterShapesOnlyTheWetSignal) {
  // A 6 kHz sine, wet only through a 300 Hz low-pass, then the filter removed live.
  ZuTest::PitchShifterBlock b;
  b.fDryDb = -96.0f;
  b.uFilterType = ZUFILTERTYPE_LOWPASS;
  b.fFilterFrequency = 300.0f;
  b.fFilterQ = 0.707f;
  ASSERT_EQ(ZU_Success, Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO)));
  // 6000 Hz is eight frames a cycle, so the 4096 frames of one stream are 512 whole cycles and the
  // second stream joins the first without a jump.
  auto sine = [](ZuUInt32 i, ZuUInt32) { return (float)sin(2.0 * kPi * 6000.0 * i / kRate); };
  auto rms = [](const std::vector<float>& v, size_t from) {
    double e = 0.0;
    for (size_t i = from; i < v.size(); ++i) e += (double)v[i] * v[i];
    return sqrt(e / (double)(v.size() - from));
  };
  // The first 2048 frames cover the wet delay of 1200 and the filter's settling. An unfiltered
  // sine would have an RMS of 0.707, which the check after the removal comes close to.
  EXPECT_LT(rms(Stream(8, sine), 2048), 0.01);
  fx->SetFloat(ZUPITCHSHIFTERPARAMID_FILTERTYPE, 0.0f);
  EXPECT_GT(rms(Stream(8, sine), 2048), 0.6);
  EXPECT_EQ(nullptr, FX()->Info().Filter);
}

TEST_F(PitchShifterFX, LiveValuesAreConvertedBoundedAndReadAsIntegersOrFloats) {
  CZuPitchShifterFXParams p;
  // A reference, so each change made through p is visible here at once.
  const ZuPitchShifterFXParams& v = p.m_Params;
  EXPECT_EQ(1.0f, v.fDryLevel);
  EXPECT_EQ(50.0f, v.fDelayTime);
  EXPECT_EQ(1.0f, v.Voice.fPitchFactor);
  EXPECT_EQ(1.0f, v.Voice.Filter.fFilterGain);
  EXPECT_FALSE(p.m_ParamChangeHandler.HasAnyChanged());
  // Both helpers pass four bytes; one holds a float's bits and the other an integer's, and
  // SetParam has to tell them apart for the enumerations.
  auto setF = [&](ZuPluginParamID id, float f) { return p.SetParam(id, &f, 4); };
  auto setU = [&](ZuPluginParamID id, ZuUInt32 u) { return p.SetParam(id, &u, 4); };
  struct FloatCase {
    ZuPluginParamID id;
    float in;
    const float* pOut;
    float expected;
  };
  // Values are stored in the form the processing uses: cents become a factor bounded to two
  // octaves, 0.25 to 4, and the two levels become linear gains with a maximum of 24 dB. The filter
  // gain stays in dB. NaN ends at the lower bound.
  const FloatCase cases[] = {
      {ZUPITCHSHIFTERPARAMID_PITCH, 1200.0f, &v.Voice.fPitchFactor, 2.0f},
      {ZUPITCHSHIFTERPARAMID_PITCH, 1e6f, &v.Voice.fPitchFactor, 4.0f},
      {ZUPITCHSHIFTERPARAMID_PITCH, -1e6f, &v.Voice.fPitchFactor, 0.25f},
      {ZUPITCHSHIFTERPARAMID_PITCH, NAN, &v.Voice.fPitchFactor, 0.25f},
      {ZUPITCHSHIFTERPARAMID_DRYLEVEL, 100.0f, &v.fDryLevel, DbToLin(24.0f)},
      {ZUPITCHSHIFTERPARAMID_WETLEVEL, NAN, &v.fWetLevel, DbToLin(-96.0f)},
      {ZUPITCHSHIFTERPARAMID_DELAYTIME, 1e9f, &v.fDelayTime, 60000.0f},
      {ZUPITCHSHIFTERPARAMID_DELAYTIME, NAN, &v.fDelayTime, 0.0f},
      {ZUPITCHSHIFTERPARAMID_FILTERGAIN, -50.0f, &v.Voice.Filter.fFilterGain, -24.0f},
      {ZUPITCHSHIFTERPARAMID_FILTERFREQUENCY, 123.0f, &v.Voice.Filter.fFilterFrequency, 123.0f},
  };
  for (const FloatCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.id << " " << k.in);
    // Cleared first, so that the changed flag checked below comes from this call.
    p.m_ParamChangeHandler.ResetAllParamChanged();
    EXPECT_EQ(ZU_Success, setF(k.id, k.in));
    EXPECT_FLOAT_EQ(k.expected, *k.pOut);
    EXPECT_TRUE(p.m_ParamChangeHandler.HasChanged((ZuUInt32)k.id));
  }
  // Enumerations: a bank integer as is, a float truncated; filter types saturate at the last.
  EXPECT_EQ(ZU_Success, setU(ZUPITCHSHIFTERPARAMID_INPUT, 4));
  // The integer 4 read as a float would be a denormal next to zero and truncate to 0, so getting 4
  // shows that the bits were taken as an integer.
  EXPECT_EQ(4u, v.eInputType);
  EXPECT_EQ(ZU_Success, setF(ZUPITCHSHIFTERPARAMID_INPUT, 2.9f));
  EXPECT_EQ(2u, v.eInputType);
  EXPECT_EQ(ZU_Success, setF(ZUPITCHSHIFTERPARAMID_FILTERTYPE, 3.7f));
  EXPECT_EQ(3u, v.Voice.Filter.eFilterType);
  EXPECT_EQ(ZU_Success, setF(ZUPITCHSHIFTERPARAMID_FILTERTYPE, 1e9f));
  EXPECT_EQ(7u, v.Voice.Filter.eFilterType);
  EXPECT_EQ(ZU_Success, setU(ZUPITCHSHIFTERPARAMID_FILTERTYPE, 5));
  EXPECT_EQ(5u, v.Voice.Filter.eFilterType);
  EXPECT_EQ(ZU_Success, setF(ZUPITCHSHIFTERPARAMID_FILTERTYPE, -3.0f));
  EXPECT_EQ(0u, v.Voice.Filter.eFilterType);
  // A game parameter's 1.0f switches a boolean on; one byte is a bank's.
  EXPECT_EQ(ZU_Success, setF(ZUPITCHSHIFTERPARAMID_SYNCDRY, 1.0f));
  EXPECT_TRUE(v.bSyncDry);
  // A single byte is a complete value for a boolean, while the number and enumeration fields
  // refuse anything under four bytes.
  const ZuUInt8 zero = 0;
  EXPECT_EQ(ZU_Success, p.SetParam(ZUPITCHSHIFTERPARAMID_SYNCDRY, &zero, 1));
  EXPECT_FALSE(v.bSyncDry);
  // Sizes below the field, a null value, and unknown IDs.
  const ZuPitchShifterFXParams before = v;
  const float f = 5.0f;
  for (ZuUInt32 size = 0; size < 4; ++size) {
    EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZUPITCHSHIFTERPARAMID_PITCH, &f, size));
    EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZUPITCHSHIFTERPARAMID_INPUT, &f, size));
  }
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZUPITCHSHIFTERPARAMID_PROCESSLFE, &f, 0));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZUPITCHSHIFTERPARAMID_DRYLEVEL, nullptr, 4));
  p.m_ParamChangeHandler.ResetAllParamChanged();
  // An unknown ID is accepted without error, yet it must neither change a value nor mark one as
  // changed.
  EXPECT_EQ(ZU_Success, p.SetParam(999, &f, 4));
  EXPECT_EQ(ZU_Success, p.SetParam(-1, &f, 4));
  EXPECT_EQ(ZU_Success, p.SetParam(ZUPITCHSHIFTERPARAMID_NUM_PARAMS, &f, 4));
  EXPECT_FALSE(p.m_ParamChangeHandler.HasAnyChanged());
  EXPECT_EQ(0, memcmp(&before, &v, sizeof(before)));
}

TEST_F(PitchShifterFX, BlocksAreReadBoundedAndCutBlocksRefused) {
  ZuTest::PitchShifterBlock b;
  // In range and out of range values are mixed: the wet level, the pitch and the filter type
  // exceed their bounds and must be limited, while the others must arrive as written.
  b.uInputType = 3;
  b.fDryDb = -6.0f;
  b.fWetDb = 1e9f;
  b.fDelayTimeMs = 30.0f;
  b.bProcessLFE = true;
  b.bSyncDry = true;
  b.fPitchCents = -1e6f;
  b.uFilterType = 99;
  b.fFilterGainDb = 40.0f;
  b.fFilterFrequency = 2000.0f;
  b.fFilterQ = 2.0f;
  const std::vector<uint8_t> bytes = b.Bytes();
  // Two integers, seven floats and two one-byte booleans, with no padding: 8 + 28 + 2 = 38.
  ASSERT_EQ(38u, bytes.size());
  CZuPitchShifterFXParams p;
  ASSERT_EQ(ZU_Success, p.SetParamsBlock(bytes.data(), 38));
  const ZuPitchShifterFXParams& v = p.m_Params;
  EXPECT_EQ(3u, v.eInputType);
  EXPECT_FLOAT_EQ(DbToLin(-6.0f), v.fDryLevel);
  EXPECT_FLOAT_EQ(DbToLin(24.0f), v.fWetLevel);
  EXPECT_EQ(30.0f, v.fDelayTime);
  EXPECT_TRUE(v.bProcessLFE);
  EXPECT_TRUE(v.bSyncDry);
  EXPECT_FLOAT_EQ(0.25f, v.Voice.fPitchFactor);
  EXPECT_EQ(7u, v.Voice.Filter.eFilterType);
  EXPECT_EQ(40.0f, v.Voice.Filter.fFilterGain);  // live changes clamp it, blocks keep it
  EXPECT_EQ(2000.0f, v.Voice.Filter.fFilterFrequency);
  EXPECT_EQ(2.0f, v.Voice.Filter.fFilterQFactor);
  // A block marks each parameter as changed, including those whose value is the same as before.
  for (ZuUInt32 id = 0; id < ZUPITCHSHIFTERPARAMID_NUM_PARAMS; ++id) EXPECT_TRUE(p.m_ParamChangeHandler.HasChanged(id));
  // A clone copies the values and marks them all changed.
  ZuTest::CountingPluginAlloc a;
  // The clone comes from the allocator it is given and is returned to it by Term, which the live
  // count confirms.
  IZuPluginParam* pClone = p.Clone(&a);
  ASSERT_NE(nullptr, pClone);
  CZuPitchShifterFXParams* c = static_cast<CZuPitchShifterFXParams*>(pClone);
  EXPECT_EQ(0, memcmp(&v, &c->m_Params, sizeof(v)));
  EXPECT_TRUE(c->m_ParamChangeHandler.HasChanged(ZUPITCHSHIFTERPARAMID_FILTERQFACTOR));
  pClone->Term(&a);
  EXPECT_EQ(0, a.m_iLive);
  // Cut blocks of every length are refused and change nothing; an empty Init keeps the defaults.
  const ZuPitchShifterFXParams before = v;
  // cut is the number of bytes taken off the end. The last one leaves nothing, and an empty block
  // is refused here although Init accepts it below.
  for (size_t cut = 1; cut <= 38; ++cut) {
    const std::vector<uint8_t> shorter = b.Bytes(cut);
    EXPECT_EQ(ZU_InvalidParameter, p.SetParamsBlock(shorter.empty() ? nullptr : shorter.data(), (ZuUInt32)shorter.size()));
  }
  EXPECT_EQ(0, memcmp(&before, &v, sizeof(v)));
  CZuPitchShifterFXParams d;
  EXPECT_EQ(ZU_Success, d.Init(&a, nullptr, 0));
  EXPECT_EQ(50.0f, d.m_Params.fDelayTime);
}

TEST_F(PitchShifterFX, AllocationFailureAtEachInitStepIsReportedAndTermFreesAll) {
  ZuTest::PitchShifterBlock b;
  b.bSyncDry = true;
  // With the filter, the dry delay and 5.1 in use, the optional allocations of Init are made and
  // can fail too.
  b.uFilterType = ZUFILTERTYPE_PEAKINGEQ;
  bool bSucceeded = false;
  for (unsigned n = 1; n < 60 && !bSucceeded; ++n) {
    SCOPED_TRACE(n);
    // The parameter object and its clone are the host's first two allocations.
    alloc.m_uCalls = 0;
    // With n = 1 the third call fails, the first one after the host's own two.
    alloc.m_uFailAt = n + 2;
    const ZURESULT res = Create(b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1));
    // The first n beyond the last allocation lets Create succeed and ends the loop.
    bSucceeded = res == ZU_Success;
    if (!bSucceeded) {
      EXPECT_TRUE(res == ZU_InsufficientMemory || res == ZU_Fail) << res;
    }
    // No Term is called by the test: destroying the effect has to free whatever a partly finished
    // Init had allocated.
    fx.reset();
    EXPECT_EQ(0, alloc.m_iLive);
  }
  // Guards the loop's limit: ending at 60 without a success would mean that some allocation steps
  // were not reached.
  EXPECT_TRUE(bSucceeded);
  alloc.m_uFailAt = 0;
}

TEST_F(PitchShifterFX, AFailedRebuildPassesTheBufferAndIsRetried) {
  ZuTest::PitchShifterBlock b;
  b.bSyncDry = true;
  b.fDryDb = -96.0f;
  b.uFilterType = ZUFILTERTYPE_LOWPASS;
  b.fFilterFrequency = 20000.0f;
  ASSERT_EQ(ZU_Success, Create(b));
  for (unsigned n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    // The window is different on each pass, 11 to 22 ms, so there is a real rebuild each time.
    fx->SetFloat(ZUPITCHSHIFTERPARAMID_DELAYTIME, 10.0f + (float)n);
    alloc.m_uCalls = 0;
    alloc.m_uFailAt = n;
    std::vector<float> planes(2 * kFrames, 0.5f);
    Run(planes);
    // The failure was reached if at least n calls were made. For larger n the rebuild needs fewer
    // calls and succeeds straight away.
    const bool bFailed = alloc.m_uCalls >= n;
    // Switched off before the retry, which must be able to allocate.
    alloc.m_uFailAt = 0;
    if (bFailed) {
      // With the dry level at -96 dB a processed buffer would be close to silent at this point, so
      // samples still at 0.5 show that it was passed through.
      for (float f : planes) ASSERT_EQ(0.5f, f);
      EXPECT_TRUE(Params()->m_ParamChangeHandler.HasChanged(ZUPITCHSHIFTERPARAMID_DELAYTIME));
      // The next buffer rebuilds.
      Run(planes);
      // The pending change is cleared only once the rebuild has worked; until then it stays
      // marked, which is what brings about the retry.
      EXPECT_FALSE(Params()->m_ParamChangeHandler.HasAnyChanged());
    }
    // Reached by both routes, the immediate rebuild and the retried one, and both must end with
    // the line for the new window.
    EXPECT_EQ(ZU::DSP::ZuDelayPitchShift::LineLength(10.0f + (float)n, kRate), FX()->Info().PitchShifter.DelayLength());
    for (float f : planes) ASSERT_TRUE(isfinite(f));
  }
}

}  // namespace

namespace {

// With FENVO_FUZZ_SEED_DIR set, writes this effect's seeds of fuzz_plugin_params there (its index in
// the target's table is 18): blocks from the writer on each layout, then live changes.
TEST(PitchShifterFXSeeds, WritesFuzzSeedsWhenAsked) {
  const char* dir = getenv("FENVO_FUZZ_SEED_DIR");
  // Without the folder the test is reported as skipped, so normal runs write no files.
  if (!dir) GTEST_SKIP() << "no seed folder asked for";
  // a keeps the defaults; b turns on the dry delay, a filter and a pitch change, with a window of
  // 0 ms for the shortest line.
  ZuTest::PitchShifterBlock a, b;
  b.bSyncDry = true;
  b.uInputType = ZUINPUTTYPE_STEREO;
  b.fPitchCents = 700.0f;
  b.uFilterType = ZUFILTERTYPE_LOWPASS;
  b.fDelayTimeMs = 0.0f;
  const std::vector<uint8_t> blocks[2] = {a.Bytes(), b.Bytes()};
  // Pairs of parameter ID and float value, applied as live changes after the blocks.
  const std::vector<std::pair<int16_t, float>> changes = {{6, 1200.0f}, {5, 3.0f}, {0, 5.0f}, {7, 9.0f}, {2, 1.0f}};
  EXPECT_TRUE(ZuTest::WriteFuzzSeeds(dir, "pitch_shifter", 18, {blocks[0], blocks[1]}, changes));
}

}  // namespace

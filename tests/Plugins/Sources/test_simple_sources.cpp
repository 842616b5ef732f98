// The Sine, Silence and Audio input sources: play lengths over loops and buffer sizes, 64-bit totals,
// the gain ramps, the sine's purity and frequency, the channels every source fills, parameter
// bounds, and the audio input's formats, saturation and callback set.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "samples/Plugins/ZuSineTone/Sources/AudioEngineFX/ZuFxSrcSineParams.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestRandom.h"
#include "support/ZuTestSourceHost.h"
#include "ZU/SoundEngine/Common/ZuAudioInputCallbacks.h"

namespace {

// The tests play built-in sources on a test host and compare frames, status codes and durations
// with values worked out separately. A typical test makes a counting allocator and a host for one
// plug-in ID, sets the context's loop count or seed, and only then calls Create with a parameter
// block; Run then yields one buffer at a time and Out gathers the samples. The audio input tests
// also share g_input, which their callbacks read and write, so those that install the callbacks
// reset it before Create. The last tests make allocations fail in turn and, on request, write seed
// files for a fuzz target.
const ZuUInt32 kSine = 100, kSilence = 101, kAudioInput = 200;

ZURESULT SetF(IZuPluginParam* io_p, ZuPluginParamID in_id, float in_f) { return io_p->SetParam(in_id, &in_f, 4); }

// The frames a source produced in all, buffer by buffer, until it ended.
struct PlayLength {
  ZuUInt64 uFrames = 0;
  unsigned uBuffers = 0;
  // Zero when the source ends on an empty buffer, as a duration of 0 does.
  ZuUInt32 uLastFrames = 0;
};
// Runs the source until a buffer comes back with a status other than ZU_DataReady. That final
// buffer is counted too, since it may still carry frames: 48000 frames in buffers of 1024 are 46
// full ones and a 47th of 896. in_uMax bounds the loop for a source that never ends.
PlayLength Play(ZuTest::SourceUnderTest& io_src, ZuUInt16 in_uFrames, unsigned in_uMax = 1000000) {
  PlayLength p;
  while (p.uBuffers < in_uMax) {
    ZuAudioBuffer& b = io_src.Run(in_uFrames);
    ++p.uBuffers;
    p.uFrames += b.uValidFrames;
    p.uLastFrames = b.uValidFrames;
    if (b.eState != ZU_DataReady) break;
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Sine

TEST(SineSource, PlayLengthsOverDurationsLoopsAndBufferSizes) {
  // The totals are the frames of one loop times the loops. Where the buffer size divides the
  // total, as 1000 does 144000, the 144th buffer is full and already carries the end, with no
  // empty one after it. Buffers of 333 give 144 full ones and a last one of 48. A duration of 0
  // ends in a single empty buffer even with five loops.
  struct Case {
    float fDuration;
    ZuInt16 iLoops;
    ZuUInt16 uFrames;
    ZuUInt64 uTotal;
    unsigned uBuffers;
    ZuUInt32 uLast;
  } kCases[] = {
      {1.0f, 1, 1024, 48000, 47, 896},
      {0.0101f, 1, 1024, 484, 1, 484},  // 484.8 truncates to 484, a multiple of 4
      {0.0102f, 1, 1024, 492, 1, 492},  // 489 + 3 rounded down to 492
      {1.0f, 3, 1000, 144000, 144, 1000},
      {0.5f, 2, 333, 48000, 145, 48000 - 144 * 333},
      {0.0f, 5, 256, 0, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fDuration);
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kSine);
    src.Context().m_iNumLoops = c.iLoops;
    ZuTest::SineBlock block;
    block.fDuration = c.fDuration;
    ASSERT_EQ(ZU_Success, src.Create(block.Bytes()));
    const PlayLength p = Play(src, c.uFrames);
    EXPECT_EQ(c.uTotal, p.uFrames);
    EXPECT_EQ(c.uBuffers, p.uBuffers);
    EXPECT_EQ(c.uLast, p.uLastFrames);
    EXPECT_EQ(ZU_NoMoreData, src.Buffer().eState);
    // Milliseconds over all loops, taken from the rounded frame total and not from fDuration: 484
    // frames are 10.083 ms, not 10.1.
    EXPECT_FLOAT_EQ((float)c.uTotal * 1000.0f / 48000.0f, src.Source()->GetDuration());
    // A buffer after the end holds nothing.
    EXPECT_EQ(0, src.Run(c.uFrames).uValidFrames);
    // The parameters and the source are still held here, because src is destroyed only at the end
    // of the loop body; anything above two would be a block taken while playing.
    EXPECT_EQ(0, alloc.m_iLive - 2);
  }
}

TEST(SineSource, InfiniteLoopingNeverEndsAndStopLoopingEndsTheIteration) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kSine);
  // A loop count of 0 means endless play, for which GetDuration has no length to give and returns
  // 0. Play then stops only at its limit of 200 buffers.
  src.Context().m_iNumLoops = 0;
  ASSERT_EQ(ZU_Success, src.Create(ZuTest::SineBlock().Bytes()));
  EXPECT_EQ(0.0f, src.Source()->GetDuration());
  EXPECT_EQ(200u, Play(src, 1024, 200).uBuffers);
  EXPECT_EQ(ZU_DataReady, src.Buffer().eState);
  // 200 x 1024 frames played: past four seconds; one loop of 48000 has already ended.
  src.Source()->StopLooping();
  // 204800 frames lie 12800 into the fifth loop, yet the next buffer is empty: stopping does not
  // play out the loop in progress.
  EXPECT_EQ(ZU_NoMoreData, src.Run(1024).eState);
  EXPECT_EQ(0, src.Buffer().uValidFrames);
}

// An hour looped 32767 times: the total (5.7e12 frames) is far past 32 bits.
TEST(SineSource, LongTotalsCountInSixtyFourBits) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kSine);
  src.Context().m_iNumLoops = 32767;
  ZuTest::SineBlock block;
  block.fDuration = 1.0e9f;  // limited to an hour
  ASSERT_EQ(ZU_Success, src.Create(block.Bytes()));
  const ZuUInt64 uTotal = 32767ull * 3600 * 48000;
  // The tolerance works out at about 0.5 percent of the duration, as the expected milliseconds are
  // uTotal / 48.
  EXPECT_NEAR(uTotal * 1000.0 / 48000.0, src.Source()->GetDuration(), uTotal * 1e-4);
  ZuUInt64 uSkipped = 0;
  ZURESULT res = ZU_DataReady;
  while (res == ZU_DataReady) {
    // The argument is both request and result, so it is set anew before each call. A request just
    // under 2^32 takes at least 1319 calls to reach the total, and the frames of the call that
    // reports the end are added as well.
    ZuUInt32 uFrames = 0xFFFFFFF0u;
    res = src.Source()->TimeSkip(uFrames);
    uSkipped += uFrames;
  }
  EXPECT_EQ(ZU_NoMoreData, res);
  EXPECT_EQ(uTotal, uSkipped);
}

TEST(SineSource, GainChangeRampsOverOneBufferAndTheNextStartsAtTheNewGain) {
  ZuTest::CountingPluginAlloc alloc;
  // The second source plays the same tone at 0 dB, so dividing out the oscillator is not needed:
  // its samples times the expected gain must give the samples of the first.
  ZuTest::SourceUnderTest src(alloc, kSine), unit(alloc, kSine);
  src.Context().m_iNumLoops = 0;
  unit.Context().m_iNumLoops = 0;
  ZuTest::SineBlock block;
  block.fFrequency = 997.0f;
  ASSERT_EQ(ZU_Success, src.Create(block.Bytes()));
  block.fGainDb = 0.0f;
  ASSERT_EQ(ZU_Success, unit.Create(block.Bytes()));
  src.Run(512);
  unit.Run(512);
  ASSERT_EQ(ZU_Success, src.SetFloat(1, 0.0f));
  src.Run(512);
  unit.Run(512);
  src.Run(512);
  unit.Run(512);
  const std::vector<float>& a = src.Out()[0];
  const std::vector<float>& u = unit.Out()[0];
  // The factor for -12 dB, 10^(-12/20), at which the first source starts.
  const float g0 = 0.25118864f;
  for (size_t i = 0; i < 1536; ++i) {
    // The ramp steps by (1 - g0) / 512 from the old gain, so frame 512 still has g0 and frame 1023
    // is one step short of 1. The third buffer holds 1 throughout.
    float g = i < 512 ? g0 : (i < 1024 ? g0 + (float)(i - 512) * (1.0f - g0) / 512.0f : 1.0f);
    ASSERT_NEAR(u[i] * g, a[i], 1e-6f) << i;
  }
}

// The Goertzel power of a frequency over the samples.
double Power(const std::vector<float>& in_x, double in_fFreq, double in_fRate) {
  const double w = 2.0 * M_PI * in_fFreq / in_fRate, c = 2.0 * cos(w);
  double s1 = 0, s2 = 0;
  for (float x : in_x) {
    const double s = x + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The frequency near in_fFreq from the phase advance between the two windowed halves of the samples.
double MeasuredFrequency(const std::vector<float>& in_x, double in_fFreq, double in_fRate) {
  const size_t L = in_x.size() / 2;
  const double w = 2.0 * M_PI * in_fFreq / in_fRate;
  double re[2] = {0, 0}, im[2] = {0, 0};
  for (int h = 0; h < 2; ++h)
    for (size_t n = 0; n < L; ++n) {
      // Fading each half at its edges keeps leakage from the tone's mirror at the negative
      // frequency from shifting the phase.
      const double win = 0.5 - 0.5 * cos(2.0 * M_PI * (double)n / (double)L);
      const double t = (double)(h * L + n);
      re[h] += win * in_x[h * L + n] * cos(w * t);
      im[h] -= win * in_x[h * L + n] * sin(w * t);
    }
  // The angle of the second sum times the conjugate of the first is the phase difference itself,
  // between -pi and pi, with no separate angles to subtract and unwrap.
  const double dphi = atan2(im[1] * re[0] - re[1] * im[0], re[1] * re[0] + im[1] * im[0]);
  return in_fFreq + dphi * in_fRate / (2.0 * M_PI * (double)L);
}

TEST(SineSource, PolynomialOscillatorIsPureAndOnFrequency) {
  for (float fFreq : {100.0f, 440.0f, 1000.0f, 3000.0f, 10000.0f}) {
    SCOPED_TRACE(fFreq);
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kSine);
    ZuTest::SineBlock block;
    block.fFrequency = fFreq;
    block.fGainDb = 0.0f;
    block.fDuration = 1.0f;
    ASSERT_EQ(ZU_Success, src.Create(block.Bytes()));
    Play(src, 1024);
    std::vector<float> x = src.Out()[0];
    ASSERT_EQ(48000u, x.size());
    // This runs before the window below is applied, since MeasuredFrequency windows each half
    // itself.
    EXPECT_NEAR(fFreq, MeasuredFrequency(x, fFreq, 48000.0), 0.01);
    // A Hann window over the second; each harmonic below the Nyquist frequency at least 60 dB
    // down; together (the polynomial's own distortion is -56 dB) at least 55 dB down.
    for (size_t i = 0; i < x.size(); ++i) x[i] *= (float)(0.5 - 0.5 * cos(2.0 * M_PI * (double)i / (double)x.size()));
    const double p1 = Power(x, fFreq, 48000.0);
    double harmonics = 0;
    // Harmonics from 24000 Hz up would fold back to other frequencies and are left out: 10000 Hz
    // has only k = 2 to test, while 100 Hz runs to k = 239.
    for (int k = 2; k * fFreq < 24000.0f; ++k) {
      const double pk = Power(x, k * fFreq, 48000.0);
      EXPECT_LT(10 * log10(pk / p1), -60.0) << k;
      harmonics += pk;
    }
    if (harmonics > 0) {
      EXPECT_LT(10 * log10(harmonics / p1), -55.0);
    }
  }
}

TEST(SineSource, FrequenciesOutsideZeroToNyquistStayBounded) {
  for (float fFreq : {-500.0f, 30000.0f, 100000.0f, 1e30f, INFINITY, -INFINITY, NAN}) {
    SCOPED_TRACE(fFreq);
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kSine);
    src.Context().m_iNumLoops = 0;
    ZuTest::SineBlock block;
    block.fFrequency = fFreq;
    block.fGainDb = 0.0f;
    ASSERT_EQ(ZU_Success, src.Create(block.Bytes()));
    // 1021 is not a multiple of 4, so buffers also end in the middle of a group of four frames.
    for (int b = 0; b < 50; ++b) src.Run(1021);
    // Live too.
    src.SetFloat(0, -fFreq);
    for (int b = 0; b < 50; ++b) src.Run(1021);
    // A NaN sample fails here too, since a comparison with NaN is false. The extra 0.001 allows a
    // slight overshoot of full scale at 0 dB.
    for (float s : src.Out()[0]) ASSERT_LE(fabsf(s), 1.001f);
  }
}

TEST(SineSource, EveryChannelOfTheMaskCarriesTheToneAndNothingIsWrittenPastTheFrames) {
  // The expected counts take only bits 0 to 19 as channels: all 32 bits set give 20, and a mask
  // with nothing but higher bits gives one channel, just as 0 does.
  struct Case {
    ZuUInt32 uMask;
    ZuUInt32 uChannels;
  } kCases[] = {{0x3, 2}, {0x4, 1}, {0x0, 1}, {0x3F, 6}, {0xFFF00000u, 1}, {0xFFFFFFFFu, 20}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.uMask);
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kSine);
    ZuTest::SineBlock block;
    block.uChannelMask = c.uMask;
    block.fDuration = 0.01f;
    ASSERT_EQ(ZU_Success, src.Create(block.Bytes()));
    EXPECT_EQ(c.uChannels, src.Format().channelConfig.uNumChannels);
    EXPECT_EQ(ZU_ChannelConfigType_Standard, src.Format().channelConfig.eConfigType);
    // 0.01 s is 480 frames at 48 kHz; asking for 1000 leaves a tail in each channel where a write
    // past the end would show.
    ZuAudioBuffer& b = src.Run(1000);
    ASSERT_EQ(480, b.uValidFrames);
    for (ZuUInt32 ch = 1; ch < c.uChannels; ++ch)
      EXPECT_EQ(0, memcmp(b.GetChannel(0), b.GetChannel(ch), 480 * sizeof(float))) << ch;
    // The frames past the valid ones keep the host's bytes.
    ZuUInt32 bits;
    // Copied as bits because 0xFFFFFFFF read as a float is a NaN, which compares unequal even to
    // itself.
    memcpy(&bits, b.GetChannel(0) + 480, 4);
    EXPECT_EQ(0xFFFFFFFFu, bits);
  }
}

TEST(SineSource, ParametersAreBoundedAndRefusedAsTheirKindSays) {
  ZuTest::CountingPluginAlloc alloc;
  // The parameters are made by the plug-in's own factory with no source behind them, so the test
  // owns them and has to call Term before it counts the live blocks.
  IZuPluginParam* p = ZuTest::FindBuiltInPlugin(ZuPluginTypeSource, kSine)->m_pCreateParamFunc(&alloc);
  ASSERT_NE(nullptr, p);
  // The cast holds because the factory of kSine makes this type. It shows the values as stored
  // after conversion, such as the gain as a factor where SetParam takes decibels.
  CZuFxSrcSineParams& s = *static_cast<CZuFxSrcSineParams*>(p);
  // Defaults.
  ASSERT_EQ(ZU_Success, p->Init(&alloc, nullptr, 0));
  EXPECT_EQ(440.0f, s.fFrequency);
  EXPECT_NEAR(0.25118864f, s.fGain, 1e-7f);
  EXPECT_EQ(1.0f, s.fDuration);
  EXPECT_EQ(0x4u, s.uChannelMask);
  const float f = 1.0f;
  // The value itself is valid, so these refusals come from the size, the null pointer or an ID
  // outside 0 to 3.
  for (ZuUInt32 uSize = 0; uSize < 4; ++uSize) EXPECT_EQ(ZU_InvalidParameter, p->SetParam(0, &f, uSize));
  EXPECT_EQ(ZU_InvalidParameter, p->SetParam(0, nullptr, 4));
  EXPECT_EQ(ZU_InvalidParameter, p->SetParam(4, &f, 4));
  EXPECT_EQ(ZU_InvalidParameter, p->SetParam(-1, &f, 4));
  // Values out of range are limited, not refused: the gain stays between -96.3 dB (a factor of
  // 0.0000153) and 0 dB, the duration between 0 and 3600 s, and NaN takes the lower end of each.
  // The frequency of 12345 stays stored and is the marker for the cut blocks further down.
  struct Case {
    ZuPluginParamID id;
    float fValue;
    float fExpected;
  } kFloats[] = {{1, 6.0f, 1.0f},          {1, -200.0f, 0.000015310849f}, {1, NAN, 0.000015310849f},
                 {2, -1.0f, 0.0f},         {2, 1e9f, 3600.0f},            {2, NAN, 0.0f},
                 {0, 12345.0f, 12345.0f}};
  for (const Case& c : kFloats) {
    ASSERT_EQ(ZU_Success, SetF(p, c.id, c.fValue));
    const float got = c.id == 0 ? s.fFrequency : (c.id == 1 ? s.fGain : s.fDuration);
    // The tolerance is relative, so an expected 0 has to be met exactly.
    EXPECT_NEAR(c.fExpected, got, c.fExpected * 1e-5f) << c.id << " " << c.fValue;
  }
  // The mask by the value rule: a game parameter's 3.0 is the mask 3; 0 gives front centre.
  SetF(p, 3, 3.0f);
  EXPECT_EQ(0x3u, s.uChannelMask);
  // Here the four bytes hold the mask as an integer and are taken as they are, whereas the 3.0f
  // above has the bits 0x40400000 and is converted by value.
  const ZuUInt32 uBits = 0x33;
  p->SetParam(3, &uBits, 4);
  EXPECT_EQ(0x33u, s.uChannelMask);
  SetF(p, 3, 0.0f);
  EXPECT_EQ(0x4u, s.uChannelMask);
  // Blocks cut at every length are refused and change nothing.
  ZuTest::SineBlock block;
  block.fFrequency = 1000.0f;
  for (size_t cut = 1; cut <= 16; ++cut) {
    const std::vector<uint8_t> bytes = block.Bytes(cut);
    EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size())) << cut;
    // The block carries 1000 Hz in its first field. Code that stored fields while still reading
    // would leave 1000 here, so the length has to be checked before anything is stored.
    EXPECT_EQ(12345.0f, s.fFrequency);
  }
  p->Term(&alloc);
  EXPECT_EQ(0, alloc.m_iLive);
}

// ---------------------------------------------------------------------------------------------
// Silence

ZuAudioFormat IntFormat(ZuUInt32 in_uBits, ZuUInt32 in_uChannels) {
  ZuAudioFormat f{};
  f.SetAll(48000, ZU::ChannelConfig::Anonymous(in_uChannels), in_uBits, in_uBits / 8 * in_uChannels, 0, 1);
  return f;
}

TEST(SilenceSource, LengthsFromDurationRandomOffsetAndLoops) {
  struct Case {
    float fDuration, fMinus, fPlus;
    ZuInt16 iLoops;
    ZuUInt32 uBits;
    ZuUInt64 uSeed;
  } kCases[] = {
      {1.0f, 0.0f, 0.0f, 1, 32, 1},   {1.0f, 0.0f, 0.0f, 1, 16, 1},  {1.0f, -0.5f, 0.5f, 1, 32, 7},
      {1.0f, -0.5f, 0.5f, 1, 32, 99}, {0.1f, -1.0f, -1.0f, 1, 32, 1}, {0.25f, 0.0f, 0.0f, 3, 8, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fMinus + c.uSeed);
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kSilence);
    src.Context().m_iNumLoops = c.iLoops;
    src.Context().Global().SetRandomSeed(c.uSeed);
    ZuTest::SilenceBlock block{c.fDuration, c.fMinus, c.fPlus};
    ASSERT_EQ(ZU_Success, src.Create(block.Bytes(), c.uBits == 32 ? ZuTest::SourceFormat(48000, ZU::ChannelConfig::Anonymous(1))
                                                                    : IntFormat(c.uBits, 1)));
    // Repeats the source's arithmetic from the same seed: the draw is scaled by 2^-31 and picks a
    // point between fMinus and fPlus. This matches only while the length comes from the
    // generator's first draw.
    ZuUInt64 uState = c.uSeed;
    const float r = (float)((double)ZuTest::ExpectedDraw(uState) * (1.0 / 2147483648.0));
    float fLen = c.fDuration + (c.fMinus + (c.fPlus - c.fMinus) * r);
    // A duration of 0.1 s with an offset of -1 s gives -0.9 s, which is raised to 1 ms, or 48
    // frames.
    if (fLen < 0.001f) fLen = 0.001f;
    // One draw serves all loops, and the length is cut to whole frames before it is multiplied:
    // 0.25 s is 12000 frames, and three loops are 36000.
    const ZuUInt64 uExpected = (ZuUInt64)((double)fLen * 48000.0) * c.iLoops;
    EXPECT_EQ(uExpected, Play(src, 1024).uFrames);
    EXPECT_NEAR(fLen * 1000.0f * c.iLoops, src.Source()->GetDuration(), 1e-3f);
  }
}

// An hour looped seven times in 32-bit floats is 4.8e9 bytes: past 32 bits.
TEST(SilenceSource, LongTotalsCountInSixtyFourBits) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kSilence);
  src.Context().m_iNumLoops = 7;
  ASSERT_EQ(ZU_Success, src.Create(ZuTest::SilenceBlock{3600.0f, 0.0f, 0.0f}.Bytes()));
  ZuUInt64 uSkipped = 0;
  ZURESULT res = ZU_DataReady;
  while (res == ZU_DataReady) {
    // The total of 1209600000 frames fits 32 bits although its bytes do not, so a byte count kept
    // in 32 bits would end the loop with too few frames. At least 13 skips are needed, the last
    // returning what is left.
    ZuUInt32 uFrames = 100000000;
    res = src.Source()->TimeSkip(uFrames);
    uSkipped += uFrames;
  }
  EXPECT_EQ(7ull * 3600 * 48000, uSkipped);
}

TEST(SilenceSource, SeekInsideMovesAndPastTheEndFails) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kSilence);
  ASSERT_EQ(ZU_Success, src.Create(ZuTest::SilenceBlock{0.5f, 0.0f, 0.0f}.Bytes()));
  EXPECT_EQ(ZU_Success, src.Source()->Seek(20000));
  // 0.5 s is 24000 frames, so position 24000 is already one past the last. Both failed seeks must
  // leave the position at 20000, as the 4000 frames played next show.
  EXPECT_EQ(ZU_Fail, src.Source()->Seek(24000));
  EXPECT_EQ(ZU_Fail, src.Source()->Seek(0xFFFFFFFFu));
  EXPECT_EQ(24000u - 20000u, Play(src, 1024).uFrames);
  // Looping for ever: any position is accepted.
  ZuTest::SourceUnderTest loop(alloc, kSilence);
  loop.Context().m_iNumLoops = 0;
  ASSERT_EQ(ZU_Success, loop.Create({}));
  EXPECT_EQ(ZU_Success, loop.Source()->Seek(0xFFFFFFFFu));
  EXPECT_EQ(0.0f, loop.Source()->GetDuration());
}

TEST(SilenceSource, ClearsEveryChannelAndSaneDurationsFromBadInput) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kSilence);
  ASSERT_EQ(ZU_Success,
            src.Create(ZuTest::SilenceBlock{NAN, NAN, INFINITY}.Bytes(), ZuTest::SourceFormat(48000, ZU::ChannelConfig::Anonymous(6))));
  // NaN duration is 0 and a NaN offset nothing; an infinite one is an hour: between 1 ms and 1 h.
  const PlayLength p = Play(src, 1024, 3);
  EXPECT_EQ(3u, p.uBuffers);
  for (const std::vector<float>& ch : src.Out())
    for (float f : ch) ASSERT_EQ(0.0f, f);
  // Without these two sizes the loop above would also pass on no output at all.
  ASSERT_EQ(6u, src.Out().size());
  EXPECT_EQ(3u * 1024, src.Out()[5].size());
  IZuPluginParam* p0 = src.Params();
  const float f = 2.0f;
  for (ZuUInt32 uSize = 0; uSize < 4; ++uSize) EXPECT_EQ(ZU_InvalidParameter, p0->SetParam(0, &f, uSize));
  EXPECT_EQ(ZU_InvalidParameter, p0->SetParam(3, &f, 4));
  EXPECT_EQ(ZU_InvalidParameter, p0->SetParam(1, nullptr, 4));
  for (size_t cut = 1; cut <= 12; ++cut) {
    const std::vector<uint8_t> b = ZuTest::SilenceBlock().Bytes(cut);
    EXPECT_EQ(ZU_InvalidParameter, p0->SetParamsBlock(b.data(), (ZuUInt32)b.size()));
  }
}

// ---------------------------------------------------------------------------------------------
// Audio input: one set of callbacks for the process, scripted through these.

struct InputScript {
  ZuAudioFormat format{};
  bool bSetFormat = false;
  float fGain = 1.0f;
  float fSample = 1.0f;  // float formats
  ZuInt32 iSample = 0;   // integer formats
  ZuUInt16 uFrames = 0;  // frames the host writes (0: all)
  ZuUInt32 uLastPlayingID = 0;
} g_input;

// Fills the buffer with one constant sample in the layout of g_input.format. InputFormat must have
// run first, as it does during Create: with no channels recorded, the integer branch would divide
// by zero.
void InputExec(ZuUInt32 in_uPlayingID, ZuAudioBuffer* io_pBuffer) {
  g_input.uLastPlayingID = in_uPlayingID;
  const ZuUInt16 uFrames = g_input.uFrames ? g_input.uFrames : io_pBuffer->uMaxFrames;
  const ZuAudioFormat& f = g_input.format;
  if (f.uTypeID == 1) {
    for (ZuUInt32 c = 0; c < io_pBuffer->NumChannels(); ++c)
      for (ZuUInt32 i = 0; i < uFrames; ++i) io_pBuffer->GetChannel(c)[i] = g_input.fSample;
  } else {
    // Bytes per sample: a block align of 4 over 2 channels is 2. Integer samples are interleaved
    // behind pData, unlike the float planes reached through GetChannel.
    const ZuUInt32 uWidth = f.uBlockAlign / f.channelConfig.uNumChannels;
    ZuUInt8* p = static_cast<ZuUInt8*>(io_pBuffer->pData);
    // Copies the low bytes of iSample, which on a little-endian machine are the narrower two's
    // complement value, so -1001 stays -1001 in 16 bits.
    for (ZuUInt32 i = 0; i < uFrames * f.channelConfig.uNumChannels; ++i) memcpy(p + i * uWidth, &g_input.iSample, uWidth);
  }
  io_pBuffer->uValidFrames = uFrames;
  io_pBuffer->eState = ZU_DataReady;
}
void InputFormat(ZuUInt32 in_uPlayingID, ZuAudioFormat& io_rFormat) {
  g_input.uLastPlayingID = in_uPlayingID;
  if (g_input.bSetFormat) io_rFormat = g_input.format;
  else g_input.format = io_rFormat;
}
float InputGain(ZuUInt32) { return g_input.fGain; }

// Runs first: the callbacks, once set, cannot be unset.
TEST(AudioInputSource, WithoutCallbacksEveryVoiceFailsAtItsFirstBuffer) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kAudioInput);
  ASSERT_EQ(ZU_Success, src.Create({}));
  ZuAudioBuffer& b = src.Run(256);
  EXPECT_EQ(ZU_Fail, b.eState);
  EXPECT_EQ(0, b.uValidFrames);
  // An incomplete set changes nothing.
  SetAudioInputCallbacks(nullptr, InputFormat, InputGain);
  SetAudioInputCallbacks(InputExec, nullptr, InputGain);
  EXPECT_EQ(ZU_Fail, src.Run(256).eState);
  EXPECT_EQ(0.0f, src.Source()->GetDuration());
  EXPECT_EQ(ZU_Fail, src.Source()->StopLooping());
  ZuUInt32 uFrames = 10;
  EXPECT_EQ(ZU_NotImplemented, src.Source()->TimeSkip(uFrames));
}

TEST(AudioInputSource, GainRampsAtTenUnitsPerSecondOnFloatPlanes) {
  SetAudioInputCallbacks(InputExec, InputFormat, InputGain);
  g_input = InputScript();
  // The gain is 0 during Create and 1 from the first buffer on, which makes Create's gain the
  // start of the ramp. Setting 1 before Create would leave nothing to ramp.
  g_input.fGain = 0.0f;
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kAudioInput);
  src.Context().SetPlayingID(4242);
  ASSERT_EQ(ZU_Success, src.Create({}, ZuTest::SourceFormat(8000, ZU::ChannelConfig::Anonymous(2))));
  EXPECT_EQ(4242u, g_input.uLastPlayingID);
  g_input.fGain = 1.0f;
  // 0 to 1 in 0.1 s at 8 kHz: 800 steps of 1/800, then the target.
  for (int b = 0; b < 4; ++b) src.Run(256);
  EXPECT_EQ(4242u, g_input.uLastPlayingID);
  for (int c = 0; c < 2; ++c) {
    const std::vector<float>& x = src.Out()[c];
    ASSERT_EQ(1024u, x.size());
    for (size_t i = 0; i < 800; ++i) ASSERT_NEAR((float)(i + 1) / 800.0f, x[i], 1e-4f) << c << " " << i;
    for (size_t i = 800; i < 1024; ++i) ASSERT_EQ(1.0f, x[i]);
  }
}

TEST(AudioInputSource, IntegerWidthsSaturateAndNaNGainIsSilence) {
  SetAudioInputCallbacks(InputExec, InputFormat, InputGain);
  // Results are cut toward zero, so 1001 and -1001 at half gain give 500 and -500. Products beyond
  // the width stop at its limits instead of wrapping: 100 x 2 in 8 bits is 127. A NaN gain counts
  // as 0.
  struct Case {
    ZuUInt32 uBits;
    float fGain;
    ZuInt32 iIn, iOut;
  } kCases[] = {
      {16, 0.5f, 1001, 500},  {16, 0.5f, -1001, -500}, {16, 2.0f, 30000, 32767}, {16, 2.0f, -30000, -32768},
      {8, 2.0f, 100, 127},    {8, 2.0f, -100, -128},   {32, 2.0f, 0x7FFFFFF0, 0x7FFFFFFF},
      {32, 0.25f, -400, -100}, {16, NAN, 1234, 0},     {16, INFINITY, 5, 5000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.uBits * 1000 + c.iIn);
    g_input = InputScript();
    g_input.bSetFormat = true;
    g_input.format = IntFormat(c.uBits, 2);
    g_input.fGain = c.fGain;
    g_input.iSample = c.iIn;
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kAudioInput);
    ASSERT_EQ(ZU_Success, src.Create({}));
    EXPECT_EQ(c.uBits, src.Format().uBitsPerSample);
    ZuAudioBuffer& b = src.Run(64);
    ASSERT_EQ(64, b.uValidFrames);
    const ZuUInt32 uWidth = c.uBits / 8;
    for (ZuUInt32 i = 0; i < 128; ++i) {
      // Only the low bytes are copied into the zeroed value, so the casts below are needed to
      // extend the sign of 8- and 16-bit samples.
      ZuInt32 v = 0;
      memcpy(&v, static_cast<ZuUInt8*>(b.pData) + i * uWidth, uWidth);
      if (uWidth == 2) v = (ZuInt16)v;
      if (uWidth == 1) v = (ZuInt8)v;
      // An infinite gain is limited to 1000: 5 x 1000.
      ASSERT_EQ(c.iOut, v) << i;
    }
  }
}

TEST(AudioInputSource, FormatsTheHostCannotLayOutAreRefused) {
  SetAudioInputCallbacks(InputExec, InputFormat, InputGain);
  // Each format breaks one rule. Four float channels need 16 bytes per frame and get 8; four 8-bit
  // channels need 4 and get 3, which would leave 3 / 4 = 0 bytes per sample. Create has to refuse
  // them before a buffer is ever laid out.
  ZuAudioFormat noChannel = IntFormat(16, 1);
  noChannel.channelConfig = ZuChannelConfig();
  ZuAudioFormat noRate = IntFormat(16, 2);
  noRate.uSampleRate = 0;
  ZuAudioFormat noBlock = IntFormat(16, 2);
  noBlock.uBlockAlign = 0;
  ZuAudioFormat narrowFloat = ZuTest::SourceFormat(48000, ZU::ChannelConfig::Anonymous(4));
  narrowFloat.uBlockAlign = 8;
  ZuAudioFormat narrowInt = IntFormat(8, 4);
  narrowInt.uBlockAlign = 3;
  for (const ZuAudioFormat& f : {noChannel, noRate, noBlock, narrowFloat, narrowInt}) {
    g_input = InputScript();
    g_input.bSetFormat = true;
    g_input.format = f;
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kAudioInput);
    EXPECT_EQ(ZU_InvalidParameter, src.Create({}));
  }
  // A host that claims more frames than the buffer holds is held to the buffer.
  g_input = InputScript();
  g_input.uFrames = 0;
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kAudioInput);
  ASSERT_EQ(ZU_Success, src.Create(ZuTest::AudioInputBlock{-6.0f}.Bytes()));
  EXPECT_EQ(128, src.Run(128).uValidFrames);
}

TEST(AudioInputSource, GainParameterAndCallbackMultiply) {
  SetAudioInputCallbacks(InputExec, InputFormat, InputGain);
  g_input = InputScript();
  g_input.fGain = 2.0f;
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kAudioInput);
  ASSERT_EQ(ZU_Success, src.Create(ZuTest::AudioInputBlock{-96.3f}.Bytes()));
  src.Run(16);
  // -96.3 dB is a factor of about 0.0000153, doubled by the callback's gain. The very first sample
  // is checked, so the starting gain applies at once, without a ramp from 0.
  EXPECT_NEAR(2.0f * 1.5310e-5f, src.Out()[0][0], 1e-8f);
  IZuPluginParam* p = src.Params();
  const float f = -200.0f;
  EXPECT_EQ(ZU_InvalidParameter, p->SetParam(0, &f, 4));
  EXPECT_EQ(ZU_InvalidParameter, p->SetParam(1, nullptr, 4));
  for (ZuUInt32 uSize = 0; uSize < 4; ++uSize) EXPECT_EQ(ZU_InvalidParameter, p->SetParam(1, &f, uSize));
  // A gain of -200 dB is reported as success; the refusals above concern the ID, the pointer and
  // the size, not the value.
  EXPECT_EQ(ZU_Success, p->SetParam(1, &f, 4));
  const std::vector<uint8_t> cut = ZuTest::AudioInputBlock().Bytes(1);
  EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(cut.data(), (ZuUInt32)cut.size()));
}

}  // namespace

namespace {

// The parameters and the source are the only blocks these sources take: either failing is reported
// and nothing stays behind.
TEST(BuiltInSources, AllocationFailuresAreReportedWithoutLeaks) {
  for (ZuUInt32 uID : {kSine, kSilence, kAudioInput}) {
    // Failing the first or the second allocation must fail Create. The third round succeeds
    // because no third allocation takes place, which also pins the number of blocks at two.
    for (unsigned uFail = 1; uFail <= 3; ++uFail) {
      ZuTest::CountingPluginAlloc alloc;
      alloc.m_uFailAt = uFail;
      {
        ZuTest::SourceUnderTest src(alloc, uID);
        const ZURESULT res = src.Create({});
        EXPECT_EQ(uFail <= 2 ? ZU_InsufficientMemory : ZU_Success, res) << uID << " " << uFail;
      }
      // Counted after the inner scope has destroyed src, so it covers what a failed Create left
      // behind as well as the normal release.
      EXPECT_EQ(0, alloc.m_iLive);
    }
  }
}

// With FENVO_FUZZ_SEED_DIR set, writes the sources' seeds of fuzz_plugin_params there: the source's
// index in the target's table (low nibble) and the loops and skips (high nibble), the block's length,
// the block, the audio-input host's format (rate, channels, bits, block align and type), then live
// changes of a 2-byte ID and a 4-byte float.
TEST(BuiltInSources, WritesFuzzSeedsWhenAsked) {
  const char* dir = getenv("FENVO_FUZZ_SEED_DIR");
  // Skipping returns from the test here, so an ordinary run writes no files.
  if (!dir) GTEST_SKIP() << "no seed folder asked for";
  ZuTest::ToneGenBlock pink;
  pink.uType = 5;
  pink.uMode = 1;
  pink.fAttack = 0.01f;
  pink.fRelease = 0.01f;
  ZuTest::ToneGenBlock sweep;
  sweep.uType = 2;
  sweep.bSweep = true;
  sweep.uSweepKind = 1;
  sweep.fStopFreq = 15000.0f;
  const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> blocks = {
      {12, ZuTest::SineBlock().Bytes()},       {13, ZuTest::SilenceBlock{0.01f, -0.5f, 0.5f}.Bytes()},
      {14, ZuTest::AudioInputBlock().Bytes()}, {15, ZuTest::ToneGenBlock().Bytes()},
      {15, pink.Bytes()},                      {15, sweep.Bytes()}};
  // The same changes go to each source, whatever its parameters: the sine, for one, takes the IDs
  // 0 to 3 and refuses 17.
  const std::vector<std::pair<ZuInt16, float>> changes = {{0, 30000.0f}, {1, -6.0f}, {2, 0.002f}, {3, 3.0f}, {17, 0.0f}};
  int n = 0;
  for (const auto& b : blocks) {
    // The shift below hands on 0, 1 and 2, so each of the six blocks yields three seeds, 18 files
    // in all.
    for (uint8_t pick : {0x01, 0x12, 0x2B}) {
      ZuTest::ByteWriter w;
      // The block's length is stored in a single byte, so a block has to stay below 256 bytes. The
      // order of these writes is the seed's format and must match what the fuzz target reads.
      w.U8(ZuTest::FuzzPluginPick(b.first, pick >> 4)).U8((uint32_t)b.second.size());
      for (uint8_t x : b.second) w.U8(x);
      // 44.1 kHz, 2 channels, 16 bits, block align 4, integer.
      w.U32(44100).U8(2).U8(16).U8(4).U8(0);
      for (const auto& c : changes) w.U16((uint16_t)c.first).F32(c.second);
      const std::vector<uint8_t> bytes = w.Bytes();
      // n runs on across both loops, so the names go from source_writer_0 to source_writer_17 and
      // a second run overwrites the same files.
      const std::string path = std::string(dir) + "/source_writer_" + std::to_string(n++);
      FILE* f = fopen(path.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  }
}

}  // namespace

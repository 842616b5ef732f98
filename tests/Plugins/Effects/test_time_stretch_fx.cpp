// The time stretch effect: its parameters and their bad values, duration and pitch through the
// out-of-place calling pattern in both modes, the time skip's carried fraction, the no-time-stretch
// count, the per-instance random deviation, rebuilds and allocation failures.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFX.h"
#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFXFactory.h"
#include "support/ZuTestOutOfPlaceDriver.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestSpectralMeasures.h"

namespace {

using ZuTest::TimeStretchBlock;

// The bit pattern lets a stored NaN be compared, since a NaN is unequal even to itself.
ZuUInt32 Bits(float f) {
  ZuUInt32 u;
  memcpy(&u, &f, 4);
  return u;
}

// One effect with its parameters, host context and counting allocator. The outcome of Init is kept
// rather than asserted, so that a test can make Init fail on purpose and look at the result.
struct Fx {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::TestEffectContext context;
  CZuTimeStretchFXParams* params = nullptr;
  CZuTimeStretchFX* fx = nullptr;
  ZURESULT initResult = ZU_Fail;
  Fx(const TimeStretchBlock& in_block, ZuUInt32 in_uChannels = 1, ZuUInt64 in_uSeed = 1, unsigned in_uFailAt = 0) {
    context.Global().SetRandomSeed(in_uSeed);
    params = static_cast<CZuTimeStretchFXParams*>(CreateZuTimeStretchFXParams(&alloc));
    const std::vector<uint8_t> b = in_block.Bytes();
    EXPECT_EQ(ZU_Success, params->Init(&alloc, b.data(), (ZuUInt32)b.size()));
    fx = static_cast<CZuTimeStretchFX*>(CreateZuTimeStretchFX(&alloc));
    ZuAudioFormat format{};
    format.SetAll(48000, ZU::ChannelConfig::Anonymous(in_uChannels), 32, 4 * in_uChannels, 1, 1);
    // The allocator's failure index counts from its creation, so the calls already made for the
    // parameters and the effect object are added. With two calls made, in_uFailAt = 1 makes the
    // third one fail, which is the first inside Init.
    alloc.m_uFailAt = in_uFailAt ? alloc.m_uCalls + in_uFailAt : 0;
    initResult = fx->Init(&alloc, &context, params, format);
    // Disarmed again, so that a later rebuild in Execute does not run into a failure meant for
    // Init.
    alloc.m_uFailAt = 0;
    if (initResult == ZU_Success) fx->Reset();
  }
  // The effect goes first because Init gave it the pointer to the parameters. The live count must
  // be zero after a failed Init too, which makes every Fx a leak check.
  ~Fx() {
    fx->Term(&alloc);
    params->Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive);
  }
  // The default chunk lengths do not divide the output length, so input and output buffers run out
  // at different moments and Execute has to resume in the middle of a buffer.
  std::vector<std::vector<float>> Run(const std::vector<std::vector<float>>& in,
                                      const std::vector<ZuUInt32>& chunks = {37, 1024, 5}, ZuUInt16 outFrames = 512) {
    return ZuTest::RunOutOfPlace(in, chunks, outFrames,
                                 [&](ZuAudioBuffer* i, ZuUInt32 off, ZuAudioBuffer* o) { fx->Execute(i, off, o); });
  }
  // TimeSkip takes the wanted output frames by reference and replaces them with the input frames
  // to skip. The copy in n keeps that away from the caller and lets literals be passed.
  ZuUInt32 Skip(ZuUInt32 n) {
    EXPECT_EQ(ZU_DataReady, fx->TimeSkip(n));
    return n;
  }
};

TEST(TimeStretchFX, ParametersAndTheirBadValues) {
  struct WindowCase {
    // Sizes go to the nearest power of two within 256 to 8192, with a tie going up: 384 lies
    // midway between 256 and 512 and gives 512, while 383 gives 256. 5000 is below the midpoint
    // 6144 and gives 4096. The two largest requests must not overflow while rounding.
    ZuUInt32 requested, expected;
  } windows[] = {{0, 256}, {3, 256}, {256, 256}, {384, 512}, {383, 256}, {1000, 1024}, {5000, 4096},
                 {8192, 8192}, {1u << 31, 8192}, {0xFFFFFFFFu, 8192}};
  for (const WindowCase& c : windows) {
    EXPECT_EQ(c.expected, ZU::ZuPluginWindowSize(c.requested)) << c.requested;
    CZuTimeStretchFXParams p;
    TimeStretchBlock b;
    b.uWindowSize = c.requested;
    const std::vector<uint8_t> bytes = b.Bytes();
    // A whole block must apply the same rounding as the helper called directly above.
    ASSERT_EQ(ZU_Success, p.SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size()));
    EXPECT_EQ(c.expected, p.m_Params.uWindowSize) << c.requested;
  }
  CZuTimeStretchFXParams p;
  EXPECT_EQ(2048u, p.m_Params.uWindowSize);
  EXPECT_EQ(1.0f, p.m_Params.fOutputGain);
  EXPECT_EQ(0.01f, p.m_Params.fTolerance);
  // Live window sizes: the engine's float, a bank's integer, NaN bits.
  const float f1000 = 1000.0f, fNaN = NAN, f2e9 = 2e9f;
  // As an integer this is 3, and its bits read as a float are almost zero. Both readings end at
  // the minimum of 256.
  const ZuUInt32 u3 = 3;
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_WINDOWSIZE, &f1000, 4));
  EXPECT_EQ(1024u, p.m_Params.uWindowSize);
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_WINDOWSIZE, &u3, 4));
  EXPECT_EQ(256u, p.m_Params.uWindowSize);
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_WINDOWSIZE, &f2e9, 4));
  EXPECT_EQ(8192u, p.m_Params.uWindowSize);
  // A NaN brings back the default of 2048 instead of going to one end of the range.
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_WINDOWSIZE, &fNaN, 4));
  EXPECT_EQ(2048u, p.m_Params.uWindowSize);
  // Quality mode and stereo processing from a game parameter's float, or a bank's 16-bit integer.
  const float fOne = 1.0f, fMinus = -7.0f, fBig = 1e9f;
  const ZuUInt16 uOne = 1;
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_QUALITYMODE, &fOne, 4));
  EXPECT_TRUE(p.m_Params.bQualityModeEnabled);
  // Cleared by hand, so that the 16-bit write below has to set the flag itself and cannot pass on
  // what the float write left behind.
  p.m_Params.bQualityModeEnabled = false;
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_QUALITYMODE, &uOne, 2));
  EXPECT_TRUE(p.m_Params.bQualityModeEnabled);
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_STEREOPROC, &fOne, 4));
  EXPECT_EQ(CenterCut, p.m_Params.iStereoProc);
  // Out-of-range choices are held at the nearest valid one: -7 becomes Stereo and 1e9 becomes
  // CenterCut. A NaN also ends as Stereo.
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_STEREOPROC, &fMinus, 4));
  EXPECT_EQ(Stereo, p.m_Params.iStereoProc);
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_STEREOPROC, &fBig, 4));
  EXPECT_EQ(CenterCut, p.m_Params.iStereoProc);
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_STEREOPROC, &fNaN, 4));
  EXPECT_EQ(Stereo, p.m_Params.iStereoProc);
  // Gain in dB clamped to +-24; tolerance from its setting; other values as given.
  const float f30 = 30.0f, f0 = 0.0f, f100 = 100.0f;
  // The clamp turns 30 dB into 24 dB, and 10^(24/20) = 15.8489. Unclamped it would be about 31.6.
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_OUTPUTGAIN, &f30, 4));
  EXPECT_NEAR(15.8489f, p.m_Params.fOutputGain, 1e-3);
  // A higher setting means a smaller tolerance: 0 gives 0.997521 and 100 gives 0.0001.
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_TOLERANCE, &f0, 4));
  EXPECT_NEAR(0.997521f, p.m_Params.fTolerance, 1e-6);
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_TOLERANCE, &f100, 4));
  EXPECT_EQ(0.0001f, p.m_Params.fTolerance);
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_TOLERANCE, &fNaN, 4));
  EXPECT_EQ(0.0001f, p.m_Params.fTolerance);
  // The stretch is stored unchecked, even as a NaN. Its limits apply where the effect uses it, as
  // the time skip test shows.
  EXPECT_EQ(ZU_Success, p.SetParam(ZUTIMESTRETCHPARAMID_TIMESTRETCH, &fNaN, 4));
  EXPECT_EQ(Bits(fNaN), Bits(p.m_Params.fTimeStretch));
  // Refusals change nothing: a null value, a float shorter than 4 bytes; an unknown ID is accepted.
  const ZuTimeStretchFXParams before = p.m_Params;
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZUTIMESTRETCHPARAMID_TIMESTRETCH, nullptr, 4));
  for (ZuUInt32 size = 0; size < 4; ++size)
    EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZUTIMESTRETCHPARAMID_PITCHSHIFT, &f30, size)) << size;
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZUTIMESTRETCHPARAMID_QUALITYMODE, &uOne, 0));
  EXPECT_EQ(ZU_Success, p.SetParam(20, &f30, 4));
  EXPECT_EQ(0, memcmp(&before, &p.m_Params, sizeof(before)));
  // Blocks cut at every length are refused whole.
  TimeStretchBlock b;
  b.fTimeStretch = 321.0f;
  for (size_t cut = 1; cut <= 32; ++cut) {
    // A cut that leaves nothing is passed as a null pointer with size zero, which must be refused
    // as well.
    const std::vector<uint8_t> bytes = b.Bytes(cut);
    EXPECT_EQ(ZU_InvalidParameter, p.SetParamsBlock(bytes.empty() ? nullptr : bytes.data(), (ZuUInt32)bytes.size()));
  }
  // The cut blocks carried a stretch of 321, so a partly applied block would show up here.
  EXPECT_EQ(0, memcmp(&before, &p.m_Params, sizeof(before)));
  b.uQualityMode = 1;
  b.iStereoProc = 1;
  // Without the clamp, 1e9 dB would overflow to an infinite linear gain.
  b.fOutputGainDb = 1e9f;
  const std::vector<uint8_t> bytes = b.Bytes();
  ASSERT_EQ(ZU_Success, p.SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size()));
  EXPECT_TRUE(p.m_Params.bQualityModeEnabled);
  EXPECT_EQ(CenterCut, p.m_Params.iStereoProc);
  EXPECT_TRUE(std::isfinite(p.m_Params.fOutputGain));
  EXPECT_EQ(321.0f, p.m_Params.fTimeStretch);
}

TEST(TimeStretchFX, InfoAndRegistration) {
  Fx f(TimeStretchBlock{});
  ZuPluginInfo info;
  ASSERT_EQ(ZU_Success, f.fx->GetPluginInfo(info));
  EXPECT_EQ(ZuPluginTypeEffect, info.eType);
  EXPECT_EQ(517889u, info.uBuildVersion);
  // Execute takes separate input and output buffers, and the number of frames coming out may
  // differ from the number going in.
  EXPECT_FALSE(info.bIsInPlace);
  EXPECT_TRUE(info.bCanChangeRate);
  const ZU::PluginRegistration* reg = ZuTest::FindBuiltInPlugin(ZuPluginTypeEffect, 130);
  ASSERT_NE(nullptr, reg);
  // Comparing addresses proves that the lookup finds this very registration and not another one
  // under the same ID.
  EXPECT_EQ(&ZuTimeStretchFXRegistration, reg);
}

// Odd chunks in, buffers out: the frames follow the ratio and the pitch stays, in both modes; a shift
// of an octave at 100 % keeps the duration and doubles the pitch.
TEST(TimeStretchFX, DurationAndPitchInBothModes) {
  struct Case {
    float stretch, cents;
    bool quality;
    // The expected peak is 500 Hz times 2^(cents / 1200), whatever the stretch: 1200 cents give
    // 1000 Hz and -700 cents about 333.7 Hz.
    double freqOut;
  } cases[] = {{150.0f, 0.0f, false, 500.0}, {150.0f, 0.0f, true, 500.0},  {200.0f, 0.0f, false, 500.0},
               {200.0f, 0.0f, true, 500.0},  {100.0f, 1200.0f, false, 1000.0}, {100.0f, 1200.0f, true, 1000.0},
               {50.0f, -700.0f, true, 500.0 * pow(2.0, -700.0 / 1200.0)}, {75.0f, 0.0f, false, 500.0},
               {75.0f, 0.0f, true, 500.0}};
  const std::vector<float> in = ZuTest::SineWave(48000, 500.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stretch << " " << c.cents << " " << c.quality);
    TimeStretchBlock b;
    b.fTimeStretch = c.stretch;
    b.fPitchShift = c.cents;
    b.uQualityMode = c.quality ? 1 : 0;
    Fx f(b);
    ASSERT_EQ(ZU_Success, f.initResult);
    const std::vector<float> out = f.Run({in})[0];
    // One second of input, 48000 frames, should become 72000 at 150 % and 36000 at 75 %. The
    // tolerance below allows for one window of 2048 frames and one output buffer of 512.
    const double expected = in.size() * c.stretch / 100.0;
    EXPECT_NEAR(expected, (double)out.size(), 2048.0 + 512.0);
    // The peak is read from 16384 frames starting at frame 8192, so a shorter output has to stop
    // the test before that read. Starting late keeps the onset out of the measurement.
    ASSERT_GT(out.size(), 16384u + 8192u);
    // A bin is 48000 / 16384 = 2.93 Hz wide, so agreement within 1 Hz is finer than the bin
    // spacing.
    EXPECT_NEAR(c.freqOut, ZuTest::PeakFrequency(out, 8192, 16384, 48000, c.freqOut * 0.8, c.freqOut * 1.2), 1.0);
    for (float s : out) ASSERT_TRUE(std::isfinite(s));
  }
}

TEST(TimeStretchFX, TimeSkipCarriesItsFractionAndLimitsTheStretch) {
  TimeStretchBlock b;
  b.fTimeStretch = 800.0f;
  Fx f(b);
  ZuUInt32 zero = 0;
  EXPECT_EQ(ZU_NoMoreData, f.fx->TimeSkip(zero));
  // At 800 %, 100 output frames need 12.5 input frames. The first call gives 12 and carries 0.5,
  // the second reaches 13 exactly and carries nothing, and the third gives 12 again.
  EXPECT_EQ(12u, f.Skip(100));
  EXPECT_EQ(13u, f.Skip(100));
  EXPECT_EQ(12u, f.Skip(100));
  // An Execute clears the carried half frame.
  std::vector<float> inData(64, 0.0f), outData(64, 0.0f);
  ZuAudioBuffer inBuf, outBuf;
  inBuf.AttachContiguousDeinterleavedData(inData.data(), 64, 64, ZU::ChannelConfig::Anonymous(1));
  outBuf.AttachContiguousDeinterleavedData(outData.data(), 64, 0, ZU::ChannelConfig::Anonymous(1));
  // The third skip left half a frame behind. If Execute kept it, the next skip would return 13.
  f.fx->Execute(&inBuf, 0, &outBuf);
  EXPECT_EQ(12u, f.Skip(100));
  // The skip is 1024 * 100 / stretch, so 200 % gives 512. The stretch is held between 25 % (4096
  // frames) and 1600 % (64 frames), and a NaN or a negative value counts as the lower limit.
  struct Limit {
    float stretch;
    ZuUInt32 frames;
  } limits[] = {{200.0f, 512}, {10.0f, 4096}, {5000.0f, 64}, {NAN, 4096}, {-5.0f, 4096}, {1e9f, 64}};
  for (const Limit& l : limits) {
    f.params->m_Params.fTimeStretch = l.stretch;
    f.fx->Execute(&inBuf, 0, &outBuf);  // clears the fraction
    EXPECT_EQ(l.frames, f.Skip(1024)) << l.stretch;
  }
}

// Neutral settings for nine calls after other ones, each call completing an output buffer: the vocoder
// is asked into its no-time-stretch mode on the eighth call only.
TEST(TimeStretchFX, NeutralCountEntersNoTimeStretchModeOnTheEighthCall) {
  // The small window, 4096 input frames and only 32 output frames let every call fill its output
  // buffer, so that calls and completed buffers can be counted as one.
  for (bool quality : {false, true}) {
    TimeStretchBlock b;
    b.fTimeStretch = 150.0f;
    b.uQualityMode = quality ? 1 : 0;
    b.uWindowSize = 256;
    Fx f(b);
    std::vector<float> inData(4096), outData(32);
    ZuAudioBuffer inBuf, outBuf;
    outBuf.AttachContiguousDeinterleavedData(outData.data(), 32, 0, ZU::ChannelConfig::Anonymous(1));
    auto Call = [&]() {
      for (size_t k = 0; k < inData.size(); ++k) inData[k] = 0.1f * sinf((float)k);
      // Execute consumes valid frames from the input buffer, so each call attaches the data afresh
      // with all 4096 frames valid.
      inBuf.AttachContiguousDeinterleavedData(inData.data(), 4096, 4096, ZU::ChannelConfig::Anonymous(1));
      outBuf.uValidFrames = 0;
      f.fx->Execute(&inBuf, 0, &outBuf);
      return outBuf.eState;
    };
    // These calls get the effect past its start-up, before the counted calls demand a full buffer
    // each time.
    for (int k = 0; k < 10; ++k) Call();
    ASSERT_EQ(ZU_DataReady, Call());
    f.params->m_Params.fTimeStretch = 100.0f;
    for (int call = 1; call <= 9; ++call) {
      ASSERT_EQ(ZU_DataReady, Call()) << call;
      // This reports the moment of entering, not the state: it is true on call 8 and false again
      // on call 9. The vocoder's own flag, checked after the loop, stays set.
      EXPECT_EQ(call == 8, f.fx->EnteredNoTSMode()) << call;
    }
    EXPECT_TRUE(quality ? f.fx->Info().PhaseVocoderDoneRight.NoTSMode() : f.fx->Info().PhaseVocoderClassic.NoTSMode());
  }
}

TEST(TimeStretchFX, RandomDeviationIsFixedPerInstance) {
  TimeStretchBlock b;
  b.fTimeStretch = 100.0f;
  b.fTimeStretchRandom = 10.0f;
  b.fPitchShiftRandom = 100.0f;
  std::vector<ZuUInt32> seen;
  // The fourth seed repeats the first, so the same seed must reproduce the deviation while
  // neighbouring seeds must differ.
  for (ZuUInt64 seed : {1u, 2u, 3u, 1u}) {
    Fx f(b, 1, seed);
    const float s = 100.0f + f.fx->Info().fTSRandomOffset;
    EXPECT_GE(s, 90.0f);
    EXPECT_LT(s, 110.0f);
    EXPECT_LE(fabsf(f.fx->Info().fPSRandomOffset), 100.0f);
    // The long skip magnifies small deviations: at 100.01 % instead of 100 % the result already
    // moves by about 100 frames.
    seen.push_back(f.Skip(1000000));
  }
  EXPECT_EQ(seen[0], seen[3]);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
}

TEST(TimeStretchFX, OutputGainOnCompletedBuffers) {
  const std::vector<float> in = ZuTest::SineWave(8000, 700.0);
  TimeStretchBlock b;
  b.fTimeStretch = 130.0f;
  Fx plain(b);
  // 6.0206 dB is a linear factor of 2. Both effects use the same seed and input, so their outputs
  // may differ by that factor only.
  b.fOutputGainDb = 6.0206f;
  Fx loud(b);
  const std::vector<float> x = plain.Run({in})[0], y = loud.Run({in})[0];
  ASSERT_EQ(x.size(), y.size());
  for (size_t k = 0; k < x.size(); ++k) ASSERT_NEAR(2.0f * x[k], y[k], 1e-5f + 1e-4f * fabsf(x[k])) << k;
}

// Changing the window or the mode rebuilds the vocoder at the next call; a failed rebuild passes the
// audio through and is tried again; a failure at any allocation of Init fails it cleanly.
TEST(TimeStretchFX, RebuildsAndAllocationFailures) {
  TimeStretchBlock b;
  b.fTimeStretch = 150.0f;
  {
    Fx f(b, 2);
    EXPECT_EQ(2048u, f.fx->Info().PhaseVocoderClassic.FFTSize());
    const ZuUInt16 one = 1;
    ASSERT_EQ(ZU_Success, f.params->SetParam(ZUTIMESTRETCHPARAMID_QUALITYMODE, &one, 2));
    const float w = 1000.0f;
    ASSERT_EQ(ZU_Success, f.params->SetParam(ZUTIMESTRETCHPARAMID_WINDOWSIZE, &w, 4));
    std::vector<float> inData(2 * 256), outData(2 * 256);
    // Each sample holds its own index, so the copied output shows which frames were read. With
    // offset 10, the first channel must start at 10 and the second, whose plane begins at 256, at
    // 266.
    for (size_t k = 0; k < inData.size(); ++k) inData[k] = (float)k;
    ZuAudioBuffer inBuf, outBuf;
    inBuf.AttachContiguousDeinterleavedData(inData.data(), 256, 200, ZU::ChannelConfig::Anonymous(2));
    outBuf.AttachContiguousDeinterleavedData(outData.data(), 256, 0, ZU::ChannelConfig::Anonymous(2));
    // The rebuild's first allocation fails: the input passes through.
    f.alloc.m_uFailAt = f.alloc.m_uCalls + 1;
    f.fx->Execute(&inBuf, 10, &outBuf);
    f.alloc.m_uFailAt = 0;
    EXPECT_EQ(0, inBuf.uValidFrames);
    ASSERT_EQ(200, outBuf.uValidFrames);
    // The passed-through input fills 200 of the 256 frames, so the effect still asks for more.
    EXPECT_EQ(ZU_DataNeeded, outBuf.eState);
    for (ZuUInt32 k = 0; k < 200; ++k) {
      ASSERT_EQ((float)(k + 10), outData[k]);
      ASSERT_EQ((float)(256 + k + 10), outData[256 + k]);
    }
    // The old vocoder is already released when the new one fails to build, so there is nothing to
    // fall back on and the audio has to pass through.
    EXPECT_EQ(0u, f.fx->Info().PhaseVocoderClassic.FFTSize());
    // The failed call consumed the input, so its length is restored. No parameter changes before
    // the next call, so the rebuild must be remembered as still pending.
    inBuf.uValidFrames = 200;
    f.fx->Execute(&inBuf, 0, &outBuf);
    EXPECT_EQ(1024u, f.fx->Info().PhaseVocoderDoneRight.FFTSize());
    EXPECT_EQ(0u, f.fx->Info().PhaseVocoderClassic.FFTSize());
  }
  // A failure at each allocation of a rebuild: that call passes through, the next one builds.
  for (unsigned failAt = 1;; ++failAt) {
    b.uQualityMode = 0;
    b.iStereoProc = 0;
    Fx f(b, 2);
    const ZuUInt16 one = 1;
    ASSERT_EQ(ZU_Success, f.params->SetParam(ZUTIMESTRETCHPARAMID_QUALITYMODE, &one, 2));
    ASSERT_EQ(ZU_Success, f.params->SetParam(ZUTIMESTRETCHPARAMID_STEREOPROC, &one, 2));
    std::vector<float> inData(2 * 256, 0.5f), outData(2 * 256);
    ZuAudioBuffer inBuf, outBuf;
    inBuf.AttachContiguousDeinterleavedData(inData.data(), 256, 100, ZU::ChannelConfig::Anonymous(2));
    outBuf.AttachContiguousDeinterleavedData(outData.data(), 256, 0, ZU::ChannelConfig::Anonymous(2));
    f.alloc.m_uFailAt = f.alloc.m_uCalls + failAt;
    f.fx->Execute(&inBuf, 0, &outBuf);
    // The armed call was reached only if the count got that far. Once failAt exceeds the
    // allocations of a rebuild, nothing fails and the loop ends after checking the finished
    // vocoder.
    const bool bFailed = f.alloc.m_uCalls >= f.alloc.m_uFailAt;
    f.alloc.m_uFailAt = 0;
    if (!bFailed) {
      EXPECT_EQ(2048u, f.fx->Info().PhaseVocoderDoneRight.FFTSize());
      break;
    }
    EXPECT_EQ(100, outBuf.uValidFrames) << failAt;
    // A vocoder that failed halfway must report no size, as if it had never been set up.
    EXPECT_EQ(0u, f.fx->Info().PhaseVocoderDoneRight.FFTSize()) << failAt;
    inBuf.uValidFrames = 100;
    outBuf.uValidFrames = 0;
    f.fx->Execute(&inBuf, 0, &outBuf);
    EXPECT_EQ(2048u, f.fx->Info().PhaseVocoderDoneRight.FFTSize()) << failAt;
    EXPECT_TRUE(f.fx->Info().PhaseVocoderDoneRight.StereoCenterCut()) << failAt;
    // Ends the loop if the failures never stop.
    ASSERT_LT(failAt, 200u);
  }
  for (bool quality : {false, true}) {
    b.uQualityMode = quality ? 1 : 0;
    b.iStereoProc = quality ? 1 : 0;
    for (unsigned failAt = 1;; ++failAt) {
      // The Fx is destroyed in every round, so its live count check covers the clean-up after a
      // failure at each allocation.
      Fx f(b, 2, 1, failAt);
      if (f.initResult == ZU_Success) break;
      EXPECT_EQ(ZU_InsufficientMemory, f.initResult) << failAt;
      ASSERT_LT(failAt, 200u);
    }
  }
}

// Bad settings through live changes between buffers of noise: nothing but finite samples comes out,
// and the output keeps coming.
TEST(TimeStretchFX, BadLiveValuesGiveFiniteOutput) {
  const float values[] = {0.0f, 3.0f, 1000.0f, 2147483648.0f, NAN, -5.0f, 1e9f, -1e6f, 1e6f, INFINITY};
  for (bool quality : {false, true}) {
    TimeStretchBlock b;
    b.uQualityMode = quality ? 1 : 0;
    b.uWindowSize = 256;
    Fx f(b, 2);
    std::vector<float> noise(20000);
    ZuUInt32 state = 5;
    // A linear congruential generator that wraps at 32 bits. Read as signed and divided by 2^31 it
    // gives repeatable noise from -1 to 1.
    for (float& s : noise) s = (float)(int32_t)(state = state * 1664525u + 1013904223u) / 2147483648.0f;
    size_t total = 0;
    // One effect takes all the values in turn, so bad settings pile up: each ID keeps its last
    // value, infinity, if it was accepted, while the next IDs are tried.
    for (ZuPluginParamID id = 0; id <= 8; ++id)
      for (float v : values) {
        f.params->SetParam(id, &v, 4);
        std::vector<float> inData(2 * 300, 0.0f), outData(2 * 128);
        std::copy(noise.begin(), noise.begin() + 600, inData.begin());
        ZuAudioBuffer inBuf, outBuf;
        inBuf.AttachContiguousDeinterleavedData(inData.data(), 300, 300, ZU::ChannelConfig::Anonymous(2));
        outBuf.AttachContiguousDeinterleavedData(outData.data(), 128, 0, ZU::ChannelConfig::Anonymous(2));
        f.fx->Execute(&inBuf, 0, &outBuf);
        ASSERT_LE(outBuf.uValidFrames, 128);
        for (ZuUInt32 c = 0; c < 2; ++c)
          for (ZuUInt32 k = 0; k < outBuf.uValidFrames; ++k)
            ASSERT_TRUE(std::isfinite(outData[c * 128 + k])) << id << " " << v;
        total += outBuf.uValidFrames;
      }
    // Only the sum is checked, because a single call may complete no frames.
    EXPECT_GT(total, 0u);
  }
}

// The end of a stream may come as an input buffer without data: the tail flushes, stereo, in both
// modes and with the centre cut.
TEST(TimeStretchFX, EndOfStreamWithoutDataFlushesTheTail) {
  // Mode 0 is the classic vocoder, 1 the quality mode, and 2 the quality mode with the centre cut.
  for (int mode = 0; mode < 3; ++mode) {
    TimeStretchBlock b;
    b.uWindowSize = 512;
    b.fTimeStretch = 120.0f;
    b.uQualityMode = mode > 0 ? 1 : 0;
    b.iStereoProc = mode == 2 ? 1 : 0;
    Fx f(b, 2);
    const std::vector<float> tone = ZuTest::SineWave(4000, 800.0);
    f.Run({tone, tone}, {4000}, 256);
    std::vector<float> outData(2 * 256);
    ZuAudioBuffer inBuf, outBuf;
    inBuf.channelConfig = ZU::ChannelConfig::Anonymous(2);
    inBuf.uMaxFrames = 256;  // as the node leaves it: a length, but no data
    inBuf.eState = ZU_NoMoreData;
    outBuf.AttachContiguousDeinterleavedData(outData.data(), 256, 0, ZU::ChannelConfig::Anonymous(2));
    int calls = 0;
    do {
      // The output is emptied before each call, as if the host had taken it. The limit of 50 calls
      // stops a tail that never ends.
      outBuf.uValidFrames = 0;
      f.fx->Execute(&inBuf, 0, &outBuf);
    } while (outBuf.eState != ZU_NoMoreData && ++calls < 50);
    EXPECT_EQ(ZU_NoMoreData, outBuf.eState) << mode;
    EXPECT_EQ(0, inBuf.uValidFrames);
  }
}

}  // namespace

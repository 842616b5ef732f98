// The spectrum frames' conversions and the classic resampling phase vocoder: round trips, unit gain at
// factor 1, the pitch of a sine at factors 2 and 0.5 (peak by parabolic interpolation), jumps at 0.25,
// the end-of-input flush, chunking independence and allocation failures.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/Plugins/Common/FreqWindow.h"
#include "SoundEngine/Plugins/Common/ZuPhaseVocoderClassic.h"
#include "support/ZuTestOutOfPlaceDriver.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestSpectralMeasures.h"

namespace {

using ZuTest::PeakFrequency;
using ZuTest::RmsDb;

using DSP::CZuFreqWindow;
using DSP::CZuPhaseVocoderClassic;
using ZuFft::cpx_bin;


TEST(FreqWindow, PolarRoundTripWithinTheApproximations) {
  const ZuUInt32 N = 64;
  std::vector<cpx_bin> bins(N), orig;
  srand(3);
  for (ZuUInt32 k = 0; k <= N / 2; ++k) {
    bins[k].r = (float)(rand() % 2001 - 1000) / 100.0f;
    bins[k].i = (float)(rand() % 2001 - 1000) / 100.0f;
  }
  bins[0] = {-3.0f, 0.0f};
  bins[N / 2] = {2.5f, 0.0f};
  bins[5] = {0.0f, 0.0f};
  orig = bins;
  CZuFreqWindow::CartToPol(bins.data(), N);
  const DSP::ZuPolar* polar = reinterpret_cast<const DSP::ZuPolar*>(bins.data());
  // Bins 0 and N/2 in full precision, with the argument itself; the others carry the negated one.
  EXPECT_EQ(3.0f, polar[0].fMag);
  EXPECT_NEAR(3.1415927f, polar[0].fPhase, 1e-6);
  EXPECT_EQ(2.5f, polar[N / 2].fMag);
  EXPECT_EQ(0.0f, polar[N / 2].fPhase);
  for (ZuUInt32 k = 1; k < N / 2; ++k) {
    const double mag = hypot(orig[k].r, orig[k].i);
    EXPECT_NEAR(mag, polar[k].fMag, 8e-3 * mag + 1e-6) << k;
    if (mag > 0) {
      EXPECT_NEAR(-atan2(orig[k].i, orig[k].r), polar[k].fPhase, 6e-3) << k;
    }
  }
  EXPECT_EQ(0.0f, polar[5].fMag);
  CZuFreqWindow::PolToCart(reinterpret_cast<DSP::ZuPolar*>(bins.data()), N);
  for (ZuUInt32 k = 0; k <= N / 2; ++k) {
    const double mag = hypot(orig[k].r, orig[k].i);
    EXPECT_NEAR(orig[k].r, bins[k].r, 0.015 * mag + 1e-6) << k;
    EXPECT_NEAR(orig[k].i, bins[k].i, 0.015 * mag + 1e-6) << k;
  }
  EXPECT_EQ(2.5f, bins[N / 2].r);
  EXPECT_EQ(0.0f, bins[N / 2].i);
  EXPECT_NEAR(-3.0f, bins[0].r, 1e-5);
  EXPECT_NEAR(0.0f, bins[0].i, 3e-6);
}

// The synthesis frame by its formula: magnitudes interpolated, the running phase output and then
// advanced by the analysis difference, wrapped once into [-pi, pi); with init phases from the older frame.
TEST(FreqWindow, VocoderSpectrumFollowsItsFormula) {
  const ZuUInt32 kBins = 1025;
  std::vector<DSP::ZuPolar> u(kBins), v(kBins), out(kBins);
  std::vector<float> synth(kBins), model(kBins);
  srand(11);
  auto Phase = []() { return (float)(rand() % 20001 - 10000) * 3.1415926f / 10000.0f; };
  for (ZuUInt32 k = 0; k < kBins; ++k) {
    u[k] = {(float)(rand() % 1000), Phase()};
    v[k] = {(float)(rand() % 1000), Phase()};
    synth[k] = model[k] = Phase();
  }
  for (bool init : {true, false}) {
    CZuFreqWindow::ComputeVocoderSpectrum(u.data(), v.data(), synth.data(), kBins, 0.375f, init, out.data());
    for (ZuUInt32 k = 0; k < kBins; ++k) {
      if (init) model[k] = u[k].fPhase;
      const float mag = u[k].fMag + 0.375f * (v[k].fMag - u[k].fMag);
      ASSERT_EQ(mag, out[k].fMag) << k;
      ASSERT_EQ(model[k], out[k].fPhase) << k;
      float next = model[k] + v[k].fPhase - u[k].fPhase;
      if (next >= 3.1415927f) next -= 6.2831855f;
      if (next < -3.1415927f) next += 6.2831855f;
      model[k] = next;
      ASSERT_EQ(model[k], synth[k]) << k;
      ASSERT_GE(synth[k], -3.1415927f);
      ASSERT_LT(synth[k], 3.1415927f);
    }
  }
}

struct Vocoder {
  ZuTest::CountingPluginAlloc alloc;
  CZuPhaseVocoderClassic pv;
  std::vector<float> temp;
  explicit Vocoder(ZuUInt32 N, ZuUInt32 channels = 1) : temp(N) {
    EXPECT_EQ(ZU_Success, pv.Init(&alloc, channels, 48000, N, (ZU::ZuSIMDProcessorSupport)0));
  }
  ~Vocoder() {
    pv.Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive);
  }
  std::vector<float> Pitch(const std::vector<float>& in, float factor, ZuUInt32 block) {
    std::vector<float> out(in.size());
    for (size_t k = 0; k + block <= in.size(); k += block)
      pv.ProcessPitchChannel(&in[k], block, false, 0, &out[k], factor, temp.data());
    return out;
  }
};

TEST(PhaseVocoderClassic, FactorOneReproducesTheInput) {
  const ZuUInt32 N = 1024;
  Vocoder v(N);
  v.pv.Reset(true, false);
  std::vector<float> in(48128);  // whole blocks of 256
  srand(7);
  for (size_t k = 0; k < in.size(); ++k) in[k] = 0.3f * (float)sin(k * 0.031) + 0.2f * (float)sin(k * 0.17 + 1.0);
  const std::vector<float> out = v.Pitch(in, 1.0f, 256);
  // Find the start-up delay by cross-correlation, then the error.
  size_t bestLag = 0;
  double bestC = -1;
  for (size_t lag = 0; lag < 3 * N; ++lag) {
    double c = 0;
    for (size_t k = 8000; k < 12000; ++k) c += (double)in[k] * out[k + lag];
    if (c > bestC) bestC = c, bestLag = lag;
  }
  double sig = 0, err = 0;
  for (size_t k = 4 * N; k + bestLag < in.size(); ++k) {
    sig += (double)in[k] * in[k];
    const double d = (double)out[k + bestLag] - in[k];
    err += d * d;
  }
  EXPECT_GT(10 * log10(sig / err), 35.0) << "lag " << bestLag;
}

TEST(PhaseVocoderClassic, SineMovesByTheFactor) {
  const ZuUInt32 N = 2048;
  struct Case {
    float factor;
    double freq;
  } cases[] = {{2.0f, 440.0}, {0.5f, 1000.0}, {0.25f, 1600.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    Vocoder v(N);
    v.pv.Reset(true, false);
    const std::vector<float> out = v.Pitch(ZuTest::SineWave(48000, c.freq), c.factor, 512);
    const double target = c.freq * c.factor;
    EXPECT_NEAR(target, PeakFrequency(out, 16384, 16384, 48000, target * 0.8, target * 1.2), 1.0);
  }
}

TEST(PhaseVocoderClassic, EndOfInputFlushesTheTailThenReportsNoMoreData) {
  const ZuUInt32 N = 256;
  Vocoder v(N);
  v.pv.Reset(false, false);
  const std::vector<float> in = ZuTest::SineWave(1000, 440);
  std::vector<float> out(128);
  for (size_t k = 0; k + 100 <= in.size(); k += 100) v.pv.ProcessPitchChannel(&in[k], 100, false, 0, out.data(), 1.0f, v.temp.data());
  ZURESULT r = ZU_DataReady;
  int calls = 0;
  double energy = 0;
  while (r == ZU_DataReady && calls < 50) {
    std::fill(out.begin(), out.end(), 0.0f);
    r = v.pv.ProcessPitchChannel(nullptr, 128, true, 0, out.data(), 1.0f, v.temp.data());
    for (float s : out) energy += (double)s * s;
    ++calls;
  }
  EXPECT_EQ(ZU_NoMoreData, r);
  EXPECT_GT(energy, 1.0);  // the last input came out
  EXPECT_LT(calls, 20);
  EXPECT_EQ(ZU_NoMoreData, v.pv.ProcessPitchChannel(nullptr, 128, true, 0, out.data(), 1.0f, v.temp.data()));
}

// Out of place: the output does not depend on how the input is cut, and its length follows the ratio.
std::vector<float> Stretch(const std::vector<float>& in, const std::vector<ZuUInt32>& chunks, float ts, float pitch,
                           ZuUInt16 outBlock) {
  Vocoder v(512);
  v.pv.Reset(false, true);
  return ZuTest::RunOutOfPlace({in}, chunks, outBlock, [&](ZuAudioBuffer* i, ZuUInt32 off, ZuAudioBuffer* o) {
    v.pv.ExecuteWithResampling(i, off, o, ts, pitch, false, v.temp.data());
  })[0];
}

// Shortening jumps two hops at a time, where both frames are read again in one pass: a frame that
// could not be read yet must not lose its hop of input (the result ran short and off pitch).
TEST(PhaseVocoderClassic, OutOfPlaceIgnoresChunkingAndFollowsTheRatio) {
  const std::vector<float> in = ZuTest::SineWave(20000, 700);
  const ZuUInt32 N = 512, H = N / 4;
  for (double ratio : {1.5, 0.75}) {
    SCOPED_TRACE(ratio);
    const std::vector<float> whole = Stretch(in, {4096}, (float)(1.0 / ratio), 1.0f, 512);
    const std::vector<float> cut = Stretch(in, {37, 1024, 5}, (float)(1.0 / ratio), 1.0f, 512);
    ASSERT_EQ(whole.size(), cut.size());
    for (size_t k = 0; k < whole.size(); ++k) ASSERT_EQ(whole[k], cut[k]) << k;
    // The ratio's frames, then at most the last window's tail and a hop.
    EXPECT_GE((double)whole.size(), ratio * in.size());
    EXPECT_LE((double)whole.size(), ratio * in.size() + N + H);
    EXPECT_NEAR(700.0, PeakFrequency(whole, 4096, 8192, 48000, 600, 800), 1.0);
  }
  // Equal factors right after a reset: the windowed pass-through.
  const std::vector<float> same = Stretch(in, {300}, 1.0f, 1.0f, 256);
  EXPECT_NEAR((double)in.size(), (double)same.size(), 512.0);
}

// A reset that fills the input ring ends the start fill at once; equal factors right after a reset
// run the windowed pass-through, and any other ratio leaves it.
TEST(PhaseVocoderClassic, StartFillAndNoTimeStretchMode) {
  const ZuUInt32 N = 256;
  Vocoder v(N);
  v.pv.Reset(true, false);
  EXPECT_EQ(N + N / 4, v.pv.InputRing(0)->FramesReady());
  std::vector<float> in(64, 0.25f), out(64);
  ZuAudioBuffer inBuf, outBuf;
  inBuf.AttachContiguousDeinterleavedData(in.data(), 64, 64, ZU::ChannelConfig::Anonymous(1));
  inBuf.eState = ZU_DataReady;
  outBuf.AttachContiguousDeinterleavedData(out.data(), 64, 0, ZU::ChannelConfig::Anonymous(1));
  v.pv.ExecuteWithResampling(&inBuf, 0, &outBuf, 1.0f, 1.0f, false, v.temp.data());
  EXPECT_FALSE(v.pv.InputStartFill());
  EXPECT_TRUE(v.pv.NoTSMode());
  inBuf.uValidFrames = 64;
  outBuf.uValidFrames = 0;
  v.pv.ExecuteWithResampling(&inBuf, 0, &outBuf, 0.5f, 1.0f, false, v.temp.data());
  EXPECT_FALSE(v.pv.NoTSMode());
  // Asked back in: the phases start afresh and the pass-through resumes.
  inBuf.uValidFrames = 64;
  v.pv.ExecuteWithResampling(&inBuf, 0, &outBuf, 1.0f, 1.0f, true, v.temp.data());
  EXPECT_TRUE(v.pv.NoTSMode());
}

TEST(PhaseVocoderClassic, InitFailsCleanly) {
  // Sizes without a plan or a whole hop, and a failure at every allocation: nothing stays allocated.
  for (ZuUInt32 N : {0u, 3u, 1000u + 1u, 12u}) {
    ZuTest::CountingPluginAlloc alloc;
    CZuPhaseVocoderClassic pv;
    EXPECT_EQ(ZU_InvalidParameter, pv.Init(&alloc, 2, 48000, N, (ZU::ZuSIMDProcessorSupport)0)) << N;
    pv.Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive);
  }
  for (unsigned failAt = 1;; ++failAt) {
    ZuTest::CountingPluginAlloc alloc;
    alloc.m_uFailAt = failAt;
    CZuPhaseVocoderClassic pv;
    const ZURESULT r = pv.Init(&alloc, 2, 48000, 256, (ZU::ZuSIMDProcessorSupport)0);
    pv.Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive) << failAt;
    if (r == ZU_Success) break;
    EXPECT_EQ(ZU_InsufficientMemory, r) << failAt;
    ASSERT_LT(failAt, 100u);
  }
}

}  // namespace

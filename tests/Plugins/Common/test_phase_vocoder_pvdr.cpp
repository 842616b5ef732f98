// The phase-gradient vocoder: its phase helpers, the heap integration's gain and coherence on sines
// stretched x1.5 and x2, silence, the no-time-stretch pass-through, the long analysis hop, the centre cut
// and the ring index's cycle.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/Plugins/Common/ZuPhaseVocoderDoneRight.h"
#include "support/ZuTestOutOfPlaceDriver.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestSpectralMeasures.h"

namespace {

using ZuTest::PeakFrequency;
using ZuTest::RmsDb;

using DSP::CZuFreqWindowPVDR;
using DSP::CZuPhaseVocoderDoneRight;

const double kPi = 3.14159265358979;

// The destructor body runs while every member still exists, so Term can return its memory to alloc
// before the live count is read. alloc and rand stand before pv, which gets pointers to both.
struct Pvdr {
  ZuTest::CountingPluginAlloc alloc;
  DSP::CZuRandomValues rand{1234};
  CZuPhaseVocoderDoneRight pv;
  std::vector<float> temp;
  Pvdr(ZuUInt32 N, ZuUInt32 channels, bool centreCut = false) : temp(2 * N) {
    EXPECT_EQ(ZU_Success, pv.Init(&alloc, channels, 48000, N, (ZU::ZuSIMDProcessorSupport)0, &rand, centreCut));
    pv.Reset(true);
  }
  ~Pvdr() {
    pv.Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive);
  }
  // ratio is output duration over input duration, while the vocoder takes the inverse: 1.5 here
  // reaches it as 0.667. The same temp, 2N floats long, serves every call.
  std::vector<std::vector<float>> Run(const std::vector<std::vector<float>>& in, float ratio, float pitch,
                                      const std::vector<ZuUInt32>& chunks = {1024}, bool enterNoTS = false) {
    return ZuTest::RunOutOfPlace(in, chunks, 512, [&](ZuAudioBuffer* i, ZuUInt32 off, ZuAudioBuffer* o) {
      pv.ExecutePVDRWithResampling(i, off, o, 1.0f / ratio, pitch, enterNoTS, temp.data(), 0.01f);
    });
  }
};

TEST(PhaseVocoderPVDR, PhaseHelpersAgainstExactForms) {
  for (float x = -40.0f; x <= 40.0f; x += 0.0137f) {
    // Rounding half away from zero: the result lies in [-pi, pi].
    const double t = x / (2 * kPi);
    // For x = 4, t is 0.637, trunc(1.137) is 1 and the expected result is 4 - 6.283 = -2.283.
    // Adding 0.5 to a negative t as well would round -0.637 to 0 instead of -1, hence the two
    // branches.
    const double r = t > 0 ? trunc(t + 0.5) : trunc(t - 0.5);
    ASSERT_NEAR(x - 2 * kPi * r, CZuFreqWindowPVDR::PrincipalArg(x), 2e-5) << x;
    double y = fmod(x + kPi, 2 * kPi);
    // fmod keeps the sign of its dividend: x = -4 gives -0.858, and one more turn makes it 5.425,
    // which less pi is 2.283.
    if (y < 0) y += 2 * kPi;
    const float w = CZuFreqWindowPVDR::WrapPhase(x);
    ASSERT_NEAR(y - kPi, w, 2e-5) << x;
    // The wrap's range is half open, so pi itself has to come out as -pi, unlike PrincipalArg,
    // which may give either end.
    ASSERT_GE(w, -3.1415927f);
    ASSERT_LT(w, 3.1415927f);
  }
  // A NaN result would fail this, since NaN equals nothing; the helper has to turn it into a
  // usable angle.
  EXPECT_EQ(0.0f, CZuFreqWindowPVDR::WrapPhase(NAN));
}

// The twice-applied Blackman window at hop N/4 times the compensation gain sums to 1.
TEST(PhaseVocoderPVDR, CompensationGainGivesUnitOverlapAdd) {
  const ZuUInt32 N = 1024, H = N / 4;
  Pvdr p(N, 1);
  std::vector<float> w(N, 1.0f);
  p.pv.TimeWindow().Apply(w.data(), N, 1.0f);
  const float g = p.pv.CompensationGain();
  // Four frames cover each output sample at this hop, and the sum repeats every H samples, so n
  // below 256 covers all positions; n = 0 adds the squares at 0, 256, 512 and 768.
  for (ZuUInt32 n = 0; n < H; ++n) {
    double sum = 0;
    for (ZuUInt32 k = 0; k < 4; ++k) sum += (double)w[n + k * H] * w[n + k * H] * g;
    EXPECT_NEAR(1.0, sum, 0.03) << n;
  }
}

TEST(PhaseVocoderPVDR, StretchedSinesKeepFrequencyAndLevel) {
  const ZuUInt32 N = 2048, Hs = N / 4;
  for (float ratio : {1.5f, 2.0f}) {
    for (double freq : {440.0, 1234.5}) {
      SCOPED_TRACE(testing::Message() << ratio << " " << freq);
      Pvdr p(N, 1);
      const std::vector<float> in = ZuTest::SineWave(48000, freq);
      const std::vector<float> out = p.Run({in}, ratio, 1.0f)[0];
      EXPECT_NEAR(ratio * in.size(), (double)out.size(), (double)Hs + N) << "duration";
      ASSERT_GT(out.size(), 40000u);
      EXPECT_NEAR(freq, PeakFrequency(out, 12000, 16384, 48000, freq * 0.9, freq * 1.1), 0.5);
      const double ref = RmsDb(in, 10000, 960);
      // Each piece of 960 samples, 20 ms at 48 kHz, is held to the level on its own, so a short
      // dropout or a phase cancellation cannot hide in an average. The first 6144 and about the
      // last 4096 samples are left out, where the overlap-add is still filling or running dry.
      for (size_t from = 3 * N; from + 960 < (size_t)(ratio * in.size()) - 2 * N; from += 960)
        ASSERT_NEAR(ref, RmsDb(out, from, 960), 1.0) << from;
    }
  }
}

TEST(PhaseVocoderPVDR, SilenceStaysSilent) {
  Pvdr p(512, 2);
  const std::vector<float> zero(10000, 0.0f);
  const auto out = p.Run({zero, zero}, 1.5f, 1.0f);
  ASSERT_GT(out[0].size(), 10000u);
  for (const auto& ch : out)
    for (float s : ch) ASSERT_EQ(0.0f, s);
}

// Equal factors after a reset: the input through the window twice with the compensation gain, so the
// input itself after the latency; chunking changes nothing.
TEST(PhaseVocoderPVDR, NoTimeStretchModeHasUnitGain) {
  const ZuUInt32 N = 1024;
  const std::vector<float> in = ZuTest::SineWave(30000, 555.0);
  Pvdr p(N, 1), q(N, 1);
  const std::vector<float> out = p.Run({in}, 1.0f, 1.0f, {37, 1024, 5})[0];
  const std::vector<float> out2 = q.Run({in}, 1.0f, 1.0f, {4096})[0];
  EXPECT_TRUE(p.pv.NoTSMode());
  ASSERT_EQ(out.size(), out2.size());
  for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], out2[k]) << k;
  size_t lag = 0;
  double best = -1;
  // The latency is measured, not assumed: it is the lag whose product sum with in[5000..5999] is
  // greatest. A 555 Hz sine repeats about every 86.5 samples, so neighbouring maxima are close,
  // and the fit is judged separately by the error below.
  for (size_t l = 0; l < 3 * N; ++l) {
    double c = 0;
    for (size_t k = 5000; k < 6000; ++k) c += (double)in[k] * out[k + l];
    if (c > best) best = c, lag = l;
  }
  double err = 0, sig = 0;
  for (size_t k = 2 * N; k + lag < in.size() - N; ++k) {
    sig += (double)in[k] * in[k];
    err += ((double)out[k + lag] - in[k]) * ((double)out[k + lag] - in[k]);
  }
  EXPECT_GT(10 * log10(sig / err), 30.0);
}

// A quarter of the duration two octaves down: the analysis hop is 16 synthesis hops, more than the
// input ring holds; what the ring cannot give is skipped from later input, so the duration still follows.
TEST(PhaseVocoderPVDR, LongAnalysisHopKeepsTheDuration) {
  const ZuUInt32 N = 1024, Hs = N / 4;
  Pvdr p(N, 1);
  EXPECT_EQ(16u * Hs, p.pv.AnalysisHop(16.0f));
  EXPECT_EQ(1u, p.pv.AnalysisHop(0.0f));
  EXPECT_EQ(1u, p.pv.AnalysisHop(NAN));
  const std::vector<float> in = ZuTest::SineWave(96000, 2000.0);
  // A quarter of the duration times a quarter of the pitch makes the factor 16 checked above.
  // 24000 samples are due from 96000.
  const std::vector<float> out = p.Run({in}, 0.25f, 0.25f)[0];
  EXPECT_NEAR(0.25 * in.size(), (double)out.size(), 2.0 * Hs + N);
  for (float s : out) ASSERT_TRUE(std::isfinite(s));
}

TEST(PhaseVocoderPVDR, CentreCutOfIdenticalChannels) {
  // On frames: identical sides go to the centre whole, opposite ones stay.
  const ZuUInt32 N = 64;
  ZuTest::CountingPluginAlloc alloc;
  CZuFreqWindowPVDR l, r, z;
  ASSERT_EQ(ZU_Success, l.Alloc(&alloc, N));
  ASSERT_EQ(ZU_Success, r.Alloc(&alloc, N));
  ASSERT_EQ(ZU_Success, z.Alloc(&alloc, N));
  for (ZuUInt32 k = 0; k <= N / 2; ++k) {
    l.Bins()[k] = r.Bins()[k] = {(float)k - 7.0f, 0.5f * (float)k};
  }
  CZuFreqWindowPVDR::StereoCenterCut(N, l, r, z);
  for (ZuUInt32 k = 0; k <= N / 2; ++k) {
    EXPECT_NEAR(0.0f, l.Bins()[k].r, 5e-3 * fabs(k - 7.0)) << k;
    EXPECT_NEAR((float)k - 7.0f, z.Bins()[k].r, 5e-3 * fabs(k - 7.0) + 1e-6) << k;
  }
  for (ZuUInt32 k = 0; k <= N / 2; ++k) {
    l.Bins()[k] = {1.0f, 2.0f};
    r.Bins()[k] = {-1.0f, -2.0f};
  }
  CZuFreqWindowPVDR::StereoCenterCut(N, l, r, z);
  for (ZuUInt32 k = 0; k <= N / 2; ++k) {
    EXPECT_EQ(0.0f, z.Bins()[k].r);
    EXPECT_EQ(1.0f, l.Bins()[k].r);
  }
  l.Free(&alloc);
  r.Free(&alloc);
  z.Free(&alloc);
  EXPECT_EQ(0, alloc.m_iLive);

  // Through the vocoder: the side channels' overlap-add rings stay silent call after call while the
  // centre's carries the signal, so both outputs carry the same stretched centre.
  Pvdr p(1024, 2, true);
  ASSERT_TRUE(p.pv.StereoCenterCut());
  const std::vector<float> in = ZuTest::SineWave(30000, 660.0);
  double side = 0, centre = 0;
  const auto out = ZuTest::RunOutOfPlace({in, in}, {1024}, 512, [&](ZuAudioBuffer* i, ZuUInt32 off, ZuAudioBuffer* o) {
    p.pv.ExecutePVDRWithResampling(i, off, o, 1.0f / 1.5f, 1.0f, false, p.temp.data(), 0.01f);
    // Channels 0 and 1 are the sides and 2 is the centre that the cut adds; the whole ring of each
    // is summed, whatever the write position.
    for (ZuUInt32 c = 0; c < 3; ++c)
      for (ZuUInt32 k = 0; k < 1024; ++k) {
        const double x = p.pv.Channels()[c].m_OLAOutCircBuf.Data()[k];
        (c < 2 ? side : centre) += x * x;
      }
  });
  ASSERT_EQ(out[0].size(), out[1].size());
  ASSERT_GT(out[0].size(), 40000u);
  ASSERT_GT(centre, 0.0);
  // The 1e-30 keeps the logarithm finite when the sides are exactly zero (-300 dB); the check
  // before it rules out a division by zero.
  EXPECT_LT(10 * log10(side / centre + 1e-30), -60.0);
  for (size_t k = 0; k < out[0].size(); ++k) ASSERT_EQ(out[0][k], out[1][k]) << k;
  EXPECT_NEAR(660.0, PeakFrequency(out[0], 10000, 16384, 48000, 600, 720), 0.5);
  EXPECT_NEAR(RmsDb(in, 5000, 10000), RmsDb(out[0], 10000, 10000), 1.0);
}

TEST(PhaseVocoderPVDR, RingIndexSkips255AndHeapNeverGrows) {
  const ZuUInt32 N = 256;
  Pvdr p(N, 1);
  EXPECT_EQ(N + 2, p.pv.Channels()[0].m_VocoderWindowPVDR.HeapCapacity());
  std::vector<ZuUInt32> seen;
  // 19200 samples at a synthesis hop of 64 make about 300 frames, enough for the 255 index values
  // to wrap once.
  const std::vector<float> in = ZuTest::SineWave(300 * 64, 3000.0);
  ZuTest::RunOutOfPlace({in}, {64}, 64, [&](ZuAudioBuffer* i, ZuUInt32 off, ZuAudioBuffer* o) {
    p.pv.ExecutePVDRWithResampling(i, off, o, 1.0f / 1.01f, 1.0f, false, p.temp.data(), 0.01f);
    const ZuUInt32 idx = p.pv.Channels()[0].m_uFreqWindowIndex;
    // Only changes are kept. Chunks of one hop at a factor near 1 advance the index in small
    // steps, so seen lists the values in order.
    if (seen.empty() || seen.back() != idx) seen.push_back(idx);
  });
  bool wrapped = false;
  for (size_t k = 1; k < seen.size(); ++k) {
    ASSERT_LE(seen[k], 254u);
    if (seen[k] < seen[k - 1]) {
      EXPECT_EQ(254u, seen[k - 1]);
      EXPECT_EQ(0u, seen[k]);
      EXPECT_EQ(253u, seen[k - 2]);
      wrapped = true;
    }
  }
  // Without this, a run too short to wrap would pass with the cycle unchecked.
  EXPECT_TRUE(wrapped);
}

TEST(PhaseVocoderPVDR, InitFailsCleanly) {
  for (bool centre : {false, true}) {
    // Each pass lets a later allocation fail, with fresh objects, until Init gets through without
    // reaching it. Term has to cope with every half-built state in between, so it runs before the
    // result is looked at.
    for (unsigned failAt = 1;; ++failAt) {
      ZuTest::CountingPluginAlloc alloc;
      alloc.m_uFailAt = failAt;
      DSP::CZuRandomValues rand;
      CZuPhaseVocoderDoneRight pv;
      const ZURESULT r = pv.Init(&alloc, 2, 48000, 256, (ZU::ZuSIMDProcessorSupport)0, &rand, centre);
      pv.Term(&alloc);
      EXPECT_EQ(0, alloc.m_iLive) << failAt;
      if (r == ZU_Success) break;
      EXPECT_EQ(ZU_InsufficientMemory, r) << failAt;
      ASSERT_LT(failAt, 200u);
    }
  }
}

}  // namespace

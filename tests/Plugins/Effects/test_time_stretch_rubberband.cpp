// The time stretch beside an outside stretcher: the same tone bursts and noise burst through our effect
// (both modes, through the out-of-place calling pattern) and through librubberband's offline stretcher
// at the same time ratio and pitch scale. The spectral peaks agree within a fraction of a bin, and the
// bursts last as long on both sides within one of our hops, once each side's start-up delay is taken
// off.
#include <gtest/gtest.h>
#include <math.h>
#include <rubberband/rubberband-c.h>

#include <algorithm>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFX.h"
#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFXFactory.h"
#include "support/ZuTestOutOfPlaceDriver.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestSpectralMeasures.h"

namespace {

const double kRate = 48000.0;
const ZuUInt32 kWindow = 2048, kHop = kWindow / 4;
// Peaks are read over 16384 frames in the middle of the burst; they agree within a tenth of a bin.
const size_t kPeakLen = 16384;
const double kPeakTolerance = 0.1 * kRate / (double)kPeakLen;
// Each signal: silence, the burst, silence.
const size_t kLead = 9600, kBurst = 48000, kTrail = 19200;

std::vector<float> Ours(const std::vector<float>& in_signal, float in_fStretch, float in_fCents, bool in_bQuality) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::TestEffectContext context;
  ZuTest::TimeStretchBlock block;
  block.uWindowSize = kWindow;
  block.fTimeStretch = in_fStretch;
  block.fPitchShift = in_fCents;
  block.uQualityMode = in_bQuality ? 1 : 0;
  const std::vector<uint8_t> bytes = block.Bytes();
  CZuTimeStretchFXParams* params = static_cast<CZuTimeStretchFXParams*>(CreateZuTimeStretchFXParams(&alloc));
  EXPECT_EQ(ZU_Success, params->Init(&alloc, bytes.data(), (ZuUInt32)bytes.size()));
  CZuTimeStretchFX* fx = static_cast<CZuTimeStretchFX*>(CreateZuTimeStretchFX(&alloc));
  ZuAudioFormat format{};
  format.SetAll((ZuUInt32)kRate, ZU::ChannelConfig::Anonymous(1), 32, 4, 1, 1);
  std::vector<float> out;
  if (fx->Init(&alloc, &context, params, format) == ZU_Success) {
    fx->Reset();
    out = ZuTest::RunOutOfPlace({in_signal}, {37, 1024, 5}, 512,
                                [&](ZuAudioBuffer* i, ZuUInt32 off, ZuAudioBuffer* o) { fx->Execute(i, off, o); })[0];
  } else {
    ADD_FAILURE() << "Init";
  }
  fx->Term(&alloc);
  params->Term(&alloc);
  EXPECT_EQ(0, alloc.m_iLive);
  return out;
}

// The offline stretcher (its finer engine: the default one jumps in phase on a steady sine, which splits
// the peak) studies the whole signal first; its output starts aligned with its input and lasts the ratio
// times as long.
std::vector<float> Reference(const std::vector<float>& in_signal, float in_fStretch, float in_fCents) {
  RubberBandState rb = rubberband_new((unsigned)kRate, 1, RubberBandOptionProcessOffline | RubberBandOptionEngineFiner,
                                      in_fStretch / 100.0, pow(2.0, in_fCents / 1200.0));
  const unsigned n = (unsigned)in_signal.size(), block = 1024;
  rubberband_set_expected_input_duration(rb, n);
  rubberband_set_max_process_size(rb, block);
  for (unsigned pos = 0; pos < n; pos += block) {
    const float* planes[1] = {in_signal.data() + pos};
    rubberband_study(rb, planes, std::min(block, n - pos), pos + block >= n);
  }
  std::vector<float> out;
  auto Take = [&]() {
    int avail;
    while ((avail = rubberband_available(rb)) > 0) {
      out.resize(out.size() + (size_t)avail);
      float* dest[1] = {out.data() + out.size() - (size_t)avail};
      rubberband_retrieve(rb, dest, (unsigned)avail);
    }
    return avail;
  };
  for (unsigned pos = 0; pos < n; pos += block) {
    const float* planes[1] = {in_signal.data() + pos};
    rubberband_process(rb, planes, std::min(block, n - pos), pos + block >= n);
    Take();
  }
  // After the final block the stretcher reports -1 once everything is out.
  for (int i = 0; i < 1000 && Take() >= 0; ++i) {
  }
  rubberband_delete(rb);
  return out;
}

// The burst's edges: from its middle outwards, where its 10 ms level first falls below half its level in
// the middle (-6 dB, so the smearing of the edges by either side's window cancels out of the duration,
// and a later echo of the end does not count).
struct Span {
  size_t first = 0, last = 0;
};
Span BurstSpan(const std::vector<float>& x, size_t in_uMiddle) {
  const size_t w = 480;
  auto Rms = [&](size_t from, size_t len) {
    double e = 0;
    for (size_t k = from; k < from + len && k < x.size(); ++k) e += (double)x[k] * x[k];
    return sqrt(e / (double)len);
  };
  const double threshold = 0.5 * Rms(in_uMiddle - 4 * w, 8 * w);
  Span s;
  size_t k = in_uMiddle;
  while (k > 0 && Rms(k, w) >= threshold) --k;
  s.first = k + w / 2;
  k = in_uMiddle;
  while (k + w < x.size() && Rms(k, w) >= threshold) ++k;
  s.last = k + w / 2;
  return s;
}

enum SignalKind { Sine, TwoTone, Noise };

std::vector<float> Signal(SignalKind in_eKind) {
  std::vector<float> x(kLead + kBurst + kTrail, 0.0f);
  ZuUInt32 state = 12345;
  for (size_t k = 0; k < kBurst; ++k) {
    const double t = (double)k / kRate;
    float v;
    if (in_eKind == Sine)
      v = 0.5f * (float)sin(2 * M_PI * 500.0 * t);
    else if (in_eKind == TwoTone)
      v = 0.3f * (float)sin(2 * M_PI * 400.0 * t) + 0.2f * (float)sin(2 * M_PI * 1250.0 * t);
    else
      v = 0.25f * (float)(int32_t)(state = state * 1664525u + 1013904223u) / 2147483648.0f;
    x[kLead + k] = v;
  }
  return x;
}

// The same signals at the same ratios through both: stretch 150 % and 75 % at the source's pitch, and
// +700 cents at the source's duration, in both our modes. The classic vocoder smears a noise burst's
// edges by more than a hop (it has no onset handling), so the noise burst's duration is compared in
// quality mode only; the tonal bursts in both.
TEST(TimeStretchAgainstRubberBand, PeakFrequenciesAndDurationsAgree) {
  struct Case {
    float stretch, cents;
  } cases[] = {{150.0f, 0.0f}, {100.0f, 700.0f}, {75.0f, 0.0f}};
  const std::vector<double> tones[] = {{500.0}, {400.0, 1250.0}, {}};
  for (SignalKind kind : {Sine, TwoTone, Noise}) {
    const std::vector<float> in = Signal(kind);
    for (const Case& c : cases) {
      const double ratio = c.stretch / 100.0, pitch = pow(2.0, c.cents / 1200.0);
      const std::vector<float> ref = Reference(in, c.stretch, c.cents);
      // The offline stretcher is aligned with its input; ours starts after its latency, found from the
      // burst's onset.
      const size_t refMiddle = (size_t)((kLead + kBurst / 2) * ratio);
      const Span refSpan = BurstSpan(ref, refMiddle);
      ASSERT_NEAR(kBurst * ratio, (double)(refSpan.last - refSpan.first), kHop);
      for (bool quality : {false, true}) {
        SCOPED_TRACE(testing::Message() << "signal " << kind << " stretch " << c.stretch << " cents " << c.cents
                                        << " quality " << quality);
        const std::vector<float> ours = Ours(in, c.stretch, c.cents, quality);
        for (float v : ours) ASSERT_TRUE(std::isfinite(v));
        const Span first = BurstSpan(ours, refMiddle);
        const long latency = (long)first.first - (long)refSpan.first;
        ASSERT_LT(labs(latency), (long)kWindow);
        const size_t middle = (size_t)((long)refMiddle + latency);
        const Span span = BurstSpan(ours, middle);
        if (kind != Noise || quality)
          EXPECT_NEAR((double)(refSpan.last - refSpan.first), (double)(span.last - span.first), kHop);
        for (double tone : tones[kind]) {
          const double f = tone * pitch, lo = 0.9 * f, hi = 1.1 * f;
          const double refPeak = ZuTest::PeakFrequency(ref, refMiddle - kPeakLen / 2, kPeakLen, kRate, lo, hi);
          const double ourPeak = ZuTest::PeakFrequency(ours, middle - kPeakLen / 2, kPeakLen, kRate, lo, hi);
          EXPECT_NEAR(refPeak, ourPeak, kPeakTolerance) << tone;
          EXPECT_NEAR(f, refPeak, kPeakTolerance) << tone;
        }
      }
    }
  }
}

}  // namespace

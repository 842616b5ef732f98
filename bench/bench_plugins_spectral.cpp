// The time stretch (stereo, 48 kHz, window 2048, 150 % and +700 cents) per 512 input frames, classic
// mode against SoundTouch and quality mode against Rubber Band's real-time stretcher (libsoundtouch-dev,
// librubberband-dev) at the same ratios; and the 4-lane cartesian-to-polar conversion of a 2048-point
// spectrum against a libm sqrtf / atan2f loop. Printed as ratios of throughput and as each of ours'
// share of the 10.67 ms period.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "SoundEngine/Plugins/Common/FreqWindow.h"
#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFX.h"
#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFXFactory.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchStretchPeers.h"

namespace {

const ZuUInt16 kFrames = 512;
const double kPeriodNs = 512.0 / 48000.0 * 1e9;
const float kStretch = 150.0f, kCents = 700.0f;

class MallocAlloc : public IZuPluginMemAlloc {
 public:
  void* Malloc(size_t in_uSize, const char*, ZuUInt32) override { return malloc(in_uSize); }
  void Free(void* in_p) override { free(in_p); }
  void* Malign(size_t in_uSize, ZuUInt32, const char*, ZuUInt32) override {
    return aligned_alloc(16, (in_uSize + 15) & ~(size_t)15);
  }
  void* Realloc(void*, size_t, const char*, ZuUInt32) override { return nullptr; }
  void* ReallocAligned(void*, size_t, ZuUInt32, const char*, ZuUInt32) override { return nullptr; }
};

// Two tones and a little noise: something with peaks for the vocoders to follow.
std::vector<float> Signal(size_t in_n, int in_iChannel) {
  std::vector<float> v(in_n);
  uint32_t x = 7 + in_iChannel;
  for (size_t k = 0; k < in_n; ++k) {
    x = x * 1664525u + 1013904223u;
    v[k] = 0.3f * sinf(0.0577f * (float)k) + 0.2f * sinf(0.213f * (float)k + in_iChannel) + (float)(int32_t)x * 1e-11f;
  }
  return v;
}

void ZuTimeStretch(benchmark::State& state, bool in_bQuality) {
  MallocAlloc alloc;
  CZuTimeStretchFXParams* params = static_cast<CZuTimeStretchFXParams*>(CreateZuTimeStretchFXParams(&alloc));
  params->Init(&alloc, nullptr, 0);
  params->m_Params.fTimeStretch = kStretch;
  params->m_Params.fPitchShift = kCents;
  params->m_Params.bQualityModeEnabled = in_bQuality;
  CZuTimeStretchFX* fx = static_cast<CZuTimeStretchFX*>(CreateZuTimeStretchFX(&alloc));
  const ZuChannelConfig st = ZU::ChannelConfig::Anonymous(2);
  ZuAudioFormat format{};
  format.SetAll(48000, st, 32, 8, 1, 1);
  if (fx->Init(&alloc, nullptr, params, format) != ZU_Success) {
    state.SkipWithError("init failed");
    return;
  }
  fx->Reset();
  const size_t kSource = 48000;
  const std::vector<float> l = Signal(kSource, 0), r = Signal(kSource, 1);
  std::vector<float> in(2 * kFrames), out(2 * kFrames);
  ZuAudioBuffer inBuf, outBuf;
  outBuf.AttachContiguousDeinterleavedData(out.data(), kFrames, 0, st);
  size_t pos = 0;
  for (auto _ : state) {
    memcpy(in.data(), &l[pos], kFrames * sizeof(float));
    memcpy(in.data() + kFrames, &r[pos], kFrames * sizeof(float));
    pos = pos + 2 * kFrames <= kSource ? pos + kFrames : 0;
    inBuf.AttachContiguousDeinterleavedData(in.data(), kFrames, kFrames, st);
    inBuf.eState = ZU_DataReady;
    ZuUInt32 offset = 0;
    // The out-of-place node's pattern: until the input is consumed, collecting completed buffers.
    for (int call = 0; call < 16 && inBuf.uValidFrames > 0; ++call) {
      const ZuUInt32 before = inBuf.uValidFrames;
      fx->Execute(&inBuf, offset, &outBuf);
      offset += before - inBuf.uValidFrames;
      if (outBuf.eState == ZU_DataReady) outBuf.uValidFrames = 0;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  fx->Term(&alloc);
  params->Term(&alloc);
}

template <class Peer>
void RunPeer(benchmark::State& state, Peer& io_peer) {
  const size_t kSource = 48000;
  const std::vector<float> l = Signal(kSource, 0), r = Signal(kSource, 1);
  size_t pos = 0;
  for (auto _ : state) {
    const float* in[2] = {&l[pos], &r[pos]};
    benchmark::DoNotOptimize(io_peer.Process(in));
    pos = pos + 2 * kFrames <= kSource ? pos + kFrames : 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void RefClassic(benchmark::State& state) {
  ZuBenchStretchPeer peer(ZuBenchStretchPeer::SoundTouch, 2, 48000, kStretch / 100.0, kCents, kFrames);
  RunPeer(state, peer);
}
void RefQuality(benchmark::State& state) {
  ZuBenchStretchPeer peer(ZuBenchStretchPeer::RubberBand, 2, 48000, kStretch / 100.0, kCents, kFrames);
  RunPeer(state, peer);
}

// A spectrum of 1025 bins (N = 2048), converted in place from a fresh copy each time. The copy's
// source lies 64 bytes past a 4 KB multiple from the bins: two separate vectors of this size lie 16
// bytes apart modulo 4 KB, where the C library's copy runs about twenty times slower on some
// processors (about 2.7 us of each loop here, hiding the conversions' own difference).
struct SpectrumCopy {
  std::vector<ZuFft::cpx_bin> store;
  ZuFft::cpx_bin* bins;
  const ZuFft::cpx_bin* source;
  SpectrumCopy() : store(2 * 2048 + 8) {
    bins = store.data();
    ZuFft::cpx_bin* s = store.data() + 2048 + 8;
    uint32_t x = 3;
    for (ZuUInt32 k = 0; k <= 1024; ++k) {
      x = x * 1664525u + 1013904223u;
      s[k].r = (float)(int32_t)x * 1e-9f;
      x = x * 1664525u + 1013904223u;
      s[k].i = (float)(int32_t)x * 1e-9f;
    }
    source = s;
  }
  void Refresh() { memcpy(bins, source, 1025 * sizeof(ZuFft::cpx_bin)); }
};

void ZuCartToPol(benchmark::State& state) {
  SpectrumCopy c;
  for (auto _ : state) {
    c.Refresh();
    DSP::CZuFreqWindow::CartToPol(c.bins, 2048);
    benchmark::DoNotOptimize(c.bins);
  }
  state.SetItemsProcessed(state.iterations());
}

void RefCartToPol(benchmark::State& state) {
  SpectrumCopy c;
  ZuFft::cpx_bin* bins = c.bins;
  for (auto _ : state) {
    c.Refresh();
    for (ZuUInt32 k = 0; k <= 1024; ++k) {
      const float re = bins[k].r, im = bins[k].i;
      bins[k].r = sqrtf(re * re + im * im);
      bins[k].i = atan2f(im, re);
    }
    benchmark::DoNotOptimize(bins);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(ZuTimeStretch, classic, false)->Name("Zu/time_stretch_classic_150pc_700c_stereo_512");
BENCHMARK(RefClassic)->Name("Ref/time_stretch_classic_150pc_700c_stereo_512");
BENCHMARK_CAPTURE(ZuTimeStretch, quality, true)->Name("Zu/time_stretch_quality_150pc_700c_stereo_512");
BENCHMARK(RefQuality)->Name("Ref/time_stretch_quality_150pc_700c_stereo_512");
BENCHMARK(ZuCartToPol)->Name("Zu/cart_to_pol_2048");
BENCHMARK(RefCartToPol)->Name("Ref/cart_to_pol_2048");

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs); }

// K-weighted power of 8 channels x 512 frames: the meter's 4-wide block biquads against the scalar
// form (the same two sections in direct form, one sample at a time).
#include <benchmark/benchmark.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMeterCtx.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuBenchMemory.h"
#include "ZuBenchRatio.h"

namespace {

// Measures K-weighted power over identical noise in two ways: through a meter context made by the
// factory, and through two hand-written filter sections per channel. The samples are planar,
// channel c starting at c * 512. The reference takes its coefficients from ZuMeterCtx at 48000,
// the rate set for the meter, and the two rates must stay equal for the comparison to hold.
const ZuUInt32 kChannels = 8;
const ZuUInt32 kFrames = 512;

std::vector<float> Noise() {
  std::vector<float> v(kChannels * kFrames);
  ZuUInt32 seed = 99;
  for (float& s : v) {
    // Unsigned overflow wraps, and the fixed seed repeats the same noise on each call. The top 24
    // bits divided by 2^23, less 1, give a value in [-1, 1): the first is 4604266 / 8388608 - 1,
    // about -0.451.
    seed = seed * 1664525u + 1013904223u;
    s = (float)(seed >> 8) / 8388608.f - 1.f;
  }
  return v;
}

void Ours(benchmark::State& state) {
  ZuBenchMemory::StartMemoryMgr(0);
  ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrames);
  std::vector<float> planes = Noise();
  ZuAudioBuffer b;
  b.AttachContiguousDeinterleavedData(planes.data(), kFrames, kFrames, ZU::ChannelConfig::Anonymous(kChannels));
  {
    ZuMeterCtxFactory factory;
    factory.Set(ZU_EnableBusMeter_KPower, b.channelConfig);
    ZuMeterCtx* pMeter = factory.CreateMeterContext();
    if (!pMeter) {
      state.SkipWithError("no meter");
      return;
    }
    for (auto _ : state) {
      pMeter->ComputeKPower(1.f, &b);
      benchmark::DoNotOptimize(pMeter->m_metering.fMeanPowerK);
    }
  }
  ZU::MemoryMgr::Term();
  state.SetItemsProcessed(state.iterations());
}

struct Section {
  float b0, b1, b2, a1, a2;
  float x1, x2, y1, y2;
  float Run(float x) {
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older sample must move before x1 is overwritten, or the input from two steps back is
    // lost; the outputs follow the same order.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

void Ref(benchmark::State& state) {
  std::vector<float> planes = Noise();
  const ZU::ZuBiquadCoefficients c1 = ZuMeterCtx::KWeightingStage1(48000), c2 = ZuMeterCtx::KWeightingStage2(48000);
  // Built outside the timed loop, so each channel's filter history runs on between iterations.
  std::vector<Section> s1(kChannels, Section{c1.fB0, c1.fB1, c1.fB2, c1.fA1, c1.fA2, 0, 0, 0, 0});
  std::vector<Section> s2(kChannels, Section{c2.fB0, c2.fB1, c2.fB2, c2.fA1, c2.fA2, 0, 0, 0, 0});
  for (auto _ : state) {
    float sum = 0.f;
    for (ZuUInt32 c = 0; c < kChannels; ++c) {
      const float* x = planes.data() + c * kFrames;
      for (ZuUInt32 i = 0; i < kFrames; ++i) {
        const float y = s2[c].Run(s1[c].Run(x[i]));
        sum += y * y;
      }
    }
    // Dividing by 512 frames, not 4096 samples, gives the sum of the channels' mean powers,
    // equally weighted.
    benchmark::DoNotOptimize(sum / (float)kFrames);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Zu/kpower 8ch x 512", Ours)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Ref/kpower 8ch x 512", Ref)->Unit(benchmark::kMicrosecond);
  return ZuRunBenchmarksWithRatios(argc, argv);
}

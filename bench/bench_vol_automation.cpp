// The volume automation node's loops against the plain scalar loops: 256 stereo voices of 512 frames,
// each with two audio-rate volume modulators and one control-rate ramp. One item is the whole frame of
// 256 voices.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLVolAutmNode.h"
#include "ZuBenchRatio.h"
#include "ZuVolAutmScalarLoop.h"

namespace {

const ZuUInt32 kVoices = 256;
const ZuUInt32 kChannels = 2;
const ZuUInt32 kFrames = 512;
const ZuUInt32 kMods = 2;
const double kPeriodNs = 1e9 * kFrames / 48000.0;

struct Voices {
  std::vector<float> orig, data, mods;
  std::vector<float*> modPtrs;
  std::vector<ZuModulatorXfrm> xfrms;
  std::vector<ZuModulatorGain> gains;
  std::vector<ZuVPLState> states;
  Voices()
      : orig((size_t)kVoices * kChannels * kFrames),
        data(orig.size()),
        mods((size_t)kVoices * kMods * kFrames),
        states(kVoices) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.f, 1.f), m(0.f, 1.f);
    for (float& f : orig) f = d(rng);
    for (float& f : mods) f = m(rng);
    data = orig;
    ZuChannelConfig cfg = ZuChannelConfig();
    cfg.uNumChannels = kChannels;
    for (ZuUInt32 v = 0; v < kVoices; ++v) {
      for (ZuUInt32 k = 0; k < kMods; ++k) {
        modPtrs.push_back(mods.data() + ((size_t)v * kMods + k) * kFrames);
        xfrms.push_back({0.5f, 0.5f});
      }
      gains.push_back({1.f, 0.8f});
      states[v].AttachContiguousDeinterleavedData(data.data() + (size_t)v * kChannels * kFrames, kFrames, kFrames, cfg);
    }
  }
  // The gains are below 1: without a fresh copy the samples would sink into denormals.
  void Restore() { memcpy(data.data(), orig.data(), data.size() * sizeof(float)); }
};

// One frame of every voice through in_apply(voice index, its state), on fresh samples each time.
template <class F>
void Run(benchmark::State& state, F in_apply) {
  Voices v;
  for (auto _ : state) {
    state.PauseTiming();
    v.Restore();
    state.ResumeTiming();
    for (ZuUInt32 i = 0; i < kVoices; ++i) in_apply(v, i);
    benchmark::DoNotOptimize(v.data.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void Ours(benchmark::State& state, const ZuVolAutmKernels* in_pKernels) {
  Run(state, [in_pKernels](Voices& v, ZuUInt32 i) {
    CZuVPLVolAutmNode::ApplyModsToVolume(v.states[i], &v.xfrms[i * kMods], &v.gains[i], &v.modPtrs[i * kMods], kMods, 1,
                                         *in_pKernels);
  });
}

void Reference(benchmark::State& state) {
  Run(state, [](Voices& v, ZuUInt32 i) {
    ZuBenchRef::VolAutm(v.data.data() + (size_t)i * kChannels * kFrames, kChannels, kFrames, kFrames, &v.xfrms[i * kMods],
                        &v.modPtrs[i * kMods], kMods, &v.gains[i], 1);
  });
}

void BM_Native(benchmark::State& state) { Ours(state, &ZuVolAutmKernels::Native()); }
void BM_ScalarForm(benchmark::State& state) { Ours(state, &ZuVolAutmKernels::Scalar()); }

}  // namespace

BENCHMARK(BM_Native)->Name("Zu/voices256_stereo_2buffers_1ramp")->Unit(benchmark::kMicrosecond);
BENCHMARK(Reference)->Name("Ref/voices256_stereo_2buffers_1ramp")->Unit(benchmark::kMicrosecond);
// The same fused loops without vectors: how much of the gain is the fusion.
BENCHMARK(BM_ScalarForm)->Name("Zu/voices256_stereo_2buffers_1ramp_scalar_form")->Unit(benchmark::kMicrosecond);
BENCHMARK(Reference)->Name("Ref/voices256_stereo_2buffers_1ramp_scalar_form")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs); }

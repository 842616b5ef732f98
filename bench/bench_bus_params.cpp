// A voice's parameter gathering through a bus chain five deep (two of them control buses), with four
// duckers on the top mixing bus, against a loop that sums the same per-bus values from vectors. One
// item is one whole walk; the time is also printed as a fraction of a 1024-frame buffer at 48 kHz
// (21.3 ms), and the walk's allocations are counted.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "bench/ZuBenchRatio.h"

namespace {

const double kBufferNs = 1024.0 / 48000.0 * 1e9;
const ZuUInt32 kDepth = 5;
const ZuUInt32 kDuckers = 4;
const float kVolumes[kDepth] = {-1.f, -2.f, -0.5f, -3.f, -1.5f};  // deepest first
const float kBusVolumes[kDepth] = {-4.f, -1.f, -2.f, -1.f, -6.f};
const float kDucks[kDuckers] = {-3.f, -2.f, -1.5f, -0.5f};
long g_walkAllocations = -1;

void EnsureMemory() {
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
}

// Allocations so far in the pools that parameter sets and muted maps draw from.
long Allocations() {
  long n = 0;
  for (ZuMemPoolId id : {ZuMemID_Object, ZuMemID_Structure}) {
    ZU::MemoryMgr::CategoryStats stats{};
    ZU::MemoryMgr::GetCategoryStats(id, stats);
    n += (long)stats.uAllocs;
  }
  return n;
}

void Ours(benchmark::State& state) {
  EnsureMemory();
  CZuAudioLibIndex index;
  index.Init();
  g_pIndex = &index;
  CZuTransitionManager transitions;
  g_pTransitionManager = &transitions;
  // buses[0] is where the voice's node outputs; buses[4] is the top bus. 1 and 3 are control buses,
  // 0 and 2 mix through their channel configurations.
  std::vector<CZuBus*> buses;
  for (ZuUInt32 i = 0; i < kDepth; ++i) buses.push_back(CZuBus::Create(10 + i));
  for (ZuUInt32 i = 0; i + 1 < kDepth; ++i) buses[i + 1]->AddChildInternal(buses[i]);
  for (ZuUInt32 i : {0u, 2u}) buses[i]->ChannelConfig(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  for (ZuUInt32 i = 0; i < kDepth; ++i) {
    buses[i]->SetZuProp(ZuPropID_Volume, kVolumes[i], 0.f, 0.f);
    buses[i]->SetZuProp(ZuPropID_BusVolume, kBusVolumes[i], 0.f, 0.f);
    index.SetIDToPtr(CZuIndexable::Busses, buses[i]);
  }
  for (ZuUInt32 d = 0; d < kDuckers; ++d)
    buses[kDepth - 1]->Duck(100 + d, kDucks[d], 0, ZuCurveInterpolation_Linear, ZuPropID_Volume);
  if (buses[1]->IsMixingBus() || buses[3]->IsMixingBus() || !buses[0]->IsMixingBus())
    state.SkipWithError("the chain is not as described");

  ZuSoundParams params;
  ZuMutedMap muted;
  ZuRTPCKey key;
  const long before = Allocations();
  for (auto _ : state) {
    params.ClearSlots();
    params.Request = ZuSoundParams::kVoiceRequest | 1ull << ZuPropID_BusVolume;
    buses[0]->GetAudioParameters(params, muted, key, nullptr, nullptr);
    benchmark::DoNotOptimize(params.fVolume + params.fBusVolume);
  }
  g_walkAllocations = Allocations() - before;
  state.SetItemsProcessed(state.iterations());
  const float expected = -8.f - 7.f - 4.f;  // volumes, ducks, the first bus volume
  if (params.fVolume + params.fBusVolume != expected) state.SkipWithError("wrong sum");

  params.nonAdditiveValues.Term();
  muted.Term();
  for (ZuUInt32 d = 0; d < kDuckers; ++d) buses[kDepth - 1]->ReleaseDuck(100 + d);
  for (ZuUInt32 i = 0; i + 1 < kDepth; ++i) buses[i + 1]->RemoveChild(buses[i]);
  for (CZuBus* p : buses) p->Release();
  transitions.Term();
  g_pTransitionManager = nullptr;
  g_pIndex = nullptr;
  index.Term();
}

// The same values, summed from plain vectors: per bus its volume and, at the first, its bus volume;
// at the top the ducks, floored.
void Reference(benchmark::State& state) {
  std::vector<float> volumes(kVolumes, kVolumes + kDepth);
  std::vector<float> busVolumes(kBusVolumes, kBusVolumes + kDepth);
  std::vector<std::vector<float>> ducks(kDepth);
  ducks[kDepth - 1].assign(kDucks, kDucks + kDuckers);
  float volume = 0.f, busVolume = 0.f;
  for (auto _ : state) {
    volume = 0.f;
    busVolume = busVolumes[0];
    for (size_t i = 0; i < volumes.size(); ++i) {
      float duck = 0.f;
      for (float d : ducks[i]) duck += d;
      volume += volumes[i] + std::max(-96.3f, duck);
    }
    benchmark::DoNotOptimize(volume + busVolume);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(Ours)->Name("Zu/BusChain5Deep4Duckers");
BENCHMARK(Reference)->Name("Ref/BusChain5Deep4Duckers");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto it = reporter.Rates().find("Zu/BusChain5Deep4Duckers");
  if (it != reporter.Rates().end() && it->second > 0) {
    const double ns = 1e9 / it->second;
    printf("\nours: %.1f ns per walk, %.2e of the 1024-frame buffer at 48 kHz; %ld allocations in the timed loop\n",
           ns, ns / kBufferNs, g_walkAllocations);
  }
  benchmark::Shutdown();
  return 0;
}

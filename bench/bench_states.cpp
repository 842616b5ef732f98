// State changes: one group with 500 member nodes of 4 state properties each, switched between two
// states with no transition time, against a plain loop writing the same 2,000 floats; and the
// per-buffer progress of 100 running state transitions (TransUpdateValue through the transition
// manager's frame). Budget: the buffer period of 512 frames at 48 kHz, 10.67 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuActorMixer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuStateAware.h"
#include "bench/ZuBenchRatio.h"

namespace {

constexpr ZuUInt32 kMembers = 500;
constexpr ZuUInt32 kProps = 4;
constexpr ZuStateGroupID kGroup = 1;
constexpr ZuStateID kA = 10, kB = 20;

// The members are nodes, as a game's are: the change reaches them through the node's own push.
// The memory manager lives for the whole run: the renderer's list of active nodes outlives a scene.
struct Scene {
  Scene(ZuTimeMs in_time, ZuUInt32 in_uMembers) {
    static const bool bMemory = [] {
      ZuMemSettings settings;
      ZU::MemoryMgr::GetDefaultSettings(settings);
      return ZU::MemoryMgr::Init(&settings) == ZU_Success;
    }();
    if (!bMemory) abort();
    g_pStateMgr = &states;
    g_pTransitionManager = &transitions;
    ZuAudioLibSettings::g_msPerBufferTick = 10;
    if (states.Init() != ZU_Success || states.AddStateGroup(kGroup) != ZU_Success) abort();
    states.SetdefaultTransitionTime(kGroup, in_time);
    ZuStatePropertyUpdate list[kProps];
    for (ZuUInt32 p = 0; p < kProps; ++p) list[p] = {p, ZuRtpcAccum_Additive, p == ZuPropID_Volume};
    for (ZuUInt32 i = 0; i < in_uMembers; ++i) {
      CZuActorMixer* n = CZuActorMixer::Create(1 + i);
      if (!n) abort();
      nodes.push_back(n);
      n->SetStateProperties(kProps, list);
      n->AddState(kGroup, kA);
      n->AddState(kGroup, kB);
      for (ZuUInt32 p = 0; p < kProps; ++p) {
        n->SetStateValue(kGroup, kA, (ZuStatePropertyId)p, -1.f - p, 0.f);
        n->SetStateValue(kGroup, kB, (ZuStatePropertyId)p, -6.f - p, 0.f);
      }
    }
  }
  ~Scene() {
    for (CZuActorMixer* n : nodes) n->Release();
    transitions.Term();
    states.Term();
    g_pTransitionManager = nullptr;
    g_pStateMgr = nullptr;
  }
  ZuReal32 FirstValue() { return nodes[0]->GetStateChunks()->pFirst->GroupValue(0, 0.f); }
  CZuStateMgr states;
  CZuTransitionManager transitions;
  std::vector<CZuActorMixer*> nodes;
};

void Zu_StateChange500x4(benchmark::State& io_state) {
  Scene scene(0, kMembers);
  bool bA = true;
  for (auto _ : io_state) {
    scene.states.SetStateInternal(kGroup, bA ? kA : kB, false, true);
    bA = !bA;
  }
  benchmark::DoNotOptimize(scene.FirstValue());
  io_state.SetItemsProcessed(io_state.iterations());
}
BENCHMARK(Zu_StateChange500x4)->Name("Zu/StateChange500x4");

void Ref_StateChange500x4(benchmark::State& io_state) {
  std::vector<ZuReal32> values(kMembers * kProps), a(kMembers * kProps, -1.f), b(kMembers * kProps, -6.f);
  bool bA = true;
  for (auto _ : io_state) {
    const std::vector<ZuReal32>& src = bA ? a : b;
    for (size_t i = 0; i < values.size(); ++i) values[i] = src[i];
    benchmark::ClobberMemory();
    bA = !bA;
  }
  benchmark::DoNotOptimize(values[0]);
  io_state.SetItemsProcessed(io_state.iterations());
}
BENCHMARK(Ref_StateChange500x4)->Name("Ref/StateChange500x4");

// 100 values moving: 25 nodes of 4 properties in a long transition; one frame of the manager.
void Zu_Transitions100(benchmark::State& io_state) {
  Scene scene(100000000, 25);
  scene.states.SetStateInternal(kGroup, kA, false, true);
  ZuUInt32 tick = 1;
  for (auto _ : io_state) scene.transitions.ProcessTransitionsList(tick++);
  if (scene.transitions.m_ActiveTransitionsList_State.Length() != 100) io_state.SkipWithError("not 100 transitions");
  io_state.SetItemsProcessed(io_state.iterations());
}
BENCHMARK(Zu_Transitions100)->Name("Zu/Transitions100");

}  // namespace

int main(int argc, char** argv) {
  const int r = ZuRunBenchmarksWithRatios(argc, argv);
  printf("budget: one buffer of 512 frames at 48 kHz, 10.67 ms\n");
  return r;
}

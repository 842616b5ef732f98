// State changes: one group with 500 member objects of 4 state properties each, switched between two
// states with no transition time, against a plain loop writing the same 2,000 floats; and the
// per-buffer progress of 100 running state transitions (TransUpdateValue through the transition
// manager's frame). Budget: the buffer period of 512 frames at 48 kHz, 10.67 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuStateAware.h"
#include "bench/ZuBenchRatio.h"
#include "tests/support/ZuTestStateOwner.h"

namespace {

constexpr ZuUInt32 kMembers = 500;
constexpr ZuUInt32 kProps = 4;
constexpr ZuStateGroupID kGroup = 1;
constexpr ZuStateID kA = 10, kB = 20;

// An owner that keeps what it is told, as a node keeps its targets' values.
struct Owner final : public ZuTest::StateStorageOwner {
  void PushStateParamUpdate(ZuStatePropertyId in_prop, ZuUInt8, ZuStateGroupID, ZuReal32, ZuReal32 in_fNew,
                            bool) override {
    told[in_prop & (kProps - 1)] = in_fNew;
  }
  ZuReal32 told[kProps] = {};
};

struct Scene {
  explicit Scene(ZuTimeMs in_time) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    if (ZU::MemoryMgr::Init(&settings) != ZU_Success) abort();
    g_pStateMgr = &states;
    g_pTransitionManager = &transitions;
    ZuAudioLibSettings::g_msPerBufferTick = 10;
    if (states.Init() != ZU_Success || states.AddStateGroup(kGroup) != ZU_Success) abort();
    states.SetdefaultTransitionTime(kGroup, in_time);
    ZuStatePropertyUpdate list[kProps];
    for (ZuUInt32 p = 0; p < kProps; ++p) list[p] = {p, ZuRtpcAccum_Additive, false};
    for (ZuUInt32 i = 0; i < kMembers; ++i) {
      owners.emplace_back(new Owner);
      Owner& o = *owners.back();
      o.SetStateProperties(kProps, list);
      o.AddState(kGroup, kA);
      o.AddState(kGroup, kB);
      for (ZuUInt32 p = 0; p < kProps; ++p) {
        o.SetStateValue(kGroup, kA, (ZuStatePropertyId)p, -1.f - p, 0.f);
        o.SetStateValue(kGroup, kB, (ZuStatePropertyId)p, -6.f - p, 0.f);
      }
    }
  }
  ~Scene() {
    owners.clear();
    transitions.Term();
    states.Term();
    g_pTransitionManager = nullptr;
    g_pStateMgr = nullptr;
    ZU::MemoryMgr::Term();
  }
  CZuStateMgr states;
  CZuTransitionManager transitions;
  std::vector<std::unique_ptr<Owner>> owners;
};

void Zu_StateChange500x4(benchmark::State& io_state) {
  Scene scene(0);
  bool bA = true;
  for (auto _ : io_state) {
    scene.states.SetStateInternal(kGroup, bA ? kA : kB, false, true);
    bA = !bA;
  }
  benchmark::DoNotOptimize(scene.owners[0]->told[0]);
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

// 100 values moving: 25 owners of 4 properties in a long transition; one frame of the manager.
void Zu_Transitions100(benchmark::State& io_state) {
  Scene scene(100000000);
  scene.owners.resize(25);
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

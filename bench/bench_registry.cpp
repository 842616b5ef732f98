// The frame's position update over 1000 active emitters of which a tenth moved since the last frame,
// against a plain loop over a std::vector holding the same dirty flags and rebuild counters.
#include <benchmark/benchmark.h>

#include <vector>

#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuVolumeRayComponent.h"
#include "bench/ZuBenchRatio.h"

namespace {

const ZuUInt32 kEmitters = 1000;
const ZuUInt32 kDirtyEvery = 10;

// Game objects are named by the game: spread IDs.
ZuGameObjectID IdOf(ZuUInt32 in_i) { return (ZuGameObjectID)(in_i + 1) * 0x9E3779B97F4A7C15ull; }

void ZuUpdatePositions(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count, so
  // the memory manager is set up only on the first call.
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
  CZuRegistryMgr registry;
  registry.Init();
  // The global points at a local object, so it is cleared again before the function returns.
  g_pRegistryMgr = &registry;
  std::vector<CZuEmitter*> moved;
  for (ZuUInt32 i = 0; i < kEmitters; ++i) {
    registry.RegisterObject(IdOf(i));
    CZuRegisteredObj* pObj = registry.GetObjAndAddref(IdOf(i));  // a voice plays on each
    // Picks indices 0, 10, ... 990: 100 of the 1000 emitters.
    if (i % kDirtyEvery == 0) moved.push_back(pObj->GetComponent<CZuEmitter>());
  }
  // An untimed first pass takes the work left over from registration, so the timed passes start
  // from a settled registry.
  registry.UpdateGameObjectPositions();
  for (auto _ : state) {
    for (CZuEmitter* p : moved) p->SetPositionDirty();
    registry.UpdateGameObjectPositions();
  }
  benchmark::DoNotOptimize(moved[0]->m_pOwner->GetComponent<CZuVolumeRayComponent>()->m_uNumBuilds);
  // Counts all 1000 emitters per pass, not just the 100 that moved; the reference counts the same
  // way, so the two rates compare.
  state.SetItemsProcessed(state.iterations() * kEmitters);
  // Gives back the reference taken for each object above, which has to happen while the registry
  // can still look the IDs up.
  for (ZuUInt32 i = 0; i < kEmitters; ++i) registry.GetObj(IdOf(i))->Release();
  registry.Term();
  CZuListener::Term();
  g_pRegistryMgr = nullptr;
}

struct RefEmitter {
  bool bDirty;
  ZuUInt16 builtInUsage;
  ZuUInt32 uNumBuilds;
};

// All entries start dirty, so the first pass rebuilds 1000 and each later one 100.
void RefUpdatePositions(benchmark::State& state) {
  std::vector<RefEmitter> emitters(kEmitters, RefEmitter{true, 0, 0});
  // Holds pointers into emitters, which must therefore not be resized from here on.
  std::vector<RefEmitter*> moved;
  for (ZuUInt32 i = 0; i < kEmitters; i += kDirtyEvery) moved.push_back(&emitters[i]);
  for (auto _ : state) {
    for (RefEmitter* p : moved) p->bDirty = true;
    for (RefEmitter& e : emitters) {
      if (!e.bDirty) continue;
      ++e.uNumBuilds;
      e.bDirty = false;
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(emitters[0].uNumBuilds);
  state.SetItemsProcessed(state.iterations() * kEmitters);
}

}  // namespace

BENCHMARK(ZuUpdatePositions)->Name("Zu/UpdateGameObjectPositions_1000_10pct");
BENCHMARK(RefUpdatePositions)->Name("Ref/UpdateGameObjectPositions_1000_10pct");

int main(int argc, char** argv) { return ZuRunBenchmarksWithRatios(argc, argv); }

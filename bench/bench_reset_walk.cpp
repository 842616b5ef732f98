// A reset-volume action for everything (its walk over the registry's list of 1,000 modified nodes,
// each holding a global volume offset that is reset at once) against a loop that resets the same
// nodes directly. The offsets are set again outside the timing; the engine has no audio thread and
// each iteration starts a new tick of the scratch memory, as a frame would.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPendingAction.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuActorMixer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "bench/ZuBenchEngineStart.h"
#include "bench/ZuBenchRatio.h"
#include "ZuTestJavaHost.h"

namespace {

const int kNodes = 1000;
const double kBufferNs = 512.0 / 48000.0 * 1e9;


struct Nodes {
  Nodes() {
    for (int i = 0; i < kNodes; ++i) {
      CZuActorMixer* p = CZuActorMixer::Create(100 + i);
      if (!p || g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p) != ZU_Success) abort();
      nodes.push_back(p);
    }
    Offset();
  }
  ~Nodes() {
    for (CZuActorMixer* p : nodes) p->Release();
  }
  void Offset() {
    for (CZuActorMixer* p : nodes)
      p->SetZuProp(ZuPropID_Volume, nullptr, ZuValueMeaning_Offset, -3.f, ZuCurveInterpolation_Linear, 0);
  }
  std::vector<CZuActorMixer*> nodes;
};

void Zu_ResetAll(benchmark::State& state) {
  CZuFunctionCritical lock;
  Nodes n;
  CZuAction* pAction = CZuAction::Create(0x0B04);
  ZuPendingAction pending(nullptr);
  pending.pAction = pAction;
  for (auto _ : state) {
    state.PauseTiming();
    n.Offset();
    ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
    state.ResumeTiming();
    pAction->Execute(&pending);
  }
  pAction->Release();
  state.SetItemsProcessed(state.iterations());
}

void Ref_ResetAll(benchmark::State& state) {
  CZuFunctionCritical lock;
  Nodes n;
  for (auto _ : state) {
    state.PauseTiming();
    n.Offset();
    ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
    state.ResumeTiming();
    for (CZuActorMixer* p : n.nodes) p->ResetZuProp(ZuPropID_Volume, ZuCurveInterpolation_Linear, 0);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(Zu_ResetAll)->Name("Zu/ResetAll1000");
BENCHMARK(Ref_ResetAll)->Name("Ref/ResetAll1000");

int main(int argc, char** argv) {
  if (!ZuBenchStartEngine()) {
    fprintf(stderr, "engine start failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& rates = reporter.Rates();
  auto it = rates.find("Zu/ResetAll1000");
  if (it != rates.end() && it->second > 0)
    printf("reset walk over %d nodes: %.3f %% of a 512-frame buffer period\n", kNodes, 1e9 / it->second / kBufferNs * 100.0);
  ZU::SoundEngine::Term();
  if (ZU::IZuStreamMgr::Get()) ZU::IZuStreamMgr::Get()->Destroy();
  ZU::MemoryMgr::Term();
  return 0;
}

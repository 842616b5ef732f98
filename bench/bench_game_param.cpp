// A game parameter reaching 512 voices: the sound six deep in the played tree carries a volume curve
// of the game parameter, and each voice's context, registered on it as a parameter target, is told
// of the change as the game-sync manager tells its targets (each re-evaluates the curve at the old
// and the new value and adds the difference to its volume); and the same 512 voices told of a
// volume change the sound pushes to every registration. The reference is the plain form: a
// std::vector of targets, each applying a piecewise-linear curve (std::upper_bound over its points)
// and adding the delta to its volume.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "ZU/SoundEngine/Common/ZuParamTarget.h"
#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchRefCurve.h"
#include "bench/ZuBenchUpperEngine.h"

namespace {

using namespace ZuBenchUpperEngine;

constexpr ZuGameSyncID kGameParam{7, ZuGameSyncType_GameParameter};
constexpr float kValues[2] = {25.f, 75.f};  // the parameter goes back and forth between them
const ZuRTPCGraphPoint kPoints[3] = {{0.f, 0.f, ZuCurveInterpolation_Linear},
                                     {50.f, -10.f, ZuCurveInterpolation_Linear},
                                     {100.f, -30.f, ZuCurveInterpolation_Linear}};

// 512 voices playing the tree's sound, which has the curve.
class CurveVoices {
 public:
  CurveVoices() {
    StartMemoryMgr();
    if (CZuLEngineCmds::Init() != ZU_Success) abort();
    CZuURenderer::SetMaxNumVoicesLimit(1000);
    m_pTree = new Tree;
    m_pTree->AddVolumeCurve(kGameParam.id, kPoints);
    m_pTree->PlayVoices();
    for (CZuPBI* p = CZuURenderer::m_listCtxs.First(); p; p = p->pNextItem) {
      if (p->m_rtpcCurves.Length() != 1) abort();  // not registered on the curve
      m_targets.push_back(p);
    }
    // The change must reach the voices' volume, or the benchmark measures nothing.
    CZuPBI& first = *CZuURenderer::m_listCtxs.First();
    const float fBefore = *first.m_EffectiveParams.PropSlot(ZuPropID_Volume);
    first.OnGameSyncValueChanged(kGameParam, first.m_rtpcKey, kValues[0], kValues[1]);
    ZuParamSourceInfo src;
    m_pTree->pSound->PushParamUpdate(ZuPropID_Volume, src, 1.f, 1.f);
    if (*first.m_EffectiveParams.PropSlot(ZuPropID_Volume) != fBefore - 15.f + 1.f) abort();
  }
  ~CurveVoices() {
    while (CZuPBI* p = CZuURenderer::m_listCtxs.First()) EndVoice(p);
    delete m_pTree;
    CZuURenderer::SetMaxNumVoicesLimit(256);
    CZuLEngineCmds::Term();
    ZU::MemoryMgr::Term();
  }
  Tree& T() { return *m_pTree; }
  std::vector<CZuParamTarget*> m_targets;  // as the game-sync manager holds them

 private:
  Tree* m_pTree = nullptr;
};

void ZuGameParam512(benchmark::State& state) {
  CurveVoices v;
  ZuUInt32 k = 0;
  for (auto _ : state) {
    for (CZuParamTarget* p : v.m_targets) p->OnGameSyncValueChanged(kGameParam, p->m_rtpcKey, kValues[k], kValues[k ^ 1]);
    k ^= 1;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void ZuNodePush512(benchmark::State& state) {
  CurveVoices v;
  float delta = 1.f;
  for (auto _ : state) {
    ZuParamSourceInfo src;
    v.T().pSound->PushParamUpdate(ZuPropID_Volume, src, delta, delta);
    delta = -delta;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- reference

struct RefTarget {
  const RefCurve* pCurve;
  float volume = 0.f;
};

std::vector<RefTarget> RefTargets(const RefCurve& in_curve) {
  std::vector<RefTarget> t(kVoices);
  for (RefTarget& x : t) x.pCurve = &in_curve;
  return t;
}
RefCurve Curve() {
  RefCurve c;
  for (const ZuRTPCGraphPoint& p : kPoints) c.points.emplace_back(p.From, p.To);
  return c;
}

void RefGameParam512(benchmark::State& state) {
  const RefCurve curve = Curve();
  std::vector<RefTarget> targets = RefTargets(curve);
  ZuUInt32 k = 0;
  for (auto _ : state) {
    for (RefTarget& t : targets) t.volume += t.pCurve->Eval(kValues[k ^ 1]) - t.pCurve->Eval(kValues[k]);
    k ^= 1;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void RefNodePush512(benchmark::State& state) {
  const RefCurve curve = Curve();
  std::vector<RefTarget> targets = RefTargets(curve);
  std::vector<std::pair<ZuPropertyBitArray, RefTarget*>> registrations;
  for (RefTarget& t : targets) registrations.emplace_back((ZuPropertyBitArray)1 << ZuPropID_Volume, &t);
  float delta = 1.f;
  for (auto _ : state) {
    for (auto& r : registrations)
      if (r.first & ((ZuPropertyBitArray)1 << ZuPropID_Volume)) r.second->volume += delta;
    delta = -delta;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ZuGameParam512)->Name("Zu/GameParam512");
BENCHMARK(RefGameParam512)->Name("Ref/GameParam512");
BENCHMARK(ZuNodePush512)->Name("Zu/NodePush512");
BENCHMARK(RefNodePush512)->Name("Ref/NodePush512");

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kBufferPeriodNs); }

// A game parameter ramping every buffer under 512 voices: the sound six deep in the played tree has
// a volume curve of the game parameter, the value was set with a long transition, and each
// iteration is one buffer's step of the transition manager, which moves the value and tells every
// voice (each re-evaluates the curve at the old and the new value and adds the difference to its
// volume). The reference is the plain form: the ramp's value computed for the tick, then a
// std::vector of targets, each applying a piecewise-linear curve (std::upper_bound over its points)
// and adding the delta to its volume. Times are also given as fractions of a 512-frame buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchRefCurve.h"
#include "bench/ZuBenchUpperEngine.h"

namespace {

using namespace ZuBenchUpperEngine;

constexpr double kBuffer512Ns = 512.0 / 48000.0 * 1e9;
constexpr ZuGameSyncID kGameParam{7, ZuGameSyncType_GameParameter};
// Long enough that no run reaches its end: 10^7 ms in ticks of 10 ms.
constexpr ZuInt32 kRampMs = 10000000;
const ZuRTPCGraphPoint kPoints[3] = {{0.f, -96.3f, ZuCurveInterpolation_Linear},
                                     {50.f, -20.f, ZuCurveInterpolation_Linear},
                                     {100.f, 0.f, ZuCurveInterpolation_Linear}};

class RampVoices {
 public:
  RampVoices() {
    StartMemoryMgr();
    ZuAudioLibSettings::SetAudioBufferSettings(48000, 512);
    if (CZuLEngineCmds::Init() != ZU_Success) abort();
    CZuURenderer::SetMaxNumVoicesLimit(1000);
    g_pTransitionManager = &m_transitions;
    g_pGameSyncMgr = &m_gameSyncs;
    if (m_gameSyncs.Init() != ZU_Success) abort();
    m_pTree = new Tree;
    m_pTree->AddVolumeCurve(kGameParam.id, kPoints);
    m_pTree->PlayVoices();
    // The global value, then a ramp from it that runs through the whole benchmark.
    if (m_gameSyncs.SetGameSyncValue(kGameParam, ZuRTPCKey(), 0.f, nullptr, ZuValueMeaning_Independent, false) !=
        ZU_Success)
      abort();
    m_trans.TransitionTime = kRampMs;
    m_trans.eFadeCurve = ZuCurveInterpolation_Linear;
    const ZuGameSyncTransitionParams t = {&m_trans, false, true};
    if (m_gameSyncs.SetGameSyncValue(kGameParam, ZuRTPCKey(), 100.f, &t, ZuValueMeaning_Independent, false) !=
        ZU_Success)
      abort();
    // The ramp must reach the voices' volume, or the benchmark measures nothing.
    CZuPBI& first = *CZuURenderer::m_listCtxs.First();
    const float fBefore = *first.m_EffectiveParams.PropSlot(ZuPropID_Volume);
    for (int i = 0; i < 1000; ++i) Step();
    if (*first.m_EffectiveParams.PropSlot(ZuPropID_Volume) == fBefore) abort();
  }
  ~RampVoices() {
    while (CZuPBI* p = CZuURenderer::m_listCtxs.First()) EndVoice(p);
    delete m_pTree;
    m_gameSyncs.Term();
    m_transitions.Term();
    g_pGameSyncMgr = nullptr;
    g_pTransitionManager = nullptr;
    CZuURenderer::SetMaxNumVoicesLimit(256);
    CZuLEngineCmds::Term();
    ZU::MemoryMgr::Term();
  }
  void Step() { m_transitions.ProcessTransitionsList(++m_uTick); }

 private:
  Tree* m_pTree = nullptr;
  CZuTransitionManager m_transitions;
  CZuGameSyncMgr m_gameSyncs;
  TransParamsBase m_trans;
  ZuUInt32 m_uTick = 0;
};

void ZuRampingGameParam512(benchmark::State& state) {
  RampVoices v;
  for (auto _ : state) {
    v.Step();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- reference

void RefRampingGameParam512(benchmark::State& state) {
  RefCurve curve;
  for (const ZuRTPCGraphPoint& p : kPoints) curve.points.emplace_back(p.From, p.To);
  std::vector<float> volumes(kVoices, 0.f);
  const double fTicks = kRampMs / 10.0;
  ZuUInt32 tick = 0;
  float value = 0.f;
  for (auto _ : state) {
    ++tick;
    const float next = (float)(100.0 * (tick / fTicks));
    for (float& vol : volumes) vol += curve.Eval(next) - curve.Eval(value);
    value = next;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ZuRampingGameParam512)->Name("Zu/RampingGameParam512");
BENCHMARK(RefRampingGameParam512)->Name("Ref/RampingGameParam512");

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kBuffer512Ns); }

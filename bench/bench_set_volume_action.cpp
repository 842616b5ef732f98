// A set-volume action on a sound with 500 playing voices: the action draws its value and sets it on
// the sound, which pushes the change to each voice registered on it; against a loop that tells each
// voice's context the same change through UpdateTargetParam. The value goes back and forth between
// -6 and -3 dB, at once (no fade), so every execution changes every voice.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPendingAction.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuParamTarget.h"
#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchUpperEngine.h"

namespace {

using namespace ZuBenchUpperEngine;

constexpr ZuUInt32 kPlaying = 500;
constexpr float kValues[2] = {-6.f, -3.f};
// 512 frames at 48 kHz.
constexpr double kPeriodNs = 512.0 / 48000.0 * 1e9;

class PlayingVoices {
 public:
  PlayingVoices() {
    StartMemoryMgr();
    if (CZuLEngineCmds::Init() != ZU_Success) abort();
    CZuURenderer::SetMaxNumVoicesLimit(1000);
    m_pTree = new Tree;
    if (g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, m_pTree->pSound) != ZU_Success) abort();
    for (ZuUInt32 i = 0; i < kPlaying; ++i)
      if (m_pTree->Play(1 + i) != ZU_Success) abort();
    CZuLEngineCmds::m_listCmd.RemoveAll();
    for (CZuPBI* p = CZuURenderer::m_listCtxs.First(); p; p = p->pNextItem) m_voices.push_back(p);
    if (m_voices.size() != kPlaying) abort();
    m_pAction = CZuActionSetZuProp::Create(ZuActionType_SetVolume_M, ZuPropID_Volume);
    if (!m_pAction) abort();
    m_pAction->SetElementID(FenvoObjectIDext{m_pTree->pSound->ID(), false});
    m_pAction->m_eValueMeaning = ZuValueMeaning_Independent;
    // The change must reach every voice's volume, or the benchmark measures nothing.
    const float fBefore = Volume(*m_voices.back());
    Execute(0);
    Execute(1);
    if (Volume(*m_voices.back()) != fBefore + kValues[1] || Volume(*m_voices.front()) != fBefore + kValues[1]) abort();
  }
  ~PlayingVoices() {
    m_pAction->Release();
    while (CZuPBI* p = CZuURenderer::m_listCtxs.First()) EndVoice(p);
    delete m_pTree;
    CZuURenderer::SetMaxNumVoicesLimit(256);
    CZuLEngineCmds::Term();
    ZU::MemoryMgr::Term();
  }
  void Execute(ZuUInt32 in_i) {
    m_pAction->m_value = {kValues[in_i & 1], 0.f, 0.f};
    ZuPendingAction pending(nullptr);
    pending.pAction = m_pAction;
    m_pAction->Execute(&pending);
  }
  static float Volume(CZuPBI& in_p) { return *in_p.m_EffectiveParams.PropSlot(ZuPropID_Volume); }
  Tree& T() { return *m_pTree; }
  std::vector<CZuPBI*> m_voices;

 private:
  Tree* m_pTree = nullptr;
  CZuActionSetZuProp* m_pAction = nullptr;
};

void Zu_SetVolumeAction(benchmark::State& state) {
  PlayingVoices v;
  ZuUInt32 i = 0;
  for (auto _ : state) v.Execute(i++);
  state.SetItemsProcessed(state.iterations());
}

void Ref_UpdateTargetParam(benchmark::State& state) {
  PlayingVoices v;
  ZuParamSourceInfo src;
  src.nodeID = v.T().pSound->ID();
  ZuUInt32 i = 0;
  for (auto _ : state) {
    const float fValue = kValues[i & 1];
    const float fDelta = fValue - kValues[(i + 1) & 1];
    for (CZuPBI* p : v.m_voices) p->UpdateTargetParam(src, ZuPropID_Volume, ZuPropID_Volume, fValue, fDelta);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(Zu_SetVolumeAction)->Name("Zu/SetVolume500");
BENCHMARK(Ref_UpdateTargetParam)->Name("Ref/SetVolume500");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& rates = reporter.Rates();
  auto zu = rates.find("Zu/SetVolume500");
  auto ref = rates.find("Ref/SetVolume500");
  if (zu != rates.end() && zu->second > 0) {
    printf("set-volume action over %u voices: %.3f %% of a 512-frame buffer period\n", kPlaying,
           1e9 / zu->second / kPeriodNs * 100.0);
    if (ref != rates.end() && ref->second > 0) printf("action time / loop time: %.2f\n", ref->second / zu->second);
  }
  return 0;
}

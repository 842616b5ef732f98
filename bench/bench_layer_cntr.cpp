// A game-parameter change reaching a layer container's play: 8 layers, each crossfading the same 8
// children over the parameter, 4 voices per child (256 voices). Against a plain loop that calls
// MuteNotification on the same 256 voices with the same ratios. Prints the ratio of throughput
// (above 1: ours is faster) and each case's share of a 512-frame buffer period at 48 kHz.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"
#include "ZU/SoundEngine/Common/ZuLayerCntr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZuBenchRatio.h"

namespace {

constexpr ZuUInt32 kLayers = 8, kChildren = 8, kVoicesPerChild = 4;
const ZuGameSyncID kBlend = {80, ZuGameSyncType_GameParameter};

// Fade curve of child c: a ramp over the parameter that differs per child.
ZuReal32 Ratio(ZuUInt32 in_c, ZuReal32 in_x) { return in_x * (ZuReal32)(in_c + 1) / (ZuReal32)(kChildren * 100); }

struct Scene {
  Scene() {
    pCntr = CZuLayerCntr::Create(1);
    if (!pCntr) abort();
    for (ZuUInt32 c = 0; c < kChildren; ++c) {
      children.push_back(CZuSound::Create(100 + c));
      if (!children.back()) abort();
    }
    for (ZuUInt32 v = 0; v < kChildren * kVoicesPerChild; ++v) voices.emplace_back(new CZuPBI);
    record.pLayerCntr = pCntr;
    for (ZuUInt32 l = 0; l < kLayers; ++l) {
      CZuLayer* pLayer = CZuLayer::Create(200 + l);
      if (!pLayer) abort();
      layers.push_back(pLayer);
      for (ZuUInt32 c = 0; c < kChildren; ++c) {
        const ZuRTPCGraphPoint pts[2] = {{0.f, 0.f, ZuCurveInterpolation_Linear},
                                         {100.f, Ratio(c, 100.f), ZuCurveInterpolation_Linear}};
        if (pLayer->SetChildAssoc(100 + c, pts, 2) != ZU_Success) abort();
        pLayer->FindAssoc(100 + c)->m_pChild = children[c];  // resolved as an attached child would be
      }
      CZuLayerPlayback* lp = new CZuLayerPlayback(&record, pLayer);
      if (!lp->Init()) abort();
      for (ZuUInt32 c = 0; c < kChildren; ++c)
        for (ZuUInt32 v = 0; v < kVoicesPerChild; ++v)
          if (!lp->AddPBI(voices[c * kVoicesPerChild + v].get(), children[c])) abort();
      playbacks.emplace_back(lp);
    }
  }
  ~Scene() {
    playbacks.clear();
    for (CZuLayer* p : layers) {
      for (const CZuLayer::AssocEntry& e : p->Assocs()) e.pAssoc->m_pChild = nullptr;
      p->Release();
    }
    voices.clear();
    for (CZuSound* p : children) p->Release();
    pCntr->Release();
  }
  CZuLayerCntr* pCntr = nullptr;
  std::vector<CZuSound*> children;
  std::vector<CZuLayer*> layers;
  std::vector<std::unique_ptr<CZuPBI>> voices;
  CZuLayerCntrPlayback record;
  std::vector<std::unique_ptr<CZuLayerPlayback>> playbacks;
};

void Zu(benchmark::State& state) {
  Scene s;
  ZuRTPCKey key;
  ZuReal32 x = 10.f;
  for (auto _ : state) {
    const ZuReal32 next = x == 10.f ? 60.f : 10.f;
    for (auto& lp : s.playbacks) lp->OnGameSyncValueChanged(kBlend, key, x, next);
    x = next;
  }
  state.SetItemsProcessed(state.iterations());
}

void Ref(benchmark::State& state) {
  Scene s;
  ZuReal32 x = 10.f;
  for (auto _ : state) {
    const ZuReal32 next = x == 10.f ? 60.f : 10.f;
    for (ZuUInt32 l = 0; l < kLayers; ++l) {
      ZuMutedMapItem item;
      item.m_Identifier = s.layers[l];
      item.m_bIsGlobal = 1;
      item.m_eReason = ZuDelta_RTPC;
      for (ZuUInt32 c = 0; c < kChildren; ++c) {
        const ZuReal32 r = Ratio(c, next);
        for (ZuUInt32 v = 0; v < kVoicesPerChild; ++v) s.voices[c * kVoicesPerChild + v]->MuteNotification(r, item, true);
      }
    }
    x = next;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Zu)->Name("Zu/crossfade 8 layers x 8 children x 4 voices");
BENCHMARK(Ref)->Name("Ref/crossfade 8 layers x 8 children x 4 voices");

}  // namespace

int main(int argc, char** argv) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) return 1;
  const int r = ZuRunBenchmarksWithBufferFractions(argc, argv, 512.0 * 1e9 / 48000.0);
  ZU::MemoryMgr::Term();
  return r;
}

// A distance-driven priority change of 512 voices, each in the global limiter and one of 32 node
// limiters: every voice's distance moves, so every voice moves in both of its limiters. The
// reference is the plain form: a std::vector per limiter kept sorted, each change an erase and an
// insertion at std::upper_bound.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "bench/ZuBenchRatio.h"

namespace {

constexpr ZuUInt32 kVoices = 512;
constexpr ZuUInt32 kNodeLimiters = 32;

// Distances of the voices in one frame; the next frame uses the other row.
float Distance(ZuUInt32 in_i, ZuUInt32 in_frame) { return (float)((in_i * 37 + in_frame * 11) % 120); }

void ZuDistancePriority512(benchmark::State& state) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) abort();
  {
    CZuAttenuation att;
    const ZuRTPCGraphPoint pts[2] = {{0.f, 0.f, 4}, {100.f, -96.f, 4}};
    if (att.m_curves[0].Set(pts, 2, ZuCurveScaling_None) != ZU_Success) abort();
    att.m_curveToUse[AttenuationCurveID_VolumeDry] = 0;
    CZuLimiter& g = CZuURenderer::GetGlobalLimiter();
    const ZuUInt16 uSaved = g.GetMaxInstances();
    CZuURenderer::SetMaxNumVoicesLimit(kVoices);
    std::vector<std::unique_ptr<CZuLimiter>> nodes;
    for (ZuUInt32 n = 0; n < kNodeLimiters; ++n) {
      nodes.emplace_back(new CZuLimiter(32, true, true));
      nodes.back()->m_limiterKey = ZuLimiterKey(100 + n, n % 6, ZuLimiterKey::LimiterType_Default);
    }
    std::vector<std::unique_ptr<CZuPBI>> voices;
    for (ZuUInt32 i = 0; i < kVoices; ++i) {
      voices.emplace_back(new CZuPBI);
      CZuPBI& p = *voices.back();
      p.m_bIsExemptedFromLimiter = false;
      p.m_PriorityInfoCurrent.priorityInfo = PriorityInfo{(float)(20 + (i * 13) % 60), -20.f};
      p.m_PriorityInfoCurrent.currentPriority.priority = p.m_PriorityInfoCurrent.priorityInfo.priority;
      p.m_PriorityInfoCurrent.currentPriority.seqID = i + 1;
      p.m_PipelineID = i + 1;
      p.m_LimiterArray.AddLast(nodes[i % kNodeLimiters].get());
      p.m_LimiterArray.AddLast(&g);
      p.AddToLimiters();
    }
    ZuUInt32 frame = 0;
    for (auto _ : state) {
      for (ZuUInt32 i = 0; i < kVoices; ++i) voices[i]->UpdatePriorityWithDistance(&att, Distance(i, frame));
      frame ^= 1;
      benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    voices.clear();
    nodes.clear();
    CZuURenderer::SetMaxNumVoicesLimit(uSaved);
  }
  ZU::MemoryMgr::Term();
}

// ---- reference

struct RefVoice {
  float base;
  float priority;
  ZuUInt32 seq;
};
bool Before(const RefVoice* a, const RefVoice* b) {
  return a->priority != b->priority ? a->priority > b->priority : a->seq < b->seq;
}
void Move(std::vector<RefVoice*>& io_list, RefVoice* in_v, float in_new) {
  io_list.erase(std::find(io_list.begin(), io_list.end(), in_v));
  in_v->priority = in_new;
  io_list.insert(std::upper_bound(io_list.begin(), io_list.end(), in_v, Before), in_v);
}

void RefDistancePriority512(benchmark::State& state) {
  std::vector<RefVoice> v(kVoices);
  std::vector<std::vector<RefVoice*>> nodes(kNodeLimiters);
  std::vector<RefVoice*> global;
  for (ZuUInt32 i = 0; i < kVoices; ++i) {
    v[i] = {(float)(20 + (i * 13) % 60), (float)(20 + (i * 13) % 60), i + 1};
    std::vector<RefVoice*>& n = nodes[i % kNodeLimiters];
    n.insert(std::upper_bound(n.begin(), n.end(), &v[i], Before), &v[i]);
    global.insert(std::upper_bound(global.begin(), global.end(), &v[i], Before), &v[i]);
  }
  ZuUInt32 frame = 0;
  for (auto _ : state) {
    for (ZuUInt32 i = 0; i < kVoices; ++i) {
      const float d = Distance(i, frame);
      float p = v[i].base + (d < 100.f ? -20.f * d / 100.f : -20.f);
      p = std::min(100.f, std::max(0.f, p));
      if (p == v[i].priority) continue;
      Move(nodes[i % kNodeLimiters], &v[i], p);
      // The node list already holds the new priority: the global list finds the voice by pointer.
      global.erase(std::find(global.begin(), global.end(), &v[i]));
      global.insert(std::upper_bound(global.begin(), global.end(), &v[i], Before), &v[i]);
    }
    frame ^= 1;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ZuDistancePriority512)->Name("Zu/DistancePriority512");
BENCHMARK(RefDistancePriority512)->Name("Ref/DistancePriority512");

// 1024 frames at 48 kHz.
int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, 1024.0 / 48000.0 * 1e9); }

// The upper engine's share of one audio buffer in steady state, with 512 voices in the renderer's
// list, each in the global limiter and one of 32 node limiters: 64 running fades, every voice's
// priority following its distance, a clean limiter pass, and the end-of-render steps with no hole
// and no notification to deliver. The reference is the plain form of the same work: fades as linear
// ramps written into the voices, sorted std::vector limiters, and the same empty checks.
#include <benchmark/benchmark.h>

#include <deque>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "bench/ZuBenchUpperEngine.h"
#include "bench/ZuBenchRatio.h"

namespace {

using namespace ZuBenchUpperEngine;

constexpr ZuUInt32 kFades = 64;
constexpr ZuTimeMs kFadeMs = 1000000000;  // long enough never to end

void ZuUpperFrame512(benchmark::State& state) {
  StartMemoryMgr();
  {
    CZuTransitionManager fades;
    g_pTransitionManager = &fades;
    Voices voices(true);
    for (ZuUInt32 i = 0; i < kFades; ++i) {
      // Every eighth voice fades in, with the fade shapes in turn.
      TransitionParameters p = {&voices.At(i * (kVoices / kFades)), TransTarget_Play, 0.f, 1.f, kFadeMs,
                                (ZuCurveInterpolation)(i % 9), ZuDelta_Fade, false, true, false};
      if (!fades.AddTransitionToList(p, CZuTransitionManager::TC_Fade)) abort();
    }
    ZuUInt32 tick = 0;
    for (auto _ : state) {
      fades.ProcessTransitionsList(++tick);
      voices.FollowDistance(tick & 1);
      CZuURenderer::ProcessLimiters();
      CZuURenderer::GarbageCollectActiveNodes();
      CZuURenderer::PerformContextNotif();
      benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    fades.Term();
    g_pTransitionManager = nullptr;
  }
  ZU::MemoryMgr::Term();
}

// ---- reference

struct RefFade {
  float* pRatio;
  bool* pDirty;
  float from, to;
  ZuUInt32 startTick, ticks;
};

void RefUpperFrame512(benchmark::State& state) {
  RefVoices voices;
  std::vector<float> ratios(kVoices, 1.f);
  std::vector<char> dirty(kVoices, 0);
  std::vector<RefFade> fades;
  // A buffer is 1024 / 48000 s: the fade's length in buffers.
  const ZuUInt32 kTicks = (ZuUInt32)((double)kFadeMs * 48.0 / 1024.0);
  for (ZuUInt32 i = 0; i < kFades; ++i) {
    const ZuUInt32 v = i * (kVoices / kFades);
    fades.push_back({&ratios[v], reinterpret_cast<bool*>(&dirty[v]), 0.f, 1.f, 0, kTicks});
  }
  std::vector<void*> activeNodes(64, &voices);
  std::deque<RefVoice*> notifs;
  bool bHoles = false;
  ZuUInt32 tick = 0;
  for (auto _ : state) {
    ++tick;
    for (RefFade& f : fades) {
      const float t = std::min(1.f, (float)(tick - f.startTick) / (float)f.ticks);
      *f.pRatio = f.from + (f.to - f.from) * t;
      *f.pDirty = true;
    }
    voices.FollowDistance(tick & 1);
    for (RefVoice& v : voices.v) v.marked = false;  // last frame's marks
    for (const RefLimiter& l : voices.nodes) l.Check();
    voices.global.Check();
    if (bHoles) activeNodes.erase(std::remove(activeNodes.begin(), activeNodes.end(), nullptr), activeNodes.end());
    while (!notifs.empty()) notifs.pop_front();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ZuUpperFrame512)->Name("Zu/UpperFrame512");
BENCHMARK(RefUpperFrame512)->Name("Ref/UpperFrame512");

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kBufferPeriodNs); }

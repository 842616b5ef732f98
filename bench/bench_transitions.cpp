// The fade shapes against their closed forms in libm (sin, cos, pow), 1024 time ratios per run summed
// into four accumulators; and one buffer's processing of 512 and 2000 running fades with one user
// each, printed as its share of a 1024-frame buffer at 48 kHz (21.3 ms).
#include <benchmark/benchmark.h>

#include <math.h>

#include <chrono>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuInterpolation.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "bench/ZuBenchRatio.h"

namespace {

// The shape cases share one loop, RunShapes, which differs only in the function it is handed, so
// the loop's own cost is the same on both sides. The fade case fills a transition manager once,
// then times one frame of it per iteration with its own clock, from which it works out the
// counters.
const int kInputs = 1024;

std::vector<float> Ratios() {
  std::vector<float> ts(kInputs);
  // Dividing by 1023 makes the first ratio exactly 0 and the last exactly 1, so both ends of each
  // curve are covered.
  for (int i = 0; i < kInputs; ++i) ts[i] = (float)i / (float)(kInputs - 1);
  return ts;
}

float RefShape(int in_shape, float t, float a, float b) {
  const float hp = 1.57079637f, pi = 3.14159274f, d = b - a;
  switch (in_shape) {
    case 0: return a + d * (1.f - std::pow(1.f - t, 3.f));
    case 1: return a + d * std::sin(t * hp);
    case 2: return a + d * (3.f * t - std::pow(t, 2.f)) * 0.5f;
    // Two half sines meet at 0.5: t = 0.25 gives about 0.354 and t = 0.75 about 0.646.
    case 3: return a + d * (t <= 0.5f ? 0.5f * std::sin(t * pi) : 1.f - 0.5f * std::sin(t * pi));
    case 4: return a + d * t;
    case 5: return a + d * (1.f - std::cos(t * pi)) * 0.5f;
    case 6: return a + d * (std::pow(t, 2.f) + t) * 0.5f;
    case 7: return a + d * (1.f - std::cos(t * hp));
    case 8: return a + d * std::pow(t, 3.f);
    default: return 0.f;
  }
}

template <typename F>
void RunShapes(benchmark::State& state, F in_f) {
  const std::vector<float> ts = Ratios();
  const int shape = (int)state.range(0);
  for (auto _ : state) {
    float s0 = 0.f, s1 = 0.f, s2 = 0.f, s3 = 0.f;
    // Four separate sums keep one addition from waiting on the one just before it; kInputs must
    // stay a multiple of 4, or ts[i + 3] would run past the end.
    for (int i = 0; i < kInputs; i += 4) {
      s0 += in_f(shape, ts[i]);
      s1 += in_f(shape, ts[i + 1]);
      s2 += in_f(shape, ts[i + 2]);
      s3 += in_f(shape, ts[i + 3]);
    }
    benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
  }
  state.SetItemsProcessed(state.iterations() * kInputs);
}

void ZuShape(benchmark::State& state) {
  RunShapes(state, [](int s, float t) { return ZuInterpolation::InterpolateNoCheck(t, 0.25f, 2.f, (ZuUInt32)s); });
}
void RefShapeBench(benchmark::State& state) {
  RunShapes(state, [](int s, float t) { return RefShape(s, t, 0.25f, 2.f); });
}

class Sink final : public ITransitionable {
 public:
  void TransUpdateValue(ZuIntPtr, ZuReal32 in_fValue, bool) override { m_fValue = in_fValue; }
  float m_fValue = 0.f;
};

void ProcessFades(benchmark::State& state) {
  // The library may call this function several times, so the memory manager is set up only on the
  // first call and kept.
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
  const int n = (int)state.range(0);
  CZuTransitionManager mgr;
  // Sized once, before the fades take the addresses of its elements; growing it later would leave
  // them dangling.
  std::vector<Sink> sinks(n);
  for (int i = 0; i < n; ++i) {
    // Long enough never to end; the ten shapes and a few in decibels.
    TransitionParameters p = {&sinks[i], TransTarget_Play, 0.f, 1.f, 1000000000, (ZuCurveInterpolation)(i % 9),
                              ZuDelta_Fade, (i % 4) == 0, true, false};
    if (!mgr.AddTransitionToList(p, CZuTransitionManager::TC_Fade)) state.SkipWithError("out of memory");
  }
  ZuUInt32 tick = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    mgr.ProcessTransitionsList(++tick);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double us = seconds * 1e6 / (double)state.iterations();
  state.counters["us_per_buffer"] = us;
  // A fraction, not a percentage: the buffer lasts about 21,333 us, so 213 us gives about 0.01.
  state.counters["share_of_1024_at_48k"] = us / (1024.0 / 48000.0 * 1e6);
  state.SetItemsProcessed(state.iterations() * n);
  // sinks is declared after mgr and so is destroyed before it; this ends the manager while its
  // users still exist.
  mgr.Term();
}

}  // namespace

BENCHMARK(ZuShape)->Name("Zu/Shape")->DenseRange(0, 9)->ArgName("shape");
BENCHMARK(RefShapeBench)->Name("Ref/Shape")->DenseRange(0, 9)->ArgName("shape");
BENCHMARK(ProcessFades)->Name("ProcessTransitionsList")->Arg(512)->Arg(2000)->ArgName("fades");

int main(int argc, char** argv) { return ZuRunBenchmarksWithRatios(argc, argv); }

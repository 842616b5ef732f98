// A node curve's cached evaluation against its table's plain evaluation, on 10-point curves. Hit: each
// curve sees two inputs in turn, both in its cache. Miss: each sees three inputs in turn, so the cache
// never holds the next one and every call evaluates the table and stores the result. Sixteen curves
// are visited in turn, as the curves of a voice's nodes are.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"
#include "bench/ZuBenchRatio.h"

namespace {

const int kCurves = 16;
const int kInputs = 960;  // 60 rounds: whole cycles of two and of three inputs
const double kBufferNs = 1024.0 / 48000.0 * 1e9;

void EnsureMemory() {
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
}

struct Fixture {
  ZuRtpcCurveArray curves;
  std::vector<float> xs;

  explicit Fixture(int in_iDistinct) {
    EnsureMemory();
    for (int c = 0; c < kCurves; ++c) {
      std::vector<ZuRTPCGraphPoint> pts;
      for (int i = 0; i < 10; ++i)
        pts.push_back(ZuRTPCGraphPoint{(float)(i * 10), (float)((i * 7 + c) % 13), (ZuUInt32)((i + c) % 9)});
      ZuRtpcCurveParams params{};
      params.rtpcID = 1;
      params.paramID = (ZuUInt32)c;
      params.curveID = (ZuUInt32)c + 1;
      params.scaling = ZuCurveScaling_None;
      params.numPoints = (ZuUInt32)pts.size();
      curves.Add(ZuRtpcCurve::ParameterNode, 1, params, pts.data());
    }
    // Input i goes to curve i % kCurves; each curve's inputs cycle through in_iDistinct values far
    // enough apart to fall in different segments.
    xs.resize(kInputs);
    for (int i = 0; i < kInputs; ++i) {
      const int round = i / kCurves, c = i % kCurves;
      xs[i] = 5.f + 31.f * (float)(round % in_iDistinct) + 0.25f * (float)c;
    }
  }
};

template <bool kCached>
void Evaluate(benchmark::State& state, int in_iDistinct) {
  Fixture f(in_iDistinct);
  ZuRtpcCurve* curves[kCurves];
  for (int c = 0; c < kCurves; ++c) curves[c] = f.curves.At((ZuUInt32)c);
  // One pass to fill the caches.
  for (int i = 0; i < kInputs; ++i) curves[i % kCurves]->Convert(f.xs[i]);
  for (auto _ : state) {
    float s0 = 0.f, s1 = 0.f, s2 = 0.f, s3 = 0.f;
    for (int i = 0; i < kInputs; i += 4) {
      if (kCached) {
        s0 += curves[i % kCurves]->Convert(f.xs[i]);
        s1 += curves[(i + 1) % kCurves]->Convert(f.xs[i + 1]);
        s2 += curves[(i + 2) % kCurves]->Convert(f.xs[i + 2]);
        s3 += curves[(i + 3) % kCurves]->Convert(f.xs[i + 3]);
      } else {
        s0 += curves[i % kCurves]->conversionTable.Convert(f.xs[i]);
        s1 += curves[(i + 1) % kCurves]->conversionTable.Convert(f.xs[i + 1]);
        s2 += curves[(i + 2) % kCurves]->conversionTable.Convert(f.xs[i + 2]);
        s3 += curves[(i + 3) % kCurves]->conversionTable.Convert(f.xs[i + 3]);
      }
    }
    benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
  }
  state.SetItemsProcessed(state.iterations() * kInputs);
}

void ZuHit(benchmark::State& state) { Evaluate<true>(state, 2); }
void RefHit(benchmark::State& state) { Evaluate<false>(state, 2); }
void ZuMiss(benchmark::State& state) { Evaluate<true>(state, 3); }
void RefMiss(benchmark::State& state) { Evaluate<false>(state, 3); }

}  // namespace

BENCHMARK(ZuHit)->Name("Zu/CurveHit");
BENCHMARK(RefHit)->Name("Ref/CurveHit");
BENCHMARK(ZuMiss)->Name("Zu/CurveMiss");
BENCHMARK(RefMiss)->Name("Ref/CurveMiss");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\nper cached evaluation, against the 1024-frame buffer at 48 kHz (21.3 ms):\n");
  for (const char* name : {"Zu/CurveHit", "Zu/CurveMiss"}) {
    auto it = reporter.Rates().find(name);
    if (it == reporter.Rates().end() || it->second <= 0) continue;
    const double ns = 1e9 / it->second;
    printf("  %-14s %6.2f ns  %.2e of the buffer\n", name, ns, ns / kBufferNs);
  }
  benchmark::Shutdown();
  return 0;
}

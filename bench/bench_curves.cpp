// Curve evaluation against the plain way: std::upper_bound over the points, then the segment's shape
// in std::sin/cos/pow; and the dB-to-gain scaling against std::pow(10, v / 20). Inputs are 1024
// values, either slowly rising (as a game parameter moves) or shuffled, summed into four accumulators
// so that no loop waits on one chain of additions.
#include <benchmark/benchmark.h>

#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "bench/ZuBenchRatio.h"

namespace {

// Must stay a multiple of 4: the timed loops step by four and read up to index i + 3, so another
// remainder would run past the end of the vector.
const int kInputs = 1024;

// ZuConvert calls this on every entry, and the benchmark library may enter it many times, so the
// memory manager is initialised only when it is not yet up.
void EnsureMemory() {
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
}

// From values lie one apart, 0 to in_n - 1, and To values run 0, 7, 1, 8, 2, 9 and so on, so
// neighbouring points differ and a segment is never flat. Every point carries the same shape.
std::vector<ZuRTPCGraphPoint> Points(int in_n, int in_shape) {
  std::vector<ZuRTPCGraphPoint> pts;
  for (int i = 0; i < in_n; ++i) pts.push_back(ZuRTPCGraphPoint{(float)i, (float)((i * 7) % 13), (ZuUInt32)in_shape});
  return pts;
}

// Values start at 0 and stay below the last point's From: for 8 points the step is 7/1024 and the
// largest is about 6.993. The fixed seed gives both sides the same shuffled order.
std::vector<float> Inputs(int in_n, bool in_bRandom) {
  std::vector<float> xs(kInputs);
  for (int i = 0; i < kInputs; ++i) xs[i] = (float)(in_n - 1) * (float)i / (float)kInputs;
  if (in_bRandom) std::shuffle(xs.begin(), xs.end(), std::mt19937(7));
  return xs;
}

// Maps t from 0..1 to a blend fraction, 0 at t = 0 and 1 at t = 1 for shapes 0 to 8. Shape 9 holds
// its value and is handled by the caller before it gets here.
float RefShape(int in_shape, float t) {
  const float hp = 1.57079637f, pi = 3.14159274f;
  switch (in_shape) {
    case 0: return 1.f - std::pow(1.f - t, 3.f);
    case 1: return std::sin(t * hp);
    case 2: return (3.f * t - std::pow(t, 2.f)) * 0.5f;
    // The two halves meet at t = 0.5, where both give 0.5.
    case 3: return t < 0.5f ? 0.5f * std::sin(t * pi) : 1.f - 0.5f * std::sin(t * pi);
    case 4: return t;
    case 5: return (1.f - std::cos(t * pi)) * 0.5f;
    case 6: return (std::pow(t, 2.f) + t) * 0.5f;
    case 7: return 1.f - std::cos(t * hp);
    case 8: return std::pow(t, 3.f);
    default: return 0.f;
  }
}

void ZuConvert(benchmark::State& state) {
  EnsureMemory();
  const int n = (int)state.range(0), shape = (int)state.range(1);
  const std::vector<ZuRTPCGraphPoint> pts = Points(n, shape);
  CZuConversionTable curve;
  // No scaling, so that the curve alone is compared; RefConvert applies none either.
  curve.Set(pts.data(), (ZuUInt32)pts.size(), ZuCurveScaling_None);
  const std::vector<float> xs = Inputs(n, state.range(2) != 0);
  for (auto _ : state) {
    float s0 = 0.f, s1 = 0.f, s2 = 0.f, s3 = 0.f;
    for (int i = 0; i < kInputs; i += 4) {
      s0 += curve.Convert(xs[i]);
      s1 += curve.Convert(xs[i + 1]);
      s2 += curve.Convert(xs[i + 2]);
      s3 += curve.Convert(xs[i + 3]);
    }
    // Uses the sums, so the compiler can't discard the conversions as dead code.
    benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
  }
  state.SetItemsProcessed(state.iterations() * kInputs);
}

void RefConvert(benchmark::State& state) {
  const int n = (int)state.range(0), shape = (int)state.range(1);
  const std::vector<ZuRTPCGraphPoint> pts = Points(n, shape);
  // Separate arrays let the search run over contiguous From values; they are filled before timing
  // starts.
  std::vector<float> from(n), to(n);
  for (int i = 0; i < n; ++i) {
    from[i] = pts[i].From;
    to[i] = pts[i].To;
  }
  const std::vector<float> xs = Inputs(n, state.range(2) != 0);
  for (auto _ : state) {
    float s0 = 0.f, s1 = 0.f, s2 = 0.f, s3 = 0.f;
    auto eval = [&](float x) {
      // k counts the points whose From is at most x, so the segment runs from k - 1 to k. For x =
      // 2.5, k is 3 and t is 0.5; the linear shape blends To 1 and 8 into 4.5. The end checks must
      // precede the blend, which reads to[k].
      const size_t k = (size_t)(std::upper_bound(from.begin(), from.end(), x) - from.begin());
      float v;
      if (k == 0)
        v = to[0];
      else if (k >= (size_t)n || shape == 9)
        v = to[k - 1];
      else
        v = to[k - 1] + (to[k] - to[k - 1]) * RefShape(shape, (x - from[k - 1]) / (from[k] - from[k - 1]));
      return v;
    };
    for (int i = 0; i < kInputs; i += 4) {
      s0 += eval(xs[i]);
      s1 += eval(xs[i + 1]);
      s2 += eval(xs[i + 2]);
      s3 += eval(xs[i + 3]);
    }
    benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
  }
  state.SetItemsProcessed(state.iterations() * kInputs);
}

// Both sides apply the same 2 x 10 x 2 = 40 cases, in the order in which state.range(0) to
// range(2) read them.
void CurveArgs(benchmark::internal::Benchmark* b) {
  for (int n : {8, 64})
    for (int shape = 0; shape < 10; ++shape)
      for (int rnd : {0, 1}) b->Args({n, shape, rnd});
  b->ArgNames({"points", "shape", "random"});
}

std::vector<float> DbValues() {
  std::vector<float> v(kInputs);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-96.f, 12.f);
  for (float& f : v) f = d(rng);
  return v;
}

void ZuDbToLin(benchmark::State& state) {
  const std::vector<float> v = DbValues();
  for (auto _ : state) {
    float s0 = 0.f, s1 = 0.f, s2 = 0.f, s3 = 0.f;
    for (int i = 0; i < kInputs; i += 4) {
      s0 += CZuConversionTable::ApplyScaling(ZuCurveScaling_dBToLin, v[i]);
      s1 += CZuConversionTable::ApplyScaling(ZuCurveScaling_dBToLin, v[i + 1]);
      s2 += CZuConversionTable::ApplyScaling(ZuCurveScaling_dBToLin, v[i + 2]);
      s3 += CZuConversionTable::ApplyScaling(ZuCurveScaling_dBToLin, v[i + 3]);
    }
    benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
  }
  state.SetItemsProcessed(state.iterations() * kInputs);
}

void RefDbToLin(benchmark::State& state) {
  const std::vector<float> v = DbValues();
  for (auto _ : state) {
    float s0 = 0.f, s1 = 0.f, s2 = 0.f, s3 = 0.f;
    for (int i = 0; i < kInputs; i += 4) {
      s0 += std::pow(10.f, v[i] / 20.f);
      s1 += std::pow(10.f, v[i + 1] / 20.f);
      s2 += std::pow(10.f, v[i + 2] / 20.f);
      s3 += std::pow(10.f, v[i + 3] / 20.f);
    }
    benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
  }
  state.SetItemsProcessed(state.iterations() * kInputs);
}

}  // namespace

BENCHMARK(ZuConvert)->Name("Zu/Convert")->Apply(CurveArgs);
BENCHMARK(RefConvert)->Name("Ref/Convert")->Apply(CurveArgs);
BENCHMARK(ZuDbToLin)->Name("Zu/dBToLin");
BENCHMARK(RefDbToLin)->Name("Ref/dBToLin");

int main(int argc, char** argv) { return ZuRunBenchmarksWithRatios(argc, argv); }

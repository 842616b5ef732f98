// The built-in sources producing one mono voice of 512 frames at 48 kHz, against peers in the same
// run: the sine against a sinf loop (the floor) and swh's sin_cos_1881; the tone generator's
// oversampled triangle, square and sawtooth against swh's band-limited analogue_osc_1416, and its
// pink noise against tap_pinknoise (LADSPA plug-ins loaded with dlopen). Printed as the ratio of
// throughputs and as each of ours' share of the 10.67 ms period.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchSources.h"

namespace {

using namespace ZuBenchSources;

// The floor: a phase accumulator through sinf.
void RefSinf(benchmark::State& state) {
  std::vector<float> out(kFrames);
  float phase = 0.0f;
  const float inc = 2.0f * 3.14159265f * 1000.0f / 48000.0f;
  for (auto _ : state) {
    for (ZuUInt32 i = 0; i < kFrames; ++i) {
      out[i] = 0.5f * sinf(phase);
      phase += inc;
      if (phase >= 3.14159265f) phase -= 2.0f * 3.14159265f;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

const char* kLib = "/usr/lib/ladspa/";
std::string Lib(const char* in_psz) { return std::string(kLib) + in_psz; }

void ZuSine(benchmark::State& s) { Ours(s, 100, {{0, 1000.0f}, {1, -6.0f}}); }
void RefSinCos(benchmark::State& s) { Peer(s, Lib("sin_cos_1881.so").c_str(), "sinCos", {{0, 1000.f}, {1, 0.f}}); }
// Tone generator types: 1 triangle, 2 square, 3 sawtooth, 5 pink noise.
void ZuTone(benchmark::State& s, float in_fType) { Ours(s, 102, {{9, in_fType}, {1, 1000.0f}}); }
void RefAnalogue(benchmark::State& s, float in_fWave) {
  Peer(s, Lib("analogue_osc_1416.so").c_str(), "analogueOsc", {{0, in_fWave}, {1, 1000.f}, {2, 0.f}, {3, 0.f}});
}
void ZuTriangle(benchmark::State& s) { ZuTone(s, 1.0f); }
void ZuSquare(benchmark::State& s) { ZuTone(s, 2.0f); }
void ZuSawtooth(benchmark::State& s) { ZuTone(s, 3.0f); }
void ZuPink(benchmark::State& s) { ZuTone(s, 5.0f); }
void RefTriangle(benchmark::State& s) { RefAnalogue(s, 2.f); }
void RefSquare(benchmark::State& s) { RefAnalogue(s, 3.f); }
void RefSawtooth(benchmark::State& s) { RefAnalogue(s, 4.f); }
void RefPink(benchmark::State& s) { Peer(s, Lib("tap_pinknoise.so").c_str(), "tap_pinknoise", {{0, 0.5f}, {1, -90.f}, {2, 0.f}}); }

BENCHMARK(ZuSine)->Name("Zu/sine_vs_sinf_512");
BENCHMARK(RefSinf)->Name("Ref/sine_vs_sinf_512");
BENCHMARK(ZuSine)->Name("Zu/sine_vs_sin_cos_512");
BENCHMARK(RefSinCos)->Name("Ref/sine_vs_sin_cos_512");
BENCHMARK(ZuTriangle)->Name("Zu/tone_triangle_512");
BENCHMARK(RefTriangle)->Name("Ref/tone_triangle_512");
BENCHMARK(ZuSquare)->Name("Zu/tone_square_512");
BENCHMARK(RefSquare)->Name("Ref/tone_square_512");
BENCHMARK(ZuSawtooth)->Name("Zu/tone_sawtooth_512");
BENCHMARK(RefSawtooth)->Name("Ref/tone_sawtooth_512");
BENCHMARK(ZuPink)->Name("Zu/tone_pink_512");
BENCHMARK(RefPink)->Name("Ref/tone_pink_512");

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs); }

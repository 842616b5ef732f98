// The RiriDeve reverb with its defaults on 512 frames at 48 kHz, stereo and 7.1, against two LADSPA
// reverbs loaded with dlopen (tap_reverb, stereo in and out; gverb_1216, mono in, stereo out), each
// one instance with its ports' default values. Printed as the ratio of throughputs (stereo) and as
// each of ours' share of the 10.67 ms period.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFXParams.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "bench/ZuBenchLadspa.h"
#include "bench/ZuBenchRatio.h"

namespace {

const ZuUInt16 kFrames = 512;
const double kPeriodNs = 512.0 / 48000.0 * 1e9;

using ZuBench::Noise;

// in_uUnits 0 keeps the default number of reverb units.
void Ours(benchmark::State& state, ZuUInt32 in_uMask, ZuUInt32 in_uUnits = 0) {
  std::vector<std::pair<ZuPluginParamID, float>> values;
  if (in_uUnits) values.push_back({ZURIRIDEVEPARAMID_NUMREVERBUNITS, (float)in_uUnits});
  ZuBench::RunOurEffect(state, 118, values, false, kFrames, in_uMask);
}

// A port's default from its hints (the middle of the range where none is given).
float DefaultOf(const LADSPA_PortRangeHint& in_h) {
  const LADSPA_PortRangeHintDescriptor d = in_h.HintDescriptor;
  float lo = in_h.LowerBound, hi = in_h.UpperBound;
  if (LADSPA_IS_HINT_SAMPLE_RATE(d)) lo *= 48000.0f, hi *= 48000.0f;
  const bool bLog = LADSPA_IS_HINT_LOGARITHMIC(d) && lo > 0.0f && hi > 0.0f;
  auto Mix = [&](float w) { return bLog ? expf(logf(lo) * (1 - w) + logf(hi) * w) : lo * (1 - w) + hi * w; };
  switch (d & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: return lo;
    case LADSPA_HINT_DEFAULT_LOW: return Mix(0.25f);
    case LADSPA_HINT_DEFAULT_HIGH: return Mix(0.75f);
    case LADSPA_HINT_DEFAULT_MAXIMUM: return hi;
    case LADSPA_HINT_DEFAULT_0: return 0.0f;
    case LADSPA_HINT_DEFAULT_1: return 1.0f;
    case LADSPA_HINT_DEFAULT_100: return 100.0f;
    case LADSPA_HINT_DEFAULT_440: return 440.0f;
    default: return (LADSPA_IS_HINT_BOUNDED_BELOW(d) && LADSPA_IS_HINT_BOUNDED_ABOVE(d)) ? Mix(0.5f) : 0.0f;
  }
}

// One instance; audio inputs and outputs connected to consecutive channels, controls at their defaults.
void Peer(benchmark::State& state, const char* in_pszLib, const char* in_pszLabel) {
  void* lib = dlopen(in_pszLib, RTLD_NOW);
  if (!lib) {
    state.SkipWithError("peer not installed");
    return;
  }
  LADSPA_Descriptor_Function fn = (LADSPA_Descriptor_Function)dlsym(lib, "ladspa_descriptor");
  const LADSPA_Descriptor* d = nullptr;
  for (unsigned long i = 0; fn && (d = fn(i)); ++i)
    if (strcmp(d->Label, in_pszLabel) == 0) break;
  if (!d) {
    state.SkipWithError("peer label missing");
    return;
  }
  std::vector<float> controls(d->PortCount, 0.0f), in(2 * kFrames), out(2 * kFrames);
  Noise(in);
  LADSPA_Handle h = d->instantiate(d, 48000);
  unsigned uIn = 0, uOut = 0;
  for (unsigned long p = 0; p < d->PortCount; ++p) {
    const LADSPA_PortDescriptor pd = d->PortDescriptors[p];
    if (LADSPA_IS_PORT_AUDIO(pd)) {
      float* pBuf = LADSPA_IS_PORT_INPUT(pd) ? in.data() + kFrames * (uIn++ % 2) : out.data() + kFrames * (uOut++ % 2);
      d->connect_port(h, p, pBuf);
    } else {
      controls[p] = DefaultOf(d->PortRangeHints[p]);
      d->connect_port(h, p, &controls[p]);
    }
  }
  if (d->activate) d->activate(h);
  const std::vector<float> source = in;
  for (auto _ : state) {
    memcpy(in.data(), source.data(), in.size() * sizeof(float));
    d->run(h, kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  if (d->deactivate) d->deactivate(h);
  d->cleanup(h);
}

void ZuStereo(benchmark::State& s) { Ours(s, ZU_SPEAKER_SETUP_STEREO); }
void Zu71(benchmark::State& s) { Ours(s, ZU_SPEAKER_SETUP_7POINT1); }
void ZuStereo1Unit(benchmark::State& s) { Ours(s, ZU_SPEAKER_SETUP_STEREO, 1); }
void RefTap(benchmark::State& s) { Peer(s, "/usr/lib/ladspa/tap_reverb.so", "tap_reverb"); }
void RefGverb(benchmark::State& s) { Peer(s, "/usr/lib/ladspa/gverb_1216.so", "gverb"); }

BENCHMARK(ZuStereo)->Name("Zu/riri_deve_stereo_512_vs_tap_reverb");
BENCHMARK(RefTap)->Name("Ref/riri_deve_stereo_512_vs_tap_reverb");
BENCHMARK(ZuStereo)->Name("Zu/riri_deve_stereo_512_vs_gverb");
BENCHMARK(RefGverb)->Name("Ref/riri_deve_stereo_512_vs_gverb");
BENCHMARK(Zu71)->Name("Zu/riri_deve_7.1_512");
BENCHMARK(ZuStereo1Unit)->Name("Zu/riri_deve_stereo_512_1unit_vs_gverb");
BENCHMARK(RefGverb)->Name("Ref/riri_deve_stereo_512_1unit_vs_gverb");

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs); }

// The ZevedUvu synthesizer producing one mono voice of 512 frames at 48 kHz: two oscillators (a
// sawtooth frequency-modulated by a square), with and without its four-times oversampling, against
// swh's band-limited analogue_osc_1416 run twice a buffer (one run per oscillator), loaded with
// dlopen in the same run. Printed as the ratio of throughputs and as ours' share of the 10.67 ms
// period.
#include <benchmark/benchmark.h>

#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvuParams.h"
#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchSources.h"

namespace {

using namespace ZuBenchSources;

void ZuSynth(benchmark::State& s, float in_fOverSampling) {
  Ours(s, 148,
       {{ZUZEVEDUVUPARAMID_BASEFREQ, 1000.0f},
        {ZUZEVEDUVUPARAMID_OSC1WAVEFORM, 3.0f},
        {ZUZEVEDUVUPARAMID_OSC2WAVEFORM, 2.0f},
        {ZUZEVEDUVUPARAMID_OSC2TRANSPOSE, 700.0f},
        {ZUZEVEDUVUPARAMID_FMAMOUNT, 30.0f},
        {ZUZEVEDUVUPARAMID_NOISELEVEL, -96.0f},
        {ZUZEVEDUVUPARAMID_OVERSAMPLING, in_fOverSampling}});
}
void ZuSynthOversampled(benchmark::State& s) { ZuSynth(s, 1.0f); }
void ZuSynthPlain(benchmark::State& s) { ZuSynth(s, 0.0f); }
// The peer's sawtooth (wave 4) at 1000 Hz, twice.
void RefAnalogueTwice(benchmark::State& s) {
  Peer(s, "/usr/lib/ladspa/analogue_osc_1416.so", "analogueOsc", {{0, 4.f}, {1, 1000.f}, {2, 0.f}, {3, 0.f}}, 2);
}

BENCHMARK(ZuSynthOversampled)->Name("Zu/synth_fm_oversampled_512");
BENCHMARK(RefAnalogueTwice)->Name("Ref/synth_fm_oversampled_512");
BENCHMARK(ZuSynthPlain)->Name("Zu/synth_fm_plain_512");
BENCHMARK(RefAnalogueTwice)->Name("Ref/synth_fm_plain_512");

}  // namespace


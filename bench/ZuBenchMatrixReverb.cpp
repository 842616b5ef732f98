// The matrix reverb (8 lines on stereo, 16 lines on 5.1) on buffers of 512 frames at 48 kHz against
// the LADSPA gverb_1216 (swh-plugins) loaded with dlopen: one mono-in, stereo-out instance for stereo
// (ours also reverberates the sum of its inputs), three for the six channels of 5.1. Printed as the
// ratio of throughputs and as each of ours' share of the 10.67 ms period.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "bench/ZuBenchLadspa.h"
#include "bench/ZuBenchRatio.h"

namespace {

const ZuUInt16 kFrames = 512;

using ZuBench::Noise;

// Ours from its record, 2 s reverb time, wet and dry at -6 dB, the given line count.
void Ours(benchmark::State& state, ZuUInt32 in_uMask, float in_fLines) {
  ZuBench::RunOurEffect(state, 115, {{0, 2.0f}, {2, in_fLines}, {3, -6.0f}, {4, -6.0f}}, false, kFrames, in_uMask);
}

// gverb instances of one input and two outputs each, controls by port name, each fed one channel.
void Peer(benchmark::State& state, int in_iInstances) {
  void* lib = dlopen("/usr/lib/ladspa/gverb_1216.so", RTLD_NOW);
  if (!lib) {
    state.SkipWithError("peer not installed");
    return;
  }
  LADSPA_Descriptor_Function fn = (LADSPA_Descriptor_Function)dlsym(lib, "ladspa_descriptor");
  const LADSPA_Descriptor* d = fn ? fn(0) : nullptr;
  if (!d) {
    state.SkipWithError("peer descriptor missing");
    return;
  }
  const std::map<std::string, float> named = {{"Roomsize (m)", 75.0f},          {"Reverb time (s)", 2.0f},
                                              {"Damping", 0.5f},               {"Input bandwidth", 0.75f},
                                              {"Dry signal level (dB)", -6.0f}, {"Early reflection level (dB)", -6.0f},
                                              {"Tail level (dB)", -6.0f}};
  std::vector<float> controls(d->PortCount, 0.0f);
  for (unsigned long p = 0; p < d->PortCount; ++p) {
    auto it = named.find(d->PortNames[p]);
    if (it != named.end()) controls[p] = it->second;
  }
  std::vector<float> in(in_iInstances * 2 * kFrames), out(in.size());
  Noise(in);
  std::vector<LADSPA_Handle> h(in_iInstances);
  for (int c = 0; c < in_iInstances; ++c) {
    h[c] = d->instantiate(d, 48000);
    int outputs = 0;
    for (unsigned long p = 0; p < d->PortCount; ++p) {
      const LADSPA_PortDescriptor pd = d->PortDescriptors[p];
      if (!LADSPA_IS_PORT_AUDIO(pd))
        d->connect_port(h[c], p, &controls[p]);
      else if (LADSPA_IS_PORT_INPUT(pd))
        d->connect_port(h[c], p, in.data() + 2 * c * kFrames);
      else
        d->connect_port(h[c], p, out.data() + (2 * c + outputs++) * kFrames);
    }
    if (d->activate) d->activate(h[c]);
  }
  const std::vector<float> source = in;
  for (auto _ : state) {
    // The same copy of the source as ours makes before its in-place pass.
    memcpy(in.data(), source.data(), in.size() * sizeof(float));
    for (int c = 0; c < in_iInstances; ++c) d->run(h[c], kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  for (int c = 0; c < in_iInstances; ++c) {
    if (d->deactivate) d->deactivate(h[c]);
    d->cleanup(h[c]);
  }
}

void ZuStereo8(benchmark::State& s) { Ours(s, ZU_SPEAKER_SETUP_STEREO, 8.0f); }
void RefStereo8(benchmark::State& s) { Peer(s, 1); }
void Zu51Lines16(benchmark::State& s) { Ours(s, ZU_SPEAKER_SETUP_5POINT1, 16.0f); }
void Ref51Lines16(benchmark::State& s) { Peer(s, 3); }

BENCHMARK(ZuStereo8)->Name("Zu/matrix_reverb_8_lines_stereo_512");
BENCHMARK(RefStereo8)->Name("Ref/matrix_reverb_8_lines_stereo_512");
BENCHMARK(Zu51Lines16)->Name("Zu/matrix_reverb_16_lines_5.1_512");
BENCHMARK(Ref51Lines16)->Name("Ref/matrix_reverb_16_lines_5.1_512");

}  // namespace


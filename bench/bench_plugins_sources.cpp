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

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "bench/ZuBenchRatio.h"
#include "fuzz/ZuFuzzSourceHost.h"

namespace {

const ZuUInt16 kFrames = 512;
const double kPeriodNs = 512.0 / 48000.0 * 1e9;

class MallocAlloc : public IZuPluginMemAlloc {
 public:
  void* Malloc(size_t in_uSize, const char*, ZuUInt32) override { return malloc(in_uSize); }
  void Free(void* in_p) override { free(in_p); }
  void* Malign(size_t in_uSize, ZuUInt32, const char*, ZuUInt32) override {
    return aligned_alloc(16, (in_uSize + 15) & ~(size_t)15);
  }
  void* Realloc(void*, size_t, const char*, ZuUInt32) override { return nullptr; }
  void* ReallocAligned(void*, size_t, ZuUInt32, const char*, ZuUInt32) override { return nullptr; }
};

// One of our sources, looping for ever, from its record with the given live values.
void Ours(benchmark::State& state, ZuUInt32 in_uPluginID, std::vector<std::pair<ZuPluginParamID, float>> in_values) {
  const ZU::PluginRegistration* rec = nullptr;
  for (const ZU::PluginRegistration* p = g_pZUPluginList; p; p = p->pNext)
    if (p->m_eType == ZuPluginTypeSource && p->m_ulCompanyID == 0 && p->m_ulPluginID == in_uPluginID) rec = p;
  MallocAlloc alloc;
  IZuPluginParam* params = rec->m_pCreateParamFunc(&alloc);
  params->Init(&alloc, nullptr, 0);
  for (const auto& v : in_values) params->SetParam(v.first, &v.second, 4);
  IZuSourcePlugin* src = static_cast<IZuSourcePlugin*>(rec->m_pCreateFunc(&alloc));
  ZuFuzz::SourceContext context;
  context.m_iNumLoops = 0;
  ZuAudioFormat format{};
  format.SetAll(48000, ZU::ChannelConfig::Standard(0x4), 32, 4, 1, 0);
  if (src->Init(&alloc, &context, params, format) != ZU_Success) {
    state.SkipWithError("init failed");
    return;
  }
  src->Reset();
  std::vector<float> samples(kFrames);
  ZuAudioBuffer buffer;
  for (auto _ : state) {
    buffer.AttachContiguousDeinterleavedData(samples.data(), kFrames, 0, format.channelConfig);
    buffer.eState = ZU_DataNeeded;
    src->Execute(&buffer);
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(state.iterations());
  src->Term(&alloc);
  params->Term(&alloc);
}

// A LADSPA generator: one instance; audio inputs read silence, the first audio output is kept.
void Peer(benchmark::State& state, const char* in_pszLib, const char* in_pszLabel, std::map<unsigned long, float> in_controls) {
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
  std::vector<float> controls(d->PortCount, 0.0f), in(kFrames, 0.0f);
  std::vector<std::vector<float>> out(d->PortCount, std::vector<float>(kFrames));
  for (const auto& c : in_controls) controls[c.first] = c.second;
  LADSPA_Handle h = d->instantiate(d, 48000);
  for (unsigned long p = 0; p < d->PortCount; ++p) {
    const LADSPA_PortDescriptor pd = d->PortDescriptors[p];
    if (LADSPA_IS_PORT_AUDIO(pd))
      d->connect_port(h, p, LADSPA_IS_PORT_INPUT(pd) ? in.data() : out[p].data());
    else
      d->connect_port(h, p, &controls[p]);
  }
  if (d->activate) d->activate(h);
  for (auto _ : state) {
    d->run(h, kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  if (d->deactivate) d->deactivate(h);
  d->cleanup(h);
}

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

// The built-in Gain, Delay, Parametric EQ, Tremolo and Flanger on a stereo buffer of 512 frames,
// each against a LADSPA plug-in of the same kind loaded with dlopen (one mono instance per channel):
// amp_1181, cmt's fbdelay_1s, triple_para_1204, tap_tremolo and flanger_1191. Printed as the ratio of
// throughputs and as each of ours' share of the 10.67 ms period.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <memory>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "bench/ZuBenchRatio.h"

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

void Noise(std::vector<float>& io_v) {
  uint32_t x = 7;
  for (float& f : io_v) {
    x = x * 1664525u + 1013904223u;
    f = (float)(int32_t)x / 4294967296.0f;
  }
}

// One of ours on stereo, created from its record with a live value or two.
void Ours(benchmark::State& state, ZuUInt32 in_uPluginID, std::vector<std::pair<ZuPluginParamID, float>> in_values,
          bool in_bObjects) {
  const ZU::PluginRegistration* rec = nullptr;
  for (const ZU::PluginRegistration* p = g_pZUPluginList; p; p = p->pNext)
    if (p->m_eType == ZuPluginTypeEffect && p->m_ulCompanyID == 0 && p->m_ulPluginID == in_uPluginID) rec = p;
  MallocAlloc alloc;
  IZuPluginParam* params = rec->m_pCreateParamFunc(&alloc);
  params->Init(&alloc, nullptr, 0);
  for (const auto& v : in_values) params->SetParam(v.first, &v.second, 4);
  IZuEffectPlugin* fx = static_cast<IZuEffectPlugin*>(rec->m_pCreateFunc(&alloc));
  const ZuChannelConfig st = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  ZuAudioFormat format{};
  format.SetAll(48000, st, 32, 8, 1, 1);
  if (fx->Init(&alloc, nullptr, params, format) != ZU_Success) {
    state.SkipWithError("init failed");
    return;
  }
  fx->Reset();
  std::vector<float> samples(2 * kFrames), source(2 * kFrames);
  Noise(source);
  ZuAudioBuffer buffer;
  ZuAudioObject object;
  ZuAudioObject* pObject = &object;
  ZuAudioBuffer* pBuffer = &buffer;
  for (auto _ : state) {
    memcpy(samples.data(), source.data(), samples.size() * sizeof(float));
    buffer.AttachContiguousDeinterleavedData(samples.data(), kFrames, kFrames, st);
    buffer.eState = ZU_DataReady;
    if (in_bObjects)
      static_cast<IZuInPlaceObjectPlugin*>(fx)->Execute(ZuAudioObjects{1, &pBuffer, &pObject});
    else
      static_cast<IZuInPlaceEffectPlugin*>(fx)->Execute(&buffer);
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(state.iterations());
  fx->Term(&alloc);
  params->Term(&alloc);
}

// A LADSPA peer: two mono instances, controls by port index, the rest at 0.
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
  std::vector<float> controls(d->PortCount, 0.0f), in(2 * kFrames), out(2 * kFrames);
  for (const auto& c : in_controls) controls[c.first] = c.second;
  Noise(in);
  LADSPA_Handle h[2];
  for (int c = 0; c < 2; ++c) {
    h[c] = d->instantiate(d, 48000);
    bool bIn = false;
    for (unsigned long p = 0; p < d->PortCount; ++p) {
      const LADSPA_PortDescriptor pd = d->PortDescriptors[p];
      if (LADSPA_IS_PORT_AUDIO(pd)) {
        d->connect_port(h[c], p, LADSPA_IS_PORT_INPUT(pd) && !bIn ? in.data() + c * kFrames : out.data() + c * kFrames);
        bIn = bIn || LADSPA_IS_PORT_INPUT(pd);
      } else {
        d->connect_port(h[c], p, &controls[p]);
      }
    }
    if (d->activate) d->activate(h[c]);
  }
  const std::vector<float> source = in;
  for (auto _ : state) {
    // The same copy of the source as ours makes before its in-place pass.
    memcpy(in.data(), source.data(), in.size() * sizeof(float));
    d->run(h[0], kFrames);
    d->run(h[1], kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  for (int c = 0; c < 2; ++c) {
    if (d->deactivate) d->deactivate(h[c]);
    d->cleanup(h[c]);
  }
}

const char* kLib = "/usr/lib/ladspa/";
std::string Lib(const char* in_psz) { return std::string(kLib) + in_psz; }

void ZuGain(benchmark::State& s) { Ours(s, 139, {{0, -6.0f}}, false); }
void RefGain(benchmark::State& s) { Peer(s, Lib("amp_1181.so").c_str(), "amp", {{0, -6.0f}}); }
void ZuDelay(benchmark::State& s) { Ours(s, 106, {{0, 0.25f}, {1, 40.0f}, {4, 1.0f}}, false); }
void RefDelay(benchmark::State& s) { Peer(s, Lib("cmt.so").c_str(), "fbdelay_1s", {{0, 0.25f}, {1, 0.5f}, {4, 0.4f}}); }
// Three bands: low shelf, peak, high shelf.
void ZuParametricEQ(benchmark::State& s) { Ours(s, 105, {{1, 6.0f}, {6, -6.0f}, {11, 3.0f}}, true); }
void RefParametricEQ(benchmark::State& s) {
  Peer(s, Lib("triple_para_1204.so").c_str(), "triplePara",
       {{0, 6.f}, {1, 120.f}, {2, 0.5f}, {3, -6.f}, {4, 2000.f}, {5, 1.f}, {6, 0.f}, {7, 4000.f}, {8, 1.f},
        {9, 0.f}, {10, 8000.f}, {11, 1.f}, {12, 3.f}, {13, 5000.f}, {14, 0.5f}});
}
void ZuTremolo(benchmark::State& s) { Ours(s, 131, {{1, 80.0f}, {2, 5.0f}}, false); }
void RefTremolo(benchmark::State& s) { Peer(s, Lib("tap_tremolo.so").c_str(), "tap_tremolo", {{0, 5.f}, {1, 80.f}, {2, 0.f}}); }
void ZuFlanger(benchmark::State& s) { Ours(s, 125, {{5, 0.7f}, {6, 0.7f}, {7, 0.3f}, {10, 80.0f}}, false); }
void RefFlanger(benchmark::State& s) { Peer(s, Lib("flanger_1191.so").c_str(), "flanger", {{0, 3.f}, {1, 2.5f}, {2, 1.f}, {3, 0.3f}}); }

BENCHMARK(ZuGain)->Name("Zu/gain_stereo_512");
BENCHMARK(RefGain)->Name("Ref/gain_stereo_512");
BENCHMARK(ZuDelay)->Name("Zu/delay_stereo_512");
BENCHMARK(RefDelay)->Name("Ref/delay_stereo_512");
BENCHMARK(ZuParametricEQ)->Name("Zu/parametric_eq_3bands_stereo_512");
BENCHMARK(RefParametricEQ)->Name("Ref/parametric_eq_3bands_stereo_512");
BENCHMARK(ZuTremolo)->Name("Zu/tremolo_stereo_512");
BENCHMARK(RefTremolo)->Name("Ref/tremolo_stereo_512");
BENCHMARK(ZuFlanger)->Name("Zu/flanger_stereo_512");
BENCHMARK(RefFlanger)->Name("Ref/flanger_stereo_512");

}  // namespace

int main(int argc, char** argv) {
  // The Parametric EQ's object (its metadata array) takes the engine's memory manager.
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
  return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs);
}

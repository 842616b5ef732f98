// The built-in-effect benchmarks' two runners on a stereo buffer: one of ours created from its record
// with a few live values, and a LADSPA peer loaded with dlopen (one mono instance per channel).
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZuBench {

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

inline void Noise(std::vector<float>& io_v) {
  uint32_t x = 7;
  for (float& f : io_v) {
    x = x * 1664525u + 1013904223u;
    f = (float)(int32_t)x / 4294967296.0f;
  }
}

// The input's copy before each pass, in pieces of 1 KiB: this host's C library copies 4 KiB and more
// with a string instruction that takes well over a microsecond here, as long as some of the effects
// measured.
inline void CopySamples(float* out_p, const float* in_p, size_t in_uCount) {
  for (size_t i = 0; i < in_uCount; i += 256)
    memcpy(out_p + i, in_p + i, (in_uCount - i < 256 ? in_uCount - i : 256) * sizeof(float));
}

inline std::string LadspaLib(const char* in_psz) { return std::string("/usr/lib/ladspa/") + in_psz; }

// One of ours at 48 kHz on a standard layout (stereo unless asked), in_uFrames a buffer, with live
// values set before Init.
inline void RunOurEffect(benchmark::State& state, ZuUInt32 in_uPluginID,
                         const std::vector<std::pair<ZuPluginParamID, float>>& in_values, bool in_bObjects,
                         ZuUInt16 in_uFrames, ZuUInt32 in_uSpeakerMask = ZU_SPEAKER_SETUP_STEREO) {
  const ZU::PluginRegistration* rec = nullptr;
  for (const ZU::PluginRegistration* p = g_pZUPluginList; p; p = p->pNext)
    if (p->m_eType == ZuPluginTypeEffect && p->m_ulCompanyID == 0 && p->m_ulPluginID == in_uPluginID) rec = p;
  if (!rec) {
    state.SkipWithError("not registered");
    return;
  }
  MallocAlloc alloc;
  IZuPluginParam* params = rec->m_pCreateParamFunc(&alloc);
  params->Init(&alloc, nullptr, 0);
  for (const auto& v : in_values) params->SetParam(v.first, &v.second, 4);
  IZuEffectPlugin* fx = static_cast<IZuEffectPlugin*>(rec->m_pCreateFunc(&alloc));
  const ZuChannelConfig st = ZU::ChannelConfig::Standard(in_uSpeakerMask);
  ZuAudioFormat format{};
  format.SetAll(48000, st, 32, 4 * st.uNumChannels, 1, 1);
  if (fx->Init(&alloc, nullptr, params, format) != ZU_Success) {
    state.SkipWithError("init failed");
    return;
  }
  fx->Reset();
  std::vector<float> samples(st.uNumChannels * (size_t)in_uFrames), source(samples.size());
  Noise(source);
  ZuAudioBuffer buffer;
  ZuAudioObject object;
  ZuAudioObject* pObject = &object;
  ZuAudioBuffer* pBuffer = &buffer;
  for (auto _ : state) {
    CopySamples(samples.data(), source.data(), samples.size());
    buffer.AttachContiguousDeinterleavedData(samples.data(), in_uFrames, in_uFrames, st);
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

// A LADSPA peer at 48 kHz: in_uPerChannel mono instances on each of two channels (each voice of a
// multi-voice effect is one), controls by port index, the rest at 0.
inline void RunLadspaPeer(benchmark::State& state, const std::string& in_lib, const char* in_pszLabel,
                          const std::map<unsigned long, float>& in_controls, unsigned long in_uFrames,
                          unsigned in_uPerChannel = 1) {
  void* lib = dlopen(in_lib.c_str(), RTLD_NOW);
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
  const unsigned n = 2 * in_uPerChannel;
  std::vector<float> controls(d->PortCount, 0.0f), in(2 * in_uFrames), out(n * in_uFrames);
  for (const auto& c : in_controls) controls[c.first] = c.second;
  Noise(in);
  std::vector<LADSPA_Handle> h(n);
  for (unsigned k = 0; k < n; ++k) {
    const unsigned c = k % 2;
    h[k] = d->instantiate(d, 48000);
    bool bIn = false;
    for (unsigned long p = 0; p < d->PortCount; ++p) {
      const LADSPA_PortDescriptor pd = d->PortDescriptors[p];
      if (LADSPA_IS_PORT_AUDIO(pd)) {
        d->connect_port(h[k], p,
                        LADSPA_IS_PORT_INPUT(pd) && !bIn ? in.data() + c * in_uFrames : out.data() + k * in_uFrames);
        bIn = bIn || LADSPA_IS_PORT_INPUT(pd);
      } else {
        d->connect_port(h[k], p, &controls[p]);
      }
    }
    if (d->activate) d->activate(h[k]);
  }
  const std::vector<float> source = in;
  for (auto _ : state) {
    // The same copy of the source as ours makes before its in-place pass.
    CopySamples(in.data(), source.data(), in.size());
    for (unsigned k = 0; k < n; ++k) d->run(h[k], in_uFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  for (unsigned k = 0; k < n; ++k) {
    if (d->deactivate) d->deactivate(h[k]);
    d->cleanup(h[k]);
  }
}

}  // namespace ZuBench

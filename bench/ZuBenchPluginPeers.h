// What the plug-in benchmarks share: one of our built-in effects on a stereo buffer of 512 frames,
// created from its record with live values, and a LADSPA peer loaded with dlopen on the same frames
// (one stereo instance when it has two audio inputs, else one mono instance per channel).
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <utility>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZuBenchPlugins {

const ZuUInt16 kFrames = 512;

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

// One of ours on stereo, created from its record with a live value or two.
inline void Ours(benchmark::State& state, ZuUInt32 in_uPluginID,
                 std::vector<std::pair<ZuPluginParamID, float>> in_values, bool in_bObjects) {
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

// A LADSPA peer on the stereo frames: controls by port index, the rest at 0. Its audio inputs and
// outputs take the channels in order.
inline void Peer(benchmark::State& state, const char* in_pszLib, const char* in_pszLabel,
                 std::map<unsigned long, float> in_controls) {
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
    dlclose(lib);
    return;
  }
  unsigned long uInputs = 0;
  for (unsigned long p = 0; p < d->PortCount; ++p)
    if (LADSPA_IS_PORT_AUDIO(d->PortDescriptors[p]) && LADSPA_IS_PORT_INPUT(d->PortDescriptors[p])) ++uInputs;
  const int iInstances = uInputs >= 2 ? 1 : 2;
  std::vector<float> controls(2 * d->PortCount, 0.0f), in(2 * kFrames), out(2 * kFrames);
  Noise(in);
  std::vector<LADSPA_Handle> h;
  for (int k = 0; k < iInstances; ++k) {
    h.push_back(d->instantiate(d, 48000));
    unsigned long uIn = 0, uOut = 0;
    for (unsigned long p = 0; p < d->PortCount; ++p) {
      const LADSPA_PortDescriptor pd = d->PortDescriptors[p];
      if (LADSPA_IS_PORT_AUDIO(pd)) {
        const bool bIn = LADSPA_IS_PORT_INPUT(pd);
        const unsigned long ch = (iInstances == 2 ? (unsigned long)k : (bIn ? uIn : uOut)) % 2;
        d->connect_port(h[k], p, (bIn ? in.data() : out.data()) + ch * kFrames);
        (bIn ? uIn : uOut)++;
      } else {
        float& v = controls[k * d->PortCount + p];
        auto it = in_controls.find(p);
        v = it != in_controls.end() ? it->second : 0.0f;
        d->connect_port(h[k], p, &v);
      }
    }
    if (d->activate) d->activate(h[k]);
  }
  const std::vector<float> source = in;
  for (auto _ : state) {
    // The same copy of the source as ours makes before its in-place pass.
    memcpy(in.data(), source.data(), in.size() * sizeof(float));
    for (LADSPA_Handle x : h) d->run(x, kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  for (LADSPA_Handle x : h) {
    if (d->deactivate) d->deactivate(x);
    d->cleanup(x);
  }
}

}  // namespace ZuBenchPlugins

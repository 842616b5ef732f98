// What the source benchmarks share: one mono voice of 512 frames at 48 kHz from one of our source
// records with live values, and a LADSPA generator opened with dlopen as its peer.
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <utility>
#include <vector>

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "fuzz/ZuFuzzSourceHost.h"

namespace ZuBenchSources {

const ZuUInt16 kFrames = 512;
// One buffer lasts 512 / 48000 s, about 10,666,667 ns; this must change together with kFrames and
// the 48000 Hz used below.
const double kPeriodNs = 512.0 / 48000.0 * 1e9;

// Malloc and Malign both hand out blocks that free accepts, so one Free serves both.
class MallocAlloc : public IZuPluginMemAlloc {
 public:
  void* Malloc(size_t in_uSize, const char*, ZuUInt32) override { return malloc(in_uSize); }
  void Free(void* in_p) override { free(in_p); }
  void* Malign(size_t in_uSize, ZuUInt32, const char*, ZuUInt32) override {
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to
    // the next 16: 100 becomes 112, 112 stays.
    return aligned_alloc(16, (in_uSize + 15) & ~(size_t)15);
  }
  void* Realloc(void*, size_t, const char*, ZuUInt32) override { return nullptr; }
  void* ReallocAligned(void*, size_t, ZuUInt32, const char*, ZuUInt32) override { return nullptr; }
};

// One of our sources, looping for ever, from its record with the given live values.
inline void Ours(benchmark::State& state, ZuUInt32 in_uPluginID, std::vector<std::pair<ZuPluginParamID, float>> in_values) {
  // The walk goes on after a match, so with duplicate IDs the last record in the list is used.
  const ZU::PluginRegistration* rec = nullptr;
  for (const ZU::PluginRegistration* p = g_pZUPluginList; p; p = p->pNext)
    if (p->m_eType == ZuPluginTypeSource && p->m_ulCompanyID == 0 && p->m_ulPluginID == in_uPluginID) rec = p;
  MallocAlloc alloc;
  IZuPluginParam* params = rec->m_pCreateParamFunc(&alloc);
  params->Init(&alloc, nullptr, 0);
  // Each value goes in by address with its size, 4 bytes for a float, before the source's Init
  // receives params.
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
    // Attached afresh with 0 valid frames and marked as needing data, so each pass asks for a
    // whole buffer whatever the last Execute left in these fields.
    buffer.AttachContiguousDeinterleavedData(samples.data(), kFrames, 0, format.channelConfig);
    buffer.eState = ZU_DataNeeded;
    src->Execute(&buffer);
    benchmark::DoNotOptimize(samples.data());
  }
  // An item is one buffer, so 1e9 / items per second is the time to set against kPeriodNs.
  state.SetItemsProcessed(state.iterations());
  src->Term(&alloc);
  params->Term(&alloc);
}

// A LADSPA generator: one instance run in_iRuns times a buffer; audio inputs read silence.
inline void Peer(benchmark::State& state, const char* in_pszLib, const char* in_pszLabel, std::map<unsigned long, float> in_controls,
          int in_iRuns = 1) {
  void* lib = dlopen(in_pszLib, RTLD_NOW);
  if (!lib) {
    state.SkipWithError("peer not installed");
    return;
  }
  LADSPA_Descriptor_Function fn = (LADSPA_Descriptor_Function)dlsym(lib, "ladspa_descriptor");
  const LADSPA_Descriptor* d = nullptr;
  // The library returns null past its last descriptor, so d is null after a search without a
  // match, and also when the symbol wasn't found.
  for (unsigned long i = 0; fn && (d = fn(i)); ++i)
    if (strcmp(d->Label, in_pszLabel) == 0) break;
  if (!d) {
    state.SkipWithError("peer label missing");
    return;
  }
  // One slot per port, so a control's port number is its index. The ports keep these addresses, so
  // the vectors mustn't be resized while the instance lives.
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
    // All in_iRuns passes write over the same output and count together as one item.
    for (int r = 0; r < in_iRuns; ++r) d->run(h, kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  if (d->deactivate) d->deactivate(h);
  d->cleanup(h);
}

}  // namespace ZuBenchSources

// The 3D audio bed mixer with 32 stereo input objects on a bus, 512 frames at 48 kHz, over the engine's
// 3D-audio mixer service, against the floor: a plain loop adding the 32 stereo buffers into a stereo
// bed. Two devices: a stereo one (everything into the bed) and one offering 8 system audio objects,
// with 8 of the inputs positioned (the mixer decides which stay separate; those the effect copies to
// its own outputs). Printed as the
// ratio of throughputs and as ours' share of the 10.67 ms period.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "SoundEngine/Plugins/Effects/Zu3DAudioBedMixer/Zu3DAudioBedMixerFXFactory.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "bench/ZuBenchRatio.h"

namespace {

const ZuUInt16 kFrames = 512;
const ZuUInt32 kInputs = 32;
const double kPeriodNs = 512.0 / 48000.0 * 1e9;
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);

class MallocAlloc : public IZuPluginMemAlloc {
 public:
  void* Malloc(size_t in_uSize, const char*, ZuUInt32) override { return malloc(in_uSize); }
  void Free(void* in_p) override { free(in_p); }
  void* Malign(size_t in_uSize, ZuUInt32, const char*, ZuUInt32) override {
    return aligned_alloc(16, (in_uSize + 15) & ~(size_t)15);
  }
  void* Realloc(void* in_p, size_t in_uSize, const char*, ZuUInt32) override { return realloc(in_p, in_uSize); }
  void* ReallocAligned(void*, size_t, ZuUInt32, const char*, ZuUInt32) override { return nullptr; }
};

struct BusObject {
  BusObject(ZuAudioObjectID in_key, ZuChannelConfig in_cfg, IZuPluginMemAlloc* in_pAlloc)
      : samples((size_t)in_cfg.uNumChannels * kFrames + 1, 0.f) {
    object.SetDefaults(in_key, in_pAlloc);
    buffer.AttachContiguousDeinterleavedData(samples.data(), kFrames, 0, in_cfg);
  }
  std::vector<float> samples;
  ZuAudioBuffer buffer;
  ZuAudioObject object;
};

// The bus as the effect sees it: the engine's global context and services, a device, and output
// objects that live until the effect ends them.
class BusContext : public ZU::IZuEffectPluginContext {
 public:
  ZU::IZuGlobalPluginContext* GlobalContext() const override { return ZU::SoundEngine::GetGlobalPluginContext(); }
  ZU::IZuGameObjectPluginInfo* GetGameObjectInfo() override { return nullptr; }
  ZURESULT GetOutputID(ZuUInt64& out_id, ZuPluginID& out_type) const override {
    out_id = 0;
    out_type = 0;
    return ZU_Success;
  }
  void GetPluginMedia(ZuUInt32, ZuUInt8*& out_p, ZuUInt32& out_u) override {
    out_p = nullptr;
    out_u = 0;
  }
  void GetPluginCustomGameData(void*& out_p, ZuUInt32& out_u) override {
    out_p = nullptr;
    out_u = 0;
  }
  ZURESULT PostMonitorData(void*, ZuUInt32) override { return ZU_Fail; }
  bool CanPostMonitorData() override { return false; }
  ZURESULT PostMonitorMessage(const char*, ZuUInt32) override { return ZU_NotCompatible; }
  ZuReal32 GetDownstreamGain() override { return 1.f; }
  ZURESULT GetParentChannelConfig(ZuChannelConfig& out_cfg) const override {
    out_cfg = kStereo;
    return ZU_Success;
  }
  ZU::IZuProcessorFeatures* GetProcessorFeatures() override { return nullptr; }
  ZuUniqueID GetAudioNodeID() const override { return 0; }
  ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_cfg, Zu3DAudioSinkCapabilities& out_caps) const override {
    out_cfg = kStereo;
    out_caps = caps;
    return ZU_Success;
  }
  bool IsSendModeEffect() const override { return false; }
  ZU::IZuVoicePluginInfo* GetVoiceInfo() override { return nullptr; }
  ZU::IZuMixerPluginContext* GetMixerCtx() override { return &bus; }
  ZURESULT CreateOutputObjects(ZuChannelConfig in_cfg, ZuAudioObjects& io) override {
    for (ZuUInt32 k = 0; k < io.uNumObjects; ++k) {
      outputs.emplace_back(new BusObject(uNextKey++, in_cfg, &alloc));
      io.ppObjectBuffers[k] = &outputs.back()->buffer;
      io.ppObjects[k] = &outputs.back()->object;
    }
    return ZU_Success;
  }
  void GetOutputObjects(ZuAudioObjects& io) override {
    if (io.uNumObjects == 0) io.uNumObjects = (ZuUInt32)outputs.size();
    for (ZuUInt32 k = 0; k < io.uNumObjects && k < outputs.size(); ++k) {
      io.ppObjectBuffers[k] = &outputs[k]->buffer;
      io.ppObjects[k] = &outputs[k]->object;
    }
  }

  MallocAlloc alloc;
  Zu3DAudioSinkCapabilities caps = {};
  CZuBusFX bus;
  ZuAudioObjectID uNextKey = 1000;
  std::vector<std::unique_ptr<BusObject>> outputs;
};

void Noise(std::vector<float>& io_v, uint32_t in_seed) {
  for (float& f : io_v) {
    in_seed = in_seed * 1664525u + 1013904223u;
    f = (float)(int32_t)in_seed / 4294967296.0f;
  }
}

void Ours(benchmark::State& state, ZuUInt32 in_uSystemObjects) {
  MallocAlloc alloc;
  BusContext ctx;
  ctx.caps.channelConfig = kStereo;
  ctx.caps.uMaxSystemAudioObjects = in_uSystemObjects;
  ctx.caps.uAvailableSystemAudioObjects = in_uSystemObjects;
  IZuPluginParam* params = CreateZu3DAudioBedMixerFXParams(&alloc);
  params->Init(&alloc, nullptr, 0);
  if (in_uSystemObjects) {
    const float limit = (float)in_uSystemObjects;
    params->SetParam(3, &limit, 4);
  }
  IZuPluginParam* clone = params->Clone(&alloc);
  IZuOutOfPlaceObjectPlugin* fx = static_cast<IZuOutOfPlaceObjectPlugin*>(CreateZu3DAudioBedMixerFX(&alloc));
  ZuAudioFormat format{};
  format.SetAll(48000, kStereo, 32, 8, 1, 1);
  if (fx->Init(&alloc, &ctx, clone, format) != ZU_Success || fx->Reset() != ZU_Success) {
    state.SkipWithError("init failed");
    return;
  }
  std::vector<std::unique_ptr<BusObject>> inputs;
  std::vector<ZuAudioBuffer*> inB, outB;
  std::vector<ZuAudioObject*> inO, outO;
  for (ZuUInt32 i = 0; i < kInputs; ++i) {
    inputs.emplace_back(new BusObject(i + 1, kStereo, &alloc));
    Noise(inputs.back()->samples, i + 7);
    inputs.back()->object.priority = (ZuPriority)(i * 3);
    // On the device with system objects, the first of them are positioned: the mixer may keep those.
    if (i < in_uSystemObjects) inputs.back()->object.positioning.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
    inB.push_back(&inputs.back()->buffer);
    inO.push_back(&inputs.back()->object);
  }
  const ZuAudioObjects in = {kInputs, inB.data(), inO.data()};
  for (auto _ : state) {
    for (auto& i : inputs) {
      i->buffer.uValidFrames = kFrames;
      i->buffer.eState = ZU_DataReady;
    }
    outB.clear();
    outO.clear();
    for (auto& o : ctx.outputs) {
      o->buffer.uValidFrames = 0;
      o->buffer.eState = ZU_DataNeeded;
      outB.push_back(&o->buffer);
      outO.push_back(&o->object);
    }
    const ZuAudioObjects out = {(ZuUInt32)outB.size(), outB.data(), outO.data()};
    fx->Execute(in, out);
    benchmark::DoNotOptimize(ctx.outputs.front()->samples.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["outputs"] = (double)ctx.outputs.size();  // the bed and the objects kept separate
  fx->Term(&alloc);
  clone->Term(&alloc);
  params->Term(&alloc);
  for (auto& o : ctx.outputs) o->object.Term();
}

// Both planes of an input added into the bed's; nothing aliases, so the compiler may vectorise it.
void AddPlanes(float* __restrict io_pBed, const float* __restrict in_pInput) {
  for (ZuUInt32 k = 0; k < 2u * kFrames; ++k) io_pBed[k] += in_pInput[k];
}

// The floor: the bed cleared, then every input's two planes added into it.
void Floor(benchmark::State& state) {
  std::vector<std::vector<float>> inputs(kInputs, std::vector<float>(2 * kFrames));
  for (ZuUInt32 i = 0; i < kInputs; ++i) Noise(inputs[i], i + 7);
  std::vector<float> bed(2 * kFrames);
  for (auto _ : state) {
    memset(bed.data(), 0, bed.size() * sizeof(float));
    for (const std::vector<float>& in : inputs) AddPlanes(bed.data(), in.data());
    benchmark::DoNotOptimize(bed.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void ZuBed(benchmark::State& s) { Ours(s, 0); }
void ZuBedSystem(benchmark::State& s) { Ours(s, 8); }

BENCHMARK(ZuBed)->Name("Zu/bed_mixer_32_stereo_512");
BENCHMARK(Floor)->Name("Ref/bed_mixer_32_stereo_512");
BENCHMARK(ZuBedSystem)->Name("Zu/bed_mixer_32_stereo_8_system_512");
BENCHMARK(Floor)->Name("Ref/bed_mixer_32_stereo_8_system_512");

}  // namespace

int main(int argc, char** argv) {
  // The engine's 3D-audio mixer takes the memory manager.
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
  return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs);
}

// The 3D-audio mixer: 64 moving objects (half 5.1, half mono) triaged and mixed into a 7.1.4 main
// mix per 512-frame buffer at 48 kHz, against OpenAL Soft's loopback device rendering 64 looping
// sources of the same layouts (half a 5.1 buffer, half a mono one, the mono ones moving) to 7.1. Both
// count sources, so the ratio is the cost per object. The triage alone runs over 255 mono objects
// that all become system objects. Printed: each case of ours as a fraction of the 10.67 ms period.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioObjectRegistry.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/Zu3DAudioMixer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuBenchMemory.h"
#include "ZuBenchOpenAL.h"
#include "ZuBenchRatio.h"

namespace {

constexpr ZuUInt16 kFrames = 512;
constexpr int kRate = 48000;
constexpr ZuUInt32 kObjects = 64;
constexpr ZuUInt32 kTriageObjects = 255;
constexpr double kPeriodNs = 1e9 * kFrames / kRate;
const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO);
const ZuChannelConfig k714 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1 | 0x1000 | 0x4000 | 0x8000 | 0x20000);

// Memory comes up before the pan and mixer tables, and Stop takes things down in the opposite
// order.
void Start(const benchmark::State& s) {
  ZuBenchMemory::StartGlobalOnly(s);
  CZuSpeakerPan::Init();
  ZuMixer::InitMixerFunctTable();
}
void Stop(const benchmark::State& s) {
  CZuSpeakerPan::Term();
  ZuBenchMemory::StopMemoryMgr(s);
}

// Bus objects over planes of a quiet noise, each on its own place of a circle that turns.
struct Objects {
  Objects(ZuUInt32 in_uCount, bool in_bHalf51) {
    for (ZuUInt32 i = 0; i < in_uCount; ++i) {
      // With in_bHalf51 the odd indices are 5.1 and the even ones mono, so 64 objects give 32 of
      // each; OpenAL() splits its sources the same way.
      const ZuChannelConfig cfg = in_bHalf51 && i % 2 ? k51 : kMono;
      std::unique_ptr<CZuBusFX::Object> p(new CZuBusFX::Object());
      if (p->Init(100 + i, cfg, kFrames, 0) != ZU_Success) abort();
      planes.emplace_back((size_t)cfg.uNumChannels * kFrames);
      // The seed differs per object and is not zero for these counts; a xorshift generator started
      // at zero would give nothing but zeros.
      ZuUInt32 x = 0x9E3779B9u * (i + 1);
      for (float& f : planes.back()) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The low 16 bits become a sample from -0.05 up to just below 0.05.
        f = (float)(x & 0xFFFF) / 65536.f * 0.1f - 0.05f;
      }
      p->pMetadata->positioning.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
      p->pMetadata->positioning.threeD.spread = 0.3f;
      // The array holds plain pointers, while the objects vector owns what they point to. Growing
      // that vector moves only the unique_ptrs, so the pointers stay valid.
      if (array.AddLast(p.get()) == nullptr) abort();
      objects.push_back(std::move(p));
    }
  }
  // Members are destroyed in reverse order, so planes is freed before objects. Clearing pData
  // first keeps the objects from being destroyed with a pointer to freed samples they never owned.
  ~Objects() {
    for (auto& p : objects) p->buffer.pData = nullptr;
  }
  // One buffer's data, the objects moved on by one degree.
  void Refresh(ZuUInt32 in_uStep) {
    for (ZuUInt32 i = 0; i < objects.size(); ++i) {
      CZuBusFX::Object& o = *objects[i];
      // The objects share the circle evenly and all turn by one degree per step. Of 64 objects,
      // number 16 starts at 90 degrees; at step 90 it stands at 180 degrees, which is x = -5 and z
      // near 0.
      const double a = 2.0 * M_PI * i / objects.size() + in_uStep * M_PI / 180.0;
      o.pMetadata->positioning.threeD.xform.position = ZuVector64{5.0 * cos(a), 0.0, 5.0 * sin(a)};
      // The noise is not copied: the buffer points straight at the plane, and its state and frame
      // count are set again for each round.
      o.buffer.pData = planes[i].data();
      o.buffer.uValidFrames = kFrames;
      o.buffer.eState = ZU_DataReady;
    }
  }
  std::vector<std::unique_ptr<CZuBusFX::Object>> objects;
  std::vector<std::vector<float>> planes;
  CZuBusFX::ArrayObjects array;
};

void Mix(benchmark::State& state) {
  ZuDevice device;
  device.m_speakerConfig = k714;
  device.InitDefaultAngles();
  ZuAudioObjectRegistry registry;
  registry.Init(0);
  {
    // The inner scope ends the objects and the mix buffer before the registry is terminated.
    Objects objs(kObjects, true);
    std::vector<float> main((size_t)k714.uNumChannels * kFrames);
    ZuAudioBuffer mix;
    ZuUInt32 uStep = 0;
    for (auto _ : state) {
      objs.Refresh(++uStep);
      mix.AttachContiguousDeinterleavedData(main.data(), kFrames, 0, k714);
      // The mixer is built anew for each buffer, so its construction is part of the measured time.
      // The registry is what lives on from one buffer to the next.
      Zu3DAudioMixer(registry, &mix, nullptr, nullptr, Zu3DAudioSinkCapabilities())
          .TriageAndMix(objs.array, &device.m_sinkContext);
      // Collected once per buffer inside the timed loop, so the upkeep of the records counts
      // towards the result.
      registry.CollectGarbage();
      benchmark::DoNotOptimize(main.data());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
  }
  registry.Term();
}

void Triage(benchmark::State& state) {
  ZuAudioObjectRegistry registry;
  registry.Init(kTriageObjects);
  {
    Objects objs(kTriageObjects, false);
    std::vector<ZuAudioBuffer*> buffers(kTriageObjects);
    std::vector<ZuAudioObject*> metas(kTriageObjects);
    // The count starts at 0, and the two pointer arrays, owned by the vectors above, have room for
    // all 255 objects.
    ZuAudioObjects system = {0, buffers.data(), metas.data()};
    const Zu3DAudioSinkCapabilities caps = {k714, kTriageObjects, kTriageObjects, true, false};
    ZuUInt32 uStep = 0;
    for (auto _ : state) {
      objs.Refresh(++uStep);
      for (CZuBusFX::Object* p : objs.array) {
        // The triage result has to be handed on to CreateOrUpdateRecord with the same buffer,
        // metadata and capabilities, so each object costs two calls.
        const ZuAudioObjectRegistry::TriageResult r = registry.Triage(p->buffer, *p->pMetadata, caps);
        registry.CreateOrUpdateRecord(r, p->buffer, *p->pMetadata, caps);
      }
      registry.WriteSystemAudioObjectPointers(system);
      registry.CollectGarbage();
      benchmark::DoNotOptimize(system.uNumObjects);
    }
    // Checked after the loop to stay out of the timing. A run in which some objects went elsewhere
    // would measure different work, so it is reported as an error instead of a time.
    if (system.uNumObjects != kTriageObjects) state.SkipWithError("not every object became a system object");
    state.SetItemsProcessed(state.iterations() * kTriageObjects);
  }
  registry.Term();
}

void OpenAL(benchmark::State& state) {
  ZuBenchOpenAL al;
  if (!al.Open(kRate, (ALCint)kObjects + 1, ALC_7POINT1_SOFT)) {
    state.SkipWithError("no 7.1 loopback device");
    return;
  }
  // The format is looked up by name because it belongs to an extension. If the name is unknown,
  // alBufferData fails and the alGetError check further down catches it.
  const ALenum e51 = alGetEnumValue("AL_FORMAT_51CHN32");
  // One second of sound each: 48000 mono samples, and 48000 frames of six interleaved channels.
  // Looping lets the sources play for as long as the benchmark runs.
  std::vector<float> mono(kRate), five((size_t)kRate * 6);
  ZuUInt32 x = 0x12345u;
  for (std::vector<float>* v : {&mono, &five})
    for (float& f : *v) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      f = (float)(x & 0xFFFF) / 65536.f * 0.1f - 0.05f;
    }
  const ALenum eMono = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
  ALuint bufs[2];
  alGenBuffers(2, bufs);
  alBufferData(bufs[0], eMono, mono.data(), (ALsizei)(mono.size() * sizeof(float)), kRate);
  alBufferData(bufs[1], e51, five.data(), (ALsizei)(five.size() * sizeof(float)), kRate);
  std::vector<ALuint> sources(kObjects);
  alGenSources((ALsizei)kObjects, sources.data());
  for (ZuUInt32 i = 0; i < kObjects; ++i) {
    alSourcei(sources[i], AL_BUFFER, (ALint)bufs[i % 2]);
    alSourcei(sources[i], AL_LOOPING, AL_TRUE);
  }
  // OpenAL keeps the first error until it is read, so this one check covers the buffers and the
  // sources. On failure the clean-up below still runs.
  if (alGetError() != AL_NO_ERROR) {
    state.SkipWithError("the sources could not be made");
  } else {
    alSourcePlayv((ALsizei)kObjects, sources.data());
    std::vector<float> out(8 * kFrames);
    ZuUInt32 uStep = 0;
    for (auto _ : state) {
      ++uStep;
      for (ZuUInt32 i = 0; i < kObjects; ++i) {
        const double a = 2.0 * M_PI * i / kObjects + uStep * M_PI / 180.0;
        // The 5.1 sources get a position too, which keeps the number of calls per buffer equal to
        // the number of objects moved in Refresh().
        alSource3f(sources[i], AL_POSITION, (float)(5.0 * cos(a)), 0.f, (float)(5.0 * sin(a)));
      }
      al.Render(out.data(), kFrames);
      benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
    alSourceStopv((ALsizei)kObjects, sources.data());
  }
  // Sources go before buffers, since OpenAL refuses to delete a buffer that is still attached to a
  // source.
  alDeleteSources((ALsizei)kObjects, sources.data());
  alDeleteBuffers(2, bufs);
  al.Close();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Zu/64 objects (5.1 and mono) into 7.1.4", Mix)->Setup(Start)->Teardown(Stop);
  // No setup or teardown here: OpenAL() opens and closes its own device and uses nothing of the
  // engine.
  benchmark::RegisterBenchmark("Ref/64 objects (5.1 and mono) into 7.1.4", OpenAL);
  benchmark::RegisterBenchmark("Zu/triage of 255 mono objects", Triage)->Setup(Start)->Teardown(Stop);
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\nper buffer, as a fraction of the %.0f ns period:\n", kPeriodNs);
  // Runs parallel to names: entry i is the number of items one buffer counts for in that case. The
  // names must match the registered ones exactly or the look-up below finds nothing.
  const ZuUInt32 counts[] = {kObjects, kObjects, kTriageObjects};
  const char* names[] = {"Zu/64 objects (5.1 and mono) into 7.1.4", "Ref/64 objects (5.1 and mono) into 7.1.4",
                         "Zu/triage of 255 mono objects"};
  for (int i = 0; i < 3; ++i) {
    auto it = reporter.Rates().find(names[i]);
    // A case that was filtered out or skipped has no usable rate and gets no line.
    if (it == reporter.Rates().end() || it->second <= 0) continue;
    // The rate is in objects per second, so its inverse is multiplied back to a whole buffer: 64
    // million per second is 15.6 ns per object, 1000 ns per buffer and about 0.009 % of the
    // period.
    const double ns = 1e9 / it->second * counts[i];
    printf("  %-44s %10.1f ns  %.3f %%\n", names[i], ns, 100.0 * ns / kPeriodNs);
  }
  benchmark::Shutdown();
  return 0;
}

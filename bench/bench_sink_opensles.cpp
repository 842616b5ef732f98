// The OpenSL ES sink beside the AAudio sink, both made on the virtual device (never stepped: the
// benchmark thread plays the system's role), 512-frame stereo 16-bit:
// - the system callback, once per 512 frames: the OpenSL ES queue callback enqueueing one buffer
//   into a queue that plays it at once (nothing copied), against the AAudio data callback copying
//   512 frames out of its ring; the audio thread's silence refills keep both rings from running dry;
// - the producer, once per engine frame: Consume and OnFrameEnd of a rendered 512-frame buffer, then
//   the callback that takes it, for each sink.
// Prints each case's time as its fraction of the 10.67 ms period and the ratio of throughput,
// OpenSL ES / AAudio (the goal: at least 1).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <deque>
#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuAndroidSystem.h"
#include "SoundEngine/ZuAudiolib/Android/ZuSinkAAudio.h"
#include "SoundEngine/ZuAudiolib/Android/ZuSinkOpenSLES.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuBenchRatio.h"
#include "ZuTestJavaVM.h"
#include "aaudio/ZuVirtualAudioDevice.h"

namespace {

const ZuUInt32 kFrames = 512;
const double kPeriodNs = 512.0 / 48000 * 1e9;

// A queue that plays what is enqueued at once: the callback's own cost, and nothing of a device's.
struct InstantQueue {
  const SLAndroidSimpleBufferQueueItf_* itf;
  std::deque<const void*> queued;
  static InstantQueue* Of(SLAndroidSimpleBufferQueueItf in_q) {
    return reinterpret_cast<InstantQueue*>(const_cast<SLAndroidSimpleBufferQueueItf_**>(in_q));
  }
  static SLresult Enqueue(SLAndroidSimpleBufferQueueItf q, const void* p, SLuint32) {
    Of(q)->queued.push_back(p);
    return SL_RESULT_SUCCESS;
  }
  static SLresult Clear(SLAndroidSimpleBufferQueueItf q) {
    Of(q)->queued.clear();
    return SL_RESULT_SUCCESS;
  }
  static SLresult GetState(SLAndroidSimpleBufferQueueItf q, SLAndroidSimpleBufferQueueState* s) {
    s->count = (SLuint32)Of(q)->queued.size();
    s->index = 0;
    return SL_RESULT_SUCCESS;
  }
  static SLresult Register(SLAndroidSimpleBufferQueueItf, slAndroidSimpleBufferQueueCallback, void*) {
    return SL_RESULT_SUCCESS;
  }
  SLAndroidSimpleBufferQueueItf Handle() { return reinterpret_cast<SLAndroidSimpleBufferQueueItf>(this); }
  // One buffer played.
  void PlayOne() {
    if (!queued.empty()) queued.pop_front();
  }
};
const SLAndroidSimpleBufferQueueItf_ kInstantQueueItf = {InstantQueue::Enqueue, InstantQueue::Clear,
                                                         InstantQueue::GetState, InstantQueue::Register};

// The Android system and platform settings both sinks need, made once.
struct Platform {
  Platform() {
    ZuMemSettings mem;
    ZU::MemoryMgr::GetDefaultSettings(mem);
    ZU::MemoryMgr::Init(&mem);
    ZuMixer::InitMixerFunctTable();
    ZuVirtualAudio::DeviceConfig dev;
    dev.format = AAUDIO_FORMAT_PCM_I16;
    dev.framesPerBurst = (int32_t)kFrames;
    ZuVirtualAudio::GetDevice()->Reset(dev);
    vm.Update([](ZuTestJava::World& w) { w.audioProperties["PROPERTY_OUTPUT_FRAMES_PER_BUFFER"] = "512"; });
    CZuLEngine::GetDefaultPlatformInitSettings(g_PDSettings);
    g_PDSettings.pJavaVM = vm.Get();
    g_PDSettings.jActivity = vm.Activity();
    g_PDSettings.eAudioAPI = ZuAudioAPI_Default;
    system.Init(g_PDSettings);
    system.DetectDeviceAudioProperties();
    CZuLEngine::m_androidSystem = &system;
    ZuAudioLibSettings::g_uNumSamplesPerFrame = kFrames;
    context.m_pluginID = ZuDevice::kDefaultSinkID;
  }
  ZuTestJava::VM vm;
  CZuAndroidSystem system;
  ZuDevice::SinkPluginContext context;
};
Platform& ThePlatform() {
  static Platform* s_p = new Platform;
  return *s_p;
}

IZuPluginMemAlloc* Alloc() { return &ZuFXMemAlloc::m_instanceLower; }

template <typename Sink>
Sink* Make() {
  Platform& p = ThePlatform();
  Sink* pSink = ZuPluginNew<Sink>(Alloc());
  ZuAudioFormat format{};
  format.uSampleRate = 48000;
  format.channelConfig = ZU::ChannelConfig::Deserialize(0x3102);
  if (!pSink || pSink->Init(Alloc(), &p.context, nullptr, format) != ZU_Success) return nullptr;
  return pSink;
}

struct Rendered {
  Rendered() : planes(2 * kFrames, 0.25f) {
    buffer.pData = planes.data();
    buffer.channelConfig = ZU::ChannelConfig::Deserialize(0x3102);
    buffer.uMaxFrames = (ZuUInt16)kFrames;
    buffer.uValidFrames = (ZuUInt16)kFrames;
  }
  std::vector<float> planes;
  ZuAudioBuffer buffer;
};

void ZuCallback(benchmark::State& state) {
  CZuSinkOpenSLES* pSink = Make<CZuSinkOpenSLES>();
  if (!pSink) return state.SkipWithError("no OpenSL ES sink");
  InstantQueue q{&kInstantQueueItf, {}};
  for (auto _ : state) {
    q.PlayOne();
    if (pSink->Ring().FramesReady() < kFrames) pSink->PassSilence();
    pSink->OnQueueCallback(q.Handle());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  pSink->Term(Alloc());
}

void RefCallback(benchmark::State& state) {
  CZuSinkAAudio* pSink = Make<CZuSinkAAudio>();
  if (!pSink) return state.SkipWithError("no AAudio sink");
  std::vector<int16_t> out(2 * kFrames);
  CZuSinkAAudio::SubStreamMix* pMain = pSink->MainStream();
  for (auto _ : state) {
    if (pMain->Ring().FramesReady() < kFrames) pMain->PassSilence();
    benchmark::DoNotOptimize(pMain->OnAudioReady(pMain->Stream(), out.data(), kFrames));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  pSink->Term(Alloc());
}

void ZuProducer(benchmark::State& state) {
  CZuSinkOpenSLES* pSink = Make<CZuSinkOpenSLES>();
  if (!pSink) return state.SkipWithError("no OpenSL ES sink");
  InstantQueue q{&kInstantQueueItf, {}};
  Rendered r;
  for (auto _ : state) {
    pSink->Consume(&r.buffer, ZuRamp(1.f, 1.f));
    pSink->OnFrameEnd();
    q.PlayOne();
    pSink->OnQueueCallback(q.Handle());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  pSink->Term(Alloc());
}

void RefProducer(benchmark::State& state) {
  CZuSinkAAudio* pSink = Make<CZuSinkAAudio>();
  if (!pSink) return state.SkipWithError("no AAudio sink");
  std::vector<int16_t> out(2 * kFrames);
  CZuSinkAAudio::SubStreamMix* pMain = pSink->MainStream();
  Rendered r;
  const ZuAudioObjects none = {0, nullptr, nullptr};
  for (auto _ : state) {
    pSink->Consume(&r.buffer, nullptr, none, ZuRamp(1.f, 1.f));
    pSink->OnFrameEnd();
    benchmark::DoNotOptimize(pMain->OnAudioReady(pMain->Stream(), out.data(), kFrames));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  pSink->Term(Alloc());
}

BENCHMARK(ZuCallback)->Name("Zu/SystemCallback_512");
BENCHMARK(RefCallback)->Name("Ref/SystemCallback_512");
BENCHMARK(ZuProducer)->Name("Zu/ProducerFrame_512");
BENCHMARK(RefProducer)->Name("Ref/ProducerFrame_512");

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs); }

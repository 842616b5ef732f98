// A posted sound played by the engine on its audio thread through the AAudio stream of the virtual
// device, stepped by the test one burst at a time once the engine's refill is in, against an offline
// render of the same bank; then the stream is lost midway: the device goes to the dummy, a retry
// opens a new stream and the sound goes on where engine time has taken it.
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <aaudio/ZuVirtualAudioDevice.h>

#include <atomic>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuSinkAAudio.h"
#include "SoundEngine/ZuAudiolib/Common/ZuCaptureFile.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "ZuTestJavaVM.h"
#include "support/ZuTestAndroidHost.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestPcmSoundBank.h"

namespace {

using namespace ZuTest;

using PcmSoundBank::kEvent;
const ZuGameObjectID kObject = 7;
const double kHz = 1000.0;
const double kLevel = 0.5;
const ZuUInt32 kSoundFrames = 3 * 48000;
const double kLsb16 = 1.0 / 32768;

std::atomic<int> g_removals{0};
std::atomic<int> g_inits{0};
// The AAudio sink each successful initialisation put on the primary device, taken on the audio thread
// that made it, so the test reads its ring without racing the device's fields.
std::atomic<CZuSinkAAudio*> g_pSink{nullptr};
// The engine's buffer count when each AAudio sink came: the index of the first buffer it is given.
std::atomic<ZuUInt32> g_sinkTicks[4];
void OnStatus(ZU::IZuGlobalPluginContext*, ZuUniqueID, ZuUInt32, ZuAudioDeviceEvent in_event, ZURESULT in_result) {
  if (in_event == ZuAudioDeviceEvent_SystemRemoval && in_result == ZU_Success) ++g_removals;
  if (in_event != ZuAudioDeviceEvent_Initialization || in_result != ZU_Success) return;
  const ZuDevice* pDevice = CZuOutputMgr::GetPrimaryDevice();
  if (pDevice && pDevice->m_uSinkPluginID == ZuDevice::kDefaultSinkID)
    g_pSink.store(static_cast<CZuSinkAAudio*>(pDevice->Sink()), std::memory_order_release);
  const int n = g_inits.load();
  if (n < 4) g_sinkTicks[n].store(g_pAudioMgr->GetBufferTick());
  ++g_inits;
}

// Interleaved stereo: left a cosine from its peak, so the sound's first frame is not silent; right
// noise from a fixed seed, so a slip by whole periods of the cosine, a lost or a repeated burst shows.
std::vector<ZuInt16> SourcePcm() {
  std::vector<ZuInt16> pcm;
  ZuUInt32 x = 12345;
  for (ZuUInt32 i = 0; i < kSoundFrames; ++i) {
    pcm.push_back((ZuInt16)lrint(kLevel * 32767.0 * cos(2.0 * M_PI * kHz * i / 48000.0)));
    x = x * 1664525u + 1013904223u;
    pcm.push_back((ZuInt16)(((ZuInt32)(x >> 16) - 32768) / 2));
  }
  return pcm;
}

ZURESULT LoadBanks() { return PcmSoundBank::Load(SourcePcm()); }

ZuUInt64 FramesRendered() { return (ZuUInt64)g_pAudioMgr->GetBufferTick() * ZuAudioLibSettings::g_uNumSamplesPerFrame; }

// ---- the offline render

// The capture file's sample data, kept in memory.
struct CaptureData : public IZuCaptureWriterFactory {
  struct Writer : public IZuCaptureWriter {
    explicit Writer(CaptureData& in_owner) : owner(in_owner) {}
    ZURESULT StartCapture(const ZuOSChar*, const void*, ZuUInt32) override { return ZU_Success; }
    ZURESULT StopCapture(const void*, ZuUInt32) override { return ZU_Success; }
    ZURESULT PassAudioData(const void* in_pData, ZuUInt32 in_uSize) override {
      const ZuUInt8* p = static_cast<const ZuUInt8*>(in_pData);
      for (ZuUInt32 i = 0; i + 1 < in_uSize; i += 2)
        owner.samples.push_back((float)(ZuInt16)(p[i] | (p[i + 1] << 8)) / 32768.f);
      return ZU_Success;
    }
    ZURESULT WriteGenericData(const void*, ZuUInt32) override { return ZU_Success; }
    void Destroy() override { delete this; }
    CaptureData& owner;
  };
  IZuCaptureWriter* CreateWriter() override { return new Writer(*this); }
  std::vector<float> samples;
};

// A memory capture: the device's frames as the float stream gets them.
void OnCapturedFrame(ZuAudioBuffer& in_buffer, ZuOutputDeviceID, void* in_pCookie) {
  std::vector<float>& out = *static_cast<std::vector<float>*>(in_pCookie);
  const float* p = static_cast<const float*>(in_buffer.pData);
  out.insert(out.end(), p, p + in_buffer.NumChannels() * in_buffer.uMaxFrames);
}

struct Reference {
  std::vector<float> samples;  // interleaved stereo from the frame the capture began
  ZuUInt32 uFrameSize = 0;
};

// The same bank rendered offline on this thread, frame by frame on the dummy sink, with the same
// settings and workers, captured in the stream's sample format: 16-bit through the output capture
// file, float through a memory capture.
void RenderOffline(ZuTestJava::VM& in_vm, ZuUInt32 in_uWorkers, bool in_bInt16, ZuUInt32 in_uFrames,
                   Reference& out_ref) {
  CaptureData file;
  ZuCaptureMgr::Instance().SetWriter(&file);
  ZuTest::Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ZuInitSettings settings;
  ASSERT_EQ(ZU_Success, ZuTest::InitAndroidEngine(engine, in_vm, settings, in_uWorkers));
  out_ref.uFrameSize = ZuAudioLibSettings::g_uNumSamplesPerFrame;
  // A little under one buffer a frame, so every call renders exactly one.
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetOfflineRendering(true));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetOfflineRenderingFrameTime((out_ref.uFrameSize - 0.25f) / 48000.f));
  for (int i = 0; i < 20000 && OfflineRendering::g_fFrameTimeInSeconds.load() == 0.0f; ++i) {
    ZU::SoundEngine::RenderAudio(false);
    usleep(1000);
  }
  ASSERT_TRUE(OfflineRendering::IsEnabled());
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
  ASSERT_EQ(ZU_Success, LoadBanks());
  ZU::SoundEngine::RenderAudio(false);  // the main device
  if (in_bInt16)
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::StartOutputCapture("offline.wav"));
  else
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(OnCapturedFrame, 0, &out_ref.samples));
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(kEvent, kObject));
  const ZuUInt32 uBuffers = (in_uFrames + out_ref.uFrameSize - 1) / out_ref.uFrameSize;
  const ZuUInt32 uEnd = g_pAudioMgr->GetBufferTick() + uBuffers;
  for (int i = 0; i < 4 * (int)uBuffers && g_pAudioMgr->GetBufferTick() < uEnd; ++i)
    ZU::SoundEngine::RenderAudio(false);
  ASSERT_EQ(uEnd, g_pAudioMgr->GetBufferTick());
  ZU::SoundEngine::StopOutputCapture();
  ZU::SoundEngine::UnregisterCaptureCallback(OnCapturedFrame, 0, &out_ref.samples);
  ZU::SoundEngine::StopAll();
  // A few more frames age the last frames' scratch blocks out of the temporary allocator, which
  // would otherwise keep a second one to the end and count as left behind.
  for (int i = 0; i < 4; ++i) ZU::SoundEngine::RenderAudio(false);
  ZU::SoundEngine::ClearBanks();
  engine.Term();
  CZuEffectsMgr::Term();
  ZuCaptureMgr::Instance().SetWriter(nullptr);
  EXPECT_EQ(0, engine.LiveBlocks());
  EXPECT_TRUE(engine.StopHost());
  if (in_bInt16) out_ref.samples = file.samples;
}

// ---- comparing

// The first frame louder on the left than half the cosine's level, or -1.
long FirstSounding(const std::vector<float>& in_samples) {
  for (size_t i = 0; i + 1 < in_samples.size(); i += 2)
    if (fabs(in_samples[i]) > kLevel / 2) return (long)(i / 2);
  return -1;
}

// Float samples agree to one step of the float format, 16-bit ones to one step of 16 bits.
bool WithinLsb(float in_a, float in_b, bool in_bInt16) {
  if (in_bInt16) return fabs((double)in_a - in_b) <= kLsb16 + 1e-9;
  return in_a == in_b || nextafterf(in_a, in_b) == in_b;
}

// in_frames frames of in_played from frame in_at equal in_expected from frame in_from.
::testing::AssertionResult SameFrames(const std::vector<float>& in_played, long in_at,
                                      const std::vector<float>& in_expected, long in_from, long in_frames,
                                      bool in_bInt16) {
  if (in_at < 0 || in_from < 0 || (size_t)(in_at + in_frames) * 2 > in_played.size() ||
      (size_t)(in_from + in_frames) * 2 > in_expected.size())
    return ::testing::AssertionFailure() << in_frames << " frames from " << in_at << " / " << in_from
                                         << " are not all there: " << in_played.size() / 2 << " played, "
                                         << in_expected.size() / 2 << " expected";
  for (long k = 0; k < in_frames; ++k)
    for (int c = 0; c < 2; ++c) {
      const float a = in_played[2 * (in_at + k) + c], b = in_expected[2 * (in_from + k) + c];
      if (!WithinLsb(a, b, in_bInt16))
        return ::testing::AssertionFailure() << "frame " << k << " channel " << c << ": played " << a
                                             << ", expected " << b;
    }
  return ::testing::AssertionSuccess();
}

// Where in in_ref the 256 frames of in_played from in_at are found, or -1: tells a slip from a fault.
long Locate(const std::vector<float>& in_played, long in_at, const std::vector<float>& in_ref, bool in_bInt16) {
  for (long from = 0; (size_t)(from + 256) * 2 <= in_ref.size(); ++from)
    if (SameFrames(in_played, in_at, in_ref, from, 256, in_bInt16)) return from;
  return -1;
}

// ---- the stream

// Waits for the in_iInits-th successful initialisation to put an AAudio sink on the device.
CZuSinkAAudio* AwaitSink(int in_iInits, bool in_bRender = true) {
  for (int i = 0; i < 20000 && g_inits.load() < in_iInits; ++i) {
    if (in_bRender) ZU::SoundEngine::RenderAudio(false);
    usleep(1000);
  }
  return g_inits.load() >= in_iInits ? g_pSink.load(std::memory_order_acquire) : nullptr;
}

// Asks the stream for in_iBursts bursts, each once the audio thread has put a burst into the sink's
// ring, so a slow build never starves it.
void Play(ZuVirtualAudio::Device* in_pDevice, int in_stream, const CZuSinkAAudio* in_pSink, int in_iBursts) {
  const ZuUInt32 uBurst = (ZuUInt32)in_pDevice->Info(in_stream).framesPerBurst;
  const CZuAAudioBuffer& ring = in_pSink->MainStream()->Ring();
  for (int b = 0; b < in_iBursts; ++b) {
    for (int i = 0; i < 40000 && ring.FramesReady() < uBurst; ++i) usleep(500);
    ASSERT_GE(ring.FramesReady(), uBurst) << "the engine keeps the ring filled, burst " << b;
    ASSERT_EQ(1, in_pDevice->Step(in_stream, 1));
  }
}

struct Case {
  ZuUInt32 uWorkers;
  aaudio_format_t format;
};

class AndroidPlaybackThreads : public ::testing::TestWithParam<Case> {};

// The stream plays what the offline render captured, frame for frame from the sound's first frame.
// When the stream is lost, what the old ring still held and every buffer rendered until the retry
// window opens a new stream (the dummy, paced by "ZU Suspended", in the first refills of an engine
// second: at most about a second) is not heard; the voice plays on through it, so the new stream starts
// at the sound's frame that engine time has reached, and nothing is heard twice.
TEST_P(AndroidPlaybackThreads, TheStreamPlaysTheOfflineRenderAndGoesOnInTimeAfterADisconnect) {
  const Case c = GetParam();
  const bool bInt16 = c.format == AAUDIO_FORMAT_PCM_I16;
  ZuVirtualAudio::Device* pDevice = ZuVirtualAudio::GetDevice();
  ASSERT_NE(pDevice, nullptr);
  ZuVirtualAudio::DeviceConfig stepped;
  stepped.framesPerBurst = 192;
  stepped.format = c.format;
  pDevice->Reset(stepped);
  ZuTestJava::VM vm;

  // Past the 3 s sound, so a late resumption still finds its frames.
  Reference ref;
  RenderOffline(vm, c.uWorkers, bInt16, 4 * 48000, ref);
  if (HasFatalFailure()) return;
  EXPECT_EQ(0, pDevice->NumStreams()) << "the offline render ran on the dummy";
  const long o = FirstSounding(ref.samples);
  ASSERT_GE(o, 0) << "the sound is in the offline capture";
  // The reference is the bank's sound itself, not a silent or shifted mix.
  std::vector<float> source;
  for (ZuInt16 s : SourcePcm()) source.push_back((float)s / 32768.f);
  EXPECT_TRUE(SameFrames(ref.samples, o, source, 0, kSoundFrames, true));

  ZuTest::Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ZuInitSettings settings;
  ASSERT_EQ(ZU_Success, ZuTest::InitAndroidEngine(engine, vm, settings, c.uWorkers));
  const ZuUInt32 uFrame = ZuAudioLibSettings::g_uNumSamplesPerFrame;
  ASSERT_EQ(ref.uFrameSize, uFrame);
  g_removals = 0;
  g_inits = 0;
  g_pSink = nullptr;
  CZuOutputMgr::SetSinkCallback(OnStatus);
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
  ASSERT_EQ(ZU_Success, LoadBanks());
  const CZuSinkAAudio* pSink = AwaitSink(1);
  ASSERT_NE(nullptr, pSink);
  ASSERT_EQ(pDevice->NumStreams(), 1);
  EXPECT_EQ(c.format, pDevice->Info(0).format);
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(kEvent, kObject));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RenderAudio(false));

  // About 0.2 s, then a refill's room taken just before the loss (each burst still waits for the
  // engine: a burst asked of a short ring would pad zeros), and no game thread rendering: the error
  // callback's wake alone brings the audio thread to find the stream gone.
  Play(pDevice, 0, pSink, 50 + 3);
  pDevice->Disconnect(0);
  const ZuUInt64 uAtDisconnect = FramesRendered();
  const CZuSinkAAudio* pSink2 = AwaitSink(2, false);
  const ZuUInt64 uReopened = FramesRendered();
  EXPECT_EQ(1, g_removals.load()) << "the disconnect woke the audio thread and its budget failed";
  ASSERT_EQ(2, pDevice->NumStreams()) << "a retry window opened a new stream";
  ASSERT_NE(nullptr, pSink2);
  EXPECT_LE(uReopened - uAtDisconnect, 2u * 48000) << "within about a second of engine time";
  EXPECT_EQ(AAUDIO_STREAM_STATE_CLOSED, pDevice->Info(0).state);
  EXPECT_EQ(AAUDIO_STREAM_STATE_STARTED, pDevice->Info(1).state);

  // The first stream: silence, then the offline capture from its first sounding frame on.
  const std::vector<float> first = pDevice->Played(0);
  const long start = FirstSounding(first);
  ASSERT_GE(start, 0) << "the sound reached the stream";
  const long firstFrames = (long)first.size() / 2;
  EXPECT_TRUE(SameFrames(first, 0, std::vector<float>(2 * start, 0.f), 0, start, bInt16));
  EXPECT_TRUE(SameFrames(first, start, ref.samples, o, firstFrames - start, bInt16));

  // Each stream's frame k is the engine's frame (its sink's first buffer) x frame size + k, so the
  // sound's frame at the new stream's start is the engine frames since the sound's first.
  Play(pDevice, 1, pSink2, 50);
  const std::vector<float> second = pDevice->Played(1);
  const long resume = (long)((g_sinkTicks[1].load() - g_sinkTicks[0].load()) * uFrame) - start;
  EXPECT_GE(resume, firstFrames - start) << "nothing is heard twice";
  EXPECT_TRUE(SameFrames(second, 0, ref.samples, o + resume, (long)second.size() / 2, bInt16))
      << "engine time says the sound resumes at its frame " << resume << "; the stream resumed at "
      << Locate(second, 0, ref.samples, bInt16) - o;

  ZU::SoundEngine::StopAll();
  ZU::SoundEngine::RenderAudio(false);
  Play(pDevice, 1, pSink2, 20);
  ZU::SoundEngine::ClearBanks();
  engine.Term();
  EXPECT_EQ(0, engine.LiveBlocks());
  CZuOutputMgr::SetSinkCallback(nullptr);
  CZuEffectsMgr::Term();
  EXPECT_EQ(AAUDIO_STREAM_STATE_CLOSED, pDevice->Info(1).state);
  EXPECT_EQ(vm.Attaches(), vm.Detaches());
  EXPECT_TRUE(engine.StopHost());
}

INSTANTIATE_TEST_SUITE_P(WorkersAndFormats, AndroidPlaybackThreads,
                         ::testing::Values(Case{1, AAUDIO_FORMAT_PCM_I16}, Case{4, AAUDIO_FORMAT_PCM_I16},
                                           Case{1, AAUDIO_FORMAT_PCM_FLOAT}, Case{4, AAUDIO_FORMAT_PCM_FLOAT}),
                         [](const ::testing::TestParamInfo<Case>& in_info) {
                           return std::to_string(in_info.param.uWorkers) + "Workers" +
                                  (in_info.param.format == AAUDIO_FORMAT_PCM_I16 ? "Int16" : "Float");
                         });

}  // namespace

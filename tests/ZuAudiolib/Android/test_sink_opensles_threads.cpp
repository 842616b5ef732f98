// The whole engine on its audio thread playing through the OpenSL ES sink on a device where AAudio is
// not used: the player's own thread runs the queue callback (stepped by the test one buffer at a
// time, each once the engine has a buffer ready), the callback wakes the audio thread, and a game
// thread posts events meanwhile. The sound reaches the player sample for sample, and the engine
// object of the primary device's sink is the one the engine interface answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <math.h>

#include <atomic>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuAndroidEngine.h"
#include "SoundEngine/ZuAudiolib/Android/ZuSinkOpenSLES.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZuTestJavaVM.h"
#include "support/ZuTestAndroidHost.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestPcmSoundBank.h"
#include "support/ZuTestPluginAlloc.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

using namespace ZuTest;

using PcmSoundBank::kEvent;
const ZuUInt32 kSilentEvent = 905;  // names no action: posted by the game thread while the sound plays
const ZuGameObjectID kObject = 7;
const ZuGameObjectID kOther = 8;
const ZuUInt32 kSoundFrames = 48000;

std::atomic<CZuSinkOpenSLES*> g_pSink{nullptr};
std::atomic<int> g_inits{0};
void OnStatus(ZU::IZuGlobalPluginContext*, ZuUniqueID, ZuUInt32, ZuAudioDeviceEvent in_event, ZURESULT in_result) {
  if (in_event != ZuAudioDeviceEvent_Initialization || in_result != ZU_Success) return;
  const ZuDevice* pDevice = CZuOutputMgr::GetPrimaryDevice();
  if (pDevice && pDevice->m_uSinkPluginID == ZuDevice::kDefaultSinkID && !pDevice->RunsDummy())
    g_pSink.store(static_cast<CZuSinkOpenSLES*>(pDevice->Sink()), std::memory_order_release);
  ++g_inits;
}

// Stereo noise from a fixed seed: a lost, doubled or rewritten buffer shows.
std::vector<ZuInt16> SourcePcm() {
  std::vector<ZuInt16> pcm;
  ZuUInt32 x = 777;
  for (ZuUInt32 i = 0; i < 2 * kSoundFrames; ++i) {
    x = x * 1664525u + 1013904223u;
    pcm.push_back((ZuInt16)(((ZuInt32)(x >> 16) - 32768) / 2));
  }
  return pcm;
}

// Plays in_buffers device buffers, each once the engine has put one into the sink's ring.
void Play(ZuVirtualAudio::OpenSLPlayers* in_sl, int in_player, const CZuSinkOpenSLES* in_pSink, int in_buffers) {
  const ZuUInt32 B = in_pSink->FramesPerBuffer();
  for (int b = 0; b < in_buffers; ++b) {
    for (int i = 0; i < 40000 && in_pSink->Ring().FramesReady() < B; ++i) usleep(500);
    ASSERT_GE(in_pSink->Ring().FramesReady(), B) << "the engine keeps the ring filled, buffer " << b;
    ASSERT_EQ(1, in_sl->Step(in_player, 1));
  }
}

TEST(OpenSLESPlaybackThreads, TheEnginePlaysThroughThePlayerWhileAGameThreadPostsEvents) {
  ZuVirtualAudio::Device* pDevice = ZuVirtualAudio::GetDevice();
  ASSERT_NE(pDevice, nullptr);
  pDevice->Reset({});
  ZuVirtualAudio::OpenSLPlayers* sl = pDevice->OpenSL();
  ASSERT_NE(sl, nullptr);
  ZuTestJava::VM vm;
  // An older system: no AAudio, so the default sink is the OpenSL ES one.
  vm.Update([](ZuTestJava::World& w) {
    w.sdkInt = 26;
    w.audioProperties["PROPERTY_OUTPUT_FRAMES_PER_BUFFER"] = "256";
  });

  ZuTest::Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  g_pSink = nullptr;
  g_inits = 0;
  CZuOutputMgr::SetSinkCallback(OnStatus);
  ZuInitSettings settings;
  ASSERT_EQ(ZU_Success, ZuTest::InitAndroidEngine(engine, vm, settings));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kOther));
  ASSERT_EQ(ZU_Success, PcmSoundBank::Load(SourcePcm(), {kSilentEvent}));
  for (int i = 0; i < 20000 && !g_pSink.load(); ++i) {
    ZU::SoundEngine::RenderAudio(false);
    usleep(1000);
  }
  CZuSinkOpenSLES* pSink = g_pSink.load(std::memory_order_acquire);
  ASSERT_NE(nullptr, pSink);
  ASSERT_EQ(1, sl->NumPlayers());
  EXPECT_EQ(0, pDevice->NumStreams());
  EXPECT_EQ(ZU::SoundEngine::GetFenvoOpenSLInterface(), pSink->EngineObject());
  EXPECT_NE(nullptr, ZU::SoundEngine::GetFenvoOpenSLInterface());
  const ZuUInt32 B = pSink->FramesPerBuffer();
  EXPECT_EQ(256u, B);

  // Past the fade, then the sound, with a game thread posting all along.
  Play(sl, 0, pSink, (int)(9600 / B));
  std::atomic<bool> bStop{false};
  std::thread game([&] {
    while (!bStop.load()) {
      ZU::SoundEngine::PostEvent(kSilentEvent, kOther);
      ZU::SoundEngine::RenderAudio(false);
      usleep(200);
    }
  });
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(kEvent, kObject));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RenderAudio(false));
  Play(sl, 0, pSink, (int)((kSoundFrames + pSink->LatencyInFrames() + 48000 / 4) / B));
  bStop = true;
  game.join();

  // No buffer replayed (the ring was never dry) and every sample of the sound in order.
  const ZuVirtualAudio::PlayerInfo info = sl->Info(0);
  EXPECT_EQ(0, info.replays);
  const std::vector<int16_t> played = sl->Played(0);
  const std::vector<ZuInt16> source = SourcePcm();
  size_t start = 0;
  while (start < played.size() && played[start] == 0) ++start;
  start -= start % 2;
  ASSERT_LT(start + source.size(), played.size()) << "the sound reached the player";
  // The voice ramps in over its first engine frame; from its second on, the source itself.
  const size_t uFrame = 2 * ZuAudioLibSettings::g_uNumSamplesPerFrame;
  for (size_t i = uFrame; i < source.size(); ++i) ASSERT_NEAR(played[start + i], source[i], 1) << i;

  ZU::SoundEngine::ClearBanks();
  engine.Term();
  CZuOutputMgr::SetSinkCallback(nullptr);
  CZuEffectsMgr::Term();
  EXPECT_EQ(0, engine.LiveBlocks());
  EXPECT_EQ(0, sl->LiveObjects());
  EXPECT_TRUE(sl->Info(0).destroyed);
  EXPECT_TRUE(engine.StopHost());
}

// Paced playback: the player's thread plays each buffer in its own time and the test's thread
// renders whenever the sink asks, looking every half millisecond. However late the producer is,
// what the player took from the ring (replays left out) is the rendered mix, in order, after the
// latency: a queued buffer is never rewritten.
TEST(OpenSLESPacedThreads, FiveSecondsOfASinePlayFrameForFrame) {
  ZuTest::AndroidHost host;
  ZuVirtualAudio::DeviceConfig paced;
  paced.stepped = false;
  ASSERT_EQ(ZU_Success, host.Start(512, paced, ZuAudioAPI_OpenSL_ES));
  host.m_vm.Update([](ZuTestJava::World& w) { w.audioProperties["PROPERTY_OUTPUT_FRAMES_PER_BUFFER"] = "256"; });
  ASSERT_EQ(ZU_Success, host.m_system->DetectDeviceAudioProperties());
  ZuVirtualAudio::OpenSLPlayers* sl = host.m_pDevice->OpenSL();
  ZuTest::PluginAlloc alloc;
  ZuDevice::SinkPluginContext context;
  context.m_pluginID = ZuDevice::kDefaultSinkID;
  CZuSinkOpenSLES* pSink = ZuPluginNew<CZuSinkOpenSLES>(&alloc);
  ZuAudioFormat format{};
  format.uSampleRate = 48000;
  format.channelConfig = ZU::ChannelConfig::Deserialize(0x3102);
  ASSERT_EQ(ZU_Success, pSink->Init(&alloc, &context, nullptr, format));
  const ZuUInt32 uLatency = pSink->LatencyInFrames();

  const ZuUInt32 F = 512;
  std::vector<float> planes(2 * F);
  std::vector<int16_t> rendered;
  std::vector<int16_t> frame(2 * F);
  ZuUInt64 uFirst = 0;
  const ZuUInt64 uTotal = 5 * 48000;
  while (uFirst < uTotal) {
    ZuUInt32 n = 0;
    ASSERT_EQ(ZU_Success, pSink->IsDataNeeded(n));
    if (n == 0) {
      usleep(500);
      continue;
    }
    for (ZuUInt32 k = 0; k < n && uFirst < uTotal; ++k, uFirst += F) {
      for (ZuUInt32 c = 0; c < 2; ++c)
        for (ZuUInt32 f = 0; f < F; ++f)
          planes[c * F + f] = 0.5f * (float)sin(2 * M_PI * 1000.0 * (double)(uFirst + f) / 48000.0 + c * M_PI / 2);
      ZuAudioBuffer in;
      in.pData = planes.data();
      in.channelConfig = pSink->ChannelConfig();
      in.uMaxFrames = in.uValidFrames = (ZuUInt16)F;
      ZuAudioBuffer out;
      out.pData = frame.data();
      out.channelConfig = in.channelConfig;
      out.uMaxFrames = (ZuUInt16)F;
      ZuMixer::ApplyGainAndInterleave(&in, &out, ZuRamp(1.f, 1.f), true);
      rendered.insert(rendered.end(), frame.begin(), frame.end());
      pSink->Consume(&in, ZuRamp(1.f, 1.f));
      pSink->OnFrameEnd();
    }
  }
  // Until the player has taken everything rendered.
  for (int i = 0; i < 20000 && sl->Played(0, false).size() < 2 * (uLatency + uTotal); ++i) usleep(500);
  pSink->Term(&alloc);
  EXPECT_EQ(0, alloc.m_live);
  EXPECT_EQ(0, sl->LiveObjects());
  const std::vector<int16_t> played = sl->Played(0, false);
  ASSERT_GE(played.size(), 2 * (uLatency + uTotal));
  for (size_t i = 0; i < 2 * (size_t)uLatency; ++i) ASSERT_EQ(0, played[i]) << i;
  for (size_t i = 2 * 9600; i < rendered.size(); ++i) ASSERT_EQ(rendered[i], played[2 * uLatency + i]) << i;
  EXPECT_TRUE(host.Stop());
}

}  // namespace

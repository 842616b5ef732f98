// The OpenSL ES sink on the virtual output device's OpenSL ES player, stepped by the test one queued
// buffer at a time.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuSinkOpenSLES.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestAndroidHost.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestMutexLocks.h"
#include "support/ZuTestPluginAlloc.h"

extern "C" const void* ZuVirtualOpenSLES_CallbackLock();

namespace {

// Locks taken inside a queue callback: the player's own (its queue calls) and any other.
std::atomic<int> g_callbackLocks{0};
std::atomic<int> g_playerLocks{0};
void CountCallbackLock(pthread_mutex_t* in_pMutex) {
  if (const void* own = ZuVirtualOpenSLES_CallbackLock())
    (own == in_pMutex ? g_playerLocks : g_callbackLocks).fetch_add(1, std::memory_order_relaxed);
}
const bool g_bObserving = (ZuTest::SetMutexLockObserver(CountCallbackLock), true);

using ZU::ChannelConfig::Deserialize;
using ZU::ChannelConfig::Serialize;

// One engine frame of a signal per channel, planar in, and what the sink should make of it at full
// gain: the mixer's own 16-bit conversion of the interleaved frame.
struct Signal {
  explicit Signal(ZuUInt32 in_uFrames, ZuUInt32 in_uChannels = 2) : frames(in_uFrames), channels(in_uChannels) {}
  // A 1 kHz sine at 48 kHz, a quarter turn later on the second channel; in_frame counts from the start.
  void Fill(ZuUInt64 in_uFirst) {
    planes.assign((size_t)frames * channels, 0.f);
    for (ZuUInt32 c = 0; c < channels; ++c)
      for (ZuUInt32 f = 0; f < frames; ++f)
        planes[c * frames + f] = 0.5f * (float)sin(2 * M_PI * 1000.0 * (double)(in_uFirst + f) / 48000.0 + c * M_PI / 2);
  }
  ZuAudioBuffer Buffer(ZuChannelConfig in_config) {
    ZuAudioBuffer b;
    b.pData = planes.data();
    b.channelConfig = in_config;
    b.uMaxFrames = (ZuUInt16)frames;
    b.uValidFrames = (ZuUInt16)frames;
    return b;
  }
  std::vector<int16_t> Converted(ZuChannelConfig in_config) {
    std::vector<int16_t> out((size_t)frames * channels);
    ZuAudioBuffer in = Buffer(in_config);
    ZuAudioBuffer o;
    o.pData = out.data();
    o.channelConfig = in_config;
    o.uMaxFrames = (ZuUInt16)frames;
    ZuMixer::ApplyGainAndInterleave(&in, &o, ZuRamp(1.f, 1.f), true);
    return out;
  }
  ZuUInt32 frames, channels;
  std::vector<float> planes;
};

class SinkOpenSLES : public ::testing::Test {
 protected:
  void TearDown() override {
    Close();
    EXPECT_TRUE(m_host.Stop());
  }
  void Close() {
    if (m_pSink) m_pSink->Term(&m_alloc);
    m_pSink = nullptr;
    EXPECT_EQ(m_alloc.m_live, 0);
  }
  // The host at in_uFrames per engine frame on a device of in_uDevice frames per buffer (as the
  // audio manager reports it), Bluetooth on or off.
  void Start(ZuUInt32 in_uFrames, ZuUInt32 in_uDevice, const ZuVirtualAudio::DeviceConfig& in_device = {},
             bool in_bBluetooth = false) {
    ASSERT_EQ(m_host.Start(in_uFrames, in_device, ZuAudioAPI_OpenSL_ES), ZU_Success);
    m_host.m_vm.Update([&](ZuTestJava::World& w) {
      w.audioProperties["PROPERTY_OUTPUT_FRAMES_PER_BUFFER"] = std::to_string(in_uDevice);
      w.bluetoothA2dpOn = in_bBluetooth;
    });
    ASSERT_EQ(m_host.m_system->DetectDeviceAudioProperties(), ZU_Success);
    m_sl = m_host.m_pDevice->OpenSL();
    ASSERT_NE(m_sl, nullptr);
    m_uFrames = in_uFrames;
  }
  ZURESULT Open(ZuUInt32 in_config, ZuUInt32 in_uRate = 48000) {
    m_context.m_pluginID = ZuDevice::kDefaultSinkID;
    m_pSink = ZuPluginNew<CZuSinkOpenSLES>(&m_alloc);
    m_format.uSampleRate = in_uRate;
    m_format.channelConfig = Deserialize(in_config);
    const ZURESULT e = m_pSink->Init(&m_alloc, &m_context, nullptr, m_format);
    if (e != ZU_Success) Close();
    return e;
  }
  int LastPlayer() { return m_sl->NumPlayers() - 1; }
  // One engine frame of the signal through the sink; the converted frame is kept.
  void RenderNext(Signal& io_signal) {
    io_signal.Fill(m_uRendered);
    ZuAudioBuffer b = io_signal.Buffer(m_pSink->ChannelConfig());
    const std::vector<int16_t> c = io_signal.Converted(m_pSink->ChannelConfig());
    m_rendered.insert(m_rendered.end(), c.begin(), c.end());
    m_pSink->Consume(&b, ZuRamp(1.f, 1.f));
    m_pSink->OnFrameEnd();
    m_uRendered += io_signal.frames;
  }
  // One device buffer, then the engine frames the sink asks for (none while in_bStalled).
  void Pump(Signal& io_signal, bool in_bStalled = false) {
    ASSERT_EQ(m_sl->Step(LastPlayer(), 1), 1);
    ZuUInt32 n = 0;
    ASSERT_EQ(m_pSink->IsDataNeeded(n), ZU_Success);
    if (!in_bStalled)
      for (ZuUInt32 k = 0; k < n; ++k) RenderNext(io_signal);
  }

  ZuTest::AndroidHost m_host;
  ZuTest::PluginAlloc m_alloc;
  ZuDevice::SinkPluginContext m_context;
  ZuAudioFormat m_format{};
  CZuSinkOpenSLES* m_pSink = nullptr;
  ZuVirtualAudio::OpenSLPlayers* m_sl = nullptr;
  ZuUInt32 m_uFrames = 0;
  ZuUInt64 m_uRendered = 0;
  std::vector<int16_t> m_rendered;
};

TEST_F(SinkOpenSLES, InitMakesAStereoPlayerOnTheQueueAndStartsOnSilenceForQueueAndTarget) {
  Start(512, 256);
  ASSERT_EQ(Open(0x3102), ZU_Success);
  ASSERT_EQ(m_sl->NumPlayers(), 1);
  const ZuVirtualAudio::PlayerInfo info = m_sl->Info(0);
  EXPECT_EQ(info.numChannels, 2u);
  EXPECT_EQ(info.channelMask, (SLuint32)(SL_SPEAKER_FRONT_LEFT | SL_SPEAKER_FRONT_RIGHT));
  EXPECT_EQ(info.milliHz, 48000000u);
  EXPECT_EQ(info.bitsPerSample, 16u);
  EXPECT_EQ(info.containerSize, 16u);
  EXPECT_EQ(info.endianness, (SLuint32)SL_BYTEORDER_LITTLEENDIAN);
  EXPECT_EQ(info.sourceLocator, (SLuint32)SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE);
  EXPECT_EQ(info.sinkLocator, (SLuint32)SL_DATALOCATOR_OUTPUTMIX);
  EXPECT_EQ(info.streamType, SL_ANDROID_STREAM_MEDIA);
  EXPECT_EQ(info.performanceMode, (int32_t)SL_ANDROID_PERFORMANCE_LATENCY);
  EXPECT_EQ(info.playState, (SLuint32)SL_PLAYSTATE_PLAYING);
  EXPECT_TRUE(info.realized);
  EXPECT_EQ(m_sl->LiveObjects(), 3);  // engine, output mix, player
  EXPECT_TRUE(m_pSink->OwnsEngine());
  EXPECT_EQ(m_pSink->GetEngine(), (void*)m_pSink->EngineObject());
  EXPECT_EQ(Serialize(m_format.channelConfig), 0x3102u);
  // 4 refills of 512 frames in 8 device buffers; a target of 4 refills.
  EXPECT_EQ(m_pSink->FramesPerBuffer(), 256u);
  EXPECT_EQ(info.numBuffers, 8u);
  EXPECT_EQ(m_pSink->BufferSize(), 2048u);
  EXPECT_EQ(m_pSink->LatencyInFrames(), 4096u);
  // The queue is full and the rest of the silence is the target: nothing asked yet.
  EXPECT_EQ(info.enqueues, 8);
  EXPECT_EQ(m_pSink->Ring().FramesReady(), 2048u);
  ZuUInt32 n = 99;
  EXPECT_EQ(m_pSink->IsDataNeeded(n), ZU_Success);
  EXPECT_EQ(n, 0u);
  // Two buffers played (zeros) take one refill's worth: one refill asked.
  ASSERT_EQ(m_sl->Step(0, 1), 1);
  EXPECT_EQ(m_pSink->IsDataNeeded(n), ZU_Success);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(m_sl->Step(0, 1), 1);
  EXPECT_EQ(m_pSink->IsDataNeeded(n), ZU_Success);
  EXPECT_EQ(n, 1u);
  const std::vector<int16_t> played = m_sl->Played(0);
  ASSERT_EQ(played.size(), 2u * 256 * 2);
  for (int16_t s : played) ASSERT_EQ(s, 0);
  EXPECT_FALSE(m_pSink->IsStarved());
  ZuPluginInfo pi;
  ASSERT_EQ(m_pSink->GetPluginInfo(pi), ZU_Success);
  EXPECT_EQ(pi.eType, ZuPluginTypeSink);
  EXPECT_EQ(pi.uBuildVersion, 517889u);
}

// Queue buffers divide the engine frame: the device's size when it does, one engine frame otherwise
// (the audio manager's value is taken only when it is a multiple of 8).
TEST_F(SinkOpenSLES, QueueBuffersDivideTheEngineFrameAndTheQueueHoldsTheRefillsInVoice) {
  struct Case {
    ZuUInt32 device, frames, expectBuffer;
  };
  const Case cases[] = {{0, 512, 512},    {1, 512, 512},     {7, 512, 512},     {192, 512, 512},
                        {240, 512, 512},  {4096, 512, 512},  {192, 1024, 1024}, {256, 1024, 256},
                        {256, 256, 256},  {240, 960, 240},   {192, 960, 192},   {128, 512, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " " << c.frames);
    Start(c.frames, c.device);
    ASSERT_EQ(Open(0x3102), ZU_Success);
    EXPECT_EQ(m_pSink->FramesPerBuffer(), c.expectBuffer);
    const ZuVirtualAudio::PlayerInfo info = m_sl->Info(LastPlayer());
    EXPECT_EQ(info.numBuffers * c.expectBuffer, 4 * c.frames);
    // Every span enqueued is one device buffer, inside the ring.
    ASSERT_EQ(m_sl->Step(LastPlayer(), 1), 1);
    EXPECT_EQ(m_sl->Played(LastPlayer()).size(), 2u * c.expectBuffer);
    EXPECT_EQ(m_pSink->Ring().Capacity() % c.expectBuffer, 0u);
    Close();
    EXPECT_TRUE(m_host.Stop());
  }
}

TEST_F(SinkOpenSLES, NoRefillsInVoiceStillQueuesOneBuffer) {
  Start(512, 256);
  g_PDSettings.uNumRefillsInVoice = 0;
  ASSERT_EQ(Open(0x3102), ZU_Success);
  EXPECT_EQ(m_pSink->QueueLength(), 1u);
  EXPECT_EQ(m_sl->Info(0).numBuffers, 1u);
  Signal sig(512);
  for (int i = 0; i < 40; ++i) Pump(sig);
  // Played: the silence, then what was rendered.
  const std::vector<int16_t> played = m_sl->Played(0, false);
  const size_t uLatency = 2 * m_pSink->LatencyInFrames();
  ASSERT_GT(played.size(), uLatency + 2 * 2048);
  for (size_t i = 0; i < uLatency; ++i) ASSERT_EQ(played[i], 0) << i;
  bool bSound = false;
  for (size_t i = uLatency; i < played.size(); ++i) bSound |= played[i] != 0;
  EXPECT_TRUE(bSound);
}

// The fade rises over output-rate / 10 frames in engine-frame steps, and ends exactly at 1.
TEST_F(SinkOpenSLES, FadeInRisesLinearlyOverTheFirstHundredMilliseconds) {
  Start(512, 512);
  ASSERT_EQ(Open(0x3102), ZU_Success);
  EXPECT_EQ(m_pSink->FadingFrames(), 4800u);
  Signal sig(512);
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    const float fPrev = m_pSink->FadeRamp().fPrev;
    RenderNext(sig);
    const float fExpect = std::min(1.f, (float)(k * 512) / 4800.f);
    EXPECT_EQ(m_pSink->FadeRamp().fNext, fExpect);
    EXPECT_EQ(m_pSink->FadeRamp().fPrev, fExpect);
    EXPECT_EQ(fPrev, k == 0 ? 0.f : std::min(1.f, (float)((k - 1) * 512) / 4800.f));
    EXPECT_EQ(m_pSink->IsFading(), k < 10);
  }
}

// A rate of 0 would make a fade of 0 frames and a gain of 0 / 0; the fade takes one frame instead.
TEST_F(SinkOpenSLES, ZeroRateFadesInOneFrameWithoutNaN) {
  Start(512, 512);
  ASSERT_EQ(Open(0x3102, 0), ZU_Success);
  EXPECT_EQ(m_pSink->FadingFrames(), 1u);
  const size_t uStart = 2 * (size_t)m_pSink->LatencyInFrames();  // before starvation grows the target
  Signal sig(512);
  RenderNext(sig);  // gain 0
  RenderNext(sig);  // 0 to 1
  RenderNext(sig);  // 1
  EXPECT_FALSE(m_pSink->IsFading());
  EXPECT_EQ(m_pSink->FadeRamp().fNext, 1.f);
  // The third frame is the signal at full gain, sample for sample.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(m_sl->Step(0, 1), 1);
  const std::vector<int16_t> played = m_sl->Played(0);
  ASSERT_GE(played.size(), uStart + 3 * 1024);
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(played[uStart + i], 0) << i;
  for (size_t i = 2048; i < 3072; ++i) ASSERT_EQ(played[uStart + i], m_rendered[i]) << i;
}

// Continuity: after the latency and the fade, every played frame is the rendered frame converted to
// 16 bits, in order, with no frame lost, doubled or rewritten while it was queued.
TEST_F(SinkOpenSLES, PlayedFramesAreTheRenderedMixSampleForSample) {
  struct Case {
    ZuUInt32 frames, device;
    bool bluetooth;
    ZuUInt32 stallMs;
  };
  const Case cases[] = {{512, 256, false, 0}, {512, 256, true, 0}, {960, 192, false, 0},
                        {960, 240, false, 0}, {512, 256, false, 50}, {512, 512, true, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " " << c.device << " bt " << c.bluetooth << " stall "
                                    << c.stallMs);
    Start(c.frames, c.device, {}, c.bluetooth);
    ASSERT_EQ(Open(0x3102), ZU_Success);
    m_uRendered = 0;
    m_rendered.clear();
    const ZuUInt32 uLatency = m_pSink->LatencyInFrames();
    const ZuUInt32 B = m_pSink->FramesPerBuffer();
    Signal sig(c.frames);
    const ZuUInt32 uSteps = 5 * 48000 / B;
    ZuUInt32 uTargetBefore = 0;
    for (ZuUInt32 i = 0; i < uSteps; ++i) {
      // Long enough for the ring and the queue to run dry, then the stall itself.
      const bool bStalled = c.stallMs && i >= uSteps / 2 && i < uSteps / 2 + (uLatency + c.stallMs * 48) / B + 1;
      if (bStalled && !uTargetBefore) uTargetBefore = m_pSink->BufferSize();
      Pump(sig, bStalled);
      if (HasFatalFailure()) return;
    }
    const ZuVirtualAudio::PlayerInfo info = m_sl->Info(LastPlayer());
    // The callback took the player's queue lock (its GetState and Enqueue) and none of its own.
    EXPECT_EQ(0, g_callbackLocks.load());
    EXPECT_GT(g_playerLocks.load(), 0);
    if (c.stallMs) {
      EXPECT_TRUE(m_pSink->IsStarved());
      EXPECT_GT(info.replays, 0);
      // One growth while nothing was published: a device buffer (Bluetooth: the queue) in refills.
      const ZuUInt32 uGrowth = c.bluetooth ? B * m_pSink->QueueLength() : c.frames;
      EXPECT_EQ(m_pSink->BufferSize(), uTargetBefore + uGrowth);
    } else {
      EXPECT_FALSE(m_pSink->IsStarved());
      EXPECT_EQ(info.replays, 0);
    }
    const std::vector<int16_t> played = m_sl->Played(LastPlayer(), false);
    ASSERT_GT(played.size(), 2u * (uLatency + 48000));
    for (size_t i = 0; i < 2 * (size_t)uLatency; ++i) ASSERT_EQ(played[i], 0) << i;
    const size_t uSkip = 2 * 9600;  // the fade, and more
    const size_t uCompared = std::min(played.size() - 2 * uLatency, m_rendered.size());
    ASSERT_GT(uCompared, 2u * 4 * 48000 * 0.9);
    for (size_t i = uSkip; i < uCompared; ++i) ASSERT_EQ(played[2 * uLatency + i], m_rendered[i]) << i;
    Close();
    EXPECT_TRUE(m_host.Stop());
  }
}

TEST_F(SinkOpenSLES, BluetoothQueueHoldsAbout8192FramesAndStarvationGrowsTheTargetByIt) {
  struct Case {
    ZuUInt32 frames, device, expectQueue;
  };
  // ceil(8192 / F) x F frames, in buffers of the device's size.
  const Case cases[] = {{512, 256, 32}, {1024, 512, 16}, {960, 192, 45}, {256, 256, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    Start(c.frames, c.device, {}, true);
    ASSERT_EQ(Open(0x3102), ZU_Success);
    EXPECT_TRUE(m_pSink->BluetoothState());
    EXPECT_EQ(m_pSink->QueueLength(), c.expectQueue);
    const ZuUInt32 uQueueFrames = c.expectQueue * c.device;
    EXPECT_EQ(uQueueFrames, (8192 + c.frames - 1) / c.frames * c.frames);
    EXPECT_EQ(m_pSink->BufferSize(), uQueueFrames);
    // Dry: the queue plays out, then one growth by the whole queue; the ring never starts over a
    // queued span (the target stays within the ring minus the queue).
    Signal sig(c.frames);
    RenderNext(sig);
    for (ZuUInt32 i = 0; i < 4 * c.expectQueue; ++i) ASSERT_EQ(m_sl->Step(LastPlayer(), 1), 1);
    EXPECT_TRUE(m_pSink->IsStarved());
    EXPECT_EQ(m_pSink->BufferSize(), 2 * uQueueFrames);
    EXPECT_LE(m_pSink->BufferSize() + uQueueFrames, m_pSink->Ring().Capacity());
    RenderNext(sig);
    for (ZuUInt32 i = 0; i < 4 * c.expectQueue; ++i) ASSERT_EQ(m_sl->Step(LastPlayer(), 1), 1);
    EXPECT_EQ(m_pSink->BufferSize(), 2 * uQueueFrames);  // capped
    Close();
    EXPECT_TRUE(m_host.Stop());
  }
}

// A Bluetooth change seen at one poll stays seen: the sink fails IsDataNeeded once its ring is full,
// however many polls pass before the device acts.
TEST_F(SinkOpenSLES, ABluetoothChangeLatchesARestart) {
  Start(512, 256);
  ASSERT_EQ(Open(0x3102), ZU_Success);
  Signal sig(512);
  for (int i = 0; i < 8; ++i) Pump(sig);
  m_host.m_vm.Update([](ZuTestJava::World& w) { w.bluetoothA2dpOn = true; });
  // The device does not act on the failures: polls at 64, 128 and 192 ticks see no further change.
  int fails = 0, lastFail = -1;
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(m_sl->Step(0, 1), 1);
    ZuUInt32 n = 0;
    if (m_pSink->IsDataNeeded(n) == ZU_Fail) {
      ++fails;
      lastFail = i;
      EXPECT_EQ(n, 0u);
    }
    for (ZuUInt32 k = 0; k < n; ++k) RenderNext(sig);
  }
  EXPECT_GT(m_uRendered / 512, 192u + 8);
  EXPECT_TRUE(m_pSink->RequiresRestart());
  EXPECT_TRUE(m_pSink->IsDisonnected());
  EXPECT_GT(fails, 100);
  EXPECT_GE(lastFail, 398);
  // Back to the speaker before the device acted: still a restart to do.
  m_host.m_vm.Update([](ZuTestJava::World& w) { w.bluetoothA2dpOn = false; });
  for (int i = 0; i < 128; ++i) m_pSink->OnFrameEnd();
  EXPECT_TRUE(m_pSink->RequiresRestart());
}

TEST_F(SinkOpenSLES, AHostEngineObjectIsUsedAsItIsAndOutlivesTheSink) {
  Start(512, 256);
  SLObjectItf engine = nullptr;
  ASSERT_EQ(slCreateEngine(&engine, 0, nullptr, 0, nullptr, nullptr), SL_RESULT_SUCCESS);
  ASSERT_EQ((*engine)->Realize(engine, SL_BOOLEAN_FALSE), SL_RESULT_SUCCESS);
  g_PDSettings.pSLEngine = (void*)engine;
  ASSERT_EQ(Open(0x3102), ZU_Success);  // a second Realize would fail
  EXPECT_EQ(m_pSink->EngineObject(), engine);
  EXPECT_FALSE(m_pSink->OwnsEngine());
  EXPECT_EQ(m_sl->EnginesMade(), 1);
  EXPECT_EQ(m_sl->LiveObjects(), 3);
  Close();
  EXPECT_EQ(m_sl->LiveObjects(), 1);
  SLuint32 state = 0;
  EXPECT_EQ((*engine)->GetState(engine, &state), SL_RESULT_SUCCESS);
  EXPECT_EQ(state, (SLuint32)SL_OBJECT_STATE_REALIZED);
  (*engine)->Destroy(engine);
  EXPECT_EQ(m_sl->LiveObjects(), 0);
}

TEST_F(SinkOpenSLES, RefusedLayoutsAreRetriedInStereoAndReported) {
  struct Case {
    ZuUInt32 config;
    ZuUInt32 refused;  // channel counts the device refuses
    ZuUInt32 expectConfig;
    int players;
  };
  const Case cases[] = {
      {0x60F106, 1u << 6, 0x3102, 1},  // 5.1 refused
      {0x60F106, 0, 0x60F106, 1},
      {0x4101, 0, 0x4101, 1},          // mono
      {0x63F108, 1u << 8, 0x3102, 1},
      {0x2D63F10C, 0, 0x2D63F10C, 1},  // 7.1.4, its speaker bits as they are
      {0x2D63F10C, 1u << 12, 0x3102, 1},
      {0, 0, 0x3102, 1},               // no channels: stereo from the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.config);
    ZuVirtualAudio::DeviceConfig dev;
    dev.sl.refusedChannelCounts = c.refused;
    Start(512, 256, dev);
    ASSERT_EQ(Open(c.config), ZU_Success);
    EXPECT_EQ(Serialize(m_format.channelConfig), c.expectConfig);
    EXPECT_EQ(Serialize(m_pSink->ChannelConfig()), c.expectConfig);
    ASSERT_EQ(m_sl->NumPlayers(), c.players);
    const ZuChannelConfig used = Deserialize(c.expectConfig);
    EXPECT_EQ(m_sl->Info(0).numChannels, used.uNumChannels);
    EXPECT_EQ(m_sl->Info(0).channelMask, used.uChannelMask);
    EXPECT_EQ(m_pSink->Ring().FrameSizeInBytes(), 2u * used.uNumChannels);
    Close();
    EXPECT_TRUE(m_host.Stop());
  }
}

// Every OpenSL ES call of Init failing in turn: the translated error, nothing left alive.
TEST_F(SinkOpenSLES, AFailureAtEachOpenSLCallOfInitLeavesNoObject) {
  Start(512, 256);
  ASSERT_EQ(Open(0x3102), ZU_Success);
  const int calls = m_sl->CountingCalls();
  EXPECT_GE(calls, 14);
  Close();
  EXPECT_EQ(m_sl->LiveObjects(), 0);
  EXPECT_TRUE(m_host.Stop());
  for (SLresult r : {SL_RESULT_INTERNAL_ERROR, SL_RESULT_PARAMETER_INVALID, SL_RESULT_RESOURCE_ERROR}) {
    int failures = 0;
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE(testing::Message() << r << " at " << n);
      ZuVirtualAudio::DeviceConfig dev;
      dev.sl.failAtCall = n;
      dev.sl.failResult = r;
      Start(512, 256, dev);
      const ZURESULT e = Open(0x3102);
      // Unchecked: the configuration interface and its two settings; retried in stereo: a refused player.
      if (e != ZU_Success) {
        ++failures;
        EXPECT_EQ(e, r == SL_RESULT_PARAMETER_INVALID ? ZU_InvalidParameter : ZU_OpenSLError);
      }
      Close();
      EXPECT_EQ(m_sl->LiveObjects(), 0);
      EXPECT_TRUE(m_host.Stop());
    }
    EXPECT_EQ(failures, r == SL_RESULT_PARAMETER_INVALID ? calls - 4 : calls - 3);
  }
}

TEST_F(SinkOpenSLES, NamedFailuresOfRealizeCreatePlayerAndPlay) {
  struct Case {
    ZuVirtualAudio::OpenSLConfig sl;
    ZURESULT expect;
  };
  std::vector<Case> cases(4);
  cases[0].sl.realizeResult = SL_RESULT_RESOURCE_ERROR;
  cases[0].expect = ZU_OpenSLError;
  cases[1].sl.createAudioPlayerResult = SL_RESULT_PARAMETER_INVALID;  // refused twice
  cases[1].expect = ZU_InvalidParameter;
  cases[2].sl.setPlayStateResult = SL_RESULT_PRECONDITIONS_VIOLATED;
  cases[2].expect = ZU_OpenSLError;
  cases[3].sl.refusedChannelCounts = ~0u;
  cases[3].expect = ZU_InvalidParameter;
  for (const Case& c : cases) {
    ZuVirtualAudio::DeviceConfig dev;
    dev.sl = c.sl;
    Start(512, 256, dev);
    EXPECT_EQ(Open(0x3102), c.expect);
    EXPECT_EQ(m_sl->LiveObjects(), 0);
    EXPECT_TRUE(m_host.Stop());
  }
}

TEST_F(SinkOpenSLES, ObjectEventsAreReportedAndChangeNothing) {
  Start(512, 256);
  ASSERT_EQ(Open(0x3102), ZU_Success);
  const ZuUInt32 uTarget = m_pSink->BufferSize();
  for (SLuint32 ev : {SL_OBJECT_EVENT_RUNTIME_ERROR, SL_OBJECT_EVENT_RESOURCES_LOST,
                      SL_OBJECT_EVENT_ITF_PARAMETERS_CHANGED, (SLuint32)0, (SLuint32)99})
    EXPECT_EQ(m_sl->RaiseObjectEvent(ev), 3);  // engine, output mix, player
  EXPECT_EQ(m_sl->ObjectEvents(), 15);
  EXPECT_EQ(m_sl->Info(0).objectEvents, 5);
  EXPECT_EQ(m_pSink->BufferSize(), uTarget);
  EXPECT_FALSE(m_pSink->IsStarved());
  EXPECT_FALSE(m_pSink->RequiresRestart());
  ZuUInt32 n = 0;
  EXPECT_EQ(m_pSink->IsDataNeeded(n), ZU_Success);
}

TEST_F(SinkOpenSLES, TermDestroysPlayerMixAndItsOwnEngine) {
  Start(512, 256);
  ASSERT_EQ(Open(0x3102), ZU_Success);
  EXPECT_EQ(m_sl->EnginesMade(), 1);
  EXPECT_EQ(m_sl->LiveObjects(), 3);
  Close();
  EXPECT_EQ(m_sl->LiveObjects(), 0);
  EXPECT_TRUE(m_sl->Info(0).destroyed);
  // Destroyed: stepping plays nothing more.
  EXPECT_EQ(m_sl->Step(0, 1), 0);
}

TEST(SinkOpenSLESErrors, TranslatesParameterInvalidAndEverythingElse) {
  EXPECT_EQ(CZuSinkOpenSLES::TranslateOpenSLError(SL_RESULT_SUCCESS), ZU_Success);
  EXPECT_EQ(CZuSinkOpenSLES::TranslateOpenSLError(SL_RESULT_PARAMETER_INVALID), ZU_InvalidParameter);
  for (SLresult r : {SL_RESULT_PRECONDITIONS_VIOLATED, SL_RESULT_MEMORY_FAILURE, SL_RESULT_RESOURCE_ERROR,
                     SL_RESULT_FEATURE_UNSUPPORTED, SL_RESULT_INTERNAL_ERROR, SL_RESULT_CONTROL_LOST, (SLresult)0x1234})
    EXPECT_EQ(CZuSinkOpenSLES::TranslateOpenSLError(r), ZU_OpenSLError) << r;
}

__attribute__((noinline)) IZuPluginMemAlloc* LowerAllocator() { return &ZuFXMemAlloc::m_instanceLower; }

TEST_F(SinkOpenSLES, EveryFailedAllocationOfInitLeavesNoBlockAndNoObject) {
  Start(512, 256);
  m_context.m_pluginID = ZuDevice::kDefaultSinkID;
  IZuPluginMemAlloc* pAlloc = LowerAllocator();  // through the memory manager
  const long runs = ZuTest::SweepAllocationFailures([&] {
    CZuSinkOpenSLES* pSink = ZuPluginNew<CZuSinkOpenSLES>(pAlloc);
    if (!pSink) return false;
    ZuAudioFormat format{};
    format.uSampleRate = 48000;
    format.channelConfig = Deserialize(0x3102);
    const ZURESULT e = pSink->Init(pAlloc, &m_context, nullptr, format);
    EXPECT_TRUE(e == ZU_Success || e == ZU_InsufficientMemory) << e;
    pSink->Term(pAlloc);
    EXPECT_EQ(m_sl->LiveObjects(), 0);
    return e == ZU_Success;
  });
  EXPECT_GE(runs, 2);  // the sink and its ring
}

}  // namespace

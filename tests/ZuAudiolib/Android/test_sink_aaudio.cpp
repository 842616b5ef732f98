// The AAudio sink on the virtual output device, stepped by the test.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuSinkAAudio.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestAndroidHost.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestPluginAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"

namespace {

using ZU::ChannelConfig::Deserialize;
using ZU::ChannelConfig::Serialize;

// Each test drives a sink by hand: Open starts the host and runs Init, Render passes one buffer
// through Consume and OnFrameEnd, and Step on the virtual device makes the stream callbacks pull
// frames out of the ring. Time moves only through these calls, so the counts in the tests are
// exact.
class SinkAAudio : public ::testing::Test {
 protected:
  // The order matters: Term gives the sink and its streams back to the allocator, only then can
  // the live count be 0, and the host stops last because the sink still uses its device and system
  // until Term.
  void TearDown() override {
    if (m_pSink) m_pSink->Term(&m_alloc);
    EXPECT_EQ(m_alloc.m_live, 0);
    EXPECT_TRUE(m_host.Stop());
  }
  // A sink of the default sink's device on a device of that configuration.
  ZURESULT Open(ZuUInt32 in_config, const ZuVirtualAudio::DeviceConfig& in_device = {}, ZuUInt32 in_frames = 512,
                IZuPluginParam* in_pParams = nullptr, ZuAudioAPI in_api = ZuAudioAPI_Default) {
    EXPECT_EQ(m_host.Start(in_frames, in_device, in_api), ZU_Success);
    m_context.m_pluginID = ZuDevice::kDefaultSinkID;
    m_pSink = ZuPluginNew<CZuSinkAAudio>(&m_alloc);
    m_format.uSampleRate = 48000;
    // Init takes this as a request and writes back what it settled on, which is why tests read
    // m_format again after Open.
    m_format.channelConfig = Deserialize(in_config);
    const ZURESULT e = m_pSink->Init(&m_alloc, &m_context, in_pParams, m_format);
    // A sink whose Init failed still owns its own block, so it needs Term as well. Clearing the
    // pointer keeps TearDown from calling Term a second time.
    if (e != ZU_Success) {
      m_pSink->Term(&m_alloc);
      m_pSink = nullptr;
    }
    return e;
  }
  // A spatializer that is available, enabled and immersive, and parameters that allow 3D audio.
  void EnableSpatializer(SystemSinkParams& io_params) {
    // Call this before Open, since Init decides from these values which streams to open.
    m_host.m_vm.Update([](ZuTestJava::World& w) {
      w.spatializerAvailable = w.spatializerEnabled = true;
      w.immersiveAudioLevel = 1;
    });
    io_params.m_bAllow3DAudio = true;
  }
  // One rendered buffer of a ramp whose value identifies the frame and channel.
  void Render(ZuUInt32 in_uChannels, ZuUInt32 in_uFrames, float in_base) {
    // The samples are planar, one channel after the other. A value is base + frame x 0.0001 +
    // channel x 0.1: with base 0.25, channel 1 starts at 0.35. In 512 frames the ramp rises by
    // about 0.05, so two channels can't be mistaken for each other.
    std::vector<float> planes(in_uChannels * in_uFrames);
    for (ZuUInt32 c = 0; c < in_uChannels; ++c)
      for (ZuUInt32 f = 0; f < in_uFrames; ++f) planes[c * in_uFrames + f] = in_base + f * 1e-4f + c * 0.1f;
    ZuAudioBuffer buffer;
    buffer.pData = planes.data();
    // The configuration comes from the sink, so in_uChannels must equal the main stream's channel
    // count or the planes would not match it.
    buffer.channelConfig = m_pSink->MainConfig();
    buffer.uMaxFrames = (ZuUInt16)in_uFrames;
    buffer.uValidFrames = (ZuUInt16)in_uFrames;
    // There is no passthrough buffer and no object, and the gain stays at 1, so the samples should
    // reach the device unchanged. The plane memory lives only until this function returns.
    m_pSink->Consume(&buffer, nullptr, ZuAudioObjects(), ZuRamp{1.f, 1.f});
    m_pSink->OnFrameEnd();
  }

  ZuTest::AndroidHost m_host;
  ZuTest::PluginAlloc m_alloc;
  ZuDevice::SinkPluginContext m_context;
  ZuAudioFormat m_format{};
  CZuSinkAAudio* m_pSink = nullptr;
};

// The device buffer and the sink's ring are sized apart: the stream runs with two bursts, 2 x 192
// = 384 frames, within a requested capacity of 2048, while the ring holds four refills of 512.
TEST_F(SinkAAudio, StereoStreamTakesTwoBurstsBelowEightMillisecondsAndStartsLowLatency) {
  ASSERT_EQ(Open(0x3102), ZU_Success);
  ASSERT_EQ(m_host.m_pDevice->NumStreams(), 1);
  const ZuVirtualAudio::StreamInfo info = m_host.m_pDevice->Info(0);
  EXPECT_EQ(info.channelCount, 2);
  EXPECT_EQ(info.bufferSize, 384);  // 192 frames is 4 ms at 48 kHz
  EXPECT_EQ(info.performanceMode, AAUDIO_PERFORMANCE_MODE_LOW_LATENCY);
  EXPECT_EQ(info.sharingMode, AAUDIO_SHARING_MODE_EXCLUSIVE);
  EXPECT_EQ(info.spatializationBehavior, AAUDIO_SPATIALIZATION_BEHAVIOR_NEVER);
  EXPECT_EQ(info.requestedCapacity, 4 * 512);
  EXPECT_EQ(info.state, AAUDIO_STREAM_STATE_STARTED);
  EXPECT_EQ(Serialize(m_format.channelConfig), 0x3102u);
  // Capacity 2048 = 4 refills; start level 4 refills x ceil(192 / 512).
  EXPECT_EQ(m_pSink->MainStream()->Ring().Capacity(), 2048u);
  EXPECT_EQ(m_pSink->MainStream()->BufferSize(), 2048u);
  ZuUInt32 n = 0;
  EXPECT_EQ(m_pSink->IsDataNeeded(n), ZU_Success);
  // The ring is still empty and its target of 2048 frames is four refills of 512, so all four are
  // asked for at once.
  EXPECT_EQ(n, 4u);
}

// A layout the sink can't use, or one the device refuses, ends in stereo. A device that opens
// fewer channels than asked is accepted as it is: 6 asked and 4 opened gives the four-channel
// configuration, not stereo.
TEST_F(SinkAAudio, RequestsWithoutUsableLayoutOpenStereo) {
  struct Case {
    ZuUInt32 config;
    ZuVirtualAudio::DeviceConfig device;
    ZuUInt32 expectConfig;
    int32_t expectChannels;
  };
  ZuVirtualAudio::DeviceConfig twoOnly;
  twoOnly.maxChannels = 2;  // 6 channels fail with AAUDIO_ERROR_OUT_OF_RANGE
  ZuVirtualAudio::DeviceConfig fewer;
  fewer.openedChannels = 4;
  const Case cases[] = {
      {0x63F109, {}, 0x3102, 2},  // 9 channels
      {0, {}, 0x3102, 2},         // undefined
      {0x60F106, twoOnly, 0x3102, 2},
      {0x60F106, fewer, 0x603104, 4},  // the standard configuration of what opened
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ASSERT_EQ(Open(c.config, c.device), ZU_Success);
    // Streams keep their index on the device after closing, so the newest one is the last.
    const int last = m_host.m_pDevice->NumStreams() - 1;
    EXPECT_EQ(m_host.m_pDevice->Info(last).channelCount, c.expectChannels);
    EXPECT_EQ(Serialize(m_format.channelConfig), c.expectConfig);
    // A float sample takes 4 bytes, which makes 8 per stereo frame and 16 per four-channel frame.
    EXPECT_EQ(m_pSink->MainStream()->Ring().FrameSizeInBytes(), 4u * c.expectChannels);
    m_pSink->Term(&m_alloc);
    m_pSink = nullptr;
    // Open starts the host again in the next pass, so this pass has to stop it first.
    EXPECT_TRUE(m_host.Stop());
  }
}

// Fewer channels are adapted to, but 8 opened for 6 asked is an error, and no stereo stream is
// tried instead.
TEST_F(SinkAAudio, OpenedWithMoreChannelsThanAskedFails) {
  ZuVirtualAudio::DeviceConfig more;
  more.openedChannels = 8;
  EXPECT_EQ(Open(0x60F106, more), ZU_Fail);
}

// Two streams open together: index 0 carries the 12 channels for the spatializer, index 1 a stereo
// mix marked as already spatialized so that it is not processed again. Both the sharing and the
// performance mode shown differ from those of the plain stereo stream.
TEST_F(SinkAAudio, SpatializerOpensObjectMainAndStereoPassthrough) {
  SystemSinkParams params;
  EnableSpatializer(params);
  ASSERT_EQ(Open(0x2D63F10C, {}, 512, &params), ZU_Success);
  ASSERT_TRUE(m_pSink->IsSpatialAudioEnabled());
  ASSERT_EQ(m_host.m_pDevice->NumStreams(), 2);
  const ZuVirtualAudio::StreamInfo main = m_host.m_pDevice->Info(0), pass = m_host.m_pDevice->Info(1);
  EXPECT_EQ(main.channelCount, 12);
  EXPECT_EQ(main.channelMask, (aaudio_channel_mask_t)AAUDIO_CHANNEL_7POINT1POINT4);
  EXPECT_FALSE(main.contentSpatialized);
  EXPECT_EQ(pass.channelCount, 2);
  EXPECT_TRUE(pass.contentSpatialized);
  EXPECT_EQ(main.sharingMode, AAUDIO_SHARING_MODE_SHARED);
  EXPECT_EQ(main.performanceMode, AAUDIO_PERFORMANCE_MODE_NONE);
  // The format no longer names the main stream's layout; that one, 0x2D63F10C, is found in the 3D
  // capabilities read below.
  EXPECT_EQ(Serialize(m_format.channelConfig), 0x300u);
  // Both rings doubled; the passthrough one sized for 8192 frames.
  EXPECT_EQ(m_pSink->MainStream()->Ring().Capacity(), 2 * 2048u);
  EXPECT_EQ(m_pSink->PassthroughStream()->Ring().Capacity(), 2 * 8192u);
  Zu3DAudioSinkCapabilities caps{};
  m_pSink->Get3DAudioCapabilities(caps);
  EXPECT_TRUE(caps.bPassthrough);
  EXPECT_EQ(Serialize(caps.channelConfig), 0x2D63F10Cu);
  // Neither stream plays: each ring fills up to its capacity and no further.
  for (int i = 0; i < 40; ++i) Render(12, 512, 0.f);
  // 40 buffers of 512 are 20480 frames, more than either ring holds: 4096 in the main one and
  // 16384 in the passthrough one. The latter fills as well although Render passes no passthrough
  // buffer, so the two rings advance together.
  EXPECT_EQ(m_pSink->MainStream()->Ring().FramesReady(), m_pSink->MainStream()->Ring().Capacity());
  EXPECT_EQ(m_pSink->PassthroughStream()->Ring().FramesReady(), m_pSink->PassthroughStream()->Ring().Capacity());
}

// Spatial output needs both streams. When the 12-channel one is refused by a device of 8, the sink
// drops the whole spatial set-up, passthrough included, and opens one ordinary stream.
TEST_F(SinkAAudio, SpatialStreamsRefusedFallBackToOneStereoStream) {
  SystemSinkParams params;
  EnableSpatializer(params);
  ZuVirtualAudio::DeviceConfig eight;
  eight.maxChannels = 8;  // the 12-channel main stream does not open
  ASSERT_EQ(Open(0, eight, 512, &params), ZU_Success);
  EXPECT_FALSE(m_pSink->IsSpatialAudioEnabled());
  EXPECT_EQ(m_pSink->PassthroughStream(), nullptr);
  ASSERT_EQ(m_host.m_pDevice->NumStreams(), 1);
  EXPECT_EQ(m_host.m_pDevice->Info(0).channelCount, 2);
  // Low latency shows that the fallback does not inherit the mode of the spatial streams.
  EXPECT_EQ(m_host.m_pDevice->Info(0).performanceMode, AAUDIO_PERFORMANCE_MODE_LOW_LATENCY);
  EXPECT_EQ(Serialize(m_format.channelConfig), 0x3102u);
}

TEST_F(SinkAAudio, SixteenBitStreamsTakeConvertedFrames) {
  ZuVirtualAudio::DeviceConfig dev;
  dev.format = AAUDIO_FORMAT_PCM_I16;
  ASSERT_EQ(Open(0x3102, dev), ZU_Success);
  EXPECT_EQ(m_pSink->MainStream()->OutputDataType(), 0);
  // Two channels of 2 bytes: the ring already holds converted samples, so conversion happens on
  // the way in and not in the callback.
  EXPECT_EQ(m_pSink->MainStream()->Ring().FrameSizeInBytes(), 4u);
  Render(2, 512, 0.5f);
  ASSERT_EQ(m_host.m_pDevice->Step(0, 1), 1);
  const std::vector<float> played = m_host.m_pDevice->Played(0);
  // One 16-bit step is allowed as error. 0.5 is exactly 16384 / 32768, but 0.6 falls between two
  // steps at 19660.8.
  EXPECT_NEAR(played[0], 0.5f, 1.f / 32768);
  EXPECT_NEAR(played[1], 0.6f, 1.f / 32768);
}

// The device takes 256 frames per callback, so one rendered buffer of 512 lasts for two. The test
// walks through three phases: before any audio, playing, and dry.
TEST_F(SinkAAudio, PlaysPublishedFramesAndPadsAnUnderrunGrowingTheTargetOnce) {
  ZuVirtualAudio::DeviceConfig dev;
  dev.framesPerBurst = 256;
  ASSERT_EQ(Open(0x3102, dev), ZU_Success);
  ZuVirtualAudio::Device& d = *m_host.m_pDevice;
  // Before the first publication: ring content (zeros), no starvation.
  ASSERT_EQ(d.Step(0, 1), 1);
  // A callback that comes before the first rendered buffer is not an underrun; otherwise each
  // start would be reported as starvation.
  EXPECT_FALSE(m_pSink->IsStarved());
  Render(2, 512, 0.25f);
  // Kept from before the dry callbacks, to measure the growth against.
  const ZuUInt32 uTarget = m_pSink->MainStream()->BufferSize();
  ASSERT_EQ(d.Step(0, 2), 2);
  EXPECT_FALSE(m_pSink->IsStarved());
  std::vector<float> played = d.Played(0);
  ASSERT_EQ(played.size(), 3u * 256 * 2);
  // The first callback gave 256 stereo frames, 512 interleaved samples of silence, so the ramp
  // starts at sample 512.
  for (size_t i = 0; i < 512; ++i) EXPECT_EQ(played[i], 0.f);
  for (ZuUInt32 f = 0; f < 512; ++f) {
    EXPECT_FLOAT_EQ(played[512 + 2 * f], 0.25f + f * 1e-4f);
    EXPECT_FLOAT_EQ(played[512 + 2 * f + 1], 0.35f + f * 1e-4f);
  }
  // Dry: zeros, starved, one growth of a burst rounded to a refill until the next publication.
  ASSERT_EQ(d.Step(0, 2), 2);
  EXPECT_TRUE(m_pSink->IsStarved());
  // Two callbacks ran dry but the target grows once: the burst of 256 is rounded up to one refill
  // of 512. It can't pass the ring's capacity, so a target already at 2048 stays there.
  EXPECT_EQ(m_pSink->MainStream()->BufferSize(), std::min(uTarget + 512, 2048u));
  played = d.Played(0);
  for (size_t i = 3 * 512; i < played.size(); ++i) ASSERT_EQ(played[i], 0.f);
  // Starvation is latched, so it stays set until someone resets it.
  m_pSink->ResetStarved();
  EXPECT_FALSE(m_pSink->IsStarved());
}

// The underrun count is set by hand and looked at from the tenth callback on: nine callbacks leave
// 384, the tenth adds a burst of 192 for 576, and the eleventh sees the same count and leaves it.
// The one rendered buffer lasts less than three callbacks, so the ring running dry does not
// enlarge the device buffer by itself.
TEST_F(SinkAAudio, OptimizerAddsABurstPerNewUnderrunCountFromTheTenthCallback) {
  ASSERT_EQ(Open(0x3102), ZU_Success);
  ZuVirtualAudio::Device& d = *m_host.m_pDevice;
  Render(2, 512, 0.f);
  d.SetXRunCount(0, 1);
  ASSERT_EQ(d.Step(0, 9), 9);
  EXPECT_EQ(d.Info(0).bufferSize, 384);
  ASSERT_EQ(d.Step(0, 1), 1);
  EXPECT_EQ(d.Info(0).bufferSize, 384 + 192);
  ASSERT_EQ(d.Step(0, 1), 1);
  EXPECT_EQ(d.Info(0).bufferSize, 384 + 192);  // no new underrun
}

// Renders while the sink asks; true when IsDataNeeded failed within in_uFrames frames.
bool FailsWithin(CZuSinkAAudio* in_pSink, ZuUInt32 in_uFrames) {
  // No buffer is consumed here; IsDataNeeded and OnFrameEnd just alternate, giving the sink
  // several frames in which to report a lost stream. The count of wanted buffers is ignored.
  for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
    ZuUInt32 n = 0;
    if (in_pSink->IsDataNeeded(n) != ZU_Success) return true;
    in_pSink->OnFrameEnd();
  }
  return false;
}

// A disconnect ends the sink, but a timeout does so only on the older level: at 30 it fails, at 33
// the sink carries on.
TEST_F(SinkAAudio, LostStreamsFailDataNeeded) {
  struct Case {
    const char* what;
    jint sdk;
    bool expectFail;
  };
  const Case cases[] = {{"disconnect", 33, true}, {"timeout", 30, true}, {"timeout", 33, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.sdk));
    // Set before Open, because the Android system reads the level when the host starts it.
    m_host.m_vm.Update([&](ZuTestJava::World& w) { w.sdkInt = c.sdk; });
    ASSERT_EQ(Open(0x3102), ZU_Success);
    const int s = m_host.m_pDevice->NumStreams() - 1;
    if (std::string(c.what) == "disconnect")
      m_host.m_pDevice->Disconnect(s);
    else
      m_host.m_pDevice->Timeout(s);
    // The error callback came once in every case, so the different outcomes below stem from the
    // sink and not from the device.
    EXPECT_EQ(m_host.m_pDevice->Info(s).errorCallbacks, 1);
    EXPECT_EQ(FailsWithin(m_pSink, 8), c.expectFail);
    m_pSink->Term(&m_alloc);
    m_pSink = nullptr;
    EXPECT_TRUE(m_host.Stop());
  }
}

TEST_F(SinkAAudio, AStalledRingIsNeverWrittenPastItsCapacity) {
  ASSERT_EQ(Open(0x3102), ZU_Success);
  const CZuAAudioBuffer& ring = m_pSink->MainStream()->Ring();
  // 12 buffers are 6144 frames for a ring of 2048: the first four fill it and the other eight find
  // no room.
  for (int i = 0; i < 12; ++i) Render(2, 512, 0.5f);
  EXPECT_EQ(ring.FramesReady(), ring.Capacity());
  // The oldest frames are still there to be played: nothing was written over them.
  ASSERT_EQ(m_host.m_pDevice->Step(0, 1), 1);
  EXPECT_FLOAT_EQ(m_host.m_pDevice->Played(0)[0], 0.5f);
}

TEST_F(SinkAAudio, ChangedParametersCloseTheStreamAtTheFrameEnd) {
  SystemSinkParams params;
  ASSERT_EQ(Open(0x3102, {}, 512, &params), ZU_Success);
  // A frame end with clean parameters must leave the stream open, so that the closing below can
  // only come from the change.
  m_pSink->OnFrameEnd();
  EXPECT_NE(m_pSink->MainStream()->Stream(), nullptr);
  const bool bAllow = true;
  ASSERT_EQ(params.SetParam(0, &bAllow, sizeof(bAllow)), ZU_Success);
  ASSERT_NE(params.m_uDirtyFlags, 0);
  m_pSink->OnFrameEnd();
  // The stream object stays in place and only its AAudio handle is gone, so MainStream() can still
  // be called after the close.
  EXPECT_EQ(m_pSink->MainStream()->Stream(), nullptr);
  // The flags are cleared with the close, so one change is acted on once.
  EXPECT_EQ(params.m_uDirtyFlags, 0);
  EXPECT_TRUE(FailsWithin(m_pSink, 8));
}

TEST_F(SinkAAudio, BluetoothChangeClosesTheStreamWithin64Ticks) {
  ASSERT_EQ(Open(0x3102), ZU_Success);
  m_host.m_vm.Update([](ZuTestJava::World& w) { w.bluetoothA2dpOn = true; });
  int ticks = 0;
  // The Bluetooth state is not read at each frame end, so the loop allows up to 64 of them. The
  // bound also ends the test if the stream does not close.
  while (m_pSink->MainStream()->Stream() && ticks < 64) {
    m_pSink->OnFrameEnd();
    ++ticks;
  }
  EXPECT_EQ(m_pSink->MainStream()->Stream(), nullptr);
  EXPECT_TRUE(FailsWithin(m_pSink, 8));
  // The next sink takes the Bluetooth capacity.
  m_pSink->Term(&m_alloc);
  // Init is called directly, not through Open, because the running host has to be kept with its
  // changed Bluetooth state.
  m_pSink = ZuPluginNew<CZuSinkAAudio>(&m_alloc);
  ASSERT_EQ(m_pSink->Init(&m_alloc, &m_context, nullptr, m_format), ZU_Success);
  // Index 0 is the closed stream of the first sink. The new one asks for 8192 frames where
  // 512-frame refills gave 2048 without Bluetooth.
  EXPECT_EQ(m_host.m_pDevice->Info(1).requestedCapacity, 8192);
}

std::vector<bool> g_bgmCalls;
void RecordBgm(bool in_bMuted, void*) { g_bgmCalls.push_back(in_bMuted); }

// A sink starting without an active primary device follows the user's music: it mutes the game's
// background music while the user's plays, and the next sink unmutes it once that music stopped.
// An unreadable music state changes nothing.
TEST_F(SinkAAudio, UserMusicAtStartMutesBackgroundMusicAndItsEndUnmutes) {
  g_bgmCalls.clear();
  g_settings.BGMCallback = RecordBgm;
  struct Step {
    bool bMusic;
    bool bReachable;
    bool bMuted;
  };
  // Traced through: music mutes; an unreadable state keeps the mute although the music has ended;
  // the readable silence then unmutes; and music that can't be seen leaves it unmuted. Only the
  // first and third step change something, which makes two callbacks.
  const Step steps[] = {{true, true, true}, {false, false, true}, {false, true, false}, {true, false, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.bMusic << s.bReachable);
    m_host.m_vm.Update([&](ZuTestJava::World& w) {
      w.musicActive = s.bMusic;
      // Making getSystemService missing hides the state from the sink while musicActive still
      // holds the real value.
      if (s.bReachable)
        w.missing.erase("getSystemService");
      else
        w.missing.insert("getSystemService");
    });
    ASSERT_EQ(Open(0x3102), ZU_Success);
    // Init ran outside the frame: the audio thread's next queue pass applies the request.
    CZuBus::ApplyBackgroundMusicRequest();
    EXPECT_EQ(CZuBus::IsBackgroundMusicMuted(), s.bMuted);
    // Nothing playing at the end, so that Term does not wait for the user's music to stop.
    m_host.m_vm.Update([](ZuTestJava::World& w) {
      w.missing.erase("getSystemService");
      w.musicActive = false;
    });
    m_pSink->Term(&m_alloc);
    m_pSink = nullptr;
    EXPECT_TRUE(m_host.Stop());
  }
  EXPECT_EQ(g_bgmCalls, (std::vector<bool>{true, false}));
  // The settings are global, so the callback is taken out again before other tests run.
  g_settings.BGMCallback = nullptr;
}

// With the default API, an unavailable start turns AAudio off for the whole Android system, so
// later choices go elsewhere. When AAudio was asked for by name, Init fails just the same but the
// library stays available.
TEST_F(SinkAAudio, UnavailableAtStartDeactivatesAAudioUnlessForced) {
  ZuVirtualAudio::DeviceConfig dev;
  dev.startResult = AAUDIO_ERROR_UNAVAILABLE;
  EXPECT_EQ(Open(0x3102, dev), ZU_Fail);
  EXPECT_FALSE(m_host.m_system->ShouldAAudioBeUsed());
  // Open has already called Term on the failed sink, so nothing may be left before the second
  // attempt.
  EXPECT_EQ(m_alloc.m_live, 0);
  EXPECT_TRUE(m_host.Stop());
  EXPECT_EQ(Open(0x3102, dev, 512, nullptr, ZuAudioAPI_AAudio), ZU_Fail);
  EXPECT_TRUE(m_host.m_system->GetAAudioLibrary().IsAAudioAvailable());
}

// One sink goes through each refusal in turn, so every failed Init must leave it fit for another.
TEST_F(SinkAAudio, InitRefusals) {
  ASSERT_EQ(m_host.Start(512, {}), ZU_Success);
  m_pSink = ZuPluginNew<CZuSinkAAudio>(&m_alloc);
  m_format.uSampleRate = 48000;
  EXPECT_EQ(m_pSink->Init(nullptr, &m_context, nullptr, m_format), ZU_InvalidParameter);
  EXPECT_EQ(m_pSink->Init(&m_alloc, nullptr, nullptr, m_format), ZU_InvalidParameter);
  // Switched on only after the sink itself was allocated, so that the failure hits the first
  // allocation inside Init.
  m_alloc.m_bFail = true;  // no sub-stream
  EXPECT_EQ(m_pSink->Init(&m_alloc, &m_context, nullptr, m_format), ZU_InsufficientMemory);
  m_alloc.m_bFail = false;
  EXPECT_EQ(m_host.m_pDevice->NumStreams(), 0);
  // Forced AAudio without the library: no builder, no stream.
  m_host.m_system->GetAAudioLibrary().Term();
  EXPECT_EQ(m_pSink->Init(&m_alloc, &m_context, nullptr, m_format), ZU_Fail);
  // The failed Init gave back what it had allocated. The block that remains is released by Term in
  // TearDown.
  EXPECT_EQ(m_alloc.m_live, 1);  // the sink alone
}

// Out of line: gcc otherwise guesses the fixture's allocator type behind it and warns.
__attribute__((noinline)) IZuPluginMemAlloc* LowerAllocator() { return &ZuFXMemAlloc::m_instanceLower; }

// Runs the whole life of a sink with allocations failing, for plain stereo and for the spatial
// pair.
TEST_F(SinkAAudio, EveryFailedAllocationOfInitLeavesNoBlockAndNoOpenStream) {
  for (bool bSpatial : {false, true}) {
    SCOPED_TRACE(bSpatial);
    SystemSinkParams params;
    if (bSpatial) EnableSpatializer(params);
    ASSERT_EQ(m_host.Start(512, {}), ZU_Success);
    m_context.m_pluginID = ZuDevice::kDefaultSinkID;
    IZuPluginMemAlloc* pAlloc = LowerAllocator();  // through the memory manager
    // The callback returns true only when a pass got through Init, and false when an allocation
    // failed on the way.
    const long runs = ZuTest::SweepAllocationFailures([&] {
      CZuSinkAAudio* pSink = ZuPluginNew<CZuSinkAAudio>(pAlloc);
      // With no sink there is nothing to call Term on.
      if (!pSink) return false;
      ZuAudioFormat format{};
      format.uSampleRate = 48000;
      format.channelConfig = Deserialize(bSpatial ? 0x2D63F10C : 0x3102);
      const ZURESULT e = pSink->Init(pAlloc, &m_context, &params, format);
      EXPECT_TRUE(e == ZU_Success || e == ZU_InsufficientMemory) << e;
      if (e == ZU_Success) {
        // A lack of memory must not pass for a refused spatializer: success with the spatial
        // request has to mean spatial output, not a quiet fall back to stereo.
        EXPECT_EQ(bSpatial, pSink->IsSpatialAudioEnabled());
      }
      // Called after success and failure alike, since a failed Init leaves the sink's own block to
      // the caller.
      pSink->Term(pAlloc);
      for (int i = 0; i < m_host.m_pDevice->NumStreams(); ++i)
        EXPECT_EQ(m_host.m_pDevice->Info(i).state, AAUDIO_STREAM_STATE_CLOSED);
      return e == ZU_Success;
    });
    // Stereo needs three blocks, the sink, one sub-stream and its ring. The spatial case has two
    // sub-streams with a ring each, which makes five. Fewer passes would mean that some allocation
    // was not made to fail.
    EXPECT_GE(runs, bSpatial ? 5 : 3);  // the sink, its sub-streams and their rings
    EXPECT_TRUE(m_host.Stop());
  }
}

}  // namespace

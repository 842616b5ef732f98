// The primary output device on the default sink where AAudio is not used: the OpenSL ES sink on the
// stepped virtual device. A failed sink leaves the device on the dummy until a retry makes it; a
// Bluetooth change makes the device re-create the sink and playback goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuAndroidEngine.h"
#include "SoundEngine/ZuAudiolib/Android/ZuSinkOpenSLES.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestAndroidHost.h"
#include "support/ZuTestDeviceFrames.h"
#include "support/ZuTestDeviceStatus.h"

namespace {

const auto CountEvents = ZuTest::DeviceStatus::Count;

class OpenSLESDevice : public ::testing::Test {
 protected:
  void Start(const ZuVirtualAudio::DeviceConfig& in_device = {}) {
    ASSERT_EQ(ZU_Success, m_host.Start(512, in_device, ZuAudioAPI_OpenSL_ES));
    m_host.m_vm.Update([](ZuTestJava::World& w) { w.audioProperties["PROPERTY_OUTPUT_FRAMES_PER_BUFFER"] = "256"; });
    ASSERT_EQ(ZU_Success, m_host.m_system->DetectDeviceAudioProperties());
    m_sl = m_host.m_pDevice->OpenSL();
    ZuTest::DeviceStatus::StartOutputMgr();
    m_bStarted = true;
  }
  void TearDown() override { Stop(); }
  void Stop() {
    if (m_bStarted) {
      m_bStarted = false;
      ZuTest::DeviceStatus::StopOutputMgr();
      // The sinks are gone, and with them every object they made.
      EXPECT_EQ(0, m_sl->LiveObjects());
    }
    EXPECT_TRUE(m_host.Stop());
  }
  ZuDevice* InitMain() {
    ZuOutputSettings settings{};
    settings.audioDeviceShareset = ZuDevice::kSystemShareSet;
    EXPECT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(settings));
    return CZuOutputMgr::GetPrimaryDevice();
  }
  // One device buffer of the newest player, then the frames the budget asks, of in_f.
  void Pump(float in_f) {
    ASSERT_EQ(1, m_sl->Step(m_sl->NumPlayers() - 1, 1));
    const ZuUInt32 n = CZuOutputMgr::IsDataNeeded();
    for (ZuUInt32 k = 0; k < n; ++k) ZuTest::PushStereoFrame(in_f);
  }

  ZuTest::AndroidHost m_host;
  ZuVirtualAudio::OpenSLPlayers* m_sl = nullptr;
  bool m_bStarted = false;
};

// 0.5 and 0.25 in 16 bits, as the mixer converts them (x 32767, toward zero).
const int16_t kHalf = 16383;
const int16_t kQuarter = 8191;

TEST_F(OpenSLESDevice, PlaysTheDeviceMixAfterItsLatencyAndFade) {
  Start();
  ZuDevice* p = InitMain();
  ASSERT_NE(nullptr, p);
  EXPECT_FALSE(p->RunsDummy());
  EXPECT_EQ(ZuDevice::kDefaultSinkID, p->m_uSinkPluginID);
  ASSERT_EQ(1, m_sl->NumPlayers());
  EXPECT_EQ(0, m_host.m_pDevice->NumStreams());
  CZuSinkOpenSLES* pSink = static_cast<CZuSinkOpenSLES*>(p->Sink());
  const ZuUInt32 uLatency = pSink->LatencyInFrames();
  for (int i = 0; i < 200; ++i) Pump(0.5f);
  const std::vector<int16_t> played = m_sl->Played(0);
  ASSERT_EQ(played.size(), 200u * 256 * 2);
  for (size_t i = 0; i < 2 * (size_t)uLatency; ++i) ASSERT_EQ(0, played[i]) << i;
  // Past the 100 ms fade, the mix itself.
  for (size_t i = 2 * ((size_t)uLatency + 6144); i < played.size(); ++i) ASSERT_EQ(kHalf, played[i]) << i;
  EXPECT_FALSE(p->Sink()->IsStarved());
  EXPECT_EQ(0, m_sl->Info(0).replays);
}

TEST_F(OpenSLESDevice, AFailedSinkLeavesTheDummyUntilARetryMakesIt) {
  for (SLresult r : {SL_RESULT_INTERNAL_ERROR, SL_RESULT_PARAMETER_INVALID}) {
    SCOPED_TRACE(r);
    ZuVirtualAudio::DeviceConfig dev;
    dev.sl.failAtCall = 1;  // slCreateEngine
    dev.sl.failResult = r;
    Start(dev);
    ZuDevice* p = InitMain();
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(p->RunsDummy());
    const ZURESULT expect = r == SL_RESULT_PARAMETER_INVALID ? ZU_InvalidParameter : ZU_OpenSLError;
    EXPECT_EQ(1, CountEvents(ZuAudioDeviceEvent_Initialization, expect));
    EXPECT_EQ(0, m_sl->LiveObjects());
    EXPECT_EQ(0, m_sl->NumPlayers());
    // The retry finds the device working.
    for (int i = 0; i < 50 && m_sl->NumPlayers() == 0; ++i) CZuOutputMgr::IsDataNeeded();
    ASSERT_EQ(1, m_sl->NumPlayers());
    EXPECT_FALSE(p->RunsDummy());
    EXPECT_EQ(3, m_sl->LiveObjects());
    Stop();
  }
}

// Bluetooth comes on between two polls: the sink fails IsDataNeeded once its ring is full, the device
// makes a new sink (a new player, on the Bluetooth queue) and the mix plays on.
TEST_F(OpenSLESDevice, ABluetoothChangeRestartsTheSinkAndPlaybackGoesOn) {
  Start();
  ZuDevice* p = InitMain();
  ASSERT_NE(nullptr, p);
  for (int i = 0; i < 100; ++i) Pump(0.5f);
  m_host.m_vm.Update([](ZuTestJava::World& w) { w.bluetoothA2dpOn = true; });
  for (int i = 0; i < 400 && m_sl->NumPlayers() < 2; ++i) Pump(0.5f);
  ASSERT_EQ(2, m_sl->NumPlayers());
  EXPECT_TRUE(m_sl->Info(0).destroyed);
  EXPECT_EQ(1, CountEvents(ZuAudioDeviceEvent_SystemRemoval, ZU_Success));
  EXPECT_GE(CountEvents(ZuAudioDeviceEvent_Initialization, ZU_Success), 1);
  EXPECT_FALSE(p->RunsDummy());
  CZuSinkOpenSLES* pSink = static_cast<CZuSinkOpenSLES*>(p->Sink());
  EXPECT_TRUE(pSink->BluetoothState());
  EXPECT_FALSE(pSink->RequiresRestart());
  EXPECT_EQ(32u, pSink->QueueLength());  // 8192 frames of 256
  EXPECT_EQ(3, m_sl->LiveObjects());
  // The new player plays the mix after its own latency and fade.
  const ZuUInt32 uLatency = pSink->LatencyInFrames();
  const int steps = (int)((uLatency + 6144) / 256) + 40;
  for (int i = 0; i < steps; ++i) Pump(0.25f);
  const std::vector<int16_t> played = m_sl->Played(1);
  ASSERT_EQ(played.size(), (size_t)steps * 256 * 2);
  for (size_t i = 0; i < 2 * (size_t)uLatency; ++i) ASSERT_EQ(0, played[i]) << i;
  for (size_t i = 2 * ((size_t)uLatency + 6144); i < played.size(); ++i) ASSERT_EQ(kQuarter, played[i]) << i;
  // The old player's last frames were the mix, not garbage.
  const std::vector<int16_t> old = m_sl->Played(0);
  ASSERT_GT(old.size(), 2u * 10000);
  for (size_t i = old.size() - 2 * 2048; i < old.size(); ++i) ASSERT_TRUE(old[i] == kHalf || old[i] == 0) << i;
}

}  // namespace

// The primary output device on the default sink, which is the AAudio sink on the stepped virtual
// device: frames reach the stream, a disconnect resets the device to the dummy and a retry opens a
// new stream.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuSinkAAudio.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestAndroidHost.h"
#include "support/ZuTestDeviceFrames.h"
#include "support/ZuTestDeviceStatus.h"

namespace {

const auto CountEvents = ZuTest::DeviceStatus::Count;

class AAudioDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_host.Start(512, {}));
    ZuTest::DeviceStatus::StartOutputMgr();
  }
  void TearDown() override {
    ZuTest::DeviceStatus::StopOutputMgr();
    EXPECT_TRUE(m_host.Stop());
  }
  // Renders what the budget asks, in_uTimes times.
  void Render(int in_iTimes, float in_f) {
    for (int i = 0; i < in_iTimes; ++i) {
      const ZuUInt32 n = CZuOutputMgr::IsDataNeeded();
      for (ZuUInt32 k = 0; k < n; ++k) ZuTest::PushStereoFrame(in_f);
    }
  }

  ZuTest::AndroidHost m_host;
};

TEST_F(AAudioDevice, PlaysThroughTheStreamAndRecoversFromADisconnect) {
  ZuOutputSettings settings{};
  settings.audioDeviceShareset = ZuDevice::kSystemShareSet;
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(settings));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(ZuDevice::kDefaultSinkID, p->m_uSinkPluginID);
  ASSERT_EQ(1, m_host.m_pDevice->NumStreams());
  EXPECT_EQ(4u, CZuOutputMgr::IsDataNeeded());
  for (int k = 0; k < 4; ++k) ZuTest::PushStereoFrame(0.5f);
  EXPECT_EQ(0u, CZuOutputMgr::IsDataNeeded());
  // Each burst asked once the refill is in: the stream plays the device's mix.
  ASSERT_EQ(4, m_host.m_pDevice->Step(0, 4));
  const std::vector<float> played = m_host.m_pDevice->Played(0);
  ASSERT_EQ(played.size(), 4u * 192 * 2);
  for (float f : played) ASSERT_EQ(f, 0.5f);
  EXPECT_FALSE(p->Sink()->IsStarved());

  m_host.m_pDevice->Disconnect(0);
  Render(8, 0.25f);
  EXPECT_EQ(1, CountEvents(ZuAudioDeviceEvent_SystemRemoval, ZU_Success));
  // Retried: a new stream on the default sink, reported.
  for (int i = 0; i < 200 && m_host.m_pDevice->NumStreams() < 2; ++i) Render(1, 0.25f);
  ASSERT_EQ(2, m_host.m_pDevice->NumStreams());
  EXPECT_EQ(AAUDIO_STREAM_STATE_CLOSED, m_host.m_pDevice->Info(0).state);
  EXPECT_EQ(AAUDIO_STREAM_STATE_STARTED, m_host.m_pDevice->Info(1).state);
  EXPECT_EQ(ZuDevice::kDefaultSinkID, p->m_uSinkPluginID);
  EXPECT_GE(CountEvents(ZuAudioDeviceEvent_Initialization, ZU_Success), 2);
  Render(1, 0.25f);
  ASSERT_EQ(1, m_host.m_pDevice->Step(1, 1));
  for (float f : m_host.m_pDevice->Played(1)) ASSERT_EQ(f, 0.25f);
}

TEST_F(AAudioDevice, WithoutAAudioTheDefaultSinkIsTheOpenSLESOne) {
  m_host.m_system->GetAAudioLibrary().Term();
  m_host.m_vm.Update([](ZuTestJava::World& w) { w.sdkInt = 33; });
  ZuOutputSettings settings{};
  settings.audioDeviceShareset = ZuDevice::kSystemShareSet;
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(settings));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, p);
  EXPECT_FALSE(p->RunsDummy());
  EXPECT_EQ(ZuSinkPluginType_Sink, p->Sink()->GetSinkPluginType());
  EXPECT_EQ(0, m_host.m_pDevice->NumStreams());
  EXPECT_EQ(1, m_host.m_pDevice->OpenSL()->NumPlayers());
}

}  // namespace

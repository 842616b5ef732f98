// On the whole engine, rendered offline: an HDR bus lifting a quiet voice by what the loud voice's
// window leaves of the threshold, a bus volume callback that halves its matrix, and device effects
// set on the main device (one that halves, one whose Init fails and leaves the mix as it was).
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestDeviceEffects.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestOfflineRender.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kMasterBus = 900;
const ZuUInt32 kHdrBus = 902;
const ZuUInt32 kWatchedBus = 903;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kFrames = 512;
const ZuUInt32 kSoundFrames = 48000;
// Sounds: 11 loud (0 dB, silent media) and 12 quiet (-20 dB, a sine) on the HDR bus; 13 the sine on
// the watched bus. Events 41, 42, 43 play them.
const ZuUInt32 kLoud = 11, kQuiet = 12, kWatched = 13;
const ZuUInt32 kGainShareSet = 300, kFailShareSet = 301;

uint32_t Bits(float in_f) {
  uint32_t u;
  memcpy(&u, &in_f, 4);
  return u;
}
std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

std::vector<ZuUInt8> StereoPcm(bool in_bSine, double& out_rms) {
  std::vector<ZuUInt8> bytes;
  double sum = 0;
  for (ZuUInt32 i = 0; i < kSoundFrames; ++i) {
    const ZuInt16 s = in_bSine ? (ZuInt16)lround(8192.0 * sin(2 * M_PI * 1000.0 * i / 48000.0)) : 0;
    for (int c = 0; c < 2; ++c) {
      sum += (s / 32768.0) * (s / 32768.0);
      bytes.push_back((ZuUInt8)(s & 0xFF));
      bytes.push_back((ZuUInt8)((ZuUInt16)s >> 8));
    }
  }
  out_rms = sqrt(sum / (2.0 * kSoundFrames));
  return Media::File({Media::FmtChunk(Media::Format::Pcm16(2, 48000)), Media::DataChunk(bytes)});
}

// The stereo bus into the stereo master: direct assignment, made half. The matrix is written rather
// than scaled: an unchanged matrix is carried over from frame to frame, so a scaling would compound.
void HalveMatrix(ZuSpeakerVolumeMatrixCallbackInfo* in_pInfo) {
  ++*static_cast<int*>(in_pInfo->pCookie);
  if (!in_pInfo->pVolumes) return;
  const ZuUInt32 uStride = ZuAudioMix::RowStride(in_pInfo->outputConfig.uNumChannels);
  for (ZuUInt32 r = 0; r < in_pInfo->inputConfig.uNumChannels; ++r)
    for (ZuUInt32 c = 0; c < in_pInfo->outputConfig.uNumChannels; ++c)
      in_pInfo->pVolumes[r * uStride + c] = r == c ? 0.5f : 0.f;
}

class HdrRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_TRUE(InitOffline(m_engine, kFrames));
    ASSERT_EQ(ZU_Success, ZuTestDeviceFx::RegisterAll());
    ZuTestDeviceFx::g_log = ZuTestDeviceFx::Log();
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
    double silentRms = 0;
    m_silent = StereoPcm(false, silentRms);
    m_sine = StereoPcm(true, m_fSineRms);
    LoadBanks();
  }
  void TearDown() override {
    ZU::SoundEngine::UnregisterCaptureCallback(AppendCapturedFrame, 0, &m_out);
    ZU::SoundEngine::StopAll();
    for (int i = 0; i < 4; ++i) ZU::SoundEngine::RenderAudio(false);
    ZU::SoundEngine::ClearBanks();
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_EQ(0, m_engine.LiveBlocks());
    EXPECT_TRUE(m_engine.StopHost());
  }

  void LoadBanks() {
    HircBus master;
    master.id = kMasterBus;
    master.deviceShareset = ZuDevice::kSystemShareSet;
    HircBus hdr;
    hdr.id = kHdrBus;
    hdr.parent = kMasterBus;
    hdr.hdrFlags = 0x03;  // HDR settings, exponential release
    hdr.node.props = {{27, Bits(-10.f)}, {28, Bits(4.f)}, {29, Bits(0.f)}};
    HircBus watched;
    watched.id = kWatchedBus;
    watched.parent = kMasterBus;
    watched.channelConfig = CZuBus::ChannelConfigToU32(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));  // mixes
    HircFx gain, fail;
    gain.id = kGainShareSet;
    gain.pluginID = ZuTestDeviceFx::Key(ZuTestDeviceFx::kGainA);
    fail.id = kFailShareSet;
    fail.pluginID = ZuTestDeviceFx::Key(ZuTestDeviceFx::kGainB);
    BankWriter init;
    init.Header().Hierarchy({{ZuBank::HIRCType_FxShareSet, kGainShareSet, AfterID(WriteFxBody(gain))},
                             {ZuBank::HIRCType_FxShareSet, kFailShareSet, AfterID(WriteFxBody(fail))},
                             {ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))},
                             {ZuBank::HIRCType_Bus, hdr.id, AfterID(WriteBusBody(hdr))},
                             {ZuBank::HIRCType_Bus, watched.id, AfterID(WriteBusBody(watched))}});
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(init.Bytes().data(), (ZuUInt32)init.Bytes().size(), id));
    std::vector<HircItemSpec> items;
    struct S {
      ZuUInt32 id, bus, media;
      float fVolume;
    } sounds[] = {{kLoud, kHdrBus, 21, 0.f}, {kQuiet, kHdrBus, 22, -20.f}, {kWatched, kWatchedBus, 22, 0.f}};
    for (const S& s : sounds) {
      HircNodeBase node;
      node.overrideBus = s.bus;
      node.props = {{ZuPropID_Loop, 0}, {ZuPropID_Volume, Bits(s.fVolume)}};
      const std::vector<ZuUInt8>& media = s.media == 21 ? m_silent : m_sine;
      ByteWriter body;
      body.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, s.media, (ZuUInt32)media.size(), 0));
      WriteNodeBase(body, node);
      items.push_back({ZuBank::HIRCType_Sound, s.id, body.Bytes()});
      HircAction a;
      a.id = 30 + s.id;
      a.type = ZuActionType_Play;
      a.target = s.id;
      a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
      items.push_back({ZuBank::HIRCType_Action, a.id, AfterID(WriteActionBody(a))});
      items.push_back({ZuBank::HIRCType_Event, 30 + s.id, AfterID(WriteEventBody(30 + s.id, {a.id}))});
    }
    BankHeaderSpec h;
    h.uBankID = 2;
    BankWriter sounds_bank;
    sounds_bank.Header(h).Media({{21, m_silent, 0}, {22, m_sine, 0}});
    sounds_bank.Hierarchy(items);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(sounds_bank.Bytes().data(),
                                                             (ZuUInt32)sounds_bank.Bytes().size(), id));
    ZU::SoundEngine::RenderAudio(false);  // the main device
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &m_out));
  }
  // The level in dB of the third buffer rendered, against the sine's own level.
  double LevelDB() {
    EXPECT_TRUE(RenderBuffers(2));
    m_out.clear();
    EXPECT_TRUE(RenderBuffers(1));
    double sum = 0;
    for (float f : m_out) sum += (double)f * f;
    return m_out.empty() ? -999.0 : 20.0 * log10(sqrt(sum / m_out.size()) / m_fSineRms);
  }

  Engine m_engine;
  std::vector<ZuUInt8> m_silent, m_sine;
  std::vector<float> m_out;
  double m_fSineRms = 0;
};

// Threshold -10 dB, ratio 4, no release. The quiet voice alone: its -20 dB are under the threshold,
// the window top is the threshold, and the voice is lifted to 0 dB - (-10) - 20 = -10 dB. With the
// loud (silent) voice at 0 dB: the window top is -10 + 10 x 0.75 = -2.5 dB and the quiet voice comes
// out at -20 + 2.5 = -17.5 dB.
TEST_F(HdrRender, TheQuietVoiceFollowsTheWindowTop) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(30 + kQuiet, kObject));
  EXPECT_NEAR(-10.0, LevelDB(), 0.1) << "alone";
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(30 + kLoud, kObject));
  EXPECT_NEAR(-17.5, LevelDB(), 0.1) << "under the loud voice's window";
  ZU::SoundEngine::StopPlayingID(0);
}

TEST_F(HdrRender, AVolumeCallbackThatHalvesTheMatrixHalvesTheLevel) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(30 + kWatched, kObject));
  EXPECT_NEAR(0.0, LevelDB(), 0.1);
  int calls = 0;
  EXPECT_EQ(ZU_IDNotFound, ZU::SoundEngine::RegisterBusVolumeCallback(kWatchedBus + 100, &HalveMatrix, &calls));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterBusVolumeCallback(kWatchedBus, &HalveMatrix, &calls));
  EXPECT_NEAR(20.0 * log10(0.5), LevelDB(), 0.1);
  EXPECT_GE(calls, 3) << "once per connection and frame";
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterBusVolumeCallback(kWatchedBus, nullptr, nullptr));
  const int before = calls;
  LevelDB();
  EXPECT_EQ(before, calls) << "unregistered";
}

TEST_F(HdrRender, DeviceEffectsSetOnTheMainDevice) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(30 + kWatched, kObject));
  EXPECT_EQ(ZU_InvalidParameter, ZU::SoundEngine::SetOutputDeviceEffect(0, 255, kGainShareSet));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetOutputDeviceEffect(0, 0, kGainShareSet));
  EXPECT_NEAR(20.0 * log10(0.5), LevelDB(), 0.1) << "the gain halves the main mix";
  ZuTestDeviceFx::g_log.initResult = ZU_Fail;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetOutputDeviceEffect(0, 0, kFailShareSet));
  EXPECT_NEAR(0.0, LevelDB(), 0.1) << "an effect whose Init fails leaves the mix unprocessed";
  {
    CZuFunctionCritical lock;
    ZuDevice* pDevice = CZuOutputMgr::GetPrimaryDevice();
    ASSERT_NE(nullptr, pDevice);
    EXPECT_EQ((ZuUInt32)kFailShareSet, pDevice->GetEffectShareSetID(0));
    ZuUInt32 slot = 0;
    ZuPluginID plugin = 0;
    ZuUniqueID shareSet = 1;
    pDevice->GetEffectInfo(0, slot, plugin, shareSet);
    EXPECT_EQ(255u, slot) << "nothing runs";
  }
  ZuTestDeviceFx::g_log.initResult = ZU_Success;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetOutputDeviceEffect(0, 0, 0));
  EXPECT_NEAR(0.0, LevelDB(), 0.1) << "given back: the device's share set has no effect there";
}

}  // namespace

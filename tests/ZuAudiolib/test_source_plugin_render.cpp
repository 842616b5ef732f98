// Source plug-ins heard on the whole engine: a bank sound whose source is the ramp plug-in plays
// through a voice (stereo at 24 kHz, resampled to the device's 48 kHz), and plug-ins played and
// stopped directly through the interface, with the objects the engine makes for them.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestOfflineRender.h"
#include "support/ZuTestSourcePlugin.h"
#include "support/ZuTestWrappedMedia.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kMasterBus = 900;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kFrames = 512;
const ZuUInt32 kPluginID = 300;
const ZuUInt32 kSourceID = 4000;
const ZuUInt32 kMediaID = 21;
const std::vector<ZuUInt8> kPayload = {1, 2, 3, 4, 5};
ZuUInt32 Key(ZuUInt32 in_id) { return CZuEffectsMgr::GetMergedID(ZuPluginTypeSource, 0, in_id); }
// The engine's ID of a plug-in played directly.
ZuUniqueID DirectID(ZuUInt32 in_id) { return Key(in_id) | 0x80000000u; }

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

class SourcePluginRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSource();
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_TRUE(InitOffline(m_engine, kFrames));
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeSource, 0, kPluginID, CreateRampSource, nullptr));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
    LoadBank();
    ZU::SoundEngine::RenderAudio(false);  // the main device
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &m_out));
  }
  void TearDown() override {
    ZU::SoundEngine::UnregisterCaptureCallback(AppendCapturedFrame, 0, &m_out);
    ZU::SoundEngine::StopAll();
    for (int i = 0; i < 4; ++i) ZU::SoundEngine::RenderAudio(false);
    EXPECT_EQ(0u, Record().uLive);
    ZU::SoundEngine::ClearBanks();
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_EQ(0, m_engine.LiveBlocks());
    EXPECT_TRUE(m_engine.StopHost());
  }

  // Sound 11 plays the plug-in's private settings kSourceID (with medium 21) into the master bus;
// event 41 plays it.
  void LoadBank() {
    HircBus master;
    master.id = kMasterBus;
    master.deviceShareset = ZuDevice::kSystemShareSet;
    HircFx fx;
    fx.id = kSourceID;
    fx.pluginID = Key(kPluginID);
    fx.media = {kMediaID};
    HircNodeBase sound;
    sound.overrideBus = kMasterBus;
    ByteWriter soundBody;
    soundBody.Raw(BankWriter::SourceRecord(Key(kPluginID), 0, kSourceID, 0, 0));
    WriteNodeBase(soundBody, sound);
    HircAction play;
    play.id = 31;
    play.type = ZuActionType_Play;
    play.target = 11;
    play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    BankWriter b;
    b.Header().Media({{kMediaID, PluginMedia(kPayload), 0}});
    b.Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))},
                          {ZuBank::HIRCType_FxCustom, kSourceID, AfterID(WriteFxBody(fx))},
                          {ZuBank::HIRCType_Sound, 11, soundBody.Bytes()},
                          {ZuBank::HIRCType_Action, 31, AfterID(WriteActionBody(play))},
                          {ZuBank::HIRCType_Event, 41, AfterID(WriteEventBody(41, {31}))}});
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(b.Bytes().data(), (ZuUInt32)b.Bytes().size(), id));
  }
  // Device frames of one channel.
  std::vector<float> Channel(ZuUInt32 in_uChannel) const {
    std::vector<float> v;
    for (size_t i = in_uChannel; i < m_out.size(); i += 2) v.push_back(m_out[i]);
    return v;
  }

  Engine m_engine;
  std::vector<float> m_out;
};

TEST_F(SourcePluginRender, AStereo24kPluginIsResampledToTheDevice) {
  Script().uSampleRate = 24000;
  Script().uChannels = 2;
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(41, kObject));
  ASSERT_TRUE(RenderBuffers(4));
  ASSERT_EQ(1u, Record().uInits);
  EXPECT_EQ(kPayload, Record().media0) << "the payload of the settings' medium";
  const std::vector<float> left = Channel(0), right = Channel(1);
  ASSERT_EQ(4 * kFrames, left.size());
  // Half a plug-in frame per device frame: the ramp's slope halves; the channels keep their offset
  // of 1000 scaled by the same gain.
  const size_t kFrom = 64, kTo = left.size() - 1;
  const double gain = (right[kFrom] - left[kFrom]) / 1000.0;
  ASSERT_GT(gain, 0.1);
  for (size_t i = kFrom; i < kTo; ++i) {
    ASSERT_NEAR(0.5 * gain, left[i + 1] - left[i], 1e-3 * gain) << i;
    ASSERT_NEAR(0.5 * gain, right[i + 1] - right[i], 1e-3 * gain) << i;
  }
  // 2048 device frames at 48 kHz are about 1024 plug-in frames.
  EXPECT_NEAR(1024.0, left[kTo] / gain, 8.0);
  // The pitch node pulls whole buffers of plug-in frames, each into the same memory.
  EXPECT_GE(Record().uExecutes, 2u);
  for (void* p : Record().buffers) EXPECT_EQ(Record().buffers[0], p);
}

TEST_F(SourcePluginRender, APluginPlayedDirectlyPlaysUntilStopped) {
  const ZuPlayingID id = ZU::SoundEngine::PlaySourcePlugin(kPluginID, 0, kObject);
  ASSERT_NE(0u, id);
  ASSERT_TRUE(RenderBuffers(2));
  EXPECT_EQ(1u, Record().uInits);
  EXPECT_EQ(1u, Record().uLive);
  EXPECT_EQ(id, Record().pContext->GetVoiceInfo()->GetPlayingID());
  EXPECT_EQ(kObject, Record().pContext->GetGameObjectInfo()->GetGameObjectID());
  bool bHeard = false;
  for (float f : m_out) bHeard = bHeard || f != 0.f;
  EXPECT_TRUE(bHeard);
  // The engine made a settings object and a sound under the plug-in's own ID.
  CZuFxCustom* pFx = g_pIndex->GetPtrAndAddRef<CZuFxCustom>(DirectID(kPluginID));
  ASSERT_NE(nullptr, pFx);
  EXPECT_EQ(Key(kPluginID), pFx->GetFXID());
  pFx->Release();
  CZuIndexable* pSound = g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, DirectID(kPluginID));
  ASSERT_NE(nullptr, pSound);
  pSound->Release();

  // Another playing ID of the same plug-in is left alone.
  EXPECT_EQ(ZU_Success, ZU::SoundEngine::StopSourcePlugin(kPluginID, 0, id + 1000));
  ASSERT_TRUE(RenderBuffers(2));
  EXPECT_EQ(1u, Record().uLive);
  EXPECT_EQ(ZU_Success, ZU::SoundEngine::StopSourcePlugin(kPluginID, 0, id));
  ASSERT_TRUE(RenderBuffers(3));
  EXPECT_EQ(0u, Record().uLive);

  // A second play reuses the objects.
  const ZuUInt32 uNodes = g_pIndex->Table(CZuIndexable::AudioNode).Length();
  const ZuUInt32 uFx = g_pIndex->Table(CZuIndexable::FxCustom).Length();
  ASSERT_NE(0u, ZU::SoundEngine::PlaySourcePlugin(kPluginID, 0, kObject));
  ASSERT_TRUE(RenderBuffers(1));
  EXPECT_EQ(2u, Record().uInits);
  EXPECT_EQ(uNodes, g_pIndex->Table(CZuIndexable::AudioNode).Length());
  EXPECT_EQ(uFx, g_pIndex->Table(CZuIndexable::FxCustom).Length());
}

TEST_F(SourcePluginRender, DirectPlaysThatCannotBeMadePlayNothing) {
  // IDs that do not fit a plug-in key would name another plug-in.
  EXPECT_EQ(0u, ZU::SoundEngine::PlaySourcePlugin(0x10000 + kPluginID, 0, kObject));
  EXPECT_EQ(0u, ZU::SoundEngine::PlaySourcePlugin(kPluginID, 0x1000, kObject));
  EXPECT_EQ(ZU_InvalidParameter, ZU::SoundEngine::StopSourcePlugin(0x10000 + kPluginID, 0, 1));
  EXPECT_EQ(ZU_InvalidParameter, ZU::SoundEngine::StopSourcePlugin(kPluginID, 0x1000, 1));
  const ZuUInt32 uNodes = g_pIndex->Table(CZuIndexable::AudioNode).Length();
  // An object that is not registered: nothing made, nothing played.
  EXPECT_NE(0u, ZU::SoundEngine::PlaySourcePlugin(kPluginID, 0, kObject + 1));
  // A plug-in nobody registered: its objects are made, its voice fails.
  EXPECT_NE(0u, ZU::SoundEngine::PlaySourcePlugin(kPluginID + 1, 0, kObject));
  // Stopping what never played.
  EXPECT_EQ(ZU_Success, ZU::SoundEngine::StopSourcePlugin(kPluginID + 2, 0, 5));
  ASSERT_TRUE(RenderBuffers(3));
  EXPECT_EQ(0u, Record().uInits);
  EXPECT_EQ(uNodes + 1, g_pIndex->Table(CZuIndexable::AudioNode).Length());
  EXPECT_EQ(nullptr, g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, DirectID(kPluginID)));
}

TEST_F(SourcePluginRender, AllocationFailuresOfADirectPlayLeaveNothingBehind) {
  // One play and stop, then the engine's objects for the plug-in are given back.
  auto playAndStop = [&]() {
    ResetSource();
    const ZuPlayingID id = ZU::SoundEngine::PlaySourcePlugin(kPluginID, 0, kObject);
    bool bOk = id != 0 && RenderBuffers(2);
    bOk = bOk && Record().uExecutes > 0;
    ZU::SoundEngine::StopSourcePlugin(kPluginID, 0, id);
    RenderBuffers(3);
    EXPECT_EQ(0u, Record().uLive);
    g_pIndex->ReleaseTempObjects();
    RenderBuffers(1);
    m_out.clear();
    return bOk;
  };
  ASSERT_TRUE(playAndStop());  // the engine's pools and lists grow once
  // The job manager keeps the frame arena it made again after a failure: a pool, not a leak.
  auto live = []() { return MemHooks::LiveCount() - MemHooks::LiveCount(ZuMemID_JobMgr); };
  long n = 1;
  for (; n < 100000; ++n) {
    const long before = live();
    MemHooks::FailAt(n);
    const bool bOk = playAndStop();
    const bool bFailed = MemHooks::FailureHappened();
    MemHooks::FailAt(0);
    ASSERT_EQ(before, live()) << "allocation " << n << " failing";
    if (!bFailed) {
      EXPECT_TRUE(bOk);
      break;
    }
  }
  EXPECT_GT(n, 3);
}

// Posted from the start of a frame by a global callback, the event's voice is heard in that frame.
void PostFromCallback(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation, void* in_pCookie) {
  ZuPlayingID& id = *static_cast<ZuPlayingID*>(in_pCookie);
  if (id == 0) id = in_pContext->PostEventSync(41, kObject, 0, nullptr, nullptr, 0, nullptr, 0);
}

TEST_F(SourcePluginRender, AnEventPostedSynchronouslyByAGlobalCallbackPlaysInThatFrame) {
  ZuPlayingID id = 0;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGlobalCallback(PostFromCallback, ZuGlobalCallbackLocation_BeginRender, &id));
  ASSERT_TRUE(RenderBuffers(1));
  EXPECT_NE(0u, id);
  EXPECT_EQ(1u, Record().uInits);
  EXPECT_GE(Record().uExecutes, 1u);
  ASSERT_EQ(2 * kFrames, m_out.size());
  EXPECT_NE(0.f, m_out[2 * kFrames - 1]);
  EXPECT_EQ(ZU_Success, ZU::SoundEngine::UnregisterGlobalCallback(PostFromCallback, ZuGlobalCallbackLocation_BeginRender));
}

struct HeardMarker {
  ZuPlayingID playingID;
  ZuUInt32 uIdentifier, uPosition;
  bool operator==(const HeardMarker& o) const {
    return playingID == o.playingID && uIdentifier == o.uIdentifier && uPosition == o.uPosition;
  }
};
void HearMarker(ZuCallbackType in_eType, ZuCallbackInfo* in_pInfo) {
  if (in_eType != ZU_Marker) return;
  const ZuMarkerCallbackInfo& m = *static_cast<ZuMarkerCallbackInfo*>(in_pInfo);
  static_cast<std::vector<HeardMarker>*>(m.pCookie)->push_back({m.playingID, m.uIdentifier, m.uPosition});
}

// The plug-in's first buffer carries markers at its first and last frame; the bad submissions of
// the same buffer are refused and leave nothing behind. Only a playing ID that asked for marker
// callbacks hears them.
TEST_F(SourcePluginRender, MarkersAPluginSubmitsReachTheGamesMarkerCallback) {
  struct Case {
    ZuUInt32 uFlags;
    std::vector<ZURESULT> expected;  // of the first buffer's submissions
    size_t uHeard;
  };
  const Case cases[] = {
      {ZU_Marker, {ZU_InvalidParameter, ZU_InvalidParameter, ZU_InvalidParameter, ZU_InvalidParameter, ZU_Success},
       2},
      {0, {ZU_NotInitialized, ZU_NotInitialized, ZU_NotInitialized, ZU_NotInitialized, ZU_NotInitialized}, 0},
  };
  for (const Case& c : cases) {
    ResetSource();
    std::vector<ZURESULT> results;
    ZuUInt32 uMaxFrames = 0;
    Script().submitMarkers = [&](ZU::IZuPluginServiceMarkers::IZuMarkerNotificationService* in_p,
                                 ZuUInt32 in_uFrames) {
      if (!results.empty()) return;
      uMaxFrames = in_uFrames;
      const ZuAudioMarker markers[2] = {{7, 100, nullptr, 0}, {8, 200, nullptr, 0}};
      const ZuUInt32 offsets[2] = {0, in_uFrames - 1};
      const ZuUInt32 pastTheEnd[2] = {0, in_uFrames};
      results.push_back(in_p->SubmitMarkerNotifications(nullptr, offsets, 2));
      results.push_back(in_p->SubmitMarkerNotifications(markers, nullptr, 2));
      results.push_back(in_p->SubmitMarkerNotifications(markers, offsets, 0));
      results.push_back(in_p->SubmitMarkerNotifications(markers, pastTheEnd, 2));
      results.push_back(in_p->SubmitMarkerNotifications(markers, offsets, 2));
    };
    std::vector<HeardMarker> heard;
    const ZuPlayingID id = ZU::SoundEngine::PostEvent(41, kObject, c.uFlags, &HearMarker, &heard);
    ASSERT_NE(0u, id);
    ASSERT_TRUE(RenderBuffers(3));
    ASSERT_TRUE(Record().bMarkerService);
    EXPECT_GT(uMaxFrames, 1u);
    EXPECT_EQ(c.expected, results) << "flags " << c.uFlags;
    ASSERT_EQ(c.uHeard, heard.size()) << "flags " << c.uFlags;
    if (c.uHeard) {
      EXPECT_EQ((HeardMarker{id, 7, 100}), heard[0]);
      EXPECT_EQ((HeardMarker{id, 8, 200}), heard[1]);
    }
    ZU::SoundEngine::StopAll();
    ASSERT_TRUE(RenderBuffers(3));
    EXPECT_EQ(0u, Record().uLive);
  }
}

TEST(SourcePluginCalls, BeforeInitNothingIsQueued) {
  EXPECT_EQ(0u, ZU::SoundEngine::PlaySourcePlugin(kPluginID, 0, kObject));
  EXPECT_EQ(ZU_NotInitialized, ZU::SoundEngine::StopSourcePlugin(kPluginID, 0, 1));
}

}  // namespace

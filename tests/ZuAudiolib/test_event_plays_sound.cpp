// A posted event whose action plays a real sound, on the whole engine: the play becomes a listed
// voice, the lower engine starts it and the start is delivered at the end of the frame; when the
// engine stops, the voice is terminated and its playing ID ends with the end-of-event callback. A
// voice stopped before it starts ends at the end of its first frame. A voice whose media the game
// takes back, or whose bank unloads, moves to another copy of it and plays on; without one it ends.
// Where no frame will come, a waiting unload ends the voices it stopped itself.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestMediaWriter.h"
#include "ZuEventTestFixture.h"

using ZuTest::CallbackRecorder;

namespace {

class EventPlaysSound : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    // The engine's start-up does not bring up the codec registry yet: the test does.
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  }
  void TearDown() override {
    CZuEffectsMgr::Term();  // no new voice is made from here on
    EventTest::TearDown();
  }
  // Sound 1 plays in_uFrames mono frames of PCM from memory; action 2 plays it, event 10 runs it.
  // From the media table, the game sets the media (ID 77) itself; otherwise the sound points at it.
  CZuSound* Sound(ZuUInt32 in_uFrames, bool in_bFromMediaTable = false) {
    ZuTest::Media::PcmSpec spec;
    spec.nChannels = 1;
    spec.uFrames = in_uFrames;
    m_media = ZuTest::Media::PcmFile(spec);
    CZuSound* p = CZuSound::Create(1);
    EXPECT_NE(nullptr, p);
    ZuMediaInformation info;
    info.sourceID = 77;
    info.uInMemoryMediaSize = (ZuUInt32)m_media.size();
    info.Type = SrcTypeMemory;
    p->m_Source.SetSource(CZuEffectsMgr::kPCMCodecKey, m_media.data(), info);
    p->m_Source.m_sSrcTypeInfo.bExternallySupplied = in_bFromMediaTable ? 0 : 1;
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
    m_kept.push_back(p);
    Action(ZuActionType_Play, 2, 1);
    Event(10, {2});
    return p;
  }

  // Event 10 on object 5, rendered until its one voice plays; null when it does not.
  CZuPBI* PostAndStart(CallbackRecorder& io_rec) {
    EXPECT_NE(0u, ZU::SoundEngine::PostEvent(10, 5, ZU_EndOfEvent, CallbackRecorder::Callback, &io_rec));
    m_engine.Step(2);
    CZuPBI* p = CZuURenderer::GetVoices().First();
    EXPECT_EQ(1u, CZuURenderer::GetVoices().Length());
    return p && p->m_State == CtxStatePlay ? p : nullptr;
  }
  // A bank of that ID holding the media as ID 77, loaded as a copy.
  void LoadBankWithMedia(ZuUInt32 in_bankID) {
    ZuTest::BankWriter w;
    ZuTest::BankHeaderSpec h;
    h.uBankID = in_bankID;
    w.Header(h).Media({{77, m_media}});
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(w.Bytes().data(), (ZuUInt32)w.Bytes().size(), id));
    ASSERT_EQ(in_bankID, id);
  }
  // Unloads the bank, rendering frames until the unload is done (the voices let go in a frame).
  void UnloadBankRendering(ZuUInt32 in_bankID) {
    std::atomic<int> done{0};
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::UnloadBank(in_bankID, nullptr, &Unloaded, &done));
    for (int i = 0; i < 2000 && !done.load(); ++i) {
      m_engine.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(1, done.load()) << "bank " << in_bankID << " did not unload";
  }
  static void Unloaded(ZuBankID, const void*, ZURESULT, void* in_pCookie) { ++*static_cast<std::atomic<int>*>(in_pCookie); }

  std::vector<uint8_t> m_media;
};

TEST_F(EventPlaysSound, APostedSoundBecomesAStartedVoiceAndItsPlayingIDEndsWithTheEngine) {
  CZuSound* pSound = Sound(3 * 1024);
  CZuRegisteredObj* pObj = Object(5);
  CallbackRecorder rec;
  const ZuPlayingID id = ZU::SoundEngine::PostEvent(10, 5, ZU_EndOfEvent, CallbackRecorder::Callback, &rec);
  ASSERT_NE(0u, id);
  m_engine.Step();
  ASSERT_EQ(1u, CZuURenderer::GetVoices().Length());
  CZuPBI* pVoice = CZuURenderer::GetVoices().First();
  EXPECT_EQ(id, pVoice->GetPlayingID());
  EXPECT_EQ(static_cast<CZuParameterNodeBase*>(pSound), pVoice->GetSoundNode());
  EXPECT_EQ(pObj, pVoice->GetGameObjectPtr());
  EXPECT_EQ((ZuUInt32)CtxStatePlay, (ZuUInt32)pVoice->m_State) << "the lower engine started it";
  EXPECT_TRUE(pVoice->m_bNeedNotifyEndReached) << "its start was delivered at the end of the frame";
  EXPECT_NE(nullptr, pSound->m_pActivityChunk) << "the sound counts its voice";
  EXPECT_TRUE(g_pPlayingMgr->IsActive(id));
  EXPECT_EQ(0u, rec.Count(ZU_EndOfEvent));

  for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) (*it)->Release();
  m_kept.clear();
  m_engine.Term();
  EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent)) << "the voice's end ends the playing ID, once";
}

TEST_F(EventPlaysSound, APlayingIDStoppedBeforeItsVoiceStartsEndsInThatFrame) {
  CZuSound* pSound = Sound(3 * 1024);
  Object(5);
  CallbackRecorder rec;
  const ZuPlayingID id = ZU::SoundEngine::PostEvent(10, 5, ZU_EndOfEvent, CallbackRecorder::Callback, &rec);
  ZU::SoundEngine::StopPlayingID(id);
  m_engine.Step();
  EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent)) << "the lower engine refused the stopped voice; the frame's end ended it";
  EXPECT_FALSE(g_pPlayingMgr->IsActive(id));
  EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
  EXPECT_EQ(nullptr, pSound->m_pActivityChunk) << "the sound's counts went with its voice";
}

TEST_F(EventPlaysSound, AVoiceWhoseMediaIsUnsetMovesToAnotherCopyAndPlaysOnAndWithoutOneItEnds) {
  Sound(48 * 1024, true);
  Object(5);
  std::vector<uint8_t> first = m_media, second = m_media;
  const ZuSourceSettings a{77, first.data(), (ZuUInt32)first.size()};
  const ZuSourceSettings b{77, second.data(), (ZuUInt32)second.size()};
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetMedia(&a, 1));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetMedia(&b, 1));
  CallbackRecorder rec;
  CZuPBI* pVoice = PostAndStart(rec);
  ASSERT_NE(nullptr, pVoice);
  ASSERT_EQ(second.data(), pVoice->m_mediaRef.pDataPtr) << "of equal copies the one set last";

  // The copy it reads goes: nothing holds it any more once the voice moved.
  EXPECT_EQ(ZU_Success, ZU::SoundEngine::UnsetMedia(&b, 1));
  EXPECT_EQ(first.data(), pVoice->m_mediaRef.pDataPtr);
  EXPECT_FALSE(pVoice->m_bWasStopped || pVoice->m_bWasPreStopped);
  second.assign(second.size(), 0xA5);  // reading the old copy now would be noise
  second.clear();
  second.shrink_to_fit();  // and under AddressSanitizer a read of freed memory
  m_engine.Step(3);
  ASSERT_EQ(1u, CZuURenderer::GetVoices().Length()) << "it plays on";
  EXPECT_EQ((ZuUInt32)CtxStatePlay, (ZuUInt32)pVoice->m_State);
  EXPECT_EQ(0u, rec.Count(ZU_EndOfEvent));

  // No other copy: the voice is dropped at once and ends at the end of the frame.
  ZU::SoundEngine::UnsetMedia(&a, 1);
  EXPECT_TRUE(pVoice->m_bWasPreStopped);
  m_engine.Step(2);
  EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
  EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent));
  EXPECT_EQ(ZU_Success, ZU::SoundEngine::UnsetMedia(&a, 1)) << "the copy went with its last user";
}

TEST_F(EventPlaysSound, AVoiceWhoseBankUnloadsMovesToTheSameMediaInAnotherBankAndWithoutOneItStops) {
  Sound(48 * 1024, true);
  Object(5);
  LoadBankWithMedia(0xA);
  LoadBankWithMedia(0xB);
  CallbackRecorder rec;
  CZuPBI* pVoice = PostAndStart(rec);
  ASSERT_NE(nullptr, pVoice);
  CZuUsageSlot* pSlotB = pVoice->m_mediaRef.pUsageSlot;
  ASSERT_NE(nullptr, pSlotB) << "the bank loaded last provides the copy";

  UnloadBankRendering(0xB);
  ASSERT_EQ(1u, CZuURenderer::GetVoices().Length()) << "it plays on";
  EXPECT_NE(nullptr, pVoice->m_mediaRef.pUsageSlot);
  EXPECT_NE(pSlotB, pVoice->m_mediaRef.pUsageSlot) << "the other bank's copy";
  EXPECT_FALSE(pVoice->m_bWasStopped || pVoice->m_bWasPreStopped);
  m_engine.Step(3);
  ASSERT_EQ(1u, CZuURenderer::GetVoices().Length());
  EXPECT_EQ((ZuUInt32)CtxStatePlay, (ZuUInt32)pVoice->m_State);
  EXPECT_EQ(0u, rec.Count(ZU_EndOfEvent));

  UnloadBankRendering(0xA);
  m_engine.Step(2);
  EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty()) << "no other copy: stopped";
  EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent));
}

TEST_F(EventPlaysSound, OfflineASynchronousUnloadEndsTheVoicesItStopsWithoutAFrame) {
  Sound(48 * 1024, true);
  Object(5);
  // Offline, the game renders; blocked in the unload, it renders nothing. Giving up instead would
  // answer ZU_ResourceInUse, two seconds later.
  const struct {
    const char* name;
    ZURESULT (*unload)();
  } cases[] = {
      {"UnloadBank", [] { return ZU::SoundEngine::UnloadBank(0xA, nullptr); }},
      {"ClearBanks", [] { return ZU::SoundEngine::ClearBanks(); }},
  };
  // The recorders outlive the engine: a voice left over calls back at its end.
  CallbackRecorder recs[2];
  for (const auto& c : cases) {
    LoadBankWithMedia(0xA);
    CallbackRecorder& rec = recs[&c - cases];
    if (!PostAndStart(rec)) {
      ADD_FAILURE() << c.name << ": the voice did not start";
      break;
    }
    EXPECT_EQ(ZU_Success, ZU::SoundEngine::SetOfflineRendering(true));
    g_pAudioMgr->RenderAudio(true, true);
    EXPECT_TRUE(OfflineRendering::IsEnabled());
    const ZuUInt32 uTick = g_pAudioMgr->GetBufferTick();

    EXPECT_EQ(ZU_Success, c.unload()) << c.name;
    EXPECT_EQ(uTick, g_pAudioMgr->GetBufferTick()) << c.name << ": nothing was rendered";
    EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty()) << c.name;
    EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent)) << c.name << ": the voice ended";
    EXPECT_EQ(nullptr, g_pBankManager->FindMediaEntry(77)) << c.name << ": the media went after the voice";

    EXPECT_EQ(ZU_Success, ZU::SoundEngine::SetOfflineRendering(false));
    g_pAudioMgr->RenderAudio(true, true);
    EXPECT_FALSE(OfflineRendering::IsEnabled());
  }
  for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) (*it)->Release();
  m_kept.clear();
  m_engine.Term();
}

TEST_F(EventPlaysSound, OnceTheAudioThreadHasStoppedASynchronousUnloadEndsTheVoicesItStops) {
  CZuEffectsMgr::Term();
  m_engine.Term();
  ASSERT_EQ(ZU_Success, m_engine.Init(0, true));
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  Sound(48 * 1024, true);
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(5));
  LoadBankWithMedia(0xA);
  CallbackRecorder rec;
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(10, 5, ZU_EndOfEvent, CallbackRecorder::Callback, &rec));
  // Each command wakes the audio thread for a frame.
  const auto playing = [] {
    ZU::JobMgr::AcquireGlobalLock();
    const CZuPBI* p = CZuURenderer::GetVoices().First();
    const bool b = p && p->m_State == CtxStatePlay;
    ZU::JobMgr::ReleaseGlobalLock();
    return b;
  };
  for (int i = 0; i < 2000 && !playing(); ++i) {
    ZuSoundPosition pos = {};
    pos.orientationFront.Z = 1.0f;
    pos.orientationTop.Y = 1.0f;
    pos.position.X = (ZuReal64)i;
    ZU::SoundEngine::SetPosition(5, pos);
    ZU::SoundEngine::RenderAudio(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool bPlaying = playing();
  EXPECT_TRUE(bPlaying) << "the audio thread did not start the voice";
  if (bPlaying) {
    g_pAudioMgr->Stop();
    EXPECT_EQ(ZU_Success, ZU::SoundEngine::UnloadBank(0xA, nullptr)) << "not given up on";
    EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
    EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent));
    EXPECT_EQ(nullptr, g_pBankManager->FindMediaEntry(77));
  }
  // A voice left over would call the recorder back at the engine's end.
  for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) (*it)->Release();
  m_kept.clear();
  m_engine.Term();
}

}  // namespace

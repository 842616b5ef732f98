// A posted event whose action plays a real sound, on the whole engine: the play becomes a listed
// voice, the lower engine starts it and the start is delivered at the end of the frame; when the
// engine stops, the voice is terminated and its playing ID ends with the end-of-event callback. A
// voice stopped before it starts ends at the end of its first frame.
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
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
  CZuSound* Sound(ZuUInt32 in_uFrames) {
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
    p->m_Source.m_sSrcTypeInfo.bExternallySupplied = 1;
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
    m_kept.push_back(p);
    Action(ZuActionType_Play, 2, 1);
    Event(10, {2});
    return p;
  }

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

}  // namespace

// Voices on a sound: the node fixture with the lower engine's queue, a playing-ID manager whose
// callbacks are recorded, a transition manager, one sound and one game object.
#pragma once

#include <memory>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZuNodeTestFixture.h"
#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestVoices.h"

class VoiceTest : public NodeTest {
 protected:
  static const ZuGameObjectID kObject = 8;

  void SetUp() override {
    NodeTest::SetUp();
    ZuTestSeamCalls::Reset();
    ASSERT_EQ(ZU_Success, CZuURenderer::InitContextNotifs());
    ASSERT_EQ(ZU_Success, CZuLEngineCmds::Init());
    ASSERT_EQ(ZU_Success, m_playing.Init());
    g_pPlayingMgr = &m_playing;
    g_pTransitionManager = &m_transitions;
    m_pSound = Keep(CZuSound::Create(500));
    m_pObj = CZuRegisteredObj::Create(kObject);
    ASSERT_NE(nullptr, m_pObj);
  }
  void TearDown() override {
    ZuTest::TerminateAllVoices();
    CZuURenderer::TermContextNotifs();
    m_params.reset();
    m_transitions.Term();
    g_pTransitionManager = nullptr;
    m_pObj->Release();
    m_playing.Term();
    g_pPlayingMgr = nullptr;
    CZuLEngineCmds::Term();
    NodeTest::TearDown();
  }

  // The playing ID, with the end of event recorded.
  bool Register(ZuPlayingID in_id) {
    return m_playing.AddPlayingID(in_id, kObject, ZuTest::CallbackRecorder::Callback, &m_rec, ZU_EndOfEvent, 1) ==
           ZU_Success;
  }
  // A play request of the sound on the object for the playing ID (kept until the next one).
  ZuPBIParams& Request(ZuPlayingID in_id, ZuExternalSourceArray* in_pSources = nullptr) {
    m_params.reset(new ZuPBIParams());
    m_params->pGameObj = m_pObj;
    m_params->pInstigator = m_pSound;
    ZuCustomParamType custom = {};
    custom.pExternalSrcs.m_pPtr = in_pSources;
    m_params->userParams.Init(custom, in_id);
    return *m_params;
  }

  CZuPlayingMgr m_playing;
  CZuTransitionManager m_transitions;
  ZuTest::CallbackRecorder m_rec;
  std::unique_ptr<ZuPBIParams> m_params;
  CZuSound* m_pSound = nullptr;
  CZuRegisteredObj* m_pObj = nullptr;
};

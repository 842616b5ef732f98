#include <gtest/gtest.h>

#include <math.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuExternalSourceArray.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZuVoiceTestFixture.h"
#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestVoices.h"

using namespace ZuTest;

namespace {

const ZuPlayingID kID = 70;

// The lower engine's side of the voices: it executes the queued commands, renders one buffer per
// started voice per frame, ends a voice after its frames or when the stopped test says so, pauses a
// voice after its buffer when it was paused, and delivers the context notifications at the end of
// the frame.
class LowerEngineDriver {
 public:
  ZuUInt32 uFramesPerVoice = 3;

  // One frame; without in_bDeliver the notifications wait for the caller's PerformContextNotif.
  void Frame(bool in_bDeliver = true) {
    std::vector<ZuLECmd> cmds;
    for (CZuLEngineCmds::CmdList::IteratorEx it = CZuLEngineCmds::m_listCmd.BeginEx(); it.pItem; ++it)
      cmds.push_back(*it);
    CZuLEngineCmds::m_listCmd.RemoveAll();
    for (const ZuLECmd& c : cmds) Execute(c);
    for (auto it = m_voices.begin(); it != m_voices.end();) {
      CZuPBI* p = it->first;
      if (CZuLEngineCmds::IsStopped(p) || ++it->second >= uFramesPerVoice) {
        p->Stop();
        p->Destroy(CtxDestroyReasonFinished);
        it = m_voices.erase(it);
        continue;
      }
      if (p->m_bWasPaused && p->m_State == CtxStatePlay) p->Pause();
      ++it;
    }
    if (in_bDeliver) CZuURenderer::PerformContextNotif();
  }
  bool Playing(CZuPBI* in_p) const { return m_voices.count(in_p) != 0; }

 private:
  void Execute(const ZuLECmd& in_cmd) {
    CZuPBI* p = in_cmd.m_pCtx;
    switch (in_cmd.m_eType) {
      case ZuLECmd::Type_Play:
      case ZuLECmd::Type_PlayPause:
        if (CZuLEngineCmds::IsStopped(p)) {
          p->Destroy(CtxDestroyReasonPlayFailed);
          break;
        }
        m_voices[p] = 0;
        p->Play(50.f);
        if (in_cmd.m_eType == ZuLECmd::Type_PlayPause) p->Pause();
        break;
      case ZuLECmd::Type_Pause:
        if (Playing(p)) p->Pause();
        break;
      case ZuLECmd::Type_Resume:
        if (Playing(p)) p->Resume();
        break;
      default:
        break;
    }
  }
  std::map<CZuPBI*, ZuUInt32> m_voices;
};

class RendererPlay : public VoiceTest {
 protected:
  bool Register(ZuPlayingID in_id = kID) { return VoiceTest::Register(in_id); }
  ZuPBIParams& Request(ZuPlayingID in_id = kID, ZuExternalSourceArray* in_pSources = nullptr) {
    return VoiceTest::Request(in_id, in_pSources);
  }
  size_t EndsOf(ZuPlayingID in_id) const {
    size_t n = 0;
    for (const RecordedCallback& c : m_rec.Calls())
      if (c.eType == ZU_EndOfEvent && c.PlayingID() == in_id) ++n;
    return n;
  }

  LowerEngineDriver m_driver;
};

// A play on the sound becomes a voice whose play command reaches the lower engine; the voice plays,
// ends, and at the end of that frame it is terminated and its playing ID ends with the end of event.
TEST_F(RendererPlay, ThePlayRoadEndsWithTheEndOfEvent) {
  ASSERT_TRUE(Register());
  ASSERT_EQ(ZU_Success, m_pSound->Play(Request()));
  m_playing.RemoveItemActiveCount(kID);
  ASSERT_EQ(1u, CZuURenderer::m_listCtxs.Length());
  CZuPBI* p = CZuURenderer::m_listCtxs.First();
  EXPECT_EQ(1u, QueuedCommands(ZuLECmd::Type_Play, p));
  EXPECT_EQ(kID, p->GetPlayingID());
  EXPECT_EQ(m_pObj, p->GetGameObjectPtr());
  EXPECT_EQ(1, m_pSound->m_pActivityChunk->PlayCount());
  EXPECT_EQ(p, m_pSound->m_pActivityChunk->m_listPBI.First()) << "the sound lists its voice";

  m_driver.Frame();
  EXPECT_EQ(CtxStatePlay, (ZuCtxState)p->m_State);
  EXPECT_TRUE(p->m_bNeedNotifyEndReached);
  m_driver.Frame();
  EXPECT_EQ(0u, m_rec.Count());
  m_driver.Frame();
  EXPECT_TRUE(CZuURenderer::m_listCtxs.IsEmpty());
  EXPECT_EQ(1u, EndsOf(kID));
  EXPECT_FALSE(m_playing.IsActive(kID));
  EXPECT_EQ(nullptr, m_pSound->m_pActivityChunk);
}

// The context's first set-up tests the volume threshold before anything is counted: a voice that
// dies under it is refused and cleaned up, one of another behaviour plays.
TEST_F(RendererPlay, AVoiceThatStartsUnderTheThresholdIsRefusedOnlyWhenItDies) {
  struct Case {
    const char* what;
    ZuBelowThresholdBehavior eBehavior;
    ZuReal32 fVolume;
    ZURESULT result;
  } cases[] = {
      {"audible", ZuBelowThresholdBehavior_KillVoice, 0.f, ZU_Success},
      {"silent, dies", ZuBelowThresholdBehavior_KillVoice, -200.f, ZU_PartialSuccess},
      {"silent, continues", ZuBelowThresholdBehavior_ContinueToPlay, -200.f, ZU_Success},
      {"silent, goes virtual", ZuBelowThresholdBehavior_SetAsVirtualVoice, -200.f, ZU_Success},
  };
  const ZuReal32 fSavedThreshold = g_fVolumeThreshold;
  g_fVolumeThreshold = 1.0e-5f;  // -100 dB, as the engine's threshold setting leaves it
  for (const Case& c : cases) {
    m_rec.Clear();
    m_pSound->SetBelowThresholdBehavior(c.eBehavior);
    m_pSound->SetZuProp(ZuPropID_Volume, c.fVolume, 0.f, 0.f);
    ASSERT_TRUE(Register());
    EXPECT_EQ(c.result, m_pSound->Play(Request())) << c.what;
    m_playing.RemoveItemActiveCount(kID);
    EXPECT_EQ(c.result == ZU_Success ? 1u : 0u, CZuURenderer::m_listCtxs.Length()) << c.what;
    if (c.result != ZU_Success) {
      EXPECT_EQ(nullptr, m_pSound->m_pActivityChunk) << c.what << ": nothing counted";
      EXPECT_EQ(1u, EndsOf(kID)) << c.what << ": the playing ID ends with the refused voice";
    }
    TerminateAllVoices();
    EXPECT_FALSE(m_playing.IsActive(kID)) << c.what;
  }
  g_fVolumeThreshold = fSavedThreshold;
}

TEST_F(RendererPlay, TheLowerEngineFollowsPausesResumesAndStops) {
  ASSERT_TRUE(Register());
  m_driver.uFramesPerVoice = 100;
  ASSERT_EQ(ZU_Success, m_pSound->Play(Request()));
  m_playing.RemoveItemActiveCount(kID);
  CZuPBI* p = CZuURenderer::m_listCtxs.First();
  m_driver.Frame();
  const TransParamsBase now{0, ZuCurveInterpolation_Linear};
  p->_Pause(now);
  m_driver.Frame();
  EXPECT_EQ(CtxStatePause, (ZuCtxState)p->m_State) << "paused after its buffer";
  p->_Resume(now, false);
  m_driver.Frame();
  EXPECT_EQ(CtxStatePlay, (ZuCtxState)p->m_State);
  ActionParams stop{};
  stop.eType = ActionParamType_Stop;
  p->ProcessCommand(stop);
  EXPECT_EQ(0u, m_rec.Count());
  m_driver.Frame();
  EXPECT_EQ(1u, EndsOf(kID));
  EXPECT_TRUE(CZuURenderer::m_listCtxs.IsEmpty());
}

TEST_F(RendererPlay, AVoiceStoppedBeforeItStartsEndsAsAFailedPlay) {
  ASSERT_TRUE(Register());
  ASSERT_EQ(ZU_Success, m_pSound->Play(Request()));
  m_playing.RemoveItemActiveCount(kID);
  CZuPBI* p = CZuURenderer::m_listCtxs.First();
  const TransParamsBase now{0, ZuCurveInterpolation_Linear};
  p->_Stop(now, true);
  EXPECT_TRUE(CZuLEngineCmds::IsStopped(p));
  m_driver.Frame(false);
  EXPECT_EQ((std::vector<ZuUInt64>{CtxDestroyReasonPlayFailed}), DestroyReasons({p}));
  CZuURenderer::PerformContextNotif();
  EXPECT_EQ(1u, EndsOf(kID));
  EXPECT_EQ(nullptr, m_pSound->m_pActivityChunk);
}

// Every allocation of the play failing in turn, with the command block already full so that the
// play command itself can fail after a successful Init: a result of the play's table, nothing
// leaked, and the playing ID ends exactly once.
TEST_F(RendererPlay, AllocationFailuresOfAPlayLeaveNothingAndEndThePlayingIDOnce) {
  CZuPBI filler;
  for (ZuUInt32 i = 0; i < CZuLEngineCmds::kBlockItems; ++i)
    ASSERT_EQ(ZU_Success, CZuLEngineCmds::EnqueueAction(ZuLECmd::Type_Pause, &filler));
  // A first play warms up what stays allocated across plays.
  ASSERT_TRUE(Register(kID + 1));
  ASSERT_EQ(ZU_Success, m_pSound->Play(Request(kID + 1)));
  m_playing.RemoveItemActiveCount(kID + 1);
  TerminateAllVoices();
  CZuLEngineCmds::DequeuePBI(&filler);
  for (ZuUInt32 i = 0; i < CZuLEngineCmds::kBlockItems; ++i)
    ASSERT_EQ(ZU_Success, CZuLEngineCmds::EnqueueAction(ZuLECmd::Type_Pause, &filler));

  std::set<ZURESULT> results;
  for (long n = 1; n < 200; ++n) {
    m_rec.Clear();
    ASSERT_TRUE(Register());
    const long live = MemHooks::LiveCount();
    MemHooks::FailAt(n);
    const ZURESULT r = m_pSound->Play(Request());
    const bool bFailed = MemHooks::FailureHappened();
    MemHooks::FailAt(0);
    results.insert(r);
    EXPECT_TRUE(r == ZU_Success || r == ZU_Fail || r == ZU_InsufficientMemory || r == ZU_PartialSuccess) << n << " " << r;
    EXPECT_EQ(r == ZU_Success ? 1u : 0u, CZuURenderer::m_listCtxs.Length()) << n;
    m_playing.RemoveItemActiveCount(kID);
    TerminateAllVoices();
    m_params.reset();
    EXPECT_EQ(1u, EndsOf(kID)) << n;
    EXPECT_FALSE(m_playing.IsActive(kID)) << n;
    EXPECT_EQ(nullptr, m_pSound->m_pActivityChunk) << n;
    EXPECT_EQ(live - 1, MemHooks::LiveCount()) << "the playing ID's item went, nothing else stayed; " << n;
    if (!bFailed) {
      EXPECT_EQ(ZU_Success, r);
      break;
    }
    if (HasFailure()) break;
  }
  EXPECT_TRUE(results.count(ZU_Fail)) << "the play command's own failure";
  CZuLEngineCmds::DequeuePBI(&filler);
}

TEST_F(RendererPlay, ExternalSourcesBindTheMatchingEntry) {
  static ZuUInt8 s_media[16];
  struct Case {
    const char* pszName;
    bool bArray;
    ZuUInt32 cookie;
    const char* pszFile;
    ZuFileID idFile;
    bool bMemory;
    ZURESULT result;
    ZuSrcType eType;
  };
  const Case cases[] = {
      {"no array", false, 55, nullptr, 0, false, ZU_Fail, SrcTypeNone},
      {"other cookie", true, 56, nullptr, 0, true, ZU_Fail, SrcTypeNone},
      {"nothing usable", true, 55, nullptr, 0, false, ZU_Fail, SrcTypeNone},
      {"in memory", true, 55, nullptr, 0, true, ZU_Success, SrcTypeMemory},
      {"by name", true, 55, "voice.fem", 0, false, ZU_Success, SrcTypeFile},
      {"by file ID", true, 55, "voice.fem", 321, false, ZU_Success, SrcTypeFile},
  };
  CZuSource external;
  ASSERT_EQ(ZU_Success, external.SetSource(55, (8u << 16) | 1, nullptr, 0, SrcTypeFile, false, false));
  for (const Case& c : cases) {
    ASSERT_TRUE(Register());
    const long live = MemHooks::LiveCount();
    ZuExternalSourceArray* pArray = nullptr;
    if (c.bArray) {
      ZuExternalSourceInfo info{};
      info.iExternalSrcCookie = c.cookie;
      info.idCodec = 3;
      info.szFile = c.pszFile;
      info.idFile = c.idFile;
      info.pInMemory = c.bMemory ? s_media : nullptr;
      info.uiMemorySize = c.bMemory ? sizeof(s_media) : 0;
      if (!c.bMemory && !c.pszFile) info.uiMemorySize = 1;  // a valid entry that names nothing to play
      ASSERT_EQ(ZU_Success, ZuExternalSourceArray::Create(1, &info, pArray)) << c.pszName;
    }
    EXPECT_EQ(c.result, CZuURenderer::Play(m_pSound, &external, Request(kID, pArray))) << c.pszName;
    if (c.result == ZU_Success) {
      CZuPBI* p = CZuURenderer::m_listCtxs.First();
      ASSERT_NE(nullptr, p);
      const ZuSrcTypeInfo* s = p->GetSrcTypeInfo();
      EXPECT_NE(&external, p->m_pSource);
      EXPECT_TRUE(p->m_bOwnsSource);
      EXPECT_EQ((ZuUInt32)c.eType, (ZuUInt32)s->Type) << c.pszName;
      EXPECT_EQ((3u << 16) | 1, s->dwID);
      EXPECT_TRUE(s->bExternallySupplied);
      if (c.bMemory) {
        EXPECT_EQ(s_media, s->pInMemoryMedia);
      }
      if (c.idFile) {
        EXPECT_EQ(c.idFile, s->mediaInfo.uFileID);
      }
      if (c.pszFile && !c.idFile) {
        EXPECT_TRUE(s->bUseFilenameString);
      }
    }
    m_playing.RemoveItemActiveCount(kID);
    TerminateAllVoices();
    m_params.reset();
    if (pArray) pArray->Release();
    EXPECT_FALSE(m_playing.IsActive(kID)) << c.pszName;
    EXPECT_EQ(live - 1, MemHooks::LiveCount()) << c.pszName;
    m_rec.Clear();
  }
}

}  // namespace

namespace {

// A priority that is not finite changes nothing, so the voice and its limiters keep one key, and
// when the voice ends every limiter is empty and has left the renderer's table.
TEST_F(RendererPlay, ANonFinitePriorityChangeLeavesNoVoiceInTheLimiters) {
  m_pSound->SetMaxNumInstances(4);
  ASSERT_TRUE(Register());
  ASSERT_EQ(ZU_Success, m_pSound->Play(Request()));
  m_playing.RemoveItemActiveCount(kID);
  CZuPBI* p = CZuURenderer::m_listCtxs.First();
  ASSERT_EQ(2u, p->m_LimiterArray.Length()) << "the sound's and the global limiter";
  EXPECT_EQ(2u, CZuURenderer::GetLimiters().Length());
  m_driver.Frame();
  for (ZuReal32 f : {NAN, INFINITY, 120.f, -INFINITY, 30.f}) {
    p->UpdatePriority(f);
    for (CZuLimiter* l : p->m_LimiterArray) {
      ASSERT_EQ(1u, l->Voices().Length());
      EXPECT_EQ(p->GetPriorityKey().priority, l->Voices()[0].key.priority) << f;
    }
  }
  EXPECT_EQ(30.f, p->m_PriorityInfoCurrent.GetCurrent());
  m_driver.uFramesPerVoice = 0;
  m_driver.Frame();
  EXPECT_EQ(1u, EndsOf(kID));
  EXPECT_EQ(0u, CZuURenderer::GetLimiters().Length());
  EXPECT_EQ(0u, CZuURenderer::GetGlobalLimiter().Voices().Length());
  EXPECT_EQ(nullptr, m_pSound->m_pActivityChunk);
}


// A voice starts with its node's priority for its object, read once by the play; a later refresh
// reads the node again and moves the voice in its limiters.
TEST_F(RendererPlay, AVoiceStartsWithItsNodesPriorityAndALaterRefreshFollowsTheNode) {
  m_pSound->SetMaxNumInstances(4);
  m_pSound->SetZuProp(ZuPropID_Priority, 70.f, 0.f, 0.f);
  ASSERT_TRUE(Register());
  ASSERT_EQ(ZU_Success, m_pSound->Play(Request()));
  m_playing.RemoveItemActiveCount(kID);
  CZuPBI* p = CZuURenderer::m_listCtxs.First();
  ASSERT_NE(nullptr, p);
  auto expectPriority = [&](ZuReal32 in_f, const char* in_when) {
    EXPECT_EQ(in_f, p->m_PriorityInfoCurrent.priorityInfo.priority) << in_when;
    EXPECT_EQ(in_f, p->m_PriorityInfoCurrent.GetCurrent()) << in_when;
    ASSERT_EQ(2u, p->m_LimiterArray.Length()) << in_when;
    for (CZuLimiter* l : p->m_LimiterArray) {
      ASSERT_EQ(1u, l->Voices().Length()) << in_when;
      EXPECT_EQ(in_f, l->Voices()[0].key.priority) << in_when;
    }
  };
  expectPriority(70.f, "at start");
  m_pSound->SetZuProp(ZuPropID_Priority, 40.f, 0.f, 0.f);
  p->RefreshParameters(nullptr);
  expectPriority(40.f, "after the node changed");
  m_driver.uFramesPerVoice = 0;
  m_driver.Frame();
  EXPECT_EQ(1u, EndsOf(kID));
}


// The building blocks a caller that makes its own voices uses: the below-threshold behaviour as a
// play resolves it, and the global limit with its reason.
TEST_F(RendererPlay, TheBehaviourAndGlobalLimitBlocksAnswerAsAPlayDecides) {
  struct Case {
    ZuBelowThresholdBehavior eNode;
    bool bInstigator;
    bool bLoops;
    ZuBelowThresholdBehavior eResolved;
  } cases[] = {
      {ZuBelowThresholdBehavior_ContinueToPlay, true, false, ZuBelowThresholdBehavior_ContinueToPlay},
      {ZuBelowThresholdBehavior_KillVoice, true, false, ZuBelowThresholdBehavior_KillVoice},
      {ZuBelowThresholdBehavior_SetAsVirtualVoice, false, false, ZuBelowThresholdBehavior_SetAsVirtualVoice},
      {ZuBelowThresholdBehavior_KillIfOneShotElseVirtual, false, false, ZuBelowThresholdBehavior_SetAsVirtualVoice},
      {ZuBelowThresholdBehavior_KillIfOneShotElseVirtual, true, false, ZuBelowThresholdBehavior_KillVoice},
      {ZuBelowThresholdBehavior_KillIfOneShotElseVirtual, true, true, ZuBelowThresholdBehavior_SetAsVirtualVoice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.eNode << " instigator " << c.bInstigator << " loops " << c.bLoops);
    m_pSound->SetBelowThresholdBehavior(c.eNode);
    m_pSound->SetZuProp(ZuPropID_Loop, (ZuInt32)(c.bLoops ? 0 : 1), 0, 0);
    ZuBelowThresholdBehavior e = ZuBelowThresholdBehavior_ContinueToPlay;
    EXPECT_EQ(c.eResolved != ZuBelowThresholdBehavior_KillVoice,
              CZuURenderer::GetVirtualBehaviorAction(m_pSound, c.bInstigator ? m_pSound : nullptr, e));
    EXPECT_EQ(c.eResolved, e);
  }

  // A maximum of one with one audible voice of priority 50 that dies: an equal priority keeps it.
  m_pSound->SetBelowThresholdBehavior(ZuBelowThresholdBehavior_KillVoice);
  m_pSound->SetZuProp(ZuPropID_Loop, (ZuInt32)1, 0, 0);
  CZuLimiter& global = CZuURenderer::GetGlobalLimiter();
  const ZuUInt16 uSavedMax = global.GetMaxInstances();
  global.SetMaxInstances(1);
  NotificationReason eReason = NotificationReason_None;
  EXPECT_EQ(ZU_Success, CZuURenderer::ValidateLimits(50.f, eReason)) << "room";
  EXPECT_EQ(NotificationReason_PlayFailedGlobalLimit, eReason);
  ASSERT_TRUE(Register());
  ASSERT_EQ(ZU_Success, m_pSound->Play(Request()));
  m_playing.RemoveItemActiveCount(kID);
  eReason = NotificationReason_None;
  EXPECT_EQ(ZU_MustBeVirtualized, CZuURenderer::ValidateLimits(50.f, eReason));
  EXPECT_EQ(NotificationReason_PlayFailedGlobalLimit, eReason);
  global.SetMaxInstances(uSavedMax);
  TerminateAllVoices();
}

}  // namespace

// Continuous random and sequence containers over real PCM sounds on the whole engine: what makes an
// item go on to the next one or not (stops, failed plays, pauses, breaks) and which items may seek.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuContinuousPBI.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZuDynamicSequenceTestFixture.h"

namespace {

// Builds continuous containers, plays them as an action would and records each voice's life while
// the engine steps. The records pile up through a test, so Forget has to run before each case
// whose voices are examined; otherwise those of the case before are counted again.
class ContinuousVoices : public DynamicSequence {
 protected:
  void SetUp() override {
    DynamicSequence::SetUp();
    m_pObj = Object(5);
  }
  // A continuous sequence container over the items (sounds or containers, its children), indexed
  // under in_id; it plays its playlist once.
  CZuRanSeqCntr* Seq(ZuUniqueID in_id, std::vector<ZuUniqueID> in_items,
                     ZuTransitionMode in_eMode = Transition_Disabled, ZuReal32 in_fMs = 0) {
    CZuRanSeqCntr* p = CZuRanSeqCntr::Create(ContainerMode_Sequence, in_id);
    EXPECT_NE(nullptr, p);
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
    m_kept.push_back(p);
    p->Continuous(true);
    p->TransitionMode(in_eMode);
    p->TransitionTime(in_fMs, 0, 0);
    for (ZuUniqueID id : in_items) {
      // An earlier case's container lets the child go.
      CZuParameterNodeBase* pChild =
          static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, id));
      // The child is detached from its old parent before AddChild below gives it a new one. The
      // reference from GetPtrAndAddRef is held until the detaching is done and then given back.
      if (pChild && pChild->ParentNode()) pChild->ParentNode()->RemoveChild(pChild);
      if (pChild) pChild->Release();
      // Each item is entered twice: in the playlist, which sets what is played and in which order,
      // and as a child of the container.
      EXPECT_EQ(ZU_Success, p->AddPlaylistItem(id, 50000));
      EXPECT_EQ(ZU_Success, p->AddChild(FenvoObjectIDext{id, false}));
    }
    return p;
  }
  // As a play action plays it.
  ZURESULT Play(CZuParameterNode* in_p, ZuPlayingID in_playingID = 9) {
    CZuFunctionCritical lock;
    ZuPBIParams params;
    params.bIsFirst = true;
    params.bMidiCheckParent = true;
    params.pInstigator = in_p;
    params.pGameObj = m_pObj;
    params.userParams.Init(ZuCustomParamType{}, in_playingID);
    return in_p->Play(params);
  }
  void Act(CZuParameterNodeBase* in_p, ActionParamType in_eType, ZuTimeMs in_fadeMs = 0) {
    CZuFunctionCritical lock;
    ActionParams params = ZuMakeActionParams(in_eType, m_pObj, 0, in_fadeMs, ZuCurveInterpolation_Linear);
    in_p->ExecuteAction(params);
  }
  // Steps, recording each voice's node, scheduled start frame and the tick after which it was gone.
  struct Life {
    ZuUniqueID node;
    ZuInt64 start;
    ZuInt64 endTick;  // -1 while it plays
  };
  void Watch(ZuUInt32 in_uFrames) {
    for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
      m_engine.Step();
      std::set<ZuUInt32> live;
      for (CZuPBI* p : CZuURenderer::GetVoices()) {
        // Voices are told apart by pipeline ID rather than by node, so a second voice of the same
        // sound gets its own record.
        const ZuUInt32 key = p->GetPriorityKey().pipelineID;
        live.insert(key);
        if (m_index.count(key)) continue;
        m_index[key] = m_lives.size();
        // The start is an absolute frame: the tick times the 1024 frames of a buffer, plus the
        // voice's frame offset. Tick 3 with offset 100 gives 3172.
        m_lives.push_back({p->GetSoundNode()->ID(), (ZuInt64)Tick() * 1024 + p->m_iFrameOffset, -1});
      }
      // A recorded voice missing from the live set has ended; the test for a negative endTick
      // keeps the first tick without it and ignores later ones.
      for (auto& e : m_index)
        if (m_lives[e.second].endTick < 0 && !live.count(e.first)) m_lives[e.second].endTick = Tick();
    }
  }
  std::vector<ZuUniqueID> Nodes() const {
    std::vector<ZuUniqueID> out;
    for (const Life& l : m_lives) out.push_back(l.node);
    return out;
  }
  void Forget() {
    m_lives.clear();
    m_index.clear();
  }
  // The voice of the node, or null.
  static CZuContinuousPBI* VoiceOf(ZuUniqueID in_node) {
    // The first match is returned. The cast relies on the voices in these tests coming from
    // continuous containers.
    for (CZuPBI* p : CZuURenderer::GetVoices())
      if (p->GetSoundNode()->ID() == in_node) return static_cast<CZuContinuousPBI*>(p);
    return nullptr;
  }

  CZuRegisteredObj* m_pObj = nullptr;
  std::vector<Life> m_lives;
  std::map<ZuUInt32, size_t> m_index;
};

TEST_F(ContinuousVoices, OnlyAnItemThatEndsByItselfStartsTheNextOne) {
  Sounds(2, 24000);  // 0.5 s
  struct Case {
    const char* what;
    bool bStop;
    ZuTimeMs fadeMs;
    std::vector<ZuUniqueID> nodes;
    // A 100 ms fade is 4800 frames at 48 per ms, which is 4 whole ticks; with two ticks of slack
    // the voice must end 4 to 6 ticks after the stop.
    ZuInt64 minTicks, maxTicks;  // from the stop to the voice's end
  } cases[] = {
      {"no stop", false, 0, {1, 2}, 0, 0},
      {"a stop at once", true, 0, {1}, 0, 2},
      {"a stop with a fade", true, 100, {1}, 100 * 48 / 1024, 100 * 48 / 1024 + 2},
  };
  ZuUniqueID id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget();
    CZuRanSeqCntr* p = Seq(id++, {1, 2});
    ASSERT_EQ(ZU_Success, Play(p));
    // Only three of the roughly 24 buffers of item 1, so the stop meets it while it plays.
    Watch(3);
    const ZuInt64 stoppedAt = Tick();
    if (c.bStop) Act(p, ActionParamType_Stop, c.fadeMs);
    // 60 buffers are 61440 frames, more than both items need (48000), so a second item that
    // started after a stop would be seen.
    Watch(60);
    EXPECT_EQ(c.nodes, Nodes());
    EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
    EXPECT_EQ(0u, Pending()) << "nothing waits to continue";
    if (c.bStop) {
      ASSERT_EQ(1u, m_lives.size());
      EXPECT_GE(m_lives[0].endTick - stoppedAt, c.minTicks);
      EXPECT_LE(m_lives[0].endTick - stoppedAt, c.maxTicks);
    }
  }
}

TEST_F(ContinuousVoices, AFailedItemStartsTheNextAfterTheLookAheadAndTenFrames) {
  Sounds(2, 2048);
  // Item 3 cannot play: its media is not PCM.
  static ZuUInt8 kJunk[64] = {'J', 'U', 'N', 'K'};
  CZuSound* pBad = CZuSound::Create(3);
  ASSERT_NE(nullptr, pBad);
  ZuMediaInformation info;
  info.sourceID = 78;
  info.uInMemoryMediaSize = sizeof(kJunk);
  info.Type = SrcTypeMemory;
  pBad->m_Source.SetSource(CZuEffectsMgr::kPCMCodecKey, kJunk, info);
  pBad->m_Source.m_sSrcTypeInfo.bExternallySupplied = 1;
  ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, pBad));
  m_kept.push_back(pBad);

  // This is at least 10240 frames, so a 100 ms delay (4800 frames) is raised to it. A 500 ms delay
  // (24000 frames) stays above it as long as the look-ahead is 13 buffers or fewer: 23 * 1024 =
  // 23552.
  const ZuInt64 kMin = (ZuInt64)(g_settings.uContinuousPlaybackLookAhead + 10) * 1024;
  struct Case {
    const char* what;
    ZuUniqueID first;
    ZuReal32 fDelayMs;
    ZuInt64 gap;  // frames from the first item's start to the second's
  } cases[] = {
      {"a played item, no delay: the next follows its last frame", 1, 0, 2048},
      {"a failed item, no delay", 3, 0, kMin},
      {"a failed item, a delay below the minimum", 3, 100, kMin},
      {"a failed item, a delay above the minimum", 3, 500, 24000},
  };
  ZuUniqueID id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget();
    CZuRanSeqCntr* p = Seq(id++, {c.first, 2}, Transition_Delay, c.fDelayMs);
    // The play is run in the next frame, at its start.
    const ZuInt64 uPlayedAt = (ZuInt64)Tick() * 1024;
    ASSERT_EQ(ZU_Success, Play(p));
    // 40 buffers are 40960 frames; the 500 ms delay and the second item together take 26048.
    Watch(40);
    // A failed play never shows in the voice list between frames: the second is the only one.
    ASSERT_EQ(c.first == 3 ? 1u : 2u, m_lives.size());
    if (c.first != 3) {
      EXPECT_EQ(uPlayedAt, m_lives[0].start);
    }
    EXPECT_EQ(2u, m_lives.back().node);
    // The gap is measured from the play call, as a failed first item leaves no record to measure
    // from.
    EXPECT_EQ(c.gap, m_lives.back().start - uPlayedAt);
    EXPECT_EQ(0u, Pending());
  }
}

TEST_F(ContinuousVoices, AnItemThatEndsDuringAPauseFadeStartsTheNextPausedOnTheSameFade) {
  Sounds(3, 24000);
  CZuRanSeqCntr* p = Seq(100, {1, 2, 3});
  ASSERT_EQ(ZU_Success, Play(p));
  Watch(20);
  // Item 1 has four buffers left; the fade takes ten.
  Act(p, ActionParamType_Pause, 200);
  CZuTransition* pFade = VoiceOf(1)->GetPauseResumeTransition();
  ASSERT_NE(nullptr, pFade);
  // Item 1 has 24000 - 20480 = 3520 frames left and the 200 ms fade takes 9600, so after six
  // buffers the item is over while the fade still runs.
  Watch(6);
  ASSERT_EQ((std::vector<ZuUniqueID>{1, 2}), Nodes());
  CZuContinuousPBI* pSecond = VoiceOf(2);
  ASSERT_NE(nullptr, pSecond);
  EXPECT_EQ(nullptr, VoiceOf(1));
  EXPECT_EQ(1u, pSecond->m_ulPauseCount) << "the sequence's pause goes on";
  EXPECT_EQ(pFade, pSecond->GetPauseResumeTransition()) << "the fade goes on, not a new one";
  EXPECT_EQ((ZuUInt32)CtxStatePlay, (ZuUInt32)pSecond->m_State) << "heard while the fade lasts";
  // This makes 16 buffers since the pause, past the ten that the fade takes.
  Watch(10);
  ASSERT_EQ(pSecond, VoiceOf(2));
  EXPECT_EQ((ZuUInt32)CtxStatePause, (ZuUInt32)pSecond->m_State) << "paused at the fade's end";
  EXPECT_EQ(nullptr, pSecond->GetPauseResumeTransition());
  EXPECT_EQ(2u, m_lives.size()) << "a paused item does not end";
  // Longer than the whole of item 2, so item 3 would show up if the pause did not hold.
  Watch(30);
  Act(p, ActionParamType_Resume);
  // What is left of item 2 and the whole of item 3 need at most 48000 frames, or 47 buffers.
  Watch(60);
  EXPECT_EQ((std::vector<ZuUniqueID>{1, 2, 3}), Nodes());
  EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
}

TEST_F(ContinuousVoices, BreakingANestedContainerGoesOnWithTheOuterOne) {
  Sounds(3, 2048);
  CZuRanSeqCntr* pInner = Seq(100, {1, 2});
  CZuRanSeqCntr* pOuter = Seq(101, {100, 3});
  struct Case {
    const char* what;
    // Null breaks nothing; in the last case it is replaced below, once the sound has been looked
    // up.
    CZuParameterNodeBase* pBroken;
    std::vector<ZuUniqueID> nodes;
  } cases[] = {
      {"nothing broken", nullptr, {1, 2, 3}},
      {"the inner container: its next item is skipped", pInner, {1, 3}},
      {"the outer container: nothing more", pOuter, {1}},
      {"the playing sound: the sequence goes on", nullptr, {1, 2, 3}},
  };
  cases[3].pBroken = static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, 1));
  cases[3].pBroken->Release();  // kept by the test
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget();
    ASSERT_EQ(ZU_Success, Play(pOuter));
    // Item 1 lasts two buffers, so the break has to come after the first.
    Watch(1);
    ASSERT_NE(nullptr, VoiceOf(1));
    if (c.pBroken) {
      CZuFunctionCritical lock;
      // The playing sound finishes, and only the given node stops going on: the inner container
      // gives up 2 while the outer one still plays 3. A sound has no further items to give up, so
      // breaking it changes nothing.
      c.pBroken->PlayToEnd(m_pObj, c.pBroken, 0);
    }
    // All three items take 6144 frames, six buffers, so 20 leave room for the whole sequence.
    Watch(20);
    EXPECT_EQ(c.nodes, Nodes());
    EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
    EXPECT_EQ(0u, Pending());
  }
}

TEST_F(ContinuousVoices, SeeksAreRefusedWhereTheyWouldBreakTheTransition) {
  Sounds(2, 48000);
  struct Case {
    ZuTransitionMode eMode;
    bool bFirst;   // the first item seeks
    bool bSecond;  // the second seeks, once it plays beside the first
  } cases[] = {
      {Transition_Disabled, true, false},      {Transition_Delay, true, false},
      {Transition_CrossFadeAmp, false, false}, {Transition_CrossFadePower, false, false},
      {Transition_TriggerRate, false, false},  {Transition_SampleAccurate, true, false},
  };
  ZuUniqueID id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.eMode);
    CZuRanSeqCntr* p = Seq(id++, {1, 2}, c.eMode, 10000);
    ASSERT_EQ(ZU_Success, Play(p));
    Watch(2);
    CZuContinuousPBI* pVoices[2] = {VoiceOf(1), VoiceOf(2)};
    ASSERT_NE(nullptr, pVoices[0]);
    // Only a sample-accurate join has the second voice already.
    ASSERT_EQ(c.eMode == Transition_SampleAccurate, pVoices[1] != nullptr);
    const bool bWanted[2] = {c.bFirst, c.bSecond};
    for (int i = 0; i < 2 && pVoices[i]; ++i) {
      CZuFunctionCritical lock;
      CZuContinuousPBI& v = *pVoices[i];
      EXPECT_EQ(bWanted[i], v.CanSeek()) << i;
      // Cleared before each request, so that the flag tells whether that very request was
      // accepted.
      v.m_bSeekDirty = false;
      v.SeekTimeAbsolute(5, false);
      EXPECT_EQ(bWanted[i], (bool)v.m_bSeekDirty) << i << " by time";
      // 5 ms are 240 frames at 48 per ms; a refused seek leaves the position at 0.
      EXPECT_EQ(bWanted[i] ? 240u : 0u, v.m_uSeekPosition) << i;
      v.m_bSeekDirty = false;
      v.SeekPercent(0.5f, false);
      EXPECT_EQ(bWanted[i], (bool)v.m_bSeekDirty) << i << " by fraction";
    }
    // The cases share sounds 1 and 2, and VoiceOf searches by node, so the old voices must be gone
    // before the next play.
    Act(p, ActionParamType_Stop);
    Watch(2);
    ASSERT_TRUE(CZuURenderer::GetVoices().IsEmpty());
  }
}

}  // namespace

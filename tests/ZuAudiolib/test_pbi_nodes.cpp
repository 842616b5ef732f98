// Voices that play real nodes: global commands with exception lists, behaviours resolved from the
// node, a parameter refresh that takes the node's priority through the limiters, starts from a
// request's pre-computed parameters and re-reads the base positioning, state transitions of nodes,
// the node's settings and effect bypasses as its voices read them, and the largest radius per game
// object.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "support/ZuTestSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuInitialSoundParams.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZuRendererTestFixture.h"
#include "support/ZuTestNodes.h"

namespace {

using ZuTest::TestNode;

class PBINodes : public ZuTest::RendererFixture {
 protected:
  void TearDown() override {
    CZuURenderer::PerformContextNotif();  // voices go before their nodes
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) {
      (*it)->m_pParentNode = nullptr;
      (*it)->m_pBusOutputNode = nullptr;
    }
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) (*it)->Release();
    m_nodes.clear();
    RendererFixture::TearDown();
  }
  TestNode* Node(ZuUniqueID in_id, CZuParameterNodeBase* in_pParent, bool in_bBus = false) {
    TestNode* p = TestNode::Create(in_id, in_bBus);
    EXPECT_NE(nullptr, p);
    p->m_pParentNode = in_pParent;
    m_nodes.push_back(p);
    return p;
  }
  CZuPBI* VoiceOn(CZuParameterNodeBase* in_pNode) {
    CZuPBI* v = NewVoice();
    in_pNode->AddRef();  // the context's, as a play's voice takes it
    v->m_pParamNode = in_pNode;
    CZuURenderer::EnqueueContext(v);
    return v;
  }
  // Parent 1 at -6 dB above child 2 at -3 dB.
  void ParentAndChild(TestNode*& out_p, TestNode*& out_c) {
    out_p = Node(1, nullptr);
    out_c = Node(2, out_p);
    out_p->SetZuProp(ZuPropID_Volume, -6.f, 0.f, 0.f);
    out_c->SetZuProp(ZuPropID_Volume, -3.f, 0.f, 0.f);
  }
  std::vector<TestNode*> m_nodes;
};

TEST_F(PBINodes, AnExceptionCoversTheNodeItsDescendantsAndWhatRoutesThroughAnExceptedBus) {
  TestNode* master = Node(50, nullptr, true);
  TestNode* music = Node(51, nullptr, true);
  music->m_pBusOutputNode = master;  // buses chain through their output bus
  TestNode* top = Node(1, nullptr);
  TestNode* a = Node(2, top);
  TestNode* b = Node(3, nullptr);
  top->m_pBusOutputNode = music;
  std::vector<CZuPBI*> voices = {VoiceOn(a), VoiceOn(b), VoiceOn(top)};
  struct Case {
    const char* what;
    std::vector<FenvoObjectIDext> except;
    std::vector<bool> reached;  // a, b, top
  } cases[] = {
      {"a node and what plays below it", {{1, false}}, {false, true, false}},
      {"a leaf only", {{2, false}}, {false, true, true}},
      {"an ID of the other kind does not match", {{1, true}}, {true, true, true}},
      {"a bus above the output bus", {{50, true}}, {false, true, false}},
      {"an unknown ID", {{99, false}}, {true, true, true}},
  };
  for (const Case& c : cases) {
    ExceptionList list;
    for (const FenvoObjectIDext& e : c.except) ASSERT_NE(nullptr, list.AddLast(e));
    ActionParamsExcept params{};
    static_cast<ActionParams&>(params) =
        ZuMakeActionParams(ActionParamType_Stop, nullptr, 0, 0, ZuCurveInterpolation_Linear);
    params.pExeceptionList = &list;
    for (CZuPBI* v : voices) v->m_bWasStopped = false;
    CZuURenderer::ProcessCommandAnyNodeExcept(params);
    // A voice that has not started stops at once: the stop shows who was reached.
    std::vector<bool> reached;
    for (CZuPBI* v : voices) reached.push_back(v->m_bWasStopped);
    EXPECT_EQ(c.reached, reached) << c.what;
    list.Term();
  }
  for (CZuPBI* v : voices) End(v);
}

TEST_F(PBINodes, BehavioursAreResolvedFromTheNodeOnceAndOneShotsDie) {
  TestNode* n = Node(1, nullptr);
  n->SetBelowThresholdBehavior(ZuBelowThresholdBehavior_KillIfOneShotElseVirtual);
  CZuPBI* v = VoiceOn(n);
  v->m_bVirtualBehaviorCached = false;
  ZuUInt32 q = 9;
  EXPECT_EQ(ZuBelowThresholdBehavior_KillVoice, v->GetVirtualBehavior(q)) << "a sound that does not loop";
  EXPECT_EQ((ZuUInt32)ZuVirtualQueueBehavior_FromElapsedTime, q);
  n->SetBelowThresholdBehavior(ZuBelowThresholdBehavior_SetAsVirtualVoice);
  EXPECT_EQ(ZuBelowThresholdBehavior_KillVoice, v->GetVirtualBehavior(q)) << "cached";
  End(v);
}

// Under a node that loops forever, a one-shot whose play started below it (the sound is its own
// instigator) dies, while one started from the looping node or above goes virtual.
TEST_F(PBINodes, AOneShotIsJudgedUpToItsInstigator) {
  TestNode* top = Node(1, nullptr);
  TestNode* loop = Node(2, top);
  TestNode* sound = Node(3, loop);
  loop->m_bLoopsForever = true;
  top->SetBelowThresholdBehavior(ZuBelowThresholdBehavior_KillIfOneShotElseVirtual);  // the walk ends at the top
  const struct {
    TestNode* instigator;
    ZuBelowThresholdBehavior expected;
  } cases[] = {
      {sound, ZuBelowThresholdBehavior_KillVoice},
      {loop, ZuBelowThresholdBehavior_SetAsVirtualVoice},
      {top, ZuBelowThresholdBehavior_SetAsVirtualVoice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instigator->ID());
    CZuPBI* v = VoiceOn(sound);
    v->m_pInstigator = c.instigator;
    v->m_bVirtualBehaviorCached = false;
    ZuUInt32 q = 0;
    EXPECT_EQ(c.expected, v->GetVirtualBehavior(q));
    End(v);
  }
}

TEST_F(PBINodes, ARefreshTakesTheNodesPriorityThroughTheLimiters) {
  TestNode* n = Node(1, nullptr);
  n->SetZuProp(ZuPropID_Priority, 80.f, 0.f, 0.f);
  CZuPBI* v = VoiceOn(n);
  CZuPBI* w = VoiceOn(Node(2, nullptr));
  for (CZuPBI* p : {v, w}) {
    p->m_bIsExemptedFromLimiter = false;
    p->UpdateLimiters();
  }
  w->UpdatePriority(60.f);
  const CZuLimiter& global = CZuURenderer::GetGlobalLimiter();
  ASSERT_EQ(2u, global.Voices().Length());
  EXPECT_EQ(w, global.Voices()[0].pPBI);
  v->m_mapMutedNodes.SetRatio(ZuMutedMapItem(), 0.5f);  // volatile: a refresh drops it
  v->RefreshParameters(nullptr);
  EXPECT_EQ(80.f, v->m_PriorityInfoCurrent.GetCurrent());
  EXPECT_EQ(80.f, v->m_PriorityInfoCurrent.priorityInfo.priority);
  EXPECT_EQ(v, global.Voices()[0].pPBI) << "moved before it was stored";
  EXPECT_EQ(80.f, global.Voices()[0].key.priority);
  EXPECT_EQ(1.f, v->m_EffectiveParams.fFadeRatio);
  EXPECT_TRUE(v->m_bAreParametersValid);
  End(v);
  End(w);
}

// Parent p (volume -6) above child c (volume -3), a voice on c. A request's parameters gathered on p
// stand in for p and everything above it: the voice adds only what lies below p.
TEST_F(PBINodes, ARequestsPrecomputedParametersStandInForTheNodeTheyCameFromAndAbove) {
  TestNode *p, *c;
  ParentAndChild(p, c);
  ZuMutedMapItem mute;
  mute.m_Identifier = p;
  TestNode* otherBus = Node(60, nullptr, true);
  struct Case {
    const char* what;
    CZuParameterNodeBase* pFrom;     // null: none computed
    CZuParameterNodeBase* pBus;      // the bus they were gathered for
    bool bPlayDirectly;
    float volume, pitch, fade;
  } cases[] = {
      {"none computed: all gathered here", nullptr, nullptr, false, -9.f, 0.f, 1.f},
      {"from the parent: copied, the child added", p, nullptr, false, -23.f, 100.f, 0.5f},
      {"from the voice's own node: nothing added", c, nullptr, false, -20.f, 100.f, 0.5f},
      {"for another bus: gathered here", p, otherBus, false, -9.f, 0.f, 1.f},
  };
  for (const Case& k : cases) {
    ZuInitialSoundParams init;
    if (k.pFrom) {
      init.soundParams.Reset(false);
      init.soundParams.fVolume = -20.f;  // not what p would give: shows they were copied
      init.ranges.PitchOffset = 100.f;
      init.mutedMap.SetRatio(mute, 0.5f);
      init.pParamsValidFromNode = k.pFrom;
      init.pControlBus = k.pBus;
    }
    CZuPBI* v = VoiceOn(c);
    v->RefreshParameters(&init);
    EXPECT_FLOAT_EQ(k.volume, v->m_EffectiveParams.fVolume) << k.what;
    EXPECT_FLOAT_EQ(k.pitch, v->m_EffectiveParams.fPitch) << k.what;
    EXPECT_FLOAT_EQ(k.fade, v->m_EffectiveParams.fFadeRatio) << k.what;
    EXPECT_TRUE(v->m_bAreParametersValid) << k.what;
    End(v);
    CZuURenderer::PerformContextNotif();
  }
  // A voice that plays directly takes none of them.
  ZuInitialSoundParams init;
  init.soundParams.fVolume = -20.f;
  init.pParamsValidFromNode = p;
  CZuPBI* v = VoiceOn(c);
  v->m_bPlayDirectly = true;
  v->RefreshParameters(&init);
  EXPECT_EQ(0.f, v->m_EffectiveParams.fVolume);
  End(v);
}

TEST_F(PBINodes, PopulatingGathersEachNodeOnceAndANestedNodeOnlyAddsItsOwnPart) {
  TestNode *p, *c;
  ParentAndChild(p, c);
  ZuPBIParams request;
  EXPECT_EQ(ZU_Success, request.PopulateInitialSoundParams(p)) << "no carriage: nothing to do";
  ZuInitialSoundParams init;
  request.pInitialSoundParams = &init;
  ASSERT_EQ(ZU_Success, request.PopulateInitialSoundParams(p));
  ASSERT_EQ(ZU_Success, request.PopulateInitialSoundParams(p));
  EXPECT_FLOAT_EQ(-6.f, init.soundParams.fVolume) << "once per node";
  EXPECT_EQ(static_cast<CZuParameterNodeBase*>(p), init.pParamsValidFromNode);
  ASSERT_EQ(ZU_Success, request.PopulateInitialSoundParams(c));
  EXPECT_FLOAT_EQ(-9.f, init.soundParams.fVolume) << "the parent is not walked again";
  // A child request copies them; a voice on c then adds nothing more.
  ZuInitialSoundParams copy;
  ASSERT_EQ(ZU_Success, copy.DoCopy(init));
  init.Term();
  CZuPBI* v = VoiceOn(c);
  v->RefreshParameters(&copy);
  EXPECT_FLOAT_EQ(-9.f, v->m_EffectiveParams.fVolume);
  End(v);
  // A MIDI request keeps per-note parameters: nothing is gathered for it.
  ZuInitialSoundParams midi;
  request.pInitialSoundParams = &midi;
  request.midiEvent.byType = 0x90;
  request.midiEvent.byChan = 0;
  EXPECT_EQ(ZU_Success, request.PopulateInitialSoundParams(p));
  EXPECT_FALSE(midi.IsComputed());
}

TEST_F(PBINodes, ARefreshReReadsTheBasePositioningFromTheNode) {
  TestNode* p = Node(1, nullptr);
  TestNode* c = Node(2, p);
  p->SetZuProp(ZuPropID_Positioning_Pan_X_2D, 30.f, 0.f, 0.f);
  CZuPBI* v = VoiceOn(c);
  v->m_BasePosParams.m_fPAN_X_2D = 77.f;
  v->m_Prev2DParams.m_fPAN_X_2D = 30.f;
  v->RefreshParameters(nullptr);
  EXPECT_EQ(30.f, v->m_BasePosParams.m_fPAN_X_2D) << "from the positioning node, the top";
  EXPECT_EQ(101.f, v->m_Prev2DParams.m_fPAN_X_2D) << "the panner recomputes";
  p->SetZuProp(ZuPropID_Positioning_Pan_X_2D, 10.f, 0.f, 0.f);
  v->RefreshParameters(nullptr);
  EXPECT_EQ(10.f, v->m_BasePosParams.m_fPAN_X_2D);
  End(v);
}

// The set-up reads the positioning once for its first refresh; every refresh after it reads the
// node again, a full one its settings too.
TEST_F(PBINodes, AStartReadsThePositioningOnceAndLaterRefreshesReadItAgain) {
  TestNode* p = Node(1, nullptr);
  TestNode* c = Node(2, p);
  p->SetZuProp(ZuPropID_Positioning_Pan_X_2D, 30.f, 0.f, 0.f);
  p->SetZuProp(ZuPropID_Positioning_CenterPercent, 40.f, 0.f, 0.f);
  CZuPBI* v = VoiceOn(c);
  NotificationReason eReason = NotificationReason_None;
  bool bUnder = false;
  ASSERT_EQ(ZU_Success, v->PreInit(0.f, nullptr, true, eReason, nullptr, bUnder));
  EXPECT_TRUE(v->m_bAreParametersValid);
  EXPECT_EQ(30.f, v->m_BasePosParams.m_fPAN_X_2D);
  EXPECT_EQ(40.f, v->m_BasePosParams.m_fCenterPCT);
  p->SetZuProp(ZuPropID_Positioning_Pan_X_2D, 10.f, 0.f, 0.f);
  p->SetZuProp(ZuPropID_Positioning_CenterPercent, 20.f, 0.f, 0.f);
  v->RecalcNotification(false);
  v->RefreshStaleParameters();
  EXPECT_EQ(10.f, v->m_BasePosParams.m_fPAN_X_2D) << "a plain refresh reads the pans again";
  p->SetZuProp(ZuPropID_Positioning_Pan_X_2D, 5.f, 0.f, 0.f);
  v->RecalcNotification(true);
  v->RefreshStaleParameters();
  EXPECT_EQ(5.f, v->m_BasePosParams.m_fPAN_X_2D);
  EXPECT_EQ(20.f, v->m_BasePosParams.m_fCenterPCT);
  End(v);
}

TEST_F(PBINodes, AMasterPauseOrResumeWithExceptionsReachesTheStateTransitionsOfEachNodeNotExcepted) {
  TestNode* a = Node(1, nullptr);
  TestNode* b = Node(2, nullptr);
  ASSERT_EQ(ZU_Success, CZuURenderer::AddToActiveNodes(a));
  ASSERT_EQ(ZU_Success, CZuURenderer::AddToActiveNodes(b));
  ExceptionList list;
  ASSERT_NE(nullptr, list.AddLast(FenvoObjectIDext{2, false}));
  struct Case {
    const char* what;
    ActionParamType eType;
    bool bStates, bMaster;
    const char* reached;  // the call a's transitions get; null for none
  } cases[] = {
      {"pause", ActionParamType_Pause, true, true, "CZuStateAware::PauseTransitions"},
      {"resume", ActionParamType_Resume, true, true, "CZuStateAware::ResumeTransitions"},
      {"not asked for", ActionParamType_Pause, false, true, nullptr},
      {"not a master call", ActionParamType_Pause, true, false, nullptr},
      {"a stop", ActionParamType_Stop, true, true, nullptr},
  };
  for (const Case& k : cases) {
    ActionParamsExcept params{};
    static_cast<ActionParams&>(params) = ZuMakeActionParams(k.eType, nullptr, 0, 0, ZuCurveInterpolation_Linear);
    params.bApplyToStateTransitions = k.bStates;
    params.bIsMasterCall = k.bMaster;
    params.pExeceptionList = &list;
    ZuTestSeamCalls::Reset();
    CZuURenderer::ProcessCommandAnyNodeExcept(params);
    const ZuUInt32 n =
        ZuTestSeamCalls::Count("CZuStateAware::PauseTransitions") + ZuTestSeamCalls::Count("CZuStateAware::ResumeTransitions");
    if (!k.reached) {
      EXPECT_EQ(0u, n) << k.what;
      continue;
    }
    ASSERT_EQ(1u, n) << k.what << ": the excepted node keeps its transitions";
    const ZuUInt32 i = ZuTestSeamCalls::Find(k.reached);
    ASSERT_LT(i, ZuTestSeamCalls::Size()) << k.what;
    EXPECT_EQ((ZuUInt64)(ZuUIntPtr)static_cast<CZuStateAware*>(a), ZuTestSeamCalls::At(i).uArg) << k.what;
  }
  list.Term();
  CZuURenderer::RemoveFromActiveNodes(a);
  CZuURenderer::RemoveFromActiveNodes(b);
  CZuURenderer::GarbageCollectActiveNodes();
}

// A real sound's voices read its loop crossfade, trims and fades; without a sound they get the
// defaults. Bypass changes reach the sound's voices of the game object, or all of them.
TEST_F(PBINodes, VoicesReadTheSoundsSettingsAndItsBypassChangesReachTheVoicesOfTheObject) {
  CZuPBI* bare = NewVoice();
  ZuCurveInterpolation up, down, in, out;
  bare->LoopCrossfadeCurveShape(up, down);
  EXPECT_EQ(ZuCurveInterpolation_Sine, up);
  EXPECT_EQ(ZuCurveInterpolation_SineRecip, down);
  float fBegin = 9.f, fEnd = 9.f;
  bare->GetTrimSeconds(fBegin, fEnd);
  EXPECT_EQ(0.f, fBegin + fEnd);
  EXPECT_EQ(0.f, bare->GetLoopCrossfadeSeconds());
  EXPECT_EQ(0u, bare->GetBusOutputProfilingID()) << "no bus";
  End(bare);

  CZuSound* s = CZuSound::Create(3);
  ASSERT_NE(nullptr, s);
  s->SetZuProp(ZuPropID_LoopCrossfadeDuration, 0.25f, 0.f, 0.f);
  s->SetZuProp(ZuPropID_CrossfadeUpCurve, (ZuInt32)ZuCurveInterpolation_Linear, 0, 0);
  s->SetZuProp(ZuPropID_TrimInTime, 0.5f, 0.f, 0.f);
  s->SetZuProp(ZuPropID_TrimOutTime, -0.75f, 0.f, 0.f);
  s->SetZuProp(ZuPropID_FadeInTime, 2.f, 0.f, 0.f);
  s->SetZuProp(ZuPropID_FadeOutCurve, (ZuInt32)ZuCurveInterpolation_Exp1, 0, 0);
  CZuBus* bus = CZuBus::Create(50);
  ASSERT_NE(nullptr, bus);
  s->m_pBusOutputNode = bus;
  ASSERT_TRUE(s->EnableActivityChunk());
  CZuRegisteredObj* pObjA = CZuRegisteredObj::Create(1);
  CZuRegisteredObj* pObjB = CZuRegisteredObj::Create(2);
  ASSERT_TRUE(pObjA && pObjB);
  CZuPBI* va = VoiceOn(s);
  CZuPBI* vb = VoiceOn(s);
  va->m_rtpcKey.pGameObj = pObjA;
  vb->m_rtpcKey.pGameObj = pObjB;
  for (CZuPBI* v : {va, vb}) {
    v->m_bWasPlayCountDecremented = true;  // never counted
    s->m_pActivityChunk->m_listPBI.AddFirst(v);
  }

  EXPECT_EQ(0.25f, va->GetLoopCrossfadeSeconds());
  va->LoopCrossfadeCurveShape(up, down);
  EXPECT_EQ(ZuCurveInterpolation_Linear, up);
  EXPECT_EQ(ZuCurveInterpolation_SineRecip, down);
  va->GetTrimSeconds(fBegin, fEnd);
  EXPECT_EQ(0.5f, fBegin);
  EXPECT_EQ(-0.75f, fEnd);
  va->GetSourceFade(fBegin, in, fEnd, out);
  EXPECT_EQ(2.f, fBegin);
  EXPECT_EQ(ZuCurveInterpolation_Sine, in);
  EXPECT_EQ(0.f, fEnd);
  EXPECT_EQ(ZuCurveInterpolation_Exp1, out);
  EXPECT_EQ(50u, va->GetBusOutputProfilingID());

  s->NotifyBypassAllFX(true, pObjA);
  EXPECT_EQ(1, va->m_EffectiveParams.iBypassAllFX);
  EXPECT_EQ(0, vb->m_EffectiveParams.iBypassAllFX) << "another object's voice";
  s->NotifyBypassAllFX(true, nullptr);
  EXPECT_EQ(1, vb->m_EffectiveParams.iBypassAllFX) << "no object: every voice";
  s->NotifyBypassAllFX(false, nullptr);
  EXPECT_EQ(0, va->m_EffectiveParams.iBypassAllFX + vb->m_EffectiveParams.iBypassAllFX);
  s->NotifyBypassFX(2, true, nullptr);  // not connected to the lower engine: nothing to forward
  s->NotifyBypassFX(nullptr);

  for (CZuPBI* v : {va, vb}) {
    s->m_pActivityChunk->m_listPBI.Remove(v);
    v->m_rtpcKey.pGameObj = nullptr;
    End(v);
  }
  CZuURenderer::PerformContextNotif();
  s->m_pBusOutputNode = nullptr;
  s->CheckAndDeleteActivityChunk();
  pObjA->Release();
  pObjB->Release();
  s->Release();
  bus->Release();
}

}  // namespace

// Voices that play real nodes: global commands with exception lists, behaviours resolved from the
// node, and a parameter refresh that takes the node's priority through the limiters.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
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

}  // namespace

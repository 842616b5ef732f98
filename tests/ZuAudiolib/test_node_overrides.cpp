// A node's values, effects and metadata changed while it plays: overrides per game object and for
// all, ramped by transitions or set at once, what the voices are told, and the metadata that applies
// to a node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuMetadataChunk.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestFxSettings.h"
#include "support/ZuTestNodes.h"

using namespace ZuTest;

namespace {

// Writes down, in order, each notification it receives, as text with a trailing space: bypassing
// slot 2 gives "slot2=1 ". The tests compare the whole string, so a missing, repeated or reordered
// notification shows up as a mismatch.
class BypassNode : public TestNode {
 public:
  // The storage comes from the engine's memory manager and the object is built in place, so a
  // failed allocation gives null. The constructor is private, which leaves this as the way to make
  // a node.
  static BypassNode* Create(ZuUniqueID in_id, bool in_bBus = false) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(BypassNode));
    return p ? ::new (p) BypassNode(in_id, in_bBus) : nullptr;
  }
  // The game object is ignored, so the notes tell which slot was notified but not for whom.
  void NotifyBypassFX(ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj*) override {
    notes += "slot" + std::to_string(in_uSlot) + "=" + std::to_string(in_bBypass) + " ";
  }
  void NotifyBypassAllFX(bool in_bBypass, CZuRegisteredObj*) override {
    notes += "all=" + std::to_string(in_bBypass) + " ";
  }
  void UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj*) override { notes += "fx" + std::to_string(in_uSlot) + " "; }
  std::string notes;

 private:
  BypassNode(ZuUniqueID in_id, bool in_bBus) : TestNode(in_id, in_bBus) {}
};

class NodeOverrides : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    m_pObj = CZuRegisteredObj::Create(3);
    ASSERT_NE(nullptr, m_pObj);
  }
  // Order matters here. The tests assign parent and bus pointers directly, without taking a
  // reference, so all links are cut in a loop of their own before the first node goes; otherwise a
  // node could still point at one already released. Nodes and game object go while the engine
  // runs, and StopHost comes last because its result tells whether blocks are left.
  void TearDown() override {
    for (BypassNode* p : m_nodes) {
      p->m_pParentNode = nullptr;
      p->m_pBusOutputNode = nullptr;
    }
    for (BypassNode* p : m_nodes) p->Release();
    m_pObj->Release();
    m_engine.Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }
  // Registers the node under busses or audio nodes according to in_bBus. The reference from
  // creation belongs to the fixture and is dropped in TearDown, so tests must not release what
  // they get here.
  BypassNode* Node(ZuUniqueID in_id, bool in_bBus = false) {
    BypassNode* p = BypassNode::Create(in_id, in_bBus);
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(in_bBus ? CZuIndexable::Busses : CZuIndexable::AudioNode, p));
    m_nodes.push_back(p);
    return p;
  }
  // A null object selects the overrides that hold for all objects. Null comes back both when there
  // is no set of overrides yet and when the set lacks the property.
  static const ZuSISValue* Value(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pObj, ZuPropID in_eProp) {
    const CZuSIS* p = in_pObj ? in_pNode->m_sisOwner.GetSIS(in_pObj) : in_pNode->m_sisOwner.GetGlobalSIS();
    return p ? p->FindSISValue(in_eProp) : nullptr;
  }

  Engine m_engine;
  CZuRegisteredObj* m_pObj = nullptr;
  std::vector<BypassNode*> m_nodes;
};

TEST_F(NodeOverrides, ValuesRampAreRetargetedAndSetIndependentOfTheNodesOwn) {
  BypassNode* n = Node(10);
  n->SetZuProp(ZuPropID_Volume, nullptr, ZuValueMeaning_Offset, 6.f, ZuCurveInterpolation_Linear, 1000);
  const ZuSISValue* v = Value(n, nullptr, ZuPropID_Volume);
  ASSERT_NE(nullptr, v);
  CZuTransition* pRamp = v->pTransition;
  ASSERT_NE(nullptr, pRamp) << "a ramp, not a jump";
  // Ten steps must end inside the ramp, so that the value is found strictly between 0 and 6 and
  // the next call has a running transition to retarget.
  m_engine.Step(10);
  v = Value(n, nullptr, ZuPropID_Volume);
  EXPECT_GT(v->fValue, 0.f);
  EXPECT_LT(v->fValue, 6.f);
  n->SetZuProp(ZuPropID_Volume, nullptr, ZuValueMeaning_Offset, 3.f, ZuCurveInterpolation_Linear, 1000);
  EXPECT_EQ(pRamp, Value(n, nullptr, ZuPropID_Volume)->pTransition) << "the same transition, retargeted";

  // The node's own volume becomes -3. An independent value names the wanted total, so the override
  // stores the difference: -10 - (-3) = -7.
  n->SetZuProp(ZuPropID_Volume, -3.f, 0.f, 0.f);
  n->SetZuProp(ZuPropID_Volume, m_pObj, ZuValueMeaning_Independent, -10.f, ZuCurveInterpolation_Linear, 0);
  ASSERT_NE(nullptr, Value(n, m_pObj, ZuPropID_Volume));
  EXPECT_FLOAT_EQ(-7.f, Value(n, m_pObj, ZuPropID_Volume)->fValue);

  // Resetting: the object's override at once, the global one with the given time.
  n->ResetZuProp(ZuPropID_Volume, ZuCurveInterpolation_Linear, 500);
  EXPECT_FLOAT_EQ(0.f, Value(n, m_pObj, ZuPropID_Volume)->fValue);
  EXPECT_EQ(nullptr, Value(n, m_pObj, ZuPropID_Volume)->pTransition);
  EXPECT_NE(nullptr, Value(n, nullptr, ZuPropID_Volume)->pTransition);
}

TEST_F(NodeOverrides, MuteAtOnceAndUnmuteWithoutOverride) {
  BypassNode* n = Node(10);
  // This comes before the mute on purpose: once muted, the object has a stored ratio, and the same
  // call then starts a ramp back from 0.
  n->Unmute(m_pObj, ZuCurveInterpolation_Linear, 100);
  EXPECT_EQ(nullptr, n->m_sisOwner.GetSIS(m_pObj)) << "nothing to unmute";
  n->Mute(m_pObj, ZuCurveInterpolation_Linear, 0);
  const ZuSISValue* v = Value(n, m_pObj, ZuPropID_MuteRatio);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(0.f, v->fValue);
  EXPECT_EQ(nullptr, v->pTransition);
  n->Unmute(m_pObj, ZuCurveInterpolation_Linear, 100);
  EXPECT_NE(nullptr, Value(n, m_pObj, ZuPropID_MuteRatio)->pTransition);
}

TEST_F(NodeOverrides, BypassesDrivenByACurveAreStoredButNotNotified) {
  BypassNode* n = Node(10);
  // With constant interpolation the curve is a switch: 0 up to the second point, 1 from there on.
  // The point count given in params must match this array.
  const ZuRTPCGraphPoint pts[2] = {{0.f, 0.f, ZuCurveInterpolation_Constant}, {1.f, 1.f, ZuCurveInterpolation_Constant}};
  const ZuRtpcCurveParams params = {ZuGameSyncType_GameParameter, ZuRtpcAccum_Exclusive, ZuCurveScaling_None, 9,
                                    ZuPropID_BypassFX + 512, 1, 2};
  ASSERT_EQ(ZU_Success, n->AddRtpcCurve(params, pts));
  // A null object means the bypass is set for all objects.
  n->BypassFX(2, true, nullptr, false);
  EXPECT_EQ("", n->notes) << "slot 2's bypass follows its curve";
  const ZuEffectSlot* pSlot = n->m_sisOwner.GetGlobalSIS()->m_effectSlots.Get(2);
  ASSERT_NE(nullptr, pSlot);
  EXPECT_TRUE(pSlot->bBypass) << "stored all the same";
  n->BypassFX(1, true, m_pObj, false);
  EXPECT_EQ("slot1=1 ", n->notes) << "another slot's parameter is not driven";
  n->notes.clear();
  n->BypassAllFX(true, nullptr, false);
  EXPECT_EQ("all=1 ", n->notes);
  n->notes.clear();
  n->ResetAllBypassFX(nullptr);
  // Just the six characters of "all=0 " are compared; notes that may follow for single slots are
  // left open.
  EXPECT_EQ("all=0 ", n->notes.substr(0, 6));
}

TEST_F(NodeOverrides, RenderedSlotsRefuseEffectChanges) {
  BypassNode* n = Node(10);
  // Both ways of changing a rendered slot are tried below: an override and a change of the node's
  // own effect. Each must return the same refusal.
  ASSERT_EQ(ZU_Success, n->m_effectSlots.SetAsRendered(1, true));
  EXPECT_EQ(ZU_RenderedFX, n->OverrideFX(1, 55, true, nullptr, false));
  EXPECT_EQ(ZU_RenderedFX, n->SetFX(1, 55, true, SharedSetOverride_SDK));
  EXPECT_EQ(ZU_Success, n->OverrideFX(300, 55, true, nullptr, false)) << "slots above 254 are ignored";
  n->notes.clear();
  EXPECT_EQ(ZU_Success, n->OverrideFX(3, 55, true, m_pObj, false));
  EXPECT_EQ("fx3 ", n->notes);
  // The refused call on slot 1 and the ignored one on slot 300 were both made for all objects, so
  // this also shows that neither left a global set of overrides behind.
  EXPECT_EQ(nullptr, n->m_sisOwner.GetGlobalSIS()) << "one object's override stays its own";
}

TEST_F(NodeOverrides, EffectsResolveOnTheEffectNode) {
  BypassNode* top = Node(10);
  BypassNode* child = Node(11);
  child->m_pParentNode = top;
  CZuFxBase* pFx = MakeEffect(77, true, 0, {901, 902});
  ASSERT_EQ(ZU_Success, top->SetFX(0, 77, true, SharedSetOverride_SDK));
  ZuFXDesc desc;
  child->GetFX(0, desc, nullptr);
  EXPECT_EQ(pFx, desc.pFx) << "a node that does not override effects asks its parent";
  // The effect has two media, so index 1 gives the second, 902, and index 2 is the first one past
  // the end, answered with all bits set.
  ZuUInt32 media = 0;
  child->GetFXDataID(0, 1, media);
  EXPECT_EQ(902u, media);
  child->GetFXDataID(0, 2, media);
  EXPECT_EQ(0xFFFFFFFFu, media);
  // From here the child answers from its own slot 0, which is empty, and the parent's effect no
  // longer shows through.
  child->OverrideFXParent(true);
  child->GetFX(0, desc, nullptr);
  EXPECT_EQ(nullptr, desc.pFx);
  EXPECT_TRUE(top->IsEffectUsingMedia(0, 901));
  EXPECT_FALSE(top->IsEffectUsingMedia(0, 903));
  desc.Reset();
  pFx->Release();
}

TEST_F(NodeOverrides, MetadataOfTheMetadataNodeThenOfTheBusesUpToTheMixingOne) {
  BypassNode* parent = Node(20);
  BypassNode* node = Node(21);
  BypassNode* b1 = Node(30, true);
  BypassNode* b2 = Node(31, true);
  // This bus is not in m_nodes, so TearDown knows nothing of it and the test has to release it.
  TestBus* mixing = TestBus::Create(32);  // mixes
  ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::Busses, mixing));
  node->m_pParentNode = parent;
  parent->m_pBusOutputNode = b1;
  b1->m_pBusOutputNode = b2;
  b2->m_pBusOutputNode = mixing;
  // Entry i goes to index i as a shared item. A failed ASSERT in here leaves the lambda only, and
  // the test goes on.
  auto fill = [](CZuParameterNodeBase* n, std::vector<ZuUniqueID> ids) {
    std::vector<ZuEffectUpdate> u;
    for (size_t i = 0; i < ids.size(); ++i) u.push_back({ids[i], (ZuUInt8)i, true});
    ASSERT_EQ(ZU_Success, n->UpdateMetadata((ZuUInt32)u.size(), u.data(), SharedSetOverride_SDK));
  };
  fill(parent, {101, 102});
  fill(node, {111});
  fill(b1, {131});
  fill(b2, {132});
  fill(mixing, {133});
  parent->OverrideMetadataParent(true);
  std::vector<CZuFxBase*> fx;
  for (ZuUniqueID id : {101u, 102u, 111u, 131u, 132u, 133u}) fx.push_back(MakeEffect(id, true));

  EXPECT_EQ(4u, node->GetNumMetadata()) << "the ancestor's two, then b1 and b2; the node's own is not used";
  ZuFXDesc descs[8];
  ASSERT_EQ(4u, node->GetMetadataArray(descs, 8));
  const ZuUniqueID expected[4] = {101, 102, 131, 132};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(nullptr, descs[i].pFx);
    EXPECT_EQ(expected[i], descs[i].pFx->ID()) << i;
    EXPECT_EQ(0, descs[i].iBypassed);
  }
  // The walk now stops at the node: its single entry 111, then 131 and 132 from the two buses,
  // makes 3. The mixing bus ends the walk and its 133 is never counted.
  node->OverrideMetadataParent(true);
  EXPECT_EQ(3u, node->GetNumMetadata()) << "its own now";
  EXPECT_EQ(2u, b1->GetNumMetadata()) << "a bus: itself, then its parent buses";

  // A count change empties the entries first; an index past the count is refused.
  ZuEffectUpdate two[2] = {{0, 0, false}, {5, 1, false}};
  ASSERT_EQ(ZU_Success, parent->UpdateMetadata(2, two, SharedSetOverride_SDK));
  EXPECT_EQ(0u, parent->Metadata()->aMetadata[0].id);
  EXPECT_EQ(5u, parent->Metadata()->aMetadata[1].id);
  // With two entries the valid indices are 0 and 1, so 2 is the first to be refused.
  EXPECT_EQ(ZU_InvalidParameter, parent->SetMetadata(2, 9, true, SharedSetOverride_SDK));
  EXPECT_EQ(ZU_InvalidParameter, parent->UpdateMetadata(2, nullptr, SharedSetOverride_SDK));
  // A null array is accepted with a count of 0, where it clears the list, and refused with a count
  // of 2 above.
  ASSERT_EQ(ZU_Success, parent->UpdateMetadata(0, nullptr, SharedSetOverride_SDK));
  EXPECT_EQ(0u, parent->Metadata()->numMetadata);
  // The descriptions are cleared before the effects they point to are released.
  for (ZuFXDesc& d : descs) d.Reset();
  for (CZuFxBase* p : fx) p->Release();
  // The mixing bus goes before TearDown cuts the other links, so b2 must stop pointing at it
  // first.
  b2->m_pBusOutputNode = nullptr;
  mixing->Release();
}

}  // namespace

// Parameter targets: which nodes and buses a target registers on, what reaches it from each, per
// game object, from game syncs and states, and what happens when a node's curves change under it.
#include <gtest/gtest.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuParamTarget.h"
#include "ZU/SoundEngine/Common/ZuStateAware.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestNodes.h"

using ZuTest::MemHooks;
using ZuTest::TestBus;
using ZuTest::TestNode;

namespace {

// Property numbers, used as bit positions in the registration masks. The volume of a bus has two:
// 4 is what a bus pushes, and 13 is what a target hears when the push comes from a bus above its
// root.
constexpr ZuUInt32 kVolume = 0, kUserAux0 = 8, kBusVolume = 4, kOutputBusVolume = 13;
// The cast comes before the shift, so the shift is done in the width of the mask type and not in
// that of the literal.
constexpr ZuPropertyBitArray Bit(ZuUInt32 p) { return (ZuPropertyBitArray)1 << p; }

// One call of UpdateTargetParam. The delivered and the pushed property are kept apart because a
// target may hear a value under another number than the node pushed, as with the volume of a bus
// above.
struct Update {
  ZuUniqueID node;
  ZuUInt32 delivered;
  ZuUInt32 pushed;
  float value;
  float delta;
  ZuParamSourceInfo::Type type;
  ZuUInt32 sourceID;
  // Floats are compared exactly, so the tests use whole numbers whose sums and differences carry
  // no rounding.
  bool operator==(const Update& o) const {
    return node == o.node && delivered == o.delivered && pushed == o.pushed && value == o.value && delta == o.delta &&
           type == o.type && sourceID == o.sourceID;
  }
};
// GoogleTest finds this by the namespace of Update and prints readable fields when two lists of
// updates differ.
void PrintTo(const Update& u, std::ostream* os) {
  *os << "{node " << u.node << ", " << u.delivered << "/" << u.pushed << ", " << u.value << ", " << u.delta << ", type "
      << (int)u.type << ", source " << u.sourceID << "}";
}

// A target that keeps each update in the order of arrival, so a test can compare the whole list
// and catch extra, missing and reordered deliveries alike.
class RecordingTarget : public CZuParamTarget {
 public:
  RecordingTarget(CZuRegisteredObj* in_pObj, ZuPropertyBitArray in_wanted, bool in_bBus = true)
      : CZuParamTarget(KeyOf(in_pObj)), m_wanted(in_wanted), m_bBus(in_bBus) {}
  ZuPropertyBitArray GetTargetedParamsSet() const override { return m_wanted; }
  bool RegisterToBusHierarchy() const override { return m_bBus; }
  void UpdateTargetParam(const ZuParamSourceInfo& in_src, ZuUInt32 in_delivered, ZuUInt32 in_pushed, ZuReal32 in_fValue,
                         ZuReal32 in_fDelta) override {
    m_updates.push_back({in_src.nodeID, in_delivered, in_pushed, in_fValue, in_fDelta, in_src.type, in_src.sourceID});
  }
  // Notifications go into a mask of their own and leave no entry in m_updates, so the two ways of
  // being told can be checked apart.
  void NotifyParamsChanged(bool, const ZuPropertyBitArray& in_bits) override { m_notified |= in_bits; }
  // Only the game object is set, the rest of the key stays at its defaults. It is static because
  // the base constructor needs the key before this object's own members exist.
  static ZuRTPCKey KeyOf(CZuRegisteredObj* in_pObj) {
    ZuRTPCKey k;
    k.pGameObj = in_pObj;
    return k;
  }

  ZuPropertyBitArray m_wanted;
  bool m_bBus;
  std::vector<Update> m_updates;
  ZuPropertyBitArray m_notified = 0;
};

// Made-up addresses that serve as identities, with no object behind them: Obj(0) is 0x100, Obj(1)
// is 0x200. They rise with the index, which the test of the sort order relies on. Code that looks
// inside the object must not be given one of these.
CZuRegisteredObj* Obj(int i) { return reinterpret_cast<CZuRegisteredObj*>((uintptr_t)(0x100 * (i + 1))); }

ZuRTPCGraphPoint P(float x, float y) { return ZuRTPCGraphPoint{x, y, ZuCurveInterpolation_Linear}; }

// A game-parameter curve on the volume.
ZuRtpcCurveParams VolumeCurve(ZuRtpcID in_rtpcID, ZuUInt32 in_curveID, ZuUInt32 in_numPoints) {
  // Value-initialised, so fields not named below are zero.
  ZuRtpcCurveParams cp{};
  cp.rtpcType = ZuGameSyncType_GameParameter;
  cp.rtpcAccum = ZuRtpcAccum_Additive;
  cp.scaling = ZuCurveScaling_None;
  cp.rtpcID = in_rtpcID;
  cp.paramID = kVolume;
  cp.curveID = in_curveID;
  cp.numPoints = in_numPoints;
  return cp;
}

class ParamTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken after the memory manager has started, so its own blocks do not count as the test's.
    m_baseline = MemHooks::LiveCount();
    g_pGameSyncMgr = &m_gameSyncs;
  }
  void TearDown() override {
    // The targets are locals of the test bodies and are destroyed before TearDown runs. A root
    // still listed here means that a target's destruction did not take it out, so tests may end
    // without unregistering.
    EXPECT_EQ(0u, CZuParamTarget::NumRoots());
    // Links are cleared on all nodes before the first one is released. With both steps in one
    // loop, a node could be released while another still points to it.
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) {
      (*it)->m_pParentNode = nullptr;
      (*it)->m_pBusOutputNode = nullptr;
    }
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) (*it)->Release();
    m_gameSyncs.Term();
    g_pGameSyncMgr = nullptr;
    // The leak check has to follow the release of the nodes and of the game syncs, which hold
    // blocks of their own, and precede the end of the memory manager.
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // A node that drives the given parameters by other means.
  TestNode* Node(ZuUniqueID in_id, CZuParameterNodeBase* in_pParent, std::vector<ZuUInt32> in_driven,
                 bool in_bBus = false) {
    TestNode* p = in_bBus ? TestBus::Create(in_id) : TestNode::Create(in_id);
    p->m_pParentNode = in_pParent;
    // Driving a parameter gives the node dynamic params, the place where targets are listed. With
    // an empty list the node has nowhere to keep a registration, which some tests want.
    for (ZuUInt32 d : in_driven) EXPECT_TRUE(p->m_dynamicParams.EnableGeneralParam(d));
    m_nodes.push_back(p);
    return p;
  }
  // Gives zero both for a node without dynamic params and for one that does not list the target,
  // so a test reads zero as not registered in either case.
  static ZuPropertyBitArray RegisteredBits(CZuParameterNodeBase* in_pNode, const CZuParamTarget* in_pTarget) {
    const CZuDynamicNodeParams::Params* p = in_pNode->m_dynamicParams.DynamicParams();
    if (!p) return 0;
    for (const CZuParamTargetRegistration& r : p->m_targets)
      if (r.pTgt == in_pTarget) return r.params;
    return 0;
  }
  static void Push(CZuParameterNodeBase* in_pNode, ZuUInt32 in_prop, float in_value,
                   CZuRegisteredObj* in_pObj = nullptr) {
    // The source is left at its defaults, yet the expected updates carry the pushing node's ID, so
    // PushParamUpdate has to supply it.
    ZuParamSourceInfo src;
    // The value is passed as the delta too, which is why both numbers are equal in the updates
    // expected from a Push.
    in_pNode->PushParamUpdate(in_prop, src, in_pObj, in_value, in_value);
  }

  long m_baseline = 0;
  CZuGameSyncMgr m_gameSyncs;
  std::vector<CZuParameterNodeBase*> m_nodes;
};

// The chain is sound 4, mixer 3, upper 2, top 1. Going up from the sound, the mixer is the first
// to override the user aux sends, so the aux bit is registered there alone: not on the sound below
// it, and not on upper, although upper overrides as well. The volume adds up along the chain and
// is registered on all four.
TEST_F(ParamTargets, AuxFromTheOverridingMixerOnlyVolumeFromEveryAncestor) {
  TestNode* top = Node(1, nullptr, {kVolume, kUserAux0});
  TestNode* upper = Node(2, top, {kVolume, kUserAux0});
  upper->SetOverrideUserAuxSends(true);
  TestNode* mixer = Node(3, upper, {kVolume, kUserAux0});
  mixer->SetOverrideUserAuxSends(true);
  TestNode* sound = Node(4, mixer, {kVolume, kUserAux0});
  RecordingTarget t(Obj(0), Bit(kVolume) | Bit(kUserAux0));
  ASSERT_EQ(ZU_Success, t.RegisterParamTarget(sound, t.GetTargetedParamsSet(), true));
  EXPECT_EQ(sound, t.RootNode());
  EXPECT_EQ(Bit(kVolume), RegisteredBits(sound, &t));
  EXPECT_EQ(Bit(kVolume) | Bit(kUserAux0), RegisteredBits(mixer, &t));
  EXPECT_EQ(Bit(kVolume), RegisteredBits(upper, &t));
  EXPECT_EQ(Bit(kVolume), RegisteredBits(top, &t));
  // Three nodes push the aux value, but only the mixer has the target registered for it, so a
  // single update is expected from this loop.
  for (CZuParameterNodeBase* n : {(CZuParameterNodeBase*)top, (CZuParameterNodeBase*)upper, (CZuParameterNodeBase*)mixer})
    Push(n, kUserAux0, -3.f);
  for (CZuParameterNodeBase* n : {(CZuParameterNodeBase*)top, (CZuParameterNodeBase*)sound}) Push(n, kVolume, -6.f);
  const std::vector<Update> expected = {{3, kUserAux0, kUserAux0, -3.f, -3.f, ZuParamSourceInfo::Type_Node, 0},
                                        {1, kVolume, kVolume, -6.f, -6.f, ZuParamSourceInfo::Type_Node, 0},
                                        {4, kVolume, kVolume, -6.f, -6.f, ZuParamSourceInfo::Type_Node, 0}};
  EXPECT_EQ(expected, t.m_updates);
  // The mask with all bits set drops the target from whatever it registered for, so no node of the
  // chain may list it afterwards.
  t.UnregisterParamTarget(~(ZuPropertyBitArray)0, true);
  for (CZuParameterNodeBase* n : m_nodes) EXPECT_EQ(0u, RegisteredBits(n, &t));
}

// Here the target is rooted on a bus. The root's own volume arrives under the number it was pushed
// with, 4. The same push from the bus above arrives as 13, so the target can keep the two apart.
TEST_F(ParamTargets, BusVolumeFromTheRootAndFromAbove) {
  TestBus* upper = static_cast<TestBus*>(Node(900, nullptr, {kBusVolume}, true));
  TestBus* root = static_cast<TestBus*>(Node(901, upper, {kBusVolume}, true));
  // A mixing bus would claim the volume and cut the target off from the bus above, so mixing is
  // turned off on both.
  upper->m_bMixing = root->m_bMixing = false;
  RecordingTarget t(nullptr, Bit(kBusVolume));
  ASSERT_EQ(ZU_Success, t.RegisterParamTarget(root, t.GetTargetedParamsSet(), true));
  Push(root, kBusVolume, -1.f);
  Push(upper, kBusVolume, -2.f);
  const std::vector<Update> expected = {{901, kBusVolume, kBusVolume, -1.f, -1.f, ZuParamSourceInfo::Type_Node, 0},
                                        {900, kOutputBusVolume, kBusVolume, -2.f, -2.f, ZuParamSourceInfo::Type_Node, 0}};
  EXPECT_EQ(expected, t.m_updates);
}

// The bus is reached through the sound's output and not through its parent. It drives both
// volumes, but being a mixing bus it keeps the bus volume to itself, and the target gets only the
// plain volume bit from it.
TEST_F(ParamTargets, AMixingBusClaimsTheBusVolume) {
  TestBus* mixing = static_cast<TestBus*>(Node(900, nullptr, {kVolume, kBusVolume}, true));
  TestNode* sound = Node(1, nullptr, {kVolume, kBusVolume});
  sound->m_pBusOutputNode = mixing;
  RecordingTarget t(nullptr, Bit(kVolume) | Bit(kBusVolume));
  ASSERT_EQ(ZU_Success, t.RegisterParamTarget(sound, t.GetTargetedParamsSet(), true));
  EXPECT_EQ(Bit(kVolume), RegisteredBits(mixing, &t));
  // Without the bus hierarchy the bus knows nothing of it.
  RecordingTarget local(nullptr, Bit(kVolume), false);
  ASSERT_EQ(ZU_Success, local.RegisterParamTarget(sound, local.GetTargetedParamsSet(), false));
  EXPECT_EQ(0u, RegisteredBits(mixing, &local));
  EXPECT_EQ(Bit(kVolume), RegisteredBits(sound, &local));
}

// The first mixing bus on the way up claims the bus volume from the buses above it, whether or not
// the buses below it have registrations of their own.
TEST_F(ParamTargets, TheFirstMixingBusClaimsTheBusVolumeFromAbove) {
  // One chain of buses: the sound plays into first, then comes middle if there is one, then upper.
  // The field upperBits is what the target should be registered for on upper.
  struct Case {
    bool bFirstMixing;
    bool bFirstDriven;
    bool bMiddle;  // a bus without registrations between the first and the upper one
    bool bMiddleMixing;
    ZuPropertyBitArray upperBits;
  };
  // The first row has a mixing bus without registrations, and upper still ends with 0: the walk
  // has to look at the mixing flag even where it finds nothing to register on. In the fifth row
  // first lets the volume through and middle claims it.
  const Case cases[] = {
      {true, false, false, false, 0},
      {false, false, false, false, Bit(kBusVolume)},
      {true, true, false, false, 0},
      {false, true, false, false, Bit(kBusVolume)},
      {false, false, true, true, 0},
      {false, false, true, false, Bit(kBusVolume)},
      {true, false, true, false, 0},
  };
  for (const Case& c : cases) {
    // Each case makes new nodes with the same IDs while those of earlier cases live on until
    // TearDown. That works because the checks go by pointer and not by ID.
    TestBus* upper = static_cast<TestBus*>(Node(900, nullptr, {kBusVolume}, true));
    upper->m_bMixing = false;
    CZuParameterNodeBase* below = upper;
    if (c.bMiddle) {
      TestBus* middle = static_cast<TestBus*>(Node(902, upper, {}, true));
      middle->m_bMixing = c.bMiddleMixing;
      below = middle;
    }
    TestBus* first = static_cast<TestBus*>(Node(901, below, c.bFirstDriven ? std::vector<ZuUInt32>{kVolume} : std::vector<ZuUInt32>{}, true));
    first->m_bMixing = c.bFirstMixing;
    TestNode* sound = Node(1, nullptr, {});
    sound->m_pBusOutputNode = first;
    RecordingTarget t(nullptr, Bit(kVolume) | Bit(kBusVolume));
    ASSERT_EQ(ZU_Success, t.RegisterParamTarget(sound, t.GetTargetedParamsSet(), true));
    EXPECT_EQ(c.upperBits, RegisteredBits(upper, &t))
        << c.bFirstMixing << c.bFirstDriven << c.bMiddle << c.bMiddleMixing;
    EXPECT_EQ(c.bFirstDriven ? Bit(kVolume) : 0u, RegisteredBits(first, &t));
    t.UnregisterParamTarget(~(ZuPropertyBitArray)0, true);
    // The list still holds the nodes of earlier cases, so this also catches a registration left
    // behind on one of them.
    for (CZuParameterNodeBase* n : m_nodes) EXPECT_EQ(0u, RegisteredBits(n, &t));
    sound->m_pBusOutputNode = nullptr;
  }
}

// A push with an object reaches the targets whose key holds that object, and a push with a null
// object reaches all of them.
TEST_F(ParamTargets, APerObjectPushReachesOnlyThatObjectsTargets) {
  TestNode* sound = Node(1, nullptr, {kVolume});
  RecordingTarget b(Obj(1), Bit(kVolume)), a(Obj(0), Bit(kVolume)), a2(Obj(0), Bit(kVolume)), c(Obj(2), Bit(kVolume));
  // Registered out of order, as objects 1, 0, 2, 0, so a sorted list can't come about by luck.
  for (RecordingTarget* t : {&b, &a, &c, &a2}) ASSERT_EQ(ZU_Success, t->RegisterParamTarget(sound, Bit(kVolume), true));
  // Sorted by game object: one object's targets sit together.
  const CZuParamTargetRegistrationArray& regs = sound->m_dynamicParams.DynamicParams()->m_targets;
  ASSERT_EQ(4u, regs.Length());
  // Neighbours may be equal: a and a2 share object 0 and should take the first two places.
  for (ZuUInt32 i = 1; i < regs.Length(); ++i)
    EXPECT_LE((uintptr_t)regs[i - 1].pTgt->m_rtpcKey.pGameObj, (uintptr_t)regs[i].pTgt->m_rtpcKey.pGameObj);
  Push(sound, kVolume, -4.f, Obj(0));
  EXPECT_EQ(1u, a.m_updates.size());
  EXPECT_EQ(1u, a2.m_updates.size());
  EXPECT_TRUE(b.m_updates.empty() && c.m_updates.empty());
  // The null object adds one update to each target: a, which heard the first push, goes to two,
  // while b and c get their first.
  Push(sound, kVolume, -5.f);
  EXPECT_EQ(2u, a.m_updates.size());
  EXPECT_EQ(1u, b.m_updates.size());
  EXPECT_EQ(1u, c.m_updates.size());
  // Four targets rooted on the same node share one entry in the table of roots.
  EXPECT_EQ(1u, CZuParamTarget::NumRoots());
}

// The curve falls from 0 to -10 between 0 and 50 and is flat from there. Moving from 0 to 25 gives
// -5 with a delta of -5. Moving from 60 to 90 stays at -10, and the update is delivered all the
// same, with a delta of 0.
TEST_F(ParamTargets, GameSyncChangesDeliverTheCurveOutputAndItsDelta) {
  // Nothing is driven by other means, so the curve alone gives the node its dynamic params, and
  // taking it away has to remove them again.
  TestNode* sound = Node(1, nullptr, {});
  const ZuRtpcCurveParams cp = VolumeCurve(7, 70, 3);
  const ZuRTPCGraphPoint pts[] = {P(0, 0), P(50, -10), P(100, -10)};
  ASSERT_EQ(ZU_Success, sound->AddRtpcCurve(cp, pts));
  RecordingTarget t(Obj(0), Bit(kVolume));
  ASSERT_EQ(ZU_Success, t.RegisterParamTarget(sound, Bit(kVolume), true));
  ASSERT_EQ(1u, t.m_rtpcCurves.Length());
  const ZuGameSyncID gp7{7, ZuGameSyncType_GameParameter};
  EXPECT_TRUE(m_gameSyncs.IsTargetRegistered(gp7, &t));
  t.OnGameSyncValueChanged(gp7, t.m_rtpcKey, 0.f, 25.f);
  t.OnGameSyncValueChanged(gp7, t.m_rtpcKey, 60.f, 90.f);  // the same output: no change
  // Another parameter's ID: the target has no curve on 8, so nothing is added to the list.
  t.OnGameSyncValueChanged(ZuGameSyncID{8, ZuGameSyncType_GameParameter}, t.m_rtpcKey, 0.f, 90.f);
  // An update from a curve names no node. Its source is the curve's ID, 70.
  const std::vector<Update> expected = {{0, kVolume, kVolume, -5.f, -5.f, ZuParamSourceInfo::Type_Rtpc, 70},
                                        {0, kVolume, kVolume, -10.f, 0.f, ZuParamSourceInfo::Type_Rtpc, 70}};
  EXPECT_EQ(expected, t.m_updates);

  // The curve goes under the target: the reference and the game sync go first.
  sound->RemoveRtpcCurve(70u);
  EXPECT_TRUE(t.m_rtpcCurves.IsEmpty());
  EXPECT_FALSE(m_gameSyncs.IsTargetRegistered(gp7, &t));
  EXPECT_FALSE(sound->m_dynamicParams.HasDynamicParams());
  // Its registration vanished with the node's dynamic params; leaving is still clean.
  t.UnregisterParamTarget(~(ZuPropertyBitArray)0, true);
  EXPECT_EQ(nullptr, t.RootNode());
}

// The reverse order of the test above: the target is registered first and holds no curve, and
// adding one to the node has to hand it over without a new registration.
TEST_F(ParamTargets, ANewCurveReachesTheTargetsAlreadyRegistered) {
  TestNode* sound = Node(1, nullptr, {kVolume});
  RecordingTarget t(Obj(0), Bit(kVolume));
  ASSERT_EQ(ZU_Success, t.RegisterParamTarget(sound, Bit(kVolume), true));
  EXPECT_TRUE(t.m_rtpcCurves.IsEmpty());
  const ZuRtpcCurveParams cp = VolumeCurve(9, 90, 2);
  const ZuRTPCGraphPoint pts[] = {P(0, 0), P(1, 1)};
  ASSERT_EQ(ZU_Success, sound->AddRtpcCurve(cp, pts));
  ASSERT_EQ(1u, t.m_rtpcCurves.Length());
  EXPECT_EQ(90u, t.m_rtpcCurves.At(0).curveID);
  // Replacing it leaves the target with the new curve, never the freed one.
  const ZuRTPCGraphPoint pts2[] = {P(0, 0), P(1, 2)};
  ASSERT_EQ(ZU_Success, sound->AddRtpcCurve(cp, pts2));
  ASSERT_EQ(1u, t.m_rtpcCurves.Length());
  // Both curves have the ID 90, so only the address shows which one the target holds. It has to be
  // the one the node owns now.
  EXPECT_EQ(sound->RtpcCurves()->At(0), t.m_rtpcCurves.At(0).pCurve);
}

TEST_F(ParamTargets, StateChangesReachStateDrivenTargets) {
  TestNode* sound = Node(1, nullptr, {});
  // The parameter is marked as driven by states and by nothing else, so the node has dynamic
  // params without a curve and without a call to EnableGeneralParam.
  ASSERT_TRUE(sound->m_dynamicParams.SetStateParam(kVolume, true));
  RecordingTarget t(Obj(0), Bit(kVolume));
  ASSERT_EQ(ZU_Success, t.RegisterParamTarget(sound, Bit(kVolume), true));
  // The arguments are the old and the new value. The target hears the new one, -8, with the delta
  // -8 - (-2) = -6, and the state group 0x44 as the source.
  sound->PushStateParamUpdate(kVolume, 0x44, -2.f, -8.f, false);
  sound->PushStateParamUpdate(kUserAux0, 0x44, 0.f, 1.f, true);  // not state-driven: only the notification
  const std::vector<Update> expected = {{1, kVolume, kVolume, -8.f, -6.f, ZuParamSourceInfo::Type_State, 0x44}};
  EXPECT_EQ(expected, t.m_updates);
  EXPECT_EQ(Bit(kVolume), t.m_notified);
}

// A state change that moves several of a node's values at once: every target hears each value it
// registered for, in property order, as the state's, and nothing reaches a node without targets.
TEST_F(ParamTargets, AStateChangeMovingSeveralValuesReachesEachTargetInOrder) {
  constexpr ZuUInt32 kLPF = 2, kPitch = 1;
  CZuStateMgr states;
  ASSERT_EQ(ZU_Success, states.Init());
  // The nodes find their state groups through this global, so it has to be set before the first
  // state is added and cleared once the local manager has ended.
  g_pStateMgr = &states;
  ASSERT_EQ(ZU_Success, states.AddStateGroup(0x44));
  TestNode* sound = Node(1, nullptr, {});
  TestNode* quiet = Node(2, nullptr, {});
  // Listed as 2, 0, 1 on purpose: the updates are expected in the order of the property numbers,
  // not in that of this list.
  const ZuStatePropertyUpdate props[] = {{kLPF, ZuRtpcAccum_Additive, false},
                                         {kVolume, ZuRtpcAccum_Additive, true},
                                         {kPitch, ZuRtpcAccum_Additive, false}};
  for (TestNode* n : {sound, quiet}) {
    n->SetStateProperties(3, props);
    n->AddState(0x44, 10);
    n->AddState(0x44, 20);
    n->SetStateValue(0x44, 10, kVolume, -3.f, 0.f);
    n->SetStateValue(0x44, 10, kLPF, 5.f, 0.f);
    n->SetStateValue(0x44, 10, kPitch, 7.f, 0.f);
    n->SetStateValue(0x44, 20, kVolume, -9.f, 0.f);
    n->SetStateValue(0x44, 20, kLPF, 5.f, 0.f);  // unchanged between the two
    n->SetStateValue(0x44, 20, kPitch, -7.f, 0.f);
  }
  // Both nodes reach state 10 before a target is registered, so the lists start empty while the
  // values already stand at -3, 5 and 7.
  states.SetStateInternal(0x44, 10, false, false);
  RecordingTarget all(Obj(0), Bit(kVolume) | Bit(kLPF) | Bit(kPitch));
  RecordingTarget volume(Obj(1), Bit(kVolume));
  ASSERT_EQ(ZU_Success, all.RegisterParamTarget(sound, all.m_wanted, true));
  ASSERT_EQ(ZU_Success, volume.RegisterParamTarget(sound, volume.m_wanted, true));
  states.SetStateInternal(0x44, 20, false, false);
  const ZuParamSourceInfo::Type s = ZuParamSourceInfo::Type_State;
  // Going from state 10 to 20 moves the volume from -3 to -9, a delta of -6, and the pitch from 7
  // to -7, a delta of -14. The low-pass value is 5 in both states and gives no update, although
  // the target registered for it.
  const std::vector<Update> expectAll = {{1, kVolume, kVolume, -9.f, -6.f, s, 0x44},
                                         {1, kPitch, kPitch, -7.f, -14.f, s, 0x44}};
  EXPECT_EQ(expectAll, all.m_updates);
  const std::vector<Update> expectVolume = {{1, kVolume, kVolume, -9.f, -6.f, s, 0x44}};
  EXPECT_EQ(expectVolume, volume.m_updates);
  EXPECT_EQ(-9.f, quiet->GetGroupChunk(0x44)->GroupValue(kVolume, 0.f)) << "the values move without targets too";
  // One target leaving leaves the other hearing; a target coming back to a node that had none hears again.
  volume.UnregisterParamTarget(~(ZuPropertyBitArray)0, true);
  all.m_updates.clear();
  states.SetStateInternal(0x44, 10, false, false);
  // Going back moves the volume and the pitch again and leaves the low-pass value alone, which
  // makes two updates.
  EXPECT_EQ(2u, all.m_updates.size());
  all.UnregisterParamTarget(~(ZuPropertyBitArray)0, true);
  // This change happens while the node has no targets. The node still has to take the new value,
  // or the delta expected below would come out wrong.
  states.SetStateInternal(0x44, 20, false, false);
  ASSERT_EQ(ZU_Success, volume.RegisterParamTarget(sound, volume.m_wanted, true));
  // Cleared after registering, so that only the next state change is judged.
  volume.m_updates.clear();
  states.SetStateInternal(0x44, 10, false, false);
  // From the -9 taken while nobody listened to -3 is a delta of 6.
  const std::vector<Update> expectBack = {{1, kVolume, kVolume, -3.f, 6.f, s, 0x44}};
  EXPECT_EQ(expectBack, volume.m_updates);
  volume.UnregisterParamTarget(~(ZuPropertyBitArray)0, true);
  // The nodes live until TearDown but the manager ends here, so they have to leave its groups
  // first.
  for (TestNode* n : {sound, quiet}) n->TermStateAware();
  states.Term();
  g_pStateMgr = nullptr;
}

// The target is rooted on the sound but is also listed on its parent. When the sound goes, the
// target has to lose its root and the surviving parent its entry, or later pushes from the parent
// would still reach it.
TEST_F(ParamTargets, ANodeGoingTakesItsRootedTargetsWithIt) {
  TestNode* top = Node(1, nullptr, {kVolume});
  TestNode* sound = Node(2, top, {kVolume});
  RecordingTarget t(Obj(0), Bit(kVolume));
  ASSERT_EQ(ZU_Success, t.RegisterParamTarget(sound, Bit(kVolume), true));
  EXPECT_EQ(Bit(kVolume), RegisteredBits(top, &t));
  // Taken out of the list because the node is released here, and TearDown would otherwise release
  // it a second time.
  m_nodes.pop_back();
  sound->Release();
  EXPECT_EQ(nullptr, t.RootNode());
  EXPECT_EQ(0u, CZuParamTarget::NumRoots());
  EXPECT_EQ(0u, RegisteredBits(top, &t));  // the parent keeps nothing of it
}

TEST_F(ParamTargets, AFullListOfTargetsRegistersNothing) {
  TestNode* sound = Node(1, nullptr, {kVolume});
  RecordingTarget t(Obj(0), Bit(kVolume));
  // From here on each allocation fails, not just the first, so no part of the registration can get
  // memory.
  MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_InsufficientMemory, t.RegisterParamTarget(sound, Bit(kVolume), true));
  // Zero turns the failures off again before the checks and the teardown.
  MemHooks::FailAt(0);
  EXPECT_EQ(nullptr, t.RootNode());
  EXPECT_EQ(0u, RegisteredBits(sound, &t));
}

// Whichever allocation fails, a refused registration leaves no block behind: the table of roots may
// have grown before its entry failed, and a table left empty would outlive the memory manager.
TEST_F(ParamTargets, ARefusedRegistrationLeavesNoBlock) {
  TestNode* sound = Node(1, nullptr, {kVolume});
  RecordingTarget t(Obj(0), Bit(kVolume));
  // Counted with the node and the target in place, so each round has to come back to exactly this
  // number, whether the registration was refused or succeeded and was undone.
  const long live = MemHooks::LiveCount();
  for (long n = 1; n < 50; ++n) {
    MemHooks::FailAt(n);
    const ZURESULT r = t.RegisterParamTarget(sound, Bit(kVolume), true);
    const bool bFailed = MemHooks::FailureHappened();
    MemHooks::FailAt(0);
    if (!bFailed) {
      EXPECT_EQ(ZU_Success, r);
      t.UnregisterParamTarget(~(ZuPropertyBitArray)0, true);
      break;
    }
    // The node's own part of a registration may fail quietly; the target then stays registered.
    if (r == ZU_Success) t.UnregisterParamTarget(~(ZuPropertyBitArray)0, true);
    EXPECT_EQ(live, MemHooks::LiveCount()) << "allocation " << n << " failing";
    EXPECT_EQ(0u, CZuParamTarget::NumRoots()) << n;
  }
}

}  // namespace

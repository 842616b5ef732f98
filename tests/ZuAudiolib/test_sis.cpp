/*
 * Checks how per-object and global overrides held by a node's m_sisOwner combine with the node's
 * own effect slots, bypass flags and curves, and how transitions write through them. Each test
 * works on one MuteNode and two registered objects, with a private game-sync manager and
 * transition manager installed as the globals. A test creates overrides, edits them directly, then
 * reads the outcome back through the owner or the node. The precedence it pins down for bypass is
 * a curve on that bypass first, then the object's override, then the global one, then the node's
 * own setting.
 */
#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuModifiedNodes.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"
#include "ZuAudioParamsTestNodes.h"
#include "ZuNodeTestFixture.h"

using namespace ZuTest;

namespace {

// Two objects are needed throughout: m_objA usually gets an override of its own, while m_objB
// shows what an object without one sees.
class Overrides : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    g_pGameSyncMgr = &m_gameSyncs;
    g_pTransitionManager = &m_transitions;
    m_node = Keep(MuteNode::Create(10));
    m_objA = CZuRegisteredObj::Create(1);
    m_objB = CZuRegisteredObj::Create(2);
    ASSERT_TRUE(m_objA && m_objB);
  }
  void TearDown() override {
    // Overrides go first, while the transition manager and both objects still exist, because an
    // override can be the user of a running transition and is recorded on its object. The globals
    // are cleared only after the managers behind them are terminated.
    m_node->m_sisOwner.Term();
    m_transitions.Term();
    m_objA->Release();
    m_objB->Release();
    g_pTransitionManager = nullptr;
    m_gameSyncs.Term();
    g_pGameSyncMgr = nullptr;
    NodeTest::TearDown();
  }
  CZuSISOwner& Owner() { return m_node->m_sisOwner; }

  CZuGameSyncMgr m_gameSyncs;
  CZuTransitionManager m_transitions;
  MuteNode* m_node = nullptr;
  CZuRegisteredObj* m_objA = nullptr;
  CZuRegisteredObj* m_objB = nullptr;
};

TEST_F(Overrides, OneObjectBypassFallsBackToGlobalThenToTheNode) {
  ASSERT_EQ(ZU_Success, m_node->m_effectSlots.SetFX(2, 55, false, SharedSetOverride_Bank));
  ASSERT_EQ(ZU_Success, m_node->m_effectSlots.SetFX(0, 56, false, SharedSetOverride_Bank));
  CZuSIS* a = Owner().GetOrCreateSIS(m_objA, m_node);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(2u, a->m_effectSlots.Length()) << "a copy of the node's slots";
  // The mark goes on the object's copy only. The node's slot 2 keeps bBypass false, which is what
  // m_objB reads below.
  a->m_effectSlots.GetOrSet(2, true)->bBypass = true;

  EXPECT_TRUE(Owner().GetBypassFX(2, m_objA, m_node));
  EXPECT_FALSE(Owner().GetBypassFX(2, m_objB, m_node)) << "the node's own";
  // Slot 0 was copied along with slot 2 but not marked, so bypass is tracked per slot and not per
  // override.
  EXPECT_FALSE(Owner().GetBypassFX(0, m_objA, m_node));

  // The global override is added after the object's own one. It changes the answers for m_objB,
  // which has no override, and must leave those for m_objA alone.
  CZuSIS* global = Owner().GetOrCreateGlobalSIS(m_node, true);
  ASSERT_NE(nullptr, global);
  global->m_effectSlots.GetOrSet(2, true)->bBypass = true;
  global->m_effectSlots.bBypassAll = true;
  EXPECT_TRUE(Owner().GetBypassFX(2, m_objB, m_node)) << "the global override";
  EXPECT_TRUE(Owner().GetBypassAllFX(m_objB, m_node));
  // The object's bBypassAll is still false, and that false hides the global true: an existing
  // override answers even when it says no.
  EXPECT_FALSE(Owner().GetBypassAllFX(m_objA, m_node)) << "the object's own comes first";
  EXPECT_EQ(&a->m_effectSlots, Owner().GetOverridenFXInfos(m_objA, m_node));
  EXPECT_EQ(&global->m_effectSlots, Owner().GetOverridenFXInfos(m_objB, m_node));

  // The node decides at the top; a child that does not override effects does not.
  ZuInt16 bypass = 0;
  // The return value says whether this node is the one that decides; the decision itself is
  // written to the second argument. The two are independent, so a node can return true and write
  // 0.
  EXPECT_TRUE(m_node->GetBypassAllFX(m_objB, bypass));
  EXPECT_EQ(1, bypass);
  TestNode* child = Keep(TestNode::Create(11));
  child->Parent(m_node);
  EXPECT_FALSE(child->GetBypassAllFX(m_objB, bypass));
  // Once the child overrides its parent's effects it decides for itself. It has no overrides and
  // its own flag is unset, so it writes 0 although the parent would have given 1 for the same
  // object.
  child->OverrideFXParent(true);
  EXPECT_TRUE(child->GetBypassAllFX(m_objB, bypass));
  EXPECT_EQ(0, bypass);
  child->Parent(nullptr);

  // Modified-node records: the object's component and the registry-wide list.
  CZuModifiedNodes* mod = m_objA->GetComponent<CZuModifiedNodes>();
  ASSERT_NE(nullptr, mod);
  // One entry, since one override was made for this object; the global override adds none here.
  // m_objB was only read from, and reading does not create the component.
  EXPECT_EQ(1u, mod->m_ListModifiedNodes.Length());
  EXPECT_EQ(nullptr, m_objB->GetComponent<CZuModifiedNodes>());
}

TEST_F(Overrides, ACurveOnBypassAllBeatsBothOverrides) {
  // The curve runs from 0 to 2 as game parameter 7 goes from 0 to 100, so 25 gives 0.5 and 50
  // gives 1.
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_node, 1, ZuPropID_BypassAllFX, 7, 0.f, 2.f));
  CZuSIS* a = Owner().GetOrCreateSIS(m_objA, m_node);
  CZuSIS* global = Owner().GetOrCreateGlobalSIS(m_node, true);
  ASSERT_TRUE(a && global);
  // Both overrides ask for bypass, so a false result below can come only from the curve. A curve
  // value of 0.5 does not count as bypass, while 1 does.
  a->m_effectSlots.bBypassAll = true;
  global->m_effectSlots.bBypassAll = true;
  struct Row {
    float gp;
    bool bypass;
  };
  for (const Row& r : {Row{25.f, false} /* 0.5 */, Row{50.f, true} /* 1 */, Row{0.f, false}}) {
    SetGameParam(m_gameSyncs, 7, r.gp, m_objA);
    EXPECT_EQ(r.bypass, Owner().GetBypassAllFX(m_objA, m_node)) << r.gp;
  }

  // A curve on slot 1's bypass decides slot 1 only; slot 2 keeps the object's override.
  ASSERT_EQ(ZU_Success, m_node->m_effectSlots.SetFX(1, 55, false, SharedSetOverride_Bank));
  ASSERT_EQ(ZU_Success, m_node->m_effectSlots.SetFX(2, 56, false, SharedSetOverride_Bank));
  // The slot index is added to the property in steps of 256, so slot 1 is the base property plus
  // 256.
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_node, 2, ZuPropID_BypassFX + 256 * 1, 7, 0.f, 2.f));
  a->m_effectSlots.GetOrSet(1, true)->bBypass = true;
  a->m_effectSlots.GetOrSet(2, true)->bBypass = true;
  SetGameParam(m_gameSyncs, 7, 0.f, m_objA);
  EXPECT_FALSE(Owner().GetBypassFX(1, m_objA, m_node)) << "the curve says 0";
  EXPECT_TRUE(Owner().GetBypassFX(2, m_objA, m_node));
  // At 100 the curve gives 2, and a value above 1 still counts as bypass.
  SetGameParam(m_gameSyncs, 7, 100.f, m_objA);
  EXPECT_TRUE(Owner().GetBypassFX(1, m_objA, m_node));
}

// A top node without overrides decides by its own flag unless a curve drives the bypass itself;
// a curve on another property leaves the own flag deciding, an override still comes first.
TEST_F(Overrides, ATopNodeBypassFollowsItsOwnFlagCurveAndOverrides) {
  ASSERT_EQ(ZU_Success, m_node->m_effectSlots.SetBypassAll(true));
  ZuInt16 bypass = 0;
  ASSERT_TRUE(m_node->GetBypassAllFX(m_objA, bypass));
  EXPECT_EQ(1, bypass) << "the node's own flag";

  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_node, 1, ZuPropID_Volume, 7, 0.f, 2.f));
  ASSERT_TRUE(m_node->GetBypassAllFX(m_objA, bypass));
  EXPECT_EQ(1, bypass) << "a curve on another property";

  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_node, 2, ZuPropID_BypassAllFX, 7, 0.f, 2.f));
  // At 0 the curve yields 0 against the node's own true flag, and at 50 it yields 1. The first
  // value shows that the curve replaces the flag and is not merely combined with it.
  for (const float gp : {0.f, 50.f}) {
    SetGameParam(m_gameSyncs, 7, gp, m_objA);
    ASSERT_TRUE(m_node->GetBypassAllFX(m_objA, bypass));
    EXPECT_EQ(gp > 0.f ? 1 : 0, bypass) << "the curve decides at " << gp;
  }
  // The 2 is the curve ID passed to AddLinearCurve above. The bypass curve has to go, or it would
  // still outrank the override tested next; the volume curve stays.
  m_node->m_dynamicParams.RemoveRtpcCurve(2);
  CZuSIS* a = Owner().GetOrCreateSIS(m_objA, m_node);
  ASSERT_NE(nullptr, a);
  // False here is the opposite of the node's own flag, so the 0 read back can come only from the
  // override.
  a->m_effectSlots.bBypassAll = false;
  ASSERT_TRUE(m_node->GetBypassAllFX(m_objA, bypass));
  EXPECT_EQ(0, bypass) << "the object's override";
  ASSERT_TRUE(m_node->GetBypassAllFX(m_objB, bypass));
  EXPECT_EQ(1, bypass) << "another object: the node's own";
}

// The owner's setters apply one change to the object overrides and the global one alike.
// OverrideFX returns whether anything changed, while the bypass setters return a result code.
TEST_F(Overrides, SetterWalksReachEveryOverride) {
  CZuSIS* a = Owner().GetOrCreateSIS(m_objA, m_node);
  CZuSIS* global = Owner().GetOrCreateGlobalSIS(m_node, true);
  ASSERT_TRUE(a && global);
  // Clearing a slot that no override holds must not create an empty entry, which the length of 0
  // on the next line confirms.
  EXPECT_FALSE(Owner().OverrideFX(3, 0, false)) << "effect 0 on a slot that exists nowhere";
  EXPECT_EQ(0u, a->m_effectSlots.Length());
  EXPECT_TRUE(Owner().OverrideFX(3, 99, true));
  EXPECT_EQ(99u, a->m_effectSlots.Get(3)->id);
  EXPECT_EQ(99u, global->m_effectSlots.Get(3)->id);
  EXPECT_FALSE(Owner().OverrideFX(3, 99, true)) << "nothing changes";

  EXPECT_EQ(ZU_Success, Owner().SetBypassFX(1, true));
  EXPECT_TRUE(a->m_effectSlots.Get(1)->bBypass && global->m_effectSlots.Get(1)->bBypass);
  // Slot 4 exists in neither override. Bypass is already off for a missing slot, so the call
  // succeeds without adding one; compare slot 1 above, where true had to create the entry.
  EXPECT_EQ(ZU_Success, Owner().SetBypassFX(4, false));
  EXPECT_EQ(nullptr, a->m_effectSlots.Get(4)) << "un-bypassing adds nothing";
  EXPECT_EQ(ZU_Success, Owner().SetBypassAllFX(true));
  EXPECT_TRUE(a->m_effectSlots.bBypassAll && global->m_effectSlots.bBypassAll);

  // From here on every allocation fails. Slot 6 is not in either override, so bypassing it needs a
  // new entry and the error has to reach the caller. FailFrom(0) lifts the failure again before
  // teardown.
  MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_InsufficientMemory, Owner().SetBypassFX(6, true));
  MemHooks::FailFrom(0);
}

// A transition reports to an override through TransUpdateValue. The override stores the new value
// and tells its node: mute ratios arrive in m_mutes, other properties in m_updates.
TEST_F(Overrides, TransitionUpdatesNotifyTheNode) {
  CZuSIS* global = Owner().GetOrCreateGlobalSIS(m_node, true);
  CZuSIS* a = Owner().GetOrCreateSIS(m_objA, m_node);
  ASSERT_TRUE(global && a);
  // GetSISValue adds the property with the given default when the override lacks it, so the update
  // that follows has a value to replace.
  ASSERT_NE(nullptr, global->GetSISValue(ZuPropID_MuteRatio, 1.f));
  global->TransUpdateValue(ZuPropID_MuteRatio, 0.5f, false);
  ASSERT_EQ(1u, m_node->m_mutes.size());
  EXPECT_FLOAT_EQ(0.5f, m_node->m_mutes[0].fRatio);
  EXPECT_TRUE(m_node->m_mutes[0].item.m_bIsGlobal);
  EXPECT_FALSE(m_node->m_mutes[0].item.m_bIsPersistent);
  EXPECT_EQ((ZuUInt32)ZuDelta_Mute, m_node->m_mutes[0].item.m_eReason);
  EXPECT_EQ(m_node, m_node->m_mutes[0].item.m_Identifier);
  EXPECT_FLOAT_EQ(0.5f, global->FindSISValue(ZuPropID_MuteRatio)->fValue);

  ASSERT_NE(nullptr, a->GetSISValue(ZuPropID_Volume, 0.f));
  // Asking an override for a property also marks it on the node, here as the lowest bit of
  // OtherParams.
  EXPECT_TRUE(m_node->m_dynamicParams.OtherParams() & 1) << "the node tracks the property";
  a->TransUpdateValue(ZuPropID_Volume, -6.f, true);
  // Exactly one update, so the earlier mute change did not come through this path as well.
  ASSERT_EQ(1u, m_node->m_updates.size());
  EXPECT_EQ(m_objA, m_node->m_updates[0].pObj);
  EXPECT_FLOAT_EQ(-6.f, m_node->m_updates[0].fValue);
  // The delta is new minus old: -6 minus the default 0 gives -6.
  EXPECT_FLOAT_EQ(-6.f, m_node->m_updates[0].fDelta);
  a->TransUpdateValue(ZuPropID_MuteRatio, 0.f, true);
  EXPECT_EQ(m_objA, m_node->m_mutes.back().pObj);
  EXPECT_FALSE(m_node->m_mutes.back().item.m_bIsGlobal);
}

// Runs the creation again and again with a different allocation failing each time, until a run
// succeeds. Each run must restore the starting state itself, or later runs would skip allocations
// and miss their failures.
TEST_F(Overrides, CreationFailuresLeaveNothingBehind) {
  // The node gets a slot so that a new override has something to copy, which adds the slot copy to
  // the allocations that can fail.
  ASSERT_EQ(ZU_Success, m_node->m_effectSlots.SetFX(1, 55, false, SharedSetOverride_Bank));
  const long failing = SweepAllocationFailures([&] {
    CZuSIS* p = Owner().GetOrCreateSIS(m_objA, m_node);
    const bool ok = p != nullptr;
    if (ok) {
      EXPECT_EQ(p, Owner().GetSIS(m_objA));
      EXPECT_EQ(1u, m_objA->GetComponent<CZuModifiedNodes>()->m_ListModifiedNodes.Length());
    } else {
      EXPECT_EQ(nullptr, Owner().GetSIS(m_objA)) << "a failed record undoes the new override";
    }
    // Both sides of the link are undone: the override on the owner and the component on the
    // object. The next run then starts with neither.
    Owner().Term();
    m_objA->DestroyComponent(GameObjComponentIdx_ModifiedNodes);
    return ok;
  });
  EXPECT_GE(failing, 4) << "map, override, slot copy, map entry, component, record";

  SweepAllocationFailures([&] {
    ZuSISValue* v = nullptr;
    CZuSIS* p = Owner().GetOrCreateGlobalSIS(m_node, true);
    if (p) v = p->GetSISValue(ZuPropID_Pitch, 3.f);
    // Either step can fail, and v stays null in both cases, so one test covers a missing override
    // and a missing value.
    const bool ok = v != nullptr;
    if (ok) {
      EXPECT_FLOAT_EQ(3.f, v->fValue);
    }
    Owner().Term();
    m_node->m_dynamicParams.TermDynamicParams();  // the node keeps tracking what it was asked to
    return ok;
  });
}

// One transition drives the volume override of two objects. Removing one object must detach its
// override and leave the transition running for the other.
TEST_F(Overrides, UnregisteringAnObjectWhileATransitionMovesItsOverride) {
  CZuSIS* a = Owner().GetOrCreateSIS(m_objA, m_node);
  CZuSIS* b = Owner().GetOrCreateSIS(m_objB, m_node);
  ASSERT_TRUE(a && b);
  TransitionParameters tp{};
  // The transition starts with a as its user, and b joins through AddTransitionUser, so it has two
  // users before anything is removed.
  tp.pUser = a;
  tp.eTarget = ZuPropID_Volume;
  tp.fStartValue = 0.f;
  tp.fTargetValue = -12.f;
  tp.lDuration = 1000;
  tp.eFadeCurve = ZuCurveInterpolation_Linear;
  CZuTransition* t = m_transitions.AddTransitionToList(tp, CZuTransitionManager::TC_Fade);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(ZU_Success, m_transitions.AddTransitionUser(t, b));
  // The link is needed in both directions: the transition knows its users, and each value points
  // back at the transition that moves it.
  a->GetSISValue(ZuPropID_Volume, 0.f)->pTransition = t;
  b->GetSISValue(ZuPropID_Volume, 0.f)->pTransition = t;
  m_transitions.ProcessTransitionsList(2);

  m_node->Unregister(m_objA);  // the override goes while the transition still runs
  EXPECT_EQ(nullptr, Owner().GetSIS(m_objA));
  EXPECT_EQ(b, Owner().GetSIS(m_objB)) << "the other object keeps its own";
  // Two users became one. A count still at 2 would mean that the transition goes on updating an
  // override that is gone.
  EXPECT_EQ(1u, t->NumUsers());
  // The tick before the removal may have recorded updates for m_objA; dropping them lets the loop
  // below demand m_objB only.
  m_node->m_updates.clear();
  // Enough ticks for the fade to finish. The end value of -12 and the cleared pTransition below
  // confirm that it did.
  for (ZuUInt32 tick = 3; tick < 200; ++tick) m_transitions.ProcessTransitionsList(tick);
  ASSERT_FALSE(m_node->m_updates.empty());
  for (const MuteNode::Update& u : m_node->m_updates) EXPECT_EQ(m_objB, u.pObj);
  EXPECT_FLOAT_EQ(-12.f, b->FindSISValue(ZuPropID_Volume)->fValue);
  EXPECT_EQ(nullptr, b->FindSISValue(ZuPropID_Volume)->pTransition);
}

}  // namespace

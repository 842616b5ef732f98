// Parent nodes and actor-mixers: adding children, loading trees in either order, listing,
// preparing, and walking the children with actions while they come and go.
#include <gtest/gtest.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuActorMixer.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZuNodeTestFixture.h"

using ZuTest::HircNodeBase;
using ZuTest::TestBus;
using ZuTest::TestNode;

namespace {

// Builds the serialized form of a mixer whose node fields keep HircNodeBase's defaults apart from
// the parent ID. A parent of 0 makes a root.
std::vector<uint8_t> MixerBody(uint32_t in_id, uint32_t in_parent, const std::vector<uint32_t>& in_children) {
  HircNodeBase n;
  n.parent = in_parent;
  return ZuTest::WriteActorMixerBody(in_id, n, in_children);
}

// Mixer and Child pass their objects to Keep, which puts them in the index under their ID and
// holds a reference for the test. Tests that need an unindexed object, or that must drop the last
// reference themselves, call Create directly instead.
class ParentNodes : public NodeTest {
 protected:
  CZuActorMixer* Mixer(ZuUniqueID in_id) { return Keep(CZuActorMixer::Create(in_id)); }
  TestNode* Child(ZuUniqueID in_id) { return Keep(TestNode::Create(in_id)); }
  // An active mixer with children of the given IDs.
  CZuActorMixer* ActiveMixer(ZuUniqueID in_id, const std::vector<ZuUniqueID>& in_children,
                             std::vector<TestNode*>& out_children) {
    CZuActorMixer* m = Mixer(in_id);
    // The walk asks the activity record whether the mixer is active: without a play count above
    // zero, Stop, Resume and the like reach no child.
    m->m_pActivityChunk = ZuActivityChunk::Create();
    m->m_pActivityChunk->m_PlayCount.m_iCount = 1;
    for (ZuUniqueID id : in_children) {
      // out_children keeps the order of in_children, while the mixer orders its own list by ID, so
      // kids[i] in a test is not the i-th child walked.
      out_children.push_back(Child(id));
      EXPECT_EQ(ZU_Success, m->AddChildInternal(out_children.back()));
    }
    return m;
  }
  std::vector<ZuUniqueID> ChildIDs(CZuParameterNodeBase& in_node, ZuUInt32 in_uCapacity = 16) {
    std::vector<ZuObjectInfo> infos(in_uCapacity);
    // GetChildren advances index past the entries it writes, so it must start at 0 and ends as the
    // number of valid infos. The capacity must not be 0 here: index would then count nodes that
    // were never written.
    ZuUInt32 index = 0;
    in_node.GetChildren(in_uCapacity, infos.data(), index, 0);
    std::vector<ZuUniqueID> ids;
    for (ZuUInt32 i = 0; i < index; ++i) ids.push_back(infos[i].objID);
    return ids;
  }
};

// Every call of the walk, in order.
std::vector<ZuUniqueID> g_visits;

}  // namespace

TEST_F(ParentNodes, CanAddChild) {
  CZuActorMixer* a = Mixer(1);
  CZuActorMixer* b = Mixer(2);
  CZuActorMixer* other = Mixer(3);
  TestNode* child = Child(10);
  TestNode* sameID = TestNode::Create(10);  // not indexed: another object under a used ID
  // The chain 1 -> 2 -> 10 has to stand before the cases run: it gives node 10 its parent and
  // makes adding 1 under 2 a cycle.
  ASSERT_EQ(ZU_Success, a->AddChildInternal(b));
  ASSERT_EQ(ZU_Success, b->AddChildInternal(child));

  struct Case {
    const char* what;
    CZuActorMixer* parent;
    CZuParameterNodeBase* child;
    ZURESULT expected;
  } cases[] = {
      {"a child that has a parent", other, child, ZU_ChildAlreadyHasAParent},
      {"a child with that ID already there", b, sameID, ZU_AlreadyConnected},
      {"itself", a, a, ZU_CannotAddItselfAsAChild},
      {"its parent: a cycle", b, a, ZU_CannotAddItselfAsAChild},
      {"a fresh node", other, sameID, ZU_Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This asks without attaching, so sameID still has no parent when it reaches the last case.
    EXPECT_EQ(c.expected, c.parent->CanAddChild(c.child));
  }
  // A refused child changes nothing.
  EXPECT_EQ(ZU_CannotAddItselfAsAChild, b->AddChildInternal(a));
  EXPECT_EQ(nullptr, a->ParentNode());
  EXPECT_EQ(1u, b->Children());
  // sameID was never handed to Keep, so the test drops the creation reference itself.
  sameID->Release();
}

TEST_F(ParentNodes, ParentFirstAndChildFirstBanksBuildTheSameTree) {
  // 1 -> {2 -> {4}, 3}; each child also names its parent.
  const std::vector<uint8_t> items[] = {MixerBody(1, 0, {2, 3}), MixerBody(2, 1, {4}), MixerBody(3, 1, {}),
                                        MixerBody(4, 2, {})};
  std::vector<ZuUniqueID> trees[2];
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order ? "children first" : "parents first");
    CZuIndexable* loaded[4] = {};
    for (int k = 0; k < 4; ++k) {
      // For order 1 the items load as 3, 2, 1, 0, that is IDs 4, 3, 2, 1. Results are stored by
      // item and not by load order, so loaded[0] is the root either way.
      const int i = order ? 3 - k : k;
      ASSERT_EQ(ZU_Success, Load(HIRCType_ActorMixer, items[i], &loaded[i])) << "a child not loaded yet is no error";
    }
    CZuActorMixer* root = static_cast<CZuActorMixer*>(loaded[0]);
    trees[order] = ChildIDs(*root);
    EXPECT_EQ(2u, static_cast<CZuActorMixer*>(loaded[3])->ParentID());
    EXPECT_EQ(ZuNodeCategory_ActorMixer, root->NodeCategory());
    // Unload this bank's objects, children first, before the other order loads the same IDs.
    for (int i = 3; i >= 0; --i) {
      Forget(loaded[i]);
      loaded[i]->Release();
    }
    // Empty index tables prove that no object of this round survived; a leftover would collide
    // with the same ID in the next round.
    for (int k = 0; k < CZuIndexable::LAST_INDEX; ++k) EXPECT_EQ(0u, m_index.m_AllIndex[k].Length());
  }
  // The listing goes depth first: 2, then its child 4, then 2's sibling 3.
  EXPECT_EQ((std::vector<ZuUniqueID>{2, 4, 3}), trees[0]);
  EXPECT_EQ(trees[0], trees[1]);
}

TEST_F(ParentNodes, ItemErrors) {
  // A known child that another parent holds fails the item; a truncated child list is a read error.
  CZuActorMixer* holder = Mixer(50);
  ASSERT_EQ(ZU_Success, holder->AddChildInternal(Child(51)));
  TestNode* free = Child(55);
  // 55 is free and listed ahead of 51, so it is already attached when 51 is refused. That makes
  // the load undo work it has done, not just stop.
  EXPECT_EQ(ZU_ChildAlreadyHasAParent, Load(HIRCType_ActorMixer, MixerBody(52, 0, {55, 51})));
  EXPECT_EQ(nullptr, free->ParentNode()) << "the failed item let go of the child it attached";
  EXPECT_EQ(nullptr, m_index.GetPtrAndAddRef(CZuIndexable::AudioNode, 52)) << "and left the index";
  std::vector<uint8_t> cut = MixerBody(53, 0, {1, 2});
  // The child list ends the body, so dropping two bytes leaves its last ID incomplete while the
  // child count still promises it.
  cut.resize(cut.size() - 2);
  EXPECT_EQ(ZU_BankReadError, Load(HIRCType_ActorMixer, cut));
  HircNodeBase unknownBus;
  // No bus 777 is in the index, and a bus that can't be found is reported as the init bank not
  // being loaded.
  unknownBus.overrideBus = 777;
  EXPECT_EQ(ZU_InitBankNotLoaded, Load(HIRCType_ActorMixer, ZuTest::WriteActorMixerBody(54, unknownBus, {})));
}

TEST_F(ParentNodes, GetChildrenStopsAtTheCapacityMidSubtree) {
  CZuActorMixer* root = Mixer(1);
  CZuActorMixer* sub = Mixer(2);
  ASSERT_EQ(ZU_Success, root->AddChildInternal(sub));
  ASSERT_EQ(ZU_Success, root->AddChildInternal(Child(3)));
  // The IDs go in out of order to show that the listing follows ID order: 4, 5, 6.
  for (ZuUniqueID id : {6u, 4u, 5u}) ASSERT_EQ(ZU_Success, sub->AddChildInternal(Child(id)));

  // Room for three: 2 takes the first entry, its children 4 and 5 the other two. Both 6, still
  // inside the subtree, and 3, after it, are left out.
  EXPECT_EQ((std::vector<ZuUniqueID>{2, 4, 5}), ChildIDs(*root, 3));
  EXPECT_EQ((std::vector<ZuUniqueID>{2, 4, 5, 6, 3}), ChildIDs(*root));
  ZuObjectInfo infos[8];
  ZuUInt32 capacity = 8, index = 0;
  // The last argument is the depth given to direct children. With 1, node 2 is at depth 1 and
  // infos[1], its child 4, is at depth 2.
  root->GetChildren(capacity, infos, index, 1);
  EXPECT_EQ(2u, infos[1].parentID);
  EXPECT_EQ(2, infos[1].iDepth);
  // A capacity of 0 only counts.
  capacity = 0;
  index = 0;
  // A null array is fine here because nothing is written; index still runs over the whole tree, 2,
  // 4, 5, 6 and 3.
  root->GetChildren(capacity, nullptr, index, 1);
  EXPECT_EQ(5u, index);
}

TEST_F(ParentNodes, PrepareFailingAtOneChildUnpreparesThoseBefore) {
  for (ZuUInt32 k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    CZuActorMixer* m = Mixer(100 + k);
    std::vector<TestNode*> children;
    for (ZuUniqueID id = 1; id <= 3; ++id) {
      // IDs differ between rounds: for k = 1 they are 2001 to 2003. These children stay out of the
      // index and are released at the end of the round.
      children.push_back(TestNode::Create(1000 * (k + 1) + id));
      ASSERT_EQ(ZU_Success, m->AddChildInternal(children.back()));
    }
    children[k]->m_prepareResult = ZU_InsufficientMemory;
    EXPECT_EQ(ZU_InsufficientMemory, m->PrepareData());
    // Zero has to hold on both sides of the failure. With k = 2, children 0 and 1 were prepared
    // and then undone; with k = 0 there is nothing to undo and the later ones must not have been
    // prepared.
    for (TestNode* c : children) EXPECT_EQ(0, c->m_iPrepared);
    for (TestNode* c : children) c->Release();
  }
  // Through the index: the prepared node keeps a reference until it is unprepared.
  CZuActorMixer* m = Mixer(7);
  TestNode* c = Child(8);
  ASSERT_EQ(ZU_Success, m->AddChildInternal(c));
  // An ID that is not in the index fails before any node is touched.
  EXPECT_EQ(ZU_Fail, CZuParameterNodeBase::PrepareNodeData(999));
  ASSERT_EQ(ZU_Success, CZuParameterNodeBase::PrepareNodeData(7));
  EXPECT_EQ(1, c->m_iPrepared);
  EXPECT_EQ(3, m->GetRefCount()) << "ours, the child's, the preparation's";
  CZuParameterNodeBase::UnPrepareNodeData(7);
  EXPECT_EQ(0, c->m_iPrepared);
  EXPECT_EQ(2, m->GetRefCount());
}

TEST_F(ParentNodes, ExecuteActionWalksLastToFirstAndSkipsRoutedChildrenForBusActions) {
  std::vector<TestNode*> kids;
  CZuActorMixer* m = ActiveMixer(1, {30, 10, 20}, kids);
  TestBus* bus = Keep(TestBus::Create(900));
  // The bus link is separate from the parent link, so a node that already has a mixer as parent
  // can still be added to a bus.
  ASSERT_EQ(ZU_Success, bus->AddChildInternal(kids[2]));  // 20 routes to its own bus
  for (TestNode* k : kids) {
    k->m_pfnOnAction = [](TestNode& n, void*) { g_visits.push_back(n.ID()); };
  }
  // g_visits is a global because the callback is a plain function pointer and can't capture. It
  // outlives a test, so it is cleared before every walk.
  g_visits.clear();
  m->Stop(nullptr, 0, 100, ZuCurveInterpolation_Linear);
  // Descending ID order, although the children were added as 30, 10, 20.
  EXPECT_EQ((std::vector<ZuUniqueID>{30, 20, 10}), g_visits);
  ASSERT_EQ(1u, kids[0]->m_actionTypes.size());
  EXPECT_EQ(ActionParamType_Stop, kids[0]->m_actionTypes[0]);

  ActionParams fromBus{};
  fromBus.eType = ActionParamType_Pause;
  fromBus.bIsFromBus = true;
  g_visits.clear();
  // An action coming from a bus passes over 20, which is routed to a bus of its own; 30 and 10
  // have no such link and are reached through the mixer.
  m->ExecuteAction(fromBus);
  EXPECT_EQ((std::vector<ZuUniqueID>{30, 10}), g_visits);

  // Not active: nobody.
  m->m_pActivityChunk->m_PlayCount.m_iCount = 0;
  g_visits.clear();
  m->Resume(nullptr, 0, 0, ZuCurveInterpolation_Linear);
  EXPECT_TRUE(g_visits.empty());
}

namespace {

struct LeaveCase {
  const char* what;
  ZuUniqueID actor;   // the child whose call makes a child leave
  ZuUniqueID leaver;  // the child that leaves
  std::vector<ZuUniqueID> expected;
};
struct LeaveCtx {
  CZuActorMixer* mixer;
  const LeaveCase* c;
};

}  // namespace

TEST_F(ParentNodes, AChildLeavingMidWalkSkipsNobody) {
  // The children are walked 40, 30, 20, 10. The second case is the delicate one: when 20 leaves
  // during 30's call, a list that closes up moves 30 from position 2 to 1, so merely stepping an
  // index down would call 30 again.
  const LeaveCase cases[] = {
      {"a child leaves during its own call", 30, 30, {40, 30, 20, 10}},
      {"a later child leaves", 30, 20, {40, 30, 10}},
      {"an earlier child leaves", 20, 40, {40, 30, 20, 10}},
      {"the first child leaves", 10, 10, {40, 30, 20, 10}},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TestNode*> kids;
    CZuActorMixer* m = ActiveMixer(1, {10, 20, 30, 40}, kids);
    LeaveCtx ctx{m, &c};
    for (TestNode* k : kids) {
      k->m_pActionCookie = &ctx;
      k->m_pfnOnAction = [](TestNode& n, void* p) {
        LeaveCtx& x = *static_cast<LeaveCtx*>(p);
        g_visits.push_back(n.ID());
        // Leaving detaches the child but does not destroy it, since the fixture still holds a
        // reference; the node whose call is running stays valid.
        if (n.ID() == x.c->actor) x.mixer->RemoveChild(FenvoObjectIDext{x.c->leaver, false});
      };
    }
    g_visits.clear();
    m->Stop(nullptr, 0, 0, ZuCurveInterpolation_Linear);
    EXPECT_EQ(c.expected, g_visits);
    EXPECT_EQ(3u, m->Children());
    // Next round on a fresh tree.
    for (TestNode* k : kids) {
      Forget(k);
      k->Release();
    }
    // The mixer goes after its children, as an attached child holds a reference to its parent.
    Forget(m);
    m->Release();
  }
}

TEST_F(ParentNodes, LastChildLeavingReleasesTheParentSafely) {
  // Created without Keep, so that the test owns the creation reference and can give it up while
  // the children are still attached.
  CZuActorMixer* m = CZuActorMixer::Create(1);
  ASSERT_NE(nullptr, m);
  ASSERT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::AudioNode, m));
  TestNode* a = Child(2);
  TestNode* b = Child(3);
  ASSERT_EQ(ZU_Success, m->AddChildInternal(a));
  ASSERT_EQ(ZU_Success, m->AddChildInternal(b));
  m->m_pActivityChunk = ZuActivityChunk::Create();
  m->m_pActivityChunk->m_PlayCount.m_iCount = 1;
  m->Release();  // its bank goes first: the children keep it
  ASSERT_EQ(2, m->GetRefCount());

  // During the walk both children leave; the parent goes when the walk ends.
  b->m_pActionCookie = m;
  // b has the highest ID and is called first. It removes itself and then a, which drops both
  // remaining references while Stop is still running, so the walk must hold one of its own until
  // it is done.
  b->m_pfnOnAction = [](TestNode&, void* p) {
    CZuActorMixer* mixer = static_cast<CZuActorMixer*>(p);
    mixer->RemoveChild(FenvoObjectIDext{3, false});
    mixer->RemoveChild(FenvoObjectIDext{2, false});
  };
  m->Stop(nullptr, 0, 0, ZuCurveInterpolation_Linear);
  // From here m may no longer be used; the outcome is read through the children and the index.
  EXPECT_EQ(nullptr, a->ParentNode());
  EXPECT_EQ(nullptr, b->ParentNode());
  EXPECT_EQ(nullptr, m_index.GetPtrAndAddRef(CZuIndexable::AudioNode, 1));
}

TEST_F(ParentNodes, PlayingChildrenGetNotificationsTheyDoNotOverride) {
  std::vector<TestNode*> kids;
  CZuActorMixer* m = ActiveMixer(1, {10, 20}, kids);
  // An entry pairs a child with its play count, and a count of 0 means the child is passed over.
  m->m_pActivityChunk->m_Playing.AddLast({kids[0], 1});
  m->m_pActivityChunk->m_Playing.AddLast({kids[1], 0});  // not playing
  m->RecalcNotification(false, false);
  EXPECT_EQ(1, kids[0]->m_iNumRecalcs);
  EXPECT_EQ(0, kids[1]->m_iNumRecalcs);
  // Without an activity record nobody is told.
  m->m_pActivityChunk->Destroy();
  // The mixer must not keep a pointer to the destroyed record, as the next call looks at it.
  m->m_pActivityChunk = nullptr;
  m->RecalcNotification(false, false);
  EXPECT_EQ(1, kids[0]->m_iNumRecalcs);
}

TEST_F(ParentNodes, AncestryAndBuses) {
  // child 3 under mixer 2 under mixer 1; mixer 2 routes to bus 20 (not mixing) under bus 10.
  CZuActorMixer* top = Mixer(1);
  CZuActorMixer* mid = Mixer(2);
  TestNode* leaf = Child(3);
  TestBus* master = Keep(TestBus::Create(10));
  TestBus* sub = Keep(TestBus::Create(20));
  sub->m_bMixing = false;
  // Set directly, without AddChildInternal, so the test also has to clear it by hand before the
  // buses are released.
  sub->m_pParentNode = master;
  ASSERT_EQ(ZU_Success, top->AddChildInternal(mid));
  ASSERT_EQ(ZU_Success, mid->AddChildInternal(leaf));
  // mid now has two ways up, its parent top and its bus sub, and the ancestry checks below follow
  // both.
  ASSERT_EQ(ZU_Success, sub->AddChildInternal(mid));
  EXPECT_TRUE(leaf->IsOrIsChildOf(leaf));
  EXPECT_TRUE(leaf->IsOrIsChildOf(top));
  EXPECT_TRUE(leaf->IsOrIsChildOf(sub));
  EXPECT_TRUE(leaf->IsOrIsChildOf(master));
  EXPECT_FALSE(mid->IsOrIsChildOf(leaf));
  // leaf has no bus itself and takes the one of its nearest routed ancestor, mid. The mixing bus
  // goes one further, because sub does not mix, and ends at master.
  EXPECT_EQ(sub, leaf->GetControlBus());
  EXPECT_EQ(nullptr, top->GetControlBus());
  EXPECT_EQ(master, leaf->GetMixingBus());
  EXPECT_EQ(nullptr, top->GetMixingBus());
  CZuStateSyncArray syncs;
  EXPECT_FALSE(leaf->GetStateSyncTypes(5, &syncs)) << "no state groups yet";
  // Override properties of a routed node.
  EXPECT_TRUE(mid->ParamOverriden(13));
  EXPECT_FALSE(leaf->ParamOverriden(13));
  EXPECT_TRUE(top->ParamOverriden(8)) << "a top node overrides the user sends";
  EXPECT_FALSE(leaf->ParamOverriden(8));
  // Undoes the routing while both nodes are still alive.
  sub->RemoveChild(mid);
  sub->m_pParentNode = nullptr;
}

TEST_F(ParentNodes, AllocationFailuresWhileLoadingAMixerLeaveTheChildrenFree) {
  TestNode* a = Child(2);
  TestNode* b = Child(3);
  HircNodeBase block;
  // A property, a range and a curve are filled in so that loading has several different
  // allocations that can fail. Child 4 does not exist, which is why a successful load has two
  // children.
  block.props = {{ZuPropID_Volume, ZuTest::FloatBits(-2.f)}};
  block.ranges = {{ZuPropID_Pitch, 0, 100}};
  block.curves = {{5, 0, 0, 0, 1, 0, {{0, 0, ZuCurveInterpolation_Linear}, {1, 1, ZuCurveInterpolation_Linear}}}};
  const std::vector<uint8_t> body = ZuTest::WriteActorMixerBody(1, block, {2, 3, 4});
  const long runs = ZuTest::SweepAllocationFailures([&]() {
    CZuIndexable* p = nullptr;
    const ZURESULT r = ZuTest::LoadHircItem(m_index, HIRCType_ActorMixer, body, &p);
    EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory || r == ZU_Fail) << r;
    if (r == ZU_Success) {
      CZuActorMixer* m = static_cast<CZuActorMixer*>(p);
      EXPECT_EQ(2u, m->Children());
      // The children's references to the mixer have to go first; the Release after them then drops
      // the last one.
      m->RemoveChild(a);
      m->RemoveChild(b);
      p->Release();
    }
    // Checked after failed and successful runs alike. The same two children serve every run, so
    // one left attached would make the next load fail with ZU_ChildAlreadyHasAParent, which is not
    // among the accepted results.
    EXPECT_EQ(nullptr, a->ParentNode());
    EXPECT_EQ(nullptr, b->ParentNode());
    return r == ZU_Success;
  });
  EXPECT_GT(runs, 3);
}

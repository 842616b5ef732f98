// The switch container: the package its group's value selects for a play, first-only children,
// continuous items that follow the group, multi-play continuations, preparation and its bank item.
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuGatherSoundsParams.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "ZU/SoundEngine/Common/ZuSwitchCntr.h"
#include "ZuEventTestFixture.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"

namespace {

using ZuTest::RecordingNode;

// These tests drive a switch container, which picks the list of children to play from the current
// value of a game-sync group, and check it by what child nodes recorded. One fixture builds
// containers by hand on group 70, one loads them from serialized bank bytes, and one gives them
// children that count preparations and log gathering. A test normally sets the group's value,
// steps the engine, plays, and then reads the children's records, which pile up until they are
// cleared. Plays, actions and preparations run while a CZuFunctionCritical is held.
constexpr ZuUInt32 kGroup = 70;
// These are the values that get packages. The tests use 99 for a value without a package, and 0
// for no value or no default.
constexpr ZuUInt32 kA = 71, kB = 72, kC = 73;

// Children 1 to 5 are shared by all containers of a test, so their records mix unless Clear runs
// between two checks.
class SwitchCntr : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    for (ZuUniqueID id = 1; id <= 5; ++id) m_nodes[id] = Node(id);
    m_pObj = Object(500);
  }
  // A container on the switch group, indexed under 100, with packages {value: ids}.
  CZuSwitchCntr* Cntr(std::initializer_list<std::pair<ZuUInt32, std::vector<ZuUniqueID>>> in_packages,
                      bool in_bContinuous = false, ZuUniqueID in_id = 100) {
    CZuSwitchCntr* p = CZuSwitchCntr::Create(in_id);
    // EXPECT is used instead of ASSERT because gtest's ASSERT macros return without a value, which
    // a function returning a pointer cannot do.
    EXPECT_NE(nullptr, p);
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
    m_kept.push_back(p);
    p->SetSwitchGroup(ZuGameSyncID{kGroup, ZuGameSyncType_Switch});
    p->SetContinuousValidation(in_bContinuous);
    for (const auto& pkg : in_packages) {
      // AddSwitch runs even for an empty ID list, so {kB, {}} makes a package without nodes, which
      // is not the same as a value that has no package.
      EXPECT_NE(nullptr, p->AddSwitch(pkg.first));
      // Nodes enter a package by ID alone and are not made children with AddChild. The play tests
      // therefore show that a package node need not have the container as its parent.
      for (ZuUniqueID id : pkg.second) EXPECT_EQ(ZU_Success, p->AddNodeInSwitch(pkg.first, id));
    }
    return p;
  }
  void Set(ZuUInt32 in_value) {
    // The value is set for game object 500, the one m_pObj stands for. Step then runs the engine,
    // so the new value is in force, and continuous items have reacted to it, before the caller
    // reads any record.
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetSwitch(kGroup, in_value, 500));
    m_engine.Step();
  }
  // Fills in only what each play needs and leaves the caller's other fields alone, so a test can
  // preset sequenceID, ePBIType or pContinuousParams. The playing ID is what later actions use to
  // pick one play out of several.
  ZURESULT Play(CZuSwitchCntr* in_p, ZuPBIParams& io_params, ZuPlayingID in_playingID = 9) {
    CZuFunctionCritical lock;
    io_params.pInstigator = in_p;
    io_params.pGameObj = m_pObj;
    io_params.userParams.Init(ZuCustomParamType{}, in_playingID);
    io_params.bPlayDirectly = true;
    return in_p->Play(io_params);
  }
  // Plays with otherwise default parameters, which is the case with no dynamic sequence and no
  // enclosing continuous playback.
  ZURESULT Play(CZuSwitchCntr* in_p, ZuPlayingID in_playingID = 9) {
    ZuPBIParams params;
    return Play(in_p, params, in_playingID);
  }
  // How many plays each child 1..5 got.
  std::vector<size_t> Counts() const {
    // A request counts even when the node refuses it, so a child with a failing m_playResult still
    // shows up here as 1.
    std::vector<size_t> out;
    for (ZuUniqueID id = 1; id <= 5; ++id) out.push_back(m_nodes[id]->m_plays.size());
    return out;
  }
  void Clear() {
    // Only the records go. A node's m_playResult, the container's settings and its running items
    // stay as they were.
    for (ZuUniqueID id = 1; id <= 5; ++id) {
      m_nodes[id]->m_plays.clear();
      m_nodes[id]->m_actions.clear();
    }
  }
  RecordingNode* m_nodes[6] = {};
  CZuRegisteredObj* m_pObj = nullptr;
};

TEST_F(SwitchCntr, AStepPlayPlaysThePackageOfTheValueOrTheDefault) {
  // The lookup tries the value's own package first and then the default's. With 99 and default kC
  // it ends at {3}, giving counts {0, 0, 1, 0, 0}; with 0 and default kA it ends at {1, 2}. A play
  // starts each node of the chosen package, and finding nothing to play still counts as success
  // here.
  CZuSwitchCntr* p = Cntr({{kA, {1, 2}}, {kB, {}}, {kC, {3}}});
  struct Case {
    const char* what;
    ZuUInt32 value;
    ZuUInt32 defaultValue;
    ZURESULT result;
    std::vector<size_t> counts;
  } cases[] = {
      {"the value's package", kA, 0, ZU_Success, {1, 1, 0, 0, 0}},
      {"an empty package plays nothing", kB, 0, ZU_Success, {0, 0, 0, 0, 0}},
      {"a value without a package plays the default's", 99, kC, ZU_Success, {0, 0, 1, 0, 0}},
      {"no package and no default", 99, 0, ZU_Success, {0, 0, 0, 0, 0}},
      {"no value plays the default's", 0, kA, ZU_Success, {1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share the nodes, so without this the plays of the first case would be counted
    // again in the second.
    Clear();
    p->SetDefaultSwitch(c.defaultValue);
    Set(c.value);
    EXPECT_EQ(c.result, Play(p));
    EXPECT_EQ(c.counts, Counts());
  }
  // Without a group, or a group without packages, nothing ever plays.
  p->SetSwitchGroup(ZuGameSyncID{0, ZuGameSyncType_Switch});
  // This differs from a value that merely has no package, which succeeded above with no plays. A
  // container without a group, or with no packages at all, refuses the play.
  EXPECT_EQ(ZU_Fail, Play(p));
  p->SetSwitchGroup(ZuGameSyncID{kGroup, ZuGameSyncType_Switch});
  p->ClearSwitches();
  EXPECT_EQ(ZU_Fail, Play(p));
}

TEST_F(SwitchCntr, FirstOnlyChildrenPlayOnTheFirstPlayOfAValueInARow) {
  CZuSwitchCntr* p = Cntr({{kA, {1, 2}}, {kB, {3}}});
  // First-only belongs to the child, but what decides it is whether the container's previous play
  // was of the same value. Two plays of A give child 1 one play and child 2 two. B then breaks the
  // row, so the next A plays child 1 again and the counts end at 2 and 3.
  ASSERT_EQ(ZU_Success, p->SetIsFirstOnly(1, true));
  EXPECT_TRUE(p->UsesFirstOnly());
  Set(kA);
  ASSERT_EQ(ZU_Success, Play(p));
  ASSERT_EQ(ZU_Success, Play(p));
  EXPECT_EQ((std::vector<size_t>{1, 2, 0, 0, 0}), Counts()) << "only the first play of A";
  Set(kB);
  ASSERT_EQ(ZU_Success, Play(p));
  Set(kA);
  ASSERT_EQ(ZU_Success, Play(p));
  EXPECT_EQ((std::vector<size_t>{2, 3, 1, 0, 0}), Counts()) << "another value between them";
}

TEST_F(SwitchCntr, ADynamicSequenceItemPlaysOnlyTheFirstChildThatPlays) {
  CZuSwitchCntr* p = Cntr({{kA, {1, 2, 3}}});
  // Child 1 refuses but is still recorded. The container moves on to child 2, which accepts, and
  // never asks child 3, hence {1, 1, 0, 0, 0}.
  m_nodes[1]->m_playResult = ZU_Fail;
  Set(kA);
  ZuPBIParams params;
  // A nonzero sequence ID marks the play as a dynamic sequence item, which turns "play the whole
  // package" into "play the first child that accepts".
  params.sequenceID = 77;
  Play(p, params);
  EXPECT_EQ((std::vector<size_t>{1, 1, 0, 0, 0}), Counts());
}

TEST_F(SwitchCntr, AContinuousItemFollowsTheGroup) {
  // The last argument makes the container continuous: a successful play leaves an item behind that
  // watches the group. From here on Play is not called again, and later starts and stops come from
  // that item when Set changes the value.
  CZuSwitchCntr* p = Cntr({{kA, {1, 2}}, {kB, {2, 3}}}, true);
  // 2 keeps playing across A and B; 1 stops with its fade-out; 3 fades in.
  ASSERT_EQ(ZU_Success, p->SetContinuePlayback(2, true));
  // The mode and fade-out of a child matter when the value moves away from it, and the fade-in
  // matters when the value moves to it.
  ASSERT_EQ(ZU_Success, p->SetOnSwitchMode(1, ZuOnSwitchMode_Stop));
  ASSERT_EQ(ZU_Success, p->SetFadeOutTime(1, 250));
  ASSERT_EQ(ZU_Success, p->SetFadeInTime(3, 120));
  Set(kA);
  ASSERT_EQ(ZU_Success, Play(p));
  EXPECT_EQ(1u, p->ContPlaybackCount());
  EXPECT_EQ((std::vector<size_t>{1, 1, 0, 0, 0}), Counts());
  // The item has no end of its own, since it waits for further values however short its children
  // are.
  EXPECT_TRUE(p->IsInfiniteLooping(nullptr));
  Clear();
  Set(kB);
  EXPECT_EQ((std::vector<size_t>{0, 0, 1, 0, 0}), Counts()) << "2 is left alone, 3 starts";
  ASSERT_EQ(1u, m_nodes[3]->m_plays.size());
  // Child 3 is only in B, so the change starts it, and its fade-in time travels in the transition
  // parameters of the play request.
  EXPECT_EQ(120, m_nodes[3]->m_plays[0].transParams.TransitionTime);
  EXPECT_EQ(ZuPBIParams::PBI, m_nodes[3]->m_plays[0].ePBIType);
  // Child 1 is in A but not in B, and its mode is Stop, so it gets one stop action carrying its
  // own fade-out of 250.
  ASSERT_EQ(1u, m_nodes[1]->m_actions.size());
  EXPECT_EQ(ActionParamType_Stop, m_nodes[1]->m_actions[0].params.eType);
  EXPECT_EQ(250, m_nodes[1]->m_actions[0].params.transParams.TransitionTime);
  // Child 2 is in both packages and continues playback, so the change sends it neither an action
  // nor a new play.
  EXPECT_TRUE(m_nodes[2]->m_actions.empty());

  // Without continue playback 2 is stopped (it plays to its end) and started again.
  ASSERT_EQ(ZU_Success, p->SetContinuePlayback(2, false));
  Clear();
  // Going from B back to A, child 2 is again in both packages, but without continue playback it is
  // started afresh next to child 1, giving {1, 1, 0, 0, 0}.
  Set(kA);
  EXPECT_EQ((std::vector<size_t>{1, 1, 0, 0, 0}), Counts());

  // A change to a value without a package and no default starts nothing.
  Clear();
  Set(99);
  EXPECT_EQ((std::vector<size_t>{0, 0, 0, 0, 0}), Counts());
  // The item still starts a later value's children.
  Set(kB);
  EXPECT_EQ((std::vector<size_t>{0, 1, 1, 0, 0}), Counts());
}

TEST_F(SwitchCntr, APausedItemStartsItsChildrenPausedAndAStopEndsOnlyItsPlayingID) {
  CZuSwitchCntr* p = Cntr({{kA, {1}}, {kB, {2}}}, true);
  Set(kA);
  // Each play of a continuous container makes an item of its own, so playing IDs 9 and 10 give two
  // items on the same object and group.
  ASSERT_EQ(ZU_Success, Play(p, 9));
  ASSERT_EQ(ZU_Success, Play(p, 10));
  EXPECT_EQ(2u, p->ContPlaybackCount());
  {
    CZuFunctionCritical lock;
    // The action names playing ID 9, so it pauses that item alone. The paused state is kept in the
    // item and handed to children it starts later, which is why the pause can come before the
    // value changes.
    ActionParams pause = ZuMakeActionParams(ActionParamType_Pause, m_pObj, 9, 0, ZuCurveInterpolation_Linear);
    p->ExecuteActionNoPropagate(pause);
  }
  Clear();
  Set(kB);
  // Both items follow the change to B and each starts child 2 once. The play for ID 9 must arrive
  // paused and the one for ID 10 playing.
  ASSERT_EQ(2u, m_nodes[2]->m_plays.size());
  EXPECT_NE(m_nodes[2]->m_plays[0].playingID, m_nodes[2]->m_plays[1].playingID) << "one start per item";
  for (const RecordingNode::PlayRequest& r : m_nodes[2]->m_plays)
    EXPECT_EQ(r.playingID == 9 ? ZuPlaybackState_Paused : ZuPlaybackState_Playing, r.ePlaybackState) << r.playingID;
  // Resumed, the item starts the next children playing.
  {
    CZuFunctionCritical lock;
    ActionParams resume = ZuMakeActionParams(ActionParamType_Resume, m_pObj, 9, 0, ZuCurveInterpolation_Linear);
    p->ExecuteActionNoPropagate(resume);
  }
  Clear();
  Set(kA);
  ASSERT_EQ(2u, m_nodes[1]->m_plays.size());
  for (const RecordingNode::PlayRequest& r : m_nodes[1]->m_plays)
    EXPECT_EQ(ZuPlaybackState_Playing, r.ePlaybackState) << r.playingID;
  {
    CZuFunctionCritical lock;
    ActionParams stop = ZuMakeActionParams(ActionParamType_Stop, m_pObj, 10, 0, ZuCurveInterpolation_Linear);
    // Only ID 10 is named, so the count of items drops from 2 to 1.
    p->ExecuteAction(stop);
  }
  EXPECT_EQ(1u, p->ContPlaybackCount()) << "only playing ID 10's item ends";
  {
    CZuFunctionCritical lock;
    // With a null object and playing ID 0 the stop is not limited to one play and ends whatever
    // items are left.
    ActionParams stop = ZuMakeActionParams(ActionParamType_Stop, nullptr, 0, 0, ZuCurveInterpolation_Linear);
    p->ExecuteActionNoPropagate(stop);
  }
  EXPECT_EQ(0u, p->ContPlaybackCount());
  // The items' pool is counted for the class, not for one container, so it can reach 0 only when
  // no container has an item left.
  EXPECT_EQ(0u, CZuSwitchCntr::PoolChunkCount()) << "the pool gave its block back";
}

// Inside a continuous sequence: the enclosing list continues once, after the last child.
TEST_F(SwitchCntr, AContinuousRequestGivesEachChildTheSharedContinuation) {
  struct Case {
    const char* what;
    std::vector<ZuUniqueID> ids;
    bool continuous;
    ZuUInt32 childItems;  // items of each child's list: its multi-play item, or the enclosing list's
  } cases[] = {
      {"three children get a multi-play item each", {1, 2, 3}, false, 1},
      {"one child gets the list itself", {1}, false, 2},
      {"a continuous switch too", {1, 2}, true, 1},
  };
  // Containers of earlier cases stay in the index, so each case takes a new ID: 100, 101, 102.
  ZuUniqueID cntrID = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    CZuSwitchCntr* p = Cntr({{kA, c.ids}}, c.continuous, cntrID++);
    Set(kA);
    CZuContinuationList* pList = CZuContinuationList::Create();
    ASSERT_NE(nullptr, pList);
    // Two blank items give the enclosing list a length of 2. A child that gets the list itself
    // therefore reports 2, while one that gets a multi-play list reports 1, so the two paths
    // cannot be confused.
    pList->m_listItems.AddLast();
    pList->m_listItems.AddLast();
    ZuContParams cont{nullptr, nullptr, pList, 0, nullptr};
    ZuPBIParams params;
    // The container enters the continuation path because the request is a ContinuousPBI that
    // carries a continuation list.
    params.ePBIType = ZuPBIParams::ContinuousPBI;
    params.pContinuousParams = &cont;
    ASSERT_EQ(ZU_Success, Play(p, params));
    for (ZuUniqueID id : c.ids) {
      ASSERT_EQ(1u, m_nodes[id]->m_plays.size());
      EXPECT_EQ(c.childItems, m_nodes[id]->m_plays[0].uContListItems);
    }
    // The recorded plays kept no list: each multi-play item gave its count back as its list went,
    // and the play its own.
    EXPECT_EQ(0u, p->ContListCount());
    // The one remaining count is the test's own from Create. cont and params still point at the
    // list here, so neither of them holds a count.
    EXPECT_EQ(1, pList->m_iRefCount);
    pList->Release();
    CZuFunctionCritical lock;
    // The continuous case leaves an item that goes on following the group, so it is removed before
    // the next case uses the same nodes and group.
    p->CleanSwitchContPlayback();
  }
}

TEST_F(SwitchCntr, AContinuousPlayWithNothingToPlayContinuesTheEnclosingPlayback) {
  // A step play of an empty package succeeds silently. Inside a continuous playback the container
  // must instead move the enclosing list on, or the chain would hang at this point.
  CZuSwitchCntr* p = Cntr({{kA, {}}});
  Set(kA);
  CZuContinuationList* pList = CZuContinuationList::Create();
  ASSERT_NE(nullptr, pList);
  ZuContParams cont{nullptr, nullptr, pList, 0, nullptr};
  ZuPBIParams params;
  params.ePBIType = ZuPBIParams::ContinuousPBI;
  params.pContinuousParams = &cont;
  // The enclosing list has nothing left to play: the continuation runs and ends the chain.
  EXPECT_EQ(ZU_Fail, Play(p, params));
  EXPECT_EQ(0u, p->ContListCount());
  pList->Release();
}

// A continuous item through a play, a change and a stop, plain and inside an enclosing continuous
// playback (the multi-play insertion of two children), with each allocation failing in turn.
TEST_F(SwitchCntr, AllocationFailuresOverContinuousItemsLeaveNothingBehind) {
  // Child 1 is only in A and child 3 only in B, so a change from A to B makes the item both stop a
  // child and start one.
  CZuSwitchCntr* p = Cntr({{kA, {1, 2}}, {kB, {3}}}, true);
  ASSERT_EQ(ZU_Success, p->SetOnSwitchMode(1, ZuOnSwitchMode_Stop));
  ASSERT_EQ(ZU_Success, p->SetFadeInTime(3, 20));
  Set(kA);
  // Calls the game-sync manager directly, so the result of the change comes back to the caller,
  // which SetSwitch followed by Step would not give. The integer value is written to v.u and read
  // from v.f, so its bits are passed on unchanged and not converted to a float.
  auto change = [&](ZuUInt32 in_value) {
    CZuFunctionCritical lock;
    ZuRTPCKey key;
    key.pGameObj = m_pObj;
    ZuGSValue v;
    v.u = in_value;
    return g_pGameSyncMgr->SetGameSyncValue(ZuGameSyncID{kGroup, ZuGameSyncType_Switch}, key, v.f, nullptr,
                                            ZuValueMeaning_Independent, false);
  };
  for (bool bEnclosed : {false, true}) {
    SCOPED_TRACE(bEnclosed ? "enclosed" : "plain");
    // The sweep runs this many times, each with another allocation failing, so it must leave
    // things as it found them: no item, no pool block, the list released and the group back at A.
    // It returns whether the play succeeded.
    auto body = [&]() {
      Clear();
      CZuContinuationList* pList = nullptr;
      ZuContParams cont{nullptr, nullptr, nullptr, 0, nullptr};
      ZuPBIParams params;
      if (bEnclosed) {
        pList = CZuContinuationList::Create();
        // Nothing has been played yet, so there is nothing to undo.
        if (!pList) return false;
        cont.pContList = pList;
        params.ePBIType = ZuPBIParams::ContinuousPBI;
        params.pContinuousParams = &cont;
      }
      const ZURESULT r = Play(p, params);
      const bool bPlayed = r == ZU_Success;
      EXPECT_TRUE(bPlayed || r == ZU_Fail || r == ZU_InsufficientMemory) << r;
      // A play is all or nothing: success leaves exactly one item, and failure leaves no item and
      // no pool block.
      EXPECT_EQ(bPlayed ? 1u : 0u, p->ContPlaybackCount());
      if (!bPlayed) {
        EXPECT_EQ(0u, CZuSwitchCntr::PoolChunkCount());
      }
      EXPECT_EQ(0u, p->ContListCount()) << "no multi-play item outlives the play";
      // The change reaches the item, or fails before anything changed.
      if (bPlayed && change(kB) == ZU_Success) {
        EXPECT_EQ(1u, m_nodes[1]->m_actions.size());
      }
      {
        CZuFunctionCritical lock;
        ActionParams stop = ZuMakeActionParams(ActionParamType_Stop, nullptr, 0, 0, ZuCurveInterpolation_Linear);
        p->ExecuteActionNoPropagate(stop);
      }
      // The change back to A is clean-up and must succeed. If an armed failure hit it, the next
      // round would start from B and its expectations would not hold.
      ZuTest::MemHooks::Disarm();
      EXPECT_EQ(ZU_Success, change(kA));
      EXPECT_EQ(0u, p->ContPlaybackCount());
      EXPECT_EQ(0u, CZuSwitchCntr::PoolChunkCount());
      if (pList) {
        EXPECT_EQ(1, pList->m_iRefCount) << "the play kept no count on the enclosing list";
        pList->Release();
      }
      return bPlayed;
    };
    ASSERT_TRUE(body());  // the tables' first growth stays
    // The item and its registration; enclosed, the list and the children's multi-play items too.
    EXPECT_GE(ZuTest::SweepAllocationFailures(body), bEnclosed ? 5 : 2);
  }
}

}  // namespace

namespace {

using ZuTest::HircSwitchCntr;

class SwitchItem : public SwitchCntr {
 protected:
  // A valid item that packs in the odd cases a loader must cope with: a child that is not loaded,
  // a value listed twice, and a node with two settings entries. The failure tests change one field
  // of it at a time.
  static HircSwitchCntr Item() {
    HircSwitchCntr c;
    c.id = 200;
    c.groupType = 0;
    c.group = kGroup;
    c.defaultValue = kB;
    c.continuous = 1;
    c.children = {1, 2, 9};  // 9 is not loaded: skipped
    // kA appears twice with different nodes, and the loader merges the two into a single package
    // {1, 2, 3}, keeping the order of listing.
    c.packages = {{kA, {1, 2}}, {kB, {2}}, {kA, {3}}};
    // Each entry holds the node, two flag bytes, the fade-out time and the fade-in time. For node
    // 1, 0x03 sets first-only and continue playback, and 0x09 & 7 gives on-switch mode 1. Node 2's
    // second entry replaces its first, so its fade-in is 40 and not 8.
    c.settings = {{1, 0x03, 0x09, 100, 50}, {2, 0xFC, 0, 7, 8}, {2, 0x02, 1, 30, 40}};
    return c;
  }
  // Loads through the index as a bank item would be. A loaded item goes into m_kept, while a
  // failed load that gives no item leaves *out_pp null.
  ZURESULT LoadItem(const HircSwitchCntr& in_c, CZuSwitchCntr** out_pp = nullptr) {
    CZuIndexable* p = nullptr;
    const ZURESULT r = ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_SwitchCntr, ZuTest::WriteSwitchCntrBody(in_c), &p);
    if (p) m_kept.push_back(p);
    if (out_pp) *out_pp = static_cast<CZuSwitchCntr*>(p);
    return r;
  }
};

TEST_F(SwitchItem, TheBankItemGivesGroupPackagesAndSettings) {
  CZuSwitchCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, LoadItem(Item(), &p));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(kGroup, p->SwitchGroup().id);
  EXPECT_EQ(ZuGameSyncType_Switch, p->SwitchGroup().type);
  EXPECT_EQ(kB, p->DefaultSwitch());
  EXPECT_TRUE(p->IsContinuousPlayback());
  EXPECT_EQ(2u, p->PackageCount()) << "a value listed twice is one package";
  CZuSwitchPackage* pA = p->FindPackage(kA);
  ASSERT_NE(nullptr, pA);
  EXPECT_EQ((std::vector<ZuUniqueID>{1, 2, 3}), std::vector<ZuUniqueID>(pA->m_list.begin(), pA->m_list.end()));
  ZuSwitchNodeParams s;
  p->GetAllParams(1, s);
  EXPECT_EQ(1, s.bIsFirstOnly);
  EXPECT_EQ(1, s.bContinuePlayback);
  EXPECT_EQ(1, s.eOnSwitchMode) << "the low 3 bits";
  EXPECT_EQ(100, s.FadeOutTime);
  EXPECT_EQ(50, s.FadeInTime);
  p->GetAllParams(2, s);
  EXPECT_EQ(0, s.bIsFirstOnly) << "the last entry of a node listed twice";
  EXPECT_EQ(40, s.FadeInTime);
  EXPECT_TRUE(p->UsesFirstOnly());
  EXPECT_EQ(2u, p->Children());
  // s still holds node 2's fade times from the call before, so reading 0 proves that the call
  // overwrites them for a child without settings.
  p->GetAllParams(4, s);
  EXPECT_EQ(0, s.FadeOutTime) << "a child without settings reads as zero";

  // A state group only for type 1.
  for (const ZuUInt8 type : {1, 7}) {
    HircSwitchCntr c = Item();
    c.id = 300 + type;
    // Type 7 is an unknown value and reads as a switch group, just as 0 does.
    c.groupType = type;
    c.children.clear();  // 1 and 2 have their parent
    CZuSwitchCntr* q = nullptr;
    ASSERT_EQ(ZU_Success, LoadItem(c, &q));
    EXPECT_EQ(type == 1 ? ZuGameSyncType_State : ZuGameSyncType_Switch, q->SwitchGroup().type);
  }
}

TEST_F(SwitchItem, ABadItemIsRefusedAndLeavesNothing) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each one spoils a
    // single field of the valid item, so the expected error has one cause.
    void (*edit)(HircSwitchCntr&);
    ZURESULT result;
  } cases[] = {
      {"a child twice in one package", [](HircSwitchCntr& c) { c.packages[0].ids = {1, 1}; }, ZU_InvalidSwitchType},
      {"a package count past the bytes", [](HircSwitchCntr& c) { c.packages[1].countOverride = 0x40000000; },
       ZU_BankReadError},
      {"a settings count past the bytes", [](HircSwitchCntr& c) { c.settingsCountOverride = 4; }, ZU_BankReadError},
      {"a huge settings count", [](HircSwitchCntr& c) { c.settingsCountOverride = 0x7FFFFFFF; }, ZU_BankReadError},
  };
  ZuUniqueID id = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HircSwitchCntr item = Item();
    item.id = id++;
    c.edit(item);
    EXPECT_EQ(c.result, LoadItem(item));
    CZuIndexable* pLeft = g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, item.id);
    EXPECT_EQ(nullptr, pLeft);
    // A non-null result has already failed the check. Its added reference is given back so that
    // the failure does not also show up as a leak.
    if (pLeft) pLeft->Release();
    EXPECT_EQ(nullptr, m_nodes[1]->ParentNode()) << "no child holds the failed item";
  }
  // Out of memory at each step: the documented error, nothing left (the fixture checks for leaks).
  int failing = 0;
  // Each round fails the nth allocation. The loop ends at the first n that the load never reaches,
  // and that untouched load has to succeed.
  for (long n = 1;; ++n) {
    HircSwitchCntr item = Item();
    item.id = 500 + (ZuUniqueID)n;
    ZuTest::MemHooks::Reset();
    ZuTest::MemHooks::FailAt(n);
    CZuSwitchCntr* p = nullptr;
    const ZURESULT r = LoadItem(item, &p);
    const bool bFailed = ZuTest::MemHooks::FailureHappened();
    ZuTest::MemHooks::Disarm();
    if (!bFailed) {
      EXPECT_EQ(ZU_Success, r);
      break;
    }
    ++failing;
    if (r == ZU_Success) continue;  // a failure the item absorbs (a child list that could not grow early)
    EXPECT_TRUE(r == ZU_InsufficientMemory || r == ZU_Fail) << n << " " << r;
    EXPECT_EQ(nullptr, p);
  }
  // Guards against a loop that ends at once because no allocation was ever intercepted.
  EXPECT_GE(failing, 3);
}

TEST_F(SwitchItem, AnUnloadedBankLeavesNoSwitchContainerBehind) {
  // Children of the same bank would go with it; these outlive it.
  HircSwitchCntr item = Item();
  item.children.clear();
  CZuSwitchCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, LoadItem(item, &p));
  // The test itself gives up this reference below, so the container must leave m_kept or it would
  // be released twice.
  m_kept.pop_back();
  Set(kA);
  {
    CZuFunctionCritical lock;
    ZuPBIParams params;
    params.pInstigator = p;
    params.pGameObj = m_pObj;
    params.userParams.Init(ZuCustomParamType{}, 9);
    params.bPlayDirectly = true;
    ASSERT_EQ(ZU_Success, p->Play(params));
  }
  // The play leaves a live item, so the release below has to clear a running playback and not just
  // an idle container.
  EXPECT_EQ(1u, p->ContPlaybackCount());
  EXPECT_GT(CZuSwitchCntr::PoolChunkCount(), 0u);
  // What the bank's slot does with each item it loaded.
  {
    CZuFunctionCritical lock;
    p->OnPreRelease();
    p->Release();
  }
  CZuIndexable* pLeft = g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, 200);
  EXPECT_EQ(nullptr, pLeft);
  if (pLeft) pLeft->Release();
  // p may no longer be used after its release, so the pool is checked through the class.
  EXPECT_EQ(0u, CZuSwitchCntr::PoolChunkCount());
}

}  // namespace

namespace {

// A child that counts its preparations, can refuse them, and records what it is asked to gather.
class PrepNode : public CZuParameterNode {
 public:
  struct Gathered {
    // The comparison operator lets EXPECT_EQ compare whole logs, which checks the order of the
    // nodes as well as their flags.
    ZuUniqueID id;
    bool bActive;
    bool operator==(const Gathered& o) const { return id == o.id && bActive == o.bActive; }
  };
  // Returns null without running the constructor when memory runs out. The constructor is private,
  // so nodes are made only here.
  static PrepNode* Create(ZuUniqueID in_id, std::vector<Gathered>* in_pLog) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(PrepNode));
    return p ? ::new (p) PrepNode(in_id, in_pLog) : nullptr;
  }
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_Sound; }
  ZURESULT PlayInternal(ZuPBIParams&) override { return ZU_Success; }
  ZURESULT PrepareData() override {
    // A refusal comes before the count, so m_iPrepared holds successful preparations only. An undo
    // that also covered the refusing node would push it to -1 and fail the checks for 0.
    if (m_bRefuse) return ZU_InsufficientMemory;
    ++m_iPrepared;
    return ZU_Success;
  }
  void UnPrepareData() override { --m_iPrepared; }
  // Logs the flag as it stands during the call, since the container changes it from package to
  // package.
  void GatherSounds(ZuGatherSoundsParams& io_params) override { m_pLog->push_back({ID(), io_params.bIsActive}); }

  int m_iPrepared = 0;
  bool m_bRefuse = false;

 private:
  PrepNode(ZuUniqueID in_id, std::vector<Gathered>* in_pLog) : CZuParameterNode(in_id, false), m_pLog(in_pLog) {}
  // Not owned: the four nodes share the fixture's vector, so the log shows the order across nodes.
  std::vector<Gathered>* m_pLog;
};

// Packages A {11, 12}, B {13} and C {14} of children that prepare; the container is their parent.
class SwitchPrep : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    // The setting is global, so it is saved here and put back in TearDown to keep other tests
    // unaffected.
    m_bSavedPreparation = g_settings.bEnableGameSyncPreparation;
    g_settings.bEnableGameSyncPreparation = true;
    m_pCntr = CZuSwitchCntr::Create(100);
    ASSERT_NE(nullptr, m_pCntr);
    ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, m_pCntr));
    m_pCntr->SetSwitchGroup(ZuGameSyncID{kGroup, ZuGameSyncType_Switch});
    for (ZuUniqueID id = 11; id <= 14; ++id) {
      PrepNode* p = PrepNode::Create(id, &m_gathered);
      ASSERT_NE(nullptr, p);
      // The node is indexed first because AddChild is given only an ID to find it by.
      ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
      m_kept.push_back(p);
      m_prep[id] = p;
      ASSERT_EQ(ZU_Success, m_pCntr->AddChild(FenvoObjectIDext{id, false}));
    }
    m_kept.push_back(m_pCntr);
    const std::pair<ZuUInt32, std::vector<ZuUniqueID>> packages[] = {{kA, {11, 12}}, {kB, {13}}, {kC, {14}}};
    for (const auto& pkg : packages) {
      ASSERT_NE(nullptr, m_pCntr->AddSwitch(pkg.first));
      for (ZuUniqueID id : pkg.second) ASSERT_EQ(ZU_Success, m_pCntr->AddNodeInSwitch(pkg.first, id));
    }
  }
  void TearDown() override {
    {
      // Brings the count down to 0 even when a test stopped early on a failed assertion, so no
      // preparation is left when the base fixture tears down.
      CZuFunctionCritical lock;
      while (m_pCntr->m_uPreparationCount > 0) m_pCntr->UnPrepareData();
    }
    g_settings.bEnableGameSyncPreparation = m_bSavedPreparation;
    EventTest::TearDown();
  }
  // Marks a value of the group as prepared or not. A container that is itself prepared reacts
  // within this call, so the result can be a failure of its children.
  ZURESULT PrepareValue(ZuUInt32 in_value, bool in_bActive) {
    CZuFunctionCritical lock;
    return g_pStateMgr->PrepareGameSync(ZuGroupType_Switch, kGroup, in_value, in_bActive);
  }
  ZURESULT Prepare() {
    CZuFunctionCritical lock;
    return m_pCntr->PrepareData();
  }
  void UnPrepare() {
    CZuFunctionCritical lock;
    m_pCntr->UnPrepareData();
  }
  // Preparations of nodes 11..14.
  std::vector<int> Prepared() const {
    std::vector<int> out;
    for (ZuUniqueID id = 11; id <= 14; ++id) out.push_back(m_prep.at(id)->m_iPrepared);
    return out;
  }

  CZuSwitchCntr* m_pCntr = nullptr;
  std::map<ZuUniqueID, PrepNode*> m_prep;
  std::vector<PrepNode::Gathered> m_gathered;
  bool m_bSavedPreparation = false;
};

TEST_F(SwitchPrep, OnlyThePackagesOfPreparedValuesArePreparedAndFollowTheirValues) {
  ASSERT_EQ(ZU_Success, PrepareValue(kA, true));
  ASSERT_EQ(ZU_Success, PrepareValue(kC, true));
  // Only A and C are prepared, so nodes 11, 12 and 14 are, while 13 of package B stays at 0.
  ASSERT_EQ(ZU_Success, Prepare());
  EXPECT_EQ((std::vector<int>{1, 1, 0, 1}), Prepared());
  ASSERT_EQ(ZU_Success, Prepare());
  EXPECT_EQ((std::vector<int>{1, 1, 0, 1}), Prepared()) << "a second preparation only counts";
  EXPECT_EQ(2u, m_pCntr->m_uPreparationCount);

  // The subscription follows the group's values.
  ASSERT_EQ(ZU_Success, PrepareValue(kB, true));
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), Prepared());
  ASSERT_EQ(ZU_Success, PrepareValue(kA, false));
  EXPECT_EQ((std::vector<int>{0, 0, 1, 1}), Prepared());
  ASSERT_EQ(ZU_Success, PrepareValue(99, true)) << "a value without a package";
  EXPECT_EQ((std::vector<int>{0, 0, 1, 1}), Prepared());
  // A package that fails gives the failure back and keeps nothing of it.
  m_prep[12]->m_bRefuse = true;
  // Node 11 is prepared first, then 12 refuses, and 11 is unprepared again, so both stay at 0 and
  // B and C are untouched.
  EXPECT_NE(ZU_Success, PrepareValue(kA, true));
  EXPECT_EQ((std::vector<int>{0, 0, 1, 1}), Prepared());
  m_prep[12]->m_bRefuse = false;

  // The count goes from 2 to 1, which releases nothing. Only the second call, from 1 to 0,
  // unprepares the packages and ends the subscription.
  UnPrepare();
  EXPECT_EQ((std::vector<int>{0, 0, 1, 1}), Prepared());
  UnPrepare();
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Prepared()) << "the prepared values B and C let go";
  // Node 12 accepts again by now, so counts of 0 mean the container did not react, not that a
  // child refused.
  ASSERT_EQ(ZU_Success, PrepareValue(kA, true));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Prepared()) << "no longer subscribed";
}

TEST_F(SwitchPrep, AFailedPreparationUndoesWhatItPrepared) {
  struct Case {
    const char* what;
    bool bGameSyncs;
    ZuUniqueID refused;
  } cases[] = {
      {"in the first package, after one node", true, 12},
      {"in a later package", true, 14},
      {"without game-sync preparation, every child", false, 13},
  };
  // With A and C prepared the order is 11, 12, 14. Refusing 12 tests the undo inside a package,
  // and refusing 14 the undo of an earlier package. Without game-sync preparation, 13 is asked as
  // well although B is not prepared, so its refusal fails the call.
  ASSERT_EQ(ZU_Success, PrepareValue(kA, true));
  ASSERT_EQ(ZU_Success, PrepareValue(kC, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_settings.bEnableGameSyncPreparation = c.bGameSyncs;
    m_prep[c.refused]->m_bRefuse = true;
    EXPECT_EQ(ZU_InsufficientMemory, Prepare());
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Prepared());
    EXPECT_EQ(0u, m_pCntr->m_uPreparationCount);
    // Each case has one refusing node, so this one must accept again before the next case.
    m_prep[c.refused]->m_bRefuse = false;
  }
  // Nothing subscribed: a prepared value prepares nothing.
  g_settings.bEnableGameSyncPreparation = true;
  // A failed preparation must leave no subscription either, or this would prepare node 13.
  ASSERT_EQ(ZU_Success, PrepareValue(kB, true));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Prepared());
}

TEST_F(SwitchPrep, GatherSoundsMarksOnlyAStateGroupsSelectedPackageActive) {
  using G = PrepNode::Gathered;
  ZuGameSyncArray syncs;
  ZuGatherSoundsParams params;
  params.pGameSyncs = &syncs;
  struct Case {
    const char* what;
    ZuGameSyncType eType;
    bool bActive;
    ZuUInt32 uNewValue;  // of the group, as the change being gathered for; 0: none
    ZuUInt32 defaultValue;
    std::vector<G> gathered;
  } cases[] = {
      {"a switch group: every node as the caller is", ZuGameSyncType_Switch, true, kB, 0,
       {{11, true}, {12, true}, {13, true}, {14, true}}},
      {"a switch group under an inactive caller", ZuGameSyncType_Switch, false, 0, 0,
       {{11, false}, {12, false}, {13, false}, {14, false}}},
      {"a state group: the changing value's package", ZuGameSyncType_State, true, kB, 0,
       {{11, false}, {12, false}, {13, true}, {14, false}}},
      {"a state group: a value without a package, the default's", ZuGameSyncType_State, true, 99, kC,
       {{11, false}, {12, false}, {13, false}, {14, true}}},
      {"a state group: no package and no default", ZuGameSyncType_State, true, 99, 0,
       {{11, false}, {12, false}, {13, false}, {14, false}}},
      {"a state group under an inactive caller", ZuGameSyncType_State, false, kB, 0,
       {{11, false}, {12, false}, {13, false}, {14, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_gathered.clear();
    syncs.RemoveAll();
    m_pCntr->SetSwitchGroup(ZuGameSyncID{kGroup, c.eType});
    m_pCntr->SetDefaultSwitch(c.defaultValue);
    params.bIsActive = c.bActive;
    // A group ID of 0 means no change is under way, and the container then has to use the group's
    // current value.
    params.uUpdateGameSync = c.uNewValue ? kGroup : 0;
    params.uNewGameSyncValue = c.uNewValue;
    // All nodes are gathered in every case, in package order. What the group's value decides is
    // only the active flag each one is given.
    m_pCntr->GatherSounds(params);
    EXPECT_EQ(c.gathered, m_gathered);
    EXPECT_EQ(c.bActive, params.bIsActive) << "the caller's flag is given back";
    const bool bDecides = c.eType == ZuGameSyncType_State && c.bActive;
    // The array collects the groups whose value affects what is active. A switch group, or an
    // inactive caller, makes the value irrelevant, so nothing is added.
    ASSERT_EQ(bDecides ? 1u : 0u, syncs.Length()) << "the state group decides";
    if (bDecides) {
      EXPECT_EQ(kGroup, syncs[0].id);
    }
  }
  // The state's current value, and the group listed once among others, in order.
  m_pCntr->SetSwitchGroup(ZuGameSyncID{kGroup, ZuGameSyncType_State});
  m_pCntr->SetDefaultSwitch(0);
  {
    CZuFunctionCritical lock;
    // The cases above passed the new value in the parameters. Here the value comes from the state
    // manager, so the group is added to it first.
    ASSERT_EQ(ZU_Success, g_pStateMgr->AddStateGroup(kGroup));
  }
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetState(kGroup, kA));
  m_engine.Step();
  syncs.RemoveAll();
  // Group 71 is put in beforehand, so group 70 has to be inserted in front of it. The second pass
  // must then find 70 already there, which keeps the length at 2.
  ASSERT_NE(nullptr, syncs.AddLast(ZuGameSyncID{kGroup + 1, ZuGameSyncType_State}));
  params.bIsActive = true;
  params.uUpdateGameSync = 0;
  for (int i = 0; i < 2; ++i) {
    m_gathered.clear();
    m_pCntr->GatherSounds(params);
    EXPECT_EQ((std::vector<G>{{11, true}, {12, true}, {13, false}, {14, false}}), m_gathered);
  }
  ASSERT_EQ(2u, syncs.Length());
  EXPECT_EQ(kGroup, syncs[0].id);
  EXPECT_EQ(kGroup + 1, syncs[1].id);
  syncs.Term();
  // A package node that is not loaded is skipped.
  ASSERT_EQ(ZU_Success, m_pCntr->AddNodeInSwitch(kB, 77));
  m_gathered.clear();
  m_pCntr->GatherSounds(params);
  EXPECT_EQ(4u, m_gathered.size());
}

}  // namespace

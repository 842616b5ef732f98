// The state manager: groups and their times, members, switch targets, triggers and preparation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuGameSyncTarget.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

// Records what StateChanged delivers, so a test can compare the state and the transition time of a
// change. TransUpdateValue is left empty because these tests look at state changes alone.
struct Member final : public IZuStateMgrAware {
  struct Call {
    ZuStateGroupID group;
    ZuStateID state;
    ZuTimeMs time;
  };
  void TransUpdateValue(ZuIntPtr, ZuReal32, bool) override {}
  void StateChanged(ZuStateGroupID in_group, ZuStateID in_state, ZuTimeMs in_time) override {
    calls.push_back({in_group, in_state, in_time});
  }
  std::vector<Call> calls;
};

// Logs the old and new value of each notification as a pair of integers, then runs onChange,
// through which a test can alter registrations while the manager is still walking its targets.
struct Target final : public IZuGameSyncTarget {
  const ZuRTPCKey& GetGameSyncTargetRtpcKey() const override { return key; }
  void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fOld, ZuReal32 in_fNew) override {
    // The state IDs arrive in float parameters. Writing f and reading u gives back the same bits
    // as an integer, so an ID such as 0x2CA33BDB can be compared exactly, which a numeric
    // conversion would not allow.
    ZuGSValue a, b;
    a.f = in_fOld;
    b.f = in_fNew;
    EXPECT_EQ(ZuGameSyncType_State, in_id.type);
    EXPECT_TRUE(in_key == ZuRTPCKey()) << "state changes are global";
    told.push_back({a.u, b.u});
    // Runs after the push, so the current call is already counted when the callback unregisters
    // this target.
    if (onChange) onChange();
  }
  ZuRTPCKey key;
  std::vector<std::pair<ZuUInt32, ZuUInt32>> told;
  std::function<void()> onChange;
};

struct Listener final : public IZuTriggerAware {
  void Trigger(ZuTriggerID in_id) override {
    heard.push_back(in_id);
    if (onTrigger) onTrigger();
  }
  std::vector<ZuTriggerID> heard;
  std::function<void()> onTrigger;
};

// Logs preparation calls as signed strings, "+10" for a value being prepared and "-10" for one
// withdrawn, so order and rollback can be compared as a list. Withdrawing succeeds whatever failOn
// holds.
struct Subscriber final : public CZuPreparationAware {
  ZURESULT ModifyActiveState(ZuUInt32 in_value, bool in_bSupported) override {
    // Logged before the result is chosen, so a refused value still leaves its "+" entry.
    calls.push_back((in_bSupported ? "+" : "-") + std::to_string(in_value));
    return in_bSupported && in_value == failOn ? ZU_InsufficientMemory : ZU_Success;
  }
  std::vector<std::string> calls;
  ZuUInt32 failOn = 0;
};

// The handler is a plain function and can carry no state, so tests steer it through this global.
// Returning true rejects the change.
bool g_bVeto = false;
bool Veto(ZuStateGroupID, ZuStateID) { return g_bVeto; }

// Gives each test a fresh manager and checks that it returns its memory. The memory manager has to
// be up before Init and may go down only after Term and the leak check.
class StateMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // The baseline is taken before Init, so whatever the manager allocates from here on must be
    // gone again after Term.
    m_live = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, m_mgr.Init());
    // SubscribePrepare takes no manager argument, so the manager under test is also published
    // through the global.
    g_pStateMgr = &m_mgr;
  }
  void TearDown() override {
    // The handler is installed through a namespace function, not through m_mgr, so it is cleared
    // here to keep one test's handler out of the next.
    ZU::SoundEngine::AddExternalStateHandler(nullptr);
    g_pStateMgr = nullptr;
    m_mgr.Term();
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  CZuStateMgr m_mgr;
  long m_live = 0;
};

}  // namespace

TEST_F(StateMgr, GroupsReportNoneAndUnknownGroupsAreRefused) {
  // Starts at 1 so that finding the none ID afterwards proves GetState wrote the output even
  // though it returned false.
  ZuStateID s = 1;
  EXPECT_FALSE(m_mgr.GetState(9, s));
  EXPECT_EQ(0x2CA33BDBu, s) << "an unknown group reports none";
  // The one-argument form returns 0 for an unknown group, which differs from the none ID that a
  // known group without a state reports.
  EXPECT_EQ(0u, m_mgr.GetState(9));
  ASSERT_EQ(ZU_Success, m_mgr.AddStateGroup(9));
  EXPECT_TRUE(m_mgr.GetState(9, s));
  EXPECT_EQ(0x2CA33BDBu, s);
  EXPECT_EQ(0x2CA33BDBu, m_mgr.GetState(9));
  Member m;
  EXPECT_EQ(ZU_InvalidStateGroup, m_mgr.AddStateGroupMember(8, &m));
  EXPECT_EQ(ZU_InvalidStateGroup, m_mgr.RemoveStateGroupMember(8, &m));
  EXPECT_EQ(ZU_InvalidStateGroup, m_mgr.SetdefaultTransitionTime(8, 1));
  EXPECT_EQ(ZU_InvalidStateGroup, m_mgr.AddStateTransition(8, 1, 2, 3, true));
  EXPECT_EQ(ZU_InvalidStateGroup, m_mgr.RemoveStateTransition(8, 1, 2, true));
  EXPECT_EQ(ZU_InvalidStateGroup, m_mgr.ClearStateTransition(8));
  m_mgr.SetStateInternal(8, 1, false, false);
  EXPECT_EQ(1u, m_mgr.NumGroups()) << "a state change creates no group";
  EXPECT_EQ(ZU_Success, m_mgr.RemoveStateGroupMember(9, &m)) << "a member that is not listed";
}

TEST_F(StateMgr, ChangesTellMembersWithThePairOrDefaultTime) {
  ASSERT_EQ(ZU_Success, m_mgr.AddStateGroup(1));
  ASSERT_EQ(ZU_Success, m_mgr.SetdefaultTransitionTime(1, 100));
  // The last argument lists the pair both ways: 10 to 20 and 20 to 10 take 500. The next call
  // passes false, so 700 holds for 20 to 30 alone.
  ASSERT_EQ(ZU_Success, m_mgr.AddStateTransition(1, 10, 20, 500, true));
  ASSERT_EQ(ZU_Success, m_mgr.AddStateTransition(1, 20, 30, 700, false));
  Member a, b;
  ASSERT_EQ(ZU_Success, m_mgr.AddStateGroupMember(1, &a));
  ASSERT_EQ(ZU_Success, m_mgr.AddStateGroupMember(1, &b));
  struct Step {
    ZuStateID state;
    bool bSkipTransition;
    ZuTimeMs expectedTime;  // -1: nobody told
  };
  // Each row starts from the state the row before it left, so the rows cannot be reordered or
  // removed on their own. The sixth row, for example, is there to return to 20, from where the
  // pair to 30 applies.
  const Step steps[] = {
      {10, false, 100},  // none -> 10: no pair listed, the default
      {10, false, -1},   // same state
      {10, true, 0},     // same state, skipping the transition: told with 0
      {20, false, 500},  // shared pair, this way
      {10, false, 500},  // and back
      {20, false, 500},
      {30, false, 700},  // a pair that is not shared
      {20, false, 100},  // its way back is not listed
      {30, true, 0},
  };
  for (const Step& s : steps) {
    a.calls.clear();
    b.calls.clear();
    m_mgr.SetStateInternal(1, s.state, s.bSkipTransition, false);
    EXPECT_EQ(s.state, m_mgr.GetState(1));
    // The logs were cleared just before the change, so empty logs mean that this very step told
    // nobody.
    if (s.expectedTime < 0) {
      EXPECT_TRUE(a.calls.empty() && b.calls.empty()) << s.state;
      continue;
    }
    ASSERT_EQ(1u, a.calls.size()) << s.state;
    ASSERT_EQ(1u, b.calls.size()) << s.state;
    EXPECT_EQ(s.expectedTime, a.calls[0].time) << s.state;
    EXPECT_EQ(s.state, a.calls[0].state);
  }
  ASSERT_EQ(ZU_Success, m_mgr.RemoveStateTransition(1, 10, 20, true));
  m_mgr.SetStateInternal(1, 10, false, false);
  // The loop ended in state 30, so the change before this one merely reaches 10. This one follows
  // the removed pair and would report 500 if it were still listed.
  m_mgr.SetStateInternal(1, 20, false, false);
  EXPECT_EQ(100, a.calls.back().time) << "both ways removed";
  ASSERT_EQ(ZU_Success, m_mgr.ClearStateTransition(1));
  // From 20 to 30 the pair of 700 was still listed until the clear, so 100 shows that it is gone.
  m_mgr.SetStateInternal(1, 30, false, false);
  EXPECT_EQ(100, a.calls.back().time);
  // Removing a member leaves the others.
  ASSERT_EQ(ZU_Success, m_mgr.RemoveStateGroupMember(1, &b));
  const size_t before = b.calls.size();
  m_mgr.SetStateInternal(1, 10, false, false);
  EXPECT_EQ(before, b.calls.size());
  EXPECT_EQ(10u, a.calls.back().state);
}

TEST_F(StateMgr, AVetoingHandlerKeepsTheStateAfterTargetsWereTold) {
  ASSERT_EQ(ZU_Success, m_mgr.AddStateGroup(1));
  Member m;
  Target t;
  ASSERT_EQ(ZU_Success, m_mgr.AddStateGroupMember(1, &m));
  ASSERT_EQ(ZU_Success, m_mgr.RegisterSwitch(&t, 1));
  ZU::SoundEngine::AddExternalStateHandler(Veto);
  g_bVeto = true;
  // The change from none to 5 is rejected: the state stays none and the member hears nothing, yet
  // the target has already been told of none and 5.
  m_mgr.SetStateInternal(1, 5, false, false);
  EXPECT_EQ(0x2CA33BDBu, m_mgr.GetState(1));
  EXPECT_TRUE(m.calls.empty());
  ASSERT_EQ(1u, t.told.size()) << "switch targets are told before the handler can veto";
  EXPECT_EQ(0x2CA33BDBu, t.told[0].first);
  EXPECT_EQ(5u, t.told[0].second);
  // Skipping the transition, or the extension, passes the handler by.
  m_mgr.SetStateInternal(1, 5, true, false);
  EXPECT_EQ(5u, m_mgr.GetState(1));
  EXPECT_EQ(1u, m.calls.size());
  // The target's count runs 1 for the vetoed change, 2 for the one that skipped the transition,
  // still 2 here, and 3 once the veto is lifted.
  m_mgr.SetStateInternal(1, 6, false, true);
  EXPECT_EQ(6u, m_mgr.GetState(1));
  EXPECT_EQ(2u, t.told.size()) << "skipping the extension tells no target";
  g_bVeto = false;
  // The handler is still installed but now returns false, so an ordinary change passes through it.
  m_mgr.SetStateInternal(1, 7, false, false);
  EXPECT_EQ(7u, m_mgr.GetState(1));
  EXPECT_EQ(3u, t.told.size());
  EXPECT_EQ(ZU_InvalidParameter, m_mgr.RegisterSwitch(nullptr, 1));
}

TEST_F(StateMgr, TargetsUnregisterDuringTheWalk) {
  ASSERT_EQ(ZU_Success, m_mgr.AddStateGroup(1));
  ASSERT_EQ(ZU_Success, m_mgr.AddStateGroup(2));
  Target self, other, late, twice, elsewhere;
  // self is registered ahead of other, so its callback can remove other before other's turn. twice
  // is listed two times on purpose.
  for (Target* p : {&self, &other, &twice, &twice}) ASSERT_EQ(ZU_Success, m_mgr.RegisterSwitch(p, 1));
  ASSERT_EQ(ZU_Success, m_mgr.RegisterSwitch(&elsewhere, 2));
  // Changes the list while the manager is walking it: drops the target being told, drops one still
  // to come and adds a new one. The walk must survive all three.
  self.onChange = [&] {
    m_mgr.UnregisterSwitch(&self);
    m_mgr.UnregisterSwitch(&other);
    m_mgr.RegisterSwitch(&late, 1);
  };
  m_mgr.SetStateInternal(1, 5, false, false);
  EXPECT_EQ(1u, self.told.size());
  EXPECT_TRUE(other.told.empty()) << "unregistered by another target before its turn";
  EXPECT_TRUE(late.told.empty()) << "registered during the walk";
  EXPECT_EQ(2u, twice.told.size()) << "each registration is told";
  EXPECT_TRUE(elsewhere.told.empty());
  // self is no longer registered, so its callback does not run again. late now gets its first
  // call, and twice goes from 2 to 4.
  m_mgr.SetStateInternal(1, 6, false, false);
  EXPECT_EQ(1u, self.told.size());
  EXPECT_TRUE(other.told.empty());
  EXPECT_EQ(1u, late.told.size());
  m_mgr.UnregisterSwitch(&twice);
  // Had one registration of twice survived, its count would be 5 after this change.
  m_mgr.SetStateInternal(1, 7, false, false);
  EXPECT_EQ(4u, twice.told.size()) << "both registrations of the target went";
}

TEST_F(StateMgr, TriggersReachTheirListeners) {
  // These are distinct addresses with no objects behind them. The manager may compare them but
  // must not read through them.
  CZuRegisteredObj* const G = reinterpret_cast<CZuRegisteredObj*>(0x1000);
  CZuRegisteredObj* const H = reinterpret_cast<CZuRegisteredObj*>(0x2000);
  Listener forG, allOfG, global, forH, leaver;
  // Trigger ID 0 stands for any trigger. leaver comes first in registration order so that its
  // callback runs before forH is reached.
  ASSERT_EQ(ZU_Success, m_mgr.RegisterTrigger(&leaver, 0, nullptr));
  ASSERT_EQ(ZU_Success, m_mgr.RegisterTrigger(&forG, 5, G));
  ASSERT_EQ(ZU_Success, m_mgr.RegisterTrigger(&allOfG, G));
  ASSERT_EQ(ZU_Success, m_mgr.RegisterTrigger(&global, 5, nullptr));
  ASSERT_EQ(ZU_Success, m_mgr.RegisterTrigger(&forH, 5, H));
  // Does not run for the two triggers sent to G, since leaver has no game object. It first runs
  // when trigger 5 is sent without one.
  leaver.onTrigger = [&] {
    m_mgr.UnregisterTrigger(&leaver);
    m_mgr.UnregisterTrigger(&forH, 5);
    m_mgr.RegisterTrigger(&forH, 0, nullptr);
  };
  m_mgr.Trigger(5, G);
  EXPECT_EQ(1u, forG.heard.size());
  EXPECT_EQ(1u, allOfG.heard.size());
  EXPECT_TRUE(global.heard.empty()) << "a listener without a game object hears no trigger for G";
  EXPECT_TRUE(forH.heard.empty());
  m_mgr.Trigger(6, G);
  EXPECT_EQ(1u, forG.heard.size());
  EXPECT_EQ(2u, allOfG.heard.size());
  // A trigger without a game object also reaches listeners tied to one, so forG and allOfG count
  // it along with global.
  m_mgr.Trigger(5, nullptr);
  EXPECT_EQ(2u, forG.heard.size());
  EXPECT_EQ(3u, allOfG.heard.size());
  EXPECT_EQ(1u, global.heard.size());
  EXPECT_EQ(1u, leaver.heard.size());
  EXPECT_TRUE(forH.heard.empty()) << "removed by the leaver before its turn; its new registration waits";
  // forH was first registered for trigger 5, so hearing 7 shows that its new registration with ID
  // 0 is in effect.
  m_mgr.Trigger(7, nullptr);
  EXPECT_EQ(1u, leaver.heard.size());
  EXPECT_EQ(1u, forH.heard.size());
  EXPECT_EQ(7u, forH.heard[0]);
}

TEST_F(StateMgr, RemovingAllGroupsFromClearBanksKeepsGroupsInUse) {
  Member m;
  for (ZuStateGroupID g = 1; g <= 4; ++g) ASSERT_EQ(ZU_Success, m_mgr.AddStateGroup(g));
  ASSERT_EQ(ZU_Success, m_mgr.AddStateGroup(2)) << "an existing group";
  ASSERT_EQ(ZU_Success, m_mgr.AddStateGroupMember(1, &m));
  Member n;
  ASSERT_EQ(ZU_Success, m_mgr.AddStateGroupMember(4, &n));
  m_mgr.SetStateInternal(4, 44, false, false);
  // With true, groups that have members stay: 1 and 4 are kept, 2 and 3 go. The later call with
  // false removes groups even while members are listed.
  ASSERT_EQ(ZU_Success, m_mgr.RemoveAllStateGroups(true));
  EXPECT_EQ(2u, m_mgr.NumGroups());
  EXPECT_EQ(44u, m_mgr.GetState(4)) << "a kept group keeps its state";
  EXPECT_NE(nullptr, m_mgr.GetGroup(1));
  EXPECT_EQ(nullptr, m_mgr.GetGroup(2));
  EXPECT_EQ(nullptr, m_mgr.GetGroup(3));
  ASSERT_EQ(ZU_Success, m_mgr.RemoveAllStateGroups(false));
  EXPECT_EQ(0u, m_mgr.NumGroups());
}

TEST_F(StateMgr, PreparationTellsSubscribersAndRollsBack) {
  Subscriber a, b, c;
  ASSERT_EQ(ZU_Success, a.SubscribePrepare(1, ZuGroupType_State));
  ASSERT_EQ(ZU_Success, b.SubscribePrepare(1, ZuGroupType_State));
  ASSERT_EQ(ZU_Success, c.SubscribePrepare(1, ZuGroupType_Switch)) << "the same ID as a switch group";
  bool bNew = false;
  EXPECT_EQ(ZU_Success, m_mgr.PrepareGameSync(ZuGroupType_State, 1, 10, true, &bNew));
  EXPECT_TRUE(bNew);
  EXPECT_EQ(ZU_Success, m_mgr.PrepareGameSync(ZuGroupType_State, 1, 10, true, &bNew));
  EXPECT_FALSE(bNew) << "prepared already";
  EXPECT_EQ((std::vector<std::string>{"+10"}), a.calls) << "newest subscriber first, each told once";
  EXPECT_EQ((std::vector<std::string>{"+10"}), b.calls);
  EXPECT_TRUE(c.calls.empty());
  ASSERT_NE(nullptr, a.GetPreparedContent(1, ZuGroupType_State));
  EXPECT_TRUE(a.GetPreparedContent(1, ZuGroupType_State)->IsIncluded(10));
  // Preparation is not counted: after two prepares, a single unprepare takes the value out and
  // sends "-10". The second unprepare finds nothing, so the logs stay at two entries.
  EXPECT_EQ(ZU_Success, m_mgr.PrepareGameSync(ZuGroupType_State, 1, 10, false, &bNew));
  EXPECT_FALSE(a.GetPreparedContent(1, ZuGroupType_State)->IsIncluded(10)) << "twice prepared, once unprepared";
  EXPECT_EQ(ZU_Success, m_mgr.PrepareGameSync(ZuGroupType_State, 1, 10, false, &bNew));
  EXPECT_EQ(2u, a.calls.size()) << "unpreparing what is not prepared tells nobody";

  // a subscribed first, so it is told last: its failure rolls b back.
  a.failOn = 11;
  // b accepts "+11", a refuses it, and b then gets "-11". a gets no "-11" because it never
  // accepted the value, and the value is not left in the prepared content.
  EXPECT_EQ(ZU_InsufficientMemory, m_mgr.PrepareGameSync(ZuGroupType_State, 1, 11, true, &bNew));
  EXPECT_FALSE(bNew);
  EXPECT_EQ((std::vector<std::string>{"+10", "-10", "+11", "-11"}), b.calls);
  EXPECT_EQ((std::vector<std::string>{"+10", "-10", "+11"}), a.calls);
  EXPECT_FALSE(a.GetPreparedContent(1, ZuGroupType_State)->IsIncluded(11));

  b.UnsubscribePrepare(1, ZuGroupType_State);
  a.failOn = 0;
  EXPECT_EQ(ZU_Success, m_mgr.PrepareGameSync(ZuGroupType_State, 1, 12, true, &bNew));
  EXPECT_EQ(4u, b.calls.size());
  EXPECT_EQ("+12", a.calls.back());
  // State group 1 and switch group 1 are kept apart: 12 is already prepared for the state group,
  // yet it is announced to c as new here.
  EXPECT_EQ(ZU_Success, m_mgr.PrepareGameSync(ZuGroupType_Switch, 1, 12, true, &bNew));
  EXPECT_EQ((std::vector<std::string>{"+12"}), c.calls);
}

TEST_F(StateMgr, AllocationFailures) {
  Subscriber s;
  // The lambda runs repeatedly under failing allocations and returns true only if all the steps
  // gathered in ok succeeded. s lives outside it and is shared by the runs.
  const long runs = ZuTest::SweepAllocationFailures([&]() {
    bool ok = true;
    CZuStateMgr mgr;
    g_pStateMgr = &mgr;
    // The &= does not short-circuit, so later steps still run after a failure and the manager has
    // to cope with a setup that is only partly complete.
    ok &= mgr.Init() == ZU_Success;
    const ZURESULT g = mgr.AddStateGroup(1);
    EXPECT_TRUE(g == ZU_Success || g == ZU_Fail);
    ok &= g == ZU_Success;
    // Without the group, AddStateTransition would report ZU_InvalidStateGroup, which the check
    // below does not accept.
    if (g == ZU_Success) {
      const ZURESULT t = mgr.AddStateTransition(1, 1, 2, 10, true);
      EXPECT_TRUE(t == ZU_Success || t == ZU_InsufficientMemory);
      ok &= t == ZU_Success;
    }
    Target target;
    const ZURESULT r = mgr.RegisterSwitch(&target, 1);
    ok &= r == ZU_Success;
    Listener l;
    ok &= mgr.RegisterTrigger(&l, 1, nullptr) == ZU_Success;
    const ZURESULT sub = s.SubscribePrepare(3, ZuGroupType_Switch);
    ok &= sub == ZU_Success;
    // Starts true so that false after a failed call proves PrepareGameSync wrote it.
    bool bNew = true;
    const ZURESULT p = mgr.PrepareGameSync(ZuGroupType_Switch, 3, 30, true, &bNew);
    EXPECT_TRUE(p == ZU_Success || p == ZU_InsufficientMemory);
    if (p != ZU_Success) {
      EXPECT_FALSE(bNew);
      EXPECT_TRUE(s.calls.empty()) << "a value that cannot be recorded is announced to nobody";
    }
    ok &= p == ZU_Success;
    // Unpreparing a value in a group that was never prepared must succeed even under failing
    // allocations, and the bNew pointer may be null.
    EXPECT_EQ(ZU_Success, mgr.PrepareGameSync(ZuGroupType_Switch, 4, 30, false, nullptr));
    // s outlives this run, so its log is emptied here for the next run's check that nothing was
    // announced.
    s.calls.clear();
    // Term comes while target and l still exist, and the global is pointed back at the fixture's
    // manager before this local one is destroyed.
    mgr.Term();
    g_pStateMgr = &m_mgr;
    return ok;
  }, 100);
  EXPECT_GT(runs, 4);
}

// The device scheduler's choice among tasks, driven with stand-in tasks whose deadline, priority and
// issue time the test sets.
#include <vector>

#include "StreamManager/Common/ZuDeviceBase.h"
#include "StreamManager/Common/ZuStmAlloc.h"
#include "StreamManager/Common/ZuStreamMgr.h"
#include "StreamManager/ZuStmTestFixture.h"
#include "support/ZuTestFakeIOHook.h"

using namespace ZU::StreamMgr;

namespace {

class FakeTask : public CZuStmTask {
 public:
  FakeTask(ZuStmType in_eType, ZuReal32 in_fDeadline, ZuPriority in_priority, ZuInt64 in_iStart)
      : m_fDeadline(in_fDeadline), m_bKilled(false), m_uNominal(0), m_uVirtual(0), m_nStopCaching(0) {
    m_eStmType = in_eType;
    m_priority = in_priority;
    m_iIOStartTime = in_iStart;
    m_eOp = OpRead;
  }

  ZURESULT Open(const ZuFileOpenData&, bool) override { return ZU_Success; }
  void Kill() override {
    m_bKilled = true;
    m_bIsReadyForIO = false;
    SetRequiresScheduling(false);
  }
  // Issues nothing; a starving one finds the I/O pool empty, as an automatic stream can.
  CZuStmMemViewDeferred* PrepareTransfer(ZuTransferRequest&) override {
    if (m_bStarve) {
      m_pDevice->LockIO();
      m_pDevice->NotifyMemIdle();
      m_pDevice->UnlockIO();
    }
    return nullptr;
  }
  void OnFileDeferredOpen(ZuDeferredOpenData*, ZURESULT) override {}
  bool Update(CZuStmMemViewDeferred*, ZURESULT, bool) override { return false; }
  ZuReal32 EffectiveDeadline() override { return m_fDeadline; }
  bool HasTransfersInFlight() override { return false; }
  ZuUInt32 GetNominalBuffering() override { return m_uNominal; }
  ZuUInt32 GetVirtualBufferingSize() override { return m_uVirtual; }
  ZuUInt32 StopCaching(ZuUInt32 in_uNeeded) override {
    ++m_nStopCaching;
    const ZuUInt32 freed = in_uNeeded == 0 ? 0 : m_uVirtual;
    m_uVirtual -= freed;
    return freed;
  }

  ZuReal32 m_fDeadline;
  bool m_bKilled;
  ZuUInt32 m_uNominal;
  ZuUInt32 m_uVirtual;
  int m_nStopCaching;
  bool m_bStarve = false;
};

class SchedulerTest : public ZuTest::StreamMgrTest {
 protected:
  void SetUp() override {
    StreamMgrTest::SetUp();
    ZuDeviceSettings settings = ZuTest::DefaultDeviceSettings();
    settings.uMaxCachePinnedBytes = m_uPinnedBudget;
    ASSERT_EQ(ZU_Success, CreateDevice(settings, &m_hook, m_deviceID));
    m_pDevice = CZuStreamMgr::GetDevice(m_deviceID);
  }

  void TearDown() override {
    // Every stand-in is marked destroyed so that the device frees it.
    for (FakeTask* pTask : m_tasks) {
      ZuAutoLock<CZuLock> lock(pTask->m_lockStatus);
      pTask->m_bIsToBeDestroyed = true;
      pTask->UpdateDestroyScheduling();
    }
    EXPECT_EQ(ZU_Success, DestroyDevice(m_deviceID));
    StreamMgrTest::TearDown();
  }

  FakeTask* Add(ZuReal32 in_fDeadline, ZuPriority in_priority, ZuInt64 in_iStart = 0,
                ZuStmType in_eType = ZU_StmTypeStandard, bool in_bRequires = true) {
    FakeTask* pTask = ZuStmNew<FakeTask>(ZuMemID_Streaming, in_eType, in_fDeadline, in_priority, in_iStart);
    pTask->m_pDevice = m_pDevice;
    m_pDevice->AddTask(pTask);
    {
      ZuAutoLock<CZuLock> lock(pTask->m_lockStatus);
      pTask->m_bIsReadyForIO = true;
      pTask->SetRequiresScheduling(in_bRequires);
    }
    m_tasks.push_back(pTask);
    return pTask;
  }

  CZuStmTask* Next(ZuReal32* out_pDeadline = nullptr) {
    ZuReal32 deadline = -1;
    CZuStmTask* pTask = m_pDevice->SchedulerFindNextTask(deadline);
    if (out_pDeadline) *out_pDeadline = deadline;
    return pTask;
  }

  ZuUInt32 m_uPinnedBudget = 0xFFFFFFFFu;
  ZuTest::FakeIOHook m_hook;
  ZuDeviceID m_deviceID = ZU_INVALID_DEVICE_ID;
  CZuDeviceBase* m_pDevice = nullptr;
  std::vector<FakeTask*> m_tasks;
};

}  // namespace

// The comparison rule alone: deadline 0 means late.
TEST(SchedulerRule, CandidateAgainstChoice) {
  struct Case {
    ZuReal32 candDeadline;
    ZuPriority candPriority;
    ZuInt64 candWaited;
    ZuReal32 choiceDeadline;
    ZuPriority choicePriority;
    ZuInt64 choiceWaited;
    bool wins;
  } cases[] = {
      {0, 10, 0, 100, 90, 0, true},    // late beats a positive deadline whatever the priorities
      {100, 90, 0, 0, 10, 0, false},   // and the other way round never
      {0, 60, 0, 0, 50, 999, true},    // both late: higher priority
      {0, 40, 999, 0, 50, 0, false},   // both late: lower priority loses even after a longer wait
      {0, 50, 20, 0, 50, 10, true},    // both late, equal priority: the longer wait
      {0, 50, 10, 0, 50, 10, false},   // equal waits: the choice stays
      {50, 10, 0, 80, 90, 0, true},    // both positive: the smaller deadline
      {80, 90, 0, 80, 10, 0, false},   // equal deadlines: the choice stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.wins, CZuDeviceBase::CandidateWins(c.candDeadline, c.candPriority, c.candWaited, c.choiceDeadline,
                                                   c.choicePriority, c.choiceWaited))
        << c.candDeadline << "/" << (int)c.candPriority << " against " << c.choiceDeadline << "/"
        << (int)c.choicePriority;
  }
}

TEST_F(SchedulerTest, ChoiceAmongThreeTasks) {
  struct Case {
    const char* what;
    ZuReal32 deadlines[3];
    ZuPriority priorities[3];
    int chosen;
  } cases[] = {
      {"a late task beats positive deadlines whatever the priorities", {100, 0, 50}, {90, 10, 100}, 1},
      {"the smallest positive deadline", {300, 20, 80}, {100, 0, 50}, 1},
      {"the higher priority among late tasks", {0, 0, 0}, {50, 80, 60}, 1},
  };
  for (const Case& c : cases) {
    FakeTask* tasks[3];
    for (int i = 0; i < 3; ++i) tasks[i] = Add(c.deadlines[i], c.priorities[i]);
    ZuReal32 deadline;
    EXPECT_EQ(tasks[c.chosen], Next(&deadline)) << c.what;
    EXPECT_EQ(c.deadlines[c.chosen], deadline) << c.what;
    for (FakeTask* pTask : tasks) {
      ZuAutoLock<CZuLock> lock(pTask->m_lockStatus);
      pTask->SetRequiresScheduling(false);
    }
  }
}

TEST_F(SchedulerTest, LateTasksOfEqualPriorityServeTheEarlierIssueFirst) {
  // New tasks go to the head of the list, so the earlier issue is found last in one order and first
  // in the other: it wins in both.
  for (int order = 0; order < 2; ++order) {
    FakeTask* pEarly;
    if (order == 0) {
      pEarly = Add(0, 50, 1000);
      Add(0, 50, 5000);
    } else {
      Add(0, 50, 5000);
      pEarly = Add(0, 50, 1000);
    }
    EXPECT_EQ(pEarly, Next()) << "order " << order;
    for (FakeTask* pTask : m_tasks) {
      ZuAutoLock<CZuLock> lock(pTask->m_lockStatus);
      pTask->SetRequiresScheduling(false);
    }
  }
}

TEST_F(SchedulerTest, LateTasksOfDifferentPriorityServeTheHigherFirst) {
  Add(0, 50, 1000);  // waited longer
  FakeTask* pHigh = Add(0, 51, 9000);
  EXPECT_EQ(pHigh, Next());
}

TEST_F(SchedulerTest, OnlyTasksThatRequireSchedulingAreChosen) {
  Add(0, 100, 0, ZU_StmTypeStandard, false);
  EXPECT_EQ(nullptr, Next());
  FakeTask* pWanting = Add(1000, 0);
  EXPECT_EQ(pWanting, Next());
}

TEST_F(SchedulerTest, WaitingForMemoryServesStandardStreamsOnly) {
  FakeTask* pAuto = Add(0, 100, 0, ZU_StmTypeAutomatic);
  FakeTask* pStd = Add(500, 10);
  EXPECT_EQ(pAuto, Next());
  EXPECT_TRUE(m_pDevice->HasPendingWork());

  m_pDevice->LockIO();
  m_pDevice->NotifyMemIdle();
  m_pDevice->UnlockIO();
  EXPECT_EQ(pStd, Next());
  {
    ZuAutoLock<CZuLock> lock(pStd->m_lockStatus);
    pStd->SetRequiresScheduling(false);
  }
  // The automatic stream alone does not wake the thread while memory is short.
  EXPECT_FALSE(m_pDevice->HasPendingWork());
  EXPECT_EQ(nullptr, Next());

  m_pDevice->LockIO();
  m_pDevice->NotifyMemChange();
  m_pDevice->UnlockIO();
  EXPECT_TRUE(m_pDevice->HasPendingWork());
  EXPECT_EQ(pAuto, Next());
}

TEST_F(SchedulerTest, DestroyableTasksAreFreedDuringTheWalk) {
  FakeTask* pGone = Add(0, 50);
  FakeTask* pKept = Add(10, 50);
  const long live = ZuTest::MemHooks::LiveCount(ZuMemID_Streaming);
  {
    ZuAutoLock<CZuLock> lock(pGone->m_lockStatus);
    pGone->m_bIsToBeDestroyed = true;
    pGone->m_bIsReadyForIO = false;
    pGone->UpdateDestroyScheduling();
  }
  m_tasks.erase(m_tasks.begin());
  EXPECT_EQ(pKept, Next());
  EXPECT_EQ(live - 1, ZuTest::MemHooks::LiveCount(ZuMemID_Streaming));
  EXPECT_EQ(1u, m_pDevice->GetNumPendingStdStms());  // the freed task left its count
}

TEST_F(SchedulerTest, ForceCleanupKillsTheLowestPriorityBelowTheLimit) {
  FakeTask* pLow = Add(0, 20);
  FakeTask* pAlsoLow = Add(0, 20);  // first in the list among equals
  FakeTask* pHigh = Add(0, 80);
  EXPECT_TRUE(m_pDevice->ForceCleanup(true, 50));
  EXPECT_FALSE(pLow->m_bKilled);
  EXPECT_TRUE(pAlsoLow->m_bKilled);
  EXPECT_FALSE(pHigh->m_bKilled);
  EXPECT_FALSE(m_pDevice->ForceCleanup(true, 20));  // nothing strictly below 20
}

class CachingSchedulerTest : public SchedulerTest {
 protected:
  void SetUp() override {
    m_uPinnedBudget = 1000;
    SchedulerTest::SetUp();
  }
};

TEST_F(CachingSchedulerTest, HighestPriorityCachingTaskWhenNothingElseIsDue) {
  FakeTask* pLow = Add(0, 30, 0, ZU_StmTypeCaching);
  FakeTask* pHigh = Add(0, 70, 0, ZU_StmTypeCaching);
  pLow->m_uNominal = pHigh->m_uNominal = 400;
  EXPECT_EQ(pHigh, Next());
  // Any ordinary task that requires scheduling comes first.
  FakeTask* pStd = Add(900, 0);
  EXPECT_EQ(pStd, Next());
}

TEST_F(CachingSchedulerTest, LowerPriorityCachingMakesRoomWithinTheBudget) {
  FakeTask* pHolder = Add(0, 20, 0, ZU_StmTypeCaching, false);
  pHolder->m_uVirtual = 800;
  FakeTask* pWanting = Add(0, 60, 0, ZU_StmTypeCaching);
  pWanting->m_uNominal = 500;
  EXPECT_EQ(pWanting, Next());
  EXPECT_EQ(1, pHolder->m_nStopCaching);
  EXPECT_EQ(0u, pHolder->m_uVirtual);
}

TEST_F(CachingSchedulerTest, NoRoomStopsTheChosenTask) {
  FakeTask* pHolder = Add(0, 90, 0, ZU_StmTypeCaching, false);  // higher priority: not a victim
  pHolder->m_uVirtual = 800;
  FakeTask* pWanting = Add(0, 60, 0, ZU_StmTypeCaching);
  pWanting->m_uNominal = 500;
  EXPECT_EQ(nullptr, Next());
  EXPECT_EQ(0, pHolder->m_nStopCaching);
  EXPECT_EQ(1, pWanting->m_nStopCaching);
  EXPECT_EQ(800u, m_pDevice->GetCurrentCachePinnedData());
}

// A task that the scheduler picks but that issues nothing would be picked again at once, and the I/O
// thread would spin: the pass fails it instead.
TEST_F(SchedulerTest, APassFailsATaskThatIssuesNothingAndStaysDue) {
  FakeTask* pStuck = Add(0, 50);
  EXPECT_EQ(ZU_Success, m_pDevice->PerformIO());
  EXPECT_TRUE(pStuck->m_bKilled);
  EXPECT_FALSE(m_pDevice->HasPendingWork());

  // An automatic stream refused because the I/O pool is empty waits for memory: not spinning.
  FakeTask* pWaiting = Add(0, 50, 0, ZU_StmTypeAutomatic);
  pWaiting->m_bStarve = true;
  EXPECT_EQ(ZU_Success, m_pDevice->PerformIO());
  EXPECT_FALSE(pWaiting->m_bKilled);
  EXPECT_TRUE(m_pDevice->IsWaitingForMemory());
  EXPECT_FALSE(m_pDevice->HasPendingWork());
}

TEST(TransferRetries, FailuresOtherThanFailAreRetriedABoundedNumberOfTimes) {
  struct Step {
    ZURESULT result;
    bool mustFail;
  };
  const std::vector<std::vector<Step>> scripts = {
      {{ZU_Fail, true}},
      {{ZU_UnknownFileError, false}, {ZU_Cancelled, false}, {ZU_UnknownFileError, true}},
      {{ZU_UnknownFileError, false}, {ZU_UnknownFileError, false}, {ZU_Success, false},
       {ZU_UnknownFileError, false}, {ZU_UnknownFileError, false}, {ZU_UnknownFileError, true},
       {ZU_UnknownFileError, true}},
  };
  for (const std::vector<Step>& script : scripts) {
    FakeTask task(ZU_StmTypeAutomatic, 0, 50, 0);
    for (size_t i = 0; i < script.size(); ++i)
      EXPECT_EQ(script[i].mustFail, task.CountTransferFailure(script[i].result)) << "step " << i;
  }
}

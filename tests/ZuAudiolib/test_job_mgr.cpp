// The job manager on the calling thread: handles, dependencies, continuations, graphs, and the limits
// of the pool, the slabs and the bodies. Tests that only need jobs to run use the environment's host
// workers; those that check the waiting thread's own order use none.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestMemHooks.h"

using namespace ZU::JobMgr;

namespace {

// Records the order in which jobs ran.
struct Order {
  std::atomic<int> next{0};
  // fetch_add returns the value before the increment: the first caller gets 0, the next 1, and two
  // threads cannot get the same number.
  int Stamp() { return next.fetch_add(1); }
};

// Constructing the Job from the handle is what dispatches it. The handle is passed by reference,
// so tests that need its number afterwards copy m_hnd first.
Job Dispatched(DispatchableJobHandle& io_hnd) { return Job(io_hnd, ZuJobType_AudioProcessing); }

// Returns a handle that is not dispatched yet, so the caller can still add dependencies to it. The
// result check is an EXPECT because the ASSERT macros only work in functions returning void.
template <typename F>
DispatchableJobHandle Create(F&& in_fn, ZuJobType in_type = ZuJobType_AudioProcessing) {
  DispatchableJobHandle hnd;
  EXPECT_EQ(ZU_Success, JobCreate(hnd, in_type, "test", std::forward<F>(in_fn)));
  return hnd;
}

void Wait(Job&& io_job) { WorkUntilDone(std::move(io_job)); }

class JobMgrTest : public ::testing::Test {
 protected:
  // Virtual so that a derived fixture can choose its own number of workers. SetUp calls it, when
  // the object is fully constructed, so the override takes effect.
  virtual ZuUInt32 Workers() const { return ZuTest::JobWorkers::CountFromEnvironment(); }
  void SetUp() override {
    ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
    // Counted after the memory manager starts and before the job manager does, so that the
    // comparison in TearDown covers just what the job manager and the test allocate.
    m_liveBefore = ZuTest::MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(Workers()));
  }
  // Term has to precede the comparison, or the manager's own blocks would count as leaks. One test
  // calls Term itself, so this call must also work on a manager that is already down.
  void TearDown() override {
    // Term gives back the pool, the queues, every slab and graph array.
    Term();
    EXPECT_EQ(m_liveBefore, ZuTest::MemHooks::LiveCount());
    ZuTest::StopJobMgr();
  }

  long m_liveBefore = 0;
};

// The waiting thread runs every job itself, in queue order.
class JobMgrNoWorkersTest : public JobMgrTest {
 protected:
  ZuUInt32 Workers() const override { return 0; }
};

// ---------------------------------------------------------------------------------------------------
// Start and stop

TEST(JobMgrInit, DefaultsAndNoCallbackLimits) {
  ZuJobMgrSettings settings;
  GetDefaultSettings(settings);
  EXPECT_EQ(nullptr, settings.fnRequestJobWorker);
  EXPECT_EQ(1u, settings.uNumMemorySlabs);
  EXPECT_EQ(8192u, settings.uMemorySlabSize);
  for (ZuUInt32 t = 0; t < ZU_NUM_JOB_TYPES; ++t) EXPECT_EQ(0u, settings.uMaxActiveWorkers[t]);

  // Zeroed first, so that the value checked below can only have been set during the start.
  ZU::g_fFreqRatio = 0;
  ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(0, &settings));
  EXPECT_TRUE(IsInitialized());
  EXPECT_EQ(1000000.0f, ZU::g_fFreqRatio);
  SetMaxActiveWorkers(ZuJobType_AudioProcessing, 8);  // no callback: no effect
  // This loop runs over the queues, which include the internal AudioMgr type, not only the public
  // types. Without a callback the maximum is 1 even though the settings say 0.
  for (ZuUInt32 t = 0; t < ZU_NUM_JOB_QUEUES; ++t) EXPECT_EQ(1u, GetMaximumWorkers((ZuJobType)t));
  ZuTest::StopJobMgr();
  EXPECT_FALSE(IsInitialized());
}

TEST(JobMgrInit, RefusesSlabSizesNoBodyFits) {
  struct Case {
    ZuUInt32 uSlabSize;
    ZURESULT eExpected;
  };
  // 8000 and 0 are not powers of two. The remaining cases try the size rule from both sides: 1024
  // is too small, ZU_JOB_MIN_SLAB_SIZE is just enough.
  const Case cases[] = {{8000, ZU_InvalidParameter},
                        {0, ZU_InvalidParameter},
                        {1024, ZU_InvalidParameter},  // a power of two, but below the largest body
                        {ZU_JOB_MIN_SLAB_SIZE, ZU_Success},
                        {8192, ZU_Success}};
  for (const Case& c : cases) {
    ZuJobMgrSettings settings;
    GetDefaultSettings(settings);
    settings.uMemorySlabSize = c.uSlabSize;
    EXPECT_EQ(c.eExpected, ZuTest::StartJobMgr(0, &settings)) << c.uSlabSize;
    // A refused size must leave the manager uninitialized, not half started.
    EXPECT_EQ(c.eExpected == ZU_Success, IsInitialized());
    ZuTest::StopJobMgr();
  }
}

TEST(JobMgrInit, AllocationFailuresLeaveNothingBehind) {
  ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
  ZuJobMgrSettings settings;
  GetDefaultSettings(settings);
  // The lambda's result tells the sweep whether Init got through. A failing run must report the
  // memory error and leave the manager uninitialized; the successful one gives everything back
  // with Term.
  const long failingRuns = ZuTest::SweepAllocationFailures([&] {
    const ZURESULT eResult = Init(settings);
    if (eResult != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, eResult);
      EXPECT_FALSE(IsInitialized());
      return false;
    }
    Term();
    return true;
  });
  // Slabs, four queues and the pool.
  EXPECT_GE(failingRuns, 6);
  ZuTest::MemHooks::TermMemoryMgr();
}

TEST(JobMgrInit, CallsBeforeInitAnswerNotInitialized) {
  DispatchableJobHandle hnd;
  // Starts out non-null, so the nullptr check below proves that the failed call cleared it.
  void* pBody = &hnd;
  EXPECT_EQ(ZU_NotInitialized, Internal::JobManager_create(&pBody, hnd, 16, 8, "x", 0, ZuJobType_Generic));
  EXPECT_EQ(nullptr, pBody);
  EXPECT_FALSE(hnd.IsValid());
  EXPECT_EQ(ZU_NotInitialized, JobCreateEmpty(hnd, ZuJobType_Generic));
  WorkUntilDone(Job());  // returns at once
}

// A second Init must not rebuild the pool: the job created before it has to stay pending under the
// same handle and still run. The expected result differs with the worker count, the body's fate
// does not.
TEST_F(JobMgrTest, SecondInitKeepsThePoolUnderLiveJobs) {
  int ran = 0;
  DispatchableJobHandle hnd = Create([&] { ++ran; });
  ZuJobMgrSettings settings;
  GetDefaultSettings(settings);
  ZuTest::JobWorkers::Configure(settings, Workers());
  EXPECT_EQ(Workers() ? ZU_PartialSuccess : ZU_Success, Init(settings));
  EXPECT_TRUE(Internal::IsJobPending(hnd.m_hnd));
  Wait(Dispatched(hnd));
  EXPECT_EQ(1, ran);
}

TEST_F(JobMgrTest, TermDestroysBodiesOfJobsThatNeverRan) {
  // The body is moved into the manager's storage, which leaves moved-from objects behind. The move
  // constructor nulls their pDestroyed, so that one body adds exactly one to the count however
  // often it was moved.
  struct Counted {
    int* pDestroyed;
    int* pRan;
    Counted(int* d, int* r) : pDestroyed(d), pRan(r) {}
    Counted(Counted&& o) : pDestroyed(o.pDestroyed), pRan(o.pRan) { o.pDestroyed = nullptr; }
    ~Counted() {
      if (pDestroyed) ++*pDestroyed;
    }
    void operator()() { ++*pRan; }
  };
  int destroyed = 0, ran = 0;
  DispatchableJobHandle never = Create(Counted(&destroyed, &ran));
  DispatchableJobHandle waiting = Create(Counted(&destroyed, &ran));
  // Neither job can run: the first is never dispatched and the second, though dispatched, waits
  // for it. Term thus meets a body in both states, which gives the count of 2.
  ASSERT_EQ(ZU_Success, JobAddDependency(waiting, NondispatchableJobHandle{never.m_hnd}));
  JobDispatch(waiting);
  // Still 0 here, so neither the moves nor the dispatch counted as a destruction.
  EXPECT_EQ(0, destroyed);
  Term();
  EXPECT_EQ(2, destroyed);
  EXPECT_EQ(0, ran);
}

// ---------------------------------------------------------------------------------------------------
// Handles

TEST_F(JobMgrTest, HandlesNameTheEntryAndItsGeneration) {
  int ran = 0;
  DispatchableJobHandle first = Create([&] { ++ran; });
  EXPECT_EQ(0u, first.m_hnd);
  // The bare number is kept because dispatching and waiting use up the handle, while the checks
  // below need the old value.
  const JobHandle firstHnd = first.m_hnd;
  Wait(Dispatched(first));  // may take entry 1 for its signal job
  EXPECT_EQ(1, ran);
  EXPECT_FALSE(Internal::IsJobPending(firstHnd));

  // The following entries in turn up to 4095; then the next job takes entry 0 again, with the next
  // generation.
  std::vector<Job> jobs;
  // Creates and dispatches empty jobs until one has received entry 4095, the last of the pool.
  // From the second pass on, each handle must be the previous one plus 1.
  for (JobHandle expected = 0; expected != ZU_JOB_POOL_SIZE - 1;) {
    DispatchableJobHandle hnd;
    ASSERT_EQ(ZU_Success, JobCreateEmpty(hnd, ZuJobType_AudioProcessing));
    // The first pass accepts whichever entry comes, as the signal job of the Wait above may or may
    // not have taken entry 1.
    if (expected) {
      ASSERT_EQ(expected + 1, hnd.m_hnd);
    }
    // A handle below the pool size still belongs to generation 0, so the loop has not wrapped
    // around yet.
    ASSERT_LT(hnd.m_hnd, (JobHandle)ZU_JOB_POOL_SIZE);
    expected = hnd.m_hnd;
    jobs.push_back(Dispatched(hnd));
  }
  DispatchableJobHandle reuse;
  ASSERT_EQ(ZU_Success, JobCreateEmpty(reuse, ZuJobType_AudioProcessing));
  // The entry is in the low 12 bits and the generation above them: 0x1000 is entry 0 in generation
  // 1, whereas the first job was 0, entry 0 in generation 0.
  EXPECT_EQ(0x1000u, reuse.m_hnd);
  EXPECT_FALSE(Internal::IsJobPending(firstHnd));
  EXPECT_TRUE(Internal::IsJobPending(reuse.m_hnd));

  // The stale handle of the first job does not reach the undispatched job now in its entry.
  bool bRanAfterStale = false;
  DispatchableJobHandle late = Create([&] { bRanAfterStale = true; });
  // If only the entry were compared, this would make the late job wait for the one in reuse, which
  // is dispatched only after the Wait below, and that Wait would not return.
  EXPECT_EQ(ZU_Success, JobAddDependency(late, NondispatchableJobHandle{firstHnd}));
  Wait(Dispatched(late));
  EXPECT_TRUE(bRanAfterStale);
  jobs.push_back(Dispatched(reuse));
  Wait(WhenAll(jobs.data(), (ZuUInt32)jobs.size(), "all", ZuJobType_AudioProcessing));
}

TEST_F(JobMgrTest, MovingAJobEmptiesTheSource) {
  Job job = ZuTest::SpawnJob([] {});
  ASSERT_TRUE(job.IsValid());
  Job moved(std::move(job));
  EXPECT_FALSE(job.IsValid());
  // A move also resets the source's type to Generic, not just its handle.
  EXPECT_EQ(ZuJobType_Generic, job.JobType);
  EXPECT_EQ(ZuJobType_AudioProcessing, moved.JobType);
  Job assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(moved.IsValid());
  Wait(std::move(assigned));
  // Waiting consumes the Job as well, so it cannot be waited on twice by mistake.
  EXPECT_FALSE(assigned.IsValid());
}

// ---------------------------------------------------------------------------------------------------
// Dependencies and graphs

TEST_F(JobMgrTest, DispatchedJobWaitsForUndispatchedAntecedent) {
  Order order;
  int a = -1, b = -1;
  DispatchableJobHandle first = Create([&] { a = order.Stamp(); });
  DispatchableJobHandle second = Create([&] { b = order.Stamp(); });
  ASSERT_EQ(ZU_Success, JobAddDependency(second, NondispatchableJobHandle{first.m_hnd}));
  Job waiter = Dispatched(second);
  EXPECT_TRUE(Internal::IsJobPending(waiter.NDHandle.m_hnd));
  // The second job is dispatched but its antecedent is not, so even with host workers running b
  // cannot have been written yet.
  EXPECT_EQ(-1, b);
  // The returned Job is dropped at once. That neither cancels the job nor waits for it; the waiter
  // is what brings it to completion.
  Dispatched(first);
  Wait(std::move(waiter));
  EXPECT_EQ(0, a);
  EXPECT_EQ(1, b);
}

TEST_F(JobMgrTest, DependencyOnFinishedJobIsNotAdded) {
  Job done = ZuTest::SpawnJob([] {});
  const JobHandle doneHnd = done.NDHandle.m_hnd;
  Wait(std::move(done));
  bool bRan = false;
  DispatchableJobHandle next = Create([&] { bRan = true; });
  // Adding a finished antecedent reports success but must leave no open dependency, otherwise the
  // next job would wait for something that has already signalled.
  EXPECT_EQ(ZU_Success, JobAddDependency(next, NondispatchableJobHandle{doneHnd}));
  Wait(Dispatched(next));
  EXPECT_TRUE(bRan);
}

// A consequent must be valid, differ from its antecedent and not be dispatched yet, since a
// dispatched job may already be running when the dependency arrives.
TEST_F(JobMgrTest, AddDependencyRefusesBadConsequents) {
  DispatchableJobHandle a = Create([] {});
  DispatchableJobHandle none;
  EXPECT_EQ(ZU_InvalidParameter, JobAddDependency(none, NondispatchableJobHandle{a.m_hnd}));
  EXPECT_EQ(ZU_InvalidParameter, JobAddDependency(a, NondispatchableJobHandle{a.m_hnd}));  // itself
  // The copy keeps the job's number while Dispatched takes the original, so the last check tests a
  // dispatched job and not an empty handle.
  DispatchableJobHandle copy = a;
  Job job = Dispatched(a);
  DispatchableJobHandle b = Create([] {});
  EXPECT_EQ(ZU_InvalidParameter, JobAddDependency(copy, NondispatchableJobHandle{b.m_hnd}));  // dispatched
  Wait(std::move(job));
  Wait(Dispatched(b));
}

// Both forms of the builder: the array it allocates and the caller's.
class DiamondGraph : public JobMgrTest, public ::testing::WithParamInterface<bool> {};

// Job 0 comes first, 1 and 2 follow in either order, and 3 waits for both. With the caller's array
// the test creates the jobs and stores the handles itself; otherwise AddJob fills the builder's
// array and returns the index used.
TEST_P(DiamondGraph, RunsEachJobAfterItsAntecedents) {
  const bool bCallerArray = GetParam();
  Order order;
  int stamp[4] = {-1, -1, -1, -1};
  DispatchableJobHandle callerArray[4];
  JobGraphBuilder builder = bCallerArray ? JobGraphBuilder(callerArray, 4, "diamond", ZuJobType_AudioProcessing)
                                         : JobGraphBuilder(4, "diamond", ZuJobType_AudioProcessing);
  ASSERT_EQ(ZU_Success, builder.GetResult());
  for (int i = 0; i < 4; ++i) {
    auto body = [&, i] { stamp[i] = order.Stamp(); };
    if (bCallerArray) {
      callerArray[i] = Create(body);
    } else {
      EXPECT_EQ((ZuUInt32)i, builder.AddJob(body));
    }
  }
  // Both forms are full now: the builder's own array holds four jobs, and the four entries of the
  // caller's array count as taken from the start.
  EXPECT_EQ(~0u, builder.AddJob([] {}));  // full
  ASSERT_EQ(ZU_Success, builder.AddDependency(1, 0));
  ASSERT_EQ(ZU_Success, builder.AddDependency(2, 0));
  ASSERT_EQ(ZU_Success, builder.AddDependency(3, 1));
  ASSERT_EQ(ZU_Success, builder.AddDependency(3, 2));
  // Four jobs have indices 0 to 3, so 4 is the first one out of range.
  EXPECT_EQ(ZU_InvalidParameter, builder.AddDependency(4, 0));
  int after = -1;
  Job join = builder.DispatchGraph();
  ASSERT_TRUE(join.IsValid());
  // The job returned by DispatchGraph ends after the whole graph, so its waiter draws the fifth
  // stamp, which is 4.
  Wait(join.Then([&] { after = order.Stamp(); }));
  EXPECT_EQ(0, stamp[0]);
  EXPECT_GT(stamp[1], stamp[0]);
  EXPECT_GT(stamp[2], stamp[0]);
  EXPECT_GT(stamp[3], stamp[1]);
  EXPECT_GT(stamp[3], stamp[2]);
  EXPECT_EQ(4, after);
}

INSTANTIATE_TEST_SUITE_P(BuilderForms, DiamondGraph, ::testing::Bool());

// A builder without jobs or without an array has to answer with ~0u and an invalid Job, so that a
// caller can tell from the Job that nothing was dispatched.
TEST_F(JobMgrTest, GraphsWithoutJobsOrArray) {
  JobGraphBuilder empty(0u, "empty", ZuJobType_AudioProcessing);
  EXPECT_NE(ZU_Success, empty.GetResult());
  EXPECT_EQ(~0u, empty.AddJob([] {}));
  EXPECT_FALSE(empty.DispatchGraph().IsValid());
  JobGraphBuilder noArray(nullptr, 3, "none", ZuJobType_AudioProcessing);
  EXPECT_FALSE(noArray.DispatchGraph().IsValid());
}

TEST_F(JobMgrTest, LargeGraphArrayDoesNotNeedOneSlab) {
  // The count also has to stay below ZU_JOB_POOL_SIZE, because the jobs occupy their entries
  // undispatched until DispatchGraph and none can be run to make room.
  const ZuUInt32 kJobs = 3000;  // an array of this many handles is larger than any slab here
  std::atomic<int> ran{0};
  JobGraphBuilder builder(kJobs, "large", ZuJobType_AudioProcessing);
  ASSERT_EQ(ZU_Success, builder.GetResult());
  for (ZuUInt32 i = 0; i < kJobs; ++i) ASSERT_EQ(i, builder.AddJob([&] { ++ran; }));
  // Pairs the jobs: 1 waits for 0, 3 for 2, and so on, so half of the graph is ready at once and
  // half is released later.
  for (ZuUInt32 i = 1; i < kJobs; i += 2) builder.AddDependency(i, i - 1);
  Wait(builder.DispatchGraph());
  EXPECT_EQ((int)kJobs, ran.load());
}

TEST_F(JobMgrTest, DispatchSkipsInvalidHandlesInsteadOfStranding) {
  std::atomic<int> ran{0};
  DispatchableJobHandle handles[3] = {Create([&] { ++ran; }), DispatchableJobHandle(), Create([&] { ++ran; })};
  // Taken before the dispatch so that the third job can still be named afterwards. If the invalid
  // handle in the middle ended the dispatch early, that job would not run and the join would wait
  // for it forever.
  const NondispatchableJobHandle last{handles[2].m_hnd};
  Internal::JobManager_dispatchMultiple(handles, 3, Internal::JobMgr_RequestWorkers);
  DispatchableJobHandle join;
  ASSERT_EQ(ZU_Success, JobCreateEmpty(join, ZuJobType_AudioProcessing));
  JobAddDependency(join, NondispatchableJobHandle{handles[0].m_hnd});
  JobAddDependency(join, last);
  Wait(Dispatched(join));
  EXPECT_EQ(2, ran.load());
}

TEST_F(JobMgrTest, WhenAllCountsInvalidJobsAsDone) {
  std::atomic<int> ran{0};
  Job jobs[3];
  jobs[0] = ZuTest::SpawnJob([&] { ++ran; });
  jobs[2] = ZuTest::SpawnJob([&] { ++ran; });
  // The middle Job is default-constructed and invalid. It must not hold the join back, and neither
  // may an empty list: the second WhenAll still gives a valid Job that completes.
  Job all = WhenAll(jobs, 3, "all", ZuJobType_AudioProcessing);
  ASSERT_TRUE(all.IsValid());
  Wait(all.Then([&] { EXPECT_EQ(2, ran.load()); }));
  Job none = WhenAll(nullptr, 0, "none", ZuJobType_AudioProcessing);
  EXPECT_TRUE(none.IsValid());
  Wait(std::move(none));
}

// ---------------------------------------------------------------------------------------------------
// Continuations

TEST_F(JobMgrTest, WaitersOfAJobRunAfterItsContinuation) {
  std::atomic<bool> bContinued{false};
  bool bWaiterSawContinuation = false;
  // The body returns a Job, which becomes the continuation: the first job counts as done only when
  // that one is, so its waiter must find the flag set.
  Job first = ZuTest::SpawnJob([&] {
    return ZuTest::SpawnJob([&] { bContinued = true; });
  });
  Wait(first.Then([&] { bWaiterSawContinuation = bContinued.load(); }));
  EXPECT_TRUE(bWaiterSawContinuation);
}

TEST_F(JobMgrTest, ContinuationWithWaitersOfItsOwnReleasesEveryWaiterOnce) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> bContinued{false};
    std::atomic<int> ownWaiter{0}, outerWaiter{0}, lateWaiter{0};
    Job ownJoin;
    // When this body returns, the waiters of the first job have to join the one that the
    // continuation already has. Losing a waiter in that step would hang a Wait below, and
    // releasing one twice would show in its counter. The rounds are repeated because workers reach
    // the step at varying moments.
    Job first = ZuTest::SpawnJob([&]() -> Job {
      Job cont = ZuTest::SpawnJob([&] { bContinued = true; });
      // The continuation already has a waiter when the first job hands over its own.
      ownJoin = cont.Then([&] {
        EXPECT_TRUE(bContinued.load());
        ++ownWaiter;
      });
      return cont;
    });
    Job outer = first.Then([&] {
      EXPECT_TRUE(bContinued.load());
      ++outerWaiter;
    });
    // With workers this may be added before or after the first job's body has run; it has to be
    // released once in both cases.
    Job late = first.Then([&] { ++lateWaiter; });
    Wait(std::move(outer));
    Wait(std::move(late));
    // Waited for after the outer job on purpose: ownJoin is assigned inside the first job's body,
    // and only the end of a waiter of that job proves that the assignment has happened.
    Wait(std::move(ownJoin));
    EXPECT_EQ(1, ownWaiter.load());
    EXPECT_EQ(1, outerWaiter.load());
    EXPECT_EQ(1, lateWaiter.load());
  }
}

TEST_F(JobMgrTest, ChainedAndFinishedContinuations) {
  Order order;
  int stamps[3] = {-1, -1, -1};
  // first -> its continuation -> that one's continuation; the waiter comes after all three.
  Job first = ZuTest::SpawnJob([&] {
    stamps[0] = order.Stamp();
    return ZuTest::SpawnJob([&] {
      stamps[1] = order.Stamp();
      return ZuTest::SpawnJob([&] { stamps[2] = order.Stamp(); });
    });
  });
  int waiter = -1;
  Wait(first.Then([&] { waiter = order.Stamp(); }));
  EXPECT_EQ(0, stamps[0]);
  EXPECT_EQ(1, stamps[1]);
  EXPECT_EQ(2, stamps[2]);
  EXPECT_EQ(3, waiter);

  // A continuation that finished before it is returned releases the waiters at once.
  Job finished = ZuTest::SpawnJob([] {});
  const JobHandle finishedHnd = finished.NDHandle.m_hnd;
  Wait(std::move(finished));
  bool bRan = false;
  Job ret = ZuTest::SpawnJob([&] {
    // Built by hand from the saved number, because the Wait above emptied the original Job.
    Job stale(ZuJobType_AudioProcessing);
    stale.NDHandle.m_hnd = finishedHnd;
    return stale;
  });
  Wait(ret.Then([&] { bRan = true; }));
  EXPECT_TRUE(bRan);
}

// Runs without workers because it relies on the queue order. Waiting for the adder runs first,
// which queues its continuation behind the adder; the adder then finds first executed but still
// pending. The late job must get stamp 1, after the continuation's 0.
TEST_F(JobMgrNoWorkersTest, LateDependencyOnJobWaitingForItsContinuation) {
  Order order;
  int continuation = -1, late = -1;
  Job lateJob;
  // Queue order: first, then the job that adds the late waiter, then first's continuation.
  DispatchableJobHandle firstHnd = Create([&] {
    return ZuTest::SpawnJob([&] { continuation = order.Stamp(); });
  });
  const NondispatchableJobHandle firstND{firstHnd.m_hnd};
  Job first = Dispatched(firstHnd);
  Job adder = ZuTest::SpawnJob([&] {
    EXPECT_TRUE(Internal::IsJobPending(firstND.m_hnd));  // ran, still waits for its continuation
    DispatchableJobHandle hnd = Create([&] { late = order.Stamp(); });
    EXPECT_EQ(ZU_Success, JobAddDependency(hnd, firstND));
    lateJob = Dispatched(hnd);
  });
  // The adder has to be waited for first, since its body is what assigns lateJob.
  Wait(std::move(adder));
  Wait(std::move(first));
  Wait(std::move(lateJob));
  EXPECT_EQ(0, continuation);
  EXPECT_EQ(1, late);
}

// ---------------------------------------------------------------------------------------------------
// The waiting thread as the only worker

TEST_F(JobMgrNoWorkersTest, RunsJobsInDispatchOrder) {
  Order order;
  int stamps[5];
  std::vector<Job> jobs;
  for (int i = 0; i < 5; ++i) jobs.push_back(ZuTest::SpawnJob([&, i] { stamps[i] = order.Stamp(); }));
  Wait(WhenAll(jobs.data(), 5, "all", ZuJobType_AudioProcessing));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(i, stamps[i]);
}

TEST_F(JobMgrNoWorkersTest, ThousandChainedJobs) {
  Order order;
  std::vector<int> stamps(1000, -1);
  Job job = ZuTest::SpawnJob([&] { stamps[0] = order.Stamp(); });
  // Assigning over the previous Job gives up only the handle to that link; it still runs, as the
  // next link depends on it.
  for (int i = 1; i < 1000; ++i) job = job.Then([&, i] { stamps[i] = order.Stamp(); });
  Wait(std::move(job));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(i, stamps[i]);
}

// Each case creates more jobs than the pool holds with nothing but the creating thread to run them.
class PoolOverflow : public JobMgrTest, public ::testing::WithParamInterface<std::tuple<bool, ZuUInt32>> {
 protected:
  // The second element of the parameter is the worker count, the first tells whether the jobs are
  // created inside a job.
  ZuUInt32 Workers() const override { return std::get<1>(GetParam()); }
};

// 10000 jobs do not fit into 4096 entries at once, so creation has to run ready jobs to free some.
// If the creator merely waited for a free entry with no workers, nothing would ever release one.
TEST_P(PoolOverflow, CreatorRunsReadyJobsInsteadOfSpinning) {
  const bool bInsideFrameJob = std::get<0>(GetParam());
  const int kJobs = 10000;
  std::atomic<int> ran{0};
  // Used directly or as a job's body. In the second case the WhenAll job it returns becomes the
  // continuation, so waiting for the outer job covers the voices too.
  auto makeAll = [&]() -> Job {
    std::vector<Job> jobs;
    jobs.reserve(kJobs);
    for (int i = 0; i < kJobs; ++i) {
      DispatchableJobHandle hnd;
      EXPECT_EQ(ZU_Success, JobCreate(hnd, ZuJobType_AudioProcessing, "voice", [&] { ++ran; }));
      // Dispatching at once matters here: jobs left undispatched could not be run to make room,
      // and creation would fail once the pool is full.
      jobs.push_back(Dispatched(hnd));
    }
    return WhenAll(jobs.data(), kJobs, "voices", ZuJobType_AudioProcessing);
  };
  if (bInsideFrameJob) {
    Wait(ZuTest::SpawnJob(makeAll));
  } else {
    Wait(makeAll());
  }
  EXPECT_EQ(kJobs, ran.load());
}

// Four combinations: created by a job or by the caller, each without workers and with the
// environment's number of them.
INSTANTIATE_TEST_SUITE_P(FromFrameOrCaller, PoolOverflow,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(0u, ZuTest::JobWorkers::CountFromEnvironment())));

// The counterpart of the overflow test: every entry is held by a job that cannot run, so waiting
// for room would be endless and creation has to report ZU_MaxReached instead.
TEST_F(JobMgrTest, PoolFullOfUndispatchedJobsFailsCreation) {
  std::vector<DispatchableJobHandle> held;
  for (ZuUInt32 i = 0; i < ZU_JOB_POOL_SIZE; ++i) {
    DispatchableJobHandle hnd;
    ASSERT_EQ(ZU_Success, JobCreateEmpty(hnd, ZuJobType_AudioProcessing));
    held.push_back(hnd);
  }
  DispatchableJobHandle extra;
  EXPECT_EQ(ZU_MaxReached, JobCreate(extra, ZuJobType_AudioProcessing, "extra", [] {}));
  EXPECT_FALSE(extra.IsValid());
  EXPECT_FALSE(Job().Then([] {}).IsValid());
  // Dispatching the held jobs lets their entries be freed, and the job spawned next proves that
  // the pool recovers from having been full.
  Internal::JobManager_dispatchMultiple(held.data(), (ZuUInt32)held.size(), Internal::JobMgr_RequestWorkers);
  bool bRan = false;
  Wait(ZuTest::SpawnJob([&] { bRan = true; }));
  EXPECT_TRUE(bRan);
}

TEST_F(JobMgrTest, BodiesNoSlabCanHoldAreRefused) {
  struct Case {
    ZuUInt32 uSize;
    ZuUInt32 uAlign;
    ZuJobType type;
    ZURESULT eExpected;
  };
  // The refused cases are sizes above the limit or zero, an alignment that is no power of two or
  // is too large, and a type beyond the four queues, numbered 0 to 3. The last case sits exactly
  // on both limits and must pass.
  const Case cases[] = {{ZU_JOB_MAX_BODY_SIZE + 1, 8, ZuJobType_Generic, ZU_InvalidParameter},
                        {0x10000, 8, ZuJobType_Generic, ZU_InvalidParameter},
                        {0, 8, ZuJobType_Generic, ZU_InvalidParameter},
                        {64, 3, ZuJobType_Generic, ZU_InvalidParameter},
                        {64, 128, ZuJobType_Generic, ZU_InvalidParameter},
                        {64, 8, (ZuJobType)4, ZU_InvalidParameter},
                        {ZU_JOB_MAX_BODY_SIZE, ZU_JOB_MAX_BODY_ALIGNMENT, ZuJobType_Generic, ZU_Success}};
  struct Body : JobBodyInterface {
    bool* pRan;
    explicit Body(bool* p) : pRan(p) {}
    Job Execute() override {
      *pRan = true;
      return Job();
    }
  };
  for (const Case& c : cases) {
    void* pBody = nullptr;
    DispatchableJobHandle hnd;
    EXPECT_EQ(c.eExpected, Internal::JobManager_create(&pBody, hnd, c.uSize, c.uAlign, "b", 7, c.type)) << c.uSize;
    EXPECT_EQ(c.eExpected == ZU_Success, pBody != nullptr);
    EXPECT_EQ(c.eExpected == ZU_Success, hnd.IsValid());
    if (pBody) {
      bool bRan = false;
      // The raw call only reserves the storage. The body has to be constructed in it before the
      // Job on the next line dispatches the handle, as a worker may execute it from then on.
      new (pBody) Body(&bRan);
      Wait(Job(hnd, c.type));
      EXPECT_TRUE(bRan);
    }
  }
}

TEST_F(JobMgrTest, ExhaustedMemoryFailsCreationInsteadOfSpinning) {
  std::vector<DispatchableJobHandle> held;
  struct Big {
    char bytes[400];
    std::atomic<int>* pRan;
    void operator()() { ++*pRan; }
  };
  std::atomic<int> ran{0};
  // From here on new slabs cannot be allocated. A body takes over 400 bytes, so a slab of the
  // default 8192 holds at most 20, and the loop ends long before its bound of 1000.
  ZuTest::MemHooks::FailFrom(1);
  ZURESULT eResult = ZU_Success;
  for (int i = 0; i < 1000 && eResult == ZU_Success; ++i) {
    DispatchableJobHandle hnd;
    eResult = JobCreate(hnd, ZuJobType_AudioProcessing, "big", Big{{}, &ran});
    if (eResult == ZU_Success) held.push_back(hnd);
  }
  // Allocation works again before the join is created and the held jobs are dispatched, so that
  // the rest tests recovery and not the shortage.
  ZuTest::MemHooks::FailAt(0);
  EXPECT_EQ(ZU_InsufficientMemory, eResult);
  EXPECT_FALSE(held.empty());  // the initial slab served some
  DispatchableJobHandle join;
  ASSERT_EQ(ZU_Success, JobCreateEmpty(join, ZuJobType_AudioProcessing));
  // The join is tied to the held jobs while their handles are still untouched by the dispatch that
  // follows.
  for (DispatchableJobHandle& h : held) JobAddDependency(join, NondispatchableJobHandle{h.m_hnd});
  Internal::JobManager_dispatchMultiple(held.data(), (ZuUInt32)held.size(), Internal::JobMgr_RequestWorkers);
  Wait(Dispatched(join));
  EXPECT_EQ((int)held.size(), ran.load());
}

// ---------------------------------------------------------------------------------------------------
// Host workers

TEST(JobMgrWorkers, MaximumsComeFromTheSettingsWithACallback) {
  ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
  ZuJobMgrSettings settings;
  GetDefaultSettings(settings);
  ZuTest::JobWorkers::Configure(settings, 1);
  settings.uMaxActiveWorkers[0] = 2;
  settings.uMaxActiveWorkers[1] = 3;
  // With a callback a maximum of 0 is kept as 0, whereas without one it reads as 1. It keeps the
  // host workers away from this type, which the last part of the test relies on.
  settings.uMaxActiveWorkers[2] = 0;
  ASSERT_EQ(ZU_Success, Init(settings));
  EXPECT_EQ(2u, GetMaximumWorkers(ZuJobType_Generic));
  EXPECT_EQ(3u, GetMaximumWorkers(ZuJobType_AudioProcessing));
  EXPECT_EQ(0u, GetMaximumWorkers(ZuJobType_SpatialAudio));
  EXPECT_EQ(1u, GetMaximumWorkers(ZuJobType_AudioMgr));
  SetMaxActiveWorkers(ZuJobType_AudioProcessing, 4);
  SetMaxActiveWorkers(ZuJobType_AudioMgr, 4);  // internal: no effect
  EXPECT_EQ(4u, GetMaximumWorkers(ZuJobType_AudioProcessing));
  EXPECT_EQ(1u, GetMaximumWorkers(ZuJobType_AudioMgr));

  // No host worker may take spatial-audio jobs, so the waiting thread runs them.
  int ran = 0;
  Wait(ZuTest::SpawnJob([&] { ++ran; }, ZuJobType_SpatialAudio));
  EXPECT_EQ(1, ran);
  ZuTest::StopJobMgr();
}

}  // namespace

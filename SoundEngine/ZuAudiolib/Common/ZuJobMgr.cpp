#include "ZU/SoundEngine/Common/ZuJobMgr.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSlabAllocator.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"

namespace ZU {
namespace JobMgr {
namespace {

// One node of a consequent list.
struct JobHandleList {
  JobHandle jobHandle;
  JobHandleList* next;
};
JobHandleList* const kInvalidJobListPtr = (JobHandleList*)~(ZuUIntPtr)0;  // the job has finished

// Tag: low 12 bits count the users of the entry (1 for the job itself, plus short pins by threads
// that link a dependency to it); upper bits are the generation. Freeing adds 0xFFF: the job's count
// goes and the generation grows, so every handle of the finished job stops matching at once.
const ZuUInt64 kTagCountMask = ZU_JOB_POOL_INDEX_MASK;
const ZuUInt64 kTagFree = 0xFFF;
const ZuUInt32 kNotDispatched = 0x80000000u;

struct JobPoolEntry {
  ZuAtomicU64 tag;
  JobBodyInterface* jobBody;
  const char* pszJobName;
  ZuUInt32 uProfilingID;
  ZuJobType jobType;
  JobHandle continuationJob;
  std::atomic<JobHandleList*> consequentJobList;
  std::atomic<ZuUInt32> antecedentCount;  // bit 31 set until dispatched
  // The first dependency of the job and its wait for a continuation link these nodes instead of
  // allocating, so chains and continuations never run out of memory.
  std::atomic<bool> bDependencyNodeUsed;
  JobHandleList dependencyNode;
  JobHandleList continuationNode;
};

enum Progress { Progress_Ran, Progress_Wait, Progress_Stuck };

// How often a thread that sees nothing able to progress looks again before it gives up.
const ZuUInt32 kStuckRetries = 64;
// Nesting of jobs that one thread runs while it waits for a resource.
const ZuUInt32 kMaxHelpDepth = 16;

const ZuUInt32 kNoWorkerType = ~0u;
const ZuUInt32 kInternalQueue = ZuJobType_AudioMgr;

ZuFifoQueue g_jobQueues[ZU_NUM_JOB_QUEUES];
JobPoolEntry* g_jobPool = nullptr;
ZuAtomicU64 g_jobPoolWriteIndex{ZU_JOB_POOL_SIZE - 1};
ZuAtomic32 g_requestedWorkers[ZU_NUM_JOB_QUEUES];
ZuAtomic32 g_maxWorkers[ZU_NUM_JOB_QUEUES];
ZuEvent g_InternalJobEvents;
ZuJobMgrSettings g_jobMgrSettings;
CZuSlabAllocator g_Allocator;
std::atomic<bool> g_bInitialized{false};

// Host workers inside the worker function; Term waits for them to leave before freeing anything.
ZuAtomicU32 g_uWorkersInside{0};
// Jobs taken from a queue (or held back to run next) and not yet finished, on all threads.
ZuAtomicU32 g_uBusyJobs{0};
// The thread that waits in WorkUntilDone, so that the signal job wakes it only when another thread ran it.
std::atomic<ZuThreadID> g_workUntilDoneThread{0};

thread_local ZuUInt32 t_uBusyHere = 0;
thread_local ZuUInt32 t_uHelpDepth = 0;

CZuLock& WorkUntilDoneLock() {
  static CZuLock s_workUntilDoneLock;
  return s_workUntilDoneLock;
}

inline JobPoolEntry& EntryOf(JobHandle in_hnd) { return g_jobPool[in_hnd & ZU_JOB_POOL_INDEX_MASK]; }

inline bool TagMatches(ZuUInt64 in_tag, JobHandle in_hnd) {
  return (in_tag & ~kTagCountMask) == (in_hnd & ~kTagCountMask) && (in_tag & kTagCountMask) != 0;
}

inline bool HandlePending(JobHandle in_hnd) {
  return in_hnd != kInvalidJobHandle && TagMatches(EntryOf(in_hnd).tag.load(std::memory_order_acquire), in_hnd);
}

inline bool IsEmbeddedNode(const JobHandleList* in_pNode) {
  return (const char*)in_pNode >= (const char*)g_jobPool &&
         (const char*)in_pNode < (const char*)(g_jobPool + ZU_JOB_POOL_SIZE);
}

inline bool HasCallback() { return g_jobMgrSettings.fnRequestJobWorker != nullptr; }

// Without a callback every job goes to the internal queue, which the waiting thread serves; so does a
// public type whose maximum is 0, which no host worker would ever take.
inline ZuUInt32 QueueOf(ZuJobType in_type) {
  if (HasCallback() && in_type < ZU_NUM_JOB_TYPES && g_maxWorkers[in_type].load(std::memory_order_relaxed) > 0)
    return in_type;
  return kInternalQueue;
}

void Yield() { ZUPLATFORM::SleepNanoseconds(1); }

void RunAndRelease(JobHandle in_hnd, ZuUInt32 in_uWorkerType, JobHandle* io_pHeld);

// Runs one ready job from any queue, or tells whether another thread can still make progress.
Progress HelpOnce() {
  if (t_uHelpDepth < kMaxHelpDepth) {
    static const ZuUInt32 kOrder[ZU_NUM_JOB_QUEUES] = {kInternalQueue, ZuJobType_AudioProcessing,
                                                       ZuJobType_SpatialAudio, ZuJobType_Generic};
    for (ZuUInt32 i = 0; i < ZU_NUM_JOB_QUEUES; ++i) {
      JobHandle hnd;
      g_uBusyJobs.fetch_add(1);
      if (g_jobQueues[kOrder[i]].Dequeue(hnd)) {
        ++t_uHelpDepth;
        RunAndRelease(hnd, kNoWorkerType, nullptr);
        --t_uHelpDepth;
        return Progress_Ran;
      }
      g_uBusyJobs.fetch_sub(1);
    }
  }
  if (g_uBusyJobs.load() > t_uBusyHere) return Progress_Wait;
  if (HasCallback()) {
    for (ZuUInt32 q = 0; q < ZU_NUM_JOB_TYPES; ++q)
      if (g_jobQueues[q].IsJobAvailable()) return Progress_Wait;
  }
  return Progress_Stuck;
}

// Runs ready jobs, or waits for other threads, until in_try succeeds. False when nothing anywhere can
// progress any more (every job left is undispatched, or waits for one that is).
template <typename Try>
bool ProgressUntil(Try in_try) {
  ZuUInt32 uStuck = 0;
  while (!in_try()) {
    switch (HelpOnce()) {
      case Progress_Ran:
        uStuck = 0;
        break;
      case Progress_Wait:
        uStuck = 0;
        Yield();
        break;
      case Progress_Stuck:
        if (++uStuck > kStuckRetries) return false;
        Yield();
        break;
    }
  }
  return true;
}

void* AllocFromSlab(ZuUInt32 in_uSize, ZuUInt32 in_uAlignment) {
  void* p = nullptr;
  ProgressUntil([&] { return (p = g_Allocator.Alloc(in_uSize, in_uAlignment)) != nullptr; });
  return p;
}

void FreeNode(JobHandleList* in_pNode) {
  if (IsEmbeddedNode(in_pNode)) return;
  g_Allocator.Free(in_pNode);
}

void EnqueueReady(ZuUInt32 in_uQueue, JobHandle in_hnd) {
  // Each queued handle holds a pool entry and the queues are larger than the pool, so this never waits.
  while (!g_jobQueues[in_uQueue].Enqueue(in_hnd)) Yield();
}

void RequestMultipleWorkers(ZuUInt32 in_uQueue, ZuUInt32 in_uCount) {
  ZuAtomic32& requested = g_requestedWorkers[in_uQueue];
  const ZuInt32 iMax = g_maxWorkers[in_uQueue].load();
  ZuInt32 iCur = requested.load();
  ZuInt32 iNew;
  do {
    ZuInt64 target = (ZuInt64)iCur + in_uCount;
    iNew = target < iMax ? (ZuInt32)target : iMax;
    if (iNew <= iCur) return;
  } while (!requested.compare_exchange_weak(iCur, iNew));
  if (in_uQueue == kInternalQueue) {
    ZUPLATFORM::ZuSignalEvent(g_InternalJobEvents);
  } else {
    g_jobMgrSettings.fnRequestJobWorker(Internal::JobManager_workerFunction, (ZuJobType)in_uQueue,
                                        (ZuUInt32)(iNew - iCur), g_jobMgrSettings.pClientData);
  }
}

void RequestForCounts(const ZuUInt32* in_pCounts, Internal::DispatchOption in_option) {
  // Pairs with the fence of a leaving worker: either it sees the new job or this sees its count drop.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (ZuUInt32 q = 0; q < ZU_NUM_JOB_QUEUES; ++q) {
    if (!in_pCounts[q]) continue;
    if (in_option == Internal::JobMgr_RequestWorkers || g_requestedWorkers[q].load() == 0)
      RequestMultipleWorkers(q, in_pCounts[q]);
  }
}

// A job whose last antecedent just finished: held back to run next on this worker when it is of the
// worker's type and nothing is held yet, else queued.
void MakeReady(JobHandle in_hnd, ZuUInt32 in_uWorkerType, JobHandle* io_pHeld, ZuUInt32* io_pCounts) {
  const ZuJobType type = EntryOf(in_hnd).jobType;
  if (io_pHeld && *io_pHeld == kInvalidJobHandle && type == in_uWorkerType) {
    g_uBusyJobs.fetch_add(1);
    *io_pHeld = in_hnd;
    return;
  }
  const ZuUInt32 q = QueueOf(type);
  EnqueueReady(q, in_hnd);
  ++io_pCounts[q];
}

// Links a node holding a consequent in front of the antecedent's list. False when the antecedent has
// finished (or its entry holds another job by now): the consequent need not wait.
bool LinkConsequent(JobHandle in_antecedent, JobHandleList* io_pNode) {
  if (in_antecedent == kInvalidJobHandle) return false;
  JobPoolEntry& entry = EntryOf(in_antecedent);
  // Pin the entry so that it cannot be freed and reused while the node is linked; a handle whose
  // generation no longer matches is never followed.
  ZuUInt64 tag = entry.tag.load(std::memory_order_acquire);
  do {
    if (!TagMatches(tag, in_antecedent)) return false;
  } while (!entry.tag.compare_exchange_weak(tag, tag + 1, std::memory_order_acq_rel));

  bool bLinked = false;
  JobHandleList* head = entry.consequentJobList.load(std::memory_order_acquire);
  while (head != kInvalidJobListPtr) {
    io_pNode->next = head;
    if (entry.consequentJobList.compare_exchange_weak(head, io_pNode, std::memory_order_acq_rel)) {
      bLinked = true;
      break;
    }
  }
  entry.tag.fetch_sub(1, std::memory_order_acq_rel);
  return bLinked;
}

void ReleaseConsequents(JobHandleList* in_pList, ZuUInt32 in_uWorkerType, JobHandle* io_pHeld) {
  ZuUInt32 counts[ZU_NUM_JOB_QUEUES] = {0, 0, 0, 0};
  for (JobHandleList* node = in_pList; node && node != kInvalidJobListPtr;) {
    // Read the node before the count drops: an embedded node may be reused at once by its job.
    JobHandleList* next = node->next;
    const JobHandle consequent = node->jobHandle;
    FreeNode(node);
    if (EntryOf(consequent).antecedentCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
      MakeReady(consequent, in_uWorkerType, io_pHeld, counts);
    node = next;
  }
  RequestForCounts(counts, Internal::JobMgr_RequestWorkers);
}

// Runs a job taken from a queue (already counted busy), finishes it and releases its consequents.
void RunAndRelease(JobHandle in_hnd, ZuUInt32 in_uWorkerType, JobHandle* io_pHeld) {
  JobPoolEntry& entry = EntryOf(in_hnd);
  ++t_uBusyHere;
  Job continuation;
  if (JobBodyInterface* body = entry.jobBody) {
    entry.jobBody = nullptr;
    continuation = body->Execute();
    body->~JobBodyInterface();
    g_Allocator.Free(body);
  }
  bool bFinished = true;
  if (continuation.IsValid()) {
    // The job stays pending behind its continuation: its waiters, and any that arrive meanwhile, stay
    // on its own list and are released once, when the continuation (with its own) has finished.
    entry.continuationJob = continuation.NDHandle.m_hnd;
    entry.continuationNode.jobHandle = in_hnd;
    entry.antecedentCount.store(1, std::memory_order_relaxed);
    if (LinkConsequent(continuation.NDHandle.m_hnd, &entry.continuationNode))
      bFinished = false;
    else
      entry.antecedentCount.store(0, std::memory_order_relaxed);
  }
  if (bFinished) {
    JobHandleList* list = entry.consequentJobList.exchange(kInvalidJobListPtr, std::memory_order_acq_rel);
    entry.tag.fetch_add(kTagFree, std::memory_order_acq_rel);
    ReleaseConsequents(list, in_uWorkerType, io_pHeld);
  }
  --t_uBusyHere;
  g_uBusyJobs.fetch_sub(1);
}

// Takes the next free pool entry for a new job.
ZURESULT ClaimEntry(JobHandle& out_hnd) {
  bool bClaimed = ProgressUntil([&] {
    // Round robin: the next entry in turn, or the first free one after it while that one is busy.
    const ZuUInt64 first = g_jobPoolWriteIndex.fetch_add(1, std::memory_order_relaxed) + 1;
    for (ZuUInt32 n = 0; n < ZU_JOB_POOL_SIZE; ++n) {
      const ZuUInt64 idx = (first + n) & ZU_JOB_POOL_INDEX_MASK;
      JobPoolEntry& entry = g_jobPool[idx];
      ZuUInt64 tag = entry.tag.load(std::memory_order_relaxed);
      if ((tag & kTagCountMask) == 0 &&
          entry.tag.compare_exchange_strong(tag, tag + 1, std::memory_order_acq_rel)) {
        out_hnd = (tag & ~kTagCountMask) | idx;
        return true;
      }
    }
    return false;
  });
  return bClaimed ? ZU_Success : ZU_MaxReached;
}

ZURESULT CreateJob(JobBodyInterface* in_pBody, DispatchableJobHandle& out_hnd, const char* in_pszName,
                   ZuUInt32 in_uProfilingID, ZuJobType in_jobType) {
  JobHandle hnd;
  ZURESULT eResult = ClaimEntry(hnd);
  if (eResult != ZU_Success) return eResult;
  JobPoolEntry& entry = EntryOf(hnd);
  entry.jobBody = in_pBody;
  entry.pszJobName = in_pszName;
  entry.uProfilingID = in_uProfilingID;
  entry.jobType = in_jobType;
  entry.continuationJob = kInvalidJobHandle;
  entry.bDependencyNodeUsed.store(false, std::memory_order_relaxed);
  entry.consequentJobList.store(nullptr, std::memory_order_relaxed);
  entry.antecedentCount.store(kNotDispatched, std::memory_order_release);
  out_hnd.m_hnd = hnd;
  return ZU_Success;
}

// Clears the not-dispatched bit; true when the job is ready at once.
bool MarkDispatched(JobHandle in_hnd) {
  if (!HandlePending(in_hnd)) return false;
  std::atomic<ZuUInt32>& count = EntryOf(in_hnd).antecedentCount;
  ZuUInt32 c = count.load(std::memory_order_acquire);
  do {
    if (!(c & kNotDispatched)) return false;  // dispatched before
  } while (!count.compare_exchange_weak(c, c & ~kNotDispatched, std::memory_order_acq_rel));
  return (c & ~kNotDispatched) == 0;
}

void DispatchOne(JobHandle in_hnd, Internal::DispatchOption in_option) {
  if (!MarkDispatched(in_hnd)) return;
  ZuUInt32 counts[ZU_NUM_JOB_QUEUES] = {0, 0, 0, 0};
  const ZuUInt32 q = QueueOf(EntryOf(in_hnd).jobType);
  EnqueueReady(q, in_hnd);
  counts[q] = 1;
  RequestForCounts(counts, in_option);
}

// The worker loop: runs jobs of the queue until it is empty, the target has run or the budget is spent.
void WorkerLoop(ZuUInt32 in_uQueue, JobHandle in_target, ZuUInt32 in_uBudgetUsec) {
  ZuInt64 deadline = 0;
  if (in_uBudgetUsec)
    deadline = ZUPLATFORM::PerformanceCounter() + (ZuInt64)(in_uBudgetUsec * (ZuReal64)g_fFreqRatio * 0.001);
  ZuFifoQueue& queue = g_jobQueues[in_uQueue];
  JobHandle held = kInvalidJobHandle;
  for (;;) {
    JobHandle hnd = held;
    if (hnd != kInvalidJobHandle) {
      held = kInvalidJobHandle;
    } else {
      g_uBusyJobs.fetch_add(1);
      if (!queue.Dequeue(hnd)) {
        g_uBusyJobs.fetch_sub(1);
        break;
      }
    }
    RunAndRelease(hnd, in_uQueue, &held);
    if (hnd == in_target) break;
    if (in_uBudgetUsec && ZUPLATFORM::PerformanceCounter() >= deadline) break;
  }

  ZuAtomic32& requested = g_requestedWorkers[in_uQueue];
  ZuInt32 iCur = requested.load();
  while (iCur > 0 && !requested.compare_exchange_weak(iCur, iCur - 1)) {
  }
  ZuUInt32 counts[ZU_NUM_JOB_QUEUES] = {0, 0, 0, 0};
  if (held != kInvalidJobHandle) {
    const ZuUInt32 q = QueueOf(EntryOf(held).jobType);
    EnqueueReady(q, held);
    g_uBusyJobs.fetch_sub(1);
    counts[q] = 1;
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (queue.IsJobAvailable()) counts[in_uQueue] = 1;
  RequestForCounts(counts, Internal::JobMgr_RequestWorkers);
}

// Helps until the job has finished; false when it never can.
bool HelpWhilePending(JobHandle in_hnd) {
  return ProgressUntil([&] { return !HandlePending(in_hnd); });
}

void TermParts() {
  for (ZuUInt32 q = 0; q < ZU_NUM_JOB_QUEUES; ++q) g_jobQueues[q].Term(ZuMemID_Processing);
  if (g_jobPool) {
    for (ZuUInt32 i = 0; i < ZU_JOB_POOL_SIZE; ++i) g_jobPool[i].~JobPoolEntry();
    ZU::MemoryMgr::Free(ZuMemID_SoundEngine, g_jobPool);
    g_jobPool = nullptr;
  }
  memset(&g_jobMgrSettings, 0, sizeof(g_jobMgrSettings));
  g_Allocator.Term();
}

}  // namespace

void GetDefaultSettings(ZuJobMgrSettings& out_settings) {
  memset(&out_settings, 0, sizeof(out_settings));
  out_settings.uNumMemorySlabs = 1;
  out_settings.uMemorySlabSize = 8192;
}

ZURESULT Init(const ZuJobMgrSettings& in_settings) {
  g_fFreqRatio = 1000000.0f;
  // A second Init must not rebuild the pool and queues under live jobs.
  if (g_bInitialized.load()) return HasCallback() ? ZU_PartialSuccess : ZU_Success;

  const ZuUInt32 uSlab = in_settings.uMemorySlabSize;
  if (uSlab < ZU_JOB_MIN_SLAB_SIZE || (uSlab & (uSlab - 1)) != 0) return ZU_InvalidParameter;

  for (ZuUInt32 q = 0; q < ZU_NUM_JOB_QUEUES; ++q) g_requestedWorkers[q].store(0);
  for (ZuUInt32 t = 0; t < ZU_NUM_JOB_TYPES; ++t)
    g_maxWorkers[t].store(in_settings.fnRequestJobWorker ? (ZuInt32)in_settings.uMaxActiveWorkers[t] : 0);
  g_maxWorkers[kInternalQueue].store(1);

  ZURESULT eResult = g_Allocator.Init(in_settings.uNumMemorySlabs, uSlab);
  if (eResult != ZU_Success) return eResult;

  if (ZUPLATFORM::ZuCreateEvent(g_InternalJobEvents) != ZU_Success) {
    TermParts();
    return ZU_Fail;
  }
  g_jobMgrSettings = in_settings;

  for (ZuUInt32 q = 0; q < ZU_NUM_JOB_QUEUES; ++q) {
    if (g_jobQueues[q].Init(ZU_JOB_QUEUE_SIZE, ZuMemID_Processing) != ZU_Success) {
      TermParts();
      ZUPLATFORM::ZuDestroyEvent(g_InternalJobEvents);
      return ZU_InsufficientMemory;
    }
  }

  g_jobPool = (JobPoolEntry*)ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(JobPoolEntry) * ZU_JOB_POOL_SIZE);
  if (!g_jobPool) {
    TermParts();
    ZUPLATFORM::ZuDestroyEvent(g_InternalJobEvents);
    return ZU_InsufficientMemory;
  }
  for (ZuUInt32 i = 0; i < ZU_JOB_POOL_SIZE; ++i) {
    JobPoolEntry* entry = new (&g_jobPool[i]) JobPoolEntry();
    entry->tag.store(0, std::memory_order_relaxed);
    entry->consequentJobList.store(kInvalidJobListPtr, std::memory_order_relaxed);
    entry->antecedentCount.store(0, std::memory_order_relaxed);
    entry->continuationJob = kInvalidJobHandle;
  }
  g_jobPoolWriteIndex.store(ZU_JOB_POOL_SIZE - 1);
  g_uBusyJobs.store(0);
  g_bInitialized.store(true);
  return ZU_Success;
}

void Term() {
  if (!g_bInitialized.load()) return;
  ZuAutoLock<CZuLock> wait(WorkUntilDoneLock());
  // Host workers decrement their type's count when they leave; the internal type has no thread of its
  // own to wait for.
  for (ZuUInt32 q = 0; q < ZU_NUM_JOB_TYPES; ++q)
    while (g_requestedWorkers[q].load() > 0) ZUPLATFORM::SleepNanoseconds(1);
  // A worker still finishing its loop (it may even have asked for one more) must be out before the
  // queues go; one that enters from now on sees the flag and leaves at once.
  g_bInitialized.store(false);
  while (g_uWorkersInside.load() > 0) ZUPLATFORM::SleepNanoseconds(1);

  // Jobs never dispatched, or waiting for one that never was, still own their bodies.
  for (ZuUInt32 i = 0; i < ZU_JOB_POOL_SIZE; ++i) {
    JobPoolEntry& entry = g_jobPool[i];
    if ((entry.tag.load() & kTagCountMask) && entry.jobBody) {
      entry.jobBody->~JobBodyInterface();
      g_Allocator.Free(entry.jobBody);
      entry.jobBody = nullptr;
    }
  }
  TermParts();
  ZUPLATFORM::ZuDestroyEvent(g_InternalJobEvents);
}

bool IsInitialized() { return g_bInitialized.load(); }

ZuUInt32 GetMaximumWorkers(ZuJobType in_jobType) {
  if (!HasCallback()) return 1;
  if (in_jobType >= ZU_NUM_JOB_QUEUES) return 0;
  return (ZuUInt32)g_maxWorkers[in_jobType].load();
}

void SetMaxActiveWorkers(ZuJobType in_jobType, ZuUInt32 in_uNewMaxActiveWorkers) {
  if (!HasCallback() || in_jobType >= ZU_NUM_JOB_TYPES) return;
  g_maxWorkers[in_jobType].store((ZuInt32)in_uNewMaxActiveWorkers);
}

ZURESULT JobCreateEmpty(DispatchableJobHandle& out_hnd, ZuJobType in_jobType, const char* in_pszName) {
  return Internal::JobManager_createEmpty(out_hnd, in_pszName, in_jobType);
}

ZURESULT JobAddDependency(DispatchableJobHandle& io_consequent, NondispatchableJobHandle in_antecedent) {
  const JobHandle consequent = io_consequent.m_hnd;
  if (!g_bInitialized.load() || !HandlePending(consequent)) return ZU_InvalidParameter;
  JobPoolEntry& entry = EntryOf(consequent);
  if (!(entry.antecedentCount.load(std::memory_order_acquire) & kNotDispatched)) return ZU_InvalidParameter;
  if (consequent == in_antecedent.m_hnd) return ZU_InvalidParameter;
  if (!HandlePending(in_antecedent.m_hnd)) return ZU_Success;

  JobHandleList* node;
  const bool bEmbedded = !entry.bDependencyNodeUsed.exchange(true, std::memory_order_relaxed);
  if (bEmbedded) {
    node = &entry.dependencyNode;
  } else {
    node = (JobHandleList*)AllocFromSlab(sizeof(JobHandleList), alignof(JobHandleList));
    if (!node) return ZU_InsufficientMemory;
  }
  node->jobHandle = consequent;
  entry.antecedentCount.fetch_add(1, std::memory_order_acq_rel);
  if (!LinkConsequent(in_antecedent.m_hnd, node)) {
    entry.antecedentCount.fetch_sub(1, std::memory_order_acq_rel);
    if (bEmbedded)
      entry.bDependencyNodeUsed.store(false, std::memory_order_relaxed);
    else
      g_Allocator.Free(node);
  }
  return ZU_Success;
}

void JobDispatch(const DispatchableJobHandle& in_hnd) {
  if (!g_bInitialized.load()) return;
  DispatchOne(in_hnd.m_hnd, Internal::JobMgr_RequestWorkers);
}

void WorkUntilDone(Job&& io_job) {
  const JobHandle target = io_job.NDHandle.m_hnd;
  io_job = Job();
  if (!g_bInitialized.load()) return;
  ZuAutoLock<CZuLock> lock(WorkUntilDoneLock());
  if (HandlePending(target)) {
    g_workUntilDoneThread.store(ZUPLATFORM::CurrentThread());
    DispatchableJobHandle signal;
    ZURESULT eResult = JobCreate(signal, ZuJobType_AudioMgr, "ZU JobMgr Signal WorkUntilDone", [] {
      // Run by another thread (one that helped while waiting for a resource): wake the waiter.
      if (!pthread_equal(g_workUntilDoneThread.load(), ZUPLATFORM::CurrentThread()))
        ZUPLATFORM::ZuSignalEvent(g_InternalJobEvents);
    });
    if (eResult == ZU_Success) {
      // The signal job's first dependency uses its embedded node: it cannot fail.
      JobAddDependency(signal, NondispatchableJobHandle{target});
      const JobHandle signalHnd = signal.m_hnd;
      DispatchOne(signalHnd, Internal::JobMgr_RequestWorkers);
      do {
        ZUPLATFORM::ZuWaitForEvent(g_InternalJobEvents);
        WorkerLoop(kInternalQueue, signalHnd, 0);
      } while (HandlePending(signalHnd));
    } else {
      // No entry for the signal job: every other job is held by work that cannot finish, so run what
      // can run and give up when nothing can.
      HelpWhilePending(target);
    }
    g_workUntilDoneThread.store(0);
  }
  g_Allocator.ReleaseActiveSlabForThread();
  ZU::MemoryMgr::TrimForThread();
}

bool AllJobsAreComplete() { return true; }

bool CurrentThreadRunsJob() { return t_uBusyHere > 0; }

Job::Job(DispatchableJobHandle& io_hnd, ZuJobType in_type) : JobType(in_type) {
  NDHandle.m_hnd = io_hnd.m_hnd;
  io_hnd.m_hnd = kInvalidJobHandle;
  if (NDHandle.IsValid() && g_bInitialized.load()) DispatchOne(NDHandle.m_hnd, Internal::JobMgr_RequestWorkers);
}

Job::Job(DispatchableJobHandle& io_hnd, ZuJobType in_type, NondispatchableJobHandle in_antecedent)
    : JobType(in_type) {
  DispatchableJobHandle hnd = io_hnd;
  io_hnd.m_hnd = kInvalidJobHandle;
  NDHandle.m_hnd = hnd.m_hnd;
  if (!hnd.IsValid() || !g_bInitialized.load()) return;
  if (!in_antecedent.IsValid()) {
    DispatchOne(hnd.m_hnd, Internal::JobMgr_DoNotRequestAdditionalWorkers);
    return;
  }
  // Without memory for the dependency node, keep the order by waiting for the antecedent here.
  if (JobAddDependency(hnd, in_antecedent) == ZU_InsufficientMemory) HelpWhilePending(in_antecedent.m_hnd);
  DispatchOne(hnd.m_hnd, Internal::JobMgr_RequestWorkers);
}

Job WhenAll(const Job* in_pJobs, ZuUInt32 in_uCount, const char* in_pszName, ZuJobType in_jobType) {
  DispatchableJobHandle join;
  if (Internal::JobManager_createEmpty(join, in_pszName, in_jobType) != ZU_Success) return Job(in_jobType);
  bool bComplete = true;
  for (ZuUInt32 i = 0; i < in_uCount; ++i) {
    if (in_pJobs[i].IsValid() && JobAddDependency(join, in_pJobs[i].NDHandle) != ZU_Success) bComplete = false;
  }
  Job result(join, in_jobType);
  if (!bComplete) return Job(in_jobType);
  return result;
}

namespace Internal {

bool HelpUntilDone(JobHandle in_hnd) { return HelpWhilePending(in_hnd); }

ZURESULT JobManager_create(void** out_ppBody, DispatchableJobHandle& out_hnd, ZuUInt32 in_uBodySize,
                           ZuUInt32 in_uBodyAlignment, const char* in_pszName, ZuUInt32 in_uProfilingID,
                           ZuJobType in_jobType) {
  *out_ppBody = nullptr;
  out_hnd.m_hnd = kInvalidJobHandle;
  if (!g_bInitialized.load()) return ZU_NotInitialized;
  // A body no slab can hold would be asked for forever.
  if (in_uBodySize == 0 || in_uBodySize > ZU_JOB_MAX_BODY_SIZE || in_uBodyAlignment == 0 ||
      in_uBodyAlignment > ZU_JOB_MAX_BODY_ALIGNMENT || (in_uBodyAlignment & (in_uBodyAlignment - 1)) != 0 ||
      in_jobType >= ZU_NUM_JOB_QUEUES)
    return ZU_InvalidParameter;
  void* pBody = AllocFromSlab(in_uBodySize, in_uBodyAlignment);
  if (!pBody) return ZU_InsufficientMemory;
  ZURESULT eResult = CreateJob((JobBodyInterface*)pBody, out_hnd, in_pszName, in_uProfilingID, in_jobType);
  if (eResult != ZU_Success) {
    g_Allocator.Free(pBody);
    return eResult;
  }
  *out_ppBody = pBody;
  return ZU_Success;
}

ZURESULT JobManager_createEmpty(DispatchableJobHandle& out_hnd, const char* in_pszName, ZuJobType in_jobType) {
  out_hnd.m_hnd = kInvalidJobHandle;
  if (!g_bInitialized.load()) return ZU_NotInitialized;
  if (in_jobType >= ZU_NUM_JOB_QUEUES) return ZU_InvalidParameter;
  return CreateJob(nullptr, out_hnd, in_pszName, 0, in_jobType);
}

void JobManager_dispatchMultiple(const DispatchableJobHandle* in_pHandles, ZuUInt32 in_uCount,
                                 DispatchOption in_option) {
  if (!g_bInitialized.load()) return;
  ZuUInt32 counts[ZU_NUM_JOB_QUEUES] = {0, 0, 0, 0};
  for (ZuUInt32 i = 0; i < in_uCount; ++i) {
    const JobHandle hnd = in_pHandles[i].m_hnd;
    if (!MarkDispatched(hnd)) continue;
    const ZuUInt32 q = QueueOf(EntryOf(hnd).jobType);
    EnqueueReady(q, hnd);
    ++counts[q];
  }
  RequestForCounts(counts, in_option);
}

void JobManager_workerFunction(ZuJobType in_jobType, ZuUInt32 in_uExecutionTimeUsec) {
  g_uWorkersInside.fetch_add(1);
  if (g_bInitialized.load() && in_jobType < ZU_NUM_JOB_QUEUES) {
    WorkerLoop(in_jobType, kInvalidJobHandle, in_uExecutionTimeUsec);
    ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
    g_Allocator.ReleaseActiveSlabForThread();
  }
  g_uWorkersInside.fetch_sub(1);
}

bool IsJobPending(JobHandle in_hnd) { return g_bInitialized.load() && HandlePending(in_hnd); }

}  // namespace Internal

JobGraphBuilder::JobGraphBuilder(ZuUInt32 in_uCount, const char* in_pszName, ZuJobType in_graphType)
    : m_handles(nullptr),
      m_uNumJobs(0),
      m_uCapacity(0),
      m_graphJobType(in_graphType),
      m_eArrayOwner(Array_Caller),
      m_eResult(ZU_InvalidParameter) {
  if (!in_uCount || !g_bInitialized.load()) return;
  const size_t uBytes = sizeof(DispatchableJobHandle) * (size_t)in_uCount;
  // Small arrays come from the job slabs; one that no slab can hold comes from the memory manager.
  if (uBytes <= ZU_JOB_MAX_BODY_SIZE) {
    m_handles = (DispatchableJobHandle*)AllocFromSlab((ZuUInt32)uBytes, alignof(DispatchableJobHandle));
    m_eArrayOwner = Array_Slab;
  } else {
    m_handles = (DispatchableJobHandle*)ZU::MemoryMgr::Malloc(ZuMemID_JobMgr, uBytes);
    m_eArrayOwner = Array_Heap;
  }
  if (!m_handles) {
    m_eArrayOwner = Array_Caller;
    m_eResult = ZU_InsufficientMemory;
    return;
  }
  for (ZuUInt32 i = 0; i < in_uCount; ++i) new (&m_handles[i]) DispatchableJobHandle();
  m_uCapacity = in_uCount;
  CreateJoin(in_pszName);
}

JobGraphBuilder::JobGraphBuilder(DispatchableJobHandle* in_pHandles, ZuUInt32 in_uCount, const char* in_pszName,
                                 ZuJobType in_graphType)
    : m_handles(in_pHandles),
      m_uNumJobs(in_pHandles ? in_uCount : 0),
      m_uCapacity(in_pHandles ? in_uCount : 0),
      m_graphJobType(in_graphType),
      m_eArrayOwner(Array_Caller),
      m_eResult(ZU_InvalidParameter) {
  if (m_handles) CreateJoin(in_pszName);
}

void JobGraphBuilder::CreateJoin(const char* in_pszName) {
  m_eResult = Internal::JobManager_createEmpty(m_joinHandle, in_pszName, m_graphJobType);
}

JobGraphBuilder::~JobGraphBuilder() {
  // A join never dispatched would hold its pool entry for good.
  if (m_joinHandle.IsValid()) JobDispatch(m_joinHandle);
  if (m_eArrayOwner == Array_Slab)
    g_Allocator.Free(m_handles);
  else if (m_eArrayOwner == Array_Heap)
    ZU::MemoryMgr::Free(ZuMemID_JobMgr, m_handles);
}

ZuUInt32 JobGraphBuilder::AddJob(DispatchableJobHandle& io_hnd) {
  if (!m_handles || m_uNumJobs >= m_uCapacity || !io_hnd.IsValid()) return ~0u;
  m_handles[m_uNumJobs] = io_hnd;
  io_hnd.m_hnd = kInvalidJobHandle;
  return m_uNumJobs++;
}

ZURESULT JobGraphBuilder::AddDependency(ZuUInt32 in_uConsequent, ZuUInt32 in_uAntecedent) {
  if (!m_handles || in_uConsequent >= m_uNumJobs || in_uAntecedent >= m_uNumJobs) return ZU_InvalidParameter;
  return JobAddDependency(m_handles[in_uConsequent], NondispatchableJobHandle{m_handles[in_uAntecedent].m_hnd});
}

ZURESULT JobGraphBuilder::AddDependency(ZuUInt32 in_uConsequent, const Job& in_antecedent) {
  if (!m_handles || in_uConsequent >= m_uNumJobs) return ZU_InvalidParameter;
  return JobAddDependency(m_handles[in_uConsequent], in_antecedent.NDHandle);
}

Job JobGraphBuilder::DispatchGraph() {
  if (!m_handles) return Job(m_graphJobType);
  bool bComplete = m_joinHandle.IsValid();
  for (ZuUInt32 i = 0; i < m_uNumJobs && bComplete; ++i) {
    if (m_handles[i].IsValid() &&
        JobAddDependency(m_joinHandle, NondispatchableJobHandle{m_handles[i].m_hnd}) != ZU_Success)
      bComplete = false;
  }
  Internal::JobManager_dispatchMultiple(m_handles, m_uNumJobs, Internal::JobMgr_RequestWorkers);
  for (ZuUInt32 i = 0; i < m_uNumJobs; ++i) m_handles[i].m_hnd = kInvalidJobHandle;
  Job join(m_joinHandle, m_graphJobType);
  if (!bComplete) return Job(m_graphJobType);
  return join;
}

}  // namespace JobMgr
}  // namespace ZU

// The job manager: the audio frame as a graph of small jobs, created and dispatched from any thread and
// run by workers that the host lends, or by the thread that waits for the frame when it lends none.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "ZU/SoundEngine/Common/ZuBackoff.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

enum ZuJobType : ZuUInt32 {
  ZuJobType_Generic = 0,
  ZuJobType_AudioProcessing = 1,  // the audio manager's frame jobs, voice and bus jobs
  ZuJobType_SpatialAudio = 2,
  ZuJobType_AudioMgr = 3,  // internal: never served by host workers
};

#define ZU_NUM_JOB_QUEUES 4

// The pool has 4096 entries; a handle's low 12 bits are the entry index.
#define ZU_JOB_POOL_SIZE 4096u
#define ZU_JOB_POOL_INDEX_MASK 0xFFFull
#define ZU_JOB_QUEUE_SIZE 8192u

// Every job body fits in this many bytes, so that one slab always holds it; slabs smaller than
// ZU_JOB_MIN_SLAB_SIZE are refused by Init.
#define ZU_JOB_MAX_BODY_SIZE 1024u
#define ZU_JOB_MAX_BODY_ALIGNMENT 64u
#define ZU_JOB_MIN_SLAB_SIZE 2048u

// Called by a host worker once per requested worker: runs jobs of the type until its queue is empty
// or the budget (microseconds, 0 = none) is spent.
typedef void (*ZuJobWorkerFunc)(ZuJobType in_jobType, ZuUInt32 in_uExecutionTimeUsec);

// The host's callback: start in_uNumWorkers more workers of the type, each calling in_fnJobWorker once.
typedef void (*FuncRequestJobWorker)(ZuJobWorkerFunc in_fnJobWorker, ZuJobType in_jobType,
                                     ZuUInt32 in_uNumWorkers, void* in_pClientData);

struct ZuJobMgrSettings {
  FuncRequestJobWorker fnRequestJobWorker;  // null: the waiting thread runs every job
  ZuUInt32 uMaxActiveWorkers[ZU_NUM_JOB_TYPES];
  ZuUInt32 uNumMemorySlabs;
  ZuUInt32 uMemorySlabSize;  // a power of two, at least ZU_JOB_MIN_SLAB_SIZE
  void* pClientData;
};

// Bounded multi-producer multi-consumer queue of 64-bit values with one sequence number per cell: a
// cell is free for the writer at position p when its sequence is p, and holds a value for the reader
// at p when it is p + 1.
class ZuFifoQueue {
 public:
  struct Cell {
    ZuUInt64 value;
    ZuAtomicU64 uSequence;
  };

  ZuFifoQueue() : m_buffer(nullptr), m_uQueueIndexMask(0), m_readPos(0), m_writePos(0) {}

  // in_uEntries must be a power of two.
  ZURESULT Init(ZuUInt32 in_uEntries, ZuMemPoolId in_poolId) {
    if (in_uEntries == 0 || (in_uEntries & (in_uEntries - 1)) != 0) return ZU_InvalidParameter;
    m_buffer = (Cell*)ZU::MemoryMgr::Malign(in_poolId, sizeof(Cell) * in_uEntries, 64);
    if (!m_buffer) return ZU_InsufficientMemory;
    m_uQueueIndexMask = in_uEntries - 1;
    for (ZuUInt32 i = 0; i < in_uEntries; ++i) {
      Cell* cell = new (&m_buffer[i]) Cell();
      cell->value = 0;
      cell->uSequence.store(i, std::memory_order_relaxed);
    }
    m_readPos.store(0, std::memory_order_relaxed);
    m_writePos.store(0, std::memory_order_relaxed);
    return ZU_Success;
  }

  void Term(ZuMemPoolId in_poolId) {
    if (m_buffer) ZU::MemoryMgr::Free(in_poolId, m_buffer);
    m_buffer = nullptr;
    m_uQueueIndexMask = 0;
  }

  // False when the queue is full.
  bool Enqueue(ZuUInt64 in_value) {
    ZuUInt64 pos = m_writePos.load(std::memory_order_relaxed);
    ZuBackoff backoff;
    for (;;) {
      Cell& cell = CellAt(pos);
      const ZuUInt64 seq = cell.uSequence.load(std::memory_order_acquire);
      const ZuInt64 diff = (ZuInt64)(seq - pos);
      if (diff == 0) {
        if (m_writePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          cell.value = in_value;
          cell.uSequence.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;
      } else {
        pos = m_writePos.load(std::memory_order_relaxed);
      }
      // Another writer took the cell first.
      backoff.Pause();
    }
  }

  // False when the queue is empty.
  bool Dequeue(ZuUInt64& out_value) {
    ZuUInt64 pos = m_readPos.load(std::memory_order_relaxed);
    ZuBackoff backoff;
    for (;;) {
      Cell& cell = CellAt(pos);
      const ZuUInt64 seq = cell.uSequence.load(std::memory_order_acquire);
      const ZuInt64 diff = (ZuInt64)(seq - (pos + 1));
      if (diff == 0) {
        if (m_readPos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          out_value = cell.value;
          cell.uSequence.store(pos + m_uQueueIndexMask + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;
      } else {
        pos = m_readPos.load(std::memory_order_relaxed);
      }
      // Another reader took the value first.
      backoff.Pause();
    }
  }

  bool IsJobAvailable() const {
    const ZuUInt64 pos = m_readPos.load(std::memory_order_acquire);
    return CellAt(pos).uSequence.load(std::memory_order_acquire) == pos + 1;
  }

 private:
  Cell& CellAt(ZuUInt64 in_pos) const { return m_buffer[in_pos & m_uQueueIndexMask]; }

  Cell* m_buffer;
  ZuUInt64 m_uQueueIndexMask;
  alignas(64) ZuAtomicU64 m_readPos;
  alignas(64) ZuAtomicU64 m_writePos;
};

namespace ZU {
namespace JobMgr {

typedef ZuUInt64 JobHandle;
static const JobHandle kInvalidJobHandle = ~(JobHandle)0;

// Held by the creator until dispatch; dependencies may be added until then.
struct DispatchableJobHandle {
  JobHandle m_hnd = kInvalidJobHandle;
  bool IsValid() const { return m_hnd != kInvalidJobHandle; }
};

// Can only be waited on or depended on.
struct NondispatchableJobHandle {
  JobHandle m_hnd = kInvalidJobHandle;
  bool IsValid() const { return m_hnd != kInvalidJobHandle; }
};

class Job;

// Base of job bodies. A body is built in memory from the job manager's slab allocator and must have
// this class as its only base. Execute may return a continuation: jobs waiting for this one then wait
// for the continuation too.
class JobBodyInterface {
 public:
  virtual Job Execute() = 0;
  virtual ~JobBodyInterface() {}
};

void GetDefaultSettings(ZuJobMgrSettings& out_settings);

// A second Init changes nothing: ZU_PartialSuccess when a worker callback is stored, else ZU_Success.
// ZU_InvalidParameter for a slab size that is not a power of two or below ZU_JOB_MIN_SLAB_SIZE.
ZURESULT Init(const ZuJobMgrSettings& in_settings);
void Term();
bool IsInitialized();

// With a worker callback, the maximum of the type; otherwise 1.
ZuUInt32 GetMaximumWorkers(ZuJobType in_jobType);
// Public types (0 to 2) only, and only when a worker callback is set.
void SetMaxActiveWorkers(ZuJobType in_jobType, ZuUInt32 in_uNewMaxActiveWorkers);

// Creates an undispatched job without body: it only joins. See JobManager_create for the results.
ZURESULT JobCreateEmpty(DispatchableJobHandle& out_hnd, ZuJobType in_jobType, const char* in_pszName = nullptr);

// The consequent (undispatched) will not start before the antecedent has finished, continuations
// included. An invalid, finished or reused antecedent adds nothing and is ZU_Success.
// ZU_InvalidParameter when the consequent is not an undispatched job, or is the antecedent itself;
// ZU_InsufficientMemory when no list node could be had and no job could run to free one.
ZURESULT JobAddDependency(DispatchableJobHandle& io_consequent, NondispatchableJobHandle in_antecedent);

// Dispatches one created job and requests workers; an invalid or dispatched handle is ignored.
void JobDispatch(const DispatchableJobHandle& in_hnd);

// The calling thread runs jobs until the job (and its continuations) has finished.
void WorkUntilDone(Job&& io_job);

bool AllJobsAreComplete();

// True while the calling thread runs a job's body.
bool CurrentThreadRunsJob();

// The engine's global lock, held by the frame's thread for the whole frame.
void AcquireGlobalLock();
void ReleaseGlobalLock();

namespace Internal {

enum DispatchOption {
  JobMgr_DoNotRequestAdditionalWorkers = 0,  // request only for a type that has no worker yet
  JobMgr_RequestWorkers = 1,
};

// Creates an undispatched job whose body (in_uBodySize bytes aligned to in_uBodyAlignment) the caller
// builds in place in *out_ppBody. While every pool entry or the slabs are taken, the creating thread
// runs ready jobs (of any type) until one is free, so a frame of thousands of jobs cannot hang.
// Results: ZU_Success; ZU_NotInitialized; ZU_InvalidParameter for a body above ZU_JOB_MAX_BODY_SIZE,
// a bad alignment or job type; ZU_MaxReached when every pool entry is held by a job that cannot
// finish (created but undispatched, or waiting for one that is); ZU_InsufficientMemory when no slab
// could be had. On failure out_hnd is invalid and *out_ppBody null.
ZURESULT JobManager_create(void** out_ppBody, DispatchableJobHandle& out_hnd, ZuUInt32 in_uBodySize,
                           ZuUInt32 in_uBodyAlignment, const char* in_pszName, ZuUInt32 in_uProfilingID,
                           ZuJobType in_jobType);
ZURESULT JobManager_createEmpty(DispatchableJobHandle& out_hnd, const char* in_pszName, ZuJobType in_jobType);

// Invalid handles in the array are skipped (a failed creation strands nothing).
void JobManager_dispatchMultiple(const DispatchableJobHandle* in_pHandles, ZuUInt32 in_uCount,
                                 DispatchOption in_option);

// The worker function handed to the host.
void JobManager_workerFunction(ZuJobType in_jobType, ZuUInt32 in_uExecutionTimeUsec);

// True while the handle names a job that has not completely finished.
bool IsJobPending(JobHandle in_hnd);

// The calling thread runs ready jobs (also from inside a job body) until the job has completely
// finished; false when nothing anywhere can progress any more.
bool HelpUntilDone(JobHandle in_hnd);

// Brackets a body that runs under the global lock held by the frame's thread: such bodies run one at
// a time, and the global-lock guard does not lock again on the running thread. Nested brackets on one
// thread keep the ownership until the outermost ends.
void StartJobWithGlobalLock();
void EndJobWithGlobalLock();

template <typename F>
struct FunctionResult {
  typedef decltype(std::declval<F&>()()) type;
};

template <typename F, bool bGlobalLock>
class JobBody;

}  // namespace Internal

// A dispatched job as callers hold it: moved, not copied. The empty job has an invalid handle and is
// complete at once for whoever waits for it.
class Job {
 public:
  ZuJobType JobType;
  NondispatchableJobHandle NDHandle;

  Job() : JobType(ZuJobType_Generic) {}
  explicit Job(ZuJobType in_type) : JobType(in_type) {}

  // Takes the created job (the source becomes invalid) and dispatches it, requesting workers.
  Job(DispatchableJobHandle& io_hnd, ZuJobType in_type);
  Job(DispatchableJobHandle&& io_hnd, ZuJobType in_type) : Job(io_hnd, in_type) {}
  // Depends on the antecedent when it is valid and dispatches requesting workers; otherwise dispatches
  // without requesting additional workers.
  Job(DispatchableJobHandle& io_hnd, ZuJobType in_type, NondispatchableJobHandle in_antecedent);
  Job(DispatchableJobHandle&& io_hnd, ZuJobType in_type, NondispatchableJobHandle in_antecedent)
      : Job(io_hnd, in_type, in_antecedent) {}

  Job(Job&& io_other) : JobType(io_other.JobType), NDHandle(io_other.NDHandle) { io_other.Clear(); }
  Job& operator=(Job&& io_other) {
    if (this != &io_other) {
      JobType = io_other.JobType;
      NDHandle = io_other.NDHandle;
      io_other.Clear();
    }
    return *this;
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  bool IsValid() const { return NDHandle.IsValid(); }

  // A job of this job's type that runs the function after this job. The function returns void or a
  // Job that becomes the new job's continuation. Invalid (and the function is not run) only when the
  // job cannot be created: see JobManager_create.
  template <typename F>
  Job Then(F&& in_fn, const char* in_pszName = nullptr) const;
  template <typename F>
  Job Then(F&& in_fn, ZuUInt32 in_uProfilingID) const;
  // As Then, with the function run under the frame's global-lock ownership.
  template <typename F>
  Job ThenWithGlobalLock(F&& in_fn, const char* in_pszName = nullptr) const;
  template <typename F>
  Job ThenWithGlobalLock(F&& in_fn, ZuUInt32 in_uProfilingID) const;

 private:
  void Clear() {
    JobType = ZuJobType_Generic;
    NDHandle.m_hnd = kInvalidJobHandle;
  }
  template <typename Body, typename F>
  Job ThenBody(F&& in_fn, const char* in_pszName, ZuUInt32 in_uProfilingID) const;
};

// An empty job that finishes when all the given jobs have (invalid ones count as done), dispatched
// requesting workers. Invalid only when the join cannot be created or a dependency cannot be added.
Job WhenAll(const Job* in_pJobs, ZuUInt32 in_uCount, const char* in_pszName, ZuJobType in_jobType);

// Creates an undispatched job whose body runs the function (void or returning a continuation Job).
// A function object too large for a job body is refused at compile time.
template <typename F>
ZURESULT JobCreate(DispatchableJobHandle& out_hnd, ZuJobType in_jobType, const char* in_pszName, F&& in_fn);
template <typename F>
ZURESULT JobCreate(DispatchableJobHandle& out_hnd, ZuJobType in_jobType, ZuUInt32 in_uProfilingID, F&& in_fn);

// Builds a graph of jobs of one type, then dispatches them all with a join job that finishes when all
// of them have. Either over the caller's array of in_uCount created jobs, or over an array the builder
// allocates and AddJob fills.
class JobGraphBuilder {
 public:
  JobGraphBuilder(ZuUInt32 in_uCount, const char* in_pszName, ZuJobType in_graphType);
  JobGraphBuilder(DispatchableJobHandle* in_pHandles, ZuUInt32 in_uCount, const char* in_pszName,
                  ZuJobType in_graphType);
  ~JobGraphBuilder();
  JobGraphBuilder(const JobGraphBuilder&) = delete;
  JobGraphBuilder& operator=(const JobGraphBuilder&) = delete;

  // ZU_Success once the array and the join job exist; else why they do not.
  ZURESULT GetResult() const { return m_eResult; }
  ZuUInt32 NumJobs() const { return m_uNumJobs; }
  DispatchableJobHandle* Handles() { return m_handles; }

  // Appends a created job (taken: the source becomes invalid) or a new job running the function.
  // Returns its index, or ~0u when the graph is full, has no array or the job cannot be created.
  ZuUInt32 AddJob(DispatchableJobHandle& io_hnd);
  template <typename F>
  ZuUInt32 AddJob(F&& in_fn, ZuUInt32 in_uProfilingID = 0);

  ZURESULT AddDependency(ZuUInt32 in_uConsequent, ZuUInt32 in_uAntecedent);
  ZURESULT AddDependency(ZuUInt32 in_uConsequent, const Job& in_antecedent);

  // Dispatches every job of the array, then the join, and returns the join. Without an array, an
  // invalid job.
  Job DispatchGraph();

 private:
  enum ArrayOwner { Array_Caller, Array_Slab, Array_Heap };
  void CreateJoin(const char* in_pszName);

  DispatchableJobHandle m_joinHandle;
  DispatchableJobHandle* m_handles;
  ZuUInt32 m_uNumJobs;
  ZuUInt32 m_uCapacity;
  ZuJobType m_graphJobType;
  ArrayOwner m_eArrayOwner;  // whether and how the builder frees the array
  ZURESULT m_eResult;
};

namespace Internal {

// The function's continuation: what it returns when it returns a Job, else none.
template <typename F>
Job CallForContinuation(F& in_fn) {
  if constexpr (std::is_same<typename FunctionResult<F>::type, Job>::value) {
    return in_fn();
  } else {
    in_fn();
    return Job();
  }
}

// A body holding the function; with bGlobalLock, the function runs under the frame's global-lock
// ownership.
template <typename F, bool bGlobalLock>
class JobBody final : public JobBodyInterface {
 public:
  explicit JobBody(F&& in_fn) : m_fn(std::move(in_fn)) {}
  explicit JobBody(const F& in_fn) : m_fn(in_fn) {}
  Job Execute() override {
    if constexpr (!bGlobalLock) return CallForContinuation(m_fn);
    StartJobWithGlobalLock();
    Job next = CallForContinuation(m_fn);
    EndJobWithGlobalLock();
    return next;
  }

 private:
  F m_fn;
};

template <typename Body, typename Fn>
ZURESULT CreateWithBody(DispatchableJobHandle& out_hnd, ZuJobType in_jobType, const char* in_pszName,
                        ZuUInt32 in_uProfilingID, Fn&& in_fn) {
  static_assert(sizeof(Body) <= ZU_JOB_MAX_BODY_SIZE,
                "job function too large for a job body: capture a pointer to the data instead");
  static_assert(alignof(Body) <= ZU_JOB_MAX_BODY_ALIGNMENT, "job function over-aligned for a job body");
  void* pMem = nullptr;
  ZURESULT eResult = JobManager_create(&pMem, out_hnd, (ZuUInt32)sizeof(Body), (ZuUInt32)alignof(Body),
                                       in_pszName, in_uProfilingID, in_jobType);
  if (eResult == ZU_Success) new (pMem) Body(std::forward<Fn>(in_fn));
  return eResult;
}

}  // namespace Internal

template <typename F>
ZURESULT JobCreate(DispatchableJobHandle& out_hnd, ZuJobType in_jobType, const char* in_pszName, F&& in_fn) {
  typedef typename std::decay<F>::type Fn;
  return Internal::CreateWithBody<Internal::JobBody<Fn, false>>(out_hnd, in_jobType, in_pszName, 0,
                                                         std::forward<F>(in_fn));
}

template <typename F>
ZURESULT JobCreate(DispatchableJobHandle& out_hnd, ZuJobType in_jobType, ZuUInt32 in_uProfilingID, F&& in_fn) {
  typedef typename std::decay<F>::type Fn;
  return Internal::CreateWithBody<Internal::JobBody<Fn, false>>(out_hnd, in_jobType, nullptr, in_uProfilingID,
                                                         std::forward<F>(in_fn));
}

template <typename Body, typename F>
Job Job::ThenBody(F&& in_fn, const char* in_pszName, ZuUInt32 in_uProfilingID) const {
  DispatchableJobHandle hnd;
  if (Internal::CreateWithBody<Body>(hnd, JobType, in_pszName, in_uProfilingID, std::forward<F>(in_fn)) !=
      ZU_Success)
    return Job(JobType);
  return Job(hnd, JobType, NDHandle);
}

template <typename F>
Job Job::Then(F&& in_fn, const char* in_pszName) const {
  return ThenBody<Internal::JobBody<typename std::decay<F>::type, false>>(std::forward<F>(in_fn), in_pszName, 0);
}

template <typename F>
Job Job::Then(F&& in_fn, ZuUInt32 in_uProfilingID) const {
  return ThenBody<Internal::JobBody<typename std::decay<F>::type, false>>(std::forward<F>(in_fn), nullptr,
                                                                    in_uProfilingID);
}

template <typename F>
Job Job::ThenWithGlobalLock(F&& in_fn, const char* in_pszName) const {
  return ThenBody<Internal::JobBody<typename std::decay<F>::type, true>>(std::forward<F>(in_fn),
                                                                                  in_pszName, 0);
}

template <typename F>
Job Job::ThenWithGlobalLock(F&& in_fn, ZuUInt32 in_uProfilingID) const {
  return ThenBody<Internal::JobBody<typename std::decay<F>::type, true>>(std::forward<F>(in_fn),
                                                                                  nullptr, in_uProfilingID);
}

template <typename F>
ZuUInt32 JobGraphBuilder::AddJob(F&& in_fn, ZuUInt32 in_uProfilingID) {
  if (!m_handles || m_uNumJobs >= m_uCapacity) return ~0u;
  DispatchableJobHandle hnd;
  if (JobCreate(hnd, m_graphJobType, in_uProfilingID, std::forward<F>(in_fn)) != ZU_Success) return ~0u;
  return AddJob(hnd);
}

}  // namespace JobMgr
}  // namespace ZU

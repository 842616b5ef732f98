// A host that lends the job manager real worker threads, as a game engine would. Tests that run jobs
// use FENVO_TEST_JOB_WORKERS workers (none when the variable is unset); the threaded tests always use
// some, so that the ThreadSanitizer build sees jobs run on several threads.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "ZU/SoundEngine/Common/ZuJobMgr.h"

namespace ZuTest {

class JobWorkers {
 public:
  static const ZuUInt32 kThreads = 4;

  // FENVO_TEST_JOB_WORKERS as a count; 0 when unset or not a number.
  static ZuUInt32 CountFromEnvironment();

  // With in_uWorkers above 0: starts the threads when they are not running and points the settings at
  // the callback, allowing in_uWorkers workers per public type. With 0: no callback.
  static void Configure(ZuJobMgrSettings& io_settings, ZuUInt32 in_uWorkers);

  // Joins the threads once they have served every request. Call after ZU::JobMgr::Term.
  static void Stop();

  // The host callback: queues in_uNumWorkers calls of the worker function for the threads.
  static void RequestJobWorker(ZuJobWorkerFunc in_fnJobWorker, ZuJobType in_jobType, ZuUInt32 in_uNumWorkers,
                               void* in_pClientData);

  // Worker-function calls the threads have made since they started.
  static ZuUInt32 CallsServed();
  // Returns once no worker function runs and none is queued: the workers have let go of their scratch
  // blocks.
  static void WaitIdle();
};

// Creates a job of the type running the function and dispatches it.
template <typename F>
ZU::JobMgr::Job SpawnJob(F&& in_fn, ZuJobType in_type = ZuJobType_AudioProcessing) {
  ZU::JobMgr::DispatchableJobHandle hnd;
  EXPECT_EQ(ZU_Success, ZU::JobMgr::JobCreate(hnd, in_type, "test", std::forward<F>(in_fn)));
  return ZU::JobMgr::Job(hnd, in_type);
}

// Starts the counting memory manager and the job manager with in_uWorkers host workers (settings from
// in_pSettings or the defaults). Returns the job manager's result.
ZURESULT StartJobMgr(ZuUInt32 in_uWorkers, const ZuJobMgrSettings* in_pSettings = nullptr);
// Terminates the job manager, the workers and the memory manager.
void StopJobMgr();

}  // namespace ZuTest

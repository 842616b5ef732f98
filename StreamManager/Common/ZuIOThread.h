// The thread part of every stream device: the I/O thread "ZU::IOThread", the counters that wake it and
// put it to sleep, the device's I/O lock, and the blocked-thread protocol of client threads.
#pragma once

#include <atomic>

#include "StreamManager/POSIX/ZuStmPlatform.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"

namespace ZU {
namespace StreamMgr {

// Milliseconds a device's destruction waits for its last streams.
extern ZuUInt32 g_uDeviceDestroyTimeoutMs;

// Base of every task: the thread ID of a client blocked on it (0 = none), guarded by the device's
// m_mutexBlockingIO.
class CZuClientThreadAware {
 public:
  CZuClientThreadAware() : m_idBlockedThread(0) {}

  ZuThreadID m_idBlockedThread;
};

class CZuIOThread {
 public:
  CZuIOThread();
  virtual ~CZuIOThread();

  virtual ZURESULT PerformIO() = 0;
  virtual bool ClearStreams() = 0;
  virtual void OnThreadStart() = 0;

  // Creates the locks and conditions (ZU_Fail when that fails), then the thread when asked.
  ZURESULT Init(const ZuDeviceSettings& in_settings, bool in_bUseIOThread);
  // Asks the thread to stop and joins it; it first runs the stop sequence.
  void StopThread();
  // Destroys the locks and conditions.
  void TermSync();

  bool HasIOThread() const { return m_hIOThread != 0; }

  // The device's I/O lock (recursive).
  void LockIO() { m_mutexPendingStmsSem.Lock(); }
  void UnlockIO() { m_mutexPendingStmsSem.Unlock(); }
  CZuStmMutex& IOLock() { return m_mutexPendingStmsSem; }

  // Counters of tasks that require scheduling and of operations in flight.
  void StdSemIncr();
  void StdSemDecr();
  void AutoSemIncr();
  void AutoSemDecr();
  void IncrementIOCount();
  void DecrementIOCount();
  // Called with the I/O lock held.
  void NotifyMemIdle();
  void NotifyMemChange();

  // Under the I/O lock: whether a pass would find work (the I/O thread's loop condition).
  bool HasPendingWork();
  bool IsWaitingForMemory();
  ZuUInt32 GetNumConcurrentIO();
  ZuUInt32 GetMaxConcurrentIO() const { return m_uMaxConcurrentIO; }
  ZuUInt32 GetNumPendingStdStms();
  ZuUInt32 GetNumRunningAutoStms();

  // Blocked-thread protocol: mark the task, release its lock, wait until the mark is cleared.
  // Without an I/O thread the waiting caller runs the device's passes itself while there is work.
  // A task that needs I/O memory to progress (in_bNeedsMemory) also stops waiting once the device
  // waits for memory: only its own reader may give some back.
  void SetBlockedStatus(CZuClientThreadAware* in_pTask);
  void WaitForIOCompletion(CZuClientThreadAware* in_pTask, bool in_bNeedsMemory = false);
  void SignalIOCompleted(CZuClientThreadAware* in_pTask);

  // Whether the last stop sequence ended with every stream gone (false: it timed out).
  bool StopSequenceCompleted() const { return m_bStopCompleted; }

 protected:
  // ClearStreams until it answers true, with a pass every millisecond; false after the timeout.
  bool RunStopSequence();

 private:
  static void* IOSchedThread(void* in_pParam);
  // A counter or flag read under the I/O lock.
  template <class T>
  T ReadLocked(const T& in_value);
  bool CanRunPassLocked() const;
  // Waking a sleeping thread takes tens of microseconds on a busy or virtual machine, longer than a
  // small transfer; a thread about to wait looks again for up to this long first. Called with
  // io_lock held, which it releases for a moment; io_iSince is when the looking started (0: now).
  // False once the time is up: the caller then waits.
  static bool PollBeforeSleep(CZuStmMutex& io_lock, ZuInt64& io_iSince);
  static const ZuInt64 kPollBeforeSleepNs = 50000;
  static const ZuInt64 kPollIntervalNs = 1000;  // between two looks, with the lock released

  ZuUInt32 m_uMaxConcurrentIO;
  ZuThread m_hIOThread;
  CZuStmMutex m_mutexPendingStmsSem;
  CZuStmCondition m_condAreTasksPending;
  ZuUInt32 m_cPendingStdStms;
  ZuUInt32 m_cRunningAutoStms;
  // Written under the I/O lock; the scheduler reads it on every decision without taking that lock.
  std::atomic<bool> m_bDoWaitMemoryChange;
  ZuUInt32 m_uNumConcurrentIO;
  CZuStmMutex m_mutexBlockingIO;
  CZuStmCondition m_condBlockingIODone;
  ZuThreadProperties m_threadProperties;
  bool m_bDoRun;
  bool m_bStopCompleted;
};

}  // namespace StreamMgr
}  // namespace ZU

// A recursive lock that spins for 0.01 ms of the performance counter and then sleeps on a semaphore.
// It guards the memory manager's global heap, held only around one allocator call.
#pragma once

#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuSpinLock {
 public:
  CZuSpinLock();
  ~CZuSpinLock();

  void Lock();
  void Unlock();
  bool TryLock();

  // -1 when free; 0 when held once; each further acquisition by the owner and each waiter adds 1.
  ZuInt32 GetLockCount() const { return m_lockCount.load(std::memory_order_relaxed); }
  ZuInt32 GetLockDepth() const { return m_lockDepth; }

 private:
  CZuSpinLock(const CZuSpinLock&) = delete;
  CZuSpinLock& operator=(const CZuSpinLock&) = delete;

  void TakeOwnership();

  ZuAtomic32 m_lockCount;
  ZuInt32 m_lockDepth;
  ZuSemaphore m_sema;
  // Read by threads that test whether they already own the lock.
  std::atomic<ZuThreadID> m_lockedThread;
};

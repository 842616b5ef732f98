// A recursive lock that spins for 0.01 ms of the performance counter and then sleeps on a semaphore.
// It guards the memory manager's global heap, held only around one allocator call.
#pragma once

#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuSpinLock {
 public:
  CZuSpinLock();
  ~CZuSpinLock();

  // The uncontended paths are inline: the global heap's lock is taken around every allocation.
  void Lock() {
    if (!TryLock()) LockSlow();
  }

  void Unlock() {
    if (--m_lockDepth == 0) {
      m_lockedThread.store(0, std::memory_order_relaxed);
      if (m_lockCount.fetch_sub(1, std::memory_order_release) > 0) WakeWaiter();  // a thread sleeps
    } else {
      m_lockCount.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  bool TryLock() {
    ZuInt32 expected = -1;
    if (!m_lockCount.compare_exchange_strong(expected, 0, std::memory_order_acquire)) return false;
    TakeOwnership();
    return true;
  }

  // -1 when free; 0 when held once; each further acquisition by the owner and each waiter adds 1.
  ZuInt32 GetLockCount() const { return m_lockCount.load(std::memory_order_relaxed); }
  ZuInt32 GetLockDepth() const { return m_lockDepth; }

 private:
  CZuSpinLock(const CZuSpinLock&) = delete;
  CZuSpinLock& operator=(const CZuSpinLock&) = delete;

  void TakeOwnership() {
    m_lockedThread.store(ZUPLATFORM::CurrentThread(), std::memory_order_relaxed);
    ++m_lockDepth;
  }
  void LockSlow();
  void WakeWaiter();

  ZuAtomic32 m_lockCount;
  ZuInt32 m_lockDepth;
  ZuSemaphore m_sema;
  // Read by threads that test whether they already own the lock.
  std::atomic<ZuThreadID> m_lockedThread;
};

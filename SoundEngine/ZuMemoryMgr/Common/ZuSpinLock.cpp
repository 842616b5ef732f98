/*
 * Slow path of a recursive lock that spins briefly and then sleeps on a semaphore, which
 * WakeWaiter releases once per call.
 */
#include "ZU/SoundEngine/Common/ZuSpinLock.h"

#include "ZU/SoundEngine/Common/ZuClock.h"

CZuSpinLock::CZuSpinLock() : m_lockCount(-1), m_lockDepth(0), m_lockedThread(0) {
  ZUPLATFORM::ZuCreateSemaphore(m_sema, 0);
}

CZuSpinLock::~CZuSpinLock() { ZUPLATFORM::ZuDestroySemaphore(m_sema); }

void CZuSpinLock::LockSlow() {
  const ZuThreadID self = ZUPLATFORM::CurrentThread();
  if (m_lockedThread.load(std::memory_order_relaxed) == self) {
    ++m_lockDepth;
    m_lockCount.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (TryLock()) return;

  // The holder keeps the lock for one allocator call: spin briefly before sleeping.
  const ZuInt64 deadline = ZUPLATFORM::PerformanceCounter() + (ZuInt64)(ZU::g_fFreqRatio * 0.01f);
  for (;;) {
    if (m_lockCount.load(std::memory_order_relaxed) == -1 && TryLock()) return;
    ZUPLATFORM::CpuRelax();
    if (ZUPLATFORM::PerformanceCounter() > deadline) break;
  }

  // A free lock has a count of -1, so reaching 0 here takes it. A higher result means another
  // thread holds it, and this one, now counted as a waiter, sleeps until WakeWaiter.
  if (m_lockCount.fetch_add(1, std::memory_order_acquire) + 1 != 0) ZUPLATFORM::ZuWaitForSemaphore(m_sema);
  TakeOwnership();
}

void CZuSpinLock::WakeWaiter() { ZUPLATFORM::ZuReleaseSemaphore(m_sema, 1); }

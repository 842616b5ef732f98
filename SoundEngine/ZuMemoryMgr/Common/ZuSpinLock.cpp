#include "ZU/SoundEngine/Common/ZuSpinLock.h"

#include "ZU/SoundEngine/Common/ZuClock.h"

CZuSpinLock::CZuSpinLock() : m_lockCount(-1), m_lockDepth(0), m_lockedThread(0) {
  ZUPLATFORM::ZuCreateSemaphore(m_sema, 0);
}

CZuSpinLock::~CZuSpinLock() { ZUPLATFORM::ZuDestroySemaphore(m_sema); }

bool CZuSpinLock::TryLock() {
  ZuInt32 expected = -1;
  if (!m_lockCount.compare_exchange_strong(expected, 0, std::memory_order_acquire)) return false;
  TakeOwnership();
  return true;
}

void CZuSpinLock::TakeOwnership() {
  m_lockedThread.store(ZUPLATFORM::CurrentThread(), std::memory_order_relaxed);
  ++m_lockDepth;
}

void CZuSpinLock::Lock() {
  if (TryLock()) return;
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

  if (m_lockCount.fetch_add(1, std::memory_order_acquire) + 1 != 0) ZUPLATFORM::ZuWaitForSemaphore(m_sema);
  TakeOwnership();
}

void CZuSpinLock::Unlock() {
  if (--m_lockDepth == 0) {
    m_lockedThread.store(0, std::memory_order_relaxed);
    if (m_lockCount.fetch_sub(1, std::memory_order_release) - 1 >= 0) ZUPLATFORM::ZuReleaseSemaphore(m_sema, 1);
  } else {
    m_lockCount.fetch_sub(1, std::memory_order_relaxed);
  }
}

#include "ZU/SoundEngine/Common/ZuReadWriteLock.h"

#include <assert.h>

#include "ZU/SoundEngine/Common/ZuClock.h"

namespace {

void DefaultOrderError(ZuReadWriteLock&) { assert(!"read-write lock released out of order by its writer"); }

std::atomic<ZuRWLockOrderErrorFunc> s_pfOrderError{DefaultOrderError};

const ZuUInt32 kTrackedDepth = 64;

}  // namespace

ZuReadWriteLock::ZuReadWriteLock()
    : m_lockState(0), m_lockThread(0), m_waiter(0), m_uNestOrder(0), m_uNestDepth(0), m_uNestedReads(0) {
  // A process-private semaphore with count 0 cannot fail to initialise.
  ZUPLATFORM::ZuCreateEvent(m_waitingEvent);
}

ZuReadWriteLock::~ZuReadWriteLock() { ZUPLATFORM::ZuDestroyEvent(m_waitingEvent); }

void ZuReadWriteLock::SetOrderErrorHandler(ZuRWLockOrderErrorFunc in_pfHandler) {
  s_pfOrderError.store(in_pfHandler ? in_pfHandler : DefaultOrderError);
}

void ZuReadWriteLock::ReportOrderError() { s_pfOrderError.load()(*this); }

// The order stack of the writer's acquisitions. Past kTrackedDepth only the depth is counted.
namespace {

void PushOrder(ZuUInt64& io_uOrder, ZuUInt32& io_uDepth, bool in_bRead) {
  if (io_uDepth < kTrackedDepth) {
    const ZuUInt64 bit = (ZuUInt64)1 << io_uDepth;
    io_uOrder = in_bRead ? (io_uOrder | bit) : (io_uOrder & ~bit);
  }
  ++io_uDepth;
}

// Pops the newest entry of the kind; false when it was not the top (then the newest entry of that
// kind is taken out from under the top) or when there is none.
bool PopOrder(ZuUInt64& io_uOrder, ZuUInt32& io_uDepth, bool in_bRead) {
  if (io_uDepth == 0) return false;
  if (io_uDepth > kTrackedDepth) {
    --io_uDepth;
    return true;
  }
  for (ZuUInt32 j = io_uDepth; j-- > 0;) {
    if ((((io_uOrder >> j) & 1) != 0) == in_bRead) {
      const ZuUInt64 below = io_uOrder & (((ZuUInt64)1 << j) - 1);
      const ZuUInt64 above = (j + 1 < 64) ? (io_uOrder >> (j + 1)) << j : 0;
      io_uOrder = below | above;
      const bool bWasTop = j == io_uDepth - 1;
      --io_uDepth;
      return bWasTop;
    }
  }
  return false;
}

}  // namespace

void ZuReadWriteLock::ReadLockSlow() {
  for (;;) {
    ZuInt32 state = m_lockState.load(std::memory_order_relaxed);
    if (state >= 0) {
      if (m_lockState.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) return;
      continue;
    }
    // A writer holds it: wait for it on the mutex. Still negative once we hold the mutex means that
    // we are the writer; the read then holds the mutex once more.
    m_lockMutex.Lock();
    if (m_lockState.load(std::memory_order_acquire) < 0) {
      ++m_uNestedReads;
      PushOrder(m_uNestOrder, m_uNestDepth, true);
      return;
    }
    m_lockMutex.Unlock();
  }
}

void ZuReadWriteLock::ReadUnlock() {
  for (;;) {
    ZuInt32 state = m_lockState.load(std::memory_order_relaxed);
    if (state < 0) {
      // Only the writer sees a negative state here: this is one of its nested reads.
      if (m_uNestedReads == 0) {
        ReportOrderError();
        return;
      }
      --m_uNestedReads;
      if (!PopOrder(m_uNestOrder, m_uNestDepth, true)) ReportOrderError();
      m_lockMutex.Unlock();
      return;
    }
    if (state == 0) {
      ReportOrderError();  // not read-locked
      return;
    }
    if (m_lockState.compare_exchange_weak(state, state - 1, std::memory_order_release)) {
      if (state == 1 && m_waiter.load() > 0) ZUPLATFORM::ZuSignalEvent(m_waitingEvent);
      return;
    }
  }
}

void ZuReadWriteLock::WriteLock() {
  m_lockMutex.Lock();
  for (;;) {
    ZuInt32 state = m_lockState.load(std::memory_order_relaxed);
    if (state <= 0) {
      if (m_lockState.compare_exchange_weak(state, state - 1, std::memory_order_acquire)) {
        m_lockThread = ZUPLATFORM::CurrentThread();
        PushOrder(m_uNestOrder, m_uNestDepth, false);
        return;
      }
      continue;
    }
    // Readers are in: spin briefly, then poll with the shortest sleep.
    const ZuInt64 start = ZUPLATFORM::PerformanceCounter();
    const ZuInt64 spinTicks = (ZuInt64)(ZU::g_fFreqRatio * 0.01f);
    while (m_lockState.load(std::memory_order_relaxed) != 0 && ZUPLATFORM::PerformanceCounter() - start < spinTicks)
      ZUPLATFORM::CpuRelax();
    while (m_lockState.load(std::memory_order_relaxed) != 0) ZUPLATFORM::SleepNanoseconds(1);
    m_waiter.fetch_add(1);
    if (m_lockState.load() != 0) ZUPLATFORM::ZuWaitForEvent(m_waitingEvent);
    m_waiter.fetch_sub(1);
  }
}

void ZuReadWriteLock::WriteUnlock() {
  const ZuInt32 state = m_lockState.load(std::memory_order_relaxed);
  if (state >= 0) {
    ReportOrderError();  // not write-locked
    return;
  }
  if (!PopOrder(m_uNestOrder, m_uNestDepth, false)) ReportOrderError();
  if (state == -1 && m_uNestedReads > 0) {
    // The last write goes while nested reads remain: they become plain reads, so that their
    // unlocks lower a reader count instead of driving the state negative again.
    const ZuUInt32 reads = m_uNestedReads;
    m_uNestedReads = 0;
    m_uNestOrder = 0;
    m_uNestDepth = 0;
    m_lockThread = 0;
    m_lockState.store((ZuInt32)reads, std::memory_order_release);
    for (ZuUInt32 i = 0; i <= reads; ++i) m_lockMutex.Unlock();
    return;
  }
  if (state == -1) m_lockThread = 0;
  m_lockState.fetch_add(1, std::memory_order_release);
  m_lockMutex.Unlock();
}

// Every pthread_mutex_lock of the program goes to an observer first, if one is set: included by one
// file of a test program, whose definition comes before the C library's for the engine as for the
// test. The observer runs on the locking thread and must take no lock itself.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace ZuTest {

typedef void (*MutexLockObserver)(pthread_mutex_t* in_pMutex);

inline std::atomic<MutexLockObserver>& MutexLockObserverSlot() {
  static std::atomic<MutexLockObserver> s_pfn{nullptr};
  return s_pfn;
}
inline void SetMutexLockObserver(MutexLockObserver in_pfn) { MutexLockObserverSlot().store(in_pfn); }

}  // namespace ZuTest

extern "C" int pthread_mutex_lock(pthread_mutex_t* io_pMutex) {
  typedef int (*MutexLock)(pthread_mutex_t*);
  static std::atomic<MutexLock> s_pfnLock{nullptr};
  MutexLock pfn = s_pfnLock.load(std::memory_order_acquire);
  if (!pfn) {
    pfn = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    s_pfnLock.store(pfn, std::memory_order_release);
  }
  if (ZuTest::MutexLockObserver pfnObserver = ZuTest::MutexLockObserverSlot().load(std::memory_order_relaxed))
    pfnObserver(io_pMutex);
  return pfn(io_pMutex);
}

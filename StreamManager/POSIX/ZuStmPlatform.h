// The mutexes and condition variables of stream devices, over POSIX threads. They are created by Init
// (which can fail) rather than by the constructor, as a device's Init reports their failure.
#pragma once

#include <pthread.h>
#include <time.h>

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace StreamMgr {

class CZuStmMutex {
 public:
  CZuStmMutex() : m_bInit(false) {}
  ~CZuStmMutex() { Term(); }

  ZURESULT Init(bool in_bRecursive) {
    if (m_bInit) return ZU_Success;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return ZU_Fail;
    if (in_bRecursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int err = pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (err != 0) return ZU_Fail;
    m_bInit = true;
    return ZU_Success;
  }
  void Term() {
    if (m_bInit) pthread_mutex_destroy(&m_mutex);
    m_bInit = false;
  }
  bool IsInit() const { return m_bInit; }

  void Lock() { pthread_mutex_lock(&m_mutex); }
  void Unlock() { pthread_mutex_unlock(&m_mutex); }
  pthread_mutex_t* Native() { return &m_mutex; }

 private:
  CZuStmMutex(const CZuStmMutex&) = delete;
  CZuStmMutex& operator=(const CZuStmMutex&) = delete;

  pthread_mutex_t m_mutex;
  bool m_bInit;
};

class CZuStmCondition {
 public:
  CZuStmCondition() : m_bInit(false) {}
  ~CZuStmCondition() { Term(); }

  ZURESULT Init() {
    if (m_bInit) return ZU_Success;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return ZU_Fail;
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const int err = pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
    if (err != 0) return ZU_Fail;
    m_bInit = true;
    return ZU_Success;
  }
  void Term() {
    if (m_bInit) pthread_cond_destroy(&m_cond);
    m_bInit = false;
  }

  // The mutex must be held exactly once (a recursive mutex held deeper would stay locked).
  void Wait(CZuStmMutex& in_mutex) { pthread_cond_wait(&m_cond, in_mutex.Native()); }
  // Returns after a signal or after about in_ns nanoseconds, whichever comes first.
  void WaitFor(CZuStmMutex& in_mutex, ZuInt64 in_ns) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const ZuInt64 ns = (ZuInt64)ts.tv_nsec + in_ns;
    ts.tv_sec += (time_t)(ns / 1000000000);
    ts.tv_nsec = (long)(ns % 1000000000);
    pthread_cond_timedwait(&m_cond, in_mutex.Native(), &ts);
  }
  void Signal() { pthread_cond_signal(&m_cond); }
  void Broadcast() { pthread_cond_broadcast(&m_cond); }

 private:
  CZuStmCondition(const CZuStmCondition&) = delete;
  CZuStmCondition& operator=(const CZuStmCondition&) = delete;

  pthread_cond_t m_cond;
  bool m_bInit;
};

}  // namespace StreamMgr
}  // namespace ZU

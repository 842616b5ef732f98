// The engine's recursive mutex and its scope guard.
#pragma once

#include <pthread.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuLock {
 public:
  CZuLock();
  ~CZuLock();

  // The holding thread may lock again; each Lock needs its Unlock.
  void Lock() { pthread_mutex_lock(&m_mutex); }
  void Unlock() { pthread_mutex_unlock(&m_mutex); }
  bool TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }

 private:
  CZuLock(const CZuLock&) = delete;
  CZuLock& operator=(const CZuLock&) = delete;

  pthread_mutex_t m_mutex;
};

template <class TLock>
class ZuAutoLock {
 public:
  explicit ZuAutoLock(TLock& in_lock) : m_lock(in_lock) { m_lock.Lock(); }
  ~ZuAutoLock() { m_lock.Unlock(); }

 private:
  ZuAutoLock(const ZuAutoLock&) = delete;
  ZuAutoLock& operator=(const ZuAutoLock&) = delete;

  TLock& m_lock;
};

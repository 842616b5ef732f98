// The engine's recursive mutex and its scope guard.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuLock {
 public:
  CZuLock();
  ~CZuLock();

  // The holding thread may lock again; each Lock needs its Unlock. The nesting is counted here over
  // a plain mutex, so a first lock costs the platform's cheapest mutex and a nested one no call at all.
  void Lock() {
    const std::uintptr_t self = Self();
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_uDepth;
      return;
    }
    pthread_mutex_lock(&m_mutex);
    Own(self);
  }
  void Unlock() {
    if (--m_uDepth != 0) return;
    m_owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&m_mutex);
  }
  bool TryLock() {
    const std::uintptr_t self = Self();
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_uDepth;
      return true;
    }
    if (pthread_mutex_trylock(&m_mutex) != 0) return false;
    Own(self);
    return true;
  }

 private:
  CZuLock(const CZuLock&) = delete;
  CZuLock& operator=(const CZuLock&) = delete;

  // Only the holder writes its own id, and clears it before it lets go: another thread never reads
  // its own id here unless it holds the mutex.
  static std::uintptr_t Self() { return (std::uintptr_t)pthread_self(); }
  void Own(std::uintptr_t in_self) {
    m_owner.store(in_self, std::memory_order_relaxed);
    m_uDepth = 1;
  }

  pthread_mutex_t m_mutex;
  std::atomic<std::uintptr_t> m_owner{0};
  ZuUInt32 m_uDepth = 0;  // touched only by the holder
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

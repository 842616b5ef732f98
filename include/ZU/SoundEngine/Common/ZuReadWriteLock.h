// A lock for many readers or one writer. The state word holds the number of readers when positive,
// 0 when free, and minus the write depth while a writer holds it. The writer also holds m_lockMutex,
// so that it may take the write lock again, and read locks, on its own thread.
#pragma once

#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuReadWriteLock;

// Called when the writer releases its write and read locks out of order (the lock stays consistent).
typedef void (*ZuRWLockOrderErrorFunc)(ZuReadWriteLock& in_lock);

class ZuReadWriteLock {
 public:
  ZuReadWriteLock();
  ~ZuReadWriteLock();

  void ReadLock() {
    ZuInt32 state = m_lockState.load(std::memory_order_relaxed);
    if (state >= 0 && m_lockState.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) return;
    ReadLockSlow();
  }
  void ReadUnlock();
  void WriteLock();
  void WriteUnlock();
  bool IsWriteLocked() const { return m_lockState.load(std::memory_order_relaxed) < 0; }

  // The default handler stops a debug build; tests install their own. Null restores the default.
  static void SetOrderErrorHandler(ZuRWLockOrderErrorFunc in_pfHandler);

  ZuAtomic32 m_lockState;
  ZuThreadID m_lockThread;
  CZuLock m_lockMutex;
  ZuAtomic32 m_waiter;
  ZuEvent m_waitingEvent;

 private:
  ZuReadWriteLock(const ZuReadWriteLock&) = delete;
  ZuReadWriteLock& operator=(const ZuReadWriteLock&) = delete;

  void ReadLockSlow();
  void ReportOrderError();

  // The writer's acquisitions, in order (bit set: a nested read; clear: a write), so that releases can
  // be checked against LIFO order. Used only by the thread that holds m_lockMutex.
  ZuUInt64 m_uNestOrder;
  ZuUInt32 m_uNestDepth;
  ZuUInt32 m_uNestedReads;
};

class AutoReadLock {
 public:
  explicit AutoReadLock(ZuReadWriteLock& in_lock) : m_lock(in_lock) { m_lock.ReadLock(); }
  ~AutoReadLock() { m_lock.ReadUnlock(); }

 private:
  AutoReadLock(const AutoReadLock&) = delete;
  AutoReadLock& operator=(const AutoReadLock&) = delete;
  ZuReadWriteLock& m_lock;
};

class AutoWriteLock {
 public:
  explicit AutoWriteLock(ZuReadWriteLock& in_lock) : m_lock(in_lock) { m_lock.WriteLock(); }
  ~AutoWriteLock() { m_lock.WriteUnlock(); }

 private:
  AutoWriteLock(const AutoWriteLock&) = delete;
  AutoWriteLock& operator=(const AutoWriteLock&) = delete;
  ZuReadWriteLock& m_lock;
};

// The engine's global lock. The frame's thread holds m_globalLock for the whole frame; a job built
// with ThenWithGlobalLock takes m_threadOwnershipLock and records its thread as the owner, so that such
// jobs run one at a time under the frame's protection and their guards do not lock again. Game threads
// that touch live state take m_globalLock through CZuFunctionCritical and so wait for the frame's end.
#pragma once

#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuGlobalLock {
 public:
  CZuGlobalLock() : m_owningThread(0), m_uOwnershipDepth(0) {}

  void Acquire() { m_globalLock.Lock(); }
  void Release() { m_globalLock.Unlock(); }

  void StartJob();
  void EndJob();

  // True when the calling thread runs a job that owns the lock.
  bool IsOwnedByCurrentThread() const;

  CZuLock m_globalLock;
  CZuLock m_threadOwnershipLock;
  std::atomic<ZuThreadID> m_owningThread;  // read by guards on any thread

 private:
  ZuUInt32 m_uOwnershipDepth;  // nesting on the owning thread; only touched under m_threadOwnershipLock
};

extern CZuGlobalLock g_globalLock;

// Holds the global lock for its scope, except on a thread that runs a job owning it.
class CZuFunctionCritical {
 public:
  CZuFunctionCritical() : m_bLocked(!g_globalLock.IsOwnedByCurrentThread()) {
    if (m_bLocked) g_globalLock.Acquire();
  }
  ~CZuFunctionCritical() {
    if (m_bLocked) g_globalLock.Release();
  }
  CZuFunctionCritical(const CZuFunctionCritical&) = delete;
  CZuFunctionCritical& operator=(const CZuFunctionCritical&) = delete;

 private:
  bool m_bLocked;
};

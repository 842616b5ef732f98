#include "ZU/SoundEngine/Common/ZuGlobalLock.h"

#include "ZU/SoundEngine/Common/ZuJobMgr.h"

CZuGlobalLock g_globalLock;

void CZuGlobalLock::StartJob() {
  m_threadOwnershipLock.Lock();
  // A thread that helps run another locked job while inside one keeps its ownership until the
  // outermost job ends.
  if (m_uOwnershipDepth++ == 0) m_owningThread.store(ZUPLATFORM::CurrentThread(), std::memory_order_release);
}

void CZuGlobalLock::EndJob() {
  if (--m_uOwnershipDepth == 0) m_owningThread.store(0, std::memory_order_release);
  m_threadOwnershipLock.Unlock();
}

bool CZuGlobalLock::IsOwnedByCurrentThread() const {
  // Only the owner stores its own ID, so a value another thread is about to change never matches.
  return pthread_equal(m_owningThread.load(std::memory_order_acquire), ZUPLATFORM::CurrentThread()) != 0;
}

namespace ZU {
namespace JobMgr {

void AcquireGlobalLock() { g_globalLock.Acquire(); }
void ReleaseGlobalLock() { g_globalLock.Release(); }

namespace Internal {
void StartJobWithGlobalLock() { g_globalLock.StartJob(); }
void EndJobWithGlobalLock() { g_globalLock.EndJob(); }
}  // namespace Internal

}  // namespace JobMgr
}  // namespace ZU

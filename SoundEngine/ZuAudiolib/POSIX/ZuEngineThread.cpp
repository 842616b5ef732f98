/*
 * Sets a thread's CPU affinity and memory manager state at its start and releases that state at
 * its end.
 */
#include "ZU/SoundEngine/Common/ZuEngineThread.h"

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZU {

void EngineThreadStart(const ZuThreadProperties& in_props) {
  ZUPLATFORM::ZuSetThreadAffinity(in_props.dwAffinityMask);
  MemoryMgr::InitForThread();
}

void EngineThreadEnd() { MemoryMgr::TermForThread(); }

}  // namespace ZU

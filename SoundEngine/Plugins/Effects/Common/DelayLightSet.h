// One light delay per channel of a buffer: the sync-dry delays of the pitch effects.
#pragma once

#include <new>

#include "SoundEngine/Plugins/Effects/Common/DelayLineLight.h"

namespace DSP {

class CDelayLightSet {
 public:
  CDelayLightSet() : m_pDelays(nullptr), m_uCount(0) {}

  // in_uCount delays of in_uLength frames each (rounded down to 4; below 4 they pass the signal).
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uCount, ZuUInt32 in_uLength) {
    Term(in_pAllocator);
    if (in_uCount == 0) return ZU_Success;
    void* p = in_pAllocator->Malloc(sizeof(CDelayLight) * in_uCount, __FILE__, __LINE__);
    if (!p) return ZU_InsufficientMemory;
    m_pDelays = static_cast<CDelayLight*>(p);
    for (ZuUInt32 c = 0; c < in_uCount; ++c) ::new (&m_pDelays[c]) CDelayLight();
    m_uCount = in_uCount;
    for (ZuUInt32 c = 0; c < in_uCount; ++c) {
      const ZURESULT res = m_pDelays[c].Init(in_pAllocator, in_uLength);
      if (res != ZU_Success) return res;
    }
    return ZU_Success;
  }
  void Term(IZuPluginMemAlloc* in_pAllocator) {
    if (!m_pDelays) return;
    for (ZuUInt32 c = 0; c < m_uCount; ++c) m_pDelays[c].Term(in_pAllocator);
    in_pAllocator->Free(m_pDelays);
    m_pDelays = nullptr;
    m_uCount = 0;
  }
  void Reset() {
    for (ZuUInt32 c = 0; c < m_uCount; ++c) m_pDelays[c].Reset();
  }
  ZuUInt32 Count() const { return m_uCount; }
  // Delay k, or null past the last (a buffer wider than the format's channels).
  CDelayLight* Get(ZuUInt32 in_k) { return in_k < m_uCount ? &m_pDelays[in_k] : nullptr; }
  const CDelayLight* Get(ZuUInt32 in_k) const { return in_k < m_uCount ? &m_pDelays[in_k] : nullptr; }

 private:
  CDelayLight* m_pDelays;
  ZuUInt32 m_uCount;
};

}  // namespace DSP

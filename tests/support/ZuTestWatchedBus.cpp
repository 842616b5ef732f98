/*
 * Installs its own callback manager in the global pointer for the object's lifetime, and passes
 * the object as the cookie through which the static callbacks reach its counters.
 */
#include "support/ZuTestWatchedBus.h"

namespace ZuTest {

WatchedBus::WatchedBus(ZuUniqueID in_busID) : busID(in_busID) {
  m_pPrevIndex = g_pIndex;
  if (!g_pIndex && m_ownIndex.Init()) {
    g_pIndex = &m_ownIndex;
    m_bOwnIndex = true;
  }
  pBus = CZuBus::Create(in_busID);
  // A bus that cannot be registered is dropped, so pBus may be null after construction.
  if (pBus && g_pIndex && g_pIndex->SetIDToPtr(CZuIndexable::Busses, pBus) != ZU_Success) {
    pBus->Release();
    pBus = nullptr;
  }
  m_pPrevMgr = g_pBusCallbackMgr;
  g_pBusCallbackMgr = &callbacks;
}

WatchedBus::~WatchedBus() {
  g_pBusCallbackMgr = m_pPrevMgr;
  callbacks.Term();
  // The bus is released while the index it was registered in is still up.
  if (pBus) pBus->Release();
  if (m_bOwnIndex) {
    m_ownIndex.Term();
    g_pIndex = m_pPrevIndex;
  }
}

ZURESULT WatchedBus::Watch(ZuMeteringFlags in_eFlags) {
  const ZURESULT e = callbacks.SetVolumeCallback(busID, &OnVolume, this);
  if (e != ZU_Success) return e;
  return callbacks.SetMeteringCallback(busID, &OnMetering, in_eFlags, this);
}

void WatchedBus::OnVolume(ZuSpeakerVolumeMatrixCallbackInfo* in_pInfo) {
  WatchedBus* p = static_cast<WatchedBus*>(in_pInfo->pCookie);
  ++p->uVolumeCalls;
  p->lastVolume = *in_pInfo;
  // Scales in place, after the record is copied; with uMatrixFloats at 0 nothing changes.
  if (in_pInfo->pVolumes && p->fMatrixScale != 1.f)
    for (ZuUInt32 i = 0; i < p->uMatrixFloats; ++i) in_pInfo->pVolumes[i] *= p->fMatrixScale;
}

void WatchedBus::OnMetering(ZuBusMeteringCallbackInfo* in_pInfo) {
  WatchedBus* p = static_cast<WatchedBus*>(in_pInfo->pCookie);
  ++p->uMeteringCalls;
  p->lastMetering = *in_pInfo;
}

}  // namespace ZuTest

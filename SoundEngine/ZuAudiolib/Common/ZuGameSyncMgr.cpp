#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuGameSyncMgr* g_pGameSyncMgr = nullptr;

ZURESULT CZuGameSyncMgr::Init() {
  ZuSeamCalls::Record("CZuGameSyncMgr::Init");
  return ZU_Success;
}

void CZuGameSyncMgr::Term() { ZuSeamCalls::Record("CZuGameSyncMgr::Term"); }

void CZuGameSyncMgr::UnsetValuesMatching(ZuGameSyncID in_id, const ZuRTPCKey& in_key) {
  if (m_uNumUnsetCalls < kMaxRecordedCalls) {
    m_unsetCalls[m_uNumUnsetCalls].id = in_id;
    m_unsetCalls[m_uNumUnsetCalls].key = in_key;
  }
  ++m_uNumUnsetCalls;
}

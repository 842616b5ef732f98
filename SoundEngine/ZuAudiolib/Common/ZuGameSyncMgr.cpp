#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"

CZuGameSyncMgr* g_pGameSyncMgr = nullptr;

void CZuGameSyncMgr::UnsetValuesMatching(ZuGameSyncID in_id, const ZuRTPCKey& in_key) {
  if (m_uNumUnsetCalls < kMaxRecordedCalls) {
    m_unsetCalls[m_uNumUnsetCalls].id = in_id;
    m_unsetCalls[m_uNumUnsetCalls].key = in_key;
  }
  ++m_uNumUnsetCalls;
}

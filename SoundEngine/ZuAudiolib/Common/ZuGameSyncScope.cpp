#include "ZU/SoundEngine/Common/ZuGameSyncScope.h"

#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

// The narrowest owner the key names. Voices and playing-ID records own scopes too; until they exist
// only game objects are found.
CZuGameSyncScope* CZuGameSyncScope::FindScopeOwner(const ZuRTPCKey& in_key) {
  if (in_key.pPBI || in_key.playingID) return nullptr;
  return in_key.pGameObj;
}

bool CZuGameSyncScope::AddGameSyncScopeUser(ZuGameSyncID in_id, const ZuRTPCKey& in_key) {
  CZuGameSyncScope* pOwner = FindScopeOwner(in_key);
  return !pOwner || pOwner->m_scopeUsers.AddLast(in_id) != nullptr;
}

bool CZuGameSyncScope::RemoveGameSyncScopeUser(ZuGameSyncID in_id, const ZuRTPCKey& in_key) {
  CZuGameSyncScope* pOwner = FindScopeOwner(in_key);
  return !pOwner || pOwner->m_scopeUsers.Remove(in_id) == ZU_Success;
}

void CZuGameSyncScope::RemoveGameSyncScope(const ZuRTPCKey& in_key) {
  if (g_pGameSyncMgr) {
    // Switches and modulators first: unsetting them may unset values of the others. The count is
    // read again after every call since a call may record more.
    for (int pass = 0; pass < 2; ++pass) {
      for (ZuUInt32 i = 0; i < m_scopeUsers.Length(); ++i) {
        const ZuGameSyncID id = m_scopeUsers[i];
        const bool bFirst = id.type == ZuGameSyncType_Switch || id.type == ZuGameSyncType_Modulator;
        if (bFirst == (pass == 0)) g_pGameSyncMgr->UnsetValuesMatching(id, in_key);
      }
    }
  }
  m_scopeUsers.RemoveAll();
}

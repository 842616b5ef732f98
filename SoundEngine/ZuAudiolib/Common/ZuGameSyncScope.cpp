#include "ZU/SoundEngine/Common/ZuGameSyncScope.h"

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

CZuGameSyncScope* CZuGameSyncScope::FindScopeOwner(const ZuRTPCKey& in_key) {
  if (in_key.pPBI) return in_key.pPBI;
  if (in_key.playingID) return g_pPlayingMgr ? g_pPlayingMgr->GetGameSyncScope(in_key.playingID) : nullptr;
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
        if (bFirst != (pass == 0)) continue;
        g_pGameSyncMgr->UnsetValuesMatching(id, in_key);
        // Matching keeps every value under the any game object, so a playing ID's own value set
        // without object, (any, P), would outlive it.
        if (in_key.playingID && !in_key.pPBI && id.type != ZuGameSyncType_Modulator) {
          ZuRTPCKey own;
          own.playingID = in_key.playingID;
          g_pGameSyncMgr->UnsetGameSyncValue(id, own, nullptr, false);
        }
      }
    }
  }
  m_scopeUsers.RemoveAll();
}

#include "ZU/SoundEngine/Common/ZuGameSyncScope.h"

#include <atomic>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

namespace {
// Relaxed: scopes end on the thread that holds the global lock; tests read after it.
std::atomic<ZuUInt32> s_uRemovals{0};
std::atomic<CZuRegisteredObj*> s_pLastGameObj{nullptr};
std::atomic<ZuPlayingID> s_lastPlayingID{0};
std::atomic<CZuPBI*> s_pLastPBI{nullptr};
std::atomic<CZuGameSyncScope::RemovalHook> s_pfnHook{nullptr};
}  // namespace

// The narrowest owner the key names. Voices and playing-ID records own scopes too; until voices exist
// and a playing ID's record can be looked up here, only game objects are found.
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
  ZuSeamCalls::Record("CZuGameSyncScope::RemoveGameSyncScope", in_key.playingID);
  s_pLastGameObj.store(in_key.pGameObj, std::memory_order_relaxed);
  s_lastPlayingID.store(in_key.playingID, std::memory_order_relaxed);
  s_pLastPBI.store(in_key.pPBI, std::memory_order_relaxed);
  s_uRemovals.fetch_add(1, std::memory_order_relaxed);
  if (RemovalHook pfnHook = s_pfnHook.load(std::memory_order_acquire)) pfnHook(in_key);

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

void CZuGameSyncScope::SetRemovalHook(RemovalHook in_pfnHook) { s_pfnHook.store(in_pfnHook, std::memory_order_release); }

ZuUInt32 CZuGameSyncScope::NumScopeRemovals() { return s_uRemovals.load(std::memory_order_relaxed); }

ZuRTPCKey CZuGameSyncScope::LastRemovedKey() {
  ZuRTPCKey key;
  key.pGameObj = s_pLastGameObj.load(std::memory_order_relaxed);
  key.playingID = s_lastPlayingID.load(std::memory_order_relaxed);
  key.pPBI = s_pLastPBI.load(std::memory_order_relaxed);
  return key;
}

void CZuGameSyncScope::ResetRecord() {
  s_uRemovals.store(0, std::memory_order_relaxed);
  s_pLastGameObj.store(nullptr, std::memory_order_relaxed);
  s_lastPlayingID.store(0, std::memory_order_relaxed);
  s_pLastPBI.store(nullptr, std::memory_order_relaxed);
}

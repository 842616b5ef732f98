#include "ZU/SoundEngine/Common/ZuGameSyncScope.h"

#include <atomic>

namespace {
// Relaxed: scopes end on the thread that holds the global lock; tests read after it.
std::atomic<ZuUInt32> s_uRemovals{0};
std::atomic<CZuRegisteredObj*> s_pLastGameObj{nullptr};
std::atomic<ZuPlayingID> s_lastPlayingID{0};
std::atomic<CZuPBI*> s_pLastPBI{nullptr};
}  // namespace

void CZuGameSyncScope::RemoveGameSyncScope(const ZuRTPCKey& in_key) {
  s_pLastGameObj.store(in_key.pGameObj, std::memory_order_relaxed);
  s_lastPlayingID.store(in_key.PlayingID, std::memory_order_relaxed);
  s_pLastPBI.store(in_key.pPBI, std::memory_order_relaxed);
  s_uRemovals.fetch_add(1, std::memory_order_relaxed);
}

ZuUInt32 CZuGameSyncScope::NumScopeRemovals() { return s_uRemovals.load(std::memory_order_relaxed); }

ZuRTPCKey CZuGameSyncScope::LastRemovedKey() {
  ZuRTPCKey key;
  key.pGameObj = s_pLastGameObj.load(std::memory_order_relaxed);
  key.PlayingID = s_lastPlayingID.load(std::memory_order_relaxed);
  key.pPBI = s_pLastPBI.load(std::memory_order_relaxed);
  return key;
}

void CZuGameSyncScope::ResetRecord() {
  s_uRemovals.store(0, std::memory_order_relaxed);
  s_pLastGameObj.store(nullptr, std::memory_order_relaxed);
  s_lastPlayingID.store(0, std::memory_order_relaxed);
  s_pLastPBI.store(nullptr, std::memory_order_relaxed);
}

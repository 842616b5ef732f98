// Seam: the base of the objects that own a game-sync scope (game object, playing-ID record, voice). It
// remembers which game syncs were given a value at its key, so that the values go when it ends. Until
// the game-sync values and voices exist it also records the removals it is asked for.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"

typedef ZuArray<ZuGameSyncID> ZuGameSyncIDSet;

class CZuGameSyncScope {
 public:
  CZuGameSyncScope() {}
  ~CZuGameSyncScope() { m_scopeUsers.Term(); }

  // Records the game sync at the key's scope owner. True when nothing needs recording or the record
  // was stored, false when it could not be stored.
  static bool AddGameSyncScopeUser(ZuGameSyncID in_id, const ZuRTPCKey& in_key);
  // Removes the first record of the game sync at the key's owner; false when absent.
  static bool RemoveGameSyncScopeUser(ZuGameSyncID in_id, const ZuRTPCKey& in_key);

  // Called by the owner as it ends, with its own key: every recorded game sync is unset at the key,
  // switches and modulators first; then the records are dropped.
  void RemoveGameSyncScope(const ZuRTPCKey& in_key);

  // The removals seen, for tests.
  static ZuUInt32 NumScopeRemovals();
  static ZuRTPCKey LastRemovedKey();
  static void ResetRecord();
  // Called inside each removal (null: none), so a test can act while an owner ends.
  typedef void (*RemovalHook)(const ZuRTPCKey& in_key);
  static void SetRemovalHook(RemovalHook in_pfnHook);

  ZuGameSyncIDSet m_scopeUsers;

 private:
  static CZuGameSyncScope* FindScopeOwner(const ZuRTPCKey& in_key);
};

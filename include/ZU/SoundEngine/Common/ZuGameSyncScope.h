// The base of the objects that own a game-sync scope (game object, playing-ID record, voice). It
// remembers which game syncs were given a value at a key that belongs to it, so that those values go
// when it ends.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"

typedef ZuArray<ZuGameSyncID, const ZuGameSyncID&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuGameSyncIDSet;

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

  // The narrowest owner the key names: its voice, else its playing ID's record, else its game object.
  static CZuGameSyncScope* FindScopeOwner(const ZuRTPCKey& in_key);

  ZuGameSyncIDSet m_scopeUsers;
};

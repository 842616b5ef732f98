// Base of the objects that own a game-sync scope (game object, playing-ID record, voice): when one
// ends, the values set at its key go. Stand-in until the game-sync manager exists: it records the
// removals it is asked for.
#pragma once

#include "ZU/SoundEngine/Common/ZuRTPCKey.h"

class CZuGameSyncScope {
 public:
  // Called by the owner as it ends, with its own key.
  void RemoveGameSyncScope(const ZuRTPCKey& in_key);

  // What the stand-in saw, for tests.
  static ZuUInt32 NumScopeRemovals();
  static ZuRTPCKey LastRemovedKey();
  static void ResetRecord();
};

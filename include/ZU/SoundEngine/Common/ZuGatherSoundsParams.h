// What a node gathers for the stream-cache pinning of an event: the file sources that would play
// now, those that could play under other game-sync values, and the game syncs that decide.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"

class CZuSource;
class CZuRegisteredObj;

typedef ZuArray<CZuSource*, CZuSource*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuSourceInfoArray;
typedef ZuArray<ZuGameSyncID, const ZuGameSyncID&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuGameSyncArray;

struct ZuGatherSoundsParams {
  ZuSourceInfoArray* pActiveSources = nullptr;
  ZuSourceInfoArray* pInactiveSources = nullptr;
  ZuGameSyncArray* pGameSyncs = nullptr;
  bool bIsActive = true;  // the node's sources would play now
  CZuRegisteredObj* pGameObj = nullptr;
  // A game sync whose value is changing (0: none), and that new value.
  ZuUInt32 uUpdateGameSync = 0;
  ZuUInt32 uNewGameSyncValue = 0;
};

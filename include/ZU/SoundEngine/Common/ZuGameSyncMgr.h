// The game-sync manager as far as the game-object registry needs it: unsetting the values stored
// within a scope. It only records its calls until the game-sync values are built.
#pragma once

#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuGameSyncMgr {
 public:
  struct UnsetCall {
    ZuGameSyncID id;
    ZuRTPCKey key;
  };
  static constexpr ZuUInt32 kMaxRecordedCalls = 64;

  CZuGameSyncMgr() : m_uNumUnsetCalls(0) {}

  // Unsets every value of the game sync stored at keys within in_key.
  void UnsetValuesMatching(ZuGameSyncID in_id, const ZuRTPCKey& in_key);

  // Engine start and stop; only recorded. ZU_Success.
  ZURESULT Init();
  void Term();

  // Calls made so far; the first kMaxRecordedCalls are kept.
  ZuUInt32 m_uNumUnsetCalls;
  UnsetCall m_unsetCalls[kMaxRecordedCalls];
};

extern CZuGameSyncMgr* g_pGameSyncMgr;

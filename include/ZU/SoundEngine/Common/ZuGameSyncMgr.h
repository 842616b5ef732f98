// Seam: the game-sync manager as far as the game-object registry and the Init bank's global settings
// need it: unsetting the values stored within a scope, default values, ramping, and the bindings of
// switch groups to game parameters. It only records its calls (here and in ZuSeamCalls) until the
// game-sync values are built; a test can make one of the bank's calls refuse.
#pragma once

#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSeamRefusal.h"

typedef ZuUInt32 ZuTransitionRampingType;

class CZuGameSyncMgr {
 public:
  struct UnsetCall {
    ZuGameSyncID id;
    ZuRTPCKey key;
  };
  struct BankCall {
    const char* pszName;  // the member function
    ZuUInt32 id;
    ZuUInt32 uType;
    ZuUInt32 uArg;        // follower ID, ramping type or built-in parameter
    ZuReal32 fValue;      // default value or ramp up
    ZuUInt32 uNumPoints;
  };
  static constexpr ZuUInt32 kMaxRecordedCalls = 64;

  CZuGameSyncMgr() : m_uNumUnsetCalls(0), m_uNumBankCalls(0) {}

  // Unsets every value of the game sync stored at keys within in_key.
  void UnsetValuesMatching(ZuGameSyncID in_id, const ZuRTPCKey& in_key);

  // Engine start and stop; only recorded. ZU_Success.
  ZURESULT Init();
  void Term();
  ZURESULT SetDefaultGameSyncValue(ZuGameSyncID in_id, ZuReal32 in_fValue);
  ZURESULT SetGameSyncInterpolation(ZuGameSyncID in_id, ZuTransitionRampingType in_eRamping, ZuReal32 in_fRampUp,
                                    ZuReal32 in_fRampDown);
  ZURESULT BindGameSyncToBuiltIn(ZuGameSyncID in_id, ZuBuiltInParam in_eBuiltIn);
  // The follower takes the value the leader's curve gives; the points are copied.
  ZURESULT BindGameSyncTo(ZuGameSyncID in_leader, ZuGameSyncID in_follower, const ZuRTPCGraphPointInteger* in_paPoints,
                          ZuUInt32 in_uNumPoints);

  // Calls made so far; the first kMaxRecordedCalls are kept.
  ZuUInt32 m_uNumUnsetCalls;
  UnsetCall m_unsetCalls[kMaxRecordedCalls];
  ZuUInt32 m_uNumBankCalls;
  BankCall m_bankCalls[kMaxRecordedCalls];
  ZuSeamRefusal m_refusal;  // over the bank's calls

 private:
  ZURESULT RecordBankCall(const char* in_pszName, ZuGameSyncID in_id, ZuUInt32 in_uArg, ZuReal32 in_fValue,
                          ZuUInt32 in_uNumPoints);
};

extern CZuGameSyncMgr* g_pGameSyncMgr;

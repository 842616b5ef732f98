// The game-sync manager as far as the game-object registry and the Init bank's global settings need
// it: unsetting the values stored within a scope, default values, ramping, and the bindings of
// switch groups to game parameters. It only records its calls until the game-sync values are built;
// a test can make one of the bank's calls refuse.
#pragma once

#include "ZU/SoundEngine/Common/ZuGraphPoint.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSeamRefusal.h"

typedef ZuUInt32 ZuGameSyncID;

enum ZuGameSyncType : ZuUInt8 {
  ZuGameSyncType_GameParameter = 0,
  ZuGameSyncType_MIDICtrl = 1,
  ZuGameSyncType_Switch = 2,
  ZuGameSyncType_State = 3,
};

typedef ZuUInt32 ZuTransitionRampingType;
typedef ZuUInt8 ZuBuiltInParam;

class CZuGameSyncMgr {
 public:
  struct UnsetCall {
    ZuGameSyncID id;
    ZuRTPCKey key;
  };
  struct BankCall {
    const char* pszName;  // the member function
    ZuGameSyncID id;
    ZuUInt32 uType;
    ZuUInt32 uArg;        // follower ID, ramping type or built-in parameter
    ZuReal32 fValue;      // default value or ramp up
    ZuUInt32 uNumPoints;
  };
  static constexpr ZuUInt32 kMaxRecordedCalls = 64;

  CZuGameSyncMgr() : m_uNumUnsetCalls(0), m_uNumBankCalls(0) {}

  // Unsets every value of the game sync stored at keys within in_key.
  void UnsetValuesMatching(ZuGameSyncID in_id, const ZuRTPCKey& in_key);

  ZURESULT SetDefaultGameSyncValue(ZuGameSyncID in_id, ZuGameSyncType in_eType, ZuReal32 in_fValue);
  ZURESULT SetGameSyncInterpolation(ZuGameSyncID in_id, ZuGameSyncType in_eType, ZuTransitionRampingType in_eRamping,
                                    ZuReal32 in_fRampUp, ZuReal32 in_fRampDown);
  ZURESULT BindGameSyncToBuiltIn(ZuGameSyncID in_id, ZuGameSyncType in_eType, ZuBuiltInParam in_eBuiltIn);
  // The follower takes the value the leader's curve gives; the points are copied.
  ZURESULT BindGameSyncTo(ZuGameSyncID in_leaderID, ZuGameSyncType in_eLeaderType, ZuGameSyncID in_followerID,
                          ZuGameSyncType in_eFollowerType, const ZuRTPCGraphPointInteger* in_paPoints,
                          ZuUInt32 in_uNumPoints);

  // Calls made so far; the first kMaxRecordedCalls are kept.
  ZuUInt32 m_uNumUnsetCalls;
  UnsetCall m_unsetCalls[kMaxRecordedCalls];
  ZuUInt32 m_uNumBankCalls;
  BankCall m_bankCalls[kMaxRecordedCalls];
  ZuSeamRefusal m_refusal;  // over the bank's calls

 private:
  ZURESULT RecordBankCall(const char* in_pszName, ZuGameSyncID in_id, ZuUInt32 in_uType, ZuUInt32 in_uArg,
                          ZuReal32 in_fValue, ZuUInt32 in_uNumPoints);
};

extern CZuGameSyncMgr* g_pGameSyncMgr;

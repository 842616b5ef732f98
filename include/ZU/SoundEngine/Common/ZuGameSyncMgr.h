// Seam: the game-sync manager as far as the game-object registry, the Init bank's global settings and
// the curves of nodes need it: scoped values read at the closest scope (the default when unset),
// defaults, targets told of changes at their scope, curve evaluation, and records of the unsets,
// ramping and bindings it is asked for. Values change at once (no ramps, no bindings, no built-in
// parameters) until the game-sync values are built; a test can make one of the bank's calls or a
// target registration refuse.
#pragma once

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuGameSyncTarget.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"
#include "ZU/SoundEngine/Common/ZuSeamRefusal.h"

typedef ZuUInt32 ZuTransitionRampingType;

struct ZuGameSyncTransitionParams {
  ZuInt32 TransitionTime;  // ms
  ZuCurveInterpolation eFadeCurve;
  bool bBypassInternalValueInterpolation;
  bool bAllowTransitionsAcrossScopes;
};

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

  CZuGameSyncMgr() : m_uNumUnsetCalls(0), m_uNumBankCalls(0), m_uNumSetCalls(0) {}

  // Unsets every value of the game sync stored at keys within in_key (telling the targets).
  void UnsetValuesMatching(ZuGameSyncID in_id, const ZuRTPCKey& in_key);

  // The value at the key, at once whatever the transition; Offset adds to the value the key sees.
  // Targets whose value changes are told. ZU_InsufficientMemory (also for ID 0 or type 8, or no
  // room left).
  ZURESULT SetGameSyncValue(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fValue,
                            const ZuGameSyncTransitionParams* in_pTransition, ZuValueMeaning in_eMeaning,
                            bool in_bUnsetWhenDone);
  // The value of the closest scope holding one: ZU_Success (out_pKey, when given, becomes that
  // scope's key); the default otherwise: ZU_PartialSuccess; ZU_IDNotFound for a game sync never
  // met (output untouched).
  ZURESULT GetGameSyncValue(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32& out_fValue,
                            ZuRTPCKey* out_pKey = nullptr);
  // The curve's output for its game sync's value at the key (0 when not found), through its cache.
  ZuReal32 GetRtpcCurveValue(ZuRtpcCurve* in_pCurve, const ZuRTPCKey& in_key);
  // The curves of one property combined by the first one's accumulation.
  ZuReal32 AccumulateCurveValues(const ZuRtpcCurveArray& in_curves, ZuUInt32 in_paramID, const ZuRTPCKey& in_key);

  // ZU_IDNotFound for ID 0 or type 8, or when refused; a target registers once per game sync.
  ZURESULT RegisterGameSyncTarget(ZuGameSyncID in_id, IZuGameSyncTarget* in_pTarget);
  ZURESULT UnregisterGameSyncTarget(ZuGameSyncID in_id, IZuGameSyncTarget* in_pTarget);
  bool IsTargetRegistered(ZuGameSyncID in_id, const IZuGameSyncTarget* in_pTarget) const;

  // Engine start and stop; only recorded. ZU_Success.
  ZURESULT Init();
  void Term();
  ZURESULT SetDefaultGameSyncValue(ZuGameSyncID in_id, ZuReal32 in_fValue);
  ZURESULT SetGameSyncInterpolation(ZuGameSyncID in_id, ZuTransitionRampingType in_eRamping, ZuReal32 in_fRampUp,
                                    ZuReal32 in_fRampDown);
  ZURESULT BindGameSyncToBuiltIn(ZuGameSyncID in_id, ZuBuiltInParam in_eBuiltIn);
  // A built-in parameter's value at the key; recorded as a call {built-in parameter as ID, value}.
  void SetBuiltInGameSyncValue(ZuBuiltInParam in_eBuiltIn, const ZuRTPCKey& in_key, ZuReal32 in_fValue);
  // The follower takes the value the leader's curve gives; the points are copied.
  ZURESULT BindGameSyncTo(ZuGameSyncID in_leader, ZuGameSyncID in_follower, const ZuRTPCGraphPointInteger* in_paPoints,
                          ZuUInt32 in_uNumPoints);

  // Calls made so far; the first kMaxRecordedCalls are kept.
  ZuUInt32 m_uNumUnsetCalls;
  UnsetCall m_unsetCalls[kMaxRecordedCalls];
  ZuUInt32 m_uNumBankCalls;
  BankCall m_bankCalls[kMaxRecordedCalls];
  ZuSeamRefusal m_refusal;  // over the bank's calls
  ZuSeamRefusal m_targetRefusal;  // over target registrations
  ZuUInt32 m_uNumSetCalls;

 private:
  struct Value {
    ZuGameSyncID id;
    ZuRTPCKey key;
    ZuReal32 fValue;
  };
  struct Default {
    ZuGameSyncID id;
    ZuReal32 fValue;
  };
  struct Target {
    ZuGameSyncID id;
    IZuGameSyncTarget* pTarget;
  };
  // Fixed room, so that the stand-in allocates nothing that memory checks would see.
  static constexpr ZuUInt32 kMaxValues = 64;
  static constexpr ZuUInt32 kMaxTargets = 64;
  struct Snapshot {
    ZuUInt32 uCount = 0;
    Target targets[kMaxTargets];
    ZuReal32 fOld[kMaxTargets];
  };

  bool Known(ZuGameSyncID in_id) const;
  const Value* Closest(ZuGameSyncID in_id, const ZuRTPCKey& in_key) const;
  ZuReal32 DefaultOf(ZuGameSyncID in_id) const;
  ZuReal32 ValueAt(ZuGameSyncID in_id, const ZuRTPCKey& in_key) const;
  // The game sync's targets and their values before a change.
  void TakeTargetValues(ZuGameSyncID in_id, Snapshot& out_snapshot) const;
  void TellTargets(ZuGameSyncID in_id, const Snapshot& in_snapshot);
  void FreeStorage() { m_uNumValues = m_uNumDefaults = m_uNumTargets = 0; }

  ZuUInt32 m_uNumValues = 0;
  Value m_values[kMaxValues];
  ZuUInt32 m_uNumDefaults = 0;
  Default m_defaults[kMaxValues];
  ZuUInt32 m_uNumTargets = 0;
  Target m_targets[kMaxTargets];
  ZURESULT RecordBankCall(const char* in_pszName, ZuGameSyncID in_id, ZuUInt32 in_uArg, ZuReal32 in_fValue,
                          ZuUInt32 in_uNumPoints);
};

extern CZuGameSyncMgr* g_pGameSyncMgr;

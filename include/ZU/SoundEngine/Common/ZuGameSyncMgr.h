// The one place where game parameters, MIDI parameters and switches are set, reset and read at any
// scope, and where objects register to be told of their changes. One entry per game sync in a hash
// table per type; states go to the state manager, modulators to the modulator objects. It also binds
// game parameters to the engine's built-in values, switches to game parameters, and evaluates curves.
// Audio thread, or a thread that holds the global lock; no lock of its own.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuGameSyncEntry.h"
#include "ZU/SoundEngine/Common/ZuGameSyncTarget.h"
#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

// MIDI pitch bend, centred at 64 until a value is set.
constexpr ZuUInt32 AssignableMidiControl_PitchBend = 131;

class CZuGameSyncMgr {
 public:
  struct EntryKeyPolicy {
    static ZuUInt32 Key(const ZuGameSyncEntry* in_pEntry) { return in_pEntry->key.id; }
    static ZuUInt32 Hash(ZuUInt32 in_id) { return in_id; }
  };
  typedef ZuHashListBare<ZuUInt32, ZuGameSyncEntry, ZuArrayAllocatorNoAlign<ZuMemID_SoundEngine>, EntryKeyPolicy>
      ZuMapGameSyncEntries;
  typedef ZuArray<ZuGameSyncID, const ZuGameSyncID&, ZuArrayAllocatorNoAlign<ZuMemID_SoundEngine>> ZuGameSyncIDArray;

  static constexpr ZuUInt32 kNumTables = 3;  // game parameters, MIDI parameters, switches
  static constexpr ZuUInt32 kInitialBuckets[kNumTables] = {769, 53, 193};

  CZuGameSyncMgr();
  ~CZuGameSyncMgr();

  // Sizes the tables and centres MIDI pitch bend. ZU_InsufficientMemory.
  ZURESULT Init();
  void Term();

  // ZU_InvalidParameter for a type above Modulator; ZU_InvalidFloatValue for a value that is not
  // finite (a switch's ID is not a float and passes); ZU_InsufficientMemory when no entry or value can
  // be stored (also for ID 0 or type 8); ZU_Fail for a game sync that follows another one.
  ZURESULT SetGameSyncValue(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fValue,
                            const ZuGameSyncTransitionParams* in_pTransition, ZuValueMeaning in_eMeaning,
                            bool in_bUnsetWhenDone);
  // ZU_Fail while another unset runs or when the key has no value; ZU_IDNotFound without entry.
  ZURESULT UnsetGameSyncValue(ZuGameSyncID in_id, const ZuRTPCKey& in_key,
                              const ZuGameSyncTransitionParams* in_pTransition, bool in_bFallBack);
  void UnsetGameSyncTypeValues(ZuGameSyncType in_eType, const ZuRTPCKey& in_key);
  // Removes every value of the game sync within the key, except the global ones (no notification).
  void UnsetValuesMatching(ZuGameSyncID in_id, const ZuRTPCKey& in_key);

  // ZU_Success with the value of the closest scope holding one (out_pKey, when given, becomes that
  // scope's key); ZU_PartialSuccess with the default; ZU_IDNotFound for a game sync never met or a
  // type above Modulator (output untouched).
  ZURESULT GetGameSyncValue(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32& out_fValue,
                            ZuRTPCKey* out_pKey = nullptr);
  ZURESULT GetModulatorValue(ZuUniqueID in_modulatorID, const ZuRTPCKey& in_key, ZuReal32& out_fValue,
                             ZuRTPCKey* out_pKey = nullptr);

  // ZU_InsufficientMemory when no entry could be made (also for an invalid game sync).
  ZURESULT SetDefaultGameSyncValue(ZuGameSyncID in_id, ZuReal32 in_fValue);
  ZURESULT GetDefaultGameSyncValue(ZuGameSyncID in_id, ZuReal32& out_fValue);
  // An unknown ramping type is None. ZU_InsufficientMemory when no entry could be made.
  ZURESULT SetGameSyncInterpolation(ZuGameSyncID in_id, ZuUInt32 in_eRamping, ZuReal32 in_fRampUp,
                                    ZuReal32 in_fRampDown);

  // A built-in parameter above TransmissionLoss is None. Nothing happens when no entry can be made;
  // ZU_Success.
  ZURESULT BindGameSyncToBuiltIn(ZuGameSyncID in_id, ZuBuiltInParam in_eBuiltIn);
  void SetBuiltInGameSyncValue(ZuBuiltInParam in_eBuiltIn, const ZuRTPCKey& in_key, ZuReal32 in_fValue);
  // The follower (a switch) takes the to-word of the leader's point that applies, as a switch state
  // ID. ZU_InvalidParameter for an invalid type or ID 0 on either side; ZU_InsufficientMemory.
  ZURESULT BindGameSyncTo(ZuGameSyncID in_leader, ZuGameSyncID in_follower, const ZuRTPCGraphPointInteger* in_paPoints,
                          ZuUInt32 in_uNumPoints);
  // The same with float points as they are.
  ZURESULT BindGameSyncTo(ZuGameSyncID in_leader, ZuGameSyncID in_follower, const ZuRTPCGraphPoint* in_paPoints,
                          ZuUInt32 in_uNumPoints);
  void UnbindGameSync(ZuGameSyncID in_id);

  // ZU_IDNotFound when no entry can be made, for a type above Modulator, or for an unknown modulator.
  ZURESULT RegisterGameSyncTarget(ZuGameSyncID in_id, IZuGameSyncTarget* in_pTarget);
  ZURESULT UnregisterGameSyncTarget(ZuGameSyncID in_id, IZuGameSyncTarget* in_pTarget);
  // Told of every value change of the game sync, at any key; a modulator's are the modulator's own
  // (ZU_IDNotFound for an unknown one). Unregistering one that is not listed: ZU_Fail.
  ZURESULT RegisterGameSyncGlobalTarget(ZuGameSyncID in_id, IZuGameSyncGlobalTarget* in_pTarget);
  ZURESULT UnregisterGameSyncGlobalTarget(ZuGameSyncID in_id, IZuGameSyncGlobalTarget* in_pTarget);
  // Whether the target is attached to one of the game sync's values (or to none of them).
  bool IsTargetRegistered(ZuGameSyncID in_id, IZuGameSyncTarget* in_pTarget) const;

  // The switch or state to use at the key: a state group's current state, or the switch value set on
  // the key's path (or given by a binding); 0 otherwise.
  ZuUniqueID GetSwitchToUse(const ZuRTPCKey& in_key, ZuGameSyncID in_group);

  // The curve's output for its game sync's value at the key (0 when not found), through its cache.
  ZuReal32 GetRtpcCurveValue(ZuRtpcCurve* in_pCurve, const ZuRTPCKey& in_key) {
    // Voices read their curves every buffer while game syncs mostly stand still.
    const ZuRtpcCurveCache::Memo& m = in_pCurve->m_memo;
    if (m.pOwner == this && m.uGeneration == s_uGeneration && m.pEntry->m_uChangeStamp == m.uStamp && m.key == in_key)
      return m.fOutput;
    return ReadRtpcCurveValue(in_pCurve, in_key);
  }
  // The curves of one property combined by the first one's accumulation.
  ZuReal32 AccumulateCurveValues(const ZuRtpcCurveArray& in_curves, ZuUInt32 in_paramID, const ZuRTPCKey& in_key);
  // When the iterator's curve has the property, the value becomes the sum of the outputs of the
  // consecutive curves with it; the iterator ends on the first curve with another property.
  void AccumulateCurveValuesExclusive(ZuRtpcCurveArray::Iterator& io_it, ZuRtpcCurveArray::Iterator in_end,
                                      ZuUInt32 in_paramID, const ZuRTPCKey& in_key, ZuReal32& io_fValue);

  ZuGameSyncEntry* GetGameSyncEntry(ZuGameSyncID in_id) const;
  const ZuGameSyncIDArray& BuiltInBindings(ZuBuiltInParam in_e) const { return m_builtInParamBindings[in_e]; }

 private:
  CZuGameSyncMgr(const CZuGameSyncMgr&) = delete;
  CZuGameSyncMgr& operator=(const CZuGameSyncMgr&) = delete;

  ZuGameSyncEntry* CreateGameSyncEntry(ZuGameSyncID in_id);
  ZuReal32 ReadRtpcCurveValue(ZuRtpcCurve* in_pCurve, const ZuRTPCKey& in_key);
  // Moves on whenever entries are freed, so that no curve's memo names a freed entry.
  static ZuUInt32 s_uGeneration;
  ZuGameSyncEntry* FindOrCreate(ZuGameSyncID in_id) {
    ZuGameSyncEntry* p = GetGameSyncEntry(in_id);
    return p ? p : CreateGameSyncEntry(in_id);
  }
  ZURESULT BindTo(ZuGameSyncID in_leader, ZuGameSyncID in_follower, const ZuRTPCGraphPointInteger* in_paPoints,
                  ZuUInt32 in_uNumPoints);
  // Types 0 to 2 have a table.
  static bool HasTable(ZuGameSyncType in_e) { return in_e <= ZuGameSyncType_Switch; }

  ZuMapGameSyncEntries m_gameSyncEntries[kNumTables];
  // The entry found last in each table: reads come in runs of one game sync (a node's curves, the
  // voices of one sound). Entries stay until Term, which clears these.
  mutable std::atomic<ZuGameSyncEntry*> m_pLastFound[kNumTables];
  void ForgetLastFound();
  ZuInt16 m_iUnsetCount;
  ZuGameSyncIDArray m_builtInParamBindings[BuiltInParam_Max];
};

extern CZuGameSyncMgr* g_pGameSyncMgr;

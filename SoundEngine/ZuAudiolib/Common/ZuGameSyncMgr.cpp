/*
 * Stores game-sync values in one hash table per type, where an entry holds its values by scope
 * key, its targets, its ramping and an optional tie to a leader or a built-in parameter. Setting a
 * value creates the entry on demand; reading one looks the entry up and then follows its tie, if
 * it has one. Several methods pass states on to the state manager and modulators to the modulator
 * itself. Init comes before use, and Term frees the entries. Curve reads leave their output in the
 * curve, stamped so that a change of the entry can be noticed.
 */
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"

#include <math.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuModulator.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"

CZuGameSyncMgr* g_pGameSyncMgr = nullptr;

// The array is indexed with a run-time value, which before C++17 needs this definition besides the
// initializer in the class.
constexpr ZuUInt32 CZuGameSyncMgr::kInitialBuckets[CZuGameSyncMgr::kNumTables];

namespace {

// Only types up to Modulator exist; the type byte of a curve or a call may hold anything.
bool KnownType(ZuGameSyncType in_e) { return in_e <= ZuGameSyncType_Modulator; }

// A modulator's targets are the modulator's own: the call runs on it with a lookup reference.
template <class F>
ZURESULT OnModulator(ZuUniqueID in_id, F&& in_call) {
  CZuModulator* p = ZuFindModulator(in_id);
  if (!p) return ZU_IDNotFound;
  // The result is kept in a local because the modulator may be gone once the reference is
  // released.
  const ZURESULT r = in_call(*p);
  p->Release();
  return r;
}

}  // namespace

CZuGameSyncMgr::CZuGameSyncMgr() : m_iUnsetCount(0) {
  // Before C++20 a default-constructed std::atomic holds no defined value, so each memo is set to
  // null here.
  for (ZuUInt32 t = 0; t < kNumTables; ++t) m_pLastFound[t].store(nullptr, std::memory_order_relaxed);
}

CZuGameSyncMgr::~CZuGameSyncMgr() { Term(); }

ZURESULT CZuGameSyncMgr::Init() {
  for (ZuUInt32 t = 0; t < kNumTables; ++t)
    if (!m_gameSyncEntries[t].InitBuckets(kInitialBuckets[t])) return ZU_InsufficientMemory;
  // Makes the pitch-bend entry up front, so GetDefaultGameSyncValue answers 64 for it instead of 0
  // with ZU_IDNotFound.
  const ZuGameSyncID pitchBend = {AssignableMidiControl_PitchBend, ZuGameSyncType_MIDIParameter};
  return SetDefaultGameSyncValue(pitchBend, 64.f) == ZU_Success ? ZU_Success : ZU_InsufficientMemory;
}

void CZuGameSyncMgr::Term() {
  // Engine termination's order is followed by tests; a Term of a manager never used records nothing.
  if (m_gameSyncEntries[0].HashSize() || m_gameSyncEntries[1].HashSize() || m_gameSyncEntries[2].HashSize())
    ZuSeamCalls::Record("CZuGameSyncMgr::Term");
  for (ZuUInt32 i = 0; i < BuiltInParam_Max; ++i) m_builtInParamBindings[i].Term();
  // Curve memos hold raw entry pointers and the generation they were made in. Moving the
  // generation on sets them apart from memos made after these entries are freed.
  ++s_uGeneration;
  for (ZuUInt32 t = 0; t < kNumTables; ++t) {
    ZuMapGameSyncEntries& table = m_gameSyncEntries[t];
    // Unlinked before it goes, so that a binding leaving a leader finds no freed entry.
    while (!table.IsEmpty()) {
      ZuGameSyncEntry* p = *table.Begin();
      // Unlinking comes before ForgetLastFound: the other way round, a lookup in between could put
      // this entry back in the memo.
      table.RemoveItem(p);
      // An entry's destructor leaving its bindings looks entries up, which refreshes the memo:
      // it must never keep one that is gone.
      ForgetLastFound();
      // From here on a lookup can only remember entries that are still linked, and such a memo is
      // cleared on that entry's own turn before it is freed. The destructor is called by hand
      // because CreateGameSyncEntry builds entries in memory from MemoryMgr.
      p->~ZuGameSyncEntry();
      ZU::MemoryMgr::Free(ZuMemID_SoundEngine, p);
    }
    table.Term();
  }
  ForgetLastFound();
}

// Clears the memo of every table, since a destructor running in one table may look up entries of
// another type.
void CZuGameSyncMgr::ForgetLastFound() {
  for (ZuUInt32 t = 0; t < kNumTables; ++t) m_pLastFound[t].store(nullptr, std::memory_order_relaxed);
}

// Tries the last entry found for this type before searching the hash table, which makes repeated
// reads of one game sync cheap. Returns null for a type without a table as well as for an unknown
// ID.
ZuGameSyncEntry* CZuGameSyncMgr::GetGameSyncEntry(ZuGameSyncID in_id) const {
  if (!HasTable(in_id.type)) return nullptr;
  // Relaxed: a reader under the global lock and the audio thread may both refresh it.
  ZuGameSyncEntry* pLast = m_pLastFound[in_id.type].load(std::memory_order_relaxed);
  // Comparing the ID alone is enough because each type has its own memo.
  if (pLast && pLast->key.id == in_id.id) return pLast;
  ZuGameSyncEntry* p = m_gameSyncEntries[in_id.type].Exists(in_id.id);
  // A miss is not remembered, so an entry created later is found by the next call.
  if (p) m_pLastFound[in_id.type].store(p, std::memory_order_relaxed);
  return p;
}

ZuGameSyncEntry* CZuGameSyncMgr::CreateGameSyncEntry(ZuGameSyncID in_id) {
  // The type is checked first because it indexes the tables below; ID 0 is refused and never gets
  // an entry.
  if (!HasTable(in_id.type) || in_id.id == 0) return nullptr;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(ZuGameSyncEntry));
  if (!p) return nullptr;
  ZuGameSyncEntry* pEntry = ::new (p) ZuGameSyncEntry(in_id);
  // If the table cannot take the entry, it is destroyed and freed here, since nothing else points
  // to it.
  if (!m_gameSyncEntries[in_id.type].Set(pEntry)) {
    pEntry->~ZuGameSyncEntry();
    ZU::MemoryMgr::Free(ZuMemID_SoundEngine, p);
    return nullptr;
  }
  return pEntry;
}

ZURESULT CZuGameSyncMgr::SetGameSyncValue(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fValue,
                                          const ZuGameSyncTransitionParams* in_pTransition, ZuValueMeaning in_eMeaning,
                                          bool in_bUnsetWhenDone) {
  if (!HasTable(in_id.type)) return ZU_InvalidParameter;
  // A switch's word is an ID and may read as any float.
  if (in_id.type != ZuGameSyncType_Switch && !isfinite(in_fValue)) return ZU_InvalidFloatValue;
  // The arguments are checked before this point so that a rejected call leaves no new entry
  // behind.
  ZuGameSyncEntry* pEntry = FindOrCreate(in_id);
  if (!pEntry) return ZU_InsufficientMemory;
  // A bound entry takes its value from its leader on every read, so a value set directly is
  // refused.
  if (pEntry->pGameSyncBinding) return ZU_Fail;
  ZuGSValue v;
  v.f = in_fValue;
  bool bExisted;
  return pEntry->SetValue(in_key, v, bExisted, in_pTransition, in_eMeaning, in_bUnsetWhenDone);
}

ZURESULT CZuGameSyncMgr::UnsetGameSyncValue(ZuGameSyncID in_id, const ZuRTPCKey& in_key,
                                            const ZuGameSyncTransitionParams* in_pTransition, bool in_bFallBack) {
  // The count is shared by the three unset methods, so an unset started from inside another one is
  // turned away: here with ZU_Fail, in the other two without a word. This also keeps a nested
  // unset from walking a table that is already being walked.
  if (m_iUnsetCount > 0) return ZU_Fail;
  ZuGameSyncEntry* pEntry = GetGameSyncEntry(in_id);
  if (!pEntry) return ZU_IDNotFound;
  ++m_iUnsetCount;
  const ZURESULT r = pEntry->UnsetValue(in_key, in_pTransition, in_bFallBack);
  --m_iUnsetCount;
  return r;
}

// Drops the value at in_key from every entry of one type, without a transition.
void CZuGameSyncMgr::UnsetGameSyncTypeValues(ZuGameSyncType in_eType, const ZuRTPCKey& in_key) {
  if (m_iUnsetCount > 0 || !HasTable(in_eType)) return;
  ++m_iUnsetCount;
  for (ZuGameSyncEntry* p : m_gameSyncEntries[in_eType]) p->UnsetValue(in_key, nullptr, true);
  --m_iUnsetCount;
}

void CZuGameSyncMgr::UnsetValuesMatching(ZuGameSyncID in_id, const ZuRTPCKey& in_key) {
  // Modulators are handled before the count is looked at, so this route stays open while an unset
  // is running.
  if (in_id.type == ZuGameSyncType_Modulator) {
    if (g_pModulatorMgr) g_pModulatorMgr->UnsetValuesMatching(in_id.id, in_key);
    return;
  }
  if (m_iUnsetCount > 0) return;
  ZuGameSyncEntry* pEntry = GetGameSyncEntry(in_id);
  if (!pEntry) return;
  ++m_iUnsetCount;
  pEntry->UnsetValuesMatching(in_key);
  --m_iUnsetCount;
}

// Finds a value in this order: modulator, leader of a bound entry, built-in update, exact key,
// then the entry's wider search. ZU_PartialSuccess means that the search found no set value,
// though out_fValue is still written. When the entry does not exist, ZU_IDNotFound is returned and
// out_fValue is left as it was.
ZURESULT CZuGameSyncMgr::GetGameSyncValue(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32& out_fValue,
                                          ZuRTPCKey* out_pKey) {
  if (in_id.type == ZuGameSyncType_Modulator) return GetModulatorValue(in_id.id, in_key, out_fValue, out_pKey);
  ZuGameSyncEntry* pEntry = GetGameSyncEntry(in_id);
  if (!pEntry) return ZU_IDNotFound;
  if (ZuGameSyncBinding* pBinding = pEntry->pGameSyncBinding) {
    ZuGSValue leader;
    // The result of reading the leader is ignored, so this zero is what gets converted when the
    // leader has no entry. A leader that is itself bound is resolved by the same recursion.
    leader.f = 0.f;
    GetGameSyncValue(pBinding->m_LeaderID, in_key, leader.f, out_pKey);
    out_fValue = pBinding->Convert(leader).f;
    return ZU_Success;
  }
  if (pEntry->eBuiltInBinding != BuiltInParam_None) {
    // Built-in values are computed for an emitter, so without a game object there is nothing to
    // read.
    if (!in_key.pGameObj) return ZU_IDNotFound;
    // Computes the value when it is first needed or the emitter moved; it arrives through
    // SetBuiltInGameSyncValue.
    in_key.pGameObj->UpdateBuiltIn(pEntry->eBuiltInBinding);
  }
  // A value at exactly the key needs no copy of the key to rewrite.
  const ZuUInt16 exact = pEntry->m_keyTree.FindExactFast(in_key);
  if (exact != ZuRTPCKeyIndexTree::kInvalidIndex) {
    if (out_pKey) *out_pKey = in_key;
    out_fValue = pEntry->m_keyTree.Item(exact).gsValue.f;
    return ZU_Success;
  }
  // GetValue may rewrite the key it is given, so it works on the caller's output key or on a local
  // copy, not on in_key.
  ZuRTPCKey local;
  ZuRTPCKey& key = out_pKey ? *out_pKey : local;
  key = in_key;
  ZuGSValue v;
  const bool bFound = pEntry->GetValue(key, v);
  out_fValue = v.f;
  return bFound ? ZU_Success : ZU_PartialSuccess;
}

ZURESULT CZuGameSyncMgr::GetModulatorValue(ZuUniqueID in_modulatorID, const ZuRTPCKey& in_key, ZuReal32& out_fValue,
                                           ZuRTPCKey* out_pKey) {
  CZuModulator* p = ZuFindModulator(in_modulatorID);
  if (!p) return ZU_IDNotFound;
  ZuRTPCKey key = in_key;
  const bool bFound = p->GetValue(key, out_fValue);
  // The value and the key are copies by now, so the modulator can be released before they are
  // handed out.
  p->Release();
  if (out_pKey) *out_pKey = key;
  return bFound ? ZU_Success : ZU_PartialSuccess;
}

ZURESULT CZuGameSyncMgr::SetDefaultGameSyncValue(ZuGameSyncID in_id, ZuReal32 in_fValue) {
  ZuGameSyncEntry* pEntry = FindOrCreate(in_id);
  if (!pEntry) return ZU_InsufficientMemory;
  ZuGSValue v;
  v.f = in_fValue;
  pEntry->SetDefaultValue(v);
  return ZU_Success;
}

ZURESULT CZuGameSyncMgr::GetDefaultGameSyncValue(ZuGameSyncID in_id, ZuReal32& out_fValue) {
  ZuGameSyncEntry* pEntry = GetGameSyncEntry(in_id);
  if (!pEntry) {
    // Unlike GetGameSyncValue, the output is written even when the entry is missing.
    out_fValue = 0.f;
    return ZU_IDNotFound;
  }
  out_fValue = pEntry->m_gsValueDefault.f;
  return ZU_Success;
}

ZURESULT CZuGameSyncMgr::SetGameSyncInterpolation(ZuGameSyncID in_id, ZuUInt32 in_eRamping, ZuReal32 in_fRampUp,
                                                  ZuReal32 in_fRampDown) {
  ZuGameSyncEntry* pEntry = FindOrCreate(in_id);
  if (!pEntry) return ZU_InsufficientMemory;
  ZuTransitionRamping r;
  // The type arrives as an unsigned number, so one upper bound is enough to turn every unknown
  // value into no ramping.
  r.type = in_eRamping <= ZuTransitionRampingType_FilteringOverTime ? (ZuTransitionRampingType)in_eRamping
                                                                     : ZuTransitionRampingType_None;
  // Rates come from bank bytes: one that is not finite imposes nothing.
  r.fUp = isfinite(in_fRampUp) ? in_fRampUp : 0.f;
  r.fDown = isfinite(in_fRampDown) ? in_fRampDown : 0.f;
  pEntry->ramping = r;
  return ZU_Success;
}

ZURESULT CZuGameSyncMgr::BindGameSyncToBuiltIn(ZuGameSyncID in_id, ZuBuiltInParam in_eBuiltIn) {
  ZuGameSyncEntry* pEntry = FindOrCreate(in_id);
  if (!pEntry) return ZU_Success;
  // A parameter out of range counts as None, which amounts to unbinding: the ID leaves the lists
  // below and joins none.
  const ZuBuiltInParam e = in_eBuiltIn < BuiltInParam_Max ? in_eBuiltIn : BuiltInParam_None;
  pEntry->eBuiltInBinding = e;
  pEntry->Changed();
  // Removing the ID from the lists before adding it keeps it in one list at most, and binding
  // twice to the same parameter does not enter it twice.
  for (ZuUInt32 i = 1; i < BuiltInParam_Max; ++i) m_builtInParamBindings[i].Remove(in_id);
  if (e != BuiltInParam_None) m_builtInParamBindings[e].AddLast(in_id);
  return ZU_Success;
}

// Hands one computed built-in value to every game sync bound to that parameter. GetGameSyncValue
// relies on this: it calls UpdateBuiltIn and then reads the entry as usual.
void CZuGameSyncMgr::SetBuiltInGameSyncValue(ZuBuiltInParam in_eBuiltIn, const ZuRTPCKey& in_key, ZuReal32 in_fValue) {
  if (in_eBuiltIn == BuiltInParam_None || in_eBuiltIn >= BuiltInParam_Max || !isfinite(in_fValue)) return;
  const ZuGameSyncTransitionParams params = {nullptr, false, false};
  ZuGameSyncIDArray& ids = m_builtInParamBindings[in_eBuiltIn];
  for (ZuUInt32 i = 0; i < ids.Length(); ++i) {
    ZuGameSyncEntry* pEntry = FindOrCreate(ids[i]);
    // A follower reads from its leader, so it is passed over while the remaining IDs still get the
    // value.
    if (!pEntry || pEntry->pGameSyncBinding) continue;
    ZuGSValue v;
    v.f = in_fValue;
    bool bExisted;
    pEntry->SetValue(in_key, v, bExisted, &params, ZuValueMeaning_Independent, false);
  }
}

ZURESULT CZuGameSyncMgr::BindTo(ZuGameSyncID in_leader, ZuGameSyncID in_follower,
                                const ZuRTPCGraphPointInteger* in_paPoints, ZuUInt32 in_uNumPoints) {
  auto valid = [](ZuGameSyncID in_id) { return in_id.id != 0 && KnownType(in_id.type); };
  // The leader may be of any known type, a modulator included, because it is only read by ID. The
  // follower needs a table, since the binding is kept in its entry.
  if (!valid(in_leader) || !valid(in_follower) || !HasTable(in_follower.type)) return ZU_InvalidParameter;
  ZuGameSyncEntry* pFollower = FindOrCreate(in_follower);
  if (!pFollower) return ZU_InsufficientMemory;
  pFollower->Bind(ZuGameSyncBinding::Create(in_leader, pFollower, in_paPoints, in_uNumPoints));
  return ZU_Success;
}

ZURESULT CZuGameSyncMgr::BindGameSyncTo(ZuGameSyncID in_leader, ZuGameSyncID in_follower,
                                        const ZuRTPCGraphPointInteger* in_paPoints, ZuUInt32 in_uNumPoints) {
  ZuArray<ZuRTPCGraphPointInteger, const ZuRTPCGraphPointInteger&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> points;
  // No points at all is accepted and skips the allocation; a count without an array is reported
  // like a failed allocation.
  if (in_uNumPoints && (!in_paPoints || !points.Resize(in_uNumPoints))) return ZU_InsufficientMemory;
  // Ranges: each point's word holds from its From to the next point.
  for (ZuUInt32 i = 0; i < in_uNumPoints; ++i) {
    // The caller's points are const, so the interpolation is forced on a copy.
    points[i] = in_paPoints[i];
    points[i].Interp = ZuCurveInterpolation_Constant;
  }
  // The copy is freed right after this call, so the binding must not keep a pointer into it.
  const ZURESULT r = BindTo(in_leader, in_follower, points.Data(), in_uNumPoints);
  points.Term();
  return r;
}

ZURESULT CZuGameSyncMgr::BindGameSyncTo(ZuGameSyncID in_leader, ZuGameSyncID in_follower,
                                        const ZuRTPCGraphPoint* in_paPoints, ZuUInt32 in_uNumPoints) {
  // Relies on both point types having the same layout; the bits pass through unchanged.
  return BindTo(in_leader, in_follower, reinterpret_cast<const ZuRTPCGraphPointInteger*>(in_paPoints), in_uNumPoints);
}

void CZuGameSyncMgr::UnbindGameSync(ZuGameSyncID in_id) {
  // Only the binding goes; the entry stays with its values and targets.
  if (ZuGameSyncEntry* pEntry = GetGameSyncEntry(in_id)) pEntry->Bind(nullptr);
}

ZURESULT CZuGameSyncMgr::RegisterGameSyncTarget(ZuGameSyncID in_id, IZuGameSyncTarget* in_pTarget) {
  if (in_id.type == ZuGameSyncType_State)
    return g_pStateMgr ? g_pStateMgr->RegisterSwitch(in_pTarget, in_id.id) : ZU_IDNotFound;
  if (in_id.type == ZuGameSyncType_Modulator)
    return OnModulator(in_id.id, [in_pTarget](CZuModulator& in_m) { return in_m.AddTarget(in_pTarget); });
  if (!HasTable(in_id.type)) return ZU_IDNotFound;
  // The entry is created if needed, so a target can register before any value has been set.
  ZuGameSyncEntry* pEntry = FindOrCreate(in_id);
  if (!pEntry) return ZU_IDNotFound;
  return pEntry->AddTarget(in_pTarget);
}

ZURESULT CZuGameSyncMgr::UnregisterGameSyncTarget(ZuGameSyncID in_id, IZuGameSyncTarget* in_pTarget) {
  if (in_id.type == ZuGameSyncType_State)
    return g_pStateMgr ? g_pStateMgr->UnregisterSwitch(in_pTarget) : ZU_IDNotFound;
  if (in_id.type == ZuGameSyncType_Modulator)
    return OnModulator(in_id.id, [in_pTarget](CZuModulator& in_m) { return in_m.RemoveTarget(in_pTarget); });
  // Only looks the entry up: leaving a game sync that was never used must not create it.
  ZuGameSyncEntry* pEntry = GetGameSyncEntry(in_id);
  if (!pEntry) return ZU_IDNotFound;
  return pEntry->RemoveTarget(in_pTarget);
}

ZURESULT CZuGameSyncMgr::RegisterGameSyncGlobalTarget(ZuGameSyncID in_id, IZuGameSyncGlobalTarget* in_pTarget) {
  if (in_id.type == ZuGameSyncType_Modulator)
    return OnModulator(in_id.id, [in_pTarget](CZuModulator& in_m) { return in_m.globalTargets.Add(in_pTarget); });
  ZuGameSyncEntry* pEntry = FindOrCreate(in_id);
  if (!pEntry) return ZU_IDNotFound;
  return pEntry->globalTargets.Add(in_pTarget);
}

ZURESULT CZuGameSyncMgr::UnregisterGameSyncGlobalTarget(ZuGameSyncID in_id, IZuGameSyncGlobalTarget* in_pTarget) {
  if (in_id.type == ZuGameSyncType_Modulator)
    return OnModulator(in_id.id, [in_pTarget](CZuModulator& in_m) { return in_m.globalTargets.Remove(in_pTarget); });
  ZuGameSyncEntry* pEntry = GetGameSyncEntry(in_id);
  if (!pEntry) return ZU_IDNotFound;
  return pEntry->globalTargets.Remove(in_pTarget);
}

bool CZuGameSyncMgr::IsTargetRegistered(ZuGameSyncID in_id, IZuGameSyncTarget* in_pTarget) const {
  const ZuGameSyncEntry* pEntry = GetGameSyncEntry(in_id);
  return pEntry && pEntry->HasTarget(in_pTarget);
}

// Returns the active state or switch ID of a group, or 0 when there is none. States are read
// without the key, as they have no scope here.
ZuUniqueID CZuGameSyncMgr::GetSwitchToUse(const ZuRTPCKey& in_key, ZuGameSyncID in_group) {
  if (in_group.type == ZuGameSyncType_State) return g_pStateMgr ? g_pStateMgr->GetState(in_group.id) : 0;
  ZuGSValue v;
  v.u = 0;
  const ZuGameSyncID id = {in_group.id, ZuGameSyncType_Switch};
  // The ID travels through the float member and is read back as v.u, bit for bit. Only a full
  // success counts, so a mere default gives 0.
  return GetGameSyncValue(id, in_key, v.f) == ZU_Success ? v.u : 0;
}

// Static, so it keeps counting across managers: a new manager at the same address as an old one
// still has a different generation.
ZuUInt32 CZuGameSyncMgr::s_uGeneration = 0;

ZuReal32 CZuGameSyncMgr::ReadRtpcCurveValue(ZuRtpcCurve* in_pCurve, const ZuRTPCKey& in_key) {
  ZuReal32 x = 0.f;
  const ZuGameSyncID id = in_pCurve->GameSyncID();
  // GetGameSyncValue leaves x alone in some cases of ZU_IDNotFound, so it is set here; the curve
  // then gives its output for 0.
  if (GetGameSyncValue(id, in_key, x) == ZU_IDNotFound) x = 0.f;
  const ZuReal32 y = in_pCurve->Convert(x);
  // Held only where the entry's stamp covers every change of the value read: not for values computed
  // on demand (built-ins), read from a leader (bindings) or kept elsewhere (modulators).
  ZuRtpcCurveCache::Memo& m = in_pCurve->m_memo;
  const ZuGameSyncEntry* pEntry = id.type == ZuGameSyncType_Modulator ? nullptr : GetGameSyncEntry(id);
  if (pEntry && !pEntry->pGameSyncBinding && pEntry->eBuiltInBinding == BuiltInParam_None) {
    // The output holds for this manager, entry, stamp, generation and key taken together. If the
    // entry's stamp was 7 when stored and is 8 later, the output may be out of date.
    m.pOwner = this;
    m.pEntry = pEntry;
    m.uStamp = pEntry->m_uChangeStamp;
    m.uGeneration = s_uGeneration;
    m.key = in_key;
    m.fOutput = y;
  } else {
    // A null owner voids the memo, so the output of an earlier call is not taken for this one. A
    // curve whose entry does not exist yet also ends here, as there is no stamp that could show a
    // change.
    m.pOwner = nullptr;
  }
  return y;
}

ZuReal32 CZuGameSyncMgr::AccumulateCurveValues(const ZuRtpcCurveArray& in_curves, ZuUInt32 in_paramID,
                                               const ZuRTPCKey& in_key) {
  return ZuAccumulateCurveValues(in_curves, in_paramID,
                                 [this, &in_key](ZuRtpcCurve* in_pCurve) { return GetRtpcCurveValue(in_pCurve, in_key); });
}

// Sums the run of curves for one parameter and moves the iterator past it, so a caller can go
// through the parameters in one pass. This needs curves of the same parameter to be adjacent. With
// parameters 3, 3, 5 and outputs 2 and -1 for the first two, asking for 3 gives 1 and stops at 5;
// asking for 4 then changes nothing.
void CZuGameSyncMgr::AccumulateCurveValuesExclusive(ZuRtpcCurveArray::Iterator& io_it, ZuRtpcCurveArray::Iterator in_end,
                                                    ZuUInt32 in_paramID, const ZuRTPCKey& in_key, ZuReal32& io_fValue) {
  if (io_it == in_end || (*io_it)->paramID != in_paramID) return;
  // Cleared only once a curve is known to exist, so without one the caller's value stands.
  io_fValue = 0.f;
  for (; io_it != in_end && (*io_it)->paramID == in_paramID; ++io_it) io_fValue += GetRtpcCurveValue(*io_it, in_key);
}

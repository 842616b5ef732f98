#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuGameSyncMgr* g_pGameSyncMgr = nullptr;

namespace {

bool Valid(ZuGameSyncID in_id) { return in_id.id != 0 && in_id.type != ZuGameSyncType_MaxNum; }

// Which fields of a key are not "any", broadest first in the high bit: a stored key whose set fields
// are narrower ranks lower, so the exact value of a broader field wins (X over (any, P)).
ZuUInt32 SetFields(const ZuRTPCKey& k) {
  return (k.pGameObj ? 32u : 0u) | (k.playingID ? 16u : 0u) | (k.midiTargetID ? 8u : 0u) |
         (k.midiChannel != ZU_INVALID_MIDI_CHANNEL ? 4u : 0u) | (k.midiNote != ZU_INVALID_MIDI_NOTE ? 2u : 0u) |
         (k.pPBI ? 1u : 0u);
}

// Every field the scope sets holds the same in the key.
bool Within(const ZuRTPCKey& in_key, const ZuRTPCKey& in_scope) {
  return (!in_scope.pGameObj || in_scope.pGameObj == in_key.pGameObj) &&
         (!in_scope.playingID || in_scope.playingID == in_key.playingID) &&
         (!in_scope.midiTargetID || in_scope.midiTargetID == in_key.midiTargetID) &&
         (in_scope.midiChannel == ZU_INVALID_MIDI_CHANNEL || in_scope.midiChannel == in_key.midiChannel) &&
         (in_scope.midiNote == ZU_INVALID_MIDI_NOTE || in_scope.midiNote == in_key.midiNote) &&
         (!in_scope.pPBI || in_scope.pPBI == in_key.pPBI);
}

}  // namespace

bool CZuGameSyncMgr::Known(ZuGameSyncID in_id) const {
  for (ZuUInt32 i = 0; i < m_uNumValues; ++i)
    if (m_values[i].id == in_id) return true;
  for (ZuUInt32 i = 0; i < m_uNumDefaults; ++i)
    if (m_defaults[i].id == in_id) return true;
  for (ZuUInt32 i = 0; i < m_uNumTargets; ++i)
    if (m_targets[i].id == in_id) return true;
  return false;
}

const CZuGameSyncMgr::Value* CZuGameSyncMgr::Closest(ZuGameSyncID in_id, const ZuRTPCKey& in_key) const {
  const Value* pBest = nullptr;
  ZuUInt32 best = 0;
  for (ZuUInt32 i = 0; i < m_uNumValues; ++i) {
    const Value& v = m_values[i];
    if (v.id != in_id || !Within(in_key, v.key)) continue;
    const ZuUInt32 rank = SetFields(v.key);
    if (!pBest || rank > best) {
      pBest = &v;
      best = rank;
    }
  }
  return pBest;
}

ZuReal32 CZuGameSyncMgr::DefaultOf(ZuGameSyncID in_id) const {
  for (ZuUInt32 i = 0; i < m_uNumDefaults; ++i)
    if (m_defaults[i].id == in_id) return m_defaults[i].fValue;
  return 0.f;
}

ZuReal32 CZuGameSyncMgr::ValueAt(ZuGameSyncID in_id, const ZuRTPCKey& in_key) const {
  const Value* p = Closest(in_id, in_key);
  return p ? p->fValue : DefaultOf(in_id);
}

ZURESULT CZuGameSyncMgr::GetGameSyncValue(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32& out_fValue,
                                          ZuRTPCKey* out_pKey) {
  if (!Known(in_id)) return ZU_IDNotFound;
  if (const Value* p = Closest(in_id, in_key)) {
    out_fValue = p->fValue;
    if (out_pKey) *out_pKey = p->key;
    return ZU_Success;
  }
  out_fValue = DefaultOf(in_id);
  if (out_pKey) *out_pKey = ZuRTPCKey();
  return ZU_PartialSuccess;
}

void CZuGameSyncMgr::TakeTargetValues(ZuGameSyncID in_id, Snapshot& out_snapshot) const {
  out_snapshot.uCount = 0;
  for (ZuUInt32 i = 0; i < m_uNumTargets; ++i) {
    if (m_targets[i].id != in_id) continue;
    out_snapshot.targets[out_snapshot.uCount] = m_targets[i];
    out_snapshot.fOld[out_snapshot.uCount] = ValueAt(in_id, m_targets[i].pTarget->GetGameSyncTargetRtpcKey());
    ++out_snapshot.uCount;
  }
}

void CZuGameSyncMgr::TellTargets(ZuGameSyncID in_id, const Snapshot& in_snapshot) {
  // The targets met before the change: one that leaves meanwhile is not told, one that comes is not
  // either.
  for (ZuUInt32 i = 0; i < in_snapshot.uCount; ++i) {
    IZuGameSyncTarget* pTarget = in_snapshot.targets[i].pTarget;
    if (!IsTargetRegistered(in_id, pTarget)) continue;
    const ZuRTPCKey& key = pTarget->GetGameSyncTargetRtpcKey();
    const ZuReal32 fNew = ValueAt(in_id, key);
    if (fNew != in_snapshot.fOld[i]) pTarget->OnGameSyncValueChanged(in_id, key, in_snapshot.fOld[i], fNew);
  }
}

ZURESULT CZuGameSyncMgr::SetGameSyncValue(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fValue,
                                          const ZuGameSyncTransitionParams* /*in_pTransition*/,
                                          ZuValueMeaning in_eMeaning, bool /*in_bUnsetWhenDone*/) {
  ZuSeamCalls::Record("CZuGameSyncMgr::SetGameSyncValue", in_id.id);
  ++m_uNumSetCalls;
  if (!Valid(in_id)) return ZU_InsufficientMemory;
  Snapshot snapshot;
  TakeTargetValues(in_id, snapshot);
  const ZuReal32 fValue = in_eMeaning == ZuValueMeaning_Offset ? ValueAt(in_id, in_key) + in_fValue : in_fValue;
  Value* pValue = nullptr;
  for (ZuUInt32 i = 0; i < m_uNumValues; ++i)
    if (m_values[i].id == in_id && m_values[i].key == in_key) pValue = &m_values[i];
  if (!pValue) {
    if (m_uNumValues == kMaxValues) return ZU_InsufficientMemory;
    pValue = &m_values[m_uNumValues++];
    pValue->id = in_id;
    pValue->key = in_key;
  }
  pValue->fValue = fValue;
  TellTargets(in_id, snapshot);
  return ZU_Success;
}

ZuReal32 CZuGameSyncMgr::GetRtpcCurveValue(ZuRtpcCurve* in_pCurve, const ZuRTPCKey& in_key) {
  ZuReal32 x = 0.f;
  if (GetGameSyncValue(in_pCurve->GameSyncID(), in_key, x) == ZU_IDNotFound) x = 0.f;
  return in_pCurve->Convert(x);
}

ZuReal32 CZuGameSyncMgr::AccumulateCurveValues(const ZuRtpcCurveArray& in_curves, ZuUInt32 in_paramID,
                                               const ZuRTPCKey& in_key) {
  return ZuAccumulateCurveValues(in_curves, in_paramID,
                                 [this, &in_key](ZuRtpcCurve* in_pCurve) { return GetRtpcCurveValue(in_pCurve, in_key); });
}

ZURESULT CZuGameSyncMgr::RegisterGameSyncTarget(ZuGameSyncID in_id, IZuGameSyncTarget* in_pTarget) {
  ZuSeamCalls::Record("CZuGameSyncMgr::RegisterGameSyncTarget", in_id.id);
  if (!Valid(in_id) || m_targetRefusal.Next() != ZU_Success) return ZU_IDNotFound;
  if (IsTargetRegistered(in_id, in_pTarget)) return ZU_Success;
  if (m_uNumTargets == kMaxTargets) return ZU_InsufficientMemory;
  m_targets[m_uNumTargets].id = in_id;
  m_targets[m_uNumTargets].pTarget = in_pTarget;
  ++m_uNumTargets;
  return ZU_Success;
}

ZURESULT CZuGameSyncMgr::UnregisterGameSyncTarget(ZuGameSyncID in_id, IZuGameSyncTarget* in_pTarget) {
  ZuSeamCalls::Record("CZuGameSyncMgr::UnregisterGameSyncTarget", in_id.id);
  for (ZuUInt32 i = 0; i < m_uNumTargets; ++i) {
    if (m_targets[i].id == in_id && m_targets[i].pTarget == in_pTarget) {
      for (ZuUInt32 j = i + 1; j < m_uNumTargets; ++j) m_targets[j - 1] = m_targets[j];
      --m_uNumTargets;
      return ZU_Success;
    }
  }
  return ZU_IDNotFound;
}

bool CZuGameSyncMgr::IsTargetRegistered(ZuGameSyncID in_id, const IZuGameSyncTarget* in_pTarget) const {
  for (ZuUInt32 i = 0; i < m_uNumTargets; ++i)
    if (m_targets[i].id == in_id && m_targets[i].pTarget == in_pTarget) return true;
  return false;
}

ZURESULT CZuGameSyncMgr::Init() {
  ZuSeamCalls::Record("CZuGameSyncMgr::Init");
  return ZU_Success;
}

void CZuGameSyncMgr::Term() {
  ZuSeamCalls::Record("CZuGameSyncMgr::Term");
  FreeStorage();
}

void CZuGameSyncMgr::UnsetValuesMatching(ZuGameSyncID in_id, const ZuRTPCKey& in_key) {
  ZuSeamCalls::Record("CZuGameSyncMgr::UnsetValuesMatching", in_id.id);
  if (m_uNumUnsetCalls < kMaxRecordedCalls) {
    m_unsetCalls[m_uNumUnsetCalls].id = in_id;
    m_unsetCalls[m_uNumUnsetCalls].key = in_key;
  }
  ++m_uNumUnsetCalls;
  Snapshot snapshot;
  TakeTargetValues(in_id, snapshot);
  ZuUInt32 kept = 0;
  for (ZuUInt32 i = 0; i < m_uNumValues; ++i)
    if (!(m_values[i].id == in_id && Within(m_values[i].key, in_key))) m_values[kept++] = m_values[i];
  m_uNumValues = kept;
  TellTargets(in_id, snapshot);
}

ZURESULT CZuGameSyncMgr::RecordBankCall(const char* in_pszName, ZuGameSyncID in_id, ZuUInt32 in_uArg,
                                        ZuReal32 in_fValue, ZuUInt32 in_uNumPoints) {
  const ZURESULT r = m_refusal.Next();
  if (r != ZU_Success) return r;
  if (m_uNumBankCalls < kMaxRecordedCalls) {
    BankCall& c = m_bankCalls[m_uNumBankCalls];
    c.pszName = in_pszName;
    c.id = in_id.id;
    c.uType = in_id.type;
    c.uArg = in_uArg;
    c.fValue = in_fValue;
    c.uNumPoints = in_uNumPoints;
  }
  ++m_uNumBankCalls;
  return ZU_Success;
}

ZURESULT CZuGameSyncMgr::SetDefaultGameSyncValue(ZuGameSyncID in_id, ZuReal32 in_fValue) {
  ZuSeamCalls::Record("CZuGameSyncMgr::SetDefaultGameSyncValue", in_id.id);
  const ZURESULT res = RecordBankCall("SetDefaultGameSyncValue", in_id, 0, in_fValue, 0);
  if (res != ZU_Success || !Valid(in_id)) return res;
  Snapshot snapshot;
  TakeTargetValues(in_id, snapshot);
  Default* pDefault = nullptr;
  for (ZuUInt32 i = 0; i < m_uNumDefaults; ++i)
    if (m_defaults[i].id == in_id) pDefault = &m_defaults[i];
  if (!pDefault) {
    // Beyond the stand-in's room a default is only recorded.
    if (m_uNumDefaults == kMaxValues) return ZU_Success;
    pDefault = &m_defaults[m_uNumDefaults++];
    pDefault->id = in_id;
  }
  pDefault->fValue = in_fValue;
  TellTargets(in_id, snapshot);
  return ZU_Success;
}

ZURESULT CZuGameSyncMgr::SetGameSyncInterpolation(ZuGameSyncID in_id, ZuTransitionRampingType in_eRamping,
                                                  ZuReal32 in_fRampUp, ZuReal32 /*in_fRampDown*/) {
  ZuSeamCalls::Record("CZuGameSyncMgr::SetGameSyncInterpolation", in_id.id);
  return RecordBankCall("SetGameSyncInterpolation", in_id, in_eRamping, in_fRampUp, 0);
}

void CZuGameSyncMgr::SetBuiltInGameSyncValue(ZuBuiltInParam in_eBuiltIn, const ZuRTPCKey& in_key, ZuReal32 in_fValue) {
  (void)in_key;
  RecordBankCall("SetBuiltInGameSyncValue", ZuGameSyncID{(ZuUInt32)in_eBuiltIn, ZuGameSyncType_GameParameter}, 0,
                 in_fValue, 0);
}

ZURESULT CZuGameSyncMgr::BindGameSyncToBuiltIn(ZuGameSyncID in_id, ZuBuiltInParam in_eBuiltIn) {
  ZuSeamCalls::Record("CZuGameSyncMgr::BindGameSyncToBuiltIn", in_id.id);
  return RecordBankCall("BindGameSyncToBuiltIn", in_id, in_eBuiltIn, 0, 0);
}

ZURESULT CZuGameSyncMgr::BindGameSyncTo(ZuGameSyncID in_leader, ZuGameSyncID in_follower,
                                        const ZuRTPCGraphPointInteger* /*in_paPoints*/, ZuUInt32 in_uNumPoints) {
  ZuSeamCalls::Record("CZuGameSyncMgr::BindGameSyncTo", in_leader.id);
  return RecordBankCall("BindGameSyncTo", in_leader, in_follower.id, 0, in_uNumPoints);
}

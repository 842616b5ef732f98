#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"

CZuGameSyncMgr* g_pGameSyncMgr = nullptr;

void CZuGameSyncMgr::UnsetValuesMatching(ZuGameSyncID in_id, const ZuRTPCKey& in_key) {
  if (m_uNumUnsetCalls < kMaxRecordedCalls) {
    m_unsetCalls[m_uNumUnsetCalls].id = in_id;
    m_unsetCalls[m_uNumUnsetCalls].key = in_key;
  }
  ++m_uNumUnsetCalls;
}

ZURESULT CZuGameSyncMgr::RecordBankCall(const char* in_pszName, ZuGameSyncID in_id, ZuUInt32 in_uType,
                                        ZuUInt32 in_uArg, ZuReal32 in_fValue, ZuUInt32 in_uNumPoints) {
  const ZURESULT r = m_refusal.Next();
  if (r != ZU_Success) return r;
  if (m_uNumBankCalls < kMaxRecordedCalls) {
    BankCall& c = m_bankCalls[m_uNumBankCalls];
    c.pszName = in_pszName;
    c.id = in_id;
    c.uType = in_uType;
    c.uArg = in_uArg;
    c.fValue = in_fValue;
    c.uNumPoints = in_uNumPoints;
  }
  ++m_uNumBankCalls;
  return ZU_Success;
}

ZURESULT CZuGameSyncMgr::SetDefaultGameSyncValue(ZuGameSyncID in_id, ZuGameSyncType in_eType, ZuReal32 in_fValue) {
  return RecordBankCall("SetDefaultGameSyncValue", in_id, in_eType, 0, in_fValue, 0);
}

ZURESULT CZuGameSyncMgr::SetGameSyncInterpolation(ZuGameSyncID in_id, ZuGameSyncType in_eType,
                                                  ZuTransitionRampingType in_eRamping, ZuReal32 in_fRampUp,
                                                  ZuReal32 /*in_fRampDown*/) {
  return RecordBankCall("SetGameSyncInterpolation", in_id, in_eType, in_eRamping, in_fRampUp, 0);
}

ZURESULT CZuGameSyncMgr::BindGameSyncToBuiltIn(ZuGameSyncID in_id, ZuGameSyncType in_eType, ZuBuiltInParam in_eBuiltIn) {
  return RecordBankCall("BindGameSyncToBuiltIn", in_id, in_eType, in_eBuiltIn, 0, 0);
}

ZURESULT CZuGameSyncMgr::BindGameSyncTo(ZuGameSyncID in_leaderID, ZuGameSyncType in_eLeaderType,
                                        ZuGameSyncID in_followerID, ZuGameSyncType /*in_eFollowerType*/,
                                        const ZuRTPCGraphPointInteger* /*in_paPoints*/, ZuUInt32 in_uNumPoints) {
  return RecordBankCall("BindGameSyncTo", in_leaderID, in_eLeaderType, in_followerID, 0, in_uNumPoints);
}

#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuGameSyncMgr* g_pGameSyncMgr = nullptr;

ZURESULT CZuGameSyncMgr::Init() {
  ZuSeamCalls::Record("CZuGameSyncMgr::Init");
  return ZU_Success;
}

void CZuGameSyncMgr::Term() { ZuSeamCalls::Record("CZuGameSyncMgr::Term"); }

void CZuGameSyncMgr::UnsetValuesMatching(ZuGameSyncID in_id, const ZuRTPCKey& in_key) {
  ZuSeamCalls::Record("CZuGameSyncMgr::UnsetValuesMatching", in_id.id);
  if (m_uNumUnsetCalls < kMaxRecordedCalls) {
    m_unsetCalls[m_uNumUnsetCalls].id = in_id;
    m_unsetCalls[m_uNumUnsetCalls].key = in_key;
  }
  ++m_uNumUnsetCalls;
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
  return RecordBankCall("SetDefaultGameSyncValue", in_id, 0, in_fValue, 0);
}

ZURESULT CZuGameSyncMgr::SetGameSyncInterpolation(ZuGameSyncID in_id, ZuTransitionRampingType in_eRamping,
                                                  ZuReal32 in_fRampUp, ZuReal32 /*in_fRampDown*/) {
  ZuSeamCalls::Record("CZuGameSyncMgr::SetGameSyncInterpolation", in_id.id);
  return RecordBankCall("SetGameSyncInterpolation", in_id, in_eRamping, in_fRampUp, 0);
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

#include "ZU/SoundEngine/Common/ZuStateMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuStateMgr* g_pStateMgr = nullptr;

ZURESULT CZuStateMgr::AddStateGroup(ZuStateGroupID in_groupID) {
  const ZURESULT r = m_refusal.Next();
  if (r != ZU_Success) return r;
  if (m_uNumGroups < kMaxRecorded) m_groups[m_uNumGroups] = in_groupID;
  ++m_uNumGroups;
  return ZU_Success;
}

ZURESULT CZuStateMgr::SetdefaultTransitionTime(ZuStateGroupID in_groupID, ZuTimeMs in_transitionTime) {
  const ZURESULT r = m_refusal.Next();
  if (r != ZU_Success) return r;
  for (ZuUInt32 i = 0; i < m_uNumGroups && i < kMaxRecorded; ++i)
    if (m_groups[i] == in_groupID) m_defaultTimes[i] = in_transitionTime;
  return ZU_Success;
}

ZURESULT CZuStateMgr::AddStateTransition(ZuStateGroupID in_groupID, ZuStateID in_stateFrom, ZuStateID in_stateTo,
                                         ZuTimeMs in_transitionTime, bool /*in_bIsShared*/) {
  const ZURESULT r = m_refusal.Next();
  if (r != ZU_Success) return r;
  if (m_uNumTransitions < kMaxRecorded) {
    Transition& t = m_transitions[m_uNumTransitions];
    t.group = in_groupID;
    t.from = in_stateFrom;
    t.to = in_stateTo;
    t.time = in_transitionTime;
  }
  ++m_uNumTransitions;
  return ZU_Success;
}

void CZuStateMgr::RemoveAllStateGroups() {
  m_uNumGroups = 0;
  m_uNumTransitions = 0;
  ++m_uNumRemoveAll;
}

ZURESULT CZuStateMgr::RegisterSwitch(IZuGameSyncTarget* /*in_pTarget*/, ZuStateGroupID in_groupID) {
  ZuSeamCalls::Record("CZuStateMgr::RegisterSwitch", in_groupID);
  return m_refusal.Next();
}

ZURESULT CZuStateMgr::UnregisterSwitch(IZuGameSyncTarget* /*in_pTarget*/) {
  ZuSeamCalls::Record("CZuStateMgr::UnregisterSwitch");
  return ZU_Success;
}

ZuStateID CZuStateMgr::GetState(ZuStateGroupID in_groupID) const {
  ZuSeamCalls::Record("CZuStateMgr::GetState", in_groupID);
  return in_groupID == m_currentGroup ? m_currentState : 0;
}

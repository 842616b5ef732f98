#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"

CZuConnectedListeners* CZuConnectedListeners::s_pDefaultConnectedListeners = nullptr;

namespace {
const ZuListenerSet& EmptySet() {
  static const ZuListenerSet s_empty;
  return s_empty;
}
const CZuLstnrAssocs& EmptyAssocs() {
  static const CZuLstnrAssocs s_empty;
  return s_empty;
}
}  // namespace

bool CZuLstnrAssocs::RebuildListenerSet() {
  m_listeners.RemoveAll();
  bool bOk = true;
  for (ZuUInt32 i = 0; i < m_assocs.Length(); ++i)
    if (!m_listeners.Set(m_assocs[i].key.listenerID)) bOk = false;
  return bOk;
}

CZuConnectedListeners::~CZuConnectedListeners() {
  m_user.Term();
  m_aux.Term();
  m_listenerSet.Term();
  if (s_pDefaultConnectedListeners == this) s_pDefaultConnectedListeners = nullptr;
}

CZuConnectedListeners* CZuConnectedListeners::GetDefault() {
  if (!s_pDefaultConnectedListeners) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_GameObject, sizeof(CZuConnectedListeners));
    if (!p) return nullptr;
    CZuConnectedListeners* pDefault = ::new (p) CZuConnectedListeners();
    pDefault->m_bOverrideUserDefault = true;
    pDefault->m_bOverrideAuxDefault = true;
    s_pDefaultConnectedListeners = pDefault;
  }
  return s_pDefaultConnectedListeners;
}

void CZuConnectedListeners::TermDefault() {
  if (s_pDefaultConnectedListeners) ZuDestroyGameObjComponent(s_pDefaultConnectedListeners);
  s_pDefaultConnectedListeners = nullptr;
}

const CZuLstnrAssocs& CZuConnectedListeners::UserPart() const {
  if (m_bOverrideUserDefault) return m_user;
  return s_pDefaultConnectedListeners ? s_pDefaultConnectedListeners->m_user : EmptyAssocs();
}

const CZuLstnrAssocs& CZuConnectedListeners::AuxPart() const {
  if (m_bOverrideAuxDefault) return m_aux;
  return s_pDefaultConnectedListeners ? s_pDefaultConnectedListeners->m_aux : EmptyAssocs();
}

const ZuListenerSet& CZuConnectedListeners::GetListeners() const {
  if (m_bOverrideUserDefault) return m_listenerSet;
  return s_pDefaultConnectedListeners ? s_pDefaultConnectedListeners->m_listenerSet : EmptySet();
}

ZuReal32 CZuConnectedListeners::GetUserGain(ZuGameObjectID in_listener) const {
  return UserPart().GetGain(CZuLstnrAssocs::Key{in_listener, 0});
}

ZuReal32 CZuConnectedListeners::GetAuxGain(ZuGameObjectID in_listener, ZuAuxBusID in_auxBus) const {
  return AuxPart().GetGain(CZuLstnrAssocs::Key{in_listener, in_auxBus});
}

void CZuConnectedListeners::RebuildSet() {
  m_user.RebuildListenerSet();
  m_listenerSet.RemoveAll();
  const ZuListenerSet& src = m_user.m_listeners;
  if (m_listenerSet.Reserve(src.Length()) == ZU_Success)
    for (ZuUInt32 i = 0; i < src.Length(); ++i) m_listenerSet.AddLast(src[i]);
}

bool CZuConnectedListeners::OverrideUser() {
  if (m_bOverrideUserDefault) return true;
  m_user.m_assocs.RemoveAll();
  if (s_pDefaultConnectedListeners && m_user.m_assocs.Copy(s_pDefaultConnectedListeners->m_user.m_assocs) != ZU_Success)
    return false;
  m_bOverrideUserDefault = true;
  return true;
}

void CZuConnectedListeners::ResetListenersToDefault() {
  m_user.m_assocs.RemoveAll();
  m_bOverrideUserDefault = false;
  RebuildSet();
}

void CZuConnectedListeners::SetAuxGains(const ZuAuxSendValue* in_pValues, ZuUInt32& io_uCount) {
  const bool bWasOverriding = m_bOverrideAuxDefault;
  m_bOverrideAuxDefault = true;
  CZuLstnrAssocs::Assocs& assocs = m_aux.m_assocs;
  bool bChanged = false;
  ZuUInt32 uStored = 0;
  // The new sends replace the old ones: keep the old array until the new one is complete.
  CZuLstnrAssocs::Assocs fresh;
  for (ZuUInt32 i = 0; i < io_uCount; ++i) {
    const ZuAuxSendValue& v = in_pValues[i];
    if (v.auxBusID == 0 || !(v.fControlValue > 0.0f)) continue;
    bool bExists;
    CZuLstnrAssocs::Assoc* p = fresh.Set(CZuLstnrAssocs::Key{v.listenerID, v.auxBusID}, bExists);
    if (!p) continue;
    p->fGain = v.fControlValue;
    if (!bExists) ++uStored;
  }
  if (fresh.Length() != assocs.Length()) {
    bChanged = true;
  } else {
    for (ZuUInt32 i = 0; i < fresh.Length(); ++i)
      if (!(fresh[i].key == assocs[i].key) || fresh[i].fGain != assocs[i].fGain) bChanged = true;
  }
  assocs.Transfer(fresh);
  io_uCount = uStored;
  if (bChanged || !bWasOverriding) m_aux.RebuildListenerSet();
}

void CZuConnectedListeners::SetListeners(const ZuListenerSet& in_set) {
  if (!OverrideUser()) return;
  CZuLstnrAssocs::Assocs fresh;
  for (ZuUInt32 i = 0; i < in_set.Length(); ++i) {
    const CZuLstnrAssocs::Key key{in_set[i], 0};
    CZuLstnrAssocs::Assoc* p = fresh.Set(key);
    if (p) p->fGain = m_user.GetGain(key);  // a listener kept keeps its gain
  }
  m_user.m_assocs.Transfer(fresh);
  RebuildSet();
}

void CZuConnectedListeners::AddListeners(const ZuListenerSet& in_set) {
  if (!OverrideUser()) return;
  bool bChanged = false;
  for (ZuUInt32 i = 0; i < in_set.Length(); ++i) {
    bool bExists;
    CZuLstnrAssocs::Assoc* p = m_user.m_assocs.Set(CZuLstnrAssocs::Key{in_set[i], 0}, bExists);
    if (p && !bExists) {
      p->fGain = 1.0f;
      bChanged = true;
    }
  }
  if (bChanged || m_listenerSet.Length() != m_user.m_assocs.Length()) RebuildSet();
}

void CZuConnectedListeners::RemoveListeners(const ZuListenerSet& in_set) {
  const bool bWasOverriding = m_bOverrideUserDefault;
  if (!OverrideUser()) return;
  bool bChanged = false;
  for (ZuUInt32 i = 0; i < in_set.Length(); ++i)
    if (m_user.m_assocs.Unset(CZuLstnrAssocs::Key{in_set[i], 0})) bChanged = true;
  if (!bChanged && !bWasOverriding) {
    ResetListenersToDefault();
    return;
  }
  if (bChanged || !bWasOverriding) RebuildSet();
}

void CZuConnectedListeners::SetUserGain(ZuGameObjectID in_listener, ZuReal32 in_fGain) {
  const bool bWasOverriding = m_bOverrideUserDefault;
  if (!OverrideUser()) return;
  bool bExists;
  CZuLstnrAssocs::Assoc* p = m_user.m_assocs.Set(CZuLstnrAssocs::Key{in_listener, 0}, bExists);
  if (!p) return;
  const bool bChanged = !bExists || p->fGain != in_fGain;
  p->fGain = in_fGain;
  if (bChanged || !bWasOverriding) RebuildSet();
}

void CZuConnectedListeners::SetAllUserGains(ZuReal32 in_fGain) {
  const bool bWasOverriding = m_bOverrideUserDefault;
  if (!OverrideUser()) return;
  bool bChanged = false;
  for (ZuUInt32 i = 0; i < m_user.m_assocs.Length(); ++i) {
    if (m_user.m_assocs[i].fGain != in_fGain) bChanged = true;
    m_user.m_assocs[i].fGain = in_fGain;
  }
  if (bChanged || !bWasOverriding) RebuildSet();
}

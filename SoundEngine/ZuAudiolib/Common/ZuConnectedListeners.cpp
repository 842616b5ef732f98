/*
 * Records which listeners hear a game object and at what gain, in a user part for direct output
 * and an aux part for sends to buses. Each part is either the object's own or borrowed from one
 * shared default, as its override flag tells. Setters change the association arrays and then
 * rebuild the listener sets derived from them; a change to the default also refreshes the objects
 * that borrow from it. Readers pick the part in force through UserPart and AuxPart.
 */
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"

#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

// Null until GetDefault first succeeds; the readers below then use the shared empty objects.
CZuConnectedListeners* CZuConnectedListeners::s_pDefaultConnectedListeners = nullptr;

namespace {
// A static object, because the getters return references and need something that outlives the call
// when there is no default.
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
  // Room first: a set that cannot hold them all keeps the listeners it had rather than losing some.
  if (m_listenerSet.Reserve(m_assoc.Length()) != ZU_Success) return false;
  m_listenerSet.RemoveAll();
  bool bOk = true;
  for (ZuUInt32 i = 0; i < m_assoc.Length(); ++i) {
    const ZuGameObjectID id = m_assoc[i].key.listenerID;
    // A wildcard entry names no particular listener, so it stays out of the set; GetGains expands
    // it later.
    if (id != kZuWildcardListener && !m_listenerSet.Set(id)) bOk = false;
  }
  return bOk;
}

// Appends to out_sends without clearing it, so sends already there remain.
void CZuLstnrAssocs::GetGains(ZuAuxSendsArray& out_sends, ZuReal32 in_fScale, ZuReal32 in_fLPF, ZuReal32 in_fHPF,
                              const ZuListenerSet& in_fallback) const {
  for (ZuUInt32 i = 0; i < m_assoc.Length(); ++i) {
    const CZuLstnrAssoc& a = m_assoc[i];
    const ZuReal32 gain = a.m_fGain * in_fScale;
    // Written as a negation so that a NaN gain is skipped too.
    if (!(gain > g_fVolumeThreshold)) continue;
    const ZuAuxSendValueEx send{a.key.listenerID, a.key.busID, gain, ConnectionType_GameDefSend, in_fLPF, in_fHPF};
    if (a.key.listenerID != kZuWildcardListener) {
      out_sends.AddLast(send);
      continue;
    }
    // A wildcard send becomes one send for each fallback listener: gain 0.5 with fallback
    // listeners 10 and 20 gives two sends of 0.5 to the same bus. With an empty fallback it yields
    // nothing.
    for (ZuUInt32 l = 0; l < in_fallback.Length(); ++l) {
      ZuAuxSendValueEx* p = out_sends.AddLast(send);
      if (p) p->listenerID = in_fallback[l];
    }
  }
}

void CreateListenerComponents(const ZuListenerSet& in_set) {
  if (!g_pRegistryMgr) return;
  for (ZuUInt32 i = 0; i < in_set.Length(); ++i) {
    CZuRegisteredObj* pObj = g_pRegistryMgr->GetObj(in_set[i]);
    // A failed Init destroys the new component again.
    if (pObj) pObj->CreateComponent<CZuListener>();
  }
}

CZuConnectedListeners::~CZuConnectedListeners() {
  m_user.Term();
  m_aux.Term();
  m_listenerSet.Term();
  // However the default is destroyed, the static pointer does not outlive it.
  if (s_pDefaultConnectedListeners == this) s_pDefaultConnectedListeners = nullptr;
}

CZuConnectedListeners* CZuConnectedListeners::GetDefault() {
  if (!s_pDefaultConnectedListeners) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_GameObject, sizeof(CZuConnectedListeners));
    if (!p) return nullptr;
    CZuConnectedListeners* pDefault = ::new (p) CZuConnectedListeners();
    // The default must own both parts. Without the user flag, OverrideUser would empty its array
    // and then copy that array from itself.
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
  // One overridden part is enough to need the object's own union. With neither, the default's
  // union applies unchanged.
  if (m_bOverrideUserDefault || m_bOverrideAuxDefault) return m_listenerSet;
  return s_pDefaultConnectedListeners ? s_pDefaultConnectedListeners->m_listenerSet : EmptySet();
}

void CZuConnectedListeners::GetAuxGains(ZuAuxSendsArray& out_sends, ZuReal32 in_fScale, ZuReal32 in_fLPF,
                                        ZuReal32 in_fHPF) const {
  // Wildcard sends go to the listeners of the user part, which may come from the default even when
  // the aux part is the object's own.
  AuxPart().GetGains(out_sends, in_fScale, in_fLPF, in_fHPF, UserPart().m_listenerSet);
}

// Returns the reciprocal of the summed gains: user gains 1 and 1 plus an aux gain of 0.5 give 1 /
// 2.5 = 0.4. A sum at or below the threshold gives 1, which also avoids a division by zero.
ZuReal32 CZuConnectedListeners::GetOutputGainNormalizationFactor() const {
  const ZuGameObjectID self = m_pOwner ? m_pOwner->ID() : ZU_INVALID_GAME_OBJECT;
  ZuReal32 sum = 0.f;
  const CZuLstnrAssocs::AssocArray& aux = AuxPart().m_assoc;
  for (ZuUInt32 i = 0; i < aux.Length(); ++i)
    if (aux[i].key.busID != 0 && aux[i].key.listenerID != self) sum += aux[i].m_fGain;
  const CZuLstnrAssocs::AssocArray& user = UserPart().m_assoc;
  for (ZuUInt32 i = 0; i < user.Length(); ++i) sum += user[i].m_fGain;
  return sum > g_fVolumeThreshold ? 1.f / sum : 1.f;
}

ZuReal32 CZuConnectedListeners::GetUserGain(ZuGameObjectID in_listener) const {
  // User associations are stored under bus 0, so both parts can share one key type; SetAuxGains
  // rejects that bus.
  return UserPart().GetGain(CZuLstnrAssoc::Key{in_listener, 0});
}

ZuReal32 CZuConnectedListeners::GetAuxGain(ZuGameObjectID in_listener, ZuAuxBusID in_auxBus) const {
  return AuxPart().GetGain(CZuLstnrAssoc::Key{in_listener, in_auxBus});
}

// Merges the listeners of the two parts in force. The reserve uses the sum of both lengths, an
// upper bound because a listener may be in both.
void CZuConnectedListeners::BuildUnion() {
  const ZuListenerSet& user = UserPart().m_listenerSet;
  const ZuListenerSet& aux = AuxPart().m_listenerSet;
  // As above: without room for both the object keeps hearing what it heard.
  if (m_listenerSet.Reserve(user.Length() + aux.Length()) != ZU_Success) return;
  m_listenerSet.RemoveAll();
  for (ZuUInt32 i = 0; i < user.Length(); ++i) m_listenerSet.Set(user[i]);
  for (ZuUInt32 i = 0; i < aux.Length(); ++i) m_listenerSet.Set(aux[i]);
  CreateListenerComponents(m_listenerSet);
}

// Must run after the associations or the override flags change. The two part sets come first,
// since the union is built from them.
void CZuConnectedListeners::RebuildSet() {
  m_user.RebuildListenerSet();
  m_aux.RebuildListenerSet();
  BuildUnion();
  if (this != s_pDefaultConnectedListeners) return;
  // Objects that take a part from the default follow it.
  for (CZuConnectedListeners* p = sList.First(); p; p = p->pNextItem)
    if (p != this && !(p->m_bOverrideUserDefault && p->m_bOverrideAuxDefault)) p->BuildUnion();
}

// Gives the object its own user part before an edit, so that the edit does not reach the default.
// On false nothing is kept and the object still follows the default; without a default the part
// starts empty.
bool CZuConnectedListeners::OverrideUser() {
  if (m_bOverrideUserDefault) return true;
  m_user.m_assoc.RemoveAll();
  m_user.m_listenerSet.RemoveAll();
  if (s_pDefaultConnectedListeners) {
    // The copy takes the default's listener set with its associations, and the object goes on
    // hearing what it heard: a later rebuild that cannot grow a set then loses no listener.
    const CZuLstnrAssocs& def = s_pDefaultConnectedListeners->m_user;
    if (m_user.m_assoc.Copy(def.m_assoc) != ZU_Success || m_user.m_listenerSet.Copy(def.m_listenerSet) != ZU_Success ||
        (!m_bOverrideAuxDefault && m_listenerSet.Copy(GetListeners()) != ZU_Success)) {
      m_user.m_assoc.RemoveAll();
      m_user.m_listenerSet.RemoveAll();
      return false;
    }
  }
  // Raised last: GetListeners above returns the default's union only while neither flag is set.
  m_bOverrideUserDefault = true;
  return true;
}

void CZuConnectedListeners::ResetListenersToDefault() {
  m_user.m_assoc.RemoveAll();
  // Cleared before the rebuild, because the union takes its user part according to this flag.
  m_bOverrideUserDefault = false;
  RebuildSet();
}

// Replaces the whole aux part; io_uCount comes back as the number of distinct sends stored. Two
// entries for the same listener and bus, 0.5 then 0.8, count once and keep 0.8.
void CZuConnectedListeners::SetAuxGains(const ZuAuxSendValue* in_pValues, ZuUInt32& io_uCount) {
  const bool bWasOverriding = m_bOverrideAuxDefault;
  m_bOverrideAuxDefault = true;
  CZuLstnrAssocs::AssocArray& assocs = m_aux.m_assoc;
  bool bChanged = false;
  ZuUInt32 uStored = 0;
  // The new sends replace the old ones: keep the old array until the new one is complete.
  CZuLstnrAssocs::AssocArray fresh;
  for (ZuUInt32 i = 0; i < io_uCount; ++i) {
    const ZuAuxSendValue& v = in_pValues[i];
    // Drops bus 0 as well as zero, negative and NaN values.
    if (v.auxBusID == 0 || !(v.fControlValue > 0.0f)) continue;
    bool bExists;
    CZuLstnrAssoc* p = fresh.Set(CZuLstnrAssoc::Key{v.listenerID, v.auxBusID}, bExists);
    if (!p) continue;
    p->m_fGain = v.fControlValue;
    if (!bExists) ++uStored;
  }
  if (fresh.Length() != assocs.Length()) {
    bChanged = true;
  } else {
    for (ZuUInt32 i = 0; i < fresh.Length(); ++i)
      if (!(fresh[i].key == assocs[i].key) || fresh[i].m_fGain != assocs[i].m_fGain) bChanged = true;
  }
  assocs.Transfer(fresh);
  io_uCount = uStored;
  // A first override needs the rebuild even if the arrays match: an empty list must still cut off
  // the listeners that came from the default's sends.
  if (bChanged || !bWasOverriding) RebuildSet();
}

void CZuConnectedListeners::SetListeners(const ZuListenerSet& in_set) {
  // The new set replaces the default's: nothing to copy.
  m_bOverrideUserDefault = true;
  // Built apart from m_user, whose old gains are still read in the loop; the transfer then
  // replaces them.
  CZuLstnrAssocs::AssocArray fresh;
  for (ZuUInt32 i = 0; i < in_set.Length(); ++i) {
    const CZuLstnrAssoc::Key key{in_set[i], 0};
    CZuLstnrAssoc* p = fresh.Set(key);
    if (p) p->m_fGain = m_user.GetGain(key);  // a listener kept keeps its gain
  }
  m_user.m_assoc.Transfer(fresh);
  RebuildSet();
}

void CZuConnectedListeners::AddListeners(const ZuListenerSet& in_set) {
  if (!OverrideUser()) return;
  bool bChanged = false;
  for (ZuUInt32 i = 0; i < in_set.Length(); ++i) {
    bool bExists;
    CZuLstnrAssoc* p = m_user.m_assoc.Set(CZuLstnrAssoc::Key{in_set[i], 0}, bExists);
    // A listener already present keeps its gain; a new one starts at full gain.
    if (p && !bExists) {
      p->m_fGain = 1.0f;
      bChanged = true;
    }
  }
  // The lengths can differ after a rebuild that found no room, so this call tries again. Listeners
  // added by the aux part alone make them differ too, which costs just one more rebuild.
  if (bChanged || m_listenerSet.Length() != m_user.m_assoc.Length()) RebuildSet();
}

// Edits a private copy. If the default has listeners 1 and 2 and a follower removes 2, it keeps 1
// for itself and later user changes to the default pass it by.
void CZuConnectedListeners::RemoveListeners(const ZuListenerSet& in_set) {
  const bool bWasOverriding = m_bOverrideUserDefault;
  const bool bCloned = OverrideUser() && !bWasOverriding;
  bool bRemoved = false;
  if (m_bOverrideUserDefault)
    for (ZuUInt32 i = 0; i < in_set.Length(); ++i)
      if (m_user.m_assoc.Unset(CZuLstnrAssoc::Key{in_set[i], 0})) bRemoved = true;
  if (!bCloned && !bRemoved) {
    if (bWasOverriding) return;
    // The copy of the default failed: back to the default, with nothing of its own.
    ResetListenersToDefault();
    return;
  }
  // A copy made here stays, even when none of the listeners was in it.
  RebuildSet();
}

void CZuConnectedListeners::SetUserGain(ZuGameObjectID in_listener, ZuReal32 in_fGain) {
  const bool bWasOverriding = m_bOverrideUserDefault;
  if (!OverrideUser()) return;
  bool bExists;
  // A listener not yet in the list is added with this gain.
  CZuLstnrAssoc* p = m_user.m_assoc.Set(CZuLstnrAssoc::Key{in_listener, 0}, bExists);
  if (!p) return;
  const bool bChanged = !bExists || p->m_fGain != in_fGain;
  p->m_fGain = in_fGain;
  if (bChanged || !bWasOverriding) RebuildSet();
}

void CZuConnectedListeners::SetAllUserGains(ZuReal32 in_fGain) {
  const bool bWasOverriding = m_bOverrideUserDefault;
  if (!OverrideUser()) return;
  bool bChanged = false;
  for (ZuUInt32 i = 0; i < m_user.m_assoc.Length(); ++i) {
    if (m_user.m_assoc[i].m_fGain != in_fGain) bChanged = true;
    m_user.m_assoc[i].m_fGain = in_fGain;
  }
  // A fresh copy is rebuilt even when no gain differed, as the object has just left the default.
  if (bChanged || !bWasOverriding) RebuildSet();
}

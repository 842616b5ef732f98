/*
 * Keeps the map from game object IDs to registered objects and passes per-object calls on to the
 * components that store the data. The map holds one reference per object, so an unregistered
 * object lives on while others still hold references. Several calls add a missing emitter,
 * listener, routing or switch-history component on the way. Changes to a listener set follow one
 * order: alter the set, re-evaluate the graph, then drop the emitters' data for listeners that
 * left. Init must succeed before objects are registered, and Term releases them before the
 * containers.
 */
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuVolumeRayComponent.h"

CZuRegistryMgr* g_pRegistryMgr = nullptr;
// Static because the activity functions are called without a manager instance; the instance's Init
// and Term still set up and free its buckets.
ZuActiveEmitterSet CZuRegistryMgr::s_activeEmitters;

void RegisterGameObjectAsActive(CZuRegisteredObj* in_pObj) { CZuRegistryMgr::RegisterObjectAsActive(in_pObj); }
void UnregisterGameObjectAsActive(CZuRegisteredObj* in_pObj) { CZuRegistryMgr::UnregisterObjectAsActive(in_pObj); }

// ---- lifetime

ZURESULT CZuRegistryMgr::Init() {
  if (m_listModifiedNodes.Init(kPreallocatedModifiedNodes) != ZU_Success) return ZU_InsufficientMemory;
  // If the buckets cannot be allocated, the node list made just before is freed again, so a failed
  // Init keeps neither.
  if (!s_activeEmitters.InitBuckets(kActiveEmitterBuckets)) {
    m_listModifiedNodes.Term();
    return ZU_InsufficientMemory;
  }
  return ZU_Success;
}

void CZuRegistryMgr::Term() {
  // UnregisterAll skips the engine's own object even without an exception set, so that object
  // needs the separate call after it. Both must run while the map still exists.
  UnregisterAll(nullptr);
  UnregisterObject(ZU_ENGINE_GAME_OBJECT);
  m_mapRegisteredObj.Term();
  m_listModifiedNodes.Term();
  s_activeEmitters.Term();
}

// ---- registration

ZURESULT CZuRegistryMgr::RegisterObject(ZuGameObjectID in_id, const char*) {
  // Registering an ID twice is allowed: the existing object is kept and only its missing
  // components are added.
  CZuRegisteredObj* pObj = GetObj(in_id);
  const bool bCreated = pObj == nullptr;
  if (bCreated) {
    pObj = CZuRegisteredObj::Create(in_id);
    if (!pObj) return ZU_Fail;
    // The object's initial reference becomes the map's, so no AddRef follows. Without a slot, that
    // reference has to be released here, and the registered flag is cleared first as in
    // DropRegistryRef.
    CZuRegisteredObj** ppSlot = m_mapRegisteredObj.Set(in_id);
    if (!ppSlot) {
      pObj->m_bRegistered = false;
      pObj->Release();
      return ZU_Fail;
    }
    *ppSlot = pObj;
  }

  if (!pObj->GetComponent<CZuEmitter>()) pObj->CreateComponent<CZuEmitter>();

  // An object that some routing names as a listener must be one.
  bool bListenerMade = false;
  // Routing may name an ID before it is registered, when EnsureListenerExists can do nothing for
  // it. This scan catches up; one match is enough, since an object needs just one listener
  // component.
  for (CZuConnectedListeners* pCl : CZuConnectedListeners::sList) {
    if (!pCl->m_listenerSet.Exists(in_id)) continue;
    if (!pObj->GetComponent<CZuListener>() && pObj->CreateComponent<CZuListener>()) bListenerMade = true;
    break;
  }

  if (pObj->GetComponent<CZuEmitter>() || bListenerMade) return ZU_Success;
  // Only an object made here goes: an object registered before may already have users.
  if (bCreated) UnregisterObject(in_id);
  return ZU_Fail;
}

void CZuRegistryMgr::DropRegistryRef(CZuRegisteredObj* in_pObj) {
  // The flag goes down before the release, so that other holders of the object see it as
  // unregistered. Release comes last because it may destroy the object and its listener.
  in_pObj->m_bRegistered = false;
  // An unregistered listener no longer measures through a probe; this also breaks probe cycles that
  // would keep two unregistered objects alive for ever.
  if (CZuListener* pListener = in_pObj->GetComponent<CZuListener>()) pListener->ResetDistanceProbe();
  in_pObj->Release();
}

void CZuRegistryMgr::UnregisterObject(ZuGameObjectID in_id) {
  CZuRegisteredObj** ppObj = m_mapRegisteredObj.Exists(in_id);
  if (!ppObj) return;
  // ppObj points into the map, so the object pointer is copied out before Unset removes the slot.
  // The ID is already gone from the map when the reference is dropped.
  CZuRegisteredObj* pObj = *ppObj;
  m_mapRegisteredObj.Unset(in_id);
  DropRegistryRef(pObj);
}

// A null in_pExcept spares just the engine's own object; otherwise the IDs in the set stay
// registered as well.
void CZuRegistryMgr::UnregisterAll(const ZuListenerSet* in_pExcept) {
  RegisteredObjMap::Iterator it = m_mapRegisteredObj.Begin();
  while (it != m_mapRegisteredObj.End()) {
    const ZuGameObjectID id = it->key;
    if (id == ZU_ENGINE_GAME_OBJECT || (in_pExcept && in_pExcept->Exists(id))) {
      ++it;
      continue;
    }
    // The object is read before Erase removes its entry, and Erase supplies the iterator to go on
    // with; incrementing the old one would step from a removed entry.
    CZuRegisteredObj* pObj = it->item;
    it = m_mapRegisteredObj.Erase(it);
    DropRegistryRef(pObj);
  }
}

// Returns a borrowed pointer, or null for an unknown ID. A caller that keeps it beyond a possible
// unregistration should use GetObjAndAddref and release it later.
CZuRegisteredObj* CZuRegistryMgr::GetObj(ZuGameObjectID in_id) const {
  CZuRegisteredObj** pp = m_mapRegisteredObj.Exists(in_id);
  return pp ? *pp : nullptr;
}

CZuRegisteredObj* CZuRegistryMgr::GetObjAndAddref(ZuGameObjectID in_id) const {
  CZuRegisteredObj* pObj = GetObj(in_id);
  if (pObj) pObj->AddRef();
  return pObj;
}

// ---- activity

ZURESULT CZuRegistryMgr::RegisterObjectAsActive(CZuRegisteredObj* in_pObj) {
  CZuEmitter* pEmitter = in_pObj->GetComponent<CZuEmitter>();
  // OnActiveChanged(true) is tied to a real insertion: an emitter already in the set, or one that
  // could not be added, is not notified.
  if (pEmitter && !s_activeEmitters.ExistsInList(pEmitter) && s_activeEmitters.Set(pEmitter))
    pEmitter->OnActiveChanged(true);
  return ZU_Success;
}

void CZuRegistryMgr::UnregisterObjectAsActive(CZuRegisteredObj* in_pObj) {
  CZuEmitter* pEmitter = in_pObj->GetComponent<CZuEmitter>();
  if (!pEmitter) return;
  // Clearing the usage bits makes the next UpdateBuiltIn treat its parameter as new, so the rays
  // are rebuilt when the object becomes active again.
  if (CZuVolumeRayComponent* pRays = in_pObj->GetComponent<CZuVolumeRayComponent>()) pRays->m_builtInUsage = 0;
  s_activeEmitters.RemoveItem(pEmitter);
  pEmitter->OnActiveChanged(false);
}

bool CZuRegistryMgr::IsGameObjectActive(ZuGameObjectID in_id) const {
  const CZuRegisteredObj* pObj = GetObj(in_id);
  // The map itself accounts for one reference, so a count of 1 means idle and 2 means that
  // something else is using the object.
  return pObj && (pObj->RefCount() > 1 || !pObj->IsRegistered());
}

ZURESULT CZuRegistryMgr::GetActiveGameObjects(ZuArray<ZuGameObjectID>& io_list) const {
  // Uses the same test as IsGameObjectActive. IDs are appended to whatever io_list holds, and
  // those added before an allocation failure stay in it.
  for (RegisteredObjMap::Iterator it = m_mapRegisteredObj.Begin(); it != m_mapRegisteredObj.End(); ++it) {
    const CZuRegisteredObj* pObj = it->item;
    if (pObj->RefCount() > 1 || !pObj->IsRegistered())
      if (!io_list.AddLast(it->key)) return ZU_InsufficientMemory;
  }
  return ZU_Success;
}

// ---- positions

ZURESULT CZuRegistryMgr::SetPosition(ZuGameObjectID in_id, const ZuChannelEmitter* in_pPositions,
                                     ZuUInt16 in_uNumPositions, ZU::SoundEngine::MultiPositionType in_eType,
                                     ZuSetPositionFlags in_eFlags) {
  CZuRegisteredObj* pObj = GetObj(in_id);
  if (!pObj) return ZU_Fail;
  // The flags can select both roles. A selected role whose component is absent is skipped, and the
  // call still succeeds.
  if (in_eFlags & ZuSetPositionFlags_Emitter)
    if (CZuEmitter* pEmitter = pObj->GetComponent<CZuEmitter>())
      pEmitter->SetPosition(in_pPositions, in_uNumPositions, in_eType);
  // A listener has a single position, so it takes the first entry; the count check keeps an empty
  // array from being read.
  if ((in_eFlags & ZuSetPositionFlags_Listener) && in_uNumPositions > 0)
    if (CZuListener* pListener = pObj->GetComponent<CZuListener>()) pListener->SetPosition(in_pPositions[0].position);
  return ZU_Success;
}

ZURESULT CZuRegistryMgr::SetDistanceProbe(ZuGameObjectID in_listener, ZuGameObjectID in_probe) {
  if (EnsureListenerExists(in_listener) != ZU_Success) return ZU_Fail;
  // Neither lookup can give null here, because EnsureListenerExists has just found the object and
  // its listener component.
  CZuListener* pListener = GetObj(in_listener)->GetComponent<CZuListener>();
  // Naming the listener as its own probe means the same as naming none.
  if (in_probe == ZU_INVALID_GAME_OBJECT || in_probe == in_listener) {
    pListener->ResetDistanceProbe();
    return ZU_Success;
  }
  // An unregistered probe fails the call and leaves the current probe in place.
  CZuRegisteredObj* pProbe = GetObj(in_probe);
  if (!pProbe) return ZU_Fail;
  return pListener->SetDistanceProbe(pProbe);
}

void CZuRegistryMgr::UpdateGameObjectPositions() {
  ZuFrameProbe::At(ZuFrameProbe::Step_Positions);
  // Emitters on listener objects are updated here whether active or not; the second pass deals
  // with active emitters alone.
  for (CZuListener* pListener : CZuListener::sList)
    if (CZuEmitter* pEmitter = pListener->m_pOwner->GetComponent<CZuEmitter>()) pEmitter->UpdateCachedPositions();
  // Every active emitter: those that did not move have nothing to do, the moved ones are listed.
  CZuEmitter::UpdateMovedActiveEmitters();
}

void CZuRegistryMgr::NotifyListenerPosChanged(const ZuListenerSet& in_listeners) {
  for (CZuEmitter* pEmitter : CZuEmitter::sList) {
    // GetListeners falls back to the default routing, so emitters without routing of their own are
    // reached too.
    const ZuListenerSet& set = static_cast<CZuRegisteredObj*>(pEmitter->m_pOwner)->GetListeners();
    for (ZuUInt32 i = 0; i < in_listeners.Length(); ++i) {
      if (set.Exists(in_listeners[i])) {
        pEmitter->SetPositionDirty();
        // One shared listener is enough to make the emitter dirty, so the remaining IDs need no
        // check.
        break;
      }
    }
  }
}

// ---- listener routing

ZURESULT CZuRegistryMgr::EnsureListenerExists(ZuGameObjectID in_id) {
  // An unregistered ID fails here without being registered; RegisterObject adds the listener later
  // if some routing names it.
  CZuRegisteredObj* pObj = GetObj(in_id);
  if (!pObj) return ZU_Fail;
  return pObj->CreateComponent<CZuListener>() ? ZU_Success : ZU_Fail;
}

void CZuRegistryMgr::EnsureListenersExist(const ZuListenerSet& in_set) {
  // Failures are ignored on purpose of the routing: an ID may be listed before its object is
  // registered.
  for (ZuUInt32 i = 0; i < in_set.Length(); ++i) EnsureListenerExists(in_set[i]);
}

void CZuRegistryMgr::RefreshEmitterListeners(CZuRegisteredObj* in_pObj) {
  CZuEmitter* pEmitter = in_pObj->GetComponent<CZuEmitter>();
  if (!pEmitter) return;
  // Must run after the routing has changed, because GetListeners decides whose data survives. For
  // example, going from listeners {1, 2} to {2} drops the data kept for 1.
  pEmitter->SetPositionDirty();
  pEmitter->m_PositionRegistry.ClearDataForListenersNotInSet(in_pObj->GetListeners());
}

static void ApplyListenerOp(CZuConnectedListeners* in_pCl, const ZuListenerSet& in_set, ZuListenerOp in_eOp) {
  switch (in_eOp) {
    case ZuListenerOp_Set:
      in_pCl->SetListeners(in_set);
      break;
    case ZuListenerOp_Add:
      in_pCl->AddListeners(in_set);
      break;
    case ZuListenerOp_Remove:
      in_pCl->RemoveListeners(in_set);
      break;
  }
}

void CZuRegistryMgr::UpdateListeners(ZuGameObjectID in_id, const ZuListenerSet& in_listeners, ZuListenerOp in_eOp) {
  CZuRegisteredObj* pObj = GetObj(in_id);
  if (!pObj) return;
  CZuConnectedListeners* pCl = pObj->CreateComponent<CZuConnectedListeners>();
  if (!pCl) return;
  // Removing a listener does not require it to exist, so nothing is created for that operation.
  if (in_eOp != ZuListenerOp_Remove) EnsureListenersExist(in_listeners);
  ApplyListenerOp(pCl, in_listeners, in_eOp);
  // The graph is re-evaluated once the set has changed, and the emitter is refreshed against that
  // same new set.
  CZuLEngine::ReevaluateGraph(false);
  RefreshEmitterListeners(pObj);
}

void CZuRegistryMgr::UpdateDefaultListeners(const ZuListenerSet& in_listeners, ZuListenerOp in_eOp) {
  if (in_eOp != ZuListenerOp_Remove) EnsureListenersExist(in_listeners);
  CZuConnectedListeners* pDefault = CZuConnectedListeners::GetDefault();
  if (!pDefault) return;
  ApplyListenerOp(pDefault, in_listeners, in_eOp);
  CZuLEngine::ReevaluateGraph(false);
  for (CZuEmitter* pEmitter : CZuEmitter::sList) {
    CZuRegisteredObj* pObj = static_cast<CZuRegisteredObj*>(pEmitter->m_pOwner);
    const CZuConnectedListeners* pOwn = pObj->GetComponent<CZuConnectedListeners>();
    // Emitters whose routing overrides the default are unaffected by this change, so their cached
    // data and clean positions are kept.
    if (!pOwn || !pOwn->m_bOverrideUserDefault) {
      pEmitter->SetPositionDirty();
      pEmitter->m_PositionRegistry.ClearDataForListenersNotInSet(pDefault->m_listenerSet);
    }
  }
}

void CZuRegistryMgr::ResetListenersToDefault(ZuGameObjectID in_id) {
  CZuRegisteredObj* pObj = GetObj(in_id);
  if (!pObj) return;
  // An object without routing of its own already uses the default, so there is nothing to reset on
  // it.
  if (CZuConnectedListeners* pCl = pObj->GetComponent<CZuConnectedListeners>()) pCl->ResetListenersToDefault();
  CZuLEngine::ReevaluateGraph(false);
  // GetListeners is asked after the reset, so the data is filtered by the set now in force and not
  // by the old one.
  if (CZuEmitter* pEmitter = pObj->GetComponent<CZuEmitter>())
    pEmitter->m_PositionRegistry.ClearDataForListenersNotInSet(pObj->GetListeners());
}

void CZuRegistryMgr::SetGameObjectAuxSendValues(ZuGameObjectID in_id, const ZuAuxSendValue* in_pValues,
                                                ZuUInt32 in_uCount) {
  if (CZuRegisteredObj* pObj = GetObj(in_id)) SetGameObjectAuxSendValues(pObj, in_pValues, in_uCount, true);
}

// in_bCheckListeners turns the listeners named in the sends into real ones first. Entries with the
// invalid ID name no particular listener and are passed over.
void CZuRegistryMgr::SetGameObjectAuxSendValues(CZuRegisteredObj* in_pObj, const ZuAuxSendValue* in_pValues,
                                                ZuUInt32 in_uCount, bool in_bCheckListeners) {
  CZuConnectedListeners* pCl = in_pObj->CreateComponent<CZuConnectedListeners>();
  if (!pCl) return;
  if (in_bCheckListeners)
    for (ZuUInt32 i = 0; i < in_uCount; ++i)
      if (in_pValues[i].listenerID != ZU_INVALID_GAME_OBJECT) EnsureListenerExists(in_pValues[i].listenerID);
  ZuUInt32 uCount = in_uCount;
  pCl->SetAuxGains(in_pValues, uCount);
  // The gains are stored by now; the emitter is made because the refresh below does nothing
  // without one.
  if (!in_pObj->CreateComponent<CZuEmitter>()) return;
  RefreshEmitterListeners(in_pObj);
}

void CZuRegistryMgr::SetGameObjectOutputBusVolume(ZuGameObjectID in_emitter, ZuGameObjectID in_listener,
                                                  ZuReal32 in_fValue) {
  CZuRegisteredObj* pObj = GetObj(in_emitter);
  if (!pObj) return;
  CZuConnectedListeners* pCl = pObj->CreateComponent<CZuConnectedListeners>();
  if (!pCl) return;
  // The invalid ID addresses all listeners at once, so there is no single object to turn into a
  // listener.
  if (in_listener == ZU_INVALID_GAME_OBJECT) {
    pCl->SetAllUserGains(in_fValue);
  } else {
    EnsureListenerExists(in_listener);
    pCl->SetUserGain(in_listener, in_fValue);
  }
  RefreshEmitterListeners(pObj);
}

ZURESULT CZuRegistryMgr::SetGameObjectScalingFactor(ZuGameObjectID in_id, ZuReal32 in_fFactor) {
  CZuRegisteredObj* pObj = GetObj(in_id);
  if (!pObj) return ZU_Fail;
  // An object that is both emitter and listener scales both ways.
  CZuEmitter* pEmitter = pObj->GetComponent<CZuEmitter>();
  // The emitter's factor is written directly, so its position is marked dirty by hand; the
  // listener takes its factor through a setter.
  if (pEmitter) {
    pEmitter->m_fScalingFactor = in_fFactor;
    pEmitter->SetPositionDirty();
  }
  CZuListener* pListener = pObj->GetComponent<CZuListener>();
  if (pListener) pListener->SetScalingFactor(in_fFactor);
  // One role is enough for success; an object with neither component fails.
  return pEmitter || pListener ? ZU_Success : ZU_Fail;
}

// ---- obstruction and occlusion

ZURESULT CZuRegistryMgr::SetObjectObstructionAndOcclusion(ZuGameObjectID in_emitter, ZuGameObjectID in_listener,
                                                          ZuReal32 in_fObstruction, ZuReal32 in_fOcclusion) {
  CZuRegisteredObj* pObj = GetObj(in_emitter);
  return pObj ? SetObjectObstructionAndOcclusion(pObj, in_listener, in_fObstruction, in_fOcclusion) : ZU_Fail;
}

ZURESULT CZuRegistryMgr::SetMultipleObstructionAndOcclusion(ZuGameObjectID in_emitter, ZuGameObjectID in_listener,
                                                            const ZuObstructionOcclusionValues* in_pValues,
                                                            ZuUInt32 in_uCount) {
  CZuRegisteredObj* pObj = GetObj(in_emitter);
  return pObj ? SetMultipleObstructionAndOcclusion(pObj, in_listener, in_pValues, in_uCount) : ZU_Fail;
}

ZURESULT CZuRegistryMgr::SetObjectObstructionAndOcclusion(CZuRegisteredObj* in_pObj, ZuGameObjectID in_listener,
                                                          ZuReal32 in_fObstruction, ZuReal32 in_fOcclusion) {
  // A single pair is sent as an array of one, so both forms share the same path.
  ZuObstructionOcclusionValues v;
  v.occlusion = in_fOcclusion;
  v.obstruction = in_fObstruction;
  return SetMultipleObstructionAndOcclusion(in_pObj, in_listener, &v, 1);
}

ZURESULT CZuRegistryMgr::SetMultipleObstructionAndOcclusion(CZuRegisteredObj* in_pObj, ZuGameObjectID in_listener,
                                                            const ZuObstructionOcclusionValues* in_pValues,
                                                            ZuUInt32 in_uCount) {
  // An unregistered listener gets no component, but the values still go to the emitter under its
  // ID.
  if (CZuRegisteredObj* pListenerObj = GetObj(in_listener)) pListenerObj->CreateComponent<CZuListener>();
  CZuEmitter* pEmitter = in_pObj->CreateComponent<CZuEmitter>();
  if (!pEmitter) return ZU_Fail;
  return pEmitter->SetMultipleObstructionAndOcclusion(in_listener, in_pValues, in_uCount);
}

// ---- switch history

ZuSwitchHistItem CZuRegistryMgr::GetSwitchHistItem(CZuRegisteredObj* in_pObj, ZuUniqueID in_container) {
  CZuSwitchHistory* pHist = in_pObj ? in_pObj->GetComponent<CZuSwitchHistory>() : nullptr;
  CZuSwitchHistory::Entry* pEntry = pHist ? pHist->Find(in_container) : nullptr;
  // A null object, a missing history and a missing entry all give {0, 0}, so callers cannot tell
  // these cases apart.
  return pEntry ? pEntry->item : ZuSwitchHistItem{0, 0};
}

// The container's entry, appended with in_fresh when absent; null when out of memory.
static CZuSwitchHistory::Entry* SwitchEntry(CZuRegisteredObj* in_pObj, ZuUniqueID in_container,
                                            const ZuSwitchHistItem& in_fresh, bool& out_bExisted) {
  CZuSwitchHistory* pHist = in_pObj->CreateComponent<CZuSwitchHistory>();
  // out_bExisted is still unset on this return, so callers must test the pointer before they read
  // the flag.
  if (!pHist) return nullptr;
  CZuSwitchHistory::Entry* pEntry = pHist->Find(in_container);
  out_bExisted = pEntry != nullptr;
  if (pEntry) return pEntry;
  pEntry = pHist->History.AddLast();
  if (!pEntry) return nullptr;
  pEntry->key = in_container;
  pEntry->item = in_fresh;
  return pEntry;
}

ZURESULT CZuRegistryMgr::SetSwitchHistItem(CZuRegisteredObj* in_pObj, ZuUniqueID in_container,
                                           const ZuSwitchHistItem& in_item) {
  if (!in_pObj) return ZU_Fail;
  bool bExisted;
  CZuSwitchHistory::Entry* pEntry = SwitchEntry(in_pObj, in_container, in_item, bExisted);
  if (!pEntry) return ZU_Fail;
  // This matters for an entry that already existed; a fresh one was appended with in_item.
  pEntry->item = in_item;
  return ZU_Success;
}

ZURESULT CZuRegistryMgr::ClearSwitchHist(ZuUniqueID in_container, CZuRegisteredObj* in_pObj) {
  // A given object loses just its own entry for the container, and having none still counts as
  // success. A null object clears the container from every history in the list.
  if (in_pObj) {
    if (CZuSwitchHistory* pHist = in_pObj->GetComponent<CZuSwitchHistory>())
      if (CZuSwitchHistory::Entry* pEntry = pHist->Find(in_container))
        pHist->History.Erase((ZuUInt32)(pEntry - pHist->History.Data()));
    return ZU_Success;
  }
  // Erase wants an index, found by subtracting the start of the array: an entry at Data() + 2
  // gives 2. Erasing changes a history's own array, not the list being walked.
  for (CZuSwitchHistory* pHist : CZuSwitchHistory::sList)
    if (CZuSwitchHistory::Entry* pEntry = pHist->Find(in_container))
      pHist->History.Erase((ZuUInt32)(pEntry - pHist->History.Data()));
  return ZU_Success;
}

ZURESULT CZuRegistryMgr::SetSwitchDormant(CZuRegisteredObj* in_pObj, ZuUniqueID in_container, ZuUInt32 in_switchValue) {
  if (!in_pObj) return ZU_Fail;
  bool bExisted;
  CZuSwitchHistory::Entry* pEntry = SwitchEntry(in_pObj, in_container, ZuSwitchHistItem{in_switchValue, 0}, bExisted);
  if (!pEntry) return ZU_Fail;
  // A fresh entry starts at count 0, a repeat adds one, and a changed value restarts at 1. Calls
  // with 7, 7, 7, 4 leave {7, 0}, {7, 1}, {7, 2} and {4, 1}.
  if (bExisted) {
    if (pEntry->item.LastSwitch == in_switchValue) {
      ++pEntry->item.NumPlayBack;
    } else {
      pEntry->item.LastSwitch = in_switchValue;
      pEntry->item.NumPlayBack = 1;
    }
  }
  return ZU_Success;
}

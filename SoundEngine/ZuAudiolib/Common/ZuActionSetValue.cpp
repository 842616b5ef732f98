// What value and effect actions do when their pending action falls due: mute, property, game
// parameter, state, switch, use-state and trigger actions, and the actions that set, reset or
// bypass effects; the reset-all walks over the modified-node lists that they share.
#include <math.h>

#include <algorithm>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPendingAction.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuModifiedNodes.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

namespace {

// The bus flag chooses the table to search. A node that is found carries a reference for the
// caller to release; null means it is not loaded.
CZuParameterNodeBase* RefNode(FenvoObjectIDext in_id) {
  if (!g_pIndex) return nullptr;
  return static_cast<CZuParameterNodeBase*>(
      g_pIndex->GetPtrAndAddRef(in_id.bIsBus ? CZuIndexable::Busses : CZuIndexable::AudioNode, in_id.id));
}

// The scope byte of a type code.
ZuUInt32 Scope(ZuActionType in_eType) { return in_eType & 0xFF; }

ZuRTPCKey KeyOf(CZuRegisteredObj* in_pGameObj) {
  ZuRTPCKey key;
  key.pGameObj = in_pGameObj;
  return key;
}

}  // namespace

// ---- exceptions and the modified-node walks

bool CZuActionExcept::IsExcepted(const CZuParameterNodeBase* in_pNode) const {
  // Both the ID and the category must match, so an excepted bus does not shield a node that has
  // the same ID.
  for (const FenvoObjectIDext& e : m_listElementException)
    if (e.id == in_pNode->ID() && e.bIsBus == in_pNode->m_bIsBusCategory) return true;
  return false;
}

void CZuActionExcept::ForEachModifiedNode(CZuRegisteredObj* in_pGameObj,
                                          void (*in_fn)(CZuParameterNodeBase*, void*), void* in_pCookie) const {
  // The entries are copied into the tick's scratch memory before any node acts.
  ZuUInt32 uCount = 0;
  // With an object, only that object's own list is walked. Without one, the global list and the
  // lists of all objects are joined.
  CZuModifiedNodes* pOwn = in_pGameObj ? in_pGameObj->GetComponent<CZuModifiedNodes>() : nullptr;
  if (in_pGameObj) {
    // An object without this component has no modified nodes, so there is nothing to reset.
    if (!pOwn) return;
    uCount = pOwn->m_ListModifiedNodes.Length();
  } else {
    if (g_pRegistryMgr) uCount += g_pRegistryMgr->m_listModifiedNodes.Length();
    for (CZuModifiedNodes* p = CZuModifiedNodes::sList.First(); p; p = p->pNextItem)
      uCount += p->m_ListModifiedNodes.Length();
  }
  if (uCount == 0) return;
  // The copy lets in_fn change the modified-node lists without disturbing the walk.
  FenvoObjectIDext* pIDs = ZU::TempAlloc::AudioRenderArray<FenvoObjectIDext>(uCount);
  // Without scratch memory nothing is reset, and the caller is not told.
  if (!pIDs) return;
  ZuUInt32 n = 0;
  auto copy = [&](const ZuModifiedNodeList& in_list) {
    // The bound keeps the copy inside the array, which was sized by the counting pass above.
    for (ZuModifiedNodeList::Iterator it = in_list.Begin(); it != in_list.End() && n < uCount; ++it) pIDs[n++] = *it;
  };
  if (pOwn) {
    copy(pOwn->m_ListModifiedNodes);
  } else {
    if (g_pRegistryMgr) copy(g_pRegistryMgr->m_listModifiedNodes);
    for (CZuModifiedNodes* p = CZuModifiedNodes::sList.First(); p; p = p->pNextItem) copy(p->m_ListModifiedNodes);
  }
  // A node listed globally and for objects, or for several objects, acts once.
  std::sort(pIDs, pIDs + n, [](const FenvoObjectIDext& a, const FenvoObjectIDext& b) {
    // Ordering by ID and then by category puts equal entries side by side, which the duplicate
    // test in the loop relies on.
    return a.id < b.id || (a.id == b.id && a.bIsBus < b.bIsBus);
  });
  for (ZuUInt32 i = 0; i < n; ++i) {
    // For example node 7, bus 7, node 7 sort to node 7, node 7, bus 7; the second entry is
    // skipped, and ID 7 acts once as a node and once as a bus.
    if (i > 0 && pIDs[i].id == pIDs[i - 1].id && pIDs[i].bIsBus == pIDs[i - 1].bIsBus) continue;
    // The lists hold IDs, not references, so an entry may name a node that has been unloaded
    // since.
    CZuParameterNodeBase* pNode = RefNode(pIDs[i]);
    if (!pNode) continue;
    if (!IsExcepted(pNode)) in_fn(pNode, in_pCookie);
    pNode->Release();
  }
}

// ---- set value

ZURESULT CZuActionSetValue::Execute(ZuPendingAction* in_pAction) {
  CZuRegisteredObj* pObj = in_pAction ? in_pAction->pGameObj : nullptr;
  // The type code holds the operation above the low byte and the scope in it: 0x0A02 splits into
  // operation 0x0A and scope 0x02, a set on one target for all objects.
  const ZuUInt32 op = m_eActionType >> 8;
  const ZuUInt32 scope = Scope(m_eActionType);
  // These two operations work without a node, so the overrides they reach must not use the node
  // argument. Both scopes pass the pending action's object.
  if (op == 0x13 || op == 0x14) {
    if (scope != 0x02 && scope != 0x03) return ZU_Success;
    if (op == 0x13)
      ExecSetValue(nullptr, pObj);
    else
      ExecResetValue(nullptr, pObj);
    return ZU_Success;
  }
  // An operation in neither list is ignored. The set and reset lists run in parallel, so a new
  // pair has to be added to both.
  const bool bSet = op == 0x06 || op == 0x08 || op == 0x0A || op == 0x0C || op == 0x0E || op == 0x20;
  const bool bReset = op == 0x07 || op == 0x09 || op == 0x0B || op == 0x0D || op == 0x0F || op == 0x30;
  if (!bSet && !bReset) return ZU_Success;
  if (scope == 0x02 || scope == 0x03) {
    // The target is referenced for the length of the call; one that is not loaded counts as
    // success.
    CZuParameterNodeBase* pTarget = static_cast<CZuParameterNodeBase*>(GetAndRefTarget());
    if (!pTarget) return ZU_Success;
    // Scope 0x02 uses the overload without an object, and 0x03 the one that takes the posting
    // object.
    if (bSet)
      scope == 0x02 ? ExecSetValue(pTarget) : ExecSetValue(pTarget, pObj);
    else
      scope == 0x02 ? ExecResetValue(pTarget) : ExecResetValue(pTarget, pObj);
    pTarget->Release();
    return ZU_Success;
  }
  // A set needs a named target, so only resets go on to the walks over modified nodes.
  if (!bReset) return ZU_Success;
  // Reset-bus-volume has no form for one object's modified nodes.
  if (scope == 0x04)
    ForEachModifiedNode(nullptr, [this](CZuParameterNodeBase* p) { ExecResetValueExcept(p); });
  else if (scope == 0x05 && op != 0x0D && pObj)
    ForEachModifiedNode(pObj, [this, pObj](CZuParameterNodeBase* p) { ExecResetValueExcept(p, pObj); });
  return ZU_Success;
}

// ---- mute

void CZuActionMute::ExecSetValue(CZuParameterNodeBase* in_pNode) {
  // A null object stands for all objects; the overload below limits the mute to one.
  in_pNode->Mute(nullptr, FadeCurve(), GetTransitionTime());
}
void CZuActionMute::ExecSetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) {
  in_pNode->Mute(in_pGameObj, FadeCurve(), GetTransitionTime());
}
void CZuActionMute::ExecResetValue(CZuParameterNodeBase* in_pNode) {
  in_pNode->Unmute(nullptr, FadeCurve(), GetTransitionTime());
}
void CZuActionMute::ExecResetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) {
  in_pNode->Unmute(in_pGameObj, FadeCurve(), GetTransitionTime());
}
void CZuActionMute::ExecResetValueExcept(CZuParameterNodeBase* in_pNode) {
  // The all-objects walk uses UnmuteAll, where a reset of one named node calls Unmute with a null
  // object. ForEachModifiedNode has already left out exceptions, so the test here matters only to
  // other callers.
  if (!IsExcepted(in_pNode)) in_pNode->UnmuteAll(FadeCurve(), GetTransitionTime());
}
void CZuActionMute::ExecResetValueExcept(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) {
  if (!IsExcepted(in_pNode)) in_pNode->Unmute(in_pGameObj, FadeCurve(), GetTransitionTime());
}

// ---- property

void CZuActionSetZuProp::ExecSetValue(CZuParameterNodeBase* in_pNode) { ExecSetValue(in_pNode, nullptr); }

void CZuActionSetZuProp::ExecSetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) {
  // Drawn anew on each execution, so a value with a random range differs from one post to the
  // next.
  const ZuReal32 f = m_value.Draw();
  // A bank's non-finite base or range would reach every voice as a NaN gain.
  if (!isfinite(f)) return;
  in_pNode->SetZuProp(m_ePropID, in_pGameObj, m_eValueMeaning, f, FadeCurve(), GetTransitionTime());
}

void CZuActionSetZuProp::ExecResetValue(CZuParameterNodeBase* in_pNode) {
  // Resetting for all objects has its own call on the node; the overload for one object goes
  // through SetZuProp instead.
  in_pNode->ResetZuProp(m_ePropID, FadeCurve(), GetTransitionTime());
}

void CZuActionSetZuProp::ExecResetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) {
  // A reset for one object is a set whose meaning is Default, with 0 passed as the value.
  in_pNode->SetZuProp(m_ePropID, in_pGameObj, ZuValueMeaning_Default, 0.f, FadeCurve(), GetTransitionTime());
}

void CZuActionSetZuProp::ExecResetValueExcept(CZuParameterNodeBase* in_pNode) {
  // Once the exception test is passed, the walk does the same as a reset of one named node.
  if (!IsExcepted(in_pNode)) ExecResetValue(in_pNode);
}

void CZuActionSetZuProp::ExecResetValueExcept(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) {
  if (!IsExcepted(in_pNode)) ExecResetValue(in_pNode, in_pGameObj);
}

// ---- game parameter

void CZuActionSetGameParameter::ExecSetValue(CZuParameterNodeBase* in_pNode) { ExecSetValue(in_pNode, nullptr); }

// The node is ignored: m_ulElementID names the game parameter, and the value goes to the game-sync
// manager under a key for the object, or for none when it is null.
void CZuActionSetGameParameter::ExecSetValue(CZuParameterNodeBase*, CZuRegisteredObj* in_pGameObj) {
  const ZuReal32 f = m_value.Draw();
  if (!isfinite(f) || !g_pGameSyncMgr) return;
  const TransParamsBase trans = {GetTransitionTime(), FadeCurve()};
  // params holds the address of the local trans, so both are valid only until the call below
  // returns.
  const ZuGameSyncTransitionParams params = {&trans, m_bBypassGameParameterInternalTransition, true};
  g_pGameSyncMgr->SetGameSyncValue({m_ulElementID, ZuGameSyncType_GameParameter}, KeyOf(in_pGameObj), f, &params,
                                   m_eValueMeaning, false);
}

void CZuActionSetGameParameter::ExecResetValue(CZuParameterNodeBase* in_pNode) { ExecResetValue(in_pNode, nullptr); }

void CZuActionSetGameParameter::ExecResetValue(CZuParameterNodeBase*, CZuRegisteredObj* in_pGameObj) {
  // Builds the same transition as the set, so the return to the default fades over the action's
  // own time and curve.
  if (!g_pGameSyncMgr) return;
  const TransParamsBase trans = {GetTransitionTime(), FadeCurve()};
  const ZuGameSyncTransitionParams params = {&trans, m_bBypassGameParameterInternalTransition, true};
  g_pGameSyncMgr->UnsetGameSyncValue({m_ulElementID, ZuGameSyncType_GameParameter}, KeyOf(in_pGameObj), &params, true);
}

// Game parameters do not live on nodes, so the walks over modified nodes have nothing to reset.
// Operations 0x13 and 0x14 return from Execute before any walk.
void CZuActionSetGameParameter::ExecResetValueExcept(CZuParameterNodeBase*) {}
void CZuActionSetGameParameter::ExecResetValueExcept(CZuParameterNodeBase*, CZuRegisteredObj*) {}

// ---- state, switch, use state, trigger

ZURESULT CZuActionSetState::Execute(ZuPendingAction*) {
  // The pending action is not consulted, as a state applies to no particular game object.
  if (g_pStateMgr) g_pStateMgr->SetStateInternal(m_ulStateGroupID, m_ulTargetStateID, false, false);
  return ZU_Success;
}

ZURESULT CZuActionSetSwitch::Execute(ZuPendingAction* in_pAction) {
  // Group 0 is refused before the manager is checked, so this error is returned even when there is
  // no manager.
  if (m_ulSwitchGroupID == 0) return ZU_InvalidSwitchType;
  if (!g_pGameSyncMgr) return ZU_Success;
  // The value word carries the switch state's ID bits unchanged.
  ZuReal32 f;
  // A numeric conversion would lose large IDs: 16777217 would become 16777216 as a float. Copying
  // the bits keeps all 32.
  memcpy(&f, &m_ulSwitchStateID, sizeof(f));
  // No transition is passed, since a value between two bit patterns would not be a meaningful
  // switch state.
  return g_pGameSyncMgr->SetGameSyncValue({m_ulSwitchGroupID, ZuGameSyncType_Switch},
                                          KeyOf(in_pAction ? in_pAction->pGameObj : nullptr), f, nullptr,
                                          ZuValueMeaning_Independent, false);
}

// Use-state: one type code turns the target's states on, and any other that arrives here turns
// them off. A missing target is a success.
template <>
ZURESULT CZuActionPlain<0>::Execute(ZuPendingAction*) {
  CZuParameterNodeBase* pTarget = static_cast<CZuParameterNodeBase*>(GetAndRefTarget());
  if (!pTarget) return ZU_Success;
  pTarget->UseState(m_eActionType == ZuActionType_UseState_E);
  pTarget->Release();
  return ZU_Success;
}

template <>
ZURESULT CZuActionPlain<2>::Execute(ZuPendingAction* in_pAction) {
  // The plain trigger type drops the object on purpose and passes null; other types keep the
  // posting object.
  CZuRegisteredObj* pObj = m_eActionType == ZuActionType_Trigger || !in_pAction ? nullptr : in_pAction->pGameObj;
  if (g_pStateMgr) g_pStateMgr->Trigger(m_ulElementID, pObj);
  return ZU_Success;
}

// ---- effects

ZURESULT CZuActionSetFX::Execute(ZuPendingAction* in_pAction) {
  CZuRegisteredObj* pObj = in_pAction ? in_pAction->pGameObj : nullptr;
  const ZuActionType eType = m_eActionType;
  // These two codes act on one element: 0x3102 overrides the effect in a slot and 0x3202 removes
  // the override. A device takes no game object, while a node or bus receives the posting one.
  if (eType == 0x3102 || eType == 0x3202) {
    // The device lookup is tried only when the action is marked as naming a device; a device that
    // is found must be released.
    CZuAudioDevice* pDevice = m_bIsAudioDeviceElement ? CZuAudioDevice::Find(m_ulElementID) : nullptr;
    if (pDevice) {
      if (eType == 0x3102)
        pDevice->OverrideFX(m_uSlotIndex, m_FXID, m_bIsShared);
      else
        pDevice->ResetOverrideFX(m_uSlotIndex);
      pDevice->Release();
      return ZU_Success;
    }
    // No such device: a node or bus of that ID, if any.
    CZuParameterNodeBase* pTarget = static_cast<CZuParameterNodeBase*>(GetAndRefTarget());
    if (!pTarget) return ZU_Success;
    if (eType == 0x3102)
      pTarget->OverrideFX(m_uSlotIndex, m_FXID, m_bIsShared, pObj, false);
    else
      pTarget->ResetOverrideFX(m_uSlotIndex, pObj);
    pTarget->Release();
    return ZU_Success;
  }
  // 0x3204 resets the slot everywhere, first on the devices and then on the modified nodes.
  if (eType != 0x3204 || !g_pIndex) return ZU_Success;
  // Every device first: their IDs are copied under the table's lock into scratch memory, and each
  // is looked up again after it; without scratch memory the devices are skipped.
  CZuIndexBase& table = g_pIndex->Table(CZuIndexable::FxAudioDevice);
  ZuUniqueID* pIDs = nullptr;
  ZuUInt32 uCount = 0;
  {
    AutoIndexReadLock lock(table);
    const ZuUInt32 uLength = table.Length();
    pIDs = ZU::TempAlloc::AudioRenderArray<ZuUniqueID>(uLength);
    if (pIDs)
      for (ZuIndexableMap::Iterator it = table.m_mapIDToPtr.Begin(); it != table.m_mapIDToPtr.End() && uCount < uLength;
           ++it)
        pIDs[uCount++] = (*it)->ID();
  }
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    CZuAudioDevice* pDevice = CZuAudioDevice::Find(pIDs[i]);
    // A device may go away between the copy and this lookup, in which case it is passed over.
    if (!pDevice) continue;
    pDevice->ResetOverrideFX(m_uSlotIndex);
    pDevice->Release();
  }
  const ZuUInt32 uSlot = m_uSlotIndex;
  // Excepted nodes are left out by the walk itself. The null object makes each reset apply to all
  // objects.
  ForEachModifiedNode(nullptr, [uSlot](CZuParameterNodeBase* p) { p->ResetOverrideFX(uSlot, nullptr); });
  return ZU_Success;
}

ZURESULT CZuActionBypassFX::Execute(ZuPendingAction* in_pAction) {
  const ZuActionType eType = m_eActionType;
  const ZuUInt32 op = eType >> 8;
  const ZuUInt32 scope = Scope(eType);
  // Odd type codes are the forms for one object: 0x3403 and 0x3405 take the posting object, while
  // 0x3402 and 0x3404 leave it null.
  CZuRegisteredObj* pObj = (eType & 1) && in_pAction ? in_pAction->pGameObj : nullptr;
  // Handed on as it stands as the slot argument; it is not taken apart into bits here.
  const ZuUInt32 uSlot = m_uTargetMask;
  if (op < 0x33 || op > 0x37 || scope < 0x02 || scope > 0x05) return ZU_Success;
  // 0x33 and 0x35 set a bypass, which needs a named target; only the resets have walk forms.
  if ((op == 0x33 || op == 0x35) && scope > 0x03) return ZU_Success;
  if (scope == 0x02 || scope == 0x03) {
    CZuParameterNodeBase* pTarget = static_cast<CZuParameterNodeBase*>(GetAndRefTarget());
    if (!pTarget) return ZU_Success;
    switch (op) {
      case 0x33: pTarget->BypassFX(uSlot, m_bIsBypass, pObj, false); break;
      case 0x34: pTarget->ResetBypassFX(uSlot, pObj); break;
      case 0x35: pTarget->BypassAllFX(m_bIsBypass, pObj, false); break;
      case 0x36: pTarget->ResetBypassAllFX(pObj); break;
      // The range test above leaves only 0x37 for this case.
      default: pTarget->ResetAllBypassFX(pObj); break;
    }
    pTarget->Release();
    return ZU_Success;
  }
  // The walks over every modified node, or the posting object's.
  if (scope == 0x05 && !pObj) return ZU_Success;
  // Only 0x34, 0x36 and 0x37 can arrive here, so the last branch stands for 0x37.
  ForEachModifiedNode(pObj, [op, uSlot, pObj](CZuParameterNodeBase* p) {
    if (op == 0x34)
      p->ResetBypassFX(uSlot, pObj);
    else if (op == 0x36)
      p->ResetBypassAllFX(pObj);
    else
      p->ResetAllBypassFX(pObj);
  });
  return ZU_Success;
}

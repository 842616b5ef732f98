/*
 * Owns an event's ordered list of actions, linked through a field inside the actions themselves.
 * Because there is one such link per action, m_bInEventList keeps an action in at most one event
 * at a time. The list holds the reference AddAfter takes from the index, and Remove or Clear gives
 * it back after unlinking. The query methods walk the list for Play actions and hold each target
 * just while they read it.
 */
#include "ZU/SoundEngine/Common/ZuEvent.h"

#include "SoundEngine/ZuAudiolib/Common/ZuCachePinnedFileSet.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"

namespace {
const ZuUInt32 kActionIDBytes = 4;
}

CZuEvent::~CZuEvent() {
  UnpinAllFilesInStreamCache(this);
  Clear();
}

ZURESULT CZuEvent::SetInitialValues(ZuReadCursor in_body) {
  ZuReadCursor& cur = in_body;
  cur.Skip(4);
  const ZuUInt32 count = cur.VarU32();
  // Checked before the loop, so a count too large for the remaining bytes links no action.
  if (!cur.CountFits(count, kActionIDBytes)) return ZU_BankReadError;
  CZuAction* pPrevious = m_actions;
  while (pPrevious && pPrevious->pNextLightItem) pPrevious = pPrevious->pNextLightItem;
  for (ZuUInt32 i = 0; i < count; ++i) {
    // pPrevious advances with each success, which keeps the bank's order without walking the list
    // again. On a failure the actions already linked stay, and Clear releases them later.
    const ZURESULT res = AddAfter(cur.U32(), pPrevious);
    if (res != ZU_Success) return res;
  }
  return ZU_Success;
}

ZURESULT CZuEvent::AddAfter(ZuUniqueID in_actionID, CZuAction*& io_pPrevious) {
  if (in_actionID == 0) return ZU_InvalidID;
  CZuAction* pAction = g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuAction>(in_actionID) : nullptr;
  if (!pAction) return ZU_IDNotFound;
  // A second link would cut or loop a list, and its release would drop a reference never taken.
  if (pAction->m_bInEventList) {
    pAction->Release();
    return ZU_ElementAlreadyInList;
  }
  pAction->m_bInEventList = true;
  // With no previous action the new one becomes the head.
  if (io_pPrevious) {
    pAction->pNextLightItem = io_pPrevious->pNextLightItem;
    io_pPrevious->pNextLightItem = pAction;
  } else {
    pAction->pNextLightItem = m_actions;
    m_actions = pAction;
  }
  io_pPrevious = pAction;
  return ZU_Success;
}

ZURESULT CZuEvent::Add(ZuUniqueID in_actionID) {
  CZuAction* pLast = m_actions;
  while (pLast && pLast->pNextLightItem) pLast = pLast->pNextLightItem;
  return AddAfter(in_actionID, pLast);
}

void CZuEvent::Remove(ZuUniqueID in_actionID) {
  // Holding the address of the link rather than the previous action lets the head and a middle
  // action be unlinked alike.
  CZuAction** ppLink = &m_actions;
  while (*ppLink) {
    CZuAction* pAction = *ppLink;
    if (pAction->ID() == in_actionID) {
      *ppLink = pAction->pNextLightItem;
      pAction->pNextLightItem = nullptr;
      pAction->m_bInEventList = false;
      pAction->Release();
      return;
    }
    ppLink = &pAction->pNextLightItem;
  }
}

void CZuEvent::Clear() {
  CZuAction* pAction = m_actions;
  m_actions = nullptr;
  while (pAction) {
    // Read first, since the link is cleared below and the release may destroy the action.
    CZuAction* pNext = pAction->pNextLightItem;
    // Unlinked before the release, so that another event may take the action later.
    pAction->pNextLightItem = nullptr;
    pAction->m_bInEventList = false;
    pAction->Release();
    pAction = pNext;
  }
}

void CZuEvent::SetPlayDirectly(bool in_bPlayDirectly) {
  for (CZuAction* p = m_actions; p; p = p->pNextLightItem) p->SetPlayDirectly(in_bPlayDirectly);
}

ZuUInt32 CZuEvent::ActionCount() const {
  ZuUInt32 n = 0;
  for (CZuAction* p = m_actions; p; p = p->pNextLightItem) ++n;
  return n;
}

ZURESULT CZuEvent::QueryAudioObjectIDs(ZuUInt32& io_uCount, ZuObjectInfo* out_pInfos) {
  // With no array or a count of 0 this is a counting pass: nothing is written, the walk runs to
  // the end of the list, and ZU_PartialSuccess is returned. With room for 1 and two Play targets,
  // the first is written, index reaches 1, and the walk stops with a count of 1.
  ZuUInt32 capacity = io_uCount;
  if (!out_pInfos) capacity = 0;
  ZuUInt32 index = 0;
  for (CZuAction* p = m_actions; p; p = p->pNextLightItem) {
    if (p->ActionType() != ZuActionType_Play) continue;
    CZuIndexable* pTarget = p->GetAndRefTarget();
    if (!pTarget) continue;
    CZuParameterNodeBase* pNode = static_cast<CZuParameterNodeBase*>(pTarget);
    if (capacity) {
      out_pInfos[index].objID = pNode->ID();
      out_pInfos[index].parentID = pNode->ParentID();
      out_pInfos[index].iDepth = 0;
    }
    ++index;
    if (capacity && index >= capacity) {
      pTarget->Release();
      break;
    }
    pNode->GetChildren(capacity, out_pInfos, index, 1);
    pTarget->Release();
    if (capacity && index >= capacity) break;
  }
  io_uCount = index;
  return capacity ? ZU_Success : ZU_PartialSuccess;
}

ZURESULT CZuEvent::GatherSounds(ZuSourceInfoArray& io_active, ZuSourceInfoArray& io_inactive,
                                ZuGameSyncArray& io_gameSyncs, CZuRegisteredObj* in_pGameObj,
                                ZuUInt32 in_uUpdateGameSync, ZuUInt32 in_uNewGameSyncValue) {
  ZuGatherSoundsParams params;
  params.pActiveSources = &io_active;
  params.pInactiveSources = &io_inactive;
  params.pGameSyncs = &io_gameSyncs;
  params.bIsActive = true;
  params.pGameObj = in_pGameObj;
  params.uUpdateGameSync = in_uUpdateGameSync;
  params.uNewGameSyncValue = in_uNewGameSyncValue;
  for (CZuAction* p = m_actions; p; p = p->pNextLightItem) {
    if (p->ActionType() != ZuActionType_Play) continue;
    CZuIndexable* pTarget = p->GetAndRefTarget();
    if (!pTarget) continue;
    static_cast<CZuParameterNodeBase*>(pTarget)->GatherSounds(params);
    pTarget->Release();
  }
  return ZU_Success;
}

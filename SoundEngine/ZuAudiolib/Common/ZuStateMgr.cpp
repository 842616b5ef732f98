/*
 * Keeps the current state of each state group and passes changes on to whoever depends on them,
 * and also routes triggers and tracks which states and switches have been prepared. A state change
 * goes first to the registered switch targets, then to an optional external handler, then to the
 * group's linked members with a transition time. Both registration lists can be changed from
 * inside a callback: while a walk runs, unregistering clears the entry, and the outermost walk
 * erases it at the end. Preparation records live in two separate linked lists under their own
 * lock, and are created on first request.
 */
#include "ZU/SoundEngine/Common/ZuStateMgr.h"

#include <new>

#include "ZU/SoundEngine/Common/ZuGameSyncTarget.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuStateAware.h"

CZuStateMgr* g_pStateMgr = nullptr;
// One slot, null when no handler is set; SetStateInternal tests it before each use.
ZU::SoundEngine::ZuExternalStateHandlerCallback g_pExternalStateHandler = nullptr;

// Replaces the current handler rather than adding to a list. Passing null turns the external step
// off.
void ZU::SoundEngine::AddExternalStateHandler(ZuExternalStateHandlerCallback in_pfnHandler) {
  g_pExternalStateHandler = in_pfnHandler;
}

namespace {
constexpr ZuUInt32 kPreallocatedRegistrations = 8;

// The end of a walk over a registration list: registrations whose listener was cleared during it go.
template <class List, class Field>
void EndWalk(List& io_list, Field in_field, bool& io_bWalking, bool& io_bCleared) {
  if (io_bCleared) {
    // Going backwards keeps the indices still to be visited valid after an erase. With entries A,
    // cleared, C, index 2 is kept, index 1 is erased, and A is still at index 0.
    for (ZuUInt32 i = io_list.Length(); i-- > 0;)
      if (!(io_list[i].*in_field)) io_list.Erase(i);
    io_bCleared = false;
  }
  // Reset last, so that later unregister calls erase at once again.
  io_bWalking = false;
}
}  // namespace

ZURESULT CZuStateMgr::Init() {
  if (m_listRegisteredSwitch.Reserve(kPreallocatedRegistrations) != ZU_Success ||
      m_listRegisteredTrigger.Reserve(kPreallocatedRegistrations) != ZU_Success)
    return ZU_InsufficientMemory;
  return ZU_Success;
}

void CZuStateMgr::Term() {
  for (GroupEntry& e : m_StateGroups) FreeGroup(e.pInfo);
  m_StateGroups.Term();
  m_listRegisteredSwitch.Term();
  m_listRegisteredTrigger.Term();
  // The preparation lists are guarded by this lock wherever they are searched or extended, so they
  // are emptied under it too.
  m_PrepareGameSyncLock.Lock();
  FreeItems(m_PreparationGroupsStates);
  FreeItems(m_PreparationGroupsSwitches);
  m_PrepareGameSyncLock.Unlock();
}

void CZuStateMgr::FreeItems(PreparationStateItem*& io_pFirst) {
  while (PreparationStateItem* p = io_pFirst) {
    // The head moves on before the item is destroyed, because the link is stored in the item
    // itself.
    io_pFirst = p->pNextItem;
    p->~PreparationStateItem();
    ZU::MemoryMgr::Free(ZuMemID_Structure, p);
  }
}

// Groups are built with placement new on memory manager storage, so the destructor is called by
// hand before the memory goes back to the same pool.
void CZuStateMgr::FreeGroup(ZuStateGroupInfo* in_pInfo) {
  in_pInfo->~ZuStateGroupInfo();
  ZU::MemoryMgr::Free(ZuMemID_Structure, in_pInfo);
}

// Linear search; null for an unknown group. Entries hold pointers, so growth of the array does not
// move the group data, but a returned pointer dies with its group.
ZuStateGroupInfo* CZuStateMgr::Find(ZuStateGroupID in_group) const {
  for (const GroupEntry& e : m_StateGroups)
    if (e.id == in_group) return e.pInfo;
  return nullptr;
}

const ZuStateGroupInfo* CZuStateMgr::GetGroup(ZuStateGroupID in_group) const { return Find(in_group); }

// Adding a group that exists succeeds and leaves its state, members and transitions as they are.
ZURESULT CZuStateMgr::AddStateGroup(ZuStateGroupID in_group) {
  if (Find(in_group)) return ZU_Success;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(ZuStateGroupInfo));
  if (!p) return ZU_Fail;
  ZuStateGroupInfo* pInfo = ::new (p) ZuStateGroupInfo();
  if (!m_StateGroups.AddLast(GroupEntry{in_group, pInfo})) {
    FreeGroup(pInfo);
    return ZU_Fail;
  }
  return ZU_Success;
}

// Pushes the member at the head of an intrusive list. The member has a single link for this, so it
// must not already be in a group's list when added.
ZURESULT CZuStateMgr::AddStateGroupMember(ZuStateGroupID in_group, IZuStateMgrAware* in_pMember) {
  ZuStateGroupInfo* pInfo = Find(in_group);
  if (!pInfo) return ZU_InvalidStateGroup;
  in_pMember->m_pNextMgrAware = pInfo->members;
  pInfo->members = in_pMember;
  return ZU_Success;
}

ZURESULT CZuStateMgr::RemoveStateGroupMember(ZuStateGroupID in_group, IZuStateMgrAware* in_pMember) {
  ZuStateGroupInfo* pInfo = Find(in_group);
  if (!pInfo) return ZU_InvalidStateGroup;
  // Walking the address of each link lets the head and a later member be unlinked in the same way.
  // A member that is not found still gives success.
  for (IZuStateMgrAware** pp = &pInfo->members; *pp; pp = &(*pp)->m_pNextMgrAware) {
    if (*pp == in_pMember) {
      *pp = in_pMember->m_pNextMgrAware;
      in_pMember->m_pNextMgrAware = nullptr;
      break;
    }
  }
  return ZU_Success;
}

ZURESULT CZuStateMgr::SetdefaultTransitionTime(ZuStateGroupID in_group, ZuTimeMs in_time) {
  ZuStateGroupInfo* pInfo = Find(in_group);
  if (!pInfo) return ZU_InvalidStateGroup;
  pInfo->lDefaultTransitionTime = in_time;
  return ZU_Success;
}

// Direction matters: a pair from 5 to 7 does not match a change from 7 to 5. The result points
// into the array, so it must be used before the array changes.
ZuStateGroupInfo::PairTime* CZuStateMgr::FindPair(ZuStateGroupInfo& in_info, ZuStateID in_from, ZuStateID in_to) {
  for (ZuStateGroupInfo::PairTime& t : in_info.mapTransitions)
    if (t.pair.StateFrom == in_from && t.pair.StateTo == in_to) return &t;
  return nullptr;
}

// Overwrites the time of an existing pair, so each direction has at most one entry and FindPair
// has a single answer.
ZURESULT CZuStateMgr::SetPair(ZuStateGroupInfo& in_info, ZuStateID in_from, ZuStateID in_to, ZuTimeMs in_time) {
  if (ZuStateGroupInfo::PairTime* p = FindPair(in_info, in_from, in_to)) {
    p->time = in_time;
    return ZU_Success;
  }
  return in_info.mapTransitions.AddLast(ZuStateGroupInfo::PairTime{{in_from, in_to}, in_time}) ? ZU_Success
                                                                                               : ZU_InsufficientMemory;
}

void CZuStateMgr::RemovePair(ZuStateGroupInfo& in_info, ZuStateID in_from, ZuStateID in_to) {
  // FindPair returns an address inside the array, so subtracting the address of the first element
  // gives the index to erase.
  if (ZuStateGroupInfo::PairTime* p = FindPair(in_info, in_from, in_to))
    in_info.mapTransitions.Erase((ZuUInt32)(p - &in_info.mapTransitions[0]));
}

ZURESULT CZuStateMgr::AddStateTransition(ZuStateGroupID in_group, ZuStateID in_from, ZuStateID in_to,
                                         ZuTimeMs in_time, bool in_bIsShared) {
  ZuStateGroupInfo* pInfo = Find(in_group);
  if (!pInfo) return ZU_InvalidStateGroup;
  ZURESULT r = SetPair(*pInfo, in_from, in_to, in_time);
  // A shared transition is stored as two entries, one for each direction, both with the same time.
  if (r == ZU_Success && in_bIsShared) r = SetPair(*pInfo, in_to, in_from, in_time);
  return r;
}

ZURESULT CZuStateMgr::RemoveStateTransition(ZuStateGroupID in_group, ZuStateID in_from, ZuStateID in_to,
                                            bool in_bIsShared) {
  ZuStateGroupInfo* pInfo = Find(in_group);
  if (!pInfo) return ZU_InvalidStateGroup;
  RemovePair(*pInfo, in_from, in_to);
  if (in_bIsShared) RemovePair(*pInfo, in_to, in_from);
  return ZU_Success;
}

ZURESULT CZuStateMgr::ClearStateTransition(ZuStateGroupID in_group) {
  ZuStateGroupInfo* pInfo = Find(in_group);
  if (!pInfo) return ZU_InvalidStateGroup;
  // The default transition time is kept, so later changes in this group fall back to it.
  pInfo->mapTransitions.Term();
  return ZU_Success;
}

// With the flag set, groups that still have members survive; otherwise every group is freed. For A
// with members and B and C without, A is kept, B is freed, C moves into index 1 and is freed
// there, and the loop ends with length 1.
ZURESULT CZuStateMgr::RemoveAllStateGroups(bool in_bFromClearBanks) {
  for (ZuUInt32 i = 0; i < m_StateGroups.Length();) {
    ZuStateGroupInfo* pInfo = m_StateGroups[i].pInfo;
    if (in_bFromClearBanks && pInfo->members) {
      ++i;
      continue;
    }
    FreeGroup(pInfo);
    m_StateGroups.EraseSwap(i);  // the last entry moves here and is examined next
  }
  return ZU_Success;
}

// Skipping the extension leaves out both the switch targets and the external handler. Skipping the
// transition leaves out the handler and the same-state test, so members are told even of an
// unchanged state, with time 0.
void CZuStateMgr::SetStateInternal(ZuStateGroupID in_group, ZuStateID in_state, bool in_bSkipTransition,
                                   bool in_bSkipExtension) {
  ZuStateGroupInfo* pInfo = Find(in_group);
  if (!pInfo) return;
  if (!in_bSkipExtension) {
    UpdateSwitches(in_group, pInfo->ActualState, in_state);
    // Targets told above may have removed groups: look the group up again.
    pInfo = Find(in_group);
    if (!pInfo) return;
    // A handler that returns true takes over the change: members are not told and ActualState
    // stays as it was. The switch targets have already heard of it by then.
    if (g_pExternalStateHandler && !in_bSkipTransition && g_pExternalStateHandler(in_group, in_state)) return;
  }
  ZuTimeMs time = 0;
  if (!in_bSkipTransition) {
    if (in_state == pInfo->ActualState) return;
    const ZuStateGroupInfo::PairTime* p = FindPair(*pInfo, pInfo->ActualState, in_state);
    // An exact pair wins over the group default. With 5 to 7 set to 200 and a default of 1000,
    // going from 5 to 7 takes 200, and going back takes 1000 unless the pair was shared.
    time = p ? p->time : pInfo->lDefaultTransitionTime;
  }
  for (IZuStateMgrAware* m = pInfo->members; m;) {
    // Read before the call, since a member that removes itself in its callback has its link set to
    // null.
    IZuStateMgrAware* pNext = m->m_pNextMgrAware;
    // Members are scattered objects: fetch the next while this one works.
    __builtin_prefetch(pNext);
    // The cast is unchecked, so the flag may be true only on objects that really are
    // ZuStateGroupChunk.
    if (m->m_bIsGroupChunk) static_cast<ZuStateGroupChunk*>(m)->ChangeState(in_state, time);
    else m->StateChanged(in_group, in_state, time);
    m = pNext;
  }
  // Stored after the walk, so a member that calls GetState from its callback still reads the old
  // state.
  pInfo->ActualState = in_state;
}

ZURESULT CZuStateMgr::UpdateSwitches(ZuStateGroupID in_group, ZuStateID in_from, ZuStateID in_to) {
  if (in_from == in_to) return ZU_Success;
  // A target may set another state from its callback and start a nested walk. Only the outermost
  // one cleans up, otherwise erasing would shift entries under the walks still running.
  const bool bOuter = !m_bNotifyingSwitches;
  m_bNotifyingSwitches = true;
  ZuGSValue from, to;
  // The IDs go in through u and are read back through f, so the target receives the ID's bits in a
  // float argument, not a converted number.
  from.u = in_from;
  to.u = in_to;
  const ZuRTPCKey key;
  // A registration added during the walk is not told in it.
  const ZuUInt32 uCount = m_listRegisteredSwitch.Length();
  for (ZuUInt32 i = 0; i < uCount && i < m_listRegisteredSwitch.Length(); ++i) {
    // Copied, because a target that registers another one during the call may make the array move.
    const RegisteredSwitch r = m_listRegisteredSwitch[i];
    if (r.pTarget && r.ulStateGroup == in_group)
      r.pTarget->OnGameSyncValueChanged({in_group, ZuGameSyncType_State}, key, from.f, to.f);
  }
  if (bOuter) EndWalk(m_listRegisteredSwitch, &RegisteredSwitch::pTarget, m_bNotifyingSwitches, m_bUnregisteredSwitches);
  return ZU_Success;
}

// The return value tells an unknown group from a known one; the overload below returns 0 for an
// unknown group and cannot be told apart from a state of 0.
bool CZuStateMgr::GetState(ZuStateGroupID in_group, ZuStateID& out_state) const {
  const ZuStateGroupInfo* pInfo = Find(in_group);
  out_state = pInfo ? pInfo->ActualState : kZuStateNone;
  return pInfo != nullptr;
}

ZuStateID CZuStateMgr::GetState(ZuStateGroupID in_group) const {
  const ZuStateGroupInfo* pInfo = Find(in_group);
  return pInfo ? pInfo->ActualState : 0;
}

ZURESULT CZuStateMgr::RegisterSwitch(IZuGameSyncTarget* in_pTarget, ZuStateGroupID in_group) {
  if (!in_pTarget) return ZU_InvalidParameter;
  return m_listRegisteredSwitch.AddLast(RegisteredSwitch{in_pTarget, in_group}) ? ZU_Success : ZU_InsufficientMemory;
}

// Drops every registration of the target, whatever the group. During a walk the entries are only
// cleared, which keeps the walk's indices stable and stops the target from being called again.
ZURESULT CZuStateMgr::UnregisterSwitch(IZuGameSyncTarget* in_pTarget) {
  for (ZuUInt32 i = m_listRegisteredSwitch.Length(); i-- > 0;) {
    if (m_listRegisteredSwitch[i].pTarget != in_pTarget) continue;
    if (m_bNotifyingSwitches) {
      m_listRegisteredSwitch[i].pTarget = nullptr;
      m_bUnregisteredSwitches = true;
    } else {
      m_listRegisteredSwitch.Erase(i);
    }
  }
  return ZU_Success;
}

ZURESULT CZuStateMgr::RegisterTrigger(IZuTriggerAware* in_pAware, ZuTriggerID in_triggerID,
                                      CZuRegisteredObj* in_pGameObj) {
  return m_listRegisteredTrigger.AddLast(RegisteredTrigger{in_pAware, in_triggerID, in_pGameObj}) ? ZU_Success
                                                                                                 : ZU_Fail;
}

// Removes one registration with exactly this trigger ID, so a pair registered twice needs two
// calls. An entry cleared during a walk no longer matches, and the second call then finds the next
// one.
ZURESULT CZuStateMgr::UnregisterTrigger(IZuTriggerAware* in_pAware, ZuTriggerID in_triggerID) {
  for (ZuUInt32 i = 0; i < m_listRegisteredTrigger.Length(); ++i) {
    RegisteredTrigger& r = m_listRegisteredTrigger[i];
    if (r.pTriggerAware != in_pAware || r.triggerID != in_triggerID) continue;
    if (m_bNotifyingTriggers) {
      r.pTriggerAware = nullptr;
      m_bUnregisteredTriggers = true;
    } else {
      m_listRegisteredTrigger.Erase(i);
    }
    break;
  }
  return ZU_Success;
}

ZURESULT CZuStateMgr::UnregisterTrigger(IZuTriggerAware* in_pAware) {
  for (ZuUInt32 i = m_listRegisteredTrigger.Length(); i-- > 0;) {
    RegisteredTrigger& r = m_listRegisteredTrigger[i];
    if (r.pTriggerAware != in_pAware) continue;
    if (m_bNotifyingTriggers) {
      r.pTriggerAware = nullptr;
      m_bUnregisteredTriggers = true;
    } else {
      m_listRegisteredTrigger.Erase(i);
    }
  }
  return ZU_Success;
}

void CZuStateMgr::Trigger(ZuTriggerID in_triggerID, CZuRegisteredObj* in_pGameObj) {
  const bool bOuter = !m_bNotifyingTriggers;
  m_bNotifyingTriggers = true;
  const ZuUInt32 uCount = m_listRegisteredTrigger.Length();
  for (ZuUInt32 i = 0; i < uCount && i < m_listRegisteredTrigger.Length(); ++i) {
    const RegisteredTrigger r = m_listRegisteredTrigger[i];
    // A registration with trigger ID 0 hears every trigger, and is passed the ID that was actually
    // posted.
    if (!r.pTriggerAware || (r.triggerID != 0 && r.triggerID != in_triggerID)) continue;
    // A null game object reaches registrations of all objects. A given object reaches just those
    // registered with that same object, not those registered with null.
    if (in_pGameObj && r.gameObj != in_pGameObj) continue;
    r.pTriggerAware->Trigger(in_triggerID);
  }
  if (bOuter)
    EndWalk(m_listRegisteredTrigger, &RegisteredTrigger::pTriggerAware, m_bNotifyingTriggers, m_bUnregisteredTriggers);
}

// Finds the group's item or creates it, so even a plain lookup can add an empty one. Null means
// that allocation failed. The item stays valid after the lock is released, until Term frees the
// lists.
PreparationStateItem* CZuStateMgr::GetPreparationItem(ZuUInt32 in_group, ZuGroupType in_eType) {
  m_PrepareGameSyncLock.Lock();
  PreparationStateItem*& rFirst = in_eType == ZuGroupType_State ? m_PreparationGroupsStates : m_PreparationGroupsSwitches;
  PreparationStateItem* p = rFirst;
  while (p && p->m_GroupID != in_group) p = p->pNextItem;
  if (!p) {
    if (void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(PreparationStateItem))) {
      p = ::new (pMem) PreparationStateItem();
      p->m_GroupID = in_group;
      p->pNextItem = rFirst;
      rFirst = p;
    }
  }
  m_PrepareGameSyncLock.Unlock();
  return p;
}

ZURESULT PreparationStateItem::Notify(ZuUInt32 in_value, bool in_bActive) {
  for (CZuPreparationAware* s = m_pFirstSubscriber; s; s = s->pNextItemPrepare) {
    const ZURESULT r = s->ModifyActiveState(in_value, in_bActive);
    if (r == ZU_Success) continue;
    // A failed activation is undone for those already told. With subscribers A, B and C, if B
    // fails, A is told to deactivate, C hears nothing, and B's error is returned.
    if (in_bActive)
      for (CZuPreparationAware* b = m_pFirstSubscriber; b != s; b = b->pNextItemPrepare) b->ModifyActiveState(in_value, false);
    return r;
  }
  return ZU_Success;
}

ZURESULT CZuStateMgr::PrepareGameSync(ZuGroupType in_eType, ZuUInt32 in_group, ZuUInt32 in_value, bool in_bActive,
                                      bool* out_pbNewlyActivated) {
  if (out_pbNewlyActivated) *out_pbNewlyActivated = false;
  PreparationStateItem* pItem = GetPreparationItem(in_group, in_eType);
  // Without an item nothing can have been prepared for the group, so unpreparing has nothing to do
  // and succeeds.
  if (!pItem) return in_bActive ? ZU_InsufficientMemory : ZU_Success;
  // The subscribers reach node data: the global lock, taken with the preparation lock released.
  CZuFunctionCritical globalLock;
  // The list is used as a set of prepared values: preparing 7 twice records it once, and a single
  // unprepare removes it.
  CZuPreparedContent::ContentList& list = pItem->m_PreparedContent.m_PreparableContentList;
  ZuUInt32* pValue = list.Exists(in_value);
  if (pValue) {
    if (in_bActive) return ZU_Success;  // prepared once, with no count
    list.EraseSwap((ZuUInt32)(pValue - &list[0]));
  } else {
    if (!in_bActive) return ZU_Success;
    // Not recorded means nobody is told: every value a subscriber hears of is later unprepared once.
    if (!list.AddLast(in_value)) return ZU_InsufficientMemory;
  }
  const ZURESULT r = pItem->Notify(in_value, in_bActive);
  if (r != ZU_Success) {
    // Taken out again, so that a retry notifies the subscribers instead of returning early as
    // already prepared.
    if (in_bActive) list.RemoveSwap(in_value);
    return r;
  }
  if (in_bActive && out_pbNewlyActivated) *out_pbNewlyActivated = true;
  return ZU_Success;
}

CZuPreparedContent* CZuPreparationAware::GetPreparedContent(ZuUInt32 in_group, ZuGroupType in_eType) {
  PreparationStateItem* p = g_pStateMgr ? g_pStateMgr->GetPreparationItem(in_group, in_eType) : nullptr;
  return p ? &p->m_PreparedContent : nullptr;
}

// Links this object at the head of the group's list. It has one link, so it can be subscribed to
// one group at a time. Values already prepared are not announced here; GetPreparedContent gives
// access to them.
ZURESULT CZuPreparationAware::SubscribePrepare(ZuUInt32 in_group, ZuGroupType in_eType) {
  PreparationStateItem* p = g_pStateMgr ? g_pStateMgr->GetPreparationItem(in_group, in_eType) : nullptr;
  if (!p) return ZU_Fail;
  pNextItemPrepare = p->m_pFirstSubscriber;
  p->m_pFirstSubscriber = this;
  return ZU_Success;
}

// Group and type must be those used to subscribe, since only that one list is searched. An object
// that is not in it is left unchanged.
void CZuPreparationAware::UnsubscribePrepare(ZuUInt32 in_group, ZuGroupType in_eType) {
  PreparationStateItem* p = g_pStateMgr ? g_pStateMgr->GetPreparationItem(in_group, in_eType) : nullptr;
  if (!p) return;
  for (CZuPreparationAware** pp = &p->m_pFirstSubscriber; *pp; pp = &(*pp)->pNextItemPrepare) {
    if (*pp == this) {
      *pp = pNextItemPrepare;
      pNextItemPrepare = nullptr;
      return;
    }
  }
}

/*
 * Plays the children listed for the current value of a switch or state group, and in continuous
 * mode replaces them when that value changes. PlayInternal picks a package, starts its children
 * and, in continuous mode, leaves an item registered with the game-sync manager. A later change
 * reaches that item, which calls PerformSwitch to stop the old package's children and start the
 * new one's. Each item holds references on the container and its game object, so teardown drops
 * them last. Preparation and sound gathering walk the same packages without playing anything.
 */
#include "ZU/SoundEngine/Common/ZuSwitchCntr.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuNodeCalls.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuDynaBlkPool.h"
#include "ZU/SoundEngine/Common/ZuGatherSoundsParams.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuInitialSoundParams.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

namespace {

// Items of every switch container share this pool. MakeContPlayback takes them from it and
// DestroyContSwitchInst gives them back.
ZuDynaBlkPool<SwitchContPlaybackItem, 128, ZuArrayAllocatorNoAlign<ZuMemID_Object>> g_SwitchCntrChunkPool;

// One settings record is the ID (4), flags (1), mode (1), fade-out (4) and fade-in (4), as
// SetInitialValues reads them.
constexpr ZuUInt32 kSettingsBytes = 14;

// The node comes back with a reference added, which the caller must release. Null covers both a
// missing index and an ID that isn't loaded.
CZuParameterNodeBase* RefNode(ZuUniqueID in_id) {
  return g_pIndex ? static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, in_id))
                  : nullptr;
}

// Switch values are IDs carried in the bits of a float, so they are reinterpreted; a numeric
// conversion would yield a different ID.
ZuUInt32 AsValue(ZuReal32 in_f) {
  ZuGSValue v;
  v.f = in_f;
  return v.u;
}

// The set is kept sorted by ID, then type.
void AddToSortedSet(ZuGameSyncArray& io_set, ZuGameSyncID in_id) {
  ZuUInt32 pos = 0;
  while (pos < io_set.Length() && (io_set[pos].id < in_id.id || (io_set[pos].id == in_id.id && io_set[pos].type < in_id.type)))
    ++pos;
  // A group already in the set is left alone, so several containers on one group add it once. If
  // the insertion gets no memory the group is simply left out.
  if (pos < io_set.Length() && io_set[pos].id == in_id.id && io_set[pos].type == in_id.type) return;
  if (ZuGameSyncID* p = io_set.Insert(pos)) *p = in_id;
}

}  // namespace

// ---- the continuous item

void SwitchContPlaybackItem::OnGameSyncValueChanged(ZuGameSyncID, const ZuRTPCKey&, ZuReal32 in_fOld, ZuReal32 in_fNew) {
  CZuSwitchCntr* pCntr = pSwitchCntr;
  // The history is reset before the switch is performed. Value 0 never selects a package, so an
  // entry of {0, 1} differs from whatever value plays next and makes that play count as a first
  // one.
  if (pCntr->UsesFirstOnly()) {
    if (RtpcKey.pGameObj)
      CZuRegistryMgr::SetSwitchHistItem(RtpcKey.pGameObj, pCntr->ID(), ZuSwitchHistItem{0, 1});
    else
      CZuRegistryMgr::ClearSwitchHist(pCntr->ID(), nullptr);
  }
  pCntr->PerformSwitch(this, AsValue(in_fOld), AsValue(in_fNew));
}

// ---- life

CZuSwitchCntr::CZuSwitchCntr(ZuUniqueID in_id)
    : CZuMultiPlayNode(in_id), m_idSwitchGroup{0, ZuGameSyncType_Switch}, m_ulDefaultSwitch(0),
      m_pFirstContPlayback(nullptr), m_uContPlaybackCount(0), m_bUseFirstOnlyBehavior(false) {}

CZuSwitchCntr::~CZuSwitchCntr() { Term(); }

CZuSwitchCntr* CZuSwitchCntr::Create(ZuUniqueID in_id) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuSwitchCntr));
  if (!p) return nullptr;
  CZuSwitchCntr* pCntr = ::new (p) CZuSwitchCntr(in_id);
  pCntr->Init();
  return pCntr;
}

// Items go first, because ending one needs the group ID and touches the container's counts. When
// the last reference is released the list is already empty, since each item holds a reference
// itself.
void CZuSwitchCntr::Term() {
  CleanSwitchContPlayback();
  ClearSwitches();
  m_SwitchList.Term();
  m_listParameters.Term();
  CZuMultiPlayNode::Term();
}

ZuUInt32 CZuSwitchCntr::PoolChunkCount() { return g_SwitchCntrChunkPool.ChunkCount(); }

void CZuSwitchCntr::Destroy() {
  while (SwitchContPlaybackItem* pItem = m_pFirstContPlayback) {
    // The item is unlinked before it is destroyed, because its next pointer goes back to the pool
    // with it.
    m_pFirstContPlayback = pItem->pNextItem;
    --m_uContPlaybackCount;
    // The object's play history has to be cleared while the item still holds its reference on the
    // object.
    if (m_bUseFirstOnlyBehavior && pItem->RtpcKey.pGameObj) CZuRegistryMgr::ClearSwitchHist(ID(), pItem->RtpcKey.pGameObj);
    DestroyContSwitchInst(pItem);
  }
  CZuMultiPlayNode::Destroy();
}

void CZuSwitchCntr::OnPreRelease() {
  // The items hold references on this container: a bank unload ends them so that it can go.
  CleanSwitchContPlayback();
  CZuMultiPlayNode::OnPreRelease();
}

void CZuSwitchCntr::CleanSwitchContPlayback() {
  if (!m_pFirstContPlayback) return;
  // The last item's reference may be the container's last.
  AddRef();
  while (SwitchContPlaybackItem* pItem = m_pFirstContPlayback) {
    m_pFirstContPlayback = pItem->pNextItem;
    --m_uContPlaybackCount;
    DestroyContSwitchInst(pItem);
  }
  Release();
}

// Only the child's settings are dropped; its ID stays in the packages. If the child comes back, it
// has default settings until new ones are given.
void CZuSwitchCntr::OnChildRemoved(CZuParameterNodeBase* in_pChild) {
  for (ZuUInt32 i = 0; i < m_listParameters.Length(); ++i) {
    if (m_listParameters[i].key == in_pChild->ID()) {
      m_listParameters.Erase(i);
      break;
    }
  }
  CZuMultiPlayNode::OnChildRemoved(in_pChild);
}

// In continuous mode a later value change can start new sounds at any time, so the container
// counts as endless whatever its children are.
bool CZuSwitchCntr::IsInfiniteLooping(const CZuParameterNodeBase* in_pInstigator) {
  return m_bIsContinuousValidation || CZuMultiPlayNode::IsInfiniteLooping(in_pInstigator);
}

// ---- bank item

ZURESULT CZuSwitchCntr::SetInitialValues(ZuReadCursor in_body) {
  // The ID may already belong to a node of another kind, and reading this layout into it would
  // corrupt it.
  if (NodeCategory() != ZuNodeCategory_SwitchCntr) {
    CZuBankMgr::ReportDuplicateObject(ID(), (ZuObjectCategory)ZuNodeCategory_SwitchCntr,
                                      (ZuObjectCategory)NodeCategory());
    return ZU_DuplicateUniqueID;
  }
  in_body.U32();  // the ID, set by the creator
  if (!in_body.Ok()) return ZU_BankReadError;
  ZURESULT r = SetNodeBaseParams(in_body, false);
  if (r != ZU_Success) return r;
  // Fourteen bytes cover the group type (1), group ID (4), default value (4), continuous flag (1)
  // and child count (4).
  if (!in_body.Has(14)) return ZU_BankReadError;
  const ZuUInt8 eGroupType = in_body.U8();
  const ZuUInt32 groupID = in_body.U32();
  const ZuUInt32 defaultValue = in_body.U32();
  const ZuUInt8 bContinuous = in_body.U8();
  const ZuUInt32 uChildren = in_body.U32();
  if (!in_body.CountFits(uChildren, 4)) return ZU_BankReadError;
  // The cursor is copied so that the child IDs can be read at the end, while in_body moves on past
  // them.
  ZuReadCursor children = in_body;
  in_body.Skip(uChildren * 4);

  // Every count is checked against the bytes left before anything is reserved.
  const ZuUInt32 uPackages = in_body.U32();
  if (!in_body.Ok()) return ZU_BankReadError;
  ZuReadCursor packages = in_body;
  // This first pass only checks the sizes and finds where the settings start. The copied cursor
  // reads the same packages again below, once the container is ready to change.
  for (ZuUInt32 i = 0; i < uPackages; ++i) {
    in_body.U32();
    const ZuUInt32 k = in_body.U32();
    if (!in_body.CountFits(k, 4)) return ZU_BankReadError;
    in_body.Skip(k * 4);
  }
  const ZuUInt32 uSettings = in_body.U32();
  if (!in_body.CountFits(uSettings, kSettingsBytes)) return ZU_BankReadError;

  // The setter is used rather than a plain assignment because items may already be running, and
  // their registrations must move to the new group.
  SetSwitchGroup(ZuGameSyncID{groupID, eGroupType == 1 ? ZuGameSyncType_State : ZuGameSyncType_Switch});
  m_ulDefaultSwitch = defaultValue;
  m_bIsContinuousValidation = bContinuous != 0;

  for (ZuUInt32 i = 0; i < uPackages; ++i) {
    const ZuUInt32 value = packages.U32();
    const ZuUInt32 k = packages.U32();
    // A value listed twice gets the same package back. A child listed twice under one value makes
    // AddNodeInSwitch refuse it, and the load ends with that error.
    CZuSwitchPackage* pPackage = AddSwitch(value);
    if (!pPackage) return ZU_InsufficientMemory;
    if (pPackage->m_list.ReserveExtra(k) != ZU_Success) return ZU_InsufficientMemory;
    for (ZuUInt32 j = 0; j < k; ++j) {
      r = AddNodeInSwitch(pPackage, packages.U32());
      if (r != ZU_Success) return r;
    }
  }
  for (ZuUInt32 i = 0; i < uSettings; ++i) {
    const ZuUniqueID id = in_body.U32();
    const ZuUInt8 uFlags = in_body.U8();
    const ZuUInt8 eMode = in_body.U8();
    const ZuTimeMs fadeOut = in_body.I32();
    const ZuTimeMs fadeIn = in_body.I32();
    // One first-only child is enough to turn on the history for the whole container.
    m_bUseFirstOnlyBehavior = m_bUseFirstOnlyBehavior || (uFlags & 1) != 0;
    ParamsEntry* pEntry = SetParams(id);
    if (!pEntry) return ZU_InsufficientMemory;
    pEntry->params.FadeOutTime = fadeOut;
    pEntry->params.FadeInTime = fadeIn;
    // The mode keeps its low three bits. In the flags, bit 0 is first-only and bit 1 is continue,
    // so 2 means continue alone and 3 means both.
    pEntry->params.eOnSwitchMode = eMode & 7;
    pEntry->params.bIsFirstOnly = uFlags & 1;
    pEntry->params.bContinuePlayback = (uFlags >> 1) & 1;
  }
  // The children last: a refused package leaves no child holding the failed item.
  return AddChildrenFromIDs(children, uChildren);
}

// ---- editing and queries

void CZuSwitchCntr::SetSwitchGroup(ZuGameSyncID in_group) {
  // Running items must leave the old group while m_idSwitchGroup still names it; after the
  // assignment that group would be unknown here. When the new group is invalid the items stay on
  // the list but follow nothing.
  if ((in_group.id != m_idSwitchGroup.id || in_group.type != m_idSwitchGroup.type) && m_pFirstContPlayback &&
      g_pGameSyncMgr) {
    const bool bValid = in_group.id != 0 && in_group.type != ZuGameSyncType_MaxNum;
    for (SwitchContPlaybackItem* p = m_pFirstContPlayback; p; p = p->pNextItem) {
      g_pGameSyncMgr->UnregisterGameSyncTarget(m_idSwitchGroup, p);
      if (bValid) g_pGameSyncMgr->RegisterGameSyncTarget(in_group, p);
    }
  }
  m_idSwitchGroup = in_group;
}

// Affects later plays and stops; items already running are neither made nor ended here.
ZURESULT CZuSwitchCntr::SetContinuousValidation(bool in_bContinuous) {
  m_bIsContinuousValidation = in_bContinuous;
  return ZU_Success;
}

// The result points into m_SwitchList, so adding or removing a switch can make it stale.
CZuSwitchPackage* CZuSwitchCntr::FindPackage(ZuUInt32 in_value) {
  for (SwitchEntry& e : m_SwitchList)
    if (e.key == in_value) return &e.package;
  return nullptr;
}

CZuSwitchPackage* CZuSwitchCntr::AddSwitch(ZuUInt32 in_value) {
  if (CZuSwitchPackage* p = FindPackage(in_value)) return p;
  SwitchEntry* pEntry = m_SwitchList.AddLast();
  if (!pEntry) return nullptr;
  pEntry->key = in_value;
  return &pEntry->package;
}

// Refusing a repeated ID keeps each child at most once in a package, so one play doesn't start it
// twice.
ZURESULT CZuSwitchCntr::AddNodeInSwitch(CZuSwitchPackage* in_pPackage, ZuUniqueID in_id) {
  if (in_pPackage->Holds(in_id)) return ZU_InvalidSwitchType;
  return in_pPackage->m_list.AddLast(in_id) ? ZU_Success : ZU_Fail;
}

// The package must exist already: unlike the bank loader, this call doesn't create one for an
// unknown value.
ZURESULT CZuSwitchCntr::AddNodeInSwitch(ZuUInt32 in_value, ZuUniqueID in_id) {
  if (in_id == 0) return ZU_InvalidParameter;
  CZuSwitchPackage* pPackage = FindPackage(in_value);
  if (!pPackage) return ZU_InvalidSwitchType;
  return AddNodeInSwitch(pPackage, in_id);
}

// An unknown value or an absent child still counts as success, since the wanted state is already
// reached.
ZURESULT CZuSwitchCntr::RemoveNodeFromSwitch(ZuUInt32 in_value, ZuUniqueID in_id) {
  if (in_id == 0) return ZU_InvalidParameter;
  if (CZuSwitchPackage* pPackage = FindPackage(in_value)) pPackage->m_list.Remove(in_id);
  return ZU_Success;
}

// AddSwitch keeps the values unique, so the search can end at the first match. The package's list
// is terminated before the entry holding it is erased.
void CZuSwitchCntr::RemoveSwitch(ZuUInt32 in_value) {
  for (ZuUInt32 i = 0; i < m_SwitchList.Length(); ++i) {
    if (m_SwitchList[i].key != in_value) continue;
    m_SwitchList[i].package.m_list.Term();
    m_SwitchList.Erase(i);
    return;
  }
}

void CZuSwitchCntr::ClearSwitches() {
  for (SwitchEntry& e : m_SwitchList) e.package.m_list.Term();
  m_SwitchList.RemoveAll();
}

CZuSwitchCntr::ParamsEntry* CZuSwitchCntr::FindParams(ZuUniqueID in_id) {
  for (ParamsEntry& e : m_listParameters)
    if (e.key == in_id) return &e;
  return nullptr;
}

const CZuSwitchCntr::ParamsEntry* CZuSwitchCntr::FindParams(ZuUniqueID in_id) const {
  return const_cast<CZuSwitchCntr*>(this)->FindParams(in_id);
}

// Finds the child's entry or appends one with default settings. Null means that the list could not
// grow.
CZuSwitchCntr::ParamsEntry* CZuSwitchCntr::SetParams(ZuUniqueID in_id) {
  if (ParamsEntry* p = FindParams(in_id)) return p;
  ParamsEntry* p = m_listParameters.AddLast();
  if (p) {
    p->key = in_id;
    p->params = ZuSwitchNodeParams();
  }
  return p;
}

ZURESULT CZuSwitchCntr::SetContinuePlayback(ZuUniqueID in_id, bool in_b) {
  return EditParams(in_id, [&](ZuSwitchNodeParams& io) { io.bContinuePlayback = in_b; });
}

ZURESULT CZuSwitchCntr::SetFadeInTime(ZuUniqueID in_id, ZuTimeMs in_ms) {
  return EditParams(in_id, [&](ZuSwitchNodeParams& io) { io.FadeInTime = in_ms; });
}

ZURESULT CZuSwitchCntr::SetFadeOutTime(ZuUniqueID in_id, ZuTimeMs in_ms) {
  return EditParams(in_id, [&](ZuSwitchNodeParams& io) { io.FadeOutTime = in_ms; });
}

ZURESULT CZuSwitchCntr::SetOnSwitchMode(ZuUniqueID in_id, ZuUInt8 in_eMode) {
  return EditParams(in_id, [&](ZuSwitchNodeParams& io) { io.eOnSwitchMode = in_eMode & 7; });
}

ZURESULT CZuSwitchCntr::SetIsFirstOnly(ZuUniqueID in_id, bool in_b) {
  // The container's flag is raised here but not lowered, even when the last first-only child is
  // turned off; the history then keeps being recorded.
  if (in_b) m_bUseFirstOnlyBehavior = true;
  return EditParams(in_id, [&](ZuSwitchNodeParams& io) { io.bIsFirstOnly = in_b; });
}

// Falls back to the default and writes the value really used into io_value. With default 3 and no
// package for 7 or 8, both come back as 3, so the first-only history treats a move from 7 to 8 as
// the same switch. Null comes back when the default is 0 or has no package.
CZuSwitchPackage* CZuSwitchCntr::GetSwitchPackage(ZuUInt32& io_value) {
  if (io_value != 0)
    if (CZuSwitchPackage* p = FindPackage(io_value)) return p;
  io_value = m_ulDefaultSwitch;
  return m_ulDefaultSwitch ? FindPackage(m_ulDefaultSwitch) : nullptr;
}

void CZuSwitchCntr::GetAllParams(ZuUniqueID in_id, ZuSwitchNodeParams& out_params) const {
  const ParamsEntry* p = FindParams(in_id);
  out_params = p ? p->params : ZuSwitchNodeParams();
}

// ---- play

ZURESULT CZuSwitchCntr::MakeContPlayback(ZuPBIParams& in_params, const ZuRTPCKey& in_key) {
  // Each step that takes a count or a reference is undone by the failures after it. The activity
  // count is lowered even when raising it is refused, so a refused raise is treated as counted.
  if (IncrementActivityCount(1) != ZU_Success) {
    DecrementActivityCount(1);
    return ZU_Fail;
  }
  const ZURESULT eActive = AddToURendererActiveNodes();
  if (eActive != ZU_Success) {
    DecrementActivityCount(1);
    return eActive;
  }
  SwitchContPlaybackItem* pItem = g_SwitchCntrChunkPool.New();
  if (!pItem) {
    DecrementActivityCount(1);
    RemoveFromURendererActiveNodes();
    return ZU_Fail;
  }
  // The item's own reference keeps the container alive until DestroyContSwitchInst releases it.
  AddRef();
  pItem->pSwitchCntr = this;
  pItem->ePlaybackState = in_params.ePlaybackState;
  pItem->RtpcKey = in_key;
  pItem->UserParameters.Init(in_params.userParams.CustomParam(), in_params.userParams.PlayingID());
  pItem->PlayHist = in_params.playHistory;
  if (pItem->RtpcKey.pGameObj) pItem->RtpcKey.pGameObj->AddRef();
  // Registration comes before linking, so a failed item never gets onto the list and can be
  // dropped here without a search.
  if (!g_pGameSyncMgr || g_pGameSyncMgr->RegisterGameSyncTarget(m_idSwitchGroup, pItem) != ZU_Success) {
    if (pItem->RtpcKey.pGameObj) pItem->RtpcKey.pGameObj->Release();
    g_SwitchCntrChunkPool.Delete(pItem);
    DecrementActivityCount(1);
    RemoveFromURendererActiveNodes();
    Release();
    return ZU_Fail;
  }
  // New items go to the head of the list. PlayInternal depends on this when it has to take back
  // the item it has just made.
  pItem->pNextItem = m_pFirstContPlayback;
  m_pFirstContPlayback = pItem;
  ++m_uContPlaybackCount;
  // Balanced by RemoveItemActiveCount when the item is destroyed.
  if (g_pPlayingMgr) g_pPlayingMgr->AddItemActiveCount(in_key.playingID);
  return ZU_Success;
}

ZURESULT CZuSwitchCntr::PlayInternal(ZuPBIParams& io_params) {
  // 1. Without a group or a package nothing can ever play.
  if (m_idSwitchGroup.id == 0 || m_SwitchList.IsEmpty()) return ZU_Fail;

  // 2. The play's scope and the group's value there.
  const ZuRTPCKey key = ZuPlayScopeKey(io_params);
  // A value of 0, also used when there is no game-sync manager, leads to the default package.
  ZuUInt32 value = g_pGameSyncMgr ? g_pGameSyncMgr->GetSwitchToUse(key, m_idSwitchGroup) : 0;

  // 3. The continuous item.
  ZURESULT eResult = ZU_Fail;
  // A MIDI note plays the current package but leaves no item behind, so it doesn't follow later
  // changes of value.
  if (m_bIsContinuousValidation && !io_params.midiEvent.IsValid()) {
    const ZURESULT e = MakeContPlayback(io_params, key);
    if (e != ZU_Success) return e;
    eResult = ZU_Success;
  }

  // 4. The play holds the request's continuation while it runs.
  const bool bContinuous = io_params.ePBIType != ZuPBIParams::PBI;
  SafeContinuationList safe(io_params, this);
  if (safe.Get() && !safe.IsCounted()) {
    // Not a holder: nothing may be handed on, and the item made above goes with the play.
    if (eResult == ZU_Success && m_pFirstContPlayback) {
      SwitchContPlaybackItem* pItem = m_pFirstContPlayback;
      m_pFirstContPlayback = pItem->pNextItem;
      --m_uContPlaybackCount;
      DestroyContSwitchInst(pItem);
    }
    return ZU_InsufficientMemory;
  }

  // 5. The package.
  CZuSwitchPackage* pPackage = GetSwitchPackage(value);
  ZuUInt32 uPlayed = 0;
  if (pPackage) {
    // 7a. First-only bookkeeping.
    bool bFirst = false;
    if (m_bUseFirstOnlyBehavior) {
      // The history is compared with the resolved value. The first play of value 5 stores {5, 1}
      // and counts as first; the next finds 5 with a count of 1, so it is not first and stores {5,
      // 2}.
      ZuSwitchHistItem hist = CZuRegistryMgr::GetSwitchHistItem(io_params.pGameObj, ID());
      if (hist.LastSwitch == value) {
        bFirst = hist.NumPlayBack == 0;
        ++hist.NumPlayBack;
      } else {
        bFirst = true;
        hist = ZuSwitchHistItem{value, 1};
      }
      CZuRegistryMgr::SetSwitchHistItem(io_params.pGameObj, ID(), hist);
    }
    // 7b and 7c.
    const ZuUInt32 n = pPackage->m_list.Length();
    if (n >= 2) io_params.PopulateInitialSoundParams(this);
    // A child's play may change the package list: the IDs are read by index.
    for (ZuUInt32 i = 0; i < n && i < pPackage->m_list.Length(); ++i) {
      const ZuUniqueID id = pPackage->m_list[i];
      ZuSwitchNodeParams settings;
      GetAllParams(id, settings);
      // A skipped first-only child doesn't count as played, so a package holding nothing else can
      // leave uPlayed at 0.
      if (settings.bIsFirstOnly && !bFirst) continue;
      // Within a sequence only one child may start. One that fails doesn't count, so the next in
      // the list is still tried.
      if (io_params.sequenceID != 0 && uPlayed > 0) continue;
      // The reference keeps the child alive through its own play, which may alter the package.
      CZuParameterNodeBase* pNode = RefNode(id);
      if (!pNode) continue;
      const ZURESULT eChild = PlayChildOfMany(pNode, io_params, n, safe);
      eResult = eChild;
      if (eChild == ZU_Success) ++uPlayed;
      pNode->Release();
    }
    if (!bContinuous || n == 0) {
      // A package with no children is a valid silent choice for a plain request, so it returns
      // success, as does the lack of a package below.
      if (!bContinuous) return n == 0 ? ZU_Success : eResult;
    } else if (uPlayed > 0) {
      // 7e. The play lets go of its own count: the last child continues the enclosing playback.
      // With one child the count went to it with the list.
      if (safe.Get()) eResult = n >= 2 ? ContUnrefList(safe.Get()) : ZU_Success;
      return eResult;
    }
  } else if (!bContinuous) {
    return ZU_Success;
  }

  // 8. A continuous request that played nothing.
  if (m_bIsContinuousValidation) {
    if (safe.Get()) eResult = ContUnrefList(safe.Get());
    return eResult;
  }
  return PlayAndContinueAlternateMultiPlay(io_params);
}

// ---- a change of value

void CZuSwitchCntr::PerformSwitch(SwitchContPlaybackItem* in_pItem, ZuUInt32 in_previous, ZuUInt32 in_new) {
  // A previous value without a package is not replaced by the default: what it played stays.
  const ZuUInt32 previous = in_previous != 0 ? in_previous : m_ulDefaultSwitch;
  // A previous value of 0 stands for the default. With default 3, a change from 0 to an unlisted 7
  // resolves to package 3 on both sides: children with the continue flag carry on and the others
  // stop and start again.
  const CZuSwitchPackage* pPrevious = previous ? FindPackage(previous) : nullptr;
  ZuUInt32 value = in_new;
  CZuSwitchPackage* pNext = GetSwitchPackage(value);
  // The item may go while its children stop or start.
  CZuRegisteredObj* pGameObj = in_pItem->RtpcKey.pGameObj;
  const ZuPlayingID playingID = in_pItem->RtpcKey.playingID;
  AddRef();
  // Stops come before starts. A child in both packages without the continue flag would otherwise
  // have its new sound ended by the stop, which selects by the same object and playing ID.
  StopPrevious(pPrevious, pNext, pGameObj, playingID);
  if (pNext) {
    for (ZuUInt32 i = 0; i < pNext->m_list.Length(); ++i) {
      const ZuUniqueID id = pNext->m_list[i];
      // One look-up gives both the continue flag and the fade-in.
      ZuSwitchNodeParams settings;
      GetAllParams(id, settings);
      // A child that continues from the previous package is already sounding; starting it here
      // would double it.
      if (settings.bContinuePlayback && pPrevious && pPrevious->Holds(id)) continue;
      PlayOnSwitch(id, settings.FadeInTime, in_pItem);
    }
  }
  Release();
}

// Without a previous package there is nothing to stop. A child is spared only in continuous mode,
// with its continue flag set and its ID in the next package.
void CZuSwitchCntr::StopPrevious(const CZuSwitchPackage* in_pPrevious, const CZuSwitchPackage* in_pNext,
                                 CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID) {
  if (!in_pPrevious) return;
  for (ZuUInt32 i = 0; i < in_pPrevious->m_list.Length(); ++i) {
    const ZuUniqueID id = in_pPrevious->m_list[i];
    ZuSwitchNodeParams settings;
    GetAllParams(id, settings);
    if (in_pNext && m_bIsContinuousValidation && settings.bContinuePlayback && in_pNext->Holds(id)) continue;
    StopOnSwitch(id, settings, in_pGameObj, in_playingID);
  }
}

void CZuSwitchCntr::StopOnSwitch(ZuUniqueID in_id, const ZuSwitchNodeParams& in_params, CZuRegisteredObj* in_pGameObj,
                                 ZuPlayingID in_playingID) {
  CZuParameterNodeBase* pNode = RefNode(in_id);
  if (!pNode) return;
  if (g_pAudioMgr) g_pAudioMgr->StopPendingAction(pNode, in_pGameObj, 0);
  // Stop mode fades the child out over its own fade-out time; the other modes let it reach its
  // natural end. The settings come from the caller, which has already looked them up.
  if (in_params.eOnSwitchMode == ZuOnSwitchMode_Stop) {
    ActionParams stop{};
    stop.eType = ActionParamType_Stop;
    stop.pGameObj = in_pGameObj;
    stop.playingID = in_playingID;
    stop.transParams = TransParamsBase{in_params.FadeOutTime, ZuCurveInterpolation_Linear};
    pNode->ExecuteAction(stop);
    if (g_pAudioMgr) g_pAudioMgr->StopPendingAction(pNode, in_pGameObj, in_playingID);
  } else {
    pNode->PlayToEnd(in_pGameObj, this, 0);
  }
  pNode->Release();
}

// The child gets a plain play request even if the first one was continuous, so no continuation
// list is involved. The rest comes from what the item stored at the original play.
void CZuSwitchCntr::PlayOnSwitch(ZuUniqueID in_id, ZuTimeMs in_fadeIn, SwitchContPlaybackItem* in_pItem) {
  CZuParameterNodeBase* pNode = RefNode(in_id);
  if (!pNode) return;
  ZuPBIParams params;
  params.ePBIType = ZuPBIParams::PBI;
  params.pInstigator = pNode;
  params.pGameObj = in_pItem->RtpcKey.pGameObj;
  params.transParams = TransParamsBase{in_fadeIn, ZuCurveInterpolation_Linear};
  params.userParams.Init(in_pItem->UserParameters.CustomParam(), in_pItem->UserParameters.PlayingID());
  params.playHistory = in_pItem->PlayHist;
  // If the item was paused after the original play, its state was changed with it, so a child
  // brought in by a value change starts paused too.
  params.ePlaybackState = in_pItem->ePlaybackState;
  params.bMidiCheckParent = true;
  params.bIsFirst = true;
  ZuNodePlay(pNode, params);
  pNode->Release();
}

// ---- actions

bool CZuSwitchCntr::MatchesItem(const SwitchContPlaybackItem* in_pItem, CZuRegisteredObj* in_pGameObj,
                                ZuPlayingID in_playingID) const {
  // A null object and a playing ID of 0 each match everything. Object A with ID 0 selects all of
  // A's items, and null with 0 selects the whole list.
  return (!in_pGameObj || in_pItem->RtpcKey.pGameObj == in_pGameObj) &&
         (in_playingID == 0 || in_pItem->RtpcKey.playingID == in_playingID);
}

void CZuSwitchCntr::ExecuteAction(ActionParams& in_params) {
  // A stop may destroy the items that hold the last references, and the base class still needs the
  // container to pass the action on.
  AddRef();
  ExecuteActionInternal(in_params);
  CZuMultiPlayNode::ExecuteAction(in_params);
  Release();
}

// Acts on this container's items alone and leaves the children out.
void CZuSwitchCntr::ExecuteActionNoPropagate(ActionParams& in_params) { ExecuteActionInternal(in_params); }

void CZuSwitchCntr::ExecuteActionInternal(ActionParams& in_params) {
  switch (in_params.eType) {
    case ActionParamType_Pause:
      PauseContSwitchInst(in_params.pGameObj, in_params.playingID);
      break;
    case ActionParamType_Resume:
      ResumeContSwitchInst(in_params.pGameObj, in_params.playingID);
      break;
    case ActionParamType_Stop:
    // Break ends the items just as Stop does: sounds may finish, but later changes of value must
    // not start more.
    case ActionParamType_Break:
      StopContSwitchInst(in_params.pGameObj, in_params.playingID);
      break;
    default:
      break;
  }
}

// Only the items are marked here, for the children they start later. Sounds already playing get
// the action through the base class in ExecuteAction.
void CZuSwitchCntr::PauseContSwitchInst(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID) {
  for (SwitchContPlaybackItem* p = m_pFirstContPlayback; p; p = p->pNextItem)
    if (MatchesItem(p, in_pGameObj, in_playingID)) p->ePlaybackState = ZuPlaybackState_Paused;
}

void CZuSwitchCntr::ResumeContSwitchInst(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID) {
  for (SwitchContPlaybackItem* p = m_pFirstContPlayback; p; p = p->pNextItem)
    if (MatchesItem(p, in_pGameObj, in_playingID)) p->ePlaybackState = ZuPlaybackState_Playing;
}

void CZuSwitchCntr::StopContSwitchInst(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID) {
  if (!m_pFirstContPlayback) return;
  // The object, and this container, may be held only by the items.
  AddRef();
  if (in_pGameObj) in_pGameObj->AddRef();
  bool bRemoved = false;
  // Walking by link rather than by item lets the head and a middle item be removed the same way.
  // After a removal the link already leads to the next item, so it isn't advanced.
  SwitchContPlaybackItem** ppLink = &m_pFirstContPlayback;
  while (SwitchContPlaybackItem* p = *ppLink) {
    if (!MatchesItem(p, in_pGameObj, in_playingID)) {
      ppLink = &p->pNextItem;
      continue;
    }
    *ppLink = p->pNextItem;
    --m_uContPlaybackCount;
    bRemoved = true;
    // When no object was given, each removed item clears the history of its own object, before
    // destruction releases that object. A given object is cleared once after the loop, and only if
    // one of its items was removed.
    if (m_bUseFirstOnlyBehavior && !in_pGameObj && p->RtpcKey.pGameObj)
      CZuRegistryMgr::ClearSwitchHist(ID(), p->RtpcKey.pGameObj);
    DestroyContSwitchInst(p);
  }
  if (m_bUseFirstOnlyBehavior && in_pGameObj && bRemoved) CZuRegistryMgr::ClearSwitchHist(ID(), in_pGameObj);
  if (in_pGameObj) in_pGameObj->Release();
  Release();
}

// Reverses MakeContPlayback for an item the caller has already unlinked.
void CZuSwitchCntr::DestroyContSwitchInst(SwitchContPlaybackItem* in_pItem) {
  // Unregistering comes first so that no change of value can reach an item already back in the
  // pool.
  if (g_pGameSyncMgr) g_pGameSyncMgr->UnregisterGameSyncTarget(m_idSwitchGroup, in_pItem);
  // The playing ID and object are copied because they are needed after the item is deleted.
  const ZuPlayingID playingID = in_pItem->RtpcKey.playingID;
  CZuRegisteredObj* pGameObj = in_pItem->RtpcKey.pGameObj;
  in_pItem->UserParameters.Term();
  g_SwitchCntrChunkPool.Delete(in_pItem);
  if (g_pPlayingMgr) g_pPlayingMgr->RemoveItemActiveCount(playingID);
  DecrementActivityCount(1);
  RemoveFromURendererActiveNodes();
  if (pGameObj) pGameObj->Release();
  // Last: the item's reference may be the container's last.
  Release();
}

// ---- preparation

ZURESULT CZuSwitchCntr::PrepareNodeList(const CZuSwitchPackage::IDList& in_list) {
  // All or nothing: if the node at index 2 fails, those at 0 and 1 are unprepared again and the
  // error is returned.
  for (ZuUInt32 i = 0; i < in_list.Length(); ++i) {
    const ZURESULT r = PrepareNodeData(in_list[i]);
    if (r == ZU_Success) continue;
    for (ZuUInt32 j = 0; j < i; ++j) UnPrepareNodeData(in_list[j]);
    return r;
  }
  return ZU_Success;
}

void CZuSwitchCntr::UnPrepareNodeList(const CZuSwitchPackage::IDList& in_list) {
  for (ZuUInt32 i = 0; i < in_list.Length(); ++i) UnPrepareNodeData(in_list[i]);
}

// in_uEnd is exclusive. After a failure PrepareData passes the index of the failed package, which
// PrepareNodeList has already undone itself.
void CZuSwitchCntr::UnPrepareContent(const CZuPreparedContent& in_content, ZuUInt32 in_uEnd) {
  for (ZuUInt32 i = 0; i < in_uEnd && i < m_SwitchList.Length(); ++i)
    if (in_content.IsIncluded(m_SwitchList[i].key)) UnPrepareNodeList(m_SwitchList[i].package.m_list);
}

ZURESULT CZuSwitchCntr::PrepareData() {
  // Without game-sync preparation every child is prepared, whatever the values. On failure the
  // second walk undoes the first uDone children, which relies on both walks visiting them in the
  // same order.
  if (!g_settings.bEnableGameSyncPreparation) {
    ZuUInt32 uDone = 0;
    ZURESULT r = ZU_Success;
    ForEachChild([&](CZuParameterNodeBase* c) {
      if (r != ZU_Success) return;
      r = c->PrepareData();
      if (r == ZU_Success) ++uDone;
    });
    if (r != ZU_Success) {
      ZuUInt32 u = 0;
      ForEachChild([&](CZuParameterNodeBase* c) {
        if (u++ < uDone) c->UnPrepareData();
      });
    }
    return r;
  }
  // Further requests only add to the count; the data is prepared once and released with the last
  // matching call.
  if (m_uPreparationCount > 0) {
    ++m_uPreparationCount;
    return ZU_Success;
  }
  CZuPreparedContent* pContent = GetPreparedContent(m_idSwitchGroup.id, PreparedGroupType());
  if (!pContent) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < m_SwitchList.Length(); ++i) {
    // Only packages whose value is in the group's prepared content are loaded; others wait for
    // ModifyActiveState.
    if (!pContent->IsIncluded(m_SwitchList[i].key)) continue;
    const ZURESULT r = PrepareNodeList(m_SwitchList[i].package.m_list);
    if (r != ZU_Success) {
      UnPrepareContent(*pContent, i);
      return r;
    }
  }
  // The count is set before subscribing so that UnPrepareData can undo a failed subscription. With
  // a count of 0 it would return early and leave the packages prepared.
  m_uPreparationCount = 1;
  const ZURESULT r = SubscribePrepare(m_idSwitchGroup.id, PreparedGroupType());
  if (r != ZU_Success) {
    UnPrepareData();
    return r;
  }
  return ZU_Success;
}

void CZuSwitchCntr::UnPrepareData() {
  if (!g_settings.bEnableGameSyncPreparation) {
    ForEachChild([](CZuParameterNodeBase* c) { c->UnPrepareData(); });
    return;
  }
  // A call without a matching PrepareData is ignored, which keeps the unsigned count from
  // wrapping.
  if (m_uPreparationCount == 0) return;
  if (--m_uPreparationCount > 0) return;
  if (CZuPreparedContent* pContent = GetPreparedContent(m_idSwitchGroup.id, PreparedGroupType()))
    UnPrepareContent(*pContent, m_SwitchList.Length());
  UnsubscribePrepare(m_idSwitchGroup.id, PreparedGroupType());
}

// Follows changes to the prepared content while the container is prepared, loading or releasing
// the package of one value. A value without a package needs no work.
ZURESULT CZuSwitchCntr::ModifyActiveState(ZuUInt32 in_value, bool in_bSupported) {
  if (m_uPreparationCount == 0) return ZU_Success;
  CZuSwitchPackage* pPackage = FindPackage(in_value);
  if (!pPackage) return ZU_Success;
  if (in_bSupported) return PrepareNodeList(pPackage->m_list);
  UnPrepareNodeList(pPackage->m_list);
  return ZU_Success;
}

// ---- stream-cache pinning

void CZuSwitchCntr::GatherSounds(ZuGatherSoundsParams& io_params) {
  if (m_SwitchList.IsEmpty()) return;
  // The caller's flag is kept because the loop below overwrites it for each package; it is put
  // back before returning.
  const bool bActive = io_params.bIsActive;
  const CZuSwitchPackage* pSelected = nullptr;
  const bool bState = m_idSwitchGroup.type == ZuGameSyncType_State;
  if (bState) {
    if (bActive && io_params.pGameSyncs) AddToSortedSet(*io_params.pGameSyncs, m_idSwitchGroup);
    ZuUInt32 value = 0;
    // For the group being updated the incoming value is used, so the result reflects the change
    // itself rather than what the manager reports.
    if (io_params.uUpdateGameSync == m_idSwitchGroup.id) {
      value = io_params.uNewGameSyncValue;
    } else if (g_pGameSyncMgr) {
      ZuRTPCKey key;
      key.pGameObj = io_params.pGameObj;
      value = g_pGameSyncMgr->GetSwitchToUse(key, m_idSwitchGroup);
    }
    pSelected = GetSwitchPackage(value);
  }
  for (const SwitchEntry& e : m_SwitchList) {
    // In a state group only the selected package passes the active flag on, so its children can be
    // active while the others are still gathered as inactive. In a switch group every package
    // inherits the caller's flag.
    io_params.bIsActive = bState ? (bActive && &e.package == pSelected) : bActive;
    for (ZuUInt32 i = 0; i < e.package.m_list.Length(); ++i) {
      CZuParameterNodeBase* pNode = RefNode(e.package.m_list[i]);
      if (!pNode) continue;
      pNode->GatherSounds(io_params);
      pNode->Release();
    }
  }
  io_params.bIsActive = bActive;
}

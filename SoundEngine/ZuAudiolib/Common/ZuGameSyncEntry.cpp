/*
 * Holds the values of one game sync per key and tells targets when the value that applies to them
 * changes. Values sit in items reached through an index tree; a target belongs to the list of its
 * best matching item, or to targetsWithoutValues when no item matches, and is moved as keys come
 * and go. SetValue finds or creates the item, moves targets to it, then starts a ramp or stores
 * the value and notifies; the steps of a ramp return through the same path. Removal first brings
 * an item to the broader value, then drops the key, and waits while a ramp or dispatch is under
 * way. Callbacks may re-enter the entry, so indices are kept and items looked up again after a
 * notification.
 */
#include "ZU/SoundEngine/Common/ZuGameSyncEntry.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncScope.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

// The tests for a changed value compare the u member, that is the bits, so 0.0 and -0.0 count as
// different there; targets are handed the float form.
ZuReal32 AsFloat(ZuGSValue in_v) { return in_v.f; }

}  // namespace

// ---- ZuGameSyncValueTransition

ZuGameSyncValueTransition* ZuGameSyncValueTransition::Create(ZuGameSyncEntry* in_pEntry, const ZuRTPCKey& in_key) {
  // The new object is idle until HandleTransition puts a ramp into m_pTransition. Destroy is its
  // counterpart and frees to the same pool.
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(ZuGameSyncValueTransition));
  if (!p) return nullptr;
  ZuGameSyncValueTransition* pT = ::new (p) ZuGameSyncValueTransition();
  pT->m_pGameSyncEntry = in_pEntry;
  pT->m_pTransition = nullptr;
  pT->m_rtpcKey = in_key;
  pT->m_bUnsetWhenDone = false;
  pT->m_bIsUpdatingTransition = false;
  pT->m_pbDestroyed = nullptr;
  return pT;
}

// Detaches from the manager so that no further step arrives. Dropping m_bUnsetWhenDone means that
// a cancelled ramp does not remove the value it was driving. With no ramp running the call has no
// effect beyond the resets.
void ZuGameSyncValueTransition::Stop() {
  if (m_pTransition && g_pTransitionManager) g_pTransitionManager->RemoveTransitionUser(m_pTransition, this);
  m_pTransition = nullptr;
  m_bUnsetWhenDone = false;
}

void ZuGameSyncValueTransition::Destroy() {
  Stop();
  // Tells a TransUpdateValue further up the stack that its object is gone, before the memory is
  // freed.
  if (m_pbDestroyed) *m_pbDestroyed = true;
  this->~ZuGameSyncValueTransition();
  ZU::MemoryMgr::Free(ZuMemID_SoundEngine, this);
}

// One step of the ramp. The value goes through the entry's ordinary SetValue, and
// m_bIsUpdatingTransition makes HandleTransition store it at once instead of starting a ramp or
// stopping this one.
void ZuGameSyncValueTransition::TransUpdateValue(ZuIntPtr /*in_eTarget*/, ZuReal32 in_fValue, bool in_bIsTerminated) {
  bool bUnset = false;
  if (in_bIsTerminated) {
    // The manager frees the transition after this call.
    m_pTransition = nullptr;
    // Read before it is cleared: the last step carries the removal request to the entry.
    bUnset = m_bUnsetWhenDone;
    m_bUnsetWhenDone = false;
  }
  // The flag lives on this stack frame because the object may be destroyed inside the call below:
  // after a last step with bUnset, the entry removes the key, and FreeItem destroys this
  // transition.
  bool bDestroyed = false;
  bool* pbOuter = m_pbDestroyed;
  m_pbDestroyed = &bDestroyed;
  m_bIsUpdatingTransition = true;
  ZuGSValue v;
  v.f = in_fValue;
  // Local copies, since the key is passed by reference and must outlive this object.
  ZuGameSyncEntry* pEntry = m_pGameSyncEntry;
  const ZuRTPCKey key = m_rtpcKey;
  pEntry->SetValueFromTransition(key, v, bUnset);
  // From here no member may be touched. When calls are nested, the outer frame has its own flag
  // and must learn of it too.
  if (bDestroyed) {
    if (pbOuter) *pbOuter = true;
    return;
  }
  m_pbDestroyed = pbOuter;
  m_bIsUpdatingTransition = false;
}

// ---- ZuRTPCKeyIndexTree

ZuUInt16 ZuRTPCKeyIndexTree::Set(const ZuRTPCKey& in_key, bool& out_bExisted, ZuUInt16& out_parent,
                                 int& out_firstNew) {
  // The tree stores 16-bit indices into m_items, not the items themselves. out_parent receives the
  // index of the value the key fell under so far, or kInvalidIndex when that was the default.
  ZuUInt16* pParent = nullptr;
  ZuUInt16* pSlot = m_keyTree.Set(in_key, out_bExisted, &pParent, &out_firstNew);
  if (!pSlot) return kInvalidIndex;
  out_parent = pParent ? *pParent : kInvalidIndex;
  if (out_bExisted) return *pSlot;
  ZuUInt16 index;
  // Freed items form a chain through gsValue.u, last freed first. After freeing 3 and then 5,
  // m_firstFreeIndex is 5 and item 5 holds 3, so the next two new keys get 5 and then 3.
  if (m_firstFreeIndex != kInvalidIndex) {
    index = m_firstFreeIndex;
    m_firstFreeIndex = (ZuUInt16)(m_items[index].gsValue.u & 0xFFFF);
  } else {
    // 0xFFFF marks a free slot: the 65,536th item would alias.
    ZuGameSyncValueTreeItem* p = m_items.Length() < kMaxItems ? m_items.AddLast() : nullptr;
    if (!p) {
      // The tree already has a slot for the key, but no item stands behind it. It is taken out
      // again without a callback, as there is nothing to free.
      m_keyTree.Unset(in_key);
      return kInvalidIndex;
    }
    ::new (&p->targets) ZuGameSyncTargetArray();
    index = (ZuUInt16)(m_items.Length() - 1);
  }
  // A reused item still holds its chain link in gsValue, so the value must be reset. Its target
  // list was emptied when it was freed.
  ZuGameSyncValueTreeItem& item = m_items[index];
  item.pTransition = nullptr;
  item.gsValue.u = 0;
  item.key = in_key;
  *pSlot = index;
  ++m_uNumLive;
  // Comes after the key and the slot are filled: the hash is taken from the item's key, and a
  // rebuild walks the tree and reads the slot.
  ExactInsert(index);
  return index;
}

// Linear probing. A slot keeps the upper 16 bits of the hash above the 16-bit index: index 5 with
// hash 0x12340007 and mask 15 starts at slot 7 and is stored as 0x12340005. The loop needs a free
// slot to end, which ExactInsert ensures by keeping the table at most half full.
void ZuRTPCKeyIndexTree::ExactPlace(ZuUInt16 in_index) {
  const ZuUInt32 h = HashOf(m_items[in_index].key);
  ZuUInt32 i = h & m_uExactMask;
  while ((ZuUInt16)m_pExact[i] != kInvalidIndex) i = (i + 1) & m_uExactMask;
  m_pExact[i] = (h & 0xFFFF0000u) | in_index;
  ++m_uExactCount;
}

void ZuRTPCKeyIndexTree::ExactInsert(ZuUInt16 in_index) {
  // With 16 slots, eight keys fit; for the ninth, (8 + 1) * 2 = 18 exceeds 16 and the table grows
  // to 32. The size stays a power of two, so that the mask can replace a division.
  if ((m_uExactCount + 1) * 2 > m_uExactMask + 1 || !m_pExact) {
    // Grows by rebuilding from the tree. Without memory the key is simply not indexed: lookups of it
    // walk the tree.
    const ZuUInt32 uSize = m_pExact ? (m_uExactMask + 1) * 2 : 16;
    ZuUInt32* p = (ZuUInt32*)ZU::MemoryMgr::Malloc(ZuMemID_Object, uSize * sizeof(ZuUInt32));
    // The old table is freed only once the new one exists, so a failure leaves it in use with the
    // keys it has. A later rebuild takes in the keys that were left out.
    if (!p) return;
    if (m_pExact) ZU::MemoryMgr::Free(ZuMemID_Object, m_pExact);
    m_pExact = p;
    m_uExactMask = uSize - 1;
    m_uExactCount = 0;
    for (ZuUInt32 i = 0; i < uSize; ++i) m_pExact[i] = kInvalidIndex;
    // The tree already contains the new index; it is skipped here because the call at the end
    // places it, and it would otherwise be in the table twice.
    m_keyTree.ForEachValue([this, in_index](const ZuRTPCKey&, ZuUInt16 in_i) {
      if (in_i != in_index) ExactPlace(in_i);
    });
  }
  ExactPlace(in_index);
}

// Must run while the item still holds its key, since the search starts at that key's hash.
void ZuRTPCKeyIndexTree::ExactRemove(ZuUInt16 in_index) {
  if (!m_pExact) return;
  ZuUInt32 i = HashOf(m_items[in_index].key) & m_uExactMask;
  while ((ZuUInt16)m_pExact[i] != in_index) {
    if ((ZuUInt16)m_pExact[i] == kInvalidIndex) return;  // never indexed
    i = (i + 1) & m_uExactMask;
  }
  // Backward shift: later keys of the run move up so that no probe stops early.
  for (ZuUInt32 j = (i + 1) & m_uExactMask; (ZuUInt16)m_pExact[j] != kInvalidIndex; j = (j + 1) & m_uExactMask) {
    const ZuUInt32 home = HashOf(m_items[(ZuUInt16)m_pExact[j]].key) & m_uExactMask;
    // The entry at j may fill the hole at i when its home does not lie cyclically in (i, j].
    const bool bStays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    // Example with mask 15, the hole at 14 and the entry at 1, so the run wraps: with home 15 the
    // entry stays, as a probe from 15 never passes 14; with home 13 it moves, as a probe from 13
    // would stop at the hole.
    if (bStays) continue;
    m_pExact[i] = m_pExact[j];
    i = j;
  }
  m_pExact[i] = kInvalidIndex;
  --m_uExactCount;
}

// out_parent is the value that takes over if this key goes, with kInvalidIndex standing for the
// default. A missing key gives kInvalidIndex as the result.
ZuUInt16 ZuRTPCKeyIndexTree::FindExact(const ZuRTPCKey& in_key, ZuUInt16& out_parent, bool& out_bChildren) const {
  ZuUInt16* pParent = nullptr;
  out_bChildren = false;
  const ZuUInt16* p = m_keyTree.FindExact(in_key, &pParent, &out_bChildren);
  out_parent = pParent ? *pParent : kInvalidIndex;
  return p ? *p : kInvalidIndex;
}

// Runs as the tree's callback for each value it removes. The order matters: the transition goes
// first, then the exact index entry while the key is intact, and last the value is overwritten by
// the free chain link.
void ZuRTPCKeyIndexTree::FreeItem(ZuUInt16 in_index) {
  ZuGameSyncValueTreeItem& item = m_items[in_index];
  if (ZuGameSyncValueTransition* pT = item.pTransition) {
    // Cleared before Destroy so that the item does not point at freed memory.
    item.pTransition = nullptr;
    pT->Destroy();
  }
  ExactRemove(in_index);
  // Storage kept: the item is reused before the array grows. A running dispatch over it sees the
  // change and stops.
  m_items[in_index].targets.SetEmpty();
  m_items[in_index].gsValue.u = m_firstFreeIndex;
  m_firstFreeIndex = in_index;
  --m_uNumLive;
}

bool ZuRTPCKeyIndexTree::UnsetIf(const ZuRTPCKey& in_key) {
  return m_keyTree.UnsetIf(in_key, [this](ZuUInt16& in_index) { FreeItem(in_index); });
}

void ZuRTPCKeyIndexTree::UnsetMatchingIfNotGlobal(const ZuRTPCKey& in_key) {
  m_keyTree.UnsetMatchingIfNotGlobal(in_key, [this](ZuUInt16& in_index) { FreeItem(in_index); });
}

void ZuRTPCKeyIndexTree::Term() {
  // Transitions are found through the tree, because a freed item has already given up its own.
  m_keyTree.Term([this](ZuUInt16& in_index) {
    if (ZuGameSyncValueTransition* pT = m_items[in_index].pTransition) {
      m_items[in_index].pTransition = nullptr;
      pT->Destroy();
    }
  });
  // Covers the freed items as well, since FreeItem empties a target list but keeps its storage.
  for (ZuUInt32 i = 0; i < m_items.Length(); ++i) {
    m_items[i].targets.Term();
    m_items[i].targets.~ZuGameSyncTargetArray();
  }
  m_items.Term();
  m_firstFreeIndex = kInvalidIndex;
  m_uNumLive = 0;
  if (m_pExact) ZU::MemoryMgr::Free(ZuMemID_Object, m_pExact);
  m_pExact = nullptr;
  m_uExactMask = 0;
  m_uExactCount = 0;
}

// ---- ZuGameSyncBinding

ZuGameSyncBinding* ZuGameSyncBinding::Create(ZuGameSyncID in_leader, ZuGameSyncEntry* in_pFollower,
                                             const ZuRTPCGraphPointInteger* in_pPoints, ZuUInt32 in_uNumPoints) {
  // Returns null unless the table is filled and the binding is registered with the leader; an
  // empty point list counts as a failure.
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(ZuGameSyncBinding));
  if (!p) return nullptr;
  ZuGameSyncBinding* pB = ::new (p) ZuGameSyncBinding();
  pB->m_pFollower = in_pFollower;
  pB->m_LeaderID = in_leader;
  static_assert(sizeof(ZuRTPCGraphPointInteger) == sizeof(ZuRTPCGraphPoint), "one layout for both point forms");
  // The words travel unchanged: a switch's to-value is an ID, not a float.
  const bool bTable =
      in_uNumPoints && pB->m_conversionTable.Set(reinterpret_cast<const ZuRTPCGraphPoint*>(in_pPoints), in_uNumPoints,
                                                 ZuCurveScaling_None) == ZU_Success;
  // Registration comes last, because from then on a change of the leader can arrive and needs the
  // follower and the table in place.
  if (!bTable || !g_pGameSyncMgr || g_pGameSyncMgr->RegisterGameSyncGlobalTarget(in_leader, pB) != ZU_Success) {
    pB->Destroy();
    return nullptr;
  }
  return pB;
}

// Unregisters first, so that the leader does not call a binding whose table is already gone.
void ZuGameSyncBinding::Destroy() {
  if (g_pGameSyncMgr) g_pGameSyncMgr->UnregisterGameSyncGlobalTarget(m_LeaderID, this);
  m_conversionTable.Unset();
  this->~ZuGameSyncBinding();
  ZU::MemoryMgr::Free(ZuMemID_SoundEngine, this);
}

// Passes a change of the leader on to the follower under the same key. No transition parameters
// are given, so the follower's own ramping decides whether the converted value is reached at once.
void ZuGameSyncBinding::OnGameSyncValueChanged(ZuGameSyncID /*in_id*/, const ZuRTPCKey& in_key, ZuReal32 /*in_fOld*/,
                                               ZuReal32 in_fNew) {
  ZuGSValue in;
  in.f = in_fNew;
  bool bExisted;
  m_pFollower->SetValue(in_key, Convert(in), bExisted, nullptr, ZuValueMeaning_Default, false);
}

// What the follower should have at a key, computed from the leader now. Without a manager the
// result is the conversion of 0.
ZuGSValue ZuGameSyncBinding::GetValue(const ZuRTPCKey& in_key) {
  ZuGSValue leader;
  leader.f = 0.f;
  if (g_pGameSyncMgr) g_pGameSyncMgr->GetGameSyncValue(m_LeaderID, in_key, leader.f);
  return Convert(leader);
}

// ---- ZuGameSyncEntry

ZuGameSyncEntry::ZuGameSyncEntry(ZuGameSyncID in_key)
    : pNextItem(nullptr), key(in_key), ramping{ZuTransitionRampingType_None, 0.f, 0.f},
      eBuiltInBinding(BuiltInParam_None), pGameSyncBinding(nullptr) {
  m_gsValueDefault.u = 0;
}

ZuGameSyncEntry::~ZuGameSyncEntry() {
  // The binding goes before the tree, so that no change of the leader reaches an entry being torn
  // down.
  if (pGameSyncBinding) {
    ZuGameSyncBinding* p = pGameSyncBinding;
    pGameSyncBinding = nullptr;
    p->Destroy();
  }
  m_keyTree.Term();
  globalTargets.Term();
  targetsWithoutValues.Term();
}

// Tells the targets on one item's list. For a new item, those that moved in from an any sibling
// get their own former value as the old one, and the others get in_old.
void ZuGameSyncEntry::NotifyItemTargets(ZuUInt16 in_index, const ZuRTPCKey& in_key, ZuGSValue in_old, ZuGSValue in_new) {
  const ZuGameSyncID id = key;
  // Targets that came from a value other than the new item's parent were following their own value.
  const Movers* pMovers = in_index == m_newItemIndex ? m_pNewItemMovers : nullptr;
  // Taken once and cleared before any callback, so that a nested notification does not apply these
  // records to its own targets. The array itself belongs to SetValue and outlives this call.
  m_pNewItemMovers = nullptr;
  m_newItemIndex = ZuRTPCKeyIndexTree::kInvalidIndex;
  // The list is handed over as a lookup instead of a reference, because a callback that adds a key
  // can make m_items grow and move the lists.
  ZuGameSyncTargetArray::DispatchCallbacks(
      [this, in_index] { return &m_keyTree.Item(in_index).targets; },
      [&](IZuGameSyncTarget* in_pTarget) {
        ZuGSValue old = in_old;
        if (pMovers)
          for (ZuUInt32 i = 0; i < pMovers->Length(); ++i)
            if ((*pMovers)[i].pTarget == in_pTarget) old = (*pMovers)[i].old;
        // Example: the parent had 1, a mover followed 3, and the new item is 3. The parent's
        // former targets hear 1 to 3, and the mover hears nothing.
        if (old.u != in_new.u) in_pTarget->OnGameSyncValueChanged(id, in_key, AsFloat(old), AsFloat(in_new));
      });
}

// Tells targets that changed lists, unless they went to in_skipIndex, whose dispatch has already
// told them. Passing -1 skips nobody: indices widen to 0 or more, and kInvalidIndex, meaning the
// default list, becomes 65535.
void ZuGameSyncEntry::TellMovers(const Movers& in_movers, ZuInt32 in_skipIndex) {
  const ZuGameSyncID id = key;
  for (ZuUInt32 i = 0; i < in_movers.Length(); ++i) {
    const Mover m = in_movers[i];
    if ((ZuInt32)m.to == in_skipIndex) continue;
    // Through the list it is on now: a mover that went away meanwhile is on none and is not called.
    ZuGameSyncTargetArray::DispatchCallbacks([this, m] { return TargetsOf(m.to); },
                                             [&](IZuGameSyncTarget* in_pTarget) {
                                               if (in_pTarget != m.pTarget) return;
                                               // Read at the time of the call, since an earlier
                                               // callback may have set the value again.
                                               const ZuGSValue now = ValueOf(m.to);
                                               if (now.u == m.old.u) return;
                                               ZuRTPCKey at = in_pTarget->GetGameSyncTargetRtpcKey();
                                               m_keyTree.FindBestMatch(at);
                                               in_pTarget->OnGameSyncValueChanged(id, at, AsFloat(m.old), AsFloat(now));
                                             });
  }
}

namespace {
// The key's fields 1 to in_level, the rest any.
ZuRTPCKey PrefixOf(const ZuRTPCKey& in_key, int in_level) {
  // At the last level nothing follows that could be opened up, so the key is returned whole.
  ZuRTPCKey k = in_key;
  if (in_level < ZuRTPCKeyLevels::kNumLevels) ZuRTPCKeyLevels::SetAnyFrom(k, in_level + 1);
  return k;
}
// A new or pruned node at level in_level of the key's path moves targets to or from values under the
// any child beside it, when the node's field is not any (the voice level has no any child).
bool TouchesAnySibling(const ZuRTPCKey& in_key, int in_level) {
  // A level beyond the key's depth means that no node was added or pruned: the path was there
  // already, and only its value comes or goes.
  return in_level < ZuRTPCKeyLevels::kNumLevels && in_level <= ZuRTPCKeyLevels::Depth(in_key) &&
         ZuRTPCKeyLevels::Field(in_key, in_level) != ZuRTPCKeyLevels::Any(in_level);
}
ZuRTPCKey AnySiblingPath(const ZuRTPCKey& in_key, int in_level) {
  ZuRTPCKey k = PrefixOf(in_key, in_level);
  ZuRTPCKeyLevels::SetField(k, in_level, ZuRTPCKeyLevels::Any(in_level));
  return k;
}
}  // namespace

// Gives a newly created item the targets that now match it best. With in_bMove false it only makes
// room, so SetValue can do everything that may fail first and call again to move. Room is checked
// before the first move, so a failure leaves every target where it was.
ZURESULT ZuGameSyncEntry::AdoptTargets(const ZuRTPCKey& in_key, ZuUInt16 in_index, ZuUInt16 in_parent,
                                       int in_firstNew, Movers* io_pMovers, bool in_bMove) {
  // Only targets whose walk reaches the new path's first new node can change: those within its prefix.
  const ZuRTPCKey prefix = PrefixOf(in_key, in_firstNew);
  auto within = [&prefix](IZuGameSyncTarget* in_pTarget) {
    return ZuRTPCKeyLevels::IsWithin(in_pTarget->GetGameSyncTargetRtpcKey(), prefix);
  };
  // Counted after the key was put in the tree, so BestMatchOf already finds the new item.
  ZuUInt32 uToNew = TargetsOf(in_parent)->CountMatching(
      [&](IZuGameSyncTarget* in_pTarget) { return within(in_pTarget) && BestMatchOf(in_pTarget) == in_index; });
  // Targets under the any sibling with this field now walk into the new node: to the new item, or
  // back to the parent's value when the rest of the path does not match them.
  const bool bSiblings = TouchesAnySibling(in_key, in_firstNew);
  const ZuRTPCKey siblings = bSiblings ? AnySiblingPath(in_key, in_firstNew) : ZuRTPCKey();
  ZuUInt32 uFromSiblings = 0;
  if (bSiblings)
    m_keyTree.ForEachValueUnder(siblings, in_firstNew, [&](const ZuRTPCKey&, ZuUInt16 in_i) {
      uFromSiblings += m_keyTree.Item(in_i).targets.CountMatching(within);
    });
  // A sibling's target may land on either list, so both get room for all of them. With 2 from the
  // parent and 3 from siblings, the new item reserves 5, the parent 3 and the movers 3.
  if (m_keyTree.Item(in_index).targets.ReserveExtra(uToNew + uFromSiblings) != ZU_Success ||
      TargetsOf(in_parent)->ReserveExtra(uFromSiblings) != ZU_Success ||
      (io_pMovers && io_pMovers->ReserveExtra(uFromSiblings) != ZU_Success))
    return ZU_InsufficientMemory;
  if (!in_bMove) return ZU_Success;
  // These are not recorded as movers: they followed the parent's value, which is what SetValue
  // passes as the old value anyway.
  TargetsOf(in_parent)->MoveMatchingTo(
      m_keyTree.Item(in_index).targets,
      [&](IZuGameSyncTarget* in_pTarget) { return within(in_pTarget) && BestMatchOf(in_pTarget) == in_index; });
  if (bSiblings)
    m_keyTree.ForEachValueUnder(siblings, in_firstNew, [&](const ZuRTPCKey&, ZuUInt16 in_i) {
      const ZuGSValue old = m_keyTree.Item(in_i).gsValue;
      m_keyTree.Item(in_i).targets.MoveEachTo([&](IZuGameSyncTarget* in_pTarget) -> ZuGameSyncTargetArray* {
        // Null leaves the target on its present list.
        if (!within(in_pTarget)) return nullptr;
        const ZuUInt16 to = BestMatchOf(in_pTarget);
        // Keeps the value the target followed until now, which can no longer be told from its new
        // list.
        if (io_pMovers) io_pMovers->AddLast(Mover{in_pTarget, old, to});
        return TargetsOf(to);
      });
    });
  return ZU_Success;
}

// Removes a key and hands its targets to the values that apply afterwards. A missing key gives
// ZU_Fail; lack of room gives ZU_InsufficientMemory with the key and the lists' contents
// unchanged. in_bTell asks for targets that end up under an any sibling to be told of the
// difference.
ZURESULT ZuGameSyncEntry::RemoveKey(const ZuRTPCKey& in_key, bool in_bTell) {
  Changed();
  ZuUInt16 parent;
  bool bChildren;
  const ZuUInt16 index = m_keyTree.FindExact(in_key, parent, bChildren);
  if (index == ZuRTPCKeyIndexTree::kInvalidIndex) return ZU_Fail;
  // Asked before the removal, while the path still exists. A level beyond the key's depth means
  // that no node goes, for instance because others still need it.
  const int prunedFrom = m_keyTree.UnsetPrunesFrom(in_key);
  const bool bPruned = prunedFrom <= ZuRTPCKeyLevels::Depth(in_key);
  // Targets whose walk went through the pruned nodes now take the any sibling, if there is one.
  const ZuRTPCKey prefix = PrefixOf(in_key, prunedFrom);
  auto within = [&prefix](IZuGameSyncTarget* in_pTarget) {
    return ZuRTPCKeyLevels::IsWithin(in_pTarget->GetGameSyncTargetRtpcKey(), prefix);
  };
  const ZuUInt32 uOwn = m_keyTree.Item(index).targets.Length();
  // The parent's targets within the pruned path had walked into it and fallen back; without it
  // they may match a value under the any sibling.
  const ZuUInt32 uParent = bPruned ? TargetsOf(parent)->CountMatching(within) : 0;
  const bool bSiblings = bPruned && TouchesAnySibling(in_key, prunedFrom);
  const ZuRTPCKey siblings = bSiblings ? AnySiblingPath(in_key, prunedFrom) : ZuRTPCKey();
  // Room first (where a target may land, for as many as may come), so that none is lost on the way.
  bool bRoom = TargetsOf(parent)->ReserveExtra(uOwn) == ZU_Success;
  if (bSiblings)
    m_keyTree.ForEachValueUnder(siblings, prunedFrom, [&](const ZuRTPCKey&, ZuUInt16 in_i) {
      // Which sibling value a target will match is known only after the prune, so each list gets
      // room for all: 2 own targets and 1 of the parent make 3 places on each.
      bRoom = bRoom && m_keyTree.Item(in_i).targets.ReserveExtra(uOwn + uParent) == ZU_Success;
    });
  Movers movers;
  if (bSiblings && in_bTell && movers.ReserveExtra(uOwn + uParent) != ZU_Success) bRoom = false;
  if (!bRoom) {
    movers.Term();
    return ZU_InsufficientMemory;
  }
  // All targets wait on the parent's list while the key goes. Only after UnsetIf does BestMatchOf
  // see the pruned tree and give the final place.
  m_keyTree.Item(index).targets.MoveAllTo(*TargetsOf(parent));
  m_keyTree.UnsetIf(in_key);
  if (bSiblings) {
    // The parent's value is the right old value for the item's own targets too: when in_bTell is
    // set, FallbackToBroaderScope has already brought the item to it.
    const ZuGSValue old = ValueOf(parent);
    TargetsOf(parent)->MoveEachTo([&](IZuGameSyncTarget* in_pTarget) -> ZuGameSyncTargetArray* {
      if (!within(in_pTarget)) return nullptr;
      const ZuUInt16 to = BestMatchOf(in_pTarget);
      if (to == parent) return nullptr;
      if (in_bTell) movers.AddLast(Mover{in_pTarget, old, to});
      return TargetsOf(to);
    });
    // The list is empty when nobody is to be told, and then this does nothing.
    TellMovers(movers, -1);
  }
  movers.Term();
  return ZU_Success;
}

void ZuGameSyncEntry::NotifyGlobalTargets(const ZuRTPCKey& in_key, ZuGSValue in_old, ZuGSValue in_new) {
  const ZuGameSyncID id = key;
  globalTargets.DispatchCallbacks([&](IZuGameSyncGlobalTarget* in_pTarget) {
    in_pTarget->OnGameSyncValueChanged(id, in_key, AsFloat(in_old), AsFloat(in_new));
  });
}

// Returns true when a ramp now leads to the new value, and false when the caller has to store the
// value itself. The target is worked out as an absolute value, the duration as the longer of the
// requested time and the entry's own ramping, and a running ramp is redirected rather than
// replaced.
bool ZuGameSyncEntry::HandleTransition(ZuUInt16 in_index, const ZuRTPCKey& in_key, ZuGSValue in_prev, ZuGSValue in_new,
                                       const ZuGameSyncTransitionParams* in_pParams, ZuValueMeaning in_eMeaning,
                                       bool in_bExisted, bool& io_bUnsetWhenDone) {
  ZuGameSyncValueTreeItem* pItem = &m_keyTree.Item(in_index);
  ZuGameSyncValueTransition* pT = pItem->pTransition;
  bool bApplies;
  if (in_pParams) {
    // This governs only the entry's own ramping; a transition time in the parameters counts either
    // way. A new item ramps from the broader value only if transitions across scopes are allowed.
    bApplies = !in_pParams->bBypassInterpolation && (in_bExisted || in_pParams->bAllowTransitionsAcrossScopes);
  } else {
    if (ramping.type == ZuTransitionRampingType_None) {
      // A value set at once ends a running ramp, which would otherwise overwrite it with its next
      // step. The ramp's own step comes through here as well and must not stop itself.
      if (pT && !pT->m_bIsUpdatingTransition) pT->Stop();
      return false;
    }
    bApplies = true;
  }
  // This value is a step of the running ramp, so it is stored as it is.
  if (pT && pT->m_bIsUpdatingTransition) return false;
  const bool bRunning = pT && pT->IsRunning();

  const ZuReal32 start = in_prev.f;
  ZuReal32 target = in_new.f;
  // An offset counts from where a running ramp is heading, not from its current value: ramping to
  // 10 and now at 4, an offset of 5 gives 15, not 9.
  if (in_eMeaning == ZuValueMeaning_Offset) target += bRunning ? pT->m_pTransition->m_fTargetValue : start;

  ZuInt64 minTime = 0;
  if (bApplies && ramping.type != ZuTransitionRampingType_None && target != start) {
    const bool bRising = target > start;
    // Here the duration is fixed whatever the distance: 0.5 becomes 500 ms.
    if (ramping.type == ZuTransitionRampingType_FilteringOverTime) {
      minTime = (ZuInt64)((bRising ? ramping.fUp : ramping.fDown) * 1000.f);
    } else if (ramping.type == ZuTransitionRampingType_SlewRate) {
      // Here the rate is fixed, in units per second: from 2 to 12 at 20 takes 10 * 1000 / 20 = 500
      // ms.
      if (bRising && ramping.fUp != 0.f)
        minTime = (ZuInt64)((target - start) * 1000.f / ramping.fUp);
      else if (ramping.fDown != 0.f)
        minTime = (ZuInt64)((start - target) * 1000.f / ramping.fDown);
    }
  }
  ZuInt64 time = in_pParams && in_pParams->pTransParams ? (ZuInt64)in_pParams->pTransParams->TransitionTime : 0;
  // The longer time wins: a requested 200 ms with 500 ms from the ramping gives 500 ms.
  if (minTime > time) time = minTime;
  const ZuCurveInterpolation eCurve =
      in_pParams && in_pParams->pTransParams ? in_pParams->pTransParams->eFadeCurve : ZuCurveInterpolation_Linear;

  CZuTransition* pTransition = nullptr;
  // A new ramp needs a distance to cover, but a running one is redirected even when the target
  // equals the current value.
  if (time > 0 && g_pTransitionManager && (bRunning || target != start)) {
    // Limits the 64-bit time before it is narrowed to ZuTimeMs; a steep distance at a tiny rate
    // can exceed the range.
    if (time > 0x7FFFFFFF) time = 0x7FFFFFFF;
    if (bRunning) {
      // The offset is already contained in target, so the manager must take it as absolute.
      g_pTransitionManager->ChangeParameter(pT->m_pTransition, TransTarget_RTPC, target, (ZuTimeMs)time, eCurve,
                                            ZuValueMeaning_Default);
      pTransition = pT->m_pTransition;
    } else {
      // The transition object stays with the item after a ramp ends and is used again for the next
      // one.
      if (!pT) {
        pT = ZuGameSyncValueTransition::Create(this, in_key);
        pItem = &m_keyTree.Item(in_index);
        pItem->pTransition = pT;
      }
      if (pT) {
        TransitionParameters params;
        params.pUser = pT;
        params.eTarget = TransTarget_RTPC;
        params.fStartValue = start;
        params.fTargetValue = target;
        params.lDuration = (ZuTimeMs)time;
        params.eFadeCurve = eCurve;
        params.eChangeReason = ZuDelta_RTPC;
        params.bdBs = false;
        params.bUseReciprocalCurve = false;
        params.bUseFiltering = ramping.type == ZuTransitionRampingType_FilteringOverTime;
        pTransition = g_pTransitionManager->AddTransitionToList(params, CZuTransitionManager::TC_Fade);
        pT->m_pTransition = pTransition;
      }
    }
  }
  // Reached when no time is needed, no manager exists or memory is short. An older ramp is stopped
  // so that it cannot overwrite the value the caller now stores.
  if (!pTransition) {
    if (pT) pT->Stop();
    return false;
  }
  // The ramp removes the value when it ends, if asked.
  pT->m_bUnsetWhenDone = io_bUnsetWhenDone;
  // The request has passed to the ramp; left set, it would make the caller remove the item at
  // once.
  io_bUnsetWhenDone = false;
  return true;
}

// Stores a value or starts a ramp to it, and tells the item's own targets. The result is true when
// the caller must now remove the item; it is not removed here, because the callers still notify
// others first.
bool ZuGameSyncEntry::SetItemValue(ZuUInt16 in_index, const ZuRTPCKey& in_key, ZuGSValue in_prev, ZuGSValue in_new,
                                   const ZuGameSyncTransitionParams* in_pParams, ZuValueMeaning in_eMeaning,
                                   bool in_bExisted, bool& io_bUnsetWhenDone, bool& out_bChanged, ZuGSValue& out_value,
                                   bool& out_bRamped) {
  Changed();
  out_bChanged = false;
  out_bRamped = HandleTransition(in_index, in_key, in_prev, in_new, in_pParams, in_eMeaning, in_bExisted,
                                 io_bUnsetWhenDone);
  if (out_bRamped) {
    // A new item shows what its key saw until the ramp's first step.
    m_keyTree.Item(in_index).gsValue = in_prev;
    out_value = in_prev;
  } else {
    ZuGSValue v = in_new;
    if (in_eMeaning == ZuValueMeaning_Offset) v.f = in_new.f + in_prev.f;
    m_keyTree.Item(in_index).gsValue = v;
    out_value = v;
    if (v.u != in_prev.u) {
      out_bChanged = true;
      NotifyItemTargets(in_index, in_key, in_prev, v);
      // Read back because a target may have set the value again from its callback, and the global
      // targets should hear the latest one.
      out_value = m_keyTree.Item(in_index).gsValue;
    }
  }
  // Looked up after the notification, which may have moved the items.
  ZuGameSyncTargetArray& targets = m_keyTree.Item(in_index).targets;
  if (io_bUnsetWhenDone) {
    // The list is still being walked further up the stack, so the removal is only noted.
    if (targets.IsDispatching()) {
      targets.SetScheduledForDestruction(true);
      return false;
    }
    return true;
  }
  // Picks up a removal noted during a dispatch, once no dispatch over this list remains.
  return targets.IsScheduledForDestruction() && !targets.IsDispatching();
}

// Brings an item to the broader value and then drops it, in that order, so that its targets hear
// of one ordinary change and the removal adds no jump. With 5 here and 2 in the broader scope they
// hear 5 to 2, then move to the broader list. Returns true only when the key is gone.
bool ZuGameSyncEntry::FallbackToBroaderScope(ZuUInt16 in_index, ZuUInt16 in_fallback, const ZuRTPCKey& in_key,
                                             const ZuGameSyncTransitionParams* in_pParams) {
  const ZuGSValue broader =
      in_fallback == ZuRTPCKeyIndexTree::kInvalidIndex ? m_gsValueDefault : m_keyTree.Item(in_fallback).gsValue;
  const ZuGSValue current = m_keyTree.Item(in_index).gsValue;
  bool bStay = false;
  if (broader.u != current.u) {
    // If a ramp starts, it takes this request over and the item goes after its last step; until
    // then it has to stay.
    bool bUnset = true;
    bool bChanged, bRamped;
    ZuGSValue result;
    SetItemValue(in_index, in_key, current, broader, in_pParams, ZuValueMeaning_Independent, true, bUnset, bChanged,
                 result, bRamped);
    if (bChanged) NotifyGlobalTargets(in_key, current, result);
    bStay = bRamped;
  }
  ZuGameSyncTargetArray& targets = m_keyTree.Item(in_index).targets;
  if (targets.IsDispatching()) {
    targets.SetScheduledForDestruction(true);
    bStay = true;
  }
  if (bStay) return false;
  // Without room to move the targets the value stays.
  return RemoveKey(in_key, true) == ZU_Success;
}

ZURESULT ZuGameSyncEntry::SetValue(const ZuRTPCKey& in_key, ZuGSValue in_value, bool& out_bAlreadyExisted,
                                   const ZuGameSyncTransitionParams* in_pParams, ZuValueMeaning in_eMeaning,
                                   bool in_bUnsetWhenDone) {
  Changed();
  ZuUInt16 parent;
  int firstNew;
  const ZuUInt16 index = m_keyTree.Set(in_key, out_bAlreadyExisted, parent, firstNew);
  if (index == ZuRTPCKeyIndexTree::kInvalidIndex) return ZU_InsufficientMemory;
  const bool bExisted = out_bAlreadyExisted;
  Movers movers;
  if (!bExisted) {
    // The scope record and the room for the adopted targets come first, so that a failure leaves
    // nothing behind and nobody told.
    if (AdoptTargets(in_key, index, parent, firstNew, &movers, false) != ZU_Success ||
        !CZuGameSyncScope::AddGameSyncScopeUser(key, in_key) ||
        AdoptTargets(in_key, index, parent, firstNew, &movers, true) != ZU_Success) {
      movers.Term();
      // No target has moved at this point, since AdoptTargets makes room before it moves the first
      // one.
      m_keyTree.UnsetIf(in_key);
      return ZU_InsufficientMemory;
    }
    // Left in members for NotifyItemTargets, which SetItemValue reaches without passing them
    // along.
    if (!movers.IsEmpty()) {
      m_pNewItemMovers = &movers;
      m_newItemIndex = index;
    }
  }
  // What the key saw until now: its own value, else the parent's, else the default. With a broader
  // value of 2, setting 5 on a new key is told as 2 to 5, and an offset of 5 gives 7.
  const ZuGSValue prev = bExisted ? m_keyTree.Item(index).gsValue
                         : parent != ZuRTPCKeyIndexTree::kInvalidIndex ? m_keyTree.Item(parent).gsValue
                                                                        : m_gsValueDefault;
  bool bUnset = in_bUnsetWhenDone;
  bool bChanged, bRamped;
  ZuGSValue result;
  const bool bUnsetNow =
      SetItemValue(index, in_key, prev, in_value, in_pParams, in_eMeaning, bExisted, bUnset, bChanged, result, bRamped);
  // A ramp or an unchanged value leads to no dispatch, and then these are still set; they must not
  // outlive the local array.
  m_pNewItemMovers = nullptr;
  m_newItemIndex = ZuRTPCKeyIndexTree::kInvalidIndex;
  // Movers into the new item were told by its dispatch, when there was one.
  if (!movers.IsEmpty()) TellMovers(movers, bChanged ? (ZuInt32)index : -1);
  movers.Term();
  if (bChanged) NotifyGlobalTargets(in_key, prev, result);
  if (bUnsetNow) {
    // The item may have been removed by a target meanwhile; find it again.
    bool bChildren;
    ZuUInt16 fallback;
    const ZuUInt16 current = m_keyTree.FindExact(in_key, fallback, bChildren);
    if (current != ZuRTPCKeyIndexTree::kInvalidIndex) {
      // Cleared first, since the fallback goes through SetItemValue again and makes its own
      // decision about the removal.
      m_keyTree.Item(current).targets.SetScheduledForDestruction(false);
      FallbackToBroaderScope(current, fallback, in_key, nullptr);
    }
  }
  return ZU_Success;
}

// No parameters are passed: the transition's updating flag keeps this from starting another ramp,
// and in_bUnsetWhenDone is set only with the last step.
ZURESULT ZuGameSyncEntry::SetValueFromTransition(const ZuRTPCKey& in_key, ZuGSValue in_value, bool in_bUnsetWhenDone) {
  bool bExisted;
  return SetValue(in_key, in_value, bExisted, nullptr, ZuValueMeaning_Default, in_bUnsetWhenDone);
}

ZURESULT ZuGameSyncEntry::UnsetValue(const ZuRTPCKey& in_key, const ZuGameSyncTransitionParams* in_pParams,
                                     bool in_bFallBack) {
  Changed();
  if (in_bFallBack) {
    ZuUInt16 fallback;
    bool bChildren;
    const ZuUInt16 index = m_keyTree.FindExact(in_key, fallback, bChildren);
    if (index == ZuRTPCKeyIndexTree::kInvalidIndex) return ZU_Fail;
    // Done, or deferred until a ramp or a dispatch ends.
    FallbackToBroaderScope(index, fallback, in_key, in_pParams);
    return ZU_Success;
  }
  // Without fallback the key goes at once and nobody is told.
  return RemoveKey(in_key, false);
}

void ZuGameSyncEntry::UnsetValuesMatching(const ZuRTPCKey& in_key) {
  Changed();
  // The removed values' targets are handed on, not dropped: they go to the values that apply to them
  // afterwards (first parked without value, for which room is made before anything goes).
  ZuUInt32 uTargets = 0;
  m_keyTree.ForEachMatching(in_key, [&](ZuUInt16& in_i) { uTargets += m_keyTree.Item(in_i).targets.Length(); });
  if (uTargets && targetsWithoutValues.ReserveExtra(uTargets) == ZU_Success)
    m_keyTree.ForEachMatching(in_key, [&](ZuUInt16& in_i) { m_keyTree.Item(in_i).targets.MoveAllTo(targetsWithoutValues); });
  m_keyTree.UnsetMatchingIfNotGlobal(in_key);
  // Pruned nodes turn walks elsewhere for any target of a removed game object's values.
  const CZuRegisteredObj* pObj = in_key.pGameObj;
  // Moves the targets of one list to their best match in the tree as it now is. Targets without a
  // game object stay, as do those of other objects when in_key names one.
  auto rehome = [&](ZuGameSyncTargetArray& io_list, ZuUInt16 in_own) {
    io_list.MoveEachTo([&](IZuGameSyncTarget* in_pTarget) -> ZuGameSyncTargetArray* {
      const CZuRegisteredObj* p = in_pTarget->GetGameSyncTargetRtpcKey().pGameObj;
      if (!p || (pObj && p != pObj)) return nullptr;
      const ZuUInt16 to = BestMatchOf(in_pTarget);
      if (to == in_own) return nullptr;
      // A list that cannot grow drops the target (memory short only): it is then on no list, and
      // its removal finds nothing rather than a stale entry.
      return TargetsOf(to);
    });
  };
  // Values that remain may hold targets whose walk has changed, and the parked targets follow
  // afterwards. A target moved to a list still to be visited stays there, as it is already on its
  // best match.
  m_keyTree.ForEachValue([&](const ZuRTPCKey&, ZuUInt16 in_i) { rehome(m_keyTree.Item(in_i).targets, in_i); });
  rehome(targetsWithoutValues, ZuRTPCKeyIndexTree::kInvalidIndex);
}

// False means that no value matches, but out_value is still filled, with the default.
bool ZuGameSyncEntry::GetValue(ZuRTPCKey& io_key, ZuGSValue& out_value) const {
  const ZuUInt16 index = m_keyTree.FindBestMatch(io_key);
  if (index == ZuRTPCKeyIndexTree::kInvalidIndex) {
    out_value = m_gsValueDefault;
    return false;
  }
  out_value = m_keyTree.Item(index).gsValue;
  return true;
}

void ZuGameSyncEntry::SetDefaultValue(ZuGSValue in_value) {
  Changed();
  const ZuGSValue old = m_gsValueDefault;
  m_gsValueDefault = in_value;
  // Targets with a matching value do not see the default, so only the list without values is told.
  if (old.u == in_value.u || targetsWithoutValues.IsEmpty()) return;
  const ZuGameSyncID id = key;
  const ZuRTPCKey global;
  targetsWithoutValues.DispatchCallbacks([&](IZuGameSyncTarget* in_pTarget) {
    in_pTarget->OnGameSyncValueChanged(id, global, AsFloat(old), AsFloat(in_value));
  });
}

// Only attaches the target; it is not told the current value. The key is copied because
// FindBestMatch works on the key it is given.
ZURESULT ZuGameSyncEntry::AddTarget(IZuGameSyncTarget* in_pTarget) {
  ZuRTPCKey k = in_pTarget->GetGameSyncTargetRtpcKey();
  return TargetsOf(m_keyTree.FindBestMatch(k))->Add(in_pTarget);
}

// Goes by the key the target reports now, so that key must stay the same while the target is
// attached, or the wrong list is searched.
ZURESULT ZuGameSyncEntry::RemoveTarget(IZuGameSyncTarget* in_pTarget) {
  // Every target sits on its best match's list (values coming and going move them).
  return TargetsOf(BestMatchOf(in_pTarget))->Remove(in_pTarget);
}

// Searches every list instead of trusting the best match, at the cost of a walk over all values.
bool ZuGameSyncEntry::HasTarget(IZuGameSyncTarget* in_pTarget) const {
  bool bFound = targetsWithoutValues.Contains(in_pTarget);
  m_keyTree.ForEachValue([&](const ZuRTPCKey&, ZuUInt16 in_index) {
    bFound = bFound || m_keyTree.Item(in_index).targets.Contains(in_pTarget);
  });
  return bFound;
}

// Null means either that the target is on no list or that it follows the default; HasTarget tells
// the two apart. Otherwise the result points to out_key.
const ZuRTPCKey* ZuGameSyncEntry::AttachedKey(IZuGameSyncTarget* in_pTarget, ZuRTPCKey& out_key) const {
  if (targetsWithoutValues.Contains(in_pTarget)) return nullptr;
  const ZuRTPCKey* pFound = nullptr;
  m_keyTree.ForEachValue([&](const ZuRTPCKey& in_key, ZuUInt16 in_index) {
    if (!pFound && m_keyTree.Item(in_index).targets.Contains(in_pTarget)) {
      out_key = in_key;
      pFound = &out_key;
    }
  });
  return pFound;
}

// Creates a key without giving it a value: a new item starts at zero, its targets move over, and
// nobody is told. Nothing that may fail lies between making room and moving, so one call to
// AdoptTargets is enough.
ZURESULT ZuGameSyncEntry::SetKey(const ZuRTPCKey& in_key) {
  Changed();
  bool bExisted;
  ZuUInt16 parent;
  int firstNew;
  const ZuUInt16 index = m_keyTree.Set(in_key, bExisted, parent, firstNew);
  if (index == ZuRTPCKeyIndexTree::kInvalidIndex) return ZU_InsufficientMemory;
  if (!bExisted && AdoptTargets(in_key, index, parent, firstNew, nullptr, true) != ZU_Success) {
    m_keyTree.UnsetIf(in_key);
    return ZU_InsufficientMemory;
  }
  return ZU_Success;
}

// Targets are moved silently. The key stays if there is no room to move them.
void ZuGameSyncEntry::UnsetKey(const ZuRTPCKey& in_key) { RemoveKey(in_key, false); }

// Takes over the binding: the entry destroys it when another replaces it or when the entry itself
// ends. Null removes the present binding.
void ZuGameSyncEntry::Bind(ZuGameSyncBinding* in_pBinding) {
  Changed();
  if (in_pBinding == pGameSyncBinding) return;
  ZuGameSyncBinding* pOld = pGameSyncBinding;
  pGameSyncBinding = in_pBinding;
  if (pOld) {
    // The old binding must live through the refresh, which asks it what targets without values saw
    // before.
    RefreshBoundValueForAllTargets(pOld);
    pOld->Destroy();
    return;
  }
  // in_pBinding is not null here: without an old binding, null would have equalled
  // pGameSyncBinding above.
  const ZuGSValue old = m_gsValueDefault;
  ZuGSValue leaderDefault;
  leaderDefault.f = 0.f;
  if (g_pGameSyncMgr) g_pGameSyncMgr->GetDefaultGameSyncValue(in_pBinding->m_LeaderID, leaderDefault.f);
  const ZuGSValue now = in_pBinding->Convert(leaderDefault);
  m_gsValueDefault = now;
  if (now.u != old.u && !targetsWithoutValues.IsEmpty()) {
    const ZuGameSyncID id = key;
    const ZuRTPCKey global;
    targetsWithoutValues.DispatchCallbacks([&](IZuGameSyncTarget* in_pTarget) {
      in_pTarget->OnGameSyncValueChanged(id, global, AsFloat(old), AsFloat(now));
    });
  }
  // The default already follows the leader's default and has been told, so the refresh compares
  // against it instead of an old binding.
  RefreshBoundValueForAllTargets(nullptr);
}

// Sets every key's value again from the present binding, then tells targets without a value of
// their own if what they see has changed.
void ZuGameSyncEntry::RefreshBoundValueForAllTargets(ZuGameSyncBinding* in_pOldBinding) {
  // The keys first: setting values while walking the tree would change it under the walk.
  ZuArray<ZuRTPCKey, const ZuRTPCKey&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> keys;
  m_keyTree.ForEachValue([&keys](const ZuRTPCKey& in_key, ZuUInt16) { keys.AddLast(in_key); });
  for (ZuUInt32 i = 0; i < keys.Length(); ++i) {
    const ZuRTPCKey k = keys[i];
    ZuGSValue v;
    if (pGameSyncBinding) {
      v = pGameSyncBinding->GetValue(k);
    } else {
      ZuUInt16 parent;
      bool bChildren;
      const ZuUInt16 index = m_keyTree.FindExact(k, parent, bChildren);
      // The key may have been removed by a target told during an earlier round.
      if (index == ZuRTPCKeyIndexTree::kInvalidIndex) continue;
      v = m_keyTree.Item(index).gsValue;
    }
    bool bExisted;
    SetValue(k, v, bExisted, nullptr, ZuValueMeaning_Default, false);
  }
  keys.Term();
  const ZuGameSyncID id = key;
  targetsWithoutValues.DispatchCallbacks([&](IZuGameSyncTarget* in_pTarget) {
    const ZuRTPCKey k = in_pTarget->GetGameSyncTargetRtpcKey();
    // Even without a value in this entry, a target sees what the leader has at the target's own
    // key, so old and new are worked out for each target instead of once for the list.
    const ZuGSValue oldV = in_pOldBinding ? in_pOldBinding->GetValue(k) : m_gsValueDefault;
    const ZuGSValue newV = pGameSyncBinding ? pGameSyncBinding->GetValue(k) : m_gsValueDefault;
    if (oldV.u != newV.u) in_pTarget->OnGameSyncValueChanged(id, k, AsFloat(oldV), AsFloat(newV));
  });
}

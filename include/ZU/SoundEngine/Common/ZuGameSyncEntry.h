// One game sync's values at every scope where one was set: a narrower scope overrides a broader one,
// changes may ramp, and each follower (target) sits on the one value that applies to its own key, so
// that a change reaches exactly the targets it concerns. A game sync may also follow another one through
// a curve (a binding).
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuGameSyncTarget.h"
#include "ZU/SoundEngine/Common/ZuNotificationSafeArray.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuRTPCKeyTree.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuTransition;
class ZuGameSyncEntry;

enum ZuTransitionRampingType : ZuUInt32 {
  ZuTransitionRampingType_None = 0,
  ZuTransitionRampingType_SlewRate = 1,
  ZuTransitionRampingType_FilteringOverTime = 2,
};

struct ZuTransitionRamping {
  ZuTransitionRampingType type;
  ZuReal32 fUp;
  ZuReal32 fDown;
};

// How one change is made. pTransParams null: time 0, curve Linear.
struct ZuGameSyncTransitionParams {
  const TransParamsBase* pTransParams;
  bool bBypassInterpolation;
  bool bAllowTransitionsAcrossScopes;
};

typedef ZuNotificationSafeArray<IZuGameSyncTarget*> ZuGameSyncTargetArray;
typedef ZuNotificationSafeArray<IZuGameSyncGlobalTarget*> ZuGameSyncGlobalTargetArray;

// The ramp of one value: a user of a transition of the transition manager, writing each step back to
// the entry at its key.
class ZuGameSyncValueTransition final : public ITransitionable {
 public:
  static ZuGameSyncValueTransition* Create(ZuGameSyncEntry* in_pEntry, const ZuRTPCKey& in_key);
  // Stops the ramp (its unset when done is dropped) and frees the object.
  void Destroy();

  void TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) override;

  bool IsRunning() const { return m_pTransition != nullptr; }
  // Stops a running ramp, if any; the object stays.
  void Stop();

  ZuGameSyncEntry* m_pGameSyncEntry;
  CZuTransition* m_pTransition;
  // The whole key: a ramp of a value at a MIDI or voice scope writes back to that scope.
  ZuRTPCKey m_rtpcKey;
  bool m_bUnsetWhenDone;
  bool m_bIsUpdatingTransition;
  bool* m_pbDestroyed;  // set to true by Destroy while a step is being written

 private:
  ZuGameSyncValueTransition() {}
  ~ZuGameSyncValueTransition() {}
};

// One value at one key.
struct ZuGameSyncValueTreeItem {
  ZuGameSyncValueTransition* pTransition;
  ZuGameSyncTargetArray targets;
  ZuGSValue gsValue;
  ZuRTPCKey key;  // where it is stored, for the exact-key index
};
template <>
struct ZuIsTriviallyRelocatable<ZuGameSyncValueTreeItem> : std::true_type {};

// The values of one game sync: a key tree of 16-bit indexes into one array of items. Freed items are
// chained through the first 16 bits of their value word and reused first.
class ZuRTPCKeyIndexTree {
 public:
  static constexpr ZuUInt16 kInvalidIndex = 0xFFFF;
  static constexpr ZuUInt32 kMaxItems = 0xFFFF;  // indexes 0 to 65,534; 0xFFFF is the free mark

  ZuRTPCKeyIndexTree() : m_firstFreeIndex(kInvalidIndex) {}
  ~ZuRTPCKeyIndexTree() { Term(); }

  // The item of the key, created when new (value 0, no targets). kInvalidIndex when out of memory or
  // when every index is in use, with the key removed again. out_parent: the item of the closest set
  // value above the key, or kInvalidIndex.
  // out_firstNew: the first level whose node the key's path needed (depth + 1: none).
  ZuUInt16 Set(const ZuRTPCKey& in_key, bool& out_bExisted, ZuUInt16& out_parent, int& out_firstNew);
  ZuUInt16 FindBestMatch(ZuRTPCKey& io_key) const {
    // A value at exactly the key is always its best match: every field of the key has its child.
    const ZuUInt16 exact = FindExactFast(io_key);
    if (exact != kInvalidIndex) return exact;
    const ZuUInt16* p = m_keyTree.FindBestMatch(io_key);
    return p ? *p : kInvalidIndex;
  }
  // The item at exactly the key through the exact-key index, or kInvalidIndex (also for a key the
  // index could not take; the tree holds every key).
  ZuUInt16 FindExactFast(const ZuRTPCKey& in_key) const {
    if (!m_pExact) return kInvalidIndex;
    const ZuUInt32 h = HashOf(in_key);
    for (ZuUInt32 i = h & m_uExactMask;; i = (i + 1) & m_uExactMask) {
      const ZuUInt32 slot = m_pExact[i];
      const ZuUInt16 index = (ZuUInt16)slot;
      if (index == kInvalidIndex) return kInvalidIndex;
      // The hash's top half screens the slot before the item is read.
      if ((slot >> 16) == (h >> 16) && m_items[index].key == in_key) return index;
    }
  }
  ZuUInt16 FindExact(const ZuRTPCKey& in_key, ZuUInt16& out_parent, bool& out_bChildren) const;
  // Removes the key's value and frees its item (ramp stopped, targets dropped). False when it had none.
  bool UnsetIf(const ZuRTPCKey& in_key);
  void UnsetMatchingIfNotGlobal(const ZuRTPCKey& in_key);
  // Stops every ramp and frees every node and item.
  void Term();

  ZuGameSyncValueTreeItem& Item(ZuUInt16 in_index) { return m_items[in_index]; }
  const ZuGameSyncValueTreeItem& Item(ZuUInt16 in_index) const { return m_items[in_index]; }
  ZuUInt32 NumLiveItems() const { return m_uNumLive; }

  template <class Callback>
  void ForEachValue(Callback in_cb) const {
    m_keyTree.ForEachValue(in_cb);
  }
  template <class Callback>
  void ForEachValueUnder(const ZuRTPCKey& in_path, int in_level, Callback in_cb) const {
    m_keyTree.ForEachValueUnder(in_path, in_level, in_cb);
  }
  template <class Callback>
  void ForEachMatching(const ZuRTPCKey& in_key, Callback in_cb) {
    m_keyTree._ForEachMatching(in_key, in_cb);
  }
  int UnsetPrunesFrom(const ZuRTPCKey& in_key) const { return m_keyTree.UnsetPrunesFrom(in_key); }

 private:
  void FreeItem(ZuUInt16 in_index);
  static ZuUInt32 HashOf(const ZuRTPCKey& in_key) {
    ZuUInt32 h = (ZuUInt32)(ZuUIntPtr)in_key.pGameObj * 0x9E3779B1u;
    h = (h ^ (h >> 15) ^ in_key.playingID) * 0x85EBCA77u;
    h = (h ^ (h >> 13) ^ in_key.midiTargetID) * 0xC2B2AE3Du;
    h = (h ^ (h >> 16) ^ ((ZuUInt32)in_key.midiChannel << 8 | in_key.midiNote)) * 0x27D4EB2Fu;
    h = (h ^ (h >> 15) ^ (ZuUInt32)(ZuUIntPtr)in_key.pPBI) * 0x165667B1u;
    return h ^ (h >> 16);
  }
  void ExactInsert(ZuUInt16 in_index);
  void ExactRemove(ZuUInt16 in_index);
  void ExactPlace(ZuUInt16 in_index);

  // Open addressing with linear probing, at most half full: each slot the item index (kInvalidIndex:
  // empty) and the top half of its key's hash above it.
  ZuUInt32* m_pExact = nullptr;
  ZuUInt32 m_uExactMask = 0;
  ZuUInt32 m_uExactCount = 0;

  ZuArray<ZuGameSyncValueTreeItem, const ZuGameSyncValueTreeItem&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_items;
  ZuUInt16 m_firstFreeIndex;
  ZuUInt32 m_uNumLive = 0;
  ZuRTPCKeyTree<ZuUInt16> m_keyTree;
};
typedef ZuRTPCKeyIndexTree ZuGameSyncValueTree;

// A game sync that follows another one (its leader) through a curve.
class ZuGameSyncBinding final : public IZuGameSyncGlobalTarget {
 public:
  // Null when the table cannot be made (no points, memory) or the leader refuses the registration.
  static ZuGameSyncBinding* Create(ZuGameSyncID in_leader, ZuGameSyncEntry* in_pFollower,
                                   const ZuRTPCGraphPointInteger* in_pPoints, ZuUInt32 in_uNumPoints);
  // Unregisters from the leader and frees.
  void Destroy();

  void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fOld,
                              ZuReal32 in_fNew) override;
  // The leader's value at the key, converted; 0 for an empty table.
  ZuGSValue GetValue(const ZuRTPCKey& in_key);
  ZuGSValue Convert(ZuGSValue in_leaderValue) {
    ZuGSValue v;
    v.u = 0;
    return m_conversionTable.IsEmpty() ? v : m_conversionTable.Convert(in_leaderValue);
  }

  CZuConversionTable m_conversionTable;
  ZuGameSyncEntry* m_pFollower;
  ZuGameSyncID m_LeaderID;

 private:
  ZuGameSyncBinding() : m_pFollower(nullptr), m_LeaderID{0, ZuGameSyncType_MaxNum} {}
  ~ZuGameSyncBinding() {}
};

class ZuGameSyncEntry {
 public:
  explicit ZuGameSyncEntry(ZuGameSyncID in_key);
  ~ZuGameSyncEntry();

  // ZU_InsufficientMemory when the key cannot be stored (nothing changes).
  ZURESULT SetValue(const ZuRTPCKey& in_key, ZuGSValue in_value, bool& out_bAlreadyExisted,
                    const ZuGameSyncTransitionParams* in_pParams, ZuValueMeaning in_eMeaning, bool in_bUnsetWhenDone);
  // ZU_Fail when the key has no value; ZU_Success also when the removal waits for a ramp or a dispatch.
  ZURESULT UnsetValue(const ZuRTPCKey& in_key, const ZuGameSyncTransitionParams* in_pParams, bool in_bFallBack);
  // Removes every value within the key, without notifying, except the global value and those under
  // the any game object.
  void UnsetValuesMatching(const ZuRTPCKey& in_key);
  // True with the value that applies at the key (the key becomes that value's key); false with the
  // default.
  bool GetValue(ZuRTPCKey& io_key, ZuGSValue& out_value) const;
  void SetDefaultValue(ZuGSValue in_value);

  ZURESULT AddTarget(IZuGameSyncTarget* in_pTarget);
  ZURESULT RemoveTarget(IZuGameSyncTarget* in_pTarget);
  // Whether the target is on one of the lists; the key of the value it is on (null: on none, or on
  // the list of targets without value).
  bool HasTarget(IZuGameSyncTarget* in_pTarget) const;
  const ZuRTPCKey* AttachedKey(IZuGameSyncTarget* in_pTarget, ZuRTPCKey& out_key) const;

  void Bind(ZuGameSyncBinding* in_pBinding);

  // An item at the key without a value change; its removal without notification.
  ZURESULT SetKey(const ZuRTPCKey& in_key);
  void UnsetKey(const ZuRTPCKey& in_key);

  // Called by the value's ramp for each step it writes.
  ZURESULT SetValueFromTransition(const ZuRTPCKey& in_key, ZuGSValue in_value, bool in_bUnsetWhenDone);

  // Moves on with every change that can change a value read from the entry (curve memos compare it).
  void Changed() { ++m_uChangeStamp; }

  ZuGameSyncEntry* pNextItem;
  ZuGameSyncID key;
  ZuTransitionRamping ramping;
  ZuBuiltInParam eBuiltInBinding;
  ZuGameSyncBinding* pGameSyncBinding;
  ZuGameSyncValueTree m_keyTree;
  ZuGameSyncTargetArray targetsWithoutValues;
  ZuGSValue m_gsValueDefault;
  ZuGameSyncGlobalTargetArray globalTargets;
  ZuUInt64 m_uChangeStamp = 0;

 private:
  ZuGameSyncEntry(const ZuGameSyncEntry&) = delete;
  ZuGameSyncEntry& operator=(const ZuGameSyncEntry&) = delete;

  // The item's value change: ramped, or applied and told to the item's targets. io_bUnsetWhenDone is
  // taken over by a ramp. Returns whether the item must be removed now.
  bool SetItemValue(ZuUInt16 in_index, const ZuRTPCKey& in_key, ZuGSValue in_prev, ZuGSValue in_new,
                    const ZuGameSyncTransitionParams* in_pParams, ZuValueMeaning in_eMeaning, bool in_bExisted,
                    bool& io_bUnsetWhenDone, bool& out_bChanged, ZuGSValue& out_value, bool& out_bRamped);
  // True when the change starts or retargets a ramp.
  bool HandleTransition(ZuUInt16 in_index, const ZuRTPCKey& in_key, ZuGSValue in_prev, ZuGSValue in_new,
                        const ZuGameSyncTransitionParams* in_pParams, ZuValueMeaning in_eMeaning, bool in_bExisted,
                        bool& io_bUnsetWhenDone);
  // Returns the item to the broader value; true when the item can go now.
  bool FallbackToBroaderScope(ZuUInt16 in_index, ZuUInt16 in_fallback, const ZuRTPCKey& in_key,
                              const ZuGameSyncTransitionParams* in_pParams);
  void NotifyItemTargets(ZuUInt16 in_index, const ZuRTPCKey& in_key, ZuGSValue in_old, ZuGSValue in_new);
  void NotifyGlobalTargets(const ZuRTPCKey& in_key, ZuGSValue in_old, ZuGSValue in_new);
  ZuGameSyncTargetArray* TargetsOf(ZuUInt16 in_index) {
    return in_index == ZuRTPCKeyIndexTree::kInvalidIndex ? &targetsWithoutValues : &m_keyTree.Item(in_index).targets;
  }
  ZuGSValue ValueOf(ZuUInt16 in_index) const {
    return in_index == ZuRTPCKeyIndexTree::kInvalidIndex ? m_gsValueDefault : m_keyTree.Item(in_index).gsValue;
  }
  ZuUInt16 BestMatchOf(const IZuGameSyncTarget* in_pTarget) const {
    ZuRTPCKey k = in_pTarget->GetGameSyncTargetRtpcKey();
    return m_keyTree.FindBestMatch(k);
  }

  // A target moved to another value because the tree changed shape, with the value it followed.
  struct Mover {
    IZuGameSyncTarget* pTarget;
    ZuGSValue old;
    ZuUInt16 to;
  };
  typedef ZuArray<Mover, const Mover&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> Movers;

  // The key's new item (already in the tree) takes the targets whose best match it became, and the
  // targets that a new node of its path turned away from a value under an any field go to theirs.
  // Nothing moves and ZU_InsufficientMemory when room cannot be had; in_bMove false only makes room.
  ZURESULT AdoptTargets(const ZuRTPCKey& in_key, ZuUInt16 in_index, ZuUInt16 in_parent, int in_firstNew,
                        Movers* io_pMovers, bool in_bMove);
  // Removes the key's value; its targets, and those the pruned nodes held away from a value under an
  // any field, go to their best match (told of their new value with io_pMovers). ZU_Fail: no value;
  // ZU_InsufficientMemory: no room to move them, the value stays.
  ZURESULT RemoveKey(const ZuRTPCKey& in_key, bool in_bTell);
  // Tells each mover the value it follows now, when it differs; those moved to in_skipIndex (-1: none)
  // were told already.
  void TellMovers(const Movers& in_movers, ZuInt32 in_skipIndex);
  // The movers of the dispatch over the new item (SetValue), whose old value is their own.
  const Movers* m_pNewItemMovers = nullptr;
  ZuUInt16 m_newItemIndex = ZuRTPCKeyIndexTree::kInvalidIndex;
  void RefreshBoundValueForAllTargets(ZuGameSyncBinding* in_pOldBinding);
};

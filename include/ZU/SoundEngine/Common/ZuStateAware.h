// The state part of an object: which of its properties states drive, and per state group that
// affects it a chunk with each state's values and the object's current value of each property,
// moved (at once or through a state transition) when the group changes state. The owner supplies
// the storage and hears of every move. Audio thread, under the global lock.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"

struct ActionParams;
class CZuTransition;

typedef ZuUInt16 ZuStatePropertyId;

struct ZuStatePropertyInfo {
  ZuStatePropertyId propertyId = 0xFFFF;
  ZuUInt8 accumType = ZuRtpcAccum_Additive;
  bool inDb = false;
};
typedef ZuArray<ZuStatePropertyInfo, const ZuStatePropertyInfo&, ZuArrayAllocatorNoAlign<ZuMemID_Structure>>
    StatePropertyArray;

struct ZuStatePropertyUpdate {
  ZuUInt32 propertyId;
  ZuRtpcAccum accumType;
  bool inDb;
};

struct ZuStateGroupUpdate {
  ZuStateGroupID ulGroupID;
  ZuUInt32 ulStateCount;
  ZuUInt8 eSyncType;
};
struct ZuStateUpdate {
  ZuStateID ulStateID;
};

enum ZuSyncType : ZuUInt8 {
  SyncTypeImmediate = 0,
  SyncTypeNextGrid = 1,
  SyncTypeNextBar = 2,
  SyncTypeNextBeat = 3,
  SyncTypeNextMarker = 4,
  SyncTypeNextUserMarker = 5,
  SyncTypeEntryMarker = 6,
  SyncTypeExitMarker = 7,
  SyncTypeExitNever = 8,
  SyncTypeLastExitPosition = 9,
};
typedef ZuArray<ZuSyncType, ZuSyncType, ZuArrayAllocatorNoAlign<ZuMemID_Object>> CZuStateSyncArray;

// The default a state gives a property it does not list.
inline ZuReal32 ZuStateDefault(ZuUInt8 in_accum) { return in_accum == ZuRtpcAccum_Multiply ? 1.0f : 0.0f; }

// Float values keyed by increasing u16 property IDs, in one block: u16 count, the IDs, padding to 4
// bytes, the values. Empty holds no block.
class ZuStatePropBundle {
 public:
  ZuStatePropBundle() = default;
  ~ZuStatePropBundle() { Free(); }
  ZuStatePropBundle(const ZuStatePropBundle&) = delete;
  ZuStatePropBundle& operator=(const ZuStatePropBundle&) = delete;

  ZuUInt32 Count() const { return m_pData ? *static_cast<const ZuUInt16*>(m_pData) : 0; }
  ZuUInt16 ID(ZuUInt32 in_i) const { return static_cast<const ZuUInt16*>(m_pData)[1 + in_i]; }
  ZuReal32* Values() const { return ValuesOf(Count()); }
  // Values() of a block known to hold in_uCount entries (one at least).
  ZuReal32* ValuesOf(ZuUInt32 in_uCount) const {
    return reinterpret_cast<ZuReal32*>(static_cast<ZuUInt8*>(m_pData) + ValuesOffset(in_uCount));
  }
  // Null when the property is not listed.
  ZuReal32* Find(ZuUInt16 in_id) const;
  // A block of in_uCount entries with undefined IDs and values (none for 0); false when out of memory.
  bool Allocate(ZuUInt32 in_uCount);
  ZuUInt16* IDs() { return static_cast<ZuUInt16*>(m_pData) + 1; }
  const ZuUInt16* IDsOf() const { return static_cast<const ZuUInt16*>(m_pData) + 1; }
  // The property set in sorted position; false when out of memory (unchanged).
  bool SetValue(ZuUInt16 in_id, ZuReal32 in_fValue);
  bool Equals(const ZuStatePropBundle& in_other) const;
  void Swap(ZuStatePropBundle& io_other) {
    void* p = m_pData;
    m_pData = io_other.m_pData;
    io_other.m_pData = p;
  }
  void Free();

 private:
  static ZuUInt32 ValuesOffset(ZuUInt32 in_uCount) { return ((2 + 2 * in_uCount) + 3) & ~3u; }
  void* m_pData = nullptr;
};

struct ZuStateValues {
  ZuStateID m_stateID = 0;
  // Its IDs are those of the chunk's group values, as checked when the chunk last lined up; any
  // edit of the bundle clears it.
  bool m_bLinedUp = false;
  ZuStatePropBundle m_values;
};
// The bundle is one pointer: moving its bytes moves it.
template <>
struct ZuIsTriviallyRelocatable<ZuStateValues> : std::true_type {};

// A group value that moved at once, with no transition involved.
struct ZuStateMovedValue {
  ZuStatePropertyId propertyID;
  ZuUInt8 accumType;
  ZuReal32 fOld;
  ZuReal32 fNew;
};

struct ZuStateGroupValue {
  ZuStatePropertyId propertyID;
  ZuReal32 fValue;
  CZuTransition* pTransition;
};

class CZuStateAware;

class ZuStateGroupChunk final : public IZuStateMgrAware {
 public:
  typedef ZuArray<ZuStateValues, const ZuStateValues&, ZuArrayAllocatorNoAlign<ZuMemID_Structure>> StateValuesArray;
  typedef ZuArray<ZuStateGroupValue, const ZuStateGroupValue&, ZuArrayAllocatorNoAlign<ZuMemID_Structure>>
      GroupValuesArray;

  // Made once the owner has its state data: the property list it reads stays where it is for the
  // chunk's life, as both live in that data.
  ZuStateGroupChunk(CZuStateAware* in_pOwner, ZuStateGroupID in_group, ZuStateID in_actualState);
  // Ends its transitions (the owner hears of each) and frees every bundle.
  ~ZuStateGroupChunk();

  void TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) override;
  void StateChanged(ZuStateGroupID in_group, ZuStateID in_state, ZuTimeMs in_time) override;
  // StateChanged as the state manager calls it: the common change (at once, the state's values
  // lined up with the property list, nobody to tell) moves in place; the rest takes StateChanged.
  void ChangeState(ZuStateID in_state, ZuTimeMs in_time);

  // The current state's values into the group values, telling nobody.
  void EvaluateValues();
  ZuStateValues* GetStateValues(ZuStateID in_state);
  ZuStateGroupValue* GetGroupValue(ZuStatePropertyId in_prop);
  ZuReal32 GroupValue(ZuStatePropertyId in_prop, ZuReal32 in_fDefault) {
    const ZuStateGroupValue* p = GetGroupValue(in_prop);
    return p ? p->fValue : in_fDefault;
  }
  // Index of the state's entry, or where it would go (out_bFound false).
  ZuUInt32 StateIndex(ZuStateID in_state, bool& out_bFound) const;
  ZuStateValues* AddState(ZuStateID in_state, ZuUInt32 in_uIndex);
  void RemoveState(ZuUInt32 in_uIndex);
  // Appended when larger than the last state; else null.
  ZuStateValues* BankState(ZuStateID in_state);
  void FlushTransitions();
  void PauseTransitions(bool in_bPause);
  // The owner's property list changed: the change in place waits for the next evaluation.
  void PropertiesChanged() { m_bLinedUp = false; }
  void OwnerWantsMovedValues(bool in_bWants) { m_bOwnerWantsMoved = in_bWants; }

 private:
  // The group values hold one value per listed property, in its order, none in a transition: a
  // change at once to a state whose bundle lines up too then only copies its values. Set by a full
  // check after an evaluation or a change; cleared by anything that could break it before then
  // (the owner's property list changes only through SetStateProperties and ReadStateChunk).
  bool m_bLinedUp = false;
  // The owner's WantsMovedValues(), kept by it.
  bool m_bOwnerWantsMoved;

 public:
  // What a change reads comes first, to share the fewest cache lines.
  ZuStateID m_ulActualState;
  CZuStateAware* m_pStateAware;
  StateValuesArray m_stateValues;
  GroupValuesArray m_groupValues;
  ZuStateGroupChunk* m_pNextStateAware = nullptr;
  const ZuStateGroupID m_ulStateGroup;
  ZuUInt8 m_eStateSyncType = SyncTypeImmediate;

 private:
  // The owner's state property list.
  const StatePropertyArray* const m_pProps;
  void CheckLinedUp();
  class BundleWalk;
  // The index of the property's group value, or where it goes, searching on from in_from: forward
  // from where the walk is; an owner that removed values meanwhile sends it back to a search.
  ZuUInt32 GroupValueAt(ZuStatePropertyId in_prop, ZuUInt32 in_from) const {
    const ZuUInt32 n = m_groupValues.Length();
    if (in_from > n || (in_from > 0 && m_groupValues[in_from - 1].propertyID >= in_prop)) return SearchGroupValue(in_prop);
    while (in_from < n && m_groupValues[in_from].propertyID < in_prop) ++in_from;
    return in_from;
  }
  ZuUInt32 SearchGroupValue(ZuStatePropertyId in_prop) const;
  ZuStateValues* FindStateValues(ZuStateID in_state) const;
  // The change while every property already has its group value, none is in a transition and none
  // would start one: the values move and the owner hears them in one push. False when the rest of
  // the change needs the general walk (the values moved so far are in place and told).
  bool MoveAllAtOnce(const StatePropertyArray& in_props, const ZuStateValues* in_pState, ZuTimeMs in_time);
  // Enough for the objects states drive in practice; more take the general walk.
  static constexpr ZuUInt32 kMaxMovedAtOnce = 16;
  // Its walk, in_next(i, info) giving the new value of property i; with in_pListedIDs, the walk
  // stops where the state's bundle does not line up with the property list.
  template <class NextValue>
  bool MoveValues(const ZuStatePropertyInfo* in_pInfo, ZuUInt32 in_uCount, bool in_bTransitions,
                  const ZuUInt16* in_pListedIDs, NextValue in_next);
  // The owner hears values moved at once.
  inline bool OwnerHearsMovedValues() const;
  // The general change: each value at once or through its transition, the owner told one by one.
  void ChangeEachValue(const StatePropertyArray* in_pProps, const ZuStateValues* in_pState, ZuTimeMs in_time);
  ZuStateGroupValue* InsertGroupValueAt(ZuUInt32 in_at, ZuStatePropertyId in_prop, ZuReal32 in_fValue);
  // Sets the value at once, ending its transition when it has one.
  void SetAtOnce(ZuStateGroupValue& io_value, ZuUInt8 in_accum, ZuReal32 in_fPrevious, ZuReal32 in_fNext);
};

// The chunks of an object, in increasing state group ID.
struct StateGroupChunkList {
  ZuStateGroupChunk* pFirst = nullptr;
};

class CZuStateAware {
 public:
  CZuStateAware() : m_bUseState(1), m_bWantsMovedValues(1) {}
  virtual ~CZuStateAware() {}

  // Owner hooks.
  // A state transition of this object started; false refuses it.
  virtual bool StateTransitionAdded() { return true; }
  virtual void StateTransitionRemoved() {}
  // The set of state-driven properties changed.
  virtual void UpdateStateParamTargets() {}
  // One group value moved.
  virtual void PushStateParamUpdate(ZuStatePropertyId /*in_prop*/, ZuUInt8 /*in_accum*/, ZuStateGroupID /*in_group*/,
                                    ZuReal32 /*in_fOld*/, ZuReal32 /*in_fNew*/, bool /*in_bTransitionDone*/) {}
  // Several group values of one group moved at once, in increasing property ID, none ending a
  // transition. By default one PushStateParamUpdate per value, in order.
  virtual void PushStateParamUpdates(ZuStateGroupID in_group, const ZuStateMovedValue* in_pValues, ZuUInt32 in_uCount) {
    for (ZuUInt32 i = 0; i < in_uCount; ++i)
      PushStateParamUpdate(in_pValues[i].propertyID, in_pValues[i].accumType, in_group, in_pValues[i].fOld,
                           in_pValues[i].fNew, false);
  }
  // Re-read every state value.
  virtual void NotifyStateParamTargets() {}
  // The state property list was replaced.
  virtual void StatePropertiesChanged() {}

  // The owner's storage.
  virtual StatePropertyArray* GetStateProperties() = 0;
  virtual StateGroupChunkList* GetStateChunks() = 0;
  virtual bool EnsureStateData() = 0;
  virtual bool HaveStateData() const = 0;

  bool HasState(ZuUInt32 in_prop);
  bool IsStateProperty(ZuUInt32 in_prop);
  void SetStateProperties(ZuUInt32 in_uCount, const ZuStatePropertyUpdate* in_pUpdates);

  // The bank's state chunk. ZU_BankReadError for bytes that do not hold what they count, an
  // unsorted property list, groups out of order or repeated, repeated or unsorted states;
  // ZU_InvalidParameter for unsorted bundle IDs; ZU_InsufficientMemory. On failure no chunk is
  // left.
  virtual ZURESULT ReadStateChunk(ZuReadCursor& io_cur);

  // Chunks.
  void AddStateGroup(ZuStateGroupID in_group);
  void RemoveStateGroup(ZuStateGroupID in_group);
  void RemoveStateGroups(bool in_bNotify);
  ZuStateGroupChunk* GetGroupChunk(ZuStateGroupID in_group);
  // The existing chunk, or a new one in sorted position; null when out of memory.
  ZuStateGroupChunk* AddGroupChunk(ZuStateGroupID in_group);
  // A new chunk linked at *io_ppLink; null when out of memory or when its group cannot be had.
  ZuStateGroupChunk* AddGroupChunk(ZuStateGroupID in_group, ZuStateGroupChunk** io_ppLink);
  void RemoveGroupChunk(ZuStateGroupID in_group);
  // A new chunk at the front, or null when the first chunk's group is not larger.
  ZuStateGroupChunk* BankGroupChunk(ZuStateGroupID in_group);

  // Editing.
  void AddState(ZuStateGroupID in_group, ZuStateID in_state);
  void RemoveState(ZuStateGroupID in_group, ZuStateID in_state);
  void UpdateStateGroups(ZuUInt32 in_uGroups, const ZuStateGroupUpdate* in_pGroups, ZuUInt32 in_uStates,
                         const ZuStateUpdate* in_pStates);
  // in_pData: u16 n, n u16 IDs, n f32 values; a size other than 6n + 2 changes nothing.
  void ReplaceStateValues(ZuStateGroupID in_group, ZuStateID in_state, ZuUInt32 in_uSize, const void* in_pData);
  void SetStateValue(ZuStateGroupID in_group, ZuStateID in_state, ZuStatePropertyId in_prop, ZuReal32 in_fValue,
                     ZuReal32 in_fDefault);
  void SetStateSyncType(ZuStateGroupID in_group, ZuUInt8 in_eSyncType);

  void EvaluateGroupValues();
  void NotifyStateParametersModified();
  void UseState(bool in_bUseState);
  // True when the search can stop (an immediate sync type).
  bool CheckSyncTypes(ZuStateGroupID in_group, CZuStateSyncArray* io_pSyncTypes);

  void FlushStateTransitions();
  void PauseTransitions(bool in_bPause);
  // A master pause or resume that asks for it reaches state transitions too.
  static bool IsActionApplicableToStateTransitions(const ActionParams& in_params);
  void ApplyActionToStateTransitions(const ActionParams& in_params);
  // Owner destruction: transitions end, every chunk leaves its group.
  void TermStateAware();

  ZuUInt8 m_bUseState;
  // False while the owner has nothing to pass values moved at once to: the change then moves them
  // without calling PushStateParamUpdates. An owner that clears it sets it again before it would
  // do anything with such a push. Its chunks keep a copy, which the change reads.
  bool WantsMovedValues() const { return m_bWantsMovedValues != 0; }
  void SetWantsMovedValues(bool in_bWants);

 private:
  ZuUInt8 m_bWantsMovedValues;
  // Before the property list changes: no chunk changes in place until it is evaluated again.
  void ForgetLineUps();
  void DestroyChunk(ZuStateGroupChunk* in_pChunk);
  // An edit of one state: the values are re-read when it is the group's current state.
  void StateEdited(const ZuStateGroupChunk& in_chunk, ZuStateID in_state);
};

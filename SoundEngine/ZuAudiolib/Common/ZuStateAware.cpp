/*
 * Keeps what each state group currently contributes to the properties of an object, and moves
 * those values when a state changes. The object owns a list of chunks sorted by group ID; a chunk
 * holds its states, each with a bundle of property values, and the group's current values. Edits
 * and bank reading change the states and then evaluate the current values anew; a state change
 * sets values at once or starts transitions, which report back through TransUpdateValue. Property
 * list, bundles and group values are sorted by property ID, and the single-pass walks depend on
 * it. Moved values are pushed to the owner only while m_bUseState is set.
 */
#include "ZU/SoundEngine/Common/ZuStateAware.h"

#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

// Lower bound over a sorted array by a key of its items.
template <class Array, class Key, class GetKey>
ZuUInt32 LowerBound(const Array& in_array, Key in_key, GetKey in_get) {
  // hi starts at the length, so the result can be one past the last item and callers test it
  // before reading. With keys 2, 5, 9 and key 6 the result is index 2, the place where 6 would be
  // inserted.
  ZuUInt32 lo = 0, hi = in_array.Length();
  while (lo < hi) {
    const ZuUInt32 mid = (lo + hi) / 2;
    if (in_get(in_array[mid]) < in_key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The value a state transition drives: property, accumulation and dB flag.
ZuIntPtr TargetWord(const ZuStatePropertyInfo& in_info) {
  // Property 5 with accumulation 2 and the dB flag gives 0x01020005. TransUpdateValue takes the
  // property from the low 16 bits and the accumulation from the next 8.
  return (ZuIntPtr)((ZuUInt32)in_info.propertyId | (ZuUInt32)in_info.accumType << 16 | (ZuUInt32)in_info.inDb << 24);
}

const ZuStatePropertyInfo* FindPropInfo(const StatePropertyArray* in_pList, ZuStatePropertyId in_prop) {
  if (!in_pList) return nullptr;
  for (const ZuStatePropertyInfo& i : *in_pList)
    if (i.propertyId == in_prop) return &i;
  return nullptr;
}

}  // namespace

// ---- bundle

ZuReal32* ZuStatePropBundle::Find(ZuUInt16 in_id) const {
  // The block starts with a 16-bit count, followed by the sorted IDs and then the values. The
  // pointer returned goes into that block, so it is dead once the bundle is allocated anew or
  // grown.
  if (!m_pData) return nullptr;
  const ZuUInt32 n = Count();
  const ZuUInt16* ids = static_cast<const ZuUInt16*>(m_pData) + 1;
  ZuUInt32 lo = 0, hi = n;
  while (lo < hi) {
    const ZuUInt32 mid = (lo + hi) / 2;
    if (ids[mid] < in_id) lo = mid + 1;
    else hi = mid;
  }
  return lo < n && ids[lo] == in_id ? Values() + lo : nullptr;
}

// Drops the old contents first, so a failure leaves the bundle empty. The IDs and values come back
// unset and the caller has to fill both, IDs in increasing order. A count of 0 succeeds without a
// block.
bool ZuStatePropBundle::Allocate(ZuUInt32 in_uCount) {
  Free();
  if (in_uCount == 0) return true;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, ValuesOffset(in_uCount) + 4 * in_uCount);
  if (!p) return false;
  *static_cast<ZuUInt16*>(p) = (ZuUInt16)in_uCount;
  m_pData = p;
  return true;
}

// A listed property is overwritten in place. A new one needs a larger block, which is filled aside
// and swapped in at the end, so a failed allocation leaves the bundle as it was.
bool ZuStatePropBundle::SetValue(ZuUInt16 in_id, ZuReal32 in_fValue) {
  if (ZuReal32* p = Find(in_id)) {
    *p = in_fValue;
    return true;
  }
  const ZuUInt32 n = Count();
  // The count is stored in 16 bits, so 65535 entries are the most a bundle can hold.
  if (n >= 0xFFFF) return false;
  ZuStatePropBundle grown;
  if (!grown.Allocate(n + 1)) return false;
  ZuUInt32 at = 0;
  while (at < n && ID(at) < in_id) ++at;
  // i runs over the new block and j over the old one, which falls one behind after the insertion.
  // Adding 5 to IDs 3, 7 gives at = 1 and the order 3, 5, 7.
  for (ZuUInt32 i = 0, j = 0; i <= n; ++i) {
    if (i == at) {
      grown.IDs()[i] = in_id;
      grown.Values()[i] = in_fValue;
    } else {
      grown.IDs()[i] = ID(j);
      grown.Values()[i] = Values()[j];
      ++j;
    }
  }
  Swap(grown);
  return true;
}

// Values are compared exactly. A NaN is unequal even to itself, so a bundle that holds one counts
// as changed.
bool ZuStatePropBundle::Equals(const ZuStatePropBundle& in_other) const {
  const ZuUInt32 n = Count();
  if (n != in_other.Count()) return false;
  for (ZuUInt32 i = 0; i < n; ++i)
    if (ID(i) != in_other.ID(i) || Values()[i] != in_other.Values()[i]) return false;
  return true;
}

void ZuStatePropBundle::Free() {
  if (!m_pData) return;
  ZU::MemoryMgr::Free(ZuMemID_Object, m_pData);
  m_pData = nullptr;
}

// ---- chunk

ZuStateGroupChunk::ZuStateGroupChunk(CZuStateAware* in_pOwner, ZuStateGroupID in_group, ZuStateID in_actualState)
    : IZuStateMgrAware(true), m_bOwnerWantsMoved(in_pOwner->WantsMovedValues()), m_ulActualState(in_actualState),
      m_pStateAware(in_pOwner), m_ulStateGroup(in_group), m_pProps(in_pOwner->GetStateProperties()) {}

ZuStateGroupChunk::~ZuStateGroupChunk() {
  // Transitions hold this chunk as their user and would call back into freed memory. The flush
  // also calls the owner, which therefore has to outlive its chunks.
  FlushTransitions();
  m_stateValues.Term();
  m_groupValues.Term();
}

ZuStateValues* ZuStateGroupChunk::GetStateValues(ZuStateID in_state) { return FindStateValues(in_state); }

inline ZuStateValues* ZuStateGroupChunk::FindStateValues(ZuStateID in_state) const {
  // Most groups have a handful of states: a straight walk beats halving there.
  const ZuUInt32 n = m_stateValues.Length();
  if (n <= 8) {
    for (ZuUInt32 i = 0; i < n; ++i) {
      ZuStateValues& v = m_stateValues[i];
      // The array is sorted, so the first ID not below the wanted one settles the search.
      if (v.m_stateID >= in_state) return v.m_stateID == in_state ? &v : nullptr;
    }
    return nullptr;
  }
  bool bFound;
  const ZuUInt32 i = StateIndex(in_state, bFound);
  return bFound ? &m_stateValues[i] : nullptr;
}

// When the state is missing, the result is the index at which AddState has to insert it to keep
// the order.
inline ZuUInt32 ZuStateGroupChunk::StateIndex(ZuStateID in_state, bool& out_bFound) const {
  const ZuUInt32 i = LowerBound(m_stateValues, in_state, [](const ZuStateValues& v) { return v.m_stateID; });
  out_bFound = i < m_stateValues.Length() && m_stateValues[i].m_stateID == in_state;
  return i;
}

// The pointer is good only until the next insertion into the group values. Null means the property
// has no entry and stands at its default.
ZuStateGroupValue* ZuStateGroupChunk::GetGroupValue(ZuStatePropertyId in_prop) {
  const ZuUInt32 i = LowerBound(m_groupValues, in_prop, [](const ZuStateGroupValue& v) { return v.propertyID; });
  return i < m_groupValues.Length() && m_groupValues[i].propertyID == in_prop ? &m_groupValues[i] : nullptr;
}

ZuStateGroupValue* ZuStateGroupChunk::InsertGroupValueAt(ZuUInt32 in_at, ZuStatePropertyId in_prop, ZuReal32 in_fValue) {
  // An insertion shifts the later entries, so they may no longer match the property list index for
  // index.
  m_bLinedUp = false;
  ZuStateGroupValue* p = m_groupValues.Insert(in_at);
  if (p) *p = ZuStateGroupValue{in_prop, in_fValue, nullptr};
  return p;
}

// in_uIndex has to come from StateIndex, or be the length for a state above all others; the order
// is not checked here.
ZuStateValues* ZuStateGroupChunk::AddState(ZuStateID in_state, ZuUInt32 in_uIndex) {
  ZuStateValues* p = m_stateValues.Insert(in_uIndex);
  if (p) p->m_stateID = in_state;
  return p;
}

void ZuStateGroupChunk::RemoveState(ZuUInt32 in_uIndex) {
  if (in_uIndex < m_stateValues.Length()) m_stateValues.Erase(in_uIndex);
}

ZuStateValues* ZuStateGroupChunk::BankState(ZuStateID in_state) {
  const ZuUInt32 n = m_stateValues.Length();
  // Null for a state out of order as well as for a failed insertion. ReadStateChunk tests the
  // order beforehand, so there it means lack of memory.
  if (n > 0 && m_stateValues[n - 1].m_stateID >= in_state) return nullptr;
  return AddState(in_state, n);
}

// A forward cursor over a sorted bundle: the properties are asked for in increasing ID.
class ZuStateGroupChunk::BundleWalk {
 public:
  // A null state walks like an empty bundle, giving the default for each property. The walk keeps
  // pointers into the bundle, which must not be changed or freed meanwhile.
  explicit BundleWalk(const ZuStateValues* in_pState)
      : m_n(in_pState ? in_pState->m_values.Count() : 0),
        m_pIDs(m_n ? in_pState->m_values.IDsOf() : nullptr),
        m_pValues(m_n ? in_pState->m_values.Values() : nullptr) {}
  // The cursor never goes back, so a smaller ID asked for later would be missed. With IDs 3 and 7,
  // asking for 5 stops at 7 and returns the default; asking for 7 next returns its value.
  ZuReal32 ValueOf(ZuStatePropertyId in_prop, ZuReal32 in_fDefault) {
    while (m_i < m_n && m_pIDs[m_i] < in_prop) ++m_i;
    return m_i < m_n && m_pIDs[m_i] == in_prop ? m_pValues[m_i] : in_fDefault;
  }

 private:
  const ZuUInt32 m_n;
  const ZuUInt16* const m_pIDs;
  const ZuReal32* const m_pValues;
  ZuUInt32 m_i = 0;
};

ZuUInt32 ZuStateGroupChunk::SearchGroupValue(ZuStatePropertyId in_prop) const {
  return LowerBound(m_groupValues, in_prop, [](const ZuStateGroupValue& v) { return v.propertyID; });
}

// Brings the group values in line with the current state without telling the owner; callers notify
// afterwards where that is wanted.
void ZuStateGroupChunk::EvaluateValues() {
  const StatePropertyArray* pProps = m_pProps;
  if (!pProps) return;
  // One walk over the sorted property list, group values and bundle.
  BundleWalk bundle(GetStateValues(m_ulActualState));
  ZuUInt32 g = 0;
  for (const ZuStatePropertyInfo& info : *pProps) {
    const ZuReal32 d = ZuStateDefault(info.accumType);
    const ZuReal32 next = bundle.ValueOf(info.propertyId, d);
    g = GroupValueAt(info.propertyId, g);
    // A property without an entry stands at its default, so an entry is made only for a value that
    // differs from it.
    if (g == m_groupValues.Length() || m_groupValues[g].propertyID != info.propertyId) {
      // A failed insertion is skipped.
      if (next != d && InsertGroupValueAt(g, info.propertyId, next)) ++g;
      continue;
    }
    ZuStateGroupValue& value = m_groupValues[g++];
    // A running transition would overwrite a value written directly at its next update, so it is
    // given the new target with no duration instead.
    if (value.pTransition && g_pTransitionManager)
      g_pTransitionManager->ChangeParameter(value.pTransition, TargetWord(info), next, 0, ZuCurveInterpolation_Linear,
                                            ZuValueMeaning_Default);
    else
      value.fValue = next;
  }
  CheckLinedUp();
}

inline void ZuStateGroupChunk::SetAtOnce(ZuStateGroupValue& io_value, ZuUInt8 in_accum, ZuReal32 in_fPrevious,
                                         ZuReal32 in_fNext) {
  io_value.fValue = in_fNext;
  const bool bCleared = io_value.pTransition != nullptr;
  // Cleared before the owner is called, so the owner finds the value at rest. The property ID is
  // copied for the same reason: the owner may edit the group values, and io_value is not touched
  // after the push.
  io_value.pTransition = nullptr;
  const ZuStatePropertyId prop = io_value.propertyID;
  if (m_pStateAware->m_bUseState)
    m_pStateAware->PushStateParamUpdate(prop, in_accum, m_ulStateGroup, in_fPrevious, in_fNext, bCleared);
  if (bCleared) m_pStateAware->StateTransitionRemoved();
}

inline bool ZuStateGroupChunk::OwnerHearsMovedValues() const { return m_bOwnerWantsMoved && m_pStateAware->m_bUseState; }

// Walks property list and group values index by index and returns false at the first entry it
// cannot handle. Entries before that are already moved and reported, so the general walk finds
// next equal to previous there and passes over them.
template <class NextValue>
inline bool ZuStateGroupChunk::MoveValues(const ZuStatePropertyInfo* in_pInfo, ZuUInt32 in_uCount, bool in_bTransitions,
                                          const ZuUInt16* in_pListedIDs, NextValue in_next) {
  ZuStateGroupValue* pValues = m_groupValues.Data();
  // Holds kMaxMovedAtOnce entries without a bounds test below; MoveAllAtOnce turns away longer
  // lists first.
  ZuStateMovedValue moved[kMaxMovedAtOnce];
  ZuStateMovedValue* pMoved = moved;
  bool bDone = true;
  for (ZuUInt32 i = 0; i < in_uCount; ++i) {
    const ZuStatePropertyInfo info = in_pInfo[i];
    ZuStateGroupValue& value = pValues[i];
    // What this walk cannot do is left to the general one, which finds the values moved so far
    // already in place; the owner hears those first, so the order is the general walk's.
    if (value.propertyID != info.propertyId || value.pTransition ||
        (in_pListedIDs && in_pListedIDs[i] != info.propertyId)) {
      bDone = false;
      break;
    }
    const ZuReal32 next = in_next(i, info);
    const ZuReal32 previous = value.fValue;
    if (next == previous) continue;
    // A timed change needs a transition, which only the general walk starts. Booleans cannot fade,
    // so they switch at once whatever the time.
    if (in_bTransitions && info.accumType != ZuRtpcAccum_Boolean) {
      bDone = false;
      break;
    }
    *pMoved++ = ZuStateMovedValue{info.propertyId, info.accumType, previous, next};
    value.fValue = next;
  }
  // Pushed in one batch after the loop, because the owner may edit the arrays that the loop reads
  // through raw pointers.
  if (pMoved != moved && OwnerHearsMovedValues())
    m_pStateAware->PushStateParamUpdates(m_ulStateGroup, moved, (ZuUInt32)(pMoved - moved));
  return bDone;
}

// Records whether group values and property list match index for index with no transition running,
// and for each state whether its bundle does too. With properties 3 and 7, a state listing both is
// lined up and one listing only 7 is not. ChangeState then copies by index without comparing IDs.
void ZuStateGroupChunk::CheckLinedUp() {
  const ZuUInt32 n = m_groupValues.Length();
  bool b = m_pProps && m_pProps->Length() == n;
  for (ZuUInt32 i = 0; b && i < n; ++i)
    b = m_groupValues[i].propertyID == (*m_pProps)[i].propertyId && !m_groupValues[i].pTransition;
  m_bLinedUp = b;
  // The states keep old flags here, which does no harm: ChangeState tests the chunk's flag before
  // it looks at theirs.
  if (!b) return;
  for (ZuStateValues& state : m_stateValues) {
    const ZuStatePropBundle& bundle = state.m_values;
    bool bState = bundle.Count() == n;
    for (ZuUInt32 i = 0; bState && i < n; ++i) bState = bundle.ID(i) == m_groupValues[i].propertyID;
    state.m_bLinedUp = bState;
  }
}

// Tries the change with a single push to the owner. False means ChangeEachValue has to finish it,
// whether nothing has moved yet or a part has.
bool ZuStateGroupChunk::MoveAllAtOnce(const StatePropertyArray& in_props, const ZuStateValues* in_pState,
                                      ZuTimeMs in_time) {
  const ZuUInt32 n = in_props.Length();
  // Unequal lengths mean that some property has no entry, and inserting one is left to the general
  // walk.
  if (n != m_groupValues.Length() || n > kMaxMovedAtOnce) return false;
  if (n == 0) return true;
  const bool bTransitions = in_time > 0 && g_pTransitionManager;
  const ZuStatePropertyInfo* pInfo = in_props.Data();
  // A state usually lists every property: then its bundle lines up with the property list and
  // each value is read in place (one of that size listing others leaves the rest to the general walk).
  if (in_pState && in_pState->m_values.Count() == n) {
    const ZuReal32* pListed = in_pState->m_values.Values();
    // Equal counts do not prove equal IDs, so the bundle's IDs go along and MoveValues compares
    // each one.
    return MoveValues(pInfo, n, bTransitions, in_pState->m_values.IDsOf(),
                      [pListed](ZuUInt32 in_i, const ZuStatePropertyInfo&) { return pListed[in_i]; });
  }
  // The state lists fewer or other properties, or does not exist: the walk fills the gaps with
  // defaults.
  BundleWalk bundle(in_pState);
  return MoveValues(pInfo, n, bTransitions, nullptr, [&bundle](ZuUInt32, const ZuStatePropertyInfo& in_info) {
    return bundle.ValueOf(in_info.propertyId, ZuStateDefault(in_info.accumType));
  });
}

void ZuStateGroupChunk::ChangeState(ZuStateID in_state, ZuTimeMs in_time) {
  const ZuUInt32 n = m_groupValues.Length();
  // The shortcut is taken only when nobody has to hear of the values and nothing has to fade. Both
  // line-up flags together guarantee n values in the bundle in the order of the group values.
  if (m_bLinedUp && !m_bOwnerWantsMoved && in_time <= 0) {
    const ZuStateValues* pState = FindStateValues(in_state);
    if (pState && pState->m_bLinedUp) {
      if (n > 0) {
        const ZuReal32* pListed = pState->m_values.ValuesOf(n);
        ZuStateGroupValue* pValues = m_groupValues.Data();
#pragma GCC unroll 4
        for (ZuUInt32 i = 0; i < n; ++i) pValues[i].fValue = pListed[i];
      }
      // The flags stay valid, since only values were replaced, so the next change can take the
      // same path.
      m_ulActualState = in_state;
      return;
    }
  }
  StateChanged(m_ulStateGroup, in_state, in_time);
}

void ZuStateGroupChunk::StateChanged(ZuStateGroupID /*in_group*/, ZuStateID in_state, ZuTimeMs in_time) {
  // Stored before any value moves, so that an evaluation the owner starts on the way already uses
  // the new state.
  m_ulActualState = in_state;
  // The owner hears of the change and may start another meanwhile.
  m_bLinedUp = false;
  // Three separate blocks are read next; ask for all at once rather than one after the other.
  if (!m_groupValues.IsEmpty()) __builtin_prefetch(&m_groupValues[0]);
  if (!m_stateValues.IsEmpty()) __builtin_prefetch(&m_stateValues[0]);
  const StatePropertyArray* pProps = m_pProps;
  if (!pProps) return;
  // The owner may have been told part of the change and edited the states meanwhile: look again.
  if (!MoveAllAtOnce(*pProps, FindStateValues(in_state), in_time))
    ChangeEachValue(pProps, FindStateValues(in_state), in_time);
  // The flag was cleared above and the walks may have added entries or transitions, so it is
  // worked out afresh.
  CheckLinedUp();
}

// Out of line: the one-push change above is the common one and stays light without this walk.
__attribute__((noinline)) void ZuStateGroupChunk::ChangeEachValue(const StatePropertyArray* in_pProps,
                                                                  const ZuStateValues* in_pState, ZuTimeMs in_time) {
  const StatePropertyArray* pProps = in_pProps;
  // One walk over the sorted property list, group values and bundle, as evaluation makes it. The
  // owner is called on the way, so the arrays are indexed afresh for each property.
  BundleWalk bundle(in_pState);
  ZuUInt32 g = 0;
  // The length is read again each round and the entry copied, because the owner may replace the
  // list during a call.
  for (ZuUInt32 i = 0; i < pProps->Length(); ++i) {
    const ZuStatePropertyInfo info = (*pProps)[i];
    const ZuStatePropertyId k = info.propertyId;
    const ZuReal32 d = ZuStateDefault(info.accumType);
    const ZuTimeMs duration = info.accumType == ZuRtpcAccum_Boolean ? 0 : in_time;
    g = GroupValueAt(k, g);
    const bool bHas = g < m_groupValues.Length() && m_groupValues[g].propertyID == k;
    // A missing entry counts as the default, so a fade towards the new value starts from there.
    const ZuReal32 previous = bHas ? m_groupValues[g].fValue : d;
    const ZuReal32 next = bundle.ValueOf(k, d);
    if (!bHas) {
      if (next == previous) continue;
      // Inserted with the default and not the target: the value still has to travel, and previous
      // has to match what is stored. A failed insertion leaves this property alone.
      if (!InsertGroupValueAt(g, k, d)) continue;
    }
    ZuStateGroupValue* pValue = &m_groupValues[g++];
    // Retargeted even when next equals the present value, which is only a point on the way. A fade
    // from 0 to -6 that stands at -3 would otherwise run on to -6 although -3 is now wanted.
    if (pValue->pTransition) {
      g_pTransitionManager->ChangeParameter(pValue->pTransition, TargetWord(info), next, duration,
                                            ZuCurveInterpolation_Linear, ZuValueMeaning_Default);
      continue;
    }
    if (next == previous) continue;
    CZuTransition* pTransition = nullptr;
    if (duration > 0 && g_pTransitionManager) {
      TransitionParameters params;
      // The chunk is the user of the transition and gets its progress through TransUpdateValue
      // until FlushTransitions or the end of the fade.
      params.pUser = this;
      params.eTarget = TargetWord(info);
      params.fStartValue = previous;
      params.fTargetValue = next;
      params.lDuration = duration;
      params.eFadeCurve = ZuCurveInterpolation_Linear;
      params.eChangeReason = ZuDelta_State;
      params.bdBs = info.inDb;
      params.bUseReciprocalCurve = true;
      params.bUseFiltering = false;
      pTransition = g_pTransitionManager->AddTransitionToList(params, CZuTransitionManager::TC_State);
    }
    // No duration, no manager or a failed creation all end here: the value jumps to its target.
    if (!pTransition) {
      SetAtOnce(*pValue, info.accumType, previous, next);
      continue;
    }
    // Stored before the owner is asked, so that SetAtOnce sees it after a refusal, clears it and
    // reports the removal.
    pValue->pTransition = pTransition;
    if (!m_pStateAware->StateTransitionAdded()) {
      // Refused: the value goes there at once and the transition, left without users, ends.
      pValue = GetGroupValue(k);
      if (pValue) SetAtOnce(*pValue, info.accumType, previous, next);
      g_pTransitionManager->RemoveTransitionUser(pTransition, this);
    }
  }
}

// Called by the transition with the target word built by TargetWord: 0x01020005 comes apart into
// property 5 and accumulation 2.
void ZuStateGroupChunk::TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) {
  const ZuStatePropertyId k = (ZuStatePropertyId)(in_eTarget & 0xFFFF);
  const ZuUInt8 a = (ZuUInt8)((in_eTarget >> 16) & 0xFF);
  ZuStateGroupValue* pValue = GetGroupValue(k);
  // When the entry is gone the owner still gets the new value, with the default as the previous
  // one.
  ZuReal32 previous = ZuStateDefault(a);
  bool bEnded = false;
  if (pValue) {
    previous = pValue->fValue;
    pValue->fValue = in_fValue;
    // Cleared only on the last update. bEnded stays false when no transition was noted, so the
    // owner is told of one removal for each that ended here.
    if (in_bIsTerminated && pValue->pTransition) {
      pValue->pTransition = nullptr;
      bEnded = true;
    }
  }
  if (m_pStateAware->m_bUseState)
    m_pStateAware->PushStateParamUpdate(k, a, m_ulStateGroup, previous, in_fValue, bEnded);
  if (bEnded) m_pStateAware->StateTransitionRemoved();
}

// Values stay where the fades left them and the owner gets no push, only the notice that a
// transition went. The pointer is cleared before the chunk leaves the transition.
void ZuStateGroupChunk::FlushTransitions() {
  for (ZuUInt32 i = 0; i < m_groupValues.Length(); ++i) {
    CZuTransition* p = m_groupValues[i].pTransition;
    if (!p) continue;
    m_groupValues[i].pTransition = nullptr;
    if (g_pTransitionManager) g_pTransitionManager->RemoveTransitionUser(p, this);
    m_pStateAware->StateTransitionRemoved();
  }
}

void ZuStateGroupChunk::PauseTransitions(bool in_bPause) {
  if (!g_pTransitionManager) return;
  for (const ZuStateGroupValue& v : m_groupValues) {
    if (!v.pTransition) continue;
    if (in_bPause) g_pTransitionManager->Pause(v.pTransition);
    else g_pTransitionManager->Resume(v.pTransition);
  }
}

// ---- the mixin

bool CZuStateAware::IsStateProperty(ZuUInt32 in_prop) {
  // Only the low 16 bits count: 0x10005 is looked up as property 5.
  return FindPropInfo(GetStateProperties(), (ZuStatePropertyId)(in_prop & 0xFFFF)) != nullptr;
}

bool CZuStateAware::HasState(ZuUInt32 in_prop) {
  // A property in the list is not enough; there must also be at least one group chunk.
  const StateGroupChunkList* pChunks = GetStateChunks();
  return pChunks && pChunks->pFirst && IsStateProperty(in_prop);
}

// Builds the sorted list aside and replaces the old one only at the end, so a failed reservation
// or insertion leaves the object unchanged.
void CZuStateAware::SetStateProperties(ZuUInt32 in_uCount, const ZuStatePropertyUpdate* in_pUpdates) {
  // An empty list does not create state data just to hold nothing.
  if (in_uCount > 0 && !EnsureStateData()) return;
  StatePropertyArray* pList = GetStateProperties();
  if (!pList) return;
  // Sorted by ID, the first of duplicates kept: evaluation relies on the order.
  StatePropertyArray sorted;
  if (in_uCount && sorted.Reserve(in_uCount) != ZU_Success) return;
  for (ZuUInt32 i = 0; i < in_uCount; ++i) {
    const ZuUInt32 id = in_pUpdates[i].propertyId;
    // Property IDs are stored in 16 bits; larger ones are dropped, not cut down to some other
    // property.
    if (id > 0xFFFF) continue;
    const ZuUInt32 at = LowerBound(sorted, id, [](const ZuStatePropertyInfo& p) { return (ZuUInt32)p.propertyId; });
    if (at < sorted.Length() && sorted[at].propertyId == id) continue;
    ZuStatePropertyInfo* p = sorted.Insert(at);
    if (!p) return;
    *p = ZuStatePropertyInfo{(ZuStatePropertyId)id, (ZuUInt8)in_pUpdates[i].accumType, in_pUpdates[i].inDb};
  }
  bool bSame = sorted.Length() == pList->Length();
  for (ZuUInt32 i = 0; bSame && i < sorted.Length(); ++i)
    bSame = sorted[i].propertyId == (*pList)[i].propertyId && sorted[i].accumType == (*pList)[i].accumType;
  if (bSame) return;
  // The chunks' line-up flags refer to positions in the old list and have to go before it is
  // replaced.
  ForgetLineUps();
  pList->Transfer(sorted);
  StatePropertiesChanged();
  // Entries for properties newly in the list are made here, before the targets are told to read
  // them.
  EvaluateGroupValues();
  UpdateStateParamTargets();
}

// Reads the property list and then the groups with their states from a bank. Counts are checked
// against the remaining bytes before memory is asked for. A failure among the groups removes all
// chunks again.
ZURESULT CZuStateAware::ReadStateChunk(ZuReadCursor& io_cur) {
  ZuReadCursor& c = io_cur;
  const ZuUInt32 uProps = c.VarU32();
  // A property takes at least 3 bytes: one for its ID and one each for accumulation and dB flag. A
  // count too large for the data is refused before the list is resized.
  if (!c.CountFits(uProps, 3)) return ZU_BankReadError;
  if (uProps > 0) {
    if (!EnsureStateData()) return ZU_InsufficientMemory;
    StatePropertyArray* pList = GetStateProperties();
    ForgetLineUps();
    if (!pList || !pList->Resize(uProps)) return ZU_InsufficientMemory;
    for (ZuUInt32 i = 0; i < uProps; ++i) {
      const ZuUInt32 id = c.VarU32();
      const ZuUInt8 accum = c.U8();
      const bool bDb = c.U8() != 0;
      if (!c.Ok() || id > 0xFFFF) return ZU_BankReadError;
      // Evaluation walks the list in order: it must be strictly increasing.
      if (i > 0 && id <= (*pList)[i - 1].propertyId) return ZU_BankReadError;
      (*pList)[i] = ZuStatePropertyInfo{(ZuStatePropertyId)id, accum, bDb};
    }
    StatePropertiesChanged();
  }
  const ZuUInt32 uGroups = c.VarU32();
  if (!c.CountFits(uGroups, 5)) return ZU_BankReadError;
  if (uGroups > 0) {
    if (!EnsureStateData()) return ZU_InsufficientMemory;
    ZURESULT r = ZU_Success;
    for (ZuUInt32 g = 0; g < uGroups && r == ZU_Success; ++g) {
      const ZuStateGroupID group = c.U32();
      const ZuUInt8 sync = c.U8();
      const ZuUInt32 uStates = c.VarU32();
      // A state takes at least 6 bytes, 4 for its ID and 2 for its count of values.
      if (!c.CountFits(uStates, 6)) {
        r = ZU_BankReadError;
        break;
      }
      const StateGroupChunkList* pList = GetStateChunks();
      // Groups have to come in decreasing order, because each goes to the head of the list: 30,
      // 20, 10 gives the sorted list 10, 20, 30. A chunk already held with the same or a lower ID
      // fails the read too.
      if (pList && pList->pFirst && pList->pFirst->m_ulStateGroup <= group) {
        r = ZU_BankReadError;  // out of order, or a repeated group
        break;
      }
      ZuStateGroupChunk* pChunk = BankGroupChunk(group);
      if (!pChunk) {
        r = ZU_InsufficientMemory;
        break;
      }
      pChunk->m_eStateSyncType = sync;
      if (pChunk->m_stateValues.Reserve(uStates) != ZU_Success) {
        r = ZU_InsufficientMemory;
        break;
      }
      for (ZuUInt32 s = 0; s < uStates; ++s) {
        const ZuStateID state = c.U32();
        const ZuUInt32 n = c.U16();
        // Each value takes 6 bytes: a 16-bit ID and a 32-bit float.
        if (!c.CountFits(n, 6)) {
          r = ZU_BankReadError;
          break;
        }
        const ZuUInt32 uLast = pChunk->m_stateValues.Length();
        // Unlike the groups, the states come in increasing order, as each is appended.
        if (uLast > 0 && pChunk->m_stateValues[uLast - 1].m_stateID >= state) {
          r = ZU_BankReadError;  // out of order, or a repeated state
          break;
        }
        ZuStateValues* pState = pChunk->BankState(state);
        if (!pState) {
          r = ZU_InsufficientMemory;
          break;
        }
        // The state stays with an empty bundle, which reads as the default for each property.
        if (n == 0) continue;
        if (!pState->m_values.Allocate(n)) {
          r = ZU_InsufficientMemory;
          break;
        }
        ZuUInt16* ids = pState->m_values.IDs();
        // All IDs come before all values, so they take two loops. An ID out of order is only noted
        // here, and the break follows once the values have been read.
        for (ZuUInt32 i = 0; i < n; ++i) {
          ids[i] = c.U16();
          if (i > 0 && ids[i] <= ids[i - 1]) r = ZU_InvalidParameter;
        }
        ZuReal32* values = pState->m_values.Values();
        for (ZuUInt32 i = 0; i < n; ++i) values[i] = c.F32();
        if (r != ZU_Success) break;
        if (!c.Ok()) {
          r = ZU_BankReadError;
          break;
        }
      }
      // Evaluated only when the group was read in full; the chunk already has its current state
      // from the state manager.
      if (r == ZU_Success) pChunk->EvaluateValues();
    }
    if (r != ZU_Success) {
      // The item fails whole: no chunk stays a member of its group.
      RemoveStateGroups(false);
      return r;
    }
  }
  // Set only after success, so nothing was pushed on account of this item while it was half read.
  // The targets are then told once.
  m_bUseState = 1;
  NotifyStateParamTargets();
  return ZU_Success;
}

// ---- chunks

void CZuStateAware::SetWantsMovedValues(bool in_bWants) {
  if (m_bWantsMovedValues == (ZuUInt8)in_bWants) return;
  m_bWantsMovedValues = in_bWants ? 1 : 0;
  StateGroupChunkList* pList = GetStateChunks();
  // Each chunk has its own copy of the flag, taken when it was built, so the existing ones must be
  // told.
  for (ZuStateGroupChunk* p = pList ? pList->pFirst : nullptr; p; p = p->m_pNextStateAware)
    p->OwnerWantsMovedValues(in_bWants);
}

void CZuStateAware::ForgetLineUps() {
  StateGroupChunkList* pList = GetStateChunks();
  for (ZuStateGroupChunk* p = pList ? pList->pFirst : nullptr; p; p = p->m_pNextStateAware) p->PropertiesChanged();
}

ZuStateGroupChunk* CZuStateAware::GetGroupChunk(ZuStateGroupID in_group) {
  StateGroupChunkList* pList = GetStateChunks();
  // The list is sorted by group ID, so the walk ends at the first larger one.
  for (ZuStateGroupChunk* p = pList ? pList->pFirst : nullptr; p && p->m_ulStateGroup <= in_group; p = p->m_pNextStateAware)
    if (p->m_ulStateGroup == in_group) return p;
  return nullptr;
}

// io_ppLink is the link the new chunk is put into and has to be the right place for the order. The
// chunk has no group values yet; callers evaluate it.
ZuStateGroupChunk* CZuStateAware::AddGroupChunk(ZuStateGroupID in_group, ZuStateGroupChunk** io_ppLink) {
  if (!EnsureStateData()) return nullptr;
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(ZuStateGroupChunk));
  if (!pMem) return nullptr;
  ZuStateGroupChunk* pChunk = ::new (pMem) ZuStateGroupChunk(this, in_group, g_pStateMgr ? g_pStateMgr->GetState(in_group) : 0);
  ZURESULT r = g_pStateMgr ? g_pStateMgr->AddStateGroupMember(in_group, pChunk) : ZU_Fail;
  // The state manager does not know the group yet: it is added, the state is asked for again now
  // that the group exists, and the registration is repeated. A missing manager gave ZU_Fail above,
  // so the pointer is valid here.
  if (r == ZU_InvalidStateGroup && g_pStateMgr->AddStateGroup(in_group) == ZU_Success) {
    pChunk->m_ulActualState = g_pStateMgr->GetState(in_group);
    r = g_pStateMgr->AddStateGroupMember(in_group, pChunk);
  }
  if (r != ZU_Success) {
    // The chunk came from placement new, so it is destroyed by hand before its memory goes back.
    pChunk->~ZuStateGroupChunk();
    ZU::MemoryMgr::Free(ZuMemID_Structure, pMem);
    return nullptr;
  }
  // Linked in only after the registration, so the list never holds a chunk that the state manager
  // does not know.
  pChunk->m_pNextStateAware = *io_ppLink;
  *io_ppLink = pChunk;
  return pChunk;
}

ZuStateGroupChunk* CZuStateAware::AddGroupChunk(ZuStateGroupID in_group) {
  if (!EnsureStateData()) return nullptr;
  StateGroupChunkList* pList = GetStateChunks();
  if (!pList) return nullptr;
  // Walks the links and not the chunks, so inserting at the head needs no case of its own.
  ZuStateGroupChunk** pp = &pList->pFirst;
  while (*pp && (*pp)->m_ulStateGroup < in_group) pp = &(*pp)->m_pNextStateAware;
  if (*pp && (*pp)->m_ulStateGroup == in_group) return *pp;
  return AddGroupChunk(in_group, pp);
}

ZuStateGroupChunk* CZuStateAware::BankGroupChunk(ZuStateGroupID in_group) {
  if (!EnsureStateData()) return nullptr;
  StateGroupChunkList* pList = GetStateChunks();
  // Only a group below the first one may go to the head, which keeps the list sorted without a
  // walk.
  if (!pList || (pList->pFirst && pList->pFirst->m_ulStateGroup <= in_group)) return nullptr;
  return AddGroupChunk(in_group, &pList->pFirst);
}

// The chunk has to be out of the list already. It leaves the state manager first, so that no state
// change reaches it while it is being destroyed.
void CZuStateAware::DestroyChunk(ZuStateGroupChunk* in_pChunk) {
  if (g_pStateMgr) g_pStateMgr->RemoveStateGroupMember(in_pChunk->m_ulStateGroup, in_pChunk);
  in_pChunk->~ZuStateGroupChunk();
  ZU::MemoryMgr::Free(ZuMemID_Structure, in_pChunk);
}

void CZuStateAware::RemoveGroupChunk(ZuStateGroupID in_group) {
  StateGroupChunkList* pList = GetStateChunks();
  if (!pList) return;
  for (ZuStateGroupChunk** pp = &pList->pFirst; *pp; pp = &(*pp)->m_pNextStateAware) {
    if ((*pp)->m_ulStateGroup != in_group) continue;
    ZuStateGroupChunk* p = *pp;
    *pp = p->m_pNextStateAware;
    DestroyChunk(p);
    return;
  }
}

void CZuStateAware::AddStateGroup(ZuStateGroupID in_group) {
  if (!EnsureStateData()) return;
  if (!GetGroupChunk(in_group) && !AddGroupChunk(in_group)) return;
  // Runs for a chunk that existed before as well, so the call also serves to bring the values up
  // to date.
  EvaluateGroupValues();
  UpdateStateParamTargets();
}

void CZuStateAware::RemoveStateGroup(ZuStateGroupID in_group) {
  if (!GetGroupChunk(in_group)) return;
  RemoveGroupChunk(in_group);
  // No evaluation is needed: the group's values went with the chunk and the other groups are
  // unaffected.
  UpdateStateParamTargets();
}

void CZuStateAware::RemoveStateGroups(bool in_bNotify) {
  StateGroupChunkList* pList = GetStateChunks();
  while (pList && pList->pFirst) {
    ZuStateGroupChunk* p = pList->pFirst;
    // The next chunk becomes the head before this one is freed. With in_bNotify the owner's code
    // then runs between removals, and the head is read afresh each round.
    pList->pFirst = p->m_pNextStateAware;
    DestroyChunk(p);
    if (in_bNotify) {
      EvaluateGroupValues();
      UpdateStateParamTargets();
    }
  }
}

// ---- editing

void CZuStateAware::StateEdited(const ZuStateGroupChunk& in_chunk, ZuStateID in_state) {
  // Only the current state feeds the group values, so an edit to another one shows at the next
  // change to it.
  if (in_state != in_chunk.m_ulActualState) return;
  EvaluateGroupValues();
  NotifyStateParamTargets();
}

void CZuStateAware::AddState(ZuStateGroupID in_group, ZuStateID in_state) {
  // Creates the chunk when the group has none yet, unlike RemoveState and SetStateValue, which
  // leave a missing group alone.
  ZuStateGroupChunk* pChunk = AddGroupChunk(in_group);
  if (!pChunk) return;
  bool bFound;
  const ZuUInt32 i = pChunk->StateIndex(in_state, bFound);
  if (bFound || !pChunk->AddState(in_state, i)) return;
  StateEdited(*pChunk, in_state);
}

void CZuStateAware::RemoveState(ZuStateGroupID in_group, ZuStateID in_state) {
  ZuStateGroupChunk* pChunk = GetGroupChunk(in_group);
  if (!pChunk) return;
  bool bFound;
  const ZuUInt32 i = pChunk->StateIndex(in_state, bFound);
  if (!bFound) return;
  pChunk->RemoveState(i);
  StateEdited(*pChunk, in_state);
}

// The data is a 16-bit count, then the IDs, then the floats: 2 values take 2 + 4 + 8 = 14 bytes,
// and any other size is refused. A size of 0 empties the bundle.
void CZuStateAware::ReplaceStateValues(ZuStateGroupID in_group, ZuStateID in_state, ZuUInt32 in_uSize,
                                       const void* in_pData) {
  ZuUInt32 n = 0;
  if (in_uSize != 0) {
    if (in_uSize < 2 || !in_pData) return;
    ZuUInt16 n16;
    memcpy(&n16, in_pData, 2);
    n = n16;
    if (in_uSize != 6 * n + 2) return;
  }
  ZuStateGroupChunk* pChunk = GetGroupChunk(in_group);
  ZuStateValues* pState = pChunk ? pChunk->GetStateValues(in_state) : nullptr;
  if (!pState) return;
  // Filled aside, so that unsorted IDs or a failed allocation leave the state as it was.
  ZuStatePropBundle fresh;
  if (!fresh.Allocate(n)) return;
  const ZuUInt8* pBytes = static_cast<const ZuUInt8*>(in_pData);
  for (ZuUInt32 i = 0; i < n; ++i) {
    // Copied byte by byte because nothing ensures that the caller's data is aligned for 16-bit or
    // float access.
    memcpy(&fresh.IDs()[i], pBytes + 2 + 2 * i, 2);
    if (i > 0 && fresh.IDs()[i] <= fresh.IDs()[i - 1]) return;  // unsorted: nothing changes
    memcpy(&fresh.Values()[i], pBytes + 2 + 2 * n + 4 * i, 4);
  }
  if (fresh.Equals(pState->m_values)) return;
  pState->m_values.Swap(fresh);
  // The new bundle may list other IDs, so copying by index is barred until CheckLinedUp has looked
  // again.
  pState->m_bLinedUp = false;
  StateEdited(*pChunk, in_state);
}

void CZuStateAware::SetStateValue(ZuStateGroupID in_group, ZuStateID in_state, ZuStatePropertyId in_prop,
                                  ZuReal32 in_fValue, ZuReal32 in_fDefault) {
  ZuStateGroupChunk* pChunk = GetGroupChunk(in_group);
  ZuStateValues* pState = pChunk ? pChunk->GetStateValues(in_state) : nullptr;
  if (!pState) return;
  const ZuReal32* pOld = pState->m_values.Find(in_prop);
  // A property not listed counts as in_fDefault, so setting it to that value adds no entry and
  // causes no notification.
  if ((pOld ? *pOld : in_fDefault) == in_fValue) return;
  if (!pState->m_values.SetValue(in_prop, in_fValue)) return;
  pState->m_bLinedUp = false;
  StateEdited(*pChunk, in_state);
}

// Makes groups and states match the lists given while keeping the values of those that stay.
// in_pStates is one flat array with the states of each group in turn: counts 2 and 3 take entries
// 0 to 1 and 2 to 4.
void CZuStateAware::UpdateStateGroups(ZuUInt32 in_uGroups, const ZuStateGroupUpdate* in_pGroups, ZuUInt32 in_uStates,
                                      const ZuStateUpdate* in_pStates) {
  // Checked whole before anything changes.
  ZuUInt64 uTotal = 0;
  for (ZuUInt32 g = 0; g < in_uGroups; ++g) {
    if (g > 0 && in_pGroups[g].ulGroupID <= in_pGroups[g - 1].ulGroupID) return;
    for (ZuUInt32 s = 1; s < in_pGroups[g].ulStateCount; ++s) {
      // Added in 64 bits so that a huge count cannot wrap past the bounds test. States must
      // increase strictly within a group, groups likewise.
      const ZuUInt64 at = uTotal + s;
      if (at >= in_uStates || in_pStates[at].ulStateID <= in_pStates[at - 1].ulStateID) return;
    }
    uTotal += in_pGroups[g].ulStateCount;
  }
  if (uTotal != in_uStates) return;
  // Without groups there is nothing to add, so state data is not created merely to be emptied.
  if (in_uGroups > 0 ? !(EnsureStateData() && HaveStateData()) : !HaveStateData()) return;
  StateGroupChunkList* pList = GetStateChunks();
  if (!pList) return;
  bool bChanged = false;
  // Chunks of groups no longer listed go.
  for (ZuStateGroupChunk** pp = &pList->pFirst; *pp;) {
    ZuStateGroupChunk* p = *pp;
    bool bListed = false;
    for (ZuUInt32 g = 0; g < in_uGroups && !bListed; ++g) bListed = in_pGroups[g].ulGroupID == p->m_ulStateGroup;
    if (bListed) {
      pp = &p->m_pNextStateAware;
      continue;
    }
    *pp = p->m_pNextStateAware;
    DestroyChunk(p);
    bChanged = true;
  }
  const ZuStateUpdate* pStates = in_pStates;
  for (ZuUInt32 g = 0; g < in_uGroups; ++g) {
    const ZuUInt32 uCount = in_pGroups[g].ulStateCount;
    // Asked beforehand, because AddGroupChunk returns an existing chunk just as it does a new one.
    const bool bExisted = GetGroupChunk(in_pGroups[g].ulGroupID) != nullptr;
    ZuStateGroupChunk* pChunk = AddGroupChunk(in_pGroups[g].ulGroupID);
    if (pChunk) {
      bChanged |= !bExisted;
      // States no longer listed go; the listed ones missing come in empty.
      for (ZuUInt32 i = pChunk->m_stateValues.Length(); i-- > 0;) {
        // Goes from the back, so that erasing an entry does not shift those still to be looked at.
        const ZuStateID id = pChunk->m_stateValues[i].m_stateID;
        bool bListed = false;
        for (ZuUInt32 s = 0; s < uCount && !bListed; ++s) bListed = pStates[s].ulStateID == id;
        if (bListed) continue;
        // Losing or gaining a state matters to the current values only if it is the active one;
        // other edits cause no evaluation.
        bChanged |= id == pChunk->m_ulActualState;
        pChunk->RemoveState(i);
      }
      for (ZuUInt32 s = 0; s < uCount; ++s) {
        bool bFound;
        const ZuUInt32 at = pChunk->StateIndex(pStates[s].ulStateID, bFound);
        if (!bFound && pChunk->AddState(pStates[s].ulStateID, at))
          bChanged |= pStates[s].ulStateID == pChunk->m_ulActualState;
      }
    }
    // Advanced even when the chunk could not be made, or the next group would read this group's
    // states.
    pStates += uCount;
  }
  if (bChanged) {
    EvaluateGroupValues();
    UpdateStateParamTargets();
  }
}

void CZuStateAware::SetStateSyncType(ZuStateGroupID in_group, ZuUInt8 in_eSyncType) {
  // Creates the chunk if need be but evaluates nothing, as the sync type has no part in the
  // values.
  if (ZuStateGroupChunk* p = AddGroupChunk(in_group)) p->m_eStateSyncType = in_eSyncType;
}

// ---- evaluation and notification

void CZuStateAware::EvaluateGroupValues() {
  StateGroupChunkList* pList = GetStateChunks();
  for (ZuStateGroupChunk* p = pList ? pList->pFirst : nullptr; p; p = p->m_pNextStateAware) p->EvaluateValues();
}

void CZuStateAware::NotifyStateParametersModified() {
  EvaluateGroupValues();
  UpdateStateParamTargets();
}

// While the flag is off the chunks go on tracking states without pushing. The targets are told on
// either switch, so they can take up or drop the values.
void CZuStateAware::UseState(bool in_bUseState) {
  m_bUseState = in_bUseState ? 1 : 0;
  NotifyStateParamTargets();
}

// True only for an immediate sync, which then stands alone in the list. Other types are gathered
// without duplicates and give false, so the caller can go on with further groups.
bool CZuStateAware::CheckSyncTypes(ZuStateGroupID in_group, CZuStateSyncArray* io_pSyncTypes) {
  const ZuStateGroupChunk* p = GetGroupChunk(in_group);
  if (!p || !io_pSyncTypes) return false;
  const ZuSyncType t = (ZuSyncType)p->m_eStateSyncType;
  if (t == SyncTypeImmediate) {
    // Room is secured before the list is emptied, so a failure leaves the gathered types in place.
    if (io_pSyncTypes->Reserve(1) != ZU_Success) return false;
    io_pSyncTypes->RemoveAll();
    io_pSyncTypes->AddLast(t);
    return true;
  }
  if (!io_pSyncTypes->Exists(t)) io_pSyncTypes->AddLast(t);
  return false;
}

// ---- transitions

void CZuStateAware::FlushStateTransitions() {
  StateGroupChunkList* pList = GetStateChunks();
  for (ZuStateGroupChunk* p = pList ? pList->pFirst : nullptr; p; p = p->m_pNextStateAware) p->FlushTransitions();
}

void CZuStateAware::PauseTransitions(bool in_bPause) {
  ZuSeamCalls::Record(in_bPause ? "CZuStateAware::PauseTransitions" : "CZuStateAware::ResumeTransitions",
                      (ZuUInt64)(ZuUIntPtr)this);
  StateGroupChunkList* pList = GetStateChunks();
  for (ZuStateGroupChunk* p = pList ? pList->pFirst : nullptr; p; p = p->m_pNextStateAware)
    p->PauseTransitions(in_bPause);
}

bool CZuStateAware::IsActionApplicableToStateTransitions(const ActionParams& in_params) {
  // Only a master pause or resume that asks for it counts; ApplyActionToStateTransitions does not
  // repeat this test.
  return (in_params.eType == ActionParamType_Pause || in_params.eType == ActionParamType_Resume) &&
         in_params.bApplyToStateTransitions && in_params.bIsMasterCall;
}

void CZuStateAware::ApplyActionToStateTransitions(const ActionParams& in_params) {
  if (in_params.eType == ActionParamType_Pause) PauseTransitions(true);
  else if (in_params.eType == ActionParamType_Resume) PauseTransitions(false);
}

// Has to run while the owner can still take calls, since each flushed transition is reported to
// it. No evaluation or target update follows the removal of the chunks.
void CZuStateAware::TermStateAware() {
  FlushStateTransitions();
  RemoveStateGroups(false);
}

/*
 * Resolves dialogue events to the ID that their decision tree gives for a list of argument values,
 * and reads custom properties of such events. Each look-up takes a counted reference from the
 * index, and the function that asked for it releases it before returning. Resolving by name turns
 * the names into IDs first and then walks the tree just as resolving by ID does. Nothing is
 * queued: the answers are worked out on the caller's thread.
 */
#include "ZU/SoundEngine/Common/ZuSoundEngineDynamicDialogue.h"

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuDialogueEvent.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"

namespace ZU {
namespace SoundEngine {
namespace DynamicDialogue {

namespace {

// Null stands for an engine that is not initialised, a missing index and an unknown ID alike.
// Otherwise the caller owes one Release.
CZuDialogueEvent* Find(ZuUniqueID in_eventID) {
  if (!IsInitialized() || !g_pIndex) return nullptr;
  return g_pIndex->GetPtrAndAddRef<CZuDialogueEvent>(in_eventID);
}

ZuUniqueID Resolve(CZuDialogueEvent* in_pEvent, const ZuArgumentValueID* in_aValues, ZuUInt32 in_uCount,
                   ZuUInt32 in_idSequence, ZuCandidateCallbackFunc in_pfn, void* in_pCookie) {
  ZuUniqueID id;
  {
    // The table's read lock covers only the walk through the tree and ends with this block. Calls
    // that ResolvePath makes to in_pfn during the walk therefore come with the lock held.
    AutoIndexReadLock lock(g_pIndex->Table(CZuIndexable::DialogueEvents));
    id = in_pEvent->DecisionTree().ResolvePath(in_pEvent->ID(), in_aValues, in_uCount, in_idSequence, in_pfn,
                                              in_pCookie);
  }
  return id;
}

// The unnamed second argument serves only to choose the overload: an integer output reads iValue,
// a float output reads fValue. The property carries no type check, so the caller must ask for the
// type it was stored as.
ZuInt32 Pick(const ZuPropValue& in_v, ZuInt32) { return in_v.iValue; }
ZuReal32 Pick(const ZuPropValue& in_v, ZuReal32) { return in_v.fValue; }

template <class T>
ZURESULT GetCustomProp(ZuUniqueID in_eventID, ZuUInt32 in_uPropID, T& out_value) {
  // Checked here as well as in Find, because Find's null could not tell ZU_NotInitialized from
  // ZU_IDNotFound.
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuDialogueEvent* pEvent = Find(in_eventID);
  if (!pEvent) return ZU_IDNotFound;
  // Stays the result when the event exists but lacks the property; out_value is then left as it
  // was.
  ZURESULT r = ZU_PartialSuccess;
  if (const ZuPropValue* p = pEvent->FindCustomProp(in_uPropID)) {
    out_value = Pick(*p, out_value);
    r = ZU_Success;
  }
  pEvent->Release();
  return r;
}

}  // namespace

ZuUniqueID ResolveDialogueEvent(ZuUniqueID in_eventID, const ZuArgumentValueID* in_aArgumentValues,
                                ZuUInt32 in_uNumArguments, ZuUInt32 in_idSequence,
                                ZuCandidateCallbackFunc in_pfnCandidateCallback, void* in_pCookie) {
  CZuDialogueEvent* pEvent = Find(in_eventID);
  if (!pEvent) return 0;
  const ZuUniqueID id =
      Resolve(pEvent, in_aArgumentValues, in_uNumArguments, in_idSequence, in_pfnCandidateCallback, in_pCookie);
  pEvent->Release();
  return id;
}

ZuUniqueID ResolveDialogueEvent(const char* in_pszEventName, const char* const* in_aArgumentValueNames,
                                ZuUInt32 in_uNumArguments, ZuUInt32 in_idSequence,
                                ZuCandidateCallbackFunc in_pfnCandidateCallback, void* in_pCookie) {
  CZuDialogueEvent* pEvent = Find(GetIDFromString(in_pszEventName));
  if (!pEvent) return 0;
  // The depth is at most kMaxDepth (refused at load), and a count other than the depth is refused
  // before anything is written.
  ZuArgumentValueID ids[ZuDecisionTree::kMaxDepth];
  ZuUniqueID id = 0;
  // The count is compared first, as it bounds the writes into ids. Too many arguments or an
  // unresolved name give 0, and the event is released either way.
  if (in_uNumArguments <= ZuDecisionTree::kMaxDepth &&
      pEvent->ResolveArgumentValueNames(in_aArgumentValueNames, ids, in_uNumArguments) == ZU_Success)
    id = Resolve(pEvent, ids, in_uNumArguments, in_idSequence, in_pfnCandidateCallback, in_pCookie);
  pEvent->Release();
  return id;
}

ZURESULT GetDialogueEventCustomPropertyValue(ZuUniqueID in_eventID, ZuUInt32 in_uPropID, ZuInt32& out_iValue) {
  return GetCustomProp(in_eventID, in_uPropID, out_iValue);
}

ZURESULT GetDialogueEventCustomPropertyValue(ZuUniqueID in_eventID, ZuUInt32 in_uPropID, ZuReal32& out_fValue) {
  return GetCustomProp(in_eventID, in_uPropID, out_fValue);
}

}  // namespace DynamicDialogue
}  // namespace SoundEngine
}  // namespace ZU

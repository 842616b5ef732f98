// The play path of a node: the entry every play goes through, the MIDI filter and transform, the
// initial delay and the delayed plays it makes, the retry of a continuous chain after a failed play,
// and the settings that the play path and the voices inherit down the hierarchy.
#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPendingAction.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuParameterNode.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"

namespace {

// Property IDs of the play path.
constexpr ZuPropID kPropPriority = 6;
constexpr ZuPropID kPropMidiTransposition = 31;
constexpr ZuPropID kPropMidiVelocityOffset = 32;
constexpr ZuPropID kPropInitialDelay = 34;
constexpr ZuPropID kPropPriorityDistanceOffset = 56;
constexpr ZuPropID kPropMidiTrackingRootNote = 75;
constexpr ZuPropID kPropMidiPlayOnNoteType = 76;
// Both ends of the range belong to it: with 36 to 48, notes 36 and 48 pass and 49 is rejected. The
// velocity range works the same way.
constexpr ZuPropID kPropMidiKeyRangeMin = 77;
constexpr ZuPropID kPropMidiKeyRangeMax = 78;
constexpr ZuPropID kPropMidiVelocityRangeMin = 79;
constexpr ZuPropID kPropMidiVelocityRangeMax = 80;
constexpr ZuPropID kPropMidiChannelMask = 81;

// A continuous container's next item waits at least this many audio frames.
constexpr ZuInt64 kAlternateDelayFrames = 10;

// Looks at this one node and falls back to the property's default; it does not climb. For an
// inherited setting, find the node with SettingsNode first.
ZuPropValue OwnProp(const CZuParameterNodeBase* in_pNode, ZuPropID in_id) {
  const ZuPropValue* p = in_pNode->m_props.FindProp(in_id);
  return p ? *p : ZuPropDefault(in_id);
}

// The nearest node up, in_pNode included, that overrides the setting, else the top.
template <class F>
const CZuParameterNodeBase* SettingsNode(const CZuParameterNodeBase* in_pNode, F&& in_bOverrides) {
  // Ends at the topmost node even if that one does not override the setting, so callers can use
  // the result without a null test.
  const CZuParameterNodeBase* p = in_pNode;
  while (!in_bOverrides(p) && p->ParentNode()) p = p->ParentNode();
  return p;
}

const CZuParameterNodeBase* MidiEventsNode(const CZuParameterNodeBase* in_pNode) {
  return SettingsNode(in_pNode, [](const CZuParameterNodeBase* p) { return p->m_bOverrideMidiEventsBehavior; });
}

// The node's curves on the property combined for the key; 0 without such curves. States add nothing
// until state values exist.
ZuReal32 CurveSum(const CZuParameterNodeBase* in_pNode, ZuUInt32 in_prop, const ZuRTPCKey& in_key) {
  // RtpcCurves() is dereferenced below only because HasRtpc has confirmed curves for this
  // property; keep this test first.
  if (!in_pNode->m_dynamicParams.HasRtpc(in_prop) || !g_pGameSyncMgr) return 0;
  return g_pGameSyncMgr->AccumulateCurveValues(*in_pNode->RtpcCurves(), in_prop, in_key);
}

// Callers add in 64 bits and narrow here, so a sum such as 2147483647 + 256 ends at INT32_MAX
// instead of wrapping to a negative number.
ZuInt32 SaturateI32(ZuInt64 in_v) {
  return in_v > INT32_MAX ? INT32_MAX : (in_v < INT32_MIN ? INT32_MIN : (ZuInt32)in_v);
}

// Rounded half away from zero within the s32 range; NaN gives 0.
ZuInt32 RoundToI32(ZuReal64 in_f) {
  // NaN and the range are handled before the cast, because casting a double that does not fit an
  // integer is undefined. Within the range, 2.5 becomes 3 and -2.5 becomes -3.
  if (!(in_f == in_f)) return 0;
  if (in_f >= 2147483647.0) return INT32_MAX;
  if (in_f <= -2147483648.0) return INT32_MIN;
  return (ZuInt32)round(in_f);
}

// A game-sync sum as a whole offset: a value that is not finite counts as 0.
ZuInt32 RoundedSum(ZuReal32 in_f) { return isfinite(in_f) ? RoundToI32(in_f) : 0; }

// At a core frequency of 48000, 0.5 seconds gives 24000 samples. Very long times end at the limits
// of RoundToI32.
ZuInt32 SecondsToSamples(ZuReal64 in_fSeconds) {
  return RoundToI32(in_fSeconds * (ZuReal64)ZuAudioLibSettings::g_pipelineCoreFrequency);
}

ZuInt64 Clamp(ZuInt64 in_v, ZuInt64 in_lo, ZuInt64 in_hi) { return in_v < in_lo ? in_lo : (in_v > in_hi ? in_hi : in_v); }

// The random offset of a ranged property: min + r x (max - min), drawing only when max differs.
ZuReal32 RangeOffset(const CZuParameterNode* in_pNode, ZuPropID in_id) {
  const RANGED_MODIFIERS<ZuPropValue>* r = in_pNode->m_ranges.FindProp(in_id);
  if (!r) return 0;
  const ZuReal32 fMin = r->m_min.fValue;
  const ZuReal32 fMax = r->m_max.fValue;
  // Returning here leaves the shared random generator untouched, so a fixed offset does not shift
  // the numbers others draw.
  if (fMax == fMin) return fMin;
  const ZuReal64 x = (ZuReal64)ZURANDOM::g_ZuRng.Random() / (ZuReal64)ZU_RANDOM_MAX;
  // With min -1, max 3 and x 0.25, the offset is 4 x 0.25 - 1 = 0.
  return (ZuReal32)(((ZuReal64)fMax - (ZuReal64)fMin) * x) + fMin;
}

}  // namespace

// ---- the entry

ZURESULT CZuParameterNode::Play(ZuPBIParams& io_params) {
  // A play this node delayed was filtered before it waited: its note is transposed once.
  if (io_params.midiEvent.IsNoteOn() && !io_params.delayParams.bSkipDelay) {
    bool bCheckParent = io_params.bMidiCheckParent;
    // The event is changed in place, so what plays afterwards sees the transposed note and
    // velocity. The parent flag is written back only when the note passes.
    const ZURESULT eFilter = FilterAndTransformMidiEvent(io_params.midiEvent, io_params.GetMidiTargetID(),
                                                         bCheckParent, io_params.pGameObj,
                                                         io_params.userParams.PlayingID());
    if (eFilter != ZU_Success) return eFilter;
    io_params.bMidiCheckParent = bCheckParent;
  }
  const ZURESULT eDelay = HandleInitialDelay(io_params);
  // ZU_PartialSuccess means the play now waits as a pending action. The caller is told of success
  // and PlayInternal must not run, or the sound would play twice: now and after the delay.
  if (eDelay == ZU_PartialSuccess) return ZU_Success;
  if (eDelay != ZU_Success) return eDelay;
  return PlayInternal(io_params);
}

// The tests run in the order channel, ancestors, note, velocity. The event is written only at the
// end, so a node that rejects it leaves it as its ancestors made it.
ZURESULT CZuParameterNode::FilterAndTransformMidiEvent(ZuMidiEventEx& io_event, ZuUniqueID in_midiTargetID,
                                                       bool& io_bCheckParent, CZuRegisteredObj* in_pGameObj,
                                                       ZuPlayingID in_playingID) {
  // Channels of 32 and more have no bit in the mask; tested before any shift.
  const ZuUInt32 uMask = (ZuUInt32)OwnProp(this, kPropMidiChannelMask).iValue;
  // Each bit admits one channel: a mask of 5 (binary 101) lets channels 0 and 2 through.
  if (io_event.byChan >= 32 || (uMask & (1u << io_event.byChan)) == 0) return ZU_RejectedByFilter;

  if (io_bCheckParent) {
    // The topmost ancestor filters first; each level sees the event as the levels above made it.
    if (m_pParentNode && !m_pParentNode->m_bIsBusCategory) {
      const ZURESULT eParent = static_cast<CZuParameterNode*>(m_pParentNode)
                                   ->FilterAndTransformMidiEvent(io_event, in_midiTargetID, io_bCheckParent,
                                                                 in_pGameObj, in_playingID);
      if (eParent != ZU_Success) return eParent;
    }
    // Cleared once the ancestors have been applied. If it stayed set, a later filter further down
    // with the same parameters would run them again and transpose the note twice.
    io_bCheckParent = false;
  }

  // Built after the ancestors have run, so that curves on the note number read the note they
  // produced, not the one that came in.
  ZuRTPCKey key;
  key.pGameObj = in_pGameObj;
  key.playingID = in_playingID;
  key.midiTargetID = in_midiTargetID;
  key.midiChannel = io_event.byChan;
  key.midiNote = io_event.GetNote();

  // Clamped before the range test: note 120 with a transposition of 12 gives 132, becomes 127, and
  // still passes a range that ends at 127.
  const ZuInt64 iNote = Clamp((ZuInt64)io_event.NoteOnOff.byNote + OwnProp(this, kPropMidiTransposition).iValue +
                                  RoundedSum(CurveSum(this, kPropMidiTransposition, key)),
                              0, 127);
  if (iNote > OwnProp(this, kPropMidiKeyRangeMax).iValue || iNote < OwnProp(this, kPropMidiKeyRangeMin).iValue)
    return ZU_RejectedByFilter;

  // The lower limit is 1, not 0, because in MIDI a note-on with velocity 0 counts as a note-off.
  const ZuInt64 iVelocity =
      Clamp((ZuInt64)io_event.NoteOnOff.byVelocity + OwnProp(this, kPropMidiVelocityOffset).iValue +
                RoundedSum(CurveSum(this, kPropMidiVelocityOffset, key)),
            1, 127);
  if (iVelocity < OwnProp(this, kPropMidiVelocityRangeMin).iValue ||
      iVelocity > OwnProp(this, kPropMidiVelocityRangeMax).iValue)
    return ZU_RejectedByFilter;

  // Both values were clamped to at most 127, so they fit the byte fields.
  io_event.NoteOnOff.byNote = (ZuUInt8)iNote;
  io_event.NoteOnOff.byVelocity = (ZuUInt8)iVelocity;
  return ZU_Success;
}

// ---- initial delay and delayed plays

ZURESULT CZuParameterNode::HandleInitialDelay(ZuPBIParams& io_params) {
  // A direct play ignores the delay, and leaves bSkipDelay as it is.
  if (io_params.bPlayDirectly) return ZU_Success;
  // Set by DelayPlayback on the play it queued. Clearing it makes the skip count for this node
  // only: nodes reached later with the same parameters still apply their own delay.
  if (io_params.delayParams.bSkipDelay) {
    // Delayed already.
    io_params.delayParams.bSkipDelay = false;
    return ZU_Success;
  }
  ZuRTPCKey key;
  key.pGameObj = io_params.pGameObj;
  key.playingID = io_params.userParams.PlayingID();
  // The delay in seconds is the sum of the own value, the curves and a random offset: 0.5 + 0.25 -
  // 0.25 gives 0.5. A sum of 0 or less plays now.
  ZuReal32 fDelay = OwnProp(this, kPropInitialDelay).fValue;
  fDelay += CurveSum(this, kPropInitialDelay, key);
  fDelay += RangeOffset(this, kPropInitialDelay);
  // NaN plays now too.
  if (!(fDelay > 0)) return ZU_Success;

  if (!io_params.sequenceID) {
    // Success is turned into ZU_PartialSuccess so that Play can tell "queued for later" from "go
    // on now", which is reported as ZU_Success.
    const ZURESULT eResult = DelayPlayback(fDelay, io_params);
    return eResult == ZU_Success ? ZU_PartialSuccess : eResult;
  }
  // Sample-accurate containers schedule the voice themselves: the delay becomes part of its offset.
  const ZuInt64 iOffset = (ZuInt64)io_params.uFrameOffset + SecondsToSamples(fDelay);
  // The sum is made in 64 bits and capped at INT32_MAX. An offset that was already at or above the
  // cap stays as it is, so a delay never moves a play earlier.
  if (iOffset <= INT32_MAX)
    io_params.uFrameOffset = (ZuUInt32)iOffset;
  else if (io_params.uFrameOffset < (ZuUInt32)INT32_MAX)
    io_params.uFrameOffset = (ZuUInt32)INT32_MAX;
  return ZU_Success;
}

// Packs the state of the current play into an action that starts in_targetID later: this node for
// an initial delay, the chosen child for a continuous chain. The caller owns the returned
// reference and must release it. Delay parameters and MIDI are left to the caller.
CZuActionPlayAndContinue* CZuParameterNode::CreateDelayedAction(ZuContParams& in_cont, const ZuPBIParams& in_params,
                                                                ZuUniqueID in_targetID) {
  CZuActionPlayAndContinue* p = CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, in_cont.pContList);
  if (!p) return nullptr;
  p->m_ulPauseCount = in_cont.ulPauseCount;
  p->SetHistory(in_params.playHistory);
  p->SetElementID(FenvoObjectIDext{in_targetID, false});
  p->SetInstigator(in_params.pInstigator);
  p->SetPlayDirectly(in_params.bPlayDirectly);
  p->SetSAInfo(in_params.sequenceID);
  p->SetIsFirstPlay(in_params.bIsFirst);
  p->SetInitialPlaybackState(in_params.ePlaybackState);
  p->m_TransitionParameters = in_params.transParams;
  return p;
}

ZURESULT CZuParameterNode::DelayPlayback(ZuReal64 in_fDelay, ZuPBIParams& io_params) {
  // Used when the play is not part of a continuous chain: the action still needs a continuation
  // list, so an empty one is made for it.
  ZuContParams temp{};
  ZuContParams* pCont = io_params.pContinuousParams;
  if (!pCont) {
    temp.pContList = CZuContinuationList::Create();
    if (!temp.pContList) return ZU_Fail;
    pCont = &temp;
  }
  // This is the result if the action cannot be created; otherwise the enqueueing replaces it.
  ZURESULT eResult = ZU_InsufficientMemory;
  if (CZuActionPlayAndContinue* pAction = CreateDelayedAction(*pCont, io_params, ID())) {
    // The flag is set on a copy, so io_params stays unchanged. When the delayed play comes back
    // through Play, the flag makes it pass both the MIDI filter and the delay.
    DelayContinuousParams delay = io_params.delayParams;
    delay.bSkipDelay = true;
    pAction->SetDelayParams(delay);
    pAction->SetPBIType(io_params.ePBIType);
    pAction->AssignMidi(GetMidiNoteOffAction(), io_params.pMidiNoteState, io_params.midiEvent);
    eResult = CreateDelayedPendingAction(*pCont, io_params, SecondsToSamples(in_fDelay), pAction);
    // The pending action holds its own reference.
    pAction->Release();
  }
  // The temporary parameters hold the list's creation reference; the action took one of its own.
  if (pCont == &temp) temp.pContList->Release();
  return eResult;
}

ZURESULT CZuParameterNode::CreateDelayedPendingAction(ZuContParams& in_cont, ZuPBIParams& in_params,
                                                      ZuInt32 in_iSamples, CZuActionPlayAndContinue* in_pAction,
                                                      ZuPendingAction** out_ppWaiting) {
  // Cleared first, so each failure below leaves the caller with null.
  if (out_ppWaiting) *out_ppWaiting = nullptr;
  if (!g_pAudioMgr) return ZU_Fail;
  ZuPendingAction* pPending = ZuPendingAction::Create(in_params.pGameObj);
  if (!pPending) return ZU_InsufficientMemory;
  // The offset the play already carried is added to the wait: 24000 samples with an offset of 256
  // gives 24256.
  const ZuInt32 iDelayTime = SaturateI32((ZuInt64)in_iSamples + (ZuInt64)in_params.uFrameOffset);
  // The fades are tied to the pending action before it is queued. The chain stops at the first
  // failure, and the block below undoes both fades whichever step failed.
  if (in_pAction->SetPlayStopTransition(in_cont.pPlayStopTransition, pPending) != ZU_Success ||
      in_pAction->SetPauseResumeTransition(in_cont.pPauseResumeTransition, pPending) != ZU_Success ||
      in_pAction->SetZuProp(ZuPropID_DelayTime, iDelayTime, (ZuInt32)0, (ZuInt32)0) != ZU_Success) {
    // The fades must not keep a user that goes.
    in_pAction->UnsetPlayStopTransition();
    in_pAction->UnsetPauseResumeTransition();
    in_pAction->m_pTransitionOwner = nullptr;
    ZuPendingAction::Destroy(pPending);
    return ZU_InsufficientMemory;
  }
  // Attached only once nothing above can fail any more; until then the pending action can be
  // destroyed without regard to the action.
  pPending->pAction = in_pAction;
  pPending->UserParam.Init(in_params.userParams.CustomParam(), in_params.userParams.PlayingID());
  const bool bWaiting = g_pAudioMgr->EnqueueOrExecuteAction(pPending, 0, false);
  // The action may have been executed at once instead of queued, so the pointer is handed out only
  // when it is really waiting.
  if (out_ppWaiting && bWaiting) *out_ppWaiting = pPending;
  return ZU_Success;
}

// Finds something else to play after a failed item of a continuous chain. It looks at the last
// list item, the innermost level, and drops levels that have nothing left until a container offers
// a next child. That child is queued as a delayed action rather than played here, which keeps a
// run of failing items from recursing.
ZURESULT CZuParameterNode::PlayAndContinueAlternate(ZuPBIParams& io_params) {
  ZuContParams* pCont = io_params.pContinuousParams;
  if (!pCont || !pCont->pContList) return ZU_Fail;
  PlayHistory& history = io_params.playHistory;
  TrimToContinuous(history);

  ZURESULT eResult = ZU_Fail;  // also when the list empties
  while (pCont->pContList && !pCont->pContList->m_listItems.IsEmpty()) {
    CZuContinuationList* pList = pCont->pContList;
    CZuContinueListItem& item = *pList->m_listItems.Last();
    if (CZuMultiPlayNode* pMulti = item.m_pMultiPlayNode.Get()) {
      // The chain goes on with what follows the multi-play node.
      CZuContinuationList* pNext = pMulti->ContGetList(item.m_pAlternateContList);
      // The following list is fetched before this line because item lives inside pList and is gone
      // after the removal. The reference on the old list is then swapped for the new one.
      pList->m_listItems.RemoveLast();
      pList->Release();
      pCont->pContList = pNext;
      // The multi-play node gave no list to go on with; this ends the loop, and the final return
      // reports it as success.
      if (!pNext) eResult = ZU_PartialSuccess;
      continue;
    }
    CZuRanSeqCntr* pCntr = item.m_pContainer.Get();
    ZuUInt16 uPosition = 0;
    ZuUniqueID chosenID = 0;
    CZuParameterNodeBase* pNext = pCntr ? pCntr->GetNextToPlayContinuous(io_params.pGameObj, uPosition, chosenID,
                                                                         item.m_pContainerInfo, item.m_LoopingInfo)
                                        : nullptr;
    if (!pNext) {
      // This container is done: its level and the plain levels below it go.
      if (history.HistArray.uiArraySize > 0) --history.HistArray.uiArraySize;
      TrimToContinuous(history);
      // With the finished container removed, the next pass asks the one that encloses it. A
      // container that no longer exists is treated the same way.
      pList->m_listItems.RemoveLast();
      continue;
    }
    const ZuUInt32 uDepth = history.HistArray.uiArraySize;
    // Records the chosen position at the current level: at depth 3 it goes into entry 2. The
    // bounds test keeps depth 0 and depths beyond the array from being written.
    if (uDepth > 0 && uDepth <= ZU_CONT_HIST_MAX) history.HistArray.aCntrHist[uDepth - 1] = uPosition;
    // The ID is read before the reference from GetNextToPlayContinuous is released; the action
    // finds the node by ID later.
    const ZuUniqueID nextID = pNext->ID();
    pNext->Release();
    CZuActionPlayAndContinue* pAction = nextID ? CreateDelayedAction(*pCont, io_params, nextID) : nullptr;
    // eResult is still ZU_Fail here, so the cleanup after the loop releases the list.
    if (!pAction) break;
    pAction->AssignMidi(GetMidiNoteOffAction(), io_params.pMidiNoteState, io_params.midiEvent);
    // This is the shortest wait. With 512 samples per frame it is 5120 samples.
    ZuInt64 iDelay = kAlternateDelayFrames * (ZuInt64)ZuAudioLibSettings::g_uNumSamplesPerFrame;
    const ZuTransitionMode eMode = pCntr->TransitionMode();
    if (eMode == Transition_Delay || eMode == Transition_TriggerRate) {
      ZuRTPCKey key;
      key.pGameObj = io_params.pGameObj;
      key.playingID = io_params.userParams.PlayingID();
      // TransitionTime is in milliseconds: 500 at 48000 Hz gives 24000 samples, which replaces a
      // minimum of 5120. A shorter transition leaves the minimum in force.
      const ZuInt32 iTransition = SecondsToSamples((ZuReal64)pCntr->TransitionTime(key) * 0.001);
      if (iTransition > iDelay) iDelay = iTransition;
    }
    eResult = CreateDelayedPendingAction(*pCont, io_params, SaturateI32(iDelay), pAction);
    pAction->Release();
    break;
  }

  // On failure the chain ends: its reference is given back and the pointer cleared, so that nobody
  // continues or releases it a second time.
  if (eResult != ZU_Success && eResult != ZU_PartialSuccess && pCont->pContList) {
    pCont->pContList->Release();
    pCont->pContList = nullptr;
  }
  return eResult == ZU_PartialSuccess ? ZU_Success : eResult;
}

// ---- inherited settings

ZuBelowThresholdBehavior CZuParameterNode::GetVirtualBehavior(ZuVirtualQueueBehavior& out_eQueue) const {
  // Every node above a node is a node too.
  const CZuParameterNode* p = static_cast<const CZuParameterNode*>(
      SettingsNode(this, [](const CZuParameterNodeBase* n) { return n->m_bIsVVoicesOptOverrideParent; }));
  // Both values come from the same node; taking them from different levels would mix two settings.
  out_eQueue = (ZuVirtualQueueBehavior)p->m_eVirtualQueueBehavior;
  return (ZuBelowThresholdBehavior)p->m_eBelowThresholdBehavior;
}

PriorityInfo CZuParameterNode::GetPriority(CZuRegisteredObj* in_pGameObj) const {
  const CZuParameterNodeBase* p =
      SettingsNode(this, [](const CZuParameterNodeBase* n) { return n->IsOverridden(kOverridePriority); });
  ZuRTPCKey key;
  key.pGameObj = in_pGameObj;
  // Both own values in one pass: every voice's start asks.
  static constexpr ZuPropID kIDs[2] = {kPropPriority, kPropPriorityDistanceOffset};
  // Filled in the order of kIDs: entry 0 is the priority, entry 1 the distance offset. A null
  // entry means the node has no own value, and the default is used.
  const ZuPropValue* own[2];
  p->m_props.FindProps(kIDs, own);
  const ZuReal32 fOwnPriority = own[0] ? own[0]->fValue : ZuPropDefault(kPropPriority).fValue;
  const ZuReal32 fPriority = fOwnPriority + CurveSum(p, kPropPriority, key);
  const ZuReal32 fOffset = own[1] ? own[1]->fValue : ZuPropDefault(kPropPriorityDistanceOffset).fValue;
  PriorityInfo info;
  // A curve sum that is infinite or NaN gives 50 instead, so comparisons between priorities keep
  // working.
  info.priority = isfinite(fPriority) ? fPriority : 50.0f;
  // The offset counts only if the same node also has the distance factor switched on; otherwise it
  // is 0.
  info.distanceOffset = p->m_bPriorityApplyDistFactor && isfinite(fOffset) ? fOffset : 0.0f;
  return info;
}

MidiPlayOnNoteType CZuParameterNode::GetMidiPlayOnNoteType() const {
  return (MidiPlayOnNoteType)OwnProp(MidiEventsNode(this), kPropMidiPlayOnNoteType).iValue;
}

bool CZuParameterNode::IsMidiBreakLoopOnNoteOff() const { return MidiEventsNode(this)->m_bMidiBreakLoopOnNoteOff; }

bool CZuParameterNode::GetMidiNoteOnAction() const { return GetMidiPlayOnNoteType() == MidiPlayOnNoteType_NoteOn; }

// A node that plays on note-off starts a sound here, and that takes precedence over breaking
// loops.
MidiEventActionType CZuParameterNode::GetMidiNoteOffAction() const {
  if (GetMidiPlayOnNoteType() == MidiPlayOnNoteType_NoteOff) return MidiEventActionType_Play;
  return IsMidiBreakLoopOnNoteOff() ? MidiEventActionType_Break : MidiEventActionType_NoAction;
}

MidiEventActionType CZuParameterNode::GetMidiEventAction(const ZuMidiEventEx& in_event) const {
  // Note-off is tested first; each other event is answered as a note-on would be.
  if (in_event.IsNoteOff()) return GetMidiNoteOffAction();
  return GetMidiNoteOnAction() ? MidiEventActionType_Play : MidiEventActionType_NoAction;
}

bool CZuParameterNode::IsMidiNoteTracking(ZuInt32& out_iRootNote) const {
  const CZuParameterNodeBase* p =
      SettingsNode(this, [](const CZuParameterNodeBase* n) { return n->m_bOverrideMidiNoteTracking; });
  // The root note is filled in even when tracking is off, so callers have to check the return
  // value before they use it.
  out_iRootNote = OwnProp(p, kPropMidiTrackingRootNote).iValue;
  return p->m_bEnableMidiNoteTracking;
}

// The counter is static, shared by all nodes, so a call on one node advances it for everyone.
void CZuParameterNode::IncrementLESyncCount() { ++CZuLEngineCmds::m_ulPlayEventID; }

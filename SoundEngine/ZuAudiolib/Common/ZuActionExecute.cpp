// What each kind of action does when its pending action falls due: play, stop, pause, resume,
// release, break, seek, reset playlist and play-event.
#include <math.h>

#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuContinuousPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequence.h"
#include "SoundEngine/ZuAudiolib/Common/ZuNodeRule.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "SoundEngine/ZuAudiolib/Common/ZuNodeCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPendingAction.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"
#include "ZU/SoundEngine/Common/ZuParameterNode.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

namespace {

// Returns the target with a reference the caller must release, or null when it cannot be found.
// The cast relies on each caller being a kind of action whose target is a parameter node.
CZuParameterNodeBase* RefTarget(const CZuAction* in_pAction) {
  return static_cast<CZuParameterNodeBase*>(in_pAction->GetAndRefTarget());
}


// Truncated toward zero, within the range of the type.
ZuTimeMs MsToTime(ZuReal32 in_fMs) {
  // Only NaN differs from itself, so NaN becomes 0 here; it would pass both range tests below and
  // reach a cast that is undefined for it.
  if (!(in_fMs == in_fMs)) return 0;
  // The largest 32-bit integer has no exact float: this literal rounds up to 2147483648, so the
  // test catches each float too large for the cast.
  if (in_fMs >= 2147483647.0f) return 2147483647;
  if (in_fMs <= -2147483648.0f) return (ZuTimeMs)0x80000000u;
  // For example 1999.9 gives 1999 and -1.5 gives -1.
  return (ZuTimeMs)in_fMs;
}

}  // namespace

// ---- the active kinds' shared steps

void CZuActionActive::SetActionActiveParams(ActionParams&) const {}

// Runs the request on the one target. The action's own fade time and curve go in first, then
// SetActionActiveParams lets the concrete kind add its flags, so it has to run after
// ZuMakeActionParams has filled the whole struct.
ZURESULT CZuActionActive::Exec(ActionParamType in_eType, CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID) {
  CZuParameterNodeBase* pTarget = RefTarget(this);
  if (!pTarget) return ZU_IDNotFound;
  ActionParams params = ZuMakeActionParams(in_eType, in_pGameObj, in_playingID, GetTransitionTime(), FadeCurve());
  SetActionActiveParams(params);
  ZuNodeExecuteAction(pTarget, params);
  pTarget->Release();
  return ZU_Success;
}

// Sends the request to everything but the exceptions: first to the dynamic sequences, when the
// kind asks for them, then to the renderer. No target is looked up, so this form cannot fail on a
// missing ID.
void CZuActionActive::AllExecExcept(ActionParamType in_eType, CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID) {
  ActionParamsExcept params{};
  static_cast<ActionParams&>(params) =
      ZuMakeActionParams(in_eType, in_pGameObj, in_playingID, GetTransitionTime(), FadeCurve());
  // This points at the action's own list instead of copying it, so the action must stay alive and
  // its list unchanged until the calls below return.
  params.pExeceptionList = &m_listElementException;
  // Only a request with no game object counts as a master call; one limited to an object does not.
  params.bIsMasterCall = in_pGameObj == nullptr;
  SetActionActiveParams(params);
  ExecOnDynamicSequences(params);
  CZuURenderer::ProcessCommandAnyNodeExcept(params);
}

// Works in two passes: references are collected under the table's read lock, then the sequences
// act after the lock is gone. AllExec therefore never runs with the table locked, and no sequence
// can be destroyed between the passes.
void CZuActionActive::ExecOnDynamicSequences(const ActionParams& in_params) {
  if (!in_params.bApplyToDynamicSequence || !g_pIndex) return;
  CZuIndexBase& table = g_pIndex->Table(CZuIndexable::DynamicSequences);
  CZuIndexable** ppSequences = nullptr;
  ZuUInt32 uCount = 0;
  {
    AutoIndexReadLock lock(table);
    const ZuUInt32 uLength = table.Length();
    if (uLength == 0) return;
    // Sized by the table, which may be large: scratch memory, not the stack.
    ppSequences = (CZuIndexable**)ZU::TempAlloc::Malign(ZU::TempAlloc::Type_AudioRender,
                                                        ZU::TempAlloc::Lifetime_CurrentTick,
                                                        sizeof(CZuIndexable*) * uLength, alignof(CZuIndexable*));
    // Without scratch memory the sequences are skipped, and the caller still goes on to the
    // renderer.
    if (!ppSequences) return;
    // A sequence already being destroyed refuses the reference and is left out, so the first
    // uCount entries each hold exactly one reference, which the loop after the lock gives back.
    for (ZuIndexableMap::Iterator it = table.m_mapIDToPtr.Begin(); it != table.m_mapIDToPtr.End() && uCount < uLength;
         ++it)
      if ((*it)->AddRefIfAlive()) ppSequences[uCount++] = *it;
  }
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    // Only the kind of action and the game object are handed on; the playing ID, the fade and the
    // exception list stay behind.
    static_cast<CZuDynamicSequence*>(ppSequences[i])->AllExec(in_params.eType, in_params.pGameObj);
    ppSequences[i]->Release();
  }
}

// ---- stop, pause, resume

void CZuActionStop::SetActionActiveParams(ActionParams& io_params) const {
  io_params.bApplyToStateTransitions = m_bApplyToStateTransitions;
  io_params.bApplyToDynamicSequence = m_bApplyToDynamicSequence;
}

void CZuActionPause::SetActionActiveParams(ActionParams& io_params) const {
  io_params.bApplyToStateTransitions = m_bApplyToStateTransitions;
  io_params.bApplyToDynamicSequence = m_bApplyToDynamicSequence;
}

void CZuActionResume::SetActionActiveParams(ActionParams& io_params) const {
  // Besides the two scope flags, resume tells the playing nodes whether it is a master resume;
  // Execute gives the same flag to the pending actions.
  io_params.bIsMasterResume = m_bIsMasterResume;
  io_params.bApplyToStateTransitions = m_bApplyToStateTransitions;
  io_params.bApplyToDynamicSequence = m_bApplyToDynamicSequence;
}

// The shared shape of stop, pause and resume: the all-except form on every instance and pending
// action, or the one-target form on the target's; in_allPending and in_onePending act on the pending
// actions.
template <class FALL, class FONE>
ZURESULT CZuActionActive::ExecActive(ActionParamType in_eType, ZuPendingAction* in_pAction, FALL&& in_allPending,
                                     FONE&& in_onePending) {
  // Playing instances are handled first and pending actions second, in both forms. The callbacks
  // receive the same object and playing ID as the request, so both halves cover the same scope.
  CZuRegisteredObj* pObj = in_pAction->pGameObj;
  const ZuPlayingID playingID = in_pAction->TargetPlayingID;
  if (IsAll()) {
    AllExecExcept(in_eType, pObj, playingID);
    in_allPending(pObj, playingID);
    return ZU_Success;
  }
  // A type code that is neither the all form nor the one-target form does nothing and reports
  // success.
  if (!IsOne()) return ZU_Success;
  // A target that is not loaded has nothing to act on.
  CZuParameterNodeBase* pTarget = RefTarget(this);
  // This reference is separate from the one Exec takes and releases itself. It keeps the node
  // alive for the pending-action callback, and the early return makes a missing target a success
  // where Exec alone would give ZU_IDNotFound.
  if (!pTarget) return ZU_Success;
  const ZURESULT eResult = Exec(in_eType, pObj, playingID);
  in_onePending(pTarget, pObj, playingID);
  pTarget->Release();
  return eResult;
}

// Stop has no master flag, so its callbacks pass on only the scope and, in the all form, the
// exceptions.
ZURESULT CZuActionStop::Execute(ZuPendingAction* in_pAction) {
  return ExecActive(
      ActionParamType_Stop, in_pAction,
      [this](CZuRegisteredObj* o, ZuPlayingID id) { g_pAudioMgr->StopPendingActionAllExcept(o, &m_listElementException, id); },
      [](CZuParameterNodeBase* n, CZuRegisteredObj* o, ZuPlayingID id) { g_pAudioMgr->StopPendingAction(n, o, id); });
}

ZURESULT CZuActionPause::Execute(ZuPendingAction* in_pAction) {
  // Captured by value for both callbacks. It affects only the pending actions, since
  // SetActionActiveParams for pause does not copy it into the request for playing nodes.
  const bool bMaster = m_bPausePendingResume;
  return ExecActive(
      ActionParamType_Pause, in_pAction,
      [this, bMaster](CZuRegisteredObj* o, ZuPlayingID id) {
        g_pAudioMgr->PausePendingActionAllExcept(o, &m_listElementException, bMaster, id);
      },
      [bMaster](CZuParameterNodeBase* n, CZuRegisteredObj* o, ZuPlayingID id) {
        g_pAudioMgr->PausePendingAction(n, o, bMaster, id);
      });
}

ZURESULT CZuActionResume::Execute(ZuPendingAction* in_pAction) {
  const bool bMaster = m_bIsMasterResume;
  return ExecActive(
      ActionParamType_Resume, in_pAction,
      [this, bMaster](CZuRegisteredObj* o, ZuPlayingID id) {
        g_pAudioMgr->ResumePausedPendingActionAllExcept(o, &m_listElementException, bMaster, id);
      },
      [bMaster](CZuParameterNodeBase* n, CZuRegisteredObj* o, ZuPlayingID id) {
        g_pAudioMgr->ResumePausedPendingAction(n, o, bMaster, id);
      });
}

// ---- release, break, seek, reset playlist

ZURESULT CZuActionRelease::Execute(ZuPendingAction* in_pAction) {
  // Release exists only for a single target; any other scope is refused before a node is looked
  // up.
  if (m_eActionType != 0x1F02 && m_eActionType != 0x1F03) return ZU_Fail;
  const ZURESULT eResult = Exec(ActionParamType_Release, in_pAction->pGameObj, in_pAction->TargetPlayingID);
  // A target that is not loaded is reported as ZU_Fail here, unlike break and seek, which return
  // ZU_IDNotFound.
  return eResult == ZU_IDNotFound ? ZU_Fail : eResult;
}

// Break: acts on the playing instances of the target, then on its pending actions, under one
// reference that spans both calls. The transition time is 0, as a break has no fade.
template <>
ZURESULT CZuActionPlain<1>::Execute(ZuPendingAction* in_pAction) {
  CZuParameterNodeBase* pTarget = RefTarget(this);
  if (!pTarget) return ZU_IDNotFound;
  ActionParams params =
      ZuMakeActionParams(ActionParamType_Break, in_pAction->pGameObj, in_pAction->TargetPlayingID, 0, ZuCurveInterpolation_Linear);
  // The request names the node the break was aimed at, so that it is still known to whatever
  // handles the request further down.
  params.targetNodePtr = pTarget;
  ZuNodeExecuteAction(pTarget, params);
  g_pAudioMgr->BreakPendingAction(pTarget, in_pAction->pGameObj, in_pAction->TargetPlayingID);
  pTarget->Release();
  return ZU_Success;
}

ZURESULT CZuActionSeek::Execute(ZuPendingAction* in_pAction) {
  const ZuActionType eType = m_eActionType;
  // The low byte gives the scope: 02 and 03 seek in one target, 04 and 05 in everything except the
  // listed elements. Other codes succeed without effect.
  const bool bOne = eType == 0x1E02 || eType == 0x1E03;
  const bool bAll = eType == 0x1E04 || eType == 0x1E05;
  if (!bOne && !bAll) return ZU_Success;
  // Value-initialised, so that fields not set on the chosen route, such as the exception list in
  // the one-target form, are zero rather than stray stack contents.
  SeekActionParams params{};
  static_cast<ActionParams&>(params) = ZuMakeActionParams(ActionParamType_Seek, in_pAction->pGameObj,
                                                  in_pAction->TargetPlayingID, 0, ZuCurveInterpolation_Linear);
  // Drawn once per execution, so all instances reached by this action seek to the same position
  // even when the value has a random range.
  const ZuReal32 fPosition = m_position.Draw();
  // Only the field that matches the flag is written, and the flag travels with the request to tell
  // the reader which one counts. An absolute draw of 1500.7 becomes 1500 ms.
  if (m_bIsSeekRelativeToDuration)
    params.fSeekPercent = fPosition;
  else
    params.iSeekTime = MsToTime(fPosition);
  params.bIsSeekRelativeToDuration = m_bIsSeekRelativeToDuration;
  params.bSnapToNearestMarker = m_bSnapToNearestMarker;
  // The all form goes straight to the renderer. Unlike AllExecExcept it does not visit dynamic
  // sequences.
  if (bAll) {
    params.pExeceptionList = &m_listElementException;
    params.transParams.eFadeCurve = FadeCurve();
    CZuURenderer::ProcessCommandAnyNodeExcept(params);
    return ZU_Success;
  }
  CZuParameterNodeBase* pTarget = RefTarget(this);
  if (!pTarget) return ZU_IDNotFound;
  ZuNodeExecuteAction(pTarget, params);
  pTarget->Release();
  return ZU_Success;
}

// ---- play-event

template <>
ZURESULT CZuActionPlain<3>::Execute(ZuPendingAction* in_pAction) {
  // The element ID names an event here, not a node, so the lookup goes to the index by event type
  // instead of through RefTarget.
  CZuEvent* pEvent = g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuEvent>(m_ulElementID) : nullptr;
  if (!pEvent) return ZU_IDNotFound;
  // ZU_Fail when the event is already on this chain of plays, or the chain is too deep.
  const ZURESULT eResult =
      g_pAudioMgr->ExecuteEvent(pEvent, in_pAction->pGameObj, in_pAction->GameObjID(), in_pAction->UserParam.PlayingID(),
                                0, in_pAction->UserParam.CustomParam(), 0, false);
  // The reference is held until ExecuteEvent returns, so the event outlives its own execution even
  // if its bank goes meanwhile.
  pEvent->Release();
  return eResult;
}

// ---- play

bool CZuActionPlay::DrawProbability() const {
  // An action without the property plays every time and uses up no random number.
  const ZuPropValue* pProbability = m_props.FindProp(ZuPropID_Probability);
  if (!pProbability) return true;
  // Zero has to be handled before the draw: the comparison below is strict, so a draw of exactly 0
  // would otherwise still play.
  if (pProbability->fValue == 0.0f) return false;
  const ZuReal64 r = (ZuReal64)ZURANDOM::g_ZuRng.Random();
  // The draw is scaled to 0..100 and plays when it does not exceed the property. With a
  // probability of 25, a draw at one tenth of the maximum gives 10 and plays, while one at half
  // gives 50 and does not.
  return !(r * 100.0 / (ZuReal64)ZU_RANDOM_MAX > (ZuReal64)pProbability->fValue);
}

ZURESULT CZuActionPlay::Execute(ZuPendingAction* in_pAction) {
  // Losing the draw is a normal outcome, so it reports success, and it comes first so that no
  // target is looked up for nothing.
  if (!DrawProbability()) return ZU_Success;
  CZuParameterNodeBase* pTarget = RefTarget(this);
  if (!pTarget) return ZU_IDNotFound;
  ZuPBIParams params;
  ZuFillPlayRequest(params, pTarget, *this, *in_pAction);
  const ZURESULT eResult = ZuNodePlay(pTarget, params);
  pTarget->Release();
  return eResult;
}

// ---- play and continue

ZURESULT CZuActionPlayAndContinue::SetTransition(CZuTransition*& io_pField, CZuTransition* in_pTransition,
                                                 ZuPendingAction* in_pOwner) {
  // One owner serves both transition fields, and it is recorded before the old transition is let
  // go, which is then deregistered under this same pointer. Calls on one action must therefore
  // name the same pending action.
  m_pTransitionOwner = in_pOwner;
  if (io_pField && m_pTransitionOwner && g_pTransitionManager)
    g_pTransitionManager->RemoveTransitionUser(io_pField, m_pTransitionOwner);
  io_pField = nullptr;
  if (!in_pTransition) return ZU_Success;
  const ZURESULT eResult = g_pTransitionManager ? g_pTransitionManager->AddTransitionUser(in_pTransition, in_pOwner)
                                                : ZU_Fail;
  // The field is filled only once the registration has succeeded, so a non-null field means there
  // is a user to remove later. A null transition simply clears the field.
  if (eResult == ZU_Success) io_pField = in_pTransition;
  return eResult;
}

// Clearing the field makes a second call harmless.
void CZuActionPlayAndContinue::UnsetTransition(CZuTransition*& io_pField) {
  if (io_pField && m_pTransitionOwner && g_pTransitionManager)
    g_pTransitionManager->RemoveTransitionUser(io_pField, m_pTransitionOwner);
  io_pField = nullptr;
}

ZURESULT CZuActionPlayAndContinue::SetPlayStopTransition(CZuTransition* in_pTransition, ZuPendingAction* in_pOwner) {
  return SetTransition(m_PBTrans.pvPSTrans, in_pTransition, in_pOwner);
}
ZURESULT CZuActionPlayAndContinue::SetPauseResumeTransition(CZuTransition* in_pTransition,
                                                            ZuPendingAction* in_pOwner) {
  return SetTransition(m_PBTrans.pvPRTrans, in_pTransition, in_pOwner);
}
void CZuActionPlayAndContinue::UnsetPlayStopTransition() { UnsetTransition(m_PBTrans.pvPSTrans); }
void CZuActionPlayAndContinue::UnsetPauseResumeTransition() { UnsetTransition(m_PBTrans.pvPRTrans); }

void CZuActionPlayAndContinue::Resume() {
  // A pause fade still running out must not be passed to the item about to play, which receives
  // this transition from Execute.
  if (m_PBTrans.pvPRTrans && m_PBTrans.pvPRTrans->IsFadingOut()) UnsetPauseResumeTransition();
}

void CZuActionPlayAndContinue::ReleaseInstigatorActivity() {
  // The flag lets the count be given back once per instigator, although both Execute and
  // SetInstigator call this. The reference to the instigator is kept.
  if (!m_pInstigator || m_bDecrementedInstigator) return;
  m_bDecrementedInstigator = true;
  // Dynamic sequences are not counted, here or in SetInstigator; the cast is valid only for the
  // other categories.
  if (m_pInstigator->Category() != ObjCategory_DynamicSequence)
    static_cast<CZuParameterNodeBase*>(m_pInstigator)->DecrementActivityCount(1);
}

void CZuActionPlayAndContinue::SetInstigator(CZuPBIAware* in_pInstigator) {
  // Referenced before the old one is released, so setting the same instigator again cannot destroy
  // it.
  if (in_pInstigator) in_pInstigator->AddRef();
  if (m_pInstigator) {
    ReleaseInstigatorActivity();
    m_pInstigator->Release();
  }
  m_pInstigator = in_pInstigator;
  // Reset for the new instigator, whose count goes up just below; otherwise its matching decrement
  // would be skipped.
  m_bDecrementedInstigator = false;
  if (m_pInstigator && m_pInstigator->Category() != ObjCategory_DynamicSequence)
    static_cast<CZuParameterNodeBase*>(m_pInstigator)->IncrementActivityCount(1);
}

ZURESULT CZuActionPlayAndContinue::SetPathInfo(const ZuPathInfo* in_pPathInfo) {
  // The new path is registered before the old one goes: the same path set again must not end.
  CZuPath* pPath = in_pPathInfo ? in_pPathInfo->pPBPath : nullptr;
  ZURESULT eResult = ZU_Success;
  if (pPath) eResult = g_pPathManager ? g_pPathManager->AddPotentialUser(pPath) : ZU_Fail;
  DropPathInfo();
  if (!pPath || eResult != ZU_Success) return eResult;
  // Reached only with a registered path. If registration failed, the old path is already gone and
  // the action is left with none.
  m_PathInfo = *in_pPathInfo;
  if (g_pIndex)
    m_pPathOwner = static_cast<CZuParameterNodeBase*>(
        g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, in_pPathInfo->PathOwnerID));
  return ZU_Success;
}

// Leaves the path info empty and the owner null, so it can be called again without removing a user
// twice.
void CZuActionPlayAndContinue::DropPathInfo() {
  if (m_PathInfo.pPBPath && g_pPathManager) g_pPathManager->RemovePotentialUser(m_PathInfo.pPBPath);
  m_PathInfo = ZuPathInfo{};
  if (m_pPathOwner) m_pPathOwner->Release();
  m_pPathOwner = nullptr;
}

// A container at or below the break node leaves the history: back to the previous continuous level.
void CZuActionPlayAndContinue::TrimHistory() {
  ZuCntrHistArray& hist = m_PlayHistory.HistArray;
  if (hist.uiArraySize <= 1) {
    hist.uiArraySize = 0;
    return;
  }
  // Steps out one level, then further until the level just inside the new size is marked
  // continuous. With size 4 and only bit 1 set, n starts at 3, bit 2 is clear, n becomes 2, bit 1
  // is set, and the size ends as 2.
  ZuUInt32 n = hist.uiArraySize - 1;
  // Keeps the shift below within the levels that the history can hold.
  if (n > ZU_CONT_HIST_MAX) n = ZU_CONT_HIST_MAX;
  while (n > 0 && !(m_PlayHistory.arrayIsContinuous & (1u << (n - 1)))) --n;
  hist.uiArraySize = n;
}

bool CZuActionPlayAndContinue::BreakToNode(CZuParameterNodeBase* in_pBreakNode, CZuRegisteredObj* in_pGameObj,
                                           ZuPendingAction*) {
  // Walks the continuation list from its innermost entry outwards. False means m_ulElementID now
  // names the next item to play; true means no next item was found.
  if (!m_pContList) return true;
  while (!m_pContList->m_listItems.IsEmpty()) {
    CZuContinueListItem& item = *m_pContList->m_listItems.Last();
    if (item.m_pMultiPlayNode.Get()) {
      // The replacement list is fetched before RemoveLast, because item refers into the entry
      // being removed. The walk then goes on in that list, which takes the place of the old one.
      CZuContinuationList* pNext = item.m_pMultiPlayNode->ContGetList(item.m_pAlternateContList);
      m_pContList->m_listItems.RemoveLast();
      m_pContList->Release();
      m_pContList = pNext;
      if (!pNext) return true;
      continue;
    }
    CZuRanSeqCntr* pContainer = item.m_pContainer.Get();
    // A container outside the broken node goes on as usual, so its next item is asked for. With no
    // break node, any container still present counts as outside.
    if (pContainer && !(in_pBreakNode && ZuNodeRule::IsOrIsBelow(in_pBreakNode, pContainer))) {
      ZuUInt16 uPosition = 0;
      ZuUniqueID nextID = 0;
      CZuParameterNodeBase* pNext = pContainer->GetNextToPlayContinuous(in_pGameObj, uPosition, nextID,
                                                                        item.m_pContainerInfo, item.m_LoopingInfo);
      if (pNext) {
        m_ulElementID = pNext->ID();
        ZuCntrHistArray& hist = m_PlayHistory.HistArray;
        // The innermost history level now records the position just chosen. The size test guards
        // the index against an empty or overfull history.
        if (hist.uiArraySize > 0 && hist.uiArraySize <= ZU_CONT_HIST_MAX)
          hist.aCntrHist[hist.uiArraySize - 1] = uPosition;
        pNext->Release();
        return false;
      }
      if (!m_pContList->m_listItems.IsEmpty()) return true;
      break;
    }
    // The container is at or below the break node, or no longer exists. Its history level and its
    // list entry go together, so that the two keep describing the same nesting.
    TrimHistory();
    m_pContList->m_listItems.RemoveLast();
  }
  // With no entry left to continue from, the action gives up its reference to the list.
  m_pContList->Release();
  m_pContList = nullptr;
  return true;
}

void CZuActionPlayAndContinue::AssignMidi(ZuUInt8 in_eMidiAction, CZuMidiNoteState* in_pNoteState,
                                          const ZuMidiEventEx& in_event) {
  // The new note is referenced before the old one is released, since both may be the same note.
  if (in_pNoteState) in_pNoteState->AddRef();
  ReleaseMidi();
  m_midiEvent = in_event;
  m_pMidiNote = in_pNoteState;
  // The note keeps a pointer to this action, which ReleaseMidi must withdraw before the action
  // goes away.
  if (m_pMidiNote) m_pMidiNote->AddAction((MidiEventActionType)in_eMidiAction, this);
}

void CZuActionPlayAndContinue::ReleaseMidi() {
  CZuMidiNoteState* pNote = m_pMidiNote;
  if (!pNote) return;
  // Cleared before the note is called, so a call back into this method finds nothing left to
  // release.
  m_pMidiNote = nullptr;
  pNote->RemoveAction(this);
  pNote->Release();
}

ZURESULT CZuActionPlayAndContinue::Execute(ZuPendingAction* in_pAction) {
  // A crossfade: the previous item fades out as this one fades in, over the same time and curve.
  TransParamsBase fade = m_TransitionParameters;
  if (m_pPreviousPBI) {
    fade.TransitionTime = m_FadeOutTimeForLast;
    fade.eFadeCurve = m_pPreviousPBI->m_eTransitionMode == Transition_CrossFadePower
                          ? ZuCurveInterpolation_Sine
                          : ZuCurveInterpolation_Linear;
    // The fade-out starts before the target is looked up, so the previous item ends even when
    // there is nothing to follow it.
    m_pPreviousPBI->_Stop(fade, true);
  }
  CZuParameterNodeBase* pTarget = RefTarget(this);
  if (!pTarget) {
    // The instigator's activity is given back on this exit too, or it would stay counted for an
    // item that never played.
    ReleaseInstigatorActivity();
    return ZU_IDNotFound;
  }
  ZuPBIParams params;
  ZuFillPlayRequest(params, pTarget, *this, *in_pAction);
  // The common request is filled first and then overwritten with what the chain carries, so these
  // assignments must stay after ZuFillPlayRequest.
  params.ePBIType = (ZuPBIParams::PBIType)m_ePBIType;
  if (m_pInstigator) params.pInstigator = m_pInstigator;
  // With a crossfade partner the fade-in matches its fade-out; without, the chain's transition.
  params.transParams = fade;
  params.playHistory = m_PlayHistory;
  params.ePlaybackState = (ZuPlaybackState)m_InitialPlaybackState;
  params.sequenceID = m_SA_sequenceID;
  params.midiEvent = m_midiEvent;
  params.pMidiNoteState = m_pMidiNote;
  params.delayParams = m_delayParams;
  params.bIsFirst = m_bIsfirstPlay;
  // The path goes in by address, not as a copy: whatever ZuNodePlay changes there is what
  // DropPathInfo finds afterwards. cont lives on the stack, so params must not be used beyond this
  // call.
  ZuContParams cont{m_PBTrans.pvPSTrans, m_PBTrans.pvPRTrans, m_pContList, m_ulPauseCount, &m_PathInfo};
  // The request gets a reference of its own, so the list has two while ZuNodePlay runs: that of
  // cont and that of the action. Each is released separately below.
  if (m_pContList) m_pContList->AddRef();
  params.pContinuousParams = &cont;
  const ZURESULT eResult = ZuNodePlay(pTarget, params);
  // The new item keeps what it took of the list; the action's own reference goes.
  if (cont.pContList) cont.pContList->Release();
  if (m_pContList) {
    m_pContList->Release();
    m_pContList = nullptr;
  }
  CZuParameterNode::IncrementLESyncCount();
  // A path the new item did not take is let go here.
  DropPathInfo();
  pTarget->Release();
  // Given back only after the play, so the instigator stays counted as active while the next item
  // starts.
  ReleaseInstigatorActivity();
  return eResult;
}

// ---- reset playlist

ZURESULT CZuActionResetPlaylist::Execute(ZuPendingAction* in_pAction) {
  // Only the one-target forms exist. 0x2203 resets the playlist for the posting object, and 0x2202
  // passes null instead of an object.
  if (m_eActionType != 0x2202 && m_eActionType != 0x2203) return ZU_Success;
  CZuRegisteredObj* pObj = m_eActionType == 0x2203 ? in_pAction->pGameObj : nullptr;
  CZuParameterNodeBase* pTarget = RefTarget(this);
  if (!pTarget) return ZU_Success;
  // The target may be any kind of node; the check makes the downcast valid, and other kinds are
  // left alone.
  if (ZuNodeIsRanSeqCntr(pTarget)) static_cast<CZuRanSeqCntr*>(pTarget)->SafeResetSpecificInfo(pObj);
  pTarget->Release();
  return ZU_Success;
}

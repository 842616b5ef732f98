/*
 * Carries a continuous playback from one voice to the next. PrepareNextToPlay picks the next item
 * from the continuation list, and one of PrepareSampleAccurateTransition, SetEstimatedLength or
 * Term turns it into a play-and-continue action. They share m_ulNextElementToPlay, where 0 means
 * nothing to start, and m_bIsNextPrepared, which keeps the choice from being made twice. Whichever
 * of them gets to hand over calls DropContinuation afterwards, so a later one finds no next
 * element and does not start the item again.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuContinuousPBI.h"

#include <math.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuNodeCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuNodeRule.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuParameterNode.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuSoundBase.h"

namespace {

// A sound estimated shorter than this gets no overlap: its next item waits for Term, which queues
// it with no delay.
constexpr ZuReal32 kMinCrossFadeLengthMs = 50.f;
// Added to the look-ahead when an item failed, so that a run of failing items advances at this
// pace and not all at once.
constexpr ZuUInt32 kFailedItemExtraFrames = 10;

// Milliseconds at the engine's rate, rounded half away from zero, within [0, 2^31 - 1].
ZuInt32 MsToSamples(ZuReal64 in_fMs) {
  const ZuReal64 f = in_fMs * (ZuReal64)ZuAudioLibSettings::g_pipelineCoreFrequency / 1000.0;
  // Written as a negated test so that NaN also gives 0.
  if (!(f > 0)) return 0;
  if (f >= 2147483647.0) return INT32_MAX;
  return (ZuInt32)round(f);
}

bool IsCrossFade(ZuUInt32 in_eMode) {
  return in_eMode == Transition_CrossFadeAmp || in_eMode == Transition_CrossFadePower;
}

}  // namespace

CZuPBI* CZuContinuousPBI::Create(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                                 const PriorityInfoCurrent& in_priority) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuContinuousPBI));
  return p ? ::new (p) CZuContinuousPBI(in_params, in_pSound, in_pSource, in_priority) : nullptr;
}

CZuContinuousPBI::CZuContinuousPBI()
    : m_fTransitionTime(0), m_ulNextElementToPlay(0), m_eTransitionMode(Transition_Disabled), m_bIsFirstPlay(0),
      m_bIsContinuousPaused(0), m_bIsNextPrepared(1) {}

CZuContinuousPBI::CZuContinuousPBI(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                                   const PriorityInfoCurrent& in_priority)
    : CZuPBI(in_params, in_pSound, in_pSource, in_priority, 0), m_fTransitionTime(0), m_ulNextElementToPlay(0),
      m_eTransitionMode(Transition_Disabled), m_bIsFirstPlay(in_params.bIsFirst), m_bIsContinuousPaused(0),
      m_bIsNextPrepared(0) {
  // Balanced by the Release in the destructor.
  if (m_pInstigator) m_pInstigator->AddRef();
  if (ZuContParams* pCont = in_params.pContinuousParams) {
    m_spContList = pCont->pContList;
    m_ulPauseCount = pCont->ulPauseCount;
    // Taken over: the voice is the fades' user from its Init on.
    if (!m_PBTrans.pvPSTrans) {
      m_PBTrans.pvPSTrans = pCont->pPlayStopTransition;
      pCont->pPlayStopTransition = nullptr;
    }
    if (!m_PBTrans.pvPRTrans) {
      m_PBTrans.pvPRTrans = pCont->pPauseResumeTransition;
      pCont->pPauseResumeTransition = nullptr;
    }
  }
  // PrepareNextToPlay later writes the position it picks into the last level left here.
  m_PlayHistoryForNextToPlay = in_params.playHistory;
  TrimToContinuous(m_PlayHistoryForNextToPlay);
}

CZuContinuousPBI::~CZuContinuousPBI() {
  m_spContList.Reset();
  if (m_pInstigator) m_pInstigator->Release();
}

ZURESULT CZuContinuousPBI::Init() {
  const ZURESULT eResult = CZuPBI::Init();
  if (eResult != ZU_Success) {
    // Never joined: the voice's end must not leave them.
    m_PBTrans.pvPSTrans = nullptr;
    m_PBTrans.pvPRTrans = nullptr;
    return eResult;
  }
  // A voice that cannot join the play/stop fade starts stopped, whereas one that cannot join the
  // pause/resume fade below simply goes on without it.
  if (m_PBTrans.pvPSTrans &&
      (!g_pTransitionManager || g_pTransitionManager->AddTransitionUser(m_PBTrans.pvPSTrans, this) != ZU_Success)) {
    m_PBTrans.pvPSTrans = nullptr;
    m_eInitialState = PBI_InitState_Stopped;
  }
  if (m_PBTrans.pvPRTrans &&
      (!g_pTransitionManager || g_pTransitionManager->AddTransitionUser(m_PBTrans.pvPRTrans, this) != ZU_Success))
    m_PBTrans.pvPRTrans = nullptr;
  // A nonzero pause count marks a paused playback. This test has to follow the join above, since a
  // failed join clears the fade and the count must then decide the initial state alone.
  if (m_eInitialState == PBI_InitState_Playing && !m_PBTrans.pvPRTrans && m_ulPauseCount != 0)
    m_eInitialState = PBI_InitState_Paused;
  return ZU_Success;
}

// m_bIsNextPrepared stays as it is: when set, PrepareNextToPlay returns at once, and when clear,
// it finds no list to choose from.
void CZuContinuousPBI::DropContinuation() {
  m_ulNextElementToPlay = 0;
  m_spContList.Reset();
}

// Goes with the removal of a container's step, to keep history and list in line. Popping a
// multi-play step does not trim.
void CZuContinuousPBI::TrimHistoryLevel() {
  ZuCntrHistArray& hist = m_PlayHistoryForNextToPlay.HistArray;
  if (hist.uiArraySize > 0) --hist.uiArraySize;
  TrimToContinuous(m_PlayHistoryForNextToPlay);
}

void CZuContinuousPBI::PopMultiPlayItem() {
  CZuContinuationList* pList = m_spContList.Get();
  CZuContinueListItem& item = *pList->m_listItems.Last();
  // The item lives inside the list, so the node is asked before RemoveLast takes the item away.
  // Attach comes last because replacing m_spContList may free the list that pList points to.
  CZuContinuationList* pNext = item.m_pMultiPlayNode->ContGetList(item.m_pAlternateContList);
  pList->m_listItems.RemoveLast();
  m_spContList.Attach(pNext);
}

// Works from the last step of the list towards the first. A container with nothing left to give
// loses its step and its history level, and the step before it is asked. With steps A, B and B
// exhausted, B is removed and A chooses; if A gives an item, the list stays at A for the next
// voice.
void CZuContinuousPBI::PrepareNextToPlay(bool in_bPreliminary) {
  if (m_bIsNextPrepared) return;
  while (m_spContList && !m_spContList->m_listItems.IsEmpty()) {
    CZuContinueListItem& item = *m_spContList->m_listItems.Last();
    if (item.m_pMultiPlayNode) {
      // The other children may still be playing: only the end of this voice can tell.
      if (in_bPreliminary) return;
      // The list may now be another one or none at all, so the loop condition must look at it
      // afresh.
      PopMultiPlayItem();
      continue;
    }
    CZuRanSeqCntr* pCntr = item.m_pContainer.Get();
    ZuUInt16 uPosition = 0;
    ZuUniqueID nextID = 0;
    CZuParameterNodeBase* pNext =
        pCntr ? pCntr->GetNextToPlayContinuous(GetGameObjectPtr(), uPosition, nextID, item.m_pContainerInfo,
                                               item.m_LoopingInfo)
              : nullptr;
    if (pNext) {
      // Only the ID is kept and the reference goes back at once, which is why Term looks the node
      // up again before it continues.
      m_ulNextElementToPlay = pNext->ID();
      pNext->Release();
      ZuCntrHistArray& hist = m_PlayHistoryForNextToPlay.HistArray;
      // uiArraySize is a count, so the deepest level sits one below it. The bounds skip the write
      // when there is no level or the count exceeds ZU_CONT_HIST_MAX.
      if (hist.uiArraySize > 0 && hist.uiArraySize <= ZU_CONT_HIST_MAX) hist.aCntrHist[hist.uiArraySize - 1] = uPosition;
      m_eTransitionMode = pCntr->TransitionMode();
      m_fTransitionTime = 0;
      // The other modes keep a time of 0, which Term also reads when it decides whether to pause a
      // waiting action. The key makes the time that of this game object and playing ID.
      if (IsCrossFade(m_eTransitionMode) || m_eTransitionMode == Transition_Delay) {
        ZuRTPCKey key;
        key.pGameObj = GetGameObjectPtr();
        key.playingID = GetPlayingID();
        m_fTransitionTime = pCntr->TransitionTime(key);
      }
      m_bIsNextPrepared = 1;
      return;
    }
    TrimHistoryLevel();
    m_spContList->m_listItems.RemoveLast();
  }
  // Nothing is left to play. The choice still counts as made, with the next element at 0, which
  // Term takes as the end of the sequence.
  m_spContList.Reset();
  m_bIsNextPrepared = 1;
}

// Must run before DropContinuation, which clears the element and the list read here. The creation
// reference is given back by QueueNextAction, so an action made here has to be queued.
CZuActionPlayAndContinue* CZuContinuousPBI::CreateNextAction() {
  CZuActionPlayAndContinue* p = CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, m_spContList.Get());
  if (!p) return nullptr;
  p->m_ulPauseCount = m_ulPauseCount;
  p->SetHistory(m_PlayHistoryForNextToPlay);
  p->SetElementID(FenvoObjectIDext{m_ulNextElementToPlay, false});
  p->SetInstigator(m_pInstigator);
  p->SetPlayDirectly(m_bPlayDirectly);
  const ZuUInt8 eNoteOff =
      m_pParamNode ? (ZuUInt8) static_cast<CZuParameterNode*>(m_pParamNode)->GetMidiNoteOffAction() : 0;
  p->AssignMidi(eNoteOff, m_pMidiNote, m_midiEvent);
  // The event's modulators live on into the next item.
  p->AssignModulator(m_ModulatorData);
  // A path that cannot be kept is simply not carried on.
  p->SetPathInfo(&m_PathInfo);
  return p;
}

ZURESULT CZuContinuousPBI::QueueNextAction(CZuActionPlayAndContinue* in_pAction, ZuInt32 in_iSamples,
                                           bool in_bWithPlayStop, ZuPendingAction** out_ppWaiting) {
  // The cross-fade path passes false, so its overlapping item comes in without this voice's
  // play/stop fade; the other two paths hand that fade on.
  ZuContParams cont{in_bWithPlayStop ? m_PBTrans.pvPSTrans : nullptr, m_PBTrans.pvPRTrans, m_spContList.Get(),
                    m_ulPauseCount, &m_PathInfo};
  ZuPBIParams params;
  params.pGameObj = GetGameObjectPtr();
  params.userParams.Init(m_UserParams.CustomParam(), m_UserParams.PlayingID());
  const ZURESULT eResult =
      CZuParameterNode::CreateDelayedPendingAction(cont, params, in_iSamples, in_pAction, out_ppWaiting);
  // Given back whatever the result, so callers must not touch the action after this call.
  in_pAction->Release();
  return eResult;
}

void CZuContinuousPBI::SetEstimatedLength(ZuReal32 in_fLengthMs) {
  if (m_bWasStopped || m_bWasPreStopped) return;
  PrepareNextToPlay(true);
  // The negated comparison turns NaN away too. On this return the choice is kept, and Term can
  // still continue from it.
  if (!IsCrossFade(m_eTransitionMode) || !(in_fLengthMs >= kMinCrossFadeLengthMs) || !m_ulNextElementToPlay) return;
  const ZuReal32 fHalf = in_fLengthMs / 2;
  // The fade takes at most half the sound. For a length of 1000 ms, a transition of 300 gives a
  // fade of 300 and a delay of 700, while one of 800 is cut to 500 and the delay is 500.
  const ZuReal32 fFade = m_fTransitionTime < fHalf ? m_fTransitionTime : fHalf;
  if (CZuActionPlayAndContinue* pAction = CreateNextAction()) {
    pAction->SetFadeBack(this, (ZuTimeMs)fFade);
    const ZuInt32 iDelay = MsToSamples((ZuReal64)in_fLengthMs - fFade);
    ZuPendingAction* pWaiting = nullptr;
    QueueNextAction(pAction, iDelay, false, &pWaiting);
    // In a paused playback the waiting item must be held as well, or it would start while this
    // voice is paused. A delay shorter than one frame is left to run.
    if (pWaiting && iDelay >= (ZuInt32)ZuAudioLibSettings::g_uNumSamplesPerFrame && m_ulPauseCount != 0)
      g_pAudioMgr->PausePending(pWaiting);
  }
  DropContinuation();
}

void CZuContinuousPBI::PrepareSampleAccurateTransition() {
  if (m_bWasStopped) return;
  PrepareNextToPlay(true);
  // Any other mode leaves the choice standing for SetEstimatedLength or Term.
  if (m_eTransitionMode != Transition_SampleAccurate || !m_ulNextElementToPlay) return;
  if (CZuActionPlayAndContinue* pAction = CreateNextAction()) {
    // The pause is set on the action itself, because this path asks for no pending action that it
    // could pause afterwards.
    if (m_bWasPaused) pAction->StartAsPaused();
    pAction->SetSAInfo(m_PriorityInfoCurrent.currentPriority.seqID);
    QueueNextAction(pAction, 0, true, nullptr);
  }
  DropContinuation();
}

void CZuContinuousPBI::Term(bool in_bFailedToInit) {
  // Before the next item plays: its node's counts must not still hold this voice.
  GiveBackPlayCount();
  // The voice is ending, so a multi-play step that the preliminary calls left alone is resolved
  // now.
  PrepareNextToPlay(false);
  if (!m_ulNextElementToPlay) {
    if (g_pAudioMgr) g_pAudioMgr->ClearCrossFadeOccurence(this);
  } else if (!m_bTerminatedByStop && !(m_bWasPreStopped && IsCrossFade(m_eTransitionMode))) {
    // The node may have gone since it was chosen. The lookup only tests for that, and its
    // reference goes back straight away.
    CZuIndexable* pNext = g_pIndex ? g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, m_ulNextElementToPlay) : nullptr;
    CZuActionPlayAndContinue* pAction = pNext ? CreateNextAction() : nullptr;
    if (pNext) pNext->Release();
    if (pAction) {
      if (m_eTransitionMode == Transition_SampleAccurate) pAction->SetSAInfo(m_PriorityInfoCurrent.currentPriority.seqID);
      ZuInt32 iDelay = 0;
      const ZuInt32 iTransition = m_eTransitionMode == Transition_Delay ? MsToSamples(m_fTransitionTime) : 0;
      if (m_bPlayFailed || in_bFailedToInit) {
        // The failed item passes on its own first-play flag, so the item after a failed first one
        // still counts as the first.
        pAction->SetIsFirstPlay(m_bIsFirstPlay);
        // With a look-ahead of 1 and 512 samples per frame this gives (1 + 10) * 512 = 5632
        // samples. The product is taken in 64 bits and then clamped, and a longer transition delay
        // wins over it.
        const ZuInt64 iMin = ((ZuInt64)g_settings.uContinuousPlaybackLookAhead + kFailedItemExtraFrames) *
                             (ZuInt64)ZuAudioLibSettings::g_uNumSamplesPerFrame;
        iDelay = iMin > INT32_MAX ? INT32_MAX : (ZuInt32)iMin;
        if (iTransition > iDelay) iDelay = iTransition;
      } else {
        iDelay = iTransition;
      }
      ZuPendingAction* pWaiting = nullptr;
      QueueNextAction(pAction, iDelay, true, &pWaiting);
      if (pWaiting && m_fTransitionTime != 0 && m_ulPauseCount != 0 && !m_PBTrans.pvPRTrans)
        g_pAudioMgr->PausePending(pWaiting);
    }
  }
  DropContinuation();
  // The base ends the voice last, since the steps above still read its game object, playing ID,
  // fades and path.
  CZuPBI::Term(in_bFailedToInit);
}

void CZuContinuousPBI::_Stop(ZuPBIStopMode in_eMode, bool in_bHasNotStarted) {
  // A stop that is meant to go on with the sequence keeps the continuation.
  if (in_eMode == ZuPBIStopMode_Normal) {
    DropContinuation();
    // With the flag set and the next element at 0, Term finds nothing to start.
    m_bIsNextPrepared = 1;
  }
  CZuPBI::_Stop(in_eMode, in_bHasNotStarted);
}

// Ends the part of the sequence tied to in_pNode. A next item already chosen is kept if it lies
// outside that part; otherwise the choice is undone and steps are taken off the end of the list
// until a container outside it is met. With a null in_pNode, the first container met stays.
void CZuContinuousPBI::PlayToEnd(CZuParameterNodeBase* in_pNode) {
  bool bKeep = false;
  if (m_bIsNextPrepared && m_ulNextElementToPlay) {
    CZuParameterNodeBase* pNext = g_pIndex ? static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(
                                                 CZuIndexable::AudioNode, m_ulNextElementToPlay))
                                           : nullptr;
    bKeep = pNext && in_pNode && !ZuNodeRule::IsOrIsBelow(in_pNode, pNext);
    if (pNext) pNext->Release();
  }
  if (!bKeep) {
    // Clearing both lets Term choose again from the steps that survive the loop.
    m_ulNextElementToPlay = 0;
    m_bIsNextPrepared = 0;
    while (m_spContList && !m_spContList->m_listItems.IsEmpty()) {
      CZuContinueListItem& item = *m_spContList->m_listItems.Last();
      if (item.m_pMultiPlayNode) {
        CZuContinuationList* pList = m_spContList.Get();
        CZuContinuationList* pNext = item.m_pMultiPlayNode->ContGetList(item.m_pAlternateContList);
        pList->m_listItems.RemoveLast();
        if (pNext) m_spContList.Attach(pNext);
        continue;
      }
      CZuRanSeqCntr* pCntr = item.m_pContainer.Get();
      if (pCntr && !(in_pNode && ZuNodeRule::IsOrIsBelow(in_pNode, pCntr))) break;
      // The history level goes with its container's step, as in PrepareNextToPlay, so that the
      // next position is written to the right level.
      TrimHistoryLevel();
      m_spContList->m_listItems.RemoveLast();
    }
    if (m_spContList && m_spContList->m_listItems.IsEmpty()) m_spContList.Reset();
  }
  CZuPBI::PlayToEnd(in_pNode);
}

// Looks at all the random and sequence containers above the sound, since an outer one may also set
// the transition. A cross-fade start is timed from the estimated length, which a seek would put
// out of step. The depth limit ends the walk even if the parent chain were to loop.
bool CZuContinuousPBI::CanSeek() const {
  ZuUInt32 uDepth = 0;
  for (CZuParameterNodeBase* p = m_pParamNode ? m_pParamNode->ParentNode() : nullptr; p && uDepth < 256;
       p = p->ParentNode(), ++uDepth) {
    if (!ZuNodeIsRanSeqCntr(p)) continue;
    const ZuTransitionMode eMode = static_cast<CZuRanSeqCntr*>(p)->TransitionMode();
    if (IsCrossFade(eMode) || eMode == Transition_TriggerRate) return false;
    if (eMode == Transition_SampleAccurate && !m_bIsFirstPlay) return false;
  }
  return true;
}

// A seek that CanSeek refuses is dropped without any report to the caller.
void CZuContinuousPBI::SeekTimeAbsolute(ZuInt32 in_iMs, bool in_bSnapToMarker) {
  if (CanSeek()) CZuPBI::SeekTimeAbsolute(in_iMs, in_bSnapToMarker);
}

void CZuContinuousPBI::SeekPercent(ZuReal32 in_fPercent, bool in_bSnapToMarker) {
  if (CanSeek()) CZuPBI::SeekPercent(in_fPercent, in_bSnapToMarker);
}

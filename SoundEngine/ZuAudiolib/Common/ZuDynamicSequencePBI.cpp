/*
 * Plays one playlist item and, when the time comes to prepare what follows, fetches the next item
 * from its sequence and starts it. The base class prepares first; the sequence is asked just when
 * the item's own container has nothing more to play, and at most once per voice. Termination
 * reports the end of the item the voice was created for.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequencePBI.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequence.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuNodeCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"

using namespace ZU::SoundEngine::DynamicSequence;

CZuPBI* CZuDynamicSequencePBI::Create(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                                      const PriorityInfoCurrent& in_priority, DynamicSequenceType in_eType) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuDynamicSequencePBI));
  return p ? ::new (p) CZuDynamicSequencePBI(in_params, in_pSound, in_pSource, in_priority, in_eType) : nullptr;
}

CZuDynamicSequencePBI::CZuDynamicSequencePBI(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                                             const PriorityInfoCurrent& in_priority, DynamicSequenceType in_eType)
    : CZuContinuousPBI(in_params, in_pSound, in_pSource, in_priority), m_bRequestNextFromDynSeq(true),
      m_eDynamicSequenceType(in_eType), m_startingNode(0), m_pDynSecCustomInfo(nullptr) {
  // At this point the item being started sits in the sequence's queued slot. Its ID and custom
  // pointer are copied now, because the slot moves on before this voice ends and reports them.
  if (CZuDynamicSequence* pSeq = Sequence()) pSeq->GetQueuedItem(m_startingNode, m_pDynSecCustomInfo);
}

CZuDynamicSequencePBI::~CZuDynamicSequencePBI() {}

CZuDynamicSequence* CZuDynamicSequencePBI::Sequence() const {
  // The category is checked before the cast, which does no check of its own; another kind of
  // instigator gives null.
  return m_pInstigator && m_pInstigator->Category() == ObjCategory_DynamicSequence
             ? static_cast<CZuDynamicSequence*>(m_pInstigator)
             : nullptr;
}

void CZuDynamicSequencePBI::Term(bool in_bFailedToInit) {
  // A voice that never started leaves its item to the caller that tried it, which reports it.
  if (!in_bFailedToInit && g_pPlayingMgr)
    g_pPlayingMgr->NotifyEndOfDynamicSequenceItem(GetPlayingID(), m_startingNode, m_pDynSecCustomInfo);
  CZuContinuousPBI::Term(in_bFailedToInit);
}

void CZuDynamicSequencePBI::PrepareNextToPlay(bool in_bIsPreliminary) {
  CZuContinuousPBI::PrepareNextToPlay(in_bIsPreliminary);
  // A voice that was stopped must not start a successor, nor may one whose next step is not
  // prepared yet.
  if (!m_bIsNextPrepared || m_bWasStopped) return;
  // The item's own container goes on: the sequence waits for the end of that playback.
  if (m_ulNextElementToPlay) m_bRequestNextFromDynSeq = false;
  if (!m_bRequestNextFromDynSeq) return;
  // With normal transitions the early call is skipped and the request stays open for the final
  // one; other types fetch the next item already at the early call.
  if (in_bIsPreliminary && m_eDynamicSequenceType == DynamicSequenceType_NormalTransition) return;
  CZuDynamicSequence* pSeq = Sequence();
  if (!pSeq) return;
  // Cleared before the fetch, so a repeated call cannot take a second item off the playlist, even
  // when this one found none.
  m_bRequestNextFromDynSeq = false;
  for (;;) {
    ZuTimeMs delay;
    void* pCustom;
    const ZuUniqueID id = pSeq->GetNextToPlay(delay, pCustom, m_UserParams);
    if (!id) break;
    if (PlayNextElement(id, delay) == ZU_Success) break;
    // The failed item will have no voice to report its end, so that is done here before the next
    // one is tried.
    if (g_pPlayingMgr) g_pPlayingMgr->NotifyEndOfDynamicSequenceItem(GetPlayingID(), id, pCustom);
  }
}

// Resembles the sequence's own start, but hands on this voice's transitions, pause count and MIDI
// state, so the next item carries on from them.
ZURESULT CZuDynamicSequencePBI::PlayNextElement(ZuUniqueID in_nodeID, ZuTimeMs in_delay) {
  CZuParameterNodeBase* pNode =
      g_pIndex ? static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, in_nodeID))
               : nullptr;
  if (!pNode) return ZU_Fail;
  ZuPathInfo path{};
  ZuContParams cont{GetPlayStopTransition(), GetPauseResumeTransition(), CZuContinuationList::Create(),
                    m_ulPauseCount, &path};
  ZuPBIParams params;
  params.ePBIType = ZuPBIParams::DynamicSequencePBI;
  params.pInstigator = m_pInstigator;
  params.pGameObj = GetGameObjectPtr();
  // No fade between items: the next one starts at once, apart from its own delay.
  params.transParams.TransitionTime = 0;
  params.transParams.eFadeCurve = ZuCurveInterpolation_Constant;
  // GetNextToPlay has already put the new item's external sources into m_UserParams.
  params.userParams.Init(m_UserParams.CustomParam(), GetPlayingID());
  params.ePlaybackState = ZuPlaybackState_Playing;
  params.uFrameOffset = CZuDynamicSequence::DelayToFrames(in_delay);
  params.pContinuousParams = &cont;
  // Following this voice: exempt from limiters, and joined to it in a sample-accurate sequence.
  params.sequenceID = m_PriorityInfoCurrent.currentPriority.seqID;
  params.midiEvent = m_midiEvent;
  params.pMidiNoteState = m_pMidiNote;
  params.bMidiCheckParent = true;
  params.bIsFirst = false;
  // Without a continuation list the play counts as failed, but the code below still runs and
  // releases the node.
  const ZURESULT eResult = cont.pContList ? ZuNodePlay(pNode, params) : ZU_Fail;
  ++CZuLEngineCmds::m_ulPlayEventID;
  if (cont.pContList) cont.pContList->Release();
  pNode->Release();
  return eResult;
}

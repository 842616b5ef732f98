// How a random and sequence container plays: one chosen child per play in step mode; in continuous
// mode a continuation list that chains the children, with a loop count drawn per playback; in the
// trigger-rate mode the container re-triggers itself after the transition time.
#include "SoundEngine/ZuAudiolib/Common/ZuContinuousPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuNodeCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

namespace {

// Floor for the wait between two triggers: a transition time of 0 ms is scheduled as 0.001 s.
constexpr ZuReal64 g_kMinimumTriggerRateDelay = 0.001;  // seconds

// Entries past the 32 stored ones are counted, never written.
void PushHistory(PlayHistory& io_history, ZuUInt16 in_uPosition, bool in_bContinuous) {
  ZuCntrHistArray& hist = io_history.HistArray;
  const ZuUInt32 n = hist.uiArraySize;
  // The bound also keeps the shift count below 32. Both branches write bit n because the slot can
  // be reused after _PlayTrigger lowers the count, and a stale flag would otherwise remain.
  if (n < ZU_CONT_HIST_MAX) {
    hist.aCntrHist[n] = in_uPosition;
    if (in_bContinuous)
      io_history.arrayIsContinuous |= 1u << n;
    else
      io_history.arrayIsContinuous &= ~(1u << n);
  }
  // The count stops at its maximum, since wrapping to 0 would make the next push overwrite the
  // first entry.
  if (n != 0xFFFFFFFFu) hist.uiArraySize = n + 1;
}

// The random part of a ranged value: (max - min) x v / (2^31 - 1), in double precision.
ZuReal64 RangeDraw(ZuReal64 in_fMin, ZuReal64 in_fMax) {
  // The result is an offset from the minimum, so callers add the minimum themselves. Equal ends
  // draw no random number.
  if (in_fMax == in_fMin) return 0;
  return (in_fMax - in_fMin) * (ZuReal64)ZURANDOM::g_ZuRng.Random() / (ZuReal64)ZU_RANDOM_MAX;
}

}  // namespace

ZURESULT CZuRanSeqCntr::PlayInternal(ZuPBIParams& io_params) {
  // Set before anything can fail, so a play that finds no child still marks the container as
  // played.
  m_bContainerBeenPlayed = true;
  if (!m_bIsContinuous) return _Play(io_params);
  // The request already belongs to a continuous playback, so its list is shared. The list is null
  // when a trigger-rate parent plays one of its earlier children; the one made here is then
  // released by that parent.
  if (io_params.ePBIType != ZuPBIParams::PBI) {
    ZuContParams* pCont = io_params.pContinuousParams;
    if (!pCont) return ZU_Fail;
    if (!pCont->pContList) {
      pCont->pContList = CZuContinuationList::Create();
      if (!pCont->pContList) return ZU_Fail;
    }
    return m_eTransitionMode == Transition_TriggerRate ? _PlayTrigger(io_params) : _PlayContinuous(io_params);
  }

  // A plain play opens a continuous playback: a copy of the request whose voices this container
  // instigates, with a continuation list of its own.
  ZuPathInfo path{};
  // The parameters and the path live on the stack, so anything that outlasts this call cannot keep
  // pointers to them.
  ZuContParams cont{nullptr, nullptr, CZuContinuationList::Create(), 0, &path};
  if (!cont.pContList) return ZU_Fail;
  ZuPBIParams params;
  params.ePBIType = ZuPBIParams::ContinuousPBI;
  params.pInstigator = this;
  params.pGameObj = io_params.pGameObj;
  params.transParams = io_params.transParams;
  params.userParams.Init(io_params.userParams.CustomParam(), io_params.userParams.PlayingID());
  params.playHistory = io_params.playHistory;
  params.ePlaybackState = io_params.ePlaybackState;
  params.uFrameOffset = io_params.uFrameOffset;
  params.pContinuousParams = &cont;
  params.sequenceID = io_params.sequenceID;
  params.midiEvent = io_params.midiEvent;
  params.pMidiNoteState = io_params.pMidiNoteState;
  params.fFadeRatio = io_params.fFadeRatio;
  params.delayParams = io_params.delayParams;
  params.pInitialSoundParams = io_params.pInitialSoundParams;
  params.bMidiCheckParent = io_params.bMidiCheckParent;
  params.bIsFirst = io_params.bIsFirst;
  params.bPlayDirectly = io_params.bPlayDirectly;
  params.bNeedsFadeIn = io_params.bNeedsFadeIn;
  const ZURESULT eResult =
      m_eTransitionMode == Transition_TriggerRate ? _PlayTrigger(params) : _PlayContinuous(params);
  if (cont.pContList) cont.pContList->Release();
  return eResult;
}

ZURESULT CZuRanSeqCntr::_Play(ZuPBIParams& io_params) {
  ZuUInt16 uPosition = 0;
  ZuUniqueID id = 0;
  CZuParameterNodeBase* pChild = GetNextToPlay(io_params.pGameObj, uPosition, id);
  // Without a child a plain play fails, while a play inside a continuous playback returns the
  // result of PlayAndContinueAlternate.
  if (!pChild) return io_params.ePBIType != ZuPBIParams::PBI ? PlayAndContinueAlternate(io_params) : ZU_Fail;
  PushHistory(io_params.playHistory, uPosition, false);
  const ZURESULT eResult = ZuNodePlay(pChild, io_params);
  pChild->Release();
  return eResult;
}

// Appends this container's entry and draws its loop count. Returns null if there is no list or it
// cannot grow. The pointer leads into the list's array, so use it before playing a child, which
// may add entries.
CZuContinueListItem* CZuRanSeqCntr::AddNewContListItem(ZuPBIParams& io_params) {
  CZuContinuationList* pList = io_params.pContinuousParams ? io_params.pContinuousParams->pContList : nullptr;
  if (!pList) return nullptr;
  CZuContinueListItem* pItem = pList->m_listItems.AddLast();
  if (!pItem) return nullptr;
  pItem->m_pContainer = this;
  ZuLoop& loop = pItem->m_LoopingInfo;
  // A base of 0 means endless looping, whatever the range says.
  if (m_LoopRanged.m_base == 0) {
    loop.bIsEnabled = 1;
    loop.bIsInfinite = 1;
    loop.lLoopCount = 1;
    return pItem;
  }
  loop.bIsInfinite = 0;
  const ZuInt32 iRange = (ZuInt32)m_LoopRanged.m_max - m_LoopRanged.m_min;
  // With base 3, min -1 and max 2, the count starts at 2 and the draw, rounded to the nearest
  // integer, adds 0 to 3, giving 2 to 5 passes.
  ZuInt32 iCount = (ZuInt32)m_LoopRanged.m_base + m_LoopRanged.m_min;
  if (iRange != 0) iCount += (ZuInt32)(RangeDraw(m_LoopRanged.m_min, m_LoopRanged.m_max) + 0.5);
  // The sum may pass the i16 count either way.
  if (iCount > 32767) iCount = 32767;
  // Negative sums end here too: base 1 with min and max of -3 gives -2, which becomes a single
  // pass with looping off.
  if (iCount <= 1) {
    loop.lLoopCount = 1;
    loop.bIsEnabled = 0;
  } else {
    loop.lLoopCount = (ZuInt16)iCount;
    loop.bIsEnabled = 1;
  }
  return pItem;
}

// Starts only the first child. The item stays in the list with the state and loop count from which
// later children are chosen.
ZURESULT CZuRanSeqCntr::_PlayContinuous(ZuPBIParams& io_params) {
  CZuContinueListItem* pItem = AddNewContListItem(io_params);
  if (!pItem) return PlayAndContinueAlternate(io_params);
  ZuUInt16 uPosition = 0;
  ZuUniqueID id = 0;
  CZuParameterNodeBase* pChild =
      GetNextToPlayContinuous(io_params.pGameObj, uPosition, id, pItem->m_pContainerInfo, pItem->m_LoopingInfo);
  if (!pChild) {
    // The item goes before the alternate is tried, so the list holds no entry for a container that
    // had nothing to play.
    io_params.pContinuousParams->pContList->m_listItems.RemoveLast();
    return PlayAndContinueAlternate(io_params);
  }
  PushHistory(io_params.playHistory, uPosition, true);
  const ZURESULT eResult = ZuNodePlay(pChild, io_params);
  pChild->Release();
  return eResult;
}

// Each call plays one child and schedules the next. For A, B, C without looping, the first call
// plays A and stores B's ID, the second plays B and stores C's, and the third finds no successor
// and plays C as the last.
ZURESULT CZuRanSeqCntr::_PlayTrigger(ZuPBIParams& io_params) {
  io_params.sequenceID = 0;
  ZuContParams* pCont = io_params.pContinuousParams;
  CZuContinuationList* pList = pCont ? pCont->pContList : nullptr;
  if (!pList) return ZU_Fail;
  CZuParameterNodeBase* pChild = nullptr;
  if (io_params.delayParams.uNextSelectedNodeID != 0) {
    // A re-trigger: the child chosen last time, with the item this container left in the list.
    if (pList->m_listItems.IsEmpty()) return ZU_Fail;
    pChild = g_pIndex ? static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(
                            CZuIndexable::AudioNode, io_params.delayParams.uNextSelectedNodeID))
                      : nullptr;
    // Cleared before the child plays, because a trigger-rate container below receives the same
    // parameters and would take the ID for its own re-trigger.
    io_params.delayParams.uNextSelectedNodeID = 0;
  } else {
    CZuContinueListItem* pItem = AddNewContListItem(io_params);
    if (!pItem) return ZU_Fail;
    ZuUInt16 uPosition = 0;
    ZuUniqueID id = 0;
    pChild = GetNextToPlayContinuous(io_params.pGameObj, uPosition, id, pItem->m_pContainerInfo,
                                     pItem->m_LoopingInfo);
    // A re-trigger pushes nothing, as its position was recorded before the delay.
    if (pChild) PushHistory(io_params.playHistory, uPosition, false);
  }
  // The item is found by index: a child's play may grow the list's array.
  const ZuUInt32 uItem = pList->m_listItems.Length() - 1;
  // This reference keeps the list alive while the parameters' pointer to it is cleared and the
  // child plays.
  pList->AddRef();
  ZURESULT eResult = ZU_Fail;
  CZuParameterNodeBase* pNext = nullptr;
  if (pChild) {
    ZuUInt16 uNextPosition = 0;
    ZuUniqueID nextID = 0;
    CZuContinueListItem& item = pList->m_listItems[uItem];
    // Choosing the successor before playing decides whether this child is the last one.
    pNext = GetNextToPlayContinuous(io_params.pGameObj, uNextPosition, nextID, item.m_pContainerInfo,
                                    item.m_LoopingInfo);
    if (pNext) {
      // Each child but the last plays without the continuation.
      pCont->pContList = nullptr;
      const PlayHistory saved = io_params.playHistory;
      // A child that fails to play does not stop the sequence, and bIsFirst stays unchanged until
      // one succeeds.
      if (ZuNodePlay(pChild, io_params) == ZU_Success) io_params.bIsFirst = false;
      // A list the child's play made for itself is its own.
      if (pCont->pContList) pCont->pContList->Release();
      // Drops whatever the child added, then swaps this child's position for the next one: a
      // history of [2] with next position 0 becomes [0]. The size check keeps an empty count from
      // wrapping.
      io_params.playHistory = saved;
      if (io_params.playHistory.HistArray.uiArraySize > 0) --io_params.playHistory.HistArray.uiArraySize;
      pCont->pContList = pList;
      io_params.delayParams.uNextSelectedNodeID = nextID;
      PushHistory(io_params.playHistory, uNextPosition, false);
      // Reset so that the transition given for this trigger is not applied again to the next.
      io_params.transParams = TransParamsBase{0, ZuCurveInterpolation_Linear};
      ZuRTPCKey key;
      key.pGameObj = io_params.pGameObj;
      key.playingID = io_params.userParams.PlayingID();
      // Milliseconds become seconds, so 250 gives 0.25.
      ZuReal64 fDelay = (ZuReal64)TransitionTime(key) * 0.001;
      if (!(fDelay > g_kMinimumTriggerRateDelay)) fDelay = g_kMinimumTriggerRateDelay;
      eResult = DelayPlayback(fDelay, io_params);
    } else {
      // The last child carries the rest of the list.
      if (uItem < pList->m_listItems.Length()) pList->m_listItems.Erase(uItem);
      eResult = ZuNodePlay(pChild, io_params);
    }
  } else {
    // Reached when no child could be chosen or the stored ID no longer resolves.
    if (uItem < pList->m_listItems.Length()) pList->m_listItems.Erase(uItem);
    eResult = PlayAndContinueAlternate(io_params);
  }
  pList->Release();
  if (pChild) pChild->Release();
  if (pNext) pNext->Release();
  return eResult;
}

// Returns milliseconds, never below 0, with a fresh draw per call. Base 500, min -100, a draw of
// 100 and a curve offset of 0.25 s give 500 + 250 = 750.
ZuReal32 CZuRanSeqCntr::TransitionTime(const ZuRTPCKey& in_key) {
  const ZuRangedParameter<ZuReal32>& r = m_TransitionTime;
  ZuReal32 t = (ZuReal32)((ZuReal64)r.m_base + r.m_min + RangeDraw(r.m_min, r.m_max));
  const ZuUInt32 kProp = ZuPropID_PlayMechanismSpecialTransitionsValue;
  const bool bCurve = m_dynamicParams.HasRtpc(kProp);
  const bool bState = HasState(kProp);
  if (!bCurve && !bState) return t > 0 ? t : 0;
  ZuReal32 s = 0;
  const StateGroupChunkList* pChunks = GetStateChunks();
  // Offsets from all state groups add up, and a group without a value contributes 0.
  if (bState && m_bUseState && IsStateProperty(kProp) && pChunks) {
    for (ZuStateGroupChunk* p = pChunks->pFirst; p; p = p->m_pNextStateAware)
      s += p->GroupValue((ZuStatePropertyId)kProp, 0.f);
  }
  if (bCurve && g_pGameSyncMgr && RtpcCurves()) s += g_pGameSyncMgr->AccumulateCurveValues(*RtpcCurves(), kProp, in_key);
  // The offsets are in seconds.
  t += 1000.f * s;
  return t > 0 ? t : 0;
}

CZuPBI* CZuRanSeqCntr::CreatePBI(CZuSoundBase* in_pSound, CZuSource* in_pSource, ZuPBIParams& in_params,
                                 const PriorityInfoCurrent& in_priority) {
  // The type set in PlayInternal decides which kind of voice is made. The two factories take their
  // arguments in different orders.
  if (in_params.ePBIType == ZuPBIParams::ContinuousPBI)
    return CZuContinuousPBI::Create(in_params, in_pSound, in_pSource, in_priority);
  return CZuPBIAware::CreatePBI(in_pSound, in_pSource, in_params, in_priority);
}

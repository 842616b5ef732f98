// The road of a play request from a sound to the lower engine's queue.
#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuInitialSoundParams.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSoundBase.h"

namespace {

// Compared with the upper 16 bits of a source's plugin ID.
const ZuUInt32 kExternalSourceCodec = 8;

// NaN fails both comparisons and comes back unchanged, so callers test isfinite first.
ZuReal32 ClampPriority(ZuReal32 in_f) { return in_f < 0.f ? 0.f : (in_f > 100.f ? 100.f : in_f); }

// A copy of the source bound to the matching entry of the request's external sources. ZU_Fail when
// there is none, ZU_InsufficientMemory when the copy cannot be made; the copy is the caller's.
ZURESULT BindExternalSource(const CZuSource& in_source, const UserParams& in_user, CZuSource*& out_pCopy) {
  out_pCopy = nullptr;
  const ZuExternalSourceArray* pArray = in_user.ExternalSources();
  if (!pArray) return ZU_Fail;
  const ZuUniqueID cookie = in_source.GetSourceID();
  for (ZuUInt32 i = 0; i < pArray->Count(); ++i) {
    const ZuExternalSourceInfo& e = pArray->Source(i);
    // The first usable entry with this cookie wins. One that matches but carries no file ID, name
    // or memory is passed over, so a later entry with the same cookie can still serve.
    if (e.iExternalSrcCookie != cookie) continue;
    const bool bById = e.idFile != 0 && e.idFile != ZU_INVALID_FILE_ID;
    const bool bInMemory = e.pInMemory && e.uiMemorySize;
    if (!bById && !e.szFile && !bInMemory) continue;
    CZuSource* pCopy = in_source.Clone();
    if (!pCopy) return ZU_InsufficientMemory;
    // The codec goes in the upper 16 bits: codec 4 gives 0x40001.
    const ZuUInt32 pluginID = ((ZuUInt32)e.idCodec << 16) | 1;
    ZURESULT r = ZU_Success;
    // When an entry fills in several forms, the file ID comes before the name and the name before
    // the memory block.
    if (bById) {
      r = pCopy->SetSource(cookie, pluginID, e.szFile, e.idFile, SrcTypeFile, false, true);
    } else if (e.szFile) {
      r = pCopy->SetSource(cookie, pluginID, e.szFile, ZU_INVALID_FILE_ID, SrcTypeFile, true, true);
    } else {
      ZuMediaInformation info;
      info.sourceID = cookie;
      info.uFileID = ZU_INVALID_FILE_ID;
      info.uInMemoryMediaSize = e.uiMemorySize;
      info.Type = SrcTypeMemory;
      pCopy->SetSource(pluginID, static_cast<ZuUInt8*>(e.pInMemory), info);
    }
    if (r != ZU_Success) {
      // The output is still null here, so the caller has nothing to release after a failure.
      CZuSource::Destroy(pCopy);
      return r;
    }
    pCopy->m_sSrcTypeInfo.dwID = pluginID;
    pCopy->m_sSrcTypeInfo.bExternallySupplied = 1;
    out_pCopy = pCopy;
    return ZU_Success;
  }
  return ZU_Fail;
}

// The instigator as a node; a dynamic sequence is none.
const CZuParameterNodeBase* InstigatorNode(CZuPBIAware* in_p) {
  return in_p->Category() == ObjCategory_DynamicSequence ? nullptr : static_cast<CZuParameterNodeBase*>(in_p);
}

}  // namespace

// Moves the base priority towards base plus offset as the nearest listener gets further away,
// reaching the full offset at the radius. With base 50, offset -10 and radius 100, a distance of
// 25 gives 47.5 and 100 or more gives 40.
PriorityInfoCurrent CZuURenderer::_CalcInitialPriority(CZuSoundBase* in_pSound, CZuRegisteredObj* in_pGameObj,
                                                       ZuReal32& out_fMaxRadius) {
  PriorityInfoCurrent prio;
  prio.priorityInfo = in_pSound->GetPriority(in_pGameObj);
  // Stands when the node's own priority is not finite.
  prio.currentPriority.priority = 50.f;
  const ZuReal32 fBase = prio.priorityInfo.priority;
  if (isfinite(fBase)) prio.currentPriority.priority = ClampPriority(fBase);
  out_fMaxRadius = 0.f;
  ZuReal32 fRadius = 0.f;
  if (!in_pSound->GetMaxRadius(fRadius)) return prio;
  const CZuEmitter* pEmitter = in_pGameObj ? in_pGameObj->GetComponent<CZuEmitter>() : nullptr;
  if (pEmitter) fRadius *= pEmitter->m_fScalingFactor;
  // Set before the offset is looked at, so the caller gets the radius even when distance does not
  // affect priority.
  out_fMaxRadius = fRadius;
  const ZuReal32 fOffset = prio.priorityInfo.distanceOffset;
  if (fOffset == 0.f) return prio;
  // Without an emitter the voice counts as very far away.
  ZuReal32 d = 1.0e10f;
  if (pEmitter && in_pGameObj)
    d = GetMinDistance(pEmitter->m_PositionRegistry.m_aPosition, pEmitter->m_PositionRegistry.m_uNumPosition,
                       in_pGameObj->GetListeners());
  // The comparison also covers a zero radius: a distance of 0 or more then takes the full offset
  // and the division is not reached. The offset is added to the unclamped base, and only the sum
  // is clamped.
  const ZuReal32 f = fBase + (d >= fRadius ? fOffset : d * fOffset / fRadius);
  // A sum that is not finite leaves the clamped base priority in place.
  if (isfinite(f)) prio.currentPriority.priority = ClampPriority(f);
  return prio;
}

// With a voice, its termination gives the play count back, and the flag set here stops that when
// nothing was counted. Without a voice, the count is given back directly on the sound. The
// caller's pointer is null afterwards if it held a voice.
void CZuURenderer::ClearPBIAndDecrement(CZuSoundBase* in_pSound, CZuPBI*& io_pPBI, bool in_bPlayCountIncremented,
                                        CZuRegisteredObj* in_pGameObj) {
  if (io_pPBI) {
    if (!in_bPlayCountIncremented) io_pPBI->m_bWasPlayCountDecremented = true;
    io_pPBI->Term(true);
    CZuPBI::Free(io_pPBI);
    io_pPBI = nullptr;
    return;
  }
  if (in_bPlayCountIncremented) {
    CounterParameters params;
    params.pGameObj = in_pGameObj;
    in_pSound->DecrementPlayCount(params);
  }
}

bool CZuURenderer::GetVirtualBehaviorAction(CZuSoundBase* in_pSound, CZuPBIAware* in_pInstigator,
                                            ZuBelowThresholdBehavior& out_eBehavior) {
  ZuVirtualQueueBehavior eQueue;
  out_eBehavior = in_pSound->GetVirtualBehavior(eQueue);
  // Without an instigator there is nothing to judge looping against, so the sound is treated like
  // a looping one and goes virtual.
  if (out_eBehavior == ZuBelowThresholdBehavior_KillIfOneShotElseVirtual)
    out_eBehavior = (!in_pInstigator || in_pSound->IsInfiniteLooping(InstigatorNode(in_pInstigator)))
                        ? ZuBelowThresholdBehavior_SetAsVirtualVoice
                        : ZuBelowThresholdBehavior_KillVoice;
  return out_eBehavior != ZuBelowThresholdBehavior_KillVoice;
}

ZURESULT CZuURenderer::ValidateLimits(ZuReal32 in_fPriority, NotificationReason& io_eReason) {
  // Written whatever the outcome, so it means something only when the limit did not return
  // ZU_Success.
  io_eReason = NotificationReason_PlayFailedGlobalLimit;
  return ValidateMaximumNumberVoiceLimit(in_fPriority);
}

ZURESULT CZuURenderer::IncrementPlayCountAndInit(CZuSoundBase* in_pSound, CZuRegisteredObj* in_pGameObj,
                                                 ZuReal32 in_fPriority, ZURESULT in_eGlobalLimit,
                                                 bool in_bAllowedToPlayIfUnderThreshold, NotificationReason&,
                                                 CZuPBI* in_pPBI, bool in_bAllowKick,
                                                 ZuInitialSoundParams* in_pInitial) {
  CounterParameters params;
  params.pGameObj = in_pGameObj;
  // A voice that plays directly hands over no limiter array.
  params.pLimiters = in_pPBI->m_bPlayDirectly ? nullptr : &in_pPBI->m_LimiterArray;
  params.pPBI = in_pPBI;
  params.fPriority = in_fPriority;
  params.bAllowKick = in_bAllowKick;
  const ZURESULT eCount = in_pSound->IncrementPlayCount(params, true, false);
  // A failed count undoes itself: nothing is left for the voice's termination to decrement.
  if (params.bCountFailed) in_pPBI->m_bWasPlayCountDecremented = true;
  if (eCount == ZU_Fail || params.bCountFailed) return ZU_PartialSuccess;
  // Exceeding the global limit or a node limit has the same effect: the voice starts virtual if
  // its behaviour allows it, otherwise it is refused. In a refusal here the count has succeeded
  // and stays in place; the caller's clean-up returns it when it terminates the voice.
  if (in_eGlobalLimit == ZU_MustBeVirtualized || eCount == ZU_MustBeVirtualized) {
    if (!in_bAllowedToPlayIfUnderThreshold) return ZU_PartialSuccess;
    MarkForcedToVirtualize(in_pPBI);
  }

  const ZURESULT r = in_pPBI->Init();
  if (r != ZU_Success) return r;
  in_pPBI->RefreshStaleParameters(in_pInitial);
  return ZU_Success;
}

// Until the voice exists a failing step returns at once, releasing at most the source copy. From
// then on each result goes into r, later steps are skipped once it is not ZU_Success, and one
// clean-up block undoes the start.
ZURESULT CZuURenderer::Play(CZuSoundBase* in_pSound, CZuSource* in_pSource, ZuPBIParams& io_params) {
  // 1. Below-threshold behaviour.
  ZuBelowThresholdBehavior eBehavior;
  const bool bMayPlayUnderThreshold = GetVirtualBehaviorAction(in_pSound, io_params.pInstigator, eBehavior);

  // 2 and 3. Priority and the global limit.
  NotificationReason eReason = NotificationReason_None;
  ZuReal32 fMaxRadius = 0.f;
  const PriorityInfoCurrent prio = _CalcInitialPriority(in_pSound, io_params.pGameObj, fMaxRadius);
  const ZuReal32 fPriority = prio.currentPriority.priority;
  // Not acted on yet: the result is combined with the node limits' answer in step 7, where the
  // voice is either marked virtual or refused.
  const ZURESULT eGlobal = ValidateLimits(fPriority, eReason);

  // 4. An external source plays a copy bound to the game's data.
  CZuSource* pSource = in_pSource;
  CZuSource* pCopy = nullptr;
  // The codec sits in the upper half of the ID, so the lower 16 bits are shifted out before
  // comparing.
  if ((in_pSource->GetSrcTypeInfo()->dwID >> 16) == kExternalSourceCodec) {
    const ZURESULT r = BindExternalSource(*in_pSource, io_params.userParams, pCopy);
    if (r != ZU_Success) return r;
    pSource = pCopy;
  }

  // 5. The voice.
  CZuPBI* pPBI = io_params.pInstigator ? io_params.pInstigator->CreatePBI(in_pSound, pSource, io_params, prio)
                                       : CZuPBI::Create(io_params, in_pSound, pSource, prio, 0);
  if (!pPBI) {
    // No voice took the copy, so it is still this method's to destroy.
    if (pCopy) CZuSource::Destroy(pCopy);
    return ZU_Fail;
  }
  // From here the voice is responsible for the copy, and the failure path below must not destroy
  // it separately.
  if (pCopy) pPBI->m_bOwnsSource = true;
  pPBI->m_bPriorityJustRead = true;

  // 6. The context's first set-up.
  bool bUnderThreshold = false;
  ZuPathInfo* pPathInfo = io_params.pContinuousParams ? io_params.pContinuousParams->pPathInfo : nullptr;
  ZURESULT r = pPBI->PreInit(fMaxRadius, pPathInfo, bMayPlayUnderThreshold, eReason, io_params.pInitialSoundParams,
                             bUnderThreshold);
  // Stays false if PreInit fails, so the clean-up does not give back a count that was never taken.
  bool bCounted = false;

  // 7 and 8. Play count, node limits, Init and parameters.
  if (r == ZU_Success) {
    bCounted = true;
    // A voice exempt from limiters may not push out another. Any other voice may if it starts
    // above the threshold, or if it keeps playing below it; one that starts under the threshold
    // with another behaviour may not.
    const bool bAllowKick = !pPBI->m_bIsExemptedFromLimiter &&
                            (eBehavior == ZuBelowThresholdBehavior_ContinueToPlay || !bUnderThreshold);
    r = IncrementPlayCountAndInit(in_pSound, io_params.pGameObj, fPriority, eGlobal, bMayPlayUnderThreshold, eReason,
                                  pPBI, bAllowKick, io_params.pInitialSoundParams);
  }

  // 9 and 10.
  if (r == ZU_Success) {
    if (io_params.pInitialSoundParams) pPBI->TriggerModulators(io_params.pInitialSoundParams->modulators, true);
    pPBI->_InitPlay();
    r = pPBI->_Play(io_params.transParams, io_params.ePlaybackState == ZuPlaybackState_Paused, false);
  }
  if (r != ZU_Success) {
    // The playing ID counts the voice's removal only when the voice was registered with it.
    if (!pPBI->m_bPlayingIDRegistered && pPBI->GetPlayingID() && g_pPlayingMgr &&
        g_pPlayingMgr->SetPBI(pPBI->GetPlayingID(), pPBI, io_params.pGameObj, &pPBI->m_uRegisteredNotif) == ZU_Success)
      pPBI->m_bPlayingIDRegistered = true;
    // The lower engine has to let go of the voice before the next call frees it.
    CZuLEngineCmds::DequeuePBI(pPBI);
    ClearPBIAndDecrement(in_pSound, pPBI, bCounted, io_params.pGameObj);
    return r;
  }
  // Listed only after every step has succeeded, so the failure path has no list entry to undo. The
  // global limit was therefore checked without this voice in the list, which is why that check
  // adds one to the live count: with a maximum of 256 and 255 live voices, this one still fits.
  EnqueueContext(pPBI);

  // 11. The next item of a continuous chain inherits the running fades.
  if (ZuContParams* pCont = io_params.pContinuousParams) {
    pCont->pPauseResumeTransition = pPBI->GetPauseResumeTransition();
    pCont->pPlayStopTransition = pPBI->GetPlayStopTransition();
  }
  return ZU_Success;
}

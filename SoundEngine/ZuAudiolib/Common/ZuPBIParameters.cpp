// The parameter side of a playback instance: its effective parameters, mute map and fade, its
// priority and how it follows distance, its virtual-voice state and its limiter membership.
#include <cmath>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"

#include "SoundEngine/ZuAudiolib/Common/ZuPath.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuInitialSoundParams.h"
#include "ZU/SoundEngine/Common/ZuParameterNode.h"

namespace {
// Subtracting an infinity from itself gives NaN, as does any arithmetic on NaN, and NaN compares
// unequal to 0, so one test rejects both.
bool IsFinite(ZuReal32 in_f) { return in_f - in_f == 0.f; }

ZuReal32 ClampPriority(ZuReal32 in_f) {
  if (in_f < 0.f) return 0.f;
  if (in_f > 100.f) return 100.f;
  return in_f;  // NaN stays NaN
}

// A bus category is not a CZuParameterNode, so the flag is checked before the downcast; callers
// get null for a bus and for no node alike.
const CZuParameterNode* AsParameterNode(const CZuParameterNodeBase* in_pNode) {
  return in_pNode && !in_pNode->m_bIsBusCategory ? static_cast<const CZuParameterNode*>(in_pNode) : nullptr;
}

// Under the Maximum filter behaviour the filters are the largest contribution, not the sum.
void ApplyNonAdditive(ZuSoundParams& io_params, const ZuPBIModValues& in_ranges, bool in_bFilterOffsetsOnly) {
  // The filters restart from zero because the loop below only raises a slot. With contributions of
  // 20 and 35 the result is 35, where adding them would give 55.
  if (ZuFilterBehavior::g_behavior == ZuFilterBehavior::Maximum) io_params.ZeroProps<ZuSoundParams::kFilterProps>();
  for (const ZuParamUpdatesItem& e : io_params.nonAdditiveValues) {
    ZuReal32* pSlot = io_params.PropSlot(e.key.propID);
    if (pSlot && e.value > *pSlot) *pSlot = e.value;
  }
  io_params.bNonAdditiveDirty = false;
  // Zeroing the filters also dropped the voice's own range offsets, so the path that runs alone
  // adds them back here. RefreshParameters passes false because it adds all four offsets itself
  // right afterwards.
  if (in_bFilterOffsetsOnly) {
    io_params.fLPF += in_ranges.LPFOffset;
    io_params.fHPF += in_ranges.HPFOffset;
  }
}
}  // namespace

ZuRTPCKey CZuPBI::GetRTPCKey() const { return m_rtpcKey; }

// ---- parameters

void CZuPBI::RefreshParameters(ZuInitialSoundParams* in_pInitial) {
  // Rebuilds the effective parameters in a fixed order: start values from the request or the bus,
  // the walk up the node hierarchy, non-additive values, the voice's own range offsets, then fade,
  // priority and modulators. A voice that plays directly stops after the start values.
  // UpdateTargetParam applies later changes as deltas on top of this result.
  CZuParameterNodeBase* pControlBus = GetControlBus();
  // A request's parameters apply when they were gathered for the bus this voice is controlled by.
  const ZuInitialSoundParams* pFrom = in_pInitial && in_pInitial->IsComputed() && !m_bPlayDirectly &&
                                              in_pInitial->pControlBus == pControlBus
                                          ? in_pInitial
                                          : nullptr;
  if (pFrom && (m_EffectiveParams.Copy(pFrom->soundParams) != ZU_Success ||
                m_mapMutedNodes.Copy(pFrom->mutedMap) != ZU_Success))
    pFrom = nullptr;  // out of memory: everything is gathered here instead
  if (pFrom) {
    m_Ranges = pFrom->ranges;
  } else {
    m_EffectiveParams.Reset(m_bIsHDR);
    // Persistent mute entries survive the reset; the others are dropped here and gathered again by
    // the walk.
    RemoveAllVolatileMuteItems();
    if (pControlBus && pControlBus->m_bIsBusCategory) {
      ZuRTPCKey any{};
      static_cast<CZuBus*>(pControlBus)->GetNonMixingBusParameters(m_EffectiveParams, any);
    }
  }
  if (!m_bPlayDirectly) {
    // The volume gathered so far is folded into the output bus volume and its own slot cleared
    // before the walk. With -3 in the bus slot and -2 in the output slot, the output becomes -5
    // and the bus slot 0, so nothing counts twice.
    m_EffectiveParams.fOutputBusVolume += m_EffectiveParams.fBusVolume;
    m_EffectiveParams.fBusVolume = 0.f;
    // A voice's first refresh follows the positioning read of its set-up: its 2D pans and settings
    // are current.
    const bool bPositioningRead = m_bPositioningJustLoaded;
    if (m_pParamNode) m_pParamNode->UpdateBaseParams(m_rtpcKey, m_BasePosParams, m_p3DAutomation, !bPositioningRead);
    if (m_pCbx) m_pCbx->RefreshBypassFx();
    InvalidatePrevPosParams();
    // The HDR active range is asked for only by an HDR voice.
    m_EffectiveParams.Request = ZuSoundParams::kVoiceRequest | (m_bIsHDR ? 1ull << ZuPropID_HDRActiveRange : 0);
    ZuModulatorToTriggerArray modulators;
    // The walk stops at the node the request's parameters came from: what lies above is in them.
    CZuParameterNodeBase* pStop = pFrom ? pFrom->pParamsValidFromNode : nullptr;
    // When the request's parameters were already gathered from this very node, there is nothing
    // left to walk. Ranges are passed on the first refresh only, so later refreshes keep the
    // offsets the voice already has instead of getting new ones. Modulators are collected only
    // when a full refresh after an RTPC change is pending.
    if (m_pParamNode && m_pParamNode != pStop)
      m_pParamNode->GetAudioParameters(m_EffectiveParams, m_mapMutedNodes, m_rtpcKey,
                                       m_bGetAudioParamsCalled ? nullptr : &m_Ranges,
                                       m_bRefreshAllAfterRtpcChange ? &modulators : nullptr, true, pStop);
    // This has to come before the offsets are added: under Maximum it zeroes the filters and would
    // erase them.
    if (m_EffectiveParams.bNonAdditiveDirty) ApplyNonAdditive(m_EffectiveParams, m_Ranges, false);
    m_EffectiveParams.fVolume += m_Ranges.VolumeOffset;
    m_EffectiveParams.fPitch += m_Ranges.PitchOffset;
    m_EffectiveParams.fLPF += m_Ranges.LPFOffset;
    m_EffectiveParams.fHPF += m_Ranges.HPFOffset;
    // The walk may have changed the mute map, so the fade ratio is recomputed from it now.
    CalculateMutedEffectiveVolume();
    // The set-up's refresh of a voice the renderer just built has the priority it was built with.
    const CZuParameterNode* pNode = bPositioningRead && m_bPriorityJustRead ? nullptr : AsParameterNode(m_pParamNode);
    if (pNode) {
      const PriorityInfo info = pNode->GetPriority(GetGameObjectPtr());
      PriorityInfo& cur = m_PriorityInfoCurrent.priorityInfo;
      // An unchanged priority is left alone, which keeps the distance part already applied to the
      // voice and its limiters.
      if (info.priority != cur.priority || info.distanceOffset != cur.distanceOffset) {
        cur = info;
        m_fDistancePriorityPart = 0.f;  // the next distance update applies the new offset
        UpdatePriority(info.priority);
      }
    }
    if (m_bRefreshAllAfterRtpcChange) {
      // The first-play argument relies on m_bGetAudioParamsCalled still being false here; the flag
      // is set only at the end of the method.
      TriggerModulators(modulators, !m_bGetAudioParamsCalled);
      if (m_pParamNode && !bPositioningRead) m_pParamNode->GetPositioningParams(m_rtpcKey, m_BasePosParams, m_posParams);
      m_bRefreshAllAfterRtpcChange = false;
    }
    modulators.Term();
  }
  m_bAreParametersValid = true;
  m_bGetAudioParamsCalled = true;
}

// The short refresh after UpdateTargetParam has marked non-additive values dirty: it reapplies
// those values without walking the nodes again.
void CZuPBI::RefreshNonAdditive() {
  if (m_EffectiveParams.bNonAdditiveDirty) ApplyNonAdditive(m_EffectiveParams, m_Ranges, true);
  m_EffectiveParams.bNonAdditiveDirty = false;
}

void CZuPBI::UpdateTargetParam(const ZuParamSourceInfo& in_src, ZuUInt32 in_param, ZuUInt32 in_pushed, ZuReal32 in_fValue,
                               ZuReal32 in_fDelta) {
  // The low byte carries the property ID. For effect bypass the next byte carries the effect
  // index, which is why the switch looks at the masked value.
  const ZuUInt32 prop = in_param & 0xFF;
  switch (prop) {
    case ZuPropID_BusVolume:
      if (ZuFilterBehavior::g_behavior == ZuFilterBehavior::Maximum &&
          (m_EffectiveParams.nonAdditiveProps & (1ull << ZuPropID_OutputBusVolume)) && in_fDelta != 0.f) {
        // Only the property ID is set in the key, so all bus volume deltas of the voice gather in
        // one entry. A new entry starts at 0 before the delta is added, and the dirty flag leaves
        // the maximum to RefreshNonAdditive.
        ZuParamUpdatesKey key{};
        key.propID = ZuPropID_OutputBusVolume;
        bool bExists = false;
        if (ZuParamUpdatesItem* p = m_EffectiveParams.nonAdditiveValues.Set(key, bExists)) {
          if (!bExists) p->value = 0.f;
          p->value += in_fDelta;
          m_EffectiveParams.bNonAdditiveDirty = true;
        }
      } else {
        m_EffectiveParams.fOutputBusVolume += in_fDelta;
      }
      break;
    case ZuPropID_Priority: {
      PriorityInfo& info = m_PriorityInfoCurrent.priorityInfo;
      // The delta goes to the unclamped base, not to the clamped priority in use, so a change past
      // the limits can be undone exactly. A base of 95 plus 10 is stored as 105 and used as 100; a
      // later -10 returns it to 95.
      const ZuReal32 fNewBase = info.priority + in_fDelta;
      if (!IsFinite(fNewBase)) break;  // the previous priority stays, in the voice and its limiters
      info.priority = fNewBase;
      // The distance part applied last stays on top of the new base until the next distance update.
      UpdatePriority(fNewBase + m_fDistancePriorityPart);
      break;
    }
    case ZuPropID_BypassFX:
      if (m_pCbx) m_pCbx->UpdateBypass((in_param >> 8) & 0xFF, (ZuInt16)in_fDelta);
      break;
    case ZuPropID_BypassAllFX:
      m_EffectiveParams.iBypassAllFX = (ZuInt16)(m_EffectiveParams.iBypassAllFX + (ZuInt16)in_fDelta);
      break;
    case ZuPropID_BypassAllMetadata:
      break;
    default:
      // Properties without special handling for a voice go to the base class.
      CZuBehavioralCtx::UpdateTargetParam(in_src, in_param, in_pushed, in_fValue, in_fDelta);
      break;
  }
}

void CZuPBI::UpdateBypass(ZuUInt32 in_propIndexed, ZuInt16 in_iDelta) {
  if ((in_propIndexed & 0xFF) == ZuPropID_BypassAllFX)
    m_EffectiveParams.iBypassAllFX = (ZuInt16)(m_EffectiveParams.iBypassAllFX + in_iDelta);
  else if (m_pCbx)
    m_pCbx->UpdateBypass((in_propIndexed >> 8) & 0xFF, in_iDelta);
}

// ---- mute map and fade

void CZuPBI::MuteNotification(ZuReal32 in_fRatio, const ZuMutedMapItem& in_item, bool in_bPrioritize) {
  // Set when a global item meets a game-object-specific entry for the same target; the incoming
  // item is then dropped, though the fade ratio is still recomputed.
  bool bIgnore = false;
  if (in_bPrioritize) {
    // Game-object-specific mutes win over global ones.
    ZuMutedMapItem other = in_item;
    // The same item with its scope flipped is the key of the competing entry.
    other.m_bIsGlobal = !in_item.m_bIsGlobal;
    for (ZuUInt32 i = 0; i < m_mapMutedNodes.Length(); ++i)
      if (m_mapMutedNodes[i].key.SameEntry(other)) {
        if (in_item.m_bIsGlobal) bIgnore = true;
        else m_mapMutedNodes.EraseSwap(i);
        break;
      }
  }
  if (!bIgnore) {
    // A ratio of 1 normally removes the entry, since it no longer affects the product. A
    // prioritized object-specific item is stored even at 1, because its presence is what makes a
    // later global mute of the same target be ignored.
    if (in_fRatio == 1.f && (in_item.m_bIsGlobal || !in_bPrioritize)) {
      for (ZuUInt32 i = 0; i < m_mapMutedNodes.Length(); ++i)
        if (m_mapMutedNodes[i].key.SameEntry(in_item)) {
          m_mapMutedNodes.EraseSwap(i);
          break;
        }
    } else {
      m_mapMutedNodes.SetRatio(in_item, in_fRatio);  // dropped when the map cannot grow
    }
  }
  CalculateMutedEffectiveVolume();
}

// Sets one entry without weighing global against object-specific scope, and unlike
// MuteNotification reports a map that cannot grow.
ZURESULT CZuPBI::SetMuteMapEntry(const ZuMutedMapItem& in_item, ZuReal32 in_fRatio) {
  ZURESULT e = ZU_Success;
  ZuUInt32 i = 0;
  while (i < m_mapMutedNodes.Length() && !m_mapMutedNodes[i].key.SameEntry(in_item)) ++i;
  if (in_fRatio == 1.f) {
    if (i < m_mapMutedNodes.Length()) m_mapMutedNodes.EraseSwap(i);
  } else if (i < m_mapMutedNodes.Length()) {
    // The key is replaced along with the ratio, so the entry also takes the new item's persistent
    // flag, which decides whether RemoveAllVolatileMuteItems keeps it.
    m_mapMutedNodes[i].key = in_item;
    m_mapMutedNodes[i].fRatio = in_fRatio;
  } else {
    ZuMutedMapEntry entry;
    entry.key = in_item;
    entry.fRatio = in_fRatio;
    if (!m_mapMutedNodes.AddLast(entry)) e = ZU_Fail;
  }
  CalculateMutedEffectiveVolume();
  return e;
}

void CZuPBI::RemoveAllVolatileMuteItems() {
  // The index advances only past kept entries: erasing moves another entry into the same slot, and
  // that one must be examined too.
  for (ZuUInt32 i = 0; i < m_mapMutedNodes.Length();) {
    if (m_mapMutedNodes[i].key.m_bIsPersistent) ++i;
    else m_mapMutedNodes.EraseSwap(i);
  }
}

void CZuPBI::CalculateMutedEffectiveVolume() {
  // All ratios multiply, so a single 0 silences the voice. A play fade of 0.5, a pause fade of 1
  // and one mute entry of 0.5 give 0.25.
  ZuReal32 f = m_fPlayStopFadeRatio * m_fPauseResumeFadeRatio;
  for (const ZuMutedMapEntry& e : m_mapMutedNodes) f *= e.fRatio;
  m_EffectiveParams.fFadeRatio = f > 0.f ? f : 0.f;  // NaN included
  m_bFadeRatioDirty = false;
}

// ---- priority

void CZuPBI::UpdatePriority(ZuReal32 in_fPriority) {
  if (!IsFinite(in_fPriority)) return;  // infinities too: they are not priorities to clamp
  const ZuReal32 p = ClampPriority(in_fPriority);
  // Compared after clamping, so a move from 110 to 120 does not disturb the limiters.
  if (p == m_PriorityInfoCurrent.currentPriority.priority) return;
  // The limiters find the voice by the key it has now.
  for (CZuLimiter* pLimiter : m_LimiterArray) pLimiter->Update(p, this);
  // Stored only after the limiters have been updated, because until then the old value is the key
  // they look the voice up by.
  m_PriorityInfoCurrent.currentPriority.priority = p;
}

// Scales the distance offset linearly up to the curve's last point; the curve's shape plays no
// part. With an offset of -20 and a last point at 100, a distance of 25 gives -20 * 25 / 100 = -5,
// and 100 or more gives -20.
ZuReal32 CZuPBI::ComputePriorityOffset(ZuReal32 in_fDistance, const CZuConversionTable* in_pCurve) const {
  const ZuReal32 fOffset = m_PriorityInfoCurrent.priorityInfo.distanceOffset;
  // The empty-curve test also guards the index of the last point below, which would otherwise be
  // size 0 minus 1.
  if (fOffset == 0.f || !in_pCurve || in_pCurve->AuthoredSize() == 0) return 0.f;
  const ZuReal32 fMax = in_pCurve->Point(in_pCurve->AuthoredSize() - 1).From;
  // A curve that ends at 0 or beyond any number has no distance to scale by.
  if (!(fMax > 0.f) || !IsFinite(fMax)) return 0.f;
  if (in_fDistance < fMax) return in_fDistance > 0.f ? fOffset * in_fDistance / fMax : 0.f;
  return fOffset;  // at or past the last point; an overflowing distance counts as far
}

namespace {
const CZuConversionTable* DryVolumeCurve(CZuAttenuation* in_pAttenuation) {
  return in_pAttenuation ? in_pAttenuation->GetCurve(AttenuationCurveID_VolumeDry) : nullptr;
}
}  // namespace

// Applies the distance part on top of the unclamped base and remembers it for later base changes.
// A base of 50 and a part of -5 give 45.
void CZuPBI::UpdatePriorityWithDistance(CZuAttenuation* in_pAttenuation, ZuReal32 in_fDistance) {
  const CZuConversionTable* pCurve = DryVolumeCurve(in_pAttenuation);
  if (!pCurve || in_fDistance != in_fDistance) return;  // no curve, or a distance that is not a number
  const ZuReal32 fPart = ComputePriorityOffset(in_fDistance, pCurve);
  const ZuReal32 p = m_PriorityInfoCurrent.priorityInfo.priority + fPart;
  // Checked before the part is stored, so the remembered part stays in step with the priority
  // actually applied.
  if (!IsFinite(p)) return;
  m_fDistancePriorityPart = fPart;
  UpdatePriority(p);
}

// Answers what the priority would be at a distance without changing the voice or its limiters.
// Without a usable curve or distance the base is used, or 50 if the base is not finite; if only
// the sum is not finite, the current priority is returned.
ZuReal32 CZuPBI::ComputePriorityWithDistance(ZuReal32 in_fDistance) const {
  const ZuReal32 fBase = m_PriorityInfoCurrent.priorityInfo.priority;
  const CZuConversionTable* pCurve = DryVolumeCurve(GetAttenuation());
  if (!pCurve || in_fDistance != in_fDistance) return IsFinite(fBase) ? ClampPriority(fBase) : 50.f;
  const ZuReal32 p = fBase + ComputePriorityOffset(in_fDistance, pCurve);
  return IsFinite(p) ? ClampPriority(p) : m_PriorityInfoCurrent.currentPriority.priority;
}

// ---- virtual voices

void CZuPBI::VirtualPositionUpdate() {
  InvalidatePrevPosParams();  // panning is recomputed when the voice comes back
  if (!GetAttenuation() || !GetGameObjectPtr()) return;
  const CZuEmitter* pEmitter = GetGameObjectPtr()->GetComponent<CZuEmitter>();
  if (!pEmitter) return;
  const ZuReal32 fScaling = pEmitter->m_fScalingFactor;
  // The nearest pairing of emitter position and listener counts, and the emitter's scaling shrinks
  // it: a distance of 200 with a factor of 2 is treated as 100.
  const ZuReal32 d = CZuURenderer::GetMinDistance(pEmitter->m_PositionRegistry.m_aPosition,
                                                  pEmitter->m_PositionRegistry.m_uNumPosition,
                                                  GetGameObjectPtr()->GetListeners()) /
                     fScaling;
  UpdatePriorityWithDistance(GetAttenuation(), d);
  FollowPathWhileVirtual();
}

void CZuPBI::FollowPathWhileVirtual() {
  CZuPath* pPath = GetPath();
  if (!m_p3DAutomation || !pPath) return;
  pPath->SetIsLooping(m_p3DAutomation->m_bIsLooping);
  // Restarts the path only when it has run out and is both looping and continuous; any other path
  // is left as it is.
  if (m_p3DAutomation->m_bIsLooping && pPath->IsContinuous() && pPath->IsIdle()) StartPath();
}

ZuBelowThresholdBehavior CZuPBI::GetVirtualBehavior(ZuUInt32& out_eVirtual) {
  // The behaviour is resolved once and then served from the members. Without a parameter node the
  // values already in the members stand, and are marked as cached too.
  if (!m_bVirtualBehaviorCached) {
    if (const CZuParameterNode* pNode = AsParameterNode(m_pParamNode)) {
      ZuVirtualQueueBehavior eQueue = ZuVirtualQueueBehavior_FromBeginning;
      ZuBelowThresholdBehavior e = pNode->GetVirtualBehavior(eQueue);
      // Looping is judged up to the instigator, as the play judged it, so that later limits agree
      // with the start; a dynamic sequence is no node.
      if (e == ZuBelowThresholdBehavior_KillIfOneShotElseVirtual) {
        CZuPBIAware* pInstigator = m_pInstigator;
        const CZuParameterNodeBase* pInstigatorNode =
            pInstigator && pInstigator->Category() != ObjCategory_DynamicSequence
                ? static_cast<const CZuParameterNodeBase*>(pInstigator)
                : nullptr;
        e = m_pParamNode->IsInfiniteLooping(pInstigatorNode) ? ZuBelowThresholdBehavior_SetAsVirtualVoice
                                                             : ZuBelowThresholdBehavior_KillVoice;
      }
      m_eBelowThresholdBehavior = e;
      m_eVirtualBehavior = eQueue;
    }
    m_bVirtualBehaviorCached = true;
  }
  out_eVirtual = m_eVirtualBehavior;
  return m_eBelowThresholdBehavior;
}

void CZuPBI::Virtualize() {
  // The guard keeps the limiters' virtual counts and the global count balanced: each voice counts
  // once however often this is called.
  if (m_bIsVirtual) return;
  m_bIsVirtual = true;
  for (CZuLimiter* pLimiter : m_LimiterArray) pLimiter->IncrementVirtual();
  ZuUInt32 q;
  // Called for its side effect of caching the behaviour; the returned values are not needed here.
  GetVirtualBehavior(q);
  ++CZuURenderer::m_uNumVirtualizedSounds;
}

void CZuPBI::Devirtualize(bool) {
  // Lowers the counts only for a voice that Virtualize has counted.
  if (!m_bIsVirtual) return;
  m_bIsVirtual = false;
  for (CZuLimiter* pLimiter : m_LimiterArray) pLimiter->DecrementVirtual();
  ZuUInt32 q;
  GetVirtualBehavior(q);
  if (CZuURenderer::m_uNumVirtualizedSounds.load() > 0) --CZuURenderer::m_uNumVirtualizedSounds;
}

void CZuPBI::ForceVirtualize(KickFrom in_eReason) {
  ZuUInt32 q;
  switch (GetVirtualBehavior(q)) {
    case ZuBelowThresholdBehavior_SetAsVirtualVoice:
      // The voice is only marked here and its state is unchanged; Virtualize is what moves the
      // counts.
      CZuURenderer::MarkForcedToVirtualize(this);
      break;
    case ZuBelowThresholdBehavior_KillVoice:
      Kick(in_eReason);
      break;
    default:
      break;  // continues to play
  }
}

void CZuPBI::VirtualizeForInterruption() {
  m_bIsVirtualizedForInterruption = true;
  ZuUInt32 q;
  // Asking first also fills the cache, so the overrides below are not overwritten by a later
  // lookup. Voices that already go virtual or are killed keep their behaviour.
  if (GetVirtualBehavior(q) != ZuBelowThresholdBehavior_ContinueToPlay) return;
  m_eBelowThresholdBehavior = ZuBelowThresholdBehavior_SetAsVirtualVoice;
  m_eVirtualBehavior = ZuVirtualQueueBehavior_FromElapsedTime;
  // The voice was audible: it must not count as silent for two buffers before going virtual.
  if (m_pCbx)
    for (ZuMixConnection* p = m_pCbx->m_connections.First(); p; p = p->pNextLightItem) p->m_bPrevSilent = true;
}

bool CZuPBI::ShouldChangeVirtualBehaviourForInterruption() {
  ZuUInt32 q;
  return GetVirtualBehavior(q) == ZuBelowThresholdBehavior_ContinueToPlay;
}

void CZuPBI::DevirtualizeForInterruption() { m_bIsVirtualizedForInterruption = false; }

// ---- limiters

void CZuPBI::UpdateLimiters() {
  // A filled array means the voice is already registered; going on would count it twice.
  // ClearLimiters empties the array and so allows a new registration.
  if (!m_LimiterArray.IsEmpty() || m_bPlayDirectly) return;
  if (m_pParamNode) {
    CounterParameters params;
    params.pGameObj = GetGameObjectPtr();
    params.pLimiters = &m_LimiterArray;
    params.pPBI = this;
    // The limiters get the priority in use, which is the key UpdatePriority later relies on to
    // find the voice.
    params.fPriority = m_PriorityInfoCurrent.GetCurrent();
    m_pParamNode->IncrementPlayCount(params, false, false);
  }
  if (!m_LimiterArray.AddLast(&CZuURenderer::GetGlobalLimiter())) return;  // retried when next dirty
  // Add raises a limiter's virtual count for a virtual voice.
  AddToLimiters();
}

void CZuPBI::ClearLimiters() {
  // Remove lowers a limiter's virtual count for a virtual voice.
  for (CZuLimiter* pLimiter : m_LimiterArray) pLimiter->Remove(this);
  m_LimiterArray.Term();
}

namespace {
// Out of line: most voices have no modulators to trigger, and the parameters' frame is large.
__attribute__((noinline)) void TriggerAll(CZuPBI& io_pbi, const ZuModulatorToTriggerArray& in_modulators,
                                          bool in_bFirstPlay) {
  ZuModulatorTriggerParams params;
  io_pbi.GetModulatorTriggerParams(params, in_bFirstPlay);
  CZuModulatorMgr::Trigger(in_modulators, params, &io_pbi.m_ModulatorData);
}
}  // namespace

void CZuPBI::TriggerModulators(const ZuModulatorToTriggerArray& in_modulators, bool in_bFirstPlay) {
  // Old modulation sources are cleared even when there is nothing new to trigger, so none outlive
  // the refresh that replaced them.
  if (m_ModulatorData.m_pData) m_ModulatorData.m_pData->ClearModulationSources();
  if (!in_modulators.IsEmpty()) TriggerAll(*this, in_modulators, in_bFirstPlay);
}

void CZuPBI::GetModulatorTriggerParams(ZuModulatorTriggerParams& out_params, bool in_bFirstPlay) {
  out_params.pGameObj = GetGameObjectPtr();
  out_params.midiEvent = m_midiEvent;
  out_params.pMidiNoteState = m_pMidiNote;
  out_params.midiTargetID = m_midiEvent.IsValid() ? GetInstigatorID() : 0;
  out_params.playingID = GetPlayingID();
  // A negative frame offset becomes 0, since the unsigned cast would turn -1 into 4294967295.
  out_params.uFrameOffset = m_iFrameOffset > 0 ? (ZuUInt32)m_iFrameOffset : 0;
  out_params.pPbi = this;
  // The place in the sequence is tested first: a voice that is not first in its sequence reports a
  // subsequent play even on its first refresh.
  out_params.eTriggerReason = !m_bFirstInSequence ? ZuModulatorTriggerReason_SubsequentPlay
                              : in_bFirstPlay     ? ZuModulatorTriggerReason_FirstPlay
                                                  : ZuModulatorTriggerReason_ParameterUpdated;
}

void CZuPBI::ReleaseModulators() {
  if (m_ModulatorData.m_pData) m_ModulatorData.m_pData->TriggerRelease(0);
  else m_ModulatorData.m_uReleaseOffset = 0xFFFFFFFF;
}

// ---- unloading

bool CZuPBI::NotifySlotUnloading(CZuUsageSlot* in_pSlot) {
  // The voice is affected only if its own media lies in the slot and no other copy can take over.
  // Otherwise the pipeline node, if there is one, is asked about the slot.
  if (in_pSlot && in_pSlot == m_mediaRef.pUsageSlot && !FindAlternateMedia()) return true;
  return m_pCbx ? m_pCbx->NotifySlotUnloading(in_pSlot) : false;
}

// Moves a playing source to another loaded copy of its media. On success the voice owns the new
// reference and the old one is released; on failure the new one is released and the voice stays as
// it was.
bool CZuPBI::FindAlternateMedia() {
  if (!m_pCbx || !m_pSource || !g_pBankManager) return false;
  CZuVPLSrcNode* pSrc = m_pCbx->GetSource();
  if (!pSrc || pSrc->GetContext() != this || !pSrc->SupportMediaRelocation()) return false;
  ZuMediaRef fresh;
  g_pBankManager->GetMedia(m_pSource->GetSourceID(), m_pSource->GetSrcTypeInfo()->GetType(), fresh);
  ZuUInt8* pOld = m_mediaRef.pDataPtr;
  ZuUInt8* pNew = fresh.pDataPtr;
  // The size must match because positions are carried over to the new copy. RelocateMedia comes
  // last, so the source is not touched unless the other conditions hold.
  if (pNew && pNew != pOld && fresh.uDataSize == m_mediaRef.uDataSize && pSrc->RelocateMedia(pNew, pOld) == ZU_Success) {
    if (pSrc->MustRelocatePitchInputBufferOnMediaRelocation()) m_pCbx->RelocateMedia(pNew, pOld);
    // The analysis data lies inside the media: it moves by the same distance.
    if (pSrc->MustRelocateAnalysisDataOnMediaRelocation() && pSrc->m_pAnalysisData)
      pSrc->m_pAnalysisData = reinterpret_cast<ZuFileParser::AnalysisData*>(
          pNew + (reinterpret_cast<ZuUInt8*>(pSrc->m_pAnalysisData) - pOld));
    g_pBankManager->ReleaseMedia(m_mediaRef, true);
    m_mediaRef = fresh;
    return true;
  }
  g_pBankManager->ReleaseMedia(fresh, true);
  return false;
}

bool CZuPBI::NotifyMediaUnloading(const void* in_pData, bool in_bAllowRelocation, bool in_bDropImmediately) {
  // When the source does not use the data, or has just moved off it, the pipeline node may still
  // hold it, so it is asked before the voice is left playing. True means the voice had to be
  // stopped.
  if (!IsSourceUsingThisMedia(in_pData) || (in_bAllowRelocation && FindAlternateMedia())) {
    if (!m_pCbx || !m_pCbx->NotifyMediaUnloading(static_cast<const ZuUInt8*>(in_pData), in_bAllowRelocation))
      return false;
  }
  if (in_bDropImmediately) m_ulStopOffset = 0;
  // The stop uses a transition time of 0, as the media is about to go away.
  TransParamsBase trans{0, ZuCurveInterpolation_Linear};
  _Stop(trans, true);
  return true;
}

void CZuPBI::UpdateSource(const ZuUInt8* in_pOldData, ZuUInt32 in_uSourceID) {
  if (m_pCbx && !m_bPlayDirectly) m_pCbx->UpdateSource(in_pOldData, in_uSourceID);
}

/*
 * Builds and caches the rays between an emitter's positions and its listeners, then serves
 * filtered copies of them. BuildCachedVolumeRays clears the cache, lets an optional hook add rays
 * through a ZuRayBuilder, adds the API rays, and feeds the shortest considered ray to the built-in
 * game parameters. The builder and the component share m_rays and m_categories, which run in
 * parallel, index for index. A ray is filled in by its caller after it is added, so the builder
 * takes it into account one step later, in AccountPending.
 */
#include "ZU/SoundEngine/Common/ZuVolumeRayComponent.h"

#include <float.h>

#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

// These masks decide which cached rays GetRayVolumeData returns: a ray needs at least one included
// bit and no excluded bit.
ZuUInt8 CZuVolumeRayComponent::sDefaultIncludedCategories = ZuRayCategory_Api;
ZuUInt8 CZuVolumeRayComponent::sDefaultExcludedCategories = 0;

// The starting values mean that nothing was found yet: iShortest is past the end of a ray array,
// and both minima are at FLT_MAX so that a smaller value replaces them.
ZuRayBuilder::ZuRayBuilder(CZuVolumeRayComponent* in_pComponent)
    : pRayComponent(in_pComponent),
      iShortest(~0u),
      minDistance(FLT_MAX),
      submitCount(0),
      minDiffraction(FLT_MAX),
      transmissionLoss(0.f),
      bConsiderRayForBuiltInParams(true) {}

// Folds the rays from submitCount to the end into the running totals, so a ray is counted once
// however often this is called. The caller must have filled those rays in by now, or unset
// distances and listeners would be counted.
void ZuRayBuilder::AccountPending() {
  const ZuVolumeDataArray& rays = pRayComponent->m_rays;
  for (; submitCount < rays.Length(); ++submitCount) {
    const ZuRayVolumeData& ray = rays[submitCount];
    // The listener is noted even for a ray kept out of the built-in parameters, because
    // BuildApiRays uses this set to pick categories.
    listeners.Set(ray.m_uListenerID);
    if (!bConsiderRayForBuiltInParams) continue;
    if (ray.fDistance < minDistance) {
      minDistance = ray.fDistance;
      iShortest = submitCount;
    }
    const ZuUInt8 cat = pRayComponent->m_categories[submitCount];
    if ((cat & (ZuRayCategory_Direct | ZuRayCategory_Diffraction)) && ray.fDiffraction < minDiffraction)
      minDiffraction = ray.fDiffraction;
    // With several transmission rays, the last one counted sets the loss.
    if (cat & ZuRayCategory_Transmission) transmissionLoss = ray.fTransmissionLoss;
  }
}

ZuRayVolumeData* ZuRayBuilder::AddRay(ZuUInt8 in_uCategory, bool in_bConsiderRayForBuiltInParams) {
  // The ray added before this one must be counted under its own flag, so this comes before the
  // flag is replaced.
  AccountPending();
  bConsiderRayForBuiltInParams = in_bConsiderRayForBuiltInParams;
  ZuRayVolumeData* pRay = pRayComponent->m_rays.AddLast();
  if (!pRay) return nullptr;
  if (!pRayComponent->m_categories.AddLast(in_uCategory)) {
    // Takes the ray back out, or the two arrays would no longer match in length and index.
    pRayComponent->m_rays.RemoveLast();
    return nullptr;
  }
  return pRay;
}

ZuRayVolumeData* ZuRayBuilder::AddDuplicateRay(ZuUInt8 in_uCategory, ZuGameObjectID in_listener, bool in_bConsider) {
  if (pRayComponent->m_rays.Length() == 0) return nullptr;
  // Copied before the growth, which may move the rays.
  const ZuEmitterListenerPair pair = *pRayComponent->m_rays.Last();
  ZuRayVolumeData* pRay = AddRay(in_uCategory, in_bConsider);
  if (!pRay) return nullptr;
  static_cast<ZuEmitterListenerPair&>(*pRay) = pair;
  pRay->m_uListenerID = in_listener;
  return pRay;
}

void ZuRayBuilder::SubmitLast(bool in_bConsiderNextRayForBuiltInParams) {
  AccountPending();
  bConsiderRayForBuiltInParams = in_bConsiderNextRayForBuiltInParams;
}

void CZuVolumeRayComponent::SetRayBuilderHook(ZuRayBuilderHook in_hook) {
  if (in_hook == m_rayBuilderHook) return;
  m_rayBuilderHook = in_hook;
  // The cached rays came from the old hook, so the emitter is marked dirty; BuildCachedVolumeRays
  // clears that mark.
  if (CZuEmitter* pEmitter = m_pOwner ? m_pOwner->GetComponent<CZuEmitter>() : nullptr) pEmitter->SetPositionDirty();
}

void CZuVolumeRayComponent::BuildCachedVolumeRays() {
  ++m_uNumBuilds;
  ZuRayBuilder builder(this);
  ClearVolumeRays();
  if (m_rayBuilderHook && m_pOwner) m_rayBuilderHook(m_pOwner, builder);
  // Counts the hook's last ray, so that BuildApiRays finds its listener in the builder's set.
  builder.SubmitLast(true);
  if (m_bBuildApiRays) {
    BuildApiRays(builder);
    builder.AccountPending();
  }
  // False when no ray was considered, as iShortest is then still ~0u.
  if (builder.iShortest < m_rays.Length() && m_builtInUsage) {
    const ZuRayVolumeData& shortest = m_rays[builder.iShortest];
    // A minDiffraction still at FLT_MAX means that no considered direct or diffraction ray lowered
    // it, and 0 is passed on instead.
    if (const CZuListener* pListener = CZuListener::GetListenerData(shortest.m_uListenerID))
      UpdateBuiltInParamValues(shortest, *pListener, builder.minDiffraction == FLT_MAX ? 0.f : builder.minDiffraction,
                               builder.transmissionLoss);
  }
  if (CZuEmitter* pEmitter = m_pOwner ? m_pOwner->GetComponent<CZuEmitter>() : nullptr) pEmitter->ClearPositionDirty();
}

void CZuVolumeRayComponent::BuildApiRays(ZuRayBuilder& io_builder) {
  if (!m_pOwner) return;
  const CZuEmitter* pEmitter = m_pOwner->GetComponent<CZuEmitter>();
  if (!pEmitter) return;
  const CZuRegisteredObj* pObj = static_cast<const CZuRegisteredObj*>(m_pOwner);
  const CZuConnectedListeners* pRouting = pObj->GetConnectedListeners();
  if (!pRouting) return;
  const ZuListenerSet& listeners = pRouting->GetListeners();
  const ZuListenerSet& dry = pRouting->UserPart().m_listenerSet;
  const ZuSoundPositionRef& positions = pEmitter->m_PositionRegistry;
  for (ZuUInt32 l = 0; l < listeners.Length(); ++l) {
    const ZuGameObjectID listenerID = listeners[l];
    // Chosen before this listener's rays are added, so the extra bit tells that the hook already
    // made a ray for it, not that an earlier position did.
    const ZuUInt8 category = io_builder.listeners.Exists(listenerID)
                                 ? (ZuUInt8)(ZuRayCategory_Api | ZuRayCategory_ApiExSpatialAudio)
                                 : (ZuUInt8)ZuRayCategory_Api;
    const bool bConsider = dry.Exists(listenerID) != nullptr;
    const CZuListener* pListener = CZuListener::GetListenerData(listenerID);
    if (!pListener) continue;
    const ZuPerLstnrObjData* pParams = pEmitter->m_PositionRegistry.GetListenerData(listenerID);
    const ZuUInt32 uNumParams = pParams ? pParams->Length() : 0;
    for (ZuUInt32 i = 0; i < positions.m_uNumPosition; ++i) {
      ZuRayVolumeData* pRay = io_builder.AddRay(category, bConsider);
      if (!pRay) continue;
      const ZuChannelEmitter& pos = positions.m_aPosition[i];
      pRay->emitter = pos.position;
      pRay->uEmitterChannelMask = pos.uInputChannels;
      pRay->id = i;
      pRay->m_uListenerID = listenerID;
      if (uNumParams) {
        // Positions past the end of the parameters reuse the last entry: with 3 positions and 2
        // entries they take entries 0, 1 and 1.
        const ZuGameRayParams& p = (*pParams)[i < uNumParams ? i : uNumParams - 1];
        // Fractions become percentages, 0.25 giving 25.
        pRay->fOcclusion = p.occlusion * 100.f;
        pRay->fObstruction = p.obstruction * 100.f;
        pRay->fSpread = p.spread;
        pRay->fAperture = p.aperture;
      }
      pListener->ComputeRayDistanceAndAngles(pEmitter, *pRay);
    }
  }
}

// Copies the rays that pass the category masks and returns the smallest distance among them, or
// 1e10 when none passes.
ZuReal32 CZuVolumeRayComponent::GetRayVolumeData(ZuVolumeDataArray& out_rays, const CZuSpatialAudioVoice*) const {
  out_rays.RemoveAll();
  // A spatial-audio voice would choose its own categories and transmission scale; until spatial audio
  // lands every instance takes the class defaults.
  const ZuUInt8 included = sDefaultIncludedCategories, excluded = sDefaultExcludedCategories;
  const ZuReal32 fTransmissionScale = 1.f;
  ZuReal32 minDistance = 1e10f;
  for (ZuUInt32 i = 0; i < m_rays.Length(); ++i) {
    const ZuUInt8 cat = m_categories[i];
    if (!(cat & included) || (cat & excluded)) continue;
    ZuRayVolumeData* pOut = out_rays.AddLast();
    if (!pOut) continue;
    static_cast<ZuEmitterListenerPair&>(*pOut) = m_rays[i];
    pOut->fTransmissionLoss *= fTransmissionScale;
    if (pOut->fDistance < minDistance) minDistance = pOut->fDistance;
  }
  return minDistance;
}

void CZuVolumeRayComponent::UpdateBuiltInParamValues(const ZuRayVolumeData& in_ray, const CZuListener& in_listener,
                                                     ZuReal32 in_fDiffraction, ZuReal32 in_fTransmissionLoss) const {
  if (!g_pGameSyncMgr || !m_pOwner) return;
  const ZuReal32 kDegrees = 57.295776f;
  ZuRTPCKey key;
  key.pGameObj = static_cast<CZuRegisteredObj*>(m_pOwner);
  // Bit in_e - 1 of the mask stands for parameter in_e, so the parameter with value 1 uses bit 0.
  auto Used = [this](ZuBuiltInParam in_e) { return (m_builtInUsage >> (in_e - 1)) & 1; };
  auto Set = [&key](ZuBuiltInParam in_e, ZuReal32 in_f) { g_pGameSyncMgr->SetBuiltInGameSyncValue(in_e, key, in_f); };
  if (Used(BuiltInParam_Distance)) Set(BuiltInParam_Distance, in_ray.fDistance);
  if (Used(BuiltInParam_EmitterCone)) Set(BuiltInParam_EmitterCone, in_ray.fEmitterAngle * kDegrees);
  if (Used(BuiltInParam_ListenerCone)) Set(BuiltInParam_ListenerCone, in_ray.fListenerAngle * kDegrees);
  if (Used(BuiltInParam_Azimuth) || Used(BuiltInParam_Elevation)) {
    ZuReal32 fAzimuth = 0.f, fElevation = 0.f;
    in_listener.ComputeSphericalCoordinates(in_ray, fAzimuth, fElevation);
    if (Used(BuiltInParam_Azimuth)) Set(BuiltInParam_Azimuth, fAzimuth * kDegrees);
    if (Used(BuiltInParam_Elevation)) Set(BuiltInParam_Elevation, fElevation * kDegrees);
  }
  if (Used(BuiltInParam_Obstruction)) Set(BuiltInParam_Obstruction, in_ray.fObstruction);
  if (Used(BuiltInParam_Occlusion)) Set(BuiltInParam_Occlusion, in_ray.fOcclusion);
  if (Used(BuiltInParam_Diffraction)) Set(BuiltInParam_Diffraction, in_fDiffraction);
  if (Used(BuiltInParam_TransmissionLoss)) Set(BuiltInParam_TransmissionLoss, in_fTransmissionLoss);
}

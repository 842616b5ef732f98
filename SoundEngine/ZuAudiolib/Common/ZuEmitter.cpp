/*
 * Holds an emitter's positions and, per listener, a row of ray values, and tracks which active
 * emitters need their cached volume rays rebuilt. A position or obstruction change writes the
 * store and then sets the dirty bit; an active emitter is also linked into a static list, while an
 * inactive one is linked when it becomes active. UpdateMovedActiveEmitters empties that list by
 * rebuilding each emitter. The list runs through the emitters themselves, so one must be unlinked
 * before it is destroyed.
 */
#include "ZU/SoundEngine/Common/ZuEmitter.h"

#include <string.h>

#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuVolumeRayComponent.h"

// ---- position store

void ZuPositionStore::Term() {
  if (m_aPosition) ZU::MemoryMgr::Free(ZuMemID_Processing, m_aPosition);
  m_aPosition = nullptr;
  m_uNumPosition = 0;
  m_mapDataPerListener.Term();
}

void ZuPositionStore::SetPositions(const ZuChannelEmitter* in_pPositions, ZuUInt16 in_uNumPositions,
                                   ZU::SoundEngine::MultiPositionType in_eType) {
  // The array is replaced only when the count changes; otherwise it is overwritten in place.
  if (in_uNumPositions != m_uNumPosition || !m_aPosition) {
    if (m_aPosition) ZU::MemoryMgr::Free(ZuMemID_Processing, m_aPosition);
    m_aPosition = nullptr;
    m_uNumPosition = 0;
    if (in_uNumPositions) {
      const size_t bytes = (size_t)in_uNumPositions * sizeof(ZuChannelEmitter);
      m_aPosition = static_cast<ZuChannelEmitter*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, bytes));
      if (m_aPosition) {
        // The loop below fills only the position and the channels, so the zeroing gives the
        // remaining bytes a defined value.
        memset((void*)m_aPosition, 0, bytes);
        m_uNumPosition = in_uNumPositions;
      }
    }
  }
  // Runs to the stored count, not the given one: after a failed allocation that count is 0 and
  // nothing is written.
  for (ZuUInt16 i = 0; i < m_uNumPosition; ++i) {
    m_aPosition[i].position = in_pPositions[i].position;
    m_aPosition[i].uInputChannels = in_pPositions[i].uInputChannels;
  }
  m_eMultiPositionType = in_eType;
}

// Finds or adds the listener's entry and grows it to at least in_uNumRays; it never shrinks one.
// Null means that no entry could be added.
ZuPerLstnrObjData* ZuPositionStore::PrepareRays(ZuGameObjectID in_listener, ZuUInt32 in_uNumRays) {
  ZuPerLstnrObjDataEntry* pEntry = nullptr;
  for (ZuUInt32 i = 0; i < m_mapDataPerListener.Length(); ++i)
    if (m_mapDataPerListener[i].key == in_listener) pEntry = &m_mapDataPerListener[i];
  if (!pEntry) {
    pEntry = m_mapDataPerListener.AddLast();
    if (!pEntry) return nullptr;
    pEntry->key = in_listener;
  }
  ZuPerLstnrObjData& rays = pEntry->item;
  const ZuUInt32 uOld = rays.Length();
  // Out of memory the entry keeps its rays: the caller writes what fits.
  if (in_uNumRays > uOld && rays.Reserve(in_uNumRays) == ZU_Success) {
    // New rays copy the last existing one, because each setter writes only two of the fields and
    // the others need a value. With 2 rays and 4 requested, rays 2 and 3 start as copies of ray 1.
    const ZuGameRayParams fresh = uOld ? rays[uOld - 1] : ZuGameRayParams{0.0f, 0.0f, 0.0f, 100.0f};
    for (ZuUInt32 i = uOld; i < in_uNumRays; ++i) rays.AddLast(fresh);
  }
  return &rays;
}

// Writes the given rays, then lets the last given value stand for the rays beyond them.
template <class Write>
static void WriteRays(ZuPerLstnrObjData& io_rays, ZuUInt32 in_uNumValues, Write in_write) {
  // Without this, in_uNumValues - 1 below would wrap.
  if (in_uNumValues == 0) return;
  const ZuUInt32 uLength = io_rays.Length();
  const ZuUInt32 uGiven = in_uNumValues < uLength ? in_uNumValues : uLength;
  for (ZuUInt32 i = 0; i < uGiven; ++i) in_write(io_rays[i], i);
  // Fewer rays than values means the entry could not grow, so no rays are left to fill.
  if (uGiven < in_uNumValues) return;
  // With 5 rays and 2 values, rays 0 and 1 take their own values and rays 2 to 4 take value 1.
  for (ZuUInt32 i = in_uNumValues; i < uLength; ++i) in_write(io_rays[i], in_uNumValues - 1);
}

ZURESULT ZuPositionStore::SetObstructionOcclusion(ZuGameObjectID in_listener,
                                                  const ZuObstructionOcclusionValues* in_pValues,
                                                  ZuUInt32 in_uNumValues) {
  ZuPerLstnrObjData* pRays = PrepareRays(in_listener, in_uNumValues);
  if (pRays)
    WriteRays(*pRays, in_uNumValues, [in_pValues](ZuGameRayParams& r, ZuUInt32 i) {
      r.occlusion = in_pValues[i].occlusion;
      r.obstruction = in_pValues[i].obstruction;
    });
  return ZU_Success;
}

// Both arrays must hold in_uNumValues elements, as they are read with the same index.
ZURESULT ZuPositionStore::SetSpreadAndApertureValues(ZuGameObjectID in_listener, const ZuReal32* in_pSpreads,
                                                     const ZuReal32* in_pApertures, ZuUInt32 in_uNumValues) {
  ZuPerLstnrObjData* pRays = PrepareRays(in_listener, in_uNumValues);
  if (pRays)
    WriteRays(*pRays, in_uNumValues, [in_pSpreads, in_pApertures](ZuGameRayParams& r, ZuUInt32 i) {
      r.spread = in_pSpreads[i];
      r.aperture = in_pApertures[i];
    });
  return ZU_Success;
}

void ZuPositionStore::ClearDataForListenersNotInSet(const ZuListenerSet& in_set) {
  // The index advances only when the entry is kept, since after an erase another entry stands at
  // i.
  for (ZuUInt32 i = 0; i < m_mapDataPerListener.Length();) {
    if (in_set.Exists(m_mapDataPerListener[i].key))
      ++i;
    else
      m_mapDataPerListener.Erase(i);
  }
}

const ZuPerLstnrObjData* ZuPositionStore::GetListenerData(ZuGameObjectID in_listener) const {
  for (ZuUInt32 i = 0; i < m_mapDataPerListener.Length(); ++i)
    if (m_mapDataPerListener[i].key == in_listener) return &m_mapDataPerListener[i].item;
  return nullptr;
}

// ---- emitter

CZuEmitter* CZuEmitter::s_pMovedActive = nullptr;

CZuEmitter::~CZuEmitter() {
  // Normally gone already: an object leaves the active set before its components go.
  CZuRegistryMgr::s_activeEmitters.RemoveItem(this);
  // Otherwise the list head or a neighbour would keep pointing at the destroyed emitter.
  if (m_bMovedListed) UnlinkMoved();
  m_PositionRegistry.Term();
  m_distanceProbeForListeners.Term();
}

ZURESULT CZuEmitter::Init(ZuGameObjectID) {
  ZuChannelEmitter pos;
  pos.position.orientationFront = ZuVector{0.0f, 0.0f, 1.0f};
  pos.position.orientationTop = ZuVector{0.0f, 1.0f, 0.0f};
  pos.position.position = ZuVector64{0.0, 0.0, 0.0};
  pos.uInputChannels = 0x3FF3F;
  m_PositionRegistry.SetPositions(&pos, 1, ZU::SoundEngine::MultiPositionType_SingleSource);
  // SetPositions returns nothing, so a failed allocation shows only in the count.
  return m_PositionRegistry.m_uNumPosition == 1 ? ZU_Success : ZU_InsufficientMemory;
}

void CZuEmitter::SetPosition(const ZuChannelEmitter* in_pPositions, ZuUInt16 in_uNumPositions,
                             ZU::SoundEngine::MultiPositionType in_eType) {
  m_PositionRegistry.SetPositions(in_pPositions, in_uNumPositions, in_eType);
  // The listeners recorded by SetDistanceProbe depend on this emitter's position, so they are
  // marked dirty along with it.
  if (!m_distanceProbeForListeners.IsEmpty()) CZuListener::SetListenersDirty(m_distanceProbeForListeners);
  SetPositionDirty();
}

void CZuEmitter::SetPositionDirty() {
  m_bPositionDirty = 1;
  // An inactive emitter keeps just the bit; OnActiveChanged links it later.
  if (!m_bMovedListed && CZuRegistryMgr::s_activeEmitters.ExistsInList(this)) LinkMoved();
}

void CZuEmitter::OnActiveChanged(bool in_bActive) {
  if (in_bActive && m_bPositionDirty && !m_bMovedListed) LinkMoved();
  // The dirty bit stays set here, so the emitter is listed again on its next activation.
  if (!in_bActive && m_bMovedListed) UnlinkMoved();
}

// Puts the emitter at the head. It must not be listed already, or its old neighbours would keep
// stale links; callers test m_bMovedListed.
void CZuEmitter::LinkMoved() {
  m_pPrevMoved = nullptr;
  m_pNextMoved = s_pMovedActive;
  if (s_pMovedActive) s_pMovedActive->m_pPrevMoved = this;
  s_pMovedActive = this;
  m_bMovedListed = 1;
}

void CZuEmitter::UnlinkMoved() {
  // No predecessor means this emitter is the head, so the head itself moves on.
  if (m_pPrevMoved)
    m_pPrevMoved->m_pNextMoved = m_pNextMoved;
  else
    s_pMovedActive = m_pNextMoved;
  if (m_pNextMoved) m_pNextMoved->m_pPrevMoved = m_pPrevMoved;
  m_pNextMoved = m_pPrevMoved = nullptr;
  m_bMovedListed = 0;
}

void CZuEmitter::UpdateMovedActiveEmitters() {
  // Each rebuild clears the dirty bit, which unlinks the emitter.
  while (s_pMovedActive) s_pMovedActive->RebuildCachedPositions();
}

void CZuEmitter::RebuildCachedPositions() {
  CZuVolumeRayComponent* pRays = m_pOwner->CreateComponent<CZuVolumeRayComponent>();
  if (pRays) pRays->BuildCachedVolumeRays();
  // Cleared even when no component could be had, since UpdateMovedActiveEmitters would otherwise
  // meet the same emitter at the head forever.
  ClearPositionDirty();
}

ZURESULT CZuEmitter::SetObjectObstructionAndOcclusion(ZuGameObjectID in_listener, ZuReal32 in_fObstruction,
                                                      ZuReal32 in_fOcclusion) {
  ZuObstructionOcclusionValues v;
  v.occlusion = in_fOcclusion;
  v.obstruction = in_fObstruction;
  // One value is enough for a listener with several rays, as WriteRays repeats the last value over
  // the rest.
  return SetMultipleObstructionAndOcclusion(in_listener, &v, 1);
}

ZURESULT CZuEmitter::SetMultipleObstructionAndOcclusion(ZuGameObjectID in_listener,
                                                        const ZuObstructionOcclusionValues* in_pValues,
                                                        ZuUInt32 in_uCount) {
  const ZURESULT res = m_PositionRegistry.SetObstructionOcclusion(in_listener, in_pValues, in_uCount);
  SetPositionDirty();
  return res;
}

ZURESULT CZuEmitter::SetSpreadAndApertureValues(ZuGameObjectID in_listener, const ZuReal32* in_pSpreads,
                                                const ZuReal32* in_pApertures, ZuUInt32 in_uCount) {
  return m_PositionRegistry.SetSpreadAndApertureValues(in_listener, in_pSpreads, in_pApertures, in_uCount);
}

ZURESULT CZuEmitter::SetDistanceProbe(ZuGameObjectID in_listener) {
  return m_distanceProbeForListeners.Set(in_listener) ? ZU_Success : ZU_Fail;
}

ZURESULT CZuEmitter::ClearDistanceProbe(ZuGameObjectID in_listener) {
  return m_distanceProbeForListeners.Unset(in_listener) ? ZU_Success : ZU_Fail;
}

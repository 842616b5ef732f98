/*
 * Builds the rays between a game object's positions and its listeners, with the distance, angles
 * and game-set values of each. ComputeEmitterListenerPairs takes them from one of three sources:
 * the listeners' own positions, the frozen positions, or the object's volume-ray component.
 * ApplyAutomation then moves them by the automation offset and measures them again, which is the
 * only place where listener-based rays are measured. The static queries do not use the frozen
 * positions; they read the object's current components.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuInstanceRays.h"

#include "SoundEngine/ZuAudiolib/Common/ZuPath.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuVolumeRayComponent.h"

namespace {

// Start value of each search for the smallest distance, so it is also the result when no ray is
// measured.
const ZuReal32 kNoDistance = 1e10f;

// The emitter's ray values towards one listener for ray j: the last given set repeats.
void ApplyRayParams(const CZuEmitter* in_pEmitter, ZuGameObjectID in_listener, ZuUInt32 in_j, ZuRayVolumeData& io_ray) {
  const ZuPerLstnrObjData* p = in_pEmitter ? in_pEmitter->m_PositionRegistry.GetListenerData(in_listener) : nullptr;
  const ZuUInt32 n = p ? p->Length() : 0;
  // With no values set for this listener, the ray is unobstructed, has no spread and gets the full
  // aperture of 100.
  if (n == 0) {
    io_ray.fOcclusion = io_ray.fObstruction = io_ray.fSpread = 0.f;
    io_ray.fAperture = 100.f;
    return;
  }
  // With 2 sets, rays 0, 1, 2 and 3 take sets 0, 1, 1 and 1.
  const ZuGameRayParams& r = (*p)[in_j < n ? in_j : n - 1];
  // Occlusion and obstruction are scaled by 100, so 0.25 becomes 25; spread and aperture are taken
  // as they are.
  io_ray.fOcclusion = r.occlusion * 100.f;
  io_ray.fObstruction = r.obstruction * 100.f;
  io_ray.fSpread = r.spread;
  io_ray.fAperture = r.aperture;
}

ZuVector Cross(const ZuVector& a, const ZuVector& b) {
  return ZuVector{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

// Only listeners with a component get rays, so a ray count is what is filled: no stale slots.
ZuUInt32 ListenersWithComponent(const ZuListenerSet& in_listeners) {
  ZuUInt32 n = 0;
  for (ZuUInt32 l = 0; l < in_listeners.Length(); ++l)
    if (CZuListener::GetListenerData(in_listeners[l])) ++n;
  return n;
}

// k is given along the axes x, y and z, not in world coordinates: k = (1, 0, 2) moves the position
// by x plus twice z.
void AddOffset(ZuVector64& io_pos, const ZuVector& x, const ZuVector& y, const ZuVector& z, const ZuVector& k) {
  io_pos.X += (ZuReal64)(k.X * x.X + k.Y * y.X + k.Z * z.X);
  io_pos.Y += (ZuReal64)(k.X * x.Y + k.Y * y.Y + k.Z * z.Y);
  io_pos.Z += (ZuReal64)(k.X * x.Z + k.Y * y.Z + k.Z * z.Z);
}

}  // namespace

// in_pGameObj must not be null. An object without an emitter caches zero positions and still
// counts as cached, so HeldRays makes no rays for it until the positions are cached again.
ZURESULT CZuInstanceRays::CacheEmitterPosition(const CZuRegisteredObj* in_pGameObj) {
  const CZuEmitter* pEmitter = in_pGameObj->GetComponent<CZuEmitter>();
  const ZuUInt32 n = pEmitter ? pEmitter->m_PositionRegistry.m_uNumPosition : 0;
  // Reserving comes before the old entries are removed, so a failure keeps the earlier cache, and
  // the additions below need no further memory.
  if (m_cachedGameObjectPosition.Reserve(n) != ZU_Success) return ZU_InsufficientMemory;
  m_cachedGameObjectPosition.RemoveAll();
  for (ZuUInt32 i = 0; i < n; ++i) m_cachedGameObjectPosition.AddLast(pEmitter->m_PositionRegistry.m_aPosition[i]);
  m_bGameObjPositionCached = true;
  return ZU_Success;
}

ZURESULT CZuInstanceRays::GetGameObjectPosition(const CZuRegisteredObj* in_pGameObj, ZuUInt32 in_uIndex,
                                               ZuWorldTransform& out_position) {
  const CZuEmitter* pEmitter = in_pGameObj ? in_pGameObj->GetComponent<CZuEmitter>() : nullptr;
  if (!pEmitter || in_uIndex >= pEmitter->m_PositionRegistry.m_uNumPosition) return ZU_Fail;
  out_position = pEmitter->m_PositionRegistry.m_aPosition[in_uIndex].position;
  return ZU_Success;
}

namespace {
// The listener must be in the object's own listener set and also have a listener component;
// otherwise the queries below fail.
const CZuListener* ListenerOf(const CZuRegisteredObj* in_pGameObj, ZuGameObjectID in_listener) {
  if (!in_pGameObj || !in_pGameObj->GetListeners().Exists(in_listener)) return nullptr;
  return CZuListener::GetListenerData(in_listener);
}
}  // namespace

ZURESULT CZuInstanceRays::GetListenerData(const CZuRegisteredObj* in_pGameObj, ZuGameObjectID in_listener,
                                         CZuListener::ZuListener& out_data) {
  const CZuListener* pListener = ListenerOf(in_pGameObj, in_listener);
  if (!pListener) return ZU_Fail;
  out_data = pListener->data;
  return ZU_Success;
}

ZURESULT CZuInstanceRays::GetDistanceProbe(const CZuRegisteredObj* in_pGameObj, ZuGameObjectID in_listener,
                                          ZuWorldTransform& out_position) {
  const CZuListener* pListener = ListenerOf(in_pGameObj, in_listener);
  const CZuGameObject* pProbe = pListener ? pListener->GetDistanceProbeGameObject() : nullptr;
  const CZuEmitter* pEmitter = pProbe ? pProbe->GetComponent<CZuEmitter>() : nullptr;
  if (!pEmitter || pEmitter->m_PositionRegistry.m_uNumPosition == 0) return ZU_Fail;
  // Only the probe's first position counts, however many it has.
  out_position = pEmitter->m_PositionRegistry.m_aPosition[0].position;
  return ZU_Success;
}

ZURESULT CZuInstanceRays::GetEmitterListenerPair(CZuRegisteredObj* in_pGameObj, ZuUInt32 in_uIndex,
                                                ZuEmitterListenerPair& out_pair) {
  const CZuVolumeRayComponent* pRays = in_pGameObj ? in_pGameObj->CreateComponent<CZuVolumeRayComponent>() : nullptr;
  if (!pRays || in_uIndex >= pRays->m_rays.Length()) return ZU_Fail;
  out_pair = pRays->m_rays[in_uIndex];
  return ZU_Success;
}

bool CZuInstanceRays::ListenerRays(CZuRegisteredObj* in_pGameObj) {
  const ZuListenerSet& listeners = in_pGameObj->GetListeners();
  // The ray's ID stays the listener's place in the set.
  const ZuUInt32 uNumListeners = ListenersWithComponent(listeners);
  if (!m_arVolumeData.Resize(uNumListeners)) return false;
  const CZuEmitter* pEmitter = in_pGameObj->GetComponent<CZuEmitter>();
  // r counts the filled rays while i walks the whole set. If the second of three listeners has no
  // component, the rays get IDs 0 and 2.
  ZuUInt32 r = 0;
  for (ZuUInt32 i = 0; i < listeners.Length(); ++i) {
    const CZuListener* pListener = CZuListener::GetListenerData(listeners[i]);
    if (!pListener) continue;
    ZuRayVolumeData& ray = m_arVolumeData[r++];
    ray.emitter = pListener->data.position;
    ray.id = i;
    ray.uEmitterChannelMask = ~(ZuChannelMask)0;
    ray.fDiffraction = ray.fTransmissionLoss = 0.f;
    ray.m_uListenerID = listeners[i];
    // There is one ray per listener here, so only the first set of game values is used.
    ApplyRayParams(pEmitter, listeners[i], 0, ray);
  }
  return true;
}

bool CZuInstanceRays::HeldRays(CZuRegisteredObj* in_pGameObj, ZuReal32& io_fMinDistance) {
  const ZuListenerSet& listeners = in_pGameObj->GetListeners();
  const CZuEmitter* pEmitter = in_pGameObj->GetComponent<CZuEmitter>();
  const ZuUInt32 uNumPos = m_cachedGameObjectPosition.Length();
  const ZuUInt32 uNumListeners = ListenersWithComponent(listeners);
  // Multiplied in 64 bits because 65536 positions times 65536 listeners would wrap to 0 in 32 bits
  // and pass as an empty result.
  const ZuUInt64 want = (ZuUInt64)uNumPos * uNumListeners;
  if (want > 0xFFFFFFFFull) return false;
  if (!m_arVolumeData.Resize((ZuUInt32)want)) return false;
  // Leaves before the address of a first ray is taken from an empty array.
  if (want == 0) return true;
  ZuUInt32 r = 0;
  for (ZuUInt32 l = 0; l < listeners.Length(); ++l) {
    const CZuListener* pListener = CZuListener::GetListenerData(listeners[l]);
    if (!pListener) continue;
    // Rays lie in one block per listener: with 3 positions and 2 listeners, rays 0 to 2 belong to
    // the first listener and 3 to 5 to the second.
    ZuRayVolumeData* pRays = &m_arVolumeData[r];
    for (ZuUInt32 j = 0; j < uNumPos; ++j) {
      ZuRayVolumeData& ray = pRays[j];
      ray.emitter = m_cachedGameObjectPosition[j].position;
      ray.uEmitterChannelMask = m_cachedGameObjectPosition[j].uInputChannels;
      // The ID is the position's index and repeats for each listener, unlike in ListenerRays,
      // where it is the listener's place.
      ray.id = j;
      ray.m_uListenerID = listeners[l];
      ray.fDiffraction = ray.fTransmissionLoss = 0.f;
      ApplyRayParams(pEmitter, listeners[l], j, ray);
    }
    // Measures the listener's whole block in one call, so each position in it must be filled
    // first.
    pListener->ComputeRaysDistanceAndAngles(pEmitter, pRays, uNumPos);
    for (ZuUInt32 j = 0; j < uNumPos; ++j)
      if (pRays[j].fDistance < io_fMinDistance) io_fMinDistance = pRays[j].fDistance;
    r += uNumPos;
  }
  return true;
}

void CZuInstanceRays::ApplyAutomation(CZuRegisteredObj* in_pGameObj, const Settings& in_settings,
                                      ZuReal32& out_fMinDistance) {
  // The search starts again because the offset moves the rays, so a minimum found before it no
  // longer holds.
  out_fMinDistance = kNoDistance;
  const CZuEmitter* pEmitter = in_pGameObj->GetComponent<CZuEmitter>();
  const ZuVector& k = in_settings.automationOffset;
  for (ZuUInt32 i = 0; i < m_arVolumeData.Length(); ++i) {
    ZuRayVolumeData& ray = m_arVolumeData[i];
    const CZuListener* pListener = CZuListener::GetListenerData(ray.m_uListenerID);
    // A ray whose listener no longer has a component is not moved and does not count towards the
    // minimum.
    if (!pListener) continue;
    if (in_settings.ePositionType == ZU_3DPositionType_ListenerWithAutomation) {
      // Rows side, top, front: the listener's own, or those its path kept when the orientation is held.
      const ZuReal32* m = &pListener->Matrix[0][0];
      // Falls back to the listener's current axes when there is no path or the path holds no
      // rotation for this listener.
      if (in_settings.bHoldListenerOrient && in_settings.pPath)
        if (const ZuReal32* pHeld = in_settings.pPath->GetRotationMatrixForListener(ray.m_uListenerID)) m = pHeld;
      const ZuVector side{m[0], m[1], m[2]}, top{m[3], m[4], m[5]}, front{m[6], m[7], m[8]};
      ray.emitter.orientationFront = front;
      ray.emitter.orientationTop = top;
      AddOffset(ray.emitter.position, side, top, front, k);
      pListener->ComputeRayDistanceAndAngles(pEmitter, ray);
      // The ray was given the listener's own orientation, so the listener's angle also serves as
      // the emitter's.
      ray.fEmitterAngle = ray.fListenerAngle;
    } else {
      const ZuVector& f = ray.emitter.orientationFront;
      const ZuVector& t = ray.emitter.orientationTop;
      // Top cross front gives the side axis: top (0, 1, 0) and front (0, 0, 1) give (1, 0, 0), so
      // an offset of (2, 0, 0) moves the ray by 2 along X.
      AddOffset(ray.emitter.position, Cross(t, f), t, f, k);
      pListener->ComputeRayDistanceAndAngles(pEmitter, ray);
    }
    if (ray.fDistance < out_fMinDistance) out_fMinDistance = ray.fDistance;
  }
}

ZuUInt32 CZuInstanceRays::ComputeEmitterListenerPairs(CZuRegisteredObj* in_pGameObj, const Settings& in_settings,
                                                      const CZuSpatialAudioVoice* in_pVoice, ZuReal32& out_fMinDistance) {
  // Taken before any branch resizes the array, so it is last frame's count even when this call
  // returns early.
  m_prevVolumeDataCount = m_arVolumeData.Length();
  out_fMinDistance = kNoDistance;
  // The array still holds the last frame's rays here, so a caller must go by the returned count
  // and not by the array's length.
  if (!in_pGameObj) return 0;
  // Tested first, so listener automation takes precedence over a held emitter position.
  if (in_settings.ePositionType == ZU_3DPositionType_ListenerWithAutomation) {
    if (!ListenerRays(in_pGameObj)) return 0;
  } else if (in_settings.bHoldEmitterPosAndOrient) {
    // Positions are frozen at the first held frame, unless CacheEmitterPosition ran earlier, and
    // are reused until Term. The game-set ray values and the listeners are still read anew each
    // frame.
    if (!m_bGameObjPositionCached && CacheEmitterPosition(in_pGameObj) != ZU_Success) return 0;
    if (!HeldRays(in_pGameObj, out_fMinDistance)) return 0;
  } else {
    CZuVolumeRayComponent* pRays = in_pGameObj->CreateComponent<CZuVolumeRayComponent>();
    if (pRays) out_fMinDistance = pRays->GetRayVolumeData(m_arVolumeData, in_pVoice);
  }
  const bool bAutomated = in_settings.ePositionType == ZU_3DPositionType_EmitterWithAutomation ||
                          in_settings.ePositionType == ZU_3DPositionType_ListenerWithAutomation;
  // Must follow the rebuild above: the offset is added to the ray positions in place and would
  // pile up from frame to frame on rays that were kept.
  if (bAutomated && in_settings.bHasAutomation) ApplyAutomation(in_pGameObj, in_settings, out_fMinDistance);
  return m_arVolumeData.Length();
}

// What plug-ins learn of the game object a voice or bus instance is mixed for: its rays, positions,
// scaling and listeners, from the behaviour context and its game object's components.
#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuGameObjectPluginInfo.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"

namespace {

// Together with EmitterOf it turns a missing context, game object or emitter into one null result,
// so each query below needs a single fallback.
CZuGameObject* GameObjectOf(const CZuBehavioralCtx* in_pCtx) { return in_pCtx ? in_pCtx->GetGameObjectPtr() : nullptr; }

const CZuEmitter* EmitterOf(const CZuGameObject* in_pGameObj) {
  return in_pGameObj ? in_pGameObj->GetComponent<CZuEmitter>() : nullptr;
}

}  // namespace

// The context's game object wins over m_gameObjectID, which serves only when there is no context
// or the context has no game object. The call counter is mutable so that this const query can
// raise it.
ZuGameObjectID CZuVPL3dMixable::GetGameObjectID() const {
  ++m_uGetGameObjectIDCalls;
  const CZuGameObject* p = GameObjectOf(m_pContext);
  return p ? p->ID() : m_gameObjectID;
}

namespace ZuGameObjectInfo {

ZuUInt32 NumEmitterListenerPairs(const CZuBehavioralCtx* in_pCtx) {
  return in_pCtx ? in_pCtx->m_arVolumeData.Length() : 0;
}

ZURESULT EmitterListenerPair(const CZuBehavioralCtx* in_pCtx, ZuUInt32 in_uIndex, ZuEmitterListenerPair& out_pair) {
  // A null context counts as zero pairs, so this test rejects each index before the context is
  // dereferenced. The output is left untouched on failure.
  if (in_uIndex >= NumEmitterListenerPairs(in_pCtx)) return ZU_InvalidParameter;
  out_pair = in_pCtx->m_arVolumeData[in_uIndex];
  return ZU_Success;
}

ZuUInt32 NumPositions(const CZuBehavioralCtx* in_pCtx) {
  const CZuEmitter* p = EmitterOf(GameObjectOf(in_pCtx));
  return p ? p->m_PositionRegistry.m_uNumPosition : 0;
}

ZURESULT Position(const CZuBehavioralCtx* in_pCtx, ZuUInt32 in_uIndex, ZuWorldTransform& out_position) {
  const CZuEmitter* p = EmitterOf(GameObjectOf(in_pCtx));
  // One result covers both a missing emitter and an index past the last position; in either case
  // out_position keeps its old value.
  if (!p || in_uIndex >= p->m_PositionRegistry.m_uNumPosition) return ZU_InvalidParameter;
  out_position = p->m_PositionRegistry.m_aPosition[in_uIndex].position;
  return ZU_Success;
}

ZU::SoundEngine::MultiPositionType MultiPositionType(const CZuBehavioralCtx* in_pCtx) {
  const CZuEmitter* p = EmitterOf(GameObjectOf(in_pCtx));
  return p ? (ZU::SoundEngine::MultiPositionType)p->m_PositionRegistry.m_eMultiPositionType
           : ZU::SoundEngine::MultiPositionType_SingleSource;
}

ZuReal32 Scaling(const CZuBehavioralCtx* in_pCtx) {
  const CZuEmitter* p = EmitterOf(GameObjectOf(in_pCtx));
  // A factor of 1 leaves distances unscaled when there is no emitter.
  return p ? p->m_fScalingFactor : 1.f;
}

// Meant for two calls: a null array asks for the count, then an array of that size is filled. With
// 3 listeners and room for 2, two IDs are copied, io_uSize becomes 2 and the result is false; with
// room for 5, three are copied and the result is true.
bool Listeners(const CZuBehavioralCtx* in_pCtx, ZuGameObjectID* out_aListeners, ZuUInt32& io_uSize) {
  const CZuGameObject* pGameObj = GameObjectOf(in_pCtx);
  const CZuConnectedListeners* p = pGameObj ? pGameObj->GetComponent<CZuConnectedListeners>() : nullptr;
  // A game object without listeners of its own uses the default set, as does a missing context.
  if (!p) p = CZuConnectedListeners::GetDefault();
  const ZuUInt32 uCount = p ? p->GetListeners().Length() : 0;
  if (!out_aListeners) {
    io_uSize = uCount;
    return true;
  }
  const ZuUInt32 n = io_uSize < uCount ? io_uSize : uCount;
  // A null p gives a count of 0, so the loop does not run and p is not dereferenced.
  for (ZuUInt32 i = 0; i < n; ++i) out_aListeners[i] = p->GetListeners()[i];
  io_uSize = n;
  return n == uCount;
}

ZURESULT ListenerData(ZuGameObjectID in_listener, ZuListenerInfo& out_listener) {
  const CZuListener* p = CZuListener::GetListenerData(in_listener);
  if (!p) return ZU_Fail;
  out_listener.position = p->data.position;
  out_listener.fScalingFactor = p->data.fScalingFactor;
  out_listener.bSpatialized = p->data.bSpatialized;
  return ZU_Success;
}

ZURESULT DistanceProbe(ZuGameObjectID in_listener, ZuWorldTransform& out_position) {
  const CZuListener* p = CZuListener::GetListenerData(in_listener);
  if (!p) return ZU_Fail;
  const CZuEmitter* pProbe = EmitterOf(p->GetDistanceProbeGameObject());
  // The listener's own position stands in when it has no probe object, or when the probe has no
  // emitter or no position. Of several probe positions only the first is used.
  if (pProbe && pProbe->m_PositionRegistry.m_uNumPosition)
    out_position = pProbe->m_PositionRegistry.m_aPosition[0].position;
  else
    out_position = p->data.position;
  return ZU_Success;
}

}  // namespace ZuGameObjectInfo

ZuUInt32 CZuVPL3dMixable::GetNumEmitterListenerPairs() const {
  return ZuGameObjectInfo::NumEmitterListenerPairs(m_pContext);
}

ZURESULT CZuVPL3dMixable::GetEmitterListenerPair(ZuUInt32 in_uIndex, ZuEmitterListenerPair& out_pair) const {
  return ZuGameObjectInfo::EmitterListenerPair(m_pContext, in_uIndex, out_pair);
}

ZuUInt32 CZuVPL3dMixable::GetNumGameObjectPositions() const { return ZuGameObjectInfo::NumPositions(m_pContext); }

ZURESULT CZuVPL3dMixable::GetGameObjectPosition(ZuUInt32 in_uIndex, ZuWorldTransform& out_position) const {
  return ZuGameObjectInfo::Position(m_pContext, in_uIndex, out_position);
}

ZU::SoundEngine::MultiPositionType CZuVPL3dMixable::GetGameObjectMultiPositionType() const {
  return ZuGameObjectInfo::MultiPositionType(m_pContext);
}

ZuReal32 CZuVPL3dMixable::GetGameObjectScaling() const { return ZuGameObjectInfo::Scaling(m_pContext); }

bool CZuVPL3dMixable::GetListeners(ZuGameObjectID* out_aListeners, ZuUInt32& io_uSize) const {
  return ZuGameObjectInfo::Listeners(m_pContext, out_aListeners, io_uSize);
}

// Unlike the queries above, this one and GetDistanceProbe do not use the mixable's context: the
// listener is found by its ID alone, whether or not this instance is connected to it.
ZURESULT CZuVPL3dMixable::GetListenerData(ZuGameObjectID in_listener, ZuListenerInfo& out_listener) const {
  return ZuGameObjectInfo::ListenerData(in_listener, out_listener);
}

ZURESULT CZuVPL3dMixable::GetDistanceProbe(ZuGameObjectID in_listener, ZuWorldTransform& out_position) const {
  return ZuGameObjectInfo::DistanceProbe(in_listener, out_position);
}

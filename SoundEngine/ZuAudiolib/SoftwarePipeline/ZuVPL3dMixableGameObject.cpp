// What plug-ins learn of the game object a voice or bus instance is mixed for: its rays, positions,
// scaling and listeners, from the behaviour context and its game object's components.
#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"

namespace {

CZuGameObject* GameObjectOf(const CZuBehavioralCtx* in_pCtx) { return in_pCtx ? in_pCtx->GetGameObjectPtr() : nullptr; }

const CZuEmitter* EmitterOf(const CZuGameObject* in_pGameObj) {
  return in_pGameObj ? in_pGameObj->GetComponent<CZuEmitter>() : nullptr;
}

}  // namespace

ZuGameObjectID CZuVPL3dMixable::GetGameObjectID() const {
  ++m_uGetGameObjectIDCalls;
  const CZuGameObject* p = GameObjectOf(m_pContext);
  return p ? p->ID() : m_gameObjectID;
}

ZuUInt32 CZuVPL3dMixable::GetNumEmitterListenerPairs() const {
  return m_pContext ? m_pContext->m_arVolumeData.Length() : 0;
}

ZURESULT CZuVPL3dMixable::GetEmitterListenerPair(ZuUInt32 in_uIndex, ZuEmitterListenerPair& out_pair) const {
  if (in_uIndex >= GetNumEmitterListenerPairs()) return ZU_InvalidParameter;
  out_pair = m_pContext->m_arVolumeData[in_uIndex];
  return ZU_Success;
}

ZuUInt32 CZuVPL3dMixable::GetNumGameObjectPositions() const {
  const CZuEmitter* p = EmitterOf(GameObjectOf(m_pContext));
  return p ? p->m_PositionRegistry.m_uNumPosition : 0;
}

ZURESULT CZuVPL3dMixable::GetGameObjectPosition(ZuUInt32 in_uIndex, ZuWorldTransform& out_position) const {
  const CZuEmitter* p = EmitterOf(GameObjectOf(m_pContext));
  if (!p || in_uIndex >= p->m_PositionRegistry.m_uNumPosition) return ZU_InvalidParameter;
  out_position = p->m_PositionRegistry.m_aPosition[in_uIndex].position;
  return ZU_Success;
}

ZU::SoundEngine::MultiPositionType CZuVPL3dMixable::GetGameObjectMultiPositionType() const {
  const CZuEmitter* p = EmitterOf(GameObjectOf(m_pContext));
  return p ? (ZU::SoundEngine::MultiPositionType)p->m_PositionRegistry.m_eMultiPositionType
           : ZU::SoundEngine::MultiPositionType_SingleSource;
}

ZuReal32 CZuVPL3dMixable::GetGameObjectScaling() const {
  const CZuEmitter* p = EmitterOf(GameObjectOf(m_pContext));
  return p ? p->m_fScalingFactor : 1.f;
}

bool CZuVPL3dMixable::GetListeners(ZuGameObjectID* out_aListeners, ZuUInt32& io_uSize) const {
  const CZuGameObject* pGameObj = GameObjectOf(m_pContext);
  const CZuConnectedListeners* p = pGameObj ? pGameObj->GetComponent<CZuConnectedListeners>() : nullptr;
  if (!p) p = CZuConnectedListeners::GetDefault();
  const ZuUInt32 uCount = p ? p->GetListeners().Length() : 0;
  if (!out_aListeners) {
    io_uSize = uCount;
    return true;
  }
  const ZuUInt32 n = io_uSize < uCount ? io_uSize : uCount;
  for (ZuUInt32 i = 0; i < n; ++i) out_aListeners[i] = p->GetListeners()[i];
  io_uSize = n;
  return n == uCount;
}

ZURESULT CZuVPL3dMixable::GetListenerData(ZuGameObjectID in_listener, ZuListenerInfo& out_listener) const {
  const CZuListener* p = CZuListener::GetListenerData(in_listener);
  if (!p) return ZU_Fail;
  out_listener.position = p->data.position;
  out_listener.fScalingFactor = p->data.fScalingFactor;
  out_listener.bSpatialized = p->data.bSpatialized;
  return ZU_Success;
}

ZURESULT CZuVPL3dMixable::GetDistanceProbe(ZuGameObjectID in_listener, ZuWorldTransform& out_position) const {
  const CZuListener* p = CZuListener::GetListenerData(in_listener);
  if (!p) return ZU_Fail;
  const CZuEmitter* pProbe = EmitterOf(p->GetDistanceProbeGameObject());
  if (pProbe && pProbe->m_PositionRegistry.m_uNumPosition)
    out_position = pProbe->m_PositionRegistry.m_aPosition[0].position;
  else
    out_position = p->data.position;
  return ZU_Success;
}
